// The options file: defaults, hand-edited values, what a save writes and what it must keep.
#include "AndoverOptions.h"

#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace vnt::andover;

namespace {

// Fixture that gives each test a fresh temporary folder. Path() names the options file inside it,
// which does not exist until Write or a save creates it.
class OptionsFile : public ::testing::Test {
protected:
    // If the temporary folder could not be made, every later path would point nowhere usable, so
    // the test stops here instead of failing later with misleading messages.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString Path() const { return dir_.filePath(QStringLiteral("Options.Ini")); }
    QString Folder() const { return dir_.path(); }

    // The file is opened without text mode, so the bytes land exactly as given. Tests therefore
    // control CRLF against LF endings and a missing final line break.
    void Write(const QByteArray& content) const {
        QFile file(Path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content), content.size());
    }

    // A missing or unreadable file yields an empty array rather than a failure, so callers can
    // compare the result with expected content directly.
    QByteArray Read() const {
        QFile file(Path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Reads the saved file with the project's own INI reader, for checks on single keys rather
    // than on exact bytes.
    vnt::IniFile Ini() const { return vnt::IniFile(Path()); }

    // Options far from every default, to show that a load starts from the defaults.
    static TAndoverOptions Dirty() {
        TAndoverOptions options;
        // Every value given here differs from its default, so any field that a load fails to reset
        // shows up as a mismatch.
        options.Main = {1, 2, 3, 4, true, true, true, QStringLiteral("x"), false, 5, 6};
        // Macros are set at both ends of the index range (1 and 10) and in sets 1 and 3, so a load
        // has to clear all of them.
        options.Macros[0].SetMacro(1, {QStringLiteral("c"), QStringLiteral("d")});
        options.Macros[2].SetMacro(10, {QStringLiteral("c"), QStringLiteral("d")});
        options.Modem.ModemInit = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                   QStringLiteral("d")};
        options.Printer = {QStringLiteral("lp"), false};
        options.TermProps = {1, 2, 3, 4, 5, QStringLiteral("f"), 6, true, true, true, true};
        return options;
    }

    // QTemporaryDir removes the folder and its contents when the fixture is destroyed, so files
    // from one test never reach another.
    QTemporaryDir dir_;
};

} // namespace

TEST_F(OptionsFile, MissingFileGivesTheDefaults) {
    // Starting from dirty options means each default below must be set by the load itself, not
    // left over from construction.
    TAndoverOptions options = Dirty();
    EXPECT_FALSE(options.LoadOptions(Path()));
    EXPECT_FALSE(options.LoadTermProps(Path()));

    EXPECT_EQ(options.Main.Width, 620);
    EXPECT_EQ(options.Main.Height, 460);
    EXPECT_EQ(options.Main.Left, 0);
    EXPECT_EQ(options.Main.Top, 0);
    EXPECT_FALSE(options.Main.Maximized);
    EXPECT_FALSE(options.Main.LogComport);
    EXPECT_FALSE(options.Main.AutoConnect);
    EXPECT_TRUE(options.Main.AutoConnectSite.isEmpty());
    EXPECT_TRUE(options.Main.ShowHints);
    EXPECT_EQ(options.Main.InfinityDelayAdjust, 0);
    EXPECT_EQ(options.Main.AC256DelayAdjust, 0);
    // GlobalSet numbers the sets from 1, so this loop covers all three.
    for (int set = 1; set <= 3; ++set) {
        EXPECT_EQ(*options.GlobalSet(set), TKeyboardMacroSet{}) << "set " << set;
    }
    EXPECT_EQ(options.Modem.ModemInit[0], QStringLiteral("AT&F&C1&D2"));
    EXPECT_EQ(options.Modem.ModemInit[1], QStringLiteral("AT&F&C1&D2N0"));
    EXPECT_EQ(options.Modem.ModemInit[2], QStringLiteral("ATZ&F&C1&D2"));
    EXPECT_EQ(options.Modem.ModemInit[3], QStringLiteral("AT&F"));
    EXPECT_TRUE(options.Printer.MainPrinter.isEmpty());
    EXPECT_TRUE(options.Printer.EjectPage);
    EXPECT_EQ(options.TermProps.Width, 509);
    EXPECT_EQ(options.TermProps.Height, 294);
    EXPECT_EQ(options.TermProps.BorderColor, 0);
    EXPECT_EQ(options.TermProps.BackColor, 0);
    EXPECT_EQ(options.TermProps.ForeColor, 12632256);
    EXPECT_EQ(options.TermProps.Font, QStringLiteral("Terminal"));
    EXPECT_EQ(options.TermProps.FontSize, 8);
    EXPECT_FALSE(options.TermProps.FontBold);
    EXPECT_FALSE(options.TermProps.FontItalic);
    EXPECT_FALSE(options.TermProps.ColorCodesInf);
    EXPECT_FALSE(options.TermProps.ColorCodesAC);

    EXPECT_FALSE(QFile::exists(Path())) << "loading must not create the file";
}

