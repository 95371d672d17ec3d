/*
 * Converts the 64 history chart definitions between their in-memory form and the fixed 1011-byte
 * records of History.Dat, and reads and writes that file. Encoding writes each field at a fixed
 * offset. Decoding first lays the input over an encoded default record, so bytes the input lacks
 * come from the defaults. The file functions apply the record functions to each record in turn.
 */
#include "HistoryRecords.h"

#include "Logging.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace vnt::andover {

namespace {

// Stores a length byte followed by at most fieldSize - 1 Latin-1 bytes. For example, a
// 70-character title in the 66-byte field keeps 65 characters and gets length byte 65. The bytes
// after the text keep whatever the buffer held, which is zero in a fresh record.
void putText(char* field, int fieldSize, const QString& text) {
    const QByteArray bytes = text.toLatin1().left(fieldSize - 1);
    field[0] = static_cast<char>(bytes.size());
    std::memcpy(field + 1, bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The length byte is clamped to fieldSize - 1. A damaged byte of 200 in the 34-byte description
// field therefore reads only 33 characters and stays inside its field.
QString getText(const char* field, int fieldSize) {
    const int length =
        std::min(static_cast<int>(static_cast<unsigned char>(field[0])), fieldSize - 1);
    return QString::fromLatin1(field + 1, length);
}

void putInt(char* at, std::int32_t n) {
    qToLittleEndian<std::int32_t>(n, at);
}

std::int32_t getInt(const char* at) {
    return qFromLittleEndian<std::int32_t>(at);
}

// Copies the double's bit pattern into a 64-bit integer so it can be stored little-endian without
// reading the double through another type; getDouble reverses the steps.
void putDouble(char* at, double x) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    qToLittleEndian<std::uint64_t>(bits, at);
}

double getDouble(const char* at) {
    const std::uint64_t bits = qFromLittleEndian<std::uint64_t>(at);
    double x = 0;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

} // namespace

// The point loop sets analog, column i and colour i. The title, the chart range and every point
// name stay empty or zero.
THistoryDefinition DefaultHistoryDefinition() {
    THistoryDefinition d;
    d.AutoScale = true;
    for (int i = 0; i < kHistoryPoints; ++i) {
        THistoryPointDef& p = d.Points[static_cast<size_t>(i)];
        p.ChartType = ChartAnalog;
        p.HistoryColumn = i;
        p.LineColour = kHistoryDefaultColours[static_cast<size_t>(i)];
    }
    return d;
}

QByteArray EncodeHistoryDefinition(const THistoryDefinition& d) {
    QByteArray out(kHistoryRecordSize, '\0');
    char* r = out.data();
    putText(r, kTitleField, d.Title);
    // The offsets follow from the field sizes: the title takes 0..65, ChartMin starts at 66,
    // ChartMax at 74, the AutoScale byte sits at 82 and the points start at 83.
    putDouble(r + 66, d.ChartMin);
    putDouble(r + 74, d.ChartMax);
    r[82] = d.AutoScale ? 1 : 0;
    for (int i = 0; i < kHistoryPoints; ++i) {
        const THistoryPointDef& p = d.Points[static_cast<size_t>(i)];
        // Each point takes 116 bytes: its name at 0, its description at 66, then four 32-bit
        // integers at 100, 104, 108 and 112. Since 83 + 8 * 116 = 1011, the points fill the record
        // exactly.
        char* e = r + kHistoryPointsOffset + i * kHistoryPointSize;
        putText(e, kPointNameField, p.PointName);
        putText(e + 66, kPointDescriptionField, p.PointDescription);
        putInt(e + 100, p.ChartType);
        putInt(e + 104, p.LineColour);
        putInt(e + 108, p.HistoryPage);
        putInt(e + 112, p.HistoryColumn);
    }
    return out;
}

THistoryDefinition DecodeHistoryDefinition(QByteArrayView bytes) {
    // Because decoding starts from the encoded default record, a short input of, say, 83 bytes
    // keeps its title and scale but takes all eight points from the defaults. Any input bytes
    // beyond 1011 are ignored.
    QByteArray record = EncodeHistoryDefinition(DefaultHistoryDefinition());
    std::memcpy(record.data(), bytes.data(),
                static_cast<size_t>(std::min<qsizetype>(bytes.size(), kHistoryRecordSize)));
    const char* r = record.constData();
    THistoryDefinition d;
    d.Title = getText(r, kTitleField);
    d.ChartMin = getDouble(r + 66);
    d.ChartMax = getDouble(r + 74);
    d.AutoScale = r[82] != 0;
    for (int i = 0; i < kHistoryPoints; ++i) {
        THistoryPointDef& p = d.Points[static_cast<size_t>(i)];
        const char* e = r + kHistoryPointsOffset + i * kHistoryPointSize;
        p.PointName = getText(e, kPointNameField);
        p.PointDescription = getText(e + 66, kPointDescriptionField);
        p.ChartType = getInt(e + 100);
        p.LineColour = getInt(e + 104);
        p.HistoryPage = getInt(e + 108);
        p.HistoryColumn = getInt(e + 112);
    }
    return d;
}

THistoryDefinitions DecodeHistoryFile(QByteArrayView data) {
    THistoryDefinitions out;
    for (int k = 0; k < kHistoryDefinitions; ++k) {
        const qsizetype from = static_cast<qsizetype>(k) * kHistoryRecordSize;
        // Record k starts at byte k * 1011. A 2000-byte file gives record 0 whole and lays 989
        // bytes over the default of record 1; records 2 to 63 stay at their defaults.
        out[static_cast<size_t>(k)] =
            from < data.size()
                ? DecodeHistoryDefinition(data.sliced(
                      from, std::min<qsizetype>(kHistoryRecordSize, data.size() - from)))
                : DefaultHistoryDefinition();
    }
    return out;
}

QByteArray EncodeHistoryFile(const THistoryDefinitions& definitions) {
    QByteArray out;
    out.reserve(kHistoryFileSize);
    for (const THistoryDefinition& d : definitions) {
        out.append(EncodeHistoryDefinition(d));
    }
    return out;
}

THistoryDefinitions HistoryDataRead(const QString& path) {
    QFile file(path);
    // An empty path, or a file that does not open, gives all 64 defaults. At most 64704 bytes are
    // read, so anything longer is ignored.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return DecodeHistoryFile({});
    }
    return DecodeHistoryFile(file.read(kHistoryFileSize));
}

bool HistoryDataWrite(const QString& path, const THistoryDefinitions& definitions) {
    if (path.isEmpty()) {
        qCWarning(lcAndover) << "history definitions not saved: the site has no folder";
        return false;
    }
    QSaveFile file(path);
    const QByteArray bytes = EncodeHistoryFile(definitions);
    // If the open, a short write or the commit fails, the old file stays as it was, because
    // QSaveFile drops its temporary file when it is not committed.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qCWarning(lcAndover).noquote()
            << "history definitions not saved to" << path << ":" << file.errorString();
        return false;
    }
    return true;
}

} // namespace vnt::andover
