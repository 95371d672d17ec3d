#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A node's self-documentation structure, as read from its memory or through Query SNVT: the
// header, one descriptor per network variable, the node's text, then the extension records that
// name the variables. The node is outside the system, so every count and string is checked
// against the bytes actually read; a structure that lies ends the listing where it stops making
// sense, and nothing outside the bytes is ever read.
namespace vnt::lonworks {

struct TSelfDocHeader {
    // Bytes 0..1: the length of the whole structure.
    std::size_t TotalLength = 0;
    // Byte 3.
    std::uint8_t Version = 0;
    // Byte 2, with byte 4 as the high byte when the version is not 0.
    std::size_t VariableCount = 0;
    // 6 bytes when the version is not 0, else 5.
    std::size_t HeaderLength = 5;
};

// The header from the first bytes of the structure; nothing when fewer bytes than the header
// came.
std::optional<TSelfDocHeader> ParseSelfDocHeader(std::span<const std::uint8_t> bytes);

struct TNodeVariable {
    int Index = 0;
    int SnvtIndex = 0;
    // As the node gives it (raw bytes, braces included); "NoName" + index when it gives none.
    std::string Name;
    // Array elements: 1 unless the record gives a count (0 lists nothing).
    int Elements = 1;
};

struct TSelfDocListing {
    std::vector<TNodeVariable> Variables;
    // False when the structure ended before what its counts announce (a descriptor table longer
    // than the bytes, an unterminated string, a record cut short): the listing holds the
    // variables before that point.
    bool Complete = true;
};

// Variables past this index cannot be addressed by a point; the listing stops there.
inline constexpr int kMaxListedVariableIndex = 4095;
// At most this many variable entries are produced for one node (array elements included).
inline constexpr std::size_t kMaxVariableEntries = 4096;

// The variables that carry an extension record, in variable order. `structure` is the whole
// structure read from offset 0.
TSelfDocListing ParseSelfDoc(std::span<const std::uint8_t> structure, const TSelfDocHeader& header);

// The text without '{' and '}', so that a name cannot break the brace fields it is put in.
std::string StripBraces(std::string_view text);

// One entry per variable element: "{domain}{subnet}{node}{index}{snvt}{name}", the name with
// "[j]" appended when the variable has more than one element, braces stripped from it. At most
// kMaxVariableEntries entries.
std::vector<std::string> VariableEntries(int domain, int subnet, int node,
                                         const std::vector<TNodeVariable>& variables);

} // namespace vnt::lonworks
