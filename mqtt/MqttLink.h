#pragma once

#include "BridgeConfig.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

struct mosquitto;
struct mosquitto_message;

namespace vnt::mqtt {

// The bridge's connection to its broker, on libmosquitto. A thread of the link runs the
// library's network loop and reconnects with a growing pause (1 s doubling to 30 s) whenever the
// connection is lost or could not be made; what it reports is handed to the main thread as signals. Publishes are QoS 1.
// The last will (`willTopic`, `willPayload`, retained) tells subscribers that the bridge went
// away without saying so.
class TMqttLink : public QObject {
    Q_OBJECT

public:
    TMqttLink(const TBrokerSettings& settings, QString willTopic, QByteArray willPayload,
              QObject* parent = nullptr);
    ~TMqttLink() override;
    TMqttLink(const TMqttLink&) = delete;
    TMqttLink& operator=(const TMqttLink&) = delete;

    // Sets credentials, TLS and the will, and starts connecting. False with the reason when the
    // settings are refused (a TLS file that cannot be read); a broker that is not there yet is
    // no error: the link keeps trying.
    bool start(QString* error);
    // Publishes `payload` (retained) on `topic`, waits up to `waitMs` for the broker to take it,
    // and disconnects cleanly (the will is not sent).
    void stop(const QString& topic, const QByteArray& payload, int waitMs);

    bool isConnected() const { return connected_; }
    // Messages handed to the library and not yet acknowledged by the broker.
    int inFlight() const { return inFlight_.load(); }
    // Hands one message to the library. False when the broker is away or the library refused
    // it (the caller keeps the message).
    bool publish(const QString& topic, const QByteArray& payload, bool retain);
    bool subscribe(const QString& pattern);

signals:
    void connectionChanged(bool connected, const QString& why);
    void messageArrived(const QString& topic, const QByteArray& payload, bool retained);
    // The broker acknowledged a message (room for the next).
    void published();

private:
    static void onConnect(struct mosquitto*, void* self, int rc);
    static void onDisconnect(struct mosquitto*, void* self, int rc);
    static void onMessage(struct mosquitto*, void* self, const struct mosquitto_message* message);
    static void onPublish(struct mosquitto*, void* self, int mid);
    void setConnected(bool connected, const QString& why);
    // The network thread: the library's loop, taken up again after it gave up.
    void runNetwork();
    void endNetworkThread();

    TBrokerSettings settings_;
    QString willTopic_;
    QByteArray willPayload_;
    struct mosquitto* mosq_ = nullptr;
    bool connected_ = false;
    bool started_ = false;
    std::thread network_;
    std::mutex stopMutex_;
    std::condition_variable stopWake_;
    bool stopping_ = false; // under stopMutex_
    std::atomic<bool> hadConnection_{false}; // the broker took a connection since the last pause
    std::atomic<int> inFlight_{0};
};

} // namespace vnt::mqtt
