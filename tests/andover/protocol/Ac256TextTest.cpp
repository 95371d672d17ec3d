/*
 * Table-driven tests for the Ac256 text helpers: counting terminal rows and reading a named answer
 * from screen rows, reading and typing panel time, parsing a history page into eight columns of
 * value and day-number pairs and packing one column into bytes, and building schedule reload
 * records with fields, checksums and overflow into the next record. Small builders (Date, Pad8,
 * NamesLine, SampleLine, Record, Reload, FieldText) turn readable inputs into the fixed-column
 * text the parsers read. The history tests share kToday and the day numbers kTodayDays and
 * kApril5, and the reload tests start from Reload(), whose values are all 9999.
 */
#include "Ac256Text.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vnt::andover::ac256 {
namespace {

// NaN and infinity feed the range checks of PanelFloat and of the reload fields.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Fills a TPanelDateTime field by field; the time defaults to midnight.
TPanelDateTime Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    TPanelDateTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t;
}

// Turns a time into an array, so one EXPECT_EQ compares all six fields and prints them on failure.
std::array<int, 6> Fields(const TPanelDateTime& t) {
    return {t.year, t.month, t.day, t.hour, t.minute, t.second};
}

// ---- Panel time --------------------------------------------------------------------------

// ---- Reading answers by name -------------------------------------------------------------

TEST(Ac256Rows, CountsLineFeedsAndWrapsOfEightyColumns) {
    // Traces: 200 'x' wrap at the 81st and 161st character, giving 2; "R>P " plus 98 'N' is 102
    // columns, one wrap, then two CR LF give 3; 79 'x', controls and escapes, then 'y' reach
    // column 80 without wrapping; CR or backspace pulls the column back, so the next character
    // does not wrap.
    const std::string eighty(80, 'x');
    const struct {
        const char* name;
        std::string stream;
        std::uint64_t rows;
    } cases[] = {
        {"one line", "R>P AHU1\r\nAHU1 = 5\r\nR>", 2},
        {"eighty columns then CR LF: no wrap", eighty + "\r\n", 1},
        {"the 81st character wraps", eighty + "y", 1},
        {"a wrapped echo and its answers", "R>P " + std::string(98, 'N') + "\r\nA = 1\r\nR>", 3},
        {"two rows and a half", std::string(200, 'x'), 2},
        {"CR starts the row again", eighty + "\r" + eighty, 0},
        {"controls and escape sequences print nothing",
         std::string(79, 'x') + "\x07\x1B[2K\x1B" + "7" + std::string(1, '\0') + "y", 0},
        {"backspace takes a column back", eighty + "\b" + "y", 0},
        {"line feed, vertical tab, form feed", "\n\v\f", 3},
    };
    // Each stream is fed whole and then byte by byte; equal counts show the counter keeps its
    // column and escape state across Feed calls.
    for (const auto& c : cases) {
        TRowCounter whole;
        whole.Feed(c.stream);
        EXPECT_EQ(whole.Rows(), c.rows) << c.name;
        TRowCounter bytes;
        for (const char ch : c.stream) {
            bytes.Feed(std::string_view(&ch, 1));
        }
        EXPECT_EQ(bytes.Rows(), c.rows) << c.name << " (byte by byte)";
    }
}

// Names match a whole word at the start of a row, in any case; the value after "=" is trimmed and
// upper-cased ("On" gives "ON"); "[name] ?" is an error; "AHU" matches no row, because "AHU1" is a
// different word.
TEST(Ac256Rows, ValueByNameTakesTheLowestLineOfThatName) {
    const std::vector<std::string> rows = {
        "R>P AHU1 AHU10 LONGNAME01 LONGNAME02 LONGNAME03 LONGNAME04 LONGNAME05 LONGNAM",
        "E06 LONGNAME07",
        "AHU1 = 72.5 DEG F",
        "[AHU10] ?",
        "LONGNAME01 = On",
        "longname02 =  NOTSET  ",
        "LONGNAME03 is Enabled",
        "R>",
    };
    const struct {
        const char* name;
        TRowAnswer answer;
        const char* value;
    } cases[] = {
        {"AHU1", TRowAnswer::Value, "72.5 DEG F"}, // "[AHU10]" is another name's answer
        {"ahu10", TRowAnswer::Error, ""},
        {"LongName01", TRowAnswer::Value, "ON"},
        {"LONGNAME02", TRowAnswer::Value, "NOTSET"},
        {"LONGNAME03", TRowAnswer::Value, ""}, // a line without "=" holds no value
        {"LONGNAME07", TRowAnswer::NotYet, ""}, // only in the wrapped echo
        {"E06", TRowAnswer::Value, ""},         // the echo's second row begins with it
        {"AHU", TRowAnswer::NotYet, ""},
    };
    for (const auto& c : cases) {
        // value starts as "stale" and is checked only for Value answers.
        std::string value = "stale";
        EXPECT_EQ(ValueByName(rows, c.name, &value), c.answer) << c.name;
        if (c.answer == TRowAnswer::Value) {
            EXPECT_EQ(value, c.value) << c.name;
        }
    }
    // The lowest line counts: a later answer replaces an earlier one.
    std::string value;
    // The echo "R>P AHU1" between the two answers does not hide the later one.
    EXPECT_EQ(ValueByName({"AHU1 = 1", "R>P AHU1", "AHU1 = 2"}, "AHU1", &value),
              TRowAnswer::Value);
    EXPECT_EQ(value, "2");
}

