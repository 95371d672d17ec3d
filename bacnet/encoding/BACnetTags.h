#pragma once

#include "BACnetCursor.h"
#include "BACnetTypes.h"

#include <cstdint>
#include <string_view>

// Encoders and decoders of the tagged data of BACnet service requests. Encoders append to an
// octet string; decoders take the content octets of one tag and answer 0 / empty on short
// content. Nothing here keeps state.
namespace vnt::bacnet {

enum TagClass : int { ApplicationClass = 1, ContextClass = 2 };

enum ApplicationTag : std::uint32_t {
    TagNull = 0,
    TagBoolean = 1,
    TagUnsigned = 2,
    TagSigned = 3,
    TagReal = 4,
    TagDouble = 5,
    TagOctetString = 6,
    TagCharacterString = 7,
    TagBitString = 8,
    TagEnumerated = 9,
    TagDate = 10,
    TagTime = 11,
    TagObjectIdentifier = 12,
    TagNone = 16,
};

constexpr std::uint32_t MaxObjectType = 0x3FF;
constexpr std::uint32_t MaxInstance = 0x3FFFFF;

void EncodeTag(Octets& out, int tagClass, std::uint32_t tagNumber, std::uint32_t length);
void EncodeOpeningTag(Octets& out, std::uint32_t tagNumber);
void EncodeClosingTag(Octets& out, std::uint32_t tagNumber);

// For the application class the tag number is ignored and the standard's tag is used.
void EncodeNull(Octets& out, int tagClass, std::uint32_t tagNumber);
void EncodeBoolean(Octets& out, int tagClass, std::uint32_t tagNumber, bool value);
void EncodeUnsigned(Octets& out, int tagClass, std::uint32_t tagNumber, std::uint64_t value);
void EncodeSigned(Octets& out, int tagClass, std::uint32_t tagNumber, std::int64_t value);
void EncodeReal(Octets& out, int tagClass, std::uint32_t tagNumber, float value);
void EncodeDouble(Octets& out, int tagClass, std::uint32_t tagNumber, double value);
void EncodeOctetString(Octets& out, int tagClass, std::uint32_t tagNumber, std::string_view value);
void EncodeCharacterString(Octets& out, int tagClass, std::uint32_t tagNumber,
                           std::string_view value);
// From a text of "1"/"0" characters, first bit first.
void EncodeBitString(Octets& out, int tagClass, std::uint32_t tagNumber, std::string_view bits);
void EncodeEnumerated(Octets& out, int tagClass, std::uint32_t tagNumber, std::uint64_t value);
// The 4 octets given; any other length is written with length 0.
void EncodeDate(Octets& out, int tagClass, std::uint32_t tagNumber, std::string_view octets);
void EncodeTime(Octets& out, int tagClass, std::uint32_t tagNumber, std::string_view octets);
// False (and nothing written) when the type or instance does not fit its field: an identifier
// must never wrap to another object.
bool EncodeObjectIdentifier(Octets& out, int tagClass, std::uint32_t tagNumber,
                            std::uint32_t objectType, std::uint32_t instance);

// One tag header read from the wire.
struct TagHeader {
    std::uint32_t number = 0;
    bool context = false;
    bool opening = false;
    bool closing = false;
    std::uint8_t lvt = 0;     // the 3-bit length/value/type field
    std::uint32_t length = 0; // content length (extended forms resolved); Boolean: its value
};
// Reads a tag header. False when the header itself is cut short.
bool DecodeTagHeader(Cursor& cursor, TagHeader& header);

std::uint64_t DecodeUnsigned(std::string_view content);
std::int64_t DecodeSigned(std::string_view content);
bool DecodeBoolean(std::string_view content);
float DecodeReal(std::string_view content);
double DecodeDouble(std::string_view content);
// The first octet is removed when it is below 32 (the character-set octet).
Octets DecodeCharacterString(std::string_view content);
Octets DecodeBitString(std::string_view content);
// Content shorter than 4 octets gives type 0, instance 0.
void DecodeObjectIdentifier(std::string_view content, std::uint32_t& objectType,
                            std::uint32_t& instance);

// A calendar date and time of day. All zero stands for "no date-time" (the 0 of a failed
// decode).
struct BACnetDateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    bool isNull() const {
        return year == 0 && month == 0 && day == 0 && hour == 0 && minute == 0 && second == 0 &&
               millisecond == 0;
    }
    bool operator==(const BACnetDateTime&) const = default;
};

// year - 1900, month, day, day of week (1 = Monday .. 7 = Sunday).
Octets DateToBACnet(const BACnetDateTime& dt);
// hour, minute, second, hundredths.
Octets TimeToBACnet(const BACnetDateTime& dt);
// 0 (isNull) when month or day is 255 (unspecified) or the date is not a calendar date.
BACnetDateTime DecodeBACnetDate(std::string_view octets);
// 0 (isNull) when hour, minute or second is 255 or out of range; hundredths are ignored.
BACnetDateTime DecodeBACnetTime(std::string_view octets);

} // namespace vnt::bacnet
