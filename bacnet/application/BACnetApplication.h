#pragma once

#include "BACnetNetwork.h"
#include "BACnetTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace vnt {
class Timer;
}

namespace vnt::bacnet {

// Transaction states; the numbers are those the trace shows.
enum class TsmState : int {
    Done = -1,
    SegmentedRequest = 1,       // client: sending the segments of a long request
    AwaitConfirmation = 2,      // client: request sent, waiting for the answer
    SegmentedConfirmation = 3,  // client: collecting the segments of a long answer
    New = 4,                    // server: request just arrived
    SegmentedRequestServer = 5, // server: collecting the segments of a long request
    AwaitResponse = 6,          // server: the device layer has the request
    SegmentedResponse = 7,      // server: sending the segments of a long answer
};

// One confirmed transaction, as client or as server. The state variables carry the names of
// the transaction rules. Segments are numbered absolutely inside the transaction
// (windowStart, nextSegment); the sequence number on the wire is that number modulo 256, and
// the octet offset of a segment is its number times the segment size.
struct TBACnetTSM {
    bool server = false;
    TsmState state = TsmState::Done;
    std::uint8_t invokeId = 0;
    std::string key;
    AddressBlock peer; // addresses of everything this transaction sends to the other side
    int RetryCount = 0;
    int SegmentRetryCount = 0;
    bool SentAllSegments = false;
    std::uint8_t LastSequenceNumber = 0;
    std::uint8_t InitialSequenceNumber = 0;
    int ActualWindowSize = 1;
    int ProposedWindowSize = 1;
    int SegmentTimer = 0; // ms, 0 = stopped
    int RequestTimer = 0; // ms, 0 = stopped
    // Sending: the stored data cut into segments.
    std::size_t segmentSize = 0;
    std::size_t segmentCount = 0;
    std::size_t windowStart = 0; // segment number of InitialSequenceNumber
    // The request sent (client), received (server) or the response being sent; while
    // segments arrive its data collects them.
    TBACnetPDU pdu;
    TBACnetPDU assembled; // header of the first received segment with the data collected
    std::size_t receivedSegments = 0;
};

// The application layer. It turns PDUs into APDU octets and back and runs one transaction
// machine per confirmed transaction (invoke IDs, request and segment timers, retries and
// segmentation both ways with windows). The device layer owns it and sits on its callbacks;
// the network layer below is not owned.
//
// The machines never wait and never read a clock: Tick() moves every timer by 100 ms. Connect
// starts a 100 ms vnt::Timer that calls Tick; tests and the fuzz target call Tick themselves.
class TBACnetApplication {
public:
    static constexpr int TickMs = 100;
    static constexpr std::size_t DefaultReassemblyLimit = 256 * 1024;
    static constexpr std::size_t MaxServerTransactions = 256;
    static constexpr std::size_t MaxServerTransactionsPerPeer = 32;

    explicit TBACnetApplication(TBACnetNetwork* network = nullptr);
    ~TBACnetApplication();
    TBACnetApplication(const TBACnetApplication&) = delete;
    TBACnetApplication& operator=(const TBACnetApplication&) = delete;

    // Every PDU for the device layer (see the class notes); the value list is decoded and
    // `transaction` holds the invoke ID.
    std::function<void(TBACnetApplication& sender, const TBACnetPDU& pdu)> OnReceive;
    // A transaction ended by Abort or without an answer to a response. `serverSide` tells
    // transactions that answered another device's request from our own requests: only the
    // latter concern the requests the device layer keeps.
    std::function<void(TBACnetApplication& sender, int invokeId, bool serverSide)> OnTimeout;
    // How our own requests went (sent, sent again, answered, given up) and the APDUs refused
    // (cut short, or answering no request of ours), for the link's counters.
    TrafficHook OnTraffic;

    void SetNetwork(TBACnetNetwork* network) { network_ = network; }
    TBACnetNetwork* Network() const { return network_; }

    int APDUTimeout = 2000;
    int APDUSegmentTimeout = 250;
    int NumberOfAPDURetries = 2;
    int InvokeCounter = 1;

    // Largest answer or request we put together from segments; more ends the transaction
    // with Abort buffer-overflow.
    void SetReassemblyLimit(std::size_t octets) { reassemblyLimit_ = octets; }
    std::size_t ReassemblyLimit() const { return reassemblyLimit_; }

