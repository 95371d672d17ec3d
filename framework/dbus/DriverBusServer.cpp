/*
 * Serves a driver's class object and its automation objects as one virtual D-Bus subtree.
 * handleMessage answers introspection and ping on any path. Class-object calls go to the
 * diagnostics methods when a source is set, or else to the CreateInstance factory. Calls on
 * "<class path>/<id>" go to the object with that id. objects_ maps ids to the owner's unique bus
 * name and a shared driver; owned_ counts each owner's objects against the per-client limit, and
 * watcher_ reports owners leaving. release drops an object from the maps at once but destroys it
 * only through ReleaseQueue.
 */
#include "DriverBusServer.h"

#include "DiagnosticsBus.h"
#include "DriverLimits.h"
#include "Logging.h"
#include "ReleaseQueue.h"
#include "TypeLibrary.h"
#include "VariantMarshalling.h"
#include "VntDeviceDriver.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pwd.h>
#include <sys/types.h>

#include <vector>

namespace vnt {

namespace {
// Standard D-Bus error names, so a client can tell which kind of refusal it got.
const QString kAccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
const QString kUnknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
const QString kUnknownObject = QStringLiteral("org.freedesktop.DBus.Error.UnknownObject");
const QString kInvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
const QString kFileNotFound = QStringLiteral("org.freedesktop.DBus.Error.FileNotFound");

// The diagnostics interface's methods and the argument signature each takes.
const QHash<QString, QString>& diagnosticsMethods() {
    // The keys route calls that name no interface. Each value is the exact signature a call must
    // carry, empty for GetSites.
    static const QHash<QString, QString> methods{
        {QStringLiteral("GetSites"), QString()},
        {QStringLiteral("GetStatus"), QStringLiteral("sb")},
        {QStringLiteral("StartTrace"), QStringLiteral("s")},
        {QStringLiteral("StopTrace"), QStringLiteral("s")},
        {QStringLiteral("ReadTrace"), QStringLiteral("sxu")},
    };
    return methods;
}

// A list this long is read, copied and split into a points list, and the copies are freed among
// what stays; glibc keeps such freed pages unless asked. A few thousand entries are cheap to
// trim after and would not be worth it below.
constexpr qsizetype kTrimAfterEntries = 4096;

// What a refused list of ExecuteCommand or SendPointsList adds to the reason. A list past the
// entry bound is most likely a points list of more points than one call carries: say how many it
// may hold, and that a site takes more from several clients (its point table is their union).
QString commandListHint(ParamsRefusal refusal) {
    // Only an entry-count refusal gets a hint. With kMaxParamEntries at N, the text allows N-1
    // points, POINT0 to POINT(N-2), since one entry is the COMMAND.
    if (refusal != ParamsRefusal::TooManyEntries) {
        return {};
    }
    return QStringLiteral("; a points list holds at most %1 points (POINT0 to POINT%2) beside its "
                          "COMMAND, and a site polls more when they come from several clients")
        .arg(kMaxParamEntries - 1)
        .arg(kMaxParamEntries - 2);
}

// A caller as the log names it: its unique bus name, or "a peer" on a connection without a bus.
QString callerName(const QString& service) {
    // The service is empty on a peer-to-peer connection, where messages carry no sender name.
    return service.isEmpty() ? QStringLiteral("a peer") : service;
}

// The program behind a process: the target of /proc/<pid>/exe. Only a process of the same user
// is readable there: a system instance's /proc shows no other user's processes
// (ProtectProc=invisible), and a command line is no proof of the program anyway.
QString programOf(uint pid) {
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
}

// A user as the log names it: "user NAME", or "uid N" where the user has no name.
QString userText(uint uid) {
    // getpwuid_r fills entry from this buffer. A failed call, an unknown uid or a buffer too small
    // all fall back to the numeric form.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr) {
        return QStringLiteral("user ") + QString::fromLocal8Bit(found->pw_name);
    }
    return QStringLiteral("uid %1").arg(uid);
}

// Who holds a bus name: "owned by :1.42 (pid 1234, /usr/bin/prog)", as far as the bus tells;
// for another user's process, whose program is not ours to read, the user the bus knows it by
// ("owned by :1.42 (pid 1234, user vnt)").
QString holderOf(QDBusConnectionInterface& bus, const QString& name) {
    const QDBusReply<QString> owner = bus.serviceOwner(name);
    // A failed or empty reply means no one holds the name now, even though the bus refused it a
    // moment ago.
    if (!owner.isValid() || owner.value().isEmpty()) {
        return QStringLiteral("held by another connection, which has left the bus since");
    }
    QStringList details;
    const QDBusReply<uint> pid = bus.servicePid(owner.value());
    if (pid.isValid()) {
        details.append(QStringLiteral("pid %1").arg(pid.value()));
    }
    // The program is read first. The uid is asked only when /proc gave nothing, as for another
    // user's process.
    const QString program = pid.isValid() ? programOf(pid.value()) : QString();
    if (!program.isEmpty()) {
        details.append(program);
    } else {
        const QDBusReply<uint> uid = bus.serviceUid(owner.value());
        if (uid.isValid()) {
            details.append(userText(uid.value()));
        }
    }
    QString text = QStringLiteral("already owned by ") + owner.value();
    if (!details.isEmpty()) {
        text += QStringLiteral(" (") + details.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    return text;
}
} // namespace

// The per-client limit is read once here. The watcher reports only unregistrations, and only for
// owners that handleFactory adds.
DriverBusServer::DriverBusServer(const DriverProfile& profile, IDriverHost& host,
                                 QDBusConnection connection)
    : profile_(profile), host_(host), connection_(std::move(connection)),
      objectsPerClient_(ReadDriverLimits().objectsPerClient) {
    watcher_ = new QDBusServiceWatcher(this);
    watcher_->setConnection(connection_);
    watcher_->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this,
            [this](const QString& name) { ownerLeft(name); });
}

