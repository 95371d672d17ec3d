// Modbus point addresses: parsing, normal form, the read and write requests they give and the
// value texts of replies.
#include "ModbusAddress.h"

#include <gtest/gtest.h>

using namespace vnt::modbus;

// Each row parses a point text and, when it is valid, checks the device, type and number, then
// formats those three back to get the normal form. Parsing accepts a lower-case type name ("out"
// gives "Out"). It adds the missing dash ("1In5" gives "1-In5"). It drops trailing non-digits
// after the number, so "12abc" keeps 12. Numbers from 0 to 65535 pass.
TEST(ModbusAddress, ParseTable) {
    struct Row {
        const char* text;
        bool valid;
        int device;
        int type;
        int number;
        const char* normal;
    };
    // Refused rows cover device 0, device 256, an overflowing device number, the number 70000, a
    // missing number, a missing or unknown type name, and empty text.
    const Row rows[] = {
        {"1-In7", true, 1, TypeIn, 7, "1-In7"},
        {"13-Out5", true, 13, TypeOut, 5, "13-Out5"},
        {"18-HReg8251", true, 18, TypeHReg, 8251, "18-HReg8251"},
        {"103-IReg296", true, 103, TypeIReg, 296, "103-IReg296"},
        {"1-out5", true, 1, TypeOut, 5, "1-Out5"},
        {"1In5", true, 1, TypeIn, 5, "1-In5"},
        {"1-HReg0", true, 1, TypeHReg, 0, "1-HReg0"},
        {"1-HReg65535", true, 1, TypeHReg, 65535, "1-HReg65535"},
        {"1-HReg12abc", true, 1, TypeHReg, 12, "1-HReg12"},
        {"0-In1", false, 0, 0, 0, ""},
        {"256-In1", false, 0, 0, 0, ""},
        {"1-In70000", false, 0, 0, 0, ""},
        {"1-In", false, 0, 0, 0, ""},
        {"In-17", false, 0, 0, 0, ""},
        {"1-X5", false, 0, 0, 0, ""},
        {"1-5", false, 0, 0, 0, ""},
        {"99999999999999999999-In1", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const TPointAddress a = ParsePointAddress(r.text);
        EXPECT_EQ(a.valid, r.valid);
        if (r.valid) {
            EXPECT_EQ(a.device, r.device);
            EXPECT_EQ(a.type, r.type);
            EXPECT_EQ(a.number, r.number);
            EXPECT_EQ(FormatPointAddress(a.device, a.type, a.number), r.normal);
        }
    }
    // Type code 0 formats as Out.
    EXPECT_EQ(FormatPointAddress(5, 0, 9), "5-Out9");
}

TEST(ModbusAddress, ReadRequests) {
    struct Row {
        const char* address;
        const char* request;
    };
    // A request is device, function, start and count in hex. In reads with function 02, HReg with
    // 03, Out with 01 and IReg with 04. The start is the point number less one: "1-In7" gives 01
    // 02 0006 0001. Number 0 wraps to FFFF.
    const Row rows[] = {{"1-In7", "010200060001"},
                        {"18-HReg8251", "1203203A0001"},
                        {"13-Out0", "0D01FFFF0001"},
                        {"103-IReg296", "670401270001"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.address);
        EXPECT_EQ(BuildReadRequestText(r.address).value_or("none"), r.request);
    }
    EXPECT_FALSE(BuildReadRequestText("bad").has_value());
}

TEST(ModbusAddress, WriteRequests) {
    struct Row {
        const char* address;
        long long number;
        const char* request;
    };
    // Coils write with function 05, sending FF00 for any nonzero number (including -1) and 0000
    // for zero. Registers write with function 06 and the number as 16 bits, so 300 gives 012C.
    // Numbers outside 0..65535, and the In and IReg types, give no request.
    const Row rows[] = {{"1-Out5", 1, "01050004FF00"},
                        {"1-Out5", 0, "010500040000"},
                        {"1-Out5", -1, "01050004FF00"},
                        {"1-HReg1", 300, "01060000012C"},
                        {"1-HReg1", 65535, "01060000FFFF"},
                        {"1-HReg1", 65536, "none"},
                        {"1-HReg1", -1, "none"},
                        {"1-In5", 1, "none"},
                        {"1-IReg5", 1, "none"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.address) + " " + std::to_string(r.number));
        EXPECT_EQ(BuildWriteRequestText(ParsePointAddress(r.address), r.number).value_or("none"),
                  r.request);
    }
}

TEST(ModbusAddress, ReplyValueTexts) {
    // The first reply byte is the byte count. A bit shows TRUE or FALSE from the byte after the
    // count. A register is the next two bytes big-endian: 01 2C gives 300.
    EXPECT_EQ(ReplyValueText(TypeOut, {0x01, 0x01}), "TRUE");
    EXPECT_EQ(ReplyValueText(TypeIn, {0x01, 0x00}), "FALSE");
    EXPECT_EQ(ReplyValueText(TypeHReg, {0x02, 0x01, 0x2C}), "300");
    EXPECT_EQ(ReplyValueText(TypeIReg, {0x02, 0xFF, 0xFF}), "65535");
    // A reply with fewer data bytes than its type needs gives empty text.
    EXPECT_EQ(ReplyValueText(TypeHReg, {0x02, 0x01}), "");
    EXPECT_EQ(ReplyValueText(TypeOut, {0x01}), "");
}
