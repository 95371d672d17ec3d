// The AC256 scan's pace on a line paced at its baud rate: a cycle of batches moves at the
// panel's speed (each batch typed once the prompt for the one before came), a host command
// waits at most for the batch in flight, and a batch the panel does not answer is still given
// up by the old rules.
#include "AndoverFixture.h"
#include "DriverCommands.h"

#include <algorithm>

namespace vnt::test {
namespace {

constexpr int kAnswerDelayMs = 30;
constexpr int kPoints = 60;

class Ac256ScanPace : public Ac256Fixture {
protected:
    static QString pointName(int i) { return S("P%1").arg(i, 2, 10, QLatin1Char('0')); }
    static QStringList pointsList(int count = kPoints) {
        QStringList params{S("COMMAND=SENDPOINTSLIST")};
        for (int i = 1; i <= count; ++i) {
            params.append(S("POINT%1={x}{%2}").arg(i - 1).arg(pointName(i)));
        }
        return params;
    }
    TVntDeviceDriver* openPaced(int baud) {
        panel->setBaudRate(baud);
        panel->setPacing(true);
        panel->setAnswerDelayMs(kAnswerDelayMs);
        for (int i = 1; i <= kPoints; ++i) {
            panel->points[pointName(i)] = {QString::number(i * 1.5), S("DEG F"), true};
        }
        TVntDeviceDriver* c = openClient(siteKeys({S("BAUDRATE=%1").arg(baud)}));
        EXPECT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE")) << lastOpen.join(S(" | "));
        return c;
    }
    TAC256Form* ac256() { return static_cast<TAC256Form*>(window()); }
    void mark() {
        panel->clearLogs();
        sleptAtMark_ = clock.sleptMs();
    }
    // A lower bound of the time the panel needs for what it was given since the mark: the 10 ms
    // a character the batches are typed at, one answer delay a line, and the wire time of what
    // the panel sent beyond the echo of the typed characters (the echo goes out while the
    // driver types; the cable does not pace the driver's side).
    double floorMs(int baud) const {
        const double beyondEcho = static_cast<double>(
            std::max<qsizetype>(0, panel->sentLog().size() - panel->byteLog().size()));
        return beyondEcho * 10.0 * 1000.0 / baud +
               static_cast<double>(clock.sleptMs() - sleptAtMark_) +
               static_cast<double>(panel->lines().size()) * kAnswerDelayMs;
    }
    // The pause between two cycles (nothing is on the line there).
    bool toPause() {
        return clock.runUntil(
            [this] { return ac256()->ScanState == 901 && ac256()->ScanCooldown > 0; }, 600000);
    }
    bool toCycleStart() {
        return clock.runUntil([this] { return ac256()->ScanState != 901; }, 600000);
    }
    // To the last tick of the pause; the cycle starts at the next tick, when the first batch is
    // typed at once (typing it takes virtual time, so the cycle's start is that tick's time, not
    // the moment the scan left the pause).
    bool toLastPauseTick() {
        return clock.runUntil(
            [this] { return ac256()->ScanState == 901 && ac256()->ScanCooldown == 1; }, 600000);
    }
    bool toCycleEnd() {
        return clock.runUntil([this] { return ac256()->ScanState == 901; }, 600000);
    }
    QStringList batchLines() const {
        QStringList out;
        for (const QString& l : typedLines()) {
            if (l.startsWith(S("P P"))) {
                out.append(l);
            }
        }
        return out;
    }

