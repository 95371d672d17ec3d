// What the BACnet window's diagnostics see of its link on virtual time against a scripted
// device: the counters of the poll's exchanges, the datagrams' octets, frames it refuses, and the
// times of each point's last good read and last try.
#include "BACnetSiteFixture.h"

namespace vnt::test {
namespace {

namespace bn = vnt::bacnet;

const QString kTrue = QStringLiteral("COMMANDSTATUS=TRUE");

class BACnetDiagnostics : public BACnetSiteFixture {
protected:
    bool untilCycles(long cycles, qint64 mostMs = 120000) {
        for (qint64 t = 0; t < mostMs; ++t) {
            if (window()->PollCycles >= cycles)
                return true;
            clock.advance(1);
        }
        return false;
    }
    const TLinkCounters& counters() { return window()->Diagnostics().counters(); }
    // Every octet the window counted is one the link carried.
    void expectOctetsOfTheLink() {
        EXPECT_EQ(counters().BytesOut, link.octetsOut);
        EXPECT_EQ(counters().BytesIn, link.octetsIn);
    }
};

TEST_F(BACnetDiagnostics, NamesItsLinkAndTracesBACnetIp) {
    openClient({S("DESCRIPTION=Plant")});
    EXPECT_EQ(window()->LinkName(), QStringLiteral("UDP 0.0.0.0:47808"));
    EXPECT_EQ(window()->Diagnostics().traceEncoding(), TTraceEncoding::BacnetIp);
    window()->Connection.LocalHost = QStringLiteral("127.0.0.1");
    window()->Connection.UdpPort = 47809;
    EXPECT_EQ(window()->LinkName(), QStringLiteral("UDP 127.0.0.1:47809"));
    // Opening the site announced us (I-Am, Who-Is, I-Am-Router-To-Network) and the device
    // answers with its I-Am a moment later: octets both ways, none of them requests or answers.
    ticks(1);
    EXPECT_GT(counters().BytesOut, 0u);
    EXPECT_GT(counters().BytesIn, 0u);
    expectOctetsOfTheLink();
    EXPECT_EQ(counters().Requests, peer.requests.size());
    EXPECT_EQ(counters().Answers, counters().Requests);
}

TEST_F(BACnetDiagnostics, ADeviceThatFallsSilentAndComesBack) {
    peer.readMultiple = true;
    TVntDeviceDriver* client = openClient();
    const QString ain1 = at("AIN#1");
    ASSERT_EQ(sendPoints(client, {ain1, at("AIN#2")}).value(0), kTrue);
    TBACnetForm* w = window();
    const qint64 before = Clock::instance().wallMs();
    ASSERT_TRUE(untilCycles(2));

    // Every confirmed request the device took was one the counters saw, and each got its answer.
    EXPECT_EQ(counters().Requests, peer.requests.size());
    EXPECT_EQ(counters().Answers, counters().Requests);
    EXPECT_EQ(counters().Timeouts, 0u);
    EXPECT_EQ(counters().Retries, 0u);
    EXPECT_EQ(counters().BadFrames(), 0u);
    expectOctetsOfTheLink();
    const TPointData* p = w->PointTable.find(ain1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Quality, TPointQuality::Good);
    EXPECT_GE(p->LastGoodMs, before);
    EXPECT_LE(p->LastGoodMs, Clock::instance().wallMs());
    EXPECT_EQ(p->LastTryMs, p->LastGoodMs);
    const qint64 lastGood = p->LastGoodMs;

    // The device falls silent: the next read goes out twice (a timeout of 1 s, one retry) and
    // is given up.
    peer.silent = true;
    const TLinkCounters quiet = counters();
    for (int i = 0; i < 60000 && p->FailCount == 0; ++i)
        clock.advance(1);
    ASSERT_GT(p->FailCount, 0);
    EXPECT_EQ(counters().Timeouts, quiet.Timeouts + 1);
    EXPECT_EQ(counters().Retries, quiet.Retries + 1);
    EXPECT_EQ(counters().Requests, quiet.Requests + 2);
    EXPECT_EQ(counters().Answers, quiet.Answers);
    EXPECT_EQ(p->Quality, TPointQuality::Failed);
    EXPECT_EQ(p->LastGoodMs, lastGood);
    EXPECT_GT(p->LastTryMs, lastGood);
    EXPECT_EQ(counters().Requests, peer.requests.size());
    expectOctetsOfTheLink();

    // It answers again: the point reads well at the next cycle.
    peer.silent = false;
    const long cycles = w->PollCycles;
    ASSERT_TRUE(untilCycles(cycles + 2));
    EXPECT_EQ(p->Quality, TPointQuality::Good);
    EXPECT_GT(p->LastGoodMs, lastGood);
    EXPECT_EQ(counters().Requests, peer.requests.size());
    EXPECT_EQ(counters().Answers + counters().Timeouts * 2, counters().Requests);
}

TEST_F(BACnetDiagnostics, RefusedDatagramsAreCountedByKind) {
    openClient();
    const TLinkCounters start = counters();
    struct Case {
        const char* name;
        bn::Octets datagram;
        quint64 length, mismatch;
    };
    const Case cases[] = {
        // The BVLC length says nine octets, six came.
        {"cut short", hex("81 0a 00 09 01 00"), 1, 0},
        {"no BVLL", hex("45 00 00 04"), 1, 0},
        // An NPDU whose DNET is cut off.
        {"bad NPDU", bn::EncodeBvll(false, hex("01 20 00")), 1, 0},
        // A ComplexACK cut off after its invoke ID.
        {"bad APDU", bn::EncodeBvll(false, hex("01 00 30 05")), 1, 0},
        // A well-formed answer to a request we never sent.
        {"unknown invoke ID", bn::EncodeBvll(false, hex("01 00 20 e1 0f")), 0, 1},
        // Foreign-device management is well formed, just not ours to take.
        {"register foreign device", hex("81 05 00 06 00 3c"), 0, 0},
    };
    quint64 length = start.BadLength;
    quint64 mismatch = start.Mismatch;
    for (const Case& c : cases) {
        link.injectDatagram(c.datagram);
        length += c.length;
        mismatch += c.mismatch;
        EXPECT_EQ(counters().BadLength, length) << c.name;
        EXPECT_EQ(counters().Mismatch, mismatch) << c.name;
    }
    EXPECT_EQ(counters().BadChecksum, 0u);
    EXPECT_EQ(counters().Requests, start.Requests);
    expectOctetsOfTheLink();
}

} // namespace
} // namespace vnt::test
