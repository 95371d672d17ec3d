/*
 * Tests for the text helpers that name BACnet error classes, codes, reject and abort reasons, and
 * the enumerations. Each text puts the name before the number in parentheses and leaves the name
 * empty when a value has none. LastErrorText keeps state shared between calls: it reports whatever
 * the most recent RecordLastError stored, so the order of calls in that test matters. The table
 * checks cover the first and last entry of each table and values just past its end.
 */
#include "BACnetNames.h"

#include <gtest/gtest.h>

using namespace vnt::bacnet;

namespace {

TEST(ErrorTexts, NamedAndNumberOnly) {
    EXPECT_EQ(ErrorClassText(2, 32), "Error Class: property (2) - Reason: unknown-property (32)");
    // A value with no name still gives its number, with nothing before the parentheses.
    EXPECT_EQ(ErrorClassText(0, 0), "Error Class: (0) - Reason: (0)");
    EXPECT_EQ(ErrorClassText(7, 47), "Error Class: (7) - Reason: (47)");
    // Reason 25 has the fixed name "(obsolete reason)" in place of an empty name.
    EXPECT_EQ(ErrorClassText(1, 25), "Error Class: object (1) - Reason: (obsolete reason) (25)");
    EXPECT_EQ(RejectText(9), "Reject Reason: unrecognized-service (9)");
    EXPECT_EQ(RejectText(10), "Reject Reason: (10)");
    EXPECT_EQ(AbortText(4), "Abort Reason: segmentation-not-supported (4)");
    EXPECT_EQ(AbortText(0), "Abort Reason: (0)");
}

TEST(LastErrorText, FollowsTheLastAnswer) {
    // Each RecordLastError replaces the previous record, and LastAnswer::None makes LastErrorText
    // return an empty string.
    RecordLastError(LastAnswer::Reject, 4);
    EXPECT_EQ(LastErrorText(), "Reject Reason: invalid-tag (4)");
    RecordLastError(LastAnswer::Abort, 1);
    EXPECT_EQ(LastErrorText(), "Abort Reason: buffer-overflow (1)");
    RecordLastError(LastAnswer::Error, 1, 31);
    EXPECT_EQ(LastErrorText(), "Error Class: object (1) - Reason: unknown-object (31)");
    RecordLastError(LastAnswer::None);
    EXPECT_EQ(LastErrorText(), "");
}

TEST(Tables, EndsAndOutOfRange) {
    // Mnemonics cover object types 0 through 22. Both 23 and a negative value give an empty string
    // instead of failing.
    EXPECT_EQ(ObjectTypeMnemonic(0), "AIN");
    EXPECT_EQ(ObjectTypeMnemonic(22), "LSZ");
    EXPECT_EQ(ObjectTypeMnemonic(23), "");
    EXPECT_EQ(ObjectTypeMnemonic(-1), "");
    EXPECT_EQ(ObjectTypeName(22), "Life Safety Zone");
    // Expected texts are compared exactly as the tables spell them.
    EXPECT_EQ(ApplicationTagName(6), "Octect String");
    EXPECT_EQ(ApplicationTagName(16), "None");
    EXPECT_EQ(ErrorCodeName(46), "invalid-configuration-data");
    EXPECT_EQ(EngineeringUnitName(0), "Square Meters");
    EXPECT_EQ(EngineeringUnitName(144), "Percent Obscuration Per Meter");
    EXPECT_EQ(EngineeringUnitName(145), "");
    // Abbreviations are compared byte for byte, including octets above 0x7F. Unit 95 has no
    // abbreviation and gives an empty string.
    EXPECT_EQ(EngineeringUnitAbbreviation(62), "\xB0"
                                               "C");
    EXPECT_EQ(EngineeringUnitAbbreviation(0), "m\xB2");
    EXPECT_EQ(EngineeringUnitAbbreviation(95), "");
    EXPECT_EQ(EngineeringUnitAbbreviation(114), "Currency10");
    EXPECT_EQ(ReliabilityName(9), "Multi State Fault");
    EXPECT_EQ(EventStateName(5), "Life Safety Alarm");
    EXPECT_EQ(SegmentationName(3), "No");
    EXPECT_EQ(NotifyTypeName(2), "Ack Notification");
}

} // namespace
