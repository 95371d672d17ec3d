/*
 * Checks DecodeValueList, EncodeValueList, FindContextValue and ValueText against hand-made octet
 * strings. The strings use BACnet tag headers: the high nibble is the tag number, bit 3 marks a
 * context tag, and the low three bits give the length. A length of 5 means the real length is in
 * the next octet, and 6 and 7 (with bit 3) mark opening and closing brackets. Table-driven suites
 * check that well-formed items decode to exact ValueItem lists. They also check that every
 * malformed input yields no list at all.
 */
#include "BACnetValueList.h"
#include "TestHex.h"

#include <gtest/gtest.h>

using namespace vnt::bacnet;
using vnt::test::hex;
using vnt::test::toHex;

namespace {

// Builds an application-tagged item, so that table rows state only the tag number and the decoded
// value.
ValueItem app(std::uint32_t tag, BACnetValue v) {
    return {ItemApplication, tag, std::move(v)};
}

// An empty input is treated as an error, so the result is an empty optional rather than an empty
// list.
TEST(DecodeValueList, EmptyInputIsNoList) {
    EXPECT_FALSE(DecodeValueList("").has_value());
}

// The 4-octet object identifier behind header 0c is kept as raw octets. The bracket [3] takes
// indices 2 and 4, and the real between them is index 3.
TEST(DecodeValueList, ReadPropertyAckPresentValue) {
    // object (0) analog-input 1, property (1) 85, value [3] real 72.5
    const auto list = DecodeValueList(hex("0c 00 00 00 01 19 55 3e 44 42 91 00 00 3f"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 5u);
    EXPECT_EQ((*list)[0].kind, ItemContext);
    EXPECT_EQ(std::get<Octets>((*list)[0].value), hex("00 00 00 01"));
    EXPECT_EQ((*list)[2].kind, ItemOpening);
    EXPECT_EQ((*list)[2].tag, 3u);
    EXPECT_EQ((*list)[3], app(4, 72.5));
    EXPECT_EQ((*list)[4].kind, ItemClosing);
}

struct DecodeCase {
    const char* name;
    const char* octets;
    ValueList expected;
};

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, Decodes) {
    const auto list = DecodeValueList(hex(GetParam().octets));
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, GetParam().expected);
}

// The lambda turns each row's name into the test name, so a failing case is reported by name
// rather than by index.
INSTANTIATE_TEST_SUITE_P(
    Items, DecodeTable,
    testing::Values(
        DecodeCase{"null", "00", {app(0, std::int64_t{0})}},
        DecodeCase{"booleans", "10 11", {app(1, false), app(1, true)}},
        DecodeCase{"unsigned_into_64_bits",
                   "25 05 01 00 00 00 00",
                   {app(2, std::uint64_t{0x100000000ull})}},
        DecodeCase{"enumerated", "91 03", {app(9, std::uint64_t{3})}},
        DecodeCase{"signed_negative", "32 ff 7f", {app(3, std::int64_t{-129})}},
        DecodeCase{"character_string", "73 00 41 42", {app(7, Octets("AB"))}},
        DecodeCase{"bit_string", "82 05 a0", {app(8, Octets("101"))}},
        DecodeCase{"date_read_by_its_length",
                   "a4 68 01 05 01 21 07",
                   {app(10, hex("68 01 05 01")), app(2, std::uint64_t{7})}},
        DecodeCase{"short_date_does_not_swallow_next_item",
                   "a2 68 01 21 07",
                   {app(10, hex("68 01")), app(2, std::uint64_t{7})}},
        DecodeCase{"object_identifier",
                   "c4 02 00 04 d2",
                   {ValueItem{ItemApplication, 12, std::int64_t{0}, 8, 1234}}},
        DecodeCase{
            "reserved_tag_skipped_with_content", "d2 99 99 21 05", {app(2, std::uint64_t{5})}},
        DecodeCase{"brackets_closed_in_order",
                   "3e 1e 21 01 1f 3f",
                   {ValueItem{ItemOpening, 3, {}}, ValueItem{ItemOpening, 1, {}},
                    app(2, std::uint64_t{1}), ValueItem{ItemClosing, 1, {}},
                    ValueItem{ItemClosing, 3, {}}}}),
    [](const auto& row) { return std::string(row.param.name); });

// Malformed data is a decode error, never a plausible value.
struct MalformedCase {
    // Each row holds only an input, because every one of them must make the decoder return no
    // list.
    const char* name;
    const char* octets;
};

class MalformedTable : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedTable, GivesNoList) {
    EXPECT_FALSE(DecodeValueList(hex(GetParam().octets)).has_value());
}

