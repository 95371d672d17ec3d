// The operations of the interface against the simulated network on virtual time: the domain
// table, memory and read-only data, discovery, self-documentation (with structures that lie),
// fetching and updating network variables, and file reads with lost, repeated, reordered and
// oversized packets.
#include "LonInterfaceFixture.h"
#include "LonTestBytes.h"

#include <algorithm>
#include <functional>

using namespace vnt;
using namespace vnt::lonworks;
using namespace vnt::lonworks::test;

namespace {

// Compares the five fields these tests set and read: identifier, subnet, node, length and key.
bool sameEntry(const TniDomainTableEntry& a, const TniDomainTableEntry& b) {
    return a.Id == b.Id && a.Subnet == b.Subnet && a.Node == b.Node && a.Length == b.Length &&
           a.Key == b.Key;
}

} // namespace

// ---- Domains --------------------------------------------------------------------------------

TEST_F(LonInterfaceTest, QueryAndUpdateTheDomainTable) {
    TniDomainTableEntry e;
    // Domain indexes 0 and 1 exist. Index 2 is refused, and for updates so is -1.
    ASSERT_EQ(iface->QueryDomain(1, e), 0);
    EXPECT_TRUE(sameEntry(e, net.Domains[1]));
    EXPECT_EQ(iface->QueryDomain(2, e), kResultInvalidArgument);

    e.Subnet = 9;
    e.Node = 44;
    e.Key = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(iface->UpdateDomain(1, e), 0);
    EXPECT_TRUE(sameEntry(net.Domains[1], e));
    EXPECT_TRUE(sameEntry(iface->Domains[1], e)) << "kept as last written";
    EXPECT_EQ(iface->UpdateDomain(2, e), kResultInvalidArgument);
    EXPECT_EQ(iface->UpdateDomain(-1, e), kResultInvalidArgument);

    // ShortDomainAnswers makes the network's domain answers too short for an entry, so the query
    // fails as an unexpected reply.
    net.Faults.ShortDomainAnswers = true;
    TniDomainTableEntry before = e;
    EXPECT_EQ(iface->QueryDomain(0, e), kResultUnexpectedReply);
    EXPECT_TRUE(sameEntry(e, before)) << "a short answer leaves the entry as it was";
}

TEST_F(LonInterfaceTest, ASiteOverrideIsWrittenOnlyOverAnEntryThatWasRead) {
    // Three overrides: an identifier of length 3, a subnet and node, and a subnet with node 0.
    TDomainOverride id;
    id.HasId = true;
    id.Id = {0x01, 0x02, 0x03, 0, 0, 0};
    id.Length = 3;
    TDomainOverride address;
    address.HasAddress = true;
    address.Subnet = 7;
    address.Node = 12;
    TDomainOverride badAddress;
    badAddress.HasAddress = true;
    badAddress.Subnet = 7;
    badAddress.Node = 0;
    struct Row {
        const char* name;
        std::function<void()> fault;
        TDomainOverride o;
        std::uint16_t result;
        bool written;
    };
    const Row rows[] = {
        {"identifier only", {}, id, 0, true},
        {"subnet and node only", {}, address, 0, true},
        {"node 0 overrides nothing", {}, badAddress, 0, false},
        {"nothing to override", {}, TDomainOverride{}, 0, false},
        {"the query is not answered", [&] { net.Faults.Silent = true; }, id, kResultNoReply, false},
        {"the query is answered short", [&] { net.Faults.ShortDomainAnswers = true; }, address,
         kResultUnexpectedReply, false},
    };
    // Each row starts from the same domain 0 on the network and an empty copy in the interface.
    // Whatever the copy holds afterwards can only come from ConfigureDomain's own query.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        net.Faults = {};
        net.Domains[0] = TniDomainTableEntry{};
        net.Domains[0].Id = {0x11, 0, 0, 0, 0, 0};
        net.Domains[0].Length = 1;
        net.Domains[0].Subnet = 1;
        net.Domains[0].Node = 126;
        net.Domains[0].Key = {9, 9, 9, 9, 9, 9};
        iface->Domains[0] = TniDomainTableEntry{};
        if (r.fault) {
            r.fault();
        }
        // An override that is written must cost exactly one update, counted both by the network
        // and by the update frames the driver wrote.
        const int updates = net.DomainUpdates;
        const int updateFrames = written(kCodeUpdateDomain);
        EXPECT_EQ(iface->ConfigureDomain(0, r.o), r.result);
        EXPECT_EQ(net.DomainUpdates - updates, r.written ? 1 : 0);
        EXPECT_EQ(written(kCodeUpdateDomain) - updateFrames, r.written ? 1 : 0);
        // Rows that write nothing still return 0 and still fill the interface's copy, so
        // ConfigureDomain reads the entry before deciding. Fields not overridden, the key
        // included, come from that read.
        if (r.result == 0) {
            EXPECT_TRUE(sameEntry(iface->Domains[0], net.Domains[0]));
            EXPECT_EQ(net.Domains[0].Key, (std::array<std::uint8_t, 6>{9, 9, 9, 9, 9, 9}))
                << "the key read is written back as it was";
        } else {
            EXPECT_TRUE(sameEntry(iface->Domains[0], TniDomainTableEntry{}))
                << "nothing taken from a failed query";
        }
    }
    EXPECT_EQ(iface->ConfigureDomain(2, id), kResultInvalidArgument);
}

