// The lighting site window on virtual time against the simulated panel bus, driven through the
// automation object exactly as a host drives it.
#include "ModemDialer.h"
#include "LightingFixture.h"
#include "ILCStrings.h"
#include "Clock.h"
#include "LedMatrix.h"
#include "SimModem.h"
#include "StringTable.h"

#include <QtEndian>
#include <cstring>

using namespace vnt;
using namespace vnt::test;

namespace {

// The status line each reply in these tests opens with; the tests compare it against value(0), and
// a failure reply carries its error text as value(1).
const QString kTrue = QStringLiteral("COMMANDSTATUS=TRUE");
const QString kFalse = QStringLiteral("COMMANDSTATUS=FALSE");

// Builds a host parameter list with the command first. `more` is a by-value copy, so prepending
// leaves the caller's list alone: Cmd("GETSCHEDULE", {"TIMEPANEL=1"}) gives
// {"COMMAND=GETSCHEDULE", "TIMEPANEL=1"}, and Cmd("SITETIME") gives {"COMMAND=SITETIME"}.
QStringList Cmd(const char* name, QStringList more = {}) {
    more.prepend(QStringLiteral("COMMAND=") + QString::fromLatin1(name));
    return more;
}
// Builds the error line a failed reply carries, which the tests compare against value(1) after a
// FALSE status.
QString Err(const QString& text) {
    return QStringLiteral("COMMANDERROR=") + text;
}
// The result lines after the status lines of a successful reply.
QStringList Results(const QStringList& reply) {
    // The fixed count of three status lines is skipped. A reply with three lines or fewer gives an
    // empty list, so the contains() and value() checks on it fail instead of reading past the end.
    return reply.mid(3);
}

// Reads eight bytes at `at` as a little-endian 64-bit pattern and copies the bits into a double
// with memcpy, which avoids a pointer cast. The caller must leave at + 8 within the array. The
// trend tests read a value at offset 0 and 16 and a time at offset 8 and 24.
double DoubleAt(const QByteArray& bytes, qsizetype at) {
    const quint64 bits = qFromLittleEndian<quint64>(bytes.constData() + at);
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

using Lighting = LightingFixture;

} // namespace

// With the fixture's default panels, panel(0) (panel 1) and panel(2) (panel 3) answer and panel 2
// does not. The list therefore has three entries, the middle one marked as not detected.
TEST_F(Lighting, ConnectDetectsPanelsThroughTheLineHandshake) {
    openClient();
    EXPECT_EQ(lastOpen.value(0), kTrue);
    TILCForm* w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->PanelsKnown);
    EXPECT_TRUE(w->panel(0).Present);
    EXPECT_FALSE(w->panel(1).Present);
    EXPECT_TRUE(w->panel(2).Present);
    EXPECT_EQ(w->panel(0).PanelName, S("Lobby"));
    EXPECT_EQ(w->panel(2).OutputCount, 48);
    EXPECT_EQ(w->panelListEntries(),
              (QStringList{S("01: Lobby"), S("02: Not Detected"), S("03: Garage")}));
    // Every request went out while the driver held the line, and each holding ended.
    EXPECT_EQ(bus->unarbitratedRequests(), 0);
    EXPECT_GT(bus->grants(), 0);
    // Equal request and release counts, and a line no longer held, mean that no detection step
    // left the line taken.
    EXPECT_EQ(bus->lineRequests(), bus->lineReleases());
    EXPECT_FALSE(bus->lineHeld());
    const QStringList b = bodies();
    ASSERT_GE(b.size(), 4);
    // The first two bodies are panel 1's exchanges in order. Each body starts with the two-digit
    // panel number; the SendCommand test shows that 0191 returns the panel's name.
    EXPECT_EQ(b.at(0), S("0183"));
    EXPECT_EQ(b.at(1), S("0191"));
    // Panel 2 is silent: two transactions of five attempts each.
    EXPECT_EQ(b.count(S("0283")), 10);
    // Panel 3 answers at once, so its detection request goes out a single time.
    EXPECT_EQ(b.count(S("0383")), 1);
}

// Token mode is off on the simulated bus. With BP2=TRUE the driver still detects panel 1, yet it
// sends neither a line request nor a release.
TEST_F(Lighting, NoHandshakeWhenTheSiteSaysSo) {
    bus->setTokenMode(false);
    openClient(siteKeys({S("BP2=TRUE")}));
    EXPECT_EQ(lastOpen.value(0), kTrue);
    EXPECT_TRUE(window()->panel(0).Present);
    EXPECT_EQ(bus->lineRequests(), 0);
    EXPECT_EQ(bus->lineReleases(), 0);
}

// With both answering panels taken away, the open still succeeds. The reply carries the NoPanels
// text as an extra error line, PanelsKnown stays false, and the clock panel falls back to local
// time.
TEST_F(Lighting, ConnectWithoutPanelsIsDoneWithTheNoPanelsText) {
    bus->panel(1).present = false;
    bus->panel(3).present = false;
    openClient();
    EXPECT_EQ(lastOpen.value(0), kTrue);
    EXPECT_TRUE(lastOpen.contains(Err(lighting::text::NoPanels))) << lastOpen.join(S("|"));
    EXPECT_FALSE(window()->PanelsKnown);
    EXPECT_TRUE(window()->clockPanelText().startsWith(S("Local Time: ")));
}

// IP1=0 gives a list of 64 entries, where the fixture's own keys give three. Detection runs
// through all 64 on the virtual clock, and SITESTATUS then reports the two panels found.
TEST_F(Lighting, SixtyFourPanelsAreDetectedOnVirtualTimeOnly) {
    openClient(siteKeys({S("IP1=0")}));
    EXPECT_EQ(lastOpen.value(0), kTrue);
    EXPECT_EQ(window()->panelListEntries().size(), 64);
    EXPECT_EQ(window()->panelListEntries().at(63), S("64: Not Detected"));
    // clients.back() is the client that openClient just created.
    const QStringList status = Results(run(clients.back().get(), Cmd("SITESTATUS")));
    EXPECT_TRUE(status.contains(S("01: Lobby - Outputs: 48  Inputs: 48")));
    EXPECT_TRUE(status.contains(S("03: Garage - Outputs: 48  Inputs: 48")));
}

// ioCount99 makes panel 1 report 99 points, which is clamped to 48 so that no point index can pass
// 48. longName makes panel 3's name come back at exactly 33 characters.
TEST_F(Lighting, PanelAnswersOutsideTheirBoundsAreTamed) {
    bus->panel(1).ioCount99 = true;
    bus->panel(3).longName = true;
    openClient();
    EXPECT_EQ(window()->panel(0).OutputCount, 48); // 99 clamped: no index past 48 points
    EXPECT_EQ(window()->panel(2).PanelName.size(), 33);
}

