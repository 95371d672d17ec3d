// The port class and the port-typing helpers against an in-memory cable on virtual time.
#include "ComMain.h"
#include "ComPort.h"
#include "Delay.h"
#include "LogCapture.h"
#include "MemoryPort.h"
#include "QtPrinters.h"
#include "StatusLights.h"
#include "VirtualClock.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace vnt;
using vnt::sim::TMemoryComports;
using vnt::sim::TMemoryPortPair;
using vnt::test::VirtualClock;

namespace {

// Fixture that puts the port under test on COM3 of an in-memory bench and opens a second port,
// peer_, on the far end of the same cable. Every byte the peer receives is collected in atPeer_,
// so a test can compare what reached the wire with what it typed.
class ComPortMemory : public ::testing::Test {
protected:
    void SetUp() override {
        // The pair must exist before port_.open(), because opening by COM number looks up this
        // bench entry.
        pair_ = &bench_.add(3);
        port_.setComNumber(3);
        ASSERT_TRUE(port_.open());
        // The peer is attached to cable end 1; port_ takes end 0 through the COM number, as the
        // link name "memory cable end 0" in the log test shows.
        ASSERT_TRUE(peer_.openOnDevice(pair_->end(1)));
        QObject::connect(&peer_, &TComPort::dataAvailable,
                         [this](const QByteArray& d) { atPeer_ += d; });
    }

    // The clock and guard are declared first, so they are built before any port and destroyed
    // after them. Every delay and timer in the test then runs on virtual time.
    VirtualClock clock_;
    ScopedClock guard_{clock_};
    TMemoryComports bench_;
    TMemoryPortPair* pair_ = nullptr;
    TComPort port_;
    TComPort peer_;
    QByteArray atPeer_;
};

} // namespace

// Each row is checked twice: once for the bytes TypeText actually puts on the wire, and once for
// what DecodeCodedText returns for the same text, so the two must agree.
TEST_F(ComPortMemory, CodedTextSendsTheExactBytes) {
    struct Row {
        const char* name;
        const char* text;
        QByteArray bytes;
    };
    // The rows set out these rules. A caret followed by a letter of either case gives that
    // letter's control code (^M is the 13th letter, so 0x0D). A # followed by two hex digits gives
    // that byte. $ sends nothing. Anything else, including a lone or trailing caret, ^[ and a #
    // without two hex digits, is sent as written. In "mixed", #1B becomes 0x1B, $ is dropped, ^M
    // becomes \r and #0A becomes \n.
    const Row rows[] = {
        {"plain", "LIST", "LIST"},
        {"caret_letter", "^M", "\r"},
        {"caret_lower", "^c", "\x03"},
        {"caret_not_letter", "^1", "^1"},
        {"caret_at_end", "A^", "A^"},
        {"hash_hex", "#1B[2J", "\x1b[2J"},
        {"hash_lower_hex", "#ff", "\xff"},
        {"hash_one_digit", "#1", "#1"},
        {"hash_not_hex", "#G1", "#G1"},
        {"dollar_sends_nothing", "A$B", "AB"},
        {"caret_bracket_is_plain", "^[", "^["},
        {"mixed", "#1B$LOGIN^M#0A", "\x1bLOGIN\r\n"},
    };
    for (const auto& r : rows) {
        atPeer_.clear();
        ASSERT_TRUE(TypeText(&port_, QString::fromLatin1(r.text))) << r.name;
        // The in-memory cable only delivers when virtual time moves, so each row advances the
        // clock before reading atPeer_.
        clock_.advance(10);
        EXPECT_EQ(atPeer_, r.bytes) << r.name;
        EXPECT_EQ(DecodeCodedText(QString::fromLatin1(r.text)), r.bytes) << r.name;
    }
}

TEST_F(ComPortMemory, PacedTypingSleepsAfterEveryCharacterIncludingDollar) {
    const qint64 before = clock_.sleptMs();
    ASSERT_TRUE(TypeTextPaced(&port_, QStringLiteral("AT$Z^M"), 10));
    // "AT$Z^M" holds five coded characters (A, T, $, Z, ^M), and each is followed by one 10 ms
    // sleep, so 50 ms in all. The $ sends nothing but still costs its pause.
    EXPECT_EQ(clock_.sleptMs() - before, 5 * 10);
    ASSERT_TRUE(TypeTextPaced(&port_, QStringLiteral("AB"), 30));
    // The sleep count is cumulative from before, so the second call adds 2 × 30 ms.
    EXPECT_EQ(clock_.sleptMs() - before, 5 * 10 + 2 * 30);
    clock_.advance(10);
    EXPECT_EQ(atPeer_, QByteArray("ATZ\rAB"));
}

