// The simulated lighting line against a port on an in-memory cable, on virtual time: line
// arbitration, the exact answer of every panel command, stream parsing, the fault knobs and
// pacing. The driver's tests trust this simulator, so its own behaviour is pinned down here.
#include "SimLightingBus.h"

#include "ComPort.h"
#include "IlcProtocol.h"
#include "MemoryPort.h"
#include "SimModem.h"
#include "VirtualClock.h"

#include <QByteArray>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace vnt;
using vnt::sim::TSimLightingBus;
using vnt::sim::TSimPanel;
using vnt::sim::TSimRequest;
using vnt::test::VirtualClock;
namespace ilc = vnt::lighting;

namespace {

// Copies with an explicit length, so NUL and 0xFF bytes in wire strings survive the conversion.
QByteArray B(const std::string& s) {
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}
std::string S(const QByteArray& b) {
    return b.toStdString();
}
// Wraps a body into a full request with lead byte, checksum and colon, as the driver would send
// it.
QByteArray Framed(const std::string& body) {
    return B(ilc::FrameRequest(body));
}
// The token a free line sends: no lead byte or plus, and EB, the checksum of FE92, as its check
// digits.
const QByteArray kToken = "[FE92EB:";
// The star and hash lines end every accepted and rejected answer respectively.
const QByteArray kAck = "*\r\n";
const QByteArray kNak = "#\r\n";

// The driver's end of the cable is `driver`; the bus sits on the other end. Panel 1 "Lobby"
// and panel 2 are present; everything received at the driver's end lands in `got`.
class SimLighting : public ::testing::Test {
protected:
    // The driver and simulator ports sit on the two ends of one cable, and the bus is built last,
    // on an already open port.
    SimLighting() {
        driver.openOnDevice(cable.end(0));
        simPort.openOnDevice(cable.end(1));
        // Every byte reaching the driver is appended to got, which only take and ask clear, so
        // bytes pile up across clock advances.
        QObject::connect(&driver, &TComPort::dataAvailable,
                         [this](const QByteArray& d) { got += d; });
        makeBus();
    }

    // Replacing the pointer destroys the old bus, so counters, logs and panel state start over;
    // table tests call this once per row. Panel 2 gets no name, which is why it answers Panel 02.
    void makeBus() {
        bus = std::make_unique<TSimLightingBus>(&simPort);
        bus->addPanel(1, "Lobby");
        bus->addPanel(2);
    }
    // No handshake and no pacing: each request is answered exactly replyDelayMs later.
    void direct() {
        // A new bus starts in token mode with pacing on, as the token and pacing tests show; most
        // command tests switch both off through this helper.
        bus->setTokenMode(false);
        bus->setPacing(false);
    }
    QByteArray take() {
        QByteArray out = got;
        got.clear();
        return out;
    }
    // Sends wire bytes and answers what arrived within waitMs.
    QByteArray ask(const QByteArray& wire, qint64 waitMs = 100) {
        // Clearing first drops earlier bytes, such as tokens that were waiting, so only what
        // follows this write is returned.
        got.clear();
        driver.write(wire);
        clock.advance(waitMs);
        return take();
    }
    // Needs the line request acknowledged within 100 ms and the line then held.
    void takeLine() {
        ASSERT_EQ(S(ask(B(ilc::LineRequest()))), S(kAck));
        ASSERT_TRUE(bus->lineHeld());
    }

    VirtualClock clock;
    // Declared after clock and ahead of the ports and bus, so it is built before them and
    // destroyed after them.
    ScopedClock guard{clock};
    sim::TMemoryPortPair cable;
    TComPort driver;
    TComPort simPort;
    std::unique_ptr<TSimLightingBus> bus;
    QByteArray got;
};

// Spells the outputs as 1 and 0 in index order, output 1 first, matching the 48 characters of an
// outputs answer.
std::string Outputs(const TSimPanel& p) {
    std::string s;
    for (bool on : p.outputs) {
        s += on ? '1' : '0';
    }
    return s;
}

// Expected memory text from the simulator's starting pattern, one upper-case hex pair per byte, so
// memory answers are checked without fixed byte lists.
std::string MemoryHex(int panel, int address, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        s += ilc::HexByte(TSimPanel::InitialByte(panel, address + i));
    }
    return s;
}

} // namespace

// ---- Line arbitration -----------------------------------------------------------------------

TEST_F(SimLighting, FreeLineSendsTheTokenEveryInterval) {
    bus->setPacing(false);
    // A free line sends a token every 50 ms: none at 49 ms, the first at 50, nine more in the next
    // 450 ms, ten in all; at a 200 ms interval, 1000 ms brings five.
    clock.advance(49);
    EXPECT_TRUE(got.isEmpty());
    clock.advance(1);
    EXPECT_EQ(S(take()), S(kToken));
    clock.advance(450);
    EXPECT_EQ(S(take()), S(kToken.repeated(9)));
    EXPECT_EQ(bus->tokensSent(), 10);

    bus->setTokenIntervalMs(200);
    clock.advance(1000);
    EXPECT_EQ(S(take()), S(kToken.repeated(5)));
}

