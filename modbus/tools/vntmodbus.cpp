#include "ModbusTool.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <algorithm>
#include <csignal>
#include <iostream>
#include <unistd.h>

namespace {

// Ctrl-C and a termination request reach the event loop through a pipe, so the exchange in
// progress ends at once and the port is closed as usual.
int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A command-line tool: its standard error carries one line per failure, naming the line
    // and the reason, so the port's and the modem's own messages stay off unless asked for
    // (QT_LOGGING_RULES).
    QLoggingCategory::setFilterRules(QStringLiteral("vnt.*.info=false\n"
                                                    "vnt.port.warning=false\n"
                                                    "vnt.modem.warning=false"));
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    if (std::find(args.begin(), args.end(), "--version") != args.end()) {
        std::cout << "vntmodbus " << VNT_VERSION << '\n';
        return 0;
    }
    if (::pipe(g_signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        vnt::modbus::StopModbusTool();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    const int rc = vnt::modbus::RunModbusTool(args, std::cout, std::cerr);
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    return rc;
}
