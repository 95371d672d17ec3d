/*
 * Converts between compound-file bytes, on disk or in memory, and the in-memory tree of
 * CompoundFile::Storage and Stream. Parsing copies the input into a Reader whose read() must run
 * the header, FAT, directory and mini-stream steps in that order, because each step uses tables
 * the previous one filled. It then walks the directory's sibling trees into nested storages and
 * stops with a one-line reason at the first bad chain or entry. Writing goes the other way: Writer
 * numbers the entries and builds balanced sibling trees, layout() assigns every sector, and
 * produce() fills one zeroed buffer. load() and save() wrap these with a size limit and replace
 * the target through a temporary file.
 */
#include "CompoundFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtEndian>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace vnt {

namespace {

// Sector values above this are marks, not sector numbers; readHeader refuses files with more
// sectors, so every real index stays below the marks.
constexpr quint32 MaxRegSect = 0xFFFFFFFA;
constexpr quint32 DifSect = 0xFFFFFFFC;
constexpr quint32 FatSect = 0xFFFFFFFD;
constexpr quint32 EndOfChain = 0xFFFFFFFE;
constexpr quint32 FreeSect = 0xFFFFFFFF;
// Marks an absent left, right or child link in a directory entry; it shares its value with
// FreeSect but is compared only with directory links.
constexpr quint32 NoStream = 0xFFFFFFFF;

// Streams shorter than this live in the mini stream; the reader requires this header value and the
// writer uses it to decide where each stream goes.
constexpr quint32 MiniStreamCutoff = 4096;
constexpr quint32 MiniSectorSize = 64;
// A 512-byte sector holds 4 entries and a 4096-byte sector holds 32.
constexpr quint32 EntrySize = 128;
// The header lists the first 109 FAT sector numbers from 0x4C on, and 0x4C + 109*4 = 512 is
// exactly the header's end.
constexpr int HeaderDifatEntries = 109;
// Deepest storage nesting readStorage accepts; depth 0 holds the root's direct children.
constexpr int MaxStorageDepth = 32;

constexpr uchar Signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Entry kinds as stored in byte 0x42; below the root, readStorage accepts only streams and
// storages.
enum EntryType : quint8 { Unused = 0, StorageType = 1, StreamType = 2, RootType = 5 };

quint16 get16(const uchar* p) {
    return qFromLittleEndian<quint16>(p);
}
quint32 get32(const uchar* p) {
    return qFromLittleEndian<quint32>(p);
}

// The format orders sibling names by length first, then by upper-cased characters.
int compareNames(const QString& a, const QString& b) {
    // "AB" sorts before "abc" on length alone, while "ab" and "AB" compare equal once upper-cased.
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.toUpper().compare(b.toUpper());
}

// Case-insensitive equality, used by the root-stream accessors to find an existing entry.
bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Fields of one directory entry as read; left, right and child are entry indices or NoStream, and
// start is a sector in the FAT or the mini FAT, chosen by size.
struct DirEntry {
    QString name;
    quint8 type = Unused;
    quint32 left = NoStream;
    quint32 right = NoStream;
    quint32 child = NoStream;
    quint32 start = EndOfChain;
    quint64 size = 0;
};

// Holds a private copy of the input and the tables decoded from it; error_ refers to the caller's
// string and receives the reason of the first failure.
class Reader {
public:
    // The bytes are copied because readHeader later pads the buffer with zeros to whole sectors.
    Reader(QByteArrayView bytes, QString& error) : error_(error) {
        data_ = QByteArray(bytes.data(), bytes.size());
    }

    std::optional<CompoundFile> read() {
        if (!readHeader() || !readFat() || !readDirectory() || !readMini()) {
            return std::nullopt;
        }
        CompoundFile file;
        // visited_ is shared by every recursive readStorage call, so an entry reached twice fails,
        // whether through a loop or from two storages; the root is marked first so no tree can
        // lead back to it.
        visited_.assign(entries_.size(), false);
        visited_[0] = true;
        // entries_ has at least one sector's worth of entries here, since readDirectory refuses an
        // empty chain.
        file.root().name = entries_[0].name;
        if (!readStorage(entries_[0].child, file.root(), 0)) {
            return std::nullopt;
        }
        return file;
    }

private:
    // Stores the reason and returns false, so each check can end with return fail(...).
    bool fail(const char* why) {
        error_ = QString::fromLatin1(why);
        return false;
    }

    // True when `bytes` bytes from the start of the sector lie in the file as written (only the
    // unused tail of a stream's last sector may be missing).
    bool inFile(quint32 sector, qsizetype bytes) const {
        // Sector n starts at (n+1)*sectorSize_, after the header slot; with 512-byte sectors,
        // sector 2 needs 1536 + bytes within the unpadded size realSize_.
        return (static_cast<qsizetype>(sector) + 1) * sectorSize_ + bytes <= realSize_;
    }

