/*
 * Drives transactions with a LonWorks network interface through a bound TLdvLibrary. It opens a
 * device handle, reads and decodes frames, sends one request at a time and gathers the answers,
 * and it builds the higher operations from those transactions: domain table, memory reads, node
 * discovery, self-documentation, network variables and file transfer. SendMessageWait is the core:
 * it drains stale frames and writes the request, then waits through waitUntil while a
 * TResponseMatcher sorts each incoming message into responses_, into unsolicited_, or as a
 * completion. The operations clear responses_ before each transaction and read their results from
 * it afterwards. inTransaction_ keeps transactions from nesting, and generation_, which Open and
 * Close bump, lets a wait notice that the device changed under it.
 */
#include "LonNetworkInterface.h"

#include "Clock.h"
#include "LonFileTransfer.h"
#include "LonSelfDoc.h"
#include "Logging.h"

#include <QByteArray>
#include <algorithm>

namespace vnt::lonworks {

namespace {

// Bad frames read in a row before a read gives up for now (the next poll goes on).
constexpr int kBadFramesPerRead = 16;
// Frames read before sending that are moved out of the way, at most.
constexpr int kDrainLimit = 64;
// Frames read one after another before events are handled once.
constexpr int kReadsBetweenEvents = 32;

long long now() {
    return Clock::instance().monotonicMs();
}

// Frames are logged at debug level with their data, except the data of the domain table
// (requests and answers carry the authentication key).
void logFrame(const char* direction, std::span<const std::uint8_t> frame) {
    // This check comes first, so the hex dump is never built while debug logging is off.
    if (!lcLon().isDebugEnabled()) {
        return;
    }
    // Byte 16 is compared with message codes. For an Update Domain request or a successful Query
    // Domain answer, only the first 17 bytes are logged: a 40-byte frame shows 17.
    const bool secret = frame.size() > 16 && (frame[16] == kCodeUpdateDomain ||
                                              frame[16] == SuccessResponseCode(kCodeQueryDomain));
    const std::size_t shown = secret ? std::min<std::size_t>(frame.size(), 17) : frame.size();
    const QByteArray bytes(reinterpret_cast<const char*>(frame.data()),
                           static_cast<qsizetype>(shown));
    qCDebug(lcLon).noquote() << direction << bytes.toHex(' ')
                             << (secret ? QStringLiteral("(domain data not shown)") : QString());
}

std::string resultText(std::uint16_t result) {
    switch (result) {
    case kResultInvalidArgument:
        return "invalid argument, or nothing done";
    case kResultUnexpectedReply:
        return "unexpected reply";
    case kResultNoReply:
        return "no reply in time";
    case kResultFailed:
        return "the network interface reported the transaction as failed";
    default:
        // Every other value is a library status passed through, such as LdvCannotSend (7).
        return "the network interface refused the frame (error " + std::to_string(result) + ")";
    }
}

bool validNode(const TNodeAddress& n) {
    // Domain 0 or 1, subnet 0 to 255, node 0 to 127; a node outside these ranges is refused before
    // any frame is built.
    return n.Domain >= 0 && n.Domain <= 1 && n.Subnet >= 0 && n.Subnet <= 255 && n.Node >= 0 &&
           n.Node <= 127;
}

// A poll timer for one wait: it only wakes the wait.
class PollTimer {
public:
    // The callback does nothing. The timer only gives clock.waitForEvents an event to return on
    // when no frame arrives, after ms milliseconds.
    explicit PollTimer(int ms) : timer_([] {}) { timer_.start(ms); }

private:
    Timer timer_;
};

} // namespace

TniNetworkInterface::TniNetworkInterface(std::shared_ptr<TLdvLibrary> library)
    : library_(std::move(library)) {}

TniNetworkInterface::~TniNetworkInterface() {
    // Destruction closes the device so the library's handle is returned; the status is dropped.
    if (IsOpen()) {
        Close();
    }
}

// ---- The device -----------------------------------------------------------------------------

int TniNetworkInterface::Open(const std::string& deviceName) {
    // Without a library the result is kLibraryNotLoaded, not a TLdvStatus value.
    if (!library_) {
        fail("the LonWorks interface library is not loaded");
        return kLibraryNotLoaded;
    }
    if (IsOpen()) {
        // Opening the same healthy device again returns 0 and does nothing. A different name, or
        // the same name after a failure, closes the device and opens it again.
        if (deviceName == deviceName_ && !deviceFailed_) {
            errorText_.clear();
            return 0;
        }
        Close();
    }
    std::uint16_t handle = kLdvNoHandle;
    // handle_ changes only on success, so a failed open leaves the interface closed, since any
    // earlier device was closed above.
    const std::uint16_t status = library_->ldv_open(deviceName, handle);
    if (status != LdvOk) {
        fail("could not open the LonWorks device (error " + std::to_string(status) + ")");
        return status;
    }
    handle_ = handle;
    deviceName_ = deviceName;
    deviceFailed_ = false;
    // A new generation makes any wait still running for the old handle give up.
    ++generation_;
    errorText_.clear();
    return 0;
}

std::uint16_t TniNetworkInterface::Close() {
    if (!IsOpen()) {
        errorText_.clear();
        return 0;
    }
    // The local state is reset whatever the library answers, so the interface counts as closed
    // even when closing failed.
    const std::uint16_t status = library_->ldv_close(handle_);
    handle_ = kLdvNoHandle;
    deviceName_.clear();
    deviceFailed_ = false;
    ++generation_;
    if (status != LdvOk) {
        fail("closing the LonWorks device failed (error " + std::to_string(status) + ")");
    } else {
        errorText_.clear();
    }
    return status;
}

std::string TniNetworkInterface::DeviceFullName(const std::string& deviceName) {
    std::string full;
    if (library_) {
        (void)library_->ldv_xlate_device_name_std(deviceName, full);
    }
    return full;
}

std::string TniNetworkInterface::LibraryVersion() {
    return library_ ? library_->ldv_get_version() : std::string();
}

// ---- Messages -------------------------------------------------------------------------------

std::optional<TniMessage> TniNetworkInterface::decode(std::span<const std::uint8_t> frame) {
    // Every frame read is logged before decoding, so dropped frames still appear in the debug log.
    logFrame("rx", frame);
    TFrameError error = TFrameError::None;
    auto m = DecodeFrame(frame, &error);
    if (!m) {
        // An undecodable frame is counted as a length error and dropped, and ReadMessage moves on
        // to the next frame.
        traffic(TniTraffic::Length);
        ++badFrames_;
        qCDebug(lcLon).nospace() << "frame dropped (" << FrameErrorName(error) << ", "
                                 << frame.size() << " bytes); dropped so far: " << badFrames_;
    }
    return m;
}

std::optional<TniMessage> TniNetworkInterface::ReadMessage() {
    if (!library_ || !IsOpen()) {
        return std::nullopt;
    }
    std::array<std::uint8_t, kReadBufferSize> buffer{};
    // At most 16 frames are read per call. A run of bad frames ends the call with nothing even
    // when more frames are waiting, and the next call goes on from there.
    for (int i = 0; i < kBadFramesPerRead; ++i) {
        std::size_t received = 0;
        const std::uint16_t status = library_->ldv_read(handle_, buffer, received);
        if (status != LdvOk) {
            // LdvNoMessage only means nothing is waiting. Any other status marks the device
            // failed, which ends the waits in waitUntil.
            if (status != LdvNoMessage) {
                deviceFailed_ = true;
            }
            return std::nullopt;
        }
        const std::span<const std::uint8_t> frame(buffer.data(), received);
        // frameSeen gets the raw bytes of every frame read, whether it decodes or not.
        frameSeen(false, frame);
        if (auto m = decode(frame)) {
            return m;
        }
    }
    return std::nullopt;
}

std::optional<TniMessage> TniNetworkInterface::waitUntil(long long deadline, int pollMs) {
    // A snapshot of the generation: an Open or Close run from the event handling below bumps it,
    // and the wait then returns nothing rather than a message from another device.
    const unsigned generation = generation_;
    std::optional<PollTimer> poll;
    Clock& clock = Clock::instance();
    for (;;) {
        if (generation != generation_ || !IsOpen()) {
            return std::nullopt; // closed or opened again while we waited
        }
        if (auto m = ReadMessage()) {
            // A busy network must not starve the program: events are handled now and then.
            if (++readsWithoutEvents_ >= kReadsBetweenEvents) {
                readsWithoutEvents_ = 0;
                clock.processPendingEvents();
            }
            // The events just processed may have closed or reopened the device, so the message is
            // dropped when the generation changed.
            if (generation != generation_) {
                return std::nullopt;
            }
            return m;
        }
        if (deviceFailed_ || now() >= deadline) {
            return std::nullopt; // a device that failed sends nothing more
        }
        // The poll timer is created only when the loop has to wait, and only once per call;
        // messages already waiting are returned without it.
        if (!poll) {
            poll.emplace(pollMs);
        }
        // Waiting handles events, so the count of reads without events starts again.
        readsWithoutEvents_ = 0;
        clock.waitForEvents();
        // The deadline is checked again right after waking, so a wait that ran past it does not
        // try one more read.
        if (now() >= deadline) {
            return std::nullopt;
        }
    }
}

std::optional<TniMessage> TniNetworkInterface::WaitMessage() {
    return waitUntil(now() + kWaitMessageMs, kPollIntervalMs);
}

std::uint8_t TniNetworkInterface::NextTag() {
    return lonworks::NextTag(tagCounter_);
}

void TniNetworkInterface::keepUnsolicited(TniMessage message) {
    unsolicited_.Add(std::move(message));
}

void TniNetworkInterface::keepResponse(TniMessage message) {
    // Responses beyond kResponsesLimit are counted in responsesDropped_ and discarded, so no
    // number of answers grows the list past that limit.
    if (responses_.Count() >= kResponsesLimit) {
        ++responsesDropped_;
        return;
    }
    responses_.Add(std::move(message));
}

void TniNetworkInterface::drainWaiting() {
    // Up to 64 frames already waiting are moved to the unsolicited list, so the matcher of the
    // coming request never takes them as its answer.
    for (int i = 0; i < kDrainLimit; ++i) {
        auto m = ReadMessage();
        if (!m) {
            return;
        }
        if (m->IsResponse) {
            traffic(TniTraffic::Mismatch); // a late answer to an earlier request
        }
        keepUnsolicited(std::move(*m));
    }
}

std::uint16_t TniNetworkInterface::SendMessageWait(TniMessage& message, std::uint8_t code,
                                                   int domain, int subnet, int node) {
    if (!library_) {
        fail("the LonWorks interface library is not loaded");
        return kResultInvalidArgument;
    }
    if (inTransaction_) {
        // One transaction at a time: a second one would take the first one's answers.
        qCWarning(lcLon) << "LonWorks transaction refused: another one is running";
        fail("another LonWorks transaction is running");
        return kResultInvalidArgument;
    }
    // PrepareRequest gives the matching mode for the request. When it gives none, or no frame can
    // carry the message, nothing is written.
    const auto mode = PrepareRequest(message, code, domain, subnet, node, tagCounter_);
    const auto frame = mode ? EncodeFrame(message) : std::nullopt;
    if (!frame) {
        fail("no frame can carry this request");
        return kResultInvalidArgument;
    }
    inTransaction_ = true;
    // Clears inTransaction_ on every return below, including the error paths.
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{inTransaction_};

    drainWaiting();
    logFrame("tx", *frame);
    // A closed interface is reported as LdvNotOpen without calling the library.
    const std::uint16_t status =
        IsOpen() ? library_->ldv_write(handle_, *frame) : static_cast<std::uint16_t>(LdvNotOpen);
    if (status != LdvOk) {
        // A full queue or a closed interface says nothing about the device's health, but any other
        // write error marks the device failed. The library's status itself becomes the result.
        if (status != LdvCannotSend && status != LdvNotOpen) {
            deviceFailed_ = true;
        }
        fail(resultText(status));
        return status;
    }
    frameSeen(true, *frame);
    traffic(TniTraffic::Request);
    const TResponseMatcher matcher(message, *mode);
    const long long start = now();
    // There are two deadlines. limit is fixed at kTransactionLimitMs after the write, and quiet
    // lies kWaitMessageMs after the last response. Each response pushes quiet forward, but no wait
    // goes past limit.
    const long long limit = start + kTransactionLimitMs;
    long long quiet = start + kWaitMessageMs;
    for (;;) {
        auto m = waitUntil(std::min(quiet, limit), kPollIntervalMs);
        // The deadline passing, a failed device, or a closed or reopened interface all end here as
        // kResultNoReply.
        if (!m) {
            traffic(TniTraffic::Timeout);
            fail(resultText(kResultNoReply));
            return kResultNoReply;
        }
        // The matcher decides whether the message belongs to this request and whether the
        // transaction is done.
        const TMatchStep step = matcher.Accept(*m);
        switch (step.kind) {
        case TReceivedKind::Response:
            keepResponse(std::move(*m));
            quiet = now() + kWaitMessageMs;
            break;
        case TReceivedKind::Unsolicited:
            if (m->IsResponse) {
                traffic(TniTraffic::Mismatch);
            }
            keepUnsolicited(std::move(*m));
            break;
        // A completion carries no data to keep; only step.done matters.
        case TReceivedKind::Completion:
            break;
        }
        if (step.done) {
            // The interface's report of a failed transaction means its own retries went
            // unanswered: a timeout of the node, as the counters see it.
            traffic(step.result == kResultOk ? TniTraffic::Answer : TniTraffic::Timeout);
            if (step.result != kResultOk) {
                fail(resultText(step.result));
            } else {
                errorText_.clear();
            }
            return step.result;
        }
    }
}

// ---- Operations -----------------------------------------------------------------------------

std::uint16_t TniNetworkInterface::finish(std::uint16_t result, const char* operation) {
    // Every operation ends here: errorText_ is cleared on success, or else set to the operation
    // and the reason, such as 'QueryDomain: no reply in time'.
    if (result == kResultOk) {
        errorText_.clear();
    } else {
        errorText_ = std::string(operation) + ": " + resultText(result);
        qCDebug(lcLon).noquote() << QString::fromStdString(errorText_);
    }
    return result;
}

std::uint16_t TniNetworkInterface::QueryDomain(int index, TniDomainTableEntry& entry) {
    if (index < 0 || index > 1) {
        return finish(kResultInvalidArgument, "QueryDomain");
    }
    // Earlier answers are cleared so that responses_ holds only this transaction's answers.
    ClearResponses();
    TniMessage m = BuildQueryDomain(static_cast<std::uint8_t>(index));
    std::uint16_t r = SendMessageWait(m, m.Code, 0, 0, 0);
    if (r == kResultOk) {
        // A transaction that ended without an answer gave nothing to fill the entry with.
        r = responses_.Empty() ? kResultNoReply : TakeDomainEntry(responses_, entry);
    }
    return finish(r, "QueryDomain");
}

std::uint16_t TniNetworkInterface::UpdateDomain(int index, const TniDomainTableEntry& entry) {
    auto m = BuildUpdateDomain(index, entry);
    if (!m) {
        return finish(kResultInvalidArgument, "UpdateDomain");
    }
    const TniDomainTableEntry copy = entry; // `entry` may be one of Domains
    ClearResponses();
    std::uint16_t r = SendMessageWait(*m, m->Code, 0, 0, 0);
    if (r == kResultOk) {
        if (responses_.Empty()) {
            r = kResultNoReply;
        } else if (responses_.At(0).Code == FailureResponseCode(kCodeUpdateDomain)) {
            r = kResultFailed;
        } else if (responses_.At(0).Code != SuccessResponseCode(kCodeUpdateDomain)) {
            r = kResultUnexpectedReply;
        }
    }
    if (r == kResultOk) {
        // The cached table changes only when the interface confirmed the update.
        Domains[static_cast<std::size_t>(index)] = copy;
    }
    return finish(r, "UpdateDomain");
}

std::uint16_t TniNetworkInterface::ConfigureDomain(int index, TDomainOverride o) {
    if (index < 0 || index > 1) {
        return finish(kResultInvalidArgument, "ConfigureDomain");
    }
    // Starts from the cached entry, which QueryDomain overwrites when the read succeeds.
    TniDomainTableEntry entry = Domains[static_cast<std::size_t>(index)];
    const std::uint16_t r = QueryDomain(index, entry);
    if (r != kResultOk) {
        qCInfo(lcLon).nospace() << "domain " << index << " could not be read (result " << r
                                << "); the site's settings for it are not applied";
        return r;
    }
    // The cache takes the entry as read, even when nothing is changed afterwards.
    Domains[static_cast<std::size_t>(index)] = entry;
    bool changed = false;
    // Override parts out of range are ignored without a word: a domain id length other than 1, 3
    // or 6, a subnet of 0, or a node outside 1 to 127 leaves that part as read.
    if (o.HasId && (o.Length == 1 || o.Length == 3 || o.Length == 6)) {
        entry.Id = o.Id;
        entry.Length = o.Length;
        changed = true;
    }
    if (o.HasAddress && o.Subnet >= 1 && o.Node >= 1 && o.Node <= 127) {
        entry.Subnet = o.Subnet;
        entry.Node = o.Node;
        changed = true;
    }
    // With nothing to change there is no write, and the result is success.
    return changed ? UpdateDomain(index, entry) : finish(kResultOk, "ConfigureDomain");
}

std::uint16_t TniNetworkInterface::memoryRead(TNodeAddress node, std::uint8_t code,
                                              std::uint16_t start, std::size_t count,
                                              std::size_t chunk, Bytes& buffer) {
    const char* name = code == kCodeReadMemory ? "ReadMemory" : "QuerySnvt";
    // The range must end within the 64 KiB address space: start 0xFFF0 with count 16 passes, and
    // count 17 is refused.
    if (!validNode(node) || start + count > 0x10000) {
        return finish(kResultInvalidArgument, name);
    }
    std::size_t at = start;
    // MemoryReadSizes splits count into request sizes by chunk. Each size becomes one transaction
    // at the next address, and the first failure ends the read.
    for (const std::uint8_t n : MemoryReadSizes(count, chunk)) {
        ClearResponses();
        const auto address = static_cast<std::uint16_t>(at);
        TniMessage m =
            code == kCodeReadMemory ? BuildReadMemory(address, n) : BuildQuerySnvt(address, n);
        std::uint16_t r = SendMessageWait(m, m.Code, node.Domain, node.Subnet, node.Node);
        if (r == kResultOk) {
            // TakeMemoryChunk takes this chunk's n bytes from the answers into buffer, or gives
            // the reason it cannot.
            r = TakeMemoryChunk(responses_, code, n, buffer);
        }
        if (r != kResultOk) {
            ClearResponses();
            return finish(r, name);
        }
        at += n;
    }
    // responses_ is left empty whether the read succeeds or fails.
    ClearResponses();
    return finish(kResultOk, name);
}

std::uint16_t TniNetworkInterface::ReadMemory(TNodeAddress node, std::uint16_t start,
                                              std::size_t count, std::size_t chunk,
                                              Bytes& buffer) {
    return memoryRead(node, kCodeReadMemory, start, count, chunk, buffer);
}

std::uint16_t TniNetworkInterface::QuerySnvt(TNodeAddress node, std::uint16_t offset,
                                             std::size_t count, std::size_t chunk,
                                             Bytes& buffer) {
    return memoryRead(node, kCodeQuerySnvt, offset, count, chunk, buffer);
}

std::uint16_t TniNetworkInterface::ReadReadOnlyData(TNodeAddress node,
                                                    TniReadOnlyStructure& data) {
    Bytes bytes;
    // A chunk of 0 leaves the request sizes to MemoryReadSizes.
    std::uint16_t r = ReadMemory(node, kReadOnlyDataAddress, kReadOnlyDataLength, 0, bytes);
    if (r == kResultOk) {
        const auto decoded = DecodeReadOnlyData(bytes);
        if (decoded) {
            data = *decoded;
        } else {
            // Bytes that arrived but do not decode count as an unexpected reply.
            r = kResultUnexpectedReply;
        }
    }
    return finish(r, "ReadReadOnlyData");
}

std::uint16_t TniNetworkInterface::ReadOwnReadOnlyData() {
    ClearResponses();
    TniMessage m = BuildReadOwnReadOnlyData();
    std::uint16_t r = SendMessageWait(m, m.Code, 0, 0, 0);
    // A successful transaction is not enough. Without a first response, the result is no reply; a
    // first response without the Read Memory success code and decodable data gives an unexpected
    // reply.
    if (r == kResultOk) {
        r = kResultNoReply;
        if (!responses_.Empty()) {
            const TniMessage& first = responses_.At(0);
            const auto decoded = first.Code == SuccessResponseCode(kCodeReadMemory)
                                     ? DecodeReadOnlyData(first.Received())
                                     : std::nullopt;
            r = decoded ? kResultOk : kResultUnexpectedReply;
            if (decoded) {
                // ReadOnlyData changes only on a decoded answer.
                ReadOnlyData = *decoded;
            }
        }
    }
    ClearResponses();
    return finish(r, "ReadOwnReadOnlyData");
}

std::uint16_t TniNetworkInterface::DiscoverNodes(int domain, TNodeList& nodes) {
    if (domain < 0 || domain > 1) {
        return finish(kResultInvalidArgument, "DiscoverNodes");
    }
    const auto d = static_cast<std::uint8_t>(domain);
    ClearResponses();
    // Nodes are first told to answer the query broadcast; when that request fails, nothing else is
    // sent.
    TniMessage on = BuildRespondToQueryBroadcast(d, true);
    std::uint16_t r = SendMessageWait(on, on.Code, domain, 0, 0);
    if (r != kResultOk) {
        ClearResponses();
        return finish(r, "DiscoverNodes");
    }
    TDiscoveryRounds rounds;
    // Each round queries the domain and records new nodes, then sends each answerer a request to
    // stop answering, with up to two tries per node; TDiscoveryRounds decides whether another
    // round runs.
    for (;;) {
        ClearResponses();
        TniMessage query = BuildQueryId(d);
        r = SendMessageWait(query, query.Code, domain, 0, 0);
        // An empty round ends discovery with a success result. A failed query ends it with that
        // failure, even when nodes were already found; nodes keeps what was found either way.
        if (r != kResultOk || responses_.Empty()) {
            break;
        }
        // A copy: the lists change with every request below.
        const std::vector<TDiscoveredNode> answers = QueryIdAnswers(responses_, d);
        std::size_t fresh = 0;
        for (const TDiscoveredNode& node : answers) {
            if (nodes.Add(node)) {
                ++fresh;
                qCInfo(lcLon) << "node found: domain" << domain << "subnet" << node.Subnet
                              << "node" << node.Node;
            }
            // A node that fails both tries is left as it is, and the loop moves on.
            for (int attempt = 0; attempt < 2; ++attempt) {
                ClearResponses();
                TniMessage off = BuildRespondToQueryOff(d, node.NeuronId);
                if (SendMessageWait(off, off.Code, domain, 0, 0) == kResultOk) {
                    break;
                }
            }
        }
        // The round's answer count and its count of new nodes decide whether another round runs.
        if (!rounds.Next(true, answers.size(), fresh)) {
            break;
        }
    }
    ClearResponses();
    return finish(r, "DiscoverNodes");
}

std::uint16_t TniNetworkInterface::ReadNodeVariables(std::vector<std::string>& entries,
                                                     TNodeAddress node) {
    TniReadOnlyStructure ro;
    std::uint16_t r = ReadReadOnlyData(node, ro);
    if (r != kResultOk) {
        return finish(r, "ReadNodeVariables");
    }
    // A node without a self-documentation structure has no variables, so the result is success
    // with entries unchanged.
    if (ro.SnvtStructAddress == kSnvtStructNone) {
        return finish(kResultOk, "ReadNodeVariables");
    }
    const bool byQuery = ro.SnvtStructAddress == kSnvtStructByQuery;
    // Query SNVT addresses from offset 0, and ReadMemory from the structure's own address.
    const std::size_t base = byQuery ? 0 : ro.SnvtStructAddress;
    // The structure cannot reach past the end of the node's memory (or of what Query SNVT
    // can address), whatever its header says.
    const std::size_t room = 0x10000 - base;
    // Each read is clipped to room: with the structure at 0xFFF8, the 16-byte header read asks for
    // only 8 bytes.
    auto read = [&](std::size_t count, Bytes& out) {
        count = std::min(count, room);
        return byQuery ? QuerySnvt(node, 0, count, 16, out)
                       : ReadMemory(node, static_cast<std::uint16_t>(base), count, 16, out);
    };
    Bytes head;
    // The first 16 bytes are read for the header; the structure read below starts again from the
    // same address.
    r = read(16, head);
    if (r != kResultOk) {
        return finish(r, "ReadNodeVariables");
    }
    const auto header = ParseSelfDocHeader(head);
    if (!header) {
        return finish(kResultUnexpectedReply, "ReadNodeVariables");
    }
    if (header->VariableCount == 0) {
        return finish(kResultOk, "ReadNodeVariables");
    }
    Bytes structure;
    // A total length of zero leaves structure empty, and ParseSelfDoc works from the header alone.
    if (header->TotalLength > 0) {
        r = read(header->TotalLength, structure);
        if (r != kResultOk) {
            return finish(r, "ReadNodeVariables");
        }
    }
    const TSelfDocListing listing = ParseSelfDoc(structure, *header);
    const auto lines = VariableEntries(node.Domain, node.Subnet, node.Node, listing.Variables);
    // Entries are appended after what the caller already had, even when the listing turns out
    // incomplete.
    entries.insert(entries.end(), lines.begin(), lines.end());
    if (!listing.Complete) {
        qCInfo(lcLon).nospace() << "self-documentation of " << node.Domain << ":" << node.Subnet
                                << ":" << node.Node << " ends before its counts say; listed "
                                << lines.size() << " entries";
        return finish(kResultUnexpectedReply, "ReadNodeVariables");
    }
    return finish(kResultOk, "ReadNodeVariables");
}

std::uint16_t TniNetworkInterface::FetchVariable(TNodeAddress node, int index,
                                                 Bytes& value) {
    // value is empty on every failure.
    value.clear();
    auto m = BuildFetchVariable(index);
    if (!m || !validNode(node)) {
        return finish(kResultInvalidArgument, "FetchVariable");
    }
    ClearResponses();
    std::uint16_t r = SendMessageWait(*m, m->Code, node.Domain, node.Subnet, node.Node);
    if (r == kResultOk) {
        // A completed transaction without an answer for this variable index counts as an
        // unexpected reply.
        auto fetched = FindFetchedValue(responses_, index);
        if (fetched) {
            value = std::move(*fetched);
        } else {
            r = kResultUnexpectedReply;
        }
    }
    return finish(r, "FetchVariable");
}

std::uint16_t TniNetworkInterface::UpdateVariable(TNodeAddress node, int index,
                                                  std::span<const std::uint8_t> value) {
    auto m = BuildUpdateVariable(index, value);
    if (!m || !validNode(node)) {
        return finish(kResultInvalidArgument, "UpdateVariable");
    }
    ClearResponses();
    // No answer data is checked: the transaction's own result is the result.
    return finish(SendMessageWait(*m, m->Code, node.Domain, node.Subnet, node.Node),
                  "UpdateVariable");
}

std::size_t TniNetworkInterface::ReadFile(TNodeAddress node, int fileIndex,
                                          int requestVariable, Bytes& buffer) {
    // Returns the file's length, or 0 on any failure with the reason in errorText_; buffer stays
    // empty unless the whole file arrived.
    buffer.clear();
    if (!validNode(node) || fileIndex < 0 || fileIndex > 0xFFFF || requestVariable < 0 ||
        requestVariable > kMaxVariableIndex) {
        finish(kResultInvalidArgument, "ReadFile");
        return 0;
    }
    // Checked before the start request, which is a transaction of its own; inTransaction_ is set
    // only after that request, for the receive loop.
    if (inTransaction_) {
        fail("another LonWorks transaction is running");
        return 0;
    }
    const auto domain = static_cast<std::uint8_t>(node.Domain);
    const auto file = static_cast<std::uint16_t>(fileIndex);
    // A copy: the table may change while we wait.
    const TniDomainTableEntry own = Domains[domain];
    // The start request goes out as an ordinary variable update; when it fails, finish has already
    // set errorText_.
    if (UpdateVariable(node, requestVariable, BuildFileRequest(kFileRequestStart, file, domain, own)) !=
        kResultOk) {
        return 0;
    }
    TFileReceiver receiver(domain, static_cast<std::uint8_t>(node.Subnet),
                           static_cast<std::uint8_t>(node.Node), own);
    {
        // The receive loop counts as a transaction, so no other request can start while the node's
        // packets arrive.
        inTransaction_ = true;
        struct Leave {
            bool& flag;
            ~Leave() { flag = false; }
        } leave{inTransaction_};
        const long long limit = now() + kFileTransferLimitMs;
        long long quiet = now() + kFileSilenceMs;
        while (!receiver.Finished()) {
            // Each wait ends at the silence deadline, kFileSilenceMs after the last accepted
            // packet, or at the overall limit, whichever comes first.
            auto m = waitUntil(std::min(quiet, limit), kFilePollIntervalMs);
            if (!m) {
                break; // silence, the time limit, or the device closed meanwhile
            }
            const TFileStep step = receiver.Feed(*m);
            if (!step.accepted) {
                // Packets that do not belong to the transfer are kept as unsolicited, as
                // SendMessageWait does.
                keepUnsolicited(std::move(*m));
                continue;
            }
            // Only the node's own packets keep the transfer alive.
            quiet = now() + kFileSilenceMs;
            // Acknowledgements are written straight to the library, not through SendMessageWait,
            // and a failed write is only logged.
            if (step.ack && IsOpen()) {
                logFrame("tx", *step.ack);
                const std::uint16_t status = library_->ldv_write(handle_, *step.ack);
                if (status != LdvOk) {
                    qCDebug(lcLon) << "file acknowledgement not sent, error" << status;
                } else {
                    frameSeen(true, *step.ack); // unacknowledged: bytes only
                }
            }
        }
    }
    (void)UpdateVariable(node, requestVariable,
                         BuildFileRequest(kFileRequestEnd, file, domain, own));
    // The end request was sent whatever happened. Overflow is reported before a plain failure.
    if (receiver.Overflowed()) {
        fail("ReadFile: the file is larger than 65535 bytes");
        return 0;
    }
    if (!receiver.Succeeded()) {
        fail("ReadFile: the file did not arrive");
        return 0;
    }
    buffer = receiver.Data();
    errorText_.clear();
    return buffer.size();
}

} // namespace vnt::lonworks
