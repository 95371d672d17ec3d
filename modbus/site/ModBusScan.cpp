// The Modbus window's background scan: one step per process tick, one point per exchange. A
// round reads every point that is not yet fresh and has not failed three times; then the fresh
// flags are cleared and after one second a new round starts.
#include "ComPort.h"
#include "DriverCommands.h"
#include "ModBusFrm.h"

namespace vnt {

namespace {

enum ScanStates : int {
    ScanIdle = 0,
    ScanSelect = 1,
    ScanAsciiSend = 2,
    ScanAsciiWait = 3,
    ScanAsciiCheck = 4,
    ScanRtuSend = 10,
    ScanRtuFirstByte = 11,
    ScanRtuEnd = 12,
    ScanRoundEnd = 900,
    ScanPause = 901,
};

constexpr int kMaxFailures = 3;

} // namespace

bool TModBusForm::scanExchangeInProgress() const {
    return ScanState == ScanAsciiWait || ScanState == ScanAsciiCheck ||
           ScanState == ScanRtuFirstByte || ScanState == ScanRtuEnd;
}

void TModBusForm::clearFlags(bool fresh, bool selected) {
    for (auto& entry : PointTable) {
        if (fresh) {
            entry.second.Fresh = false;
        }
        if (selected) {
            entry.second.Selected = false;
        }
    }
}

void TModBusForm::StorePointValue(qsizetype index, const QString& text) {
    if (PointTableRebuilt || index < 0 || index >= PointTable.size()) {
        return;
    }
    QString value = text;
    if (value.startsWith(QStringLiteral("ON"), Qt::CaseInsensitive)) {
        value = QStringLiteral("TRUE");
    } else if (value.startsWith(QStringLiteral("OFF"), Qt::CaseInsensitive)) {
        value = QStringLiteral("FALSE");
    }
    TPointData& point = PointTable[index].second;
    point.Value = value;
    point.HasValue = true;
    point.Fresh = true;
    point.FailCount = 0;
}

void TModBusForm::PollerReset() {
    // A command or lock holds the scan. An exchange it had started is abandoned cleanly, so no
    // capture or trigger is left running under the command's own exchange.
    if (scanExchangeInProgress() || ScanState == ScanAsciiSend || ScanState == ScanRtuSend) {
        stopCapture();
        disarmEof();
        Busy = PendingOperation != OpNone || blockChecked();
    }
    ScanState = ScanIdle;
}

void TModBusForm::scanSuccess() {
    if (ScanIndex >= 0 && ScanIndex < PointTable.size()) {
        PointTable[ScanIndex].second.FailCount = 0;
        const modbus::TPointAddress a =
            modbus::ParsePointAddress(PointTable[ScanIndex].first.toStdString());
        StorePointValue(ScanIndex,
                        QString::fromStdString(modbus::ReplyValueText(a.type, ReplyData)));
    }
    Busy = false;
    clearFlags(false, true);
    ScanState = ScanSelect;
    ScanCooldown = 0;
}

void TModBusForm::scanFailure() {
    if (ScanIndex >= 0 && ScanIndex < PointTable.size()) {
        ++PointTable[ScanIndex].second.FailCount;
    }
    Busy = false;
    ScanCooldown = 10;
    ScanState = ScanPause;
}

void TModBusForm::PollerStep() {
    if (!IsOnline()) {
        return;
    }
    if (panelExchange_) {
        return; // the raw-command panel's exchange owns the line meanwhile
    }
    if (PointTableRebuilt) {
        if (scanExchangeInProgress()) {
            stopCapture();
            disarmEof();
        }
        PointTableRebuilt = false;
        ScanCooldown = Busy ? 30 : 0;
        ScanState = ScanPause;
        clearFlags(true, true);
        ScanIndex = -1;
    }
    const bool ascii = framing() == modbus::TFraming::Ascii;
    switch (ScanState) {
    case ScanIdle:
        if (!PointTable.isEmpty()) {
            ScanState = ScanSelect;
        }
        break;
    case ScanSelect: {
        ScanState = ScanRoundEnd;
        ScanWait = 0;
        const qsizetype n = PointTable.size();
        for (qsizetype looked = 0; looked < n; ++looked) {
            ScanIndex = ScanIndex + 1 >= n ? 0 : ScanIndex + 1;
            const TPointData& p = PointTable[ScanIndex].second;
            if (p.FailCount >= kMaxFailures || p.Fresh) {
                continue;
            }
            ScanState = ascii ? ScanAsciiSend : ScanRtuSend;
            break;
        }
        break;
    }
    case ScanAsciiSend:
    case ScanRtuSend: {
        Busy = true;
        RxCount = 0;
        const std::optional<std::string> text =
            ScanIndex >= 0 && ScanIndex < PointTable.size()
                ? modbus::BuildReadRequestText(PointTable[ScanIndex].first.toStdString())
                : std::nullopt;
        if (!text) {
            // A key that is no point address can never be read: it counts as a failed read,
            // so it drops out after three rounds like a silent slave.
            scanFailure();
            break;
        }
        if (ascii) {
            armEof();
        }
        startCapture();
        sendRequest(QString::fromStdString(*text));
        ScanWait = 0;
        ScanState = ascii ? ScanAsciiWait : ScanRtuFirstByte;
        break;
    }
    case ScanAsciiWait:
        if (eofFired()) {
            stopCapture();
            disarmEof();
            ScanWait = 0;
            // The line is whole: judge it now rather than one tick later.
            if (capture_.size() < 3) {
                scanFailure();
            } else if (validateCapture() && ExceptionCode == 0) {
                scanSuccess();
            } else {
                scanFailure();
            }
            break;
        }
        if (++ScanWait > 7) {
            stopCapture();
            disarmEof();
            if (RxCount == 0) {
                ReopenPort();
            }
            scanFailure();
        }
        break;
    case ScanAsciiCheck:
        if (capture_.size() < 3) {
            scanFailure();
        } else if (validateCapture() && ExceptionCode == 0) {
            scanSuccess();
        } else {
            scanFailure();
        }
        break;
    case ScanRtuFirstByte:
        if (RxCount > 0) {
            if (captureComplete()) {
                stopCapture();
                if (validateCapture() && ExceptionCode == 0) {
                    scanSuccess();
                } else {
                    scanFailure();
                }
                break;
            }
            RxCount = 0;
            ScanWait = 0;
            ScanState = ScanRtuEnd;
            break;
        }
        if (++ScanWait > 5) {
            stopCapture();
            scanFailure();
        }
        break;
    case ScanRtuEnd:
        if (RxCount == 0 || captureComplete()) {
            stopCapture();
            if (capture_.size() > 2 && validateCapture() && ExceptionCode == 0) {
                scanSuccess();
            } else {
                scanFailure();
            }
            break;
        }
        RxCount = 0;
        if (++ScanWait > 5) {
            stopCapture();
            scanFailure();
        }
        break;
    case ScanRoundEnd:
        Busy = false;
        clearFlags(true, false);
        ScanCooldown = 10;
        ScanState = ScanPause;
        break;
    case ScanPause:
        Busy = false;
        if (ScanCooldown > 0) {
            --ScanCooldown;
        } else {
            clearFlags(false, true);
            ScanState = ScanIdle;
        }
        break;
    default:
        ScanState = ScanIdle;
        break;
    }
}

} // namespace vnt
