/*
 * Builds and reads the panel protocol's texts: checksums and hexadecimal helpers, framed requests,
 * the poll and line-handshake texts, command bodies, and parsers for answers and backup lines. A
 * body is the panel as a hexadecimal byte, a two-character command and its parameters, and
 * FrameRequest wraps it for the wire. SwitchValue is the shared number reader that TwoDigits, the
 * address parser and the trend list all build on. Everything is stateless apart from constant
 * tables.
 */
#include "IlcProtocol.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace vnt::lighting {

namespace {

// Upper case only: HexToInt searches this table, so a lower-case digit is not found and the whole
// text reads as 0.
constexpr char kDigits[] = "0123456789ABCDEF";

std::string Panel(int panel) {
    return HexByte(panel);
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12 here; ParsePanelClock tests the month range before this call in the same ||
    // chain.
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// Two characters as a whole decimal number, or -1.
int TwoDigits(std::string_view text, std::size_t at) {
    if (at + 2 > text.size()) {
        return -1;
    }
    const std::string_view pair = text.substr(at, 2);
    // Two spaces read as 0: SwitchValue trims them to an empty text, from_chars reads nothing and
    // gives 0, and spaces count as digits below.
    const int v = SwitchValue(pair);
    // The pair must really be a number: "ON" reads as 1 through the switch words, " 5" as 5.
    const bool digits = std::all_of(pair.begin(), pair.end(), [](char c) {
        return c == ' ' || (c >= '0' && c <= '9');
    });
    return digits ? v : -1;
}

} // namespace

std::uint8_t Checksum(std::string_view body) {
    if (body.empty()) {
        return 0;
    }
    // Worked on "FE92": 46, then rotl 8C + 45 = D1, then A3 + 39 = DC, then B9 + 32 = EB, the
    // checksum in kLineFree.
    unsigned c = static_cast<unsigned char>(body.front());
    for (std::size_t i = 1; i < body.size(); ++i) {
        c = ((c << 1) | (c >> 7)) & 0xFFu;
        c = (c + static_cast<unsigned char>(body[i])) & 0xFFu;
    }
    return static_cast<std::uint8_t>(c);
}

std::string HexByte(int value) {
    // The cast to unsigned before masking makes negative values wrap: -1 gives "FF", and 300
    // (0x12C) gives "2C".
    const unsigned v = static_cast<unsigned>(value) & 0xFFu;
    return {kDigits[v >> 4], kDigits[v & 0xFu]};
}

std::string HexWord(int value) {
    const unsigned v = static_cast<unsigned>(value) & 0xFFFFu;
    // 0x1234 gives "12" + "34"; values above 16 bits lose their high bits first.
    return HexByte(static_cast<int>(v >> 8)) + HexByte(static_cast<int>(v & 0xFFu));
}

int HexToInt(std::string_view text) {
    // At most four digits, so the value stays within 0..0xFFFF. Failure and "0000" both give 0,
    // which is why ParseRestoreLine tests for "0000" separately.
    if (text.empty() || text.size() > 4) {
        return 0;
    }
    int value = 0;
    for (char c : text) {
        const char* at = std::find(kDigits, kDigits + 16, c);
        if (at == kDigits + 16) {
            return 0;
        }
        value = value * 16 + static_cast<int>(at - kDigits);
    }
    return value;
}

int SwitchValue(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    // Trimming, then cutting at a space, then at '%': "  75% full" becomes "75% full", then "75%",
    // then "75", which reads as 75.
    text = text.substr(0, text.find(' '));
    text = text.substr(0, text.find('%'));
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
    int value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars takes a leading '-' but not '+', so '+' is stepped over: "+12" gives 12, while
    // "+" alone leaves first == last and gives 0.
    if (!text.empty() && text.front() == '+') {
        ++first;
    }
    const auto [end, ec] = std::from_chars(first, last, value);
    // Trailing text ("12abc"), an empty text and values beyond int (from_chars reports out of
    // range) all give 0.
    if (ec != std::errc() || end != last || first == last) {
        return 0;
    }
    return value;
}

bool IsHexText(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        // The unsigned char cast keeps bytes above 127 within isxdigit's domain; both letter cases
        // pass.
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
}

bool FitsFrame(std::string_view body) {
    return !body.empty() && body.size() <= kMaxBodyLength &&
           std::all_of(body.begin(), body.end(),
                       [](char c) { return c >= ' ' && c <= '~' && c != ':' && c != '['; });
}

std::string FrameRequest(std::string_view body) {
    std::string out;
    // The six extra characters are FF, '+', '[', two checksum digits and ':', the same six that
    // kMaxRawLength allows for.
    out.reserve(body.size() + 6);
    out += '\xFF';
    out += "+[";
    out += body;
    // The checksum covers only the body, not the "+[" in front of it.
    out += HexByte(Checksum(body));
    out += ':';
    return out;
}

std::string LineRequest() {
    return std::string(1, '\xFF') + std::string(kLineRequestText);
}

std::string LineRelease() {
    return std::string(1, '\xFF') + std::string(kLineReleaseText);
}

std::string PollInputsRequest(int panel) {
    // For panel 1 this gives "+[0109--:", with "--" where a checksum would stand and no leading
    // FF.
    return "+[" + Panel(panel) + "09--:";
}

std::string PollOutputsRequest(int panel) {
    return "+[" + Panel(panel) + "07--:";
}

std::string BodyStatus(int panel) {
    return Panel(panel) + "01";
}

std::string BodySwitchOutput(int panel, int output, bool on) {
    // The clamp to 0..999 keeps the pad count non-negative: output 5 becomes "005", so switching
    // panel 13 on gives "0D02005".
    std::string number = std::to_string(std::clamp(output, 0, 999));
    number.insert(0, 3 - number.size(), '0');
    return Panel(panel) + (on ? "02" : "03") + number;
}

std::string BodySweep(int panel, bool on) {
    return Panel(panel) + (on ? "04" : "05");
}

std::string BodyReadOutputs(int panel) {
    return Panel(panel) + "07";
}

std::string BodyReadInputs(int panel) {
    return Panel(panel) + "09";
}

std::string BodyOpenCloseTimes(int panel) {
    return Panel(panel) + "23";
}

std::string BodyReadMemory(int panel, int address, int count) {
    // LL is the count less one: 64 bytes from 0x0100 of panel 1 gives "0131" "0100" "3F"; 256
    // bytes gives "FF".
    return Panel(panel) + "31" + HexWord(address) + HexByte(count - 1);
}

std::string BodyWriteMemory(int panel, int address, std::string_view hexData) {
    // count is the number of hexadecimal byte pairs; 512 digits make 256 bytes and an LL of "FF",
    // the longest body kMaxBodyLength allows.
    const int count = static_cast<int>(hexData.size() / 2);
    return Panel(panel) + "30" + HexWord(address) + HexByte(count - 1) + std::string(hexData);
}

std::string BodyIoCount(int panel) {
    return Panel(panel) + "83";
}

std::string BodyName(int panel) {
    return Panel(panel) + "91";
}

std::string CleanReply(std::string_view captured) {
    // "\r\nABC *\r\n" is cut at the '*' to "\r\nABC ", its CR and LF become spaces, and trimming
    // leaves "ABC"; a reply that is all spaces or control characters gives an empty text.
    std::string out(captured.substr(0, captured.find('*')));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 32) {
            c = ' ';
        }
    }
    const std::size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    const std::size_t last = out.find_last_not_of(' ');
    return out.substr(first, last - first + 1);
}

