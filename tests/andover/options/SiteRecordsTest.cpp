// The operator's site database: list rows, panel types, the editor's checks and what New, Edit
// and Delete do to the site folders and the list.
#include "SiteRecords.h"

#include "QtPrinters.h"
#include "SystemMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace vnt;
using namespace vnt::andover;

namespace {

// A username and password are filled in so the editor's required-field checks pass unless a test
// clears them.
TSite MakeSite(const QString& description, int panelType = 0) {
    TSite site = NewSiteRecord(panelType);
    site.Description = description;
    site.Username = QStringLiteral("op");
    site.Password = QStringLiteral("secret");
    return site;
}

// A program folder of its own with a few sites written through the record's own save.
class SiteFolders : public ::testing::Test {
public:
    // SetExePath points the program folder at a temporary home, so SitesFolder() lies beneath it.
    // Tests that loop over rows make a new home per row and call SetExePath again.
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        SetExePath(home_.path());
    }

    // The name is appended straight to SitesFolder(), which therefore ends with a separator; site
    // folders are named like "[Alpha]".
    QString Folder(const QString& name) const { return SitesFolder() + name; }
    QString File(const QString& folderName) const {
        return Folder(folderName) + QStringLiteral("/SiteData.Dat");
    }
    bool IsDir(const QString& name) const { return QFileInfo(Folder(name)).isDir(); }

    // SiteCreate makes the folder from the description; a failure names the description.
    void Create(const QString& description) {
        TSite site = MakeSite(description);
        ASSERT_TRUE(site.SiteCreate()) << description.toStdString();
    }
    // A site stored in a folder whose name need not match its description.
    void CreateIn(const QString& folderName, const QString& description) {
        // The folder is made by hand and DataSave writes the file into it, so folder name and
        // description can differ.
        ASSERT_TRUE(QDir().mkpath(Folder(folderName)));
        TSite site = MakeSite(description);
        ASSERT_TRUE(site.DataSave(File(folderName)));
    }
    // EXPECT rather than ASSERT lets a failed load report the folder and still return a default
    // record.
    TSite Stored(const QString& folderName) const {
        TSite site(SiteKind::Andover);
        EXPECT_TRUE(site.DataLoad(File(folderName))) << folderName.toStdString();
        return site;
    }
    // The names come in list order, which the tests use to check that the list stays sorted.
    QStringList Descriptions() const {
        QStringList list;
        for (const auto& site : sites_.Sites()) {
            list << site->Description;
        }
        return list;
    }
    // The names are sorted so comparisons do not depend on directory order. "~" sorts after "[",
    // so deleted folders such as "~[Alpha]" come last.
    QStringList FolderNames() const {
        QStringList names = QDir(SitesFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }
    // An unreadable or missing file gives empty bytes, as for a folder with no site file.
    static QByteArray Bytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir home_;
    // One database is shared by every row of a test and reloaded from whatever home is current.
    TSiteDatabase sites_{SiteKind::Andover};
};

} // namespace

