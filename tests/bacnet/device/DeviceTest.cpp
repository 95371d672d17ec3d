/*
 * Unit tests for TBACnetDevice, run on a virtual clock against StackFixture. A test sends APDU hex
 * as a peer with s.peer and compares what the device sent, read back through out() or sentRaw().
 * They cover Who-Is and I-Am handling, bindings and routes, when requests may be segmented, the
 * device's own ReadProperty and ReadPropertyMultiple answers, how written values are encoded and
 * why writes are refused, alarm acknowledgements, pending slots, and how synchronous waits end.
 * Synchronous calls block until done, so the fixture's script() queues answers in advance. A timer
 * then feeds each answer back after the request has gone out.
 */
#include "BACnetDevice.h"
#include "BACnetNames.h"
#include "BACnetValueList.h"
#include "Clock.h"
#include "StackFixture.h"
#include "VirtualClock.h"

#include <QCoreApplication>
#include <deque>
#include <gtest/gtest.h>

using namespace vnt::bacnet;
using namespace vnt::bacnet::test;
using vnt::test::hex;
using vnt::test::toHex;

namespace {

// Builds the single QCoreApplication on the first call and returns it on every later call. The
// static argc and argv stay valid for as long as it exists.
QCoreApplication& qapp() {
    static int argc = 1;
    static char name[] = "bacnet_device_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// The stack with a device on virtual time, and a peer that answers each request we send with
// scripted APDUs a moment later (never from inside the send).
class DeviceFixture : public testing::Test {
protected:
    // Sets the device's identity and callbacks before Connect. The callbacks count binding updates
    // and record responses and notifications for the tests to check. AnnounceOnConnect is off, so
    // connecting is not expected to add an I-Am to what the tests see.
    void SetUp() override {
        qapp();
        device.SetObjectIdentifier(998);
        device.SetVendorIdentifier(777);
        device.ObjectName = "VntBACnetServer";
        device.Description = "BACnet Server";
        device.AnnounceOnConnect = false;
        device.OnBindingsUpdated = [this](TBACnetDevice&) { ++bindingsUpdated; };
        device.OnResponseReceived = [this](TBACnetDevice&, int id, int type,
                                           const std::optional<ValueList>&) {
            responses.push_back({id, type});
        };
        device.OnNotificationReceived = [this](TBACnetDevice&, const TBACnetPDU& p) {
            notifications.push_back(p);
        };
        ASSERT_TRUE(device.Connect(true));
        EXPECT_EQ(device.ThisAddress(), OurMac);
    }
    // Answers to the next requests: each entry is the APDU hex with "II" for the invoke ID,
    // or empty for silence.
    void script(std::vector<std::string> answers) {
        for (auto& a : answers)
            pending.push_back(std::move(a));
        s.link.sent.clear();
        hook();
    }
    // The answer comes from a single-shot timer of 5 on the virtual clock, never from inside the
    // device's send. The device therefore receives it the same way as traffic from the network.
    void hook() {
        replyTimer.setSingleShot(true);
        replyTimer.setCallback([this] { pump(); });
        replyTimer.start(5);
    }
    // Takes one queued answer for each confirmed request, found by the high nibble of the APDU's
    // first octet. An empty answer uses up the entry without a reply, which lets a test force a
    // retry.
    void pump() {
        for (const Octets& apdu : s.sentRaw()) {
            if ((static_cast<std::uint8_t>(apdu[0]) >> 4) != PduConfirmedRequest || pending.empty())
                continue;
            std::string answer = pending.front();
            pending.pop_front();
            if (answer.empty())
                continue;
            char id[4];
            // The invoke ID is the third octet of a confirmed request. For example, invoke ID 2
            // turns every "II" in the answer into "02".
            std::snprintf(id, sizeof id, "%02x", static_cast<std::uint8_t>(apdu[2]));
            for (std::size_t at; (at = answer.find("II")) != std::string::npos;)
                answer.replace(at, 2, id);
            // "|" separates APDUs the peer sends at once.
            for (std::size_t start = 0; start <= answer.size();) {
                const std::size_t bar = std::min(answer.find('|', start), answer.size());
                s.peer(answer.substr(start, bar - start));
                start = bar + 1;
            }
        }
        // The timer is rearmed while answers remain, so a retried request sent later still gets
        // the next entry.
        if (!pending.empty())
            replyTimer.start(5);
    }
    // What we sent since the last call, as APDU hex.
    std::vector<std::string> out() { return s.sent(); }

    // The members are declared in this order so that clock and guard are in place before the stack
    // and device are constructed, and are destroyed after them.
    vnt::test::VirtualClock clock;
    vnt::ScopedClock guard{clock};
    StackFixture s;
    TBACnetDevice device{&s.app};
    vnt::Timer replyTimer;
    std::deque<std::string> pending;
    int bindingsUpdated = 0;
    std::vector<std::pair<int, int>> responses;
    std::vector<TBACnetPDU> notifications;
};

// Our I-Am names device 998 (hex 3e6), max APDU 1024 (22 04 00), segmentation 0 and vendor 777 (22
// 03 09). A Who-Is gets it only when it has no limits, or when both limits are context-tagged, in
// order, and include 998.
TEST_F(DeviceFixture, WhoIsIsAnsweredWithIAmUnlessTheRangeExcludesUs) {
    const char* iAm = "10 00 c4 02 00 03 e6 22 04 00 91 00 22 03 09";
    struct Row {
        const char* name;
        const char* whoIs;
        bool answered;
    } rows[] = {{"NoRange", "10 08", true},
                {"RangeWithUs", "10 08 0a 03 e6 1a 03 e6", true},
                {"RangeWithoutUs", "10 08 09 01 19 64", false},
                {"WideRange", "10 08 09 00 1b 3f ff ff", true},
                {"LowLimitAlone", "10 08 09 00", false},
                {"HighLimitAlone", "10 08 1b 3f ff ff", false},
                {"LimitsSwapped", "10 08 1b 3f ff ff 09 00", false},
                {"ApplicationTaggedLimits", "10 08 21 00 23 3f ff ff", false}};
    for (const Row& row : rows) {
        out();
        s.peer(row.whoIs);
        const auto sent = out();
        if (row.answered) {
            ASSERT_EQ(sent.size(), 1u) << row.name;
            EXPECT_EQ(sent[0], iAm) << row.name;
            EXPECT_TRUE(s.link.sent.empty());
        } else {
            EXPECT_TRUE(sent.empty()) << row.name;
        }
    }
}

TEST_F(DeviceFixture, IAmIsSentAsGlobalBroadcast) {
    out();
    ASSERT_TRUE(device.SendIAm());
    ASSERT_EQ(s.link.sent.size(), 1u);
    EXPECT_TRUE(s.link.sent[0].addresses.broadcast);
    // NPCI with DNET 0xFFFF, no DADR, hop count 255.
    EXPECT_EQ(toHex(s.link.sent[0].data.substr(0, 6)), "01 20 ff ff 00 ff");
}

// A repeated I-Am adds no second binding and no second callback. The third I-Am has only three
// items and is dropped. From the first one, 22 01 e0 gives max APDU 480, 91 03 gives segmentation
// 3, and 22 01 04 gives vendor 260.
TEST_F(DeviceFixture, BindingsComeFromWellFormedIAmsOnce) {
    s.peer("10 00 c4 02 00 00 05 22 01 e0 91 03 22 01 04");
    s.peer("10 00 c4 02 00 00 05 22 01 e0 91 03 22 01 04");
    s.peer("10 00 c4 02 00 00 06 22 01 e0 91 03"); // three items
    ASSERT_EQ(device.Bindings().size(), 1u);
    EXPECT_EQ(bindingsUpdated, 1);
    const TBindingRecord& b = device.Bindings()[0];
    EXPECT_EQ(b.instance, 5u);
    EXPECT_EQ(b.maxApdu, 480u);
    EXPECT_EQ(b.segmentation, 3u);
    EXPECT_EQ(b.vendorId, 260u);
    EXPECT_EQ(b.mac, PeerMac);
}

// Object type 0 in the identifier is not a device, so nothing is bound.
TEST_F(DeviceFixture, IAmOfAnObjectThatIsNotADeviceMakesNoBinding) {
    s.peer("10 00 c4 00 00 00 05 22 01 e0 91 03 22 01 04"); // analog-input 5
    EXPECT_TRUE(device.Bindings().empty());
    EXPECT_EQ(bindingsUpdated, 0);
}

// A request too long for one APDU goes in segments only to a device that takes them.
TEST_F(DeviceFixture, LongRequestGoesOnlyToADeviceThatTakesSegmentedRequests) {
    struct Row {
        const char* name;
        const char* segmentation; // enumerated of the I-Am
        bool sent;
    } rows[] = {{"Both", "91 00", true},
                {"ReceiveOnly", "91 02", true},
                {"TransmitOnly", "91 01", false},
                {"None", "91 03", false}};
    // Each row uses a different instance, from 20 to 23, and the same number as the last octet of
    // the peer's IP address. Every row therefore gets a separate binding and target. ba c0 is port
    // 47808.
    std::uint8_t instance = 20;
    for (const Row& row : rows) {
        const std::string mac = "7f 00 00 " + toHex(std::string(1, static_cast<char>(instance)));
        s.peer("10 00 c4 02 00 00 " + toHex(std::string(1, static_cast<char>(instance))) +
                   " 22 01 e0 " + row.segmentation + " 22 01 04",
               hex(mac + " ba c0"));
        out();
        // Clears the last error so that the refusal text checked belongs to this row.
        RecordLastError(LastAnswer::None);
        const std::string address = "127.0.0." + std::to_string(instance) + "-AOUT#1";
        // 600 octets cannot fit in one 480-octet APDU. The write has to be segmented, or refused
        // with abort reason 4.
        const int id = device.WritePropertyRaw({address, "77"}, Octets(600, '\x21'));
        const auto sent = s.sentRaw();
        if (row.sent) {
            EXPECT_GE(id, 0) << row.name;
            ASSERT_EQ(sent.size(), 1u) << row.name;
            EXPECT_LE(sent[0].size(), 480u) << row.name;
            // 0x08 in the first octet marks a segmented message.
            EXPECT_EQ(static_cast<std::uint8_t>(sent[0][0]) & 0x08, 0x08) << row.name;
        } else {
            EXPECT_EQ(id, -1) << row.name;
            EXPECT_TRUE(sent.empty()) << row.name;
            EXPECT_EQ(LastErrorText(), AbortText(4)) << row.name;
        }
        ++instance;
    }
}

// A device whose I-Am came through a router is read through that router: the route was
// learned from the I-Am's source network.
TEST_F(DeviceFixture, DeviceFoundThroughARouterIsReadThroughIt) {
    const Octets router = hex("7f 00 00 09 ba c0");
    // I-Am of device 5 on network 5, station 0a, passed on by the router.
    s.link.inject(hex("01 08 00 05 01 0a 10 00 c4 02 00 00 05 22 01 e0 91 03 22 01 04"), router);
    ASSERT_EQ(device.Bindings().size(), 1u);
    EXPECT_EQ(device.Bindings()[0].network, 5u);
    EXPECT_EQ(device.Bindings()[0].mac, hex("0a"));
    out();
    // "[5]10" addresses network 5, station 10, which is MAC 0a in the binding. The request
    // therefore goes to the router's MAC.
    const int id = device.ReadProperties({"[5]10-AIN#1", "85"});
    ASSERT_GE(id, 0);
    ASSERT_EQ(s.link.sent.size(), 1u);
    EXPECT_EQ(s.link.sent[0].addresses.destinationMac, router);
    // DNET 5, DADR 0a, hop count, then the request.
    EXPECT_EQ(toHex(s.link.sent[0].data.substr(0, 7)), "01 24 00 05 01 0a ff");
}

TEST_F(DeviceFixture, BindingsAreBounded) {
    for (std::uint32_t i = 0; i < TBACnetDevice::MaxBindings + 5; ++i) {
        Octets apdu = hex("10 00 c4");
        // The object identifier holds type 8 (device) above the 22 instance bits. It is pushed
        // big-endian after the c4 tag, so each of the MaxBindings + 5 I-Ams names a different
        // instance and 5 are left over.
        const std::uint32_t id = (8u << 22) | i;
        for (int shift = 24; shift >= 0; shift -= 8)
            apdu.push_back(static_cast<char>((id >> shift) & 0xFF));
        apdu += hex("22 01 e0 91 03 22 01 04");
        s.peerRaw(apdu);
    }
    EXPECT_EQ(device.Bindings().size(), TBACnetDevice::MaxBindings);
    EXPECT_EQ(device.DroppedBindings(), 5u);
}

// ReadProperty of the device object: the answer's value brackets, or the error.
struct ReadCase {
    const char* name;
    const char* request; // service data
    const char* answer;  // expected APDU after "30 07 0c"
};
class DeviceRead : public DeviceFixture, public testing::WithParamInterface<ReadCase> {};
// The request prefix is a confirmed request with invoke ID 7 and service 0c. A good answer starts
// "30 07 0c", an Error starts "50 07 0c", and a Reject starts "60 07".
TEST_P(DeviceRead, AnswersFromItsOwnProperties) {
    out();
    s.peer(std::string("00 05 07 0c ") + GetParam().request);
    const auto sent = out();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], GetParam().answer);
}
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceRead,
    testing::Values(
        ReadCase{"ObjectIdentifier", "0c 02 00 03 e6 19 4b",
                 "30 07 0c 0c 02 00 03 e6 19 4b 3e c4 02 00 03 e6 3f"},
        ReadCase{"WildcardInstance", "0c 02 3f ff ff 19 4b",
                 "30 07 0c 0c 02 00 03 e6 19 4b 3e c4 02 00 03 e6 3f"},
        ReadCase{"VendorIdentifier", "0c 02 00 03 e6 19 78",
                 "30 07 0c 0c 02 00 03 e6 19 78 3e 22 03 09 3f"},
        ReadCase{"ObjectName", "0c 02 00 03 e6 19 4d",
                 "30 07 0c 0c 02 00 03 e6 19 4d 3e 75 10 00 56 6e 74 42 41 43 6e 65 74 53 65 72 "
                 "76 65 72 3f"},
        ReadCase{"MaxApduFromLink", "0c 02 00 03 e6 19 3e",
                 "30 07 0c 0c 02 00 03 e6 19 3e 3e 22 04 00 3f"},
        ReadCase{"ProfileName", "0c 02 00 03 e6 19 a8",
                 "30 07 0c 0c 02 00 03 e6 19 a8 3e 75 05 00 37 37 37 2d 3f"},
        ReadCase{"ObjectListCount", "0c 02 00 03 e6 19 4c 29 00",
                 "30 07 0c 0c 02 00 03 e6 19 4c 29 00 3e 21 01 3f"},
        ReadCase{"ObjectListWhole", "0c 02 00 03 e6 19 4c",
                 "30 07 0c 0c 02 00 03 e6 19 4c 3e c4 02 00 03 e6 3f"},
        ReadCase{"ObjectListPastTheEnd", "0c 02 00 03 e6 19 4c 29 02", "50 07 0c 91 02 91 2a"},
        ReadCase{"UnknownProperty", "0c 02 00 03 e6 19 55", "50 07 0c 91 02 91 20"},
        ReadCase{"IndexOnAScalar", "0c 02 00 03 e6 19 4b 29 01", "50 07 0c 91 02 91 32"},
        ReadCase{"OtherDevice", "0c 02 00 00 05 19 4b", "50 07 0c 91 01 91 1f"},
        ReadCase{"OtherObject", "0c 00 00 00 01 19 55", "50 07 0c 91 01 91 1f"},
        ReadCase{"NoProperty", "0c 02 00 03 e6", "60 07 05"},
        ReadCase{"DeviceAddressBindingIsAnEmptyList", "0c 02 00 03 e6 19 1e",
                 "30 07 0c 0c 02 00 03 e6 19 1e 3e 3f"}),
    [](const auto& p) { return std::string(p.param.name); });

