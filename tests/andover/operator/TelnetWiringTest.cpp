// The telnet server as the Andover driver's main window runs it: a real telnet client (a python
// script speaking the telnet protocol on 127.0.0.1) against the server the operator part starts
// from Options.Ini, with the simulated Infinity panel behind the operator's site window on COM 1.
// The site window and the panel run on virtual time; the socket and the client process are real,
// so every wait pumps events against a bound in real time (and moves virtual time on by 1 ms a
// pass).
#include "../site/AndoverFixture.h"
#include "AndoverOperator.h"
#include "OperatorSites.h"
#include "Dialogs.h"
#include "IniFile.h"
#include "SiteDatabase.h"
#include "TelnetServer.h"
#include "TelnetTargets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTimer>

using namespace vnt;
using namespace vnt::andover;
using namespace vnt::test;

namespace {

constexpr int kRealMs = 20000;
constexpr int kClientMs = 15000;

QByteArray unhex(const QString& text) {
    return text == QLatin1String("-") ? QByteArray() : QByteArray::fromHex(text.toLatin1());
}

QString hex(const QByteArray& bytes) {
    return bytes.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(bytes.toHex());
}

const QByteArray kBanner = "\r\n=======================================================\n\r"
                           "Andover Controls Driver V1.70\n\r"
                           "=======================================================\n\r"
                           "\n\r\n\r"
                           "Telnet Password: ";

class TelnetWiring : public AndoverFixture {
protected:
    TelnetWiring() {
        SetDialogsEnabled(false);
        // The windows of this main window share the operator's settings, as in the driver.
        mainForm = std::make_unique<TMainForm>(profile, [this](const TSite&, TMainForm& m) {
            auto* w = new TInfinityForm(m.profile(), &m);
            w->SetOperatorSettings(&settings);
            return static_cast<TSiteForm*>(w);
        });
        writeOptions("[TelnetServer]\nEnabled=1\nTelnetPort=0\nListenAddress=127.0.0.1\n"
                     "TelnetPassword=" +
                     HashTelnetPassword(S("secret")).toLatin1() + "\n");
        startOperator();
    }
    ~TelnetWiring() override {
        for (auto& c : telnetClients) {
            c->write("quit\n");
            c->waitForFinished(5000);
        }
        telnetClients.clear();
        op.reset();
        clients.clear();
        FlushDeletes();
        mainForm.reset();
        SetDialogsEnabled(true);
    }

    void startOperator() {
        op.reset();
        settings.OptionsPath = home.filePath(S("Options.Ini"));
        op = std::make_unique<TAndoverOperator>(*mainForm, sites, settings);
        op->ask = [](const QString&) { return false; };
        // COM 1 is the site's; COM 3 stands for a free port of the machine.
        op->telnetTargets()->comportAvailable = [](int n) { return n == 3; };
    }

    TTelnetServer& server() { return *op->telnetServer(); }

    // Pumps events until pred holds, at most realMs of real time; virtual time moves on by
    // virtualStepMs a pass (0: it stands still, so no timer of the driver falls due).
    bool pump(const std::function<bool()>& pred, int realMs = kRealMs, int virtualStepMs = 1) {
        QElapsedTimer t;
        t.start();
        while (!pred()) {
            if (t.elapsed() > realMs) {
                return pred();
            }
            QCoreApplication::processEvents();
            if (virtualStepMs > 0) {
                clock.advance(virtualStepMs);
            }
        }
        return true;
    }

    static TSite plant() { return test::PlantSite(); }

