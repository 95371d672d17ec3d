/*
 * Simulates a network interface and the nodes behind it at the level of frames. Write parses each
 * frame the driver sends. It answers local commands from the interface's own domain table and
 * memory, routes network messages to nodes by subnet/node, Neuron ID or broadcast, and queues
 * response frames and completion events, which TakeOutput hands out in order. Nodes answer
 * requests from their variables, memory image and self-documentation, and apply variable updates.
 * An update to a node's file-request variable sets up a file transfer that starts only once that
 * write has been delivered; the driver's responses then move the transfer forward block by block,
 * and ResendFileBlock repeats a block. Faults on the network and on each node change these frames,
 * and FloodFrame builds unrequested traffic on demand.
 */
#include "SimLonNetwork.h"

#include "LonFileTransfer.h"
#include "LonTransaction.h"

#include <algorithm>

namespace vnt::sim {

using namespace vnt::lonworks;

namespace {

constexpr std::uint8_t kReceivedResponse = (kNiCommandNetwork << 4) | kNiQueueResponse; // 0x16
constexpr std::uint8_t kReceivedIncoming = (kNiCommandNetwork << 4) | kNiQueueIncoming; // 0x18
constexpr std::uint8_t kLocalReply = (kNiCommandLocal << 4) | kNiQueueResponse;         // 0x26
// Write keeps only the most recent 512 frames in Written and drops the oldest first.
constexpr std::size_t kWrittenKept = 512;
// ResendFileBlock drops the transfer on the fourth repeat in a row without an accepted
// acknowledgement.
constexpr int kFileRepeatsBeforeGivingUp = 3;

Bytes word(int value) {
    // Big-endian: word(2150) gives 0x08 0x66.
    return Bytes{static_cast<std::uint8_t>((value >> 8) & 0xFF), static_cast<std::uint8_t>(value & 0xFF)};
}

void append(Bytes& out, const std::string& text, bool terminate = true) {
    out.insert(out.end(), text.begin(), text.end());
    if (terminate) {
        out.push_back(0);
    }
}

Bytes filePattern(std::size_t size, int seed) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) {
        // For seed 1 the bytes start 31, 38, 45. The i/256 term shifts each run of 256 bytes, so
        // the pattern does not repeat every 256 bytes.
        data[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(seed) * 31 + i / 256) & 0xFF);
    }
    return data;
}

} // namespace

// ---- Nodes ----------------------------------------------------------------------------------

Bytes TSimNode::ReadOnlyData() const {
    // Bytes 0 to 5 hold the Neuron ID, byte 6 the model and byte 7 the low nibble of the minor
    // model. Bytes 11 and 12 hold, big-endian, either the self-doc address or a marker for
    // query-only or no self-doc. The program ID starts at byte 13, and every other byte is zero.
    Bytes ro(kReadOnlyDataLength, 0);
    std::copy(NeuronId.begin(), NeuronId.end(), ro.begin());
    ro[6] = Model;
    ro[7] = static_cast<std::uint8_t>(MinorModel & 0x0F);
    const std::uint16_t address = SelfDoc == TSelfDocAccess::Memory ? SelfDocAddress
                                  : SelfDoc == TSelfDocAccess::Query ? kSnvtStructByQuery
                                                                      : kSnvtStructNone;
    ro[11] = static_cast<std::uint8_t>(address >> 8);
    ro[12] = static_cast<std::uint8_t>(address & 0xFF);
    std::copy(ProgramId.begin(), ProgramId.end(), ro.begin() + 13);
    return ro;
}

