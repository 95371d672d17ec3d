// vntmqtt: publishes the points of the drivers' sites to an MQTT broker and takes writes back.
// It is a host of the drivers like vnthost: it opens each configured site over D-Bus, polls its
// points and alarms, and publishes them as JSON under one topic per driver, site and point.
#include "Bridge.h"
#include "BridgeConfig.h"
#include "Logging.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Read end and write end of a socket pair. They stay -1 until socketpair succeeds, and the handler
// writes to the second descriptor.
int signalPipe[2] = {-1, -1};

// Only write(2) runs here, since it may be called from a signal handler. The byte's value does not
// matter: its arrival wakes the notifier. A failed write is ignored.
void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

// These codes match the exit statuses given in the help text.
enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitUsage = 2, ExitBus = 3 };

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vntmqtt"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VNT_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Publishes the points of the Vnt drivers' sites to an MQTT broker and takes writes of "
        "writable points back.\n\nExit status: 0 when stopped by a signal, 1 when the broker "
        "settings are refused, 2 for a wrong option or configuration, 3 when there is no bus."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({{QStringLiteral("c"), QStringLiteral("config")},
                      QStringLiteral("The bridge's configuration file."), QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("system"),
                      QStringLiteral("Reach the drivers on the system bus (the services).")});
    parser.addOption({QStringLiteral("check"),
                      QStringLiteral("Check the configuration, print what it holds, and exit.")});
    // Uses parse rather than process, so a bad option exits with ExitUsage instead of Qt's own
    // handling.
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "vntmqtt: %s\n", qPrintable(parser.errorText()));
        return ExitUsage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        // showHelp and showVersion both end the process themselves.
        parser.showHelp(ExitOk);
    }
    if (parser.isSet(QStringLiteral("version"))) {
        parser.showVersion();
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "vntmqtt: unexpected argument: %s\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        return ExitUsage;
    }
    if (!parser.isSet(QStringLiteral("config"))) {
        std::fprintf(stderr, "vntmqtt: --config FILE is required\n");
        return ExitUsage;
    }
    vnt::InstallDriverLogging();
    vnt::SetLogDriverName(QStringLiteral("vntmqtt"));
    QString error;
    const auto config =
        vnt::mqtt::LoadBridgeConfig(parser.value(QStringLiteral("config")), &error);
    if (!config) {
        std::fprintf(stderr, "vntmqtt: %s\n", qPrintable(error));
        return ExitUsage;
    }
    // --check returns before any bus is reached, so a configuration can be checked without D-Bus.
    if (parser.isSet(QStringLiteral("check"))) {
        std::printf("broker %s:%d, client id %s, topics under %s/\n",
                    qPrintable(config->broker.host), config->broker.port,
                    qPrintable(config->broker.clientId), qPrintable(config->broker.topicPrefix));
        for (const auto& site : config->sites) {
            int writable = 0;
            for (const auto& p : site.points) {
                writable += p.writable ? 1 : 0;
            }
            // The size is cast to long long to match %lld, whatever its own integer type is.
            std::printf("site %s on %s: %lld points (%d writable), every %d ms\n",
                        qPrintable(site.name), qPrintable(site.driver),
                        static_cast<long long>(site.points.size()), writable, site.intervalMs);
        }
        return ExitOk;
    }
    // The session bus is used unless --system is given.
    QDBusConnection bus = parser.isSet(QStringLiteral("system")) ? QDBusConnection::systemBus()
                                                                 : QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "vntmqtt: no D-Bus: %s\n", qPrintable(bus.lastError().message()));
        return ExitBus;
    }
    // The socket pair must exist before the handlers are installed, so a signal always finds a
    // valid descriptor. SOCK_CLOEXEC keeps both ends out of any executed child.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        std::perror("vntmqtt: socketpair");
        return ExitFailed;
    }
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    // The queued byte is drained and the event loop is told to quit. This turns SIGINT or SIGTERM
    // into an orderly return from exec.
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char c = 0;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // With SIGPIPE ignored, writing to a closed peer fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    vnt::mqtt::TBridge bridge(*config, bus);
    // A start failure exits with 1, which the help text describes as the broker settings being
    // refused.
    if (!bridge.start(&error)) {
        std::fprintf(stderr, "vntmqtt: %s\n", qPrintable(error));
        return ExitFailed;
    }
    const int rc = QCoreApplication::exec();
    // The bridge is stopped, with 3000 as its argument, before the signal pipe is closed.
    bridge.stop(3000);
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    // Any nonzero code from the event loop becomes ExitFailed.
    return rc == 0 ? ExitOk : ExitFailed;
}
