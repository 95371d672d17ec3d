// The BACnet/IP receive path: a UDP payload through the BVLL, the network layer (with its
// router table) and the APDU header decoder.
// Checks: nothing longer than the record limits reaches the layer above, MACs stay within 22
// octets, and the router table only grows from I-Am-Router-To-Network or from the source
// network of a well-formed NPDU.
#include "BACnetApdu.h"
#include "BACnetBvll.h"
#include "BACnetNetwork.h"
#include "BACnetValueList.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vnt::bacnet;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    BvllMessage message;
    if (DecodeBvll(input, message) != BvllKind::Npdu)
        return 0;
    if (message.npdu.size() > MaxFrameLength || message.npdu.size() + 4 > size)
        std::abort();
    FrameRecord frame;
    frame.addresses.sourceMac = message.forwarded ? message.originator : BipMac(0x7F000003, 47808);
    frame.addresses.broadcast = message.broadcast;
    frame.data = message.npdu;

    TBACnetNetwork network;
    bool delivered = false;
    network.OnReceive = [&](TBACnetNetwork&, const NPDURecord& r) {
        delivered = true;
        if (r.data.size() > MaxNpduDataLength || r.addresses.sourceMac.size() > MaxMacLength ||
            r.addresses.dadr.size() > MaxMacLength ||
            r.addresses.routerMac.size() > MaxRouterMacLength)
            std::abort();
        TBACnetPDU pdu;
        if (DecodeAPDU(r.data, pdu)) {
            if (pdu.data.size() > r.data.size())
                std::abort();
            (void)DecodeValueList(pdu.data);
        }
    };
    network.Receive(frame);
    const DecodedNpdu decoded = DecodeNpdu(frame);
    const AddressBlock& a = decoded.record.addresses;
    const bool sourceNetwork = decoded.kind != NpduKind::Dropped && a.snetPresent && a.snet != 0 &&
                               a.snet != static_cast<std::int32_t>(GlobalNetwork);
    const bool announcement =
        decoded.kind == NpduKind::NetworkMessage && decoded.messageType == IAmRouterToNetwork;
    if (!network.RouterTable().empty() && !announcement && !sourceNetwork)
        std::abort();
    if (network.RouterTable().size() > decoded.routedNetworks.size() + (sourceNetwork ? 1u : 0u))
        std::abort();
    if (delivered != (decoded.kind == NpduKind::Application))
        std::abort();
    return 0;
}
