// The telnet codec as the driver's telnet server uses it: every option refused, commands and
// subnegotiations removed, 0xFF doubled and undoubled, whatever way the stream is cut.
#include "TelnetCodec.h"

#include <gtest/gtest.h>
#include <string>

using vnt::TTelnetCodec;

namespace {

// Builds a byte string from integer values, each cast to char, so rows can spell telnet commands
// such as 255, 253, 1 by number.
std::string b(std::initializer_list<int> list) {
    std::string s;
    for (int v : list) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}

// One decode case: the raw input, the data bytes expected once commands are removed, and the bytes
// the codec is expected to write back as answers.
struct DecodeRow {
    const char* name;
    std::string in;
    std::string data;
    std::string reply;
};

// In these rows 255 starts a command. DO (253) is answered with WONT (252) and WILL (251) with
// DONT (254), for the same option. DONT and WONT get no answer. 250 opens a subnegotiation that
// runs up to 255 240. 255 255 yields a single data byte 255.
const DecodeRow kDecodeRows[] = {
    {"plain", "abc\r\n", "abc\r\n", ""},
    {"doEchoRefused", b({255, 253, 1}), "", b({255, 252, 1})},
    {"willNawsRefused", b({255, 251, 31}), "", b({255, 254, 31})},
    {"doBinaryAndSgaRefused", b({255, 253, 0, 255, 253, 3}), "", b({255, 252, 0, 255, 252, 3})},
    {"willTerminalTypeRefused", b({255, 251, 24}), "", b({255, 254, 24})},
    {"dontAndWontNotAnswered", b({255, 254, 1, 255, 252, 3}), "", ""},
    {"doubledFfIsOneDataByte", "a" + b({255, 255}) + "b", "a" + b({255}) + "b", ""},
    {"subnegotiationSkipped", "x" + b({255, 250, 24, 0, 'V', 'T', 255, 240}) + "y", "xy", ""},
    {"ffInsideSubnegotiation", b({255, 250, 31, 255, 255, 1, 255, 240}) + "z", "z", ""},
    {"nopAndAytRemoved", "p" + b({255, 241, 255, 246}) + "q", "pq", ""},
    {"dataAroundNegotiation", "12" + b({255, 253, 1}) + "34", "1234", b({255, 252, 1})},
};

class Decode : public ::testing::TestWithParam<DecodeRow> {};

} // namespace

// Each row is decoded once whole and then split in two at every offset. A command cut between two
// decode calls must give the same result, so the codec has to keep partial-command state from one
// call to the next.
TEST_P(Decode, WholeAndSplitAtEveryOffset) {
    const DecodeRow& row = GetParam();
    {
        TTelnetCodec codec(TTelnetCodec::Options::RefuseAll);
        std::string data;
        std::string reply;
        codec.decode(row.in, data, reply);
        EXPECT_EQ(data, row.data);
        EXPECT_EQ(reply, row.reply);
    }
    // cut runs from 0 up to and including the size, so an empty first half and an empty second
    // half are both tried. A three-byte negotiation is decoded four ways.
    for (size_t cut = 0; cut <= row.in.size(); ++cut) {
        // A fresh codec for each cut, so no state from an earlier cut carries over.
        TTelnetCodec codec(TTelnetCodec::Options::RefuseAll);
        std::string data;
        std::string reply;
        codec.decode(std::string_view(row.in).substr(0, cut), data, reply);
        // data and reply are not cleared between the two calls. Decode appends to them, which the
        // whole-row comparison below depends on.
        codec.decode(std::string_view(row.in).substr(cut), data, reply);
        EXPECT_EQ(data, row.data) << "cut at " << cut;
        EXPECT_EQ(reply, row.reply) << "cut at " << cut;
    }
}

// The lambda names each instance after its row, so a failing case shows by name.
INSTANTIATE_TEST_SUITE_P(ServerCodec, Decode, ::testing::ValuesIn(kDecodeRows),
                         [](const auto& row) { return std::string(row.param.name); });

// encode is static and only doubles 0xFF. For example, 1,255,255,2 becomes 1,255,255,255,255,2,
// while NUL, CR and LF pass unchanged.
TEST(ServerCodec, EncodeDoublesEveryFf) {
    EXPECT_EQ(TTelnetCodec::encode("abc"), "abc");
    EXPECT_EQ(TTelnetCodec::encode(b({255})), b({255, 255}));
    EXPECT_EQ(TTelnetCodec::encode(b({1, 255, 255, 2})), b({1, 255, 255, 255, 255, 2}));
    EXPECT_EQ(TTelnetCodec::encode(std::string("\0\r\n", 3)), std::string("\0\r\n", 3));
}

// Round trip over all 256 byte values. After encode, decode must return the same bytes and produce
// no reply, since a doubled 0xFF is data and not a command.
TEST(ServerCodec, EveryByteValueSurvivesEncodeThenDecode) {
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    TTelnetCodec codec(TTelnetCodec::Options::RefuseAll);
    std::string data;
    std::string reply;
    codec.decode(TTelnetCodec::encode(all), data, reply);
    EXPECT_EQ(data, all);
    EXPECT_TRUE(reply.empty());
}
