// Modbus framing tables: checksums, request frames by their hex, reply checks, the completeness
// test that lets a wait end early, and the decoding of captured ASCII text.
#include "ModbusFraming.h"

#include <gtest/gtest.h>

using namespace vnt::modbus;

namespace {

// Strips spaces so the tables can group bytes. Bad hex yields an empty Bytes instead of failing,
// so a typo in a row shows up as a mismatch in the checks.
Bytes B(const char* hexText) {
    std::string s;
    for (const char* p = hexText; *p != 0; ++p) {
        if (*p != ' ') {
            s += *p;
        }
    }
    return HexToBytes(s).value_or(Bytes{});
}

// Gives unspaced upper-case hex, the form the data column is written in.
std::string Hex(const Bytes& b) {
    return HexOf(b);
}

} // namespace

// The LRC is the two's complement of the byte sum. For 01 03 00 00 00 0A the sum is 0x0E, giving
// 0xF2. The CRC comes back as an int whose low byte goes first on the wire, so 0xCDC5 appears as
// C5 CD in the RTU frame below.
TEST(ModbusChecksums, LrcAndCrcOfKnownFrames) {
    struct Row {
        const char* body;
        int lrc;
        int crc;
    };
    const Row rows[] = {
        {"01030000000A", 0xF2, 0xCDC5},
        {"010300120008", 0xE2, 0x09E4},
        {"0000", 0x00, 0xB001}, // a zero sum gives a zero LRC
        {"110300 6B0003", 0x7E, 0x8776},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.body);
        EXPECT_EQ(ComputeLRC(B(r.body)), r.lrc);
        EXPECT_EQ(ComputeCRC(B(r.body)), r.crc);
    }
}

// Keeping 44 of the 300 bytes is what a one-byte length would leave. Different CRCs show the whole
// reply is covered.
TEST(ModbusChecksums, CrcCoversRepliesLongerThan255Bytes) {
    Bytes longReply(300, 0x55);
    Bytes first256(longReply.begin(), longReply.begin() + 44); // 300 mod 256
    EXPECT_NE(ComputeCRC(longReply), ComputeCRC(first256));
}

