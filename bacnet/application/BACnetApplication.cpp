/*
 * Runs BACnet application-layer transactions over a network layer. A confirmed request we send
 * gets an invoke ID and a client transaction, and a confirmed request we receive gets a server
 * transaction. Either side splits an oversized APDU into windowed segments acknowledged by
 * SegmentACKs, or reassembles one. Receive decodes each NPDU, and dispatch routes it by PDU type
 * and a remote:local:invokeId key to runClient or runServer; these move a TBACnetTSM between
 * states and hand finished PDUs to OnReceive through deliver. Tick, driven by the timer that
 * Connect starts, advances timers, and tickOne retries or reports timeouts. Finished transactions
 * stay in the maps as Done and are purged only while depth_ is zero, so a re-entrant callback
 * never sees its transaction erased.
 */
#include "BACnetApplication.h"

#include "BACnetApdu.h"
#include "BACnetTags.h"
#include "BACnetValueList.h"
#include "Clock.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace vnt::bacnet {

namespace {

// Octets of the fixed APDU parts around the data: an unsegmented Confirmed-Request has 4, a
// segmented one 6; an unsegmented ComplexACK 3, a segmented one 5.
constexpr std::size_t ConfirmedHeader = 4;
constexpr std::size_t SegmentedConfirmedHeader = 6;
constexpr std::size_t ComplexAckHeader = 3;
constexpr std::size_t SegmentedComplexAckHeader = 5;
// A floor for the size limit used to decide on segmenting, applied after the network's and the
// peer's limits. With a limit of 50, a request is split into segments of 44 data octets (50 - 6).
constexpr std::size_t MinimumApdu = 50;

// The answers that end a client transaction in a single PDU. A segmented ComplexACK starts
// reassembly instead, and an Abort is handled separately by the state machines.
bool isFinalAnswer(const TBACnetPDU& pdu) {
    return pdu.pduType == PduSimpleAck || pdu.pduType == PduError || pdu.pduType == PduReject ||
           (pdu.pduType == PduComplexAck && !pdu.segmented);
}

// The object, property and array index a ReadProperty request or answer begins with.
struct PropertyReference {
    std::uint32_t objectType = 0;
    std::uint32_t instance = 0;
    std::uint64_t property = 0;
    std::optional<std::uint64_t> index;
    std::size_t items = 0; // value-list items taken
};

// Expects context tag 0 holding a 4-octet object identifier and context tag 1 holding a 1 to 4
// octet property, optionally followed by a context tag 2 array index of 1 to 4 octets. Any other
// shape gives nullopt. items records 2 or 3 so the caller can find what follows the reference.
std::optional<PropertyReference> referenceOf(const ValueList& v) {
    // Gives null unless item i exists, is a context item with the given tag, and holds octets.
    const auto content = [&](std::size_t i, std::uint32_t tag) -> const Octets* {
        if (i >= v.size() || v[i].kind != ItemContext || v[i].tag != tag)
            return nullptr;
        return std::get_if<Octets>(&v[i].value);
    };
    const Octets* object = content(0, 0);
    const Octets* property = content(1, 1);
    if (!object || object->size() != 4 || !property || property->empty() || property->size() > 4)
        return std::nullopt;
    PropertyReference r;
    DecodeObjectIdentifier(*object, r.objectType, r.instance);
    r.property = DecodeUnsigned(*property);
    r.items = 2;
    if (const Octets* index = content(2, 2)) {
        if (index->empty() || index->size() > 4)
            return std::nullopt;
        r.index = DecodeUnsigned(*index);
        r.items = 3;
    }
    return r;
}

constexpr std::int32_t ServiceReadProperty = 12;
constexpr std::uint32_t DeviceObjectType = 8;

// Whether an answer belongs to the request: an acknowledgement names the service asked for,
// its data decode, and a ReadProperty answer names the object, property and array index asked
// for (a device asked by the wildcard instance answers with its own) with the value in [3].
bool answerFits(const TBACnetPDU& request, const TBACnetPDU& answer) {
    // Only acknowledgements carry data to compare, so Error, Reject and Abort answers are always
    // accepted here.
    if (answer.pduType != PduSimpleAck && answer.pduType != PduComplexAck)
        return true;
    if (answer.serviceChoice != request.serviceChoice)
        return false;
    // A SimpleAck carries no data, and a segment's data are only part of the answer, so nothing
    // more can be checked until it is reassembled.
    if (answer.pduType == PduSimpleAck || answer.segmented)
        return true;
    const std::optional<ValueList> values = DecodeValueList(answer.data);
    // Empty data fit; data that are present but do not decode do not.
    if (!answer.data.empty() && !values)
        return false;
    if (answer.serviceChoice != ServiceReadProperty)
        return true;
    const std::optional<ValueList> asked = DecodeValueList(request.data);
    const std::optional<PropertyReference> want = asked ? referenceOf(*asked) : std::nullopt;
    if (!want)
        return true; // a request we cannot read back (sent as the caller built it)
    const std::optional<PropertyReference> got = values ? referenceOf(*values) : std::nullopt;
    if (!got || got->property != want->property || got->index != want->index ||
        got->objectType != want->objectType)
        return false;
    // A request for a device at the wildcard instance accepts an answer naming any device
    // instance, such as 1234. Every other request needs the exact instance.
    if (got->instance != want->instance &&
        !(want->objectType == DeviceObjectType && want->instance == MaxInstance))
        return false;
    // After the reference, the value must open with tag 3 and the list must end with closing tag
    // 3. With an array index, items is 3, so the list needs at least 5 items and v[3] must be the
    // opening tag.
    const ValueList& v = *values;
    return v.size() >= got->items + 2 && v[got->items].kind == ItemOpening &&
           v[got->items].tag == 3 && v.back().kind == ItemClosing && v.back().tag == 3;
}

// Copies the addresses with the broadcast, forwarded and network-message flags cleared, so
// transaction traffic goes to a single station.
AddressBlock unicast(AddressBlock a) {
    a.broadcast = false;
    a.forwarded = false;
    a.networkMessage = false;
    return a;
}

} // namespace