// Clearing objects_ drops the server's references directly, not through ReleaseQueue.
DriverBusServer::~DriverBusServer() {
    connection_.unregisterObject(profile_.classObjectPath, QDBusConnection::UnregisterTree);
    objects_.clear();
}

// With no source, every class-object call goes to the factory and the introspection lists no
// diagnostics interface.
void DriverBusServer::setDiagnostics(IDiagnosticsSource* source, const QString& traceFolder) {
    diagnostics_ = source;
    traceFolder_ = traceFolder;
}

// The subtree is registered before the name is claimed, and a refused name unregisters it again,
// so a failed start leaves nothing registered. Without a bus interface, as on a peer connection,
// no name is claimed.
bool DriverBusServer::start(QString* error) {
    if (!connection_.isConnected()) {
        if (error != nullptr) {
            *error =
                QStringLiteral("not connected to the bus: ") + connection_.lastError().message();
        }
        return false;
    }
    // SubPath makes calls on every path below the class object reach handleMessage.
    if (!connection_.registerVirtualObject(profile_.classObjectPath, this,
                                           QDBusConnection::SubPath)) {
        if (error != nullptr) {
            *error = QStringLiteral("cannot register %1").arg(profile_.classObjectPath);
        }
        return false;
    }
    QDBusConnectionInterface* bus = connection_.interface();
    if (bus != nullptr) {
        // The name is neither queued nor replaceable, so a name already taken fails start at once
        // instead of waiting in line.
        const auto reply =
            bus->registerService(profile_.busName, QDBusConnectionInterface::DontQueueService,
                                 QDBusConnectionInterface::DontAllowReplacement);
        if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
            if (error != nullptr) {
                // The bus answers a taken name with a plain "exists"; ask it who holds the name.
                *error =
                    reply.isValid()
                        ? QStringLiteral("the bus name %1 is %2")
                              .arg(profile_.busName, holderOf(*bus, profile_.busName))
                        : QStringLiteral("the bus refused the name %1: %2 (%3)")
                              .arg(profile_.busName, reply.error().message(), reply.error().name());
            }
            connection_.unregisterObject(profile_.classObjectPath, QDBusConnection::UnregisterTree);
            return false;
        }
    }
    return true;
}