// GlobalSet maps 1..3 onto Macros[0..2]. Any other number, zero and negatives included, gives
// null, and the const overload reached through std::as_const behaves the same way.
TEST_F(OptionsFile, GlobalSetOutsideOneToThreeIsNull) {
    TAndoverOptions options;
    EXPECT_EQ(options.GlobalSet(1), &options.Macros[0]);
    EXPECT_EQ(options.GlobalSet(3), &options.Macros[2]);
    EXPECT_EQ(options.GlobalSet(0), nullptr);
    EXPECT_EQ(options.GlobalSet(4), nullptr);
    EXPECT_EQ(std::as_const(options).GlobalSet(-1), nullptr);
}

namespace {

// One row of the table-driven test: the raw text written for key in section, and the value that
// get must return after loading.
struct TIntCase {
    const char* name;
    const char* section;
    const char* key;
    const char* raw; // nullptr: the key is missing
    int expected;
    int (*get)(const TAndoverOptions&);
};

struct TBoolCase {
    const char* name;
    const char* section;
    const char* key;
    const char* raw;
    bool expected;
    bool (*get)(const TAndoverOptions&);
};

struct TStringCase {
    const char* name;
    const char* section;
    const char* key;
    const char* raw;
    QString expected;
    QString (*get)(const TAndoverOptions&);
};

// Plain functions, so they can sit in the rows as function pointers and one loop serves every
// field of a type.
int MainWidth(const TAndoverOptions& o) {
    return o.Main.Width;
}
int MainTop(const TAndoverOptions& o) {
    return o.Main.Top;
}
int InfDelay(const TAndoverOptions& o) {
    return o.Main.InfinityDelayAdjust;
}
int TermWidth(const TAndoverOptions& o) {
    return o.TermProps.Width;
}
int ForeColor(const TAndoverOptions& o) {
    return o.TermProps.ForeColor;
}
int FontSize(const TAndoverOptions& o) {
    return o.TermProps.FontSize;
}
bool ShowHints(const TAndoverOptions& o) {
    return o.Main.ShowHints;
}
bool Maximized(const TAndoverOptions& o) {
    return o.Main.Maximized;
}
bool EjectPage(const TAndoverOptions& o) {
    return o.Printer.EjectPage;
}
bool FontBold(const TAndoverOptions& o) {
    return o.TermProps.FontBold;
}
QString Font(const TAndoverOptions& o) {
    return o.TermProps.Font;
}
QString Modem2(const TAndoverOptions& o) {
    return o.Modem.ModemInit[1];
}
QString Site(const TAndoverOptions& o) {
    return o.Main.AutoConnectSite;
}
// Macros[1] is global set 2, which matches the KM2 prefix of the key used in its row.
QString Km2Data7(const TAndoverOptions& o) {
    return o.Macros[1].Data(7);
}

// Every section ahead of and behind the one under test, so a row also shows that the value is
// looked up in its own section only.
QByteArray HandFile(const char* section, const char* key, const char* raw) {
    // CRLF endings and a leading comment line, as in a hand-edited file. The reader must skip the
    // comment and must not take Width, ShowHints or Font from [Other].
    QByteArray file = "; written by hand\r\n[Other]\r\nWidth=1\r\nShowHints=0\r\nFont=Other\r\n";
    file += "[" + QByteArray(section) + "]\r\n";
    // With raw null the section header is still written but the key is absent. That is what
    // separates the "missing" rows from the "empty" ones.
    if (raw != nullptr) {
        file += QByteArray(key) + "=" + QByteArray(raw) + "\r\n";
    }
    file += "[Later]\r\nWidth=2\r\n";
    return file;
}

} // namespace

