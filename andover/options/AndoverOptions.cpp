/*
 * Reads and writes the operator's settings in an INI file through IniFile, one section at a time.
 * Each load starts every field from a default-constructed struct and takes the file's value where
 * there is one, so the result depends on the file alone; loads return whether the file could be
 * read but fill every field either way. Each save first reloads the whole file through LoadForSave
 * so that keys it does not own survive, then overwrites its own keys and writes the file back.
 * LoadOptions, LoadMacros and SaveOptions share the macro key layout through ReadMacros and the
 * two key-name helpers.
 */
#include "AndoverOptions.h"

#include "IniFile.h"

#include <QFileInfo>
#include <cstddef>

namespace vnt::andover {

namespace {

// Section names used in the file.
const QString kMainOptions = QStringLiteral("MainOptions");
const QString kKeyboardMacros = QStringLiteral("KeyboardMacros");
const QString kModemOptions = QStringLiteral("ModemOptions");
const QString kPrinter = QStringLiteral("Printer");
const QString kTermProps = QStringLiteral("TermProps");

// The key names passed here are ASCII literals, so the Latin-1 conversion keeps them unchanged.
QString Key(const char* name) {
    return QString::fromLatin1(name);
}

// Array slots count from 0 but key names from 1: slot 0 is "ModemInit1" and slot 3 is
// "ModemInit4".
QString ModemInitKey(std::size_t slot) {
    return QStringLiteral("ModemInit%1").arg(slot + 1);
}

// Reads the file for a rewrite. A missing file starts an empty document (the save creates it,
// through a link whose target is missing too); a file that exists but cannot be read must not be
// replaced by the few keys written here.
bool LoadForSave(const QString& path, IniFile& ini) {
    // On success the file's whole contents are kept, and only the keys written afterwards change.
    if (ini.load(path)) {
        return true;
    }
    // The path is set even when loading failed, so that save() writes to it; the result is true
    // only when the file is missing, so an existing but unreadable file stops the save.
    ini.setPath(path);
    return !QFileInfo::exists(path);
}

void ReadMacros(const IniFile& ini,
                std::array<TKeyboardMacroSet, TAndoverOptions::kGlobalSets>& sets) {
    // Sets 1..3 go to array slots 0..2, and all ten caption and data pairs of each set are
    // assigned, so nothing from a previous load or edit survives.
    for (int set = 1; set <= TAndoverOptions::kGlobalSets; ++set) {
        TKeyboardMacroSet& macros = sets[static_cast<std::size_t>(set - 1)];
        for (int i = 1; i <= TKeyboardMacroSet::kCount; ++i) {
            macros.SetCaption(i, ini.readString(kKeyboardMacros, MacroCaptionKey(set, i)));
            macros.SetData(i, ini.readString(kKeyboardMacros, MacroDataKey(set, i)));
        }
    }
}

} // namespace

QString MacroCaptionKey(int set, int index) {
    // For example, set 2 and index 10 give "KM2Caption10".
    return QStringLiteral("KM%1Caption%2").arg(set).arg(index);
}

QString MacroDataKey(int set, int index) {
    return QStringLiteral("KM%1Data%2").arg(set).arg(index);
}

TKeyboardMacroSet* TAndoverOptions::GlobalSet(int number) {
    // For example, 0 or 4 gives nullptr instead of indexing past the array.
    if (number < 1 || number > kGlobalSets) {
        return nullptr;
    }
    return &Macros[static_cast<std::size_t>(number - 1)];
}

const TKeyboardMacroSet* TAndoverOptions::GlobalSet(int number) const {
    if (number < 1 || number > kGlobalSets) {
        return nullptr;
    }
    return &Macros[static_cast<std::size_t>(number - 1)];
}

bool TAndoverOptions::LoadOptions(const QString& path) {
    IniFile ini;
    // The result is kept, but reading goes on: when loading failed, every read below falls back to
    // its default.
    const bool read = ini.load(path);

    // The defaults come from a fresh struct, so the header's initialisers are the only place they
    // are defined.
    const TMainOptions mainDefaults;
    Main.Width = ini.readInteger(kMainOptions, Key("Width"), mainDefaults.Width);
    Main.Height = ini.readInteger(kMainOptions, Key("Height"), mainDefaults.Height);
    Main.Left = ini.readInteger(kMainOptions, Key("Left"), mainDefaults.Left);
    Main.Top = ini.readInteger(kMainOptions, Key("Top"), mainDefaults.Top);
    Main.Maximized = ini.readBool(kMainOptions, Key("Maximized"), mainDefaults.Maximized);
    Main.LogComport = ini.readBool(kMainOptions, Key("LogComport"), mainDefaults.LogComport);
    Main.AutoConnect = ini.readBool(kMainOptions, Key("AutoConnect"), mainDefaults.AutoConnect);
    Main.AutoConnectSite =
        ini.readString(kMainOptions, Key("AutoConnectSite"), mainDefaults.AutoConnectSite);
    Main.ShowHints = ini.readBool(kMainOptions, Key("ShowHints"), mainDefaults.ShowHints);
    Main.InfinityDelayAdjust =
        ini.readInteger(kMainOptions, Key("InfinityDelayAdjust"), mainDefaults.InfinityDelayAdjust);
    Main.AC256DelayAdjust =
        ini.readInteger(kMainOptions, Key("AC256DelayAdjust"), mainDefaults.AC256DelayAdjust);

    const TModemOptions modemDefaults;
    // The loop follows the array length, so the keys run ModemInit1..ModemInit4 for the four
    // slots.
    for (std::size_t i = 0; i < Modem.ModemInit.size(); ++i) {
        Modem.ModemInit[i] =
            ini.readString(kModemOptions, ModemInitKey(i), modemDefaults.ModemInit[i]);
    }

    const TPrinterOptions printerDefaults;
    Printer.MainPrinter = ini.readString(kPrinter, Key("MainPrinter"), printerDefaults.MainPrinter);
    Printer.EjectPage = ini.readBool(kPrinter, Key("EjectPage"), printerDefaults.EjectPage);

    // The macros are read last, in the same way LoadMacros reads them on its own.
    ReadMacros(ini, Macros);
    return read;
}

bool TAndoverOptions::SaveOptions(const QString& path) const {
    IniFile ini;
    // Nothing is written when the file exists but could not be read.
    if (!LoadForSave(path, ini)) {
        return false;
    }

    // A maximised window keeps the last normal place in the file for the next start.
    if (!Main.Maximized) {
        ini.writeInteger(kMainOptions, Key("Width"), Main.Width);
        ini.writeInteger(kMainOptions, Key("Height"), Main.Height);
        ini.writeInteger(kMainOptions, Key("Left"), Main.Left);
        ini.writeInteger(kMainOptions, Key("Top"), Main.Top);
    }
    // Maximized itself is always written, even when the geometry above is skipped.
    ini.writeBool(kMainOptions, Key("Maximized"), Main.Maximized);
    ini.writeBool(kMainOptions, Key("LogComport"), Main.LogComport);
    ini.writeBool(kMainOptions, Key("AutoConnect"), Main.AutoConnect);
    ini.writeString(kMainOptions, Key("AutoConnectSite"), Main.AutoConnectSite);
    ini.writeBool(kMainOptions, Key("ShowHints"), Main.ShowHints);
    // InfinityDelayAdjust and AC256DelayAdjust are the operator's own: never written.

    for (int set = 1; set <= kGlobalSets; ++set) {
        // These are the same keys ReadMacros reads, so saving and then calling LoadMacros returns
        // the same three sets.
        const TKeyboardMacroSet& macros = Macros[static_cast<std::size_t>(set - 1)];
        for (int i = 1; i <= TKeyboardMacroSet::kCount; ++i) {
            ini.writeString(kKeyboardMacros, MacroCaptionKey(set, i), macros.Caption(i));
            ini.writeString(kKeyboardMacros, MacroDataKey(set, i), macros.Data(i));
        }
    }

    for (std::size_t i = 0; i < Modem.ModemInit.size(); ++i) {
        ini.writeString(kModemOptions, ModemInitKey(i), Modem.ModemInit[i]);
    }

    ini.writeString(kPrinter, Key("MainPrinter"), Printer.MainPrinter);
    ini.writeBool(kPrinter, Key("EjectPage"), Printer.EjectPage);

    // The result reflects the write alone, because the load guard has already passed.
    return ini.save();
}

bool TAndoverOptions::LoadTermProps(const QString& path) {
    IniFile ini;
    // Follows the LoadOptions pattern: d supplies each key's default, and the fields are filled
    // even when reading fails.
    const bool read = ini.load(path);
    const TTermProps d;
    TermProps.Width = ini.readInteger(kTermProps, Key("Width"), d.Width);
    TermProps.Height = ini.readInteger(kTermProps, Key("Height"), d.Height);
    TermProps.BorderColor = ini.readInteger(kTermProps, Key("BorderColor"), d.BorderColor);
    TermProps.BackColor = ini.readInteger(kTermProps, Key("BackColor"), d.BackColor);
    TermProps.ForeColor = ini.readInteger(kTermProps, Key("ForeColor"), d.ForeColor);
    TermProps.Font = ini.readString(kTermProps, Key("Font"), d.Font);
    TermProps.FontSize = ini.readInteger(kTermProps, Key("FontSize"), d.FontSize);
    TermProps.FontBold = ini.readBool(kTermProps, Key("FontBold"), d.FontBold);
    TermProps.FontItalic = ini.readBool(kTermProps, Key("FontItalic"), d.FontItalic);
    TermProps.ColorCodesInf = ini.readBool(kTermProps, Key("ColorCodesInf"), d.ColorCodesInf);
    TermProps.ColorCodesAC = ini.readBool(kTermProps, Key("ColorCodesAC"), d.ColorCodesAC);
    return read;
}

bool TAndoverOptions::SaveTermProps(const QString& path) const {
    IniFile ini;
    // The same guard as SaveOptions, so an unreadable existing file is left untouched.
    if (!LoadForSave(path, ini)) {
        return false;
    }
    ini.writeInteger(kTermProps, Key("Width"), TermProps.Width);
    ini.writeInteger(kTermProps, Key("Height"), TermProps.Height);
    ini.writeInteger(kTermProps, Key("BorderColor"), TermProps.BorderColor);
    ini.writeInteger(kTermProps, Key("BackColor"), TermProps.BackColor);
    ini.writeInteger(kTermProps, Key("ForeColor"), TermProps.ForeColor);
    ini.writeString(kTermProps, Key("Font"), TermProps.Font);
    ini.writeInteger(kTermProps, Key("FontSize"), TermProps.FontSize);
    ini.writeBool(kTermProps, Key("FontBold"), TermProps.FontBold);
    ini.writeBool(kTermProps, Key("FontItalic"), TermProps.FontItalic);
    ini.writeBool(kTermProps, Key("ColorCodesInf"), TermProps.ColorCodesInf);
    ini.writeBool(kTermProps, Key("ColorCodesAC"), TermProps.ColorCodesAC);
    return ini.save();
}

bool TAndoverOptions::LoadMacros(const QString& path) {
    IniFile ini;
    const bool read = ini.load(path);
    // Only [KeyboardMacros] is read here; it overwrites every macro of the three sets, which
    // discards edits that were not saved.
    ReadMacros(ini, Macros);
    return read;
}

} // namespace vnt::andover
