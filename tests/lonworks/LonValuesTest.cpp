// Value conversion: texts to numbers, the scaling of every SNVT parameter in both directions,
// every variable type read and written (limits, fields that do not fit, bad dates, bit masks),
// and the point scale the site window applies around them.
#include "LonValues.h"

#include "LonTestBytes.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

using namespace vnt::lonworks;
using namespace vnt::lonworks::test;

// The rows show how TextToNumber reads text. It skips leading spaces, takes one sign and a decimal
// number, and ignores a unit after a space or a percent sign. It maps true/on to 1 and false/off
// to 0 in any case, with the sign applied, so "-on" gives -1. It gives 0 when no number can be
// read, when the result is not finite ("nan", "1e999"), or when letters or a comma follow the
// digits directly ("12abc", "0x10", "1,5").
TEST(LonValues, TextToNumber) {
    struct Row {
        const char* text;
        double value;
    };
    const Row rows[] = {
        {"12.5", 12.5}, {"  12.5", 12.5}, {"12.5 kg", 12.5}, {"50%", 50},
        {"-3", -3},     {"+3", 3},        {"1e3", 1000},     {".5", 0.5},
        {"5.", 5},      {"TRUE", 1},      {"true", 1},       {"False", 0},
        {"on", 1},      {"OFF", 0},       {"-on", -1},       {" ON %", 1},
        {"abc", 0},     {"", 0},          {"nan", 0},        {"inf", 0},
        {"-inf", 0},    {"1e999", 0},     {"1,5", 0},        {"0x10", 0},
        {"12abc", 0},   {"+-1", 0},       {"CONTROL", 0},    {"1.5e-3", 0.0015},
        {"-0", 0},
    };
    for (const Row& r : rows) {
        // Streaming r.text into the failure message names the row that failed, since the loop
        // itself gives no row number.
        EXPECT_DOUBLE_EQ(TextToNumber(r.text), r.value) << r.text;
    }
    // ParseReal is stricter than TextToNumber. Spaces around the number are allowed, but an
    // exponent without digits, a lone sign, NaN or a second number give std::nullopt instead of 0.
    // This lets a caller tell unreadable text from a real zero.
    EXPECT_EQ(ParseReal(" 2 "), 2.0);
    EXPECT_EQ(ParseReal("1e"), std::nullopt);
    EXPECT_EQ(ParseReal("-"), std::nullopt);
    EXPECT_EQ(ParseReal("NaN"), std::nullopt);
    EXPECT_EQ(ParseReal("1 2"), std::nullopt);
}