TEST_F(OptionsFile, HandWrittenValuesReadOrFallBackToTheDefault) {
    // Integers: surrounding blanks are trimmed, and a 0x or $ prefix means hex. Text that is not
    // wholly a number in range keeps the default, e.g. "12px" gives 620, not 12. "9.5", "" and
    // "99999999999" behave the same way. Section and key names match regardless of case.
    const std::vector<TIntCase> ints = {
        {"decimal", "MainOptions", "Width", "800", 800, MainWidth},
        {"spaces around the value", "MainOptions", "Width", "  801 ", 801, MainWidth},
        {"hex with 0x", "MainOptions", "Width", "0x10", 16, MainWidth},
        {"hex with dollar", "MainOptions", "Width", "$20", 32, MainWidth},
        {"negative", "MainOptions", "Top", "-40", -40, MainTop},
        {"not a number", "MainOptions", "Width", "wide", 620, MainWidth},
        {"number then text", "MainOptions", "Width", "12px", 620, MainWidth},
        {"empty", "MainOptions", "Width", "", 620, MainWidth},
        {"too large for an integer", "MainOptions", "Width", "99999999999", 620, MainWidth},
        {"missing", "MainOptions", "Width", nullptr, 620, MainWidth},
        {"bad hex", "MainOptions", "Width", "0xZZ", 620, MainWidth},
        {"delay adjust", "MainOptions", "InfinityDelayAdjust", "150", 150, InfDelay},
        {"terminal width", "TermProps", "Width", "640", 640, TermWidth},
        {"terminal width not a number", "TermProps", "Width", "x", 509, TermWidth},
        {"colour in hex", "TermProps", "ForeColor", "0x00FF00", 0xFF00, ForeColor},
        {"colour empty", "TermProps", "ForeColor", "", 12632256, ForeColor},
        {"font size float", "TermProps", "FontSize", "9.5", 8, FontSize},
        {"key case differs", "termprops", "fontsize", "12", 12, FontSize},
    };
    // Booleans are read as integers: zero is false and any other integer is true. Non-numeric text
    // keeps the default, so "true" leaves Maximized at false and "no" leaves ShowHints at true.
    const std::vector<TBoolCase> bools = {
        {"zero", "MainOptions", "ShowHints", "0", false, ShowHints},
        {"one", "MainOptions", "Maximized", "1", true, Maximized},
        {"any other integer", "MainOptions", "Maximized", "2", true, Maximized},
        {"hex zero", "MainOptions", "ShowHints", "0x0", false, ShowHints},
        {"word", "MainOptions", "ShowHints", "no", true, ShowHints},
        {"word true", "MainOptions", "Maximized", "true", false, Maximized},
        {"empty", "Printer", "EjectPage", "", true, EjectPage},
        {"eject off", "Printer", "EjectPage", "0", false, EjectPage},
        {"bold", "TermProps", "FontBold", "1", true, FontBold},
        {"bold garbage", "TermProps", "FontBold", "bold", false, FontBold},
    };
    // A string that is present but empty stays empty, while a missing key keeps "Terminal".
    // Everything after the first equals sign belongs to the value, bytes are decoded as UTF-8, and
    // macro data keeps its surrounding blanks, unlike integers.
    const std::vector<TStringCase> strings = {
        {"font", "TermProps", "Font", "Courier New", QStringLiteral("Courier New"), Font},
        {"present but empty", "TermProps", "Font", "", QString(), Font},
        {"missing", "TermProps", "Font", nullptr, QStringLiteral("Terminal"), Font},
        {"modem with equals", "ModemOptions", "ModemInit2", "ATS0=1", QStringLiteral("ATS0=1"),
         Modem2},
        {"utf-8 site", "MainOptions", "AutoConnectSite",
         "Stra\xc3\x9f"
         "e 5",
         QStringLiteral("Stra\u00dfe 5"), Site},
        {"macro data", "KeyboardMacros", "KM2Data7", " ^M[F4]$ ", QStringLiteral(" ^M[F4]$ "),
         Km2Data7},
    };

    // Each row rewrites the file and loads into fresh Dirty options. A field that the load left
    // alone would therefore show Dirty's value rather than the default. Both loaders must succeed
    // on every one of these files.
    const auto load = [this](const char* section, const char* key, const char* raw) {
        Write(HandFile(section, key, raw));
        TAndoverOptions options = Dirty();
        EXPECT_TRUE(options.LoadOptions(Path()));
        EXPECT_TRUE(options.LoadTermProps(Path()));
        return options;
    };
    for (const TIntCase& row : ints) {
        // Labels any failure in this iteration with the row's name, since all rows share one
        // EXPECT line.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.get(load(row.section, row.key, row.raw)), row.expected);
    }
    for (const TBoolCase& row : bools) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.get(load(row.section, row.key, row.raw)), row.expected);
    }
    for (const TStringCase& row : strings) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.get(load(row.section, row.key, row.raw)), row.expected);
    }
}