    // No bounds check; callers pass a sector below sectorCount_, and the padding from readHeader
    // keeps every such sector inside data_.
    const uchar* sectorData(quint32 sector) const {
        return reinterpret_cast<const uchar*>(data_.constData()) +
               (static_cast<qsizetype>(sector) + 1) * sectorSize_;
    }

    bool readHeader() {
        if (data_.size() < 512) {
            return fail("shorter than a header");
        }
        const auto* h = reinterpret_cast<const uchar*>(data_.constData());
        if (!std::equal(std::begin(Signature), std::end(Signature), h)) {
            return fail("no compound-file signature");
        }
        const quint16 major = get16(h + 0x1A);
        if (get16(h + 0x1C) != 0xFFFE) {
            return fail("bad byte order mark");
        }
        const quint16 shift = get16(h + 0x1E);
        // Version 3 pairs with shift 9 (512-byte sectors) and version 4 with shift 12 (4096-byte
        // sectors); any other pair is refused.
        if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) {
            return fail("unsupported version or sector size");
        }
        // Offset 0x20 holds the mini sector shift, which must be 6 so that mini sectors match
        // MiniSectorSize.
        if (get16(h + 0x20) != 6 || get32(h + 0x38) != MiniStreamCutoff) {
            return fail("unsupported mini sector size or cutoff");
        }
        sectorSize_ = 1u << shift;
        major_ = major;
        numFat_ = get32(h + 0x2C);
        firstDir_ = get32(h + 0x30);
        firstMiniFat_ = get32(h + 0x3C);
        numMiniFat_ = get32(h + 0x40);
        firstDifat_ = get32(h + 0x44);
        numDifat_ = get32(h + 0x48);
        // A last sector cut short by its writer reads as if padded with zeros.
        const qsizetype body = data_.size() - static_cast<qsizetype>(sectorSize_);
        if (body <= 0) {
            return fail("no sectors");
        }
        // Rounds up: a 1,800-byte version 3 file has a 1,288-byte body and so 3 sectors, the last
        // one 248 bytes short.
        const qsizetype sectors = (body + sectorSize_ - 1) / sectorSize_;
        if (sectors > static_cast<qsizetype>(MaxRegSect)) {
            return fail("too many sectors");
        }
        sectorCount_ = static_cast<quint32>(sectors);
        // realSize_ keeps the unpadded length for inFile, which decides where a partial last
        // sector may still be read.
        realSize_ = data_.size();
        data_.resize((sectors + 1) * sectorSize_, '\0');
        return true;
    }

    bool readFat() {
        // Each FAT sector is a distinct sector of the file, so a count above sectorCount_ cannot
        // be right; the check also bounds the reserve below.
        if (numFat_ == 0 || numFat_ > sectorCount_) {
            return fail("bad FAT sector count");
        }
        std::vector<quint32> fatSectors;
        const auto* h = reinterpret_cast<const uchar*>(data_.constData());
        // The first FAT sector numbers come from the header, and the loop stops at numFat_ so
        // unused header slots are not taken.
        for (int i = 0; i < HeaderDifatEntries && fatSectors.size() < numFat_; ++i) {
            fatSectors.push_back(get32(h + 0x4C + 4 * i));
        }
        std::vector<bool> seen(sectorCount_, false);
        quint32 difat = firstDifat_;
        // Each DIFAT sector holds sectorSize_/4 - 1 FAT numbers and ends with the link to the next
        // one: 127 numbers with 512-byte sectors.
        const quint32 perDifat = sectorSize_ / 4 - 1;
        quint32 difatRead = 0;
        while (fatSectors.size() < numFat_) {
            // Each DIFAT sector is read once at most, and no more than numDifat_ of them, so a
            // looping or overlong chain fails instead of running on; the chain stops once numFat_
            // numbers are collected.
            if (difat >= sectorCount_ || seen[difat] || difatRead >= numDifat_ ||
                !inFile(difat, sectorSize_)) {
                return fail("bad DIFAT chain");
            }
            seen[difat] = true;
            ++difatRead;
            const uchar* p = sectorData(difat);
            for (quint32 i = 0; i < perDifat && fatSectors.size() < numFat_; ++i) {
                fatSectors.push_back(get32(p + 4 * i));
            }
            difat = get32(p + 4 * perDifat);
        }
        const quint32 perSector = sectorSize_ / 4;
        fat_.reserve(static_cast<size_t>(numFat_) * perSector);
        // A sector listed twice as a FAT sector is refused, so fat_ is built from numFat_
        // different sectors with perSector entries each.
        std::vector<bool> fatSeen(sectorCount_, false);
        for (const quint32 s : fatSectors) {
            if (s >= sectorCount_ || fatSeen[s] || !inFile(s, sectorSize_)) {
                return fail("FAT sector outside the file");
            }
            fatSeen[s] = true;
            const uchar* p = sectorData(s);
            for (quint32 i = 0; i < perSector; ++i) {
                fat_.push_back(get32(p + 4 * i));
            }
        }
        return true;
    }

