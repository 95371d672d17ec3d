// The port's telnet link against a local TCP server standing in for a terminal server.
#include "Clock.h"
#include "ComPort.h"
#include "PtyPair.h"
#include "PumpUntil.h"
#include "QtPrinters.h"
#include "TelnetDevice.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace vnt;

namespace {

using vnt::test::PumpUntil;

QByteArray bytes(std::initializer_list<int> list) {
    QByteArray s;
    for (int b : list) {
        s.append(static_cast<char>(b));
    }
    return s;
}

class TelnetPort : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        ASSERT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            peer_ = server_.nextPendingConnection();
            QObject::connect(peer_, &QTcpSocket::readyRead,
                             [this] { atServer_ += peer_->readAll(); });
        });
        port_.setDeviceLayer(TDeviceLayer::Telnet);
        port_.setTelnetAddress(QStringLiteral("127.0.0.1"));
        port_.setTelnetPort(QString::number(server_.serverPort()));
        port_.setConnectTimeoutMs(5000);
    }

    QTcpServer server_;
    QTcpSocket* peer_ = nullptr;
    QByteArray atServer_;
    TComPort port_;
};

} // namespace

TEST_F(TelnetPort, NegotiationIsAnsweredAndFfPassesBothWays) {
    ASSERT_TRUE(port_.open()) << port_.errorString().toStdString();
    ASSERT_TRUE(PumpUntil([&] { return peer_ != nullptr; }, 3000));
    QByteArray got;
    QObject::connect(&port_, &TComPort::dataAvailable, [&](const QByteArray& d) { got += d; });
    const int h = port_.addDataTrigger(QByteArray("\xff>"));
    // WILL ECHO, WILL SGA, DO TERMINAL-TYPE, then a prompt holding a doubled 0xFF.
    peer_->write(bytes({255, 251, 1, 255, 251, 3, 255, 253, 24}) + "Infinity" + bytes({255, 255}) +
                 ">");
    ASSERT_TRUE(PumpUntil([&] { return port_.triggerFired(h); }, 3000));
    EXPECT_EQ(got, QByteArray("Infinity\xff>"));
    ASSERT_TRUE(PumpUntil([&] { return atServer_.size() >= 9; }, 3000));
    EXPECT_EQ(atServer_, bytes({255, 253, 1, 255, 253, 3, 255, 252, 24}));
    atServer_.clear();
    port_.write(QByteArray("A\xff"
                           "B"));
    ASSERT_TRUE(PumpUntil([&] { return atServer_.size() >= 4; }, 3000));
    EXPECT_EQ(atServer_, QByteArray("A\xff\xff"
                                    "B"));
    EXPECT_EQ(port_.lineStates(), TLineStates{});
}

TEST_F(TelnetPort, ServerClosingTheConnectionClosesThePort) {
    ASSERT_TRUE(port_.open());
    ASSERT_TRUE(PumpUntil([&] { return peer_ != nullptr; }, 3000));
    bool lost = false;
    QObject::connect(&port_, &TComPort::linkLost, [&] { lost = true; });
    peer_->close();
    EXPECT_TRUE(PumpUntil([&] { return lost; }, 3000));
    EXPECT_FALSE(port_.isOpen());
}

TEST_F(TelnetPort, RefusedHostEndsTheOpenWithAnError) {
    const quint16 closedPort = server_.serverPort();
    server_.close();
    port_.setTelnetPort(QString::number(closedPort));
    EXPECT_FALSE(port_.open());
    EXPECT_FALSE(port_.isOpen());
    EXPECT_TRUE(port_.errorString().startsWith(QStringLiteral("Could not connect to 127.0.0.1:")))
        << port_.errorString().toStdString();
    EXPECT_EQ(port_.openError(),
              QStringLiteral("telnet 127.0.0.1:%1: Connection refused").arg(closedPort));
}

TEST_F(TelnetPort, InvalidPortTextIsRefused) {
    port_.setTelnetPort(QStringLiteral("twenty-three"));
    EXPECT_FALSE(port_.open());
    EXPECT_FALSE(port_.errorString().isEmpty());
    EXPECT_EQ(port_.openError(),
              QStringLiteral("telnet 127.0.0.1:twenty-three: \"twenty-three\" is not a port "
                             "number or service name"));
    port_.setTelnetPort(QStringLiteral("telnet"));
}