TEST_F(SimLighting, LineRequestIsGrantedHeldAndReleased) {
    bus->setPacing(false);
    clock.advance(50);
    take();
    // The driver answers the token with a lone '*', then asks for the line.
    driver.write("*");
    // A star that is not part of a request is counted as a stray star, checked at the end of this
    // test.
    clock.advance(5);
    // The grant comes 20 ms after the request, the bus's reply delay: nothing within 19 ms, the
    // ack at 20.
    EXPECT_EQ(S(ask(B(ilc::LineRequest()), 19)), "");
    clock.advance(1);
    EXPECT_EQ(S(take()), S(kAck));
    EXPECT_TRUE(bus->lineHeld());
    // Held: no tokens however long the driver takes (within the hold timeout).
    clock.advance(4000);
    // 4000 ms stays under the 5000 ms hold timeout that the next test measures.
    EXPECT_TRUE(take().isEmpty());
    EXPECT_EQ(S(ask(Framed("0191"))), "Lobby*\r\n");
    // Released: tokens again one interval later.
    EXPECT_EQ(S(ask(B(ilc::LineRelease()), 49)), "");
    // A release gets no answer; the next token follows 50 ms after it.
    EXPECT_FALSE(bus->lineHeld());
    clock.advance(1);
    EXPECT_EQ(S(take()), S(kToken));
    EXPECT_EQ(bus->lineRequests(), 1);
    EXPECT_EQ(bus->grants(), 1);
    EXPECT_EQ(bus->lineReleases(), 1);
    EXPECT_EQ(bus->strayStars(), 1);
    EXPECT_EQ(bus->unarbitratedRequests(), 0);
}

TEST_F(SimLighting, RepeatedLineRequestWhileHeldIsGrantedAgain) {
    bus->setPacing(false);
    takeLine();
    // A second request while held is acknowledged again and counted as another grant.
    EXPECT_EQ(S(ask(B(ilc::LineRequest()))), S(kAck));
    EXPECT_EQ(bus->grants(), 2);
}

TEST_F(SimLighting, HoldLapsesAfterTheTimeoutWithoutRequests) {
    bus->setPacing(false);
    takeLine();
    // Each request restarts the hold.
    clock.advance(4000);
    EXPECT_EQ(S(ask(Framed("0183"))), "48*\r\n"); // sent 100 ms before now
    // The request went out 100 ms earlier, so 4899 more ms is 4999 ms after it and the line is
    // still held; one more ms reaches 5000 and the hold lapses, with the next token 50 ms later.
    clock.advance(4899);
    EXPECT_TRUE(bus->lineHeld());
    EXPECT_EQ(bus->holdTimeouts(), 0);
    clock.advance(1);
    EXPECT_FALSE(bus->lineHeld());
    EXPECT_EQ(bus->holdTimeouts(), 1);
    clock.advance(50);
    EXPECT_EQ(S(take()), S(kToken));

    // With a 300 ms timeout the hold has lapsed by 400 ms after the request, the 100 ms of
    // takeLine plus 300.
    bus->setHoldTimeoutMs(300);
    takeLine();
    clock.advance(300);
    EXPECT_FALSE(bus->lineHeld());
}

TEST_F(SimLighting, RequestsWithoutTheLineGoUnansweredAndAreCounted) {
    bus->setPacing(false);
    // On a free line each request gets no answer, only the four tokens of its 200 ms wait, and
    // counts as unarbitrated; the switch on panel 2 is not carried out.
    const QByteArray requests[] = {Framed("0191"), B(ilc::PollInputsRequest(1)),
                                   B(ilc::PollOutputsRequest(2)), Framed("0207001")};
    for (const QByteArray& r : requests) {
        const QByteArray answer = ask(r, 200);
        EXPECT_EQ(S(answer), S(kToken.repeated(4))) << S(r);
    }
    EXPECT_EQ(bus->unarbitratedRequests(), 4);
    EXPECT_FALSE(bus->panel(2).outputs[0]) << "an unarbitrated switch took effect";
    ASSERT_EQ(bus->requests().size(), 4u);
    // Each logged request records whether it came while the line was held.
    EXPECT_FALSE(bus->requests()[0].arbitrated);
    // A release without the line changes nothing either.
    EXPECT_EQ(S(ask(B(ilc::LineRelease()), 50)), S(kToken));
    // The release is counted but answered by nothing; the 50 ms wait holds exactly one token.
    EXPECT_EQ(bus->lineReleases(), 1);
    // After a release the line is free again and requests are ignored once more.
    takeLine();
    // The release frees the line; 10 plus 40 ms reaches the token due 50 ms after it, and the 0191
    // sent meanwhile is the fifth unarbitrated request.
    EXPECT_EQ(S(ask(B(ilc::LineRelease()), 10)), "");
    EXPECT_EQ(S(ask(Framed("0191"), 40)), S(kToken));
    EXPECT_EQ(bus->unarbitratedRequests(), 5);
}

TEST_F(SimLighting, BusyLineSendsNoTokensAndGrantsNothing) {
    bus->setPacing(false);
    // A busy line sends no tokens and leaves requests counted but ungranted; clearing the flag
    // brings a token 50 ms later and grants work again.
    bus->setLineBusy(true);
    clock.advance(500);
    EXPECT_TRUE(take().isEmpty());
    EXPECT_EQ(S(ask(B(ilc::LineRequest()), 300)), "");
    EXPECT_FALSE(bus->lineHeld());
    EXPECT_EQ(bus->lineRequests(), 1);
    EXPECT_EQ(bus->grants(), 0);
    bus->setLineBusy(false);
    clock.advance(50);
    EXPECT_EQ(S(take()), S(kToken));
    takeLine();
}

