// The simulated AC256 panel against a port on an in-memory cable, on virtual time, with the
// driver's own terminal screen reading what it prints: the logon and logoff exactly as the
// driver types them, the command line's answers read by the driver's screen rules (including
// the scrollback for history pages), the reload records, alarms, pacing and the fault knobs.
#include "Ac256Text.h"
#include "ComPort.h"
#include "MemoryPort.h"
#include "PtyPair.h"
#include "PumpUntil.h"
#include "SimAc256Panel.h"
#include "SimModem.h"
#include "TerminalScreen.h"
#include "VirtualClock.h"

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace vnt;
using vnt::andover::TTerminalScreen;
using vnt::sim::TSimAc256Panel;
using vnt::test::VirtualClock;
using Ac256State = vnt::sim::TSimAc256Panel::State;

namespace {

// XON and ESC open the driver's logon, logoff and reload sequences below.
const QByteArray kXon("\x11");
const QByteArray kEsc("\x1B");

std::string S(const QByteArray& b) {
    return b.toStdString();
}

std::string Up(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// History names and values are compared with blanks removed, so it does not matter where a value
// sits inside its 8-character field.
std::string NoSpaces(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

QStringList L(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* t : texts) {
        out << QString::fromLatin1(t);
    }
    return out;
}

// Only blanks are trimmed, not tabs or line ends; an empty or all-blank string gives an empty
// result.
std::string Trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) {
        return {};
    }
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// A record as the driver builds it: prefix + body + "$" + the sum of the body's bytes mod 256.
QByteArray Record(char prefix, const QByteArray& body) {
    // Adds the body two hex digits at a time, and a trailing odd digit is ignored. For "0001" "10"
    // "E14000E24000" the sum is 1+16+225+64+226+64 = 596, and 596 mod 256 = 84 gives "$54".
    // rightJustified pads a small sum such as 5 to "05".
    int sum = 0;
    for (qsizetype i = 0; i + 1 < body.size(); i += 2) {
        sum += body.mid(i, 2).toInt(nullptr, 16);
    }
    return QByteArray(1, prefix) + body + '$' +
           QByteArray::number(sum % 256, 16).toUpper().rightJustified(2, '0');
}

// One delivery from the port, stamped with virtual time, used to check pacing and how output was
// split into pieces.
struct TChunk {
    qint64 atMs;
    QByteArray bytes;
};

struct TSample {
    // -1 marks a line that was not read as a sample time.
    int hh = -1;
    int mm = -1;
    std::vector<std::string> values; // 8, spaces removed
};

struct THistory {
    std::string header;
    std::vector<std::string> names; // 8, spaces removed
    std::vector<TSample> samples;
};

// A history page read from the last terminal lines the way the driver reads it.
std::optional<THistory> ReadHistory(const std::vector<std::string>& lines, int page) {
    // The search runs from the bottom so the newest matching header wins. The check on the next
    // character keeps "#1" from matching "#12" or "#10".
    const std::string key = "HISTORY PAGE #" + std::to_string(page);
    std::size_t header = lines.size();
    for (std::size_t i = lines.size(); i-- > 0;) {
        const std::string up = Up(lines[i]);
        const auto at = up.find(key);
        if (at != std::string::npos &&
            (at + key.size() >= up.size() ||
             !std::isdigit(static_cast<unsigned char>(up[at + key.size()])))) {
            header = i;
            break;
        }
    }
    // Needs at least the names line after the header, otherwise no page is reported.
    if (header + 1 >= lines.size()) {
        return std::nullopt;
    }
    THistory out;
    out.header = Trimmed(lines[header]);
    // The names line is padded to 80 so every substr is in range. Column i spans 8 characters from
    // 9*i+7: column 0 is 7..14, column 1 is 16..23.
    std::string names = lines[header + 1];
    names.resize(80, ' ');
    for (std::size_t i = 0; i < 8; ++i) {
        out.names.push_back(NoSpaces(names.substr(9 * i + 7, 8)));
    }
    // The loop starts on the names line, which is skipped because it has no "hh:" time. It stops
    // after 32 samples, or at the first line that is not a sample once samples have begun.
    for (std::size_t i = header + 1; i < lines.size() && out.samples.size() < 32; ++i) {
        const std::string& line = lines[i];
        TSample s;
        // A sample line has ':' at index 2; stoi throws on a non-number, and the catch marks the
        // line as not a sample.
        if (line.size() > 9 && line[2] == ':') {
            try {
                s.hh = std::stoi(Trimmed(line.substr(0, 2)));
                s.mm = std::stoi(Trimmed(line.substr(3, 2)));
            } catch (...) {
                s.hh = -1;
            }
        }
        if (s.hh < 0 || s.hh > 23 || s.mm < 0 || s.mm > 59) {
            if (!out.samples.empty()) {
                break;
            }
            continue;
        }
        // Values start at column 6 in eight 8-character fields spaced 9 apart; padding to 80 keeps
        // a short line's missing fields empty.
        std::string rest = line.substr(6);
        rest.resize(80, ' ');
        for (std::size_t v = 0; v < 8; ++v) {
            s.values.push_back(NoSpaces(rest.substr(9 * v, 8)));
        }
        out.samples.push_back(s);
    }
    return out;
}

// The driver's end of the cable feeds a terminal screen and keeps what arrived; the panel sits
// on the other end with its demo content.
class Ac256Panel : public ::testing::Test {
protected:
    // Every delivery to the driver's end is added to got, stamped into chunks and fed to the
    // terminal screen. Whatever reply the screen produces is written back to the panel as the
    // driver would.
    Ac256Panel() {
        driver.openOnDevice(cable.end(0));
        simPort.openOnDevice(cable.end(1));
        QObject::connect(&driver, &TComPort::dataAvailable, [this](const QByteArray& d) {
            got += d;
            chunks.push_back({clock.monotonicMs(), d});
            const std::string reply =
                screen.Feed(std::string_view(d.constData(), static_cast<std::size_t>(d.size())));
            if (!reply.empty()) {
                driver.write(QByteArray::fromStdString(reply));
            }
        });
        panel = std::make_unique<TSimAc256Panel>(&simPort);
        panel->addDemoContent();
    }

