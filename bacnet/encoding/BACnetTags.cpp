/*
 * Writes and reads the BACnet tag-length-value encoding. Each Encode function appends a header
 * built by EncodeTag, followed by its content octets, to an Octets buffer. DecodeTagHeader reads
 * one header from a Cursor, giving the tag number, class, and either the length or an opening or
 * closing mark; the caller then passes the content octets to the matching Decode function. The
 * date and time helpers convert between BACnetDateTime and the four-octet forms that EncodeDate
 * and EncodeTime take.
 */
#include "BACnetTags.h"

#include <bit>
#include <chrono>
#include <cstring>

namespace vnt::bacnet {

namespace {

void put(Octets& out, std::uint32_t octet) {
    out.push_back(static_cast<char>(octet & 0xFF));
}

// Read through uint8_t so that octets of 0x80 and above are not sign-extended when combined into
// larger values.
std::uint8_t at(std::string_view s, std::size_t i) {
    return static_cast<std::uint8_t>(s[i]);
}

// Application tags always carry their type's standard number and ignore tagNumber; only context
// tags use the caller's number.
std::uint32_t appTag(int tagClass, std::uint32_t tagNumber, std::uint32_t standard) {
    return tagClass == ContextClass ? tagNumber : standard;
}

// Big-endian octets of value with leading zero octets removed (at least one octet).
Octets unsignedContent(std::uint64_t value) {
    Octets content;
    bool started = false;
    for (int shift = 56; shift >= 0; shift -= 8) {
        const auto octet = static_cast<std::uint32_t>((value >> shift) & 0xFF);
        // The shift == 0 case keeps one octet for zero: 0 gives 00, and 0x0102 gives 01 02.
        if (octet != 0 || started || shift == 0) {
            put(content, octet);
            started = true;
        }
    }
    return content;
}

} // namespace

void EncodeTag(Octets& out, int tagClass, std::uint32_t tagNumber, std::uint32_t length) {
    // The low three bits hold the length when it is 0 to 4, or 5 to say that an extended length
    // follows. The class bit is 0x08, and the tag number fills the high four bits, where 15 means
    // the number follows in the next octet.
    std::uint32_t first = length <= 4 ? length : 5;
    if (tagClass == ContextClass)
        first |= 0x08;
    if (tagNumber > 14) {
        put(out, 0xF0 | first);
        put(out, tagNumber);
    } else {
        put(out, (tagNumber << 4) | first);
    }
    if (length <= 4)
        return;
    // One octet covers up to 253 because 254 and 255 mark the two- and four-octet forms. For
    // example, 10 gives 0A, 300 gives FE 01 2C, and 70000 gives FF 00 01 11 70.
    if (length <= 253) {
        put(out, length);
    } else if (length <= 65535) {
        put(out, 0xFE);
        put(out, length >> 8);
        put(out, length);
    } else {
        put(out, 0xFF);
        put(out, length >> 24);
        put(out, length >> 16);
        put(out, length >> 8);
        put(out, length);
    }
}

// 0x0E is the context class bit plus 6, which DecodeTagHeader reads back as an opening tag;
// EncodeClosingTag uses 7 the same way.
void EncodeOpeningTag(Octets& out, std::uint32_t tagNumber) {
    if (tagNumber > 14) {
        put(out, 0xFE);
        put(out, tagNumber);
    } else {
        put(out, (tagNumber << 4) | 0x0E);
    }
}

void EncodeClosingTag(Octets& out, std::uint32_t tagNumber) {
    if (tagNumber > 14) {
        put(out, 0xFF);
        put(out, tagNumber);
    } else {
        put(out, (tagNumber << 4) | 0x0F);
    }
}

void EncodeNull(Octets& out, int tagClass, std::uint32_t tagNumber) {
    EncodeTag(out, tagClass, appTag(tagClass, tagNumber, TagNull), 0);
}

// An application boolean holds its value in the length field and has no content octet. A context
// boolean has length 1 and one content octet of 0 or 1.
void EncodeBoolean(Octets& out, int tagClass, std::uint32_t tagNumber, bool value) {
    if (tagClass == ContextClass) {
        EncodeTag(out, tagClass, tagNumber, 1);
        put(out, value ? 1 : 0);
    } else {
        EncodeTag(out, tagClass, TagBoolean, value ? 1 : 0);
    }
}

void EncodeUnsigned(Octets& out, int tagClass, std::uint32_t tagNumber, std::uint64_t value) {
    const Octets content = unsignedContent(value);
    EncodeTag(out, tagClass, appTag(tagClass, tagNumber, TagUnsigned),
              static_cast<std::uint32_t>(content.size()));
    out += content;
}

void EncodeSigned(Octets& out, int tagClass, std::uint32_t tagNumber, std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    // Fewest octets whose top bit still carries the sign.
    int octets = 8;
    // Drops an octet while all bits from the top bit of the shorter form upward are 0 or all are
    // 1. For example, 127 gives 7F, 128 gives 00 80, -1 gives FF, and -129 gives FF 7F.
    while (octets > 1) {
        const int topShift = (octets - 1) * 8 - 1;
        const std::uint64_t rest = bits >> topShift;
        const std::uint64_t allOnes = ~std::uint64_t{0} >> topShift;
        if (rest == 0 || rest == allOnes)
            --octets;
        else
            break;
    }
    EncodeTag(out, tagClass, appTag(tagClass, tagNumber, TagSigned),
              static_cast<std::uint32_t>(octets));
    for (int i = octets - 1; i >= 0; --i)
        put(out, static_cast<std::uint32_t>(bits >> (i * 8)));
}

void EncodeReal(Octets& out, int tagClass, std::uint32_t tagNumber, float value) {
    EncodeTag(out, tagClass, appTag(tagClass, tagNumber, TagReal), 4);
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8)
        put(out, bits >> shift);
}

