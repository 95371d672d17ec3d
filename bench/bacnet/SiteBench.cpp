// The BACnet site window's background poll on virtual time against a scripted device on a fake
// BACnet/IP link: one poll cycle over 100 and over 1,000 present-value points, against a device
// that takes ReadPropertyMultiple and against one that refuses it (read a point at a time).
// Each cycle is reported in virtual seconds from its first request to its last answer
// (`virtual_s`), and with the fixed rest between cycles (`period_s`). Its floor is the stack
// alone doing the same work: the same requests issued back to back through TBACnetDevice, one
// in flight, with no points list (the same ReadPropertyMultiple groups, or the same
// ReadProperty requests). The device answers at its next 10 ms pump, so each exchange costs at
// most 10 ms of virtual time. The benchmark's own time is the processor time of simulating one
// cycle (window, stack and device). The Loopback benchmarks measure the same in real time
// against the npm device of the site tests on 127.0.0.3 (unicast only).
#include "BACnetDevice.h"
#include "BACnetFrm.h"
#include "BACnetObjectAddress.h"
#include "DriverCommands.h"
#include "HostReplies.h"
#include "MainForm.h"
#include "PumpUntil.h"
#include "ScriptedPeer.h"
#include "SystemMain.h"
#include "VirtualClock.h"
#include "VntDeviceDriver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

using namespace vnt;
using bacnet::test::ScriptedPeer;

namespace {

constexpr int kTickMs = 100;

QString pointAddress(int instance) {
    bacnet::ObjectAddress a;
    a.mac = bacnet::test::PeerMac;
    a.objectType = 0; // analog input
    a.instance = instance;
    return QString::fromStdString(bacnet::FormatObjectAddress(a));
}

struct Rig {
    QTemporaryDir home;
    test::VirtualClock clock;
    ScopedClock guard{clock};
    const DriverProfile& profile = DriverProfile::of(DriverKind::BACnet);
    bacnet::test::FakeLink link{1476, 0};
    ScriptedPeer peer{link};
    std::unique_ptr<TMainForm> mainForm;
    std::unique_ptr<TVntDeviceDriver> client;
    int points = 0;

    Rig(int n, bool readMultiple) : points(n) {
        SetExePath(home.path());
        mainForm = std::make_unique<TMainForm>(profile, [this](const TSite&, TMainForm& m) {
            auto* w = new TBACnetForm(m.profile(), &m);
            w->UseTestLink(&link);
            w->OnConnectionRecord = [](TConnectionInfo& c) { c.ApduTimeout = 1000; };
            return w;
        });
        peer.readMultiple = readMultiple;
        peer.set(8, 7, 76, ScriptedPeer::unsignedValue(1), 0);
        peer.set(8, 7, 76, ScriptedPeer::objectId(8, 7), 1);
        peer.set(8, 7, 77, ScriptedPeer::text("bench peer"));
        peer.set(8, 7, 120, ScriptedPeer::unsignedValue(260));
        peer.set(8, 7, 70, ScriptedPeer::text("Bench"));
        for (int i = 1; i <= n; ++i) {
            peer.set(0, static_cast<std::uint32_t>(i), 85,
                     ScriptedPeer::real(20.0f + static_cast<float>(i) / 10.0f));
        }
        client = std::make_unique<TVntDeviceDriver>(profile, *mainForm);
        client->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
        client->OpenSite(QStringList{QStringLiteral("DESCRIPTION=Plant")});
        pollToEnd();
    }
    ~Rig() {
        client.reset();
        test::FlushDeletes();
        mainForm.reset();
        test::FlushDeletes();
    }
    TBACnetForm* window() {
        return static_cast<TBACnetForm*>(mainForm->siteWindow(QStringLiteral("Plant")));
    }
    QString pollToEnd() {
        const QStringList r = test::PollToEnd(
            [&] {
                return test::FlatReply(
                    client->ExecuteCommand(QStringList{QStringLiteral("COMMAND=COMMANDSTATUS")}));
            },
            [&] { clock.advance(kTickMs); }, 30000);
        return r.value(0);
    }
    void sendPoints() {
        QStringList params{QStringLiteral("COMMAND=SENDPOINTSLIST")};
        for (int i = 0; i < points; ++i) {
            params.append(QStringLiteral("POINT%1={p%1}{%2}").arg(i).arg(pointAddress(i + 1)));
        }
        client->ExecuteCommand(params);
        pollToEnd();
    }
    // Moves time in 1 ms steps until the poller has completed `cycles` cycles.
    bool untilCycles(long cycles) {
        TBACnetForm* w = window();
        for (int i = 0; i < 10000000; ++i) {
            if (w->PollCycles >= cycles) {
                return true;
            }
            clock.advance(1);
        }
        return false;
    }
};

// One poll cycle, once the first has found out what the device takes.
void PollCycle(benchmark::State& state, bool readMultiple) {
    const int n = static_cast<int>(state.range(0));
    double virtualS = 0;
    double periodS = 0;
    long requests = 0;
    int current = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Rig rig(n, readMultiple);
        rig.sendPoints();
        TBACnetForm* w = rig.window();
        if (!rig.untilCycles(1)) {
            state.SkipWithError("the poll did not complete a cycle");
            break;
        }
        // The second cycle, from its first request (nothing is sent during the rest).
        const long reads = w->PollReads;
        const qint64 first = w->PollCycleStartMs;
        while (w->PollCycleStartMs == first || w->PollCycleStartMs < 0) {
            rig.clock.advance(1);
        }
        const qint64 start = w->PollCycleStartMs;
        state.ResumeTiming();
        const bool ok = rig.untilCycles(2);
        state.PauseTiming();
        if (!ok) {
            state.SkipWithError("the cycle did not end");
            break;
        }
        virtualS = static_cast<double>(w->PollLastCycleMs) / 1000.0;
        requests = w->PollReads - reads;
        // The period: to the next cycle's first request, the rest between cycles included.
        while (w->PollCycleStartMs == start || w->PollCycleStartMs < 0) {
            rig.clock.advance(1);
        }
        periodS = static_cast<double>(w->PollCycleStartMs - start) / 1000.0;
        current = 0;
        for (auto& entry : w->PointTable) {
            current += entry.second.IsCurrent() ? 1 : 0;
        }
        state.ResumeTiming();
    }
    state.counters["virtual_s"] = virtualS;
    state.counters["period_s"] = periodS;
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["points_current"] = current;
}

