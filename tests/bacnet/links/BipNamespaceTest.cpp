#include "BACnetBvll.h"
#include "BACnetDataLinkBIP.h"
#include "BipTestGuard.h"
#include "TestHex.h"

#include <QCoreApplication>
#include <algorithm>
#include <QNetworkDatagram>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUdpSocket>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace vnt::bacnet;
using vnt::test::hex;
using vnt::test::toHex;

// The BACnet/IP link with its real broadcast target, 255.255.255.255, inside two network
// namespaces this test makes and joins with a veth pair; nothing else is in them, so no
// broadcast can reach a real network. The link runs in one namespace, a peer in the other; both
// are this test binary started with `ip netns exec` in a child mode.
namespace {

const char* const ChildMode = "VNT_BACNET_NETNS_CHILD";
constexpr std::uint16_t Port = 47808;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "bacnet_bip_netns_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

bool run(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ip"), args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class Namespaces {
public:
    Namespaces() {
        const QString tag = QString::number(::getpid());
        a = QStringLiteral("vntbacA") + tag;
        b = QStringLiteral("vntbacB") + tag;
        const QString va = QStringLiteral("vbA") + tag;
        const QString vb = QStringLiteral("vbB") + tag;
        ok = run({QStringLiteral("netns"), QStringLiteral("add"), a}) &&
             run({QStringLiteral("netns"), QStringLiteral("add"), b}) &&
             run({QStringLiteral("link"), QStringLiteral("add"), va, QStringLiteral("netns"), a,
                  QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                  QStringLiteral("name"), vb, QStringLiteral("netns"), b});
        // Namespace A holds two stations on one port: 10.213.0.1 and 10.213.0.3.
        ok = ok && run({QStringLiteral("-n"), a, QStringLiteral("addr"), QStringLiteral("add"),
                        QStringLiteral("10.213.0.3/24"), QStringLiteral("dev"), va});
        for (const auto& [ns, dev, address] :
             {std::tuple{a, va, QStringLiteral("10.213.0.1/24")},
              std::tuple{b, vb, QStringLiteral("10.213.0.2/24")}}) {
            ok = ok &&
                 run({QStringLiteral("-n"), ns, QStringLiteral("addr"), QStringLiteral("add"),
                      address, QStringLiteral("dev"), dev}) &&
                 run({QStringLiteral("-n"), ns, QStringLiteral("link"), QStringLiteral("set"), dev,
                      QStringLiteral("up")}) &&
                 run({QStringLiteral("-n"), ns, QStringLiteral("link"), QStringLiteral("set"),
                      QStringLiteral("lo"), QStringLiteral("up")}) &&
                 run({QStringLiteral("-n"), ns, QStringLiteral("route"), QStringLiteral("add"),
                      QStringLiteral("default"), QStringLiteral("dev"), dev});
        }
    }
    ~Namespaces() {
        run({QStringLiteral("netns"), QStringLiteral("delete"), a});
        run({QStringLiteral("netns"), QStringLiteral("delete"), b});
    }
    QString a;
    QString b;
    bool ok = false;
};

QProcess* child(const QString& ns, const QString& test) {
    auto* p = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(ChildMode), QStringLiteral("1"));
    env.insert(QStringLiteral("VNT_TEST_NETNS"), ns);
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), ns,
                                    QCoreApplication::applicationFilePath(),
                                    QStringLiteral("--gtest_filter=BipNamespaceChild.") + test});
    return p;
}

