/*
 * Runs two point-to-point data links against each other over two socat pseudo-terminal pairs, with
 * the test process relaying every octet between the two relay ends. Octets read at a relay port
 * are cut into frames by that side's RawFrameSplitter, and forward asks the script what happens to
 * each frame before writing it, unchanged or altered, to the other relay port. Frames are counted
 * per direction and type, and that count is the index the script gets, so a test can pick exactly
 * which occurrence to drop, repeat, corrupt or delay. Both links' received data and log lines are
 * collected for the checks, and SetUp must finish before any link connects.
 */
#include "BACnetDataLinkPTP.h"
#include "ComPort.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <map>

using namespace vnt::bacnet;

// Two of our point-to-point links over real pseudo-terminals (socat), with a scripted peer in
// the middle of the line that drops, repeats, corrupts and delays frames:
//
//   link A - pty a1 = a2 - relay - b2 = b1 pty - link B
namespace {

// Creates the application object on the first call and returns the same one afterwards. argc and
// argv are static because QCoreApplication keeps referring to them for its whole lifetime.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "bacnet_ptp_socat_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Cuts the raw line stream into frames (preamble to data CRC, escapes included) and other
// octets (the "BACnet" trigger text), without changing a single octet.
class RawFrameSplitter {
public:
    // One piece of the line stream: either a whole frame with its decoded type, or octets outside
    // any frame. raw always holds the octets exactly as they arrived, escapes included.
    struct Unit {
        bool frame = false;
        std::uint8_t type = 0;
        std::size_t dataStart = 0; // raw offset of the first data octet
        QByteArray raw;
    };
    using Sink = std::function<void(const Unit&)>;

    // State is kept between calls, so a frame split over several reads still comes out as one unit
    // once its last octet arrives.
    void feed(const QByteArray& bytes, const Sink& sink) {
        for (char c : bytes)
            octet(static_cast<std::uint8_t>(c), sink);
    }

private:
    // Idle waits for 0x55, Preamble needs 0xFF next, Header decodes four octets (type, two length
    // octets, one more), and Data counts the data length plus two CRC octets. A 0x55 not followed
    // by 0xFF is handed on as plain octets, and the splitter goes back to Idle.
    void octet(std::uint8_t b, const Sink& sink) {
        switch (state_) {
        case State::Idle:
            if (b == 0x55) {
                unit_ = Unit{};
                unit_.raw.append(char(b));
                state_ = State::Preamble;
            } else {
                sink(Unit{false, 0, 0, QByteArray(1, char(b))});
            }
            return;
        case State::Preamble:
            unit_.raw.append(char(b));
            if (b == 0xFF) {
                state_ = State::Header;
                index_ = 0;
                escape_ = false;
            } else {
                sink(Unit{false, 0, 0, unit_.raw});
                state_ = State::Idle;
            }
            return;
        case State::Header: {
            unit_.raw.append(char(b));
            // 0x10 marks an escape: it is kept in raw but not counted, and the next header octet
            // has its top bit cleared. Example: raw 10 D5 decodes to 0x55.
            if (b == 0x10) {
                escape_ = true;
                return;
            }
            const std::uint8_t v = escape_ ? std::uint8_t(b & 0x7F) : b;
            escape_ = false;
            header_[index_++] = v;
            if (index_ < 4)
                return;
            unit_.frame = true;
            unit_.type = header_[0];
            // The length is big-endian in the second and third header octets: 00 0C gives 12 data
            // octets.
            need_ = (std::size_t{header_[1]} << 8) | header_[2];
            unit_.dataStart = static_cast<std::size_t>(unit_.raw.size());
            // A frame with no data ends at its header, and no data CRC follows.
            if (need_ == 0) {
                sink(unit_);
                state_ = State::Idle;
            } else {
                // Two more octets are counted for the data CRC, so a 12-octet frame needs 14
                // counted octets.
                need_ += 2;
                state_ = State::Data;
            }
            return;
        }
        case State::Data:
            unit_.raw.append(char(b));
            // An escape octet counts only together with the octet after it, so an escaped pair
            // lowers need_ once. Data octets are not decoded, because the relay only needs to know
            // where frames end.
            if (b == 0x10 && !escape_) {
                escape_ = true;
                return;
            }
            escape_ = false;
            if (--need_ == 0) {
                sink(unit_);
                state_ = State::Idle;
            }
            return;
        }
    }