// Service 0x1c is answered with reject reason 9 as soon as it arrives.
TEST_F(DeviceFixture, UnknownConfirmedServiceIsRejectedAtOnce) {
    out();
    s.peer("00 05 07 1c 0c 00 00 00 01");
    EXPECT_EQ(out(), std::vector<std::string>{"60 07 09"});
}

TEST_F(DeviceFixture, ConfirmedEventNotificationIsAcknowledgedAndHandedUp) {
    out();
    // ConfirmedEventNotification (2), invoke ID 7: process 3, device 7, AI 1, a stamp, ...
    s.peer("00 05 07 02 09 03 1c 02 00 00 07 2c 00 00 00 01 3e 19 2a 3f 49 01 59 64 69 05 "
           "7a 00 41 89 00 99 00 a9 00 b9 03");
    // A SimpleACK for invoke ID 7 and service 2 goes out before the notification is handed up.
    EXPECT_EQ(out(), std::vector<std::string>{"20 07 02"});
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].pduType, PduConfirmedRequest);
    EXPECT_EQ(notifications[0].serviceChoice, ServiceConfirmedEventNotification);
    ASSERT_TRUE(notifications[0].values);
    EXPECT_EQ(FindContextValue(*notifications[0].values, ItemContext, 7, {}).text,
              Octets("\x00" "A", 2));
    // One without its data is refused, and not handed up.
    s.peer("00 05 08 02");
    EXPECT_EQ(out(), std::vector<std::string>{"60 08 05"});
    EXPECT_EQ(notifications.size(), 1u);
    // protocol-services-supported names the services this station executes.
    s.peer("00 05 09 0c 0c 02 00 03 e6 19 61");
    EXPECT_EQ(out(), std::vector<std::string>{
                         "30 09 0c 0c 02 00 03 e6 19 61 3e 85 06 00 20 0a 00 04 20 3f"});
}