TEST_F(OptionsFile, SaveThenLoadGivesBackEverySetting) {
    // Both saves target the same file one after the other, so the second must keep the sections
    // the first wrote.
    const TAndoverOptions saved = Dirty();
    ASSERT_TRUE(saved.SaveOptions(Path()));
    ASSERT_TRUE(saved.SaveTermProps(Path()));

    TAndoverOptions loaded;
    ASSERT_TRUE(loaded.LoadOptions(Path()));
    ASSERT_TRUE(loaded.LoadTermProps(Path()));
    // Width..Top are not written while maximised, the delay adjusts never.
    TMainOptions expectedMain = saved.Main;
    expectedMain.Width = 620;
    expectedMain.Height = 460;
    expectedMain.Left = 0;
    expectedMain.Top = 0;
    expectedMain.InfinityDelayAdjust = 0;
    expectedMain.AC256DelayAdjust = 0;
    EXPECT_EQ(loaded.Main, expectedMain);
    EXPECT_EQ(loaded.Macros, saved.Macros);
    EXPECT_EQ(loaded.Modem, saved.Modem);
    EXPECT_EQ(loaded.Printer, saved.Printer);
    EXPECT_EQ(loaded.TermProps, saved.TermProps);
}

// The values are compared as raw bytes, so writing "true" or any other spelling would fail even if
// the reader accepted it on load.
TEST_F(OptionsFile, BooleansAreWrittenAsOneAndZero) {
    TAndoverOptions options;
    options.Main.LogComport = true;
    options.Main.ShowHints = false;
    options.TermProps.FontItalic = true;
    ASSERT_TRUE(options.SaveOptions(Path()));
    ASSERT_TRUE(options.SaveTermProps(Path()));
    const vnt::IniFile ini = Ini();
    EXPECT_EQ(ini.readBytes(QStringLiteral("MainOptions"), QStringLiteral("LogComport")), "1");
    EXPECT_EQ(ini.readBytes(QStringLiteral("MainOptions"), QStringLiteral("ShowHints")), "0");
    EXPECT_EQ(ini.readBytes(QStringLiteral("MainOptions"), QStringLiteral("Maximized")), "0");
    // EjectPage keeps its default of true and still has to be written, as 1.
    EXPECT_EQ(ini.readBytes(QStringLiteral("Printer"), QStringLiteral("EjectPage")), "1");
    EXPECT_EQ(ini.readBytes(QStringLiteral("TermProps"), QStringLiteral("FontItalic")), "1");
    EXPECT_EQ(ini.readBytes(QStringLiteral("TermProps"), QStringLiteral("FontBold")), "0");
}

