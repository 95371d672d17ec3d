/*
 * Tests the screen readers and command builders of the Andover text protocol: quick-list pages,
 * schedule dumps and reload scripts, and trend logs. Each screen is a TScreenRows built by Screen
 * from row numbers counted from 1, so row 5 is screen[4]. Each parser returns an empty optional
 * when it refuses a screen. Row and StripBorder turn row text into a screen row and back, so a
 * test can edit one row of a good screen and check whether the result is still accepted.
 */
#include "AndoverText.h"
#include "ScreenRows.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace vnt::andover {
namespace {

using testing::Row;
using testing::Screen;

// ---- Quick lists -------------------------------------------------------------------------

using TItems = std::vector<std::pair<int, std::string>>;

TEST(AndoverQuickList, PageAndItems) {
    const TScreenRows screen = Screen({
        {5, "  [QL_AHU:2/3]"},
        {6, " [07:NOTSET ] [08:72.5 ] [09:On ] [10:Occupied ]"},
        {7, " [11:1 ][12:NotSet ][13: ]"},
        {19, " [59:-4.25 ]"},
        {20, " [60:99 ]"},
        {21, " [61:not a quick-list row ]"},
    });
    // The list name is matched without regard to case ("ahu" matches QL_AHU), and page 2 of 3
    // means more() is true. Fields are read from rows 6 through 20, so row 21 is skipped. NOTSET
    // reads as "0", and the value is trimmed.
    const auto page = ParseQuickListScreen(screen, "ahu");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->page, 2);
    EXPECT_EQ(page->pages, 3);
    EXPECT_TRUE(page->more());
    EXPECT_EQ(page->items, (TItems{{7, "0"},
                                   {8, "72.5"},
                                   {9, "On"},
                                   {10, "Occupied"},
                                   {11, "1"},
                                   {12, "NotSet"},
                                   {13, ""},
                                   {59, "-4.25"},
                                   {60, "99"}}));
    // The caller numbers items across pages: page 2, field 07 is item 67.
    EXPECT_EQ((page->page - 1) * 60 + page->items.front().first, 67);
}

// The colon must be the third character after "[". The character just before "]" is not part of
// the value, so "[07:x]" reads empty. Only the first four fields of a row are read, an item number
// that is not digits reads as 0, and a field without "]" is skipped.
TEST(AndoverQuickList, FieldCases) {
    const struct {
        const char* name;
        std::string row;
        TItems items;
    } cases[] = {
        {"no colon third", " [7:5 ][AB5 ]", {}},
        {"empty and short fields", " [][07][07:]", {{7, ""}}},
        {"colon only, one character", " [07:x]", {{7, ""}}},
        {"at most four fields",
         " [01:a ][02:b ][03:c ][04:d ][05:e ]",
         {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}}},
        {"item number not digits", " [XY:5 ]", {{0, "5"}}},
        {"NOTSET inside the value", " [03:xNOTSETy ]", {{3, "0"}}},
        {"unclosed field", " [03:5 ", {}},
    };
    for (const auto& c : cases) {
        const auto page = ParseQuickListScreen(Screen({{5, "[QL_LIST:1/1]"}, {6, c.row}}), "list");
        ASSERT_TRUE(page) << c.name;
        EXPECT_FALSE(page->more()) << c.name;
        EXPECT_EQ(page->items, c.items) << c.name;
    }
}

// The name must match whole (AHU2 is not AHU), and the page and the page count must both be
// digits.
TEST(AndoverQuickList, Refused) {
    const struct {
        const char* name;
        std::string row5;
        const char* list;
    } cases[] = {
        {"another list", "[QL_AHU2:1/1]", "AHU"},
        {"page not a digit", "[QL_AHU:x/1]", "AHU"},
        {"pages not a digit", "[QL_AHU:1/ ]", "AHU"},
        {"row ends early", "[QL_AHU:1", "AHU"},
        {"no mark", "QL_AHU 1/1", "AHU"},
        {"empty row", "", "AHU"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ParseQuickListScreen(Screen({{5, c.row5}}), c.list)) << c.name;
    }
    // A row 5 cut at the page digit, without border.
    TScreenRows screen = Screen({});
    // Assigning screen[4] directly leaves out the border Screen adds. Once the digit after "/" is
    // present, the missing "]" does not matter.
    screen[4] = "[QL_AHU:1/";
    EXPECT_FALSE(ParseQuickListScreen(screen, "AHU"));
    screen[4] = "[QL_AHU:1/2";
    EXPECT_TRUE(ParseQuickListScreen(screen, "AHU"));
}