void BM_PollCycleMultiple(benchmark::State& state) {
    PollCycle(state, true);
}
BENCHMARK(BM_PollCycleMultiple)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PollCycleSingle(benchmark::State& state) {
    PollCycle(state, false);
}
BENCHMARK(BM_PollCycleSingle)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The poll's ReadPropertyMultiple groups through the stack alone: SyncReadPoints one after the
// other, groups of what one 1476-octet APDU answers, on the window's own device.
void BM_StackAloneMultiple(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int group = TBACnetForm::PollGroupLimit(1476);
    double virtualS = 0;
    long requests = 0;
    int answered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Rig rig(n, true);
        bacnet::TBACnetDevice& device = rig.window()->Device();
        const qint64 start = rig.clock.monotonicMs();
        answered = 0;
        requests = 0;
        state.ResumeTiming();
        for (int first = 1; first <= n; first += group) {
            std::vector<bacnet::ObjectAddress> points;
            for (int i = first; i < first + group && i <= n; ++i) {
                bacnet::ObjectAddress a;
                bacnet::ParseObjectAddress(pointAddress(i).toStdString(), a);
                points.push_back(a);
            }
            const bacnet::TSyncAnswer a = device.SyncReadPoints(points);
            ++requests;
            if (a.type == bacnet::PduComplexAck && a.values) {
                answered +=
                    static_cast<int>(bacnet::ParseReadPropertyMultipleAck(*a.values).size());
            }
        }
        state.PauseTiming();
        virtualS = static_cast<double>(rig.clock.monotonicMs() - start) / 1000.0;
        state.ResumeTiming();
    }
    if (answered != n) {
        state.SkipWithError("a read was not answered");
    }
    state.counters["virtual_s"] = virtualS;
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["answered"] = answered;
}
BENCHMARK(BM_StackAloneMultiple)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same reads one at a time through the stack alone: SyncReadProperties one after the other,
// on the window's own device, with no points list (the poller stays idle).
void BM_StackAloneReads(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    double virtualS = 0;
    int answered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Rig rig(n, false);
        bacnet::TBACnetDevice& device = rig.window()->Device();
        const qint64 start = rig.clock.monotonicMs();
        answered = 0;
        state.ResumeTiming();
        for (int i = 1; i <= n; ++i) {
            const bacnet::TSyncAnswer a =
                device.SyncReadProperties({pointAddress(i).toStdString(), "85"});
            answered += a.type == bacnet::PduComplexAck ? 1 : 0;
        }
        state.PauseTiming();
        virtualS = static_cast<double>(rig.clock.monotonicMs() - start) / 1000.0;
        state.ResumeTiming();
    }
    if (answered != n) {
        state.SkipWithError("a read was not answered");
    }
    state.counters["virtual_s"] = virtualS;
    state.counters["requests"] = n;
    state.counters["answered"] = answered;
}
BENCHMARK(BM_StackAloneReads)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// --- Real time, loopback, against the npm device ----------------------------------------------
// The window on the system clock against tests/bacnet/site/sitepeer.js (the npm stack) on
// 127.0.0.3, our station on 127.0.0.2, unicast on one port; the npm device's analog inputs
// 1000.. are the points. Needs `npm ci` in tests/npm.

