// Point definitions from discovery: the lines of every SNVT, the writable flag, units that follow
// the Fahrenheit setting, names that cannot break the brace fields, and that every address
// offered passes the point checks.
#include "LonPointDefinitions.h"

#include "LonPointAddress.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using namespace vnt::lonworks;

namespace {

// Splits a line of the form {a}{b}... into the texts between the braces. Any character outside a
// brace pair, or an unclosed brace, makes the result empty, so stray text fails the six-field
// check. For example "{x}{}" gives "x" and "".
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
        if (line[pos] != '{') {
            return {};
        }
        // The first '}' after the opening brace closes the field, so a field's text can never
        // contain '}'.
        const auto close = line.find('}', pos);
        if (close == std::string::npos) {
            return {};
        }
        fields.push_back(line.substr(pos + 1, close - pos - 1));
        pos = close + 1;
    }
    return fields;
}

} // namespace

// Builds the expected line count of every SNVT from 1 to 122: one line unless listed below.
TEST(LonPointDefinitions, LinesPerSnvt) {
    std::map<int, std::size_t> expected;
    for (int snvt = 1; snvt <= 122; ++snvt) {
        expected[snvt] = 1;
    }
    // These SNVTs expand to no lines at all.
    for (int snvt : {10, 12, 40, 73, 74, 80, 90, 94, 96}) {
        expected[snvt] = 0;
    }
    // Structured SNVTs expand to one line per member, for example 40 for 86 and 27 for 93.
    const std::map<int, std::size_t> structured = {
        {70, 3}, {83, 17}, {84, 7}, {85, 2},  {86, 40}, {87, 5},  {88, 17}, {89, 3},  {91, 2},
        {92, 2}, {93, 27}, {95, 3}, {106, 6}, {111, 3}, {112, 7}, {115, 2}, {116, 7}, {117, 3},
    };
    for (auto [snvt, n] : structured) {
        expected[snvt] = n;
    }
    // Line counts must be the same under both temperature settings.
    for (bool tempsInF : {false, true}) {
        for (auto [snvt, n] : expected) {
            SCOPED_TRACE(snvt);
            // Uses the highest domain, subnet, node and index the address checks allow, so every
            // offered address is tested at the top of those ranges.
            const auto lines = ExpandVariable(1, 255, 127, 4095, snvt, "nviThing", tempsInF);
            EXPECT_EQ(lines.size(), n);
            for (const std::string& line : lines) {
                SCOPED_TRACE(line);
                const auto fields = fieldsOf(line);
                ASSERT_EQ(fields.size(), 6U);
                // Every address offered passes the checks a host's point verification makes.
                const TPointAddress a = ParsePointAddress(fields[0]);
                EXPECT_EQ(PointAddressError(a), "");
                EXPECT_EQ(a.snvtType, snvt);
                // rfind at position 0 is a prefix test. The address must start with the five given
                // fields, leaving offset, variable type and parameter free to vary.
                EXPECT_EQ(fields[0].rfind("1:255:127:4095:" + std::to_string(snvt) + ":", 0), 0U);
                // Member lines extend the base name (for instance nvoState.Bit0), so only the
                // prefix is fixed.
                EXPECT_EQ(fields[1].rfind("nviThing", 0), 0U);
                // "nviThing" is a writable name, so every line carries TRUE. The sixth field is
                // always "Variable".
                EXPECT_EQ(fields[3], "TRUE");
                EXPECT_EQ(fields[5], "Variable");
            }
        }
    }
    // SNVT numbers outside 1-122, negative ones included, give no lines.
    for (int snvt : {0, 123, 200, -1}) {
        EXPECT_TRUE(ExpandVariable(0, 1, 5, 12, snvt, "nvoX", false).empty()) << snvt;
    }
}