    // Follows a chain through `table`; every link must name a unit below `limit` not yet on the
    // chain, and the chain must end with the end-of-chain mark.
    static bool chain(quint32 start, const std::vector<quint32>& table, quint32 limit,
                      std::vector<quint32>& out) {
        out.clear();
        // bound is the smaller of limit and the table's length, so table[at] is never read past
        // its end. Chain 5 -> 7 -> EndOfChain gives out = {5, 7}, and a link back to 5 fails on
        // seen.
        const quint32 bound = std::min<quint32>(limit, static_cast<quint32>(table.size()));
        std::vector<bool> seen(bound, false);
        quint32 at = start;
        // A start of EndOfChain gives an empty chain and success; FreeSect and the other marks
        // exceed any bound and fail.
        while (at != EndOfChain) {
            if (at >= bound || seen[at]) {
                return false;
            }
            seen[at] = true;
            out.push_back(at);
            at = table[at];
        }
        return true;
    }

    // Reads `size` bytes from a regular-sector chain.
    bool readRegular(quint32 start, quint64 size, QByteArray& out) {
        // A cheap upper bound before walking the chain: no stream can be larger than the padded
        // file.
        if (size > static_cast<quint64>(data_.size())) {
            return fail("stream larger than the file");
        }
        std::vector<quint32> sectors;
        if (!chain(start, fat_, sectorCount_, sectors)) {
            return fail("bad sector chain");
        }
        // The chain may be longer than the stream needs; the loop below skips the surplus sectors.
        if (static_cast<quint64>(sectors.size()) * sectorSize_ < size) {
            return fail("sector chain shorter than its stream");
        }
        out.clear();
        out.reserve(static_cast<qsizetype>(size));
        qsizetype left = static_cast<qsizetype>(size);
        for (const quint32 s : sectors) {
            if (left == 0) {
                break;
            }
            const qsizetype n = std::min<qsizetype>(left, sectorSize_);
            // Only the bytes the stream uses must lie in the written file: if the file ends 100
            // bytes into this sector, n of 100 passes and n of 101 fails.
            if (!inFile(s, n)) {
                return fail("stream cut short by the end of the file");
            }
            out.append(reinterpret_cast<const char*>(sectorData(s)), n);
            left -= n;
        }
        return true;
    }

    bool readMiniStream(quint32 start, quint64 size, QByteArray& out) {
        // miniStream_ is empty when the root's size is 0, so a small stream with data then fails
        // here.
        if (size > static_cast<quint64>(miniStream_.size())) {
            return fail("stream larger than the mini stream");
        }
        std::vector<quint32> sectors;
        // Only whole 64-byte mini sectors count: a 200-byte mini stream offers mini sectors 0 to
        // 2, which keeps every read below inside miniStream_.
        const auto miniSectors = static_cast<quint32>(miniStream_.size() / MiniSectorSize);
        if (!chain(start, miniFat_, miniSectors, sectors)) {
            return fail("bad mini sector chain");
        }
        if (static_cast<quint64>(sectors.size()) * MiniSectorSize < size) {
            return fail("mini chain shorter than its stream");
        }
        out.clear();
        qsizetype left = static_cast<qsizetype>(size);
        for (const quint32 s : sectors) {
            if (left == 0) {
                break;
            }
            const qsizetype n = std::min<qsizetype>(left, MiniSectorSize);
            out.append(miniStream_.constData() + static_cast<qsizetype>(s) * MiniSectorSize, n);
            left -= n;
        }
        return true;
    }

    bool readDirectory() {
        std::vector<quint32> sectors;
        // The root must be entry 0, the first slot of the first directory sector, so an empty
        // chain leaves no root.
        if (!chain(firstDir_, fat_, sectorCount_, sectors) || sectors.empty()) {
            return fail("bad directory chain");
        }
        // Unused slots are decoded and kept too, so entry indices match slot positions.
        const quint32 perSector = sectorSize_ / EntrySize;
        for (const quint32 s : sectors) {
            if (!inFile(s, sectorSize_)) {
                return fail("directory cut short by the end of the file");
            }
            for (quint32 i = 0; i < perSector; ++i) {
                const uchar* e = sectorData(s) + i * EntrySize;
                DirEntry entry;
                const quint16 nameBytes = get16(e + 0x40);
                // The length counts bytes including the terminating null, so 64 allows at most 31
                // characters.
                if (nameBytes > 64 || nameBytes % 2 != 0) {
                    return fail("bad entry name length");
                }
                // A length of 0 or 2 gives an empty name; a length of 10 gives 4 characters.
                const qsizetype chars = nameBytes >= 2 ? nameBytes / 2 - 1 : 0;
                for (qsizetype c = 0; c < chars; ++c) {
                    // Each UTF-16 unit becomes one QChar, so a surrogate pair stays as two units.
                    entry.name += QChar(get16(e + 2 * c));
                }
                entry.type = e[0x42];
                entry.left = get32(e + 0x44);
                entry.right = get32(e + 0x48);
                entry.child = get32(e + 0x4C);
                entry.start = get32(e + 0x74);
                // Version 3 files may leave garbage in the high half of the size.
                entry.size = major_ == 3 ? get32(e + 0x78) : qFromLittleEndian<quint64>(e + 0x78);
                entries_.push_back(entry);
            }
        }
        // Only the root's type is checked here; readStorage checks the other entries when it
        // reaches them.
        if (entries_[0].type != RootType) {
            return fail("no root entry");
        }
        return true;
    }

