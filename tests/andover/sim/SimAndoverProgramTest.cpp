// The vntsimandover program on a loopback telnet port, driven by a socket as the driver's
// telnet link would (option refusal, logon, a value read, one client at a time, a new
// connection starting logged off), and on a socat pseudo-terminal pair driven by a port (the
// driver's end closed and opened again, the byte log). Real time here (the program is another
// process); every wait is bounded.
#include "ComPort.h"
#include "PtyPair.h"
#include "PumpUntil.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using vnt::test::PumpUntil;

namespace {

class SimAndoverProgram : public ::testing::Test {
protected:
    void TearDown() override {
        if (sim_.state() != QProcess::NotRunning) {
            sim_.terminate();
            sim_.waitForFinished(3000);
        }
    }
    // Starts the program and answers the port it listens on (0 on failure).
    quint16 start(const QStringList& extra) {
        const QString program =
            QStringLiteral(VNT_BINARY_DIR) + QStringLiteral("/bin/vntsimandover");
        if (!QFile::exists(program)) {
            ADD_FAILURE() << "no " << program.toStdString();
            return 0;
        }
        sim_.start(program,
                   extra.contains(QStringLiteral("--device"))
                       ? extra
                       : QStringList{QStringLiteral("--listen"), QStringLiteral("0")} + extra);
        if (!sim_.waitForStarted(5000) || !PumpUntil([&] { return sim_.canReadLine(); }, 5000)) {
            ADD_FAILURE() << sim_.readAllStandardError().toStdString();
            return 0;
        }
        const QByteArray ready = sim_.readLine().trimmed();
        ready_ = ready;
        const QByteArray marker = "listening on 127.0.0.1:";
        const qsizetype at = ready.indexOf(marker);
        EXPECT_TRUE(ready.startsWith("vntsimandover: ")) << ready.toStdString();
        return at < 0 ? 1 : static_cast<quint16>(ready.mid(at + marker.size()).toUInt());
    }
    // Connects a client whose received bytes land in *got.
    bool connectClient(QTcpSocket& socket, quint16 port, QByteArray* got) {
        QObject::connect(&socket, &QTcpSocket::readyRead,
                         [&socket, got] { *got += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
        return PumpUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    static bool exchange(QTcpSocket& socket, QByteArray* got, const QByteArray& send,
                         const QByteArray& expect) {
        got->clear();
        socket.write(send);
        return PumpUntil([&] { return got->contains(expect); }, 5000);
    }

    QProcess sim_;
    QByteArray ready_;
};

} // namespace

TEST_F(SimAndoverProgram, ServesOneTelnetClientAtATime) {
    const quint16 port =
        start({QStringLiteral("--no-pacing"), QStringLiteral("--point"),
               QStringLiteral("MAT=61.5:DEG F"), QStringLiteral("--user"), QStringLiteral("op"),
               QStringLiteral("--password"), QStringLiteral("pw")});
    ASSERT_NE(port, 0);
    QTcpSocket socket;
    QByteArray got;
    ASSERT_TRUE(connectClient(socket, port, &got));
    // Options are refused; the panel offers none.
    ASSERT_TRUE(exchange(socket, &got, "\xFF\xFD\x01\xFF\xFB\x03", "\xFF\xFC\x01\xFF\xFE\x03"));
    ASSERT_TRUE(exchange(socket, &got, "\x1A", "[24;1H"));
    ASSERT_TRUE(exchange(socket, &got, "op\rpw\r", "R>"));
    ASSERT_TRUE(exchange(socket, &got, "\x1BOS", "[21;4H"));
    ASSERT_TRUE(exchange(socket, &got, "P DAT\r", "[21;4H"));
    EXPECT_TRUE(got.contains("DAT = 12.5 DEG F")) << got.toStdString();
    ASSERT_TRUE(exchange(socket, &got, "P mat\r", "[21;4H"));
    EXPECT_TRUE(got.contains("MAT = 61.5 DEG F")) << got.toStdString();

    // A second client takes the panel over: the first is let go (a driver that reconnects
    // after a lost link is never locked out by its own half-open connection), and the new
    // connection starts logged off.
    QTcpSocket second;
    QByteArray got2;
    ASSERT_TRUE(connectClient(second, port, &got2));
    EXPECT_TRUE(
        PumpUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
    ASSERT_TRUE(exchange(second, &got2, "P DAT\r\x1A", "[24;1H"));
    EXPECT_FALSE(got2.contains("DAT = ")) << got2.toStdString();
    ASSERT_TRUE(exchange(second, &got2, "op\rpw\r", "R>"));
    EXPECT_EQ(sim_.state(), QProcess::Running) << sim_.readAllStandardError().toStdString();
}

TEST_F(SimAndoverProgram, ServesAPseudoTerminalAcrossTheDriverReopeningItsEnd) {
    EnsureApp();
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("rx.log"));
    ASSERT_NE(start({QStringLiteral("--device"), pty.b(), QStringLiteral("--baud"),
                     QStringLiteral("19200"), QStringLiteral("--log"), log}),
              0);
    EXPECT_TRUE(ready_.startsWith("vntsimandover: panel PANEL1, 19200 baud on "))
        << ready_.toStdString();
    vnt::TComPort port;
    QByteArray got;
    QObject::connect(&port, &vnt::TComPort::dataAvailable,
                     [&got](const QByteArray& d) { got += d; });
    port.setDevicePath(pty.a());
    port.setBaudRate(19200);
    auto exchange = [&](const QByteArray& send, const QByteArray& expect) {
        got.clear();
        port.write(send);
        return PumpUntil([&] { return got.contains(expect); }, 5000);
    };
    ASSERT_TRUE(port.open()) << port.errorString().toStdString();
    ASSERT_TRUE(exchange("\x1A", "[24;1H"));
    ASSERT_TRUE(exchange("vnt\rvnt\r", "R>"));
    ASSERT_TRUE(exchange("\x1BOS", "[21;4H"));
    ASSERT_TRUE(exchange("P OAT\r", "[21;4H"));
    EXPECT_TRUE(got.contains("OAT = 41.2 DEG F")) << got.toStdString();
    // The driver's end closed and opened again: the panel still answers where it was.
    port.close();
    ASSERT_TRUE(port.open());
    ASSERT_TRUE(exchange("P DAT\r", "[21;4H"));
    EXPECT_TRUE(got.contains("DAT = 12.5 DEG F")) << got.toStdString();
    ASSERT_TRUE(PumpUntil(
        [&] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) && f.readAll().endsWith("P DAT\r");
        },
        5000));
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), "\x1Avnt\rvnt\r\x1BOSP OAT\rP DAT\r");
    EXPECT_EQ(sim_.state(), QProcess::Running) << sim_.readAllStandardError().toStdString();
}

