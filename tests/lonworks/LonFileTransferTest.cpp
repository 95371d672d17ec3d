// File transfers from a node: the request and acknowledgement bytes, and the receiver fed
// scripts of packets: a clean file, lost, duplicated and reordered packets, packets from
// elsewhere, a file larger than the buffer, and a node that falls silent.
#include "LonFileTransfer.h"

#include "LonTestBytes.h"

#include <gtest/gtest.h>
#include <vector>

using namespace vnt::lonworks;
using namespace vnt::lonworks::test;

namespace {

// The receiver's own domain entry, subnet 12 and node 3, used both when building requests and
// acknowledgements and when constructing every receiver below.
TniDomainTableEntry ownEntry() {
    TniDomainTableEntry e;
    e.Subnet = 12;
    e.Node = 3;
    return e;
}

// A packet of the file from node 1/5 on domain 0.
Rx packet(int block, int number, std::size_t payload, std::uint8_t fill = 0x41) {
    Rx r;
    r.niQueue = kNiQueueIncoming;
    r.response = false;
    r.code = kCodeFilePacket;
    // Tag 9 matters: the Scripts test compares every acknowledgement with one built by
    // BuildFileAck with tag 9, so the receiver is expected to answer with the tag of the packet it
    // received.
    r.tag = 9;
    // The sequence byte carries the block in its high nibble and the packet number in its low
    // nibble, so block 1, packet 5 gives 0x15; block values stay within 0..15 in every call here.
    r.data.push_back(static_cast<std::uint8_t>((block << 4) | number));
    r.data.insert(r.data.end(), payload, fill);
    return r;
}

// The outcome expected from feeding one frame. With the defaults, a brace list holding only the
// frame means accepted, stored, no acknowledgement and not finished.
struct Step {
    Rx frame;
    bool accepted = true;
    bool stored = true;
    int ack = -1; // the acknowledgement value written after the packet, -1 for none
    bool finished = false;
};

// Block b complete, 32 bytes a packet: acknowledged with 6 after its sixth packet.
void wholeBlock(std::vector<Step>& steps, int b) {
    // Six full packets make a block; the sixth is answered with 6, the number of packets of the
    // block held in order.
    for (int p = 0; p < 6; ++p) {
        steps.push_back({packet(b, p, 32), true, true, p == 5 ? 6 : -1, false});
    }
}

} // namespace

TEST(LonFileTransfer, RequestAndAcknowledgementBytes) {
    EXPECT_EQ(toHex(BuildFileRequest(kFileRequestStart, 0x0102, 1, ownEntry())),
              "00 01 02 07 d0 01 83 02 0a 0c 00 00");
    EXPECT_EQ(toHex(BuildFileRequest(kFileRequestEnd, 7, 0, ownEntry())),
              "02 00 07 07 d0 01 03 02 0a 0c 00 00");
    // Tag 0x1A, the own entry, then subnet 1 and node 5 of the sender, then the acknowledgement
    // value 6. The value ends up as the frame's final byte, which is the message code: 0x0f gives
    // 15 + 2 = 17 bytes, and byte 4 is 1 for the code alone.
    const Bytes ack = BuildFileAck(0x1A, ownEntry(), 1, 5, 6);
    EXPECT_EQ(toHex(ack), "12 0f 6a 01 01 02 0c 83 01 85 00 00 00 00 00 00 06");
    // It is a well-formed frame of its own.
    const auto m = DecodeFrame(ack);
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(m->IsResponse);
    EXPECT_EQ(m->Code, 6);
}