Bytes TSimNode::SelfDocStructure() const {
    // The entry count is the highest variable index plus one, so gaps produce zero entries. On a
    // default node, index 63 makes 64 entries, of which only 0 to 7 and 63 are real variables.
    const int count = Variables.empty() ? 0 : Variables.rbegin()->first + 1;
    // For example, 64 variables with the lying-count fault announce 264: in the versioned header
    // that is low byte 8 at offset 2 and high byte 1 at offset 4, and in the version-0 header it
    // is capped at 255.
    const int announced = Faults.SelfDocLyingCount ? count + 200 : count;
    Bytes s;
    if (SelfDocVersion != 0) {
        // The first two bytes are placeholders for the total length, which is written once the
        // structure is complete.
        s = {0, 0, static_cast<std::uint8_t>(announced & 0xFF), SelfDocVersion,
             static_cast<std::uint8_t>((announced >> 8) & 0xFF), 0};
    } else {
        s = {0, 0, static_cast<std::uint8_t>(std::min(announced, 255)), 0, 0};
    }
    for (int i = 0; i < count; ++i) {
        const auto it = Variables.find(i);
        const bool documented = it != Variables.end() && it->second.Documented;
        // Each entry is two bytes: 0x80 when the variable is documented, then its Snvt, or zero
        // for an index with no variable.
        s.push_back(documented ? 0x80 : 0x00);
        s.push_back(it != Variables.end() ? it->second.Snvt : 0);
    }
    append(s, Text);
    // Documented variables, in index order, each add a mask byte followed by their name, their doc
    // string and, only with a nonzero version, a two-byte element count.
    for (const auto& [index, v] : Variables) {
        if (!v.Documented) {
            continue;
        }
        const auto mask = static_cast<std::uint8_t>((v.Name.empty() ? 0 : 0x20) |
                                                    (v.Doc.empty() ? 0 : 0x10) |
                                                    (v.Elements != 1 && SelfDocVersion != 0 ? 0x08 : 0));
        s.push_back(mask);
        if (!v.Name.empty()) {
            append(s, v.Name);
        }
        if (!v.Doc.empty()) {
            append(s, v.Doc);
        }
        if ((mask & 0x08) != 0) {
            const Bytes n = word(v.Elements);
            s.insert(s.end(), n.begin(), n.end());
        }
    }
    // The unterminated fault drops the final nul before the length is written, so the length bytes
    // still match the shortened structure.
    if (Faults.SelfDocUnterminated && !s.empty() && s.back() == 0) {
        s.pop_back();
    }
    s[0] = static_cast<std::uint8_t>((s.size() >> 8) & 0xFF);
    s[1] = static_cast<std::uint8_t>(s.size() & 0xFF);
    return s;
}

// Unmapped addresses read as zero. The read-only window is checked before the self-doc window, so
// where the two overlap the read-only bytes win. Both images are rebuilt on every call.
Bytes TSimNode::Memory(std::size_t address, std::size_t count) const {
    Bytes out(count, 0);
    const Bytes ro = ReadOnlyData();
    const Bytes doc = SelfDoc == TSelfDocAccess::Memory ? SelfDocStructure() : Bytes{};
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t a = address + i;
        if (a >= kReadOnlyDataAddress && a < kReadOnlyDataAddress + ro.size()) {
            out[i] = ro[a - kReadOnlyDataAddress];
        } else if (a >= SelfDocAddress && a < SelfDocAddress + doc.size()) {
            out[i] = doc[a - SelfDocAddress];
        }
    }
    return out;
}

void TSimNode::EnableDeviceObjects() {
    DeviceObjects = true;
    // This replaces any variables already at indexes 22 and 23. The 11-byte map gives 88 bits for
    // update() to set and clear.
    Variables[22] = TSimVariable{"nvoDisableMap", "", 0, 1, Bytes(11, 0), true};
    Variables[23] = TSimVariable{"nviObjectCmd", "", 0, 1, Bytes(5, 0), true};
}

// ---- The network ----------------------------------------------------------------------------

TSimLonNetwork::TSimLonNetwork() {
    // The interface itself sits at node 126 in both domain entries, with subnets 1 and 2.
    NeuronId = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
    ProgramId = {'N', 'I', '-', 'S', 'I', 'M', 0, 1};
    Domains[0].Id = {0x11, 0, 0, 0, 0, 0};
    Domains[0].Length = 1;
    Domains[0].Subnet = 1;
    Domains[0].Node = 126;
    Domains[1].Id = {0x22, 0x33, 0x44, 0, 0, 0};
    Domains[1].Length = 3;
    Domains[1].Subnet = 2;
    Domains[1].Node = 126;
}

