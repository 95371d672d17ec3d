// The BACnet window as the operator sees it: readable at the default size (it has no port
// lights), the clients label counting every attached client.
#include "BACnetSiteFixture.h"
#include "WindowChecks.h"

#include <QLabel>

using namespace vnt;
using namespace vnt::test;

namespace {

class BACnetWindow : public BACnetSiteFixture {
protected:
    QString text(const char* name) { return window()->findChild<QLabel*>(S(name))->text(); }
};

} // namespace

TEST_F(BACnetWindow, EveryFieldIsReadable) {
    openClient();
    ASSERT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE"));
    ShowAtDefaultSize(*mainForm);
    ExpectReadable(window());
    EXPECT_EQ(window()->findChild<TStatusLightsWidget*>(), nullptr);
    SaveScreenshot(*mainForm, "bacnet");
}

TEST_F(BACnetWindow, ClientsLabelCountsEveryAttachedClient) {
    openClient();
    TVntDeviceDriver* local = openClient({S("DESCRIPTION=Plant"), S("LOCALCLIENT=TRUE")});
    EXPECT_EQ(text("ClientsLbl"), S("Clients: 2"));
    std::erase_if(clients, [&](const auto& p) { return p.get() == local; });
    FlushDeletes();
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(text("ClientsLbl"), S("Clients: 1"));
}

// The diagnostics below the fields after a few seconds of polling the peer's objects and one it
// does not have.
TEST_F(BACnetWindow, DiagnosticsReadableWhilePolling) {
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(sendPoints(c, {at("AIN#1"), at("AIN#2"), at("AIN#1:77"), at("AIN#9")}).value(0),
              S("COMMANDSTATUS=TRUE"));
    ShowAtDefaultSize(*mainForm);
    ticks(300);
    ExpectDiagnosticsReadable(window());
    const TLinkCounters& counters = window()->Diagnostics().counters();
    EXPECT_GT(counters.Requests, 0u);
    EXPECT_GT(counters.Answers, 0u);
    EXPECT_TRUE(window()->diagnosticsPanel()->pointsText().startsWith(S("Points 4: 3 good")))
        << window()->diagnosticsPanel()->pointsText().toStdString();
    SaveScreenshot(*mainForm, "diag-bacnet");
}