TEST(PanelTypes, NamesIdsAndNewRecord) {
    struct Row {
        int index;
        const char* name;
        const char* id;
    };
    // Indexes -1 and 4 fall outside the table and give an empty name and id; no record is made for
    // them.
    const std::vector<Row> rows{{0, "Andover Infinity", "Infinity"},
                                {1, "Andover Continuum", "Continuum"},
                                {2, "Andover AC256", "AC256"},
                                {3, "Andover AC8", "AC8"},
                                {-1, "", ""},
                                {4, "", ""}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(PanelTypeName(r.index), QString::fromLatin1(r.name));
        EXPECT_EQ(PanelTypeIdOf(r.index), QString::fromLatin1(r.id));
        if (r.index >= 0 && r.index < kPanelTypeCount) {
            const TSite site = NewSiteRecord(r.index);
            EXPECT_EQ(site.PanelTypeIndex, r.index);
            EXPECT_EQ(site.PanelType, QString::fromLatin1(r.name));
            EXPECT_EQ(site.PanelTypeID, QString::fromLatin1(r.id));
        }
    }
    EXPECT_EQ(PanelTypeNames(), (QStringList{QStringLiteral("Andover Infinity"),
                                             QStringLiteral("Andover Continuum"),
                                             QStringLiteral("Andover AC256"),
                                             QStringLiteral("Andover AC8")}));

    // A new record holds the defaults the editor starts from: direct connection on COM1 at 9600
    // baud, telnet port "23", and empty user and password.
    const TSite site = NewSiteRecord(2);
    EXPECT_EQ(site.kind(), SiteKind::Andover);
    EXPECT_EQ(site.DeviceType, QStringLiteral("Andover Controls"));
    EXPECT_TRUE(site.Description.isEmpty());
    EXPECT_TRUE(site.DirectConnect);
    EXPECT_FALSE(site.Telnet);
    EXPECT_EQ(site.TelnetPort, QStringLiteral("23"));
    EXPECT_EQ(site.Comport, 1);
    EXPECT_EQ(site.BaudRate, 9600);
    EXPECT_TRUE(site.LogoffOnDisc);
    EXPECT_TRUE(site.AutoLogon);
    EXPECT_TRUE(site.Username.isEmpty());
    EXPECT_TRUE(site.Password.isEmpty());
}

TEST(SiteListRows, Columns) {
    struct Row {
        const char* name;
        bool direct, telnet;
        int comport, baud;
        TSiteRow expected;
    };
    auto row = [](const char* connection, const char* com, const char* baud) {
        return TSiteRow{QStringLiteral("North"), QStringLiteral("AC256"),
                        QString::fromLatin1(connection), QString::fromLatin1(com),
                        QString::fromLatin1(baud)};
    };
    // The rows show that a telnet site shows "Telnet" with its port and baud in parentheses. Ports
    // 0 and 9 show "-" in place of a COM name, and a baud of 0 is shown as "0".
    const std::vector<Row> rows{
        {"direct", true, false, 3, 9600, row("Direct", "COM3", "9600")},
        {"modem", false, false, 8, 1200, row("Modem", "COM8", "1200")},
        {"telnet", true, true, 3, 9600, row("Telnet", "(COM3)", "(9600)")},
        {"telnetWithoutDirectFlag", false, true, 1, 300, row("Telnet", "(COM1)", "(300)")},
        {"noPort", true, false, 0, 9600, row("Direct", "-", "9600")},
        {"portNine", false, false, 9, 9600, row("Modem", "-", "9600")},
        {"telnetNoPort", true, true, 0, 57600, row("Telnet", "-", "(57600)")},
        {"noBaud", true, false, 1, 0, row("Direct", "COM1", "0")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TSite site = MakeSite(QStringLiteral("North"), 2);
        site.DirectConnect = r.direct;
        site.Telnet = r.telnet;
        site.Comport = r.comport;
        site.BaudRate = r.baud;
        EXPECT_EQ(SiteRow(site), r.expected);
    }
}

TEST(SiteEditValues, ConnectionKindsAndOnlyTheEditorsFields) {
    struct Row {
        TConnectionKind kind;
        bool direct, telnet;
    };
    // Choosing Telnet sets DirectConnect as well as Telnet.
    const std::vector<Row> rows{{TConnectionKind::Direct, true, false},
                                {TConnectionKind::Modem, false, false},
                                {TConnectionKind::Telnet, true, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.kind));
        TSite site = MakeSite(QStringLiteral("A"), 3);
        // Macros, address and alarm polling are set to non-default values to show that applying
        // the editor's values leaves them as they were.
        site.KBMacCap[4] = QStringLiteral("Fans");
        site.KBMacData[4] = QStringLiteral("fan on<cr>");
        site.Address = QStringLiteral("addr");
        site.AlarmPolling = true;
        const TSite before = site;

        TSiteEditValues v = EditValuesOf(site);
        v.Connection = r.kind;
        v.Description = QStringLiteral("B");
        v.BaudRate = 19200;
        v.TelnetPass = QStringLiteral("tp");
        v.LogoffOnDisc = false;
        ApplyEditValues(v, site);

        EXPECT_EQ(site.DirectConnect, r.direct);
        EXPECT_EQ(site.Telnet, r.telnet);
        // Reading the values back after applying them must give the same values.
        EXPECT_EQ(EditValuesOf(site), v);
        // Everything outside the editor is as it was.
        TSite expected = before;
        ApplyEditValues(v, expected);
        EXPECT_EQ(site, expected);
        EXPECT_EQ(site.KBMacCap, before.KBMacCap);
        EXPECT_EQ(site.KBMacData, before.KBMacData);
        EXPECT_EQ(site.PanelTypeIndex, 3);
        EXPECT_EQ(site.DeviceType, before.DeviceType);
        EXPECT_EQ(site.Address, before.Address);
        EXPECT_TRUE(site.AlarmPolling);
    }
}