    enum class State { Idle, Preamble, Header, Data };
    State state_ = State::Idle;
    Unit unit_;
    std::uint8_t header_[4] = {};
    int index_ = 0;
    std::size_t need_ = 0;
    bool escape_ = false;
};

// What the relay does with one frame: send it on, swallow it, send it twice in a row, flip one bit
// of its first data octet, or hold it back for six seconds.
enum class Fate { Pass, Drop, Repeat, Corrupt, Delay };

class PtpOverSocat : public testing::Test {
protected:
    // Starts one socat per line, joining two pseudo-terminals whose paths are symlinks in the
    // temporary directory. The relay end is opened here, and the other end is left for the link
    // under test.
    void SetUp() override {
        app();
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            GTEST_FAIL() << "socat is needed for this test";
        ASSERT_TRUE(dir_.isValid());
        for (int i = 0; i < 2; ++i) {
            const QString end1 = dir_.filePath(QStringLiteral("line%1-link").arg(i));
            const QString end2 = dir_.filePath(QStringLiteral("line%1-relay").arg(i));
            socat_[i].start(QStringLiteral("socat"),
                            {QStringLiteral("pty,raw,echo=0,link=") + end1,
                             QStringLiteral("pty,raw,echo=0,link=") + end2});
            ASSERT_TRUE(socat_[i].waitForStarted(5000));
            // socat creates the symlinks some time after its process starts, so the relay port
            // cannot be opened until both exist.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return QFileInfo::exists(end1) && QFileInfo::exists(end2); }, 10000));
            linkPath_[i] = end1;
            relay_[i].setDevicePath(end2);
            ASSERT_TRUE(relay_[i].open()) << relay_[i].errorString().toStdString();
        }
        for (int from = 0; from < 2; ++from) {
            // Octets read at relay port `from` came from that side's link, so they go through that
            // side's splitter and on to the other relay port.
            QObject::connect(&relay_[from], &vnt::TComPort::dataAvailable, &relay_[from],
                             [this, from](const QByteArray& data) {
                                 splitter_[from].feed(
                                     data, [this, from](const auto& unit) { forward(from, unit); });
                             });
        }
        for (int side = 0; side < 2; ++side) {
            links[side].SetDevicePath(linkPath_[side]);
            links[side].SetBaudRate(TBACnetPTPBaudRate::br38400);
            // Only the data of each received frame is kept, in arrival order, for comparison with
            // what was sent.
            links[side].OnReceive = [this, side](TBACnetDataLink&, const FrameRecord& f) {
                received[side].push_back(f.data);
            };
            links[side].OnLog = [this, side](TBACnetDataLink&, const std::string& t, int) {
                logs[side].push_back(t);
            };
        }
    }

    // Ports are closed before socat is killed, so no port is still open when its pseudo-terminal
    // goes away.
    void TearDown() override {
        for (auto& l : links)
            l.port().close();
        for (auto& r : relay_)
            r.close();
        for (auto& p : socat_) {
            p.kill();
            p.waitForFinished(5000);
        }
    }

    // The scripted peer: decides the fate of every frame passing from `from` to the other end.
    void forward(int from, const RawFrameSplitter::Unit& unit) {
        const int to = 1 - from;
        Fate fate = Fate::Pass;
        // Only frames are counted and scripted; other octets always pass. The index starts at 0
        // for each direction and frame type and includes retransmissions, so index 1 of Data0 and
        // index 1 of Data1 are two different frames.
        if (unit.frame) {
            const int index = seen_[{from, unit.type}]++;
            if (script)
                fate = script(from, unit.type, index);
        }
        QByteArray raw = unit.raw;
        switch (fate) {
        case Fate::Pass:
            relay_[to].write(raw);
            break;
        case Fate::Drop:
            ++dropped;
            break;
        case Fate::Repeat:
            relay_[to].write(raw + raw);
            break;
        case Fate::Corrupt:
            // dataStart is the raw offset just past the header, so XOR 0x20 changes the first data
            // octet on the wire while both CRCs stay as they were.
            raw[static_cast<qsizetype>(unit.dataStart)] =
                char(raw[static_cast<qsizetype>(unit.dataStart)] ^ 0x20);
            relay_[to].write(raw);
            break;
        case Fate::Delay:
            ++delayed;
            // The copy is written 6000 ms later. At that moment the receiving side's duplicate
            // count is stored, so the test can tell whether the late frame was then taken as a
            // duplicate.
            QTimer::singleShot(6000, &relay_[to], [this, to, raw] {
                relay_[to].write(raw);
                --delayed;
                duplicatesBeforeLate[to] = duplicates(to);
            });
            break;
        }
    }