TEST_F(OptionsFile, MacroDataSurvivesSaveAndLoadByteForByte) {
    const std::vector<std::pair<const char*, QString>> cases = {
        {"commas and quotes", QStringLiteral("a,b,\"c, d\",'e'")},
        {"control and hex codes", QStringLiteral("LOGIN^M#1B#5B$$^m")},
        {"keys", QStringLiteral("[F4][C+UP]text[s+tab]")},
        {"equals signs", QStringLiteral("x=y==z=")},
        {"leading and trailing blanks", QStringLiteral("  padded\t ")},
        {"comment and section look-alikes", QStringLiteral(";not a comment [Printer]")},
        {"only an equals sign", QStringLiteral("=")},
        {"non-ASCII", QStringLiteral("Gr\u00fc\u00dfe \u20ac")},
        {"backslashes and percent", QStringLiteral("C:\\log\\%1 %%")},
    };

    TAndoverOptions saved;
    int slot = 0;
    // Each case also gets a caption containing a comma and quotes, so captions are covered
    // alongside the data.
    for (const auto& [name, data] : cases) {
        // Slot k goes to set 1 + k mod 3 and index 1 + k mod 10. For the nine cases that gives
        // (1,1), (2,2), (3,3), (1,4), (2,5), (3,6), (1,7), (2,8), (3,9), so no two cases share a
        // key.
        const int set = 1 + slot % 3;
        const int index = 1 + slot % 10;
        saved.GlobalSet(set)->SetMacro(index,
                                       {QString::fromUtf8(name) + QStringLiteral(", \"q\""), data});
        ++slot;
    }
    ASSERT_TRUE(saved.SaveOptions(Path()));

    // The file holds the data as it stands, nothing quoted or escaped.
    const QByteArray file = Read();
    slot = 0;
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        const int set = 1 + slot % 3;
        const int index = 1 + slot % 10;
        // A bare LF must follow the data directly. A file created by the save therefore ends its
        // lines with LF, and the trailing blanks and tab of the padded case stay in place.
        EXPECT_TRUE(file.contains(MacroDataKey(set, index).toUtf8() + "=" + data.toUtf8() + "\n"));
        ++slot;
    }

    TAndoverOptions loaded;
    ASSERT_TRUE(loaded.LoadOptions(Path()));
    EXPECT_EQ(loaded.Macros, saved.Macros);

    // Starting from Dirty shows that LoadMacros replaces all three sets from the file and touches
    // nothing else.
    TAndoverOptions macrosOnly = Dirty();
    ASSERT_TRUE(macrosOnly.LoadMacros(Path()));
    EXPECT_EQ(macrosOnly.Macros, saved.Macros);
    EXPECT_EQ(macrosOnly.Main, Dirty().Main) << "LoadMacros reads the macros only";
}

TEST_F(OptionsFile, KeyNamesOfTheGlobalSets) {
    // Key names join set and index without padding: "KM", then the set, then "Caption" or "Data",
    // then the index.
    EXPECT_EQ(MacroCaptionKey(1, 1), QStringLiteral("KM1Caption1"));
    EXPECT_EQ(MacroDataKey(3, 10), QStringLiteral("KM3Data10"));

    TAndoverOptions options;
    options.GlobalSet(2)->SetMacro(10, {QStringLiteral("cap"), QStringLiteral("data")});
    ASSERT_TRUE(options.SaveOptions(Path()));
    const vnt::IniFile ini = Ini();
    EXPECT_EQ(ini.readString(QStringLiteral("KeyboardMacros"), QStringLiteral("KM2Caption10")),
              QStringLiteral("cap"));
    EXPECT_EQ(ini.readString(QStringLiteral("KeyboardMacros"), QStringLiteral("KM2Data10")),
              QStringLiteral("data"));
    // Three sets of ten macros, each with a caption key and a data key, make 3 × 10 × 2 = 60 keys.
    // They are written even for empty macros.
    EXPECT_EQ(ini.keys(QStringLiteral("KeyboardMacros")).size(), 60);
}

