#include "MqttLink.h"

#include "Logging.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>
#include <mosquitto.h>

namespace vnt::mqtt {

namespace {

struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
    ~LibraryInit() { mosquitto_lib_cleanup(); }
};

void initLibrary() {
    static LibraryInit init;
}

QString connackText(int rc) {
    return QString::fromUtf8(mosquitto_connack_string(rc));
}

// The library's own errors and warnings (why a TLS handshake failed, a certificate that does not
// load) go to the bridge's log, from the main thread like the rest.
void onLibraryLog(struct mosquitto*, void* self, int level, const char* text) {
    if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) == 0 || text == nullptr) {
        return;
    }
    const QString line = QString::fromUtf8(text);
    QMetaObject::invokeMethod(
        static_cast<QObject*>(self), [line] { qCWarning(lcApp).noquote() << "MQTT:" << line; },
        Qt::QueuedConnection);
}

} // namespace

TMqttLink::TMqttLink(const TBrokerSettings& settings, QString willTopic, QByteArray willPayload,
                     QObject* parent)
    : QObject(parent), settings_(settings), willTopic_(std::move(willTopic)),
      willPayload_(std::move(willPayload)) {
    initLibrary();
    // A clean session: writes sent while the bridge was away are not delivered to it later,
    // where they would reach a device long after their sender gave up.
    mosq_ = mosquitto_new(settings_.clientId.toUtf8().constData(), true, this);
    if (mosq_) {
        mosquitto_connect_callback_set(mosq_, &TMqttLink::onConnect);
        mosquitto_disconnect_callback_set(mosq_, &TMqttLink::onDisconnect);
        mosquitto_message_callback_set(mosq_, &TMqttLink::onMessage);
        mosquitto_publish_callback_set(mosq_, &TMqttLink::onPublish);
        mosquitto_log_callback_set(mosq_, &onLibraryLog);
    }
}

TMqttLink::~TMqttLink() {
    if (mosq_) {
        endNetworkThread();
        mosquitto_destroy(mosq_);
    }
}

void TMqttLink::runNetwork() {
    // The library's own loop reconnects after a lost connection, but gives up for good after
    // some failures (a TLS handshake the broker or the bridge refused). This loop takes it up
    // again after the same growing pause, until the link is stopped.
    int pauseSeconds = 1;
    for (;;) {
        mosquitto_loop_forever(mosq_, 1000, 1);
        if (hadConnection_.exchange(false)) {
            pauseSeconds = 1;
        }
        std::unique_lock lock(stopMutex_);
        if (stopping_) {
            return;
        }
        stopWake_.wait_for(lock, std::chrono::seconds(pauseSeconds), [this] { return stopping_; });
        if (stopping_) {
            return;
        }
        lock.unlock();
        pauseSeconds = qMin(pauseSeconds * 2, 30);
        mosquitto_reconnect(mosq_);
    }
}