    bool readMini() {
        // The root's start and size describe the mini stream itself, stored as a chain of regular
        // sectors.
        const DirEntry& root = entries_[0];
        if (root.size == 0) {
            return true;
        }
        if (!readRegular(root.start, root.size, miniStream_)) {
            return false;
        }
        std::vector<quint32> sectors;
        // The mini FAT is made of whichever sectors this chain lists, each adding sectorSize_/4
        // entries.
        if (!chain(firstMiniFat_, fat_, sectorCount_, sectors)) {
            return fail("bad mini FAT chain");
        }
        Q_UNUSED(numMiniFat_);
        for (const quint32 s : sectors) {
            if (!inFile(s, sectorSize_)) {
                return fail("mini FAT cut short by the end of the file");
            }
            const uchar* p = sectorData(s);
            for (quint32 i = 0; i < sectorSize_ / 4; ++i) {
                miniFat_.push_back(get32(p + 4 * i));
            }
        }
        return true;
    }

    bool readStorage(quint32 first, CompoundFile::Storage& out, int depth) {
        if (depth > MaxStorageDepth) {
            return fail("storages nested too deep");
        }
        if (first == NoStream) {
            return true;
        }
        // In-order walk of the sibling tree; each entry may be reached once only.
        std::vector<quint32> stack;
        quint32 at = first;
        // Pushes index and its chain of left children; marking visited_ on push makes a cycle
        // through left or right links fail instead of loop.
        auto descend = [&](quint32 index) -> bool {
            while (index != NoStream) {
                if (index >= entries_.size() || visited_[index]) {
                    return fail("bad directory tree");
                }
                visited_[index] = true;
                stack.push_back(index);
                index = entries_[index].left;
            }
            return true;
        };
        if (!descend(at)) {
            return false;
        }
        // Popping gives the leftmost pending entry, and its right subtree is pushed afterwards, so
        // siblings come out in tree order.
        while (!stack.empty()) {
            at = stack.back();
            stack.pop_back();
            // The reference stays valid across the recursive call, because entries_ does not
            // change size after readDirectory.
            const DirEntry& entry = entries_[at];
            if (entry.type == StreamType) {
                CompoundFile::Stream stream;
                stream.name = entry.name;
                if (entry.size > 0) {
                    // Under 4096 bytes the data comes from the mini stream and otherwise from
                    // regular sectors, the same rule layout() uses; a stream of size 0 never reads
                    // its start.
                    const bool ok = entry.size < MiniStreamCutoff
                                        ? readMiniStream(entry.start, entry.size, stream.data)
                                        : readRegular(entry.start, entry.size, stream.data);
                    if (!ok) {
                        return false;
                    }
                }
                out.streams.push_back(std::move(stream));
            } else if (entry.type == StorageType) {
                CompoundFile::Storage storage;
                storage.name = entry.name;
                if (!readStorage(entry.child, storage, depth + 1)) {
                    return false;
                }
                out.storages.push_back(std::move(storage));
            } else {
                return fail("bad entry type in directory tree");
            }
            if (!descend(entries_[at].right)) {
                return false;
            }
        }
        return true;
    }

    // Refers to the caller's string, which must outlive the Reader.
    QString& error_;
    QByteArray data_;
    qsizetype realSize_ = 0;
    quint32 sectorSize_ = 512;
    // Decides whether an entry's size is read as 32 or 64 bits.
    quint16 major_ = 3;
    // Sectors after the header, a partial last one included; every sector index must be below it.
    quint32 sectorCount_ = 0;
    quint32 numFat_ = 0;
    quint32 firstDir_ = EndOfChain;
    quint32 firstMiniFat_ = EndOfChain;
    quint32 numMiniFat_ = 0;
    quint32 firstDifat_ = EndOfChain;
    quint32 numDifat_ = 0;
    // FAT sectors concatenated in DIFAT order; fat_[n] is the sector after n, or a mark.
    std::vector<quint32> fat_;
    std::vector<quint32> miniFat_;
    // Bytes of the root's chain, addressed in 64-byte mini sectors through miniFat_.
    QByteArray miniStream_;
    std::vector<DirEntry> entries_;
    // One flag per entry, set the first time any storage walk reaches it.
    std::vector<bool> visited_;
};

