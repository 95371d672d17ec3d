#pragma once

#include "BACnetNpdu.h"
#include "BACnetTypes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vnt::bacnet {

class TBACnetDataLink;

// The network layer between the application layer and the data link the site window chose.
// It adds and strips the NPCI, keeps the routers announced by I-Am-Router-To-Network and those
// that passed on any well-formed NPDU with a source network, asks Who-Is-Router-To-Network
// for a network without a route, sends the router network messages on request and, on a
// point-to-point link, presents this station with its own network and station number. It is
// not a router. Owned by the site window; it does not own its link.
class TBACnetNetwork {
public:
    struct RouterEntry {
        Octets mac; // "<Local>" for the peer of a point-to-point line
        std::uint16_t network = 0;
    };

    TBACnetNetwork() = default;
    ~TBACnetNetwork();
    TBACnetNetwork(const TBACnetNetwork&) = delete;
    TBACnetNetwork& operator=(const TBACnetNetwork&) = delete;

    std::function<void(TBACnetNetwork& sender, const NPDURecord& npdu)> OnReceive;
    std::function<void(TBACnetNetwork& sender, const std::string& text, int level)> OnLog;
    // Frames that arrived and were dropped because their NPCI does not hold together.
    TrafficHook OnTraffic;

    void SetDataLink(TBACnetDataLink* link);
    TBACnetDataLink* DataLink() const { return link_; }
    void SetNetworkNumber(std::uint32_t number) { networkNumber_ = number; }
    std::uint32_t NetworkNumber() const { return networkNumber_; }
    void SetStationNumber(std::uint16_t number) { stationNumber_ = number; }
    std::uint16_t StationNumber() const { return stationNumber_; }
    const std::vector<RouterEntry>& RouterTable() const { return routers_; }

    // Hooks the link, connects (or disconnects) it and empties the router table.
    bool Connect(bool on);
    // Adds the NPCI and hands the frame to the link. True also when nothing was sent because
    // no router to the destination network is known: Who-Is-Router-To-Network for it goes out
    // instead (the application layer's retry or timeout ends that transaction); false when
    // the link refused the frame or a field does not fit.
    bool Send(const NPDURecord& npdu);

    int MaxAPDULength() const;
    int MaxAPDUCode() const;
    int MaxSegments() const;
    void GetAddress(int kind, Octets& value);
    // 4 = network number, 5 = station number (decimal text; other text is ignored); other
    // kinds go to the link.
    void SetOption(int kind, const std::string& value);

    // The router MAC for a network; "<Local>" answers as empty (found, empty MAC).
    std::optional<Octets> FindRouter(std::uint16_t network) const;
    // Learns (or moves) the route to a network.
    void AddRouter(std::uint16_t network, const Octets& mac);

    // Who-Is-Router-To-Network (all networks, or one) and I-Am-Router-To-Network, broadcast.
    bool SendWhoIsRouterToNetwork(std::optional<std::uint16_t> network = std::nullopt);
    bool SendIAmRouterToNetwork(const std::vector<std::uint16_t>& networks);

    // The link's receive path (public for tests that feed frames without a link).
    void Receive(const FrameRecord& frame);

private:
    void log(const std::string& text);
    void learnSource(const NPDURecord& record, const FrameRecord& frame);

    TBACnetDataLink* link_ = nullptr;
    std::uint32_t networkNumber_ = 0;
    std::uint16_t stationNumber_ = 0;
    std::vector<RouterEntry> routers_;
};

} // namespace vnt::bacnet