TEST_F(DeviceFixture, ReadPropertyMultipleAllGivesEveryPropertyInOrder) {
    out();
    // Property 8 in the ReadPropertyMultiple asks for all properties. substr(3) skips the
    // ComplexACK's type, invoke ID and service octets.
    s.peer("00 05 07 0e 0c 02 00 03 e6 1e 09 08 1f");
    const auto sent = s.sentRaw();
    ASSERT_EQ(sent.size(), 1u);
    const auto values = DecodeValueList(Octets(sent[0]).substr(3));
    ASSERT_TRUE(values);
    const auto results = ParseReadPropertyMultipleAck(*values);
    ASSERT_EQ(results.size(), 29u);
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].property, DevicePropertyList()[i]);
        EXPECT_FALSE(results[i].error) << results[i].property;
        EXPECT_EQ(results[i].instance, 998u);
    }
    // Position 17 of the list is object-type, and it reads 8 for a device.
    EXPECT_EQ(PropertyValueText(results[17].value), "8"); // object-type
}

TEST_F(DeviceFixture, ReadPropertyMultipleAnswersEveryObjectAsked) {
    out();
    // Two specifications: properties 75 and 85 of our device, then property 85 of object 0,
    // instance 1. Our device has no property 85, so the result carries error code 32, the same
    // code as the UnknownProperty row. The other object gets class 1, code 31.
    s.peer("00 05 07 0e 0c 02 00 03 e6 1e 09 4b 09 55 1f 0c 00 00 00 01 1e 09 55 1f");
    const auto sent = s.sentRaw();
    ASSERT_EQ(sent.size(), 1u);
    const auto results = ParseReadPropertyMultipleAck(*DecodeValueList(sent[0].substr(3)));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(PropertyValueText(results[0].value), "8,998");
    EXPECT_TRUE(results[1].error);
    EXPECT_EQ(results[1].errorCode, 32u);
    EXPECT_TRUE(results[2].error);
    EXPECT_EQ(results[2].errorClass, 1u);
    EXPECT_EQ(results[2].errorCode, 31u);
}

