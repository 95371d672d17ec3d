// The operator terminal's keyboard map: the VT220 keys, the cleared map, TermKeys.Ini and the
// key steps of macros.
#include "TerminalKeyMap.h"

#include "MacroSteps.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace vnt::andover;

namespace {

// Readable bytes in failures: "1b 5b 41", "none" for no answer.
std::string Hex(const QByteArray& bytes) {
    // toHex with a space separator gives two lowercase digits per byte, so an empty array prints
    // as an empty string, which stays distinct from the "none" of a missing answer.
    return bytes.toHex(' ').toStdString();
}
// Keeps "no answer" apart from "answers nothing": an empty QByteArray prints as "" and
// std::nullopt prints as "none", so a case can tell an empty entry from an unmapped key.
std::string Hex(const std::optional<QByteArray>& bytes) {
    return bytes ? Hex(*bytes) : std::string("none");
}
// A QByteArray built from a C string stops at the first NUL, so expected byte strings in the
// tables must hold no zero byte.
std::string Hex(const char* bytes) {
    return Hex(QByteArray(bytes));
}

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
const Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
const Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
const Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

// One row of kVt220Keys: the name a macro uses, the Qt key that Lookup is asked for, and the bytes
// expected with no modifiers.
struct TNamedKeyCase {
    const char* name;
    Qt::Key key;
    const char* bytes;
};

// Every key a macro can name and what a VT220 sends for it.
const std::vector<TNamedKeyCase> kVt220Keys = {
    {"F1", Qt::Key_F1, "\x1bOP"},        {"F2", Qt::Key_F2, "\x1bOQ"},
    {"F3", Qt::Key_F3, "\x1bOR"},        {"F4", Qt::Key_F4, "\x1bOS"},
    {"F5", Qt::Key_F5, "\x1b[15~"},      {"F6", Qt::Key_F6, "\x1b[17~"},
    {"F7", Qt::Key_F7, "\x1b[18~"},      {"F8", Qt::Key_F8, "\x1b[19~"},
    {"F9", Qt::Key_F9, "\x1b[20~"},      {"F10", Qt::Key_F10, "\x1b[21~"},
    {"UP", Qt::Key_Up, "\x1b[A"},        {"DOWN", Qt::Key_Down, "\x1b[B"},
    {"RIGHT", Qt::Key_Right, "\x1b[C"},  {"LEFT", Qt::Key_Left, "\x1b[D"},
    {"HOME", Qt::Key_Home, "\x1b[1~"},   {"INS", Qt::Key_Insert, "\x1b[2~"},
    {"DEL", Qt::Key_Delete, "\x1b[3~"},  {"END", Qt::Key_End, "\x1b[4~"},
    {"PGUP", Qt::Key_PageUp, "\x1b[5~"}, {"PGDN", Qt::Key_PageDown, "\x1b[6~"},
    {"BS", Qt::Key_Backspace, "\x08"},   {"TAB", Qt::Key_Tab, "\t"},
    {"ENTER", Qt::Key_Return, "\r"},
};

// Writes TermKeys.Ini into dir and answers its path.
QString WriteKeyFile(const QTemporaryDir& dir, const QByteArray& content) {
    // The name must be exactly TermKeys.Ini: the expected warnings begin with it, and
    // ForInfinityWindow finds the file by that name in the folder it is given.
    const QString path = dir.filePath(QStringLiteral("TermKeys.Ini"));
    QFile file(path);
    // EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
    // void; a failed open is reported, and the path is still returned to the caller.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The content is written byte for byte, so the \r\n line ends and raw UTF-8 or invalid bytes
    // of a test reach Load unchanged; QFile flushes and closes as it leaves scope at the return.
    file.write(content);
    return path;
}

} // namespace

// Each named key must give the same bytes two ways, through Lookup with no modifiers and through
// MacroKey by name, so the map's key table and its macro names agree key by key.
TEST(TerminalKeyMap, Vt220SendsTheTerminalsSequences) {
    const TTerminalKeyMap map = TTerminalKeyMap::Vt220();
    for (const TNamedKeyCase& c : kVt220Keys) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(map.Lookup(c.key, kNone)), Hex(c.bytes));
        EXPECT_EQ(Hex(map.MacroKey(QLatin1String(c.name))), Hex(c.bytes));
    }
    // The list of macro keys and the map agree: no macro key is missing from the map.
    ASSERT_EQ(MacroKeyNames().size(), qsizetype(kVt220Keys.size()));
    // Together with the size check above, a name added to MacroKeyNames without bytes in the map
    // fails here.
    for (const QString& name : MacroKeyNames()) {
        EXPECT_FALSE(map.MacroKey(name).isEmpty()) << name.toStdString();
    }
}

