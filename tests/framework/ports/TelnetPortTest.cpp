// The port's telnet link against a local TCP server standing in for a terminal server.
#include "Clock.h"
#include "ComPort.h"
#include "PtyPair.h"

#include <QTcpServer>
#include <QTcpSocket>
#include "PumpUntil.h"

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
}

TEST_F(TelnetPort, InvalidPortTextIsRefused) {
    port_.setTelnetPort(QStringLiteral("twenty-three"));
    EXPECT_FALSE(port_.open());
    EXPECT_FALSE(port_.errorString().isEmpty());
    port_.setTelnetPort(QStringLiteral("telnet"));
}