// Each row picks one line of an expansion by index. The unit follows tempsInF for 105, 39 and 106,
// but 63 stays "C". Bits of 83 count from each byte's top bit: Bit0 is mask 128 at offset 0 and
// Bit15 is mask 1 at offset 1. SNVT 86 packs two digits per byte, with masks 240 and 15, so
// Digit40 sits at offset 19. Braces are removed from names.
TEST(LonPointDefinitions, Lines) {
    struct Row {
        int snvt;
        const char* name;
        bool tempsInF;
        std::size_t index;
        const char* line;
    };
    const Row rows[] = {
        {105, "nvoSpaceTemp", true, 0,
         "{0:1:5:12:105:0:3:105}{nvoSpaceTemp}{\u00B0F}{FALSE}{Analog}{Variable}"},
        {105, "nvoSpaceTemp", false, 0,
         "{0:1:5:12:105:0:3:105}{nvoSpaceTemp}{\u00B0C}{FALSE}{Analog}{Variable}"},
        {39, "nvoTemp", true, 0, "{0:1:5:12:39:0:2:39}{nvoTemp}{\u00B0F}{FALSE}{Analog}{Variable}"},
        {39, "nvoTemp", false, 0,
         "{0:1:5:12:39:0:2:39}{nvoTemp}{\u00B0C}{FALSE}{Analog}{Variable}"},
        {1, "nvoAmps", false, 0, "{0:1:5:12:1:0:3:1}{nvoAmps}{Amps}{FALSE}{Analog}{Variable}"},
        {22, "nviLevel", false, 0, "{0:1:5:12:22:0:0:22}{nviLevel}{}{TRUE}{Analog}{Variable}"},
        {63, "nvoT", true, 0, "{0:1:5:12:63:0:4:63}{nvoT}{C}{FALSE}{Analog}{Variable}"},
        {36, "nciLabel", false, 0, "{0:1:5:12:36:0:5:31}{nciLabel}{}{TRUE}{String}{Variable}"},
        {37, "nvoText", false, 0, "{0:1:5:12:37:0:8:14}{nvoText}{}{FALSE}{String}{Variable}"},
        {70, "nvoColour", false, 1,
         "{0:1:5:12:70:2:3:0}{nvoColour.AStar}{}{FALSE}{Analog}{Variable}"},
        {83, "nvoState", false, 0,
         "{0:1:5:12:83:0:7:128}{nvoState.Bit0}{}{FALSE}{Digital}{Variable}"},
        {83, "nvoState", false, 15,
         "{0:1:5:12:83:1:7:1}{nvoState.Bit15}{}{FALSE}{Digital}{Variable}"},
        {83, "nvoState", false, 16,
         "{0:1:5:12:83:0:2:0}{nvoState.AllBits}{}{FALSE}{Analog}{Variable}"},
        {84, "nvoTime", false, 6,
         "{0:1:5:12:84:0:11:0}{nvoTime.DateTime}{}{FALSE}{DateTime}{Variable}"},
        {86, "nviDigits", false, 0,
         "{0:1:5:12:86:0:7:240}{nviDigits.Digit1}{}{TRUE}{Analog}{Variable}"},
        {86, "nviDigits", false, 1,
         "{0:1:5:12:86:0:7:15}{nviDigits.Digit2}{}{TRUE}{Analog}{Variable}"},
        {86, "nviDigits", false, 39,
         "{0:1:5:12:86:19:7:15}{nviDigits.Digit40}{}{TRUE}{Analog}{Variable}"},
        {88, "nvoAlarm", false, 0,
         "{0:1:5:12:88:0:5:6}{nvoAlarm.Location}{}{FALSE}{String}{Variable}"},
        {88, "nvoAlarm", false, 14, "{0:1:5:12:88:16:9:0}{nvoAlarm.Date}{}{FALSE}{Date}{Variable}"},
        {88, "nvoAlarm", false, 15,
         "{0:1:5:12:88:20:10:0}{nvoAlarm.Time}{}{FALSE}{Time}{Variable}"},
        {88, "nvoAlarm", false, 16,
         "{0:1:5:12:88:16:11:0}{nvoAlarm.TimeStamp}{}{FALSE}{DateTime}{Variable}"},
        {93, "nvoStatus", false, 1,
         "{0:1:5:12:93:2:7:128}{nvoStatus.InvalidID}{}{FALSE}{Digital}{Variable}"},
        {93, "nvoStatus", false, 24,
         "{0:1:5:12:93:4:7:1}{nvoStatus.Reserved1}{}{FALSE}{Digital}{Variable}"},
        {93, "nvoStatus", false, 26,
         "{0:1:5:12:93:2:6:0}{nvoStatus.AllBits}{}{FALSE}{Analog}{Variable}"},
        {95, "nviSwitch", false, 0,
         "{0:1:5:12:95:0:0:21}{nviSwitch.Value}{%}{TRUE}{Analog}{Variable}"},
        {95, "nviSwitch", false, 1,
         "{0:1:5:12:95:1:0:0}{nviSwitch.State}{Off/On}{TRUE}{Digital}{Variable}"},
        {95, "nviSwitch", false, 2,
         "{0:1:5:12:95:0:2:95}{nviSwitch}{Off/On}{TRUE}{Digital}{Variable}"},
        {106, "nciSetpoints", true, 5,
         "{0:1:5:12:106:10:3:105}{nciSetpoints.UnoccupiedHeat}{\u00B0F}{TRUE}{Analog}{Variable}"},
        {111, "nvoValve", false, 2,
         "{0:1:5:12:111:3:2:15}{nvoValve.Flow}{lt/sec}{FALSE}{Analog}{Variable}"},
        {112, "nvoUnit", false, 6,
         "{0:1:5:12:112:11:0:0}{nvoUnit.InAlarm}{}{FALSE}{Digital}{Variable}"},
        {116, "nviScene", false, 6,
         "{0:1:5:12:116:9:0:0}{nviScene.Priority}{}{TRUE}{Analog}{Variable}"},
        {1, "nvo{Bad}Name", false, 0,
         "{0:1:5:12:1:0:3:1}{nvoBadName}{Amps}{FALSE}{Analog}{Variable}"},
        {1, "{nvi}Odd", false, 0, "{0:1:5:12:1:0:3:1}{nviOdd}{Amps}{TRUE}{Analog}{Variable}"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        const auto lines = ExpandVariable(0, 1, 5, 12, r.snvt, r.name, r.tempsInF);
        // ASSERT guards the index so lines[r.index] is never read past the end.
        ASSERT_LT(r.index, lines.size());
        EXPECT_EQ(lines[r.index], r.line);
    }
}

// Writability follows a case-insensitive nvi or nci prefix at the very start. The bare "nvi"
// qualifies, while "nv" and a leading space do not.
TEST(LonPointDefinitions, Writable) {
    EXPECT_TRUE(IsWritableVariable("nviX"));
    EXPECT_TRUE(IsWritableVariable("NCIx"));
    EXPECT_TRUE(IsWritableVariable("nvi"));
    EXPECT_FALSE(IsWritableVariable("nvoX"));
    EXPECT_FALSE(IsWritableVariable("nv"));
    EXPECT_FALSE(IsWritableVariable(""));
    EXPECT_FALSE(IsWritableVariable(" nviX"));
    // PointDefinitionLine removes braces from both the name and the unit, so "a{b}" becomes "ab"
    // and "u}" becomes "u". It prints TriState as "Tri-state".
    EXPECT_EQ(PointDefinitionLine("0:1:5:1:1:0:3:1", "a{b}", "u}", true, TPointKind::TriState),
              "{0:1:5:1:1:0:3:1}{ab}{u}{TRUE}{Tri-state}{Variable}");
}
