// Andover driver figures on virtual time against the simulated Infinity panel, paced at the
// site's baud rate (10 bits a character) with the panel answering 30 ms after a carriage
// return: the logon at open, one POINTGETVALUE as a host sees it, and one scan cycle of 60
// points (40 from one quick-list page, 20 single reads); and one scan cycle of 60 points in
// batches of ten against the simulated AC256 panel on the same terms. Each figure comes with
// its floor (see Rig::floorMs: the pacing of typed characters, the panel's answer delay for
// every line typed, and the wire time of what the panel sent beyond the echo) and the ratio to
// it.
#include "AC256Frm.h"
#include "Clock.h"
#include "ComPort.h"
#include "Delay.h"
#include "InfinityFrm.h"
#include "HostReplies.h"
#include "MainForm.h"
#include "MemoryPort.h"
#include "ReleaseQueue.h"
#include "SimAc256Panel.h"
#include "SimInfinityPanel.h"
#include "VirtualClock.h"
#include "VntDeviceDriver.h"

#include <QApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>

using namespace vnt;

namespace {

constexpr int kAnswerDelayMs = 30;

// The floor of what a panel was given since its logs were cleared and `sleptAtMark` was read
// from the clock (see Rig::floorMs).
template <class TPanel>
double FloorMs(const TPanel& panel, const test::VirtualClock& clock, qint64 sleptAtMark, int baud) {
    const double beyondEcho = static_cast<double>(
        std::max<qsizetype>(0, panel.sentLog().size() - panel.byteLog().size()));
    return beyondEcho * 10.0 * 1000.0 / baud + static_cast<double>(clock.sleptMs() - sleptAtMark) +
           static_cast<double>(panel.lines().size()) * kAnswerDelayMs;
}

template <class TPanel>
double BothWaysMs(const TPanel& panel, const test::VirtualClock& clock, qint64 sleptAtMark,
                  int baud) {
    const double bytes = static_cast<double>(panel.byteLog().size() + panel.sentLog().size());
    return bytes * 10.0 * 1000.0 / baud + static_cast<double>(clock.sleptMs() - sleptAtMark) +
           static_cast<double>(panel.lines().size()) * kAnswerDelayMs;
}

struct Rig {
    test::VirtualClock clock;
    ScopedClock guard{clock};
    const DriverProfile& profile = DriverProfile::of(DriverKind::Andover);
    sim::TMemoryComports comports;
    std::unique_ptr<TComPort> simPort = std::make_unique<TComPort>();
    std::unique_ptr<sim::TSimInfinityPanel> panel;
    std::unique_ptr<TMainForm> mainForm;
    std::unique_ptr<TVntDeviceDriver> client;
    int baud;
    qint64 openMs = 0;
    qint64 sleptAtMark = 0;

