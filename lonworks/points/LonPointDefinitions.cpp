/*
 * Builds the host's point-definition lines for one network variable. rowsOf turns an SNVT index
 * into a table of Rows, each giving a name suffix, byte offset, variable type, parameter, point
 * kind and units. A plain-number SNVT, found by plainType, gets a single row; a structured one
 * gets a written-out layout. ExpandVariable formats each row's address with FormatPointAddress and
 * joins it with the variable's name into a line through PointDefinitionLine. Whether the points
 * are writable is judged from the name alone.
 */
#include "LonPointDefinitions.h"

#include "LonPointAddress.h"
#include "LonSelfDoc.h"
#include "LonValues.h"

#include <algorithm>
#include <initializer_list>

namespace vnt::lonworks {

namespace {

// One point of a variable: a suffix appended to the variable's name, a byte offset into its value,
// and a type and parameter that become address fields 7 and 8.
struct Row {
    std::string suffix;
    int offset = 0;
    int type = 0;
    int parameter = 0;
    TPointKind kind = TPointKind::Analog;
    std::string units;
};

bool oneOf(int v, std::initializer_list<int> set) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

// The variable type of an SNVT that is one plain number; -1 for none of them.
int plainType(int snvt) {
    // A plain SNVT's own index becomes its parameter, and that index selects the scaling in
    // ScaleOnRead and ScaleOnWrite; 105 is in none of these sets and takes the switch below.
    if (oneOf(snvt, {1, 2, 4, 9, 30, 33, 44, 45, 46, 47, 81, 82, 98, 100, 104, 113})) {
        return TypeSigned16;
    }
    if (oneOf(snvt, {7, 11, 21, 22, 38, 55, 69, 97, 103, 108, 109, 118, 119, 120, 121, 122})) {
        return TypeByte;
    }
    if (oneOf(snvt, {48, 49, 50, 51, 52, 53, 54, 56, 57, 58, 59, 60,
                     61, 62, 63, 64, 65, 66, 67, 68, 72, 75, 99, 101})) {
        return TypeFloat;
    }
    if (oneOf(snvt, {3,  5,  6,  8,  13, 14, 15, 16, 17, 18, 19, 20, 23, 24, 25,  26,  27,  28,
                     29, 31, 32, 34, 35, 39, 41, 42, 43, 71, 76, 77, 78, 79, 102, 107, 110, 114})) {
        return TypeUnsigned16;
    }
    return -1;
}

// Eight bit-field lines over one byte, masks 128 down to 1.
void bitLines(std::vector<Row>& rows, int offset, std::initializer_list<const char*> names) {
    // Masks follow name order from 128, so the first name is the byte's most significant bit.
    int mask = 128;
    for (const char* name : names) {
        rows.push_back({name, offset, TypeBits, mask, TPointKind::Digital, {}});
        mask >>= 1;
    }
}

std::vector<Row> rowsOf(int snvt, bool tempsInF) {
    const TPointKind D = TPointKind::Digital;
    const TPointKind A = TPointKind::Analog;
    // Computed once because the SNVT 105 and 106 rows share it, and it follows tempsInF.
    const std::string temperature = UnitsOf(105, tempsInF);
    std::vector<Row> rows;
    if (const int type = plainType(snvt); type >= 0) {
        // An empty suffix gives the point the variable's own name.
        rows.push_back({"", 0, type, snvt, A, UnitsOf(snvt, tempsInF)});
        return rows;
    }
    switch (snvt) {
    case 36:
        // Parameter 31 is the text length: DecodeValue reads at most 31 bytes and EncodeValue
        // writes at most 30 characters and a zero.
        rows.push_back({"", 0, TypeText, 31, TPointKind::String, {}});
        break;
    case 37:
        rows.push_back({"", 0, TypeUnsupported, 14, TPointKind::String, {}});
        break;
    case 105:
        rows.push_back({"", 0, TypeSigned16, 105, A, temperature});
        break;
    case 70:
        rows = {{".LStar", 0, 2, 0, A, {}}, {".AStar", 2, 3, 0, A, {}}, {".BStar", 4, 3, 0, A, {}}};
        break;
    case 83: {
        for (int b = 0; b < 16; ++b) {
            // Bit b sits in byte b / 8 with mask 128 >> b % 8: .Bit0 is the top bit of byte 0, and
            // .Bit9 is mask 64 of byte 1.
            rows.push_back({".Bit" + std::to_string(b), b / 8, TypeBits, 128 >> (b % 8), D, {}});
        }
        // .AllBits reads the same bytes again from offset 0 as one value.
        rows.push_back({".AllBits", 0, 2, 0, A, {}});
        break;
    }
    case 84:
        // The last row, .DateTime, covers from offset 0 the same bytes as the six parts before it.
        rows = {{".Year", 0, 2, 0, A, {}},
                {".Month", 2, 0, 0, A, {}},
                {".Day", 3, 0, 0, A, {}},
                {".Hour", 4, 0, 0, A, {}},
                {".Minute", 5, 0, 0, A, {}},
                {".Second", 6, 0, 0, A, {}},
                {".DateTime", 0, 11, 0, TPointKind::DateTime, {}}};
        break;
    case 85:
        rows = {{".Zero", 0, 3, 0, A, {}}, {".Span", 2, 2, 0, A, {}}};
        break;
    case 86:
        for (int k = 0; k < 20; ++k) {
            // Digit 2k+1 is the high nibble of byte k and digit 2k+2 the low one, so byte 3 holds
            // .Digit7 and .Digit8. DecodeValue shifts the mask down, so a byte 0x59 reads 5 and 9.
            rows.push_back({".Digit" + std::to_string(2 * k + 1), k, TypeBits, 0xF0, A, {}});
            rows.push_back({".Digit" + std::to_string(2 * k + 2), k, TypeBits, 0x0F, A, {}});
        }
        break;
    case 87:
        rows = {{".Day", 0, 2, 0, A, {}},
                {".Hour", 2, 0, 0, A, {}},
                {".Minute", 3, 0, 0, A, {}},
                {".Second", 4, 0, 0, A, {}},
                {".Millisecond", 5, 2, 0, A, {}}};
        break;
    case 88:
        // .Date, .Time and .TimeStamp reuse offsets 16 and 20, overlaying the Year to Second rows
        // listed above them.
        rows = {{".Location", 0, 5, 6, TPointKind::String, {}},
                {".ObjectID", 6, 2, 0, A, {}},
                {".AlarmType", 8, 0, 0, A, {}},
                {".PriorityLevel", 9, 0, 0, A, {}},
                {".IndexToSNVT", 10, 2, 0, A, {}},
                {".Value", 12, 6, 0, A, {}},
                {".Year", 16, 2, 0, A, {}},
                {".Month", 18, 0, 0, A, {}},
                {".Day", 19, 0, 0, A, {}},
                {".Hour", 20, 0, 0, A, {}},
                {".Minute", 21, 0, 0, A, {}},
                {".Second", 22, 0, 0, A, {}},
                {".Millisecond", 23, 2, 0, A, {}},
                {".AlarmLimit", 25, 6, 0, A, {}},
                {".Date", 16, 9, 0, TPointKind::Date, {}},
                {".Time", 20, 10, 0, TPointKind::Time, {}},
                {".TimeStamp", 16, 11, 0, TPointKind::DateTime, {}}};
        break;
    case 89:
        rows = {{".Currency", 0, 0, 0, A, {}},
                {".PowerOf10", 1, 1, 0, A, {}},
                {".Value", 2, 6, 0, A, {}}};
        break;
    case 91:
        rows = {{".Multiplier", 0, 2, 0, A, {}}, {".Divisor", 2, 2, 0, A, {}}};
        break;
    case 92:
        rows = {{".ObjectID", 0, 2, 0, A, {}}, {".ObjectRequest", 2, 0, 0, A, {}}};
        break;
    case 93:
        // The status bytes 2 to 4 become 24 bit lines, most significant bit first; .AllBits reads
        // again from offset 2.
        rows.push_back({".ObjectID", 0, 2, 0, A, {}});
        bitLines(rows, 2,
                 {".InvalidID", ".InvalidRequest", ".Disabled", ".OutOfLimits", ".OpenCircuit",
                  ".OutOfService", ".MechanicalFault", ".FeedbackFailure"});
        bitLines(rows, 3,
                 {".OverRange", ".UnderRange", ".ElectricalFault", ".UnableToMeasure",
                  ".CommFailure", ".FailSelfTest", ".SelfTestInProgress", ".LockedOut"});
        bitLines(rows, 4,
                 {".ManualControl", ".InAlarm", ".InOverride", ".ReportMask", ".ProgrammingMode",
                  ".ProgrammingFail", ".AlarmNotifyDisable", ".Reserved1"});
        rows.push_back({".Reserved2", 5, 0, 0, A, {}});
        rows.push_back({".AllBits", 2, 6, 0, A, {}});
        break;
    case 95:
        // .Value uses parameter 21, so its byte reads halved. The unnamed row uses parameter 95,
        // ScaleOnRead's rule that reads on only when both bytes are non-zero.
        rows = {{".Value", 0, 0, 21, A, "%"},
                {".State", 1, 0, 0, D, "Off/On"},
                {"", 0, 2, 95, D, "Off/On"}};
        break;
    case 106: {
        int offset = 0;
        for (const char* name : {".OccupiedCool", ".StandbyCool", ".UnoccupiedCool",
                                 ".OccupiedHeat", ".StandbyHeat", ".UnoccupiedHeat"}) {
            rows.push_back({name, offset, TypeSigned16, 105, A, temperature});
            offset += 2;
        }
        break;
    }
    case 111:
        rows = {{".State", 0, 0, 0, A, {}},
                {".Percent", 1, 3, 81, A, "%"},
                {".Flow", 3, 2, 15, A, "lt/sec"}};
        break;
    case 112: {
        rows.push_back({".Mode", 0, 0, 0, A, {}});
        // Five outputs follow the one-byte mode at offsets 1, 3, 5, 7 and 9, then .InAlarm at 11.
        int offset = 1;
        for (const char* name : {".HeatOutputPrimary", ".HeatOutputSecondary", ".CoolOutput",
                                 ".EconOutput", ".FanOutput"}) {
            rows.push_back({name, offset, TypeSigned16, 81, A, "%"});
            offset += 2;
        }
        rows.push_back({".InAlarm", 11, 0, 0, D, {}});
        break;
    }
    case 115:
        rows = {{".Function", 0, 0, 0, A, {}}, {".SceneNumber", 1, 0, 0, A, {}}};
        break;
    case 116:
        rows = {{".Function", 0, 0, 0, A, {}}, {".SceneNumber", 1, 0, 0, A, {}},
                {".Setting", 2, 0, 0, A, {}},  {".Rotation", 3, 3, 0, A, {}},
                {".FadeTime", 5, 2, 0, A, {}}, {".DelayTime", 7, 2, 0, A, {}},
                {".Priority", 9, 0, 0, A, {}}};
        break;
    case 117:
        rows = {{".Function", 0, 0, 0, A, {}},
                {".Setting", 1, 0, 0, A, {}},
                {".Rotation", 2, 3, 0, A, {}}};
        break;
    default:
        // An SNVT neither plain nor listed gives no rows, and so no lines.
        break;
    }
    return rows;
}

} // namespace

const char* PointKindText(TPointKind kind) {
    // The final return covers integer values that are none of the enumerators.
    switch (kind) {
    case TPointKind::Unknown:
        return "Unknown";
    case TPointKind::Digital:
        return "Digital";
    case TPointKind::Analog:
        return "Analog";
    case TPointKind::TriState:
        return "Tri-state";
    case TPointKind::String:
        return "String";
    case TPointKind::Date:
        return "Date";
    case TPointKind::Time:
        return "Time";
    case TPointKind::DateTime:
        return "DateTime";
    }
    return "Unknown";
}

bool IsWritableVariable(std::string_view name) {
    // "nviTemp" and "NCIgain" are writable and "nvoTemp" is not; names under three characters
    // never are.
    if (name.size() < 3) {
        return false;
    }
    std::string head(name.substr(0, 3));
    for (char& c : head) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return head == "NVI" || head == "NCI";
}

std::string PointDefinitionLine(std::string_view address, std::string_view name,
                                std::string_view units, bool writable, TPointKind kind) {
    // The address is not stripped because FormatPointAddress yields only digits, '-' and ':'.
    std::string line = "{";
    line += address;
    line += "}{";
    line += StripBraces(name);
    line += "}{";
    line += StripBraces(units);
    line += "}{";
    line += writable ? "TRUE" : "FALSE";
    line += "}{";
    line += PointKindText(kind);
    line += "}{Variable}";
    return line;
}

std::vector<std::string> ExpandVariable(int domain, int subnet, int node, int variableIndex,
                                        int snvtIndex, std::string_view name, bool tempsInF) {
    std::vector<std::string> lines;
    if (snvtIndex < 1 || snvtIndex > 122) {
        return lines;
    }
    const std::string base = StripBraces(name);
    // Writability follows the variable's name alone, so every row of one variable shares it.
    const bool writable = IsWritableVariable(base);
    // For SNVT 70 at domain 0, subnet 1, node 5, variable 10, named nvoColor, the first line is
    // {0:1:5:10:70:0:2:0}{nvoColor.LStar}{}{FALSE}{Analog}{Variable}.
    for (const Row& row : rowsOf(snvtIndex, tempsInF)) {
        const std::string address = FormatPointAddress(
            domain, subnet, node, variableIndex, snvtIndex, row.offset, row.type, row.parameter);
        lines.push_back(
            PointDefinitionLine(address, base + row.suffix, row.units, writable, row.kind));
    }
    return lines;
}

} // namespace vnt::lonworks
