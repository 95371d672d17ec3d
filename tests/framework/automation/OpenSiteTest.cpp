// OpenSite: the open-site keys of every driver into the site record, and the Andover site file.
#include "DriverProfile.h"
#include "QtPrinters.h"
#include "SystemMain.h"
#include "VntDeviceDriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

using namespace vnt;

namespace {

// A main window that has no site window for anything; it records what it was asked.
class NoWindowHost : public IDriverHost {
public:
    ISiteWindow* FindOrCreateSiteWindow(const TSite& site) override {
        asked.push_back(site.Description);
        return nullptr;
    }
    int FirstFreeServerIndex() const override { return 7; }
    bool isMainWindowVisible() const override { return false; }
    void setMainWindowVisible(bool) override {}
    void addToSiteDatabase(const TSite& site) override { added.push_back(site.Description); }
    std::vector<QString> asked;
    std::vector<QString> added;
};

TSite openWith(DriverKind kind, const QStringList& params, NoWindowHost& host) {
    TVntDeviceDriver driver(DriverProfile::of(kind), host);
    driver.SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
    EXPECT_FALSE(driver.OpenSite(params)); // no window: false, but the record is filled
    TSite copy(DriverProfile::of(kind).siteKind());
    copy.AssignFrom(driver.Site());
    return copy;
}

const QStringList kCommon{QStringLiteral("DESCRIPTION=North"),
                          QStringLiteral("OFFLINE=TRUE"),
                          QStringLiteral("COMPORT=3"),
                          QStringLiteral("CONNECTIONTYPE=MODEM"),
                          QStringLiteral("PHONENUMBER=5551234"),
                          QStringLiteral("SP1=connect"),
                          QStringLiteral("SP2=disconnect"),
                          QStringLiteral("SP3=three"),
                          QStringLiteral("SP4=four"),
                          QStringLiteral("SP5=ATZ"),
                          QStringLiteral("DEVICETYPE=dev"),
                          QStringLiteral("PANELTYPE=0"),
                          QStringLiteral("LOGON=op"),
                          QStringLiteral("PASSWORD=secret"),
                          QStringLiteral("BAUDRATE=9600")};

class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        SetExePath(home.path());
    }
    QTemporaryDir home;
};

} // namespace

TEST(OpenSiteKeys, ModBus) {
    NoWindowHost host;
    QStringList p = kCommon;
    p << QStringLiteral("IP1=1") << QStringLiteral("IP2=2") << QStringLiteral("BP1=TRUE")
      << QStringLiteral("BP2=TRUE");
    const TSite s = openWith(DriverKind::ModBus, p, host);
    EXPECT_EQ(s.Description, QStringLiteral("North"));
    EXPECT_TRUE(s.OfflineMode);
    EXPECT_EQ(s.Comport, 3);
    EXPECT_FALSE(s.DirectConnect);
    EXPECT_EQ(s.BaudRate, 9600);
    EXPECT_EQ(s.PhoneNumber, QStringLiteral("5551234"));
    EXPECT_EQ(s.ConnectString, QStringLiteral("connect"));
    EXPECT_EQ(s.DisconnectString, QStringLiteral("disconnect"));
    EXPECT_EQ(s.ModemInit, QStringLiteral("ATZ"));
    EXPECT_TRUE(s.PreLogoffString.isEmpty()); // SP3 is not a Modbus key
    EXPECT_TRUE(s.Username.isEmpty());
    EXPECT_EQ(s.StopBits, 1);
    EXPECT_EQ(s.Parity, 2);
    EXPECT_TRUE(s.Use485);
    EXPECT_TRUE(s.UseRTU);
    EXPECT_EQ(s.PanelType, QStringLiteral("Andover Infinity"));
    EXPECT_EQ(s.PanelTypeID, QStringLiteral("Infinity"));
    EXPECT_EQ(s.ServerIndex, 7); // the first free slot
    EXPECT_TRUE(s.IsRemoteClient);
    EXPECT_EQ(host.asked, std::vector<QString>{QStringLiteral("North")});
}

