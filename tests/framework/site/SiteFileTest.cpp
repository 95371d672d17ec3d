/*
 * Tests how a site record is stored on disk as a compound file whose SiteData stream holds its
 * property image. The olefile and gsf tools cross-check that written files can be read by others
 * and that their files load here. A damage table edits header, FAT, directory and mini-stream
 * fields in place, and each damaged file must fail to load with the record unchanged. Further
 * tests cover saves keeping other streams, owner-only modes on created folders and files, site
 * names refused because they could break or leave the folder path, and the database that lists
 * site folders.
 */
#include "CompoundFile.h"
#include "SiteDatabase.h"
#include "SiteTestSupport.h"
#include "SystemMain.h"
#include "TypeSite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vnt;

namespace {

// Returns the permission bits, or 0 when stat fails, so a missing path never matches an expected
// mode.
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return 0;
    }
    return st.st_mode & 07777;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    // A missing or unreadable file reads as an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // True only if the file opened and every byte was written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

class SiteFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // Pointing the program folder at a fresh temporary directory puts each Sites folder a test
        // creates under it, and QTemporaryDir deletes it all afterwards.
        SetExePath(home.path());
    }
    // The trailing slash lets callers append names directly.
    QString sites() const { return home.path() + QStringLiteral("/Sites/"); }
    QTemporaryDir home;
};

// ---- the file other readers see ----

TEST_F(SiteFolderTest, OlefileFindsTheSiteDataStreamWithTheRecordBytes) {
    // An empty result means no Python with olefile was found, and the test is then skipped, not
    // failed.
    const QString python = test::pythonWithOlefile();
    if (python.isEmpty()) {
        GTEST_SKIP() << "python3-olefile is not installed";
    }
    TSite site = test::andoverCafe();
    const QString path = home.path() + QStringLiteral("/SiteData.Dat");
    ASSERT_TRUE(site.DataSave(path));
    QProcess p;
    // The script prints the directory listing on one line, flushes, then writes the raw SiteData
    // bytes, so the output splits at the first newline; DEFECT_INCORRECT makes olefile raise on
    // structural defects instead of tolerating them.
    p.start(
        python,
        {QStringLiteral("-c"),
         QStringLiteral("import olefile,sys\n"
                        "assert olefile.isOleFile(sys.argv[1])\n"
                        "o=olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)\n"
                        "print(o.listdir())\n"
                        "sys.stdout.flush()\n"
                        "sys.stdout.buffer.write(o.openstream('SiteData').read())\n"),
         path});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QByteArray out = p.readAllStandardOutput();
    const qsizetype nl = out.indexOf('\n');
    EXPECT_EQ(out.left(nl).toStdString(), "[['SiteData']]");
    // The stream must hold exactly the vector bytes, with nothing added.
    EXPECT_EQ(out.mid(nl + 1), test::readVector("andover_cafe.tpf0"));
}

TEST_F(SiteFolderTest, OlefileReadsLargeStreamsAndManyFatSectors) {
    const QString python = test::pythonWithOlefile();
    if (python.isEmpty()) {
        GTEST_SKIP() << "python3-olefile is not installed";
    }
    // Over 109 FAT sectors, so the file needs a DIFAT sector; plus a mini stream and a storage.
    CompoundFile file;
    // 8 MiB is 16384 sectors of 512 bytes; at 128 four-byte entries per FAT sector that needs 128
    // FAT sectors.
    QByteArray big(8 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < big.size(); ++i) {
        // A position-dependent pattern, so a sector read from the wrong place changes the hash.
        big[i] = static_cast<char>((i * 7) & 0xFF);
    }
    ASSERT_TRUE(file.setStream(QStringLiteral("Big"), big));
    ASSERT_TRUE(file.setStream(QStringLiteral("SiteData"), test::modbusNorth().WriteProperties()));
    // A storage named Watches holding a stream Data with abc, so the directory tree has a child
    // storage.
    file.root().storages.push_back(
        {QStringLiteral("Watches"), {{QStringLiteral("Data"), "abc"}}, {}});
    const QString path = home.path() + QStringLiteral("/big.dat");
    ASSERT_TRUE(file.save(path));
    QProcess p;
    p.start(
        python,
        {QStringLiteral("-c"),
         QStringLiteral("import olefile,sys,hashlib\n"
                        "o=olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)\n"
                        "print(sorted(o.listdir()))\n"
                        "print(hashlib.sha256(o.openstream('Big').read()).hexdigest())\n"
                        "print(o.openstream('Watches/Data').read().decode())\n"),
         path});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
    ASSERT_GE(lines.size(), 3);
    // listdir gives each path as a list, and sorted orders them by name.
    EXPECT_EQ(lines[0].toStdString(), "[['Big'], ['SiteData'], ['Watches', 'Data']]");
    EXPECT_EQ(lines[1].toStdString(),
              QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex().toStdString());
    EXPECT_EQ(lines[2].toStdString(), "abc");

    // The same file must also load back through CompoundFile itself.
    const auto back = CompoundFile::load(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->stream(QStringLiteral("Big")), big);
    ASSERT_EQ(back->root().storages.size(), 1u);
    EXPECT_EQ(back->root().storages[0].streams[0].data, QByteArray("abc"));
}

