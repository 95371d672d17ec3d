// Reading a macro's data into typed text and keys.
#include "MacroSteps.h"

#include <gtest/gtest.h>
#include <ostream>
#include <vector>

using namespace vnt::andover;

namespace vnt::andover {
// Readable failures: T"text" or K[C+S+NAME].
void PrintTo(const TMacroStep& step, std::ostream* os) {
    // gtest finds this PrintTo by argument-dependent lookup because it sits in the namespace of
    // TMacroStep. Modifiers always print as C+ before S+, whatever order the data used.
    if (step.kind == TMacroStep::Kind::Text) {
        *os << "T\"" << step.text.toStdString() << "\"";
    } else {
        *os << "K[" << (step.ctrl ? "C+" : "") << (step.shift ? "S+" : "") << step.key.toStdString()
            << "]";
    }
}
} // namespace vnt::andover

namespace {

// Test text is decoded as UTF-8 so the non-ASCII row can compare its text, while key names are
// plain Latin-1.
TMacroStep T(const char* coded) {
    return TMacroStep::Text(QString::fromUtf8(coded));
}
// Without flags a key has neither ctrl nor shift, which is what most table rows expect.
TMacroStep K(const char* name, bool ctrl = false, bool shift = false) {
    return TMacroStep::Key(QString::fromLatin1(name), ctrl, shift);
}

struct TParseCase {
    const char* name;
    const char* data;
    std::vector<TMacroStep> steps;
};

} // namespace

TEST(ParseMacroData, Table) {
    // The rows show that key names are upper-cased, C+ and S+ may come in either order or case,
    // and each appears at most once. Unknown or malformed bracketed items are dropped and split
    // the text around them into separate steps: "#[x]1B" gives "#" and "1B", never one joined
    // "#1B". Only a closed bracket begins a key; "abc[F1" stays text.
    const std::vector<TParseCase> cases = {
        {"empty", "", {}},
        {"plain coded text is kept as written", "LOGIN^M$#1B", {T("LOGIN^M$#1B")}},
        {"one key", "[F4]", {K("F4")}},
        {"text around a key", "a[ENTER]b", {T("a"), K("ENTER"), T("b")}},
        {"lower and mixed case", "[f10][PgUp][enter]", {K("F10"), K("PGUP"), K("ENTER")}},
        {"adjacent keys", "[UP][DOWN][LEFT][RIGHT]", {K("UP"), K("DOWN"), K("LEFT"), K("RIGHT")}},
        {"every other key",
         "[HOME][END][INS][DEL][PGDN][BS][TAB]",
         {K("HOME"), K("END"), K("INS"), K("DEL"), K("PGDN"), K("BS"), K("TAB")}},
        {"ctrl", "[C+F1]", {K("F1", true)}},
        {"shift in lower case", "[s+tab]", {K("TAB", false, true)}},
        {"ctrl and shift", "[C+S+F2]", {K("F2", true, true)}},
        {"shift and ctrl", "[S+c+F2]", {K("F2", true, true)}},
        {"doubled prefix is no key", "x[C+C+F1]y", {T("x"), T("y")}},
        {"prefix without a key", "[C+]", {}},
        {"unknown name skipped", "ab[XYZ]cd", {T("ab"), T("cd")}},
        {"F11 is not a key", "[F11]", {}},
        {"F0 is not a key", "[F0]", {}},
        {"spaces inside skipped", "[ F1 ]", {}},
        {"empty brackets skipped", "[]x", {T("x")}},
        {"no coded sequence forms across a skipped text", "#[x]1B", {T("#"), T("1B")}},
        {"unclosed bracket is text", "abc[F1", {T("abc[F1")}},
        {"unclosed bracket after a key", "[F1]x[", {K("F1"), T("x[")}},
        {"closing bracket alone is text", "a]b", {T("a]b")}},
        {"bracket inside brackets", "[[F1]]", {T("]")}},
        {"coded bracket stays text", "#5BF1#5D", {T("#5BF1#5D")}},
        {"keys between control codes", "^C[C+F1]^M", {T("^C"), K("F1", true), T("^M")}},
        {"non-ASCII text", "\xc3\xa9t\xc3\xa9[TAB]", {T("\xc3\xa9t\xc3\xa9"), K("TAB")}},
    };
    // The row name goes into the trace so a failure shows which case broke.
    for (const TParseCase& row : cases) {
        SCOPED_TRACE(row.name);
        // The QList is copied into a std::vector so it compares directly with the row and prints
        // through PrintTo.
        const QList<TMacroStep> steps = ParseMacroData(QString::fromUtf8(row.data));
        EXPECT_EQ(std::vector<TMacroStep>(steps.begin(), steps.end()), row.steps);
    }
}

// The size is asserted first so a change to the name list stops the test before the loop. Each
// lower-cased name in brackets must give exactly one key with no modifiers.
TEST(ParseMacroData, EveryKeyNameIsAcceptedInLowerCase) {
    ASSERT_EQ(MacroKeyNames().size(), 23);
    for (const QString& name : MacroKeyNames()) {
        SCOPED_TRACE(name.toStdString());
        const QList<TMacroStep> steps =
            ParseMacroData(QLatin1Char('[') + name.toLower() + QLatin1Char(']'));
        ASSERT_EQ(steps.size(), 1);
        EXPECT_EQ(steps[0], TMacroStep::Key(name));
    }
}