    void clearGot() {
        got.clear();
        chunks.clear();
    }
    // Sends and lets virtual time run.
    void send(const QByteArray& bytes, qint64 ms = 1000) {
        // Clearing first means got holds only what answers these bytes; ms is the virtual time
        // allowed for the exchange.
        clearGot();
        driver.write(bytes);
        clock.advance(ms);
    }
    // Types one character every `msPerChar`, as the driver's paced typing does.
    void type(const QByteArray& text, int msPerChar = 10) {
        for (const char c : text) {
            driver.write(QByteArray(1, c));
            clock.advance(msPerChar);
        }
    }
    bool untilPrompt(qint64 maxMs = 20000) {
        return clock.runUntil(
            [this] { return got.endsWith("\r\nR>") && panel->pendingOutput() == 0; }, maxMs);
    }
    // Types a command line and waits for the prompt after its answer.
    void command(const QByteArray& line) {
        clearGot();
        driver.write(line + "\r");
        // A failed ASSERT here only returns from this helper, so the calling test goes on; the
        // message names the line and what arrived.
        ASSERT_TRUE(untilPrompt()) << S(line) << ": no prompt; got " << S(got);
    }
    // Types a line whose answer ends without a prompt and waits for that answer.
    void enter(const QByteArray& line, const QByteArray& answerEnd) {
        clearGot();
        driver.write(line + "\r");
        ASSERT_TRUE(clock.runUntil(
            [&] { return got.endsWith(answerEnd) && panel->pendingOutput() == 0; }, 5000))
            << S(line) << ": got " << S(got);
    }
    // The driver's logon: XON, ESC, ESC, "&G\r", a pause, then one attempt: "&G", CR, the user
    // name at 10 ms, a pause, the password at 10 ms, CR. Telnet sites pause after "&G" and CR.
    void driverLogon(const QByteArray& user, const QByteArray& pass, bool telnet = false) {
        clearGot();
        driver.write(kXon + kEsc + kEsc);
        type("&G\r");
        // Telnet sites get a longer pause: 1500 ms instead of 500.
        clock.advance(telnet ? 1500 : 500);
        driverAttempt(user, pass, telnet);
    }
    void driverAttempt(const QByteArray& user, const QByteArray& pass, bool telnet = false) {
        type("&G");
        clock.advance(telnet ? 1000 : 0);
        type("\r");
        clock.advance(telnet ? 1000 : 0);
        type(user);
        clock.advance(500);
        type(pass);
        type("\r");
        // First waits up to 4.5 s for success or "Invalid" to start, then for paced output to
        // drain, then 100 ms more so the screen has settled before checks.
        clock.runUntil([this] { return got.contains("Scan Interval:") || got.contains("Invalid"); },
                       4500);
        clock.runUntil([this] { return panel->pendingOutput() == 0; }, 5000);
        clock.advance(100);
    }
    void logOn() {
        // These are the credentials the fixture's panel accepts; the logon test sets its own
        // password before its attempts.
        driverLogon("vnt", "vnt");
        ASSERT_TRUE(got.contains("Scan Interval:")) << S(got);
        ASSERT_TRUE(got.endsWith("\r\nR>")) << S(got);
        ASSERT_EQ(panel->state(), Ac256State::Ready);
    }

    // Screen rows 1..25 at index 0..24.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int r = 1; r <= 25; ++r) {
            out.push_back(screen.Row(r));
        }
        return out;
    }
    // The lowest row (index 0..24) holding the text in any case, or -1.
    int findRow(const std::string& text) const {
        const std::vector<std::string> r = rows();
        for (int i = 24; i >= 0; --i) {
            if (Up(r[static_cast<std::size_t>(i)]).find(Up(text)) != std::string::npos) {
                return i;
            }
        }
        return -1;
    }
    // The driver's value reading: an error when "[" + name is on a row above the first, else
    // the lowest row beginning with the name and a space, from its first "=" on, trimmed.
    struct TRead {
        bool error = false;
        std::string value;
    };
    TRead readValue(const std::string& name) const {
        TRead out;
        // The value is taken from the upper-cased row, so "on" reads as "ON" and units stay in.
        // The name must be followed by a blank, so "DAT" does not match a row starting "DATX". A
        // matching row without "=" leaves the value empty.
        if (findRow("[" + name) > 0) {
            out.error = true;
            return out;
        }
        const std::vector<std::string> r = rows();
        for (int i = 24; i >= 0; --i) {
            const std::string up = Up(r[static_cast<std::size_t>(i)]);
            if (up.rfind(Up(name) + " ", 0) == 0) {
                const auto eq = up.find('=');
                if (eq != std::string::npos) {
                    out.value = Trimmed(up.substr(eq + 1));
                }
                break;
            }
        }
        return out;
    }

    // The panel's dates follow this start time: history headers read "2026 DEC 13". Members are
    // built in declaration order, so the clock exists before the cable, ports and panel and
    // outlives them.
    VirtualClock clock{QDateTime(QDate(2026, 12, 13), QTime(9, 0, 0))};
    ScopedClock guard{clock};
    sim::TMemoryPortPair cable;
    TComPort driver;
    TComPort simPort;
    std::unique_ptr<TSimAc256Panel> panel;
    TTerminalScreen screen;
    QByteArray got;
    std::vector<TChunk> chunks;
};

} // namespace

// ---- Logon and logoff ------------------------------------------------------------------------