// ---- Memory and read-only data ----------------------------------------------------------------

TEST_F(LonInterfaceTest, ReadOnlyDataOfTheInterfaceAndOfANode) {
    ASSERT_EQ(iface->ReadOwnReadOnlyData(), 0);
    EXPECT_EQ(iface->ReadOnlyData.NeuronId, net.NeuronId);
    EXPECT_EQ(iface->ReadOnlyData.ProgramId, net.ProgramId);
    EXPECT_EQ(written(kCodeReadMemory), 1) << "one local command";

    TniReadOnlyStructure ro;
    ASSERT_EQ(iface->ReadReadOnlyData(kNode6, ro), 0);
    EXPECT_EQ(ro.NeuronId, n6->NeuronId);
    EXPECT_EQ(ro.ProgramId, n6->ProgramId);
    EXPECT_EQ(ro.ModelNumber, n6->Model);
    EXPECT_EQ(ro.MinorModel, n6->MinorModel);
    EXPECT_EQ(ro.SnvtStructAddress, 0x4000);
    // The first-byte filter leaves out the interface's own read above. Byte 20 holds each
    // request's count, so the node's structure takes reads of 16, 16 and 3 bytes.
    std::vector<int> sizes;
    for (const Bytes& f : net.Written) {
        if (f[16] == kCodeReadMemory && f[0] == 0x12) {
            sizes.push_back(f[20]);
        }
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 16, 3}));

    n6->Faults.Silent = true;
    EXPECT_EQ(iface->ReadReadOnlyData(kNode6, ro), kResultFailed);
}

