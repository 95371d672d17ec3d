#pragma once

#include "BridgeConfig.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>

class QDBusPendingCallWatcher;

namespace vnt::mqtt {

// What the driver's diagnostics say of one point.
struct TPointDetail {
    QString quality;       // "good", "failed", "link lost", "never read"
    qint64 lastGoodMs = 0; // 0: never
};

// One site of the bridge, driven through its driver's automation interface on D-Bus: an
// automation object is made, the site opened and the points list sent; then, one operation at
// a time, the points' values are read every interval, the alarms every alarm interval, and
// writes run between them. Every call is asynchronous, so one slow driver never holds up the
// broker or the other sites.
//
// A site that cannot be opened, or whose driver left the bus, is tried again after 1 second,
// the pause doubling up to 10 seconds.
class TSiteSession : public QObject {
    Q_OBJECT

public:
    TSiteSession(const TBridgeSite& site, QDBusConnection bus, QObject* parent = nullptr);
    ~TSiteSession() override;

    const TBridgeSite& site() const { return site_; }
    void start();
    // Releases the automation object (the driver closes the site when its last client goes).
    void shutdown();
    bool isOpen() const { return open_; }

    // Writes `value` to the point; the outcome arrives as writeDone. A write that has not
    // started within `kWriteQueueMs` is given up and never sent.
    void write(const TBridgePoint& point, const QString& value);
    static constexpr int kWriteQueueMs = 10000;
    static constexpr int kMostWritesQueued = 16;

signals:
    void siteState(bool open, const QString& why);
    // The values the driver serves as current now, by point address; `whenMs` wall time.
    // `detail` holds, where the driver's diagnostics interface answered, each point's quality
    // name and the time of its last good read, by address (empty otherwise).
    void pointsRead(const QHash<QString, QString>& current,
                    const QHash<QString, TPointDetail>& detail, qint64 whenMs);
    void alarmsRead(const QStringList& alarms, qint64 whenMs);
    void writeDone(const QString& point, const QString& value, bool ok, const QString& error);

private:
    struct Write {
        TBridgePoint point;
        QString value;
        qint64 queuedMs;
    };
    using Reply = std::function<void(bool ok, const QVariant& value, const QString& error)>;

    void call(const QString& path, const QString& interface, const QString& method,
              const QVariantList& args, Reply reply);
    void callDriver(const QString& operation, const QStringList& entries, Reply reply);
    // Runs a command to its end: ExecuteCommand, then COMMANDSTATUS until it ended.
    using Done = std::function<void(bool ok, const QStringList& result, const QString& error)>;
    void execute(const QStringList& entries, Done done);
    void executeAttempt(const QStringList& entries, qint64 startedMs, Done done);
    void pollStatus(qint64 startedMs, Done done);
    void open();
    void failOpen(const QString& why);
    void next();
    void readPoints();
    // The driver's own view of the points (quality, time of the last good read), then
    // pointsRead. A driver without the diagnostics interface gives none.
    void readDetail(const QHash<QString, QString>& current);
    void readAlarms();
    void runWrite(Write w);
    void idle();

    TBridgeSite site_;
    QDBusConnection bus_;
    QString service_;
    QString classPath_;
    QString object_;
    QString description_; // the site's DESCRIPTION, its name in the driver
    bool detailAvailable_ = true;
    bool open_ = false;
    bool busy_ = false;
    bool stopped_ = false;
    int retryMs_ = 1000;
    qint64 nextReadMs_ = 0;
    qint64 nextAlarmsMs_ = 0;
    std::deque<Write> writes_;
    QTimer timer_;
};

} // namespace vnt::mqtt
