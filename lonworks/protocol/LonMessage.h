#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

// One LonTalk message as the driver exchanges it with its network interface, and the frame
// codec: a message becomes the exact bytes of one interface write, and the bytes of one
// interface read become a message. Pure; the interface object does the I/O and calls these.
namespace vnt::lonworks {

using Bytes = std::vector<std::uint8_t>;

// Frame layout: interface command/queue, length of the rest, two message-header bytes, the
// APDU length (code + data), an 11-byte explicit address, the code, then the data.
inline constexpr std::size_t kFrameHeaderLength = 17;
// The most data bytes (after the code) a frame may carry: header and data fit 255 bytes.
inline constexpr std::size_t kMaxDataLength = 238;
inline constexpr std::size_t kMaxFrameLength = kFrameHeaderLength + kMaxDataLength;
// The buffer one interface read fills.
inline constexpr std::size_t kReadBufferSize = 1024;

// Addressing of an outgoing message.
enum TAddressType : std::uint8_t {
    AddressSubnetNode = 1,
    AddressNeuronId = 2,
    AddressBroadcast = 3,
    AddressLocal = 127,
    AddressGroup = 128,
};

// Interface commands (high nibble of byte 0) and queues (low nibble).
inline constexpr std::uint8_t kNiCommandNetwork = 1;
inline constexpr std::uint8_t kNiCommandLocal = 2;
inline constexpr std::uint8_t kNiQueueTransaction = 2;
inline constexpr std::uint8_t kNiQueueResponse = 6;
inline constexpr std::uint8_t kNiQueueIncoming = 8;

// Service types.
inline constexpr std::uint8_t kServiceAcknowledged = 0;
inline constexpr std::uint8_t kServiceRepeated = 1;
inline constexpr std::uint8_t kServiceUnacknowledged = 2;
inline constexpr std::uint8_t kServiceRequest = 3;

// Completion codes of the interface's completion events.
inline constexpr std::uint8_t kCompletionSucceeded = 1;
inline constexpr std::uint8_t kCompletionFailed = 2;

// Tag 15 on an outgoing message: take the interface's next tag when sending.
inline constexpr std::uint8_t kTagAuto = 15;

// Result codes of the interface operations. Any non-zero code of a rejected interface write
// passes through unchanged.
inline constexpr std::uint16_t kResultOk = 0;
inline constexpr std::uint16_t kResultInvalidArgument = 251;
inline constexpr std::uint16_t kResultUnexpectedReply = 252;
inline constexpr std::uint16_t kResultNoReply = 253;
inline constexpr std::uint16_t kResultFailed = 254;

// One message, outgoing or received, with the defaults of a fresh request. Fields that hold
// fewer bits than a byte are masked when encoded; a received message only ever holds values
// its bits can carry.
struct TniMessage {
    std::uint8_t AddressType = AddressSubnetNode;
    std::uint8_t NiCommand = kNiCommandNetwork;
    std::uint8_t NiQueue = kNiQueueTransaction;
    std::uint8_t ServiceType = kServiceRequest;
    bool Authenticated = false;
    std::uint8_t Tag = kTagAuto;
    bool Priority = false;
    std::uint8_t Path = 0;
    std::uint8_t CompletionCode = 0;
    bool ExplicitAddressing = false;
    bool AltPath = false;
    bool Pool = false;
    bool IsResponse = false;
    std::uint8_t Domain = 0;
    std::uint8_t Subnet = 0;
    std::uint8_t Node = 0;
    std::uint8_t SourceSubnet = 0;
    std::uint8_t SourceNode = 0;
    std::uint8_t Code = 0;
    std::uint8_t RepeatTimer = 10;
    std::uint8_t Backlog = 0;
    std::uint8_t RetryCount = 2;
    std::uint8_t TransmitTimer = 10;
    std::uint8_t Group = 0;
    std::uint8_t Member = 0;
    std::array<std::uint8_t, 6> NeuronId{};
    std::uint8_t DataLength = 0;
    std::uint8_t ReceivedLength = 0;
    std::array<std::uint8_t, 255> Data{};
    std::array<std::uint8_t, 255> ReceivedData{};
    std::array<std::uint8_t, 255> RawFrame{};
    std::int32_t RawLength = 0;

    // Sets DataLength and Data; false (nothing changed) for more than kMaxDataLength bytes.
    bool SetData(std::span<const std::uint8_t> bytes);
    // The received data after the code, ReceivedLength bytes.
    std::span<const std::uint8_t> Received() const { return {ReceivedData.data(), ReceivedLength}; }
};

// Why a received frame was refused.
enum class TFrameError {
    None,
    // Fewer bytes than the fixed header, or no code byte (APDU length 0).
    TooShort,
    // The length byte (byte 1) or the APDU length (byte 4) disagrees with the bytes received.
    LengthMismatch,
    // More than kMaxDataLength data bytes.
    TooLong,
};
const char* FrameErrorName(TFrameError error);

// The bytes of one interface write: DataLength + 17 bytes. Nothing when DataLength exceeds
// kMaxDataLength (the length bytes of the frame could not hold it).
std::optional<Bytes> EncodeFrame(const TniMessage& message);

// The message carried by one frame read from the interface. The frame must be exactly what its
// length bytes announce: byte 1 counts every byte after it, byte 4 counts the code and the data
// (so byte 1 = byte 4 + 14), the code is present and the data are at most kMaxDataLength bytes.
// Anything else gives no message and the reason in `error`; a message is never partly filled.
std::optional<TniMessage> DecodeFrame(std::span<const std::uint8_t> frame,
                                      TFrameError* error = nullptr);

// A list of received messages with index access. A list made with a limit keeps at most that
// many: adding to a full list drops the oldest and counts it.
class TListOfniMessage {
public:
    explicit TListOfniMessage(std::size_t limit = 0) : limit_(limit) {}

    void Add(TniMessage message);
    void Clear() { items_.clear(); }
    std::size_t Count() const { return items_.size(); }
    bool Empty() const { return items_.empty(); }
    // Throws std::out_of_range "Index (i) outside range 1..count-1" for an index not below the
    // count (negative ones included).
    const TniMessage& At(long long index) const;
    std::size_t Dropped() const { return dropped_; }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::deque<TniMessage> items_;
    std::size_t limit_ = 0;
    std::size_t dropped_ = 0;
};

} // namespace vnt::lonworks