// ---- Schedules -----------------------------------------------------------------------------

constexpr int kRowValues[14] = {15, 15, 15, 15, 15, 15, 15, 15, 9, 8, 8, 8, 8, 8};

// A dump screen: value k is the text value(k) followed by "@".
template <typename F> TScreenRows ScheduleScreen(F value) {
    // Rows 7 through 20 get kRowValues[r] values each, every one ended by "@", and k numbers the
    // values across rows, so value 100 lands on row 13.
    std::map<int, std::string> rows{{5, "SchDump"}, {21, "[End]"}};
    int k = 0;
    for (int r = 0; r < 14; ++r) {
        std::string row;
        for (int n = 0; n < kRowValues[r]; ++n, ++k) {
            row += value(k) + "@";
        }
        rows[7 + r] = row;
    }
    return Screen(rows);
}

TEST(AndoverSchedule, ReadsAllValuesInOrder) {
    const auto parsed =
        ParseScheduleScreen(ScheduleScreen([](int k) { return std::to_string(k); }));
    ASSERT_TRUE(parsed);
    // The dump holds kScheduleValues values, read in screen order, so value k comes back at index
    // k.
    ASSERT_EQ(parsed->size(), static_cast<std::size_t>(kScheduleValues));
    for (int k = 0; k < kScheduleValues; ++k) {
        EXPECT_EQ((*parsed)[static_cast<std::size_t>(k)], k);
    }
}

TEST(AndoverSchedule, ValueCases) {
    const struct {
        const char* name;
        const char* value; // written as value 100 (screen row 13)
        std::optional<double> read;
    } cases[] = {
        {"decimal", "72.5", 72.5},
        {"negative", "-5", -5.0},
        {"padded", "  8 ", 8.0},
        {"not set", "NOTSET", 999999.0},
        {"not set, lower case", "notset", 999999.0},
        {"NOT anywhere", "xNOTx", 999999.0},
        {"empty", "", std::nullopt},
        {"blank", "   ", std::nullopt},
        {"not a number", "ON", std::nullopt},
        {"number and text", "72 DEG", std::nullopt},
    };
    // Only value 100 changes between cases. Any case of NOTSET, or even "NOT" inside the text,
    // reads as 999999; a value that is empty, blank or not wholly a number refuses the whole
    // screen.
    for (const auto& c : cases) {
        const auto parsed = ParseScheduleScreen(ScheduleScreen(
            [&](int k) { return k == 100 ? std::string(c.value) : std::string("1"); }));
        ASSERT_EQ(parsed.has_value(), c.read.has_value()) << c.name;
        if (parsed) {
            EXPECT_EQ((*parsed)[100], *c.read) << c.name;
        }
    }
}

TEST(AndoverSchedule, RowShapes) {
    // Each variant edits one row of this screen. good[6] is row 7, good[15] is row 16, good[19] is
    // row 20 and good[10] is row 11.
    const TScreenRows good = ScheduleScreen([](int) { return std::string("5"); });
    ASSERT_TRUE(ParseScheduleScreen(good));

    TScreenRows trailing = good; // text after the last "@" is no value
    trailing[6] = Row(StripBorder(good[6]) + "77");
    EXPECT_TRUE(ParseScheduleScreen(trailing));

    TScreenRows extra = good; // more pieces than the row holds values
    extra[15] = Row(StripBorder(good[15]) + "9@9@");
    EXPECT_TRUE(ParseScheduleScreen(extra));

    TScreenRows missing = good; // row 20 one value short, its last value unterminated
    std::string last = StripBorder(good[19]);
    last.pop_back();
    missing[19] = Row(last);
    // Dropping the final "@" leaves row 20 short of a terminated value, and a short row refuses
    // the screen; text after the last "@" or extra values, as above, are ignored.
    EXPECT_FALSE(ParseScheduleScreen(missing));

    TScreenRows blank = good;
    blank[10] = Row("");
    EXPECT_FALSE(ParseScheduleScreen(blank));

    EXPECT_FALSE(ParseScheduleScreen(Screen({})));
}