TBACnetApplication::TBACnetApplication(TBACnetNetwork* network) : network_(network) {}

// Connect pointed the network's callback at this object, so the callback is cleared before the
// object goes away.
TBACnetApplication::~TBACnetApplication() {
    if (network_)
        network_->OnReceive = nullptr;
}

// Maps the 3-bit max-segments code to a segment count. Codes 0 and 7 give 0, which SendResponse
// treats as no limit because it only aborts when the count is positive.
std::size_t TBACnetApplication::MaxSegmentsFromCode(std::uint8_t code) {
    static const std::size_t counts[] = {0, 2, 4, 8, 16, 32, 64, 0};
    return counts[code & 0x07];
}

// Client transactions pass destination then source, and incoming PDUs pass source then
// destination, so both directions of one exchange build the same key.
std::string TBACnetApplication::keyOf(const Octets& remote, const Octets& local, int invokeId) {
    return remote + ":" + local + ":" + std::to_string(invokeId);
}

// Aims the network's OnReceive at Receive on every call, then connects or disconnects. Connecting
// starts a single tick timer; disconnecting stops it and ends every open transaction.
bool TBACnetApplication::Connect(bool on) {
    if (!network_)
        return false;
    network_->OnReceive = [this](TBACnetNetwork&, const NPDURecord& npdu) { Receive(npdu); };
    const bool result = network_->Connect(on);
    if (on) {
        // A second Connect(true) keeps the running timer instead of starting another one.
        if (!tickTimer_) {
            tickTimer_ = std::make_unique<Timer>([this] { Tick(); });
            tickTimer_->start(TickMs);
        }
    } else {
        tickTimer_.reset();
        // A transaction of a connection that ended does not go on on the next one: its
        // requester was told it failed, and a retry sent later would reach the device anyway.
        for (const auto& [key, tsm] : clients_)
            tsm->state = TsmState::Done;
        for (const auto& [key, tsm] : servers_)
            tsm->state = TsmState::Done;
        // Inside a dispatch or a tick the maps are left alone; Done entries are removed by the
        // next dispatch or Tick that starts with nothing running.
        if (depth_ == 0)
            purge();
    }
    return result;
}

// Done transactions that are still in the maps before a purge are not counted.
std::size_t TBACnetApplication::OpenTransactionCount() const {
    std::size_t n = 0;
    for (const auto& [key, tsm] : clients_)
        n += tsm->state != TsmState::Done ? 1u : 0u;
    for (const auto& [key, tsm] : servers_)
        n += tsm->state != TsmState::Done ? 1u : 0u;
    return n;
}

// Searches by invoke ID alone across all stations and skips Done transactions; the search is
// linear in the number of client transactions.
const TBACnetTSM* TBACnetApplication::FindClient(int invokeId) const {
    for (const auto& [key, tsm] : clients_) {
        if (tsm->invokeId == invokeId && tsm->state != TsmState::Done)
            return tsm.get();
    }
    return nullptr;
}

// Caps the window at the link's segment limit when the link reports one, then clamps it to 1..127.
// For example, 200 on a link of 16 gives 16, and 0 gives 1.
int TBACnetApplication::clampWindow(int window) const {
    const int linkMax = network_ ? network_->MaxSegments() : 0;
    if (linkMax > 0)
        window = std::min(window, linkMax);
    return std::clamp(window, 1, 127);
}

// Steps the counter forward from the last ID handed out and wraps 255 to 1, so 0 is never used. It
// returns the first ID no open client holds, or -1 after all 255 are tried.
int TBACnetApplication::nextInvokeId(const Octets& remote) {
    (void)remote;
    for (int tries = 0; tries < 255; ++tries) {
        int id = InvokeCounter + 1;
        if (id >= 256 || id < 1)
            id = 1;
        InvokeCounter = id;
        // An ID still open with any station is not handed out again: its answer could not be
        // told from the new one's.
        if (!FindClient(id))
            return id;
    }
    return -1;
}

// Sends the PDU as an NPDU encoded with the network's max-APDU code. It returns false when there
// is no network, encoding fails, or the send fails.
bool TBACnetApplication::Encode(const TBACnetPDU& pdu) {
    if (!network_)
        return false;
    NPDURecord record;
    if (!EncodeAPDU(pdu, network_->MaxAPDUCode(), record.data))
        return false;
    record.addresses = pdu.addresses;
    record.expectingReply = pdu.expectingReply;
    return network_->Send(record);
}

