// Frames read from the network interface: a frame decodes whole or not at all, what decodes
// re-encodes to the same header and data, and the readers of answers (matching, fetched values,
// memory chunks, domain entries, Query ID answers) stay inside what the frame carried.
#include "LonDiscovery.h"
#include "LonMessage.h"
#include "LonTransaction.h"

#include <cstdint>
#include <cstdlib>

using namespace vnt::lonworks;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> frame(data, size);
    TFrameError error = TFrameError::None;
    const auto m = DecodeFrame(frame, &error);
    if (!m) {
        if (error == TFrameError::None) {
            std::abort();
        }
        return 0;
    }
    if (error != TFrameError::None || static_cast<std::size_t>(m->RawLength) != size ||
        m->ReceivedLength > kMaxDataLength || m->ReceivedLength + kFrameHeaderLength != size) {
        std::abort();
    }
    TniMessage out = *m;
    if (!out.SetData(m->Received())) {
        std::abort();
    }
    const auto again = EncodeFrame(out);
    if (!again || again->size() != size) {
        std::abort();
    }
    // Bit 7 of the first header byte marks a non-explicit message and is no field of ours.
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t mask = i == 2 ? 0x7F : 0xFF;
        if ((i < 5 || i >= 16) && ((*again)[i] & mask) != (data[i] & mask)) {
            std::abort();
        }
    }

    TListOfniMessage responses(4);
    responses.Add(*m);
    for (std::uint8_t code :
         {kCodeFetchVariable, kCodeReadMemory, kCodeQueryDomain, kCodeQueryId}) {
        TniMessage request = MakeRequest(code, {});
        std::uint8_t counter = 0;
        for (int domain = 0; domain < 2; ++domain) {
            const auto mode = PrepareRequest(request, code, domain, domain, 5, counter);
            if (!mode) {
                std::abort();
            }
            const TMatchStep step = TResponseMatcher(request, *mode).Accept(*m);
            if (step.result != kResultOk && step.result != kResultFailed) {
                std::abort();
            }
        }
    }
    for (int index : {0, 12, 63, 255, 4095}) {
        const auto value = FindFetchedValue(responses, index);
        if (value && value->size() > kMaxVariableLength) {
            std::abort();
        }
    }
    for (std::uint8_t n : {std::uint8_t{0}, std::uint8_t{3}, std::uint8_t{16}, std::uint8_t{238}}) {
        Bytes buffer(2, 0);
        const std::uint16_t result = TakeMemoryChunk(responses, kCodeReadMemory, n, buffer);
        if (buffer.size() != (result == kResultOk ? 2U + n : 2U)) {
            std::abort();
        }
    }
    TniDomainTableEntry entry;
    (void)TakeDomainEntry(responses, entry);
    if (entry.SignificantId().size() > 6) {
        std::abort();
    }
    TNodeList list;
    for (const TDiscoveredNode& node : QueryIdAnswers(responses, 1)) {
        list.Add(node);
        if (node.EntryText().size() < 12) {
            std::abort();
        }
    }
    return 0;
}
