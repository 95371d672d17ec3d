// The driver's telnet server against real TCP clients on 127.0.0.1: the dialogue byte for byte,
// the password rules, the connection and baud menus with fake targets, and the mirror in both
// directions; and the attacks of a hostile user on the machine: guessing across reconnects,
// flooding option requests without reading, holding the only slot. Ports are chosen by the
// system; waits are bounded; the password window, the waits after wrong passwords and the
// lockout run on virtual time.
#include "TelnetServer.h"

#include "ComPort.h"
#include "IniFile.h"
#include "LogCapture.h"
#include "MemoryPort.h"
#include "VirtualClock.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace vnt;
using namespace vnt::andover;

namespace {

// Upper bound in milliseconds for each wait on real sockets. The waits return as soon as their
// condition holds, so this only limits how long a failing test takes.
constexpr int kWaitMs = 20000;

// A byte array built from integer values, so telnet commands can be written by number.
QByteArray bytes(std::initializer_list<int> list) {
    QByteArray s;
    for (int v : list) {
        s.append(static_cast<char>(v));
    }
    return s;
}

// Encodes data the way the server is expected to put it on the wire: each 0xFF is followed by a
// second 0xFF, and every other byte appears once.
QByteArray doubled(const QByteArray& data) {
    QByteArray out;
    for (char c : data) {
        out += c;
        if (static_cast<unsigned char>(c) == 0xFF) {
            out += c;
        }
    }
    return out;
}

// 64 KiB holding every byte value, 0xFF and CR included, in a pattern that shows reordering.
QByteArray burst() {
    // The low byte steps by 7, and i / 256 shifts the sequence every 256 bytes, so a moved block
    // does not line up with the original. For example, i = 256 gives (1792 + 1) & 0xFF = 1.
    QByteArray data(64 * 1024, '\0');
    for (int i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    }
    return data;
}

// Site windows and serial ports as the main window would report them.
class FakeTargets final : public ITelnetTargets {
public:
    // COM numbers of the local ports the menu may offer. Tests clear or erase entries to change
    // what the next menu shows.
    std::set<int> free;
    // Every site lookup goes through this map. Erasing an entry makes the site vanish for FindSite
    // and WriteToSite alike.
    std::map<int, TTelnetSite> sites; // by COM number
    // Everything WriteToSite accepted, per site id, in the order it was taken.
    std::map<quint64, QByteArray> typed;
    // Last mirror state set per site id. Reading an id with operator[] gives false if it was never
    // set.
    std::map<quint64, bool> mirror;
    // The most WriteToSite takes per call (a site port with a small output buffer), 0: all.
    qint64 takeAtMost = 0;
    // Local ports: the memory cable behind the port, or a failure.
    sim::TMemoryPortPair cable;
    // When non-empty, OpenLocalPort fails with this text instead of opening the cable.
    QString failure;
    // Every open attempt is recorded before the failure check, so failed attempts are counted too.
    QList<std::pair<int, int>> opened; // COM number, baud

    bool ComportFree(int comNumber) override { return free.count(comNumber) != 0; }
    std::optional<TTelnetSite> SiteOnComport(int comNumber) override {
        auto it = sites.find(comNumber);
        return it == sites.end() ? std::nullopt : std::optional<TTelnetSite>(it->second);
    }
    // Searches the sites by id, since the map is keyed by COM number.
    std::optional<TTelnetSite> FindSite(quint64 id) override {
        for (const auto& [com, site] : sites) {
            if (site.Id == id) {
                return site;
            }
        }
        return std::nullopt;
    }
    // Returns -1 for an unknown id. Otherwise it takes at most takeAtMost bytes and reports how
    // many; with takeAtMost 3000, a 4096-byte write is taken as 3000. The caller has to write the
    // rest again for all the data to arrive.
    qint64 WriteToSite(quint64 id, const QByteArray& data) override {
        if (!FindSite(id)) {
            return -1;
        }
        const qint64 n = takeAtMost > 0 ? std::min<qint64>(takeAtMost, data.size()) : data.size();
        typed[id] += data.left(n);
        return n;
    }
    void SetSiteMirror(quint64 id, bool on) override { mirror[id] = on; }
    // Opens a TComPort at the requested baud on end 0 of the memory cable. Tests read what the
    // server wrote with cable.written(0) and inject replies at end 0. why must point to a string
    // whenever this can fail, because it is written without a check.
    std::unique_ptr<TComPort> OpenLocalPort(int comNumber, int baud, QString* why) override {
        opened.append({comNumber, baud});
        if (!failure.isEmpty()) {
            *why = failure;
            return nullptr;
        }
        auto port = std::make_unique<TComPort>();
        port->setBaudRate(baud);
        if (!port->openOnDevice(cable.end(0))) {
            *why = port->errorString();
            return nullptr;
        }
        return port;
    }
};

// One telnet client: everything it receives, raw.
class Client {
public:
    // readyRead appends everything to got, so got holds all bytes received, telnet commands
    // included, until take() empties it.
    explicit Client(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { got += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // qWaitFor runs the event loop while it polls, so the server, in the same thread, makes
    // progress during the wait. A false result means the text did not arrive within ms.
    bool waitFor(const QByteArray& text, int ms = kWaitMs) {
        return QTest::qWaitFor([&] { return got.contains(text); }, ms);
    }
    bool waitForSize(qsizetype size, int ms = kWaitMs) {
        return QTest::qWaitFor([&] { return got.size() >= size; }, ms);
    }
    // The unconnected state is reached once the server closes the connection.
    bool waitClosed(int ms = kWaitMs) {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                               ms);
    }
    // write only queues the bytes; they go out when the event loop runs during a later wait.
    void send(const QByteArray& data) { socket.write(data); }
    // Received since the last take.
    QByteArray take() { return std::exchange(got, QByteArray()); }

    // Public, so tests can flush, disconnect or check the state directly.
    QTcpSocket socket;
    QByteArray got;
};

// The expected connection menu: the fixed heading, then entries numbered from 1, each ending in CR
// LF. For example, {"Site Beta"} gives the heading followed by "1: Site Beta\r\n".
QByteArray menuText(const QStringList& entries) {
    QByteArray m = telnettext::SelectConnection;
    for (int i = 0; i < entries.size(); ++i) {
        m += QByteArray::number(i + 1) + ": " + entries[i].toLatin1() + "\r\n";
    }
    return m;
}

// The expected baud menu, byte for byte. Entry 7 is 38400 and entry 9 is 115200, which the local
// port tests rely on.
const QByteArray kBaudMenu = "\r\nSelect Baud Rate:\r\n\r\n1: 300 bps\r\n2: 1200 bps\r\n"
                             "3: 2400 bps\r\n4: 4800 bps\r\n5: 9600 bps\r\n6: 19.2k bps\r\n"
                             "7: 38.4k bps\r\n8: 57.6k bps\r\n9: 115.2k bps\r\n";

class TelnetServer : public ::testing::Test {
protected:
    void SetUp() override {
        // COM 1 and 3 are free, and sites sit on COM 2 (id 7, 9600) and COM 5 (id 9, 2400).
        // Together they make the four-entry menu in kMenu.
        targets.free = {1, 3};
        targets.sites[2] = TTelnetSite{7, QStringLiteral("Site Alpha"), 2, 9600};
        targets.sites[5] = TTelnetSite{9, QStringLiteral("Site Beta"), 5, 2400};
        settings.Enabled = true;
        // Port "0" lets the system choose; the chosen port is read back through ServerPort.
        settings.TelnetPort = QStringLiteral("0");
        // The settings hold a hash of "secret", not the plain text.
        settings.TelnetPassword = HashTelnetPassword(QStringLiteral("secret"));
        ASSERT_TRUE(server.ApplySettings(settings)) << server.ListenError().toStdString();
        ASSERT_NE(server.ServerPort(), 0);
    }

