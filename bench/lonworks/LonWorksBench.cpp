// LonWorks driver figures.
//
// Socket round trips (real time): one FetchVariable and one UpdateVariable through the socket
// backend against a vntsimlon program answering at once (--delay 0), next to the floor of the
// socket itself: the same frames (sizes taken from the driver's own transactions) exchanged
// over a SOCK_SEQPACKET socket pair, once answered by a thread of this process (a wake-up per
// exchange, as with the program) and once answered in the same thread (system calls only).
//
// Poll pass (real time): TLonWorksForm through the socket backend against a vntsimlon answering
// at once, driven through the automation object, 100 points on 100 network variables; its floor
// is the same 100 fetches one after another on an interface of their own, in the same run.
//
// Poll cycle (virtual time): the same window against the in-process simulated network, 100
// points on 100 network variables (and 100 points on 10 shared ones): a pass takes no virtual
// time there, so the cycle shows the pause between passes.
//
// Conversions: DecodeValue and EncodeValue for a temperature, a switch and a count.
#include "Clock.h"
#include "Delay.h"
#include "DriverCommands.h"
#include "HostReplies.h"
#include "LdvDeviceLibraries.h"
#include "LdvLibrary.h"
#include "LonNetworkInterface.h"
#include "LonValues.h"
#include "LonWorksFrm.h"
#include "MainForm.h"
#include "ReleaseQueue.h"
#include "SimLdvLibrary.h"
#include "SimLonNetwork.h"
#include "SystemMain.h"
#include "VirtualClock.h"
#include "VntDeviceDriver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vnt;
using namespace vnt::lonworks;

namespace {

// ---- Socket round trips ---------------------------------------------------------------------

// Forwards to the socket library and keeps the length of every frame written and read.
class TRecordingLibrary final : public TLdvLibrary {
public:
    explicit TRecordingLibrary(std::shared_ptr<TLdvLibrary> inner) : inner_(std::move(inner)) {}
    std::uint16_t ldv_open(const std::string& name, std::uint16_t& handle) override {
        return inner_->ldv_open(name, handle);
    }
    std::uint16_t ldv_close(std::uint16_t handle) override { return inner_->ldv_close(handle); }
    std::uint16_t ldv_read(std::uint16_t handle, std::span<std::uint8_t> buffer,
                           std::size_t& received) override {
        const std::uint16_t rc = inner_->ldv_read(handle, buffer, received);
        if (rc == LdvOk && Recording) {
            Read.push_back(received);
        }
        return rc;
    }
    std::uint16_t ldv_write(std::uint16_t handle, std::span<const std::uint8_t> frame) override {
        if (Recording) {
            Written.push_back(frame.size());
        }
        return inner_->ldv_write(handle, frame);
    }
    std::string ldv_get_version() override { return inner_->ldv_get_version(); }
    std::uint16_t ldv_xlate_device_name_std(const std::string& name, std::string& full) override {
        return inner_->ldv_xlate_device_name_std(name, full);
    }

    bool Recording = false;
    std::vector<std::size_t> Written;
    std::vector<std::size_t> Read;

private:
    std::shared_ptr<TLdvLibrary> inner_;
};

// The frames of one transaction: what the driver wrote and what it read.
struct TExchange {
    std::vector<std::size_t> written;
    std::vector<std::size_t> read;
};

constexpr TNodeAddress kNode{0, 1, 5};
const Bytes kSetpoint{0x0B, 0xA0};

// vntsimlon listening on LON1 in a temporary folder, and an interface open on it.
struct SocketRig {
    QTemporaryDir dir;
    QProcess sim;
    std::shared_ptr<TRecordingLibrary> library;
    std::unique_ptr<TniNetworkInterface> iface;
    TExchange fetch;
    TExchange update;
    std::string problem;

