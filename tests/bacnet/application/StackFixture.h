#pragma once

#include "BACnetApplication.h"
#include "BACnetBvll.h"
#include "BACnetDataLink.h"
#include "BACnetNetwork.h"
#include "BACnetNpdu.h"
#include "TestHex.h"

#include <string>
#include <vector>

namespace vnt::bacnet::test {

// Our station and the peer on a fake BACnet/IP segment.
inline const Octets OurMac = vnt::test::hex("7f 00 00 02 ba c0");
inline const Octets PeerMac = vnt::test::hex("7f 00 00 03 ba c0");

// A link that records every frame sent and lets the test play the peer. It tells its wire
// observer each frame as the BACnet/IP datagram that would carry it, with both ends, and counts
// their octets each way.
class FakeLink final : public TBACnetDataLink {
public:
    FakeLink(int maxApdu, int maxSegments) {
        maxApduLength_ = maxApdu;
        maxSegments_ = maxSegments;
        thisAddress_ = OurMac;
    }
    bool Connect(bool on) override { return connected_ = on; }
    int MaxAPDUCode() const override {
        return maxApduLength_ >= 1476 ? 5 : maxApduLength_ >= 1024 ? 4 : 3;
    }
    bool SendFrame(const FrameRecord& frame) override {
        sent.push_back(frame);
        const Octets datagram = EncodeBvll(frame.addresses.broadcast, frame.data);
        octetsOut += datagram.size();
        ++datagrams;
        const WireEnds ends = endsOf(thisAddress_, frame.addresses.broadcast
                                                       ? BipMac(0xFFFFFFFF, BroadcastPort)
                                                       : frame.addresses.destinationMac);
        wire(true, datagram, WireKind::Frame, &ends);
        return true;
    }
    void GetAddress(int kind, Octets& value) override {
        if (kind == 3)
            value = thisAddress_;
    }
    // An NPDU from `mac` to us (already with its NPCI).
    void inject(const Octets& npdu, const Octets& mac = PeerMac, bool broadcast = false) {
        const Octets datagram = EncodeBvll(broadcast, npdu);
        octetsIn += datagram.size();
        ++datagrams;
        const WireEnds ends = endsOf(mac, thisAddress_);
        wire(false, datagram, WireKind::Frame, &ends);
        FrameRecord f;
        f.addresses.sourceMac = mac;
        f.addresses.destinationMac = thisAddress_;
        f.addresses.broadcast = broadcast;
        f.data = npdu;
        deliver(f);
    }
    // A whole datagram from `mac`, as the BACnet/IP link takes it: one that is no BVLL of ours
    // is refused (and counted when it is malformed).
    void injectDatagram(const Octets& datagram, const Octets& mac = PeerMac) {
        octetsIn += datagram.size();
        ++datagrams;
        const WireEnds ends = endsOf(mac, thisAddress_);
        wire(false, datagram, WireKind::Frame, &ends);
        BvllMessage message;
        if (DecodeBvll(datagram, message) != BvllKind::Npdu) {
            if (MalformedBvll(datagram))
                traffic(TrafficEvent::Length);
            return;
        }
        FrameRecord f;
        f.addresses.sourceMac = mac;
        f.addresses.destinationMac = thisAddress_;
        f.addresses.broadcast = message.broadcast;
        f.data = message.npdu;
        deliver(f);
    }
    static WireEnds endsOf(const Octets& from, const Octets& to) {
        WireEnds e;
        BipMacParts(from, e.sourceAddress, e.sourcePort);
        BipMacParts(to, e.destinationAddress, e.destinationPort);
        return e;
    }
    static constexpr std::uint16_t BroadcastPort = 0xBAC0;
    std::vector<FrameRecord> sent;
    std::uint64_t octetsOut = 0; // the datagrams' octets each way
    std::uint64_t octetsIn = 0;
    std::uint64_t datagrams = 0; // each way
};

// Link, network and application wired up; the test drives time with tick().
struct StackFixture {
    explicit StackFixture(int maxApdu = 1024, int maxSegments = 0) : link(maxApdu, maxSegments) {
        network.SetDataLink(&link);
        network.Connect(true);
        network.OnReceive = [this](TBACnetNetwork&, const NPDURecord& r) { app.Receive(r); };
        app.OnReceive = [this](TBACnetApplication&, const TBACnetPDU& p) { up.push_back(p); };
        app.OnTimeout = [this](TBACnetApplication&, int id, bool server) {
            timeouts.push_back({id, server});
        };
    }
    // An APDU from the peer; requests carry the expecting-reply bit.
    void peer(const std::string& apduHex, const Octets& mac = PeerMac) {
        const Octets apdu = vnt::test::hex(apduHex);
        const bool request = !apdu.empty() && (static_cast<std::uint8_t>(apdu[0]) >> 4) == 0;
        link.inject(Octets("\x01", 1) + Octets(1, request ? '\x04' : '\x00') + apdu, mac);
    }
    void peerRaw(const Octets& apdu) { link.inject(Octets("\x01\x00", 2) + apdu); }
    // APDUs sent since the last call, as hex.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const FrameRecord& f : link.sent) {
            const DecodedNpdu d = DecodeNpdu(f);
            out.push_back(vnt::test::toHex(d.record.data));
        }
        link.sent.clear();
        return out;
    }
    std::vector<Octets> sentRaw() {
        std::vector<Octets> out;
        for (const FrameRecord& f : link.sent)
            out.push_back(DecodeNpdu(f).record.data);
        link.sent.clear();
        return out;
    }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i)
            app.Tick();
    }
    TBACnetPDU request(int service, const Octets& data) const {
        TBACnetPDU pdu;
        pdu.pduType = PduConfirmedRequest;
        pdu.serviceChoice = service;
        pdu.segmentedResponseAccepted = true;
        pdu.addresses.sourceMac = OurMac;
        pdu.addresses.destinationMac = PeerMac;
        pdu.data = data;
        return pdu;
    }

    FakeLink link;
    TBACnetNetwork network;
    TBACnetApplication app{&network};
    std::vector<TBACnetPDU> up;
    std::vector<std::pair<int, bool>> timeouts;
};

} // namespace vnt::bacnet::test