TEST_F(SimAndoverProgram, RefusesBadOptions) {
    const QString program = QStringLiteral(VNT_BINARY_DIR) + QStringLiteral("/bin/vntsimandover");
    const QStringList bad[] = {
        {},
        {QStringLiteral("--listen"), QStringLiteral("0"), QStringLiteral("--device"),
         QStringLiteral("/dev/null")},
        {QStringLiteral("--listen"), QStringLiteral("70000")},
        {QStringLiteral("--listen"), QStringLiteral("0"), QStringLiteral("--point"),
         QStringLiteral("=5")},
        {QStringLiteral("--listen"), QStringLiteral("0"), QStringLiteral("--quicklist"),
         QStringLiteral("L=")},
        {QStringLiteral("--listen"), QStringLiteral("0"), QStringLiteral("--modem"),
         QStringLiteral("555")},
        {QStringLiteral("--listen"), QStringLiteral("0"), QStringLiteral("--alarm-every"),
         QStringLiteral("0")},
        {QStringLiteral("--listen"), QStringLiteral("0"), QStringLiteral("--panel"),
         QStringLiteral("A-B")},
    };
    for (const QStringList& args : bad) {
        QProcess p;
        p.start(program, args);
        ASSERT_TRUE(p.waitForFinished(5000));
        EXPECT_EQ(p.exitCode(), 2) << args.join(QLatin1Char(' ')).toStdString();
    }
}
