#pragma once

#include "BACnetTypes.h"

#include <functional>
#include <string>
#include <string_view>

// The base of the data links: moves FrameRecords between the network layer and the wire.
// The site window owns one link of each kind and picks one per site; the network layer hooks
// OnReceive and calls SendFrame. Events are plain callbacks run on the main thread.
namespace vnt::bacnet {

// The two ends of a datagram (IPv4, host order), for the wire observer of datagram links.
struct WireEnds {
    std::uint32_t sourceAddress = 0;
    std::uint16_t sourcePort = 0;
    std::uint32_t destinationAddress = 0;
    std::uint16_t destinationPort = 0;
};

// What crossed the line: a frame (or datagram) of the protocol, or bytes that are not (a
// trigger text, a modem's dialogue).
enum class WireKind : std::uint8_t { Frame, Text };

class TBACnetDataLink {
public:
    TBACnetDataLink() = default;
    virtual ~TBACnetDataLink() = default;
    TBACnetDataLink(const TBACnetDataLink&) = delete;
    TBACnetDataLink& operator=(const TBACnetDataLink&) = delete;

    // One NPDU for the network layer, with source MAC, destination MAC, broadcast and
    // forwarded filled.
    std::function<void(TBACnetDataLink& sender, const FrameRecord& frame)> OnReceive;
    // A trace line; links use level 0.
    std::function<void(TBACnetDataLink& sender, const std::string& text, int level)> OnLog;

    // Every unit that crosses the wire, each way (`out` from us), as it is on the wire: a
    // datagram with its ends, a serial frame (escaped, with its CRCs), or line text.
    std::function<void(bool out, std::string_view bytes, WireKind kind, const WireEnds* ends)>
        OnWire;
    // Frames the link refused (they do not decode or fail their check).
    TrafficHook OnTraffic;

    virtual void Log(const std::string& text);
    // Opens (true) or closes (false) the link; answers whether it is up.
    virtual bool Connect(bool on);
    // Max-APDU-length-accepted code the application layer sends.
    virtual int MaxAPDUCode() const { return 0; }
    // Queues one frame; false when it cannot be queued.
    virtual bool SendFrame(const FrameRecord& frame);
    virtual void SetOption(int kind, const std::string& value);
    // kind 3 = this station's address; other kinds leave value unchanged.
    virtual void GetAddress(int kind, Octets& value);
    // True for the point-to-point link (the network layer then presents this station with its
    // own network and station number).
    virtual bool IsPointToPoint() const { return false; }

    int MaxAPDULength() const { return maxApduLength_; }
    int MaxSegments() const { return maxSegments_; }
    bool Connected() const { return connected_; }
    const Octets& ThisAddress() const { return thisAddress_; }
    bool Ready() const { return ready_; }
    const std::string& LastError() const { return lastError_; }

protected:
    void wire(bool out, std::string_view bytes, WireKind kind = WireKind::Frame,
              const WireEnds* ends = nullptr) {
        if (OnWire)
            OnWire(out, bytes, kind, ends);
    }
    void traffic(TrafficEvent event) {
        if (OnTraffic)
            OnTraffic(event);
    }
    void deliver(const FrameRecord& frame) {
        if (OnReceive)
            OnReceive(*this, frame);
    }

    int maxApduLength_ = 50;
    int maxSegments_ = 0;
    bool connected_ = false;
    Octets thisAddress_;
    bool ready_ = false;
    std::string lastError_;
};

// Octets as "[0a][ff]..." for trace lines.
std::string BracketHex(std::string_view octets);

} // namespace vnt::bacnet
