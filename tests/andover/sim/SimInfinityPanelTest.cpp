// The simulated Infinity panel against a port on an in-memory cable, on virtual time, with the
// driver's own terminal screen reading what it draws: the logon dialogue, the menu and the
// command window, every command's screen, the reload, alarms, pacing and the fault knobs. The
// driver's tests trust this panel, so the screens it draws are pinned down here.
#include "SimInfinityPanel.h"

#include "AndoverText.h"
#include "ComPort.h"
#include "MemoryPort.h"
#include "SimModem.h"
#include "TerminalScreen.h"
#include "VirtualClock.h"

#include <QByteArray>
#include <QLocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace vnt;
using vnt::andover::TTerminalScreen;
using vnt::sim::TSimInfinityPanel;
using vnt::test::VirtualClock;
using State = vnt::sim::TSimInfinityPanel::State;

namespace {

// The PF4 key sequence; logOn sends it to move from the ready state into the command window, and
// the menu tests toggle between window and menu with it.
const QByteArray kPf4("\x1BOS");
// Cursor to row 21 column 4, drawn after every answer; untilPrompt takes its arrival at the end of
// got as the answer's end, and tests count it to prove one prompt per command.
const QByteArray kPrompt("\x1B[21;4H");

// Converts to std::string so gtest compares byte content and prints it readably in failure
// messages.
std::string S(const QByteArray& b) {
    return b.toStdString();
}

// A row without its border characters and trailing spaces, as the driver reads it.
std::string Inner(const std::string& row) {
    // Rows shorter than two characters have no interior, and row.size() - 2 would wrap around as
    // an unsigned size, so they read as empty.
    if (row.size() < 2) {
        return {};
    }
    // Drops the first and last character, the border columns 0 and 79 of an 80-column row, e.g.
    // "|R>P DAT  |" gives "R>P DAT  ".
    std::string s = row.substr(1, row.size() - 2);
    // Only trailing spaces go; leading ones stay, so the quick list rows can be checked by column,
    // e.g. 57 spaces before "[60:41.2 ]".
    while (!s.empty() && s.back() == ' ') {
        s.pop_back();
    }
    return s;
}

// The characters the panel frames its window with; tests check columns 0 and 79 of a row with it.
bool IsBorder(char c) {
    return c == '|' || c == '-' || c == '+';
}

// One arrival at the driver's end with its virtual time, used to time paced output and to prove an
// alarm came split over several arrivals.
struct TChunk {
    qint64 atMs;
    QByteArray bytes;
};

// The driver's end of the cable feeds a terminal screen and keeps what arrived; the panel sits
// on the other end with its demo content.
class InfinityPanel : public ::testing::Test {
protected:
    // Both ends of the in-memory cable are opened before the panel exists, so the panel starts on
    // a port that is already open.
    InfinityPanel() {
        driver.openOnDevice(cable.end(0));
        simPort.openOnDevice(cable.end(1));
        // Each arrival is kept whole in got, stamped in chunks and drawn on the screen; whatever
        // the screen's Feed hands back is written to the panel, as the driver's terminal would
        // answer.
        QObject::connect(&driver, &TComPort::dataAvailable, [this](const QByteArray& d) {
            got += d;
            chunks.push_back({clock.monotonicMs(), d});
            const std::string reply =
                screen.Feed(std::string_view(d.constData(), static_cast<std::size_t>(d.size())));
            if (!reply.empty()) {
                driver.write(QByteArray::fromStdString(reply));
            }
        });
        // The panel owns nothing of simPort; the fixture keeps the port alive longer because panel
        // is declared after it and so destroyed first.
        panel = std::make_unique<TSimInfinityPanel>(&simPort);
        // Demo content supplies the points, the AHU quick list, schedules, trend logs and pending
        // alarms that the tests read, e.g. DAT = 12.5 DEG F.
        panel->addDemoContent();
    }

    // Sends and lets virtual time run.
    void send(const QByteArray& bytes, qint64 ms = 1000) {
        // Clearing first means assertions see only this exchange; time then runs a fixed amount
        // instead of waiting for a condition.
        got.clear();
        chunks.clear();
        driver.write(bytes);
        clock.advance(ms);
    }
    // Runs until the panel has drawn its prompt and sent everything.
    bool untilPrompt(qint64 maxMs = 20000) {
        // Both conditions are needed: a prompt at the end of got with paced bytes still queued
        // would let later output land after the check. Fails after maxMs of virtual time.
        return clock.runUntil(
            [this] { return got.endsWith(kPrompt) && panel->pendingOutput() == 0; }, maxMs);
    }
    // Types a command line and waits for the prompt after its answer.
    void command(const QByteArray& line) {
        // Appends CR itself, so callers pass a line without one; a failed ASSERT here only leaves
        // this helper, and the calling test carries on.
        got.clear();
        chunks.clear();
        driver.write(line + "\r");
        ASSERT_TRUE(untilPrompt())
            << line.toStdString() << ": no prompt; got " << got.toStdString();
    }
    // "Load -o -m" up to the reload's invitation.
    void startReload() {
        // Only got is cleared, chunks keep earlier arrivals; the wait is bounded at 5000 virtual
        // ms.
        got.clear();
        driver.write("Load -o -m\r");
        ASSERT_TRUE(clock.runUntil([this] { return got.contains("[<ESC> to abort]"); }, 5000));
        // Lets 100 virtual ms pass after the invitation before the state is asserted.
        clock.advance(100);
        ASSERT_EQ(panel->state(), State::Reload);
    }
    // Precondition: the panel is logged off. Ctrl-Z opens the logon screen (cursor at row 24
    // column 1), user and password are both vnt, then PF4 reaches the command window.
    void logOn() {
        send("\x1A");
        ASSERT_TRUE(got.endsWith("[24;1H"));
        send("vnt\rvnt\r");
        ASSERT_TRUE(got.contains("R>"));
        got.clear();
        driver.write(kPf4);
        ASSERT_TRUE(untilPrompt());
        ASSERT_EQ(panel->state(), State::Command);
    }
    // Rows are numbered from 1, as on the screen.
    std::string row(int r) const { return screen.Row(r); }
    // Copies screen rows 1..25 into the zero-based array the driver's parsers take, so row r lands
    // at index r - 1.
    andover::TScreenRows rows() const {
        andover::TScreenRows out;
        for (int r = 1; r <= 25; ++r) {
            out[static_cast<std::size_t>(r - 1)] = screen.Row(r);
        }
        return out;
    }
    // The row as the driver reads it, border and trailing spaces removed.
    std::string inner(int r) const { return Inner(screen.Row(r)); }
    // Row 19 holds "R>" and the command from column 4.
    bool echoOn(int r, const std::string& cmd) const {
        // Assumes a border at index 0, "R>" at indexes 1-2 and the command from index 3; e.g.
        // "|R>P DAT" passes for "P DAT".
        const std::string text = row(r);
        return text.substr(1, 2) == "R>" && text.substr(3, cmd.size()) == cmd;
    }
    // The state after every answer: cursor at row 21 column 4 and row 21 starting with the border
    // and "R>".
    void expectPromptCursor() const {
        EXPECT_EQ(screen.CursorRow(), 21);
        EXPECT_EQ(screen.CursorColumn(), 4);
        EXPECT_EQ(row(21).substr(0, 3), "|R>");
    }

    // The panel's clock reads from this virtual start, which is why "P Time" answers "December 13
    // 2026 09:..".
    VirtualClock clock{QDateTime(QDate(2026, 12, 13), QTime(9, 0, 0))};
    // Declared before the cable, ports and panel, so the clock is installed before any of them is
    // built and removed only after all are destroyed.
    ScopedClock guard{clock};
    sim::TMemoryPortPair cable;
    TComPort driver;
    TComPort simPort;
    // Held by pointer so a test can drop it and put a modem-attached panel on the same port.
    std::unique_ptr<TSimInfinityPanel> panel;
    TTerminalScreen screen;
    // Every byte the driver has received since the last clear.
    QByteArray got;
    // The same bytes as got, split as they arrived, with their virtual times.
    std::vector<TChunk> chunks;
};

} // namespace