// The row holds year, month abbreviation, day, weekday, hour, minute and second after any first
// word; a leading "|", extra spaces and text after the seconds are accepted, while any missing,
// non-integer or out-of-range field gives nullopt.
TEST(Ac256Time, ParseTimeRow) {
    const struct {
        const char* row;
        std::optional<TPanelDateTime> time;
    } cases[] = {
        {"Time 2004 APR 5 MON 14 3 9 Program Blocks 27", Date(2004, 4, 5, 14, 3, 9)},
        {"|Time  2004 apr 05 Mon 14 03 09   Program Blocks 27       |", Date(2004, 4, 5, 14, 3, 9)},
        {"Time: 2026 Dec 31 thu 23 59 59", Date(2026, 12, 31, 23, 59, 59)},
        {"x 2000 FEB 29 TUE 0 0 0", Date(2000, 2, 29, 0, 0, 0)},
        {"Time 2004 JAN 1 THU 0 0 0 Program Blocks", Date(2004, 1, 1, 0, 0, 0)},
        {"Time 2004 APR 5 MON 14 3", std::nullopt}, // second missing
        {"Time 2004 APRIL 5 MON 14 3 9 Program", std::nullopt},
        {"Time 2004 APX 5 MON 14 3 9 Program", std::nullopt},
        {"Time 2001 FEB 29 THU 14 3 9 Program", std::nullopt}, // not a leap year
        {"Time 2004 APR 31 FRI 14 3 9 Program", std::nullopt},
        {"Time 2004 APR 0 FRI 14 3 9 Program", std::nullopt},
        {"Time 2004 APR 5 MON 24 0 0 Program", std::nullopt},
        {"Time 2004 APR 5 MON 14 60 0 Program", std::nullopt},
        {"Time 2004 APR 5 MON 14 3 60 Program", std::nullopt},
        {"Time 2004 APR 5 MON 14 -3 9 Program", std::nullopt},
        {"Time 2004 APR 5 MON 14 3.5 9 Program", std::nullopt},
        {"Time 0 APR 5 MON 14 3 9 Program", std::nullopt},
        {"Time", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto t = ParseTimeRow(c.row);
        // Presence is asserted first, so Fields(*c.time) never dereferences an empty optional.
        ASSERT_EQ(t.has_value(), c.time.has_value()) << c.row;
        if (t) {
            EXPECT_EQ(Fields(*t), Fields(*c.time)) << c.row;
        }
    }
}

// The text is "year MON day WKD h m s" with no zero padding, ended by CR, and the weekday is
// computed from the date, including dates in 1899.
TEST(Ac256Time, SetTimeTextComputesTheWeekday) {
    const struct {
        TPanelDateTime t;
        const char* text;
    } cases[] = {
        {Date(2004, 4, 5, 14, 3, 9), "2004 APR 5 MON 14 3 9\r"},
        {Date(2026, 12, 13, 0, 0, 0), "2026 DEC 13 SUN 0 0 0\r"},
        {Date(2000, 2, 29, 23, 59, 59), "2000 FEB 29 TUE 23 59 59\r"},
        {Date(1900, 1, 1, 10, 5, 0), "1900 JAN 1 MON 10 5 0\r"},
        {Date(1899, 12, 30, 1, 2, 3), "1899 DEC 30 SAT 1 2 3\r"},
        {Date(1899, 12, 29, 1, 2, 3), "1899 DEC 29 FRI 1 2 3\r"},
        {Date(2027, 1, 1, 7, 0, 0), "2027 JAN 1 FRI 7 0 0\r"},
        // A date that does not exist gives nothing to type.
        {Date(2004, 13, 5, 14, 3, 9), ""},
        {Date(2004, 0, 5, 14, 3, 9), ""},
        {Date(2003, 2, 29, 14, 3, 9), ""},
        {Date(2004, 4, 5, 24, 0, 0), ""},
        {Date(2004, 4, 5, 14, -1, 0), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SetTimeText(c.t), c.text) << c.text;
    }
}

TEST(Ac256Time, SetTimeTextReadsBackAsATimeRow) {
    for (const TPanelDateTime& t :
         {Date(2004, 4, 5, 14, 3, 9), Date(1999, 12, 31, 23, 59, 59), Date(2024, 2, 29)}) {
        std::string text = SetTimeText(t);
        ASSERT_FALSE(text.empty());
        text.pop_back(); // "\r"
        // The CR is dropped and the text wrapped as a panel row would show it, so ParseTimeRow
        // must give back the same six fields.
        const auto back = ParseTimeRow("Time " + text + " Program Blocks 3");
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(Fields(*back), Fields(t));
    }
}

// ---- History pages -----------------------------------------------------------------------

std::string Pad8(std::string_view text) {
    std::string out(text);
    // resize both pads short text and cuts long text, so every slot is exactly 8 characters.
    out.resize(8, ' ');
    return out;
}

// The column-name line: name i at 1-based position 9i + 8.
std::string NamesLine(const std::vector<std::string>& names) {
    // Seven spaces, then each name in a slot of 8 characters and a space, making the slots 9 wide.
    std::string line(7, ' ');
    for (const std::string& name : names) {
        line += Pad8(name) + " ";
    }
    return line;
}

// A sample line: "hh:mm " then value i at 1-based position 9i + 1 of the rest.
std::string SampleLine(std::string_view clock, const std::vector<std::string>& values) {
    // The 5-character clock and a space take the first 6 columns, followed by 9-wide value slots.
    std::string line = std::string(clock) + " ";
    for (const std::string& value : values) {
        line += Pad8(value) + " ";
    }
    return line;
}

// Only the date of kToday serves as the default; its time of day is never used.
const TPanelDateTime kToday = Date(2026, 12, 13, 10, 30, 0);
constexpr double kTodayDays = 46369.0; // 13 December 2026
constexpr double kApril5 = 38082.0;    // 5 April 2004

// A time is the day number plus minutes over 1440, e.g. 14:00 gives 840/1440 ≈ 0.583.
double At(double day, int hour, int minute) {
    return day + (hour * 60 + minute) / 1440.0;
}

TEST(Ac256History, ParsesNamesValuesAndTimes) {
    const std::vector<std::string> lines = {
        "R>P H 1",
        "",
        "   History Page #1  Date 2004 APR 05   ",
        NamesLine({"DAT", "RAT", "SAT 1", "FAN", "", "PUMP", "VLV", "LONGNAME"}),
        "",
        SampleLine("14:00", {"72.5", "70.0", "55", "ON", "", "OFF", "45.0%", "1"}),
        SampleLine("13:00", {"-3.25", "69.5", "56", "FALSE", "", "TRUE", "50%", "2"}),
        "R>",
    };
    // "SAT 1" reads back as "SAT1", an empty slot as an empty name and value 0, "45.0%" as 45,
    // ON/TRUE as 1, OFF/FALSE as 0.
    const auto page = ParseHistoryPage(lines, 1, kToday);
    ASSERT_TRUE(page);
    const std::array<std::string, 8> names = {"DAT", "RAT",  "SAT1", "FAN",
                                              "",    "PUMP", "VLV",  "LONGNAME"};
    EXPECT_EQ(page->names, names);
    ASSERT_EQ(page->samples, 2);

    const double row0[8] = {72.5, 70.0, 55, 1, 0, 0, 45, 1};
    const double row1[8] = {-3.25, 69.5, 56, 0, 0, 1, 50, 2};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(page->columns[i][0].first, row0[i]) << i;
        EXPECT_EQ(page->columns[i][1].first, row1[i]) << i;
        // The header's date replaces today's.
        EXPECT_DOUBLE_EQ(page->columns[i][0].second, At(kApril5, 14, 0)) << i;
        EXPECT_DOUBLE_EQ(page->columns[i][1].second, At(kApril5, 13, 0)) << i;
        // Slots past the last sample stay (0, 0).
        for (std::size_t k = 2; k < kHistorySamples; ++k) {
            EXPECT_EQ(page->columns[i][k], (std::pair<double, double>(0.0, 0.0))) << i << " " << k;
        }
    }
}

