/*
 * Runs the built vntbacnet program as a child process against two kinds of device. ScriptedPeer is
 * a UDP socket in this process that parses each incoming BACnet/IP datagram into an Incoming and
 * answers with octets the test scripts. NpmDevice instead starts a node script that uses the npm
 * BACnet stack as the device. runTool adds the local, broadcast and timeout options and then pumps
 * the Qt event loop until the tool exits, so the peer's readyRead handler can answer while the
 * tool waits. SegmentedSender plugs into a peer's onRequest and sends one answer in segments,
 * paced by the tool's segment acknowledgements. Tests check the exit code, standard output and
 * standard error, and sometimes what the peer saw.
 */
#include "PumpUntil.h"
#include "TestHex.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QUdpSocket>
#include <functional>
#include <gtest/gtest.h>

// vntbacnet as a person runs it: the real program on 127.0.0.2 against a byte-scripted peer
// and against the npm BACnet stack on 127.0.0.3 (same port, each the other's broadcast
// target).
namespace {

using vnt::test::hex;
using vnt::test::toHex;

// Creates the single QCoreApplication on the first call and returns it afterwards. argc and argv
// are static because QCoreApplication keeps references to them for its whole life. The sockets and
// processes in these tests need an application object to exist.
QCoreApplication& qapp() {
    static int argc = 1;
    static char name[] = "bacnet_vntbacnet_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Outcome of one tool run; rc stays -1 when the program did not start or did not exit normally.
struct ToolRun {
    int rc = -1;
    std::string out;
    std::string err;
};

// Starts the tool with its local end on the given port and its broadcasts aimed at the peer's
// loopback address, with a 500 ms timeout, followed by the test's own arguments.
ToolRun runTool(std::uint16_t port, const QStringList& args) {
    QProcess p;
    QStringList all = {QStringLiteral("--local"),     QStringLiteral("127.0.0.2:%1").arg(port),
                       QStringLiteral("--broadcast"), QStringLiteral("127.0.0.3"),
                       QStringLiteral("--timeout"),   QStringLiteral("500")};
    all += args;
    p.start(QStringLiteral(VNT_BINARY_DIR "/bin/vntbacnet"), all);
    ToolRun r;
    if (!p.waitForStarted(5000))
        return r;
    // Pumps events instead of blocking in waitForFinished, so an in-process ScriptedPeer's
    // readyRead handler can answer while the tool waits; the 60 s limit stops the wait if the tool
    // hangs.
    vnt::test::PumpUntil([&] { return p.state() == QProcess::NotRunning; }, 60000);
    // A crash is reported as -1, which matches none of the exit codes the tests expect.
    r.rc = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

// One request as the peer sees it.
struct Incoming {
    // The octets after the NPDU header; for a network-layer message these are that message.
    std::string apdu;
    // Destination network, set only when the NPDU names a destination; -1 otherwise.
    int dnet = -1;
    std::string dadr;
    bool networkMessage = false;
};

// A BACnet/IP peer on 127.0.0.3 that answers with the bytes the test scripts.
class ScriptedPeer {
public:
    // Binds with address sharing so that the tool can use the same port on its own loopback
    // address. ok records whether the bind worked, and every test asserts it before going on.
    explicit ScriptedPeer(std::uint16_t port) {
        ok = socket.bind(QHostAddress(QStringLiteral("127.0.0.3")), port,
                         QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
        QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [this] { receive(); });
    }
    // Sends an APDU to the tool; with `snet`, as a router passing it on from that network
    // and station.
    void send(const std::string& apdu, int snet = -1, const std::string& sadr = {}) {
        // Writes NPDU version 1 with an empty control octet. When snet is given, the
        // source-present bit 0x08 is set and followed by the source network (two octets, high
        // first), the address length and the address.
        std::string npdu = snet < 0 ? hex("01 00") : hex("01 08");
        if (snet >= 0) {
            npdu.push_back(static_cast<char>(snet >> 8));
            npdu.push_back(static_cast<char>(snet & 0xFF));
            npdu.push_back(static_cast<char>(sadr.size()));
            npdu += sadr;
        }
        npdu += apdu;
        sendNpdu(npdu);
    }
    void sendNpdu(const std::string& npdu) {
        // Prefixes the four-octet BVLL header, whose length field counts the header as well: a
        // 10-octet NPDU goes out with length 14, as octets 00 0e.
        std::string bvll = hex("81 0a");
        bvll.push_back(static_cast<char>((npdu.size() + 4) >> 8));
        bvll.push_back(static_cast<char>((npdu.size() + 4) & 0xFF));
        bvll += npdu;
        // Replies go to the address and port of the last datagram received, so nothing can reach
        // the tool before the tool has sent something.
        socket.writeDatagram(bvll.data(), static_cast<qint64>(bvll.size()), tool, toolPort);
    }
    // Called once per datagram from receive(): onRequest for application messages,
    // onNetworkMessage for network-layer messages. Either one may call back into send.
    std::function<void(ScriptedPeer&, const Incoming&)> onRequest;
    std::function<void(ScriptedPeer&, const Incoming&)> onNetworkMessage;
    // Every parsed datagram of both kinds, in arrival order; tests that reuse a peer clear it
    // between runs.
    std::vector<Incoming> seen;
    bool ok = false;

private:
    // Parses each pending datagram. It skips the 4-octet BVLL header and reads the control octet
    // that follows the NPDU version. It takes the destination when bit 0x20 is set, skips the
    // source when bit 0x08 is set, and skips the hop count that follows a destination. Whatever
    // remains is kept as the APDU.
    void receive() {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket.receiveDatagram();
            tool = d.senderAddress();
            toolPort = static_cast<quint16>(d.senderPort());
            const QByteArray raw = d.data();
            const std::string b(raw.constData(), static_cast<std::size_t>(raw.size()));
            // Datagrams shorter than six octets, or without 0x81 as their first octet, are
            // ignored.
            if (b.size() < 6 || static_cast<std::uint8_t>(b[0]) != 0x81)
                continue;
            std::size_t at = 4;
            Incoming in;
            const auto control = static_cast<std::uint8_t>(b[at + 1]);
            at += 2;
            if (control & 0x20) {
                in.dnet =
                    (static_cast<std::uint8_t>(b[at]) << 8) | static_cast<std::uint8_t>(b[at + 1]);
                const std::size_t len = static_cast<std::uint8_t>(b[at + 2]);
                in.dadr = b.substr(at + 3, len);
                at += 3 + len;
            }
            if (control & 0x08) {
                const std::size_t len = static_cast<std::uint8_t>(b[at + 2]);
                at += 3 + len;
            }
            if (control & 0x20)
                ++at; // hop count
            in.networkMessage = (control & 0x80) != 0;
            // A datagram with fewer octets than its control octet promised is dropped.
            if (at > b.size())
                continue;
            in.apdu = b.substr(at);
            seen.push_back(in);
            if (onRequest && !in.networkMessage)
                onRequest(*this, in);
            if (onNetworkMessage && in.networkMessage)
                onNetworkMessage(*this, in);
        }
    }
    QUdpSocket socket;
    QHostAddress tool;
    quint16 toolPort = 0;
};

// Takes the PDU type from the high nibble of the first octet; the 0xFF returned for an empty APDU
// matches no type, since types fit in four bits.
std::uint8_t type(const std::string& apdu) {
    return apdu.empty() ? 0xFF : static_cast<std::uint8_t>(apdu[0]) >> 4;
}
// The invoke ID of a confirmed request sits in its third octet; NUL is returned when the APDU is
// too short.
char invoke(const std::string& apdu) {
    return apdu.size() > 2 ? apdu[2] : '\0';
}

// A ReadProperty-ACK of AIN 1 present-value holding a character string of `text`.
std::string stringAck(const std::string& text) {
    std::string data = hex("0c 00 00 00 01 19 55 3e 75");
    // The length counts the text plus the NUL octet pushed before it. Lengths under 254 take one
    // octet, lengths up to 0xFFFF take the fe marker and two octets high first, and larger ones
    // take the ff marker and four octets. For example, a 300-character text gives 301, encoded as
    // fe 01 2d.
    const std::size_t len = text.size() + 1;
    if (len < 254) {
        data.push_back(static_cast<char>(len));
    } else if (len <= 0xFFFF) {
        data += hex("fe");
        data.push_back(static_cast<char>(len >> 8));
        data.push_back(static_cast<char>(len & 0xFF));
    } else {
        data += hex("ff");
        for (int shift = 24; shift >= 0; shift -= 8)
            data.push_back(static_cast<char>((len >> shift) & 0xFF));
    }
    data.push_back('\0');
    data += text;
    data += hex("3f");
    return data;
}

// Sends `data` as a segmented ComplexACK to ReadProperty in segments of `size` octets with
// the proposed `window`, driven by the tool's segment acknowledgements. With `swapFirst`, the
// first window after segment 0 goes out with its first two segments swapped.
class SegmentedSender {
public:
    SegmentedSender(std::string data, std::size_t size, int window, bool swapFirst = false)
        : data_(std::move(data)), size_(size), window_(window), swap_(swapFirst) {}
    // A confirmed request (type 0) starts the transfer: its invoke ID is kept and segment 0 goes
    // out alone, so every later window waits for a SegmentACK.
    void handle(ScriptedPeer& peer, const Incoming& in) {
        if (type(in.apdu) == 0) {
            id_ = invoke(in.apdu);
            send(peer, 0);
            return;
        }
        if (type(in.apdu) == 4) { // SegmentACK: continue after the segment it names
            ++acks;
            nak = nak || (static_cast<std::uint8_t>(in.apdu[0]) & 0x02) != 0;
            const auto seq = static_cast<std::uint8_t>(in.apdu[2]);
            // The acknowledged sequence number is only the low octet of a segment index; the
            // unsigned octet difference from base_ recovers the full index across wraps. With
            // base_ 250 and sequence 3 the difference is 9, so next is 260.
            std::size_t next = base_ + static_cast<std::uint8_t>(seq - (base_ & 0xFF)) + 1;
            if (next >= count())
                return;
            std::vector<std::size_t> order;
            // A window holds at most window_ segments starting at next, fewer near the end.
            for (int i = 0; i < window_ && next + static_cast<std::size_t>(i) < count(); ++i)
                order.push_back(next + static_cast<std::size_t>(i));
            // The swap happens once, so only the first window arrives out of order.
            if (swap_ && order.size() >= 2) {
                std::swap(order[0], order[1]);
                swap_ = false;
            }
            base_ = next;
            for (std::size_t index : order)
                send(peer, index);
        }
        // The first abort ends the transaction; segments still in flight then meet none.
        if (type(in.apdu) == 7 && aborted < 0)
            aborted = static_cast<std::uint8_t>(in.apdu[2]);
    }
    // Number of segments, rounded up: 100 octets in 40-octet segments make 3.
    std::size_t count() const { return (data_.size() + size_ - 1) / size_; }
    int acks = 0;
    // Set once any SegmentACK has the negative-acknowledgement bit 0x02 in its first octet.
    bool nak = false;
    // The reason octet of the first Abort the tool sent; -1 until one arrives.
    int aborted = -1;

private:
    // Each segment starts with 0x3c while more segments follow and 0x38 for the last one. Then
    // come the invoke ID, the low octet of the segment index as its sequence number, the proposed
    // window, the service octet 0x0c and the segment's slice of the data.
    void send(ScriptedPeer& peer, std::size_t index) {
        const bool more = index + 1 < count();
        std::string apdu;
        apdu.push_back(static_cast<char>(more ? 0x3c : 0x38));
        apdu.push_back(id_);
        apdu.push_back(static_cast<char>(index & 0xFF));
        apdu.push_back(static_cast<char>(window_));
        apdu.push_back('\x0c');
        apdu += data_.substr(index * size_, size_);
        peer.send(apdu);
    }
    std::string data_;
    std::size_t size_;
    int window_;
    bool swap_;
    char id_ = 0;
    std::size_t base_ = 0;
};

class Vntbacnet : public testing::Test {
protected:
    // Makes sure the application exists before any socket or process is created.
    void SetUp() override { qapp(); }
};

// Builds n letters cycling from a to z, so text(28) is the alphabet followed by ab; a segment put
// in the wrong place changes the output.
std::string text(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>('a' + i % 26));
    return s;
}

struct SegmentCase {
    const char* name;
    std::size_t length;
    std::size_t size;
    int window;
    bool swap;
};
class SegmentedAnswer : public Vntbacnet, public testing::WithParamInterface<SegmentCase> {};
TEST_P(SegmentedAnswer, IsAssembledWhateverTheOrderAndWindow) {
    // The port depends on the window so the cases do not share a socket: windows 1, 3 and 16 give
    // 48331, 48333 and 48346.
    const std::uint16_t port = static_cast<std::uint16_t>(48330 + GetParam().window);
    ScriptedPeer peer(port);
    ASSERT_TRUE(peer.ok);
    const std::string value = text(GetParam().length);
    SegmentedSender sender(stringAck(value), GetParam().size, GetParam().window, GetParam().swap);
    peer.onRequest = [&](ScriptedPeer& p, const Incoming& in) { sender.handle(p, in); };
    const ToolRun r =
        runTool(port, {QStringLiteral("read"), QStringLiteral("127.0.0.3:%1-AIN#1:85").arg(port)});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, value + "\n");
    // The tool must send a NAK exactly when a window arrived out of order, and must still print
    // the whole value.
    EXPECT_EQ(sender.nak, GetParam().swap);
}
// 100 characters in 40-octet segments one at a time; 400 in 30-octet segments three at a time with
// the first window swapped; 1500 in 4-octet segments sixteen at a time, which needs over 256
// segments so that sequence numbers wrap.
INSTANTIATE_TEST_SUITE_P(Table, SegmentedAnswer,
                         testing::Values(SegmentCase{"ThreeSegmentsWindowOne", 100, 40, 1, false},
                                         SegmentCase{"OutOfOrderGetsANak", 400, 30, 3, true},
                                         SegmentCase{"SequenceNumbersWrap", 1500, 4, 16, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Vntbacnet, AnswerOverTheReassemblyCapIsAbortedWithBufferOverflow) {
    constexpr std::uint16_t port = 48350;
    ScriptedPeer peer(port);
    ASSERT_TRUE(peer.ok);
    // About 270000 octets in 1400-octet segments, roughly 193 segments, go past what the tool
    // reassembles, so it must give up with exit code 1 and send an Abort.
    SegmentedSender sender(stringAck(text(270000)), 1400, 16);
    peer.onRequest = [&](ScriptedPeer& p, const Incoming& in) { sender.handle(p, in); };
    const ToolRun r =
        runTool(port, {QStringLiteral("read"), QStringLiteral("127.0.0.3:%1-AIN#1:85").arg(port)});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(r.err.empty());
    // The Abort may arrive after the tool's exit has already been seen, so events are pumped for
    // up to 2 s until it comes.
    ASSERT_TRUE(vnt::test::PumpUntil([&] { return sender.aborted >= 0; }, 2000));
    EXPECT_EQ(sender.aborted, 1); // buffer-overflow
}

struct AnswerCase {
    const char* name;
    const char* apdu; // "II" = the invoke ID
    int rc;
    const char* out;
    const char* err;
};
class ScriptedAnswer : public Vntbacnet, public testing::WithParamInterface<AnswerCase> {};
TEST_P(ScriptedAnswer, PrintsTheResultOrTheStacksText) {
    const std::uint16_t port = 48351;
    ScriptedPeer peer(port);
    ASSERT_TRUE(peer.ok);
    // Answers only confirmed requests; segment acknowledgements and all else are ignored.
    peer.onRequest = [&](ScriptedPeer& p, const Incoming& in) {
        if (type(in.apdu) != 0)
            return;
        // "|" separates APDUs sent at once, one after the other.
        std::string replies = GetParam().apdu;
        char id[4];
        // The invoke ID as two lowercase hex digits, put in place of every II in the script.
        std::snprintf(id, sizeof id, "%02x", static_cast<std::uint8_t>(invoke(in.apdu)));
        for (std::size_t at; (at = replies.find("II")) != std::string::npos;)
            replies.replace(at, 2, id);
        // Splits the script on | and sends each piece as its own APDU. With no bar, bar is the
        // text's end, so the whole script goes out once; start then passes the end and the loop
        // stops.
        for (std::size_t start = 0; start <= replies.size();) {
            const std::size_t bar = std::min(replies.find('|', start), replies.size());
            p.send(hex(replies.substr(start, bar - start)));
            start = bar + 1;
        }
    };
    const ToolRun r =
        runTool(port, {QStringLiteral("read"), QStringLiteral("127.0.0.3:%1-AIN#1:85").arg(port)});
    EXPECT_EQ(r.rc, GetParam().rc);
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, GetParam().err);
}
// In the hostile rows an answer that names another object and property, another service, or
// carries a too-short real must end with exit code 1 and an empty error text. In the ErrorThenIAm
// row, the unrelated I-Am that follows the error changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptedAnswer,
    testing::Values(
        AnswerCase{"Real", "30 II 0c 0c 00 00 00 01 19 55 3e 44 42 91 00 00 3f", 0, "72.5\n", ""},
        // Dates, times and octet strings as the site window gives them to a host, never their
        // raw octets (a NUL must not reach the terminal).
        AnswerCase{"Date", "30 II 0c 0c 00 00 00 01 19 55 3e a4 7e 03 02 ff 3f", 0,
                   "2026-03-02\n", ""},
        AnswerCase{"UnspecifiedDate", "30 II 0c 0c 00 00 00 01 19 55 3e a4 ff 03 ff ff 3f", 0,
                   "*-03-*\n", ""},
        AnswerCase{"Time", "30 II 0c 0c 00 00 00 01 19 55 3e b4 08 05 00 07 3f", 0,
                   "08:05:00.07\n", ""},
        AnswerCase{"OctetString", "30 II 0c 0c 00 00 00 01 19 55 3e 63 00 ab 0d 3f", 0,
                   "00AB0D\n", ""},
        AnswerCase{"Abort", "71 II 04", 1, "", "Abort Reason: segmentation-not-supported (4)\n"},
        AnswerCase{"Reject", "60 II 09", 1, "", "Reject Reason: unrecognized-service (9)\n"},
        AnswerCase{"Error", "50 II 0c 91 02 91 20", 1, "",
                   "Error Class: property (2) - Reason: unknown-property (32)\n"},
        // Hostile answers: nothing but the answer to the question is printed.
        AnswerCase{"AnotherObjectAndProperty",
                   "30 II 0c 0c 00 00 00 02 19 4d 3e 44 42 91 00 00 3f", 1, "",
                   "Error Class: (0) - Reason: (0)\n"},
        AnswerCase{"AnotherService", "30 II 0e 0c 00 00 00 01 19 55 3e 44 42 91 00 00 3f", 1,
                   "", "Error Class: (0) - Reason: (0)\n"},
        AnswerCase{"ShortReal", "30 II 0c 0c 00 00 00 01 19 55 3e 42 42 91 3f", 1, "",
                   "Error Class: (0) - Reason: (0)\n"},
        AnswerCase{"ErrorThenIAm", "50 II 0c 91 02 91 20|10 00 c4 02 00 00 05 22 01 e0 91 03 22 01 04",
                   1, "", "Error Class: property (2) - Reason: unknown-property (32)\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// --json: the same answers as one object a line; a failure also as an object on standard
// output, its text still on standard error. "@" stands for the address asked.
struct JsonCase {
    const char* name;
    const char* apdu; // "II" = the invoke ID
    int rc;
    const char* out;
};
class JsonAnswer : public Vntbacnet, public testing::WithParamInterface<JsonCase> {};
TEST_P(JsonAnswer, IsOneObjectALine) {
    const std::uint16_t port = 48359;
    ScriptedPeer peer(port);
    ASSERT_TRUE(peer.ok);
    peer.onRequest = [&](ScriptedPeer& p, const Incoming& in) {
        if (type(in.apdu) != 0)
            return;
        std::string reply = GetParam().apdu;
        char id[4];
        std::snprintf(id, sizeof id, "%02x", static_cast<std::uint8_t>(invoke(in.apdu)));
        // Only the first II is replaced, which is enough because each script in this table holds
        // one.
        reply.replace(reply.find("II"), 2, id);
        p.send(hex(reply));
    };
    const QString address = QStringLiteral("127.0.0.3:%1-AIN#1:85").arg(port);
    const ToolRun r = runTool(port, {QStringLiteral("--json"), QStringLiteral("read"), address});
    std::string expected = GetParam().out;
    // Puts the address that was asked in place of the @ in the expected line.
    expected.replace(expected.find('@'), 1, address.toStdString());
    EXPECT_EQ(r.rc, GetParam().rc) << r.err;
    EXPECT_EQ(r.out, expected);
}
// The List row expects value to be the host text with the items joined by commas, and values to
// list each item, so a string holding a comma stays one item.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonAnswer,
    testing::Values(
        JsonCase{"Real", "30 II 0c 0c 00 00 00 01 19 55 3e 44 42 91 00 00 3f", 0,
                 R"({"address":"@","command":"read","ok":true,"value":"72.5","values":["72.5"]})"
                 "\n"},
        // A list value: its text as a host gets it, and each item.
        JsonCase{"List", "30 II 0c 0c 00 00 00 01 19 55 3e 21 03 75 04 00 61 2c 62 3f", 0,
                 R"({"address":"@","command":"read","ok":true,"value":"3,a,b",)"
                 R"("values":["3","a,b"]})"
                 "\n"},
        JsonCase{"Error", "50 II 0c 91 02 91 20", 1,
                 R"({"address":"@","command":"read","error":"Error Class: property (2) - )"
                 R"j(Reason: unknown-property (32)","ok":false})j"
                 "\n"},
        JsonCase{"Abort", "71 II 04", 1,
                 R"({"address":"@","command":"read","error":"Abort Reason: )"
                 R"j(segmentation-not-supported (4)","ok":false})j"
                 "\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Vntbacnet, ReadRangePrintsTheLogRecords) {
    constexpr std::uint16_t port = 48352;
    ScriptedPeer peer(port);
    ASSERT_TRUE(peer.ok);
    std::string asked;
    peer.onRequest = [&](ScriptedPeer& p, const Incoming& in) {
        if (type(in.apdu) != 0)
            return;
        // Keeps the request's parameters, without its four header octets, to check how the range
        // was asked for.
        asked = toHex(in.apdu.substr(4));
        std::string ack = hex("30");
        ack.push_back(invoke(in.apdu));
        ack += hex("1a 0c 05 00 00 01 19 83 3a 05 e0 49 02 5e"
                   "0e a4 7e 03 02 01 b4 08 00 00 00 0f 1e 2c 41 ac 00 00 1f 2a 04 00"
                   "0e a4 7e 03 02 01 b4 08 0f 00 00 0f 1e 2c 41 b4 00 00 1f 2a 04 00"
                   "5f 69 01");
        p.send(ack);
    };
    const ToolRun r =
        runTool(port, {QStringLiteral("readrange"), QStringLiteral("127.0.0.3:%1-TRN#1").arg(port),
                       QStringLiteral("2")});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "2026-03-02 08:00:00 21.5\n2026-03-02 08:15:00 22.5\n");
    // By position from the first record (positions count from 1).
    EXPECT_EQ(asked, "0c 05 00 00 01 19 83 3e 21 01 31 02 3f");
    const QString log = QStringLiteral("127.0.0.3:%1-TRN#1").arg(port);
    const ToolRun json = runTool(
        port, {QStringLiteral("--json"), QStringLiteral("readrange"), log, QStringLiteral("2")});
    EXPECT_EQ(json.rc, 0) << json.err;
    const std::string head = R"({"address":")" + log.toStdString() + R"(","command":"readrange",)";
    const std::string first = R"("ok":true,"time":"2026-03-02T08:00:00","value":"21.5"})";
    const std::string second = R"("ok":true,"time":"2026-03-02T08:15:00","value":"22.5"})";
    EXPECT_EQ(json.out, head + first + "\n" + head + second + "\n");
}

