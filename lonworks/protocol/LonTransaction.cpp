/*
 * Builds request messages, prepares their address and tag, matches the interface's replies to them
 * and pulls results out of the collected responses. A caller builds a message, passes it through
 * PrepareRequest for the wait mode and a tag, constructs a TResponseMatcher from the prepared
 * request, and feeds each received message to Accept until a step is done. The collected responses
 * then go to a Take or Find function. The tag counter belongs to the caller and is shared across
 * requests.
 */
#include "LonTransaction.h"

#include <algorithm>

namespace vnt::lonworks {

bool IsManagementCode(std::uint8_t code) {
    // Codes 0x60..0x7F; replies to these are checked against the two derived codes below.
    return code >= 0x60 && code <= 0x7F;
}

std::uint8_t SuccessResponseCode(std::uint8_t requestCode) {
    // Clears bit 6: a request code of 0x6D gives 0x2D.
    return static_cast<std::uint8_t>(requestCode & 0xBF);
}

std::uint8_t FailureResponseCode(std::uint8_t requestCode) {
    // Clears bits 6 and 5: 0x6D gives 0x0D.
    return static_cast<std::uint8_t>(requestCode & 0x9F);
}

std::uint8_t NextTag(std::uint8_t& tagCounter) {
    ++tagCounter;
    // Wraps before 15, so tags run 1..14 then 0 and never equal kTagAuto.
    if (tagCounter >= 15) {
        tagCounter = 0;
    }
    return tagCounter;
}

std::optional<TWaitMode> PrepareRequest(TniMessage& m, std::uint8_t code, int domain, int subnet,
                                        int node, std::uint8_t& tagCounter) {
    // Out-of-range address parts refuse the request before anything in m changes.
    if (domain < 0 || domain > 1 || subnet < 0 || subnet > 255 || node < 0 || node > 127) {
        return std::nullopt;
    }
    m.Code = code;
    TWaitMode mode = TWaitMode::Implicit;
    // A local command waits locally; a non-zero domain or subnet overrides the address and waits
    // remotely; broadcast or Neuron ID addressing also waits remotely; anything else keeps m's
    // address fields and gives Implicit. With domain and subnet both 0, node is ignored.
    if (m.AddressType == AddressLocal) {
        mode = TWaitMode::Local;
        m.ExplicitAddressing = true;
    } else if (domain != 0 || subnet != 0) {
        mode = TWaitMode::Remote;
        m.Domain = static_cast<std::uint8_t>(domain);
        m.Subnet = static_cast<std::uint8_t>(subnet);
        m.Node = static_cast<std::uint8_t>(node);
        m.ExplicitAddressing = true;
    } else if (m.AddressType == AddressBroadcast || m.AddressType == AddressNeuronId) {
        mode = TWaitMode::Remote;
        m.ExplicitAddressing = true;
    }
    // Only an automatic tag is replaced; an explicit one is kept.
    if (m.Tag == kTagAuto) {
        m.Tag = NextTag(tagCounter);
    }
    return mode;
}

// The source is checked only for a remote subnet/node request that is not a local interface
// command; tag, domain and node are masked to their widths in a frame.
TResponseMatcher::TResponseMatcher(const TniMessage& request, TWaitMode mode)
    : tag_(static_cast<std::uint8_t>(request.Tag & 0x0F)), code_(request.Code),
      local_(request.NiCommand == kNiCommandLocal || mode == TWaitMode::Local),
      checkSource_(mode == TWaitMode::Remote && request.AddressType == AddressSubnetNode &&
                   request.NiCommand != kNiCommandLocal),
      domain_(static_cast<std::uint8_t>(request.Domain & 0x01)), subnet_(request.Subnet),
      node_(static_cast<std::uint8_t>(request.Node & 0x7F)) {}

TMatchStep TResponseMatcher::Accept(const TniMessage& m) const {
    TMatchStep step;
    // A response must carry the request's tag, come from the addressed node when the source is
    // checked, and for a management request carry its success or failure code. It ends the wait
    // only for a local request; a network request waits for its completion event.
    if (m.IsResponse) {
        if (m.Tag != tag_) {
            return step; // a late answer to an earlier request
        }
        if (checkSource_ &&
            (m.Domain != domain_ || m.SourceSubnet != subnet_ || m.SourceNode != node_)) {
            return step;
        }
        if (IsManagementCode(code_) && m.Code != SuccessResponseCode(code_) &&
            m.Code != FailureResponseCode(code_)) {
            return step;
        }
        step.kind = TReceivedKind::Response;
        step.done = local_;
        return step;
    }
    // A completion event names the request by tag and code; a completion code other than succeeded
    // or failed leaves the step at its defaults.
    if (m.Tag != tag_ || m.Code != code_) {
        return step;
    }
    if (m.CompletionCode == kCompletionSucceeded) {
        step.kind = TReceivedKind::Completion;
        step.done = true;
        step.result = kResultOk;
    } else if (m.CompletionCode == kCompletionFailed) {
        step.kind = TReceivedKind::Completion;
        step.done = true;
        step.result = kResultFailed;
    }
    return step;
}

TniMessage MakeRequest(std::uint8_t code, std::span<const std::uint8_t> data) {
    TniMessage m;
    m.Code = code;
    // Data is cut to kMaxDataLength first, so SetData cannot refuse it and any excess is dropped.
    m.SetData(data.first(std::min(data.size(), kMaxDataLength)));
    return m;
}

TniMessage MakeLocalCommand(std::uint8_t code, std::span<const std::uint8_t> data) {
    TniMessage m = MakeRequest(code, data);
    m.AddressType = AddressLocal;
    m.NiCommand = kNiCommandLocal;
    return m;
}

TniMessage BuildQueryDomain(std::uint8_t index) {
    const std::uint8_t data[] = {index};
    return MakeLocalCommand(kCodeQueryDomain, data);
}

std::optional<TniMessage> BuildUpdateDomain(int index, const TniDomainTableEntry& entry) {
    const auto data = EncodeDomainUpdate(index, entry);
    if (!data) {
        return std::nullopt;
    }
    return MakeLocalCommand(kCodeUpdateDomain, *data);
}

// Data: a leading 0, the address big-endian, then the byte count.
TniMessage BuildReadMemory(std::uint16_t address, std::uint8_t count) {
    const std::uint8_t data[] = {0, static_cast<std::uint8_t>(address >> 8),
                                 static_cast<std::uint8_t>(address & 0xFF), count};
    return MakeRequest(kCodeReadMemory, data);
}

TniMessage BuildQuerySnvt(std::uint16_t offset, std::uint8_t count) {
    const std::uint8_t data[] = {static_cast<std::uint8_t>(offset >> 8),
                                 static_cast<std::uint8_t>(offset & 0xFF), count};
    return MakeRequest(kCodeQuerySnvt, data);
}

TniMessage BuildReadOwnReadOnlyData() {
    // The same read-memory layout aimed at kReadOnlyDataAddress for 35 bytes, sent to the
    // interface itself.
    const std::uint8_t data[] = {0, 0xF0, 0x00, static_cast<std::uint8_t>(kReadOnlyDataLength)};
    return MakeLocalCommand(kCodeReadMemory, data);
}

std::optional<TniMessage> BuildFetchVariable(int index) {
    if (index < 0 || index > kMaxVariableIndex) {
        return std::nullopt;
    }
    // Indexes below 63 take one byte; others use the 0xFF escape and a 16-bit index, so 300 gives
    // FF 01 2C.
    if (index < 63) {
        const std::uint8_t data[] = {static_cast<std::uint8_t>(index)};
        return MakeRequest(kCodeFetchVariable, data);
    }
    const std::uint8_t data[] = {0xFF, static_cast<std::uint8_t>(index >> 8),
                                 static_cast<std::uint8_t>(index & 0xFF)};
    return MakeRequest(kCodeFetchVariable, data);
}

std::optional<TniMessage> BuildUpdateVariable(int index, std::span<const std::uint8_t> value) {
    if (index < 0 || index > kMaxVariableIndex || value.size() > kMaxVariableLength) {
        return std::nullopt;
    }
    // The index is folded into the code and the first data byte: index 5 gives selector 0x3FFA,
    // code 0xBF and first byte 0xFA.
    const int selector = 0x3FFF - index;
    Bytes data;
    data.reserve(1 + value.size());
    data.push_back(static_cast<std::uint8_t>(selector & 0xFF));
    data.insert(data.end(), value.begin(), value.end());
    TniMessage m = MakeRequest(static_cast<std::uint8_t>(0x80 + ((selector >> 8) & 0x3F)), data);
    m.ServiceType = kServiceAcknowledged;
    return m;
}

std::uint16_t TakeDomainEntry(const TListOfniMessage& responses, TniDomainTableEntry& entry) {
    // No response leaves entry unchanged and reports kResultOk; only the first response is
    // examined.
    if (responses.Empty()) {
        return kResultOk;
    }
    const TniMessage& first = responses.At(0);
    if (first.Code != SuccessResponseCode(kCodeQueryDomain)) {
        return kResultUnexpectedReply;
    }
    const auto decoded = DecodeDomainEntry(first.Received());
    if (!decoded) {
        return kResultUnexpectedReply;
    }
    entry = *decoded;
    return kResultOk;
}

std::vector<std::uint8_t> MemoryReadSizes(std::size_t count, std::size_t chunk) {
    // A chunk of 0 means 16, and no chunk exceeds kMaxDataLength; 40 bytes in chunks of 16 give
    // 16, 16, 8, and a count of 0 gives no sizes.
    if (chunk == 0) {
        chunk = 16;
    }
    chunk = std::min(chunk, kMaxDataLength);
    std::vector<std::uint8_t> sizes;
    sizes.reserve(count / chunk + 1);
    while (count > 0) {
        const std::size_t n = std::min(count, chunk);
        sizes.push_back(static_cast<std::uint8_t>(n));
        count -= n;
    }
    return sizes;
}

std::uint16_t TakeMemoryChunk(const TListOfniMessage& responses, std::uint8_t requestCode,
                              std::uint8_t n, Bytes& buffer) {
    if (responses.Empty()) {
        return kResultNoReply;
    }
    const TniMessage& first = responses.At(0);
    // Only the first response counts; it must carry at least n bytes, and only the first n are
    // appended.
    if (first.Code != SuccessResponseCode(requestCode) || first.ReceivedLength < n) {
        return kResultUnexpectedReply;
    }
    const auto data = first.Received();
    buffer.insert(buffer.end(), data.begin(), data.begin() + n);
    return kResultOk;
}

std::optional<Bytes> FindFetchedValue(const TListOfniMessage& responses, int index) {
    for (const TniMessage& r : responses) {
        if (r.Code != kCodeFetchResponse) {
            continue;
        }
        const auto data = r.Received();
        std::size_t from = 0;
        // Accepts the escaped form (0xFF, then a 16-bit index) or a single index byte, as
        // BuildFetchVariable sends them; other responses are skipped.
        if (data.size() >= 3 && data[0] == 0xFF && ((data[1] << 8) | data[2]) == index) {
            from = 3;
        } else if (!data.empty() && data[0] == index) {
            from = 1;
        } else {
            continue;
        }
        // An oversized value ends the search with nothing rather than trying later responses.
        if (data.size() - from > kMaxVariableLength) {
            return std::nullopt;
        }
        return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from), data.end());
    }
    return std::nullopt;
}

} // namespace vnt::lonworks