// Traces: "1 2" gives 12 (inner space dropped), "72F" gives 0 (a trailing letter other than %
// spoils the number), "1E999" gives 0 (overflow), "-ON" gives -1, "ON%" gives 1.
TEST(Ac256History, ValueTexts) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"72.5", 72.5}, {"55.0%", 55}, {"12%RH", 12}, {"%", 0},         {"TRUE", 1},  {"ON", 1},
        {"on", 1},      {"True", 1},   {"FALSE", 0},  {"OFF", 0},       {"-ON", -1},  {"- ON", -1},
        {"-on", -1},    {"abc", 0},    {"", 0},       {"-3.25", -3.25}, {"+4", 4},    {"1E3", 1000},
        {"1 2", 12},    {"72F", 0},    {".5", 0.5},   {"-", 0},         {"1E999", 0}, {"ON%", 1},
    };
    for (const auto& c : cases) {
        // The second column's "7" checks that no first-column text shifts the next slot.
        const std::vector<std::string> lines = {"HISTORY PAGE #3", NamesLine({"A"}),
                                                SampleLine("08:00", {c.text, "7"})};
        const auto page = ParseHistoryPage(lines, 3, kToday);
        ASSERT_TRUE(page) << c.text;
        ASSERT_EQ(page->samples, 1) << c.text;
        EXPECT_EQ(page->columns[0][0].first, c.value) << '"' << c.text << '"';
        EXPECT_EQ(page->columns[1][0].first, 7.0) << c.text;
    }
}