    // A client that gave the password and sees the connection menu.
    std::unique_ptr<Client> loggedOn() {
        auto c = std::make_unique<Client>(server.ServerPort());
        EXPECT_TRUE(c->waitFor(telnettext::PasswordPrompt));
        c->send("secret\r\n");
        // The menu is ordered by COM number: 1 free, 2 Alpha, 3 free, 5 Beta.
        EXPECT_TRUE(c->waitFor(telnettext::AccessGranted + menuText(kMenu)));
        // Drops the logon output, so each caller starts from an empty buffer.
        c->take();
        return c;
    }
    // Waits until the server has read n more bytes from the client.
    bool serverRead(QSignalSpy& spy, qint64 n) {
        return QTest::qWaitFor(
            [&] {
                qint64 total = 0;
                for (const auto& args : spy) {
                    total += args.at(0).toLongLong();
                }
                return total >= n;
            },
            kWaitMs);
    }

    // The menu the SetUp targets must produce, in COM number order.
    const QStringList kMenu = {QStringLiteral("Local Port 1"), QStringLiteral("Site Alpha"),
                               QStringLiteral("Local Port 3"), QStringLiteral("Site Beta")};
    FakeTargets targets;
    TTelnetServerSettings settings;
    // Declared after the targets, so the targets are built first and destroyed after the server.
    TTelnetServer server{&targets};
};

} // namespace

TEST_F(TelnetServer, BannerIsExact) {
    // Before any client connects, the server is not both visible and active.
    EXPECT_FALSE(server.StatusVisible() && server.ClientActive());
    Client c(server.ServerPort());
    // The banner mixes "\n\r" and "\r\n" and is compared byte for byte. It ends in the password
    // prompt with no line end.
    const QByteArray banner = "\r\n=======================================================\n\r"
                              "Andover Controls Driver V1.70\n\r"
                              "=======================================================\n\r"
                              "\n\r\n\r"
                              "Telnet Password: ";
    ASSERT_TRUE(c.waitForSize(banner.size()));
    EXPECT_EQ(c.got, banner);
    EXPECT_EQ(telnettext::Banner(), banner);
}

TEST_F(TelnetServer, OptionsOfferedByTheClientAreRefused) {
    Client c(server.ServerPort());
    ASSERT_TRUE(c.waitFor(telnettext::PasswordPrompt));
    c.take();
    // DO 1, WILL 31 and a subnegotiation for option 31. Only the first two get answers; the
    // subnegotiation is dropped without a reply.
    c.send(bytes({255, 253, 1, 255, 251, 31, 255, 250, 31, 0, 80, 0, 24, 255, 240}));
    // WONT 1 and DONT 31, in the order the requests came.
    const QByteArray refusals = bytes({255, 252, 1, 255, 254, 31});
    ASSERT_TRUE(c.waitForSize(refusals.size()));
    EXPECT_EQ(c.got, refusals);
    // Negotiation in the middle of the password line leaves the line whole.
    c.take();
    // DO 3 in the middle of the password is stripped, so "secret" stays whole. Its refusal is sent
    // before the access-granted text.
    c.send("sec" + bytes({255, 253, 3}) + "ret\r\n");
    ASSERT_TRUE(c.waitFor(telnettext::AccessGranted));
    EXPECT_TRUE(c.got.startsWith(bytes({255, 252, 3}) + telnettext::AccessGranted));
}

namespace {

// Granted: the menu is shown. Prompted: the prompt comes again and the connection stays open.
// Closed: access is denied and the connection is dropped.
enum class Outcome { Granted, Prompted, Closed };

struct PasswordRow {
    const char* name;
    QList<QByteArray> sends; // written one after the other, each read separately
    Outcome outcome;
    int wrongLines; // prompts repeated before the outcome
};

class PasswordCases : public TelnetServer, public ::testing::WithParamInterface<PasswordRow> {};

// A line ends at CR LF, CR NUL, CR alone or LF alone, and the whole line must equal the password.
// Separate sends join into one line ("xx" then "secret" is "xxsecret"). The third wrong line
// closes the connection, and lines after it in the same read are not tried.
const PasswordRow kPasswordRows[] = {
    {"rightCrLf", {"secret\r\n"}, Outcome::Granted, 0},
    {"rightCrNul", {QByteArray("secret\r\0", 8)}, Outcome::Granted, 0},
    {"rightCrAlone", {"secret\r"}, Outcome::Granted, 0},
    {"rightLfAlone", {"secret\n"}, Outcome::Granted, 0},
    {"rightSplitAcrossReads", {"sec", "ret", "\r", "\n"}, Outcome::Granted, 0},
    {"wrong", {"nope\r\n"}, Outcome::Prompted, 1},
    {"caseDiffers", {"SECRET\r\n"}, Outcome::Prompted, 1},
    {"partial", {"secr\r\n"}, Outcome::Prompted, 1},
    {"passwordInsideLongerLine", {"my secret\r\n"}, Outcome::Prompted, 1},
    {"passwordFollowedByMore", {"secretly\r\n"}, Outcome::Prompted, 1},
    {"passwordAfterNoiseOnTheLine", {"xx", "secret\r\n"}, Outcome::Prompted, 1},
    {"emptyLine", {"\r\n"}, Outcome::Prompted, 1},
    {"overlongLineEndingInPassword", {QByteArray(300, 'a') + "secret\r\n"}, Outcome::Prompted, 1},
    {"rightAfterTwoWrong", {"one\r\n", "two\r\n", "secret\r\n"}, Outcome::Granted, 2},
    {"rightAfterTwoWrongInOneRead", {"one\r\ntwo\r\nsecret\r\n"}, Outcome::Granted, 2},
    {"threeWrongClose", {"one\r\n", "two\r\n", "three\r\n"}, Outcome::Closed, 2},
    {"threeWrongInOneRead", {"one\rtwo\rthree\rsecret\r"}, Outcome::Closed, 2},
};

} // namespace

TEST_P(PasswordCases, WholeLineExactlyAndThreeTries) {
    const PasswordRow& row = GetParam();
    LogCapture log;
    Client c(server.ServerPort());
    ASSERT_TRUE(c.waitFor(telnettext::PasswordPrompt));
    c.take();
    for (const QByteArray& part : row.sends) {
        c.send(part);
        // flush and qWait(0) push each part out before the next is written, so split rows reach
        // the server in pieces.
        c.socket.flush();
        QTest::qWait(0);
    }
    const QByteArray reprompt = QByteArray("\r\n") + telnettext::PasswordPrompt;
    // Each wrong line before the outcome brings back CR LF and the prompt, so wrongLines 2 gives
    // two copies.
    QByteArray expected = reprompt.repeated(row.wrongLines);
    switch (row.outcome) {
    case Outcome::Granted:
        expected += telnettext::AccessGranted + menuText(kMenu);
        ASSERT_TRUE(c.waitForSize(expected.size())) << c.got.toStdString();
        EXPECT_EQ(c.got, expected);
        EXPECT_TRUE(server.ClientActive());
        break;
    case Outcome::Prompted:
        ASSERT_TRUE(c.waitForSize(expected.size())) << c.got.toStdString();
        EXPECT_EQ(c.got, expected);
        EXPECT_FALSE(server.ClientActive());
        EXPECT_TRUE(server.HasClient());
        break;
    case Outcome::Closed:
        // After the third wrong line, the denial follows the two reprompts with no third prompt.
        expected += telnettext::AccessDenied;
        ASSERT_TRUE(c.waitClosed());
        EXPECT_EQ(c.got, expected);
        EXPECT_FALSE(server.HasClient());
        break;
    }
    // "Active" only after logon; a prompted or closed client leaves the server "Inactive".
    EXPECT_EQ(server.StatusText(), row.outcome == Outcome::Granted
                                       ? QStringLiteral("Telnet Server Active")
                                       : QStringLiteral("Telnet Server Inactive"));
    // Nothing typed at the prompt reaches the log, right or wrong.
    QStringList typed{QStringLiteral("secret")};
    for (const QByteArray& part : row.sends) {
        // Splits every send at CR and LF and collects pieces of at least four bytes, plus "secret"
        // always. No log line may contain any of them, right password included. Shorter pieces are
        // not checked.
        for (const QByteArray& piece : QByteArray(part).replace('\n', '\r').split('\r')) {
            if (piece.size() >= 4) {
                typed << QString::fromLatin1(piece);
            }
        }
    }
    for (const QString& line : log.lines()) {
        for (const QString& word : typed) {
            // Case-insensitive, so "SECRET" as typed counts as well.
            EXPECT_FALSE(line.contains(word, Qt::CaseInsensitive)) << line.toStdString();
        }
    }
    // The connection itself is logged with the client's address.
    EXPECT_TRUE(log.any(QStringLiteral("telnet client 127.0.0.1")));
}

INSTANTIATE_TEST_SUITE_P(TelnetServer, PasswordCases, ::testing::ValuesIn(kPasswordRows),
                         [](const auto& row) { return std::string(row.param.name); });

// With an empty password the server still listens, but it closes each connection at once without
// sending a byte. With Enabled false it stops listening and hides its status.
TEST_F(TelnetServer, NoPasswordOrDisabledRefusesEveryone) {
    settings.TelnetPassword.clear();
    ASSERT_TRUE(server.ApplySettings(settings));
    ASSERT_TRUE(server.Listening());
    Client c(server.ServerPort());
    ASSERT_TRUE(c.waitClosed());
    EXPECT_TRUE(c.got.isEmpty());
    EXPECT_FALSE(server.HasClient());

    settings.TelnetPassword = HashTelnetPassword(QStringLiteral("secret"));
    settings.Enabled = false;
    ASSERT_TRUE(server.ApplySettings(settings));
    EXPECT_FALSE(server.Listening());
    EXPECT_FALSE(server.StatusVisible());
}

// The default listen address is the loopback. An unparsable address or a non-numeric port makes
// ApplySettings fail and sets ListenError; the first case also stops listening. Valid settings
// clear the error again.
TEST_F(TelnetServer, ListensOnTheLoopbackByDefaultAndReportsBadSettings) {
    EXPECT_EQ(TTelnetServerSettings{}.ListenAddress, QStringLiteral("127.0.0.1"));
    TTelnetServerSettings bad = settings;
    bad.ListenAddress = QStringLiteral("not-an-address");
    EXPECT_FALSE(server.ApplySettings(bad));
    EXPECT_FALSE(server.Listening());
    EXPECT_FALSE(server.ListenError().isEmpty());
    bad = settings;
    bad.TelnetPort = QStringLiteral("seventy");
    EXPECT_FALSE(server.ApplySettings(bad));
    EXPECT_FALSE(server.ListenError().isEmpty());
    EXPECT_TRUE(server.ApplySettings(settings));
    EXPECT_TRUE(server.ListenError().isEmpty());
}

// A second connection while the slot is held is closed without a byte and leaves the first
// untouched. The slot is free again only once the server has seen the first client leave.
TEST_F(TelnetServer, OneClientAtATime) {
    Client first(server.ServerPort());
    ASSERT_TRUE(first.waitFor(telnettext::PasswordPrompt));
    Client second(server.ServerPort());
    ASSERT_TRUE(second.waitClosed());
    EXPECT_TRUE(second.got.isEmpty());
    EXPECT_EQ(first.socket.state(), QAbstractSocket::ConnectedState);
    first.socket.disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.HasClient(); }, kWaitMs));
    Client third(server.ServerPort());
    EXPECT_TRUE(third.waitFor(telnettext::PasswordPrompt));
}

