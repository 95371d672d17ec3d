// OpenSite: the open-site keys of every driver into the site record, and the Andover site file.
#include "DriverProfile.h"
#include "OpenSiteWindow.h"
#include "QtPrinters.h"
#include "SystemMain.h"
#include "VntDeviceDriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

using namespace vnt;

namespace {

// A main window that has no site window for anything; it records what it was asked.
class NoWindowHost : public IDriverHost {
public:
    // Records each description it is asked for and returns no window, so OpenSite answers false
    // after the site record is filled; an empty asked list shows the driver refused before
    // reaching the window step.
    ISiteWindow* FindOrCreateSiteWindow(const TSite& site) override {
        asked.push_back(site.Description);
        return nullptr;
    }
    // A fixed 7 lets a test tell that a server index came from the host rather than from a
    // SERVERINDEX key.
    int FirstFreeServerIndex() const override { return 7; }
    bool isMainWindowVisible() const override { return false; }
    void setMainWindowVisible(bool) override {}
    // Each call appends the description, so the size of added shows how many times the driver
    // registered a site with the host.
    void addToSiteDatabase(const TSite& site) override { added.push_back(site.Description); }
    std::vector<QString> asked;
    std::vector<QString> added;
};

using OpenWindow = test::OpenSiteWindow;

// Still records the ask through the base class, but hands back its own window so OpenSite can
// succeed; window.attached then shows which sites reached a window.
class OneWindowHost : public NoWindowHost {
public:
    ISiteWindow* FindOrCreateSiteWindow(const TSite& site) override {
        NoWindowHost::FindOrCreateSiteWindow(site);
        return &window;
    }
    OpenWindow window;
};

// Loops over this array run every check once per driver kind, five in all.
const DriverKind kAllKinds[] = {DriverKind::Andover, DriverKind::Lighting, DriverKind::BACnet,
                                DriverKind::ModBus, DriverKind::LonWorks};

// SetOptions with VERSIONCHECK=1.7 comes first, because every driver except the Andover one
// refuses OpenSite until a version is accepted. The record is copied into a fresh TSite of the
// profile's site kind through AssignFrom. The driver is destroyed on return, so the copy is what
// the caller inspects.
TSite openWith(DriverKind kind, const QStringList& params, NoWindowHost& host) {
    TVntDeviceDriver driver(DriverProfile::of(kind), host);
    driver.SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
    EXPECT_FALSE(driver.OpenSite(params)); // no window: false, but the record is filled
    TSite copy(DriverProfile::of(kind).siteKind());
    copy.AssignFrom(driver.Site());
    return copy;
}

// One key set shared by several tests; each driver reads only its own keys from it. For example,
// ModBus ignores SP3 and LOGON, and Lighting ignores BAUDRATE.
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

// SetExePath points the program's home at a temporary folder, so Options.Ini and the Sites folder
// are read and written there and deleted with it. The ASSERT stops the test if the folder could
// not be made.
class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        SetExePath(home.path());
    }
    QTemporaryDir home;
};

} // namespace

// With CONNECTIONTYPE=MODEM the connection is not direct. IP1=1 and IP2=2 come back as stop bits 1
// and parity 2, and both BP keys set to TRUE turn on Use485 and UseRTU. PANELTYPE=0 is looked up
// into both panel names. With no LOCALCLIENT key the site counts as a remote client.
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
    // The driver asks the host for a window exactly once, under the description.
    EXPECT_EQ(host.asked, std::vector<QString>{QStringLiteral("North")});
}

// Each row adds its keys to DESCRIPTION=X. With no usable value the defaults are 38400 baud, 2
// stop bits, parity 0 and a direct connection. IP1=3 and IP2=7, negative values and non-numeric
// BAUDRATE or IP1 all fall back to these defaults. CONNECTIONTYPE=modem in lower case still leaves
// the connection direct, so the match on MODEM is case-sensitive.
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
        // A new host for each row, so nothing recorded by one row carries into the next.
        NoWindowHost host;
        const TSite s = openWith(DriverKind::ModBus,
                                 QStringList{QStringLiteral("DESCRIPTION=X")} + r.params, host);
        EXPECT_EQ(s.BaudRate, r.baud);
        EXPECT_EQ(s.StopBits, r.stopBits);
        EXPECT_EQ(s.Parity, r.parity);
        EXPECT_EQ(s.DirectConnect, r.direct);
    }
}

