#pragma once

#include "KeyboardMacros.h"

#include <QString>
#include <array>

namespace vnt::andover {

// [MainOptions]: the main window's place and the program-wide switches.
struct TMainOptions {
    int Width = 620;
    int Height = 460;
    int Left = 0;
    int Top = 0;
    bool Maximized = false;
    bool LogComport = false;  // daily terminal log of every site window
    bool AutoConnect = false; // connect a site at start-up
    QString AutoConnectSite;  // description of that site
    bool ShowHints = true;
    // Added to the response delay of Infinity / AC256 windows. Set by hand in the file only:
    // read, never written, so a saved file keeps whatever the operator put there.
    int InfinityDelayAdjust = 0;
    int AC256DelayAdjust = 0;

    bool operator==(const TMainOptions&) const = default;
};

// [ModemOptions]: the modem initialisation strings the site editor offers (ModemInit1..4).
struct TModemOptions {
    std::array<QString, 4> ModemInit{QStringLiteral("AT&F&C1&D2"), QStringLiteral("AT&F&C1&D2N0"),
                                     QStringLiteral("ATZ&F&C1&D2"), QStringLiteral("AT&F")};

    bool operator==(const TModemOptions&) const = default;
};

// [Printer]: the printer of logs and window prints.
struct TPrinterOptions {
    QString MainPrinter;
    bool EjectPage = true; // form feed when the printer log closes

    bool operator==(const TPrinterOptions&) const = default;
};

// [TermProps]: the look of the next site window's terminal. Colours are 0x00BBGGRR.
struct TTermProps {
    int Width = 509;
    int Height = 294;
    int BorderColor = 0;
    int BackColor = 0;
    int ForeColor = 0xC0C0C0; // silver
    QString Font = QStringLiteral("Terminal");
    int FontSize = 8;
    bool FontBold = false;
    bool FontItalic = false;
    bool ColorCodesInf = false; // colour escapes of Infinity windows
    bool ColorCodesAC = false;  // colour escapes of AC256 windows

    bool operator==(const TTermProps&) const = default;
};

// The operator's settings of the Andover driver, kept in Options.Ini in the program folder (the
// caller passes ExePath() + "Options.Ini"). The main window owns one and drives it: LoadOptions
// and LoadTermProps at start-up, SaveOptions at shut-down and after the options dialog and the
// macro editor, LoadMacros when the macro editor is cancelled.
//
// Reading: every key the file lacks, or whose value does not convert, gets its default (integers
// are decimal or hexadecimal with "0x" or "$"; a boolean is an integer, non-zero meaning true). A
// load always starts from the defaults, so what is read depends on the file alone - after a
// cancelled edit, LoadMacros brings back exactly what the file holds.
//
// Saving rewrites only the keys this class owns and keeps every other line of the file as it
// was: comments, unknown keys, the [Ports] map and the telnet server settings written by other
// parts of the program. Booleans are written as 1 and 0. The file is created when missing. The
// save functions answer false when the file could not be written, and also when it exists but
// could not be read - rewriting it from nothing would throw away everything this class does not
// own.
class TAndoverOptions {
public:
    static constexpr int kGlobalSets = 3;

    // MainOptions, KeyboardMacros, ModemOptions, Printer (the telnet server keeps its own
    // section). LoadOptions ends with LoadMacros. Load answers whether the file could be read;
    // the settings are the defaults where it could not.
    bool LoadOptions(const QString& path);
    bool SaveOptions(const QString& path) const;
    // TermProps only.
    bool LoadTermProps(const QString& path);
    bool SaveTermProps(const QString& path) const;
    // KeyboardMacros only: the three global sets.
    bool LoadMacros(const QString& path);

    // Global set 1..3; nullptr outside.
    TKeyboardMacroSet* GlobalSet(int number);
    const TKeyboardMacroSet* GlobalSet(int number) const;

    TMainOptions Main;
    std::array<TKeyboardMacroSet, kGlobalSets> Macros{}; // global sets 1..3 at 0..2
    TModemOptions Modem;
    TPrinterOptions Printer;
    TTermProps TermProps;
};

// The key names of macro n of global set `set` in [KeyboardMacros]: "KM<set>Caption<n>" and
// "KM<set>Data<n>".
QString MacroCaptionKey(int set, int index);
QString MacroDataKey(int set, int index);

} // namespace vnt::andover