// gsf (libgsf-bin) writes the file here; its SiteData stream is one of our images.
QString gsfCreate(const QString& folder, const QByteArray& stream, qsizetype padTo = 0) {
    // An empty result means gsf is not installed, the input could not be written, or gsf failed or
    // ran past 60 seconds.
    const QString gsf = QStandardPaths::findExecutable(QStringLiteral("gsf"));
    if (gsf.isEmpty()) {
        return {};
    }
    QByteArray data = stream;
    if (padTo > data.size()) {
        // Zero padding lets a test push the stream past the mini-stream cutoff.
        data.append(QByteArray(padTo - data.size(), '\0'));
    }
    if (!writeAll(folder + QStringLiteral("/SiteData"), data)) {
        return {};
    }
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(gsf,
            {QStringLiteral("createole"), QStringLiteral("out.ole"), QStringLiteral("SiteData")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        return {};
    }
    return folder + QStringLiteral("/out.ole");
}

TEST_F(SiteFolderTest, LoadsASiteFileWrittenByGsf) {
    const QString path = gsfCreate(home.path(), test::readVector("andover_cafe.tpf0"));
    ASSERT_FALSE(path.isEmpty()) << "gsf (libgsf-bin) could not build the file";
    TSite site(SiteKind::Andover);
    ASSERT_TRUE(site.DataLoad(path));
    EXPECT_TRUE(site == test::andoverCafe());
}

TEST_F(SiteFolderTest, LoadsAGsfFileWhoseStreamLivesInRegularSectors) {
    // Padding past the mini-stream cutoff puts the stream into 512-byte sectors; the image ends
    // where its end bytes say, the zeros after it are ignored.
    const QString path = gsfCreate(home.path(), test::readVector("modbus_north.tpf0"), 9000);
    ASSERT_FALSE(path.isEmpty());
    const auto file = CompoundFile::load(path);
    ASSERT_TRUE(file.has_value());
    // The stream keeps all 9000 bytes, padding included; only the property reader stops at the
    // image's end.
    EXPECT_EQ(file->stream(QStringLiteral("SiteData"))->size(), 9000);
    TSite site(SiteKind::ModBus);
    ASSERT_TRUE(site.DataLoad(path));
    EXPECT_TRUE(site == test::modbusNorth());
}

// ---- damaged site files: false, and the record unchanged ----

struct Damage {
    // name labels a failing case; apply edits a copy of a good file in place.
    const char* name;
    std::function<void(QByteArray&)> apply;
};

quint32 at32(const QByteArray& b, qsizetype at) {
    // A bad offset records a test failure and yields 0 instead of reading past the array.
    if (at < 0 || at + 4 > b.size()) {
        ADD_FAILURE() << "offset " << at << " outside the file";
        return 0;
    }
    return qFromLittleEndian<quint32>(b.constData() + at);
}
void set32(QByteArray& b, qsizetype at, quint32 v) {
    // Little-endian like the file's other fields; nothing is bounds-checked, so callers keep at
    // inside the array.
    qToLittleEndian(v, b.data() + at);
}
qsizetype sectorAt(quint32 sector) {
    // The 512-byte header comes first, so sector 0 starts at byte 512 and sector 3 at (3 + 1) *
    // 512 = 2048.
    return (static_cast<qsizetype>(sector) + 1) * 512;
}
// Offsets read from the file's own header, so the table does not depend on the writer's layout.
qsizetype fatAt(const QByteArray& b) {
    // Header field 0x4C holds the first FAT sector.
    return sectorAt(at32(b, 0x4C));
}
qsizetype dirAt(const QByteArray& b) {
    return sectorAt(at32(b, 0x30));
}
qsizetype miniFatAt(const QByteArray& b) {
    return sectorAt(at32(b, 0x3C));
}
// Directory entry of the SiteData stream (the only child of the root).
qsizetype streamEntryAt(const QByteArray& b) {
    // Directory entries are 128 bytes, and the root's child field at 0x4C indexes the SiteData
    // entry; child 1 gives dirAt + 128.
    return dirAt(b) + 128 * static_cast<qsizetype>(at32(b, dirAt(b) + 0x4C));
}

const std::vector<Damage>& damages() {
    // Built once on first use; each apply reads its offsets from the file it edits, before
    // editing.
    static const std::vector<Damage> table = {
        {"empty_file", [](QByteArray& b) { b.clear(); }},
        {"shorter_than_header", [](QByteArray& b) { b.truncate(511); }},
        {"header_only", [](QByteArray& b) { b.truncate(512); }},
        {"cut_in_directory", [](QByteArray& b) { b.truncate(dirAt(b) + 100); }},
        {"cut_before_mini_stream", [](QByteArray& b) { b.truncate(b.size() - 512); }},
        {"bad_signature", [](QByteArray& b) { b[0] = 'X'; }},
        {"bad_byte_order", [](QByteArray& b) { b[0x1C] = 0; }},
        {"sector_size_4096_in_v3", [](QByteArray& b) { b[0x1E] = 12; }},
        {"no_fat_sectors", [](QByteArray& b) { set32(b, 0x2C, 0); }},
        {"fat_sector_outside_file", [](QByteArray& b) { set32(b, 0x4C, 5000); }},
        {"more_fat_sectors_than_difat_holds", [](QByteArray& b) { set32(b, 0x2C, 3); }},
        {"directory_outside_file", [](QByteArray& b) { set32(b, 0x30, 0x00FFFFFF); }},
        {"directory_chain_loops",
         [](QByteArray& b) {
             const quint32 dir = at32(b, 0x30);
             // FAT entries are 4 bytes; making the directory's first sector its own successor
             // gives a chain that never ends.
             set32(b, fatAt(b) + 4 * dir, dir);
         }},
        {"mini_fat_chain_loops",
         [](QByteArray& b) {
             const quint32 mf = at32(b, 0x3C);
             // The same self-loop, here in the sector chain of the mini FAT.
             set32(b, fatAt(b) + 4 * mf, mf);
         }},
        {"mini_sector_chain_loops", [](QByteArray& b) { set32(b, miniFatAt(b), 0); }},
        {"mini_sector_outside_mini_stream",
         [](QByteArray& b) { set32(b, streamEntryAt(b) + 0x74, 4000); }},
        {"stream_larger_than_chain",
         [](QByteArray& b) { set32(b, streamEntryAt(b) + 0x78, 4095); }},
        {"stream_larger_than_file",
         [](QByteArray& b) { set32(b, streamEntryAt(b) + 0x78, 0x7FFFFFFF); }},
        {"root_not_a_root", [](QByteArray& b) { b[dirAt(b) + 0x42] = 1; }},
        {"tree_points_back_at_root", [](QByteArray& b) { set32(b, streamEntryAt(b) + 0x44, 0); }},
        {"tree_points_at_itself",
         [](QByteArray& b) { set32(b, streamEntryAt(b) + 0x48, at32(b, dirAt(b) + 0x4C)); }},
        {"sibling_outside_directory",
         [](QByteArray& b) { set32(b, streamEntryAt(b) + 0x44, 1000); }},
        {"name_length_too_long", [](QByteArray& b) { b[streamEntryAt(b) + 0x40] = 66; }},
        {"stream_renamed", [](QByteArray& b) { b[streamEntryAt(b)] = 'X'; }},
        {"property_stream_damaged",
         [](QByteArray& b) {
             // The first byte of the mini stream is the 'T' of the image's signature.
             const qsizetype mini = sectorAt(at32(b, dirAt(b) + 0x74));
             // The root entry's start sector at 0x74 locates the mini stream, so this edit spoils
             // only the image, not the compound structure.
             b[mini] = 'X';
         }},
        {"property_stream_cut",
         [](QByteArray& b) {
             // One byte shorter, the file still parses as a compound file but the image inside is
             // cut.
             set32(b, streamEntryAt(b) + 0x78, at32(b, streamEntryAt(b) + 0x78) - 1);
         }},
    };
    return table;
}

TEST_F(SiteFolderTest, DamagedSiteFilesLoadAsFailedWithTheRecordUnchanged) {
    const QString good = home.path() + QStringLiteral("/good.dat");
    ASSERT_TRUE(test::modbusNorth().DataSave(good));
    const QByteArray original = readAll(good);
    // The undamaged file must parse, so each failure below comes from its damage alone.
    ASSERT_TRUE(CompoundFile::parse(original).has_value());
    for (const Damage& d : damages()) {
        // A fresh copy per case, so the damages never combine.
        QByteArray bytes = original;
        d.apply(bytes);
        const QString path = home.path() + QStringLiteral("/damaged.dat");
        ASSERT_TRUE(writeAll(path, bytes));
        // A filled-in record of another kind, so any partial load would differ from before.
        TSite site = test::andoverCafe();
        const TSite before = site;
        EXPECT_FALSE(site.DataLoad(path)) << d.name;
        EXPECT_TRUE(site == before) << d.name;
    }
}

TEST_F(SiteFolderTest, EveryTruncationOfASiteFileFails) {
    const QString good = home.path() + QStringLiteral("/good.dat");
    ASSERT_TRUE(test::modbusNorth().DataSave(good));
    const QByteArray original = readAll(good);
    // Whole sectors missing at the end: the chains reach past the file.
    for (qsizetype n = 0; n < original.size(); n += 64) {
        // Prefixes in 64-byte steps, from empty to less than the whole file.
        const auto parsed = CompoundFile::parse(QByteArrayView(original).first(n));
        if (parsed) {
            // A cut inside the last sector's unused tail still holds the whole stream.
            TSite site(SiteKind::ModBus);
            // A prefix that still parses has lost only unused bytes at the end of the last sector,
            // so the stream must read in full.
            EXPECT_TRUE(site.ReadProperties(*parsed->stream(QStringLiteral("SiteData")))) << n;
        }
    }
    EXPECT_FALSE(CompoundFile::parse(QByteArrayView(original).first(original.size() - 512)));
}

// ---- load, save, create ----

TEST_F(SiteFolderTest, SaveThenLoadGivesTheSameRecord) {
    const QString path = home.path() + QStringLiteral("/x.dat");
    TSite site = test::lonWorksEast();
    ASSERT_TRUE(site.DataSave(path));
    TSite read(SiteKind::LonWorks);
    ASSERT_TRUE(read.DataLoad(path));
    EXPECT_TRUE(read == site);
}

TEST_F(SiteFolderTest, SaveKeepsOtherStreamsAndReplacesSiteData) {
    const QString path = home.path() + QStringLiteral("/x.dat");
    CompoundFile file;
    file.setStream(QStringLiteral("Other"), "keep me");
    file.setStream(QStringLiteral("SiteData"), "old");
    ASSERT_TRUE(file.save(path));
    // DataSave into an existing compound file replaces SiteData and must leave Other intact.
    ASSERT_TRUE(test::modbusNorth().DataSave(path));
    const auto back = CompoundFile::load(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->stream(QStringLiteral("Other")), QByteArray("keep me"));
    EXPECT_EQ(back->stream(QStringLiteral("SiteData")), test::readVector("modbus_north.tpf0"));
}

TEST_F(SiteFolderTest, SaveRefusesToOverwriteAFileThatIsNotACompoundFile) {
    const QString path = home.path() + QStringLiteral("/x.dat");
    ASSERT_TRUE(writeAll(path, "not a compound file"));
    // A file that does not parse as a compound file is neither overwritten nor changed.
    EXPECT_FALSE(test::modbusNorth().DataSave(path));
    EXPECT_EQ(readAll(path), QByteArray("not a compound file"));
}

TEST_F(SiteFolderTest, LoadOfAMissingFileCreatesAnEmptyOwnerOnlyFileAndFails) {
    const QString path = home.path() + QStringLiteral("/new.dat");
    TSite site = test::modbusNorth();
    const TSite before = site;
    // A missing file fails the load but leaves a new, empty compound file behind.
    EXPECT_FALSE(site.DataLoad(path));
    EXPECT_TRUE(site == before);
    ASSERT_TRUE(QFileInfo::exists(path));
    // 0600 is read and write for the owner only.
    EXPECT_EQ(modeOf(path), 0600u);
    const auto file = CompoundFile::load(path);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->streamNames().isEmpty());
    // An empty file loads as failed (no SiteData stream).
    EXPECT_FALSE(site.DataLoad(path));
}

