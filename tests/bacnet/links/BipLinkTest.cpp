#include "BACnetBvll.h"
#include "BACnetDataLinkBIP.h"
#include "BipTestGuard.h"
#include "TestHex.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace vnt::bacnet;
using vnt::test::hex;
using vnt::test::toHex;

namespace {

// Our side on 127.0.0.2, peers on 127.0.0.3; ports away from 47808 so that tests running side
// by side do not meet.
const QHostAddress Us(QStringLiteral("127.0.0.2"));
// UsIp and PeerIp are the same two addresses packed as 32-bit numbers, for building the expected
// BipMac values.
const QHostAddress Peer(QStringLiteral("127.0.0.3"));
constexpr std::uint32_t UsIp = 0x7F000002;
constexpr std::uint32_t PeerIp = 0x7F000003;

// Creates the single QCoreApplication on first use. argc and argv are static because the
// application object refers to them for as long as it lives.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "bacnet_bip_link_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Copies using the explicit size, so zero octets inside a datagram are kept.
std::string bytes(const QByteArray& a) {
    return std::string(a.constData(), static_cast<std::size_t>(a.size()));
}

class BipLink : public testing::Test {
protected:
    void SetUp() override { app(); }

    // Every setting must be made before StartTestBipLink, and the callbacks are installed first so
    // that no early datagram is missed. The peer binds with address sharing so it can use the same
    // port number as the link's sockets.
    void start(std::uint16_t port, const QString& broadcastTarget = QStringLiteral("127.0.0.3")) {
        port_ = port;
        link.SetUDPPort(port);
        link.SetLocalHost(Us.toString());
        link.SetBroadcastTarget(broadcastTarget);
        link.OnReceive = [this](TBACnetDataLink&, const FrameRecord& f) { frames.push_back(f); };
        link.OnLog = [this](TBACnetDataLink&, const std::string& t, int) { logs.push_back(t); };
        std::string why;
        ASSERT_TRUE(vnt::bacnet::test::StartTestBipLink(link, &why)) << why << link.LastError();
        ASSERT_TRUE(peer.bind(Peer, port,
                              QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
            << peer.errorString().toStdString();
    }

    // On a 5-second timeout this returns a default, invalid datagram, so callers check isValid
    // before reading it.
    QNetworkDatagram peerReceive() {
        if (!QTest::qWaitFor([this] { return peer.hasPendingDatagrams(); }, 5000))
            return {};
        return peer.receiveDatagram();
    }
    // A toPort of 0 means the port given to start.
    void peerSend(const Octets& datagram, std::uint16_t toPort = 0) {
        peer.writeDatagram(QByteArray(datagram.data(), static_cast<qsizetype>(datagram.size())), Us,
                           toPort ? toPort : port_);
    }
    bool waitFrames(std::size_t n) {
        return QTest::qWaitFor([&] { return frames.size() >= n; }, 5000);
    }
    // Lets pending datagrams arrive (used before checking that nothing was delivered).
    void settle(const Octets& marker) {
        // Relies on the link reading the peer's datagrams in the order they were sent. Once the
        // marker's frame appears, every datagram sent before it has been handled.
        const std::size_t before = frames.size();
        peerSend(marker);
        ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() > before; }, 5000));
    }

    TBACnetDataLinkBIP link;
    QUdpSocket peer;
    std::uint16_t port_ = 0;
    std::vector<FrameRecord> frames;
    std::vector<std::string> logs;
};

// A valid unicast frame, used only as the settle marker. Tests that count frames expect one per
// settle call.
const Octets Marker = EncodeBvll(false, hex("01 00 10 08 ff"));

// The NPDU is wrapped in a 4-octet BVLL header: 81, function 0a, and total length 8 (4 header plus
// 4 NPDU). The sender must be our LocalHost and our port, not some other local address.
TEST_F(BipLink, UnicastLeavesFromOurIdentity) {
    start(47861);
    FrameRecord f;
    f.addresses.destinationMac = BipMac(PeerIp, 47861);
    f.data = hex("01 00 10 08");
    ASSERT_TRUE(link.SendFrame(f));
    const QNetworkDatagram d = peerReceive();
    ASSERT_TRUE(d.isValid());
    EXPECT_EQ(toHex(bytes(d.data())), "81 0a 00 08 01 00 10 08");
    EXPECT_EQ(d.senderAddress(), Us);
    EXPECT_EQ(d.senderPort(), 47861);
    EXPECT_EQ(link.LastError(), "");
}