// Samples run backwards in time: a sample not earlier in the day than the one before it lies a
// day further back, and every sample is the reference for the next one.
TEST(Ac256History, TimesRunBackwardsOverMidnight) {
    // Trace of "two wraps": 23:00 is not earlier than 01:00, so one day back; 00:30 is earlier
    // than 23:00 and stays there; 22:00 is not earlier than 00:30, two days back.
    const struct {
        const char* name;
        std::vector<const char*> clocks;
        std::vector<int> daysBack;
    } cases[] = {
        {"monotone", {"14:00", "13:30", "00:00"}, {0, 0, 0}},
        {"wrap", {"08:00", "07:00", "23:00"}, {0, 0, 1}},
        {"two wraps", {"01:00", "23:00", "00:30", "22:00"}, {0, 1, 1, 2}},
        {"equal times are a day apart", {"08:00", "08:00", "08:00"}, {0, 1, 2}},
        {"up and down", {"08:00", "09:00", "07:00", "10:00"}, {0, 1, 1, 2}},
        // 06:00 becomes the reference, so 07:00 after it is the day before.
        {"reference follows every sample", {"08:00", "06:00", "07:00"}, {0, 0, 1}},
        {"spaced digits", {" 8:05", "7 :0 "}, {0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines = {"HISTORY PAGE #2", NamesLine({"A"})};
        for (const char* clock : c.clocks) {
            lines.push_back(SampleLine(clock, {"1"}));
        }
        const auto page = ParseHistoryPage(lines, 2, kToday);
        ASSERT_TRUE(page) << c.name;
        ASSERT_EQ(page->samples, static_cast<int>(c.clocks.size())) << c.name;
        for (std::size_t k = 0; k < c.clocks.size(); ++k) {
            const std::string clock = c.clocks[k];
            // stoi skips a leading space and stops at a trailing one, so " 8:05" gives 8 and 5 and
            // "7 :0 " gives 7 and 0.
            const int hour = std::stoi(clock.substr(0, 2));
            const int minute = std::stoi(clock.substr(3, 2));
            EXPECT_DOUBLE_EQ(page->columns[0][k].second,
                             At(kTodayDays - c.daysBack[k], hour, minute))
                << c.name << " sample " << k;
        }
    }
}

// The header date is "yyyy MON dd" separated by spaces and must name a real day; a two-digit year,
// a bad month, a missing space or an impossible day falls back to kToday's date.
TEST(Ac256History, HeaderDate) {
    const struct {
        const char* header;
        double day;
    } cases[] = {
        {"HISTORY PAGE #4  DATE 2004 APR 05", kApril5},
        {"history page #4 on 2004 apr 5", kApril5},
        {"HISTORY PAGE #4 X 2004 APR 5 14:22", kApril5},
        {"HISTORY PAGE #4 X 2004APR 05", kTodayDays}, // no space after the year
        {"HISTORY PAGE #4 X 2004 FEB 30", kTodayDays},
        {"HISTORY PAGE #4 X 2004 ABC 05", kTodayDays},
        {"HISTORY PAGE #4 X 04 APR 05", kTodayDays},
        {"HISTORY PAGE #4", kTodayDays},
        {"HISTORY PAGE #4 2004 APR 05 MON", kTodayDays}, // a word comes before the year
    };
    for (const auto& c : cases) {
        const std::vector<std::string> lines = {c.header, NamesLine({"A"}),
                                                SampleLine("12:00", {"1"})};
        const auto page = ParseHistoryPage(lines, 4, kToday);
        ASSERT_TRUE(page) << c.header;
        // Only the date of the default counts, not its time of day.
        EXPECT_DOUBLE_EQ(page->columns[0][0].second, At(c.day, 12, 0)) << c.header;
    }
}

// Several pages appear on screen; the lowest header of the asked page wins, and its number ends at
// the first non-digit, so "#12X" still counts as page 12.
TEST(Ac256History, FindsTheLowestHeaderOfThatPage) {
    const std::vector<std::string> lines = {
        "HISTORY PAGE #1 X 2004 APR 05",
        NamesLine({"OLD1"}),
        SampleLine("01:00", {"1"}),
        "HISTORY PAGE #12 X 2004 APR 05",
        NamesLine({"P12"}),
        SampleLine("12:00", {"12"}),
        "HISTORY PAGE #1",
        NamesLine({"NEW1"}),
        SampleLine("02:00", {"2"}),
        "HISTORY PAGE #12X",
        NamesLine({"P12B"}),
        SampleLine("03:00", {"3"}),
        "R>",
    };
    const auto page1 = ParseHistoryPage(lines, 1, kToday);
    ASSERT_TRUE(page1);
    EXPECT_EQ(page1->names[0], "NEW1");
    EXPECT_EQ(page1->columns[0][0].first, 2.0);
    // Lines below the page's own samples that look like samples still belong to it.
    EXPECT_EQ(page1->samples, 2);

    const auto page12 = ParseHistoryPage(lines, 12, kToday);
    ASSERT_TRUE(page12);
    EXPECT_EQ(page12->names[0], "P12B");
    EXPECT_EQ(page12->columns[0][0].first, 3.0);

    // "#1" never matches "#12" or "#10".
    EXPECT_FALSE(ParseHistoryPage({"HISTORY PAGE #12", NamesLine({"A"})}, 1, kToday));
    EXPECT_FALSE(ParseHistoryPage({"HISTORY PAGE #10 X 2004 APR 05"}, 1, kToday));
    EXPECT_FALSE(ParseHistoryPage({"HISTORY PAGE #2"}, 12, kToday));
    // Without "#" there is no header, and an empty screen has no page.
    EXPECT_FALSE(ParseHistoryPage({"HISTORY PAGE 1", "R>"}, 1, kToday));
    EXPECT_FALSE(ParseHistoryPage({}, 1, kToday));
    // A second marker on the same line may be the one that matches.
    EXPECT_TRUE(ParseHistoryPage({"HISTORY PAGE #12 HISTORY PAGE #1"}, 1, kToday));
}

TEST(Ac256History, WhereTheSamplesEnd) {
    // A header on the last line gives a page without names or samples.
    const auto bare = ParseHistoryPage({"R>P H 5", "HISTORY PAGE #5"}, 5, kToday);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->samples, 0);
    EXPECT_EQ(bare->names[0], "");

    const std::vector<std::string> lines = {
        "HISTORY PAGE #5",
        SampleLine("09:00", {"99"}), // the names line is never a sample
        SampleLine("25:00", {"8"}),  // no valid time before the first sample: skipped
        "--------------",
        SampleLine("08:00", {"1"}),
        "",        // short lines are passed over
        "08:00 -", // too short to be a sample
        SampleLine("07:00", {"2"}),
        SampleLine("07:60", {"3"}), // no valid time once there are samples: the end
        SampleLine("06:00", {"4"}),
    };
    const auto page = ParseHistoryPage(lines, 5, kToday);
    ASSERT_TRUE(page);
    // The names line is simply the line after the header; in "09:00 99" the second '9' sits at
    // position 8 and the rest of the slot is blank.
    EXPECT_EQ(page->names[0], "9"); // 8 characters from position 8
    // Only 08:00 and 07:00 count: 07:60 ends the samples, so 06:00 is never read.
    ASSERT_EQ(page->samples, 2);
    EXPECT_EQ(page->columns[0][0].first, 1.0);
    EXPECT_EQ(page->columns[0][1].first, 2.0);
    EXPECT_EQ(page->columns[0][2], (std::pair<double, double>(0.0, 0.0)));
}

// 40 samples are offered and only the first kHistorySamples are kept; each B value "-ON" reads as
// -1.
TEST(Ac256History, KeepsAtMost32Samples) {
    std::vector<std::string> lines = {"HISTORY PAGE #32", NamesLine({"A", "B"})};
    for (int k = 0; k < 40; ++k) {
        const int minutes = 23 * 60 + 50 - k * 30; // every 30 minutes, backwards
        // Keeps the clock in 0..1439 once the count goes below midnight.
        const int wrapped = (minutes % 1440 + 1440) % 1440;
        char clock[8];
        std::snprintf(clock, sizeof clock, "%02d:%02d", wrapped / 60, wrapped % 60);
        lines.push_back(SampleLine(clock, {std::to_string(k), "-ON"}));
    }
    const auto page = ParseHistoryPage(lines, 32, kToday);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->samples, kHistorySamples);
    for (std::size_t k = 0; k < kHistorySamples; ++k) {
        EXPECT_EQ(page->columns[0][k].first, static_cast<double>(k));
        EXPECT_EQ(page->columns[1][k].first, -1.0);
        // The 32 kept samples run from 23:50 down to 08:20, so none crosses midnight and a plain
        // fraction of today matches.
        const double expected = kTodayDays + (23 * 60 + 50 - 30.0 * static_cast<double>(k)) / 1440;
        EXPECT_NEAR(page->columns[0][k].second, expected, 1e-9) << k;
    }
}