    SocketRig() {
        sim.start(QStringLiteral(VNT_SIMLON_PROGRAM),
                  {QStringLiteral("--name"), QStringLiteral("LON1"), QStringLiteral("--folder"),
                   dir.path(), QStringLiteral("--delay"), QStringLiteral("0")});
        if (!sim.waitForStarted(5000)) {
            problem = "vntsimlon did not start";
            return;
        }
        QElapsedTimer t;
        t.start();
        while (!sim.canReadLine() && t.elapsed() < 5000) {
            sim.waitForReadyRead(100);
        }
        if (!sim.canReadLine()) {
            problem = "vntsimlon is not ready: " + sim.readAllStandardError().toStdString();
            return;
        }
        sim.readLine();
        library = std::make_shared<TRecordingLibrary>(std::make_shared<TLdvSocketLibrary>(dir.path()));
        iface = std::make_unique<TniNetworkInterface>(library);
        if (iface->Open("LON1") != 0) {
            problem = "cannot open LON1: " + iface->ErrorText();
            return;
        }
        Bytes value;
        fetch = record([&] { return iface->FetchVariable(kNode, 0, value); });
        update = record([&] { return iface->UpdateVariable(kNode, 1, kSetpoint); });
        for (const auto& [name, e] : {std::pair{"fetch", &fetch}, std::pair{"update", &update}}) {
            std::string text;
            for (std::size_t n : e->written) {
                text += " out " + std::to_string(n);
            }
            for (std::size_t n : e->read) {
                text += " in " + std::to_string(n);
            }
            std::fprintf(stderr, "%s frames:%s\n", name, text.c_str());
        }
    }
    ~SocketRig() {
        iface.reset();
        sim.terminate();
        sim.waitForFinished(5000);
    }
    template <class F> TExchange record(F call) {
        library->Written.clear();
        library->Read.clear();
        library->Recording = true;
        if (call() != 0) {
            problem = "a transaction failed: " + iface->ErrorText();
        }
        library->Recording = false;
        return {library->Written, library->Read};
    }
};

// Started by the first benchmark that needs it, stopped before the application ends.
std::unique_ptr<SocketRig> gSocketRig;

SocketRig& socketRig() {
    if (!gSocketRig) {
        gSocketRig = std::make_unique<SocketRig>();
    }
    return *gSocketRig;
}

void ReportFrames(benchmark::State& state, const TExchange& e) {
    state.counters["frames_out"] = static_cast<double>(e.written.size());
    state.counters["frames_in"] = static_cast<double>(e.read.size());
    double out = 0;
    double in = 0;
    for (std::size_t n : e.written) {
        out += static_cast<double>(n);
    }
    for (std::size_t n : e.read) {
        in += static_cast<double>(n);
    }
    state.counters["bytes_out"] = out;
    state.counters["bytes_in"] = in;
}

void BM_SocketFetchVariable(benchmark::State& state) {
    SocketRig& rig = socketRig();
    if (!rig.problem.empty()) {
        state.SkipWithError(rig.problem.c_str());
        return;
    }
    Bytes value;
    for (auto _ : state) {
        if (rig.iface->FetchVariable(kNode, 0, value) != 0) {
            state.SkipWithError("fetch failed");
            break;
        }
    }
    ReportFrames(state, rig.fetch);
}
BENCHMARK(BM_SocketFetchVariable)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SocketUpdateVariable(benchmark::State& state) {
    SocketRig& rig = socketRig();
    if (!rig.problem.empty()) {
        state.SkipWithError(rig.problem.c_str());
        return;
    }
    for (auto _ : state) {
        if (rig.iface->UpdateVariable(kNode, 1, kSetpoint) != 0) {
            state.SkipWithError("update failed");
            break;
        }
    }
    ReportFrames(state, rig.update);
}
BENCHMARK(BM_SocketUpdateVariable)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor: the request of the transaction's size, answered by frames of the sizes the driver
// read, over a socket pair; the requester blocks in recv() for each answer.
struct PingPong {
    int fd[2] = {-1, -1};
    std::array<std::uint8_t, 512> out{};
    std::array<std::uint8_t, 512> in{};
    PingPong() { ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fd); }
    ~PingPong() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
    // The peer's side of one exchange on fd[1].
    bool answer(const TExchange& e) {
        for (std::size_t i = 0; i < e.written.size(); ++i) {
            if (::recv(fd[1], in.data(), in.size(), 0) <= 0) {
                return false;
            }
        }
        for (std::size_t n : e.read) {
            if (::send(fd[1], out.data(), n, 0) != static_cast<ssize_t>(n)) {
                return false;
            }
        }
        return true;
    }
    void request(const TExchange& e) {
        for (std::size_t n : e.written) {
            ::send(fd[0], out.data(), n, 0);
        }
    }
    void collect(const TExchange& e) {
        for (std::size_t i = 0; i < e.read.size(); ++i) {
            ::recv(fd[0], in.data(), in.size(), 0);
        }
    }
};

