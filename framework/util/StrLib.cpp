/*
 * Holds text helpers that take 1-based positions and turn them into Qt's 0-based indices before
 * slicing, plus parsers for panel switch values. StrToSwitch, StrToRealOrSwitch and
 * StrToSwitchOrNumber share cutAtFirst and switchWord. StrToSwitchOrNumber falls back on
 * StrToRealOrSwitch for numbers.
 */
#include "StrLib.h"

#include <cmath>
#include <limits>

namespace vnt {

namespace {

// The value of a switch word (already upper case): TRUE/ON, FALSE/OFF, -ON.
bool switchWord(const QString& upper, int& value) {
    // value is written only on a match; on false the caller's value is left as it was.
    if (upper == QLatin1String("TRUE") || upper == QLatin1String("ON")) {
        value = 1;
        return true;
    }
    if (upper == QLatin1String("FALSE") || upper == QLatin1String("OFF")) {
        value = 0;
        return true;
    }
    if (upper == QLatin1String("-ON")) {
        value = -1;
        return true;
    }
    return false;
}

QString cutAtFirst(const QString& s, QChar c) {
    const qsizetype at = s.indexOf(c);
    return at < 0 ? s : s.left(at);
}

} // namespace

QString LeftText(const QString& s, int n) {
    return n <= 0 ? QString() : s.left(n);
}

QString RightText(const QString& s, int n) {
    return n <= 0 ? QString() : s.right(n);
}

QString MidText(const QString& s, int from, int n) {
    if (n <= 0) {
        return {};
    }
    // from is 1-based and anything below 1 counts as 1: MidText("ABCDE", 2, 3) gives "BCD".
    const qsizetype start = from < 1 ? 0 : from - 1;
    if (start >= s.size()) {
        return {};
    }
    return s.mid(start, n);
}

QString TextBetween(const QString& s, QChar open, QChar close, int start) {
    const qsizetype from = start < 1 ? 0 : start - 1;
    if (from >= s.size()) {
        return {};
    }
    // TextBetween("a[b]c[d]", '[', ']', 3) starts at index 2 and gives "d". The close is searched
    // only after the open, so an equal open and close character works.
    const qsizetype openAt = s.indexOf(open, from);
    if (openAt < 0) {
        return {};
    }
    const qsizetype closeAt = s.indexOf(close, openAt + 1);
    if (closeAt < 0) {
        return {};
    }
    return s.mid(openAt + 1, closeAt - openAt - 1);
}

QString PadLeft(const QString& s, QChar pad, int width) {
    // Never truncates: PadLeft("7", '0', 3) gives "007", while a text of width or more comes back
    // as it is.
    return s.size() < width ? QString(width - s.size(), pad) + s : s;
}

QString PadRight(const QString& s, QChar pad, int width) {
    return s.size() < width ? s + QString(width - s.size(), pad) : s;
}

QString TrimLeadingSpaces(const QString& s) {
    qsizetype i = 0;
    while (i < s.size() && s.at(i) == QLatin1Char(' ')) {
        ++i;
    }
    return s.mid(i);
}

QString TrimTrailingSpaces(const QString& s) {
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1) == QLatin1Char(' ')) {
        --n;
    }
    return s.left(n);
}

QString TrimSpaces(const QString& s) {
    return TrimTrailingSpaces(TrimLeadingSpaces(s));
}

QString TrimLeadingBlanks(const QString& s) {
    qsizetype i = 0;
    while (i < s.size() && (s.at(i) == QLatin1Char(' ') || s.at(i) == QLatin1Char('\t'))) {
        ++i;
    }
    return s.mid(i);
}

QString TrimTrailingBlanks(const QString& s) {
    qsizetype n = s.size();
    while (n > 0 && (s.at(n - 1) == QLatin1Char(' ') || s.at(n - 1) == QLatin1Char('\t'))) {
        --n;
    }
    return s.left(n);
}

QString DeleteFirst(const QString& s, const QString& sub) {
    if (sub.isEmpty()) {
        return s;
    }
    const qsizetype at = s.indexOf(sub);
    if (at < 0) {
        return s;
    }
    QString result = s;
    result.remove(at, sub.size());
    return result;
}

int CountAndDeleteAll(QString& s, const QString& sub) {
    if (sub.isEmpty()) {
        return 0;
    }
    int count = 0;
    // Each removal shortens s, so this ends.
    for (qsizetype at = s.indexOf(sub); at >= 0; at = s.indexOf(sub)) {
        // Each search starts from the beginning again, which catches joined occurrences: removing
        // "ab" from "aabb" leaves "ab", then an empty text, for a count of 2.
        s.remove(at, sub.size());
        ++count;
    }
    return count;
}

QString DeleteAll(const QString& s, const QString& sub) {
    QString result = s;
    CountAndDeleteAll(result, sub);
    return result;
}

