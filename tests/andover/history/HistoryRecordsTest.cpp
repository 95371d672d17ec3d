// The history definition record and History.Dat: the byte layout, the defaults, bounded texts
// from a damaged file, and the file written whole through a temporary file.
#include "HistoryRecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <cstring>
#include <gtest/gtest.h>

using namespace vnt::andover;

namespace {

// Reads a little-endian int32 at a byte offset in the record.
std::int32_t intAt(const QByteArray& b, int offset) {
    return qFromLittleEndian<std::int32_t>(b.constData() + offset);
}

// Reads eight little-endian bytes and copies their bits into a double; memcpy avoids reading the
// buffer through a double pointer.
double doubleAt(const QByteArray& b, int offset) {
    const std::uint64_t bits = qFromLittleEndian<std::uint64_t>(b.constData() + offset);
    double x = 0;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Differs from the defaults in the title, a fixed scale, and point 3, which is digital with its
// own colour, page 31 and column 7. The point fields must survive a round trip.
THistoryDefinition sample() {
    THistoryDefinition d = DefaultHistoryDefinition();
    d.Title = QStringLiteral("Boiler house");
    d.ChartMin = -12.5;
    d.ChartMax = 80.25;
    d.AutoScale = false;
    d.Points[3].PointName = QStringLiteral("BLR1_TEMP");
    d.Points[3].PointDescription = QStringLiteral("Boiler 1");
    d.Points[3].ChartType = ChartDigital;
    d.Points[3].LineColour = 0x808000;
    d.Points[3].HistoryPage = 31;
    d.Points[3].HistoryColumn = 7;
    return d;
}

} // namespace

// Each of the 8 points defaults to analog, page 0, its own index as column, and its own colour
// from the table.
TEST(HistoryRecord, DefaultsAreAutoScaleAnalogColumnsAndColours) {
    const THistoryDefinition d = DefaultHistoryDefinition();
    EXPECT_TRUE(d.Title.isEmpty());
    EXPECT_TRUE(d.AutoScale);
    EXPECT_EQ(d.ChartMin, 0.0);
    EXPECT_EQ(d.ChartMax, 0.0);
    const std::int32_t colours[] = {0x0000FF, 0x00FF00, 0x00FFFF, 0xFFFF00,
                                    0xFF00FF, 0x808000, 0x808080, 0x008080};
    for (int i = 0; i < kHistoryPoints; ++i) {
        SCOPED_TRACE(i);
        const THistoryPointDef& p = d.Points[static_cast<size_t>(i)];
        EXPECT_EQ(p.ChartType, ChartAnalog);
        EXPECT_EQ(p.HistoryColumn, i);
        EXPECT_EQ(p.HistoryPage, 0);
        EXPECT_EQ(p.LineColour, colours[i]);
        EXPECT_TRUE(p.PointName.isEmpty());
        EXPECT_TRUE(p.PointDescription.isEmpty());
    }
}

// A record is 1011 bytes. The title's length byte is at 0 with 65 text bytes after it, ChartMin is
// at 66, ChartMax at 74, AutoScale is one byte at 82, and the points follow from 83 at 116 bytes
// each, so 83 + 8 × 116 = 1011. Within a point: name length at 0, description length at 66, then
// type, colour, page and column as int32 at 100, 104, 108 and 112.
TEST(HistoryRecord, LayoutIsPackedLittleEndianWithLengthPrefixedTexts) {
    const QByteArray b = EncodeHistoryDefinition(sample());
    ASSERT_EQ(b.size(), 1011);
    EXPECT_EQ(static_cast<int>(b[0]), 12);
    EXPECT_EQ(b.mid(1, 12), QByteArray("Boiler house"));
    EXPECT_EQ(b.at(13), '\0');
    EXPECT_EQ(doubleAt(b, 66), -12.5);
    EXPECT_EQ(doubleAt(b, 74), 80.25);
    EXPECT_EQ(b.at(82), '\0');
    const int e = 83 + 3 * 116;
    EXPECT_EQ(static_cast<int>(b[e]), 9);
    EXPECT_EQ(b.mid(e + 1, 9), QByteArray("BLR1_TEMP"));
    EXPECT_EQ(static_cast<int>(b[e + 66]), 8);
    EXPECT_EQ(b.mid(e + 67, 8), QByteArray("Boiler 1"));
    EXPECT_EQ(intAt(b, e + 100), 2);
    EXPECT_EQ(intAt(b, e + 104), 0x808000);
    EXPECT_EQ(intAt(b, e + 108), 31);
    EXPECT_EQ(intAt(b, e + 112), 7);
    // Point 8 ends the record.
    EXPECT_EQ(intAt(b, 83 + 7 * 116 + 112), 7);
    EXPECT_EQ(DecodeHistoryDefinition(b), sample());
}

// Longer texts are cut to the field size on encode: 80 → 65 for the title, 70 → 65 for a name, and
// 40 → 33 for a description.
TEST(HistoryRecord, TextsAreCutToTheirFields) {
    THistoryDefinition d = DefaultHistoryDefinition();
    d.Title = QString(80, QLatin1Char('T'));
    d.Points[0].PointName = QString(70, QLatin1Char('N'));
    d.Points[0].PointDescription = QString(40, QLatin1Char('D'));
    const THistoryDefinition back = DecodeHistoryDefinition(EncodeHistoryDefinition(d));
    EXPECT_EQ(back.Title, QString(65, QLatin1Char('T')));
    EXPECT_EQ(back.Points[0].PointName, QString(65, QLatin1Char('N')));
    EXPECT_EQ(back.Points[0].PointDescription, QString(33, QLatin1Char('D')));
}

// A damaged length byte never reads past its own field: the title stops at 65 characters, the
// description at 33, and the next field keeps its own value.
TEST(HistoryRecord, LengthBytesOfADamagedFileAreBoundedByTheirFields) {
    struct Case {
        int offset;  // of the length byte
        int maxText; // characters the field can hold
    };
    // The cases are the title length, point 0's name and description lengths, and point 7's
    // description length. For point offsets, offset − 83 divided by 116 gives the point, and a
    // remainder of 0 means the name.
    const Case cases[] = {{0, 65}, {83, 65}, {83 + 66, 33}, {83 + 7 * 116 + 66, 33}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        QByteArray b = EncodeHistoryDefinition(sample());
        b[c.offset] = static_cast<char>(0xFF);
        const THistoryDefinition d = DecodeHistoryDefinition(b);
        QString text;
        if (c.offset == 0) {
            text = d.Title;
            EXPECT_EQ(d.ChartMin, -12.5);
        } else {
            const int point = (c.offset - 83) / 116;
            const bool name = (c.offset - 83) % 116 == 0;
            const THistoryPointDef& p = d.Points[static_cast<size_t>(point)];
            text = name ? p.PointName : p.PointDescription;
            // Point 3 of sample() is digital (2) and the others analog (1); an intact value proves
            // the next field was not overrun.
            EXPECT_EQ(p.ChartType, point == 3 ? 2 : 1);
        }
        EXPECT_EQ(text.size(), c.maxText);
    }
}

TEST(HistoryFile, ShortLongAndMissingFilesReadOverTheDefaults) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("History.Dat"));
    // Missing: 64 defaults.
    const THistoryDefinitions none = HistoryDataRead(path);
    for (const THistoryDefinition& d : none) {
        EXPECT_EQ(d, DefaultHistoryDefinition());
    }
    // One and a half records: the first read, the second partly over the default, the rest
    // defaults.
    THistoryDefinitions defs = none;
    defs[0] = sample();
    defs[1] = sample();
    defs[1].Points[7].LineColour = 0x123456;
    QByteArray bytes = EncodeHistoryFile(defs).left(1011 + 500);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    THistoryDefinitions read = HistoryDataRead(path);
    EXPECT_EQ(read[0], sample());
    EXPECT_EQ(read[1].Title, sample().Title);
    EXPECT_EQ(read[1].Points[7].LineColour, 0x008080); // beyond the 500 bytes: the default
    EXPECT_EQ(read[2], DefaultHistoryDefinition());
    // Longer than 64 records: only 64704 bytes count.
    bytes = EncodeHistoryFile(defs) + QByteArray(5000, '\x7f');
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    read = HistoryDataRead(path);
    EXPECT_EQ(read[1], defs[1]);
    EXPECT_EQ(read[63], DefaultHistoryDefinition());
}

