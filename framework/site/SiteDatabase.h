#pragma once

#include "TypeSite.h"

#include <memory>
#include <vector>

namespace vnt {

// The Andover operator's list of known sites: one record per site folder Sites/[Name]/ below
// the program folder that holds a readable SiteData.Dat, ordered by description (ignoring case).
// Owned by the main window; the operator's site list and the automation object's OpenSite
// (new sites) add to it.
class TSiteDatabase {
public:
    explicit TSiteDatabase(SiteKind kind = SiteKind::Andover) : kind_(kind) {}

    // Drops what is held and loads every site folder; folders whose file fails to load are
    // skipped. Answers the number of records loaded.
    int Load();
    // Takes the record into the list at its place by description.
    TSite* Add(std::unique_ptr<TSite> site);
    // The record of that description (ignoring case), or nullptr.
    TSite* Find(const QString& description) const;
    bool Remove(const QString& description);
    void Clear() { sites_.clear(); }

    const std::vector<std::unique_ptr<TSite>>& Sites() const { return sites_; }
    int Count() const { return static_cast<int>(sites_.size()); }

private:
    SiteKind kind_;
    std::vector<std::unique_ptr<TSite>> sites_;
};

} // namespace vnt
