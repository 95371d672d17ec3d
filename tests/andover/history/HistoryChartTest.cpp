// The chart window's data: X positions from the sample times (time order, one position for
// samples within a second), what is on view, the cursor and the value labels.
#include "HistoryChart.h"

#include "Dialogs.h"
#include "HistoryTestSupport.h"

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QValueAxis>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace vnt;
using namespace vnt::andover;

namespace {

// A day number in the samples' day-based time unit; adding 0.5 moves the time half a day later.
constexpr double kDay = 46083.0; // 2 March 2026
// One minute as a fraction of a day, so k * 15 * kMinute spaces samples a quarter of an hour
// apart.
constexpr double kMinute = 1.0 / 1440.0;

// Turns every point off, then charts only point 0 (analog) and point 1 (secondType), so samples on
// any other point are ignored by the plot.
THistoryDefinition twoPoints(int secondType = ChartAnalog) {
    THistoryDefinition d = DefaultHistoryDefinition();
    for (auto& p : d.Points) {
        p.ChartType = ChartNone;
    }
    d.Points[0].ChartType = ChartAnalog;
    d.Points[1].ChartType = secondType;
    return d;
}

// Only the first two legends get text; every other entry is left as constructed.
THistoryLegend legends() {
    THistoryLegend l;
    l[0] = QStringLiteral("Supply");
    l[1] = QStringLiteral("Return");
    return l;
}

// Dialogs are switched off for each test's lifetime and switched back on in the destructor, so
// later tests run with dialogs again.
class DialogsOff : public ::testing::Test {
protected:
    DialogsOff() { SetDialogsEnabled(false); }
    ~DialogsOff() override { SetDialogsEnabled(true); }
};

} // namespace

// The two samples 0.4 s apart share position 1, and the sample ten minutes earlier takes position
// 0. That gives two positions, and point 1's pairs come out ordered by position: (0, 2.0), then
// (1, 1.0).
TEST(HistoryPlot, SamplesWithinOneSecondShareAPosition) {
    THistorySamples s{};
    s[0][0] = {20.0, kDay + 0.5};
    s[1][0] = {1.0, kDay + 0.5 + 0.4 * kHistorySecond}; // 0.4 s later
    s[1][1] = {2.0, kDay + 0.5 - 10 * kMinute};
    const THistoryPlot plot = BuildHistoryPlot(twoPoints(), s);
    ASSERT_EQ(plot.Times.size(), 2U);
    ASSERT_EQ(plot.Points[0].size(), 1U);
    EXPECT_EQ(plot.Points[0][0], (std::pair<int, double>{1, 20.0}));
    ASSERT_EQ(plot.Points[1].size(), 2U);
    EXPECT_EQ(plot.Points[1][0], (std::pair<int, double>{0, 2.0}));
    EXPECT_EQ(plot.Points[1][1], (std::pair<int, double>{1, 1.0}));
}

// Times in time order whatever their order in the samples and however many digits they have
// (as texts "100000.25" would come before "99999.5").
TEST(HistoryPlot, PositionsAreInTimeOrder) {
    struct Case {
        std::vector<double> times;
    };
    const Case cases[] = {
        {{kDay + 0.3, kDay + 0.1, kDay + 0.2}},
        {{100000.25, 99999.5, 99999.75}},
        {{kDay + 2, kDay, kDay + 1, kDay + 1 + 5 * kMinute}},
    };
    // Each sample's value is its index k, so the loop below can map a plotted value back to the
    // time it was given.
    for (const Case& c : cases) {
        THistorySamples s{};
        for (size_t k = 0; k < c.times.size(); ++k) {
            s[0][k] = {static_cast<double>(k), c.times[k]};
        }
        const THistoryPlot plot = BuildHistoryPlot(twoPoints(), s);
        std::vector<double> sorted = c.times;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(plot.Times, sorted);
        EXPECT_FALSE(plot.Error);
        // Every sample is plotted at its own time.
        for (const auto& [position, value] : plot.Points[0]) {
            EXPECT_EQ(plot.Times[static_cast<size_t>(position)],
                      c.times[static_cast<size_t>(value)]);
        }
    }
}