TEST_F(Ac256Panel, LogonAsTheDriverTypesIt) {
    // The panel's password is changed for this test only; every case below uses user "vnt".
    panel->password = QStringLiteral("secret7");
    struct Case {
        const char* name;
        QByteArray user;
        QByteArray pass;
        bool telnet;
        bool reject;
        bool good;
    };
    const Case cases[] = {
        {"right", "vnt", "secret7", false, false, true},
        {"right on telnet", "vnt", "secret7", true, false, true},
        {"user in any case", "VNT", "secret7", false, false, true},
        {"wrong password", "vnt", "SECRET7", false, false, false},
        {"wrong user", "bob", "secret7", false, false, false},
        {"refused by the knob", "vnt", "secret7", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case resets the line, sets the reject knob and compares counters with a snapshot
        // taken before it, so earlier cases' counts do not matter.
        panel->resetLine();
        panel->rejectLogon = c.reject;
        const auto before = panel->counters();
        driverLogon(c.user, c.pass, c.telnet);
        EXPECT_TRUE(got.contains("User:")) << S(got);
        EXPECT_TRUE(got.contains("Password:")) << S(got);
        // The password must never appear in the panel's output.
        EXPECT_FALSE(got.contains("secret7")) << "password echoed";
        if (c.good) {
            EXPECT_TRUE(got.contains("Scan Interval:")) << S(got) << S(panel->lines().join('|'));
            EXPECT_TRUE(got.endsWith("\r\nR>")) << S(got);
            EXPECT_EQ(panel->state(), Ac256State::Ready);
            EXPECT_EQ(panel->counters().logons, before.logons + 1);
            // After a good logon the cursor row begins with the prompt.
            EXPECT_EQ(screen.Row(screen.CursorRow()).substr(0, 2), "R>");
        } else {
            EXPECT_FALSE(got.contains("Scan Interval:")) << S(got);
            EXPECT_TRUE(got.contains("Invalid")) << S(got);
            EXPECT_NE(panel->state(), Ac256State::Ready);
            EXPECT_EQ(panel->counters().failedLogons, before.failedLogons + 1);
        }
    }
    // A failed attempt, then the driver's retry (ESC, CR, "&G\r", next attempt) succeeds.
    panel->resetLine();
    panel->rejectLogon = false;
    driverLogon("vnt", "wrong");
    ASSERT_TRUE(got.contains("Invalid"));
    clearGot();
    // The retry sends ESC and CR first, then "&G\r", before the next attempt.
    driver.write(kEsc + "\r");
    type("&G\r");
    driverAttempt("vnt", "secret7");
    EXPECT_TRUE(got.contains("Scan Interval:")) << S(got);
    EXPECT_EQ(panel->state(), Ac256State::Ready);

    // Lines ended by carriage returns work too: "&G", the user name, the password.
    panel->resetLine();
    // Each send allows 1000 ms of virtual time, so every line is answered before the next is sent.
    send("&G\r");
    EXPECT_TRUE(got.endsWith("User:")) << S(got);
    send("vnt\r");
    EXPECT_TRUE(got.endsWith("Password:")) << S(got);
    send("secret7\r");
    EXPECT_TRUE(got.contains("Scan Interval:"));
    EXPECT_EQ(panel->state(), Ac256State::Ready);

    // A slow typist: characters 300 ms apart stay one user name; the pause after it ends it.
    panel->resetLine();
    clearGot();
    type("&G\r");
    // type() waits 300 ms after each character, so at this point 300 ms have passed since the last
    // one and "Password:" has not come. 400 ms more (700 ms in all) ends the name.
    type("vnt", 300);
    EXPECT_FALSE(got.contains("Password:")) << S(got);
    clock.advance(400);
    EXPECT_TRUE(got.endsWith("Password:")) << S(got);
    // The panel keeps the name as typed, lower case and all.
    EXPECT_EQ(S(panel->lines().back()), "vnt");
}

TEST_F(Ac256Panel, LogoffAsTheDriverTypesItAndLogonAgain) {
    logOn();
    // EscapeToTop (XON, CR, ESC), a pause, then "&G\r" typed twice.
    clearGot();
    // Each byte is followed by the same pauses the driver uses: 300, 300 and then 800 ms.
    driver.write(kXon);
    clock.advance(300);
    driver.write("\r");
    clock.advance(300);
    driver.write(kEsc);
    clock.advance(800);
    type("&G\r");
    type("&G\r");
    clock.advance(1000);
    EXPECT_TRUE(got.contains("Logged off")) << S(got);
    EXPECT_NE(panel->state(), Ac256State::Ready);
    EXPECT_EQ(panel->counters().logoffs, 1);
    logOn();
    // The count of 2 is the first logOn plus this one.
    EXPECT_EQ(panel->counters().logons, 2);
}

TEST_F(Ac256Panel, LoggedOffPanelRunsNoCommands) {
    // Pacing is off so any answer would arrive at once. Without a logon no command runs: DAT keeps
    // its demo value and no "DAT =" comes back.
    panel->setPacing(false);
    send("P DAT\rMod 1 DAT\rReload\r");
    EXPECT_FALSE(got.contains("DAT ="));
    EXPECT_EQ(panel->findPoint(QStringLiteral("DAT"))->value, QStringLiteral("72.5"));
    EXPECT_EQ(panel->state(), Ac256State::LoggedOff);
}

// ---- Commands ---------------------------------------------------------------------------------

TEST_F(Ac256Panel, PrintSeveralNamesReadByTheDriversRules) {
    logOn();
    // The background scan's form: names separated by spaces, one after the last.
    command("P AHU1 dat NOPE OAT AHU2 ");
    // The echo comes first, then one answer line per name in order. An unknown name is answered
    // "[NOPE] ?", and the lower-case "dat" is answered as DAT.
    EXPECT_TRUE(got.startsWith("P AHU1 dat NOPE OAT AHU2 \r\n")) << S(got);
    EXPECT_TRUE(got.contains("\r\nDAT = 72.5 DEG F\r\n")) << S(got);
    EXPECT_TRUE(got.contains("\r\n[NOPE] ?\r\n")) << S(got);
    EXPECT_EQ(readValue("AHU1").value, "ON");
    EXPECT_EQ(readValue("DAT").value, "72.5 DEG F");
    EXPECT_EQ(readValue("OAT").value, "41.2 DEG F");
    EXPECT_EQ(readValue("AHU2").value, "OFF");
    EXPECT_TRUE(readValue("NOPE").error);
    EXPECT_FALSE(readValue("DAT").error);
    // A point without a value prints NOTSET.
    panel->points[QStringLiteral("EMPTY")] = {};
    command("p empty");
    EXPECT_EQ(readValue("EMPTY").value, "NOTSET");
    // The prompt starts the last line, the cursor after it.
    EXPECT_EQ(screen.Row(screen.CursorRow()).substr(0, 2), "R>");
    // "R>" fills columns 1 and 2, so the cursor at column 3 means columns are counted from 1.
    EXPECT_EQ(screen.CursorColumn(), 3);
}

TEST_F(Ac256Panel, EnableDisableModifyAndErrors) {
    logOn();
    struct Case {
        const char* line;
        bool error;      // "?" in the answer
        const char* dis; // "P Dis DAT" answer afterwards, or nullptr
        const char* dat; // DAT's value afterwards
        const char* ahu2;
    };
    // The cases run in order on one panel, so each row's DAT and AHU2 values are whatever earlier
    // rows left. "Mod 55 DAT" sets 55, which lasts until "mod -1.25 dat". Refused commands (bad
    // value, unknown name, wrong argument count) change nothing.
    const Case cases[] = {
        {"P Dis DAT", false, "DAT is Enabled", "72.5", "Off"},
        {"Dis dat", false, "DAT is Disabled", "72.5", "Off"},
        {"En DAT", false, "DAT is Enabled", "72.5", "Off"},
        {"Dis NOPE", true, "DAT is Enabled", "72.5", "Off"},
        {"En", true, nullptr, "72.5", "Off"},
        {"Mod 55 DAT", false, nullptr, "55", "Off"},
        {"mod -1.25 dat", false, nullptr, "-1.25", "Off"},
        {"Mod on AHU2", false, nullptr, "-1.25", "On"},
        {"Mod OFF ahu2", false, nullptr, "-1.25", "Off"},
        {"Mod abc DAT", true, nullptr, "-1.25", "Off"},
        {"Mod 5 NOPE", true, nullptr, "-1.25", "Off"},
        {"Mod 72 AHU2 DAT", true, nullptr, "-1.25", "Off"},
        {"Mod DAT", true, nullptr, "-1.25", "Off"},
        {"Frobnicate", true, nullptr, "-1.25", "Off"},
        {"P", true, nullptr, "-1.25", "Off"},
        {"P Dis NOPE", false, nullptr, "-1.25", "Off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        command(c.line);
        // The answer is everything after the echoed line; an error answer is exactly "?" followed
        // by the prompt.
        const QByteArray answer = got.mid(got.indexOf("\r\n") + 2);
        EXPECT_EQ(answer == "?\r\nR>", c.error) << S(got);
        if (c.dis != nullptr) {
            command("P Dis DAT");
            EXPECT_NE(findRow(c.dis), -1) << S(got);
            // The lowest " is " row must be the status line just printed, not an older one further
            // down.
            EXPECT_EQ(findRow(" is "), findRow(c.dis));
        }
        EXPECT_EQ(panel->findPoint(QStringLiteral("DAT"))->value.toStdString(), c.dat);
        EXPECT_EQ(panel->findPoint(QStringLiteral("AHU2"))->value.toStdString(), c.ahu2);
    }
    EXPECT_TRUE(panel->findPoint(QStringLiteral("DAT"))->enabled);
    command("P Dis NOPE");
    EXPECT_TRUE(readValue("NOPE").error);
    // Dis takes several names at once.
    command("Dis OAT AHU1");
    EXPECT_FALSE(panel->findPoint(QStringLiteral("OAT"))->enabled);
    EXPECT_FALSE(panel->findPoint(QStringLiteral("AHU1"))->enabled);
}

TEST_F(Ac256Panel, StatusScreenHoldsThePanelTime) {
    logOn();
    // The panel time is set directly, so "P T" must show exactly this time, apart from seconds
    // that pass while running.
    panel->setPanelTime(QDateTime(QDate(2004, 4, 5), QTime(14, 3, 9)));
    command("P T");
    const int blocks = findRow("Program Blocks");
    const int prompt = findRow("R>");
    ASSERT_GT(blocks, 0);
    ASSERT_GT(prompt, blocks);
    // The status row holds, after its first word, year, month abbreviation, day, weekday and H M S
    // with no zero padding.
    EXPECT_EQ(prompt - blocks, 3); // the time row and two status rows
    const std::string row = rows()[static_cast<std::size_t>(blocks)];
    // Everything before the first space dropped: year, month, day, weekday, h, m, s.
    EXPECT_EQ(Trimmed(row.substr(row.find(' '))).substr(0, 22), "2004 APR 5 MON 14 3 9 ");
    EXPECT_NE(findRow("Scan Interval:"), -1);
}

TEST_F(Ac256Panel, SetTimeAsTheDriverTypesIt) {
    logOn();
    // CR, CR, ESC, ESC, "Set Time\r" at 30 ms, a pause, the time at 30 ms, a pause.
    clearGot();
    driver.write("\r\r" + kEsc + kEsc);
    type("Set Time\r", 30);
    // The 1800 ms pause lets the panel prompt for the time before it is typed.
    clock.advance(1800);
    const qsizetype before = got.size();
    type("2004 APR 5 MON 14 3 9\r", 30);
    clock.advance(3600);
    EXPECT_FALSE(got.mid(before).contains('[')) << S(got);
    EXPECT_TRUE(got.endsWith("\r\nR>"));
    const QDateTime t = panel->panelTime();
    EXPECT_EQ(t.date(), QDate(2004, 4, 5));
    // The panel clock keeps running while the line is typed at 30 ms per character, so up to 5
    // seconds past 14:03:09 are accepted.
    EXPECT_GE(t.time(), QTime(14, 3, 9));
    EXPECT_LE(t.time(), QTime(14, 3, 14));
    EXPECT_EQ(panel->state(), Ac256State::Ready);

    struct Case {
        const char* name;
        const char* line;
    };
    // Each bad line must answer "[Bad time]" and leave timeOffsetSecs unchanged, which covers a
    // bad month, an impossible date, an hour past 23, an unknown weekday, too few fields, a sign
    // and an empty line.
    const Case bad[] = {
        {"month", "2004 APX 5 MON 14 3 9"},
        {"no such day", "2004 FEB 30 MON 1 2 3"},
        {"hour", "2004 APR 5 MON 25 0 0"},
        {"weekday", "2004 APR 5 XYZ 1 2 3"},
        {"short", "2004 APR 5 MON 1 2"},
        {"sign", "2004 APR 5 MON -1 2 3"},
        {"empty", ""},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        const qint64 offset = panel->timeOffsetSecs;
        // enter() waits for the "Enter time: " prompt, which ends without a prompt line; command()
        // then types the time and waits for "R>".
        enter("Set Time", "Enter time: ");
        command(c.line);
        EXPECT_TRUE(got.contains("[Bad time]")) << S(got);
        EXPECT_EQ(panel->timeOffsetSecs, offset);
    }
    // In any case, on one line.
    command("set time 2026 dec 24 thu 18 0 0");
    EXPECT_FALSE(got.contains('['));
    EXPECT_EQ(panel->panelTime().date(), QDate(2026, 12, 24));
    // ESC leaves the time alone.
    enter("Set Time", "Enter time: ");
    clearGot();
    // ESC in the middle of the time drops it and returns to the prompt with the date unchanged.
    driver.write("2004" + kEsc);
    ASSERT_TRUE(untilPrompt());
    EXPECT_EQ(panel->state(), Ac256State::Ready);
    EXPECT_EQ(panel->panelTime().date(), QDate(2026, 12, 24));
}

TEST_F(Ac256Panel, HistoryPageReadFromTheScrollback) {
    logOn();
    command("P H 1");
    // 32 samples, the header and the names do not fit on 25 rows: the start is in the
    // scrollback.
    EXPECT_EQ(findRow("HISTORY PAGE #1"), -1);
    // 60 lines reach back into the scrollback, far enough to cover the header, the names and all
    // 32 samples.
    const std::optional<THistory> h = ReadHistory(screen.CopyLastLines(60), 1);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->header, "HISTORY PAGE #1 2026 DEC 13");
    EXPECT_EQ(h->names, (std::vector<std::string>{"DAT", "OAT", "AHU1", "", "", "", "", ""}));
    const sim::TSimHistoryPage& page = panel->historyPages.at(1);
    ASSERT_EQ(h->samples.size(), 32u);
    // Samples run newest first. reference starts at 2400, so the first sample never counts as a
    // day back. A time at or after the previous one means midnight was crossed going back, for
    // example 00:xx followed by 23:xx.
    int dayBack = 0;
    int reference = 2400;
    for (std::size_t k = 0; k < 32; ++k) {
        SCOPED_TRACE(k);
        const sim::TSimHistorySample& want = page.samples[k];
        EXPECT_EQ(h->samples[k].hh, want.time.time().hour());
        EXPECT_EQ(h->samples[k].mm, want.time.time().minute());
        for (std::size_t v = 0; v < 3; ++v) {
            EXPECT_EQ(h->samples[k].values[v], want.values[static_cast<int>(v)].toStdString());
        }
        EXPECT_EQ(h->samples[k].values[3], "");
        // Backwards in time: a time not below the last one is the day before.
        const int hhmm = h->samples[k].hh * 100 + h->samples[k].mm;
        if (hhmm >= reference) {
            ++dayBack;
        }
        reference = hhmm;
        EXPECT_EQ(QDate(2026, 12, 13).addDays(-dayBack), want.time.date());
    }
    EXPECT_EQ(dayBack, 1); // midnight crossed once
    EXPECT_EQ(h->samples[0].hh, 9);
    EXPECT_EQ(h->samples[31].hh, 2);

    // A full page of eight columns with switch values and long texts.
    sim::TSimHistoryPage full;
    // Each name "COLUMN0X".."COLUMN7X" is exactly 8 characters, the width of a column.
    for (int i = 0; i < 8; ++i) {
        full.names << QStringLiteral("COLUMN%1X").arg(i);
    }
    full.samples.push_back({QDateTime(QDate(2026, 12, 13), QTime(8, 0)),
                            L({"1", "-2.5", "ON", "OFF", "123456789", "12.5%", "-ON", "x"})});
    full.samples.push_back(
        {QDateTime(QDate(2026, 12, 13), QTime(7, 0)), L({"2", "", "", "", "", "", "", "8"})});
    full.samples.push_back(
        {QDateTime(QDate(2026, 12, 12), QTime(23, 0)), L({"3", "", "", "", "", "", "", "9"})});
    panel->historyPages[12] = full;
    command("P H 12");
    const std::optional<THistory> f = ReadHistory(screen.CopyLastLines(60), 12);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->names[0], "COLUMN0X"); // cut to 8
    EXPECT_EQ(f->names[7], "COLUMN7X");
    ASSERT_EQ(f->samples.size(), 3u);
    // "123456789" shows as "12345678": a value is cut to the 8-character field.
    EXPECT_EQ(f->samples[0].values, (std::vector<std::string>{"1", "-2.5", "ON", "OFF", "12345678",
                                                              "12.5%", "-ON", "x"}));
    EXPECT_EQ(f->samples[2].values[7], "9");
    EXPECT_EQ(f->samples[2].hh, 23);
    // "#1" is not "#12": page 1 is still found below page 12's header... and not mistaken.
    EXPECT_FALSE(ReadHistory(screen.CopyLastLines(60), 2).has_value());

    // A page without content: its header and nothing else; bad numbers: "?".
    command("P H 5");
    EXPECT_TRUE(got.contains("HISTORY PAGE #5 2026 DEC 13\r\n\r\nR>")) << S(got);
    // Page numbers outside 1..32, a non-number, a sign or an extra argument are answered with "?"
    // and no page.
    for (const char* line : {"P H 0", "P H 33", "P H x", "P H -1", "P H 1 2"}) {
        SCOPED_TRACE(line);
        command(line);
        EXPECT_FALSE(got.contains("HISTORY")) << S(got);
        EXPECT_TRUE(got.contains("?"));
    }
}