// Lookup falls back to the plain key when Ctrl, Shift or both have no entry of their own, reads
// the keypad keys and Backtab as their plain keys, and gives no answer for any combination with
// Alt or Meta and for keys it does not hold, such as letters, Escape and F11.
TEST(TerminalKeyMap, ModifiersAndQtKeyCodes) {
    const TTerminalKeyMap map = TTerminalKeyMap::Vt220();
    struct TCase {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // std::nullopt marks a case where Lookup must give no answer at all, which is not the same
        // as answering an empty byte string.
        std::optional<QByteArray> bytes;
    };
    const std::vector<TCase> cases = {
        {"ctrl+F1 sends F1", Qt::Key_F1, kCtrl, QByteArray("\x1bOP")},
        {"shift+F10 sends F10", Qt::Key_F10, kShift, QByteArray("\x1b[21~")},
        {"ctrl+shift+up sends up", Qt::Key_Up, kCtrlShift, QByteArray("\x1b[A")},
        {"ctrl+enter sends CR", Qt::Key_Return, kCtrl, QByteArray("\r")},
        {"keypad enter is enter", Qt::Key_Enter, Qt::KeypadModifier, QByteArray("\r")},
        {"keypad arrow is the arrow", Qt::Key_Left, Qt::KeypadModifier, QByteArray("\x1b[D")},
        {"backtab is shift+tab", Qt::Key_Backtab, kShift, QByteArray("\t")},
        {"alt+F1 is the window's", Qt::Key_F1, Qt::AltModifier, std::nullopt},
        {"alt+ctrl+del is the window's", Qt::Key_Delete, Qt::AltModifier | kCtrl, std::nullopt},
        {"meta+up is the window's", Qt::Key_Up, Qt::MetaModifier, std::nullopt},
        {"a letter has no entry", Qt::Key_A, kNone, std::nullopt},
        {"ctrl+letter has no entry", Qt::Key_A, kCtrl, std::nullopt},
        {"escape has no entry", Qt::Key_Escape, kNone, std::nullopt},
        {"F11 has no entry", Qt::Key_F11, kNone, std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(map.Lookup(c.key, c.modifiers)), Hex(c.bytes));
    }
}

// The cleared map holds no entries, so Lookup answers nothing for every key under all four
// Ctrl/Shift combinations, while MacroKey still gives what a key types by itself: BS, TAB and
// ENTER give their control character, even with a C+ or a lowercase s+ prefix, and keys such as F1
// or the arrows give an empty string.
TEST(TerminalKeyMap, ClearedMapLeavesEveryKeyToItsCharacter) {
    const TTerminalKeyMap map = TTerminalKeyMap::Cleared();
    EXPECT_TRUE(map.IsEmpty());
    // IsEmpty reports on the entries held: the default VT220 map is not empty.
    EXPECT_FALSE(TTerminalKeyMap::Vt220().IsEmpty());
    for (const TNamedKeyCase& c : kVt220Keys) {
        SCOPED_TRACE(c.name);
        for (const Qt::KeyboardModifiers modifiers : {kNone, kCtrl, kShift, kCtrlShift}) {
            // "none" is the missing answer, not an empty byte string: with the cleared map the
            // caller has no bytes from the map for any of these keys.
            EXPECT_EQ(Hex(map.Lookup(c.key, modifiers)), "none");
        }
    }
    // A macro's key step types what the key types without a map.
    const std::vector<std::pair<const char*, const char*>> macroKeys = {
        {"BS", "\x08"}, {"TAB", "\t"}, {"ENTER", "\r"}, {"C+ENTER", "\r"}, {"s+tab", "\t"},
        {"F1", ""},     {"UP", ""},    {"HOME", ""},    {"DEL", ""},       {"PGDN", ""},
    };
    for (const auto& [name, bytes] : macroKeys) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Hex(map.MacroKey(QLatin1String(name))), Hex(bytes));
    }
}

