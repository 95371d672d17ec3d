// The Infinity scan's pace on a line paced at its baud rate: a cycle moves at the panel's speed
// (each command typed once the prompt for the one before came), a host command waits at most for
// the exchange in flight, and a panel that does not answer still fails a read by the old rules.
#include "AndoverFixture.h"
#include "DriverCommands.h"

#include <algorithm>

namespace vnt::test {
namespace {

constexpr int kAnswerDelayMs = 30;

class AndoverScanPace : public AndoverFixture {
protected:
    // 60 points: P01..P40 on one quick-list page of list BIG, P41..P60 read one by one.
    void addPanelPoints() {
        std::vector<std::pair<int, QString>> list;
        for (int i = 1; i <= 60; ++i) {
            const QString name = pointName(i);
            panel->points[name] = {QString::number(i * 1.5), S("DEG F"), true};
            if (i <= 40) {
                list.emplace_back(i, name);
            }
        }
        panel->quickLists[S("BIG")] = list;
    }
    static QString pointName(int i) { return S("P%1").arg(i, 2, 10, QLatin1Char('0')); }
    static QStringList pointsList() {
        QStringList params{S("COMMAND=SENDPOINTSLIST")};
        for (int i = 1; i <= 60; ++i) {
            params.append(i <= 40 ? S("POINT%1={p}{%2}{BIG}{%3}").arg(i - 1).arg(pointName(i)).arg(i)
                                  : S("POINT%1={p}{%2}").arg(i - 1).arg(pointName(i)));
        }
        return params;
    }
    TVntDeviceDriver* openPaced(int baud) {
        panel->setBaudRate(baud);
        panel->setPacing(true);
        panel->setAnswerDelayMs(kAnswerDelayMs);
        addPanelPoints();
        TVntDeviceDriver* c = openClient(siteKeys({S("BAUDRATE=%1").arg(baud)}));
        EXPECT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE")) << lastOpen.join(S(" | "));
        return c;
    }
    TInfinityForm* infinity() { return static_cast<TInfinityForm*>(window()); }
    // A lower bound of the time the panel needs for what it was given since its logs were
    // cleared: one answer delay a line and the wire time of what it sent beyond the echo of the
    // typed characters (the echo runs during the answer delay; the cable does not pace the
    // driver's side).
    double floorMs(int baud) const {
        const double beyondEcho = static_cast<double>(
            std::max<qsizetype>(0, panel->sentLog().size() - panel->byteLog().size()));
        return beyondEcho * 10.0 * 1000.0 / baud +
               static_cast<double>(panel->lines().size()) * kAnswerDelayMs;
    }
    // Runs the scan into the pause between two cycles (nothing is on the line there).
    bool toPause() {
        return clock.runUntil(
            [this] { return infinity()->ScanState == 901 && infinity()->ScanCooldown > 0; },
            600000);
    }
    // From the pause to the start of the next cycle.
    bool toCycleStart() {
        return clock.runUntil([this] { return infinity()->ScanState != 901; }, 600000);
    }
    bool toCycleEnd() {
        return clock.runUntil([this] { return infinity()->ScanState == 901; }, 600000);
    }
};

// --- A cycle at the panel's pace ----------------------------------------------------------------

class AndoverScanCycle : public AndoverScanPace, public ::testing::WithParamInterface<int> {};

TEST_P(AndoverScanCycle, ACycleOfSixtyPointsTakesAtMostOneAndAHalfTimesItsFloor) {
    const int baud = GetParam();
    TVntDeviceDriver* c = openPaced(baud);
    ASSERT_EQ(run(c, pointsList()).value(0), S("COMMANDSTATUS=TRUE"));
    ASSERT_TRUE(toPause());
    panel->clearLogs();
    ASSERT_TRUE(toCycleStart());
    const qint64 start = clock.monotonicMs();
    ASSERT_TRUE(toCycleEnd());
    const double took = static_cast<double>(clock.monotonicMs() - start);
    const double floor = floorMs(baud);
    // The tick-bound scan took 29 s at 115200 and 36 s at 9600 for this cycle.
    EXPECT_LE(took, 1.5 * floor) << "cycle " << took << " ms against a floor of " << floor;

    // The same commands in the same order as ever: the page, then each single read, each
    // followed by the print line that clears the answer row.
    const QString zero = S("P 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
    QStringList expected{S("QL_BIG 1"), zero};
    for (int i = 41; i <= 60; ++i) {
        expected << S("P ") + pointName(i) << zero;
    }
    EXPECT_EQ(typedLines(), expected);
    // Every value read, as the panel holds it.
    const QString all = run(c, {S("COMMAND=GETPOINTSLIST")}).join(S("|"));
    for (int i = 1; i <= 60; ++i) {
        const QString value = i <= 40 ? QString::number(i * 1.5)
                                      : QString::number(i * 1.5) + S(" DEG F");
        EXPECT_TRUE(all.contains(S("{%1}{VALUE=%2}").arg(pointName(i), value)))
            << pointName(i) << ": " << all;
    }
}

INSTANTIATE_TEST_SUITE_P(Baud, AndoverScanCycle, ::testing::Values(9600, 115200),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return "At" + std::to_string(param.param);
                         });

TEST_F(AndoverScanPace, NothingRunsBetweenTicksWhileThePanelIsQuiet) {
    TVntDeviceDriver* c = openPaced(115200);
    ASSERT_EQ(run(c, pointsList()).value(0), S("COMMANDSTATUS=TRUE"));
    // In the pause between cycles the scan sends nothing and the panel sends nothing.
    ASSERT_TRUE(toPause());
    panel->clearLogs();
    ticks(5);
    EXPECT_TRUE(panel->byteLog().isEmpty());
    EXPECT_EQ(infinity()->ScanState, 901);
}

// --- A host command on a busy site ----------------------------------------------------------------

struct BusyRow {
    const char* name;
    int state; // the scan state the command arrives in
    const char* inFlight; // the scan's line on the line when the command came
};

class AndoverBusySite : public AndoverScanPace, public ::testing::WithParamInterface<BusyRow> {};

TEST_P(AndoverBusySite, AHostReadWaitsAtMostForTheExchangeInFlight) {
    const BusyRow row = GetParam();
    TVntDeviceDriver* c = openPaced(115200);
    ASSERT_EQ(run(c, pointsList()).value(0), S("COMMANDSTATUS=TRUE"));
    ASSERT_TRUE(toPause());
    panel->clearLogs();
    // The command arrives while the scan's exchange is on the line.
    ASSERT_TRUE(clock.runUntil(
        [&] {
            return infinity()->ScanState == row.state &&
                   typedLines().value(typedLines().size() - 1).startsWith(S(row.inFlight));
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
            return infinity()->CommandState != StateRunning;
        },
        10000));
    const QStringList r = exec(c, {S("COMMAND=COMMANDSTATUS")});
    EXPECT_TRUE(r.contains(S("VALUE=12.5"))) << r.join(S(" | "));
    // Nothing of the scan was typed before the command: it ran at the end of the exchange in
    // flight, which it did not cut short (the panel's answer came before the command's line).
    EXPECT_EQ(typedLines().value(0), S("P DAT")) << typedLines().join(S(" | "));
    ASSERT_GE(typedAt, 0);
    EXPECT_LT(typedAt - start, 250) << "the command waited " << (typedAt - start) << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, AndoverBusySite,
    ::testing::Values(BusyRow{"QuickListPage", 2, "QL_BIG"}, BusyRow{"SingleRead", 102, "P P4"},
                      BusyRow{"PrintLine", 111, "P 0,0"}),
    [](const ::testing::TestParamInfo<BusyRow>& param) { return std::string(param.param.name); });

TEST_F(AndoverScanPace, AReadInFlightWhenAHostCommandCameIsStoredNotDropped) {
    TVntDeviceDriver* c = openPaced(9600);
    ASSERT_EQ(run(c, pointsList()).value(0), S("COMMANDSTATUS=TRUE"));
    ASSERT_TRUE(toPause());
    panel->points[S("P45")].value = S("99.5"); // what this cycle's read of P45 brings
    ASSERT_TRUE(clock.runUntil(
        [&] {
            return infinity()->ScanState == 102 &&
                   typedLines().value(typedLines().size() - 1) == S("P P45");
        },
        60000));
    const QStringList r = run(c, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{DAT}{}{}")});
    EXPECT_TRUE(r.contains(S("VALUE=12.5"))) << r.join(S(" | "));
    const TPointData* p45 = infinity()->PointTable.find(S("P45"));
    ASSERT_NE(p45, nullptr);
    EXPECT_TRUE(p45->IsCurrent());
    EXPECT_EQ(p45->Value, S("99.5 DEG F"));
}

// --- A panel that does not answer -----------------------------------------------------------------

TEST_F(AndoverScanPace, AnUnansweredReadFailsAfterItsSilenceAndIsTriedThreeTimes) {
    TVntDeviceDriver* c = openPaced(9600);
    ASSERT_EQ(run(c, {S("COMMAND=SENDPOINTSLIST"), S("POINT0={x}{OAT}")}).value(0),
              S("COMMANDSTATUS=TRUE"));
    ASSERT_TRUE(toPause());
    panel->silent = true;
    panel->clearLogs();
    ASSERT_TRUE(toCycleStart());
    const qint64 start = clock.monotonicMs();
    ASSERT_TRUE(toCycleEnd());
    // Three tries of the read, each given up after its silence (three response delays of 15
    // ticks without a byte), each followed by the print line and its own give-up.
    EXPECT_EQ(panel->byteLog().count("P OAT\r"), 3) << panel->byteLog().toStdString();
    EXPECT_GE(clock.monotonicMs() - start, 3 * (3 * 15 * 100));
    const TPointData* oat = infinity()->PointTable.find(S("OAT"));
    ASSERT_NE(oat, nullptr);
    EXPECT_EQ(oat->FailCount, 3);
    EXPECT_FALSE(oat->IsCurrent());
    EXPECT_FALSE(run(c, {S("COMMAND=GETPOINTSLIST")}).join(S("|")).contains(S("{OAT}")));
    // Given up: the cycles that follow (a pause of ten ticks each) do not type it again.
    panel->clearLogs();
    ticks(50);
    EXPECT_FALSE(panel->byteLog().contains("P OAT")) << panel->byteLog().toStdString();
}

} // namespace
} // namespace vnt::test