// ---- Reload ------------------------------------------------------------------------------------

TEST_F(Ac256Panel, ReloadAsTheDriverSendsIt) {
    logOn();
    const QList<QByteArray> records = {
        Record(':', "0001"
                    "10"
                    "E14000E24000"),
        Record(';', "0001"
                    "11"
                    "C802CC0B"
                    "20202020"),
        Record(':', "0001"
                    "12"
                    "EE4E1E"),
    };
    // EscapeToTop, CR, "Reload\r" typed twice, a wait, the records unpaced, "&", XON, XON,
    // CR, CR.
    clearGot();
    // The driver's EscapeToTop bytes, a pause, then "Reload\r" twice; 3 s later the panel must be
    // in the reload state.
    driver.write(kXon + "\r" + kEsc + "\r");
    clock.advance(300);
    type("Reload\r");
    type("Reload\r");
    clock.advance(3000);
    EXPECT_EQ(panel->state(), Ac256State::Reload);
    const qsizetype start = got.size();
    // Records go out 100 ms apart without per-character pacing, as the driver sends them.
    for (const QByteArray& r : records) {
        driver.write(r + "\r");
        clock.advance(100);
    }
    clock.advance(900);
    driver.write("&");
    clock.advance(900);
    driver.write(kXon + kXon + "\r\r");
    clock.advance(1000);
    const QByteArray answer = got.mid(start);
    EXPECT_FALSE(answer.contains('?')) << S(answer);
    EXPECT_TRUE(answer.contains(">")) << S(answer);
    // Each record is kept exactly as sent, without its CR.
    ASSERT_EQ(panel->reloadedRecords.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(panel->reloadedRecords[i].toLatin1(), records[i]);
    }
    EXPECT_EQ(panel->counters().reloads, 1);
    EXPECT_EQ(panel->counters().goodRecords, 3);
    EXPECT_EQ(panel->state(), Ac256State::Ready);
    // The driver's way back: CR, XON, XON, ESC, ESC, "&G" typed, then its logon.
    clearGot();
    // This prefix and the typed "&G" come before the usual logon, which must still succeed from
    // the ready state.
    driver.write("\r" + kXon + kXon + kEsc + kEsc);
    type("&G");
    driverLogon("vnt", "vnt");
    EXPECT_TRUE(got.contains("Scan Interval:")) << S(got);
    EXPECT_EQ(panel->state(), Ac256State::Ready);
}

