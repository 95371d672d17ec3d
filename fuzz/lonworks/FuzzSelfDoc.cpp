// Self-documentation structures from a node: the listing stays within its limits, indexes rise
// and stay below the declared count, every variable entry and every point definition made from
// it has exactly its brace fields, and every address offered passes the point checks.
#include "LonPointAddress.h"
#include "LonPointDefinitions.h"
#include "LonSelfDoc.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace vnt::lonworks;

namespace {

std::size_t braceFields(const std::string& s) {
    std::size_t open = 0;
    std::size_t close = 0;
    for (char c : s) {
        open += c == '{' ? 1U : 0U;
        close += c == '}' ? 1U : 0U;
    }
    return open == close ? open : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto header = ParseSelfDocHeader(bytes);
    if (!header) {
        return 0;
    }
    const TSelfDocListing listing = ParseSelfDoc(bytes, *header);
    int last = -1;
    for (const TNodeVariable& v : listing.Variables) {
        if (v.Index <= last || v.Index > kMaxListedVariableIndex ||
            static_cast<std::size_t>(v.Index) >= header->VariableCount || v.Elements < 0 ||
            v.Elements > 65535 || v.Name.empty()) {
            std::abort();
        }
        last = v.Index;
    }
    const auto entries = VariableEntries(1, 255, 127, listing.Variables);
    if (entries.size() > kMaxVariableEntries) {
        std::abort();
    }
    for (const std::string& e : entries) {
        if (braceFields(e) != 6) {
            std::abort();
        }
    }
    std::size_t expanded = 0;
    for (const TNodeVariable& v : listing.Variables) {
        if (++expanded > 64) {
            break;
        }
        for (const std::string& line :
             ExpandVariable(1, 255, 127, v.Index, v.SnvtIndex, v.Name, (v.Index & 1) != 0)) {
            if (braceFields(line) != 6) {
                std::abort();
            }
            const std::string address = line.substr(1, line.find('}') - 1);
            if (!PointAddressError(ParsePointAddress(address)).empty()) {
                std::abort();
            }
        }
    }
    return 0;
}
