/*
 * Tests the lighting panel protocol helpers one by one against fixed wire texts: the checksum,
 * request framing, command body builders, the frame content check, reply cleaning, number and
 * switch-word parsing, the panel clock in a status reply, trend lists, point addresses, dial
 * strings, and memory restore and backup lines. From these cases a request is the lead byte 0xFF,
 * then +[, the body, two upper-case hex checksum digits and a colon. Most cases are tables whose
 * failures are tagged with the input that failed.
 */
#include "IlcAddress.h"
#include "IlcProtocol.h"

#include <gtest/gtest.h>

namespace vnt::lighting {
namespace {

// One character sums to its own code and an empty body to zero; the sums DD, 1C and 1D reappear as
// the check digits of the framed requests in the next test.
TEST(IlcChecksum, RotateAndAdd) {
    const struct {
        const char* body;
        int sum;
    } cases[] = {
        {"FE92", 0xEB},    // the line-free token's own checksum
        {"0107", 0xDD},    // outputs of panel 1
        {"0102005", 0x1C}, // output 5 of panel 1 on
        {"0A07", 0x1D},    // outputs of panel 10
        {"A", 'A'},        // one character is its own code
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Checksum(c.body), c.sum) << c.body;
    }
}

TEST(IlcFrames, RequestsAsTheyGoOnTheWire) {
    EXPECT_EQ(FrameRequest(BodyReadOutputs(1)), "\xFF+[0107DD:");
    EXPECT_EQ(FrameRequest(BodySwitchOutput(1, 5, true)), "\xFF+[01020051C:");
    EXPECT_EQ(FrameRequest(BodyReadOutputs(10)), "\xFF+[0A071D:");
    // The line handshakes carry a star after the lead byte and two dashes in place of a checksum.
    EXPECT_EQ(LineRequest(), "\xFF*+[0193--:");
    EXPECT_EQ(LineRelease(), "\xFF*+[0194--:");
    // Poll requests have no lead byte and also carry dashes; the panel is two hex digits, so 12
    // becomes 0C and 64 becomes 40.
    EXPECT_EQ(PollInputsRequest(12), "+[0C09--:");
    EXPECT_EQ(PollOutputsRequest(64), "+[4007--:");
}

// These cases accept one to kMaxBodyLength printable ASCII characters and refuse an empty body, a
// colon, a +[ pair, control characters, DEL and eight-bit bytes; a lone plus and other punctuation
// pass.
TEST(IlcFrames, WhatOneFrameCarriesWhole) {
    const struct {
        const char* name;
        std::string body;
        bool fits;
    } cases[] = {
        {"status", "0101", true},
        {"one character", "0", true},
        {"longest memory write", BodyWriteMemory(1, 0, std::string(512, 'A')), true},
        {"one past the longest", std::string(kMaxBodyLength + 1, '1'), false},
        {"empty", "", false},
        {"colon ends the frame", "0101:", false},
        {"bracket starts another", "01+[0202", false},
        {"carriage return", "0101\r", false},
        {"control character", std::string("01\x01", 3), false},
        {"eight-bit character", "01\xE9", false},
        {"delete", "01\x7F", false},
        {"printable punctuation", "01 *#+-~", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FitsFrame(c.body), c.fits) << c.name;
    }
    // A memory write body is panel, command 30, a four-digit address, a count byte and the data: 8
    // + 2 + 512 characters, so the longest write of 256 bytes fills kMaxBodyLength exactly.
    EXPECT_EQ(BodyWriteMemory(1, 0, std::string(512, 'A')).size(), kMaxBodyLength);
    // Framing adds six characters, the lead byte, +[, two check digits and the colon, so the raw
    // limit is the body limit plus six.
    EXPECT_EQ(FrameRequest(std::string(kMaxBodyLength, '1')).size(), kMaxRawLength);
}

TEST(IlcFrames, CommandBodies) {
    // A body starts with the panel as two hex digits and a two-digit command; switching appends
    // the output as three decimal digits, 02 meaning on and 03 off, and a sweep is 04 on or 05
    // off.
    EXPECT_EQ(BodyStatus(1), "0101");
    EXPECT_EQ(BodySwitchOutput(2, 3, true), "0202003");
    EXPECT_EQ(BodySwitchOutput(2, 48, false), "0203048");
    EXPECT_EQ(BodySweep(3, true), "0304");
    EXPECT_EQ(BodySweep(3, false), "0305");
    EXPECT_EQ(BodyReadInputs(2), "0209");
    EXPECT_EQ(BodyOpenCloseTimes(1), "0123");
    // A backup of 0..100 reads 64 bytes at 0000, then 37 at 0040.
    EXPECT_EQ(BodyReadMemory(5, 0, 64), "05310000" "3F");
    // The count byte is the length minus one: 64 bytes give 3F and 37 give 24, and the second read
    // starts at 0x40, right after the first 64 bytes.
    EXPECT_EQ(BodyReadMemory(5, 0x40, 37), "05310040" "24");
    // A write's count byte is likewise the byte count minus one: two data bytes give 01.
    EXPECT_EQ(BodyWriteMemory(5, 0x40, "0102"), "05300040" "01" "0102");
    EXPECT_EQ(BodyIoCount(64), "4083");
    EXPECT_EQ(BodyName(7), "0791");
}

TEST(IlcReplies, CleanReplyCutsAtTheStarAndBlanksControls) {
    // CleanReply keeps what precedes the first star, turns control characters such as tab, CR, LF
    // and NUL into blanks and trims blanks at both ends.
    EXPECT_EQ(CleanReply("  Lobby\r\n*\r\n"), "Lobby");
    EXPECT_EQ(CleanReply("*\r\n"), "");
    EXPECT_EQ(CleanReply("A\tB*C"), "A B");
    EXPECT_EQ(CleanReply("no star"), "no star");
    EXPECT_EQ(CleanReply(std::string_view("\0x\0", 3)), "x");
}

TEST(IlcReplies, HexAndSwitchReadings) {
    // Five digits, lower-case digits and empty text all give 0, so a result of 0 does not tell a
    // failure from a real zero.
    EXPECT_EQ(HexToInt("1F"), 31);
    EXPECT_EQ(HexToInt("12345"), 0);
    EXPECT_EQ(HexToInt("1f"), 0); // the panels' digits are upper case
    EXPECT_EQ(HexToInt(""), 0);
    EXPECT_EQ(HexByte(0x0C), "0C");
    EXPECT_EQ(HexWord(0x40), "0040");
    // Switch words are read in any case, with surrounding blanks and a trailing percent sign
    // allowed; -ON gives -1, a plain integer gives itself, and a fraction or a number beyond int
    // range gives 0.
    EXPECT_EQ(SwitchValue(" on %"), 1);
    EXPECT_EQ(SwitchValue("OFF"), 0);
    EXPECT_EQ(SwitchValue("-ON"), -1);
    EXPECT_EQ(SwitchValue("48"), 48);
    EXPECT_EQ(SwitchValue("12.5"), 0);
    EXPECT_EQ(SwitchValue("99999999999"), 0);
    EXPECT_EQ(InputStateOf('1'), 1);
    EXPECT_EQ(InputStateOf('2'), 2);
    EXPECT_EQ(InputStateOf('3'), 3);
    EXPECT_EQ(InputStateOf('x'), 0);
}

TEST(IlcReplies, PanelClock) {
    // The status starts with ten digits read as hour, minute, month, day and a two-digit year: 14,
    // 30, 07, 15 and 26, with 26 read as 2026 while 85 below gives 1985.
    const std::string status = "1430071526 System normal, schedule A active";
    const auto c = ParsePanelClock(status);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->hour, 14);
    EXPECT_EQ(c->minute, 30);
    EXPECT_EQ(c->month, 7);
    EXPECT_EQ(c->day, 15);
    EXPECT_EQ(c->year, 2026);
    EXPECT_EQ(ParsePanelClock("1430071585 System normal, schedule A active")->year, 1985);
    // A clock is refused unless the whole text is longer than 35 characters and every field is in
    // range, including the day for its month.
    const char* refused[] = {
        "1430071526 short",                              // not longer than 35 characters
        "2430071526 System normal, schedule A active", // hour 24
        "1460071526 System normal, schedule A active", // minute 60
        "1430133126 System normal, schedule A active", // month 13
        "1430023026 System normal, schedule A active", // 30 February
        "ON30071526 System normal, schedule A active", // a switch word is no hour
    };
    for (const char* r : refused) {
        EXPECT_FALSE(ParsePanelClock(r)) << r;
    }
}

