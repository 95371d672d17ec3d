#pragma once

#include <QString>
#include <array>

namespace vnt {
class TSite;
}

namespace vnt::andover {

// One keyboard macro of the macro bar: the button label and the coded text typed when the macro
// is played (see MacroSteps.h for how that text is read).
struct TKeyboardMacro {
    QString Caption;
    QString Data;

    bool operator==(const TKeyboardMacro&) const = default;
};

// A set of exactly ten macros, index 1..10 (played with Alt+1 .. Alt+9 and Alt+0). The main
// window owns three global sets; every site record keeps one more. An index outside 1..10 reads
// as an empty macro and writes nothing, so a stray button tag or key can never reach past the
// set.
class TKeyboardMacroSet {
public:
    static constexpr int kCount = 10;

    static bool ValidIndex(int index) { return index >= 1 && index <= kCount; }

    // The macro at index, or an empty macro outside 1..10.
    const TKeyboardMacro& Macro(int index) const;
    QString Caption(int index) const { return Macro(index).Caption; }
    QString Data(int index) const { return Macro(index).Data; }

    // Ignored outside 1..10.
    void SetMacro(int index, const TKeyboardMacro& macro);
    void SetCaption(int index, const QString& caption);
    void SetData(int index, const QString& data);

    void Clear();

    bool operator==(const TKeyboardMacroSet&) const = default;

private:
    std::array<TKeyboardMacro, kCount> macros_{};
};

// The site set lives in the site record's ten caption/data pairs. KBMacrosRead fills the set
// from the record; KBMacrosWrite puts the set back, changing nothing else in the record.
void KBMacrosRead(const TSite& site, TKeyboardMacroSet& macros);
void KBMacrosWrite(const TKeyboardMacroSet& macros, TSite& site);

} // namespace vnt::andover