// An ASCII frame is ':' plus the hex of the body and LRC, then CR LF. An RTU frame is the body
// plus the CRC, low byte first. request holds the body and its checksum bytes: two for RTU, one
// for ASCII. A one-byte body is refused.
TEST(ModbusFrames, RequestsOnTheWire) {
    struct Row {
        const char* body;
        TFraming framing;
        std::string wire;
    };
    const Row rows[] = {
        {"01030000000A", TFraming::Ascii, ":01030000000AF2\r\n"},
        {"01030000000A", TFraming::Rtu, std::string("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8)},
        {"010300120008", TFraming::Rtu, std::string("\x01\x03\x00\x12\x00\x08\xE4\x09", 8)},
        {"0105 0004 FF00", TFraming::Ascii, ":01050004FF00F7\r\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.body);
        const auto f = BuildRequest(r.framing, B(r.body));
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->wire, r.wire);
        EXPECT_EQ(f->request.size(), B(r.body).size() + (r.framing == TFraming::Rtu ? 2U : 1U));
    }
    EXPECT_FALSE(BuildRequest(TFraming::Rtu, B("01")).has_value());
}

// Only unbroken pairs of hex digits decode, in either case. Empty text, an odd digit count, a
// space, a non-hex digit and a leading colon are all refused.
TEST(ModbusFrames, HexTextMustBeWholePairs) {
    struct Row {
        const char* text;
        bool ok;
    };
    const Row rows[] = {{"0103", true},   {"01ab", true},  {"", false},     {"010", false},
                        {"01 03", false}, {"01G3", false}, {":0103", false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(HexToBytes(r.text).has_value(), r.ok);
    }
}

// passed means a well-formed answer or exception to this very request. shown is false only for the
// row too short to judge. exceptionCode is 255 for each refused reply that is shown, except a
// reply from another station, which keeps 0.
TEST(ModbusReplies, ValidateReplyTable) {
    struct Row {
        const char* name;
        TFraming framing;
        const char* request;
        const char* reply;
        bool passed;
        bool shown;
        int exception;
        const char* data;
    };
    // A read of N registers needs byte count 2N and that many data bytes. N coils need whole bytes
    // for N bits, so nine coils take two. A single write must come back unchanged. A multiple
    // write answers with its address and count. An exception is exactly address, function + 0x80,
    // code and checksum, nothing more.
    const Row rows[] = {
        {"rtu register read", TFraming::Rtu, "010300000001 840A", "01030201 2C B809", true, true, 0,
         "02012C"},
        {"rtu coil read", TFraming::Rtu, "010100040001 BC0B", "01010101 9048", true, true, 0,
         "0101"},
        {"rtu other station", TFraming::Rtu, "010300000001 840A", "02030201 2C B809", false, true,
         0, ""},
        {"rtu bad crc", TFraming::Rtu, "010300000001 840A", "01030201 2C B808", false, true, 255,
         "02012C"},
        {"rtu exception", TFraming::Rtu, "010300000001 840A", "018302 C0F1", true, true, 2, ""},
        {"rtu exception with bad crc", TFraming::Rtu, "010300000001 840A", "018302 C0F0", false,
         true, 255, ""},
        {"rtu unrelated function", TFraming::Rtu, "010300000001 840A", "010402 0000 0000", false,
         true, 255, ""},
        {"too short", TFraming::Rtu, "010300000001 840A", "0103 02", false, false, 0, ""},
        {"ascii register read", TFraming::Ascii, "010300000001 FB", "010302012C CD", true, true, 0,
         "02012C"},
        {"ascii bad lrc", TFraming::Ascii, "010300000001 FB", "010302012C CE", false, true, 255,
         "02012C"},
        {"ascii exception", TFraming::Ascii, "010300000001 FB", "018302 7A", true, true, 2, ""},
        {"ascii exception with bad lrc", TFraming::Ascii, "010300000001 FB", "018302 7B", false,
         true, 255, ""},
        // A reply must answer the request it is judged against.
        {"rtu echo of a register read", TFraming::Rtu, "010300000001 840A", "010300000001 840A",
         false, true, 255, ""},
        {"ascii echo of a register read", TFraming::Ascii, "010300000001 FB", "010300000001 FB",
         false, true, 255, ""},
        {"rtu byte count 0", TFraming::Rtu, "010300000001 840A", "010300 20F0", false, true, 255,
         ""},
        {"rtu byte count 1 for a register", TFraming::Rtu, "010300000001 840A", "01030101 3188",
         false, true, 255, ""},
        {"rtu more registers than asked", TFraming::Rtu, "010300000001 840A",
         "010304012C0000 3A06", false, true, 255, ""},
        {"rtu byte count longer than the frame", TFraming::Rtu, "010300000002 C40B",
         "010304012C00 09FA", false, true, 255, ""},
        {"rtu two registers as asked", TFraming::Rtu, "010300000002 C40B", "010304012C0000 3A06",
         true, true, 0, "04012C0000"},
        {"rtu nine coils take two bytes", TFraming::Rtu, "010100000009 FC0C", "0101020101 79AC",
         true, true, 0, "020101"},
        {"rtu nine coils in one byte", TFraming::Rtu, "010100000009 FC0C", "01010101 9048", false,
         true, 255, ""},
        {"rtu single write answered", TFraming::Rtu, "01060000012C 8987", "01060000012C 8987",
         true, true, 0, "0000012C"},
        {"rtu single write answered with another value", TFraming::Rtu, "01060000012C 8987",
         "01060000012D 4847", false, true, 255, ""},
        {"rtu multiple write answered", TFraming::Rtu, "0110000000020400010002 23AE",
         "011000000002 41C8", true, true, 0, "00000002"},
        {"rtu exception with a byte too many", TFraming::Rtu, "010300000001 840A", "01830200 F150",
         false, true, 255, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TReplyCheck c = ValidateReply(r.framing, B(r.request), B(r.reply));
        EXPECT_EQ(c.passed, r.passed);
        EXPECT_EQ(c.shown, r.shown);
        EXPECT_EQ(c.exceptionCode, r.exception);
        // Exceptions carry no data, and a refused reply may still carry data (the bad-checksum
        // rows do), so data is compared only for passed answers.
        if (r.passed && r.exception == 0) {
            EXPECT_EQ(Hex(c.data), r.data);
        }
    }
}

// Only the exact length the request implies counts as complete. For two registers that is 3 header
// bytes + 4 data + 2 CRC = 9. Every shorter prefix and one extra byte fail. A five-byte exception
// and a write's unchanged copy are complete as well.
TEST(ModbusReplies, RtuCompletenessAtEveryLength) {
    const Bytes request = B("010300000002 C40B");
    const Bytes reply = B("010304012C0000 3A06");
    ASSERT_TRUE(ValidateReply(TFraming::Rtu, request, reply).passed);
    for (std::size_t n = 0; n < reply.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(
            RtuReplyComplete(request, Bytes(reply.begin(), reply.begin() + static_cast<long>(n))));
    }
    EXPECT_TRUE(RtuReplyComplete(request, reply));
    Bytes longer = reply;
    longer.push_back(0);
    EXPECT_FALSE(RtuReplyComplete(request, longer));
    EXPECT_TRUE(RtuReplyComplete(request, B("018302 C0F1")));
    EXPECT_TRUE(RtuReplyComplete(B("010600000001 480A"), B("010600000001 480A")));
}

// Decoding starts after the first colon, or at the start when there is none, and stops at CR LF.
// The LRC stays in the bytes. A control byte inside, an odd digit count or a non-hex digit gives
// no bytes at all.
TEST(ModbusReplies, AsciiCaptureDecoding) {
    struct Row {
        const char* name;
        std::string captured;
        const char* bytes;
    };
    const Row rows[] = {
        {"plain", ":010302012CCD\r\n", "010302012CCD"},
        {"noise before colon", "\x11zz:010302012CCD\r\n", "010302012CCD"},
        {"no colon", "010302012CCD\r\n", "010302012CCD"},
        {"control inside",
         ":0103\x01"
         "02012CCD\r\n",
         ""},
        {"odd digits", ":0103020\r\n", ""},
        {"not hex", ":01XY\r\n", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Hex(DecodeAsciiCapture(r.captured)), r.bytes);
    }
}

// Function 25 has no name and gives empty text. Code 255, the code given for refused replies
// above, has a name of its own. BracketedHex writes each byte as [XX] followed by a space,
// including the last.
TEST(ModbusNames, FunctionAndExceptionNames) {
    EXPECT_EQ(FunctionName(3), "Read Holding Registers");
    EXPECT_EQ(FunctionName(4), "Read input Registers");
    EXPECT_EQ(FunctionName(24), "Read FIFO Queue");
    EXPECT_EQ(FunctionName(25), "");
    EXPECT_EQ(ExceptionName(2), "Illegal Data Address");
    EXPECT_EQ(ExceptionName(255), "Checksum/Unknown Error");
    EXPECT_EQ(BracketedHex(B("012C")), "[01] [2C] ");
}

// Each row is a reply PDU to a one-register read of slave 1, framed with a correct checksum unless
// raw. ReplyFault and the fault in ValidateReply's result must agree in both framings. A wrong
// length is Length, and a wrong slave, function or register count is Mismatch.
TEST(ModbusReplyFault, WhyAReplyIsRefused) {
    // The reply to a read of one holding register of slave 1, framed with its checksum.
    const auto framed = [](TFraming framing, const char* pdu) {
        return BuildRequest(framing, B(pdu)).value().request;
    };
    struct Row {
        const char* name;
        const char* pdu;   // framed with a correct checksum unless `raw`
        bool raw = false;  // the bytes as they stand, checksum included
        TReplyFault fault; // the same in both framings
    };
    const Row rows[] = {
        {"the answer", "01 03 02 01 2C", false, TReplyFault::None},
        {"an exception", "01 83 02", false, TReplyFault::None},
        {"nothing", "", true, TReplyFault::None},
        {"two bytes", "01 03", true, TReplyFault::Length},
        {"cut short of its byte count", "01 03 04 00 07", false, TReplyFault::Length},
        {"longer than its byte count", "01 03 02 00 07 00", false, TReplyFault::Length},
        {"an exception with a byte more", "01 83 02 00", false, TReplyFault::Length},
        {"another slave", "02 03 02 01 2C", false, TReplyFault::Mismatch},
        {"another function", "01 04 02 01 2C", false, TReplyFault::Mismatch},
        {"more registers than asked", "01 03 04 00 07 00 08", false, TReplyFault::Mismatch},
    };
    for (const TFraming framing : {TFraming::Rtu, TFraming::Ascii}) {
        const Bytes request = framed(framing, "01 03 00 00 00 01");
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (framing == TFraming::Rtu ? " RTU" : " ASCII"));
            const Bytes reply = r.raw ? B(r.pdu) : framed(framing, r.pdu);
            EXPECT_EQ(ReplyFault(framing, request, reply), r.fault);
            const TReplyCheck check = ValidateReply(framing, request, reply);
            EXPECT_EQ(check.fault, r.fault);
            // An empty reply has no fault yet does not pass, so passing needs both no fault and
            // some bytes.
            EXPECT_EQ(check.passed, r.fault == TReplyFault::None && !reply.empty());
        }
        SCOPED_TRACE(framing == TFraming::Rtu ? "RTU" : "ASCII");
        // Flipping the last checksum byte, or a bit of the first data byte (after address,
        // function and count), leaves the length and fields right. Only the checksum can then
        // fail.
        Bytes corrupt = framed(framing, "01 03 02 01 2C");
        corrupt.back() ^= 0xFF;
        EXPECT_EQ(ValidateReply(framing, request, corrupt).fault, TReplyFault::Checksum);
        Bytes corruptData = framed(framing, "01 03 02 01 2C");
        corruptData[3] ^= 0x10;
        EXPECT_EQ(ReplyFault(framing, request, corruptData), TReplyFault::Checksum);
    }
}