// The NaN value and the infinite time are both dropped and set Error, while the finite sample
// (3.0) is kept. Point index 2 has a sample but is not charted, so it stays empty.
TEST(HistoryPlot, EmptyUnchartedAndDamagedSamples) {
    THistorySamples s{};
    s[2][0] = {5.0, kDay}; // point 3 is not charted
    s[0][0] = {std::nan(""), kDay + 0.1};
    s[0][1] = {1.0, std::numeric_limits<double>::infinity()};
    s[0][2] = {3.0, kDay + 0.2};
    const THistoryPlot plot = BuildHistoryPlot(twoPoints(), s);
    EXPECT_TRUE(plot.Error);
    ASSERT_EQ(plot.Points[0].size(), 1U);
    EXPECT_EQ(plot.Points[0][0].second, 3.0);
    EXPECT_TRUE(plot.Points[2].empty());
    EXPECT_EQ(BuildHistoryPlot(twoPoints(), THistorySamples{}).Times.size(), 0U);
}

// Six samples 15 minutes apart all fit on view. The last position is the latest time, which is k =
// 0 with value 10, shown to four decimals. Values 10..15 give an auto-scaled axis of 9..16.
TEST_F(DialogsOff, SixDistinctTimesAreAllOnViewWithTheCursorOnTheLast) {
    THistorySamples s{};
    for (int k = 0; k < 6; ++k) {
        s[0][static_cast<size_t>(k)] = {10.0 + k, kDay + 0.5 - k * 15 * kMinute};
    }
    THistoryChartForm form(twoPoints(), s, legends());
    EXPECT_EQ(form.PositionCount(), 6);
    EXPECT_EQ(form.VisibleRange(), (std::pair<int, int>{0, 5}));
    EXPECT_EQ(form.CursorPosition(), 5);
    EXPECT_EQ(form.ValueLabel(0)->text(), QStringLiteral("10.0000"));
    // Auto scale: one beyond the smallest and largest value.
    auto* y = qobject_cast<QValueAxis*>(form.AnalogChart()->axes(Qt::Vertical).value(0));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->min(), 9.0);
    EXPECT_EQ(y->max(), 16.0);
    auto* x = qobject_cast<QDateTimeAxis*>(form.AnalogChart()->axes(Qt::Horizontal).value(0));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->format(), QStringLiteral("hh:mm"));
    // The X axis runs from the first to the last plotted time, each converted with
    // HistoryTimeToMSecs.
    EXPECT_EQ(x->min().toMSecsSinceEpoch(), HistoryTimeToMSecs(form.Plot().Times.front()));
    EXPECT_EQ(x->max().toMSecsSinceEpoch(), HistoryTimeToMSecs(form.Plot().Times.back()));
    EXPECT_EQ(form.Channel(false, 0)->count(), 6);
}

