/*
 * Converts BACnet tagged service data to and from the value list and formats items as host text.
 * DecodeValueList reads one tag header at a time and uses a stack of open bracket numbers to
 * reject unbalanced data. EncodeValueList writes items back in order, and encodeApplication
 * converts each item's stored value to the number or octet type its tag needs. ValueText,
 * DateText, TimeText and HexText turn values into text. FindContextValue walks a decoded list,
 * tracking the enclosing brackets, to find an item by kind, tag and path.
 */
#include "BACnetValueList.h"

#include "BACnetCursor.h"
#include "BACnetTags.h"

#include <charconv>
#include <vector>

namespace vnt::bacnet {

std::optional<ValueList> DecodeValueList(std::string_view octets) {
    if (octets.empty())
        return std::nullopt;
    ValueList list;
    // Stack of tag numbers of unclosed opening tags, innermost last; a closing tag must match
    // back(), so [open 3, close 4] fails while [open 3, close 3] passes.
    std::vector<std::uint32_t> open; // opening tags not yet closed
    Cursor cursor(octets);
    while (!cursor.atEnd()) {
        TagHeader header;
        if (!DecodeTagHeader(cursor, header))
            return std::nullopt; // a header cut short
        ValueItem item;
        item.tag = header.number;
        // Bracket items carry no value, so their variant stays monostate and ValueText gives an
        // empty string for them.
        if (header.opening || header.closing) {
            if (header.opening) {
                open.push_back(header.number);
            } else {
                // A closing tag must close the innermost bracket.
                if (open.empty() || open.back() != header.number)
                    return std::nullopt;
                open.pop_back();
            }
            item.kind = header.opening ? ItemOpening : ItemClosing;
            list.push_back(std::move(item));
            continue;
        }
        // An application Boolean has no content octets: its value sits in the LVT field, and
        // header.length holds that value. Reading content here would take up to one unrelated
        // octet. A context-tagged 1 is not a Boolean and falls through to the content read.
        if (!header.context && header.number == TagBoolean) {
            if (header.lvt > 1)
                return std::nullopt;
            item.kind = ItemApplication;
            item.value = header.lvt != 0;
            list.push_back(std::move(item));
            continue;
        }
        Octets content;
        // A length past the end of the data is a decode error, never a shorter value.
        if (!cursor.readOctets(header.length, content))
            return std::nullopt;
        // A context primitive's meaning depends on the service, so its content is kept as raw
        // octets for the caller to interpret.
        if (header.context) {
            item.kind = ItemContext;
            item.value = std::move(content);
            list.push_back(std::move(item));
            continue;
        }
        item.kind = ItemApplication;
        switch (header.number) {
        // Any content of a Null was already consumed above and is dropped; the int64 0 makes the
        // variant non-empty.
        case TagNull:
            item.value = std::int64_t{0};
            break;
        case TagUnsigned:
        case TagEnumerated:
            // A uint64 holds at most 8 octets; empty content has no value at all.
            if (content.empty() || content.size() > 8)
                return std::nullopt;
            item.value = DecodeUnsigned(content);
            break;
        case TagSigned:
            if (content.empty() || content.size() > 8)
                return std::nullopt;
            item.value = DecodeSigned(content);
            break;
        case TagReal:
            if (content.size() != 4)
                return std::nullopt;
            // The variant has no float member, so a Real is widened to double; EncodeValueList
            // narrows it back to float.
            item.value = static_cast<double>(DecodeReal(content));
            break;
        case TagDouble:
            if (content.size() != 8)
                return std::nullopt;
            item.value = DecodeDouble(content);
            break;
        case TagOctetString:
        case TagDate:
        case TagTime:
            item.value = std::move(content);
            break;
        case TagCharacterString:
            // Drops the first octet, the character-set octet, whatever its value; an empty content
            // stays empty.
            item.value = content.empty() ? Octets{} : content.substr(1);
            break;
        // The first octet counts unused bits in the last data octet, so it can be at most 7. If it
        // is the only octet there are no data bits, so it must be 0; content {0x02} alone is
        // rejected.
        case TagBitString:
            if (!content.empty() && (static_cast<std::uint8_t>(content[0]) > 7 ||
                                     (content.size() == 1 && content[0] != 0)))
                return std::nullopt;
            item.value = DecodeBitString(content);
            break;
        case TagObjectIdentifier:
            if (content.size() != 4)
                return std::nullopt;
            DecodeObjectIdentifier(content, item.objectType, item.instance);
            // The identifier lives in objectType and instance; ValueText checks tag 12 before
            // looking at this int64 0.
            item.value = std::int64_t{0};
            break;
        default:
            continue; // reserved application tags: content skipped, no item
        }
        list.push_back(std::move(item));
    }
    if (!open.empty())
        return std::nullopt; // an unclosed bracket
    return list;
}

namespace {

// Null when the item holds another alternative.
template <typename T> const T* get(const ValueItem& item) {
    return std::get_if<T>(&item.value);
}

// Accepts uint64, a non-negative int64, or a bool as 0/1; a negative int64 or any octet string
// gives none, so its item does not encode.
std::optional<std::uint64_t> asUnsigned(const ValueItem& item) {
    if (auto v = get<std::uint64_t>(item))
        return *v;
    if (auto v = get<std::int64_t>(item); v && *v >= 0)
        return static_cast<std::uint64_t>(*v);
    if (auto v = get<bool>(item))
        return *v ? 1 : 0;
    return std::nullopt;
}

// A uint64 above INT64_MAX gives none; for example, 2^63 cannot be written as a Signed. Bool is
// not accepted here.
std::optional<std::int64_t> asSigned(const ValueItem& item) {
    if (auto v = get<std::int64_t>(item))
        return *v;
    if (auto v = get<std::uint64_t>(item); v && *v <= 0x7FFFFFFFFFFFFFFFull)
        return static_cast<std::int64_t>(*v);
    return std::nullopt;
}

// Any numeric alternative is accepted; bool and octets are not.
std::optional<double> asDouble(const ValueItem& item) {
    if (auto v = get<double>(item))
        return *v;
    if (auto v = get<std::int64_t>(item))
        return static_cast<double>(*v);
    if (auto v = get<std::uint64_t>(item))
        return static_cast<double>(*v);
    return std::nullopt;
}

const Octets* asOctets(const ValueItem& item) {
    return get<Octets>(item);
}

// The tag number passed is 0 because the application class ignores it. A Null item's value is
// never checked.
bool encodeApplication(const ValueItem& item, Octets& out) {
    switch (item.tag) {
    case TagNull:
        EncodeNull(out, ApplicationClass, 0);
        return true;
    // Goes through asUnsigned, so a numeric item also encodes as a Boolean: uint64 5 becomes True.
    case TagBoolean: {
        const auto v = asUnsigned(item);
        if (!v)
            return false;
        EncodeBoolean(out, ApplicationClass, 0, *v != 0);
        return true;
    }
    case TagUnsigned:
    case TagEnumerated: {
        const auto v = asUnsigned(item);
        if (!v)
            return false;
        if (item.tag == TagUnsigned)
            EncodeUnsigned(out, ApplicationClass, 0, *v);
        else
            EncodeEnumerated(out, ApplicationClass, 0, *v);
        return true;
    }
    case TagSigned: {
        const auto v = asSigned(item);
        if (!v)
            return false;
        EncodeSigned(out, ApplicationClass, 0, *v);
        return true;
    }
    case TagReal:
    case TagDouble: {
        const auto v = asDouble(item);
        if (!v)
            return false;
        if (item.tag == TagReal)
            EncodeReal(out, ApplicationClass, 0, static_cast<float>(*v));
        else
            EncodeDouble(out, ApplicationClass, 0, *v);
        return true;
    }
    // These tags need an Octets value; a number stored in a Date item, for example, makes encoding
    // fail.
    case TagOctetString:
    case TagCharacterString:
    case TagBitString:
    case TagDate:
    case TagTime: {
        const Octets* v = asOctets(item);
        if (!v)
            return false;
        if (item.tag == TagOctetString)
            EncodeOctetString(out, ApplicationClass, 0, *v);
        else if (item.tag == TagCharacterString)
            EncodeCharacterString(out, ApplicationClass, 0, *v);
        else if (item.tag == TagBitString)
            EncodeBitString(out, ApplicationClass, 0, *v);
        else if (item.tag == TagDate)
            EncodeDate(out, ApplicationClass, 0, *v);
        else
            EncodeTime(out, ApplicationClass, 0, *v);
        return true;
    }
    case TagObjectIdentifier:
        return EncodeObjectIdentifier(out, ApplicationClass, 0, item.objectType, item.instance);
    default:
        return false;
    }
}

} // namespace

bool EncodeValueList(const ValueList& list, Octets& out) {
    for (const ValueItem& item : list) {
        switch (item.kind) {
        case ItemOpening:
            EncodeOpeningTag(out, item.tag);
            break;
        case ItemClosing:
            EncodeClosingTag(out, item.tag);
            break;
        // The content is the item's ValueText, so a decoded raw-octet value re-encodes unchanged.
        // A numeric value is written as decimal text instead: uint64 42 becomes the two octets
        // "42".
        case ItemContext: {
            const std::string text = ValueText(item);
            EncodeTag(out, ContextClass, item.tag, static_cast<std::uint32_t>(text.size()));
            out += text;
            break;
        }
        case ItemApplication:
            if (!encodeApplication(item, out))
                return false;
            break;
        default:
            return false;
        }
    }
    return true;
}

// The identifier case comes first because its int64 0 would otherwise print as "0"; type 8,
// instance 1234 gives "8,1234". A Null item prints "0".
std::string ValueText(const ValueItem& item) {
    if (item.kind == ItemApplication && item.tag == TagObjectIdentifier)
        return std::to_string(item.objectType) + "," + std::to_string(item.instance);
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return {};
            else if constexpr (std::is_same_v<T, bool>)
                return v ? "True" : "False";
            else if constexpr (std::is_same_v<T, double>) {
                char buf[64];
                // std::to_chars with no format gives the shortest text that reads back to the same
                // double, for example 1.5 as "1.5"; 64 characters hold any double.
                const auto res = std::to_chars(buf, buf + sizeof buf, v);
                return std::string(buf, res.ptr);
            } else if constexpr (std::is_same_v<T, Octets>)
                return v;
            else
                return std::to_string(v);
        },
        item.value);
}

