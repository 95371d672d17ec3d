// The network-interface frame codec: the exact bytes written for each kind of address and every
// header bit, the fields read from a received frame, and every received frame that is refused.
#include "LonMessage.h"
#include "LonTestBytes.h"
#include "LonTransaction.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>

using namespace vnt::lonworks;
using namespace vnt::lonworks::test;

// Each row edits a default TniMessage and checks the exact frame bytes. It also checks that the
// size is the 17-byte header, which ends with the code, plus DataLength.
TEST(LonFrame, EncodeTable) {
    struct Row {
        const char* name;
        std::function<void(TniMessage&)> setup;
        const char* bytes;
    };
    const Row rows[] = {
        {"defaults", [](TniMessage&) {}, "12 0f 6f 00 01 01 00 a2 0a 00 00 00 00 00 00 00 00"},
        {"subnet/node fetch",
         [](TniMessage& m) {
             // MakeRequest sets the code and data; the row then fills in the explicit subnet/node
             // address.
             m = MakeRequest(0x73, hex("05"));
             m.Tag = 3;
             m.ExplicitAddressing = true;
             m.Subnet = 1;
             m.Node = 5;
         },
         "12 10 63 08 02 01 05 a2 0a 01 00 00 00 00 00 00 73 05"},
        {"neuron id on domain 1",
         [](TniMessage& m) {
             m = MakeRequest(0x62, hex("00"));
             m.AddressType = AddressNeuronId;
             m.Domain = 1;
             m.NeuronId = {1, 2, 3, 4, 5, 6};
             m.Tag = 4;
             m.ExplicitAddressing = true;
         },
         "12 10 64 08 02 02 80 a2 0a 00 01 02 03 04 05 06 62 00"},
        {"broadcast with backlog (6 bits)",
         [](TniMessage& m) {
             m = MakeRequest(0x61, hex("01"));
             m.AddressType = AddressBroadcast;
             m.Domain = 1;
             // 0x45 is wider than six bits, so the row checks that only the low six bits reach the
             // frame.
             m.Backlog = 0x45;
             m.Tag = 2;
             m.ExplicitAddressing = true;
         },
         "12 10 62 08 02 03 85 a2 0a 00 00 00 00 00 00 00 61 01"},
        {"group, repeated service, no data",
         [](TniMessage& m) {
             // With no data the frame is the bare 17 bytes, ending in the code 0x90.
             m.Code = 0x90;
             m.AddressType = AddressGroup;
             m.Member = 0x85;
             m.Group = 9;
             m.Tag = 1;
             m.ServiceType = kServiceRepeated;
         },
         "12 0f 21 00 01 80 05 a2 0a 09 00 00 00 00 00 00 90"},
        {"local command",
         [](TniMessage& m) {
             m = MakeLocalCommand(0x6A, hex("00"));
             m.Tag = 5;
             m.ExplicitAddressing = true;
         },
         "22 10 65 08 02 7f 00 00 00 00 00 00 00 00 00 00 6a 00"},
        {"other address type: the type value and zeros",
         [](TniMessage& m) {
             // An address type the codec does not know writes the type value and zero address
             // bytes, so Subnet 9 does not appear anywhere.
             m.AddressType = 5;
             m.Tag = 6;
             m.Subnet = 9;
         },
         "12 0f 66 00 01 05 00 00 00 00 00 00 00 00 00 00 00"},
        {"every header bit, fields masked to their widths",
         [](TniMessage& m) {
             // Every field is set at or beyond its width, so the expected bytes also prove the
             // masking: ServiceType 4, for example, contributes 0.
             m.NiCommand = 0x1F;
             m.NiQueue = 0x12;
             m.ServiceType = 4; // two bits: 0
             m.Authenticated = true;
             m.Tag = 0x1F;
             m.Priority = true;
             m.Path = 3;
             m.CompletionCode = 7;
             m.ExplicitAddressing = true;
             m.AltPath = true;
             m.Pool = true;
             m.IsResponse = true;
             m.RepeatTimer = 0x1F;
             m.RetryCount = 0x13;
             m.TransmitTimer = 0x77;
             m.Node = 0xFF;
             m.Domain = 3;
             m.Subnet = 200;
         },
         "f2 0f 1f ff 01 01 ff f3 77 c8 00 00 00 00 00 00 00"},
        {"acknowledged update of variable 0",
         [](TniMessage& m) {
             // BuildUpdateVariable returns an optional, and value() throws if it is empty, which
             // fails the row.
             m = BuildUpdateVariable(0, hex("01 02")).value();
             m.Tag = 7;
             m.Subnet = 2;
             m.Node = 9;
             m.ExplicitAddressing = true;
         },
         "12 12 07 08 04 01 09 a2 0a 02 00 00 00 00 00 00 bf ff 01 02"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TniMessage m;
        r.setup(m);
        const auto frame = EncodeFrame(m);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(toHex(*frame), toHex(hex(r.bytes)));
        // The encoder's size must agree with DataLength as well as with the expected bytes.
        EXPECT_EQ(frame->size(), kFrameHeaderLength + m.DataLength);
    }
}

TEST(LonFrame, EncodeLengthLimits) {
    TniMessage m;
    // kMaxDataLength bytes give a 255-byte frame, 17 + 238. Byte 1 is the frame length less two,
    // 253, and byte 4 counts the code and data, 239.
    const Bytes most(kMaxDataLength, 0xAB);
    ASSERT_TRUE(m.SetData(most));
    const auto frame = EncodeFrame(m);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->size(), 255U);
    EXPECT_EQ((*frame)[1], 253);
    EXPECT_EQ((*frame)[4], 239);

    // SetData refuses more and leaves the message alone; a length set by hand is refused by the
    // encoder, since the length bytes could not describe the frame.
    EXPECT_FALSE(m.SetData(Bytes(kMaxDataLength + 1, 0)));
    EXPECT_EQ(m.DataLength, kMaxDataLength);
    EXPECT_EQ(m.Data[0], 0xAB);
    // 239 is one past the maximum, and 255 is the largest a uint8_t holds; each one is refused.
    for (int length : {239, 240, 255}) {
        m.DataLength = static_cast<std::uint8_t>(length);
        EXPECT_FALSE(EncodeFrame(m).has_value()) << length;
    }
}