    // Hooks the network, connects it and starts (or stops) the tick timer.
    bool Connect(bool on);
    // Unconfirmed: 0 sent, -1 not. Confirmed: the invoke ID of the new transaction, or -1.
    // A non-zero `maxApdu` in a confirmed request is the peer's max APDU length accepted
    // (from its I-Am); segments are cut to fit it and the link.
    int SendRequest(const TBACnetPDU& request);
    // Answers the server transaction with this invoke ID whose remote station is the
    // response's destination.
    void SendResponse(int invokeId, const TBACnetPDU& response);
    // APDU octets to the network. False when nothing could be sent.
    bool Encode(const TBACnetPDU& pdu);

    int MaxAPDULength() const { return network_ ? network_->MaxAPDULength() : 0; }
    void SetOption(int kind, const std::string& value) {
        if (network_)
            network_->SetOption(kind, value);
    }
    void GetAddress(int kind, Octets& value) {
        if (network_)
            network_->GetAddress(kind, value);
    }

    // One 100 ms step of every transaction's timers.
    void Tick();
    // The network's receive path (public for tests and the fuzz target).
    void Receive(const NPDURecord& npdu);

    // Open transactions (done ones included until purged).
    std::size_t TransactionCount() const { return clients_.size() + servers_.size(); }
    std::size_t OpenTransactionCount() const;
    const TBACnetTSM* FindClient(int invokeId) const;
    std::uint64_t DroppedRequests() const { return droppedRequests_; }
    // While OnTimeout runs: the reason of the Abort received, or -1 when a timer ended the
    // transaction.
    int LastAbortReason() const { return lastAbortReason_; }

    // Max-segments-accepted code to a count; 0 for "unspecified" and "more than 64", which
    // set no limit we can check against.
    static std::size_t MaxSegmentsFromCode(std::uint8_t code);

private:
    using TsmPtr = std::shared_ptr<TBACnetTSM>;

    void dispatch(TBACnetPDU pdu);
    void traffic(TrafficEvent event) {
        if (OnTraffic)
            OnTraffic(event);
    }
    void purge();
    int nextInvokeId(const Octets& remote);
    int clampWindow(int window) const;
    static std::string keyOf(const Octets& remote, const Octets& local, int invokeId);

    void runClient(const TsmPtr& tsm, const TBACnetPDU& pdu);
    void runServer(const TsmPtr& tsm, const TBACnetPDU& pdu);
    void tickOne(const TsmPtr& tsm);

    void deliver(TBACnetPDU pdu, int invokeId);
    // Ends a request with an Error of class 0, reason 0; `unanswered` when nothing answered it.
    void fail(TBACnetTSM& tsm, bool unanswered = false);
    void sendAck(TBACnetTSM& tsm, const TBACnetPDU& from, bool nak);
    void sendAbort(TBACnetTSM& tsm, std::uint8_t reason);
    void sendAbortTo(const TBACnetPDU& to, bool server, std::uint8_t reason);
    void sendWindow(TBACnetTSM& tsm);
    void startSegmentedRequest(TBACnetTSM& tsm);
    bool startAssembly(TBACnetTSM& tsm, const TBACnetPDU& first);
    bool appendSegment(TBACnetTSM& tsm, const TBACnetPDU& segment);
    void handleSegmentAck(TBACnetTSM& tsm, const TBACnetPDU& ack);
    void timeout(TBACnetTSM& tsm);
    static bool inWindow(const TBACnetTSM& tsm, std::uint8_t seq);

    TBACnetNetwork* network_ = nullptr;
    std::unique_ptr<Timer> tickTimer_;
    std::map<std::string, TsmPtr> clients_;
    std::map<std::string, TsmPtr> servers_;
    std::size_t reassemblyLimit_ = DefaultReassemblyLimit;
    int depth_ = 0; // dispatch or tick running (a delivery may wait and come back in)
    bool ticking_ = false;
    std::uint64_t droppedRequests_ = 0;
    int lastAbortReason_ = -1;
};

// Abort reasons the machines send.
enum AbortReason : std::uint8_t {
    AbortOther = 0,
    AbortBufferOverflow = 1,
    AbortSegmentationNotSupported = 4,
    AbortOutOfResources = 9,
};

} // namespace vnt::bacnet