void SocketFloor(benchmark::State& state, const TExchange& e, bool echoThread) {
    if (e.written.empty() || e.read.empty()) {
        state.SkipWithError("no frames recorded (vntsimlon missing?)");
        return;
    }
    PingPong p;
    if (echoThread) {
        std::thread echo([&] {
            while (p.answer(e)) {
            }
        });
        for (auto _ : state) {
            p.request(e);
            p.collect(e);
        }
        ::shutdown(p.fd[0], SHUT_RDWR);
        echo.join();
    } else {
        for (auto _ : state) {
            p.request(e);
            p.answer(e);
            p.collect(e);
        }
    }
    ReportFrames(state, e);
}

void BM_SocketFloorFetch_EchoThread(benchmark::State& state) {
    SocketFloor(state, socketRig().fetch, true);
}
BENCHMARK(BM_SocketFloorFetch_EchoThread)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_SocketFloorUpdate_EchoThread(benchmark::State& state) {
    SocketFloor(state, socketRig().update, true);
}
BENCHMARK(BM_SocketFloorUpdate_EchoThread)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_SocketFloorFetch_SameThread(benchmark::State& state) {
    SocketFloor(state, socketRig().fetch, false);
}
BENCHMARK(BM_SocketFloorFetch_SameThread)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_SocketFloorUpdate_SameThread(benchmark::State& state) {
    SocketFloor(state, socketRig().update, false);
}
BENCHMARK(BM_SocketFloorUpdate_SameThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- Poll pass against its transactions (real time, socket backend) --------------------------

constexpr int kPassVariables = 100;
constexpr int kFirstVariable = 100;

// Forwards to the socket library and notes when each fetch request was written.
class TFetchClockLibrary final : public TLdvLibrary {
public:
    explicit TFetchClockLibrary(std::shared_ptr<TLdvLibrary> inner) : inner_(std::move(inner)) {
        clock.start();
    }
    std::uint16_t ldv_open(const std::string& name, std::uint16_t& handle) override {
        return inner_->ldv_open(name, handle);
    }
    std::uint16_t ldv_close(std::uint16_t handle) override { return inner_->ldv_close(handle); }
    std::uint16_t ldv_read(std::uint16_t handle, std::span<std::uint8_t> buffer,
                           std::size_t& received) override {
        return inner_->ldv_read(handle, buffer, received);
    }
    std::uint16_t ldv_write(std::uint16_t handle, std::span<const std::uint8_t> frame) override {
        if (frame.size() > 16 && frame[16] == kCodeFetchVariable) {
            fetchWrittenNs.push_back(clock.nsecsElapsed());
        }
        return inner_->ldv_write(handle, frame);
    }
    std::string ldv_get_version() override { return inner_->ldv_get_version(); }
    std::uint16_t ldv_xlate_device_name_std(const std::string& name, std::string& full) override {
        return inner_->ldv_xlate_device_name_std(name, full);
    }

    QElapsedTimer clock;
    std::vector<qint64> fetchWrittenNs;

private:
    std::shared_ptr<TLdvLibrary> inner_;
};

// Two vntsimlon programs with kPassVariables variables on node 1/5 (indices kFirstVariable..,
// two bytes each): LON1 for a LonWorks driver in miniature on the system clock (the main window
// making TLonWorksForm windows on it through the socket backend, a host connection made
// in-process), LON2 for the floor: the same fetches, one after another, on an interface of their
// own. Each program serves one driver at a time.
struct SocketPollRig {
    QTemporaryDir dir;
    QTemporaryDir home;
    QProcess sim;
    QProcess floorSim;
    std::shared_ptr<TFetchClockLibrary> library;
    std::unique_ptr<TniNetworkInterface> floorIface;
    std::unique_ptr<TMainForm> mainForm;
    std::unique_ptr<TVntDeviceDriver> client;
    std::string problem;

    SocketPollRig() {
        if (!start(sim, QStringLiteral("LON1")) || !start(floorSim, QStringLiteral("LON2"))) {
            return;
        }
        library = std::make_shared<TFetchClockLibrary>(std::make_shared<TLdvSocketLibrary>(dir.path()));
        floorIface = std::make_unique<TniNetworkInterface>(std::make_shared<TLdvSocketLibrary>(dir.path()));
        if (floorIface->Open("LON2") != 0) {
            problem = "cannot open LON2: " + floorIface->ErrorText();
        }
    }
    bool start(QProcess& p, const QString& name) {
        QStringList args{QStringLiteral("--name"), name, QStringLiteral("--folder"), dir.path(),
                         QStringLiteral("--delay"), QStringLiteral("0")};
        for (int v = 0; v < kPassVariables; ++v) {
            args << QStringLiteral("--value")
                 << QStringLiteral("1/5/%1=%2").arg(kFirstVariable + v).arg(2000 + v, 4, 16,
                                                                             QLatin1Char('0'));
        }
        p.start(QStringLiteral(VNT_SIMLON_PROGRAM), args);
        if (!p.waitForStarted(5000)) {
            problem = "vntsimlon did not start";
            return false;
        }
        QElapsedTimer t;
        t.start();
        while (!p.canReadLine() && t.elapsed() < 5000) {
            p.waitForReadyRead(100);
        }
        if (!p.canReadLine()) {
            problem = "vntsimlon is not ready: " + p.readAllStandardError().toStdString();
            return false;
        }
        p.readLine();
        return true;
    }
    ~SocketPollRig() {
        client.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ReleaseQueue::flush();
        mainForm.reset();
        floorIface.reset();
        SetLdvLibrary(nullptr);
        DelayTicker::stop();
        for (QProcess* p : {&sim, &floorSim}) {
            p->terminate();
            p->waitForFinished(5000);
        }
    }

    // kPassVariables fetches one after another on LON2, in microseconds; 0 when one failed.
    double floorUs() {
        Bytes value;
        QElapsedTimer t;
        t.start();
        for (int v = 0; v < kPassVariables; ++v) {
            if (floorIface->FetchVariable(kNode, kFirstVariable + v, value) != 0) {
                problem = "a floor fetch failed: " + floorIface->ErrorText();
                return 0;
            }
        }
        return static_cast<double>(t.nsecsElapsed()) / 1000.0;
    }

    TLonWorksForm* window() {
        return mainForm ? static_cast<TLonWorksForm*>(mainForm->siteWindow(QStringLiteral("Hall")))
                        : nullptr;
    }
    QString exec(const QStringList& params) {
        return test::FlatReply(client->ExecuteCommand(params)).value(0);
    }
    // Runs the event loop until `done` holds or `ms` of real time have passed.
    template <class F> bool runUntil(F done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms) {
                return false;
            }
            Clock::instance().waitForEventsAtTopLevel();
        }
        return true;
    }
    QString pollToEnd() {
        QString s;
        runUntil(
            [&] {
                s = exec(QStringList{QStringLiteral("COMMAND=COMMANDSTATUS")});
                return s == QStringLiteral("COMMANDSTATUS=TRUE") ||
                       s == QStringLiteral("COMMANDSTATUS=FALSE");
            },
            10000);
        return s;
    }
    // Opens the site and sends one point per variable.
    bool openSite() {
        SetExePath(home.path());
        SetLdvLibrary(library);
        mainForm = std::make_unique<TMainForm>(DriverProfile::of(DriverKind::LonWorks),
                                               [](const TSite&, TMainForm& m) {
                                                   return new TLonWorksForm(m.profile(), &m);
                                               });
        client = std::make_unique<TVntDeviceDriver>(DriverProfile::of(DriverKind::LonWorks),
                                                    *mainForm);
        client->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
        client->OpenSite(QStringList{QStringLiteral("DESCRIPTION=Hall"), QStringLiteral("SP1=LON1")});
        if (pollToEnd() != QStringLiteral("COMMANDSTATUS=TRUE")) {
            problem = "the site did not open";
            return false;
        }
        QStringList points{QStringLiteral("COMMAND=SENDPOINTSLIST")};
        for (int v = 0; v < kPassVariables; ++v) {
            points.append(QStringLiteral("POINT%1={p%1}{0:1:5:%2:8:0:2:8}").arg(v).arg(kFirstVariable + v));
        }
        exec(points);
        if (pollToEnd() != QStringLiteral("COMMANDSTATUS=TRUE") || window() == nullptr ||
            window()->PointTable.size() != kPassVariables) {
            problem = "the points list was not taken";
            return false;
        }
        return true;
    }
};

