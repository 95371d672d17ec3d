// Transaction rules without the interface: tags, the addressing decided before sending, which
// received message answers a request, the requests of each operation as bytes, and how their
// answers are read (domain entries, memory chunks, fetched values, Query ID answers).
#include "LonTransaction.h"

#include "LonDiscovery.h"
#include "LonStructures.h"
#include "LonTestBytes.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace vnt::lonworks;
using namespace vnt::lonworks::test;

namespace {

// Each frame goes through Rx::message, so it is decoded by DecodeFrame the same way a received
// frame is.
TListOfniMessage listOf(const std::vector<Rx>& frames) {
    TListOfniMessage list;
    for (const Rx& rx : frames) {
        list.Add(rx.message());
    }
    return list;
}

// Every message in the frame table must encode, since the result is unwrapped with value().
std::string frameOf(const TniMessage& m) {
    return toHex(EncodeFrame(m).value());
}

} // namespace

// Seventeen calls from counter 0 show the cycle: 1 to 14, then 0, then 1 again. 15 is never handed
// out.
TEST(LonTransaction, TagsRunOneToFourteenThenZero) {
    std::uint8_t counter = 0;
    std::vector<int> tags;
    for (int i = 0; i < 17; ++i) {
        tags.push_back(NextTag(counter));
    }
    EXPECT_EQ(tags, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 1, 2}));
}

// Tag 15 in a row marks a message without a tag yet. Any other tag is kept and the counter left
// alone.
TEST(LonTransaction, PrepareRequestTable) {
    struct Row {
        const char* name;
        std::uint8_t addressType;
        std::uint8_t tag;
        int domain, subnet, node;
        std::optional<TWaitMode> mode;
        bool explicitAddressing;
        // Address fields after preparing.
        int msgDomain, msgSubnet, msgNode;
        // The tag the message must carry after preparing.
        int tagAfter;
    };
    // Subnet/node addresses in range are copied in and wait Remote. A local command waits Local
    // and keeps its own address, as do neuron ID addressing and a broadcast prepared with domain
    // 0. A broadcast with domain 1 takes domain 1 and subnet 0. Subnet 0 under subnet/node
    // addressing, and group addressing, give Implicit without explicit addressing. Domain 2 or -1,
    // node 128 or subnet 256 give nullopt.
    const Row rows[] = {
        {"local command", AddressLocal, 15, 0, 0, 0, TWaitMode::Local, true, 1, 4, 0, 1},
        {"node on domain 0", AddressSubnetNode, 15, 0, 3, 9, TWaitMode::Remote, true, 0, 3, 9, 1},
        {"node on domain 1", AddressSubnetNode, 15, 1, 3, 9, TWaitMode::Remote, true, 1, 3, 9, 1},
        {"broadcast on domain 1, subnet 0", AddressBroadcast, 15, 1, 0, 0, TWaitMode::Remote, true,
         1, 0, 0, 1},
        {"broadcast keeps its own address", AddressBroadcast, 15, 0, 0, 0, TWaitMode::Remote, true,
         1, 4, 0, 1},
        {"neuron id keeps its own address", AddressNeuronId, 15, 0, 0, 0, TWaitMode::Remote, true,
         1, 4, 0, 1},
        {"subnet/node without address: implicit", AddressSubnetNode, 15, 0, 0, 7,
         TWaitMode::Implicit, false, 1, 4, 0, 1},
        {"group without address: implicit", AddressGroup, 15, 0, 0, 0, TWaitMode::Implicit, false,
         1, 4, 0, 1},
        {"a set tag is kept", AddressSubnetNode, 9, 0, 1, 2, TWaitMode::Remote, true, 0, 1, 2, 9},
        {"domain 2", AddressSubnetNode, 15, 2, 1, 1, std::nullopt, false, 1, 4, 0, 15},
        {"domain -1", AddressSubnetNode, 15, -1, 1, 1, std::nullopt, false, 1, 4, 0, 15},
        {"node 128", AddressSubnetNode, 15, 0, 1, 128, std::nullopt, false, 1, 4, 0, 15},
        {"subnet 256", AddressSubnetNode, 15, 0, 256, 1, std::nullopt, false, 1, 4, 0, 15},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TniMessage m;
        m.AddressType = r.addressType;
        m.Tag = r.tag;
        // Fields the message brings itself (kept unless the address is copied in).
        m.Domain = 1;
        m.Subnet = 4;
        // A fresh counter per row, so a newly assigned tag is always 1.
        std::uint8_t counter = 0;
        const auto mode = PrepareRequest(m, 0x73, r.domain, r.subnet, r.node, counter);
        EXPECT_EQ(mode, r.mode);
        EXPECT_EQ(m.ExplicitAddressing, r.explicitAddressing);
        EXPECT_EQ(m.Domain, r.msgDomain);
        EXPECT_EQ(m.Subnet, r.msgSubnet);
        EXPECT_EQ(m.Node, r.msgNode);
        EXPECT_EQ(m.Tag, r.tagAfter);
        // The code is set only when a mode comes back. A refused request keeps Code 0, keeps tag
        // 15 and leaves the counter at 0.
        EXPECT_EQ(m.Code, mode ? 0x73 : 0);
        EXPECT_EQ(counter, mode && r.tag == 15 ? 1 : 0);
    }
}