TEST(Ac256History, ColumnBytes) {
    const std::vector<std::string> lines = {"HISTORY PAGE #1 X 2004 APR 05", NamesLine({"A", "B"}),
                                            SampleLine("12:00", {"1", "-2"}),
                                            SampleLine("06:00", {"0.5", "3"})};
    const auto page = ParseHistoryPage(lines, 1, kToday);
    ASSERT_TRUE(page);
    const std::string bytes = HistoryColumnBytes(*page, 1);
    // 513 bytes: 32 samples of value and time, each an 8-byte double (512 bytes), then a NUL.
    ASSERT_EQ(bytes.size(), 513u);
    EXPECT_EQ(bytes.back(), '\0');
    // Rebuilds the double at a given 8-byte slot, least significant byte first; even slots hold
    // values and odd slots times.
    const auto number = [&bytes](std::size_t index) {
        std::uint64_t bits = 0;
        for (std::size_t b = 0; b < 8; ++b) {
            bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[index * 8 + b]))
                    << (8 * b);
        }
        return std::bit_cast<double>(bits);
    };
    EXPECT_EQ(number(0), -2.0);
    // The 12:00 sample of the header's day is half a day past it, and 06:00 a quarter.
    EXPECT_DOUBLE_EQ(number(1), kApril5 + 0.5);
    EXPECT_EQ(number(2), 3.0);
    EXPECT_DOUBLE_EQ(number(3), kApril5 + 0.25);
    // -2 as an IEEE number, least significant byte first.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\0\0\0\0\0\0\x00\xC0", 8));
    // Two samples fill the first 32 bytes; the 480 bytes up to the final NUL stay zero.
    EXPECT_EQ(bytes.substr(32, 480), std::string(480, '\0'));

    EXPECT_EQ(HistoryColumnBytes(*page, 0).substr(0, 8), std::string("\0\0\0\0\0\0\xF0\x3F", 8));
    // An empty page still gives the full 513 bytes, all zero, while a column outside 0..7 gives an
    // empty string.
    EXPECT_EQ(HistoryColumnBytes(THistoryPage{}, 7), std::string(513, '\0'));
    EXPECT_EQ(HistoryColumnBytes(*page, -1), "");
    EXPECT_EQ(HistoryColumnBytes(*page, 8), "");
}