// One poll pass of the site window over 100 variables, from the writing of its first fetch to
// the end of the pass, against its floor: the same 100 fetches one after another through an
// interface of their own on a second simulator, measured right after each pass (the window is
// pausing then). Medians of the iterations.
void BM_PollPassSocket100Variables(benchmark::State& state) {
    SocketPollRig rig;
    if (!rig.problem.empty() || !rig.openSite()) {
        state.SkipWithError(rig.problem.c_str());
        return;
    }
    TLonWorksForm* w = rig.window();
    std::vector<double> passes;
    std::vector<double> floors;
    std::vector<double> ratios;
    long fetches = 0;
    bool served = true;
    // Each iteration starts at the end of a pass: the pause, then the pass measured.
    const long before = w->PollPasses;
    if (!rig.runUntil([&] { return w->PollPasses > before; }, 10000)) {
        state.SkipWithError("no pass ended");
        return;
    }
    for (auto _ : state) {
        const long done = w->PollPasses;
        const size_t first = rig.library->fetchWrittenNs.size();
        if (!rig.runUntil([&] { return w->PollPasses > done; }, 10000)) {
            state.SkipWithError("no pass ended");
            return;
        }
        const qint64 end = rig.library->clock.nsecsElapsed();
        if (rig.library->fetchWrittenNs.size() <= first) {
            state.SkipWithError("a pass without fetches");
            return;
        }
        const double pass = static_cast<double>(end - rig.library->fetchWrittenNs[first]) / 1000.0;
        fetches = static_cast<long>(rig.library->fetchWrittenNs.size() - first);
        for (const auto& entry : w->PointTable) {
            served = served && entry.second.IsCurrent();
        }
        const double floor = rig.floorUs();
        if (floor <= 0) {
            state.SkipWithError(rig.problem.c_str());
            return;
        }
        passes.push_back(pass);
        floors.push_back(floor);
        ratios.push_back(pass / floor);
    }
    if (!served || fetches != kPassVariables) {
        state.SkipWithError("the pass did not serve every point with one fetch per variable");
        return;
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["fetches"] = static_cast<double>(fetches);
    state.counters["pass_us"] = median(passes);
    state.counters["floor_100_fetches_us"] = median(floors);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_PollPassSocket100Variables)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

// ---- Poll cycle (virtual time) --------------------------------------------------------------

constexpr int kTickMs = 100;

// One driver in miniature on virtual time (as the site tests build it): the main window making
// TLonWorksForm windows on the simulated network "LON1" with nodes 1/5 and 1/6, and a host
// connection made in-process.
struct PollRig {
    QTemporaryDir home;
    test::VirtualClock clock;
    ScopedClock guard{clock};
    const DriverProfile& profile = DriverProfile::of(DriverKind::LonWorks);
    sim::TSimLonNetwork net;
    std::shared_ptr<sim::TSimLdvLibrary> lib;
    std::unique_ptr<TMainForm> mainForm;
    std::unique_ptr<TVntDeviceDriver> client;
    bool ok = true;

    // `variables` network variables of 10 bytes (spread over the two nodes), 100 points spread
    // over them: a temperature in the first two bytes, then one point per further byte.
    explicit PollRig(int variables) {
        SetExePath(home.path());
        sim::TSimNode* nodes[2] = {&net.AddNode(1, 5, 1), &net.AddNode(1, 6, 1)};
        for (int v = 0; v < variables; ++v) {
            const auto raw = static_cast<std::uint16_t>(2000 + v);
            Bytes value(10, 7);
            value[0] = static_cast<std::uint8_t>(raw >> 8);
            value[1] = static_cast<std::uint8_t>(raw & 0xFF);
            nodes[v % 2]->Variables[100 + v / 2] =
                sim::TSimVariable{"nvoRecord" + std::to_string(v), "", 0, 1, value, true};
        }
        lib = std::make_shared<sim::TSimLdvLibrary>(net);
        SetLdvLibrary(lib);
        mainForm = std::make_unique<TMainForm>(profile, [](const TSite&, TMainForm& m) {
            return new TLonWorksForm(m.profile(), &m);
        });
        client = std::make_unique<TVntDeviceDriver>(profile, *mainForm);
        client->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
        client->OpenSite(QStringList{QStringLiteral("DESCRIPTION=Hall"), QStringLiteral("SP1=LON1")});
        ok = pollToEnd() == QStringLiteral("COMMANDSTATUS=TRUE");
        QStringList points{QStringLiteral("COMMAND=SENDPOINTSLIST")};
        for (int p = 0; p < 100; ++p) {
            const int v = p % variables;
            const int k = p / variables; // 0..9
            points.append(k == 0 ? QStringLiteral("POINT%1={p%1}{0:1:%2:%3:105:0:3:105}")
                                       .arg(p)
                                       .arg(v % 2 == 0 ? 5 : 6)
                                       .arg(100 + v / 2)
                                 : QStringLiteral("POINT%1={p%1}{0:1:%2:%3:0:%4:1:0}")
                                       .arg(p)
                                       .arg(v % 2 == 0 ? 5 : 6)
                                       .arg(100 + v / 2)
                                       .arg(k));
        }
        test::FlatReply(client->ExecuteCommand(points));
        ok = ok && pollToEnd() == QStringLiteral("COMMANDSTATUS=TRUE");
        ok = ok && window() != nullptr && window()->PointTable.size() == 100;
    }
    ~PollRig() {
        client.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ReleaseQueue::flush();
        mainForm.reset();
        SetLdvLibrary(nullptr);
        DelayTicker::stop();
    }
    TLonWorksForm* window() {
        return static_cast<TLonWorksForm*>(mainForm->siteWindow(QStringLiteral("Hall")));
    }
    QString pollToEnd() {
        for (int i = 0; i < 10000; ++i) {
            const QString s = test::FlatReply(client->ExecuteCommand(
                                            QStringList{QStringLiteral("COMMAND=COMMANDSTATUS")}))
                                  .value(0);
            if (s == QStringLiteral("COMMANDSTATUS=TRUE") ||
                s == QStringLiteral("COMMANDSTATUS=FALSE")) {
                return s;
            }
            clock.advance(10);
        }
        return {};
    }
    bool allFresh() {
        for (const auto& entry : window()->PointTable) {
            if (!entry.second.HasValue || entry.second.FailCount != 0) {
                return false;
            }
        }
        return true;
    }
};

// The cycle on virtual time, where the simulated network answers at once: the pass takes no
// time, and the cycle is the pause between passes (ten ticks and the tick that ends it).
void PollCycle(benchmark::State& state, int variables) {
    PollRig rig(variables);
    if (!rig.ok) {
        state.SkipWithError("the site or the points list did not open");
        return;
    }
    TLonWorksForm* w = rig.window();
    double passMs = 0;
    double cycleMs = 0;
    long fetches = 0;
    bool served = false;
    for (auto _ : state) {
        // From the end of one pass to the end of the next.
        const long done = w->PollPasses;
        rig.clock.runUntil([&] { return w->PollPasses > done; }, 600000);
        const qint64 start = rig.clock.monotonicMs();
        const long fetchesBefore = w->PollFetches;
        rig.clock.runUntil([&] { return w->PollPasses > done + 1; }, 600000);
        cycleMs = static_cast<double>(rig.clock.monotonicMs() - start);
        passMs = static_cast<double>(w->LastPassMs);
        fetches = w->PollFetches - fetchesBefore;
        served = rig.allFresh();
    }
    if (!served || fetches != variables) {
        state.SkipWithError("the pass did not serve every point with one fetch per variable");
        return;
    }
    state.counters["fetches"] = static_cast<double>(fetches);
    state.counters["pass_virtual_s"] = passMs / 1000.0;
    state.counters["cycle_virtual_s"] = cycleMs / 1000.0;
    // The pause between passes: ten ticks, and the tick that ends it starts the next pass.
    state.counters["pause_s"] = 11 * kTickMs / 1000.0;
}

void BM_PollCycle100Points100Variables(benchmark::State& state) {
    PollCycle(state, 100);
}
BENCHMARK(BM_PollCycle100Points100Variables)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PollCycle100Points10Variables(benchmark::State& state) {
    PollCycle(state, 10);
}
BENCHMARK(BM_PollCycle100Points10Variables)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- Conversions ----------------------------------------------------------------------------

struct TConversion {
    const char* name;
    Bytes value;
    int offset;
    int type;
    int parameter;
    const char* text;
};

// SNVT_temp_p (105, signed 16 bits, 0.01 degree), SNVT_switch (95, the whole value as an
// unsigned 16-bit field: on or off), SNVT_count (8, unsigned 16 bits).
const TConversion kConversions[] = {
    {"temperature", {0x08, 0x66}, 0, TypeSigned16, 105, "21.5"},
    {"switch", {0xC8, 0x01}, 0, TypeUnsigned16, 95, "ON"},
    {"count", {0x04, 0xD2}, 0, TypeUnsigned16, 8, "1234"},
};

void BM_DecodeValue(benchmark::State& state) {
    const TConversion& c = kConversions[state.range(0)];
    state.SetLabel(c.name);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DecodeValue(c.value, c.offset, c.type, c.parameter, false));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeValue)->DenseRange(0, 2);

