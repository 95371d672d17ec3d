#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vnt {

// The telnet side of a link. It removes commands and option negotiation from the received
// stream, answers negotiation minimally and doubles 0xFF on sending. Pure: bytes in, data and
// replies out; state survives across chunks, so a command split between two reads is still
// recognised.
//
// Options: a link to a terminal server accepts binary, suppress-go-ahead and the server's echo
// and refuses everything else; the driver's own telnet server (RefuseAll) offers nothing and
// refuses every option, so its link stays a plain network virtual terminal whatever the client
// is.
class TTelnetCodec {
public:
    enum class Options : std::uint8_t { TerminalServerLink, RefuseAll };
    explicit TTelnetCodec(Options options = Options::TerminalServerLink) : options_(options) {}

    static constexpr unsigned char IAC = 255;
    static constexpr unsigned char DONT = 254;
    static constexpr unsigned char DO = 253;
    static constexpr unsigned char WONT = 252;
    static constexpr unsigned char WILL = 251;
    static constexpr unsigned char SB = 250;
    static constexpr unsigned char SE = 240;
    static constexpr unsigned char OptBinary = 0;
    static constexpr unsigned char OptEcho = 1;
    static constexpr unsigned char OptSuppressGoAhead = 3;

    // Appends the data bytes of in to data and the negotiation answers to reply.
    void decode(std::string_view in, std::string& data, std::string& reply);
    // The bytes to send for data: every 0xFF doubled.
    static std::string encode(std::string_view data);
    void reset();

    // Negotiated state (tests).
    bool peerWill(unsigned char option) const { return peer_[option]; }
    bool weWill(unsigned char option) const { return us_[option]; }

private:
    enum class State : std::uint8_t { Data, Iac, Option, Sub, SubIac };
    void negotiate(unsigned char verb, unsigned char option, std::string& reply);

    State state_ = State::Data;
    unsigned char verb_ = 0;
    std::array<bool, 256> peer_{};
    std::array<bool, 256> us_{};
    Options options_;
};

} // namespace vnt
