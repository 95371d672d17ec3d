#pragma once

#include "BACnetPtpFrame.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The three state machines of a point-to-point link (connection, transmission, reception)
// with their counters and queues. Pure: the link feeds received octets into receiver(), calls
// tick() every 100 ms and carries out the actions (frames and raw text to write, NPDUs to
// deliver, trace lines) through the callbacks. Nothing here reads a clock or touches a port.
namespace vnt::bacnet {

enum class PtpConnectionState { Disconnected, Outbound, Inbound, Connected, Disconnecting };
enum class PtpTransmitState { Idle, Blocked, Ready, Pending };
enum class PtpReceiveState { Idle, Ready, Data, DataAck, DataNak };

struct PtpActions {
    std::function<void(std::uint8_t type, const Octets& data)> sendFrame;
    std::function<void(const std::string& text)> sendRaw; // the "BACnet"+CR trigger
    std::function<void(const Octets& npdu)> deliver;
    std::function<void(const std::string& text)> log;
};

class PtpStateMachines {
public:
    static constexpr std::size_t QueueLimit = 256;
    static constexpr int ResponseLimit = 50;
    static constexpr int HeartbeatLimit = 150;
    static constexpr int InactivityLimit = 600;
    static constexpr int RetryLimit = 3;
    static inline const std::string TriggerText = "BACnet\r";

    explicit PtpStateMachines(PtpActions actions) : actions_(std::move(actions)) {}

    PtpReceiver& receiver() { return receiver_; }
    void setPassword(Octets password) { password_ = std::move(password); }

    // Outgoing NPDUs; false when QueueLimit messages wait already. Higher priority goes first,
    // equal priorities in the order given.
    bool enqueue(Octets npdu, int priority);
    std::size_t queued() const { return queue_.size(); }

    void requestOutbound() { outboundRequest_ = true; }
    void setDisconnectRequest(bool on) { disconnectRequest_ = on; }
    // "BACnet"+CR arrived from the peer.
    void inboundTrigger() { inboundTrigger_ = true; }
    // Forces the connection state (used by a disconnect of a link that is connecting).
    void forceConnectionState(PtpConnectionState state) { connection_ = state; }
    // The line went: nothing queued for it is sent on a later connection (whoever asked has
    // been told it failed), and the connection is down.
    void lineLost() { enterDisconnected(); }

    // One tick: counters, the silence rule, the next pending frame, then the connection,
    // transmission and reception machines in this order.
    void tick();
    // Runs the connection machine once outside a tick (connect and disconnect).
    void runConnection();

    PtpConnectionState connectionState() const { return connection_; }
    PtpTransmitState transmitState() const { return transmit_; }
    PtpReceiveState receiveState() const { return receive_; }
    bool remoteBusy() const { return remoteBusy_; }
    long logTick() const { return logTick_; }
    bool framePending() const { return pending_.has_value(); }
    // Pending frames no machine wanted (dropped after their second tick).
    std::uint64_t unwantedFrames() const { return unwanted_; }

private:
    struct Message {
        Octets npdu;
        int priority;
        std::uint64_t order;
    };
    bool pendingIs(std::uint8_t type, bool valid = true) const {
        return pending_ && pending_->type == type && pending_->valid == valid;
    }
    void consume() {
        pending_.reset();
        pendingAge_ = 0;
    }
    void send(std::uint8_t type, const Octets& data = {});
    void log(const std::string& text);
    void enterDisconnected();
    void runTransmission();
    void runReception();
    void receptionReady();
    void receptionData();
    void receptionAck();
    void receptionNak();

    PtpActions actions_;
    PtpReceiver receiver_;
    Octets password_;
    PtpConnectionState connection_ = PtpConnectionState::Disconnected;
    PtpTransmitState transmit_ = PtpTransmitState::Idle;
    PtpReceiveState receive_ = PtpReceiveState::Idle;
    bool outboundRequest_ = false;
    bool disconnectRequest_ = false;
    bool inboundTrigger_ = false;
    std::optional<PtpFrame> pending_;
    int pendingAge_ = 0;
    std::uint64_t unwanted_ = 0;
    int response_ = 0;
    int heartbeat_ = 0;
    int inactivity_ = 0;
    int connectRetry_ = 0;
    int dataRetry_ = 0;
    long logTick_ = 0;
    int txSequence_ = 0;
    int rxSequence_ = 0;
    bool remoteBusy_ = false;
    bool ack0_ = false;
    bool ack1_ = false;
    bool nak0_ = false;
    bool nak1_ = false;
    std::vector<Message> queue_;
    std::uint64_t nextOrder_ = 0;
    std::optional<Message> current_;
};

} // namespace vnt::bacnet