// From 40 positions only the last sixteen are on view: 24..39. Because times fall as k rises,
// position 39 is k = 0 and position 38 is k = 1. Point 1's digital values cycle through 1, 0 and
// -1 with k.
TEST_F(DialogsOff, ArrowKeysMoveTheCursorAndScrollTheLastSixteen) {
    THistorySamples s{};
    for (int k = 0; k < 40; ++k) {
        s[0][static_cast<size_t>(k)] = {static_cast<double>(k), kDay + 1 - k * 15 * kMinute};
        s[1][static_cast<size_t>(k)] = {k % 3 == 0   ? 1.0
                                        : k % 3 == 1 ? 0.0
                                                     : -1.0,
                                        kDay + 1 - k * 15 * kMinute};
    }
    THistoryDefinition d = twoPoints(ChartDigital);
    // Auto scale is off, so the analog axis takes ChartMin and ChartMax, while the digital axis
    // stays at -1..1.
    d.AutoScale = false;
    d.ChartMin = -5;
    d.ChartMax = 50;
    THistoryChartForm form(d, s, legends());
    form.show();
    EXPECT_EQ(form.VisibleRange(), (std::pair<int, int>{24, 39}));
    EXPECT_EQ(form.CursorPosition(), 39);
    auto* y = qobject_cast<QValueAxis*>(form.AnalogChart()->axes(Qt::Vertical).value(0));
    EXPECT_EQ(y->min(), -5.0);
    EXPECT_EQ(y->max(), 50.0);
    auto* dy = qobject_cast<QValueAxis*>(form.DigitalChart()->axes(Qt::Vertical).value(0));
    EXPECT_EQ(dy->min(), -1.0);
    EXPECT_EQ(dy->max(), 1.0);
    // Position 39 is sample 0: value 0 and digital 1.0.
    EXPECT_EQ(form.ValueLabel(0)->text(), QStringLiteral("0.0000"));
    EXPECT_EQ(form.ValueLabel(1)->text(), QStringLiteral("ON"));
    QTest::keyClick(&form, Qt::Key_Left);
    EXPECT_EQ(form.CursorPosition(), 38);
    EXPECT_EQ(form.ValueLabel(0)->text(), QStringLiteral("1.0000"));
    EXPECT_EQ(form.ValueLabel(1)->text(), QStringLiteral("OFF"));
    QTest::keyClick(&form, Qt::Key_Left);
    // Position 37 is k = 2, whose digital value -1 shows as -ON, just as 1 shows ON and 0 shows
    // OFF.
    EXPECT_EQ(form.ValueLabel(1)->text(), QStringLiteral("-ON"));
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(&form, Qt::Key_Left);
    }
    // Twenty more steps move the cursor from 37 to 17; the view scrolls so that 17 is its first
    // position, giving 17..32. End brings the view back to the last sixteen.
    EXPECT_EQ(form.CursorPosition(), 17);
    EXPECT_EQ(form.VisibleRange(), (std::pair<int, int>{17, 32}));
    // Both charts show the same range.
    auto* ax = qobject_cast<QDateTimeAxis*>(form.AnalogChart()->axes(Qt::Horizontal).value(0));
    auto* dx = qobject_cast<QDateTimeAxis*>(form.DigitalChart()->axes(Qt::Horizontal).value(0));
    EXPECT_EQ(ax->min(), dx->min());
    EXPECT_EQ(ax->max(), dx->max());
    QTest::keyClick(&form, Qt::Key_End);
    EXPECT_EQ(form.VisibleRange(), (std::pair<int, int>{24, 39}));
}

TEST_F(DialogsOff, LegendsCaptionHighlightAndPrint) {
    THistorySamples s{};
    s[0][0] = {21.5, kDay};
    THistoryDefinition d = twoPoints();
    d.Title = QStringLiteral("AHU");
    d.Points[1].ChartType = ChartAnalog;
    THistoryLegend legend = legends();
    legend[1].clear(); // no legend: hidden
    THistoryChartForm form(d, s, legend);
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("History Chart - AHU"));
    EXPECT_EQ(form.LegendLabel(0)->text(), QStringLiteral("Supply ="));
    EXPECT_TRUE(form.LegendLabel(0)->isVisible());
    EXPECT_FALSE(form.LegendLabel(1)->isVisible());
    EXPECT_FALSE(form.ValueLabel(1)->isVisible());
    EXPECT_FALSE(form.LegendLabel(2)->isVisible()); // ChartType none
    EXPECT_EQ(form.ValueLabel(1)->text(), QStringLiteral("???"));
    // Clicking a legend highlights that channel with a white pen of width 4. Highlight(-1)
    // restores width 1 and the red line colour.
    QTest::mouseClick(form.LegendLabel(0), Qt::LeftButton);
    EXPECT_EQ(form.Highlighted(), 0);
    EXPECT_EQ(form.Channel(false, 0)->pen().width(), 4);
    EXPECT_EQ(form.Channel(false, 0)->pen().color(), QColor(Qt::white));
    form.Highlight(-1);
    EXPECT_EQ(form.Channel(false, 0)->pen().width(), 1);
    EXPECT_EQ(form.Channel(false, 0)->pen().color(), QColor(255, 0, 0));

    QString printedCaption;
    // The PrintTo seam receives the widget being printed. During printing the title carries a
    // suffix that starts with " (", and afterwards the plain title is back.
    form.PrintTo = [&](QWidget* w) { printedCaption = w->windowTitle(); };
    form.PrintClicked();
    EXPECT_TRUE(printedCaption.startsWith(QStringLiteral("History Chart - AHU (")));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("History Chart - AHU"));
}