TEST(LonTransaction, ResponseMatching) {
    // The request: fetch of variable 12 from node 1/5 on domain 0 with tag 1.
    TniMessage fetch = BuildFetchVariable(12).value();
    std::uint8_t counter = 0;
    // One counter is shared across the four requests, so the fetch gets tag 1, the Query ID 2, the
    // domain query 3 and the update 4.
    const TWaitMode remote = PrepareRequest(fetch, kCodeFetchVariable, 0, 1, 5, counter).value();
    const TResponseMatcher unicast(fetch, remote);

    TniMessage query = BuildQueryId(1);
    const TWaitMode broadcast = PrepareRequest(query, kCodeQueryId, 1, 0, 0, counter).value();
    const TResponseMatcher everyone(query, broadcast); // tag 2

    TniMessage domain = BuildQueryDomain(0);
    const TWaitMode local = PrepareRequest(domain, kCodeQueryDomain, 0, 0, 0, counter).value();
    const TResponseMatcher localMatcher(domain, local); // tag 3

    // The update is prepared with the code BuildUpdateVariable chose from its index.
    TniMessage update = BuildUpdateVariable(0, hex("01")).value();
    const TWaitMode acked = PrepareRequest(update, update.Code, 0, 1, 5, counter).value();
    const TResponseMatcher updateMatcher(update, acked); // tag 4

    // Starts from Rx's defaults, an answer from node 1/5 on domain 0 with tag 1 and code 0x33, and
    // applies one edit.
    auto rx = [](auto edit) {
        Rx r;
        edit(r);
        return r;
    };
    // A completion event here is a non-response frame carrying a tag, a code and a completion
    // code, with subnet and node 0.
    auto completion = [&](std::uint8_t tag, std::uint8_t code, std::uint8_t cc) {
        return rx([&](Rx& r) {
            r.response = false;
            r.tag = tag;
            r.code = code;
            r.completion = cc;
            r.subnet = 0;
            r.node = 0;
        });
    };
    using K = TReceivedKind;
    struct Row {
        const char* name;
        const TResponseMatcher* matcher;
        Rx received;
        K kind;
        bool done;
        std::uint16_t result;
    };
    // A response matches only with the same tag, domain, subnet and node and an answering code
    // (0x33 or 0x13). A response does not end a unicast wait; a completion event does. Completion
    // code 1 gives result 0 and code 2 gives 254, while 0 and 3 are not completions. A broadcast
    // accepts any node's answer carrying its tag and code, and a local request ends on the
    // interface's own reply.
    const Row rows[] = {
        {"the node's answer", &unicast, rx([](Rx& r) { r.data = hex("0c 01"); }), K::Response,
         false, 0},
        {"its failure response", &unicast, rx([](Rx& r) { r.code = 0x13; }), K::Response, false, 0},
        {"a late answer to an earlier request", &unicast, rx([](Rx& r) { r.tag = 14; }),
         K::Unsolicited, false, 0},
        {"another subnet", &unicast, rx([](Rx& r) { r.subnet = 2; }), K::Unsolicited, false, 0},
        {"another node", &unicast, rx([](Rx& r) { r.node = 6; }), K::Unsolicited, false, 0},
        {"the other domain", &unicast, rx([](Rx& r) { r.domain = 1; }), K::Unsolicited, false, 0},
        {"a code that answers something else", &unicast, rx([](Rx& r) { r.code = 0x21; }),
         K::Unsolicited, false, 0},
        {"completion: succeeded", &unicast, completion(1, 0x73, 1), K::Completion, true, 0},
        {"completion: failed", &unicast, completion(1, 0x73, 2), K::Completion, true, 254},
        {"completion code 0", &unicast, completion(1, 0x73, 0), K::Unsolicited, false, 0},
        {"completion code 3", &unicast, completion(1, 0x73, 3), K::Unsolicited, false, 0},
        {"completion of another tag", &unicast, completion(5, 0x73, 1), K::Unsolicited, false, 0},
        {"completion of another code", &unicast, completion(1, 0x72, 1), K::Unsolicited, false, 0},
        {"broadcast: any node answers", &everyone, rx([](Rx& r) {
             r.tag = 2;
             r.code = 0x21;
             r.domain = 1;
             r.subnet = 9;
             r.node = 77;
         }),
         K::Response, false, 0},
        {"broadcast: completion", &everyone, completion(2, 0x61, 1), K::Completion, true, 0},
        {"local: the interface's reply ends it", &localMatcher, rx([](Rx& r) {
             r.tag = 3;
             r.code = 0x2A;
             r.subnet = 0;
             r.node = 0;
         }),
         K::Response, true, 0},
        {"local: a reply with another tag", &localMatcher, rx([](Rx& r) {
             r.tag = 2;
             r.code = 0x2A;
         }),
         K::Unsolicited, false, 0},
        {"acknowledged update: success event", &updateMatcher, completion(4, 0xBF, 1),
         K::Completion, true, 0},
        {"acknowledged update: failure event", &updateMatcher, completion(4, 0xBF, 2),
         K::Completion, true, 254},
        {"an incoming message is no completion", &updateMatcher, rx([](Rx& r) {
             r.response = false;
             r.niQueue = kNiQueueIncoming;
             r.tag = 4;
             r.code = 0x3E;
         }),
         K::Unsolicited, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TMatchStep step = r.matcher->Accept(r.received.message());
        EXPECT_EQ(step.kind, r.kind);
        EXPECT_EQ(step.done, r.done);
        EXPECT_EQ(step.result, r.result);
    }
}

// Frames are built without preparing, so each keeps tag 15, the f in 6f and 0f. The second byte is
// 15 plus the data length and the fifth is the data length plus one. For example, read memory's
// four data bytes give 13 and 05.
TEST(LonTransaction, RequestFrames) {
    TniDomainTableEntry entry;
    entry.Id = {0x01, 0x02, 0x03, 0, 0, 0};
    entry.Subnet = 12;
    entry.Node = 3;
    entry.Length = 3;
    entry.Key = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    struct Row {
        const char* name;
        TniMessage message;
        const char* frame;
    };
    // Fetch indexes up to 62 fit in one byte (3e). From 63 on, an ff byte is followed by the index
    // in two big-endian bytes (ff 00 3f, ff 0f ff). For an update, the code and the next byte
    // together are 0xbfff minus the index, followed by the value. Index 0 gives bf ff, 300 gives
    // be d3 (0xbfff - 0x12c = 0xbed3) and 4095 gives b0 00.
    const Row rows[] = {
        {"query domain 1", BuildQueryDomain(1),
         "22 10 6f 00 02 7f 00 00 00 00 00 00 00 00 00 00 6a 01"},
        {"update domain 0", BuildUpdateDomain(0, entry).value(),
         "22 1f 6f 00 11 7f 00 00 00 00 00 00 00 00 00 00 63 00 01 02 03 00 00 00 0c 83 03 a0 "
         "a1 a2 a3 a4 a5"},
        {"read memory", BuildReadMemory(0xF010, 16),
         "12 13 6f 00 05 01 00 a2 0a 00 00 00 00 00 00 00 6d 00 f0 10 10"},
        {"query snvt", BuildQuerySnvt(0x0120, 3),
         "12 12 6f 00 04 01 00 a2 0a 00 00 00 00 00 00 00 72 01 20 03"},
        {"own read-only data", BuildReadOwnReadOnlyData(),
         "22 13 6f 00 05 7f 00 00 00 00 00 00 00 00 00 00 6d 00 f0 00 23"},
        {"fetch 62: one byte", BuildFetchVariable(62).value(),
         "12 10 6f 00 02 01 00 a2 0a 00 00 00 00 00 00 00 73 3e"},
        {"fetch 63: long form", BuildFetchVariable(63).value(),
         "12 12 6f 00 04 01 00 a2 0a 00 00 00 00 00 00 00 73 ff 00 3f"},
        {"fetch 4095", BuildFetchVariable(4095).value(),
         "12 12 6f 00 04 01 00 a2 0a 00 00 00 00 00 00 00 73 ff 0f ff"},
        {"update 0: code bf, selector ff", BuildUpdateVariable(0, hex("00 2a")).value(),
         "12 12 0f 00 04 01 00 a2 0a 00 00 00 00 00 00 00 bf ff 00 2a"},
        {"update 4095: code b0, selector 00", BuildUpdateVariable(4095, hex("07")).value(),
         "12 11 0f 00 03 01 00 a2 0a 00 00 00 00 00 00 00 b0 00 07"},
        {"update 300", BuildUpdateVariable(300, hex("")).value(),
         "12 10 0f 00 02 01 00 a2 0a 00 00 00 00 00 00 00 be d3"},
        {"respond to query on, broadcast on domain 1", BuildRespondToQueryBroadcast(1, true),
         "12 10 6f 00 02 03 80 a2 0a 00 00 00 00 00 00 00 62 01"},
        {"query id on domain 0", BuildQueryId(0),
         "12 10 6f 00 02 03 00 a2 0a 00 00 00 00 00 00 00 61 01"},
        {"respond to query off by neuron id", BuildRespondToQueryOff(1, {9, 8, 7, 6, 5, 4}),
         "12 10 6f 00 02 02 80 a2 0a 00 09 08 07 06 05 04 62 00"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(frameOf(r.message), toHex(hex(r.frame)));
    }
    // Domain indexes other than 0 and 1, and variable indexes outside 0-4095, are refused. An
    // update value may be at most kMaxVariableLength bytes.
    EXPECT_FALSE(BuildUpdateDomain(2, entry).has_value());
    EXPECT_FALSE(BuildUpdateDomain(-1, entry).has_value());
    for (int index : {-1, 4096, 70000}) {
        EXPECT_FALSE(BuildFetchVariable(index).has_value()) << index;
        EXPECT_FALSE(BuildUpdateVariable(index, hex("00")).has_value()) << index;
    }
    EXPECT_TRUE(BuildUpdateVariable(1, Bytes(kMaxVariableLength, 0)).has_value());
    EXPECT_FALSE(BuildUpdateVariable(1, Bytes(kMaxVariableLength + 1, 0)).has_value());
}

// The fetch frame's code 73 minus 0x40 gives 0x33 and minus 0x60 gives 0x13. The read memory code
// 6d works the same way, giving 0x2d and 0x0d. Management codes are checked only at their bounds:
// 0x60 and 0x7F are inside, 0x5F and 0x80 outside.
TEST(LonTransaction, ResponseCodes) {
    EXPECT_EQ(SuccessResponseCode(kCodeFetchVariable), 0x33);
    EXPECT_EQ(FailureResponseCode(kCodeFetchVariable), 0x13);
    EXPECT_EQ(SuccessResponseCode(kCodeQueryId), 0x21);
    EXPECT_EQ(SuccessResponseCode(kCodeReadMemory), 0x2D);
    EXPECT_EQ(FailureResponseCode(kCodeReadMemory), 0x0D);
    EXPECT_TRUE(IsManagementCode(0x60));
    EXPECT_TRUE(IsManagementCode(0x7F));
    EXPECT_FALSE(IsManagementCode(0x5F));
    EXPECT_FALSE(IsManagementCode(0x80));
}

// TakeDomainEntry looks only at the first response. It needs code 0x2A and exactly 15 data bytes;
// otherwise it returns 252 and leaves the entry as it was. With no response it returns 0 and also
// leaves the entry untouched.
TEST(LonTransaction, DomainEntryFromResponses) {
    TniDomainTableEntry before;
    before.Subnet = 99;
    // In order: six ID bytes, subnet, node byte, length, then six key bytes.
    const Bytes fifteen = hex("01 02 03 04 05 06 0c 83 03 a0 a1 a2 a3 a4 a5");
    struct Row {
        const char* name;
        std::vector<Rx> responses;
        std::uint16_t result;
        bool filled;
    };
    auto reply = [](Bytes data, std::uint8_t code = 0x2A) {
        Rx r;
        r.code = code;
        r.data = std::move(data);
        return r;
    };
    Bytes fourteen = fifteen;
    fourteen.pop_back();
    Bytes sixteen = fifteen;
    sixteen.push_back(0);
    const Row rows[] = {
        {"no response: unchanged", {}, 0, false},
        {"15 bytes", {reply(fifteen)}, 0, true},
        {"14 bytes", {reply(fourteen)}, 252, false},
        {"16 bytes", {reply(sixteen)}, 252, false},
        {"failure response", {reply(fifteen, 0x0A)}, 252, false},
        {"only the first response counts", {reply(fourteen), reply(fifteen)}, 252, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TniDomainTableEntry entry = before;
        EXPECT_EQ(TakeDomainEntry(listOf(r.responses), entry), r.result);
        if (r.filled) {
            EXPECT_EQ(entry.Subnet, 12);
            EXPECT_EQ(entry.Node, 3); // bit 7 of the node byte is not part of the node
            EXPECT_EQ(entry.Length, 3);
            EXPECT_EQ(entry.Key[5], 0xA5);
            EXPECT_EQ(entry.Id[0], 1);
        } else {
            // Subnet 99 surviving shows the entry was not written.
            EXPECT_EQ(entry.Subnet, 99);
        }
    }
}

TEST(LonStructures, DomainEntryAndReadOnlyData) {
    // Node byte ff decodes to 0x7F. Length 9 is kept, but SignificantId still stops at the six ID
    // bytes held.
    const auto e = DecodeDomainEntry(hex("01 02 03 04 05 06 0c ff 09 a0 a1 a2 a3 a4 a5"));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->Node, 0x7F);
    // A length above six (from the interface) never reaches past the six bytes held.
    EXPECT_EQ(e->SignificantId().size(), 6U);
    TniDomainTableEntry three = *e;
    three.Length = 3;
    EXPECT_EQ(three.SignificantId().size(), 3U);
    // The update is the domain index followed by the 15 entry bytes. The node goes out with bit 7
    // set: 0x7F as ff here, and 3 as 83 in the update-domain frame.
    EXPECT_EQ(toHex(EncodeDomainUpdate(1, three).value()),
              "01 01 02 03 04 05 06 0c ff 03 a0 a1 a2 a3 a4 a5");

    // NeuronId comes from bytes 0-5 and ModelNumber 0x2A from byte 6. Byte 7, 97, yields
    // MinorModel 7, so its set high bits are dropped. SnvtStructAddress is big-endian from 12 34
    // at bytes 11-12, followed by the eight-byte ProgramId. Padding with ee to the full length
    // shows Raw keeps every byte.
    Bytes ro = hex("01 02 03 04 05 06 2a 97 00 00 00 12 34 50 52 4f 47 52 41 4d 31");
    ro.resize(kReadOnlyDataLength, 0xEE);
    const auto r = DecodeReadOnlyData(ro);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->NeuronId[5], 6);
    EXPECT_EQ(r->ModelNumber, 0x2A);
    EXPECT_EQ(r->MinorModel, 7);
    EXPECT_EQ(r->SnvtStructAddress, 0x1234);
    EXPECT_EQ(std::string(r->ProgramId.begin(), r->ProgramId.end()), "PROGRAM1");
    EXPECT_EQ(r->Raw[34], 0xEE);
    // One byte short of kReadOnlyDataLength fails, as do domain entries of 14 or 16 bytes.
    ro.pop_back();
    EXPECT_FALSE(DecodeReadOnlyData(ro).has_value());
    EXPECT_FALSE(DecodeDomainEntry(Bytes(14, 0)).has_value());
    EXPECT_FALSE(DecodeDomainEntry(Bytes(16, 0)).has_value());
}

// MemoryReadSizes splits count bytes into chunks. Chunk 0 means 16, chunks above 238 are held to
// 238, the last chunk carries the remainder and count 0 gives none. For example, 500 in chunks of
// 300 gives 238, 238 and 24.
TEST(LonTransaction, MemoryReadSizes) {
    struct Row {
        std::size_t count, chunk;
        std::vector<std::uint8_t> sizes;
    };
    const Row rows[] = {
        {35, 0, {16, 16, 3}},       {16, 16, {16}},    {5, 16, {5}},
        {33, 16, {16, 16, 1}},      {0, 16, {}},       {32, 0, {16, 16}},
        {500, 300, {238, 238, 24}}, {3, 1, {1, 1, 1}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.count) + "/" + std::to_string(r.chunk));
        EXPECT_EQ(MemoryReadSizes(r.count, r.chunk), r.sizes);
    }
    // 65535 bytes in 16-byte chunks is 4095 full chunks plus one of 15, so 4096 in all.
    EXPECT_EQ(MemoryReadSizes(65535, 16).size(), 4096U);
}