TEST_F(DeviceFixture, LongAnswerIsSegmentedToThePeersMaximum) {
    out();
    // In the first octet, 0x02 says that the peer accepts a segmented response. The second octet,
    // 00, limits it to 50-octet APDUs. The first segment then has to be exactly 50 octets, start
    // with 3c, use invoke ID 7 and carry sequence number 0.
    s.peer("02 00 07 0e 0c 02 00 03 e6 1e 09 08 1f"); // the peer takes 50 octets
    const auto first = s.sentRaw();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].size(), 50u);
    EXPECT_EQ(toHex(first[0].substr(0, 3)), "3c 07 00");
}

struct WriteCase {
    const char* name;
    std::vector<std::string> items;
    const char* data; // expected service data, empty = nothing sent
};
class DeviceWrite : public DeviceFixture, public testing::WithParamInterface<WriteCase> {};
// substr(4) skips the confirmed request's four header octets. The value's tag follows from the
// object type in the address, or from the data type after ":85." in the address. An empty data
// field means that the write has to be refused with -1 and nothing sent.
TEST_P(DeviceWrite, ChoosesTheValueTagFromTheAddress) {
    out();
    const int id = device.WriteProperty(GetParam().items);
    const auto sent = s.sentRaw();
    if (!*GetParam().data) {
        EXPECT_EQ(id, -1);
        EXPECT_TRUE(sent.empty());
        return;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(toHex(sent[0].substr(4)), GetParam().data);
}
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceWrite,
    testing::Values(WriteCase{"AnalogOutputReal",
                              {"127.0.0.3-AOUT#1", "85", "72.5"},
                              "0c 00 40 00 01 19 55 3e 44 42 91 00 00 3f"},
                    WriteCase{"WithPriority",
                              {"127.0.0.3-AOUT#1", "85", "72.5", "8"},
                              "0c 00 40 00 01 19 55 3e 44 42 91 00 00 3f 49 08"},
                    WriteCase{"BinaryOutputWord",
                              {"127.0.0.3-BOUT#2", "85", "ON"},
                              "0c 01 00 00 02 19 55 3e 91 01 3f"},
                    WriteCase{"MultiStateUnsigned",
                              {"127.0.0.3-MSO#3", "85", " 4 %"},
                              "0c 03 80 00 03 19 55 3e 21 04 3f"},
                    WriteCase{"OutOfServiceBoolean",
                              {"127.0.0.3-AIN#1", "81", "TRUE"},
                              "0c 00 00 00 01 19 51 3e 11 3f"},
                    WriteCase{"DataTypeUnsigned",
                              {"127.0.0.3-AOUT#1:85.2", "85", "7"},
                              "0c 00 40 00 01 19 55 3e 21 07 3f"},
                    WriteCase{"FullInstanceWidth",
                              {"127.0.0.3-AOUT#4194000", "85", "1"},
                              "0c 00 7f fe d0 19 55 3e 44 3f 80 00 00 3f"},
                    WriteCase{"LoopObjectNothing", {"127.0.0.3-LOOP#1", "85", "1"}, ""},
                    WriteCase{"ColonWithoutType", {"127.0.0.3-AOUT#1:85", "85", "1"}, ""},
                    WriteCase{"NegativeUnsigned", {"127.0.0.3-MSO#3", "85", "-2"}, ""},
                    WriteCase{"BadPriority", {"127.0.0.3-AOUT#1", "85", "1", "17"}, ""},
                    WriteCase{"TooManyItems", {"127.0.0.3-AOUT#1", "85", "1", "8", "x"}, ""},
                    WriteCase{"BadAddress", {"127.0.0.3-", "85", "1"}, ""},
                    WriteCase{"WholeRealForMultiState",
                              {"127.0.0.3-MSV#3", "85", "2.0"},
                              "0c 04 c0 00 03 19 55 3e 21 02 3f"},
                    WriteCase{"CommaDecimal", {"127.0.0.3-AOUT#1", "85", "72,5"}, ""},
                    WriteCase{"WordForAnalog", {"127.0.0.3-AOUT#1", "85", "abc"}, ""},
                    WriteCase{"EmptyForAnalog", {"127.0.0.3-AOUT#1", "85", ""}, ""},
                    WriteCase{"FractionForMultiState", {"127.0.0.3-MSV#3", "85", "2.5"}, ""},
                    WriteCase{"WordForBinary", {"127.0.0.3-BOUT#2", "85", "Running"}, ""},
                    WriteCase{"TwoForBinary", {"127.0.0.3-BOUT#2", "85", "2"}, ""},
                    WriteCase{"WordForOutOfService", {"127.0.0.3-AIN#1", "81", "maybe"}, ""},
                    WriteCase{"February30", {"127.0.0.3-AOUT#1:85.10", "85", "2026-02-30"}, ""},
                    WriteCase{"TimeWithHundredths",
                              {"127.0.0.3-AOUT#1:85.11", "85", "08:05:00.07"},
                              "0c 00 40 00 01 19 55 3e b4 08 05 00 07 3f"}),
    [](const auto& p) { return std::string(p.param.name); });