    // Counts one side's log lines that end with the suffix; the checks match on the text after the
    // closing bracket.
    int count(int side, const std::string& suffix) const {
        int n = 0;
        for (const auto& l : logs[side]) {
            if (l.size() >= suffix.size() &&
                l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0)
                ++n;
        }
        return n;
    }

    int duplicates(int side) const {
        return count(side, "] Duplicate0(RD)") + count(side, "] Duplicate1(RD)");
    }

    // Decides each frame's fate; when empty, every frame passes.
    std::function<Fate(int from, std::uint8_t type, int index)> script;
    TBACnetDataLinkPTP links[2];
    std::vector<Octets> received[2];
    std::vector<std::string> logs[2];
    int dropped = 0;
    int delayed = 0; // frames held back by the peer, not yet sent on
    // For each receiving side, its duplicate count at the moment the delayed frame was finally
    // sent on.
    int duplicatesBeforeLate[2] = {};

private:
    QTemporaryDir dir_;
    QProcess socat_[2];
    QString linkPath_[2];
    vnt::TComPort relay_[2];
    RawFrameSplitter splitter_[2];
    // Frames seen so far for each (direction, frame type); the value before the increment is the
    // index given to the script.
    std::map<std::pair<int, int>, int> seen_;
};

bool isData(std::uint8_t type) {
    return type == Data0 || type == Data1;
}

// Data frames from A are scripted per type: for each of Data0 and Data1, index 1 is dropped, 3
// repeated, 5 corrupted and 7 delayed. B's acknowledgement of index 4 of either XOn type is
// dropped. The ten messages must still reach B exactly once and in order.
TEST_F(PtpOverSocat, DeliversOnceAndInOrderOverABadLine) {
    script = [](int from, std::uint8_t type, int index) {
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
        if (from == 1 && (type == DataAck0XOn || type == DataAck1XOn) && index == 4)
            return Fate::Drop;
        return Fate::Pass;
    };
    ASSERT_TRUE(links[1].Listen());
    ASSERT_TRUE(links[0].Connect(true));
    EXPECT_TRUE(QTest::qWaitFor([&] { return links[1].Connected(); }, 5000));

    std::vector<Octets> toB;
    std::vector<Octets> toA;
    for (int i = 0; i < 10; ++i) {
        // Each message carries the escape octet and the preamble octets, so the links must escape
        // them and the splitter must read through the escapes.
        toB.push_back("a to b #" + std::to_string(i) + " \x10\x11\x13\x55\xff");
        FrameRecord f;
        f.data = toB.back();
        ASSERT_TRUE(links[0].SendFrame(f));
    }
    for (int i = 0; i < 3; ++i) {
        toA.push_back("b to a #" + std::to_string(i));
        FrameRecord f;
        f.data = toA.back();
        ASSERT_TRUE(links[1].SendFrame(f));
    }
    // Waits only until enough messages have arrived. The exact contents are compared afterwards,
    // so extra or reordered messages still fail there.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return received[1].size() >= toB.size() && received[0].size() >= toA.size(); },
        90000))
        << received[1].size() << " of " << toB.size();
    // The delayed frame and any late repeats arrive as duplicates, never as new data: once the
    // peer has sent it on, wait for link B to take it (as a duplicate, or wrongly as data), at
    // most as long as the delay (a link that drops it without a word is seen at the bound).
    EXPECT_TRUE(QTest::qWaitFor([&] { return delayed == 0; }, 7000));
    // The result is not checked. A duplicate log or a silent drop both end the wait, and a copy
    // wrongly delivered as data fails the equality below.
    [[maybe_unused]] const bool lateTaken = QTest::qWaitFor(
        [&] {
            return duplicates(1) > duplicatesBeforeLate[1] || received[1].size() > toB.size();
        },
        7000);
    EXPECT_EQ(received[1], toB);
    EXPECT_EQ(received[0], toA);
    EXPECT_GE(count(0, "] Retry(TP)"), 3);
    EXPECT_GE(count(1, "] BadData0(RR)") + count(1, "] BadData1(RR)"), 1);
    EXPECT_GE(count(1, "] Duplicate0(RD)") + count(1, "] Duplicate1(RD)"), 1);
    // Counts the dropped data frames and the dropped acknowledgement.
    EXPECT_GE(dropped, 2);

    // A's own state must be Disconnected as soon as the call returns, and B must notice within
    // five seconds.
    links[0].Connect(false);
    EXPECT_EQ(links[0].machines().connectionState(), PtpConnectionState::Disconnected);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !links[1].Connected(); }, 5000));
}

} // namespace