// Examples: 65 10 asks for 16 octets where 2 remain, 0d is a header cut off before its length, and
// 82 08 claims eight unused bits in a one-octet bit string. The last three rows break bracket
// order.
INSTANTIATE_TEST_SUITE_P(
    Items, MalformedTable,
    testing::Values(MalformedCase{"length_past_the_end", "65 10 41 42"},
                    MalformedCase{"huge_length", "65 ff ff ff ff ff 41"},
                    MalformedCase{"cut_short_header", "21 01 0d"},
                    MalformedCase{"real_of_two_octets", "42 42 c8"},
                    MalformedCase{"real_of_five_octets", "45 05 42 c8 00 00 00"},
                    MalformedCase{"double_of_four_octets", "54 3f f0 00 00"},
                    MalformedCase{"object_identifier_of_three_octets", "c3 02 00 04"},
                    MalformedCase{"unsigned_of_nine_octets", "25 09 01 00 00 00 00 00 00 00 00"},
                    MalformedCase{"unsigned_without_content", "20"},
                    MalformedCase{"boolean_above_one", "12"},
                    MalformedCase{"bit_string_with_eight_unused_bits", "82 08 ff"},
                    MalformedCase{"unclosed_bracket", "3e 44 42 c8 00 00"},
                    MalformedCase{"closing_without_opening", "21 01 3f"},
                    MalformedCase{"brackets_crossed", "3e 1e 21 01 3f 1f"}),
    [](const auto& row) { return std::string(row.param.name); });

// Decodes one string that has every kind of item and re-encodes it. The output must match octet
// for octet, and toHex makes a mismatch readable.
TEST(EncodeValueList, RoundTripsEveryKind) {
    const Octets octets = hex("0c 00 00 00 01 19 55 3e 44 42 91 00 00 3f 00 10 11 21 00 32 ff 7f "
                              "55 08 3f f0 00 00 00 00 00 00 62 01 02 73 00 41 42 82 05 a0 91 03 "
                              "a4 68 01 05 01 b4 0d 05 3b 19 c4 02 00 04 d2 fe 14 ff 14");
    const auto list = DecodeValueList(octets);
    ASSERT_TRUE(list);
    Octets out;
    EXPECT_TRUE(EncodeValueList(*list, out));
    EXPECT_EQ(toHex(out), toHex(octets));
}

// Instance 0x400001 needs 23 bits, one more than the 22-bit instance field holds. The encoder must
// refuse it, and the output buffer must stay empty instead of holding a partial encoding.
TEST(EncodeValueList, RefusesAnIdentifierThatWouldWrap) {
    ValueList list{ValueItem{ItemApplication, 12, std::int64_t{0}, 0, 0x400001}};
    Octets out;
    EXPECT_FALSE(EncodeValueList(list, out));
    EXPECT_TRUE(out.empty());
}

// Three octets is not a valid date length. The item is still written, as a tag-10 header of length
// zero (a0) with no content.
TEST(EncodeValueList, DateOfWrongLengthGetsLengthZero) {
    Octets out;
    EXPECT_TRUE(EncodeValueList({app(10, Octets("abc"))}, out));
    EXPECT_EQ(toHex(out), "a0");
}

// Item indices are 0 for 09 01, 1 for 1e, 2 for 09 02, 3 for 2e, 4 for 09 03, 5 for 2f, 6 for 1f
// and 7 for 09 04. The path lists the opening tags to descend through, and the optional last
// argument picks a later match at that level.
TEST(FindContextValue, FollowsThePathOfOpeningTags) {
    // 0:ctx0 1:[1 2:ctx0 3:[2 4:ctx0 5:2] 6:1] 7:ctx0
    const auto list = DecodeValueList(hex("09 01 1e 09 02 2e 09 03 2f 1f 09 04"));
    ASSERT_TRUE(list);
    EXPECT_EQ(FindContextValue(*list, ItemContext, 0, {}).index, 0);
    EXPECT_EQ(FindContextValue(*list, ItemContext, 0, {}, 1).index, 7);
    EXPECT_EQ(FindContextValue(*list, ItemContext, 0, {1}).index, 2);
    const FoundValue inner = FindContextValue(*list, ItemContext, 0, {1, 2});
    EXPECT_EQ(inner.index, 4);
    // The text of a found item is the raw content octet, not a formatted number.
    EXPECT_EQ(inner.text, hex("03"));
    EXPECT_EQ(FindContextValue(*list, ItemOpening, 2, {1}).index, 3);
    // When no item matches, index is -1.
    EXPECT_EQ(FindContextValue(*list, ItemContext, 5, {}).index, -1);
}

TEST(ValueText, ShowsNumbersAndIdentifiers) {
    EXPECT_EQ(ValueText(app(2, std::uint64_t{42})), "42");
    EXPECT_EQ(ValueText(app(4, 72.5)), "72.5");
    EXPECT_EQ(ValueText(app(1, true)), "True");
    // An object identifier is shown as type and instance separated by a comma.
    EXPECT_EQ(ValueText(ValueItem{ItemApplication, 12, std::int64_t{0}, 8, 7}), "8,7");
}

} // namespace
