// The AC256 window's background scan: batches of up to ten unread points, one "P" command a
// batch, until every point not held has been read in this cycle or failed three times; then a
// pause of ten ticks and a new cycle. A point written through POINTMODIFY is held for ten
// seconds and left out meanwhile.
//
// A batch ends as soon as the panel's prompt for it has arrived, and the next one is typed as
// soon as the line is quiet (the prompt and a few milliseconds of silence after it): the scan
// moves at the panel's pace, not the tick's. What counts ticks are the give-up of a batch the
// panel does not answer and the pauses (between cycles, and after a new points list while a
// batch was out). A host command waits at most for the batch in flight: it runs at the next
// exchange boundary, and then the scan starts again from its first state, as after a lock.
#include "AC256Frm.h"
#include "Clock.h"
#include "ComPort.h"
#include "DriverCommands.h"
#include "Logging.h"

namespace vnt {

namespace {

constexpr char kEsc = '\x1B';

} // namespace

void TAC256Form::abandonScan() {
    if (ScanState != 0) {
        Disarm(&PromptTrigger);
        ClearSelectedFlags();
        Busy = PendingOperation != 0;
    }
    stopScanQuietTimer();
    ScanState = 0;
}

void TAC256Form::AfterReceived() {
    // The batch's answer is taken as soon as its prompt is on the screen.
    if (scanExchangeOpen() && Fired(PromptTrigger)) {
        ScheduleStep();
    }
}

bool TAC256Form::scanPrologue() {
    if (!IsOnline()) {
        return false;
    }
    if (PointTableRebuilt) {
        PointTableRebuilt = false;
        if (scanExchangeOpen()) {
            Disarm(&PromptTrigger); // its answer belongs to the old list
        }
        ScanCooldown = Busy ? 30 : 0;
        ScanState = 901;
        ClearFreshFlags();
        ClearSelectedFlags();
    }
    return true;
}

void TAC256Form::ScanStep() {
    if (!scanPrologue()) {
        return;
    }
    scanTick();
    advanceScan();
}

void TAC256Form::scanTick() {
    switch (ScanState) {
    case 3:
        if (RxCount > 0) {
            scanReceived_ = true;
        }
        if (Fired(PromptTrigger)) {
            return;
        }
        ++ScanWait;
        if (ScanWait > 8 * ResponseDelay || (!scanReceived_ && ScanWait > 10)) {
            Disarm(&PromptTrigger);
            CountTimeout();
            scanUnanswered_ = ScanCommand;
            // The batch's points are read again in the next one: only the try is kept.
            for (auto& entry : PointTable) {
                if (entry.second.Selected) {
                    entry.second.NoteTry();
                }
            }
            ScanState = 0;
            ClearSelectedFlags();
            SendKey(kEsc);
            SendKey(kEsc);
            Busy = false;
        }
        return;
    case 901:
        if (ScanCooldown > 0) {
            --ScanCooldown;
        }
        return;
    default:
        return;
    }
}

void TAC256Form::advanceScan() {
    // Typing a batch lets events through at the typing pace; a step scheduled meanwhile leaves
    // the scan to this frame.
    if (scanDepth_ > 0) {
        return;
    }
    ++scanDepth_;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{scanDepth_};
    for (;;) {
        if (!IsOnline()) {
            return;
        }
        switch (ScanState) {
        case 0:
            // A trigger left by a batch a command interrupted would fire on the next prompt.
            Disarm(&PromptTrigger);
            if (PointTable.isEmpty()) {
                return;
            }
            ScanState = 1;
            break;
        case 1: {
            const QDateTime now = Clock::instance().localTime();
            int selected = 0;
            // The batch command ("P " and each name with a space) must fit the command line:
            // long names make smaller batches.
            qsizetype length = 2;
            for (auto& [name, point] : PointTable) {
                if (selected >= kScanBatch) {
                    break;
                }
                if (!point.HoldUntil.isNull() && now <= point.HoldUntil) {
                    continue;
                }
                point.HoldUntil = QDateTime();
                // A name that is not one plain word, or that no command line holds, is never
                // typed into the batch.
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
            ScanState = selected == 0 ? 900 : 2;
            break;
        }
        case 2: {
            if (!scanMayType()) {
                return;
            }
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
                return; // tried again on the next tick
            }
            CountCommand(!scanUnanswered_.isEmpty() && ScanCommand == scanUnanswered_);
            ScanState = 3;
            break; // the prompt may have come while the batch was typed
        }
        case 3:
            if (!Fired(PromptTrigger)) {
                return;
            }
            Disarm(&PromptTrigger);
            CountAnswer();
            scanUnanswered_.clear();
            ScanWait = 0;
            ScanState = 4;
            break;
        case 4: {
            QStringList names;
            for (const auto& [name, point] : PointTable) {
                if (point.Selected) {
                    names.append(name);
                }
            }
            bool missing = false;
            for (const QString& name : names) {
                bool error = false;
                QString value;
                readValueSince(scanMark_, name, &error, &value);
                missing = missing || (!error && value.isEmpty());
                if (!error && !value.isEmpty()) {
                    StorePointValue(name, value);
                } else if (TPointData* point = PointTable.find(name)) {
                    // An error, or nothing at all for it: a failed read, so silent points
                    // cannot keep the batch full for ever.
                    point->FailCount += 1;
                    point->MarkFailed();
                }
            }
            if (missing) {
                // The prompt came, but the answer did not hold every point asked for.
                CountBadAnswer(TBadFrame::Mismatch);
            }
            // The next batch follows once the line is quiet after this prompt.
            ScanCooldown = 0;
            ScanState = 901;
            Busy = false;
            break;
        }
        case 900:
            ClearFreshFlags();
            ScanCooldown = 10;
            ScanState = 901;
            return;
        case 901:
            if (ScanCooldown > 0) {
                return;
            }
            ClearSelectedFlags();
            ScanState = 0;
            break;
        default:
            ScanState = 0;
            break;
        }
    }
}

} // namespace vnt
