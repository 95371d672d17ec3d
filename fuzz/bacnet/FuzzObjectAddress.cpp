// Point addresses from the host.
// Checks: a parsed address formats to a text that parses back to the same record (routers of
// other than 6 octets, or for the local network, are not written and are left out of the
// comparison), and every number
// is within its field.
#include "BACnetObjectAddress.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vnt::bacnet;
    ObjectAddress a;
    if (!ParseObjectAddress(std::string_view(reinterpret_cast<const char*>(data), size), a))
        return 0;
    if (a.instance < 0 || a.instance > 0x3FFFFF || a.objectType < 0 || a.objectType > 1023 ||
        a.mac.size() > 22 || a.mac.empty())
        std::abort();
    ObjectAddress b;
    if (!ParseObjectAddress(FormatObjectAddress(a), b))
        std::abort();
    if (a.routerMac.size() != 6 || a.network == 0)
        a.routerMac.clear(); // written only for a remote network, and only with 6 octets
    // Without "#" the property is not written back.
    if (a.noHash && a.objectType < 23) {
        a.property = -1;
        a.dataType = 16;
    }
    if (a.noHash && a.objectType >= 23)
        a.noHash = false;
    if (a.property == -1)
        a.dataType = 16;
    if (!(a == b))
        std::abort();
    return 0;
}