std::uint8_t InputStateOf(char c) {
    switch (c) {
    case '1':
        return 1;
    case '2':
        return 2;
    case '3':
        return 3;
    default:
        return 0;
    }
}

std::optional<TPanelClock> ParsePanelClock(std::string_view cleanReply) {
    // The ten characters read below are hour, minute, month, day and year pairs, so
    // "1230061524..." reads 12:30 on the 15th of June.
    if (cleanReply.size() <= 35) {
        return std::nullopt;
    }
    TPanelClock clock;
    clock.hour = TwoDigits(cleanReply, 0);
    clock.minute = TwoDigits(cleanReply, 2);
    clock.month = TwoDigits(cleanReply, 4);
    clock.day = TwoDigits(cleanReply, 6);
    const int y = TwoDigits(cleanReply, 8);
    if (clock.hour < 0 || clock.minute < 0 || clock.month < 0 || clock.day < 0 || y < 0) {
        return std::nullopt;
    }
    // Two-digit years 80 to 99 fall in the 1900s and 00 to 79 in the 2000s.
    clock.year = y > 79 ? 1900 + y : 2000 + y;
    if (clock.hour > 23 || clock.minute > 59 || clock.month < 1 || clock.month > 12 ||
        clock.day < 1 || clock.day > DaysInMonth(clock.year, clock.month)) {
        return std::nullopt;
    }
    return clock;
}

