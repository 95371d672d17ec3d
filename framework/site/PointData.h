#pragma once

#include <QDateTime>
#include <QString>

namespace vnt {

// One entry of a site window's point table, kept under the point's key (the point address of
// its points-list entry). The site window's driver fills it while polling; what each field means
// in detail belongs to the driver. A new entry is all empty, false and zero.
struct TPointData {
    QString Value;         // last value read, as text
    bool HasValue = false; // Value holds a value read from the device
    bool Fresh = false;    // read in the current polling cycle
    qint32 FailCount = 0;  // consecutive failed reads
    bool Selected = false; // driver-specific selection (e.g. in the current scan batch)
    QDateTime HoldUntil;   // the poller leaves the point alone until then; null: no hold

    friend bool operator==(const TPointData&, const TPointData&) = default;
};

} // namespace vnt
