#pragma once

#include "ModbusFraming.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vnt::modbus {

// What a line does with the requests the master sends. Many RS-485 adapters (and modems with
// echo on) hand every byte the master sends straight back to it, before the slave's answer.
enum class TLineEcho {
    Unknown, // not seen yet
    Echoes,  // the request comes back before the answer
    Quiet    // only the answer comes back
};

// The bytes that come back for one request, with the line's echo of the request taken out.
//
// The echo rule. What arrives is compared, from its first byte on, with the request exactly as
// it went out (ASCII: the whole line with colon, LRC, CR and LF; RTU: the block with its CRC).
// A whole copy that arrives first is the line's echo and is dropped; the reply is what follows
// it. As soon as a byte differs, nothing was echoed, and every byte so far belongs to the reply.
//
// A request whose correct answer is a copy of itself (the single writes, functions 5 and 6)
// cannot be told from its echo by its bytes. For such a request:
// - two copies: the first is the echo, the second the answer;
// - one copy on a line known to echo: it is only the echo, the answer is still awaited;
// - one copy on a line known to be quiet: it is the answer;
// - one copy on a line not known yet: it is taken as the answer when the wait ends without a
//   second copy (finish()). Should a second copy arrive after that (feedAfterEnd), the line
//   is known to echo from then on.
// What the line does is learnt from each exchange (learned()): a whole copy followed by more
// bytes, or a copy of a request that is not its own answer, shows an echoing line; a reply that
// passes the checks and came without a copy before it shows a quiet line.
//
// Pure: no port, no clock. The site window feeds it what its port receives.
class TReplyCapture {
public:
    // Bytes beyond this many of one reply start the reply again from its first byte.
    static constexpr std::size_t kCapacity = 1000;

    // Starts listening for the answer to `frame`, sent as frame.wire on a line that does `line`.
    void start(TFraming framing, const TRequestFrame& frame, TLineEcho line);
    // Bytes from the line, in order of arrival.
    void feed(std::string_view bytes);
    // The wait has ended: settles a lone copy of a request that answers with itself.
    void finish();
    // Bytes arriving after finish(): true when they complete a second copy of a request whose
    // lone copy finish() took as the answer (the line echoes after all).
    bool feedAfterEnd(std::string_view bytes);

    // The reply so far, echo removed: RTU bytes, or the ASCII characters as received.
    const std::string& reply() const { return reply_; }
    Bytes replyBytes() const { return Bytes(reply_.begin(), reply_.end()); }
    // Every byte fed, echo included.
    std::size_t received() const { return received_; }
    // Bytes that may be the answer have arrived (the echo alone does not count).
    bool replyStarted() const { return !reply_.empty() || lone_; }
    // The whole request came back first and was dropped.
    bool echoSeen() const { return echo_; }
    // The wait may end now: ASCII: the reply line has ended (CR LF); RTU: a whole frame of the
    // length its function announces that passes the checks.
    bool complete() const;
    // What this exchange showed about the line; Unknown when it showed nothing.
    TLineEcho learned() const { return learned_; }
    // finish() took a lone copy of the request as its answer.
    bool tookLoneCopy() const { return tookLone_; }

private:
    void append(char c);
    void wholeCopy();
    bool replyPasses() const;

    TFraming framing_ = TFraming::Rtu;
    Bytes request_;
    std::string wire_;
    TLineEcho line_ = TLineEcho::Unknown;
    bool answersWithItself_ = false;
    bool matching_ = false;
    std::string held_;
    std::string reply_;
    std::size_t received_ = 0;
    bool echo_ = false;
    bool lone_ = false;
    bool tookLone_ = false;
    std::string late_;
    TLineEcho learned_ = TLineEcho::Unknown;
};

} // namespace vnt::modbus