// The peer hangs up. The device learns it inside its socket's disconnected() signal, and
// whoever hears of it there may close the port or delete the device at once. The socket must
// outlive that emission (Qt goes on using it after the last slot), so it may only be deleted
// later from the event loop, and nothing may touch it once the device has let go of it.
// The sanitizer build sees a socket freed inside its own signal as memory leaked by Qt.
namespace {

enum class Side { Client, Server };
enum class Reaction { Nothing, CloseDevice, DeleteDevice, ClosePort };

struct HangUpRow {
    const char* name;
    Side side; // Client: the device connects to a server; Server: it serves an accepted client
    Reaction reaction; // what the handler of the hang-up does, inside the socket's signal
};

} // namespace

TEST(TelnetHangUp, PeerClosingIsReportedAndTheSocketOutlivesItsSignal) {
    EnsureApp();
    const HangUpRow rows[] = {
        {"client_keeps_device", Side::Client, Reaction::Nothing},
        {"client_closes_device", Side::Client, Reaction::CloseDevice},
        {"client_deletes_device", Side::Client, Reaction::DeleteDevice},
        {"client_closes_port", Side::Client, Reaction::ClosePort},
        {"server_keeps_device", Side::Server, Reaction::Nothing},
        {"server_closes_device", Side::Server, Reaction::CloseDevice},
        {"server_deletes_device", Side::Server, Reaction::DeleteDevice},
        {"server_closes_port", Side::Server, Reaction::ClosePort},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket* atServer = nullptr; // the server's end of the connection
        QObject::connect(&server, &QTcpServer::newConnection,
                         [&] { atServer = server.nextPendingConnection(); });

        // The device under test and the far end that hangs up.
        std::unique_ptr<TTelnetDevice> device;
        QTcpSocket client;            // Side::Server: the client that connects and hangs up
        QTcpSocket* socket = nullptr; // the device's own socket
        if (r.side == Side::Client) {
            device = std::make_unique<TTelnetDevice>(QStringLiteral("127.0.0.1"),
                                                     server.serverPort(), 5000);
            QString error;
            ASSERT_TRUE(device->open(&error)) << error.toStdString();
            socket = device->findChild<QTcpSocket*>();
            ASSERT_TRUE(vnt::test::PumpUntil([&] { return atServer != nullptr; }, 3000));
        } else {
            client.connectToHost(QHostAddress::LocalHost, server.serverPort());
            ASSERT_TRUE(vnt::test::PumpUntil(
                [&] {
                    return atServer != nullptr && client.state() == QAbstractSocket::ConnectedState;
                },
                3000));
            socket = atServer;
            atServer = nullptr; // the device owns it now
            device = std::make_unique<TTelnetDevice>(socket);
        }
        ASSERT_NE(socket, nullptr);
        ASSERT_TRUE(device->isOpen());

        // A port on top, for the row that closes the port (the device goes with openOnDevice).
        TComPort port;
        TTelnetDevice* raw = device.get();
        if (r.reaction == Reaction::ClosePort) {
            ASSERT_TRUE(port.openOnDevice(std::move(device)));
        }

        // Connected after the device's own slot: runs once that slot has returned, unless the
        // socket was deleted within it.
        QObject context;
        bool signalOver = false;
        bool freedInsideSignal = false;
        bool freed = false;
        QObject::connect(socket, &QTcpSocket::disconnected, &context, [&] { signalOver = true; });
        QObject::connect(socket, &QObject::destroyed, &context, [&] {
            freed = true;
            freedInsideSignal = !signalOver;
        });

        int lostCount = 0;
        QString reason;
        auto onLost = [&](const QString& why) {
            ++lostCount;
            reason = why;
            switch (r.reaction) {
            case Reaction::Nothing:
            case Reaction::ClosePort:
                break;
            case Reaction::CloseDevice:
                raw->close();
                break;
            case Reaction::DeleteDevice:
                device.reset();
                break;
            }
        };
        if (r.reaction == Reaction::ClosePort) {
            QObject::connect(&port, &TComPort::linkLost, &context, onLost);
        } else {
            QObject::connect(raw, &TPortDevice::linkLost, &context, onLost);
        }

        // The peer hangs up.
        if (r.side == Side::Client) {
            atServer->close();
        } else {
            client.close();
        }
        ASSERT_TRUE(vnt::test::PumpUntil([&] { return lostCount > 0; }, 3000));
        EXPECT_EQ(lostCount, 1);
        EXPECT_EQ(reason, QStringLiteral("The telnet connection was closed by the remote end."));
        EXPECT_TRUE(signalOver);
        if (r.reaction == Reaction::ClosePort) {
            EXPECT_FALSE(port.isOpen());
        }

        // Whatever still holds the device lets it go; the socket goes from the event loop.
        device.reset();
        port.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(freed);
        EXPECT_FALSE(freedInsideSignal);
        delete atServer;
    }
}