// Set adds entries for Ctrl, Shift and Ctrl+Shift on top of the VT220 map and refuses keys the map
// does not hold; MacroKey then parses a name with C+ and S+ prefixes in any case and order and
// combines them with its own ctrl and shift flags.
TEST(TerminalKeyMap, MacroKeyNames) {
    TTerminalKeyMap map = TTerminalKeyMap::Vt220();
    // Set's first flag is ctrl and its second is shift, as the cases below read back: "C+F1" finds
    // c1 and "S+F1" finds s1.
    ASSERT_TRUE(map.Set(Qt::Key_F1, true, false, "c1"));
    ASSERT_TRUE(map.Set(Qt::Key_F1, false, true, "s1"));
    ASSERT_TRUE(map.Set(Qt::Key_F1, true, true, "cs1"));
    // An entry on Backtab with no modifiers is what "S+TAB" and TAB with shift read back, while
    // plain TAB keeps its own byte.
    ASSERT_TRUE(map.Set(Qt::Key_Backtab, false, false, "bt"));
    // Set answers false for a key the map does not hold, so entries can only be added for keys it
    // already knows.
    EXPECT_FALSE(map.Set(Qt::Key_Escape, false, false, "x"));
    EXPECT_FALSE(map.Set(Qt::Key_F11, false, false, "x"));

    struct TCase {
        const char* name;
        bool ctrl;
        bool shift;
        const char* bytes;
    };
    // A prefix and a flag combine, so "C+F1" with shift finds the Ctrl+Shift entry; "c+s+F2" falls
    // back to plain F2 because only F1 got modifier entries; a doubled prefix, brackets, a leading
    // space, a trailing or bare prefix, an empty name and an unknown name all give an empty
    // string.
    const std::vector<TCase> cases = {
        {"F1", false, false, "\x1bOP"},    {"f1", false, false, "\x1bOP"},
        {"F1", true, false, "c1"},         {"c+f1", false, false, "c1"},
        {"C+F1", true, false, "c1"},       {"S+F1", false, false, "s1"},
        {"F1", true, true, "cs1"},         {"s+C+f1", false, false, "cs1"},
        {"C+F1", false, true, "cs1"},      {"c+s+F2", false, false, "\x1bOQ"},
        {"PgUp", false, false, "\x1b[5~"}, {"pgdn", false, false, "\x1b[6~"},
        {"enter", false, false, "\r"},     {"S+TAB", false, false, "bt"},
        {"tab", false, true, "bt"},        {"TAB", false, false, "\t"},
        {"F11", false, false, ""},         {"", false, false, ""},
        {"C+", true, false, ""},           {"C+C+F1", false, false, ""},
        {"[F1]", false, false, ""},        {" F1", false, false, ""},
        {"F1+C", false, false, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.ctrl ? " ctrl" : "") + (c.shift ? " shift" : ""));
        EXPECT_EQ(Hex(map.MacroKey(QLatin1String(c.name), c.ctrl, c.shift)), Hex(c.bytes));
    }

    // A parsed macro's key steps resolve through the map as they come.
    QByteArray sent;
    // Only steps of Kind::Key are sent here, so the text x adds nothing, and [F11] adds nothing
    // because MacroKey answers empty for it; [s+c+f1] reaches the Ctrl+Shift entry with its
    // prefixes in the other order.
    for (const TMacroStep& step : ParseMacroData(QStringLiteral("[c+F1]x[s+c+f1][pgup][F11]"))) {
        if (step.kind == TMacroStep::Kind::Key) {
            sent += map.MacroKey(step.key, step.ctrl, step.shift);
        }
    }
    EXPECT_EQ(Hex(sent), Hex("c1cs1\x1b[5~"));
}