// A negative count reads backwards from the last record: the record count first, then the
// range from that position.
TEST_F(Vntbacnet, ReadRangeWithANegativeCountReadsTheLastRecords) {
    constexpr std::uint16_t port = 48357;
    ScriptedPeer peer(port);
    ASSERT_TRUE(peer.ok);
    std::vector<std::string> asked;
    peer.onRequest = [&](ScriptedPeer& p, const Incoming& in) {
        if (type(in.apdu) != 0)
            return;
        // Keeps the service octet as well, because it tells the two requests apart below.
        asked.push_back(toHex(in.apdu.substr(3)));
        std::string ack = hex("30");
        ack.push_back(invoke(in.apdu));
        // Octet 3 is the service choice: 12 is the ReadProperty of the record count, and anything
        // else is answered as the ReadRange.
        if (static_cast<std::uint8_t>(in.apdu[3]) == 12) // record-count: 30
            ack += hex("0c 0c 05 00 00 01 19 8d 3e 21 1e 3f");
        else
            ack += hex("1a 0c 05 00 00 01 19 83 3a 05 e0 49 02 5e"
                       "0e a4 7e 03 02 01 b4 10 00 00 00 0f 1e 2c 41 ac 00 00 1f 2a 04 00"
                       "0e a4 7e 03 02 01 b4 10 0f 00 00 0f 1e 2c 41 b4 00 00 1f 2a 04 00"
                       "5f 69 1e");
        p.send(ack);
    };
    const ToolRun r =
        runTool(port, {QStringLiteral("readrange"), QStringLiteral("127.0.0.3:%1-TRN#1").arg(port),
                       QStringLiteral("-2")});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "2026-03-02 16:00:00 21.5\n2026-03-02 16:15:00 22.5\n");
    // Exactly two requests, so the tool neither asked for the count again nor split the range.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], "0c 0c 05 00 00 01 19 8d");
    EXPECT_EQ(asked[1], "1a 0c 05 00 00 01 19 83 3e 21 1e 31 fe 3f");
}