TEST_F(TelnetServer, SettingsChangedDuringASessionApplyWhenItEnds) {
    auto c = loggedOn();
    const quint16 before = server.ServerPort();
    TTelnetServerSettings changed = settings;
    changed.ListenAddress = QStringLiteral("127.0.0.2");
    ASSERT_TRUE(server.ApplySettings(changed));
    EXPECT_EQ(server.ServerPort(), before);
    EXPECT_TRUE(server.HasClient());
    c->socket.disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.HasClient(); }, kWaitMs));
    EXPECT_TRUE(server.Listening());
    QTcpSocket probe;
    probe.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), server.ServerPort());
    EXPECT_TRUE(probe.waitForConnected(kWaitMs));
}

TEST_F(TelnetServer, PasswordPromptTimesOutOnVirtualTime) {
    test::VirtualClock clock;
    ScopedClock scoped(clock);
    QSignalSpy read(&server, &TTelnetServer::ClientDataReceived);
    Client c(server.ServerPort());
    ASSERT_TRUE(c.waitFor(telnettext::PasswordPrompt));
    // One millisecond short of 60000 ms after connecting.
    clock.advance(59999);
    EXPECT_TRUE(server.HasClient());
    // Bytes without a line end do not keep the prompt alive.
    c.send("secre");
    // Waits until the server has really read the five bytes before the last millisecond passes.
    // The close therefore comes despite the input, not before it was read.
    ASSERT_TRUE(serverRead(read, 5));
    clock.advance(1);
    EXPECT_FALSE(server.HasClient());
    EXPECT_TRUE(c.waitClosed());

    // Nor do wrong lines: the one slot is held 60 s from connecting at the most, whatever the
    // client types.
    read.clear();
    Client d(server.ServerPort());
    ASSERT_TRUE(d.waitFor(telnettext::PasswordPrompt));
    for (const QByteArray& line : {QByteArray("wrong\r\n"), QByteArray("wrong again\r\n")}) {
        // Two steps of 25000 ms plus 9999 make 59999 ms since connecting. The last millisecond
        // reaches 60000 and closes the connection, only 10 s after the last wrong line.
        clock.advance(25000);
        d.take();
        d.send(line);
        ASSERT_TRUE(d.waitFor(telnettext::PasswordPrompt));
    }
    clock.advance(9999);
    EXPECT_TRUE(server.HasClient());
    clock.advance(1);
    EXPECT_FALSE(server.HasClient());
    EXPECT_TRUE(d.waitClosed());

    // A client that logged on in time stays.
    Client e(server.ServerPort());
    ASSERT_TRUE(e.waitFor(telnettext::PasswordPrompt));
    // Logs on at 59000 ms, inside the window. An hour later it is still connected, so the limit
    // applies only before logon.
    clock.advance(59000);
    e.send("secret\r\n");
    ASSERT_TRUE(e.waitFor(telnettext::AccessGranted));
    clock.advance(3600 * 1000);
    EXPECT_TRUE(server.HasClient());
    EXPECT_EQ(e.socket.state(), QAbstractSocket::ConnectedState);
}

