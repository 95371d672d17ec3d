// The Andover windows (Infinity and AC256) as the operator sees them: the whole terminal screen
// and the link line readable at the default size, the five port lamps, the clients label,
// failures in the message panel.
#include "AndoverFixture.h"
#include "MemoryPort.h"
#include "SimModem.h"
#include "TerminalWidget.h"
#include "WindowChecks.h"

#include <QLabel>

using namespace vnt;
using namespace vnt::test;

namespace {

// The test runs once per simulated panel type. this-> and template are needed because the base
// class depends on TPanel.
template <class TPanel> class AndoverWindow : public AndoverFixtureT<TPanel> {
protected:
    QString text(const char* name) {
        return this->window()->template findChild<QLabel*>(S(name))->text();
    }
};

using Panels = ::testing::Types<sim::TSimInfinityPanel, sim::TSimAc256Panel>;
TYPED_TEST_SUITE(AndoverWindow, Panels);

} // namespace

TYPED_TEST(AndoverWindow, EveryFieldAndTheLightsAreReadable) {
    this->openClient();
    ASSERT_EQ(this->lastOpen.value(0), S("COMMANDSTATUS=TRUE"));
    // The first three line inputs are on and the fourth is off. The lamps are then expected to
    // show exactly CS, DSR and CD.
    this->cable->setLineInputs(0, TLineStates{true, true, true, false});
    this->ticks(5);
    ShowAtDefaultSize(*this->mainForm);
    ExpectReadable(this->window());
    ExpectLights(this->window(), TLightStates{.cs = true, .dsr = true, .cd = true});
    EXPECT_EQ(this->text("LinkLbl"), this->window()->port()->linkName());
    // The terminal shows the panel's whole screen: every column of its widest row.
    auto* terminal = this->window()->template findChild<andover::TTerminalWidget*>(S("Terminal1"));
    ASSERT_NE(terminal, nullptr);
    ExpectOnView(terminal, this->window());
    // The widget must fit kColumns characters across and kRows down, so no part of the panel's
    // screen is cut off.
    EXPECT_LE(terminal->CharacterSize().width() * andover::TTerminalScreen::kColumns,
              terminal->width());
    EXPECT_LE(terminal->CharacterSize().height() * andover::TTerminalScreen::kRows,
              terminal->height());
    SaveScreenshot(*this->mainForm, this->kAc256 ? "andover-ac256" : "andover-infinity");
}

TYPED_TEST(AndoverWindow, ClosedLinkPutsEveryLampOut) {
    TVntDeviceDriver* c = this->openClient();
    this->cable->setLineInputs(0, TLineStates{true, true, true, false});
    this->ticks(5);
    EXPECT_TRUE(c->CloseSite(QStringList{}));
    this->pollToEnd(c);
    // If closing the link also removed the window, there are no lamps left to check.
    if (this->window() == nullptr) {
        GTEST_SKIP() << "the window went with its last client";
    }
    ShowAtDefaultSize(*this->mainForm);
    ExpectLights(this->window(), TLightStates{});
    EXPECT_EQ(this->text("LinkLbl"), S("Link closed"));
}

TYPED_TEST(AndoverWindow, ClientsLabelCountsEveryAttachedClient) {
    this->openClient();
    TVntDeviceDriver* local = this->openClient(this->siteKeys({S("LOCALCLIENT=TRUE")}));
    EXPECT_EQ(this->text("ClientsLbl"), S("Clients: 2"));
    // Removing the local client from clients and flushing deferred deletions detaches it, after
    // which the label must count one.
    std::erase_if(this->clients, [&](const auto& p) { return p.get() == local; });
    FlushDeletes();
    EXPECT_EQ(this->text("ClientsLbl"), S("Clients: 1"));
}

TYPED_TEST(AndoverWindow, PortThatWouldNotOpenIsNamedInThePanel) {
    this->openClient(this->siteKeys({S("COMPORT=7")}));
    ASSERT_NE(this->window(), nullptr);
    EXPECT_TRUE(this->text("MessagePnl").startsWith(S("Could not open COM7")))
        << this->text("MessagePnl");
    ShowAtDefaultSize(*this->mainForm);
    ExpectReadable(this->window());
}

TYPED_TEST(AndoverWindow, FailedDialIsShownInThePanel) {
    // A second cable is added, with a simulated modem on its far end. The third line input, the
    // one that lit CD above, stays off.
    sim::TMemoryPortPair* modemCable = &this->comports.add(2);
    TComPort modemSide;
    modemSide.openOnDevice(modemCable->end(1));
    sim::TSimModem modem(&modemSide); // knows no number: the call ends without a carrier
    modemCable->setLineInputs(0, TLineStates{true, true, false, false});
    this->openClient(
        this->siteKeys({S("COMPORT=2"), S("CONNECTIONTYPE=MODEM"), S("PHONENUMBER=5559999")}));
    ASSERT_NE(this->window(), nullptr);
    EXPECT_EQ(this->lastOpen.value(0), S("COMMANDSTATUS=FALSE"));
    // The reason is the second reply field with its COMMANDERROR= prefix cut off, and the message
    // panel must show exactly that text.
    const QString reason = this->lastOpen.value(1).mid(S("COMMANDERROR=").size());
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(this->text("MessagePnl"), reason);
    // Clients are dropped and deletions flushed while the modem and its port, locals of this test,
    // still exist.
    this->clients.clear();
    FlushDeletes();
}

// The diagnostics below the terminal after a scan of a few points, one of them unknown to the
// panel.
TYPED_TEST(AndoverWindow, DiagnosticsReadableWhileScanning) {
    TVntDeviceDriver* c = this->openClient();
    ASSERT_EQ(this->lastOpen.value(0), S("COMMANDSTATUS=TRUE"));
    this->panel->findPoint(S("OAT"))->value = S("55.0");
    // NOSUCH is unknown to the panel, so of the four points only three can be good.
    const QStringList params{S("COMMAND=SENDPOINTSLIST"), S("POINT0={x}{AHU1}{AHU}{1}"),
                             S("POINT1={x}{AHU2}{ahu}{2}"), S("POINT2={x}{OAT}"),
                             S("POINT3={x}{NOSUCH}")};
    ASSERT_EQ(this->run(c, params).value(0), S("COMMANDSTATUS=TRUE"));
    ShowAtDefaultSize(*this->mainForm);
    // 600 ticks give the scan time to send requests and collect answers before the diagnostics are
    // read.
    this->ticks(600);
    ExpectDiagnosticsReadable(this->window());
    const TLinkCounters& counters = this->window()->Diagnostics().counters();
    EXPECT_GT(counters.Requests, 0u);
    EXPECT_GT(counters.Answers, 0u);
    EXPECT_TRUE(this->window()->diagnosticsPanel()->pointsText().startsWith(S("Points 4: 3 good")))
        << this->window()->diagnosticsPanel()->pointsText().toStdString();
    SaveScreenshot(*this->mainForm, this->kAc256 ? "diag-andover-ac256" : "diag-andover");
}
