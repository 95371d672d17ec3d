#include "DriverBusServer.h"

#include "TypeLibrary.h"
#include "VariantMarshalling.h"
#include "VntDeviceDriver.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>

namespace vnt {

namespace {
const QString kAccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
const QString kUnknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
const QString kUnknownObject = QStringLiteral("org.freedesktop.DBus.Error.UnknownObject");
const QString kInvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
} // namespace

DriverBusServer::DriverBusServer(const DriverProfile& profile, IDriverHost& host,
                                 QDBusConnection connection)
    : profile_(profile), host_(host), connection_(std::move(connection)) {
    watcher_ = new QDBusServiceWatcher(this);
    watcher_->setConnection(connection_);
    watcher_->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this,
            [this](const QString& name) { ownerLeft(name); });
}

DriverBusServer::~DriverBusServer() {
    connection_.unregisterObject(profile_.classObjectPath, QDBusConnection::UnregisterTree);
    objects_.clear();
}

bool DriverBusServer::start(QString* error) {
    if (!connection_.isConnected()) {
        if (error != nullptr) {
            *error =
                QStringLiteral("not connected to the bus: ") + connection_.lastError().message();
        }
        return false;
    }
    if (!connection_.registerVirtualObject(profile_.classObjectPath, this,
                                           QDBusConnection::SubPath)) {
        if (error != nullptr) {
            *error = QStringLiteral("cannot register %1").arg(profile_.classObjectPath);
        }
        return false;
    }
    QDBusConnectionInterface* bus = connection_.interface();
    if (bus != nullptr) {
        const auto reply =
            bus->registerService(profile_.busName, QDBusConnectionInterface::DontQueueService,
                                 QDBusConnectionInterface::DontAllowReplacement);
        if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
            if (error != nullptr) {
                *error = QStringLiteral("the bus name %1 is taken or refused: %2")
                             .arg(profile_.busName, reply.error().message());
            }
            connection_.unregisterObject(profile_.classObjectPath, QDBusConnection::UnregisterTree);
            return false;
        }
    }
    return true;
}

QString DriverBusServer::introspect(const QString& path) const {
    if (path == profile_.classObjectPath) {
        QStringList children;
        for (auto it = objects_.cbegin(); it != objects_.cend(); ++it) {
            children.append(QString::number(it.key()));
        }
        return ClassObjectIntrospection(profile_, children);
    }
    const QString prefix = profile_.classObjectPath + QLatin1Char('/');
    if (path.startsWith(prefix)) {
        bool ok = false;
        const quint64 id = path.mid(prefix.size()).toULongLong(&ok);
        if (ok && objects_.contains(id)) {
            return DriverObjectIntrospection(profile_);
        }
    }
    return {};
}

bool DriverBusServer::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    if (message.type() != QDBusMessage::MethodCallMessage) {
        return false;
    }
    const QString path = message.path();
    if (message.interface() == QStringLiteral("org.freedesktop.DBus.Introspectable") &&
        message.member() == QStringLiteral("Introspect")) {
        reply(message,
              {QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object "
                              "Introspection 1.0//EN\"\n \"http://www.freedesktop.org/"
                              "standards/dbus/1.0/introspect.dtd\">\n<node>\n"
                              "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
                              "    <method name=\"Introspect\">\n"
                              "      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
                              "    </method>\n  </interface>\n") +
               introspect(path) + QStringLiteral("</node>\n")});
        return true;
    }
    if (message.interface() == QStringLiteral("org.freedesktop.DBus.Peer") &&
        message.member() == QStringLiteral("Ping")) {
        reply(message, {});
        return true;
    }
    if (path == profile_.classObjectPath) {
        handleFactory(message);
        return true;
    }
    const QString prefix = profile_.classObjectPath + QLatin1Char('/');
    bool ok = false;
    const quint64 id = path.startsWith(prefix) ? path.mid(prefix.size()).toULongLong(&ok) : 0;
    if (!ok || !objects_.contains(id)) {
        replyError(message, kUnknownObject, QStringLiteral("No object at %1").arg(path));
        return true;
    }
    handleObject(message, id);
    return true;
}