    explicit Rig(int baudRate) : baud(baudRate) {
        simPort->openOnDevice(comports.add(1).end(1));
        panel = std::make_unique<sim::TSimInfinityPanel>(simPort.get());
        panel->setBaudRate(baud);
        panel->setPacing(true);
        panel->setAnswerDelayMs(kAnswerDelayMs);
        panel->addDemoContent();
        std::vector<std::pair<int, QString>> list;
        for (int i = 1; i <= 60; ++i) {
            const QString name = QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0'));
            panel->points[name] = {QString::number(i * 1.5), QStringLiteral("DEG F"), true};
            if (i <= 40) {
                list.emplace_back(i, name);
            }
        }
        panel->quickLists[QStringLiteral("BIG")] = list;
        mainForm = std::make_unique<TMainForm>(
            profile, [](const TSite&, TMainForm& m) { return new TInfinityForm(m.profile(), &m); });
        client = std::make_unique<TVntDeviceDriver>(profile, *mainForm);
        client->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
        mark();
        const qint64 start = clock.monotonicMs();
        client->OpenSite(QStringList{QStringLiteral("DESCRIPTION=B"), QStringLiteral("COMPORT=1"),
                                     QStringLiteral("CONNECTIONTYPE=DIRECT"),
                                     QStringLiteral("BAUDRATE=%1").arg(baud),
                                     QStringLiteral("PANELTYPE=0"), QStringLiteral("LOGON=vnt"),
                                     QStringLiteral("PASSWORD=vnt")});
        pollToEnd();
        openMs = clock.monotonicMs() - start;
    }
    ~Rig() {
        client.reset();
        test::FlushDeletes();
        mainForm.reset();
        panel.reset();
        DelayTicker::stop();
    }
    TInfinityForm* window() {
        return static_cast<TInfinityForm*>(mainForm->siteWindow(QStringLiteral("B")));
    }
    QString pollToEnd() {
        return test::PollToEnd(
            [this] {
                return test::FlatReply(
                    client->ExecuteCommand(QStringList{QStringLiteral("COMMAND=COMMANDSTATUS")}));
            },
            [this] { clock.advance(10); }, 100000)
            .value(0);
    }
    void mark() {
        panel->clearLogs();
        sleptAtMark = clock.sleptMs();
    }
    // The floor since the mark, a lower bound on this line: the typing pace where the driver
    // types paced, one answer delay for every line the panel received, and the wire time of what
    // the panel sent beyond the echo of what was typed. The echo goes out while the driver types
    // and while the answer delay runs, and the simulated cable does not pace the driver's own
    // bytes, so neither is counted (taking every byte typed as echoed keeps it a lower bound).
    double floorMs() const { return FloorMs(*panel, clock, sleptAtMark, baud); }
    // The floor the earlier figures used: the wire time of every byte both ways, the typing pace
    // and the answer delays. On a real line the typed bytes take their wire time too, but the
    // echo runs alongside them, so this counts the echoed characters twice.
    double bothWaysMs() const { return BothWaysMs(*panel, clock, sleptAtMark, baud); }
};

// The same for an AC256 site on COM 1: 60 points P01..P60 on the panel, the panel answering
// 30 ms after a carriage return at line speed.
struct Ac256Rig {
    test::VirtualClock clock;
    ScopedClock guard{clock};
    const DriverProfile& profile = DriverProfile::of(DriverKind::Andover);
    sim::TMemoryComports comports;
    std::unique_ptr<TComPort> simPort = std::make_unique<TComPort>();
    std::unique_ptr<sim::TSimAc256Panel> panel;
    std::unique_ptr<TMainForm> mainForm;
    std::unique_ptr<TVntDeviceDriver> client;
    int baud;
    qint64 sleptAtMark = 0;