// Items are taken in order until the first empty one; zeros, numbers above 64 and non-numbers are
// skipped, on counts as 1, and at most eight panels are kept.
TEST(IlcTrendList, PanelsInOrderUntilTheFirstEmptyItem) {
    const struct {
        const char* text;
        std::vector<int> panels;
    } cases[] = {
        {"3,5", {3, 5}},
        {"3,,5", {3}},
        {"0,4", {4}},
        {"5", {5}},
        {"1,2,3,4,5,6,7,8,9,10", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"", {}},
        {"65,2", {2}}, // no such panel
        {"x,2", {2}},
        {"on", {1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseTrendList(c.text), c.panels) << c.text;
    }
}

// An address is a panel of 1 to 64, an optional dash, then InOn, InOff or Out in any case and a
// point of 1 to 48; trailing text is ignored, plain In is refused, and numbers too big for an int
// fail.
TEST(IlcAddress, ParseAndNormalForm) {
    const struct {
        const char* text;
        bool valid;
        const char* normal;
    } cases[] = {
        {"1-InOn7", true, "1-InOn7"},
        {"13-Out5", true, "13-Out5"},
        {"2-InOff15", true, "2-InOff15"},
        {"1-out5", true, "1-Out5"},
        {"1Out5", true, "1-Out5"},
        {"64-Out48", true, "64-Out48"},
        {"1-Out5x", true, "1-Out5"}, // what follows the digits is ignored
        {"65-Out1", false, ""},
        {"1-Out0", false, ""},
        {"1-Out49", false, ""},
        {"1-In5", false, ""},
        {"0-Out1", false, ""},
        {"-Out1", false, ""},
        {"1-Out", false, ""},
        {"1-O", false, ""},
        {"99999999999-Out1", false, ""},
        {"1-Out99999999999", false, ""},
    };
    for (const auto& c : cases) {
        const TPointAddress a = ParsePointAddress(c.text);
        EXPECT_EQ(a.valid, c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(FormatPointAddress(a), c.normal) << c.text;
        }
    }
}

// Digits, comma, parentheses, space, dash, star, hash and W pass; a semicolon or a carriage return
// does not.
TEST(IlcDial, DialCharactersOnly) {
    EXPECT_TRUE(IsDialString("9,(555) 123-4567"));
    EXPECT_TRUE(IsDialString("*70W555#"));
    EXPECT_FALSE(IsDialString("555;ATH"));
    EXPECT_FALSE(IsDialString("555\r"));
}

} // namespace
} // namespace vnt::lighting

