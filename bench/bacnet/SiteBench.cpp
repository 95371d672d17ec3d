// The BACnet site window's background poll on virtual time against a scripted device on a fake
// BACnet/IP link: one poll cycle over 100 and over 1,000 present-value points. Each cycle is
// reported in virtual seconds next to the window's tick bound (two 100 ms ticks a point, the
// send and the answer, and 22 ticks a cycle: the 20-tick pause, its last count and the idle
// step) and next to the stack alone: the same reads issued back to back through TBACnetDevice
// with no tick pacing, one in flight. The device answers at its next 10 ms pump, so the stack
// alone costs at most 10 ms of virtual time a read. The benchmark's own time is the processor
// time of simulating one cycle (window, stack and device).
#include "BACnetDevice.h"
#include "BACnetFrm.h"
#include "BACnetObjectAddress.h"
#include "DriverCommands.h"
#include "HostReplies.h"
#include "MainForm.h"
#include "ScriptedPeer.h"
#include "SystemMain.h"
#include "VirtualClock.h"
#include "VntDeviceDriver.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

using namespace vnt;
using bacnet::test::ScriptedPeer;

namespace {

constexpr int kTickMs = 100;

// The window's bound for one cycle of n points, in seconds.
double tickBoundS(int n) {
    return (2.0 * n + 22.0) * kTickMs / 1000.0;
}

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

    explicit Rig(int n) : points(n) {
        SetExePath(home.path());
        mainForm = std::make_unique<TMainForm>(profile, [this](const TSite&, TMainForm& m) {
            auto* w = new TBACnetForm(m.profile(), &m);
            w->UseTestLink(&link);
            w->OnConnectionRecord = [](TConnectionInfo& c) { c.ApduTimeout = 1000; };
            return w;
        });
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
    // Moves time in 10 ms steps until the poller sends the read of point 0 (a new cycle).
    bool untilCycleStart(long minReads) {
        TBACnetForm* w = window();
        for (int i = 0; i < 1000000; ++i) {
            if (w->PollReads > minReads && w->PollIndex == 0 && w->PollState == 2) {
                return true;
            }
            clock.advance(10);
        }
        return false;
    }
};

void BM_PollCycle(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    double virtualS = 0;
    int fresh = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Rig rig(n);
        rig.sendPoints();
        TBACnetForm* w = rig.window();
        if (!rig.untilCycleStart(0)) {
            state.SkipWithError("the poll did not start");
            break;
        }
        const long reads = w->PollReads;
        const qint64 start = rig.clock.monotonicMs();
        state.ResumeTiming();
        const bool ok = rig.untilCycleStart(reads);
        state.PauseTiming();
        if (!ok || w->PollReads - reads != n) {
            state.SkipWithError("the cycle did not read every point once");
            break;
        }
        virtualS = static_cast<double>(rig.clock.monotonicMs() - start) / 1000.0;
        fresh = 0;
        for (auto& entry : w->PointTable) {
            fresh += entry.second.HasValue ? 1 : 0;
        }
        state.ResumeTiming();
    }
    state.counters["virtual_s"] = virtualS;
    state.counters["tick_bound_s"] = tickBoundS(n);
    state.counters["points_with_value"] = fresh;
}
BENCHMARK(BM_PollCycle)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same reads through the stack alone: SyncReadProperties one after the other, on the
// window's own device, with no points list (the poller stays idle).
void BM_StackAloneReads(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    double virtualS = 0;
    int answered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Rig rig(n);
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
    state.counters["tick_bound_s"] = tickBoundS(n);
    state.counters["answered"] = answered;
}
BENCHMARK(BM_StackAloneReads)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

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
