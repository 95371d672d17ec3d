#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace vnt {
class TAndoverForm;
}

namespace vnt::andover {

// One watched panel point: a row of the Variable Watch table and a channel of its charts.
struct TWatchVar {
    // Stored in the watch file.
    QString PointName; // as the operator typed it (up to 32 characters); empty: an unused row
    QString Units;     // a units text holding "/" names the states of a switch
    int ChartType = 0; // 0 none, 1 analog chart, 2 digital chart
    // Kept while the watch runs.
    int PointState = 0;      // 0 not known, 1 disabled, 2 enabled
    int ReadStatus = 0;      // 0 none, 1 being read, 2 last read good, 3 last read failed
    QString ValueText;       // as shown in the table
    double NumericValue = 0; // as plotted

    void Reset() { *this = TWatchVar(); }
    bool isNamed() const { return !PointName.isEmpty(); }

    // The object image: PointName and Units when not empty, ChartType always.
    QByteArray WriteImage() const;
};

// The settings of one watch.
struct TVarWatchHeader {
    static constexpr std::array<int, 5> kDefaultColWidths{124, 66, 102, 60, 58};
    static constexpr int kDefaultInterval = 10;
    static constexpr int kMaxInterval = 1440;

    int Interval = kDefaultInterval; // chart span in minutes, 1..1440
    std::array<int, 5> ColWidth = kDefaultColWidths;
    int GraphMin = 0;
    int GraphMax = 100;

    void Reset() { *this = TVarWatchHeader(); }
    // The object image: Interval always, the others only when they differ from their defaults.
    QByteArray WriteImage() const;
};

constexpr int kWatchVarCount = 10;
using TWatchVars = std::array<TWatchVar, kWatchVarCount>;

// A span as the watch takes it: 1..1440 minutes, anything else 10.
int CheckedInterval(int minutes);

// --- Watch files ------------------------------------------------------------------------------
// A watch file is a compound file with the stream "Data": the header's image followed by the
// images of the ten variables.
inline const QString kWatchFileExtension = QStringLiteral("Vwt");
inline const QString kWatchStreamName = QStringLiteral("Data");

// The eleven images one after the other.
QByteArray WriteWatchStream(const TVarWatchHeader& header, const TWatchVars& vars);
// Reads the eleven images over `header` and `vars` (properties missing from an image keep their
// values; callers reset first). False, with nothing changed, when the stream is damaged: a bad
// image, a wrong class name, a value of the wrong kind, fewer than eleven images. A span out of
// range is read as 10 and a chart type out of range as 0.
bool ReadWatchStream(const QByteArray& stream, TVarWatchHeader& header, TWatchVars& vars);
// Writes the file through a temporary file that replaces the old one when complete. Other
// streams of an existing readable file are kept.
bool SaveWatchFile(const QString& path, const TVarWatchHeader& header, const TWatchVars& vars);
// False when the file is missing or is no watch file; see ReadWatchStream.
bool LoadWatchFile(const QString& path, TVarWatchHeader& header, TWatchVars& vars);

// The folders of the watch files: <program folder>Watches/ for the global watches, the site
// folder's Watches/ for the watches of one site (empty when the site has no valid folder).
QString GlobalWatchFolder();
QString SiteWatchFolder(const QString& siteDescription);
// The watch names in a folder: the files ending in ".Vwt", without that ending, sorted.
QStringList WatchNamesIn(const QString& folder);

// The check of a new watch's description: empty when it may be created, else the error text.
// An empty description answers the single text "empty" (the caller asks again).
QString CheckNewWatchName(const QString& name, const QString& globalFolder,
                          const QString& siteFolder);

// --- Values -----------------------------------------------------------------------------------
// The display form of a switch value with the state names of `units` (a/b or a/b/c).
QString FormatSwitchText(const QString& text, const QString& units);
// The number of "/" in a units text.
int SlashCount(const QString& units);
// The text is one of the five switch words (TRUE, FALSE, ON, OFF, -ON, any case).
bool IsSwitchWord(const QString& text);
// A point is taken as a switch when it is on the digital chart, its units name states, or its
// value is a switch word.
bool IsSwitchPoint(const TWatchVar& var, const QString& value);
// What a successful read puts into the variable (ValueText, NumericValue, ReadStatus 2).
void ApplyReadValue(TWatchVar& var, const QString& answer);

// --- Point operations through the site window -------------------------------------------------
// Each runs the window's command handler of its code synchronously (RunToolCommand) and succeeds
// when it ended done. With `showBox` a wait box shows during the call.
bool ReadWatchValue(TAndoverForm& window, const QString& name, QString& value, bool showBox);
bool ReadWatchState(TAndoverForm& window, const QString& name, int& state, bool showBox);
// Sets the value (ValueText) and/or the state (PointState 1 disabled, 2 enabled) of the point;
// true without a call when neither is to be set.
bool ModifyWatchPoint(TAndoverForm& window, const TWatchVar& var, bool setValue, bool showBox,
                      bool setState);
// The POINT field of POINTMODIFY: {}{name}{VALUE=v}{DISABLED=...}.
QString ModifyPointField(const TWatchVar& var, bool setValue, bool setState);

} // namespace vnt::andover
