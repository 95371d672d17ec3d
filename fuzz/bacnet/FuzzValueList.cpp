// Value-list decoding of tagged service data from the wire.
// Checks: decoding never crashes (malformed input gives no list); what decodes re-encodes,
// decodes again, and the re-encoded form is stable (decode and encode again gives the same
// octets).
#include "BACnetApdu.h"
#include "BACnetValueList.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vnt::bacnet;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto list = DecodeValueList(input);
    if (!list)
        return 0; // empty or malformed
    Octets first;
    if (!EncodeValueList(*list, first))
        std::abort(); // everything we decode must encode
    const auto again = DecodeValueList(first);
    if (!first.empty() && !again)
        std::abort(); // what we encode decodes
    Octets second;
    if (again && !EncodeValueList(*again, second))
        std::abort();
    if (first != second)
        std::abort();
    for (std::size_t i = 0; i < list->size(); ++i)
        (void)FindContextValue(*list, (*list)[i].kind, (*list)[i].tag, {}, i);
    // The same octets as an APDU.
    TBACnetPDU pdu;
    if (DecodeAPDU(input, pdu) && pdu.data.size() > size)
        std::abort();
    return 0;
}