// Only the exact text TRUE makes LOCALCLIENT take effect, which clears IsRemoteClient; the second
// open shows that lower-case true leaves the client remote. SERVERINDEX=12 replaces the host's
// first free index of 7.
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
    // An index past the panel tables is kept as given, while both names stay empty instead of the
    // open failing.
    EXPECT_EQ(s.PanelTypeIndex, 9);
    EXPECT_TRUE(s.PanelType.isEmpty());
    EXPECT_TRUE(s.PanelTypeID.isEmpty());
}

// SP1 is absent, so the device name falls back to LON1. IP1 and IP2 fill the two domain nodes, and
// FP1 and FP2 fill the two subnets, with any fraction cut off (3.99 becomes 3). A value out of
// range, such as node 300 or subnet 258 from 258.9, gives 0. BP1 sets TempsInF, and PANELTYPE=2
// keeps its index but no name.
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

// IP1 to IP3 and FP1 come back unchanged as the BACnet port, device instance, APDU timeout and
// real parameter. SP4 lands in PostLogonString.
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

// Lighting takes its baud rate from Options.Ini in the program's home, not from the BAUDRATE key.
// Without that file it is 38400. BP2 sets UseILC and SP3 becomes TrendCollection.
TEST_F(TempHome, LightingBaudRateComesFromOptions) {
    NoWindowHost host;
    TSite s =
        openWith(DriverKind::Lighting,
                 kCommon + QStringList{QStringLiteral("IP1=99"), QStringLiteral("BP2=TRUE")}, host);
    EXPECT_EQ(s.BaudRate, 38400); // BAUDRATE is not read
    // IP1=99 is not kept as given: the record holds 64.
    EXPECT_EQ(s.LastPanelAdd, 64);
    EXPECT_TRUE(s.UseILC);
    EXPECT_EQ(s.TrendCollection, QStringLiteral("three"));
    // The file goes into the temporary home set by TempHome, with CRLF line ends and a MainOptions
    // section, so the next open reads BaudRate=9600 from it.
    QFile ini(home.filePath(QStringLiteral("Options.Ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[MainOptions]\r\nBaudRate=9600\r\n");
    ini.close();
    s = openWith(DriverKind::Lighting, kCommon, host);
    EXPECT_EQ(s.BaudRate, 9600);
}

// The first driver lives in an inner scope, so it is destroyed before the site folder is checked.
// The folder is Sites/[North] with SiteData.Dat, Captures and Watches. The data file has no group
// or other read and write bits; it holds the password. The new site is added to the host's
// database once.
TEST_F(TempHome, AndoverCreatesLoadsAndSavesTheSiteFile) {
    NoWindowHost host;
    {
        TVntDeviceDriver driver(DriverProfile::of(DriverKind::Andover), host);
        // No VERSIONCHECK needed in the Andover driver.
        EXPECT_FALSE(driver.OpenSite(kCommon + QStringList{QStringLiteral("BP1=TRUE"),
                                                           QStringLiteral("TELNET=TRUE"),
                                                           QStringLiteral("TELNETADD=127.0.0.1")}));
        // The Andover driver counts its version as accepted without any SetOptions call.
        EXPECT_TRUE(driver.VersionAccepted());
    }
    const QString folder = home.filePath(QStringLiteral("Sites/[North]"));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/SiteData.Dat")).isFile());
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/Captures")).isDir());
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/Watches")).isDir());
    // Masks the group and other read and write bits. An empty result means only the owner may read
    // or write the file.
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/SiteData.Dat")).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_EQ(host.added, std::vector<QString>{QStringLiteral("North")});

    // What was saved comes back on the next open; the keys given then overwrite it.
    TSite saved(SiteKind::Andover);
    // DataLoad finds the file through Description, so the description must be set before loading.
    saved.Description = QStringLiteral("North");
    ASSERT_TRUE(saved.DataLoad());
    EXPECT_EQ(saved.Password, QStringLiteral("secret"));
    // BP1=TRUE from the first open was saved as AlarmPolling.
    EXPECT_TRUE(saved.AlarmPolling);
    EXPECT_EQ(saved.TelnetAdd, QStringLiteral("127.0.0.1"));

    // A second driver opens the same site with only two keys. The saved file is loaded first, then
    // the given keys are applied over it.
    TVntDeviceDriver again(DriverProfile::of(DriverKind::Andover), host);
    again.OpenSite(
        QStringList{QStringLiteral("DESCRIPTION=North"), QStringLiteral("LOCALCLIENT=TRUE")});
    EXPECT_EQ(again.Site().Password, QString()); // absent keys read as empty and overwrite
    // The file says the last client was remote; this one says it is local, and is.
    EXPECT_FALSE(again.Site().IsRemoteClient);
    // The site file already existed, so host.added keeps its single entry.
    EXPECT_EQ(host.added.size(), 1u); // the site existed: not added again
}

TEST_F(TempHome, AndoverRefusesSiteNamesThatLeaveTheSitesFolder) {
    // Names with path separators, bracket or reserved file-name characters, an empty name, and "."
    // and ".." must all be refused before the host is asked for a window.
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
    // "evil" beside the Sites folder would appear if "../evil" were joined onto the Sites path.
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("evil"))));
    const QStringList entries =
        QDir(home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    // The home may hold nothing, or only the Sites folder, depending on whether any refused open
    // created it.
    EXPECT_TRUE(entries.isEmpty() || entries == QStringList{QStringLiteral("Sites")});
}