TEST_F(SimLighting, LateGrantsComeOnePerRequestAndAreCountedUntilSent) {
    bus->setPacing(false);
    // Requests go out at 0, 100 and 200 ms, so grants are due at 300, 400 and 500. The line is
    // held at once, so the 0191 sent at 201 ms is answered at 221, before any grant; the checks at
    // 311 and 511 ms see one grant, then the other two.
    bus->setGrantDelayMs(300);
    clock.advance(60);
    take();
    // Asked three times 100 ms apart: the line is held at once, each request gets its own grant
    // 300 ms after it.
    driver.write(B(ilc::LineRequest()));
    clock.advance(100);
    driver.write(B(ilc::LineRequest()));
    clock.advance(100);
    driver.write(B(ilc::LineRequest()));
    clock.advance(1);
    EXPECT_TRUE(bus->lineHeld());
    EXPECT_EQ(bus->grantsPending(), 3);
    EXPECT_TRUE(take().isEmpty());
    // A request sent now is served and knows that three grants were still to come.
    driver.write(Framed("0191"));
    clock.advance(50);
    EXPECT_EQ(S(take()), "Lobby*\r\n");
    ASSERT_FALSE(bus->requests().empty());
    // The log entry records how many grants were still owed when the request was served.
    EXPECT_EQ(bus->requests().back().grantsPending, 3);
    clock.advance(60); // 310 ms after the first request
    EXPECT_EQ(S(take()), S(kAck));
    EXPECT_EQ(bus->grantsPending(), 2);
    clock.advance(200);
    EXPECT_EQ(S(take()), S(kAck) + S(kAck));
    EXPECT_EQ(bus->grantsPending(), 0);
    EXPECT_EQ(bus->grants(), 3);
}

// Without token mode the line request and release are counted but neither answered nor granted,
// requests are answered directly, and none counts as unarbitrated.
TEST_F(SimLighting, WithoutTokenModeEveryRequestIsAnsweredAndHandshakesOnlyCounted) {
    direct();
    clock.advance(1000);
    EXPECT_TRUE(take().isEmpty()) << "tokens without token mode";
    EXPECT_EQ(S(ask(B(ilc::LineRequest()))), "");
    EXPECT_EQ(S(ask(Framed("0191"))), "Lobby*\r\n");
    EXPECT_EQ(S(ask(B(ilc::PollOutputsRequest(1)))), std::string(48, '0') + "*\r\n");
    EXPECT_EQ(S(ask(B(ilc::LineRelease()))), "");
    EXPECT_EQ(bus->lineRequests(), 1);
    EXPECT_EQ(bus->lineReleases(), 1);
    EXPECT_EQ(bus->grants(), 0);
    EXPECT_EQ(bus->unarbitratedRequests(), 0);
    // Back to token mode: tokens start again.
    bus->setTokenMode(true);
    clock.advance(50);
    EXPECT_EQ(S(take()), S(kToken));
}

// ---- Panel commands -------------------------------------------------------------------------