// A log record of the wrong shape is a decode error, not a value.
TEST_F(Vntbacnet, ReadRangeOfMalformedRecordsFails) {
    constexpr std::uint16_t port = 48358;
    ScriptedPeer peer(port);
    ASSERT_TRUE(peer.ok);
    // One peer serves each malformed answer in turn; onRequest is replaced before every run.
    for (const char* records : {
             // a Real datum of two octets
             "0e a4 7e 03 02 01 b4 08 00 00 00 0f 1e 2a 41 ac 1f 2a 04 00",
             // a time stamp without its time
             "0e a4 7e 03 02 01 0f 1e 2c 41 ac 00 00 1f 2a 04 00",
             // a datum without a time stamp
             "1e 2c 41 ac 00 00 1f 2a 04 00"}) {
        peer.onRequest = [&](ScriptedPeer& p, const Incoming& in) {
            if (type(in.apdu) != 0)
                return;
            std::string ack = hex("30");
            ack.push_back(invoke(in.apdu));
            ack += hex(std::string("1a 0c 05 00 00 01 19 83 3a 05 e0 49 01 5e ") + records +
                       " 5f 69 01");
            p.send(ack);
        };
        const ToolRun r = runTool(port, {QStringLiteral("readrange"),
                                         QStringLiteral("127.0.0.3:%1-TRN#1").arg(port),
                                         QStringLiteral("1")});
        EXPECT_EQ(r.rc, 1) << records;
        EXPECT_EQ(r.out, "") << records;
        // All three shapes give the same decode-failure text and never a partial value.
        EXPECT_EQ(r.err, "Could not read data from panel.\n") << records;
    }
}