TEST_F(ComPortMemory, FullBufferHeldByXoffLosesTheCharacterVisiblyAndSwitchesFlowOff) {
    port_.setFlowHoldLimitMs(0); // typing's own way out, without the port's limit on held output
    // With a 4-byte output buffer, "ABCD" fills it exactly and the next character has no room.
    port_.setOutputBufferSize(4);
    port_.setSoftwareFlow(true, true);
    // The peer's XOFF puts the port into the Blocked state, so written bytes stay in the buffer.
    peer_.write(QByteArray(1, '\x13')); // XOFF
    clock_.advance(10);
    EXPECT_EQ(port_.flowState(), TFlowState::Blocked);
    EXPECT_EQ(port_.write("ABCD"), 4);
    EXPECT_FALSE(port_.outputHasRoom());
    // SendChar reports the lost character by returning false. As a side effect it turns off both
    // software output flow and hardware flow, so the port no longer waits for an XON.
    EXPECT_FALSE(SendChar(&port_, 'E'));
    EXPECT_FALSE(port_.softwareFlowOut());
    EXPECT_FALSE(port_.hardwareFlow());
    EXPECT_EQ(port_.flowState(), TFlowState::Off);
    clock_.advance(10);
    // Output held by the XOFF went out once flow control was off; E did not.
    EXPECT_EQ(atPeer_, QByteArray("ABCD"));
}

// With a 2-byte buffer, "D" and "E" fit and "L" is lost. TypeText returns false at that point and
// never sends the rest of "DEL X".
TEST_F(ComPortMemory, TypingStopsAtTheFirstLostCharacter) {
    port_.setFlowHoldLimitMs(0);
    port_.setOutputBufferSize(2);
    port_.setSoftwareFlow(false, true);
    peer_.write(QByteArray(1, '\x13'));
    clock_.advance(10);
    EXPECT_FALSE(TypeText(&port_, QStringLiteral("DEL X")));
    clock_.advance(10);
    // Only the buffered "DE" reaches the peer, once losing "L" has switched flow control off.
    EXPECT_EQ(atPeer_, QByteArray("DE"));
}

TEST_F(ComPortMemory, XonReleasesHeldOutputAndNeverReachesTheReceiveStream) {
    // Enabling only the second flag is enough for the port to honour XOFF/XON from the peer.
    port_.setSoftwareFlow(false, true);
    QByteArray got;
    QObject::connect(&port_, &TComPort::dataAvailable, [&](const QByteArray& d) { got += d; });
    // The XOFF sits between two ordinary bytes, showing that control bytes are removed from the
    // middle of a received batch while the bytes around them still arrive.
    peer_.write(QByteArray("a\x13"
                           "b"));
    clock_.advance(10);
    port_.write("HELD");
    clock_.advance(10);
    EXPECT_TRUE(atPeer_.isEmpty());
    // The held bytes are still counted as pending output, so outputEmpty() stays false until XON.
    EXPECT_FALSE(port_.outputEmpty());
    peer_.write(QByteArray("\x11"
                           "c"));
    clock_.advance(10);
    EXPECT_EQ(atPeer_, QByteArray("HELD"));
    // Neither the XOFF nor the XON appears in the received data; only "a", "b" and "c" do.
    EXPECT_EQ(got, QByteArray("abc"));
    EXPECT_TRUE(port_.outputEmpty());
}