TEST(AndoverSchedule, Commands) {
    EXPECT_EQ(ScheduleDumpCommand("AHU1", "Occ"), "SchDump(AHU1 Occ)\r");
}

TEST(AndoverSchedule, ReloadWithoutValuesWritesTheDefaults) {
    // The script is 8 header lines, one line per array entry [1] to [168], then 4 closing lines.
    // Without values, Value is Off, entries 1 to 128 are 9999, 129 to 160 are 999999 and 161 to
    // 168 are 0.
    const std::vector<std::string> lines = ScheduleReloadLines("AHU1", "OccSched", false, {});
    ASSERT_EQ(lines.size(), 8u + 168u + 4u);
    const std::vector<std::string> head(lines.begin(), lines.begin() + 8);
    EXPECT_EQ(head, (std::vector<std::string>{"BeginController : AHU1\r", "Object : OccSched\r",
                                              "Type : Numeric\r", "Format : ####\r", "Size : 168\r",
                                              "SetPoint : True\r", "Value : Off\r", "Array :\r"}));
    for (int n = 1; n <= 168; ++n) {
        const char* expected = n <= 128 ? "9999" : n <= 160 ? "999999" : "0";
        EXPECT_EQ(lines[static_cast<std::size_t>(7 + n)],
                  "[" + std::to_string(n) + "] = " + expected + "\r");
    }
    const std::vector<std::string> tail(lines.end() - 4, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"EndArray\r", "EndObject\r", "EndController\r",
                                              "EndOfReload\r"}));
}

TEST(AndoverSchedule, ReloadWithValues) {
    // Key 0 sets the Value line ("ON" is written "On") and keys 1 to 168 set array entries. Keys
    // 169 and -1 add no lines, which the 180-line count confirms, and an empty string falls back
    // to the default.
    const std::map<int, std::string> values{{0, "ON"},  {1, "72"},  {5, ""},  {129, "-3.5"},
                                            {168, "5"}, {169, "7"}, {-1, "8"}};
    const std::vector<std::string> lines = ScheduleReloadLines("P", "S", true, values);
    ASSERT_EQ(lines.size(), 180u);
    EXPECT_EQ(lines[6], "Value : On\r");
    EXPECT_EQ(lines[8], "[1] = 72\r");
    EXPECT_EQ(lines[9], "[2] = 9999\r");
    EXPECT_EQ(lines[12], "[5] = 9999\r"); // empty counts as not given
    EXPECT_EQ(lines[7 + 129], "[129] = -3.5\r");
    EXPECT_EQ(lines[7 + 168], "[168] = 5\r");
    EXPECT_EQ(lines[176], "EndArray\r");
}

// ---- Trend logs --------------------------------------------------------------------------

constexpr double kStart = 46369.0 + (9 * 3600 + 10 * 60) / 86400.0; // December 13 2026 09:10:00
constexpr double kQuarter = 15 * 60 / 86400.0;

TScreenRows TrendScreen(const std::string& row5, const std::map<int, std::string>& rows) {
    std::map<int, std::string> all = rows;
    all[5] = row5;
    return Screen(all);
}

// Row 5 holds three bracketed fields: a number, the start date and time, and the interval as "days
// hh:mm:ss".
const std::string kHead = "[1][December 13 2026 09:10:00][0 00:15:00]";

