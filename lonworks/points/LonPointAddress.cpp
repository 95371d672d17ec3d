/*
 * Turns point-address text into numbers and back, checks those numbers, and handles the
 * device-object names that reach a controller object through its node's disable map and object
 * command. ParsePointAddress fills a TPointAddress without any range checks. PointAddressError
 * then judges it, and NodeAddressOf narrows domain, subnet and node to bytes only once every check
 * passes. For a device object, ParseDeviceObject yields a kind and number. DisableBitOf turns
 * those into a bit for DisableMapBit, and ObjectCommand packs them, with a value limited by
 * ObjectCommandValue, into five bytes.
 */
#include "LonPointAddress.h"

#include "LonValues.h"

#include <array>
#include <charconv>
#include <cmath>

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

std::string_view trimLeadingSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    return s;
}

// A decimal integer that fits an int: optional sign, digits, spaces around.
std::optional<int> decimal(std::string_view s) {
    s = trimSpaces(s);
    // from_chars does not accept a leading '+', so it is dropped here; "+-5" is refused so that
    // only one sign is ever taken.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') {
            return std::nullopt;
        }
    }
    int value = 0;
    // from_chars reports result_out_of_range for a value beyond int, so "99999999999" yields
    // nothing rather than a wrapped number; an all-space field or trailing text such as "12a" also
    // fails below.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

// The text up to `sep` (or all of it), and the rest after it (empty when there is none).
std::string_view cut(std::string_view& rest, char sep, bool& found) {
    const auto at = rest.find(sep);
    found = at != std::string_view::npos;
    const std::string_view head = rest.substr(0, at);
    rest = found ? rest.substr(at + 1) : std::string_view();
    return head;
}

bool equalsNoCase(char a, char b) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    return up(a) == up(b);
}

} // namespace

TPointAddress ParsePointAddress(std::string_view text) {
    TPointAddress a;
    // The pointers follow the text's field order, so the loop writes field i by index; the eighth
    // is filled after the loop because it ends at ',' or the end, not at ':'.
    std::array<int*, 8> fields = {&a.domain,   &a.subnet, &a.node,         &a.variableIndex,
                                  &a.snvtType, &a.offset, &a.variableType, &a.parameter};
    std::string_view rest = text;
    bool found = false;
    // Each of the first seven fields must be followed by ':'. For "0:1:5:10:70:0:2:0" the loop
    // takes 0,1,5,10,70,0,2 and leaves "0"; with only seven fields the seventh has no ':' after it
    // and the address is invalid.
    for (std::size_t i = 0; i < 7; ++i) {
        const std::string_view field = cut(rest, ':', found);
        const auto value = decimal(field);
        if (!found || !value) {
            return TPointAddress{};
        }
        *fields[i] = *value;
    }
    const auto last = decimal(cut(rest, ',', found));
    if (!last) {
        return TPointAddress{};
    }
    a.parameter = *last;
    // The address counts as valid from here on, so the optional parts never invalidate it; a scale
    // TextToNumber cannot read becomes 0, the same as no scale.
    a.valid = true;
    if (!found) {
        return a;
    }
    rest = trimLeadingSpaces(rest);
    a.scale = TextToNumber(cut(rest, ',', found));
    if (!found) {
        return a;
    }
    rest = trimLeadingSpaces(rest);
    const std::string_view device = cut(rest, ',', found);
    // "d-V3" is accepted as well as "D-V3"; "D-" alone sets hasDeviceObject with an empty name.
    // Anything after a third ',' is ignored.
    if (device.size() >= 2 && equalsNoCase(device[0], 'D') && device[1] == '-') {
        a.hasDeviceObject = true;
        a.deviceObject = std::string(device.substr(2, kMaxDeviceObjectName));
    }
    return a;
}

// The result parses back to the same eight fields: (0, 1, 5, 10, 70, 0, 2, 0) gives
// "0:1:5:10:70:0:2:0".
std::string FormatPointAddress(int domain, int subnet, int node, int variableIndex, int snvtType,
                               int offset, int variableType, int parameter) {
    std::string s;
    for (int v : {domain, subnet, node, variableIndex, snvtType, offset, variableType}) {
        s += std::to_string(v);
        s += ':';
    }
    s += std::to_string(parameter);
    return s;
}

