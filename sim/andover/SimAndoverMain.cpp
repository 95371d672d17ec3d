// vntsimandover: a simulated Infinity panel (or, with --ac256, an AC256 panel) on a serial
// device (usually one end of a pseudo-terminal pair) or on a loopback telnet port, for the demo
// and the end-to-end tests.
//
//   vntsimandover --device PATH | --listen PORT [--ac256] [--baud N] [--no-pacing] [--answer-ms N]
//                 [--panel NAME] [--user U --password P] [--point NAME=VALUE[:UNITS]]...
//                 [--quicklist LIST=NAME,NAME...]... [--alarm-every SECONDS]
//                 [--modem NUMBER] [--log FILE]
//
// The panel starts with demo content (points AHU1, AHU2, DAT, OAT, quick list AHU, schedule
// SCHED1, trend log DATLOG, two pending alarms, a memory image to dump); --point adds or replaces a point, --quicklist
// adds a list whose items are numbered 1, 2, ... in order. --listen serves one telnet client at
// a time on 127.0.0.1 (port 0: any free port); it offers no telnet option and refuses every one
// asked for; each connection starts logged off, and a new client takes over from the last one.
// --device keeps serving when the driver closes and reopens its end and opens the device again
// when it comes back. --modem puts a simulated Hayes modem in front (with --device): the driver
// dials NUMBER. --alarm-every prints an unsolicited alarm every SECONDS and queues it for
// VntAlarmPrint. --log appends every received byte to FILE. --ac256 serves an AC256 panel
// instead, with its own demo content (points AHU1, AHU2, DAT, OAT and history page 1); its
// alarms are only printed, and it has no quick lists.
//
// The first line on stdout, "vntsimandover: ..." (with "listening on 127.0.0.1:PORT" or "on
// PATH"), says the panel is being served.
#include "CommandLine.h"
#include "Clock.h"
#include "ComPort.h"
#include "SimAc256Panel.h"
#include "SimInfinityPanel.h"
#include "SimModem.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <type_traits>

using namespace vnt;