TEST_F(Vntbacnet, DeviceBehindARouterIsReachedThroughIt) {
    constexpr std::uint16_t port = 48353;
    ScriptedPeer router(port);
    ASSERT_TRUE(router.ok);
    router.onRequest = [&](ScriptedPeer& p, const Incoming& in) {
        // Answers only a confirmed request routed to network 5, station 0a; the station 10 in the
        // tool's address arrives as that one-octet address.
        if (type(in.apdu) != 0 || in.dnet != 5 || in.dadr != hex("0a"))
            return;
        std::string ack = hex("30");
        ack.push_back(invoke(in.apdu));
        ack += hex("0c 0c 00 00 00 01 19 55 3e 44 41 a4 00 00 3f");
        // The answer carries network 5 and station 0a as its source, the way a router passes an
        // answer on.
        p.send(ack, 5, hex("0a"));
    };
    const ToolRun r = runTool(
        port, {QStringLiteral("read"), QStringLiteral("[127.0.0.3:%1-5]10-AIN#1:85").arg(port)});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "20.5\n");
}

// A device on network 5 named without its router: the tool asks Who-Is-Router-To-Network,
// learns the router from its answer and reaches the device on the retry.
TEST_F(Vntbacnet, DeviceOnAnUnknownNetworkIsFoundThroughWhoIsRouter) {
    constexpr std::uint16_t port = 48356;
    ScriptedPeer router(port);
    ASSERT_TRUE(router.ok);
    int asked = 0;
    router.onNetworkMessage = [&](ScriptedPeer& p, const Incoming& in) {
        if (in.apdu == hex("00 00 05")) { // Who-Is-Router-To-Network 5
            ++asked;
            // The reply is a network-layer message built by hand, so it goes out through sendNpdu
            // without the application header that send adds.
            p.sendNpdu(hex("01 80 01 00 05"));
        }
    };
    router.onRequest = [&](ScriptedPeer& p, const Incoming& in) {
        if (type(in.apdu) != 0 || in.dnet != 5 || in.dadr != hex("0a"))
            return;
        std::string ack = hex("30");
        ack.push_back(invoke(in.apdu));
        ack += hex("0c 0c 00 00 00 01 19 55 3e 44 41 a4 00 00 3f");
        p.send(ack, 5, hex("0a"));
    };
    // The address names only network 5 and station 10, no router.
    const ToolRun r = runTool(port, {QStringLiteral("read"), QStringLiteral("[5]10-AIN#1:85")});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "20.5\n");
    // The tool must ask only once and reuse what it learned for the retry.
    EXPECT_EQ(asked, 1);
}

