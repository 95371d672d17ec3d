/*
 * Checks the text helpers the Andover protocol layer uses: upper-casing, trimming, border
 * stripping, integer and number parsing, and general number formatting. It also checks the readers
 * that sort a bordered command-window row into a value, a state, an error or no answer yet, plus
 * the panel date parser, the day-count conversion and the set-time command builder. Most tests are
 * table-driven, and each case streams its name or input into the failure message so a failing row
 * names itself. Rows come from the Row helper, which pads text into a bordered 80-character line
 * like the terminal screen's.
 */
#include "AndoverText.h"

#include "ScreenRows.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace vnt::andover {
namespace {

using testing::Row;

// ---- Small text rules --------------------------------------------------------------------

TEST(AndoverTextRules, UpperTrimStripPrintable) {
    EXPECT_EQ(Upper("ahu1 Temp-2"), "AHU1 TEMP-2");
    // Only a–z are converted; the case expects a byte at 0xE9 to pass through untouched rather
    // than be treated as a Latin-1 letter.
    EXPECT_EQ(Upper("a\xE9z"), "A\xE9Z"); // bytes above ASCII stay as they are
    EXPECT_EQ(Trim("  a b \t\r\n"), "a b");
    // Trim removes control bytes as well as spaces: 0x01 and 0x1F at the ends vanish just like
    // blanks do.
    EXPECT_EQ(Trim("\x01x\x1F"), "x");
    EXPECT_EQ(Trim(""), "");

    // Each pair is a raw row and its StripBorder result. The cases show one leading border
    // character and the trailing padding and border removed, while a space just inside the border
    // is kept (" a" stays " a"). A one-character or empty row gives an empty string.
    const struct {
        const char* row;
        const char* stripped;
    } strips[] = {
        {"|abc   |", "abc"}, {"| a |", " a"}, {"||", ""}, {"|", ""}, {"", ""}, {"|  |", ""},
    };
    for (const auto& c : strips) {
        EXPECT_EQ(StripBorder(c.row), c.stripped) << c.row;
    }
    // Row pads the text to 80 characters between two borders, so this shows the whole padded tail
    // up to the right border is dropped.
    EXPECT_EQ(StripBorder(Row("P AHU1")), "P AHU1");

    // The explicit length 14 keeps the embedded NUL and the 'd' after it, which a plain literal
    // would cut off. ESC, DEL, 0x80, tab and NUL are dropped byte by byte, while "[1m" after the
    // ESC stays, so only the bytes go and not the escape sequence.
    EXPECT_EQ(PrintableText(std::string("a\x1b[1mb\x7f\x80\tc~ \0d", 14)), "a[1mbc~ d");
}

TEST(AndoverTextRules, IntegerFromText) {
    // TRUE/ON map to 1, FALSE/OFF to 0 and -ON to -1, in any case. Leading blanks are accepted ("
    // 5" gives 5) but trailing ones are not ("5 " gives 0). Fractions, double signs, a lone sign
    // and "99999999999" beyond int range all give 0, while 2147483647 itself passes. Because 0
    // also means failure, a caller cannot tell "0" from bad text.
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"TRUE", 1}, {"true", 1}, {"On", 1},  {"FALSE", 0},       {"off", 0},
        {"-ON", -1}, {"-on", -1}, {"12", 12}, {"07", 7},          {"-7", -7},
        {"+3", 3},   {" 5", 5},   {"5 ", 0},  {"12.5", 0},        {"abc", 0},
        {"", 0},     {"+", 0},    {"+-3", 0}, {"99999999999", 0}, {"2147483647", 2147483647},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IntegerFromText(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(AndoverTextRules, FormatGeneralLayout) {
    // Whole numbers print with no decimal point. Magnitudes from 1E-5 up to just under 1E15 print
    // plainly, and anything outside uses an upper-case E with a signed, unpadded exponent
    // ("1E+20", "1E-6"). Negative zero prints as "0", infinities and NaN print as INF/-INF/NAN,
    // and 0.1+0.2 keeps all 17 digits needed to read back exactly.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {72.0, "72"},
        {72.5, "72.5"},
        {-0.25, "-0.25"},
        {1e20, "1E+20"},
        {0.0, "0"},
        {-0.0, "0"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {100000.0, "100000"},
        {999999.0, "999999"},
        {9999.0, "9999"},
        {1e14, "100000000000000"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E+15"},
        {-2.5e16, "-2.5E+16"},
        {0.00001, "0.00001"},
        {0.000012, "0.000012"},
        {0.000001, "1E-6"},
        {-1.5e-7, "-1.5E-7"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatGeneral(c.value), c.text) << c.text;
    }
}

TEST(AndoverTextRules, FormatGeneralReadsBackToTheSameNumber) {
    // Seed for a xorshift generator; any nonzero seed works, while a zero state would stay zero on
    // every step.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 20000; ++i) {
        // The 13/7/17 shift triple is one xorshift64 step, so each of the 20000 iterations gets
        // fresh bits and the run is the same on every machine.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        double value = 0.0;
        if (i % 2 == 0) {
            // Even iterations reinterpret all 64 bits as a double, which reaches subnormals, huge
            // exponents and both signs; NaN and infinity from this path are skipped below.
            value = std::bit_cast<double>(state);
        } else {
            // Panel-sized numbers: a few digits and a fraction.
            value = static_cast<double>(static_cast<std::int64_t>(state % 20000001) - 10000000) /
                    std::pow(10.0, static_cast<double>(state % 7));
        }
        if (!std::isfinite(value)) {
            continue;
        }
        const std::string text = FormatGeneral(value);
        double back = 0.0;
        // from_chars in its default general format reads both plain and exponent forms. The
        // asserts require no error, the whole text consumed, the exact same double back, and no
        // comma anywhere, so the output never depends on a locale's decimal separator.
        const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(r.ec, std::errc()) << text;
        ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
        ASSERT_EQ(back, value) << text;
        ASSERT_EQ(text.find(','), std::string::npos) << text;
    }
}

TEST(AndoverTextRules, SafePanelTextAndNumbers) {
    // Printable ASCII, empty text and bytes at 0x80 and above are accepted; any control byte (CR,
    // ESC, DEL, tab, LF, NUL) rejects the whole text.
    EXPECT_TRUE(IsSafePanelText("AHU1 Temp"));
    EXPECT_TRUE(IsSafePanelText("$^#\"~"));
    EXPECT_TRUE(IsSafePanelText(""));
    EXPECT_TRUE(IsSafePanelText("\x80\xFF"));
    for (const char* unsafe : {"a\rb", "\x1b[2J", "x\x7f", "tab\t", "lf\n"}) {
        EXPECT_FALSE(IsSafePanelText(unsafe)) << unsafe;
    }
    // The string_view is built with length 3 so the NUL sits inside the text instead of ending it.
    EXPECT_FALSE(IsSafePanelText(std::string_view("a\0b", 3)));

    // A number here is an optional sign, then digits, then optionally a point followed by more
    // digits. A dot at either end, an exponent, surrounding blanks or words are refused, and so is
    // a value followed by a line break and further row text ("9999\r[2] = 0").
    for (const char* number : {"72", "-5", "+3", "72.5", "0.25", "999999", "-0.5"}) {
        EXPECT_TRUE(IsNumberText(number)) << number;
    }
    for (const char* other :
         {"", "-", "72.", ".5", "1e5", "72 ", " 72", "7a", "1.2.3", "--1", "ON", "9999\r[2] = 0"}) {
        EXPECT_FALSE(IsNumberText(other)) << other;
    }
}

// ---- Answers on the command window -------------------------------------------------------

TEST(AndoverAnswers, ErrorTextsAndEcho) {
    // The error phrases match in any case and anywhere in the row, as the "  >> incorrect PATH
    // name <<" case shows.
    for (const char* error :
         {"No item with that name exists", "Used an incorrect function argument",
          "Attribute does not apply to the item type", "Incorrect path name",
          "  >> incorrect PATH name <<"}) {
        EXPECT_TRUE(IsPanelErrorText(Row(error))) << error;
    }
    EXPECT_FALSE(IsPanelErrorText(Row("PUMP STATE = ENABLED")));
    EXPECT_FALSE(IsPanelErrorText(""));

    // EchoAt accepts the command only when it starts after one or two blanks inside the border. An
    // empty command never counts as an echo, and a row that ends before the whole command fails.
    const std::string row19 = Row(" P AHU1 Temp");
    EXPECT_TRUE(EchoAt(row19, "P AHU1 Temp"));        // column 3
    EXPECT_TRUE(EchoAt(Row("  P AHU1"), "P AHU1"));   // column 4
    EXPECT_FALSE(EchoAt(Row("P AHU1"), "P AHU1"));    // column 2
    EXPECT_FALSE(EchoAt(Row("   P AHU1"), "P AHU1")); // column 5
    EXPECT_FALSE(EchoAt(row19, "P AHU2"));
    EXPECT_FALSE(EchoAt(row19, ""));
    EXPECT_FALSE(EchoAt("| P AH", "P AHU1"));
}

TEST(AndoverAnswers, ValueRow) {
    // ParseValueRow needs a blank before "=". It returns the first word after it, upper-cased and
    // without units, or an empty string when nothing follows. A row with no " =" is NotYet, and a
    // known error phrase in any case is Error.
    const struct {
        const char* name;
        std::string row;
        TRowAnswer answer;
        const char* value;
    } cases[] = {
        {"units after the value", Row("DAT = 12.5 DEG F"), TRowAnswer::Value, "12.5"},
        {"upper case", Row("Pump1 = on"), TRowAnswer::Value, "ON"},
        {"spaces after =", Row("X =     72.5"), TRowAnswer::Value, "72.5"},
        {"empty value", Row("X ="), TRowAnswer::Value, ""},
        {"no answer yet", Row(""), TRowAnswer::NotYet, ""},
        {"echo only", Row("P DAT"), TRowAnswer::NotYet, ""},
        {"= without space before", Row("X=5"), TRowAnswer::NotYet, ""},
        {"error", Row("No item with that name exists"), TRowAnswer::Error, ""},
        {"error in lower case", Row("incorrect path name"), TRowAnswer::Error, ""},
    };
    for (const auto& c : cases) {
        // The value starts as "unset", so a parser that reported Value without writing its output
        // would fail; it is only checked when Value is expected.
        std::string value = "unset";
        EXPECT_EQ(ParseValueRow(c.row, &value), c.answer) << c.name;
        if (c.answer == TRowAnswer::Value) {
            EXPECT_EQ(value, c.value) << c.name;
        }
    }
    // A null output pointer is accepted when only the kind of answer matters.
    EXPECT_EQ(ParseValueRow(Row("A = 1"), nullptr), TRowAnswer::Value);
}

TEST(AndoverAnswers, StateRow) {
    // Only ENABLED and DISABLED, in any case, give Value; any other state word is Error, not
    // NotYet.
    const struct {
        const char* name;
        std::string row;
        TRowAnswer answer;
        bool disabled;
    } cases[] = {
        {"enabled", Row("PUMP STATE = ENABLED"), TRowAnswer::Value, false},
        {"disabled, mixed case", Row("Pump State = Disabled"), TRowAnswer::Value, true},
        {"unknown state", Row("PUMP STATE = UNKNOWN"), TRowAnswer::Error, false},
        {"not yet", Row("P PUMP STATE"), TRowAnswer::NotYet, false},
        {"error", Row("Attribute does not apply to the item type"), TRowAnswer::Error, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected flag, so the parser must really write it for the
        // check to pass.
        bool disabled = !c.disabled;
        EXPECT_EQ(ParseStateRow(c.row, &disabled), c.answer) << c.name;
        if (c.answer == TRowAnswer::Value) {
            EXPECT_EQ(disabled, c.disabled) << c.name;
        }
    }
}

TEST(AndoverAnswers, ScanValueRow) {
    // Unlike ParseValueRow, this keeps everything after the first " = " with its case, including
    // units and any later "=". It turns NotSet into "0", and gives nullopt for a row with no "="
    // or an error row.
    const struct {
        const char* name;
        std::string row;
        std::optional<std::string> value;
    } cases[] = {
        {"whole rest of the row", Row("DAT = 12.5 DEG F"), "12.5 DEG F"},
        {"case kept", Row("Mode = Occupied"), "Occupied"},
        {"not set", Row("DAT = NotSet"), "0"},
        {"nothing after =", Row("DAT ="), ""},
        {"second = stays", Row("A = b = c"), "b = c"},
        {"no =", Row("P DAT"), std::nullopt},
        {"error", Row("No item with that name exists"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseScanValueRow(c.row), c.value) << c.name;
    }
}

TEST(AndoverAnswers, PanelNames) {
    // The name is the first word after "Window -": present but empty gives "", and no marker gives
    // nullopt. PanelNameFromWindowRow instead needs a third "- " field after "Command Window", and
    // an empty third field gives nullopt.
    EXPECT_EQ(ActivePanelFromRow(Row(" Continuum Command Window -   AHU1 Fri 12:00")), "AHU1");
    EXPECT_EQ(ActivePanelFromRow(Row("Window -")), "");
    EXPECT_EQ(ActivePanelFromRow(Row("no panel here")), std::nullopt);
    EXPECT_EQ(ActivePanelFromRow("-Window - AHU1 x-"), "AHU1"); // a dash border is no separator

    EXPECT_EQ(PanelNameFromWindowRow(Row("Command Window - Root -  AHU1 more")), "AHU1");
    EXPECT_EQ(PanelNameFromWindowRow(Row("Command Window - Root - AHU1")), "AHU1");
    EXPECT_EQ(PanelNameFromWindowRow(Row("Command Window - AHU1")), std::nullopt);
    EXPECT_EQ(PanelNameFromWindowRow(Row("Command Window - Root - ")), std::nullopt);
    EXPECT_EQ(PanelNameFromWindowRow(Row("Window - Root - AHU1")), std::nullopt);
}

// ---- Panel dates -------------------------------------------------------------------------

TEST(AndoverDates, ParsePanelDate) {
    // Dates need the full month name in any case, a day, a year and H:M:S fields of one or two
    // digits; surrounding blanks are allowed. Leap years follow the century rule (2000 leap, 1900
    // not). Hour 24, minute 60, second 60, day or year 0, signs, abbreviations and missing or
    // extra fields all fail.
    const struct {
        const char* text;
        std::optional<TPanelDateTime> date;
    } cases[] = {
        {"December 13 2026 09:10:00", TPanelDateTime{2026, 12, 13, 9, 10, 0}},
        {"december 13 2026 9:10:5", TPanelDateTime{2026, 12, 13, 9, 10, 5}},
        {"  JANUARY  1 2000 23:59:59 ", TPanelDateTime{2000, 1, 1, 23, 59, 59}},
        {"February 29 2024 00:00:00", TPanelDateTime{2024, 2, 29, 0, 0, 0}},
        {"February 29 2000 12:00:00", TPanelDateTime{2000, 2, 29, 12, 0, 0}},
        {"February 29 2023 00:00:00", std::nullopt},
        {"February 29 1900 00:00:00", std::nullopt},
        {"February 30 2024 00:00:00", std::nullopt},
        {"April 31 2024 00:00:00", std::nullopt},
        {"December 0 2026 09:10:00", std::nullopt},
        {"December 13 2026 25:00:00", std::nullopt},
        {"December 13 2026 24:00:00", std::nullopt},
        {"December 13 2026 23:60:00", std::nullopt},
        {"December 13 2026 23:59:60", std::nullopt},
        {"Dec 13 2026 09:10:00", std::nullopt},
        {"Decembers 13 2026 09:10:00", std::nullopt},
        {"December 13 2026", std::nullopt},
        {"December 13 2026 09:10", std::nullopt},
        {"December 13 2026 09:10:00:00", std::nullopt},
        {"December 13 2026 09:10:00 extra", std::nullopt},
        {"December -1 2026 09:10:00", std::nullopt},
        {"December 13 0 09:10:00", std::nullopt},
        {"December 1x 2026 09:10:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = ParsePanelDate(c.text);
        // ASSERT stops the case before c.date is dereferenced when only one side has a value.
        ASSERT_EQ(parsed.has_value(), c.date.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->year, c.date->year) << c.text;
            EXPECT_EQ(parsed->month, c.date->month) << c.text;
            EXPECT_EQ(parsed->day, c.date->day) << c.text;
            EXPECT_EQ(parsed->hour, c.date->hour) << c.text;
            EXPECT_EQ(parsed->minute, c.date->minute) << c.text;
            EXPECT_EQ(parsed->second, c.date->second) << c.text;
        }
    }
}

TEST(AndoverDates, DaysSinceTheHostsEpoch) {
    // Days count from 1899-12-30 midnight, with the time of day as a fraction. 1900-03-01 is 2 +
    // 31 + 28 = 61, so 1900 gets no Feb 29. Before the epoch the fraction runs in the same
    // direction as the day: 1899-12-29 06:00 is -1 then a further 0.25, giving -1.25, not -0.75.
    const struct {
        TPanelDateTime t;
        double days;
    } cases[] = {
        {{1899, 12, 30, 0, 0, 0}, 0.0},
        {{1900, 1, 1, 0, 0, 0}, 2.0},
        {{1900, 3, 1, 0, 0, 0}, 61.0},
        {{2000, 2, 29, 12, 0, 0}, 36585.5},
        {{2004, 4, 5, 14, 3, 9}, 38082.0 + (14 * 3600 + 3 * 60 + 9) / 86400.0},
        {{2026, 12, 13, 18, 0, 0}, 46369.75},
        {{1899, 12, 29, 6, 0, 0}, -1.25},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(PanelDateToDays(c.t), c.days) << c.t.year << "-" << c.t.month;
    }
}

TEST(AndoverDates, SetTimeCommand) {
    // The command spells the month in full, leaves the day unpadded, pads H:M:S to two digits and
    // ends with a CR.
    EXPECT_EQ(SetTimeCommand({2004, 4, 5, 14, 3, 9}),
              "Time=StrToDate(\"April 5 2004 14:03:09\")\r");
    EXPECT_EQ(SetTimeCommand({2026, 12, 1, 9, 5, 7}),
              "Time=StrToDate(\"December 1 2026 09:05:07\")\r");
    // What the command sets reads back from the panel's own date format.
    const auto back = ParsePanelDate("December 1 2026 09:05:07");
    ASSERT_TRUE(back);
    // Parsing the panel's own date text and building the command again gives the same bytes, so
    // the two formats stay in step.
    EXPECT_EQ(SetTimeCommand(*back), SetTimeCommand({2026, 12, 1, 9, 5, 7}));
}

} // namespace
} // namespace vnt::andover
