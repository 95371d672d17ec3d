/*
 * Reads the AC256 and AC8 line-mode terminal text and builds the text and records sent back to the
 * panel. ParseTimeRow and SetTimeText read and write the panel clock, using PanelDateToDays for
 * the weekday. ParseHistoryPage finds the newest "#n" header, then reads a names line and up to 32
 * timed sample lines into a THistoryPage, and HistoryColumnBytes turns one column of it into
 * bytes. BuildReloadRecords walks the templates in order, filling bracket tokens through
 * VarbField, the comment bytes or TwoLetterNumber with PanelFloat, cutting each body to 66
 * characters and carrying the rest into the next record. TRowCounter keeps its column and escape
 * state between Feed calls, and ValueByName searches rows newest first.
 */
#include "Ac256Text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace vnt::andover::ac256 {

namespace {

// Indexed by month - 1, both to read abbreviations and to write them in SetTimeText.
constexpr std::array<std::string_view, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
// Index 0 is Sunday; SetTimeText picks an entry from the day count modulo 7.
constexpr std::array<std::string_view, 7> kWeekdays = {"SUN", "MON", "TUE", "WED",
                                                       "THU", "FRI", "SAT"};
constexpr char kHexDigits[] = "0123456789ABCDEF";
// Even, so a cut body keeps whole hexadecimal pairs; anything beyond it is carried into the next
// record's body.
constexpr std::size_t kBodyLimit = 66;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsUpperHex(char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'F');
}

