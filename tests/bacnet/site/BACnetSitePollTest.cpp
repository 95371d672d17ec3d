// The BACnet window's poller on virtual time against scripted devices: its pace (each request
// follows the previous answer at once, ReadPropertyMultiple where the device takes it, several
// devices at once, the site's rate cap), what it does with a refused, partly failed or too long
// answer, and a host command's turn on a busy site.
#include "BACnetSiteFixture.h"

#include <set>

namespace vnt::test {
namespace {

namespace bn = vnt::bacnet;
using P = bn::test::ScriptedPeer;

const QString kTrue = QStringLiteral("COMMANDSTATUS=TRUE");
const bn::Octets kSecondMac = hex("7f 00 00 04 ba c0");

QStringList Cmd(const char* name, QStringList more = {}) {
    more.prepend(QStringLiteral("COMMAND=") + QString::fromLatin1(name));
    return more;
}

QString AddressOn(const bn::Octets& mac, int type, int instance, int property = -1) {
    bn::ObjectAddress a;
    a.mac = mac;
    a.objectType = type;
    a.instance = instance;
    a.property = property;
    return QString::fromStdString(bn::FormatObjectAddress(a));
}

// The value each test point holds: a number that reads back as its own text.
float ValueOf(int instance) {
    return static_cast<float>(instance) + 0.5f;
}
QString TextOf(int instance) {
    return QStringLiteral("%1.5").arg(instance);
}

class BACnetPoll : public BACnetSiteFixture {
protected:
    // Analog inputs 1000.. on a device, present values ValueOf(instance).
    static void fill(P& device, int first, int count) {
        for (int i = first; i < first + count; ++i)
            device.set(0, static_cast<std::uint32_t>(i), 85, P::real(ValueOf(i)));
    }
    // Moves time in 1 ms steps until the poller has completed `cycles` cycles in all.
    bool untilCycles(long cycles, qint64 mostMs = 600000) {
        TBACnetForm* w = window();
        for (qint64 t = 0; t < mostMs; ++t) {
            if (w->PollCycles >= cycles)
                return true;
            clock.advance(1);
        }
        return false;
    }
    // The points of instance `first`.. on the fixture's device, in order.
    static QStringList points(int first, int count) {
        QStringList out;
        for (int i = first; i < first + count; ++i)
            out.append(AddressOn(bn::test::PeerMac, 0, i));
        return out;
    }
    // Every point of the list holds its value, read well in the last cycle.
    void expectAllRead(const QStringList& addresses) {
        for (const QString& a : addresses) {
            const TPointData* p = window()->PointTable.find(a);
            ASSERT_NE(p, nullptr) << a;
            bn::ObjectAddress o;
            ASSERT_TRUE(bn::ParseObjectAddress(a.toStdString(), o));
            EXPECT_EQ(p->Value, TextOf(o.instance)) << a;
            EXPECT_TRUE(p->IsCurrent()) << a;
            EXPECT_EQ(p->FailCount, 0) << a;
        }
    }
    // The instances a device was asked for (both services), in the order asked.
    static std::vector<std::uint32_t> askedInstances(const P& device, std::size_t from = 0) {
        std::vector<std::uint32_t> out;
        for (std::size_t i = from; i < device.requests.size(); ++i) {
            const auto& r = device.requests[i];
            if (r.service == 12)
                out.push_back(r.instance);
            for (const auto& item : r.items)
                out.push_back(std::get<1>(item));
        }
        return out;
    }
};

// --- Pace ------------------------------------------------------------------------------------

// The scripted device answers at its next 10 ms pump. The old pace was two 100 ms ticks a
// point: 20 s for these 100 points.
struct PaceCase {
    const char* name;
    bool readMultiple;
    std::uint32_t maxApdu;
    long requestsPerCycle;
    long multiplePerCycle;
    qint64 mostCycleMs;
};
std::ostream& operator<<(std::ostream& os, const PaceCase& c) {
    return os << c.name;
}

class BACnetPollPace : public BACnetPoll, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(BACnetPollPace, ACycleTakesTheTimeOfItsExchangesNotOfTheTick) {
    const PaceCase& c = GetParam();
    peer.readMultiple = c.readMultiple;
    peer.iAmMaxApdu = c.maxApdu;
    fill(peer, 1000, 100);
    TVntDeviceDriver* client = openClient();
    const QStringList list = points(1000, 100);
    ASSERT_EQ(sendPoints(client, list).value(0), kTrue);
    TBACnetForm* w = window();
    ASSERT_TRUE(untilCycles(2)); // the first cycle learns what the device takes
    const long reads = w->PollReads;
    const long multiple = w->PollMultipleReads;
    const std::size_t asked = peer.requests.size();
    ASSERT_TRUE(untilCycles(3));
    EXPECT_EQ(w->PollReads - reads, c.requestsPerCycle);
    EXPECT_EQ(w->PollMultipleReads - multiple, c.multiplePerCycle);
    EXPECT_LE(w->PollLastCycleMs, c.mostCycleMs);
    expectAllRead(list);
    // The points in list order, each once.
    std::vector<std::uint32_t> want;
    for (std::uint32_t i = 1000; i < 1100; ++i)
        want.push_back(i);
    EXPECT_EQ(askedInstances(peer, asked), want);
    EXPECT_EQ(peer.mostAtOnce, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, BACnetPollPace,
    ::testing::Values(
        PaceCase{"TakesMultipleReadsWith1476OctetApdu", true, 1476, 2, 2, 30},
        PaceCase{"TakesMultipleReadsWith206OctetApdu", true, 206, 13, 13, 140},
        PaceCase{"RefusesMultipleReads", false, 1476, 100, 0, 1010}),
    [](const ::testing::TestParamInfo<PaceCase>& param) { return std::string(param.param.name); });

TEST_F(BACnetPoll, TwoDevicesArePolledAtOnceEachOneRequestAtATimeInItsOrder) {
    P second(link, 8, kSecondMac, &peer);
    fill(peer, 1000, 30);
    for (int i = 2000; i < 2030; ++i)
        second.set(0, static_cast<std::uint32_t>(i), 85, P::real(ValueOf(i)));
    TVntDeviceDriver* client = openClient();
    QStringList list;
    for (int i = 0; i < 30; ++i) {
        list.append(AddressOn(bn::test::PeerMac, 0, 1000 + i));
        list.append(AddressOn(kSecondMac, 0, 2000 + i));
    }
    ASSERT_EQ(sendPoints(client, list).value(0), kTrue);
    ASSERT_TRUE(untilCycles(2));
    const std::size_t askedFirst = peer.requests.size();
    const std::size_t askedSecond = second.requests.size();
    ASSERT_TRUE(untilCycles(3));
    // Neither device takes ReadPropertyMultiple: 30 reads each, side by side (one after the
    // other they would take 600 ms).
    EXPECT_LE(window()->PollLastCycleMs, 310);
    expectAllRead(list);
    std::vector<std::uint32_t> wantFirst;
    std::vector<std::uint32_t> wantSecond;
    for (std::uint32_t i = 0; i < 30; ++i) {
        wantFirst.push_back(1000 + i);
        wantSecond.push_back(2000 + i);
    }
    EXPECT_EQ(askedInstances(peer, askedFirst), wantFirst);
    EXPECT_EQ(askedInstances(second, askedSecond), wantSecond);
    EXPECT_EQ(peer.mostAtOnce, 1);
    EXPECT_EQ(second.mostAtOnce, 1);
}

TEST_F(BACnetPoll, TheSitesRateCapSpacesThePollsRequests) {
    requestsPerSecond = 5;
    fill(peer, 1000, 10);
    TVntDeviceDriver* client = openClient();
    const QStringList list = points(1000, 10);
    ASSERT_EQ(sendPoints(client, list).value(0), kTrue);
    ASSERT_TRUE(untilCycles(2));
    const std::size_t asked = peer.requests.size();
    ASSERT_TRUE(untilCycles(3));
    expectAllRead(list);
    // Ten reads at most five a second: nine gaps of 200 ms.
    EXPECT_GE(window()->PollLastCycleMs, 9 * 200);
    EXPECT_LE(window()->PollLastCycleMs, 9 * 200 + 30);
    for (std::size_t i = asked + 1; i < peer.requests.size(); ++i)
        EXPECT_GE(peer.requests[i].atMs - peer.requests[i - 1].atMs, 190) << i;
}

TEST_F(BACnetPoll, NothingButTheTicksRunsInTheRestBetweenCycles) {
    peer.readMultiple = true;
    fill(peer, 1000, 100);
    TVntDeviceDriver* client = openClient();
    ticks(5);
    const int idle = clock.activeTimers(); // the site open, no points list
    ASSERT_EQ(sendPoints(client, points(1000, 100)).value(0), kTrue);
    TBACnetForm* w = window();
    ASSERT_TRUE(untilCycles(1));
    clock.advance(1);
    EXPECT_EQ(clock.activeTimers(), idle); // no step queued, no rate timer
    const long reads = w->PollReads;
    clock.advance(2000);
    EXPECT_EQ(w->PollReads, reads);
    EXPECT_EQ(w->PollState, 901); // still resting
    ASSERT_TRUE(untilCycles(2));
    EXPECT_EQ(w->PollReads, reads + 2);
}

TEST(BACnetConnectionRecordRate, TheRequestRateKeyTakesOneToAThousandAndOtherwiseNoCap) {
    const struct {
        qint64 key;
        int want;
    } cases[] = {{0, 0}, {1, 1}, {20, 20}, {1000, 1000}, {1001, 0}, {-5, 0}, {4294967297LL, 0}};
    for (const auto& c : cases) {
        TSite site;
        site.BacnetRequestsPerSecond = c.key;
        EXPECT_EQ(TConnectionInfo::FromSite(site).RequestsPerSecond, c.want) << c.key;
    }
}

// --- Answers ---------------------------------------------------------------------------------

TEST_F(BACnetPoll, AFailedPropertyInAMultipleAnswerFailsJustThatPoint) {
    peer.readMultiple = true;
    TVntDeviceDriver* client = openClient();
    const QString missing = at("AIN#9");
    ASSERT_EQ(sendPoints(client, {at("AIN#1"), missing, at("AIN#2"), at("AIN#1:77")}).value(0),
              kTrue);
    ASSERT_TRUE(untilCycles(1));
    EXPECT_EQ(peer.count(14), 1);
    EXPECT_EQ(peer.count(12), 0);
    TBACnetForm* w = window();
    EXPECT_EQ(w->PointTable.find(at("AIN#1"))->Value, S("21.5"));
    EXPECT_EQ(w->PointTable.find(at("AIN#2"))->Value, S("0.1"));
    EXPECT_EQ(w->PointTable.find(at("AIN#1:77"))->Value, S("Zone 1"));
    EXPECT_TRUE(w->PointTable.find(at("AIN#2"))->IsCurrent());
    const TPointData* failed = w->PointTable.find(missing);
    EXPECT_EQ(failed->FailCount, 1);
    EXPECT_FALSE(failed->IsCurrent());
    // Three failed cycles: then once a minute, as a failed ReadProperty would be.
    ASSERT_TRUE(untilCycles(3));
    EXPECT_EQ(failed->FailCount, 3);
    const int asked = peer.count(14);
    ASSERT_TRUE(untilCycles(6));
    EXPECT_EQ(peer.count(14), asked + 3);
    EXPECT_EQ(failed->FailCount, 3); // not asked for again within the minute
}

TEST_F(BACnetPoll, ADeviceThatRefusesMultipleReadsIsReadAPointAtATimeFromThenOn) {
    fill(peer, 1000, 5);
    TVntDeviceDriver* client = openClient();
    const QStringList list = points(1000, 5);
    ASSERT_EQ(sendPoints(client, list).value(0), kTrue);
    ASSERT_TRUE(untilCycles(3));
    // One refused ReadPropertyMultiple; its points were read singly in the same cycle.
    EXPECT_EQ(peer.count(14), 1);
    EXPECT_EQ(peer.count(12), 15);
    expectAllRead(list);
    EXPECT_EQ(window()->PointTable.find(list[0])->FailCount, 0);
}

TEST_F(BACnetPoll, AnAnswerTooLongForTheDeviceIsAskedForAgainInSmallerGroups) {
    peer.readMultiple = true;
    peer.answerLimit = 100; // about six present values
    fill(peer, 1000, 20);
    TVntDeviceDriver* client = openClient();
    const QStringList list = points(1000, 20);
    ASSERT_EQ(sendPoints(client, list).value(0), kTrue);
    ASSERT_TRUE(untilCycles(1));
    expectAllRead(list);
    ASSERT_TRUE(untilCycles(2));
    const std::size_t asked = peer.requests.size();
    ASSERT_TRUE(untilCycles(3));
    // The group that fits is kept: 20 points in fours of five.
    EXPECT_EQ(peer.requests.size() - asked, 4u);
    for (std::size_t i = asked; i < peer.requests.size(); ++i)
        EXPECT_EQ(peer.requests[i].items.size(), 5u);
    expectAllRead(list);
}

TEST_F(BACnetPoll, ADeviceNotSeenInAnIAmIsAskedForItsApduLengthFirst) {
    peer.answerWhoIs = false;
    peer.readMultiple = true;
    peer.set(8, 4194303, 62, P::unsignedValue(206)); // eight present values an answer
    fill(peer, 1000, 20);
    TVntDeviceDriver* client = openClient();
    ASSERT_TRUE(window()->Device().Bindings().empty());
    const QStringList list = points(1000, 20);
    ASSERT_EQ(sendPoints(client, list).value(0), kTrue);
    ASSERT_TRUE(untilCycles(2));
    expectAllRead(list);
    int probes = 0;
    std::vector<std::size_t> groups;
    for (const auto& r : peer.requests) {
        probes += r.service == 12 && r.type == 8 && r.instance == 4194303 && r.property == 62;
        if (r.service == 14)
            groups.push_back(r.items.size());
    }
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(groups, (std::vector<std::size_t>{8, 8, 4, 8, 8, 4}));
}

TEST_F(BACnetPoll, ADeviceThatDoesNotTellItsApduLengthGetsGroupsForTheSmallestBipApdu) {
    peer.answerWhoIs = false;
    peer.readMultiple = true;
    fill(peer, 1000, 40);
    TVntDeviceDriver* client = openClient();
    const QStringList list = points(1000, 40);
    ASSERT_EQ(sendPoints(client, list).value(0), kTrue);
    ASSERT_TRUE(untilCycles(2));
    expectAllRead(list);
    std::vector<std::size_t> groups;
    for (const auto& r : peer.requests)
        if (r.service == 14)
            groups.push_back(r.items.size());
    // 480 octets: 19 points an answer.
    EXPECT_EQ(groups, (std::vector<std::size_t>{19, 19, 2, 19, 19, 2}));
    EXPECT_EQ(window()->PointTable.find(list[0])->FailCount, 0);
}

TEST_F(BACnetPoll, ASilentDevicesRequestsFailAfterTheStacksTimeoutsAsBefore) {
    peer.readMultiple = true;
    TVntDeviceDriver* client = openClient();
    ASSERT_EQ(sendPoints(client, {at("AIN#1"), at("AIN#2")}).value(0), kTrue);
    peer.silent = true;
    TBACnetForm* w = window();
    for (int i = 0; i < 1000 && peer.requests.empty(); ++i)
        clock.advance(1);
    ASSERT_FALSE(peer.requests.empty());
    const qint64 sent = peer.requests.front().atMs;
    const TPointData* p = w->PointTable.find(at("AIN#1"));
    for (int i = 0; i < 10000 && p->FailCount == 0; ++i)
        clock.advance(1);
    // A timeout of 1 s and one retry: the request is given up two seconds after it went out
    // (the stack counts them on its 100 ms tick), both its points with it; it was sent twice.
    EXPECT_GE(clock.monotonicMs() - sent, 2000);
    EXPECT_LE(clock.monotonicMs() - sent, 2110);
    EXPECT_EQ(w->PointTable.find(at("AIN#2"))->FailCount, 1);
    EXPECT_EQ(peer.count(14), 2);
    // The cycle ends with it; the next starts after the pause between cycles.
    EXPECT_EQ(w->PollCycles, 1);
}

// --- Host commands ---------------------------------------------------------------------------

TEST_F(BACnetPoll, AHostCommandOnABusySiteWaitsAtMostForTheExchangeInFlight) {
    fill(peer, 1000, 200);
    peer.set(0, 1000, 77, P::text("Boiler"));
    TVntDeviceDriver* client = openClient();
    ASSERT_EQ(sendPoints(client, points(1000, 200)).value(0), kTrue);
    TBACnetForm* w = window();
    // The device refuses ReadPropertyMultiple: a read every 10 ms, all through the test.
    ASSERT_TRUE(untilCycles(1));
    for (int i = 0; i < 3000 && w->PollReads < 250; ++i)
        clock.advance(1);
    ASSERT_EQ(w->PollState, 2);
    const struct {
        const char* name;
        QStringList command;
        int service;
    } cases[] = {
        {"POINTGETVALUE",
         Cmd("POINTGETVALUE",
             {S("POINT={z}{") + AddressOn(bn::test::PeerMac, 0, 1000, 77) + S("}")}),
         12},
        {"POINTMODIFY",
         Cmd("POINTMODIFY", {S("POINT={v}{") + AddressOn(bn::test::PeerMac, 0, 1100) +
                                S("}{VALUE=\"42.5\"}{}")}),
         15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(w->PollState, 2);
        const std::size_t before = peer.requests.size();
        const qint64 start = clock.monotonicMs();
        exec(client, c.command);
        QStringList r;
        for (int i = 0; i < 1000; ++i) {
            r = exec(client, {S("COMMAND=COMMANDSTATUS")});
            if (r.value(0) == kTrue || r.value(0) == S("COMMANDSTATUS=FALSE"))
                break;
            clock.advance(1);
        }
        EXPECT_EQ(r.value(0), kTrue) << r.join(S("|"));
        // The command's own request went out with at most the poll's request in flight ahead
        // of it, and the command took at most that exchange and its own.
        std::size_t at = before;
        while (at < peer.requests.size() && peer.requests[at].service != c.service)
            ++at;
        ASSERT_LT(at, peer.requests.size());
        EXPECT_LE(at - before, 1u);
        EXPECT_LE(clock.monotonicMs() - start, 25);
        // The poll goes on afterwards.
        const long reads = w->PollReads;
        for (int i = 0; i < 200; ++i)
            clock.advance(1);
        EXPECT_GT(w->PollReads, reads);
    }
}

// --- Points that keep failing ----------------------------------------------------------------

TEST_F(BACnetPoll, APointThatKeepsFailingIsAskedForOnceAMinuteAndEachCycleOnceItIsBack) {
    fill(peer, 1000, 2);
    TVntDeviceDriver* client = openClient();
    const QString missing = AddressOn(bn::test::PeerMac, 0, 2000);
    const QStringList list = {points(1000, 1)[0], missing, points(1001, 1)[0]};
    ASSERT_EQ(sendPoints(client, list).value(0), kTrue);
    TBACnetForm* w = window();
    // The device refuses ReadPropertyMultiple: each read of the point is one ReadProperty.
    const auto asked = [&] {
        return std::count_if(peer.requests.begin(), peer.requests.end(), [](const P::Request& r) {
            return r.service == 12 && r.instance == 2000;
        });
    };
    // Three failed reads, one a cycle; the next cycle starts the minute's wait.
    ASSERT_TRUE(untilCycles(3));
    EXPECT_EQ(asked(), 3);
    EXPECT_EQ(w->PointTable.find(missing)->FailCount, 3);
    ASSERT_TRUE(untilCycles(4));
    const qint64 waitFrom = clock.monotonicMs();
    const long cycles = w->PollCycles;
    // Back on the device before its turn comes again: read at the minute, then every cycle.
    peer.set(0, 2000, 85, P::real(ValueOf(2000)));
    for (qint64 t = 0; t < 70000 && asked() == 3; ++t)
        clock.advance(1);
    ASSERT_EQ(asked(), 4);
    EXPECT_GE(clock.monotonicMs() - waitFrom, 57000);
    EXPECT_LE(clock.monotonicMs() - waitFrom, 63000);
    EXPECT_GT(w->PollCycles, cycles + 20); // the other points went on each cycle meanwhile
    // The cycle of that read ends, and each of the next two asks for it again.
    ASSERT_TRUE(untilCycles(w->PollCycles + 3));
    EXPECT_EQ(asked(), 6);
    expectAllRead({missing});
}

} // namespace
} // namespace vnt::test
