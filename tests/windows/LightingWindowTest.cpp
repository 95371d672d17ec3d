// The lighting window as the operator sees it: the panel list, the matrices and the terminal
// readable at the default size, the five port lamps, the clients label, failures in the message
// panel.
#include "LightingFixture.h"
#include "MemoryPort.h"
#include "SimModem.h"
#include "WindowChecks.h"

#include <QComboBox>
#include <QLabel>

using namespace vnt;
using namespace vnt::test;

namespace {

class LightingWindow : public LightingFixture {
protected:
    QString text(const char* name) { return window()->findChild<QLabel*>(S(name))->text(); }
};

} // namespace

TEST_F(LightingWindow, EveryFieldAndTheLightsAreReadable) {
    openClient();
    ASSERT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE"));
    auto* panels = window()->findChild<QComboBox*>(S("PanelCmb"));
    ASSERT_NE(panels, nullptr);
    EXPECT_EQ(panels->count(), 3); // precondition: the list is filled
    cable->setLineInputs(0, TLineStates{true, false, true, false});
    ticks(5);
    ShowAtDefaultSize(*mainForm);
    ExpectReadable(window());
    // The bus's line-free token keeps Rx flashing: only the line lamps are known.
    ExpectLights(window(), TLightStates{.cs = true, .cd = true}, false);
    SaveScreenshot(*mainForm, "lighting");
}

TEST_F(LightingWindow, ClientsLabelCountsEveryAttachedClient) {
    TVntDeviceDriver* remote = openClient();
    TVntDeviceDriver* local = openClient(siteKeys({S("LOCALCLIENT=TRUE")}));
    EXPECT_EQ(text("ClientsLbl"), S("Clients: 2"));
    std::erase_if(clients, [&](const auto& p) { return p.get() == local; });
    FlushDeletes();
    EXPECT_EQ(text("ClientsLbl"), S("Clients: 1"));
    (void)remote;
}

TEST_F(LightingWindow, PortThatWouldNotOpenIsNamedInThePanel) {
    openClient(siteKeys({S("COMPORT=7")}));
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(text("MessagePnl").startsWith(S("Could not open COM7"))) << text("MessagePnl");
    ShowAtDefaultSize(*mainForm);
    ExpectReadable(window());
}

TEST_F(LightingWindow, FailedDialIsShownInThePanel) {
    sim::TMemoryPortPair* modemCable = &comports.add(2);
    TComPort modemSide;
    modemSide.openOnDevice(modemCable->end(1));
    sim::TSimModem modem(&modemSide); // knows no number: the call ends without a carrier
    modemCable->setLineInputs(0, TLineStates{true, true, false, false});
    openClient(siteKeys({S("COMPORT=2"), S("CONNECTIONTYPE=MODEM"), S("PHONENUMBER=5559999")}));
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(lastOpen.value(0), S("COMMANDSTATUS=FALSE"));
    const QString reason = lastOpen.value(1).mid(S("COMMANDERROR=").size());
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(text("MessagePnl"), reason);
    clients.clear();
    FlushDeletes();
}

// The diagnostics below the fields after a few seconds of polling two panels, with a point of a
// panel that is not on the bus among them.
TEST_F(LightingWindow, DiagnosticsReadableWhilePolling) {
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(sendPoints(c, {S("1-Out1"), S("1-InOn1"), S("3-Out1"), S("3-InOn1"), S("2-Out1")})
                  .value(0),
              S("COMMANDSTATUS=TRUE"));
    ShowAtDefaultSize(*mainForm);
    ticks(300);
    ExpectDiagnosticsReadable(window());
    const TLinkCounters& counters = window()->Diagnostics().counters();
    EXPECT_GT(counters.Requests, 0u);
    EXPECT_GT(counters.Answers, 0u);
    EXPECT_TRUE(window()->diagnosticsPanel()->pointsText().startsWith(S("Points 5: ")));
    SaveScreenshot(*mainForm, "diag-lighting");
}
