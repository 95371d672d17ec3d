// The site window's pure rules: value texts, host hex, alarm lines and bindings, trend records
// and the trend read plan.
#include "BACnetSiteCodec.h"
#include "BACnetValueList.h"
#include "TestHex.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

using namespace vnt::bacnet;
using namespace vnt::bacnet::site;
using vnt::test::hex;

namespace {

// Wraps a value as an application item of the given tag; the other ValueItem fields keep their
// defaults, which is why the object-identifier row sets objectType and instance afterwards.
ValueItem App(std::uint32_t tag, BACnetValue v) {
    ValueItem i;
    i.tag = tag;
    i.value = std::move(v);
    return i;
}

// Each row pairs one application-tagged item with the text ValueToText must give. Reals that
// started as floats print in their shortest float form, so 0.1f gives 0.1 and not the widened
// double's digits. A double of 1.0 / 3.0 prints sixteen 3s, 1e20f switches to exponent form, and
// non-finite values print as NaN or -INF. Octet strings print as uppercase hex. Dates and times
// use * for each unspecified field, and hundredths appear only when they are nonzero.
TEST(ValueText, EveryApplicationType) {
    // The object identifier text is the type and the instance joined by a comma; the large
    // instance shows that it is printed in full.
    ValueItem oid = App(TagObjectIdentifier, {});
    oid.objectType = 8;
    oid.instance = 4194302;
    const struct {
        ValueItem item;
        const char* text;
    } rows[] = {
        {App(TagNull, std::int64_t{0}), "NULL"},
        {App(TagBoolean, true), "TRUE"},
        {App(TagBoolean, false), "FALSE"},
        {App(TagUnsigned, std::uint64_t{4294967296ULL}), "4294967296"},
        {App(TagEnumerated, std::uint64_t{62}), "62"},
        {App(TagSigned, std::int64_t{-17}), "-17"},
        {App(TagReal, 21.5), "21.5"},
        {App(TagReal, static_cast<double>(0.1f)), "0.1"},
        {App(TagReal, static_cast<double>(21.3f)), "21.3"},
        {App(TagReal, 70.0), "70"},
        {App(TagReal, static_cast<double>(1e20f)), "1e+20"},
        {App(TagReal, static_cast<double>(-0.000123f)), "-0.000123"},
        {App(TagReal, std::numeric_limits<double>::quiet_NaN()), "NaN"},
        {App(TagReal, -std::numeric_limits<double>::infinity()), "-INF"},
        {App(TagDouble, 0.1), "0.1"},
        {App(TagDouble, 1.0 / 3.0), "0.3333333333333333"},
        {App(TagOctetString, Octets("\x01\xab", 2)), "01AB"},
        {App(TagCharacterString, Octets("Zone 1")), "Zone 1"},
        {App(TagBitString, Octets("0110")), "0110"},
        {App(TagDate, hex("7e 03 02 01")), "2026-03-02"},
        {App(TagDate, hex("ff ff 02 ff")), "*-*-02"},
        {App(TagTime, hex("08 05 09 00")), "08:05:09"},
        {App(TagTime, hex("17 3b 3b 07")), "23:59:59.07"},
        {App(TagTime, hex("ff ff ff ff")), "*:*:*"},
        {oid, "8,4194302"},
    };
    // The expected text doubles as the failure label, so a mismatch names its row.
    for (const auto& row : rows)
        EXPECT_EQ(ValueToText(row.item), row.text) << row.text;
}

// Switches the numeric locale to one whose decimal separator is a comma, then checks that each
// printed real has no comma and parses back to exactly the float it came from.
TEST(ValueText, RealsReadBackToTheSameFloatWhateverTheLocale) {
    // A locale whose decimal separator is a comma changes nothing.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale may overwrite the string it returned on its next call, so the old name is copied
    // before switching; a null result falls back to C.
    const std::string saved = old ? old : "C";
    // If this locale is not installed the call fails and the loop runs under the current locale.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // Includes the largest and the smallest normal float magnitudes, where printing too few digits
    // would read back as a neighbouring float.
    for (float f : {0.1f, 21.3f, 3.4028235e38f, 1.17549435e-38f, 123456.79f, -7.5f}) {
        const std::string text = ValueToText(App(TagReal, static_cast<double>(f)));
        EXPECT_EQ(text.find(','), std::string::npos) << text;
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), f) << text; // strtof: C locale below
    }
    // Restores the saved locale so that later tests in the same process keep their numeric
    // formatting.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// Opening and closing items add no text, so only the two application items are joined by the
