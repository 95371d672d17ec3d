/*
 * Turns a macro's data into a list of text and key steps by scanning it for bracket pairs.
 * ParseMacroData splits the data and hands the inner text of each pair to ParseMacroKeyName, which
 * strips the Ctrl and Shift prefixes and checks what is left against the fixed MacroKeyNames list.
 */
#include "MacroSteps.h"

#include <optional>

namespace vnt::andover {


TMacroStep TMacroStep::Text(const QString& coded) {
    TMacroStep step;
    step.kind = Kind::Text;
    step.text = coded;
    return step;
}

TMacroStep TMacroStep::Key(const QString& name, bool ctrl, bool shift) {
    TMacroStep step;
    step.kind = Kind::Key;
    step.key = name;
    step.ctrl = ctrl;
    step.shift = shift;
    return step;
}

const QStringList& MacroKeyNames() {
    // Built once, on the first call; the entries are upper case because callers compare them with
    // an upper-cased name.
    static const QStringList names = {
        QStringLiteral("F1"),   QStringLiteral("F2"),    QStringLiteral("F3"),
        QStringLiteral("F4"),   QStringLiteral("F5"),    QStringLiteral("F6"),
        QStringLiteral("F7"),   QStringLiteral("F8"),    QStringLiteral("F9"),
        QStringLiteral("F10"),  QStringLiteral("UP"),    QStringLiteral("DOWN"),
        QStringLiteral("LEFT"), QStringLiteral("RIGHT"), QStringLiteral("HOME"),
        QStringLiteral("END"),  QStringLiteral("INS"),   QStringLiteral("DEL"),
        QStringLiteral("PGUP"), QStringLiteral("PGDN"),  QStringLiteral("BS"),
        QStringLiteral("TAB"),  QStringLiteral("ENTER")};
    return names;
}

std::optional<TMacroStep> ParseMacroKeyName(QString inner) {
    bool ctrl = false;
    bool shift = false;
    // For "C+S+F1", the first pass sets ctrl, the second sets shift and the third stops at "F1"; a
    // second "C+" or "S+" rejects the whole text.
    for (;;) {
        if (inner.startsWith(QLatin1String("C+"), Qt::CaseInsensitive)) {
            if (ctrl) {
                return std::nullopt;
            }
            ctrl = true;
        } else if (inner.startsWith(QLatin1String("S+"), Qt::CaseInsensitive)) {
            if (shift) {
                return std::nullopt;
            }
            shift = true;
        } else {
            break;
        }
        inner.remove(0, 2);
    }
    // The name is upper-cased only after the prefixes are removed, so "pgup" matches; "", or a
    // name with spaces in it, is not in the list.
    const QString name = inner.toUpper();
    if (!MacroKeyNames().contains(name)) {
        return std::nullopt;
    }
    return TMacroStep::Key(name, ctrl, shift);
}

QList<TMacroStep> ParseMacroData(const QString& data) {
    QList<TMacroStep> steps;
    qsizetype pos = 0;
    // Empty data never enters the loop and gives no steps.
    while (pos < data.size()) {
        const qsizetype open = data.indexOf(QLatin1Char('['), pos);
        // The ']' is searched for only after the '[', so a ']' that comes earlier stays in the
        // text; for "ab[F1", close is -1 and all of "ab[F1" becomes one text step.
        const qsizetype close = open < 0 ? -1 : data.indexOf(QLatin1Char(']'), open + 1);
        if (close < 0) {
            // No bracket pair from here on: the rest is text.
            steps.append(TMacroStep::Text(data.mid(pos)));
            break;
        }
        // For "ab[F1]cd" this gives Text "ab", then Key F1, then, on the next pass, Text "cd".
        if (open > pos) {
            steps.append(TMacroStep::Text(data.mid(pos, open - pos)));
        }
        // When the name is rejected nothing is appended, but pos still moves past the ']', so the
        // text before and after ends up in separate steps.
        if (const auto key = ParseMacroKeyName(data.mid(open + 1, close - open - 1))) {
            steps.append(*key);
        }
        pos = close + 1;
    }
    return steps;
}

} // namespace vnt::andover