// ---- Logon, menu and command window ---------------------------------------------------------

TEST_F(InfinityPanel, LoggedOffIgnoresEverythingButCtrlZ) {
    // Without pacing all output is due at once, so an empty got after a full second means nothing
    // was sent.
    panel->setPacing(false);
    // Keys that act in the other states: LOGOUT, empty lines, WINDOW, PF4 and two XON bytes.
    send("LOGOUT\r\rWINDOW" + kPf4 + "\x11\x11");
    EXPECT_TRUE(got.isEmpty()) << S(got);
    EXPECT_EQ(panel->state(), State::LoggedOff);
    // Ctrl-Z is the one key that leaves the logged-off state.
    send("\x1A");
    EXPECT_TRUE(got.endsWith("\x1B[24;1H"));
    EXPECT_EQ(panel->state(), State::Logon);
    EXPECT_NE(row(10).find("User Name:"), std::string::npos);
    EXPECT_NE(row(12).find("Password:"), std::string::npos);
    EXPECT_EQ(screen.CursorRow(), 24);
    EXPECT_EQ(screen.CursorColumn(), 1);
}

// Each case types a user and password after PF4; reject sets the panel's rejectLogon knob, and
// good is whether the ready prompt must follow.
TEST_F(InfinityPanel, LogonDialogue) {
    struct Case {
        const char* name;
        QByteArray typed;
        bool reject;
        bool good;
    };
    const Case cases[] = {
        {"right", "vnt\rvnt\r", false, true},
        {"user in any case", "VNT\rvnt\r", false, true},
        {"wrong password", "vnt\rVNT\r", false, false},
        {"wrong user", "bob\rvnt\r", false, false},
        {"empty", "\r\r", false, false},
        {"refused by the knob", "vnt\rvnt\r", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the panel back to logged off so every case begins with Ctrl-Z, whatever the last
        // case left.
        panel->resetLine();
        panel->rejectLogon = c.reject;
        // Read before the case so exactly one logon is counted for a good case.
        const int logons = panel->counters().logons;
        send("\x1A");
        // PF4 on the logon screen is ignored, as the driver sends it before the user name.
        send(kPf4 + c.typed, 2000);
        if (c.good) {
            EXPECT_TRUE(got.contains("R>")) << S(got);
            EXPECT_EQ(panel->state(), State::Ready);
            EXPECT_EQ(panel->counters().logons, logons + 1);
            // A good logon leaves the password out of the bytes sent back.
            EXPECT_FALSE(got.contains("vnt\rvnt")) << "password echoed";
        } else {
            EXPECT_FALSE(got.contains("R>")) << S(got);
            EXPECT_TRUE(got.contains("Invalid logon"));
            EXPECT_TRUE(got.endsWith("[24;1H"));
            EXPECT_EQ(panel->state(), State::Logon);
            EXPECT_NE(row(12).find("Password:"), std::string::npos);
        }
    }
    // The user name is echoed on the logon screen, the password is not.
    panel->resetLine();
    send("\x1A");
    // No CR after the password, so it is still being typed when the rows are searched.
    send("vnt\rsecret");
    EXPECT_NE(row(10).find("vnt"), std::string::npos);
    // Searches all 25 rows, so the password is drawn nowhere.
    for (int r = 1; r <= 25; ++r) {
        EXPECT_EQ(row(r).find("secret"), std::string::npos) << r;
    }
}

// The command window, the scroll region, the top menu and both ways of logging off.
TEST_F(InfinityPanel, Pf4MovesBetweenCommandWindowAndTopMenu) {
    logOn();
    expectPromptCursor();
    // Row 2 is the window title with the panel name twice.
    EXPECT_NE(row(2).find("Command Window - PANEL1 - PANEL1"), std::string::npos) << row(2);
    // Rows 3 to 22 are framed: column 0 and column 79 hold border characters.
    for (int r = 3; r <= 22; ++r) {
        EXPECT_TRUE(IsBorder(row(r)[0]) && IsBorder(row(r)[79])) << r << ": " << row(r);
    }
    // Answers scroll within rows 4 to 20, so the newest echo and answer sit on rows 19 and 20.
    EXPECT_EQ(screen.RegionTop(), 4);
    EXPECT_EQ(screen.RegionBottom(), 20);
    // ^Z while logged on changes nothing.
    send("\x1A");
    EXPECT_TRUE(got.isEmpty());
    EXPECT_EQ(panel->state(), State::Command);

    send(kPf4);
    EXPECT_EQ(panel->state(), State::TopMenu);
    // The menu puts the cursor on row 1 and draws no command prompt.
    EXPECT_EQ(screen.CursorRow(), 1);
    EXPECT_FALSE(got.contains("[21;4H"));
    // An unknown menu choice leaves the panel in the menu.
    send("X\r");
    EXPECT_EQ(panel->state(), State::TopMenu);
    send(kPf4);
    EXPECT_EQ(panel->state(), State::Command);
    expectPromptCursor();
    EXPECT_TRUE(got.endsWith(kPrompt));
    // Logging off from the menu.
    send(kPf4);
    // L logs off from the menu without drawing the logon screen.
    send("L\r");
    EXPECT_EQ(panel->state(), State::LoggedOff);
    EXPECT_FALSE(got.contains("[24;1H"));
    // LOGOUT from the command window.
    logOn();
    send("LOGOUT\r");
    EXPECT_EQ(panel->state(), State::LoggedOff);
}

TEST_F(InfinityPanel, TypedCharactersEchoAtThePrompt) {
    logOn();
    // The backspace removes the X, so the line reads "P DAT".
    send("P DAX\bT");
    EXPECT_EQ(row(21).substr(0, 8), "|R>P DAT");
    // Typing starts at column 4, so five characters leave the cursor at column 9.
    EXPECT_EQ(screen.CursorColumn(), 9);
    // A long line is echoed up to column 79 only; the border stays.
    send(QByteArray(90, 'A'));
    // 90 characters from column 4 would run past the frame; index 78 is the last one drawn.
    EXPECT_EQ(row(21)[78], 'A');
    EXPECT_TRUE(IsBorder(row(21)[79]));
}

// ---- Commands --------------------------------------------------------------------------------

TEST_F(InfinityPanel, OneLineAnswersScrollUnderTheirEcho) {
    logOn();
    struct Case {
        const char* typed;
        const char* answer;
    };
    // Values, attributes, numeric lists (normalised, so "2.50" prints 2.5) and each error text the
    // panel has.
    const Case cases[] = {
        {"P DAT", "DAT = 12.5 DEG F"},
        {"print oat", "OAT = 41.2 DEG F"},
        {"Print AHU1", "AHU1 = On"},
        {"P DAT State", "State = Enabled"},
        {"P dat state", "State = Enabled"},
        {"P Scan", "10 msec"},
        {"P 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"P 1,2.50,-3", "1 2.5 -3"},
        {"P 1,x", "Used an incorrect function argument"},
        {"P NOPE", "No item with that name exists"},
        {"P NOPE State", "No item with that name exists"},
        {"P Time State", "Attribute does not apply to the item type"},
        {"P DAT Colour", "Attribute does not apply to the item type"},
        {"Enable Time", "Attribute does not apply to the item type"},
        {"Disable NOPE", "No item with that name exists"},
        {"NOPE = 1", "No item with that name exists"},
        {"SchDump(PANEL1 NOPE)", "No item with that name exists"},
        {"TrendDump(NOPE)", "No item with that name exists"},
        {"QL_NOPE 1", "No item with that name exists"},
        {"QL_AHU 2", "Used an incorrect function argument"},
        {"Time=StrToDate(\"Smarch 5 2004 14:03:09\")", "Used an incorrect function argument"},
        {"Time=StrToDate(\"February 30 2004 14:03:09\")", "Used an incorrect function argument"},
        {"Time = 5", "Used an incorrect function argument"},
        {"WINDOW", "Incorrect path name"},
        {"Bogus command", "Incorrect path name"},
    };
    // For a one-line answer the echo scrolls to row 19, the answer sits on row 20 and exactly one
    // prompt follows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        command(c.typed);
        EXPECT_TRUE(echoOn(19, c.typed)) << row(19);
        EXPECT_EQ(inner(20), c.answer);
        expectPromptCursor();
        EXPECT_EQ(got.count("[21;4H"), 1);
    }
    // A point with an empty value prints NOTSET.
    panel->points[QStringLiteral("SPARE")] = {};
    command("P SPARE");
    EXPECT_EQ(inner(20), "SPARE = NOTSET");
}

TEST_F(InfinityPanel, ModifyEnableAndDisableLeaveTheirEchoOnRow20) {
    logOn();
    struct Case {
        const char* typed;
        const char* point;
        const char* value;
        bool enabled;
    };
    // Cases run in order and build on one another: "Disable DAT" keeps 56.5 from the case before
    // it.
    const Case cases[] = {
        {"DAT = 55", "DAT", "55", true},         {"dat = 56.5", "DAT", "56.5", true},
        {"AHU1 = \"Off\"", "AHU1", "Off", true}, {"Disable DAT", "DAT", "56.5", false},
        {"Enable DAT", "DAT", "56.5", true},     {"disable ahu2", "AHU2", "Off", false},
    };
    // These commands print no answer line, so their echo stays on row 20.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        command(c.typed);
        EXPECT_TRUE(echoOn(20, c.typed)) << row(20);
        const sim::TSimAndoverPoint* p = panel->findPoint(QString::fromLatin1(c.point));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->value.toStdString(), c.value);
        EXPECT_EQ(p->enabled, c.enabled);
    }
    // The unit survives a modify: only the value changes.
    command("P DAT");
    EXPECT_EQ(inner(20), "DAT = 56.5 DEG F");
    command("P AHU2 State");
    EXPECT_EQ(inner(20), "State = Disabled");
    // An empty line leaves its echo on row 20.
    command("");
    EXPECT_EQ(inner(20), "R>");
    expectPromptCursor();
}