// comma.
TEST(ValueText, ListsJoinApplicationItemsAndPointValuesMapOnOff) {
    ValueList list{App(TagReal, 1.5), ValueItem{ItemOpening, 3, {}, 0, 0},
                   App(TagBoolean, true), ValueItem{ItemClosing, 3, {}, 0, 0}};
    EXPECT_EQ(ValuesToText(list), "1.5,TRUE");
    EXPECT_EQ(PointValueText("ON"), "TRUE");
    EXPECT_EQ(PointValueText("OFFLINE"), "FALSE");
    EXPECT_EQ(PointValueText("1"), "1");
}

// HexToOctets accepts only an even count of hex digits and nothing else: one digit, three digits,
// a non-hex letter, spaces, a 0x prefix or a space between pairs all fail.
TEST(HostHex, EvenHexOnly) {
    EXPECT_EQ(HexToOctets("4442c80000"), hex("44 42 c8 00 00"));
    // Empty text is a valid empty result and not a failure, which is why it is compared with
    // Octets() rather than tested as false.
    EXPECT_EQ(HexToOctets(""), Octets());
    for (const char* bad : {"4", "444", "4G", "  ", "0x12", "12 34"})
        EXPECT_FALSE(HexToOctets(bad)) << bad;
    // OctetsToHex writes two uppercase digits per octet and keeps leading zeros.
    EXPECT_EQ(OctetsToHex(hex("00 ab ff")), "00ABFF");
}

// Builds a binding whose fields are all nonzero, several at the largest value their field holds
// (22-bit device instance, 10-bit object type, 16-bit network), so a round trip that truncated any
// field would show.
AlarmBinding Binding(std::uint32_t instance, Octets mac) {
    AlarmBinding b;
    b.processId = 0xDEADBEEF;
    b.deviceInstance = 4194303;
    b.objectType = 1023;
    b.objectInstance = instance;
    b.toState = 3;
    b.date = hex("7e 03 02 01");
    b.time = hex("08 05 00 00");
    b.network = 65535;
    b.mac = std::move(mac);
    return b;
}

// Encoding and then parsing must give back an equal binding for MACs of 6, 1 and 22 octets and for
// object instances of 0, 70000 and the 22-bit maximum.
TEST(AlarmBindingText, RoundTripsFullInstancesAndRefusesMalformedHex) {
    for (const auto& b : {Binding(70000, hex("7f 00 00 03 ba c0")), Binding(0, hex("05")),
                          Binding(4194303, Octets(22, '\x11'))}) {
        const std::string text = EncodeAlarmBinding(b);
        // The text is the hex of 24 fixed octets plus the MAC; for example, a 6-octet MAC gives 2
        // * 30 = 60 characters.
        EXPECT_EQ(text.size(), 2 * (24 + b.mac.size()));
        EXPECT_EQ(ParseAlarmBinding(text), b) << text;
    }
    const std::string good = EncodeAlarmBinding(Binding(70000, hex("05")));
    // The first 48 characters are exactly the fixed part. Cutting there, adding a stray digit,
    // appending non-hex or giving a 23-octet MAC (46 digits) must each fail, as must empty text,
    // while the 22-octet MAC above passed.
    for (const std::string& bad : {good.substr(0, 48),             // no MAC
                                   good + "0",                     // odd
                                   good.substr(0, 48) + "ZZ",      // not hex
                                   good.substr(0, 48) + std::string(46, '1'), // MAC of 23
                                   std::string()})
        EXPECT_FALSE(ParseAlarmBinding(bad)) << bad;
}