TEST_F(ComPortMemory, OutputHeldByXoffPastTheLimitIsALostLink) {
    port_.setSoftwareFlow(false, true);
    QStringList lost;
    QObject::connect(&port_, &TComPort::linkLost, [&](const QString& why) { lost << why; });
    // Held with nothing to send is no trouble, however long.
    peer_.write(QByteArray(1, '\x13'));
    // The hold limit is not reached with an empty output buffer, even after 30 s.
    clock_.advance(30000);
    EXPECT_TRUE(port_.isOpen());
    EXPECT_TRUE(lost.isEmpty());
    // An XON within the limit keeps the link.
    port_.write("A");
    // The XON comes 100 ms before the limit, so the held "A" goes out and no loss is reported.
    clock_.advance(TComPort::kDefaultFlowHoldLimitMs - 100);
    peer_.write(QByteArray(1, '\x11'));
    clock_.advance(10);
    EXPECT_EQ(atPeer_, QByteArray("A"));
    // Once released, a long quiet stretch afterwards does not count toward the limit.
    clock_.advance(30000);
    EXPECT_TRUE(lost.isEmpty());
    // Held output past the limit: the port closes and says why.
    peer_.write(QByteArray(1, '\x13'));
    clock_.advance(10);
    port_.write("BC");
    // Advancing by exactly kDefaultFlowHoldLimitMs while "BC" is held is enough to close the port.
    // The reason text names 10 seconds, and "BC" never reaches the peer.
    clock_.advance(TComPort::kDefaultFlowHoldLimitMs);
    ASSERT_EQ(lost.size(), 1);
    EXPECT_TRUE(lost[0].startsWith(QStringLiteral("Output held by flow control (XOFF) for 10 "
                                                  "seconds")))
        << lost[0].toStdString();
    EXPECT_FALSE(port_.isOpen());
    EXPECT_EQ(atPeer_, QByteArray("A"));
}

// A trigger armed on "*\r\n" fires between two receive batches: after the batch that ends partway
// through the pattern, and before the batch that completes it.
TEST_F(ComPortMemory, TriggerFiresBeforeTheBatchThatCompletesIt) {
    std::vector<QString> events;
    const int h = ArmTrigger(&port_, QStringLiteral("*\r\n"));
    ASSERT_NE(h, 0);
    QObject::connect(&port_, &TComPort::dataTriggerFired, [&](int handle) {
        events.push_back(QStringLiteral("trigger %1").arg(handle));
    });
    QObject::connect(&port_, &TComPort::dataAvailable, [&](const QByteArray& d) {
        events.push_back(QStringLiteral("data ") + QString::fromLatin1(d.toHex()) +
                         (port_.triggerFired(h) ? QStringLiteral(" fired") : QString()));
    });
    // Deliveries are cut into 3-byte batches: "12*", "\r\nx" and "y". The trigger text is split
    // across the first two.
    pair_->setChunking(3, 100);
    peer_.write("12*\r\nxy");
    clock_.advance(1000);
    const std::vector<QString> expected = {
        QStringLiteral("data 31322a"),
        QStringLiteral("trigger %1").arg(h),
        QStringLiteral("data 0d0a78 fired"),
        QStringLiteral("data 79 fired"),
    };
    // The dataTriggerFired signal comes before the dataAvailable of the completing batch, and
    // triggerFired(h) stays true for that batch and the later one.
    EXPECT_EQ(events, expected);
    // The receive count covers all seven bytes, including the three matched by the trigger.
    EXPECT_EQ(port_.rxCount(), 7);
    EXPECT_EQ(RemoveTrigger(&port_, h), 0);
    EXPECT_FALSE(port_.hasDataTrigger(h));
}

TEST_F(ComPortMemory, BytesArriveAtChosenVirtualTimes) {
    QByteArray got;
    QObject::connect(&port_, &TComPort::dataAvailable, [&](const QByteArray& d) { got += d; });
    // Bytes are scheduled onto cable end 0 at virtual time 250 ms. Nothing arrives at 249 ms, and
    // everything arrives once the clock reaches 250.
    pair_->injectAt(0, 250, "late");
    clock_.advance(249);
    EXPECT_TRUE(got.isEmpty());
    clock_.advance(1);
    EXPECT_EQ(got, QByteArray("late"));
}

TEST_F(ComPortMemory, TriggersOnAClosedPortAreRefused) {
    port_.close();
    // Arming a trigger on a closed port or on a null port returns handle 0. SendChar likewise
    // returns false for both.
    EXPECT_EQ(ArmTrigger(&port_, QStringLiteral("OK")), 0);
    EXPECT_EQ(ArmTrigger(nullptr, QStringLiteral("OK")), 0);
    EXPECT_EQ(RemoveTrigger(&port_, 5), 0);
    EXPECT_FALSE(SendChar(&port_, 'A'));
    EXPECT_FALSE(SendChar(nullptr, 'A'));
}