// ---- writer ----

constexpr quint32 SectorSize = 512;
// A FAT sector holds 128 links; a DIFAT sector holds 127 FAT numbers plus one next link.
constexpr quint32 FatPerSector = SectorSize / 4;
constexpr quint32 DifatPerSector = FatPerSector - 1;

// data points into the caller's Storage, which must stay alive and unchanged until write()
// returns.
struct OutEntry {
    QString name;
    quint8 type = Unused;
    quint32 left = NoStream;
    quint32 right = NoStream;
    quint32 child = NoStream;
    quint32 start = EndOfChain;
    quint64 size = 0;
    const QByteArray* data = nullptr;
};

// Rounds up: 4100 bytes need 9 sectors of 512, and 100 bytes need 2 mini sectors of 64.
quint32 sectorsFor(quint64 bytes, quint32 unit) {
    return static_cast<quint32>((bytes + unit - 1) / unit);
}

// write() appends to entries_ and fills the layout members, so each Writer serves a single call.
class Writer {
public:
    QByteArray write(const CompoundFile::Storage& root) {
        OutEntry rootEntry;
        rootEntry.name = QStringLiteral("Root Entry");
        rootEntry.type = RootType;
        entries_.push_back(rootEntry);
        // addChildren grows entries_, so the result is stored through an index rather than through
        // a reference held across the call.
        entries_[0].child = addChildren(root);
        layout();
        return produce();
    }

private:
    // Adds the entries of a storage and answers the index of the root of its sibling tree.
    quint32 addChildren(const CompoundFile::Storage& storage) {
        // Entries are numbered in name order, so the same content always gives the same file.
        std::vector<const CompoundFile::Stream*> streams;
        for (const auto& stream : storage.streams) {
            streams.push_back(&stream);
        }
        std::stable_sort(streams.begin(), streams.end(), [](const auto* a, const auto* b) {
            return compareNames(a->name, b->name) < 0;
        });
        std::vector<const CompoundFile::Storage*> storages;
        for (const auto& sub : storage.storages) {
            storages.push_back(&sub);
        }
        std::stable_sort(storages.begin(), storages.end(), [](const auto* a, const auto* b) {
            return compareNames(a->name, b->name) < 0;
        });
        // Streams are numbered before storages, and each storage's descendants come right after
        // it, so numbering is depth-first.
        std::vector<quint32> children;
        for (const auto* stream : streams) {
            OutEntry e;
            e.name = stream->name;
            e.type = StreamType;
            e.size = static_cast<quint64>(stream->data.size());
            e.data = &stream->data;
            children.push_back(static_cast<quint32>(entries_.size()));
            entries_.push_back(e);
        }
        for (const auto* sub : storages) {
            OutEntry e;
            e.name = sub->name;
            e.type = StorageType;
            // The index is taken before the recursive call because entries_ may reallocate, and
            // entries_[index] is looked up again afterwards.
            const auto index = static_cast<quint32>(entries_.size());
            entries_.push_back(e);
            children.push_back(index);
            const quint32 child = addChildren(*sub);
            entries_[index].child = child;
        }
        // Merges streams and storages of this level into one name order, which balance needs.
        std::stable_sort(children.begin(), children.end(), [this](quint32 a, quint32 b) {
            return compareNames(entries_[a].name, entries_[b].name) < 0;
        });
        return balance(children, 0, children.size());
    }

    // A balanced binary search tree over the sorted siblings; every node black, which readers
    // accept for trees of this height.
    quint32 balance(const std::vector<quint32>& sorted, size_t from, size_t to) {
        if (from >= to) {
            return NoStream;
        }
        // Five sorted siblings a..e give c as root, with b (left child a) on its left and e (left
        // child d) on its right.
        const size_t mid = from + (to - from) / 2;
        const quint32 node = sorted[mid];
        entries_[node].left = balance(sorted, from, mid);
        entries_[node].right = balance(sorted, mid + 1, to);
        return node;
    }

