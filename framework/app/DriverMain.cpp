#include "DriverMain.h"

#include "Logging.h"
#include "ReleaseQueue.h"

#include "ComportMap.h"
#include "Dialogs.h"
#include "DriverBusServer.h"
#include "CommandLine.h"
#include "IniFile.h"
#include "MetricsServer.h"
#include "Registration.h"
#include "SiteDatabase.h"
#include "SiteForm.h"
#include "SystemMain.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <cstdio>
#include <cstdlib>

namespace vnt {

namespace {

// The window system a driver tries. A driver mostly runs without a window in sight, as a
// service or on a desktop whose session may be gone, so a display that cannot be opened must
// not end it: the platform list ends with offscreen, which Qt falls back to. A platform the
// user chose (QT_QPA_PLATFORM) stays as it is.
void choosePlatform() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        return;
    }
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "wayland;xcb;offscreen");
    } else if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

void printLine(FILE* stream, const QString& text) {
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
}

void addOptions(QCommandLineParser& parser, const DriverProfile& profile) {
    parser.setApplicationDescription(
        profile.displayName +
        QStringLiteral("\n\nExit status: 0 when the driver ended normally (or the registration "
                       "was done), 1 when it could not serve (bus name taken, no bus) or the "
                       "registration failed, 2 for a wrong option."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(
        {QStringLiteral("automation"),
         QStringLiteral("Started by the bus; end after the last object is released.")});
    parser.addOption(
        {QStringLiteral("home"), QStringLiteral("Program folder."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("system"), QStringLiteral("Serve on the system bus.")});
    parser.addOption({QStringLiteral("bus"), QStringLiteral("Serve on the bus at ADDRESS."),
                      QStringLiteral("ADDRESS")});
    parser.addOption({QStringLiteral("show"), QStringLiteral("Show the main window at start.")});
    parser.addOption({QStringLiteral("regserver"),
                      QStringLiteral("Write the D-Bus activation file and exit (with --system: "
                                     "also the bus policy, for a build tree).")});
    parser.addOption({QStringLiteral("unregserver"),
                      QStringLiteral("Remove the D-Bus activation file and exit.")});
    parser.addOption({QStringLiteral("root"),
                      QStringLiteral("With --regserver/--unregserver --system: write below DIR "
                                     "instead of / (staging)."),
                      QStringLiteral("DIR")});
}

int registration(const DriverProfile& profile, const QCommandLineParser& parser) {
    const bool reg = parser.isSet(QStringLiteral("regserver"));
    RegistrationOptions options;
    options.systemBus = parser.isSet(QStringLiteral("system"));
    options.root = parser.value(QStringLiteral("root"));
    if (options.systemBus && reg) {
        // The activated driver keeps the folder a session instance of this build would use.
        QStringList arguments = QCoreApplication::arguments();
        arguments.removeAll(QStringLiteral("--system"));
        InitExePath(arguments, QCoreApplication::applicationFilePath(), profile.executable);
        options.home = ExePath();
    }
    const RegistrationResult r =
        reg ? RegisterServer(profile, QCoreApplication::applicationFilePath(), options)
            : UnregisterServer(profile, options);
    if (!r.ok) {
        printLine(stderr, profile.executable + QStringLiteral(": ") + r.error);
        return ExitFailure;
    }
    for (const QString& path : r.paths) {
        printLine(stdout, (reg ? QStringLiteral("registered ") : QStringLiteral("unregistered ")) +
                              path);
    }
    for (const QString& warning : r.warnings) {
        printLine(stderr, profile.executable + QStringLiteral(": warning: ") + warning);
    }
    if (reg && !options.systemBus) {
        // A running session bus reads new service files on request.
        QDBusConnection::sessionBus().interface()->call(QStringLiteral("ReloadConfig"));
    }
    return ExitOk;
}

bool isRegistration(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--regserver") == 0 || qstrcmp(argv[i], "--unregserver") == 0) {
            return true;
        }
    }
    return false;
}

// Debug categories switched on from [Logging] of Options.Ini (QT_LOGGING_RULES goes over them).
void applyLoggingOptions() {
    const IniFile options(ExePath() + QStringLiteral("Options.Ini"));
    const QString rules =
        LoggingRulesFromOptions(options.readBool(QStringLiteral("Logging"), QStringLiteral("Debug")),
                                options.readString(QStringLiteral("Logging"), QStringLiteral("Rules")));
    if (!rules.isEmpty()) {
        QLoggingCategory::setFilterRules(rules);
    }
}

} // namespace

void SetApplicationNames(const DriverProfile& profile) {
    QCoreApplication::setApplicationName(profile.executable);
    QCoreApplication::setApplicationVersion(QStringLiteral(VNT_VERSION));
    // No display name: on X and Wayland Qt appends it to the title of every window that does
    // not end with it, so the main window would name the driver twice ("... V1.70 - [North] —
    // ... V1.70") and a dialog's own title would be cut short by it. Every window names what
    // it is about itself, the main window the driver.
}

