// The LonWorks window as the operator sees it: readable at the default size (it has no port
// lights), the clients label, an interface that would not open in the message panel.
#include "LonWorksFixture.h"
#include "WindowChecks.h"

#include <QLabel>

using namespace vnt;
using namespace vnt::test;

namespace {

class LonWorksWindow : public LonWorksFixture {
protected:
    QString text(const char* name) { return window()->findChild<QLabel*>(S(name))->text(); }
};

} // namespace

TEST_F(LonWorksWindow, EveryFieldIsReadable) {
    openClient();
    ASSERT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE"));
    ShowAtDefaultSize(*mainForm);
    ExpectReadable(window());
    EXPECT_EQ(window()->findChild<TStatusLightsWidget*>(), nullptr);
    SaveScreenshot(*mainForm, "lonworks");
}

TEST_F(LonWorksWindow, ClientsLabelCountsEveryAttachedClient) {
    openClient();
    TVntDeviceDriver* local = openClient(siteKeys({S("LOCALCLIENT=TRUE")}));
    EXPECT_EQ(text("ClientsLbl"), S("Clients: 2"));
    std::erase_if(clients, [&](const auto& p) { return p.get() == local; });
    FlushDeletes();
    EXPECT_EQ(text("ClientsLbl"), S("Clients: 1"));
}

TEST_F(LonWorksWindow, InterfaceThatWouldNotOpenIsNamedInThePanel) {
    openClient(siteKeys({S("SP1=LON9")})); // no such interface
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(lastOpen.value(0), S("COMMANDSTATUS=FALSE"));
    const QString reason = lastOpen.value(1).mid(S("COMMANDERROR=").size());
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_TRUE(text("MessagePnl").startsWith(reason)) << text("MessagePnl");
    ShowAtDefaultSize(*mainForm);
    ExpectReadable(window());
}

// The diagnostics below the fields after a few seconds of polling a node's variables and one of
// a node that is not on the network.
TEST_F(LonWorksWindow, DiagnosticsReadableWhilePolling) {
    for (int i = 0; i < 6; ++i) {
        const int raw = 1000 + 7 * i;
        n5->Variables[100 + i] = sim::TSimVariable{
            "nvoCount" + std::to_string(i), "", 8, 1,
            {static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw & 0xFF)}, true};
    }
    TVntDeviceDriver* c = openClient();
    QStringList points;
    for (int i = 0; i < 6; ++i) {
        points << QStringLiteral("0:1:5:%1:8:0:2:8").arg(100 + i);
    }
    points << S("0:1:9:100:8:0:2:8");
    ASSERT_EQ(sendPoints(c, points).value(0), S("COMMANDSTATUS=TRUE"));
    ShowAtDefaultSize(*mainForm);
    ticks(300);
    ExpectDiagnosticsReadable(window());
    const TLinkCounters& counters = window()->Diagnostics().counters();
    EXPECT_GT(counters.Requests, 0u);
    EXPECT_GT(counters.Answers, 0u);
    EXPECT_TRUE(window()->diagnosticsPanel()->pointsText().startsWith(S("Points 7: 6 good")))
        << window()->diagnosticsPanel()->pointsText().toStdString();
    SaveScreenshot(*mainForm, "diag-lonworks");
}
