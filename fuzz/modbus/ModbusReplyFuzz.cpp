// Replies from a slave and point addresses from a host: decoding never reads past the input,
// a passed reply carries a correct checksum, the capture with the echo rule keeps within its
// capacity and counts every byte, and a parsed address re-formats and re-parses to the same
// point.
#include "ModbusAddress.h"
#include "ModbusCapture.h"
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
        // The same bytes as they come off a line, in two pieces, after a read and a write.
        for (const Bytes& body : {request, Bytes{0x01, 0x06, 0x00, 0x00, 0x01, 0x2C}}) {
            for (TLineEcho line : {TLineEcho::Unknown, TLineEcho::Echoes, TLineEcho::Quiet}) {
                TReplyCapture capture;
                capture.start(framing, *BuildRequest(framing, body), line);
                const std::string_view all(reinterpret_cast<const char*>(data), size);
                capture.feed(all.substr(0, size / 2));
                capture.feed(all.substr(size / 2));
                (void)capture.complete();
                capture.finish();
                (void)capture.feedAfterEnd(all);
                if (capture.reply().size() > TReplyCapture::kCapacity ||
                    capture.received() != size) {
                    std::abort();
                }
            }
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
