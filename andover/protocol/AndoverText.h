#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What an Andover site window reads off the panel's terminal and what it types into the panel's
// command line: standard C++ only, so it can be tested and fuzzed on its own.
//
// Screen rows are passed as they read off the terminal: 80 characters, a border character in
// the first and last column. Row numbers count from 1; a TScreenRows holds rows 1..25 at index
// 0..24.
namespace vnt::andover {

using TScreenRows = std::array<std::string, 25>;

// ---- Small text rules --------------------------------------------------------------------

// ASCII upper case (the panels speak ASCII; other bytes stay as they are).
std::string Upper(std::string_view text);
std::string Trim(std::string_view text);
// A row without its first and last character and without trailing spaces ("" for rows of
// fewer than 2 characters).
std::string StripBorder(std::string_view row);
// Keeps the characters 32..126, in order.
std::string PrintableText(std::string_view text);
// An integer the way the drivers read host numbers: "TRUE" or "ON" 1, "FALSE" or "OFF" 0, "-ON"
// -1 (any case), otherwise a decimal integer; anything else 0.
int IntegerFromText(std::string_view text);
// The shortest general format of a number as the host gets it ("72", "72.5", "-0.25", "1E+20").
std::string FormatGeneral(double value);

// Host text that goes into a panel command line: no control characters (0x00..0x1F, 0x7F).
bool IsSafePanelText(std::string_view text);

// The longest command a panel's command line takes, in characters before the carriage return.
// Host text is checked against it before anything is typed.
//
// Infinity and Continuum: the command window echoes what is typed on row 21 from column 4 up to
// column 79, inside the border, and a command is confirmed by reading that echo back: 76.
inline constexpr int kInfinityCommandLine = 76;
// AC256 and AC8: the line-mode command line takes 256 characters and drops what comes after
// (the terminal wraps a line wider than a screen row; that is no limit of the panel's).
inline constexpr int kAc256CommandLine = 256;
// A decimal number as a panel accepts it: optional sign, digits, optional fraction.
bool IsNumberText(std::string_view text);

// ---- Answers on the command window -------------------------------------------------------

// The panel's four error answers, found anywhere in the text (any case).
bool IsPanelErrorText(std::string_view text);
// Row 19 holds the echo of `command` at column 3 or 4.
bool EchoAt(std::string_view row19, std::string_view command);

enum class TRowAnswer { NotYet, Error, Value };
// The answer row (row 20) of "P name": an error text; " =" present: the value (upper case, one
// word: the row without border, from its first "=" on without it, leading spaces trimmed, cut
// at the first space); otherwise NotYet. "DAT = 12.5 DEG F" gives "12.5".
TRowAnswer ParseValueRow(std::string_view row20, std::string* value);
// The answer row of "P name State": an error text; "STATE =" with "= ENABLED" (disabled false)
// or "= DISABLED" (disabled true) is a Value; "STATE =" with anything else is Error; no
// "STATE =" is NotYet.
TRowAnswer ParseStateRow(std::string_view row20, bool* disabled);
// The answer row of the background scan's "P name": the row without border and trailing
// spaces from its first "=" on; when that begins with "=": "0" when it holds "NOTSET" (any
// case), else the rest with leading spaces trimmed. Nothing for an error text or no "=".
std::optional<std::string> ParseScanValueRow(std::string_view row20);
// The active panel on row 2 of the command window ("... Command Window - AHU1 ..."): after the
// first "-", leading spaces trimmed, up to the next space. Nothing when the row has no "-".
std::optional<std::string> ActivePanelFromRow(std::string_view row2);
// The panel name a "Command Window - " row gives: its text after that marker, then after the
// next "-", trimmed, up to the first space.
std::optional<std::string> PanelNameFromWindowRow(std::string_view row);

// ---- Panel dates -------------------------------------------------------------------------

struct TPanelDateTime {
    int year = 0;
    int month = 0; // 1..12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};
// "December 13 2026 09:10:00": full English month name in any case, day, year, then the time
// as hours, minutes and seconds separated by ":". Nothing for anything else, and for a date or
// time that does not exist (February 30, 25:00:00).
std::optional<TPanelDateTime> ParsePanelDate(std::string_view text);
// Days since 30 December 1899 (the host's date-time number), fraction for the time of day.
double PanelDateToDays(const TPanelDateTime& t);
// "Time=StrToDate(\"April 5 2004 14:03:09\")\r".
std::string SetTimeCommand(const TPanelDateTime& t);

// ---- Unsolicited alarms ------------------------------------------------------------------

// Captures the alarms the panel prints unsolicited, "{" type-letter priority-digit text "}",
// from the receive stream as it arrives: every alarm of a chunk is captured, an alarm may be
// cut across chunks anywhere. The text handed out starts with "{" and leaves out the "}".
//
// Rules: a "{" starts a capture (while enabled); "}" completes it; a capture that already
// holds kLimit characters is completed with them before the next character; the character
// after "{" must be one of A I M W a i m w or the capture is dropped (that character is then
// examined again as a possible start); a capture still open kTimeoutTicks ticks after its "{"
// is dropped.
class TAlarmCapture {
public:
    static constexpr std::size_t kLimit = 256;
    static constexpr int kTimeoutTicks = 30;

