#pragma once

#include "LonMessage.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// LonWorks point addresses "D:S:N:I:T:O:V:P[,scale[,D-name]]": which node, which network
// variable, and which field of its value a host point is; plus the device-object names that
// address an object of a controller through two network variables of its node. Parsing keeps
// whatever numbers the text holds; PointAddressError tells whether every field is in its range,
// and nothing narrows a field to a byte before that check has passed.
namespace vnt::lonworks {

struct TPointAddress {
    bool valid = false;
    int domain = 0;
    int subnet = 0;
    int node = 0;
    int variableIndex = 0;
    int snvtType = 0;
    int offset = 0;
    int variableType = 0;
    int parameter = 0;
    // 0 when absent: values read are divided by it, values written multiplied by it.
    double scale = 0.0;
    // The text after "D-" (at most kMaxDeviceObjectName characters) when hasDeviceObject.
    std::string deviceObject;
    bool hasDeviceObject = false;
};

inline constexpr std::size_t kMaxDeviceObjectName = 31;

// Fields 1 to 7 are the texts before the first seven ':', field 8 the text up to the first ','
// (or the rest); each must be a decimal integer (spaces around it allowed) that fits an int, or
// the address is invalid. After the first ',' (leading spaces removed) the text up to the next
// ',' is the scale (TextToNumber); after the next ',' (leading spaces removed) a text beginning
// with "D-" (any case) gives the device-object name, the text after its first '-'.
TPointAddress ParsePointAddress(std::string_view text);

// "D:S:N:I:T:O:V:P" in decimal (no scale, no device object).
std::string FormatPointAddress(int domain, int subnet, int node, int variableIndex, int snvtType,
                               int offset, int variableType, int parameter);

// The first failed check of an address, as the error text shown to the host; empty when the
// address parsed and every field is in range: domain 0..1, subnet 1..255, node 1..127,
// variable index 0..4095, SNVT type 0..122, offset 0..255, variable type 0..11, and parameter
// 0..122, or 1..255 for a bit field (type 7, whose parameter is the bit mask).
std::string PointAddressError(const TPointAddress& address);

// The node of a point, only for an address whose checks all pass.
struct TPointNode {
    std::uint8_t domain = 0;
    std::uint8_t subnet = 0;
    std::uint8_t node = 0;
};
std::optional<TPointNode> NodeAddressOf(const TPointAddress& address);

// Points that share this key share one fetch: the text before the fourth ':' (the whole text
// when it has fewer).
std::string VariableKey(std::string_view addressText);

// A device-object name: a letter and a decimal number.
enum TDeviceObjectKind : int { KindV = 0, KindC = 1, KindI = 2, KindO = 3, KindP = 4 };
struct TDeviceObject {
    bool valid = false;
    char letter = 0;
    int kind = 0;
    int number = 0;
};
// Valid for V1..V50, C1..C50, I1..I12, O1..O12 and P1..P10 (letter in either case).
TDeviceObject ParseDeviceObject(std::string_view name);
// A name containing "X1" marks an online indicator.
bool IsOnlineIndicator(std::string_view name);
// The object's bit in the disable map: V n-1, C 0, I n+49, O n+61, P n+73.
int DisableBitOf(const TDeviceObject& object);
// Bit k of the map (bit 7 - k mod 8 of byte k div 8); nothing when the map is shorter.
std::optional<bool> DisableMapBit(std::span<const std::uint8_t> map, int bit);
// The network variables of a device object's node: the disable map and the object command.
inline constexpr int kDisableMapVariable = 22;
inline constexpr int kObjectCommandVariable = 23;
// The object command value for a number: truncated toward zero and limited to -32768..32767
// before it becomes 16 bits.
std::int16_t ObjectCommandValue(double number);
// Kind, number, disable flag (1 or 0), value (signed 16-bit, big-endian).
Bytes ObjectCommand(const TDeviceObject& object, bool disabled, std::int16_t value);

} // namespace vnt::lonworks
