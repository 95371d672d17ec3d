#pragma once

#include <string>
#include <string_view>
#include <vector>

// The point definitions discovery offers the host for one network variable of a node: which
// fields of the variable's value are points, by its SNVT index, each as one line
// "{address}{name}{units}{writable}{kind}{Variable}".
namespace vnt::lonworks {

enum class TPointKind {
    Unknown = 0,
    Digital = 1,
    Analog = 2,
    TriState = 3,
    String = 4,
    Date = 5,
    Time = 6,
    DateTime = 7,
};
const char* PointKindText(TPointKind kind);

// A variable whose name (upper-cased) begins with NVI or NCI is an input: its points are
// writable.
bool IsWritableVariable(std::string_view name);

// One line; braces are stripped from the name, so the line always has its six fields.
std::string PointDefinitionLine(std::string_view address, std::string_view name,
                                std::string_view units, bool writable, TPointKind kind);

// The lines for one network variable, in table order; none for an SNVT index outside 1..122 or
// one without points. Bit fields of SNVT 86 (two decimal digits per byte) are read as nibbles:
// type 7 with the masks 0xF0 and 0x0F.
std::vector<std::string> ExpandVariable(int domain, int subnet, int node, int variableIndex,
                                        int snvtIndex, std::string_view name, bool tempsInF);

} // namespace vnt::lonworks