TEST(HistoryFile, WritesTheWholeFileAndLeavesNoTemporaryFileBehind) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("History.Dat"));
    THistoryDefinitions defs = HistoryDataRead(path);
    defs[4] = sample();
    ASSERT_TRUE(HistoryDataWrite(path, defs));
    EXPECT_EQ(QFileInfo(path).size(), 64704);
    EXPECT_EQ(HistoryDataRead(path), defs);
    // A longer file of an earlier version is replaced, not overwritten in place.
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(300, 'x'));
    }
    defs[4].Title = QStringLiteral("Renamed");
    ASSERT_TRUE(HistoryDataWrite(path, defs));
    EXPECT_EQ(QFileInfo(path).size(), 64704);
    EXPECT_EQ(HistoryDataRead(path)[4].Title, QStringLiteral("Renamed"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("History.Dat")});
}

TEST(HistoryFile, AFailedWriteIsAnsweredAndKeepsTheOldFile) {
    QTemporaryDir dir;
    // No such folder: nothing written, false.
    EXPECT_FALSE(
        HistoryDataWrite(dir.filePath(QStringLiteral("missing/History.Dat")), HistoryDataRead({})));
    // HistoryDataRead of an empty path supplies a set of records to write. An empty target path
    // itself must be refused.
    EXPECT_FALSE(HistoryDataWrite(QString(), HistoryDataRead({})));
    // A path that is a folder: the write fails and the folder is left as it was.
    const QString folder = dir.filePath(QStringLiteral("History.Dat"));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_FALSE(HistoryDataWrite(folder, HistoryDataRead({})));
    EXPECT_TRUE(QFileInfo(folder).isDir());
}
