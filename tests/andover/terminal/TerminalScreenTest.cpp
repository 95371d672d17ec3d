// The VT100 screen model, one table per family of control sequences. Each row feeds a byte
// string to a fresh screen and checks the rows (right-trimmed), the cursor and the answer.
#include "TerminalScreen.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace vnt::andover;

namespace {

using TRows = std::vector<std::pair<int, std::string>>;

// rows lists only the rows a case checks; all other rows go unchecked. Cursor row and column are
// 1-based.
struct TScreenCase {
    const char* name;
    std::string input;
    TRows rows; // row number and its text without trailing blanks
    int cursorRow;
    int cursorColumn;
};

// For an all-blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole string
// is erased and a blank row compares as "".
std::string Trimmed(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Every row reads as 80 characters and the cursor is on the screen, whatever came in.
void ExpectSound(const TTerminalScreen& screen) {
    for (int r = 1; r <= TTerminalScreen::kRows; ++r) {
        // ASSERT stops at the first row of the wrong width, so one bad row does not flood the
        // output with 25 failures.
        ASSERT_EQ(screen.Row(r).size(), 80U) << "row " << r;
    }
    EXPECT_GE(screen.CursorRow(), 1);
    EXPECT_LE(screen.CursorRow(), 25);
    EXPECT_GE(screen.CursorColumn(), 1);
    EXPECT_LE(screen.CursorColumn(), 80);
}

// Every case gets a fresh screen, so no mode, region or tab stop leaks from one row into the next;
// the answer returned by Feed is ignored here.
void RunTable(const std::vector<TScreenCase>& table) {
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        TTerminalScreen screen;
        screen.Feed(c.input);
        ExpectSound(screen);
        for (const auto& [row, text] : c.rows) {
            EXPECT_EQ(Trimmed(screen.Row(row)), text) << "row " << row;
        }
        EXPECT_EQ(screen.CursorRow(), c.cursorRow);
        EXPECT_EQ(screen.CursorColumn(), c.cursorColumn);
    }
}

// ESC followed by the tail, for two-byte escapes such as ESC 7 or ESC ( 0.
std::string Esc(const std::string& tail) {
    return "\x1b" + tail;
}

// ESC [ is the control sequence introducer; the tail holds the parameters and the final byte.
std::string Csi(const std::string& tail) {
    return "\x1b[" + tail;
}

// Tabs: the stops default to every 8 columns, so "\tX\tY" moves from column 1 to 9, prints X and
// moves the cursor to 10, tabs to 17, prints Y and leaves the cursor at 18. HTS at column 5 makes
// a tab from column 1 land at 5. TBC at column 9 removes that stop, so a tab from column 1 reaches
// 17.
TEST(TerminalScreen, CursorMoves) {
    // 80 characters fill row 1 exactly, which is how the cases below reach the pending-wrap state.
    const std::string a80(80, 'A');
    // With origin mode on and the region at rows 5..10, CUP 2;3 lands on screen row 5+2-1 = 6. A
    // cursor outside the region is stopped only by the screen edges, so CUU from row 3 reaches row
    // 1. In the LF, VT and FF case each control moves down a row and keeps the column, so each
    // letter sits one column right of the last.
    RunTable({
        {"starts blank at home", "", {{1, ""}, {25, ""}}, 1, 1},
        {"CUP row and column", Csi("5;10H") + "X", {{5, "         X"}}, 5, 11},
        {"HVP as CUP", Csi("3;4f"), {}, 3, 4},
        {"CUP without parameters homes", Csi("9;9H") + Csi("H"), {}, 1, 1},
        {"CUP zero reads as one", Csi("0;0H"), {}, 1, 1},
        {"CUP row only", Csi("7H"), {}, 7, 1},
        {"CUP clamped to the screen", Csi("30;99H"), {}, 25, 80},
        {"CUU stops at row 1", Csi("5;5H") + Csi("9A"), {}, 1, 5},
        {"CUU default one", Csi("5;5H") + Csi("A"), {}, 4, 5},
        {"CUD stops at row 25", Csi("20;5H") + Csi("9B"), {}, 25, 5},
        {"CUF stops at column 80", Csi("1;75H") + Csi("20C"), {}, 1, 80},
        {"CUB stops at column 1", Csi("1;5H") + Csi("20D"), {}, 1, 1},
        {"CUU stops at the region top", Csi("5;10r") + Csi("7;1H") + Csi("99A"), {}, 5, 1},
        {"CUU above the region goes to row 1", Csi("5;10r") + Csi("3;1H") + Csi("99A"), {}, 1, 1},
        {"CUD stops at the region bottom", Csi("5;10r") + Csi("7;1H") + Csi("99B"), {}, 10, 1},
        {"CUD below the region goes to row 25",
         Csi("5;10r") + Csi("12;1H") + Csi("99B"),
         {},
         25,
         1},
        {"CR and BS", "ABC\r\bX\b\b", {{1, "XBC"}}, 1, 1},
        {"HT to the next stop", "\tX\tY", {{1, "        X       Y"}}, 1, 18},
        {"HT at the last stop goes to column 80", Csi("1;75H") + "\t", {}, 1, 80},
        {"HTS sets a stop", Csi("1;5H") + Esc("H") + "\r\tX", {{1, "    X"}}, 1, 6},
        {"TBC 0 clears the stop under the cursor", Csi("1;9H") + Csi("g") + "\r\t", {}, 1, 17},
        {"TBC 3 clears all stops", Csi("3g") + "\t", {}, 1, 80},
        {"pending wrap holds at column 80", a80, {{1, a80}, {2, ""}}, 1, 80},
        {"pending wrap: next character on the next row", a80 + "B", {{2, "B"}}, 2, 2},
        {"CR clears the pending wrap", a80 + "\rB", {{1, "B" + a80.substr(1)}, {2, ""}}, 1, 2},
        {"autowrap off overwrites column 80",
         Csi("?7l") + a80 + "BC",
         {{1, a80.substr(0, 79) + "C"}, {2, ""}},
         1,
         80},
        {"origin mode homes to the region top", Csi("5;10r") + Csi("?6h"), {}, 5, 1},
        {"origin mode: CUP relative to the region",
         Csi("5;10r") + Csi("?6h") + Csi("2;3H"),
         {},
         6,
         3},
        {"origin mode: CUP clamped to the region",
         Csi("5;10r") + Csi("?6h") + Csi("99;1H"),
         {},
         10,
         1},
        {"origin mode off homes to row 1", Csi("5;10r") + Csi("?6h") + Csi("?6l"), {}, 1, 1},
        {"DECSC and DECRC",
         Csi("5;10H") + Esc("7") + Csi("1;1H") + Esc("8") + "X",
         {{5, "         X"}},
         5,
         11},
        {"DECRC without DECSC homes", Csi("5;10H") + Esc("8"), {}, 1, 1},
        {"NEL goes to column 1 of the next row", "AB" + Esc("E") + "C", {{2, "C"}}, 2, 2},
        {"IND keeps the column", "AB" + Esc("D") + "C", {{2, "  C"}}, 2, 4},
        {"RI moves up", Csi("5;5H") + Esc("M"), {}, 4, 5},
        {"LF, VT and FF keep the column",
         "A\nB\x0b"
         "C\x0c"
         "D",
         {{1, "A"}, {2, " B"}, {3, "  C"}, {4, "   D"}},
         4,
         5},
    });
}

// With "22222" on row 2 and the cursor at column 3: ED 1 and EL 1 blank columns 1..3 including the
// cursor, leaving "   22". ECH 2 blanks columns 3..4, giving "22  2". ICH 2 pushes columns 3..
// right, giving "22  222". DCH 2 pulls columns 5.. left, giving "222". IL and DL also move the
// cursor to column 1.
TEST(TerminalScreen, Erase) {
    // Three numbered rows, with the cursor put at row 2, column 3 as the start of every erase
    // case.
    const std::string three = "11111\r\n22222\r\n33333" + Csi("2;3H");
    RunTable({
        {"ED 0 from the cursor to the end",
         three + Csi("J"),
         {{1, "11111"}, {2, "22"}, {3, ""}},
         2,
         3},
        {"ED 1 from the start to the cursor",
         three + Csi("1J"),
         {{1, ""}, {2, "   22"}, {3, "33333"}},
         2,
         3},
        {"ED 2 the whole screen, cursor stays",
         three + Csi("2J"),
         {{1, ""}, {2, ""}, {3, ""}},
         2,
         3},
        {"EL 0 to the end of the row",
         three + Csi("K"),
         {{1, "11111"}, {2, "22"}, {3, "33333"}},
         2,
         3},
        {"EL 1 to the start of the row", three + Csi("1K"), {{2, "   22"}}, 2, 3},
        {"EL 2 the whole row", three + Csi("2K"), {{1, "11111"}, {2, ""}, {3, "33333"}}, 2, 3},
        {"ECH blanks without moving", three + Csi("2X"), {{2, "22  2"}}, 2, 3},
        {"ECH past the end of the row", three + Csi("999X"), {{2, "22"}}, 2, 3},
        {"ICH shifts right", three + Csi("2@"), {{2, "22  222"}}, 2, 3},
        {"ICH pushes off column 80",
         std::string(80, 'x') + "\r" + Csi("3@"),
         {{1, "   " + std::string(77, 'x')}},
         1,
         1},
        {"DCH shifts left", three + Csi("2P"), {{2, "222"}}, 2, 3},
        {"DCH past the end of the row", three + Csi("99P"), {{2, "22"}}, 2, 3},
        {"IL inserts blank rows at the cursor",
         three + Csi("L"),
         {{1, "11111"}, {2, ""}, {3, "22222"}, {4, "33333"}},
         2,
         1},
        {"DL deletes rows at the cursor",
         three + Csi("M"),
         {{1, "11111"}, {2, "33333"}, {3, ""}},
         2,
         1},
        {"IL stays inside the region",
         three + Csi("1;3r") + Csi("1;1H") + Csi("L"),
         {{1, ""}, {2, "11111"}, {3, "22222"}, {4, ""}},
         1,
         1},
        {"DL outside the region does nothing",
         three + Csi("5;9r") + Csi("2;1H") + Csi("M"),
         {{1, "11111"}, {2, "22222"}, {3, "33333"}},
         2,
         1},
        {"DECALN fills with E and homes",
         "abc" + Csi("5;9r") + Esc("#8"),
         {{1, std::string(80, 'E')}, {25, std::string(80, 'E')}},
         1,
         1},
    });
}

// Each "line N\r\n" ends on the next row at column 1, so the last line fed always leaves the
// bottom row it moved to blank.
std::string Lines(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) {
        text += "line " + std::to_string(i) + "\r\n";
    }
    return text;
}

