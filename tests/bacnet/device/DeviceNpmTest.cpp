/*
 * Runs the driver's BACnet stack against Node.js scripts in tests/npm, which use independent
 * BACnet libraries, over loopback UDP. Each test builds a Station, which wires the data link,
 * network, application and device together, and starts a node process through the NpmPeer fixture.
 * In the client tests the script finds and reads our device, then prints one JSON object that the
 * test checks after the process exits. In the device tests the script prints READY, and our device
 * then makes synchronous reads, writes and alarm acknowledgements against it, which are checked
 * through return values, device callbacks and the script's output lines. Each test uses a distinct
 * port.
 */
#include "BACnetDataLinkBIP.h"
#include "BACnetDevice.h"
#include "BACnetNames.h"
#include "BACnetValueList.h"
#include "BipTestGuard.h"
#include "PumpUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <gtest/gtest.h>

// The driver's stack against an independent BACnet stack from the npm registry, over loopback:
// our station on 127.0.0.2, the npm stack on 127.0.0.3, both on the same port, each the
// other's broadcast target.
using namespace vnt::bacnet;

namespace {

// Builds the single QCoreApplication on the first call and returns it on every later call. argc
// and argv are static because Qt requires them to stay valid for as long as the application object
// exists.
QCoreApplication& qapp() {
    static int argc = 1;
    static char name[] = "bacnet_device_npm_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// VNT_SOURCE_DIR comes from the build, so the scripts and their node_modules are found no matter
// which directory the test runs in.
const QString NpmDir = QStringLiteral(VNT_SOURCE_DIR "/tests/npm");

struct Station {
    explicit Station(std::uint16_t port, const QString& broadcast = QStringLiteral("127.0.0.3")) {
        link.SetUDPPort(port);
        link.SetLocalHost(QStringLiteral("127.0.0.2"));
        link.SetBroadcastTarget(broadcast);
        network.SetDataLink(&link);
        // Instance 998 and vendor 777 are the values the scripts are asked for and the tests later
        // compare against.
        device.SetObjectIdentifier(998);
        device.SetVendorIdentifier(777);
        device.ObjectName = "VntBACnetServer";
        device.Description = "BACnet Server";
        device.ApplicationSoftwareVersion = "1.6";
        device.FirmwareRevision = "0";
        // A short APDU timeout and a single retry keep unanswered requests from holding a test for
        // long.
        device.SetAPDUTimeout(1000);
        device.SetNumberOfAPDURetries(1);
    }
    // Starts the link with the test helper, then connects the link and then the device. If the
    // helper fails it returns false and fills why, which the tests print together with the link's
    // LastError.
    bool start(std::string& why) {
        if (!test::StartTestBipLink(link, &why))
            return false;
        link.Connect(false);
        return device.Connect(true);
    }
    // The members are declared in dependency order: each one is constructed after the object it is
    // given a pointer to, and destroyed before it.
    TBACnetDataLinkBIP link;
    TBACnetNetwork network;
    TBACnetApplication app{&network};
    TBACnetDevice device{&app};
};

class NpmPeer : public testing::Test {
protected:
    // The application object has to exist before any QProcess or link is used. Each test stops at
    // once with a hint if the npm packages were never installed.
    void SetUp() override {
        qapp();
        ASSERT_TRUE(QFile::exists(NpmDir + QStringLiteral("/node_modules/@bacnet-js/client")))
            << "npm ci in tests/npm has not run";
    }
    // A script that is still running is asked to stop, and the test waits up to 3 s for it, so it
    // does not outlive the test or keep holding the port.
    void TearDown() override {
        if (node.state() != QProcess::NotRunning) {
            node.terminate();
            node.waitForFinished(3000);
        }
    }
    // Runs node from the search path with NpmDir as its working directory, so the script resolves
    // its node_modules. Keeping stdout and stderr separate keeps the JSON result free of
    // diagnostics, and stderr is shown only when the exit code is wrong.
    void startNode(const QStringList& args) {
        node.setWorkingDirectory(NpmDir);
        node.setProcessChannelMode(QProcess::SeparateChannels);
        node.start(QStringLiteral("node"), args);
        ASSERT_TRUE(node.waitForStarted(5000));
    }
    QProcess node;
};

// The @bacnet-js client finds device 998 by broadcasting to our address. It then reads each
// property of DevicePropertyList singly, and all of them in one ReadPropertyMultiple, and exits
// after printing its results.
TEST_F(NpmPeer, NpmClientFindsUsAndReadsEveryDeviceProperty) {
    constexpr std::uint16_t port = 48320;
    Station us(port);
    std::string why;
    ASSERT_TRUE(us.start(why)) << why << us.link.LastError();
    QStringList props;
    // The property identifiers go to the script as decimal numbers joined by commas.
    for (std::uint32_t p : DevicePropertyList())
        props << QString::number(p);
    startNode({QStringLiteral("client.js"), QStringLiteral("--interface"),
               QStringLiteral("127.0.0.3"), QStringLiteral("--port"), QString::number(port),
               QStringLiteral("--broadcast"), QStringLiteral("127.0.0.2:%1").arg(port),
               QStringLiteral("--target"), QStringLiteral("127.0.0.2:%1").arg(port),
               QStringLiteral("--device"), QStringLiteral("998"), QStringLiteral("--properties"),
               props.join(QLatin1Char(','))});
    // The wait runs through PumpUntil and checks the process state, while our station has to keep
    // answering the script's requests. The 60 s limit covers discovery, every single read and the
    // segmented reply.
    ASSERT_TRUE(vnt::test::PumpUntil([&] { return node.state() == QProcess::NotRunning; }, 60000));
    const QByteArray out = node.readAllStandardOutput();
    // A non-zero exit fails the test and prints both of the script's output streams.
    ASSERT_EQ(node.exitCode(), 0) << out.toStdString() << node.readAllStandardError().toStdString();
    const QJsonObject result = QJsonDocument::fromJson(out).object();
    EXPECT_EQ(result[QStringLiteral("iAm")][QStringLiteral("deviceId")].toInt(), 998);
    EXPECT_EQ(result[QStringLiteral("iAm")][QStringLiteral("vendorId")].toInt(), 777);
    const QJsonObject reads = result[QStringLiteral("reads")].toObject();
    // Any read that the script recorded as failed appears under "errors", printed as JSON.
    EXPECT_TRUE(result[QStringLiteral("errors")].toObject().isEmpty())
        << QJsonDocument(result[QStringLiteral("errors")].toObject()).toJson().toStdString();
    // One entry in reads per property that was asked for. The keys are the decimal property
    // identifiers.
    EXPECT_EQ(static_cast<std::size_t>(reads.size()), DevicePropertyList().size());
    // Properties 77, 120 and 62 have to come back as the object name and vendor set in Station,
    // and as the link's own MaxAPDULength.
    EXPECT_EQ(reads[QStringLiteral("77")].toArray().at(0).toString(),
              QStringLiteral("VntBACnetServer"));
    EXPECT_EQ(reads[QStringLiteral("120")].toArray().at(0).toInt(), 777);
    EXPECT_EQ(reads[QStringLiteral("62")].toArray().at(0).toInt(), us.link.MaxAPDULength());
    // ReadPropertyMultiple of everything, answered in 128-octet segments the npm stack put
    // together again.
    const QJsonArray multiple = result[QStringLiteral("multiple")].toArray();
    // One result, because the ReadPropertyMultiple named only our device object.
    ASSERT_EQ(multiple.size(), 1);
    const QJsonArray values = multiple.at(0)[QStringLiteral("values")].toArray();
    ASSERT_EQ(static_cast<std::size_t>(values.size()), DevicePropertyList().size());
    // The values come back in exactly the order of DevicePropertyList.
    for (qsizetype i = 0; i < values.size(); ++i)
        EXPECT_EQ(values.at(i)[QStringLiteral("id")].toInt(),
                  static_cast<int>(DevicePropertyList()[static_cast<std::size_t>(i)]));
    // Since the ids match DevicePropertyList position by position, the value at position 16 is the
    // one the test expects to carry the object name.
    EXPECT_EQ(values.at(16)[QStringLiteral("value")].toArray().at(0).toString(),
              QStringLiteral("VntBACnetServer"));
}

// Here the script is device 5 and sends event notifications to our address. Our station starts
// only after READY, so the Who-Is sent by Connect reaches a peer that is already listening.
TEST_F(NpmPeer, OurDeviceUsesTheNpmDeviceAndTakesItsAlarms) {
    constexpr std::uint16_t port = 48321;
    startNode({QStringLiteral("device.js"), QStringLiteral("--interface"),
               QStringLiteral("127.0.0.3"), QStringLiteral("--port"), QString::number(port),
               QStringLiteral("--broadcast"), QStringLiteral("127.0.0.2:%1").arg(port),
               QStringLiteral("--device"), QStringLiteral("5"), QStringLiteral("--notify"),
               QStringLiteral("127.0.0.2:%1").arg(port)});
    // The first line of stdout must be READY. The test fails if none arrives within 10 s.
    ASSERT_TRUE(node.waitForReadyRead(10000));
    ASSERT_EQ(node.readLine().trimmed(), QByteArray("READY"));
    Station us(port);
    std::vector<TBACnetPDU> notifications;
    // The handler is set before start so that no notification arriving during connection is lost.
    // It copies each PDU for later inspection.
    us.device.OnNotificationReceived = [&](TBACnetDevice&, const TBACnetPDU& p) {
        notifications.push_back(p);
    };
    std::string why;
    ASSERT_TRUE(us.start(why)) << why << us.link.LastError();
    // Connect sent Who-Is; the npm device answers with I-Am.
    ASSERT_TRUE(vnt::test::PumpUntil([&] { return !us.device.Bindings().empty(); }, 5000));
    // The binding comes from the npm device's I-Am. Its instance and vendor are the ones the
    // script was set up with.
    const TBindingRecord& b = us.device.Bindings()[0];
    EXPECT_EQ(b.instance, 5u);
    EXPECT_EQ(b.vendorId, 260u);
    ASSERT_TRUE(vnt::test::PumpUntil([&] { return !notifications.empty(); }, 5000));
    EXPECT_EQ(notifications[0].serviceChoice, ServiceUnconfirmedEventNotification);
    // A notification is expected to carry context item 2. index is -1 when FindContextValue finds
    // nothing.
    const auto eventObject = FindContextValue(*notifications[0].values, ItemContext, 2, {});
    EXPECT_GE(eventObject.index, 0);

    // Point addresses take the form "host:port-TYPE#instance". All requests below go to the npm
    // device at this host and port.
    const std::string at = "127.0.0.3:" + std::to_string(port);
    const TSyncAnswer read = us.device.SyncReadProperties({at + "-AIN#1", "85"});
    ASSERT_EQ(read.type, PduComplexAck) << LastErrorText();
    EXPECT_EQ(PropertyValueText(PropertyValueOf(*read.values)), "70.5");

    // Two properties of the same object, read through SyncReadPoints in one ReadPropertyMultiple.
    // The results follow the order of points.
    std::vector<ObjectAddress> points(2);
    ASSERT_TRUE(ParseObjectAddress(at + "-AIN#2:85", points[0]));
    ASSERT_TRUE(ParseObjectAddress(at + "-AIN#2:77", points[1]));
    const TSyncAnswer multiple = us.device.SyncReadPoints(points);
    ASSERT_EQ(multiple.type, PduComplexAck) << LastErrorText();
    const auto results = ParseReadPropertyMultipleAck(*multiple.values);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(PropertyValueText(results[0].value), "71");
    EXPECT_EQ(PropertyValueText(results[1].value), "Zone 2");

    // The read after the write shows that the peer stored 72.5.
    EXPECT_EQ(us.device.SyncWriteProperty({at + "-AOUT#1", "85", "72.5"}), PduSimpleAck);
    const TSyncAnswer back = us.device.SyncReadProperties({at + "-AOUT#1", "85"});
    EXPECT_EQ(PropertyValueText(PropertyValueOf(*back.values)), "72.5");

    // Instance 500 does not exist on the peer. The error must produce the same text as
    // ErrorClassText(1, 31).
    EXPECT_EQ(us.device.SyncReadProperties({at + "-AIN#500", "85"}).type, PduError);
    EXPECT_EQ(LastErrorText(), ErrorClassText(1, 31));

    // Instance 70000 does not fit in 16 bits, so this checks that the full 22-bit instance reaches
    // the peer.
    AlarmAcknowledgement ack;
    ack.processId = 3;
    ack.eventState = 3;
    ack.timeStamp = {2026, 3, 2, 8, 0, 0, 0};
    ack.ackTime = {2026, 3, 2, 8, 1, 0, 0};
    ack.source = "operator";
    EXPECT_EQ(us.device.SyncAcknowledgeAlarm(at + "-AIN#70000", ack), PduSimpleAck);
    // The script prints one line per event it handles. The first wait ensures output has started.
    // The second collects everything until the "ack" record appears, or 3 s pass.
    ASSERT_TRUE(vnt::test::PumpUntil(
        [&] { return node.canReadLine() && node.bytesAvailable() > 0; }, 3000));
    QByteArray lines;
    vnt::test::PumpUntil(
        [&] {
            lines += node.readAll();
            return lines.contains("\"ack\"");
        },
        3000);
    // The script's log has to show the instance and acknowledging source it decoded, and the
    // earlier write of 72.5.
    EXPECT_TRUE(lines.contains("\"instance\":70000")) << lines.toStdString();
    EXPECT_TRUE(lines.contains("\"acknowledgeSource\":\"operator\"")) << lines.toStdString();
    EXPECT_TRUE(lines.contains("\"value\":72.5")) << lines.toStdString();
    // Every synchronous request returned its pending slot.
    EXPECT_EQ(us.device.PendingCount(), 0u);
}

// The second npm stack (node-bacnet 0.2.4, on 127.0.0.4) as a client: Who-Is, reads, and a
// ReadPropertyMultiple of everything that we answer in segments of its 128-octet maximum. Its
// segment acknowledgements carry the server bit of the wrong side; they are taken, so every
// segment goes out and our transaction ends. (That version acknowledges every segment but does
// not hand the reassembled answer to its caller: its call ends by its own timeout.)
TEST_F(NpmPeer, NodeBacnetClientFindsUsReadsAndAcknowledgesOurSegments) {
    // SetUp only checks @bacnet-js/client, so this test checks for node-bacnet on its own.
    ASSERT_TRUE(QFile::exists(NpmDir + QStringLiteral("/node_modules/node-bacnet")))
        << "npm ci in tests/npm has not run";
    constexpr std::uint16_t port = 48322;
    Station us(port, QStringLiteral("127.0.0.4"));
    std::vector<std::string> unfinished;
    // The device logs a text containing "without completion" when a transaction ends unfinished.
    // The test collects those texts and expects none.
    us.device.OnLog = [&](TBACnetDevice&, const std::string& text, int) {
        if (text.find("without completion") != std::string::npos)
            unfinished.push_back(text);
    };
    std::size_t segments = 0;
    std::size_t largest = 0;
    bool lastSent = false;
    std::string why;
    ASSERT_TRUE(us.start(why)) << why << us.link.LastError();
    // The hook is set after start, so only packets sent during the node session are counted.
    us.link.OnLog = [&](TBACnetDataLink&, const std::string& text, int) {
        // "SendPacket: [81][0a]..." of a segmented ComplexACK: APDU type octet 0x3c / 0x38.
        if (text.rfind("SendPacket: ", 0) != 0)
            return;
        // Each octet is logged as four characters "[xx]" after the 12-character "SendPacket: "
        // prefix. For example, a 60-octet packet gives 12 + 240 characters, and (252 - 12) / 4 =
        // 60.
        const std::size_t octets = (text.size() - 12) / 4;
        // Skips 6 octets of BVLL and NPCI, at 4 characters each, to reach the APDU's first octet.
        const std::string type = text.substr(12 + 6 * 4, 4);
        // 0x3c is a segment with more to follow and 0x38 is the final segment. Both cases of hex
        // digits are accepted.
        if (type == "[3c]" || type == "[38]" || type == "[3C]") {
            ++segments;
            lastSent = lastSent || type == "[38]";
            // Removes the 6 header octets, leaving the APDU length that is compared against the
            // peer's 128-octet limit.
            largest = std::max(largest, octets - 6); // BVLL 4, NPCI 2
        }
    };
    startNode({QStringLiteral("node-bacnet-client.js"), QStringLiteral("--interface"),
               QStringLiteral("127.0.0.4"), QStringLiteral("--port"), QString::number(port),
               QStringLiteral("--broadcast"), QStringLiteral("127.0.0.2:%1").arg(port),
               QStringLiteral("--target"), QStringLiteral("127.0.0.2:%1").arg(port),
               QStringLiteral("--device"), QStringLiteral("998"), QStringLiteral("--properties"),
               QStringLiteral("75,77,120,62")});
    ASSERT_TRUE(vnt::test::PumpUntil([&] { return node.state() == QProcess::NotRunning; }, 60000));
    const QByteArray out = node.readAllStandardOutput();
    ASSERT_EQ(node.exitCode(), 0) << out.toStdString() << node.readAllStandardError().toStdString();
    const QJsonObject result = QJsonDocument::fromJson(out).object();
    EXPECT_EQ(result[QStringLiteral("iAm")][QStringLiteral("deviceId")].toInt(), 998);
    EXPECT_EQ(result[QStringLiteral("iAm")][QStringLiteral("vendorId")].toInt(), 777);
    const QJsonObject reads = result[QStringLiteral("reads")].toObject();
    EXPECT_EQ(reads[QStringLiteral("77")].toArray().at(0).toString(),
              QStringLiteral("VntBACnetServer"));
    EXPECT_EQ(reads[QStringLiteral("120")].toArray().at(0).toInt(), 777);
    EXPECT_EQ(reads[QStringLiteral("62")].toArray().at(0).toInt(), us.link.MaxAPDULength());
    // Property 75 comes back as an object whose instance field is ours.
    EXPECT_EQ(reads[QStringLiteral("75")].toArray().at(0)[QStringLiteral("instance")].toInt(),
              998);
    // Our side of the segmented answer: several segments up to the last one (sent only after
    // the acknowledgement of the one before), none above the peer's 128 octets, and the
    // transaction ended without a timeout.
    EXPECT_GE(segments, 2u);
    EXPECT_TRUE(lastSent);
    EXPECT_LE(largest, 128u);
    EXPECT_TRUE(unfinished.empty()) << unfinished.front();
    // No transaction of ours is still open after the segmented answer.
    EXPECT_EQ(us.app.OpenTransactionCount(), 0u);
}

// Our device against the node-bacnet device: Who-Is, reads, writes of each value type (seen by
// the peer), and its error.
TEST_F(NpmPeer, OurDeviceReadsAndWritesTheNodeBacnetDevice) {
    // The node-bacnet device is instance 6 on 127.0.0.4. Our station's broadcast target is that
    // address, so that Connect's Who-Is reaches it.
    ASSERT_TRUE(QFile::exists(NpmDir + QStringLiteral("/node_modules/node-bacnet")))
        << "npm ci in tests/npm has not run";
    constexpr std::uint16_t port = 48323;
    startNode({QStringLiteral("node-bacnet-device.js"), QStringLiteral("--interface"),
               QStringLiteral("127.0.0.4"), QStringLiteral("--port"), QString::number(port),
               QStringLiteral("--broadcast"), QStringLiteral("127.0.0.2:%1").arg(port),
               QStringLiteral("--device"), QStringLiteral("6")});
    ASSERT_TRUE(node.waitForReadyRead(10000));
    ASSERT_EQ(node.readLine().trimmed(), QByteArray("READY"));
    Station us(port, QStringLiteral("127.0.0.4"));
    std::string why;
    ASSERT_TRUE(us.start(why)) << why << us.link.LastError();
    ASSERT_TRUE(vnt::test::PumpUntil([&] { return !us.device.Bindings().empty(); }, 5000));
    const TBindingRecord& b = us.device.Bindings()[0];
    EXPECT_EQ(b.instance, 6u);
    EXPECT_EQ(b.vendorId, 261u);
    // The binding's segmentation is 0, as given in the peer's I-Am.
    EXPECT_EQ(b.segmentation, 0u);

    const std::string at = "127.0.0.4:" + std::to_string(port);
    struct Read {
        const char* object;
        const char* property;
        const char* text;
    } reads[] = {{"-AIN#1", "85", "20.25"}, {"-AIN#3", "77", "Room 3"}, {"-MSV#1", "85", "2"}};
    for (const Read& r : reads) {
        const TSyncAnswer answer = us.device.SyncReadProperties({at + r.object, r.property});
        ASSERT_EQ(answer.type, PduComplexAck) << r.object << LastErrorText();
        EXPECT_EQ(PropertyValueText(PropertyValueOf(*answer.values)), r.text) << r.object;
    }
    // The fourth item is the write priority, here 8.
    EXPECT_EQ(us.device.SyncWriteProperty({at + "-AOUT#1", "85", "12.5", "8"}), PduSimpleAck);
    EXPECT_EQ(us.device.SyncWriteProperty({at + "-BOUT#1", "85", "ON"}), PduSimpleAck);
    const TSyncAnswer back = us.device.SyncReadProperties({at + "-AOUT#1", "85"});
    ASSERT_EQ(back.type, PduComplexAck);
    EXPECT_EQ(PropertyValueText(PropertyValueOf(*back.values)), "12.5");
    QByteArray lines;
    // Collects the script's output until both writes are logged, or 3 s pass.
    vnt::test::PumpUntil(
        [&] {
            lines += node.readAll();
            return lines.count("\"write\"") >= 2;
        },
        3000);
    // The peer logs the decoded request: the real arrived with application tag 4 at priority 8,
    // and "ON" arrived as tag 9 with value 1.
    EXPECT_TRUE(lines.contains("\"priority\":8,\"values\":[{\"type\":4,\"value\":12.5}]"))
        << lines.toStdString();
    EXPECT_TRUE(lines.contains("\"values\":[{\"type\":9,\"value\":1}]")) << lines.toStdString();

    // Instance 9 does not exist on the peer, and the error text matches the @bacnet-js case.
    EXPECT_EQ(us.device.SyncReadProperties({at + "-AIN#9", "85"}).type, PduError);
    EXPECT_EQ(LastErrorText(), ErrorClassText(1, 31));
    EXPECT_EQ(us.device.PendingCount(), 0u);
}

} // namespace