// The length field 0c is 12, that is 4 header plus 8 NPDU. The datagram goes to the broadcast
// target on the port set with SetUDPPort.
TEST_F(BipLink, BroadcastGoesToTheTargetOnOurPort) {
    start(47809 + 53); // any port: the broadcast follows UDPPort
    FrameRecord f;
    f.addresses.broadcast = true;
    f.data = hex("01 20 ff ff 00 ff 10 08");
    ASSERT_TRUE(link.SendFrame(f));
    const QNetworkDatagram d = peerReceive();
    ASSERT_TRUE(d.isValid());
    EXPECT_EQ(toHex(bytes(d.data())), "81 0b 00 0c 01 20 ff ff 00 ff 10 08");
    EXPECT_EQ(d.destinationPort(), 47809 + 53);
}

// The source MAC is the peer's address and port, and the destination MAC is our own identity. The
// second datagram is encoded as a broadcast and must arrive flagged as one.
TEST_F(BipLink, PeerUnicastIsDelivered) {
    start(47863);
    peerSend(EncodeBvll(false, hex("01 04 00 05 01 0c")));
    ASSERT_TRUE(waitFrames(1));
    EXPECT_EQ(frames[0].addresses.sourceMac, BipMac(PeerIp, 47863));
    EXPECT_EQ(frames[0].addresses.destinationMac, BipMac(UsIp, 47863));
    EXPECT_FALSE(frames[0].addresses.broadcast);
    EXPECT_EQ(frames[0].data, hex("01 04 00 05 01 0c"));
    peerSend(EncodeBvll(true, hex("01 00 10 08")));
    ASSERT_TRUE(waitFrames(2));
    EXPECT_TRUE(frames[1].addresses.broadcast);
}

// For a Forwarded-NPDU the source MAC is the originator carried inside the message, not the peer
// that relayed it. The originator string is the address in decimal: 0x0A000005 = 167772165.
TEST_F(BipLink, ForwardedNpduIsAnsweredToItsOriginator) {
    start(47864);
    peerSend(EncodeForwardedNpdu(BipMac(0x0A000005, 47808), hex("01 00 10 08")));
    ASSERT_TRUE(waitFrames(1));
    EXPECT_TRUE(frames[0].addresses.forwarded);
    EXPECT_EQ(frames[0].addresses.originator, "167772165:47808");
    EXPECT_EQ(frames[0].addresses.sourceMac, BipMac(0x0A000005, 47808));
    EXPECT_EQ(frames[0].data, hex("01 00 10 08"));
}

// Only a 6-octet BVLC-Result updates LastResultCode. Each of the five bad or foreign datagrams
// below is counted as ignored and not delivered, so the only frames are the two markers.
TEST_F(BipLink, ResultOfSixOctetsIsStoredAndOthersIgnored) {
    start(47865);
    peerSend(EncodeBvlcResult(0x30));
    settle(Marker);
    EXPECT_EQ(link.LastResultCode(), 0x30);
    peerSend(hex("81 00 00 07 00 40 00"));          // BVLC-Result of length 7
    peerSend(hex("81 0a 00 09 01 00 10 08"));       // length field says 9, datagram 8
    peerSend(hex("82 0a 00 08 01 00 10 08"));       // not BVLL
    peerSend(hex("81 04 00 0a 0a 00 00 05 ba c0")); // Forwarded-NPDU without NPDU
    peerSend(hex("81 05 00 08 01 00 10 08"));       // other function
    settle(Marker);
    EXPECT_EQ(link.LastResultCode(), 0x30);
    EXPECT_EQ(frames.size(), 2u); // the two markers
    EXPECT_EQ(link.IgnoredDatagrams(), 5u);
}