TEST(AndoverTrend, SamplesAndTimes) {
    // Each sample row holds six slots, so row r starts at index (r - 6) * 6: row 20 starts at 84
    // ("1E2", read as 100), and "[END]" at index 90 ends the log. Sample d is timed at kStart - d
    // * interval, and an empty or blank slot, as well as the whole of blank row 8, gives (0, 0).
    const auto pairs =
        ParseTrendScreen(TrendScreen(kHead, {{6, "[72.5][73][][ 74 ][   ][76]"},
                                             {7, "[-1][2][3][4][5][6]"},
                                             {20, "[1E2][0][0][0][0][99.25][END]"}}));
    ASSERT_TRUE(pairs);
    EXPECT_DOUBLE_EQ((*pairs)[0].first, 72.5);
    EXPECT_DOUBLE_EQ((*pairs)[0].second, kStart);
    EXPECT_DOUBLE_EQ((*pairs)[1].first, 73.0);
    EXPECT_DOUBLE_EQ((*pairs)[1].second, kStart - kQuarter);
    EXPECT_EQ((*pairs)[2], std::make_pair(0.0, 0.0));
    EXPECT_DOUBLE_EQ((*pairs)[3].first, 74.0);
    EXPECT_EQ((*pairs)[4], std::make_pair(0.0, 0.0));
    EXPECT_DOUBLE_EQ((*pairs)[6].first, -1.0);
    EXPECT_DOUBLE_EQ((*pairs)[6].second, kStart - 6 * kQuarter);
    EXPECT_DOUBLE_EQ((*pairs)[84].first, 100.0);
    EXPECT_DOUBLE_EQ((*pairs)[89].first, 99.25);
    EXPECT_DOUBLE_EQ((*pairs)[89].second, kStart - 89 * kQuarter);
    EXPECT_EQ((*pairs)[12], std::make_pair(0.0, 0.0)); // row 8 is blank
    for (std::size_t d = 90; d < kTrendPairs; ++d) {
        EXPECT_EQ((*pairs)[d], std::make_pair(0.0, 0.0)) << d;
    }
}

TEST(AndoverTrend, Intervals) {
    const struct {
        const char* interval;
        std::optional<double> days;
    } cases[] = {
        {"0 00:15:00", kQuarter},           {" 1 00:00:00 ", 1.0},
        {"2 12:00:30", 2.5 + 30 / 86400.0}, {"0 0:1:2", 62 / 86400.0},
        {"00:15:00", std::nullopt},         {"0 24:00:00", std::nullopt},
        {"0 00:60:00", std::nullopt},       {"x 00:15:00", std::nullopt},
        {"0 00:15", std::nullopt},          {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto pairs = ParseTrendScreen(TrendScreen(
            std::string("[1][December 13 2026 09:10:00][") + c.interval + "]", {{6, "[1][2]"}}));
        ASSERT_EQ(pairs.has_value(), c.days.has_value()) << c.interval;
        if (pairs) {
            EXPECT_DOUBLE_EQ((*pairs)[1].second, kStart - *c.days) << c.interval;
        }
    }
}

TEST(AndoverTrend, Refused) {
    const struct {
        const char* name;
        std::string row5;
        std::string row6;
    } cases[] = {
        {"no start date", "[1][][0 00:15:00]", "[1]"},
        {"impossible start date", "[1][February 30 2026 09:10:00][0 00:15:00]", "[1]"},
        {"two fields only", "[1][December 13 2026 09:10:00]", "[1]"},
        {"blank head", "", "[1]"},
        {"sample not a number", kHead, "[1][abc]"},
        {"sample with units", kHead, "[72 DEG]"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ParseTrendScreen(TrendScreen(c.row5, {{6, c.row6}}))) << c.name;
    }
    // A head with no sample rows is still accepted.
    EXPECT_TRUE(ParseTrendScreen(TrendScreen(kHead, {})));
}

TEST(AndoverTrend, BytesAndCommand) {
    TTrendPairs pairs{};
    pairs[0] = {1.0, 2.0};
    pairs[127] = {-2.0, 0.5};
    const std::string bytes = TrendBytes(pairs);
    // Each pair takes 16 bytes, so pair 127 starts at byte 127 * 16. The unset pairs between 0 and
    // 127 are all zero bytes, and one zero byte follows the last pair.
    ASSERT_EQ(bytes.size(), 2049u);
    EXPECT_EQ(bytes.substr(0, 16), std::string("\0\0\0\0\0\0\xF0\x3F"
                                               "\0\0\0\0\0\0\x00\x40",
                                               16));
    EXPECT_EQ(bytes.substr(127 * 16, 16), std::string("\0\0\0\0\0\0\x00\xC0"
                                                      "\0\0\0\0\0\0\xE0\x3F",
                                                      16));
    EXPECT_EQ(bytes.substr(16, 127 * 16 - 16), std::string(127 * 16 - 16, '\0'));
    EXPECT_EQ(bytes.back(), '\0');
    // Command text ends in a carriage return, and the backslash in the log name is passed through
    // as is.
    EXPECT_EQ(TrendDumpCommand("AHU1\\DAT_Log"), "TrendDump(AHU1\\DAT_Log)\r");
}

} // namespace
} // namespace vnt::andover