// LoadMacros acts as a revert. The saved macro comes back, and set 2 index 1, which was never
// saved, becomes empty again.
TEST_F(OptionsFile, LoadMacrosAfterAnEditBringsBackTheFile) {
    TAndoverOptions options;
    options.GlobalSet(1)->SetMacro(3, {QStringLiteral("Logon"), QStringLiteral("LOGIN^M")});
    ASSERT_TRUE(options.SaveOptions(Path()));

    // An edit that is then cancelled.
    options.GlobalSet(1)->SetMacro(3, {QStringLiteral("edited"), QStringLiteral("x")});
    options.GlobalSet(2)->SetMacro(1, {QStringLiteral("new"), QStringLiteral("y")});
    ASSERT_TRUE(options.LoadMacros(Path()));

    EXPECT_EQ(options.GlobalSet(1)->Macro(3),
              (TKeyboardMacro{QStringLiteral("Logon"), QStringLiteral("LOGIN^M")}));
    EXPECT_EQ(options.GlobalSet(2)->Macro(1), TKeyboardMacro{});
}

TEST_F(OptionsFile, MaximisedWindowKeepsTheLastNormalPlaceInTheFile) {
    TAndoverOptions options;
    options.Main.Width = 800;
    options.Main.Height = 600;
    options.Main.Left = 10;
    options.Main.Top = 20;
    // This first save records a normal place. The maximised save below must leave these four keys
    // as they are in the file rather than write 1920 by 1080 at -4,-4.
    ASSERT_TRUE(options.SaveOptions(Path()));

    options.Main.Maximized = true;
    options.Main.Width = 1920;
    options.Main.Height = 1080;
    options.Main.Left = -4;
    options.Main.Top = -4;
    ASSERT_TRUE(options.SaveOptions(Path()));

    TAndoverOptions loaded;
    ASSERT_TRUE(loaded.LoadOptions(Path()));
    EXPECT_TRUE(loaded.Main.Maximized);
    EXPECT_EQ(loaded.Main.Width, 800);
    EXPECT_EQ(loaded.Main.Height, 600);
    EXPECT_EQ(loaded.Main.Left, 10);
    EXPECT_EQ(loaded.Main.Top, 20);

    // Back to normal: the place is written again.
    loaded.Main.Maximized = false;
    loaded.Main.Width = 700;
    ASSERT_TRUE(loaded.SaveOptions(Path()));
    TAndoverOptions again;
    ASSERT_TRUE(again.LoadOptions(Path()));
    EXPECT_FALSE(again.Main.Maximized);
    EXPECT_EQ(again.Main.Width, 700);
}

// With no earlier file there is no place to keep, so none of the four keys is written. A later
// load then falls back to 620 by 460 at 0,0.
TEST_F(OptionsFile, MaximisedWindowInANewFileWritesNoPlace) {
    TAndoverOptions options;
    options.Main.Maximized = true;
    options.Main.Width = 1920;
    ASSERT_TRUE(options.SaveOptions(Path()));
    const vnt::IniFile ini = Ini();
    for (const char* key : {"Width", "Height", "Left", "Top"}) {
        EXPECT_FALSE(ini.valueExists(QStringLiteral("MainOptions"), QString::fromLatin1(key)))
            << key;
    }
    EXPECT_EQ(ini.readBytes(QStringLiteral("MainOptions"), QStringLiteral("Maximized")), "1");
}

TEST_F(OptionsFile, DelayAdjustSetByHandSurvivesEverySave) {
    // The spaces around the equals sign and the hex form must survive. So the save may not rewrite
    // these lines, even though the values in memory change to 0 and -7 below.
    const QByteArray infinity = "InfinityDelayAdjust = 250\r\n";
    const QByteArray ac256 = "AC256DelayAdjust=0x20\r\n";
    Write("[MainOptions]\r\n" + infinity + ac256 + "Width=640\r\n");

    TAndoverOptions options;
    ASSERT_TRUE(options.LoadOptions(Path()));
    EXPECT_EQ(options.Main.AC256DelayAdjust, 32);
    EXPECT_EQ(options.Main.InfinityDelayAdjust, 250);

    options.Main.InfinityDelayAdjust = 0;
    options.Main.AC256DelayAdjust = -7;
    // Three rounds of both saves check that repeated saves neither rewrite nor duplicate the
    // lines. The count of 2 allows exactly one line per key.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(options.SaveOptions(Path()));
        ASSERT_TRUE(options.SaveTermProps(Path()));
    }
    const QByteArray file = Read();
    // The preceding CRLF shows that each line still starts a line of its own and keeps its CRLF
    // ending.
    EXPECT_TRUE(file.contains("\r\n" + infinity));
    EXPECT_TRUE(file.contains("\r\n" + ac256));
    EXPECT_EQ(file.count("DelayAdjust"), 2);
}