TEST(TerminalScreen, RegionScrollingAndScrollback) {
    struct TCase {
        const char* name;
        std::string input;
        TRows rows;
        std::size_t scrollback;
        std::vector<std::string> oldest; // the first lines of CopyLastLines, trimmed
    };
    const std::vector<TCase> table = {
        {"LF at row 25 scrolls the screen into the scrollback",
         Lines(1, 26),
         {{1, "line 3"}, {24, "line 26"}, {25, ""}},
         2,
         {"line 1", "line 2", "line 3"}},
        {"region from row 1 also feeds the scrollback",
         Csi("1;5r") + Csi("5;1H") + "five\n\n" + Csi("25;1H") + "bottom",
         {{3, "five"}, {4, ""}, {5, ""}, {25, "bottom"}},
         2,
         {"", "", ""}},
        {"region lower down keeps nothing",
         Csi("3;5r") + Csi("3;1H") + "three" + Csi("5;1H") + "five\n\n",
         {{1, ""}, {3, "five"}, {4, ""}, {5, ""}},
         0,
         {"", "", "five"}},
        {"LF below the region stops at row 25",
         Csi("3;5r") + Csi("24;1H") + "\n\n\nX",
         {{25, "X"}},
         0,
         {}},
        {"RI at the region top scrolls the region down",
         Csi("2;4r") + Csi("2;1H") + "two\r\nthree\r\nfour" + Csi("2;1H") + Esc("M") + "new",
         {{2, "new"}, {3, "two"}, {4, "three"}, {5, ""}},
         0,
         {}},
        {"RI at row 1 scrolls the screen down",
         "top\r" + Esc("M") + "up",
         {{1, "up"}, {2, "top"}},
         0,
         {}},
        {"IND at the bottom scrolls like LF",
         Csi("25;1H") + "last" + Esc("D"),
         {{24, "last"}, {25, ""}},
         1,
         {""}},
        {"DECSTBM with top not above bottom is ignored", Csi("9;9r") + Csi("30;2r"), {}, 0, {}},
        {"DL pushes nothing into the scrollback",
         Lines(1, 3) + Csi("1;1H") + Csi("2M"),
         {{1, "line 3"}},
         0,
         {}},
        {"ED 2 pushes nothing into the scrollback", Lines(1, 3) + Csi("2J"), {{1, ""}}, 0, {}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        TTerminalScreen screen;
        screen.Feed(c.input);
        ExpectSound(screen);
        for (const auto& [row, text] : c.rows) {
            EXPECT_EQ(Trimmed(screen.Row(row)), text) << "row " << row;
        }
        // The scrollback holds only lines that scrolled off the top of the screen. DL, ED and a
        // region below row 1 add nothing.
        EXPECT_EQ(screen.ScrollbackSize(), c.scrollback);
        // 1000 exceeds any scrollback here, so the copy is the whole scrollback, oldest first,
        // followed by all 25 screen rows.
        const auto lines = screen.CopyLastLines(1000);
        ASSERT_EQ(lines.size(), c.scrollback + 25);
        for (std::size_t i = 0; i < c.oldest.size(); ++i) {
            EXPECT_EQ(lines[i].size(), 80U);
            EXPECT_EQ(Trimmed(lines[i]), c.oldest[i]) << "line " << i;
        }
    }
}

// Setting the region moves the cursor home, and CSI r with no parameters restores the full screen,
// rows 1..25.
TEST(TerminalScreen, DecstbmHomesTheCursorAndReportsTheRegion) {
    TTerminalScreen screen;
    screen.Feed(Csi("9;9H") + Csi("4;20r"));
    EXPECT_EQ(screen.RegionTop(), 4);
    EXPECT_EQ(screen.RegionBottom(), 20);
    EXPECT_EQ(screen.CursorRow(), 1);
    EXPECT_EQ(screen.CursorColumn(), 1);
    screen.Feed(Csi("r"));
    EXPECT_EQ(screen.RegionTop(), 1);
    EXPECT_EQ(screen.RegionBottom(), 25);
}

TEST(TerminalScreen, ScrollbackIsCappedAndReadOldestFirst) {
    struct TCase {
        std::size_t asked;
        std::size_t capacity;
    };
    // A request of 10 comes back as a capacity of 200, while 200 and 250 are kept as asked.
    for (const TCase c : {TCase{200, 200}, TCase{10, 200}, TCase{250, 250}}) {
        SCOPED_TRACE(c.asked);
        TTerminalScreen screen(c.asked);
        screen.Feed(Lines(1, 400)); // 24 lines fill the screen, 376 scroll off
        EXPECT_EQ(screen.ScrollbackSize(), c.capacity);
        const auto all = screen.CopyLastLines(100000);
        ASSERT_EQ(all.size(), c.capacity + 25);
        const std::size_t oldest = 376 - c.capacity + 1;
        EXPECT_EQ(Trimmed(all.front()), "line " + std::to_string(oldest));
        EXPECT_EQ(Trimmed(all[c.capacity - 1]), "line 376");
        EXPECT_EQ(Trimmed(all[c.capacity]), "line 377");
        EXPECT_EQ(Trimmed(all[c.capacity + 23]), "line 400");
        EXPECT_EQ(Trimmed(all.back()), "");
        for (const auto& l : all) {
            ASSERT_EQ(l.size(), 80U);
        }
    }
    TTerminalScreen screen;
    screen.Feed(Lines(1, 30));
    EXPECT_TRUE(screen.CopyLastLines(0).empty());
    // CopyLastLines(n) returns the last n of scrollback-plus-screen, so asking for 3 gives rows
    // 23..25.
    const auto three = screen.CopyLastLines(3);
    ASSERT_EQ(three.size(), 3U);
    EXPECT_EQ(Trimmed(three[0]), "line 29");
    EXPECT_EQ(Trimmed(three[1]), "line 30");
    EXPECT_EQ(Trimmed(three[2]), "");
    screen.ClearScrollback();
    EXPECT_EQ(screen.ScrollbackSize(), 0U);
    // After ClearScrollback, asking for 60 lines returns only the 25 screen rows.
    EXPECT_EQ(screen.CopyLastLines(60).size(), 25U);
}

TEST(TerminalScreen, CharacterSetsAndLineDrawing) {
    // In the graphics set, corners and tees (l k m j t u n w v) show as '+', q shows as '-' and x
    // as '|', so "mqvqj" reads "+-+-+". The bytes 0x9B and 0x85 are dropped without starting a
    // sequence, so "2J" prints as text.
    RunTable({
        {"G0 graphics: box corners, lines and tees",
         Esc("(0") + "lqwqk\r\nx x x\r\ntqnqu\r\nmqvqj",
         {{1, "+-+-+"}, {2, "| | |"}, {3, "+-+-+"}, {4, "+-+-+"}},
         4,
         6},
        {"other graphics characters read as their byte", Esc("(0") + "a`~o_", {{1, "a`~o_"}}, 1, 6},
        {"ASCII below 0x5F unchanged in the graphics set",
         Esc("(0") + "AB 12",
         {{1, "AB 12"}},
         1,
         6},
        {"ESC ( B back to ASCII", Esc("(0") + "q" + Esc("(B") + "q", {{1, "-q"}}, 1, 3},
        {"SO selects G1, SI back to G0", Esc(")0") + "q\x0eq\x0fq", {{1, "q-q"}}, 1, 4},
        {"ESC ) B makes G1 ASCII", Esc(")0") + Esc(")B") + "\x0eq", {{1, "q"}}, 1, 2},
        {"Latin-1 stored as is", "caf\xe9 \xa0\xff", {{1, "caf\xe9 \xa0\xff"}}, 1, 8},
        {"DEL and 8-bit controls dropped",
         "A\x7f"
         "B\x9b"
         "2JC\x85"
         "D",
         {{1, "AB2JCD"}},
         1,
         7},
        {"RIS returns to ASCII", Esc("(0") + Esc("c") + "q", {{1, "q"}}, 1, 2},
    });

    // Cell keeps the raw byte 'x' plus the lineDrawing flag; the translation to '|' shows up only
    // in Row. Coordinates off the screen give a blank cell and an empty row rather than failing.
    TTerminalScreen screen;
    screen.Feed(Esc("(0") + "xa" + Esc("(B") + "x");
    EXPECT_TRUE(screen.Cell(1, 1).lineDrawing);
    EXPECT_EQ(screen.Cell(1, 1).ch, 'x');
    EXPECT_TRUE(screen.Cell(1, 2).lineDrawing);
    EXPECT_FALSE(screen.Cell(1, 3).lineDrawing);
    EXPECT_FALSE(screen.Cell(0, 1).lineDrawing); // off the screen: a blank cell
    EXPECT_EQ(screen.Cell(26, 81).ch, ' ');
    EXPECT_TRUE(screen.Row(0).empty());
    EXPECT_TRUE(screen.Row(26).empty());
}

TEST(TerminalScreen, CharacterSetSurvivesDecscDecrc) {
    TTerminalScreen screen;
    // DECSC saves the G0 designation, so after switching to ASCII and restoring, 'q' draws '-'
    // again.
    screen.Feed(Esc("(0") + Esc("7") + Esc("(B") + "q" + Esc("8") + "q");
    EXPECT_EQ(Trimmed(screen.Row(1)), "-");
}

TEST(TerminalScreen, GraphicRendition) {
    struct TCase {
        const char* name;
        std::string sgr;
        bool colorCodes;
        TCell expected;
    };
    // Builds the expected attributes for an 'X'; -1 stands for the default colour.
    auto cell = [](bool bold, bool underline, bool blink, bool reverse, int fg, int bg) {
        TCell c;
        c.ch = 'X';
        c.bold = bold;
        c.underline = underline;
        c.blink = blink;
        c.reverse = reverse;
        c.foreground = static_cast<std::int8_t>(fg);
        c.background = static_cast<std::int8_t>(bg);
        return c;
    };
    // SGR 30..37 and 40..47 set foreground and background 0..7, so 37;40 gives 7 and 0. With
    // colour codes off the colours stay at -1 while bold still applies. The listed unknown codes
    // are skipped, and the trailing 1 still sets bold.
    const std::vector<TCase> table = {
        {"none", "", true, cell(false, false, false, false, -1, -1)},
        {"bold", Csi("1m"), true, cell(true, false, false, false, -1, -1)},
        {"underline blink reverse in one", Csi("4;5;7m"), true,
         cell(false, true, true, true, -1, -1)},
        {"each off code", Csi("1;4;5;7m") + Csi("22;24;25;27m"), true,
         cell(false, false, false, false, -1, -1)},
        {"0 resets all", Csi("1;4;31;42m") + Csi("0m"), true,
         cell(false, false, false, false, -1, -1)},
        {"empty parameter list resets", Csi("1;33m") + Csi("m"), true,
         cell(false, false, false, false, -1, -1)},
        {"colours", Csi("37;40m"), true, cell(false, false, false, false, 7, 0)},
        {"39 and 49 back to default colours", Csi("31;41m") + Csi("39;49m"), true,
         cell(false, false, false, false, -1, -1)},
        {"colour codes off keep default colours", Csi("1;32;43m"), false,
         cell(true, false, false, false, -1, -1)},
        {"unknown codes ignored", Csi("2;3;38;90;100;1m"), true,
         cell(true, false, false, false, -1, -1)},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        TTerminalScreen screen;
        screen.SetColorCodes(c.colorCodes);
        screen.Feed(c.sgr + "X");
        const TCell& got = screen.Cell(1, 1);
        EXPECT_EQ(got.ch, c.expected.ch);
        EXPECT_EQ(got.bold, c.expected.bold);
        EXPECT_EQ(got.underline, c.expected.underline);
        EXPECT_EQ(got.blink, c.expected.blink);
        EXPECT_EQ(got.reverse, c.expected.reverse);
        EXPECT_EQ(got.foreground, c.expected.foreground);
        EXPECT_EQ(got.background, c.expected.background);
        EXPECT_FALSE(screen.Cell(1, 2).reverse); // erased cells are plain
    }
}

// Feed returns the bytes to send back to the peer. An ENQ is answered even in the middle of a
// sequence, and the sequence then completes. DSR 6 under origin mode with the region at 4 reports
// row 3 although the screen row is 6. At the pending wrap it reports column 80. DA is answered
// only with no parameter or a parameter of 0.
TEST(TerminalScreen, Replies) {
    struct TCase {
        const char* name;
        std::string input;
        std::string answer;
    };
    const std::vector<TCase> table = {
        {"ENQ answers the answerback", "\x05", "APROterm"},
        {"ENQ inside a sequence still answers", Csi("1") + "\x05" + "H", "APROterm"},
        {"DSR 5 status", Csi("5n"), "\x1b[0n"},
        {"DSR 6 cursor position", Csi("12;34H") + Csi("6n"), "\x1b[12;34R"},
        {"DSR 6 in origin mode is relative to the region",
         Csi("4;20r") + Csi("?6h") + Csi("3;5H") + Csi("6n"), "\x1b[3;5R"},
        {"DSR 6 at the pending wrap", std::string(80, 'x') + Csi("6n"), "\x1b[1;80R"},
        {"DA", Csi("c"), "\x1b[?1;0c"},
        {"DA 0", Csi("0c"), "\x1b[?1;0c"},
        {"DECID", Esc("Z"), "\x1b[?1;0c"},
        {"secondary DA not answered", Csi(">c"), ""},
        {"DA with another parameter not answered", Csi("1c"), ""},
        {"other DSR not answered", Csi("15n"), ""},
        {"several in one piece, in order", "\x05" + Csi("5n") + Csi("c"),
         "APROterm\x1b[0n\x1b[?1;0c"},
        {"BEL and text answer nothing", "\aHello\r\n", ""},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        TTerminalScreen screen;
        EXPECT_EQ(screen.Feed(c.input), c.answer);
    }

    TTerminalScreen screen;
    // The answerback can be set, and RIS does not reset it.
    screen.SetAnswerback("PANEL1");
    EXPECT_EQ(screen.Feed("\x05"), "PANEL1");
    screen.Feed(Esc("c"));
    EXPECT_EQ(screen.Feed("\x05"), "PANEL1"); // RIS keeps the answerback setting
}

// The screen, cursor, region, scrollback and answer after a feed: equal however the bytes
// were cut.
struct TSnapshot {
    std::vector<std::string> lines;
    int row = 0;
    int column = 0;
    int top = 0;
    int bottom = 0;
    std::string answer;

    bool operator==(const TSnapshot&) const = default;
};

// 10000 lines covers the whole scrollback and screen of every session below, so two snapshots are
// equal only when every kept line is equal.
TSnapshot Snapshot(TTerminalScreen& screen, std::string answer) {
    return {screen.CopyLastLines(10000), screen.CursorRow(),    screen.CursorColumn(),
            screen.RegionTop(),          screen.RegionBottom(), std::move(answer)};
}

// Clears the screen, designates G1 as graphics, and draws a border with SO/SI around each border
// character. It then sets the region to rows 4..20, writes a command and a bold answer on rows 19
// and 20, and the CRLF at row 20 scrolls the region once before the prompt at 21;4.
std::string InfinitySession() {
    std::string s = Csi("H") + Csi("2J") + Esc(")0") + Esc("(B");
    s += Csi("1;1H") + "\x0elqqqqk\x0f Infinity";
    for (int r = 2; r <= 22; ++r) {
        s += Csi(std::to_string(r) + ";1H") + "\x0ex\x0f" + Csi(std::to_string(r) + ";80H") +
             "\x0ex\x0f";
    }
    s += Csi("4;20r") + Csi("19;3H") + "Print ZN1_Temp" + Csi("20;3H") + Csi("1m") + "72.5" +
         Csi("0m") + "\r\n" + Csi("21;4H") + "R>";
    return s;
}

// The parser must carry partial-sequence state across Feed calls. Each session is compared fed
// whole, fed byte by byte, and split into two pieces at every possible point.
TEST(TerminalScreen, SplitFeedsGiveTheSameScreen) {
    const std::vector<std::pair<const char*, std::string>> sessions = {
        {"command window", InfinitySession()},
        {"replies and charsets", "ab\x05" + Csi("6n") + Esc("(0") + "lqk" + Esc("(B") + Csi("5n") +
                                     Esc("Z") + Esc("#8") + Csi("12;40H") + "\x05"},
        {"scrolling into the scrollback", Lines(1, 40) + Esc("M") + Csi("2;5r") + Lines(41, 45)},
        {"aborted and overlong sequences",
         Csi("12") + "\x18" + "A" + Csi(std::string(200, '7') + "H") + "B" + Csi("?1;2;3;4h") +
             Esc("(") + "\x1a" + "C" + Csi("3;1\rD")},
    };
    for (const auto& [name, bytes] : sessions) {
        SCOPED_TRACE(name);
        TTerminalScreen whole;
        const TSnapshot expected = Snapshot(whole, whole.Feed(bytes));

        TTerminalScreen single;
        std::string answer;
        for (char b : bytes) {
            answer += single.Feed(std::string_view(&b, 1));
        }
        EXPECT_TRUE(Snapshot(single, answer) == expected) << "byte by byte";

        for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
            TTerminalScreen two;
            std::string a = two.Feed(std::string_view(bytes).substr(0, cut));
            a += two.Feed(std::string_view(bytes).substr(cut));
            ASSERT_TRUE(Snapshot(two, a) == expected) << "cut at " << cut;
        }
        // BytesFed counts every byte handed to Feed, including bytes inside dropped or aborted
        // sequences.
        EXPECT_EQ(whole.BytesFed(), bytes.size());
    }
}

