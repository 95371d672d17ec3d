// Restore lines from a host: a line that is taken yields a write command whose data are whole
// hexadecimal pairs, at most 256 bytes, inside 64 KiB of memory, and nothing that could start or
// end another frame on the panel line.
#include "IlcProtocol.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace vnt::lighting;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const TRestoreLine r = ParseRestoreLine(line);
    if (r.problem != TRestoreLine::Problem::None) {
        return 0;
    }
    if (r.data.empty() || r.data.size() % 2 != 0 || r.data.size() > 512 || !IsHexText(r.data) ||
        r.address < 0 || r.address + static_cast<int>(r.data.size() / 2) > 0x10000) {
        std::abort();
    }
    const std::string body = BodyWriteMemory(1, r.address, r.data);
    if (body.find_first_of(":[+*#\r\n") != std::string::npos) {
        std::abort();
    }
    const std::string frame = FrameRequest(body);
    if (frame.find(':') != frame.size() - 1) {
        std::abort();
    }
    return 0;
}