// FormatFixed4 and FormatFixed8 print fixed-point numbers with four and eight decimals and never
// use exponent notation, so 1e20 prints all 21 integer digits. A negative value that rounds to
// zero loses its minus sign (-0.00001 gives "0.0000" in four places but keeps it in eight), and
// -0.0 prints unsigned. NaN and the infinities print as NAN, INF and -INF.
TEST(LonValues, FixedFormats) {
    struct Row {
        double value;
        const char* four;
        const char* eight;
    };
    const Row rows[] = {
        {0, "0.0000", "0.00000000"},
        {2.5, "2.5000", "2.50000000"},
        {-20, "-20.0000", "-20.00000000"},
        {-0.00001, "0.0000", "-0.00001000"},
        {-0.0, "0.0000", "0.00000000"},
        {1e20, "100000000000000000000.0000", "100000000000000000000.00000000"},
        {std::nan(""), "NAN", "NAN"},
        {std::numeric_limits<double>::infinity(), "INF", "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF", "-INF"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(FormatFixed4(r.value), r.four) << r.value;
        EXPECT_EQ(FormatFixed8(r.value), r.eight) << r.value;
    }
    // -DBL_MAX has 309 integer digits in fixed notation, so a result longer than 300 characters
    // shows the whole number is printed rather than cut to a short buffer.
    EXPECT_GT(FormatFixed4(-std::numeric_limits<double>::max()).size(), 300U);
}

// Every parameter the scaling table names, and a few it does not.
TEST(LonValues, ScalingByParameter) {
    struct Row {
        int parameter;
        double read1000;  // ScaleOnRead(1000)
        double readF1000; // the same with temperatures in Fahrenheit
        double write10;   // ScaleOnWrite(10)
        double writeF10;
    };
    std::vector<Row> rows;
    // For these parameters a read divides by 10 and a write multiplies by 10 (1000 reads as 100,
    // 10 writes as 100), with or without Fahrenheit.
    for (int p : {1,  2,  4,  14, 17, 18, 19, 20, 23, 24, 25, 26, 27, 28,
                  30, 31, 32, 34, 41, 42, 43, 44, 46, 47, 71, 76, 77, 107}) {
        rows.push_back({p, 100, 100, 100, 100});
    }
    // For these parameters both directions leave the value unchanged at these inputs.
    for (int p : {51, 54, 56, 58, 59, 64, 65, 67, 68, 72, 75, 100, 101}) {
        rows.push_back({p, 1000, 1000, 10, 10});
    }
    // Numbers outside the table, including 0, 240 and -1, must also pass through unchanged rather
    // than fail.
    for (int p : {0, 3, 5, 15, 36, 63, 83, 106, 122, 123, 240, -1}) {
        rows.push_back({p, 1000, 1000, 10, 10});
    }
    // Worked factors: 21 halves on read and doubles on write. For 39, a read gives (1000 - 2740) /
    // 10 = -174, or -174 * 1.8 + 32 = -281.2 in Fahrenheit, and a write gives 10 * 10 + 2740 =
    // 2840, converting 10 F to Celsius first when Fahrenheit is on. 105 reads raw / 100 (10, or 50
    // F) and writes 1000, or (10 - 32) / 1.8 * 100 = -1222.2 rounded to -1222. 98 uses 0.00005,
    // 104 uses 0.02, 110 uses 0.0002, and 81/82 use 0.005. 114 raises 1000 to its floor of 16384.
    const Row special[] = {
        {21, 500, 500, 20, 20},
        {22, 1000, 1000, 10, 10},
        {33, 10, 10, 1000, 1000},
        {45, 10, 10, 1000, 1000},
        {35, 1, 1, 10000, 10000},
        {78, 1, 1, 10000, 10000},
        {39, -174, -281.2, 2840, (10 - 32) / 1.8 * 10 + 2740},
        {81, 5, 5, 2000, 2000},
        {82, 5, 5, 2000, 2000},
        {95, 1, 1, 51201, 51201},
        {98, 0.05, 0.05, 200000, 200000},
        {104, 20, 20, 500, 500},
        {105, 10, 50, 1000, -1222},
        {110, 0.2, 0.2, 50000, 50000},
        {114, 16384, 16384, 16384, 16384},
    };
    rows.insert(rows.end(), std::begin(special), std::end(special));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.parameter);
        EXPECT_NEAR(ScaleOnRead(1000, r.parameter, false), r.read1000, 1e-9);
        EXPECT_NEAR(ScaleOnRead(1000, r.parameter, true), r.readF1000, 1e-9);
        // Writes get a looser tolerance because their results reach 200000 and the unrounded
        // Fahrenheit value for 39 is 2617.78; this is compared against the same expression, not an
        // integer.
        EXPECT_NEAR(ScaleOnWrite(10, r.parameter, false), r.write10, 1e-6);
        EXPECT_NEAR(ScaleOnWrite(10, r.parameter, true), r.writeF10, 1e-6);
    }
    // The limits of each direction.
    EXPECT_EQ(ScaleOnWrite(150, 21, false), 200);
    // Besides its cap of 100, parameter 22 is floored at 0. Parameter 51 is also floored at 0,
    // although it otherwise passes values through.
    EXPECT_EQ(ScaleOnWrite(150, 22, false), 100);
    EXPECT_EQ(ScaleOnWrite(-5, 22, false), 0);
    EXPECT_EQ(ScaleOnWrite(-5, 51, false), 0);
    // For 95, any nonzero write, even -1, becomes 51201 (0xC801: high byte 200, low byte 1), and
    // only 0 writes 0.
    EXPECT_EQ(ScaleOnWrite(0, 95, false), 0);
    EXPECT_EQ(ScaleOnWrite(-1, 95, false), 51201);
    EXPECT_EQ(ScaleOnWrite(70000, 114, false), 61951);
    // 61951 is the cap for 114 in both directions, just as 16384 is its floor.
    EXPECT_EQ(ScaleOnRead(70000, 114, false), 61951);
    // A read of 95 gives 1 only when both the high value byte and the low state byte are nonzero.
    // 1000 is 0x03E8, so it reads as 1 in the table above.
    EXPECT_EQ(ScaleOnRead(0xC800, 95, false), 0); // state byte off
    EXPECT_EQ(ScaleOnRead(0x0001, 95, false), 0); // value byte 0
    EXPECT_EQ(ScaleOnRead(-1, 95, false), 1);     // 0xFFFF from a signed field
    EXPECT_EQ(ScaleOnRead(1e300, 95, false), 0);  // no 16-bit field holds it
    // SNVT 105 rounds ties to even after the factor of 100.
    EXPECT_EQ(ScaleOnWrite(21.125, 105, false), 2112);
    // 21.125 and 21.375 are exact in binary, so the products 2112.5 and 2137.5 are true ties. The
    // first goes down to the even 2112 and the second up to the even 2138. The negative case gives
    // -2112, which is neither truncation nor flooring.
    EXPECT_EQ(ScaleOnWrite(21.375, 105, false), 2138);
    EXPECT_EQ(ScaleOnWrite(-21.125, 105, false), -2112);
}

