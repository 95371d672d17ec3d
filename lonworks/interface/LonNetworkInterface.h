#pragma once

#include "LdvLibrary.h"
#include "LonDiscovery.h"
#include "LonFileTransfer.h"
#include "LonMessage.h"
#include "LonStructures.h"
#include "LonTransaction.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The LonWorks network interface of one site window: opening and closing the device through
// the bound library, the request/response transaction with tags and completion events, and the
// network-management and network-variable operations the site window builds on.
//
// Everything runs on the main thread and waits on the framework clock (vnt::Clock) with events
// handled, so automation calls and ticks are answered during a transaction. Waits end as soon
// as what they wait for has been read; a frame arriving wakes the wait at once (the library's
// read notifier), otherwise the device is polled every 25 ms (10 ms during a file read).
//
// Lifetime: the site window owns its interface (a member, or a unique_ptr) and is itself freed
// through the release queue (framework/core/ReleaseQueue.h), so the interface is never destroyed
// while one of its waits is on the stack. A Close() or Open() that arrives during a wait (from an
// event handled meanwhile) ends that wait at once: the transaction answers 253 and never touches
// the old handle again. Nothing here keeps an index or a reference into Responses() or
// Unsolicited() across a wait; callers must not either (copy what they need first). Node
// addresses and overrides are taken by value; output arguments (entry, value, buffer, nodes,
// entries) belong to the caller and must outlive the call (locals, or members of the owner).
namespace vnt::lonworks {

// Time limits, all on the framework clock.
// A transaction ends with 253 when nothing that belongs to it has come for 75 polls of 25 ms
// (about 1.9 s) since it was sent or since its last response. Unrelated frames do not hold it
// open, and no transaction lasts longer than kTransactionLimitMs, however much the network
// sends.
inline constexpr int kPollIntervalMs = 25;
inline constexpr int kWaitMessageMs = 75 * kPollIntervalMs;
inline constexpr int kTransactionLimitMs = 8 * kWaitMessageMs;
// A file read ends after 3 s without a packet from the node (300 polls of 10 ms), and after
// kFileTransferLimitMs in all.
inline constexpr int kFilePollIntervalMs = 10;
inline constexpr int kFileSilenceMs = kFileSilenceReads * kFilePollIntervalMs;
inline constexpr int kFileTransferLimitMs = 120000;

// Bounds of the two message lists. The unsolicited list keeps the newest (older ones are
// dropped and counted); the responses of one transaction keep the first (later ones are
// dropped and counted).
inline constexpr std::size_t kUnsolicitedLimit = 32;
inline constexpr std::size_t kResponsesLimit = 256;

// Open() when no library could be bound.
inline constexpr int kLibraryNotLoaded = -1;

// A node: domain index 0 or 1, subnet 0..255 (0 only for implicit addressing), node 0..127.
struct TNodeAddress {
    int Domain = 0;
    int Subnet = 0;
    int Node = 0;
};

// What the site record overrides in one entry of the interface's domain table.
struct TDomainOverride {
    // Replace Id and Length (1, 3 or 6 significant bytes).
    bool HasId = false;
    std::array<std::uint8_t, 6> Id{};
    std::uint8_t Length = 0;
    // Replace Subnet (1..255) and Node (1..127).
    bool HasAddress = false;
    std::uint8_t Subnet = 0;
    std::uint8_t Node = 0;
};

// What a transaction came to, and frames refused, for the owner's link counters: a request
// written, the answer that ended it (a success or failure response, or the interface's
// completion event for an acknowledged update), a request given up (nothing in time, or the
// interface's completion event reporting it failed), a frame read that does not decode
// (Length), and a response that answers no request of ours (another tag, node or code).
enum class TniTraffic : std::uint8_t { Request, Answer, Timeout, Length, Mismatch };

class TniNetworkInterface {
public:
    // Uses the library bound for the process unless given one (tests pass the simulated
    // network's).
    explicit TniNetworkInterface(std::shared_ptr<TLdvLibrary> library = LdvLibrary());
    // Closes the device when it is still open.
    ~TniNetworkInterface();
    TniNetworkInterface(const TniNetworkInterface&) = delete;
    TniNetworkInterface& operator=(const TniNetworkInterface&) = delete;

    // ---- The device ---------------------------------------------------------------------

