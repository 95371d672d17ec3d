/*
 * Converts between the raw bytes of a network variable's value and the text the host reads and
 * writes. DecodeValue reads a big-endian field of a given type at a byte offset. It scales numbers
 * through ScaleOnRead, keyed on the address parameter, and gives four decimals; dates and times
 * come out as date numbers or as "YYYY-MM-DD hh:mm:ss" text. EncodeValue reverses this. It reads
 * switch words, numbers or date texts, scales with ScaleOnWrite and writes only the field's bytes
 * into the caller's buffer. ScaleReadText and ScaleWriteText apply an address's optional scale on
 * top, and UnitsOf names the units.
 */
#include "LonValues.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vnt::lonworks {

namespace {

std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return s;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return out;
}

std::string formatFixed(double value, int precision) {
    // to_chars would write lower-case "nan" and "inf", so these words are fixed here. The 400-byte
    // buffer holds the largest finite double in fixed form (309 integer digits) with eight
    // decimals.
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "INF" : "-INF";
    }
    std::array<char, 400> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                         std::chars_format::fixed, precision);
    std::string text = ec == std::errc() ? std::string(buffer.data(), end) : std::string("0");
    // An all-zero result, such as -0.00001 at four places giving "-0.0000", loses its sign.
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) {
        text.erase(0, 1);
    }
    return text;
}

// Truncation toward zero for a value meant as an integer: a value within a rounding error of an
// integer is that integer (70.7 °F is 2955 tenths of a kelvin offset, not 2954.999...). Nothing
// when no 64-bit integer holds it.
std::optional<long long> toInteger(double v) {
    if (!std::isfinite(v)) {
        return std::nullopt;
    }
    // Rounds when within a relative 1e-9 of an integer and truncates otherwise: 2954.9999999997
    // gives 2955, 2.7 gives 2 and -2.7 gives -2.
    const double nearest = std::round(v);
    const double t =
        std::fabs(v - nearest) <= 1e-9 * std::fmax(1.0, std::fabs(v)) ? nearest : std::trunc(v);
    // The bound sits below 2^63, so the cast is always defined.
    if (t < -9.2e18 || t > 9.2e18) {
        return std::nullopt;
    }
    return static_cast<long long>(t);
}

double roundHalfEven(double v) {
    // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 gives -2 because its
    // floor, -3, is odd.
    const double f = std::floor(v);
    const double d = v - f;
    if (d > 0.5) {
        return f + 1;
    }
    if (d < 0.5) {
        return f;
    }
    return std::fmod(f, 2.0) == 0.0 ? f : f + 1;
}

double toFahrenheit(double c) {
    return c * 1.8 + 32;
}
double fromFahrenheit(double f) {
    return (f - 32) / 1.8;
}

bool oneOf(int p, std::initializer_list<int> set) {
    return std::find(set.begin(), set.end(), p) != set.end();
}

// Parameters held in tenths: reads divide by 10 and writes multiply by 10. kNotNegative acts only
// on write, turning negatives into 0; ScaleOnWrite tests kTenths first.
const std::initializer_list<int> kTenths = {1,  2,  4,  14, 17, 18, 19, 20, 23, 24,
                                            25, 26, 27, 28, 30, 31, 32, 34, 41, 42,
                                            43, 44, 46, 47, 71, 76, 77, 107};
const std::initializer_list<int> kNotNegative = {51, 54, 56, 58, 59,  64, 65,
                                                 67, 68, 72, 75, 100, 101};

// ---- Dates: OLE automation date numbers are days since 30 December 1899.