// The node is masked to 7 bits and the domains to 2 bits. The Neuron ID and program ID are derived
// from the address, so each distinct address gets distinct IDs. Nodes are held through unique_ptr,
// so the returned reference survives later AddNode calls that grow nodes_.
TSimNode& TSimLonNetwork::AddNode(int subnet, int node, int domains) {
    auto n = std::make_unique<TSimNode>();
    n->Subnet = static_cast<std::uint8_t>(subnet);
    n->Node = static_cast<std::uint8_t>(node & 0x7F);
    n->Domains = static_cast<std::uint8_t>(domains & 3);
    n->NeuronId = {0x05, 0x00, 0x00, n->Domains, n->Subnet, n->Node};
    n->ProgramId = {0x90, 0x00, 0x01, 0x02, 0x03, 0x04, n->Subnet, n->Node};
    // The defaults leave indexes 8 to 62 empty and put one variable at 63, so the self-doc
    // structure contains undocumented gaps and an index above the first few.
    n->Variables[0] = {"nvoSpaceTemp", "Space temperature", 105, 1, word(2150), true};
    n->Variables[1] = {"nviSetpoint", "", 39, 1, word(2955), true};
    n->Variables[2] = {"nvoFanSwitch", "", 95, 1, Bytes{0xC8, 0x01}, true};
    n->Variables[3] = {"nvoRunHours", "", 8, 1, word(1234), true};
    n->Variables[4] = {"nvoValve", "", 81, 2, word(100), true};
    n->Variables[5] = {"nviFileReq", "", 0, 1, Bytes(kFileRequestLength, 0), true};
    n->Variables[6] = {"", "", 8, 1, word(6), false};
    n->Variables[7] = {"", "@0|1;nvoAlarms", 8, 1, word(0), true};
    n->Variables[63] = {"nvoLongIndex", "", 8, 1, word(63), true};
    // Files 1000 and 192 bytes long, plus an empty one, so that transfers end both inside a packet
    // and exactly on a packet boundary.
    n->Files[0] = filePattern(1000, 0);
    n->Files[1] = filePattern(192, 1);
    n->Files[2] = Bytes{};
    nodes_.push_back(std::move(n));
    return *nodes_.back();
}

TSimNode* TSimLonNetwork::FindNode(int subnet, int node) {
    for (auto& n : nodes_) {
        // A linear search that returns the first node matching both subnet and node.
        if (n->Subnet == subnet && n->Node == node) {
            return n.get();
        }
    }
    return nullptr;
}

Bytes TSimLonNetwork::TakeOutput() {
    // With nothing queued, the result is an empty byte vector rather than an error.
    if (output_.empty()) {
        return {};
    }
    Bytes frame = std::move(output_.front());
    output_.pop_front();
    return frame;
}

std::uint8_t TSimLonNetwork::nextTag() {
    // Cycles through 1, 2, up to 14, then 0, so the tag 15 is never handed out.
    tagCounter_ = static_cast<std::uint8_t>((tagCounter_ + 1) % 15);
    return tagCounter_;
}

void TSimLonNetwork::send(Bytes frame) {
    // With lying lengths on, each frame is preceded by a damaged copy. Even-numbered copies get
    // byte 1 raised by 3 and odd-numbered copies get byte 4 lowered by 1, so the driver receives
    // both the lie and the real frame.
    if (Faults.LyingLengths && frame.size() >= kFrameHeaderLength) {
        // A copy whose length bytes disagree with what is delivered: byte 1 claims three bytes
        // more, or the APDU length one byte less.
        Bytes lie = frame;
        if ((lies_++ & 1) == 0) {
            lie[1] = static_cast<std::uint8_t>(lie[1] + 3);
        } else {
            lie[4] = static_cast<std::uint8_t>(lie[4] - 1);
        }
        output_.push_back(std::move(lie));
    }
    output_.push_back(std::move(frame));
}