namespace {

constexpr int kMaxPendingAlarms = 20;

int Fail(const QString& text) {
    std::fprintf(stderr, "vntsimandover: %s\n", qPrintable(text));
    return 2;
}

bool IsName(const QString& text) {
    if (text.isEmpty() || text.size() > 32 || !text.at(0).isLetter()) {
        return false;
    }
    for (const QChar c : text) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('_') && c != QLatin1Char('.')) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(VNT_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A simulated Andover panel"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption device(QStringLiteral("device"), QStringLiteral("Serial device."),
                                    QStringLiteral("path"));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Telnet port on 127.0.0.1 (0: any)."),
                                    QStringLiteral("port"));
    const QCommandLineOption baud(QStringLiteral("baud"), QStringLiteral("Line speed."),
                                  QStringLiteral("n"), QStringLiteral("9600"));
    const QCommandLineOption noPacing(QStringLiteral("no-pacing"),
                                      QStringLiteral("Send at once, not at the baud rate."));
    const QCommandLineOption answerMs(QStringLiteral("answer-ms"),
                                      QStringLiteral("Delay before an answer."),
                                      QStringLiteral("ms"), QStringLiteral("30"));
    const QCommandLineOption panelOpt(QStringLiteral("panel"), QStringLiteral("Panel name."),
                                      QStringLiteral("name"), QStringLiteral("PANEL1"));
    const QCommandLineOption userOpt(QStringLiteral("user"), QStringLiteral("Logon user name."),
                                     QStringLiteral("user"), QStringLiteral("vnt"));
    const QCommandLineOption passwordOpt(QStringLiteral("password"),
                                         QStringLiteral("Logon password."),
                                         QStringLiteral("password"), QStringLiteral("vnt"));
    const QCommandLineOption pointOpt(QStringLiteral("point"), QStringLiteral("NAME=VALUE[:UNITS]"),
                                      QStringLiteral("point"));
    const QCommandLineOption listOpt(QStringLiteral("quicklist"),
                                     QStringLiteral("LIST=NAME,NAME..."), QStringLiteral("list"));
    const QCommandLineOption alarmOpt(QStringLiteral("alarm-every"),
                                      QStringLiteral("An unsolicited alarm every N seconds."),
                                      QStringLiteral("seconds"));
    const QCommandLineOption modemOpt(QStringLiteral("modem"),
                                      QStringLiteral("A modem in front; the number to dial."),
                                      QStringLiteral("number"));
    const QCommandLineOption ac256Opt(QStringLiteral("ac256"),
                                      QStringLiteral("An AC256 panel instead of an Infinity one."));
    const QCommandLineOption logOpt(QStringLiteral("log"),
                                    QStringLiteral("Append every received byte to this file."),
                                    QStringLiteral("file"));
    parser.addOptions({device, listen, baud, noPacing, answerMs, panelOpt, userOpt, passwordOpt,
                       pointOpt, listOpt, alarmOpt, modemOpt, logOpt, ac256Opt});
    if (!vnt::ParseCommandLine(parser, QCoreApplication::arguments())) {
        return vnt::ExitUsage;
    }

    if (parser.isSet(device) == parser.isSet(listen)) {
        return Fail(QStringLiteral("give one of --device and --listen"));
    }
    if (parser.isSet(modemOpt) && !parser.isSet(device)) {
        return Fail(QStringLiteral("--modem needs --device"));
    }
    if (parser.isSet(ac256Opt) && parser.isSet(listOpt)) {
        return Fail(QStringLiteral("--quicklist is for Infinity panels"));
    }
    bool ok = false;
    const int rate = parser.value(baud).toInt(&ok);
    if (!ok || rate <= 0) {
        return Fail(QStringLiteral("bad --baud"));
    }
    const int answer = parser.value(answerMs).toInt(&ok);
    if (!ok || answer < 0) {
        return Fail(QStringLiteral("bad --answer-ms"));
    }
    int alarmSecs = 0;
    if (parser.isSet(alarmOpt)) {
        alarmSecs = parser.value(alarmOpt).toInt(&ok);
        if (!ok || alarmSecs <= 0) {
            return Fail(QStringLiteral("bad --alarm-every"));
        }
    }
    int listenPort = 0;
    if (parser.isSet(listen)) {
        listenPort = parser.value(listen).toInt(&ok);
        if (!ok || listenPort < 0 || listenPort > 65535) {
            return Fail(QStringLiteral("bad --listen"));
        }
    }
    const QString panelName = parser.value(panelOpt);
    if (!IsName(panelName)) {
        return Fail(QStringLiteral("bad --panel"));
    }

    // The panel is set up completely before the line opens, so a bad option never touches it.
    TComPort port;
    std::unique_ptr<sim::TSimModem> modem;
    std::unique_ptr<sim::TSimInfinityPanel> panel;
    std::unique_ptr<sim::TSimAc256Panel> ac256;
    QPointer<QTcpSocket> client;
    const QString path = parser.value(device);
    if (parser.isSet(ac256Opt)) {
        if (parser.isSet(modemOpt)) {
            modem = std::make_unique<sim::TSimModem>(&port);
            ac256 = sim::AttachAc256Panel(*modem, parser.value(modemOpt));
        } else if (parser.isSet(device)) {
            ac256 = std::make_unique<sim::TSimAc256Panel>(&port);
        } else {
            ac256 = std::make_unique<sim::TSimAc256Panel>([&client](const QByteArray& data) {
                if (client) {
                    client->write(sim::TSimTelnetFilter::encode(data));
                }
            });
        }
    } else if (parser.isSet(modemOpt)) {
        modem = std::make_unique<sim::TSimModem>(&port);
        panel = sim::AttachInfinityPanel(*modem, parser.value(modemOpt));
    } else if (parser.isSet(device)) {
        panel = std::make_unique<sim::TSimInfinityPanel>(&port);
    } else {
        panel = std::make_unique<sim::TSimInfinityPanel>([&client](const QByteArray& data) {
            if (client) {
                client->write(sim::TSimTelnetFilter::encode(data));
            }
        });
    }
    // The calls both panels answer alike go to the one being served.
    const auto withPanel = [&](const auto& f) {
        if (ac256) {
            f(*ac256);
        } else {
            f(*panel);
        }
    };
    withPanel([&](auto& p) {
        p.setKeepLogs(false);
        p.setBaudRate(rate);
        p.setPacing(!parser.isSet(noPacing));
        p.setAnswerDelayMs(answer);
        p.panelName = panelName;
        p.userName = parser.value(userOpt);
        p.password = parser.value(passwordOpt);
        p.addDemoContent();
    });

    for (const QString& entry : parser.values(pointOpt)) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        const QString name = entry.left(eq);
        if (eq < 0 || !IsName(name)) {
            return Fail(QStringLiteral("bad --point %1").arg(entry));
        }
        const QString rest = entry.mid(eq + 1);
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        sim::TSimAndoverPoint point;
        point.value = colon < 0 ? rest : rest.left(colon);
        point.units = colon < 0 ? QString() : rest.mid(colon + 1);
        withPanel([&](auto& p) {
            if (sim::TSimAndoverPoint* existing = p.findPoint(name)) {
                *existing = point;
            } else {
                p.points[name] = point;
            }
        });
    }
    for (const QString& entry : parser.values(listOpt)) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        const QString list = entry.left(eq);
        const QStringList names = entry.mid(eq + 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (eq < 0 || !IsName(list) || names.isEmpty() || names.size() > 9 * 60) {
            return Fail(QStringLiteral("bad --quicklist %1").arg(entry));
        }
        std::vector<std::pair<int, QString>> items;
        for (int i = 0; i < names.size(); ++i) {
            if (!IsName(names[i])) {
                return Fail(QStringLiteral("bad --quicklist %1").arg(entry));
            }
            items.emplace_back(i + 1, names[i]);
        }
        panel->quickLists[list] = items;
    }

    std::unique_ptr<QFile> log;
    if (parser.isSet(logOpt)) {
        log = std::make_unique<QFile>(parser.value(logOpt));
        if (!log->open(QIODevice::WriteOnly | QIODevice::Append)) {
            return Fail(QStringLiteral("cannot open %1").arg(parser.value(logOpt)));
        }
        withPanel([&](auto& p) {
            QObject::connect(&p, &std::remove_reference_t<decltype(p)>::received, &app,
                             [&log](const QByteArray& data) {
                                 log->write(data);
                                 log->flush();
                             });
        });
    }

    int alarmCount = 0;
    Timer alarmTimer([&] {
        ++alarmCount;
        const QString text = sim::TSimInfinityPanel::AlarmText(
            'A', 1, QStringLiteral("Simulated alarm %1").arg(alarmCount), QStringLiteral("OAT"));
        if (ac256) {
            ac256->injectAlarm(text);
            return;
        }
        panel->pendingAlarms.append(text);
        while (panel->pendingAlarms.size() > kMaxPendingAlarms) {
            panel->pendingAlarms.removeFirst();
        }
        panel->injectAlarm(text);
    });
    if (alarmSecs > 0) {
        alarmTimer.start(alarmSecs * 1000);
    }

    QTcpServer server;
    sim::TSimTelnetFilter telnet;
    QTimer reopen;
    if (parser.isSet(listen)) {
        QObject::connect(&server, &QTcpServer::newConnection, &app, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                if (QTcpSocket* old = client.data()) {
                    // One client at a time: the newest. A driver that reconnects after a lost
                    // link is never locked out by its own half-open connection.
                    client = nullptr;
                    old->disconnectFromHost();
                }
                client = socket;
                telnet.reset();
                withPanel([](auto& p) { p.resetLine(); });
                QObject::connect(socket, &QTcpSocket::readyRead, &app, [&, socket] {
                    if (client != socket) {
                        socket->readAll(); // a client that was let go
                        return;
                    }
                    QByteArray data;
                    QByteArray reply;
                    telnet.decode(socket->readAll(), &data, &reply);
                    if (!reply.isEmpty()) {
                        socket->write(reply);
                    }
                    withPanel([&](auto& p) { p.feed(data); });
                });
                QObject::connect(socket, &QTcpSocket::disconnected, &app, [&, socket] {
                    if (client == socket) {
                        client = nullptr;
                        withPanel([](auto& p) { p.resetLine(); });
                    }
                    socket->deleteLater();
                });
            }
        });
        if (!server.listen(QHostAddress::LocalHost, static_cast<quint16>(listenPort))) {
            std::fprintf(stderr, "vntsimandover: %s\n", qPrintable(server.errorString()));
            return 1;
        }
        std::fprintf(stdout, "vntsimandover: panel %s, %d baud, listening on 127.0.0.1:%u\n",
                     qPrintable(panelName), rate, static_cast<unsigned>(server.serverPort()));
    } else {
        port.setDevicePath(path);
        port.setDataBits(8);
        port.setBaudRate(rate);
        if (!port.open()) {
            std::fprintf(stderr, "vntsimandover: %s\n", qPrintable(port.errorString()));
            return 1;
        }
        // The device went away (the pseudo-terminal pair ended): open it again once it is back.
        reopen.setInterval(200);
        QObject::connect(&reopen, &QTimer::timeout, &app, [&] {
            if (QFileInfo::exists(path) && port.open()) {
                reopen.stop();
                withPanel([](auto& p) { p.resetLine(); });
                std::fprintf(stderr, "vntsimandover: %s is back\n", qPrintable(path));
            }
        });
        QObject::connect(&port, &TComPort::linkLost, &app, [&](const QString& why) {
            std::fprintf(stderr, "vntsimandover: %s\n", qPrintable(why));
            if (modem) {
                modem->hangUpFromRemote();
            }
            withPanel([](auto& p) { p.resetLine(); });
            reopen.start();
        });
        std::fprintf(
            stdout, "vntsimandover: panel %s, %d baud%s on %s\n", qPrintable(panelName), rate,
            modem ? qPrintable(QStringLiteral(", behind modem %1").arg(parser.value(modemOpt)))
                  : "",
            qPrintable(path));
    }
    std::fflush(stdout);
    return QCoreApplication::exec();
}
