#include "DriverMain.h"

#include "Logging.h"
#include "ReleaseQueue.h"

#include "ComportMap.h"
#include "DriverBusServer.h"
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
#include <cstdio>
#include <cstdlib>

namespace vnt {

namespace {

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

bool hasArgument(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], name) == 0) {
            return true;
        }
    }
    return false;
}

void printLine(FILE* stream, const QString& text) {
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
}

} // namespace

int RunDriver(DriverKind kind, SiteWindowFactory factory, int argc, char** argv) {
    const DriverProfile& profile = DriverProfile::of(kind);
    const bool systemBus = hasArgument(argc, argv, "--system");

    // Registration needs no window system and no bus.
    if (hasArgument(argc, argv, "--regserver") || hasArgument(argc, argv, "--unregserver")) {
        QCoreApplication app(argc, argv);
        const bool reg = hasArgument(argc, argv, "--regserver");
        const RegistrationResult r =
            reg ? RegisterServer(profile, QCoreApplication::applicationFilePath(), systemBus)
                : UnregisterServer(profile, systemBus);
        if (!r.ok) {
            printLine(stderr, r.error);
            return 1;
        }
        printLine(stdout,
                  (reg ? QStringLiteral("registered ") : QStringLiteral("unregistered ")) + r.path);
        if (reg && !systemBus) {
            // A running session bus reads new service files on request.
            QDBusConnection::sessionBus().interface()->call(QStringLiteral("ReloadConfig"));
        }
        return 0;
    }

    if (!hasDisplay()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // One line per message on standard error, with its category, which the journal keeps when
    // the driver runs as a service. QT_MESSAGE_PATTERN and QT_LOGGING_RULES still apply.
    if (qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN")) {
        qSetMessagePattern(QStringLiteral("%{if-category}%{category} %{endif}%{type}: %{message}"));
    }
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(profile.executable);
    QApplication::setApplicationVersion(QStringLiteral(VNT_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(profile.displayName);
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
    parser.addOption(
        {QStringLiteral("regserver"), QStringLiteral("Write the D-Bus activation file and exit.")});
    parser.addOption({QStringLiteral("unregserver"),
                      QStringLiteral("Remove the D-Bus activation file and exit.")});
    parser.process(app);

    InitExePath(QApplication::arguments(), QApplication::applicationFilePath(), profile.executable);
    SetDriverDisplayName(profile.displayName);
    QApplication::setApplicationDisplayName(profile.displayName);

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
    QApplication::setApplicationDisplayName(mainForm.windowTitle());

    QDBusConnection connection =
        parser.isSet(QStringLiteral("bus"))
            ? QDBusConnection::connectToBus(parser.value(QStringLiteral("bus")), profile.executable)
            : (parser.isSet(QStringLiteral("system")) ? QDBusConnection::systemBus()
                                                      : QDBusConnection::sessionBus());
    DriverBusServer server(profile, mainForm, connection);
    QString error;
    if (!server.start(&error)) {
        printLine(stderr, profile.executable + QStringLiteral(": ") + error);
        return 1;
    }
    qCInfo(lcApp).noquote() << profile.busName << "serving; program folder" << ExePath()
                            << (parser.isSet(QStringLiteral("automation"))
                                    ? "(started for automation: ends after the last release)"
                                    : "");
    mainForm.liveObjectCount = [&server] { return server.liveObjects(); };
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
    // Objects and windows released at the very end are freed while everything they refer to is
    // still there.
    ReleaseQueue::flush();
    return rc;
}

} // namespace vnt