// Returns 0 once an unconfirmed request is sent, the invoke ID for a confirmed request, or -1 on
// failure. A confirmed request goes out whole or as its first window, and its transaction is
// stored only after that.
int TBACnetApplication::SendRequest(const TBACnetPDU& request) {
    TBACnetPDU pdu = request;
    // A value list from the caller replaces any raw data.
    if (pdu.values) {
        pdu.data.clear();
        if (!EncodeValueList(*pdu.values, pdu.data))
            return -1;
    }
    if (pdu.pduType == PduUnconfirmedRequest) {
        pdu.expectingReply = false;
        return Encode(pdu) ? 0 : -1;
    }
    if (pdu.pduType != PduConfirmedRequest || !network_)
        return -1;
    const int id = nextInvokeId(pdu.addresses.destinationMac);
    if (id < 0)
        return -1;
    auto tsm = std::make_shared<TBACnetTSM>();
    pdu.invokeId = static_cast<std::uint8_t>(id);
    pdu.expectingReply = true;
    pdu.segmented = false;
    pdu.moreFollows = false;
    tsm->invokeId = pdu.invokeId;
    // The request goes to the unicast peer address that the transaction keeps, so the key and any
    // later resend use that same address.
    tsm->peer = unicast(pdu.addresses);
    pdu.addresses = tsm->peer;
    tsm->key = keyOf(pdu.addresses.destinationMac, pdu.addresses.sourceMac, id);
    // The network's limit, lowered to the caller's maxApdu when one is set, and never below
    // MinimumApdu. For example, 1476 with a maxApdu of 480 gives 480.
    std::size_t limit = static_cast<std::size_t>(std::max(network_->MaxAPDULength(), 0));
    if (request.maxApdu > 0)
        limit = std::min<std::size_t>(limit, request.maxApdu);
    limit = std::max(limit, MinimumApdu);
    tsm->pdu = pdu;
    tsm->RetryCount = 0;
    // For example, 200 data octets plus the 4 header octets fit under a limit of 480.
    if (pdu.data.size() + ConfirmedHeader <= limit) {
        tsm->segmentCount = 1;
        tsm->segmentSize = pdu.data.size();
        tsm->SentAllSegments = true;
        // A timer counts milliseconds from 1, and 0 means stopped. Tick advances only positive
        // timers, which is why a started timer is set to 1.
        tsm->RequestTimer = 1;
        tsm->state = TsmState::AwaitConfirmation;
        // When the send fails nothing is stored, so the invoke ID is free again.
        if (!Encode(pdu))
            return -1;
        traffic(TrafficEvent::Request);
    } else {
        // With a limit of 480, segments hold 474 octets, so 1000 octets need (1000 + 473) / 474 =
        // 3 segments.
        tsm->segmentSize = limit - SegmentedConfirmedHeader;
        tsm->segmentCount = (pdu.data.size() + tsm->segmentSize - 1) / tsm->segmentSize;
        startSegmentedRequest(*tsm);
        traffic(TrafficEvent::Request);
    }
    clients_[tsm->key] = tsm;
    return id;
}

// Also used by tickOne for a retry. It starts again at segment 0 with a window of one and proposes
// up to 127, capped by the link, for the peer to grant.
void TBACnetApplication::startSegmentedRequest(TBACnetTSM& tsm) {
    tsm.SegmentRetryCount = 0;
    tsm.SentAllSegments = false;
    tsm.windowStart = 0;
    tsm.InitialSequenceNumber = 0;
    tsm.ActualWindowSize = 1;
    tsm.ProposedWindowSize =
        clampWindow(static_cast<int>(std::min<std::size_t>(tsm.segmentCount, 127)));
    tsm.SegmentTimer = 1;
    // The request timer stays off until handleSegmentAck sees the last segment acknowledged.
    tsm.RequestTimer = 0;
    tsm.state = TsmState::SegmentedRequest;
    sendWindow(tsm);
}

// Sends up to ActualWindowSize segments starting at windowStart and stops after the last one. Each
// segment's sequence number is its index modulo 256.
void TBACnetApplication::sendWindow(TBACnetTSM& tsm) {
    for (int i = 0; i < tsm.ActualWindowSize; ++i) {
        const std::size_t index = tsm.windowStart + static_cast<std::size_t>(i);
        if (index >= tsm.segmentCount)
            break;
        TBACnetPDU segment = tsm.pdu;
        segment.values.reset();
        segment.segmented = true;
        segment.moreFollows = index + 1 < tsm.segmentCount;
        segment.sequenceNumber = static_cast<std::uint8_t>(index & 0xFF);
        segment.proposedWindow = static_cast<std::uint8_t>(tsm.ProposedWindowSize);
        // Every segment expects a reply: a SegmentACK (or the answer), also on the server side.
        segment.expectingReply = true;
        // The offset follows from the segment's number, so a window sent again after a NAK
        // or a timeout carries exactly the octets of those sequence numbers.
        const std::size_t offset = index * tsm.segmentSize;
        segment.data =
            offset < tsm.pdu.data.size() ? tsm.pdu.data.substr(offset, tsm.segmentSize) : Octets();
        // SentAllSegments lets runClient accept a final answer.
        if (!segment.moreFollows)
            tsm.SentAllSegments = true;
        Encode(segment);
    }
}