// A user of the machine guesses passwords as fast as it can, reconnecting after every third.
// The first three answers come at once; after that each answer waits on a timer (the event loop
// and the other clients are served meanwhile), longer after every wrong password; the tenth
// locks the address out, its connections are refused until the lockout lifts by itself, and the
// right password then works at once. The log does not write a line per guess.
TEST_F(TelnetServer, GuessingAcrossReconnectsWaitsLongerEachTimeThenIsLockedOut) {
    test::VirtualClock clock;
    ScopedClock scoped(clock);
    LogCapture log;
    QSignalSpy sent(&server, &TTelnetServer::ClientDataSent);
    QSignalSpy read(&server, &TTelnetServer::ClientDataReceived);
    const QByteArray reprompt = QByteArray("\r\n") + telnettext::PasswordPrompt;
    // The wait before the answer to guess n + 1.
    const qint64 waits[] = {0, 0, 0, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
    std::unique_ptr<Client> c;
    bool othersServed = false;
    // Ten guesses. waits[n] is zero for the first three, doubles from 1000 to 16000 ms, then stays
    // at 30000 ms for the ninth and tenth.
    for (int n = 0; n < 10; ++n) {
        SCOPED_TRACE(n + 1);
        if (!c) {
            c = std::make_unique<Client>(server.ServerPort());
            ASSERT_TRUE(c->waitFor(telnettext::PasswordPrompt));
        }
        c->take();
        read.clear();
        // The ClientDataSent count before the guess. If it is unchanged after the guess is read,
        // the answer is being held back.
        const qsizetype answersBefore = sent.count();
        const QByteArray guess = "guess" + QByteArray::number(n) + "\r\n";
        c->send(guess);
        ASSERT_TRUE(serverRead(read, guess.size()));
        // When a wait is due, no answer comes right after the read, none 1 ms before the wait
        // ends, and it comes once the clock reaches the end.
        if (waits[n] > 0) {
            EXPECT_EQ(sent.count(), answersBefore);
            if (!othersServed) {
                // While the answer waits, the server goes on: another client is turned away.
                Client other(server.ServerPort());
                // Only the first delayed guess checks this; othersServed skips it for the later
                // ones.
                ASSERT_TRUE(other.waitClosed());
                EXPECT_TRUE(log.any(QStringLiteral("refused: another client is served")));
                othersServed = true;
            }
            clock.advance(waits[n] - 1);
            // Gives any timer that fired too early a chance to send its answer before the count is
            // checked again.
            QCoreApplication::processEvents();
            EXPECT_EQ(sent.count(), answersBefore);
            clock.advance(1);
        }
        // Every third guess (n = 2, 5 and 8) and the tenth end the connection with the denial; the
        // others get the prompt again. The loop therefore reconnects at n = 3, 6 and 9.
        const bool last = (n + 1) % 3 == 0 || n == 9;
        if (!last) {
            ASSERT_TRUE(c->waitFor(reprompt));
            EXPECT_EQ(c->got, reprompt);
            continue;
        }
        ASSERT_TRUE(c->waitClosed());
        EXPECT_EQ(c->got, telnettext::AccessDenied);
        // Dropping the client makes the next round connect anew, so the failure count has to carry
        // across connections by address.
        c.reset();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !server.HasClient(); }, kWaitMs));
    }
    EXPECT_EQ(server.Throttle().Failures(QStringLiteral("127.0.0.1"), clock.monotonicMs()), 10);
    EXPECT_EQ(
        log.matching(QStringLiteral("locked out for 15 minutes after 10 wrong passwords")).size(),
        1);

    // Locked out: refused without a word however often it comes back, until the lockout lifts
    // by itself.
    constexpr int kRetries = 100;
    for (int i = 0; i < kRetries; ++i) {
        Client refused(server.ServerPort());
        ASSERT_TRUE(refused.waitClosed());
        EXPECT_TRUE(refused.got.isEmpty());
    }
    // One millisecond before kLockoutMs has passed, the address is still refused; the next
    // millisecond lifts the lockout.
    clock.advance(TLoginThrottle::kLockoutMs - 1);
    {
        Client refused(server.ServerPort());
        ASSERT_TRUE(refused.waitClosed());
        EXPECT_TRUE(refused.got.isEmpty());
    }
    clock.advance(1);
    Client owner(server.ServerPort());
    ASSERT_TRUE(owner.waitFor(telnettext::PasswordPrompt));
    owner.take();
    owner.send("secret\r\n");
    ASSERT_TRUE(owner.waitFor(telnettext::AccessGranted));
    // A successful logon resets the address's failure count to zero.
    EXPECT_EQ(server.Throttle().Failures(QStringLiteral("127.0.0.1"), clock.monotonicMs()), 0);

    // Over 120 events: a few lines a minute, and summaries instead of the rest.
    const QStringList lines = log.matching(QStringLiteral("telnet"));
    const QString all = lines.join(QLatin1Char('\n'));
    // Logging is limited per window, so over a hundred refusals produce at most a few windows'
    // worth of lines, plus three others.
    EXPECT_LE(lines.size(), 3 * (TTelnetServer::kLogLinesPerWindow + 1) + 3) << all.toStdString();
    EXPECT_LE(log.matching(QStringLiteral("refused: locked out")).size(),
              TTelnetServer::kLogLinesPerWindow)
        << all.toStdString();
    qint64 refusedInSummaries = 0;
    for (const QString& line : log.matching(QStringLiteral("were left out"))) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("(\\d+) connections refused")).match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        refusedInSummaries += m.captured(1).toLongLong();
    }
    // The summaries' counts added together must cover at least the refusals without a line of
    // their own: kRetries minus kLogLinesPerWindow.
    EXPECT_GE(refusedInSummaries, kRetries - TTelnetServer::kLogLinesPerWindow)
        << all.toStdString();
    EXPECT_TRUE(log.any(QStringLiteral("logged on")));
}