// Each row holds an address as typed and the form the driver normalises it to, or null where the
// address must be refused. The refused rows are panel 65, output 0, output 49 and a bare "In"
// without On or Off. Lower-case "out" and a missing dash are both normalised to "1-Out5".
TEST_F(Lighting, PointVerifyTable) {
    TVntDeviceDriver* c = openClient();
    const struct {
        const char* address;
        const char* normal;
    } rows[] = {{"1-InOn7", "1-InOn7"}, {"13-Out5", "13-Out5"}, {"2-InOff15", "2-InOff15"},
                {"1-out5", "1-Out5"},   {"1Out5", "1-Out5"},    {"65-Out1", nullptr},
                {"1-Out0", nullptr},    {"1-Out49", nullptr},   {"1-In5", nullptr}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.address);
        const QStringList res = run(c, Cmd("POINTVERIFY", {S("POINTNAME=Lamp"),
                                                           S("POINTADDRESS=") + S(r.address)}));
        if (r.normal != nullptr) {
            EXPECT_EQ(res.value(0), kTrue);
            EXPECT_TRUE(res.contains(S("POINTADDRESS=") + S(r.normal))) << res.join(S("|"));
        } else {
            EXPECT_EQ(res.value(0), kFalse);
            EXPECT_EQ(res.value(1), Err(lighting::text::AddressFormat));
        }
    }
}

// Panel 2 is added to the bus under its own name. Before each row its output 3 (outputs[2],
// zero-based) is set to the opposite state, so the check proves the command changed it. An on
// sends body 0202003 and an off sends 0203003.
TEST_F(Lighting, PointModifySwitchesOutputsTheWayTheHostReadsThem) {
    bus->addPanel(2, "Office");
    TVntDeviceDriver* c = openClient();
    const struct {
        const char* assignment;
        bool on;
    } rows[] = {{"=ON", true},    {"=1", true},     {"=TRUE", true}, {"=OFF", false},
                {"=0", false},    {"=FALSE", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.assignment);
        bus->clearLogs();
        bus->panel(2).outputs[2] = !r.on;
        const QStringList res =
            run(c, Cmd("POINTMODIFY", {S("POINT={Lamp}{2-Out3}{") + S(r.assignment) + S("}{}")}));
        EXPECT_EQ(res.value(0), kTrue);
        EXPECT_EQ(bus->panel(2).outputs[2], r.on);
        EXPECT_EQ(bodies(), QStringList{r.on ? S("0202003") : S("0203003")});
    }
    // Inputs cannot be switched, and an empty assignment is refused.
    const QStringList input = run(c, Cmd("POINTMODIFY", {S("POINT={Lamp}{2-InOn3}{=ON}{}")}));
    EXPECT_EQ(input.value(0), kFalse);
    EXPECT_EQ(input.value(1), Err(lighting::text::CouldNotModify));
    const QStringList empty = run(c, Cmd("POINTMODIFY", {S("POINT={Lamp}{2-Out3}{=}{}")}));
    EXPECT_EQ(empty.value(0), kFalse);
}

TEST_F(Lighting, PointModifyFailsWhenThePanelRejects) {
    TVntDeviceDriver* c = openClient();
    // rejecting makes panel 1 refuse the switch, and the host sees CouldNotModify.
    bus->panel(1).rejecting = true;
    const QStringList res = run(c, Cmd("POINTMODIFY", {S("POINT={Lamp}{1-Out3}{=ON}{}")}));
    EXPECT_EQ(res.value(0), kFalse);
    EXPECT_EQ(res.value(1), Err(lighting::text::CouldNotModify));
}

// A slow panel network grants the line late: the driver has asked again meanwhile, and every
// request it sent gets a grant of its own ("*" CR LF, the very text a switch is confirmed
// with), the later ones later still. None of them may be taken for a panel's answer.
TEST_F(Lighting, LateGrantsAreNeverTakenForAnswers) {
    // Output 5 of panel 3 is lit, so its read must give 1 and output 6 must give 0. The outer loop
    // raises the grant delay from 300 to 1000 ms.
    TVntDeviceDriver* c = openClient();
    bus->panel(3).setOutputs(5, 5, true);
    for (const int delayMs : {300, 500, 700, 900, 1000}) {
        SCOPED_TRACE(delayMs);
        bus->setGrantDelayMs(delayMs);
        bus->clearLogs();
        // A silent panel: the switch fails and no output changed.
        bus->panel(1).silent = true;
        const QStringList silent =
            run(c, Cmd("POINTMODIFY", {S("POINT={Lamp}{1-Out3}{=ON}{}")}));
        EXPECT_EQ(silent.value(0), kFalse);
        EXPECT_EQ(silent.value(1), Err(lighting::text::CouldNotModify));
        EXPECT_FALSE(bus->panel(1).outputs[2]);
        // A panel that answers, slowly, is read and switched.
        bus->panel(3).lateMs = 250;
        const QStringList on = run(c, Cmd("POINTGETVALUE", {S("POINT={t}{3-Out5}")}));
        EXPECT_EQ(on.value(0), kTrue);
        EXPECT_TRUE(Results(on).contains(S("VALUE=1"))) << on.join(S("|"));
        const QStringList off = run(c, Cmd("POINTGETVALUE", {S("POINT={t}{3-Out6}")}));
        EXPECT_TRUE(Results(off).contains(S("VALUE=0"))) << off.join(S("|"));
        // outputs[6] is output 7. It is cleared first so the switch that follows can be seen.
        bus->panel(3).outputs[6] = false;
        EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={Lamp}{3-Out7}{=ON}{}")})).value(0), kTrue);
        EXPECT_TRUE(bus->panel(3).outputs[6]);
        // No request went out while a grant of its handshake was still to come.
        for (const auto& r : bus->requests()) {
            if (r.kind == sim::TSimRequest::Kind::Panel) {
                EXPECT_EQ(r.grantsPending, 0) << r.body.constData();
            }
        }
        EXPECT_EQ(bus->unarbitratedRequests(), 0);
        // Puts panel 1 and panel 3 back as they were and runs 30 ticks before the next, longer
        // delay.
        bus->panel(1).silent = false;
        bus->panel(3).lateMs = 0;
        ticks(30);
    }
}

TEST_F(Lighting, AGrantThePollGaveUpOnIsNeverTakenByTheNextExchange) {
    // 3-Out5 is the only point, so each poll pass talks to panel 3. The 60 ticks let a first pass
    // run before grants slow down.
    TVntDeviceDriver* c = openClient();
    bus->panel(3).setOutputs(5, 5, true);
    sendPoints(c, {S("3-Out5")});
    ticks(60);
    // Grants later than the poll waits for its own: passes give up on them, and commands and
    // later passes keep running into the grants still on their way.
    bus->setGrantDelayMs(800);
    bus->panel(1).silent = true;
    // Each round waits, for at most 200 ticks, until the poll sits in state 4. It then moves on 0,
    // 2, 4 or 6 more ticks, so the host's switch lands at a different moment of the poll's wait
    // for a late grant.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // The poll has asked for the line and waits for its grant.
        for (int n = 0; n < 200 && window()->ScanState != 4; ++n) {
            ticks(1);
        }
        ASSERT_EQ(window()->ScanState, 4);
        ticks(round * 2);
        bus->clearLogs();
        const QStringList silent =
            run(c, Cmd("POINTMODIFY", {S("POINT={Lamp}{1-Out3}{=ON}{}")}));
        EXPECT_EQ(silent.value(0), kFalse);
        EXPECT_FALSE(bus->panel(1).outputs[2]);
        for (const auto& r : bus->requests()) {
            if (r.kind == sim::TSimRequest::Kind::Panel) {
                EXPECT_EQ(r.grantsPending, 0) << r.body.constData();
            }
        }
    }
    // With grants prompt again, 60 ticks let the poll bring back panel 3's lit output. This shows
    // that the earlier late grants left the poll working.
    bus->panel(1).silent = false;
    bus->setGrantDelayMs(0);
    ticks(60);
    const QStringList list = Results(run(c, Cmd("GETPOINTSLIST")));
    EXPECT_TRUE(list.contains(S("POINT0={3-Out5}{VALUE=TRUE}"))) << list.join(S("|"));
}