TEST_F(LonInterfaceTest, MemoryReadsInChunks) {
    struct Row {
        std::size_t count;
        std::size_t chunk;
        std::size_t requests;
    };
    // Each row gives the byte count, the chunk size and the read-memory frames expected. Chunk 0
    // uses a default that needs 3 frames for 40 bytes. Chunks of 7 split 40 bytes as 7, 7, 7, 7, 7
    // and 5, six frames.
    for (const Row& r : {Row{40, 0, 3}, Row{40, 7, 6}, Row{16, 16, 1}, Row{5, 16, 1}}) {
        // The trace number is count * 100 + chunk, so 4007 means 40 bytes in chunks of 7.
        SCOPED_TRACE(r.count * 100 + r.chunk);
        const int before = written(kCodeReadMemory);
        Bytes buffer{0xAA};
        ASSERT_EQ(iface->ReadMemory(kNode5, 0x4000, r.count, r.chunk, buffer), 0);
        Bytes expected{0xAA};
        const Bytes memory = n5->Memory(0x4000, r.count);
        expected.insert(expected.end(), memory.begin(), memory.end());
        EXPECT_EQ(buffer, expected) << "appended to what the buffer held";
        EXPECT_EQ(static_cast<std::size_t>(written(kCodeReadMemory) - before), r.requests);
    }
    Bytes buffer;
    // 0xFFF0 plus 32 bytes ends at 0x10010, 16 bytes beyond the 64 KiB space, so the read is
    // refused as an invalid argument.
    EXPECT_EQ(iface->ReadMemory(kNode5, 0xFFF0, 32, 0, buffer), kResultInvalidArgument)
        << "past the end of the address space";
}

// ---- Discovery --------------------------------------------------------------------------------

TEST_F(LonInterfaceTest, DiscoveryListsEachNodeOnceUnderTheFirstDomain) {
    // Node 2/7 is on domain 1 only, while node 1/6 is on both. Searching domain 0 and then domain
    // 1 into one list lists 1/6 once, under domain 0.
    net.AddNode(2, 7, 2); // only on domain 1
    TNodeList nodes;
    ASSERT_EQ(iface->DiscoverNodes(0, nodes), 0);
    ASSERT_EQ(iface->DiscoverNodes(1, nodes), 0);
    std::vector<std::string> texts;
    for (const TDiscoveredNode& n : nodes.Nodes()) {
        texts.push_back(std::to_string(n.Domain) + ":" + std::to_string(n.Subnet) + ":" +
                        std::to_string(n.Node));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"0:1:5", "0:1:6", "1:2:7"}));
    // EntryTexts joins domain, subnet and node with ':' and appends six raw bytes. The expected
    // string is built with an explicit length because those bytes include NULs.
    EXPECT_EQ(nodes.EntryTexts()[0], "0:1:5:" + std::string("\x05\x00\x00\x01\x01\x05", 6));
    for (const auto& n : net.Nodes()) {
        EXPECT_FALSE(n->RespondToQuery) << "every node found was told to stop answering";
    }
    EXPECT_EQ(iface->DiscoverNodes(2, nodes), kResultInvalidArgument);
}

TEST_F(LonInterfaceTest, DiscoveryEndsWhenANodeKeepsAnswering) {
    // Even with a node that keeps answering, discovery stops. Node 1/5 answers once when found,
    // then kIdleRounds more times before the search ends, all within a second of virtual time.
    n5->Faults.KeepsAnsweringQueryId = true;
    TNodeList nodes;
    const long long t0 = now();
    ASSERT_EQ(iface->DiscoverNodes(0, nodes), 0);
    EXPECT_EQ(nodes.Nodes().size(), 2U);
    EXPECT_EQ(n5->QueryIdAnswers, 1 + TDiscoveryRounds::kIdleRounds);
    EXPECT_LT(now() - t0, 1000) << "no waiting for silence";
}

TEST_F(LonInterfaceTest, DiscoveryOnASilentInterface) {
    net.Faults.Silent = true;
    TNodeList nodes;
    EXPECT_EQ(iface->DiscoverNodes(0, nodes), kResultNoReply);
    EXPECT_TRUE(nodes.Nodes().empty());
}

// ---- Self-documentation -----------------------------------------------------------------------