// With no positions the cursor is -1, and arrow keys leave it there.
TEST_F(DialogsOff, NoSampleLeavesTheAxesAndNoCursor) {
    THistoryChartForm form(twoPoints(), THistorySamples{}, legends());
    EXPECT_EQ(form.PositionCount(), 0);
    EXPECT_EQ(form.CursorPosition(), -1);
    QTest::keyClick(&form, Qt::Key_Left);
    EXPECT_EQ(form.CursorPosition(), -1);
    EXPECT_EQ(form.ValueLabel(0)->text(), QStringLiteral("???"));
}

// This test does not use DialogsOff, so the error box is raised and recorded. The loop pumps
// events at most 20 times and stops once a box has been seen. The NaN sample still adds its time
// (two positions) but is not plotted (one point).
TEST(HistoryChartErrors, DataTheChartCannotTakeShowsErrorInDataAndKeepsTheRest) {
    THistorySamples s{};
    s[0][0] = {std::nan(""), kDay};
    s[0][1] = {1.5, kDay - 0.01};
    THistoryChartForm form(twoPoints(), s, legends());
    vnt::andover::test::BoxAnswerer boxes;
    form.show();
    for (int i = 0; i < 20 && boxes.seen.isEmpty(); ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(boxes.seen, QStringList{QStringLiteral("ERROR!:Error in Data")});
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.PositionCount(), 2);
    EXPECT_EQ(form.Channel(false, 0)->count(), 1);
}

TEST_F(DialogsOff, ClickAndDragOnAChartMovesTheCursorOfBoth) {
    THistorySamples s{};
    for (int k = 0; k < 10; ++k) {
        s[0][static_cast<size_t>(k)] = {static_cast<double>(k), kDay + 0.5 - k * 15 * kMinute};
    }
    THistoryChartForm form(twoPoints(ChartDigital), s, legends());
    // A fixed size and the processEvents call give the chart a laid-out plot area before chart
    // coordinates are mapped to view pixels.
    form.resize(592, 402);
    form.show();
    QCoreApplication::processEvents();
    form.Highlight(0);
    auto* view = form.findChild<QChartView*>(QStringLiteral("DigitalChart"));
    ASSERT_NE(view, nullptr);
    const QRectF area = form.DigitalChart()->plotArea();
    const QPoint left =
        view->mapFromScene(form.DigitalChart()->mapToScene(area.left() + 1, area.center().y()));
    const QPoint middle = view->mapFromScene(form.DigitalChart()->mapToScene(area.center()));
    // Pressing in the middle clears the highlight and puts the cursor strictly inside 0..9.
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, middle);
    EXPECT_EQ(form.Highlighted(), -1); // a click on a chart puts every channel back
    const int atMiddle = form.CursorPosition();
    EXPECT_GT(atMiddle, 0);
    EXPECT_LT(atMiddle, 9);
    // The move carries the left button as held, then the release at the plot's left edge puts the
    // cursor on position 0. That is the earliest time, sample k = 9, so the label shows 9.0000.
    QMouseEvent move(QEvent::MouseMove, QPointF(left), view->viewport()->mapToGlobal(QPointF(left)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &move);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, left);
    EXPECT_EQ(form.CursorPosition(), 0);
    EXPECT_EQ(form.ValueLabel(0)->text(), QStringLiteral("9.0000"));
}