int RunDriver(DriverKind kind, SiteWindowFactory factory, int argc, char** argv,
              OperatorPartFactory operatorPart) {
    const DriverProfile& profile = DriverProfile::of(kind);

    // Registration needs no window system and no bus.
    if (isRegistration(argc, argv)) {
        QCoreApplication app(argc, argv);
        SetApplicationNames(profile);
        QCommandLineParser parser;
        addOptions(parser, profile);
        if (!ParseCommandLine(parser, QCoreApplication::arguments())) {
            return ExitUsage;
        }
        return registration(profile, parser);
    }

    choosePlatform();
    QApplication app(argc, argv);
    InstallDriverLogging();
    SetLogDriverName(profile.executable);
    QApplication::setQuitOnLastWindowClosed(false);
    SetApplicationNames(profile);
    FitDialogsToTitles();

    QCommandLineParser parser;
    addOptions(parser, profile);
    if (!ParseCommandLine(parser, QApplication::arguments())) {
        return ExitUsage;
    }
    if (QGuiApplication::platformName() == QLatin1String("offscreen") &&
        (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))) {
        qCInfo(lcApp) << "no display could be opened: running without windows";
    }

    InitExePath(QApplication::arguments(), QApplication::applicationFilePath(), profile.executable);
    if (!QFileInfo(ExePath()).isWritable()) {
        qCWarning(lcApp).noquote() << "the program folder" << ExePath()
                                   << "is not writable: options and sites cannot be saved";
    }
    applyLoggingOptions();
    SetDriverDisplayName(profile.displayName);

    // COM numbers of a new site window map to devices through [Ports] of Options.Ini as it
    // stands when the window is made, so an edited map needs no restart.
    TMainForm mainForm(profile, [factory = std::move(factory)](const TSite& site, TMainForm& m) {
        LoadComportMapFromOptions(ExePath());
        return factory(site, m);
    });
    // The Andover operator's site database: every site folder with a readable site file.
    TSiteDatabase siteDatabase(SiteKind::Andover);
    if (kind == DriverKind::Andover) {
        siteDatabase.Load();
        mainForm.siteDatabaseAdd = [&siteDatabase](const TSite& site) {
            if (siteDatabase.Find(site.Description) == nullptr) {
                auto copy = std::make_unique<TSite>(SiteKind::Andover);
                copy->AssignFrom(site);
                siteDatabase.Add(std::move(copy));
            }
        };
    }
    std::unique_ptr<QObject> operatorFunctions =
        operatorPart ? operatorPart(mainForm, siteDatabase) : nullptr;

    QDBusConnection connection =
        parser.isSet(QStringLiteral("bus"))
            ? QDBusConnection::connectToBus(parser.value(QStringLiteral("bus")), profile.executable)
            : (parser.isSet(QStringLiteral("system")) ? QDBusConnection::systemBus()
                                                      : QDBusConnection::sessionBus());
    DriverBusServer server(profile, mainForm, connection);
    // The diagnostics interface beside the class factory; traces in the driver's trace folder.
    server.setDiagnostics(&mainForm, TMainForm::TraceFolder());
    QString error;
    if (!server.start(&error)) {
        // On a terminal the plain reason; in the journal a message with its priority.
        if (LoggingToJournal()) {
            qCCritical(lcApp).noquote() << profile.executable + QStringLiteral(": ") + error;
        } else {
            printLine(stderr, profile.executable + QStringLiteral(": ") + error);
        }
        return ExitFailure;
    }
    qCInfo(lcApp).noquote() << profile.busName << "serving; program folder" << ExePath()
                            << (parser.isSet(QStringLiteral("automation"))
                                    ? "(started for automation: ends after the last release)"
                                    : "");
    mainForm.liveObjectCount = [&server] { return server.liveObjects(); };
    // The metrics endpoint for a monitoring system, when Options.Ini asks for one. A port it
    // cannot have costs the metrics, not the driver.
    const std::unique_ptr<TMetricsServer> metrics =
        StartMetricsServer(mainForm, ExePath() + QStringLiteral("Options.Ini"));
    if (parser.isSet(QStringLiteral("automation"))) {
        QObject::connect(&server, &DriverBusServer::lastObjectReleased, &app, [] {
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        });
    }
    if (parser.isSet(QStringLiteral("show"))) {
        mainForm.setMainWindowVisible(true);
    }
    const int rc = QApplication::exec();
    qCInfo(lcApp).noquote() << profile.busName << "ending";
    // The operator's own connections end before the windows they hold are freed.
    operatorFunctions.reset();
    // Objects and windows released at the very end are freed while everything they refer to is
    // still there.
    ReleaseQueue::flush();
    return rc;
}

} // namespace vnt
