#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The records every layer of the BACnet stack passes up and down. Octet strings are held in
// std::string (any octet values, length-prefixed on the wire by whoever encodes them); the
// limits below are enforced by the decoders that fill these records from the wire.
namespace vnt::bacnet {

using Octets = std::string;

constexpr std::size_t MaxMacLength = 22;        // source / destination MAC, originator, DADR
constexpr std::size_t MaxRouterMacLength = 6;   // router MAC of an outgoing message
constexpr std::size_t MaxNpduDataLength = 2048; // APDU octets of an NPDURecord
constexpr std::size_t MaxFrameLength = 2080;    // NPDU octets of a FrameRecord
constexpr std::uint32_t GlobalNetwork = 0xFFFF; // DNET of a global broadcast

enum TBACnetPDUType : std::uint8_t {
    PduConfirmedRequest = 0,
    PduUnconfirmedRequest = 1,
    PduSimpleAck = 2,
    PduComplexAck = 3,
    PduSegmentAck = 4,
    PduError = 5,
    PduReject = 6,
    PduAbort = 7,
};

// Addressing of one message, shared by the PDU and both frame records.
struct AddressBlock {
    Octets sourceMac;      // received: remote station (SADR when SNET present); sent: this station
    Octets destinationMac; // receiver; on a remote DNET it is used as DADR
    std::int32_t priority = 0;
    bool broadcast = false;
    bool forwarded = false; // received as a BACnet/IP Forwarded-NPDU
    Octets originator;      // text of the originating B/IP address of a forwarded message
    bool snetPresent = false;
    std::int32_t snet = 0;
    std::int32_t dnet = 0; // 0 = local, 0xFFFF = global broadcast
    Octets sourceAddress;  // second source address (exchanged with dadr by MakeReplyAddress)
    Octets dadr;
    Octets routerMac; // router for a remote DNET; empty = look it up
    bool networkMessage = false;
    std::uint8_t networkMessageType = 0;
};

// One item of a value list: the decoded form of tagged service data.
//   kind 1 application datum (tag 0..12; tag 12 carries objectType and instance)
//   kind 2 context primitive (value = its raw content octets)
//   kind 3 opening tag, kind 4 closing tag
// Values by application tag: Null int64 0; Boolean bool; Unsigned and Enumerated uint64;
// Signed int64; Real and Double double; Octet String, Character String (without the
// character-set octet), Bit String ("1"/"0" text), Date and Time (their 4 octets) Octets.
enum ValueItemKind : std::uint8_t {
    ItemApplication = 1,
    ItemContext = 2,
    ItemOpening = 3,
    ItemClosing = 4,
};
using BACnetValue = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, Octets>;
struct ValueItem {
    std::uint8_t kind = ItemApplication;
    std::uint32_t tag = 0;
    BACnetValue value;
    std::uint32_t objectType = 0; // tag 12 only
    std::uint32_t instance = 0;   // tag 12 only
    bool operator==(const ValueItem&) const = default;
};
using ValueList = std::vector<ValueItem>;

// One application PDU with its decoded header fields and its service data.
struct TBACnetPDU {
    AddressBlock addresses;
    bool expectingReply = false;
    std::uint8_t pduType = 0;
    bool segmented = false;
    bool moreFollows = false;
    bool segmentedResponseAccepted = false;
    std::uint8_t maxSegments = 0;
    std::uint16_t maxApdu = 0;
    std::uint8_t invokeId = 0;
    std::uint8_t sequenceNumber = 0;
    std::uint8_t proposedWindow = 0;
    std::int32_t serviceChoice = 0;
    bool negativeAck = false;
    bool server = false;
    std::uint8_t actualWindow = 0;
    std::uint16_t errorClass = 0; // Error: class (proprietary values above 255 kept)
    std::uint16_t reason = 0;     // Error: code; Reject and Abort: the reason (one octet)
    std::int32_t transaction = 0;
    Octets data;
    // The same data as a value list; empty optional = not decoded (or empty data).
    std::optional<ValueList> values;
    // An Error made by this station's application layer: nothing answered the request.
    bool unanswered = false;
};

// Between application and network layer.
struct NPDURecord {
    AddressBlock addresses;
    Octets data; // at most MaxNpduDataLength octets
    bool expectingReply = false;
};

// Between network layer and data link.
struct FrameRecord {
    AddressBlock addresses;
    Octets data; // at most MaxFrameLength octets
};

inline void ClearPDU(TBACnetPDU& pdu) {
    pdu = TBACnetPDU{};
}
inline void CopyPDU(const TBACnetPDU& from, TBACnetPDU& to) {
    to = from;
}

// What the stack tells its owner about its own requests and the frames it refused, for the
// link's counters: a confirmed request sent (a retransmission also a Retry), the answer that
// ended it (an Error, Reject or Abort is still an answer), a request given up without one, and a
// frame refused because it does not decode (Length), fails its check (Checksum) or answers
// nothing we asked (Mismatch).
enum class TrafficEvent : std::uint8_t { Request, Retry, Answer, Timeout, Length, Checksum, Mismatch };
using TrafficHook = std::function<void(TrafficEvent)>;

// Addresses for the answer to `from`: source and destination MAC, SNET and DNET, and the
// second source address and DADR exchanged; the rest copied.
void MakeReplyAddress(const TBACnetPDU& from, TBACnetPDU& to);

} // namespace vnt::bacnet
