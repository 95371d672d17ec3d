// Event notifications from the wire turned into alarm lines.
// Checks: building a line never crashes; a line with a binding carries a binding that parses
// back; the line keeps its six brace fields' shape (it starts with the time stamp field), and
// whatever the device wrote adds no field and no "BND:" (in any case) beside the driver's.
#include "BACnetSiteCodec.h"
#include "BACnetValueList.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vnt::bacnet;
    if (size < 1)
        return 0;
    // The first octet chooses the sender's MAC length (0..22); the rest is the service data.
    const std::size_t macLength = std::min<std::size_t>(data[0] % 23, size - 1);
    const Octets mac(reinterpret_cast<const char*>(data + 1), macLength);
    const std::string_view service(reinterpret_cast<const char*>(data + 1 + macLength),
                                   size - 1 - macLength);
    const auto list = DecodeValueList(service);
    if (!list)
        return 0;
    const auto line = site::BuildAlarmLine(*list, 5, mac, {2026, 3, 2, 8, 0, 0, 0});
    if (!line)
        return 0;
    if (line->line.size() < 18 || line->line[0] != '{' || line->line[17] != '}')
        std::abort();
    const std::string& l = line->line;
    if (std::count(l.begin(), l.end(), '{') != 6 || std::count(l.begin(), l.end(), '}') != 6)
        std::abort();
    std::string upper = l;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto first = upper.find("BND:");
    if ((first != std::string::npos) != line->hasBinding ||
        (first != std::string::npos && upper.find("BND:", first + 1) != std::string::npos))
        std::abort();
    if (line->hasBinding) {
        const auto at = line->line.rfind("BND:");
        if (at == std::string::npos)
            std::abort();
        const auto end = line->line.find('}', at);
        const auto binding = site::ParseAlarmBinding(line->line.substr(at + 4, end - at - 4));
        if (!binding || binding->mac != mac || binding->network != 5)
            std::abort();
    }
    return 0;
}
