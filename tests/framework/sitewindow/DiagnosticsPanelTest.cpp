// The site window's diagnostics panel on virtual time: the link's texts in every state, the
// counters, the point model against a point table (values, quality, age), the cost of a refresh
// with a table of 65,535 points, the pace of refreshes and the folded state kept per site.
#include "DiagnosticsPanel.h"

#include "SiteFixture.h"

#include <QApplication>
#include <QBrush>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QToolButton>
#include <gtest/gtest.h>
#include <vector>

namespace vnt::test {
namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

// Wall ms of 2026-03-02 at `h:m:s`, local time, as the virtual clock counts.
qint64 At(int h, int m, int s, int day = 2) {
    return QDateTime(QDate(2026, 3, day), QTime(h, m, s)).toMSecsSinceEpoch();
}

TEST(DiagnosticsPanelTexts, LinkInEveryState) {
    const QString reason = S("COM1 (/dev/ttyUSB0): the device is gone");
    const qint64 now = At(9, 50, 0);
    const struct {
        TLinkState state;
        QString reason;
        qint64 since;
        int attempt;
        QString text;
    } cases[] = {
        {TLinkState::Closed, {}, 0, 1, S("Link closed")},
        {TLinkState::Closed, {}, At(9, 40, 0), 1, S("Link closed since 09:40:00")},
        {TLinkState::Up, {}, At(9, 41, 2), 1, S("Link up since 09:41:02")},
        // A state held since an earlier day names the day.
        {TLinkState::Up, {}, At(23, 59, 58, 1), 1, S("Link up since 2026-03-01 23:59:58")},
        {TLinkState::Reopening, reason, At(9, 45, 10), 3,
         S("Link lost since 09:45:10: COM1 (/dev/ttyUSB0): the device is gone — reopening, "
           "attempt 3")},
        {TLinkState::Reopening, reason, At(9, 45, 10), 0,
         S("Link lost since 09:45:10: COM1 (/dev/ttyUSB0): the device is gone — reopening, "
           "attempt 1")},
        {TLinkState::Lost, S("COM2: no carrier"), At(9, 45, 10), 1,
         S("Link lost since 09:45:10: COM2: no carrier — not reopened by itself")},
        {TLinkState::Lost, {}, At(9, 45, 10), 1,
         S("Link lost since 09:45:10 — not reopened by itself")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TDiagnosticsPanel::LinkText(c.state, c.reason, c.since, now, c.attempt), c.text);
    }
}

TEST(DiagnosticsPanelTexts, CountersNameEveryCounterWithItsValue) {
    TLinkCounters c;
    c.Requests = 120;
    c.Answers = 118;
    c.Timeouts = 2;
    c.BadChecksum = 3;
    c.BadLength = 4;
    c.Mismatch = 5;
    c.Retries = 6;
    c.Reconnects = 7;
    c.BytesOut = 1440;
    c.BytesIn = 2010;
    EXPECT_EQ(TDiagnosticsPanel::CountersText(c),
              S("Requests 120 · Answers 118 · Timeouts 2 · Retries 6 · Reconnects 7 · Bad frames: "
                "checksum 3, length 4, mismatch 5 · Bytes out 1440, in 2010"));
}

TEST(DiagnosticsPanelTexts, AgeOfTheLastGoodRead) {
    const qint64 now = At(12, 0, 0);
    const struct {
        qint64 ago;
        QString text;
    } cases[] = {
        {0, S("0 s")},          {999, S("0 s")},           {59'000, S("59 s")},
        {60'000, S("1 min")},   {3'599'000, S("59 min")},  {3'600'000, S("1 h")},
        {3'900'000, S("1 h 5 min")}, {86'400'000, S("1 d")}, {(86'400 + 4 * 3600) * 1000LL, S("1 d 4 h")},
        // A clock set back since the read: no negative age.
        {-5'000, S("0 s")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TPointTableModel::AgeText(now - c.ago, now), c.text) << c.ago;
    }
    EXPECT_EQ(TPointTableModel::AgeText(0, now), S("-"));
}

class PointModelTest : public ::testing::Test {
protected:
    PointModelTest() : guard_(clock) {}
    ~PointModelTest() override { DelayTicker::stop(); }

    QString cell(const TPointTableModel& m, int row, int column, int role = Qt::DisplayRole) {
        return m.data(m.index(row, column), role).toString();
    }

    VirtualClock clock;
    ScopedClock guard_;
};

TEST_F(PointModelTest, ShowsValueQualityAndAgeOfEachPoint) {
    TPointTable table;
    TPointData good;
    good.StoreRead(S("21.5"));
    ASSERT_TRUE(table.add(S("1-HReg1"), good));
    clock.advance(5000);
    TPointData failed;
    failed.StoreRead(S("7"));
    clock.advance(2000);
    failed.MarkFailed();
    ASSERT_TRUE(table.add(S("1-HReg2"), failed));
    TPointData lost;
    lost.StoreRead(S("ON"));
    lost.Quality = TPointQuality::LinkLost;
    ASSERT_TRUE(table.add(S("2-Coil1"), lost));
    ASSERT_TRUE(table.add(S("3-HReg9"), TPointData{}));

    TPointTableModel model(table);
    EXPECT_EQ(model.rowCount(), 0); // nothing until the first refresh
    clock.advance(3000);
    model.refresh();
    ASSERT_EQ(model.rowCount(), 4);
    ASSERT_EQ(model.columnCount(), 4);
    const struct {
        QString point, value, quality, age;
    } rows[] = {
        {S("1-HReg1"), S("21.5"), S("good"), S("10 s")},
        {S("1-HReg2"), S("7"), S("failed"), S("5 s")}, // age of the last good read, not the try
        {S("2-Coil1"), S("ON"), S("link lost"), S("3 s")},
        {S("3-HReg9"), S(""), S("never read"), S("-")},
    };
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(cell(model, r, TPointTableModel::PointColumn), rows[r].point);
        EXPECT_EQ(cell(model, r, TPointTableModel::ValueColumn), rows[r].value);
        EXPECT_EQ(cell(model, r, TPointTableModel::QualityColumn), rows[r].quality);
        EXPECT_EQ(cell(model, r, TPointTableModel::AgeColumn), rows[r].age);
    }
    // Every quality but good is tinted, each differently; the text says it first.
    const auto tint = [&](int row) {
        return model.data(model.index(row, TPointTableModel::QualityColumn), Qt::BackgroundRole);
    };
    EXPECT_FALSE(tint(0).isValid());
    EXPECT_TRUE(tint(1).isValid());
    EXPECT_TRUE(tint(2).isValid());
    EXPECT_TRUE(tint(3).isValid());
    EXPECT_NE(tint(1).value<QBrush>().color(), tint(2).value<QBrush>().color());
    EXPECT_NE(tint(2).value<QBrush>().color(), tint(3).value<QBrush>().color());
    // The last try is told beside the last good read.
    EXPECT_TRUE(cell(model, 1, TPointTableModel::AgeColumn, Qt::ToolTipRole).contains(S("Last try")));

    // Ages count on the clock; a point read again is young again.
    clock.advance(60'000);
    table.find(S("1-HReg2"))->StoreRead(S("8"));
    model.refresh();
    EXPECT_EQ(cell(model, 0, TPointTableModel::AgeColumn), S("1 min"));
    EXPECT_EQ(cell(model, 1, TPointTableModel::ValueColumn), S("8"));
    EXPECT_EQ(cell(model, 1, TPointTableModel::QualityColumn), S("good"));
    EXPECT_EQ(cell(model, 1, TPointTableModel::AgeColumn), S("0 s"));

    // A table emptied under the model answers nothing for rows it no longer has, and the next
    // refresh takes its size.
    table.clear();
    EXPECT_EQ(cell(model, 0, TPointTableModel::PointColumn), QString());
    model.refresh();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(PointModelTest, SortsOnceAndKeepsTheRowsInPlaceUntilSortedAgain) {
    TPointTable table;
    const char* keys[] = {"b", "a", "c"};
    for (const char* k : keys) {
        TPointData p;
        p.StoreRead(S("1"));
        ASSERT_TRUE(table.add(S(k), p));
    }
    table.find(S("c"))->MarkFailed();
    TPointTableModel model(table);
    model.refresh();
    model.sort(TPointTableModel::QualityColumn, Qt::AscendingOrder);
    EXPECT_EQ(cell(model, 0, TPointTableModel::PointColumn), S("c")); // the failed one first
    model.sort(TPointTableModel::PointColumn, Qt::AscendingOrder);
    EXPECT_EQ(cell(model, 0, 0) + cell(model, 1, 0) + cell(model, 2, 0), S("abc"));
    model.sort(TPointTableModel::PointColumn, Qt::DescendingOrder);
    EXPECT_EQ(cell(model, 0, 0) + cell(model, 1, 0) + cell(model, 2, 0), S("cba"));
    // A point failing meanwhile does not move it until the operator sorts again.
    model.sort(TPointTableModel::QualityColumn, Qt::AscendingOrder);
    table.find(S("c"))->StoreRead(S("2"));
    table.find(S("a"))->MarkFailed();
    model.refresh();
    EXPECT_EQ(cell(model, 0, TPointTableModel::PointColumn), S("c"));
    model.sort(TPointTableModel::QualityColumn, Qt::AscendingOrder);
    EXPECT_EQ(cell(model, 0, TPointTableModel::PointColumn), S("a"));
    // Column -1: the table's own order.
    model.sort(-1);
    EXPECT_EQ(cell(model, 0, 0) + cell(model, 1, 0) + cell(model, 2, 0), S("bac"));
}

// What one refresh and the repaint it causes fetch from a table of `points` points, in a view
// of a fixed size on screen.
quint64 CellsFetchedPerRefresh(int points) {
    TPointTable table;
    table.reserve(points);
    for (int i = 0; i < points; ++i) {
        TPointData p;
        p.StoreRead(QString::number(i));
        table.add(QStringLiteral("1-HReg%1").arg(i + 1), p);
    }
    TPointTableModel model(table);
    QTableView view;
    view.setModel(&model);
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.resize(400, 200);
    view.show();
    model.refresh();
    view.viewport()->repaint();
    QCoreApplication::processEvents();
    // Values change and the view is refreshed three times.
    const quint64 before = model.cellsFetched();
    for (int round = 0; round < 3; ++round) {
        table[0].second.StoreRead(QString::number(round));
        model.refresh();
        view.viewport()->repaint();
        QCoreApplication::processEvents();
    }
    return (model.cellsFetched() - before) / 3;
}

TEST_F(PointModelTest, RefreshCostsTheRowsOnViewNotTheTable) {
    const quint64 small = CellsFetchedPerRefresh(100);
    const quint64 large = CellsFetchedPerRefresh(65'535);
    EXPECT_GT(small, 0u); // the view did paint
    EXPECT_EQ(large, small);
    // A few rows of a few columns and roles, not the table.
    EXPECT_LT(large, 2000u);
}

// The panel in a site window of the framework, shown in the main window.
class DiagnosticsPanelWindow : public SiteFixture {
protected:
    TDiagnosticsPanel* panel() { return window()->diagnosticsPanel(); }
};

TEST_F(DiagnosticsPanelWindow, FollowsTheLinkAtMostOnceASecondAndOnlyOnView) {
    TVntDeviceDriver* c = openClient();
    ASSERT_NE(c, nullptr);
    ASSERT_NE(panel(), nullptr);
    mainForm->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(panel()->isVisible());
    ticks(10);
    EXPECT_TRUE(panel()->linkText().startsWith(S("Link up since "))) << panel()->linkText().toStdString();
    const QString upText = panel()->linkText();

    // Counters shown at the next refresh, not at every tick.
    window()->Diagnostics().countRequest();
    window()->Diagnostics().countAnswer();
    ticks(10);
    EXPECT_TRUE(panel()->countersText().startsWith(S("Requests 1 · Answers 1 · Timeouts 0")))
        << panel()->countersText().toStdString();
    window()->Diagnostics().countRequest();
    ticks(1);
    EXPECT_TRUE(panel()->countersText().startsWith(S("Requests 1 ·")));
    ticks(10);
    EXPECT_TRUE(panel()->countersText().startsWith(S("Requests 2 ·")));

    // The link goes and is reopened: its reason and the attempt are shown.
    window()->deviceThere = false;
    const QString since = QDateTime::fromMSecsSinceEpoch(clock.wallMs()).toString(S("HH:mm:ss"));
    window()->loseLink(S("COM1: gone"));
    panel()->Refresh();
    EXPECT_EQ(panel()->linkText(),
              S("Link lost since ") + since + S(": COM1: gone — reopening, attempt 1"));
    clock.advance(3500); // attempts after 1 and 2 more seconds have failed
    panel()->Refresh();
    EXPECT_EQ(panel()->linkText(),
              S("Link lost since ") + since + S(": COM1: gone — reopening, attempt 3"));
    window()->deviceThere = true;
    ticks(50);
    EXPECT_TRUE(panel()->linkText().startsWith(S("Link up since "))) << panel()->linkText().toStdString();
    EXPECT_NE(panel()->linkText(), upText);
    EXPECT_TRUE(panel()->countersText().contains(S("Reconnects 1")));

    // Hidden, it reads nothing.
    mainForm->hide();
    QCoreApplication::processEvents();
    const quint64 fetched = panel()->model()->cellsFetched();
    const QString counters = panel()->countersText();
    window()->Diagnostics().countTimeout();
    ticks(30);
    EXPECT_EQ(panel()->countersText(), counters);
    EXPECT_EQ(panel()->model()->cellsFetched(), fetched);
    // Shown again, it is brought up to date at once.
    mainForm->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel()->countersText().contains(S("Timeouts 1")));
}

TEST_F(DiagnosticsPanelWindow, ShowsThePointsOfTheWindowsTable) {
    TVntDeviceDriver* c = openClient();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(window()->PointTable.add(S("1-HReg1"), TPointData{}));
    ASSERT_TRUE(window()->PointTable.add(S("1-HReg2"), TPointData{}));
    window()->PointTable.find(S("1-HReg1"))->StoreRead(S("42"));
    mainForm->show();
    QCoreApplication::processEvents();
    ticks(10);
    EXPECT_EQ(panel()->pointsText(), S("Points 2: 1 good, 0 failed, 0 link lost, 1 never read"));
    const TPointTableModel* m = panel()->model();
    ASSERT_EQ(m->rowCount(), 2);
    EXPECT_EQ(m->data(m->index(0, TPointTableModel::ValueColumn)).toString(), S("42"));
    // A lost link marks the points that had a value.
    window()->loseLink(S("COM1: gone"));
    ticks(10);
    EXPECT_EQ(panel()->pointsText(), S("Points 2: 0 good, 0 failed, 1 link lost, 1 never read"));
    EXPECT_EQ(m->data(m->index(0, TPointTableModel::QualityColumn)).toString(), S("link lost"));
    // Neither part of the panel takes the keyboard by tabbing into it.
    EXPECT_EQ(panel()->view()->focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(panel()->findChild<QToolButton*>()->focusPolicy(), Qt::NoFocus);
}

TEST_F(DiagnosticsPanelWindow, FoldedStateIsKeptPerSite) {
    openClient(S("Folding"));
    mainForm->show();
    QCoreApplication::processEvents();
    TDiagnosticsPanel* p = window(S("Folding"))->diagnosticsPanel();
    EXPECT_FALSE(p->folded());
    auto* fold = p->findChild<QToolButton*>();
    ASSERT_NE(fold, nullptr);
    fold->click();
    EXPECT_TRUE(p->folded());
    EXPECT_FALSE(p->view()->isVisible());
    // The link line stays on view while folded.
    EXPECT_TRUE(p->findChild<QLabel*>(S("LinkStateLbl"))->isVisible());
    // Another site's window starts unfolded; this site's next window starts folded.
    openClient(S("Other"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(window(S("Other"))->diagnosticsPanel()->folded());
    clients.clear();
    flushDeletes();
    ASSERT_EQ(window(S("Folding")), nullptr);
    openClient(S("Folding"));
    QCoreApplication::processEvents();
    ASSERT_NE(window(S("Folding")), nullptr);
    EXPECT_TRUE(window(S("Folding"))->diagnosticsPanel()->folded());
    window(S("Folding"))->diagnosticsPanel()->findChild<QToolButton*>()->click();
}

TEST_F(DiagnosticsPanelWindow, FoldsInAWindowTheAreaCannotHoldUnlessTheOperatorChose) {
    openClient(S("Squeezed"));
    TSiteForm* w = window(S("Squeezed"));
    ASSERT_NE(w, nullptr);
    mainForm->resize(700, 700);
    mainForm->show();
    QCoreApplication::processEvents();
    TDiagnosticsPanel* p = w->diagnosticsPanel();
    EXPECT_FALSE(p->folded()); // room enough
    // The main window made so small that the site window no longer fits: the panel folds, and
    // the window's fields keep their room.
    mainForm->resize(700, 200);
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(p->folded());
    // The operator unfolds it: it stays so, squeezed or not.
    p->findChild<QToolButton*>()->click();
    EXPECT_FALSE(p->folded());
    mainForm->resize(700, 180);
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(p->folded());
}

} // namespace
} // namespace vnt::test