// In setInputs the last value selects the reported state. The rows check that 2 reads as off only
// (InOff 1, InOn 0), 3 as both (InOn and InOff each 1), and that outputs 5 and 6 read 1 and 0.
TEST_F(Lighting, PointGetValueReadsTheRightStateOfTheRightPoint) {
    TVntDeviceDriver* c = openClient();
    bus->panel(3).setInputs(15, 15, 2); // off reported
    bus->panel(3).setInputs(7, 7, 3);   // both
    bus->panel(3).setOutputs(5, 5, true);
    const struct {
        const char* point;
        const char* value;
    } rows[] = {{"3-InOff15", "VALUE=1"}, {"3-InOn15", "VALUE=0"}, {"3-InOn7", "VALUE=1"},
                {"3-InOff7", "VALUE=1"},  {"3-Out5", "VALUE=1"},   {"3-Out6", "VALUE=0"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.point);
        const QStringList res =
            run(c, Cmd("POINTGETVALUE", {S("POINT={t}{") + S(r.point) + S("}")}));
        EXPECT_EQ(res.value(0), kTrue);
        EXPECT_TRUE(Results(res).contains(S(r.value))) << res.join(S("|"));
    }
    // wrongLength makes panel 3's answers the wrong size, and the read then fails.
    bus->panel(3).wrongLength = true;
    const QStringList bad = run(c, Cmd("POINTGETVALUE", {S("POINT={t}{3-Out5}")}));
    EXPECT_EQ(bad.value(0), kFalse);
}

// Four points over two panels. After 120 ticks each read value must match the panel: output 1 on,
// output 2 off, input 2 reported as on.
TEST_F(Lighting, PollKeepsPointValuesCurrent) {
    TVntDeviceDriver* c = openClient();
    bus->panel(1).setOutputs(1, 1, true);
    bus->panel(3).setInputs(2, 2, 1);
    sendPoints(c, {S("1-Out1"), S("1-Out2"), S("3-InOn2"), S("3-InOff2")});
    bus->clearLogs();
    ticks(120);
    const QStringList list = Results(run(c, Cmd("GETPOINTSLIST")));
    EXPECT_TRUE(list.contains(S("POINT0={1-Out1}{VALUE=TRUE}"))) << list.join(S("|"));
    EXPECT_TRUE(list.contains(S("POINT1={1-Out2}{VALUE=FALSE}")));
    EXPECT_TRUE(list.contains(S("POINT2={3-InOn2}{VALUE=TRUE}")));
    EXPECT_TRUE(list.contains(S("POINT3={3-InOff2}{VALUE=FALSE}")));
    // The poll's requests are its own unframed ones, inside the handshake.
    bool sawInputs = false;
    for (const auto& r : bus->requests()) {
        // A poll input request for panel 3 (body 0309) goes out without a frame and with "--" in
        // its check field.
        if (r.kind == sim::TSimRequest::Kind::Panel && r.body == "0309") {
            sawInputs = true;
            EXPECT_FALSE(r.framed);
            EXPECT_EQ(r.check, QByteArray("--"));
        }
    }
    EXPECT_TRUE(sawInputs);
    EXPECT_EQ(bus->unarbitratedRequests(), 0);
    // Values change on the panel and the next passes bring them in.
    bus->panel(1).setOutputs(1, 1, false);
    ticks(120);
    EXPECT_TRUE(Results(run(c, Cmd("GETPOINTSLIST"))).contains(S("POINT0={1-Out1}{VALUE=FALSE}")));
}

// Malformed answers from panel 3 are counted, and after 300 ticks there are at least three. In the
// next 200 ticks no 0307 request is sent to it, and the window is not left Busy.
TEST_F(Lighting, PollGivesUpOnAPanelWithMalformedAnswers) {
    TVntDeviceDriver* c = openClient();
    bus->panel(3).wrongLength = true;
    sendPoints(c, {S("3-Out1")});
    ticks(300);
    EXPECT_GE(window()->panel(2).PollFailures, 3);
    bus->clearLogs();
    ticks(200);
    EXPECT_FALSE(bodies().contains(S("0307"))) << bodies().join(S(","));
    EXPECT_FALSE(window()->Busy);
}

// Panel 1's clock is set 3600 s off. The window's time offset must then come out near 3,600,000
// ms, within a minute, and the clock panel switches to site time.
TEST_F(Lighting, SiteTimeReadsPanelOne) {
    TVntDeviceDriver* c = openClient();
    bus->panel(1).clockOffsetSecs = -3600;
    const QStringList res = run(c, Cmd("SITETIME"));
    EXPECT_EQ(res.value(0), kTrue);
    EXPECT_TRUE(Results(res).value(0).startsWith(S("SITETIME="))) << res.join(S("|"));
    EXPECT_NEAR(static_cast<double>(window()->PanelTimeOffsetMs), 3600000.0, 60000.0);
    EXPECT_TRUE(window()->clockPanelText().startsWith(S("Site Time: ")));
    // An empty status together with a rejecting panel makes SITETIME fail with CouldNotRead.
    bus->panel(1).status = QByteArray(); // too short to carry a clock
    bus->panel(1).rejecting = true;
    const QStringList bad = run(c, Cmd("SITETIME"));
    EXPECT_EQ(bad.value(0), kFalse);
    EXPECT_EQ(bad.value(1), Err(lighting::text::CouldNotRead));
}

// GETSCHEDULE sends the TIMER0 text as a body and answers with a system status, open and close
// times, and the timer's text in that order. The body here names panel 01 and the panel's timer
// T1.
TEST_F(Lighting, SchedulesReadAndWrite) {
    TVntDeviceDriver* c = openClient();
    bus->panel(1).timers["T1"] = "0800-1700 MTWTF";
    const QStringList got =
        run(c, Cmd("GETSCHEDULE", {S("TIMER0=0162T1"), S("TIMEPANEL=1")}));
    ASSERT_EQ(got.value(0), kTrue) << got.join(S("|"));
    const QStringList r = Results(got);
    EXPECT_TRUE(r.value(0).startsWith(S("SYSTEMSTATUS=")));
    EXPECT_TRUE(r.value(1).startsWith(S("OPENCLOSETIMES=")));
    EXPECT_EQ(r.value(2), S("TIMER0=0800-1700 MTWTF"));

    bus->clearLogs();
    // Each SETSCHEDULE timer text goes out as its own body, verbatim and in order.
    const QStringList set = run(c, Cmd("SETSCHEDULE", {S("TIMER0=0161T10800"), S("TIMER1=0161T21700")}));
    EXPECT_EQ(set.value(0), kTrue);
    EXPECT_EQ(bodies(), (QStringList{S("0161T10800"), S("0161T21700")}));
    // A panel that refuses a timer makes the command fail.
    bus->panel(1).rejectNext = 1;
    EXPECT_EQ(run(c, Cmd("SETSCHEDULE", {S("TIMER0=0161T10800")})).value(0), kFalse);
    // Timer texts that would carry another frame are refused before anything is sent.
    bus->clearLogs();
    // The bad texts hold a colon, a frame start "+[", a carriage return, a panel field that is not
    // digits, and a three-character body. Each gets BadTimer, and the byte check after the loop
    // shows that nothing was sent.
    for (const char* bad : {"0161T1:FF", "01+[0201", "0161\r", "XX61T1", "016"}) {
        SCOPED_TRACE(bad);
        const QStringList res = run(c, Cmd("SETSCHEDULE", {S("TIMER0=") + S(bad)}));
        EXPECT_EQ(res.value(0), kFalse);
        EXPECT_EQ(res.value(1), Err(lighting::text::BadTimer));
    }
    EXPECT_TRUE(bodies().isEmpty());
}