TEST(SiteEditChecks, FirstFailureInOrder) {
    // The list holds Alpha and Beta; the checked values start from Gamma, which is not in the
    // list.
    TSiteDatabase sites(SiteKind::Andover);
    sites.Add(std::make_unique<TSite>(MakeSite(QStringLiteral("Alpha"))));
    sites.Add(std::make_unique<TSite>(MakeSite(QStringLiteral("Beta"))));

    TSiteEditValues good = EditValuesOf(MakeSite(QStringLiteral("Gamma")));
    struct Row {
        const char* name;
        QString start;
        std::function<void(TSiteEditValues&)> change;
        TEditCheck expected;
    };
    // A default-built result means that every check passed.
    const TEditCheck ok{};
    const auto desc = [](const QString& d) { return [d](TSiteEditValues& v) { v.Description = d; }; };
    // An empty start means a new site, and otherwise it is the description being edited. Going by
    // the rows, an empty description fails first, forbidden characters fail before a length over
    // 64, and a clash with a listed site (ignoring case) fails before username, password and phone
    // checks, which come in that order. The phone number is needed only for a modem. Changing only
    // the case of the site's own description is allowed, and so is "a..b".
    std::vector<Row> rows{
        {"good", {}, [](TSiteEditValues&) {}, ok},
        {"empty", {}, desc({}), {TEditControl::Description, text::DescriptionEmpty}},
        {"emptyBeforeUser",
         {},
         [](TSiteEditValues& v) {
             v.Description.clear();
             v.Username.clear();
         },
         {TEditControl::Description, text::DescriptionEmpty}},
        {"sixtyFour", {}, desc(QString(64, QLatin1Char('x'))), ok},
        {"sixtyFive",
         {},
         desc(QString(65, QLatin1Char('x'))),
         {TEditControl::Description, text::DescriptionTooLong}},
        {"forbiddenBeforeLength",
         {},
         desc(QString(70, QLatin1Char('x')) + QLatin1Char('*')),
         {TEditControl::Description, text::DescriptionForbidden}},
        {"dot", {}, desc(QStringLiteral(".")), {TEditControl::Description, text::DescriptionNotAFolderName}},
        {"dotDot", {}, desc(QStringLiteral("..")), {TEditControl::Description, text::DescriptionNotAFolderName}},
        {"tab", {}, desc(QStringLiteral("a\tb")), {TEditControl::Description, text::DescriptionNotAFolderName}},
        {"dotsInside", {}, desc(QStringLiteral("a..b")), ok},
        {"otherSite", QStringLiteral("Alpha"), desc(QStringLiteral("beta")), {TEditControl::Description, text::EntryExists}},
        {"newSiteOfListedName", {}, desc(QStringLiteral("ALPHA")), {TEditControl::Description, text::EntryExists}},
        {"caseOnly", QStringLiteral("Alpha"), desc(QStringLiteral("ALPHA")), ok},
        {"unchanged", QStringLiteral("Beta"), desc(QStringLiteral("Beta")), ok},
        {"existsBeforeUser",
         QStringLiteral("Alpha"),
         [](TSiteEditValues& v) {
             v.Description = QStringLiteral("Beta");
             v.Username.clear();
         },
         {TEditControl::Description, text::EntryExists}},
        {"noUser", {}, [](TSiteEditValues& v) { v.Username.clear(); }, {TEditControl::Username, text::UsernameRequired}},
        {"noUserBeforePassword",
         {},
         [](TSiteEditValues& v) {
             v.Username.clear();
             v.Password.clear();
         },
         {TEditControl::Username, text::UsernameRequired}},
        {"noPassword", {}, [](TSiteEditValues& v) { v.Password.clear(); }, {TEditControl::Password, text::PasswordRequired}},
        {"modemNoPhone",
         {},
         [](TSiteEditValues& v) { v.Connection = TConnectionKind::Modem; },
         {TEditControl::PhoneNumber, text::PhoneNumberRequired}},
        {"modemNoPhoneAfterPassword",
         {},
         [](TSiteEditValues& v) {
             v.Connection = TConnectionKind::Modem;
             v.Password.clear();
         },
         {TEditControl::Password, text::PasswordRequired}},
        {"modemWithPhone",
         {},
         [](TSiteEditValues& v) {
             v.Connection = TConnectionKind::Modem;
             v.PhoneNumber = QStringLiteral("5551234");
         },
         ok},
        {"telnetNoPhone", {}, [](TSiteEditValues& v) { v.Connection = TConnectionKind::Telnet; }, ok},
    };
    for (const QChar c : QStringLiteral("\\/:*?\"<>[]|")) {
        rows.push_back({"forbidden", {}, desc(QStringLiteral("a") + c + QStringLiteral("b")),
                        {TEditControl::Description, text::DescriptionForbidden}});
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row changes a fresh copy of the good values, so only its own change can fail the
        // check.
        TSiteEditValues v = good;
        r.change(v);
        SCOPED_TRACE(v.Description.toStdString());
        EXPECT_EQ(CheckSiteEdit(v, r.start, sites), r.expected);
    }
    // The message lists the same eleven characters that the loop above tries.
    EXPECT_EQ(text::DescriptionForbidden,
              QStringLiteral("Descriptions may not contain \\ / : * ? ") + QLatin1Char('"') +
                  QStringLiteral(" < > [ ] or |"));
}

