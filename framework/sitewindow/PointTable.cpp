/*
 * Entries stay in insertion order in a vector, and the index is a power-of-two array of positions
 * plus one, probed linearly; add grows the index before probing, so it never fills and stays at
 * most half full.
 */
#include "PointTable.h"

#include <QHash>
#include <limits>

namespace vnt {

void TPointTable::clear() {
    // Swapping with empty vectors frees their capacity as well, which clear() alone would keep.
    std::vector<Entry>().swap(entries_);
    std::vector<quint32>().swap(slots_);
}

size_t TPointTable::slotOf(const QString& key) const {
    const size_t mask = slots_.size() - 1;
    size_t i = qHash(key) & mask;
    while (slots_[i] != 0 && entries_[slots_[i] - 1].first != key) {
        i = (i + 1) & mask;
    }
    return i;
}

void TPointTable::growIndex(size_t n) {
    size_t capacity = 16;
    // Example: n = 20 doubles 16 to 32 to 64, the first capacity of at least 40.
    while (capacity < 2 * n) {
        capacity *= 2;
    }
    if (capacity <= slots_.size()) {
        return;
    }
    // Every entry is rehashed, since its slot depends on the mask.
    slots_.assign(capacity, 0);
    const size_t mask = capacity - 1;
    for (size_t p = 0; p < entries_.size(); ++p) {
        size_t i = qHash(entries_[p].first) & mask;
        while (slots_[i] != 0) {
            i = (i + 1) & mask;
        }
        slots_[i] = static_cast<quint32>(p + 1);
    }
}

bool TPointTable::add(const QString& key, TPointData data) {
    // Positions are stored plus one in a quint32, so the count must stay below its maximum.
    if (entries_.size() >= std::numeric_limits<quint32>::max() - 1) {
        return false;
    }
    growIndex(entries_.size() + 1);
    const size_t i = slotOf(key);
    if (slots_[i] != 0) {
        return false;
    }
    entries_.emplace_back(key, std::move(data));
    slots_[i] = static_cast<quint32>(entries_.size());
    return true;
}

void TPointTable::reserve(qsizetype n) {
    if (n <= 0) {
        return;
    }
    entries_.reserve(static_cast<size_t>(n));
    growIndex(static_cast<size_t>(n));
}

qsizetype TPointTable::indexOf(const QString& key) const {
    // Before any add or reserve the index is empty, and slotOf would mask with a wrapped size.
    if (slots_.empty()) {
        return -1;
    }
    // An empty slot holds 0, so a missing key yields -1.
    return static_cast<qsizetype>(slots_[slotOf(key)]) - 1;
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