void EncodeDouble(Octets& out, int tagClass, std::uint32_t tagNumber, double value) {
    EncodeTag(out, tagClass, appTag(tagClass, tagNumber, TagDouble), 8);
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8)
        put(out, static_cast<std::uint32_t>(bits >> shift));
}

void EncodeOctetString(Octets& out, int tagClass, std::uint32_t tagNumber, std::string_view value) {
    EncodeTag(out, tagClass, appTag(tagClass, tagNumber, TagOctetString),
              static_cast<std::uint32_t>(value.size()));
    out += value;
}

void EncodeCharacterString(Octets& out, int tagClass, std::uint32_t tagNumber,
                           std::string_view value) {
    // The length counts the character-set octet written first, so "abc" has length 4.
    EncodeTag(out, tagClass, appTag(tagClass, tagNumber, TagCharacterString),
              static_cast<std::uint32_t>(value.size() + 1));
    put(out, 0); // ANSI X3.4
    out += value;
}

void EncodeBitString(Octets& out, int tagClass, std::uint32_t tagNumber, std::string_view bits) {
    const std::size_t n = bits.size();
    Octets content;
    // The first content octet is the number of unused bits in the last octet, and bit i of the
    // text is packed from the high end of each octet. For example, "101" gives 05 A0, and any
    // character other than '1' counts as 0.
    put(content, n % 8 == 0 ? 0 : static_cast<std::uint32_t>(8 - n % 8));
    content.append((n + 7) / 8, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        if (bits[i] == '1')
            content[1 + i / 8] = static_cast<char>(static_cast<std::uint8_t>(content[1 + i / 8]) |
                                                   (0x80u >> (i % 8)));
    }
    EncodeTag(out, tagClass, appTag(tagClass, tagNumber, TagBitString),
              static_cast<std::uint32_t>(content.size()));
    out += content;
}

void EncodeEnumerated(Octets& out, int tagClass, std::uint32_t tagNumber, std::uint64_t value) {
    const Octets content = unsignedContent(value);
    EncodeTag(out, tagClass, appTag(tagClass, tagNumber, TagEnumerated),
              static_cast<std::uint32_t>(content.size()));
    out += content;
}

