// Host hex (WRITEPROPERTIES DATA, ACKALARM BND) and alarm bindings.
// Checks: any text either converts to octets that print back to the same hex (upper-cased) or
// is refused; a binding parses only from 25..46 octets and encodes back to the same text.
#include "BACnetSiteCodec.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vnt::bacnet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto octets = site::HexToOctets(text);
    if (octets) {
        std::string upper = text;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (site::OctetsToHex(*octets) != upper || octets->size() * 2 != text.size())
            std::abort();
    }
    if (const auto binding = site::ParseAlarmBinding(text)) {
        if (!octets || octets->size() < 25 || octets->size() > 46)
            std::abort();
        std::string upper = site::OctetsToHex(*octets);
        if (site::EncodeAlarmBinding(*binding) != upper)
            std::abort();
    }
    return 0;
}
