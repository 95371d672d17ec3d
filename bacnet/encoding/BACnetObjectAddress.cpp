/*
 * Converts between the host's text point addresses and ObjectAddress records, and writes
 * DeviceBinding records as text. ParseObjectAddress hands the text to parse, which works through
 * it in order: the bracketed network and router, then the device and object parts split at the
 * first "-", then the object type, instance, property and data type. Last comes the device MAC,
 * read through device, ipAddress, hexOctets and decimal. FormatObjectAddress and
 * FormatDeviceAddress go the other way, using hexJoined and deviceText for MACs and objectTypeText
 * for the type.
 */
#include "BACnetObjectAddress.h"

#include "BACnetNames.h"
#include "BACnetTags.h"

#include <cctype>
#include <charconv>
#include <optional>

namespace vnt::bacnet {

namespace {

constexpr std::size_t MaxAddressRouterLength = 16;
constexpr std::uint32_t MaxProperty = 0x3FFFFF;

// A plain decimal number (digits only) no larger than max.
std::optional<std::uint64_t> decimal(std::string_view s, std::uint64_t max) {
    // At most 19 digits, so any accepted text fits in 64 bits before the max check. from_chars
    // also refuses signs and spaces, and ptr must reach the end of the text, so "12a" fails.
    if (s.empty() || s.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), value, 10);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size() || value > max)
        return std::nullopt;
    return value;
}

// "a.b.c.d" with an optional ":port"; 4 address octets and 2 port octets.
std::optional<Octets> ipAddress(std::string_view s) {
    // Used when no ":port" is given. The port is always appended as two octets, high first, so the
    // result has six octets in all.
    std::uint64_t port = 0xBAC0;
    if (const auto colon = s.find(':'); colon != std::string_view::npos) {
        const auto p = decimal(s.substr(colon + 1), 0xFFFF);
        if (!p)
            return std::nullopt;
        port = *p;
        s = s.substr(0, colon);
    }
    Octets out;
    for (int i = 0; i < 4; ++i) {
        const auto dot = s.find('.');
        // The first three octets must be followed by a dot and the fourth must not: "1.2.3" fails
        // at the third octet and "1.2.3.4.5" fails at the fourth.
        if ((i < 3) == (dot == std::string_view::npos))
            return std::nullopt;
        const auto octet = decimal(s.substr(0, dot), 255);
        if (!octet)
            return std::nullopt;
        out.push_back(static_cast<char>(*octet));
        s = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
    }
    out.push_back(static_cast<char>(port >> 8));
    out.push_back(static_cast<char>(port & 0xFF));
    return out;
}

// Hex octets separated by ":" ("0A:1B"), each one or two digits.
std::optional<Octets> hexOctets(std::string_view s, std::size_t maxOctets) {
    Octets out;
    while (true) {
        const auto colon = s.find(':');
        const std::string_view part = s.substr(0, colon);
        // Empty parts make "0A::1B" and a trailing ":" fail. The size check comes before the push,
        // so more than maxOctets parts fail.
        if (part.empty() || part.size() > 2 || out.size() >= maxOctets)
            return std::nullopt;
        unsigned value = 0;
        const auto res = std::from_chars(part.data(), part.data() + part.size(), value, 16);
        if (res.ec != std::errc() || res.ptr != part.data() + part.size())
            return std::nullopt;
        out.push_back(static_cast<char>(value));
        if (colon == std::string_view::npos)
            return out;
        s = s.substr(colon + 1);
    }
}

std::optional<Octets> device(std::string_view s) {
    if (!s.empty() && s.front() == '@')
        s.remove_prefix(1);
    // Dots are tested before colons because an IP form with ":port" contains both. A plain number
    // becomes one octet, 0 to 254, and the optional "@" is the one FormatDeviceAddress writes.
    if (s.find('.') != std::string_view::npos)
        return ipAddress(s);
    if (s.find(':') != std::string_view::npos)
        return hexOctets(s, MaxMacLength);
    const auto number = decimal(s, 254);
    if (!number)
        return std::nullopt;
    return Octets(1, static_cast<char>(*number));
}

std::string hexJoined(std::string_view octets) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < octets.size(); ++i) {
        if (i > 0)
            out += ':';
        const auto v = static_cast<std::uint8_t>(octets[i]);
        out += digits[v >> 4];
        out += digits[v & 0x0F];
    }
    return out;
}

// A one-octet MAC is written as a decimal number and any other length as colon-separated hex,
// matching the decimal and hex forms that device reads.
std::string deviceText(std::string_view mac) {
    if (mac.size() == 1)
        return std::to_string(static_cast<std::uint8_t>(mac[0]));
    return hexJoined(mac);
}

// Types outside the mnemonic table are written as "PROP" plus the number, the form parse reads
// back with its "#".
std::string objectTypeText(std::int32_t type) {
    if (type >= 0 && type < ObjectTypeCount)
        return ObjectTypeMnemonic(type);
    return "PROP" + std::to_string(type);
}