TEST_F(InfinityPanel, TimeIsSetAndReadAsAPanelDate) {
    logOn();
    command("P Time");
    // Only the date and hour are checked, since the logon took some seconds of virtual time.
    EXPECT_EQ(inner(20).substr(0, 20), "December 13 2026 09:");
    command("Time=StrToDate(\"April 5 2004 14:03:09\")");
    EXPECT_NE(row(20).find("StrToDate"), std::string::npos);
    const QDateTime set(QDate(2004, 4, 5), QTime(14, 3, 9));
    // Within a second of the typed time.
    EXPECT_LE(std::abs(panel->panelTime().secsTo(set)), 1);
    // 61 virtual seconds later the panel clock must have moved with the virtual clock.
    clock.advance(61000);
    command("P Time");
    // The C locale keeps English month names whatever the system locale is.
    const QDateTime read = QLocale::c().toDateTime(QString::fromStdString(inner(20)),
                                                   QStringLiteral("MMMM d yyyy HH:mm:ss"));
    ASSERT_TRUE(read.isValid()) << inner(20);
    const qint64 ahead = set.secsTo(read);
    // 61 seconds plus up to two for the commands' own exchanges.
    EXPECT_GE(ahead, 61);
    EXPECT_LE(ahead, 63);
}

// The demo AHU list holds items 1 to 4; page 1 shows items 1 to 60, four per row on rows 6 to 20,
// each item n at column ((n-1)%4)*19 of row 6+(n-1)/4.
TEST_F(InfinityPanel, QuickListPages) {
    panel->points[QStringLiteral("SPARE")] = {};
    // An 18-character value, too long for its 19-column field.
    panel->points[QStringLiteral("LONG")] = {QStringLiteral("123456789012345678"), {}, true};
    auto& list = panel->quickLists[QStringLiteral("AHU")];
    // Item 5 lands on row 7 column 0; item 8 on row 7 column 57.
    list.emplace_back(5, QStringLiteral("SPARE"));
    list.emplace_back(8, QStringLiteral("LONG"));
    list.emplace_back(60, QStringLiteral("OAT"));
    list.emplace_back(67, QStringLiteral("SPARE"));
    // A point that does not exist; on page 2 it shows as local item 01 with NOTSET.
    list.emplace_back(61, QStringLiteral("GONE"));
    logOn();
    command("QL_AHU 1");
    EXPECT_EQ(inner(5), "[QL_AHU:1/2]");
    // Each field is "[nn:value ]" padded to 19 columns.
    EXPECT_EQ(inner(6), "[01:On ]           [02:Off ]          [03:12.5 ]         [04:41.2 ]");
    // "[08:" plus 13 digits plus " ]" fills exactly 19 columns, so LONG loses its last five
    // digits.
    EXPECT_EQ(inner(7),
              "[05:NOTSET ]                                             [08:1234567890123 ]");
    for (int r = 8; r <= 19; ++r) {
        EXPECT_EQ(inner(r), "") << r;
    }
    // Item 60: (59%4)*19 = 57 columns in, row 6 + 59/4 = 20.
    EXPECT_EQ(inner(20), std::string(57, ' ') + "[60:41.2 ]");
    expectPromptCursor();

    // The list name is matched in any case.
    command("ql_ahu 2");
    EXPECT_EQ(inner(5), "[QL_AHU:2/2]");
    // Page 2 numbers its items from 1: item 61 shows as 01 and item 67 as 07, on row 7 at column
    // 38.
    EXPECT_EQ(inner(6), "[01:NOTSET ]");
    EXPECT_EQ(inner(7), std::string(38, ' ') + "[07:NOTSET ]");
    for (int r = 5; r <= 21; ++r) {
        EXPECT_TRUE(IsBorder(row(r)[0]) && IsBorder(row(r)[79])) << r;
    }
}

// 169 schedule values, index 0 to 168, dumped on rows 7 to 20.
TEST_F(InfinityPanel, ScheduleDumpFillsRows7To20) {
    std::vector<double> values(169);
    for (std::size_t k = 0; k < values.size(); ++k) {
        // Values below 2400 in steps of 7, so most are whole numbers.
        values[k] = static_cast<double>(k * 7 % 2400);
    }
    values[3] = 7.5;
    // NaN prints as NOT SET.
    values[130] = std::numeric_limits<double>::quiet_NaN();
    values[168] = 999999;
    // Stored under upper-case names, yet found from the lower-case command below.
    panel->schedules[{QStringLiteral("PANEL1"), QStringLiteral("OCC")}] = values;
    logOn();
    command("SchDump(panel1 occ)");
    EXPECT_TRUE(got.contains("[End]"));
    EXPECT_LT(got.indexOf("[End]"), got.indexOf(kPrompt));
    // The header repeats the names as typed.
    EXPECT_EQ(inner(5), "[panel1 occ]");
    // Rows 7 to 14 hold 15 values each (120), row 15 holds 9 and rows 16 to 20 hold 8 each (40):
    // 169 in all.
    const int counts[] = {15, 15, 15, 15, 15, 15, 15, 15, 9, 8, 8, 8, 8, 8};
    std::size_t k = 0;
    for (int r = 7; r <= 20; ++r) {
        SCOPED_TRACE(r);
        std::string expect;
        for (int i = 0; i < counts[r - 7]; ++i, ++k) {
            const double v = values[k];
            // Each value is printed with up to 10 significant digits and followed by '@'.
            expect +=
                std::isnan(v) ? std::string("NOT SET") : QString::number(v, 'g', 10).toStdString();
            expect += '@';
        }
        EXPECT_EQ(inner(r), expect);
        EXPECT_TRUE(IsBorder(row(r)[0]) && IsBorder(row(r)[79]));
    }
    // Every value was on screen exactly once.
    EXPECT_EQ(k, 169u);
    expectPromptCursor();
    command("SchDump(PANEL1)");
    // With only one name the command is refused.
    EXPECT_EQ(inner(20), "Used an incorrect function argument");
}