    // Sectors are placed as contiguous runs in this order: FAT, DIFAT, directory, mini FAT, mini
    // stream, then each regular stream.
    void layout() {
        // Mini stream and regular streams.
        quint32 miniSectors = 0;
        quint32 streamSectors = 0;
        // miniStreams_ and regularStreams_ point into entries_, which no longer grows after this
        // point.
        for (OutEntry& e : entries_) {
            if (e.type != StreamType || e.size == 0) {
                continue;
            }
            if (e.size < MiniStreamCutoff) {
                miniStreams_.push_back(&e);
                // A 100-byte stream takes 2 mini sectors, 128 bytes of the mini stream.
                miniSectors += sectorsFor(e.size, MiniSectorSize);
            } else {
                regularStreams_.push_back(&e);
                streamSectors += sectorsFor(e.size, SectorSize);
            }
        }
        dirSectors_ = sectorsFor(entries_.size(), SectorSize / EntrySize);
        miniFatSectors_ = sectorsFor(miniSectors, FatPerSector);
        miniStreamSectors_ =
            sectorsFor(static_cast<quint64>(miniSectors) * MiniSectorSize, SectorSize);
        const quint32 dataSectors =
            dirSectors_ + miniFatSectors_ + miniStreamSectors_ + streamSectors;
        // The FAT must also cover its own sectors and the DIFAT sectors, so its size is iterated
        // until it is stable: for 300 data sectors, 1 gives 301 total and needs 3, then 303 total
        // still fits 3.
        fatSectors_ = 1;
        for (;;) {
            // Past 109 FAT sectors the header's list overflows into DIFAT sectors of 127 numbers
            // each, so 110 FAT sectors need 1.
            difatSectors_ = fatSectors_ > HeaderDifatEntries
                                ? sectorsFor(fatSectors_ - HeaderDifatEntries, DifatPerSector)
                                : 0;
            const quint32 total = dataSectors + fatSectors_ + difatSectors_;
            const quint32 needed = sectorsFor(total, FatPerSector);
            if (needed <= fatSectors_) {
                totalSectors_ = total;
                break;
            }
            fatSectors_ = needed;
        }

        fat_.assign(static_cast<size_t>(fatSectors_) * FatPerSector, FreeSect);
        // next hands out sector numbers from 0; FAT sectors come first, so FAT sector i is sector
        // i.
        quint32 next = 0;
        for (quint32 i = 0; i < fatSectors_; ++i) {
            fat_[next++] = FatSect;
        }
        firstDifat_ = difatSectors_ > 0 ? next : EndOfChain;
        for (quint32 i = 0; i < difatSectors_; ++i) {
            fat_[next++] = DifSect;
        }
        firstDir_ = allocate(next, dirSectors_);
        firstMiniFat_ = allocate(next, miniFatSectors_);
        const quint32 miniStreamStart = allocate(next, miniStreamSectors_);
        // With no small streams the root gets EndOfChain and size 0, which the reader takes as no
        // mini stream.
        entries_[0].start = miniStreamSectors_ > 0 ? miniStreamStart : EndOfChain;
        // The size counts whole mini sectors, so the mini stream ends on a 64-byte boundary.
        entries_[0].size = static_cast<quint64>(miniSectors) * MiniSectorSize;
        miniSectorCount_ = miniSectors;

        quint32 mini = 0;
        miniFat_.assign(static_cast<size_t>(miniFatSectors_) * FatPerSector, FreeSect);
        for (OutEntry* e : miniStreams_) {
            const quint32 n = sectorsFor(e->size, MiniSectorSize);
            e->start = mini;
            for (quint32 i = 0; i < n; ++i) {
                // Each small stream is one contiguous run: a 100-byte stream starting at 3 links 3
                // -> 4 -> EndOfChain.
                miniFat_[mini + i] = i + 1 < n ? mini + i + 1 : EndOfChain;
            }
            mini += n;
        }
        for (OutEntry* e : regularStreams_) {
            e->start = allocate(next, sectorsFor(e->size, SectorSize));
        }
    }

    // Chains n sectors from `next` on; answers the first or end-of-chain for none.
    quint32 allocate(quint32& next, quint32 n) {
        if (n == 0) {
            return EndOfChain;
        }
        // With next at 10 and n of 3 this links 10 -> 11 -> 12 -> EndOfChain, returns 10 and
        // leaves next at 13.
        const quint32 first = next;
        for (quint32 i = 0; i < n; ++i) {
            fat_[next + i] = i + 1 < n ? next + i + 1 : EndOfChain;
        }
        next += n;
        return first;
    }

    static void put16(QByteArray& out, qsizetype at, quint16 v) {
        qToLittleEndian(v, out.data() + at);
    }
    static void put32(QByteArray& out, qsizetype at, quint32 v) {
        qToLittleEndian(v, out.data() + at);
    }
    // Same layout as the reader: sector n begins at (n+1)*512, after the header.
    static qsizetype sectorOffset(quint32 sector) {
        return (static_cast<qsizetype>(sector) + 1) * SectorSize;
    }

