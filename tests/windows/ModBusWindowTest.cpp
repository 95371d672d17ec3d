// The Modbus window as the operator sees it: every field readable at the default size, the five
// port lamps following the lines, the clients label, failures in the message panel.
#include "LinkSupervisor.h"
#include "MemoryPort.h"
#include "PortDevice.h"
#include "PortTypes.h"
#include "ModBusFixture.h"
#include "SimModem.h"
#include "WindowChecks.h"

#include <QLabel>

using namespace vnt;
using namespace vnt::test;

namespace {

QString S(const char* s) {
    return QString::fromLatin1(s);
}

QStringList Cmd(const char* name, QStringList more = {}) {
    more.prepend(S("COMMAND=") + QString::fromLatin1(name));
    return more;
}

class ModBusWindow : public ModBusFixture {
protected:
    QString panel() { return window()->labelText(S("MessagePnl")); }
    QString clientsText() { return window()->labelText(S("ClientsLbl")); }
};

} // namespace

TEST_F(ModBusWindow, EveryFieldAndTheLightsAreReadable) {
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE"));
    // A write of several registers: the longest function text the panel shows in practice.
    run(c,
        Cmd("GETDATA", {S("DRIVERCOMMAND=SENDCOMMAND"), S("COMMANDSTRING=0110000A000204000700")}));
    EXPECT_TRUE(window()->labelText(S("CmdFuncLbl")).startsWith(S("16 ("))); // precondition
    cable->setLineInputs(0, TLineStates{true, true, false, false});
    ticks(5);
    ShowAtDefaultSize(*mainForm);
    ExpectReadable(window());
    ExpectLights(window(), TLightStates{.cs = true, .dsr = true});
    EXPECT_EQ(window()->labelText(S("BaudLbl")), S("38400"));
    // A read with its reply in the response group.
    EXPECT_GT(window()->SendRaw(S("010300000001")), 0);
    EXPECT_EQ(window()->labelText(S("ReplyFuncLbl")), S("3")); // precondition
    ticks(5);
    QCoreApplication::processEvents();
    ExpectReadable(window());
    SaveScreenshot(*mainForm, "modbus");
}

TEST_F(ModBusWindow, LampsFollowTheLinesAndTheTraffic) {
    TVntDeviceDriver* c = openClient();
    ShowAtDefaultSize(*mainForm);
    auto* view = window()->findChild<TStatusLightsWidget*>();
    ASSERT_NE(view, nullptr);
    using L = TStatusLightsWidget::Light;
    cable->setLineInputs(0, TLineStates{false, false, true, false});
    ticks(5);
    EXPECT_FALSE(view->lamp(L::CS)->isLit());
    EXPECT_TRUE(view->lamp(L::CD)->isLit());
    EXPECT_FALSE(view->lamp(L::DSR)->isLit());
    // A request goes out and its reply comes in: both data lamps flash, then go out again.
    bool txSeen = false;
    bool rxSeen = false;
    exec(c, Cmd("POINTGETVALUE", {S("POINT={t}{1-HReg1}")}));
    for (int i = 0; i < 50 && !(txSeen && rxSeen); ++i) {
        clock.advance(20);
        txSeen = txSeen || view->lamp(L::Tx)->isLit();
        rxSeen = rxSeen || view->lamp(L::Rx)->isLit();
    }
    EXPECT_TRUE(txSeen);
    EXPECT_TRUE(rxSeen);
    pollToEnd(c);
    ticks(5);
    EXPECT_FALSE(view->lamp(L::Tx)->isLit());
    EXPECT_FALSE(view->lamp(L::Rx)->isLit());
    EXPECT_EQ(view->lights(), (TLightStates{.cd = true}));
}

TEST_F(ModBusWindow, ClientsLabelCountsEveryAttachedClient) {
    TVntDeviceDriver* remote = openClient();
    EXPECT_EQ(clientsText(), S("Clients: 1"));
    QStringList localKeys = siteKeys();
    localKeys.append(S("LOCALCLIENT=TRUE"));
    TVntDeviceDriver* local = openClient(localKeys);
    EXPECT_EQ(clientsText(), S("Clients: 2"));
    // The same client opening the site again is still one client.
    EXPECT_TRUE(remote->OpenSite(siteKeys()));
    pollToEnd(remote);
    EXPECT_EQ(clientsText(), S("Clients: 2"));
    // Closing the site keeps the client attached; releasing it does not.
    EXPECT_TRUE(local->CloseSite(QStringList{}));
    pollToEnd(local);
    EXPECT_EQ(clientsText(), S("Clients: 2"));
    std::erase_if(clients, [&](const auto& p) { return p.get() == local; });
    EXPECT_EQ(clientsText(), S("Clients: 1"));
}

TEST_F(ModBusWindow, PortThatWouldNotOpenIsNamedInThePanel) {
    QStringList keys = siteKeys();
    keys.replace(1, S("COMPORT=7")); // nothing behind COM 7
    openClient(keys);
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(panel().startsWith(S("Could not open COM7"))) << panel().toStdString();
    EXPECT_TRUE(panel().endsWith(window()->port()->openError()));
    ShowAtDefaultSize(*mainForm);
    ExpectReadable(window());
}