TEST_F(InfinityPanel, TrendDumpFillsRows5To20) {
    sim::TSimTrendLog log;
    log.start = QDateTime(QDate(2026, 12, 13), QTime(9, 0, 0));
    // One day, one hour, two minutes and three seconds: 90123 seconds, shown as "1 01:02:03".
    log.intervalSecs = 86400 + 3600 + 2 * 60 + 3;
    for (int d = 0; d < 10; ++d) {
        // Ten samples, 50 to 52.25 in steps of 0.25.
        log.values.push_back(50 + d * 0.25);
    }
    panel->trendLogs[QStringLiteral("RoomLog")] = log;
    logOn();
    command("TrendDump(roomlog)");
    EXPECT_TRUE(got.contains("[END]"));
    // The header holds the log name as stored, the start time and the interval.
    EXPECT_EQ(inner(5), "[RoomLog][December 13 2026 09:00:00][1 01:02:03]");
    EXPECT_EQ(inner(6), "[50][50.25][50.5][50.75][51][51.25]");
    // Six fields a row; slots past the last sample print "[ ]".
    EXPECT_EQ(inner(7), "[51.5][51.75][52][52.25][ ][ ]");
    for (int r = 8; r <= 19; ++r) {
        EXPECT_EQ(inner(r), "[ ][ ][ ][ ][ ][ ]") << r;
    }
    // Rows 6 to 20 hold 15 rows of 6, so 90 slots; the end marker follows the last one.
    EXPECT_EQ(inner(20), "[ ][ ][ ][ ][ ][ ][END]");
    expectPromptCursor();

    // A full log of 90 samples: the last on row 20 before the end marker.
    panel->trendLogs[QStringLiteral("RoomLog")].values.assign(95, 1234567.125);
    // Each value keeps ten characters here, rounded to two decimals.
    command("TrendDump(RoomLog)");
    const std::string last = inner(20);
    // Values too long for a field lose digits, never their magnitude.
    EXPECT_EQ(last,
              "[1234567.13][1234567.13][1234567.13][1234567.13][1234567.13][1234567.13][END]");
}

TEST_F(InfinityPanel, AlarmPrintProgram) {
    logOn();
    command("VntAlarmPrint");
    // Two pending alarms push the echo up to row 18.
    EXPECT_TRUE(echoOn(18, "VntAlarmPrint"));
    EXPECT_EQ(inner(19), "{A1High supply air temperature <DAT>}");
    EXPECT_EQ(inner(20), "{M2Filter dirty <AHU1>}");
    EXPECT_TRUE(got.contains("{A1High supply air temperature <DAT>}"));
    // Printing empties the queue, so the second run prints nothing and its echo stays on row 20.
    EXPECT_TRUE(panel->pendingAlarms.isEmpty());
    command("VntAlarmPrint");
    EXPECT_TRUE(echoOn(20, "VntAlarmPrint"));
    // With no tag the " <tag>" part is left out: type letter, priority and text in braces.
    EXPECT_EQ(TSimInfinityPanel::AlarmText('W', 3, QStringLiteral("Door"), {}).toStdString(),
              "{W3Door}");
}

// ---- Reload ----------------------------------------------------------------------------------

namespace {

// The reload lines that write schedule `object` with values[1..168] as the driver types them.
QByteArray ReloadLines(const QByteArray& object, bool on, const std::vector<QByteArray>& items) {
    // The lines a reload of a 168-item numeric schedule takes, one per CR, with On or Off as its
    // value; items needs at least 168 entries.
    QByteArray out = "BeginController : PANEL1\rObject : " + object +
                     "\rType : Numeric\rFormat : ####\rSize : 168\rSetPoint : True\r" +
                     (on ? "Value : On\r" : "Value : Off\r") + "Array :\r";
    // Item n carries items[n - 1], so Items(100) writes 101 to item 1.
    for (std::size_t n = 1; n <= 168; ++n) {
        out += "[" + QByteArray::number(static_cast<qulonglong>(n)) + "] = " + items[n - 1] + "\r";
    }
    // After the end of reload come an empty line and two XON bytes.
    return out + "EndArray\rEndObject\rEndController\rEndOfReload\r\r\x11\x11";
}

// Values start+1 to start+168, e.g. Items(100) gives 101 up to 268.
std::vector<QByteArray> Items(int start) {
    std::vector<QByteArray> items;
    for (int n = 1; n <= 168; ++n) {
        items.push_back(QByteArray::number(start + n));
    }
    return items;
}

} // namespace

// A full reload stores a schedule, and writing it again replaces it.
TEST_F(InfinityPanel, ReloadStoresTheSchedule) {
    logOn();
    got.clear();
    // A leading CR before the command is accepted.
    driver.write("\rLoad -o -m\r");
    ASSERT_TRUE(clock.runUntil([this] { return got.contains("[<ESC> to abort]"); }, 5000));
    clock.advance(200);
    // The reload waits for its lines and draws no prompt.
    EXPECT_FALSE(got.endsWith(kPrompt));
    EXPECT_EQ(panel->state(), State::Reload);
    got.clear();
    driver.write("\r" + ReloadLines("NEWSCHED", true, Items(100)));
    ASSERT_TRUE(untilPrompt());
    EXPECT_TRUE(got.contains("Reload complete"));
    // No error marker in the output.
    EXPECT_FALSE(got.contains("[["));
    EXPECT_EQ(panel->state(), State::Command);
    EXPECT_EQ(panel->counters().reloads, 1);
    const std::vector<double>* stored =
        panel->findSchedule(QStringLiteral("panel1"), QStringLiteral("newsched"));
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->size(), 169u);
    // Index 0 holds the object's value: 1 for On here, 0 after the Off reload below.
    EXPECT_EQ((*stored)[0], 1);
    EXPECT_EQ((*stored)[1], 101);
    EXPECT_EQ((*stored)[168], 268);
    // Lines were taken without echo.
    EXPECT_FALSE(got.contains("[5] = 105"));
    // Writing it again with Off replaces it.
    startReload();
    // The same object written again, this time Off with values 1 to 168.
    driver.write("\r" + ReloadLines("NEWSCHED", false, Items(0)));
    ASSERT_TRUE(untilPrompt());
    EXPECT_EQ((*panel->findSchedule(QStringLiteral("PANEL1"), QStringLiteral("NEWSCHED")))[0], 0);
    // The demo schedule plus NEWSCHED: the second reload replaced it instead of adding another.
    EXPECT_EQ(panel->schedules.size(), 2u);
    command("SchDump(PANEL1 NEWSCHED)");
    // Row 7 shows indexes 0 to 14: the Off value 0 and then items 1 to 14.
    EXPECT_EQ(inner(7), "0@1@2@3@4@5@6@7@8@9@10@11@12@13@14@");
}

