// Host text typed to a panel must fit the panel's command line: anything longer is refused
// before a single key is typed (76 characters on Infinity, 256 on AC256).
#include "AndoverFixture.h"
#include "AndoverStrings.h"

namespace vnt::test {
namespace {

// Builds n copies of c; with the default 'A', Chars(75) is a 75-character name, which "P " turns
// into a 77-character line, one past Infinity's 76.
QString Chars(int n, char c = 'A') {
    return QString(n, QLatin1Char(c));
}

// One refusal case: the host command to run and the text its COMMANDERROR must carry.
struct OversizeRow {
    const char* name;
    QStringList command;
    QString error; // COMMANDERROR of the refusal
};

// Lets gtest name a failing row by its name alone.
void PrintTo(const OversizeRow& row, std::ostream* os) {
    *os << row.name;
}

// The refusal text expected for a command line of the given limit, e.g. TooLong(kInf) for Infinity
// and TooLong(kAc) for AC256.
QString TooLong(int limit) {
    return andover::text::CommandTooLong.arg(limit);
}

// --- Infinity: 76 characters -------------------------------------------------------------------

const int kInf = andover::kInfinityCommandLine;

// The Infinity fixture run once for each OversizeRow below.
class InfinityOversize : public AndoverFixture,
                         public ::testing::WithParamInterface<OversizeRow> {};

TEST_P(InfinityOversize, IsRefusedBeforeAnythingIsTyped) {
    const OversizeRow& row = GetParam();
    TVntDeviceDriver* c = openClient();
    // Clearing the logs here makes the byte log hold only what this one command sends.
    panel->clearLogs();
    const qint64 start = clock.monotonicMs();
    const QStringList r = run(c, row.command);
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE")) << r.join(S(" | "));
    EXPECT_TRUE(r.contains(S("COMMANDERROR=") + row.error)) << r.join(S(" | "));
    // An empty byte log shows that not even a partial line or a single key reached the panel.
    EXPECT_EQ(panel->byteLog(), QByteArray());
    // Under a second on the virtual clock: the refusal comes before any wait for a prompt or an
    // answer.
    EXPECT_LT(clock.monotonicMs() - start, 1000);
    // A refused command must not leave the site window locked for the next command.
    EXPECT_FALSE(window()->Locked);
}

// Each row is sized one character past 76 once the text the driver adds is counted, as the row
// comments show; the 5000 and 100000 rows show that huge host text gets the same refusal.
INSTANTIATE_TEST_SUITE_P(
    Commands, InfinityOversize,
    ::testing::Values(
        OversizeRow{"point_value", // "P " + 75
                    {S("COMMAND=POINTGETVALUE"), S("POINT={x}{") + Chars(75) + S("}{}{}")},
                    TooLong(kInf)},
        OversizeRow{"point_value_5000",
                    {S("COMMAND=POINTGETVALUE"), S("POINT={x}{") + Chars(5000) + S("}{}{}")},
                    TooLong(kInf)},
        OversizeRow{"point_value_100000",
                    {S("COMMAND=POINTGETVALUE"), S("POINT={x}{") + Chars(100000) + S("}{}{}")},
                    TooLong(kInf)},
        OversizeRow{"point_state", // "P " + 69 + " State"
                    {S("COMMAND=POINTGETDISABLED"), S("POINT={x}{") + Chars(69) + S("}{}{}")},
                    TooLong(kInf)},
        OversizeRow{"enable", // "Enable " + 70
                    {S("COMMAND=POINTMODIFY"), S("POINT={x}{") + Chars(70) + S("}{}{FALSE}")},
                    TooLong(kInf)},
        OversizeRow{"value", // "AHU1 = " + 70 digits
                    {S("COMMAND=POINTMODIFY"),
                     S("POINT={x}{AHU1}{VALUE=") + Chars(70, '7') + S("}{}")},
                    TooLong(kInf)},
        OversizeRow{"schedule_dump", // "SchDump(" + 60 + " " + 7 + ")"
                    {S("COMMAND=GETSCHEDULE"), S("PANELNAME=") + Chars(60),
                     S("SCHEDULENAME=SCHED01")},
                    TooLong(kInf)},
        OversizeRow{"schedule_panel", // "BeginController : " + 59
                    {S("COMMAND=SETSCHEDULE"), S("PANELNAME=") + Chars(59),
                     S("SCHEDULENAME=SCHED1")},
                    TooLong(kInf)},
        OversizeRow{"schedule_value", // "[5] = " + 71 digits
                    {S("COMMAND=SETSCHEDULE"), S("PANELNAME=PANEL1"), S("SCHEDULENAME=SCHED1"),
                     S("SCHEDULEVALUE5=") + Chars(71, '9')},
                    TooLong(kInf)},
        OversizeRow{"trend_dump", // "TrendDump(" + 66 + ")"
                    {S("COMMAND=GETTRENDDATA"), S("POINT0={x}{DAT}{") + Chars(66) + S("}")},
                    TooLong(kInf)},
        OversizeRow{"raw_command",
                    {S("COMMAND=GETDATA"), S("DRIVERCOMMAND=SENDCOMMAND"),
                     S("COMMANDSTRING=") + Chars(77)},
                    TooLong(kInf)},
        OversizeRow{"raw_command_pauses", // every "$" is a half-second pause
                    {S("COMMAND=GETDATA"), S("DRIVERCOMMAND=SENDCOMMAND"),
                     S("COMMANDSTRING=") + Chars(77, '$')},
                    TooLong(kInf)},
        OversizeRow{"script_command",
                    {S("COMMAND=GETDATA"), S("DRIVERCOMMAND=DRIVERCOMMAND"),
                     S("CMDTEXT=SENDCOMMAND"), S("PARM1=") + Chars(77)},
                    TooLong(kInf)},
        OversizeRow{"script_logon_user",
                    {S("COMMAND=GETDATA"), S("DRIVERCOMMAND=DRIVERCOMMAND"), S("CMDTEXT=LOGON"),
                     S("PARM1=") + Chars(77) + S(",pw")},
                    TooLong(kInf)},
        OversizeRow{"script_logon_password",
                    {S("COMMAND=GETDATA"), S("DRIVERCOMMAND=DRIVERCOMMAND"), S("CMDTEXT=LOGON"),
                     S("PARM1=vnt,") + Chars(77)},
                    TooLong(kInf)},
        OversizeRow{"backup_object", // "SAVE " + 72
                    {S("COMMAND=GETDATA"), S("DRIVERCOMMAND=BACKUPSTART"),
                     S("BACKUPOBJECT=") + Chars(72)},
                    TooLong(kInf)},
        OversizeRow{"backup_panel", // "CD " + 74
                    {S("COMMAND=GETDATA"), S("DRIVERCOMMAND=BACKUPSTART"),
                     S("BACKUPPANEL=") + Chars(74), S("BACKUPOBJECT=AHUPROG")},
                    TooLong(kInf)}),
    [](const ::testing::TestParamInfo<OversizeRow>& info) { return std::string(info.param.name); });

// Exactly a command line is typed; coded text counts what it types, not how it is written.
TEST_F(AndoverFixture, HostTextOfACommandLineIsTyped) {
    // Rows at exactly the limit, with the line the panel must receive for each.
    TVntDeviceDriver* c = openClient();
    const struct {
        QStringList command;
        QByteArray line; // what the panel gets
    } rows[] = {
        {{S("COMMAND=POINTGETVALUE"), S("POINT={x}{") + Chars(74) + S("}{}{}")},
         "P " + QByteArray(74, 'A')},
        {{S("COMMAND=POINTGETDISABLED"), S("POINT={x}{") + Chars(68) + S("}{}{}")},
         "P " + QByteArray(68, 'A') + " State"},
        {{S("COMMAND=GETDATA"), S("DRIVERCOMMAND=SENDCOMMAND"),
          S("COMMANDSTRING=") + QString(S("#41")).repeated(76)},
         QByteArray(76, 'A')},
    };
    for (const auto& row : rows) {
        // Logs are cleared per row so lines() holds only that row's command.
        panel->clearLogs();
        const QStringList r = run(c, row.command);
        // Any "does not fit" text in the reply would mean a line at the limit was refused.
        EXPECT_FALSE(r.join(S("|")).contains(S("does not fit"))) << r.join(S(" | "));
        // The whole line must arrive as one line, not shortened or split.
        EXPECT_TRUE(panel->lines().contains(row.line)) << row.line.toStdString();
    }
}

// Site keys that are typed to the panel are checked at open, so a site whose text could never fit
// a command line does not open.
TEST_F(AndoverFixture, SiteTextsThatDoNotFitTheCommandLineRefuseTheOpen) {
    const struct {
        const char* key;
        QString value;
    } rows[] = {
        {"LOGON", Chars(77)},
        {"PASSWORD", Chars(77)},
        {"SP1", Chars(77)},
        {"SP3", Chars(40) + Chars(37, '$')},
        {"SP4", QString(S("^M")).repeated(77)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        panel->clearLogs();
        // lastOpen holds the reply to this open.
        openClient(siteKeys({QLatin1String(row.key) + QLatin1Char('=') + row.value}));
        EXPECT_EQ(lastOpen.value(0), S("COMMANDSTATUS=FALSE")) << lastOpen.join(S(" | "));
        EXPECT_TRUE(lastOpen.contains(
            S("COMMANDERROR=") +
            andover::text::SiteTextTooLong.arg(QLatin1String(row.key)).arg(kInf)))
            << lastOpen.join(S(" | "));
        // Nothing is typed, logon included, when a site text is refused.
        EXPECT_EQ(panel->byteLog(), QByteArray());
        // Dropping the clients and flushing deletes frees the site, so each row opens a new one.
        clients.clear();
        FlushDeletes();
    }
    // At the limit the site opens.
    openClient(siteKeys({S("SP4=") + Chars(kInf, '\r').replace(QLatin1Char('\r'), S("^M"))}));
    EXPECT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE")) << lastOpen.join(S(" | "));
}

// Names in points lists are typed by the scan: one that no command line holds never is.
TEST_F(AndoverFixture, TheScanNeverTypesANameOrQuickListNoCommandLineHolds) {
    // POINT0's 75-character name cannot fit "P " plus the name, and POINT1's 72-character quick
    // list name is also too long; the list is still accepted, so the limit is kept by the scan,
    // not when the list is sent.
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(run(c, {S("COMMAND=SENDPOINTSLIST"), S("POINT0={x}{") + Chars(75) + S("}"),
                      S("POINT1={x}{OAT}{") + Chars(72) + S("}{1}"), S("POINT2={x}{DAT}")})
                  .value(0),
              S("COMMANDSTATUS=TRUE"));
    // Logs are cleared after the list is sent so only the scan's own lines are checked.
    panel->clearLogs();
    // 200 ticks give the scan time to go over the list.
    ticks(200);
    for (const QByteArray& line : panel->lines()) {
        // No line the scan types may be longer than the command line.
        EXPECT_LE(line.size(), kInf) << line.toStdString();
    }
    const QStringList r = run(c, {S("COMMAND=GETPOINTSLIST")});
    // DAT's value is read even though the names before it in the list cannot be typed.
    EXPECT_TRUE(r.join(S("|")).contains(S("{DAT}{VALUE=12.5"))) << r.join(S(" | "));
    // OAT is still reported with a VALUE even though its quick list name is too long.
    EXPECT_TRUE(r.join(S("|")).contains(S("{OAT}{VALUE="))) << r.join(S(" | "));
}

// --- AC256: 256 characters ---------------------------------------------------------------------

const int kAc = andover::kAc256CommandLine;

// The AC256 fixture run once for each OversizeRow below; its command line is 256 characters.
class Ac256Oversize : public Ac256Fixture, public ::testing::WithParamInterface<OversizeRow> {};

TEST_P(Ac256Oversize, IsRefusedBeforeAnythingIsTyped) {
    const OversizeRow& row = GetParam();
    TVntDeviceDriver* c = openClient();
    panel->clearLogs();
    const qint64 start = clock.monotonicMs();
    const QStringList r = run(c, row.command);
    // The same four checks as on Infinity: refused, with its error, nothing typed, the site
    // unlocked.
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE")) << r.join(S(" | "));
    EXPECT_TRUE(r.contains(S("COMMANDERROR=") + row.error)) << r.join(S(" | "));
    EXPECT_EQ(panel->byteLog(), QByteArray());
    EXPECT_LT(clock.monotonicMs() - start, 1000);
    EXPECT_FALSE(window()->Locked);
}

// Rows one past 256 once the driver's text is counted; schedule_comment instead exceeds the
// comment length and gets CommentTooLong with andover::ac256::kCommentLength, not the command-line
// refusal.
INSTANTIATE_TEST_SUITE_P(
    Commands, Ac256Oversize,
    ::testing::Values(
        OversizeRow{"point_value", // "P " + 255
                    {S("COMMAND=POINTGETVALUE"), S("POINT={x}{") + Chars(255) + S("}{}{}")},
                    TooLong(kAc)},
        OversizeRow{"point_value_100000",
                    {S("COMMAND=POINTGETVALUE"), S("POINT={x}{") + Chars(100000) + S("}{}{}")},
                    TooLong(kAc)},
        OversizeRow{"point_state", // "P Dis " + 251
                    {S("COMMAND=POINTGETDISABLED"), S("POINT={x}{") + Chars(251) + S("}{}{}")},
                    TooLong(kAc)},
        OversizeRow{"modify", // "Mod " + 250 digits + " AHU1"
                    {S("COMMAND=POINTMODIFY"),
                     S("POINT={x}{AHU1}{VALUE=") + Chars(250, '7') + S("}{}")},
                    TooLong(kAc)},
        OversizeRow{"disable", // "Dis " + 253
                    {S("COMMAND=POINTMODIFY"), S("POINT={x}{") + Chars(253) + S("}{}{TRUE}")},
                    TooLong(kAc)},
        OversizeRow{"schedule_template",
                    {S("COMMAND=SETSCHEDULE"), S("DRUMNUMBER=1"),
                     S("PROGRAMLINE0=:1000AB") + Chars(251, '0')},
                    TooLong(kAc)},
        OversizeRow{"schedule_comment",
                    {S("COMMAND=SETSCHEDULE"), S("DRUMNUMBER=1"), S("COMMENT=") + Chars(33),
                     S("PROGRAMLINE0=:1000AB[CMT1]")},
                    andover::text::CommentTooLong.arg(andover::ac256::kCommentLength)},
        OversizeRow{"raw_command",
                    {S("COMMAND=GETDATA"), S("DRIVERCOMMAND=SENDCOMMAND"),
                     S("COMMANDSTRING=") + Chars(257)},
                    TooLong(kAc)},
        OversizeRow{"backup_panel", // "DO " + 254
                    {S("COMMAND=GETDATA"), S("DRIVERCOMMAND=BACKUPSTART"),
                     S("BACKUPPANEL=") + Chars(254), S("BACKUPOBJECT=D1")},
                    TooLong(kAc)}),
    [](const ::testing::TestParamInfo<OversizeRow>& info) { return std::string(info.param.name); });

// A point whose name no command line holds is never typed; the others are read.
TEST_F(Ac256Fixture, TheScanNeverTypesANameNoCommandLineHolds) {
    TVntDeviceDriver* c = openClient();
    // A name of exactly 256 characters; with the "P " of a read, the line would be 258.
    const QString huge = Chars(kAc);
    ASSERT_EQ(run(c, {S("COMMAND=SENDPOINTSLIST"), S("POINT0={x}{") + huge + S("}"),
                      S("POINT1={x}{OAT}")})
                  .value(0),
              S("COMMANDSTATUS=TRUE"));
    panel->clearLogs();
    // 100 ticks of scanning over the two points.
    ticks(100);
    for (const QByteArray& line : panel->lines()) {
        // No typed line may pass the AC256 command line.
        EXPECT_LE(line.size(), kAc);
    }
    const QStringList r = run(c, {S("COMMAND=GETPOINTSLIST")});
    // The point that fits is still read and reported with a VALUE.
    EXPECT_TRUE(r.join(S("|")).contains(S("{OAT}{VALUE="))) << r.join(S(" | "));
}

} // namespace
} // namespace vnt::test
