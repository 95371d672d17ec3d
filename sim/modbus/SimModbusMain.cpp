// vntsimmodbus: simulated Modbus slaves on a serial device (a pseudo-terminal for the demo).
//   vntsimmodbus --device /dev/pts/7 [--rtu] [--echo] --slave 1 --slave 2=silent
//                --slave 3=exception:2 --slave 4=badchecksum --slave 5=wrongaddress
//                --slave 6=late:300 --slave 8=late:500:2 --slave 7=split:2:20
//                --value 1-HReg1=300 --value 1-Out5=1
// late:MS:N answers every Nth request MS late and the others at once; --echo sends every byte
// of the master straight back first, as an echoing RS-485 adapter does.
#include "CommandLine.h"
#include "ComPort.h"
#include "SimModbusSlave.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

using namespace vnt;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(VNT_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated Modbus slaves on a serial device"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(
        {QStringLiteral("device"), QStringLiteral("Serial device."), QStringLiteral("path")});
    parser.addOption({QStringLiteral("rtu"), QStringLiteral("RTU framing (default ASCII).")});
    parser.addOption({QStringLiteral("echo"), QStringLiteral("Echo the master's bytes first.")});
    parser.addOption(
        {QStringLiteral("slave"), QStringLiteral("ADDRESS[=MODE]"), QStringLiteral("slave")});
    parser.addOption(
        {QStringLiteral("value"), QStringLiteral("POINT=VALUE"), QStringLiteral("value")});
    if (!vnt::ParseCommandLine(parser, QCoreApplication::arguments())) {
        return vnt::ExitUsage;
    }

    TComPort port;
    port.setDevicePath(parser.value(QStringLiteral("device")));
    port.setDataBits(8);
    if (!port.open()) {
        std::fprintf(stderr, "vntsimmodbus: %s\n", qPrintable(port.errorString()));
        return 1;
    }
    const bool rtu = parser.isSet(QStringLiteral("rtu"));
    sim::TSimModbusSlaves slaves(&port, rtu ? modbus::TFraming::Rtu : modbus::TFraming::Ascii);
    slaves.setEcho(parser.isSet(QStringLiteral("echo")));
    for (const QString& slaveOption : parser.values(QStringLiteral("slave"))) {
        const QStringList parts = slaveOption.split(QLatin1Char('='));
        const int address = parts.value(0).toInt();
        if (address < 1 || address > 255) {
            std::fprintf(stderr, "vntsimmodbus: bad slave %s\n", qPrintable(slaveOption));
            return 2;
        }
        sim::TSlaveUnit& u = slaves.unit(address);
        const QStringList mode = parts.value(1).split(QLatin1Char(':'));
        const QString m = mode.value(0).toLower();
        if (m == QStringLiteral("silent")) {
            u.mode = sim::TSlaveMode::Silent;
        } else if (m == QStringLiteral("badchecksum")) {
            u.mode = sim::TSlaveMode::BadChecksum;
        } else if (m == QStringLiteral("wrongaddress")) {
            u.mode = sim::TSlaveMode::WrongAddress;
        } else if (m == QStringLiteral("exception")) {
            u.mode = sim::TSlaveMode::Exception;
            u.exceptionCode = mode.value(1, QStringLiteral("2")).toInt();
        } else if (m == QStringLiteral("late")) {
            u.lateMs = mode.value(1).toInt();
            u.lateEvery = mode.value(2).toInt();
        } else if (m == QStringLiteral("split")) {
            u.splitBytes = mode.value(1).toInt();
            u.splitGapMs = mode.value(2).toInt();
        }
    }
    for (const QString& slaveOption : parser.values(QStringLiteral("value"))) {
        const qsizetype eq = slaveOption.indexOf(QLatin1Char('='));
        if (eq < 0 || !slaves.setPoint(slaveOption.left(eq), slaveOption.mid(eq + 1).toInt())) {
            std::fprintf(stderr, "vntsimmodbus: bad value %s\n", qPrintable(slaveOption));
            return 2;
        }
    }
    std::fprintf(stdout, "vntsimmodbus: %s slaves on %s\n", rtu ? "RTU" : "ASCII",
                 qPrintable(parser.value(QStringLiteral("device"))));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