namespace {

// Left-pads with zeros to `width` without truncating: 7 at width 2 gives "07", and 2155 at width 4
// stays "2155".
std::string field(unsigned value, std::size_t width, bool unspecified) {
    if (unspecified)
        return "*";
    std::string s = std::to_string(value);
    if (s.size() < width)
        s.insert(0, width - s.size(), '0');
    return s;
}

} // namespace

std::string DateText(std::string_view o) {
    if (o.size() != 4)
        return {};
    // The fourth octet, the day of week, is not used. Octets {124,3,9,x} give "2024-03-09"; a year
    // octet of 255 gives "*".
    const auto u = [&](std::size_t i) { return static_cast<unsigned>(static_cast<std::uint8_t>(o[i])); };
    return field(1900 + u(0), 4, u(0) == 255) + "-" + field(u(1), 2, u(1) == 255) + "-" +
           field(u(2), 2, u(2) == 255);
}

std::string TimeText(std::string_view o) {
    if (o.size() != 4)
        return {};
    const auto u = [&](std::size_t i) { return static_cast<unsigned>(static_cast<std::uint8_t>(o[i])); };
    std::string s = field(u(0), 2, u(0) == 255) + ":" + field(u(1), 2, u(1) == 255) + ":" +
                    field(u(2), 2, u(2) == 255);
    // Hundredths appear only for 1..254: {8,30,0,5} gives "08:30:00.05", while 0 or 255 gives just
    // "08:30:00".
    if (u(3) != 0 && u(3) != 255)
        s += "." + field(u(3), 2, false);
    return s;
}

