#include "AndoverText.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

namespace vnt::andover {

namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

constexpr std::array<std::string_view, 4> kPanelErrors = {
    "NO ITEM WITH THAT NAME EXISTS", "USED AN INCORRECT FUNCTION ARGUMENT",
    "ATTRIBUTE DOES NOT APPLY TO THE ITEM TYPE", "INCORRECT PATH NAME"};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
char UpperChar(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A run of decimal digits and nothing else, at most maxDigits long (so it always fits an int).
std::optional<int> DigitsValue(std::string_view text, std::size_t maxDigits = 9) {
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

// A number as the panel prints it: optional sign, then digits and/or a fraction, optionally an
// exponent; always "." as the decimal point. Infinite and not-a-number results are refused.
std::optional<double> NumberValue(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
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

// The bracketed fields "[...]" of a text, left to right, at most maxFields of them. A "[" without
// a following "]" ends the list.
std::vector<std::string_view> BracketFields(std::string_view text, std::size_t maxFields) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (fields.size() < maxFields) {
        const std::size_t open = text.find('[', pos);
        if (open == std::string_view::npos) {
            break;
        }
        const std::size_t close = text.find(']', open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        fields.push_back(text.substr(open + 1, close - open - 1));
        pos = close + 1;
    }
    return fields;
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
        const std::size_t end = std::min(text.find(' ', pos), text.size());
        words.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

// "h:m:s" with one or two digits each, as a checked time of day.
bool ParseClock(std::string_view text, int* hour, int* minute, int* second) {
    const std::size_t c1 = text.find(':');
    if (c1 == std::string_view::npos) {
        return false;
    }
    const std::size_t c2 = text.find(':', c1 + 1);
    if (c2 == std::string_view::npos) {
        return false;
    }
    const auto h = DigitsValue(text.substr(0, c1), 2);
    const auto m = DigitsValue(text.substr(c1 + 1, c2 - c1 - 1), 2);
    const auto s = DigitsValue(text.substr(c2 + 1), 2);
    if (!h || !m || !s || *h > 23 || *m > 59 || *s > 59) {
        return false;
    }
    *hour = *h;
    *minute = *m;
    *second = *s;
    return true;
}

bool IsLeapYear(long long year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && IsLeapYear(year)) {
        return 29;
    }
    return kDays[static_cast<std::size_t>(month - 1)];
}

// Days from 1 January 1970 in the proleptic Gregorian calendar.
long long DaysFromCivil(long long year, long long month, long long day) {
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    const long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::string TwoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

std::string FourDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d", value);
    return text;
}

bool IsTypeLetter(char c) {
    switch (c) {
    case 'A':
    case 'I':
    case 'M':
    case 'W':
    case 'a':
    case 'i':
    case 'm':
    case 'w':
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- Small text rules --------------------------------------------------------------------

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = UpperChar(c);
    }
    return out;
}

// Like the host's own trim: every character up to the space counts as blank.
std::string Trim(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ') {
        ++first;
    }
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') {
        --last;
    }
    return std::string(text.substr(first, last - first));
}

std::string StripBorder(std::string_view row) {
    if (row.size() < 2) {
        return {};
    }
    std::string_view inner = row.substr(1, row.size() - 2);
    while (!inner.empty() && inner.back() == ' ') {
        inner.remove_suffix(1);
    }
    return std::string(inner);
}

std::string PrintableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (code >= 32 && code <= 126) {
            out.push_back(c);
        }
    }
    return out;
}

// Leading spaces are skipped, as the host's integer conversion does; nothing may follow the
// digits. A number beyond the int range does not convert and gives 0.
int IntegerFromText(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    const std::string upper = Upper(text);
    if (upper == "TRUE" || upper == "ON") {
        return 1;
    }
    if (upper == "FALSE" || upper == "OFF") {
        return 0;
    }
    if (upper == "-ON") {
        return -1;
    }
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            return 0;
        }
    }
    if (digits.empty()) {
        return 0;
    }
    int value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
        return 0;
    }
    return value;
}

