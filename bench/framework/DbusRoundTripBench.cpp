// ExecuteCommand round trip over D-Bus as a host sees it: one COMMAND=COMMANDSTATUS call to a
// running VntModBus with an open site. Run on a private bus:
//   dbus-run-session -- build/bin/bench_dbus_roundtrip
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

// The well-known name that `main` waits for after starting the driver.
const QString kService = QStringLiteral("com.vantrel.VntModBus");
// Empty until `main` fills it from the `CreateInstance` reply. Every `call` before that would
// address an empty path.
QString objectPath;

// Wraps the string list in a `QDBusVariant`, so it travels as a single variant argument. The call
// blocks for up to 10,000 ms, and an error or timeout comes back as a non-reply message.
QDBusMessage call(const QString& op, const QStringList& entries) {
    QDBusMessage m = QDBusMessage::createMethodCall(
        kService, objectPath, QStringLiteral("com.vantrel.IVntDeviceDriver"), op);
    m << QVariant::fromValue(QDBusVariant(QVariant(entries)));
    return QDBusConnection::sessionBus().call(m, QDBus::Block, 10000);
}

void BM_ExecuteCommandRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        const QDBusMessage reply =
            call(QStringLiteral("ExecuteCommand"), {QStringLiteral("COMMAND=COMMANDSTATUS")});
        // An error or timeout stops the whole benchmark instead of counting a failed round trip.
        if (reply.type() != QDBusMessage::ReplyMessage) {
            state.SkipWithError("call failed");
            break;
        }
    }
}
// Nine repetitions, with only their aggregates reported, not each run.
BENCHMARK(BM_ExecuteCommandRoundTrip)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus: run under dbus-run-session\n");
        return 1;
    }
    QTemporaryDir home;
    QProcess driver;
    driver.start(QCoreApplication::applicationDirPath() + QStringLiteral("/VntModBus"),
                 {QStringLiteral("--home"), home.path()});
    // Waits at most 200 × 20 ms = 4 s for the name to appear. If it never does, the
    // `CreateInstance` check below ends the run.
    for (int i = 0; i < 200 && !bus.interface()->isServiceRegistered(kService).value(); ++i) {
        QThread::msleep(20);
    }
    const QDBusMessage created = bus.call(QDBusMessage::createMethodCall(
        kService, QStringLiteral("/VntModBusCom"), QStringLiteral("com.vantrel.ClassFactory"),
        QStringLiteral("CreateInstance")));
    if (created.type() != QDBusMessage::ReplyMessage) {
        std::fprintf(stderr, "cannot create an object: %s\n", qPrintable(created.errorMessage()));
        return 1;
    }
    // The first reply argument is the path of the new object. All later calls go to it.
    objectPath = created.arguments().value(0).value<QDBusObjectPath>().path();
    call(QStringLiteral("SetOptions"), {QStringLiteral("VERSIONCHECK=1.7")});
    call(QStringLiteral("OpenSite"),
         {QStringLiteral("DESCRIPTION=Bench"), QStringLiteral("LOCALCLIENT=TRUE")});
    QThread::msleep(300); // the site window connects on its next tick
    // One untimed call before `Initialize`, so the first timed iteration does not pay for it.
    call(QStringLiteral("ExecuteCommand"), {QStringLiteral("COMMAND=COMMANDSTATUS")});

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Stops the driver that `main` started, waiting up to 5 s for it to exit.
    driver.terminate();
    driver.waitForFinished(5000);
    return 0;
}