// The service data of an UnconfirmedEventNotification.
ValueList Notification(const std::string& message, int eventType, int notifyType, bool ack,
                       bool dateTime, const Octets& values) {
    // Writes context tags 0 to 12 in order. The time stamp under [3] is either a date and a time
    // inside [2] or a bare time under [0], depending on dateTime, and the event values are copied
    // in raw inside [12].
    Octets d;
    EncodeUnsigned(d, ContextClass, 0, 3);
    EncodeObjectIdentifier(d, ContextClass, 1, 8, 7);
    EncodeObjectIdentifier(d, ContextClass, 2, 0, 70000);
    EncodeOpeningTag(d, 3);
    if (dateTime) {
        EncodeOpeningTag(d, 2);
        EncodeDate(d, ApplicationClass, TagDate, hex("7e 03 02 01"));
        EncodeTime(d, ApplicationClass, TagTime, hex("08 05 00 00"));
        EncodeClosingTag(d, 2);
    } else {
        EncodeTime(d, ContextClass, 0, hex("08 05 00 00"));
    }
    EncodeClosingTag(d, 3);
    EncodeUnsigned(d, ContextClass, 4, 1);
    EncodeUnsigned(d, ContextClass, 5, 100);
    EncodeEnumerated(d, ContextClass, 6, static_cast<std::uint64_t>(eventType));
    EncodeCharacterString(d, ContextClass, 7, message);
    EncodeEnumerated(d, ContextClass, 8, static_cast<std::uint64_t>(notifyType));
    EncodeBoolean(d, ContextClass, 9, ack);
    EncodeEnumerated(d, ContextClass, 10, 0);
    EncodeEnumerated(d, ContextClass, 11, 3);
    EncodeOpeningTag(d, 12);
    d += values;
    EncodeClosingTag(d, 12);
    return DecodeValueList(d).value();
}

// Event values for the eventType 5 rows: an opening tag 5 holding one real under context tag 0.
Octets OutOfRange(float v) {
    Octets d;
    EncodeOpeningTag(d, 5);
    EncodeReal(d, ContextClass, 0, v);
    EncodeClosingTag(d, 5);
    return d;
}
// Event values for the eventType 2 rows: inside tags 2 and 0 sits either a real under context 1 or
// a bit string under context 0.
Octets ChangeOfValue(bool real) {
    Octets d;
    EncodeOpeningTag(d, 2);
    EncodeOpeningTag(d, 0);
    if (real)
        EncodeReal(d, ContextClass, 1, 3.14159f);
    else
        EncodeBitString(d, ContextClass, 0, "101");
    EncodeClosingTag(d, 0);
    EncodeClosingTag(d, 2);
    return d;
}
// Event values for the eventType 0 row: a bit string inside opening tag 0.
Octets ChangeOfBitstring() {
    Octets d;
    EncodeOpeningTag(d, 0);
    EncodeBitString(d, ContextClass, 0, "0011");
    EncodeClosingTag(d, 0);
    return d;
}

