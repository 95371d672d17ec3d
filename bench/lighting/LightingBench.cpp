// Lighting driver figures on virtual time against the simulated panel bus, paced at 38400 baud
// (10 bits a character, token line): detection of 64 panel numbers with 8 present, one poll
// cycle over 8 panels, and POINTGETVALUE as a host sees it. Each figure comes with the wire-time
// floor: the bytes that crossed the line (both directions, tokens left out) at line speed, and
// the panels' own reply delay, with no waiting of the driver's own. Beside it, the time the line
// stood free before each line request: the wait for the line-free token, the line's own pacing
// that the wire floor leaves out. The simulated line paces what the panels send; the driver's
// own bytes reach it at once, so a figure can come in a little under floor plus token wait.
#include "Clock.h"
#include "ComPort.h"
#include "Delay.h"
#include "ReleaseQueue.h"
#include "ILCFrm.h"
#include "HostReplies.h"
#include "MainForm.h"
#include "MemoryPort.h"
#include "SimLightingBus.h"
#include "VirtualClock.h"
#include "VntDeviceDriver.h"

#include <QApplication>
#include <algorithm>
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
    qint64 openStartMs = 0;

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
        openStartMs = start;
        client->OpenSite(QStringList{QStringLiteral("DESCRIPTION=B"), QStringLiteral("COMPORT=1"),
                                     QStringLiteral("CONNECTIONTYPE=DIRECT"),
                                     QStringLiteral("IP1=%1").arg(lastPanel)});
        pollToEnd();
        openMs = clock.monotonicMs() - start;
    }
    ~Rig() {
        client.reset();
        test::FlushDeletes();
        mainForm.reset();
        bus.reset();
        DelayTicker::stop();
    }
    TILCForm* window() {
        return static_cast<TILCForm*>(mainForm->siteWindow(QStringLiteral("B")));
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

// Time the line stood free before each line request since `fromMs`: from the later of
// `fromMs` and the release before it to the request. Before a request the driver waits for the
// line-free token, which the line sends one token interval after a release and then every
// interval: the line's own pacing, not in the wire floor.
double LineFreeWaitMs(const sim::TSimLightingBus& bus, qint64 fromMs) {
    double wait = 0;
    qint64 freeSince = fromMs;
    for (const auto& r : bus.requests()) {
        if (r.kind == sim::TSimRequest::Kind::LineRelease) {
            freeSince = std::max(fromMs, r.atMs);
        } else if (r.kind == sim::TSimRequest::Kind::LineRequest) {
            wait += static_cast<double>(r.atMs - freeSince);
            freeSince = r.atMs;
        }
    }
    return wait;
}

void BM_Detect64PanelNumbers8Present(benchmark::State& state) {
    double virtualMs = 0;
    double floor = 0;
    double lineFreeWaitMs = 0;
    for (auto _ : state) {
        Rig rig(0, false);
        virtualMs = static_cast<double>(rig.openMs);
        floor = rig.floorMs();
        lineFreeWaitMs = LineFreeWaitMs(*rig.bus, rig.openStartMs);
    }
    state.counters["virtual_s"] = virtualMs / 1000.0;
    state.counters["floor_s"] = floor / 1000.0;
    state.counters["line_free_wait_s"] = lineFreeWaitMs / 1000.0;
    // What the absent panels cost by the line's own timing: two transactions of five attempts
    // of 0.8 s each (the handshake's grant comes at once).
    state.counters["absent_panel_bound_s"] = 56 * 2 * 5 * 0.8;
}
BENCHMARK(BM_Detect64PanelNumbers8Present)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Detect8PanelsAllPresent(benchmark::State& state) {
    double virtualMs = 0;
    double floor = 0;
    double lineFreeWaitMs = 0;
    for (auto _ : state) {
        Rig rig(8, true);
        virtualMs = static_cast<double>(rig.openMs);
        floor = rig.floorMs();
        lineFreeWaitMs = LineFreeWaitMs(*rig.bus, rig.openStartMs);
    }
    state.counters["virtual_s"] = virtualMs / 1000.0;
    state.counters["floor_s"] = floor / 1000.0;
    state.counters["to_floor"] = virtualMs / floor;
    state.counters["line_free_wait_s"] = lineFreeWaitMs / 1000.0;
}
BENCHMARK(BM_Detect8PanelsAllPresent)->Unit(benchmark::kMillisecond)->Iterations(1);

// One poll cycle over 8 panels (inputs and outputs each). A pass polls one panel: it begins at
// a process tick waiting for the line-free token, takes the line, reads the inputs and the
// outputs and gives the line back; then the poll pauses for ten ticks. Measured: the passes
// alone (the cycle without the pauses, against the wire floor of the same passes) and the whole
// cycle (start of the first pass to the start of the ninth: how often each panel is read).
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
    const auto inPass = [w] { return w->ScanState >= 2 && w->ScanState <= 900; };
    double passesMs = 0;
    double cycleMs = 0;
    double floor = 0;
    double lineFreeWaitMs = 0;
    double firstToEighthMs = 0;
    for (auto _ : state) {
        floor = 0;
        // From the pause before panel 1's pass.
        rig.clock.runUntil([w] { return w->ScanState == 901 && w->ScanIndex == 7; }, 60000);
        passesMs = 0;
        lineFreeWaitMs = 0;
        qint64 start = 0;
        qint64 eighthEnd = 0;
        for (int pass = 0; pass < 9; ++pass) {
            rig.clock.runUntil(inPass, 60000);
            const qint64 passStart = rig.clock.monotonicMs();
            if (pass == 0) {
                start = passStart;
            }
            if (pass == 8) {
                cycleMs = static_cast<double>(passStart - start);
                break;
            }
            rig.bus->clearLogs();
            rig.clock.runUntil([&] { return !inPass(); }, 60000);
            passesMs += static_cast<double>(rig.clock.monotonicMs() - passStart);
            eighthEnd = rig.clock.monotonicMs();
            floor += rig.floorMs();
            lineFreeWaitMs += LineFreeWaitMs(*rig.bus, passStart);
        }
        firstToEighthMs = static_cast<double>(eighthEnd - start);
    }
    state.counters["passes_s"] = passesMs / 1000.0;
    state.counters["floor_s"] = floor / 1000.0;
    state.counters["passes_to_floor"] = passesMs / floor;
    state.counters["line_free_wait_s"] = lineFreeWaitMs / 1000.0;
    state.counters["passes_to_floor_with_line_free_wait"] = passesMs / (floor + lineFreeWaitMs);
    state.counters["cycle_s"] = cycleMs / 1000.0;
    state.counters["pause_s"] = (cycleMs - passesMs) / 1000.0;
    // As measured before: the start of the first pass to the end of the eighth (seven pauses).
    state.counters["first_to_eighth_s"] = firstToEighthMs / 1000.0;
}
BENCHMARK(BM_PollCycle8Panels)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PointGetValueAsHostSeesIt(benchmark::State& state) {
    Rig rig(1, true);
    double virtualMs = 0;
    double floor = 0;
    double lineFreeWaitMs = 0;
    double hostPollMs = 0;
    for (auto _ : state) {
        rig.bus->clearLogs();
        const qint64 start = rig.clock.monotonicMs();
        rig.client->ExecuteCommand(QStringList{QStringLiteral("COMMAND=POINTGETVALUE"),
                                               QStringLiteral("POINT={p}{1-Out1}")});
        rig.pollToEnd();
        virtualMs = static_cast<double>(rig.clock.monotonicMs() - start);
        floor = rig.floorMs();
        lineFreeWaitMs = LineFreeWaitMs(*rig.bus, start);
        // The command ends with the release; the rest is the host's polling every 10 ms.
        for (const auto& r : rig.bus->requests()) {
            if (r.kind == sim::TSimRequest::Kind::LineRelease) {
                hostPollMs = static_cast<double>(rig.clock.monotonicMs() - r.atMs);
            }
        }
    }
    state.counters["virtual_ms"] = virtualMs;
    state.counters["floor_ms"] = floor;
    state.counters["line_free_wait_ms"] = lineFreeWaitMs;
    state.counters["host_poll_ms"] = hostPollMs;
    state.counters["to_floor"] = virtualMs / floor;
    state.counters["to_floor_with_line_free_wait"] = virtualMs / (floor + lineFreeWaitMs);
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