    QByteArray produce() {
        // Zero-filled at full size up front, so unset fields and padding read as zero and the
        // copies below need no resize.
        QByteArray out((static_cast<qsizetype>(totalSectors_) + 1) * SectorSize, '\0');
        // Header.
        std::copy(std::begin(Signature), std::end(Signature), out.data());
        put16(out, 0x18, 0x003E);
        put16(out, 0x1A, 3);
        put16(out, 0x1C, 0xFFFE);
        put16(out, 0x1E, 9);
        put16(out, 0x20, 6);
        put32(out, 0x2C, fatSectors_);
        put32(out, 0x30, firstDir_);
        put32(out, 0x38, MiniStreamCutoff);
        put32(out, 0x3C, firstMiniFat_);
        put32(out, 0x40, miniFatSectors_);
        put32(out, 0x44, firstDifat_);
        put32(out, 0x48, difatSectors_);
        for (quint32 i = 0; i < HeaderDifatEntries; ++i) {
            // FAT sectors are sectors 0 to fatSectors_-1, so the header lists their own numbers;
            // the remaining slots are FreeSect.
            put32(out, 0x4C + 4 * i, i < fatSectors_ ? i : FreeSect);
        }
        // DIFAT sectors: FAT sector numbers beyond the 109 of the header, then the next link.
        for (quint32 d = 0; d < difatSectors_; ++d) {
            const qsizetype base = sectorOffset(fatSectors_ + d);
            for (quint32 i = 0; i < DifatPerSector; ++i) {
                // DIFAT sector d continues the list at FAT number 109 + d*127.
                const quint32 fatIndex = HeaderDifatEntries + d * DifatPerSector + i;
                put32(out, base + 4 * i, fatIndex < fatSectors_ ? fatIndex : FreeSect);
            }
            // DIFAT sectors directly follow the FAT, so each links to the next sector number, and
            // the last one ends the chain.
            put32(out, base + 4 * DifatPerSector,
                  d + 1 < difatSectors_ ? fatSectors_ + d + 1 : EndOfChain);
        }
        // FAT.
        for (size_t i = 0; i < fat_.size(); ++i) {
            put32(out, sectorOffset(0) + static_cast<qsizetype>(4 * i), fat_[i]);
        }
        // Directory; unused slots are free entries.
        for (quint32 slot = 0; slot < dirSectors_ * (SectorSize / EntrySize); ++slot) {
            const qsizetype base =
                sectorOffset(firstDir_) + static_cast<qsizetype>(slot) * EntrySize;
            // Free slots keep zero names and types but need NoStream links.
            if (slot >= entries_.size()) {
                put32(out, base + 0x44, NoStream);
                put32(out, base + 0x48, NoStream);
                put32(out, base + 0x4C, NoStream);
                continue;
            }
            const OutEntry& e = entries_[slot];
            // Names are cut to 31 characters so the length fits the field; "Root Entry" gives a
            // length of 22.
            const qsizetype chars = std::min<qsizetype>(e.name.size(), 31);
            for (qsizetype c = 0; c < chars; ++c) {
                put16(out, base + 2 * c, e.name.at(c).unicode());
            }
            put16(out, base + 0x40, static_cast<quint16>((chars + 1) * 2));
            out[base + 0x42] = static_cast<char>(e.type);
            out[base + 0x43] = 1; // black
            put32(out, base + 0x44, e.left);
            put32(out, base + 0x48, e.right);
            put32(out, base + 0x4C, e.child);
            // Storages are written with start 0; streams and the root are written with their chain
            // start.
            put32(out, base + 0x74, e.type == StorageType ? 0 : e.start);
            // Only the low 32 bits are written, which is also all the reader takes from version 3
            // files.
            put32(out, base + 0x78, static_cast<quint32>(e.size));
        }
        // Mini FAT and mini stream.
        for (size_t i = 0; i < miniFat_.size(); ++i) {
            // miniFat_ is empty when there are no small streams, so an EndOfChain firstMiniFat_ is
            // never turned into an offset.
            put32(out, sectorOffset(firstMiniFat_) + static_cast<qsizetype>(4 * i), miniFat_[i]);
        }
        for (const OutEntry* e : miniStreams_) {
            const qsizetype at =
                sectorOffset(entries_[0].start) + static_cast<qsizetype>(e->start) * MiniSectorSize;
            std::copy(e->data->begin(), e->data->end(), out.begin() + at);
        }
        // Regular streams.
        for (const OutEntry* e : regularStreams_) {
            // Each regular stream is one contiguous run, so a single copy fills it, and the tail
            // of its last sector stays zero.
            std::copy(e->data->begin(), e->data->end(), out.begin() + sectorOffset(e->start));
        }
        return out;
    }

    std::vector<OutEntry> entries_;
    std::vector<OutEntry*> miniStreams_;
    std::vector<OutEntry*> regularStreams_;
    std::vector<quint32> fat_;
    std::vector<quint32> miniFat_;
    quint32 dirSectors_ = 0;
    quint32 miniFatSectors_ = 0;
    quint32 miniStreamSectors_ = 0;
    quint32 miniSectorCount_ = 0;
    quint32 fatSectors_ = 0;
    quint32 difatSectors_ = 0;
    quint32 totalSectors_ = 0;
    quint32 firstDifat_ = EndOfChain;
    quint32 firstDir_ = EndOfChain;
    quint32 firstMiniFat_ = EndOfChain;
};

} // namespace

