#pragma once

#include <QChar>
#include <QString>

namespace vnt {

// String helpers shared by every driver. Positions are 1-based, as the panel dialects count
// them. When a searched text is not found the text is given back unchanged unless a helper says
// otherwise. None of them throws.

// First n characters, last n characters, or n characters from position `from` (positions before
// 1 count as 1; a negative or zero n gives an empty text).
QString LeftText(const QString& s, int n);
QString RightText(const QString& s, int n);
QString MidText(const QString& s, int from, int n);

// The characters strictly between the first `open` at or after position `start` (0 counts as 1)
// and the next `close` after it; empty when either is missing.
QString TextBetween(const QString& s, QChar open, QChar close, int start);

// When s is k characters shorter than `width`, k copies of `pad` before (after) s.
QString PadLeft(const QString& s, QChar pad, int width);
QString PadRight(const QString& s, QChar pad, int width);

// Spaces only.
QString TrimLeadingSpaces(const QString& s);
QString TrimTrailingSpaces(const QString& s);
QString TrimSpaces(const QString& s);
// Spaces and tabs.
QString TrimLeadingBlanks(const QString& s);
QString TrimTrailingBlanks(const QString& s);

// Removes the first occurrence of sub / every occurrence, repeating until none is left (so a
// removal that joins a new occurrence removes that one too). An empty sub changes nothing.
QString DeleteFirst(const QString& s, const QString& sub);
QString DeleteAll(const QString& s, const QString& sub);
// Does what DeleteAll does to s and answers the number of removals.
int CountAndDeleteAll(QString& s, const QString& sub);

// s without the first occurrence of sub and everything after it.
QString CutFrom(const QString& s, const QString& sub);
// s up to and including the last occurrence of sub; only the first 255 characters of s are
// searched, as the panel line buffers it serves are never longer.
QString UpToLast(const QString& s, const QString& sub);
// s from the first occurrence of sub on (sub kept).
QString FromFirst(const QString& s, const QString& sub);
// s after the first occurrence of sub.
QString AfterFirst(const QString& s, const QString& sub);
// s without n characters at position pos, when s is at least pos long.
QString DeleteAt(const QString& s, int pos, int n);
// Every occurrence of oldText replaced by newText, ignoring case.
QString ReplaceAllNoCase(const QString& s, const QString& oldText, const QString& newText);

// '0'..'9'; 'A'..'Z' after upper-casing.
bool IsDigitChar(QChar c);
bool IsLetterChar(QChar c);

// Value of 1 to 4 hexadecimal digits from "0123456789ABCDEF" (upper case, as panels and frames
// write them). Any other length, or any other character, gives 0.
int HexToInt(const QString& s);

// Leading spaces removed, cut at the first space and at the first '%'; TRUE/ON give 1,
// FALSE/OFF give 0, -ON gives -1 (any case); otherwise the decimal integer, 0 when it does not
// convert.
int StrToSwitch(const QString& s);

struct SwitchOrNumber {
    int value = 0;
    bool isSwitch = false;
};
// Every space removed, cut at '%'; a switch word gives its value with isSwitch set; otherwise
// the value of StrToRealOrSwitch with its fraction cut off (clamped to the int range).
SwitchOrNumber StrToSwitchOrNumber(const QString& s);

// Leading spaces removed, cut at the first space and at '%', then the real value ('.' as the
// decimal separator); when that does not convert the switch words give 1, 0 or -1, anything
// else 0.
double StrToRealOrSwitch(const QString& s);

} // namespace vnt