void TSimLonNetwork::emitFrame(std::uint8_t niByte, std::uint8_t service, std::uint8_t tag,
                               bool response, std::uint8_t completion, std::uint8_t domain,
                               std::uint8_t subnet, std::uint8_t node, std::uint8_t code,
                               std::span<const std::uint8_t> data) {
    // Data is cut to kMaxDataLength. With two data bytes the frame is 19 long, with byte 1 equal
    // to 17 and byte 4 equal to 3, which are exactly the relations Write checks on incoming
    // frames.
    const std::size_t n = std::min(data.size(), kMaxDataLength);
    Bytes f{niByte,
            static_cast<std::uint8_t>(15 + n),
            static_cast<std::uint8_t>(((service & 3) << 5) | (tag & 0x0F)),
            static_cast<std::uint8_t>(((completion & 3) << 4) | (response ? 1 : 0)),
            static_cast<std::uint8_t>(n + 1),
            static_cast<std::uint8_t>((domain & 1) << 7),
            subnet,
            static_cast<std::uint8_t>(node & 0x7F),
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            code};
    f.insert(f.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    send(std::move(f));
}

void TSimLonNetwork::Write(std::span<const std::uint8_t> frame) {
    // The frame is recorded before the silent and length checks, so Written also holds frames that
    // get no reaction at all.
    Written.emplace_back(frame.begin(), frame.end());
    if (Written.size() > kWrittenKept) {
        Written.erase(Written.begin());
    }
    if (Faults.Silent) {
        return;
    }
    // A frame is malformed when byte 1 plus 2 differs from the frame size, when byte 4 plus 14
    // differs from byte 1, or when byte 4 is zero; such frames are only counted.
    if (frame.size() < kFrameHeaderLength || frame[1] + 2U != frame.size() ||
        frame[4] + 14U != frame[1] || frame[4] == 0) {
        ++MalformedWrites;
        return;
    }
    const auto ni = static_cast<std::uint8_t>(frame[0] >> 4);
    const auto service = static_cast<std::uint8_t>((frame[2] >> 5) & 3);
    const auto tag = static_cast<std::uint8_t>(frame[2] & 0x0F);
    const bool response = (frame[3] & 1) != 0;
    const std::span<const std::uint8_t> address = frame.subspan(5, 11);
    const std::uint8_t code = frame[16];
    const auto data = frame.subspan(kFrameHeaderLength);

    // The only responses the driver sends are file-transfer acknowledgements, and fileAck takes
    // the response code as the acknowledgement value.
    if (response) {
        fileAck(tag, address, code);
        return;
    }
    if (ni == kNiCommandLocal || address[0] == AddressLocal) {
        local(tag, code, data);
        return;
    }
    // The domain is the top bit of address byte 1. For subnet/node addressing, the node is that
    // byte's low 7 bits and the subnet is address byte 4.
    const auto domain = static_cast<std::uint8_t>(address[1] >> 7);
    std::vector<TSimNode*> targets;
    bool broadcast = false;
    switch (address[0]) {
    case AddressSubnetNode:
        if (TSimNode* n = FindNode(address[4], address[1] & 0x7F); n && n->InDomain(domain)) {
            targets.push_back(n);
        }
        break;
    case AddressNeuronId:
        for (auto& n : nodes_) {
            if (n->InDomain(domain) && std::equal(n->NeuronId.begin(), n->NeuronId.end(),
                                                  address.begin() + 5)) {
                targets.push_back(n.get());
            }
        }
        break;
    case AddressBroadcast:
        broadcast = true;
        for (auto& n : nodes_) {
            // Subnet 0 in a broadcast reaches every node in the domain.
            if (n->InDomain(domain) && (address[4] == 0 || n->Subnet == address[4])) {
                targets.push_back(n.get());
            }
        }
        break;
    default:
        break; // no groups on this network
    }
    // A unicast that reaches no node fails. A target that is silent, gives no answer to a request,
    // or refuses an update also makes delivery fail. A broadcast is reported as delivered whatever
    // its targets do.
    bool delivered = !targets.empty() || broadcast;
    for (TSimNode* n : targets) {
        if (n->Faults.Silent) {
            delivered = false;
            continue;
        }
        if (service == kServiceRequest) {
            const auto answer = request(*n, code, data);
            if (answer) {
                // The wrong-tags fault answers with the next tag, wrapping at 15 the same way
                // nextTag does.
                const auto t = static_cast<std::uint8_t>(n->Faults.WrongTags ? (tag + 1) % 15 : tag);
                emitFrame(kReceivedResponse, kServiceRequest, t, true, 0, domain, n->Subnet,
                          n->Node, answer->code, answer->data);
            } else if (!broadcast) {
                delivered = false;
            }
        } else if (!update(*n, domain, code, data)) {
            delivered = false;
        }
    }
    if (broadcast) {
        delivered = true;
    }
    // Request and acknowledged services get a completion event after any response frames, carrying
    // the destination from the request. Unacknowledged messages get no event.
    if (service == kServiceRequest || service == kServiceAcknowledged) {
        emitFrame(kReceivedResponse, service, tag, false,
                  delivered ? kCompletionSucceeded : kCompletionFailed, domain, address[4],
                  static_cast<std::uint8_t>(address[1] & 0x7F), code, {});
    }
    // A transfer set up by update() starts only when this write was delivered, and it replaces any
    // transfer already running. The pending start is discarded either way.
    if (starting_) {
        if (delivered) {
            transfer_ = std::move(starting_);
            ++FileTransfersStarted;
            sendBlock(0, true);
        }
        starting_.reset();
    }
}

void TSimLonNetwork::local(std::uint8_t tag, std::uint8_t code,
                           std::span<const std::uint8_t> data) {
    // Local replies carry address zero and the request's tag.
    auto reply = [&](std::uint8_t replyCode, std::span<const std::uint8_t> bytes) {
        emitFrame(kLocalReply, kServiceRequest, tag, true, 0, 0, 0, 0, replyCode, bytes);
    };
    // The domain answer is 15 bytes: a 6-byte ID, subnet, node, length and a 6-byte key. The
    // short-domain fault cuts it to 10 bytes.
    if (code == kCodeQueryDomain && data.size() == 1 && data[0] <= 1) {
        const TniDomainTableEntry& e = Domains[data[0]];
        Bytes b(e.Id.begin(), e.Id.end());
        b.push_back(e.Subnet);
        b.push_back(e.Node);
        b.push_back(e.Length);
        b.insert(b.end(), e.Key.begin(), e.Key.end());
        if (Faults.ShortDomainAnswers) {
            b.resize(10);
        }
        reply(SuccessResponseCode(code), b);
    } else if (code == kCodeUpdateDomain && data.size() == 16 && data[0] <= 1) {
        TniDomainTableEntry& e = Domains[data[0]];
        std::copy_n(data.begin() + 1, 6, e.Id.begin());
        e.Subnet = data[7];
        e.Node = static_cast<std::uint8_t>(data[8] & 0x7F);
        e.Length = data[9];
        std::copy_n(data.begin() + 10, 6, e.Key.begin());
        ++DomainUpdates;
        reply(SuccessResponseCode(code), {});
    } else if (code == kCodeReadMemory && data.size() == 4 && data[0] == 0) {
        // Reads the interface's own image, which has fixed model bytes. Only the read-only window
        // is mapped and everything else reads as zero; data[3] gives the count, from 0 to 255.
        const std::size_t address = static_cast<std::size_t>((data[1] << 8) | data[2]);
        Bytes ro(kReadOnlyDataLength, 0);
        std::copy(NeuronId.begin(), NeuronId.end(), ro.begin());
        ro[6] = 0x31;
        ro[7] = 0x02;
        std::copy(ProgramId.begin(), ProgramId.end(), ro.begin() + 13);
        Bytes out(data[3], 0);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::size_t a = address + i;
            if (a >= kReadOnlyDataAddress && a < kReadOnlyDataAddress + ro.size()) {
                out[i] = ro[a - kReadOnlyDataAddress];
            }
        }
        reply(SuccessResponseCode(code), out);
    } else if (IsManagementCode(code)) {
        reply(FailureResponseCode(code), {});
    }
}