// The -1 for a character that is not a hexadecimal digit is added as it stands by RecordChecksum.
int HexValue(char c) {
    if (IsDigit(c)) {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// `digits` upper-case hexadecimal digits of a value that fits them.
std::string Hex(unsigned long value, int digits) {
    // Filled from the right, one nibble per digit, so Hex(0xCC01, 4) gives "CC01" and Hex(5, 2)
    // gives "05"; digits above `digits` are dropped.
    std::string out(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kHexDigits[value & 0xF];
        value >>= 4;
    }
    return out;
}

// A run of decimal digits and nothing else, at most maxDigits long.
std::optional<int> DigitsValue(std::string_view text, std::size_t maxDigits) {
    // Callers pass at most 4 digits, so the running value never nears the int limit.
    if (text.empty() || text.size() > maxDigits) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : text) {
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// 1..12 for "JAN".."DEC" in any case, 0 otherwise.
int MonthFromAbbreviation(std::string_view text) {
    const std::string upper = Upper(text);
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (upper == kMonths[i]) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && IsLeapYear(year)) {
        return 29;
    }
    // Needs month in 1..12; IsValidDate checks that before it calls here.
    return kDays[static_cast<std::size_t>(month - 1)];
}

bool IsValidDate(int year, int month, int day) {
    // The && chain checks the month range first, so DaysInMonth never indexes kDays out of range.
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

// Splits at runs of spaces.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ') {
            ++pos;
        }
        if (pos >= text.size()) {
            break;
        }
        // find gives npos for the last word; min clamps it to the text's end.
        const std::size_t end = std::min(text.find(' ', pos), text.size());
        words.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

// A decimal number with an optional sign, fraction and exponent; nothing for anything else and
// for results that are not finite.
std::optional<double> NumberValue(std::string_view text) {
    // The sign is taken off by hand because from_chars does not accept "+"; with the check below,
    // "--5", "inf" and "nan" are all refused.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !(IsDigit(text.front()) || text.front() == '.')) {
        return std::nullopt;
    }
    double value = 0.0;
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// The text after the first space of `text`, trimmed; nothing when there is no space.
std::optional<std::string> AfterSpace(std::string_view text) {
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    return Trim(text.substr(space + 1));
}

// Where "HISTORY PAGE #" + n stands in an upper-cased line with no digit right after n: the
// position of the "#", or npos.
std::size_t FindPageMarker(const std::string& upper, const std::string& marker) {
    // A match followed by a digit is skipped and the search goes on from the next position, so for
    // "#1" a line holding "#12" and later "#1 " still finds the second one.
    std::size_t pos = upper.find(marker);
    while (pos != std::string::npos) {
        const std::size_t after = pos + marker.size();
        if (after >= upper.size() || !IsDigit(upper[after])) {
            return pos + marker.find('#');
        }
        pos = upper.find(marker, pos + 1);
    }
    return std::string::npos;
}

// The date a history header carries after its "#n": one word, then the year (first 4
// characters), the month abbreviation (first 3) and the day (first 2), each after the next
// space.
std::optional<TPanelDateTime> HeaderDate(std::string_view fromMarker) {
    // The text starts at "#": the first AfterSpace skips "#n", the second skips the one word after
    // it, leaving the year, month and day.
    auto text = AfterSpace(fromMarker);
    if (!text) {
        return std::nullopt;
    }
    text = AfterSpace(*text);
    if (!text) {
        return std::nullopt;
    }
    // The year is checked only at the end, after every AfterSpace step; a month of 0 fails
    // IsValidDate there.
    const auto year = DigitsValue(std::string_view(*text).substr(0, 4), 4);
    text = AfterSpace(*text);
    if (!text) {
        return std::nullopt;
    }
    const int month = MonthFromAbbreviation(std::string_view(*text).substr(0, 3));
    text = AfterSpace(*text);
    if (!text) {
        return std::nullopt;
    }
    // Only the day is trimmed, so a one-digit day such as "5" reads as 5.
    const auto day = DigitsValue(Trim(std::string_view(*text).substr(0, 2)), 2);
    if (!year || !day || !IsValidDate(*year, month, *day)) {
        return std::nullopt;
    }
    TPanelDateTime date;
    date.year = *year;
    date.month = month;
    date.day = *day;
    return date;
}

// One history value: spaces removed, from "%" on ignored; the switch words, else a number, else 0.
double HistoryValue(std::string_view field) {
    // "  72.5 %" becomes "72.5", " ON" becomes 1 and "ABC" falls back to 0.
    std::string text;
    for (char c : field) {
        if (c == '%') {
            break;
        }
        if (c != ' ') {
            text.push_back(c);
        }
    }
    const std::string upper = Upper(text);
    if (upper == "TRUE" || upper == "ON") {
        return 1.0;
    }
    if (upper == "FALSE" || upper == "OFF") {
        return 0.0;
    }
    if (upper == "-ON") {
        return -1.0;
    }
    return NumberValue(text).value_or(0.0);
}

// The 8 characters at 0-based `pos` of a line padded to 80 characters.
std::string_view Field8(std::string_view padded, std::size_t pos) {
    // Callers pad to 80 characters, so every field they ask for (at most position 70) lies inside
    // the text and is a full 8 characters.
    return padded.substr(pos, 8);
}

std::string PadTo80(std::string_view text) {
    std::string out(text);
    if (out.size() < 80) {
        out.append(80 - out.size(), ' ');
    }
    return out;
}

std::string RemoveSpaces(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != ' ') {
            out.push_back(c);
        }
    }
    return out;
}

// "hh:mm" of a sample line: hour and minute each trimmed, checked.
std::optional<int> SampleClock(std::string_view line) {
    // The caller has checked the line is longer than 9 characters with ":" at index 2; " 9:05"
    // gives 905 and "14:05" gives 1405.
    const auto hour = DigitsValue(Trim(line.substr(0, 2)), 2);
    const auto minute = DigitsValue(Trim(line.substr(3, 2)), 2);
    if (!hour || !minute || *hour > 23 || *minute > 59) {
        return std::nullopt;
    }
    return *hour * 100 + *minute;
}