std::optional<CompoundFile> CompoundFile::parse(QByteArrayView bytes, QString* error) {
    QString why;
    // Reader needs a string to write into; the local one is copied out only on failure, and only
    // when error is given.
    Reader reader(bytes, why);
    auto file = reader.read();
    if (!file && error != nullptr) {
        *error = why;
    }
    return file;
}

std::optional<CompoundFile> CompoundFile::load(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error != nullptr) {
            *error = file.errorString();
        }
        return std::nullopt;
    }
    // Checks the reported size before reading, so an oversized file is refused without reading it.
    if (file.size() > MaxFileSize) {
        if (error != nullptr) {
            *error = QStringLiteral("file too large");
        }
        return std::nullopt;
    }
    // What the file holds, not a buffer of the largest size allowed; a file that grew past the
    // limit since its size was read is refused all the same.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error != nullptr) {
            *error = file.errorString();
        }
        return std::nullopt;
    }
    if (bytes.size() > MaxFileSize) {
        if (error != nullptr) {
            *error = QStringLiteral("file too large");
        }
        return std::nullopt;
    }
    return parse(bytes, error);
}

QByteArray CompoundFile::serialize() const {
    // A fresh Writer for each call, since a Writer keeps its layout state.
    Writer writer;
    return writer.write(root_);
}

bool CompoundFile::save(const QString& path, QFileDevice::Permissions permissions) const {
    // The temporary file lives in the target's folder with a leading dot, so the final rename
    // stays within one filesystem.
    const QFileInfo target(path);
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                        QStringLiteral(".XXXXXX"));
    if (!temp.open()) {
        return false;
    }
    // Permissions are set before any bytes are written.
    if (!temp.setPermissions(permissions)) {
        return false;
    }
    const QByteArray bytes = serialize();
    // On disk before it replaces the old file, so a crash leaves one whole file or the other.
    if (temp.write(bytes) != bytes.size() || !temp.flush() || ::fsync(temp.handle()) != 0) {
        return false;
    }
    std::error_code ec;
    // On any failure before this point, or if rename fails, the QTemporaryFile still removes its
    // file when it goes out of scope.
    std::filesystem::rename(
        std::filesystem::path(QFile::encodeName(temp.fileName()).toStdString()),
        std::filesystem::path(QFile::encodeName(target.absoluteFilePath()).toStdString()), ec);
    if (ec) {
        return false;
    }
    // The temporary name is gone after the rename, and auto-remove is turned off so the destructor
    // does not act on it.
    temp.setAutoRemove(false);
    return true;
}

// Lists only streams directly under the root, in stored order.
QStringList CompoundFile::streamNames() const {
    QStringList names;
    for (const auto& s : root_.streams) {
        names.append(s.name);
    }
    return names;
}

bool CompoundFile::hasStream(const QString& name) const {
    return stream(name).has_value();
}

std::optional<QByteArray> CompoundFile::stream(const QString& name) const {
    // The first stream whose name matches, ignoring case, is returned.
    for (const auto& s : root_.streams) {
        if (sameName(s.name, name)) {
            return s.data;
        }
    }
    return std::nullopt;
}

bool CompoundFile::setStream(const QString& name, const QByteArray& data) {
    if (!IsValidEntryName(name)) {
        return false;
    }
    // An existing stream matched ignoring case keeps its stored spelling and takes the new data.
    for (auto& s : root_.streams) {
        if (sameName(s.name, name)) {
            s.data = data;
            return true;
        }
    }
    for (const auto& storage : root_.storages) {
        if (sameName(storage.name, name)) {
            return false; // a sibling of the same name would make the tree ambiguous
        }
    }
    // New streams go at the end; the writer sorts by name, so this order does not change the file.
    root_.streams.push_back({name, data});
    return true;
}

// Removes only the first case-insensitive match and returns false when there is none.
bool CompoundFile::removeStream(const QString& name) {
    const auto it = std::find_if(root_.streams.begin(), root_.streams.end(),
                                 [&](const Stream& s) { return sameName(s.name, name); });
    if (it == root_.streams.end()) {
        return false;
    }
    root_.streams.erase(it);
    return true;
}

bool CompoundFile::IsValidEntryName(const QString& name) {
    // 31 is the longest name whose UTF-16 units plus the null fit the 64-byte field; null
    // characters are refused below as well.
    if (name.isEmpty() || name.size() > 31) {
        return false;
    }
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') ||
            c == QLatin1Char('!') || c.unicode() == 0) {
            return false;
        }
    }
    return true;
}

} // namespace vnt