// ---- Reload records ------------------------------------------------------------------------

TEST(Ac256Reload, PanelFloat) {
    const struct {
        double x;
        const char* text;
    } cases[] = {
        {0, "E00000"},        {1, "E14000"},    {2, "E24000"},    {0.5, "E12000"},
        {3, "E26000"},        {12, "E46000"},   {30, "E57800"},   {100, "E76400"},
        {9999, "EE4E1E"},     {0.25, "E11000"}, {1.5, "E16000"},  {99, "E76300"},
        {72.5, "E74880"},     {1230, "EB4CE0"}, {2359, "EC49B8"}, {32767, "EF7FFF"},
        {32767.99, "EF7FFF"}, {1e-9, "E10000"}, {-0.0, "E00000"}, {16384, "EF4000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PanelFloat(c.x), std::optional<std::string>(c.text)) << c.x;
    }
    // Negative numbers, 32768 and above, infinities and NaN have no panel form.
    for (const double x : {-1.0, -0.001, 32768.0, 40000.0, 1e300, kInf, -kInf, kNaN}) {
        EXPECT_FALSE(PanelFloat(x)) << x;
    }
}

// The sum is of two-digit hex pairs, modulo 256: "FFFF" is 255 + 255 = 510, giving 254; "0G" is
// 0·16 − 1, giving 255; "ABC" is 0xAB + 0xC = 183.
TEST(Ac256Reload, RecordChecksum) {
    const struct {
        const char* body;
        int sum;
    } cases[] = {
        {"", 0},
        {"0001", 1},
        {"FFFF", 254},
        {"0001ABC8020102", 0x79},
        {"010202ABCD1234", 0xC3},
        {"0G", 255}, // a wrong digit counts -1 in its place
        {"G0", 240},
        {"ff", 239},  // lower case is not a digit
        {"ABC", 183}, // a lone last digit counts alone
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordChecksum(c.body), c.sum) << c.body;
    }
}

// Traces: F3 is C800 + 3 − 1, V12 is CC00 + 12 − 1, and no letter counts as V; an unreadable
// number gives the base alone, and anything that falls outside 0000..FFFF gives "".
TEST(Ac256Reload, VarbField) {
    const struct {
        const char* varNumber;
        const char* text;
    } cases[] = {
        {"F3", "C802"},
        {"V12", "CC0B"},
        {"12", "CC0B"},
        {"f3", "C802"},
        {"v12", "CC0B"},
        {"F", "C800"},
        {"", "CC00"},
        {"Vx", "CC00"},
        {"F0", "C7FF"},
        {"V+5", "CC04"},
        {"V13312", "FFFF"},
        {"V-52223", "0000"},
        {"F3.5", "C800"},
        {"V 12", "CC00"},
        // Numbers that read but do not fit the field give nothing.
        {"V13313", ""},
        {"F-51200", ""},
        {"V99999999999999999999", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VarbField(c.varNumber), c.text) << c.varNumber;
    }
}

// A record as the panel gets it: its first character, the body, "$" and the checksum.
std::string Record(char first, const std::string& body) {
    // The checksum comes from RecordChecksum itself, so Record checks the layout, not the sum.
    char sum[8];
    std::snprintf(sum, sizeof sum, "%02X", static_cast<unsigned>(RecordChecksum(body)));
    return first + body + "$" + sum;
}

// Every value is 9999, so a field that reads an unset value is easy to spot; drum 1 becomes
// "0001".
TScheduleReload Reload(std::vector<std::string> templates) {
    TScheduleReload input;
    input.drumNumber = 1;
    input.varNumber = "F3";
    input.values.fill(9999);
    input.templates = std::move(templates);
    return input;
}

// The hexadecimal text one field token becomes: the record of ":0000" "00" + token.
std::string FieldText(const TScheduleReload& base, const std::string& token) {
    TScheduleReload input = base;
    input.templates = {":000000" + token};
    const TReloadBuild build = BuildReloadRecords(input);
    if (!build.ok || build.records.size() != 1) {
        return "failed: " + build.error;
    }
    const std::string& record = build.records[0];
    // Skips ":" plus the 4-digit drum and "00" (7 characters) and drops "$" and the 2-digit sum.
    return record.substr(7, record.size() - 7 - 3); // ":" drum "00" ... "$xx"
}

TEST(Ac256Reload, RecordLayout) {
    TScheduleReload input = Reload({
        "  :1234AB[VARB]0102", // leading spaces removed
        "REM not a record",    // neither ":" nor ";"
        ":1234",               // not longer than 5 characters
        ";9999CD",             // characters 6 and 7 only
        ":1234EF[varb]",       // tokens in any case
    });
    const TReloadBuild build = BuildReloadRecords(input);
    ASSERT_TRUE(build.ok) << build.error;
    // The first record is "AB", [VARB] as C802, then "0102"; ";9999CD" keeps only "CD" after the
    // drum, and its sum is 0x00 + 0x01 + 0xCD = 0xCE.
    const std::vector<std::string> records = {":0001ABC8020102$79", ";0001CD$CE", ":0001EFC802$BA"};
    EXPECT_EQ(build.records, records);
    EXPECT_EQ(build.error, "");

    input.drumNumber = 65535;
    input.templates = {":000012"};
    // Drum 65535 becomes FFFF; the sum 0xFF + 0xFF + 0x12 = 528 is 0x10 modulo 256.
    EXPECT_EQ(BuildReloadRecords(input).records, std::vector<std::string>{":FFFF12$10"});

    // A program without records builds no records.
    input.templates = {"REM"};
    // A template that is no record is skipped, and building nothing still succeeds.
    const TReloadBuild none = BuildReloadRecords(input);
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(none.records.empty());
}