TEST_F(Ac256Panel, ReloadRefusesBadRecords) {
    logOn();
    panel->setPacing(false);
    const QByteArray good = Record(':', "00011012AB");
    QByteArray badSum = good;
    // Switching the last checksum digit between '0' and '1' always changes the sum, whatever it
    // was.
    badSum[badSum.size() - 1] = badSum.back() == '0' ? '1' : '0';
    struct Case {
        const char* name;
        QByteArray record;
    };
    const Case cases[] = {
        {"checksum", badSum},
        {"not hex", Record(':', "0001G012")},
        {"lower case", Record(':', "0001ab")},
        {"odd length", Record(':', "00011")},
        {"empty body", ":$00"},
        {"no checksum", ":0001"},
        {"short checksum", ":0001$1"},
        {"no prefix", good.mid(1)},
        {"other text", "P DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enter("Reload", "& to end\r\n");
        clearGot();
        // A bad record between two good ones must give exactly one "?" at once and a second one at
        // "&". The whole reload is refused: nothing kept, no ">" success line, and reloadFailures
        // and badRecords each grow by one per case.
        driver.write(good + "\r" + c.record + "\r" + good + "\r");
        clock.advance(100);
        EXPECT_EQ(got.count('?'), 1) << S(got);
        driver.write("&\r");
        ASSERT_TRUE(untilPrompt());
        EXPECT_EQ(got.count('?'), 2) << S(got);
        EXPECT_FALSE(got.contains("\r\n>\r\n")) << S(got);
        EXPECT_TRUE(panel->reloadedRecords.isEmpty());
        EXPECT_EQ(panel->state(), Ac256State::Ready);
    }
    EXPECT_EQ(panel->counters().reloadFailures, static_cast<int>(std::size(cases)));
    EXPECT_EQ(panel->counters().badRecords, static_cast<int>(std::size(cases)));

    // The driver's failure path: it stops at "?", then CR, CR, CR, XON, XON, ESC, ESC, "&G"
    // and its logon; the panel drops the reload and logs on again.
    enter("Reload", "& to end\r\n");
    clearGot();
    // After the first "?" the driver stops sending and runs its recovery bytes; the panel must
    // report the abort and accept a fresh logon.
    driver.write(good + "\r" + badSum + "\r");
    clock.advance(200);
    ASSERT_TRUE(got.contains('?'));
    driver.write("\r\r\r" + kXon + kXon + kEsc + kEsc + "&G");
    clock.advance(200);
    EXPECT_TRUE(got.contains("Reload aborted")) << S(got);
    driverLogon("vnt", "vnt");
    EXPECT_TRUE(got.contains("Scan Interval:")) << S(got);
    EXPECT_TRUE(panel->reloadedRecords.isEmpty());
    EXPECT_EQ(panel->counters().reloadAborts, 1);

    // A good reload after all that.
    enter("Reload", "& to end\r\n");
    driver.write(good + "\r&\r");
    ASSERT_TRUE(untilPrompt());
    // A good reload ends with a ">" line before the prompt.
    EXPECT_TRUE(got.contains("\r\n>\r\nR>")) << S(got);
    EXPECT_EQ(panel->reloadedRecords, QStringList{QString::fromLatin1(good)});
}

TEST(SimAc256Checksum, SumOfTheBodyBytes) {
    struct Case {
        const char* body;
        int sum;
    };
    // The sum is over hex byte pairs mod 256: "1234" is 0x12 + 0x34 = 0x46 and "FF01" wraps to 0.
    // Empty, odd-length, non-hex, lower-case or spaced text gives -1.
    const Case cases[] = {{"00", 0},
                          {"FF", 255},
                          {"FF01", 0},
                          {"1234", 0x46},
                          {"0001E14000", (0x01 + 0xE1 + 0x40) % 256},
                          {"", -1},
                          {"0", -1},
                          {"0G", -1},
                          {"ab", -1},
                          {"12 4", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(TSimAc256Panel::RecordChecksum(QByteArray(c.body)), c.sum);
    }
}

// ---- The driver's own readers and builders ---------------------------------------------------

TEST_F(Ac256Panel, ScreensReadAndRecordsBuiltByTheDriversCode) {
    namespace a = vnt::andover::ac256;
    logOn();
    // The time the driver types is the time the status screen shows.
    const vnt::andover::TPanelDateTime t{2004, 4, 5, 14, 3, 9};
    enter("Set Time", "Enter time: ");
    const std::string typed = a::SetTimeText(t);
    // The text from SetTimeText ends with a CR, which is dropped because command() adds its own.
    command(QByteArray::fromStdString(typed.substr(0, typed.size() - 1)));
    EXPECT_FALSE(got.contains('['));
    command("P T");
    const int row = findRow("Program Blocks");
    ASSERT_GT(row, 0);
    const auto read = a::ParseTimeRow(rows()[static_cast<std::size_t>(row)]);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->year, 2004);
    EXPECT_EQ(read->month, 4);
    EXPECT_EQ(read->day, 5);
    EXPECT_EQ(read->hour, 14);
    EXPECT_EQ(read->minute, 3);
    // Seconds may have moved on while the line was typed and answered; up to 5 are allowed.
    EXPECT_LE(read->second - 9, 5);

    // A history page through the scrollback: every sample, dated backwards across midnight.
    panel->timeOffsetSecs = 0;
    command("P H 1");
    const auto page = a::ParseHistoryPage(screen.CopyLastLines(60), 1,
                                          vnt::andover::TPanelDateTime{2026, 12, 13});
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->samples, 32);
    EXPECT_EQ(page->names[0], "DAT");
    EXPECT_EQ(page->names[2], "AHU1");
    const sim::TSimHistoryPage& want = panel->historyPages.at(1);
    // The driver's columns pair each value with days since 1899-12-30, the same epoch as
    // PanelDateToDays; a switch column reads ON as 1 and anything else as 0.
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
    for (std::size_t k = 0; k < 32; ++k) {
        SCOPED_TRACE(k);
        const sim::TSimHistorySample& sample = want.samples[k];
        EXPECT_DOUBLE_EQ(page->columns[0][k].first, sample.values[0].toDouble());
        EXPECT_DOUBLE_EQ(page->columns[2][k].first,
                         sample.values[2] == QLatin1String("ON") ? 1 : 0);
        EXPECT_NEAR(page->columns[0][k].second,
                    static_cast<double>(epoch.secsTo(sample.time)) / 86400.0, 1e-6);
    }

    // A schedule's records as the driver builds them are all taken, in order.
    a::TScheduleReload input;
    input.drumNumber = 1;
    input.varNumber = "F3";
    input.comment = "Office hours";
    input.values.fill(9999);
    input.values[1] = 700;
    input.values[2] = 1800;
    input.templates = {":0000AB[VARB][DT00][DT01]", ";0000CD[CMT1][HB00]", ";0000CE[CMT2]",
                       // 70 characters: the last 4 open the next record in place of its first 4.
                       ":0000EF0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20",
                       ":0000120000[CM00][CD00]"};
    const a::TReloadBuild build = a::BuildReloadRecords(input);
    ASSERT_TRUE(build.ok) << build.error;
    ASSERT_EQ(build.records.size(), 5u);
    // Only the head of the fifth record is pinned: "1F20", carried over from the 70-character
    // record, stands where the template had "0000" after "12".
    EXPECT_EQ(build.records[4].substr(0, 13), ":0001121F20E7"); // the overflow, then [CM00]
    enter("Reload", "& to end\r\n");
    for (const std::string& r : build.records) {
        driver.write(QByteArray::fromStdString(r) + "\r");
    }
    driver.write("&\r");
    ASSERT_TRUE(untilPrompt());
    EXPECT_FALSE(got.contains('?')) << S(got);
    ASSERT_EQ(panel->reloadedRecords.size(), static_cast<qsizetype>(build.records.size()));
    for (std::size_t i = 0; i < build.records.size(); ++i) {
        EXPECT_EQ(panel->reloadedRecords[static_cast<qsizetype>(i)].toStdString(),
                  build.records[i]);
    }
}

