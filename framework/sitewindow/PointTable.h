#pragma once

#include "PointData.h"

#include <QHash>
#include <QString>
#include <utility>
#include <vector>

namespace vnt {

// A site window's point table: the points its clients poll, in the order the clients sent them,
// each under its point key (the address field of the client's point string). Lookup by key is
// constant time so that merging lists of thousands of points stays cheap.
class TPointTable {
public:
    using Entry = std::pair<QString, TPointData>;

    qsizetype size() const { return static_cast<qsizetype>(entries_.size()); }
    bool isEmpty() const { return entries_.empty(); }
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
    std::vector<Entry> entries_;
    QHash<QString, qsizetype> index_; // a key's position in entries_, plus one
};

} // namespace vnt