void DriverBusServer::handleFactory(const QDBusMessage& message) {
    const QString iface = message.interface();
    if ((iface.isEmpty() || iface == kFactoryInterface) &&
        message.member() == QStringLiteral("CreateInstance")) {
        if (!message.signature().isEmpty()) {
            replyError(message, kInvalidArgs, QStringLiteral("CreateInstance takes no arguments"));
            return;
        }
        const quint64 id = nextId_++;
        const QString owner = message.service();
        Entry entry{owner, std::make_shared<TVntDeviceDriver>(profile_, host_)};
        objects_.insert(id, std::move(entry));
        if (!owner.isEmpty() && !watcher_->watchedServices().contains(owner)) {
            watcher_->addWatchedService(owner);
        }
        const QString objectPath =
            profile_.classObjectPath + QLatin1Char('/') + QString::number(id);
        reply(message, {QVariant::fromValue(QDBusObjectPath(objectPath))});
        // The owner may have left between sending and our answer; the watcher would not tell.
        QDBusConnectionInterface* bus = connection_.interface();
        if (!owner.isEmpty() && bus != nullptr && !bus->isServiceRegistered(owner).value()) {
            ownerLeft(owner);
        }
        return;
    }
    replyError(message, kUnknownMethod,
               QStringLiteral("No method %1.%2 on the class object").arg(iface, message.member()));
}

void DriverBusServer::handleObject(const QDBusMessage& message, quint64 id) {
    const Entry& entry = objects_[id];
    if (message.service() != entry.owner) {
        replyError(message, kAccessDenied,
                   QStringLiteral("This automation object belongs to another client"));
        return;
    }
    const QString iface = message.interface();
    const QString member = message.member();

    if ((iface.isEmpty() || iface == kObjectInterface) && member == QStringLiteral("Release")) {
        if (!message.signature().isEmpty()) {
            replyError(message, kInvalidArgs, QStringLiteral("Release takes no arguments"));
            return;
        }
        reply(message, {});
        release(id);
        return;
    }
    if (!iface.isEmpty() && iface != kDriverInterface) {
        replyError(message, kUnknownMethod, QStringLiteral("No interface %1").arg(iface));
        return;
    }
    static const QStringList boolOps{QStringLiteral("OpenSite"), QStringLiteral("CloseSite"),
                                     QStringLiteral("SetOptions")};
    static const QStringList listOps{QStringLiteral("ExecuteCommand"),
                                     QStringLiteral("SendPointsList")};
    if (!boolOps.contains(member) && !listOps.contains(member)) {
        replyError(message, kUnknownMethod, QStringLiteral("No method %1").arg(member));
        return;
    }
    if (message.signature() != QStringLiteral("v")) {
        replyError(message, kInvalidArgs,
                   QStringLiteral("%1 takes one variant (signature \"v\"), not \"%2\"")
                       .arg(member, message.signature()));
        return;
    }

    const QVariant params = ParamsFromDBus(message.arguments().value(0));
    // Keep the object alive for the whole call: a wait inside may let a release arrive.
    const std::shared_ptr<TVntDeviceDriver> driver = entry.driver;
    if (member == QStringLiteral("OpenSite")) {
        reply(message, {driver->OpenSite(params)});
    } else if (member == QStringLiteral("CloseSite")) {
        reply(message, {driver->CloseSite(params)});
    } else if (member == QStringLiteral("SetOptions")) {
        reply(message, {driver->SetOptions(params)});
    } else if (member == QStringLiteral("ExecuteCommand")) {
        reply(message, {QVariant::fromValue(ResultToDBus(driver->ExecuteCommand(params)))});
    } else {
        reply(message, {QVariant::fromValue(ResultToDBus(driver->SendPointsList(params)))});
    }
}

void DriverBusServer::release(quint64 id) {
    auto it = objects_.find(id);
    if (it == objects_.end()) {
        return;
    }
    const QString owner = it->owner;
    std::shared_ptr<TVntDeviceDriver> driver = std::move(it->driver);
    objects_.erase(it);
    driver.reset(); // destroyed here unless a call of it is still in progress
    bool ownerHasMore = false;
    for (const Entry& e : objects_) {
        ownerHasMore = ownerHasMore || e.owner == owner;
    }
    if (!ownerHasMore) {
        watcher_->removeWatchedService(owner);
    }
    if (objects_.isEmpty()) {
        emit lastObjectReleased();
    }
}

void DriverBusServer::ownerLeft(const QString& owner) {
    QList<quint64> ids;
    for (auto it = objects_.cbegin(); it != objects_.cend(); ++it) {
        if (it->owner == owner) {
            ids.append(it.key());
        }
    }
    for (quint64 id : ids) {
        release(id);
    }
}

void DriverBusServer::reply(const QDBusMessage& message, const QVariantList& values) {
    if (message.isReplyRequired()) {
        connection_.send(message.createReply(values));
    }
}

void DriverBusServer::replyError(const QDBusMessage& message, const QString& name,
                                 const QString& text) {
    connection_.send(message.createErrorReply(name, text));
}

} // namespace vnt
