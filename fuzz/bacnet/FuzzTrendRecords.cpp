// ReadRange answers from the wire turned into trend records and the host's byte array.
// Checks: parsing never crashes; every record has a calendar date and a time of day; the byte
// array has 16 octets per record; the read plan for any count is bounded and 1-based.
#include "BACnetSiteCodec.h"
#include "BACnetValueList.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vnt::bacnet;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto list = DecodeValueList(input)) {
        const auto records = site::ParseTrendRecords(*list);
        for (const auto& r : records) {
            const auto& s = r.stamp;
            if (s.month < 1 || s.month > 12 || s.day < 1 || s.day > 31 || s.hour < 0 ||
                s.hour > 23 || s.minute < 0 || s.minute > 59 || s.second < 0 || s.second > 59)
                std::abort();
        }
        if (site::TrendBytes(records).size() != 16 * records.size())
            std::abort();
    }
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < size && i < 8; ++i)
        count = (count << 8) | data[i];
    const auto plan = site::TrendReadPlan(count);
    if (plan.size() > 9)
        std::abort();
    for (const auto& read : plan)
        if (read.position < 1 || read.count < 1 || read.count > 12)
            std::abort();
    return 0;
}