TEST(LonFrame, DecodeFields) {
    const Bytes frame = hex("16 11 3a 5d 03 80 07 8a 00 00 00 00 00 00 00 00 33 0c 2a");
    // Starting from TooLong proves that DecodeFrame writes None on success, rather than leaving
    // the variable untouched.
    TFrameError error = TFrameError::TooLong;
    const auto m = DecodeFrame(frame, &error);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(error, TFrameError::None);
    EXPECT_EQ(m->NiCommand, 1);
    EXPECT_EQ(m->NiQueue, 6);
    EXPECT_EQ(m->ServiceType, 1);
    EXPECT_TRUE(m->Authenticated);
    EXPECT_EQ(m->Tag, 0x0A);
    EXPECT_FALSE(m->Priority);
    EXPECT_EQ(m->Path, 1);
    EXPECT_EQ(m->CompletionCode, 1);
    EXPECT_TRUE(m->ExplicitAddressing);
    EXPECT_TRUE(m->AltPath);
    EXPECT_FALSE(m->Pool);
    EXPECT_TRUE(m->IsResponse);
    EXPECT_EQ(m->Domain, 1);
    EXPECT_EQ(m->SourceSubnet, 7);
    EXPECT_EQ(m->SourceNode, 10);
    EXPECT_EQ(m->Code, 0x33);
    // 19 bytes less the 17-byte header leave 2 received bytes after the code 0x33.
    EXPECT_EQ(m->ReceivedLength, 2);
    EXPECT_EQ(toHex(Bytes(m->Received().begin(), m->Received().end())), "0c 2a");
    EXPECT_EQ(m->RawLength, 19);
    EXPECT_EQ(toHex(Bytes(m->RawFrame.begin(), m->RawFrame.begin() + 19)), toHex(frame));
    // RawFrame has room beyond the received bytes, and the byte just after them reads zero.
    EXPECT_EQ(m->RawFrame[19], 0);
}

TEST(LonFrame, DecodeLimits) {
    struct Row {
        const char* name;
        Bytes frame;
        TFrameError error;
    };
    // Rx builds a valid frame around n data bytes. The helpers below then spoil it one byte at a
    // time, so each row has a single cause.
    auto withData = [](std::size_t n) {
        Rx rx;
        rx.data = Bytes(n, 0x5A);
        return rx.bytes();
    };
    auto edited = [](Bytes f, std::size_t at, std::uint8_t value) {
        f.at(at) = value;
        return f;
    };
    auto appended = [](Bytes f) {
        f.push_back(0);
        return f;
    };
    auto dropped = [](Bytes f) {
        f.pop_back();
        return f;
    };
    // Two data bytes give a 19-byte frame with length byte 17 and byte 4 at 3.
    const Bytes two = withData(2);
    const Row rows[] = {
        {"no data", withData(0), TFrameError::None},
        {"two data bytes", two, TFrameError::None},
        {"238 data bytes", withData(238), TFrameError::None},
        {"empty", {}, TFrameError::TooShort},
        {"one byte", hex("18"), TFrameError::TooShort},
        {"16 bytes: no code", dropped(withData(0)), TFrameError::TooShort},
        {"APDU length 0", edited(edited(withData(0), 4, 0), 1, 14), TFrameError::TooShort},
        {"APDU length 0, length byte 255", edited(edited(withData(0), 4, 0), 1, 255),
         TFrameError::TooShort},
        {"a byte missing", dropped(two), TFrameError::LengthMismatch},
        {"a byte too many", appended(two), TFrameError::LengthMismatch},
        {"length byte too large", edited(two, 1, 18), TFrameError::LengthMismatch},
        {"length byte too small", edited(two, 1, 16), TFrameError::LengthMismatch},
        {"APDU length disagrees with length byte", edited(two, 4, 4), TFrameError::LengthMismatch},
        {"APDU length 255", edited(two, 4, 255), TFrameError::LengthMismatch},
        {"239 data bytes", withData(239), TFrameError::TooLong},
        {"240 data bytes", withData(240), TFrameError::TooLong},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TFrameError error = TFrameError::None;
        const auto m = DecodeFrame(r.frame, &error);
        // A message is returned exactly when the error is None.
        EXPECT_EQ(m.has_value(), r.error == TFrameError::None);
        EXPECT_EQ(error, r.error) << FrameErrorName(error);
        if (m) {
            EXPECT_EQ(static_cast<std::size_t>(m->RawLength), r.frame.size());
            // Every accepted frame keeps its whole length as RawLength, and all but the header as
            // ReceivedLength.
            EXPECT_EQ(m->ReceivedLength + kFrameHeaderLength, r.frame.size());
        }
    }
}

