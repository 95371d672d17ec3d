/*
 * Keeps a table from a chord (Qt key code, Ctrl, Shift) to the bytes that key press sends.
 * kNamedKeys is the one list of keys the table may hold: Vt220 fills the bare chords from it, Load
 * lays the [Keys] lines of an INI file over them, and Set adds single chords. Lookup tries the
 * exact chord and then the bare key. MacroKey resolves a macro key name through the same parser
 * Load uses, asks Lookup and falls back to the key's plain character.
 */
#include "TerminalKeyMap.h"

#include "ComMain.h"
#include "IniFile.h"
#include "MacroSteps.h"

#include <QFileInfo>
#include <array>
#include <set>

namespace vnt::andover {

namespace {

const QString kKeysSection = QStringLiteral("Keys");

// One row per key a macro can name. Names and key codes are unique across the rows, so the linear
// scans below find at most one match.
struct TNamedKey {
    const char* name; // as a macro writes it, upper case
    Qt::Key key;
    const char* vt220; // what the VT220 map sends
    char plain;        // the character the key types without a map, 0 for none
};

// clang-format off
constexpr std::array<TNamedKey, 23> kNamedKeys = {{
    {"F1",    Qt::Key_F1,        "\x1bOP",   0},
    {"F2",    Qt::Key_F2,        "\x1bOQ",   0},
    {"F3",    Qt::Key_F3,        "\x1bOR",   0},
    {"F4",    Qt::Key_F4,        "\x1bOS",   0},
    {"F5",    Qt::Key_F5,        "\x1b[15~", 0},
    {"F6",    Qt::Key_F6,        "\x1b[17~", 0},
    {"F7",    Qt::Key_F7,        "\x1b[18~", 0},
    {"F8",    Qt::Key_F8,        "\x1b[19~", 0},
    {"F9",    Qt::Key_F9,        "\x1b[20~", 0},
    {"F10",   Qt::Key_F10,       "\x1b[21~", 0},
    {"UP",    Qt::Key_Up,        "\x1b[A",   0},
    {"DOWN",  Qt::Key_Down,      "\x1b[B",   0},
    {"LEFT",  Qt::Key_Left,      "\x1b[D",   0},
    {"RIGHT", Qt::Key_Right,     "\x1b[C",   0},
    {"HOME",  Qt::Key_Home,      "\x1b[1~",  0},
    {"END",   Qt::Key_End,       "\x1b[4~",  0},
    {"INS",   Qt::Key_Insert,    "\x1b[2~",  0},
    {"DEL",   Qt::Key_Delete,    "\x1b[3~",  0},
    {"PGUP",  Qt::Key_PageUp,    "\x1b[5~",  0},
    {"PGDN",  Qt::Key_PageDown,  "\x1b[6~",  0},
    {"BS",    Qt::Key_Backspace, "\x08",     '\x08'},
    {"TAB",   Qt::Key_Tab,       "\x09",     '\x09'},
    {"ENTER", Qt::Key_Return,    "\x0d",     '\x0d'},
}};
// clang-format on

const TNamedKey* FindByName(const QString& upperName) {
    // The comparison is case-sensitive, so the name must already be in the upper case the table
    // holds.
    for (const TNamedKey& named : kNamedKeys) {
        if (upperName == QLatin1String(named.name)) {
            return &named;
        }
    }
    return nullptr;
}

// Takes an int so it can be compared with the code Normalised returns.
const TNamedKey* FindByKey(int key) {
    for (const TNamedKey& named : kNamedKeys) {
        if (key == named.key) {
            return &named;
        }
    }
    return nullptr;
}

// Qt's names for a key that the map knows under another one.
int Normalised(Qt::Key key, bool& shift) {
    // Shift is written through the caller's variable, so Shift+Tab looks up the S+TAB chord and
    // then falls back to TAB.
    if (key == Qt::Key_Backtab) {
        shift = true;
        return Qt::Key_Tab;
    }
    // The keypad's Enter shares every entry of ENTER.
    if (key == Qt::Key_Enter) {
        return Qt::Key_Return;
    }
    return key;
}

struct TParsedName {
    const TNamedKey* key = nullptr;
    bool ctrl = false;
    bool shift = false;
};

// A key name as macros write it, resolved to this map's key.
TParsedName ParseKeyName(const QString& text) {
    // The macro parser handles case and the C+/S+ prefixes; this function only checks that the
    // resulting name is one of this table's keys.
    const std::optional<TMacroStep> step = ParseMacroKeyName(text);
    if (!step) {
        return {};
    }
    TParsedName parsed{FindByName(step->key), step->ctrl, step->shift};
    // A name the macro parser accepts but the table lacks gives an empty result with its modifiers
    // cleared too, so callers test only key.
    return parsed.key != nullptr ? parsed : TParsedName{};
}

// Why a TermKeys.Ini value cannot be a key's bytes; empty when it can.
QString ValueProblem(const QString& value) {
    // Non-byte characters are checked before '$', so a value with both problems reports the byte
    // problem.
    for (const QChar c : value) {
        if (c.unicode() > 0xFF) {
            return QStringLiteral("the value has a character that is no byte (write it as #xx)");
        }
    }
    if (value.contains(QLatin1Char('$'))) {
        return QStringLiteral("a pause ($) cannot be part of a key (#24 sends a dollar sign)");
    }
    return {};
}

} // namespace

// Only bare chords are filled, so every modified chord falls back to these in Lookup until a file
// or Set gives it an entry of its own.
TTerminalKeyMap TTerminalKeyMap::Vt220() {
    TTerminalKeyMap map;
    for (const TNamedKey& named : kNamedKeys) {
        map.entries_[{named.key, false, false}] = QByteArray(named.vt220);
    }
    return map;
}

TTerminalKeyMap TTerminalKeyMap::Cleared() {
    return {};
}

// The file name is appended directly, so programFolder must end in '/'. A missing file leaves the
// pure VT220 map and adds no warning.
TTerminalKeyMap TTerminalKeyMap::ForInfinityWindow(const QString& programFolder,
                                                   QStringList& warnings) {
    TTerminalKeyMap map = Vt220();
    warnings += map.Load(programFolder + QStringLiteral("TermKeys.Ini"));
    return map;
}

std::optional<QByteArray> TTerminalKeyMap::Lookup(Qt::Key key,
                                                  Qt::KeyboardModifiers modifiers) const {
    // Checked before any lookup, so even an entry stored with Set is never answered for a chord
    // that includes Alt or Meta.
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier)) {
        return std::nullopt;
    }
    bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    // shift is not const because Normalised may set it.
    const int code = Normalised(key, shift);
    // For example, Ctrl+F1 with no C+F1 entry misses here and falls through to F1's bytes.
    if (const auto exact = entries_.find({code, ctrl, shift}); exact != entries_.end()) {
        return exact->second;
    }
    // The fallback goes only to the bare key. Ctrl+Shift+F5 with just a C+F5 entry gets F5's
    // bytes, not the C+F5 ones.
    if (const auto bare = entries_.find({code, false, false}); bare != entries_.end()) {
        return bare->second;
    }
    return std::nullopt;
}

