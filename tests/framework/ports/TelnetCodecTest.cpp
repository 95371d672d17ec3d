/*
 * Checks the telnet decoder, which moves payload bytes into a data string and appends its
 * negotiation answers to a reply string, and the encoder that doubles 0xFF. The decoder keeps
 * parse and option state between calls, so a sequence split across two reads must give the same
 * result as the whole one. Because it remembers options already agreed, a repeated request is
 * answered once and a refusal of an option already off gets no answer. In the table, peer options
 * 1 and 3 and our option 0 are accepted, while 34 and 24 are refused.
 */
#include "TelnetCodec.h"

#include <gtest/gtest.h>
#include <string>

using vnt::TTelnetCodec;

namespace {

// Builds a byte string from ints so telnet codes above 127 can be written as numbers; each one is
// cast to char.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) {
        s.push_back(static_cast<char>(b));
    }
    return s;
}

// Telnet command codes. The case named for NOP and go-ahead uses their codes 241 and 249 directly.
constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

struct Case {
    const char* name;
    std::string in;
    std::string data;
    std::string reply;
};

} // namespace

TEST(TelnetCodec, NegotiationIsAnsweredAndRemoved) {
    const Case cases[] = {
        {"will_echo_accepted", bytes({IAC, WILL, 1}) + "ok", "ok", bytes({IAC, DO, 1})},
        {"will_sga_accepted", bytes({IAC, WILL, 3}), "", bytes({IAC, DO, 3})},
        {"will_linemode_refused", bytes({IAC, WILL, 34}), "", bytes({IAC, DONT, 34})},
        {"do_terminal_type_refused", bytes({IAC, DO, 24}), "", bytes({IAC, WONT, 24})},
        {"do_binary_accepted", bytes({IAC, DO, 0}), "", bytes({IAC, WILL, 0})},
        {"repeated_will_acknowledged_once", bytes({IAC, WILL, 1, IAC, WILL, 1}), "",
         bytes({IAC, DO, 1})},
        {"wont_when_off_is_silent", bytes({IAC, WONT, 1}), "", ""},
        {"dont_when_off_is_silent", bytes({IAC, DONT, 3}), "", ""},
        {"doubled_ff_is_data", "a" + bytes({IAC, IAC}) + "b",
         "a\xff"
         "b",
         ""},
        {"subnegotiation_skipped", "x" + bytes({IAC, SB, 24, 1, IAC, SE}) + "y", "xy", ""},
        {"ff_inside_subnegotiation", bytes({IAC, SB, 24, IAC, IAC, 7, IAC, SE}) + "z", "z", ""},
        {"nop_and_go_ahead_dropped", bytes({IAC, 241, IAC, 249}) + "p", "p", ""},
    };
    for (const auto& c : cases) {
        // Whole, and split at every offset: the codec keeps its state across reads.
        for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
            TTelnetCodec codec;
            std::string data;
            std::string reply;
            codec.decode(std::string_view(c.in).substr(0, cut), data, reply);
            codec.decode(std::string_view(c.in).substr(cut), data, reply);
            EXPECT_EQ(data, c.data) << c.name << " cut " << cut;
            EXPECT_EQ(reply, c.reply) << c.name << " cut " << cut;
        }
    }
}

TEST(TelnetCodec, EnabledOptionIsSwitchedOffOnRequest) {
    TTelnetCodec codec;
    std::string data;
    std::string reply;
    codec.decode(bytes({IAC, WILL, 1, IAC, DO, 3}), data, reply);
    EXPECT_TRUE(codec.peerWill(1));
    EXPECT_TRUE(codec.weWill(3));
    reply.clear();
    // Options that are on are switched off with an answer: DONT for the peer's option and WONT for
    // ours. This differs from the silent cases, where the option was already off.
    codec.decode(bytes({IAC, WONT, 1, IAC, DONT, 3}), data, reply);
    EXPECT_EQ(reply, bytes({IAC, DONT, 1, IAC, WONT, 3}));
    EXPECT_FALSE(codec.peerWill(1));
    EXPECT_FALSE(codec.weWill(3));
}

TEST(TelnetCodec, EncodeDoublesFfAndDecodeRestoresIt) {
    const std::string payload = bytes({0, 255, 1, 255, 255, 13, 10});
    const std::string wire = TTelnetCodec::encode(payload);
    // The payload holds three 0xFF bytes, each doubled, so 7 bytes become 10 on the wire.
    EXPECT_EQ(wire, bytes({0, 255, 255, 1, 255, 255, 255, 255, 13, 10}));
    TTelnetCodec codec;
    std::string data;
    std::string reply;
    codec.decode(wire, data, reply);
    EXPECT_EQ(data, payload);
    EXPECT_TRUE(reply.empty());
}
