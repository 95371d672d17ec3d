#pragma once

#include "Clock.h"

#include <QDateTime>
#include <QString>

namespace vnt {

// How far a point's value can be trusted. Only a Good point is served as current: a point whose
// last read failed, or whose link was lost, keeps its last value for the operator's eyes but is
// left out of the points list until it reads well again.
enum class TPointQuality : quint8 { NeverRead, Good, Failed, LinkLost };
// "never read", "good", "failed", "link lost".
inline QString PointQualityName(TPointQuality quality) {
    switch (quality) {
    case TPointQuality::Good:
        return QStringLiteral("good");
    case TPointQuality::Failed:
        return QStringLiteral("failed");
    case TPointQuality::LinkLost:
        return QStringLiteral("link lost");
    case TPointQuality::NeverRead:
        break;
    }
    return QStringLiteral("never read");
}

// One entry of a site window's point table, kept under the point's key (the point address of
// its points-list entry). The site window's driver fills it while polling; what each field means
// in detail belongs to the driver. A new entry is all empty, false and zero.
struct TPointData {
    // The fields are laid out largest first, so that an entry takes 56 bytes, not 72: a site may
    // hold tens of thousands of them.
    QString Value;         // last value read, as text
    QDateTime HoldUntil;   // the poller leaves the point alone until then; null: no hold
    qint64 LastGoodMs = 0; // wall ms (Clock::wallMs) of the last good read; 0: never
    qint64 LastTryMs = 0;  // wall ms of the last read tried, good or not; 0: never
    qint32 FailCount = 0;  // consecutive failed reads
    bool HasValue = false; // Value holds a value read from the device
    bool Fresh = false;    // read in the current polling cycle
    bool Selected = false; // driver-specific selection (e.g. in the current scan batch)
    TPointQuality Quality = TPointQuality::NeverRead;

    // A good read: the value, fresh in this cycle, no failures.
    void StoreRead(const QString& value) {
        LastGoodMs = LastTryMs = Clock::instance().wallMs();
        Value = value;
        HasValue = true;
        Fresh = true;
        FailCount = 0;
        Quality = TPointQuality::Good;
    }
    // A read given up as failed (the driver keeps its own count in FailCount).
    void MarkFailed() {
        LastTryMs = Clock::instance().wallMs();
        Quality = TPointQuality::Failed;
    }
    // A read tried that did not end well (yet): only its time is kept.
    void NoteTry() { LastTryMs = Clock::instance().wallMs(); }
    // The value is served as current: read well, and nothing failed since.
    bool IsCurrent() const { return HasValue && Quality == TPointQuality::Good; }

    friend bool operator==(const TPointData&, const TPointData&) = default;
};
static_assert(sizeof(void*) != 8 || sizeof(TPointData) == 56);

} // namespace vnt
