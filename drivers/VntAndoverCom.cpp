#include "AC256Frm.h"
#include "AndoverOperator.h"
#include "CommandLine.h"
#include "DriverMain.h"
#include "DriverProfile.h"
#include "InfinityFrm.h"
#include "Logging.h"
#include "SystemMain.h"
#include "TelnetServer.h"
#include "TelnetSettings.h"

#include <QCoreApplication>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr const char* kSetTelnetPassword = "--set-telnet-password";

bool hasArgument(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return true;
        }
    }
    return false;
}

// The terminal's settings while its echo is off, put back at the end or on Ctrl+C.
struct termios g_savedTerminal {};
volatile std::sig_atomic_t g_echoOff = 0;

void restoreEcho() {
    if (g_echoOff != 0) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
        g_echoOff = 0;
    }
}

extern "C" void onInterrupt(int sig) {
    restoreEcho();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// One line from standard input without its line end; false at end of input.
bool readLine(std::string* line) {
    line->clear();
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(stdin)) != EOF) {
        any = true;
        if (c == '\n') {
            break;
        }
        line->push_back(static_cast<char>(c));
    }
    if (!line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    return any;
}

// Reads a line from the terminal with its echo off.
bool readHidden(const char* prompt, std::string* line) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    struct termios t {};
    const bool canHide = tcgetattr(STDIN_FILENO, &t) == 0;
    if (canHide) {
        g_savedTerminal = t;
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        t.c_lflag |= ECHONL;
        g_echoOff = 1;
        std::signal(SIGINT, onInterrupt);
        std::signal(SIGTERM, onInterrupt);
        std::signal(SIGHUP, onInterrupt);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
    }
    const bool ok = readLine(line);
    restoreEcho();
    if (!canHide) {
        std::fputc('\n', stderr);
    }
    return ok;
}

void wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) {
        p[i] = '\0';
    }
    s.clear();
}

// VntAndoverCom --set-telnet-password [--home DIR | --system]: the new password of the telnet
// server is read from standard input (asked twice with the echo off on a terminal, else one
// line) and its salted hash stored as TelnetPassword in [TelnetServer] of the program folder's
// Options.Ini. Never from the command line, where every user of the machine could read it.
int setTelnetPassword(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const vnt::DriverProfile& profile = vnt::DriverProfile::of(vnt::DriverKind::Andover);
    QCoreApplication::setApplicationName(profile.executable);
    QCoreApplication::setApplicationVersion(QString::asprintf("%.2f", vnt::kInterfaceVersion));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Stores a new password of the telnet server: read from standard input "
                       "(asked twice, not shown, on a terminal), kept in Options.Ini as its "
                       "salted hash.\n\nExit status: 0 stored, 1 not stored, 2 a wrong option."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("set-telnet-password"),
                      QStringLiteral("Set the telnet server's password from standard input.")});
    parser.addOption(
        {QStringLiteral("home"), QStringLiteral("Program folder."), QStringLiteral("DIR")});
    parser.addOption(
        {QStringLiteral("system"), QStringLiteral("The program folder of the system instance.")});
    if (!vnt::ParseCommandLine(parser, QCoreApplication::arguments())) {
        return vnt::ExitUsage;
    }
    vnt::InitExePath(QCoreApplication::arguments(), QCoreApplication::applicationFilePath(),
                     profile.executable);
    const QString path = vnt::ExePath() + QStringLiteral("Options.Ini");
    const QByteArray name = profile.executable.toLocal8Bit();

    std::string password;
    if (isatty(STDIN_FILENO) != 0) {
        std::string again;
        const bool read = readHidden("New telnet password: ", &password) &&
                          readHidden("Repeat the password: ", &again);
        const bool same = read && password == again;
        wipe(again);
        if (!same) {
            wipe(password);
            std::fprintf(stderr, "%s: %s\n", name.constData(),
                         read ? "the two passwords differ; nothing was changed."
                              : "no password given; nothing was changed.");
            return vnt::ExitFailure;
        }
    } else {
        readLine(&password);
    }
    // The server compares password lines of up to this many bytes; a longer one never matches.
    if (password.size() > static_cast<size_t>(vnt::andover::TTelnetServer::kMaxPasswordLine)) {
        wipe(password);
        std::fprintf(stderr, "%s: the password is longer than %d bytes; nothing was changed.\n",
                     name.constData(), vnt::andover::TTelnetServer::kMaxPasswordLine);
        return vnt::ExitFailure;
    }
    QString text = QString::fromUtf8(password.data(), static_cast<qsizetype>(password.size()));
    wipe(password);
    QTextStream in(&text, QIODevice::ReadOnly);
    QString why;
    const bool stored = vnt::andover::SetTelnetPasswordFromStream(in, path, &why);
    text.fill(QLatin1Char('\0'));
    if (!stored) {
        std::fprintf(stderr, "%s: %s\n", name.constData(), why.toLocal8Bit().constData());
        return vnt::ExitFailure;
    }
    std::fprintf(stdout, "The telnet password was stored in %s.\n", path.toLocal8Bit().constData());
    return vnt::ExitOk;
}

} // namespace

// The Andover driver: the panel type of the site picks the window, Infinity and Continuum panels
// or AC256 and AC8 panels; any other type creates no window and the open fails. The main window
// also carries the operator's terminal program: site list, connections, options, macros and the
// telnet server.
int main(int argc, char** argv) {
    if (hasArgument(argc, argv, kSetTelnetPassword)) {
        return setTelnetPassword(argc, argv);
    }
    // Shared by the operator's part of the main window and every site window; outlives both.
    vnt::andover::TOperatorSettings settings;
    return vnt::RunDriver(
        vnt::DriverKind::Andover,
        [&settings](const vnt::TSite& site, vnt::TMainForm& mainForm) -> vnt::TSiteForm* {
            vnt::TAndoverForm* window = nullptr;
            switch (site.PanelTypeIndex) {
            case 0: // Andover Infinity
            case 1: // Andover Continuum
                window = new vnt::TInfinityForm(mainForm.profile(), &mainForm);
                break;
            case 2: // Andover AC256
            case 3: // Andover AC8
                window = new vnt::TAC256Form(mainForm.profile(), &mainForm);
                break;
            default:
                qCWarning(lcAndover).noquote() << site.Description << "- panel type"
                                               << site.PanelType << "is not served by this driver";
                return nullptr;
            }
            window->SetOperatorSettings(&settings);
            return window;
        },
        argc, argv,
        [&settings](vnt::TMainForm& mainForm,
                    vnt::TSiteDatabase& sites) -> std::unique_ptr<QObject> {
            return std::make_unique<vnt::andover::TAndoverOperator>(mainForm, sites, settings);
        });
}
