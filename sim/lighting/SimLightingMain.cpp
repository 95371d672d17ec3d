// vntsimlighting: a simulated lighting panel line on a serial device (usually one end of a
// pseudo-terminal pair), for the demo and the end-to-end tests.
//
//   vntsimlighting --device PATH [--baud N] [--no-pacing] [--ilc]
//                  --panel 1=Lobby --panel 2 --panel 5=Garage
//                  [--fault N=silent|rejecting|wronglength|noise|late:MS|oversized|io99|longname
//                          |reject:COUNT]
//                  [--output N-K=1] [--input N-K=1|2|3] [--modem NUMBER] [--log FILE]
//                  [--token-ms N] [--hold-ms N] [--reply-ms N] [--answer-ms N]
//
// Only the panels listed with --panel are on the line. --output and --input preset point K of
// panel N. --ilc answers every request without the line handshake (no tokens). --modem puts a
// simulated Hayes modem in front of the line: the driver dials NUMBER and talks to the panels
// in data mode. --log appends every received byte to FILE. The line keeps serving when the
// driver closes and reopens its end; when the device itself goes away (the pseudo-terminal
// pair ends) it is opened again as soon as it is back.
#include "CommandLine.h"
#include "ComPort.h"
#include "SimLightingBus.h"
#include "SimModem.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <memory>

using namespace vnt;

namespace {

int Fail(const QString& text) {
    std::fprintf(stderr, "vntsimlighting: %s\n", qPrintable(text));
    return 2;
}

// "N-K=V": panel N, point K, value V; false when it does not parse or is out of range.
bool ParsePoint(const QString& text, int maxValue, int* panel, int* point, int* value) {
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    const QStringList where = text.left(eq).split(QLatin1Char('-'));
    bool okPanel = false;
    bool okPoint = false;
    bool okValue = false;
    *panel = where.value(0).toInt(&okPanel);
    *point = where.value(1).toInt(&okPoint);
    *value = eq < 0 ? -1 : text.mid(eq + 1).toInt(&okValue);
    return where.size() == 2 && okPanel && okPoint && okValue && *panel >= 1 && *panel <= 64 &&
           *point >= 1 && *point <= sim::TSimPanel::kPoints && *value >= 0 && *value <= maxValue;
}

bool ApplyFault(sim::TSimPanel& p, const QString& kind) {
    const QStringList parts = kind.toLower().split(QLatin1Char(':'));
    const QString k = parts.value(0);
    bool ok = true;
    if (k == QStringLiteral("silent")) {
        p.silent = true;
    } else if (k == QStringLiteral("rejecting")) {
        p.rejecting = true;
    } else if (k == QStringLiteral("wronglength")) {
        p.wrongLength = true;
    } else if (k == QStringLiteral("noise")) {
        p.noise = QByteArray(sim::kDefaultNoise);
    } else if (k == QStringLiteral("late")) {
        p.lateMs = parts.value(1).toInt(&ok);
        ok = ok && p.lateMs >= 0;
    } else if (k == QStringLiteral("oversized")) {
        p.oversized = true;
    } else if (k == QStringLiteral("io99")) {
        p.ioCount99 = true;
    } else if (k == QStringLiteral("longname")) {
        p.longName = true;
    } else if (k == QStringLiteral("reject")) {
        p.rejectNext = parts.value(1).toInt(&ok);
        ok = ok && p.rejectNext >= 0;
    } else {
        ok = false;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(VNT_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated lighting panels on a serial device"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption device(QStringLiteral("device"), QStringLiteral("Serial device."),
                                    QStringLiteral("path"));
    const QCommandLineOption baud(QStringLiteral("baud"), QStringLiteral("Line speed."),
                                  QStringLiteral("n"), QStringLiteral("38400"));
    const QCommandLineOption noPacing(
        QStringLiteral("no-pacing"), QStringLiteral("Send answers at once, not at the baud rate."));
    const QCommandLineOption ilc(QStringLiteral("ilc"), QStringLiteral("No line handshake."));
    const QCommandLineOption panelOpt(QStringLiteral("panel"), QStringLiteral("N[=NAME]"),
                                      QStringLiteral("panel"));
    const QCommandLineOption faultOpt(QStringLiteral("fault"), QStringLiteral("N=KIND"),
                                      QStringLiteral("fault"));
    const QCommandLineOption outputOpt(QStringLiteral("output"), QStringLiteral("N-K=0|1"),
                                       QStringLiteral("output"));
    const QCommandLineOption inputOpt(QStringLiteral("input"), QStringLiteral("N-K=0|1|2|3"),
                                      QStringLiteral("input"));
    const QCommandLineOption modemOpt(QStringLiteral("modem"),
                                      QStringLiteral("A modem in front; the number to dial."),
                                      QStringLiteral("number"));
    const QCommandLineOption logOpt(QStringLiteral("log"),
                                    QStringLiteral("Append every received byte to this file."),
                                    QStringLiteral("file"));
    const QCommandLineOption tokenMs(QStringLiteral("token-ms"), QStringLiteral("Token interval."),
                                     QStringLiteral("ms"), QStringLiteral("50"));
    const QCommandLineOption holdMs(QStringLiteral("hold-ms"), QStringLiteral("Line hold timeout."),
                                    QStringLiteral("ms"), QStringLiteral("5000"));
    const QCommandLineOption replyMs(QStringLiteral("reply-ms"), QStringLiteral("Answer delay."),
                                     QStringLiteral("ms"), QStringLiteral("20"));
    const QCommandLineOption answerMs(QStringLiteral("answer-ms"),
                                      QStringLiteral("Modem ring time."), QStringLiteral("ms"),
                                      QStringLiteral("1000"));
    parser.addOptions({device, baud, noPacing, ilc, panelOpt, faultOpt, outputOpt, inputOpt,
                       modemOpt, logOpt, tokenMs, holdMs, replyMs, answerMs});
    if (!vnt::ParseCommandLine(parser, QCoreApplication::arguments())) {
        return vnt::ExitUsage;
    }
    if (!parser.isSet(device)) {
        return Fail(QStringLiteral("--device is required"));
    }
    const QString path = parser.value(device);
    const int rate = parser.value(baud).toInt();
    if (rate <= 0) {
        return Fail(QStringLiteral("bad --baud"));
    }

    // The line is set up completely before the device opens, so a bad option never touches it.
    TComPort port;
    port.setDevicePath(path);
    port.setDataBits(8);
    port.setBaudRate(rate);

    std::unique_ptr<sim::TSimModem> modem;
    std::unique_ptr<sim::TSimLightingBus> bus;
    if (parser.isSet(modemOpt)) {
        modem = std::make_unique<sim::TSimModem>(&port);
        modem->setAnswerMs(parser.value(answerMs).toInt());
        bus = sim::AttachLightingBus(*modem, parser.value(modemOpt));
    } else {
        bus = std::make_unique<sim::TSimLightingBus>(&port);
    }
    bus->setKeepLogs(false);
    bus->setBaudRate(rate);
    bus->setPacing(!parser.isSet(noPacing));
    bus->setTokenMode(!parser.isSet(ilc));
    bus->setTokenIntervalMs(parser.value(tokenMs).toInt());
    bus->setHoldTimeoutMs(parser.value(holdMs).toInt());
    bus->setReplyDelayMs(parser.value(replyMs).toInt());

    QStringList listed;
    for (const QString& entry : parser.values(panelOpt)) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        bool ok = false;
        const int n = entry.left(eq).toInt(&ok);
        if (!ok || n < 1 || n > 64) {
            return Fail(QStringLiteral("bad --panel %1").arg(entry));
        }
        bus->addPanel(n, eq < 0 ? QByteArray() : entry.mid(eq + 1).toLatin1());
        listed << QString::number(n);
    }
    for (const QString& entry : parser.values(faultOpt)) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        bool ok = false;
        const int n = entry.left(eq).toInt(&ok);
        if (eq < 0 || !ok || n < 1 || n > 64 || !ApplyFault(bus->panel(n), entry.mid(eq + 1))) {
            return Fail(QStringLiteral("bad --fault %1").arg(entry));
        }
    }
    for (const QString& entry : parser.values(outputOpt)) {
        int n = 0;
        int k = 0;
        int v = 0;
        if (!ParsePoint(entry, 1, &n, &k, &v)) {
            return Fail(QStringLiteral("bad --output %1").arg(entry));
        }
        bus->panel(n).setOutputs(k, k, v != 0);
    }
    for (const QString& entry : parser.values(inputOpt)) {
        int n = 0;
        int k = 0;
        int v = 0;
        if (!ParsePoint(entry, 3, &n, &k, &v)) {
            return Fail(QStringLiteral("bad --input %1").arg(entry));
        }
        bus->panel(n).setInputs(k, k, v);
    }

