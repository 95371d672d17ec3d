#pragma once

#include "BACnetTypes.h"

#include <cstdint>
#include <vector>

// The network header (NPCI) in front of every APDU and network-layer message. Pure.
namespace vnt::bacnet {

enum NetworkMessageType : std::uint8_t {
    WhoIsRouterToNetwork = 0x00,
    IAmRouterToNetwork = 0x01,
};

enum class NpduKind { Dropped, NetworkMessage, Application };

struct DecodedNpdu {
    NpduKind kind = NpduKind::Dropped;
    NPDURecord record; // addresses, flags and (application) the APDU octets
    std::uint8_t messageType = 0;
    Octets messageData; // network message: what follows the type (and vendor id)
    // I-Am-Router-To-Network: the networks announced (0 and 0xFFFF are not networks).
    std::vector<std::uint16_t> routedNetworks;
};

// Reads the NPCI of a received frame. Every field is checked against what is present: a
// version other than 1, a cut-short field, a DADR or SADR longer than 22 octets, SNET with
// SLEN 0, or an APDU longer than MaxNpduDataLength drops the frame. With SNET present the
// source MAC becomes SADR and the router MAC the station that passed the message on, so that a
// reply goes back the way the request came.
DecodedNpdu DecodeNpdu(const FrameRecord& frame);

// What EncodeNpdu needs besides the record.
struct NpduSender {
    bool pointToPoint = false; // add SNET/SADR of this station for a remote DNET
    std::uint16_t networkNumber = 0;
    std::uint16_t stationNumber = 0;
    Octets routerMac; // resolved router for a remote DNET
};

// Builds the frame for a record. False when a field does not fit (a destination MAC longer
// than 22 octets, a frame longer than MaxFrameLength).
bool EncodeNpdu(const NPDURecord& record, const NpduSender& sender, FrameRecord& frame);

} // namespace vnt::bacnet
