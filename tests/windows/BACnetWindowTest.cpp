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