// Children are the object ids as decimal names. An object path answers only while its id is in
// objects_; any other path gets no interface of its own.
QString DriverBusServer::introspect(const QString& path) const {
    if (path == profile_.classObjectPath) {
        QStringList children;
        for (auto it = objects_.cbegin(); it != objects_.cend(); ++it) {
            children.append(QString::number(it.key()));
        }
        return ClassObjectIntrospection(
            profile_, children, diagnostics_ != nullptr ? DiagnosticsIntrospection() : QString());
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

// Answers false only for messages that are not method calls; every method call on the subtree is
// handled here.
bool DriverBusServer::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    if (message.type() != QDBusMessage::MethodCallMessage) {
        return false;
    }
    const QString path = message.path();
    if (message.interface() == QStringLiteral("org.freedesktop.DBus.Introspectable") &&
        message.member() == QStringLiteral("Introspect")) {
        // Introspectable is always listed, and introspect(path) adds the rest. A path with nothing
        // there still gets this minimal document.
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
        const QString iface = message.interface();
        // A diagnostics call either names the diagnostics interface, or names no interface but a
        // member of the table. Anything else on the class object goes to the factory, including
        // CreateInstance without an interface.
        if (diagnostics_ != nullptr &&
            (iface == kDiagnosticsInterface ||
             (iface.isEmpty() && diagnosticsMethods().contains(message.member())))) {
            handleDiagnostics(message);
        } else {
            handleFactory(message);
        }
        return true;
    }
    const QString prefix = profile_.classObjectPath + QLatin1Char('/');
    bool ok = false;
    // A path without the prefix, or with a non-numeric tail, leaves ok false and is answered with
    // UnknownObject.
    const quint64 id = path.startsWith(prefix) ? path.mid(prefix.size()).toULongLong(&ok) : 0;
    if (!ok || !objects_.contains(id)) {
        qCInfo(lcDbus).noquote() << "no object at" << path << "for" << message.member() << "from"
                                 << callerName(message.service());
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
            qCWarning(lcDbus).noquote()
                << QStringLiteral("refused CreateInstance from %1: arguments of signature \"%2\"")
                       .arg(callerName(message.service()), message.signature());
            replyError(message, kInvalidArgs, QStringLiteral("CreateInstance takes no arguments"));
            return;
        }
        const QString owner = message.service();
        // value() gives 0 for an unknown owner, so a new client starts at zero. With a limit of 2,
        // a third create is refused until one object is released.
        if (owned_.value(owner) >= objectsPerClient_) {
            // Logged once per run of refusals, so that a client calling in a loop cannot fill
            // the log; the count follows when the run ends.
            if (refusedCreates_[owner]++ == 0) {
                qCWarning(lcDbus).noquote()
                    << QStringLiteral("refused CreateInstance from %1: it holds %2 automation "
                                      "objects, the most one client may hold ([Limits] "
                                      "ObjectsPerClient)")
                           .arg(callerName(owner))
                           .arg(objectsPerClient_);
            }
            replyError(message, kTooManyObjectsError,
                       QStringLiteral("This client already holds %1 automation objects, the most "
                                      "one client may hold; release one first")
                           .arg(objectsPerClient_));
            return;
        }
        // A create that succeeds ends the owner's run of refusals.
        reportRefusedCreates(owner);
        // Ids come from a counter that only increases here, so this server does not hand out a
        // released id again.
        const quint64 id = nextId_++;
        Entry entry{owner, std::make_shared<TVntDeviceDriver>(profile_, host_)};
        objects_.insert(id, std::move(entry));
        ++owned_[owner];
        // Each owner is watched once. An empty owner is not watched, so its objects go only
        // through Release.
        if (!owner.isEmpty() && !watcher_->watchedServices().contains(owner)) {
            watcher_->addWatchedService(owner);
        }
        const QString objectPath =
            profile_.classObjectPath + QLatin1Char('/') + QString::number(id);
        qCInfo(lcDbus).noquote() << "automation object" << objectPath << "created for"
                                 << callerName(owner);
        // The answer goes out before the check below. A client that left meanwhile still had its
        // reply sent, and its new object is then released at once.
        reply(message, {QVariant::fromValue(QDBusObjectPath(objectPath))});
        // The owner may have left between sending and our answer; the watcher would not tell.
        QDBusConnectionInterface* bus = connection_.interface();
        if (!owner.isEmpty() && bus != nullptr && !bus->isServiceRegistered(owner).value()) {
            ownerLeft(owner);
        }
        return;
    }
    // Reached by any other member on the class object, or by CreateInstance under another
    // interface.
    qCInfo(lcDbus).noquote() << "no method" << iface + QLatin1Char('.') + message.member()
                             << "on the class object for" << callerName(message.service());
    replyError(message, kUnknownMethod,
               QStringLiteral("No method %1.%2 on the class object").arg(iface, message.member()));
}

