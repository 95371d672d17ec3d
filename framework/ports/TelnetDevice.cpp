/*
 * Carries a port's bytes over TCP through a telnet codec, either as a client connecting to
 * host:port or as the server side of an accepted socket. Both routes end in wire(), which hooks
 * readyRead to decoding, bytesWritten to readyForOutput and disconnected to a single linkLost.
 * Received bytes go through codec_.decode: negotiation answers go straight back on the socket and
 * only data is emitted. Sockets are let go through dropSocket, which detaches them and defers
 * their deletion.
 */
#include "TelnetDevice.h"

#include "Clock.h"

#include <QTcpSocket>

namespace vnt {

TTelnetDevice::TTelnetDevice(QString host, quint16 port, int timeoutMs, QObject* parent)
    : TPortDevice(parent), host_(std::move(host)), port_(port), timeoutMs_(timeoutMs) {}

TTelnetDevice::TTelnetDevice(QTcpSocket* accepted, QObject* parent)
    : TPortDevice(parent), socket_(accepted) {
    // A null socket leaves socket_ empty and host_ blank, so the device reads closed and open()
    // fails for want of an address.
    if (accepted != nullptr) {
        accepted->setParent(this);
        // A non-empty peer_ marks the server side; describe() uses it instead of host and port.
        peer_ = QStringLiteral("%1:%2")
                    .arg(accepted->peerAddress().toString())
                    .arg(accepted->peerPort());
        wire();
    }
}

TTelnetDevice::~TTelnetDevice() {
    close();
}

// " Telnet " gives 23, "8080" gives 8080, and "0", "70000" or "x" give 0.
quint16 TTelnetDevice::PortNumber(const QString& text) {
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("telnet"), Qt::CaseInsensitive) == 0) {
        return 23;
    }
    bool ok = false;
    const uint n = t.toUInt(&ok);
    return ok && n > 0 && n <= 65535 ? static_cast<quint16>(n) : 0;
}

QString TTelnetDevice::describe() const {
    if (!peer_.isEmpty()) {
        return QStringLiteral("telnet client %1").arg(peer_);
    }
    return QStringLiteral("telnet %1:%2").arg(host_).arg(port_);
}

void TTelnetDevice::wire() {
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket_, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] { emit readyForOutput(); });
    connect(socket_, &QTcpSocket::disconnected, this, [this] {
        // Runs inside the socket's emission: a handler of linkLost may close or delete this
        // device, which lets go of the socket (dropSocket) without deleting it here. Nothing
        // is touched after the emit.
        if (!lost_) {
            // Set before the emit so a repeated disconnected reports once; only open() clears it
            // again.
            lost_ = true;
            emit linkLost(QStringLiteral("The telnet connection was closed by the remote end."));
        }
    });
}

void TTelnetDevice::dropSocket() {
    // socket_ is cleared first so code reached during the teardown sees no socket.
    QTcpSocket* s = socket_.data();
    socket_ = nullptr;
    if (s == nullptr) {
        return;
    }
    // Signals are cut before abort(), so the abort's own disconnected never reaches linkLost.
    QObject::disconnect(s, nullptr, this, nullptr);
    // Unparented so that deleting this device does not take the socket with it; deleteLater frees
    // it instead.
    s->setParent(nullptr);
    if (s->state() != QAbstractSocket::UnconnectedState) {
        s->abort();
    }
    s->deleteLater();
}

bool TTelnetDevice::open(QString* error) {
    failure_.clear();
    // An already connected socket counts as success and keeps its negotiated codec state.
    if (socket_ && socket_->state() == QAbstractSocket::ConnectedState) {
        return true;
    }
    if (host_.isEmpty() || port_ == 0) {
        failure_ = QStringLiteral("no telnet address or port given");
        *error = QStringLiteral("No telnet address or port given.");
        return false;
    }
    // A fresh connection starts with no negotiated options and with lost_ cleared, so its loss can
    // be reported again.
    dropSocket();
    socket_ = new QTcpSocket(this);
    codec_.reset();
    lost_ = false;
    // These locals are captured by reference; the loop waits on the clock until connected,
    // errorOccurred or the deadline sets done.
    bool done = false;
    bool timedOut = false;
    QString failure;
    auto* s = socket_.data();
    QObject::connect(s, &QTcpSocket::connected, this, [&done] { done = true; });
    QObject::connect(s, &QTcpSocket::errorOccurred, this, [&done, &failure, s] {
        failure = s->errorString();
        done = true;
    });
    Timer deadline([&done, &timedOut] {
        timedOut = true;
        done = true;
    });
    deadline.setSingleShot(true);
    deadline.start(timeoutMs_);
    s->connectToHost(host_, port_);
    while (!done) {
        Clock::instance().waitForEvents();
    }
    deadline.stop();
    // Must run before returning, because the lambdas above point at stack locals.
    QObject::disconnect(s, nullptr, this, nullptr);
    if (s->state() != QAbstractSocket::ConnectedState) {
        if (timedOut) {
            // With timeoutMs 10000 this reads "no answer within 10 s"; under 1000 ms it shows 0 s.
            failure = QStringLiteral("no answer within %1 s").arg(timeoutMs_ / 1000);
        }
        failure_ = failure;
        *error =
            QStringLiteral("Could not connect to %1:%2 (%3).").arg(host_).arg(port_).arg(failure);
        dropSocket();
        return false;
    }
    // Wired only after success, so linkLost cannot fire while open() is still waiting.
    wire();
    // Bytes that came with the connection.
    if (s->bytesAvailable() > 0) {
        // A readyRead emitted before wire() had no receiver, so those bytes are decoded here.
        onReadyRead();
    }
    return true;
}

void TTelnetDevice::close() {
    dropSocket();
}

bool TTelnetDevice::isOpen() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

bool TTelnetDevice::applySettings(const TPortSettings& settings, QString* /*error*/) {
    // The terminal server owns the line; the settings are kept for the port display only.
    settings_ = settings;
    return true;
}

qint64 TTelnetDevice::write(const char* data, qint64 size) {
    QTcpSocket* s = socket_.data();
    if (s == nullptr || s->state() != QAbstractSocket::ConnectedState || size <= 0) {
        return 0;
    }
    const std::string encoded =
        TTelnetCodec::encode(std::string_view(data, static_cast<std::size_t>(size)));
    s->write(encoded.data(), static_cast<qint64>(encoded.size()));
    // Returns the caller's count, not the encoded length: three bytes holding one 0xFF put four on
    // the wire and report three.
    return size;
}

qint64 TTelnetDevice::pendingOutput() const {
    const QTcpSocket* s = socket_.data();
    // Counts encoded bytes, so doubled 0xFF bytes are included.
    return s != nullptr && s->state() == QAbstractSocket::ConnectedState ? s->bytesToWrite() : 0;
}

void TTelnetDevice::onReadyRead() {
    QTcpSocket* s = socket_.data();
    if (s == nullptr) {
        return;
    }
    const QByteArray raw = s->readAll();
    std::string data;
    std::string reply;
    codec_.decode(std::string_view(raw.constData(), static_cast<std::size_t>(raw.size())), data,
                  reply);
    if (!reply.empty()) {
        // Answers go out before the data is emitted, and the emit comes last since a handler may
        // close or delete the device.
        s->write(reply.data(), static_cast<qint64>(reply.size()));
    }
    if (!data.empty()) {
        emit dataReceived(QByteArray(data.data(), static_cast<qsizetype>(data.size())));
    }
}

} // namespace vnt