const QString kNpmDir = QStringLiteral(VNT_SOURCE_DIR "/tests/npm");
const QString kSitePeer = QStringLiteral(VNT_SOURCE_DIR "/tests/bacnet/site/sitepeer.js");
constexpr int kLoopbackPort = 48350;

QString loopbackPoint(int i) {
    return QStringLiteral("127.0.0.3:%1-AIN#%2").arg(kLoopbackPort).arg(1000 + i);
}

struct LoopbackRig {
    QTemporaryDir home;
    QProcess node;
    const DriverProfile& profile = DriverProfile::of(DriverKind::BACnet);
    std::unique_ptr<TMainForm> mainForm;
    std::unique_ptr<TVntDeviceDriver> client;
    QString problem;

    explicit LoopbackRig(int n, bool multiple = true) {
        if (!QFile::exists(kNpmDir + QStringLiteral("/node_modules/@bacnet-js/client"))) {
            problem = QStringLiteral("npm ci in tests/npm has not run");
            return;
        }
        SetExePath(home.path());
        QFile options(home.path() + QStringLiteral("/Options.Ini"));
        if (!options.open(QIODevice::WriteOnly)) {
            problem = QStringLiteral("no Options.Ini");
            return;
        }
        options.write("[BACnet]\r\nBroadcastTarget=127.0.0.3\r\n");
        options.close();
        node.setWorkingDirectory(kNpmDir);
        node.start(QStringLiteral("node"),
                   QStringList{kSitePeer, QStringLiteral("--interface"),
                               QStringLiteral("127.0.0.3"), QStringLiteral("--port"),
                               QString::number(kLoopbackPort), QStringLiteral("--broadcast"),
                               QStringLiteral("127.0.0.2:%1").arg(kLoopbackPort),
                               QStringLiteral("--device"), QStringLiteral("7"),
                               QStringLiteral("--analog"), QString::number(n)} +
                       (multiple ? QStringList{} : QStringList{QStringLiteral("--no-multiple")}));
        if (!node.waitForStarted(5000) || !node.waitForReadyRead(10000) ||
            node.readLine().trimmed() != QByteArray("READY")) {
            problem = QStringLiteral("the npm device did not start");
            return;
        }
        mainForm = std::make_unique<TMainForm>(profile, [](const TSite&, TMainForm& m) {
            auto* w = new TBACnetForm(m.profile(), &m);
            w->OnConnectionRecord = [](TConnectionInfo& c) {
                c.UdpPort = kLoopbackPort;
                c.ApduTimeout = 1000;
            };
            return w;
        });
        client = std::make_unique<TVntDeviceDriver>(profile, *mainForm);
        client->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
        if (!client->OpenSite(
                QStringList{QStringLiteral("DESCRIPTION=Npm"), QStringLiteral("SP4=127.0.0.2")})) {
            problem = QStringLiteral("OpenSite was refused");
            return;
        }
        const QString opened = untilDone();
        if (opened != QStringLiteral("COMMANDSTATUS=TRUE")) {
            problem = QStringLiteral("the site did not open: ") + opened + lastError;
        } else if (!test::PumpUntil([&] { return !window()->Device().Bindings().empty(); }, 5000)) {
            problem = QStringLiteral("the device did not answer Who-Is");
        }
    }
    ~LoopbackRig() {
        client.reset();
        test::FlushDeletes();
        mainForm.reset();
        test::FlushDeletes();
        if (node.state() != QProcess::NotRunning) {
            node.terminate();
            node.waitForFinished(3000);
        }
    }
    TBACnetForm* window() {
        return static_cast<TBACnetForm*>(mainForm->siteWindow(QStringLiteral("Npm")));
    }
    QString lastError;
    QString untilDone() {
        QStringList r;
        test::PumpUntil(
            [&] {
                // Asked once more after the end: a collected result is not asked for again.
                if (test::IsFinalReply(r)) {
                    return true;
                }
                r = test::FlatReply(
                    client->ExecuteCommand(QStringList{QStringLiteral("COMMAND=COMMANDSTATUS")}));
                return test::IsFinalReply(r);
            },
            30000);
        lastError = r.value(1);
        return r.value(0);
    }
};