// The range 0 to 100 is inclusive, so the image must hold 101 bytes. Each BACKUPUPDATE returns one
// chunk until a reply reports COMPLETE, and five calls are allowed.
TEST_F(Lighting, BackupReadsTheRangeInclusiveByteForByte) {
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(driverCommand(c, S("BACKUPSTART"), {S("BACKUPPANEL=3"), S("BACKUPFROM=0"),
                                                   S("BACKUPTO=100")})
                  .value(0),
              kTrue);
    QByteArray image;
    QStringList chunkBodies;
    for (int i = 0; i < 5; ++i) {
        bus->clearLogs();
        const QStringList res = driverCommand(c, S("BACKUPUPDATE"));
        if (res.contains(S("BACKUPRESULT=COMPLETE"))) {
            EXPECT_EQ(res.value(0), kTrue);
            break;
        }
        chunkBodies += bodies();
        // A chunk is the bare byte array: "AAAA:" hex data CR LF.
        ASSERT_EQ(res.size(), 1) << res.join(S("|"));
        const QString line = res.value(0);
        ASSERT_TRUE(line.startsWith(S("bytes:"))) << res.join(S("|"));
        // The line after "bytes:" is hex of text shaped "AAAA:" + hex + CR LF. mid(5, size - 7)
        // drops the address and colon and the trailing CR LF. For example "0000:0A0B\r\n" has 11
        // characters and yields "0A0B", which is two bytes.
        const QByteArray text = QByteArray::fromHex(line.mid(6).toLatin1());
        ASSERT_TRUE(text.endsWith("\r\n"));
        image += QByteArray::fromHex(text.mid(5, text.size() - 7));
    }
    // Two panel reads cover the range, each starting at its own address (0000, then 0040).
    EXPECT_EQ(chunkBodies, (QStringList{S("033100003F"), S("0331004024")}));
    ASSERT_EQ(image.size(), 101);
    for (int a = 0; a <= 100; ++a) {
        EXPECT_EQ(static_cast<quint8>(image[a]), sim::TSimPanel::InitialByte(3, a)) << a;
    }
    // After the abort the site is no longer locked by the backup.
    EXPECT_EQ(driverCommand(c, S("BACKUPABORT")).value(0), kTrue);
    EXPECT_FALSE(window()->Locked);
}

// The refused rows are an empty range (from equal to to), an end past 16-bit addresses (70000),
// panel 65, and no panel at all. None of the refused starts may leave the site locked.
TEST_F(Lighting, BackupAndRestoreInputsAreChecked) {
    TVntDeviceDriver* c = openClient();
    const struct {
        QStringList params;
        QString error;
    } rows[] = {
        {{S("BACKUPPANEL=3"), S("BACKUPFROM=100"), S("BACKUPTO=100")},
         lighting::text::BackupRangeInvalid},
        {{S("BACKUPPANEL=3"), S("BACKUPFROM=0"), S("BACKUPTO=70000")},
         lighting::text::BackupRangeInvalid},
        {{S("BACKUPPANEL=65"), S("BACKUPFROM=0"), S("BACKUPTO=10")}, lighting::text::BadPanel},
        {{S("BACKUPFROM=0"), S("BACKUPTO=10")}, lighting::text::BadPanel},
    };
    for (const auto& r : rows) {
        const QStringList res = driverCommand(c, S("BACKUPSTART"), r.params);
        EXPECT_EQ(res.value(0), kFalse);
        EXPECT_EQ(res.value(1), Err(r.error));
    }
    EXPECT_FALSE(window()->Locked);
    EXPECT_EQ(driverCommand(c, S("RESTORESTART"), {S("RESTOREPANEL=0")}).value(1),
              Err(lighting::text::BadPanel));
}

