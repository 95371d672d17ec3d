// Replies from a slave and point addresses from a host: decoding never reads past the input,
// a passed reply carries a correct checksum, and a parsed address re-formats and re-parses to
// the same point.
#include "ModbusAddress.h"
#include "ModbusFraming.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace vnt::modbus;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes input(data, data + size);
    const Bytes request{0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    for (TFraming framing : {TFraming::Rtu, TFraming::Ascii}) {
        const Bytes reply =
            framing == TFraming::Ascii
                ? DecodeAsciiCapture(std::string(reinterpret_cast<const char*>(data), size))
                : input;
        const TReplyCheck c = ValidateReply(framing, request, reply);
        if (c.passed) {
            const std::size_t m = reply.size() - (framing == TFraming::Rtu ? 2 : 1);
            const bool ok = framing == TFraming::Rtu
                                ? ComputeCRC(reply.data(), m) == (reply[m] | (reply[m + 1] << 8))
                                : ComputeLRC(reply.data(), m) == reply[m];
            if (!ok || c.data.size() > reply.size()) {
                std::abort();
            }
        }
        if (framing == TFraming::Rtu) {
            (void)RtuReplyComplete(request, reply);
        }
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TPointAddress a = ParsePointAddress(text);
    if (a.valid) {
        const TPointAddress b = ParsePointAddress(FormatPointAddress(a.device, a.type, a.number));
        if (!b.valid || b.device != a.device || b.type != a.type || b.number != a.number) {
            std::abort();
        }
    }
    return 0;
}
