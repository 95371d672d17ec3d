/*
 * Writes and removes the D-Bus activation files that let the bus start the driver on demand: a
 * service file in the session or system services folder and, for the system bus only, a policy
 * file naming who may own and call the bus name. RegisterServer builds the service file's Exec
 * line from the executable's absolute path. On the system bus it writes the policy first, then the
 * service file, and reports the written paths with the service file first. UnregisterServer
 * removes the service file, then the policy file on the system bus, stopping at the first failure.
 * RegisteringUser picks the account named in both files.
 */
#include "Registration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace vnt {

namespace {

// An unset or empty XDG_DATA_HOME falls back to ~/.local/share under the home folder.
QString sessionServiceFolder() {
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty()) {
        data = QDir::homePath() + QStringLiteral("/.local/share");
    }
    return data + QStringLiteral("/dbus-1/services");
}

bool writeFile(const QString& path, const QByteArray& content, QString* error) {
    // The mkpath result is not checked; a folder that cannot be made shows up as the open failure
    // below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write also counts as failure, so a partly written file is reported rather than taken
    // as done.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool removeFile(const QString& path, QStringList* removed, QString* error) {
    // A file already absent counts as removed, so unregistering twice succeeds; only files
    // actually deleted are added to removed.
    if (!QFileInfo::exists(path)) {
        return true;
    }
    QFile file(path);
    if (!file.remove()) {
        *error = QStringLiteral("cannot remove %1: %2").arg(path, file.errorString());
        return false;
    }
    removed->append(path);
    return true;
}

// Exec values are split by the bus like a shell line: each argument is quoted so that spaces
// (and quotes) in a path survive.
QString quoted(const QString& argument) {
    // Backslashes are doubled before quotes are escaped, since the other order would double the
    // backslash added for each quote. For example, a"b\c becomes "a\"b\\c".
    QString q = argument;
    q.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Text for an XML attribute value.
QString xmlAttribute(const QString& text) {
    // toHtmlEscaped covers &, <, > and the double quote that would end the attribute.
    return text.toHtmlEscaped();
}

QString policyText(const DriverProfile& profile, const QString& user) {
    const QString own = QStringLiteral("    <allow own=\"%1\"/>\n").arg(profile.busName);
    QString text = QStringLiteral(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<!-- %1 on the system bus, registered from a build tree: it runs as %2 and owns its\n"
        "     name; only members of %3 may call it. -->\n"
        "<busconfig>\n")
                       .arg(profile.busName, user, OperatorsGroup());
    text += QStringLiteral("  <policy user=\"%1\">\n").arg(xmlAttribute(user)) + own +
            QStringLiteral("  </policy>\n");
    // Root may always own the name; when the registering user is root, the second, identical
    // policy is skipped.
    if (user != QLatin1String("root")) {
        text += QStringLiteral("  <policy user=\"root\">\n") + own + QStringLiteral("  </policy>\n");
    }
    text += QStringLiteral("  <policy group=\"%1\">\n"
                           "    <allow send_destination=\"%2\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n")
                .arg(xmlAttribute(OperatorsGroup()), profile.busName);
    return text;
}

} // namespace

QString RegisteringUser() {
    const QByteArray sudoUser = qgetenv("SUDO_USER");
    // Under sudo, the invoking account is used if it exists in the password database. Otherwise
    // the real uid's account is used, or the numeric uid if that has no entry.
    if (getuid() == 0 && !sudoUser.isEmpty() && getpwnam(sudoUser.constData()) != nullptr) {
        return QString::fromLocal8Bit(sudoUser);
    }
    const passwd* pw = getpwuid(getuid());
    return pw != nullptr ? QString::fromLocal8Bit(pw->pw_name) : QString::number(getuid());
}

QString OperatorsGroup() {
    return QStringLiteral(VNT_OPERATORS_GROUP);
}

QString ServiceFilePath(const DriverProfile& profile, const RegistrationOptions& options) {
    // options.root prefixes only the system-bus paths, so the files can be written into a staging
    // tree; the session folder ignores it.
    const QString folder =
        options.systemBus ? options.root + QStringLiteral("/usr/share/dbus-1/system-services")
                          : sessionServiceFolder();
    return QDir::cleanPath(folder + QLatin1Char('/') + profile.busName +
                           QStringLiteral(".service"));
}

QString PolicyFilePath(const DriverProfile& profile, const RegistrationOptions& options) {
    return QDir::cleanPath(options.root + QStringLiteral("/etc/dbus-1/system.d/") +
                           profile.busName + QStringLiteral(".conf"));
}

RegistrationResult RegisterServer(const DriverProfile& profile, const QString& executable,
                                  const RegistrationOptions& options) {
    RegistrationResult result;
    const QString exe = QFileInfo(executable).absoluteFilePath();
    QString content = QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2 --automation")
                          .arg(profile.busName, quoted(exe));
    // On the system bus the driver is started with --system and, if given, --home. It runs as the
    // registering user and gets a policy file.
    if (options.systemBus) {
        const QString user = RegisteringUser();
        content += QStringLiteral(" --system");
        if (!options.home.isEmpty()) {
            content += QStringLiteral(" --home ") + quoted(QDir(options.home).absolutePath());
        }
        content += QStringLiteral("\nUser=%1\n").arg(user);
        const QString policy = PolicyFilePath(profile, options);
        // The policy is written before the service file. If the service file then fails, ok stays
        // false but paths still lists the policy that was written.
        if (!writeFile(policy, policyText(profile, user).toUtf8(), &result.error)) {
            return result;
        }
        result.paths.append(policy);
        const QByteArray group = OperatorsGroup().toLocal8Bit();
        // A missing operators group only adds a warning; registration still succeeds.
        if (getgrnam(group.constData()) == nullptr) {
            result.warnings.append(
                QStringLiteral("the group %1 does not exist, so nobody may call the driver: "
                               "make it with \"addgroup --system %1\" and add each operator "
                               "with \"adduser NAME %1\"")
                    .arg(OperatorsGroup()));
        }
    } else {
        content += QLatin1Char('\n');
    }
    const QString service = ServiceFilePath(profile, options);
    if (!writeFile(service, content.toUtf8(), &result.error)) {
        return result;
    }
    // prepend puts the service file ahead of the policy in the reported paths.
    result.paths.prepend(service);
    result.ok = true;
    return result;
}

RegistrationResult UnregisterServer(const DriverProfile& profile,
                                    const RegistrationOptions& options) {
    RegistrationResult result;
    // If the service file cannot be removed, the policy file is left in place.
    result.ok = removeFile(ServiceFilePath(profile, options), &result.paths, &result.error);
    if (options.systemBus && result.ok) {
        result.ok = removeFile(PolicyFilePath(profile, options), &result.paths, &result.error);
    }
    return result;
}

} // namespace vnt
