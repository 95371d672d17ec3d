#include "PointTable.h"

namespace vnt {

void TPointTable::clear() {
    entries_.clear();
    index_.clear();
}

bool TPointTable::add(const QString& key, TPointData data) {
    qsizetype& position = index_[key]; // one lookup: a new key comes in as 0
    if (position != 0) {
        return false;
    }
    position = static_cast<qsizetype>(entries_.size()) + 1;
    entries_.emplace_back(key, std::move(data));
    return true;
}

void TPointTable::reserve(qsizetype n) {
    entries_.reserve(static_cast<size_t>(n));
    index_.reserve(n);
}

qsizetype TPointTable::indexOf(const QString& key) const {
    return index_.value(key, 0) - 1;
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