// The caller's already-encoded octets, real 100 (44 42 c8 00 00), are placed unchanged between the
// 3e and 3f brackets.
TEST_F(DeviceFixture, RawWriteWrapsTheValueInThePropertyValueBrackets) {
    out();
    ASSERT_GT(device.WritePropertyRaw({"127.0.0.3-AOUT#1", "85"}, hex("44 42 c8 00 00")), 0);
    EXPECT_EQ(toHex(s.sentRaw()[0].substr(4)), "0c 00 40 00 01 19 55 3e 44 42 c8 00 00 3f");
}

// Position 0 is rejected. Position 1 with count 12 is encoded as 21 01 31 0c inside the 3e and 3f
// brackets.
TEST_F(DeviceFixture, ReadRangePositionsStartAtOne) {
    EXPECT_FALSE(RangeByPosition(0, 12));
    out();
    ASSERT_GT(device.ReadRange({"127.0.0.3-TRN#1", "131"}, *RangeByPosition(1, 12)), 0);
    EXPECT_EQ(toHex(s.sentRaw()[0].substr(4)), "0c 05 00 00 01 19 83 3e 21 01 31 0c 3f");
}

// A request the host's text makes impossible is refused with a text that says why, before
// anything is sent; the check alone says the same without sending.
TEST_F(DeviceFixture, RefusalsSayWhyAndSendNothing) {
    // 70000 characters, plus the request's framing, give 70016 octets. That is more than 64 × 1018
    // = 65152. When the text is too long for a value, it is cut to 40 characters followed by
    // "...".
    const std::string longText(70000, 'x');
    const struct {
        std::vector<std::string> items;
        std::string why;
    } rows[] = {
        {{"127.0.0.3-AOUT#1", "85", "72,5"}, "The value \"72,5\" is not a number."},
        {{"127.0.0.3-MSV#1", "85", "2.5"}, "The value \"2.5\" is not a whole number of 0 or more."},
        {{"127.0.0.3-BOUT#1", "85", "Running"},
         "The value \"Running\" is not a binary state (0, 1, TRUE, FALSE, ON, OFF)."},
        {{"127.0.0.3-AIN#1", "81", "maybe"},
         "The value \"maybe\" is not TRUE, FALSE, ON, OFF or a number."},
        {{"127.0.0.3-AOUT#1:85.10", "85", "2026-13-01"},
         "The value \"2026-13-01\" is not a date (YYYY-MM-DD)."},
        {{"127.0.0.3-AOUT#1:85.11", "85", "25:00:00"},
         "The value \"25:00:00\" is not a time (hh:mm:ss)."},
        {{"127.0.0.3-AOUT#1:85.12", "85", "8"},
         "The value \"8\" is not an object identifier (type,instance)."},
        {{"127.0.0.3-AOUT#1:85.8", "85", "102"}, "The value \"102\" is not a bit string of 1 and 0."},
        {{"127.0.0.3-LOOP#1", "85", "1"},
         "The point's object type gives no value type: name it in the address (for example "
         ":85.4)."},
        {{"127.0.0.3-AOUT#1:85", "85", "1"},
         "The point's address names no value type after its property (for example :85.4)."},
        {{"127.0.0.3-AOUT#1", "85", "1", "17"}, "The priority \"17\" is not 1..16."},
        {{"127.0.0.3-AOUT#1", "x85", "1"}, "\"x85\" is not a property identifier (0..4194303)."},
        {{"127.0.0.3-", "85", "1"}, InvalidPointAddressText},
        // Longer than the 64 segments of 1018 octets a request may take: the text is cut.
        {{"127.0.0.3-AOUT#1:28.7", "28", longText},
         "The request is too long for the device: 70016 octets, at most 65152."},
        {{"127.0.0.3-AOUT#1", "85", longText},
         "The value \"" + std::string(40, 'x') + "...\" is not a number."},
    };
    for (const auto& row : rows) {
        out();
        // WritePropertyProblem, WriteProperty and RefusalText must all give the same reason, and
        // nothing may be sent.
        EXPECT_EQ(device.WritePropertyProblem(row.items), row.why) << row.items[2].substr(0, 20);
        EXPECT_EQ(device.WriteProperty(row.items), -1);
        EXPECT_EQ(device.RefusalText(), row.why);
        EXPECT_TRUE(out().empty());
    }
    // A raw write and a read: the property and the length are checked the same way.
    EXPECT_EQ(device.WritePropertyRawProblem({"127.0.0.3-AOUT#1", "85"}, Octets(66000, 'x')),
              "The request is too long for the device: 66009 octets, at most 65152.");
    EXPECT_EQ(device.ReadPropertiesProblem({"127.0.0.3-AIN#1", "85", "-1"}),
              "\"-1\" is not a property identifier (0..4194303).");
    EXPECT_EQ(device.ReadPropertiesProblem({"127.0.0.3-AIN#1", "85"}), "");
    AlarmAcknowledgement ack;
    ack.source = std::string(66000, 'u');
    EXPECT_EQ(device.AcknowledgeAlarmProblem("127.0.0.3-AIN#1", ack).substr(0, 39),
              "The request is too long for the device:");
    EXPECT_EQ(device.AcknowledgeAlarm("127.0.0.3-AIN#1", ack), -1);
    EXPECT_TRUE(out().empty());
    // A text that fits goes out; the refusal is cleared.
    EXPECT_EQ(device.WritePropertyProblem({"127.0.0.3-AOUT#1", "85", "72.5"}), "");
    EXPECT_GT(device.WriteProperty({"127.0.0.3-AOUT#1", "85", "72.5"}), 0);
    EXPECT_EQ(device.RefusalText(), "");
}