TEST_F(SimLighting, EachCommandAnswersExactBytes) {
    // Each row gives the wire bytes, the exact expected answer and an optional change to the panel
    // before sending.
    struct Row {
        const char* name;
        QByteArray wire;
        std::string answer;
        std::function<void(TSimPanel&)> setup;
    };
    // The rows show that an output number must be three digits from 1 to the panel's io count,
    // sweeps take no parameter, and dashes are refused in place of a name command's checksum.
    // Memory addresses must be upper-case hex and stay within FFFF, while written data may be
    // lower-case; a wrong or lower-case checksum is rejected, but a correct one without the lead
    // byte is served. Absent, zero, 65 or non-hex panels and a body too short for a command get no
    // answer at all.
    const Row rows[] = {
        {"switch_on", Framed("0102005"), "*\r\n", {}},
        {"switch_off", Framed("0103048"), "*\r\n", {}},
        {"switch_zero", Framed("0102000"), "#\r\n", {}},
        {"switch_49", Framed("0102049"), "#\r\n", {}},
        {"switch_two_digits", Framed("010205"), "#\r\n", {}},
        {"switch_above_io_count", Framed("0102009"), "#\r\n", [](TSimPanel& p) { p.ioCount = 8; }},
        {"sweep_on", Framed("0104"), "*\r\n", {}},
        {"sweep_off", Framed("0105"), "*\r\n", {}},
        {"sweep_with_parameter", Framed("01041"), "#\r\n", {}},
        {"outputs", Framed("0107"), "10001" + std::string(43, '0') + "*\r\n",
         [](TSimPanel& p) {
             p.setOutputs(1, 1, true);
             p.setOutputs(5, 5, true);
         }},
        {"outputs_poll", B(ilc::PollOutputsRequest(1)), std::string(47, '0') + "1*\r\n",
         [](TSimPanel& p) { p.setOutputs(48, 48, true); }},
        {"inputs", Framed("0109"), "123" + std::string(44, '0') + "2*\r\n",
         [](TSimPanel& p) {
             p.setInputs(1, 1, 1);
             p.setInputs(2, 2, 2);
             p.setInputs(3, 3, 3);
             p.setInputs(48, 48, 2);
         }},
        {"inputs_poll", B(ilc::PollInputsRequest(1)), std::string(48, '3') + "*\r\n",
         [](TSimPanel& p) { p.setInputs(1, 48, 3); }},
        {"poll_dashes_on_other_command", B("+[0191--:"), "#\r\n", {}},
        {"open_close_times", Framed("0123"), "OPEN 07:00 CLOSE 18:00 MON-FRI*\r\n", {}},
        {"read_memory", Framed("0131000003"), MemoryHex(1, 0, 4) + "*\r\n", {}},
        {"read_memory_64", Framed("013100403F"), MemoryHex(1, 0x40, 64) + "*\r\n", {}},
        {"read_memory_last_byte", Framed("0131FFFF00"), MemoryHex(1, 0xFFFF, 1) + "*\r\n", {}},
        {"read_memory_past_end", Framed("0131FFFF01"), "#\r\n", {}},
        {"read_memory_lower_hex", Framed("0131000a00"), "#\r\n", {}},
        {"write_memory", Framed("013000100102AB"), "*\r\n", {}},
        {"write_memory_lower_data", Framed("0130001001a0ff"), "*\r\n", {}},
        {"write_memory_short_data", Framed("0130001001AB"), "#\r\n", {}},
        {"write_memory_long_data", Framed("0130001000ABCD"), "#\r\n", {}},
        {"write_memory_not_hex", Framed("0130001000GG"), "#\r\n", {}},
        {"write_memory_past_end", Framed("0130FFFF01ABCD"), "#\r\n", {}},
        {"timer_read_default", Framed("016205"), "TIMER 05 ON 07:00 OFF 18:00 MTWTF--*\r\n", {}},
        {"timer_read_set", Framed("016207"), "T7 06:30-22:00*\r\n",
         [](TSimPanel& p) { p.timers["07"] = "T7 06:30-22:00"; }},
        {"timer_write", Framed("0160A1B2C3"), "*\r\n", {}},
        {"timer_write_69", Framed("0169"), "*\r\n", {}},
        {"io_count", Framed("0183"), "48*\r\n", {}},
        {"io_count_set", Framed("0183"), "16*\r\n", [](TSimPanel& p) { p.ioCount = 16; }},
        {"name", Framed("0191"), "Lobby*\r\n", {}},
        {"name_default", Framed("0291"), "Panel 02*\r\n", {}},
        {"unknown_command", Framed("0199"), "#\r\n", {}},
        {"command_too_short", Framed("019"), "", {}},
        {"wrong_checksum", B("\xFF+[0107DE:"), "#\r\n", {}},
        {"lower_case_checksum_digits", B("\xFF+[0107dd:"), "#\r\n", {}},
        {"checksum_without_lead", B("+[0107DD:"), std::string(48, '0') + "*\r\n", {}},
        {"absent_panel", Framed("0391"), "", {}},
        {"panel_64_absent", Framed("4091"), "", {}},
        {"panel_zero", Framed("0091"), "", {}},
        {"panel_65", Framed("4191"), "", {}},
        {"panel_not_hex", Framed("0G91"), "", {}},
    };
    for (const Row& r : rows) {
        // A fresh bus per row keeps one row's setup and state out of the next.
        makeBus();
        direct();
        if (r.setup) {
            // Setups go to panel 2 only for wires addressed to it; every setup in this table is
            // for panel 1.
            r.setup(bus->panel(r.wire.contains("+[02") ? 2 : 1));
        }
        // Nothing before the reply delay, all of it at the delay.
        EXPECT_EQ(S(ask(r.wire, 19)), "") << r.name;
        // At 20 ms the whole answer has arrived at once, and the 500 ms after it must bring
        // nothing more.
        clock.advance(1);
        EXPECT_EQ(S(take()), r.answer) << r.name;
        clock.advance(500);
        EXPECT_EQ(S(take()), "") << r.name << ": more than one answer";
    }
}

TEST_F(SimLighting, StatusCarriesThePanelClock) {
    direct();
    clock.advance(1000); // 08:00:01 on 2 March 2026
    const std::string status = " SYSTEM NORMAL - ALL RELAYS OK - NO FAULTS";
    // The status answer starts with ten clock digits, hour, minute, month, day and year, followed
    // by the panel's status text.
    const QByteArray answer = ask(Framed("0101"));
    EXPECT_EQ(S(answer), "0800030226" + status + "*\r\n");
    const auto parsed = ilc::ParsePanelClock(ilc::CleanReply(S(answer)));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->year, 2026);
    EXPECT_EQ(parsed->month, 3);
    EXPECT_EQ(parsed->day, 2);
    EXPECT_EQ(parsed->hour, 8);
    EXPECT_EQ(parsed->minute, 0);
    // Each panel keeps its own offset; the status text is settable (here too short to count).
    TSimPanel& p = bus->panel(2);
    // 86400 + 5400 s is one day and 90 minutes, so 08:00 on the bus clock reads 09:30 and the day
    // digits go from 02 to 03.
    p.clockOffsetSecs = 86400 + 5400;
    p.status = " SHORT";
    EXPECT_EQ(S(ask(Framed("0201"))), "0930030326 SHORT*\r\n");
    p.clockOffsetSecs = 304 * 86400LL + 15 * 3600 + 59 * 60; // to 31 December, 23:59
    EXPECT_EQ(S(ask(Framed("0201"))), "2359123126 SHORT*\r\n");
}

