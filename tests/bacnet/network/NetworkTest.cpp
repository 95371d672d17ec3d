/*
 * Unit tests of TBACnetNetwork and DecodeNpdu, driven through a fake data link. Frames given to
 * inject() go up through the link's deliver() into the network, which decodes the NPCI and learns
 * routers from I-Am-Router-To-Network messages and from source networks. It passes application
 * NPDUs to OnReceive and reports each newly found route through OnLog. Sends go the other way and
 * collect in the fake link's sent vector, where tests compare the encoded NPDU octets. The Fixture
 * attaches the link, sets both callbacks and only then calls Connect(true), so every test starts
 * on a connected network.
 */
#include "BACnetDataLink.h"
#include "BACnetNetwork.h"
#include "BACnetNpdu.h"
#include "TestHex.h"

#include <gtest/gtest.h>

using namespace vnt::bacnet;
using vnt::test::hex;
using vnt::test::toHex;

namespace {

// A link that records what is sent and lets the test inject frames.
class FakeLink : public TBACnetDataLink {
public:
    explicit FakeLink(bool ptp = false) : ptp_(ptp) { maxApduLength_ = ptp ? 480 : 1024; }
    // Connect only records and echoes the requested state, so the Fixture's Connect(true) succeeds
    // once a link is attached; without one, Network.WithoutLink shows it fails.
    bool Connect(bool on) override { return connected_ = on; }
    // Every frame the network hands down is kept in order and reported as sent, so a test sees
    // exactly the octets and MAC addressing the network produced.
    bool SendFrame(const FrameRecord& frame) override {
        sent.push_back(frame);
        return true;
    }
    // Point-to-point mode changes how Send picks its next hop: with no learned router the peer
    // itself is used, as the PointToPoint tests show.
    bool IsPointToPoint() const override { return ptp_; }
    // Builds a received frame carrying only a source MAC and the NPDU octets and pushes it up
    // through the base class's deliver; a text MAC such as "<Local>" goes through as raw octets.
    void inject(const Octets& mac, const Octets& npdu) {
        FrameRecord f;
        f.addresses.sourceMac = mac;
        f.data = npdu;
        deliver(f);
    }
    // Tests clear this vector to check only the frames sent after some step.
    std::vector<FrameRecord> sent;

private:
    bool ptp_;
};

// The callbacks capture this, so a Fixture must stay where it was built; the link and callbacks
// must also be in place before Connect(true).
struct Fixture {
    explicit Fixture(bool ptp = false) : link(ptp) {
        network.SetDataLink(&link);
        network.OnReceive = [this](TBACnetNetwork&, const NPDURecord& r) { received.push_back(r); };
        network.OnLog = [this](TBACnetNetwork&, const std::string& t, int level) {
            // Every message the network logs in these tests is expected at level 1; any other
            // level fails the test that caused it.
            EXPECT_EQ(level, 1);
            logs.push_back(t);
        };
        network.Connect(true);
    }
    FakeLink link;
    TBACnetNetwork network;
    std::vector<NPDURecord> received;
    std::vector<std::string> logs;
};

// The six-octet station that injected frames come from unless a test names another, and the router
// FindRouter is expected to return.
const Octets RouterMac = hex("0a 00 00 01 ba c0");

TEST(RouterLearning, IAmRouterToNetworkLearnsEachNetworkOnce) {
    Fixture f;
    // One message listing networks 5 and 7 gives one log line per network; the identical second
    // message adds nothing because both routes are already known.
    f.link.inject(RouterMac, hex("01 80 01 00 05 00 07"));
    ASSERT_EQ(f.logs.size(), 2u);
    EXPECT_EQ(f.logs[0], "Found Router to Network [05] at [0a][00][00][01][ba][c0]");
    EXPECT_EQ(f.logs[1], "Found Router to Network [07] at [0a][00][00][01][ba][c0]");
    f.link.inject(RouterMac, hex("01 80 01 00 05 00 07"));
    EXPECT_EQ(f.logs.size(), 2u);
    EXPECT_EQ(f.network.FindRouter(5), RouterMac);
    // Network-layer messages are consumed by the network and never reach OnReceive.
    EXPECT_TRUE(f.received.empty());
}

TEST(RouterLearning, MalformedRouterMessagesTeachNothing) {
    Fixture f;
    // Who-Is-Router-To-Network naming network 5, and a message that claims to be I-Am-Router
    // but carries half a network number.
    f.link.inject(RouterMac, hex("01 80 00 00 05"));
    f.link.inject(RouterMac, hex("01 80 01 00 05 00"));
    // SNET cut short.
    f.link.inject(RouterMac, hex("01 08 00 0c"));
    // None of the three frames adds a route or a log line; the cut I-Am-Router names network 5 in
    // full before its second number is cut, yet 5 is not learned, so a truncated message teaches
    // nothing at all.
    EXPECT_FALSE(f.network.FindRouter(5));
    EXPECT_FALSE(f.network.FindRouter(12));
    EXPECT_TRUE(f.logs.empty());
}

// Any well-formed NPDU with a source network teaches the route to it: the station that sent
// the frame is the router.
struct SourceCase {
    const char* name;
    const char* npdu;
    int network; // -1: nothing learned
};
class SourceLearning : public testing::TestWithParam<SourceCase> {};
// Each row injects one NPDU from RouterMac and expects either exactly one route, to that row's
// network through RouterMac, or an empty table.
TEST_P(SourceLearning, LearnsTheSendingRouter) {
    Fixture f;
    f.link.inject(RouterMac, hex(GetParam().npdu));
    if (GetParam().network < 0) {
        EXPECT_TRUE(f.network.RouterTable().empty());
    } else {
        ASSERT_EQ(f.network.RouterTable().size(), 1u);
        EXPECT_EQ(f.network.FindRouter(static_cast<std::uint16_t>(GetParam().network)),
                  RouterMac);
    }
}
// The rows marked -1 teach nothing: no SNET, SNET ffff, SNET 0 and an empty SADR.
// NetworkMessageWithSnet shows that a network-layer message's source network is learned too.
INSTANTIATE_TEST_SUITE_P(
    Table, SourceLearning,
    testing::Values(SourceCase{"IAmWithSnet", "01 08 00 0c 01 03 10 00 c4 02 00 00 07", 12},
                    SourceCase{"AnswerWithSnet", "01 08 00 0c 01 03 30 02 0c", 12},
                    SourceCase{"NetworkMessageWithSnet", "01 88 00 0d 01 03 00", 13},
                    SourceCase{"NoSnet", "01 00 10 08", -1},
                    SourceCase{"SnetGlobal", "01 08 ff ff 01 03 10 08", -1},
                    SourceCase{"SnetZero", "01 08 00 00 01 03 10 08", -1},
                    SourceCase{"SadrEmpty", "01 08 00 0c 00 10 08", -1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RouterLearning, ALaterPathReplacesTheRoute) {
    Fixture f;
    const Octets other = hex("0a 00 00 09 ba c0");
    // The route to 12 is first learned from a source network via RouterMac; an I-Am-Router from
    // another MAC then replaces it instead of adding a second entry.
    f.link.inject(RouterMac, hex("01 08 00 0c 01 03 10 08"));
    f.link.inject(other, hex("01 80 01 00 0c"));
    EXPECT_EQ(f.network.FindRouter(12), other);
    EXPECT_EQ(f.network.RouterTable().size(), 1u);
}

TEST(RouterLearning, IAmRouterWithNpciAddressesIsParsed) {
    Fixture f;
    // I-Am-Router sent as a global broadcast (DNET FFFF, hop count) from a router.
    f.link.inject(RouterMac, hex("01 a0 ff ff 00 fe 01 00 09"));
    EXPECT_EQ(f.network.FindRouter(9), RouterMac);
}

TEST(Receive, SnetReplacesSourceMacAndKeepsTheRouterForTheReply) {
    Fixture f;
    // The record passed up takes SADR 03 as its source MAC and keeps the frame's MAC as routerMac,
    // which is what lets a reply be routed back.
    f.link.inject(RouterMac, hex("01 08 00 0c 01 03 10 08"));
    ASSERT_EQ(f.received.size(), 1u);
    const NPDURecord& r = f.received[0];
    EXPECT_EQ(r.addresses.sourceMac, hex("03"));
    EXPECT_TRUE(r.addresses.snetPresent);
    EXPECT_EQ(r.addresses.snet, 12);
    EXPECT_EQ(r.addresses.routerMac, RouterMac);
    EXPECT_EQ(r.data, hex("10 08"));

    // The reply goes back through the same router with DADR = the remote station.
    TBACnetPDU request;
    request.addresses = r.addresses;
    TBACnetPDU reply;
    // The request's source becomes the reply's destination, so Send goes to routerMac with DNET 12
    // and DADR 03, followed by hop count ff.
    MakeReplyAddress(request, reply);
    NPDURecord out;
    out.addresses = reply.addresses;
    out.data = hex("10 00");
    ASSERT_TRUE(f.network.Send(out));
    ASSERT_EQ(f.link.sent.size(), 1u);
    EXPECT_EQ(f.link.sent[0].addresses.destinationMac, RouterMac);
    EXPECT_EQ(toHex(f.link.sent[0].data), "01 20 00 0c 01 03 ff 10 00");
}

TEST(Send, ToALearnedNetworkGoesToTheRouterWithDadr) {
    Fixture f;
    f.link.inject(RouterMac, hex("01 80 01 00 0c"));
    NPDURecord out;
    out.addresses.dnet = 12;
    out.addresses.destinationMac = hex("03");
    // expectingReply sets a control bit, which turns the control octet 20 into 24 in the expected
    // octets.
    out.expectingReply = true;
    out.data = hex("00 05 01 0c");
    ASSERT_TRUE(f.network.Send(out));
    ASSERT_EQ(f.link.sent.size(), 1u);
    EXPECT_EQ(f.link.sent[0].addresses.destinationMac, RouterMac);
    EXPECT_EQ(toHex(f.link.sent[0].data), "01 24 00 0c 01 03 ff 00 05 01 0c");
}

TEST(Send, UnknownRouterAsksForOneInsteadAndAnswersTrue) {
    Fixture f;
    NPDURecord out;
    out.addresses.dnet = 40;
    out.addresses.destinationMac = hex("03");
    out.data = hex("00 05 01 0c");
    // No route to 40 (0x28) is known, so Send broadcasts a Who-Is-Router-To-Network for it and
    // still returns true while dropping the message; only the Send after a router answers delivers
    // it.
    EXPECT_TRUE(f.network.Send(out));
    // Who-Is-Router-To-Network 40, broadcast; the message itself is not sent.
    ASSERT_EQ(f.link.sent.size(), 1u);
    EXPECT_TRUE(f.link.sent[0].addresses.broadcast);
    EXPECT_EQ(toHex(f.link.sent[0].data), "01 80 00 00 28");
    // Once a router answers, the next try goes through it.
    f.link.inject(RouterMac, hex("01 80 01 00 28"));
    f.link.sent.clear();
    EXPECT_TRUE(f.network.Send(out));
    ASSERT_EQ(f.link.sent.size(), 1u);
    EXPECT_EQ(f.link.sent[0].addresses.destinationMac, RouterMac);
    EXPECT_EQ(toHex(f.link.sent[0].data), "01 20 00 28 01 03 ff 00 05 01 0c");
}

TEST(Send, NetworkMessages) {
    Fixture f;
    ASSERT_TRUE(f.network.SendWhoIsRouterToNetwork());
    // Without an argument the Who-Is-Router names no network; I-Am-Router writes each network as
    // two big-endian octets, so 13689 = 0x3579 becomes 35 79.
    ASSERT_TRUE(f.network.SendIAmRouterToNetwork({13689}));
    ASSERT_EQ(f.link.sent.size(), 2u);
    EXPECT_EQ(toHex(f.link.sent[0].data), "01 80 00");
    EXPECT_TRUE(f.link.sent[0].addresses.broadcast);
    EXPECT_EQ(toHex(f.link.sent[1].data), "01 80 01 35 79");
    NPDURecord prio;
    prio.addresses.networkMessage = true;
    // The priority lands in the low two bits of the control octet: 80 with priority 3 gives 83.
    prio.addresses.priority = 3;
    ASSERT_TRUE(f.network.Send(prio));
    EXPECT_EQ(toHex(f.link.sent[2].data), "01 83 00");
}

TEST(Send, GlobalBroadcastAndLocal) {
    Fixture f;
    NPDURecord b;
    b.addresses.broadcast = true;
    b.data = hex("10 08");
    ASSERT_TRUE(f.network.Send(b));
    // A global broadcast gets DNET ffff, DLEN 0 and hop count ff and goes out as a link broadcast;
    // a local unicast without DNET carries only the version and a zero control octet.
    EXPECT_EQ(toHex(f.link.sent[0].data), "01 20 ff ff 00 ff 10 08");
    EXPECT_TRUE(f.link.sent[0].addresses.broadcast);
    NPDURecord local;
    local.addresses.destinationMac = hex("0a 00 00 02 ba c0");
    local.data = hex("10 08");
    ASSERT_TRUE(f.network.Send(local));
    EXPECT_EQ(toHex(f.link.sent[1].data), "01 00 10 08");
}

TEST(Send, PointToPointCarriesOurNetworkAndStation) {
    Fixture f(true);
    // A value that does not parse leaves the earlier 260 in place. In the expected octets it
    // appears as SLEN 2 then 01 04 (260 = 0x0104), after SNET 35 79 (13689), and control 28
    // instead of 20 marks SNET present.
    f.network.SetOption(4, "13689");
    f.network.SetOption(5, "260");
    f.network.SetOption(5, "junk"); // ignored
    NPDURecord out;
    out.addresses.dnet = 5;
    out.addresses.destinationMac = hex("07");
    out.data = hex("10 08");
    ASSERT_TRUE(f.network.Send(out)); // the peer is the way out although no router is known
    ASSERT_EQ(f.link.sent.size(), 1u);
    EXPECT_EQ(toHex(f.link.sent[0].data), "01 28 00 05 01 07 35 79 02 01 04 ff 10 08");
}

TEST(Send, PointToPointWithoutANetworkNumberSendsNoSnet) {
    // With 0 or 65535 as our network number, no SNET or SADR is added and the control octet stays
    // 20.
    for (const char* number : {"0", "65535"}) {
        Fixture f(true);
        f.network.SetOption(4, number);
        f.network.SetOption(5, "260");
        NPDURecord out;
        out.addresses.dnet = 5;
        out.addresses.destinationMac = hex("07");
        out.data = hex("10 08");
        ASSERT_TRUE(f.network.Send(out));
        ASSERT_EQ(f.link.sent.size(), 1u);
        EXPECT_EQ(toHex(f.link.sent[0].data), "01 20 00 05 01 07 ff 10 08") << number;
    }
}

TEST(Send, PointToPointLearnsTheLocalRouter) {
    Fixture f(true);
    f.link.inject("<Local>", hex("01 80 01 00 05"));
    ASSERT_EQ(f.logs.size(), 1u);
    EXPECT_EQ(f.logs[0], "Found Router to Network [05] at <Local>");
    // On a point-to-point link the route is stored with an empty MAC, while the log still names
    // the frame's source as it was given.
    EXPECT_EQ(f.network.FindRouter(5), Octets{});
}

TEST(Send, RefusesWhatDoesNotFit) {
    Fixture f;
    NPDURecord big;
    // MaxFrameLength octets of payload cannot fit once the NPCI is added, and a 23-octet DADR is
    // above the 22 allowed, so Send refuses both.
    big.data.assign(MaxFrameLength, 'x');
    EXPECT_FALSE(f.network.Send(big));
    NPDURecord longMac;
    longMac.addresses.dnet = 3;
    longMac.addresses.routerMac = RouterMac;
    longMac.addresses.destinationMac.assign(23, 'm');
    EXPECT_FALSE(f.network.Send(longMac));
}

struct DropCase {
    const char* name;
    const char* npdu;
};
class Dropped : public testing::TestWithParam<DropCase> {};

TEST_P(Dropped, IsNotPassedUp) {
    FrameRecord frame;
    frame.addresses.sourceMac = RouterMac;
    frame.data = hex(GetParam().npdu);
    // DecodeNpdu is checked on its own, with no network or link, so only its Dropped verdict is
    // tested.
    EXPECT_EQ(DecodeNpdu(frame).kind, NpduKind::Dropped);
}

// The rows cut each optional field short in turn (DNET, DADR, hop count, SADR, message type,
// vendor ID), and add a wrong version, a zero SLEN and a DLEN above 22.
INSTANTIATE_TEST_SUITE_P(
    Npci, Dropped,
    testing::Values(DropCase{"empty", ""}, DropCase{"version_2", "02 00 10 08"},
                    DropCase{"no_control", "01"}, DropCase{"dnet_cut", "01 20 00"},
                    DropCase{"dadr_cut", "01 20 00 05 03 01 02"},
                    DropCase{"dadr_above_22", "01 20 00 05 17 00 00 00 00 00 00 00 00 00 00 00 00 "
                                              "00 00 00 00 00 00 00 00 00 00 00 ff 10 08"},
                    DropCase{"slen_0", "01 08 00 0c 00 10 08"},
                    DropCase{"sadr_cut", "01 08 00 0c 04 01 02"},
                    DropCase{"hop_count_missing", "01 20 00 05 00"},
                    DropCase{"network_message_type_missing", "01 80"},
                    DropCase{"vendor_id_cut", "01 80 80 01"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Receive, ApduLongerThanTheRecordIsDropped) {
    FrameRecord frame;
    // At the boundary, an APDU of exactly MaxNpduDataLength octets after the two-octet NPCI
    // decodes, and one more octet is dropped.
    frame.data = hex("01 00") + Octets(MaxNpduDataLength + 1, 'x');
    EXPECT_EQ(DecodeNpdu(frame).kind, NpduKind::Dropped);
    frame.data = hex("01 00") + Octets(MaxNpduDataLength, 'x');
    EXPECT_EQ(DecodeNpdu(frame).kind, NpduKind::Application);
}

TEST(Receive, FlagsAndGlobalBroadcast) {
    FrameRecord frame;
    // Control 26 sets DNET, expecting-reply and priority 2 at once; DNET ffff marks the record as
    // a broadcast.
    frame.data = hex("01 26 ff ff 00 fe 10 08");
    const DecodedNpdu d = DecodeNpdu(frame);
    ASSERT_EQ(d.kind, NpduKind::Application);
    EXPECT_TRUE(d.record.addresses.broadcast);
    EXPECT_TRUE(d.record.expectingReply);
    EXPECT_EQ(d.record.addresses.priority, 2);
    EXPECT_EQ(d.record.data, hex("10 08"));
}

// Without SetDataLink, Connect and Send return false and MaxAPDULength reports 0.
TEST(Network, WithoutLink) {
    TBACnetNetwork network;
    EXPECT_FALSE(network.Connect(true));
    EXPECT_EQ(network.MaxAPDULength(), 0);
    EXPECT_FALSE(network.Send(NPDURecord{}));
}

} // namespace
