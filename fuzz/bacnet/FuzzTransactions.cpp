// The transaction machines of the application layer, fed a script of received APDUs, ticks,
// requests of our own and answers of the device layer.
// Input: octet 0 picks the link (max APDU and window); then records:
//   op & 3 == 0  tick 1..8 times
//   op & 3 == 1  an APDU from peer A or B: a length octet, then that many octets
//   op & 3 == 2  a confirmed request of ours: a length octet (data = length * 8 octets)
//   op & 3 == 3  the device answers the oldest request delivered to it: a length octet
//                (0 = SimpleACK, else a ComplexACK of length * 8 octets)
// Checks: every request of ours ends exactly once (answer, error or abort) and every
// transaction ends once time runs on; nothing sent is longer than the link takes; nothing
// assembled is longer than the reassembly cap.
#include "BACnetApdu.h"
#include "StackFixture.h"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vnt::bacnet;
    using namespace vnt::bacnet::test;
    if (size < 1)
        return 0;
    static const int maxApdu[] = {50, 206, 480, 1476};
    static const int windows[] = {0, 1, 4, 127};
    StackFixture s(maxApdu[data[0] & 3], windows[(data[0] >> 2) & 3]);
    constexpr std::size_t Cap = 3000;
    s.app.SetReassemblyLimit(Cap);
    s.app.APDUTimeout = 500;
    s.app.APDUSegmentTimeout = 200;
    s.app.NumberOfAPDURetries = 1;

    std::map<int, int> ends;         // invoke ID of our open requests -> times ended
    std::deque<TBACnetPDU> requests; // delivered to the device, not yet answered
    s.app.OnReceive = [&](TBACnetApplication&, const TBACnetPDU& pdu) {
        if (pdu.pduType == PduConfirmedRequest) {
            requests.push_back(pdu);
            return;
        }
        if (pdu.data.size() > Cap)
            std::abort();
        if (pdu.pduType != PduUnconfirmedRequest && ends.count(pdu.transaction))
            ++ends[pdu.transaction];
    };
    s.app.OnTimeout = [&](TBACnetApplication&, int id, bool server) {
        if (!server && ends.count(id))
            ++ends[id];
    };
    const Octets peerB = vnt::test::hex("7f 00 00 04 ba c0");
    const auto checkSent = [&] {
        for (const Octets& apdu : s.sentRaw()) {
            if (apdu.size() > static_cast<std::size_t>(s.link.MaxAPDULength()))
                std::abort();
        }
    };

    std::size_t i = 1;
    while (i < size) {
        const std::uint8_t op = data[i++];
        switch (op & 3) {
        case 0:
            s.tick(1 + ((op >> 2) & 7));
            break;
        case 1: {
            if (i >= size)
                break;
            const std::size_t want = data[i++];
            const std::size_t len = std::min(want, size - i);
            const Octets apdu(reinterpret_cast<const char*>(data + i), len);
            i += len;
            s.link.inject(Octets("\x01\x00", 2) + apdu, (op & 4) ? peerB : PeerMac);
            break;
        }
        case 2: {
            if (i >= size)
                break;
            const std::size_t len = std::size_t{data[i++]} * 8;
            TBACnetPDU request = s.request(12, Octets(len, '\x5a'));
            if (op & 4)
                request.addresses.destinationMac = peerB;
            const int id = s.app.SendRequest(request);
            if (id > 0) {
                // An ID is handed out again only after its request ended.
                if (ends.count(id) && ends[id] == 0)
                    std::abort();
                ends[id] = 0;
            }
            break;
        }
        default: {
            if (i >= size || requests.empty())
                break;
            const std::size_t len = std::size_t{data[i++]} * 8;
            const TBACnetPDU request = requests.front();
            requests.pop_front();
            TBACnetPDU response;
            MakeReplyAddress(request, response);
            response.pduType = len == 0 ? PduSimpleAck : PduComplexAck;
            response.serviceChoice = request.serviceChoice;
            response.data = Octets(len, '\x33');
            s.app.SendResponse(request.transaction, response);
            break;
        }
        }
        checkSent();
        for (const auto& [id, count] : ends) {
            if (count > 1)
                std::abort();
        }
    }
    // Time runs on: every transaction ends, every request of ours exactly once.
    s.tick(600);
    checkSent();
    s.peer("10 08"); // a received PDU purges what has ended
    if (s.app.OpenTransactionCount() != 0 || s.app.TransactionCount() != 0)
        std::abort();
    for (const auto& [id, count] : ends) {
        if (count != 1)
            std::abort();
    }
    return 0;
}