// The delay adjusts are read but never written, so a new file gets neither key whatever the values
// in memory.
TEST_F(OptionsFile, DelayAdjustIsNeverWrittenToANewFile) {
    TAndoverOptions options;
    options.Main.InfinityDelayAdjust = 99;
    options.Main.AC256DelayAdjust = 99;
    ASSERT_TRUE(options.SaveOptions(Path()));
    EXPECT_FALSE(Read().contains("DelayAdjust"));
}

TEST_F(OptionsFile, SaveKeepsEveryForeignLineByteForByte) {
    // Mixed layout: CRLF lines in most parts, LF only in [Ports], a blank line, comments with ;
    // and #, a line with no equals sign, and a last line with no break.
    const QByteArray head = "; Options of the Andover driver\r\n\r\n";
    const QByteArray telnet = "[TelnetServer]\r\nEnabled=1\r\nTelnetPort=2323\r\nLocalComport=2\r\n"
                              "LocalBaudrate=19200\r\nTelnetPassword=$2b$salt,hash=;#x\r\n\r\n";
    const QByteArray ports =
        "[Ports]\n1=/dev/ttyS0\n# comment in the port map\n2 = /dev/ttyUSB0 \n";
    const QByteArray mainBefore = "[MainOptions]\r\nWidth=800\r\nUnknownKey=keep me\r\n"
                                  "   ; indented comment\r\nShowHints=1\r\n";
    const QByteArray tail = "[Empty]\r\nno equals sign here\r\nlast line without break";
    Write(head + telnet + mainBefore + ports + tail);

    TAndoverOptions options;
    ASSERT_TRUE(options.LoadOptions(Path()));
    ASSERT_TRUE(options.LoadTermProps(Path()));
    options.Main.Width = 900;
    options.Main.ShowHints = false;
    ASSERT_TRUE(options.SaveOptions(Path()));
    ASSERT_TRUE(options.SaveTermProps(Path()));

    const QByteArray file = Read();
    // The changed keys Width and ShowHints are rewritten in place. They keep their CRLF endings
    // and their position around the unknown key and the indented comment.
    EXPECT_TRUE(file.startsWith(head + telnet +
                                "[MainOptions]\r\nWidth=900\r\nUnknownKey=keep me\r\n"
                                "   ; indented comment\r\nShowHints=0\r\n"))
        << file.constData();
    // Nothing may be inserted into or between [Ports] and the tail, and the LF endings there stay
    // as they are.
    EXPECT_TRUE(file.contains(ports + tail)) << file.constData();
    EXPECT_EQ(file.count("[TelnetServer]"), 1);

    // Loading what was saved and saving it again changes nothing.
    TAndoverOptions again;
    // A second load-and-save cycle must produce the identical bytes, so saving an unchanged file
    // changes nothing.
    ASSERT_TRUE(again.LoadOptions(Path()));
    ASSERT_TRUE(again.LoadTermProps(Path()));
    ASSERT_TRUE(again.SaveOptions(Path()));
    ASSERT_TRUE(again.SaveTermProps(Path()));
    EXPECT_EQ(Read(), file);
}

TEST_F(OptionsFile, SaveCreatesAMissingFileWithoutTheTelnetSection) {
    // The section order follows the saves. TermProps comes first because its save ran first, then
    // SaveOptions adds MainOptions, KeyboardMacros, ModemOptions and Printer, and no TelnetServer
    // section is added.
    ASSERT_TRUE(TAndoverOptions{}.SaveTermProps(Path()));
    ASSERT_TRUE(TAndoverOptions{}.SaveOptions(Path()));
    const vnt::IniFile ini = Ini();
    EXPECT_EQ(ini.sections(),
              (QStringList{QStringLiteral("TermProps"), QStringLiteral("MainOptions"),
                           QStringLiteral("KeyboardMacros"), QStringLiteral("ModemOptions"),
                           QStringLiteral("Printer")}));
}

