/*
 * Converts between a frame and an NPDURecord by reading or writing the NPCI octets in order:
 * version, control, DNET/DLEN/DADR, SNET/SLEN/SADR, hop count, then either a network message type
 * or the APDU. DecodeNpdu starts from a Dropped result and sets the kind only at its last steps,
 * so every early return drops the frame. EncodeNpdu picks one header layout from the record's
 * flags: network message, global broadcast, remote destination (with this station's SNET on
 * point-to-point lines) or local.
 */
#include "BACnetNpdu.h"

#include "BACnetCursor.h"

namespace vnt::bacnet {

namespace {

// Keeps the low 8 bits, so callers can pass the halves of 16-bit numbers without masking.
void put(Octets& out, unsigned octet) {
    out.push_back(static_cast<char>(octet & 0xFF));
}

} // namespace

DecodedNpdu DecodeNpdu(const FrameRecord& frame) {
    DecodedNpdu result;
    NPDURecord& r = result.record;
    r.addresses = frame.addresses;
    // DNET and SNET from the link's addresses are cleared, so only the NPCI read below can set
    // them.
    r.addresses.snet = 0;
    r.addresses.dnet = 0;
    Cursor c(frame.data);
    std::uint8_t version = 0;
    std::uint8_t control = 0;
    if (!c.readU8(version) || version != 1 || !c.readU8(control))
        return result;
    // Control bit 0x20 marks a destination specifier; a DNET of 0xFFFF also marks the record as a
    // broadcast.
    if (control & 0x20) {
        std::uint16_t dnet = 0;
        std::uint8_t dlen = 0;
        if (!c.readU16(dnet) || !c.readU8(dlen) || dlen > MaxMacLength ||
            !c.readOctets(dlen, r.addresses.dadr))
            return result;
        r.addresses.dnet = dnet;
        if (dnet == GlobalNetwork)
            r.addresses.broadcast = true;
    }
    // Control bit 0x08 marks a source specifier. The station that sent the frame becomes routerMac
    // when it is short enough, and SADR replaces sourceMac, so a reply to sourceMac on network
    // SNET goes back through that station.
    if (control & 0x08) {
        std::uint16_t snet = 0;
        std::uint8_t slen = 0;
        Octets sadr;
        if (!c.readU16(snet) || !c.readU8(slen) || slen == 0 || slen > MaxMacLength ||
            !c.readOctets(slen, sadr))
            return result;
        r.addresses.snetPresent = true;
        r.addresses.snet = snet;
        if (frame.addresses.sourceMac.size() <= MaxRouterMacLength)
            r.addresses.routerMac = frame.addresses.sourceMac;
        r.addresses.sourceMac = sadr;
    }
    // The hop count follows both address specifiers, which is why it is skipped only after SNET
    // has been read.
    if ((control & 0x20) && !c.skip(1)) // hop count
        return result;
    r.expectingReply = (control & 0x04) != 0;
    r.addresses.priority = control & 0x03;
    // Control bit 0x80 marks a network layer message; types 0x80 and up carry a two-octet vendor
    // id before their data.
    if (control & 0x80) {
        if (!c.readU8(result.messageType))
            return result;
        if (result.messageType >= 0x80 && !c.skip(2)) // vendor id
            return result;
        result.messageData.assign(c.rest());
        r.addresses.networkMessage = true;
        r.addresses.networkMessageType = result.messageType;
        if (result.messageType == IAmRouterToNetwork) {
            // Data 00 05 FF FF 00 00 yields networks [5], with 0xFFFF and 0 skipped; three octets
            // of data drop the whole frame.
            if (result.messageData.size() % 2 != 0)
                return result; // a half network number: the announcement is not trusted
            Cursor list(result.messageData);
            std::uint16_t network = 0;
            while (list.readU16(network)) {
                if (network != 0 && network != GlobalNetwork)
                    result.routedNetworks.push_back(network);
            }
        }
        result.kind = NpduKind::NetworkMessage;
        return result;
    }
    // Only application NPDUs have this APDU length limit; network message data is taken whole.
    if (c.remaining() > MaxNpduDataLength)
        return result;
    r.data.assign(c.rest());
    result.kind = NpduKind::Application;
    return result;
}

bool EncodeNpdu(const NPDURecord& record, const NpduSender& sender, FrameRecord& frame) {
    frame = FrameRecord{};
    frame.addresses = record.addresses;
    const AddressBlock& a = record.addresses;
    Octets out;
    put(out, 1);
    // The low two bits hold the priority and 0x04 marks an expected reply. Each branch below adds
    // its own address bits to these.
    unsigned control = static_cast<unsigned>(a.priority) & 0x03;
    if (record.expectingReply)
        control |= 0x04;
    if (a.networkMessage) {
        put(out, control | 0x80);
        put(out, a.networkMessageType);
    } else if (a.broadcast || a.dnet == static_cast<std::int32_t>(GlobalNetwork)) {
        put(out, control | 0x20);
        put(out, 0xFF);
        put(out, 0xFF);
        put(out, 0);
        put(out, 0xFF);
    } else if (a.dnet != 0) {
        if (a.destinationMac.size() > MaxMacLength)
            return false;
        // On a point-to-point line we name our own network and station, when we have a
        // network number: SNET 0 (and the global 0xFFFF) is never a source network.
        const bool source = sender.pointToPoint && sender.networkNumber != 0 &&
                            sender.networkNumber != GlobalNetwork;
        if (source)
            control |= 0x08;
        put(out, control | 0x20);
        put(out, static_cast<unsigned>(a.dnet) >> 8);
        put(out, static_cast<unsigned>(a.dnet));
        put(out, static_cast<unsigned>(a.destinationMac.size()));
        out += a.destinationMac;
        if (source) {
            put(out, sender.networkNumber >> 8);
            put(out, sender.networkNumber);
            put(out, 2);
            put(out, sender.stationNumber >> 8);
            put(out, sender.stationNumber);
        }
        put(out, 0xFF);
        // The link frame is addressed to the resolved router, while DADR in the NPCI names the
        // final station.
        frame.addresses.destinationMac = sender.routerMac;
    } else {
        put(out, control);
    }
    // The header counts toward MaxFrameLength along with the APDU.
    if (out.size() + record.data.size() > MaxFrameLength)
        return false;
    out += record.data;
    frame.data = std::move(out);
    return true;
}

} // namespace vnt::bacnet
