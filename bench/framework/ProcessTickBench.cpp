// Cost of one pass of the process timer with 32 open sites of 1,000 points each, and of merging
// a points list into a site window's point table.
#include "Clock.h"
#include "DriverProfile.h"
#include "MainForm.h"
#include "SiteForm.h"
#include "VirtualClock.h"
#include "VntDeviceDriver.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

using namespace vnt;

namespace {

// Point i is named S<site>P<i> and gets address 40001 + i. For 1,000 points the addresses run from
// 40001 to 41000.
QStringList pointsList(int site, int count) {
    QStringList list{QStringLiteral("COMMAND=SENDPOINTSLIST")};
    for (int i = 0; i < count; ++i) {
        list.append(QStringLiteral("POINT%1={S%2P%1}{%3}").arg(i).arg(site).arg(40001 + i));
    }
    return list;
}

// Members are built in declaration order: the clock, then the guard that installs it, then the
// main form, then the clients. In reverse, the clients are destroyed before the main form they
// were given.
struct Plant {
    test::VirtualClock clock;
    ScopedClock guard{clock};
    const DriverProfile& profile = DriverProfile::of(DriverKind::ModBus);
    TMainForm mainForm{profile,
                       [](const TSite&, TMainForm& m) { return new TSiteForm(m.profile(), &m); }};
    std::vector<std::unique_ptr<TVntDeviceDriver>> clients;

    explicit Plant(int sites, int points) {
        for (int s = 0; s < sites; ++s) {
            auto c = std::make_unique<TVntDeviceDriver>(profile, mainForm);
            c->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
            c->OpenSite(QStringList{QStringLiteral("DESCRIPTION=Site%1").arg(s)});
            clients.push_back(std::move(c));
        }
        // Virtual time moves 200 ms once, after every site is opened. Only then is each client
        // queried and given its list.
        clock.advance(200);
        for (int s = 0; s < sites; ++s) {
            clients[static_cast<size_t>(s)]->ExecuteCommand(
                QStringList{QStringLiteral("COMMAND=COMMANDSTATUS")});
            clients[static_cast<size_t>(s)]->SendPointsList(pointsList(s, points));
        }
    }
};

// The plant is built outside the loop, so each iteration times exactly one `processTimerTick` over
// all 32 sites. The `sites` counter reports how many site windows the form actually holds.
void BM_ProcessTick32Sites1000Points(benchmark::State& state) {
    Plant plant(32, 1000);
    for (auto _ : state) {
        plant.mainForm.processTimerTick();
    }
    state.counters["sites"] = static_cast<double>(plant.mainForm.siteWindows().size());
}
BENCHMARK(BM_ProcessTick32Sites1000Points)->Unit(benchmark::kMicrosecond);

// A host's whole list, as SendPointsList takes it: 1,000 points, and 60,000 (what one call may
// hold the driver for).
void BM_MergePointsList(benchmark::State& state) {
    // One site and no points, so each iteration merges the whole list into that site.
    Plant plant(1, 0);
    const QStringList list = pointsList(0, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The same list is sent on every iteration, and `DoNotOptimize` keeps the call's result
        // from being discarded.
        benchmark::DoNotOptimize(plant.clients[0]->SendPointsList(list));
    }
}
BENCHMARK(BM_MergePointsList)->Arg(1000)->Arg(60000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // With the offscreen platform, `QApplication` can start without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