// Finds the server transaction from the response's address pair, or else by invoke ID among those
// awaiting a response. Only a transaction in AwaitResponse is answered; any other call sends
// nothing.
void TBACnetApplication::SendResponse(int invokeId, const TBACnetPDU& response) {
    TsmPtr tsm;
    const auto it = servers_.find(
        keyOf(response.addresses.destinationMac, response.addresses.sourceMac, invokeId));
    if (it != servers_.end()) {
        tsm = it->second;
    } else {
        for (const auto& [key, t] : servers_) {
            if (t->invokeId == invokeId && t->state == TsmState::AwaitResponse &&
                t->peer.destinationMac == response.addresses.destinationMac) {
                tsm = t;
                break;
            }
        }
    }
    if (!tsm || tsm->state != TsmState::AwaitResponse)
        return;
    const TBACnetPDU request = tsm->pdu;
    TBACnetPDU pdu = response;
    if (pdu.values) {
        pdu.data.clear();
        EncodeValueList(*pdu.values, pdu.data);
        pdu.values.reset();
    }
    pdu.invokeId = tsm->invokeId;
    // The response always goes to the stored peer, whatever addresses the caller set.
    pdu.addresses = tsm->peer;
    pdu.expectingReply = false;
    pdu.segmented = false;
    pdu.moreFollows = false;
    tsm->RequestTimer = 0;
    // Any response other than a ComplexACK is sent once and ends the transaction.
    if (pdu.pduType != PduComplexAck) {
        tsm->state = TsmState::Done;
        Encode(pdu);
        return;
    }
    // Uses this object's own max APDU length, lowered to what the requester announced in its
    // request.
    std::size_t limit = static_cast<std::size_t>(std::max(MaxAPDULength(), 0));
    if (request.maxApdu > 0)
        limit = std::min<std::size_t>(limit, request.maxApdu);
    limit = std::max(limit, MinimumApdu);
    if (pdu.data.size() + ComplexAckHeader <= limit) {
        tsm->state = TsmState::Done;
        Encode(pdu);
        return;
    }
    // When an answer is too long for one APDU and the requester did not accept segmented
    // responses, it gets an abort instead of the answer.
    if (!request.segmentedResponseAccepted) {
        sendAbort(*tsm, AbortSegmentationNotSupported);
        tsm->state = TsmState::Done;
        return;
    }
    tsm->segmentSize = limit - SegmentedComplexAckHeader;
    tsm->segmentCount = (pdu.data.size() + tsm->segmentSize - 1) / tsm->segmentSize;
    // The code is a count band (2, 4 .. 64, or more than 64): compare counts, not codes.
    const std::size_t accepted = MaxSegmentsFromCode(request.maxSegments);
    // For example, 3000 octets with a limit of 480 give segments of 475 and 7 segments in all. A
    // requester that sent code 2 (4 segments) then gets BufferOverflow.
    if (accepted > 0 && accepted < tsm->segmentCount) {
        sendAbort(*tsm, AbortBufferOverflow);
        tsm->state = TsmState::Done;
        return;
    }
    // The transaction now holds the response, so sendWindow slices the answer rather than the
    // request.
    tsm->pdu = pdu;
    tsm->SegmentRetryCount = 0;
    tsm->windowStart = 0;
    tsm->InitialSequenceNumber = 0;
    tsm->ProposedWindowSize =
        clampWindow(static_cast<int>(std::min<std::size_t>(tsm->segmentCount, 127)));
    tsm->ActualWindowSize = 1;
    tsm->SegmentTimer = 1;
    tsm->state = TsmState::SegmentedResponse;
    sendWindow(*tsm);
}

// An APDU that does not decode is counted as a Length event and dropped without any reply.
void TBACnetApplication::Receive(const NPDURecord& npdu) {
    TBACnetPDU pdu;
    pdu.addresses = npdu.addresses;
    pdu.expectingReply = npdu.expectingReply;
    if (!DecodeAPDU(npdu.data, pdu)) {
        traffic(TrafficEvent::Length);
        return;
    }
    dispatch(std::move(pdu));
}

void TBACnetApplication::purge() {
    std::erase_if(clients_, [](const auto& e) { return e.second->state == TsmState::Done; });
    std::erase_if(servers_, [](const auto& e) { return e.second->state == TsmState::Done; });
}

void TBACnetApplication::dispatch(TBACnetPDU pdu) {
    // A delivery may wait for another answer and come back in here: transactions are only
    // removed when nothing runs.
    if (depth_ == 0)
        purge();
    // Keeps depth_ raised for the whole scope, including early returns, so purge and Tick can tell
    // whether a state machine is running.
    struct Depth {
        int& d;
        explicit Depth(int& x) : d(x) { ++d; }
        ~Depth() { --d; }
    } guard(depth_);

    const Octets& remote = pdu.addresses.sourceMac;
    const Octets& local = pdu.addresses.destinationMac;
    // An unconfirmed request opens no transaction and is delivered as transaction 0.
    if (pdu.pduType == PduUnconfirmedRequest) {
        deliver(std::move(pdu), 0);
        return;
    }
    // Which side the PDU belongs to: our requests' answers and the server's segment
    // acknowledgements and aborts go to client transactions, the rest to server ones. Both
    // sides may use the same invoke ID with the same station.
    const bool forClient =
        pdu.pduType == PduSimpleAck || pdu.pduType == PduComplexAck || pdu.pduType == PduError ||
        pdu.pduType == PduReject ||
        ((pdu.pduType == PduSegmentAck || pdu.pduType == PduAbort) && pdu.server);
    auto& table = forClient ? clients_ : servers_;
    const std::string key = keyOf(remote, local, pdu.invokeId);
    // Only a transaction that is not Done counts. A Done entry with the same key that is waiting
    // for purge is treated as absent, so a new request reusing the ID replaces it.
    const auto openIn = [&](std::map<std::string, TsmPtr>& t) -> TsmPtr {
        const auto it = t.find(key);
        return it != t.end() && it->second->state != TsmState::Done ? it->second : nullptr;
    };
    if (const TsmPtr tsm = openIn(table)) { // kept alive while its machine runs
        if (forClient)
            runClient(tsm, pdu);
        else
            runServer(tsm, pdu);
        return;
    }
    // A SegmentACK or Abort whose server bit names the wrong side but which matches the one
    // open transaction of the other side is taken for that one: a widely used stack sends
    // them so.
    if (pdu.pduType == PduSegmentAck || pdu.pduType == PduAbort) {
        if (const TsmPtr tsm = openIn(forClient ? servers_ : clients_)) {
            // The flag is flipped so that the other side's machine sees the bit it tests for.
            pdu.server = !pdu.server;
            if (forClient)
                runServer(tsm, pdu);
            else
                runClient(tsm, pdu);
            return;
        }
    }
    // An answer to no request of ours that is open: an unknown invoke ID, another device, or a
    // second answer to a request already answered.
    if (forClient)
        traffic(TrafficEvent::Mismatch);
    if (pdu.pduType == PduConfirmedRequest) {
        // Bounded in total and per peer, so that one station that leaves its requests
        // unfinished cannot lock every other one out.
        std::size_t open = 0;
        std::size_t fromPeer = 0;
        for (const auto& [k, t] : servers_) {
            if (t->state == TsmState::Done)
                continue;
            ++open;
            // The same station means the same source MAC and the same source network, both in
            // whether it is present and in its number.
            if (t->pdu.addresses.sourceMac == remote &&
                t->pdu.addresses.snetPresent == pdu.addresses.snetPresent &&
                t->pdu.addresses.snet == pdu.addresses.snet)
                ++fromPeer;
        }
        if (open >= MaxServerTransactions || fromPeer >= MaxServerTransactionsPerPeer) {
            ++droppedRequests_;
            // The request is refused with a server-side Abort (out of resources) and counted in
            // droppedRequests_.
            sendAbortTo(pdu, true, AbortOutOfResources);
            return;
        }
        auto tsm = std::make_shared<TBACnetTSM>();
        tsm->server = true;
        tsm->state = TsmState::New;
        tsm->invokeId = pdu.invokeId;
        tsm->key = key;
        tsm->pdu = pdu;
        TBACnetPDU reply;
        // The reply address is worked out once here and kept as the peer for every
        // acknowledgement, abort and response.
        MakeReplyAddress(pdu, reply);
        tsm->peer = unicast(reply.addresses);
        servers_[key] = tsm;
        runServer(tsm, pdu);
        return;
    }
    // A segmented ComplexACK for no open request is aborted as the client, so its sender stops
    // sending segments.
    if (pdu.pduType == PduComplexAck && pdu.segmented) {
        sendAbortTo(pdu, false, AbortOther);
        return;
    }
    // A stray SegmentACK is answered with the opposite server bit, from the side the sender
    // addressed. Any other unmatched PDU stops here without a reply.
    if (pdu.pduType == PduSegmentAck) {
        sendAbortTo(pdu, !pdu.server, AbortOther);
        return;
    }
}

