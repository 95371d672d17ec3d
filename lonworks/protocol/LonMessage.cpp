/*
 * Turns a TniMessage into the bytes of one interface write, turns the bytes of one interface read
 * back into a TniMessage, and keeps received messages in a list that can be bounded. EncodeFrame
 * packs the interface and message-header bits with the masking helpers, then appends the 11
 * address bytes from encodeAddress, the code and the data. DecodeFrame checks both length bytes
 * against the bytes received before it fills any field. SetData keeps Data and DataLength
 * consistent, and TListOfniMessage holds messages in arrival order, dropping the oldest when a
 * limit is set.
 */
#include "LonMessage.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vnt::lonworks {

namespace {

// One flag as a single bit at the given position: bit(true, 3) gives 0x08.
std::uint8_t bit(bool b, int position) {
    return static_cast<std::uint8_t>((b ? 1U : 0U) << position);
}

// Masks before shifting so an oversized value cannot spill into the neighbouring field: bits(0x1A,
// 0x0F, 4) keeps 0xA and gives 0xA0.
std::uint8_t bits(std::uint8_t value, unsigned mask, int position) {
    return static_cast<std::uint8_t>((value & mask) << position);
}

// The 11 address bytes of an outgoing message, by its address type.
std::array<std::uint8_t, 11> encodeAddress(const TniMessage& m) {
    std::array<std::uint8_t, 11> a{};
    // Repeat timer in the high nibble and retry count in the low one; the defaults 10 and 2 give
    // 0xA2.
    const auto timers =
        static_cast<std::uint8_t>(bits(m.RepeatTimer, 0x0F, 4) | bits(m.RetryCount, 0x0F, 0));
    const std::uint8_t domainBit = bits(m.Domain, 0x01, 7);
    // In each addressed case byte 0 holds the address type value itself, and the destination
    // subnet or group goes in byte 4.
    switch (m.AddressType) {
    case AddressSubnetNode:
        a[0] = 1;
        a[1] = static_cast<std::uint8_t>(domainBit | bits(m.Node, 0x7F, 0));
        a[4] = m.Subnet;
        break;
    case AddressNeuronId:
        a[0] = 2;
        a[1] = domainBit;
        a[4] = m.Subnet;
        // The six Neuron ID bytes fill bytes 5..10, the end of the address.
        std::copy(m.NeuronId.begin(), m.NeuronId.end(), a.begin() + 5);
        break;
    case AddressBroadcast:
        a[0] = 3;
        a[1] = static_cast<std::uint8_t>(domainBit | bits(m.Backlog, 0x3F, 0));
        a[4] = m.Subnet;
        break;
    case AddressGroup:
        a[0] = 0x80;
        a[1] = static_cast<std::uint8_t>(domainBit | bits(m.Member, 0x7F, 0));
        a[4] = m.Group;
        break;
    default:
        // A local command to the interface, or a type this driver does not address by.
        a[0] = m.AddressType;
        // Returning here leaves bytes 1..10 zero, with no timers written.
        return a;
    }
    // Reached only by the four network address types.
    a[2] = timers;
    a[3] = m.TransmitTimer;
    return a;
}

} // namespace

bool TniMessage::SetData(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxDataLength) {
        return false;
    }
    // Clearing first leaves no stale bytes past the new length; the early return above leaves both
    // Data and DataLength untouched.
    Data.fill(0);
    std::copy(bytes.begin(), bytes.end(), Data.begin());
    DataLength = static_cast<std::uint8_t>(bytes.size());
    return true;
}

const char* FrameErrorName(TFrameError error) {
    switch (error) {
    case TFrameError::None:
        return "none";
    case TFrameError::TooShort:
        return "too short";
    case TFrameError::LengthMismatch:
        return "length mismatch";
    case TFrameError::TooLong:
        return "too long";
    }
    return "unknown";
}