struct DateTime {
    // The defaults are day 0 of the date numbers at midnight; parseTime leaves the date fields
    // alone, so a bare time keeps this day.
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12; validDate tests the month before this call, and && stops it otherwise.
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

bool validDate(int y, int m, int d) {
    return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(y, m);
}

bool validTime(int h, int mi, int s) {
    return h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && s >= 0 && s <= 59;
}

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
long long daysFromCivil(int y, int m, int d) {
    // Years are counted from March, so a leap day ends its year. The yy - 399 step floors the era
    // division for negative years, and an era of 400 years is 146097 days; daysFromCivil(1970, 1,
    // 1) is 0.
    const long long yy = y - (m <= 2 ? 1 : 0);
    const long long era = (yy >= 0 ? yy : yy - 399) / 400;
    const long long yoe = yy - era * 400;
    const long long mp = (m + 9) % 12;
    const long long doy = (153 * mp + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(long long z, int& y, int& m, int& d) {
    // The inverse of daysFromCivil: shift to the March-based count, split off 400-year eras, then
    // derive the year, the day of year and the month from March.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

// oleDate(1899, 12, 30) is then 0 and oleDate(1900, 1, 1) is 2.
const long long kOleEpoch = daysFromCivil(1899, 12, 30);

double oleDate(int y, int m, int d) {
    return static_cast<double>(daysFromCivil(y, m, d) - kOleEpoch);
}

// A date number back to a date and time: the whole days give the date (toward zero, as the
// number's sign says), the fraction's absolute value the time of day, to the nearest second.
std::optional<DateTime> fromOleDate(double v) {
    // Non-finite or out-of-range numbers are refused before any day arithmetic. For -1.25, whole
    // is -1, the day before day 0, and the fraction 0.25 is 06:00:00.
    if (!std::isfinite(v) || v < -693594.0 || v > 2958466.0) {
        return std::nullopt;
    }
    const double whole = std::trunc(v);
    long long seconds = std::llround(std::fabs(v - whole) * 86400.0);
    // A fraction that rounds to a full 86400 seconds stays 23:59:59 rather than reaching hour 24.
    seconds = std::min(seconds, 86399LL);
    DateTime t;
    civilFromDays(static_cast<long long>(whole) + kOleEpoch, t.year, t.month, t.day);
    t.hour = static_cast<int>(seconds / 3600);
    t.minute = static_cast<int>(seconds / 60 % 60);
    t.second = static_cast<int>(seconds % 60);
    if (!validDate(t.year, t.month, t.day)) {
        return std::nullopt;
    }
    return t;
}

// Digits only, 1 to `most` of them.
bool number(std::string_view s, int most, int& out) {
    // from_chars takes a leading '-', so signs are refused explicitly; the size limit makes an
    // hour of "007" fail while "7" passes.
    if (s.empty() || s.size() > static_cast<std::size_t>(most)) {
        return false;
    }
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && s.front() != '-' && s.front() != '+';
}

bool parseTime(std::string_view s, DateTime& t) {
    // Seconds are optional and default to 0, so "7:05" is 07:05:00; "24:00" fails validTime, and
    // "1:2:3:4" fails because "3:4" is not a number.
    const auto c1 = s.find(':');
    if (c1 == std::string_view::npos) {
        return false;
    }
    const auto c2 = s.find(':', c1 + 1);
    t.second = 0;
    if (!number(s.substr(0, c1), 2, t.hour) ||
        !number(
            s.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1),
            2, t.minute) ||
        (c2 != std::string_view::npos && !number(s.substr(c2 + 1), 2, t.second))) {
        return false;
    }
    return validTime(t.hour, t.minute, t.second);
}

bool parseDate(std::string_view s, DateTime& t) {
    // Month and day may have one or two digits and the year one to four; a third '-' leaves a day
    // that is not a number, so the text fails.
    const auto d1 = s.find('-');
    const auto d2 = d1 == std::string_view::npos ? d1 : s.find('-', d1 + 1);
    if (d2 == std::string_view::npos) {
        return false;
    }
    return number(s.substr(0, d1), 4, t.year) &&
           number(s.substr(d1 + 1, d2 - d1 - 1), 2, t.month) &&
           number(s.substr(d2 + 1), 2, t.day) && validDate(t.year, t.month, t.day);
}

// The date-time texts accepted when writing: "YYYY-MM-DD", "YYYY-MM-DD hh:mm[:ss]" (or with a
// 'T' between), "hh:mm[:ss]" (on 30 December 1899, the day of date number 0), or a date number
// as types 9 and 10 read.
std::optional<DateTime> parseDateTime(std::string_view text) {
    text = trimSpaces(text);
    // Any plain number is read as a date number first, even when the field is a time.
    if (const auto n = ParseReal(text)) {
        return fromOleDate(*n);
    }
    DateTime t;
    // The text is already trimmed, so only an inner space or 'T' splits date from time; spaces
    // after the split are trimmed too.
    const auto sep = text.find_first_of(" T");
    if (sep != std::string_view::npos) {
        if (!parseDate(text.substr(0, sep), t) || !parseTime(trimSpaces(text.substr(sep + 1)), t)) {
            return std::nullopt;
        }
        return t;
    }
    if (text.find(':') != std::string_view::npos) {
        return parseTime(text, t) ? std::optional<DateTime>(t) : std::nullopt;
    }
    return parseDate(text, t) ? std::optional<DateTime>(t) : std::nullopt;
}

std::string twoDigits(int v) {
    return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
}

std::string dateTimeText(const DateTime& t) {
    std::string year = std::to_string(t.year);
    // Years below 1000 are zero-padded, so 42 becomes "0042".
    year.insert(0, 4 - std::min<std::size_t>(4, year.size()), '0');
    return year + "-" + twoDigits(t.month) + "-" + twoDigits(t.day) + " " + twoDigits(t.hour) +
           ":" + twoDigits(t.minute) + ":" + twoDigits(t.second);
}

// ---- Fields.

std::size_t fieldSize(int type) {
    // Types without a fixed width give 0, which both callers treat as failure; text fields are
    // handled before this is used.
    switch (type) {
    case TypeByte:
    case TypeUnsignedByte:
    case TypeBits:
        return 1;
    case TypeUnsigned16:
    case TypeSigned16:
        return 2;
    case TypeTime:
        return 3;
    case TypeFloat:
    case TypeSigned32:
    case TypeDate:
        return 4;
    case TypeDateTime:
        return 7;
    default:
        return 0;
    }
}

bool fits(std::size_t length, int offset, std::size_t size) {
    // Compares against length - offset rather than offset + size, so no sum can wrap; with length
    // 4, offset 3 and size 2 it fails because 2 > 1.
    return offset >= 0 && static_cast<std::size_t>(offset) <= length &&
           size <= length - static_cast<std::size_t>(offset);
}

std::uint32_t bigEndian(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // n is at most 4 here, so the value fits 32 bits, and the first byte ends up most
        // significant.
        v = (v << 8) | b[at + i];
    }
    return v;
}

void putBigEndian(std::span<std::uint8_t> b, std::size_t at, std::size_t n, std::uint32_t v) {
    for (std::size_t i = 0; i < n; ++i) {
        // The lowest byte is written last; bits beyond n bytes are dropped.
        b[at + n - 1 - i] = static_cast<std::uint8_t>(v & 0xFF);
        v >>= 8;
    }
}

bool validMask(int mask) {
    return mask >= 1 && mask <= 255;
}

int lowestBit(int mask) {
    // The shift that brings a mask's field down to bit 0: mask 0x30 gives 4, so byte 0x25 reads
    // (0x20 >> 4) = 2. validMask runs first, since countr_zero(0) is 32.
    return std::countr_zero(static_cast<unsigned>(mask));
}

// The number a text stands for when written to a numeric field: the switch words anywhere in
// it first (so CONTROL is 1), then TextToNumber.
double numericText(std::string_view text) {
    const std::string u = upper(text);
    // "-ON" is tested before "ON" because it contains it; "OFF" gives 0, "-ON" gives -1, and
    // "12.5" falls through to 12.5.
    if (u.find("-ON") != std::string::npos) {
        return -1;
    }
    if (u.find("ON") != std::string::npos) {
        return 1;
    }
    if (u.find("OFF") != std::string::npos) {
        return 0;
    }
    return TextToNumber(text);
}

} // namespace

std::optional<double> ParseReal(std::string_view text) {
    text = trimSpaces(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0;
    // general accepts fixed and exponent forms. "inf" and "nan" parse but fail isfinite, and
    // "1e400" fails with result_out_of_range.
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

double TextToNumber(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    // Only the first word counts, cut at '%', so "45 %", "45%" and "45 degrees" all give 45; words
    // other than TRUE, ON and -ON give 0.
    text = text.substr(0, text.find(' '));
    text = text.substr(0, text.find('%'));
    if (const auto v = ParseReal(text)) {
        return *v;
    }
    const std::string u = upper(text);
    if (u == "TRUE" || u == "ON") {
        return 1;
    }
    if (u == "-ON") {
        return -1;
    }
    return 0;
}

std::string FormatFixed4(double value) {
    return formatFixed(value, 4);
}

std::string FormatFixed8(double value) {
    return formatFixed(value, 8);
}

double ScaleOnRead(double v, int p, bool tempsInF) {
    // The parameter selects the scaling: raw 215 with parameter 1 reads 21.5, and with parameter
    // 39 a raw 3000 reads (3000 - 2740) / 10 = 26 °C.
    if (oneOf(p, kTenths)) {
        return v / 10;
    }
    switch (p) {
    case 21:
        return v / 2;
    case 33:
    case 45:
        return v / 100;
    case 35:
    case 78:
        return v / 1000;
    case 39: {
        const double c = (v - 2740) / 10;
        return tempsInF ? toFahrenheit(c) : c;
    }
    case 81:
    case 82:
        return v * 0.005;
    case 95: {
        // On when both bytes of the 16-bit field are non-zero.
        const auto n = toInteger(v);
        // A value with no 64-bit integer counts as field 0, off. 51201 (0xC801) is on and 0x00FF
        // is off.
        const auto field = static_cast<std::uint16_t>(n ? static_cast<std::uint64_t>(*n) : 0U);
        return (field >> 8) != 0 && (field & 0xFF) != 0 ? 1 : 0;
    }
    case 98:
        return v * 0.00005;
    case 104:
        return v * 0.02;
    case 105: {
        // Raw 2150 reads 21.5 °C, or 70.7 °F when tempsInF is set.
        const double c = v / 100;
        return tempsInF ? toFahrenheit(c) : c;
    }
    case 110:
        return v * 0.0002;
    case 114:
        // The same clamp runs on write, so both directions stay within 16384..61951.
        return std::fmin(std::fmax(v, 16384.0), 61951.0);
    default:
        return v;
    }
}

double ScaleOnWrite(double v, int p, bool tempsInF) {
    // The inverse of ScaleOnRead for the same parameters, with limits added for some of them.
    if (oneOf(p, kTenths)) {
        return v * 10;
    }
    if (oneOf(p, kNotNegative)) {
        return v < 0 ? 0 : v;
    }
    switch (p) {
    case 21:
        // Reads halve this field, so the cap of 200 is a read value of 100; there is no lower
        // limit.
        return std::fmin(v * 2, 200.0);
    case 22:
        // Parameter 22 has no read scaling; writes are only kept within 0..100.
        return std::fmax(std::fmin(v, 100.0), 0.0);
    case 33:
    case 45:
        return v * 100;
    case 35:
    case 78:
        return v * 1000;
    case 39:
        return (tempsInF ? fromFahrenheit(v) : v) * 10 + 2740;
    case 81:
    case 82:
        return v / 0.005;
    case 95:
        // Any non-zero value writes 51201 (0xC801), with both bytes non-zero, so it reads back as
        // 1.
        return v != 0 ? 51201 : 0;
    case 98:
        return v / 0.00005;
    case 104:
        return v / 0.02;
    case 105:
        // 70.7 °F is 21.5 °C, which times 100 is 2150 up to rounding error; exact halves go to the
        // even integer.
        return roundHalfEven((tempsInF ? fromFahrenheit(v) : v) * 100);
    case 110:
        return v / 0.0002;
    case 114:
        return std::fmin(std::fmax(v, 16384.0), 61951.0);
    default:
        return v;
    }
}

std::string DecodeValue(std::span<const std::uint8_t> b, int offset, int type, int parameter,
                        bool tempsInF) {
    // Every failure, whether a bad type, a bad mask, an invalid date or a field past the buffer,
    // yields empty text.
    const std::size_t size = fieldSize(type);
    if (type == TypeText) {
        // Text needs only one byte in range. It reads up to parameter bytes, the buffer's end or
        // the first zero, whichever comes first.
        if (!fits(b.size(), offset, 1) || parameter <= 0) {
            return {};
        }
        const auto rest = b.subspan(static_cast<std::size_t>(offset));
        const auto field = rest.first(std::min(rest.size(), static_cast<std::size_t>(parameter)));
        const auto zero = std::find(field.begin(), field.end(), std::uint8_t{0});
        return std::string(field.begin(), zero);
    }
    if (size == 0 || !fits(b.size(), offset, size)) {
        return {};
    }
    const auto at = static_cast<std::size_t>(offset);
    double v = 0;
    switch (type) {
    case TypeByte:
    case TypeUnsignedByte:
        v = b[at];
        break;
    case TypeUnsigned16:
        v = bigEndian(b, at, 2);
        break;
    case TypeSigned16:
        // The conversion to int16 is modular, so 0xFFFE reads as -2.
        v = static_cast<std::int16_t>(bigEndian(b, at, 2));
        break;
    case TypeFloat:
        // The four bytes are the bits of an IEEE float; a NaN then reads "NAN" through
        // formatFixed.
        v = static_cast<double>(std::bit_cast<float>(bigEndian(b, at, 4)));
        break;
    case TypeSigned32:
        v = static_cast<std::int32_t>(bigEndian(b, at, 4));
        break;
    case TypeBits:
        if (!validMask(parameter)) {
            return {};
        }
        // Bit fields skip both scaling and fixed formatting: mask 0xF0 on byte 0x5A gives "5".
        return std::to_string((b[at] & parameter) >> lowestBit(parameter));
    case TypeDate: {
        const int y = static_cast<int>(bigEndian(b, at, 2));
        if (!validDate(y, b[at + 2], b[at + 3])) {
            return {};
        }
        // Bytes at+2 and at+3 are the month and day; the date number has eight decimals.
        return FormatFixed8(oleDate(y, b[at + 2], b[at + 3]));
    }
    case TypeTime:
        if (!validTime(b[at], b[at + 1], b[at + 2])) {
            return {};
        }
        // A time is a fraction of a day: 06:00:00 gives "0.25000000".
        return FormatFixed8((b[at] * 3600 + b[at + 1] * 60 + b[at + 2]) / 86400.0);
    case TypeDateTime: {
        DateTime t;
        t.year = static_cast<int>(bigEndian(b, at, 2));
        t.month = b[at + 2];
        t.day = b[at + 3];
        t.hour = b[at + 4];
        t.minute = b[at + 5];
        t.second = b[at + 6];
        if (!validDate(t.year, t.month, t.day) || !validTime(t.hour, t.minute, t.second)) {
            return {};
        }
        return dateTimeText(t);
    }
    default:
        return {};
    }
    // Every numeric type ends here: scaled by its parameter and written with four decimals.
    return FormatFixed4(ScaleOnRead(v, parameter, tempsInF));
}

bool EncodeValue(std::string_view text, std::span<std::uint8_t> buffer, int offset, int type,
                 int parameter, bool tempsInF) {
    // On every false return nothing in the buffer has been written, and on success only the
    // field's own bytes change.
    if (type == TypeText) {
        if (parameter <= 0) {
            return false;
        }
        // parameter counts the terminating zero, so 31 allows 30 characters. The zero follows the
        // text directly, so the field needs only length + 1 bytes.
        const std::string_view t = text.substr(0, static_cast<std::size_t>(parameter) - 1);
        if (!fits(buffer.size(), offset, t.size() + 1)) {
            return false;
        }
        const auto at = static_cast<std::size_t>(offset);
        std::memcpy(buffer.data() + at, t.data(), t.size());
        buffer[at + t.size()] = 0;
        return true;
    }
    const std::size_t size = fieldSize(type);
    if (size == 0 || !fits(buffer.size(), offset, size)) {
        return false;
    }
    const auto at = static_cast<std::size_t>(offset);
    switch (type) {
    case TypeBits: {
        if (!validMask(parameter)) {
            return false;
        }
        // TextToNumber reads here, not numericText. The value must fit the mask's width: mask 0xF0
        // allows 0..15, "16" fails, and the byte's other bits are kept.
        const auto v = toInteger(TextToNumber(text));
        const int shift = lowestBit(parameter);
        if (!v || *v < 0 || *v > (parameter >> shift)) {
            return false;
        }
        const int bits = (static_cast<int>(*v) << shift) & parameter;
        buffer[at] = static_cast<std::uint8_t>((buffer[at] & ~parameter) | bits);
        return true;
    }
    case TypeDate:
    case TypeTime:
    case TypeDateTime: {
        // A bare time written to TypeDate writes day 0's date; TypeTime keeps only the hour,
        // minute and second of any date text.
        const auto t = parseDateTime(text);
        if (!t) {
            return false;
        }
        if (type == TypeTime) {
            buffer[at] = static_cast<std::uint8_t>(t->hour);
            buffer[at + 1] = static_cast<std::uint8_t>(t->minute);
            buffer[at + 2] = static_cast<std::uint8_t>(t->second);
            return true;
        }
        // parseDateTime only yields years 1..9999, which two bytes hold.
        putBigEndian(buffer, at, 2, static_cast<std::uint32_t>(t->year));
        buffer[at + 2] = static_cast<std::uint8_t>(t->month);
        buffer[at + 3] = static_cast<std::uint8_t>(t->day);
        if (type == TypeDateTime) {
            buffer[at + 4] = static_cast<std::uint8_t>(t->hour);
            buffer[at + 5] = static_cast<std::uint8_t>(t->minute);
            buffer[at + 6] = static_cast<std::uint8_t>(t->second);
        }
        return true;
    }
    default:
        break;
    }
    const double v = ScaleOnWrite(numericText(text), parameter, tempsInF);
    if (type == TypeFloat) {
        // The negated test also refuses NaN, along with values beyond float range such as an
        // infinity produced by scaling.
        if (!(std::fabs(v) <= static_cast<double>(FLT_MAX))) {
            return false;
        }
        putBigEndian(buffer, at, 4, std::bit_cast<std::uint32_t>(static_cast<float>(v)));
        return true;
    }
    // An integer too wide for the field wraps: -1 in two bytes is 0xFFFF, and 70000 becomes
    // 0x1170.
    const auto n = toInteger(v);
    if (!n) {
        return false;
    }
    // The low bytes of the integer, as many as the field holds.
    putBigEndian(buffer, at, size, static_cast<std::uint32_t>(static_cast<std::uint64_t>(*n)));
    return true;
}

std::string ScaleReadText(std::string_view text, double scale) {
    // Scale 0 means none. Text that is not a number, such as a date-time, passes unchanged, while
    // "21.5000" with scale 10 gives "2.1500".
    if (scale == 0) {
        return std::string(text);
    }
    const auto v = ParseReal(text);
    return v ? FormatFixed4(*v / scale) : std::string(text);
}

std::string ScaleWriteText(std::string_view text, double scale) {
    // Unlike reading, any text is forced to a number: "2.15" with scale 10 gives "21.5000", and a
    // non-number gives "0.0000".
    if (scale == 0) {
        return std::string(text);
    }
    return FormatFixed4(TextToNumber(text) * scale);
}

std::string UnitsOf(int snvt, bool tempsInF) {
    // °F is given only for the two SNVTs that ScaleOnRead converts to Fahrenheit.
    if ((snvt == 39 || snvt == 105) && tempsInF) {
        return "\u00B0F";
    }
    switch (snvt) {
    case 1:
    case 48:
        return "Amps";
    case 2:
        return "mA";
    case 3:
    case 49:
        return "radians";
    case 4:
    case 50:
        return "radians/sec";
    case 5:
        return "kbtu";
    case 6:
        return "mbtu";
    case 8:
    case 9:
    case 51:
    case 52:
        return "counts";
    case 13:
        return "kWH";
    case 14:
        return "WHR";
    case 15:
        return "lt/sec";
    case 16:
        return "ml/sec ";
    case 17:
    case 54:
        return "meters";
    case 18:
        return "km";
    case 19:
        return "\u00B5m";
    case 20:
        return "mm";
    case 21:
    case 55:
    case 81:
        return "%";
    case 23:
    case 56:
        return "g";
    case 24:
        return "kg";
    case 25:
        return "tonnes";
    case 26:
        return "mg";
    case 27:
        return "W";
    case 28:
        return "kW";
    case 29:
    case 58:
        return "ppm";
    case 30:
        return "kPa";
    case 31:
    case 60:
        return "ohms";
    case 32:
        return "kohms";
    case 33:
        return "dB";
    case 34:
    case 35:
    case 62:
        return "m/s";
    case 39:
    case 105:
        return "\u00B0C";
    case 41:
    case 65:
        return "l";
    case 42:
        return "kl";
    case 43:
        return "ml";
    case 44:
        return "V";
    case 45:
        return "db \u00B5v";
    case 46:
        return "kV";
    case 47:
        return "mV";
    case 53:
        return "l/sec";
    case 57:
        return "watts";
    case 59:
        return "pascals";
    case 61:
        return "dBspl";
    case 63:
        return "C";
    case 64:
        return "sec";
    case 66:
        return "volts";
    case 67:
        return "btu";
    case 68:
        return "watt-hour";
    case 71:
    case 72:
        return "gsm";
    case 75:
    case 76:
    case 78:
        return "Hz";
    case 77:
        return "kHz";
    case 79:
        return "lux";
    case 100:
    case 101:
        return "kg/m3";
    case 102:
        return "rpm";
    case 104:
        return "degrees";
    case 107:
        return "secs";
    case 110:
        return "mm2";
    case 113:
        return "Pa";
    case 114:
        return "Hex";
    default:
        // SNVTs not listed have no units text.
        return {};
    }
}

} // namespace vnt::lonworks
