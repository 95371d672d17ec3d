#pragma once

#include "DriverProfile.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QHash>
#include <QMap>
#include <QObject>
#include <memory>

class QDBusServiceWatcher;

namespace vnt {

class IDiagnosticsSource;
class IDriverHost;
class TVntDeviceDriver;

// Serves a driver's automation class on D-Bus. The class object (com.vantrel.ClassFactory)
// creates automation objects at <class object>/<n>; each object serves
// com.vantrel.IVntDeviceDriver and com.vantrel.Object.
//
// An object belongs to the connection that created it: calls from any other connection are
// refused with AccessDenied, and when the owner leaves the bus its objects are released as if
// it had released them. Every message is dispatched here, so the owner check and the argument
// checks sit in one place in front of the automation objects. Objects created and released, and
// every refused call, are logged (vnt.dbus); parameter values never are.
//
// One connection holds at most objectsPerClient() objects at a time ([Limits] ObjectsPerClient
// of Options.Ini, 64 by default): a CreateInstance past it is answered with the error
// kTooManyObjectsError and creates nothing.
//
// Given a diagnostics source, the class object also serves com.vantrel.IVntDiagnostics to any
// caller the bus lets through: the open sites' link state, counters and points (GetSites,
// GetStatus), and traces of a site's link (StartTrace, StopTrace) read back from the trace folder
// (ReadTrace). Nothing of it reaches a device.
class DriverBusServer final : public QDBusVirtualObject {
    Q_OBJECT

public:
    DriverBusServer(const DriverProfile& profile, IDriverHost& host, QDBusConnection connection);
    ~DriverBusServer() override;

    // Registers the class object and takes the bus name. On failure, error says why; for a name
    // that is taken, who holds it (unique name, process and program, as far as the bus tells).
    bool start(QString* error);

    // Serves the diagnostics interface from `source` (kept by the caller, outliving the server);
    // ReadTrace reads files of `traceFolder` only.
    void setDiagnostics(IDiagnosticsSource* source, const QString& traceFolder);

    int liveObjects() const { return static_cast<int>(objects_.size()); }

    static inline const QString kTooManyObjectsError =
        QStringLiteral("com.vantrel.Error.TooManyObjects");
    int objectsPerClient() const { return objectsPerClient_; }
    // At least 1.
    void setObjectsPerClient(int most) { objectsPerClient_ = qMax(1, most); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    QString introspect(const QString& path) const override;

signals:
    // The last automation object was released.
    void lastObjectReleased();

private:
    struct Entry {
        QString owner; // unique bus name of the creating connection
        // Shared, so that a call in progress keeps its object alive across a release that
        // arrives while the call waits.
        std::shared_ptr<TVntDeviceDriver> driver;
    };

    void handleFactory(const QDBusMessage& message);
    void handleDiagnostics(const QDBusMessage& message);
    void readTrace(const QDBusMessage& message);
    void handleObject(const QDBusMessage& message, quint64 id);
    void release(quint64 id, const char* why);
    void ownerLeft(const QString& owner);
    // Logs how many CreateInstance calls of `owner` were refused after the first one.
    void reportRefusedCreates(const QString& owner);
    void reply(const QDBusMessage& message, const QVariantList& values);
    void replyError(const QDBusMessage& message, const QString& name, const QString& text);
    // Once the loop is back (the long list's message is freed by then), gives the heap pages its
    // copies left free back to the system, so that a points list costs what it keeps.
    void trimHeapSoon();

    const DriverProfile& profile_;
    IDriverHost& host_;
    IDiagnosticsSource* diagnostics_ = nullptr;
    QString traceFolder_;
    QDBusConnection connection_;
    QDBusServiceWatcher* watcher_ = nullptr;
    QMap<quint64, Entry> objects_;
    // Objects per owner, and CreateInstance calls refused since the owner's last good one.
    QHash<QString, int> owned_;
    QHash<QString, qint64> refusedCreates_;
    int objectsPerClient_;
    quint64 nextId_ = 1;
    bool trimQueued_ = false;
};

} // namespace vnt