// The shortest digits that read back to the same number (std::to_chars, so the decimal point is
// "." whatever the locale), laid out like the host's general format: plain decimals from 1E-5 up
// to 15 digits before the point, an exponent outside that range.
std::string FormatGeneral(double value) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-INF" : "INF";
    }
    if (value == 0.0) {
        return "0"; // also for -0
    }
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    std::string_view expText = sci.substr(e + 1);
    const bool expNegative = expText.front() == '-';
    expText.remove_prefix(1); // the sign; to_chars always writes one
    int exponent = 0;
    std::from_chars(expText.data(), expText.data() + expText.size(), exponent);
    if (expNegative) {
        exponent = -exponent;
    }
    // value = d.ddd x 10^exponent
    if (exponent >= -5 && exponent < 15) {
        if (exponent >= 0) {
            const auto whole = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= whole) {
                out += digits;
                out.append(whole - digits.size(), '0');
            } else {
                out += digits.substr(0, whole);
                out.push_back('.');
                out += digits.substr(whole);
            }
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        return out;
    }
    out.push_back(digits.front());
    if (digits.size() > 1) {
        out.push_back('.');
        out += digits.substr(1);
    }
    out += exponent < 0 ? "E-" : "E+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return out;
}

bool IsSafePanelText(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto code = static_cast<unsigned char>(c);
        return code < 0x20 || code == 0x7F;
    });
}

// Sign, at least one digit, and when there is a point at least one digit after it.
bool IsNumberText(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    std::size_t i = 0;
    while (i < text.size() && IsDigit(text[i])) {
        ++i;
    }
    if (i == 0) {
        return false;
    }
    if (i == text.size()) {
        return true;
    }
    if (text[i] != '.') {
        return false;
    }
    ++i;
    const std::size_t fraction = i;
    while (i < text.size() && IsDigit(text[i])) {
        ++i;
    }
    return i > fraction && i == text.size();
}

// ---- Answers on the command window -------------------------------------------------------

bool IsPanelErrorText(std::string_view text) {
    const std::string upper = Upper(text);
    return std::any_of(kPanelErrors.begin(), kPanelErrors.end(),
                       [&](std::string_view error) { return Contains(upper, error); });
}

bool EchoAt(std::string_view row19, std::string_view command) {
    if (command.empty()) {
        return false;
    }
    for (std::size_t column : {std::size_t{3}, std::size_t{4}}) {
        if (row19.size() >= column - 1 + command.size() &&
            row19.substr(column - 1, command.size()) == command) {
            return true;
        }
    }
    return false;
}