TEST(OpenSiteKeys, ModBusDefaultsAndRanges) {
    struct Row {
        const char* name;
        QStringList params;
        int baud, stopBits, parity;
        bool direct;
    };
    const std::vector<Row> rows{
        {"absent", {}, 38400, 2, 0, true},
        {"outOfRange", {QStringLiteral("IP1=3"), QStringLiteral("IP2=7")}, 38400, 2, 0, true},
        {"negative", {QStringLiteral("IP1=-1"), QStringLiteral("IP2=-1")}, 38400, 2, 0, true},
        {"badNumbers",
         {QStringLiteral("BAUDRATE=fast"), QStringLiteral("IP1=x")},
         38400,
         2,
         0,
         true},
        {"direct", {QStringLiteral("CONNECTIONTYPE=DIRECT")}, 38400, 2, 0, true},
        {"modemLowerCase", {QStringLiteral("CONNECTIONTYPE=modem")}, 38400, 2, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        NoWindowHost host;
        const TSite s = openWith(DriverKind::ModBus,
                                 QStringList{QStringLiteral("DESCRIPTION=X")} + r.params, host);
        EXPECT_EQ(s.BaudRate, r.baud);
        EXPECT_EQ(s.StopBits, r.stopBits);
        EXPECT_EQ(s.Parity, r.parity);
        EXPECT_EQ(s.DirectConnect, r.direct);
    }
}

TEST(OpenSiteKeys, LocalClientAndServerIndex) {
    NoWindowHost host;
    TSite s = openWith(DriverKind::ModBus,
                       {QStringLiteral("DESCRIPTION=X"), QStringLiteral("LOCALCLIENT=TRUE"),
                        QStringLiteral("SERVERINDEX=12")},
                       host);
    EXPECT_FALSE(s.IsRemoteClient);
    EXPECT_EQ(s.ServerIndex, 12);
    s = openWith(DriverKind::ModBus,
                 {QStringLiteral("DESCRIPTION=X"), QStringLiteral("LOCALCLIENT=true")}, host);
    EXPECT_TRUE(s.IsRemoteClient);
}

TEST(OpenSiteKeys, PanelTypeOutsideTheTables) {
    NoWindowHost host;
    const TSite s = openWith(
        DriverKind::ModBus, {QStringLiteral("DESCRIPTION=X"), QStringLiteral("PANELTYPE=9")}, host);
    EXPECT_EQ(s.PanelTypeIndex, 9);
    EXPECT_TRUE(s.PanelType.isEmpty());
    EXPECT_TRUE(s.PanelTypeID.isEmpty());
}

TEST(OpenSiteKeys, LonWorks) {
    NoWindowHost host;
    const TSite s = openWith(DriverKind::LonWorks,
                             {QStringLiteral("DESCRIPTION=Lon"), QStringLiteral("SP2=dom0"),
                              QStringLiteral("SP3=dom1"), QStringLiteral("IP1=300"),
                              QStringLiteral("IP2=5"), QStringLiteral("FP1=258.9"),
                              QStringLiteral("FP2=3.99"), QStringLiteral("BP1=TRUE"),
                              QStringLiteral("PANELTYPE=2"), QStringLiteral("COMPORT=4")},
                             host);
    EXPECT_EQ(s.LonDeviceName, QStringLiteral("LON1")); // empty SP1
    EXPECT_EQ(s.Dom0ID, QStringLiteral("dom0"));
    EXPECT_EQ(s.Dom1ID, QStringLiteral("dom1"));
    EXPECT_EQ(s.Dom0Node, 0);   // 300 is no node: none, never node 44
    EXPECT_EQ(s.Dom1Node, 5);
    EXPECT_EQ(s.Dom0Subnet, 0); // 258 is no subnet
    EXPECT_EQ(s.Dom1Subnet, 3); // fraction cut off
    EXPECT_TRUE(s.TempsInF);
    EXPECT_EQ(s.PanelTypeIndex, 2);
    EXPECT_TRUE(s.PanelType.isEmpty());
    EXPECT_EQ(s.Comport, 0); // not a LonWorks key
}

TEST(OpenSiteKeys, BACnetKeysReachTheWindowsRecord) {
    NoWindowHost host;
    const TSite s = openWith(DriverKind::BACnet,
                             {QStringLiteral("DESCRIPTION=B"), QStringLiteral("PANELTYPE=1"),
                              QStringLiteral("IP1=47809"), QStringLiteral("IP2=4194302"),
                              QStringLiteral("IP3=1500"), QStringLiteral("FP1=2.5"),
                              QStringLiteral("SP4=127.0.0.2")},
                             host);
    EXPECT_EQ(s.PanelTypeIndex, 1);
    EXPECT_EQ(s.BacnetUdpPort, 47809);
    EXPECT_EQ(s.BacnetDeviceInstance, 4194302);
    EXPECT_EQ(s.BacnetApduTimeout, 1500);
    EXPECT_EQ(s.BacnetFp1, 2.5);
    EXPECT_EQ(s.PostLogonString, QStringLiteral("127.0.0.2"));
}

TEST_F(TempHome, LightingBaudRateComesFromOptions) {
    NoWindowHost host;
    TSite s =
        openWith(DriverKind::Lighting,
                 kCommon + QStringList{QStringLiteral("IP1=99"), QStringLiteral("BP2=TRUE")}, host);
    EXPECT_EQ(s.BaudRate, 38400); // BAUDRATE is not read
    EXPECT_EQ(s.LastPanelAdd, 64);
    EXPECT_TRUE(s.UseILC);
    EXPECT_EQ(s.TrendCollection, QStringLiteral("three"));
    QFile ini(home.filePath(QStringLiteral("Options.Ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[MainOptions]\r\nBaudRate=9600\r\n");
    ini.close();
    s = openWith(DriverKind::Lighting, kCommon, host);
    EXPECT_EQ(s.BaudRate, 9600);
}

TEST_F(TempHome, AndoverCreatesLoadsAndSavesTheSiteFile) {
    NoWindowHost host;
    {
        TVntDeviceDriver driver(DriverProfile::of(DriverKind::Andover), host);
        // No VERSIONCHECK needed in the Andover driver.
        EXPECT_FALSE(driver.OpenSite(kCommon + QStringList{QStringLiteral("BP1=TRUE"),
                                                           QStringLiteral("TELNET=TRUE"),
                                                           QStringLiteral("TELNETADD=127.0.0.1")}));
        EXPECT_TRUE(driver.VersionAccepted());
    }
    const QString folder = home.filePath(QStringLiteral("Sites/[North]"));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/SiteData.Dat")).isFile());
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/Captures")).isDir());
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/Watches")).isDir());
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/SiteData.Dat")).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_EQ(host.added, std::vector<QString>{QStringLiteral("North")});

    // What was saved comes back on the next open; the keys given then overwrite it.
    TSite saved(SiteKind::Andover);
    saved.Description = QStringLiteral("North");
    ASSERT_TRUE(saved.DataLoad());
    EXPECT_EQ(saved.Password, QStringLiteral("secret"));
    EXPECT_TRUE(saved.AlarmPolling);
    EXPECT_EQ(saved.TelnetAdd, QStringLiteral("127.0.0.1"));

    TVntDeviceDriver again(DriverProfile::of(DriverKind::Andover), host);
    again.OpenSite(
        QStringList{QStringLiteral("DESCRIPTION=North"), QStringLiteral("LOCALCLIENT=TRUE")});
    EXPECT_EQ(again.Site().Password, QString()); // absent keys read as empty and overwrite
    EXPECT_TRUE(
        again.Site().IsRemoteClient); // LOCALCLIENT=TRUE keeps the value loaded from the file
    EXPECT_EQ(host.added.size(), 1u); // the site existed: not added again
}

TEST_F(TempHome, AndoverRefusesSiteNamesThatLeaveTheSitesFolder) {
    const char* names[] = {"../evil", "a/b",   "a\\b", "x:y", "[x]", "a|b", "a*b",
                           "q?",      "\"q\"", "<a>",  "",    "..",  "."};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        NoWindowHost host;
        TVntDeviceDriver driver(DriverProfile::of(DriverKind::Andover), host);
        EXPECT_FALSE(
            driver.OpenSite(QStringList{QStringLiteral("DESCRIPTION=") + QString::fromUtf8(name)}));
        EXPECT_TRUE(host.asked.empty());
    }
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("evil"))));
    const QStringList entries =
        QDir(home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    EXPECT_TRUE(entries.isEmpty() || entries == QStringList{QStringLiteral("Sites")});
}