TEST_F(ComPortMemory, TriggerLongerThan255IsRefused) {
    // 255 characters is the longest trigger text accepted; one more is refused with handle 0.
    EXPECT_EQ(ArmTrigger(&port_, QString(256, QLatin1Char('x'))), 0);
    EXPECT_NE(ArmTrigger(&port_, QString(255, QLatin1Char('x'))), 0);
}

// The bench lets only one open port per COM number. A second open fails with
// ComportUnavailableText(), and ComportAvailable(3) turns true again only after port_ closes.
TEST_F(ComPortMemory, SecondOpenOfTheSameComportIsRefused) {
    TComPort other;
    other.setComNumber(3);
    EXPECT_FALSE(other.open());
    EXPECT_EQ(other.errorString(), ComportUnavailableText());
    EXPECT_FALSE(TComPort::ComportAvailable(3));
    port_.close();
    EXPECT_TRUE(TComPort::ComportAvailable(3));
}

TEST_F(ComPortMemory, Rs485WithoutKernelSupportRaisesRtsOnlyWhileSending) {
    port_.setRts(true);
    EXPECT_TRUE(pair_->rts(0));
    // RS485 is handled in user space here, so enabling it drops the RTS that was raised just
    // before.
    port_.setRs485(true);
    EXPECT_FALSE(port_.rs485InKernel());
    EXPECT_FALSE(pair_->rts(0));
    bool rtsWhileSending = false;
    // dataSent is emitted while RTS is still raised; RTS drops only after the clock moves.
    QObject::connect(&port_, &TComPort::dataSent, [&] { rtsWhileSending = pair_->rts(0); });
    port_.write("frame");
    EXPECT_TRUE(rtsWhileSending);
    clock_.advance(10);
    EXPECT_FALSE(pair_->rts(0));
    port_.setRs485(false);
    // Turning RS485 off restores the RTS level set before it was turned on.
    EXPECT_TRUE(pair_->rts(0));
}

TEST_F(ComPortMemory, StatusLightsFollowLinesAndTraffic) {
    TStatusLights lights(&port_);
    lights.start(100, 100);
    // By the null-modem wiring, the peer's DTR shows at this end as both DSR and CD, and the
    // peer's RTS shows as CS.
    peer_.setDtr(true);
    peer_.setRts(true);
    clock_.advance(100);
    EXPECT_TRUE(lights.lights().dsr);
    EXPECT_TRUE(lights.lights().cd);
    EXPECT_TRUE(lights.lights().cs);
    peer_.write("x");
    clock_.advance(1);
    EXPECT_TRUE(lights.lights().rx);
    // The rx light goes out again within 300 ms of virtual time when nothing more arrives.
    clock_.advance(300);
    EXPECT_FALSE(lights.lights().rx);
    peer_.setDtr(false);
    clock_.advance(100);
    EXPECT_FALSE(lights.lights().cd);
}

TEST_F(ComPortMemory, HangUpDropsDtrUntilCarrierGoes) {
    // A modem line whose carrier follows DTR (null-modem wiring of the in-memory cable).
    peer_.setDtr(true);
    // std::nullopt leaves this end's line inputs following the peer's outputs, so CD follows
    // peer_'s DTR.
    pair_->setLineInputs(0, std::nullopt);
    int dtrDrops = 0;
    bool carrierWhenDropped = false;
    // The timer plays a modem that drops carrier when it sees DTR fall. The flag makes it react
    // only once.
    vnt::Timer watch([&] {
        if (!pair_->dtr(0) && !carrierWhenDropped) {
            ++dtrDrops;
            carrierWhenDropped = true;
            peer_.setDtr(false); // the modem lets the carrier go
        }
    });
    watch.start(50);
    // HangUp waits on virtual time, so the 50 ms timer runs during the call. dtrDrops is already 1
    // when HangUp returns.
    EXPECT_TRUE(HangUp(&port_));
    EXPECT_EQ(dtrDrops, 1);
    clock_.advance(10);
    // After the DTR drop, the escape sequence and ATH command are still sent in this order.
    EXPECT_EQ(atPeer_, QByteArray("+++ATH\r"));
}

TEST_F(ComPortMemory, HangUpFailsWhenCarrierStays) {
    // Fixed inputs with the third field true keep carrier up whatever DTR does, so HangUp returns
    // false.
    pair_->setLineInputs(0, TLineStates{true, true, true, false});
    EXPECT_FALSE(HangUp(&port_));
}