TRowAnswer ParseValueRow(std::string_view row20, std::string* value) {
    const std::string upper = Upper(row20);
    if (IsPanelErrorText(upper)) {
        return TRowAnswer::Error;
    }
    if (!Contains(upper, " =")) {
        return TRowAnswer::NotYet;
    }
    const std::string inner = StripBorder(upper);
    const std::size_t eq = inner.find('=');
    std::string_view rest;
    if (eq != std::string::npos) {
        rest = std::string_view(inner).substr(eq + 1);
    }
    while (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    rest = rest.substr(0, rest.find(' '));
    if (value != nullptr) {
        *value = std::string(rest);
    }
    return TRowAnswer::Value;
}

TRowAnswer ParseStateRow(std::string_view row20, bool* disabled) {
    const std::string upper = Upper(row20);
    if (IsPanelErrorText(upper)) {
        return TRowAnswer::Error;
    }
    if (!Contains(upper, "STATE =")) {
        return TRowAnswer::NotYet;
    }
    bool isDisabled = false;
    if (Contains(upper, "= ENABLED")) {
        isDisabled = false;
    } else if (Contains(upper, "= DISABLED")) {
        isDisabled = true;
    } else {
        return TRowAnswer::Error;
    }
    if (disabled != nullptr) {
        *disabled = isDisabled;
    }
    return TRowAnswer::Value;
}

std::optional<std::string> ParseScanValueRow(std::string_view row20) {
    if (IsPanelErrorText(row20)) {
        return std::nullopt;
    }
    const std::string inner = StripBorder(row20);
    const std::size_t eq = inner.find('=');
    if (eq == std::string::npos) {
        return std::nullopt;
    }
    std::string_view rest = std::string_view(inner).substr(eq + 1);
    if (Contains(Upper(rest), "NOTSET")) {
        return std::string("0");
    }
    while (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    return std::string(rest);
}

// Read inside the border, so a border character is never taken for the dash or the name.
std::optional<std::string> ActivePanelFromRow(std::string_view row2) {
    const std::string inner = StripBorder(row2);
    const std::size_t dash = inner.find('-');
    if (dash == std::string::npos) {
        return std::nullopt;
    }
    std::string_view rest = std::string_view(inner).substr(dash + 1);
    while (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    return Trim(rest.substr(0, rest.find(' ')));
}

// The name stands after the dash that follows the marker; a row without that dash names no
// panel. Read inside the border, like the active panel.
std::optional<std::string> PanelNameFromWindowRow(std::string_view row) {
    static constexpr std::string_view kMarker = "Command Window - ";
    const std::string inner = StripBorder(row);
    const std::size_t at = inner.find(kMarker);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const std::string_view afterMarker = std::string_view(inner).substr(at + kMarker.size());
    const std::size_t dash = afterMarker.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string trimmed = Trim(afterMarker.substr(dash + 1));
    std::string name = Trim(std::string_view(trimmed).substr(0, trimmed.find(' ')));
    if (name.empty()) {
        return std::nullopt;
    }
    return name;
}

// ---- Panel dates -------------------------------------------------------------------------

// Leading and trailing blanks around the whole text are allowed; the words may be separated by
// more than one space.
std::optional<TPanelDateTime> ParsePanelDate(std::string_view text) {
    const std::string trimmed = Trim(text);
    const std::vector<std::string_view> words = Words(trimmed);
    if (words.size() != 4) {
        return std::nullopt;
    }
    TPanelDateTime t;
    const std::string month = Upper(words[0]);
    for (std::size_t i = 0; i < kMonthNames.size(); ++i) {
        if (month == Upper(kMonthNames[i])) {
            t.month = static_cast<int>(i) + 1;
        }
    }
    const auto day = DigitsValue(words[1], 2);
    const auto year = DigitsValue(words[2], 4);
    if (t.month == 0 || !day || !year || *year < 1) {
        return std::nullopt;
    }
    t.year = *year;
    t.day = *day;
    if (t.day < 1 || t.day > DaysInMonth(t.year, t.month)) {
        return std::nullopt;
    }
    if (!ParseClock(words[3], &t.hour, &t.minute, &t.second)) {
        return std::nullopt;
    }
    return t;
}

// The host counts whole days from 30 December 1899; before that day the time of day still
// counts forward, so it is subtracted from the negative day number.
double PanelDateToDays(const TPanelDateTime& t) {
    const long long days = DaysFromCivil(t.year, t.month, t.day) - DaysFromCivil(1899, 12, 30);
    const double fraction =
        static_cast<double>(static_cast<long long>(t.hour) * 3600 + t.minute * 60 + t.second) /
        86400.0;
    const auto whole = static_cast<double>(days);
    return days < 0 ? whole - fraction : whole + fraction;
}

std::string SetTimeCommand(const TPanelDateTime& t) {
    std::string month;
    if (t.month >= 1 && t.month <= 12) {
        month = kMonthNames[static_cast<std::size_t>(t.month - 1)];
    }
    return "Time=StrToDate(\"" + month + " " + std::to_string(t.day) + " " + FourDigits(t.year) +
           " " + TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second) +
           "\")\r";
}

// ---- Unsolicited alarms ------------------------------------------------------------------

std::vector<std::string> TAlarmCapture::Feed(std::string_view bytes) {
    std::vector<std::string> alarms;
    const auto finish = [this] {
        buffer_.clear();
        active_ = false;
        ticks_ = 0;
    };
    for (const char c : bytes) {
        // A character that drops a capture (a wrong type letter) is looked at once more, as a
        // possible start.
        bool examine = true;
        while (examine) {
            examine = false;
            if (!active_) {
                if (c == '{' && enabled_) {
                    active_ = true;
                    buffer_.assign(1, '{');
                    ticks_ = 0;
                }
            } else if (buffer_.size() == 1) {
                if (IsTypeLetter(c)) {
                    buffer_.push_back(c);
                } else {
                    ++dropped_;
                    finish();
                    examine = true;
                }
            } else if (c == '}') {
                alarms.push_back(buffer_);
                finish();
            } else {
                buffer_.push_back(c);
                if (buffer_.size() >= kLimit) {
                    // Completed as soon as it is full: the next character is already free to
                    // start a new alarm, and a full text is not lost to the timeout.
                    alarms.push_back(buffer_);
                    finish();
                }
            }
        }
    }
    return alarms;
}

void TAlarmCapture::Tick() {
    if (!active_) {
        return;
    }
    if (++ticks_ >= kTimeoutTicks) {
        ++dropped_;
        buffer_.clear();
        active_ = false;
        ticks_ = 0;
    }
}

void TAlarmCapture::Reset() {
    if (active_) {
        ++dropped_;
    }
    buffer_.clear();
    active_ = false;
    ticks_ = 0;
}

// A letter other than A, I, M and W (possible only for texts that did not come through
// TAlarmCapture) leaves the type at 0. Only the first tag and the first "^...^" pair are taken
// out. Line feeds go; carriage returns stay.
std::optional<TAlarm> ParseAlarm(std::string_view captured) {
    if (captured.size() <= 2 || captured[0] != '{' || !IsAsciiLetter(captured[1]) ||
        !IsDigit(captured[2])) {
        return std::nullopt;
    }
    TAlarm alarm;
    const char letter = UpperChar(captured[1]);
    alarm.upperCase = letter == captured[1];
    if (letter == 'A') {
        alarm.type = 1;
    } else if (letter == 'I') {
        alarm.type = 3;
    } else if (letter == 'M' || letter == 'W') {
        alarm.type = 2;
    }
    alarm.priority = captured[2] <= '3' ? captured[2] - '0' : 3;

    std::string text(captured.substr(3));
    const std::size_t open = text.find('<');
    if (open != std::string::npos) {
        const std::size_t close = text.find('>', open + 1);
        if (close != std::string::npos) {
            alarm.tag = text.substr(open + 1, close - open - 1);
            text.erase(open, close - open + 1);
        }
    }
    const std::size_t caret = text.find('^');
    if (caret != std::string::npos) {
        const std::size_t caretEnd = text.find('^', caret + 1);
        if (caretEnd != std::string::npos) {
            text.erase(caret, caretEnd - caret + 1);
        }
    }
    const std::size_t cut = text.find("[>");
    if (cut != std::string::npos) {
        text.erase(cut);
    }
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    alarm.text = std::move(text);
    return alarm;
}

std::string AlarmRecord(const TAlarm& alarm, const TPanelDateTime& received) {
    return "{" + TwoDigits(received.month) + "/" + TwoDigits(received.day) + "/" +
           FourDigits(received.year) + " " + TwoDigits(received.hour) + ":" +
           TwoDigits(received.minute) + "}{" + alarm.text + "}{" + std::to_string(alarm.type) +
           "}{" + std::to_string(alarm.priority) + "}{" + (alarm.upperCase ? "TRUE" : "FALSE") +
           "}{" + alarm.tag + "}";
}

// A limit of 0 still keeps the latest record.
bool TAlarmQueue::Add(const std::string& record) {
    if (present_.count(record) != 0) {
        return false;
    }
    const std::size_t limit = std::max<std::size_t>(limit_, 1);
    while (order_.size() >= limit) {
        present_.erase(order_.front());
        order_.pop_front();
        ++dropped_;
    }
    order_.push_back(record);
    present_.insert(record);
    return true;
}

std::vector<std::string> TAlarmQueue::TakeAll() {
    std::vector<std::string> records(present_.begin(), present_.end());
    present_.clear();
    order_.clear();
    return records;
}

// ---- Quick lists -------------------------------------------------------------------------

// The page numbers are read after the ":" of the list's own "[QL_name:" mark. Item fields are
// the first four bracketed fields of each row inside its border; a field's item number is its
// first two characters read as a host integer.
std::optional<TQuickListPage> ParseQuickListScreen(const TScreenRows& rows,
                                                   std::string_view listName) {
    const std::string row5 = Upper(rows[4]);
    const std::string mark = "[QL_" + Upper(listName) + ":";
    const std::size_t at = row5.find(mark);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t colon = at + mark.size() - 1;
    if (colon + 3 >= row5.size() || !IsDigit(row5[colon + 1]) || !IsDigit(row5[colon + 3])) {
        return std::nullopt;
    }
    TQuickListPage page;
    page.page = row5[colon + 1] - '0';
    page.pages = row5[colon + 3] - '0';
    for (std::size_t r = 5; r <= 19; ++r) {
        const std::string inner = StripBorder(rows[r]);
        for (std::string_view field : BracketFields(inner, 4)) {
            if (field.size() < 3 || field[2] != ':') {
                continue;
            }
            std::string value;
            if (field.size() > 4) {
                value = std::string(field.substr(3, field.size() - 4));
            }
            if (Contains(value, "NOTSET")) {
                value = "0";
            }
            page.items.emplace_back(IntegerFromText(field.substr(0, 2)), std::move(value));
        }
    }
    return page;
}

// ---- Schedules -----------------------------------------------------------------------------

// Every value is closed by its own "@": a row of n values holds n "@"-terminated pieces, and
// whatever follows the last "@" that is needed (more pieces, or the text after the row's last
// "@") is not a value.
std::optional<std::vector<double>> ParseScheduleScreen(const TScreenRows& rows) {
    static constexpr std::array<int, 14> kRowValues = {15, 15, 15, 15, 15, 15, 15,
                                                       15, 9,  8,  8,  8,  8,  8};
    std::vector<double> values;
    values.reserve(kScheduleValues);
    for (std::size_t i = 0; i < kRowValues.size(); ++i) {
        const std::string row = Upper(StripBorder(rows[6 + i]));
        std::size_t pos = 0;
        for (int n = 0; n < kRowValues[i]; ++n) {
            const std::size_t at = row.find('@', pos);
            if (at == std::string::npos) {
                return std::nullopt;
            }
            const std::string value = Trim(std::string_view(row).substr(pos, at - pos));
            pos = at + 1;
            if (value.empty()) {
                return std::nullopt;
            }
            if (Contains(value, "NOT")) {
                values.push_back(999999.0);
                continue;
            }
            const auto number = NumberValue(value);
            if (!number) {
                return std::nullopt;
            }
            values.push_back(*number);
        }
    }
    return values;
}

std::string ScheduleDumpCommand(std::string_view panel, std::string_view schedule) {
    return "SchDump(" + std::string(panel) + " " + std::string(schedule) + ")\r";
}

// An item given as an empty text counts as not given.
std::vector<std::string> ScheduleReloadLines(std::string_view panel, std::string_view schedule,
                                             bool valueOn,
                                             const std::map<int, std::string>& values) {
    std::vector<std::string> lines;
    lines.reserve(168 + 12);
    lines.push_back("BeginController : " + std::string(panel) + "\r");
    lines.push_back("Object : " + std::string(schedule) + "\r");
    lines.emplace_back("Type : Numeric\r");
    lines.emplace_back("Format : ####\r");
    lines.emplace_back("Size : 168\r");
    lines.emplace_back("SetPoint : True\r");
    lines.emplace_back(valueOn ? "Value : On\r" : "Value : Off\r");
    lines.emplace_back("Array :\r");
    for (int n = 1; n <= 168; ++n) {
        std::string value;
        const auto given = values.find(n);
        if (given != values.end() && !given->second.empty()) {
            value = given->second;
        } else if (n <= 128) {
            value = "9999";
        } else if (n <= 160) {
            value = "999999";
        } else {
            value = "0";
        }
        lines.push_back("[" + std::to_string(n) + "] = " + value + "\r");
    }
    lines.emplace_back("EndArray\r");
    lines.emplace_back("EndObject\r");
    lines.emplace_back("EndController\r");
    lines.emplace_back("EndOfReload\r");
    return lines;
}

// ---- Trend logs --------------------------------------------------------------------------

namespace {

// "D hh:mm:ss" in days.
std::optional<double> TrendInterval(std::string_view text) {
    const std::string trimmed = Trim(text);
    const std::vector<std::string_view> words = Words(trimmed);
    if (words.size() != 2) {
        return std::nullopt;
    }
    const auto days = DigitsValue(words[0], 6);
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!days || !ParseClock(words[1], &hour, &minute, &second)) {
        return std::nullopt;
    }
    return static_cast<double>(*days) +
           static_cast<double>(hour * 3600 + minute * 60 + second) / 86400.0;
}

} // namespace

// A row with fewer than six fields leaves the missing ones empty; a seventh field (the "[END]"
// mark on the last row) is not a sample.
std::optional<TTrendPairs> ParseTrendScreen(const TScreenRows& rows) {
    const std::string head = StripBorder(rows[4]);
    const std::vector<std::string_view> headFields = BracketFields(head, 3);
    if (headFields.size() < 3) {
        return std::nullopt;
    }
    const auto start = ParsePanelDate(headFields[1]);
    const auto interval = TrendInterval(headFields[2]);
    if (!start || !interval) {
        return std::nullopt;
    }
    const double startDays = PanelDateToDays(*start);
    TTrendPairs pairs{};
    for (std::size_t r = 0; r < 15; ++r) {
        const std::string row = Upper(StripBorder(rows[5 + r]));
        const std::vector<std::string_view> fields = BracketFields(row, 6);
        for (std::size_t k = 0; k < fields.size(); ++k) {
            const std::string field = Trim(fields[k]);
            if (field.empty()) {
                continue;
            }
            const auto number = NumberValue(field);
            if (!number) {
                return std::nullopt;
            }
            const std::size_t d = r * 6 + k;
            pairs[d] = {*number, startDays - static_cast<double>(d) * *interval};
        }
    }
    return pairs;
}

std::string TrendBytes(const TTrendPairs& pairs) {
    std::string bytes;
    bytes.reserve(kTrendPairs * 16 + 1);
    const auto put = [&bytes](double number) {
        auto bits = std::bit_cast<std::uint64_t>(number);
        for (int i = 0; i < 8; ++i) {
            bytes.push_back(static_cast<char>(bits & 0xFFu));
            bits >>= 8;
        }
    };
    for (const auto& [value, time] : pairs) {
        put(value);
        put(time);
    }
    bytes.push_back('\0');
    return bytes;
}

std::string TrendDumpCommand(std::string_view object) {
    return "TrendDump(" + std::string(object) + ")\r";
}

} // namespace vnt::andover
