#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vnt::andover {

// The server side of the telnet protocol as the driver's telnet server speaks it: it offers
// nothing and refuses every option a client asks for or offers (DO -> WONT, WILL -> DONT),
// so the link stays a plain network virtual terminal whatever the client is. Commands and
// subnegotiations are removed from the received stream, a doubled 0xFF becomes one data byte,
// and 0xFF is doubled on sending. Pure: bytes in, data and replies out; the state survives
// across chunks, so a command split between two reads is still recognised.
class TTelnetServerCodec {
public:
    static constexpr unsigned char IAC = 255;
    static constexpr unsigned char DONT = 254;
    static constexpr unsigned char DO = 253;
    static constexpr unsigned char WONT = 252;
    static constexpr unsigned char WILL = 251;
    static constexpr unsigned char SB = 250;
    static constexpr unsigned char SE = 240;

    // Appends the data bytes of in to data and the refusals to reply.
    void decode(std::string_view in, std::string& data, std::string& reply);
    // The bytes to send for data: every 0xFF doubled.
    static std::string encode(std::string_view data);
    void reset() { state_ = State::Data; }

private:
    enum class State : std::uint8_t { Data, Iac, Option, Sub, SubIac };
    State state_ = State::Data;
    unsigned char verb_ = 0;
};

} // namespace vnt::andover
