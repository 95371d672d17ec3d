/*
 * Runs one site through its driver on the D-Bus. open() creates a driver object, sets options,
 * opens the site, waits for that to end and sends the points list; only then is the site open.
 * After that, next() runs one operation at a time under busy_: waiting writes first, then point
 * reads (with diagnostics when available), then alarms, and otherwise a single-shot timer waits
 * for the next due time. Each command goes through execute(), which follows it until it ends or 60
 * s pass. A failed open step releases the object and tries again after a growing pause, and
 * results leave as signals.
 */
#include "SiteSession.h"

#include "HostScript.h"
#include "Logging.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vnt::mqtt {

namespace {

const QString kDriverInterface = QStringLiteral("com.vantrel.IVntDeviceDriver");
// The longest pause between two open attempts; each failure doubles the pause, up to this.
constexpr int kRetryOpenMs = 10000;
constexpr int kFirstRetryMs = 1000;
// Pause before each COMMANDSTATUS poll; a driver that answers that it is busy is asked again after
// five of these, 100 ms.
constexpr int kPollMs = 20;
// A command still not ended this long after its first attempt is given up, whether the driver
// stayed busy or its status kept running.
constexpr int kCommandMostMs = 60000;
// Each D-Bus call waits this long before its watcher finishes with an error reply.
constexpr int kCallTimeoutMs = 30000;

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// A reply's texts: an `as` or `av` list, or a byte array (which ends a command as TRUE would).
QStringList texts(const QVariant& value) {
    // The reply's first argument arrives wrapped in a QDBusVariant. It is unwrapped here, and each
    // element of a demarshalled array is unwrapped again, so an `av` list yields plain strings.
    QVariant v = value;
    if (v.metaType() == QMetaType::fromType<QDBusVariant>()) {
        v = v.value<QDBusVariant>().variant();
    }
    if (v.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const auto arg = v.value<QDBusArgument>();
        if (arg.currentSignature() == QStringLiteral("ay")) {
            return {QStringLiteral("COMMANDSTATUS=TRUE")};
        }
        QStringList list;
        arg.beginArray();
        while (!arg.atEnd()) {
            QVariant e = arg.asVariant();
            if (e.metaType() == QMetaType::fromType<QDBusVariant>()) {
                e = e.value<QDBusVariant>().variant();
            }
            list.append(e.toString());
        }
        arg.endArray();
        return list;
    }
    if (v.metaType().id() == QMetaType::QByteArray) {
        return {QStringLiteral("COMMANDSTATUS=TRUE")};
    }
    // Anything else is converted by QVariant; a value it cannot convert gives an empty list, whose
    // status is empty.
    return v.toStringList();
}

QString status(const QStringList& result) {
    // Only the first text carries the status: {"COMMANDSTATUS=TRUE", ...} gives "TRUE", and a list
    // starting with anything else gives an empty status.
    const QString first = result.value(0);
    return first.startsWith(QStringLiteral("COMMANDSTATUS=")) ? first.mid(14) : QString();
}

bool ended(const QString& s) {
    return host::CommandEnded(s);
}

QString errorOf(const QStringList& result) {
    // The first COMMANDERROR= text with something after it wins, wherever it stands; a bare
    // "COMMANDERROR=" is passed over.
    for (const QString& e : result) {
        if (e.startsWith(QStringLiteral("COMMANDERROR=")) && e.size() > 13) {
            return e.mid(13);
        }
    }
    const QString s = status(result);
    if (s == QStringLiteral("LOCKED")) {
        return QStringLiteral("the site is locked by another client");
    }
    // Without an error text, the second entry serves as the reason, or a generic one when that is
    // missing or empty.
    return result.value(1).isEmpty() ? QStringLiteral("the command failed") : result.value(1);
}

} // namespace

TSiteSession::TSiteSession(const TBridgeSite& site, QDBusConnection bus, QObject* parent)
    : QObject(parent), site_(site), bus_(std::move(bus)),
      service_(QStringLiteral("com.vantrel.") + site.driver),
      classPath_(DriverClassPath(site.driver)) {
    // The last DESCRIPTION= entry names the site for the diagnostics call; without one, readDetail
    // never asks for diagnostics.
    for (const QString& entry : site_.openSite) {
        if (entry.startsWith(QStringLiteral("DESCRIPTION="))) {
            description_ = entry.mid(12);
        }
    }
    // One shot: idle() arms it for the next due time and its timeout re-enters next(), so only one
    // wait is ever pending.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { next(); });
}

