// The LonWorks window's background poller: one step per process tick while the site is online
// and nothing else holds it. Each pass visits every pollable point once and fetches each network
// variable at most once (points sharing a variable are served from the pass's cache), then
// pauses; a failed fetch pauses it briefly, and a point that failed three times in a row is left
// alone until the points list is rebuilt.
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
        p->Value = QStringLiteral("TRUE");
    } else if (text.startsWith(QStringLiteral("OFF"), Qt::CaseInsensitive)) {
        p->Value = QStringLiteral("FALSE");
    } else {
        p->Value = text;
    }
    p->HasValue = true;
    p->Fresh = true;
    p->FailCount = 0;
    p->Quality = TPointQuality::Good;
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

void TLonWorksForm::clearSelected() {
    for (auto& entry : PointTable) {
        entry.second.Selected = false;
    }
}

void TLonWorksForm::clearFresh() {
    for (auto& entry : PointTable) {
        entry.second.Fresh = false;
    }
}

void TLonWorksForm::PollerReset() {
    ScanState = 0;
}

void TLonWorksForm::PollerStep() {
    if (!IsOnline() || connecting_ || !InterfaceOpen()) {
        return;
    }
    if (PointTableRebuilt) {
        scanRebuild();
    }
    switch (ScanState) {
    case 0:
        Busy = false;
        if (!PointTable.isEmpty()) {
            ScanState = 1;
        }
        break;
    case 1:
        scanVisit();
        break;
    case 2:
        scanFetch();
        break;
    case 900:
        Busy = false;
        clearFresh();
        VariableCache.clear();
        ScanCooldown = kPassPauseTicks;
        ScanState = 901;
        break;
    case 901:
        Busy = false;
        if (ScanCooldown < 1) {
            clearSelected();
            ScanState = 0;
        } else {
            --ScanCooldown;
        }
        break;
    default:
        ScanState = 0;
        break;
    }
}

void TLonWorksForm::scanRebuild() {
    PointTableRebuilt = false;
    ++rebuilds_;
    ScanCooldown = Busy ? kRebuildBusyTicks : 0;
    ScanState = 901;
    // A new points list gives every point a fresh start, those that had failed included.
    for (auto& entry : PointTable) {
        entry.second.Fresh = false;
        entry.second.Selected = false;
        entry.second.FailCount = 0;
    }
    VariableCache.clear();
    ScanIndex = -1;
}

void TLonWorksForm::scanVisit() {
    ScanState = 900;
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
            ScanState = 2;
            return;
        }
        point.FailCount = 0;
        decodeInto(address, cached.value());
        Busy = false;
        clearSelected();
        ScanState = 1;
        ScanCooldown = 0;
    }
}

void TLonWorksForm::scanFetch() {
    Busy = true;
    const QString address = CurrentPointKey;
    TPointData* point = PointTable.find(address);
    if (point == nullptr) {
        Busy = false;
        ScanState = 1;
        return;
    }
    const lonworks::TPointAddress a = lonworks::ParsePointAddress(address.toStdString());
    if (!lonworks::PointAddressError(a).empty()) {
        qCDebug(lcLon).noquote() << "Site" << Site.Description << "point" << address
                                 << "has an invalid address; not polled";
        point->FailCount = kFailLimit + 1;
        ScanCooldown = kFailPauseTicks;
        ScanState = 901;
        return;
    }
    const unsigned rebuilds = rebuilds_;
    QByteArray value;
    const int rc = netFetch(a.domain, a.subnet, a.node, a.variableIndex, value);
    ++PollFetches;
    // The fetch waited: the window may be gone, the site closed, the points list rebuilt (the
    // next step restarts the pass), the point removed. Nothing taken before the wait is used.
    if (isReleased() || !IsOnline()) {
        Busy = false;
        ScanState = 0;
        return;
    }
    if (PointTableRebuilt || rebuilds != rebuilds_) {
        return; // still busy: the rebuild step pauses the poller before the next pass
    }
    point = PointTable.find(address);
    if (point == nullptr) {
        Busy = false;
        ScanState = 1;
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
        ScanState = 901;
        return;
    }
    VariableCache.insert(CurrentVariableKey, value);
    point->FailCount = 0;
    decodeInto(address, value);
    Busy = false;
    clearSelected();
    ScanState = 1;
    ScanCooldown = 0;
}

} // namespace vnt