    std::unique_ptr<QFile> log;
    if (parser.isSet(logOpt)) {
        log = std::make_unique<QFile>(parser.value(logOpt));
        if (!log->open(QIODevice::WriteOnly | QIODevice::Append)) {
            return Fail(QStringLiteral("cannot open %1").arg(parser.value(logOpt)));
        }
        QObject::connect(bus.get(), &sim::TSimLightingBus::received, &app,
                         [&log](const QByteArray& data) {
                             log->write(data);
                             log->flush();
                         });
    }

    if (!port.open()) {
        std::fprintf(stderr, "vntsimlighting: %s\n", qPrintable(port.errorString()));
        return 1;
    }

    // The device went away (the pseudo-terminal pair ended): open it again once it is back.
    QTimer reopen;
    reopen.setInterval(200);
    QObject::connect(&reopen, &QTimer::timeout, &app, [&] {
        if (QFileInfo::exists(path) && port.open()) {
            reopen.stop();
            bus->resetLine();
            std::fprintf(stderr, "vntsimlighting: %s is back\n", qPrintable(path));
        }
    });
    QObject::connect(&port, &TComPort::linkLost, &app, [&](const QString& why) {
        std::fprintf(stderr, "vntsimlighting: %s\n", qPrintable(why));
        if (modem) {
            modem->hangUpFromRemote();
        }
        bus->resetLine();
        reopen.start();
    });

    std::fprintf(stdout, "vntsimlighting: panels %s, %s, %d baud%s on %s\n",
                 listed.isEmpty() ? "none" : qPrintable(listed.join(QLatin1Char(','))),
                 parser.isSet(ilc) ? "no handshake" : "token line", rate,
                 modem ? qPrintable(QStringLiteral(", behind modem %1").arg(parser.value(modemOpt)))
                       : "",
                 qPrintable(path));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
