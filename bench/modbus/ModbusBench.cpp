// Modbus driver figures on virtual time against the simulated slaves: one round of the scan
// over 100 points on 5 slave addresses (virtual time per round, against the bound of three
// process ticks per point), the CPU time of a scan exchange with lists of 100 to 60,000 points,
// POINTGETVALUE as a host sees it, and the CPU cost of one SendRaw.
#include "Clock.h"
#include "ComPort.h"
#include "Delay.h"
#include "HostReplies.h"
#include "MainForm.h"
#include "MemoryPort.h"
#include "ModBusFrm.h"
#include "SimModbusSlave.h"
#include "VirtualClock.h"
#include "VntDeviceDriver.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <memory>

using namespace vnt;

namespace {

struct Rig {
    test::VirtualClock clock;
    ScopedClock guard{clock};
    const DriverProfile& profile = DriverProfile::of(DriverKind::ModBus);
    sim::TMemoryComports comports;
    std::unique_ptr<TComPort> simPort = std::make_unique<TComPort>();
    std::unique_ptr<sim::TSimModbusSlaves> slaves;
    std::unique_ptr<TMainForm> mainForm;
    std::unique_ptr<TVntDeviceDriver> client;

    Rig() {
        simPort->openOnDevice(comports.add(1).end(1));
        slaves = std::make_unique<sim::TSimModbusSlaves>(simPort.get(), modbus::TFraming::Rtu);
        mainForm = std::make_unique<TMainForm>(
            profile, [](const TSite&, TMainForm& m) { return new TModBusForm(m.profile(), &m); });
        client = std::make_unique<TVntDeviceDriver>(profile, *mainForm);
        client->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
        client->OpenSite(QStringList{QStringLiteral("DESCRIPTION=B"), QStringLiteral("COMPORT=1"),
                                     QStringLiteral("CONNECTIONTYPE=DIRECT"),
                                     QStringLiteral("BP2=TRUE")});
        pollToEnd();
    }
    ~Rig() {
        client.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        mainForm.reset();
        DelayTicker::stop();
    }
    TModBusForm* window() {
        return static_cast<TModBusForm*>(mainForm->siteWindow(QStringLiteral("B")));
    }
    QString pollToEnd() {
        return test::PollToEnd(
            [this] {
                return test::FlatReply(
                    client->ExecuteCommand(QStringList{QStringLiteral("COMMAND=COMMANDSTATUS")}));
            },
            [this] { clock.advance(10); }, 10000)
            .value(0);
    }
};

void BM_ScanRound100Points5Slaves(benchmark::State& state) {
    Rig rig;
    for (int a = 1; a <= 5; ++a) {
        rig.slaves->unit(a);
    }
    QStringList points{QStringLiteral("COMMAND=SENDPOINTSLIST")};
    for (int i = 0; i < 100; ++i) {
        points.append(QStringLiteral("POINT%1={p}{%2-HReg%3}").arg(i).arg(i % 5 + 1).arg(i + 1));
    }
    rig.client->ExecuteCommand(points);
    rig.pollToEnd();
    TModBusForm* w = rig.window();
    double virtualMs = 0;
    for (auto _ : state) {
        // From the start of a round (the scan leaves the pause, 901) to its end (900).
        rig.clock.runUntil([w] { return w->ScanState == 901; }, 120000);
        rig.clock.runUntil([w] { return w->ScanState != 901; }, 5000);
        const qint64 start = rig.clock.monotonicMs();
        rig.clock.runUntil([w] { return w->ScanState == 900; }, 120000);
        virtualMs = static_cast<double>(rig.clock.monotonicMs() - start);
    }
    state.counters["virtual_ms_per_round"] = virtualMs;
}
BENCHMARK(BM_ScanRound100Points5Slaves)->Unit(benchmark::kMillisecond)->Iterations(3);

// CPU time of one scan exchange (the driver's and the simulated slave's, on virtual time) with
// points lists of different lengths: the work of an exchange must not grow with the list. Each
// iteration runs 200 exchanges in the middle of a round.
void BM_ScanCpuPerExchange(benchmark::State& state) {
    Rig rig;
    const int points = static_cast<int>(state.range(0));
    constexpr int kPerUnit = 30000;
    for (int a = 1; a <= (points + kPerUnit - 1) / kPerUnit; ++a) {
        rig.slaves->unit(a);
    }
    QStringList list{QStringLiteral("COMMAND=SENDPOINTSLIST")};
    list.reserve(points + 1);
    for (int i = 0; i < points; ++i) {
        list.append(QStringLiteral("POINT%1={p}{%2-HReg%3}")
                        .arg(i)
                        .arg(i / kPerUnit + 1)
                        .arg(i % kPerUnit + 1));
    }
    rig.client->ExecuteCommand(list);
    rig.pollToEnd();
    const std::vector<modbus::Bytes>& seen = rig.slaves->requests();
    rig.clock.runUntil([&] { return seen.size() >= 10; }, 60000);
    constexpr std::size_t kExchanges = 200;
    const qint64 virtualStart = rig.clock.monotonicMs();
    for (auto _ : state) {
        const std::size_t start = seen.size();
        rig.clock.runUntil([&] { return seen.size() >= start + kExchanges; }, 600000);
    }
    state.counters["virtual_ms_per_exchange"] =
        static_cast<double>(rig.clock.monotonicMs() - virtualStart) /
        static_cast<double>(state.iterations() * kExchanges);
    state.counters["cpu_per_exchange"] =
        benchmark::Counter(static_cast<double>(kExchanges),
                           benchmark::Counter::kIsIterationInvariantRate |
                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScanCpuPerExchange)
    ->Arg(100)
    ->Arg(20000)
    ->Arg(60000)
    ->Unit(benchmark::kMillisecond);

void BM_PointGetValueAsHostSeesIt(benchmark::State& state) {
    Rig rig;
    rig.slaves->setPoint(QStringLiteral("1-HReg1"), 300);
    double virtualMs = 0;
    for (auto _ : state) {
        const qint64 start = rig.clock.monotonicMs();
        rig.client->ExecuteCommand(QStringList{QStringLiteral("COMMAND=POINTGETVALUE"),
                                               QStringLiteral("POINT={p}{1-HReg1}")});
        rig.pollToEnd();
        virtualMs = static_cast<double>(rig.clock.monotonicMs() - start);
    }
    state.counters["virtual_ms"] = virtualMs;
}
BENCHMARK(BM_PointGetValueAsHostSeesIt)->Unit(benchmark::kMicrosecond);

void BM_SendRawCpu(benchmark::State& state) {
    Rig rig;
    TModBusForm* w = rig.window();
    for (auto _ : state) {
        benchmark::DoNotOptimize(w->SendRaw(QStringLiteral("010300000001")));
    }
}
BENCHMARK(BM_SendRawCpu)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