TEST(BipNamespace, BroadcastReachesThePeerAndOurOwnIsFiltered) {
    app();
    if (std::getenv(ChildMode))
        GTEST_SKIP();
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
        GTEST_SKIP() << "needs root and iproute2 to make network namespaces";
    Namespaces ns;
    if (!ns.ok)
        GTEST_SKIP() << "network namespaces are not available here";
    std::unique_ptr<QProcess> peer(child(ns.b, QStringLiteral("Peer")));
    ASSERT_TRUE(peer->waitForStarted(5000));
    QByteArray peerOutput;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            peerOutput += peer->readAll();
            return peerOutput.contains("peer ready") || peer->state() == QProcess::NotRunning;
        },
        10000));
    std::unique_ptr<QProcess> link(child(ns.a, QStringLiteral("Link")));
    link->waitForFinished(30000);
    peer->waitForFinished(30000);
    const std::string linkOut = link->readAll().toStdString();
    const std::string peerOut = (peerOutput + peer->readAll()).toStdString();
    EXPECT_EQ(link->exitCode(), 0) << linkOut;
    EXPECT_EQ(peer->exitCode(), 0) << peerOut;
    EXPECT_NE(linkOut.find("[  PASSED  ] 1 test"), std::string::npos) << linkOut;
    EXPECT_NE(peerOut.find("[  PASSED  ] 1 test"), std::string::npos) << peerOut;
}

// Child: a station in namespace B answers the first broadcast with a unicast.
TEST(BipNamespaceChild, Peer) {
    app();
    if (!std::getenv(ChildMode))
        GTEST_SKIP();
    ASSERT_TRUE(vnt::bacnet::test::InPrivateNetworkNamespace());
    QUdpSocket socket;
    ASSERT_TRUE(socket.bind(QHostAddress::AnyIPv4, Port, QAbstractSocket::ShareAddress));
    std::printf("peer ready\n");
    std::fflush(stdout);
    ASSERT_TRUE(QTest::qWaitFor([&] { return socket.hasPendingDatagrams(); }, 20000));
    const QNetworkDatagram d = socket.receiveDatagram();
    const QByteArray bytes = d.data();
    EXPECT_EQ(toHex(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()))),
              "81 0b 00 0c 01 20 ff ff 00 ff 10 08");
    EXPECT_EQ(d.senderAddress(), QHostAddress(QStringLiteral("10.213.0.1")));
    EXPECT_EQ(d.destinationAddress(), QHostAddress(QStringLiteral("255.255.255.255")));
    const Octets reply = EncodeBvll(false, hex("01 00 10 00 c4 02 00 00 07"));
    socket.writeDatagram(QByteArray(reply.data(), static_cast<qsizetype>(reply.size())),
                         d.senderAddress(), static_cast<quint16>(d.senderPort()));
    // Then a broadcast every station of namespace A hears, and a directed broadcast to the
    // subnet (as many devices answer Who-Is), which they hear as well.
    const Octets everyone = EncodeBvll(true, hex("01 00 10 00 c4 02 00 00 08"));
    socket.writeDatagram(QByteArray(everyone.data(), static_cast<qsizetype>(everyone.size())),
                         QHostAddress(QHostAddress::Broadcast), Port);
    const Octets subnet = EncodeBvll(true, hex("01 00 10 00 c4 02 00 00 09"));
    socket.writeDatagram(QByteArray(subnet.data(), static_cast<qsizetype>(subnet.size())),
                         QHostAddress(QStringLiteral("10.213.0.255")), Port);
    QTest::qWait(200);
}