TEST(LonFileTransfer, Scripts) {
    struct Script {
        const char* name;
        std::vector<Step> steps;
        bool succeeded;
        std::size_t bytes;
    };
    std::vector<Script> scripts;
    {
        // Six packets of 32 make block 0, then block 1 brings 32 and 10 bytes: 7 * 32 + 10 = 234.
        // The 10-byte packet ends the file.
        Script s{"a clean file over two blocks", {}, true, 7 * 32 + 10};
        wholeBlock(s.steps, 0);
        s.steps.push_back({packet(1, 0, 32)});
        s.steps.push_back({packet(1, 1, 10), true, true, -1, true});
        scripts.push_back(s);
    }
    {
        // The short packet is also the sixth of the block, so one step both acknowledges the block
        // with 6 and finishes.
        Script s{"the last packet is the sixth", {}, true, 5 * 32 + 3};
        for (int p = 0; p < 5; ++p) {
            s.steps.push_back({packet(0, p, 32)});
        }
        s.steps.push_back({packet(0, 5, 3), true, true, 6, true});
        scripts.push_back(s);
    }
    {
        Script s{"duplicates are dropped", {}, true, 2 * 32 + 1};
        s.steps.push_back({packet(0, 0, 32)});
        // A repeat is accepted but not stored. Its different fill would show up in the final
        // Data() comparison if the receiver stored it anyway.
        s.steps.push_back({packet(0, 0, 32, 0x42), true, false});
        s.steps.push_back({packet(0, 1, 32)});
        s.steps.push_back({packet(0, 1, 32, 0x42), true, false});
        s.steps.push_back({packet(0, 2, 1), true, true, -1, true});
        scripts.push_back(s);
    }
    {
        // Packet 1 is lost, so packets 2 to 5 are refused from storing. The sixth is answered 1,
        // the count held in order. The node then resends packets 1 to 5: 6 * 32 + 4 = 196 bytes.
        Script s{"a lost packet: the block is acknowledged as far as it got", {}, true, 6 * 32 + 4};
        s.steps.push_back({packet(0, 0, 32)});
        for (int p = 2; p < 6; ++p) {
            s.steps.push_back({packet(0, p, 32, 0x42), true, false, p == 5 ? 1 : -1});
        }
        for (int p = 1; p < 6; ++p) {
            s.steps.push_back({packet(0, p, 32), true, true, p == 5 ? 6 : -1});
        }
        s.steps.push_back({packet(1, 0, 4), true, true, -1, true});
        scripts.push_back(s);
    }
    {
        Script s{"the whole next block lost but its last packet", {}, true, 12 * 32 + 2};
        wholeBlock(s.steps, 0);
        // Nothing of block 1 arrived: its sixth packet is answered 0, never 6.
        s.steps.push_back({packet(1, 5, 32, 0x42), true, false, 0});
        wholeBlock(s.steps, 1);
        s.steps.push_back({packet(2, 0, 2), true, true, -1, true});
        scripts.push_back(s);
    }
    {
        // Block 0 is complete, then block 1 has 32 + 1 bytes, giving 7 * 32 + 1 = 225.
        Script s{"the previous block's last packet again", {}, true, 7 * 32 + 1};
        wholeBlock(s.steps, 0);
        // The node did not hear the acknowledgement and sends the packet again.
        s.steps.push_back({packet(0, 5, 32, 0x42), true, false, 6});
        s.steps.push_back({packet(1, 0, 32)});
        // Once the next block has begun, the answer is how far that block got.
        s.steps.push_back({packet(0, 5, 32, 0x42), true, false, 1});
        s.steps.push_back({packet(1, 1, 1), true, true, -1, true});
        scripts.push_back(s);
    }
    {
        // Packet 2 arrives before packet 1 and is not stored, even though it is short. The same
        // short packet, once it is in sequence, ends the file with 2 * 32 + 5 bytes.
        Script s{"a short packet out of sequence does not end the file", {}, true, 2 * 32 + 5};
        s.steps.push_back({packet(0, 0, 32)});
        s.steps.push_back({packet(0, 2, 5), true, false});
        s.steps.push_back({packet(0, 1, 32)});
        s.steps.push_back({packet(0, 2, 5), true, true, -1, true});
        scripts.push_back(s);
    }
    {
        Script s{"packets from elsewhere", {}, true, 3};
        // Each step starts from a valid first packet and changes one field, so that field alone
        // causes the rejection.
        auto from = [](auto edit) {
            Rx r = packet(0, 0, 32, 0x42);
            edit(r);
            return Step{r, false, false};
        };
        s.steps.push_back(from([](Rx& r) { r.node = 6; }));
        s.steps.push_back(from([](Rx& r) { r.subnet = 2; }));
        s.steps.push_back(from([](Rx& r) { r.domain = 1; }));
        s.steps.push_back(from([](Rx& r) { r.code = 0x3F; }));
        s.steps.push_back(from([](Rx& r) { r.niQueue = kNiQueueResponse; }));
        s.steps.push_back(from([](Rx& r) { r.niCommand = kNiCommandLocal; }));
        s.steps.push_back(from([](Rx& r) { r.data.clear(); })); // no sequence byte
        // Only this 3-byte packet is stored, so the file is 3 bytes. A packet after the end is not
        // even accepted.
        s.steps.push_back({packet(0, 0, 3), true, true, -1, true});
        s.steps.push_back({packet(0, 1, 3), false, false}); // after the end
        scripts.push_back(s);
    }
    {
        // Sixteen full blocks use every block value 0..15, then block value 0 comes round again:
        // 16 * 6 * 32 + 5 = 3077 bytes.
        Script s{"block numbers wrap after 15", {}, true, 16 * 6 * 32 + 5};
        for (int b = 0; b < 16; ++b) {
            wholeBlock(s.steps, b);
        }
        s.steps.push_back({packet(0, 0, 5), true, true, -1, true});
        scripts.push_back(s);
    }
    {
        Script s{"an empty last payload", {}, true, 32};
        s.steps.push_back({packet(0, 0, 32)});
        // A packet holding only its sequence byte ends the file, adding nothing to the 32 bytes
        // already held.
        s.steps.push_back({packet(0, 1, 0), true, true, -1, true});
        scripts.push_back(s);
    }
    {
        // 237 payload bytes plus the sequence byte are 238, the most a frame carries. So long a
        // packet does not end the file.
        Script s{"the largest payload a frame carries", {}, true, 237 + 4};
        s.steps.push_back({packet(0, 0, 237)});
        s.steps.push_back({packet(0, 1, 4), true, true, -1, true});
        scripts.push_back(s);
    }

    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        // Domain 0, subnet 1, node 5 is the sender the packet() frames come from, with no buffer
        // size given.
        TFileReceiver receiver(0, 1, 5, ownEntry());
        Bytes expected;
        for (std::size_t i = 0; i < s.steps.size(); ++i) {
            const Step& step = s.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            const TniMessage m = step.frame.message();
            const TFileStep out = receiver.Feed(m);
            EXPECT_EQ(out.accepted, step.accepted);
            EXPECT_EQ(out.stored, step.stored);
            EXPECT_EQ(out.finished, step.finished);
            // An acknowledgement must be present exactly when the step expects one; its bytes are
            // compared only when both sides have one.
            EXPECT_EQ(out.ack.has_value(), step.ack >= 0);
            if (out.ack && step.ack >= 0) {
                EXPECT_EQ(
                    toHex(*out.ack),
                    toHex(BuildFileAck(9, ownEntry(), 1, 5, static_cast<std::uint8_t>(step.ack))));
            }
            if (out.stored) {
                // The expected file is built from the stored frames alone, skipping their first
                // byte, the sequence byte.
                expected.insert(expected.end(), m.Received().begin() + 1, m.Received().end());
            }
        }
        EXPECT_TRUE(receiver.Finished());
        EXPECT_EQ(receiver.Succeeded(), s.succeeded);
        EXPECT_FALSE(receiver.Overflowed());
        EXPECT_EQ(receiver.Data().size(), s.bytes);
        EXPECT_EQ(receiver.Data(), expected);
        // On success, Result() is the byte count.
        EXPECT_EQ(receiver.Result(), s.bytes);
    }
}

