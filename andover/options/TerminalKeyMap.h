#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtCore/qnamespace.h>
#include <map>
#include <optional>
#include <tuple>

namespace vnt::andover {

// The keyboard map of an Andover operator terminal: the bytes a special key sends to the panel.
// The site window asks the map on every key press that its own shortcuts did not take, and a
// keyboard macro asks it for every key step ("[F1]", "[C+UP]"). The map owns nothing but its
// table; it never sends anything itself.
//
// The keys of the map are the ones a macro can name: F1 .. F10, UP, DOWN, LEFT, RIGHT, HOME, END,
// INS, DEL, PGUP, PGDN, BS, TAB, ENTER, each alone or with Ctrl and/or Shift. Every other key
// (letters, digits, Escape, ...) is never in the map: the window sends its plain character.
//
// The VT220 map (Vt220()) is the one of a new Infinity window:
//   UP DOWN RIGHT LEFT   ESC [ A, ESC [ B, ESC [ C, ESC [ D (cursor keys in normal mode; the
//                        screen model keeps no cursor-key mode, so the application-mode
//                        ESC O A .. ESC O D is never sent)
//   F1 .. F4             PF1 .. PF4: ESC O P, ESC O Q, ESC O R, ESC O S
//   F5 .. F10            ESC [ 15~, 17~, 18~, 19~, 20~, 21~ (the VT220's F5 .. F10, with the
//                        gap at 16~)
//   HOME INS DEL END     ESC [ 1~, ESC [ 2~, ESC [ 3~, ESC [ 4~ (Find, Insert, Remove, Select)
//   PGUP PGDN            ESC [ 5~, ESC [ 6~
//   BS                   0x08: the panels' command-line editor and the operator's recall
//                        tracking both take backspace, not the VT220's DEL (0x7F)
//   TAB                  0x09
//   ENTER                0x0D (no line feed: the terminal is not in new-line mode)
// A key with Ctrl and/or Shift sends its own entry when the map has one, else the entry of the
// key alone: Ctrl+F1 sends what F1 sends unless TermKeys.Ini gives C+F1 a sequence. Keys with
// Alt or Meta are never in the map (they are the window's shortcuts). Shift+Tab arrives from Qt
// as Key_Backtab and the keypad's Enter as Key_Enter; both are read as TAB and ENTER.
//
// The cleared map (Cleared(), AC256 and AC8 windows) has no entry at all: Lookup answers nothing
// for every key, and the window sends each key's plain character, so BS, TAB and ENTER still send
// 0x08, 0x09 and 0x0D while the cursor, editing and function keys send nothing.
//
// TermKeys.Ini, in the program folder, changes the VT220 map of Infinity windows. Its [Keys]
// section holds one line per key:
//   [Keys]
//   ; comment
//   F1=#1BOP
//   c+f5=^E
//   S+C+Up=#1B[1;6A
// - The name is a macro key name in any case, optionally preceded by "C+" (Ctrl) and/or "S+"
//   (Shift) in either order, each at most once.
// - The value is coded text as in macros: '^' and a letter for a control character ("^M" is a
//   carriage return), '#' and two hexadecimal digits for that byte ("#1B" is escape; "^[" is no
//   control character, as '[' is no letter), every other character as it stands. Spaces and
//   tabs around the value are dropped; write "#20" for a space at either end. An empty value
//   makes the key send nothing.
// - A line overrides the VT220 entry of that key and modifiers; keys the file leaves out keep
//   their VT220 sequence.
// - Skipped and reported, the map left as it was for that key: an unknown key name (F11, "C+C+F1",
//   a name with spaces), a value with a '$' (a pause cannot be part of a key press; "#24" sends
//   a dollar sign), a value with a character that is no byte (beyond Latin-1 or not valid UTF-8),
//   and a key given a second time (also as "S+C+F1" after "C+S+F1"): the first line of a key
//   counts, as everywhere in the INI files.
// - Other sections and comments are ignored. A file without a [Keys] section is reported; a
//   missing file is not (the VT220 map stays as it is).
// Warnings name the file and the key, never the value: a key may type a password.
class TTerminalKeyMap {
public:
    // Empty, like Cleared().
    TTerminalKeyMap() = default;

    static TTerminalKeyMap Vt220();
    static TTerminalKeyMap Cleared();
    // The map of a new Infinity window: the VT220 map with the entries of
    // programFolder + "TermKeys.Ini" (programFolder ending in '/') when that file exists. The
    // file's problems are appended to warnings for the caller to log.
    static TTerminalKeyMap ForInfinityWindow(const QString& programFolder, QStringList& warnings);

    // The bytes a key press sends, or nothing when the key is not in the map (the window then
    // sends the key's plain character, if it has one). An empty answer means the key sends
    // nothing and is swallowed.
    std::optional<QByteArray> Lookup(Qt::Key key, Qt::KeyboardModifiers modifiers) const;

    // What a macro's key step sends: name is a macro key name in any case, optionally with its
    // own "C+" / "S+" prefixes (joined with ctrl and shift). The map's answer, or else the key's
    // plain character (BS 0x08, TAB 0x09, ENTER 0x0D), or else nothing; an unknown name sends
    // nothing.
    QByteArray MacroKey(const QString& name, bool ctrl = false, bool shift = false) const;

    // Reads the [Keys] section of an INI file in the format above over this map. Answers the
    // warnings (empty when every line was taken or the file does not exist).
    QStringList Load(const QString& path);

    // Sets the entry of a key of the map (see Lookup for Key_Backtab and Key_Enter); false for a
    // key that is not one of the macro keys.
    bool Set(Qt::Key key, bool ctrl, bool shift, const QByteArray& bytes);

    bool IsEmpty() const { return entries_.empty(); }

private:
    // Qt key code, Ctrl, Shift.
    using TChord = std::tuple<int, bool, bool>;

    std::map<TChord, QByteArray> entries_;
};

} // namespace vnt::andover
