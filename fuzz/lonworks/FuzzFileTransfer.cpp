// File transfers: the input is a sequence of reads, each a length byte and that many frame
// bytes (length 0: the read found nothing). The receiver never holds more than its capacity,
// keeps exactly the payloads it says it stored, writes only well-formed acknowledgements and
// takes nothing once the transfer is over.
#include "LonFileTransfer.h"
#include "LonMessage.h"

#include <cstdint>
#include <cstdlib>

using namespace vnt::lonworks;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TniDomainTableEntry own;
    own.Subnet = 12;
    own.Node = 3;
    for (std::size_t capacity : {std::size_t{100}, kFileBufferSize}) {
        TFileReceiver receiver(0, 1, 5, own, capacity);
        std::size_t stored = 0;
        std::size_t pos = 0;
        while (pos < size) {
            const std::size_t n = data[pos++];
            if (n == 0) {
                (void)receiver.NoteEmptyRead();
                continue;
            }
            const std::size_t take = n < size - pos ? n : size - pos;
            const auto m = DecodeFrame({data + pos, take});
            pos += take;
            if (!m) {
                receiver.NoteFrameRead();
                continue;
            }
            const bool wasFinished = receiver.Finished();
            const TFileStep step = receiver.Feed(*m);
            if (wasFinished && step.accepted) {
                std::abort();
            }
            if (step.stored) {
                stored += m->ReceivedLength - 1U;
            }
            if (step.ack) {
                const auto ack = DecodeFrame(*step.ack);
                if (step.ack->size() != 17 || !ack || !ack->IsResponse ||
                    ack->Code > kFileBlockComplete) {
                    std::abort();
                }
            }
            if (receiver.Data().size() != stored || stored > capacity) {
                std::abort();
            }
        }
        if (receiver.Result() > receiver.Data().size() ||
            (receiver.Succeeded() && receiver.Overflowed())) {
            std::abort();
        }
    }
    return 0;
}