    explicit Ac256Rig(int baudRate) : baud(baudRate) {
        simPort->openOnDevice(comports.add(1).end(1));
        panel = std::make_unique<sim::TSimAc256Panel>(simPort.get());
        panel->setBaudRate(baud);
        panel->setPacing(true);
        panel->setAnswerDelayMs(kAnswerDelayMs);
        for (int i = 1; i <= 60; ++i) {
            const QString name = QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0'));
            panel->points[name] = {QString::number(i * 1.5), QStringLiteral("DEG F"), true};
        }
        mainForm = std::make_unique<TMainForm>(
            profile, [](const TSite&, TMainForm& m) { return new TAC256Form(m.profile(), &m); });
        client = std::make_unique<TVntDeviceDriver>(profile, *mainForm);
        client->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
        client->OpenSite(QStringList{QStringLiteral("DESCRIPTION=A"), QStringLiteral("COMPORT=1"),
                                     QStringLiteral("CONNECTIONTYPE=DIRECT"),
                                     QStringLiteral("BAUDRATE=%1").arg(baud),
                                     QStringLiteral("PANELTYPE=2"), QStringLiteral("LOGON=vnt"),
                                     QStringLiteral("PASSWORD=vnt")});
        pollToEnd();
    }
    ~Ac256Rig() {
        client.reset();
        test::FlushDeletes();
        mainForm.reset();
        panel.reset();
        DelayTicker::stop();
    }
    TAC256Form* window() {
        return static_cast<TAC256Form*>(mainForm->siteWindow(QStringLiteral("A")));
    }
    void pollToEnd() {
        test::PollToEnd(
            [this] {
                return test::FlatReply(
                    client->ExecuteCommand(QStringList{QStringLiteral("COMMAND=COMMANDSTATUS")}));
            },
            [this] { clock.advance(10); }, 100000);
    }
    void mark() {
        panel->clearLogs();
        sleptAtMark = clock.sleptMs();
    }
    double floorMs() const { return FloorMs(*panel, clock, sleptAtMark, baud); }
    double bothWaysMs() const { return BothWaysMs(*panel, clock, sleptAtMark, baud); }
};

void BM_Logon(benchmark::State& state) {
    double virtualMs = 0;
    double floor = 0;
    double bothWays = 0;
    for (auto _ : state) {
        Rig rig(static_cast<int>(state.range(0)));
        virtualMs = static_cast<double>(rig.openMs);
        floor = rig.floorMs();
        bothWays = rig.bothWaysMs();
    }
    state.counters["virtual_s"] = virtualMs / 1000.0;
    state.counters["floor_s"] = floor / 1000.0;
    state.counters["both_ways_s"] = bothWays / 1000.0;
    state.counters["ratio"] = virtualMs / floor;
}
BENCHMARK(BM_Logon)->Arg(9600)->Arg(115200)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PointGetValue(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    double virtualMs = 0;
    double floor = 0;
    double bothWays = 0;
    for (auto _ : state) {
        rig.mark();
        const qint64 start = rig.clock.monotonicMs();
        rig.client->ExecuteCommand(
            QStringList{QStringLiteral("COMMAND=POINTGETVALUE"), QStringLiteral("POINT={p}{P07}")});
        rig.pollToEnd();
        virtualMs = static_cast<double>(rig.clock.monotonicMs() - start);
        floor = rig.floorMs();
        bothWays = rig.bothWaysMs();
    }
    state.counters["virtual_ms"] = virtualMs;
    state.counters["floor_ms"] = floor;
    state.counters["both_ways_ms"] = bothWays;
    state.counters["ratio"] = virtualMs / floor;
}
BENCHMARK(BM_PointGetValue)->Arg(9600)->Arg(115200)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScanCycle60Points(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    QStringList points{QStringLiteral("COMMAND=SENDPOINTSLIST")};
    for (int i = 1; i <= 60; ++i) {
        const QString name = QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0'));
        points.append(i <= 40
                          ? QStringLiteral("POINT%1={p}{%2}{BIG}{%3}").arg(i - 1).arg(name).arg(i)
                          : QStringLiteral("POINT%1={p}{%2}").arg(i - 1).arg(name));
    }
    rig.client->ExecuteCommand(points);
    rig.pollToEnd();
    TInfinityForm* w = rig.window();
    double virtualMs = 0;
    double floor = 0;
    double bothWays = 0;
    for (auto _ : state) {
        // One whole cycle: from the end of the pause between cycles (state 901) to the start of
        // the next one, the quick-list page and every single read with the print line after it.
        rig.clock.runUntil([w] { return w->ScanState == 901; }, 600000);
        rig.clock.runUntil([w] { return w->ScanState != 901; }, 600000);
        rig.mark();
        const qint64 start = rig.clock.monotonicMs();
        rig.clock.runUntil([w] { return w->ScanState == 901; }, 600000);
        virtualMs = static_cast<double>(rig.clock.monotonicMs() - start);
        floor = rig.floorMs();
        bothWays = rig.bothWaysMs();
    }
    state.counters["virtual_s"] = virtualMs / 1000.0;
    state.counters["floor_s"] = floor / 1000.0;
    state.counters["both_ways_s"] = bothWays / 1000.0;
    state.counters["ratio"] = virtualMs / floor;
    state.counters["lines"] = static_cast<double>(rig.panel->lines().size());
}
BENCHMARK(BM_ScanCycle60Points)
    ->Arg(9600)
    ->Arg(115200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// One AC256 scan cycle of 60 points: six batches "P P01 ... P10" typed at 10 ms a character,
// each value read by its name from the lines printed since the batch was typed.
void BM_Ac256ScanCycle60Points(benchmark::State& state) {
    Ac256Rig rig(static_cast<int>(state.range(0)));
    QStringList points{QStringLiteral("COMMAND=SENDPOINTSLIST")};
    for (int i = 1; i <= 60; ++i) {
        points.append(
            QStringLiteral("POINT%1={p}{P%2}").arg(i - 1).arg(i, 2, 10, QLatin1Char('0')));
    }
    rig.client->ExecuteCommand(points);
    rig.pollToEnd();
    TAC256Form* w = rig.window();
    // The pause between cycles (the one that follows the cycle's end, which clears the points'
    // read-this-cycle flags).
    const TPointData* first = w->PointTable.find(QStringLiteral("P01"));
    const auto inPause = [w, first] {
        return w->ScanState == 901 && w->ScanCooldown > 0 && !first->Fresh;
    };
    double virtualMs = 0;
    double floor = 0;
    double bothWays = 0;
    for (auto _ : state) {
        // From the end of the pause between cycles to the start of the next one. The pause ends
        // at the tick after the one that leaves a single tick of it, and the first batch is
        // typed at once then (its typing takes virtual time).
        rig.clock.runUntil(inPause, 600000);
        rig.clock.runUntil([w] { return w->ScanState == 901 && w->ScanCooldown == 1; }, 600000);
        rig.mark();
        const qint64 start = rig.clock.monotonicMs() + DelayTicker::intervalMs();
        rig.clock.runUntil([w] { return w->ScanState != 901; }, 600000);
        rig.clock.runUntil(inPause, 600000);
        virtualMs = static_cast<double>(rig.clock.monotonicMs() - start);
        floor = rig.floorMs();
        bothWays = rig.bothWaysMs();
    }
    state.counters["virtual_s"] = virtualMs / 1000.0;
    state.counters["floor_s"] = floor / 1000.0;
    state.counters["both_ways_s"] = bothWays / 1000.0;
    state.counters["ratio"] = virtualMs / floor;
    state.counters["lines"] = static_cast<double>(rig.panel->lines().size());
}
BENCHMARK(BM_Ac256ScanCycle60Points)
    ->Arg(9600)
    ->Arg(115200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A 64 KiB panel memory dump through BACKUPSTART and BACKUPUPDATE polled every 100 ms, as a
// host polls, to BACKUPRESULT=COMPLETE. The floor is the dump's wire time alone.
void BM_Backup64KiB(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    QStringList lines{QStringLiteral("BeginController : B"), QStringLiteral("Object : PROG1"),
                      QStringLiteral("Type : Program")};
    qsizetype size = 0;
    for (int i = 1; size < 64 * 1024 - 64; ++i) {
        lines << QStringLiteral("  Line %1 If DAT > 55 Then AHU1 = On Else AHU1 = Off").arg(i, 5);
        size += lines.last().size() + 2;
    }
    lines << QStringLiteral("EndObject") << QStringLiteral("EndController")
          << QStringLiteral("EndOfReload");
    rig.panel->memoryImage = sim::TSimInfinityPanel::MemoryImage(lines);
    const auto call = [&rig](const QString& name, const QString& more = {}) {
        QStringList params{QStringLiteral("COMMAND=GETDATA"),
                           QStringLiteral("DRIVERCOMMAND=") + name};
        if (!more.isEmpty()) {
            params << more;
        }
        rig.client->ExecuteCommand(params);
        for (int i = 0; i < 100000; ++i) {
            const QVariant v =
                rig.client->ExecuteCommand(QStringList{QStringLiteral("COMMAND=COMMANDSTATUS")});
            if (v.metaType().id() == QMetaType::QByteArray) {
                return v.toByteArray().size();
            }
            const QString s = v.toList().value(0).toString();
            if (s == QStringLiteral("COMMANDSTATUS=FALSE")) {
                return qsizetype(-2);
            }
            if (s == QStringLiteral("COMMANDSTATUS=TRUE")) {
                return v.toList().size() > 3 &&
                               v.toList().value(3).toString() ==
                                   QStringLiteral("BACKUPRESULT=COMPLETE")
                           ? qsizetype(-1)
                           : qsizetype(0);
            }
            rig.clock.advance(10);
        }
        return qsizetype(-2);
    };
    double virtualMs = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        const qint64 start = rig.clock.monotonicMs();
        bytes = 0;
        if (call(QStringLiteral("BACKUPSTART"), QStringLiteral("BACKUPOBJECT=PROG1")) != 0) {
            state.SkipWithError("BACKUPSTART failed");
            break;
        }
        for (;;) {
            const qsizetype n = call(QStringLiteral("BACKUPUPDATE"));
            if (n == -1) {
                break;
            }
            if (n < 0) {
                state.SkipWithError("BACKUPUPDATE failed");
                return;
            }
            bytes += n;
            rig.clock.advance(100);
        }
        virtualMs = static_cast<double>(rig.clock.monotonicMs() - start);
        rig.clock.advance(3000); // back at the prompt before the next round
    }
    const double wireMs = static_cast<double>(rig.panel->memoryImage.size()) * 10.0 * 1000.0 /
                          static_cast<double>(rig.baud);
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["virtual_s"] = virtualMs / 1000.0;
    state.counters["floor_s"] = wireMs / 1000.0;
    state.counters["ratio"] = virtualMs / wireMs;
}
BENCHMARK(BM_Backup64KiB)->Arg(9600)->Arg(115200)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
