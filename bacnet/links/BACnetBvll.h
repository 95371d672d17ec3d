#pragma once

#include "BACnetTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

// The BACnet/IP virtual link layer: the 4-octet header in front of every NPDU on UDP. Pure.
namespace vnt::bacnet {

enum BvlcFunction : std::uint8_t {
    BvlcResult = 0x00,
    BvlcForwardedNpdu = 0x04,
    BvlcOriginalUnicastNpdu = 0x0A,
    BvlcOriginalBroadcastNpdu = 0x0B,
};

struct BvllMessage {
    std::uint8_t function = 0;
    std::uint16_t resultCode = 0; // BVLC-Result
    bool broadcast = false;
    bool forwarded = false;
    Octets originator;          // Forwarded-NPDU: 4 IP octets and 2 port octets
    std::string originatorText; // the IP as one decimal 32-bit number, ":", the port
    Octets npdu;
};

enum class BvllKind { Npdu, Result, Ignored };

// Reads one datagram. Anything but a well-formed BVLL is Ignored: the type octet must be 0x81,
// the BVLC length must equal the datagram length, and the NPDU is at most MaxFrameLength
// octets. A BVLC-Result must be exactly 6 octets, a Forwarded-NPDU more than 10.
BvllKind DecodeBvll(std::string_view datagram, BvllMessage& out);

// True for a datagram DecodeBvll ignores because it is cut short or inconsistent (not a BVLL,
// a length that disagrees, a message of ours that does not hold together); false for one that
// is well formed but of a function this station does not take (foreign-device management).
bool MalformedBvll(std::string_view datagram);

// Original-Broadcast-NPDU or Original-Unicast-NPDU around npdu. Empty when the NPDU is longer
// than MaxFrameLength.
Octets EncodeBvll(bool broadcast, std::string_view npdu);
// Forwarded-NPDU (what a broadcast management device sends; used by tests and simulations).
Octets EncodeForwardedNpdu(std::string_view originator, std::string_view npdu);
// BVLC-Result with a result code.
Octets EncodeBvlcResult(std::uint16_t code);

// A B/IP MAC from IPv4 host order address and port, and back.
Octets BipMac(std::uint32_t ipv4, std::uint16_t port);
bool BipMacParts(std::string_view mac, std::uint32_t& ipv4, std::uint16_t& port);

} // namespace vnt::bacnet
