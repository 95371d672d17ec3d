#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vnt::andover {

// What playing a keyboard macro does, worked out from its data before anything is typed. The
// site window walks the steps: a text step is typed with the coded-text rules of the port
// helpers ('^' and a letter for a control character, "^M" a carriage return; '#' and two hex
// digits for that byte, "#1B" escape; '$' a half-second pause), a key step is sent through the
// terminal's keyboard mapping as if that key had been pressed.
//
// Reading the data:
// - A text in square brackets is a key name: F1 .. F10, UP, DOWN, LEFT, RIGHT, HOME, END, INS,
//   DEL, PGUP, PGDN, BS, TAB, ENTER, in any case ("[f4]", "[PgUp]").
// - The name may be preceded by "C+" (with Ctrl) and/or "S+" (with Shift), in any case and either
//   order, each at most once: "[C+F1]", "[s+tab]", "[C+S+F1]". Whether a combination sends
//   anything is up to the keyboard mapping.
// - A bracketed text that is no key name (unknown name, spaces inside, "[]", a doubled prefix)
//   is dropped, brackets and all. The text on either side of it stays in two separate text
//   steps, so a coded sequence can never form across the dropped text.
// - A '[' without a ']' after it is plain text, as is the rest of the data from there on; a ']'
//   outside brackets is plain text.
// - To type a '[' that is followed by a ']' somewhere, write it coded: "#5B" ('[' is 0x5B); "#5D"
//   types ']'.
// Text steps hold the data exactly as written (still coded); nothing is decoded here.
struct TMacroStep {
    enum class Kind { Text, Key };

    Kind kind = Kind::Text;
    QString text;       // Text: the coded text
    QString key;        // Key: the key name in upper case, without prefixes
    bool ctrl = false;  // Key: with Ctrl
    bool shift = false; // Key: with Shift

    static TMacroStep Text(const QString& coded);
    static TMacroStep Key(const QString& name, bool ctrl = false, bool shift = false);

    bool operator==(const TMacroStep&) const = default;
};

// The key names a macro may use, in upper case.
const QStringList& MacroKeyNames();

// A key as macros and the key map file name it: "C+" and "S+" in any case and order, each at
// most once, then a key name in any case. The key step (its name in upper case), or nothing
// when the text names no key.
std::optional<TMacroStep> ParseMacroKeyName(QString text);

// The steps of a macro's data, in order; empty data gives no steps.
QList<TMacroStep> ParseMacroData(const QString& data);

} // namespace vnt::andover
