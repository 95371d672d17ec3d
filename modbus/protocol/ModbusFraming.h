#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Modbus master framing: the two line framings (ASCII with LRC, RTU with CRC-16), the checks a
// reply must pass and the names shown in the site window. Pure: bytes and text in, bytes, text
// and verdicts out. The site window drives it through its port; tests drive it with tables.
namespace vnt::modbus {

using Bytes = std::vector<std::uint8_t>;

enum class TFraming { Ascii, Rtu };

// Two's complement of the byte sum modulo 256 (a sum of 0 gives 0).
std::uint8_t ComputeLRC(const std::uint8_t* bytes, std::size_t n);
std::uint8_t ComputeLRC(const Bytes& bytes);
// Modbus CRC-16 (start FFFF, polynomial A001, reflected); sent low byte first.
std::uint16_t ComputeCRC(const std::uint8_t* bytes, std::size_t n);
std::uint16_t ComputeCRC(const Bytes& bytes);

// Two or four upper-case hexadecimal digits.
std::string HexByte(std::uint8_t b);
std::string HexWord(std::uint16_t w);
std::string HexOf(const Bytes& bytes);

// Whole pairs of hexadecimal digits (either case) to bytes; nothing for any other text (an odd
// length, a character that is not a digit, an empty text).
std::optional<Bytes> HexToBytes(std::string_view text);

// One request on the wire. `request` is what the site window keeps as its request buffer:
// address, function, data, then the checksum (1 LRC byte or 2 CRC bytes). `wire` is what goes
// out: the ASCII line ':' HEX LRC CR LF, or the RTU block.
struct TRequestFrame {
    Bytes request;
    std::string wire;
};
// Needs at least address and function; nothing for a shorter body.
std::optional<TRequestFrame> BuildRequest(TFraming framing, const Bytes& body);

// The reply bytes carried by captured ASCII text: line ends dropped, only what follows the first
// ':' kept, control characters made spaces, spaces trimmed, then pairs of hex digits. A text that
// does not decode (an odd digit count, a non-digit) gives no bytes, which no check passes.
Bytes DecodeAsciiCapture(std::string_view captured);
// The same cleaned text, as SENDCOMMAND returns it (characters as captured, not decoded).
std::string CleanAsciiText(std::string_view captured);

// Why a reply that arrived was refused.
enum class TReplyFault {
    None,     // passed, or nothing arrived
    Checksum, // its CRC or LRC was wrong
    Length,   // shorter or longer than its layout says, or cut off
    Mismatch, // well formed, but from another slave, for another function, or not the shape
              // of an answer to this request
};

// The outcome of checking one reply against the request it answers.
struct TReplyCheck {
    bool passed = false;
    // False only when there were fewer than 4 bytes: the reply display is left alone.
    bool shown = false;
    int address = 0;
    // The reply's function with its exception bit cleared.
    int function = 0;
    // 0, the device's exception code, or 255 for a reply that failed the checks.
    int exceptionCode = 0;
    // After address and function, without the checksum (for a read: byte count, then data).
    Bytes data;
    // Why the reply failed the checks (None when it passed or was empty).
    TReplyFault fault = TReplyFault::None;
};
inline constexpr int kChecksumError = 255;

// `reply` is the decoded ASCII bytes (LRC last) or the RTU bytes as received (CRC last).
// Every reply, exception replies included, must carry a correct checksum: a corrupted frame is
// never taken for the device's answer. A normal reply must also have the shape of an answer to
// this request (ReplyMatchesRequest); an exception reply is exactly address, function and code.
// A reply that fails the shape gets exception code 255 like a corrupted one.
TReplyCheck ValidateReply(TFraming framing, const Bytes& request, const Bytes& reply);

// Why `reply` (as for ValidateReply) is no answer to `request`, judged in this order: too short
// for any frame, or not the length its function's layout announces (Length); a wrong checksum
// (Checksum); anything else that fails the checks (Mismatch). None for an empty reply or one
// that passes.
TReplyFault ReplyFault(TFraming framing, const Bytes& request, const Bytes& reply);

// Whether `reply` (address, function, data; no checksum) has the shape of a normal answer to
// `request` (the same, no checksum), function by function:
// - reads 1 to 4: the byte count is what the quantity asked for needs (one bit per coil or
//   input, rounded up to whole bytes; two bytes per register) and the frame holds exactly that
//   many data bytes. An echo of the request (byte count 0), a byte count of 0 or 1 for
//   registers, or more than was asked for is no answer;
// - single writes 5 and 6: the answer repeats the request (address, value) exactly;
// - multiple writes 15 and 16: start and quantity as asked, nothing more;
// - 7, 11, 12, 17, 20 to 24: the length their layout announces.
// Other functions have no fixed layout here and pass.
bool ReplyMatchesRequest(const Bytes& request, const Bytes& reply);

// Length of a complete reply PDU (address, function, data; no checksum) to `requestFunction`,
// judged from its first bytes when the function's layout says it; nothing while too few bytes
// are in or for functions whose layout is open.
std::optional<std::size_t> ExpectedReplyPduLength(const std::uint8_t* reply, std::size_t n,
                                                  std::uint8_t requestFunction);
// The same for an RTU frame (CRC included).
std::optional<std::size_t> ExpectedRtuReplyLength(const std::uint8_t* reply, std::size_t n,
                                                  std::uint8_t requestFunction);
// True when the captured RTU bytes are exactly one complete reply that passes the checks: the
// wait for its end may stop at once.
bool RtuReplyComplete(const Bytes& request, const Bytes& reply);

// Names shown in the window: functions 1..24 and exception codes 1..6 (255 for checksum
// failures); empty for anything else.
std::string FunctionName(int function);
std::string ExceptionName(int code);
// Data bytes as "[01] [2C] ".
std::string BracketedHex(const Bytes& bytes);

} // namespace vnt::modbus
