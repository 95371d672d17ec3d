/*
 * Frames BACnet/IP messages in BVLL. DecodeBvll checks the 4-octet header and the function's body,
 * then hands back the NPDU, a result code, or the originator of a forwarded message. MalformedBvll
 * uses DecodeBvll to tell broken frames of known functions apart from unsupported ones. The
 * encoders build the same header around an NPDU or result code. BipMac and BipMacParts convert
 * between an IPv4 address with port and the 6-octet MAC form.
 */
#include "BACnetBvll.h"

#include "BACnetCursor.h"

namespace vnt::bacnet {

namespace {

// Type octet 0x81, the function, then the total length, header included, as big-endian 16 bits. A
// 20-octet unicast NPDU gives a total of 24, written as 0x00 0x18.
Octets header(std::uint8_t function, std::size_t total) {
    Octets out;
    out.push_back(static_cast<char>(0x81));
    out.push_back(static_cast<char>(function));
    out.push_back(static_cast<char>((total >> 8) & 0xFF));
    out.push_back(static_cast<char>(total & 0xFF));
    return out;
}

} // namespace

BvllKind DecodeBvll(std::string_view datagram, BvllMessage& out) {
    out = BvllMessage{};
    Cursor c(datagram);
    std::uint8_t type = 0;
    std::uint16_t length = 0;
    if (!c.readU8(type) || type != 0x81 || !c.readU8(out.function) || !c.readU16(length))
        return BvllKind::Ignored;
    // The length field must equal the whole datagram, so both a truncated datagram and trailing
    // octets are ignored.
    if (length != datagram.size())
        return BvllKind::Ignored;
    switch (out.function) {
    case BvlcResult:
        if (datagram.size() != 6 || !c.readU16(out.resultCode))
            return BvllKind::Ignored;
        return BvllKind::Result;
    case BvlcOriginalUnicastNpdu:
    case BvlcOriginalBroadcastNpdu:
        out.broadcast = out.function == BvlcOriginalBroadcastNpdu;
        break;
    case BvlcForwardedNpdu: {
        // The datagram must be more than 10 octets: the 4-octet header, the 6-octet originator,
        // and at least one NPDU octet.
        if (datagram.size() <= 10 || !c.readOctets(6, out.originator))
            return BvllKind::Ignored;
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        BipMacParts(out.originator, ip, port);
        out.originatorText = std::to_string(ip) + ":" + std::to_string(port);
        out.forwarded = true;
        break;
    }
    default:
        return BvllKind::Ignored;
    }
    if (c.remaining() > MaxFrameLength)
        return BvllKind::Ignored;
    out.npdu.assign(c.rest());
    return BvllKind::Npdu;
}

bool MalformedBvll(std::string_view datagram) {
    BvllMessage message;
    if (DecodeBvll(datagram, message) != BvllKind::Ignored)
        return false;
    // Reached only when decoding failed. A bad type, short header or length mismatch counts as
    // malformed, and so does a known function whose body failed or whose NPDU exceeds
    // MaxFrameLength. An unknown function is just unsupported.
    if (datagram.size() < 4 || static_cast<std::uint8_t>(datagram[0]) != 0x81)
        return true;
    const std::size_t length = (std::size_t{static_cast<std::uint8_t>(datagram[2])} << 8) |
                               static_cast<std::uint8_t>(datagram[3]);
    if (length != datagram.size())
        return true;
    switch (static_cast<std::uint8_t>(datagram[1])) {
    case BvlcResult:
    case BvlcForwardedNpdu:
    case BvlcOriginalUnicastNpdu:
    case BvlcOriginalBroadcastNpdu:
        return true;
    default:
        return false;
    }
}

Octets EncodeBvll(bool broadcast, std::string_view npdu) {
    // An oversized NPDU gives empty octets; otherwise the total, at most 2084, fits the 16-bit
    // length.
    if (npdu.size() > MaxFrameLength)
        return {};
    Octets out =
        header(broadcast ? BvlcOriginalBroadcastNpdu : BvlcOriginalUnicastNpdu, npdu.size() + 4);
    out += npdu;
    return out;
}

Octets EncodeForwardedNpdu(std::string_view originator, std::string_view npdu) {
    // The originator must already be in the 6-octet BipMac form.
    if (npdu.size() > MaxFrameLength || originator.size() != 6)
        return {};
    Octets out = header(BvlcForwardedNpdu, npdu.size() + 10);
    out += originator;
    out += npdu;
    return out;
}

Octets EncodeBvlcResult(std::uint16_t code) {
    Octets out = header(BvlcResult, 6);
    out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
    return out;
}

// IPv4 then port, both big-endian: 0xC0A8010A with port 47808 gives C0 A8 01 0A BA C0.
Octets BipMac(std::uint32_t ipv4, std::uint16_t port) {
    Octets out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((ipv4 >> shift) & 0xFF));
    out.push_back(static_cast<char>(port >> 8));
    out.push_back(static_cast<char>(port & 0xFF));
    return out;
}

bool BipMacParts(std::string_view mac, std::uint32_t& ipv4, std::uint16_t& port) {
    Cursor c(mac);
    if (!c.readU32(ipv4))
        return false;
    // A MAC of 4 or 5 octets still yields the address, with port 0; fewer than 4 octets return
    // false.
    if (!c.readU16(port))
        port = 0;
    return true;
}

} // namespace vnt::bacnet