TEST_F(Lighting, RestoreWritesBlocksAndReportsProblemsInTheResult) {
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(driverCommand(c, S("RESTORESTART"), {S("RESTOREPANEL=3")}).value(0), kTrue);
    EXPECT_EQ(driverCommand(c, S("RESTORESTATUS")).value(0), kTrue);
    bus->clearLogs();
    EXPECT_EQ(driverCommand(c, S("RESTOREUPDATE"), {S("RESTORELINE=0040:0102\r")}).value(0),
              kTrue);
    EXPECT_EQ(bodies(), QStringList{S("03300040010102")});
    EXPECT_EQ(static_cast<quint8>(bus->panel(3).memory[0x40]), 0x01);
    EXPECT_EQ(static_cast<quint8>(bus->panel(3).memory[0x41]), 0x02);
    bus->clearLogs();
    // Each bad line still gets a TRUE reply, with its problem as a RESTOREERROR line and nothing
    // sent. The rows cover a five-digit address, a frame start inside the data, an odd digit
    // count, and a block at FFFF whose second byte would fall past FFFF.
    const struct {
        const char* line;
        const char* problem;
    } rows[] = {
        {"12345:0102\r", "RESTOREERROR=12345: Invalid Address"},
        {"0040:01:+[0203\r", "RESTOREERROR=0040: Restore data must be an even number of "
                             "hexadecimal digits, at most 512."},
        {"0040:010\r", "RESTOREERROR=0040: Restore data must be an even number of hexadecimal "
                       "digits, at most 512."},
        {"FFFF:0102\r", "RESTOREERROR=FFFF: The memory range must lie within 0000 to FFFF."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        const QStringList res =
            driverCommand(c, S("RESTOREUPDATE"), {S("RESTORELINE=") + S(r.line)});
        EXPECT_EQ(res.value(0), kTrue);
        EXPECT_TRUE(res.contains(S(r.problem))) << res.join(S("|"));
    }
    EXPECT_TRUE(bodies().isEmpty());
    // A block the panel keeps refusing ends the restore and frees the site.
    bus->panel(3).rejecting = true;
    const QStringList rejected =
        driverCommand(c, S("RESTOREUPDATE"), {S("RESTORELINE=0100:AA\r")});
    EXPECT_TRUE(rejected.contains(S("RESTOREERROR=0100: Block Rejected by Panel")));
    EXPECT_FALSE(window()->RestoreActive);
    EXPECT_FALSE(window()->Locked);
    EXPECT_EQ(driverCommand(c, S("RESTOREABORT")).value(0), kTrue);
}

// A backup holds the site lock. Running 20 ticks past kLockTimeoutTicks lets the lock lapse, which
// also ends the backup, so the next BACKUPUPDATE fails with NoBackup.
TEST_F(Lighting, ALapsedLockEndsTheBackup) {
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(driverCommand(c, S("BACKUPSTART"), {S("BACKUPPANEL=1"), S("BACKUPFROM=0"),
                                                   S("BACKUPTO=10")})
                  .value(0),
              kTrue);
    ticks(TSiteForm::kLockTimeoutTicks + 20);
    EXPECT_FALSE(window()->Locked);
    EXPECT_FALSE(window()->BackupActive);
    const QStringList res = driverCommand(c, S("BACKUPUPDATE"));
    EXPECT_EQ(res.value(0), kFalse);
    EXPECT_EQ(res.value(1), Err(lighting::text::NoBackup));
}

TEST_F(Lighting, SendCommandAsTextAndAsBytes) {
    TVntDeviceDriver* c = openClient();
    // Panel 1's name comes back as RETURNVALUE, without its trailing "*" CR LF.
    const QStringList text = driverCommand(c, S("SENDCOMMAND"), {S("COMMANDSTRING=0191")});
    EXPECT_EQ(text.value(0), kTrue);
    EXPECT_TRUE(text.contains(S("RETURNVALUE=Lobby"))) << text.join(S("|"));
    // With RETURNASBYTES=FALSE the reply is a single "bytes:" line of hex holding the panel's
    // whole answer, "*" CR LF included, with no status lines.
    const QStringList bytes = driverCommand(
        c, S("SENDCOMMAND"), {S("COMMANDSTRING=0191"), S("RETURNASBYTES=FALSE")});
    EXPECT_EQ(bytes, QStringList{S("bytes:") + QString::fromLatin1(QByteArray("Lobby*\r\n").toHex())});
    // Raw: the body as given, no frame, and the answer up to a chosen end text.
    bus->clearLogs();
    // ADDCHECKSUM=FALSE sends the text as given, frame characters and all. RESPONSETRIGGER makes
    // the answer end at "*". The bus sees the line request, the unframed request and the release.
    const QStringList raw = driverCommand(
        c, S("SENDCOMMAND"),
        {S("COMMANDSTRING=+[0107--:"), S("ADDCHECKSUM=FALSE"), S("RESPONSETRIGGER=*")});
    EXPECT_EQ(raw.value(0), kTrue);
    ASSERT_EQ(bus->requests().size(), 3u); // line request, the raw poll request, release
    EXPECT_FALSE(bus->requests()[1].framed);
    // Locked by the sender itself: still refused.
    ASSERT_EQ(driverCommand(c, S("LOCKCLIENT")).value(0), kTrue);
    EXPECT_EQ(driverCommand(c, S("SENDCOMMAND"), {S("COMMANDSTRING=0191")}).value(1),
              Err(vnt::text::DriverInUse));
}

// Host text that no request could carry is refused with its reason before anything goes on the
// line, not even a line request.
TEST_F(Lighting, HostTextThatCannotFitIsRefusedBeforeAnythingIsSent) {
    TVntDeviceDriver* c = openClient();
    // A memory write of 256 bytes: 522 characters.
    const QString longest = S("01300000FF") + QString(512, QLatin1Char('0'));
    const QString send = S("DRIVERCOMMAND=SENDCOMMAND");
    const struct {
        const char* name;
        QStringList params;
        QString error;
    } rows[] = {
        {"body one past the longest", {send, S("COMMANDSTRING=") + longest + S("0")},
         S("COMMANDSTRING must be one panel command: 1 to 522 printable characters without ':' "
           "or '[' ('[', checksum and ':' are added).")},
        {"empty body", {send, S("COMMANDSTRING=")},
         S("COMMANDSTRING must be one panel command: 1 to 522 printable characters without ':' "
           "or '[' ('[', checksum and ':' are added).")},
        {"colon in a framed body", {send, S("COMMANDSTRING=0101:FF")},
         S("COMMANDSTRING must be one panel command: 1 to 522 printable characters without ':' "
           "or '[' ('[', checksum and ':' are added).")},
        {"second frame in a framed body", {send, S("COMMANDSTRING=0191+[0204")},
         S("COMMANDSTRING must be one panel command: 1 to 522 printable characters without ':' "
           "or '[' ('[', checksum and ':' are added).")},
        {"line end in a framed body", {send, S("COMMANDSTRING=0191\r\n")},
         S("COMMANDSTRING must be one panel command: 1 to 522 printable characters without ':' "
           "or '[' ('[', checksum and ':' are added).")},
        {"raw text one past the longest frame",
         {send, S("ADDCHECKSUM=FALSE"), S("COMMANDSTRING=") + QString(529, QLatin1Char('A'))},
         S("COMMANDSTRING sent without a checksum must be 1 to 528 characters of 8 bits.")},
        {"raw text beyond 8 bits",
         {send, S("ADDCHECKSUM=FALSE"), S("COMMANDSTRING=+[01") + QChar(0x3A9) + S("--:")},
         S("COMMANDSTRING sent without a checksum must be 1 to 528 characters of 8 bits.")},
        {"end text too long",
         {send, S("COMMANDSTRING=0191"), S("RESPONSETRIGGER=") + QString(256, QLatin1Char('*'))},
         S("RESPONSETRIGGER must be 1 to 255 characters of 8 bits.")},
        {"empty end text", {send, S("COMMANDSTRING=0191"), S("RESPONSETRIGGER=")},
         S("RESPONSETRIGGER must be 1 to 255 characters of 8 bits.")},
        {"restore block past 256 bytes",
         {S("DRIVERCOMMAND=RESTOREUPDATE"),
          S("RESTORELINE=0040:") + QString(514, QLatin1Char('A')) + S("\r")},
         QString()},
    };
    // A restore is started and aborted before the logs are cleared, so whatever that puts on the
    // line does not count against the check that nothing was sent.
    ASSERT_EQ(driverCommand(c, S("RESTORESTART"), {S("RESTOREPANEL=3")}).value(0), kTrue);
    ASSERT_EQ(driverCommand(c, S("RESTOREABORT")).value(0), kTrue);
    bus->clearLogs();
    // The row with an empty error is the restore line of 514 hex digits, one byte past 256. Its
    // problem comes back inside a TRUE reply as a RESTOREERROR, not as a refusal.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.error.isEmpty()) {
            // Problems of a restore line come back in the result.
            ASSERT_EQ(driverCommand(c, S("RESTORESTART"), {S("RESTOREPANEL=3")}).value(0), kTrue);
            const QStringList res = run(c, QStringList{S("COMMAND=GETDATA")} + r.params);
            EXPECT_TRUE(res.contains(S("RESTOREERROR=0040: ") + lighting::text::BadRestoreData))
                << res.join(S("|"));
            EXPECT_EQ(driverCommand(c, S("RESTOREABORT")).value(0), kTrue);
            continue;
        }
        const QStringList res = run(c, QStringList{S("COMMAND=GETDATA")} + r.params);
        EXPECT_EQ(res.value(0), kFalse);
        EXPECT_EQ(res.value(1), Err(r.error));
    }
    // Timers and points beyond what a panel command can name.
    for (const QStringList& params :
         {Cmd("SETSCHEDULE", {S("TIMER0=0161") + QString(61, QLatin1Char('T'))}),
          Cmd("GETSCHEDULE", {S("TIMER0=0162T1"), S("TIMEPANEL=65")}),
          Cmd("POINTMODIFY", {S("POINT={Lamp}{65-Out1}{=ON}{}")}),
          Cmd("POINTMODIFY", {S("POINT={Lamp}{1-Out49}{=ON}{}")}),
          Cmd("POINTGETVALUE", {S("POINT={t}{1-InOn99999999999}")})}) {
        SCOPED_TRACE(params.join(S(" ")).left(80).toStdString());
        EXPECT_EQ(run(c, params).value(0), kFalse);
    }
    // None of the refusals above may have put a byte on the line, not even a line request.
    EXPECT_TRUE(bus->byteLog().isEmpty()) << bus->byteLog().left(80).toHex().constData();
    // The longest body and the longest raw text go out.
    EXPECT_EQ(driverCommand(c, S("SENDCOMMAND"), {S("COMMANDSTRING=") + longest}).value(0),
              kTrue);
    EXPECT_TRUE(bodies().contains(longest));
    bus->clearLogs();
    // "+[0107--:" is 9 characters, and 519 spaces bring the raw text to 528, the longest accepted.
    // The bus still finds the body 0107 inside it.
    const QString raw = S("+[0107--:") + QString(519, QLatin1Char(' '));
    EXPECT_EQ(driverCommand(c, S("SENDCOMMAND"), {S("COMMANDSTRING=") + raw, S("ADDCHECKSUM=NO"),
                                                   S("RESPONSETRIGGER=*")})
                  .value(0),
              kTrue);
    EXPECT_TRUE(bodies().contains(S("0107")));
}