// A received frame carries the same header bits as the one written: what the codec decodes it
// encodes again to the same bytes (the address of a received frame is the sender's and is left
// out).
TEST(LonFrame, HeaderRoundTrip) {
    // Bytes 2 and 3 are overwritten with assorted bit patterns, including all zeros and all ones.
    for (unsigned b2 : {0x00U, 0x3AU, 0x7FU, 0x6FU}) {
        for (unsigned b3 : {0x00U, 0x5DU, 0xFFU, 0xA2U}) {
            Rx rx;
            rx.data = hex("01 02 03");
            Bytes frame = rx.bytes();
            frame[2] = static_cast<std::uint8_t>(b2);
            frame[3] = static_cast<std::uint8_t>(b3);
            const TniMessage in = DecodeFrame(frame).value();
            TniMessage out = in;
            // SetData copies the received bytes back in, so the encoder gets the same data and
            // length.
            out.SetData(in.Received());
            const Bytes again = EncodeFrame(out).value();
            // Bytes 5 to 15 hold the address and are skipped; the header bytes before them and the
            // code and data after them must match.
            EXPECT_EQ(toHex(Bytes(again.begin(), again.begin() + 5)),
                      toHex(Bytes(frame.begin(), frame.begin() + 5)));
            EXPECT_EQ(toHex(Bytes(again.begin() + 16, again.end())),
                      toHex(Bytes(frame.begin() + 16, frame.end())));
        }
    }
}

// The shared frame vectors (also the fuzz seeds): ok-* decode, bad-* are refused.
TEST(LonFrame, SharedVectors) {
    // VNT_SOURCE_DIR must be defined when this test is compiled. directory_iterator throws if the
    // folder is missing.
    const std::filesystem::path folder =
        std::filesystem::path(VNT_SOURCE_DIR) / "tests/vectors/lonworks/frames";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(name);
        // rfind with position 0 matches only at the start, so this is a prefix test; files with
        // neither prefix are skipped.
        if (name.rfind("ok-", 0) == 0) {
            EXPECT_TRUE(DecodeFrame(bytes).has_value());
            ++seen;
        } else if (name.rfind("bad-", 0) == 0) {
            EXPECT_FALSE(DecodeFrame(bytes).has_value());
            ++seen;
        }
    }
    // At least one file must be checked, so a folder without vectors fails instead of passing with
    // nothing tested.
    EXPECT_GT(seen, 0);
}

TEST(LonMessageList, IndexAndLimit) {
    TListOfniMessage list;
    EXPECT_THROW(list.At(0), std::out_of_range);
    TniMessage m;
    for (std::uint8_t code = 1; code <= 3; ++code) {
        m.Code = code;
        list.Add(m);
    }
    EXPECT_EQ(list.At(2).Code, 3);
    try {
        list.At(3);
        FAIL() << "no error";
    } catch (const std::out_of_range& e) {
        // The exception text is compared exactly.
        EXPECT_STREQ(e.what(), "Index (3) outside range 1..2");
    }
    EXPECT_THROW(list.At(-1), std::out_of_range);

    // A list bounded to 2 keeps the last two messages added, dropping the oldest. Of five added,
    // codes 4 and 5 remain and 3 are counted as dropped.
    TListOfniMessage bounded(2);
    for (std::uint8_t code = 1; code <= 5; ++code) {
        m.Code = code;
        bounded.Add(m);
    }
    ASSERT_EQ(bounded.Count(), 2U);
    EXPECT_EQ(bounded.At(0).Code, 4);
    EXPECT_EQ(bounded.At(1).Code, 5);
    EXPECT_EQ(bounded.Dropped(), 3U);
    // Clear() empties the list.
    bounded.Clear();
    EXPECT_TRUE(bounded.Empty());
}