// ---- Alarms, pacing and faults ------------------------------------------------------------------

TEST_F(Ac256Panel, AlarmIsItsOwnLineInPiecesInTheMiddleOfAnAnswer) {
    logOn();
    // The alarm is injected while the paced history page is still being sent.
    const QByteArray text = "{A1High supply air <DAT>}";
    clearGot();
    driver.write("P H 1\r");
    ASSERT_TRUE(clock.runUntil([this] { return got.contains("HISTORY PAGE"); }, 2000));
    const qsizetype before = got.size();
    panel->injectAlarm(QString::fromLatin1(text));
    ASSERT_TRUE(untilPrompt());
    const qsizetype at = got.indexOf(text);
    ASSERT_GE(at, before) << S(got);
    EXPECT_EQ(got.mid(at - 2, 2), "\r\n");
    EXPECT_EQ(got.mid(at + text.size(), 2), "\r\n");
    int pieces = 0;
    for (const TChunk& c : chunks) {
        // No single delivery holds the whole alarm, and at least two carry a brace, so it arrived
        // in pieces, yet it sits between CR LF pairs of its own.
        EXPECT_FALSE(c.bytes.contains(text));
        if (c.bytes.contains('{') || c.bytes.contains('}')) {
            ++pieces;
        }
    }
    EXPECT_GE(pieces, 2);
    EXPECT_EQ(panel->counters().alarmsInjected, 1);

    // At the prompt, unpaced: a line of its own after "R>", in pieces a few ms apart.
    panel->setPacing(false);
    clearGot();
    panel->injectAlarm(QString::fromLatin1(text));
    clock.advance(100);
    // With pacing off and nothing being printed, the alarm is exactly CR LF, text, CR LF, split
    // into at least three deliveries at different times.
    EXPECT_EQ(S(got), "\r\n" + S(text) + "\r\n");
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_GT(chunks.back().atMs, chunks.front().atMs);
    EXPECT_EQ(Trimmed(screen.Row(screen.CursorRow() - 1)), S(text));
}