TEST(TerminalScreen, GarbageAndOverlongSequences) {
    // Huge parameters clamp rather than overflow, landing on 25;80. With 2000 separators, the 5
    // past the parameter bound has no effect and CUP homes. A 300-digit sequence is dropped up to
    // its H, so "ok" prints at home. A CR inside a sequence moves the cursor to column 1 before
    // CSI 2 C moves it to 3. A lone ESC at the end of a feed waits for the next feed.
    RunTable({
        {"huge parameters are clamped",
         Csi("99999999999999999999999;99999999999999999999H"),
         {},
         25,
         80},
        {"many parameters are bounded", Csi(std::string(2000, ';') + "5H"), {}, 1, 1},
        {"many parameters in SGR", Csi("1" + std::string(100, ';') + "4m") + "X", {{1, "X"}}, 1, 2},
        {"overlong sequence is dropped to its final byte",
         Csi(std::string(300, '1') + "H") + "ok",
         {{1, "ok"}},
         1,
         3},
        {"CAN aborts a sequence", "AB" + Csi("2") + "\x18" + "CD", {{1, "ABCD"}}, 1, 5},
        {"SUB aborts an escape", "A" + Esc("(") + "\x1a" + "0q", {{1, "A0q"}}, 1, 4},
        {"ESC restarts a sequence", Csi("2") + Csi("3;5H"), {}, 3, 5},
        {"CR inside a sequence is carried out", "AB" + Csi("\r2C") + "X", {{1, "ABX"}}, 1, 4},
        {"unknown CSI consumed", "A" + Csi("5z") + Csi("1;2$p") + "B", {{1, "AB"}}, 1, 3},
        {"unknown private modes ignored",
         Csi("?1049h") + Csi("?25l") + Csi("?1h") + "A",
         {{1, "A"}},
         1,
         2},
        {"ANSI modes ignored", Csi("4h") + Csi("20h") + "A\nB", {{1, "A"}, {2, " B"}}, 2, 3},
        {"keypad modes ignored", Esc("=") + Esc(">") + "A", {{1, "A"}}, 1, 2},
        {"unknown ESC finals consumed", Esc("Q") + Esc("#3") + Esc("%G") + "A", {{1, "A"}}, 1, 2},
        {"private marker after a parameter drops the sequence", Csi("1?h") + "A", {{1, "A"}}, 1, 2},
        {"colon drops the sequence", Csi("38:5:1m") + "A", {{1, "A"}}, 1, 2},
        {"Latin-1 byte after ESC ends the escape", Esc("\xe9") + "A", {{1, "A"}}, 1, 2},
        {"lone ESC at the end waits", "A\x1b", {{1, "A"}}, 1, 2},
    });
}