// A client floods option requests and never reads: the refusals pile up until the connection
// holds more output than it may, and it is closed.
TEST_F(TelnetServer, AnOptionFloodFromAClientThatNeverReadsIsClosed) {
    LogCapture log;
    QTcpSocket flood;
    flood.setReadBufferSize(1); // reads nothing more once a byte waits
    flood.connectToHost(QHostAddress::LocalHost, server.ServerPort());
    ASSERT_TRUE(flood.waitForConnected(kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.HasClient(); }, kWaitMs));
    QByteArray requests;
    // 349525 three-byte requests (1048575 bytes), alternating DO and WILL over 200 options. Each
    // draws a three-byte refusal the client never reads.
    for (int i = 0; i < 1024 * 1024 / 3; ++i) {
        requests += bytes({255, i % 2 == 0 ? 253 : 251, 40 + i % 200});
    }
    // Without a limit the server's memory grows with all of it; a few MiB fill the buffers of
    // the connection on both sides.
    qint64 written = 0;
    // Caps the flood at 128 MiB and 120 s, so a server with no limit fails the test instead of
    // hanging it.
    constexpr qint64 kGiveUp = 128LL * 1024 * 1024;
    QElapsedTimer spent;
    spent.start();
    // Events are handled without the pauses of a test wait: the flood is as fast as the
    // connection takes it.
    while (server.HasClient() && flood.state() == QAbstractSocket::ConnectedState &&
           written < kGiveUp && spent.elapsed() < 120000) {
        // Queues another copy only once less than one copy is pending, which keeps the test's own
        // buffer bounded.
        if (flood.bytesToWrite() < requests.size()) {
            written += flood.write(requests);
        }
        QCoreApplication::processEvents();
    }
    ASSERT_FALSE(server.HasClient()) << written << " bytes of requests sent";
    std::printf("closed after %lld bytes of option requests\n", static_cast<long long>(written));
    EXPECT_TRUE(flood.waitForDisconnected(kWaitMs) ||
                flood.state() == QAbstractSocket::UnconnectedState);
    // Exactly one "reads too slowly" line, which reports the pending byte count.
    const QStringList lines = log.matching(QStringLiteral("reads too slowly"));
    ASSERT_EQ(lines.size(), 1) << log.lines().join(QLatin1Char('\n')).toStdString();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("(\\d+) bytes are waiting")).match(lines[0]);
    ASSERT_TRUE(m.hasMatch()) << lines[0].toStdString();
    // Bounded by the limit and one read's answers.
    EXPECT_LE(m.captured(1).toLongLong(), TTelnetServer::kMaxOutputBeforeLogon + 4096);
    // The next client is served.
    Client next(server.ServerPort());
    EXPECT_TRUE(next.waitFor(telnettext::PasswordPrompt));
}

