/*
 * Drives two PtpStateMachines over a simulated line to check connection setup, heartbeats,
 * inactivity, test echoes, and reliable, ordered transfer of queued messages. LinePair wires each
 * machine's actions back into the pair. Frames a machine sends are encoded and handed to the other
 * machine's receiver after a scripted fate, and the trigger text reaches the other side's
 * inboundTrigger. Delivered messages and log lines are recorded per side. Each LinePair::tick
 * first releases delayed frames that are due, then ticks machine a, then machine b, so log entries
 * carry the tick at which they happened.
 */
#include "BACnetPtpMachines.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>

using namespace vnt::bacnet;

namespace {

// This is what the line does to one frame: pass it, lose it, deliver it twice, change one bit, or
// hold it back for delayTicks ticks.
enum class Fate { Pass, Drop, Repeat, Corrupt, Delay };

// Two links' machines joined by an in-memory line. A script decides the fate of every frame
// by direction, type and how many frames of that type went that way before. Time is the tick
// count; nothing sleeps.
class LinePair {
public:
    using Script = std::function<Fate(int from, std::uint8_t type, int index)>;

    LinePair() {
        for (int side = 0; side < 2; ++side) {
            machines_[side] = std::make_unique<PtpStateMachines>(PtpActions{
                [this, side](std::uint8_t type, const Octets& data) { send(side, type, data); },
                [this, side](const std::string& text) {
                    // Only the exact trigger text over a live wire starts an inbound connection on
                    // the other side; any other text is dropped.
                    if (text == PtpStateMachines::TriggerText && wireUp)
                        machines_[1 - side]->inboundTrigger();
                },
                [this, side](const Octets& npdu) { delivered[side].push_back(npdu); },
                [this, side](const std::string& text) {
                    logs[side].push_back({now, text});
                }});
        }
    }

    PtpStateMachines& a() { return *machines_[0]; }
    PtpStateMachines& b() { return *machines_[1]; }

    void tick() {
        ++now;
        for (auto it = delayed_.begin(); it != delayed_.end();) {
            // Delayed frames come due at now + delayTicks. They are fed in before either machine
            // ticks, so the receiver acts on them in that same tick.
            if (it->due <= now) {
                machines_[it->to]->receiver().receive(it->octets);
                it = delayed_.erase(it);
            } else {
                ++it;
            }
        }
        a().tick();
        b().tick();
    }
    bool runUntil(const std::function<bool()>& done, int maxTicks) {
        // done is checked before each tick and once more at the end, so the result is true only if
        // done holds when the loop stops.
        for (int i = 0; i < maxTicks && !done(); ++i)
            tick();
        return done();
    }
    bool connectBoth() {
        // Side a calls out and side b answers the trigger text. Both sides must be Connected and
        // Ready within 500 ticks.
        a().requestOutbound();
        a().runConnection();
        return runUntil(
            [this] {
                return a().connectionState() == PtpConnectionState::Connected &&
                       b().connectionState() == PtpConnectionState::Connected &&
                       a().transmitState() == PtpTransmitState::Ready &&
                       b().transmitState() == PtpTransmitState::Ready;
            },
            500);
    }
    int count(int side, const std::string& text) const {
        return static_cast<int>(std::count_if(logs[side].begin(), logs[side].end(),
                                              [&](const auto& l) { return l.second == text; }));
    }
    long tickOf(int side, const std::string& text, int occurrence = 1) const {
        for (const auto& l : logs[side]) {
            // occurrence counts down, so 1 finds the first matching line. -1 means fewer lines
            // matched than asked for.
            if (l.second == text && --occurrence == 0)
                return l.first;
        }
        return -1;
    }

    Script script;
    bool wireUp = true;
    long now = 0;
    std::vector<Octets> delivered[2];
    std::vector<std::pair<long, std::string>> logs[2];
    // This is the number of ticks a frame with Fate::Delay is held back.
    int delayTicks = 60;

private:
    struct Delayed {
        long due;
        int to;
        Octets octets;
    };
    void send(int from, std::uint8_t type, const Octets& data) {
        // Nothing is counted while the wire is cut, so script indices number only frames that
        // left.
        if (!wireUp)
            return;
        Octets frame = EncodePtpFrame(type, data);
        // Indices are kept per direction and frame type, so Data0 and Data1 each have their own
        // index 0, 1, 2 and so on.
        const int index = sent_[{from, type}]++;
        const Fate fate = script ? script(from, type, index) : Fate::Pass;
        PtpReceiver& to = machines_[1 - from]->receiver();
        switch (fate) {
        case Fate::Pass:
            to.receive(frame);
            break;
        case Fate::Drop:
            break;
        case Fate::Repeat:
            to.receive(frame);
            to.receive(frame);
            break;
        case Fate::Corrupt:
            // Flips bit 0x04 three octets from the end. In a data frame this lands in the last
            // data octets or the data CRC, so the receiver gets a damaged frame of the same type.
            frame[frame.size() - 3] = static_cast<char>(frame[frame.size() - 3] ^ 0x04);
            to.receive(frame);
            break;
        case Fate::Delay:
            delayed_.push_back({now + delayTicks, 1 - from, frame});
            break;
        }
    }

