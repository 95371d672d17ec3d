#pragma once

#include "BACnetTypes.h"

#include <string_view>

// The APDU header codec: PDU fields to octets and back. The transaction machines that decide
// what to send live in the application layer; this is only the octet layout.
namespace vnt::bacnet {

// Max-APDU-length-accepted code to octets: 0 50, 1 128, 2 206, 3 480, 4 1024, 5 1476; other
// codes are kept as they are.
std::uint16_t MaxApduLengthFromCode(std::uint8_t code);

// Appends the APDU of `pdu` (header fields by its type, then its data) to `out`. `maxApduCode`
// is the link's code sent in confirmed requests. False (nothing appended) for an unknown PDU
// type or data of MaxNpduDataLength octets or more.
bool EncodeAPDU(const TBACnetPDU& pdu, int maxApduCode, Octets& out);

// Fills the header fields and data of `pdu` from APDU octets; its addresses are left alone.
// False when the octets are shorter than the fixed part of their type (Confirmed-Request 4,
// segmented 6; Unconfirmed-Request 2; SimpleACK 3; ComplexACK 3, segmented 5; SegmentACK 4;
// Error 3 plus its class and code; Reject 3; Abort 3) or the type is unknown.
bool DecodeAPDU(std::string_view apdu, TBACnetPDU& pdu);

} // namespace vnt::bacnet