TEST_F(Ac256Panel, OutputIsPacedAtTheBaudRateAfterTheAnswerDelay) {
    logOn();
    struct Case {
        int baud;
        int answerMs;
    };
    const Case cases[] = {{9600, 30}, {1200, 30}, {9600, 80}, {115200, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        panel->setBaudRate(c.baud);
        panel->setAnswerDelayMs(c.answerMs);
        clearGot();
        // "P T" goes without its CR; once its 3-byte echo is back, the CR alone starts the timed
        // answer.
        driver.write("P T");
        ASSERT_TRUE(clock.runUntil([this] { return got.size() == 3; }, 1000));
        clock.advance(50);
        clearGot();
        const qint64 cr = clock.monotonicMs();
        driver.write("\r");
        ASSERT_TRUE(untilPrompt());
        // Milliseconds per character at 10 bits each: 9600 baud gives about 1.04 ms and 1200 gives
        // about 8.33 ms.
        const double perChar = 10000.0 / c.baud;
        // The CR LF echo at once, the answer after the delay.
        EXPECT_LE(chunks.front().atMs - cr, static_cast<qint64>(2 * perChar) + 2);
        const qsizetype answerBytes = got.size() - 2;
        qint64 firstAnswer = -1;
        qsizetype seen = 0;
        for (const TChunk& ch : chunks) {
            // seen counts bytes before this delivery, so the first one that starts at byte 2 or
            // later, just past the CR LF echo, is the answer's first.
            if (seen >= 2 && firstAnswer < 0) {
                firstAnswer = ch.atMs - cr;
            }
            seen += ch.bytes.size();
        }
        EXPECT_GE(firstAnswer, c.answerMs);
        EXPECT_LE(firstAnswer, c.answerMs + static_cast<qint64>(perChar) + 2);
        // The last byte is due at answerMs + answerBytes × perChar. For example, 300 answer bytes
        // at 9600 baud with a 30 ms delay gives 30 + 312.5 = 342.5 ms, within −2/+3 ms.
        const double expectEnd = c.answerMs + static_cast<double>(answerBytes) * perChar;
        const double last = static_cast<double>(chunks.back().atMs - cr);
        EXPECT_GE(last, expectEnd - 2) << got.size();
        EXPECT_LE(last, expectEnd + 3) << got.size();
    }
}

TEST_F(Ac256Panel, LateAnswersAndXoffHold) {
    logOn();
    panel->lateMs = 500;
    clearGot();
    driver.write("P DAT\r");
    // With lateMs at 500 the answer has not started 499 ms after the CR.
    clock.advance(499);
    EXPECT_FALSE(got.contains("DAT = "));
    ASSERT_TRUE(untilPrompt());
    EXPECT_EQ(readValue("DAT").value, "72.5 DEG F");
    panel->lateMs = 0;

    panel->setPacing(false);
    panel->xoffHoldMs = 200;
    clearGot();
    driver.write("P DAT\r");
    clock.advance(1);
    // With the XOFF hold on, the echo is followed at once by XOFF (0x13).
    EXPECT_EQ(S(got), "P DAT\r\n\x13");
    clock.advance(198);
    EXPECT_FALSE(got.contains('\x11'));
    driver.write("\x11"); // held: counted (and ignored)
    clock.advance(1);
    // At 199 ms no XON has come; at 200 ms the panel's own XON ends the hold, and only then does
    // the answer follow.
    EXPECT_TRUE(got.endsWith('\x11')) << S(got);
    EXPECT_FALSE(got.contains("DAT = "));
    ASSERT_TRUE(untilPrompt());
    EXPECT_TRUE(got.contains("DAT = 72.5"));
    EXPECT_EQ(panel->counters().xoffsSent, 1);
    EXPECT_EQ(panel->counters().receivedWhileHeld, 1);
}

TEST_F(Ac256Panel, NoisyAnswersKeepTheirLines) {
    logOn();
    panel->noisy = true;
    command("P DAT OAT");
    EXPECT_EQ(readValue("OAT").value, "41.2 DEG F");
    EXPECT_TRUE(got.contains('\x07'));
    command("P T");
    EXPECT_EQ(findRow("R>") - findRow("Program Blocks"), 3);
    command("P H 1");
    const std::optional<THistory> h = ReadHistory(screen.CopyLastLines(60), 1);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->samples.size(), 32u);
    // Nothing printable, no line ends, no ESC, XON, XOFF or ENQ in the noise.
    for (const char c : panel->sentLog()) {
        const auto u = static_cast<unsigned char>(c);
        EXPECT_TRUE(u != 0x05 && u != 0x1B && u != 0x11 && u != 0x13 && u != 0x0E && u != 0x0F);
    }
}

TEST_F(Ac256Panel, SilentPanelSendsNothingButLogsEverything) {
    panel->silent = true;
    send("&G\rvnt\rvnt\rP DAT\r");
    panel->injectAlarm(QStringLiteral("{A1x}"));
    clock.advance(1000);
    EXPECT_TRUE(got.isEmpty());
    // The byte log holds every byte received even though nothing is sent; the panel stays logged
    // off.
    EXPECT_EQ(S(panel->byteLog()), "&G\rvnt\rvnt\rP DAT\r");
    EXPECT_EQ(panel->state(), Ac256State::LoggedOff);
}

TEST_F(Ac256Panel, ByteLogLinesAndTypeAhead) {
    logOn();
    panel->clearLogs();
    clearGot();
    // Two commands in one write are answered one after the other, each with its own prompt. The
    // byte log keeps the CRs, while lines() holds the lines without them.
    driver.write("P DAT\rP OAT\r");
    ASSERT_TRUE(clock.runUntil([this] { return got.count("R>") == 2; }, 5000));
    clock.advance(100);
    EXPECT_EQ(S(got), "P DAT\r\nDAT = 72.5 DEG F\r\nR>P OAT\r\nOAT = 41.2 DEG F\r\nR>");
    EXPECT_EQ(S(panel->byteLog()), "P DAT\rP OAT\r");
    EXPECT_EQ(panel->lines(), (QList<QByteArray>{"P DAT", "P OAT"}));
    EXPECT_EQ(panel->counters().commands, 2);
    // Backspace takes a character back; ESC drops the line and gives a new prompt.
    command("P DAX\bT");
    EXPECT_EQ(readValue("DAT").value, "72.5 DEG F");
    clearGot();
    driver.write("P OA" + kEsc);
    ASSERT_TRUE(untilPrompt());
    EXPECT_EQ(S(got), "P OA\r\nR>");
    // The line dropped by ESC is not counted: the 3 are the two earlier lines plus the backspace
    // line.
    EXPECT_EQ(panel->counters().commands, 3);
}

TEST_F(Ac256Panel, ArbitraryInputLeavesAWorkingPanel) {
    panel->setPacing(false);
    QByteArray junk;
    for (int i = 0; i < 2000; ++i) {
        // 131 is odd and so coprime with 256, so every 256 consecutive bytes cover all values.
        // "\r&G\r" every 97 bytes hits the logon and logoff handling mid-stream.
        junk += static_cast<char>((i * 131 + 7) % 256);
        if (i % 97 == 0) {
            junk += "\r&G\r";
        }
    }
    send(junk, 3000);
    logOn();
    send(junk, 3000);
    panel->resetLine();
    logOn();
    command("P DAT");
    EXPECT_EQ(readValue("DAT").value, "72.5 DEG F");
}

TEST_F(Ac256Panel, BehindTheSimulatedModem) {
    // The fixture's panel is dropped and a new one is placed behind the simulated modem under the
    // dialled number.
    panel.reset();
    sim::TSimModem modem(&simPort);
    modem.setAnswerMs(100);
    std::unique_ptr<TSimAc256Panel> remote =
        sim::AttachAc256Panel(modem, QStringLiteral("5551234"));
    remote->setPacing(false);
    send("ATD5551234\r", 300);
    EXPECT_TRUE(got.contains("CONNECT"));
    send("&G\rvnt\rvnt\r");
    EXPECT_TRUE(got.contains("Scan Interval:"));
    EXPECT_EQ(remote->state(), Ac256State::Ready);
    clock.advance(600);
    driver.write("+++");
    // The 600 ms pauses on both sides leave "+++" standing alone before the hang-up command.
    clock.advance(600);
    send("ATH\r", 100);
    EXPECT_FALSE(modem.inCall());
    // Hanging up the call logs the remote panel off.
    EXPECT_EQ(remote->state(), Ac256State::LoggedOff);
}

// ---- The program ------------------------------------------------------------------------------