std::string PointAddressError(const TPointAddress& a) {
    // The checks run in field order, so the message names the first bad field and later fields are
    // not examined.
    if (!a.valid) {
        return "Invalid Point Address. See the help file for proper formatting.";
    }
    if (a.domain < 0 || a.domain > 1) {
        return "Domain# in field 1 must be 0 or 1.";
    }
    if (a.subnet < 1 || a.subnet > 255) {
        return "Subnet in field 2 must be between 1 and 255.";
    }
    if (a.node < 1 || a.node > 127) {
        return "Node in field 3 must be between 1 and 127.";
    }
    if (a.variableIndex < 0 || a.variableIndex > 4095) {
        return "Variable Index in field 4 must be between 0 and 4095.";
    }
    if (a.snvtType < 0 || a.snvtType > 122) {
        return "SNVT Type in field 5 must be between 0 and 122 (0=custom).";
    }
    if (a.offset < 0 || a.offset > 255) {
        return "Variable Offset in field 6 must be between 0 and 255.";
    }
    if (a.variableType < 0 || a.variableType > kMaxVariableType) {
        return "Variable Type in field 7 must be between 0 and " +
               std::to_string(kMaxVariableType) + ".";
    }
    if (a.variableType == TypeBits) {
        if (a.parameter < 1 || a.parameter > 255) {
            return "Bit Mask in field 8 must be between 1 and 255.";
        }
    } else if (a.parameter < 0 || a.parameter > 122) {
        return "Parameter in field 8 must be between 0 and 122.";
    }
    return {};
}

std::optional<TPointNode> NodeAddressOf(const TPointAddress& a) {
    // The whole address must pass, which bounds domain to 0..1, subnet to 1..255 and node to
    // 1..127, so the byte casts below lose nothing.
    if (!PointAddressError(a).empty()) {
        return std::nullopt;
    }
    return TPointNode{static_cast<std::uint8_t>(a.domain), static_cast<std::uint8_t>(a.subnet),
                        static_cast<std::uint8_t>(a.node)};
}

std::string VariableKey(std::string_view text) {
    // For "0:1:5:10:70:0:2:0" the finds land at 1, 3, 5 and 8; pos steps past only the first
    // three, so the key is "0:1:5:10".
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        pos = text.find(':', pos);
        if (pos == std::string_view::npos) {
            return std::string(text);
        }
        if (i < 3) {
            ++pos;
        }
    }
    return std::string(text.substr(0, pos));
}

TDeviceObject ParseDeviceObject(std::string_view name) {
    TDeviceObject o;
    if (name.size() < 2) {
        return o;
    }
    const char letter =
        name[0] >= 'a' && name[0] <= 'z' ? static_cast<char>(name[0] - 32) : name[0];
    int number = 0;
    const std::string_view digits = name.substr(1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // from_chars accepts '-' for int, so "V-1" is refused here explicitly; digits is never empty
    // since size is at least 2. Leading zeros pass: "V007" is V7.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.front() == '-') {
        return o;
    }
    int kind = 0;
    int highest = 0;
    switch (letter) {
    case 'V':
        kind = KindV;
        highest = 50;
        break;
    case 'C':
        kind = KindC;
        highest = 50;
        break;
    case 'I':
        kind = KindI;
        highest = 12;
        break;
    case 'O':
        kind = KindO;
        highest = 12;
        break;
    case 'P':
        kind = KindP;
        highest = 10;
        break;
    default:
        return o;
    }
    if (number < 1 || number > highest) {
        return o;
    }
    o.valid = true;
    o.letter = letter;
    o.kind = kind;
    o.number = number;
    return o;
}

bool IsOnlineIndicator(std::string_view name) {
    return name.find("X1") != std::string_view::npos;
}

int DisableBitOf(const TDeviceObject& o) {
    // V1..V50 map to bits 0..49, I1..I12 to 50..61, O1..O12 to 62..73, P1..P10 to 74..83; C
    // objects get 0, the same bit as V1.
    switch (o.kind) {
    case KindV:
        return o.number - 1;
    case KindI:
        return o.number + 49;
    case KindO:
        return o.number + 61;
    case KindP:
        return o.number + 73;
    default:
        return 0;
    }
}

std::optional<bool> DisableMapBit(std::span<const std::uint8_t> map, int bit) {
    // Bits count from the most significant bit of each byte: bit 50 (I1) is in byte 6 at shift 7 -
    // 2 = 5, and a six-byte map yields nothing for it.
    if (bit < 0 || static_cast<std::size_t>(bit / 8) >= map.size()) {
        return std::nullopt;
    }
    return ((map[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1) != 0;
}

std::int16_t ObjectCommandValue(double number) {
    if (std::isnan(number)) {
        return 0;
    }
    // Clamping before the cast keeps the conversion defined: 40000.7 gives 32767, -3.9 gives -3,
    // and infinities clamp to the limits.
    const double limited = std::trunc(std::fmin(std::fmax(number, -32768.0), 32767.0));
    return static_cast<std::int16_t>(limited);
}

Bytes ObjectCommand(const TDeviceObject& o, bool disabled, std::int16_t value) {
    // The unsigned view gives the two's-complement bits: -2 becomes 0xFFFE and is sent as 0xFF,
    // 0xFE.
    const auto v = static_cast<std::uint16_t>(value);
    return Bytes{static_cast<std::uint8_t>(o.kind), static_cast<std::uint8_t>(o.number),
                 static_cast<std::uint8_t>(disabled ? 1 : 0), static_cast<std::uint8_t>(v >> 8),
                 static_cast<std::uint8_t>(v & 0xFF)};
}

} // namespace vnt::lonworks