TEST_F(LonInterfaceTest, SelfDocumentationListsTheDocumentedVariables) {
    // Each entry is domain, subnet, node and index, then a number and the name, each in braces.
    // The array nvoValve gives one entry per element at index 4, index 6 has no entry, and index
    // 63 comes last.
    const std::vector<std::string> all{
        "{0}{1}{5}{0}{105}{nvoSpaceTemp}", "{0}{1}{5}{1}{39}{nviSetpoint}",
        "{0}{1}{5}{2}{95}{nvoFanSwitch}",  "{0}{1}{5}{3}{8}{nvoRunHours}",
        "{0}{1}{5}{4}{81}{nvoValve[0]}",   "{0}{1}{5}{4}{81}{nvoValve[1]}",
        "{0}{1}{5}{5}{0}{nviFileReq}",     "{0}{1}{5}{7}{8}{nvoAlarms}",
        "{0}{1}{5}{63}{8}{nvoLongIndex}"};
    // Without array counts (header version 0) the array becomes one entry without brackets, so the
    // [1] entry is dropped and [0] renamed.
    std::vector<std::string> noArrays = all;
    noArrays.erase(noArrays.begin() + 5);
    noArrays[4] = "{0}{1}{5}{4}{81}{nvoValve}";
    // When the last name is unterminated, the entries before it are still returned. A count beyond
    // the structure returns none, though both rows report kResultUnexpectedReply.
    std::vector<std::string> cut = all;
    cut.pop_back();
    struct Row {
        const char* name;
        std::function<void()> setup;
        std::uint16_t result;
        std::vector<std::string> entries;
    };
    const Row rows[] = {
        {"in memory", {}, 0, all},
        {"through Query SNVT", [&] { n5->SelfDoc = sim::TSelfDocAccess::Query; }, 0, all},
        {"none", [&] { n5->SelfDoc = sim::TSelfDocAccess::None; }, 0, {}},
        {"header version 0: no array counts", [&] { n5->SelfDocVersion = 0; }, 0, noArrays},
        {"no variables", [&] { n5->Variables.clear(); }, 0, {}},
        {"a count beyond the structure", [&] { n5->Faults.SelfDocLyingCount = true; },
         kResultUnexpectedReply, {}},
        {"the last name not terminated", [&] { n5->Faults.SelfDocUnterminated = true; },
         kResultUnexpectedReply, cut},
        {"a silent node", [&] { n5->Faults.Silent = true; }, kResultFailed, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The node is copied before each setup and restored after the check, so no fault or change
        // leaks into the next row.
        const sim::TSimNode fresh = *n5;
        if (r.setup) {
            r.setup();
        }
        // The "kept" entry checks that results are appended to the list, never replacing it.
        std::vector<std::string> entries{"kept"};
        EXPECT_EQ(iface->ReadNodeVariables(entries, kNode5), r.result);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), r.entries.begin(), r.entries.end());
        EXPECT_EQ(entries, expected);
        *n5 = fresh;
    }
}

TEST_F(LonInterfaceTest, SelfDocumentationNeverReadsPastTheAddressSpace) {
    // The self-documentation starts 8 bytes below the end of the 64 KiB space. Whether the read
    // succeeds or fails, no read-memory frame may reach past that end.
    n5->SelfDocAddress = 0xFFF8;
    std::vector<std::string> entries;
    const std::uint16_t r = iface->ReadNodeVariables(entries, kNode5);
    EXPECT_TRUE(r == 0 || r == kResultUnexpectedReply) << r;
    for (const Bytes& f : net.Written) {
        // In these frames bytes 18 and 19 hold the address, high byte first, and byte 20 the
        // count. From 0xFFF8 at most 8 bytes may be asked for.
        if (f[16] == kCodeReadMemory && f[17] == 0) {
            EXPECT_LE(((f[18] << 8) | f[19]) + f[20], 0x10000);
        }
    }
}

// ---- Network variables ------------------------------------------------------------------------

