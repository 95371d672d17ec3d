/*
 * Links configured sites to an MQTT broker. start builds the link, one session per site and a
 * point-topic map, then wires each session's signals to handlers that turn reads, site state,
 * alarms and write results into states or events in the publish store. flush moves stored messages
 * into the link while it is connected and fewer than kMostInFlight are outstanding, and it runs
 * after every handler and on each published signal. Messages on a point's set topic are checked
 * before the session is asked to write. In start, status, discovery and the sites' first states
 * are stored before any session opens, and the sessions start only once the link has.
 */
#include "Bridge.h"

#include "Logging.h"
#include "MqttLink.h"
#include "SiteSession.h"
#include "Topics.h"

#include <QDateTime>
#include <QJsonObject>

namespace vnt::mqtt {

namespace {

// Messages handed to the library at a time; the rest waits in the store.
constexpr int kMostInFlight = 100;

// Wall-clock milliseconds, the stamp of status payloads and write results.
qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// store_ can read config_.broker.queueLimit here because config_ is declared before store_, so it
// has already been moved in when store_ is built.
TBridge::TBridge(TBridgeConfig config, QDBusConnection bus, QObject* parent)
    : QObject(parent), config_(std::move(config)), bus_(std::move(bus)),
      store_(config_.broker.queueLimit) {}

TBridge::~TBridge() = default;

// "online" is stored in start and again on every reconnect with a fresh time; "offline" is handed
// to the link in stop.
QByteArray TBridge::bridgeStatus(const QString& state) const {
    return Json({{QStringLiteral("state"), state},
                 {QStringLiteral("client_id"), config_.broker.clientId},
                 {QStringLiteral("time"), IsoTime(nowMs())}});
}

bool TBridge::start(QString* error) {
    const TBrokerSettings& b = config_.broker;
    link_ = std::make_unique<TMqttLink>(b, BridgeStatusTopic(b.topicPrefix),
                                        Json({{QStringLiteral("state"), QStringLiteral("offline")},
                                              {QStringLiteral("client_id"), b.clientId}}));
    connect(link_.get(), &TMqttLink::connectionChanged, this, &TBridge::onConnection);
    connect(link_.get(), &TMqttLink::messageArrived, this, &TBridge::onMessage);
    // Each published message frees an in-flight slot, so flush runs again to refill the link up to
    // kMostInFlight.
    connect(link_.get(), &TMqttLink::published, this, &TBridge::flush);

    // Each site gets a session parented to the bridge, its topic in siteTopics_, and per point a
    // PointState entry plus a Target under the point topic with "/set" appended, the topic writes
    // arrive on.
    for (const TBridgeSite& site : config_.sites) {
        auto* session = new TSiteSession(site, bus_, this);
        const QString siteTopic = SiteTopic(b.topicPrefix, site.topicDriver, site.name);
        sessions_.push_back(session);
        siteTopics_.insert(session, siteTopic);
        for (const TBridgePoint& point : site.points) {
            const QString topic = PointTopic(siteTopic, point.name);
            points_.insert(topic, PointState{});
            setTopics_.insert(topic + QStringLiteral("/set"), Target{session, point, siteTopic});
            // Discovery configs are only stored here; they reach the broker with the first flush
            // after the link connects.
            if (b.homeAssistant) {
                publishDiscovery(site, point, siteTopic);
            }
        }
        // The session pointer is captured so that each handler knows which site's topic and points
        // to use.
        connect(session, &TSiteSession::pointsRead, this,
                [this, session](const QHash<QString, QString>& current,
                                const QHash<QString, TPointDetail>& detail, qint64 when) {
                    onPoints(session, current, detail, when);
                });
        connect(session, &TSiteSession::siteState, this,
                [this, session](bool open, const QString& why) { onSiteState(session, open, why); });
        connect(session, &TSiteSession::alarmsRead, this,
                [this, session](const QStringList& alarms, qint64 when) {
                    const TBridgeSite& s = session->site();
                    // Each alarm becomes its own event on the site's "/alarms" topic, stamped with
                    // the time the session reports, not the bridge's clock.
                    for (const QString& alarm : alarms) {
                        store_.addEvent(siteTopics_.value(session) + QStringLiteral("/alarms"),
                                        Json({{QStringLiteral("site"), s.name},
                                              {QStringLiteral("alarm"), alarm},
                                              {QStringLiteral("time"), IsoTime(when)}}));
                    }
                    flush();
                });
        connect(session, &TSiteSession::writeDone, this,
                [this, session](const QString& point, const QString& value, bool ok,
                                const QString& why) {
                    writeResult(siteTopics_.value(session), point, value, ok, why);
                });
    }
    // Stored before the link starts so the first flush after connecting carries it.
    store_.setState(BridgeStatusTopic(b.topicPrefix), bridgeStatus(QStringLiteral("online")));
    // On failure the sessions exist but were never started; the link fills `error`.
    if (!link_->start(error)) {
        return false;
    }
    // Every site is first shown closed with reason "opening", which also stores each point once as
    // "offline" with no value, since quality starts empty and everGood false.
    for (TSiteSession* session : sessions_) {
        onSiteState(session, false, QStringLiteral("opening"));
        session->start();
    }
    return true;
}

void TBridge::stop(int waitMs) {
    // Sites are released before the link stops, so the last message the link sends is the offline
    // status, waited on for up to waitMs.
    for (TSiteSession* session : sessions_) {
        session->shutdown();
    }
    if (link_) {
        link_->stop(BridgeStatusTopic(config_.broker.topicPrefix),
                    bridgeStatus(QStringLiteral("offline")), waitMs);
    }
}

void TBridge::onConnection(bool connected, const QString& why) {
    // While the broker is away nothing is sent; new states and events keep collecting in the
    // store, whose pending count is logged.
    if (!connected) {
        qCWarning(lcApp).noquote() << "MQTT broker" << config_.broker.host << config_.broker.port
                                   << "away:" << why << "-" << store_.pending()
                                   << "messages wait";
        return;
    }
    qCInfo(lcApp).noquote() << "MQTT broker" << config_.broker.host << config_.broker.port
                            << "connected";
    // On every connect the set topics are subscribed again and the online status is refreshed with
    // a new time, before the store is told of the reconnect and flushed.
    link_->subscribe(SetSubscription(config_.broker.topicPrefix));
    store_.setState(BridgeStatusTopic(config_.broker.topicPrefix),
                    bridgeStatus(QStringLiteral("online")));
    store_.reconnected();
    flush();
}

void TBridge::flush() {
    if (!link_ || !link_->isConnected()) {
        return;
    }
    // With 100 messages in flight the loop does not run at all, and sending resumes when a
    // published signal frees a slot.
    while (link_->inFlight() < kMostInFlight) {
        auto message = store_.takeNext();
        if (!message) {
            return;
        }
        // A message the link refuses goes back to the store and flushing stops until the next
        // trigger, so the refused message is not lost.
        if (!link_->publish(message->topic, message->payload, message->retain)) {
            store_.putBack(*message);
            return;
        }
    }
}

void TBridge::onSiteState(TSiteSession* session, bool open, const QString& why) {
    const QString siteTopic = siteTopics_.value(session);
    const qint64 now = nowMs();
    store_.setState(siteTopic + QStringLiteral("/status"),
                    Json({{QStringLiteral("state"), open ? QStringLiteral("open")
                                                         : QStringLiteral("closed")},
                          {QStringLiteral("reason"), why},
                          {QStringLiteral("driver"), session->site().driver},
                          {QStringLiteral("time"), IsoTime(now)}}));
    // When a site is not open, every point not yet "offline" is republished as offline, keeping
    // its last value and time; points already offline are not sent again.
    if (!open) {
        // Nothing of the site is current while it is not open.
        for (const TBridgePoint& point : session->site().points) {
            PointState& state = points_[PointTopic(siteTopic, point.name)];
            if (state.quality != QStringLiteral("offline")) {
                state.quality = QStringLiteral("offline");
                publishPoint(siteTopic, session->site(), point, state, now);
            }
        }
    }
    flush();
}

// Decides a quality for each configured point of the site and publishes only points whose value or
// quality changed, or whose republish period has run out.
void TBridge::onPoints(TSiteSession* session, const QHash<QString, QString>& current,
                       const QHash<QString, TPointDetail>& detail, qint64 whenMs) {
    const QString siteTopic = siteTopics_.value(session);
    const TBridgeSite& site = session->site();
    // RepublishSeconds 0 turns timed republishing off; 60 gives 60000 ms.
    const qint64 republishMs = qint64(config_.broker.republishSeconds) * 1000;
    for (const TBridgePoint& point : site.points) {
        PointState& state = points_[PointTopic(siteTopic, point.name)];
        const auto it = current.constFind(point.address);
        const auto known = detail.constFind(point.address);
        // Starts from the last value, so a point that stops reading keeps showing its last good
        // value under a worse quality.
        QString value = state.value;
        QString quality;
        qint64 readMs = whenMs;
        // Quality is chosen in order: present in `current` gives "good"; otherwise a non-empty,
        // non-good quality from `detail`; otherwise "failed" if the point was ever good, else
        // "never read".
        if (it != current.cend()) {
            // Served as current: good, read at the driver's time of its last good read.
            value = it.value();
            quality = QStringLiteral("good");
            state.everGood = true;
            // The driver's own last good read time is preferred over the time of this report when
            // it is known.
            if (known != detail.cend() && known->lastGoodMs > 0) {
                readMs = known->lastGoodMs;
            }
        } else if (known != detail.cend() && !known->quality.isEmpty() &&
                   known->quality != QStringLiteral("good")) {
            quality = known->quality; // failed, link lost, never read
        } else {
            quality = state.everGood ? QStringLiteral("failed") : QStringLiteral("never read");
        }
        const bool changed = value != state.value || quality != state.quality;
        // With publishedMs 10000, whenMs 75000 and 60000 ms to republish, 65000 >= 60000, so an
        // unchanged point is sent again.
        const bool due = republishMs > 0 && whenMs - state.publishedMs >= republishMs;
        if (!changed && !due) {
            continue;
        }
        state.value = value;
        state.quality = quality;
        // timeMs moves only on a good read, so a failed point keeps the time of its last good
        // read.
        if (quality == QStringLiteral("good")) {
            state.timeMs = readMs;
        }
        publishPoint(siteTopic, site, point, state, whenMs);
    }
    flush();
}

void TBridge::publishPoint(const QString& siteTopic, const TBridgeSite& site,
                           const TBridgePoint& point, PointState& state, qint64 nowMs) {
    // Stamped on every publish, offline ones included, so the republish period counts from the
    // last publish of any kind.
    state.publishedMs = nowMs;
    // The value is left empty until the point has once read good, so a never-read point carries no
    // stale or default value.
    QJsonObject payload = PointPayload(site.name, point.name, point.address,
                                       state.everGood ? state.value : QString(), state.quality,
                                       state.timeMs);
    if (point.writable) {
        payload.insert(QStringLiteral("writable"), true);
    }
    store_.setState(PointTopic(siteTopic, point.name), Json(payload));
}

void TBridge::writeResult(const QString& siteTopic, const QString& point, const QString& value,
                          bool ok, const QString& error) {
    // Refused writes carry an empty value; the event goes to the point topic with "/result"
    // appended.
    store_.addEvent(PointTopic(siteTopic, point) + QStringLiteral("/result"),
                    Json({{QStringLiteral("point"), point},
                          {QStringLiteral("value"), value},
                          {QStringLiteral("result"), ok ? QStringLiteral("done")
                                                        : QStringLiteral("failed")},
                          {QStringLiteral("error"), error},
                          {QStringLiteral("time"), IsoTime(nowMs())}}));
    flush();
}

void TBridge::onMessage(const QString& topic, const QByteArray& payload, bool retained) {
    const auto it = setTopics_.constFind(topic);
    // Lookup is by exact topic, so only set topics of this bridge's configured points lead to a
    // write.
    if (it == setTopics_.cend()) {
        return; // a point of another bridge, or of none
    }
    const Target& target = it.value();
    const QString siteTopic = target.siteTopic;
    QString value;
    QString why;
    // The retained check comes first, so even a writable point's retained write is refused with a
    // result event.
    if (retained) {
        // A retained write would be written again every time the bridge connects.
        qCWarning(lcApp).noquote() << "Refused a retained write on" << topic;
        writeResult(siteTopic, target.point.name, {}, false,
                    QStringLiteral("a retained write is refused: publish writes without retain"));
        return;
    }
    if (!target.point.writable) {
        qCWarning(lcApp).noquote() << "Refused a write to" << topic << "- not writable";
        writeResult(siteTopic, target.point.name, {}, false,
                    QStringLiteral("the point is not writable"));
        return;
    }
    // WriteValue turns the payload into the value to write, or gives the reason it cannot.
    if (!WriteValue(payload, &value, &why)) {
        writeResult(siteTopic, target.point.name, {}, false, why);
        return;
    }
    qCInfo(lcApp).noquote() << "Write" << value << "to" << topic;
    // No result is stored here; it comes later from the session's writeDone signal through
    // writeResult.
    target.session->write(target.point, value);
}

void TBridge::publishDiscovery(const TBridgeSite& site, const TBridgePoint& point,
                               const QString& siteTopic) {
    const TBrokerSettings& b = config_.broker;
    const QString stateTopic = PointTopic(siteTopic, point.name);
    // The unique id joins client id, driver topic name, site and point with '_', then replaces any
    // character other than a letter, digit, '_' or '-'; "a.b" becomes "a_b".
    QString id = b.clientId + QLatin1Char('_') + site.topicDriver + QLatin1Char('_') +
                 TopicLevel(site.name) + QLatin1Char('_') + TopicLevel(point.name);
    for (QChar& c : id) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('_') && c != QLatin1Char('-')) {
            c = QLatin1Char('_');
        }
    }
    // Writable points are offered as a number with a command topic on their set topic and a range
    // of plus or minus 1e9; others as a sensor.
    const QString component = point.writable ? QStringLiteral("number") : QStringLiteral("sensor");
    // Availability follows the bridge status topic's state field, so every entity of this bridge
    // shows unavailable once "offline" is stored there.
    QJsonObject config{
        {QStringLiteral("name"), site.name + QLatin1Char(' ') + point.name},
        {QStringLiteral("unique_id"), id},
        {QStringLiteral("state_topic"), stateTopic},
        {QStringLiteral("value_template"), QStringLiteral("{{ value_json.value }}")},
        {QStringLiteral("availability_topic"), BridgeStatusTopic(b.topicPrefix)},
        {QStringLiteral("availability_template"), QStringLiteral("{{ value_json.state }}")},
        {QStringLiteral("payload_available"), QStringLiteral("online")},
        {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
    };
    if (point.writable) {
        config.insert(QStringLiteral("command_topic"), stateTopic + QStringLiteral("/set"));
        config.insert(QStringLiteral("min"), -1e9);
        config.insert(QStringLiteral("max"), 1e9);
    }
    // Stored under the discovery prefix, then the component, the id and "config".
    store_.setState(b.discoveryPrefix + QLatin1Char('/') + component + QLatin1Char('/') + id +
                        QStringLiteral("/config"),
                    Json(config));
}

} // namespace vnt::mqtt