// The VARB value: base + number - 1; nothing when the number does not fit a 16-bit field.
std::optional<long long> VarbValue(std::string_view varNumber) {
    const std::string upper = Upper(varNumber);
    std::string_view rest = upper;
    // "F3" gives 51200 + 3 - 1 = 51202 (C802); "V12" gives 52224 + 11 = 52235 (CC0B).
    long long base = 52224;
    if (!rest.empty() && rest.front() == 'F') {
        base = 51200;
        rest.remove_prefix(1);
    } else if (!rest.empty() && rest.front() == 'V') {
        rest.remove_prefix(1);
    }
    // A number that does not read, or reads with text after it, stays 1, so "" and "V" both give
    // 52224.
    long long number = 1;
    std::string_view digits = rest;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (!digits.empty() && (IsDigit(digits.front()) || digits.front() == '-')) {
        long long parsed = 0;
        const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
        // Only a run of digits too long for long long fails outright; a parsed negative number
        // fails the range test below.
        if (result.ec == std::errc::result_out_of_range) {
            return std::nullopt;
        }
        if (result.ec == std::errc() && result.ptr == digits.data() + digits.size()) {
            number = parsed;
        }
    }
    const long long value = base + number - 1;
    if (value < 0 || value > 0xFFFF) {
        return std::nullopt;
    }
    return value;
}

std::string HexBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        // Each character becomes two digits of its byte value, so a space gives "20".
        out += Hex(static_cast<unsigned char>(c), 2);
    }
    return out;
}

// The two-letter fields: letters, highest nn, item = step x nn + offset, what of the item's value,
// and the number outside the nn range.
enum class TPart { Whole, Hundreds, Rest, Fixed };
struct TFieldRule {
    std::string_view letters;
    int maxNn;
    int step;
    int offset;
    TPart part;
    double outside;
};
// Each item index is step x nn + offset; the largest reachable is CM07 at 7 + 153 = 160, inside
// the 169 values. HB03 reads v[2 x 3 + 129] = v[135].
constexpr std::array<TFieldRule, 16> kFieldRules = {{
    {"DT", 55, 1, 1, TPart::Whole, 9999},
    {"DH", 55, 1, 1, TPart::Hundreds, 99},
    {"DM", 55, 1, 1, TPart::Rest, 99},
    {"HT", 71, 1, 57, TPart::Whole, 9999},
    {"HH", 71, 1, 57, TPart::Hundreds, 99},
    {"HM", 71, 1, 57, TPart::Rest, 99},
    {"HB", 11, 2, 129, TPart::Whole, 9999},
    {"HE", 11, 2, 130, TPart::Whole, 9999},
    {"BM", 11, 2, 129, TPart::Hundreds, 99},
    {"BD", 11, 2, 129, TPart::Rest, 99},
    {"EM", 11, 2, 130, TPart::Hundreds, 99},
    {"ED", 11, 2, 130, TPart::Rest, 99},
    {"BY", 99, 0, 0, TPart::Fixed, 9999},
    {"EY", 99, 0, 0, TPart::Fixed, 9999},
    {"CM", 7, 1, 153, TPart::Hundreds, 99},
    {"CD", 7, 1, 153, TPart::Rest, 99},
}};

// The number a two-letter field names ("DT05"), or nothing for a name that is no such field.
// Whole numbers stay doubles so that no host value can overflow an integer on the way.
std::optional<double> TwoLetterNumber(std::string_view name, const std::array<double, 169>& v) {
    if (name.size() != 4 || !IsDigit(name[2]) || !IsDigit(name[3])) {
        return std::nullopt;
    }
    // nn is 00..99 from the two digits already checked.
    const int nn = (name[2] - '0') * 10 + (name[3] - '0');
    for (const TFieldRule& rule : kFieldRules) {
        // The caller passes an upper-cased name, so the letters match whatever case the template
        // used.
        if (rule.letters != name.substr(0, 2)) {
            continue;
        }
        // BY and EY always give 9999; DT56 gives 9999 and DH60 gives 99.
        if (rule.part == TPart::Fixed || nn > rule.maxNn) {
            return rule.outside;
        }
        // Truncated first, so 1430.7 gives 1430: Hundreds 14, Rest 30, Whole 1430.
        const double whole = std::trunc(v[static_cast<std::size_t>(rule.step * nn + rule.offset)]);
        switch (rule.part) {
        case TPart::Hundreds:
            return std::trunc(whole / 100.0);
        case TPart::Rest:
            return std::fmod(whole, 100.0);
        default:
            return whole;
        }
    }
    return std::nullopt;
}