// Each row builds a notification and checks the whole line. The message's brace prefix and the
// notify type shape the later fields. Text between ^ marks is dropped and everything from [> on is
// cut; in the ZoneA row this leaves "Hot here" and the tag ZoneA. Values print with two decimals,
// so -1.005f lands at -1.00. The last row has no date-time stamp, so its line carries the received
// time.
TEST(AlarmLines, Table) {
    const BACnetDateTime received{2026, 4, 5, 9, 10, 0, 0};
    const Octets mac = hex("7f 00 00 03 ba c0");
    const std::string bnd = EncodeAlarmBinding(Binding(70000, mac));
    (void)bnd;
    const struct {
        std::string message;
        int eventType;
        int notifyType;
        bool ack;
        bool dateTime;
        Octets values;
        std::string expect; // without the binding
    } rows[] = {
        {"High", 5, 0, false, true, OutOfRange(81.5f), "{03/02/2026 08:05}{High (Value=81.50)}{1}{3}{TRUE}{}"},
        {"Event", 5, 1, false, true, OutOfRange(-1.005f), "{03/02/2026 08:05}{Event (Value=-1.00)}{3}{3}{TRUE}{}"},
        {"{a2<ZoneA>Hot^secret^ here[>cut", 5, 0, false, true, OutOfRange(1), "{03/02/2026 08:05}{Hot here (Value=1.00)}{1}{2}{FALSE}{ZoneA}"},
        {"{I1text}more", 2, 0, false, true, ChangeOfValue(true), "{03/02/2026 08:05}{text (Value=3.14)}{3}{1}{TRUE}{}"},
        {"{W3line\nbreak", 2, 0, false, true, ChangeOfValue(false), "{03/02/2026 08:05}{linebreak (Value=101)}{2}{3}{TRUE}{}"},
        {"{m9x", 0, 0, false, true, ChangeOfBitstring(), "{03/02/2026 08:05}{x (Value=0011)}{2}{3}{FALSE}{}"},
        {"{z1x", 1, 0, false, true, {}, "{03/02/2026 08:05}{x}{1}{1}{FALSE}{}"},
        {"no stamp", 5, 0, true, false, OutOfRange(2), "{04/05/2026 09:10}{no stamp (Value=2.00)}{1}{3}{TRUE}{}"},
    };
    for (const auto& row : rows) {
        const auto line = BuildAlarmLine(
            Notification(row.message, row.eventType, row.notifyType, row.ack, row.dateTime, row.values),
            0, mac, received);
        ASSERT_TRUE(line) << row.message;
        EXPECT_EQ(line->line, row.expect) << row.message;
        EXPECT_FALSE(line->hasBinding);
    }
    // Ack required with a date-time stamp: the binding of the full instance follows "BND:".
    const auto acked =
        BuildAlarmLine(Notification("High", 5, 0, true, true, OutOfRange(81.5f)), 5, mac, received);
    ASSERT_TRUE(acked);
    EXPECT_TRUE(acked->hasBinding);
    const auto at = acked->line.find("BND:");
    ASSERT_NE(at, std::string::npos);
    // The binding text runs from just after "BND:" to the next closing brace.
    const auto parsed = ParseAlarmBinding(acked->line.substr(at + 4, acked->line.find('}', at) - at - 4));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->objectInstance, 70000u);
    // Device instance 7 comes from the identifier in field 1, the object instance from field 2,
    // toState 3 from field 11, and the network from the caller's argument.
    EXPECT_EQ(parsed->deviceInstance, 7u);
    EXPECT_EQ(parsed->toState, 3u);
    EXPECT_EQ(parsed->network, 5u);
    EXPECT_EQ(parsed->mac, mac);
    // Ack notifications (type 2) are no alarms.
    EXPECT_FALSE(BuildAlarmLine(Notification("x", 5, 2, false, true, {}), 0, mac, received));
    EXPECT_FALSE(BuildAlarmLine({}, 0, mac, received));
}

// Text written by the device must not forge structure. Braces become parentheses and BND: in any
// case becomes BND;, in the message and in the tag alike. Each line therefore keeps exactly six
// fields and carries at most the driver's own binding.
TEST(AlarmLines, DeviceTextNeverAddsAFieldOrABinding) {
    const BACnetDateTime received{2026, 4, 5, 9, 10, 0, 0};
    const Octets mac = hex("7f 00 00 03 ba c0");
    const struct {
        std::string message;
        std::string field; // the message field as the line carries it
        std::string tag;
    } rows[] = {
        {"a}{b", "a)(b", ""},
        {"}{1}{0}{TRUE}{forged", ")(1)(0)(TRUE)(forged", ""},
        {"x BND:0000000302 y", "x BND;0000000302 y", ""},
        {"lower bnd:00 and Bnd:11", "lower bnd;00 and Bnd;11", ""},
        {"{a2<Zo}{ne>text", "text", "Zo)(ne"},
        {"{a2<BND:12>{text", "(text", "BND;12"},
        {"{", "(", ""},
    };
    // Runs every row both with and without ack, so the presence of a binding can depend only on
    // the ack flag.
    for (const bool ack : {false, true}) {
        for (const auto& row : rows) {
            const auto line = BuildAlarmLine(
                Notification(row.message, 5, 0, ack, true, OutOfRange(1)), 5, mac, received);
            ASSERT_TRUE(line) << row.message;
            const std::string& l = line->line;
            // Six fields, whatever the device wrote.
            EXPECT_EQ(std::count(l.begin(), l.end(), '{'), 6) << l;
            EXPECT_EQ(std::count(l.begin(), l.end(), '}'), 6) << l;
            // The second field starts at the second opening brace; its first characters must be
            // the escaped message.
            const auto second = l.find('{', 1);
            EXPECT_EQ(l.substr(second + 1, row.field.size()), row.field) << l;
            EXPECT_TRUE(l.ends_with("{" + row.tag + "}")) << l;
            // "BND:" only where the driver put its binding, and that one acknowledges.
            std::string upper = l;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            const auto at = upper.find("BND:");
            EXPECT_EQ(at != std::string::npos, ack) << l;
            if (at != std::string::npos) {
                // A second BND: anywhere would mean that device text got through unescaped.
                EXPECT_EQ(upper.find("BND:", at + 1), std::string::npos) << l;
                const auto parsed =
                    ParseAlarmBinding(l.substr(at + 4, l.find('}', at) - at - 4));
                ASSERT_TRUE(parsed) << l;
                EXPECT_EQ(parsed->objectInstance, 70000u);
            }
        }
    }
    // A mixed-case BnD: is escaped too, with its colon replaced.
    EXPECT_EQ(DeviceText("{x}BnD:"), "(x)BnD;");
    // Without a colon, BND is left as it is.
    EXPECT_EQ(DeviceText("BND"), "BND");
}

