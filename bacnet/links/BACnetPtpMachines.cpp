/*
 * Runs the point-to-point connection, transmission and reception machines, all driven by tick.
 * Each tick advances the receiver and turns at most one received frame into pending_. Then
 * runConnection, runTransmission and runReception run in that order, and whichever machine handles
 * the pending frame consumes it. The machines share state: reception sets the ack, nak and
 * remoteBusy_ flags that transmission reads, and all three follow connection_. Outgoing NPDUs wait
 * in queue_ from enqueue until transmission sends them as Data0/Data1 with an alternating
 * sequence. Every effect goes out only through the actions_ callbacks for frames, raw text,
 * logging and delivery.
 */
#include "BACnetPtpMachines.h"

#include <algorithm>

namespace vnt::bacnet {

// Returns false and keeps nothing when QueueLimit messages already wait. nextOrder_ stamps each
// message so that equal priorities go out oldest first.
bool PtpStateMachines::enqueue(Octets npdu, int priority) {
    if (queue_.size() >= QueueLimit)
        return false;
    queue_.push_back(Message{std::move(npdu), priority, nextOrder_++});
    return true;
}

void PtpStateMachines::send(std::uint8_t type, const Octets& data) {
    if (actions_.sendFrame)
        actions_.sendFrame(type, data);
    // Every frame sent restarts the heartbeat count, so heartbeats go out only after more than
    // HeartbeatLimit ticks without other sending.
    heartbeat_ = 0;
}

void PtpStateMachines::log(const std::string& text) {
    if (actions_.log)
        actions_.log(text);
}

void PtpStateMachines::enterDisconnected() {
    connection_ = PtpConnectionState::Disconnected;
    inboundTrigger_ = false;
    // What waited for this connection is not sent on the next one.
    queue_.clear();
}

// Every timer is a count of ticks that a machine resets when it starts waiting.
void PtpStateMachines::tick() {
    ++response_;
    ++heartbeat_;
    ++inactivity_;
    ++logTick_;
    receiver_.tick();
    // Only one frame is pending at a time, so at most one is taken per tick and the rest wait in
    // the receiver's queue.
    if (!pending_) {
        PtpFrame frame;
        if (receiver_.takeFrame(frame)) {
            inactivity_ = 0;
            log(frame.valid ? "ValidFrame: " + PtpFrameTypeName(frame.type) : "InvalidFrame");
            pending_ = std::move(frame);
            pendingAge_ = 0;
        }
    }
    runConnection();
    runTransmission();
    runReception();
    // A frame that no machine took in two ticks would block every later frame (a stray ACK
    // while connecting, a data frame after the peer dropped the line): it is dropped.
    if (pending_ && ++pendingAge_ >= 2) {
        // A frame taken in one tick reaches age 1 at the end of that tick and age 2 at the end of
        // the next, so it gets two passes through the machines before it is dropped.
        log("UnwantedFrame: " + PtpFrameTypeName(pending_->type));
        ++unwanted_;
        consume();
    }
}

void PtpStateMachines::runConnection() {
    switch (connection_) {
    case PtpConnectionState::Disconnected:
        // An outbound request sends the raw trigger text, not a frame, and then waits for the
        // peer's ConnectRequest. With nothing requested, Lost is logged on every tick.
        if (outboundRequest_) {
            outboundRequest_ = false;
            log("ConnectOutbound(CD)");
            if (actions_.sendRaw)
                actions_.sendRaw(TriggerText);
            connectRetry_ = 0;
            response_ = 0;
            connection_ = PtpConnectionState::Outbound;
        } else if (inboundTrigger_) {
            inboundTrigger_ = false;
            log("ConnectInbound(CD)");
            send(ConnectRequest);
            connectRetry_ = 0;
            response_ = 0;
            connection_ = PtpConnectionState::Inbound;
        } else {
            log("Lost");
        }
        return;
    case PtpConnectionState::Outbound:
        // password_ travels in the ConnectResponse. With RetryLimit R, the trigger goes out R+1
        // times, ResponseLimit ticks apart, before the failure.
        if (pendingIs(ConnectRequest)) {
            consume();
            log("ConnectRequestReceived(CO)");
            send(ConnectResponse, password_);
            connection_ = PtpConnectionState::Connected;
        } else if (response_ >= ResponseLimit && connectRetry_ < RetryLimit) {
            log("ConnectRequestTimeout(CO)");
            ++connectRetry_;
            if (actions_.sendRaw)
                actions_.sendRaw(TriggerText);
            response_ = 0;
        } else if (response_ >= ResponseLimit) {
            log("ConnectRequestFailure(CO)");
            enterDisconnected();
        }
        return;
    case PtpConnectionState::Inbound:
        // A DisconnectRequest is handled only in a tick where neither timeout branch fires.
        if (pendingIs(ConnectResponse)) {
            consume();
            log("ValidConnectResponseReceived(CI)");
            connection_ = PtpConnectionState::Connected;
        } else if (response_ >= ResponseLimit && connectRetry_ < RetryLimit) {
            log("ConnectResponseTimeout(CI)");
            ++connectRetry_;
            send(ConnectRequest, password_);
            response_ = 0;
        } else if (response_ >= ResponseLimit) {
            log("ConnectResponseFailure(CI)");
            enterDisconnected();
        } else if (pendingIs(DisconnectRequest)) {
            consume();
            log("DisconnectRequestReceived(CI)");
            send(DisconnectResponse);
            enterDisconnected();
        }
        return;
    case PtpConnectionState::Connected:
        // A repeated ConnectRequest is answered again without leaving Connected. Inactivity ends
        // the connection only when no frame is pending.
        if (disconnectRequest_) {
            log("NetworkDisconnect(CC)");
            send(DisconnectRequest);
            response_ = 0;
            connectRetry_ = 0;
            connection_ = PtpConnectionState::Disconnecting;
        } else if (pendingIs(DisconnectRequest)) {
            consume();
            log("DisconnectRequestReceived(CC)");
            send(DisconnectResponse);
            enterDisconnected();
        } else if (pendingIs(ConnectRequest)) {
            consume();
            log("ConnectRequestReceived(CC)");
            send(ConnectResponse);
        } else if (inactivity_ > InactivityLimit && !pending_) {
            log("InactivityTimeout(CC)");
            enterDisconnected();
        }
        return;
    case PtpConnectionState::Disconnecting:
        // Any other frame is consumed and discarded while disconnecting. With no answer after
        // ResponseLimit ticks, the link becomes Disconnected anyway.
        if (pendingIs(DisconnectResponse)) {
            consume();
            log("DisconnectResponseReceived(CG)");
            enterDisconnected();
        } else if (pendingIs(DisconnectRequest)) {
            consume();
            log("DisconnectRequestReceived(CG)");
            send(DisconnectResponse);
            enterDisconnected();
        } else if (pending_) {
            consume();
            log("UnwantedFrameReceived(CG)");
        } else if (response_ >= ResponseLimit) {
            log("DisconnectResponseFailure(CG)");
            enterDisconnected();
        }
        return;
    }
}

void PtpStateMachines::runTransmission() {
    // enterDisconnected changes only connection_, so each state below checks this flag and returns
    // to Idle by itself.
    const bool disconnected = connection_ == PtpConnectionState::Disconnected;
    switch (transmit_) {
    case PtpTransmitState::Idle:
        // A new connection starts at sequence 0 and announces XOn, then waits in Blocked until the
        // peer is not busy.
        if (connection_ == PtpConnectionState::Connected) {
            log("ConnectionEstablishedXOn(TI)");
            send(HeartbeatXOn);
            txSequence_ = 0;
            heartbeat_ = 0;
            transmit_ = PtpTransmitState::Blocked;
        }
        return;
    case PtpTransmitState::Blocked:
        if (disconnected) {
            log("Disconnected(TB)");
            transmit_ = PtpTransmitState::Idle;
        } else if (!remoteBusy_) {
            log("PeerReceiverReady(TB)");
            transmit_ = PtpTransmitState::Ready;
        } else if (heartbeat_ > HeartbeatLimit) {
            log("HeartbeatTimerExpiredXOn(TB)");
            send(HeartbeatXOn);
        }
        return;
    case PtpTransmitState::Ready:
        if (disconnected) {
            log("Disconnected(TR)");
            transmit_ = PtpTransmitState::Idle;
        } else if (!queue_.empty() && !remoteBusy_) {
            log("TransmitMessage(TR)");
            // Highest priority first; the oldest of equal priority.
            const auto next = std::min_element(
                queue_.begin(), queue_.end(), [](const Message& a, const Message& b) {
                    return a.priority != b.priority ? a.priority > b.priority : a.order < b.order;
                });
            // Example: with queued (priority 1, order 5), (3, 7) and (3, 6), the comparator ranks
            // the higher priority as smaller, so min_element picks (3, 6). current_ keeps the
            // message for resending until it is acked or given up.
            current_ = std::move(*next);
            queue_.erase(next);
            send(txSequence_ == 0 ? Data0 : Data1, current_->npdu);
            dataRetry_ = 0;
            response_ = 0;
            transmit_ = PtpTransmitState::Pending;
        } else if (remoteBusy_) {
            log("RemoteBusy(TR)");
            transmit_ = PtpTransmitState::Blocked;
        } else if (heartbeat_ > HeartbeatLimit) {
            log("HeartbeatTimerExpiredXOn(TR)");
            send(HeartbeatXOn);
        }
        return;
    case PtpTransmitState::Pending: {
        // The reception machine sets these flags; only the ones for the current sequence count
        // here.
        const bool acked = txSequence_ == 0 ? ack0_ : ack1_;
        const bool naked = txSequence_ == 0 ? nak0_ : nak1_;
        if (disconnected) {
            log("Disconnected(TP)");
            current_.reset();
            transmit_ = PtpTransmitState::Idle;
        } else if (acked) {
            log("ReceiveAcknowledgment(TP)");
            // The sequence alternates 0, 1, 0 and so on. Both ack flags are cleared so that a
            // stale one cannot acknowledge the next message.
            txSequence_ = 1 - txSequence_;
            ack0_ = ack1_ = false;
            current_.reset();
            transmit_ = PtpTransmitState::Ready;
        } else if ((naked || response_ > ResponseLimit) && dataRetry_ < RetryLimit) {
            log("Retry(TP)");
            ++dataRetry_;
            nak0_ = nak1_ = false;
            response_ = 0;
            if (current_)
                send(txSequence_ == 0 ? Data0 : Data1, current_->npdu);
        } else if (naked || response_ > ResponseLimit) {
            log("RetriesFailed(TP)");
            dataRetry_ = 0;
            nak0_ = nak1_ = false;
            response_ = 0;
            current_.reset();
            transmit_ = PtpTransmitState::Ready;
        }
        return;
    }
    }
}

// The intermediate states exist only during a call to receptionReady, so each of them leads back
// there.
void PtpStateMachines::runReception() {
    switch (receive_) {
    case PtpReceiveState::Idle:
        if (connection_ == PtpConnectionState::Connected) {
            log("ConnectionEstablished(RI)");
            rxSequence_ = 0;
            receive_ = PtpReceiveState::Ready;
        }
        return;
    case PtpReceiveState::Ready:
    case PtpReceiveState::Data:
    case PtpReceiveState::DataAck:
    case PtpReceiveState::DataNak:
        receptionReady();
        return;
    }
}

void PtpStateMachines::receptionReady() {
    receive_ = PtpReceiveState::Ready;
    // Loss of the connection is noticed only in a tick with no frame pending.
    if (!pending_) {
        if (connection_ == PtpConnectionState::Disconnected) {
            log("Disconnect(RR)");
            receive_ = PtpReceiveState::Idle;
        }
        return;
    }
    const PtpFrame& f = *pending_;
    // A data frame that failed its data CRC is NAKed with its own sequence so the peer resends it;
    // other invalid frames are dropped without an answer.
    if (!f.valid) {
        if (f.type == Data0) {
            log("BadData0(RR)");
            send(DataNak0XOn);
        } else if (f.type == Data1) {
            log("BadData1(RR)");
            send(DataNak1XOn);
        } else {
            log("BadFrame(RR)");
        }
        consume();
        inactivity_ = 0;
        return;
    }
    switch (f.type) {
    case Data0:
    case Data1:
        log("DataReceived(RR)");
        receive_ = PtpReceiveState::Data;
        receptionData();
        receive_ = PtpReceiveState::Ready;
        return;
    case DataAck0XOff:
    case DataAck1XOff:
    case DataAck0XOn:
    case DataAck1XOn:
        log("DataAck(RR)");
        receive_ = PtpReceiveState::DataAck;
        receptionAck();
        break;
    case DataNak0XOff:
    case DataNak1XOff:
    case DataNak0XOn:
    case DataNak1XOn:
        log("DataNak(RR)");
        receive_ = PtpReceiveState::DataNak;
        receptionNak();
        break;
    case HeartbeatXOn:
        log("HeartbeatXOn(RR)");
        remoteBusy_ = false;
        break;
    case HeartbeatXOff:
        log("HeartbeatXOff(RR)");
        remoteBusy_ = true;
        break;
    case TestRequest:
        log("TestRequest(RR)");
        send(TestResponse, f.data);
        break;
    case TestResponse:
        log("TestResponse(RR)");
        break;
    // Connection frames already had their pass through runConnection in this tick; one left here
    // stays pending and ages out in tick.
    default:
        return; // connection frames are the connection machine's
    }
    consume();
    inactivity_ = 0;
    receive_ = PtpReceiveState::Ready;
}

void PtpStateMachines::receptionData() {
    // The frame is consumed before delivery: the layers above may send (or wait) from inside
    // the delivery, and must find no frame pending from this one.
    const PtpFrame f = std::move(*pending_);
    consume();
    inactivity_ = 0;
    // rxSequence_ is the sequence expected next. Example: a Data0 arriving with rxSequence_ 0 is
    // delivered and rxSequence_ becomes 1. The same Data0 sent again is ACKed again but not
    // delivered.
    if (f.type == Data0 && rxSequence_ == 1) {
        log("Duplicate0(RD)");
        send(DataAck0XOn);
    } else if (f.type == Data1 && rxSequence_ == 0) {
        log("Duplicate1(RD)");
        send(DataAck1XOn);
    } else if (f.type == Data0) {
        log("NewData0(RD)");
        send(DataAck0XOn);
        rxSequence_ = 1;
        if (actions_.deliver)
            actions_.deliver(f.data);
    } else {
        log("NewData1(RD)");
        send(DataAck1XOn);
        rxSequence_ = 0;
        if (actions_.deliver)
            actions_.deliver(f.data);
    }
}

void PtpStateMachines::receptionAck() {
    const std::uint8_t t = pending_->type;
    const bool on = t == DataAck0XOn || t == DataAck1XOn;
    const int seq = (t == DataAck0XOn || t == DataAck0XOff) ? 0 : 1;
    // An ACK for the other sequence sets no flag. Every ACK, duplicate or not, still sets
    // remoteBusy_ from its XOn/XOff kind.
    if (seq != txSequence_) {
        log(on ? "Duplicate_XOn(RA)" : "Duplicate_XOff(RA)");
    } else if (seq == 0) {
        log(on ? "Ack0_XOn(RA)" : "Ack0_XOff(RA)");
        ack0_ = true;
    } else {
        log(on ? "Ack1_XOn(RA)" : "Ack1_XOff(RA)");
        ack1_ = true;
    }
    remoteBusy_ = !on;
}

// Mirrors receptionAck: a NAK for the current sequence sets the flag that makes the transmit
// machine resend.
void PtpStateMachines::receptionNak() {
    const std::uint8_t t = pending_->type;
    const bool on = t == DataNak0XOn || t == DataNak1XOn;
    const int seq = (t == DataNak0XOn || t == DataNak0XOff) ? 0 : 1;
    if (seq != txSequence_) {
        log(on ? "Duplicate_XOn(RN)" : "Duplicate_XOff(RN)");
    } else if (seq == 0) {
        log(on ? "Nak0_Xon(RN)" : "Nak0_XOff(RN)");
        nak0_ = true;
    } else {
        log(on ? "Nak1_Xon(RN)" : "Nak1_XOff(RN)");
        nak1_ = true;
    }
    remoteBusy_ = !on;
}

} // namespace vnt::bacnet