    // A telnet client process connected to the server.
    QProcess* newClient() {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral(VNT_PYTHON),
                 {QStringLiteral(VNT_SOURCE_DIR) +
                  QStringLiteral("/tests/andover/telnetserver/telnet_client.py")});
        EXPECT_TRUE(p->waitForStarted(10000));
        telnetClients.push_back(std::move(p));
        QProcess* c = telnetClients.back().get();
        EXPECT_EQ(ask(c, QStringLiteral("connect %1").arg(server().ServerPort())), S("ok"));
        return c;
    }
    // One request to the client; its answer line.
    QString ask(QProcess* c, const QString& request, int virtualStepMs = 1) {
        c->write(request.toLatin1() + "\n");
        if (!pump([c] { return c->canReadLine(); }, kRealMs, virtualStepMs)) {
            ADD_FAILURE() << "no answer to " << request;
            return {};
        }
        return QString::fromLatin1(c->readLine()).trimmed();
    }
    // "expect": the data received so far once it holds `text`; empty (a failure) on timeout.
    QByteArray expect(QProcess* c, const QByteArray& text) {
        const QString answer = ask(c, QStringLiteral("expect %1 %2").arg(hex(text)).arg(kClientMs));
        const QStringList parts = answer.split(QLatin1Char(' '));
        EXPECT_EQ(parts.value(0), S("ok")) << "waiting for " << text.toStdString() << ", got "
                                           << unhex(parts.value(1)).toStdString();
        return parts.value(0) == S("ok") ? unhex(parts.value(1)) : QByteArray();
    }
    QByteArray take(QProcess* c) { return unhex(ask(c, S("take")).section(QLatin1Char(' '), 1)); }
    void send(QProcess* c, const QByteArray& data) {
        EXPECT_EQ(ask(c, QStringLiteral("send %1").arg(hex(data))), S("ok"));
    }
    // A client that gave the password and sees the menu.
    QProcess* loggedOn() {
        QProcess* c = newClient();
        expect(c, "Telnet Password: ");
        take(c);
        send(c, "secret\r\n");
        expect(c, kMenu);
        take(c);
        return c;
    }
    // A client attached to the Plant window of the operator's connection.
    QProcess* attached() {
        QProcess* c = loggedOn();
        send(c, "1");
        expect(c, "\r\nConnected to: Plant\r\n\r\n");
        take(c);
        return c;
    }

    const QByteArray kMenu = "\r\n\r\n*** Access Granted ***\n\r\r\n"
                             "\r\nSelect Connection:\r\n\r\n1: Plant\r\n2: Local Port 3\r\n";
    TSiteDatabase sites{SiteKind::Andover};
    TOperatorSettings settings;
    std::unique_ptr<TAndoverOperator> op;
    std::vector<std::unique_ptr<QProcess>> telnetClients;
};

} // namespace

TEST_F(TelnetWiring, BannerOptionRefusalsAndTheMenuOfTheSiteWindows) {
    ASSERT_TRUE(server().Listening()) << server().ListenError().toStdString();
    TAndoverForm* w = op->ConnectOperator(plant());
    ASSERT_NE(w, nullptr);
    QProcess* c = newClient();
    EXPECT_EQ(expect(c, "Telnet Password: "), kBanner);
    take(c);
    // What a real client offers first: the server does none of it.
    EXPECT_EQ(ask(c, S("sendraw fffb18fffd01fffb1f")), S("ok")); // WILL TTYPE, DO ECHO, WILL NAWS
    send(c, "secret\r\n");
    EXPECT_EQ(expect(c, kMenu), kMenu);
    // Answered in order, before the menu: DONT TTYPE, WONT ECHO, DONT NAWS.
    EXPECT_EQ(ask(c, S("commands")), S("ok fffe18fffc01fffe1f"));
    // The client is active, no port is chosen yet.
    EXPECT_EQ(op->telnetStatusPanel()->text(), S("Telnet Server Active"));
    EXPECT_EQ(op->telnetClientPanel()->text(), S("Client: 127.0.0.1"));
    EXPECT_EQ(op->telnetPortPanel()->text(), S("COM0 : 0"));
}

namespace {

struct PasswordRow {
    const char* name;
    QList<QByteArray> sends;
    bool granted;
    int prompts; // "Telnet Password: " shown again
    bool closed;
};

class PasswordCases : public TelnetWiring, public ::testing::WithParamInterface<PasswordRow> {};

const PasswordRow kPasswordRows[] = {
    {"wrong", {"nope\r\n"}, false, 1, false},
    {"partial", {"secr\r\n"}, false, 1, false},
    {"inTheMiddleOfALine", {"xx secret yy\r\n"}, false, 1, false},
    {"afterTextOnTheLine", {"xx", "secret\r\n"}, false, 1, false},
    {"rightAfterTwoWrong", {"a\r\n", "b\r\n", "secret\r\n"}, true, 2, false},
    {"tooManyAttempts", {"a\r\n", "b\r\n", "c\r\n"}, false, 2, true},
};

} // namespace

