// Telnet receive path: whatever the peer sends, the data out is never longer than the bytes in,
// replies stay three bytes per command, the split of the input into reads changes nothing, and
// data encoded for sending decodes back to itself.
#include "TelnetCodec.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    std::size_t iacs = 0;
    for (char c : in) {
        iacs += static_cast<unsigned char>(c) == 255 ? 1 : 0;
    }

    vnt::TTelnetCodec whole;
    std::string data1;
    std::string reply1;
    whole.decode(in, data1, reply1);
    if (data1.size() > in.size() || reply1.size() > 3 * iacs || reply1.size() % 3 != 0) {
        std::abort();
    }

    vnt::TTelnetCodec split;
    std::string data2;
    std::string reply2;
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    split.decode(std::string_view(in).substr(0, cut), data2, reply2);
    for (std::size_t i = cut; i < in.size(); ++i) {
        split.decode(std::string_view(in).substr(i, 1), data2, reply2);
    }
    if (data1 != data2 || reply1 != reply2) {
        std::abort();
    }

    vnt::TTelnetCodec fresh;
    std::string back;
    std::string reply3;
    fresh.decode(vnt::TTelnetCodec::encode(in), back, reply3);
    if (back != in || !reply3.empty()) {
        std::abort();
    }
    return 0;
}