void EncodeDate(Octets& out, int tagClass, std::uint32_t tagNumber, std::string_view octets) {
    // Only an exact four-octet value is written; any other size yields a tag of length 0 with no
    // content.
    const bool whole = octets.size() == 4;
    EncodeTag(out, tagClass, appTag(tagClass, tagNumber, TagDate), whole ? 4 : 0);
    if (whole)
        out += octets;
}

void EncodeTime(Octets& out, int tagClass, std::uint32_t tagNumber, std::string_view octets) {
    const bool whole = octets.size() == 4;
    EncodeTag(out, tagClass, appTag(tagClass, tagNumber, TagTime), whole ? 4 : 0);
    if (whole)
        out += octets;
}

bool EncodeObjectIdentifier(Octets& out, int tagClass, std::uint32_t tagNumber,
                            std::uint32_t objectType, std::uint32_t instance) {
    // Out-of-range values write nothing and return false. The type fills the top ten bits and the
    // instance the low 22, so type 8 with instance 1234 gives 02 00 04 D2.
    if (objectType > MaxObjectType || instance > MaxInstance)
        return false;
    EncodeTag(out, tagClass, appTag(tagClass, tagNumber, TagObjectIdentifier), 4);
    const std::uint32_t value = (objectType << 22) | instance;
    for (int shift = 24; shift >= 0; shift -= 8)
        put(out, value >> shift);
    return true;
}

bool DecodeTagHeader(Cursor& cursor, TagHeader& header) {
    // Reset first so that a failed read leaves no fields from an earlier header.
    header = TagHeader{};
    std::uint8_t first = 0;
    if (!cursor.readU8(first))
        return false;
    header.number = first >> 4;
    if (header.number == 15) {
        std::uint8_t extended = 0;
        if (!cursor.readU8(extended))
            return false;
        header.number = extended;
    }
    header.context = (first & 0x08) != 0;
    header.lvt = static_cast<std::uint8_t>(first & 0x07);
    // Opening and closing marks exist only for context tags. An application tag with 6 or 7 in
    // these bits is read as that length, and for an application boolean the length field is its
    // value.
    if (header.context && header.lvt == 6) {
        header.opening = true;
        return true;
    }
    if (header.context && header.lvt == 7) {
        header.closing = true;
        return true;
    }
    if (header.lvt != 5) {
        header.length = header.lvt;
        return true;
    }
    std::uint8_t len = 0;
    if (!cursor.readU8(len))
        return false;
    // 254 and 255 announce a two- or four-octet length; a false return means the cursor ran out.
    if (len == 254) {
        std::uint16_t len16 = 0;
        if (!cursor.readU16(len16))
            return false;
        header.length = len16;
    } else if (len == 255) {
        if (!cursor.readU32(header.length))
            return false;
    } else {
        header.length = len;
    }
    return true;
}

std::uint64_t DecodeUnsigned(std::string_view content) {
    std::uint64_t value = 0;
    // Big-endian. Only the last eight octets of longer content survive the shifts, and empty
    // content gives 0.
    for (std::size_t i = 0; i < content.size(); ++i)
        value = (value << 8) | at(content, i);
    return value;
}

std::int64_t DecodeSigned(std::string_view content) {
    if (content.empty())
        return 0;
    // Seeded with all ones when the first octet's top bit is set, so the shifts sign-extend: FF 7F
    // gives -129, and FF gives -1.
    std::uint64_t value = (at(content, 0) & 0x80) ? ~std::uint64_t{0} : 0;
    for (std::size_t i = 0; i < content.size(); ++i)
        value = (value << 8) | at(content, i);
    return static_cast<std::int64_t>(value);
}

bool DecodeBoolean(std::string_view content) {
    return !content.empty() && at(content, 0) != 0;
}

float DecodeReal(std::string_view content) {
    // Content shorter than four octets gives 0; otherwise only the first four octets are read,
    // high octet first.
    if (content.size() < 4)
        return 0.0f;
    const auto bits = static_cast<std::uint32_t>(DecodeUnsigned(content.substr(0, 4)));
    return std::bit_cast<float>(bits);
}

