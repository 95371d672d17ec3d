/*
 * Checks the point-to-point framing: both CRCs against worked register values, the layout and
 * escaping of encoded frames, and how PtpReceiver rebuilds frames from octets that arrive in
 * pieces with ticks of silence between them. A receiver is fed with receive() and advanced with
 * tick(). Its finished frames are taken one at a time with takeFrame() or watched through the
 * onWire callback as they pass. Invalid frames still come out, with valid false and their type,
 * while a frame with a bad header CRC never comes out.
 */
#include "BACnetPtpFrame.h"
#include "TestHex.h"

#include <gtest/gtest.h>

using namespace vnt::bacnet;
using vnt::test::hex;
using vnt::test::toHex;

namespace {

// The worked examples of the standard for the header CRC (a Token frame from station 5 to
// station 0x10) and the data CRC (octets 01 22 30).
TEST(PtpCrc, HeaderCrcStandardVector) {
    const std::uint8_t octets[] = {0x00, 0x10, 0x05, 0x00, 0x00};
    // These are the expected register values after each octet, starting from 0xFF.
    const std::uint8_t registers[] = {0x55, 0xC2, 0xBC, 0x95, 0x73};
    std::uint8_t crc = 0xFF;
    for (int i = 0; i < 5; ++i) {
        crc = PtpHeaderCrc(octets[i], crc);
        EXPECT_EQ(crc, registers[i]) << "after octet " << i;
    }
    // The sender transmits the complement of the final register.
    EXPECT_EQ(static_cast<std::uint8_t>(~crc), 0x8C);
    // A receiver that runs the sent CRC through ends at the good remainder.
    EXPECT_EQ(PtpHeaderCrc(0x8C, crc), PtpHeaderCrcGood);
}

TEST(PtpCrc, DataCrcStandardVector) {
    const std::uint8_t octets[] = {0x01, 0x22, 0x30};
    const std::uint16_t registers[] = {0x1E0E, 0xEB70, 0x42EF};
    std::uint16_t crc = 0xFFFF;
    for (int i = 0; i < 3; ++i) {
        crc = PtpDataCrc(octets[i], crc);
        EXPECT_EQ(crc, registers[i]) << "after octet " << i;
    }
    const auto sent = static_cast<std::uint16_t>(~crc);
    EXPECT_EQ(sent, 0xBD10);
    // The data CRC goes out low octet first, so the check feeds 0x10 and then 0xBD.
    crc = PtpDataCrc(static_cast<std::uint8_t>(sent & 0xFF), crc);
    crc = PtpDataCrc(static_cast<std::uint8_t>(sent >> 8), crc);
    EXPECT_EQ(crc, PtpDataCrcGood);
}

TEST(PtpFrame, HeartbeatLayout) {
    const Octets frame = EncodePtpFrame(HeartbeatXOn, {});
    // The frame is six octets: the five shown plus the header CRC. With no data there is no data
    // CRC.
    ASSERT_EQ(frame.size(), 6u);
    EXPECT_EQ(toHex(frame.substr(0, 5)), "55 ff 01 00 00");
}

TEST(PtpFrame, EscapesDleXonXoffAfterThePreamble) {
    const Octets frame = EncodePtpFrame(Data0, hex("11 10 13 55"));
    // data octets: 10 91, 10 90, 10 93, 55
    EXPECT_NE(toHex(frame).find("10 91 10 90 10 93 55"), std::string::npos) << toHex(frame);
    PtpReceiver rx;
    rx.receive(frame);
    PtpFrame got;
    ASSERT_TRUE(rx.takeFrame(got));
    EXPECT_TRUE(got.valid);
    EXPECT_EQ(got.type, Data0);
    EXPECT_EQ(toHex(got.data), "11 10 13 55");
}

TEST(PtpReceiver, BareXonIsIgnored) {
    Octets frame = EncodePtpFrame(Data1, hex("01 02"));
    // Inserting at offset 6 first leaves offset 3 unshifted. This puts one bare 0x11 just before
    // the data and one bare 0x13 inside the header.
    frame.insert(6, 1, '\x11');
    frame.insert(3, 1, '\x13');
    PtpReceiver rx;
    rx.receive(frame);
    PtpFrame got;
    ASSERT_TRUE(rx.takeFrame(got));
    EXPECT_TRUE(got.valid);
    EXPECT_EQ(toHex(got.data), "01 02");
}

TEST(PtpReceiver, FrameSplitAtEveryOffsetWithTicksBetween) {
    const Octets frame = EncodePtpFrame(Data0, hex("01 10 11 13 ff 55 00"));
    // cut runs from 0 to the full size, so an empty first piece and an empty second piece are
    // tried too. 20 ticks are still short of the silence limit, which the 21st tick reaches.
    for (std::size_t cut = 0; cut <= frame.size(); ++cut) {
        PtpReceiver rx;
        rx.receive(std::string_view(frame).substr(0, cut));
        for (int i = 0; i < 20; ++i)
            rx.tick();
        rx.receive(std::string_view(frame).substr(cut));
        PtpFrame got;
        ASSERT_TRUE(rx.takeFrame(got)) << "cut at " << cut;
        EXPECT_TRUE(got.valid);
        EXPECT_EQ(toHex(got.data), "01 10 11 13 ff 55 00");
    }
}

TEST(PtpReceiver, LengthAbove501IsAnInvalidFrame) {
    // These are 502 data octets, one more than the largest length the receiver accepts.
    Octets data(502, 'x');
    PtpReceiver rx;
    rx.receive(EncodePtpFrame(Data0, data));
    PtpFrame got;
    ASSERT_TRUE(rx.takeFrame(got));
    EXPECT_FALSE(got.valid);
    EXPECT_EQ(got.type, Data0);
    // Back to idle: the data octets that follow are not a frame, the next frame is.
    rx.receive(EncodePtpFrame(HeartbeatXOn, {}));
    ASSERT_TRUE(rx.takeFrame(got));
    EXPECT_EQ(got.type, HeartbeatXOn);
    EXPECT_TRUE(got.valid);
}

TEST(PtpReceiver, BadHeaderCrcIsDroppedSilently) {
    Octets frame = EncodePtpFrame(HeartbeatXOn, {});
    // Octet 5 is the header CRC, so flipping one of its bits breaks only the header check.
    frame[5] = static_cast<char>(frame[5] ^ 0x01);
    PtpReceiver rx;
    rx.receive(frame);
    EXPECT_FALSE(rx.hasFrame());
}

TEST(PtpReceiver, BadDataCrcIsInvalidWithItsType) {
    Octets frame = EncodePtpFrame(Data1, hex("01 02 03"));
    // Octet 7 is the second data octet. 0x02 ^ 0x40 is 0x42, which needs no escape, so the frame
    // keeps its length and only the data CRC fails.
    frame[7] = static_cast<char>(frame[7] ^ 0x40);
    PtpReceiver rx;
    rx.receive(frame);
    PtpFrame got;
    ASSERT_TRUE(rx.takeFrame(got));
    EXPECT_FALSE(got.valid);
    EXPECT_EQ(got.type, Data1);
}

TEST(PtpReceiver, SilenceInDataMakesInvalidFrame) {
    const Octets frame = EncodePtpFrame(Data0, hex("01 02 03"));
    PtpReceiver rx;
    // The header and two of the three data octets arrive, then the line goes quiet.
    rx.receive(std::string_view(frame).substr(0, 8));
    for (int i = 0; i < 20; ++i)
        rx.tick();
    EXPECT_FALSE(rx.hasFrame());
    // The 21st silent tick ends the frame as invalid.
    rx.tick();
    PtpFrame got;
    ASSERT_TRUE(rx.takeFrame(got));
    EXPECT_FALSE(got.valid);
}

// The line as an observer sees it: each frame as it came (escapes and CRCs included) with what
// it was, and the octets between frames as text.
TEST(PtpReceiver, TheObserverSeesEveryFrameAndTheTextBetween) {
    const Octets heartbeat = EncodePtpFrame(HeartbeatXOn, {});
    const Octets data = EncodePtpFrame(Data0, hex("10 11 13 20")); // escaped octets
    Octets badHeader = heartbeat;
    badHeader[5] = static_cast<char>(badHeader[5] ^ 0x01);
    Octets badData = EncodePtpFrame(Data1, hex("01 02 03"));
    badData[7] = static_cast<char>(badData[7] ^ 0x40);
    // This is the header plus two data octets, a frame ended by silence rather than by a CRC.
    const Octets cut = EncodePtpFrame(Data0, hex("01 02 03")).substr(0, 8);
    const Octets trigger = "BACnet\r";
    struct Case {
        const char* name;
        std::vector<Octets> chunks; // each followed by a tick
        std::vector<std::pair<PtpWire, Octets>> seen;
    };
    // Splitting the escaped frame at 7 puts the cut between the DLE and the octet it escapes. Text
    // followed by a frame is reported before that frame; text alone is reported at the tick that
    // follows it.
    const Case cases[] = {
        {"a frame", {heartbeat}, {{PtpWire::Frame, heartbeat}}},
        {"a frame with escapes, split", {data.substr(0, 7), data.substr(7)},
         {{PtpWire::Frame, data}}},
        {"a bad header CRC", {badHeader}, {{PtpWire::BadHeader, badHeader}}},
        {"a bad data CRC", {badData}, {{PtpWire::BadData, badData}}},
        {"the trigger, then a frame", {trigger + heartbeat},
         {{PtpWire::Text, trigger}, {PtpWire::Frame, heartbeat}}},
        {"text flushed at a tick", {trigger}, {{PtpWire::Text, trigger}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtpReceiver rx;
        std::vector<std::pair<PtpWire, Octets>> seen;
        rx.onWire = [&](std::string_view octets, PtpWire what) {
            seen.emplace_back(what, Octets(octets));
        };
        for (const Octets& chunk : c.chunks) {
            rx.receive(chunk);
            rx.tick();
        }
        EXPECT_EQ(seen, c.seen);
    }

    // A frame cut off by silence is seen once the silence rule ends it.
    PtpReceiver rx;
    std::vector<std::pair<PtpWire, Octets>> seen;
    rx.onWire = [&](std::string_view octets, PtpWire what) {
        seen.emplace_back(what, Octets(octets));
    };
    rx.receive(cut);
    for (int i = 0; i < 20; ++i)
        rx.tick();
    EXPECT_TRUE(seen.empty());
    rx.tick();
    EXPECT_EQ(seen, (std::vector<std::pair<PtpWire, Octets>>{{PtpWire::Cut, cut}}));
}

TEST(PtpReceiver, QueueIsBounded) {
    PtpReceiver rx;
    const Octets frame = EncodePtpFrame(HeartbeatXOn, {});
    // Ten more heartbeats are sent than the queue holds. The queue stops at its limit, and the
    // dropped counter counts exactly the extra ten.
    for (std::size_t i = 0; i < PtpReceiver::QueueLimit + 10; ++i)
        rx.receive(frame);
    EXPECT_EQ(rx.queued(), PtpReceiver::QueueLimit);
    EXPECT_EQ(rx.dropped(), 10u);
}

TEST(PtpFrame, TypeNames) {
    // Unassigned type numbers are named in hex, so 16 is named 10 and 19 is named 13.
    EXPECT_EQ(PtpFrameTypeName(16), "UNUSED10");
    EXPECT_EQ(PtpFrameTypeName(19), "UNUSED13");
    EXPECT_EQ(PtpFrameTypeName(21), "TestResponse");
}

} // namespace