namespace {

// A hash in the older form: one SHA-256 round over a 16-byte salt and the password.
QString legacyHash(const QByteArray& password) {
    // A fixed salt, so the hash is the same on every run. The form is "sha256$", the salt in hex,
    // "$", then the digest in hex.
    const QByteArray salt = QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    return QStringLiteral("sha256$") + QString::fromLatin1(salt.toHex()) + QLatin1Char('$') +
           QString::fromLatin1(
               QCryptographicHash::hash(salt + password, QCryptographicHash::Sha256).toHex());
}

} // namespace

// On a correct logon with the older hash, the options file gets a "$y$" hash. Other sections stay,
// and the file is kept from others and from group writes.
TEST_F(TelnetServer, AnOlderHashIsStoredAsYescryptAtTheNextLogon) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Options.Ini"));
    const QString old = legacyHash("secret");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Adds a [Printer] section so the test can check that the rewrite leaves other sections
        // alone.
        f.write("[TelnetServer]\nEnabled=1\nTelnetPort=0\nTelnetPassword=" + old.toLatin1() +
                "\n[Printer]\nMainPrinter=Office\n");
    }
    TTelnetServerSettings loaded;
    ASSERT_TRUE(LoadTelnetSettings(path, &loaded));
    EXPECT_EQ(loaded.OptionsPath, path);
    ASSERT_TRUE(server.ApplySettings(loaded));
    const auto stored = [&] {
        return IniFile(path).readString(QStringLiteral("TelnetServer"),
                                        QStringLiteral("TelnetPassword"));
    };

    Client c(server.ServerPort());
    ASSERT_TRUE(c.waitFor(telnettext::PasswordPrompt));
    c.take();
    // Differs only in case, so it is wrong.
    c.send("Secret\r\n");
    ASSERT_TRUE(c.waitFor(telnettext::PasswordPrompt));
    EXPECT_EQ(stored(), old); // a wrong password changes nothing
    c.send("secret\r\n");
    ASSERT_TRUE(c.waitFor(telnettext::AccessGranted));
    const QString now = stored();
    EXPECT_TRUE(now.startsWith(QStringLiteral("$y$"))) << now.toStdString();
    EXPECT_TRUE(TelnetPasswordMatches(now, "secret"));
    EXPECT_FALSE(TelnetPasswordMatches(now, "Secret"));
    EXPECT_EQ(server.Settings().TelnetPassword, now);
    EXPECT_EQ(IniFile(path).readString(QStringLiteral("Printer"), QStringLiteral("MainPrinter")),
              QStringLiteral("Office"));
    // The rewritten file may not be readable or writable by others, nor writable by the group.
    EXPECT_EQ(QFileInfo(path).permissions() &
                  (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::WriteGroup),
              QFileDevice::Permissions());
    c.socket.disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.HasClient(); }, kWaitMs));

    // The new hash is the one checked from now on, and it is not written again.
    Client d(server.ServerPort());
    ASSERT_TRUE(d.waitFor(telnettext::PasswordPrompt));
    d.send("secret\r\n");
    ASSERT_TRUE(d.waitFor(telnettext::AccessGranted));
    // The second logon matches the new hash, and the stored value stays as it is.
    EXPECT_EQ(stored(), now);
}