std::optional<Bytes> EncodeFrame(const TniMessage& m) {
    // DataLength is a public field that can be set without SetData, so it is checked again here;
    // 239 or more would not fit the length bytes.
    if (m.DataLength > kMaxDataLength) {
        return std::nullopt;
    }
    Bytes frame;
    frame.reserve(kFrameHeaderLength + m.DataLength);
    frame.push_back(
        static_cast<std::uint8_t>(bits(m.NiCommand, 0x0F, 4) | bits(m.NiQueue, 0x0F, 0)));
    // Byte 1 counts everything after itself: two header bytes, the APDU length, 11 address bytes
    // and the code make 15, so 3 data bytes give 18 and a 20-byte frame.
    frame.push_back(static_cast<std::uint8_t>(15 + m.DataLength));
    frame.push_back(static_cast<std::uint8_t>(bits(m.ServiceType, 0x03, 5) |
                                              bit(m.Authenticated, 4) | bits(m.Tag, 0x0F, 0)));
    frame.push_back(static_cast<std::uint8_t>(
        bit(m.Priority, 7) | bits(m.Path, 0x01, 6) | bits(m.CompletionCode, 0x03, 4) |
        bit(m.ExplicitAddressing, 3) | bit(m.AltPath, 2) | bit(m.Pool, 1) | bit(m.IsResponse, 0)));
    // The APDU length counts the code plus the data.
    frame.push_back(static_cast<std::uint8_t>(m.DataLength + 1));
    const auto address = encodeAddress(m);
    frame.insert(frame.end(), address.begin(), address.end());
    frame.push_back(m.Code);
    frame.insert(frame.end(), m.Data.begin(), m.Data.begin() + m.DataLength);
    return frame;
}

std::optional<TniMessage> DecodeFrame(std::span<const std::uint8_t> frame, TFrameError* error) {
    // Reports the reason through the optional out-parameter and yields no message.
    auto refuse = [error](TFrameError why) -> std::optional<TniMessage> {
        if (error != nullptr) {
            *error = why;
        }
        return std::nullopt;
    };
    // Refusing a zero byte 4 here also keeps the subtraction below from wrapping.
    if (frame.size() < kFrameHeaderLength || frame[4] == 0) {
        return refuse(TFrameError::TooShort);
    }
    const std::size_t dataLength = frame[4] - 1U;
    // Both lengths must agree with the span: a 20-byte frame needs byte 1 = 18 and byte 4 = 4,
    // which gives 3 data bytes.
    if (static_cast<std::size_t>(frame[1]) + 2 != frame.size() ||
        static_cast<std::size_t>(frame[4]) + 14 != frame[1]) {
        return refuse(TFrameError::LengthMismatch);
    }
    // A byte 4 of 240 or 241 still passes the length checks but announces 239 or 240 data bytes.
    if (dataLength > kMaxDataLength) {
        return refuse(TFrameError::TooLong);
    }
    TniMessage m;
    m.NiCommand = static_cast<std::uint8_t>(frame[0] >> 4);
    m.NiQueue = static_cast<std::uint8_t>(frame[0] & 0x0F);
    m.ServiceType = static_cast<std::uint8_t>((frame[2] >> 5) & 0x03);
    m.Authenticated = (frame[2] & 0x10) != 0;
    m.Tag = static_cast<std::uint8_t>(frame[2] & 0x0F);
    m.Priority = (frame[3] & 0x80) != 0;
    m.Path = static_cast<std::uint8_t>((frame[3] >> 6) & 0x01);
    m.CompletionCode = static_cast<std::uint8_t>((frame[3] >> 4) & 0x03);
    m.ExplicitAddressing = (frame[3] & 0x08) != 0;
    m.AltPath = (frame[3] & 0x04) != 0;
    m.Pool = (frame[3] & 0x02) != 0;
    m.IsResponse = (frame[3] & 0x01) != 0;
    m.ReceivedLength = static_cast<std::uint8_t>(dataLength);
    // Domain and source come from address bytes 1..3, frame bytes 5..7.
    m.Domain = static_cast<std::uint8_t>(frame[5] >> 7);
    m.SourceSubnet = frame[6];
    m.SourceNode = static_cast<std::uint8_t>(frame[7] & 0x7F);
    m.Code = frame[16];
    // The data after the code; the checks above keep it within the 255-byte arrays.
    std::copy(frame.begin() + kFrameHeaderLength, frame.end(), m.ReceivedData.begin());
    std::copy(frame.begin(), frame.end(), m.RawFrame.begin());
    m.RawLength = static_cast<std::int32_t>(frame.size());
    if (error != nullptr) {
        *error = TFrameError::None;
    }
    return m;
}

void TListOfniMessage::Add(TniMessage message) {
    // A limit of 0 means unbounded; otherwise the oldest message makes room and is counted in
    // dropped_.
    if (limit_ != 0 && items_.size() >= limit_) {
        items_.pop_front();
        ++dropped_;
    }
    items_.push_back(std::move(message));
}

const TniMessage& TListOfniMessage::At(long long index) const {
    // Negative indexes are refused before the unsigned comparison, which would otherwise turn them
    // into huge values.
    if (index < 0 || static_cast<unsigned long long>(index) >= items_.size()) {
        throw std::out_of_range("Index (" + std::to_string(index) + ") outside range 1.." +
                                std::to_string(static_cast<long long>(items_.size()) - 1));
    }
    return items_[static_cast<std::size_t>(index)];
}

} // namespace vnt::lonworks