TEST_F(DeviceFixture, AlarmAcknowledgementCarriesTheFullInstance) {
    AlarmAcknowledgement ack;
    ack.processId = 1;
    ack.eventState = 3;
    ack.timeStamp = {2026, 3, 2, 8, 0, 0, 0};
    ack.ackTime = {2026, 3, 2, 8, 5, 0, 0};
    ack.source = "op";
    out();
    // Instance 70000 is 0x11170, which is encoded as 00 01 11 70 beside type 0.
    ASSERT_GT(device.AcknowledgeAlarm("127.0.0.3-AIN#70000", ack), 0);
    EXPECT_EQ(toHex(s.sentRaw()[0].substr(3)),
              "00 09 01 1c 00 01 11 70 29 03 3e 2e a4 7e 03 02 01 b4 08 00 00 00 2f 3f 4b 00 6f "
              "70 5e 2e a4 7e 03 02 01 b4 08 05 00 00 2f 5f");
}

TEST_F(DeviceFixture, AlarmAcknowledgementSendsTheNotificationsOwnStampOctets) {
    // The stamp a device sent: hundredths 7 and an unspecified day of the week stay as they are.
    AlarmAcknowledgement ack;
    ack.processId = 1;
    ack.eventState = 3;
    ack.timeStamp = {2026, 3, 2, 8, 0, 0, 0};
    // Stamp octets given explicitly are sent in place of those built from timeStamp.
    ack.timeStampDate = hex("7e 03 02 ff");
    ack.timeStampTime = hex("08 05 00 07");
    ack.ackTime = {2026, 3, 2, 8, 5, 0, 0};
    ack.source = "op";
    out();
    ASSERT_GT(device.AcknowledgeAlarm("127.0.0.3-AIN#70000", ack), 0);
    EXPECT_EQ(toHex(s.sentRaw()[0].substr(3)),
              "00 09 01 1c 00 01 11 70 29 03 3e 2e a4 7e 03 02 ff b4 08 05 00 07 2f 3f 4b 00 6f "
              "70 5e 2e a4 7e 03 02 01 b4 08 05 00 00 2f 5f");
}