// Stamps the invoke ID (0 for unconfirmed requests) and decodes the data into values, which stay
// empty when decoding fails, before handing the PDU to OnReceive.
void TBACnetApplication::deliver(TBACnetPDU pdu, int invokeId) {
    pdu.transaction = invokeId;
    pdu.values = DecodeValueList(pdu.data);
    if (OnReceive)
        OnReceive(*this, pdu);
}

// Reports a failed transaction to OnReceive as a local Error PDU with class and reason 0.
// unanswered marks the case where every try timed out.
void TBACnetApplication::fail(TBACnetTSM& tsm, bool unanswered) {
    TBACnetPDU error;
    MakeReplyAddress(tsm.pdu, error);
    // A server transaction's error keeps the addresses of the request as it was received, not
    // reply addresses.
    if (tsm.server)
        error.addresses = tsm.pdu.addresses;
    error.pduType = PduError;
    error.invokeId = tsm.invokeId;
    error.serviceChoice = tsm.pdu.serviceChoice;
    error.errorClass = 0;
    error.reason = 0;
    error.unanswered = unanswered;
    deliver(std::move(error), tsm.invokeId);
}

// Acknowledges, or with nak refuses, everything up to LastSequenceNumber and grants
// ActualWindowSize. It is sent from the transaction's own side to its peer.
void TBACnetApplication::sendAck(TBACnetTSM& tsm, const TBACnetPDU& from, bool nak) {
    (void)from;
    TBACnetPDU ack;
    ack.addresses = tsm.peer;
    ack.pduType = PduSegmentAck;
    ack.invokeId = tsm.invokeId;
    ack.negativeAck = nak;
    ack.server = tsm.server;
    ack.sequenceNumber = tsm.LastSequenceNumber;
    ack.actualWindow = static_cast<std::uint8_t>(tsm.ActualWindowSize);
    Encode(ack);
}

void TBACnetApplication::sendAbort(TBACnetTSM& tsm, std::uint8_t reason) {
    TBACnetPDU abort;
    abort.addresses = tsm.peer;
    abort.pduType = PduAbort;
    abort.invokeId = tsm.invokeId;
    abort.server = tsm.server;
    abort.reason = reason;
    Encode(abort);
}

// Aborts a PDU that has no transaction by replying to its sender over unicast.
void TBACnetApplication::sendAbortTo(const TBACnetPDU& to, bool server, std::uint8_t reason) {
    TBACnetPDU abort;
    MakeReplyAddress(to, abort);
    abort.addresses = unicast(abort.addresses);
    abort.pduType = PduAbort;
    abort.invokeId = to.invokeId;
    abort.server = server;
    abort.reason = reason;
    Encode(abort);
}

// Measures the distance from the window's first sequence number modulo 256. With
// InitialSequenceNumber 254 and a window of 4, sequence numbers 254, 255, 0 and 1 are inside and 2
// is outside.
bool TBACnetApplication::inWindow(const TBACnetTSM& tsm, std::uint8_t seq) {
    return ((seq - tsm.InitialSequenceNumber) & 0xFF) < tsm.ActualWindowSize;
}