std::optional<TSimLonNetwork::Answer> TSimLonNetwork::request(TSimNode& n, std::uint8_t code,
                                                               std::span<const std::uint8_t> data) {
    // An empty optional means no response frame. For a unicast, Write then treats the request as
    // not delivered.
    const auto failure = Answer{FailureResponseCode(code), {}};
    switch (code) {
    case kCodeQueryId:
        // Only selector 1 is answered, and only while the node's RespondToQuery flag is set.
        if (data.size() == 1 && data[0] == 1 && n.RespondToQuery) {
            Bytes b(n.NeuronId.begin(), n.NeuronId.end());
            b.insert(b.end(), n.ProgramId.begin(), n.ProgramId.end());
            ++n.QueryIdAnswers;
            return Answer{SuccessResponseCode(code), b};
        }
        return std::nullopt;
    case kCodeRespondToQuery:
        if (data.size() != 1) {
            return failure;
        }
        // With KeepsAnsweringQueryId set, a request to stop answering is acknowledged but ignored;
        // a request to start answering still takes effect.
        if (data[0] != 0 || !n.Faults.KeepsAnsweringQueryId) {
            n.RespondToQuery = data[0] != 0;
        }
        return Answer{SuccessResponseCode(code), {}};
    case kCodeReadMemory: {
        if (data.size() != 4 || data[0] != 0) {
            return failure;
        }
        const std::size_t address = static_cast<std::size_t>((data[1] << 8) | data[2]);
        // The range may not go past 64 KiB: address 0xFFF0 with a count of 32 fails.
        if (address + data[3] > 0x10000) {
            return failure;
        }
        return Answer{SuccessResponseCode(code), n.Memory(address, data[3])};
    }
    case kCodeQuerySnvt: {
        if (data.size() != 3 || n.SelfDoc == TSelfDocAccess::None) {
            return failure;
        }
        // The offset is big-endian and data[2] is the count. Bytes past the end of the structure
        // read as zero.
        const std::size_t offset = static_cast<std::size_t>((data[0] << 8) | data[1]);
        const Bytes doc = n.SelfDocStructure();
        Bytes out(data[2], 0);
        for (std::size_t i = 0; i < out.size() && offset + i < doc.size(); ++i) {
            out[i] = doc[offset + i];
        }
        return Answer{SuccessResponseCode(code), out};
    }
    case kCodeFetchVariable: {
        int index = -1;
        Bytes echo;
        // The index comes either as one byte, or as the escape 0xFF followed by a big-endian
        // 16-bit index: index 300 is sent as FF 01 2C. The answer echoes these request bytes
        // before the value, and any other form leaves index at -1, which is not found.
        if (data.size() == 1 && data[0] != 0xFF) {
            index = data[0];
            echo = {data[0]};
        } else if (data.size() == 3 && data[0] == 0xFF) {
            index = (data[1] << 8) | data[2];
            echo = {data[0], data[1], data[2]};
        }
        const auto it = n.Variables.find(index);
        if (it == n.Variables.end()) {
            return failure;
        }
        echo.insert(echo.end(), it->second.Value.begin(), it->second.Value.end());
        return Answer{SuccessResponseCode(code), echo};
    }
    default:
        if (IsManagementCode(code)) {
            return failure;
        }
        return std::nullopt;
    }
}