TEST_F(ModBusWindow, FailedDialIsShownInThePanel) {
    // COM 2: a modem that knows no number, so every call ends without a carrier.
    sim::TMemoryPortPair* modemCable = &comports.add(2);
    TComPort modemSide;
    modemSide.openOnDevice(modemCable->end(1));
    sim::TSimModem modem(&modemSide);
    modemCable->setLineInputs(0, TLineStates{true, true, false, false});
    openClient({S("DESCRIPTION=North"), S("COMPORT=2"), S("BAUDRATE=38400"),
                S("CONNECTIONTYPE=MODEM"), S("PHONENUMBER=5559999"), S("BP2=TRUE")});
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(lastOpen.value(0), S("COMMANDSTATUS=FALSE"));
    const QString reason = lastOpen.value(1).mid(S("COMMANDERROR=").size());
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(panel(), reason);
    clients.clear();
    FlushDeletes();
}

// The diagnostics below the fields after a few seconds of polling, with a slave that never
// answers among the points: requests, answers and timeouts counted, the dead slave's point failed.
TEST_F(ModBusWindow, DiagnosticsReadableWhilePollingWithADeadSlave) {
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(sendPoints(c, {S("1-HReg1"), S("1-IReg2"), S("1-Out5"), S("1-In7"), S("2-HReg10"),
                             S("3-HReg3"), S("9-HReg1")})
                  .value(0),
              S("COMMANDSTATUS=TRUE"));
    ShowAtDefaultSize(*mainForm);
    ticks(300);
    ExpectDiagnosticsReadable(window());
    const TDiagnosticsPanel* panel = window()->diagnosticsPanel();
    EXPECT_EQ(panel->pointsText(), S("Points 7: 6 good, 1 failed, 0 link lost, 0 never read"));
    const TLinkCounters& counters = window()->Diagnostics().counters();
    EXPECT_GT(counters.Requests, counters.Answers);
    EXPECT_GT(counters.Timeouts, 0u);
    EXPECT_GT(counters.BytesIn, 0u);
    SaveScreenshot(*mainForm, "diag-modbus");
}

namespace {

// A serial device that is not there (an unplugged USB adapter).
class TAbsentDevice final : public TPortDevice {
public:
    bool open(QString* error) override {
        *error = ComportUnavailableText();
        return false;
    }
    void close() override {}
    bool isOpen() const override { return false; }
    QString openFailure() const override { return QStringLiteral("no such device"); }
    QString describe() const override { return QStringLiteral("/dev/ttyUSB0"); }
    bool applySettings(const TPortSettings&, QString*) override { return false; }
    TPortSettings readBack() const override { return {}; }
    qint64 write(const char*, qint64) override { return 0; }
    qint64 pendingOutput() const override { return 0; }
};

} // namespace

// A port device that vanishes and comes back, as the diagnostics show it: the link lost with its
// reason and the reopen attempts, the points marked, then the link up again with one reconnect
// counted and the points read anew.
TEST_F(ModBusWindow, DiagnosticsReadableWhileTheDeviceIsAwayAndBack) {
    bool present = true;
    TComPort::setDeviceFactory([&](const TComPort& p) -> std::unique_ptr<TPortDevice> {
        if (p.comNumber() != 1) {
            return nullptr;
        }
        if (!present) {
            return std::make_unique<TAbsentDevice>();
        }
        return cable->end(0);
    });
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(sendPoints(c, {S("1-HReg1"), S("1-IReg2"), S("2-HReg10"), S("3-HReg3")}).value(0),
              S("COMMANDSTATUS=TRUE"));
    ShowAtDefaultSize(*mainForm);
    ticks(50);
    TDiagnosticsPanel* panel = window()->diagnosticsPanel();
    panel->Refresh();
    EXPECT_EQ(panel->pointsText(), S("Points 4: 4 good, 0 failed, 0 link lost, 0 never read"));

    present = false;
    cable->cut();
    ASSERT_TRUE(window()->LinkLost());
    ticks(80); // attempts after 1, 2 and 4 seconds have failed
    panel->Refresh();
    EXPECT_TRUE(panel->linkText().startsWith(S("Link lost since ")));
    EXPECT_TRUE(panel->linkText().contains(S(": COM1")));
    EXPECT_TRUE(panel->linkText().endsWith(QStringLiteral(" — reopening, attempt 4")))
        << panel->linkText().toStdString();
    EXPECT_EQ(panel->pointsText(), S("Points 4: 0 good, 0 failed, 4 link lost, 0 never read"));
    ExpectReadable(window());
    SaveScreenshot(*mainForm, "diag-modbus-lost");

    present = true;
    ASSERT_TRUE(simPort->openOnDevice(cable->end(1)));
    ASSERT_TRUE(clock.runUntil([this] { return !window()->LinkLost(); },
                               TLinkSupervisor::kMaxBackoffMs + 1000));
    ticks(30);
    ExpectDiagnosticsReadable(window());
    EXPECT_TRUE(panel->countersText().contains(S("Reconnects 1")))
        << panel->countersText().toStdString();
    EXPECT_EQ(panel->pointsText(), S("Points 4: 4 good, 0 failed, 0 link lost, 0 never read"));
}