TEST_P(PasswordCases, WholeLineOnlyAndThreeTries) {
    const PasswordRow& row = GetParam();
    ASSERT_NE(op->ConnectOperator(plant()), nullptr);
    QProcess* c = newClient();
    expect(c, "Telnet Password: ");
    take(c);
    for (const QByteArray& part : row.sends) {
        send(c, part);
    }
    QByteArray got;
    if (row.granted) {
        got = expect(c, kMenu);
    } else if (row.closed) {
        const QString answer = ask(c, QStringLiteral("waitclosed %1").arg(kClientMs));
        ASSERT_TRUE(answer.startsWith(S("ok"))) << answer;
        got = unhex(answer.section(QLatin1Char(' '), 1));
        EXPECT_TRUE(got.endsWith("\r\n\r\n*** Access Denied ***\r\n")) << got.toStdString();
    } else {
        got = expect(c, "\r\nTelnet Password: ");
        // Nothing more comes: the client stays at the prompt (virtual time stands still, or the
        // password's time would run out meanwhile).
        EXPECT_EQ(ask(c, QStringLiteral("expect %1 300").arg(hex("Access")), 0)
                      .section(QLatin1Char(' '), 0, 0),
                  S("timeout"));
        EXPECT_TRUE(server().HasClient());
        EXPECT_FALSE(server().ClientActive());
        EXPECT_EQ(op->telnetStatusPanel()->text(), S("Telnet Server Inactive"));
    }
    EXPECT_EQ(got.count("Telnet Password: "), row.prompts);
    EXPECT_EQ(got.contains("Access Granted"), row.granted);
}