bool TSimLonNetwork::update(TSimNode& n, std::uint8_t domain, std::uint8_t code,
                            std::span<const std::uint8_t> data) {
    // Only codes whose top two bits are 10 are variable updates. Everything else counts as
    // delivered and does nothing.
    if ((code & 0xC0) != 0x80 || data.empty()) {
        return true; // a message the node takes without doing anything
    }
    // The 14-bit selector counts down from 0x3FFF: index 5 is selector 0x3FFA, which is sent as
    // code 0xBF with data[0] 0xFA.
    const int selector = ((code & 0x3F) << 8) | data[0];
    const int index = 0x3FFF - selector;
    const Bytes value(data.begin() + 1, data.end());
    const auto it = n.Variables.find(index);
    // The new value must have exactly the length the variable already has.
    if (n.Faults.RejectWrites || it == n.Variables.end() || it->second.Value.size() != value.size()) {
        ++n.UpdatesRefused;
        return false;
    }
    it->second.Value = value;
    ++n.UpdatesApplied;
    // In the request, byte 0 says start or end and bytes 1 and 2 give the file index, big-endian.
    // Asking for a missing file still counts as a successful update but starts nothing.
    if (index == n.FileRequestVariable && value.size() == kFileRequestLength) {
        const int file = (value[1] << 8) | value[2];
        if (value[0] == kFileRequestStart) {
            const auto f = n.Files.find(file);
            if (f != n.Files.end()) {
                Transfer t;
                t.node = &n;
                t.domain = domain;
                t.data = f->second;
                starting_ = std::move(t);
            }
        } else if (value[0] == kFileRequestEnd) {
            ++FileTransfersEnded;
            // The end counter always rises, but only this node's own running transfer is
            // cancelled.
            if (transfer_ && transfer_->node == &n) {
                transfer_.reset();
            }
        }
    }
    // Kind 0 maps numbers 1 to 50 onto bits 0 to 49, kind 1 always maps to bit 0, kind 2 to bits
    // 50 to 61, kind 3 to 62 to 73, and kind 4 to 74 to 83. Bits count from the high bit of byte
    // 0: kind 2 number 3 is bit 52, which is mask 0x08 in byte 6. A nonzero value[2] sets the bit
    // and zero clears it.
    if (n.DeviceObjects && index == 23 && value.size() == 5) {
        static constexpr int kLimit[] = {50, 50, 12, 12, 10};
        static constexpr int kBase[] = {-1, 0, 49, 61, 73};
        const int kind = value[0];
        const int number = value[1];
        if (kind <= 4 && number >= 1 && number <= kLimit[kind]) {
            const int bit = kind == 1 ? 0 : number + kBase[kind];
            Bytes& map = n.Variables[22].Value;
            const auto mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
            if (value[2] != 0) {
                map[static_cast<std::size_t>(bit / 8)] |= mask;
            } else {
                map[static_cast<std::size_t>(bit / 8)] &= static_cast<std::uint8_t>(~mask);
            }
        }
    }
    return true;
}