// Each faulty reload is reported by line, counted, cleared by the driver's escape and leaves no
// schedule behind.
TEST_F(InfinityPanel, ReloadErrorsAndAbort) {
    logOn();
    struct Case {
        const char* name;
        QByteArray lines;
        int errorLine; // counted from the line after "Load", empty ones included
    };
    std::vector<QByteArray> badValue = Items(0);
    badValue[4] = "abc";
    QByteArray wrongOrder = ReloadLines("S", true, Items(0));
    wrongOrder.replace("[7] = 7\r", "[8] = 7\r");
    QByteArray badSize = ReloadLines("S", true, Items(0));
    badSize.replace("Size : 168", "Size : 12");
    // Error line numbers follow the count described above.
    const Case cases[] = {
        {"bad value", ReloadLines("S", true, badValue), 14},
        {"item out of order", wrongOrder, 16},
        {"wrong size", badSize, 6},
        {"no controller", "Object : S\r", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startReload();
        // Read before the case so exactly one error is counted.
        const int errors = panel->counters().reloadErrors;
        got.clear();
        driver.write("\r" + c.lines);
        // Waits for the close of the error marker before checking its number.
        ASSERT_TRUE(clock.runUntil([this] { return got.contains("]]"); }, 5000));
        EXPECT_TRUE(got.contains("[[Error in line " + QByteArray::number(c.errorLine) + "]]"))
            << S(got);
        EXPECT_EQ(panel->counters().reloadErrors, errors + 1);
        // The driver's way out: CR, XON, XON, ESC, ESC.
        driver.write("\r\x11\x11\x1B\x1B");
        // Untilprompt proves the escape returned to the command window.
        ASSERT_TRUE(untilPrompt());
        // Lines after the error were dropped up to EndOfReload, where there is one.
        EXPECT_EQ(got.contains("Reload failed"), c.lines.contains("EndOfReload"));
        // Every case ends in the command window, whether or not it saw EndOfReload.
        EXPECT_EQ(panel->state(), State::Command);
        // No partial schedule is kept from a failed reload.
        EXPECT_EQ(panel->findSchedule(QStringLiteral("PANEL1"), QStringLiteral("S")), nullptr);
        // The command window works again, and the lone ESC left over swallows nothing of the
        // next command (one tick later), not even a first letter that could follow ESC.
        clock.advance(100);
        // A modify and a print in a row prove the window takes commands again.
        command("OAT = 42.5");
        EXPECT_EQ(panel->findPoint(QStringLiteral("OAT"))->value.toStdString(), "42.5");
        command("P DAT");
        EXPECT_EQ(inner(20), "DAT = 12.5 DEG F");
    }
    // ESC in the middle of a reload.
    const int aborts = panel->counters().reloadAborts;
    startReload();
    got.clear();
    // Aborted after the object line, before any values.
    driver.write("\rBeginController : PANEL1\rObject : S\r\x1B");
    ASSERT_TRUE(untilPrompt());
    EXPECT_TRUE(got.contains("Reload aborted"));
    EXPECT_EQ(panel->counters().reloadAborts, aborts + 1);
    EXPECT_EQ(panel->state(), State::Command);
    // A program object is kept as text.
    startReload();
    // Lines may end in CR LF; the program's lines between Object and EndObject are kept, the
    // Object line itself not.
    driver.write("\r\nBeginController : PANEL1\r\nObject : TrendDump\r\nType : InfinityProgram\r\n"
                 "Arg 1 Obj\r\nPrint Obj\r\nEndObject\r\nEndController\r\nEndOfReload\r\n");
    ASSERT_TRUE(untilPrompt());
    EXPECT_TRUE(got.contains("Reload complete"));
    // Looked up by panel and object name.
    const QStringList program =
        panel->reloadedObjects[{QStringLiteral("PANEL1"), QStringLiteral("TrendDump")}];
    EXPECT_EQ(program.join(QLatin1Char('|')).toStdString(),
              "Type : InfinityProgram|Arg 1 Obj|Print Obj");
}

// ---- Alarms, pacing, faults, logs ------------------------------------------------------------

TEST_F(InfinityPanel, InjectedAlarmArrivesInPiecesInTheMiddleOfAnAnswer) {
    // An alarm injected while the quick list is still being sent must arrive whole on row 23
    // between the list and the prompt.
    logOn();
    const QString alarm =
        TSimInfinityPanel::AlarmText('A', 1, QStringLiteral("Low temp"), QStringLiteral("AHU1"));
    got.clear();
    chunks.clear();
    // The answer is several rows, long enough to be interrupted.
    driver.write("QL_AHU 1\r");
    // Part of the way into the answer.
    ASSERT_TRUE(clock.runUntil([this] { return got.contains("[QL_AHU"); }, 2000));
    // The size so far marks where the alarm is injected; the alarm text must appear after it.
    const qsizetype before = got.size();
    panel->injectAlarm(alarm);
    ASSERT_TRUE(untilPrompt());
    const QByteArray text = alarm.toLatin1();
    // Found in the joined bytes although no single arrival holds it.
    const qsizetype at = got.indexOf(text);
    ASSERT_GE(at, before) << S(got);
    EXPECT_LT(at, got.indexOf(kPrompt));
    EXPECT_TRUE(got.contains("[01:On ]"));
    // Cut into pieces: no chunk holds the whole text.
    int pieces = 0;
    // Counts arrivals holding an alarm brace; at least two shows the text came split.
    for (const TChunk& c : chunks) {
        EXPECT_FALSE(c.bytes.contains(text));
        if (c.bytes.contains('{') || c.bytes.contains('}')) {
            ++pieces;
        }
    }
    EXPECT_GE(pieces, 2);
    // The screen: the alarm on row 23, the quick list intact, the prompt where it belongs.
    EXPECT_EQ(row(23).substr(0, static_cast<std::size_t>(text.size())), S(text));
    // The quick list header survives the alarm on row 23.
    EXPECT_EQ(inner(5), "[QL_AHU:1/1]");
    EXPECT_EQ(inner(6).substr(0, 8), "[01:On ]");
    expectPromptCursor();
    // One alarm counted as injected.
    EXPECT_EQ(panel->counters().alarmsInjected, 1);

    // Without pacing the pieces still come apart, a few milliseconds from each other.
    panel->setPacing(false);
    got.clear();
    chunks.clear();
    // Injected at the prompt this time, with nothing else being sent.
    panel->injectAlarm(alarm);
    clock.advance(100);
    EXPECT_EQ(got.count(text), 1);
    // At least three arrivals, the first and last at different times.
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_GT(chunks.back().atMs, chunks.front().atMs);
    expectPromptCursor();
}

// Each answer starts after the answer delay and then takes 10 bit times per character.
TEST_F(InfinityPanel, OutputIsPacedAtTheBaudRateAfterTheAnswerDelay) {
    logOn();
    struct Case {
        int baud;
        int answerMs;
    };
    // Baud rate and answer delay in ms for each case.
    const Case cases[] = {{9600, 30}, {1200, 30}, {9600, 80}, {115200, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        // Set for each case; the panel keeps both for what follows.
        panel->setBaudRate(c.baud);
        panel->setAnswerDelayMs(c.answerMs);
        // Echo first: typed characters come back paced.
        got.clear();
        chunks.clear();
        // The echo comes back paced before the CR is sent.
        driver.write("P DAT");
        // All five echoed characters, then 50 ms more so none of the echo is timed below.
        ASSERT_TRUE(clock.runUntil([this] { return got.size() == 5; }, 1000));
        clock.advance(50);
        got.clear();
        chunks.clear();
        // Times below are measured from the CR.
        const qint64 cr = clock.monotonicMs();
        driver.write("\r");
        ASSERT_TRUE(untilPrompt());
        const qint64 first = chunks.front().atMs - cr;
        const qint64 last = chunks.back().atMs - cr;
        // 10 bits per character: 1.04 ms at 9600 baud, 8.33 ms at 1200.
        const double perChar = 10000.0 / c.baud;
        EXPECT_GE(first, c.answerMs);
        // The first arrival no later than one character plus 2 ms after the delay.
        EXPECT_LE(first, c.answerMs + static_cast<qint64>(perChar) + 2);
        // E.g. 9600 baud, 30 ms delay, 60 bytes: last arrival near 30 + 60 × 1.04 = 92.5 ms.
        const double expectEnd = c.answerMs + static_cast<double>(got.size()) * perChar;
        EXPECT_GE(static_cast<double>(last), expectEnd - 2) << got.size();
        EXPECT_LE(static_cast<double>(last), expectEnd + 3) << got.size();
        EXPECT_EQ(inner(20), "DAT = 12.5 DEG F");
    }
}

TEST_F(InfinityPanel, LateAnswersAndXoffHold) {
    logOn();
    // The answer is held back 500 ms.
    panel->lateMs = 500;
    got.clear();
    chunks.clear();
    driver.write("P DAT\r");
    // One ms short of the delay, nothing of the answer yet.
    clock.advance(499);
    EXPECT_FALSE(got.contains("DAT = "));
    ASSERT_TRUE(untilPrompt());
    EXPECT_EQ(inner(20), "DAT = 12.5 DEG F");
    panel->lateMs = 0;

    panel->setPacing(false);
    // After the echo the panel sends XOFF and holds the answer 200 ms.
    panel->xoffHoldMs = 200;
    got.clear();
    driver.write("P DAT\r");
    clock.advance(1);
    // Echo, then the XOFF byte.
    EXPECT_EQ(S(got), "P DAT\x13");
    clock.advance(198);
    // At 199 ms no XON yet.
    EXPECT_FALSE(got.contains('\x11'));
    // The driver's XON during the hold is not acted on.
    driver.write("\x11"); // held: counted (and ignored)
    clock.advance(1);
    // At 200 ms the panel sends its own XON.
    EXPECT_TRUE(got.endsWith('\x11')) << S(got);
    EXPECT_FALSE(got.contains("DAT = "));
    ASSERT_TRUE(untilPrompt());
    EXPECT_TRUE(got.contains("DAT = 12.5"));
    // One XOFF sent and one byte taken while held.
    EXPECT_EQ(panel->counters().xoffsSent, 1);
    EXPECT_EQ(panel->counters().receivedWhileHeld, 1);
}

TEST_F(InfinityPanel, NoisyAnswersKeepTheirScreens) {
    logOn();
    // The noisy knob adds stray bytes to answers without spoiling the screens.
    panel->noisy = true;
    command("VntAlarmPrint");
    EXPECT_EQ(inner(20), "{M2Filter dirty <AHU1>}");
    // A bell byte among the noise.
    EXPECT_TRUE(got.contains('\x07'));
    // Exactly the two alarms' opening braces: the noise adds none.
    EXPECT_EQ(got.count('{'), 2);
    command("QL_AHU 1");
    EXPECT_EQ(inner(6).substr(0, 8), "[01:On ]");
    // Stray characters arrived, yet row 6 reads right.
    EXPECT_TRUE(got.contains("~?!"));
    command("SchDump(PANEL1 SCHED1)");
    EXPECT_EQ(inner(7).substr(0, 9), "1@700@180");
    // Row 17 of the demo schedule is all NOT SET.
    EXPECT_EQ(inner(17), "NOT SET@NOT SET@NOT SET@NOT SET@NOT SET@NOT SET@NOT SET@NOT SET@");
    command("TrendDump(DATLOG)");
    EXPECT_EQ(inner(6), "[55][55.5][56][56.5][57][57.5]");
    expectPromptCursor();
    EXPECT_EQ(got.count("[21;4H"), 1);
    // got now holds only the trend dump: no brace in it.
    EXPECT_FALSE(got.contains('{'));
}

TEST_F(InfinityPanel, SilentPanelSendsNothingButLogsEverything) {
    // Silent: the panel sends nothing and takes no action, but logs what it receives.
    panel->silent = true;
    send("\x1A");
    // A whole logon and a command, in one burst.
    send("vnt\rvnt\r" + kPf4 + "P DAT\r");
    // Injected alarms are not sent either.
    panel->injectAlarm(QStringLiteral("{A1x}"));
    clock.advance(1000);
    EXPECT_TRUE(got.isEmpty());
    // The byte log holds every received byte, the PF4 sequence included.
    EXPECT_EQ(S(panel->byteLog()), "\x1Avnt\rvnt\r\x1BOSP DAT\r");
    // The logon was never taken.
    EXPECT_EQ(panel->state(), State::LoggedOff);
}

TEST_F(InfinityPanel, ByteLogAndLines) {
    logOn();
    command("P DAT");
    command("DAT = 1");
    // Received bytes from the logon on, in order.
    EXPECT_EQ(S(panel->byteLog()), "\x1Avnt\rvnt\r\x1BOSP DAT\rDAT = 1\r");
    // Lines split at CR; the PF4 sequence belongs to none, so index 2 is "P DAT".
    const QList<QByteArray> lines = panel->lines();
    // User, password, and two commands.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(S(lines[0]), "vnt");
    EXPECT_EQ(S(lines[2]), "P DAT");
    EXPECT_EQ(S(lines[3]), "DAT = 1");
    // Commands counts only command-window lines, not the logon.
    EXPECT_EQ(panel->counters().commands, 2);
    // The sent log ends with the last prompt.
    EXPECT_TRUE(panel->sentLog().endsWith(kPrompt));
    // Clears the logs and the counters together.
    panel->clearLogs();
    EXPECT_TRUE(panel->byteLog().isEmpty());
    EXPECT_TRUE(panel->lines().isEmpty());
    EXPECT_EQ(panel->counters().commands, 0);
}

TEST_F(InfinityPanel, TypeAheadWaitsForTheAnswer) {
    logOn();
    got.clear();
    // Two commands typed before the first answer.
    driver.write("P DAT\rP OAT\r");
    // The second command is taken only after the first answer's prompt.
    ASSERT_TRUE(clock.runUntil([this] { return got.count("[21;4H") == 2; }, 5000));
    clock.advance(100);
    // Both echoes and answers, in order, on rows 17 to 20.
    EXPECT_TRUE(echoOn(17, "P DAT"));
    EXPECT_EQ(inner(18), "DAT = 12.5 DEG F");
    EXPECT_TRUE(echoOn(19, "P OAT"));
    EXPECT_EQ(inner(20), "OAT = 41.2 DEG F");
    expectPromptCursor();
}

// Random bursts in every state must leave an 80-column screen and a panel that logs on and answers
// again.
TEST_F(InfinityPanel, ArbitraryInputInEveryStateLeavesAWorkingPanel) {
    panel->setPacing(false);
    // Bytes a noisy line or a confused terminal might send: escape sequences cut anywhere,
    // control characters, 8-bit bytes, long lines, and the keys that change state.
    const QByteArray pieces[] = {"\x1B",
                                 "\x1B[",
                                 "\x1BO",
                                 "S",
                                 "\x1B[12;",
                                 "\r",
                                 "\n",
                                 "\x1A",
                                 "\x7F",
                                 "\b",
                                 "\xFF",
                                 "\x00",
                                 "=",
                                 "(",
                                 ")",
                                 "P ",
                                 "QL_AHU ",
                                 "SchDump(",
                                 "TrendDump(",
                                 "Load -o -m\r",
                                 "L\r",
                                 "vnt\r",
                                 QByteArray(200, 'Z'),
                                 "[1] = 5\r",
                                 "@"};
    // A fixed seed makes every run the same.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        // A linear congruential step; bits 16 to 30 give values 0 to 32767.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFFu;
    };
    // 400 bursts of 8 pieces, each followed by 0 to 49 ms.
    for (int round = 0; round < 400; ++round) {
        QByteArray burst;
        for (int i = 0; i < 8; ++i) {
            // Picks pieces at random, so escape sequences get cut at any point.
            burst += pieces[next() % std::size(pieces)];
        }
        driver.write(burst);
        clock.advance(static_cast<qint64>(next() % 50));
        // An alarm at rounds 0, 97, 194, 291 and 388.
        if (round % 97 == 0) {
            panel->injectAlarm(QStringLiteral("{A1x}"));
        }
    }
    // Five seconds let any output still queued drain.
    clock.advance(5000);
    // No row grew or shrank.
    for (int r = 1; r <= 25; ++r) {
        EXPECT_EQ(row(r).size(), 80u);
    }
    // A new connection works as ever.
    panel->resetLine();
    // The usual logon works after the reset.
    logOn();
    command("P DAT");
    EXPECT_TRUE(echoOn(19, "P DAT"));
    EXPECT_EQ(inner(20).substr(0, 6), "DAT = ");
    expectPromptCursor();
}

// The panel answers behind a simulated modem: dial, log on, escape, hang up.
TEST_F(InfinityPanel, BehindTheSimulatedModem) {
    // The fixture's panel is dropped so only the modem-attached one uses simPort.
    panel.reset();
    sim::TSimModem modem(&simPort);
    // The modem answers 100 ms after the dial.
    modem.setAnswerMs(100);
    // The panel is reached by dialling this number.
    std::unique_ptr<TSimInfinityPanel> remote =
        sim::AttachInfinityPanel(modem, QStringLiteral("5551234"));
    remote->setPacing(false);
    // 300 ms cover the 100 ms answer.
    send("ATD5551234\r", 300);
    EXPECT_TRUE(got.contains("CONNECT"));
    send("\x1A");
    EXPECT_TRUE(got.endsWith("[24;1H"));
    send("vnt\rvnt\r");
    EXPECT_TRUE(got.contains("R>"));
    EXPECT_EQ(remote->state(), State::Ready);
    // The driver hangs up: logged off for the next call.
    clock.advance(600);
    // The escape with 600 ms of silence on both sides before the hang-up command.
    driver.write("+++");
    clock.advance(600);
    send("ATH\r", 100);
    EXPECT_FALSE(modem.inCall());
    // Hanging up leaves the panel logged off for the next call.
    EXPECT_EQ(remote->state(), State::LoggedOff);
}

// ---- The driver's reading rules on these screens -------------------------------------------

TEST_F(InfinityPanel, ScreensReadByTheDriversRules) {
    namespace a = vnt::andover;
    // The driver's own parsers read the screens this panel draws.
    logOn();
    // Both readers take the panel name from the window title on row 2.
    EXPECT_EQ(a::ActivePanelFromRow(row(2)).value_or("-"), "PANEL1");
    EXPECT_EQ(a::PanelNameFromWindowRow(row(2)).value_or("-"), "PANEL1");

    // One-line answers: echo on row 19, answer on row 20.
    struct Case {
        const char* typed;
        a::TRowAnswer kind;
        const char* value;
    };
    // Value rows come back upper-cased ("On" reads as ON); errors give no value.
    const Case values[] = {
        {"P DAT", a::TRowAnswer::Value, "12.5"},
        {"P AHU1", a::TRowAnswer::Value, "ON"},
        {"P NOPE", a::TRowAnswer::Error, ""},
        {"P Time State", a::TRowAnswer::Error, ""},
    };
    for (const Case& c : values) {
        SCOPED_TRACE(c.typed);
        command(c.typed);
        EXPECT_TRUE(a::EchoAt(row(19), c.typed));
        std::string value;
        // Reads the kind and fills value only for a value row.
        EXPECT_EQ(a::ParseValueRow(row(20), &value), c.kind);
        EXPECT_EQ(value, c.value);
    }
    command("P DAT");
    // The scan reader keeps the unit.
    EXPECT_EQ(a::ParseScanValueRow(row(20)).value_or("-"), "12.5 DEG F");
    panel->points[QStringLiteral("SPARE")] = {};
    command("P SPARE");
    // NOTSET reads as "0".
    EXPECT_EQ(a::ParseScanValueRow(row(20)).value_or("-"), "0");
    command("Disable DAT");
    command("P DAT State");
    bool disabled = false;
    // "Disabled" on the state row sets disabled.
    EXPECT_EQ(a::ParseStateRow(row(20), &disabled), a::TRowAnswer::Value);
    EXPECT_TRUE(disabled);
    command("P Time");
    // Parsed from row 20 without its border.
    const auto date = a::ParsePanelDate(a::StripBorder(row(20)));
    ASSERT_TRUE(date.has_value()) << row(20);
    EXPECT_EQ(date->year, 2026);
    EXPECT_EQ(date->month, 12);
    EXPECT_EQ(date->day, 13);
    // The time command as the driver builds it.
    a::TPanelDateTime t;
    t.year = 2004;
    t.month = 4;
    t.day = 5;
    t.hour = 14;
    t.minute = 3;
    t.second = 9;
    // The built command ends with CR; command() adds its own, so the last character is cut.
    const std::string setTime = a::SetTimeCommand(t);
    // Sent without its CR, as command() appends one.
    command(QByteArray::fromStdString(setTime.substr(0, setTime.size() - 1)));
    // Case-insensitive check for the StrToDate call.
    EXPECT_NE(a::Upper(row(20)).find("STRTODATE"), std::string::npos);
    EXPECT_LE(std::abs(panel->panelTime().secsTo(QDateTime(QDate(2004, 4, 5), QTime(14, 3, 9)))),
              1);

    // Quick list pages.
    panel->quickLists[QStringLiteral("AHU")].emplace_back(67, QStringLiteral("SPARE"));
    // Only item 67 is on page 2.
    command("QL_AHU 2");
    // Matches the list name in any case.
    const auto page = a::ParseQuickListScreen(rows(), "ahu");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->page, 2);
    EXPECT_EQ(page->pages, 2);
    ASSERT_EQ(page->items.size(), 1u);
    // Local item 7, with NOTSET read as "0".
    EXPECT_EQ(page->items[0], (std::pair<int, std::string>(7, "0")));
    command("QL_AHU 1");
    const auto first = a::ParseQuickListScreen(rows(), "AHU");
    ASSERT_TRUE(first.has_value());
    // Page 1 of 2 says more pages follow.
    EXPECT_TRUE(first->more());
    ASSERT_EQ(first->items.size(), 4u);
    EXPECT_EQ(first->items[2], (std::pair<int, std::string>(3, "12.5")));

    // A schedule written with the driver's reload lines and read back with its dump parser.
    std::map<int, std::string> items;
    // Items 1 to 20 hold 100 to 2000, item 21 holds 7.5.
    for (int n = 1; n <= 20; ++n) {
        items[n] = std::to_string(n * 100);
    }
    items[21] = "7.5";
    startReload();
    QByteArray reload = "\r";
    // The driver's reload lines, each already ending in its own line end.
    for (const std::string& line : a::ScheduleReloadLines("PANEL1", "OCC", true, items)) {
        reload += QByteArray::fromStdString(line);
    }
    // The same close as the test helper: an empty line and two XON bytes.
    driver.write(reload + "\r\x11\x11");
    ASSERT_TRUE(untilPrompt());
    EXPECT_TRUE(got.contains("Reload complete")) << S(got);
    // The driver's dump command, its final character cut as above.
    const std::string dump = a::ScheduleDumpCommand("PANEL1", "OCC");
    command(QByteArray::fromStdString(dump.substr(0, dump.size() - 1)));
    const auto schedule = a::ParseScheduleScreen(rows());
    ASSERT_TRUE(schedule.has_value());
    ASSERT_EQ(schedule->size(), 169u);
    EXPECT_EQ((*schedule)[0], 1);
    // Index n holds item n, so item 20's 2000 is at index 20.
    EXPECT_EQ((*schedule)[20], 2000);
    EXPECT_EQ((*schedule)[21], 7.5);
    // Indexes 128, 129 and 168 pin what the driver's reload writes for items the map leaves out.
    EXPECT_EQ((*schedule)[128], 9999);
    EXPECT_EQ((*schedule)[129], 999999);
    EXPECT_EQ((*schedule)[168], 0);
    // NOT SET reads as 999999.
    command("SchDump(PANEL1 SCHED1)");
    const auto demo = a::ParseScheduleScreen(rows());
    ASSERT_TRUE(demo.has_value());
    // A NOT SET value of the demo schedule reads as 999999.
    EXPECT_EQ((*demo)[140], 999999);

    // Trend dump.
    const std::string trend = a::TrendDumpCommand("DATLOG");
    // Sent without its last character, like the other built commands.
    command(QByteArray::fromStdString(trend.substr(0, trend.size() - 1)));
    EXPECT_NE(row(20).find("[END]"), std::string::npos);
    // Each pair is a value and its time in days.
    const auto pairs = a::ParseTrendScreen(rows());
    ASSERT_TRUE(pairs.has_value());
    const sim::TSimTrendLog& log = panel->trendLogs[QStringLiteral("DATLOG")];
    const QDateTime start = log.start;
    a::TPanelDateTime s{start.date().year(), start.date().month(),  start.date().day(),
                        start.time().hour(), start.time().minute(), start.time().second()};
    // The log's start time in the same day count the parser uses.
    const double startDays = a::PanelDateToDays(s);
    for (std::size_t d = 0; d < log.values.size(); ++d) {
        EXPECT_EQ((*pairs)[d].first, log.values[d]) << d;
        // Each sample is 900 seconds earlier than the one before, counted back from the start.
        EXPECT_NEAR((*pairs)[d].second, startDays - static_cast<double>(d) * 900.0 / 86400.0, 1e-9);
    }
    // The slot after the last sample reads as a zero pair.
    EXPECT_EQ((*pairs)[log.values.size()], (std::pair<double, double>(0, 0)));

    // Alarms: printed by the program and injected in pieces, captured from the stream.
    a::TAlarmCapture capture;
    // Texts captured across all the arrivals fed so far.
    std::vector<std::string> captured;
    // Feeds every arrival in order, as the driver would get them.
    auto take = [&] {
        for (const TChunk& c : chunks) {
            for (std::string& text : capture.Feed(c.bytes.toStdString())) {
                captured.push_back(std::move(text));
            }
        }
    };
    command("VntAlarmPrint");
    take();
    got.clear();
    chunks.clear();
    driver.write("P DAT\r");
    // The echo has arrived, so the alarm comes in the middle of the answer.
    ASSERT_TRUE(clock.runUntil([this] { return got.contains("R>P DAT"); }, 2000));
    // An alarm with priority 0 and a tag.
    panel->injectAlarm(
        TSimInfinityPanel::AlarmText('W', 0, QStringLiteral("Door open"), QStringLiteral("DOOR2")));
    ASSERT_TRUE(untilPrompt());
    take();
    // Two printed alarms and the injected one.
    ASSERT_EQ(captured.size(), 3u);
    // A captured text runs from its brace to the end of the tag, without the closing brace.
    EXPECT_EQ(captured[0], "{A1High supply air temperature <DAT>");
    EXPECT_EQ(captured[2], "{W0Door open <DOOR2>");
    // The tag and priority are read from the captured text.
    const auto alarm = a::ParseAlarm(captured[2]);
    ASSERT_TRUE(alarm.has_value());
    EXPECT_EQ(alarm->tag, "DOOR2");
    EXPECT_EQ(alarm->priority, 0);
    std::string value;
    EXPECT_EQ(a::ParseValueRow(row(20), &value), a::TRowAnswer::Value);
    EXPECT_TRUE(a::EchoAt(row(19), "P DAT"));
}