TEST(Ac256Reload, TwoLetterFields) {
    TScheduleReload input = Reload({});
    // 1230.7 feeds [DT00], giving 1230 with hour 12 and minute 30; an unset 9999 splits into 99
    // and 99.
    input.values[1] = 1230.7;
    input.values[56] = 845;
    input.values[57] = 2359;
    input.values[128] = 600;
    input.values[129] = 1225;
    input.values[130] = 101;
    input.values[151] = 704;
    input.values[152] = 1231;
    input.values[153] = 315;
    input.values[160] = 1130;
    // values[1] feeds DT00 and values[56] DT55, while DT56 gives 9999 even though values[57] is
    // set (HT00 reads it). HB/HE feed BM/BD and EM/ED, CM/CD read values[153] upward, and BY/EY
    // always give 9999.
    const struct {
        const char* token;
        double number;
    } cases[] = {
        {"[DT00]", 1230}, {"[DH00]", 12},   {"[DM00]", 30},   {"[dt00]", 1230},
        {"[DT55]", 845},  {"[DH55]", 8},    {"[DM55]", 45},   {"[DT56]", 9999},
        {"[DH56]", 99},   {"[DM56]", 99},   {"[DT01]", 9999}, {"[DH01]", 99},
        {"[DM01]", 99},   {"[HT00]", 2359}, {"[HH00]", 23},   {"[HM00]", 59},
        {"[HT71]", 600},  {"[HH71]", 6},    {"[HM71]", 0},    {"[HT72]", 9999},
        {"[HH72]", 99},   {"[HM72]", 99},   {"[HB00]", 1225}, {"[BM00]", 12},
        {"[BD00]", 25},   {"[HE00]", 101},  {"[EM00]", 1},    {"[ED00]", 1},
        {"[HB11]", 704},  {"[BM11]", 7},    {"[BD11]", 4},    {"[HE11]", 1231},
        {"[EM11]", 12},   {"[ED11]", 31},   {"[HB12]", 9999}, {"[HE12]", 9999},
        {"[BM12]", 99},   {"[BD12]", 99},   {"[EM12]", 99},   {"[ED12]", 99},
        {"[BY00]", 9999}, {"[EY07]", 9999}, {"[BY99]", 9999}, {"[CM00]", 3},
        {"[CD00]", 15},   {"[CM07]", 11},   {"[CD07]", 30},   {"[CM08]", 99},
        {"[CD08]", 99},   {"[DT00x", 1230}, // the sixth character is not looked at
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FieldText(input, c.token), *PanelFloat(c.number)) << c.token;
    }
    EXPECT_EQ(FieldText(input, "[DT00]"), "EB4CE0");
    EXPECT_EQ(FieldText(input, "[HM71]"), "E00000");
    EXPECT_EQ(FieldText(input, "[DT01]"), "EE4E1E");
}

// [VARB] follows varNumber; [CMT1] is 22 hex digits and [CMT2] 42, a short comment is padded to
// full width, and non-ASCII bytes pass through unchanged.
TEST(Ac256Reload, CommentAndVariableFields) {
    const struct {
        const char* varNumber;
        const char* comment;
        const char* token;
        std::string text;
    } cases[] = {
        {"F3", "", "[VARB]", "C802"},
        {"V12", "", "[VARB]", "CC0B"},
        {"F3", "Lobby", "[CMT1]", "4C6F626279202020202020"},
        {"F3", "Lobby", "[CMT2]", "202020202020202020202020202020202020202020"},
        {"F3", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "[CMT1]", "4142434445464748494A4B"},
        {"F3", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "[cmt2]",
         "4C4D4E4F505152535455565758595A303132333435"},
        // A longer comment: its first 11 and its last 21 characters.
        {"F3", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "[CMT2]",
         "505152535455565758595A30313233343536373839"},
        {"F3", "\xE9t\xE9", "[CMT1]", "E974E92020202020202020"},
    };
    for (const auto& c : cases) {
        TScheduleReload input = Reload({});
        input.varNumber = c.varNumber;
        input.comment = c.comment;
        EXPECT_EQ(FieldText(input, c.token), c.text) << c.token << " " << c.comment;
    }
}