// An ACK outside the window only restarts the segment timer. Otherwise acked is the index of the
// confirmed segment: with windowStart 4, base 4 and an ACK for 6, it is segment 6, so the next
// window starts at 7 with the size the peer granted.
void TBACnetApplication::handleSegmentAck(TBACnetTSM& tsm, const TBACnetPDU& ack) {
    if (!inWindow(tsm, ack.sequenceNumber)) {
        tsm.SegmentTimer = 1;
        return;
    }
    const std::size_t acked =
        tsm.windowStart +
        static_cast<std::size_t>((ack.sequenceNumber - tsm.InitialSequenceNumber) & 0xFF);
    if (acked + 1 < tsm.segmentCount) {
        tsm.windowStart = acked + 1;
        tsm.InitialSequenceNumber = static_cast<std::uint8_t>(tsm.windowStart & 0xFF);
        tsm.ActualWindowSize = clampWindow(ack.actualWindow);
        tsm.SegmentTimer = 1;
        tsm.SegmentRetryCount = 0;
        sendWindow(tsm);
        return;
    }
    // Once every segment is acknowledged, a client waits for the answer on the request timer,
    // while a server's response is complete.
    tsm.SegmentTimer = 0;
    if (tsm.server) {
        tsm.state = TsmState::Done;
    } else {
        tsm.RequestTimer = 1;
        tsm.state = TsmState::AwaitConfirmation;
    }
}

// Starts from segment 0 and takes the sender's proposed window, clamped to our limits. It fails,
// changing nothing, when the first segment alone exceeds reassemblyLimit_.
bool TBACnetApplication::startAssembly(TBACnetTSM& tsm, const TBACnetPDU& first) {
    if (first.data.size() > reassemblyLimit_)
        return false;
    tsm.assembled = first;
    tsm.receivedSegments = 1;
    tsm.ActualWindowSize = clampWindow(first.proposedWindow);
    tsm.LastSequenceNumber = 0;
    tsm.InitialSequenceNumber = 0;
    tsm.SegmentTimer = 1;
    return true;
}

// Rejects a segment that would push the data past reassemblyLimit_, leaving what was already
// assembled unchanged.
bool TBACnetApplication::appendSegment(TBACnetTSM& tsm, const TBACnetPDU& segment) {
    if (tsm.assembled.data.size() + segment.data.size() > reassemblyLimit_)
        return false;
    tsm.assembled.data += segment.data;
    ++tsm.receivedSegments;
    tsm.LastSequenceNumber = segment.sequenceNumber;
    return true;
}

// Advances a client transaction with a PDU that dispatch matched to it. A PDU that the current
// state does not expect is ignored and leaves the transaction open.
void TBACnetApplication::runClient(const TsmPtr& p, const TBACnetPDU& pdu) {
    TBACnetTSM& tsm = *p;
    // Holds the reason of an Abort, or -1 for any other PDU.
    lastAbortReason_ = pdu.pduType == PduAbort ? pdu.reason : -1;
    const bool segAck = pdu.pduType == PduSegmentAck && pdu.server;
    const bool abort = pdu.pduType == PduAbort && pdu.server;
    const bool segCack = pdu.pduType == PduComplexAck && pdu.segmented;
    // Called when an answer exceeds reassemblyLimit_.
    const auto overflow = [&] {
        traffic(TrafficEvent::Answer); // an answer came, too long to take
        tsm.SegmentTimer = 0;
        tsm.RequestTimer = 0;
        tsm.state = TsmState::Done;
        sendAbort(tsm, AbortBufferOverflow);
        fail(tsm);
    };
    // An answer that does not belong to the request (another service, another object or
    // property, data that do not decode) ends it as failed.
    const auto finish = [&](const TBACnetPDU& answer) {
        if (answerFits(tsm.pdu, answer)) {
            traffic(TrafficEvent::Answer);
            deliver(answer, tsm.invokeId);
        } else {
            traffic(TrafficEvent::Mismatch);
            fail(tsm);
        }
    };
    // The first segment of an answer to another service: the sender is told to stop.
    const auto mismatch = [&] {
        traffic(TrafficEvent::Mismatch);
        tsm.state = TsmState::Done;
        sendAbort(tsm, AbortOther);
        fail(tsm);
    };
    switch (tsm.state) {
    case TsmState::SegmentedRequest:
        if (segAck) {
            handleSegmentAck(tsm, pdu);
        } else if (abort) {
            tsm.SegmentTimer = 0;
            tsm.state = TsmState::Done;
            traffic(TrafficEvent::Answer); // the device aborted it
            if (OnTimeout)
                OnTimeout(*this, tsm.invokeId, false);
        } else if (isFinalAnswer(pdu) && tsm.SentAllSegments) {
            tsm.RequestTimer = 0;
            tsm.SegmentTimer = 0;
            tsm.state = TsmState::Done;
            finish(pdu);
        } else if (segCack && pdu.sequenceNumber == 0 && tsm.SentAllSegments) {
            tsm.RequestTimer = 0;
            tsm.SegmentTimer = 0;
            if (!answerFits(tsm.pdu, pdu))
                return mismatch();
            if (!startAssembly(tsm, pdu))
                return overflow();
            tsm.state = TsmState::SegmentedConfirmation;
            sendAck(tsm, pdu, false);
        } else if (isFinalAnswer(pdu) || segCack) {
            tsm.SegmentTimer = 0;
            tsm.state = TsmState::Done;
            traffic(TrafficEvent::Mismatch);
            sendAbort(tsm, AbortOther);
            fail(tsm);
        }
        return;
    case TsmState::AwaitConfirmation:
        if (isFinalAnswer(pdu)) {
            tsm.RequestTimer = 0;
            tsm.state = TsmState::Done;
            finish(pdu);
        } else if (segCack && pdu.sequenceNumber == 0) {
            tsm.RequestTimer = 0;
            if (!answerFits(tsm.pdu, pdu))
                return mismatch();
            if (!startAssembly(tsm, pdu))
                return overflow();
            tsm.state = TsmState::SegmentedConfirmation;
            sendAck(tsm, pdu, false);
        } else if (abort) {
            tsm.RequestTimer = 0;
            tsm.state = TsmState::Done;
            traffic(TrafficEvent::Answer); // the device aborted it
            if (OnTimeout)
                OnTimeout(*this, tsm.invokeId, false);
        } else if (segCack) {
            tsm.RequestTimer = 0;
            tsm.SegmentTimer = 0;
            tsm.state = TsmState::Done;
            traffic(TrafficEvent::Mismatch);
            sendAbort(tsm, AbortOther);
            fail(tsm);
        }
        return;
    // next wraps at 256, as sequence numbers do.
    case TsmState::SegmentedConfirmation: {
        const auto next = static_cast<std::uint8_t>(tsm.LastSequenceNumber + 1);
        if (segCack && pdu.sequenceNumber == next) {
            if (!appendSegment(tsm, pdu))
                return overflow();
            if (pdu.moreFollows) {
                // An ACK goes out only at the end of each window. With base 0 and a window of 4,
                // segment 4 triggers it and becomes the new base.
                if (pdu.sequenceNumber ==
                    static_cast<std::uint8_t>(tsm.InitialSequenceNumber + tsm.ActualWindowSize)) {
                    tsm.InitialSequenceNumber = pdu.sequenceNumber;
                    sendAck(tsm, pdu, false);
                }
                tsm.SegmentTimer = 1;
            } else {
                tsm.SegmentTimer = 0;
                sendAck(tsm, pdu, false);
                tsm.state = TsmState::Done;
                // The whole answer is the first segment's header with all the data appended,
                // handed on as unsegmented.
                TBACnetPDU whole = tsm.assembled;
                whole.segmented = false;
                whole.moreFollows = false;
                finish(whole);
            }
        } else if (segCack) {
            sendAck(tsm, pdu, true);
            tsm.SegmentTimer = 1;
        } else if (abort) {
            tsm.SegmentTimer = 0;
            tsm.state = TsmState::Done;
            traffic(TrafficEvent::Answer); // the device aborted it
            if (OnTimeout)
                OnTimeout(*this, tsm.invokeId, false);
        } else if (isFinalAnswer(pdu) || segAck) {
            tsm.SegmentTimer = 0;
            tsm.state = TsmState::Done;
            traffic(TrafficEvent::Mismatch);
            sendAbort(tsm, AbortOther);
            fail(tsm);
        }
        return;
    }
    default:
        return;
    }
}

