#pragma once

#include "AndoverText.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the AC256 and AC8 window reads off the panel's line-mode terminal and what it sends:
// the status screen's time row, the history pages, the set-time line and the reload records
// that write a schedule. Standard C++ only.
namespace vnt::andover::ac256 {

// ---- Panel time --------------------------------------------------------------------------

// The "P T" row that holds "Program Blocks": everything before its first space dropped, then
// year, three-letter month (any case), day, the weekday (ignored), hour, minute and second as
// space-separated tokens ("Time 2004 APR 5 MON 14 3 9 Program Blocks 27"). Nothing when a token
// is missing or the date or time does not exist.
std::optional<TPanelDateTime> ParseTimeRow(std::string_view row);
// The line typed after "Set Time": "2004 APR 5 MON 14 3 9\r" (numbers without leading zeros,
// the weekday computed from the date).
std::string SetTimeText(const TPanelDateTime& t);

// ---- Reading answers by name -------------------------------------------------------------

// Counts the screen rows a line-mode stream moves the terminal's cursor down: one for each line
// feed and one for each automatic wrap of an 80-column line (the 81st printable character
// since the last carriage return, as the VT100 wraps). Control characters and escape sequences
// move nothing; a backspace takes one column back. Rows() only grows.
class TRowCounter {
public:
    void Feed(std::string_view bytes);
    std::uint64_t Rows() const { return rows_; }

private:
    int column_ = 0; // printable characters on the current row (80: the wrap is pending)
    int escape_ = 0; // 0 none, 1 after ESC, 2 inside a control sequence
    std::uint64_t rows_ = 0;
};

// The answer line of point `name` among `rows` (screen rows, oldest first), as the panel prints
// it for "P name ...": the lowest row holding "[" + name + "]" (the panel's answer for a name it
// does not know) is an Error; else the lowest row whose text begins with the name and a space
// (any case) is the Value: its text after the first "=", trimmed and upper-cased (empty when it
// holds no "="). NotYet when neither is there.
TRowAnswer ValueByName(const std::vector<std::string>& rows, std::string_view name,
                       std::string* value);

// ---- History pages -----------------------------------------------------------------------

inline constexpr int kHistoryPages = 32;
inline constexpr int kHistoryColumns = 8;
inline constexpr int kHistorySamples = 32;

struct THistoryPage {
    std::array<std::string, kHistoryColumns> names;
    // (value, time in days since 30 December 1899) per column, samples 0..31; zero beyond.
    std::array<std::array<std::pair<double, double>, kHistorySamples>, kHistoryColumns> columns{};
    int samples = 0;
};
// Parses "P H n" output from the last terminal lines (oldest first, as CopyLastLines gives
// them). The header is the lowest line holding "HISTORY PAGE #n" (any case) where n is not
// followed by another digit ("#1" never matches "#12"); its date (year, month abbreviation,
// day after the "#n") replaces defaultDate when valid. The next line holds the eight column
// names (8 characters at 1-based position 9i + 8, spaces removed). Sample lines follow: longer
// than 9 characters with ":" third, "hh:mm" then eight values of 8 characters at 1-based
// position 9i + 1 of the rest after its first 6 characters (spaces removed; from "%" on
// ignored; TRUE/ON 1, FALSE/OFF 0, -ON -1, not a number 0). Times run backwards from
// defaultDate: a sample whose hh x 100 + mm is not below the previous sample's steps the date
// back one day; the reference moves with every sample. A line without a valid time ends the
// samples once there are some, else it is skipped. At most 32 samples. Nothing without a
// header.
std::optional<THistoryPage> ParseHistoryPage(const std::vector<std::string>& lines, int page,
                                             const TPanelDateTime& defaultDate);
// 513 bytes: column `column` (0..7) as 32 pairs of 8-byte IEEE numbers (value, time), least
// significant byte first, and a final 0.
std::string HistoryColumnBytes(const THistoryPage& page, int column);

// ---- Reload records ------------------------------------------------------------------------

// The panel's floating-point notation: "E00000" for 0; else "E" + (k + 1) in one hexadecimal
// digit + the integer part of x / 2^k x 16384 in four, 2^k the largest power of two not above x
// (k >= 0). Nothing for a number it cannot hold: negative, not finite, or 32768 and above.
std::optional<std::string> PanelFloat(double x);
// The sum of the body's hexadecimal digit pairs mod 256 (a character that is no upper-case
// hexadecimal digit counts -1 in its place).
int RecordChecksum(std::string_view body);
// VARNUMBER as the VARB field: "F3" -> "C802", "V12" or "12" -> "CC0B" (base 51200 for F,
// 52224 otherwise; a number that does not read is 1).
std::string VarbField(std::string_view varNumber);

// The schedule's comment field: COMMENT padded with spaces to 32 characters (CMT1 and CMT2).
inline constexpr int kCommentLength = 32;

struct TScheduleReload {
    int drumNumber = 0;
    std::string varNumber;
    std::string comment;
    // Items 0..168; 9999 where the host gave none (for this command only).
    std::array<double, 169> values{};
    // PROGRAMLINE0, PROGRAMLINE1, ... as the host sent them.
    std::vector<std::string> templates;
};
struct TReloadBuild {
    bool ok = false;
    std::vector<std::string> records; // each ":" or ";" + body + "$" + checksum
    std::string error;                // why the build failed
};
// Builds the reload records from the templates: template lines (leading spaces removed) longer
// than 5 characters beginning with ":" or ";" give one record each; the body is the drum number
// in 4 hexadecimal digits, the template's characters 6 and 7, an overflow carried from the
// previous record (as many template characters dropped), then the template with its
// "[" + 5-character field tokens replaced; cut to 66 characters, the rest carried on. Fails
// (never a malformed record) on: no template, an unknown field token, a number the notation
// cannot hold, a body that is not upper-case hexadecimal or has an odd length, or a drum
// number outside 0..65535.
TReloadBuild BuildReloadRecords(const TScheduleReload& input);

} // namespace vnt::andover::ac256