TEST_F(LonInterfaceTest, FetchTable) {
    struct Row {
        const char* name;
        std::function<void()> setup;
        int index;
        std::uint16_t result;
        Bytes value;
        Bytes request;
    };
    // request is the data after the code byte. Index 62 travels in one byte, while 63 goes as 0xFF
    // followed by the index in two bytes. Index 4096 is refused with nothing written.
    const Row rows[] = {
        {"index 0", {}, 0, 0, {0x08, 0x66}, {0x00}},
        {"index 62: one byte, and no such variable", {}, 62, kResultUnexpectedReply, {}, {62}},
        {"index 63: three bytes", {}, 63, 0, {0x00, 0x3F}, {0xFF, 0x00, 0x3F}},
        {"an answer with another tag", [&] { n5->Faults.WrongTags = true; }, 0,
         kResultUnexpectedReply, {}, {0x00}},
        {"a silent node", [&] { n5->Faults.Silent = true; }, 0, kResultFailed, {}, {0x00}},
        {"a silent interface", [&] { net.Faults.Silent = true; }, 0, kResultNoReply, {}, {0x00}},
        {"index 4096", {}, 4096, kResultInvalidArgument, {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        n5->Faults = {};
        net.Faults = {};
        if (r.setup) {
            r.setup();
        }
        const std::size_t writes = net.Written.size();
        // value starts as 0xEE, and successful rows expect only the fetched bytes. FetchVariable
        // therefore replaces the contents rather than appending as ReadMemory does.
        Bytes value{0xEE};
        EXPECT_EQ(iface->FetchVariable(kNode5, r.index, value), r.result);
        EXPECT_EQ(value, r.value) << "empty unless fetched";
        if (!r.request.empty()) {
            ASSERT_EQ(net.Written.size(), writes + 1);
            const Bytes& f = net.Written.back();
            EXPECT_EQ(Bytes(f.begin() + 17, f.end()), r.request);
        } else {
            EXPECT_EQ(net.Written.size(), writes);
        }
    }
}

TEST_F(LonInterfaceTest, UpdateTable) {
    struct Row {
        const char* name;
        std::function<void()> setup;
        int index;
        Bytes value;
        std::uint16_t result;
        std::string frame; // code and data as written
    };
    // frame is the hex of the code byte and the data, taken from byte 16. A one-byte value for
    // index 1 is still sent and refused by the node. Index 4096 and a 229-byte value are refused
    // with nothing written.
    const Row rows[] = {
        {"index 1", {}, 1, {0x0B, 0x90}, 0, "bf fe 0b 90"},
        {"index 0", {}, 0, {0x08, 0x70}, 0, "bf ff 08 70"},
        {"index 63", {}, 63, {0x00, 0x40}, 0, "bf c0 00 40"},
        {"refused by the node", [&] { n5->Faults.RejectWrites = true; }, 1, {0x0B, 0x91},
         kResultFailed, "bf fe 0b 91"},
        {"a value of the wrong length", {}, 1, {0x0B}, kResultFailed, "bf fe 0b"},
        {"no report from the interface", [&] { net.Faults.Silent = true; }, 1, {0x0B, 0x92},
         kResultNoReply, "bf fe 0b 92"},
        {"index 4096", {}, 4096, {0x00}, kResultInvalidArgument, ""},
        {"a value longer than any variable", {}, 1, Bytes(229, 0), kResultInvalidArgument, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        n5->Faults = {};
        net.Faults = {};
        if (r.setup) {
            r.setup();
        }
        const std::size_t writes = net.Written.size();
        EXPECT_EQ(iface->UpdateVariable(kNode5, r.index, r.value), r.result);
        if (r.frame.empty()) {
            EXPECT_EQ(net.Written.size(), writes);
            continue;
        }
        ASSERT_EQ(net.Written.size(), writes + 1);
        const Bytes& f = net.Written.back();
        EXPECT_EQ(toHex(Bytes(f.begin() + 16, f.end())), r.frame);
        // The top three bits of byte 2 must show the acknowledged service on every update frame.
        EXPECT_EQ(f[2] >> 5, kServiceAcknowledged);
        if (r.result == 0) {
            Bytes value;
            ASSERT_EQ(iface->FetchVariable(kNode5, r.index, value), 0);
            EXPECT_EQ(value, r.value) << "the node holds the new value";
        }
    }
}

// ---- Files ------------------------------------------------------------------------------------

TEST_F(LonInterfaceTest, FileReadTable) {
    // file0 keeps node 1/5's file 0 for comparing the 1000-byte reads. File 3, at 70000 bytes, is
    // larger than the buffer and yields nothing. File 4, at 65535 bytes, must come back whole.
    const Bytes file0 = n5->Files[0];
    bool foreignSent = false;
    Bytes big(70000);
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<std::uint8_t>(i % 251);
    }
    n5->Files[3] = big;
    n5->Files[4] = Bytes(65535, 0x5A);
    struct Row {
        const char* name;
        std::function<void()> setup;
        int file;
        std::size_t result;
        bool endSent;
    };
    // Losing, repeating, reordering or oversizing one packet must still yield the 1000 bytes. The
    // end request is sent in every row except the silent node, whose start request fails.
    const Row rows[] = {
        {"1000 bytes", {}, 0, 1000, true},
        {"one whole block, then an empty packet", {}, 1, 192, true},
        {"an empty file", {}, 2, 0, true},
        {"the largest file", {}, 4, 65535, true},
        {"a file larger than the buffer", {}, 3, 0, true},
        {"packet 2 lost", [&] { n5->Faults.FileLost = 2; }, 0, 1000, true},
        {"packet 5 lost: the node repeats the block", [&] { n5->Faults.FileLost = 5; }, 0, 1000, true},
        {"packet 1 lost in the last block", [&] { n5->Faults.FileLost = 1; }, 0, 1000, true},
        {"packet 3 twice", [&] { n5->Faults.FileDuplicated = 3; }, 0, 1000, true},
        {"packet 5 twice", [&] { n5->Faults.FileDuplicated = 5; }, 0, 1000, true},
        {"packet 1 after packet 2", [&] { n5->Faults.FileReordered = 1; }, 0, 1000, true},
        {"packet 4 oversized", [&] { n5->Faults.FileOversized = 4; }, 0, 1000, true},
        {"packets of another node or domain, and a flood", [&] {
             net.Faults.Flood = true;
             // Right after the first acknowledgement: block 1, packet 0, short, so either
             // would end the file early if it were taken.
             lib->OnWrite = [&](std::span<const std::uint8_t> f) {
                 // The hook fires on 17-byte frames with bit 0 of byte 3 set, the shape the next
                 // test counts as an acknowledgement. It queues two file packets to arrive after
                 // that write: one from node 6, one from node 5 on domain 1.
                 if (f.size() == 17 && (f[3] & 1) != 0 && lib->OnWrite) {
                     lib->AfterNextWrite = {
                         Rx{.niQueue = kNiQueueIncoming, .response = false, .node = 6,
                            .code = kCodeFilePacket, .data = {0x10, 'x', 'y'}}
                             .bytes(),
                         Rx{.niQueue = kNiQueueIncoming, .response = false, .domain = 1,
                            .node = 5, .code = kCodeFilePacket, .data = {0x10, 'x'}}
                             .bytes()};
                     foreignSent = true;
                 }
             };
         },
         0, 1000, true},
        {"no such file: silence", {}, 9, 0, true},
        {"a silent node: the request fails", [&] { n5->Faults.Silent = true; }, 0, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        n5->Faults = {};
        net.Faults = {};
        if (r.setup) {
            r.setup();
        }
        const int ended = net.FileTransfersEnded;
        foreignSent = false;
        // The buffer starts with one byte, yet its size must equal the result, so ReadFile
        // replaces the contents.
        Bytes buffer{0x01};
        EXPECT_EQ(iface->ReadFile(kNode5, r.file, 5, buffer), r.result);
        EXPECT_EQ(buffer.size(), r.result);
        if (r.result == 1000) {
            EXPECT_EQ(buffer, file0);
        }
        if (r.file == 4 && r.result != 0) {
            EXPECT_EQ(buffer, n5->Files[4]);
        }
        EXPECT_EQ(net.FileTransfersEnded - ended, r.endSent ? 1 : 0) << "the end request";
        // Error text is empty exactly when bytes were read or the file was the empty file 2. A
        // read that yields nothing for any other reason leaves a message.
        EXPECT_EQ(iface->ErrorText().empty(), r.result != 0 || r.file == 2);
        if (lib->OnWrite) {
            EXPECT_TRUE(foreignSent);
            lib->OnWrite = nullptr;
        }
    }
}

TEST_F(LonInterfaceTest, FileReadSendsTheRequestAndTheAcknowledgementsAsBytes) {
    iface->Domains[0].Subnet = 3;
    iface->Domains[0].Node = 9;
    Bytes buffer;
    ASSERT_EQ(iface->ReadFile(kNode5, 0, 5, buffer), 1000U);
    std::vector<std::string> requests;
    std::vector<std::string> acks;
    for (const Bytes& f : net.Written) {
        // Acknowledgements are 17-byte frames with bit 0 of byte 3 set, compared without byte 2.
        // Requests are frames whose code byte 0xBF is followed by 0xFA.
        if (f.size() == 17 && (f[3] & 1) != 0) {
            acks.push_back(toHex(Bytes(f.begin(), f.begin() + 2)) + " " +
                           toHex(Bytes(f.begin() + 3, f.end())));
        } else if (f.size() > 17 && f[16] == 0xBF && f[17] == 0xFA) {
            requests.push_back(toHex(Bytes(f.begin() + 17, f.end())));
        }
    }
    EXPECT_EQ(requests, (std::vector<std::string>{"fa 00 00 00 07 d0 01 09 02 0a 03 00 00",
                                                  "fa 02 00 00 07 d0 01 09 02 0a 03 00 00"}));
    // 1000 bytes in 192-byte blocks make five whole blocks (960 bytes) and 40 more. That gives
    // five identical acknowledgements, and the partial last block gets none.
    ASSERT_EQ(acks.size(), 5U) << "one per whole block";
    for (const std::string& a : acks) {
        EXPECT_EQ(a, "12 0f 01 01 02 03 89 01 85 00 00 00 00 00 00 06");
    }
}

TEST_F(LonInterfaceTest, FileReadOnASilentNetworkEndsAfterThreeSeconds) {
    n5->Files.erase(0);
    net.Faults.Flood = true;
    Bytes buffer;
    const long long t0 = now();
    EXPECT_EQ(iface->ReadFile(kNode5, 0, 5, buffer), 0U);
    // The start request and its completion, 3 s of silence from the node (the flood does not
    // count), then the end request.
    EXPECT_GE(now() - t0, kFileSilenceMs);
    // Virtual time must pass at least kFileSilenceMs and no more than two poll intervals beyond
    // it, so the silence is noticed within two polls of expiring.
    EXPECT_LE(now() - t0, kFileSilenceMs + 2 * kPollIntervalMs);
    EXPECT_TRUE(buffer.empty());
}

TEST_F(LonInterfaceTest, FileReadRefusesWhatNoRequestCarries) {
    Bytes buffer{1, 2};
    // Each call has an argument no request can carry: file 0x10000 or -1, 4096 as the third
    // argument, or domain 2. Each returns 0, the buffer ends empty and nothing at all is written.
    EXPECT_EQ(iface->ReadFile(kNode5, 0x10000, 5, buffer), 0U);
    EXPECT_EQ(iface->ReadFile(kNode5, -1, 5, buffer), 0U);
    EXPECT_EQ(iface->ReadFile(kNode5, 0, 4096, buffer), 0U);
    EXPECT_EQ(iface->ReadFile({2, 1, 5}, 0, 5, buffer), 0U);
    EXPECT_TRUE(buffer.empty());
    EXPECT_TRUE(net.Written.empty());
}