double DecodeDouble(std::string_view content) {
    if (content.size() < 8)
        return 0.0;
    return std::bit_cast<double>(DecodeUnsigned(content.substr(0, 8)));
}

Octets DecodeCharacterString(std::string_view content) {
    // A first octet below 32 is taken as the character-set octet and dropped, so strings from
    // EncodeCharacterString come back without their leading 0.
    if (!content.empty() && at(content, 0) < 32)
        content.remove_prefix(1);
    return Octets(content);
}

Octets DecodeBitString(std::string_view content) {
    if (content.empty())
        return {};
    // The bit count is the bits in the content octets minus the unused count: 05 A0 gives 8 - 5 =
    // 3 bits, "101". A count of zero or less gives an empty string.
    const long count = static_cast<long>(content.size() - 1) * 8 - at(content, 0);
    Octets bits;
    for (long i = 0; i < count; ++i) {
        const auto octet = at(content, 1 + static_cast<std::size_t>(i / 8));
        bits.push_back((octet & (0x80u >> (i % 8))) ? '1' : '0');
    }
    return bits;
}

void DecodeObjectIdentifier(std::string_view content, std::uint32_t& objectType,
                            std::uint32_t& instance) {
    if (content.size() < 4) {
        objectType = 0;
        instance = 0;
        return;
    }
    const auto value = static_cast<std::uint32_t>(DecodeUnsigned(content.substr(0, 4)));
    objectType = value >> 22;
    instance = value & MaxInstance;
}

Octets DateToBACnet(const BACnetDateTime& dt) {
    using namespace std::chrono;
    const year_month_day ymd{year{dt.year}, month{static_cast<unsigned>(dt.month)},
                             day{static_cast<unsigned>(dt.day)}};
    // ISO weekday, 1 for Monday to 7 for Sunday, or 255 when the fields do not form a valid
    // calendar date, such as day 31 of month 2.
    const unsigned dow = ymd.ok() ? weekday{sys_days{ymd}}.iso_encoding() : 255u;
    Octets out;
    // The year is stored as year minus 1900, and put keeps its low eight bits.
    put(out, static_cast<std::uint32_t>(dt.year - 1900));
    put(out, static_cast<std::uint32_t>(dt.month));
    put(out, static_cast<std::uint32_t>(dt.day));
    put(out, dow);
    return out;
}

Octets TimeToBACnet(const BACnetDateTime& dt) {
    Octets out;
    put(out, static_cast<std::uint32_t>(dt.hour));
    put(out, static_cast<std::uint32_t>(dt.minute));
    put(out, static_cast<std::uint32_t>(dt.second));
    // The last octet is hundredths of a second, so 999 ms gives 99.
    put(out, static_cast<std::uint32_t>(dt.millisecond / 10));
    return out;
}

BACnetDateTime DecodeBACnetDate(std::string_view octets) {
    // A month or day of 255, or an invalid calendar date, gives a default record; the weekday
    // octet is not read.
    if (octets.size() < 4 || at(octets, 1) == 255 || at(octets, 2) == 255)
        return {};
    using namespace std::chrono;
    const int y = at(octets, 0) + 1900;
    const year_month_day ymd{year{y}, month{at(octets, 1)}, day{at(octets, 2)}};
    if (!ymd.ok())
        return {};
    BACnetDateTime dt;
    dt.year = y;
    dt.month = at(octets, 1);
    dt.day = at(octets, 2);
    return dt;
}

BACnetDateTime DecodeBACnetTime(std::string_view octets) {
    if (octets.size() < 4)
        return {};
    const int h = at(octets, 0);
    const int m = at(octets, 1);
    const int s = at(octets, 2);
    // Out-of-range hours, minutes or seconds give a default record; the hundredths octet is not
    // read.
    if (h > 23 || m > 59 || s > 59)
        return {};
    BACnetDateTime dt;
    dt.hour = h;
    dt.minute = m;
    dt.second = s;
    return dt;
}

} // namespace vnt::bacnet