QString CutFrom(const QString& s, const QString& sub) {
    if (sub.isEmpty()) {
        return s;
    }
    const qsizetype at = s.indexOf(sub);
    return at < 0 ? s : s.left(at);
}

QString UpToLast(const QString& s, const QString& sub) {
    if (sub.isEmpty()) {
        return s;
    }
    // A sub found only past the first 255 characters counts as not found, and then the whole s is
    // returned, not the cut part.
    const QString searched = s.left(255);
    const qsizetype at = searched.lastIndexOf(sub);
    return at < 0 ? s : searched.left(at + sub.size());
}

QString FromFirst(const QString& s, const QString& sub) {
    if (sub.isEmpty()) {
        return s;
    }
    const qsizetype at = s.indexOf(sub);
    return at < 0 ? s : s.mid(at);
}

QString AfterFirst(const QString& s, const QString& sub) {
    if (sub.isEmpty()) {
        return s;
    }
    const qsizetype at = s.indexOf(sub);
    return at < 0 ? s : s.mid(at + sub.size());
}

QString DeleteAt(const QString& s, int pos, int n) {
    // pos is 1-based, and an n running past the end removes up to the end: DeleteAt("ABCDE", 4, 9)
    // gives "ABC".
    if (pos < 1 || n <= 0 || s.size() < pos) {
        return s;
    }
    QString result = s;
    result.remove(pos - 1, n);
    return result;
}

QString ReplaceAllNoCase(const QString& s, const QString& oldText, const QString& newText) {
    if (oldText.isEmpty()) {
        return s;
    }
    QString result = s;
    return result.replace(oldText, newText, Qt::CaseInsensitive);
}

bool IsDigitChar(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool IsLetterChar(QChar c) {
    const char16_t u = c.unicode();
    // Only ASCII a to z are upper-cased, by subtracting 32, so any letter outside A to Z, accented
    // ones included, gives false.
    const char16_t upper = (u >= u'a' && u <= u'z') ? static_cast<char16_t>(u - 32) : u;
    return upper >= u'A' && upper <= u'Z';
}

int HexToInt(const QString& s) {
    if (s.isEmpty() || s.size() > 4) {
        return 0;
    }
    static const QLatin1String digits("0123456789ABCDEF");
    int value = 0;
    for (const QChar c : s) {
        // The match is case-sensitive, so "1A" gives 26 but "1a" gives 0; four digits cap the
        // value at 65535.
        const qsizetype d = QString(digits).indexOf(c, 0, Qt::CaseSensitive);
        if (d < 0) {
            return 0;
        }
        value = value * 16 + static_cast<int>(d);
    }
    return value;
}

int StrToSwitch(const QString& s) {
    // "  ON 50%" is cut to "ON" and gives 1, and " 25%" gives 25, while "12.5" does not convert as
    // an integer and gives 0.
    QString text = TrimLeadingSpaces(s);
    text = cutAtFirst(text, QLatin1Char(' '));
    text = cutAtFirst(text, QLatin1Char('%'));
    int value = 0;
    if (switchWord(text.toUpper(), value)) {
        return value;
    }
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    return ok ? number : 0;
}

double StrToRealOrSwitch(const QString& s) {
    QString text = TrimLeadingSpaces(s);
    text = cutAtFirst(text, QLatin1Char(' '));
    text = cutAtFirst(text, QLatin1Char('%'));
    bool ok = false;
    // Numbers are tried before the words; an infinite or NaN result falls through to the switch
    // words.
    const double number = text.toDouble(&ok);
    if (ok && std::isfinite(number)) {
        return number;
    }
    int value = 0;
    if (switchWord(text.toUpper(), value)) {
        return value;
    }
    return 0.0;
}

SwitchOrNumber StrToSwitchOrNumber(const QString& s) {
    QString text = s;
    // Removing every space, not only leading ones, lets "- ON" read as the switch -ON.
    text.remove(QLatin1Char(' '));
    text = cutAtFirst(text, QLatin1Char('%'));
    SwitchOrNumber result;
    if (switchWord(text.toUpper(), result.value)) {
        result.isSwitch = true;
        return result;
    }
    // The fraction is cut toward zero: "99.9%" gives 99 and "-3.7" gives -3.
    const double real = std::trunc(StrToRealOrSwitch(text));
    // Clamping comes before the cast, because converting a double outside the int range to int is
    // undefined; "1e12" gives the int maximum.
    if (real >= static_cast<double>(std::numeric_limits<int>::max())) {
        result.value = std::numeric_limits<int>::max();
    } else if (real <= static_cast<double>(std::numeric_limits<int>::min())) {
        result.value = std::numeric_limits<int>::min();
    } else {
        result.value = static_cast<int>(real);
    }
    return result;
}

} // namespace vnt
