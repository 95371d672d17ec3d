/*
 * Converts between the fields of a TBACnetPDU and the octets of an APDU header. EncodeAPDU writes
 * the header fields for the PDU's type, then appends `pdu.data`. DecodeAPDU reads the same layout
 * back through a bounds-checked Cursor and keeps whatever follows the header as `pdu.data`. For an
 * Error PDU, readError and readEnumerated first take the error class and code out of the stream,
 * so only the rest of the error stays in the data.
 */
#include "BACnetApdu.h"

#include "BACnetCursor.h"
#include "BACnetTags.h"

namespace vnt::bacnet {

namespace {

// Keeps only the low eight bits, so callers can pass wider values; 0x170 is written as 0x70.
void put(Octets& out, unsigned octet) {
    out.push_back(static_cast<char>(octet & 0xFF));
}

// An application-tagged Enumerated (the error class and code of an Error PDU). Proprietary
// values go up to 65535; a larger one is kept as 65535.
bool readEnumerated(Cursor& cursor, std::uint16_t& value) {
    TagHeader header;
    // An Enumerated of length 0 is refused, and so is one longer than four octets, before any
    // content is read; on failure the header octets already taken stay consumed.
    if (!DecodeTagHeader(cursor, header) || header.context || header.number != TagEnumerated ||
        header.length == 0 || header.length > 4)
        return false;
    std::string content;
    if (!cursor.readOctets(header.length, content))
        return false;
    const std::uint64_t v = DecodeUnsigned(content);
    // Values are clamped rather than wrapped: 70000 gives 65535, not 70000 mod 65536 (4464).
    value = static_cast<std::uint16_t>(v > 0xFFFF ? 0xFFFF : v);
    return true;
}

// The error class and code of an Error PDU: plain, or inside the context bracket [0] of the
// services whose errors are constructed (the rest of such an error stays in the data).
bool readError(Cursor& cursor, TBACnetPDU& pdu) {
    // The first octet is only peeked at: 0x0E opens context bracket [0], so it is skipped only
    // when it matches. Otherwise the class and code are read from the same position.
    const bool constructed = cursor.remaining() > 0 && *cursor.pos() == 0x0E;
    if (constructed)
        cursor.skip(1);
    if (!readEnumerated(cursor, pdu.errorClass) || !readEnumerated(cursor, pdu.reason))
        return false;
    if (constructed) {
        std::uint8_t closing = 0;
        // A constructed error must close its bracket with 0x0F right after the code, or the whole
        // decode fails.
        if (!cursor.readU8(closing) || closing != 0x0F)
            return false;
    }
    return true;
}

} // namespace

std::uint16_t MaxApduLengthFromCode(std::uint8_t code) {
    static const std::uint16_t lengths[] = {50, 128, 206, 480, 1024, 1476};
    // Codes 0..5 index the table, so code 3 gives 480; any other code comes back as its own
    // number, so code 9 gives 9.
    return code < 6 ? lengths[code] : code;
}

bool EncodeAPDU(const TBACnetPDU& pdu, int maxApduCode, Octets& out) {
    // Checked before anything is written, so a refusal leaves `out` unchanged.
    if (pdu.data.size() >= MaxNpduDataLength)
        return false;
    const auto service = static_cast<unsigned>(pdu.serviceChoice);
    switch (pdu.pduType) {
    case PduConfirmedRequest:
        put(out, (pdu.segmented ? 0x08u : 0u) | (pdu.moreFollows ? 0x04u : 0u) |
                     (pdu.segmentedResponseAccepted ? 0x02u : 0u));
        // Bits 4..6 carry 7 in the max-segments field, the same field DecodeAPDU reads. The low
        // four bits carry the link's code.
        put(out, 0x70u | (static_cast<unsigned>(maxApduCode) & 0x0F));
        put(out, pdu.invokeId);
        if (pdu.segmented) {
            put(out, pdu.sequenceNumber);
            put(out, pdu.proposedWindow);
        }
        put(out, service);
        break;
    case PduUnconfirmedRequest:
        put(out, 0x10);
        put(out, service);
        break;
    case PduSimpleAck:
        put(out, 0x20);
        put(out, pdu.invokeId);
        put(out, service);
        // SimpleACK, SegmentACK, Reject and Abort return here, so `pdu.data` is never appended for
        // them.
        return true;
    case PduComplexAck:
        put(out, 0x30u | (pdu.segmented ? 0x08u : 0u) | (pdu.moreFollows ? 0x04u : 0u));
        put(out, pdu.invokeId);
        if (pdu.segmented) {
            put(out, pdu.sequenceNumber);
            put(out, pdu.proposedWindow);
        }
        put(out, service);
        break;
    case PduSegmentAck:
        put(out, 0x40u | (pdu.negativeAck ? 0x02u : 0u) | (pdu.server ? 0x01u : 0u));
        put(out, pdu.invokeId);
        put(out, pdu.sequenceNumber);
        put(out, pdu.actualWindow);
        return true;
    case PduError:
        put(out, 0x50);
        put(out, pdu.invokeId);
        put(out, service);
        // The class and code go before `pdu.data`, the same order in which DecodeAPDU reads them
        // out.
        EncodeEnumerated(out, ApplicationClass, 0, pdu.errorClass);
        EncodeEnumerated(out, ApplicationClass, 0, pdu.reason);
        break;
    case PduReject:
        put(out, 0x60);
        put(out, pdu.invokeId);
        put(out, pdu.reason);
        return true;
    case PduAbort:
        put(out, 0x70u | (pdu.server ? 0x01u : 0u));
        put(out, pdu.invokeId);
        put(out, pdu.reason);
        return true;
    default:
        return false;
    }
    out += pdu.data;
    return true;
}

bool DecodeAPDU(std::string_view apdu, TBACnetPDU& pdu) {
    Cursor c(apdu);
    std::uint8_t first = 0;
    if (!c.readU8(first))
        return false;
    // The PDU type is the high nibble of the first octet; the low nibble holds the flags read in
    // each case.
    const auto type = static_cast<std::uint8_t>(first >> 4);
    std::uint8_t service = 0;
    switch (type) {
    case PduConfirmedRequest: {
        std::uint8_t second = 0;
        pdu.segmented = (first & 0x08) != 0;
        pdu.moreFollows = (first & 0x04) != 0;
        pdu.segmentedResponseAccepted = (first & 0x02) != 0;
        // A failing read returns false, but the flags already stored in `pdu` stay set; a caller
        // should not use `pdu` after a false result.
        if (!c.readU8(second) || !c.readU8(pdu.invokeId))
            return false;
        pdu.maxSegments = static_cast<std::uint8_t>((second >> 4) & 0x07);
        pdu.maxApdu = MaxApduLengthFromCode(static_cast<std::uint8_t>(second & 0x0F));
        if (pdu.segmented && (!c.readU8(pdu.sequenceNumber) || !c.readU8(pdu.proposedWindow)))
            return false;
        if (!c.readU8(service))
            return false;
        break;
    }
    case PduUnconfirmedRequest:
        if (!c.readU8(service))
            return false;
        break;
    case PduSimpleAck:
        if (!c.readU8(pdu.invokeId) || !c.readU8(service))
            return false;
        break;
    case PduComplexAck:
        pdu.segmented = (first & 0x08) != 0;
        pdu.moreFollows = (first & 0x04) != 0;
        if (!c.readU8(pdu.invokeId))
            return false;
        if (pdu.segmented && (!c.readU8(pdu.sequenceNumber) || !c.readU8(pdu.proposedWindow)))
            return false;
        if (!c.readU8(service))
            return false;
        break;
    case PduSegmentAck:
        pdu.negativeAck = (first & 0x02) != 0;
        pdu.server = (first & 0x01) != 0;
        if (!c.readU8(pdu.invokeId) || !c.readU8(pdu.sequenceNumber) || !c.readU8(pdu.actualWindow))
            return false;
        break;
    case PduError:
        if (!c.readU8(pdu.invokeId) || !c.readU8(service) || !readError(c, pdu))
            return false;
        break;
    case PduReject:
    case PduAbort: {
        std::uint8_t reason = 0;
        // Only an Abort carries the server bit; a Reject always gets false.
        pdu.server = type == PduAbort && (first & 0x01) != 0;
        if (!c.readU8(pdu.invokeId) || !c.readU8(reason))
            return false;
        pdu.reason = reason;
        break;
    }
    default:
        return false;
    }
    pdu.pduType = type;
    pdu.serviceChoice = service;
    // The data holds everything after the header, which for an Error PDU is whatever follows the
    // class and code or the closing bracket.
    pdu.data.assign(c.rest());
    return true;
}

} // namespace vnt::bacnet