TEST(TerminalScreen, RandomBytesKeepTheScreenSound) {
    // A fixed seed makes every run feed the same bytes, so a failure can be reproduced.
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> pick(0, 255);
    const std::string alphabet = "\x1b[;?0123456789HJKmrABCDLMPX@nc()#78DEMZ\r\n\b\t\x0e\x0fqx ";
    for (int round = 0; round < 50; ++round) {
        TTerminalScreen screen(200);
        std::string bytes;
        for (int i = 0; i < 4000; ++i) {
            const int v = pick(random);
            // Values below 128 are mapped into an alphabet of sequence-building characters so that
            // well-formed and half-formed sequences are frequent; values 128..255 go through as
            // raw high bytes.
            bytes += v < 128 ? alphabet[static_cast<std::size_t>(v) % alphabet.size()]
                             : static_cast<char>(v);
        }
        screen.Feed(bytes);
        ExpectSound(screen);
        EXPECT_LE(screen.ScrollbackSize(), 200U);
        EXPECT_GE(screen.RegionTop(), 1);
        // Whatever the input, the region keeps 1 <= top < bottom <= 25 and the scrollback stays
        // within the asked capacity.
        EXPECT_LT(screen.RegionTop(), screen.RegionBottom());
        EXPECT_LE(screen.RegionBottom(), 25);
        EXPECT_EQ(screen.CopyLastLines(1000).size(), screen.ScrollbackSize() + 25);
    }
}