// DecodeValue turns the field at the given byte offset into text. Multi-byte fields are
// big-endian, so "ff 38" is -200 as a signed 16-bit value. Numbers use four decimals, while dates
// and times use eight and are counted in days from 1899-12-30 ("07 6b 0c 1e"), so 2024-02-29 is
// 45351. A field that does not fit, an unknown type (8, 12, -1), an invalid calendar date, hour
// 24, second 60 or a mask outside 1 to 255 all give an empty string.
TEST(LonValues, DecodeTable) {
    struct Row {
        const char* name;
        const char* bytes;
        int offset, type, parameter;
        bool tempsInF;
        const char* text;
    };
    // For type 7 the masked bits are shifted down to the mask's lowest bit: 0xa5 is 1010 0101, so
    // mask 0x30 gives 10 (2) and 0xF0 gives 1010 (10). For type 5 the parameter is the longest
    // text to read, and reading also stops at a zero byte or the buffer's end. The time 23:59:59
    // is 86399 / 86400 = 0.99998843 of a day. The raw 0x0b8b is 2955, so (2955 - 2740) / 10 =
    // 21.5.
    const Row rows[] = {
        {"signed 16", "ff 38", 0, 3, 0, false, "-200.0000"},
        {"signed 16, tenths", "ff 38", 0, 3, 1, false, "-20.0000"},
        {"byte", "c8", 0, 0, 0, false, "200.0000"},
        {"unsigned byte", "c8", 0, 1, 0, false, "200.0000"},
        {"byte past the end", "c8", 1, 0, 0, false, ""},
        {"unsigned 16", "ff ff", 0, 2, 0, false, "65535.0000"},
        {"unsigned 16 one byte short", "ff ff", 1, 2, 0, false, ""},
        {"negative offset", "ff ff", -1, 2, 0, false, ""},
        {"huge offset", "ff ff", 2147483647, 0, 0, false, ""},
        {"float", "41 ac 00 00", 0, 4, 0, false, "21.5000"},
        {"float NaN", "7f c0 00 00", 0, 4, 0, false, "NAN"},
        {"float infinity", "ff 80 00 00", 0, 4, 0, false, "-INF"},
        {"float short", "41 ac 00", 0, 4, 0, false, ""},
        {"signed 32", "ff ff ff fe", 0, 6, 0, false, "-2.0000"},
        {"signed 32 largest", "7f ff ff ff", 0, 6, 0, false, "2147483647.0000"},
        {"text", "48 65 6c 6c 6f 00 58", 0, 5, 31, false, "Hello"},
        {"text, at most P characters", "48 65 6c 6c 6f 00 58", 0, 5, 3, false, "Hel"},
        {"text at an offset", "48 65 6c 6c 6f 00 58", 2, 5, 31, false, "llo"},
        {"text without zero: to the end", "41 42", 0, 5, 10, false, "AB"},
        {"text, parameter 0", "41 42", 0, 5, 0, false, ""},
        {"text, parameter negative", "41 42", 0, 5, -3, false, ""},
        {"text at the end", "41 42", 2, 5, 10, false, ""},
        {"bits 0x30", "a5", 0, 7, 0x30, false, "2"},
        {"bits 0x80", "a5", 0, 7, 0x80, false, "1"},
        {"bits 0x01", "a5", 0, 7, 0x01, false, "1"},
        {"high nibble", "a5", 0, 7, 0xF0, false, "10"},
        {"low nibble", "a5", 0, 7, 0x0F, false, "5"},
        {"bits, mask 0", "a5", 0, 7, 0, false, ""},
        {"bits, mask 256", "a5", 0, 7, 256, false, ""},
        {"bits past the end", "a5", 1, 7, 1, false, ""},
        {"type 8", "01 02 03 04", 0, 8, 0, false, ""},
        {"date", "07 e8 02 1d", 0, 9, 0, false, "45351.00000000"},
        {"date 0", "07 6b 0c 1e", 0, 9, 0, false, "0.00000000"},
        {"date before 0", "07 6b 0c 1d", 0, 9, 0, false, "-1.00000000"},
        {"29 February of a common year", "07 e7 02 1d", 0, 9, 0, false, ""},
        {"month 13", "07 e8 0d 01", 0, 9, 0, false, ""},
        {"year 0", "00 00 01 01", 0, 9, 0, false, ""},
        {"day 0", "07 e8 01 00", 0, 9, 0, false, ""},
        {"time noon", "0c 00 00", 0, 10, 0, false, "0.50000000"},
        {"time last second", "17 3b 3b", 0, 10, 0, false, "0.99998843"},
        {"hour 24", "18 00 00", 0, 10, 0, false, ""},
        {"second 60", "00 00 3c", 0, 10, 0, false, ""},
        {"date and time", "07 e8 03 0e 0a 05 09", 0, 11, 0, false, "2024-03-14 10:05:09"},
        {"date and time, year 9", "00 09 01 01 00 00 00", 0, 11, 0, false, "0009-01-01 00:00:00"},
        {"date and time, minute 60", "07 e8 03 0e 0a 3c 09", 0, 11, 0, false, ""},
        {"date and time short", "07 e8 03 0e 0a 05", 0, 11, 0, false, ""},
        {"type 12", "00", 0, 12, 0, false, ""},
        {"type -1", "00", 0, -1, 0, false, ""},
        {"temperature 39", "0b 8b", 0, 3, 39, false, "21.5000"},
        {"temperature 39 in F", "0b 8b", 0, 3, 39, true, "70.7000"},
        {"temperature 105", "08 66", 0, 3, 105, false, "21.5000"},
        {"temperature 105 in F", "08 66", 0, 3, 105, true, "70.7000"},
        {"switch on", "c8 01", 0, 2, 95, false, "1.0000"},
        {"switch with value 0", "00 01", 0, 2, 95, false, "0.0000"},
        {"switch state off", "c8 00", 0, 2, 95, false, "0.0000"},
        {"114 lower limit", "00 10", 0, 2, 114, false, "16384.0000"},
        {"114 upper limit", "ff ff", 0, 2, 114, false, "61951.0000"},
        {"percent 81", "27 10", 0, 3, 81, false, "50.0000"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(DecodeValue(hex(r.bytes), r.offset, r.type, r.parameter, r.tempsInF), r.text);
    }
}

// EncodeValue returns whether it wrote the value. On false it must leave the buffer byte for byte
// as before. Integer types truncate toward zero and keep only the low bytes, so 300 writes 0x2c
// and 65536 writes 00 00. Floats beyond float range and values beyond 64 bits fail. Text writes at
// most parameter - 1 characters plus a zero and fails if that zero does not fit. Bit fields accept
// 0 to mask >> shift and keep the other bits.
TEST(LonValues, EncodeTable) {
    struct Row {
        const char* name;
        const char* text;
        const char* before;
        int offset, type, parameter;
        bool tempsInF;
        bool ok;
        const char* after; // the buffer after a successful write
    };
    // Unlike TextToNumber, the encoder treats "CONTROL" as on. A date field accepts ISO text or a
    // day number, dropping any fraction, and a time alone becomes day 0. A date-time accepts a
    // space or T between its parts and writes a bare date with zero time bytes. Examples: 1 into
    // mask 0x30 of 0xa5 gives 0x85 | 0x10 = 0x95; 21.125 for 105 is 2112 = 0x0840.
    const Row rows[] = {
        {"21.5 degrees into 39", "21.5", "00 00", 0, 3, 39, false, true, "0b 8b"},
        {"70.7 F into 39", "70.7", "00 00", 0, 3, 39, true, true, "0b 8b"},
        {"ON", "ON", "00", 0, 0, 0, false, true, "01"},
        {"-ON", "-ON", "00", 0, 0, 0, false, true, "ff"},
        {"a word containing ON", "CONTROL", "00", 0, 0, 0, false, true, "01"},
        {"off", "off", "07", 0, 0, 0, false, true, "00"},
        {"TRUE", "TRUE", "00", 0, 0, 0, false, true, "01"},
        {"FALSE", "FALSE", "07", 0, 0, 0, false, true, "00"},
        {"byte: low byte", "300", "00", 0, 0, 0, false, true, "2c"},
        {"truncated toward zero", "12.9", "00", 0, 1, 0, false, true, "0c"},
        {"negative truncated toward zero", "-12.9", "00 00", 0, 3, 0, false, true, "ff f4"},
        {"unsigned 16 largest", "65535", "00 00", 0, 2, 0, false, true, "ff ff"},
        {"unsigned 16: low 16 bits", "65536", "11 11", 0, 2, 0, false, true, "00 00"},
        {"float", "21.5", "00 00 00 00", 0, 4, 0, false, true, "41 ac 00 00"},
        {"float near its largest", "3.4e38", "00 00 00 00", 0, 4, 0, false, true, "7f 7f c9 9e"},
        {"beyond any float", "1e39", "00 00 00 00", 0, 4, 0, false, false, ""},
        {"float scaled beyond range", "1e308", "00 00 00 00", 0, 4, 1, false, false, ""},
        {"signed 32", "-2", "00 00 00 00", 0, 6, 0, false, true, "ff ff ff fe"},
        {"signed 32: low 32 bits", "2147483648", "00 00 00 00", 0, 6, 0, false, true,
         "80 00 00 00"},
        {"beyond 64 bits", "1e300", "00 00 00 00", 0, 6, 0, false, false, ""},
        {"text cut to P - 1", "Hello World", "ee ee ee ee ee ee ee ee", 0, 5, 6, false, true,
         "48 65 6c 6c 6f 00 ee ee"},
        {"short text", "Hi", "ee ee ee ee", 1, 5, 6, false, true, "ee 48 69 00"},
        {"text does not fit", "Hi", "ee ee ee ee ee ee ee ee", 6, 5, 6, false, false, ""},
        {"text, parameter 0", "Hi", "ee ee ee", 0, 5, 0, false, false, ""},
        {"text, parameter 1: only the zero", "Hi", "ee ee ee", 0, 5, 1, false, true, "00 ee ee"},
        {"bits: 1 into mask 0x30", "1", "a5", 0, 7, 0x30, false, true, "95"},
        {"bits: 3 into mask 0x30", "3", "a5", 0, 7, 0x30, false, true, "b5"},
        {"bits: larger than the mask", "4", "a5", 0, 7, 0x30, false, false, ""},
        {"bits: negative", "-1", "a5", 0, 7, 0x30, false, false, ""},
        {"bits: -ON", "-ON", "a5", 0, 7, 0x30, false, false, ""},
        {"bits: fraction truncated", "2.7", "85", 0, 7, 0x30, false, true, "a5"},
        {"bits: ON", "ON", "a5", 0, 7, 0x30, false, true, "95"},
        {"bits: mask 0", "1", "a5", 0, 7, 0, false, false, ""},
        {"bits: mask 256", "1", "a5", 0, 7, 256, false, false, ""},
        {"high nibble", "9", "a5", 0, 7, 0xF0, false, true, "95"},
        {"low nibble", "9", "a5", 0, 7, 0x0F, false, true, "a9"},
        {"nibble 16", "16", "a5", 0, 7, 0x0F, false, false, ""},
        {"type 8", "1", "00", 0, 8, 0, false, false, ""},
        {"type 12", "1", "00", 0, 12, 0, false, false, ""},
        {"type -1", "1", "00", 0, -1, 0, false, false, ""},
        {"field past the end", "1", "00 00", 1, 2, 0, false, false, ""},
        {"negative offset", "1", "00 00", -1, 0, 0, false, false, ""},
        {"only the field changes", "1", "aa 00 00 bb", 1, 2, 0, false, true, "aa 00 01 bb"},
        {"date", "2024-02-29", "00 00 00 00", 0, 9, 0, false, true, "07 e8 02 1d"},
        {"date number", "45351", "00 00 00 00", 0, 9, 0, false, true, "07 e8 02 1d"},
        {"date number with time", "45351.75", "00 00 00 00", 0, 9, 0, false, true, "07 e8 02 1d"},
        {"date of a time only", "12:00", "00 00 00 00", 0, 9, 0, false, true, "07 6b 0c 1e"},
        {"date 30 February", "2024-02-30", "00 00 00 00", 0, 9, 0, false, false, ""},
        {"date year 10000", "10000-01-01", "00 00 00 00", 0, 9, 0, false, false, ""},
        {"date number out of range", "3000000", "00 00 00 00", 0, 9, 0, false, false, ""},
        {"not a date", "soon", "00 00 00 00", 0, 9, 0, false, false, ""},
        {"empty date", "", "00 00 00 00", 0, 9, 0, false, false, ""},
        {"time", "10:05:09", "00 00 00", 0, 10, 0, false, true, "0a 05 09"},
        {"time without seconds", "10:05", "00 00 00", 0, 10, 0, false, true, "0a 05 00"},
        {"time as a fraction", "0.5", "00 00 00", 0, 10, 0, false, true, "0c 00 00"},
        {"time of a date and time", "2024-03-14 10:05", "00 00 00", 0, 10, 0, false, true,
         "0a 05 00"},
        {"hour 24", "24:00", "00 00 00", 0, 10, 0, false, false, ""},
        {"minute 60", "10:60", "00 00 00", 0, 10, 0, false, false, ""},
        {"date and time", "2024-03-14 10:05:09", "00 00 00 00 00 00 00", 0, 11, 0, false, true,
         "07 e8 03 0e 0a 05 09"},
        {"date and time with T", "2024-03-14T10:05:09", "00 00 00 00 00 00 00", 0, 11, 0, false,
         true, "07 e8 03 0e 0a 05 09"},
        {"date alone", "2024-03-14", "ff ff ff ff ff ff ff", 0, 11, 0, false, true,
         "07 e8 03 0e 00 00 00"},
        {"date and time cut", "2024-03-14 10", "00 00 00 00 00 00 00", 0, 11, 0, false, false, ""},
        {"date and time short buffer", "2024-03-14 10:05:09", "00 00 00 00 00 00", 0, 11, 0, false,
         false, ""},
        {"105 ties to even", "21.125", "00 00", 0, 3, 105, false, true, "08 40"},
        {"105 ties to even, up", "21.375", "00 00", 0, 3, 105, false, true, "08 5a"},
        {"22 limited to 100", "150", "00", 0, 0, 22, false, true, "64"},
        {"22 not negative", "-5", "07", 0, 0, 22, false, true, "00"},
        {"95 on", "ON", "00 00", 0, 2, 95, false, true, "c8 01"},
        {"95 off", "0", "c8 01", 0, 2, 95, false, true, "00 00"},
        {"114 limited", "5", "00 00", 0, 2, 114, false, true, "40 00"},
        {"81 percent", "50", "00 00", 0, 3, 81, false, true, "27 10"},
        {"110: 0.3 is 1500, not 1499", "0.3", "00 00", 0, 2, 110, false, true, "05 dc"},
        {"98: 0.35 is 7000, not 6999", "0.35", "00 00", 0, 2, 98, false, true, "1b 58"},
        {"21 at most 200", "150", "00", 0, 0, 21, false, true, "c8"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets its own buffer, and a copy is kept so a failed call can be checked for
        // having left it exactly as it was.
        Bytes buffer = hex(r.before);
        const Bytes before = buffer;
        EXPECT_EQ(EncodeValue(r.text, buffer, r.offset, r.type, r.parameter, r.tempsInF), r.ok);
        // Both sides go through toHex so the expected bytes are compared in the same spelling and
        // a mismatch prints as readable hex.
        EXPECT_EQ(toHex(buffer), r.ok ? toHex(hex(r.after)) : toHex(before));
    }
}

// What is written reads back as the same value (to the field's resolution).
TEST(LonValues, RoundTrips) {
    struct Row {
        int type, parameter;
        bool tempsInF;
        const char* text;
        const char* readBack;
    };
    const Row rows[] = {
        {3, 39, false, "21.5", "21.5000"},
        {3, 39, true, "70.7", "70.7000"},
        {3, 105, true, "70.7", "70.7000"},
        {3, 105, false, "-12.34", "-12.3400"},
        {2, 1, false, "6553.5", "6553.5000"},
        {3, 81, false, "-12.5", "-12.5000"},
        {2, 110, false, "0.3", "0.3000"},
        {2, 98, false, "0.35", "0.3500"},
        {4, 63, false, "-40.25", "-40.2500"},
        {6, 0, false, "-2147483648", "-2147483648.0000"},
        {0, 21, false, "55.5", "55.5000"},
        {2, 35, false, "12.345", "12.3450"},
        {9, 0, false, "2024-03-14", "45365.00000000"},
        {10, 0, false, "18:00", "0.75000000"},
        {11, 0, false, "1999-12-31 23:59:59", "1999-12-31 23:59:59"},
        {9, 0, false, "45365.00000000", "45365.00000000"},
        {10, 0, false, "0.75000000", "0.75000000"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // An 8-byte zeroed buffer with the field at offset 1 fits every field, up to the 7-byte
        // date-time. The nonzero offset checks that both calls use it.
        Bytes buffer(8, 0);
        // ASSERT_TRUE returns from the whole test on failure, so a failed write stops the
        // remaining rows instead of decoding an unwritten buffer.
        ASSERT_TRUE(EncodeValue(r.text, buffer, 1, r.type, r.parameter, r.tempsInF));
        EXPECT_EQ(DecodeValue(buffer, 1, r.type, r.parameter, r.tempsInF), r.readBack);
    }
}

// ScaleReadText divides numeric text by the point scale and prints it with four decimals: -20 / 2
// gives -10 and 5 / -0.5 gives -10. ScaleWriteText multiplies, reading text with TextToNumber, so
// "ON" counts as 1 and "x" as 0. A scale of 0 leaves the text as it is in both directions. On
// read, text that is not a number ("Hello", "") also passes unchanged.
TEST(LonValues, PointScale) {
    // -200 read with parameter 1 and a point scale of 2.
    const std::string read = DecodeValue(hex("ff 38"), 0, 3, 1, false);
    EXPECT_EQ(ScaleReadText(read, 2), "-10.0000");
    EXPECT_EQ(ScaleReadText(read, 0), "-20.0000");
    EXPECT_EQ(ScaleReadText("Hello", 2), "Hello");
    EXPECT_EQ(ScaleReadText("", 2), "");
    EXPECT_EQ(ScaleReadText("5", -0.5), "-10.0000");
    EXPECT_EQ(ScaleWriteText("21.5", 10), "215.0000");
    EXPECT_EQ(ScaleWriteText("ON", 2), "2.0000");
    EXPECT_EQ(ScaleWriteText("x", 2), "0.0000");
    EXPECT_EQ(ScaleWriteText("abc", 0), "abc");
}

// UnitsOf returns the unit text of an SNVT. Only 39 and 105 change with the Fahrenheit flag, and
// numbers without a unit, including 0 and -1, give an empty string. The text is compared exactly,
// so the trailing space for 16 and the non-ASCII micro and degree signs must match.
TEST(LonValues, Units) {
    struct Row {
        int snvt;
        const char* celsius;
        const char* fahrenheit;
    };
    const Row rows[] = {
        {1, "Amps", "Amps"},
        {16, "ml/sec ", "ml/sec "},
        {19, "\u00B5m", "\u00B5m"},
        {21, "%", "%"},
        {39, "\u00B0C", "\u00B0F"},
        {45, "db \u00B5v", "db \u00B5v"},
        {63, "C", "C"},
        {68, "watt-hour", "watt-hour"},
        {105, "\u00B0C", "\u00B0F"},
        {114, "Hex", "Hex"},
        {0, "", ""},
        {7, "", ""},
        {106, "", ""},
        {123, "", ""},
        {-1, "", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(UnitsOf(r.snvt, false), r.celsius) << r.snvt;
        EXPECT_EQ(UnitsOf(r.snvt, true), r.fahrenheit) << r.snvt;
    }
}
