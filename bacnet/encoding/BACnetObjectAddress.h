#pragma once

#include "BACnetTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

// The point address the host uses to name a BACnet object and property:
//   [ "[" [ router "-" ] network "]" ] device "-" object [ ":" property [ "." datatype ] ]
namespace vnt::bacnet {

struct ObjectAddress {
    std::uint16_t network = 0; // DNET of the device, 0 = local network
    Octets mac;                // device MAC octets (at most 22)
    std::int32_t objectType = 0;
    std::int32_t instance = 0;
    Octets routerMac;           // router to reach the network (at most 16 octets), or empty
    std::int32_t property = -1; // -1 = no ":" part
    std::int32_t dataType = 16; // application tag of a written value; 16 = none
    bool noHash = false;        // the object part had no "#"
    bool operator==(const ObjectAddress&) const = default;
};

// False (and `out` reset) when the text is not a valid address. Every number is range-checked
// against its field (network 0..65535, object type 0..1023, instance 0..4194303, property
// 0..4194303, one-octet device 0..254); a number that does not fit makes the address invalid.
bool ParseObjectAddress(std::string_view text, ObjectAddress& out);

// The text form. The router is written (as six hex octets) whenever it has 6 octets, so the
// text parses back to the same record.
std::string FormatObjectAddress(const ObjectAddress& address);

// A device found by Who-Is / I-Am.
struct DeviceBinding {
    std::uint16_t network = 0;
    Octets mac;
    std::int32_t objectType = 8;
    std::int32_t instance = 0;
};
// ["[" network "]"] "@" device "-" mnemonic instance. The MAC is written in the device forms of
// FormatObjectAddress (never as raw octets).
std::string FormatDeviceAddress(const DeviceBinding& binding);

} // namespace vnt::bacnet