// Nothing answers: every command says so on standard error and exits with 1.
TEST_F(Vntbacnet, SilentPeerIsReportedAsNoAnswer) {
    constexpr std::uint16_t port = 48354;
    ScriptedPeer peer(port);
    ASSERT_TRUE(peer.ok);
    const QString device = QStringLiteral("127.0.0.3:%1").arg(port);
    const char* const noAnswer = "No answer from the device (2 tries of 500 ms).\n";
    const struct {
        QStringList args;
        std::size_t requests; // as the peer sees them
        const char* err;
    } rows[] = {
        {{QStringLiteral("read"), device + QStringLiteral("-AIN#1")}, 2, noAnswer},
        {{QStringLiteral("write"), device + QStringLiteral("-AOUT#1"), QStringLiteral("42")},
         2,
         noAnswer},
        {{QStringLiteral("readrange"), device + QStringLiteral("-TRN#1"), QStringLiteral("5")},
         2,
         noAnswer},
        {{QStringLiteral("readrange"), device + QStringLiteral("-TRN#1"), QStringLiteral("-5")},
         2,
         noAnswer},
        {{QStringLiteral("ack"), device + QStringLiteral("-AIN#1"), QStringLiteral("1"),
          QStringLiteral("3"), QStringLiteral("2026-03-02T08:00:00"), QStringLiteral("vnt")},
         2,
         noAnswer},
        {{QStringLiteral("whois")}, 1, "No device answered the Who-Is within 500 ms.\n"},
    };
    for (const auto& row : rows) {
        // The peer lives across all rows, so its record of requests is cleared before each run.
        peer.seen.clear();
        const ToolRun r = runTool(port, row.args);
        const std::string what = row.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.rc, 1) << what;
        EXPECT_TRUE(r.out.empty()) << what << ": " << r.out;
        EXPECT_EQ(r.err, row.err) << what;
        // The request and its one retry; a Who-Is once.
        EXPECT_EQ(peer.seen.size(), row.requests) << what;
    }
    // readm prints a line per address, each saying that nothing answered.
    const ToolRun r = runTool(port, {QStringLiteral("readm"), device + QStringLiteral("-AIN#1"),
                                     device + QStringLiteral("-AIN#2")});
    EXPECT_EQ(r.rc, 1);
    // readm reports each address on standard output with an ERROR prefix instead of on standard
    // error.
    EXPECT_EQ(r.out, std::string("ERROR: ") + noAnswer + "ERROR: " + noAnswer);
    // With --json the failure is also an object on standard output.
    const ToolRun j = runTool(port, {QStringLiteral("--json"), QStringLiteral("whois")});
    EXPECT_EQ(j.rc, 1);
    EXPECT_EQ(j.out, R"({"command":"whois","error":"No device answered the Who-Is within 500 ms.",)"
                     R"("ok":false})"
                     "\n");
}