void BM_EncodeValue(benchmark::State& state) {
    const TConversion& c = kConversions[state.range(0)];
    state.SetLabel(c.name);
    Bytes buffer = c.value;
    for (auto _ : state) {
        benchmark::DoNotOptimize(EncodeValue(c.text, buffer, c.offset, c.type, c.parameter, false));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeValue)->DenseRange(0, 2);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Print what each conversion gives once, so the figures are known to be of working calls.
    for (const TConversion& c : kConversions) {
        Bytes buffer = c.value;
        const bool encoded = EncodeValue(c.text, buffer, c.offset, c.type, c.parameter, false);
        std::fprintf(stderr, "%s: %s -> \"%s\"; \"%s\" -> %s\n", c.name,
                     QByteArray(reinterpret_cast<const char*>(c.value.data()),
                                static_cast<qsizetype>(c.value.size()))
                         .toHex(' ')
                         .constData(),
                     DecodeValue(c.value, c.offset, c.type, c.parameter, false).c_str(), c.text,
                     encoded ? QByteArray(reinterpret_cast<const char*>(buffer.data()),
                                          static_cast<qsizetype>(buffer.size()))
                                   .toHex(' ')
                                   .constData()
                             : "refused");
    }
    benchmark::RunSpecifiedBenchmarks();
    gSocketRig.reset();
    return 0;
}
