#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vnt::mqtt {

// One point the bridge polls and publishes.
struct TBridgePoint {
    QString pointString; // as the driver takes it in a points list: {name}{address}...
    QString name;        // its first field: the last level of its topic
    QString address;     // its second field: its key in the driver's answers
    bool writable = false;
};

// One site: which driver serves it, how it is opened, what is polled.
struct TBridgeSite {
    QString section;    // the configuration section that made it
    QString name;       // the site's level in its topics
    QString driver;     // executable name (VntModBus, ...)
    QString topicDriver; // the driver's level in its topics (modbus, ...)
    QStringList openSite; // OpenSite entries KEY=VALUE
    QList<TBridgePoint> points;
    int intervalMs = 1000;     // between two reads of the points' values
    int alarmIntervalMs = 5000; // between two reads of the alarms; 0: none
};

// The broker and how the bridge meets it.
struct TBrokerSettings {
    QString host = QStringLiteral("127.0.0.1");
    int port = 1883;
    QString clientId;
    QString topicPrefix = QStringLiteral("vnt");
    QString username;
    QString password; // read from PasswordFile, never from the configuration itself
    QString caFile;   // TLS when set
    QString certFile;
    QString keyFile;
    int keepaliveSeconds = 30;
    int queueLimit = 10000;      // events kept while the broker is away
    int republishSeconds = 300;  // an unchanged point is published again after this; 0: never
    bool homeAssistant = false;
    QString discoveryPrefix = QStringLiteral("homeassistant");
};

struct TBridgeConfig {
    TBrokerSettings broker;
    QList<TBridgeSite> sites;
};

// Reads a bridge configuration file (the classic INI form):
//
//   [Broker]  Host, Port, ClientId, TopicPrefix, Username, PasswordFile, CAFile, CertFile,
//             KeyFile, Keepalive, QueueLimit, RepublishSeconds, HomeAssistant, DiscoveryPrefix
//   [Site NAME]  Driver, OpenSite (entries as a shell splits them), Interval (ms),
//             AlarmInterval (ms), Point1..PointN (point strings), Writable (point names, ';')
//
// Nothing is guessed: a missing or bad value is an error naming the section and key.
std::optional<TBridgeConfig> LoadBridgeConfig(const QString& path, QString* error);
// The same from the file's text (tests); `baseDir` resolves relative file names.
std::optional<TBridgeConfig> ParseBridgeConfig(const QByteArray& text, const QString& baseDir,
                                               QString* error);

// The executable name of a driver named by its executable or short name; empty when unknown.
QString DriverExecutable(const QString& name);
// The path of a driver's class object on the bus.
QString DriverClassPath(const QString& executable);
// The short name of a driver executable in topics ("modbus", "andover", ...).
QString DriverTopicName(const QString& executable);

} // namespace vnt::mqtt
