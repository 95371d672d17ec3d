// Reading history through a real in-process automation object on the simulated panels: both
// dialects, a second client's command that must be waited for and never taken, a site locked by
// another client, the connection closed and the window released in the middle of a read.
#include "HistoryRead.h"

#include "AndoverFixture.h"
#include "Clock.h"
#include "Dialogs.h"
#include "HistoryForms.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>
#include <optional>

using namespace vnt;
using namespace vnt::andover;
using namespace vnt::test;

namespace {

// Points 0 and 1 both name DATLOG, one analog and one digital, so a read that takes one pass per
// named point sends TrendDump(DATLOG) twice. Point 2 is charted but has no name, so it is skipped
// and its samples stay zero. All other points are ChartNone.
THistoryDefinition infinityDefinition() {
    THistoryDefinition d = DefaultHistoryDefinition();
    d.Title = S("Discharge");
    for (auto& p : d.Points) {
        p.ChartType = ChartNone;
    }
    d.Points[0].ChartType = ChartAnalog;
    d.Points[0].PointName = S("DATLOG");
    d.Points[1].ChartType = ChartDigital;
    d.Points[1].PointName = S("DATLOG");
    d.Points[1].PointDescription = S("Second");
    d.Points[2].ChartType = ChartAnalog; // no name: not read
    return d;
}

// Counts exact matches only, so this is the number of times a command line was typed to the panel,
// not how many lines mention it.
int countLines(const QStringList& lines, const QString& text) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

// True when every pair in a point's sample array is (0, 0). The tests use it to show that a point
// the read skipped kept no data.
bool allZero(const std::array<std::pair<double, double>, kHistorySamplesPerPoint>& samples) {
    return std::all_of(samples.begin(), samples.end(),
                       [](const auto& s) { return s.first == 0 && s.second == 0; });
}

// Runs `action` once virtual time has moved on by `ms` (inside the read's waits).
class After {
public:
    // The timer starts when the object is built, so the delay counts from the declaration. In the
    // tests it fires while ReadHistory is waiting on virtual time.
    After(qint64 ms, std::function<void()> action) : timer_(std::move(action)) {
        timer_.setSingleShot(true);
        timer_.start(static_cast<int>(ms));
    }

private:
    Timer timer_;
};

class HistoryRead : public AndoverFixture {
protected:
    // Dialogs stay off for each test so a failed read shows no box; the destructor turns them back
    // on. The last test turns them on itself so it can see the failure message.
    HistoryRead() { SetDialogsEnabled(false); }
    ~HistoryRead() override { SetDialogsEnabled(true); }
    // Removes the client's entry from the fixture's list by comparing pointers. The mid-read test
    // uses this to close a connection while ReadHistory still holds it.
    void dropClient(TVntDeviceDriver* c) {
        clients.erase(std::remove_if(clients.begin(), clients.end(),
                                     [c](const auto& p) { return p.get() == c; }),
                      clients.end());
    }
};

class Ac256HistoryRead : public Ac256Fixture {
protected:
    Ac256HistoryRead() { SetDialogsEnabled(false); }
    ~Ac256HistoryRead() override { SetDialogsEnabled(true); }
};

} // namespace

TEST_F(HistoryRead, InfinityReadsEachNamedPointInAPassOfItsOwn) {
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE"));
    // Clearing the panel's logs here means typedLines() afterwards holds only what the read sent.
    panel->clearLogs();
    const THistoryDefinition d = infinityDefinition();
    THistoryData data;
    ASSERT_TRUE(ReadHistory(*window(), c, d, data));
    EXPECT_EQ(countLines(typedLines(), S("TrendDump(DATLOG)")), 2) << typedLines().join(S(" | "));
    const auto& log = panel->trendLogs.at(S("DATLOG"));
    for (int point : {0, 1}) {
        SCOPED_TRACE(point);
        const auto& samples = data.Samples[static_cast<size_t>(point)];
        EXPECT_EQ(samples[0].first, log.values.at(0));
        EXPECT_EQ(samples[1].first, log.values.at(1));
        // Both points read the same DATLOG log, so each gets its first two values, with the newest
        // sample first.
        EXPECT_GT(samples[0].second, samples[1].second); // the newest first
        EXPECT_GT(samples[1].second, 40000.0);
    }
    EXPECT_TRUE(allZero(data.Samples[2]));
    EXPECT_TRUE(data.Legend[0].isEmpty()); // Infinity names come from the definition
    // With false, the Infinity dialect's legend is filled from the definition. Point 0 shows its
    // name, point 1 shows its description ("Second") rather than the shared name, and unnamed
    // point 2 stays empty.
    CompleteHistoryLegend(d, false, data);
    EXPECT_EQ(data.Legend[0], S("DATLOG"));
    EXPECT_EQ(data.Legend[1], S("Second"));
    EXPECT_TRUE(data.Legend[2].isEmpty());
    // The command was collected: the connection holds nothing, the wait box is gone.
    EXPECT_EQ(window()->CommandOwner, nullptr);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(w->isVisible() && w->windowTitle() == S("History Data"));
    }
}

