/*
 * Builds BACnet/IP datagrams with the library's BVLL, NPDU and APDU encoders, writes them as UDP
 * packets to a pcap file and has tshark dissect that file into JSON. Each Frame pairs a datagram
 * with dissector fields and the values they must show. checkPacket requires no malformed mark, no
 * expert entry at warning level or above, and every listed field showing its value somewhere in
 * the packet. One test checks the encoded frames directly, one proves the check fires on a
 * truncated frame, and one sends the NPDU frames through a real BIP link and dissects what reaches
 * a loopback peer; packets are matched to frames by position.
 */
#include "BACnetApdu.h"
#include "BACnetBvll.h"
#include "BACnetDataLinkBIP.h"
#include "BACnetNpdu.h"
#include "BACnetTags.h"
#include "BACnetValueList.h"
#include "BipTestGuard.h"
#include "PcapWriter.h"
#include "TestHex.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <map>

using namespace vnt::bacnet;
using vnt::test::hex;

// An independent dissector reads every kind of frame our encoders build: BVLL functions,
// network headers and messages, and each APDU type. A frame passes only when the dissector
// reports nothing malformed and no expert entry of warning level or above, and shows the
// fields we meant.
namespace {

constexpr std::uint32_t UsIp = 0x7F000002;
constexpr std::uint32_t PeerIp = 0x7F000003;

// Creates the application object once; argc and argv are static because QCoreApplication keeps
// referring to them while it lives.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "bacnet_tshark_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// One case: a name for failure messages, the whole UDP payload, and the fields to look for.
struct Frame {
    std::string name;
    Octets datagram;
    std::map<std::string, std::string> fields; // dissector field -> expected shown value
};

// Uses EXPECT rather than ASSERT, so a failed encode is reported and the frame is still checked
// with whatever was written.
Octets apdu(const TBACnetPDU& pdu) {
    Octets out;
    EXPECT_TRUE(EncodeAPDU(pdu, 4, out)) << "pdu type " << int(pdu.pduType);
    return out;
}

// Wraps an APDU or network message in an NPDU; the default sender adds no source addressing.
Octets npdu(const NPDURecord& record, const NpduSender& sender = {}) {
    FrameRecord frame;
    EXPECT_TRUE(EncodeNpdu(record, sender, frame));
    return frame.data;
}

// An NPDU for the local network, with no addresses set: only the data and the expecting-reply
// flag.
NPDURecord local(Octets data, bool expectingReply = false) {
    NPDURecord r;
    r.data = std::move(data);
    r.expectingReply = expectingReply;
    return r;
}

// Service data shared by the ReadProperty request, its ComplexAck and the WriteProperty: instance
// 1 in context tag 0 and property 85 in context tag 1. These appear in the dissection as
// instance_number 1 and property_identifier 85.
Octets readPropertyRequestData() {
    Octets d;
    EncodeObjectIdentifier(d, ContextClass, 0, 0, 1);
    EncodeEnumerated(d, ContextClass, 1, 85);
    return d;
}

// Each of the `values` entries is an object identifier with instance i, then, inside bracket 1,
// the property in context 2 and, inside bracket 4, a Real of 20.5 + i. 50 entries give instances 0
// to 49.
Octets rpmAckData(int values) {
    ValueList list;
    for (int i = 0; i < values; ++i) {
        list.push_back({ItemApplication, 0, std::int64_t{0}, 0, 0}); // replaced below
        list.back() = ValueItem{ItemContext, 0, Octets{}, 0, 0};
        Octets oid;
        EncodeObjectIdentifier(oid, ContextClass, 0, 0, static_cast<std::uint32_t>(i));
        // The identifier is encoded with its tag, then its first octet is dropped, leaving the
        // value octets the context item carries; the property on the next lines is handled the
        // same way.
        list.back().value = oid.substr(1);
        list.push_back({ItemOpening, 1, {}, 0, 0});
        Octets pid;
        EncodeEnumerated(pid, ContextClass, 2, 85);
        list.push_back({ItemContext, 2, pid.substr(1), 0, 0});
        list.push_back({ItemOpening, 4, {}, 0, 0});
        list.push_back({ItemApplication, TagReal, 20.5 + i, 0, 0});
        list.push_back({ItemClosing, 4, {}, 0, 0});
        list.push_back({ItemClosing, 1, {}, 0, 0});
    }
    Octets out;
    EXPECT_TRUE(EncodeValueList(list, out));
    return out;
}

std::vector<Frame> frames() {
    std::vector<Frame> f;
    {
        TBACnetPDU p;
        p.pduType = PduConfirmedRequest;
        p.segmentedResponseAccepted = true;
        p.invokeId = 2;
        p.serviceChoice = 12;
        p.data = readPropertyRequestData();
        // EncodeBvll(false, ...) must show as function 0x0a and EncodeBvll(true, ...) as 0x0b.
        f.push_back({"confirmed_read_property",
                     EncodeBvll(false, npdu(local(apdu(p), true))),
                     {{"bvlc.function", "0x0a"},
                      {"bacapp.type", "0"},
                      {"bacapp.invoke_id", "2"},
                      {"bacapp.confirmed_service", "12"},
                      {"bacapp.instance_number", "1"},
                      {"bacapp.property_identifier", "85"}}});
    }
    {
        TBACnetPDU p;
        p.pduType = PduUnconfirmedRequest;
        p.serviceChoice = 8; // Who-Is with limits
        EncodeUnsigned(p.data, ContextClass, 0, 100);
        EncodeUnsigned(p.data, ContextClass, 1, 4194303);
        NPDURecord r = local(apdu(p));
        // A broadcast NPDU must show DNET 65535 and hop count 255.
        r.addresses.broadcast = true;
        f.push_back({"who_is_global_broadcast",
                     EncodeBvll(true, npdu(r)),
                     {{"bvlc.function", "0x0b"},
                      {"bacnet.dnet", "65535"},
                      {"bacnet.hopc", "255"},
                      {"bacapp.type", "1"},
                      {"bacapp.unconfirmed_service", "8"}}});
    }
    {
        TBACnetPDU p;
        p.pduType = PduUnconfirmedRequest;
        p.serviceChoice = 0; // I-Am
        EncodeObjectIdentifier(p.data, ApplicationClass, 0, 8, 1234);
        EncodeUnsigned(p.data, ApplicationClass, 0, 1476);
        EncodeEnumerated(p.data, ApplicationClass, 0, 3);
        EncodeUnsigned(p.data, ApplicationClass, 0, 260);
        f.push_back({"i_am_forwarded",
                     EncodeForwardedNpdu(BipMac(0x0A000005, 47808), npdu(local(apdu(p)))),
                     {{"bvlc.function", "0x04"},
                      {"bvlc.fwd_ip", "10.0.0.5"},
                      {"bvlc.fwd_port", "47808"},
                      {"bacapp.unconfirmed_service", "0"},
                      {"bacapp.instance_number", "1234"}}});
    }
    // A BVLC-Result carries no NPDU, so only its function is checked.
    f.push_back({"bvlc_result", EncodeBvlcResult(0), {{"bvlc.function", "0x00"}}});
    {
        // Network layer messages with no APDU. The same record is reused for the second frame,
        // with only the message type and data changed.
        NPDURecord r;
        r.addresses.networkMessage = true;
        r.addresses.networkMessageType = WhoIsRouterToNetwork;
        r.addresses.broadcast = true;
        f.push_back({"who_is_router_to_network",
                     EncodeBvll(true, npdu(r)),
                     {{"bacnet.control_net", "1"}, {"bacnet.mesgtyp", "0x00"}}});
        r.addresses.networkMessageType = IAmRouterToNetwork;
        // This message data must show as dnet 13689.
        r.data = hex("35 79");
        f.push_back({"i_am_router_to_network",
                     EncodeBvll(true, npdu(r)),
                     {{"bacnet.mesgtyp", "0x01"}, {"bacnet.dnet", "13689"}}});
    }
    {
        TBACnetPDU p;
        p.pduType = PduComplexAck;
        p.invokeId = 2;
        p.serviceChoice = 12;
        p.data = readPropertyRequestData();
        EncodeOpeningTag(p.data, 3);
        EncodeReal(p.data, ApplicationClass, 0, 72.5f);
        EncodeClosingTag(p.data, 3);
        NPDURecord r = local(apdu(p));
        // A destination on network 12 with a one-octet MAC, sent with a router MAC in the sender.
        r.addresses.dnet = 12;
        r.addresses.destinationMac = hex("03");
        NpduSender s;
        s.routerMac = BipMac(0x0A000001, 47808);
        f.push_back({"complex_ack_remote_network",
                     EncodeBvll(false, npdu(r, s)),
                     {{"bacnet.dnet", "12"},
                      {"bacnet.dadr_mstp", "3"},
                      {"bacapp.type", "3"},
                      {"bacapp.confirmed_service", "12"},
                      {"bacapp.present_value.real", "72.5"}}});
    }
    {
        TBACnetPDU p;
        p.pduType = PduConfirmedRequest;
        p.invokeId = 9;
        p.serviceChoice = 15; // WriteProperty, value Real 21 priority 8
        p.data = readPropertyRequestData();
        ValueList value{{ItemOpening, 3, {}, 0, 0},
                        {ItemApplication, TagReal, 21.0, 0, 0},
                        {ItemClosing, 3, {}, 0, 0}};
        EncodeValueList(value, p.data);
        EncodeUnsigned(p.data, ContextClass, 4, 8);
        NPDURecord r = local(apdu(p), true);
        r.addresses.dnet = 5;
        r.addresses.destinationMac = hex("07");
        NpduSender s; // as sent over a point-to-point line: with SNET/SADR
        s.pointToPoint = true;
        s.networkNumber = 13689;
        // Station 260 needs two octets, hence slen 2.
        s.stationNumber = 260;
        f.push_back({"write_property_with_snet",
                     EncodeBvll(false, npdu(r, s)),
                     {{"bacnet.snet", "13689"},
                      {"bacnet.slen", "2"},
                      {"bacapp.confirmed_service", "15"},
                      {"bacapp.invoke_id", "9"}}});
    }
    {
        TBACnetPDU p;
        p.pduType = PduSimpleAck;
        p.invokeId = 9;
        p.serviceChoice = 15;
        f.push_back({"simple_ack",
                     EncodeBvll(false, npdu(local(apdu(p)))),
                     {{"bacapp.type", "2"}, {"bacapp.invoke_id", "9"}}});
    }
    {
        // A SegmentACK with the negative and server flags set; only the sequence number and window
        // are checked.
        TBACnetPDU p;
        p.pduType = PduSegmentAck;
        p.negativeAck = true;
        p.server = true;
        p.invokeId = 4;
        p.sequenceNumber = 3;
        p.actualWindow = 1;
        f.push_back(
            {"segment_ack",
             EncodeBvll(false, npdu(local(apdu(p)))),
             {{"bacapp.type", "4"}, {"bacapp.sequence_number", "3"}, {"bacapp.window_size", "1"}}});
    }
    {
        TBACnetPDU p;
        p.pduType = PduError;
        p.invokeId = 2;
        p.serviceChoice = 12;
        p.errorClass = 2;
        p.reason = 32;
        f.push_back(
            {"error",
             EncodeBvll(false, npdu(local(apdu(p)))),
             {{"bacapp.type", "5"}, {"bacapp.error_class", "2"}, {"bacapp.error_code", "32"}}});
    }
    {
        TBACnetPDU p;
        p.pduType = PduReject;
        p.invokeId = 3;
        p.reason = 9;
        f.push_back({"reject",
                     EncodeBvll(false, npdu(local(apdu(p)))),
                     {{"bacapp.type", "6"}, {"bacapp.reject_reason", "9"}}});
        // The reject record is reused for the abort, with type, invoke id and reason changed and
        // server set.
        p.pduType = PduAbort;
        p.server = true;
        p.invokeId = 7;
        p.reason = 4;
        f.push_back(
            {"abort",
             EncodeBvll(false, npdu(local(apdu(p)))),
             {{"bacapp.type", "7"}, {"bacapp.abort_reason", "4"}, {"bacapp.invoke_id", "7"}}});
    }
    {
        TBACnetPDU p;
        p.pduType = PduComplexAck;
        p.invokeId = 5;
        p.serviceChoice = 14;
        // The whole list must dissect without problems, up to the last instance, 49.
        p.data = rpmAckData(50);
        f.push_back({"read_property_multiple_ack_50",
                     EncodeBvll(false, npdu(local(apdu(p)))),
                     {{"bacapp.confirmed_service", "14"}, {"bacapp.instance_number", "49"}}});
        // The first segment of a long answer: it expects a reply (a SegmentACK).
        p.segmented = true;
        p.moreFollows = true;
        p.sequenceNumber = 0;
        p.proposedWindow = 2;
        // The segment holds the first 120 octets of that same data, so it ends in the middle of
        // the list; with moreFollows set, it must still show no problems.
        p.data = p.data.substr(0, 120);
        f.push_back({"complex_ack_segment",
                     EncodeBvll(false, npdu(local(apdu(p), true))),
                     {{"bacapp.type", "3"}, {"bacapp.sequence_number", "0"},
                      {"bacapp.window_size", "2"}}});
    }
    {
        // device-address-binding of our device: an empty list, not Null.
        TBACnetPDU p;
        p.pduType = PduComplexAck;
        p.invokeId = 6;
        p.serviceChoice = 12;
        // Raw service data, not built by the encoders; it must show property 30.
        p.data = hex("0c 02 00 03 e6 19 1e 3e 3f");
        f.push_back({"read_property_ack_empty_list",
                     EncodeBvll(false, npdu(local(apdu(p)))),
                     {{"bacapp.confirmed_service", "12"}, {"bacapp.property_identifier", "30"}}});
    }
    {
        // Large class and code values; apart from the absence of problems, only the PDU type is
        // checked.
        TBACnetPDU p;
        p.pduType = PduError;
        p.invokeId = 2;
        p.serviceChoice = 12;
        p.errorClass = 300;
        p.reason = 600;
        f.push_back({"error_proprietary",
                     EncodeBvll(false, npdu(local(apdu(p)))),
                     {{"bacapp.type", "5"}}});
    }
    return f;
}

// Every value of `key` anywhere below `value`.
void collect(const QJsonValue& value, const QString& key, QStringList& out) {
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            // Array values add each element. Values that are not strings add an empty string,
            // since QJsonValue::toString gives one for them. The search continues into a matched
            // value too, so nested repeats of the key are also found.
            if (it.key() == key) {
                if (it.value().isArray()) {
                    for (const QJsonValue& v : it.value().toArray())
                        out << v.toString();
                } else {
                    out << it.value().toString();
                }
            }
            collect(it.value(), key, out);
        }
    } else if (value.isArray()) {
        for (const QJsonValue& v : value.toArray())
            collect(v, key, out);
    }
}

