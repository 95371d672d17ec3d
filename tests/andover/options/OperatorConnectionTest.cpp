// The operator's connection: the OpenSite list of a site record as the driver reads it, and the
// COMMANDSTATUS polling after OpenSite and CloseSite.
#include "OperatorConnection.h"

#include "DriverProfile.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "SiteRecords.h"
#include "SystemMain.h"
#include "VntDeviceDriver.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <vector>

using namespace vnt;
using namespace vnt::andover;

namespace {

// Every connection field gets its own non-empty value so each can be found at its own place in the
// list. The password holds "=" and a space to show that the value after "PASSWORD=" is kept
// exactly as written.
TSite FullSite() {
    TSite site = NewSiteRecord(2);
    site.Description = QStringLiteral("North Plant");
    site.PhoneNumber = QStringLiteral("5551234");
    site.Comport = 3;
    site.BaudRate = 9600;
    site.Username = QStringLiteral("op");
    site.Password = QStringLiteral("pa=ss word");
    site.ConnectString = QStringLiteral("connect");
    site.DisconnectString = QStringLiteral("disconnect");
    site.PreLogoffString = QStringLiteral("prelogoff");
    site.PostLogonString = QStringLiteral("postlogon");
    site.ModemInit = QStringLiteral("ATZ");
    site.TelnetAdd = QStringLiteral("10.0.0.9");
    site.TelnetPort = QStringLiteral("2001");
    return site;
}

// A main window without any site window; it records what it was asked.
class NoWindowHost : public IDriverHost {
public:
    // Records which site was asked for and returns no window, so the driver's OpenSite cannot find
    // a window and returns false.
    ISiteWindow* FindOrCreateSiteWindow(const TSite& site) override {
        asked.push_back(site.Description);
        return nullptr;
    }
    // A fixed value; the lists in these tests carry the server index given to
    // OperatorOpenSiteParams, 5 or 12, and not this one.
    int FirstFreeServerIndex() const override { return 31; }
    bool isMainWindowVisible() const override { return false; }
    void setMainWindowVisible(bool) override {}
    // Records additions so the test can show that no site is added to the database when its site
    // file already exists.
    void addToSiteDatabase(const TSite& site) override { added.push_back(site.Description); }
    std::vector<QString> asked;
    std::vector<QString> added;
};

} // namespace