// Child: our link in namespace A broadcasts Who-Is to 255.255.255.255.
TEST(BipNamespaceChild, Link) {
    app();
    if (!std::getenv(ChildMode))
        GTEST_SKIP();
    TBACnetDataLinkBIP link;
    link.SetUDPPort(Port);
    link.SetLocalHost(QStringLiteral("10.213.0.1"));
    ASSERT_EQ(link.BroadcastTarget(), QStringLiteral("255.255.255.255"));
    std::vector<FrameRecord> frames;
    link.OnReceive = [&](TBACnetDataLink&, const FrameRecord& f) { frames.push_back(f); };
    std::string why;
    ASSERT_TRUE(vnt::bacnet::test::StartTestBipLink(link, &why)) << why;
    // A second station of this host on the same port.
    TBACnetDataLinkBIP neighbour;
    neighbour.SetUDPPort(Port);
    neighbour.SetLocalHost(QStringLiteral("10.213.0.3"));
    std::vector<FrameRecord> heard;
    neighbour.OnReceive = [&](TBACnetDataLink&, const FrameRecord& f) { heard.push_back(f); };
    ASSERT_TRUE(vnt::bacnet::test::StartTestBipLink(neighbour, &why)) << why;
    FrameRecord who;
    who.addresses.broadcast = true;
    who.data = hex("01 20 ff ff 00 ff 10 08");
    ASSERT_TRUE(link.SendFrame(who));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() >= 3 && heard.size() >= 3; }, 20000))
        << link.LastError() << " " << frames.size() << " " << heard.size();
    QTest::qWait(100);
    // With the target 255.255.255.255 both the global and the subnet's broadcast are heard.
    EXPECT_EQ(link.BroadcastListeners(),
              (std::vector<QHostAddress>{QHostAddress(QStringLiteral("10.213.0.255")),
                                         QHostAddress(QHostAddress::Broadcast)}));
    // The peer's unicast answer reached only us, its broadcasts both stations (each socket
    // is read in its own turn, so in any order).
    const auto sorted = [](const std::vector<FrameRecord>& list) {
        std::vector<std::string> out;
        for (const FrameRecord& f : list)
            out.push_back(toHex(f.data) + (f.addresses.broadcast ? " broadcast" : " unicast"));
        std::sort(out.begin(), out.end());
        return out;
    };
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(sorted(frames), (std::vector<std::string>{"01 00 10 00 c4 02 00 00 07 unicast",
                                                        "01 00 10 00 c4 02 00 00 08 broadcast",
                                                        "01 00 10 00 c4 02 00 00 09 broadcast"}));
    for (const FrameRecord& f : frames)
        EXPECT_EQ(f.addresses.sourceMac, BipMac(0x0AD50002, Port));
    // The neighbour heard our Who-Is and the peer's broadcasts, not the answer meant for us.
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(sorted(heard), (std::vector<std::string>{"01 00 10 00 c4 02 00 00 08 broadcast",
                                                       "01 00 10 00 c4 02 00 00 09 broadcast",
                                                       "01 20 ff ff 00 ff 10 08 broadcast"}));
    EXPECT_EQ(heard[0].addresses.sourceMac, BipMac(0x0AD50001, Port));
    // Our own broadcast came back to the broadcast socket and was filtered.
    EXPECT_GE(link.OwnDatagrams(), 1u);

    // A station without LocalHost takes an address of the namespace's interface, never the
    // 127.0.0.1 the host name may point at; the directed target of the subnet changes nothing
    // of what the stations with LocalHost hear.
    TBACnetDataLinkBIP anonymous;
    anonymous.SetUDPPort(Port + 1);
    ASSERT_TRUE(vnt::bacnet::test::StartTestBipLink(anonymous, &why)) << why;
    const Octets me = anonymous.ThisAddress();
    EXPECT_TRUE(me == BipMac(0x0AD50001, Port + 1) || me == BipMac(0x0AD50003, Port + 1))
        << toHex(me);
    TBACnetDataLinkBIP subnetTarget;
    subnetTarget.SetUDPPort(Port + 2);
    subnetTarget.SetLocalHost(QStringLiteral("10.213.0.1"));
    subnetTarget.SetBroadcastTarget(QStringLiteral("10.213.0.255"));
    ASSERT_TRUE(vnt::bacnet::test::StartTestBipLink(subnetTarget, &why)) << why;
    EXPECT_EQ(subnetTarget.BroadcastListeners(),
              (std::vector<QHostAddress>{QHostAddress(QStringLiteral("10.213.0.255")),
                                         QHostAddress(QHostAddress::Broadcast)}));
}

} // namespace
