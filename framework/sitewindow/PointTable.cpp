#include "PointTable.h"

namespace vnt {

void TPointTable::clear() {
    entries_.clear();
    index_.clear();
}

bool TPointTable::add(const QString& key, const TPointData& data) {
    if (index_.contains(key)) {
        return false;
    }
    index_.insert(key, static_cast<qsizetype>(entries_.size()));
    entries_.emplace_back(key, data);
    return true;
}

qsizetype TPointTable::indexOf(const QString& key) const {
    return index_.value(key, -1);
}

TPointData* TPointTable::find(const QString& key) {
    const qsizetype i = indexOf(key);
    return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].second;
}

const TPointData* TPointTable::find(const QString& key) const {
    const qsizetype i = indexOf(key);
    return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].second;
}

} // namespace vnt