    qint64 sleptAtMark_ = 0;
};

// --- A cycle at the panel's pace ----------------------------------------------------------------

class Ac256ScanCycle : public Ac256ScanPace, public ::testing::WithParamInterface<int> {};

TEST_P(Ac256ScanCycle, ACycleOfSixtyPointsTakesAtMostOneAndAHalfTimesItsFloor) {
    const int baud = GetParam();
    TVntDeviceDriver* c = openPaced(baud);
    ASSERT_EQ(run(c, pointsList()).value(0), S("COMMANDSTATUS=TRUE"));
    ASSERT_TRUE(toPause());
    ASSERT_TRUE(toLastPauseTick());
    mark();
    const qint64 start = clock.monotonicMs() + DelayTicker::intervalMs();
    ASSERT_TRUE(toCycleStart());
    ASSERT_TRUE(toCycleEnd());
    const double took = static_cast<double>(clock.monotonicMs() - start);
    const double floor = floorMs(baud);
    // Stepped on ticks, with three ticks before each batch and ten after it, this cycle took
    // 16 s at 9600 and 15 s at 115200.
    EXPECT_LE(took, 1.5 * floor) << "cycle " << took << " ms against a floor of " << floor;

    // The same batches in the same order as ever: ten points each, in the table's order.
    QStringList expected;
    for (int b = 0; b < kPoints / 10; ++b) {
        QString line = S("P ");
        for (int i = b * 10 + 1; i <= b * 10 + 10; ++i) {
            line += pointName(i) + QLatin1Char(' ');
        }
        expected << line;
    }
    EXPECT_EQ(typedLines(), expected);
    const QString all = run(c, {S("COMMAND=GETPOINTSLIST")}).join(S("|"));
    for (int i = 1; i <= kPoints; ++i) {
        EXPECT_TRUE(all.contains(S("{%1}{VALUE=%2DEGF}").arg(pointName(i)).arg(i * 1.5)))
            << pointName(i) << ": " << all;
    }
}

INSTANTIATE_TEST_SUITE_P(Baud, Ac256ScanCycle, ::testing::Values(9600, 115200),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return "At" + std::to_string(param.param);
                         });

TEST_F(Ac256ScanPace, NothingRunsBetweenTicksWhileThePanelIsQuiet) {
    TVntDeviceDriver* c = openPaced(115200);
    ASSERT_EQ(run(c, pointsList()).value(0), S("COMMANDSTATUS=TRUE"));
    ASSERT_TRUE(toPause());
    panel->clearLogs();
    // Each tick of the pause takes one off it; between ticks nothing moves.
    const int entered = ac256()->ScanCooldown;
    ASSERT_TRUE(clock.runUntil([&] { return ac256()->ScanCooldown != entered; }, 200));
    const int cooldown = ac256()->ScanCooldown;
    ASSERT_GE(cooldown, 4);
    clock.advance(99);
    EXPECT_EQ(ac256()->ScanCooldown, cooldown);
    ticks(3);
    EXPECT_EQ(ac256()->ScanCooldown, cooldown - 3);
    EXPECT_TRUE(panel->byteLog().isEmpty());
    EXPECT_EQ(ac256()->ScanState, 901);
}

// --- A host command on a busy site ----------------------------------------------------------------

TEST_F(Ac256ScanPace, AHostReadWaitsAtMostForTheBatchInFlightAndKeepsItsValues) {
    TVntDeviceDriver* c = openPaced(115200);
    panel->points[S("DAT")] = {S("12.5"), QString(), true};
    ASSERT_EQ(run(c, pointsList()).value(0), S("COMMANDSTATUS=TRUE"));
    ASSERT_TRUE(toPause());
    // What this cycle's second batch brings for P15.
    panel->points[S("P15")].value = S("99.5");
    ASSERT_TRUE(clock.runUntil(
        [&] {
            return ac256()->ScanState == 3 &&
                   batchLines().value(batchLines().size() - 1).startsWith(S("P P11 "));
        },
        60000));
    panel->clearLogs();
    const qint64 start = clock.monotonicMs();
    c->ExecuteCommand(QStringList{S("COMMAND=POINTGETVALUE"), S("POINT={x}{DAT}{}{}")});
    qint64 typedAt = -1;
    ASSERT_TRUE(clock.runUntil(
        [&] {
            if (typedAt < 0 && panel->byteLog().contains("P DAT\r")) {
                typedAt = clock.monotonicMs();
            }
            return ac256()->CommandState != StateRunning;
        },
        10000));
    const QStringList r = exec(c, {S("COMMAND=COMMANDSTATUS")});
    EXPECT_TRUE(r.contains(S("VALUE=12.5"))) << r.join(S(" | "));
    // Nothing of the scan was typed before the command, and the batch on the line was not cut
    // short: its answer came first and its values were kept.
    EXPECT_EQ(typedLines().value(0), S("P DAT")) << typedLines().join(S(" | "));
    ASSERT_GE(typedAt, 0);
    EXPECT_LT(typedAt - start, 250) << "the command waited " << (typedAt - start) << " ms";
    const TPointData* p15 = ac256()->PointTable.find(S("P15"));
    ASSERT_NE(p15, nullptr);
    EXPECT_TRUE(p15->IsCurrent());
    EXPECT_EQ(p15->Value, S("99.5DEGF"));
    // The scan goes on after the command with the points that batch did not read.
    panel->clearLogs();
    ASSERT_TRUE(toCycleEnd());
    EXPECT_TRUE(batchLines().value(0).startsWith(S("P P21 "))) << typedLines().join(S(" | "));
}

TEST_F(Ac256ScanPace, ACommandWhileTheScanWaitsForAQuietLineTypesNothingOfTheScanFirst) {
    TVntDeviceDriver* c = openPaced(9600);
    panel->points[S("DAT")] = {S("12.5"), QString(), true};
    ASSERT_EQ(run(c, pointsList()).value(0), S("COMMANDSTATUS=TRUE"));
    ASSERT_TRUE(toPause());
    // The scan stands between two batches, the next one chosen and not typed yet.
    ASSERT_TRUE(
        clock.runUntil([&] { return ac256()->ScanState == 2 && !batchLines().isEmpty(); }, 60000));
    panel->clearLogs();
    const QStringList r = run(c, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{DAT}{}{}")});
    EXPECT_TRUE(r.contains(S("VALUE=12.5"))) << r.join(S(" | "));
    EXPECT_EQ(typedLines().value(0), S("P DAT")) << typedLines().join(S(" | "));
}

// --- A panel that does not answer -----------------------------------------------------------------

TEST_F(Ac256ScanPace, AnUnansweredBatchIsGivenUpAfterItsSilenceAsBefore) {
    TVntDeviceDriver* c = openPaced(9600);
    ASSERT_EQ(run(c, pointsList(3)).value(0), S("COMMANDSTATUS=TRUE"));
    ASSERT_TRUE(toPause());
    const QString before = run(c, {S("COMMAND=GETPOINTSLIST")}).join(S("|"));
    ASSERT_TRUE(before.contains(S("{P01}{VALUE=1.5DEGF}"))) << before;
    panel->silent = true;
    panel->clearLogs();
    ASSERT_TRUE(clock.runUntil([&] { return panel->byteLog().contains("P03 \r"); }, 60000));
    const qint64 typed = clock.monotonicMs();
    ASSERT_TRUE(clock.runUntil([&] { return panel->byteLog().contains("\x1B\x1B"); }, 60000));
    const qint64 gaveUp = clock.monotonicMs();
    // Eleven ticks without a byte, then two escapes; the batch is not counted against its
    // points and is typed again once the line has been quiet for the panel's silence window.
    EXPECT_GE(gaveUp - typed, 1000);
    EXPECT_LE(gaveUp - typed, 1200);
    for (int i = 1; i <= 3; ++i) {
        const TPointData* p = ac256()->PointTable.find(pointName(i));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->FailCount, 0);
        EXPECT_FALSE(p->Fresh);
        EXPECT_TRUE(p->IsCurrent()); // the value read before is kept
    }
    ASSERT_TRUE(
        clock.runUntil([&] { return panel->byteLog().count("P P01 P02 P03 \r") >= 2; }, 60000));
    EXPECT_GE(clock.monotonicMs() - gaveUp, TAndoverForm::kSilenceMs);
    // What was read before stays as it was read.
    const QString after = run(c, {S("COMMAND=GETPOINTSLIST")}).join(S("|"));
    EXPECT_TRUE(after.contains(S("{P01}{VALUE=1.5DEGF}"))) << after;
}

TEST_F(Ac256ScanPace, APointThePanelDoesNotKnowFailsThreeTimesAndIsLeftOut) {
    TVntDeviceDriver* c = openPaced(115200);
    QStringList params = pointsList(2);
    params.append(S("POINT2={x}{GHOST}"));
    ASSERT_EQ(run(c, params).value(0), S("COMMANDSTATUS=TRUE"));
    // Each cycle reads the batch once; after three the unknown point is no longer typed.
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(toPause());
        if (cycle < 2) {
            ASSERT_TRUE(toCycleStart());
        }
    }
    const TPointData* ghost = ac256()->PointTable.find(S("GHOST"));
    ASSERT_NE(ghost, nullptr);
    EXPECT_EQ(ghost->FailCount, 3);
    EXPECT_FALSE(ghost->IsCurrent());
    panel->clearLogs();
    ASSERT_TRUE(toCycleStart());
    ASSERT_TRUE(toPause());
    EXPECT_EQ(typedLines(), QStringList{S("P P01 P02 ")});
}

} // namespace
} // namespace vnt::test
