// Encode and decode throughput of typical APDUs: a ReadProperty request and a
// ReadPropertyMultiple ACK with 50 values. "items_per_second" is messages per second on one
// core. Encoding builds the service data from a value list, the APDU header, the network
// header and the BVLL; decoding goes the other way down to the value list.
#include "BACnetApdu.h"
#include "BACnetBvll.h"
#include "BACnetNpdu.h"
#include "BACnetTags.h"
#include "BACnetValueList.h"

#include <benchmark/benchmark.h>

using namespace vnt::bacnet;

namespace {

// Builds a two-item request body: context tag 0 holds an object identifier with instance 1, and
// context tag 1 holds the enumerated value 85. Each encoder writes a tag octet before the content.
// `substr(1)` keeps only the content octets, because the `ValueItem` carries its own tag number.
ValueList readPropertyRequest() {
    Octets oid;
    EncodeObjectIdentifier(oid, ContextClass, 0, 0, 1);
    Octets pid;
    EncodeEnumerated(pid, ContextClass, 1, 85);
    return {ValueItem{ItemContext, 0, oid.substr(1), 0, 0},
            ValueItem{ItemContext, 1, pid.substr(1), 0, 0}};
}

// Each value adds seven items: an object identifier, opening tag 1, a one-octet property at tag 2,
// opening tag 4, an application REAL, closing tag 4 and closing tag 1. So 50 values make 350
// items, with REALs 20.5, 21.5, … 69.5.
ValueList rpmAck(int values) {
    ValueList list;
    for (int i = 0; i < values; ++i) {
        Octets oid;
        EncodeObjectIdentifier(oid, ContextClass, 0, 0, static_cast<std::uint32_t>(i));
        list.push_back({ItemContext, 0, oid.substr(1), 0, 0});
        list.push_back({ItemOpening, 1, {}, 0, 0});
        list.push_back({ItemContext, 2, Octets(1, 85), 0, 0});
        list.push_back({ItemOpening, 4, {}, 0, 0});
        list.push_back({ItemApplication, TagReal, 20.5 + i, 0, 0});
        list.push_back({ItemClosing, 4, {}, 0, 0});
        list.push_back({ItemClosing, 1, {}, 0, 0});
    }
    return list;
}

// Encodes from the inside out. The value list goes into the APDU data, the APDU into the NPDU
// record, and the record into a frame, which is wrapped by the BVLL and returned. The invoke id is
// fixed at 7. The NPDU asks for a reply only for confirmed requests.
Octets encodeMessage(const ValueList& values, std::uint8_t type, int service) {
    TBACnetPDU pdu;
    pdu.pduType = type;
    pdu.invokeId = 7;
    pdu.serviceChoice = service;
    EncodeValueList(values, pdu.data);
    NPDURecord record;
    record.expectingReply = type == PduConfirmedRequest;
    EncodeAPDU(pdu, 4, record.data);
    FrameRecord frame;
    EncodeNpdu(record, NpduSender{}, frame);
    return EncodeBvll(false, frame.data);
}

// Decodes the layers in reverse order without checking any results. The NPDU octets are moved out
// of `message` because it is not used again. `DoNotOptimize` keeps the decoded list from being
// optimised away.
void decodeMessage(const Octets& datagram) {
    BvllMessage message;
    DecodeBvll(datagram, message);
    FrameRecord frame;
    frame.data = std::move(message.npdu);
    const DecodedNpdu npdu = DecodeNpdu(frame);
    TBACnetPDU pdu;
    DecodeAPDU(npdu.record.data, pdu);
    auto values = DecodeValueList(pdu.data);
    benchmark::DoNotOptimize(values);
}

// The value list is built once, outside the timed loop, so only the four encoding layers are
// measured. Each iteration counts as one processed message.
void BM_EncodeReadPropertyRequest(benchmark::State& state) {
    const ValueList values = readPropertyRequest();
    for (auto _ : state) {
        Octets out = encodeMessage(values, PduConfirmedRequest, 12);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

// One datagram is encoded before timing starts, and every iteration decodes the same bytes again.
void BM_DecodeReadPropertyRequest(benchmark::State& state) {
    const Octets datagram = encodeMessage(readPropertyRequest(), PduConfirmedRequest, 12);
    for (auto _ : state)
        decodeMessage(datagram);
    state.SetItemsProcessed(state.iterations());
}

// Same as the request benchmark, but with the 350-item list from `rpmAck(50)`, sent as a complex
// ACK with service 14.
void BM_EncodeReadPropertyMultipleAck50(benchmark::State& state) {
    const ValueList values = rpmAck(50);
    for (auto _ : state) {
        Octets out = encodeMessage(values, PduComplexAck, 14);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DecodeReadPropertyMultipleAck50(benchmark::State& state) {
    const Octets datagram = encodeMessage(rpmAck(50), PduComplexAck, 14);
    for (auto _ : state)
        decodeMessage(datagram);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_EncodeReadPropertyRequest);
BENCHMARK(BM_DecodeReadPropertyRequest);
BENCHMARK(BM_EncodeReadPropertyMultipleAck50);
BENCHMARK(BM_DecodeReadPropertyMultipleAck50);

} // namespace

BENCHMARK_MAIN();