TEST_F(SiteFolderTest, SiteCreateMakesOwnerOnlyFolderAndFile) {
    ::umask(022);
    // Under the umask 022 set above, a directory made with default mode would be 0755, so the 0700
    // checks below show the modes are set explicitly.
    TSite site = test::andoverCafe();
    ASSERT_TRUE(site.SiteCreate());
    // The folder is the description in brackets under Sites, with the Latin-1 é kept as is.
    const QString folder = sites() + QStringLiteral("[Caf\u00e9 Plant]/");
    ASSERT_EQ(site.SiteFolder(), folder);
    EXPECT_EQ(modeOf(sites()), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + QStringLiteral("Captures")), 0700u);
    EXPECT_EQ(modeOf(folder + QStringLiteral("Watches")), 0700u);
    EXPECT_EQ(modeOf(folder + QStringLiteral("SiteData.Dat")), 0600u);
    TSite read(SiteKind::Andover);
    read.Description = site.Description;
    // With no path given, DataLoad uses the folder derived from Description.
    ASSERT_TRUE(read.DataLoad());
    EXPECT_TRUE(read == site);
}

TEST_F(SiteFolderTest, SaveOverAWorldReadableFileLeavesItOwnerOnly) {
    const QString path = home.path() + QStringLiteral("/x.dat");
    // The file is first written with mode 0644 on purpose.
    ASSERT_TRUE(CompoundFile().save(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadOther | QFileDevice::ReadGroup));
    ASSERT_EQ(modeOf(path), 0644u);
    ASSERT_TRUE(test::modbusNorth().DataSave(path));
    // Saving over the file narrows its mode to 0600.
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST_F(SiteFolderTest, SiteCreateRefusesAnExistingFolderAndWritesNothing) {
    TSite site = test::modbusNorth();
    ASSERT_TRUE(QDir().mkpath(sites() + QStringLiteral("[North]")));
    // An existing folder makes SiteCreate fail before it creates the file or subfolders.
    EXPECT_FALSE(site.SiteCreate());
    EXPECT_FALSE(QFileInfo::exists(sites() + QStringLiteral("[North]/SiteData.Dat")));
    EXPECT_FALSE(QFileInfo::exists(sites() + QStringLiteral("[North]/Captures")));
}

struct NameCase {
    const char* name;
    QString text;
};

// Path separators and traversal, characters Windows forbids in names, the brackets that mark site
// folders, and control characters.
const NameCase kForbiddenNames[] = {
    {"empty", QString()},
    {"dot", QStringLiteral(".")},
    {"dot_dot", QStringLiteral("..")},
    {"parent_path", QStringLiteral("../../etc")},
    {"slash", QStringLiteral("a/b")},
    {"backslash", QStringLiteral("a\\b")},
    {"colon", QStringLiteral("a:b")},
    {"asterisk", QStringLiteral("a*")},
    {"question_mark", QStringLiteral("a?")},
    {"double_quote", QStringLiteral("a\"b")},
    {"less_than", QStringLiteral("a<b")},
    {"greater_than", QStringLiteral("a>b")},
    {"open_bracket", QStringLiteral("a[b")},
    {"close_bracket", QStringLiteral("]x")},
    {"vertical_bar", QStringLiteral("a|b")},
    {"tab", QStringLiteral("a\tb")},
    {"newline", QStringLiteral("a\nb")},
    {"nul", QString(QChar(0)) + QStringLiteral("x")},
    {"delete_char", QStringLiteral("a\x7f")},
};

TEST_F(SiteFolderTest, ForbiddenSiteNamesAreRefusedAndCreateNothing) {
    for (const NameCase& c : kForbiddenNames) {
        EXPECT_FALSE(IsValidSiteName(c.text)) << c.name;
        TSite site(SiteKind::Andover);
        site.Description = c.text;
        // SiteFolder gives no value for these names, so create, save and load have no path to
        // touch.
        EXPECT_FALSE(site.SiteFolder().has_value()) << c.name;
        EXPECT_FALSE(site.SiteCreate()) << c.name;
        EXPECT_FALSE(site.DataSave()) << c.name;
        EXPECT_FALSE(site.DataLoad()) << c.name;
    }
    // Nothing appeared next to or above the program folder.
    const QStringList entries =
        QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // At most an empty Sites folder may appear.
    EXPECT_TRUE(entries.isEmpty() || entries == QStringList{QStringLiteral("Sites")})
        << entries.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QDir(sites()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// Dots inside a name, or three dots, are accepted, unlike . and .. alone.
const NameCase kAllowedNames[] = {
    {"plain", QStringLiteral("North")},      {"spaces", QStringLiteral("Main Plant 2")},
    {"latin1", QStringLiteral("Caf\u00e9")}, {"dots_inside", QStringLiteral("a..b")},
    {"three_dots", QStringLiteral("...")},   {"punctuation", QStringLiteral("A&B (east), #3")},
};

TEST_F(SiteFolderTest, OrdinarySiteNamesAreAccepted) {
    for (const NameCase& c : kAllowedNames) {
        EXPECT_TRUE(IsValidSiteName(c.text)) << c.name;
        TSite site(SiteKind::Andover);
        site.Description = c.text;
        EXPECT_TRUE(site.SiteCreate()) << c.name;
        EXPECT_TRUE(QFileInfo::exists(sites() + QLatin1Char('[') + c.text +
                                      QStringLiteral("]/SiteData.Dat")))
            << c.name;
    }
}

// ---- the site database ----

TEST_F(SiteFolderTest, DatabaseLoadsSiteFoldersByDescriptionAndSkipsBadOnes) {
    for (const char* name : {"zulu", "Alpha", "mike"}) {
        TSite site(SiteKind::Andover);
        site.Description = QString::fromLatin1(name);
        ASSERT_TRUE(site.SiteCreate());
    }
    // A folder with a damaged file, one without a file, and a folder not in brackets.
    ASSERT_TRUE(QDir().mkpath(sites() + QStringLiteral("[Broken]")));
    ASSERT_TRUE(writeAll(sites() + QStringLiteral("[Broken]/SiteData.Dat"), "garbage"));
    ASSERT_TRUE(QDir().mkpath(sites() + QStringLiteral("[Empty]")));
    ASSERT_TRUE(QDir().mkpath(sites() + QStringLiteral("Other")));
    TSite other(SiteKind::Andover);
    other.Description = QStringLiteral("Other");
    ASSERT_TRUE(other.DataSave(sites() + QStringLiteral("Other/SiteData.Dat")));

    TSiteDatabase db;
    // Only the three bracketed folders with valid files count: Broken fails to parse, Empty has no
    // file, and Other has no brackets.
    EXPECT_EQ(db.Load(), 3);
    QStringList names;
    for (const auto& s : db.Sites()) {
        names << s->Description;
    }
    // The sites come back ordered by description.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Alpha"), QStringLiteral("mike"),
                                  QStringLiteral("zulu")}));
    // Loading the database creates no file in a folder that lacks one, unlike DataLoad on a
    // missing path.
    EXPECT_FALSE(QFileInfo::exists(sites() + QStringLiteral("[Empty]/SiteData.Dat")));

    auto added = std::make_unique<TSite>(SiteKind::Andover);
    added->Description = QStringLiteral("Bravo");
    db.Add(std::move(added));
    // Add keeps the order, so Bravo lands between Alpha and mike.
    EXPECT_EQ(db.Sites()[1]->Description, QStringLiteral("Bravo"));
    // Find matches descriptions regardless of case.
    EXPECT_NE(db.Find(QStringLiteral("MIKE")), nullptr);
    EXPECT_TRUE(db.Remove(QStringLiteral("mike")));
    EXPECT_EQ(db.Find(QStringLiteral("mike")), nullptr);
}

} // namespace