TEST(Ac256Reload, LongBodiesOverflowIntoTheNextRecord) {
    // 70 characters: cut to 66, the last 4 open the next record after its drum number and two
    // template characters, in place of 4 template characters.
    TScheduleReload input = Reload({
        ":xxxx01" + std::string(60, '0') + "ABCD",
        "",
        ";xxxx02XXXX1234",
    });
    // Drum 0x0102 makes the first record ":0102" + "01" and the 60 zeros; the carried "ABCD"
    // replaces "XXXX" in the third template, and the empty template between them is skipped.
    input.drumNumber = 0x0102;
    const TReloadBuild build = BuildReloadRecords(input);
    ASSERT_TRUE(build.ok) << build.error;
    ASSERT_EQ(build.records.size(), 2u);
    EXPECT_EQ(build.records[0], ":010201" + std::string(60, '0') + "$04");
    // One leading character, a 66-character body, "$" and two checksum digits.
    EXPECT_EQ(build.records[0].size(), 1u + 66 + 3);
    EXPECT_EQ(build.records[1], ";010202ABCD1234$C3");

    // A field that expands past the end is split over two records; a carried tail may overflow
    // again.
    input.drumNumber = 0;
    // The first body is 6 + 40 + 42 = 88, so only 20 digits of [CMT2] fit and 22 are carried over
    // the 22 dots. The next body is 6 + 22 + 50 = 78, keeping 38 twos and carrying 12. The third
    // template has only 8 characters after "000000", so its body is the 12 carried twos.
    input.comment = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    input.templates = {":000000" + std::string(40, '1') + "[CMT2]",
                       ":000000" + std::string(22, '.') + std::string(50, '2'),
                       ":000000" + std::string(6, '.') + "33"};
    const TReloadBuild split = BuildReloadRecords(input);
    ASSERT_TRUE(split.ok) << split.error;
    ASSERT_EQ(split.records.size(), 3u);
    const std::string cmt2 = "4C4D4E4F505152535455565758595A303132333435";
    const std::string body0 = "000000" + std::string(40, '1') + cmt2.substr(0, 20);
    const std::string body1 = "000000" + cmt2.substr(20) + std::string(38, '2');
    const std::string body2 = "000000" + std::string(12, '2');
    EXPECT_EQ(split.records[0], Record(':', body0));
    EXPECT_EQ(split.records[1], Record(':', body1));
    EXPECT_EQ(split.records[2], Record(':', body2));
}

// The build fails, and hands out no records, rather than send the panel a malformed record.
TEST(Ac256Reload, BuildFailures) {
    // with() applies one change to the default Reload input, and same changes nothing.
    const auto with = [](std::vector<std::string> templates, auto change) {
        TScheduleReload input = Reload(std::move(templates));
        change(input);
        return input;
    };
    const auto same = [](TScheduleReload&) {};
    const struct {
        const char* name;
        TScheduleReload input;
    } cases[] = {
        {"no PROGRAMLINE0", with({}, same)},
        {"unknown field", with({":000000[XYZW]"}, same)},
        {"unknown two letters", with({":000000[QQ01]"}, same)},
        {"field number not digits", with({":000000[DT0A]"}, same)},
        {"token cut short", with({":000000[DT0"}, same)},
        {"negative number", with({":000000[DT00]"}, [](auto& in) { in.values[1] = -5; })},
        {"number of 32768", with({":000000[HT00]"}, [](auto& in) { in.values[57] = 32768; })},
        {"holiday of 999999", with({":000000[HB00]"}, [](auto& in) { in.values[129] = 999999; })},
        {"negative rest", with({":000000[DM00]"}, [](auto& in) { in.values[1] = -150; })},
        {"not a number", with({":000000[DT00]"}, [](auto& in) { in.values[1] = kNaN; })},
        {"infinite", with({":000000[DH00]"}, [](auto& in) { in.values[1] = kInf; })},
        {"VARB out of range", with({":000000[VARB]"}, [](auto& in) { in.varNumber = "V99999"; })},
        {"lower-case digits", with({":000000ab"}, same)},
        {"not a digit", with({":000000G0"}, same)},
        {"trailing space", with({":000000AB "}, same)},
        {"line end", with({":000000AB\r"}, same)},
        {"odd body", with({":000000ABC"}, same)},
        {"odd body of a short template", with({":00001"}, same)},
        {"bad second record", with({":00000012", ":000000[ZZZZ]"}, same)},
        {"bad carried tail", with({":000000" + std::string(60, '0') + "GG", ":000000XX"}, same)},
        {"drum below 0", with({":00000012"}, [](auto& in) { in.drumNumber = -1; })},
        {"drum above FFFF", with({":00000012"}, [](auto& in) { in.drumNumber = 65536; })},
        {"overflow after the last record", with({":000000" + std::string(62, '0'), "REM"}, same)},
    };
    // Each case must fail with a reason and hand out no records.
    for (const auto& c : cases) {
        const TReloadBuild build = BuildReloadRecords(c.input);
        EXPECT_FALSE(build.ok) << c.name;
        EXPECT_TRUE(build.records.empty()) << c.name;
        EXPECT_FALSE(build.error.empty()) << c.name;
    }
    // The same templates build once the fault is gone.
    EXPECT_TRUE(BuildReloadRecords(with({":000000[DT00]"}, same)).ok);
    // 60 zeros make a body of exactly 66 and build; 62 zeros overflow by 2, and failed above
    // because no record followed to take the tail.
    EXPECT_TRUE(BuildReloadRecords(with({":000000" + std::string(60, '0')}, same)).ok);
}

} // namespace
} // namespace vnt::andover::ac256