// vntsimandover --ac256 on a loopback telnet port, driven by a socket (real time: the program
// is another process; every wait is bounded).
TEST(SimAc256Program, ServesTheAc256PanelOnTelnet) {
    // A separate process on real time: the program must already be built, and every wait below is
    // bounded.
    const QString program = QStringLiteral(VNT_BINARY_DIR) + QStringLiteral("/bin/vntsimandover");
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("rx.log"));
    QProcess sim;
    struct TStop {
        QProcess& process;
        // The destructor ends the process even when an ASSERT leaves the test early.
        ~TStop() {
            if (process.state() != QProcess::NotRunning) {
                process.terminate();
                process.waitForFinished(3000);
            }
        }
    } stop{sim};
    sim.start(program, {QStringLiteral("--listen"), QStringLiteral("0"), QStringLiteral("--ac256"),
                        QStringLiteral("--no-pacing"), QStringLiteral("--point"),
                        QStringLiteral("MAT=61.5:DEG F"), QStringLiteral("--log"), log});
    ASSERT_TRUE(sim.waitForStarted(5000));
    ASSERT_TRUE(test::PumpUntil([&] { return sim.canReadLine(); }, 5000))
        << sim.readAllStandardError().toStdString();
    const QByteArray ready = sim.readLine().trimmed();
    const QByteArray marker = "listening on 127.0.0.1:";
    ASSERT_NE(ready.indexOf(marker), -1) << ready.toStdString();
    const auto port =
        static_cast<quint16>(ready.mid(ready.indexOf(marker) + marker.size()).toUInt());

    QTcpSocket socket;
    QByteArray got;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { got += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(
        test::PumpUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000));
    // Clears got, writes and pumps events for up to 5 s until the expected text has arrived.
    const auto exchange = [&](const QByteArray& send, const QByteArray& expect) {
        got.clear();
        socket.write(send);
        return test::PumpUntil([&] { return got.contains(expect); }, 5000);
    };
    ASSERT_TRUE(exchange("\x11\x1B\x1B&G\r", "User:"));
    ASSERT_TRUE(exchange("vnt\r", "Password:"));
    ASSERT_TRUE(exchange("vnt\r", "\r\nR>"));
    EXPECT_TRUE(got.contains("Scan Interval:")) << S(got);
    ASSERT_TRUE(exchange("P MAT DAT\r", "\r\nR>"));
    EXPECT_TRUE(got.contains("MAT = 61.5 DEG F\r\nDAT = 72.5 DEG F\r\n")) << S(got);
    ASSERT_TRUE(exchange("P H 1\r", "\r\nR>"));
    EXPECT_TRUE(got.contains("HISTORY PAGE #1 ")) << S(got);
    // Exactly 32 ":00 " are expected: one per sample line, whose times fall on the whole hour, and
    // none elsewhere.
    EXPECT_EQ(got.count(":00 "), 32) << S(got);
    ASSERT_TRUE(exchange("&G\r", "Logged off"));
    socket.disconnectFromHost();
    // The byte log holds what was typed.
    const auto logged = [&log] {
        QFile rx(log);
        return rx.open(QIODevice::ReadOnly) ? rx.readAll() : QByteArray();
    };
    // The other process writes the log file, so it is polled until the last typed bytes are in it.
    ASSERT_TRUE(test::PumpUntil([&] { return logged().endsWith("P H 1\r&G\r"); }, 5000));
    EXPECT_TRUE(logged().startsWith("\x11\x1B\x1B&G\rvnt\rvnt\rP MAT DAT\r")) << S(logged());
    EXPECT_EQ(sim.state(), QProcess::Running) << sim.readAllStandardError().toStdString();
    sim.terminate();
    sim.waitForFinished(3000);

    // Quick lists are for Infinity panels.
    QProcess bad;
    // --quicklist together with --ac256 must be refused with exit code 2.
    bad.start(program, {QStringLiteral("--listen"), QStringLiteral("0"), QStringLiteral("--ac256"),
                        QStringLiteral("--quicklist"), QStringLiteral("L=DAT")});
    ASSERT_TRUE(bad.waitForFinished(5000));
    EXPECT_EQ(bad.exitCode(), 2);
}

// vntsimandover --ac256 on a pseudo-terminal behind its simulated modem: the driver's end
// dials, logs on and reads a value.
TEST(SimAc256Program, ServesTheAc256PanelBehindAModemOnAPseudoTerminal) {
    const QString program = QStringLiteral(VNT_BINARY_DIR) + QStringLiteral("/bin/vntsimandover");
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    QProcess sim;
    struct TStop {
        QProcess& process;
        ~TStop() {
            if (process.state() != QProcess::NotRunning) {
                process.terminate();
                process.waitForFinished(3000);
            }
        }
    } stop{sim};
    sim.start(program, {QStringLiteral("--device"), pty.b(), QStringLiteral("--ac256"),
                        QStringLiteral("--baud"), QStringLiteral("19200"),
                        QStringLiteral("--modem"), QStringLiteral("5551234")});
    ASSERT_TRUE(sim.waitForStarted(5000));
    ASSERT_TRUE(test::PumpUntil([&] { return sim.canReadLine(); }, 5000))
        << sim.readAllStandardError().toStdString();
    const QByteArray ready = sim.readLine().trimmed();
    // The first stdout line names the panel, the baud rate and the modem number.
    EXPECT_TRUE(ready.startsWith("vntsimandover: panel PANEL1, 19200 baud, behind modem 5551234"))
        << ready.toStdString();
    TComPort port;
    QByteArray got;
    QObject::connect(&port, &TComPort::dataAvailable, [&got](const QByteArray& d) { got += d; });
    port.setDevicePath(pty.a());
    // The baud rate matches the program's --baud.
    port.setBaudRate(19200);
    ASSERT_TRUE(port.open()) << port.errorString().toStdString();
    const auto exchange = [&](const QByteArray& send, const QByteArray& expect) {
        got.clear();
        port.write(send);
        return test::PumpUntil([&] { return got.contains(expect); }, 5000);
    };
    ASSERT_TRUE(exchange("ATD5551234\r", "CONNECT")) << S(got);
    ASSERT_TRUE(exchange("&G\r", "User:"));
    // The user name and password go in one write, each ended by a CR.
    ASSERT_TRUE(exchange("vnt\rvnt\r", "\r\nR>"));
    EXPECT_TRUE(got.contains("Scan Interval:")) << S(got);
    ASSERT_TRUE(exchange("P OAT\r", "\r\nR>"));
    EXPECT_TRUE(got.contains("OAT = 41.2 DEG F")) << S(got);
    EXPECT_EQ(sim.state(), QProcess::Running) << sim.readAllStandardError().toStdString();
}

namespace {

// "Dump" prints the memory records and the prompt; a reload adds the records it does not hold;
// ESC in the middle of a dump stops it; "DO n" changes the panel silently.
TEST_F(Ac256Panel, DumpPrintsTheMemoryAndAReloadMergesIntoIt) {
    logOn();
    const QByteArray a = Record(':', "000110E14000E24000");
    const QByteArray b = Record(';', "000111C802CC0B");
    panel->memoryRecords = {QString::fromLatin1(a)};
    command("Dump ALL");
    EXPECT_EQ(panel->lastDumpObject, QStringLiteral("ALL"));
    // The dump answer is exactly the echo, each memory record on its own line, and the prompt.
    EXPECT_EQ(got, "Dump ALL\r\n" + a + "\r\nR>");

    send("Reload\r", 1000);
    driver.write(a + "\r" + b + "\r");
    clock.advance(200);
    command("&");
    // Record a is already held and is not added twice; only b is appended after it.
    EXPECT_EQ(panel->memoryRecords,
              (QStringList{QString::fromLatin1(a), QString::fromLatin1(b)}));

    // 200 extra records make the dump long enough that ESC at 500 ms lands mid-dump, which must
    // print "Dump aborted" and leave nothing pending.
    for (int i = 0; i < 200; ++i) {
        const QByteArray body = QByteArray::number(0x1000 + i, 16);
        panel->memoryRecords << QString::fromLatin1(Record(':', body));
    }
    clearGot();
    driver.write("Dump ALL\r");
    clock.advance(500);
    send(kEsc, 2000);
    EXPECT_TRUE(got.contains("Dump aborted"));
    EXPECT_EQ(panel->pendingOutput(), 0);

    command("DO 3");
    EXPECT_EQ(panel->currentPanel, QStringLiteral("3"));
    // DO answers only with its echo and the prompt.
    EXPECT_EQ(got, "DO 3\r\nR>");
}

} // namespace