INSTANTIATE_TEST_SUITE_P(Telnet, PasswordCases, ::testing::ValuesIn(kPasswordRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(TelnetWiring, PanelOutputIsMirroredAndTheStatusPanelShowsThePort) {
    TAndoverForm* w = op->ConnectOperator(plant());
    ASSERT_NE(w, nullptr);
    QProcess* c = attached();
    EXPECT_TRUE(w->TelnetMirror);
    EXPECT_EQ(op->telnetStatusPanel()->text(), S("Telnet Server Active"));
    EXPECT_EQ(op->telnetPortPanel()->text(), S("COM1 : 9600"));
    EXPECT_EQ(op->telnetStatusPanel()->palette().color(QPalette::Window), QColor(0, 128, 0));
    EXPECT_EQ(op->telnetStatusPanel()->palette().color(QPalette::WindowText), QColor(Qt::white));
    // Typed by the remote operator, answered by the panel, seen by the remote operator.
    panel->clearLogs();
    send(c, "P OAT\r");
    expect(c, "OAT = ");
    EXPECT_TRUE(typedLines().contains(S("P OAT"))) << typedLines().join(S("|"));
    // Exactly what the panel sent reached the client, in order.
    ASSERT_TRUE(pump([&] { return panel->sentLog().endsWith("[21;4H"); }));
    EXPECT_EQ(expect(c, panel->sentLog()), panel->sentLog());
}

// The telnet server's password is checked by the server and never reaches the panel's line nor
// the site's trace; what the remote operator types there is counted like the window's own keys.
TEST_F(TelnetWiring, TheTelnetPasswordStaysOffTheLineAndTheRemoteKeysAreCounted) {
    TAndoverForm* w = op->ConnectOperator(plant());
    ASSERT_NE(w, nullptr);
    const QString path = home.filePath(S("remote.pcap"));
    QString error;
    ASSERT_TRUE(w->Diagnostics().startTrace(path, 1 << 20, &error)) << error;
    QProcess* c = attached();
    panel->clearLogs();
    const quint64 out = w->Diagnostics().counters().BytesOut;
    send(c, "P OAT\r");
    expect(c, "OAT = ");
    EXPECT_EQ(w->Diagnostics().counters().BytesOut - out,
              static_cast<quint64>(panel->byteLog().size()));
    EXPECT_TRUE(panel->byteLog().contains("P OAT\r"));
    w->Diagnostics().stopTrace();
    QFile trace(path);
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray traced = trace.readAll();
    EXPECT_GT(traced.size(), 24);
    EXPECT_FALSE(traced.contains("secret"));
}

TEST_F(TelnetWiring, ABurstOfSixtyFourKiBReachesThePanelLineIntact) {
    TAndoverForm* w = op->ConnectOperator(plant());
    ASSERT_NE(w, nullptr);
    QProcess* c = attached();
    panel->setPacing(false);
    panel->clearLogs();
    QByteArray burst(64 * 1024, '\0');
    for (int i = 0; i < burst.size(); ++i) {
        burst[i] = static_cast<char>(' ' + (i * 7 + i / 95) % 95); // printable, no line end
    }
    send(c, burst);
    ASSERT_TRUE(pump([&] { return panel->byteLog().size() >= burst.size(); }))
        << panel->byteLog().size();
    EXPECT_TRUE(panel->byteLog().contains(burst));
    // The connection still works both ways afterwards: the panel takes the line and shows its
    // prompt again.
    take(c);
    send(c, "\r");
    expect(c, "[21;4H");
}

TEST_F(TelnetWiring, ReleasingTheWindowDisconnectsTheClient) {
    TAndoverForm* w = op->ConnectOperator(plant());
    ASSERT_NE(w, nullptr);
    QProcess* c = attached();
    op->DisconnectActive(); // the operator's connection was the window's only client
    FlushDeletes();
    EXPECT_EQ(window(), nullptr);
    const QString answer = ask(c, QStringLiteral("waitclosed %1").arg(kClientMs));
    ASSERT_TRUE(answer.startsWith(S("ok"))) << answer;
    EXPECT_TRUE(unhex(answer.section(QLatin1Char(' '), 1))
                    .endsWith("\r\n\r\n*** Host Disconnected ***\r\n\r\n"));
    ASSERT_TRUE(pump([&] { return !server().HasClient(); }));
    EXPECT_EQ(op->telnetStatusPanel()->text(), S("Telnet Server Inactive"));
    EXPECT_EQ(op->telnetClientPanel()->text(), S("Client: <None>"));
    EXPECT_EQ(op->telnetPortPanel()->text(), S("Port Closed"));
    EXPECT_EQ(op->telnetStatusPanel()->palette().color(QPalette::WindowText), QColor(Qt::black));
    // The next client finds no site any more.
    QProcess* next = newClient();
    expect(next, "Telnet Password: ");
    send(next, "secret\r\n");
    expect(next, "\r\nSelect Connection:\r\n\r\n1: Local Port 3\r\n");
}

TEST_F(TelnetWiring, StatusPanelFollowsTheEnabledSetting) {
    QLabel* status = op->telnetStatusPanel();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->objectName(), S("TelnetStatusPnl"));
    EXPECT_EQ(op->telnetClientPanel()->objectName(), S("TelnetClientPnl"));
    EXPECT_EQ(op->telnetPortPanel()->objectName(), S("TelnetPortPnl"));
    EXPECT_FALSE(status->isHidden());
    EXPECT_EQ(status->text(), S("Telnet Server Inactive"));
    EXPECT_EQ(op->telnetClientPanel()->text(), S("Client: <None>"));
    EXPECT_EQ(op->telnetPortPanel()->text(), S("Port Closed"));
    EXPECT_EQ(status->palette().color(QPalette::Window),
              QApplication::palette(status).color(QPalette::Button));

    TTelnetServerSettings off = op->telnetSettings();
    off.Enabled = false;
    EXPECT_TRUE(op->SetTelnetSettings(off));
    EXPECT_TRUE(status->isHidden());
    EXPECT_TRUE(op->telnetClientPanel()->isHidden());
    EXPECT_TRUE(op->telnetPortPanel()->isHidden());
    EXPECT_FALSE(server().Listening());
    // Saved: the next start reads it.
    TTelnetServerSettings stored;
    ASSERT_TRUE(LoadTelnetSettings(settings.OptionsPath, &stored));
    EXPECT_FALSE(stored.Enabled);
    EXPECT_TRUE(TelnetPasswordMatches(stored.TelnetPassword, "secret"));
}

TEST_F(TelnetWiring, SettingsWaitForTheClientToLeave) {
    ASSERT_NE(op->ConnectOperator(plant()), nullptr);
    QProcess* c = attached();
    const quint16 port = server().ServerPort();
    TTelnetServerSettings off = op->telnetSettings();
    off.Enabled = false;
    op->SetTelnetSettings(off);
    EXPECT_TRUE(server().Listening()); // the client is served on
    EXPECT_EQ(server().ServerPort(), port);
    c->write("quit\n"); // the client goes
    ASSERT_TRUE(pump([c] { return c->state() == QProcess::NotRunning; }));
    ASSERT_TRUE(pump([&] { return !server().HasClient(); }));
    EXPECT_FALSE(server().Listening());
    EXPECT_TRUE(op->telnetStatusPanel()->isHidden());
}

TEST_F(TelnetWiring, TheOptionsDialogSetsThePasswordTheServerChecks) {
    // The dialog is modal: it is filled in and closed from its own event loop.
    QObject context;
    bool driven = false;
    std::function<void()> drive = [&] {
        QTimer::singleShot(0, &context, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || modal->objectName() != S("OptionsForm")) {
                drive();
                return;
            }
            auto* pages = modal->findChild<QTabWidget*>(S("PageControl"));
            ASSERT_NE(pages, nullptr);
            EXPECT_EQ(pages->tabText(2), S("Telnet Server"));
            auto* password = modal->findChild<QLineEdit*>(S("TelnetPasswordEdt"));
            ASSERT_NE(password, nullptr);
            EXPECT_TRUE(password->isEnabled()); // no client
            EXPECT_TRUE(password->text().isEmpty());
            password->setText(S("changed pw"));
            emit password->textEdited(password->text());
            driven = true;
            auto* ok = modal->findChild<QAbstractButton*>(S("OkBtn"));
            ASSERT_NE(ok, nullptr);
            ok->click();
        });
    };
    drive();
    op->EditOptions();
    ASSERT_TRUE(driven);
    const QString stored =
        IniFile(settings.OptionsPath).readString(S("TelnetServer"), S("TelnetPassword"));
    EXPECT_TRUE(IsHashedTelnetPassword(stored)) << stored;
    EXPECT_TRUE(TelnetPasswordMatches(stored, "changed pw"));
    QFile raw(settings.OptionsPath);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_FALSE(raw.readAll().contains("changed pw"));
    // The server checks the new password at once.
    ASSERT_TRUE(server().Listening());
    QProcess* c = newClient();
    expect(c, "Telnet Password: ");
    send(c, "secret\r\n");
    expect(c, "\r\nTelnet Password: ");
    send(c, "changed pw\r\n");
    expect(c, "*** Access Granted ***");
}

