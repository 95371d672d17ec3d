// The LonWorks window's background poller. Each pass visits every pollable point once and
// fetches each network variable at most once (points sharing a variable are served from the
// pass's cache), then pauses for ten ticks; a failed fetch pauses it for three, and a point that
// failed three times in a row is left alone until the points list is rebuilt.
//
// A pass goes as fast as the network answers: the next variable is fetched as soon as the
// previous transaction completed, not at the next process tick. A fetch waits for its answer
// with events handled, but one whose answer is already there returns without a wait, so the
// pass runs in slices of one fetch: after each one the poller goes back to the event loop and
// continues from there at once (ScheduleStep, PollerContinue). What counts ticks is what was
// always paced by them: the pause between passes, the pause after a failure, the pause after a
// points list that came during a fetch.
//
// Host commands: the poller holds no Busy flag, so a command is accepted while a fetch waits;
// it runs as soon as that fetch has ended (ReadyForCommand), and the poller starts no new fetch
// while a command is pending. When the command is done the pass goes on at once.
#include "Clock.h"
#include "DriverCommands.h"
#include "LonPointAddress.h"
#include "LonValues.h"
#include "LonWorksFrm.h"
#include "Logging.h"

namespace vnt {

namespace {

constexpr int kFailLimit = 2;          // a point with more failures is not polled
constexpr int kPassPauseTicks = 10;    // after a complete pass
constexpr int kFailPauseTicks = 3;     // after a failed fetch or an invalid address
constexpr int kRebuildBusyTicks = 30;  // after a rebuild that came while a fetch ran

enum ScanStates : int {
    ScanIdle = 0,   // a pass starts at the next step
    ScanVisit = 1,  // visiting points; the next one not yet served is fetched
    ScanPause = 901,
};

bool IsIndicator(const lonworks::TPointAddress& a) {
    return a.hasDeviceObject && lonworks::IsOnlineIndicator(a.deviceObject);
}

} // namespace

void TLonWorksForm::StorePointValue(const QString& address, const QString& text) {
    if (PointTableRebuilt) {
        return;
    }
    TPointData* p = PointTable.find(address);
    if (p == nullptr) {
        return;
    }
    if (text.startsWith(QStringLiteral("ON"), Qt::CaseInsensitive)) {
        p->StoreRead(QStringLiteral("TRUE"));
    } else if (text.startsWith(QStringLiteral("OFF"), Qt::CaseInsensitive)) {
        p->StoreRead(QStringLiteral("FALSE"));
    } else {
        p->StoreRead(text);
    }
}

void TLonWorksForm::decodeInto(const QString& address, const QByteArray& bytes) {
    const lonworks::TPointAddress a = lonworks::ParsePointAddress(address.toStdString());
    if (!lonworks::PointAddressError(a).empty()) {
        return;
    }
    if (IsIndicator(a)) {
        // The node answered in this pass.
        StorePointValue(address, QStringLiteral("1"));
        return;
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const std::string text = lonworks::DecodeValue(
        std::span<const std::uint8_t>(p, static_cast<size_t>(bytes.size())), a.offset,
        a.variableType, a.parameter, Site.TempsInF);
    StorePointValue(address, QString::fromStdString(lonworks::ScaleReadText(text, a.scale)));
}

void TLonWorksForm::clearFresh() {
    for (auto& entry : PointTable) {
        entry.second.Fresh = false;
    }
}

bool TLonWorksForm::ReadyForCommand() {
    // The interface runs one transaction at a time: a command waits for the poller's fetch.
    return !pollFetching_;
}

void TLonWorksForm::SetPendingOperation(int code) {
    TSiteForm::SetPendingOperation(code);
    if (code == OpNone) {
        ScheduleStep(); // the pass goes on at once after a command
    }
}

void TLonWorksForm::PollerReset() {
    if (!pollFetching_) {
        ScanState = ScanIdle;
    }
}

bool TLonWorksForm::scanPrologue() {
    // A step that comes while the poller's own fetch waits (a tick, a scheduled step) leaves it
    // alone: the fetch goes on with the pass when it has ended.
    if (pollFetching_ || !IsOnline() || connecting_ || !InterfaceOpen()) {
        return false;
    }
    if (PointTableRebuilt) {
        scanRebuild();
    }
    return true;
}

void TLonWorksForm::PollerStep() {
    if (!scanPrologue()) {
        return;
    }
    switch (ScanState) {
    case ScanIdle:
    case ScanVisit:
        break;
    case ScanPause:
        if (ScanCooldown > 0) {
            --ScanCooldown;
            return;
        }
        ScanState = ScanIdle;
        break;
    default:
        ScanState = ScanIdle;
        break;
    }
    advancePass();
}

void TLonWorksForm::PollerContinue() {
    if (!scanPrologue()) {
        return;
    }
    // Pauses count ticks; only one that has run out (or never began) ends here.
    if (ScanState == ScanPause && ScanCooldown < 1) {
        ScanState = ScanIdle;
    }
    if (ScanState == ScanIdle || ScanState == ScanVisit) {
        advancePass();
    }
}

void TLonWorksForm::advancePass() {
    if (ScanState == ScanIdle) {
        if (PointTable.isEmpty()) {
            return;
        }
        ScanState = ScanVisit;
    }
    if (ScanState != ScanVisit || PendingOperation != OpNone || Locked || LinkLost()) {
        return; // a host command goes first; the end of its handler brings the poller back
    }
    if (passStartMs_ < 0) {
        passStartMs_ = Clock::instance().monotonicMs();
    }
    if (!scanVisit()) {
        endPass();
        return;
    }
    scanFetch();
}

void TLonWorksForm::endPass() {
    const qint64 now = Clock::instance().monotonicMs();
    LastPassMs = passStartMs_ >= 0 ? now - passStartMs_ : 0;
    passStartMs_ = -1;
    ++PollPasses;
    qCDebug(lcLon).noquote() << "Site" << Site.Description << "poll pass" << PollPasses
                             << "done in" << LastPassMs << "ms," << PollFetches
                             << "fetches so far";
    clearFresh();
    VariableCache.clear();
    ScanCooldown = kPassPauseTicks;
    ScanState = ScanPause;
}

void TLonWorksForm::scanRebuild() {
    PointTableRebuilt = false;
    ++rebuilds_;
    ScanCooldown = rebuiltDuringFetch_ ? kRebuildBusyTicks : 0;
    rebuiltDuringFetch_ = false;
    ScanState = ScanPause;
    // A new points list gives every point a fresh start, those that had failed included.
    for (auto& entry : PointTable) {
        entry.second.Fresh = false;
        entry.second.FailCount = 0;
    }
    VariableCache.clear();
    ScanIndex = -1;
    passStartMs_ = -1;
}

bool TLonWorksForm::scanVisit() {
    const qsizetype n = PointTable.size();
    if (ScanIndex >= n || ScanIndex < -1) {
        ScanIndex = -1;
    }
    for (qsizetype k = 0; k < n; ++k) {
        ScanIndex = static_cast<int>((ScanIndex + 1) % n);
        auto& [address, point] = PointTable[ScanIndex];
        if (point.FailCount > kFailLimit || point.Fresh) {
            continue;
        }
        const QString key = QString::fromStdString(lonworks::VariableKey(address.toStdString()));
        const auto cached = VariableCache.constFind(key);
        if (cached == VariableCache.constEnd()) {
            CurrentVariableKey = key;
            CurrentPointKey = address;
            return true;
        }
        point.FailCount = 0;
        decodeInto(address, cached.value());
    }
    return false; // every point is served or given up: the pass is complete
}

void TLonWorksForm::scanFetch() {
    const QString address = CurrentPointKey;
    TPointData* point = PointTable.find(address);
    if (point == nullptr) {
        ScheduleStep();
        return;
    }
    const lonworks::TPointAddress a = lonworks::ParsePointAddress(address.toStdString());
    if (!lonworks::PointAddressError(a).empty()) {
        qCDebug(lcLon).noquote() << "Site" << Site.Description << "point" << address
                                 << "has an invalid address; not polled";
        point->FailCount = kFailLimit + 1;
        ScanCooldown = kFailPauseTicks;
        ScanState = ScanPause;
        return;
    }
    const unsigned rebuilds = rebuilds_;
    if (point->FailCount > 0 && !IsIndicator(a)) {
        // The fetch of a point whose last fetch failed: the link's counters see a retry.
        Diagnostics().countRetry();
    }
    QByteArray value;
    int rc = 0;
    {
        pollFetching_ = true;
        struct Leave {
            bool& flag;
            ~Leave() { flag = false; }
        } leave{pollFetching_};
        rc = netFetch(a.domain, a.subnet, a.node, a.variableIndex, value);
    }
    ++PollFetches;
    // The fetch may have waited: the window may be gone, the site closed, the points list
    // rebuilt (the next step restarts the pass), the point removed, a command accepted. Nothing
    // taken before the wait is used.
    if (isReleased()) {
        return;
    }
    // What comes next (the rest of the pass, or a command that came meanwhile) runs from the
    // event loop, at once.
    ScheduleStep();
    if (!IsOnline()) {
        ScanState = ScanIdle;
        return;
    }
    if (PointTableRebuilt || rebuilds != rebuilds_) {
        // A new list came during the fetch: the rebuild step pauses before its first pass.
        rebuiltDuringFetch_ = true;
        return;
    }
    point = PointTable.find(address);
    if (point == nullptr) {
        return;
    }
    if (rc != 0) {
        if (IsIndicator(a)) {
            point->FailCount = 0;
            StorePointValue(address, QStringLiteral("0"));
        } else {
            ++point->FailCount;
            point->MarkFailed();
            if (point->FailCount > kFailLimit) {
                qCInfo(lcLon).noquote() << "Site" << Site.Description << "point" << address
                                        << "failed" << point->FailCount
                                        << "times; no longer polled";
            }
        }
        ScanCooldown = kFailPauseTicks;
        ScanState = ScanPause;
        return;
    }
    VariableCache.insert(CurrentVariableKey, value);
    point->FailCount = 0;
    decodeInto(address, value);
}

} // namespace vnt
