/*
 * Exercises the Andover Infinity site driver end to end against a simulated panel on a simulated
 * serial port: timing, logon, point reads and writes, refusal of unsafe host text, schedules,
 * trends, the scan, alarms, driver commands, waits under line faults, and modem dialing. Each test
 * opens host clients through the fixture, sends commands as lists of KEY=VALUE strings and checks
 * the status in the first result line. Tests also check what the panel actually received, through
 * its byte log and typed lines, so a wrong keystroke fails even when the result looks right. Time
 * is virtual and moves only through ticks and the clock, so long waits run instantly. A derived
 * fixture puts the panel behind a simulated modem for the dialing tests.
 */
#include "AndoverFixture.h"
#include "AndoverStrings.h"
#include "ComDriverCommon.h"
#include "ModemDialer.h"

#include <QDir>
#include <cmath>
#include <cstring>
#include <functional>

namespace vnt::test {
namespace {

// The key sequence the tests call PF4, kept as a QString and turned into bytes with toLatin1
// wherever it is compared with the byte log.
const QString kPf4 = QStringLiteral("\x1BOS");

// --- Timing rules ------------------------------------------------------------------------------

TEST_F(AndoverFixture, ResponseDelayFollowsTheBaudRateAndTheOption) {
    // Expected base delays in ticks for each baud rate. 14400, which is not one of the other
    // listed rates, is expected to get the same 15 as 9600.
    const struct {
        int baud;
        int delay;
    } cases[] = {{300, 40},   {1200, 35},  {2400, 25}, {4800, 20},  {9600, 15},
                 {19200, 12}, {38400, 10}, {57600, 8}, {115200, 6}, {14400, 15}};
    // Only the pure BaseResponseDelay mapping is checked here; no window is involved until the
    // options are written.
    for (const auto& c : cases) {
        EXPECT_EQ(TAndoverForm::BaseResponseDelay(c.baud), c.delay) << c.baud;
    }
    // The adjustment is added, and the result never drops below one tick.
    writeOptions("[MainOptions]\nInfinityDelayAdjust=-40\n");
    // The options are written before the client opens, so the window reads the adjustment when it
    // is made.
    openClient();
    ASSERT_NE(window(), nullptr);
    // Worked example: the default site runs at 9600 baud, so 15 + (-40) = -25, which must be
    // raised to the floor of 1.
    EXPECT_EQ(window()->ResponseDelay, 1);
}

// --- Connect and logon -------------------------------------------------------------------------

TEST_F(AndoverFixture, OpenLogsOnWithTheSiteUserAndLeavesTheCommandWindow) {
    openClient();
    // lastOpen holds the open's result lines; the first is the status, and the joined list is
    // printed on failure.
    EXPECT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE")) << lastOpen.join(S(" | "));
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(window()->LoggedOn);
    EXPECT_EQ(panel->state(), sim::TSimInfinityPanel::State::Command);
    EXPECT_EQ(panel->counters().logons, 1);
    // What went out, in order: XON twice, PF4 four times, ^Z, PF4, the user and the password,
    // PF4, then the print line that clears the answer row.
    const QByteArray log = panel->byteLog();
    // Only the start of the log is compared, because the print line and later traffic follow in
    // the same log. "vnt" is the user and password the default site keys supply.
    const QByteArray expectedStart = QByteArray("\x11\x11") + kPf4.toLatin1().repeated(4) +
                                     QByteArray("\x1A") + kPf4.toLatin1() +
                                     QByteArray("vnt\rvnt\r") + kPf4.toLatin1();
    EXPECT_TRUE(log.startsWith(expectedStart)) << log.toHex().toStdString();
    // The print line of zeros that clears the answer row must have been typed after logon.
    EXPECT_TRUE(typedLines().contains(S("P 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0")));
    // After that clear the cursor is expected to rest on row 21.
    EXPECT_EQ(window()->CursorRow(), 21);
}

// The link itself opens, so the status is TRUE; the logon failure is reported as text in the same
// result instead.
TEST_F(AndoverFixture, WrongPasswordTriesTwiceThenReportsTheLogonFailureOnAnOpenLink) {
    // siteKeys overrides just the password and keeps the other default site keys.
    openClient(siteKeys({S("PASSWORD=wrong")}));
    EXPECT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE"));
    EXPECT_TRUE(lastOpen.join(S("|")).contains(andover::text::CouldNotLogOn));
    // Exactly two attempts must reach the panel: no more, no fewer.
    EXPECT_EQ(panel->counters().failedLogons, 2);
    EXPECT_FALSE(window()->LoggedOn);
}

// Closing the last client logs the panel off; only a new window after the deletes are flushed can
// show that reopening logs on again.
TEST_F(AndoverFixture, ReopenAfterTheLastCloseConnectsAndLogsOnAgain) {
    TVntDeviceDriver* c = openClient();
    ASSERT_TRUE(c->CloseSite(QStringList{}));
    const QStringList closed = pollToEnd(c);
    EXPECT_EQ(closed.value(0), S("COMMANDSTATUS=TRUE")) << closed.join(S(" | "));
    EXPECT_EQ(panel->state(), sim::TSimInfinityPanel::State::LoggedOff);
    // Dropping every client and flushing deferred deletes destroys the window, so the next open
    // builds a new one.
    clients.clear();
    FlushDeletes();
    openClient();
    EXPECT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE"));
    // The count of 2 proves the second open typed a full logon and did not reuse the old session.
    EXPECT_EQ(panel->counters().logons, 2);
}

// --- Point commands ----------------------------------------------------------------------------

TEST_F(AndoverFixture, PointGetValueReadsTheAnswerRow) {
    TVntDeviceDriver* c = openClient();
    panel->findPoint(S("DAT"))->value = S("12.5");
    panel->findPoint(S("DAT"))->units = S("DEG F");
    // POINT fields are {x}{name}{third}{fourth}; a plain read leaves the last two empty.
    const QStringList r = run(c, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{DAT}{}{}")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    EXPECT_TRUE(r.contains(S("VALUE=12.5"))) << r.join(S(" | "));

    // An unknown point fails a read with the CouldNotModify text, the same text used for writes.
    const QStringList unknown = run(c, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{NOPE}{}{}")});
    EXPECT_EQ(unknown.value(0), S("COMMANDSTATUS=FALSE"));
    EXPECT_TRUE(unknown.join(S("|")).contains(andover::text::CouldNotModify));
}

TEST_F(AndoverFixture, PointModifyWritesEnablesAndReportsOnlyConfirmedSteps) {
    TVntDeviceDriver* c = openClient();
    // The point starts disabled so the fourth field FALSE has something to change.
    panel->findPoint(S("AHU1"))->enabled = false;
    // Third field carries the value to write; fourth field FALSE leads to "Enable AHU1" being
    // typed.
    QStringList r = run(c, {S("COMMAND=POINTMODIFY"), S("POINT={x}{AHU1}{VALUE=72}{FALSE}")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    EXPECT_EQ(panel->findPoint(S("AHU1"))->value, S("72"));
    EXPECT_TRUE(panel->findPoint(S("AHU1"))->enabled);
    EXPECT_TRUE(typedLines().contains(S("Enable AHU1")));
    EXPECT_TRUE(typedLines().contains(S("AHU1 = 72")));

    // Empty third field writes nothing; fourth field TRUE disables the point.
    r = run(c, {S("COMMAND=POINTMODIFY"), S("POINT={x}{AHU1}{}{TRUE}")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE"));
    EXPECT_FALSE(panel->findPoint(S("AHU1"))->enabled);

    // A write the panel refuses fails, even though nothing else went wrong.
    r = run(c, {S("COMMAND=POINTMODIFY"), S("POINT={x}{NOPE}{VALUE=1}{}")});
    // The panel refuses the unknown point, and that refusal alone must turn the status FALSE.
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE"));
}

// Each case carries a space, carriage return, "=", escape bytes or a point name where a value
// belongs, any of which could form a second panel command if typed.
TEST_F(AndoverFixture, HostTextThatWouldBecomeAnotherCommandIsRefusedBeforeTyping) {
    TVntDeviceDriver* c = openClient();
    // Logs are cleared after logon so the final empty-log check sees only bytes from these
    // commands.
    panel->clearLogs();
    const QStringList points[] = {
        {S("COMMAND=POINTMODIFY"), S("POINT={x}{AHU1}{VALUE=72 AHU2}{}")},
        {S("COMMAND=POINTMODIFY"), S("POINT={x}{AHU1}{VALUE=1\rAHU2 = 5}{}")},
        {S("COMMAND=POINTMODIFY"), S("POINT={x}{AHU1 = 5}{VALUE=1}{}")},
        {S("COMMAND=POINTGETVALUE"), S("POINT={x}{AHU1\x1BOS}{}{}")},
        {S("COMMAND=GETSCHEDULE"), S("PANELNAME=PANEL1"), S("SCHEDULENAME=S\rLOGOUT")},
        {S("COMMAND=SETSCHEDULE"), S("PANELNAME=PANEL1"), S("SCHEDULENAME=SCHED1"),
         S("SCHEDULEVALUE1=5\rLOGOUT")},
        {S("COMMAND=SETSCHEDULE"), S("PANELNAME=PANEL1"), S("SCHEDULENAME=SCHED1"),
         S("SCHEDULEVALUE1=AHU2")},
    };
    // Every case must fail on its own, and together they must leave the byte log empty, proving
    // refusal happens before any typing.
    for (const QStringList& p : points) {
        const QStringList r = run(c, p);
        EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE")) << p.join(S(" ")).toStdString();
    }
    EXPECT_EQ(panel->byteLog(), QByteArray());
}

// The disabled state is read from the panel's state row, not from the value row.
TEST_F(AndoverFixture, PointGetDisabledReadsTheStateRow) {
    TVntDeviceDriver* c = openClient();
    panel->findPoint(S("AHU2"))->enabled = false;
    QStringList r = run(c, {S("COMMAND=POINTGETDISABLED"), S("POINT={x}{AHU2}{}{}")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    EXPECT_TRUE(r.contains(S("DISABLED=TRUE")));
    panel->findPoint(S("AHU2"))->enabled = true;
    // The bracketed suffix on AHU2 is not typed: the expected line is "P AHU2 State".
    r = run(c, {S("COMMAND=POINTGETDISABLED"), S("POINT={x}{AHU2[3]}{}{}")});
    EXPECT_TRUE(r.contains(S("DISABLED=FALSE"))) << r.join(S(" | "));
    EXPECT_TRUE(typedLines().contains(S("P AHU2 State")));
}

// Addresses are judged locally: one letter is too short, a leading digit is refused and lower case
// is accepted.
TEST_F(AndoverFixture, PointVerifyChecksTheAddressWithoutThePanel) {
    TVntDeviceDriver* c = openClient();
    // Cleared so the empty-log check at the end proves no case reached the panel.
    panel->clearLogs();
    const struct {
        const char* address;
        bool ok;
        QString error;
    } cases[] = {{"AHU1", true, {}},
                 {"A", false, andover::text::PointAddressTooShort},
                 {"1AHU", false, andover::text::PointAddressLetter},
                 {"ahu", true, {}}};
    for (const auto& k : cases) {
        const QStringList r =
            run(c, {S("COMMAND=POINTVERIFY"), S("POINTNAME=n"), S("POINTADDRESS=") + S(k.address)});
        EXPECT_EQ(r.value(0), k.ok ? S("COMMANDSTATUS=TRUE") : S("COMMANDSTATUS=FALSE"))
            << k.address;
        if (!k.ok) {
            EXPECT_TRUE(r.join(S("|")).contains(k.error)) << r.join(S("|"));
        }
    }
    // No byte at all may have gone to the panel for any of the four verifications.
    EXPECT_EQ(panel->byteLog(), QByteArray());
}

// --- Site time and status ----------------------------------------------------------------------

TEST_F(AndoverFixture, SiteTimeReadsThePanelClockAndKeepsItsOffset) {
    TVntDeviceDriver* c = openClient();
    // The panel clock is set an hour behind; the window's stored offset is expected with the
    // opposite sign, +3600000 ms, within 2000 ms.
    panel->timeOffsetSecs = -3600;
    const QStringList r = run(c, {S("COMMAND=SITETIME")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    EXPECT_TRUE(r.join(S("|")).contains(S("SITETIME="))) << r.join(S(" | "));
    EXPECT_NEAR(static_cast<double>(window()->PanelTimeOffsetMs), 3600000.0, 2000.0);
}

// The online status comes from the default site keys: site Plant, panel PANEL1, COM1 at 9600 baud.
TEST_F(AndoverFixture, SiteStatusOnlineAndOffline) {
    TVntDeviceDriver* c = openClient();
    QStringList r = run(c, {S("COMMAND=SITESTATUS")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    const QString all = r.join(S("|"));
    EXPECT_TRUE(all.contains(S("Site: Plant")));
    EXPECT_TRUE(all.contains(S("Active Panel: PANEL1"))) << all;
    EXPECT_TRUE(all.contains(S("Port: COM1 at 9600 baud")));
    EXPECT_TRUE(all.contains(S("Scan Rate: 10 msec"))) << all;

    // A second site opened offline needs no port; its status must still succeed and name itself as
    // offline.
    TVntDeviceDriver* off = newClient();
    // SetOptions is sent before OpenSite, the same order openClient uses for regular clients.
    ASSERT_TRUE(off->SetOptions(QStringList{S("VERSIONCHECK=1.7")}));
    ASSERT_TRUE(
        off->OpenSite(QStringList{S("DESCRIPTION=Far"), S("OFFLINE=TRUE"), S("PANELTYPE=1")}));
    // The open's result must be collected before the next command can run on this client.
    pollToEnd(off);
    r = run(off, {S("COMMAND=SITESTATUS")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE"));
    EXPECT_TRUE(r.contains(S("Far")));
    EXPECT_TRUE(r.contains(S("Offline")));
}

TEST_F(AndoverFixture, SendDataEndsAtOnceInsteadOfHoldingTheSite) {
    TVntDeviceDriver* c = openClient();
    // The command must end on its own with FALSE and a "Command not supported" text instead of
    // keeping the site busy.
    const QStringList r = run(c, {S("COMMAND=SENDDATA")}, 5);
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE"));
    EXPECT_TRUE(r.join(S("|")).contains(S("Command not supported")));
}

// --- Schedules and trends ----------------------------------------------------------------------

TEST_F(AndoverFixture, GetScheduleReadsAll169Values) {
    TVntDeviceDriver* c = openClient();
    // The simulator keeps a schedule as a vector of 169 doubles, indices 0 to 168; first, second
    // and last entries are set.
    std::vector<double>* sched = panel->findSchedule(S("PANEL1"), S("SCHED1"));
    ASSERT_NE(sched, nullptr);
    (*sched)[0] = 1;
    (*sched)[1] = 72.5;
    (*sched)[168] = 3;
    // Each index is expected back as its own SCHEDULEVALUEn line with the value as the panel holds
    // it.
    const QStringList r =
        run(c, {S("COMMAND=GETSCHEDULE"), S("PANELNAME=PANEL1"), S("SCHEDULENAME=SCHED1")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    EXPECT_TRUE(r.contains(S("SCHEDULEVALUE0=1")));
    EXPECT_TRUE(r.contains(S("SCHEDULEVALUE1=72.5"))) << r.join(S(" | "));
    EXPECT_TRUE(r.contains(S("SCHEDULEVALUE168=3")));

    panel->clearLogs();
    // An empty schedule name fails before any byte is typed.
    const QStringList empty =
        run(c, {S("COMMAND=GETSCHEDULE"), S("PANELNAME=PANEL1"), S("SCHEDULENAME=")});
    EXPECT_EQ(empty.value(0), S("COMMANDSTATUS=FALSE"));
    EXPECT_EQ(panel->byteLog(), QByteArray());
}

TEST_F(AndoverFixture, SetScheduleReloadsTheArrayAndReleasesItsLock) {
    TVntDeviceDriver* c = openClient();
    // ON is sent for index 0 and expected as 1.0 in the panel.
    QStringList r =
        run(c, {S("COMMAND=SETSCHEDULE"), S("PANELNAME=PANEL1"), S("SCHEDULENAME=SCHED1"),
                S("SCHEDULEVALUE0=ON"), S("SCHEDULEVALUE1=70"), S("SCHEDULEVALUE2=65.5")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    std::vector<double>* sched = panel->findSchedule(S("PANEL1"), S("SCHED1"));
    ASSERT_NE(sched, nullptr);
    EXPECT_EQ((*sched)[0], 1.0);
    EXPECT_EQ((*sched)[1], 70.0);
    EXPECT_EQ((*sched)[2], 65.5);
    // Indices not given in the command are filled by position; the expected fill differs between
    // indices 3, 129 and 161.
    EXPECT_EQ((*sched)[3], 9999.0);
    EXPECT_EQ((*sched)[129], 999999.0);
    EXPECT_EQ((*sched)[161], 0.0);
    // The lock taken for the reload must be gone once the command ends.
    EXPECT_FALSE(window()->Locked);

    // Values are the command's own: a shorter second write does not repeat the first's.
    r = run(c, {S("COMMAND=SETSCHEDULE"), S("PANELNAME=PANEL1"), S("SCHEDULENAME=SCHED1")});
    // With no values given, index 0 falls back to 0 and index 1 to 9999, so nothing from the first
    // write is carried over.
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE"));
    EXPECT_EQ((*sched)[0], 0.0);
    EXPECT_EQ((*sched)[1], 9999.0);
}

TEST_F(AndoverFixture, SetScheduleKeepsALockTheHostTookItself) {
    TVntDeviceDriver* c = openClient();
    // The host's own lock, with its comment, must survive a schedule write, which only releases
    // locks it took itself.
    QStringList r = driverCommand(c, S("LOCKCLIENT"), {S("LOCKCOMMENT=maintenance")});
    ASSERT_EQ(r.value(0), S("COMMANDSTATUS=TRUE"));
    r = run(c, {S("COMMAND=SETSCHEDULE"), S("PANELNAME=PANEL1"), S("SCHEDULENAME=SCHED1"),
                S("SCHEDULEVALUE1=70")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    EXPECT_TRUE(window()->Locked);
    EXPECT_EQ(window()->LockReason, S("maintenance"));
}

TEST_F(AndoverFixture, SetScheduleFailsAndUnlocksWhenThePanelNeverEntersReload) {
    TVntDeviceDriver* c = openClient();
    // A silent panel never answers, so the reload never starts; the command must still fail and
    // unlock.
    panel->silent = true;
    const QStringList r = run(c, {S("COMMAND=SETSCHEDULE"), S("PANELNAME=PANEL1"),
                                  S("SCHEDULENAME=SCHED1"), S("SCHEDULEVALUE1=1")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE")) << r.join(S(" | "));
    EXPECT_FALSE(window()->Locked);
}

TEST_F(AndoverFixture, GetTrendDataReturnsTheSamplesAsBytes) {
    TVntDeviceDriver* c = openClient();
    // The third POINT0 field names the trend log to read.
    const QStringList r = run(c, {S("COMMAND=GETTRENDDATA"), S("POINT0={x}{DAT}{DATLOG}")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    QString bytes;
    // The samples come back as one "bytes:" line of hex text; the last such line wins.
    for (const QString& line : r) {
        if (line.startsWith(S("bytes:"))) {
            bytes = line.mid(6);
        }
    }
    const QByteArray data = QByteArray::fromHex(bytes.toLatin1());
    // The decoded block must be exactly 2049 bytes long.
    ASSERT_EQ(data.size(), 2049);
    double first = 0;
    // The first eight bytes are read as a double in host byte order and must equal the first
    // sample.
    std::memcpy(&first, data.constData(), 8);
    EXPECT_EQ(first, panel->trendLogs.at(S("DATLOG")).values.at(0));

    // Without a trend object there is nothing to read: success with an empty entry.
    const QStringList none = run(c, {S("COMMAND=GETTRENDDATA"), S("POINT0={x}{DAT}")});
    // A point without a trend field is a success with an empty entry.
    EXPECT_EQ(none.value(0), S("COMMANDSTATUS=TRUE"));
    // A trend log that cannot be read is a failure, not an empty success.
    const QStringList missing = run(c, {S("COMMAND=GETTRENDDATA"), S("POINT0={x}{DAT}{NOLOG}")});
    // A named trend log the panel does not have must fail, not succeed empty.
    EXPECT_EQ(missing.value(0), S("COMMANDSTATUS=FALSE")) << missing.join(S(" | "));
}

// --- Point table, scan and alarms --------------------------------------------------------------

TEST_F(AndoverFixture, ScanFillsThePointsListFromQuickListsAndSingleReads) {
    TVntDeviceDriver* c = openClient();
    panel->findPoint(S("OAT"))->value = S("55.0");
    // AHU1 and AHU2 come with quick list AHU (items 1 and 2), OAT with a single read.
    const QStringList params{S("COMMAND=SENDPOINTSLIST"), S("POINT0={x}{AHU1}{AHU}{1}"),
                             S("POINT1={x}{AHU2}{ahu}{2}"), S("POINT2={x}{OAT}")};
    // The list is stored at once; the scan fills values later, so ticks must pass before reading
    // it back.
    QStringList r = run(c, params);
    ASSERT_EQ(r.value(0), S("COMMANDSTATUS=TRUE"));
    // 600 ticks give the scan time to cover both quick-list items and the single read.
    ticks(600);
    r = run(c, {S("COMMAND=GETPOINTSLIST")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    const QString all = r.join(S("|"));
    // A single read keeps the units; the quick-list items come back as TRUE and FALSE.
    EXPECT_TRUE(all.contains(S("{OAT}{VALUE=55.0 DEG F}"))) << all;
    EXPECT_TRUE(all.contains(S("{AHU1}{VALUE=TRUE}"))) << all;
    EXPECT_TRUE(all.contains(S("{AHU2}{VALUE=FALSE}"))) << all;
    // The quick list is typed as "QL_AHU 1" and AHU1 gets no single "P" read, while OAT does.
    EXPECT_TRUE(typedLines().contains(S("QL_AHU 1"))) << typedLines().join(S(" | "));
    EXPECT_FALSE(typedLines().contains(S("P AHU1")));
    EXPECT_TRUE(typedLines().contains(S("P OAT")));
}

// Two clients share the site; alarms go to whichever client fetches first.
TEST_F(AndoverFixture, AlarmsArePickedFromTheStreamAndBelongToTheFirstFetch) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    // One alarm is built through the simulator's AlarmText helper, the other is injected as raw
    // text.
    panel->injectAlarm(sim::TSimInfinityPanel::AlarmText('M', 1, S("Low temp"), S("AHU1")));
    panel->injectAlarm(S("{a7Pump stopped}"));
    // A few ticks let the window pick both alarms out of the incoming stream before any fetch.
    ticks(5);
    QStringList r = run(a, {S("COMMAND=GETALARMS")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    const QString all = r.join(S("|"));
    EXPECT_TRUE(all.contains(S("{Pump stopped}{1}{3}{FALSE}{}"))) << all;
    // Both alarms appear in a's result with their fields in braces.
    EXPECT_TRUE(all.contains(S("{2}{1}{TRUE}{AHU1}"))) << all;
    r = run(b, {S("COMMAND=GETALARMS")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE"));
    // b fetches after a and gets no ALARM0 entry, since a already took both alarms.
    EXPECT_FALSE(r.join(S("|")).contains(S("ALARM0"))) << r.join(S(" | "));
}

TEST_F(AndoverFixture, AlarmPollingRunsThePrintProgram) {
    // With BP1=TRUE the panel starts with alarms waiting, which only the print program can bring
    // out.
    openClient(siteKeys({S("BP1=TRUE")}));
    const qsizetype pending = panel->pendingAlarms.size();
    ASSERT_GT(pending, 0);
    ticks(700);
    EXPECT_TRUE(typedLines().contains(S("VntAlarmPrint"))) << typedLines().join(S(" | "));
    EXPECT_TRUE(panel->pendingAlarms.isEmpty());
    // Every pending alarm must end up queued in the window, no more and no fewer.
    EXPECT_EQ(window()->queuedAlarms(), pending);
}

// --- DRIVERCOMMAND -----------------------------------------------------------------------------

TEST_F(AndoverFixture, ScreenAndWindowDumps) {
    // The screen dump must give exactly 25 LINE entries, each 80 characters after the "=".
    TVntDeviceDriver* c = openClient();
    QStringList r = driverCommand(c, S("TERMSCREENDUMP"));
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE"));
    int lines = 0;
    for (const QString& l : r) {
        if (l.startsWith(S("LINE"))) {
            ++lines;
            EXPECT_EQ(l.mid(l.indexOf(QLatin1Char('=')) + 1).size(), 80) << l;
        }
    }
    EXPECT_EQ(lines, 25);
    r = driverCommand(c, S("TERMWINDOWDUMP"));
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE"));
    // The window dump stops at LINE19 and must not contain LINE20.
    EXPECT_TRUE(r.join(S("|")).contains(S("LINE19="))) << r.join(S(" | "));
    EXPECT_FALSE(r.join(S("|")).contains(S("LINE20=")));
    // An unknown driver command fails.
    r = driverCommand(c, S("NOSUCH"));
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE"));
}

TEST_F(AndoverFixture, SendCommandTypesRawAndWaitsForThePrompt) {
    TVntDeviceDriver* c = openClient();
    // The raw text is typed as given, and the point change proves it reached the panel.
    const QStringList r = driverCommand(c, S("SENDCOMMAND"), {S("COMMANDSTRING=AHU2 = 50")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    EXPECT_EQ(panel->findPoint(S("AHU2"))->value, S("50"));
}

TEST_F(AndoverFixture, ScriptSteps) {
    TVntDeviceDriver* c = openClient();
    // step sends one script step through DRIVERCOMMAND with CMDTEXT and PARM1 and returns only the
    // status line.
    auto step = [&](const QString& cmd, const QString& parm = {}) {
        return driverCommand(c, S("DRIVERCOMMAND"), {S("CMDTEXT=") + cmd, S("PARM1=") + parm})
            .value(0);
    };
    EXPECT_EQ(step(S("SENDCOMMAND"), S("P DAT")), S("COMMANDSTATUS=TRUE"));
    EXPECT_EQ(step(S("WAITFORSILENCE")), S("COMMANDSTATUS=TRUE"));
    // A string the panel never prints ends the wait with FALSE.
    EXPECT_EQ(step(S("WAITFORSTRING"), S("never,1")), S("COMMANDSTATUS=FALSE"));
    EXPECT_EQ(step(S("BOGUS")), S("COMMANDSTATUS=FALSE"));
    // Capture files: a plain name inside the site's Captures folder only.
    EXPECT_EQ(step(S("CAPTUREON"), S("../../evil")), S("COMMANDSTATUS=FALSE"));
    // An absolute path is refused just like a relative path that climbs out.
    EXPECT_EQ(step(S("CAPTUREON"), S("/tmp/x")), S("COMMANDSTATUS=FALSE"));
    EXPECT_EQ(step(S("CAPTUREON"), S("log.cap")), S("COMMANDSTATUS=TRUE"));
    // This read is typed while the capture is on, so its text must land in the file.
    EXPECT_EQ(step(S("SENDCOMMAND"), S("P OAT")), S("COMMANDSTATUS=TRUE"));
    // Ticks let the answer arrive and be written before the capture is closed.
    ticks(10);
    EXPECT_EQ(step(S("CAPTUREOFF")), S("COMMANDSTATUS=TRUE"));
    // The capture is written under the site's folder, Sites/[Plant]/Captures.
    QFile capture(home.filePath(S("Sites/[Plant]/Captures/log.cap")));
    ASSERT_TRUE(capture.open(QIODevice::ReadOnly));
    EXPECT_TRUE(capture.readAll().contains("OAT"));
    // LOGON with a comma: user before the first comma, the rest is the password.
    panel->userName = S("a");
    panel->password = S("b,c");
    EXPECT_EQ(step(S("LOGON"), S("a,b,c")), S("COMMANDSTATUS=TRUE"));
    // The override is expected to be empty again once the LOGON step has ended.
    EXPECT_TRUE(window()->LogonUserOverride.isEmpty());
}

// --- Waits and lifetime ------------------------------------------------------------------------

TEST_F(AndoverFixture, ASilentPanelEndsAReadWithinItsBound) {
    // With a silent panel the read must fail within a bound derived from the delay table.
    TVntDeviceDriver* c = openClient();
    panel->silent = true;
    const qint64 start = clock.monotonicMs();
    const QStringList r = run(c, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{DAT}{}{}")});
    // The read must fail, and the elapsed-time check below shows how quickly.
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE"));
    // The silence rule ends the wait long before 8 x ResponseDelay ticks.
    EXPECT_LT(clock.monotonicMs() - start, 8LL * 15 * 100 + 2000);
}

// exec starts the command without collecting its result, so the client can vanish while the
// command still waits.
TEST_F(AndoverFixture, ReleasingTheSiteDuringAWaitEndsItCleanly) {
    TVntDeviceDriver* c = openClient();
    panel->silent = true;
    exec(c, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{DAT}{}{}")});
    ticks(3);        // the command is waiting for the prompt now
    clients.clear(); // the last client goes away in the middle of the wait
    ticks(50);
    FlushDeletes();
    // After the flush the window must be gone from the main form, so nothing kept it alive.
    EXPECT_EQ(mainForm->siteWindow(S("Plant")), nullptr);
}

} // namespace
} // namespace vnt::test

namespace vnt::test {
namespace {

// --- Lock and result timeouts, re-entrancy
// --------------------------------------------------------

TEST_F(AndoverFixture, ALockLapsesAfter300TicksAndAnUncollectedResultAfter150) {
    // a takes the lock, so b's command is answered LOCKED at once.
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    ASSERT_EQ(driverCommand(a, S("LOCKCLIENT")).value(0), S("COMMANDSTATUS=TRUE"));
    EXPECT_EQ(exec(b, {S("COMMAND=SITETIME")}).value(0), S("COMMANDSTATUS=LOCKED"));
    // At 290 ticks the lock still holds; after 305 it has lapsed, showing a limit between the two.
    ticks(290);
    EXPECT_TRUE(window()->Locked);
    ticks(15);
    EXPECT_FALSE(window()->Locked);
    // A result nobody collects is dropped after 150 ticks: the next command may start.
    exec(a, {S("COMMAND=POINTVERIFY"), S("POINTNAME=n"), S("POINTADDRESS=AHU1")});
    // The verification result is never collected; after 160 ticks the command owner must be
    // cleared.
    ticks(160);
    EXPECT_EQ(window()->CommandOwner, nullptr);
}

TEST_F(AndoverFixture, APointsListArrivingDuringACommandsWaitIsTakenAndTheCommandEnds) {
    TVntDeviceDriver* a = openClient();
    // b sends its list from inside the panel's receive signal, while a's read is still waiting.
    TVntDeviceDriver* b = openClient();
    // The other host sends its points list while the command waits for the panel's answer.
    bool sent = false;
    // The sent flag makes the handler fire only once, on the first receive after "P DAT\r" is
    // logged, although the connection stays for the whole test.
    QObject::connect(panel.get(), &sim::TSimInfinityPanel::received, [&](const QByteArray&) {
        if (!sent && panel->byteLog().contains("P DAT\r")) {
            sent = true;
            b->SendPointsList(QStringList{S("COMMAND=SENDPOINTSLIST"), S("POINT0={x}{OAT}")});
        }
    });
    // a's read must still finish with its own value after b's list arrived in the middle of it.
    const QStringList r = run(a, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{DAT}{}{}")});
    ASSERT_TRUE(sent);
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
    EXPECT_TRUE(r.contains(S("VALUE=12.5")));
    // b's list, with its one point, must be in the table.
    EXPECT_EQ(window()->PointTable.size(), 1);
    // Time for the scan to read OAT before b asks for the list.
    ticks(100);
    const QStringList points = run(b, {S("COMMAND=GETPOINTSLIST")});
    EXPECT_TRUE(points.join(S("|")).contains(S("{OAT}{VALUE=41.2 DEG F}"))) << points.join(S("|"));
}

TEST_F(AndoverFixture, ReadsSurviveANoisyLineAnXoffHoldAndAlarmsMidAnswer) {
    TVntDeviceDriver* c = openClient();
    // Three line faults, each tried alone: noise, a 700 ms XOFF hold and a 900 ms late answer.
    const struct {
        const char* mode;
        std::function<void()> set;
    } modes[] = {
        {"noisy", [&] { panel->noisy = true; }},
        {"xoff", [&] { panel->xoffHoldMs = 700; }},
        {"late", [&] { panel->lateMs = 900; }},
    };
    for (const auto& m : modes) {
        // All faults are cleared before each case so only one is active per read.
        panel->noisy = false;
        panel->xoffHoldMs = 0;
        panel->lateMs = 0;
        m.set();
        const QStringList r = run(c, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{DAT}{}{}")});
        EXPECT_TRUE(r.contains(S("VALUE=12.5"))) << m.mode << ": " << r.join(S(" | "));
    }
    // Cleared again so the alarm case below runs on a clean line.
    panel->noisy = false;
    panel->xoffHoldMs = 0;
    panel->lateMs = 0;
    // An alarm printed in the middle of an answer is taken, and the answer still reads.
    exec(c, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{OAT}{}{}")});
    panel->injectAlarm(S("{W0Smoke detector <FD3>}"));
    const QStringList r = pollToEnd(c);
    EXPECT_TRUE(r.contains(S("VALUE=41.2"))) << r.join(S(" | "));
    // The alarm is queued once and the answer still parses.
    EXPECT_EQ(window()->queuedAlarms(), 1);
}

TEST_F(AndoverFixture, ACharacterThatCannotBeSentFailsTheCommandAndSendsNoPartOfIt) {
    TVntDeviceDriver* c = openClient();
    panel->clearLogs();
    // The panel holds the line with XOFF and the driver's output buffer has room for 8 bytes:
    // "AHU1 = 72" cannot go out whole. (Typing's own limit, without the port's limit on held
    // output, which the next test shows.)
    window()->port()->setFlowHoldLimitMs(0);
    // "AHU1 = 72" and its carriage return do not fit in 8 bytes, so the line cannot go out whole.
    window()->port()->setOutputBufferSize(8);
    // The simulated port sends the XOFF byte toward the window; a tick lets the window see it.
    simPort->write(QByteArray("\x13"));
    ticks(1);
    QStringList r = run(c, {S("COMMAND=POINTMODIFY"), S("POINT={x}{AHU1}{VALUE=72}{}")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE"));
    EXPECT_TRUE(r.join(S("|")).contains(andover::text::CharacterNotSent)) << r.join(S("|"));
    // The buffer is restored and XON sent so the next read can go through.
    window()->port()->setOutputBufferSize(8192);
    simPort->write(QByteArray("\x11"));
    ticks(5);
    r = run(c, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{AHU1}{}{}")});
    EXPECT_TRUE(r.contains(S("VALUE=ON"))) << r.join(S(" | "));
    EXPECT_EQ(panel->findPoint(S("AHU1"))->value, S("On"));
    // No partial write may have reached the panel.
    EXPECT_FALSE(panel->byteLog().contains("AHU1 = 7"));
}

TEST_F(AndoverFixture, OutputHeldByALostXonIsALostLinkThatComesBackLoggedOn) {
    TVntDeviceDriver* c = openClient();
    panel->clearLogs();
    // The logon count is kept to prove exactly one relogon after the lost link.
    const int logons = panel->counters().logons;
    // The panel's XON never comes: the command's typing is held until the port gives up on the
    // line, and the command fails with that reason, not a panel text.
    simPort->write(QByteArray("\x13"));
    ticks(1);
    QStringList r = run(c, {S("COMMAND=POINTMODIFY"), S("POINT={x}{AHU1}{VALUE=72}{}")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=FALSE"));
    // The error names both the link and the XOFF cause.
    EXPECT_TRUE(r.join(S("|")).contains(S("COMMANDERROR=Link lost: COM1")) &&
                r.join(S("|")).contains(S("XOFF")))
        << r.join(S("|"));
    // Reopened and logged on again by itself; nothing held reached the panel.
    ASSERT_TRUE(clock.runUntil([&] { return !window()->LinkLost(); }, 8000));
    EXPECT_EQ(panel->counters().logons, logons + 1);
    r = run(c, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{AHU1}{}{}")});
    EXPECT_TRUE(r.contains(S("VALUE=ON"))) << r.join(S(" | "));
    EXPECT_EQ(panel->findPoint(S("AHU1"))->value, S("On"));
    // The held write was dropped rather than sent after the reopen.
    EXPECT_FALSE(panel->byteLog().contains("AHU1 = 7"));
}

TEST_F(AndoverFixture, TheTerminalAnswersEnquiryAndStatusRequests) {
    openClient();
    panel->clearLogs();
    // An ENQ byte and an ANSI status request are sent; the terminal must answer both without any
    // command.
    simPort->write(QByteArray("\x05\x1B[5n"));
    ticks(2);
    EXPECT_TRUE(panel->byteLog().contains("APROterm")) << panel->byteLog().toHex().toStdString();
    // The standard ANSI "status OK" reply.
    EXPECT_TRUE(panel->byteLog().contains("\x1B[0n"));
}

// --- Modem -------------------------------------------------------------------------------------

class AndoverModem : public AndoverFixture {
protected:
    // A second simulated panel is attached to the modem at number 5551234 and given the demo
    // content.
    AndoverModem() {
        remote = sim::AttachInfinityPanel(*modem, S("5551234"));
        remote->addDemoContent();
    }
    // Clients are cleared and deletes flushed before the remote panel is freed, so no window
    // outlives the panel it talks to.
    ~AndoverModem() override {
        clients.clear();
        FlushDeletes();
        remote.reset();
    }
    // Same site keys with COM2, a modem link and the number the remote answers on.
    QStringList modemKeys() const {
        return siteKeys({S("COMPORT=2"), S("CONNECTIONTYPE=MODEM"), S("PHONENUMBER=5551234")});
    }

    // line must stay declared before modem, because modem is initialised from line.modem and
    // members start in declaration order.
    TModemLine line{comports, 2};
    sim::TSimModem* modem = line.modem.get();
    std::unique_ptr<sim::TSimInfinityPanel> remote;
};

TEST_F(AndoverModem, DialsLogsOnReadsAndHangsUp) {
    TVntDeviceDriver* c = openClient(modemKeys());
    ASSERT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE")) << lastOpen.join(S(" | "));
    // The call must still be up after the open, and the remote panel logged on once.
    EXPECT_TRUE(modem->inCall());
    EXPECT_EQ(remote->counters().logons, 1);
    const QStringList r = run(c, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{OAT}{}{}")});
    EXPECT_TRUE(r.contains(S("VALUE=41.2"))) << r.join(S(" | "));
    ASSERT_TRUE(c->CloseSite(QStringList{}));
    EXPECT_EQ(pollToEnd(c).value(0), S("COMMANDSTATUS=TRUE"));
    // Closing the last client must hang up the call.
    EXPECT_FALSE(modem->inCall());
}

// Everything the modem line carried to the window is counted in, the modem's own answers
// ("OK", "CONNECT") as well as the panel's bytes after the call is up.
TEST_F(AndoverModem, TheModemsDialogueAndThePanelsBytesAreCountedIn) {
    TVntDeviceDriver* c = openClient(modemKeys());
    ASSERT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE")) << lastOpen.join(S(" | "));
    // The link name must begin with "modem COM2 ".
    EXPECT_EQ(window()->LinkName().left(11), S("modem COM2 "));
    EXPECT_EQ(run(c, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{OAT}{}{}")}).value(0),
              S("COMMANDSTATUS=TRUE"));
    // Ticks let the last bytes cross the cable before the counts are compared.
    ticks(10);
    // Side 1 is what the cable carried toward the window, including the modem's CONNECT reply.
    const QByteArray carried = line.cable->written(1);
    EXPECT_TRUE(carried.contains("CONNECT"));
    EXPECT_EQ(window()->Diagnostics().counters().BytesIn, static_cast<quint64>(carried.size()));
    // Out: the modem's commands and dial string as well as what the window typed.
    const QByteArray typed = line.cable->written(0);
    EXPECT_TRUE(typed.startsWith("AT"));
    EXPECT_EQ(window()->Diagnostics().counters().BytesOut, static_cast<quint64>(typed.size()));
}

TEST_F(AndoverModem, AFailedDialLeavesNoOpenLinkBehind) {
    // A callee that never answers makes the dial fail.
    sim::TSimCallee never;
    never.kind = sim::TSimCallee::Kind::NeverAnswers;
    modem->addNumber(S("5550000"), never);
    QStringList keys = modemKeys();
    // Only the phone number differs from modemKeys.
    keys.replaceInStrings(S("PHONENUMBER=5551234"), S("PHONENUMBER=5550000"));
    TVntDeviceDriver* c = openClient(keys);
    EXPECT_EQ(lastOpen.value(0), S("COMMANDSTATUS=FALSE"));
    EXPECT_TRUE(lastOpen.join(S("|")).contains(modemtext::CouldNotConnectModem))
        << lastOpen.join(S("|"));
    // The next open dials again instead of answering "already open" over a line with no call.
    auto answering = sim::AttachInfinityPanel(*modem, S("5550000"));
    answering->addDemoContent();
    ASSERT_TRUE(c->OpenSite(keys));
    // A longer 20000 limit allows for the dial and the logon.
    EXPECT_EQ(pollToEnd(c, 20000).value(0), S("COMMANDSTATUS=TRUE"));
    EXPECT_TRUE(modem->inCall());
    EXPECT_EQ(answering->counters().logons, 1);
    // Clients are dropped while the local answering panel still exists.
    clients.clear();
    FlushDeletes();
}

// A modem site without PHONENUMBER must fail to open with the PhoneRequired text.
TEST_F(AndoverModem, PhoneNumberIsRequired) {
    openClient(siteKeys({S("COMPORT=2"), S("CONNECTIONTYPE=MODEM")}));
    EXPECT_EQ(lastOpen.value(0), S("COMMANDSTATUS=FALSE"));
    EXPECT_TRUE(lastOpen.join(S("|")).contains(modemtext::PhoneRequired));
}

} // namespace
} // namespace vnt::test