    // The completed alarm texts of these bytes, in order.
    std::vector<std::string> Feed(std::string_view bytes);
    // One process tick.
    void Tick();
    // Drops a capture in progress.
    void Reset();
    bool Active() const { return active_; }
    // While disabled no capture starts (a capture in progress goes on).
    void SetEnabled(bool on) { enabled_ = on; }
    bool Enabled() const { return enabled_; }
    // Captures dropped (wrong type letter, timeout, Reset of an active capture).
    std::uint64_t Dropped() const { return dropped_; }

private:
    std::string buffer_;
    bool active_ = false;
    bool enabled_ = true;
    int ticks_ = 0;
    std::uint64_t dropped_ = 0;
};

struct TAlarm {
    std::string text;     // alarm text, tag and ^..^ part removed, cut at "[>", no line feeds
    int type = 0;         // A 1, I 3, M or W 2
    int priority = 3;     // 0..3 as printed, any other digit 3
    bool upperCase = false; // the type letter was upper case
    std::string tag;      // text between the first "<" and the following ">"
};
// A captured alarm text: longer than 2 characters, "{", a letter, a digit. Nothing otherwise.
// "{M1Low temp <AHU1> ^x^[>more" gives "Low temp  " (two spaces), type 2, priority 1, upper
// case, tag "AHU1".
std::optional<TAlarm> ParseAlarm(std::string_view captured);
// The alarm record the host gets: "{mm/dd/yyyy hh:nn}{text}{type}{priority}{TRUE|FALSE}{tag}"
// with the time the alarm was received.
std::string AlarmRecord(const TAlarm& alarm, const TPanelDateTime& received);

// The alarms not yet fetched by a host: no two equal records; handed out sorted by their text.
// Bounded: when full, the record that came in first is dropped and counted.
class TAlarmQueue {
public:
    static constexpr std::size_t kDefaultLimit = 1000;
    explicit TAlarmQueue(std::size_t limit = kDefaultLimit) : limit_(limit) {}
    // False when an equal record is queued already.
    bool Add(const std::string& record);
    // Every queued record, sorted by text; the queue is then empty.
    std::vector<std::string> TakeAll();
    std::size_t Size() const { return order_.size(); }
    std::uint64_t Dropped() const { return dropped_; }

private:
    std::size_t limit_;
    std::deque<std::string> order_; // arrival order
    std::set<std::string> present_;
    std::uint64_t dropped_ = 0;
};

// ---- Quick lists -------------------------------------------------------------------------

struct TQuickListPage {
    int page = 0;  // 1-based, as the screen says
    int pages = 0;
    // (item number on this page NN, value); value "0" for NOTSET.
    std::vector<std::pair<int, std::string>> items;
    bool more() const { return page < pages; }
};
// The screen a "QL_" + list + " " + page command drew: row 5 (upper case) holds "[QL_" + list
// (upper case) + ":" then page, one character, pages ("[QL_AHU:1/2]"); rows 6..20 hold up to
// four bracketed fields "[NN:value ]". Nothing when row 5 does not name the list or the page
// numbers are not digits.
std::optional<TQuickListPage> ParseQuickListScreen(const TScreenRows& rows,
                                                   std::string_view listName);

// ---- Schedules -----------------------------------------------------------------------------

inline constexpr int kScheduleValues = 169; // item 0 and items 1..168
// Rows 7..20 of a "SchDump(" dump: 15 x 8, 9, 8 x 5 values split at "@"; "NOT..." counts
// 999999. Nothing when a value is empty or not a number, or a row is missing values.
std::optional<std::vector<double>> ParseScheduleScreen(const TScreenRows& rows);
// "SchDump(" + panel + " " + schedule + ")\r".
std::string ScheduleDumpCommand(std::string_view panel, std::string_view schedule);
// The reload lines that write a schedule, each ending in "\r", from "BeginController : " to
// "EndOfReload": "Value : On" when valueOn; item n (1..168) gets values[n] when given, else
// 9999 (n <= 128), 999999 (129..160) or 0 (161..168).
std::vector<std::string> ScheduleReloadLines(std::string_view panel, std::string_view schedule,
                                             bool valueOn,
                                             const std::map<int, std::string>& values);

// ---- Trend logs --------------------------------------------------------------------------

inline constexpr int kTrendPairs = 128;
using TTrendPairs = std::array<std::pair<double, double>, kTrendPairs>; // (value, time in days)
// A "TrendDump(" screen: row 5 "[a][start][interval]" (start a panel date, interval "D hh:mm:ss"),
// rows 6..20 six bracketed values each; sample d = (row - 6) x 6 + k gets (value, start - d x
// interval); empty fields and pairs 90..127 stay (0, 0). Nothing when row 5 does not parse or a
// non-empty field is not a number.
std::optional<TTrendPairs> ParseTrendScreen(const TScreenRows& rows);
// 2049 bytes: the pairs as 8-byte IEEE numbers, least significant byte first, value then time,
// and a final 0.
std::string TrendBytes(const TTrendPairs& pairs);
// "TrendDump(" + object + ")\r".
std::string TrendDumpCommand(std::string_view object);

} // namespace vnt::andover
