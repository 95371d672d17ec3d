/*
 * Sits between the application layer and one data link. Connect hooks the link's receive callback
 * to Receive, which decodes the NPCI and then either learns routes or passes application NPDUs up
 * through OnReceive. Send looks up the router MAC for a remote destination network: first the
 * record's own routerMac, then the router table. On a link that is not point-to-point and has no
 * route, it broadcasts Who-Is-Router-To-Network instead of the message. AddRouter fills the router
 * table from announcements and from source networks seen in received NPDUs, and each Connect
 * empties it.
 */
#include "BACnetNetwork.h"

#include "BACnetDataLink.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace vnt::bacnet {

namespace {

// Marker stored as the router MAC for the peer of a point-to-point line. FindRouter answers it as
// an empty MAC, and learnSource accepts it whatever its length against MaxRouterMacLength.
const Octets LocalMac = "<Local>";

// At least two lowercase hex digits: network 5 gives "05" and 0x1A2B gives "1a2b". The 8-char
// buffer holds the widest case, four digits plus the terminator.
std::string hexNumber(std::uint16_t network) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x", network);
    return hex;
}

} // namespace

// Unhooks the receive callback, because the link is not owned here and would otherwise call into a
// destroyed network.
TBACnetNetwork::~TBACnetNetwork() {
    if (link_)
        link_->OnReceive = nullptr;
}

// Only a link being replaced is unhooked; the new link is hooked by Connect, not here.
void TBACnetNetwork::SetDataLink(TBACnetDataLink* link) {
    if (link_ && link_ != link)
        link_->OnReceive = nullptr;
    link_ = link;
}

void TBACnetNetwork::log(const std::string& text) {
    if (OnLog)
        OnLog(*this, text, 1);
}

bool TBACnetNetwork::Connect(bool on) {
    if (!link_)
        return false;
    // The lambda captures this, which is why the destructor and SetDataLink clear OnReceive again.
    link_->OnReceive = [this](TBACnetDataLink&, const FrameRecord& frame) { Receive(frame); };
    const bool result = link_->Connect(on);
    // Routes learnt earlier are dropped on connect and on disconnect alike; the link's own result
    // is returned either way.
    routers_.clear();
    return result;
}

// Linear search. AddRouter keeps at most one entry per network, so the first match is the only
// one.
std::optional<Octets> TBACnetNetwork::FindRouter(std::uint16_t network) const {
    for (const RouterEntry& entry : routers_) {
        if (entry.network == network)
            return entry.mac == LocalMac ? Octets{} : entry.mac;
    }
    return std::nullopt;
}