void TMqttLink::endNetworkThread() {
    if (!started_) {
        return;
    }
    {
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopWake_.notify_all();
    mosquitto_disconnect(mosq_);
    if (network_.joinable()) {
        network_.join();
    }
    started_ = false;
}

bool TMqttLink::start(QString* error) {
    if (!mosq_) {
        *error = QStringLiteral("the MQTT library could not make a client");
        return false;
    }
    int rc = MOSQ_ERR_SUCCESS;
    if (!settings_.username.isEmpty()) {
        rc = mosquitto_username_pw_set(
            mosq_, settings_.username.toUtf8().constData(),
            settings_.password.isEmpty() ? nullptr : settings_.password.toUtf8().constData());
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("user name: %1").arg(QString::fromUtf8(mosquitto_strerror(rc)));
            return false;
        }
    }
    if (!settings_.caFile.isEmpty()) {
        const QByteArray ca = settings_.caFile.toLocal8Bit();
        const QByteArray cert = settings_.certFile.toLocal8Bit();
        const QByteArray key = settings_.keyFile.toLocal8Bit();
        rc = mosquitto_tls_set(mosq_, ca.constData(), nullptr,
                               cert.isEmpty() ? nullptr : cert.constData(),
                               key.isEmpty() ? nullptr : key.constData(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("TLS (CAFile %1): %2")
                         .arg(settings_.caFile, QString::fromUtf8(mosquitto_strerror(rc)));
            return false;
        }
    }
    const QByteArray willTopic = willTopic_.toUtf8();
    rc = mosquitto_will_set(mosq_, willTopic.constData(), static_cast<int>(willPayload_.size()),
                            willPayload_.constData(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("last will: %1").arg(QString::fromUtf8(mosquitto_strerror(rc)));
        return false;
    }
    mosquitto_reconnect_delay_set(mosq_, 1, 30, true);
    rc = mosquitto_connect_async(mosq_, settings_.host.toUtf8().constData(), settings_.port,
                                 settings_.keepaliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        // Not there yet: the library's loop tries again.
        qCWarning(lcApp).noquote() << "MQTT broker" << settings_.host << settings_.port
                                   << "not reached yet:"
                                   << QString::fromUtf8(mosquitto_strerror(rc));
    }
    mosquitto_threaded_set(mosq_, true);
    stopping_ = false;
    network_ = std::thread([this] { runNetwork(); });
    started_ = true;
    return true;
}

void TMqttLink::stop(const QString& topic, const QByteArray& payload, int waitMs) {
    if (!started_) {
        return;
    }
    if (connected_) {
        publish(topic, payload, true);
        QElapsedTimer timer;
        timer.start();
        while (inFlight_.load() > 0 && timer.elapsed() < waitMs) {
            QThread::msleep(10);
        }
    }
    endNetworkThread();
    connected_ = false;
}

bool TMqttLink::publish(const QString& topic, const QByteArray& payload, bool retain) {
    if (!connected_) {
        return false;
    }
    int mid = 0;
    const QByteArray t = topic.toUtf8();
    ++inFlight_;
    const int rc = mosquitto_publish(mosq_, &mid, t.constData(), static_cast<int>(payload.size()),
                                     payload.constData(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        --inFlight_;
        return false;
    }
    return true;
}

bool TMqttLink::subscribe(const QString& pattern) {
    return mosquitto_subscribe(mosq_, nullptr, pattern.toUtf8().constData(), 1) ==
           MOSQ_ERR_SUCCESS;
}

void TMqttLink::setConnected(bool connected, const QString& why) {
    if (!connected) {
        // What the library still held for the broker is resent by it after the reconnect;
        // the count starts again from what it acknowledges then.
        inFlight_ = 0;
    }
    if (connected == connected_) {
        return;
    }
    connected_ = connected;
    emit connectionChanged(connected, why);
}

void TMqttLink::onConnect(struct mosquitto*, void* self, int rc) {
    auto* link = static_cast<TMqttLink*>(self);
    if (rc == 0) {
        link->hadConnection_ = true;
    }
    const QString why = rc == 0 ? QString() : connackText(rc);
    QMetaObject::invokeMethod(
        link,
        [link, rc, why] {
            if (rc != 0 && !link->connected_) {
                // Refused while away (a wrong user name or password, a client id the broker
                // does not take): the link keeps trying, and each refusal is told with its
                // reason; the pause between attempts grows to 30 s.
                emit link->connectionChanged(false, why);
                return;
            }
            link->setConnected(rc == 0, why);
        },
        Qt::QueuedConnection);
}

void TMqttLink::onDisconnect(struct mosquitto*, void* self, int rc) {
    auto* link = static_cast<TMqttLink*>(self);
    const QString why = rc == 0 ? QStringLiteral("disconnected")
                                : QStringLiteral("the connection was lost (%1)")
                                      .arg(QString::fromUtf8(mosquitto_strerror(rc)));
    QMetaObject::invokeMethod(
        link,
        [link, rc, why] {
            if (rc != 0 && rc != MOSQ_ERR_CONN_REFUSED && !link->connected_) {
                // An attempt that reached the broker and was dropped before it was taken (the
                // broker wants a client certificate): told like a refusal. A refusal the
                // broker answered was told with its own reason already.
                emit link->connectionChanged(false, why);
                return;
            }
            link->setConnected(false, why);
        },
        Qt::QueuedConnection);
}

void TMqttLink::onMessage(struct mosquitto*, void* self, const struct mosquitto_message* m) {
    auto* link = static_cast<TMqttLink*>(self);
    const QString topic = QString::fromUtf8(m->topic);
    // A payload is bounded by the broker; the bridge takes at most 4 KiB of one.
    const QByteArray payload(static_cast<const char*>(m->payload), qMin(m->payloadlen, 4096));
    const bool retained = m->retain;
    QMetaObject::invokeMethod(
        link, [link, topic, payload, retained] { emit link->messageArrived(topic, payload, retained); },
        Qt::QueuedConnection);
}

void TMqttLink::onPublish(struct mosquitto*, void* self, int) {
    auto* link = static_cast<TMqttLink*>(self);
    if (link->inFlight_.load() > 0) {
        --link->inFlight_;
    }
    QMetaObject::invokeMethod(link, [link] { emit link->published(); }, Qt::QueuedConnection);
}

} // namespace vnt::mqtt