TEST(OperatorOpenSiteList, EntriesAtTheirPlaces) {
    struct Row {
        const char* name;
        bool direct, telnet;
        const char* connectionType;
        const char* telnetFlag;
    };
    // The rows show that a telnet site always goes out as DIRECT, even when DirectConnect is
    // false; MODEM appears only when neither flag is set.
    const std::vector<Row> rows{{"direct", true, false, "DIRECT", "FALSE"},
                                {"modem", false, false, "MODEM", "FALSE"},
                                {"telnet", true, true, "DIRECT", "TRUE"},
                                {"telnetWithoutDirectFlag", false, true, "DIRECT", "TRUE"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TSite site = FullSite();
        site.DirectConnect = r.direct;
        site.Telnet = r.telnet;
        const QStringList p = OperatorOpenSiteParams(site, 5);
        ASSERT_EQ(p.size(), kOperatorParamCount);
        // Only the places listed here carry text. Every other place up to kOperatorParamCount must
        // be an empty string, so places 1, 7 to 12 and 18 to 24 stay blank.
        const std::map<int, QString> expected{
            {0, QStringLiteral("DESCRIPTION=North Plant")},
            {2, QStringLiteral("PHONENUMBER=5551234")},
            {3, QStringLiteral("COMPORT=3")},
            {4, QStringLiteral("BAUDRATE=9600")},
            {5, QStringLiteral("LOGON=op")},
            {6, QStringLiteral("PASSWORD=pa=ss word")},
            {13, QStringLiteral("SP1=connect")},
            {14, QStringLiteral("SP2=disconnect")},
            {15, QStringLiteral("SP3=prelogoff")},
            {16, QStringLiteral("SP4=postlogon")},
            {17, QStringLiteral("SP5=ATZ")},
            {25, QStringLiteral("DEVICETYPE=Andover Controls")},
            {26, QStringLiteral("CONNECTIONTYPE=") + QString::fromLatin1(r.connectionType)},
            {27, QStringLiteral("PANELTYPE=2")},
            {28, QStringLiteral("LOCALCLIENT=TRUE")},
            {29, QStringLiteral("TELNET=") + QString::fromLatin1(r.telnetFlag)},
            {30, QStringLiteral("TELNETADD=10.0.0.9")},
            {31, QStringLiteral("TELNETPORT=2001")},
            {32, QStringLiteral("SERVERINDEX=5")},
        };
        for (int i = 0; i < kOperatorParamCount; ++i) {
            SCOPED_TRACE(i);
            const auto it = expected.find(i);
            EXPECT_EQ(p[i], it == expected.end() ? QString() : it->second);
        }
        // In these rows a local port is needed exactly when the site is not telnet, whatever
        // DirectConnect says.
        EXPECT_EQ(NeedsLocalComport(site), !r.telnet);
    }
}

// The list opens the site: the driver's record of the connection holds every value of the site
// record, the connection is a local one in the given slot, without alarm polling or offline mode.
TEST(OperatorOpenSiteList, OpensTheSiteThroughTheDriver) {
    // A temporary program folder keeps the created site folders out of any real installation.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    SetExePath(home.path());

    for (const bool telnet : {false, true}) {
        SCOPED_TRACE(telnet);
        TSite site = FullSite();
        // DirectConnect is false in both runs, so the telnet run shows that the driver's record
        // still has it set to true.
        site.DirectConnect = false;
        site.Telnet = telnet;
        // Neither the telnet password nor a macro caption is among the list's entries, yet both
        // must appear in the driver's record, which is compared with the whole site record.
        site.TelnetPass = QStringLiteral("tpass");
        site.KBMacCap[2] = QStringLiteral("Fans");
        site.Description = telnet ? QStringLiteral("Remote") : QStringLiteral("Dialled");
        TSiteDatabase sites(SiteKind::Andover);
        TSiteDatabaseActions actions(sites);
        ASSERT_TRUE(actions.CreateSite(site).Ok);

        NoWindowHost host;
        LogCapture log;
        TVntDeviceDriver driver(DriverProfile::of(DriverKind::Andover), host);
        // OpenSite returns false here only because the host gives no window; the driver's record
        // is checked anyway.
        EXPECT_FALSE(driver.OpenSite(OperatorOpenSiteParams(site, 12))); // no window here
        EXPECT_EQ(host.asked, std::vector<QString>{site.Description});
        EXPECT_TRUE(host.added.empty()); // the site file existed

        const TSite& opened = driver.Site();
        TSite expected(SiteKind::Andover);
        expected.AssignFrom(site);
        // DirectConnect is expected false for the dialled site and true for the telnet one.
        expected.DirectConnect = telnet; // a telnet site goes out as DIRECT
        expected.ServerIndex = 12;
        expected.IsRemoteClient = false;
        expected.AlarmPolling = false;
        expected.OfflineMode = false;
        EXPECT_EQ(opened, expected);

        // No line the driver logs may contain the site password "pa=ss word".
        for (const QString& line : log.lines()) {
            EXPECT_FALSE(line.contains(site.Password)) << line.toStdString();
        }
    }
}

TEST(CommandStatusPolling, Sequences) {
    // A status reply is a two-line list with COMMANDSTATUS first and an empty second line, the
    // shape the parser reads.
    auto status = [](const char* s) {
        return QVariant(QStringList{QStringLiteral("COMMANDSTATUS=") + QString::fromLatin1(s),
                                    QString()});
    };
    // A reply of two empty strings is silent: it shows nothing and counts toward giving up.
    const QVariant empty = QStringList{QString(), QString()};
    auto empties = [&](int n) { return std::vector<QVariant>(static_cast<size_t>(n), empty); };
    auto join = [](std::vector<std::vector<QVariant>> parts) {
        std::vector<QVariant> all;
        for (auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    using Step = TCommandStatusPoll::Step;
    struct Row {
        const char* name;
        std::vector<QVariant> replies;
        Step last;
        QString text;
        QStringList shown;
        int polls;
    };
    // The rows show the rules: TRUE succeeds, FALSE fails with the COMMANDERROR text if any, and
    // LOCKED fails with a fixed sentence that includes the reason if one is given. Any other
    // status text is shown and resets the silent count. Fifty silent replies are allowed and the
    // fifty-first gives up, so "fiftyOneEmpties" never reads its TRUE. "textResetsTheCount" takes
    // 50 + 1 + 50 + 1 = 102 polls. Replies that are not string lists count as silent, and "true"
    // in lower case is just shown text.
    const std::vector<Row> rows{
        {"trueAtOnce", {status("TRUE")}, Step::Succeeded, {}, {}, 1},
        {"progressThenTrue",
         {status("Connecting..."), empty, status("Logging On..."), status("TRUE")},
         Step::Succeeded,
         {},
         {QStringLiteral("Connecting..."), QStringLiteral("Logging On...")},
         4},
        {"falseWithError",
         {status("Connecting..."),
          QVariant(QStringList{QStringLiteral("COMMANDSTATUS=FALSE"),
                               QStringLiteral("COMMANDERROR=No answer")})},
         Step::Failed,
         QStringLiteral("No answer"),
         {QStringLiteral("Connecting...")},
         2},
        {"exceptionReplyFalse", {ExceptionReply(false)}, Step::Failed, {}, {}, 1},
        {"lockedWithReason",
         {status("Connecting..."), ShortReply(QStringLiteral("LOCKED"),
                                              QStringLiteral("locked to one computer"))},
         Step::Locked,
         QStringLiteral("The site is locked to one computer."),
         {QStringLiteral("Connecting...")},
         2},
        {"lockedWithoutReason", {status("LOCKED")}, Step::Locked, QStringLiteral("The site is locked."), {}, 1},
        {"fiftyEmptiesThenTrue", join({empties(50), {status("TRUE")}}), Step::Succeeded, {}, {}, 51},
        {"fiftyOneEmpties", join({empties(51), {status("TRUE")}}), Step::GaveUp, {}, {}, 51},
        {"textResetsTheCount",
         join({empties(50), {status("Dialing...")}, empties(50), {status("TRUE")}}),
         Step::Succeeded,
         {},
         {QStringLiteral("Dialing...")},
         102},
        {"notTextRepliesCountAsEmpty",
         join({{QVariant(QByteArray("\x01\x02")),
                QVariant(QVariantList{QVariant(QStringList{QStringLiteral("x")})}),
                QVariant()},
               empties(48)}),
         Step::GaveUp,
         {},
         {},
         51},
        {"lowerCaseIsText", {status("true"), status("FALSE")}, Step::Failed, {}, {QStringLiteral("true")}, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        size_t next = 0;
        int waits = 0;
        QStringList shown;
        // The three callbacks fetch the next reply, show progress text and wait between polls.
        const auto outcome = PollCommandStatus(
            [&] {
                // Past the script the driver would go on answering empty.
                return next < r.replies.size() ? r.replies[next++] : (++next, empty);
            },
            [&](const QString& t) { shown << t; }, [&] { ++waits; });
        EXPECT_EQ(outcome.step, r.last);
        EXPECT_EQ(outcome.Text, r.text);
        EXPECT_EQ(shown, r.shown);
        EXPECT_EQ(static_cast<int>(next), r.polls);
        // The poll waits between two fetches but never after the last one, so a run of n polls has
        // n - 1 waits.
        EXPECT_EQ(waits, r.polls - 1); // one wait between two polls
    }
    EXPECT_EQ(CommandStatusParams(), QStringList{QStringLiteral("COMMAND=COMMANDSTATUS")});
}

TEST(CommandStatusPolling, StepByStep) {
    TCommandStatusPoll poll;
    const QVariant empty = QStringList{QString()};
    // Each silent reply before the limit keeps polling and raises the count by one. A single-entry
    // empty list counts as silent just like the two-entry one.
    for (int i = 1; i < TCommandStatusPoll::kMaxSilentReplies; ++i) {
        const auto o = poll.Next(empty);
        ASSERT_EQ(o.step, TCommandStatusPoll::Step::Continue) << i;
        ASSERT_FALSE(o.Finished());
        ASSERT_EQ(poll.SilentReplies(), i);
    }
    // A status text that is not a final word is shown, does not finish the poll and sets the
    // silent count back to 0.
    const auto shown = poll.Next(QStringList{QStringLiteral("COMMANDSTATUS=Waiting for driver...")});
    EXPECT_EQ(shown.step, TCommandStatusPoll::Step::Show);
    EXPECT_FALSE(shown.Finished());
    EXPECT_EQ(poll.SilentReplies(), 0);
    EXPECT_TRUE(poll.Next(QStringList{QStringLiteral("COMMANDSTATUS=LOCKED")}).Finished());
}