// On the success code for the given request code, TakeMemoryChunk appends exactly n bytes after
// what the buffer already holds, cutting extra bytes. Fewer bytes or the failure code give 252,
// and no response gives 253; in each of these cases the buffer is unchanged.
TEST(LonTransaction, MemoryChunks) {
    auto reply = [](Bytes data, std::uint8_t code) {
        Rx r;
        r.code = code;
        r.data = std::move(data);
        return r;
    };
    struct Row {
        const char* name;
        std::vector<Rx> responses;
        std::uint16_t result;
        const char* buffer;
    };
    const Row rows[] = {
        {"no response", {}, 253, "aa"},
        {"the bytes asked for", {reply(hex("01 02 03"), 0x2D)}, 0, "aa 01 02 03"},
        {"more bytes than asked: the first n", {reply(hex("01 02 03 04"), 0x2D)}, 0, "aa 01 02 03"},
        {"fewer bytes than asked", {reply(hex("01 02"), 0x2D)}, 252, "aa"},
        {"the failure response", {reply(hex("01 02 03"), 0x0D)}, 252, "aa"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Bytes buffer = hex("aa");
        EXPECT_EQ(TakeMemoryChunk(listOf(r.responses), kCodeReadMemory, 3, buffer), r.result);
        EXPECT_EQ(toHex(buffer), r.buffer);
    }
    Bytes buffer;
    // The accepted code follows the request code passed: query SNVT, 72 in its frame, is answered
    // by 0x32.
    EXPECT_EQ(TakeMemoryChunk(listOf({reply(hex("09 08"), 0x32)}), kCodeQuerySnvt, 2, buffer), 0);
    EXPECT_EQ(toHex(buffer), "09 08");
}

// FindFetchedValue takes the first response with code 0x33 whose echoed index matches. The value
// is everything after the echo.
TEST(LonTransaction, FetchedValues) {
    auto reply = [](Bytes data, std::uint8_t code = 0x33) {
        Rx r;
        r.code = code;
        r.data = std::move(data);
        return r;
    };
    Bytes tooLong = hex("05");
    tooLong.resize(1 + kMaxVariableLength + 1, 0x11);
    Bytes longest = hex("05");
    longest.resize(1 + kMaxVariableLength, 0x11);
    struct Row {
        const char* name;
        int index;
        std::vector<Rx> responses;
        std::optional<std::string> value;
    };
    // The echo is accepted in either form: index 62 as ff 00 3e, and 255 as the single byte ff, so
    // ff 01 yields 01. A cut long form, a wrong index, code 0x13, no data, or more than
    // kMaxVariableLength bytes give nullopt. An empty value is still a value.
    const Row rows[] = {
        {"one-byte echo", 12, {reply(hex("0c 0b 8b"))}, "0b 8b"},
        {"long-form echo", 63, {reply(hex("ff 00 3f 01"))}, "01"},
        {"index 62 echoed in the long form", 62, {reply(hex("ff 00 3e 07"))}, "07"},
        {"index 300 echoed", 300, {reply(hex("ff 01 2c 01 02"))}, "01 02"},
        {"an empty value", 5, {reply(hex("05"))}, ""},
        {"another index", 12, {reply(hex("0d 01"))}, std::nullopt},
        {"the failure response", 12, {reply(hex("0c"), 0x13)}, std::nullopt},
        {"no data", 12, {reply(Bytes{})}, std::nullopt},
        {"long form cut short", 63, {reply(hex("ff 00"))}, std::nullopt},
        {"the first that matches",
         12,
         {reply(hex("0d 01")), reply(hex("0c 02")), reply(hex("0c 03"))},
         "02"},
        {"index 255 in one byte", 255, {reply(hex("ff 01"))}, "01"},
        {"the longest value", 5, {reply(longest)}, toHex(Bytes(kMaxVariableLength, 0x11))},
        {"a value longer than a variable holds", 5, {reply(tooLong)}, std::nullopt},
        {"nothing came", 5, {}, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto v = FindFetchedValue(listOf(r.responses), r.index);
        ASSERT_EQ(v.has_value(), r.value.has_value());
        if (v) {
            EXPECT_EQ(toHex(*v), *r.value);
        }
    }
}

TEST(LonDiscovery, AnswersAndNodeList) {
    auto answer = [](std::uint8_t subnet, std::uint8_t node, Bytes id, std::uint8_t code = 0x21) {
        Rx r;
        r.code = code;
        r.subnet = subnet;
        r.node = node;
        r.data = std::move(id);
        return r;
    };
    // Only answers with code 0x21 and at least six data bytes are kept (ten bytes pass, five do
    // not). Each kept answer takes the domain passed, here 1.
    const auto round =
        QueryIdAnswers(listOf({answer(1, 5, hex("01 02 03 04 05 06 50 52 4f 47")),
                               answer(1, 6, hex("01 02 03 04 05")), // too short for a Neuron ID
                               answer(1, 7, hex("0a 0b 0c 0d 0e 0f"), 0x01), // failure response
                               answer(2, 9, hex("7b 3a 7d 00 ff 3a"))}),
                       1);
    ASSERT_EQ(round.size(), 2U);
    EXPECT_EQ(round[0].Domain, 1);
    EXPECT_EQ(round[0].Node, 5);
    // Domain, subnet and node with colons, then the six Neuron ID bytes as raw characters, with
    // braces, the colon, the zero and 0xff kept: 12 characters in all.
    EXPECT_EQ(round[1].EntryText(), std::string("1:2:9:{:}\0\xff:", 12));

    TNodeList list;
    TDiscoveredNode a{0, 1, 5, {1, 2, 3, 4, 5, 6}};
    // The list keys on the Neuron ID. The same ID under another domain is refused and the first
    // entry kept, while a changed ID byte makes a new node.
    EXPECT_TRUE(list.Add(a));
    TDiscoveredNode same = a;
    same.Domain = 1;
    EXPECT_FALSE(list.Add(same)); // listed once, under the first domain
    EXPECT_FALSE(list.Add(a));
    TDiscoveredNode other = a;
    other.NeuronId[0] = 9;
    EXPECT_TRUE(list.Add(other));
    ASSERT_EQ(list.EntryTexts().size(), 2U);
    EXPECT_EQ(list.EntryTexts()[0].substr(0, 6), "0:1:5:");
}

// Next returns whether another round runs. A failed round, or one with no answers, stops. Fresh
// answers continue, and answers with nothing fresh stop at the third such round in a row.
TEST(LonDiscovery, RoundsEnd) {
    struct Round {
        bool succeeded;
        std::size_t answers, fresh;
        bool again;
    };
    // The last script shows that the run of rounds without fresh answers starts over after a round
    // that found one.
    const std::vector<std::vector<Round>> scripts = {
        {{true, 3, 3, true}, {true, 1, 1, true}, {true, 0, 0, false}},
        {{false, 0, 0, false}},
        {{true, 2, 2, true}, {false, 2, 2, false}},
        // A node that keeps answering although told to stop.
        {{true, 1, 1, true}, {true, 1, 0, true}, {true, 1, 0, true}, {true, 1, 0, false}},
        {{true, 1, 0, true},
         {true, 1, 0, true},
         {true, 2, 1, true},
         {true, 1, 0, true},
         {true, 1, 0, true},
         {true, 1, 0, false}},
    };
    for (std::size_t s = 0; s < scripts.size(); ++s) {
        TDiscoveryRounds rounds;
        for (std::size_t i = 0; i < scripts[s].size(); ++i) {
            const Round& r = scripts[s][i];
            // The script and round numbers identify a failing step, since this loop has no
            // SCOPED_TRACE.
            EXPECT_EQ(rounds.Next(r.succeeded, r.answers, r.fresh), r.again)
                << "script " << s << " round " << i;
        }
    }
}