// Runs tshark on the capture and returns its packet array. A timeout, a non-zero exit or
// unparsable output is reported, and bad output leaves the array empty, so the caller's size check
// fails.
QJsonArray dissect(const std::string& path) {
    QProcess tshark;
    tshark.start(QStringLiteral("tshark"), {QStringLiteral("-r"), QString::fromStdString(path),
                                            QStringLiteral("-T"), QStringLiteral("json")});
    EXPECT_TRUE(tshark.waitForFinished(120000));
    EXPECT_EQ(tshark.exitCode(), 0) << tshark.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(tshark.readAllStandardOutput()).array();
}

// Depth-first search for a key at any depth. It is used for the malformed marker, whose value is
// not needed.
bool containsKey(const QJsonValue& value, const QString& key) {
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (it.key() == key || containsKey(it.value(), key))
                return true;
        }
    } else if (value.isArray()) {
        for (const QJsonValue& v : value.toArray()) {
            if (containsKey(v, key))
                return true;
        }
    }
    return false;
}

// Malformed marks and expert entries of warning level or above (0x00600000 warning,
// 0x00800000 error).
int problems(const QJsonValue& layers) {
    // The malformed marker counts once however often it appears, while each expert severity at or
    // above the warning value counts separately.
    int count = containsKey(layers, QStringLiteral("_ws.malformed")) ? 1 : 0;
    QStringList severities;
    collect(layers, QStringLiteral("_ws.expert.severity"), severities);
    for (const QString& s : severities) {
        // Severity strings are parsed in base 10; an empty or non-numeric one gives 0 and is not
        // counted.
        if (s.toLongLong() >= 0x00600000LL)
            ++count;
    }
    return count;
}