TEST_F(SiteFolders, CreateAddsSortedAndWritesTheFile) {
    Create(QStringLiteral("beta"));
    // Load returns the number of sites it read, here only "beta".
    ASSERT_EQ(sites_.Load(), 1);
    TSiteDatabaseActions actions(sites_);

    const TSite record = MakeSite(QStringLiteral("Alpha"), 1);
    const TSiteActionResult r = actions.CreateSite(record);
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    ASSERT_NE(r.Site, nullptr);
    // The result points at the list's new entry, which must equal the record passed in.
    EXPECT_EQ(*r.Site, record);
    EXPECT_EQ(Descriptions(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta")}));
    // A new site folder is named after the description in brackets and gets Captures and Watches
    // folders.
    EXPECT_TRUE(IsDir(QStringLiteral("[Alpha]/Captures")));
    EXPECT_TRUE(IsDir(QStringLiteral("[Alpha]/Watches")));
    EXPECT_EQ(Stored(QStringLiteral("[Alpha]")), record);
}

TEST_F(SiteFolders, CreateRefusedOrFailedAddsNothing) {
    struct Row {
        const char* name;
        std::function<void(SiteFolders&)> prepare;
        QString description;
        bool refused; // else the folder could not be made
    };
    // A clash in the list or with an existing folder on disk, even one differing in case and
    // missing from the list, is refused with EntryExists. A sites path that cannot hold folders
    // gives CreateFailed instead.
    const std::vector<Row> rows{
        {"inListOtherCase",
         [](SiteFolders& f) { f.Create(QStringLiteral("Alpha")); },
         QStringLiteral("ALPHA"),
         true},
        {"folderOtherCaseNotInList",
         [](SiteFolders& f) { ASSERT_TRUE(QDir().mkpath(f.Folder(QStringLiteral("[alpha]")))); },
         QStringLiteral("Alpha"),
         true},
        {"sitesIsAFile",
         [](SiteFolders&) {
             // chopped(1) drops the trailing separator, so a plain file takes the place of the
             // sites folder itself.
             QFile file(SitesFolder().chopped(1));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         QStringLiteral("Alpha"),
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets a new home, so no row sees another row's folders.
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        SetExePath(home.path());
        r.prepare(*this);
        sites_.Load();
        const QStringList before = Descriptions();
        const QStringList foldersBefore = FolderNames();
        TSiteDatabaseActions actions(sites_);
        const TSiteActionResult result = actions.CreateSite(MakeSite(r.description));
        EXPECT_FALSE(result.Ok);
        EXPECT_EQ(result.Site, nullptr);
        // CreateFailed is filled in with the full path of the folder it tried to make.
        EXPECT_EQ(result.Error,
                  r.refused ? text::EntryExists
                            : text::CreateFailed.arg(SitesFolder() + QStringLiteral("[Alpha]")));
        // A refused or failed create leaves both the list and the folders as they were.
        EXPECT_EQ(Descriptions(), before);
        EXPECT_EQ(FolderNames(), foldersBefore);
    }
}

TEST_F(SiteFolders, RenameMovesTheFolderAndResorts) {
    Create(QStringLiteral("Alpha"));
    Create(QStringLiteral("Beta"));
    sites_.Load();
    TSiteDatabaseActions actions(sites_);

    TSite* alpha = sites_.Find(QStringLiteral("Alpha"));
    TSiteEditValues v = EditValuesOf(*alpha);
    v.Description = QStringLiteral("Gamma");
    v.Username = QStringLiteral("newop");
    // The edit passes the editor's check first, as it must before SaveEdit.
    ASSERT_TRUE(CheckSiteEdit(v, alpha->Description, sites_).Ok());
    const TSiteActionResult r = actions.SaveEdit(*alpha, v);
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    ASSERT_NE(r.Site, nullptr);
    EXPECT_EQ(r.Site->Description, QStringLiteral("Gamma"));
    // The renamed entry is sorted again: Gamma now comes after Beta, and the folder [Alpha] is
    // gone.
    EXPECT_EQ(Descriptions(), (QStringList{QStringLiteral("Beta"), QStringLiteral("Gamma")}));
    EXPECT_EQ(FolderNames(), (QStringList{QStringLiteral("[Beta]"), QStringLiteral("[Gamma]")}));
    EXPECT_TRUE(IsDir(QStringLiteral("[Gamma]/Captures")));
    const TSite stored = Stored(QStringLiteral("[Gamma]"));
    EXPECT_EQ(stored.Description, QStringLiteral("Gamma"));
    EXPECT_EQ(stored.Username, QStringLiteral("newop"));
    EXPECT_EQ(stored, *r.Site);

    // What the list holds is what a fresh load gives.
    TSiteDatabase reloaded(SiteKind::Andover);
    // A fresh load from disk must give the same record the list holds after the rename.
    reloaded.Load();
    EXPECT_EQ(*reloaded.Find(QStringLiteral("Gamma")), *r.Site);
}

TEST_F(SiteFolders, FailedRenameKeepsTheOldNameAndNeverWritesTheOtherFolder) {
    struct Row {
        const char* name;
        QString otherFolder; // appears after the list was loaded
        bool withSiteFile;
    };
    // Each row has a folder whose name matches "[Gamma]" when case is ignored; it blocks the
    // rename whether or not it holds a site file.
    const std::vector<Row> rows{{"otherSite", QStringLiteral("[Gamma]"), true},
                                {"otherSiteOtherCase", QStringLiteral("[GAMMA]"), true},
                                {"folderWithoutSiteFile", QStringLiteral("[gamma]"), false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        SetExePath(home.path());
        Create(QStringLiteral("Alpha"));
        sites_.Load();
        if (r.withSiteFile) {
            CreateIn(r.otherFolder, QStringLiteral("Gamma"));
        } else {
            ASSERT_TRUE(QDir().mkpath(Folder(r.otherFolder)));
        }
        // Kept to show that a failed rename never writes into the other folder; it is empty for
        // the row without a site file.
        const QByteArray otherBefore = Bytes(File(r.otherFolder));
        TSiteDatabaseActions actions(sites_);

        TSite* alpha = sites_.Find(QStringLiteral("Alpha"));
        TSiteEditValues v = EditValuesOf(*alpha);
        v.Description = QStringLiteral("Gamma");
        v.Username = QStringLiteral("newop");
        // The check passes because the other folder is not in the loaded list; the clash is found
        // only when saving.
        ASSERT_TRUE(CheckSiteEdit(v, alpha->Description, sites_).Ok()); // not in the list
        const TSiteActionResult result = actions.SaveEdit(*alpha, v);
        EXPECT_FALSE(result.Ok);
        // The error names the blocking folder as it is spelled on disk, such as "[GAMMA]".
        EXPECT_EQ(result.Error, text::RenameTargetExists.arg(Folder(r.otherFolder)));
        ASSERT_NE(result.Site, nullptr);
        // The rename is dropped, but the other edits are still saved into the old folder under the
        // old description.
        EXPECT_EQ(result.Site->Description, QStringLiteral("Alpha"));
        EXPECT_EQ(result.Site->Username, QStringLiteral("newop"));
        EXPECT_EQ(Bytes(File(r.otherFolder)), otherBefore);
        QStringList folders{r.otherFolder, QStringLiteral("[Alpha]")};
        folders.sort();
        EXPECT_EQ(FolderNames(), folders);
        const TSite stored = Stored(QStringLiteral("[Alpha]"));
        EXPECT_EQ(stored.Description, QStringLiteral("Alpha"));
        EXPECT_EQ(stored.Username, QStringLiteral("newop"));
    }
    // The message is built from a "%1" placeholder, and its lines are separated by "\r".
    EXPECT_EQ(text::RenameTargetExists.arg(QStringLiteral("/x/[G]")),
              QStringLiteral("Could not change the Description of this entry.\rThe path /x/[G] "
                             "already exists."));
}

TEST_F(SiteFolders, CaseOnlyRename) {
    Create(QStringLiteral("Alpha"));
    Create(QStringLiteral("Beta"));
    sites_.Load();
    TSiteDatabaseActions actions(sites_);

    TSite* alpha = sites_.Find(QStringLiteral("Alpha"));
    TSiteEditValues v = EditValuesOf(*alpha);
    v.Description = QStringLiteral("ALPHA");
    EXPECT_TRUE(CheckSiteEdit(v, alpha->Description, sites_).Ok());
    // A change only in case renames the folder too, from [Alpha] to [ALPHA].
    const TSiteActionResult r = actions.SaveEdit(*alpha, v);
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_EQ(r.Site->Description, QStringLiteral("ALPHA"));
    EXPECT_EQ(Descriptions(), (QStringList{QStringLiteral("ALPHA"), QStringLiteral("Beta")}));
    EXPECT_EQ(FolderNames(), (QStringList{QStringLiteral("[ALPHA]"), QStringLiteral("[Beta]")}));
    EXPECT_EQ(Stored(QStringLiteral("[ALPHA]")).Description, QStringLiteral("ALPHA"));
}

TEST_F(SiteFolders, FolderWhoseCaseDiffersFromTheRecord) {
    CreateIn(QStringLiteral("[alpha]"), QStringLiteral("Alpha"));
    sites_.Load();
    ASSERT_EQ(Descriptions(), QStringList{QStringLiteral("Alpha")});
    // The folder is found from the record inside it even though its name differs in case, and the
    // path ends with a separator.
    EXPECT_EQ(FindSiteFolder(QStringLiteral("Alpha")), Folder(QStringLiteral("[alpha]/")));
    TSiteDatabaseActions actions(sites_);

    // An edit without rename saves into the folder the record came from.
    TSite* alpha = sites_.Find(QStringLiteral("Alpha"));
    TSiteEditValues v = EditValuesOf(*alpha);
    v.Password = QStringLiteral("changed");
    ASSERT_TRUE(actions.SaveEdit(*alpha, v).Ok);
    EXPECT_EQ(FolderNames(), QStringList{QStringLiteral("[alpha]")});
    EXPECT_EQ(Stored(QStringLiteral("[alpha]")).Password, QStringLiteral("changed"));

    // A case-only rename to the folder's own spelling leaves the folder where it is.
    alpha = sites_.Find(QStringLiteral("Alpha"));
    v.Description = QStringLiteral("alpha");
    const TSiteActionResult r = actions.SaveEdit(*alpha, v);
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_EQ(FolderNames(), QStringList{QStringLiteral("[alpha]")});
    EXPECT_EQ(Stored(QStringLiteral("[alpha]")).Description, QStringLiteral("alpha"));

    // Delete puts the mark before the folder's own name.
    ASSERT_TRUE(actions.DeleteSite(QStringLiteral("ALPHA")).Ok);
    EXPECT_EQ(FolderNames(), QStringList{QStringLiteral("~[alpha]")});
}

TEST_F(SiteFolders, FindSiteFolderCases) {
    CreateIn(QStringLiteral("[alpha]"), QStringLiteral("alpha"));
    CreateIn(QStringLiteral("[ALPHA]"), QStringLiteral("ALPHA"));
    CreateIn(QStringLiteral("[beta]"), QStringLiteral("Beta"));
    CreateIn(QStringLiteral("[BETA]"), QStringLiteral("Beta"));
    ASSERT_TRUE(QDir().mkpath(Folder(QStringLiteral("[gamma]"))));
    struct Row {
        const char* description;
        std::optional<QString> folder;
    };
    // Going by the rows, a folder whose name matches exactly is returned even without a site file.
    // A folder differing in case is returned only when it alone holds a record with exactly that
    // description.
    const std::vector<Row> rows{
        {"alpha", Folder(QStringLiteral("[alpha]/"))},
        {"ALPHA", Folder(QStringLiteral("[ALPHA]/"))},
        {"Alpha", std::nullopt}, // neither folder holds this record
        {"Beta", std::nullopt},  // two folders hold it: which one is meant cannot be told
        {"Gamma", std::nullopt}, // a folder without site file
        {"gamma", Folder(QStringLiteral("[gamma]/"))},
        {"Delta", std::nullopt},
        {"..", std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.description);
        EXPECT_EQ(FindSiteFolder(QString::fromLatin1(r.description)), r.folder);
    }
    // Looking up a folder never creates a site file in it.
    EXPECT_FALSE(QFileInfo::exists(File(QStringLiteral("[gamma]")))); // nothing was made
}

TEST_F(SiteFolders, EditKeepsMacrosWrittenSinceTheListWasLoaded) {
    for (const bool rename : {false, true}) {
        SCOPED_TRACE(rename);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        SetExePath(home.path());
        Create(QStringLiteral("Alpha"));
        sites_.Load();
        TSiteDatabaseActions actions(sites_);

        // The macro editor of an open site window writes the record's macros.
        TSite other = Stored(QStringLiteral("[Alpha]"));
        other.KBMacCap[0] = QStringLiteral("Lights");
        other.KBMacData[0] = QStringLiteral("lights on<cr>");
        other.KBMacCap[9] = QStringLiteral("Last");
        ASSERT_TRUE(other.DataSave(File(QStringLiteral("[Alpha]"))));

        TSite* alpha = sites_.Find(QStringLiteral("Alpha"));
        // The list's copy still has an empty caption, so any caption found later must come from
        // the file.
        ASSERT_TRUE(alpha->KBMacCap[0].isEmpty()); // the list's copy is older
        TSiteEditValues v = EditValuesOf(*alpha);
        v.Username = QStringLiteral("newop");
        if (rename) {
            v.Description = QStringLiteral("Omega");
        }
        const TSiteActionResult r = actions.SaveEdit(*alpha, v);
        ASSERT_TRUE(r.Ok) << r.Error.toStdString();
        const TSite stored = Stored(rename ? QStringLiteral("[Omega]") : QStringLiteral("[Alpha]"));
        EXPECT_EQ(stored.Username, QStringLiteral("newop"));
        EXPECT_EQ(stored.KBMacCap[0], QStringLiteral("Lights"));
        EXPECT_EQ(stored.KBMacData[0], QStringLiteral("lights on<cr>"));
        EXPECT_EQ(stored.KBMacCap[9], QStringLiteral("Last"));
        // The returned entry equals the stored record, newer macros included, both with and
        // without a rename.
        EXPECT_EQ(*r.Site, stored);
    }
}

TEST_F(SiteFolders, EditOfASiteWhoseFolderWentAwayMakesItAgain) {
    Create(QStringLiteral("Alpha"));
    sites_.Load();
    // The site folder is removed after loading, so saving must make it again.
    ASSERT_TRUE(QDir(Folder(QStringLiteral("[Alpha]"))).removeRecursively());
    TSiteDatabaseActions actions(sites_);
    TSite* alpha = sites_.Find(QStringLiteral("Alpha"));
    TSiteEditValues v = EditValuesOf(*alpha);
    v.Username = QStringLiteral("newop");
    const TSiteActionResult r = actions.SaveEdit(*alpha, v);
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_EQ(Stored(QStringLiteral("[Alpha]")).Username, QStringLiteral("newop"));
}

TEST_F(SiteFolders, DeleteRenamesAndReloads) {
    Create(QStringLiteral("Alpha"));
    Create(QStringLiteral("Beta"));
    Create(QStringLiteral("Gamma"));
    sites_.Load();
    // Kept to show that deleting moves the file untouched.
    const QByteArray alphaBytes = Bytes(File(QStringLiteral("[Alpha]")));
    TSiteDatabaseActions actions(sites_);

    TSiteActionResult r = actions.DeleteSite(QStringLiteral("Alpha"));
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    // The first delete in a run returns the notice explaining the "~" mark.
    EXPECT_EQ(r.Information, text::DeleteNotice);
    EXPECT_EQ(r.Information,
              QStringLiteral("A \"~\" has been added to the folder name of the deleted entry.\r"
                             "It may be removed manually to restore the entry.\r"
                             "No data files have been changed or erased."));
    EXPECT_EQ(Descriptions(), (QStringList{QStringLiteral("Beta"), QStringLiteral("Gamma")}));
    EXPECT_EQ(Bytes(File(QStringLiteral("~[Alpha]"))), alphaBytes);
    EXPECT_TRUE(IsDir(QStringLiteral("~[Alpha]/Captures")));

    // The notice only the first time in a run.
    r = actions.DeleteSite(QStringLiteral("beta"));
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_TRUE(r.Information.isEmpty());
    EXPECT_EQ(Descriptions(), QStringList{QStringLiteral("Gamma")});
    EXPECT_EQ(FolderNames(), (QStringList{QStringLiteral("[Gamma]"), QStringLiteral("~[Alpha]"),
                                          QStringLiteral("~[Beta]")}));

    // A deleted entry of that name exists already: nothing moves.
    Create(QStringLiteral("Alpha"));
    sites_.Load();
    const QStringList folders = FolderNames();
    r = actions.DeleteSite(QStringLiteral("Alpha"));
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, text::DeleteFailed);
    EXPECT_EQ(r.Error, QStringLiteral("Path or folder name error.\rA deleted entry with that name "
                                      "may already exist.\rDelete the old folder or rename this "
                                      "entry before deleting it."));
    EXPECT_EQ(FolderNames(), folders);
    EXPECT_EQ(Descriptions(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Gamma")}));
    EXPECT_EQ(Bytes(File(QStringLiteral("~[Alpha]"))), alphaBytes);

    // No such site.
    r = actions.DeleteSite(QStringLiteral("Nowhere"));
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, text::DeleteFailed);
}
