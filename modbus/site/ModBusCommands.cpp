// The Modbus window's host commands: what each pending operation does on its tick, and the
// SENDCOMMAND sub-command of DRIVERCOMMAND.
#include "Clock.h"
#include "ComDriverCommon.h"
#include "ComMain.h"
#include "ComPort.h"
#include "DriverCommands.h"
#include "Logging.h"
#include "ModBusFrm.h"
#include "ModBusStrings.h"
#include "StrLib.h"
#include "StringTable.h"
#include "VntDeviceDriver.h"

#include <QLocale>
#include <QScopedValueRollback>
#include <cmath>
#include <limits>

namespace vnt {

namespace {

// A number too large even for a double ("1e400"): out of every register's range, where a text
// that is no number at all reads as 0.
bool OverflowsDouble(const QString& value) {
    QString text = value;
    // Leading spaces are stripped, then only the first word before any '%' is converted.
    while (text.startsWith(QLatin1Char(' '))) {
        text.remove(0, 1);
    }
    text = text.section(QLatin1Char(' '), 0, 0).section(QLatin1Char('%'), 0, 0);
    bool ok = false;
    const double number = text.toDouble(&ok);
    // Counts as too large only when the conversion reports failure yet yields an infinity.
    return !ok && std::isinf(number);
}

long long ModifyNumber(const QString& value) {
    const QString upper = value.toUpper();
    // "-ON" is tested before "ON" because every text containing it also contains "ON"; the tests
    // are case-insensitive.
    if (upper.contains(QStringLiteral("-ON"))) {
        return -1;
    }
    if (upper.contains(QStringLiteral("ON"))) {
        return 1;
    }
    if (upper.contains(QStringLiteral("OFF"))) {
        return 0;
    }
    const double x = StrToRealOrSwitch(value);
    if (OverflowsDouble(value) || !std::isfinite(x) || std::fabs(x) > 1e15) {
        return std::numeric_limits<long long>::max(); // refused below as out of range
    }
    // Truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<long long>(std::trunc(x));
}

} // namespace

bool TModBusForm::ReadyForCommand() {
    return !scanExchangeInProgress(); // the scan's exchange ends first; the command runs at its end
}

void TModBusForm::setUpCommands() {
    // SENDDATA, POINTGETDISABLED, GETSCHEDULE and SETSCHEDULE are not offered.
    SetCommandTable({
        {CmdSiteTime, [this] { commandSiteTime(); }},
        {CmdSiteStatus, [this] { commandSiteStatus(); }},
        {CmdPointVerify, [this] { commandPointVerify(); }},
        {CmdPointModify, [this] { commandPointModify(); }},
        {CmdPointGetValue, [this] { commandPointGetValue(); }},
        {CmdGetAlarms, [this] { RunNoAlarms(); }},
        {CmdGetTrendData, [this] { commandGetTrendData(); }},
    });
}

void TModBusForm::commandSiteTime() {
    const QDateTime now = Clock::instance().localTime();
    ResultData = QStringList{QStringLiteral("SITETIME=") +
                                 QLocale::system().toString(now, QLocale::ShortFormat),
                             QString()};
    FinishCommand(true);
}

void TModBusForm::commandSiteStatus() {
    // Offline still finishes as a success, with the description and the offline text as its
    // result.
    if (!IsOnline()) {
        ResultData = QStringList{Site.Description, modbus::text::Offline};
        FinishCommand(true);
        return;
    }
    const QDateTime now = Clock::instance().localTime();
    const QLocale locale = QLocale::system();
    ResultData =
        QStringList{QStringLiteral("Site: ") + Site.Description,
                    QString(),
                    QStringLiteral("Date: ") + locale.toString(now.date(), QLocale::ShortFormat),
                    QStringLiteral("Time: ") + now.toString(QStringLiteral("hh:mmap")),
                    QString(),
                    QStringLiteral("Protocol: ") + labelText(QStringLiteral("ProtocolLbl")),
                    QStringLiteral("Comport: ") + labelText(QStringLiteral("PortLbl")),
                    QStringLiteral("Baud: ") + labelText(QStringLiteral("BaudLbl")),
                    QStringLiteral("Parity: ") + labelText(QStringLiteral("ParityLbl")),
                    QStringLiteral("Stop Bits: ") + labelText(QStringLiteral("StopBitsLbl"))};
    FinishCommand(true);
}

void TModBusForm::commandPointVerify() {
    const QString name = StringOr(CommandParams, QStringLiteral("POINTNAME"));
    const QString address = StringOr(CommandParams, QStringLiteral("POINTADDRESS"));
    // The result gives the address in the form FormatPointAddress writes, not as received.
    const modbus::TPointAddress a = modbus::ParsePointAddress(address.toStdString());
    if (!a.valid) {
        FinishCommand(false, modbus::text::AddressFormat);
        return;
    }
    SetErrorText({});
    ResultData = QStringList{
        QStringLiteral("POINTNAME=") + name,
        QStringLiteral("POINTADDRESS=") +
            QString::fromStdString(modbus::FormatPointAddress(a.device, a.type, a.number)),
        QString()};
    FinishCommand(true);
}

void TModBusForm::commandGetTrendData() {
    // Yields one empty string for each parameter after the first; with one parameter or none the
    // list is empty.
    const qsizetype n = ParamCount(CommandParams);
    QVariantList result;
    for (qsizetype i = 1; i < n; ++i) {
        result.append(QString());
    }
    ResultData = result;
    FinishCommand(true);
}

bool TModBusForm::readOnce(const QString& address) {
    const std::optional<std::string> text = modbus::BuildReadRequestText(address.toStdString());
    // Nothing is sent when the address builds no request, the link is lost or the window is
    // released.
    if (!text || LinkLost() || isReleased()) {
        return false;
    }
    const QString hex = QString::fromStdString(*text);
    // exchangeActive_ stays true for this call only and is restored on every return path.
    const QScopedValueRollback<bool> active(exchangeActive_, true);
    waitLineFree(hex);
    if (!sendRequest(hex)) {
        // A failed send leaves no capture running.
        capturing_ = false;
        return false;
    }
    if (framing() == modbus::TFraming::Rtu) {
        // Waits up to 10 rounds of 2 ticks. A round ends early on a complete frame, and the wait
        // stops when a round brought no new byte or the window was released.
        for (int i = 0; i < 10; ++i) {
            const std::size_t before = reply_.received();
            if (waitTicks(2, [this] { return captureComplete(); })) {
                break;
            }
            if (reply_.received() == before || isReleased()) {
                break;
            }
        }
        const bool whole = captureComplete();
        finishCapture();
        // A read succeeds only with more than 2 reply bytes, a passing check and no device
        // exception.
        const bool ok = reply_.reply().size() > 2 && validateCapture() && ExceptionCode == 0;
        // The exchange counts as answered when a whole frame arrived or the reply passed.
        endExchange(whole || ok);
        return ok;
    }
    // ASCII waits up to 20 single ticks for the reply line to end.
    for (int i = 0; i < 20 && !captureComplete() && !isReleased(); ++i) {
        waitTicks(1, [this] { return captureComplete(); });
    }
    const bool ended = captureComplete();
    finishCapture();
    // Judged before the exchange ends, so that its end knows whether it was answered.
    const bool judged = ended && reply_.reply().size() > 2;
    const bool ok = judged && validateCapture() && ExceptionCode == 0;
    endExchange(ended);
    if (judged) {
        return ok;
    }
    // The port is reopened only when no line end came and not a single reply byte arrived.
    if (!ended && reply_.reply().empty()) {
        ReopenPort();
    }
    return false;
}

void TModBusForm::commandPointGetValue() {
    // Busy is set for the read and then recomputed from any pending operation or blockChecked().
    Busy = true;
    const QStringList fields = BraceFields(StringOr(CommandParams, QStringLiteral("POINT")));
    // Field 1 of the braced POINT parameter is the address; a missing field gives an empty
    // address, which fails to parse.
    const QString address = fields.value(1);
    const modbus::TPointAddress a = modbus::ParsePointAddress(address.toStdString());
    bool ok = false;
    if (fields.size() >= 2 && a.valid) {
        ok = readOnce(address);
    }
    if (ok) {
        ResultData =
            QStringList{QStringLiteral("VALUE=") +
                            QString::fromStdString(modbus::ReplyValueText(a.type, ReplyData)),
                        QString()};
        SetErrorText({});
        FinishCommand(true);
    } else {
        FinishCommand(false, modbus::text::CouldNotRead);
    }
    Busy = PendingOperation != OpNone || blockChecked();
    if (!ok) {
        qCInfo(lcModbus).noquote() << Site.Description << "- POINTGETVALUE" << address
                                   << "failed";
    }
}

void TModBusForm::commandPointModify() {
    auto fail = [this] { FinishCommand(false, modbus::text::CouldNotModify); };
    if (!IsOnline()) {
        fail();
        return;
    }
    const QStringList fields = BraceFields(StringOr(CommandParams, QStringLiteral("POINT")));
    // The third field holds the assignment, such as "=1".
    if (fields.size() < 3) {
        fail();
        return;
    }
    const QString assignment = fields.at(2);
    const qsizetype eq = assignment.indexOf(QLatin1Char('='));
    // Without '=', only the first character of the assignment is dropped.
    const QString value = eq >= 0 ? assignment.mid(eq + 1) : assignment.mid(1);
    const modbus::TPointAddress a = modbus::ParsePointAddress(fields.at(1).toStdString());
    if (value.isEmpty() || !a.valid) {
        fail();
        return;
    }
    const long long number = ModifyNumber(value);
    const std::optional<std::string> request = modbus::BuildWriteRequestText(a, number);
    if (!request) {
        fail(); // read-only type, or a register value the 16-bit field cannot hold
        return;
    }
    // A send that returns no bytes, or any device exception code, counts as a failed write.
    if (SendRaw(QString::fromStdString(*request)) <= 0 || ExceptionCode != 0) {
        fail();
        return;
    }
    const QString key =
        QString::fromStdString(modbus::FormatPointAddress(a.device, a.type, a.number));
    const qsizetype index = PointTable.indexOf(key);
    // A point listed in the table gets its stored value updated to the written number.
    if (index >= 0) {
        // A coil holds TRUE or FALSE like every value the scan reads for it.
        const QString stored = a.type == modbus::TypeOut ? (number != 0 ? QStringLiteral("TRUE")
                                                                        : QStringLiteral("FALSE"))
                                                         : QString::number(number);
        StorePointValue(index, stored);
    }
    SetErrorText({});
    ResultData = QString();
    FinishCommand(true);
}

namespace {

// The longest request a Modbus frame carries: address and a PDU of at most 253 bytes
// (function and 252 data bytes).
constexpr std::size_t kMaxRequestBytes = 254;

const QString kRequestTooLong = QStringLiteral(
    "COMMANDSTRING must hold at most 254 bytes: address, function and at most 252 data bytes.");

} // namespace

bool TModBusForm::SendCommand() {
    if (!IsOnline()) {
        return false;
    }
    if (Locked) {
        SetErrorText(vnt::text::DriverInUse);
        return false;
    }
    QString commandString;
    if (!FindString(CommandParams, QStringLiteral("COMMANDSTRING"), commandString)) {
        return false;
    }
    // The limit is counted in decoded bytes, so 254 bytes means 508 hex digits.
    const std::optional<modbus::Bytes> body = modbus::HexToBytes(commandString.toStdString());
    if (!body || body->size() < 2) {
        SetErrorText(modbus::text::BadCommandString);
        return false;
    }
    if (body->size() > kMaxRequestBytes) {
        SetErrorText(kRequestTooLong);
        return false;
    }
    QString asBytes;
    const bool hasAsBytes = FindString(CommandParams, QStringLiteral("RETURNASBYTES"), asBytes);
    // A failed send returns false without setting an error text here.
    if (SendRaw(commandString) <= 0) {
        return false;
    }
    // Text is returned when RETURNASBYTES is absent or exactly "TRUE"; any other value returns
    // capture_ as it is.
    if (!hasAsBytes || asBytes == QStringLiteral("TRUE")) {
        // The reply as text: ASCII the frame's own hex digits, RTU its bytes in hex.
        ResultData = QStringList{QStringLiteral("RETURNVALUE=") + replyText_, QString()};
    } else {
        ResultData = capture_;
    }
    return true;
}

} // namespace vnt