// Every datagram that crosses, each way, is shown to the wire observer as it was on the wire
// with both of its ends; only a malformed one is refused as such.
TEST_F(BipLink, TheWireObserverSeesEveryDatagramWithItsEnds) {
    // One record per OnWire call: the direction, the octets as hex and the two endpoints.
    struct Seen {
        bool out;
        std::string hex;
        WireEnds ends;
    };
    std::vector<Seen> seen;
    std::vector<TrafficEvent> events;
    // Every call must be of kind Frame and must carry endpoints. ASSERT_NE only ends this lambda
    // early, but the missing record then makes the size check fail.
    link.OnWire = [&](bool out, std::string_view octets, WireKind kind, const WireEnds* ends) {
        EXPECT_EQ(kind, WireKind::Frame);
        ASSERT_NE(ends, nullptr);
        seen.push_back({out, toHex(Octets(octets)), *ends});
    };
    link.OnTraffic = [&](TrafficEvent e) { events.push_back(e); };
    // It is static constexpr, so the capture-less lambdas below can use it.
    static constexpr std::uint16_t port = 47871;
    start(port);
    FrameRecord unicast;
    unicast.addresses.destinationMac = BipMac(PeerIp, port);
    unicast.data = hex("01 00 10 08");
    ASSERT_TRUE(link.SendFrame(unicast));
    ASSERT_TRUE(peerReceive().isValid());
    FrameRecord broadcast; // to the test's target, the peer
    broadcast.addresses.broadcast = true;
    broadcast.data = hex("01 00 10 08");
    ASSERT_TRUE(link.SendFrame(broadcast));
    ASSERT_TRUE(peerReceive().isValid());
    peerSend(EncodeBvll(false, hex("01 00 10 08")));
    ASSERT_TRUE(waitFrames(1));
    peerSend(hex("81 0a 00 09 01 00 10 08")); // the length field says 9, the datagram has 8
    peerSend(hex("81 05 00 06 00 3c"));       // Register-Foreign-Device: not ours, not bad
    settle(Marker);

    const auto ends = [](std::uint32_t from, std::uint32_t to) {
        return std::make_tuple(from, port, to, port);
    };
    const auto endsOf = [](const WireEnds& e) {
        return std::make_tuple(e.sourceAddress, e.sourcePort, e.destinationAddress,
                               e.destinationPort);
    };
    // Six datagrams are seen: the two we sent, then the peer's unicast, the bad-length datagram,
    // the Register-Foreign-Device and the marker. They appear in that order and exactly as they
    // were on the wire.
    ASSERT_EQ(seen.size(), 6u);
    const std::string marker = toHex(Marker);
    const struct {
        bool out;
        const char* hex;
        std::tuple<std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t> ends;
    } expected[] = {
        {true, "81 0a 00 08 01 00 10 08", ends(UsIp, PeerIp)},
        {true, "81 0b 00 08 01 00 10 08", ends(UsIp, PeerIp)},
        {false, "81 0a 00 08 01 00 10 08", ends(PeerIp, UsIp)},
        {false, "81 0a 00 09 01 00 10 08", ends(PeerIp, UsIp)},
        {false, "81 05 00 06 00 3c", ends(PeerIp, UsIp)},
        {false, marker.c_str(), ends(PeerIp, UsIp)},
    };
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].out, expected[i].out);
        EXPECT_EQ(seen[i].hex, expected[i].hex);
        EXPECT_EQ(endsOf(seen[i].ends), expected[i].ends);
    }
    // Only the datagram whose length field disagrees with its size raises a traffic event, and
    // that event is Length. The foreign function raises none.
    EXPECT_EQ(events, std::vector<TrafficEvent>{TrafficEvent::Length});
}

// With our own address as the broadcast target, the broadcast loops back to us. It must be counted
// in OwnDatagrams and not delivered as a frame.
TEST_F(BipLink, OwnDatagramsAreFilteredByHostAndPort) {
    start(47866, Us.toString()); // broadcasts come straight back to us
    FrameRecord f;
    f.addresses.broadcast = true;
    f.data = hex("01 20 ff ff 00 ff 10 08");
    ASSERT_TRUE(link.SendFrame(f));
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.OwnDatagrams() == 1; }, 5000));
    EXPECT_TRUE(frames.empty());
    // Same host, another port: another station.
    QUdpSocket other;
    // Same host as ours but a different port: the filter matches on host and port together, so
    // this datagram counts as another station and is delivered.
    ASSERT_TRUE(other.bind(Us, 47867));
    other.writeDatagram(QByteArray("\x81\x0a\x00\x06\x01\x00", 6), Us, 47866);
    ASSERT_TRUE(waitFrames(1));
    EXPECT_EQ(frames[0].addresses.sourceMac, BipMac(UsIp, 47867));
}

// The destination MAC is only 2 octets. SendFrame still returns true, but nothing is sent, and the
// last log line names the octets.
TEST_F(BipLink, ShortDestinationIsDroppedWithATrace) {
    start(47868);
    FrameRecord f;
    f.addresses.destinationMac = hex("01 02");
    f.data = hex("01 00");
    EXPECT_TRUE(link.SendFrame(f));
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), "BadAddress: [01][02]");
}

