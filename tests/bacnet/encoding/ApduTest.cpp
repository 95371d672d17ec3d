/*
 * Round-trip tests for the encoding and decoding of BACnet APDU octets between TBACnetPDU records
 * and Octets, plus the address swap used to build a reply. Expected octets are written as spaced
 * hex text through hex and toHex, so a mismatch shows as readable hex. Each decode test feeds a
 * full frame to DecodeAPDU and checks the fields it fills. The table tests also cut valid frames
 * short or break the closing tag, to show that DecodeAPDU returns false instead of reading past
 * the end.
 */
#include "BACnetApdu.h"
#include "TestHex.h"

#include <gtest/gtest.h>

using namespace vnt::bacnet;
using vnt::test::hex;
using vnt::test::toHex;

namespace {

// 0x70 is the abort type and the server flag sets the low bit, giving 0x71; then come invoke id 07
// and reason 05.
TEST(EncodeAPDU, AbortWithServerFlag) {
    TBACnetPDU pdu;
    pdu.pduType = PduAbort;
    pdu.server = true;
    pdu.invokeId = 7;
    pdu.reason = 5;
    Octets out;
    ASSERT_TRUE(EncodeAPDU(pdu, 4, out));
    EXPECT_EQ(toHex(out), "71 07 05");
}

// The second octet 0x74 carries maxSegments 7 in its high nibble and the 4 passed to EncodeAPDU in
// its low nibble, which decodes as maxApdu 1024.
TEST(EncodeAPDU, ConfirmedReadPropertyAndBack) {
    TBACnetPDU pdu;
    pdu.pduType = PduConfirmedRequest;
    pdu.segmentedResponseAccepted = true;
    pdu.invokeId = 2;
    pdu.serviceChoice = 12;
    pdu.data = hex("0c 00 00 00 01 19 55");
    Octets out;
    ASSERT_TRUE(EncodeAPDU(pdu, 4, out));
    EXPECT_EQ(toHex(out), "02 74 02 0c 0c 00 00 00 01 19 55");
    TBACnetPDU back;
    ASSERT_TRUE(DecodeAPDU(out, back));
    EXPECT_EQ(back.pduType, PduConfirmedRequest);
    EXPECT_TRUE(back.segmentedResponseAccepted);
    EXPECT_EQ(back.maxApdu, 1024);
    EXPECT_EQ(back.maxSegments, 7);
    EXPECT_EQ(back.invokeId, 2);
    EXPECT_EQ(back.serviceChoice, 12);
    EXPECT_EQ(back.data, pdu.data);
}

// A 2048-octet data part is refused, and so is a pduType of 9. The last check shows that out is
// still empty after both refusals.
TEST(EncodeAPDU, RefusesDataOf2048Octets) {
    TBACnetPDU pdu;
    pdu.pduType = PduUnconfirmedRequest;
    pdu.data.assign(2048, 'x');
    Octets out;
    EXPECT_FALSE(EncodeAPDU(pdu, 4, out));
    pdu.pduType = 9;
    pdu.data.clear();
    EXPECT_FALSE(EncodeAPDU(pdu, 4, out));
    EXPECT_TRUE(out.empty());
}

// 0x50 is the error type, then invoke id 3 and service 12; each "91 xx" is a one-octet enumerated
// value, so the class is 2 and the code is 0x20 = 32.
TEST(DecodeAPDU, ErrorWithClassAndCode) {
    TBACnetPDU pdu;
    ASSERT_TRUE(DecodeAPDU(hex("50 03 0c 91 02 91 20"), pdu));
    EXPECT_EQ(pdu.pduType, PduError);
    EXPECT_EQ(pdu.invokeId, 3);
    EXPECT_EQ(pdu.serviceChoice, 12);
    EXPECT_EQ(pdu.errorClass, 2);
    EXPECT_EQ(pdu.reason, 32);
}

// Error PDUs: plain, constructed (the class and code in [0], the rest kept as data) and with
// proprietary values above 255.
struct ErrorCase {
    // apdu is the input as hex, decoded is the expected result of DecodeAPDU, and data is the hex
    // expected to remain in pdu.data.
    const char* name;
    const char* apdu;
    bool decoded;
    std::uint16_t errorClass;
    std::uint16_t code;
    const char* data;
};
class ErrorApdu : public testing::TestWithParam<ErrorCase> {};
TEST_P(ErrorApdu, GivesClassAndCode) {
    TBACnetPDU pdu;
    ASSERT_EQ(DecodeAPDU(hex(GetParam().apdu), pdu), GetParam().decoded);
    if (!GetParam().decoded)
        return;
    EXPECT_EQ(pdu.pduType, PduError);
    EXPECT_EQ(pdu.errorClass, GetParam().errorClass);
    EXPECT_EQ(pdu.reason, GetParam().code);
    EXPECT_EQ(toHex(pdu.data), GetParam().data);
    // Encoded back the same way (the plain form).
    Octets out;
    // The decoded record is encoded again and decoded again, and only the class and the code must
    // survive.
    ASSERT_TRUE(EncodeAPDU(pdu, 5, out));
    TBACnetPDU again;
    ASSERT_TRUE(DecodeAPDU(out, again));
    EXPECT_EQ(again.errorClass, pdu.errorClass);
    EXPECT_EQ(again.reason, pdu.reason);
}
// In the constructed rows, service 0x10 puts the class and code between opening tag 0e and closing
// tag 0f; "19 01" after them is left as data. "92 01 f4" is 500 and "92 02 58" is 600. "93 01 00
// 00" is 65536, which is kept as 65535. A missing closing tag, or closing tag 1 (1f), makes the
// decode fail.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorApdu,
    testing::Values(ErrorCase{"Plain", "50 03 0c 91 02 91 20", true, 2, 32, ""},
                    ErrorCase{"Constructed", "50 03 10 0e 91 02 91 20 0f 19 01", true, 2, 32,
                              "19 01"},
                    ErrorCase{"ProprietaryClassAndCode", "50 03 0c 92 01 f4 92 02 58", true, 500,
                              600, ""},
                    ErrorCase{"AboveSixteenBitsKeptAsLargest", "50 03 0c 93 01 00 00 91 01", true,
                              65535, 1, ""},
                    ErrorCase{"ConstructedUnclosed", "50 03 10 0e 91 02 91 20", false, 0, 0, ""},
                    ErrorCase{"ConstructedWrongClosing", "50 03 10 0e 91 02 91 20 1f", false, 0,
                              0, ""}),
    [](const auto& p) { return std::string(p.param.name); });