TEST_F(SimLighting, CommandsChangeThePanelState) {
    direct();
    // A reference into the bus; it stays usable because this test never calls makeBus.
    TSimPanel& p = bus->panel(1);
    EXPECT_EQ(S(ask(Framed("0102005"))), S(kAck));
    EXPECT_EQ(S(ask(Framed("0102048"))), S(kAck));
    // Output 5 is index 4, and output 48 is the last character.
    EXPECT_EQ(Outputs(p), "00001" + std::string(42, '0') + "1");
    EXPECT_EQ(S(ask(Framed("0107"))), Outputs(p) + "*\r\n");
    EXPECT_EQ(S(ask(Framed("0103005"))), S(kAck));
    EXPECT_FALSE(p.outputs[4]);
    // A sweep on or off sets all 48 outputs at once.
    EXPECT_EQ(S(ask(Framed("0104"))), S(kAck));
    EXPECT_EQ(Outputs(p), std::string(48, '1'));
    EXPECT_EQ(S(ask(Framed("0105"))), S(kAck));
    EXPECT_EQ(Outputs(p), std::string(48, '0'));
    // A memory write reads back; its neighbours keep the pattern.
    EXPECT_EQ(S(ask(Framed("013000100102AB"))), S(kAck));
    // Reading four bytes from 0F returns the untouched 0F, the written 02 and AB at 10 and 11, and
    // the untouched 12; count 01 in the write means two bytes.
    EXPECT_EQ(S(ask(Framed("0131000F03"))),
              MemoryHex(1, 0x0F, 1) + "02AB" + MemoryHex(1, 0x12, 1) + "*\r\n");
    EXPECT_EQ(S(ask(Framed("0130FFFE01a0ff"))), S(kAck));
    // Lower-case data is stored and read back upper-case.
    EXPECT_EQ(S(ask(Framed("0131FFFE01"))), "A0FF*\r\n");
    // A rejected write changes nothing.
    EXPECT_EQ(S(ask(Framed("0130002001AB"))), S(kNak));
    // Count 01 asks for two bytes but only AB follows, so the write was refused and 0x20 keeps its
    // starting byte.
    EXPECT_EQ(S(ask(Framed("0131002000"))), MemoryHex(1, 0x20, 1) + "*\r\n");
    // Timer writes are recorded; the read (62) is not a write.
    EXPECT_EQ(S(ask(Framed("0160A1B2C3"))), S(kAck));
    EXPECT_EQ(S(ask(Framed("016203"))), "TIMER 03 ON 07:00 OFF 18:00 MTWTF--*\r\n");
    // Only the write (60) is kept, as its whole body.
    ASSERT_EQ(p.timerWrites.size(), 1);
    EXPECT_EQ(S(p.timerWrites[0]), "0160A1B2C3");
    // Other panels keep their own state and memory pattern.
    EXPECT_EQ(Outputs(bus->panel(2)), std::string(48, '0'));
    // The starting pattern depends on the panel, so panel 2's memory differs from panel 1's; count
    // 0F reads 16 bytes.
    EXPECT_NE(TSimPanel::InitialByte(1, 0x40), TSimPanel::InitialByte(2, 0x40));
    EXPECT_EQ(S(ask(Framed("023100400F"))), MemoryHex(2, 0x40, 16) + "*\r\n");
}

TEST_F(SimLighting, AnswersWhileTheLineIsHeldMatchTheDirectOnes) {
    bus->setPacing(false);
    takeLine();
    EXPECT_EQ(S(ask(Framed("0183"))), "48*\r\n");
    EXPECT_EQ(S(ask(B(ilc::PollInputsRequest(2)))), std::string(48, '0') + "*\r\n");
    EXPECT_EQ(S(ask(Framed("0102001"))), S(kAck));
    EXPECT_TRUE(bus->panel(1).outputs[0]);
    // Even with 300 ms to answer, absent panel 3 stays silent while the line is held.
    EXPECT_EQ(S(ask(Framed("0391"), 300)), "") << "an absent panel answered";
}

// ---- The request stream ---------------------------------------------------------------------

TEST_F(SimLighting, RequestSplitAtEveryOffsetIsAnsweredOnce) {
    const QByteArray wire = Framed("0191");
    // Every cut point from 1 to one before the end; the bus is rebuilt each time so the request
    // log holds only this request, and the first piece alone must bring no answer within 30 ms.
    for (qsizetype cut = 1; cut < wire.size(); ++cut) {
        makeBus();
        direct();
        got.clear();
        driver.write(wire.left(cut));
        clock.advance(30);
        EXPECT_TRUE(got.isEmpty()) << "cut " << cut;
        driver.write(wire.mid(cut));
        clock.advance(30);
        EXPECT_EQ(S(take()), "Lobby*\r\n") << "cut " << cut;
        ASSERT_EQ(bus->requests().size(), 1u) << "cut " << cut;
        EXPECT_EQ(S(bus->requests()[0].raw), S(wire)) << "cut " << cut;
    }
}