// ---- Telnet side of the program --------------------------------------------------------------

TEST(SimTelnetFilter, RefusesOptionsAndStripsCommands) {
    // Bytes in, the data left after telnet commands are removed, and the reply the filter gives.
    struct Case {
        const char* name;
        QByteArray in;
        QByteArray data;
        QByteArray reply;
    };
    // DO is answered WONT and WILL DONT; WONT and DONT get no reply; a doubled FF is one data
    // byte; subnegotiation up to IAC SE and NOP are dropped.
    const Case cases[] = {
        {"plain", "P DAT\r", "P DAT\r", ""},
        {"do echo",
         "\xFF\xFD\x01"
         "ab",
         "ab", "\xFF\xFC\x01"},
        {"will sga",
         "a\xFF\xFB\x03"
         "b",
         "ab", "\xFF\xFE\x03"},
        {"wont and dont unanswered", "\xFF\xFC\x01\xFF\xFE\x03x", "x", ""},
        {"doubled ff", "\xFF\xFFz", "\xFFz", ""},
        {"subnegotiation", "\xFF\xFA\x18\x01\xFF\xF0ok", "ok", ""},
        {"nop", "\xFF\xF1q", "q", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and cut at every offset.
        for (qsizetype cut = 0; cut <= c.in.size(); ++cut) {
            // A new filter per cut, so state comes only from the first part of the split.
            sim::TSimTelnetFilter filter;
            QByteArray data;
            QByteArray reply;
            // The first part may end in the middle of a command, which the filter must carry to
            // the next call.
            filter.decode(c.in.left(cut), &data, &reply);
            filter.decode(c.in.mid(cut), &data, &reply);
            EXPECT_EQ(S(data), S(c.data)) << cut;
            EXPECT_EQ(S(reply), S(c.reply)) << cut;
        }
    }
    // Encoding doubles each FF byte in the data.
    EXPECT_EQ(S(sim::TSimTelnetFilter::encode("a\xFF"
                                              "b")),
              "a\xFF\xFF"
              "b");
}

namespace {

// SAVE prints its line and waits; a carriage return sends the memory image exactly, then
// nothing until ESC. ESC in the middle of the dump drops the rest ("Save aborted").
TEST_F(InfinityPanel, SaveDumpsTheMemoryImageAndAReloadOfItRoundTrips) {
    // Two controllers with three program objects, ending in EndOfReload.
    const QStringList lines{QStringLiteral("BeginController : PANEL1"),
                            QStringLiteral("Object : P1"), QStringLiteral("Type : Program"),
                            QStringLiteral("  Line 1 AHU1 = On"), QStringLiteral("EndObject"),
                            QStringLiteral("Object : P2"), QStringLiteral("Type : Program"),
                            QStringLiteral("  Line 1 AHU2 = Off"), QStringLiteral("EndObject"),
                            QStringLiteral("EndController"),
                            QStringLiteral("BeginController : PANEL2"),
                            QStringLiteral("Object : P3"), QStringLiteral("Type : Program"),
                            QStringLiteral("EndObject"), QStringLiteral("EndController"),
                            QStringLiteral("EndOfReload")};
    // Builds the bytes a SAVE sends from these lines.
    const QByteArray image = TSimInfinityPanel::MemoryImage(lines);
    // CR LF between lines and a lone CR after the last.
    EXPECT_TRUE(image.endsWith("EndController\r\nEndOfReload\r"));
    logOn();
    panel->memoryImage = image;
    got.clear();
    driver.write("SAVE Panel1\r");
    ASSERT_TRUE(clock.runUntil([this] { return got.contains("[<ESC> to abort]"); }, 5000));
    // The object name is kept as typed.
    EXPECT_EQ(panel->lastSaveObject, QStringLiteral("Panel1"));
    // SAVE waits in its own state after its line.
    clock.advance(500);
    EXPECT_EQ(panel->state(), State::Save);
    got.clear();
    // A CR starts the dump; three seconds let it arrive in full.
    send("\r", 3000);
    // The dump is exactly the image, with nothing added.
    EXPECT_EQ(got, image);
    // ESC after the dump ends the save.
    send("\x1B");
    EXPECT_TRUE(got.contains("Save complete"));
    EXPECT_EQ(panel->state(), State::Command);

    // The dump loaded back gives the same image; the objects are kept as text.
    panel->memoryImage.clear();
    got.clear();
    driver.write("Load -o -m\r");
    ASSERT_TRUE(clock.runUntil([this] { return got.contains("[<ESC> to abort]"); }, 5000));
    driver.write("\r" + image + "\n");
    ASSERT_TRUE(untilPrompt());
    EXPECT_TRUE(got.contains("Reload complete"));
    // Reloading the dump builds the same image.
    EXPECT_EQ(panel->memoryImage, image);
    // P1, P2 and P3 are all kept.
    EXPECT_EQ(panel->reloadedObjects.size(), 3u);

    // ESC in the middle of a long dump.
    panel->memoryImage = QByteArray(5000, 'x');
    // 5000 bytes take long enough to be cut off.
    driver.write("SAVE P1\r");
    ASSERT_TRUE(clock.runUntil([this] { return panel->state() == State::Save; }, 5000));
    clock.advance(200);
    got.clear();
    // Starts the dump, which runs for a second.
    send("\r", 1000);
    // ESC in the middle drops what is left.
    send("\x1B", 2000);
    EXPECT_TRUE(got.contains("Save aborted"));
    // No queued bytes remain after the abort.
    EXPECT_EQ(panel->pendingOutput(), 0);
    EXPECT_EQ(panel->state(), State::Command);

    // CD changes the panel without an answer line.
    command("CD PANEL2");
    // The current panel changes to the one named.
    EXPECT_EQ(panel->currentPanel, QStringLiteral("PANEL2"));
}

} // namespace