// Poll cycles (first request to last answer) over n points, the second to the fourth, in ms;
// against a device that takes ReadPropertyMultiple (1) or refuses it (0).
void BM_LoopbackPollCycle(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool multiple = state.range(1) != 0;
    double cycleMs = 0;
    long requests = 0;
    int current = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LoopbackRig rig(n, multiple);
        if (!rig.problem.isEmpty()) {
            state.SkipWithError(rig.problem.toStdString().c_str());
            break;
        }
        QStringList params{QStringLiteral("COMMAND=SENDPOINTSLIST")};
        for (int i = 0; i < n; ++i) {
            params.append(QStringLiteral("POINT%1={p%1}{%2}").arg(i).arg(loopbackPoint(i)));
        }
        rig.client->ExecuteCommand(params);
        rig.untilDone();
        TBACnetForm* w = rig.window();
        test::PumpUntil([&] { return w->PollCycles >= 1; }, 60000);
        const long reads = w->PollReads;
        qint64 total = 0;
        for (long c = 2; c <= 4; ++c) {
            state.ResumeTiming();
            test::PumpUntil([&] { return w->PollCycles >= c; }, 60000);
            state.PauseTiming();
            total += w->PollLastCycleMs;
        }
        cycleMs = static_cast<double>(total) / 3.0;
        requests = (w->PollReads - reads) / 3;
        current = 0;
        for (auto& entry : w->PointTable) {
            current += entry.second.IsCurrent() ? 1 : 0;
        }
        state.ResumeTiming();
    }
    state.counters["cycle_ms"] = cycleMs;
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["points_current"] = current;
}
BENCHMARK(BM_LoopbackPollCycle)
    ->Args({100, 1})
    ->Args({1000, 1})
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The same reads through the stack alone, back to back, one in flight: the poll's
// ReadPropertyMultiple groups (1), and ReadProperty one point at a time (0). Three series each
// after one to warm up; ms a series.
void BM_LoopbackStackAlone(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool multiple = state.range(1) != 0;
    const int group = multiple ? TBACnetForm::PollGroupLimit(1476) : 1;
    double seriesMs = 0;
    long requests = 0;
    int answered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LoopbackRig rig(n);
        if (!rig.problem.isEmpty()) {
            state.SkipWithError(rig.problem.toStdString().c_str());
            break;
        }
        bacnet::TBACnetDevice& device = rig.window()->Device();
        std::vector<std::vector<bacnet::ObjectAddress>> groups;
        for (int first = 0; first < n; first += group) {
            std::vector<bacnet::ObjectAddress> points;
            for (int i = first; i < first + group && i < n; ++i) {
                bacnet::ObjectAddress a;
                bacnet::ParseObjectAddress(loopbackPoint(i).toStdString(), a);
                points.push_back(a);
            }
            groups.push_back(std::move(points));
        }
        qint64 totalNs = 0;
        // Series 0 warms the npm device up (its handlers compile while they first run), as the
        // poll's first cycle does; it is not counted.
        for (int series = 0; series < 4; ++series) {
            answered = 0;
            QElapsedTimer timer;
            state.ResumeTiming();
            timer.start();
            for (const auto& points : groups) {
                if (multiple) {
                    const bacnet::TSyncAnswer a = device.SyncReadPoints(points);
                    if (a.type == bacnet::PduComplexAck && a.values) {
                        answered += static_cast<int>(
                            bacnet::ParseReadPropertyMultipleAck(*a.values).size());
                    }
                } else {
                    const bacnet::TSyncAnswer a =
                        device.SyncReadProperties({bacnet::FormatObjectAddress(points[0]), "85"});
                    answered += a.type == bacnet::PduComplexAck ? 1 : 0;
                }
            }
            totalNs += series > 0 ? timer.nsecsElapsed() : 0;
            state.PauseTiming();
        }
        seriesMs = static_cast<double>(totalNs) / 3.0 / 1e6;
        requests = static_cast<long>(groups.size());
        state.ResumeTiming();
    }
    if (answered != n) {
        state.SkipWithError("a read was not answered");
    }
    state.counters["series_ms"] = seriesMs;
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["answered"] = answered;
}
BENCHMARK(BM_LoopbackStackAlone)
    ->Args({100, 1})
    ->Args({1000, 1})
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Every rig opens and releases a site window; keep their log lines out of the table.
    QLoggingCategory::setFilterRules(QStringLiteral("vnt.*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
