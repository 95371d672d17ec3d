#pragma once

#include "BACnetTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The value list: the program's own form of tagged service data (see ValueItem).
namespace vnt::bacnet {

// Decodes tagged octets into a value list. An empty input gives no list (std::nullopt; the
// host interface shows it as the integer 1). Malformed data gives no list either: a header
// cut short, a length past the end, a closing tag that closes nothing or a bracket left open,
// a Real that is not 4 octets, a Double that is not 8, an object identifier that is not 4, an
// Unsigned, Enumerated or Signed of 0 or more than 8 octets, a Boolean above 1 and a bit
// string with more than 7 unused bits. Items of the reserved application tags 13..15 are
// skipped with their content.
std::optional<ValueList> DecodeValueList(std::string_view octets);

// Encodes a value list. False when an item cannot be encoded (an object identifier out of
// range, an unknown item kind or a value of the wrong type); `out` then holds what was encoded
// before it.
bool EncodeValueList(const ValueList& list, Octets& out);
inline Octets EncodeValueList(const ValueList& list) {
    Octets out;
    EncodeValueList(list, out);
    return out;
}

// Text of an item's value, as the host sees it: numbers in decimal, booleans "True"/"False",
// strings as they are, an object identifier as "type,instance".
std::string ValueText(const ValueItem& item);

// The texts a host gets for the octets of a Date, a Time and an Octet String:
// "YYYY-MM-DD" and "hh:mm:ss" (".cc" when hundredths are given), "*" for an unspecified field
// (empty when the octets are not 4); upper-case hex without separators.
std::string DateText(std::string_view octets);
std::string TimeText(std::string_view octets);
std::string HexText(std::string_view octets);

struct FoundValue {
    std::string text;
    int index = -1; // -1 when nothing was found
};

// Finds the first item of `kind` and `tag` at or after `start` whose enclosing opening tags
// (outermost first) are exactly `path`.
FoundValue FindContextValue(const ValueList& list, int kind, std::uint32_t tag,
                            const std::vector<std::uint32_t>& path, std::size_t start = 0);

} // namespace vnt::bacnet
