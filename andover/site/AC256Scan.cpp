// The AC256 window's background scan: batches of up to ten unread points, one "P" command a
// batch, until every point not held has been read in this cycle or failed three times; then a
// pause of ten ticks and a new cycle. A point written through POINTMODIFY is held for ten
// seconds and left out meanwhile.
#include "AC256Frm.h"
#include "Clock.h"
#include "ComPort.h"
#include "Delay.h"
#include "Logging.h"

namespace vnt {

namespace {

constexpr char kEsc = '\x1B';

} // namespace

void TAC256Form::ScanReset() {
    if (ScanState != 0) {
        Disarm(&PromptTrigger);
        ClearSelectedFlags();
        Busy = PendingOperation != 0;
    }
    ScanState = 0;
}

void TAC256Form::ScanStep() {
    if (!IsOnline()) {
        return;
    }
    if (PointTableRebuilt) {
        PointTableRebuilt = false;
        ScanCooldown = Busy ? 30 : 0;
        ScanState = 901;
        ClearFreshFlags();
        ClearSelectedFlags();
    }
    switch (ScanState) {
    case 0:
        // A trigger left by a batch a command interrupted would fire on the next prompt.
        Disarm(&PromptTrigger);
        if (!PointTable.isEmpty()) {
            ScanState = 1;
        }
        return;
    case 1: {
        const QDateTime now = Clock::instance().localTime();
        int selected = 0;
        // The batch command ("P " and each name with a space) must fit the command line: long
        // names make smaller batches.
        qsizetype length = 2;
        for (auto& [name, point] : PointTable) {
            if (selected >= kScanBatch) {
                break;
            }
            if (!point.HoldUntil.isNull() && now <= point.HoldUntil) {
                continue;
            }
            point.HoldUntil = QDateTime();
            // A name that is not one plain word, or that no command line holds, is never typed
            // into the batch.
            if (!point.Fresh && point.FailCount < 3 && IsPanelName(name) &&
                3 + name.size() <= CommandLineLength()) {
                if (length + name.size() + 1 > CommandLineLength()) {
                    break;
                }
                length += name.size() + 1;
                point.Selected = true;
                ++selected;
            }
        }
        if (selected == 0) {
            ScanState = 900;
            return;
        }
        WaitTicks(3, [this] { return !IsOnline(); });
        ScanState = 2;
        return;
    }
    case 2: {
        ScanCommand = QStringLiteral("P ");
        for (const auto& [name, point] : PointTable) {
            if (point.Selected) {
                ScanCommand += name + QLatin1Char(' ');
            }
        }
        Busy = true;
        Arm(&PromptTrigger, PromptText);
        RxCount = 0;
        ScanWait = 0;
        scanReceived_ = false;
        scanMark_ = RowMark();
        if (!TypePlain(ScanCommand + QLatin1Char('\r'), 10)) {
            Disarm(&PromptTrigger);
            ClearSelectedFlags();
            ScanState = 0;
            Busy = false;
            return;
        }
        ScanState = 3;
        return;
    }
    case 3:
        if (RxCount > 0) {
            scanReceived_ = true;
        }
        if (Fired(PromptTrigger)) {
            Disarm(&PromptTrigger);
            ScanWait = 0;
            ScanState = 4;
            return;
        }
        ++ScanWait;
        if (ScanWait > 8 * ResponseDelay || (!scanReceived_ && ScanWait > 10)) {
            Disarm(&PromptTrigger);
            ScanState = 0;
            ClearSelectedFlags();
            SendKey(kEsc);
            SendKey(kEsc);
            Busy = false;
        }
        return;
    case 4: {
        QStringList names;
        for (const auto& [name, point] : PointTable) {
            if (point.Selected) {
                names.append(name);
            }
        }
        for (const QString& name : names) {
            bool error = false;
            QString value;
            readValueSince(scanMark_, name, &error, &value);
            if (!error && !value.isEmpty()) {
                StorePointValue(name, value);
            } else if (TPointData* point = PointTable.find(name)) {
                // An error, or nothing at all for it: a failed read, so silent points cannot
                // keep the batch full for ever.
                point->FailCount += 1;
                point->MarkFailed();
            }
        }
        ScanCooldown = 10;
        ScanState = 901;
        Busy = false;
        return;
    }
    case 900:
        ClearFreshFlags();
        ScanCooldown = 10;
        ScanState = 901;
        return;
    case 901:
        if (ScanCooldown < 1) {
            ClearSelectedFlags();
            ScanState = 0;
        } else {
            --ScanCooldown;
        }
        return;
    default:
        ScanState = 0;
        return;
    }
}

} // namespace vnt