// An NPDU one octet over MaxFrameLength makes SendFrame return false.
TEST_F(BipLink, OversizeNpduIsRefused) {
    start(47869);
    FrameRecord f;
    f.addresses.destinationMac = BipMac(PeerIp, 47869);
    f.data.assign(MaxFrameLength + 1, 'x');
    EXPECT_FALSE(link.SendFrame(f));
}

// GetAddress fills in our MAC, which is LocalHost and UDPPort. The limits are fixed: APDUs of 1024
// octets (reported as code 4) and no segmentation.
TEST_F(BipLink, ThisAddressAndLimits) {
    start(47870);
    Octets address;
    link.GetAddress(3, address);
    EXPECT_EQ(address, BipMac(UsIp, 47870));
    EXPECT_EQ(link.ThisAddress(), address);
    EXPECT_EQ(link.MaxAPDULength(), 1024);
    EXPECT_EQ(link.MaxAPDUCode(), 4);
    EXPECT_EQ(link.MaxSegments(), 0);
}

// Two stations of this host on one port, 127.0.0.2 and 127.0.0.4: each hears only the
// unicasts sent to it (the broadcast half runs in BipNamespaceTest).
TEST(BipStations, TwoStationsOnOnePortEachHearOnlyTheirOwnUnicasts) {
    // Both links bind the same port on different loopback addresses. Three rounds check that no
    // unicast is delivered to the wrong station.
    app();
    constexpr std::uint16_t port = 48371;
    TBACnetDataLinkBIP first;
    TBACnetDataLinkBIP second;
    std::vector<FrameRecord> toFirst;
    std::vector<FrameRecord> toSecond;
    for (auto [link, host, frames] : {std::tuple{&first, "127.0.0.2", &toFirst},
                                      std::tuple{&second, "127.0.0.4", &toSecond}}) {
        link->SetUDPPort(port);
        link->SetLocalHost(QString::fromLatin1(host));
        link->SetBroadcastTarget(QStringLiteral("127.0.0.3"));
        // The pointer is copied into the capture. The loop's structured bindings are per-iteration
        // copies, so capturing them by reference would leave the lambda with dangling references.
        link->OnReceive = [to = frames](TBACnetDataLink&, const FrameRecord& f) {
            to->push_back(f);
        };
        std::string why;
        ASSERT_TRUE(vnt::bacnet::test::StartTestBipLink(*link, &why)) << why << link->LastError();
    }
    QUdpSocket peer;
    ASSERT_TRUE(peer.bind(Peer, port));
    const Octets a = EncodeBvll(false, hex("01 00 10 08 09 01 19 01"));
    const Octets b = EncodeBvll(false, hex("01 00 10 08 09 02 19 02"));
    for (int round = 0; round < 3; ++round) {
        peer.writeDatagram(QByteArray(a.data(), static_cast<qsizetype>(a.size())), Us, port);
        peer.writeDatagram(QByteArray(b.data(), static_cast<qsizetype>(b.size())),
                           QHostAddress(QStringLiteral("127.0.0.4")), port);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return toFirst.size() >= 3 && toSecond.size() >= 3; },
                                5000))
        << toFirst.size() << " " << toSecond.size();
    // After both counts reach 3, this short extra wait lets any late duplicate arrive, so the
    // exact-count checks below can catch it.
    QTest::qWait(50);
    ASSERT_EQ(toFirst.size(), 3u);
    ASSERT_EQ(toSecond.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(toHex(toFirst[i].data), "01 00 10 08 09 01 19 01");
        EXPECT_EQ(toHex(toSecond[i].data), "01 00 10 08 09 02 19 02");
        EXPECT_EQ(toFirst[i].addresses.destinationMac, BipMac(UsIp, port));
        EXPECT_EQ(toSecond[i].addresses.destinationMac, BipMac(0x7F000004, port));
    }
    // Each answers from its own address.
    FrameRecord answer;
    answer.addresses.destinationMac = BipMac(PeerIp, port);
    answer.data = hex("01 00 10 00");
    ASSERT_TRUE(second.SendFrame(answer));
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.hasPendingDatagrams(); }, 5000));
    EXPECT_EQ(peer.receiveDatagram().senderAddress(), QHostAddress(QStringLiteral("127.0.0.4")));
}

