// vntsimmodem: the simulated Hayes modem on a serial device (usually one end of a
// pseudo-terminal pair), for the demo and the end-to-end tests.
//
//   vntsimmodem --device PATH [--number DIGITS=KIND ...] [--guard-ms N] [--answer-ms N]
//
// KIND: echo (answers and echoes data), tcp:HOST:PORT (answers and bridges to a simulated
// device listening there; loopback hosts only), busy, nocarrier, silent (never answers).
#include "CommandLine.h"
#include "ComPort.h"
#include "SimModem.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <cstdio>

using vnt::sim::TSimCallee;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(VNT_VERSION));
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption device(QStringLiteral("device"), QStringLiteral("Serial device."),
                              QStringLiteral("path"));
    QCommandLineOption number(QStringLiteral("number"), QStringLiteral("DIGITS=KIND"),
                              QStringLiteral("entry"));
    QCommandLineOption guard(QStringLiteral("guard-ms"), QStringLiteral("Escape guard time."),
                             QStringLiteral("ms"), QStringLiteral("500"));
    QCommandLineOption answer(QStringLiteral("answer-ms"), QStringLiteral("Ring time."),
                              QStringLiteral("ms"), QStringLiteral("1000"));
    parser.addOptions({device, number, guard, answer});
    if (!vnt::ParseCommandLine(parser, QCoreApplication::arguments())) {
        return vnt::ExitUsage;
    }
    if (!parser.isSet(device)) {
        std::fprintf(stderr, "vntsimmodem: --device is required\n");
        return 2;
    }

    vnt::TComPort port;
    port.setDevicePath(parser.value(device));
    port.setBaudRate(9600);
    if (!port.open()) {
        std::fprintf(stderr, "vntsimmodem: %s\n", qPrintable(port.errorString()));
        return 1;
    }
    QObject::connect(&port, &vnt::TComPort::linkLost, &app, [] { QCoreApplication::quit(); });

    vnt::sim::TSimModem modem(&port);
    modem.setGuardMs(parser.value(guard).toInt());
    modem.setAnswerMs(parser.value(answer).toInt());
    for (const QString& entry : parser.values(number)) {
        const auto eq = entry.indexOf(QLatin1Char('='));
        if (eq < 1) {
            std::fprintf(stderr, "vntsimmodem: bad --number %s\n", qPrintable(entry));
            return 2;
        }
        const QString digits = entry.left(eq);
        const QString kind = entry.mid(eq + 1);
        TSimCallee callee;
        if (kind == QLatin1String("echo")) {
            callee.onData = [&modem](const QByteArray& d) { modem.sendFromRemote(d); };
        } else if (kind.startsWith(QLatin1String("tcp:"))) {
            const QStringList parts = kind.split(QLatin1Char(':'));
            const QHostAddress host(parts.value(1));
            const quint16 tcpPort = parts.value(2).toUShort();
            if (parts.size() != 3 || !host.isLoopback() || tcpPort == 0) {
                std::fprintf(stderr, "vntsimmodem: tcp callee must be a loopback host:port\n");
                return 2;
            }
            auto* socket = new QTcpSocket(&app);
            QObject::connect(socket, &QTcpSocket::readyRead, &modem,
                             [socket, &modem] { modem.sendFromRemote(socket->readAll()); });
            QObject::connect(socket, &QTcpSocket::disconnected, &modem,
                             [&modem] { modem.hangUpFromRemote(); });
            callee.onConnect = [socket, host, tcpPort] { socket->connectToHost(host, tcpPort); };
            callee.onData = [socket](const QByteArray& d) { socket->write(d); };
            callee.onHangUp = [socket] { socket->disconnectFromHost(); };
        } else if (kind == QLatin1String("busy")) {
            callee.kind = TSimCallee::Kind::Busy;
        } else if (kind == QLatin1String("nocarrier")) {
            callee.kind = TSimCallee::Kind::NoCarrier;
        } else if (kind == QLatin1String("silent")) {
            callee.kind = TSimCallee::Kind::NeverAnswers;
        } else {
            std::fprintf(stderr, "vntsimmodem: unknown kind %s\n", qPrintable(kind));
            return 2;
        }
        modem.addNumber(digits, std::move(callee));
    }
    return QCoreApplication::exec();
}
