// LonWorks point addresses: what parses and what each field holds, the checks before a field
// becomes a byte (with their error texts), variable keys and device objects.
#include "LonPointAddress.h"

#include "LonTestBytes.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

using namespace vnt::lonworks;
using namespace vnt::lonworks::test;

// Each row is parsed once. Rows marked invalid are checked only for the valid flag, so their
// fields, scale and device are placeholders that are never compared.
TEST(LonPointAddress, ParseTable) {
    struct Row {
        std::string text;
        bool valid;
        std::array<int, 8> fields;
        double scale;
        // nullopt expects no device object. Any engaged value, the empty string included, expects
        // hasDeviceObject true and deviceObject equal to that value.
        std::optional<std::string> device;
    };
    // The fields shared by every valid row except the out-of-range one, in the order compared
    // below.
    const std::array<int, 8> f = {0, 1, 5, 12, 105, 0, 3, 105};
    const std::array<int, 8> none = {};
    // The valid rows show several rules. The second comma field becomes the scale: empty or
    // unreadable text gives 0, "ON" gives 1 and "10%" gives 10. The third field becomes a device
    // object only after a "D-" prefix in either case, with names cut to 31 characters. Fields past
    // the third are ignored, and spaces or a leading + around numbers are accepted. Parsing does
    // no range checks, so -1 and 9999 pass here. Invalid rows cover seven or nine fields, empty
    // fields, letters, decimals, a 0x prefix, numbers too large for int, a doubled sign and a
    // comma before the eighth field.
    const Row rows[] = {
        {"0:1:5:12:105:0:3:105", true, f, 0, std::nullopt},
        {"0:1:5:12:105:0:3:105,10,D-X1", true, f, 10, "X1"},
        {"0:1:5:12:105:0:3:105, 2.5 , d-V12", true, f, 2.5, "V12"},
        {"0:1:5:12:105:0:3:105,,D-P3", true, f, 0, "P3"},
        {"0:1:5:12:105:0:3:105,-0.5", true, f, -0.5, std::nullopt},
        {"0:1:5:12:105:0:3:105,10,X1", true, f, 10, std::nullopt},
        {"0:1:5:12:105:0:3:105,10,D-", true, f, 10, ""},
        {"0:1:5:12:105:0:3:105,10,D-V1,extra", true, f, 10, "V1"},
        {"0:1:5:12:105:0:3:105,10%,D-V1", true, f, 10, "V1"},
        {"0:1:5:12:105:0:3:105,ON", true, f, 1, std::nullopt},
        {"0:1:5:12:105:0:3:105,abc", true, f, 0, std::nullopt},
        {"0:1:5:12:105:0:3:105,1,D-" + std::string(40, 'A'), true, f, 1, std::string(31, 'A')},
        {" 0 : 1 :5:12:105:0:3: 105 ", true, f, 0, std::nullopt},
        {"+0:1:5:12:105:0:3:105", true, f, 0, std::nullopt},
        {"-1:300:500:9999:999:999:99:999",
         true,
         {-1, 300, 500, 9999, 999, 999, 99, 999},
         0,
         std::nullopt},
        {"", false, none, 0, std::nullopt},
        {"0:1:5:12:105:0:3", false, none, 0, std::nullopt},
        {"0:1:5:12:105:0:3:", false, none, 0, std::nullopt},
        {"0:1:5:12:105:0:3:105:7", false, none, 0, std::nullopt},
        {"a:1:5:12:105:0:3:105", false, none, 0, std::nullopt},
        {"0:1:5:12:105:0:3:1x", false, none, 0, std::nullopt},
        {"0:1:5:12.5:105:0:3:105", false, none, 0, std::nullopt},
        {"0x1:1:5:12:105:0:3:105", false, none, 0, std::nullopt},
        {"99999999999:1:5:12:105:0:3:105", false, none, 0, std::nullopt},
        {"0:1:5:12:105:0:3:99999999999", false, none, 0, std::nullopt},
        {"0:1:5::105:0:3:105", false, none, 0, std::nullopt},
        {"+-1:1:5:12:105:0:3:105", false, none, 0, std::nullopt},
        {"0,1:1:5:12:105:0:3:105", false, none, 0, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const TPointAddress a = ParsePointAddress(r.text);
        // ASSERT ends the whole test on a wrong valid flag, since the fields of a misparsed
        // address would only add noise.
        ASSERT_EQ(a.valid, r.valid);
        if (!r.valid) {
            continue;
        }
        // The colon positions map to the members in this order: domain, subnet, node, variable
        // index, SNVT type, offset, variable type, parameter.
        EXPECT_EQ((std::array<int, 8>{a.domain, a.subnet, a.node, a.variableIndex, a.snvtType,
                                      a.offset, a.variableType, a.parameter}),
                  r.fields);
        EXPECT_DOUBLE_EQ(a.scale, r.scale);
        EXPECT_EQ(a.hasDeviceObject, r.device.has_value());
        EXPECT_EQ(a.deviceObject, r.device.value_or(""));
    }
}

// PointAddressError gives "" or one message. The row with domain 2 and subnet 0 reports only the
// domain, so field 1 is checked before field 2. The ranges shown are: domain 0-1, subnet 1-255,
// node 1-127, index 0-4095, SNVT 0-122, offset 0-255, variable type 0-11 and parameter 0-122. With
// variable type 7, field 8 is instead a bit mask of 1-255, so 128 passes there while 123 fails
// under type 3.
TEST(LonPointAddress, Checks) {
    struct Row {
        const char* text;
        const char* error;
    };
    const Row rows[] = {
        {"0:1:5:12:105:0:3:105", ""},
        {"1:255:127:4095:122:255:11:122", ""},
        {"0:1:1:0:0:0:0:0", ""},
        {"0:1:5:12:83:0:7:128", ""},
        {"0:1:5:12:83:0:7:255", ""},
        {"0:1:5:12:83:0:7:1", ""},
        {"0:1:5", "Invalid Point Address. See the help file for proper formatting."},
        {"2:0:5:12:105:0:3:105", "Domain# in field 1 must be 0 or 1."},
        {"-1:1:5:12:105:0:3:105", "Domain# in field 1 must be 0 or 1."},
        {"0:0:5:12:105:0:3:105", "Subnet in field 2 must be between 1 and 255."},
        {"0:256:5:12:105:0:3:105", "Subnet in field 2 must be between 1 and 255."},
        {"0:1:0:12:105:0:3:105", "Node in field 3 must be between 1 and 127."},
        {"0:1:128:12:105:0:3:105", "Node in field 3 must be between 1 and 127."},
        {"0:1:5:4096:105:0:3:105", "Variable Index in field 4 must be between 0 and 4095."},
        {"0:1:5:-1:105:0:3:105", "Variable Index in field 4 must be between 0 and 4095."},
        {"0:1:5:12:123:0:3:105", "SNVT Type in field 5 must be between 0 and 122 (0=custom)."},
        {"0:1:5:12:105:256:3:105", "Variable Offset in field 6 must be between 0 and 255."},
        {"0:1:5:12:105:-1:3:105", "Variable Offset in field 6 must be between 0 and 255."},
        {"0:1:5:12:105:0:12:105", "Variable Type in field 7 must be between 0 and 11."},
        {"0:1:5:12:105:0:-1:105", "Variable Type in field 7 must be between 0 and 11."},
        {"0:1:5:12:105:0:3:123", "Parameter in field 8 must be between 0 and 122."},
        {"0:1:5:12:105:0:3:-1", "Parameter in field 8 must be between 0 and 122."},
        {"0:1:5:12:83:0:7:0", "Bit Mask in field 8 must be between 1 and 255."},
        {"0:1:5:12:83:0:7:256", "Bit Mask in field 8 must be between 1 and 255."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const TPointAddress a = ParsePointAddress(r.text);
        EXPECT_EQ(PointAddressError(a), r.error);
        // NodeAddressOf yields a value exactly when the error text is empty, and then it carries
        // the parsed domain, subnet and node.
        const auto node = NodeAddressOf(a);
        EXPECT_EQ(node.has_value(), std::string(r.error).empty());
        if (node) {
            EXPECT_EQ(node->domain, a.domain);
            EXPECT_EQ(node->subnet, a.subnet);
            EXPECT_EQ(node->node, a.node);
        }
    }
    // FormatPointAddress joins the eight numbers with colons in the order the parser reads them.
    EXPECT_EQ(FormatPointAddress(0, 1, 5, 12, 105, 0, 3, 105), "0:1:5:12:105:0:3:105");
}

// VariableKey keeps the first four colon fields and drops the rest, scale and device included.
// Addresses that differ only in SNVT, offset, type or parameter therefore share a key. Shorter
// texts come back whole.
TEST(LonPointAddress, VariableKeys) {
    EXPECT_EQ(VariableKey("0:1:5:12:105:0:3:105"), "0:1:5:12");
    EXPECT_EQ(VariableKey("0:1:5:12:105:2:3:105,10,D-X1"), "0:1:5:12");
    EXPECT_EQ(VariableKey("0:1:5:12"), "0:1:5:12");
    EXPECT_EQ(VariableKey("0:1:5"), "0:1:5");
    EXPECT_EQ(VariableKey(""), "");
}

// The letter is case-insensitive and the number must be plain digits. V51, C51, I13, O13, P11 and
// V0 are refused. Disable bits run V1-V50 to 0-49, I1-I12 to 50-61, O1-O12 to 62-73 and P1-P10 to
// 74-83; for example O12 gives 61 + 12 = 73. C3 maps to bit 0.
TEST(LonPointAddress, DeviceObjects) {
    struct Row {
        const char* name;
        bool valid;
        int kind;
        int number;
        int bit;
    };
    const Row rows[] = {
        {"V1", true, KindV, 1, 0},
        {"v50", true, KindV, 50, 49},
        {"C3", true, KindC, 3, 0},
        {"I1", true, KindI, 1, 50},
        {"I12", true, KindI, 12, 61},
        {"O1", true, KindO, 1, 62},
        {"O12", true, KindO, 12, 73},
        {"P1", true, KindP, 1, 74},
        {"P10", true, KindP, 10, 83},
        {"V0", false, 0, 0, 0},
        {"V51", false, 0, 0, 0},
        {"C51", false, 0, 0, 0},
        {"I13", false, 0, 0, 0},
        {"O13", false, 0, 0, 0},
        {"P11", false, 0, 0, 0},
        {"X1", false, 0, 0, 0},
        {"V", false, 0, 0, 0},
        {"V1a", false, 0, 0, 0},
        {"V-1", false, 0, 0, 0},
        {"V+1", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"V 1", false, 0, 0, 0},
        {"V99999999999", false, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TDeviceObject o = ParseDeviceObject(r.name);
        ASSERT_EQ(o.valid, r.valid);
        if (o.valid) {
            EXPECT_EQ(o.kind, r.kind);
            EXPECT_EQ(o.number, r.number);
            EXPECT_EQ(DisableBitOf(o), r.bit);
        }
    }
    // Upper-case X names count as online indicators, with or without a letter in front. Lower-case
    // "x1" and other kinds do not.
    EXPECT_TRUE(IsOnlineIndicator("X1"));
    EXPECT_TRUE(IsOnlineIndicator("AX12"));
    EXPECT_FALSE(IsOnlineIndicator("x1"));
    EXPECT_FALSE(IsOnlineIndicator("V1"));

    // Bits are numbered from the top bit of byte 0. Bit 0 is 0x80's top bit (true), bit 7 its
    // lowest (false), bit 15 the lowest of 0x01 and bit 23 the lowest of 0xff. Bits past the map,
    // negative bits and an empty map give nullopt rather than false.
    const Bytes map = hex("80 01 ff");
    EXPECT_EQ(DisableMapBit(map, 0), true);
    EXPECT_EQ(DisableMapBit(map, 7), false);
    EXPECT_EQ(DisableMapBit(map, 15), true);
    EXPECT_EQ(DisableMapBit(map, 23), true);
    EXPECT_EQ(DisableMapBit(map, 24), std::nullopt);
    EXPECT_EQ(DisableMapBit(map, -1), std::nullopt);
    EXPECT_EQ(DisableMapBit({}, 0), std::nullopt);
}

// ObjectCommandValue truncates toward zero and clamps to the signed 16-bit range. Thus 42.9 gives
// 42, -42.9 gives -42, 40000 gives 32767, -1e300 gives -32768, infinity gives 32767 and NaN gives
// 0.
TEST(LonPointAddress, ObjectCommands) {
    struct Row {
        double number;
        int value;
    };
    const Row rows[] = {
        {42, 42},         {42.9, 42},       {-42.9, -42},
        {32767, 32767},   {40000, 32767},   {-40000, -32768},
        {1e300, 32767},   {-1e300, -32768}, {std::numeric_limits<double>::infinity(), 32767},
        {std::nan(""), 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(ObjectCommandValue(r.number), r.value) << r.number;
    }
    const TDeviceObject v3 = ParseDeviceObject("V3");
    // The bytes are a kind byte (00 for V, 04 for P), the object number, 01 for on or 00 for off,
    // then the value as two big-endian bytes. -2 appears as ff fe.
    EXPECT_EQ(toHex(ObjectCommand(v3, true, 42)), "00 03 01 00 2a");
    EXPECT_EQ(toHex(ObjectCommand(ParseDeviceObject("P10"), false, -2)), "04 0a 00 ff fe");
}