// Every slot is filled with one read. The next read gets -1 until the SimpleACK for invoke ID 2
// frees a slot.
TEST_F(DeviceFixture, AllPendingSlotsInUseRefusesTheNextRequest) {
    for (std::size_t i = 0; i < TBACnetDevice::PendingSlots; ++i)
        ASSERT_GT(device.ReadProperties({"127.0.0.3-AIN#1", "85"}), 0);
    EXPECT_EQ(device.ReadProperties({"127.0.0.3-AIN#1", "85"}), -1);
    // An answer frees a slot.
    s.peer("20 02 0c");
    EXPECT_GT(device.ReadProperties({"127.0.0.3-AIN#1", "85"}), 0);
}

TEST(PropertyValueText, DatesTimesAndOctetStringsAsAHostSeesThem) {
    // Octets of ff show up as "*", or are dropped for hundredths. Octet strings show as uppercase
    // hex. Several values are joined with commas, and a null adds an empty field.
    const auto text = [](const std::string& octets) {
        return PropertyValueText(*DecodeValueList(hex(octets)));
    };
    EXPECT_EQ(text("a4 7e 03 02 01"), "2026-03-02");
    EXPECT_EQ(text("a4 ff 0c ff ff"), "*-12-*");
    EXPECT_EQ(text("b4 17 3b 3b 07"), "23:59:59.07");
    EXPECT_EQ(text("b4 08 00 00 ff"), "08:00:00");
    EXPECT_EQ(text("63 00 ab 0d"), "00AB0D");
    EXPECT_EQ(text("21 05 a4 7e 03 02 01 60"), "5,2026-03-02,");
}

TEST_F(DeviceFixture, SyncReadGetsTheValue) {
    script({"30 II 0c 0c 00 00 00 01 19 55 3e 44 42 c8 00 00 3f"});
    const TSyncAnswer a = device.SyncReadProperties({"127.0.0.3-AIN#1", "85"});
    EXPECT_EQ(a.type, PduComplexAck);
    ASSERT_TRUE(a.values);
    EXPECT_EQ(PropertyValueText(PropertyValueOf(*a.values)), "100");
    EXPECT_EQ(device.PendingCount(), 0u);
    // A synchronous request is not also reported through OnResponseReceived.
    EXPECT_TRUE(responses.empty());
}

struct SyncEndCase {
    const char* name;
    std::vector<std::string> answers;
    int type;
    std::string lastError;
    // An answer of Error class 0, code 0 and no answer at all give the same type and text. Only
    // this flag tells them apart.
    bool unanswered = false; // nothing answered: told apart from an Error of class 0, code 0
};
class SyncEnd : public DeviceFixture, public testing::WithParamInterface<SyncEndCase> {};
TEST_P(SyncEnd, EveryWaitEnds) {
    device.SetAPDUTimeout(1000);
    device.SetNumberOfAPDURetries(1);
    ASSERT_TRUE(device.Connect(true));
    // NoAnswer leaves both the first send and its one retry silent. AnswerToRetry answers only the
    // retry.
    script(GetParam().answers);
    const int type = device.SyncWriteProperty({"127.0.0.3-AOUT#1", "85", "1"});
    EXPECT_EQ(type, GetParam().type);
    EXPECT_EQ(LastErrorText(), GetParam().lastError);
    EXPECT_EQ(device.LastSyncUnanswered(), GetParam().unanswered);
    EXPECT_EQ(device.PendingCount(), 0u);
    EXPECT_TRUE(responses.empty());
}
INSTANTIATE_TEST_SUITE_P(
    Table, SyncEnd,
    testing::Values(SyncEndCase{"SimpleAck", {"20 II 0f"}, PduSimpleAck, std::string()},
                    SyncEndCase{"Error", {"50 II 0f 91 02 91 28"}, PduError, ErrorClassText(2, 40)},
                    SyncEndCase{"Reject", {"60 II 04"}, PduReject, RejectText(4)},
                    SyncEndCase{"Abort", {"71 II 05"}, PduAbort, AbortText(5)},
                    SyncEndCase{
                        "ErrorZero", {"50 II 0f 91 00 91 00"}, PduError, ErrorClassText(0, 0)},
                    SyncEndCase{"NoAnswer", {"", ""}, PduError, ErrorClassText(0, 0), true},
                    SyncEndCase{"AnswerToRetry", {"", "20 II 0f"}, PduSimpleAck, std::string()}),
    [](const auto& p) { return std::string(p.param.name); });

// The text of a request's end stays with the request: traffic right after an Error (an
// I-Am, a Who-Is to us, another device's request) does not wipe it.
TEST_F(DeviceFixture, ErrorFollowedByOtherTrafficKeepsItsText) {
    const std::string error = "50 II 0c 91 02 91 20";
    for (const char* after : {"10 00 c4 02 00 00 05 22 01 e0 91 03 22 01 04", "10 08",
                              "00 05 44 0c 0c 02 00 03 e6 19 4b"}) {
        RecordLastError(LastAnswer::None);
        // The Error and the other APDU arrive in the same pump, one right after the other.
        script({error + "|" + after});
        const TSyncAnswer a = device.SyncReadProperties({"127.0.0.3-AIN#1", "85"});
        EXPECT_EQ(a.type, PduError) << after;
        EXPECT_EQ(a.error, LastAnswer::Error) << after;
        EXPECT_EQ(a.errorFirst, 2) << after;
        EXPECT_EQ(a.errorSecond, 32) << after;
        EXPECT_EQ(LastErrorText(), ErrorClassText(2, 32)) << after;
    }
}