std::vector<int> ParseTrendList(std::string_view text) {
    std::vector<int> panels;
    std::size_t start = 0;
    // "3,99,5" gives 3 and 5, since 99 is skipped; "3,,5" gives only 3, since the empty item ends
    // the list; duplicates are kept; at most eight values are taken.
    while (panels.size() < 8) {
        const std::size_t comma = text.find(',', start);
        const std::string_view item =
            text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        if (item.empty()) {
            break;
        }
        const int value = SwitchValue(item);
        // Only real panel numbers: a number above 64 names no panel that could be sampled.
        if (value > 0 && value <= kMaxPanels) {
            panels.push_back(value);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return panels;
}

TRestoreLine ParseRestoreLine(std::string_view line) {
    TRestoreLine r;
    const std::size_t colon = line.find(':');
    // Without a ':' the whole line is taken as address text and the data stay empty, which is then
    // reported as BadData.
    r.addressText = std::string(line.substr(0, colon));
    if (Upper(r.addressText) != "0000") {
        // "0000" skips this step and keeps address 0, because HexToInt's 0 also means failure.
        // Other texts that HexToInt refuses, lower-case ones included, are reported as
        // InvalidAddress.
        r.address = HexToInt(r.addressText);
        if (r.address == 0) {
            r.problem = TRestoreLine::Problem::InvalidAddress;
            return r;
        }
    }
    std::string_view data = colon == std::string_view::npos ? std::string_view{}
                                                            : line.substr(colon + 1);
    data = data.substr(0, data.find('\r'));
    // 512 digits is 256 bytes, the most one memory write body carries.
    if (data.empty() || data.size() % 2 != 0 || data.size() > 512 || !IsHexText(data)) {
        r.problem = TRestoreLine::Problem::BadData;
        return r;
    }
    r.data = Upper(data);
    // A line starting at FF80 with 256 bytes would end at 0x10080, past 0x10000, so it is marked
    // OutOfMemory; its address and data are still filled in.
    if (r.address + static_cast<int>(data.size() / 2) > 0x10000) {
        r.problem = TRestoreLine::Problem::OutOfMemory;
    }
    return r;
}

bool IsBackupChunk(std::string_view cleanReply, int count) {
    // count 64 needs exactly 128 hexadecimal digits; any other length or a non-hex character
    // refuses the chunk.
    return count > 0 && cleanReply.size() == static_cast<std::size_t>(2 * count) &&
           IsHexText(cleanReply);
}

bool IsDialString(std::string_view text) {
    static constexpr std::string_view allowed = "0123456789 ,-()+*#WPT@!wpt";
    // Lower-case w, p and t pass as well, and an empty text passes because all_of holds on no
    // characters.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return allowed.find(c) != std::string_view::npos; });
}

} // namespace vnt::lighting