// An empty MAC is never stored, so an empty answer from FindRouter can only come from the <Local>
// marker. For example, network 5 learnt at A and then at B moves the entry to B; B announced again
// returns early without logging.
void TBACnetNetwork::AddRouter(std::uint16_t network, const Octets& mac) {
    if (mac.empty())
        return;
    const auto known = std::find_if(routers_.begin(), routers_.end(),
                                    [&](const RouterEntry& e) { return e.network == network; });
    if (known != routers_.end()) {
        if (known->mac == mac)
            return;
        // The network is now reached through another router: the latest path wins.
        known->mac = mac;
    } else {
        routers_.push_back(RouterEntry{mac, network});
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x", network);
    if (mac.empty() || mac == LocalMac)
        log(std::string("Found Router to Network [") + hex + "] at <Local>");
    else
        log(std::string("Found Router to Network [") + hex + "] at " + BracketHex(mac));
}

// Dropped frames are only counted as traffic. Network messages teach routes, from SNET and from an
// I-Am-Router-To-Network list, and never reach OnReceive.
void TBACnetNetwork::Receive(const FrameRecord& frame) {
    DecodedNpdu decoded = DecodeNpdu(frame);
    switch (decoded.kind) {
    case NpduKind::Dropped:
        if (OnTraffic)
            OnTraffic(TrafficEvent::Length);
        return;
    case NpduKind::NetworkMessage:
        learnSource(decoded.record, frame);
        for (std::uint16_t network : decoded.routedNetworks)
            AddRouter(network, frame.addresses.sourceMac);
        return;
    case NpduKind::Application:
        learnSource(decoded.record, frame);
        if (OnReceive)
            OnReceive(*this, decoded.record);
        return;
    }
}

void TBACnetNetwork::learnSource(const NPDURecord& record, const FrameRecord& frame) {
    // A well-formed NPDU with a source network came through the station that sent the frame:
    // the router to that network.
    const AddressBlock& a = record.addresses;
    // SNET 0 and the global network cannot be a network behind a router.
    if (!a.snetPresent || a.snet == 0 || a.snet == static_cast<std::int32_t>(GlobalNetwork))
        return;
    // Source MACs longer than a router entry allows are not learnt, except the <Local> marker.
    if (frame.addresses.sourceMac.empty() ||
        (frame.addresses.sourceMac.size() > MaxRouterMacLength &&
         frame.addresses.sourceMac != LocalMac))
        return;
    AddRouter(static_cast<std::uint16_t>(a.snet), frame.addresses.sourceMac);
}

bool TBACnetNetwork::Send(const NPDURecord& npdu) {
    if (!link_)
        return false;
    NpduSender sender;
    sender.pointToPoint = link_->IsPointToPoint();
    sender.networkNumber = static_cast<std::uint16_t>(networkNumber_ & 0xFFFF);
    sender.stationNumber = stationNumber_;
    const AddressBlock& a = npdu.addresses;
    // Network messages, broadcasts and local destinations (DNET 0) need no router lookup.
    const bool remote = !a.networkMessage && !a.broadcast &&
                        a.dnet != static_cast<std::int32_t>(GlobalNetwork) && a.dnet != 0;
    if (remote) {
        if (!a.routerMac.empty()) {
            sender.routerMac = a.routerMac;
        } else if (const auto router = FindRouter(static_cast<std::uint16_t>(a.dnet))) {
            sender.routerMac = *router;
        } else if (!sender.pointToPoint) {
            // No known router: ask for one. The message itself is not sent; the application
            // layer's retry finds the route once a router has answered.
            log("No Router to Network [" + hexNumber(static_cast<std::uint16_t>(a.dnet)) +
                "]: Who-Is-Router-To-Network sent");
            SendWhoIsRouterToNetwork(static_cast<std::uint16_t>(a.dnet));
            return true;
        }
        // On a point-to-point line the peer is the only way to any other network.
    }
    // A remote destination on a point-to-point line with no known router also reaches this point,
    // with routerMac left empty.
    FrameRecord frame;
    if (!EncodeNpdu(npdu, sender, frame))
        return false;
    return link_->SendFrame(frame);
}

int TBACnetNetwork::MaxAPDULength() const {
    return link_ ? link_->MaxAPDULength() : 0;
}
int TBACnetNetwork::MaxAPDUCode() const {
    return link_ ? link_->MaxAPDUCode() : 0;
}
int TBACnetNetwork::MaxSegments() const {
    return link_ ? link_->MaxSegments() : 0;
}

void TBACnetNetwork::GetAddress(int kind, Octets& value) {
    if (link_)
        link_->GetAddress(kind, value);
}

// Kind 5 with "300" sets station 300. "70000" parses but is above 0xFFFF and is ignored. "12a"
// fails the whole-text check. Kind 4 stores any 32-bit value, and Send keeps only its low 16 bits.
void TBACnetNetwork::SetOption(int kind, const std::string& value) {
    if (kind == 4 || kind == 5) {
        std::uint32_t number = 0;
        const auto res = std::from_chars(value.data(), value.data() + value.size(), number);
        if (res.ec != std::errc() || res.ptr != value.data() + value.size())
            return;
        if (kind == 4)
            networkNumber_ = number;
        else if (number <= 0xFFFF)
            stationNumber_ = static_cast<std::uint16_t>(number);
        return;
    }
    if (link_)
        link_->SetOption(kind, value);
}

// The optional network goes out as two big-endian octets: 0x1234 gives 12 34. It is a broadcast
// network message, so Send never looks for a router for it.
bool TBACnetNetwork::SendWhoIsRouterToNetwork(std::optional<std::uint16_t> network) {
    NPDURecord npdu;
    npdu.addresses.broadcast = true;
    npdu.addresses.networkMessage = true;
    npdu.addresses.networkMessageType = WhoIsRouterToNetwork;
    if (network) {
        npdu.data.push_back(static_cast<char>(*network >> 8));
        npdu.data.push_back(static_cast<char>(*network & 0xFF));
    }
    return Send(npdu);
}

bool TBACnetNetwork::SendIAmRouterToNetwork(const std::vector<std::uint16_t>& networks) {
    NPDURecord npdu;
    npdu.addresses.broadcast = true;
    npdu.addresses.networkMessage = true;
    npdu.addresses.networkMessageType = IAmRouterToNetwork;
    for (std::uint16_t network : networks) {
        npdu.data.push_back(static_cast<char>(network >> 8));
        npdu.data.push_back(static_cast<char>(network & 0xFF));
    }
    return Send(npdu);
}

} // namespace vnt::bacnet
