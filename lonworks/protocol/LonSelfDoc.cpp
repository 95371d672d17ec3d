/*
 * Parses a node's self-documentation structure into a list of named network variables and formats
 * them as brace-delimited entries. ParseSelfDocHeader gives the header length and variable count,
 * which ParseSelfDoc uses to find the descriptor table and the node text after it. A
 * bounds-checked Cursor then walks the extension records that follow the text, one per descriptor
 * whose flag bit 7 is set. VariableEntries expands each listed variable into one string per array
 * element, capped at kMaxVariableEntries.
 */
#include "LonSelfDoc.h"

#include <algorithm>

namespace vnt::lonworks {

namespace {

// A walk over the structure that never passes its end.
class Cursor {
public:
    // Starts at pos, which may lie anywhere; each read refuses to go past the end of bytes.
    Cursor(std::span<const std::uint8_t> bytes, std::size_t pos) : bytes_(bytes), pos_(pos) {}

    bool byte(std::uint8_t& out) {
        if (pos_ >= bytes_.size()) {
            return false;
        }
        out = bytes_[pos_++];
        return true;
    }
    // Big-endian: hi 0x01 and lo 0x2C give 300.
    bool word(int& out) {
        std::uint8_t hi = 0;
        std::uint8_t lo = 0;
        if (!byte(hi) || !byte(lo)) {
            return false;
        }
        out = (hi << 8) | lo;
        return true;
    }
    // A zero-terminated string; false when no zero byte follows inside the structure.
    bool string(std::string& out) {
        // subspan cannot take an offset past the end, so that case is refused first; pos equal to
        // the size gives an empty rest and the search below fails.
        if (pos_ > bytes_.size()) {
            return false;
        }
        const auto rest = bytes_.subspan(pos_);
        const auto zero = std::find(rest.begin(), rest.end(), std::uint8_t{0});
        if (zero == rest.end()) {
            return false;
        }
        out.assign(rest.begin(), zero);
        // Moves past the string and its terminating zero.
        pos_ += out.size() + 1;
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_;
};

} // namespace

std::optional<TSelfDocHeader> ParseSelfDocHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 5) {
        return std::nullopt;
    }
    TSelfDocHeader h;
    h.TotalLength = static_cast<std::size_t>((bytes[0] << 8) | bytes[1]);
    h.Version = bytes[3];
    if (h.Version != 0) {
        if (bytes.size() < 6) {
            return std::nullopt;
        }
        // For a non-zero version byte 2 is the low byte and byte 4 the high one, so 0x10 and 0x01
        // give 272 variables.
        h.VariableCount = static_cast<std::size_t>((bytes[4] << 8) | bytes[2]);
        h.HeaderLength = 6;
    } else {
        h.VariableCount = bytes[2];
        h.HeaderLength = 5;
    }
    return h;
}

TSelfDocListing ParseSelfDoc(std::span<const std::uint8_t> structure,
                             const TSelfDocHeader& header) {
    TSelfDocListing listing;
    const std::size_t descriptors = header.HeaderLength;
    // Descriptors are two bytes each (flags, SNVT index) right after the header; version 0 with 3
    // variables puts them at 5..10 and the node text at 11.
    const std::size_t text = descriptors + 2 * header.VariableCount;
    if (text > structure.size()) {
        // With no variables, an empty listing is still complete.
        listing.Complete = header.VariableCount == 0;
        return listing;
    }
    Cursor cursor(structure, text);
    std::string nodeText;
    // The node's text is read only to find where the extension records begin.
    if (!cursor.string(nodeText)) {
        listing.Complete = false;
        return listing;
    }
    std::size_t entries = 0;
    for (std::size_t i = 0; i < header.VariableCount; ++i) {
        const std::uint8_t flags = structure[descriptors + 2 * i];
        // Only descriptors with bit 7 of the flags carry an extension record; the others are
        // skipped without moving the cursor.
        if ((flags & 0x80) == 0) {
            continue;
        }
        // Reaching either limit ends the listing but leaves Complete true.
        if (i > static_cast<std::size_t>(kMaxListedVariableIndex) ||
            entries >= kMaxVariableEntries) {
            break;
        }
        std::uint8_t mask = 0;
        std::uint8_t skipped = 0;
        std::string name;
        std::string doc;
        int elements = 1;
        // The mask byte says which fields follow: bits 7 and 6 each one skipped byte, bit 5 a
        // name, bit 4 a doc string, bit 3 a two-byte element count read only when the version is
        // not 0. The conditions short-circuit, so reading stops at the first missing field.
        const bool ok = cursor.byte(mask) && ((mask & 0x80) == 0 || cursor.byte(skipped)) &&
                        ((mask & 0x40) == 0 || cursor.byte(skipped)) &&
                        ((mask & 0x20) == 0 || cursor.string(name)) &&
                        ((mask & 0x10) == 0 || cursor.string(doc)) &&
                        ((mask & 0x08) == 0 || header.Version == 0 || cursor.word(elements));
        if (!ok) {
            listing.Complete = false;
            break;
        }
        if (name.empty()) {
            // Without a name, the text after the first ';' of the doc string is used: "x;Temp"
            // gives "Temp".
            const auto semicolon = doc.find(';');
            if (semicolon != std::string::npos) {
                name = doc.substr(semicolon + 1);
            }
        }
        if (name.empty()) {
            name = "NoName" + std::to_string(i);
        }
        TNodeVariable v;
        v.Index = static_cast<int>(i);
        // In range because the descriptor table was checked to end before the text offset.
        v.SnvtIndex = structure[descriptors + 2 * i + 1];
        v.Name = std::move(name);
        v.Elements = elements;
        // Every element counts toward the cap, so a single array of 4096 elements reaches it.
        entries += static_cast<std::size_t>(elements);
        listing.Variables.push_back(std::move(v));
    }
    return listing;
}

std::string StripBraces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '{' && c != '}') {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<std::string> VariableEntries(int domain, int subnet, int node,
                                         const std::vector<TNodeVariable>& variables) {
    std::vector<std::string> entries;
    const std::string prefix = "{" + std::to_string(domain) + "}{" + std::to_string(subnet) + "}{" +
                               std::to_string(node) + "}{";
    for (const TNodeVariable& v : variables) {
        const std::string head =
            prefix + std::to_string(v.Index) + "}{" + std::to_string(v.SnvtIndex) + "}{";
        const std::string name = StripBraces(v.Name);
        // Domain 0, subnet 1, node 5, Index 3, SNVT 8 and "Temp" with 2 elements give
        // "{0}{1}{5}{3}{8}{Temp[0]}" and "{0}{1}{5}{3}{8}{Temp[1]}"; Elements of 0 adds nothing.
        for (int j = 0; j < v.Elements; ++j) {
            // Can stop in the middle of a variable's elements once the cap is reached.
            if (entries.size() >= kMaxVariableEntries) {
                return entries;
            }
            entries.push_back(head + name + (v.Elements > 1 ? "[" + std::to_string(j) + "]" : "") +
                              "}");
        }
    }
    return entries;
}

} // namespace vnt::lonworks