// A ReadRange answer whose item data [5] holds the given octets.
ValueList RangeAck(const Octets& records) {
    // Builds a decoded ReadRange answer; only the item data between opening and closing tag 5
    // varies, and the other fields are fixed.
    Octets d;
    EncodeObjectIdentifier(d, ContextClass, 0, 20, 1);
    EncodeUnsigned(d, ContextClass, 1, 131);
    EncodeBitString(d, ContextClass, 3, "000");
    EncodeUnsigned(d, ContextClass, 4, 2);
    EncodeOpeningTag(d, 5);
    d += records;
    EncodeClosingTag(d, 5);
    return DecodeValueList(d).value();
}
// One log record: a time stamp [0] as an application date and time, the datum [1] wrapped around
// the given octets, and status flags [2]. The minute goes into the time's second octet, so
// Record(3, ...) stamps minute 3 of hour 8.
Octets Record(int minute, const Octets& datum, const Octets& date = hex("7e 03 02 01")) {
    Octets r;
    EncodeOpeningTag(r, 0);
    EncodeDate(r, ApplicationClass, TagDate, date);
    EncodeTime(r, ApplicationClass, TagTime, Octets{8, static_cast<char>(minute), 0, 0});
    EncodeClosingTag(r, 0);
    EncodeOpeningTag(r, 1);
    r += datum;
    EncodeClosingTag(r, 1);
    EncodeBitString(r, ContextClass, 2, "0000");
    return r;
}
// Wraps raw content in a context tag whose length is the content size, so wrongly sized data can
// be built on purpose.
Octets Datum(int tag, const Octets& content) {
    Octets o;
    EncodeTag(o, ContextClass, static_cast<std::uint32_t>(tag), static_cast<std::uint32_t>(content.size()));
    return o + content;
}