    bool LibraryLoaded() const { return library_ != nullptr; }
    // Opens the named device: 0, the library's error number, or kLibraryNotLoaded (-1). An
    // open handle on the same name is reused (0 without opening again) unless the device
    // failed since; a handle on another name is closed first.
    int Open(const std::string& deviceName);
    // Gives the handle back: 0, or the library's error number. The handle is invalid
    // afterwards either way; closing an interface that is not open answers 0.
    std::uint16_t Close();
    bool IsOpen() const { return handle_ != kLdvNoHandle; }
    // The device failed while open (it went away, a read or write failed): it answers nothing
    // more until it is opened again.
    bool DeviceFailed() const { return IsOpen() && deviceFailed_; }
    // The open handle, kLdvNoHandle (0xFFFF) when not open.
    std::uint16_t Handle() const { return handle_; }
    const std::string& DeviceName() const { return deviceName_; }
    // The device's full name from the library ("" when none is loaded or the name is unknown).
    std::string DeviceFullName(const std::string& deviceName);
    // The library's version text ("" when none is loaded).
    std::string LibraryVersion();
    // Why the last call failed, in words; empty after a call that succeeded.
    const std::string& ErrorText() const { return errorText_; }

    // ---- Observers ----------------------------------------------------------------------

    // Every frame written to the device (`out`) and read from it, as it crossed, a frame that
    // does not decode included.
    std::function<void(bool out, std::span<const std::uint8_t> frame)> OnFrame;
    std::function<void(TniTraffic event)> OnTraffic;

    // ---- Messages -----------------------------------------------------------------------

    // One frame read now, decoded; nothing when none is waiting. Frames that do not decode
    // (wrong length bytes, too short, too long) are dropped and counted (BadFrames), and the
    // next waiting frame is read instead.
    std::optional<TniMessage> ReadMessage();
    // A frame, waiting up to kWaitMessageMs for one.
    std::optional<TniMessage> WaitMessage();
    // The next transaction tag: 1, 2, ..., 14, 0, 1, ...
    std::uint8_t NextTag();
    std::uint8_t TagCounter() const { return tagCounter_; }
    void ClearResponses() { responses_.Clear(); }
    void ClearUnsolicited() { unsolicited_.Clear(); }
    // The answers kept by the last transaction (cleared by each operation before it sends).
    const TListOfniMessage& Responses() const { return responses_; }
    // Frames read during transactions that answered nothing (the newest kUnsolicitedLimit).
    const TListOfniMessage& Unsolicited() const { return unsolicited_; }

    // One transaction: sets the message's code, addressing and tag (15 = the next tag), writes
    // it and reads until it is answered. Results: 0; the library's error number when the write
    // is refused; 251 for an address no frame can carry, a message too long, no library, or a
    // transaction already running on this interface; 253 when nothing answered in time; 254
    // when the interface reported the transaction as failed. The answers stay in Responses().
    // Frames already waiting before the write are moved to Unsolicited() first: they cannot
    // answer this request.
    std::uint16_t SendMessageWait(TniMessage& message, std::uint8_t code, int domain, int subnet,
                                  int node);

    // ---- Operations (result codes as above; 252 = an answer that does not fit) --------------

    // Entry `index` (0 or 1) of the interface's domain table into `entry`: 0 with the entry
    // filled; 252 (entry unchanged) for an answer other than 15 bytes; 253 without an answer;
    // 251 for another index.
    std::uint16_t QueryDomain(int index, TniDomainTableEntry& entry);
    // Writes entry `index` (0 or 1; 251 otherwise). On success Domains[index] holds it. A
    // refusal by the interface is 254.
    std::uint16_t UpdateDomain(int index, const TniDomainTableEntry& entry);
    // Reads entry `index` into Domains[index], applies the override and writes the entry back
    // when the override changed something. When the query fails nothing is written and the
    // failure is answered: an entry that was never read is never written back.
    std::uint16_t ConfigureDomain(int index, TDomainOverride siteOverride);

    // `count` bytes of a node's memory from `start`, appended to `buffer`, in requests of
    // `chunk` bytes (0 = 16). Each request needs the success answer with at least its bytes
    // (252 otherwise, 253 for no answer at all); the first failure stops the read.
    std::uint16_t ReadMemory(TNodeAddress node, std::uint16_t start, std::size_t count,
                             std::size_t chunk, Bytes& buffer);
    // The same through Query SNVT, from offset `offset` of the node's self-documentation.
    std::uint16_t QuerySnvt(TNodeAddress node, std::uint16_t offset, std::size_t count,
                            std::size_t chunk, Bytes& buffer);
    // A node's read-only data (35 bytes at 0xF000, three requests).
    std::uint16_t ReadReadOnlyData(TNodeAddress node, TniReadOnlyStructure& data);
    // The interface's own read-only data, one local command, into ReadOnlyData.
    std::uint16_t ReadOwnReadOnlyData();