// Load reads only the [Keys] section, whatever the case of its name, overrides entries in place on
// top of the VT220 map, and answers one warning for each skipped line, in file order.
TEST(TerminalKeyMap, KeyFileOverridesAndReportsBadLines) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The value syntax, as the cases below trace it: ^A^b gives bytes 01 02 (letter case does not
    // matter), #1B gives the byte 1b, spaces around the key and the value are dropped, and "F 2"
    // keeps its inner space and so names no key.
    const QByteArray content = "F3=ignored before any section\r\n"
                               "[Other]\r\n"
                               "F4=ignored in another section\r\n"
                               "[keys]\r\n"
                               "; the operators' keys\r\n"
                               "f1 = ^A^b\r\n"
                               "C+F5=#1B[28~\r\n"
                               "S+C+up=#1b[1;6A\r\n"
                               "Enter=^M^J\r\n"
                               "BS=#7F\r\n"
                               "PGDN=\r\n"
                               "TAB=  x#20 \r\n"
                               "Home=caf\xc3\xa9\r\n"
                               "F11=secret1\r\n"
                               "C+C+F2=secret2\r\n"
                               "F 2=secret3\r\n"
                               "F6=pass$word\r\n"
                               "F7=\xe2\x82\xac\r\n"
                               "F8=\xff\r\n"
                               "F1=secret4\r\n"
                               "C+S+UP=secret5\r\n"
                               "not a key line\r\n";
    TTerminalKeyMap map = TTerminalKeyMap::Vt220();
    // Load is given a path and answers the warnings; the map itself changes, so the lookups below
    // see the file's entries.
    const QStringList warnings = map.Load(WriteKeyFile(dir, content));

    // Each warning quotes the key as written in the file and never the value.
    const QString skipped = QStringLiteral("TermKeys.Ini: [Keys] \"%1\": %2; line skipped");
    const QString unknown = QStringLiteral("no such key");
    // Repeats are found after parsing: "F1" repeats "f1" and "C+S+UP" repeats "S+C+up", so neither
    // letter case nor prefix order makes a new key, and the first line stays in force.
    const QString twice = QStringLiteral("the key is given more than once; the first line counts");
    // The value is read as UTF-8 and each character must fit in one byte: é, two bytes in the
    // file, becomes byte e9, while the euro sign has no such byte and a lone ff is not valid
    // UTF-8, so both lines get this warning.
    const QString noByte =
        QStringLiteral("the value has a character that is no byte (write it as #xx)");
    // The order is the order of the bad lines in the file, and "not a key line", having no equals
    // sign, gives no warning at all.
    const QStringList expected = {
        skipped.arg(QStringLiteral("F11"), unknown),
        skipped.arg(QStringLiteral("C+C+F2"), unknown),
        skipped.arg(QStringLiteral("F 2"), unknown),
        skipped.arg(QStringLiteral("F6"),
                    QStringLiteral("a pause ($) cannot be part of a key (#24 sends a dollar "
                                   "sign)")),
        skipped.arg(QStringLiteral("F7"), noByte),
        skipped.arg(QStringLiteral("F8"), noByte),
        skipped.arg(QStringLiteral("F1"), twice),
        skipped.arg(QStringLiteral("C+S+UP"), twice),
    };
    EXPECT_EQ(warnings.join(QLatin1Char('\n')).toStdString(),
              expected.join(QLatin1Char('\n')).toStdString());
    // Every value holding the word secret was skipped for one of the reasons above, and none of
    // them may show up in a warning.
    EXPECT_FALSE(warnings.join(QString()).contains(QLatin1String("secret")));

    struct TCase {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::optional<QByteArray> bytes;
    };
    // Ctrl+F1 has no entry, so it takes the overridden plain F1; Ctrl+Up has none either and falls
    // back to the plain Up, not to the Ctrl+Shift entry; an empty value is an empty answer, not a
    // missing one.
    const std::vector<TCase> cases = {
        {"overridden, any case, spaces dropped", Qt::Key_F1, kNone, QByteArray("\x01\x02")},
        {"ctrl falls back to the override", Qt::Key_F1, kCtrl, QByteArray("\x01\x02")},
        {"ctrl entry", Qt::Key_F5, kCtrl, QByteArray("\x1b[28~")},
        {"plain key beside a ctrl entry", Qt::Key_F5, kNone, QByteArray("\x1b[15~")},
        {"ctrl+shift entry", Qt::Key_Up, kCtrlShift, QByteArray("\x1b[1;6A")},
        {"ctrl alone is not ctrl+shift", Qt::Key_Up, kCtrl, QByteArray("\x1b[A")},
        {"CR LF", Qt::Key_Return, kNone, QByteArray("\r\n")},
        {"DEL instead of BS", Qt::Key_Backspace, kNone, QByteArray("\x7f")},
        {"empty value sends nothing", Qt::Key_PageDown, kNone, QByteArray("")},
        {"coded space at the end kept", Qt::Key_Tab, kNone, QByteArray("x ")},
        {"Latin-1 character as its byte", Qt::Key_Home, kNone, QByteArray("caf\xe9")},
        {"outside [Keys] ignored", Qt::Key_F3, kNone, QByteArray("\x1bOR")},
        {"another section ignored", Qt::Key_F4, kNone, QByteArray("\x1bOS")},
        {"bad lines leave the default", Qt::Key_F6, kNone, QByteArray("\x1b[17~")},
        {"no-byte value leaves the default", Qt::Key_F7, kNone, QByteArray("\x1b[18~")},
        {"invalid UTF-8 leaves the default", Qt::Key_F8, kNone, QByteArray("\x1b[19~")},
        {"untouched key", Qt::Key_Insert, kNone, QByteArray("\x1b[2~")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(map.Lookup(c.key, c.modifiers)), Hex(c.bytes));
    }
    // Overrides reach macros too: "pgdn" gives the empty entry, and "c+s+UP" finds the Ctrl+Shift
    // entry the file set on Up.
    EXPECT_EQ(Hex(map.MacroKey(QStringLiteral("pgdn"))), "");
    EXPECT_EQ(Hex(map.MacroKey(QStringLiteral("c+s+UP"))), Hex("\x1b[1;6A"));
}