// Before logon: Inactive, no client, "Port Closed". After logon with nothing picked, the port
// reads "COM0 : 0".
TEST_F(TelnetServer, MenuListsFreePortsAndSiteWindowsByComNumber) {
    EXPECT_EQ(server.StatusText(), QStringLiteral("Telnet Server Inactive"));
    EXPECT_EQ(server.ClientText(), QStringLiteral("Client: <None>"));
    EXPECT_EQ(server.PortText(), QStringLiteral("Port Closed"));
    auto c = loggedOn();
    EXPECT_TRUE(server.StatusVisible());
    EXPECT_EQ(server.StatusText(), QStringLiteral("Telnet Server Active"));
    EXPECT_EQ(server.ClientText(), QStringLiteral("Client: 127.0.0.1"));
    EXPECT_EQ(server.PortText(), QStringLiteral("COM0 : 0"));
}

namespace {

struct PickRow {
    const char* name;
    QByteArray typed;
    QByteArray answer; // empty: nothing picked
};

class MenuPicks : public TelnetServer, public ::testing::WithParamInterface<PickRow> {};

// Non-digits are skipped, and digits are read one at a time until one names an entry. In "0942", 0
// and 9 name nothing in a four-entry menu, so 4 picks Site Beta. In "95", neither digit names an
// entry.
const PickRow kPickRows[] = {
    {"x2PicksTheSecondEntry", "x2", telnettext::ConnectedSite(QStringLiteral("Site Alpha"))},
    {"firstValidDigitWins", "0942", telnettext::ConnectedSite(QStringLiteral("Site Beta"))},
    {"zeroPicksNothing", "0", {}},
    {"entryNumbersBeyondTheListPickNothing", "95\r\n", {}},
    {"localPortAsksForTheBaudRate", "1", kBaudMenu},
};

} // namespace

TEST_P(MenuPicks, FirstValidEntryNumber) {
    const PickRow& row = GetParam();
    auto c = loggedOn();
    QSignalSpy read(&server, &TTelnetServer::ClientDataReceived);
    c->send(row.typed);
    // When nothing is picked, this waits until the server has read the input and then sends 4.
    // Only Site Beta's text may follow, which shows the earlier input left nothing behind.
    if (row.answer.isEmpty()) {
        ASSERT_TRUE(serverRead(read, row.typed.size()));
        c->send("4");
        ASSERT_TRUE(c->waitFor(telnettext::ConnectedSite(QStringLiteral("Site Beta"))));
        EXPECT_EQ(c->got, telnettext::ConnectedSite(QStringLiteral("Site Beta")));
        return;
    }
    ASSERT_TRUE(c->waitForSize(row.answer.size()));
    EXPECT_EQ(c->got, row.answer);
}

INSTANTIATE_TEST_SUITE_P(TelnetServer, MenuPicks, ::testing::ValuesIn(kPickRows),
                         [](const auto& row) { return std::string(row.param.name); });

// With no free port and no site, the client gets the granted text and then the no-connections
// text. It stays connected but inactive.
TEST_F(TelnetServer, NoConnectionsAvailable) {
    targets.free.clear();
    targets.sites.clear();
    Client c(server.ServerPort());
    ASSERT_TRUE(c.waitFor(telnettext::PasswordPrompt));
    c.take();
    // A lone CR ends the password line.
    c.send("secret\r");
    const QByteArray expected = QByteArray(telnettext::AccessGranted) + telnettext::NoConnections;
    ASSERT_TRUE(c.waitForSize(expected.size()));
    EXPECT_EQ(c.got, expected);
    EXPECT_FALSE(server.ClientActive());
    EXPECT_TRUE(server.HasClient());
}

TEST_F(TelnetServer, BaudMenuSevenOpensTheLocalPortAt38400) {
    auto c = loggedOn();
    // Entry 3 is Local Port 3; in the baud menu, x is skipped and 7 means 38400.
    c->send("3");
    ASSERT_TRUE(c->waitFor(kBaudMenu));
    c->take();
    c->send("x7");
    const QByteArray connected = "\r\nConnected to Local Port 3 at 38400 baud\r\n\r\n";
    ASSERT_TRUE(c->waitForSize(connected.size()));
    EXPECT_EQ(c->got, connected);
    ASSERT_EQ(targets.opened.size(), 1);
    EXPECT_EQ(targets.opened[0], std::make_pair(3, 38400));
    EXPECT_EQ(server.PortText(), QStringLiteral("COM3 : 38400"));
    EXPECT_EQ(server.StatusText(), QStringLiteral("Telnet Server Active"));

    // Both ways through the port, 0xFF doubled on the wire and single on the port.
    c->take();
    // The client sends a doubled 0xFF; the port receives it once.
    c->send("AT" + bytes({255, 255}) + "\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return targets.cable.written(0).size() >= 4; }, kWaitMs));
    EXPECT_EQ(targets.cable.written(0), QByteArray("AT\xff\r"));
    // Five bytes from the port reach the client as six, with the 0xFF doubled.
    targets.cable.injectAt(0, 0, QByteArray("OK\xff\r\n"));
    ASSERT_TRUE(c->waitForSize(6));
    EXPECT_EQ(c->got, QByteArray("OK\xff\xff\r\n"));

    // The client leaves: the port is closed.
    c->socket.disconnectFromHost();
    // Disconnecting the client closes the port on the cable.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !targets.cable.isOpen(0); }, kWaitMs));
    EXPECT_EQ(server.PortText(), QStringLiteral("Port Closed"));
}

TEST_F(TelnetServer, LocalPortBurstPassesWholeBothWays) {
    auto c = loggedOn();
    c->send("1");
    ASSERT_TRUE(c->waitFor(kBaudMenu));
    c->send("9");
    ASSERT_TRUE(c->waitFor(telnettext::ConnectedLocal(1, 115200)));
    c->take();
    const QByteArray data = burst();
    // The whole 64 KiB burst, doubled, is sent at once. It must reach the port undoubled and
    // unchanged, and the same data sent back must reach the client doubled.
    c->send(doubled(data));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return targets.cable.written(0).size() >= data.size(); }, kWaitMs));
    EXPECT_TRUE(targets.cable.written(0) == data);
    targets.cable.injectAt(0, 0, data);
    ASSERT_TRUE(c->waitForSize(doubled(data).size()));
    EXPECT_TRUE(c->got == doubled(data));
}