    // Finds the nodes of domain 0 or 1 and adds the new ones to `nodes` (a node already listed
    // under either domain stays under the first). Each node found is told to stop answering
    // Query ID; the rounds end when one brings no answer, fails, or three in a row bring no
    // new node. The list's entry texts are those of the node list ("d:s:n:" + Neuron ID).
    std::uint16_t DiscoverNodes(int domain, TNodeList& nodes);

    // Reads a node's self-documentation and appends one entry per network-variable element,
    // "{domain}{subnet}{node}{index}{snvt}{name}". A node without self-documentation adds
    // nothing (0). A structure whose counts or strings run past its bytes adds the variables
    // before that point and answers 252.
    std::uint16_t ReadNodeVariables(std::vector<std::string>& entries, TNodeAddress node);

    // The current value of network variable `index` (0..4095; 251 otherwise) into `value`
    // (at most kMaxVariableLength bytes). 0 only with a fetch response from the node that
    // echoes the index; 252 when the node answered something else; `value` is empty on failure.
    std::uint16_t FetchVariable(TNodeAddress node, int index, Bytes& value);
    // Writes network variable `index` as an acknowledged message: 0 once the interface reports
    // the update delivered, 254 when it reports it failed, 253 without a report.
    std::uint16_t UpdateVariable(TNodeAddress node, int index,
                                 std::span<const std::uint8_t> value);

    // Reads file `fileIndex` (0..65535) of a node through its request variable
    // (0..4095) into `buffer` (replaced; at most kFileBufferSize bytes): the byte count when the
    // file ended properly, else 0 (buffer empty). Only packets of the node asked count; packets
    // lost, repeated or out of order are asked again block by block.
    std::size_t ReadFile(TNodeAddress node, int fileIndex, int requestVariable,
                         Bytes& buffer);

    // ---- State ----------------------------------------------------------------------------

    // The interface's own read-only data (ReadOwnReadOnlyData).
    TniReadOnlyStructure ReadOnlyData;
    // The interface's domain table entries 0 and 1 as last read or written.
    std::array<TniDomainTableEntry, 2> Domains{};

    // Frames read that did not decode; answers beyond kResponsesLimit; unsolicited frames
    // pushed out by newer ones.
    std::size_t BadFrames() const { return badFrames_; }
    std::size_t ResponsesDropped() const { return responsesDropped_; }
    std::size_t UnsolicitedDropped() const { return unsolicited_.Dropped(); }

private:
    // Reads until a frame comes or the clock reaches `deadline` (polling every pollMs); nothing
    // also when the device was closed or opened again meanwhile.
    std::optional<TniMessage> waitUntil(long long deadline, int pollMs);
    // Decodes one raw frame; counts and drops one that does not decode.
    std::optional<TniMessage> decode(std::span<const std::uint8_t> frame);
    void drainWaiting();
    void keepUnsolicited(TniMessage message);
    void keepResponse(TniMessage message);
    std::uint16_t memoryRead(TNodeAddress node, std::uint8_t code, std::uint16_t start,
                             std::size_t count, std::size_t chunk, Bytes& buffer);
    // Sets ErrorText from a result (cleared for 0) and answers the result.
    std::uint16_t finish(std::uint16_t result, const char* operation);
    void fail(const std::string& text) { errorText_ = text; }
    void traffic(TniTraffic event) {
        if (OnTraffic) {
            OnTraffic(event);
        }
    }
    void frameSeen(bool out, std::span<const std::uint8_t> frame) {
        if (OnFrame) {
            OnFrame(out, frame);
        }
    }

    std::shared_ptr<TLdvLibrary> library_;
    std::uint16_t handle_ = kLdvNoHandle;
    std::string deviceName_;
    // Counts opens and closes, so a wait notices that its handle is gone.
    unsigned generation_ = 0;
    // The device reported a failure since it was opened: a later Open() opens it again.
    bool deviceFailed_ = false;
    // A transaction (or the receive loop of a file read) is running.
    bool inTransaction_ = false;
    std::uint8_t tagCounter_ = 0;
    TListOfniMessage unsolicited_{kUnsolicitedLimit};
    TListOfniMessage responses_;
    std::size_t badFrames_ = 0;
    std::size_t responsesDropped_ = 0;
    // Frames read one after another without handling events.
    int readsWithoutEvents_ = 0;
    std::string errorText_;
};

} // namespace vnt::lonworks