TEST_F(DeviceFixture, SyncReadOfAnotherObjectsAnswerFails) {
    // The answer names object 2 and property 77, not the object and property asked for, so the
    // wait ends in error without being counted as unanswered.
    script({"30 II 0c 0c 00 00 00 02 19 4d 3e 44 42 c8 00 00 3f"});
    const TSyncAnswer a = device.SyncReadProperties({"127.0.0.3-AIN#1", "85"});
    EXPECT_EQ(a.type, PduError);
    EXPECT_EQ(LastErrorText(), ErrorClassText(0, 0));
    EXPECT_FALSE(a.unanswered); // an answer came, a wrong one
    EXPECT_FALSE(device.LastSyncUnanswered());
    EXPECT_EQ(device.PendingCount(), 0u);
}

TEST_F(DeviceFixture, SyncWaitEndsAtItsDeadlineWhenNothingEndsTheTransaction) {
    // With this many retries, only the device's SyncDeadlineMs ends the wait, as the virtual clock
    // advances.
    s.app.NumberOfAPDURetries = 1000; // the transaction would outlive any caller
    const qint64 start = clock.monotonicMs();
    const int type = device.SyncWriteProperty({"127.0.0.3-AOUT#1", "85", "1"});
    EXPECT_EQ(type, PduError);
    EXPECT_TRUE(device.LastSyncUnanswered());
    EXPECT_GE(clock.monotonicMs() - start, device.SyncDeadlineMs());
    EXPECT_EQ(device.PendingCount(), 0u);
}

TEST_F(DeviceFixture, AbortOfAnAsyncRequestIsReportedAsResponseSeven) {
    const int id = device.ReadProperties({"127.0.0.3-AIN#1", "85"});
    // 0x71 is an Abort from the server side for invoke ID 2. It is reported through the response
    // callback as PduAbort.
    s.peer("71 02 04");
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0], std::make_pair(id, int(PduAbort)));
}

TEST_F(DeviceFixture, ServerSideEndsNeverTouchOurRequests) {
    const int id = device.ReadProperties({"127.0.0.3-AIN#1", "85"});
    ASSERT_EQ(id, 2);
    // The peer starts a segmented request of its own with the same invoke ID and aborts it,
    // and a server transaction of that ID times out: our request stays pending.
    s.peer("0e 05 02 00 02 0c 0c 02");
    s.peer("70 02 00");
    s.app.OnTimeout(s.app, 2, true);
    EXPECT_TRUE(responses.empty());
    EXPECT_EQ(device.PendingCount(), 1u);
    s.peer("30 02 0c 0c 00 00 00 01 19 55 3e 44 42 c8 00 00 3f");
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0], std::make_pair(2, int(PduComplexAck)));
}

TEST_F(DeviceFixture, EventNotificationsGoUp) {
    // Service 3 is an unconfirmed event notification, and it is handed up like a confirmed one.
    s.peer("10 03 09 01 1c 02 00 00 05 2c 00 00 00 01 3e 19 01 3f 49 01 59 00 69 00 79 00 "
           "89 00 99 00");
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].serviceChoice, 3);
}

TEST_F(DeviceFixture, ReadPointsAsksOneDeviceForSeveralObjects) {
    std::vector<ObjectAddress> points(3);
    ASSERT_TRUE(ParseObjectAddress("127.0.0.3-AIN#1:85", points[0]));
    ASSERT_TRUE(ParseObjectAddress("127.0.0.3-AIN#1:77", points[1]));
    ASSERT_TRUE(ParseObjectAddress("127.0.0.3-AOUT#2", points[2]));
    out();
    // The points are grouped by object, with two properties for the first. AOUT#2, which names no
    // property, is asked for property 85. A point on another host makes the whole call fail with
    // -1.
    ASSERT_GT(device.ReadPoints(points), 0);
    EXPECT_EQ(toHex(s.sentRaw()[0].substr(3)),
              "0e 0c 00 00 00 01 1e 09 55 09 4d 1f 0c 00 40 00 02 1e 09 55 1f");
    ObjectAddress other;
    ASSERT_TRUE(ParseObjectAddress("127.0.0.4-AIN#1", other));
    points.push_back(other);
    EXPECT_EQ(device.ReadPoints(points), -1);
}

struct TextCase {
    const char* text;
    std::int64_t integer;
    double real;
    bool boolean;
};
TEST(ValueTexts, ConvertAfterCutting) {
    // Leading spaces are skipped and a leading number is read. "55.5%" yields only a real, and
    // words give TRUE or ON as 1. "-ON" converts to -1 and is not true.
    const TextCase rows[] = {{"TRUE", 1, 1, true},     {"off", 0, 0, false},
                             {"-ON", -1, -1, false},   {"  12 units", 12, 12, true},
                             {"55.5%", 0, 55.5, true}, {"abc", 0, 0, false},
                             {"", 0, 0, false},        {"-7", -7, -7, true}};
    for (const TextCase& row : rows) {
        EXPECT_EQ(TextToInteger(row.text), row.integer) << row.text;
        EXPECT_EQ(TextToReal(row.text), row.real) << row.text;
        EXPECT_EQ(TextToBoolean(row.text), row.boolean) << row.text;
    }
}

} // namespace
