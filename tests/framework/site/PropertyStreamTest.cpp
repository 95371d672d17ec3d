/*
 * Tests the property stream that writes a site record as a binary image and reads it back. Fixed
 * vector files pin the exact bytes for three site kinds and must read back to equal records.
 * Images built with pstream::Writer check property order, skipping of unknown names, the choice of
 * integer width and text beyond Latin-1. The damage tests require every failed read to return
 * false and leave all fields of the record unchanged, so a read must check the whole image before
 * it assigns anything.
 */
#include "PropertyStream.h"

#include "SiteTestSupport.h"
#include "TypeSite.h"

#include <gtest/gtest.h>

using namespace vnt;
using vnt::test::readVector;

namespace {

struct VectorCase {
    const char* name;
    const char* file;
    // Builds the record the vector file is expected to encode.
    TSite (*make)();
};

const VectorCase kVectors[] = {
    {"modbus_north", "modbus_north.tpf0", &test::modbusNorth},
    {"andover_cafe_latin1_long_macro", "andover_cafe.tpf0", &test::andoverCafe},
    {"lonworks_east_bytes", "lonworks_east.tpf0", &test::lonWorksEast},
};

class StreamVectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(StreamVectors, WritesTheExpectedBytes) {
    const QByteArray expected = readVector(GetParam().file);
    ASSERT_FALSE(expected.isEmpty());
    // Comparing space-separated hex strings makes a failure print the differing bytes readably.
    EXPECT_EQ(GetParam().make().WriteProperties().toHex(' ').toStdString(),
              expected.toHex(' ').toStdString());
}

TEST_P(StreamVectors, ReadsBackIntoAnEmptyRecord) {
    const TSite original = GetParam().make();
    // An empty record of the same kind, so every compared field has to come from the image.
    TSite read(original.kind());
    ASSERT_TRUE(read.ReadProperties(readVector(GetParam().file)));
    EXPECT_TRUE(read == original);
    // Writing again must reproduce the file byte for byte, not merely an equal record.
    EXPECT_EQ(read.WriteProperties(), readVector(GetParam().file));
}

// The case name becomes the parameter suffix of each test name, e.g. modbus_north.
INSTANTIATE_TEST_SUITE_P(Site, StreamVectors, ::testing::ValuesIn(kVectors),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PropertyStream, EmptyPhoneNumberIsLeftOutAndReadsBackEmpty) {
    TSite site = test::modbusNorth();
    site.PhoneNumber.clear();
    const QByteArray bytes = site.WriteProperties();
    // An empty string property is not written at all.
    EXPECT_FALSE(bytes.contains("PhoneNumber"));
    TSite read(SiteKind::ModBus);
    ASSERT_TRUE(read.ReadProperties(bytes));
    EXPECT_TRUE(read.PhoneNumber.isEmpty());
}

TEST(PropertyStream, MissingPropertyKeepsItsValue) {
    TSite site = test::modbusNorth();
    site.PhoneNumber = QStringLiteral("999");
    // A read assigns only the properties the image carries; modbus_north has no PhoneNumber, so
    // the 999 set above survives.
    ASSERT_TRUE(site.ReadProperties(readVector("modbus_north.tpf0")));
    EXPECT_EQ(site.PhoneNumber, QStringLiteral("999"));
}

TEST(PropertyStream, PropertiesInAnyOrder) {
    pstream::Writer w("TSite");
    w.writeBoolean("UseRTU", true);
    w.writeInteger("Comport", 7);
    w.writeString("Description", QStringLiteral("South"));
    TSite site(SiteKind::ModBus);
    ASSERT_TRUE(site.ReadProperties(w.finish()));
    EXPECT_TRUE(site.UseRTU);
    EXPECT_EQ(site.Comport, 7);
    EXPECT_EQ(site.Description, QStringLiteral("South"));
}

TEST(PropertyStream, UnknownPropertiesOfKnownTypesAreSkipped) {
    pstream::Writer w("TSite");
    w.writeString("Nickname", QStringLiteral("x"));
    w.writeInteger("Comport", 4);
    w.writeBoolean("Obsolete", true);
    w.writeInteger("Dom0Node", 300); // a LonWorks property, not one of a Modbus record
    TSite site(SiteKind::ModBus);
    ASSERT_TRUE(site.ReadProperties(w.finish()));
    // Nickname and Obsolete are unknown names and Dom0Node is not a ModBus property; all three are
    // skipped without failing the read, and only Comport is applied.
    EXPECT_EQ(site.Comport, 4);
}

TEST(PropertyStream, ServerIndexIsNeverStreamed) {
    TSite site = test::modbusNorth();
    site.ServerIndex = 5;
    // Setting ServerIndex changes none of the written bytes, and a read leaves the fresh record's
    // 0.
    EXPECT_EQ(site.WriteProperties(), readVector("modbus_north.tpf0"));
    TSite read(SiteKind::ModBus);
    ASSERT_TRUE(read.ReadProperties(site.WriteProperties()));
    EXPECT_EQ(read.ServerIndex, 0);
}

TEST(PropertyStream, TextBeyondLatin1SurvivesARoundTrip) {
    TSite site = test::modbusNorth();
    // Characters outside Latin-1 must come back unchanged.
    site.Description = QStringLiteral("Gda\u0144sk \u6771");
    TSite read(SiteKind::ModBus);
    ASSERT_TRUE(read.ReadProperties(site.WriteProperties()));
    EXPECT_EQ(read.Description, site.Description);
}

TEST(PropertyStream, IntegerWidthsAtTheirLimits) {
    for (const qint32 v :
         {-128, 127, -129, 128, -32768, 32767, -32769, 32768, std::numeric_limits<qint32>::min(),
          std::numeric_limits<qint32>::max()}) {
        TSite site(SiteKind::ModBus);
        site.BaudRate = v;
        TSite read(SiteKind::ModBus);
        ASSERT_TRUE(read.ReadProperties(site.WriteProperties())) << v;
        EXPECT_EQ(read.BaudRate, v);
        const QByteArray bytes = site.WriteProperties();
        // indexOf finds the name, and +8 skips its eight characters to the value type byte that
        // follows it.
        const qsizetype at = bytes.indexOf("BaudRate") + 8;
        // The narrowest width is expected: 2 for a signed byte, 3 for 16 bits, 4 otherwise; -129
        // needs type 3 and 32768 needs type 4.
        const int expectedType = (v >= -128 && v <= 127) ? 2 : (v >= -32768 && v <= 32767) ? 3 : 4;
        EXPECT_EQ(static_cast<int>(bytes.at(at)), expectedType) << v;
    }
}

// ---- damaged streams: false, and the record exactly as it was ----

QByteArray image(const QByteArray& properties, const QByteArray& tail = QByteArray(2, '\0')) {
    // Wraps property bytes in the fixed TSite header and the given tail, by default two zero
    // bytes, so a case can damage only the property part.
    return QByteArrayLiteral("TPF0\x05TSite\x00") + properties + tail;
}

struct DamageCase {
    const char* name;
    QByteArray bytes;
};

// Named cases each alter one part of an image; unnamed cases are the good image cut at every
// length from 1 up to one byte short.
std::vector<DamageCase> damages() {
    const QByteArray good = readVector("modbus_north.tpf0");
    std::vector<DamageCase> cases = {
        {"empty", {}},
        {"bad_signature", QByteArray("TPF1") + good.mid(4)},
        {"other_class", QByteArrayLiteral("TPF0\x05TForm\x00\x00\x00")},
        {"empty_class_name", QByteArrayLiteral("TPF0\x00\x00\x00\x00")},
        {"unknown_value_type", image(QByteArrayLiteral("\x03Foo\x63"))},
        {"extended_value_type", image(QByteArrayLiteral("\x03"
                                                        "Foo\x05") +
                                      QByteArray(10, '\0'))},
        {"string_for_integer", image(QByteArrayLiteral("\x07"
                                                       "Comport\x06\x01x"))},
        {"integer_for_boolean", image(QByteArrayLiteral("\x06"
                                                        "Telnet\x02\x01"))},
        {"boolean_for_string", image(QByteArrayLiteral("\x0b"
                                                       "Description\x09"))},
        {"long_string_past_end", image(QByteArrayLiteral("\x0b"
                                                         "Description\x0c\xff\xff\xff\x7f"))},
        {"short_string_past_end", image(QByteArrayLiteral("\x0b"
                                                          "Description\x06\x20"
                                                          "ab"))},
        {"child_object", image(QByteArrayLiteral("\x07"
                                                 "Comport\x02\x09"),
                               QByteArrayLiteral("\x00TPF0"))},
        {"good_then_bad", image(QByteArrayLiteral("\x07"
                                                  "Comport\x02\x09\x08"
                                                  "BaudRate\x63"))},
    };
    // Every prefix of a good image is incomplete.
    for (qsizetype n = 1; n < good.size(); n += 1) {
        // A null name marks a prefix case, which the test labels by its length.
        cases.push_back({nullptr, good.left(n)});
    }
    return cases;
}

TEST(PropertyStreamDamage, FailsAndLeavesTheRecordAsItWas) {
    for (const auto& c : damages()) {
        // A filled-in record, so any partial assignment before the failure would show in the
        // comparison with before.
        TSite site = test::andoverCafe();
        const TSite before = site;
        const std::string label =
            c.name != nullptr ? c.name : "prefix_" + std::to_string(c.bytes.size());
        EXPECT_FALSE(site.ReadProperties(c.bytes)) << label;
        // good_then_bad begins with a valid Comport, so it passes only if nothing is assigned
        // until the whole image has been checked.
        EXPECT_TRUE(site == before) << label;
    }
}

TEST(PropertyStreamDamage, ByteOutOfRangeFailsForLonWorks) {
    pstream::Writer w("TSite");
    w.writeString("Description", QStringLiteral("Changed"));
    // 256 is out of range for this byte-sized LonWorks property, so the read fails and the valid
    // Description before it must not be applied.
    w.writeInteger("Dom0Node", 256);
    TSite site = test::lonWorksEast();
    const TSite before = site;
    EXPECT_FALSE(site.ReadProperties(w.finish()));
    EXPECT_TRUE(site == before);
}

TEST(PropertyStreamReader, ReportsTheLengthOfEachImage) {
    const QByteArray one = readVector("modbus_north.tpf0");
    const QByteArray two = readVector("lonworks_east.tpf0");
    const QByteArray both = one + two;
    qsizetype used = 0;
    // used receives the number of bytes the first image took, which is where the second image
    // starts.
    ASSERT_TRUE(pstream::ReadComponent(both, &used).has_value());
    EXPECT_EQ(used, one.size());
    qsizetype used2 = 0;
    // sliced(used) starts parsing at the second image.
    ASSERT_TRUE(pstream::ReadComponent(QByteArrayView(both).sliced(used), &used2).has_value());
    EXPECT_EQ(used2, two.size());
}

TEST(SiteRecord, AssignFromCopiesPropertiesAndServerIndexButNotKind) {
    TSite source = test::andoverCafe();
    source.ServerIndex = 9;
    source.StopBits = 2;
    TSite target(SiteKind::ModBus);
    // AssignFrom crosses kinds: an Andover source's KBMacData and StopBits reach a ModBus target,
    // and ServerIndex is copied although it is never streamed, while the target keeps its own
    // kind.
    target.AssignFrom(source);
    EXPECT_EQ(target.kind(), SiteKind::ModBus);
    EXPECT_EQ(target.ServerIndex, 9);
    EXPECT_EQ(target.Description, source.Description);
    EXPECT_EQ(target.KBMacData[2], source.KBMacData[2]);
    EXPECT_EQ(target.StopBits, 2);
    // Assigning from itself must leave every value intact.
    target.AssignFrom(target);
    EXPECT_EQ(target.ServerIndex, 9);
}

} // namespace