QByteArray TTerminalKeyMap::MacroKey(const QString& name, bool ctrl, bool shift) const {
    const TParsedName parsed = ParseKeyName(name);
    if (parsed.key == nullptr) {
        return {};
    }
    Qt::KeyboardModifiers modifiers;
    modifiers.setFlag(Qt::ControlModifier, ctrl || parsed.ctrl);
    modifiers.setFlag(Qt::ShiftModifier, shift || parsed.shift);
    // A chord mapped to an empty value returns that empty array, so the key sends nothing rather
    // than its plain character.
    if (auto bytes = Lookup(parsed.key->key, modifiers)) {
        return *bytes;
    }
    // Reached only when the map has no entry for the key, as in a cleared map: BS gives 0x08,
    // while F1 gives nothing.
    return parsed.key->plain != 0 ? QByteArray(1, parsed.key->plain) : QByteArray();
}

QStringList TTerminalKeyMap::Load(const QString& path) {
    QStringList warnings;
    const QFileInfo info(path);
    if (!info.exists()) {
        return warnings;
    }
    const QString file = info.fileName();
    IniFile ini;
    // A directory or an unreadable file gives one warning and leaves every entry as it was.
    if (!info.isFile() || !ini.load(path)) {
        warnings.append(QStringLiteral("%1: cannot be read; no key changed").arg(file));
        return warnings;
    }
    if (!ini.sectionExists(kKeysSection)) {
        warnings.append(QStringLiteral("%1: no [Keys] section; no key changed").arg(file));
        return warnings;
    }
    // Tracks only the chords taken from this file. Existing VT220 entries are overridden, not
    // counted as duplicates.
    std::set<TChord> seen;
    for (const QString& keyName : ini.keys(kKeysSection)) {
        // The message carries the file and the key name only, never the value.
        auto skip = [&](const QString& why) {
            warnings.append(
                QStringLiteral("%1: [Keys] \"%2\": %3; line skipped").arg(file, keyName, why));
        };
        const TParsedName parsed = ParseKeyName(keyName);
        if (parsed.key == nullptr) {
            skip(QStringLiteral("no such key"));
            continue;
        }
        // The chord is marked before its value is checked. So after a first line rejected for its
        // value, later lines for that chord are skipped as duplicates, and the VT220 entry stays.
        if (!seen.insert({parsed.key->key, parsed.ctrl, parsed.shift}).second) {
            skip(QStringLiteral("the key is given more than once; the first line counts"));
            continue;
        }
        // Trimming happens before decoding, so a "#20" at either end survives as a space.
        const QString value = ini.readString(kKeysSection, keyName).trimmed();
        if (const QString problem = ValueProblem(value); !problem.isEmpty()) {
            skip(problem);
            continue;
        }
        // An empty value stores an empty array, which makes the key send nothing.
        entries_[{parsed.key->key, parsed.ctrl, parsed.shift}] = DecodeCodedText(value);
    }
    return warnings;
}

// Normalises like Lookup, so Set(Key_Backtab, …) stores under TAB with shift set. Keys outside
// kNamedKeys are refused.
bool TTerminalKeyMap::Set(Qt::Key key, bool ctrl, bool shift, const QByteArray& bytes) {
    const int code = Normalised(key, shift);
    if (FindByKey(code) == nullptr) {
        return false;
    }
    entries_[{code, ctrl, shift}] = bytes;
    return true;
}

} // namespace vnt::andover
