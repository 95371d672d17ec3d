/*
 * Builds the addressing of a reply by copying the request's address block, then swapping its two
 * MACs, SNET with DNET, and the second source address with DADR.
 */
#include "BACnetTypes.h"

namespace vnt::bacnet {

void MakeReplyAddress(const TBACnetPDU& from, TBACnetPDU& to) {
    to.addresses = from.addresses;
    to.addresses.sourceMac = from.addresses.destinationMac;
    to.addresses.destinationMac = from.addresses.sourceMac;
    to.addresses.snet = from.addresses.dnet;
    to.addresses.dnet = from.addresses.snet;
    to.addresses.sourceAddress = from.addresses.dadr;
    to.addresses.dadr = from.addresses.sourceAddress;
}

} // namespace vnt::bacnet
