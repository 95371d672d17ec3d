/*
 * Tests of the BACnet application layer, driven through StackFixture. Each test builds a fresh
 * fixture and either sends requests with SendRequest or plays the peer with peer()/peerRaw(). It
 * then checks three things: the APDUs the fake link recorded, the PDUs handed up in f.up, and the
 * (invoke ID, server side) pairs reported in f.timeouts. sent() and sentRaw() clear the link's
 * record on each call, so each check sees only the frames since the previous one. Time moves only
 * through tick(), one app.Tick() per step, so retry and segment timeouts are counted in ticks.
 */
#include "StackFixture.h"

#include <gtest/gtest.h>

using namespace vnt::bacnet;
using namespace vnt::bacnet::test;
using vnt::test::hex;
using vnt::test::toHex;

namespace {

// Request data that most client tests send with service 12; the answers in the tables echo these
// same octets before their value.
const Octets ReadAin1Pv = hex("0c 00 00 00 01 19 55");

// Fill whose octet at i is (7*i + i/256) & 0xFF, e.g. i = 300 gives 2101 & 0xFF = 53, so segments
// cut at different offsets differ and a wrong offset fails the substr comparisons.
Octets pattern(std::size_t n) {
    Octets out(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return out;
}

// `n` octets of application-tagged Unsigned items (n even), data an answer may carry.
Octets unsignedItems(std::size_t n) {
    // For n = 4 this yields "21 00 21 01"; an odd n loses its last octet because only n/2 pairs
    // are written.
    Octets out;
    for (std::size_t i = 0; i < n / 2; ++i) {
        out += '\x21';
        out += static_cast<char>(i & 0xFF);
    }
    return out;
}

TEST(ClientTransaction, InvokeIdsStartAtTwoAndSkipZero) {
    StackFixture f;
    EXPECT_EQ(f.app.SendRequest(f.request(12, ReadAin1Pv)), 2);
    EXPECT_EQ(f.app.SendRequest(f.request(12, ReadAin1Pv)), 3);
    // Setting the counter to 255 makes the next allocation wrap; the expected 1 shows 0 is passed
    // over.
    f.app.InvokeCounter = 255;
    EXPECT_EQ(f.app.SendRequest(f.request(12, ReadAin1Pv)), 1);
    // 2 and 3 are still open: the counter passes over them.
    EXPECT_EQ(f.app.SendRequest(f.request(12, ReadAin1Pv)), 4);
    // Only the first frame is checked; the low nibble 4 of 0x74 is FakeLink's MaxAPDUCode for the
    // fixture's 1024-octet default.
    EXPECT_EQ(f.sent()[0], "02 74 02 0c 0c 00 00 00 01 19 55");
}

TEST(ClientTransaction, NoAnswerIsSentTwiceThenErrorClassZeroCodeZero) {
    StackFixture f;
    // With a 3000 ms timeout and one retry, the request goes out twice and fails after about 2 x
    // 3000 ms, i.e. roughly 60 ticks of 100 ms.
    f.app.APDUTimeout = 3000;
    f.app.NumberOfAPDURetries = 1;
    ASSERT_EQ(f.app.SendRequest(f.request(12, ReadAin1Pv)), 2);
    int ticks = 0;
    int sends = static_cast<int>(f.sent().size());
    // The 200-tick cap keeps a stack that never reports from looping forever.
    while (f.up.empty() && ticks < 200) {
        f.tick();
        ++ticks;
        // sent() clears the record, so each frame is added once.
        sends += static_cast<int>(f.sent().size());
    }
    EXPECT_EQ(sends, 2);
    // One tick is 100 ms: the error comes about 6.4 s after the first send.
    EXPECT_GE(ticks, 61);
    EXPECT_LE(ticks, 64);
    ASSERT_EQ(f.up.size(), 1u);
    EXPECT_EQ(f.up[0].pduType, PduError);
    EXPECT_EQ(f.up[0].errorClass, 0);
    EXPECT_EQ(f.up[0].reason, 0);
    EXPECT_EQ(f.up[0].transaction, 2);
    // The transaction count is checked only after one more Tick following the Error.
    f.tick();
    EXPECT_EQ(f.app.TransactionCount(), 0u);
}

// One answer APDU as the peer sends it, with the pduType, errorClass and reason the delivered PDU
// must carry; e.g. "50 02 0c 91 01 91 1f" must come up with class 1, code 31.
struct AnswerCase {
    const char* name;
    const char* apdu;
    std::uint8_t type;
    std::uint8_t errorClass;
    std::uint8_t code;
};
class ClientAnswer : public testing::TestWithParam<AnswerCase> {};
TEST_P(ClientAnswer, IsDeliveredOnceWithTheInvokeId) {
    StackFixture f;
    ASSERT_EQ(f.app.SendRequest(f.request(12, ReadAin1Pv)), 2);
    // A SimpleAck, ComplexAck, Error or Reject ends the transaction, so the identical second copy
    // adds nothing to f.up.
    f.peer(GetParam().apdu);
    f.peer(GetParam().apdu); // a repeat finds no transaction
    ASSERT_EQ(f.up.size(), 1u);
    EXPECT_EQ(f.up[0].pduType, GetParam().type);
    EXPECT_EQ(f.up[0].transaction, 2);
    EXPECT_EQ(f.up[0].errorClass, GetParam().errorClass);
    EXPECT_EQ(f.up[0].reason, GetParam().code);
    // A matched answer ends the transaction without an OnTimeout report.
    EXPECT_TRUE(f.timeouts.empty());
}
INSTANTIATE_TEST_SUITE_P(
    Table, ClientAnswer,
    testing::Values(AnswerCase{"SimpleAck", "20 02 0c", PduSimpleAck, 0, 0},
                    AnswerCase{"ComplexAck", "30 02 0c 0c 00 00 00 01 19 55 3e 44 42 c8 00 00 3f",
                               PduComplexAck, 0, 0},
                    AnswerCase{"ErrorUnknownObject", "50 02 0c 91 01 91 1f", PduError, 1, 31},
                    AnswerCase{"RejectUnrecognizedService", "60 02 09", PduReject, 0, 9}),
    [](const auto& p) { return std::string(p.param.name); });

// An answer must belong to its request: the service asked for, and for ReadProperty the
// object, property and array index asked for with a value that decodes. Anything else ends
// the request as failed (Error class 0, code 0), never as a plausible value.
struct MatchCase {
    // service and request build the outgoing ReadProperty-style request; answer is the full APDU
    // played back; delivered says whether it must come up as the answer rather than as Error 0/0.
    const char* name;
    int service;
    const char* request;
    const char* answer;
    bool delivered;
};
class AnswerMatch : public testing::TestWithParam<MatchCase> {};
TEST_P(AnswerMatch, OnlyTheAnswerToTheQuestionIsDelivered) {
    StackFixture f;
    ASSERT_EQ(f.app.SendRequest(f.request(GetParam().service, hex(GetParam().request))), 2);
    // Discards the request frame; only f.up matters here.
    f.sent();
    f.peer(GetParam().answer);
    ASSERT_EQ(f.up.size(), 1u);
    EXPECT_EQ(f.up[0].transaction, 2);
    if (GetParam().delivered) {
        EXPECT_NE(f.up[0].pduType, PduError);
    } else {
        EXPECT_EQ(f.up[0].pduType, PduError);
        EXPECT_EQ(f.up[0].errorClass, 0);
        EXPECT_EQ(f.up[0].reason, 0);
    }
    // Whether delivered or failed, no transaction is left open.
    EXPECT_EQ(f.app.OpenTransactionCount(), 0u);
}
INSTANTIATE_TEST_SUITE_P(
    Table, AnswerMatch,
    testing::Values(
        MatchCase{"RightAnswer", 12, "0c 00 00 00 01 19 55",
                  "30 02 0c 0c 00 00 00 01 19 55 3e 44 42 c8 00 00 3f", true},
        MatchCase{"RightIndex", 12, "0c 00 00 00 01 19 57 29 02",
                  "30 02 0c 0c 00 00 00 01 19 57 29 02 3e 44 42 c8 00 00 3f", true},
        MatchCase{"WildcardDeviceAnswersWithItsInstance", 12, "0c 02 3f ff ff 19 4b",
                  "30 02 0c 0c 02 00 00 05 19 4b 3e c4 02 00 00 05 3f", true},
        MatchCase{"ComplexAckOfAnotherService", 12, "0c 00 00 00 01 19 55",
                  "30 02 0e 0c 00 00 00 01 19 55 3e 44 42 c8 00 00 3f", false},
        MatchCase{"SimpleAckOfAnotherService", 15, "0c 00 00 00 01 19 55 3e 44 42 c8 00 00 3f",
                  "20 02 0c", false},
        MatchCase{"AnotherObjectAndProperty", 12, "0c 00 00 00 01 19 55",
                  "30 02 0c 0c 00 00 00 02 19 4d 3e 44 42 c8 00 00 3f", false},
        MatchCase{"AnotherProperty", 12, "0c 00 00 00 01 19 55",
                  "30 02 0c 0c 00 00 00 01 19 4d 3e 44 42 c8 00 00 3f", false},
        MatchCase{"AnotherDevice", 12, "0c 02 00 00 05 19 4b",
                  "30 02 0c 0c 02 00 00 06 19 4b 3e c4 02 00 00 06 3f", false},
        MatchCase{"IndexNotAsked", 12, "0c 00 00 00 01 19 55",
                  "30 02 0c 0c 00 00 00 01 19 55 29 01 3e 44 42 c8 00 00 3f", false},
        MatchCase{"IndexMissing", 12, "0c 00 00 00 01 19 57 29 02",
                  "30 02 0c 0c 00 00 00 01 19 57 3e 44 42 c8 00 00 3f", false},
        MatchCase{"ShortReal", 12, "0c 00 00 00 01 19 55",
                  "30 02 0c 0c 00 00 00 01 19 55 3e 42 42 c8 3f", false},
        MatchCase{"NoValue", 12, "0c 00 00 00 01 19 55", "30 02 0c 0c 00 00 00 01 19 55", false},
        MatchCase{"UnclosedValue", 12, "0c 00 00 00 01 19 55",
                  "30 02 0c 0c 00 00 00 01 19 55 3e 44 42 c8 00 00", false},
        MatchCase{"MultipleThatDoesNotDecode", 14, "0c 00 00 00 01 1e 09 55 1f",
                  "30 02 0e 0c 00 00 00 01 1e 29 55 4e 44 42 c8 00 1f", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ClientTransaction, SegmentedAnswerOfAnotherServiceIsAbortedAtItsFirstSegment) {
    StackFixture f;
    ASSERT_EQ(f.app.SendRequest(f.request(12, ReadAin1Pv)), 2);
    f.sent();
    // The first segment already names service 0x0e against the 12 asked, so the stack sends one
    // Abort (server bit clear) for invoke ID 2 without acknowledging it, and reports an Error.
    f.peer("3c 02 00 01 0e 21 0a");
    EXPECT_EQ(f.sent(), std::vector<std::string>{"70 02 00"});
    ASSERT_EQ(f.up.size(), 1u);
    EXPECT_EQ(f.up[0].pduType, PduError);
}

// A SegmentACK or Abort with the wrong server bit is taken for the one open transaction of
// the other side (a widely used stack sends them so); with no such transaction it is stray.
TEST(ClientTransaction, SegmentAckWithTheServerBitClearMovesOurSegmentedRequestOn) {
    StackFixture f;
    // 2000 octets exceed one 1024-octet APDU; at 1018 data octets per segment that is two
    // segments, and only segment 0 goes out before an acknowledgement.
    ASSERT_EQ(f.app.SendRequest(f.request(15, pattern(2000))), 2);
    ASSERT_EQ(f.sentRaw().size(), 1u);
    // "40" has the server bit clear, yet it is taken as the server's SegmentACK of segment 0,
    // window 1.
    f.peer("40 02 00 01");
    const std::vector<Octets> out = f.sentRaw();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(static_cast<std::uint8_t>(out[0][0]) & 0x0c, 0x08); // segment 1, the last
    // In a confirmed-request segment the sequence number is octet 3, after the
    // max-segments/max-APDU octet and the invoke ID.
    EXPECT_EQ(static_cast<std::uint8_t>(out[0][3]), 1);
}

TEST(ClientTransaction, AbortWithTheServerBitClearEndsOurRequest) {
    StackFixture f;
    ASSERT_EQ(f.app.SendRequest(f.request(12, ReadAin1Pv)), 2);
    // With the server bit clear this Abort still ends our client transaction, reported as a
    // client-side timeout and not delivered.
    f.peer("70 02 05");
    ASSERT_EQ(f.timeouts.size(), 1u);
    EXPECT_EQ(f.timeouts[0], std::make_pair(2, false));
    EXPECT_EQ(f.app.OpenTransactionCount(), 0u);
}

// One station that starts requests and never finishes them holds at most its own share of
// the server transactions; another station is still served.
TEST(ServerTransaction, OnePeerCannotTakeEverySlot) {
    StackFixture f;
    std::size_t aborted = 0;
    for (int id = 0; id < 256; ++id) {
        Octets first = hex("0e 05");
        first.push_back(static_cast<char>(id));
        first += hex("00 01 0f 21 01");
        // Each pass opens a segmented request (first segment, window 1) with a new invoke ID from
        // the same peer, inside an NPCI that expects a reply. Past the per-peer cap, each new one
        // is refused with a server-side Abort whose third octet is 09.
        f.link.inject(hex("01 04") + first);
        for (const std::string& out : f.sent())
            aborted += out.substr(0, 2) == "71" && out.substr(6) == "09" ? 1u : 0u;
    }
    EXPECT_EQ(aborted, 256u - TBACnetApplication::MaxServerTransactionsPerPeer);
    EXPECT_EQ(f.app.OpenTransactionCount(), TBACnetApplication::MaxServerTransactionsPerPeer);
    // A request from a different MAC still gets a transaction although the first peer holds its
    // whole share.
    f.peer("00 05 01 0c 0c 02 00 00 01 19 4b", hex("7f 00 00 04 ba c0"));
    ASSERT_EQ(f.up.size(), 1u);
    EXPECT_EQ(f.up[0].pduType, PduConfirmedRequest);
    EXPECT_EQ(f.up[0].addresses.sourceMac, hex("7f 00 00 04 ba c0"));
}

TEST(ServerTransaction, SegmentAckWithTheServerBitSetMovesOurSegmentedAnswerOn) {
    StackFixture f;
    // "75" advertises segmented-response acceptance, so a 1100-octet answer is split rather than
    // aborted.
    f.peer("02 75 07 0c 0c 02 00 00 01 19 4b");
    ASSERT_EQ(f.up.size(), 1u);
    TBACnetPDU response;
    MakeReplyAddress(f.up[0], response);
    response.pduType = PduComplexAck;
    response.serviceChoice = 12;
    response.invokeId = 7;
    response.data = pattern(1100);
    f.sent();
    f.app.SendResponse(7, response);
    // The segment expects a reply (a SegmentACK): the NPCI says so.
    ASSERT_EQ(f.link.sent.size(), 1u);
    EXPECT_EQ(toHex(f.link.sent[0].data.substr(0, 2)), "01 04");
    ASSERT_EQ(f.sent().size(), 1u);
    f.peer("41 07 00 01");
    const std::vector<Octets> out = f.sentRaw();
    ASSERT_EQ(out.size(), 1u);
    // A segmented ComplexAck has no max-APDU octet, so its sequence number is octet 2, not 3 as in
    // requests.
    EXPECT_EQ(static_cast<std::uint8_t>(out[0][2]), 1); // segment 1
}

TEST(ClientTransaction, AbortFromServerEndsThroughTimeoutNotDelivery) {
    StackFixture f;
    ASSERT_EQ(f.app.SendRequest(f.request(12, ReadAin1Pv)), 2);
    // An Abort from the server ends the request through OnTimeout; nothing is put in f.up.
    f.peer("71 02 05");
    EXPECT_TRUE(f.up.empty());
    ASSERT_EQ(f.timeouts.size(), 1u);
    EXPECT_EQ(f.timeouts[0], std::make_pair(2, false));
}

TEST(ClientTransaction, SegmentedAnswerWindowOneIsAckedEachTimeAndDeliveredOnce) {
    StackFixture f;
    ASSERT_EQ(f.app.SendRequest(f.request(14, ReadAin1Pv)), 2);
    f.sent();
    // 0x3c marks a segment with more to follow, 0x38 the last; with window 1 each segment is
    // acknowledged at once with its own sequence number.
    f.peer("3c 02 00 01 0e 21 0a");
    EXPECT_EQ(f.sent(), std::vector<std::string>{"40 02 00 01"});
    f.peer("3c 02 01 01 0e 21 0b");
    EXPECT_EQ(f.sent(), std::vector<std::string>{"40 02 01 01"});
    EXPECT_TRUE(f.up.empty());
    f.peer("38 02 02 01 0e 21 0c");
    EXPECT_EQ(f.sent(), std::vector<std::string>{"40 02 02 01"});
    ASSERT_EQ(f.up.size(), 1u);
    EXPECT_EQ(f.up[0].pduType, PduComplexAck);
    // The reassembled answer comes up as one unsegmented PDU whose data joins the segments'
    // service data in order.
    EXPECT_FALSE(f.up[0].segmented);
    EXPECT_EQ(toHex(f.up[0].data), "21 0a 21 0b 21 0c");
}

TEST(ClientTransaction, OutOfOrderSegmentIsNakedWithTheLastGoodOne) {
    StackFixture f;
    ASSERT_EQ(f.app.SendRequest(f.request(14, ReadAin1Pv)), 2);
    f.sent();
    // Segment 0 is acknowledged on arrival even with window 3.
    f.peer("3c 02 00 03 0e 21 0a");
    EXPECT_EQ(f.sent(), std::vector<std::string>{"40 02 00 03"});
    f.peer("3c 02 02 03 0e 21 0c"); // segment 1 lost
    // 0x42 is a negative SegmentACK carrying 00, the last segment received in order.
    EXPECT_EQ(f.sent(), std::vector<std::string>{"42 02 00 03"});
    // The in-order segment 1 completes no window and sends nothing; only the last segment is
    // acknowledged.
    f.peer("3c 02 01 03 0e 21 0b");
    f.peer("38 02 02 03 0e 21 0c");
    EXPECT_EQ(f.sent(), std::vector<std::string>{"40 02 02 03"});
    ASSERT_EQ(f.up.size(), 1u);
    EXPECT_EQ(toHex(f.up[0].data), "21 0a 21 0b 21 0c");
}

TEST(ClientTransaction, SequenceNumbersWrapAfter255) {
    StackFixture f;
    ASSERT_EQ(f.app.SendRequest(f.request(14, ReadAin1Pv)), 2);
    f.sent();
    // 600 segments of one octet each, window 4, so sequence numbers pass 255 and restart at 0
    // while the data must still join in order.
    const Octets whole = unsignedItems(600);
    int acks = 0;
    for (std::size_t i = 0; i < 600; ++i) {
        const bool last = i == 599;
        Octets apdu = hex(last ? "38 02" : "3c 02");
        apdu.push_back(static_cast<char>(i & 0xFF));
        apdu += hex("04 0e");
        apdu.push_back(whole[i]);
        f.peerRaw(apdu);
        acks += static_cast<int>(f.sent().size());
    }
    ASSERT_EQ(f.up.size(), 1u);
    EXPECT_EQ(f.up[0].data, whole);
    // One ack for segment 0, one per window of 4, and one for the last segment.
    EXPECT_EQ(acks, 1 + 149 + 1);
}

TEST(ClientTransaction, ReassemblyOverTheCapEndsInAbortBufferOverflow) {
    StackFixture f;
    // Limit of 10 octets: after two 4-octet segments (8 octets) the third would make 12, so it is
    // refused.
    f.app.SetReassemblyLimit(10);
    ASSERT_EQ(f.app.SendRequest(f.request(12, ReadAin1Pv)), 2);
    f.sent();
    f.peer("3c 02 00 01 0c 01 02 03 04");
    f.peer("3c 02 01 01 0c 05 06 07 08");
    // Drops the acknowledgements of the first two segments.
    f.sent();
    f.peer("3c 02 02 01 0c 09 0a 0b 0c");
    // The overflow sends an Abort with reason 01 and fails the request as an Error for invoke ID
    // 2.
    EXPECT_EQ(f.sent(), std::vector<std::string>{"70 02 01"});
    ASSERT_EQ(f.up.size(), 1u);
    EXPECT_EQ(f.up[0].pduType, PduError);
    EXPECT_EQ(f.up[0].transaction, 2);
}

TEST(ClientTransaction, SegmentedAnswerThatStopsFailsAfterFourSegmentTimeouts) {
    StackFixture f;
    ASSERT_EQ(f.app.SendRequest(f.request(12, ReadAin1Pv)), 2);
    // One segment with more to follow, window 1, and then nothing more; the stack gives up on the
    // answer after four segment timeouts.
    f.peer("3c 02 00 01 0c aa");
    f.tick(10); // 4 x 250 ms + 100
    EXPECT_TRUE(f.up.empty());
    f.tick(1);
    ASSERT_EQ(f.up.size(), 1u);
    EXPECT_EQ(f.up[0].pduType, PduError);
}

// peerMaxApdu goes into request.maxApdu, with 0 leaving the link's 1024 in force; payload is the
// expected data octets per segment, the limit minus the 6-octet segment header (1024 → 1018, 480 →
// 474, 206 → 200).
struct LongRequestCase {
    const char* name;
    std::uint16_t peerMaxApdu;
    std::size_t payload;
};
class SegmentedRequest : public testing::TestWithParam<LongRequestCase> {};
TEST_P(SegmentedRequest, SegmentsFitTheSmallerMaximumAndOffsetsFollowSequenceNumbers) {
    StackFixture f;
    const Octets data = pattern(3000);
    TBACnetPDU request = f.request(15, data);
    request.maxApdu = GetParam().peerMaxApdu;
    ASSERT_EQ(f.app.SendRequest(request), 2);
    const std::size_t size = GetParam().payload;
    // Segment count rounded up, e.g. 3000 at 474 per segment gives (3000 + 473) / 474 = 7.
    const std::size_t count = (3000 + size - 1) / size;
    auto segmentAt = [&](std::size_t index) { return data.substr(index * size, size); };
    std::vector<Octets> out = f.sentRaw();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), size + 6);
    EXPECT_EQ(out[0].substr(6), segmentAt(0));
    // 0x0e: a confirmed request, segmented, more follows, segmented response accepted.
    EXPECT_EQ(static_cast<std::uint8_t>(out[0][0]), 0x0e);
    // The server takes a window of 3.
    f.peer("41 02 00 03");
    out = f.sentRaw();
    // A window of 3 lets segments 1 to 3 go out, or fewer when the request has fewer left.
    ASSERT_EQ(out.size(), std::min<std::size_t>(3, count - 1));
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(static_cast<std::uint8_t>(out[i][3]), i + 1);
        EXPECT_EQ(out[i].substr(6), segmentAt(i + 1));
    }
    // A NAK after segment 1: everything from segment 2 again, cut at the same offsets.
    f.peer("43 02 01 03");
    out = f.sentRaw();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(static_cast<std::uint8_t>(out[0][3]), 2);
    EXPECT_EQ(out[0].substr(6), segmentAt(2));
    // Acknowledge up to the end.
    for (std::size_t acked = 1; acked + 1 < count;) {
        acked = std::min(acked + 3, count - 1);
        Octets ack = hex("41 02");
        ack.push_back(static_cast<char>(acked));
        ack.push_back('\x03');
        f.peerRaw(ack);
    }
    f.sent();
    const TBACnetTSM* tsm = f.app.FindClient(2);
    ASSERT_NE(tsm, nullptr);
    // Once every segment is acknowledged, the client transaction waits for the confirmation.
    EXPECT_EQ(tsm->state, TsmState::AwaitConfirmation);
    f.peer("20 02 0f");
    ASSERT_EQ(f.up.size(), 1u);
    EXPECT_EQ(f.up[0].pduType, PduSimpleAck);
}
INSTANTIATE_TEST_SUITE_P(Table, SegmentedRequest,
                         testing::Values(LongRequestCase{"PeerUnknownLink1024", 0, 1018},
                                         LongRequestCase{"Peer480", 480, 474},
                                         LongRequestCase{"Peer206", 206, 200}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SegmentedRequest, UnansweredWindowIsRepeatedThenEndsThroughTimeout) {
    StackFixture f;
    ASSERT_EQ(f.app.SendRequest(f.request(15, pattern(2000))), 2);
    const std::vector<std::string> first = f.sent();
    // Four ticks pass one 250 ms segment timeout; each expiry resends the same unacknowledged
    // window until the retries are used up.
    f.tick(4); // 250 ms + 100
    EXPECT_EQ(f.sent(), first);
    f.tick(4);
    EXPECT_EQ(f.sent(), first);
    f.tick(4);
    // The third expiry sends nothing and ends the request client-side.
    EXPECT_TRUE(f.sent().empty());
    ASSERT_EQ(f.timeouts.size(), 1u);
    EXPECT_EQ(f.timeouts[0], std::make_pair(2, false));
}

// The device answers a request of the peer with `length` octets.
struct ResponseCase {
    const char* name;
    const char* header; // first two octets of the peer's request
    std::size_t length;
    const char* firstOut; // start of what we send
    std::size_t firstLength;
};
class ServerResponse : public testing::TestWithParam<ResponseCase> {};
TEST_P(ServerResponse, SegmentsOrAbortsByWhatTheRequestAccepts) {
    StackFixture f;
    f.peer(std::string(GetParam().header) + " 09 0c 0c 00 00 00 01 19 55");
    ASSERT_EQ(f.up.size(), 1u);
    EXPECT_EQ(f.up[0].transaction, 9);
    TBACnetPDU response;
    MakeReplyAddress(f.up[0], response);
    response.pduType = PduComplexAck;
    response.serviceChoice = 12;
    response.data = pattern(GetParam().length);
    // Invoke ID 9 matches the peer's request, so the response goes to the open server transaction.
    f.app.SendResponse(9, response);
    const std::vector<Octets> out = f.sentRaw();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(toHex(out[0]).substr(0, std::string(GetParam().firstOut).size()),
              GetParam().firstOut);
    // Worked sizes: unsegmented 1000 + 3 header octets = 1003. A 1024-octet segment carries 1019
    // data octets after its 5-octet header, so 1100 needs 2 segments and 5000 needs 5. With 02 15
    // only 2 segments are accepted but 2500 needs 3, so the stack aborts.
    EXPECT_EQ(out[0].size(), GetParam().firstLength);
}
INSTANTIATE_TEST_SUITE_P(
    Table, ServerResponse,
    testing::Values(ResponseCase{"FitsUnsegmented", "02 75", 1000, "30 09 0c", 1003},
                    ResponseCase{"TwoSegmentsOnBip", "02 75", 1100, "3c 09 00 02 0c", 1024},
                    ResponseCase{"SegmentedNotAccepted", "00 75", 1100, "71 09 04", 3},
                    ResponseCase{"TwoSegmentsAcceptedThreeNeeded", "02 15", 2500, "71 09 01", 3},
                    ResponseCase{"MoreThan64AcceptedIsNotAborted", "02 75", 5000, "3c 09 00 05 0c",
                                 1024},
                    ResponseCase{"UnspecifiedCountIsTried", "02 05", 1100, "3c 09 00 02 0c", 1024},
                    ResponseCase{"PeerMax480", "02 73", 1100, "3c 09 00 03 0c", 480}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ServerResponse, SecondSegmentAfterTheClientsAckThenDone) {
    StackFixture f;
    f.peer("02 75 09 0c 0c 00 00 00 01 19 55");
    TBACnetPDU response;
    MakeReplyAddress(f.up[0], response);
    response.pduType = PduComplexAck;
    response.serviceChoice = 12;
    response.data = pattern(1100);
    f.app.SendResponse(9, response);
    f.sent();
    f.peer("40 09 00 02");
    const std::vector<Octets> out = f.sentRaw();
    // The second and last segment follows the client's ack; 0x38 marks it last.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(toHex(out[0].substr(0, 5)), "38 09 01 02 0c");
    // Its data resumes at offset 1019, where the first segment's 1019 data octets ended.
    EXPECT_EQ(out[0].substr(5), response.data.substr(1019));
    f.peer("40 09 01 02");
    // The client's ack of the last segment closes the server transaction without a timeout report.
    EXPECT_EQ(f.app.OpenTransactionCount(), 0u);
    EXPECT_TRUE(f.timeouts.empty());
}

TEST(ServerTransaction, UnansweredRequestIsAbortedAndReportedAsServerSide) {
    StackFixture f;
    f.peer("00 05 07 0c 0c 00 00 00 01 19 55");
    ASSERT_EQ(f.up.size(), 1u);
    // Twenty ticks pass without a response or an Abort; the 21st aborts the request and reports it
    // with the server flag true.
    f.tick(20);
    EXPECT_TRUE(f.sent().empty());
    f.tick(1);
    EXPECT_EQ(f.sent(), std::vector<std::string>{"71 07 00"});
    ASSERT_EQ(f.timeouts.size(), 1u);
    EXPECT_EQ(f.timeouts[0], std::make_pair(7, true));
    // The transaction count is checked only after one more Tick following the Abort.
    f.tick();
    EXPECT_EQ(f.app.TransactionCount(), 0u);
}

TEST(ServerTransaction, SegmentedRequestIsAssembledWithWindowTwo) {
    StackFixture f;
    // The peer proposes window 2; the first segment is acknowledged at once with 41 (server bit
    // set).
    f.peer("0e 05 03 00 02 0f aa");
    EXPECT_EQ(f.sent(), std::vector<std::string>{"41 03 00 02"});
    f.peer("0e 05 03 01 02 0f bb");
    // Segment 1 is inside the window and is not acknowledged.
    EXPECT_TRUE(f.sent().empty());
    f.peer("0e 05 03 02 02 0f cc"); // end of the second window
    EXPECT_EQ(f.sent(), std::vector<std::string>{"41 03 02 02"});
    f.peer("0a 05 03 03 02 0f dd");
    EXPECT_EQ(f.sent(), std::vector<std::string>{"41 03 03 02"});
    ASSERT_EQ(f.up.size(), 1u);
    EXPECT_EQ(toHex(f.up[0].data), "aa bb cc dd");
    // Segment data are joined in sequence order, and the service choice comes from the segments'
    // header.
    EXPECT_EQ(f.up[0].serviceChoice, 15);
}

TEST(ServerTransaction, SegmentedRequestOverTheCapIsAborted) {
    StackFixture f;
    // Two octets: aa fits, and bb cc would make three, so the request is aborted with reason 01
    // and never delivered.
    f.app.SetReassemblyLimit(2);
    f.peer("0e 05 03 00 02 0f aa");
    f.sent();
    f.peer("0e 05 03 01 02 0f bb cc");
    EXPECT_EQ(f.sent(), std::vector<std::string>{"71 03 01"});
    EXPECT_TRUE(f.up.empty());
}

TEST(ServerTransaction, SameInvokeIdAsOurOwnRequestIsAnotherTransaction) {
    StackFixture f;
    ASSERT_EQ(f.app.SendRequest(f.request(12, ReadAin1Pv)), 2);
    // Invoke ID 2 from the peer's request does not match our own open request 2; the client and
    // server transactions are kept apart.
    f.peer("00 05 02 0c 0c 02 00 00 01 19 4b");
    ASSERT_EQ(f.up.size(), 1u);
    EXPECT_EQ(f.up[0].pduType, PduConfirmedRequest);
    f.peer("20 02 0c");
    ASSERT_EQ(f.up.size(), 2u);
    EXPECT_EQ(f.up[1].pduType, PduSimpleAck);
}

// in is the APDU played with no matching transaction; out is the single APDU expected back, with
// empty meaning nothing is sent.
struct StrayCase {
    const char* name;
    const char* in;
    const char* out;
};
class StrayPdu : public testing::TestWithParam<StrayCase> {};
TEST_P(StrayPdu, WithoutTransaction) {
    StackFixture f;
    f.peer(GetParam().in);
    const std::vector<std::string> out = f.sent();
    // A non-empty out means exactly one reply frame is expected.
    if (*GetParam().out)
        EXPECT_EQ(out, std::vector<std::string>{GetParam().out});
    else
        EXPECT_TRUE(out.empty());
    EXPECT_TRUE(f.up.empty());
}
INSTANTIATE_TEST_SUITE_P(
    Table, StrayPdu,
    testing::Values(StrayCase{"SegmentAckFromClient", "40 05 00 01", "71 05 00"},
                    StrayCase{"SegmentAckFromServer", "41 05 00 01", "70 05 00"},
                    StrayCase{"SegmentedComplexAck", "3c 05 00 01 0c aa", "70 05 00"},
                    StrayCase{"SimpleAck", "20 05 0f", ""}, StrayCase{"Abort", "71 05 00", ""},
                    StrayCase{"Truncated", "30 05", ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Unconfirmed, IsDeliveredWithDecodedValues) {
    StackFixture f;
    // Unconfirmed service 8 with two application-tagged items; they come up decoded in values.
    f.peer("10 08 09 0a 19 14");
    ASSERT_EQ(f.up.size(), 1u);
    EXPECT_EQ(f.up[0].serviceChoice, 8);
    ASSERT_TRUE(f.up[0].values);
    EXPECT_EQ(f.up[0].values->size(), 2u);
}

TEST(MaxSegments, CodesDecodeToCounts) {
    // Codes 1 to 6 double from 2 to 64; codes 0 and 7 both map to 0.
    const std::size_t expected[] = {0, 2, 4, 8, 16, 32, 64, 0};
    for (std::uint8_t code = 0; code < 8; ++code)
        EXPECT_EQ(TBACnetApplication::MaxSegmentsFromCode(code), expected[code]) << int(code);
}

} // namespace