TEST_F(Vntbacnet, BadArgumentsExitWithTwo) {
    for (const QStringList& args :
         {QStringList{QStringLiteral("read")}, QStringList{QStringLiteral("fly")},
          QStringList{QStringLiteral("read"), QStringLiteral("nonsense")},
          QStringList{QStringLiteral("whois"), QStringLiteral("9"), QStringLiteral("1")},
          QStringList{QStringLiteral("readrange"), QStringLiteral("1-TRN#1"),
                      QStringLiteral("0")}}) {
        // Nothing is bound to this port here; each argument list must be refused with exit code 2
        // and some text on standard error.
        const ToolRun r = runTool(48355, args);
        EXPECT_EQ(r.rc, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(r.err.empty());
    }
    // A wrong option or command is named.
    for (const char* wrong : {"--jsn", "fly"}) {
        const ToolRun r = runTool(48355, {QString::fromLatin1(wrong), QStringLiteral("read")});
        EXPECT_EQ(r.rc, 2) << wrong;
        EXPECT_TRUE(r.out.empty()) << wrong;
        EXPECT_NE(r.err.find(wrong), std::string::npos) << r.err;
    }
}

// A value text that gives no value for the property is refused: exit code 2, the reason on
// standard error, and nothing reaches the device.
TEST_F(Vntbacnet, WriteOfAValueTextThatGivesNoValueSendsNothing) {
    const std::uint16_t port = 48356;
    ScriptedPeer peer(port);
    ASSERT_TRUE(peer.ok);
    const auto at = [&](const char* object) {
        return QStringLiteral("127.0.0.3:%1-%2").arg(port).arg(QLatin1String(object));
    };
    // The 70000-character value has no fixed message in its row; only the start of the error text
    // is checked for it.
    const std::string longText(70000, 'x');
    const struct {
        QString address;
        const char* value;
        const char* err;
    } rows[] = {
        {at("AOUT#1"), "72,5", "vntbacnet: The value \"72,5\" is not a number.\n"},
        {at("AOUT#1"), "abc", "vntbacnet: The value \"abc\" is not a number.\n"},
        {at("MSV#1"), "2.5", "vntbacnet: The value \"2.5\" is not a whole number of 0 or more.\n"},
        {at("BOUT#1"), "Running",
         "vntbacnet: The value \"Running\" is not a binary state (0, 1, TRUE, FALSE, ON, OFF).\n"},
        {at("AOUT#1:85.7"), longText.c_str(), nullptr},
    };
    for (const auto& row : rows) {
        const ToolRun r = runTool(port, {QStringLiteral("write"), row.address,
                                         QString::fromLatin1(row.value)});
        EXPECT_EQ(r.rc, 2) << row.value;
        EXPECT_TRUE(r.out.empty());
        if (row.err)
            EXPECT_EQ(r.err, row.err);
        else
            EXPECT_EQ(r.err.rfind("vntbacnet: The request is too long for the device: ", 0), 0u)
                << r.err.substr(0, 80);
    }
    // Across all rows the peer must never have received a datagram.
    EXPECT_TRUE(peer.seen.empty());
}

// With --json every failure is an object on standard output, a wrong command line and a link
// that cannot open included; the text on standard error and the exit code stay as they are.
TEST_F(Vntbacnet, EveryFailureIsAJsonObjectUnderJson) {
    constexpr std::uint16_t port = 48365;
    const QString device = QStringLiteral("127.0.0.3:%1").arg(port);
    const struct {
        QStringList args;
        int rc;
        const char* out;
    } rows[] = {
        {{QStringLiteral("read")},
         2,
         R"({"command":"read","error":"Wrong arguments; see vntbacnet --help.","ok":false})"},
        {{QStringLiteral("fly")}, 2, R"({"error":"unknown command fly","ok":false})"},
        {{QStringLiteral("--jsn"), QStringLiteral("read")},
         2,
         R"({"error":"unknown option --jsn","ok":false})"},
        {{QStringLiteral("--timeout"), QStringLiteral("5"), QStringLiteral("read")},
         2,
         R"({"error":"Wrong arguments; see vntbacnet --help.","ok":false})"},
        {{QStringLiteral("read"), QStringLiteral("nonsense")},
         2,
         R"({"command":"read","error":"Invalid point address: nonsense","ok":false})"},
        {{QStringLiteral("whois"), QStringLiteral("9"), QStringLiteral("1")},
         2,
         R"({"command":"whois","error":"Wrong arguments; see vntbacnet --help.","ok":false})"},
        {{QStringLiteral("write"), device + QStringLiteral("-AOUT#1"), QStringLiteral("abc")},
         2,
         R"({"command":"write","error":"The value \"abc\" is not a number.","ok":false})"},
    };
    for (const auto& row : rows) {
        const std::string what = row.args.join(QLatin1Char(' ')).toStdString();
        // Each row runs twice, without and with --json, so the standard error and exit code of the
        // two runs can be compared.
        const ToolRun plain = runTool(port, row.args);
        const ToolRun r = runTool(port, QStringList{QStringLiteral("--json")} + row.args);
        EXPECT_EQ(r.rc, row.rc) << what;
        EXPECT_EQ(r.out, std::string(row.out) + "\n") << what;
        // Standard error says what it said without --json.
        EXPECT_EQ(r.err, plain.err) << what;
        EXPECT_EQ(plain.rc, row.rc) << what;
        EXPECT_TRUE(plain.out.empty()) << what;
    }
    // A local port held by another program: the link does not open.
    QUdpSocket holder;
    // Holding the tool's own local address and port without sharing makes the tool's bind fail, so
    // its link cannot open.
    ASSERT_TRUE(holder.bind(QHostAddress(QStringLiteral("127.0.0.2")), port,
                            QUdpSocket::DontShareAddress));
    const ToolRun r = runTool(port, {QStringLiteral("--json"), QStringLiteral("read"),
                                     device + QStringLiteral("-AIN#1")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_FALSE(r.err.empty());
    const std::string head = R"({"command":"read","error":"BACnet/IP Error: )";
    // Only the start and the end of the line are checked, because the test does not fix the
    // wording of the socket error.
    EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    EXPECT_TRUE(r.out.ends_with(R"(","ok":false})" "\n")) << r.out;
}

// The npm BACnet stack as the device.
class NpmDevice : public Vntbacnet {
protected:
    // Starts the node script as device 5 on the peer's loopback address and the given port, with
    // broadcasts going to the tool's address. It then waits up to 10 s for the script's first line
    // to read READY. The dependencies under tests/npm must be installed first.
    void start(std::uint16_t port) {
        port_ = port;
        const QString dir = QStringLiteral(VNT_SOURCE_DIR "/tests/npm");
        ASSERT_TRUE(QFile::exists(dir + QStringLiteral("/node_modules/@bacnet-js/client")))
            << "npm ci in tests/npm has not run";
        node.setWorkingDirectory(dir);
        node.start(QStringLiteral("node"),
                   {QStringLiteral("device.js"), QStringLiteral("--interface"),
                    QStringLiteral("127.0.0.3"), QStringLiteral("--port"), QString::number(port),
                    QStringLiteral("--broadcast"), QStringLiteral("127.0.0.2:%1").arg(port),
                    QStringLiteral("--device"), QStringLiteral("5")});
        ASSERT_TRUE(node.waitForReadyRead(10000));
        ASSERT_EQ(node.readLine().trimmed(), QByteArray("READY"));
    }
    // Stops the node process after each test so that it does not outlive the test.
    void TearDown() override {
        node.terminate();
        node.waitForFinished(3000);
    }
    QString at(const char* object) const {
        return QStringLiteral("127.0.0.3:%1-%2").arg(port_).arg(QLatin1String(object));
    }
    QProcess node;
    std::uint16_t port_ = 0;
};

TEST_F(NpmDevice, WhoIsListsTheDevice) {
    start(48360);
    ToolRun r = runTool(port_, {QStringLiteral("whois")});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "Device #5 / Network: 0 / Address: 127.0.0.3:48360 / Vendor ID: 260 / "
                     "Segmentation: Yes / Max APDU Length: 1482\n");
    // With the range 6 to 10, device 5 does not answer.
    r = runTool(port_, {QStringLiteral("whois"), QStringLiteral("6"), QStringLiteral("10")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err, "No device answered the Who-Is within 500 ms.\n");
}

TEST_F(NpmDevice, ReadWriteAndReadBack) {
    start(48361);
    ToolRun r = runTool(port_, {QStringLiteral("read"), at("AIN#1:85")});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "70.5\n");
    r = runTool(port_, {QStringLiteral("write"), at("AOUT#1:85"), QStringLiteral("42.25"),
                        QStringLiteral("8")});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "OK\n");
    r = runTool(port_, {QStringLiteral("read"), at("AOUT#1")});
    EXPECT_EQ(r.out, "42.25\n");
    r = runTool(port_, {QStringLiteral("read"), at("AIN#999")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "Error Class: object (1) - Reason: unknown-object (31)\n");
    // The node script's output is expected to show the write with priority 8, the tool's last
    // argument.
    const QByteArray written = node.readAll();
    EXPECT_TRUE(written.contains("\"priority\":8")) << written.toStdString();
}