TEST_F(TelnetWiring, APasswordInClearIsHashedAtStart) {
    writeOptions("[TelnetServer]\nEnabled=1\nTelnetPort=0\nTelnetPassword=plain words\n"
                 "[Other]\nKey=kept\n");
    startOperator();
    const IniFile file(settings.OptionsPath);
    const QString stored = file.readString(S("TelnetServer"), S("TelnetPassword"));
    EXPECT_TRUE(IsHashedTelnetPassword(stored)) << stored;
    EXPECT_TRUE(TelnetPasswordMatches(stored, "plain words"));
    EXPECT_EQ(file.readString(S("Other"), S("Key")), S("kept"));
    QFile raw(settings.OptionsPath);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_FALSE(raw.readAll().contains("plain words"));
}

// --- VntAndoverCom --set-telnet-password ----------------------------------------------------

namespace {

struct CommandRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

CommandRun runDriver(const QStringList& args, const QByteArray& input) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("VNT_HOME"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VNT_BINARY_DIR) + QStringLiteral("/bin/VntAndoverCom"), args);
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << "VntAndoverCom did not start";
        return {};
    }
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

} // namespace

TEST(SetTelnetPassword, StoresTheHashFromStandardInput) {
    QTemporaryDir home;
    const QString ini = home.filePath(QStringLiteral("Options.Ini"));
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[TelnetServer]\nEnabled=1\nTelnetPort=2323\n[Printer]\nMainPrinter=Office\n");
    }
    const CommandRun run =
        runDriver({QStringLiteral("--set-telnet-password"), QStringLiteral("--home"), home.path()},
                  "n3w pass\xc3\xa9\n");
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("TelnetPassword=$y$")) << text.toStdString();
    EXPECT_FALSE(text.contains("n3w pass"));
    EXPECT_FALSE(run.out.contains("n3w pass"));
    EXPECT_FALSE(run.err.contains("n3w pass"));
    const IniFile file(ini);
    EXPECT_TRUE(TelnetPasswordMatches(
        file.readString(QStringLiteral("TelnetServer"), QStringLiteral("TelnetPassword")),
        QStringLiteral("n3w pass\u00e9").toUtf8()));
    EXPECT_EQ(file.readString(QStringLiteral("TelnetServer"), QStringLiteral("TelnetPort")),
              QStringLiteral("2323"));
    EXPECT_EQ(file.readString(QStringLiteral("Printer"), QStringLiteral("MainPrinter")),
              QStringLiteral("Office"));
}

TEST(SetTelnetPassword, RefusesWithoutAPasswordOrWithOneOnTheCommandLine) {
    QTemporaryDir home;
    const QString ini = home.filePath(QStringLiteral("Options.Ini"));
    const QStringList base{QStringLiteral("--set-telnet-password"), QStringLiteral("--home"),
                           home.path()};
    struct Row {
        const char* name;
        QStringList extra;
        QByteArray input;
        int exitCode;
    };
    const Row rows[] = {
        {"noInput", {}, "", 1},
        {"emptyLine", {}, "\n", 1},
        {"longerThanTheServerCompares", {}, QByteArray(257, 'a') + "\n", 1},
        {"passwordAsArgument", {QStringLiteral("hunter2")}, "hunter2\n", 2},
        {"unknownOption", {QStringLiteral("--password=hunter2")}, "hunter2\n", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CommandRun run = runDriver(base + row.extra, row.input);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
        EXPECT_FALSE(run.err.isEmpty());
        EXPECT_FALSE(QFile::exists(ini) && IniFile(ini)
                                                   .readString(QStringLiteral("TelnetServer"),
                                                               QStringLiteral("TelnetPassword"))
                                                   .size() > 0);
    }
}