// Reaches _source.layers of one tshark packet; a missing key gives an undefined value, which the
// searches treat as empty.
QJsonValue layersOf(const QJsonValue& packet) {
    return packet.toObject()[QStringLiteral("_source")].toObject()[QStringLiteral("layers")];
}

// A field passes when any of its shown values equals the expected text, so a field shown many
// times, such as the fifty instances, needs only one match. On failure the whole layer tree is
// printed.
void checkPacket(const QJsonValue& packet, const Frame& frame) {
    const QJsonValue layers = layersOf(packet);
    EXPECT_EQ(problems(layers), 0)
        << frame.name << ": " << QJsonDocument(layers.toObject()).toJson().toStdString();
    for (const auto& [field, expected] : frame.fields) {
        QStringList shown;
        collect(layers, QString::fromStdString(field), shown);
        EXPECT_TRUE(shown.contains(QString::fromStdString(expected)))
            << frame.name << ": " << field << " expected " << expected << ", shown "
            << shown.join(QLatin1Char(',')).toStdString() << "\n"
            << QJsonDocument(layers.toObject()).toJson().toStdString();
    }
}

bool haveTshark() {
    return !QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty();
}

TEST(TsharkDissect, EveryEncodedFrameKind) {
    app();
    ASSERT_TRUE(haveTshark()) << "tshark is needed for this test";
    const std::vector<Frame> all = frames();
    const std::string path = std::string(VNT_BINARY_DIR) + "/bacnet_encoded_frames.pcap";
    {
        // The writer lives only in this block, so it is destroyed before tshark opens the file.
        // Every frame goes out with the same addresses and with port 47808 at both ends.
        vnt::bacnet::test::PcapWriter pcap(path);
        for (const Frame& f : all)
            pcap.udp(UsIp, 47808, PeerIp, 47808, f.datagram);
    }
    const QJsonArray packets = dissect(path);
    // tshark must return one packet per frame, and the checks then pair them by position.
    ASSERT_EQ(packets.size(), static_cast<qsizetype>(all.size()));
    for (std::size_t i = 0; i < all.size(); ++i)
        checkPacket(packets[static_cast<qsizetype>(i)], all[i]);
}