TEST(LonFileTransfer, FileLargerThanTheBuffer) {
    // The buffer holds 100 bytes. Three packets take 96, and a fourth of 32 would need 128.
    TFileReceiver receiver(0, 1, 5, ownEntry(), 100);
    for (int p = 0; p < 3; ++p) {
        EXPECT_TRUE(receiver.Feed(packet(0, p, 32).message()).stored);
    }
    const TFileStep step = receiver.Feed(packet(0, 3, 32).message());
    EXPECT_TRUE(step.accepted);
    EXPECT_FALSE(step.stored);
    EXPECT_TRUE(step.finished);
    EXPECT_TRUE(receiver.Overflowed());
    EXPECT_FALSE(receiver.Succeeded());
    // The 96 bytes stored before the overflow stay in Data(), but Result() reports 0.
    EXPECT_EQ(receiver.Data().size(), 96U);
    EXPECT_EQ(receiver.Result(), 0U);

    // A buffer holds exactly its capacity.
    TFileReceiver exact(0, 1, 5, ownEntry(), 70);
    // 40 + 30 = 70 fills the buffer exactly. The 30-byte packet still finishes the file and counts
    // as success.
    exact.Feed(packet(0, 0, 40).message());
    EXPECT_TRUE(exact.Feed(packet(0, 1, 30).message()).finished);
    EXPECT_TRUE(exact.Succeeded());
    EXPECT_EQ(exact.Result(), 70U);
}

TEST(LonFileTransfer, SilenceEndsTheTransferWithoutData) {
    TFileReceiver receiver(0, 1, 5, ownEntry());
    receiver.Feed(packet(0, 0, 32).message());
    // These 200 empty reads after a packet never report silence.
    for (int i = 0; i < 200; ++i) {
        EXPECT_FALSE(receiver.NoteEmptyRead());
    }
    receiver.NoteFrameRead(); // a frame that did not decode still breaks the silence
    // After the frame read, exactly kFileSilenceReads empty reads are tolerated. The next one
    // reports silence, and so does every later one.
    for (int i = 0; i < kFileSilenceReads; ++i) {
        EXPECT_FALSE(receiver.NoteEmptyRead()) << i;
    }
    EXPECT_TRUE(receiver.NoteEmptyRead());
    EXPECT_TRUE(receiver.NoteEmptyRead());
    EXPECT_FALSE(receiver.Succeeded());
    EXPECT_EQ(receiver.Result(), 0U);
    // Silence fails the transfer, so Result() is 0, although the 32 bytes received are kept.
    EXPECT_EQ(receiver.Data().size(), 32U);
}
