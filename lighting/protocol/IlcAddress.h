#pragma once

#include <string>
#include <string_view>

// Lighting point addresses: "P-TN", P the panel (1..64), T the type word (Out, InOn, InOff, any
// case), N the point (1..48). Dashes are optional; anything after N's digits is ignored.
namespace vnt::lighting {

enum class TPointType { None = 0, Out = 1, InOn = 2, InOff = 3 };

struct TPointAddress {
    bool valid = false;
    int panel = 0;
    int point = 0;
    TPointType type = TPointType::None;
};

TPointAddress ParsePointAddress(std::string_view text);
// The normal form: decimal P, "-Out", "-InOn" or "-InOff", decimal N (13-Out5).
std::string FormatPointAddress(int panel, TPointType type, int point);
std::string FormatPointAddress(const TPointAddress& address);

} // namespace vnt::lighting
