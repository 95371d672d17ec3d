// The BACnet site window on a point-to-point line: its own PTP link on one end of a socat
// pseudo-terminal pair, a station of this stack listening on the other end (device 9), in real
// time. Opening dials the line from the process tick; the device is found by Who-Is over the
// line, read and discovered; closing hangs the line up.
#include "BACnetApplication.h"
#include "BACnetDataLinkPTP.h"
#include "BACnetDevice.h"
#include "BACnetFrm.h"
#include "BACnetNetwork.h"
#include "ComportMap.h"
#include "HostReplies.h"
#include "MainForm.h"
#include "PumpUntil.h"
#include "SystemMain.h"
#include "VntDeviceDriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vnt;
using namespace vnt::test;
namespace bn = vnt::bacnet;

namespace {

QString S(const char* s) {
    return QString::fromLatin1(s);
}

// A station listening on a point-to-point line: link, network, application and device wired
// by hand, because the listening side answers the caller's connection instead of dialling.
struct ListeningStation {
    explicit ListeningStation(const QString& path) {
        link.SetDevicePath(path);
        link.SetBaudRate(bn::TBACnetPTPBaudRate::br38400);
        network.SetDataLink(&link);
        link.OnReceive = [this](bn::TBACnetDataLink&, const bn::FrameRecord& f) {
            network.Receive(f);
        };
        network.OnReceive = [this](bn::TBACnetNetwork&, const bn::NPDURecord& r) { app.Receive(r); };
        app.OnReceive = [this](bn::TBACnetApplication&, const bn::TBACnetPDU& p) { device.Receive(p); };
        device.SetObjectIdentifier(9);
        device.ObjectName = "ptp peer";
    }
    bn::TBACnetDataLinkPTP link;
    bn::TBACnetNetwork network;
    bn::TBACnetApplication app{&network};
    bn::TBACnetDevice device{&app};
};

class PtpSite : public testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(S("socat")).isEmpty())
            GTEST_FAIL() << "socat is needed for this test";
        const QString a = dir.filePath(S("line-a"));
        const QString b = dir.filePath(S("line-b"));
        socat.start(S("socat"), {S("pty,raw,echo=0,link=") + a, S("pty,raw,echo=0,link=") + b});
        ASSERT_TRUE(socat.waitForStarted(5000));
        ASSERT_TRUE(PumpUntil([&] { return QFileInfo::exists(a) && QFileInfo::exists(b); }, 10000));
        SetExePath(dir.path());
        // COM1 of the site is our end of the line.
        SetComportMap({{1, QFileInfo(a).canonicalFilePath()}});
        peer = std::make_unique<ListeningStation>(QFileInfo(b).canonicalFilePath());
        ASSERT_TRUE(peer->link.Listen());
        mainForm = std::make_unique<TMainForm>(profile, [](const TSite&, TMainForm& m) {
            auto* w = new TBACnetForm(m.profile(), &m);
            w->OnConnectionRecord = [](TConnectionInfo& c) {
                c.PanelType = 1;
                c.ApduTimeout = 2000;
            };
            return w;
        });
    }
    void TearDown() override {
        client.reset();
        FlushDeletes();
        mainForm.reset();
        FlushDeletes();
        peer.reset();
        socat.terminate();
        socat.waitForFinished(3000);
        SetComportMap({});
    }
    QStringList exec(const QStringList& params) { return FlatReply(client->ExecuteCommand(params)); }
    QStringList run(const QStringList& params, int ms = 60000) {
        QStringList r = exec(params);
        PumpUntil(
            [&] {
                if (IsFinalReply(r))
                    return true;
                r = exec({S("COMMAND=COMMANDSTATUS")});
                return IsFinalReply(r);
            },
            ms);
        return r;
    }
    TBACnetForm* window() { return static_cast<TBACnetForm*>(mainForm->siteWindow(S("Line"))); }

    QTemporaryDir dir;
    QProcess socat;
    std::unique_ptr<ListeningStation> peer;
    const DriverProfile& profile = DriverProfile::of(DriverKind::BACnet);
    std::unique_ptr<TMainForm> mainForm;
    std::unique_ptr<TVntDeviceDriver> client;
};

TEST_F(PtpSite, DialsFindsReadsAndHangsUp) {
    client = std::make_unique<TVntDeviceDriver>(profile, *mainForm);
    ASSERT_TRUE(client->SetOptions(QStringList{S("VERSIONCHECK=1.7")}));
    ASSERT_TRUE(client->OpenSite(QStringList{S("DESCRIPTION=Line"), S("COMPORT=1"),
                                             S("BAUDRATE=38400")}));
    EXPECT_EQ(exec({S("COMMAND=COMMANDSTATUS")}).value(0), S("COMMANDSTATUS=Connecting..."));
    const QStringList open = run({S("COMMAND=COMMANDSTATUS")});
    ASSERT_EQ(open.value(0), S("COMMANDSTATUS=TRUE")) << open.join(S("|")).toStdString();
    TBACnetForm* w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->IsOnline());
    // Who-Is went over the line; the peer's I-Am binds it.
    ASSERT_TRUE(PumpUntil([&] { return !w->Device().Bindings().empty(); }, 20000));
    EXPECT_EQ(w->Device().Bindings()[0].instance, 9u);

    const QStringList found = run({S("COMMAND=GETDATA"), S("DRIVERCOMMAND=GETPOINTSLIST")});
    ASSERT_EQ(found.value(0), S("COMMANDSTATUS=TRUE")) << found.join(S("|")).toStdString();
    ASSERT_EQ(found.size(), 5) << found.join(S("|")).toStdString();
    EXPECT_TRUE(found[3].endsWith(S("-DEV#9}{ptp peer}{}{FALSE}{BACnet Type}{Object}")))
        << found[3].toStdString();
    EXPECT_EQ(found[4], S("ptp peer"));
    const QString address = found[3].mid(1, found[3].indexOf(QLatin1Char('}')) - 1);
    const QStringList name =
        run({S("COMMAND=POINTGETVALUE"), S("POINT={n}{") + address + S(":77}")});
    EXPECT_EQ(name.mid(3), (QStringList{S("VALUE=ptp peer")})) << name.join(S("|")).toStdString();

    ASSERT_TRUE(client->CloseSite(QStringList{}));
    EXPECT_EQ(run({S("COMMAND=COMMANDSTATUS")}).value(0), S("COMMANDSTATUS=TRUE"));
    EXPECT_FALSE(w->Connected);
}

} // namespace
