#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstdint>

namespace vnt::andover {

// The history chart definitions of a site: up to 64 per site, each naming up to eight panel
// points to chart from the panel's own history. Kept in History.Dat in the site folder: the 64
// records of 1011 bytes back to back, no header.
//
// A record is packed and little-endian; a text is one length byte followed by its characters
// (single-byte text) up to the field's size.

inline constexpr int kHistoryPoints = 8;
inline constexpr int kHistoryDefinitions = 64;
inline constexpr int kHistoryRecordSize = 1011;
inline constexpr int kHistoryPointSize = 116;
inline constexpr int kHistoryPointsOffset = 83;
inline constexpr int kHistoryFileSize = kHistoryDefinitions * kHistoryRecordSize; // 64704
// Field sizes of the texts (length byte included).
inline constexpr int kTitleField = 66;
inline constexpr int kPointNameField = 66;
inline constexpr int kPointDescriptionField = 34;

enum THistoryChartType : std::int32_t { ChartNone = 0, ChartAnalog = 1, ChartDigital = 2 };

// The default line colours of points 1..8 (0x00BBGGRR): red, lime, yellow, aqua, fuchsia, teal,
// grey, olive.
inline constexpr std::array<std::int32_t, kHistoryPoints> kHistoryDefaultColours{
    0x0000FF, 0x00FF00, 0x00FFFF, 0xFFFF00, 0xFF00FF, 0x808000, 0x808080, 0x008080};

struct THistoryPointDef {
    QString PointName;        // Infinity point (and trend object) name
    QString PointDescription; // legend; empty: the name from the panel
    std::int32_t ChartType = ChartNone;
    std::int32_t LineColour = 0;    // 0x00BBGGRR
    std::int32_t HistoryPage = 0;   // AC256 page 0..31 (= 1..32)
    std::int32_t HistoryColumn = 0; // AC256 column 0..7 (= 1..8)

    bool operator==(const THistoryPointDef&) const = default;
};

struct THistoryDefinition {
    QString Title; // empty: an unused definition
    double ChartMin = 0;
    double ChartMax = 0;
    bool AutoScale = false;
    std::array<THistoryPointDef, kHistoryPoints> Points{};

    bool operator==(const THistoryDefinition&) const = default;
};

using THistoryDefinitions = std::array<THistoryDefinition, kHistoryDefinitions>;

// A new or deleted definition: all zero, then AutoScale on and every point analog, in column
// i + 1 and the default colour i.
THistoryDefinition DefaultHistoryDefinition();

// The 1011 bytes of a record. Texts longer than their field are cut; characters outside the
// single-byte set become '?'.
QByteArray EncodeHistoryDefinition(const THistoryDefinition& definition);
// A record from 1011 bytes (fewer: the missing bytes are those of the default record). Every
// length byte is bounded by its field's size, so a damaged byte never reads into the next field.
THistoryDefinition DecodeHistoryDefinition(QByteArrayView bytes);

// The 64 definitions from the contents of History.Dat: the defaults, with the file's bytes (at
// most 64704) read over them; a shorter file leaves the remaining records at their defaults.
THistoryDefinitions DecodeHistoryFile(QByteArrayView data);
QByteArray EncodeHistoryFile(const THistoryDefinitions& definitions);

// <site folder>History.Dat.
inline QString HistoryFileName() {
    return QStringLiteral("History.Dat");
}
// Reads the definitions of a history file; a missing or unreadable file gives the defaults.
THistoryDefinitions HistoryDataRead(const QString& path);
// Writes the 64 definitions, through a temporary file renamed over the old one, so a failed
// write never leaves a cut file. A failure is logged as a warning and answered false; the
// operator is not troubled with it.
bool HistoryDataWrite(const QString& path, const THistoryDefinitions& definitions);

} // namespace vnt::andover