// Ticks are 100 ms, so 10 * 60 * 20 ticks are 1200 s. From 08:00 this runs to 08:20, past the
// 08:15 sample. The next 15 minutes run to 08:35, past the 08:30 sample, and output 1 is cleared
// in between.
TEST_F(Lighting, TrendsCollectQuarterHoursAndReturnTheNewestFirst) {
    bus->panel(3).setOutputs(1, 1, true);
    TVntDeviceDriver* c = openClient(siteKeys({S("SP3=3,5")}));
    // 08:00 start: samples at 08:15 and 08:30.
    ticks(10 * 60 * 20);
    bus->panel(3).setOutputs(1, 1, false);
    ticks(10 * 60 * 15);
    const QStringList res = run(c, Cmd("GETTRENDDATA", {S("TRENDPOINT0={a}{b}{3-Out1}"),
                                                        S("TRENDPOINT1={a}{b}{1-Out1}")}));
    ASSERT_EQ(res.value(0), kTrue);
    const QStringList r = Results(res);
    // The trend comes back as a single "bytes:" line of 1537 bytes, with slots of 16 bytes read
    // newest first: a value at offset 0, its time at 8, and the next slot at 16 and 24.
    ASSERT_TRUE(r.value(0).startsWith(S("bytes:"))) << res.join(S("|"));
    const QByteArray data = QByteArray::fromHex(r.value(0).mid(6).toLatin1());
    ASSERT_EQ(data.size(), 1537);
    EXPECT_EQ(DoubleAt(data, 0), 0.0);  // 08:30: off
    EXPECT_EQ(DoubleAt(data, 16), 1.0); // 08:15: on
    const double t0 = DoubleAt(data, 8);
    const double t1 = DoubleAt(data, 24);
    // Times count in days, so multiplying the difference by 24 * 60 gives minutes. 08:30 minus
    // 08:15 gives 15.
    EXPECT_NEAR((t0 - t1) * 24 * 60, 15.0, 0.01);
    EXPECT_EQ(data.mid(32, 16), QByteArray(16, '\0')); // nothing before 08:15
    EXPECT_EQ(r.value(1), QString());                   // panel 1 is not collected

    // Another client opening the same site keeps what was collected.
    TVntDeviceDriver* other = openClient(siteKeys({S("SP3=3,5")}));
    const QStringList again =
        run(other, Cmd("GETTRENDDATA", {S("TRENDPOINT0={a}{b}{3-Out1}")}));
    EXPECT_EQ(Results(again).value(0), r.value(0));
}

// Panel 3 is silent across 08:30, so that sample fails and its slot is 16 zero bytes. The 08:15
// slot behind it still holds 1.0.
TEST_F(Lighting, ATrendSampleThatFailsIsAnInvalidSlot) {
    TVntDeviceDriver* c = openClient(siteKeys({S("SP3=3")}));
    bus->panel(3).setOutputs(1, 1, true);
    ticks(10 * 60 * 20); // 08:15 sampled
    bus->panel(3).silent = true;
    ticks(10 * 60 * 15); // 08:30 fails
    bus->panel(3).silent = false;
    const QStringList res = run(c, Cmd("GETTRENDDATA", {S("T={a}{b}{3-Out1}")}));
    const QByteArray data = QByteArray::fromHex(Results(res).value(0).mid(6).toLatin1());
    ASSERT_EQ(data.size(), 1537);
    EXPECT_EQ(data.left(16), QByteArray(16, '\0')); // 08:30: failed
    EXPECT_EQ(DoubleAt(data, 16), 1.0);             // 08:15: good
}

TEST_F(Lighting, ATrendSampleLeavesAnUncollectedResultToItsOwner) {
    TVntDeviceDriver* c = openClient(siteKeys({S("SP3=3")}));
    // Steps one tick at a time to five seconds before the quarter hour.
    while (clock.localTime() < QDateTime(QDate(2026, 3, 2), QTime(8, 14, 55))) {
        ticks(1);
    }
    // A result the host has not collected yet when the quarter hour comes (08:15, ten seconds
    // later; an uncollected result is kept for longer than that).
    exec(c, Cmd("SITESTATUS"));
    ticks(100);
    EXPECT_TRUE(window()->trendTime(0).isNull()); // no sample while the result waits
    const QStringList res = pollToEnd(c);
    EXPECT_EQ(res.value(0), kTrue);
    EXPECT_TRUE(Results(res).value(0).startsWith(S("Site: "))) << res.join(S("|"));
    // Once pollToEnd has collected the result, five ticks are enough for the postponed sample to
    // be taken.
    ticks(5);
    EXPECT_FALSE(window()->trendTime(0).isNull()); // the sample followed
}

TEST_F(Lighting, EndingAPollPassGivesTheLineBack) {
    TVntDeviceDriver* c = openClient();
    sendPoints(c, {S("1-Out1"), S("3-InOn1")});
    TILCForm* w = window();
    // States 5 to 8 fall within a pass that holds the line, which is checked before Block is set.
    ASSERT_TRUE(clock.runUntil([&] { return w->ScanState >= 5 && w->ScanState <= 8; }, 60000));
    ASSERT_TRUE(bus->lineHeld());
    // The operator checks Block in the middle of the pass.
    w->SetBlock(true);
    // Within two ticks of Block the poll drops to state 0 and the line is released. Clearing Block
    // leaves the window not Busy.
    ticks(2);
    EXPECT_EQ(w->ScanState, 0);
    EXPECT_FALSE(bus->lineHeld());
    w->SetBlock(false);
    EXPECT_FALSE(w->Busy);
    // And the poll goes on afterwards.
    ticks(100);
    EXPECT_TRUE(Results(run(c, Cmd("GETPOINTSLIST"))).contains(S("POINT0={1-Out1}{VALUE=FALSE}")));
}

