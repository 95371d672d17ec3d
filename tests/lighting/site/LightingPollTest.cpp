// The lighting window's background poll on virtual time against the simulated panel bus at
// 38400 baud: a pass (one panel's line handshake, inputs, outputs and release) follows the line
// at once, while the pause between passes and the give-up on a silent panel keep to the process
// ticks, and a host command waits for the pass in flight only.
#include "LightingFixture.h"

#include <algorithm>

using namespace vnt;
using namespace vnt::test;

namespace {

const QString kTrue = QStringLiteral("COMMANDSTATUS=TRUE");
const QString kWaiting = QStringLiteral("COMMANDSTATUS=Waiting for driver...");

// Line time of what crossed the simulated line since its logs were cleared (both directions,
// 10 bits a character, the line-free tokens left out) plus the bus's reply delay for every
// grant and for every answer of a present panel: what the work takes with no waiting of the
// driver's own.
double WireFloorMs(const sim::TSimLightingBus& bus) {
    int answered = 0;
    for (const auto& r : bus.requests()) {
        if (r.kind == sim::TSimRequest::Kind::LineRequest ||
            (r.kind == sim::TSimRequest::Kind::Panel && r.arbitrated && r.panel >= 1 &&
             bus.panel(r.panel).present && !bus.panel(r.panel).silent)) {
            ++answered;
        }
    }
    const QByteArray sent = bus.sentLog();
    const qsizetype tokenBytes = sent.count("[FE92EB:") * 8;
    const auto bytes = static_cast<double>(bus.byteLog().size() + sent.size() - tokenBytes);
    return bytes * 10.0 * 1000.0 / bus.baudRate() + answered * bus.replyDelayMs();
}

// Eight panels (1 to 8) on the line, a points list with output 1 and input 1 of each.
class LightingPoll : public LightingFixture {
protected:
    LightingPoll() {
        for (int p : {2, 4, 5, 6, 7, 8}) {
            bus->addPanel(p);
        }
    }
    TVntDeviceDriver* openEight() {
        TVntDeviceDriver* c = openClient(siteKeys({S("IP1=8")}));
        QStringList keys;
        for (int p = 1; p <= 8; ++p) {
            keys << QStringLiteral("%1-Out1").arg(p) << QStringLiteral("%1-InOn1").arg(p);
        }
        EXPECT_EQ(sendPoints(c, keys).value(0), kTrue);
        return c;
    }
    // A pass holds or asks for the line (from its handshake to its release).
    bool inPass() {
        const int s = window()->ScanState;
        return s >= 2 && s <= 900;
    }
    // Runs on to the pause after the pass of panel `number`.
    void toPauseAfter(int number) {
        ASSERT_TRUE(clock.runUntil(
            [&] { return window()->ScanState == 901 && window()->ScanIndex == number - 1; },
            60000));
    }
    qint64 toPassStart() {
        EXPECT_TRUE(clock.runUntil([&] { return inPass(); }, 60000));
        return clock.monotonicMs();
    }
    qint64 toPassEnd() {
        EXPECT_TRUE(clock.runUntil([&] { return !inPass(); }, 60000));
        return clock.monotonicMs();
    }
    // The release the pass sent reaches the line within the millisecond.
    bool lineFreeAtOnce() {
        return clock.runUntil([&] { return !bus->lineHeld(); }, 1);
    }
    // Arrival time of the first request with this body since the logs were cleared (-1: none).
    qint64 requestAt(const QByteArray& body) const {
        for (const auto& r : bus->requests()) {
            if (r.kind == sim::TSimRequest::Kind::Panel && r.body == body) {
                return r.atMs;
            }
        }
        return -1;
    }
};

} // namespace

// One cycle over the eight panels: the same requests in the same order as ever (inputs, then
// outputs, panel by panel), each pass within 1.5 times its wire floor (a step a tick took more
// than twice it), and between passes the pause of ten whole ticks after the release.
TEST_F(LightingPoll, ACycleFollowsTheLineInItsOrderWithThePauseBetweenPasses) {
    TVntDeviceDriver* c = openEight();
    toPauseAfter(8);
    double passesMs = 0;
    double floorMs = 0;
    qint64 lastRelease = -1;
    QStringList cycleBodies;
    for (int panel = 1; panel <= 8; ++panel) {
        SCOPED_TRACE(panel);
        const qint64 start = toPassStart();
        bus->clearLogs();
        EXPECT_EQ(window()->ScanIndex, panel - 1);
        if (lastRelease >= 0) {
            EXPECT_GE(start - lastRelease, 1000);
            EXPECT_LE(start - lastRelease, 1100);
        }
        const qint64 end = toPassEnd();
        EXPECT_TRUE(lineFreeAtOnce());
        EXPECT_FALSE(window()->Busy);
        passesMs += static_cast<double>(end - start);
        floorMs += WireFloorMs(*bus);
        lastRelease = end;
        cycleBodies += bodies();
    }
    QStringList expected;
    for (int panel = 1; panel <= 8; ++panel) {
        expected << QStringLiteral("%1").arg(panel, 2, 10, QLatin1Char('0')) + S("09")
                 << QStringLiteral("%1").arg(panel, 2, 10, QLatin1Char('0')) + S("07");
    }
    EXPECT_EQ(cycleBodies, expected);
    EXPECT_GT(floorMs, 600.0);
    EXPECT_LE(passesMs, 1.5 * floorMs) << "passes " << passesMs << " ms, floor " << floorMs;
    // Every point was read.
    const QStringList list = run(c, {S("COMMAND=GETPOINTSLIST")});
    EXPECT_EQ(list.size(), 3 + 16) << list.join(S("|"));
}

