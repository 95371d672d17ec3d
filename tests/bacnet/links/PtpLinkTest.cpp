/*
 * Runs two TBACnetDataLinkPTP links against each other. Each link sits on a TComPort whose device
 * factory hands out one end of an in-memory wire. Time comes from a virtual clock, so timeouts of
 * tens of seconds take no real time. Each link's received frames and log lines are collected per
 * side. The tests check connection, exchange, disconnection and the limits a link reports.
 */
#include "BACnetDataLinkPTP.h"
#include "ComPort.h"
#include "PortDevice.h"
#include "VirtualClock.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <map>

using namespace vnt::bacnet;

// The point-to-point link on its port and tick timer, on virtual time, with the line an
// in-memory wire between two ports.
namespace {

QCoreApplication& app() {
    // The instance is made once and shared by every test. argc and argv are static because
    // QCoreApplication keeps referring to them after construction.
    static int argc = 1;
    static char name[] = "bacnet_ptp_link_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// One end of an in-memory line. What one end writes arrives at the other end at once, unless
// the wire is cut.
class WireEnd final : public vnt::TPortDevice {
public:
    bool open(QString*) override { return open_ = true; }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    bool applySettings(const vnt::TPortSettings& s, QString*) override {
        settings_ = s;
        return true;
    }
    vnt::TPortSettings readBack() const override { return settings_; }
    qint64 write(const char* data, qint64 size) override {
        // Everything written is kept for inspection, even while the wire is cut or the peer is
        // closed. connected must be set before the first write.
        written += QByteArray(data, size);
        if (peer && peer->open_ && *connected)
            emit peer->dataReceived(QByteArray(data, size));
        return size;
    }
    qint64 pendingOutput() const override { return 0; }

    WireEnd* peer = nullptr;
    bool* connected = nullptr;
    QByteArray written;

private:
    bool open_ = false;
    vnt::TPortSettings settings_;
};

class PtpLink : public testing::Test {
protected:
    void SetUp() override {
        app();
        ends_[0] = new WireEnd;
        ends_[1] = new WireEnd;
        ends_[0]->peer = ends_[1];
        ends_[1]->peer = ends_[0];
        ends_[0]->connected = &wireUp;
        ends_[1]->connected = &wireUp;
        vnt::TComPort::setDeviceFactory([this](const vnt::TComPort& port) {
            // Any path other than /dev/wire-a gets the second end.
            const int side = port.devicePath() == QStringLiteral("/dev/wire-a") ? 0 : 1;
            // The port owns the device it opens; the test keeps only a view of it.
            auto device = std::unique_ptr<vnt::TPortDevice>(ends_[side]);
            // owned_ records the handover, so TearDown deletes only the ends that no port took.
            owned_[side] = true;
            return device;
        });
        for (int side = 0; side < 2; ++side) {
            links[side].SetDevicePath(side == 0 ? QStringLiteral("/dev/wire-a")
                                                : QStringLiteral("/dev/wire-b"));
            links[side].OnReceive = [this, side](TBACnetDataLink&, const FrameRecord& f) {
                received[side].push_back(f);
            };
            links[side].OnLog = [this, side](TBACnetDataLink&, const std::string& t, int) {
                logs[side].push_back(t);
            };
        }
    }
    void TearDown() override {
        vnt::TComPort::resetDeviceFactory();
        for (int side = 0; side < 2; ++side) {
            if (!owned_[side])
                delete ends_[side];
        }
    }
    // Counts log lines ending with suffix, since each trace line begins with its own bracketed
    // prefix.
    int count(int side, const std::string& suffix) const {
        int n = 0;
        for (const auto& l : logs[side]) {
            if (l.size() >= suffix.size() &&
                l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0)
                ++n;
        }
        return n;
    }

    vnt::test::VirtualClock clock;
    // guard is declared after clock and before links, so the links are built and destroyed while
    // the virtual clock is in place.
    vnt::ScopedClock guard{clock};
    bool wireUp = true;
    TBACnetDataLinkPTP links[2];
    std::vector<FrameRecord> received[2];
    std::vector<std::string> logs[2];
    WireEnd* ends_[2] = {};
    bool owned_[2] = {};
};

TEST_F(PtpLink, ConnectWithoutAnswerFailsAfterAbout20Seconds) {
    // With the wire cut nothing reaches the other end, so every connect attempt times out.
    wireUp = false;
    const qint64 start = clock.monotonicMs();
    EXPECT_FALSE(links[0].Connect(true));
    EXPECT_EQ(count(0, "] ConnectRequestTimeout(CO)"), 3);
    EXPECT_EQ(count(0, "] ConnectRequestFailure(CO)"), 1);
    EXPECT_EQ(count(0, "] ConState: Disconnected"), 1);
    const qint64 elapsed = clock.monotonicMs() - start;
    // The lower bound is 20 s of retry waits plus 1650 ms, and up to 200 ms more is allowed.
    EXPECT_GE(elapsed, 1650 + 20000);
    EXPECT_LE(elapsed, 1650 + 20000 + 200);
    // The trigger text went out four times, character by character.
    EXPECT_EQ(ends_[0]->written.count("BACnet\r"), 4);
}

TEST_F(PtpLink, TwoLinksConnectExchangeAndDisconnect) {
    // Side 1 listens first, so the trigger from side 0 gets an answer.
    ASSERT_TRUE(links[1].Listen());
    ASSERT_TRUE(links[0].Connect(true));
    EXPECT_EQ(count(0, "] ConState: Connected"), 1);
    // Trace lines carry tick and states: "[n][C:3][T:..][R:..][q] text".
    ASSERT_FALSE(logs[0].empty());
    EXPECT_EQ(logs[0].back().rfind("[", 0), 0u);
    EXPECT_NE(logs[0].back().find("][C:3]"), std::string::npos);

    for (int i = 0; i < 5; ++i) {
        FrameRecord f;
        // Each message carries DLE, XON and XOFF octets, which must survive escaping.
        f.data = "to b " + std::to_string(i) + "\x10\x11\x13";
        ASSERT_TRUE(links[0].SendFrame(f));
        FrameRecord g;
        g.data = "to a " + std::to_string(i);
        ASSERT_TRUE(links[1].SendFrame(g));
    }
    // Both directions are queued before any time passes. runUntil then advances the virtual clock
    // until all ten messages arrive or 60 s go by.
    ASSERT_TRUE(
        clock.runUntil([&] { return received[0].size() == 5 && received[1].size() == 5; }, 60000));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(received[1][static_cast<std::size_t>(i)].data,
                  "to b " + std::to_string(i) + "\x10\x11\x13");
        EXPECT_EQ(received[0][static_cast<std::size_t>(i)].data, "to a " + std::to_string(i));
    }
    EXPECT_EQ(received[1][0].addresses.sourceMac, "<Local>");
    EXPECT_EQ(received[1][0].addresses.destinationMac, "<This>");

    // Connect(false) disconnects: by the time it returns, side 0 is already Disconnected and has
    // logged the response.
    links[0].Connect(false);
    EXPECT_EQ(links[0].machines().connectionState(), PtpConnectionState::Disconnected);
    EXPECT_EQ(count(0, "] DisconnectResponseReceived(CG)"), 1);
    // Side 1 learns of the disconnect over the wire within one virtual second.
    EXPECT_TRUE(clock.runUntil(
        [&] { return links[1].machines().connectionState() == PtpConnectionState::Disconnected; },
        1000));
}

TEST_F(PtpLink, RefusesFramesLongerThanTheLineCarries) {
    FrameRecord f;
    // A frame one octet over PtpMaxData is refused.
    f.data.assign(PtpMaxData + 1, 'x');
    EXPECT_FALSE(links[0].SendFrame(f));
    EXPECT_EQ(links[0].MaxAPDULength(), 480);
    // Code 3 is the BACnet max-APDU encoding for 480 octets.
    EXPECT_EQ(links[0].MaxAPDUCode(), 3);
    EXPECT_EQ(links[0].MaxSegments(), 1);
    Octets address;
    links[0].GetAddress(3, address);
    EXPECT_EQ(address, "<This>");
}

TEST_F(PtpLink, InvalidComportStoresZero) {
    // 65 is out of range, so Comport reads 0. 3 is stored as given.
    links[0].SetComport(65);
    EXPECT_EQ(links[0].Comport(), 0);
    links[0].SetComport(3);
    EXPECT_EQ(links[0].Comport(), 3);
}

} // namespace