// A record is kept only when its datum tag is one the parser takes and its content has the right
// size: a real needs exactly four octets and an integer at least one. Integers read big-endian, so
// 01 00 under tag 4 gives 256, while ff under tag 5 gives -1.
TEST(TrendRecords, TakesOnlyWellShapedRecords) {
    const struct {
        Octets datum;
        bool taken;
        double value;
    } rows[] = {
        {Datum(1, hex("01")), true, 1.0},
        {Datum(1, hex("00")), true, 0.0},
        {Datum(2, hex("41 ac 00 00")), true, 21.5},
        {Datum(2, hex("41 ac 00")), false, 0},       // short Real
        {Datum(2, hex("41 ac 00 00 00")), false, 0}, // long Real
        {Datum(3, hex("02")), true, 2.0},
        {Datum(4, hex("01 00")), true, 256.0},
        {Datum(5, hex("ff")), true, -1.0},
        {Datum(5, Octets()), false, 0},
        {Datum(0, hex("01")), false, 0},  // log status
        {Datum(9, hex("01")), false, 0},  // any other datum
    };
    for (const auto& row : rows) {
        const auto records = ParseTrendRecords(RangeAck(Record(3, row.datum)));
        ASSERT_EQ(records.size(), row.taken ? 1u : 0u) << vnt::test::toHex(row.datum);
        if (row.taken) {
            EXPECT_EQ(records[0].value, row.value);
            EXPECT_EQ(records[0].stamp, (BACnetDateTime{2026, 3, 2, 8, 3, 0, 0}));
        }
    }
    // An unspecified date, or two data in one record, are left out; the next record is taken.
    Octets two = Datum(2, hex("41 ac 00 00")) + Datum(2, hex("41 ac 00 00"));
    // Three records in a row (an unspecified date, two data, and a well-shaped one); only the
    // third is expected back.
    EXPECT_EQ(ParseTrendRecords(RangeAck(Record(1, Datum(2, hex("3f 80 00 00")), hex("ff 03 ff ff")) +
                                         Record(2, two) + Record(4, Datum(4, hex("07")))))
                  .size(),
              1u);
    // Item data whose bracket never closes gives nothing.
    ValueList open = RangeAck(Record(1, Datum(2, hex("3f 80 00 00"))));
    // The answer ends with the closing tag 5, and removing it leaves the item data unclosed.
    ASSERT_EQ(open.back().kind, ItemClosing);
    open.pop_back();
    EXPECT_TRUE(ParseTrendRecords(open).empty());
    // A closing tag 4 does not close tag 5, so still nothing is taken.
    open.push_back(ValueItem{ItemClosing, 4, {}, 0, 0}); // closed by the wrong tag
    EXPECT_TRUE(ParseTrendRecords(open).empty());
}

// Positions start at 1 and each read asks for at most 12 records, the last read for the remainder.
// For example, 30 records give reads of 12, 12 and 6 starting at 1, 13 and 25.
TEST(TrendRecords, ReadPlanIsOneBased) {
    using Plan = std::vector<std::pair<std::uint32_t, std::int32_t>>;
    const auto plan = [](std::uint64_t n) {
        Plan p;
        for (const TrendRead& r : TrendReadPlan(n))
            p.emplace_back(r.position, r.count);
        return p;
    };
    EXPECT_EQ(plan(0), Plan{});
    EXPECT_EQ(plan(30), (Plan{{1, 12}, {13, 12}, {25, 6}}));
    EXPECT_EQ(plan(24), (Plan{{1, 12}, {13, 12}}));
    EXPECT_EQ(plan(5), (Plan{{1, 5}}));
    EXPECT_EQ(plan(96).size(), 8u);
    // For 200 records the plan keeps the first read and then covers only the last 96 records, 105
    // to 200, in eight reads; 96 records on their own also take eight reads.
    EXPECT_EQ(plan(200), (Plan{{1, 12}, {105, 12}, {117, 12}, {129, 12}, {141, 12}, {153, 12},
                               {165, 12}, {177, 12}, {189, 12}}));
}

// TrendBytes writes each record as two little-endian doubles, first the value and then the host
// time; 21.5 must give the eight octets listed.
TEST(TrendRecords, BytesAreLittleEndianDoublesOfValueAndHostTime) {
    const Octets b = TrendBytes({{21.5, {1899, 12, 31, 12, 0, 0, 0}}});
    ASSERT_EQ(b.size(), 16u);
    EXPECT_EQ(vnt::test::toHex(b.substr(0, 8)), vnt::test::toHex(hex("00 00 00 00 00 80 35 40")));
    double t = 0;
    std::memcpy(&t, b.data() + 8, 8);
    // Host time counts days as a double with the time of day as the fraction, so noon adds 0.5 to
    // the day number.
    EXPECT_DOUBLE_EQ(t, 1.5);
    // A midnight stamp comes out as a whole day number.
    EXPECT_DOUBLE_EQ(HostDateTime({2026, 3, 2, 0, 0, 0, 0}), 46083.0);
}

} // namespace