// The poll does not spin: a pass takes a handful of steps, and in the pause after it the poll
// takes one step a tick while the line's tokens keep arriving every 50 ms.
TEST_F(LightingPoll, ThePollTakesOneStepATickInThePause) {
    openEight();
    toPauseAfter(8);
    toPassStart();
    const qint64 beforePass = window()->ScanSteps;
    toPassEnd();
    EXPECT_LE(window()->ScanSteps - beforePass, 12);
    ASSERT_TRUE(lineFreeAtOnce());
    const qint64 pauseStart = clock.monotonicMs();
    const qint64 beforePause = window()->ScanSteps;
    bus->clearLogs();
    ticks(9);
    EXPECT_EQ(window()->ScanState, 901);
    EXPECT_GE(bus->tokensSent(), 17);
    EXPECT_TRUE(bus->byteLog().isEmpty()); // nothing sent in the pause
    const qint64 elapsedTicks = (clock.monotonicMs() - pauseStart) / 100;
    EXPECT_LE(window()->ScanSteps - beforePause, elapsedTicks + 1);
}

// A panel that stops answering is given up on as before: six ticks after its inputs request
// (then the port is reopened after the silent line, 0.1 s), the line goes back, nothing more is
// asked of it in that pass, and the next pass takes the next panel after the pause.
TEST_F(LightingPoll, ASilentPanelIsGivenUpOnAfterSixTicks) {
    openEight();
    toPauseAfter(4);
    bus->panel(5).silent = true;
    toPassStart();
    bus->clearLogs();
    ASSERT_EQ(window()->ScanIndex, 4);
    const qint64 end = toPassEnd();
    const qint64 asked = requestAt("0509");
    ASSERT_GE(asked, 0);
    EXPECT_GT(end - asked, 500);
    EXPECT_LE(end - asked, 700);
    EXPECT_EQ(requestAt("0507"), -1);
    EXPECT_TRUE(lineFreeAtOnce());
    EXPECT_EQ(window()->panel(4).PollFailures, 0); // silence is no malformed answer
    bus->clearLogs();
    toPassStart();
    EXPECT_EQ(window()->ScanIndex, 5);
    toPassEnd();
    EXPECT_EQ(bodies(), (QStringList{S("0609"), S("0607")}));
}

// A host command during a pass is told to wait and starts as soon as that pass has given the
// line back: it waits for no more than the rest of the pass in flight (its wire time, the reply
// delay of the answer on its way, and a host's retry 10 ms apart), whatever the panels' reply
// delay, and the pass finishes its reads first.
TEST_F(LightingPoll, AHostCommandDuringAPassWaitsForThatPassOnly) {
    TVntDeviceDriver* c = openEight();
    bus->panel(2).setOutputs(4, 4, true);
    const struct {
        const char* command;
        const char* point;
        const char* result;
    } commands[] = {
        {"POINTGETVALUE", "POINT={t}{2-Out4}", "VALUE=1"},
        {"POINTMODIFY", "POINT={Lamp}{6-Out3}{=ON}{}", nullptr},
    };
    for (const int replyDelayMs : {20, 35, 60}) {
        bus->setReplyDelayMs(replyDelayMs);
        for (const auto& row : commands) {
            SCOPED_TRACE(QStringLiteral("%1 ms, %2").arg(replyDelayMs).arg(S(row.command)));
            toPauseAfter(3);
            toPassStart();
            bus->clearLogs();
            // The panel's inputs are on their way.
            ASSERT_TRUE(clock.runUntil([&] { return window()->ScanState == 6; }, 5000));
            const qint64 asked = clock.monotonicMs();
            const QStringList pass = bodies();
            bus->clearLogs();
            const QStringList params{S("COMMAND=") + S(row.command), S(row.point)};
            ASSERT_EQ(exec(c, params).value(0), kWaiting);
            QString first = kWaiting;
            for (int n = 0; n < 100 && first == kWaiting; ++n) {
                clock.advance(10);
                first = exec(c, params).value(0);
            }
            const qint64 accepted = clock.monotonicMs();
            const double rest = WireFloorMs(*bus) + replyDelayMs;
            EXPECT_NE(first, kWaiting);
            EXPECT_LE(static_cast<double>(accepted - asked), rest + 10.0)
                << "waited " << accepted - asked << " ms, the rest of the pass " << rest;
            // The pass read both of its panel's tables before the command's request went out.
            EXPECT_EQ(pass + bodies(), (QStringList{S("0409"), S("0407")}));
            const QStringList reply = pollToEnd(c);
            EXPECT_EQ(reply.value(0), kTrue) << reply.join(S("|"));
            if (row.result != nullptr) {
                EXPECT_TRUE(reply.contains(S(row.result))) << reply.join(S("|"));
            }
        }
    }
    EXPECT_TRUE(bus->panel(6).outputs[2]);
}