TEST_F(OptionsFile, SaveThatCannotWriteAnswersFalse) {
    const QString missingFolder = Folder() + QStringLiteral("/no/such/folder/Options.Ini");
    const QString aFolder = Folder() + QStringLiteral("/IsAFolder");
    ASSERT_TRUE(QDir(Folder()).mkdir(QStringLiteral("IsAFolder")));

    // Three paths that cannot be written: a parent folder that is missing, a path that is a
    // folder, and an empty path. Both saves must answer false without creating folders or
    // replacing the folder.
    for (const QString& path : {missingFolder, aFolder, QString()}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(TAndoverOptions{}.SaveOptions(path));
        EXPECT_FALSE(TAndoverOptions{}.SaveTermProps(path));
    }
    EXPECT_FALSE(QFile::exists(missingFolder));
    EXPECT_TRUE(QFileInfo(aFolder).isDir());
}

TEST_F(OptionsFile, UnreadableFileIsNotReplaced) {
    // Root bypasses the permission bits, so the save would succeed and the test would show
    // nothing.
    if (geteuid() == 0) {
        GTEST_SKIP() << "every file is readable for root";
    }
    const QByteArray content = "[TelnetServer]\nTelnetPassword=keep\n";
    Write(content);
    // With the file write-only, a save cannot read the existing TelnetServer section. It must fail
    // rather than write a file without it. The bits are restored before Read so the content can be
    // compared.
    ASSERT_TRUE(QFile::setPermissions(Path(), QFileDevice::WriteOwner));
    EXPECT_FALSE(TAndoverOptions{}.SaveOptions(Path()));
    EXPECT_FALSE(TAndoverOptions{}.SaveTermProps(Path()));
    ASSERT_TRUE(QFile::setPermissions(Path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(Read(), content);
}

TEST_F(OptionsFile, SaveThroughALinkCreatesItsMissingTarget) {
    const QString target = Folder() + QStringLiteral("/Real.Ini");
    // The link points at a file that does not exist yet. The save must write through the link,
    // creating the target, and leave the link itself as a link.
    ASSERT_TRUE(QFile::link(target, Path()));
    TAndoverOptions options;
    options.Printer.MainPrinter = QStringLiteral("lp");
    ASSERT_TRUE(options.SaveOptions(Path()));
    EXPECT_TRUE(QFileInfo(Path()).isSymLink());
    EXPECT_TRUE(QFileInfo(target).isFile());
    TAndoverOptions loaded;
    ASSERT_TRUE(loaded.LoadOptions(target));
    EXPECT_EQ(loaded.Printer.MainPrinter, QStringLiteral("lp"));
}

// Once the file holds the telnet password it is its owner's (and its group's) only; a save of
// the other options keeps that mode and the password line.
TEST_F(OptionsFile, SaveKeepsTheModeOfAFileHoldingThePassword) {
    // The file is rewritten on each round, so both modes start from the same content. The mode is
    // compared masked with 07777, so only permission bits count and the file type bits do not.
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}}) {
        SCOPED_TRACE(mode);
        Write("[TelnetServer]\r\nTelnetPassword=$y$j9T$abc$def\r\n");
        const QByteArray name = QFile::encodeName(Path());
        ASSERT_EQ(::chmod(name.constData(), mode), 0);
        TAndoverOptions options = Dirty();
        ASSERT_TRUE(options.SaveOptions(Path()));
        ASSERT_TRUE(options.SaveTermProps(Path()));
        // Zero-initialised so the comparison never reads stale fields if stat fails before the
        // assertion stops the test.
        struct stat after {};
        ASSERT_EQ(::stat(name.constData(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_EQ(
            Ini().readString(QStringLiteral("TelnetServer"), QStringLiteral("TelnetPassword")),
            QStringLiteral("$y$j9T$abc$def"));
    }
}