// The member and its exact signature are checked first, so the argument reads below can take
// values by position.
void DriverBusServer::handleDiagnostics(const QDBusMessage& message) {
    const QString member = message.member();
    const auto method = diagnosticsMethods().constFind(member);
    if (method == diagnosticsMethods().cend()) {
        qCInfo(lcDbus).noquote() << "no method" << kDiagnosticsInterface + u'.' + member
                                 << "for" << callerName(message.service());
        replyError(message, kUnknownMethod,
                   QStringLiteral("No method %1.%2").arg(kDiagnosticsInterface, member));
        return;
    }
    // GetStatus sent with only a site, signature "s", is refused here with InvalidArgs.
    if (message.signature() != *method) {
        qCWarning(lcDbus).noquote()
            << QStringLiteral("refused %1 from %2: arguments of signature \"%3\"")
                   .arg(member, callerName(message.service()), message.signature());
        replyError(message, kInvalidArgs,
                   QStringLiteral("%1 takes arguments of signature \"%2\", not \"%3\"")
                       .arg(member, *method, message.signature()));
        return;
    }
    const QVariantList args = message.arguments();
    if (member == QStringLiteral("GetSites")) {
        QStringList sites;
        // The names come from the snapshots the source gives for an empty site without points.
        for (const TSiteSnapshot& s : diagnostics_->siteSnapshots(QString(), false)) {
            sites.append(s.Site);
        }
        reply(message, {sites});
        return;
    }
    if (member == QStringLiteral("ReadTrace")) {
        readTrace(message);
        return;
    }
    // An empty site is every site to GetStatus, and none to a trace.
    const QString site = args.value(0).toString();
    // An empty site asks GetStatus for every site. For a trace it is refused below, as is a named
    // site with no snapshot.
    const bool everySite = site.isEmpty() && member == QStringLiteral("GetStatus");
    if (!everySite && (site.isEmpty() || diagnostics_->siteSnapshots(site, false).isEmpty())) {
        replyError(message, kNoSuchSiteError, QStringLiteral("No site \"%1\" is open").arg(site));
        return;
    }
    if (member == QStringLiteral("GetStatus")) {
        const bool withPoints = args.value(1).toBool();
        const QByteArray json = StatusJson(diagnostics_->siteSnapshots(site, withPoints));
        // Only answers of at least 1 MiB schedule a trim.
        if (json.size() >= 1024 * 1024) {
            trimHeapSoon(); // a large site's answer leaves its copies freed behind it
        }
        reply(message, {QString::fromUtf8(json)});
        return;
    }
    QString result;
    const bool start = member == QStringLiteral("StartTrace");
    // result is filled on both outcomes: the trace's text on success and the reason on failure,
    // and either goes back to the caller.
    const bool ok = start ? diagnostics_->startTrace(site, &result)
                          : diagnostics_->stopTrace(site, &result);
    if (!ok) {
        qCWarning(lcDbus).noquote() << QStringLiteral("%1 of site \"%2\" for %3 failed: %4")
                                           .arg(member, site, callerName(message.service()), result);
        replyError(message, kTraceFailedError, result);
        return;
    }
    qCInfo(lcDbus).noquote() << QStringLiteral("trace of site \"%1\" %2 for %3: %4")
                                    .arg(site, start ? QStringLiteral("started")
                                                     : QStringLiteral("stopped"),
                                         callerName(message.service()), result);
    reply(message, {result});
}

// The name and offset are checked before any file access; a refusal is logged as a warning and
// answered with InvalidArgs.
void DriverBusServer::readTrace(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    const QString name = args.value(0).toString();
    const qint64 offset = args.value(1).toLongLong();
    // A request above kMostTraceBytesPerRead is cut to it and simply gets a shorter answer.
    const quint32 count = qMin(args.value(2).toUInt(), kMostTraceBytesPerRead);
    const QString refusal = TraceNameRefusal(name);
    if (!refusal.isEmpty() || offset < 0) {
        const QString why = !refusal.isEmpty()
                                ? refusal
                                : QStringLiteral("the offset %1 is negative").arg(offset);
        qCWarning(lcDbus).noquote()
            << QStringLiteral("refused ReadTrace from %1: %2").arg(callerName(message.service()), why);
        replyError(message, kInvalidArgs, why);
        return;
    }
    // Only a plain file right in the folder: no link out of it, nothing below it.
    const QFileInfo file(QDir(traceFolder_).filePath(name));
    // The file's canonical parent must equal the folder's canonical path. A folder that does not
    // exist gives an empty path, which refuses every name.
    const QString folder = QFileInfo(traceFolder_).canonicalFilePath();
    if (folder.isEmpty() || !file.exists() || file.isSymLink() || !file.isFile() ||
        QFileInfo(file.canonicalFilePath()).absolutePath() != folder) {
        replyError(message, kFileNotFound,
                   QStringLiteral("No trace file \"%1\" in the trace folder").arg(name));
        return;
    }
    QFile f(file.absoluteFilePath());
    QByteArray bytes;
    if (!f.open(QIODevice::ReadOnly)) {
        replyError(message, kFileNotFound,
                   QStringLiteral("Cannot read the trace file \"%1\": %2").arg(name, f.errorString()));
        return;
    }
    // An offset at or past the end, or a failed seek, is answered with an empty array rather than
    // an error.
    if (offset < f.size() && f.seek(offset)) {
        bytes = f.read(count);
    }
    reply(message, {bytes});
}