// A parameter list that is no list of texts opens no site in any driver (it used to open one
// named ""); the reason is kept for the host's COMMANDSTATUS.
TEST_F(TempHome, EveryDriverRefusesAParameterListThatIsNotText) {
    // params holds a shape that is not a list of texts. reason is the exact text expected from
    // OpenError and after COMMANDERROR=.
    struct Case {
        const char* name;
        QVariant params;
        const char* reason;
    };
    const Case cases[] = {
        {"int32", QVariant(qint32{5}), "the parameter list is a number, not a list of KEY=VALUE texts"},
        {"NaN", QVariant(std::nan("")), "the parameter list is a number, not a list of KEY=VALUE texts"},
        {"bytes", QVariant(QByteArray("DESCRIPTION=North")),
         "the parameter list is a byte array, not a list of KEY=VALUE texts"},
        {"a map", QVariant(QVariantMap{{QStringLiteral("DESCRIPTION"), QStringLiteral("North")}}),
         "the parameter list is a value that is not text (a map or a structure), not a list of "
         "KEY=VALUE texts"},
        {"nothing", QVariant(), "the parameter list is no value, not a list of KEY=VALUE texts"},
        {"a list in a list", QVariant(QVariantList{QVariant(QVariantList())}),
         "an entry of the parameter list is not text"},
    };
    // For every driver and every shape, OpenSite fails with its reason, no window is attached, and
    // COMMANDSTATUS reports FALSE with that reason.
    for (DriverKind kind : kAllKinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << DriverProfile::of(kind).executable.toStdString()
                                            << ", " << c.name);
            OneWindowHost host;
            TVntDeviceDriver driver(DriverProfile::of(kind), host);
            // The version must be accepted first, or the non-Andover drivers refuse for the
            // version before they ever check the parameters.
            driver.SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
            EXPECT_FALSE(driver.OpenSite(c.params));
            EXPECT_EQ(driver.OpenError(), QLatin1String(c.reason));
            EXPECT_TRUE(host.window.attached.isEmpty());
            EXPECT_EQ(driver.ExecuteCommand(QStringList{QStringLiteral("COMMAND=COMMANDSTATUS")}),
                      QVariant(QStringList{QStringLiteral("COMMANDSTATUS=FALSE"),
                                           QStringLiteral("COMMANDERROR=") +
                                               QLatin1String(c.reason)}));
        }
        // One string is a list of one entry, and opens its site; the reason is gone.
        OneWindowHost host;
        TVntDeviceDriver driver(DriverProfile::of(kind), host);
        driver.SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
        // The first open fails so an error is set; the next successful open clears it, showing the
        // reason does not stick across opens.
        EXPECT_FALSE(driver.OpenSite(QVariant(qint32{5})));
        EXPECT_TRUE(driver.OpenSite(QStringLiteral("DESCRIPTION=North")));
        EXPECT_TRUE(driver.OpenError().isEmpty());
        EXPECT_EQ(host.window.attached, QStringList{QStringLiteral("North")});
    }
}

