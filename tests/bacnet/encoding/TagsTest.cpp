/*
 * Tests for the BACnet tag encoders and content decoders. EncodeTable runs each lambda on an empty
 * buffer and compares the octets as normalised hex text. A second argument of 1 gives application
 * tags, with the tag number in the high nibble. A second argument of 2 gives context tags, which
 * add 0x08. The remaining tests decode content without its tag octet and check what each decoder
 * returns for short, empty or impossible input, including dates, times and cut-short tag headers.
 */
#include "BACnetTags.h"
#include "TestHex.h"

#include <functional>
#include <gtest/gtest.h>

using namespace vnt::bacnet;
using vnt::test::hex;
using vnt::test::toHex;

namespace {

// encode writes into the buffer it is given; expected is the whole buffer as spaced hex.
struct EncodeCase {
    const char* name;
    std::function<void(Octets&)> encode;
    const char* expected;
};

class EncodeTable : public testing::TestWithParam<EncodeCase> {};

// Both sides go through toHex, so spacing and case in expected do not matter.
TEST_P(EncodeTable, WritesTheExpectedOctets) {
    Octets out;
    GetParam().encode(out);
    EXPECT_EQ(toHex(out), toHex(hex(GetParam().expected)));
}

// 300 characters make a content length of 301 with the charset octet, which is above the one-octet
// length range.
const std::string longText(300, 'x');

// Signed 128 needs two octets, "00 80", because 0x80 alone would read as negative. Unsigned
// 0x100000000 needs 5 octets, more than the 3-bit length field can hold, so the length goes in an
// extra octet after "25". Application booleans carry the value in the length bits and have no
// content, while the context form adds one content octet.
INSTANTIATE_TEST_SUITE_P(
    Tags, EncodeTable,
    testing::Values(
        EncodeCase{"unsigned_0_one_octet", [](Octets& o) { EncodeUnsigned(o, 1, 0, 0); }, "21 00"},
        EncodeCase{"unsigned_256_two_octets", [](Octets& o) { EncodeUnsigned(o, 1, 0, 256); },
                   "22 01 00"},
        EncodeCase{"unsigned_above_32_bits",
                   [](Octets& o) { EncodeUnsigned(o, 1, 0, 0x100000000ull); },
                   "25 05 01 00 00 00 00"},
        EncodeCase{"signed_128", [](Octets& o) { EncodeSigned(o, 1, 0, 128); }, "32 00 80"},
        EncodeCase{"signed_minus_129", [](Octets& o) { EncodeSigned(o, 1, 0, -129); }, "32 ff 7f"},
        EncodeCase{"signed_minus_1", [](Octets& o) { EncodeSigned(o, 1, 0, -1); }, "31 ff"},
        EncodeCase{"signed_127", [](Octets& o) { EncodeSigned(o, 1, 0, 127); }, "31 7f"},
        EncodeCase{"boolean_application_true", [](Octets& o) { EncodeBoolean(o, 1, 0, true); },
                   "11"},
        EncodeCase{"boolean_application_false", [](Octets& o) { EncodeBoolean(o, 1, 0, false); },
                   "10"},
        EncodeCase{"boolean_context", [](Octets& o) { EncodeBoolean(o, 2, 3, true); }, "39 01"},
        EncodeCase{"real_1", [](Octets& o) { EncodeReal(o, 1, 0, 1.0f); }, "44 3f 80 00 00"},
        EncodeCase{"double_1", [](Octets& o) { EncodeDouble(o, 1, 0, 1.0); },
                   "55 08 3f f0 00 00 00 00 00 00"},
        EncodeCase{"character_string", [](Octets& o) { EncodeCharacterString(o, 1, 0, "AB"); },
                   "73 00 41 42"},
        EncodeCase{"character_string_300_uses_fe_length",
                   [](Octets& o) {
                       Octets s;
                       EncodeCharacterString(s, 1, 0, longText);
                       // Only the tag, the 0xFE marker, the two-octet length 0x012D = 301 and the
                       // charset octet are kept for comparison.
                       o = s.substr(0, 5);
                   },
                   "75 fe 01 2d 00"},
        EncodeCase{"tag_number_20_extended", [](Octets& o) { EncodeUnsigned(o, 2, 20, 1); },
                   "f9 14 01"},
        EncodeCase{"opening_closing_extended",
                   [](Octets& o) {
                       // Tag numbers up to 14 fit in the first octet, as 3e and 3f. Tag 20 needs
                       // the 0xF nibble and the number 0x14 in the next octet.
                       EncodeOpeningTag(o, 3);
                       EncodeClosingTag(o, 3);
                       EncodeOpeningTag(o, 20);
                       EncodeClosingTag(o, 20);
                   },
                   "3e 3f fe 14 ff 14"},
        EncodeCase{"bit_string_101", [](Octets& o) { EncodeBitString(o, 1, 0, "101"); },
                   "82 05 a0"},
        EncodeCase{"bit_string_8_bits", [](Octets& o) { EncodeBitString(o, 1, 0, "10000001"); },
                   "82 00 81"},
        EncodeCase{"object_identifier_device_1234",
                   [](Octets& o) { EncodeObjectIdentifier(o, 1, 0, 8, 1234); }, "c4 02 00 04 d2"},
        EncodeCase{"object_identifier_context",
                   [](Octets& o) { EncodeObjectIdentifier(o, 2, 0, 0, 2); }, "0c 00 00 00 02"},
        EncodeCase{"object_identifier_instance_too_large_writes_nothing",
                   [](Octets& o) { EXPECT_FALSE(EncodeObjectIdentifier(o, 1, 0, 0, 0x400000)); },
                   ""},
        EncodeCase{"date_of_wrong_length_has_length_0",
                   [](Octets& o) { EncodeDate(o, 1, 0, "abc"); }, "a0"},
        EncodeCase{"length_65536_uses_ff_form", [](Octets& o) { EncodeTag(o, 2, 1, 65536); },
                   "1d ff 00 01 00 00"},
        EncodeCase{"null_context", [](Octets& o) { EncodeNull(o, 2, 4); }, "48"}),
    [](const auto& row) { return std::string(row.param.name); });

// substr(1) drops the tag octet, so the decoder sees the unused-bit count 05 followed by a0.
TEST(BitString, DecodesBackToItsText) {
    Octets out;
    EncodeBitString(out, 1, 0, "101");
    EXPECT_EQ(DecodeBitString(out.substr(1)), "101");
    EXPECT_EQ(DecodeBitString(""), "");
    EXPECT_EQ(DecodeBitString(hex("08")), ""); // count below 0
}

TEST(Decoders, GiveZeroOnShortContent) {
    // Both outputs start at 9 so the test can show that two octets of content reset them to 0.
    std::uint32_t type = 9;
    std::uint32_t instance = 9;
    DecodeObjectIdentifier(hex("02 00"), type, instance);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(instance, 0u);
    EXPECT_EQ(DecodeUnsigned(""), 0u);
    EXPECT_EQ(DecodeReal(hex("3f 80")), 0.0f);
    EXPECT_FALSE(DecodeBoolean(""));
    EXPECT_TRUE(DecodeBoolean(hex("02")));
    // A leading 0 charset octet is dropped. "AB" comes back whole because its first octet is not
    // 0.
    EXPECT_EQ(DecodeCharacterString(hex("00 41")), "A");
    EXPECT_EQ(DecodeCharacterString("AB"), "AB");
    EXPECT_EQ(DecodeUnsigned(hex("01 00 00 00 00")), 0x100000000ull);
    EXPECT_EQ(DecodeSigned(hex("ff 7f")), -129);
}

// The octets are year - 1900 (2004 gives 0x68), month, day and day of week, where 01 is Monday.
TEST(Dates, MondayFifthOfJanuary2004) {
    BACnetDateTime dt;
    dt.year = 2004;
    dt.month = 1;
    dt.day = 5;
    EXPECT_EQ(toHex(DateToBACnet(dt)), "68 01 05 01");
    const BACnetDateTime back = DecodeBACnetDate(DateToBACnet(dt));
    EXPECT_EQ(back.year, 2004);
    EXPECT_EQ(back.month, 1);
    EXPECT_EQ(back.day, 5);
}

// An unspecified month or day (ff), an impossible date or content shorter than four octets each
// decode to a null date.
TEST(Dates, UnspecifiedOrImpossibleDatesDecodeAsZero) {
    EXPECT_TRUE(DecodeBACnetDate(hex("68 ff 05 ff")).isNull());
    EXPECT_TRUE(DecodeBACnetDate(hex("68 01 ff ff")).isNull());
    EXPECT_TRUE(DecodeBACnetDate(hex("68 02 1e ff")).isNull()); // 30 February
    EXPECT_TRUE(DecodeBACnetDate(hex("68 02")).isNull());
}

TEST(Times, RoundTripAndInvalid) {
    BACnetDateTime dt;
    dt.hour = 13;
    dt.minute = 5;
    dt.second = 59;
    dt.millisecond = 250;
    // 250 milliseconds are written as 25 hundredths, 0x19.
    EXPECT_EQ(toHex(TimeToBACnet(dt)), "0d 05 3b 19");
    const BACnetDateTime back = DecodeBACnetTime(TimeToBACnet(dt));
    EXPECT_EQ(back.hour, 13);
    EXPECT_EQ(back.second, 59);
    EXPECT_EQ(back.millisecond, 0); // hundredths ignored
    // Hour ff and hour 24 (0x18) both give a null time.
    EXPECT_TRUE(DecodeBACnetTime(hex("ff 00 00 00")).isNull());
    EXPECT_TRUE(DecodeBACnetTime(hex("18 00 00 00")).isNull());
}

TEST(TagHeader, CutShortHeadersFail) {
    // Each header stops before an octet it announces. "f9" needs an extended tag number, "0d" an
    // extended length, "fe" a two-octet length and "ff" a four-octet length.
    for (const char* h : {"", "f9", "0d", "0d fe 01", "0d ff 00 00"}) {
        const Octets o = hex(h);
        Cursor c(o);
        TagHeader header;
        EXPECT_FALSE(DecodeTagHeader(c, header)) << h;
    }
}

} // namespace
