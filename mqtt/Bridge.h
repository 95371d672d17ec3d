#pragma once

#include "BridgeConfig.h"
#include "PublishStore.h"
#include "SiteSession.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

namespace vnt::mqtt {

class TMqttLink;
class TSiteSession;

// The bridge: every configured site read through its driver, every point published to the
// broker as it changes (and again after RepublishSeconds), alarms as events, writes taken from
// the `.../set` topics of writable points. What the broker cannot take now waits in a bounded
// store and is sent when it is back.
class TBridge : public QObject {
    Q_OBJECT

public:
    TBridge(TBridgeConfig config, QDBusConnection bus, QObject* parent = nullptr);
    ~TBridge() override;

    bool start(QString* error);
    // Says "offline" on the bridge's status topic (waiting up to `waitMs` for the broker to take
    // it) and releases the sites.
    void stop(int waitMs);

    const TPublishStore& store() const { return store_; }

private:
    struct PointState {
        QString value;
        QString quality;
        qint64 timeMs = 0;      // the read that gave this state
        qint64 publishedMs = 0; // when this state was last handed to the store
        bool everGood = false;
    };
    struct Target {
        TSiteSession* session;
        TBridgePoint point;
        QString siteTopic;
    };

    void onPoints(TSiteSession* session, const QHash<QString, QString>& current,
                  const QHash<QString, TPointDetail>& detail, qint64 whenMs);
    void onSiteState(TSiteSession* session, bool open, const QString& why);
    void onMessage(const QString& topic, const QByteArray& payload, bool retained);
    void onConnection(bool connected, const QString& why);
    void publishPoint(const QString& siteTopic, const TBridgeSite& site, const TBridgePoint& point,
                      PointState& state, qint64 nowMs);
    void publishDiscovery(const TBridgeSite& site, const TBridgePoint& point,
                          const QString& siteTopic);
    void writeResult(const QString& siteTopic, const QString& point, const QString& value,
                     bool ok, const QString& error);
    QByteArray bridgeStatus(const QString& state) const;
    void flush();

    TBridgeConfig config_;
    QDBusConnection bus_;
    TPublishStore store_;
    std::unique_ptr<TMqttLink> link_;
    std::vector<TSiteSession*> sessions_;
    QHash<TSiteSession*, QString> siteTopics_;
    QHash<QString, PointState> points_; // by point topic
    QHash<QString, Target> setTopics_;
};

} // namespace vnt::mqtt