TEST(BipStations, AStationThatBoundItsAddressAloneDoesNotBlockOurs) {
    app();
    constexpr std::uint16_t port = 48372;
    QUdpSocket other; // no address sharing
    ASSERT_TRUE(other.bind(QHostAddress(QStringLiteral("127.0.0.5")), port,
                           QAbstractSocket::DontShareAddress));
    TBACnetDataLinkBIP link;
    link.SetUDPPort(port);
    link.SetLocalHost(Us.toString());
    link.SetBroadcastTarget(QStringLiteral("127.0.0.3"));
    std::string why;
    EXPECT_TRUE(vnt::bacnet::test::StartTestBipLink(link, &why)) << why << link.LastError();
}

TEST(BipTestGuard, RefusesTheAllOnesBroadcastOutsideANamespace) {
    // Inside a private network namespace the guard lets the global broadcast through, so this
    // check only makes sense outside one.
    app();
    if (vnt::bacnet::test::InPrivateNetworkNamespace())
        GTEST_SKIP() << "running inside a private network namespace";
    TBACnetDataLinkBIP link;
    link.SetUDPPort(47871);
    link.SetLocalHost(Us.toString());
    // With no target set, the default is the all-ones broadcast. StartTestBipLink must refuse it
    // with a reason containing "refused" and leave the link disconnected.
    EXPECT_EQ(link.BroadcastTarget(), QStringLiteral("255.255.255.255"));
    std::string why;
    EXPECT_FALSE(vnt::bacnet::test::StartTestBipLink(link, &why));
    EXPECT_NE(why.find("refused"), std::string::npos);
    EXPECT_FALSE(link.Connected());
}

// --- Which addresses a station uses and hears (no datagram sent) -------------------------------

TBACnetDataLinkBIP::InterfaceAddress Iface(const char* ip, const char* broadcast, bool loopback,
                                           bool up = true) {
    // An empty broadcast string leaves the broadcast address null, as for loopback or
    // point-to-point interfaces.
    TBACnetDataLinkBIP::InterfaceAddress a;
    a.ip = QHostAddress(QString::fromLatin1(ip));
    if (*broadcast)
        a.broadcast = QHostAddress(QString::fromLatin1(broadcast));
    a.loopback = loopback;
    a.up = up;
    return a;
}

TEST(BipAddresses, WithoutLocalHostTheIdentityIsNeverLoopback) {
    const auto lo = Iface("127.0.0.1", "", true);
    const auto eth0 = Iface("192.0.2.2", "192.0.2.255", false);
    const auto eth1 = Iface("198.51.100.7", "198.51.100.255", false);
    const auto down = Iface("203.0.113.9", "203.0.113.255", false, false);
    const auto tunnel = Iface("10.8.0.2", "", false);
    const QHostAddress none;
    const struct {
        const char* name;
        QList<QHostAddress> hostName;
        std::vector<TBACnetDataLinkBIP::InterfaceAddress> interfaces;
        QHostAddress want;
    } rows[] = {
        // The host name points at 127.0.0.1 (as /etc/hosts often has it): an interface instead.
        {"HostNameLoopback", {QHostAddress(QStringLiteral("127.0.0.1"))}, {lo, eth0}, eth0.ip},
        {"HostNameOfAnInterface", {QHostAddress(QStringLiteral("198.51.100.7"))}, {lo, eth0, eth1},
         eth1.ip},
        {"HostNameOfNoInterface", {QHostAddress(QStringLiteral("203.0.113.50"))}, {lo, eth0},
         eth0.ip},
        {"InterfaceDown", {}, {lo, down, eth1}, eth1.ip},
        {"BroadcastCapableFirst", {}, {lo, tunnel, eth0}, eth0.ip},
        {"OnlyAPointToPointLink", {}, {lo, tunnel}, tunnel.ip},
        {"OnlyLoopback", {QHostAddress(QStringLiteral("127.0.0.1"))}, {lo}, none},
    };
    // Down and loopback interfaces are never chosen. A host name that matches an interface picks
    // that interface. Otherwise a broadcast-capable interface is preferred over a point-to-point
    // one, even one listed earlier. With only loopback, the result is a null address.
    for (const auto& row : rows)
        EXPECT_EQ(TBACnetDataLinkBIP::ChooseIdentity(row.hostName, row.interfaces), row.want)
            << row.name;
}