namespace vnt::lighting {
namespace {

// A restore line is four upper-case hex address digits, a colon and whole hex pairs of data in
// either case, returned upper-case and ended by CR, after which text is ignored. BadData still
// reports the address, and data running past FFFF is OutOfMemory: two bytes at FFFF overflow, one
// fits.
TEST(IlcRestoreLine, AddressesAndData) {
    using P = TRestoreLine::Problem;
    const struct {
        const char* line;
        P problem;
        int address;
        const char* data;
    } cases[] = {
        {"0040:0102\r", P::None, 0x40, "0102"},
        {"0000:ab\r\n", P::None, 0, "AB"},
        {"0040:0102\rrest", P::None, 0x40, "0102"},
        {"12345:0102\r", P::InvalidAddress, 0, ""},
        {"0g40:0102\r", P::InvalidAddress, 0, ""},
        {"00ff:0102\r", P::InvalidAddress, 0, ""}, // the address digits are upper case
        {"0040:010\r", P::BadData, 0x40, ""},
        {"0040:\r", P::BadData, 0x40, ""},
        {"0040:01:+[0203\r", P::BadData, 0x40, ""},
        {"0040", P::BadData, 0x40, ""},
        {"FFFF:0102\r", P::OutOfMemory, 0xFFFF, "0102"},
        {"FFFF:01\r", P::None, 0xFFFF, "01"},
    };
    for (const auto& c : cases) {
        const TRestoreLine r = ParseRestoreLine(c.line);
        EXPECT_EQ(r.problem, c.problem) << c.line;
        EXPECT_EQ(r.address, c.address) << c.line;
        if (c.problem == P::None) {
            EXPECT_EQ(r.data, c.data) << c.line;
        }
    }
    // 512 data characters, the 256 bytes of the longest write, pass; 514 are refused as BadData.
    EXPECT_EQ(ParseRestoreLine("0000:" + std::string(512, 'A')).problem, TRestoreLine::Problem::None);
    EXPECT_EQ(ParseRestoreLine("0000:" + std::string(514, 'A')).problem,
              TRestoreLine::Problem::BadData);
}

// A chunk must hold the asked number of whole hex pairs; an empty chunk of zero bytes is refused.
TEST(IlcBackupChunk, WholeHexPairsOfTheAskedLength) {
    EXPECT_TRUE(IsBackupChunk("00FF", 2));
    EXPECT_FALSE(IsBackupChunk("00F", 2));
    EXPECT_FALSE(IsBackupChunk("00FG", 2));
    EXPECT_FALSE(IsBackupChunk("", 0));
}

} // namespace
} // namespace vnt::lighting
