// The Andover history chart as the guide shows it: three trend logs of the simulated Infinity
// panel read through an operator's connection and charted, the analog points above and a fan's
// run state on the digital chart below.
#include "AndoverFixture.h"
#include "Dialogs.h"
#include "HistoryForms.h"
#include "HistoryRead.h"
#include "WindowChecks.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QTemporaryDir>
#include <cmath>

using namespace vnt;
using namespace vnt::andover;
using namespace vnt::test;

TEST_F(AndoverFixture, HistoryChartReadable) {
    SetDialogsEnabled(false);
    // OATLOG and FANLOG start as copies of DATLOG, so they keep its other fields and its sample
    // count, and only their values are replaced.
    const sim::TSimTrendLog& dat = panel->trendLogs.at(S("DATLOG"));
    sim::TSimTrendLog oat = dat;
    sim::TSimTrendLog fan = dat;
    for (size_t k = 0; k < oat.values.size(); ++k) {
        oat.values[k] = 41.0 + 6.0 * std::sin(static_cast<double>(k) / 6.0);
        // (k / 5) % 2 is 0 for k from 0 to 4 and 1 for k from 5 to 9, so the fan log alternates
        // between 1.0 and 0.0 in blocks of five samples.
        fan.values[k] = (k / 5) % 2 == 0 ? 1.0 : 0.0;
    }
    panel->trendLogs[S("OATLOG")] = oat;
    panel->trendLogs[S("FANLOG")] = fan;
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE"));

    THistoryDefinition d = DefaultHistoryDefinition();
    d.Title = S("AHU 1 supply");
    // Every point is first set to ChartNone, so only the three points set below are read and
    // charted.
    for (auto& p : d.Points) {
        p.ChartType = ChartNone;
    }
    d.Points[0].ChartType = ChartAnalog;
    d.Points[0].PointName = S("DATLOG");
    d.Points[0].PointDescription = S("Discharge air");
    d.Points[1].ChartType = ChartAnalog;
    d.Points[1].PointName = S("OATLOG");
    d.Points[1].PointDescription = S("Outside air");
    d.Points[2].ChartType = ChartDigital;
    d.Points[2].PointName = S("FANLOG");
    d.Points[2].PointDescription = S("Supply fan");
    THistoryData data;
    ASSERT_TRUE(ReadHistory(*window(), c, d, data));
    CompleteHistoryLegend(d, false, data);

    THistoryChartForm chart(d, data.Samples, data.Legend);
    chart.show();
    // Several event passes let the shown chart lay itself out before its sizes and labels are
    // checked.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(chart.PositionCount(), 40);
    // The chart must hold 40 positions and show the last 16 of them, positions 24 through 39.
    EXPECT_EQ(chart.VisibleRange(), (std::pair<int, int>{24, 39}));
    for (int i = 0; i < 3; ++i) {
        const QLabel* legend = chart.LegendLabel(i);
        ASSERT_TRUE(legend->isVisible());
        // Each legend label must be at least as wide as its text, so no legend is clipped.
        EXPECT_GE(legend->width(), legend->fontMetrics().horizontalAdvance(legend->text()));
        EXPECT_NE(chart.ValueLabel(i)->text(), S("???"));
    }
    // The digital fan point shows a state word, not a number.
    EXPECT_EQ(chart.ValueLabel(2)->text(), S("ON"));
    ExpectTitle(&chart, chart.windowTitle(), {S("AHU 1 supply")});
    SaveScreenshot(chart, "andover-history");
    SetDialogsEnabled(true);
}

// The list and the two editors at their own sizes: every label and button shows its whole text.
// (Pictures only when VNT_SCREENSHOT_DIR is set and the test is asked for by name.)
TEST(AndoverHistoryDialogs, ListAndEditorsShowTheirWholeTexts) {
    QTemporaryDir dir;
    THistoryDatabaseForm list(dir.filePath(S("History.Dat")), true);
    THistoryDefinition d = DefaultHistoryDefinition();
    d.Title = S("AHU 1 supply");
    THistoryACEditForm ac(d);
    THistoryInfEditForm inf(d);
    // The casts give the initializer list a single element type, so the list and both editors can
    // be checked in one loop.
    for (QWidget* w :
         {static_cast<QWidget*>(&list), static_cast<QWidget*>(&ac), static_cast<QWidget*>(&inf)}) {
        // Names the form being checked, so a failure shows which of the three it came from.
        SCOPED_TRACE(w->objectName().toStdString());
        w->show();
        QCoreApplication::processEvents();
        EXPECT_FALSE(w->windowTitle().isEmpty());
        ExpectTitle(w, w->windowTitle());
        EXPECT_GE(w->width(), w->minimumSizeHint().width());
        EXPECT_GE(w->height(), w->minimumSizeHint().height());
        for (const QLabel* l : w->findChildren<QLabel*>()) {
            // Only visible labels with text are measured. Buttons, below, are measured whether
            // they are visible or not.
            if (l->isVisible() && !l->text().isEmpty()) {
                EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text()))
                    << l->text().toStdString();
            }
        }
        for (const QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
            EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(
                                      QString(b->text()).remove(QLatin1Char('&'))))
                << b->text().toStdString();
        }
        for (const QComboBox* c : w->findChildren<QComboBox*>()) {
            EXPECT_GE(c->width(), c->minimumSizeHint().width()) << c->objectName().toStdString();
        }
    }
    SaveScreenshot(list, "andover-history-list");
    SaveScreenshot(ac, "andover-history-edit-ac256");
    SaveScreenshot(inf, "andover-history-edit-infinity");
}