std::string HexText(std::string_view octets) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(octets.size() * 2);
    for (const char c : octets) {
        const auto v = static_cast<std::uint8_t>(c);
        // High nibble first: octets 0x0A 0xFF give "0AFF".
        out += digits[v >> 4];
        out += digits[v & 0x0F];
    }
    return out;
}

FoundValue FindContextValue(const ValueList& list, int kind, std::uint32_t tag,
                            const std::vector<std::uint32_t>& path, std::size_t start) {
    // The path is built from `start` on. A closing tag for a bracket opened before `start` does
    // not match back() and is passed over, so paths are relative to `start`. In [open 0, context
    // 1, close 0], tag 1 is found at index 1 with path {0}, but not with path {}.
    std::vector<std::uint32_t> current;
    for (std::size_t i = start; i < list.size(); ++i) {
        // An item's path is the opening tags around it: an opening tag is matched before it
        // joins the path, a closing tag after it has left it.
        const ValueItem& item = list[i];
        if (item.kind == ItemClosing && !current.empty() && current.back() == item.tag)
            current.pop_back();
        if (item.kind == kind && item.tag == tag && current == path)
            return {ValueText(item), static_cast<int>(i)};
        if (item.kind == ItemOpening)
            current.push_back(item.tag);
    }
    // Empty text and index -1.
    return {};
}

} // namespace vnt::bacnet
