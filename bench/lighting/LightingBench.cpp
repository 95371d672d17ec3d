// Lighting driver figures on virtual time against the simulated panel bus, paced at 38400 baud
// (10 bits a character, both directions, token line): detection of 64 panel numbers with 8
// present, one poll cycle over 8 panels, and POINTGETVALUE as a host sees it. Each figure comes
// with the wire-time floor: the bytes that crossed the line at line speed, and the panels' own
// reply delay, with no waiting of the driver's own.
#include "Clock.h"
#include "ComPort.h"
#include "Delay.h"
#include "ReleaseQueue.h"
#include "ILCFrm.h"
#include "MainForm.h"
#include "MemoryPort.h"
#include "SimLightingBus.h"
#include "VirtualClock.h"
#include "VntDeviceDriver.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <memory>

using namespace vnt;

namespace {

constexpr int kBaud = 38400;
constexpr int kReplyDelayMs = 20;

struct Rig {
    test::VirtualClock clock;
    ScopedClock guard{clock};
    const DriverProfile& profile = DriverProfile::of(DriverKind::Lighting);
    sim::TMemoryComports comports;
    std::unique_ptr<TComPort> simPort = std::make_unique<TComPort>();
    std::unique_ptr<sim::TSimLightingBus> bus;
    std::unique_ptr<TMainForm> mainForm;
    std::unique_ptr<TVntDeviceDriver> client;
    qint64 openMs = 0;

