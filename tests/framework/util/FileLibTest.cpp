/*
 * Tests the FileLib path helpers and its file-handle helpers on files made in a fresh temporary
 * folder for each test. Across them the failure conventions hold: -1 where a size or count is
 * returned, false where a bool is, and nullptr where a handle is. A folder never passes for a
 * file. Write helpers take an explicit byte count, which must not exceed the data given.
 */
#include "FileLib.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vnt;

namespace {

class FileLibTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString at(const char* name) const {
        return dir.path() + QLatin1Char('/') + QLatin1String(name);
    }
    // WriteOnly truncates, so put replaces an existing file; a failed open ends only this helper.
    void put(const char* name, const QByteArray& bytes) const {
        QFile f(at(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir dir;
};

TEST_F(FileLibTest, SizeAndExistence) {
    put("a.txt", "hello");
    put("empty", "");
    EXPECT_EQ(FileSizeOf(at("a.txt")), 5);
    EXPECT_EQ(FileSizeOf(at("empty")), 0);
    EXPECT_EQ(FileSizeOf(at("missing")), -1);
    // A folder gives -1 like a missing file, while an empty file gives 0.
    EXPECT_EQ(FileSizeOf(dir.path()), -1);
    EXPECT_TRUE(FileExistsAt(at("a.txt")));
    EXPECT_FALSE(FileExistsAt(at("missing")));
    EXPECT_FALSE(FileExistsAt(dir.path()));
}

TEST_F(FileLibTest, ReadWholeFile) {
    put("a.bin", QByteArray("\x00\x01\xff", 3));
    put("empty", "");
    QByteArray buffer("stale");
    // The read replaces the buffer's content; "stale" is not kept in front.
    EXPECT_EQ(ReadWholeFile(at("a.bin"), buffer), 3);
    EXPECT_EQ(buffer, QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(ReadWholeFile(at("empty"), buffer), 0);
    EXPECT_EQ(ReadWholeFile(at("missing"), buffer), -1);
    EXPECT_TRUE(buffer.isEmpty());
}

TEST_F(FileLibTest, WriteWholeFileWritesOverTheStartOfAnExistingFile) {
    put("a.txt", "0123456789");
    // Only the first 3 bytes, "abc", are written, over "012", and the file isn't cut: the result
    // is "abc3456789".
    EXPECT_EQ(WriteWholeFile(at("a.txt"), QByteArray("abcXYZ"), 3), 3);
    QByteArray back;
    ReadWholeFile(at("a.txt"), back);
    EXPECT_EQ(back, QByteArray("abc3456789"));
    EXPECT_EQ(WriteWholeFile(at("missing"), QByteArray("abc"), 3), -1);
    EXPECT_FALSE(FileExistsAt(at("missing")));
    // A count beyond the data's 3 bytes fails, and so does a negative count.
    EXPECT_EQ(WriteWholeFile(at("a.txt"), QByteArray("abc"), 4), -1);
    EXPECT_EQ(WriteWholeFile(at("a.txt"), QByteArray("abc"), -1), -1);
}

TEST_F(FileLibTest, CreateDeleteRename) {
    EXPECT_TRUE(CreateEmptyFile(at("new")));
    EXPECT_EQ(FileSizeOf(at("new")), 0);
    put("full", "data");
    // An existing file is emptied, not refused.
    EXPECT_TRUE(CreateEmptyFile(at("full")));
    EXPECT_EQ(FileSizeOf(at("full")), 0);
    EXPECT_FALSE(CreateEmptyFile(at("no/such/folder/file")));
    EXPECT_TRUE(RenameFileTo(at("new"), at("renamed")));
    EXPECT_FALSE(FileExistsAt(at("new")));
    EXPECT_FALSE(RenameFileTo(at("renamed"), at("full"))); // never replaces
    EXPECT_FALSE(RenameFileTo(at("missing"), at("x")));
    EXPECT_TRUE(DeleteFileAt(at("renamed")));
    EXPECT_FALSE(DeleteFileAt(at("renamed")));
    EXPECT_FALSE(DeleteFileAt(dir.path()));
}

TEST_F(FileLibTest, HandlesWriteAndRead) {
    FileHandle out = OpenForWrite(at("blocks"));
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(WriteBlock(out, QByteArray("abcdef"), 3));
    EXPECT_TRUE(WriteBlock(out, QByteArray("XY"), 2));
    // Asking for 3 bytes of 2 fails and writes nothing, as the read-back "abcXY" shows.
    EXPECT_FALSE(WriteBlock(out, QByteArray("XY"), 3));
    EXPECT_TRUE(CloseFileHandle(out));
    QByteArray back;
    ReadWholeFile(at("blocks"), back);
    EXPECT_EQ(back, QByteArray("abcXY"));

    FileHandle in = OpenForRead(at("blocks"));
    ASSERT_NE(in, nullptr);
    // A handle opened for reading refuses writes.
    EXPECT_FALSE(WriteBlock(in, QByteArray("zz"), 2));
    EXPECT_TRUE(CloseFileHandle(in));

    EXPECT_EQ(OpenForRead(at("missing")), nullptr);
    EXPECT_EQ(OpenForWrite(at("no/such/folder/x")), nullptr);
    EXPECT_FALSE(CloseFileHandle(nullptr));
    EXPECT_FALSE(WriteBlock(nullptr, QByteArray("a"), 1));
}

TEST_F(FileLibTest, MakeDirAnswersFalseForAnExistingFolderAsForAFailure) {
    EXPECT_TRUE(MakeDir(at("sub")));
    EXPECT_FALSE(MakeDir(at("sub")));
    // Only one level is made, so a missing parent fails.
    EXPECT_FALSE(MakeDir(at("missing/parent")));
    EXPECT_FALSE(MakeDir(QString()));
}

TEST_F(FileLibTest, ListFilesByMaskAndKind) {
    ASSERT_TRUE(QDir().mkpath(at("Sites/[North]")));
    ASSERT_TRUE(QDir().mkpath(at("Sites/[South]")));
    ASSERT_TRUE(QDir().mkpath(at("Sites/Plain")));
    put("Sites/[file]", "");
    put("a.Vwt", "");
    put("b.Vwt", "");
    put("c.txt", "");
    put("noext", "");

    QStringList sites{QStringLiteral("kept")};
    // Results are appended after "kept". '[' is matched literally, and with QDir::Dirs the folder
    // "Plain" and the file "[file]" are left out.
    ListFiles(sites, at("Sites/[*.*"), QDir::Dirs);
    EXPECT_EQ(sites, (QStringList{QStringLiteral("kept"), QStringLiteral("[North]"),
                                  QStringLiteral("[South]")}));

    QStringList watches;
    ListFiles(watches, at("*.Vwt"));
    EXPECT_EQ(watches, (QStringList{QStringLiteral("a.Vwt"), QStringLiteral("b.Vwt")}));

    QStringList all;
    // "*.*" also matches "noext", which has no dot. The default kind lists files only, so the
    // folder Sites is absent.
    ListFiles(all, at("*.*"));
    EXPECT_EQ(all, (QStringList{QStringLiteral("a.Vwt"), QStringLiteral("b.Vwt"),
                                QStringLiteral("c.txt"), QStringLiteral("noext")}));

    QStringList none;
    ListFiles(none, at("missing/*"));
    EXPECT_TRUE(none.isEmpty());
}

} // namespace