TEST(BipAddresses, BothTheDirectedAndTheGlobalBroadcastAreHeardWhateverTheTarget) {
    const auto lo = Iface("127.0.0.1", "", true);
    const auto eth0 = Iface("192.0.2.2", "192.0.2.255", false);
    const auto eth1 = Iface("198.51.100.7", "198.51.100.255", false);
    const QHostAddress global(QHostAddress::Broadcast);
    const QHostAddress net0(QStringLiteral("192.0.2.255"));
    const QHostAddress net1(QStringLiteral("198.51.100.255"));
    const struct {
        const char* name;
        const char* identity;
        const char* target;
        std::vector<QHostAddress> want;
    } rows[] = {
        {"DefaultTarget", "192.0.2.2", "255.255.255.255", {net0, global}},
        {"SubnetTarget", "192.0.2.2", "192.0.2.255", {net0, global}},
        {"OtherNetworksTarget", "192.0.2.2", "198.51.100.255", {net0, net1, global}},
        // A target that is a station is never bound (it would take that station's unicasts).
        {"StationTarget", "192.0.2.2", "192.0.2.9", {net0, global}},
        {"LoopbackStation", "127.0.0.2", "127.0.0.3", {global}},
    };
    // Every row's result ends with the global broadcast. The identity's subnet broadcast comes
    // first, and a target that is another interface's broadcast is added in between. The loopback
    // identity has no subnet broadcast, so it gets only the global one.
    for (const auto& row : rows)
        EXPECT_EQ(TBACnetDataLinkBIP::BroadcastListenAddresses(
                      QHostAddress(QString::fromLatin1(row.identity)), {lo, eth0, eth1},
                      QString::fromLatin1(row.target)),
                  row.want)
            << row.name;
}

// Hundreds of devices answer one Who-Is at once: the datagrams wait in the socket's receive
// buffer until the event loop reads them, and none may be dropped.
TEST_F(BipLink, ABurstOfFiveHundredAnswersIsReadWhole) {
    // Linux doubles the receive buffer size a socket asks for, so the size must be at least twice
    // the request. A non-root process is capped at rmem_max. If that file cannot be read, the
    // request counts as 0 and the check passes trivially.
    start(47875);
    // The kernel gives the socket the buffer asked for, or as much as it permits.
    int permitted = 0;
    if (QFile max(QStringLiteral("/proc/sys/net/core/rmem_max")); max.open(QIODevice::ReadOnly))
        permitted = max.readAll().trimmed().toInt();
    const int asked = ::geteuid() == 0 ? TBACnetDataLinkBIP::ReceiveBufferBytes
                                       : std::min(permitted, TBACnetDataLinkBIP::ReceiveBufferBytes);
    EXPECT_GE(link.ReceiveBufferSize(), 2 * asked);
    // A buffer below 2 MiB cannot be expected to hold 500 I-Am datagrams, so the test is skipped.
    if (link.ReceiveBufferSize() < 2 * 1024 * 1024)
        GTEST_SKIP() << "net.core.rmem_max keeps the buffer at " << link.ReceiveBufferSize();
    constexpr int Devices = 500;
    for (int n = 1; n <= Devices; ++n) {
        // Each I-Am carries the device instance n in its last two identifier octets, n>>8 and
        // n&0xFF. For example, 300 gives 01 2c.
        Octets iAm = hex("01 00 10 00 c4 02 00");
        iAm.push_back(static_cast<char>(n >> 8));
        iAm.push_back(static_cast<char>(n & 0xFF));
        iAm += hex("22 01 e0 91 03 22 01 04");
        peerSend(EncodeBvll(false, iAm));
    }
    // All were sent before the link read one.
    EXPECT_TRUE(frames.empty());
    // peerSend does not run the event loop, so all 500 datagrams are queued before the link reads
    // any. The link must then drain them with none lost, within 10 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames.size() >= Devices; }, 10000));
    EXPECT_EQ(frames.size(), static_cast<std::size_t>(Devices));
}

TEST_F(BipLink, AStationWithLocalHostListensOnTheGlobalBroadcast) {
    start(47876);
    // On loopback no interface has a directed broadcast: the global one is bound, never the
    // target station.
    EXPECT_EQ(link.BroadcastListeners(),
              (std::vector<QHostAddress>{QHostAddress(QHostAddress::Broadcast)}));
}

} // namespace