// Before an accepted VERSIONCHECK, every driver but the Andover one refuses and says what to send.
TEST(OpenSiteVersion, RefusedWithoutAVersionCheckWithTheReason) {
    for (DriverKind kind : kAllKinds) {
        SCOPED_TRACE(DriverProfile::of(kind).executable.toStdString());
        OneWindowHost host;
        // The driver is built before the Andover kind is skipped, so constructing it is exercised
        // for every kind.
        TVntDeviceDriver driver(DriverProfile::of(kind), host);
        if (kind == DriverKind::Andover) {
            continue; // opens without one
        }
        EXPECT_FALSE(driver.OpenSite(QStringList{QStringLiteral("DESCRIPTION=North")}));
        EXPECT_EQ(driver.OpenError(), QStringLiteral("no interface version was accepted: send "
                                                     "SetOptions VERSIONCHECK=1.7 first"));
        EXPECT_TRUE(host.asked.empty());
        // A wrong version makes SetOptions answer false, and OpenSite stays refused until 1.7 is
        // sent.
        EXPECT_FALSE(driver.SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.6")}));
        EXPECT_FALSE(driver.OpenSite(QStringList{QStringLiteral("DESCRIPTION=North")}));
        EXPECT_TRUE(driver.SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")}));
        EXPECT_TRUE(driver.OpenSite(QStringList{QStringLiteral("DESCRIPTION=North")}));
        EXPECT_TRUE(driver.OpenError().isEmpty());
    }
}

// The Andover site folder is "[DESCRIPTION]": a description whose folder name the file system
// cannot take is refused with the reason, instead of answering true and keeping nothing.
TEST_F(TempHome, AndoverRefusesADescriptionWhoseFolderNameIsTooLong) {
    // The expected byte counts assume a 255-byte name limit; on any other file system the test is
    // skipped.
    if (pathconf(QFile::encodeName(home.path()).constData(), _PC_NAME_MAX) != 255) {
        GTEST_SKIP() << "the file system of the temporary folder does not take 255-byte names";
    }
    // The folder name is the description plus two bracket bytes, counted in UTF-8 bytes rather
    // than characters. 253 bytes give a 255-byte name and are taken, and 254 give 256 and are
    // refused. e.repeated(127) is 127 characters but 254 bytes, so it is refused; 'a' plus 126 of
    // them is 253 bytes and is taken. 251 'b' plus the three-byte character is 254 bytes, giving a
    // 256-byte name.
    const QString e = QString::fromUtf8("\xc3\xa9");    // 2 bytes
    const QString euro = QString::fromUtf8("\xe2\x82\xac"); // 3 bytes
    struct Case {
        const char* name;
        QString description;
        int folderBytes; // 0 when taken
    };
    const Case cases[] = {
        {"253 bytes", QString(253, QLatin1Char('a')), 0},
        {"254 bytes", QString(254, QLatin1Char('a')), 256},
        {"255 bytes", QString(255, QLatin1Char('a')), 257},
        {"253 bytes, two-byte characters", QString(1, QLatin1Char('a')) + e.repeated(126), 0},
        {"254 bytes, two-byte characters", e.repeated(127), 256},
        {"253 bytes ending in a three-byte character", QString(250, QLatin1Char('b')) + euro, 0},
        {"254 bytes ending in a three-byte character", QString(251, QLatin1Char('b')) + euro, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneWindowHost host;
        TVntDeviceDriver driver(DriverProfile::of(DriverKind::Andover), host);
        const bool opened = driver.OpenSite(QStringList{QStringLiteral("DESCRIPTION=") + c.description,
                                                        QStringLiteral("PASSWORD=kept")});
        const QString folder =
            home.filePath(QStringLiteral("Sites/[") + c.description + QStringLiteral("]"));
        // A taken name must save PASSWORD=kept and load it back. A refused one gets the exact byte
        // count in the reason, with no window asked for, no site added and no folder made.
        if (c.folderBytes == 0) {
            EXPECT_TRUE(opened);
            EXPECT_TRUE(driver.OpenError().isEmpty());
            EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/SiteData.Dat")).isFile());
            TSite saved(SiteKind::Andover);
            saved.Description = c.description;
            ASSERT_TRUE(saved.DataLoad());
            EXPECT_EQ(saved.Password, QStringLiteral("kept"));
        } else {
            EXPECT_FALSE(opened);
            EXPECT_EQ(driver.OpenError(),
                      QStringLiteral("the DESCRIPTION is too long for a site folder: its folder "
                                     "name \"[DESCRIPTION]\" is %1 bytes, and the file system "
                                     "takes at most 255")
                          .arg(c.folderBytes));
            EXPECT_TRUE(host.asked.empty());
            EXPECT_TRUE(host.added.empty());
            EXPECT_FALSE(QFileInfo::exists(folder));
        }
    }
}