TEST_F(SimLighting, ByteByByteWithNoiseBetweenRequests) {
    direct();
    cable.setChunking(1, 1);
    // Noise before and between requests includes a bare plus, stray colon, star, hash and bracket,
    // and eight-bit bytes; exactly three requests are still found, and the byte log keeps every
    // byte as it arrived, noise included.
    const QByteArray wire = QByteArray("noise\r\n\x01+") + Framed("0191") + "xx:*#[" +
                            Framed("0183") + "\xFE\x80" + B(ilc::PollOutputsRequest(2));
    driver.write(wire);
    clock.advance(500);
    // Answers come back in request order.
    EXPECT_EQ(S(take()), "Lobby*\r\n48*\r\n" + std::string(48, '0') + "*\r\n");
    ASSERT_EQ(bus->requests().size(), 3u);
    // framed is true for the requests with the lead byte and false for the poll, which has none.
    EXPECT_TRUE(bus->requests()[0].framed);
    EXPECT_EQ(S(bus->requests()[2].raw), ilc::PollOutputsRequest(2));
    EXPECT_FALSE(bus->requests()[2].framed);
    EXPECT_EQ(S(bus->byteLog()), S(wire));
}

TEST_F(SimLighting, CutRequestIsDroppedAndTheNextOneServed) {
    direct();
    // "+[" restarts: the cut request is dropped whole.
    EXPECT_EQ(S(ask(QByteArray("\xFF+[0107") + Framed("0191"))), "Lobby*\r\n");
    // A frame whose ":" never comes is given up once it is too long to be a request.
    QByteArray junk = "\xFF+[01";
    junk += QByteArray(3000, 'A');
    // 3000 characters after the frame start are far past the longest request, so the frame is
    // abandoned without an answer and its bytes are counted as discarded.
    EXPECT_EQ(S(ask(junk)), "");
    EXPECT_EQ(S(ask(Framed("0183"))), "48*\r\n");
    EXPECT_GE(bus->discardedBytes(), 3000);
    // Noise alone never grows into a request.
    EXPECT_EQ(S(ask(QByteArray(5000, '~'))), "");
    EXPECT_EQ(S(ask(Framed("0191"))), "Lobby*\r\n");
    // Three requests in all, the two 0191 and the 0183; neither the cut frame, the junk nor the
    // noise is logged.
    EXPECT_EQ(bus->requests().size(), 3u);
}

TEST_F(SimLighting, LogsRecordRequestsBodiesAndBytes) {
    bus->setPacing(false);
    // Waits for the first token so the star below comes after it, as the driver's answer to the
    // token.
    clock.advance(50);
    driver.write("*");
    takeLine();
    ask(Framed("0107"));
    ask(B(ilc::PollInputsRequest(2)));
    ask(Framed("0391"));
    ask(B(ilc::LineRelease()));
    const auto& r = bus->requests();
    // Five requests: line request, 0107, the inputs poll of panel 2, 0391 to absent panel 3, and
    // the release; the lone star is counted, not logged.
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].kind, TSimRequest::Kind::LineRequest);
    EXPECT_EQ(S(r[0].raw), ilc::LineRequest());
    EXPECT_TRUE(r[0].framed);
    EXPECT_EQ(r[1].kind, TSimRequest::Kind::Panel);
    EXPECT_EQ(S(r[1].raw), ilc::FrameRequest("0107"));
    EXPECT_EQ(S(r[1].body), "0107");
    EXPECT_EQ(S(r[1].check), "DD");
    EXPECT_TRUE(r[1].checksumOk);
    EXPECT_TRUE(r[1].arbitrated);
    EXPECT_EQ(r[1].panel, 1);
    // Polls log two dashes as their check.
    EXPECT_EQ(S(r[2].check), "--");
    EXPECT_EQ(r[2].panel, 2);
    EXPECT_EQ(r[3].panel, 3);
    EXPECT_EQ(r[4].kind, TSimRequest::Kind::LineRelease);
    EXPECT_EQ(S(bus->panel(1).bodies.join(',')), "0107");
    EXPECT_EQ(S(bus->panel(2).bodies.join(',')), "0209");
    EXPECT_EQ(S(bus->panel(3).bodies.join(',')), "0391") << "absent panels log what reached them";
    EXPECT_EQ(S(bus->byteLog()), "*" + ilc::LineRequest() + ilc::FrameRequest("0107") +
                                     ilc::PollInputsRequest(2) + ilc::FrameRequest("0391") +
                                     ilc::LineRelease());
    // The sent log starts with the token that was waited for and the ack of the grant.
    EXPECT_TRUE(bus->sentLog().startsWith(kToken + kAck));
    // clearLogs empties the request, byte and per-panel body logs and zeroes the handshake
    // counters.
    bus->clearLogs();
    EXPECT_TRUE(bus->requests().empty());
    EXPECT_TRUE(bus->byteLog().isEmpty());
    EXPECT_TRUE(bus->panel(1).bodies.isEmpty());
    EXPECT_EQ(bus->lineRequests() + bus->grants() + bus->lineReleases() + bus->strayStars(), 0);
}

