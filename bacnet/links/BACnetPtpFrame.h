#pragma once

#include "BACnetTypes.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

// Point-to-point framing: frame types, the header and data CRCs, the escaped frame layout and
// the octet-by-octet receiver. Pure: octets in, frames out, time passed in as ticks.
namespace vnt::bacnet {

enum PtpFrameType : std::uint8_t {
    HeartbeatXOff = 0,
    HeartbeatXOn = 1,
    Data0 = 2,
    Data1 = 3,
    DataAck0XOff = 4,
    DataAck1XOff = 5,
    DataAck0XOn = 6,
    DataAck1XOn = 7,
    DataNak0XOff = 8,
    DataNak1XOff = 9,
    DataNak0XOn = 10,
    DataNak1XOn = 11,
    ConnectRequest = 12,
    ConnectResponse = 13,
    DisconnectRequest = 14,
    DisconnectResponse = 15,
    TestRequest = 20,
    TestResponse = 21,
};

constexpr std::size_t PtpMaxData = 501;
constexpr int PtpSilenceLimit = 20; // ticks of 100 ms

// Name of a frame type for the trace ("Data0", "UNUSED10" for 16..).
std::string PtpFrameTypeName(int type);

// One step of the 8-bit header CRC and of the CRC-CCITT data CRC (sender starts at 0xFF and
// 0xFFFF and sends the ones' complement; a receiver that runs the CRC over the CRC octets too
// ends at 0x55 and 0xF0B8 for a good frame).
std::uint8_t PtpHeaderCrc(std::uint8_t octet, std::uint8_t crc);
std::uint16_t PtpDataCrc(std::uint8_t octet, std::uint16_t crc);
constexpr std::uint8_t PtpHeaderCrcGood = 0x55;
constexpr std::uint16_t PtpDataCrcGood = 0xF0B8;

// The whole frame as it goes on the line: preamble 55 FF, type, length, header CRC and, when
// there is data, the data and its CRC (low octet first); every octet after the preamble that is
// 0x10, 0x11 or 0x13 is sent as 0x10 and the octet with bit 7 set.
Octets EncodePtpFrame(std::uint8_t type, std::string_view data);

struct PtpFrame {
    std::uint8_t type = 0;
    bool valid = true;
    Octets data;
};

// What a run of received octets was, for an observer of the line: a good frame, a frame whose
// header or data CRC failed, a frame cut off (by silence, or a length past PtpMaxData), or
// octets outside any frame (the "BACnet"+CR trigger, a modem's text, noise).
enum class PtpWire : std::uint8_t { Frame, BadHeader, BadData, Cut, Text };

// The receiver: fed every octet from the line and a tick every 100 ms. Complete and invalid
// frames (all with a good header) wait in a bounded queue until the link takes them; when the
// queue is full further frames are dropped and counted, so a peer that floods the line cannot
// grow it without end.
class PtpReceiver {
public:
    static constexpr std::size_t QueueLimit = 64;

    void receive(std::uint8_t octet);
    void receive(std::string_view octets) {
        for (char c : octets)
            receive(static_cast<std::uint8_t>(c));
    }
    // Advances the silence counter and applies the silence rule.
    void tick();
    // A line error: a frame in progress is ended like after silence.
    void lineError() { silenceExpired(); }
    void reset();
    // Our own sending restarts the silence count (a frame in progress is not timed out while we
    // write).
    void resetSilence() { silence_ = 0; }

    // When set, gets the octets as they were on the line (escapes and CRCs included), one call
    // per frame as soon as it ends and one per run of octets outside frames (at the next frame,
    // at a tick, or every TextLimit octets).
    std::function<void(std::string_view octets, PtpWire what)> onWire;
    static constexpr std::size_t TextLimit = 256;

    bool hasFrame() const { return !queue_.empty(); }
    bool takeFrame(PtpFrame& frame);
    std::size_t queued() const { return queue_.size(); }
    std::uint64_t dropped() const { return dropped_; }
    int silence() const { return silence_; }

private:
    enum class State { Idle, Preamble, Header, Data };
    void octetInState(std::uint8_t octet);
    void complete(bool valid, PtpWire what);
    void endWire(PtpWire what);
    void silenceExpired();

    State state_ = State::Idle;
    bool escape_ = false;
    int headerIndex_ = 0;
    std::uint8_t type_ = 0;
    std::size_t length_ = 0;
    std::uint8_t headerCrc_ = 0xFF;
    std::uint16_t dataCrc_ = 0xFFFF;
    int dataCrcOctets_ = 0;
    Octets buffer_;
    int silence_ = 0;
    std::deque<PtpFrame> queue_;
    std::uint64_t dropped_ = 0;
    Octets wire_; // the octets of the frame (or text) in progress, while onWire is set
};

} // namespace vnt::bacnet