// Advances a server transaction. New handles the first PDU. A plain request is delivered and waits
// for SendResponse under the request timer, segment 0 starts reassembly, and anything else ends
// the transaction, with a stray segment also aborted.
void TBACnetApplication::runServer(const TsmPtr& p, const TBACnetPDU& pdu) {
    TBACnetTSM& tsm = *p;
    lastAbortReason_ = pdu.pduType == PduAbort ? pdu.reason : -1;
    const bool request = pdu.pduType == PduConfirmedRequest;
    const bool segRequest = request && pdu.segmented;
    const bool segAck = pdu.pduType == PduSegmentAck && !pdu.server;
    const bool abort = pdu.pduType == PduAbort && !pdu.server;
    switch (tsm.state) {
    case TsmState::New:
        if (request && !pdu.segmented) {
            tsm.RequestTimer = 1;
            tsm.state = TsmState::AwaitResponse;
            deliver(pdu, tsm.invokeId);
        } else if (segRequest && pdu.sequenceNumber == 0) {
            if (!startAssembly(tsm, pdu)) {
                tsm.state = TsmState::Done;
                sendAbort(tsm, AbortBufferOverflow);
                return;
            }
            tsm.state = TsmState::SegmentedRequestServer;
            sendAck(tsm, pdu, false);
        } else if (segRequest) {
            tsm.state = TsmState::Done;
            sendAbort(tsm, AbortOther);
        } else {
            tsm.state = TsmState::Done;
        }
        return;
    case TsmState::SegmentedRequestServer: {
        const auto next = static_cast<std::uint8_t>(tsm.LastSequenceNumber + 1);
        if (segRequest && pdu.sequenceNumber == next) {
            if (!appendSegment(tsm, pdu)) {
                tsm.SegmentTimer = 0;
                tsm.state = TsmState::Done;
                sendAbort(tsm, AbortBufferOverflow);
                return;
            }
            if (pdu.moreFollows) {
                // As on the client side, the ACK goes out only when a segment closes the window,
                // and that segment becomes the new base.
                if (pdu.sequenceNumber ==
                    static_cast<std::uint8_t>(tsm.InitialSequenceNumber + tsm.ActualWindowSize)) {
                    sendAck(tsm, pdu, false);
                    tsm.InitialSequenceNumber = tsm.LastSequenceNumber;
                }
                tsm.SegmentTimer = 1;
            } else {
                tsm.SegmentTimer = 0;
                tsm.InitialSequenceNumber = tsm.LastSequenceNumber;
                sendAck(tsm, pdu, false);
                tsm.RequestTimer = 1;
                tsm.state = TsmState::AwaitResponse;
                // The reassembled request replaces the stored one, so SendResponse reads its
                // maxApdu, segment limit and segmented-response flag from it.
                TBACnetPDU whole = tsm.assembled;
                whole.segmented = false;
                whole.moreFollows = false;
                tsm.pdu = whole;
                deliver(std::move(whole), tsm.invokeId);
            }
        } else if (segRequest) {
            tsm.SegmentTimer = 1;
            tsm.InitialSequenceNumber = tsm.LastSequenceNumber;
            sendAck(tsm, pdu, true);
        } else if (abort) {
            tsm.SegmentTimer = 0;
            tsm.state = TsmState::Done;
        } else if (request) {
            tsm.SegmentTimer = 0;
            tsm.state = TsmState::Done;
            sendAbort(tsm, AbortOther);
        }
        return;
    }
    case TsmState::AwaitResponse:
        if (abort) {
            tsm.RequestTimer = 0;
            tsm.state = TsmState::Done;
            if (OnTimeout)
                OnTimeout(*this, tsm.invokeId, true);
        } else if (segRequest) {
            sendAck(tsm, pdu, false);
        } else if (segAck) {
            tsm.RequestTimer = 0;
            tsm.state = TsmState::Done;
            sendAbort(tsm, AbortOther);
            if (OnTimeout)
                OnTimeout(*this, tsm.invokeId, true);
        }
        return;
    case TsmState::SegmentedResponse:
        if (segAck) {
            handleSegmentAck(tsm, pdu);
        } else if (abort) {
            tsm.SegmentTimer = 0;
            tsm.state = TsmState::Done;
            if (OnTimeout)
                OnTimeout(*this, tsm.invokeId, true);
        } else if (request) {
            tsm.SegmentTimer = 0;
            tsm.state = TsmState::Done;
            sendAbort(tsm, AbortOther);
        }
        return;
    default:
        return;
    }
}

