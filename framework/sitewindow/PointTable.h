#pragma once

#include "PointData.h"

#include <QString>
#include <QtGlobal>
#include <utility>
#include <vector>

namespace vnt {

// A site window's point table: the points its clients poll, in the order the clients sent them,
// each under its point key (the address field of the client's point string). Lookup by key is
// constant time so that merging lists of thousands of points stays cheap.
//
// A table may hold tens of thousands of points, so it keeps each key once: the index is an open
// table of positions into the entries (4 bytes a slot, at most half of them taken), probed
// linearly and compared against the entries' own keys.
class TPointTable {
public:
    using Entry = std::pair<QString, TPointData>;

    qsizetype size() const { return static_cast<qsizetype>(entries_.size()); }
    bool isEmpty() const { return entries_.empty(); }
    // Empties the table and gives its memory back.
    void clear();
    // Adds a point under a key not yet present; false when the key is taken.
    bool add(const QString& key, TPointData data);
    void reserve(qsizetype n);
    TPointData* find(const QString& key);
    const TPointData* find(const QString& key) const;
    qsizetype indexOf(const QString& key) const;

    Entry& operator[](qsizetype i) { return entries_[static_cast<size_t>(i)]; }
    const Entry& operator[](qsizetype i) const { return entries_[static_cast<size_t>(i)]; }
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    // The slot that holds `key`, or the empty slot where it would go. The index is never full.
    size_t slotOf(const QString& key) const;
    // Makes the index hold at least `n` entries at no more than half full.
    void growIndex(size_t n);

    std::vector<Entry> entries_;
    std::vector<quint32> slots_; // a key's position in entries_ plus one; 0: empty
};

} // namespace vnt
