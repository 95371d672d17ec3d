/*
 * Stores and loads watch definitions and talks to the panel about points. A watch is a header
 * image followed by one image per variable, in property-stream form, kept as a named stream in a
 * compound file. WriteWatchStream and ReadWatchStream mirror each other in order. Folder and name
 * helpers list and vet watch files in the global and site folders. Switch helpers turn panel
 * answers into display text using the state names in the units. The Read/Modify functions run the
 * POINTGETVALUE, POINTGETDISABLED and POINTMODIFY tool commands behind an optional wait box,
 * turning exceptions into false.
 */
#include "TypeWatchVar.h"

#include "AndoverFrm.h"
#include "ComDriverCommon.h"
#include "CompoundFile.h"
#include "DriverCommands.h"
#include "ModelessMessage.h"
#include "PropertyStream.h"
#include "StrLib.h"
#include "SystemMain.h"
#include "TypeSite.h"
#include "WatchTexts.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <cmath>
#include <exception>

namespace vnt::andover {

namespace {

const QByteArray HeaderClassName = QByteArrayLiteral("TVarWatchHeader");
const QByteArray VarClassName = QByteArrayLiteral("TWatchVar");
const char* const ColWidthNames[5] = {"ColWidth0", "ColWidth1", "ColWidth2", "ColWidth3",
                                      "ColWidth4"};

bool SameName(const QByteArray& a, const char* b) {
    return a.compare(QByteArray(b), Qt::CaseInsensitive) == 0;
}

// Property names match case-insensitively. A known name whose value is not an integer fails the
// whole image; unknown names are skipped.
bool ReadHeaderImage(const pstream::Component& image, TVarWatchHeader& header) {
    if (image.className.compare(HeaderClassName, Qt::CaseInsensitive) != 0) {
        return false;
    }
    for (const auto& p : image.properties) {
        int* field = nullptr;
        if (SameName(p.name, "Interval")) {
            field = &header.Interval;
        } else if (SameName(p.name, "GraphMin")) {
            field = &header.GraphMin;
        } else if (SameName(p.name, "GraphMax")) {
            field = &header.GraphMax;
        } else {
            // With no name matched, field stays null and the property is skipped.
            for (size_t i = 0; i < header.ColWidth.size(); ++i) {
                if (SameName(p.name, ColWidthNames[i])) {
                    field = &header.ColWidth[i];
                }
            }
        }
        if (field == nullptr) {
            continue; // a property of a later version
        }
        if (p.value.kind != pstream::Value::Kind::Integer) {
            return false;
        }
        *field = p.value.integer;
    }
    // Interval is checked after all properties; 0, negatives or values above the maximum become
    // the default.
    header.Interval = CheckedInterval(header.Interval);
    return true;
}

bool ReadVarImage(const pstream::Component& image, TWatchVar& var) {
    if (image.className.compare(VarClassName, Qt::CaseInsensitive) != 0) {
        return false;
    }
    for (const auto& p : image.properties) {
        // PointName and Units must be strings and ChartType an integer, or the image fails. Other
        // properties are ignored without a type check.
        if (SameName(p.name, "PointName") || SameName(p.name, "Units")) {
            if (p.value.kind != pstream::Value::Kind::String) {
                return false;
            }
            (SameName(p.name, "Units") ? var.Units : var.PointName) = p.value.text;
        } else if (SameName(p.name, "ChartType")) {
            if (p.value.kind != pstream::Value::Kind::Integer) {
                return false;
            }
            // A ChartType outside 0..2 reads as 0.
            var.ChartType = p.value.integer >= 0 && p.value.integer <= 2 ? p.value.integer : 0;
        }
    }
    return true;
}

// A modeless box without buttons shown while it lives (when asked for).
class TWaitBox {
public:
    // QPointer turns null if the box is deleted first, so the destructor never closes a destroyed
    // box.
    TWaitBox(bool show, const QString& caption, const QString& text) {
        if (show) {
            box_ = TModelessMessage::Show(caption, text, QString());
        }
    }
    ~TWaitBox() {
        if (box_) {
            box_->close();
        }
    }
    TWaitBox(const TWaitBox&) = delete;
    TWaitBox& operator=(const TWaitBox&) = delete;

private:
    QPointer<TModelessMessage> box_;
};

QString PointField(const QString& name) {
    // E.g. name AHU1 gives "POINT={}{AHU1}".
    return QStringLiteral("POINT={}{") + name + QLatin1Char('}');
}

} // namespace

QByteArray TWatchVar::WriteImage() const {
    pstream::Writer w(VarClassName);
    // Empty strings are left out; ChartType is always written.
    if (!PointName.isEmpty()) {
        w.writeString("PointName", PointName);
    }
    if (!Units.isEmpty()) {
        w.writeString("Units", Units);
    }
    w.writeInteger("ChartType", ChartType);
    return w.finish();
}

QByteArray TVarWatchHeader::WriteImage() const {
    pstream::Writer w(HeaderClassName);
    // Interval is always written; widths and graph limits only when they differ from their
    // defaults (GraphMin 0, GraphMax 100).
    w.writeInteger("Interval", Interval);
    for (size_t i = 0; i < ColWidth.size(); ++i) {
        if (ColWidth[i] != kDefaultColWidths[i]) {
            w.writeInteger(ColWidthNames[i], ColWidth[i]);
        }
    }
    if (GraphMin != 0) {
        w.writeInteger("GraphMin", GraphMin);
    }
    if (GraphMax != 100) {
        w.writeInteger("GraphMax", GraphMax);
    }
    return w.finish();
}

int CheckedInterval(int minutes) {
    // Keeps 1..kMaxInterval; anything else becomes kDefaultInterval.
    return minutes >= 1 && minutes <= TVarWatchHeader::kMaxInterval
               ? minutes
               : TVarWatchHeader::kDefaultInterval;
}

QByteArray WriteWatchStream(const TVarWatchHeader& header, const TWatchVars& vars) {
    // Header first, then each variable in order: the order ReadWatchStream expects.
    QByteArray out = header.WriteImage();
    for (const TWatchVar& v : vars) {
        out += v.WriteImage();
    }
    return out;
}

bool ReadWatchStream(const QByteArray& stream, TVarWatchHeader& header, TWatchVars& vars) {
    // Works on copies and commits only at the end, so any failure leaves the caller's header and
    // vars untouched. Properties absent from an image keep the copy's current values.
    TVarWatchHeader h = header;
    TWatchVars v = vars;
    QByteArrayView rest(stream);
    // Reads one header plus kWatchVarCount variables, so the stream must hold at least that many
    // images; bytes after the last are ignored.
    for (int i = 0; i <= kWatchVarCount; ++i) {
        qsizetype used = 0;
        const auto image = pstream::ReadComponent(rest, &used);
        // `used` must lie within the remaining bytes before slicing, or the stream is treated as
        // broken.
        if (!image || used <= 0 || used > rest.size()) {
            return false;
        }
        const bool ok = i == 0 ? ReadHeaderImage(*image, h)
                               : ReadVarImage(*image, v[static_cast<size_t>(i - 1)]);
        if (!ok) {
            return false;
        }
        rest = rest.sliced(used);
    }
    header = h;
    vars = v;
    return true;
}

bool SaveWatchFile(const QString& path, const TVarWatchHeader& header, const TWatchVars& vars) {
    CompoundFile file;
    // Starts from an empty file; an existing file that loads keeps its other streams.
    if (QFileInfo::exists(path)) {
        // Other streams of a readable file are kept; an unreadable one holds no watch anyway.
        if (auto existing = CompoundFile::load(path)) {
            file = std::move(*existing);
        }
    }
    file.removeStream(kWatchStreamName);
    if (!file.setStream(kWatchStreamName, WriteWatchStream(header, vars))) {
        return false;
    }
    // Owner read/write, group and others read-only.
    return file.save(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

bool LoadWatchFile(const QString& path, TVarWatchHeader& header, TWatchVars& vars) {
    // Missing paths and directories fail before loading; a file without the watch stream also
    // fails.
    if (!QFileInfo(path).isFile()) {
        return false;
    }
    const auto file = CompoundFile::load(path);
    if (!file) {
        return false;
    }
    const auto data = file->stream(kWatchStreamName);
    return data && ReadWatchStream(*data, header, vars);
}

QString GlobalWatchFolder() {
    return ExePath() + QStringLiteral("Watches/");
}

QString SiteWatchFolder(const QString& siteDescription) {
    TSite site(SiteKind::Andover);
    site.Description = siteDescription;
    const auto folder = site.SiteFolder();
    // An empty string when the site has no folder; WatchNamesIn and CheckNewWatchName treat an
    // empty folder as having no files.
    return folder ? *folder + QStringLiteral("Watches/") : QString();
}

QStringList WatchNamesIn(const QString& folder) {
    if (folder.isEmpty()) {
        return {};
    }
    const QString suffix = QLatin1Char('.') + kWatchFileExtension;
    QStringList names;
    const QDir dir(folder);
    // Both the pattern and the endsWith test are case-sensitive. The size test drops a file named
    // only the suffix.
    for (const QString& file : dir.entryList(QStringList{QLatin1Char('*') + suffix},
                                             QDir::Files | QDir::CaseSensitive, QDir::Name)) {
        // The whole name before the extension: a name holding a "." opens again.
        if (file.endsWith(suffix) && file.size() > suffix.size()) {
            names.append(file.left(file.size() - suffix.size()));
        }
    }
    return names;
}

QString CheckNewWatchName(const QString& name, const QString& globalFolder,
                          const QString& siteFolder) {
    // Returns an empty string when the name is usable, else a message. Checks run in this order:
    // empty, forbidden characters, existing global file, existing site file.
    if (name.isEmpty()) {
        return QStringLiteral("empty");
    }
    if (HasForbiddenDescriptionChar(name)) {
        return watchtext::BadDescription;
    }
    const QString file = name + QLatin1Char('.') + kWatchFileExtension;
    if (!globalFolder.isEmpty() && QFileInfo::exists(globalFolder + file)) {
        return watchtext::GlobalExists;
    }
    if (!siteFolder.isEmpty() && QFileInfo::exists(siteFolder + file)) {
        return watchtext::SiteExists;
    }
    return {};
}

int SlashCount(const QString& units) {
    return static_cast<int>(units.count(QLatin1Char('/')));
}

bool IsSwitchWord(const QString& text) {
    return StrToSwitchOrNumber(text).isSwitch;
}

QString FormatSwitchText(const QString& text, const QString& units) {
    QString names[3] = {QStringLiteral("-On"), QStringLiteral("Off"), QStringLiteral("On")};
    const QStringList parts = units.split(QLatin1Char('/'));
    // Names sit at indices 0..2 for switch values -1..1. Three-part units replace each non-empty
    // slot; two-part units with a non-empty first part fill Off and On (slots 1 and 2) and keep
    // "-On".
    if (parts.size() == 3) {
        for (int i = 0; i < 3; ++i) {
            if (!parts[i].isEmpty()) {
                names[i] = parts[i];
            }
        }
    } else if (parts.size() == 2 && !parts[0].isEmpty()) {
        names[1] = parts[0];
        if (!parts[1].isEmpty()) {
            names[2] = parts[1];
        }
    }
    const SwitchOrNumber s = StrToSwitchOrNumber(text);
    if (s.isSwitch && s.value >= -1 && s.value <= 1) {
        // E.g. units "Closed/Open" and a switch value of 1 give "Open", and 0 gives "Closed".
        return names[s.value + 1];
    }
    QString plain = text;
    plain.remove(QLatin1Char(' '));
    const double whole = std::trunc(StrToRealOrSwitch(plain));
    // Other text is truncated toward zero, so 12.7 gives "12". The zero test also catches -0.0
    // from truncating -0.5, giving "0".
    if (!std::isfinite(whole) || whole == 0.0) {
        return QStringLiteral("0");
    }
    return QString::number(whole, 'f', 0);
}

bool IsSwitchPoint(const TWatchVar& var, const QString& value) {
    // Chart type 2, any slash in the units, or a value that reads as a switch word makes a switch.
    return var.ChartType == 2 || var.Units.contains(QLatin1Char('/')) || IsSwitchWord(value);
}

void ApplyReadValue(TWatchVar& var, const QString& answer) {
    QString raw = answer;
    // Spaces are removed before the type check and before parsing; ReadStatus becomes 2 on either
    // path.
    raw.remove(QLatin1Char(' '));
    if (IsSwitchPoint(var, raw)) {
        var.ValueText = FormatSwitchText(raw, var.Units);
        var.NumericValue = StrToSwitchOrNumber(raw).value;
    } else {
        var.ValueText = raw;
        var.NumericValue = StrToRealOrSwitch(raw);
    }
    var.ReadStatus = 2;
}

bool ReadWatchValue(TAndoverForm& window, const QString& name, QString& value, bool showBox) {
    try {
        TWaitBox box(showBox, watchtext::ReadingValue, watchtext::PleaseWait);
        QVariant result;
        if (!window.RunToolCommand(
                CmdPointGetValue,
                QStringList{QStringLiteral("COMMAND=POINTGETVALUE"), PointField(name)}, &result)) {
            return false;
        }
        QString text;
        if (!FindString(result, QStringLiteral("VALUE"), text)) {
            return false;
        }
        // `value` is written only when the command ran and its answer held VALUE.
        value = text;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ReadWatchState(TAndoverForm& window, const QString& name, int& state, bool showBox) {
    try {
        TWaitBox box(showBox, watchtext::ReadingState, watchtext::PleaseWait);
        QVariant result;
        if (!window.RunToolCommand(
                CmdPointGetDisabled,
                QStringList{QStringLiteral("COMMAND=POINTGETDISABLED"), PointField(name)},
                &result)) {
            return false;
        }
        bool disabled = false;
        if (!FindBoolean(result, QStringLiteral("DISABLED"), disabled)) {
            return false;
        }
        // DISABLED true maps to 1 and false to 2: the PointState codes the dialogs and
        // ModifyPointField use.
        state = disabled ? 1 : 2;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QString ModifyPointField(const TWatchVar& var, bool setValue, bool setState) {
    QString field = QStringLiteral("POINT={}{") + var.PointName + QLatin1Char('}');
    // Always three brace groups after the point name. E.g. P1 with value On and PointState 1 gives
    // "POINT={}{P1}{VALUE=On}{DISABLED=TRUE}"; with neither part set it gives "POINT={}{P1}{}{}".
    field += setValue ? QStringLiteral("{VALUE=") + var.ValueText + QLatin1Char('}')
                      : QStringLiteral("{}");
    if (setState && var.PointState == 1) {
        field += QStringLiteral("{DISABLED=TRUE}");
    } else if (setState && var.PointState == 2) {
        field += QStringLiteral("{DISABLED=FALSE}");
    } else {
        field += QStringLiteral("{}");
    }
    return field;
}

bool ModifyWatchPoint(TAndoverForm& window, const TWatchVar& var, bool setValue, bool showBox,
                      bool setState) {
    // Nothing to change: succeeds without showing a box or running a command.
    if (!setValue && !setState) {
        return true;
    }
    try {
        TWaitBox box(showBox, watchtext::Changing, watchtext::PleaseWait);
        return window.RunToolCommand(CmdPointModify,
                                     QStringList{QStringLiteral("COMMAND=POINTMODIFY"),
                                                 ModifyPointField(var, setValue, setState)});
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace vnt::andover