// With no charted point the read sends no TrendDump at all and still returns true.
TEST_F(HistoryRead, AllPointsNoneReadsNothingAndSucceeds) {
    TVntDeviceDriver* c = openClient();
    panel->clearLogs();
    THistoryDefinition d = DefaultHistoryDefinition();
    for (auto& p : d.Points) {
        p.ChartType = ChartNone;
        p.PointName = S("DATLOG");
    }
    THistoryData data;
    EXPECT_TRUE(ReadHistory(*window(), c, d, data));
    EXPECT_EQ(countLines(typedLines(), S("TrendDump(DATLOG)")), 0);
}

TEST_F(HistoryRead, AFailedTrendLogAndMissingOrForeignConnectionsFail) {
    TVntDeviceDriver* c = openClient();
    THistoryDefinition d = infinityDefinition();
    // One failing point (NOLOG) fails the whole read, and the window's command slot must still be
    // freed afterwards.
    d.Points[0].PointName = S("NOLOG");
    THistoryData data;
    EXPECT_FALSE(ReadHistory(*window(), c, d, data));
    EXPECT_EQ(window()->CommandOwner, nullptr);
    EXPECT_FALSE(ReadHistory(*window(), nullptr, infinityDefinition(), data));
    // The message differs by dialect: false gives the TrendDump hint with a '\r' break, true gives
    // the short retry text. The last test turns the '\r' into '\n' to match the shown box.
    EXPECT_EQ(HistoryReadFailedText(false),
              S("Could not read history data. Please make sure the TrendDump \rprogram has been "
                "loaded in to the controller. See the \"Utilities\" menu."));
    EXPECT_EQ(HistoryReadFailedText(true), S("Could not read history data. Please try again."));
    // A connection of another site never reads this site's panel.
    TVntDeviceDriver* other = newClient();
    EXPECT_TRUE(other->SetOptions(QStringList{S("VERSIONCHECK=1.7")}));
    other->OpenSite(siteKeys({S("DESCRIPTION=Other"), S("COMPORT=7")}));
    // Lets the other site's open settle first, so its traffic is gone before the logs are cleared.
    ticks(50);
    panel->clearLogs();
    EXPECT_FALSE(ReadHistory(*window(), other, infinityDefinition(), data));
    EXPECT_EQ(countLines(typedLines(), S("TrendDump(DATLOG)")), 0);
}