TEST_F(Lighting, AnAnswerPastTheCaptureLimitIsMalformed) {
    TVntDeviceDriver* c = openClient();
    // setPacing(false) lets the simulated bus send the oversized name. An answer 10 bytes past
    // kCaptureLimit fails, while 5000 bytes come back whole.
    bus->setPacing(false);
    bus->panel(1).name = QByteArray(TILCForm::kCaptureLimit + 10, 'A');
    const QStringList res = driverCommand(c, S("SENDCOMMAND"), {S("COMMANDSTRING=0191")});
    EXPECT_EQ(res.value(0), kFalse);
    // A long answer below the limit is taken whole.
    bus->panel(1).name = QByteArray(5000, 'B');
    const QStringList ok = driverCommand(c, S("SENDCOMMAND"), {S("COMMANDSTRING=0191")});
    EXPECT_EQ(ok.value(0), kTrue);
    EXPECT_TRUE(ok.contains(S("RETURNVALUE=") + QString(5000, QLatin1Char('B'))));
}

TEST_F(Lighting, OperatorActionsWaitForTheLine) {
    TVntDeviceDriver* c = openClient();
    TILCForm* w = window();
    // Free line: a click on output 5 switches it and the light follows.
    ASSERT_TRUE(w->operatorToggleOutput(4));
    EXPECT_TRUE(bus->panel(1).outputs[4]);
    EXPECT_TRUE(w->outputMatrix()->isLit(4));
    EXPECT_EQ(w->outputMatrix()->caption(0), S("01"));
    // Locked by a host: refused, nothing sent.
    ASSERT_EQ(driverCommand(c, S("LOCKCLIENT")).value(0), kTrue);
    bus->clearLogs();
    EXPECT_FALSE(w->operatorToggleOutput(4));
    EXPECT_FALSE(w->operatorSweep(true, true));
    EXPECT_FALSE(w->operatorSend(S("0101")));
    EXPECT_TRUE(bodies().isEmpty());
    EXPECT_EQ(driverCommand(c, S("UNLOCKCLIENT")).value(0), kTrue);
    // A command waiting to run: refused too.
    exec(c, Cmd("POINTGETVALUE", {S("POINT={t}{1-Out5}")}));
    EXPECT_FALSE(w->operatorRefresh());
    pollToEnd(c);
    EXPECT_TRUE(w->operatorSweep(false, true));
    for (bool on : bus->panel(1).outputs) {
        EXPECT_FALSE(on);
    }
}

// Input state 1 shows green and state 2 shows red. Output 9 (index 8) is lit and index 7 is not.
TEST_F(Lighting, LedMatrixShowsOutputsAndInputs) {
    bus->panel(1).setOutputs(9, 9, true);
    bus->panel(1).setInputs(2, 2, 1);
    bus->panel(1).setInputs(3, 3, 2);
    openClient();
    TILCForm* w = window();
    ASSERT_TRUE(w->operatorRefresh());
    EXPECT_TRUE(w->outputMatrix()->isLit(8));
    EXPECT_FALSE(w->outputMatrix()->isLit(7));
    EXPECT_TRUE(w->inputMatrix()->isLit(1));
    EXPECT_EQ(w->inputMatrix()->colour(1), QColor(0, 255, 0));
    EXPECT_TRUE(w->inputMatrix()->isLit(2));
    EXPECT_EQ(w->inputMatrix()->colour(2), QColor(Qt::red));
    // Column c, row r is point 8c + r: the second column's top cell is output 9.
    const int cell = w->outputMatrix()->width() / TLedMatrix::kColumns;
    EXPECT_EQ(w->outputMatrix()->indexAt(QPoint(cell + 2, 2)), 8);
    EXPECT_EQ(w->outputMatrix()->indexAt(QPoint(5 * cell + 2, 7 * cell + 2)), 47);
}

TEST_F(Lighting, TerminalPaneShowsWhatTheLineCarries) {
    // The terminal keeps at most 10 rows of at most 40 characters, and it must show panel 3's
    // answer, name and "*" included.
    TVntDeviceDriver* c = openClient();
    driverCommand(c, S("SENDCOMMAND"), {S("COMMANDSTRING=0391")});
    const QStringList rows = window()->terminalText().split(QLatin1Char('\n'));
    EXPECT_LE(rows.size(), 10);
    for (const QString& row : rows) {
        EXPECT_LE(row.size(), 40) << row;
    }
    EXPECT_TRUE(window()->terminalText().contains(S("Garage*"))) << window()->terminalText();
}

// OFFLINE=TRUE answers SITESTATUS with the description and "Offline". Point, time and SENDCOMMAND
// requests fail, GETALARMS succeeds, and nothing goes on the line.
TEST_F(Lighting, OfflineSiteAnswersWithoutPanels) {
    TVntDeviceDriver* c = openClient(siteKeys({S("OFFLINE=TRUE")}));
    const QStringList status = run(c, Cmd("SITESTATUS"));
    EXPECT_EQ(Results(status), (QStringList{S("Hall"), S("Offline")}));
    EXPECT_EQ(run(c, Cmd("POINTGETVALUE", {S("POINT={t}{1-Out5}")})).value(0), kFalse);
    EXPECT_EQ(run(c, Cmd("SITETIME")).value(0), kFalse);
    EXPECT_EQ(run(c, Cmd("GETALARMS")).value(0), kTrue);
    EXPECT_EQ(driverCommand(c, S("SENDCOMMAND"), {S("COMMANDSTRING=0191")}).value(0), kFalse);
    EXPECT_TRUE(bodies().isEmpty());
}

// Both commands fail with CommandNotSupported, even with a valid point given.
TEST_F(Lighting, UnsupportedCommands) {
    TVntDeviceDriver* c = openClient();
    for (const char* name : {"SENDDATA", "POINTGETDISABLED"}) {
        const QStringList res = run(c, Cmd(name, {S("POINT={t}{1-Out1}")}));
        EXPECT_EQ(res.value(0), kFalse);
        EXPECT_EQ(res.value(1), Err(vnt::text::CommandNotSupported));
    }
}

TEST_F(Lighting, LastClientLeavingDuringAnExchange) {
    TVntDeviceDriver* c = openClient();
    // Panel 1 answers 500 ms late, and the timer clears every client at 400 ms, in the middle of
    // the read. After 50 ticks and the deferred deletes, the site window is gone and the port pair
    // is not left open at both ends.
    bus->panel(1).lateMs = 500;
    // The host goes away while the read waits for its late answer.
    Timer leave([this] { clients.clear(); });
    leave.setSingleShot(true);
    leave.start(400);
    exec(c, Cmd("POINTGETVALUE", {S("POINT={t}{1-Out5}")}));
    ticks(50);
    FlushDeletes();
    EXPECT_EQ(mainForm->siteWindow(S("Hall")), nullptr);
    EXPECT_FALSE(simPort->isOpen() && cable->isOpen(0));
}

