/*
 * Table tests of the StrLib text helpers and number parsers. Positions are 1-based, as in MidText,
 * TextBetween and DeleteAt. Out-of-range positions or counts give a shortened, empty or unchanged
 * text rather than failing. Parsers answer 0 for anything they reject, so a rejected text and a
 * real zero look alike. The switch parsers also take on/true as 1, off/false as 0 and a minus
 * before a word as -1.
 */
#include "StrLib.h"

#include <functional>
#include <gtest/gtest.h>

using namespace vnt;

namespace {

QString Q(const char* s) {
    return QString::fromUtf8(s);
}

// run is a lambda so each call happens inside the loop, and name labels a failure.
struct TextCase {
    const char* name;
    std::function<QString()> run;
    const char* expected;
};

// MidText("abcdef", 2, 3) starts at the 2nd character and gives "bcd", and 0 counts as 1.
// TextBetween looks for the opening character from the 1-based start, so start 2 passes the '{' at
// 1 and finds "AB". When both ends use the same character, the closing one is sought after the
// opening one. *Spaces trims only ' ', while *Blanks also trims tabs. UpToLast and FromFirst keep
// the delimiter and AfterFirst drops it; all three return the whole text when the delimiter is
// missing.
const TextCase kTextCases[] = {
    {"left_3", [] { return LeftText(Q("abcdef"), 3); }, "abc"},
    {"left_more_than_length", [] { return LeftText(Q("ab"), 5); }, "ab"},
    {"left_negative", [] { return LeftText(Q("ab"), -1); }, ""},
    {"right_2", [] { return RightText(Q("abcdef"), 2); }, "ef"},
    {"right_more_than_length", [] { return RightText(Q("ab"), 9); }, "ab"},
    {"mid_from_2", [] { return MidText(Q("abcdef"), 2, 3); }, "bcd"},
    {"mid_from_0_counts_as_1", [] { return MidText(Q("abcdef"), 0, 2); }, "ab"},
    {"mid_past_end", [] { return MidText(Q("abc"), 4, 2); }, ""},
    {"mid_runs_off_end", [] { return MidText(Q("abc"), 3, 9); }, "c"},

    {"between_from_0", [] { return TextBetween(Q("{12}{AB}"), u'{', u'}', 0); }, "12"},
    {"between_from_1", [] { return TextBetween(Q("{12}{AB}"), u'{', u'}', 1); }, "12"},
    {"between_from_5", [] { return TextBetween(Q("{12}{AB}"), u'{', u'}', 5); }, "AB"},
    {"between_from_2_skips_first_open", [] { return TextBetween(Q("{12}{AB}"), u'{', u'}', 2); },
     "AB"},
    {"between_no_open", [] { return TextBetween(Q("12}"), u'{', u'}', 0); }, ""},
    {"between_no_close", [] { return TextBetween(Q("{12"), u'{', u'}', 0); }, ""},
    {"between_start_past_end", [] { return TextBetween(Q("{1}"), u'{', u'}', 9); }, ""},
    {"between_empty", [] { return TextBetween(Q("{}"), u'{', u'}', 0); }, ""},
    {"between_same_char", [] { return TextBetween(Q("\"ab\"cd\""), u'"', u'"', 0); }, "ab"},

    {"pad_left", [] { return PadLeft(Q("7"), u'0', 3); }, "007"},
    {"pad_left_long_enough", [] { return PadLeft(Q("1234"), u'0', 3); }, "1234"},
    {"pad_right", [] { return PadRight(Q("ab"), u' ', 4); }, "ab  "},

    {"trim_leading_spaces", [] { return TrimLeadingSpaces(Q("  a b ")); }, "a b "},
    {"trim_leading_spaces_keeps_tab", [] { return TrimLeadingSpaces(Q("\t a")); }, "\t a"},
    {"trim_trailing_spaces", [] { return TrimTrailingSpaces(Q(" a b  ")); }, " a b"},
    {"trim_spaces", [] { return TrimSpaces(Q("  a  ")); }, "a"},
    {"trim_spaces_all", [] { return TrimSpaces(Q("   ")); }, ""},
    {"trim_leading_blanks", [] { return TrimLeadingBlanks(Q(" \t a\t")); }, "a\t"},
    {"trim_trailing_blanks", [] { return TrimTrailingBlanks(Q("\ta \t ")); }, "\ta"},

    {"delete_first", [] { return DeleteFirst(Q("a-b-c"), Q("-")); }, "ab-c"},
    {"delete_first_missing", [] { return DeleteFirst(Q("abc"), Q("x")); }, "abc"},
    {"delete_all", [] { return DeleteAll(Q("a-b-c"), Q("-")); }, "abc"},
    {"delete_all_repeats_joined", [] { return DeleteAll(Q("aabb"), Q("ab")); }, ""},
    {"delete_all_empty_sub", [] { return DeleteAll(Q("abc"), Q("")); }, "abc"},

    {"cut_from", [] { return CutFrom(Q("value>rest>x"), Q(">")); }, "value"},
    {"cut_from_missing", [] { return CutFrom(Q("value"), Q(">")); }, "value"},
    {"up_to_last", [] { return UpToLast(Q("a\\b\\c"), Q("\\")); }, "a\\b\\"},
    {"up_to_last_missing", [] { return UpToLast(Q("abc"), Q("\\")); }, "abc"},
    {"from_first", [] { return FromFirst(Q("ab=cd=ef"), Q("=")); }, "=cd=ef"},
    {"from_first_missing", [] { return FromFirst(Q("abc"), Q("=")); }, "abc"},
    {"after_first", [] { return AfterFirst(Q("ab=cd=ef"), Q("=")); }, "cd=ef"},
    {"after_first_missing", [] { return AfterFirst(Q("abc"), Q("=")); }, "abc"},
    {"after_first_at_end", [] { return AfterFirst(Q("abc="), Q("=")); }, ""},

    {"delete_at", [] { return DeleteAt(Q("abcdef"), 2, 3); }, "aef"},
    {"delete_at_last_char", [] { return DeleteAt(Q("abc"), 3, 5); }, "ab"},
    {"delete_at_past_end", [] { return DeleteAt(Q("abc"), 4, 1); }, "abc"},
    {"delete_at_zero", [] { return DeleteAt(Q("abc"), 0, 1); }, "abc"},

    {"replace_no_case", [] { return ReplaceAllNoCase(Q("On oN on"), Q("ON"), Q("1")); }, "1 1 1"},
    {"replace_no_case_empty_old", [] { return ReplaceAllNoCase(Q("abc"), Q(""), Q("x")); }, "abc"},
};

TEST(StrLib, TextHelpers) {
    for (const TextCase& c : kTextCases) {
        EXPECT_EQ(c.run().toStdString(), std::string(c.expected)) << c.name;
    }
}

TEST(StrLib, UpToLastSearchesOnlyTheFirst255Characters) {
    const QString text = QString(250, u'a') + Q(">bbbbbbbbb>");
    // The second '>' is the 261st character, past the first 255, so the cut comes after the 251st,
    // the first '>'.
    EXPECT_EQ(UpToLast(text, Q(">")), QString(250, u'a') + Q(">"));
}

// "aabb" counts 2: removing "ab" leaves "ab", which is removed and counted again.
TEST(StrLib, CountAndDeleteAllCountsEveryRemoval) {
    struct Case {
        const char* name;
        const char* text;
        const char* sub;
        int count;
        const char* rest;
    };
    const Case cases[] = {
        {"none", "abc", "x", 0, "abc"},
        {"three", "a,b,c,", ",", 3, "abc"},
        {"joined", "aabb", "ab", 2, ""},
        {"empty_sub", "abc", "", 0, "abc"},
    };
    for (const Case& c : cases) {
        QString s = Q(c.text);
        EXPECT_EQ(CountAndDeleteAll(s, Q(c.sub)), c.count) << c.name;
        EXPECT_EQ(s, Q(c.rest)) << c.name;
    }
}

// Only ASCII digits and letters count, so U+00E9 is not a letter.
TEST(StrLib, CharacterClasses) {
    EXPECT_TRUE(IsDigitChar(u'0'));
    EXPECT_TRUE(IsDigitChar(u'9'));
    EXPECT_FALSE(IsDigitChar(u'a'));
    EXPECT_FALSE(IsDigitChar(QChar(0x0663))); // Arabic-Indic three: not a panel digit
    EXPECT_TRUE(IsLetterChar(u'a'));
    EXPECT_TRUE(IsLetterChar(u'Z'));
    EXPECT_FALSE(IsLetterChar(u'1'));
    EXPECT_FALSE(IsLetterChar(QChar(0x00E9)));
    EXPECT_FALSE(IsLetterChar(u'['));
}

struct IntCase {
    const char* name;
    const char* text;
    int expected;
};

// Only 1 to 4 upper-case hex digits with nothing else are read; "0000" and every rejected text
// give 0.
const IntCase kHex[] = {
    {"1F", "1F", 31},
    {"one_digit", "A", 10},
    {"four_digits", "FFFF", 65535},
    {"five_digits", "12345", 0},
    {"empty", "", 0},
    {"lower_case", "1f", 0},
    {"not_hex", "1G", 0},
    {"zero", "0000", 0},
    {"space", " 1F", 0},
};

TEST(StrLib, HexToInt) {
    for (const IntCase& c : kHex) {
        EXPECT_EQ(HexToInt(Q(c.text)), c.expected) << c.name;
    }
}

// Spaces around the text and a trailing '%' are tolerated, and an integer may be followed by text
// after a space. "12.5", an overflowing number and a word with a tail such as "ONX" give 0.
const IntCase kSwitch[] = {
    {"space_on_space_percent", " on %", 1},
    {"TRUE", "TRUE", 1},
    {"off", "off", 0},
    {"False", "False", 0},
    {"minus_on", "-ON", -1},
    {"number", "42", 42},
    {"negative", "-7", -7},
    {"number_with_percent", "55%", 55},
    {"number_then_text", "  12 units", 12},
    {"real_is_not_integer", "12.5", 0},
    {"garbage", "abc", 0},
    {"empty", "", 0},
    {"overflow", "99999999999", 0},
    {"on_with_tail", "ONX", 0},
};

TEST(StrLib, StrToSwitch) {
    for (const IntCase& c : kSwitch) {
        EXPECT_EQ(StrToSwitch(Q(c.text)), c.expected) << c.name;
    }
}

// A real with an exponent is read, and the switch words map as in StrToSwitch; "inf" is refused
// and gives 0.
TEST(StrLib, StrToRealOrSwitch) {
    struct Case {
        const char* name;
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"real_with_percent", "12.5%", 12.5},
        {"leading_spaces", "   -3.25 degF", -3.25},
        {"on", "ON", 1},
        {"off", "off", 0},
        {"minus_on", "-on", -1},
        {"garbage", "x1", 0},
        {"empty", "", 0},
        {"exponent", "1e3", 1000},
        {"infinity_is_not_a_value", "inf", 0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(StrToRealOrSwitch(Q(c.text)), c.expected) << c.name;
    }
}

// Spaces anywhere are dropped first, so " o n " is a switch and "1 2" reads 12. Reals are cut
// toward zero, and too large a value is held at INT_MAX. isSwitch tells a matched word from a
// number or garbage.
TEST(StrLib, StrToSwitchOrNumber) {
    struct Case {
        const char* name;
        const char* text;
        int value;
        bool isSwitch;
    };
    const Case cases[] = {
        {"on", " o n ", 1, true},
        {"false", "FALSE%", 0, true},
        {"minus_on", "- ON", -1, true},
        {"real_cut", "12.9", 12, false},
        {"negative_real_cut", "-12.9", -12, false},
        {"spaces_inside_number", "1 2", 12, false},
        {"garbage", "abc", 0, false},
        {"huge", "1e30", 2147483647, false},
    };
    for (const Case& c : cases) {
        const SwitchOrNumber r = StrToSwitchOrNumber(Q(c.text));
        EXPECT_EQ(r.value, c.value) << c.name;
        EXPECT_EQ(r.isSwitch, c.isSwitch) << c.name;
    }
}

} // namespace