// The check itself: a frame cut short in the middle of its service data is reported.
TEST(TsharkDissect, BrokenFrameIsNoticed) {
    app();
    ASSERT_TRUE(haveTshark());
    // Uses the confirmed ReadProperty frame, which is first in the list.
    const Frame good = frames().front();
    const std::string path = std::string(VNT_BINARY_DIR) + "/bacnet_broken_frame.pcap";
    {
        vnt::bacnet::test::PcapWriter pcap(path);
        // Drops the last four octets, cutting into the service data, then sets offset 3, the low
        // octet of the BVLL length, to the new size. The BVLL header then agrees with the datagram
        // and the shortfall lies in the APDU; keeping the high octet works while the frame is
        // under 256 octets.
        Octets cut = good.datagram.substr(0, good.datagram.size() - 4);
        cut[3] = static_cast<char>(cut.size());
        pcap.udp(UsIp, 47808, PeerIp, 47808, cut);
    }
    const QJsonArray packets = dissect(path);
    ASSERT_EQ(packets.size(), 1);
    // At least one problem must be found, which proves the check can fail.
    EXPECT_GT(problems(layersOf(packets[0])), 0);
}

// What the link itself puts on the wire (captured at a loopback peer) dissects as meant.
TEST(TsharkDissect, DatagramsTheLinkSends) {
    app();
    ASSERT_TRUE(haveTshark());
    TBACnetDataLinkBIP link;
    link.SetUDPPort(47880);
    link.SetLocalHost(QStringLiteral("127.0.0.2"));
    link.SetBroadcastTarget(QStringLiteral("127.0.0.3"));
    std::string why;
    ASSERT_TRUE(vnt::bacnet::test::StartTestBipLink(link, &why)) << why;
    QUdpSocket peer;
    ASSERT_TRUE(peer.bind(QHostAddress(QStringLiteral("127.0.0.3")), 47880,
                          QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    std::vector<Frame> sent;
    const std::vector<Frame> all = frames();
    for (const Frame& f : all) {
        BvllMessage m;
        // Only plain NPDU frames go through the link. Forwarded frames and frames without an NPDU,
        // such as the BVLC-Result, are skipped and left out of `sent`.
        if (DecodeBvll(f.datagram, m) != BvllKind::Npdu || m.forwarded)
            continue;
        FrameRecord record;
        record.addresses.broadcast = m.broadcast;
        // Each frame is addressed to the peer and marked broadcast when its datagram was, so the
        // link must rebuild the same BVLL function.
        record.addresses.destinationMac = BipMac(PeerIp, 47880);
        record.data = m.npdu;
        ASSERT_TRUE(link.SendFrame(record));
        sent.push_back(f);
    }
    const std::string path = std::string(VNT_BINARY_DIR) + "/bacnet_link_datagrams.pcap";
    vnt::bacnet::test::PcapWriter pcap(path);
    // Datagrams are read back in the order sent, each within five seconds, and must match the
    // encoder's octets exactly.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return peer.hasPendingDatagrams(); }, 5000));
        const QNetworkDatagram d = peer.receiveDatagram();
        EXPECT_EQ(d.senderAddress(), QHostAddress(QStringLiteral("127.0.0.2")));
        const QByteArray bytes = d.data();
        EXPECT_EQ(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                  sent[i].datagram)
            << sent[i].name;
        // Written with the same addresses and port 47808 as the encoded frames, not the 47880 used
        // on the wire, so tshark handles them the same way.
        pcap.udp(UsIp, 47808, PeerIp, 47808,
                 std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    // Closed explicitly, because this writer is still in scope when tshark reads the file.
    pcap.close();
    const QJsonArray packets = dissect(path);
    ASSERT_EQ(packets.size(), static_cast<qsizetype>(sent.size()));
    for (std::size_t i = 0; i < sent.size(); ++i)
        checkPacket(packets[static_cast<qsizetype>(i)], sent[i]);
}

} // namespace