// The last host leaving in the middle of detecting 64 panels: the attempt in progress ends,
// nothing more goes on the line for it, and the window goes.
TEST_F(Lighting, TheLastHostLeavingEndsTheWorkWithTheAttemptInProgress) {
    // The site is opened without waiting for the reply. A timer drops every client 3 s into
    // detecting 64 panels, while silent panel 2 is still being retried.
    TVntDeviceDriver* c = newClient();
    ASSERT_TRUE(c->SetOptions(QStringList{S("VERSIONCHECK=1.7")}));
    // Panel 2 is silent: its detection takes about 9 s; the host leaves 3 s into it.
    Timer leave([this] { clients.clear(); });
    leave.setSingleShot(true);
    leave.start(3000);
    ASSERT_TRUE(c->OpenSite(siteKeys({S("IP1=0")})));
    ticks(600);
    FlushDeletes();
    EXPECT_EQ(mainForm->siteWindow(S("Hall")), nullptr);
    // At most five 0283 requests (a single transaction's attempts) and no 0383 show that detection
    // stopped with the attempt in progress and left the line free.
    const QStringList b = bodies();
    EXPECT_TRUE(b.contains(S("0283")));
    EXPECT_LE(b.count(S("0283")), 5) << b.join(S(","));
    EXPECT_FALSE(b.contains(S("0383"))) << b.join(S(","));
    EXPECT_FALSE(bus->lineHeld());
}

// While client a's read is pending, b's SITETIME is not accepted. Once a has collected its own
// VALUE=0, b runs SITETIME on its own.
TEST_F(Lighting, TwoClientsShareTheSiteAndEachGetsItsOwnResult) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    exec(a, Cmd("POINTGETVALUE", {S("POINT={t}{1-Out5}")}));
    const QStringList busy = exec(b, Cmd("SITETIME"));
    EXPECT_NE(busy.value(0), kTrue);
    const QStringList ra = pollToEnd(a);
    EXPECT_EQ(ra.value(0), kTrue);
    EXPECT_TRUE(Results(ra).contains(S("VALUE=0")));
    const QStringList rb = run(b, Cmd("SITETIME"));
    EXPECT_EQ(rb.value(0), kTrue);
    EXPECT_TRUE(Results(rb).value(0).startsWith(S("SITETIME=")));
}

namespace {

// A second port pair stands in for the modem line. Its end 1 drives a simulated modem whose
// carrier sets the third of end 0's line inputs. Calls to 5551234 feed a remote bus carrying panel
// 2, whose answers go back through the modem.
class LightingModem : public LightingFixture {
protected:
    LightingModem() {
        modemCable = &comports.add(2);
        modemSide = std::make_unique<TComPort>();
        modemSide->openOnDevice(modemCable->end(1));
        modem = std::make_unique<sim::TSimModem>(modemSide.get());
        modem->setCarrierOutput([this](bool on) {
            modemCable->setLineInputs(0, TLineStates{true, true, on, false});
        });
        // The carrier starts low, before any call.
        modemCable->setLineInputs(0, TLineStates{true, true, false, false});
        modem->watchDtr(true);
        remoteBus = std::make_unique<sim::TSimLightingBus>(
            [this](const QByteArray& d) { modem->sendFromRemote(d); });
        remoteBus->addPanel(2, "Annex");
        // Data from the call goes into the remote bus, and a hang-up resets the remote bus's line.
        sim::TSimCallee callee;
        callee.onData = [this](const QByteArray& d) { remoteBus->feed(d); };
        callee.onHangUp = [this] { remoteBus->resetLine(); };
        modem->addNumber(S("5551234"), callee);
    }
    // Clients go and deferred deletes run while the modem and remote bus still exist. The remote
    // bus then goes before the modem its send callback uses, and the modem before the port it was
    // built on.
    ~LightingModem() override {
        clients.clear();
        FlushDeletes();
        remoteBus.reset();
        modem.reset();
        modemSide.reset();
    }
    // The site keys for the modem pair on port 2 and the number the modem knows. The remote bus
    // carries panel 2, read back as panel(1).
    QStringList modemKeys() const {
        return {S("DESCRIPTION=Hall"), S("COMPORT=2"), S("CONNECTIONTYPE=MODEM"),
                S("PHONENUMBER=5551234"), S("IP1=2")};
    }

    // Owned by the fixture's comports collection; only its line inputs are set here.
    sim::TMemoryPortPair* modemCable = nullptr;
    std::unique_ptr<TComPort> modemSide;
    std::unique_ptr<sim::TSimModem> modem;
    std::unique_ptr<sim::TSimLightingBus> remoteBus;
};

} // namespace

// Closing ends the call. Opening again must dial again: the open succeeds within 20 s and a call
// is up.
TEST_F(LightingModem, DialsDetectsAndHangsUp) {
    TVntDeviceDriver* c = openClient(modemKeys());
    ASSERT_EQ(lastOpen.value(0), kTrue) << lastOpen.join(S("|"));
    EXPECT_TRUE(window()->panel(1).Present);
    EXPECT_EQ(window()->panel(1).PanelName, S("Annex"));
    EXPECT_TRUE(modem->inCall());
    EXPECT_TRUE(c->CloseSite(QStringList{}));
    pollToEnd(c);
    EXPECT_FALSE(modem->inCall());
    // Opening again dials again instead of answering over a line with no call.
    EXPECT_TRUE(c->OpenSite(modemKeys()));
    EXPECT_EQ(pollToEnd(c, 20000).value(0), kTrue);
    EXPECT_TRUE(modem->inCall());
}

// A number that never answers ends the open as FALSE with CouldNotConnectModem.
TEST_F(LightingModem, ADialNobodyAnswersEndsFailed) {
    sim::TSimCallee never;
    never.kind = sim::TSimCallee::Kind::NeverAnswers;
    modem->addNumber(S("5550000"), never);
    QStringList keys = modemKeys();
    keys.replaceInStrings(S("PHONENUMBER=5551234"), S("PHONENUMBER=5550000"));
    openClient(keys);
    EXPECT_EQ(lastOpen.value(0), kFalse);
    EXPECT_EQ(lastOpen.value(1), Err(modemtext::CouldNotConnectModem));
}

// Without a phone number the open fails with PhoneRequired. The first client and its window are
// cleared between opens, with deletes flushed on both sides of clients.clear(). A number
// containing ";" and more text is refused.
TEST_F(LightingModem, PhoneNumberIsRequiredAndChecked) {
    openClient({S("DESCRIPTION=Hall"), S("COMPORT=2"), S("CONNECTIONTYPE=MODEM")});
    EXPECT_EQ(lastOpen.value(1), Err(modemtext::PhoneRequired));
    FlushDeletes();
    clients.clear();
    FlushDeletes();
    openClient({S("DESCRIPTION=Hall"), S("COMPORT=2"), S("CONNECTIONTYPE=MODEM"),
                S("PHONENUMBER=555;ATH")});
    EXPECT_EQ(lastOpen.value(0), kFalse);
}