bool parse(std::string_view text, ObjectAddress& a) {
    // 1. Network in brackets, with an optional router before "-".
    if (const auto close = text.find(']'); close != std::string_view::npos) {
        const auto open = text.find('[');
        if (open == std::string_view::npos || open > close)
            return false;
        // "[0A:1B-1000]" gives router octets 0A and 1B and network 1000, while "[1000]" gives the
        // network only. A router with neither "." nor ":" leaves routerMac empty.
        const std::string_view bracket = text.substr(open + 1, close - open - 1);
        const auto dash = bracket.find('-');
        const auto network =
            decimal(dash == std::string_view::npos ? bracket : bracket.substr(dash + 1), 0xFFFF);
        if (!network)
            return false;
        a.network = static_cast<std::uint16_t>(*network);
        if (dash != std::string_view::npos) {
            const std::string_view router = bracket.substr(0, dash);
            if (router.find('.') != std::string_view::npos) {
                const auto ip = ipAddress(router);
                if (!ip)
                    return false;
                a.routerMac = *ip;
            } else if (router.find(':') != std::string_view::npos) {
                const auto hex = hexOctets(router, MaxAddressRouterLength);
                if (!hex)
                    return false;
                a.routerMac = *hex;
            }
        }
        text = text.substr(close + 1);
    }
    // 2. Device and object parts.
    const auto dash = text.find('-');
    if (dash == std::string_view::npos || dash == 0)
        return false;
    const std::string_view devicePart = text.substr(0, dash);
    // Copied so it can be uppercased, which lets mnemonics and "PROP" match in any case.
    std::string object(text.substr(dash + 1));
    if (object.size() <= 1)
        return false;
    for (char& c : object)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // 3. Object type.
    std::string_view rest = object;
    // Taken from the whole object text, so FormatObjectAddress can leave the "#" out again.
    a.noHash = object.find('#') == std::string::npos;
    bool typed = false;
    for (int type = 0; type < ObjectTypeCount && !typed; ++type) {
        const std::string mnemonic = ObjectTypeMnemonic(type);
        if (rest.starts_with(mnemonic)) {
            a.objectType = type;
            rest.remove_prefix(mnemonic.size());
            if (const auto hash = rest.find('#'); hash != std::string_view::npos)
                rest.remove_prefix(hash + 1);
            typed = true;
        }
    }
    if (!typed) {
        if (!rest.starts_with("PROP"))
            return false;
        const auto hash = rest.find('#');
        if (hash == std::string_view::npos)
            return false;
        // The number between "PROP" and "#" must be 0 to 1023, so "PROP1024#1" fails.
        const auto type = decimal(rest.substr(4, hash - 4), 0x3FF);
        if (!type)
            return false;
        a.objectType = static_cast<std::int32_t>(*type);
        rest.remove_prefix(hash + 1);
    }
    // 4. Instance, property and data type.
    const auto colon = rest.find(':');
    const auto instance = decimal(rest.substr(0, colon), MaxInstance);
    if (!instance)
        return false;
    a.instance = static_cast<std::int32_t>(*instance);
    if (colon != std::string_view::npos) {
        std::string_view tail = rest.substr(colon + 1);
        const auto dot = tail.find('.');
        const auto property = decimal(tail.substr(0, dot), MaxProperty);
        if (!property)
            return false;
        a.property = static_cast<std::int32_t>(*property);
        // A trailing "." with nothing after it is accepted and leaves dataType at 16. For example,
        // "5-AVAL#3:85.4" gives device octet 5, type 2, instance 3, property 85 and data type 4.
        if (dot != std::string_view::npos && dot + 1 < tail.size()) {
            const auto dataType = decimal(tail.substr(dot + 1), 0x7FFFFFFF);
            if (!dataType)
                return false;
            a.dataType = static_cast<std::int32_t>(*dataType);
        }
    }
    // 5. Device.
    const auto mac = device(devicePart);
    if (!mac)
        return false;
    a.mac = *mac;
    return true;
}

} // namespace

bool ParseObjectAddress(std::string_view text, ObjectAddress& out) {
    // Reset before parsing into a local record, so on failure out holds its defaults and is never
    // half-filled.
    out = ObjectAddress{};
    ObjectAddress parsed;
    if (!parse(text, parsed))
        return false;
    out = parsed;
    return true;
}

std::string FormatObjectAddress(const ObjectAddress& a) {
    std::string text;
    if (a.network != 0) {
        text += '[';
        // Only a six-octet router is written. With network 0 there are no brackets, so no router
        // is written either.
        if (a.routerMac.size() == 6)
            text += hexJoined(a.routerMac) + "-";
        text += std::to_string(a.network) + "]";
    }
    text += deviceText(a.mac);
    text += "-" + objectTypeText(a.objectType);
    // A "PROP" type always takes its "#": without it the type and instance digits would run
    // together.
    const bool prop = a.objectType < 0 || a.objectType >= ObjectTypeCount;
    // With noHash and a standard type, the text ends at the instance, without property or data
    // type.
    if (a.noHash && !prop)
        return text + std::to_string(a.instance);
    text += "#" + std::to_string(a.instance);
    if (a.property != -1) {
        text += ":" + std::to_string(a.property);
        // 16 is the no-tag default, so it is left out and parses back as 16.
        if (a.dataType != 16)
            text += "." + std::to_string(a.dataType);
    }
    return text;
}

std::string FormatDeviceAddress(const DeviceBinding& b) {
    std::string text;
    if (b.network != 0)
        text += "[" + std::to_string(b.network) + "]";
    const bool prop = b.objectType < 0 || b.objectType >= ObjectTypeCount;
    // No router is written here, and "#" appears only for PROP types: network 5, MAC octet 7, type
    // 8 and instance 100 give "[5]@7-DEV100".
    return text + "@" + deviceText(b.mac) + "-" + objectTypeText(b.objectType) + (prop ? "#" : "") +
           std::to_string(b.instance);
}

} // namespace vnt::bacnet