// A file that cannot be used changes no key: a missing file gives no warning at all, while a file
// without a [Keys] section and a path that is a folder each give one warning naming only the file
// name.
TEST(TerminalKeyMap, KeyFileThatCannotBeUsed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The default bytes are taken from a fresh map, so every case is compared with the unchanged
    // value.
    const std::string vt220 = Hex(TTerminalKeyMap::Vt220().Lookup(Qt::Key_F1, kNone));
    struct TCase {
        const char* name;
        QString path;
        QStringList warnings;
    };
    const QString noSection = dir.filePath(QStringLiteral("NoSection.Ini"));
    {
        QFile file(noSection);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A [Key] section is not [Keys], so the file has a section and still counts as having
        // none.
        file.write("[Key]\nF1=^A\n");
    }
    const QString folder = dir.filePath(QStringLiteral("Folder.Ini"));
    // A folder with an ini name exists at the path, so Load finds it but cannot read it as a file.
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::vector<TCase> cases = {
        {"missing file", dir.filePath(QStringLiteral("TermKeys.Ini")), {}},
        {"no [Keys] section",
         noSection,
         {QStringLiteral("NoSection.Ini: no [Keys] section; no key changed")}},
        {"a folder", folder, {QStringLiteral("Folder.Ini: cannot be read; no key changed")}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh map for each case, so a case that did change F1 could not carry over into the
        // next one.
        TTerminalKeyMap map = TTerminalKeyMap::Vt220();
        EXPECT_EQ(map.Load(c.path), c.warnings);
        EXPECT_EQ(Hex(map.Lookup(Qt::Key_F1, kNone)), vt220);
    }
}

// ForInfinityWindow reads TermKeys.Ini from the folder it is given and appends its warnings to the
// caller's list, keeping what the list already held; with no file it gives the plain VT220 map and
// adds nothing.
TEST(TerminalKeyMap, InfinityWindowReadsTheProgramFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QLatin1Char('/');

    QStringList warnings = {QStringLiteral("earlier")};
    const TTerminalKeyMap plain = TTerminalKeyMap::ForInfinityWindow(folder, warnings);
    EXPECT_EQ(warnings, QStringList{QStringLiteral("earlier")});
    EXPECT_EQ(Hex(plain.Lookup(Qt::Key_F2, kNone)), Hex("\x1bOQ"));

    // The lines end in \n alone here; F2 is overridden, F12 is not a key the map holds and gives
    // the one new warning, and F3 keeps its default.
    WriteKeyFile(dir, "[Keys]\nF2=^B\nF12=x\n");
    const TTerminalKeyMap changed = TTerminalKeyMap::ForInfinityWindow(folder, warnings);
    EXPECT_EQ(warnings,
              (QStringList{QStringLiteral("earlier"),
                           QStringLiteral("TermKeys.Ini: [Keys] \"F12\": no such key; line "
                                          "skipped")}));
    EXPECT_EQ(Hex(changed.Lookup(Qt::Key_F2, kNone)), Hex("\x02"));
    EXPECT_EQ(Hex(changed.Lookup(Qt::Key_F3, kNone)), Hex("\x1bOR"));
}