TEST_F(NpmDevice, JsonAnswersSplitTheFields) {
    start(48364);
    ToolRun r = runTool(port_, {QStringLiteral("--json"), QStringLiteral("whois")});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, R"({"address":"127.0.0.3:48364","command":"whois","device":5,"maxApdu":1482,)"
                     R"("network":0,"ok":true,"segmentation":"Yes","vendorId":260})"
                     "\n");
    r = runTool(
        port_, {QStringLiteral("--json"), QStringLiteral("readm"), at("AIN#1:85"), at("AIN#1:99")});
    // readm exits with 1 when any address fails, yet still prints one object per address.
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, R"({"address":"127.0.0.3:48364-AIN#1:85","command":"readm","ok":true,)"
                     R"("value":"70.5","values":["70.5"]})"
                     "\n"
                     R"({"address":"127.0.0.3:48364-AIN#1:99","command":"readm","error":"Error )"
                     R"j(Class: property (2) - Reason: unknown-property (32)","ok":false})j"
                     "\n");
    r = runTool(port_, {QStringLiteral("--json"), QStringLiteral("write"), at("AOUT#1:85"),
                        QStringLiteral("42.25"), QStringLiteral("8")});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, R"({"address":"127.0.0.3:48364-AOUT#1:85","command":"write","ok":true,)"
                     R"("priority":8,"value":"42.25"})"
                     "\n");
}

