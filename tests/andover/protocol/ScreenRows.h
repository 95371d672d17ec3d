#pragma once

#include "AndoverText.h"

#include <map>
#include <string>
#include <string_view>

namespace vnt::andover::testing {

// One 80-character terminal row: a border character, the text padded with spaces, a border.
inline std::string Row(std::string_view inner) {
    std::string row = "|" + std::string(inner.substr(0, 78));
    row.resize(79, ' ');
    row.push_back('|');
    return row;
}

// A screen of bordered rows; rows not given (1-based) are blank.
inline TScreenRows Screen(const std::map<int, std::string>& rows) {
    TScreenRows screen;
    for (int r = 1; r <= 25; ++r) {
        const auto given = rows.find(r);
        screen[static_cast<std::size_t>(r - 1)] = Row(given != rows.end() ? given->second : "");
    }
    return screen;
}

} // namespace vnt::andover::testing
