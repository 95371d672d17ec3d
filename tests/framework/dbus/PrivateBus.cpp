/*
 * Runs a dbus-daemon of its own, listening on a socket in a temporary folder with a configuration
 * written there, and keeps the address the daemon prints. connect opens named connections to that
 * address and remembers the names, so the destructor can close them before stopping the daemon.
 * The address stays empty when the configuration cannot be written or the daemon prints nothing,
 * and callers check for that.
 */
#include "PrivateBus.h"

#include <QFile>

namespace vnt::test {

// The configuration allows every send and every name, uses EXTERNAL authentication and raises the
// queue limits to 512 MiB.
PrivateBus::PrivateBus() {
    // Messages up to 128 MiB, so that a list past the driver's own bounds reaches the driver.
    const QString config =
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                       "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/"
                       "busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:dir=%1</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "  <limit name=\"max_message_size\">134217728</limit>\n"
                       "  <limit name=\"max_incoming_bytes\">536870912</limit>\n"
                       "  <limit name=\"max_outgoing_bytes\">536870912</limit>\n"
                       "</busconfig>\n")
            .arg(dir_.path());
    const QString configPath = dir_.filePath(QStringLiteral("bus.conf"));
    QFile file(configPath);
    // Returning here leaves the address empty, and no daemon is started.
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        return;
    }
    file.close();
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                   QStringLiteral("--print-address")});
    // The daemon prints its address once it listens.
    while (daemon_.waitForReadyRead(30000)) {
        if (daemon_.canReadLine()) {
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
            break;
        }
    }
}

// Connections are closed before the daemon goes; a daemon that ignores terminate within 30 seconds
// is killed.
PrivateBus::~PrivateBus() {
    for (const QString& name : std::as_const(names_)) {
        QDBusConnection::disconnectFromBus(name);
    }
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        if (!daemon_.waitForFinished(30000)) {
            daemon_.kill();
            daemon_.waitForFinished();
        }
    }
}

QDBusConnection PrivateBus::connect(const QString& name) {
    names_.append(name);
    return QDBusConnection::connectToBus(address_, name);
}

void PrivateBus::disconnect(const QString& name) {
    // Dropping the name keeps the destructor from closing it a second time.
    names_.removeAll(name);
    QDBusConnection::disconnectFromBus(name);
}

} // namespace vnt::test