// The Infinity command window: a bordered screen, the scrolling region rows 4..20 in which the
// panel echoes the command and prints its answer, and the prompt on row 21.
TEST(TerminalScreen, InfinityCommandWindow) {
    TTerminalScreen screen;
    screen.Feed(InfinitySession());
    ExpectSound(screen);

    EXPECT_EQ(screen.RegionTop(), 4);
    EXPECT_EQ(screen.RegionBottom(), 20);
    EXPECT_EQ(screen.CursorRow(), 21);
    EXPECT_EQ(screen.CursorColumn(), 6); // "R>" typed at 21/4

    const std::string blank = "|" + std::string(78, ' ') + "|";
    EXPECT_EQ(Trimmed(screen.Row(1)), "+----+ Infinity");
    // The LF at row 20 scrolled rows 4..20 by one: the echo moved to row 18, the answer to
    // row 19, row 20 is new and blank (the panel redraws its borders there).
    EXPECT_EQ(screen.Row(18), "| Print ZN1_Temp" + std::string(63, ' ') + "|");
    EXPECT_EQ(screen.Row(19), "| 72.5" + std::string(73, ' ') + "|");
    EXPECT_EQ(Trimmed(screen.Row(20)), "");
    // Column 3 of row 19 is the '7' of "72.5", written after SGR 1; column 1 is the border written
    // inside SO.
    EXPECT_TRUE(screen.Cell(19, 3).bold);
    EXPECT_TRUE(screen.Cell(19, 1).lineDrawing);
    // Rows outside the region stayed where they were.
    EXPECT_EQ(screen.Row(2), blank);
    EXPECT_EQ(screen.Row(3), blank);
    EXPECT_EQ(screen.Row(21).substr(0, 6), "|  R> ");
    EXPECT_EQ(screen.Row(21).back(), '|');
    EXPECT_EQ(screen.Row(22), blank);
    EXPECT_EQ(screen.ScrollbackSize(), 0U); // a region below row 1 keeps no lines

    // A full window of answers scrolls inside the region only.
    for (int i = 0; i < 30; ++i) {
        // Each pass redraws the row-20 borders, writes an answer and sends CRLF at the region
        // bottom, which scrolls rows 4..20 by one. After 30 passes, row 19 holds the last answer.
        screen.Feed(Csi("20;1H") + "\x0ex" + Csi("20;80H") + "x\x0f" + Csi("20;3H") + "answer " +
                    std::to_string(i) + "\r\n" + Csi("21;4H"));
    }
    EXPECT_EQ(screen.Row(19).substr(0, 12), "| answer 29 ");
    EXPECT_EQ(screen.Row(3), blank);
    EXPECT_EQ(screen.Row(21).substr(0, 6), "|  R> ");
    EXPECT_EQ(screen.ScrollbackSize(), 0U);
    EXPECT_EQ(screen.CursorRow(), 21);
    EXPECT_EQ(screen.CursorColumn(), 4);
}