    // Eight panels present: 1..8 (dense) or 1, 9, 17, ... 57 (spread over the 64 numbers).
    Rig(int lastPanel, bool dense) {
        simPort->openOnDevice(comports.add(1).end(1));
        bus = std::make_unique<sim::TSimLightingBus>(simPort.get());
        bus->setBaudRate(kBaud);
        bus->setPacing(true);
        bus->setReplyDelayMs(kReplyDelayMs);
        for (int i = 0; i < 8; ++i) {
            bus->addPanel(dense ? i + 1 : 8 * i + 1);
        }
        mainForm = std::make_unique<TMainForm>(
            profile, [](const TSite&, TMainForm& m) { return new TILCForm(m.profile(), &m); });
        client = std::make_unique<TVntDeviceDriver>(profile, *mainForm);
        client->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
        const qint64 start = clock.monotonicMs();
        client->OpenSite(QStringList{QStringLiteral("DESCRIPTION=B"), QStringLiteral("COMPORT=1"),
                                     QStringLiteral("CONNECTIONTYPE=DIRECT"),
                                     QStringLiteral("IP1=%1").arg(lastPanel)});
        pollToEnd();
        openMs = clock.monotonicMs() - start;
    }
    ~Rig() {
        client.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ReleaseQueue::flush();
        mainForm.reset();
        bus.reset();
        DelayTicker::stop();
    }
    TILCForm* window() {
        return static_cast<TILCForm*>(mainForm->siteWindow(QStringLiteral("B")));
    }
    QString pollToEnd() {
        for (int i = 0; i < 100000; ++i) {
            const QVariant v =
                client->ExecuteCommand(QStringList{QStringLiteral("COMMAND=COMMANDSTATUS")});
            const QString s = v.toList().value(0).toString().isEmpty()
                                  ? v.toStringList().value(0)
                                  : v.toList().value(0).toString();
            if (s == QStringLiteral("COMMANDSTATUS=TRUE") ||
                s == QStringLiteral("COMMANDSTATUS=FALSE")) {
                return s;
            }
            clock.advance(10);
        }
        return {};
    }
    // Line time of everything that crossed the wire since the logs were cleared, plus one reply
    // delay for every request a present panel answered.
    double floorMs() const {
        double bytes = static_cast<double>(bus->byteLog().size());
        int answered = 0;
        for (const auto& r : bus->requests()) {
            if (r.kind == sim::TSimRequest::Kind::Panel && r.arbitrated && r.panel >= 1 &&
                bus->panel(r.panel).present) {
                ++answered;
            }
            if (r.kind == sim::TSimRequest::Kind::LineRequest) {
                ++answered; // the grant
            }
        }
        // Tokens are the line's idle traffic, not part of the work.
        const QByteArray sent = bus->sentLog();
        const qsizetype tokens = sent.count("[FE92EB:") * 8;
        bytes += static_cast<double>(sent.size() - tokens);
        return bytes * 10.0 * 1000.0 / kBaud + answered * kReplyDelayMs;
    }
};

void BM_Detect64PanelNumbers8Present(benchmark::State& state) {
    double virtualMs = 0;
    double floor = 0;
    for (auto _ : state) {
        Rig rig(0, false);
        virtualMs = static_cast<double>(rig.openMs);
        floor = rig.floorMs();
    }
    state.counters["virtual_s"] = virtualMs / 1000.0;
    state.counters["floor_s"] = floor / 1000.0;
    // What the absent panels cost by the line's own timing: two transactions of five attempts
    // of 0.8 s each (the handshake's grant comes at once).
    state.counters["absent_panel_bound_s"] = 56 * 2 * 5 * 0.8;
}
BENCHMARK(BM_Detect64PanelNumbers8Present)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Detect8PanelsAllPresent(benchmark::State& state) {
    double virtualMs = 0;
    double floor = 0;
    for (auto _ : state) {
        Rig rig(8, true);
        virtualMs = static_cast<double>(rig.openMs);
        floor = rig.floorMs();
    }
    state.counters["virtual_s"] = virtualMs / 1000.0;
    state.counters["floor_s"] = floor / 1000.0;
}
BENCHMARK(BM_Detect8PanelsAllPresent)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PollCycle8Panels(benchmark::State& state) {
    Rig rig(8, true);
    QStringList points{QStringLiteral("COMMAND=SENDPOINTSLIST")};
    int n = 0;
    for (int p = 1; p <= 8; ++p) {
        points.append(QStringLiteral("POINT%1={p}{%2-Out1}").arg(n++).arg(p));
        points.append(QStringLiteral("POINT%1={p}{%2-InOn1}").arg(n++).arg(p));
    }
    rig.client->ExecuteCommand(points);
    rig.pollToEnd();
    TILCForm* w = rig.window();
    double virtualMs = 0;
    double floor = 0;
    for (auto _ : state) {
        // Eight passes, one panel each, from the start of the first to the end of the eighth.
        rig.clock.runUntil([w] { return w->ScanState == 1; }, 60000);
        rig.bus->clearLogs();
        const qint64 start = rig.clock.monotonicMs();
        for (int pass = 0; pass < 8; ++pass) {
            rig.clock.runUntil([w] { return w->ScanState == 900; }, 60000);
            if (pass < 7) {
                rig.clock.runUntil([w] { return w->ScanState == 1; }, 60000);
            }
        }
        virtualMs = static_cast<double>(rig.clock.monotonicMs() - start);
        floor = rig.floorMs();
    }
    state.counters["virtual_s"] = virtualMs / 1000.0;
    state.counters["floor_s"] = floor / 1000.0;
    // The line's own pacing: one step a tick (about nine ticks a pass) and a pause of ten.
    state.counters["tick_bound_s"] = 8 * (9 + 11) * 0.1;
}
BENCHMARK(BM_PollCycle8Panels)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PointGetValueAsHostSeesIt(benchmark::State& state) {
    Rig rig(1, true);
    double virtualMs = 0;
    double floor = 0;
    for (auto _ : state) {
        rig.bus->clearLogs();
        const qint64 start = rig.clock.monotonicMs();
        rig.client->ExecuteCommand(QStringList{QStringLiteral("COMMAND=POINTGETVALUE"),
                                               QStringLiteral("POINT={p}{1-Out1}")});
        rig.pollToEnd();
        virtualMs = static_cast<double>(rig.clock.monotonicMs() - start);
        floor = rig.floorMs();
    }
    state.counters["virtual_ms"] = virtualMs;
    state.counters["floor_ms"] = floor;
}
BENCHMARK(BM_PointGetValueAsHostSeesIt)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
