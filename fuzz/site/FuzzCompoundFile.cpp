// Fuzz target: the compound-file reader of the site and watch files.
//
// Invariants besides survival: a file that reads writes out again as a file that reads to the
// same storages and streams, and writing that again gives the same bytes; every stream read
// is no larger than the input; the site stream of a file goes through the site record without
// harm (a refused stream leaves the record as it was).
#include "CompoundFile.h"
#include "TypeSite.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool sameStorage(const vnt::CompoundFile::Storage& a, const vnt::CompoundFile::Storage& b) {
    if (a.streams.size() != b.streams.size() || a.storages.size() != b.storages.size()) {
        return false;
    }
    // The writer orders siblings by the format's name order, so compare by name.
    for (const auto& s : a.streams) {
        bool found = false;
        for (const auto& t : b.streams) {
            if (s.name.left(31) == t.name && s.data == t.data) {
                found = true;
            }
        }
        if (!found) {
            return false;
        }
    }
    for (const auto& s : a.storages) {
        bool found = false;
        for (const auto& t : b.storages) {
            if (s.name.left(31) == t.name && sameStorage(s, t)) {
                found = true;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

qsizetype largestStream(const vnt::CompoundFile::Storage& s) {
    qsizetype largest = 0;
    for (const auto& stream : s.streams) {
        largest = std::max(largest, stream.data.size());
    }
    for (const auto& sub : s.storages) {
        largest = std::max(largest, largestStream(sub));
    }
    return largest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto file = vnt::CompoundFile::parse(bytes);
    if (!file) {
        return 0;
    }
    check(largestStream(file->root()) <= bytes.size(), "no stream larger than the file");

    const QByteArray written = file->serialize();
    const auto back = vnt::CompoundFile::parse(written);
    check(back.has_value(), "written file reads back");
    check(sameStorage(file->root(), back->root()), "written file holds the same entries");
    check(back->serialize() == written, "written file re-writes to the same bytes");

    if (const auto stream = file->stream(QStringLiteral("SiteData"))) {
        vnt::TSite site(vnt::SiteKind::Andover);
        site.Description = QStringLiteral("Before");
        const vnt::TSite before = site;
        if (!site.ReadProperties(*stream)) {
            check(site == before, "refused site stream leaves the record unchanged");
        }
    }
    return 0;
}