// ---- Fault knobs ----------------------------------------------------------------------------

TEST_F(SimLighting, FaultKnobsShapeTheAnswers) {
    // Each row rebuilds the bus, sets one fault on panel 1 and waits 500 ms for the full answer.
    struct Row {
        const char* name;
        std::function<void(TSimPanel&)> fault;
        QByteArray wire;
        std::string answer;
    };
    const std::string name60 = "Lobby ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZAB";
    // From the rows: silent stays quiet even for a bad checksum; rejecting refuses polls too;
    // wrongLength makes output, input and memory data one character short (47 of 48, 7 of 8 hex
    // digits) but leaves the name alone; noise comes before the answer, a rejection included;
    // ioCount99 reports 99; longName answers a 60-character name.
    const Row rows[] = {
        {"silent", [](TSimPanel& p) { p.silent = true; }, Framed("0191"), ""},
        {"silent_bad_checksum", [](TSimPanel& p) { p.silent = true; }, B("\xFF+[0191FF:"), ""},
        {"rejecting", [](TSimPanel& p) { p.rejecting = true; }, Framed("0191"), "#\r\n"},
        {"rejecting_poll", [](TSimPanel& p) { p.rejecting = true; }, B(ilc::PollInputsRequest(1)),
         "#\r\n"},
        {"wrong_length_outputs", [](TSimPanel& p) { p.wrongLength = true; }, Framed("0107"),
         std::string(47, '0') + "*\r\n"},
        {"wrong_length_inputs", [](TSimPanel& p) { p.wrongLength = true; },
         B(ilc::PollInputsRequest(1)), std::string(47, '0') + "*\r\n"},
        {"wrong_length_memory", [](TSimPanel& p) { p.wrongLength = true; }, Framed("0131000003"),
         MemoryHex(1, 0, 4).substr(0, 7) + "*\r\n"},
        {"wrong_length_name_unchanged", [](TSimPanel& p) { p.wrongLength = true; }, Framed("0191"),
         "Lobby*\r\n"},
        {"noise", [](TSimPanel& p) { p.noise = sim::kDefaultNoise; }, Framed("0191"),
         std::string(sim::kDefaultNoise) + "Lobby*\r\n"},
        {"noise_before_rejection",
         [](TSimPanel& p) {
             p.noise = "~~";
             p.rejecting = true;
         },
         Framed("0191"), "~~#\r\n"},
        {"io99", [](TSimPanel& p) { p.ioCount99 = true; }, Framed("0183"), "99*\r\n"},
        {"long_name", [](TSimPanel& p) { p.longName = true; }, Framed("0191"), name60 + "*\r\n"},
    };
    for (const Row& r : rows) {
        makeBus();
        direct();
        r.fault(bus->panel(1));
        EXPECT_EQ(S(ask(r.wire, 500)), r.answer) << r.name;
    }
    EXPECT_EQ(name60.size(), 60u);
    // The noise has none of the protocol's own characters.
    for (char c : std::string(sim::kDefaultNoise)) {
        EXPECT_EQ(std::string("*#[+:\r\n").find(c), std::string::npos) << static_cast<int>(c);
    }
}

TEST_F(SimLighting, OversizedAnswersCarryMoreThanAThousandBytes) {
    direct();
    bus->panel(1).oversized = true;
    const QByteArray name = ask(Framed("0191"));
    EXPECT_GT(name.size(), 1000);
    EXPECT_TRUE(name.endsWith("Lobby*\r\n"));
    // The padding holds no star: the only one is the terminator, three characters from the end.
    EXPECT_EQ(name.indexOf('*'), name.size() - 3);
    const QByteArray ack = ask(Framed("0102001"));
    EXPECT_GT(ack.size(), 1000);
    EXPECT_TRUE(ack.endsWith(kAck));
    // Rejections are not padded.
    EXPECT_EQ(S(ask(Framed("0199"))), S(kNak)) << "rejections stay short";
}

TEST_F(SimLighting, LatePanelAnswersAfterItsOwnDelay) {
    direct();
    // lateMs replaces the 20 ms reply delay for panel 1 only: nothing at 299 ms, the answer at
    // 300.
    bus->panel(1).lateMs = 300;
    EXPECT_EQ(S(ask(Framed("0191"), 299)), "");
    clock.advance(1);
    EXPECT_EQ(S(take()), "Lobby*\r\n");
    // Other panels keep the bus delay.
    EXPECT_EQ(S(ask(Framed("0291"), 20)), "Panel 02*\r\n");
}

TEST_F(SimLighting, CountedFaultsWearOff) {
    direct();
    TSimPanel& p = bus->panel(1);
    // rejectNext and silentNext count down one request each; rejected and silenced requests still
    // reach the panel's body log, so all five bodies are there.
    p.rejectNext = 2;
    EXPECT_EQ(S(ask(Framed("0107"))), S(kNak));
    EXPECT_EQ(S(ask(Framed("0107"))), S(kNak));
    EXPECT_EQ(S(ask(Framed("0107"))), std::string(48, '0') + "*\r\n");
    p.silentNext = 1;
    EXPECT_EQ(S(ask(Framed("0191"))), "");
    EXPECT_EQ(S(ask(Framed("0191"))), "Lobby*\r\n");
    EXPECT_EQ(p.bodies.size(), 5);
}

