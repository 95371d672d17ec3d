// The point-to-point receiver and state machines fed a line stream. Octet 0xFE.. of the input
// is not special: ticks are taken from the input itself (every 7th octet's low bits say how
// many ticks pass), so silence and timeouts are exercised too.
// Checks: the frame queue stays bounded, a valid frame holds at most 501 octets and re-encodes
// to a frame the receiver reads back identically.
#include "BACnetPtpMachines.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vnt::bacnet;
    PtpReceiver rx;
    std::size_t sentFrames = 0;
    PtpStateMachines machines(PtpActions{[&](std::uint8_t, const Octets& d) {
                                             ++sentFrames;
                                             if (d.size() > 65535)
                                                 std::abort();
                                         },
                                         {},
                                         {},
                                         {}});
    machines.requestOutbound();
    machines.runConnection();
    for (std::size_t i = 0; i < size; ++i) {
        rx.receive(data[i]);
        machines.receiver().receive(data[i]);
        if (i % 7 == 6) {
            for (int t = 0; t < (data[i] & 0x1F); ++t) {
                rx.tick();
                machines.tick();
            }
        }
        if (rx.queued() > PtpReceiver::QueueLimit)
            std::abort();
    }
    PtpFrame frame;
    while (rx.takeFrame(frame)) {
        if (!frame.valid)
            continue;
        if (frame.data.size() > PtpMaxData)
            std::abort();
        PtpReceiver again;
        again.receive(EncodePtpFrame(frame.type, frame.data));
        PtpFrame back;
        if (!again.takeFrame(back) || !back.valid || back.type != frame.type ||
            back.data != frame.data)
            std::abort();
    }
    return 0;
}