TEST(TerminalScreen, ResetAndVersion) {
    // Version rises on every change of state, stays the same on an empty feed, and rises again on
    // Reset.
    TTerminalScreen screen;
    const std::uint64_t start = screen.Version();
    const std::string setup =
        Lines(1, 30) + Csi("1m") + Csi("5;9r") + Esc("(0") + Csi("?6h") + Esc("7");
    screen.Feed(setup);
    const std::uint64_t fed = screen.Version();
    EXPECT_GT(fed, start);
    screen.Feed("");
    EXPECT_EQ(screen.Version(), fed);
    const std::size_t kept = screen.ScrollbackSize();

    // Reset clears the screen state, region, cursor, saved cursor, character set and origin mode,
    // but keeps the scrollback.
    screen.Reset();
    EXPECT_GT(screen.Version(), fed);
    EXPECT_EQ(screen.ScrollbackSize(), kept);
    EXPECT_EQ(screen.RegionTop(), 1);
    EXPECT_EQ(screen.RegionBottom(), 25);
    EXPECT_EQ(screen.CursorRow(), 1);
    EXPECT_EQ(screen.CursorColumn(), 1);
    screen.Feed(Esc("8") + "q");
    EXPECT_EQ(Trimmed(screen.Row(1)), "q"); // saved cursor, charset and origin mode are gone
    EXPECT_FALSE(screen.Cell(1, 1).bold);
    EXPECT_EQ(Trimmed(screen.Row(2)), "");
    // The second feed is 3 bytes: ESC, '8' and 'q'.
    EXPECT_EQ(screen.BytesFed(), setup.size() + 3);
}

} // namespace
