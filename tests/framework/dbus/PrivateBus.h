#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace vnt::test {

// A dbus-daemon of the test's own, listening in a temporary folder, and connections to it by
// name. Every connection is closed and the daemon ended when the bus goes.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon did not start.
    const QString& address() const { return address_; }
    // A new connection to the bus (its own unique name), closed with the bus.
    QDBusConnection connect(const QString& name);
    // Closes one connection once no QDBusConnection refers to it any more: the bus tells the
    // others that its unique name left.
    void disconnect(const QString& name);

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

} // namespace vnt::test
