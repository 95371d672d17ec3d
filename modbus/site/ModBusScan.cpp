// The Modbus window's background scan: one point per exchange. A round reads every point that
// is not yet fresh and has not failed three times; then the fresh flags are cleared and after
// one second a new round starts.
//
// The scan goes as fast as the line allows: an exchange ends when its reply arrives, and the
// next point's request follows at once (after the line's minimum gap), not at the next process
// tick. What waits on the tick is what was always paced by it: the give-up of a silent slave
// (6 ticks RTU, 8 ASCII), the one-second pause after a failed read and between rounds.
//
// Host commands: the scan holds no Busy flag, so a command is accepted while a scan exchange is
// in flight; it runs when that exchange ends (the command handlers wait for the boundary), and
// the scan starts no new exchange while a command is pending.
//
// A point whose last read failed is not served as current: GETPOINTSLIST leaves it out until a
// read succeeds again. One that failed three reads in a row is read again once a minute.
#include "Clock.h"
#include "ComPort.h"
#include "DriverCommands.h"
#include "Logging.h"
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

bool TModBusForm::IsStale(const QString& key) const {
    const auto it = pointScan_.constFind(key);
    return it != pointScan_.constEnd() && it->stale;
}

// Once a round (and for a new list): every point is due again.
void TModBusForm::clearFresh() {
    scanEntriesLooked_ += static_cast<std::uint64_t>(PointTable.size());
    for (auto& entry : PointTable) {
        entry.second.Fresh = false;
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
    const QString& key = PointTable[index].first;
    TPointData& point = PointTable[index].second;
    if (IsStale(key)) {
        qCInfo(lcModbus).noquote() << Site.Description << "- point" << key << "answers again";
    }
    pointScan_.remove(key);
    point.StoreRead(value);
}

void TModBusForm::PollerReset() {
    refreshExchangeDisplay();
    // A command or lock holds the scan. An exchange in flight is not abandoned: it ends on its
    // reply or its give-up as usual, so its answer cannot land in the command's capture; the
    // command runs at that boundary. Then the scan stays at its first state.
    if (scanExchangeInProgress()) {
        if (IsOnline()) {
            scanWaitTick();
        } else {
            finishCapture();
            endExchange(false, true);
        }
        if (scanExchangeInProgress()) {
            return;
        }
    }
    ScanState = ScanIdle;
}

// What every step does first. False when the scan does not run now.
bool TModBusForm::scanPrologue() {
    if (!IsOnline()) {
        return false;
    }
    if (panelExchange_ || exchangeActive_) {
        return false; // another exchange owns the line meanwhile
    }
    if (PointTableRebuilt) {
        const bool inFlight = scanExchangeInProgress();
        if (inFlight) {
            finishCapture();
            endExchange(false, true);
        }
        PointTableRebuilt = false;
        // A reply that was under way when the list changed keeps the line a while longer.
        ScanCooldown = (inFlight || Busy) ? 30 : 0;
        ScanState = ScanPause;
        clearFresh();
        ScanIndex = -1;
        // Stale marks stay with the points that are still listed.
        scanEntriesLooked_ += static_cast<std::uint64_t>(pointScan_.size());
        for (auto it = pointScan_.begin(); it != pointScan_.end();) {
            it = PointTable.indexOf(it.key()) < 0 ? pointScan_.erase(it) : std::next(it);
        }
    }
    return true;
}

void TModBusForm::PollerStep() {
    refreshExchangeDisplay();
    if (!scanPrologue()) {
        return;
    }
    switch (ScanState) {
    case ScanAsciiWait:
    case ScanAsciiCheck:
    case ScanRtuFirstByte:
    case ScanRtuEnd:
        scanWaitTick();
        if (ScanState == ScanSelect) {
            advanceScan(); // the reply was whole: the next point at once
        }
        break;
    case ScanRoundEnd:
        clearFresh();
        ScanCooldown = 10;
        ScanState = ScanPause;
        break;
    case ScanPause:
        if (ScanCooldown > 0) {
            --ScanCooldown;
        } else {
            ScanState = ScanIdle;
            advanceScan();
        }
        break;
    default:
        advanceScan();
        break;
    }
}

void TModBusForm::PollerContinue() {
    if (!scanPrologue()) {
        return;
    }
    // Only the steps that do not wait on the tick: selecting and sending. Replies are judged on
    // arrival; give-ups and pauses keep their ticks.
    if (ScanState == ScanIdle || ScanState == ScanSelect || ScanState == ScanAsciiSend ||
        ScanState == ScanRtuSend) {
        advanceScan();
    }
}

// Runs the scan from where it stands up to the next state that waits: a request on the line,
// the rest time before a request, the end of a round.
void TModBusForm::advanceScan() {
    const bool ascii = framing() == modbus::TFraming::Ascii;
    for (;;) {
        switch (ScanState) {
        case ScanIdle:
            if (PointTable.isEmpty()) {
                return;
            }
            ScanState = ScanSelect;
            break;
        case ScanSelect: {
            ScanState = ScanRoundEnd;
            ScanWait = 0;
            const qint64 now = Clock::instance().monotonicMs();
            const qsizetype n = PointTable.size();
            for (qsizetype looked = 0; looked < n; ++looked) {
                ScanIndex = ScanIndex + 1 >= n ? 0 : ScanIndex + 1;
                ++scanEntriesLooked_;
                const TPointData& p = PointTable[ScanIndex].second;
                if (p.Fresh) {
                    continue;
                }
                if (p.FailCount >= kMaxFailures) {
                    // A failed point is tried again once its retry time has come.
                    const auto it = pointScan_.constFind(PointTable[ScanIndex].first);
                    if (it != pointScan_.constEnd() && now < it->retryAtMs) {
                        continue;
                    }
                }
                ScanState = ascii ? ScanAsciiSend : ScanRtuSend;
                break;
            }
            if (ScanState == ScanRoundEnd) {
                return; // end of the round: the next tick clears the flags and pauses
            }
            break;
        }
        case ScanAsciiSend:
        case ScanRtuSend: {
            if (PendingOperation != OpNone || Locked) {
                return; // a host command goes first
            }
            const std::optional<std::string> text =
                ScanIndex >= 0 && ScanIndex < PointTable.size()
                    ? modbus::BuildReadRequestText(PointTable[ScanIndex].first.toStdString())
                    : std::nullopt;
            if (!text) {
                // A key that is no point address can never be read: it counts as a failed read,
                // so it drops out after three rounds like a silent slave.
                scanFailure();
                return;
            }
            const QString hex = QString::fromStdString(*text);
            const qint64 wait = msUntilLineFree(hex);
            if (wait > 0) {
                wakeScanIn(wait); // the line rests first
                return;
            }
            sendRequest(hex);
            scanSeen_ = 0;
            ScanWait = 0;
            ScanState = ascii ? ScanAsciiWait : ScanRtuFirstByte;
            return;
        }
        default:
            return;
        }
    }
}

// Woken by the clock, never by a sleep.
void TModBusForm::wakeScanIn(qint64 ms) {
    if (!scanTimer_) {
        scanTimer_ = std::make_unique<Timer>([this] { ScheduleStep(); });
        scanTimer_->setSingleShot(true);
    }
    scanTimer_->start(static_cast<int>(ms));
}

void TModBusForm::continueScanAfterReply() {
    // The next request waits for the line's gap anyway: the clock wakes the scan when the gap is
    // over, without a pass through the event loop first. A command waiting for this boundary
    // runs at once.
    const qint64 gap = lastLineMs_ + minGapMs_ - Clock::instance().monotonicMs();
    if (ScanState == ScanSelect && PendingOperation == OpNone && !Locked && gap > 0) {
        wakeScanIn(gap);
        return;
    }
    ScheduleStep();
}

// One tick of a scan exchange that waits for its reply.
void TModBusForm::scanWaitTick() {
    if (captureComplete()) {
        judgeScanReply();
        return;
    }
    switch (ScanState) {
    case ScanAsciiWait:
    case ScanAsciiCheck:
        if (++ScanWait > 7) {
            finishCapture();
            const bool silent = reply_.reply().empty();
            endExchange(false);
            if (silent) {
                ReopenPort();
            }
            scanFailure();
        }
        break;
    case ScanRtuFirstByte:
        if (reply_.replyStarted()) {
            scanSeen_ = reply_.received();
            ScanWait = 0;
            ScanState = ScanRtuEnd;
            break;
        }
        if (++ScanWait > 5) {
            finishCapture();
            endExchange(false);
            scanFailure();
        }
        break;
    case ScanRtuEnd:
        if (reply_.received() == scanSeen_) {
            judgeScanReply(); // silent for a tick: the reply is what came
            break;
        }
        scanSeen_ = reply_.received();
        if (++ScanWait > 5) {
            finishCapture();
            endExchange(false);
            scanFailure();
        }
        break;
    default:
        break;
    }
}

void TModBusForm::judgeScanReply() {
    const bool whole = captureComplete();
    finishCapture();
    const std::size_t n = reply_.reply().size();
    const bool ok = n >= 3 && validateCapture() && ExceptionCode == 0;
    endExchange(whole || ok);
    if (ok) {
        scanSuccess();
    } else {
        scanFailure();
    }
}

void TModBusForm::scanSuccess() {
    if (ScanIndex >= 0 && ScanIndex < PointTable.size()) {
        PointTable[ScanIndex].second.FailCount = 0;
        const modbus::TPointAddress a =
            modbus::ParsePointAddress(PointTable[ScanIndex].first.toStdString());
        StorePointValue(ScanIndex,
                        QString::fromStdString(modbus::ReplyValueText(a.type, ReplyData)));
    }
    ScanState = ScanSelect;
    ScanCooldown = 0;
}

void TModBusForm::scanFailure() {
    if (ScanIndex >= 0 && ScanIndex < PointTable.size()) {
        const QString& key = PointTable[ScanIndex].first;
        TPointData& point = PointTable[ScanIndex].second;
        ++point.FailCount;
        point.MarkFailed(); // not served as current until it reads well again
        if (point.FailCount >= kMaxFailures) {
            TPointScan& scan = pointScan_[key];
            if (!scan.stale) {
                qCInfo(lcModbus).noquote()
                    << Site.Description << "- point" << key << "failed" << point.FailCount
                    << "reads in a row; its value is stale, it is tried once a minute";
            } else {
                qCDebug(lcModbus).noquote() << Site.Description << "- point" << key
                                            << "still does not answer";
            }
            scan.stale = true;
            scan.retryAtMs = Clock::instance().monotonicMs() + kRetryMs;
        } else {
            qCDebug(lcModbus).noquote() << Site.Description << "- point" << key << "read failed ("
                                        << point.FailCount << "in a row)";
        }
    }
    ScanCooldown = 10;
    ScanState = ScanPause;
}

} // namespace vnt
