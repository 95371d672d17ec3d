#include "Registration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <pwd.h>
#include <unistd.h>

namespace vnt {

namespace {

QString sessionServiceFolder() {
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty()) {
        data = QDir::homePath() + QStringLiteral("/.local/share");
    }
    return data + QStringLiteral("/dbus-1/services");
}

QString policyPath(const DriverProfile& profile) {
    return QStringLiteral("/etc/dbus-1/system.d/") + profile.busName + QStringLiteral(".conf");
}

QString userName() {
    const passwd* pw = getpwuid(getuid());
    return pw != nullptr ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("root");
}

bool writeFile(const QString& path, const QByteArray& content, QString* error) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// Desktop-entry values: the path is quoted so that spaces in it survive.
QString quotedExec(const QString& executable) {
    QString q = executable;
    q.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace

QString ServiceFilePath(const DriverProfile& profile, bool systemBus) {
    const QString folder =
        systemBus ? QStringLiteral("/usr/share/dbus-1/system-services") : sessionServiceFolder();
    return folder + QLatin1Char('/') + profile.busName + QStringLiteral(".service");
}

RegistrationResult RegisterServer(const DriverProfile& profile, const QString& executable,
                                  bool systemBus) {
    RegistrationResult result;
    result.path = ServiceFilePath(profile, systemBus);
    const QString exe = QFileInfo(executable).absoluteFilePath();
    QString content = QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2 --automation%3\n")
                          .arg(profile.busName, quotedExec(exe),
                               systemBus ? QStringLiteral(" --system") : QString());
    if (systemBus) {
        content += QStringLiteral("User=%1\n").arg(userName());
        const QString policy =
            QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus "
                           "Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <policy user=\"%1\">\n"
                           "    <allow own=\"%2\"/>\n"
                           "  </policy>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"%2\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n")
                .arg(userName(), profile.busName);
        if (!writeFile(policyPath(profile), policy.toUtf8(), &result.error)) {
            return result;
        }
    }
    result.ok = writeFile(result.path, content.toUtf8(), &result.error);
    return result;
}

RegistrationResult UnregisterServer(const DriverProfile& profile, bool systemBus) {
    RegistrationResult result;
    result.path = ServiceFilePath(profile, systemBus);
    result.ok = true;
    if (QFileInfo::exists(result.path) && !QFile::remove(result.path)) {
        result.ok = false;
        result.error = QStringLiteral("cannot remove %1").arg(result.path);
    }
    if (systemBus && QFileInfo::exists(policyPath(profile)) &&
        !QFile::remove(policyPath(profile))) {
        result.ok = false;
        result.error = QStringLiteral("cannot remove %1").arg(policyPath(profile));
    }
    return result;
}

} // namespace vnt