void DriverBusServer::handleObject(const QDBusMessage& message, quint64 id) {
    // handleMessage already checked that the id exists. This reference may dangle once a wait lets
    // a release erase the entry, which is why the driver is copied out below before any call that
    // can wait.
    const Entry& entry = objects_[id];
    // Calls are matched by unique bus name, so only the creating connection may use the object.
    if (message.service() != entry.owner) {
        qCWarning(lcDbus).noquote()
            << QStringLiteral("refused %1 on %2 from %3: the object belongs to %4")
                   .arg(message.member(), message.path(), callerName(message.service()),
                        callerName(entry.owner));
        replyError(message, kAccessDenied,
                   QStringLiteral("This automation object belongs to another client"));
        return;
    }
    const QString iface = message.interface();
    const QString member = message.member();

    if ((iface.isEmpty() || iface == kObjectInterface) && member == QStringLiteral("Release")) {
        if (!message.signature().isEmpty()) {
            qCWarning(lcDbus).noquote()
                << QStringLiteral("refused Release on %1: arguments of signature \"%2\"")
                       .arg(message.path(), message.signature());
            replyError(message, kInvalidArgs, QStringLiteral("Release takes no arguments"));
            return;
        }
        // The reply goes out first so the caller gets its answer; the object itself is destroyed
        // later through the queue.
        reply(message, {});
        release(id, "released by its owner");
        return;
    }
    // A call that names no interface is taken as the driver interface.
    if (!iface.isEmpty() && iface != kDriverInterface) {
        qCInfo(lcDbus).noquote() << "no interface" << iface << "on" << message.path();
        replyError(message, kUnknownMethod, QStringLiteral("No interface %1").arg(iface));
        return;
    }
    static const QStringList boolOps{QStringLiteral("OpenSite"), QStringLiteral("CloseSite"),
                                     QStringLiteral("SetOptions")};
    static const QStringList listOps{QStringLiteral("ExecuteCommand"),
                                     QStringLiteral("SendPointsList")};
    if (!boolOps.contains(member) && !listOps.contains(member)) {
        qCInfo(lcDbus).noquote() << "no method" << member << "on" << message.path();
        replyError(message, kUnknownMethod, QStringLiteral("No method %1").arg(member));
        return;
    }
    // All five methods take exactly one variant.
    if (message.signature() != QStringLiteral("v")) {
        qCWarning(lcDbus).noquote()
            << QStringLiteral("refused %1 on %2: arguments of signature \"%3\", not one variant")
                   .arg(member, message.path(), message.signature());
        replyError(message, kInvalidArgs,
                   QStringLiteral("%1 takes one variant (signature \"v\"), not \"%2\"")
                       .arg(member, message.signature()));
        return;
    }

    const ParamsRead read = ParamsFromDBus(message.arguments().value(0));
    // The trim is scheduled after large lists whether or not they were refused, since the copies
    // were made either way.
    if (read.entries >= kTrimAfterEntries) {
        trimHeapSoon();
    }
    // Keep the object alive for the whole call: a wait inside may let a release arrive.
    const std::shared_ptr<TVntDeviceDriver> driver = entry.driver;
    if (read.refused()) {
        // Answered false / COMMANDSTATUS=FALSE as for any list that does not convert to text;
        // CloseSite reads no list and still closes. ExecuteCommand and SendPointsList also say
        // why in COMMANDERROR, where a host shows it. The values themselves are never logged.
        const QString why = ParamsRefusalText(read.refusal);
        const QString told = listOps.contains(member) ? why + commandListHint(read.refusal) : why;
        qCWarning(lcDbus).noquote() << QStringLiteral("refused the parameter list of %1 on %2: %3")
                                           .arg(member, message.path(), told);
        if (member == QStringLiteral("OpenSite")) {
            reply(message,
                  {driver->RefuseOpenSite(QStringLiteral("the parameter list was refused: ") + why)});
        } else if (member == QStringLiteral("CloseSite")) {
            reply(message, {driver->CloseSite(QVariant())});
        } else if (member == QStringLiteral("SetOptions")) {
            reply(message, {false});
        } else {
            reply(message,
                  {QVariant::fromValue(ResultToDBus(RefusedListReply(
                      QStringLiteral("the parameter list was refused: ") + told)))});
        }
        return;
    }
    const QVariant& params = *read.params;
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

// An unknown id returns at once, so a second release of the same id does nothing.
void DriverBusServer::release(quint64 id, const char* why) {
    auto it = objects_.find(id);
    if (it == objects_.end()) {
        return;
    }
    qCInfo(lcDbus).noquote() << QStringLiteral("automation object %1/%2 %3")
                                    .arg(profile_.classObjectPath)
                                    .arg(id)
                                    .arg(QLatin1String(why));
    // The owner is copied and the driver moved out before the erase, since both live in the erased
    // entry.
    const QString owner = it->owner;
    std::shared_ptr<TVntDeviceDriver> driver = std::move(it->driver);
    objects_.erase(it);
    // The entry is removed when its count reaches zero, so owned_ holds only owners that still
    // have objects.
    if (--owned_[owner] <= 0) {
        owned_.remove(owner);
    }
    // No further call reaches it; it is destroyed (and leaves its site window) once no wait is
    // on the stack, since a release may arrive while one of its own calls waits.
    ReleaseQueue::destroyWhenIdle([object = std::move(driver)]() mutable { object.reset(); });
    // This was the owner's last object: stop watching it and report any refusals still counted.
    if (!owned_.contains(owner)) {
        watcher_->removeWatchedService(owner);
        reportRefusedCreates(owner);
    }
    // Emitted once no object remains, whether the last one went by Release or because its owner
    // left.
    if (objects_.isEmpty()) {
        emit lastObjectReleased();
    }
}

void DriverBusServer::ownerLeft(const QString& owner) {
    // The ids are gathered first because release erases from objects_, which would break this
    // loop's iterators.
    QList<quint64> ids;
    for (auto it = objects_.cbegin(); it != objects_.cend(); ++it) {
        if (it->owner == owner) {
            ids.append(it.key());
        }
    }
    if (!ids.isEmpty()) {
        qCInfo(lcDbus).noquote() << callerName(owner) << "left the bus with" << ids.size()
                                 << "automation object(s)";
    }
    for (quint64 id : ids) {
        release(id, "released: its owner left the bus");
    }
    reportRefusedCreates(owner);
}

void DriverBusServer::reportRefusedCreates(const QString& owner) {
    // take also removes the count. Five refusals in a run log one warning at the first refusal and
    // "refused 4 further" here.
    const qint64 refused = refusedCreates_.take(owner);
    if (refused > 1) {
        qCWarning(lcDbus).noquote()
            << QStringLiteral("refused %1 further CreateInstance calls from %2")
                   .arg(refused - 1)
                   .arg(callerName(owner));
    }
}

// trimQueued_ folds several requests into one trim. The trim runs from the event loop once the
// current call has returned and its copies are freed. Without glibc it does nothing.
void DriverBusServer::trimHeapSoon() {
    if (trimQueued_) {
        return;
    }
    trimQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        trimQueued_ = false;
#if defined(__GLIBC__)
        ::malloc_trim(0);
#endif
    });
}

void DriverBusServer::reply(const QDBusMessage& message, const QVariantList& values) {
    // A caller that asked for no reply gets none.
    if (message.isReplyRequired()) {
        connection_.send(message.createReply(values));
    }
}

void DriverBusServer::replyError(const QDBusMessage& message, const QString& name,
                                 const QString& text) {
    // An error is sent whether or not the caller asked for a reply.
    connection_.send(message.createErrorReply(name, text));
}

} // namespace vnt