TEST_F(NpmDevice, ReadMultipleOfAHundredPropertiesInOneCall) {
    start(48362);
    QStringList args = {QStringLiteral("readm")};
    std::string expected;
    // One object with a hundred properties: the npm stack answers only what fits one APDU.
    for (int i = 0; i < 100; ++i) {
        args << at("AVAL#1:") + QString::number(1000 + i);
        // Property 1000 + i is expected to read i.5, so the hundred lines must come back in the
        // order they were asked.
        expected += std::to_string(i) + ".5\n";
    }
    ToolRun r = runTool(port_, args);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    // One failing address in the middle still leaves the lines before and after it in place.
    r = runTool(port_, {QStringLiteral("readm"), at("AIN#1:85"), at("AIN#1:99"), at("AIN#2:77")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out,
              "70.5\nERROR: Error Class: property (2) - Reason: unknown-property (32)\nZone 2\n");
}

TEST_F(NpmDevice, AcknowledgeAlarmCarriesTheFullInstance) {
    start(48363);
    const ToolRun r = runTool(port_, {QStringLiteral("ack"), at("AIN#70000"), QStringLiteral("3"),
                                      QStringLiteral("3"), QStringLiteral("2026-03-02T08:00:00"),
                                      QStringLiteral("operator")});
    EXPECT_EQ(r.rc, 0) << r.err;
    QByteArray lines;
    // The ack reaches the node script's output asynchronously, so output is collected for up to 3
    // s until an ack line appears.
    vnt::test::PumpUntil(
        [&] {
            lines += node.readAll();
            return lines.contains("\"ack\"");
        },
        3000);
    // The event object's instance of 70000 must arrive whole.
    EXPECT_TRUE(lines.contains("\"eventObjectId\":{\"type\":0,\"instance\":70000}"))
        << lines.toStdString();
    EXPECT_TRUE(lines.contains("\"acknowledgedProcessId\":3"));
    EXPECT_TRUE(lines.contains("\"acknowledgeSource\":\"operator\""));
}

} // namespace
