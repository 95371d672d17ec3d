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