// The log tells what a link did without giving away what was typed on it: typed text (logon
// strings, passwords) shows as a byte count at every level; other traffic as hex at debug
// level, cut short; opening, closing and losing the link at info and warning level.
TEST_F(ComPortMemory, LogShowsTrafficButNeverTypedText) {
    LogCapture log;
    // The link name combines the COM number with the cable end; every port log line is matched on
    // it.
    const QString name = QStringLiteral("COM3 (memory cable end 0)");
    EXPECT_EQ(port_.linkName(), name);

    // The peer echoes what it gets while the password is typed slowly.
    QObject::connect(&peer_, &TComPort::dataAvailable,
                     [this](const QByteArray& d) { peer_.write(d); });
    // The echo handler makes every typed byte come back to port_ as received data, so both the
    // typed text and its echo have to stay out of the log.
    ASSERT_TRUE(TypeTextPaced(&port_, QStringLiteral("PASSWORD=hunter2^M"), 10));
    ASSERT_TRUE(TypeText(&port_, QStringLiteral("LOGON=opensesame#0D")));
    clock_.advance(10);
    EXPECT_EQ(atPeer_, QByteArray("PASSWORD=hunter2\rLOGON=opensesame\r"));
    // What the driver's side logs (the far end is the panel, whose log this is not).
    QStringList driverSide = log.matching(name);
    EXPECT_FALSE(driverSide.isEmpty());
    // Every character came back as an echo, and nothing of it is shown.
    EXPECT_EQ(driverSide.filter(QStringLiteral("rx 1 bytes")).size(), 34);
    for (const QString& secret : {QStringLiteral("hunter2"), QStringLiteral("opensesame"),
                                  QString::fromLatin1(QByteArray("hunter2").toHex(' ')),
                                  QString::fromLatin1(QByteArray("hunter2").toHex()),
                                  QString::fromLatin1(QByteArray("open").toHex(' '))}) {
        EXPECT_TRUE(driverSide.filter(secret).isEmpty())
            << secret.toStdString() << "\n"
            << driverSide.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(driverSide.filter(QStringLiteral("bytes: ")).isEmpty())
            << driverSide.join(QLatin1Char('\n')).toStdString();
    }
    // Both texts decode to 17 bytes: 16 visible characters plus one carriage return (^M in one,
    // #0D in the other).
    EXPECT_EQ(log.matching(QStringLiteral("vnt.port debug: %1 typed 17 bytes").arg(name)).size(), 2)
        << log.lines().join(QLatin1Char('\n')).toStdString();

    // Plain traffic: hex, at most 64 bytes of it.
    QObject::disconnect(&peer_, &TComPort::dataAvailable, nullptr, nullptr);
    log.clear();
    port_.write("AT\r");
    peer_.write(QByteArray(100, 'U'));
    clock_.advance(10);
    EXPECT_EQ(
        log.matching(QStringLiteral("vnt.port debug: %1 tx 3 bytes: 41 54 0d").arg(name)).size(), 1)
        << log.lines().join(QLatin1Char('\n')).toStdString();
    const QString sixtyFour = QString::fromLatin1(QByteArray(64, 'U').toHex(' '));
    // Of the 100 received bytes, the first 64 are logged as hex and the remaining 36 as a count.
    EXPECT_EQ(log.matching(QStringLiteral("vnt.port debug: %1 rx 100 bytes: %2 ... (36 more)")
                               .arg(name, sixtyFour))
                  .size(),
              1)
        << log.lines().join(QLatin1Char('\n')).toStdString();

    // The link's life.
    log.clear();
    // Cutting the cable logs the loss as a warning and the close as info, in that order of events.
    pair_->cut();
    EXPECT_TRUE(
        log.any(QStringLiteral("vnt.port warning: link lost: %1 - The line was cut.").arg(name)));
    EXPECT_TRUE(log.any(QStringLiteral("vnt.port info: closed %1").arg(name)));
    ASSERT_TRUE(port_.open());
    EXPECT_TRUE(log.any(QStringLiteral("vnt.port info: opened %1").arg(name)));
    TComPort second;
    second.setComNumber(3);
    EXPECT_FALSE(second.open());
    // The open error names the link of the port already holding COM3, and the same text is logged
    // as a warning.
    EXPECT_EQ(second.openError(),
              QStringLiteral("COM3 (memory cable end 0): in use by another port"));
    EXPECT_TRUE(
        log.any(QStringLiteral("vnt.port warning: open failed: %1").arg(second.openError())));
}
