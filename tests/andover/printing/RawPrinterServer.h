#pragma once

// A network printer on the loopback address for the tests: takes one connection on a free port
// and keeps every byte it receives.
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace vnt::andover::testing {

inline constexpr int kWaitMs = 5000;

class TRawPrinterServer {
public:
    TRawPrinterServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            QTcpSocket* peer = server_.nextPendingConnection();
            if (!peer || peer_) {
                delete peer;
                return;
            }
            peer_ = peer;
            QObject::connect(peer, &QTcpSocket::readyRead, [this] { received += peer_->readAll(); });
            QObject::connect(peer, &QTcpSocket::disconnected, [this] {
                received += peer_->readAll();
                peerGone = true;
            });
        });
    }

    ~TRawPrinterServer() {
        if (peer_) {
            QObject::disconnect(peer_, nullptr, nullptr, nullptr);
        }
    }
    TRawPrinterServer(const TRawPrinterServer&) = delete;
    TRawPrinterServer& operator=(const TRawPrinterServer&) = delete;

    bool listening() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }
    QString address() const { return QStringLiteral("socket://127.0.0.1:%1").arg(port()); }

    // Waits (running the event loop, bounded) until the printer has `count` bytes.
    bool waitForBytes(qsizetype count) {
        return QTest::qWaitFor([&] { return received.size() >= count; }, kWaitMs);
    }
    bool waitForPeer() {
        return QTest::qWaitFor([&] { return !peer_.isNull(); }, kWaitMs);
    }
    bool waitForHangUp() {
        return QTest::qWaitFor([&] { return peerGone; }, kWaitMs);
    }
    // The printer hangs up.
    void hangUp() {
        if (peer_) {
            peer_->disconnectFromHost();
        }
    }

    QByteArray received;
    bool peerGone = false;

private:
    QTcpServer server_;
    QPointer<QTcpSocket> peer_;
};

// A port on the loopback address that nothing listens on.
inline quint16 ClosedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace vnt::andover::testing
