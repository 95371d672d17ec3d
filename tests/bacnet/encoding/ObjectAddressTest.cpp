/*
 * Tests for parsing and formatting the text form of an object address. The form is an optional
 * "[network]" or "[router-network]" prefix, then a device MAC or IP address, then a dash, an
 * object mnemonic, "#" and an instance, then an optional ":property" and ".datatype". A table of
 * texts goes to ParseObjectAddress, and each valid result is written back with FormatObjectAddress
 * and parsed again to the same record. An invalid text must leave the record equal to a default
 * ObjectAddress. Two further tests cover the PROP form for types above 22 and the "@" form written
 * by FormatDeviceAddress.
 */
#include "BACnetObjectAddress.h"
#include "TestHex.h"

#include <gtest/gtest.h>

using namespace vnt::bacnet;
using vnt::test::hex;

namespace {

// In the defaults, property -1 means no property and dataType 16 is the value kept when no
// datatype is given.
struct ParseCase {
    const char* name;
    const char* text;
    bool valid = false;
    std::uint16_t network = 0;
    const char* mac = ""; // hex
    std::int32_t type = 0;
    std::int32_t instance = 0;
    const char* router = ""; // hex
    std::int32_t property = -1;
    std::int32_t dataType = 16;
    bool noHash = false;
    const char* formatted = ""; // FormatObjectAddress of the parsed record
    bool roundTrip = true;      // false: a router of other than 6 octets is not written
};

class ParseTable : public testing::TestWithParam<ParseCase> {};

// Round-trip needs two things: the formatted text must match formatted, and, unless roundTrip is
// false, that text must parse to the same record.
TEST_P(ParseTable, ParsesAndFormatsBack) {
    const ParseCase& c = GetParam();
    ObjectAddress a;
    a.network = 77; // must be reset on failure
    ASSERT_EQ(ParseObjectAddress(c.text, a), c.valid);
    if (!c.valid) {
        EXPECT_EQ(a, ObjectAddress{});
        return;
    }
    EXPECT_EQ(a.network, c.network);
    EXPECT_EQ(a.mac, hex(c.mac));
    EXPECT_EQ(a.objectType, c.type);
    EXPECT_EQ(a.instance, c.instance);
    EXPECT_EQ(a.routerMac, hex(c.router));
    EXPECT_EQ(a.property, c.property);
    EXPECT_EQ(a.dataType, c.dataType);
    EXPECT_EQ(a.noHash, c.noHash);
    const std::string text = FormatObjectAddress(a);
    EXPECT_EQ(text, c.formatted);
    if (!c.roundTrip)
        return;
    ObjectAddress again;
    ASSERT_TRUE(ParseObjectAddress(text, again)) << text;
    EXPECT_EQ(again, a) << "formatted text must parse back to the same record";
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ParseTable,
    testing::Values(
        ParseCase{"network_mac_property", "[5]3-AIN#2:85", true, 5, "03", 0, 2, "", 85, 16, false,
                  "[5]3-AIN#2:85"},
        ParseCase{"ip_device_default_port", "192.168.1.20-BVAL#7", true, 0, "c0 a8 01 14 ba c0", 5,
                  7, "", -1, 16, false, "C0:A8:01:14:BA:C0-BVAL#7"},
        ParseCase{"ip_device_with_port", "10.0.0.5:47809-ain#1", true, 0, "0a 00 00 05 ba c1", 0, 1,
                  "", -1, 16, false, "0A:00:00:05:BA:C1-AIN#1"},
        ParseCase{"prop_object_type", "4-PROP130#4", true, 0, "04", 130, 4, "", -1, 16, false,
                  "4-PROP130#4"},
        // The router of 6 octets is written back, so the text parses to the same record.
        ParseCase{"router_ip_network_datatype", "[192.168.0.9-7]12-AIN#3:85.4", true, 7, "0c", 0, 3,
                  "c0 a8 00 09 ba c0", 85, 4, false, "[C0:A8:00:09:BA:C0-7]12-AIN#3:85.4"},
        ParseCase{"router_hex", "[0A:1B-9]1:2-MSV#3", true, 9, "01 02", 19, 3, "0a 1b", -1, 16,
                  false, "[9]01:02-MSV#3", false},
        ParseCase{"no_hash", "12-AIN3", true, 0, "0c", 0, 3, "", -1, 16, true, "12-AIN3"},
        ParseCase{"empty_datatype_keeps_default", "12-AIN#3:85.", true, 0, "0c", 0, 3, "", 85, 16,
                  false, "12-AIN#3:85"},
        ParseCase{"device_254", "254-DEV#4194303", true, 0, "fe", 8, 4194303, "", -1, 16, false,
                  "254-DEV#4194303"},
        ParseCase{"at_form_of_a_binding", "[3]@0A:0B-DEV#9", true, 3, "0a 0b", 8, 9, "", -1, 16,
                  false, "[3]0A:0B-DEV#9"},
        ParseCase{"empty_instance", "12-AIN", false, 0, "", 0, 0, "", -1, 16, false, ""},
        ParseCase{"device_above_254", "300-AIN#1", false, 0, "", 0, 0, "", -1, 16, false, ""},
        ParseCase{"instance_that_would_wrap", "12-AIN#4194304", false, 0, "", 0, 0, "", -1, 16,
                  false, ""},
        ParseCase{"instance_far_too_large", "12-AIN#99999999999999999999", false, 0, "", 0, 0, "",
                  -1, 16, false, ""},
        ParseCase{"network_above_65535", "[65536]1-AIN#1", false, 0, "", 0, 0, "", -1, 16, false,
                  ""},
        ParseCase{"prop_type_above_1023", "1-PROP1024#1", false, 0, "", 0, 0, "", -1, 16, false,
                  ""},
        ParseCase{"prop_without_hash", "1-PROP5", false, 0, "", 0, 0, "", -1, 16, false, ""},
        ParseCase{"property_too_large", "1-AIN#1:4194304", false, 0, "", 0, 0, "", -1, 16, false,
                  ""},
        ParseCase{"negative_instance", "1-AIN#-1", false, 0, "", 0, 0, "", -1, 16, false, ""},
        ParseCase{"no_dash", "12AIN#1", false, 0, "", 0, 0, "", -1, 16, false, ""},
        ParseCase{"empty_device", "-AIN#1", false, 0, "", 0, 0, "", -1, 16, false, ""},
        ParseCase{"unknown_mnemonic", "1-XYZ#1", false, 0, "", 0, 0, "", -1, 16, false, ""},
        ParseCase{"ip_octet_too_large", "10.0.0.256-AIN#1", false, 0, "", 0, 0, "", -1, 16, false,
                  ""},
        ParseCase{"ip_port_too_large", "10.0.0.1:65536-AIN#1", false, 0, "", 0, 0, "", -1, 16,
                  false, ""},
        ParseCase{"mac_longer_than_22",
                  "1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16:17:18:19:1a:1b:1c:1d-AIN#1", false, 0, "",
                  0, 0, "", -1, 16, false, ""},
        ParseCase{"bracket_without_open", "5]3-AIN#2", false, 0, "", 0, 0, "", -1, 16, false, ""},
        ParseCase{"object_part_one_character", "1-A", false, 0, "", 0, 0, "", -1, 16, false, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// A type with no mnemonic is written as PROP followed by its number. A one-octet MAC such as 05 is
// written in decimal as "5".
TEST(FormatObjectAddress, TypeAbove22UsesProp) {
    ObjectAddress a;
    a.mac = hex("05");
    a.objectType = 23;
    a.instance = 4;
    EXPECT_EQ(FormatObjectAddress(a), "5-PROP23#4");
}

// The binding form puts "@" before the MAC and no "#" before the instance. Network 0 leaves out
// the bracket, and the one-octet MAC 0d is written in decimal as 13. The parse check shows that
// ParseObjectAddress accepts this form.
TEST(FormatDeviceAddress, WritesTheMacAsText) {
    DeviceBinding b;
    b.network = 5;
    b.mac = hex("0a 00 00 01 ba c0");
    b.instance = 1234;
    EXPECT_EQ(FormatDeviceAddress(b), "[5]@0A:00:00:01:BA:C0-DEV1234");
    b.network = 0;
    b.mac = hex("0d");
    EXPECT_EQ(FormatDeviceAddress(b), "@13-DEV1234");
    ObjectAddress parsed;
    ASSERT_TRUE(ParseObjectAddress(FormatDeviceAddress(b), parsed));
    EXPECT_EQ(parsed.mac, hex("0d"));
    EXPECT_EQ(parsed.instance, 1234);
}

} // namespace
