// The lighting window's background poll and the quarter-hourly trend store.
//
// The poll never waits inside a step. A pass (one panel: the line handshake, its inputs, its
// outputs, the release) begins at a process tick; from then on each step follows the arrival it
// waits for at once (the line-free token, the grant, a panel's answer), so a pass holds the line
// for its wire time and the panels' reply delay only. What counts ticks keeps counting them: the
// give-up on a silent panel (kScanWaitTicks), the wait for a grant an earlier pass gave up on,
// and the pause of ten ticks after each pass, in which host commands and operator actions find
// the line free.
#include "Clock.h"
#include "ComMain.h"
#include "ComPort.h"
#include "DriverCommands.h"
#include "ILCFrm.h"
#include "ILCStrings.h"
#include "Logging.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace vnt {

namespace {

QByteArray Bytes(const std::string& s) {
    return {s.data(), static_cast<qsizetype>(s.size())};
}

QString Text(std::string_view s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

constexpr int kScanWaitTicks = 6;

QDateTime QuarterHourOf(const QDateTime& t) {
    const QTime time = t.time();
    return QDateTime(t.date(), QTime(time.hour(), time.minute() - time.minute() % 15));
}

// A date-time as the workstation's date-time double: days since 30 December 1899, local time.
double DateTimeDouble(const QDateTime& t) {
    static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
    const qint64 days = epoch.date().daysTo(t.date());
    const double fraction = static_cast<double>(t.time().msecsSinceStartOfDay()) / 86400000.0;
    return static_cast<double>(days) + fraction;
}

void PutDouble(char* at, double value) {
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    qToLittleEndian(bits, at);
}

} // namespace

// --- Poll ----------------------------------------------------------------------------------

void TILCForm::rebuildPollFlags() {
    for (TPanelRecord& p : PanelTable) {
        p.PollInputs = false;
        p.PollOutputs = false;
    }
    for (const auto& [key, point] : PointTable) {
        const lighting::TPointAddress a = lighting::ParsePointAddress(key.toStdString());
        if (!a.valid) {
            continue;
        }
        TPanelRecord& p = PanelTable[static_cast<size_t>(a.panel - 1)];
        if (a.type == lighting::TPointType::Out) {
            p.PollOutputs = true;
        } else {
            p.PollInputs = true;
        }
    }
}

void TILCForm::StorePointValue(qsizetype index, const QString& text) {
    if (PointTableRebuilt || index < 0 || index >= PointTable.size()) {
        return;
    }
    QString value = text;
    if (value.startsWith(QStringLiteral("ON"), Qt::CaseInsensitive)) {
        value = QStringLiteral("TRUE");
    } else if (value.startsWith(QStringLiteral("OFF"), Qt::CaseInsensitive)) {
        value = QStringLiteral("FALSE");
    }
    PointTable[index].second.StoreRead(value);
}

void TILCForm::markPanelPointsFailed(int i, bool inputs) {
    for (auto& [key, point] : PointTable) {
        const lighting::TPointAddress a = lighting::ParsePointAddress(key.toStdString());
        if (a.valid && a.panel == i + 1 && (a.type == lighting::TPointType::Out) != inputs) {
            point.MarkFailed();
        }
    }
}

void TILCForm::notePanelPointsTried(int i, bool inputs) {
    for (auto& [key, point] : PointTable) {
        const lighting::TPointAddress a = lighting::ParsePointAddress(key.toStdString());
        if (a.valid && a.panel == i + 1 && (a.type == lighting::TPointType::Out) != inputs) {
            point.NoteTry();
        }
    }
}

void TILCForm::countPollTimeout() {
    if (!capture_.isEmpty()) {
        Diagnostics().countBadFrame(TBadFrame::Length);
    }
    Diagnostics().countTimeout();
}

void TILCForm::storePanelPoints(int i, bool inputs) {
    const TPanelRecord& p = PanelTable[static_cast<size_t>(i)];
    for (qsizetype n = 0; n < PointTable.size(); ++n) {
        const lighting::TPointAddress a =
            lighting::ParsePointAddress(PointTable[n].first.toStdString());
        if (!a.valid || a.panel != i + 1) {
            continue;
        }
        const auto k = static_cast<size_t>(a.point - 1);
        bool on = false;
        if (inputs && a.type == lighting::TPointType::InOn) {
            on = p.InputOn[k];
        } else if (inputs && a.type == lighting::TPointType::InOff) {
            on = p.InputOff[k];
        } else if (!inputs && a.type == lighting::TPointType::Out) {
            on = p.OutputOn[k];
        } else {
            continue;
        }
        StorePointValue(n, on ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    }
}

void TILCForm::owePollGrant() {
    if (pollRequestMs_ != 0) {
        owedGrantUntilMs_ = std::max(owedGrantUntilMs_, pollRequestMs_ + kGrantLimitMs);
        pollRequestMs_ = 0;
    }
}

void TILCForm::endPollPass() {
    // Whatever the pass holds goes back: its trigger, its capture, the line. A grant the pass
    // still waits for is owed: the next handshake waits it out.
    owePollGrant();
    if (ScanState >= 2 && ScanState <= 8) {
        ackTrigger_ = RemoveTrigger(port_, ackTrigger_);
        StopCapture();
        if (pollHoldsLine_ && !Site.UseILC) {
            send(Bytes(lighting::LineRelease()));
        }
        Busy = PendingOperation != OpNone || blockChecked();
    }
    pollHoldsLine_ = false;
    ScanState = 0;
}

bool TILCForm::claimForHandler() {
    if (exchangeRunning()) {
        return false; // an operator action holds the line; this runs on a later tick
    }
    endPollPass();
    return true;
}

void TILCForm::PollerReset() {
    checkBackupLock();
    if (exchangeRunning()) {
        return;
    }
    endPollPass();
}

void TILCForm::PollerStep() {
    checkBackupLock();
    if (exchangeRunning() || operatorActive_) {
        return;
    }
    if (trendDue()) {
        TakeTrendSample();
        return;
    }
    advanceScan(true);
}

void TILCForm::PollerContinue() {
    if (exchangeRunning() || operatorActive_) {
        return;
    }
    // Only what an arrival makes possible: a pass waiting for the token, the grant or an answer
    // that has come. The start of a pass, the pause and the give-ups keep to the ticks.
    const bool waiting = ScanState == 3 || ScanState == 4 || ScanState == 6 || ScanState == 8;
    const bool arrived = waiting && ackTrigger_ != 0 && port_->triggerFired(ackTrigger_);
    if (!arrived && ScanState != 5 && ScanState != 7) {
        return;
    }
    advanceScan(false);
}

void TILCForm::advanceScan(bool fromTick) {
    // At most a pass's worth of steps: from the pause's end through the handshake, both reads
    // and a retry to the release. A state that waits leaves the state unchanged and ends it.
    constexpr int kMostStepsAtOnce = 16;
    for (int n = 0; n < kMostStepsAtOnce; ++n) {
        const int before = ScanState;
        ScanStep(fromTick && n == 0); // a tick counts once, whatever follows in it
        if (ScanState == before || exchangeRunning() || operatorActive_ ||
            PendingOperation != OpNone || Locked) {
            return;
        }
        if (before == 1 && ScanState == 0) {
            return; // no panel to poll: asked again at the next tick
        }
    }
}

void TILCForm::scanWait() {
    if (++ScanWait < kScanWaitTicks) {
        return;
    }
    ackTrigger_ = RemoveTrigger(port_, ackTrigger_);
    StopCapture();
    if (ScanState == 4) {
        Diagnostics().countTimeout(); // the line request was never granted
    } else if (ScanState == 6) {
        countPollTimeout();
        notePanelPointsTried(ScanIndex, true);
    }
    if (RxCount == 0) {
        ReopenPort();
    }
    // Owed after the reopen: the panel network still grants a request it took, whatever became
    // of the port meanwhile, and the next handshake (the pass's release is followed at once by
    // whatever waits for the line) must not take that grant for its own.
    owePollGrant();
    ScanState = 900;
}

void TILCForm::ScanStep(bool fromTick) {
    if (!IsOnline()) {
        return;
    }
    ++ScanSteps;
    if (PointTableRebuilt) {
        ackTrigger_ = RemoveTrigger(port_, ackTrigger_);
        StopCapture();
        PointTableRebuilt = false;
        ScanCooldown = Busy ? 30 : 0;
        ScanState = 901;
        for (auto& [key, point] : PointTable) {
            point.Fresh = false;
            point.Selected = false;
        }
        rebuildPollFlags();
        ScanIndex = -1;
        if (!Site.UseILC) {
            send(Bytes(lighting::LineRelease()));
        }
        pollHoldsLine_ = false;
    }
    const auto fired = [this] { return ackTrigger_ != 0 && port_->triggerFired(ackTrigger_); };
    switch (ScanState) {
    case 0:
        if (!PointTable.isEmpty()) {
            ScanState = 1;
        }
        break;
    case 1:
        ScanState = 0;
        ScanWait = 0;
        for (int n = 0; n < lighting::kMaxPanels; ++n) {
            ScanIndex = ScanIndex >= lighting::kMaxPanels - 1 ? 0 : ScanIndex + 1;
            const TPanelRecord& p = PanelTable[static_cast<size_t>(ScanIndex)];
            if (p.PollFailures < 3 && (p.PollInputs || p.PollOutputs)) {
                ScanState = 2;
                break;
            }
        }
        break;
    case 2:
        if (owedGrantUntilMs_ > Clock::instance().monotonicMs()) {
            break; // a grant an earlier pass gave up on may still come: no request until then
        }
        owedGrantUntilMs_ = 0;
        Busy = true;
        if (Site.UseILC) {
            ScanState = 5;
        } else {
            RxCount = 0;
            ackTrigger_ = RemoveTrigger(port_, ackTrigger_);
            ackTrigger_ = ArmTrigger(port_, Text(lighting::kLineFree));
            ScanState = 3;
        }
        break;
    case 3:
        if (fired()) {
            ackTrigger_ = RemoveTrigger(port_, ackTrigger_);
            ackTrigger_ = ArmTrigger(port_, Text(lighting::kAck));
            if (send(QByteArrayLiteral("*") + Bytes(lighting::LineRequest()))) {
                Diagnostics().countRequest();
            }
            pollRequestMs_ = Clock::instance().monotonicMs();
            pollHoldsLine_ = true; // from here the pass gives the line back whatever happens
            RxCount = 0;
            ScanState = 4;
        } else if (fromTick) {
            scanWait();
        }
        break;
    case 4:
        if (fired()) {
            if (pollRequestMs_ != 0) {
                Diagnostics().countAnswer();
            }
            pollRequestMs_ = 0; // granted
            ackTrigger_ = RemoveTrigger(port_, ackTrigger_);
            ScanWait = 0;
            ScanState = 5;
        } else if (fromTick) {
            scanWait();
        }
        break;
    case 5:
    case 7: {
        TPanelRecord& p = PanelTable[static_cast<size_t>(ScanIndex)];
        const bool inputs = ScanState == 5;
        // The flags stay set: they say which panels the points list needs, pass after pass.
        if (inputs ? p.PollInputs : p.PollOutputs) {
            ackTrigger_ = RemoveTrigger(port_, ackTrigger_);
            ackTrigger_ = ArmTrigger(port_, Text(lighting::kAck));
            StartCapture();
            if (send(Bytes(inputs ? lighting::PollInputsRequest(ScanIndex + 1)
                                  : lighting::PollOutputsRequest(ScanIndex + 1)))) {
                Diagnostics().countRequest();
            }
            RxCount = 0;
            ScanState = inputs ? 6 : 8;
        } else {
            ScanState = inputs ? 7 : 900;
        }
        break;
    }
    case 6:
    case 8: {
        const bool inputs = ScanState == 6;
        if (!fired()) {
            if (!fromTick) {
                break;
            }
            if (inputs) {
                scanWait();
                break;
            }
            if (++ScanWait >= kScanWaitTicks) {
                ackTrigger_ = RemoveTrigger(port_, ackTrigger_);
                StopCapture();
                countPollTimeout();
                notePanelPointsTried(ScanIndex, false);
                if (RxCount == 0) {
                    ReopenPort();
                }
                // The outputs answer never came: the line goes back whatever the handshake
                // setting says.
                send(Bytes(lighting::LineRelease()));
                pollHoldsLine_ = false;
                ScanState = 900;
            }
            break;
        }
        ackTrigger_ = RemoveTrigger(port_, ackTrigger_);
        StopCapture();
        const QString reply = CleanReply(capture_);
        TPanelRecord& p = PanelTable[static_cast<size_t>(ScanIndex)];
        const bool whole = reply.size() == lighting::kMaxPoints && !captureOverflow_;
        if (whole) {
            Diagnostics().countAnswer();
        } else {
            Diagnostics().countBadFrame(TBadFrame::Length);
            Diagnostics().countTimeout();
        }
        if (whole) {
            for (int k = 0; k < lighting::kMaxPoints; ++k) {
                const auto at = static_cast<size_t>(k);
                if (inputs) {
                    const std::uint8_t state = lighting::InputStateOf(reply.at(k).toLatin1());
                    p.InputOn[at] = (state & 1) != 0;
                    p.InputOff[at] = (state & 2) != 0;
                } else {
                    p.OutputOn[at] = reply.at(k) == QLatin1Char('1');
                }
            }
            storePanelPoints(ScanIndex, inputs);
            p.PollFailures = 0;
            if (inputs) {
                ScanWait = 0;
                ScanState = 7;
            } else {
                ScanState = 900;
            }
        } else {
            ++p.PollFailures;
            markPanelPointsFailed(ScanIndex, inputs);
            qCInfo(lcLighting).noquote()
                << Site.Description << "- panel" << ScanIndex + 1 << "gave a malformed"
                << (inputs ? "inputs" : "outputs") << "answer (" << reply.size()
                << "characters)" << (p.PollFailures >= 3 ? "; no longer polled" : "");
            // Asked again from the handshake on.
            if (p.PollFailures < 4) {
                if (pollHoldsLine_ && !Site.UseILC) {
                    send(Bytes(lighting::LineRelease()));
                }
                pollHoldsLine_ = false;
                ScanState = 2;
            } else {
                ScanState = 900;
            }
        }
        break;
    }
    case 900:
        if (!Site.UseILC && pollHoldsLine_) {
            send(Bytes(lighting::LineRelease()));
        }
        pollHoldsLine_ = false;
        Busy = PendingOperation != OpNone || blockChecked();
        for (auto& [key, point] : PointTable) {
            point.Fresh = false;
        }
        ScanCooldown = 10;
        ScanState = 901;
        break;
    case 901:
        Busy = PendingOperation != OpNone || blockChecked();
        if (!fromTick) {
            break;
        }
        if (ScanCooldown > 0) {
            --ScanCooldown;
        } else {
            for (auto& [key, point] : PointTable) {
                point.Selected = false;
            }
            ScanState = 0;
        }
        break;
    default:
        ScanState = 0;
        break;
    }
}

// --- Trends --------------------------------------------------------------------------------

void TILCForm::SetupTrends(const QString& list) {
    trendList_ = list;
    trendsSetUp_ = true;
    TrendPanels.fill(0);
    *trends_ = {};
    TrendTimes.fill(QDateTime());
    TrendSlot = -1;
    const std::vector<int> panels = lighting::ParseTrendList(list.toStdString());
    for (size_t j = 0; j < panels.size() && j < TrendPanels.size(); ++j) {
        TrendPanels[j] = panels[j];
        TrendSlot = 0;
    }
}

bool TILCForm::trendDue() const {
    // Not while a client's finished result waits for collection: taking the site as the Block
    // box does would take that result from its owner.
    return TrendSlot >= 0 && IsOnline() && !Busy && PendingOperation == OpNone && !Locked &&
           CommandOwner == nullptr && ScanState != 2 && (ScanState < 3 || ScanState > 8) &&
           Clock::instance().localTime() >= NextTrendTime;
}

void TILCForm::TakeTrendSample() {
    const QDateTime t = QuarterHourOf(Clock::instance().localTime());
    const int slot = TrendSlot;
    TrendTimes[static_cast<size_t>(slot)] = t;
    NextTrendTime = t.addSecs(15 * 60);
    endPollPass();
    SetBlock(true);
    LockReason = lighting::text::CollectingTrends;
    qCDebug(lcLighting).noquote() << Site.Description << "- trend sample for"
                                  << t.toString(Qt::ISODate);
    try {
        ReopenPort();
        for (size_t j = 0; j < TrendPanels.size(); ++j) {
            const int p = TrendPanels[j];
            TTrendPanelStore& store = (*trends_)[j];
            store.valid[static_cast<size_t>(slot)] = false;
            if (p <= 0 || p > lighting::kMaxPanels || !PanelTable[static_cast<size_t>(p - 1)].Present) {
                continue;
            }
            if (!ReadPanelInputs(p - 1) || !ReadPanelOutputs(p - 1)) {
                qCInfo(lcLighting).noquote() << Site.Description << "- trend sample of panel" << p
                                             << "failed; the slot is marked invalid";
                continue;
            }
            const TPanelRecord& rec = PanelTable[static_cast<size_t>(p - 1)];
            auto& outs = store.outputs[static_cast<size_t>(slot)];
            auto& ins = store.inputs[static_cast<size_t>(slot)];
            for (size_t k = 0; k < static_cast<size_t>(lighting::kMaxPoints); ++k) {
                outs[k] = rec.OutputOn[k] ? 1 : 0;
                ins[k] = static_cast<quint8>((rec.InputOn[k] ? 1 : 0) + (rec.InputOff[k] ? 2 : 0));
            }
            store.valid[static_cast<size_t>(slot)] = true;
        }
        TrendSlot = (slot + 1) % kTrendSlots;
        TrendTimes[static_cast<size_t>(TrendSlot)] = QDateTime();
    } catch (...) {
        qCWarning(lcLighting).noquote() << Site.Description << "- trend sample ended early";
    }
    SetBlock(false);
}

QByteArray TILCForm::trendRecords(int j, lighting::TPointType type, int point) const {
    QByteArray out(kTrendSlots * 16 + 1, '\0');
    const TTrendPanelStore& store = (*trends_)[static_cast<size_t>(j)];
    const auto k = static_cast<size_t>(point - 1);
    for (int m = 0; m < kTrendSlots; ++m) {
        const int s = ((TrendSlot - 1 - m) % kTrendSlots + kTrendSlots) % kTrendSlots;
        const auto slot = static_cast<size_t>(s);
        if (TrendTimes[slot].isNull() || !store.valid[slot]) {
            continue; // an empty or failed slot: 16 zero bytes
        }
        bool on = false;
        switch (type) {
        case lighting::TPointType::Out:
            on = store.outputs[slot][k] == 1;
            break;
        case lighting::TPointType::InOn:
            on = (store.inputs[slot][k] & 1) != 0;
            break;
        case lighting::TPointType::InOff:
            on = (store.inputs[slot][k] & 2) != 0;
            break;
        case lighting::TPointType::None:
            break;
        }
        char* at = out.data() + m * 16;
        PutDouble(at, on ? 1.0 : 0.0);
        PutDouble(at + 8, DateTimeDouble(TrendTimes[slot]));
    }
    return out;
}

} // namespace vnt