// ticking_ keeps a callback made during a tick from starting another tick. The transactions are
// copied to a list first because callbacks may add to the maps while the loop runs, and the raised
// depth_ keeps them from being purged until the end.
void TBACnetApplication::Tick() {
    if (ticking_)
        return;
    ticking_ = true;
    ++depth_;
    std::vector<TsmPtr> open;
    open.reserve(clients_.size() + servers_.size());
    for (const auto& [key, tsm] : clients_)
        open.push_back(tsm);
    for (const auto& [key, tsm] : servers_)
        open.push_back(tsm);
    for (const TsmPtr& tsm : open) {
        // A New transaction has no timer running yet, and a Done one is only waiting for purge.
        if (tsm->state == TsmState::Done || tsm->state == TsmState::New)
            continue;
        if (tsm->RequestTimer > 0)
            tsm->RequestTimer += TickMs;
        if (tsm->SegmentTimer > 0)
            tsm->SegmentTimer += TickMs;
        tickOne(tsm);
    }
    --depth_;
    ticking_ = false;
    if (depth_ == 0)
        purge();
}

void TBACnetApplication::tickOne(const TsmPtr& p) {
    TBACnetTSM& tsm = *p;
    lastAbortReason_ = -1;
    // Each limit adds one TickMs. A timer starts at 1 and grows by TickMs per tick, so with
    // APDUTimeout 3000 and TickMs 100 the limit is 3100, first passed at 3101 after 31 ticks.
    const int requestLimit = APDUTimeout + TickMs;
    const int segmentLimit = APDUSegmentTimeout + TickMs;
    const int assemblyLimit = 4 * APDUSegmentTimeout + TickMs;
    switch (tsm.state) {
    case TsmState::AwaitResponse:
        if (tsm.RequestTimer > requestLimit) {
            tsm.RequestTimer = 0;
            tsm.state = TsmState::Done;
            sendAbort(tsm, AbortOther);
            if (OnTimeout)
                OnTimeout(*this, tsm.invokeId, true);
        }
        return;
    case TsmState::AwaitConfirmation:
        if (tsm.RequestTimer > requestLimit) {
            // A retry resends the whole request; a segmented request restarts from segment 0
            // through startSegmentedRequest.
            if (tsm.RetryCount < NumberOfAPDURetries) {
                ++tsm.RetryCount;
                traffic(TrafficEvent::Retry);
                traffic(TrafficEvent::Request);
                if (tsm.segmentCount > 1) {
                    startSegmentedRequest(tsm);
                } else {
                    tsm.RequestTimer = 1;
                    Encode(tsm.pdu);
                }
            } else {
                tsm.RequestTimer = 0;
                tsm.state = TsmState::Done;
                traffic(TrafficEvent::Timeout);
                fail(tsm, true); // every try went unanswered
            }
        }
        return;
    case TsmState::SegmentedRequest:
    case TsmState::SegmentedResponse:
        // The current window is resent up to NumberOfAPDURetries times. After that, only a client
        // counts and reports the timeout.
        if (tsm.SegmentTimer > segmentLimit) {
            if (tsm.SegmentRetryCount < NumberOfAPDURetries) {
                ++tsm.SegmentRetryCount;
                tsm.SegmentTimer = 1;
                sendWindow(tsm);
            } else {
                tsm.SegmentTimer = 0;
                tsm.state = TsmState::Done;
                if (!tsm.server)
                    traffic(TrafficEvent::Timeout);
                if (!tsm.server && OnTimeout)
                    OnTimeout(*this, tsm.invokeId, false);
            }
        }
        return;
    case TsmState::SegmentedConfirmation:
        if (tsm.SegmentTimer > assemblyLimit) {
            tsm.SegmentTimer = 0;
            tsm.state = TsmState::Done;
            traffic(TrafficEvent::Timeout); // the rest of the answer never came
            fail(tsm);
        }
        return;
    // A segmented request that the client stops sending is dropped without an abort.
    case TsmState::SegmentedRequestServer:
        if (tsm.SegmentTimer > assemblyLimit) {
            tsm.SegmentTimer = 0;
            tsm.state = TsmState::Done;
        }
        return;
    default:
        return;
    }
}

} // namespace vnt::bacnet
