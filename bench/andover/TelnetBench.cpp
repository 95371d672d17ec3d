// The telnet server's pass-through on the loopback interface, in real time: panel data of the
// attached site window mirrored to a logged-on client (4000-byte batches, as a busy link hands
// them over), and a client's typing reaching the site window's port. The site window is a stand-in
// that takes every byte at once, so the figures are the server's and the socket's own.
#include "ComPort.h"
#include "TelnetServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <benchmark/benchmark.h>

using namespace vnt;
using namespace vnt::andover;

namespace {

class OneSite final : public ITelnetTargets {
public:
    bool ComportFree(int) override { return false; }
    std::optional<TTelnetSite> SiteOnComport(int n) override {
        return n == 1 ? std::optional<TTelnetSite>(site) : std::nullopt;
    }
    std::optional<TTelnetSite> FindSite(quint64 id) override {
        return id == site.Id ? std::optional<TTelnetSite>(site) : std::nullopt;
    }
    qint64 WriteToSite(quint64, const QByteArray& bytes) override {
        typed += bytes.size();
        return bytes.size();
    }
    void SetSiteMirror(quint64, bool on) override { mirror = on; }
    std::unique_ptr<TComPort> OpenLocalPort(int, int, QString* why) override {
        *why = QStringLiteral("none");
        return nullptr;
    }
    TTelnetSite site{1, QStringLiteral("Plant"), 1, 9600};
    qint64 typed = 0;
    bool mirror = false;
};

template <class Pred> bool pumpUntil(Pred pred, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Rig {
    OneSite targets;
    TTelnetServer server{&targets};
    QTcpSocket client;
    qint64 received = 0;

    Rig() {
        TTelnetServerSettings s;
        s.Enabled = true;
        s.TelnetPort = QStringLiteral("0");
        s.TelnetPassword = HashTelnetPassword(QStringLiteral("secret"));
        server.ApplySettings(s);
        QObject::connect(&client, &QTcpSocket::readyRead,
                         [this] { received += client.readAll().size(); });
        client.connectToHost(QHostAddress::LocalHost, server.ServerPort());
        pumpUntil([this] { return received > 0; });
        client.write("secret\r\n");
        pumpUntil([this] { return server.ClientActive(); });
        client.write("1");
        pumpUntil([this] { return targets.mirror; });
        pumpUntil([] { return false; }, 50);
        received = 0;
    }
};

std::unique_ptr<Rig> g_rig;

Rig& rig() {
    if (!g_rig) {
        g_rig = std::make_unique<Rig>();
    }
    return *g_rig;
}

// Panel data to the client. No 0xFF in it: every byte goes out once.
void BM_TelnetMirrorToClient(benchmark::State& state) {
    Rig& r = rig();
    const QByteArray batch(4000, 'x');
    const qint64 perIteration = 1 << 20; // 1 MiB
    for (auto _ : state) {
        r.received = 0;
        for (qint64 sent = 0; sent < perIteration; sent += batch.size()) {
            r.server.MirrorToClient(r.targets.site.Id, batch);
            QCoreApplication::processEvents();
        }
        const qint64 want = (perIteration + batch.size() - 1) / batch.size() * batch.size();
        if (!pumpUntil([&] { return r.received >= want; })) {
            state.SkipWithError("the client did not get everything");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * perIteration);
}
BENCHMARK(BM_TelnetMirrorToClient)->Unit(benchmark::kMillisecond)->UseRealTime();

// The client's typing to the site window's port (what a pasted program or a file sent by the
// remote operator amounts to).
void BM_TelnetClientToSite(benchmark::State& state) {
    Rig& r = rig();
    const QByteArray block(64 * 1024, 'y');
    for (auto _ : state) {
        const qint64 before = r.targets.typed;
        r.client.write(block);
        if (!pumpUntil([&] { return r.targets.typed - before >= block.size(); })) {
            state.SkipWithError("the site did not get everything");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * (64 * 1024));
}
BENCHMARK(BM_TelnetClientToSite)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_rig.reset(); // while the application exists
    return 0;
}