// ok stays false and records stays empty, so a failed build carries only its error.
TReloadBuild Failed(std::string error) {
    TReloadBuild build;
    build.error = std::move(error);
    return build;
}

} // namespace

// ---- Panel time --------------------------------------------------------------------------

std::optional<TPanelDateTime> ParseTimeRow(std::string_view row) {
    const std::size_t space = row.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    // The first word (such as "Time") is dropped; words[3], the weekday, is never read, and words
    // beyond the seventh are ignored.
    const std::vector<std::string_view> words = Words(row.substr(space + 1));
    if (words.size() < 7) {
        return std::nullopt;
    }
    const auto year = DigitsValue(words[0], 4);
    const int month = MonthFromAbbreviation(words[1]);
    const auto day = DigitsValue(words[2], 2);
    const auto hour = DigitsValue(words[4], 2);
    const auto minute = DigitsValue(words[5], 2);
    const auto second = DigitsValue(words[6], 2);
    if (!year || !day || !hour || !minute || !second || !IsValidDate(*year, month, *day) ||
        *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    TPanelDateTime t;
    t.year = *year;
    t.month = month;
    t.day = *day;
    t.hour = *hour;
    t.minute = *minute;
    t.second = *second;
    return t;
}

// A date that does not exist gives no text: the panel must never get a made-up weekday.
std::string SetTimeText(const TPanelDateTime& t) {
    // Checked first so the month and weekday lookups below are never indexed out of range.
    if (!IsValidDate(t.year, t.month, t.day) || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
        t.minute > 59 || t.second < 0 || t.second > 59) {
        return {};
    }
    TPanelDateTime midnight;
    midnight.year = t.year;
    midnight.month = t.month;
    midnight.day = t.day;
    // 30 December 1899 was a Saturday.
    const auto days = static_cast<long long>(PanelDateToDays(midnight));
    // Day 0 is 30 December 1899: (0 + 6) % 7 = 6, SAT; day 1 gives 0, SUN; day -1 gives 5, FRI.
    // The outer + 7 and % 7 keep negative days in 0..6.
    const long long weekday = ((days + 6) % 7 + 7) % 7;
    return std::to_string(t.year) + " " +
           std::string(kMonths[static_cast<std::size_t>(t.month - 1)]) + " " +
           std::to_string(t.day) + " " + std::string(kWeekdays[static_cast<std::size_t>(weekday)]) +
           " " + std::to_string(t.hour) + " " + std::to_string(t.minute) + " " +
           std::to_string(t.second) + "\r";
}

// ---- History pages -----------------------------------------------------------------------

std::optional<THistoryPage> ParseHistoryPage(const std::vector<std::string>& lines, int page,
                                             const TPanelDateTime& defaultDate) {
    const std::string marker = "HISTORY PAGE #" + std::to_string(page);
    std::size_t header = lines.size();
    std::size_t markerPos = std::string::npos;
    // Searches from the last line back so the newest header on the screen wins when several pages
    // are visible.
    for (std::size_t i = lines.size(); i-- > 0;) {
        markerPos = FindPageMarker(Upper(lines[i]), marker);
        if (markerPos != std::string::npos) {
            header = i;
            break;
        }
    }
    if (header == lines.size()) {
        return std::nullopt;
    }

    // Only the date fields of defaultDate are taken; a valid header date then replaces all of
    // them.
    TPanelDateTime date;
    date.year = defaultDate.year;
    date.month = defaultDate.month;
    date.day = defaultDate.day;
    if (const auto fromHeader = HeaderDate(std::string_view(lines[header]).substr(markerPos))) {
        date = *fromHeader;
    }
    const double firstDay = PanelDateToDays(date);

    THistoryPage result;
    // A header on the last line still gives a page, with no names and zero samples.
    if (header + 1 >= lines.size()) {
        return result;
    }
    const std::string names = PadTo80(lines[header + 1]);
    for (std::size_t i = 0; i < kHistoryColumns; ++i) {
        // Names start at 0-based positions 7, 16, ... 70.
        result.names[i] = RemoveSpaces(Field8(names, 9 * i + 7));
    }

    long long daysBack = 0;
    int reference = 0;
    for (std::size_t l = header + 2; l < lines.size() && result.samples < kHistorySamples; ++l) {
        const std::string& line = lines[l];
        // The length test also keeps SampleClock's reads and the substr(6) below inside the line.
        if (line.size() <= 9 || line[2] != ':') {
            continue;
        }
        const auto clock = SampleClock(line);
        if (!clock) {
            if (result.samples > 0) {
                break;
            }
            continue;
        }
        // Times go back in time down the page: 14:00, 12:00, 23:00 keep one date for the first
        // two, then 2300 >= 1200 steps back one day. An equal time also steps back.
        if (result.samples > 0 && *clock >= reference) {
            ++daysBack;
        }
        reference = *clock;
        // The host counts the time of day away from 30 December 1899 on either side of it.
        const double dayNumber = firstDay - static_cast<double>(daysBack);
        // 14:05 gives 14 x 60 + 5 = 845 minutes, 845 / 1440 of a day.
        const double fraction = static_cast<double>((*clock / 100) * 60 + *clock % 100) / 1440.0;
        const double time = dayNumber < 0 ? dayNumber - fraction : dayNumber + fraction;

        // Skips "hh:mm " so the eight values start at positions 0, 9, ... 63 of the padded rest.
        const std::string values = PadTo80(std::string_view(line).substr(6));
        // Below 32 by the loop condition, so each column slot exists.
        const auto k = static_cast<std::size_t>(result.samples);
        for (std::size_t i = 0; i < kHistoryColumns; ++i) {
            result.columns[i][k] = {HistoryValue(Field8(values, 9 * i)), time};
        }
        ++result.samples;
    }
    return result;
}

// A column outside 0..7 gives no bytes.
std::string HistoryColumnBytes(const THistoryPage& page, int column) {
    if (column < 0 || column >= kHistoryColumns) {
        return {};
    }
    std::string out;
    // 32 pairs x 16 bytes + 1 = 513, the full size of the result.
    out.reserve(kHistorySamples * 16 + 1);
    const auto append = [&out](double number) {
        // The bits are written lowest byte first by shifting, whatever the host's own byte order.
        auto bits = std::bit_cast<std::uint64_t>(number);
        for (int b = 0; b < 8; ++b) {
            out.push_back(static_cast<char>(bits & 0xFF));
            bits >>= 8;
        }
    };
    // All 32 pairs go out even when fewer samples were read; the rest are the zeros the page
    // starts with.
    for (const auto& [value, time] : page.columns[static_cast<std::size_t>(column)]) {
        append(value);
        append(time);
    }
    out.push_back('\0');
    return out;
}

// ---- Reload records ------------------------------------------------------------------------

std::optional<std::string> PanelFloat(double x) {
    // x below 2^15 keeps k at 14 or less, so k + 1 fits one hexadecimal digit.
    if (!std::isfinite(x) || x < 0.0 || x >= 32768.0) {
        return std::nullopt;
    }
    if (x == 0.0) {
        return std::string("E00000");
    }
    int k = 0;
    if (x >= 1.0) {
        int exponent = 0;
        (void)std::frexp(x, &exponent); // x = m x 2^exponent, 0.5 <= m < 1
        k = exponent - 1;
    }
    // x / 2^k lies in [1, 2), so the mantissa is 4000..7FFF. For 100: frexp gives exponent 7, k =
    // 6, 100 / 64 x 16384 = 25600 (6400), so "E76400"; for 0.5, k = 0 and the result is "E12000".
    const double mantissa = std::floor(std::ldexp(x, -k) * 16384.0);
    return "E" + Hex(static_cast<unsigned long>(k + 1), 1) +
           Hex(static_cast<unsigned long>(mantissa), 4);
}

// A lone last character counts as a pair of its own.
int RecordChecksum(std::string_view body) {
    long long sum = 0;
    for (std::size_t i = 0; i < body.size(); i += 2) {
        if (i + 1 < body.size()) {
            // "0001AB" sums 0x00 + 0x01 + 0xAB = 172.
            sum += HexValue(body[i]) * 16 + HexValue(body[i + 1]);
        } else {
            sum += HexValue(body[i]);
        }
    }
    // The -1s can make the sum negative; adding 256 before the second % keeps the result in
    // 0..255.
    return static_cast<int>(((sum % 256) + 256) % 256);
}

// A number that reads but does not fit the 4-digit field (below 0 or above FFFF) gives no text.
std::string VarbField(std::string_view varNumber) {
    const auto value = VarbValue(varNumber);
    // An empty text is the failure signal BuildReloadRecords tests for.
    return value ? Hex(static_cast<unsigned long>(*value), 4) : std::string();
}

TReloadBuild BuildReloadRecords(const TScheduleReload& input) {
    if (input.templates.empty()) {
        return Failed("No PROGRAMLINE0 given.");
    }
    // Checked before Hex so the drum number always fills exactly four digits.
    if (input.drumNumber < 0 || input.drumNumber > 0xFFFF) {
        return Failed("DRUMNUMBER " + std::to_string(input.drumNumber) + " is out of range.");
    }
    const std::string drum = Hex(static_cast<unsigned long>(input.drumNumber), 4);
    std::string padded = input.comment;
    if (padded.size() < 32) {
        padded.append(32 - padded.size(), ' ');
    }
    // CMT1 is the first 11 characters (22 digits) and CMT2 the last 21 (42 digits); for a
    // 32-character comment they cover it all, but a longer comment loses its middle.
    const std::string cmt1 = HexBytes(std::string_view(padded).substr(0, 11));
    const std::string cmt2 = HexBytes(std::string_view(padded).substr(padded.size() - 21));

    TReloadBuild build;
    // Kept across templates: text cut from one body opens the next record's body.
    std::string overflow;
    for (std::size_t n = 0; n < input.templates.size(); ++n) {
        std::string_view line = input.templates[n];
        while (!line.empty() && line.front() == ' ') {
            line.remove_prefix(1);
        }
        // Skipped lines leave the overflow untouched, so it goes to the next line that does give a
        // record; PROGRAMLINE numbers still count every template.
        if (line.size() <= 5 || (line.front() != ':' && line.front() != ';')) {
            continue;
        }
        const std::string where = "PROGRAMLINE" + std::to_string(n);
        std::string body = drum;
        // Characters at 0-based 5 and 6; a 6-character line gives only one.
        body += line.substr(5, 2);
        std::string_view rest = line.size() > 7 ? line.substr(7) : std::string_view();
        // The overflow replaces as many template characters, so a 4-character overflow drops the
        // first 4 characters of the rest.
        rest.remove_prefix(std::min(overflow.size(), rest.size()));
        body += overflow;
        for (std::size_t i = 0; i < rest.size();) {
            if (rest[i] != '[') {
                body.push_back(rest[i]);
                ++i;
                continue;
            }
            if (rest.size() - i < 6) {
                return Failed(where + ": unknown field " + std::string(rest.substr(i)) + ".");
            }
            // A token is six characters: "[", the four-character name, and one more character that
            // is taken with it, so "[DT05]" reads v[6] and writes its PanelFloat text.
            const std::string token(rest.substr(i, 6));
            const std::string name = Upper(token.substr(1, 4));
            if (name == "VARB") {
                const std::string varb = VarbField(input.varNumber);
                if (varb.empty()) {
                    return Failed(where + ": VARNUMBER " + input.varNumber +
                                  " does not fit its field.");
                }
                body += varb;
            } else if (name == "CMT1") {
                body += cmt1;
            } else if (name == "CMT2") {
                body += cmt2;
            } else if (const auto number = TwoLetterNumber(name, input.values)) {
                const auto notation = PanelFloat(*number);
                if (!notation) {
                    return Failed(where + ": field " + token + " cannot hold the number " +
                                  FormatGeneral(*number) + ".");
                }
                body += *notation;
            } else {
                return Failed(where + ": unknown field " + token + ".");
            }
            i += 6;
        }
        // Cleared after use so each overflow lands in exactly one record; a 70-character body
        // keeps 66 and carries 4.
        overflow.clear();
        if (body.size() > kBodyLimit) {
            overflow = body.substr(kBodyLimit);
            body.resize(kBodyLimit);
        }
        // Checked after the cut, so carried text is checked in the record it lands in, and any
        // left at the end fails below.
        for (char c : body) {
            if (!IsUpperHex(c)) {
                return Failed(where + ": the record is not hexadecimal.");
            }
        }
        if (body.size() % 2 != 0) {
            return Failed(where + ": the record has an odd number of digits.");
        }
        // ":" or ";" as the template began, the body, "$", and the checksum in two digits.
        build.records.push_back(std::string(1, line.front()) + body + "$" +
                                Hex(static_cast<unsigned long>(RecordChecksum(body)), 2));
    }
    if (!overflow.empty()) {
        return Failed("The last record overflows with no record to carry it.");
    }
    build.ok = true;
    return build;
}

// ---- Reading answers by name -------------------------------------------------------------

void TRowCounter::Feed(std::string_view bytes) {
    constexpr int kColumns = 80;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // The character after ESC is always swallowed: "[" opens a control sequence, anything else
        // ends the escape.
        if (escape_ == 1) {
            escape_ = c == '[' ? 2 : 0;
            continue;
        }
        if (escape_ == 2) {
            // A final byte in 0x40..0x7E ends the sequence; parameter bytes before it move
            // nothing. The state lasts across Feed calls, so a sequence split between chunks is
            // still skipped.
            if (c >= 0x40 && c <= 0x7E) {
                escape_ = 0;
            }
            continue;
        }
        switch (c) {
        case 0x1B:
            escape_ = 1;
            break;
        case '\r':
            column_ = 0;
            break;
        // A line feed, vertical tab or form feed adds a row but leaves the column as it was.
        case '\n':
        case 0x0B:
        case 0x0C:
            ++rows_;
            break;
        case '\b':
            if (column_ > 0) {
                // From a pending wrap (80) this goes to 79, so the next printable character no
                // longer wraps.
                column_ = std::min(column_, kColumns) - 1;
            }
            break;
        default:
            // 0x7F..0x9F count as control characters and move nothing.
            if ((c >= 0x20 && c < 0x7F) || c >= 0xA0) {
                // The wrap is deferred: the 80th character leaves the column at 80, and the 81st
                // counts a row and becomes column 1.
                if (column_ >= kColumns) {
                    ++rows_;
                    column_ = 0;
                }
                ++column_;
            }
            break;
        }
    }
}

TRowAnswer ValueByName(const std::vector<std::string>& rows, std::string_view name,
                       std::string* value) {
    const std::string upperName = Upper(name);
    const std::string bracket = "[" + upperName + "]";
    const std::string head = upperName + " ";
    // Newest row first, and the first row matching either test decides, so a newer answer wins
    // over an older error and the reverse.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const std::string row = Upper(*it);
        if (row.find(bracket) != std::string::npos) {
            return TRowAnswer::Error;
        }
        if (row.compare(0, head.size(), head) == 0) {
            const std::size_t eq = row.find('=');
            *value = eq == std::string::npos ? std::string() : Trim(row.substr(eq + 1));
            return TRowAnswer::Value;
        }
    }
    return TRowAnswer::NotYet;
}

} // namespace vnt::andover::ac256