TSiteSession::~TSiteSession() = default;

void TSiteSession::start() {
    stopped_ = false;
    open();
}

void TSiteSession::shutdown() {
    stopped_ = true;
    timer_.stop();
    // Writes still queued are answered as failed before the queue is emptied, so none is left
    // without a writeDone.
    for (const Write& w : writes_) {
        emit writeDone(w.point.name, w.value, false, QStringLiteral("the bridge is stopping"));
    }
    writes_.clear();
    if (!object_.isEmpty()) {
        QDBusMessage m = QDBusMessage::createMethodCall(service_, object_,
                                                        QStringLiteral("com.vantrel.Object"),
                                                        QStringLiteral("Release"));
        // Blocks up to 5 s while the driver releases its object, unlike failOpen, which releases
        // without waiting.
        bus_.call(m, QDBus::Block, 5000);
        object_.clear();
    }
    open_ = false;
}

void TSiteSession::call(const QString& path, const QString& interface, const QString& method,
                        const QVariantList& args, Reply reply) {
    // Every D-Bus call of the session goes through here, asynchronously. The reply gets (true,
    // first argument, empty) for a reply message, and (false, empty, error message or else error
    // name) for anything else.
    QDBusMessage m = QDBusMessage::createMethodCall(service_, path, interface, method);
    m.setArguments(args);
    auto* watcher =
        new QDBusPendingCallWatcher(bus_.asyncCall(m, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [reply = std::move(reply)](QDBusPendingCallWatcher* w) {
                // The watcher is freed once its answer has been handed on.
                w->deleteLater();
                const QDBusMessage answer = w->reply();
                if (answer.type() != QDBusMessage::ReplyMessage) {
                    reply(false, {}, answer.errorMessage().isEmpty() ? answer.errorName()
                                                                     : answer.errorMessage());
                    return;
                }
                reply(true, answer.arguments().value(0), {});
            });
}

void TSiteSession::callDriver(const QString& operation, const QStringList& entries, Reply reply) {
    // Each driver operation takes its entries as one argument: a string list inside a variant.
    call(object_, kDriverInterface, operation, {QVariant::fromValue(QDBusVariant(entries))},
         std::move(reply));
}

void TSiteSession::execute(const QStringList& entries, Done done) {
    // The start time is fixed here, so every resend and poll of this command counts against the
    // same 60 s.
    executeAttempt(entries, nowMs(), std::move(done));
}

void TSiteSession::executeAttempt(const QStringList& entries, qint64 startedMs, Done done) {
    callDriver(QStringLiteral("ExecuteCommand"), entries,
               [this, entries, startedMs, done](bool ok, const QVariant& value,
                                                 const QString& error) {
                   if (!ok) {
                       done(false, {}, error);
                       return;
                   }
                   const QStringList result = texts(value);
                   const QString s = status(result);
                   // An ended status finishes the command: it succeeds only on TRUE, and errorOf
                   // gives the reason either way.
                   if (ended(s)) {
                       done(s == QStringLiteral("TRUE"), result, errorOf(result));
                   } else if (s == QStringLiteral("Waiting for driver...")) {
                       if (nowMs() - startedMs > kCommandMostMs) {
                           done(false, result, QStringLiteral("the driver stayed busy"));
                           return;
                       }
                       QTimer::singleShot(kPollMs * 5, this, [this, entries, startedMs, done] {
                           executeAttempt(entries, startedMs, done);
                       });
                   } else {
                       // Any other status means the command was taken and is running, so its end
                       // is polled.
                       pollStatus(startedMs, done);
                   }
               });
}

void TSiteSession::pollStatus(qint64 startedMs, Done done) {
    // Each poll waits 20 ms and then asks for COMMANDSTATUS, until an ended status or a failed
    // call. A command started at 0 and still running at 60 001 ms is given up.
    QTimer::singleShot(kPollMs, this, [this, startedMs, done] {
        callDriver(QStringLiteral("ExecuteCommand"), {QStringLiteral("COMMAND=COMMANDSTATUS")},
                   [this, startedMs, done](bool ok, const QVariant& value, const QString& error) {
                       if (!ok) {
                           done(false, {}, error);
                           return;
                       }
                       const QStringList result = texts(value);
                       const QString s = status(result);
                       if (ended(s)) {
                           done(s == QStringLiteral("TRUE"), result, errorOf(result));
                       } else if (nowMs() - startedMs > kCommandMostMs) {
                           done(false, result, QStringLiteral("no end of the command in time"));
                       } else {
                           pollStatus(startedMs, done);
                       }
                   });
    });
}

void TSiteSession::failOpen(const QString& why) {
    qCWarning(lcApp).noquote() << "Site" << site_.name << QStringLiteral("(%1):").arg(site_.driver)
                               << why;
    // Clearing both flags stops next() from running operations and lets the retry open again; the
    // object is released without waiting for the answer.
    open_ = false;
    busy_ = false;
    if (!object_.isEmpty()) {
        call(object_, QStringLiteral("com.vantrel.Object"), QStringLiteral("Release"), {},
             [](bool, const QVariant&, const QString&) {});
        object_.clear();
    }
    emit siteState(false, why);
    if (!stopped_) {
        // The current pause is used now and the next one is doubled: from 1000, failures wait 1,
        // 2, 4 and 8 s, then 10 s each time.
        const int pause = retryMs_;
        retryMs_ = qMin(retryMs_ * 2, kRetryOpenMs);
        QTimer::singleShot(pause, this, [this] {
            // The retry is dropped if the session stopped or if another open succeeded or is under
            // way in the meantime.
            if (!stopped_ && !open_ && !busy_) {
                open();
            }
        });
    }
}

void TSiteSession::open() {
    // busy_ stays set through the whole chain, so next() does nothing while opening, and neither
    // does a retry's guard.
    busy_ = true;
    call(classPath_, QStringLiteral("com.vantrel.ClassFactory"), QStringLiteral("CreateInstance"),
         {}, [this](bool ok, const QVariant& value, const QString& error) {
             if (!ok) {
                 failOpen(QStringLiteral("the driver %1 is not on the bus: %2")
                              .arg(site_.driver, error));
                 return;
             }
             // The created object's path is the target of every later driver call, and it is
             // released on failure or shutdown.
             object_ = value.value<QDBusObjectPath>().path();
             callDriver(QStringLiteral("SetOptions"), {QStringLiteral("VERSIONCHECK=1.7")},
                        [this](bool, const QVariant&, const QString&) {
                 callDriver(QStringLiteral("OpenSite"), site_.openSite,
                            [this](bool ok2, const QVariant& answer, const QString& error2) {
                     QVariant v = answer;
                     if (v.metaType() == QMetaType::fromType<QDBusVariant>()) {
                         v = v.value<QDBusVariant>().variant();
                     }
                     // OpenSite must both succeed as a call and answer a true boolean.
                     if (!ok2 || !v.toBool()) {
                         failOpen(ok2 ? QStringLiteral("OpenSite was refused") : error2);
                         return;
                     }
                     // OpenSite only starts the opening, so its end is awaited by polling
                     // COMMANDSTATUS.
                     pollStatus(nowMs(), [this](bool done, const QStringList&, const QString& why) {
                         if (!done) {
                             failOpen(QStringLiteral("the site did not open: ") + why);
                             return;
                         }
                         QStringList points{QStringLiteral("COMMAND=SENDPOINTSLIST")};
                         for (int i = 0; i < site_.points.size(); ++i) {
                             // Points are numbered from 0 in configuration order: POINT0=,
                             // POINT1=, and so on.
                             points.append(QStringLiteral("POINT%1=").arg(i) +
                                           site_.points.at(i).pointString);
                         }
                         callDriver(QStringLiteral("SendPointsList"), points,
                                    [this](bool ok3, const QVariant& listAnswer, const QString& e3) {
                             const QStringList result = texts(listAnswer);
                             if (!ok3 || status(result) != QStringLiteral("TRUE")) {
                                 failOpen(QStringLiteral("the points list was refused: ") +
                                          (ok3 ? errorOf(result) : e3));
                                 return;
                             }
                             // The site counts as open only here. The retry pause is reset and
                             // both reads are made due at once, so the first next() reads the
                             // points.
                             open_ = true;
                             busy_ = false;
                             retryMs_ = kFirstRetryMs;
                             qCInfo(lcApp).noquote() << "Site" << site_.name << "open on"
                                                     << site_.driver;
                             emit siteState(true, {});
                             nextReadMs_ = 0;
                             nextAlarmsMs_ = 0;
                             next();
                         });
                     });
                 });
             });
         });
}

void TSiteSession::write(const TBridgePoint& point, const QString& value) {
    // A write is refused at once, with its writeDone, while the site is not open or when
    // kMostWritesQueued writes already wait.
    if (!open_) {
        emit writeDone(point.name, value, false, QStringLiteral("the site is not open"));
        return;
    }
    if (static_cast<int>(writes_.size()) >= kMostWritesQueued) {
        emit writeDone(point.name, value, false,
                       QStringLiteral("too many writes are waiting for this site"));
        return;
    }
    writes_.push_back({point, value, nowMs()});
    // While another operation runs, the write waits; next() takes it first when that operation
    // ends.
    if (!busy_) {
        next();
    }
}

void TSiteSession::idle() {
    busy_ = false;
    if (stopped_ || !open_) {
        return;
    }
    const qint64 now = nowMs();
    // The timer is set for the earliest due time: the next read, the next alarms read when alarms
    // are polled, or now when a write waits. The delay is bounded to 0..3600000 ms, so a time
    // already past fires at once.
    qint64 due = nextReadMs_;
    if (site_.alarmIntervalMs > 0) {
        due = qMin(due, nextAlarmsMs_);
    }
    if (!writes_.empty()) {
        due = now;
    }
    timer_.start(static_cast<int>(qBound<qint64>(0, due - now, 3600000LL)));
}

void TSiteSession::next() {
    // One operation at a time: each one sets busy_ and calls next() again once its answer has been
    // handled.
    if (busy_ || stopped_ || !open_) {
        return;
    }
    const qint64 now = nowMs();
    // Writes that waited too long are given up before anything else: they never reach the
    // device afterwards.
    while (!writes_.empty() && now - writes_.front().queuedMs > kWriteQueueMs) {
        const Write w = writes_.front();
        writes_.pop_front();
        emit writeDone(w.point.name, w.value, false,
                       QStringLiteral("given up: the site was busy for %1 s")
                           .arg(kWriteQueueMs / 1000));
    }
    // Priority: a waiting write, then the points when due, then the alarms when due, and otherwise
    // a wait.
    if (!writes_.empty()) {
        Write w = writes_.front();
        writes_.pop_front();
        runWrite(w);
    } else if (now >= nextReadMs_) {
        readPoints();
    } else if (site_.alarmIntervalMs > 0 && now >= nextAlarmsMs_) {
        readAlarms();
    } else {
        idle();
    }
}

void TSiteSession::readPoints() {
    busy_ = true;
    // The next read is measured from the start of this one, not from its end.
    nextReadMs_ = nowMs() + site_.intervalMs;
    execute({QStringLiteral("COMMAND=GETPOINTSLIST")},
            [this](bool ok, const QStringList& result, const QString& error) {
                // Only a failed command with no entries at all closes the site; a failed one that
                // still returned entries has its values read.
                if (!ok && result.isEmpty()) {
                    failOpen(QStringLiteral("the driver did not answer: ") + error);
                    return;
                }
                QHash<QString, QString> current;
                for (const QString& entry : result) {
                    if (!entry.startsWith(QStringLiteral("POINT"))) {
                        continue;
                    }
                    // An entry reads POINTn={key}{VALUE=v}, so POINT3={K}{VALUE=12.5} gives key K
                    // and value 12.5. Entries without a leading brace, a closing brace or that
                    // VALUE form are skipped.
                    const qsizetype eq = entry.indexOf(QLatin1Char('='));
                    const QString text = entry.mid(eq + 1);
                    // {key}{VALUE=v}
                    const qsizetype close = text.indexOf(QLatin1Char('}'));
                    if (eq < 0 || !text.startsWith(QLatin1Char('{')) || close < 0) {
                        continue;
                    }
                    const QString key = text.mid(1, close - 1);
                    QString rest = text.mid(close + 1);
                    if (rest.startsWith(QStringLiteral("{VALUE=")) && rest.endsWith(QLatin1Char('}'))) {
                        current.insert(key, rest.mid(7, rest.size() - 8));
                    }
                }
                qCDebug(lcApp).noquote() << "Site" << site_.name << "GETPOINTSLIST:" << ok
                                         << current.size() << "current of"
                                         << site_.points.size();
                readDetail(current);
            });
}

void TSiteSession::readDetail(const QHash<QString, QString>& current) {
    // With no diagnostics, or no description to ask them for, the values go out with empty detail.
    if (!detailAvailable_ || description_.isEmpty()) {
        emit pointsRead(current, {}, nowMs());
        busy_ = false;
        next();
        return;
    }
    // Diagnostics are asked of the driver's class object, not of the site's object, using the
    // site's description.
    call(classPath_, QStringLiteral("com.vantrel.IVntDiagnostics"), QStringLiteral("GetStatus"),
         {description_, true}, [this, current](bool ok, const QVariant& value, const QString& error) {
             QHash<QString, TPointDetail> detail;
             if (!ok) {
                 // An older driver: the points list alone tells what is current.
                 qCInfo(lcApp).noquote() << "Site" << site_.name << "- no diagnostics:" << error;
                 // After a failed call, later reads skip diagnostics; these values still go out,
                 // with empty detail.
                 detailAvailable_ = false;
             } else {
                 // The answer is a JSON array of sites, each with a points array. Each point's
                 // quality and last_good time (0 when absent) are keyed by its point field.
                 const QJsonArray sites = QJsonDocument::fromJson(value.toString().toUtf8()).array();
                 for (const QJsonValue& site : sites) {
                     for (const QJsonValue& p : site.toObject().value(QStringLiteral("points")).toArray()) {
                         const QJsonObject point = p.toObject();
                         const QString lastGood = point.value(QStringLiteral("last_good")).toString();
                         detail.insert(point.value(QStringLiteral("point")).toString(),
                                       TPointDetail{point.value(QStringLiteral("quality")).toString(),
                                                    lastGood.isEmpty()
                                                        ? 0
                                                        : QDateTime::fromString(lastGood, Qt::ISODateWithMs)
                                                              .toMSecsSinceEpoch()});
                     }
                 }
             }
             emit pointsRead(current, detail, nowMs());
             busy_ = false;
             next();
         });
}

void TSiteSession::readAlarms() {
    busy_ = true;
    // As with the points, the next alarms read is measured from the start of this one.
    nextAlarmsMs_ = nowMs() + site_.alarmIntervalMs;
    execute({QStringLiteral("COMMAND=GETALARMS")},
            [this](bool ok, const QStringList& result, const QString&) {
                // The first entry is the command status, and the rest are alarms unless empty or
                // an error text. A failed read emits nothing and does not close the site.
                if (ok) {
                    QStringList alarms;
                    for (int i = 1; i < result.size(); ++i) {
                        if (!result.at(i).isEmpty() &&
                            !result.at(i).startsWith(QStringLiteral("COMMANDERROR="))) {
                            alarms.append(result.at(i));
                        }
                    }
                    if (!alarms.isEmpty()) {
                        emit alarmsRead(alarms, nowMs());
                    }
                }
                busy_ = false;
                next();
            });
}

void TSiteSession::runWrite(Write w) {
    busy_ = true;
    // The point's own first two fields, then the value: {name}{address}{VALUE=v}{}.
    const QString& ps = w.point.pointString;
    // The second closing brace ends the address field, so {N}{A}{X} becomes
    // POINT={N}{A}{VALUE=v}{}.
    qsizetype end = ps.indexOf(QLatin1Char('}'));
    end = ps.indexOf(QLatin1Char('}'), end + 1);
    const QString entry = QStringLiteral("POINT=") + ps.left(end + 1) + QStringLiteral("{VALUE=") +
                          w.value + QStringLiteral("}{}");
    execute({QStringLiteral("COMMAND=POINTMODIFY"), entry},
            [this, w](bool ok, const QStringList&, const QString& error) {
                // The write's outcome is its command's outcome, with the command's reason on
                // failure; the site stays open either way.
                emit writeDone(w.point.name, w.value, ok, ok ? QString() : error);
                busy_ = false;
                next();
            });
}

} // namespace vnt::mqtt