    std::unique_ptr<PtpStateMachines> machines_[2];
    std::map<std::pair<int, int>, int> sent_;
    std::vector<Delayed> delayed_;
};

bool isData(std::uint8_t type) {
    return type == Data0 || type == Data1;
}

TEST(PtpConnection, OutboundWithoutAnswerFailsAfterThreeRetries) {
    LinePair line;
    line.wireUp = false;
    line.a().requestOutbound();
    line.a().runConnection();
    // runUntil stops as soon as the failure is logged, so the log counts below are final.
    line.runUntil([&] { return line.count(0, "ConnectRequestFailure(CO)") > 0; }, 1000);
    EXPECT_EQ(line.count(0, "ConnectRequestTimeout(CO)"), 3);
    EXPECT_EQ(line.count(0, "ConnectRequestFailure(CO)"), 1);
    // 4 waits of 50 ticks: about 20 s after the first attempt.
    EXPECT_EQ(line.tickOf(0, "ConnectRequestFailure(CO)"), 200);
    EXPECT_EQ(line.a().connectionState(), PtpConnectionState::Disconnected);
}

TEST(PtpConnection, TriggerTextConnectsBothSides) {
    LinePair line;
    ASSERT_TRUE(line.connectBoth());
    EXPECT_EQ(line.count(0, "ConnectRequestReceived(CO)"), 1);
    EXPECT_EQ(line.count(1, "ConnectInbound(CD)"), 1);
    EXPECT_EQ(line.count(1, "ValidConnectResponseReceived(CI)"), 1);
}

TEST(PtpConnection, StrayFrameWhileConnectingDoesNotBlockTheLine) {
    LinePair line;
    // A DataAck1XOn that arrives before any connection exists is counted as unwanted.
    line.a().receiver().receive(EncodePtpFrame(DataAck1XOn, {}));
    ASSERT_TRUE(line.connectBoth());
    EXPECT_EQ(line.a().unwantedFrames(), 1u);
}

TEST(PtpConnection, DisconnectRequestIsAnswered) {
    LinePair line;
    ASSERT_TRUE(line.connectBoth());
    line.a().setDisconnectRequest(true);
    ASSERT_TRUE(line.runUntil(
        [&] { return line.a().connectionState() == PtpConnectionState::Disconnected; }, 100));
    // The request is held until a reports Disconnected, then withdrawn.
    line.a().setDisconnectRequest(false);
    EXPECT_EQ(line.count(0, "DisconnectResponseReceived(CG)"), 1);
    EXPECT_EQ(line.b().connectionState(), PtpConnectionState::Disconnected);
    line.runUntil([&] { return line.a().transmitState() == PtpTransmitState::Idle; }, 5);
    EXPECT_EQ(line.a().transmitState(), PtpTransmitState::Idle);
}

TEST(PtpConnection, InactivityDropsASilentLine) {
    LinePair line;
    ASSERT_TRUE(line.connectBoth());
    // Cutting the wire after connecting silences both sides, heartbeats included.
    line.wireUp = false;
    ASSERT_TRUE(line.runUntil([&] { return line.count(0, "InactivityTimeout(CC)") > 0; }, 700));
    EXPECT_EQ(line.a().connectionState(), PtpConnectionState::Disconnected);
}

TEST(PtpTransfer, HeartbeatAfter150QuietTicks) {
    LinePair line;
    ASSERT_TRUE(line.connectBoth());
    // Heartbeats logged while connecting are counted first, so that only the new one is checked.
    const int before = line.count(0, "HeartbeatTimerExpiredXOn(TR)");
    // done is always false, so exactly 160 ticks pass. That allows one heartbeat after 150 quiet
    // ticks and no second one.
    line.runUntil([&] { return false; }, 160);
    EXPECT_EQ(line.count(0, "HeartbeatTimerExpiredXOn(TR)"), before + 1);
    EXPECT_EQ(line.a().connectionState(), PtpConnectionState::Connected);
}

TEST(PtpTransfer, TestRequestIsEchoed) {
    LinePair line;
    ASSERT_TRUE(line.connectBoth());
    // The request is put straight into b's receiver. b's answer crosses the line, and a logs it.
    line.b().receiver().receive(EncodePtpFrame(TestRequest, "ping"));
    line.runUntil([&] { return line.count(0, "TestResponse(RR)") > 0; }, 5);
    EXPECT_EQ(line.count(1, "TestRequest(RR)"), 1);
    EXPECT_EQ(line.count(0, "TestResponse(RR)"), 1);
}

// Every message arrives once and in order although the line drops, repeats, corrupts and
// delays data frames and acknowledgements.
TEST(PtpTransfer, DeliversOnceInOrderOverABadLine) {
    LinePair line;
    ASSERT_TRUE(line.connectBoth());
    // Indices count per type, so the Data0 and the Data1 frames numbered 1, 3, 5 and 7 each meet
    // the listed fate. b also loses its third DataAck0XOn and doubles its fourth DataAck1XOn.
    line.script = [](int from, std::uint8_t type, int index) {
        if (from == 0 && isData(type)) {
            switch (index) {
            case 1:
                return Fate::Drop;
            case 3:
                return Fate::Repeat;
            case 5:
                return Fate::Corrupt;
            case 7:
                return Fate::Delay;
            default:
                return Fate::Pass;
            }
        }
        if (from == 1 && type == DataAck0XOn && index == 2)
            return Fate::Drop;
        if (from == 1 && type == DataAck1XOn && index == 3)
            return Fate::Repeat;
        return Fate::Pass;
    };
    std::vector<Octets> sent;
    // Each message carries DLE, XON and XOFF octets, and all of them use priority 0.
    for (int i = 0; i < 10; ++i) {
        sent.push_back("message " + std::to_string(i) + " \x10\x11\x13");
        ASSERT_TRUE(line.a().enqueue(sent.back(), 0));
    }
    ASSERT_TRUE(line.runUntil([&] { return line.delivered[1].size() >= sent.size(); }, 5000));
    // 200 more ticks outlast the 60-tick delay, so the held-back copy arrives and must be
    // recognised as a duplicate.
    line.runUntil([&] { return false; }, 200); // late duplicates must not be delivered again
    EXPECT_EQ(line.delivered[1], sent);
    EXPECT_GE(line.count(0, "Retry(TP)"), 3);
    EXPECT_GE(line.count(1, "BadData0(RR)") + line.count(1, "BadData1(RR)"), 1);
    EXPECT_GE(line.count(1, "Duplicate0(RD)") + line.count(1, "Duplicate1(RD)"), 1);
}

TEST(PtpTransfer, NakThreeRetriesThenNextMessage) {
    LinePair line;
    ASSERT_TRUE(line.connectBoth());
    line.script = [](int from, std::uint8_t type, int index) {
        // index < 4 corrupts the first four frames of each data type. The test expects three
        // retries and one failed message, with only second delivered.
        return from == 0 && isData(type) && index < 4 ? Fate::Corrupt : Fate::Pass;
    };
    ASSERT_TRUE(line.a().enqueue("first", 0));
    ASSERT_TRUE(line.a().enqueue("second", 0));
    ASSERT_TRUE(line.runUntil([&] { return !line.delivered[1].empty(); }, 500));
    EXPECT_EQ(line.count(0, "Retry(TP)"), 3);
    EXPECT_EQ(line.count(0, "RetriesFailed(TP)"), 1);
    EXPECT_EQ(line.delivered[1], std::vector<Octets>{"second"});
}

TEST(PtpTransfer, HigherPriorityGoesFirst) {
    LinePair line;
    ASSERT_TRUE(line.connectBoth());
    // The expected order needs enqueue to send nothing before the next tick. Priority 3 then jumps
    // ahead of both priority 0 messages, which keep their own order.
    ASSERT_TRUE(line.a().enqueue("low", 0));
    ASSERT_TRUE(line.a().enqueue("urgent", 3));
    ASSERT_TRUE(line.a().enqueue("low2", 0));
    ASSERT_TRUE(line.runUntil([&] { return line.delivered[1].size() == 3; }, 500));
    EXPECT_EQ(line.delivered[1], (std::vector<Octets>{"urgent", "low", "low2"}));
}

TEST(PtpTransfer, OutgoingQueueIsBounded) {
    LinePair line;
    // No connection is made, so nothing drains the queue. QueueLimit messages fit and the next one
    // is refused.
    for (std::size_t i = 0; i < PtpStateMachines::QueueLimit; ++i)
        ASSERT_TRUE(line.a().enqueue("x", 0));
    EXPECT_FALSE(line.a().enqueue("x", 0));
}

} // namespace