// Another client's command runs and its result waits for collection: the read waits its turn
// ("Waiting for driver..."), the other client gets its own result, and only then is the trend
// log read.
TEST_F(HistoryRead, WaitsForAnotherClientsCommandAndNeverTakesIt) {
    TVntDeviceDriver* c = openClient();
    TVntDeviceDriver* host = openClient();
    ASSERT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE"));
    panel->clearLogs();
    exec(host, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{OAT}{}{}")});
    // The host's command now holds the window's single command slot, so the read must wait until
    // the host collects.
    ASSERT_EQ(window()->CommandOwner, static_cast<Holder>(host));

    QStringList hostResult;
    bool trendReadBeforeCollect = false;
    int polls = 0;
    // This repeating 100 ms timer runs inside the read's waits. It does nothing for the first 39
    // polls, so the host collects only after about 4 s of virtual time. Once the host has a final
    // reply, it records whether a TrendDump had already been typed, which must not have happened.
    Timer collect([&] {
        // The host collects only after a while; its command must still be its own.
        if (++polls < 40 || !hostResult.isEmpty()) {
            return;
        }
        const QStringList r = exec(host, {S("COMMAND=COMMANDSTATUS")});
        if (IsFinalReply(r)) {
            hostResult = r;
            trendReadBeforeCollect = typedLines().contains(S("TrendDump(DATLOG)"));
        }
    });
    collect.start(100);
    THistoryData data;
    EXPECT_TRUE(ReadHistory(*window(), c, infinityDefinition(), data));
    // Stopped so the timer cannot fire again once the read has returned.
    collect.stop();
    ASSERT_FALSE(hostResult.isEmpty());
    EXPECT_EQ(hostResult.value(0), S("COMMANDSTATUS=TRUE")) << hostResult.join(S(" | "));
    EXPECT_TRUE(hostResult.join(S("|")).contains(S("VALUE="))) << hostResult.join(S(" | "));
    EXPECT_FALSE(trendReadBeforeCollect);
    EXPECT_EQ(countLines(typedLines(), S("TrendDump(DATLOG)")), 2);
    EXPECT_EQ(data.Samples[0][0].first, panel->trendLogs.at(S("DATLOG")).values.at(0));
}

// A result of the connection's own that was never collected is not taken for the history.
TEST_F(HistoryRead, AnEarlierUncollectedCommandOfTheConnectionIsNotTakenForTheTrend) {
    TVntDeviceDriver* c = openClient();
    // The connection's own command is left uncollected. The read must still send both TrendDumps
    // and fill the samples from the trend log, not from this reply.
    exec(c, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{OAT}{}{}")});
    ticks(30);
    panel->clearLogs();
    THistoryData data;
    EXPECT_TRUE(ReadHistory(*window(), c, infinityDefinition(), data));
    EXPECT_EQ(countLines(typedLines(), S("TrendDump(DATLOG)")), 2);
    EXPECT_EQ(data.Samples[1][0].first, panel->trendLogs.at(S("DATLOG")).values.at(0));
}

TEST_F(HistoryRead, ASiteLockedByAnotherClientEndsTheRead) {
    TVntDeviceDriver* c = openClient();
    TVntDeviceDriver* host = openClient();
    ASSERT_EQ(driverCommand(host, S("LOCKCLIENT"), {S("LOCKCOMMENT=service")}).value(0),
              S("COMMANDSTATUS=TRUE"));
    panel->clearLogs();
    THistoryData data;
    const qint64 before = clock.monotonicMs();
    EXPECT_FALSE(ReadHistory(*window(), c, infinityDefinition(), data));
    // A site locked by another client ends the read at once, well under 1000 ms of virtual time.
    // The lock stays with the host.
    EXPECT_LT(clock.monotonicMs() - before, 1000); // no waiting on a lock
    EXPECT_FALSE(typedLines().contains(S("TrendDump(DATLOG)")));
    EXPECT_TRUE(window()->Locked);
    EXPECT_EQ(window()->LockOwner, static_cast<Holder>(host));
}

// The operator closes the connection while the read waits: the read ends, nothing of the
// connection is touched again; with no other client the window is released as well.
TEST_F(HistoryRead, TheConnectionClosedOrTheWindowReleasedMidReadEndsTheRead) {
    // Runs both cases in turn. With a second client the window survives and the host can still run
    // a command. Without one, the window is released and may already be deleted, which is why w is
    // a QPointer checked before use.
    for (const bool otherClient : {true, false}) {
        SCOPED_TRACE(otherClient);
        TVntDeviceDriver* c = openClient();
        TVntDeviceDriver* host = otherClient ? openClient() : nullptr;
        QPointer<TAndoverForm> w = window();
        ASSERT_TRUE(w);
        bool dropped = false;
        // Fires 300 ms into the read's waits. dropped proves the read was still waiting when the
        // connection went away.
        After drop(300, [&] {
            dropClient(c);
            dropped = true;
        });
        THistoryData data;
        EXPECT_FALSE(ReadHistory(*w, c, infinityDefinition(), data));
        EXPECT_TRUE(dropped);
        if (otherClient) {
            ASSERT_TRUE(w);
            EXPECT_FALSE(w->isReleased());
            ticks(100);
            const QStringList r = run(host, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{OAT}{}{}")});
            EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
            ASSERT_TRUE(host->CloseSite(QStringList{}));
            pollToEnd(host);
            // Emptying the client list closes everything, so the next pass starts from no
            // connections.
            clients.clear();
        } else if (w) {
            EXPECT_TRUE(w->isReleased());
        }
        // Deferred deletions are flushed before and after the ticks, so a released window is
        // actually destroyed before the next pass opens a new one.
        FlushDeletes();
        ticks(50);
        FlushDeletes();
    }
}

TEST_F(Ac256HistoryRead, Ac256ReadsThePagesItsPointsNameWithTheColumnNames) {
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE"));
    panel->clearLogs();
    THistoryDefinition d = DefaultHistoryDefinition();
    for (auto& p : d.Points) {
        p.ChartType = ChartNone;
    }
    // The fields are name, description, chart type, colour, page, column. Page 0 is sent as "P H
    // 1", so points 0, 1 and 4 share one command, and point 5 on page index 1 needs a second one,
    // "P H 2".
    d.Points[0] = {QString(), QString(), ChartAnalog, 0x0000FF, 0, 0};
    d.Points[1] = {QString(), S("Outside"), ChartAnalog, 0x00FF00, 0, 1};
    d.Points[4] = {QString(), QString(), ChartDigital, 0x00FFFF, 0, 2};
    d.Points[5] = {QString(), QString(), ChartAnalog, 0x00FFFF, 1, 0}; // page 2
    THistoryData data;
    ASSERT_TRUE(ReadHistory(*window(), c, d, data));
    // One command read page 1 for its three points; page 2 came in a second pass.
    EXPECT_EQ(countLines(typedLines(), S("P H 1")), 1) << typedLines().join(S(" | "));
    EXPECT_EQ(countLines(typedLines(), S("P H 2")), 1) << typedLines().join(S(" | "));
    const auto& page = panel->historyPages.at(1);
    EXPECT_EQ(data.Samples[0][0].first, page.samples.front().values.value(0).toDouble());
    EXPECT_EQ(data.Samples[1][0].first, page.samples.front().values.value(1).toDouble());
    EXPECT_GT(data.Samples[0][0].second, 40000.0);
    // The AC256 read fills the legend from the panel's column names. CompleteHistoryLegend with
    // true then lets a description ("Outside") replace a column name, while point 0, which has no
    // description, keeps DAT.
    EXPECT_EQ(data.Legend[0], S("DAT"));
    EXPECT_EQ(data.Legend[1], S("OAT"));
    EXPECT_EQ(data.Legend[4], S("AHU1"));
    CompleteHistoryLegend(d, true, data);
    EXPECT_EQ(data.Legend[0], S("DAT"));
    EXPECT_EQ(data.Legend[1], S("Outside"));
    EXPECT_EQ(window()->CommandOwner, nullptr);
    EXPECT_FALSE(window()->Locked);
}

// ---- The History Pages action ----------------------------------------------------------------

namespace {

// Acts on each modal window as it comes up (from the event loop the window itself runs).
class ModalDriver : public QObject {
public:
    // Polling starts at once and keeps going for as long as the driver lives. Each modal window
    // gets a "driven" property, so the action runs only once per window.
    explicit ModalDriver(std::function<void(QWidget*)> act) : act_(std::move(act)) { poll(); }

private:
    void poll() {
        // The single shot is tied to this object, so Qt drops pending calls once the driver is
        // destroyed. Rescheduling before act_ keeps polling alive inside any nested modal loop
        // that act_ opens, such as the chart opened from the list.
        QTimer::singleShot(0, this, [this] {
            poll();
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && !modal->property("driven").toBool()) {
                modal->setProperty("driven", true);
                act_(modal);
            }
        });
    }
    std::function<void(QWidget*)> act_;
};

} // namespace

TEST_F(HistoryRead, ViewOnTheListReadsAndOpensTheChartOrShowsTheDialectsMessage) {
    TVntDeviceDriver* c = openClient();
    // The test writes record 2 of the window's History.Dat as the Infinity definition, so row 2 of
    // the list shows "Discharge".
    const QString path = HistoryFilePath(*window());
    ASSERT_FALSE(path.isEmpty());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    THistoryDefinitions defs = HistoryDataRead(path);
    defs[2] = infinityDefinition();
    ASSERT_TRUE(HistoryDataWrite(path, defs));

    QStringList seen;
    ModalDriver driver([&](QWidget* modal) {
        if (auto* list = qobject_cast<THistoryDatabaseForm*>(modal)) {
            seen << list->windowTitle() + S(":") + list->List()->topLevelItem(2)->text(1);
            list->SelectRow(2);
            list->ViewSelected();
        } else if (auto* chart = qobject_cast<THistoryChartForm*>(modal)) {
            seen << chart->windowTitle() + S(":") + chart->LegendLabel(0)->text() + S(",") +
                        chart->LegendLabel(1)->text() + S(",") +
                        QString::number(chart->PositionCount());
            chart->accept();
        } else if (auto* box = qobject_cast<QDialog*>(modal)) {
            const auto* label = box->findChild<QLabel*>(S("MessageLabel"));
            seen << box->windowTitle() + S(":") + (label != nullptr ? label->text() : QString());
            box->done(0);
        }
    });
    ShowHistoryCharts(*window(), c);
    EXPECT_EQ(seen, (QStringList{S("History Charts:Discharge"),
                                 S("History Chart - Discharge:DATLOG =,Second =,40")}));
    seen.clear();
    // Without an operator connection nothing can be read: the Infinity message, no chart.
    SetDialogsEnabled(true);
    ShowHistoryCharts(*window(), nullptr);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[1], S("ERROR!:") + HistoryReadFailedText(false).replace(QLatin1Char('\r'),
                                                                           QLatin1Char('\n')));
}