// ---- Pacing ---------------------------------------------------------------------------------

TEST_F(SimLighting, AnswersArePacedAtTheBaudRate) {
    direct();
    bus->setPacing(true);
    bus->setBaudRate(9600);
    // 51 characters at 9600 baud take 53.1 ms; each arrives once its last bit has gone.
    driver.write(Framed("0107"));
    // The answer starts 20 ms after the request; a character is ten bits, 1.04 ms at 9600 baud.
    // The first completes at 21.04 ms, so it shows at 22; at 73 ms, 53 ms into the answer, 50
    // characters are done (50 take 52.1 ms, 51 take 53.1), and at 74 all of them.
    clock.advance(21);
    EXPECT_EQ(got.size(), 0);
    clock.advance(1); // 22: the first character (1.04 ms) is complete
    EXPECT_EQ(got.size(), 1);
    clock.advance(51); // 73: 53 ms into the answer, 50 characters
    EXPECT_EQ(got.size(), 50);
    clock.advance(1); // 74: all of it
    EXPECT_EQ(S(take()), std::string(48, '0') + "*\r\n");

    // Two answers queued back to back share the line: the second follows the first.
    bus->setBaudRate(1200);
    // At 1200 baud a character takes 8.33 ms; both answers are due at 20 ms, but the second waits
    // for the first. Lobby's 8 characters end at 86.7 ms; at 178 ms, 158 ms in, 18 characters are
    // through, 10 of them the second answer's, and at 179 the last has gone.
    driver.write(Framed("0191") + Framed("0291"));
    clock.advance(20 + 67); // 8 characters at 1200 baud: 66.7 ms
    EXPECT_EQ(S(take()), "Lobby*\r\n");
    clock.advance(91); // 11 more characters: 158.3 ms from the start
    EXPECT_EQ(got.size(), 10);
    clock.advance(1);
    EXPECT_EQ(S(take()), "Panel 02*\r\n");
}

TEST_F(SimLighting, TokensArePacedToo) {
    // A character takes 4.17 ms at 2400 baud and the token is due at 50 ms, so at 83 ms seven
    // characters are complete and the eighth completes at 83.3.
    bus->setBaudRate(2400);
    // 8 characters at 2400 baud: 33.3 ms after the token's time.
    clock.advance(83);
    EXPECT_EQ(got.size(), 7);
    clock.advance(1);
    EXPECT_EQ(S(take()), S(kToken));
}

// ---- Links ----------------------------------------------------------------------------------

TEST_F(SimLighting, DriverEndClosedAndReopenedIsServedAgain) {
    bus->setPacing(false);
    takeLine();
    // Closing the driver's end leaves the bus running; with no more requests the hold lapses
    // within the 6000 ms.
    driver.close();
    clock.advance(6000); // the driver is gone: its hold lapses
    EXPECT_FALSE(bus->lineHeld());
    ASSERT_TRUE(driver.openOnDevice(cable.end(0)));
    got.clear();
    // After reopening, a token reaches the driver within 50 ms.
    clock.advance(50);
    EXPECT_EQ(S(take()), S(kToken));
    takeLine();
    EXPECT_EQ(S(ask(Framed("0191"))), "Lobby*\r\n");
    // A request cut by the close does not spoil the next one.
    driver.write(QByteArray("\xFF+[01"));
    driver.close();
    ASSERT_TRUE(driver.openOnDevice(cable.end(0)));
    // The new request's own +[ replaces the cut frame, as in the cut-request test.
    EXPECT_EQ(S(ask(Framed("0183"))), "48*\r\n");
}

TEST_F(SimLighting, BehindTheSimulatedModem) {
    // The fixture's bus is dropped so the port serves only the modem and the bus behind it.
    bus.reset();
    sim::TSimModem modem(&simPort);
    modem.setAnswerMs(100);
    // The bus is reached only through a call to the given number, and panel 7 is the only panel
    // added to it.
    std::unique_ptr<TSimLightingBus> remote =
        sim::AttachLightingBus(modem, QStringLiteral("5551234"));
    remote->addPanel(7, "Roof");
    remote->setPacing(false);
    clock.advance(500);
    EXPECT_EQ(S(take()), "") << "tokens reached the driver before a call";
    driver.write("ATD5551234\r");
    clock.advance(150);
    const QByteArray connected = take();
    EXPECT_TRUE(connected.contains("CONNECT"));
    // Once connected, the remote bus's tokens follow the modem's CONNECT text.
    EXPECT_TRUE(connected.endsWith(kToken)) << "no tokens in the call";
    EXPECT_EQ(S(ask(B(ilc::LineRequest()))), S(kAck));
    EXPECT_EQ(S(ask(Framed("0791"))), "Roof*\r\n");
    EXPECT_EQ(S(ask(Framed("0783"))), "48*\r\n");
    EXPECT_EQ(remote->panel(7).bodies.size(), 2);
    // Hang-up: the line is free again for the next call.
    clock.advance(600);
    driver.write("+++");
    clock.advance(600);
    driver.write("ATH\r");
    clock.advance(50);
    EXPECT_FALSE(modem.inCall());
    EXPECT_FALSE(remote->lineHeld());
}
