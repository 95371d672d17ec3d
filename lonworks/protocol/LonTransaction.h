#pragma once

#include "LonMessage.h"
#include "LonStructures.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The rules of one request/response transaction with the network interface, without the I/O:
// tags, the addressing decided before sending, which received message answers the request and
// when the transaction is over, the requests of the management and network-variable operations
// and how their answers are read. The interface object sends, waits on the framework clock and
// feeds what it reads to a TResponseMatcher.
namespace vnt::lonworks {

// Network-management and network-variable message codes.
inline constexpr std::uint8_t kCodeQueryId = 0x61;
inline constexpr std::uint8_t kCodeRespondToQuery = 0x62;
inline constexpr std::uint8_t kCodeUpdateDomain = 0x63;
inline constexpr std::uint8_t kCodeQueryDomain = 0x6A;
inline constexpr std::uint8_t kCodeReadMemory = 0x6D;
inline constexpr std::uint8_t kCodeQuerySnvt = 0x72;
inline constexpr std::uint8_t kCodeFetchVariable = 0x73;
inline constexpr std::uint8_t kCodeQueryIdResponse = 0x21;
inline constexpr std::uint8_t kCodeFetchResponse = 0x33;

// Network-variable indexes a point can name, and the longest network-variable value.
inline constexpr int kMaxVariableIndex = 4095;
inline constexpr std::size_t kMaxVariableLength = 228;

// Management requests (codes 0x60..0x7F) are answered with the request code with bit 6 cleared
// on success and with bits 6 and 5 cleared on failure.
bool IsManagementCode(std::uint8_t code);
std::uint8_t SuccessResponseCode(std::uint8_t requestCode);
std::uint8_t FailureResponseCode(std::uint8_t requestCode);

// The interface's next transaction tag: 1, 2, ..., 14, 0, 1, ... from a counter starting at 0;
// 15 is never handed out.
std::uint8_t NextTag(std::uint8_t& tagCounter);

enum class TWaitMode {
    // A local command to the interface: its reply ends the transaction.
    Local,
    // An explicitly addressed message: responses, then the completion event.
    Remote,
    // Addressed through the interface's own tables: as remote, without explicit address.
    Implicit,
};

// Everything done to a message before it is written: the code, the wait mode and addressing
// (a non-zero domain or subnet is copied into the message with the node; broadcast and Neuron ID
// messages keep their own address), and tag 15 replaced by the next tag. Nothing, and the
// message and counter unchanged, for a node address no frame can carry: a domain index other
// than 0 or 1, a subnet outside 0..255 or a node outside 0..127.
std::optional<TWaitMode> PrepareRequest(TniMessage& message, std::uint8_t code, int domain,
                                        int subnet, int node, std::uint8_t& tagCounter);

// Which list a received message belongs in.
enum class TReceivedKind {
    // An answer to this request: the caller keeps it with the responses.
    Response,
    // Anything else; the caller keeps it (bounded) or drops it, never as an answer.
    Unsolicited,
    // The interface's completion event of this request.
    Completion,
};

struct TMatchStep {
    TReceivedKind kind = TReceivedKind::Unsolicited;
    bool done = false;
    std::uint16_t result = kResultOk;
};

// Decides, for each message read while a request is outstanding, whether it answers the request
// and whether the transaction is over. A response answers only when it carries the request's
// tag, comes from the addressed node (subnet/node requests), and for a management request
// carries its success or failure response code. The completion event carries the request's tag
// and code: completion code 1 ends with 0, 2 with 254. A local command ends with its reply.
class TResponseMatcher {
public:
    TResponseMatcher(const TniMessage& request, TWaitMode mode);
    TMatchStep Accept(const TniMessage& received) const;

private:
    std::uint8_t tag_;
    std::uint8_t code_;
    bool local_;
    bool checkSource_;
    std::uint8_t domain_;
    std::uint8_t subnet_;
    std::uint8_t node_;
};

// A request of the given code and data with the defaults: request/response service, subnet/node
// addressing. Data longer than a frame holds are cut to kMaxDataLength (no caller sends that
// much).
TniMessage MakeRequest(std::uint8_t code, std::span<const std::uint8_t> data);
// A local command to the interface itself (address type 127, interface command 2).
TniMessage MakeLocalCommand(std::uint8_t code, std::span<const std::uint8_t> data);

TniMessage BuildQueryDomain(std::uint8_t index);
// Nothing for an index other than 0 or 1 (the operation answers 251).
std::optional<TniMessage> BuildUpdateDomain(int index, const TniDomainTableEntry& entry);
TniMessage BuildReadMemory(std::uint16_t address, std::uint8_t count);
TniMessage BuildQuerySnvt(std::uint16_t offset, std::uint8_t count);
// The interface's own read-only data: one local read of 35 bytes at 0xF000.
TniMessage BuildReadOwnReadOnlyData();
// [index] below 63, [0xFF, index high, index low] from 63 on. Nothing outside 0..4095.
std::optional<TniMessage> BuildFetchVariable(int index);
// An acknowledged message to selector 0x3FFF - index: code 0x80 + (selector high AND 0x3F),
// data the selector low byte and the value. Nothing for an index outside 0..4095 or a value
// longer than kMaxVariableLength.
std::optional<TniMessage> BuildUpdateVariable(int index, std::span<const std::uint8_t> value);

// The domain entry from a Query Domain's responses: 0 with the entry filled from the first
// response when it is the success response with exactly 15 bytes; 252 (entry unchanged) for any
// other first response; 0 and the entry unchanged when no response came.
std::uint16_t TakeDomainEntry(const TListOfniMessage& responses, TniDomainTableEntry& entry);

// The sizes of the requests of a memory or self-documentation read of `count` bytes: chunk 0
// means 16 (chunks above kMaxDataLength are cut to it); ceil(count / chunk) requests, the last
// one holding what remains. Nothing for a count of 0.
std::vector<std::uint8_t> MemoryReadSizes(std::size_t count, std::size_t chunk);

// Appends the `n` bytes answering one memory or Query SNVT request to `buffer`: 0 when the
// first response is the request's success response with at least n bytes; 252 (nothing
// appended) for another code or fewer bytes; 253 when no response came.
std::uint16_t TakeMemoryChunk(const TListOfniMessage& responses, std::uint8_t requestCode,
                              std::uint8_t n, Bytes& buffer);

// The value of a network-variable fetch: the first response with code 0x33 that echoes the index
// (long form [0xFF, high, low] checked first, then the one-byte form). Nothing when no response
// matches or the value is longer than kMaxVariableLength: the fetch has failed (252).
std::optional<Bytes> FindFetchedValue(const TListOfniMessage& responses, int index);

} // namespace vnt::lonworks