TEST_F(TelnetServer, FailingLocalPortIsReportedAndTheMenuShownAgain) {
    targets.failure = QStringLiteral("COM1 (/dev/ttyS0): no such device");
    auto c = loggedOn();
    c->send("1");
    ASSERT_TRUE(c->waitFor(kBaudMenu));
    c->take();
    targets.free.erase(1); // the attempt showed the port is not usable after all
    c->send("5");
    // The OpenLocalPort error text goes to the client. The menu is rebuilt from the targets as
    // they are now, so Local Port 1 is gone and the rest are renumbered.
    const QByteArray expected =
        "\r\nCould Not Open Local Port 1: COM1 (/dev/ttyS0): no such "
        "device\r\n" +
        menuText({QStringLiteral("Site Alpha"), QStringLiteral("Local Port 3"),
                  QStringLiteral("Site Beta")});
    ASSERT_TRUE(c->waitForSize(expected.size()));
    EXPECT_EQ(c->got, expected);
    EXPECT_FALSE(c->got.contains("Connected to"));
    EXPECT_FALSE(server.HasTarget());
    // After the failure no target is held, and the port reads "COM0 : 0" again.
    EXPECT_EQ(server.PortText(), QStringLiteral("COM0 : 0"));
}

TEST_F(TelnetServer, SiteWindowGoneBeforeItIsPicked) {
    auto c = loggedOn();
    targets.sites.erase(2); // Site Alpha released while the menu is shown
    c->send("2");
    // The site is looked up again when picked. Since it is gone, the client sees NoLongerAvailable
    // and a menu without it, and no mirror is switched on.
    const QByteArray expected =
        telnettext::NoLongerAvailable +
        menuText({QStringLiteral("Local Port 1"), QStringLiteral("Local Port 3"),
                  QStringLiteral("Site Beta")});
    ASSERT_TRUE(c->waitForSize(expected.size()));
    EXPECT_EQ(c->got, expected);
    EXPECT_TRUE(targets.mirror.empty());
    EXPECT_FALSE(server.HasTarget());
}

TEST_F(TelnetServer, ReleasedSiteWindowDisconnectsItsClient) {
    auto c = loggedOn();
    c->send("2");
    ASSERT_TRUE(c->waitFor(telnettext::ConnectedSite(QStringLiteral("Site Alpha"))));
    // Connecting to a site switches its mirror on.
    EXPECT_TRUE(targets.mirror[7]);
    EXPECT_EQ(server.PortText(), QStringLiteral("COM2 : 9600"));
    c->take();
    // TargetGone for another id leaves the session as it is. For the client's own site, it sends
    // HostDisconnected, switches the mirror off and drops the client.
    server.TargetGone(9); // another window
    EXPECT_TRUE(server.HasTarget());
    server.TargetGone(7);
    ASSERT_TRUE(c->waitClosed());
    EXPECT_EQ(c->got, telnettext::HostDisconnected);
    EXPECT_FALSE(targets.mirror[7]);
    EXPECT_FALSE(server.HasClient());
    EXPECT_EQ(server.StatusText(), QStringLiteral("Telnet Server Inactive"));
    EXPECT_EQ(server.ClientText(), QStringLiteral("Client: <None>"));
}

TEST_F(TelnetServer, MirrorPassesA64KiBBurstBothWaysWholeAndInOrder) {
    targets.takeAtMost = 3000; // the site's port takes a little at a time
    // At 3000 bytes per call, the 64 KiB typed data needs many writes, yet typed[9] must still
    // equal the data, in order.
    auto c = loggedOn();
    c->send("4");
    ASSERT_TRUE(c->waitFor(telnettext::ConnectedSite(QStringLiteral("Site Beta"))));
    c->take();
    const QByteArray data = burst();

    c->send(doubled(data));
    ASSERT_TRUE(QTest::qWaitFor([&] { return targets.typed[9].size() >= data.size(); }, 20000));
    EXPECT_TRUE(targets.typed[9] == data);

    // Panel data in batches of every size, 4096 and more included.
    qsizetype at = 0;
    // Batches of 1, 4095, 4096, 4097 and 20000 bytes (32289 in all), then the remaining 33247.
    for (const qsizetype size : {1, 4095, 4096, 4097, 20000}) {
        server.MirrorToClient(9, data.mid(at, size));
        at += size;
    }
    server.MirrorToClient(9, data.mid(at));
    // Data for site 7, which is not the target, must not reach the client.
    server.MirrorToClient(7, "not the target");
    ASSERT_TRUE(c->waitForSize(doubled(data).size()));
    // Gives any extra bytes a chance to arrive before the exact comparison.
    QTest::qWait(0);
    EXPECT_TRUE(c->got == doubled(data));
    // Each 0xFF in the data adds exactly one byte on the wire.
    EXPECT_EQ(c->got.size(), data.size() + data.count('\xff'));
}

TEST_F(TelnetServer, ClientLeavingSwitchesTheMirrorOff) {
    auto c = loggedOn();
    c->send("2");
    ASSERT_TRUE(c->waitFor(telnettext::ConnectedSite(QStringLiteral("Site Alpha"))));
    c->socket.disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.HasClient(); }, kWaitMs));
    EXPECT_FALSE(targets.mirror[7]);
    // After the client has left, mirroring to its former site sends nothing and must not fail.
    server.MirrorToClient(7, "late"); // nothing to write to, nothing happens
}