// 0x3c is a complex-ack with the segmented (0x08) and more-follows (0x04) bits. After it come
// invoke id 05, sequence number 01, proposed window 04 and service 0x0e = 14; the remaining octet
// aa is the data.
TEST(DecodeAPDU, SegmentedComplexAck) {
    TBACnetPDU pdu;
    ASSERT_TRUE(DecodeAPDU(hex("3c 05 01 04 0e aa"), pdu));
    EXPECT_TRUE(pdu.segmented);
    EXPECT_TRUE(pdu.moreFollows);
    EXPECT_EQ(pdu.sequenceNumber, 1);
    EXPECT_EQ(pdu.proposedWindow, 4);
    EXPECT_EQ(pdu.serviceChoice, 14);
    EXPECT_EQ(pdu.data, hex("aa"));
}

// Every type cut one octet short of its fixed part is refused.
class ShortApdu : public testing::TestWithParam<const char*> {};
TEST_P(ShortApdu, IsRefused) {
    TBACnetPDU pdu;
    const Octets full = hex(GetParam());
    ASSERT_TRUE(DecodeAPDU(full, pdu)) << GetParam();
    // Every prefix is tried, from the empty one up to one octet short, so the loop covers both the
    // fixed header and the error tags.
    for (std::size_t n = 0; n < full.size(); ++n)
        EXPECT_FALSE(DecodeAPDU(full.substr(0, n), pdu)) << GetParam() << " cut at " << n;
}
INSTANTIATE_TEST_SUITE_P(Types, ShortApdu,
                         testing::Values("00 05 01 0c", "08 05 01 00 01 0c", "10 08", "20 01 0f",
                                         "30 01 0c", "38 01 00 01 0c", "40 01 02 01",
                                         "50 01 0c 91 01 91 1f", "60 01 04", "70 01 04"));

TEST(DecodeAPDU, UnknownTypeRefused) {
    TBACnetPDU pdu;
    // The type nibble 8 is not a type that DecodeAPDU accepts.
    EXPECT_FALSE(DecodeAPDU(hex("80 00 00 00"), pdu));
}

TEST(MakeReplyAddress, ExchangesTheAddressPairs) {
    TBACnetPDU from;
    from.addresses.sourceMac = "S";
    from.addresses.destinationMac = "D";
    from.addresses.snet = 5;
    from.addresses.dnet = 6;
    from.addresses.sourceAddress = "A";
    from.addresses.dadr = "B";
    from.addresses.routerMac = "R";
    TBACnetPDU to;
    // The source and destination MACs, snet and dnet, and sourceAddress and dadr are each
    // exchanged, while routerMac is copied as it is.
    MakeReplyAddress(from, to);
    EXPECT_EQ(to.addresses.sourceMac, "D");
    EXPECT_EQ(to.addresses.destinationMac, "S");
    EXPECT_EQ(to.addresses.snet, 6);
    EXPECT_EQ(to.addresses.dnet, 5);
    EXPECT_EQ(to.addresses.sourceAddress, "B");
    EXPECT_EQ(to.addresses.dadr, "A");
    EXPECT_EQ(to.addresses.routerMac, "R");
}

} // namespace