// ---- File transfer --------------------------------------------------------------------------

bool TSimLonNetwork::AwaitingFileAck() const {
    return transfer_ && transfer_->awaitingAck;
}

Bytes TSimLonNetwork::packet(int absolute, int number) const {
    const Transfer& t = *transfer_;
    // Packet n covers file bytes n*32 onward. A packet starting at or past the end carries only
    // its number byte, which is how a file that is a whole number of packets long is ended.
    const std::size_t from = static_cast<std::size_t>(absolute) * kFileShortPayload;
    const std::size_t to = std::min(t.data.size(), from + kFileShortPayload);
    // The first data byte holds the block number, modulo kFileBlocks, in its high nibble and the
    // packet number within the block in its low nibble.
    Bytes data{static_cast<std::uint8_t>(((t.block % kFileBlocks) << 4) | number)};
    if (from < to) {
        data.insert(data.end(), t.data.begin() + static_cast<std::ptrdiff_t>(from),
                    t.data.begin() + static_cast<std::ptrdiff_t>(to));
    }
    Bytes f{kReceivedIncoming,
            static_cast<std::uint8_t>(15 + data.size()),
            static_cast<std::uint8_t>((kServiceRequest << 5) | t.tag),
            0,
            static_cast<std::uint8_t>(data.size() + 1),
            static_cast<std::uint8_t>(t.domain << 7),
            t.node->Subnet,
            t.node->Node,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            kCodeFilePacket};
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

void TSimLonNetwork::sendBlock(int from, bool withFaults) {
    Transfer& t = *transfer_;
    // Every sending, repeats included, takes a new tag, so acknowledgements of an earlier sending
    // no longer match in fileAck.
    t.tag = nextTag();
    // Every packet but the last carries 32 bytes; the last fewer (none when the file is a
    // multiple of 32 bytes long).
    const int packets = static_cast<int>(t.data.size() / kFileShortPayload) + 1;
    // Faults act only when asked for and when this block is past the highest block sent before, so
    // repeats and partial resends go out unchanged.
    const bool faults = withFaults && t.firstSent < t.block;
    t.firstSent = std::max(t.firstSent, t.block);
    std::vector<std::pair<int, Bytes>> out;
    bool lastSent = false;
    // Starting at from lets a resend begin at the packet the driver reported.
    for (int p = from; p < kFilePacketsPerBlock; ++p) {
        const int absolute = t.block * kFilePacketsPerBlock + p;
        if (absolute >= packets) {
            break;
        }
        out.emplace_back(p, packet(absolute, p));
        lastSent = absolute == packets - 1;
    }
    // A fault acted on this sending: the driver may lack a packet, so the node waits to be
    // told (or to time out) even when the file ended in this block.
    bool touched = false;
    if (faults) {
        const TSimNodeFaults& f = t.node->Faults;
        for (std::size_t i = 0; i < out.size(); ++i) {
            // The reorder fault swaps the chosen packet with the one after it and skips the moved
            // packet, so one swap happens at most per pass.
            if (out[i].first == f.FileReordered && i + 1 < out.size()) {
                std::swap(out[i], out[i + 1]);
                touched = true;
                ++i;
            }
        }
        std::vector<std::pair<int, Bytes>> shaped;
        // A packet may be dropped, replaced by a 300-byte frame whose length bytes claim 0xFF and
        // 0xF1, or sent twice, depending on which fault names its number.
        for (auto& [p, frame] : out) {
            if (p == f.FileLost) {
                touched = true;
                continue;
            }
            if (p == f.FileOversized) {
                touched = true;
                // Far longer than any frame, its length byte claiming the most it can.
                Bytes big = frame;
                big.resize(300, 0xEE);
                big[1] = 0xFF;
                big[4] = 0xF1;
                shaped.emplace_back(p, std::move(big));
                continue;
            }
            shaped.emplace_back(p, frame);
            if (p == f.FileDuplicated) {
                shaped.emplace_back(p, frame);
            }
        }
        out = std::move(shaped);
    }
    for (auto& [p, frame] : out) {
        send(std::move(frame));
    }
    const int lastInBlock = t.block * kFilePacketsPerBlock + kFilePacketsPerBlock - 1;
    // The driver acknowledges every sixth packet; a file that ended before it needs no answer.
    const bool done = lastSent && lastInBlock > packets - 1 && !touched;
    t.awaitingAck = !done;
    if (done) {
        transfer_.reset();
    }
}

void TSimLonNetwork::ResendFileBlock() {
    // Nothing is resent unless a transfer is waiting for an acknowledgement.
    if (!transfer_ || !transfer_->awaitingAck) {
        return;
    }
    // repeats goes back to zero on each accepted acknowledgement, so only consecutive repeats
    // count toward giving up.
    if (++transfer_->repeats > kFileRepeatsBeforeGivingUp) {
        transfer_.reset();
        return;
    }
    sendBlock(0, false);
}

void TSimLonNetwork::fileAck(std::uint8_t tag, std::span<const std::uint8_t> address,
                             std::uint8_t value) {
    // Only an acknowledgement with the latest sending's tag and the transferring node's address
    // counts. In a response the subnet is address byte 3 and the node is the low 7 bits of byte 4.
    if (!transfer_ || !transfer_->awaitingAck || tag != transfer_->tag ||
        address[3] != transfer_->node->Subnet || (address[4] & 0x7F) != transfer_->node->Node) {
        ++FileAcksIgnored;
        return;
    }
    ++FileAcks;
    transfer_->repeats = 0;
    const int packets = static_cast<int>(transfer_->data.size() / kFileShortPayload) + 1;
    // A completed block moves to the next one, and the transfer ends when that next block would
    // start past the last packet.
    if (value == kFileBlockComplete) {
        ++transfer_->block;
        if (transfer_->block * kFilePacketsPerBlock >= packets) {
            transfer_.reset(); // the whole file went out
            return;
        }
        sendBlock(0, true);
    } else if (value < kFilePacketsPerBlock) {
        // Any smaller value is the packet number to resend from, without faults; larger values are
        // counted as ignored.
        sendBlock(value, false);
    } else {
        ++FileAcksIgnored;
    }
}

Bytes TSimLonNetwork::FloodFrame() {
    // Each frame uses the next counter value, and its tag is that value modulo 15.
    const unsigned i = flood_++;
    const auto tag = static_cast<std::uint8_t>(i % 15);
    // Every fourth frame (counter 3, 7, 11 and so on) is a response from subnet 9 node 98 with the
    // response bit set. The others are unacknowledged updates from node 99. Both kinds carry 3
    // data bytes, so length byte 18 is 15 plus 3 and byte 4 is 1 plus 3.
    if (i % 4 == 3) {
        // A stray response from a node nobody asked.
        const std::uint8_t data[] = {static_cast<std::uint8_t>(i & 0x3F), 0x12, 0x34};
        Bytes f{kReceivedResponse, 18, static_cast<std::uint8_t>((kServiceRequest << 5) | tag), 0x01, 4,
                0, 9, 98, 0, 0, 0, 0, 0, 0, 0, 0, kCodeFetchResponse};
        f.insert(f.end(), std::begin(data), std::end(data));
        return f;
    }
    // An unacknowledged variable update from a node bound to no one here.
    const std::uint8_t data[] = {static_cast<std::uint8_t>(i & 0xFF), 0x00,
                                 static_cast<std::uint8_t>(i >> 8)};
    Bytes f{kReceivedIncoming, 18, static_cast<std::uint8_t>((kServiceUnacknowledged << 5) | tag), 0, 4,
            0, 9, 99, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(0x80 | (i % 0x40))};
    f.insert(f.end(), std::begin(data), std::end(data));
    return f;
}

} // namespace vnt::sim
