/*
 * Holds the site records as owned TSite objects, sorted by description without regard to case.
 * Load fills the list from the site folders through TSite::DataLoad, and Add inserts each record
 * at its sorted place. Find and Remove scan the list in order by description.
 */
#include "SiteDatabase.h"

#include "FileLib.h"
#include "SystemMain.h"

#include <algorithm>

namespace vnt {

namespace {

bool before(const TSite& a, const TSite& b) {
    return a.Description.compare(b.Description, Qt::CaseInsensitive) < 0;
}

} // namespace

int TSiteDatabase::Load() {
    sites_.clear();
    const QString sitesFolder = ExePath() + QStringLiteral("Sites/");
    QStringList folders;
    // Only folder names matching this pattern are tried, each read as Sites/<folder>/SiteData.Dat.
    ListFiles(folders, sitesFolder + QStringLiteral("[*.*"), QDir::Dirs);
    int loaded = 0;
    for (const QString& folder : folders) {
        const QString file = sitesFolder + folder + QStringLiteral("/SiteData.Dat");
        // DataLoad would create a missing file; a folder without one is simply not a site.
        if (!FileExistsAt(file)) {
            continue;
        }
        // Each record is made with the database's kind, so it reads that driver's properties.
        auto site = std::make_unique<TSite>(kind_);
        if (site->DataLoad(file)) {
            Add(std::move(site));
            ++loaded;
        }
    }
    return loaded;
}

TSite* TSiteDatabase::Add(std::unique_ptr<TSite> site) {
    if (!site) {
        return nullptr;
    }
    // upper_bound places a record after any with an equal description, so duplicates stay in the
    // order they were added, and Find returns the first of them.
    const auto at =
        std::upper_bound(sites_.begin(), sites_.end(), site,
                         [](const std::unique_ptr<TSite>& a, const std::unique_ptr<TSite>& b) {
                             return before(*a, *b);
                         });
    return sites_.insert(at, std::move(site))->get();
}

TSite* TSiteDatabase::Find(const QString& description) const {
    for (const auto& site : sites_) {
        if (site->Description.compare(description, Qt::CaseInsensitive) == 0) {
            return site.get();
        }
    }
    return nullptr;
}

bool TSiteDatabase::Remove(const QString& description) {
    const auto it = std::find_if(sites_.begin(), sites_.end(), [&](const auto& site) {
        return site->Description.compare(description, Qt::CaseInsensitive) == 0;
    });
    if (it == sites_.end()) {
        return false;
    }
    // Only the first match is removed, and its record is destroyed together with its unique_ptr.
    sites_.erase(it);
    return true;
}

} // namespace vnt
