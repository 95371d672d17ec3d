// The LonWorks poller's pace on virtual time: a pass follows the network's answers, not the
// process tick, keeps its order, failures and pauses, lets a host command in after the fetch in
// flight, and hands the event loop back between fetches.
#include "LonWorksFixture.h"
#include "Clock.h"
#include "LonNetworkInterface.h"

#include <algorithm>
#include <vector>

using namespace vnt;
using namespace vnt::test;

namespace {

using LonPoller = LonWorksFixture;

constexpr int kFirstIndex = 100;
constexpr qint64 kTickMs = 100;
constexpr qint64 kPollMs = lonworks::kPollIntervalMs;

// Variables kFirstIndex.. of `node`, each a 16-bit count of 1000 + its number.
void AddCounts(sim::TSimNode& node, int count) {
    for (int i = 0; i < count; ++i) {
        const int raw = 1000 + i;
        node.Variables[kFirstIndex + i] = sim::TSimVariable{
            "nvoCount" + std::to_string(i), "", 8, 1,
            {static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw & 0xFF)}, true};
    }
}

// The count of variable kFirstIndex + i of node 1/5, and its high byte as a second point.
QString CountPoint(int i) {
    return QStringLiteral("0:1:5:%1:8:0:2:8").arg(kFirstIndex + i);
}
QString HighBytePoint(int i) {
    return QStringLiteral("0:1:5:%1:0:0:1:0").arg(kFirstIndex + i);
}

// The variable index a fetch frame asks for; -1 for any other frame.
int FetchedIndex(std::span<const std::uint8_t> f) {
    if (f.size() < 18 || f[16] != lonworks::kCodeFetchVariable) {
        return -1;
    }
    if (f[17] != 0xFF) {
        return f[17];
    }
    return f.size() >= 20 ? (f[18] << 8) | f[19] : -1;
}

struct Fetch {
    int index;
    qint64 atMs;
    int pendingOperation;
};

} // namespace

// Every fetch the window writes, with when and whether a command was waiting.
class LonPollerLog {
public:
    LonPollerLog(sim::TSimLdvLibrary& lib, VirtualClock& clock, std::function<TLonWorksForm*()> w)
        : lib_(lib) {
        lib.OnWrite = [this, &clock, w](std::span<const std::uint8_t> f) {
            const int index = FetchedIndex(f);
            if (index >= 0) {
                const TLonWorksForm* form = w();
                fetches.push_back({index, clock.monotonicMs(),
                                   form != nullptr ? form->PendingOperation : -1});
                if (onFetch) {
                    onFetch();
                }
            }
        };
    }
    std::vector<int> indexes(size_t from = 0) const {
        std::vector<int> out;
        for (size_t i = from; i < fetches.size(); ++i) {
            out.push_back(fetches[i].index - kFirstIndex);
        }
        return out;
    }
    ~LonPollerLog() { lib_.OnWrite = nullptr; }
    LonPollerLog(const LonPollerLog&) = delete;
    LonPollerLog& operator=(const LonPollerLog&) = delete;

    std::vector<Fetch> fetches;
    std::function<void()> onFetch;

private:
    sim::TSimLdvLibrary& lib_;
};

// A pass over N variables costs N transactions, however the answers are timed: far less than
// the tick a variable it used to take, with one fetch per variable and in the points' order.
TEST_F(LonPoller, APassFollowsTheAnswersNotTheTick) {
    const struct {
        int answerAfterReads;
        qint64 fetchMs; // the longest one fetch waits for its answer
    } rows[] = {{1, 0}, {2, kPollMs}, {3, 2 * kPollMs}};
    constexpr int kVariables = 40;
    AddCounts(*n5, kVariables);
    // The list names the variables out of order, each twice (a count and its high byte).
    std::vector<int> order(kVariables);
    for (int i = 0; i < kVariables; ++i) {
        order[static_cast<size_t>(i)] = (i * 7) % kVariables;
    }
    QStringList addresses;
    for (int v : order) {
        addresses << CountPoint(v);
    }
    for (int v : order) {
        addresses << HighBytePoint(v);
    }
    for (const auto& r : rows) {
        SCOPED_TRACE(r.answerAfterReads);
        TVntDeviceDriver* c = openClient();
        LonPollerLog log(*lib, clock, [this] { return window(); });
        lib->AnswerAfterReads = r.answerAfterReads;
        ASSERT_EQ(sendPoints(c, addresses).value(0), S("COMMANDSTATUS=TRUE"));
        TLonWorksForm* w = window();
        // Two whole passes after the first.
        ASSERT_TRUE(clock.runUntil([&] { return w->PollPasses >= 3; }, 60000));
        const size_t firstOfLast = log.fetches.size() - kVariables;
        EXPECT_EQ(log.indexes(firstOfLast), order) << "one fetch a variable, in the list's order";
        EXPECT_EQ(log.fetches.size() % kVariables, 0U);
        // The pass costs its transactions (a variable took two ticks before), and answers
        // that are there at once take no time at all.
        EXPECT_LE(w->LastPassMs, kVariables * r.fetchMs);
        // The pause between passes stays: ten ticks (and the one that ends it) from the end of
        // one pass to the first fetch of the next.
        const qint64 passEnd = log.fetches.back().atMs + r.fetchMs;
        ASSERT_TRUE(clock.runUntil([&] { return log.fetches.size() > firstOfLast + kVariables; },
                                   5000));
        const qint64 pause = log.fetches[firstOfLast + kVariables].atMs - passEnd;
        EXPECT_GE(pause, 10 * kTickMs);
        EXPECT_LE(pause, 11 * kTickMs);
        for (int i = 0; i < kVariables; ++i) {
            ASSERT_TRUE(point(CountPoint(i).toLatin1().constData())->IsCurrent());
            EXPECT_EQ(point(CountPoint(i).toLatin1().constData())->Value,
                      QStringLiteral("%1.0000").arg(1000 + i));
        }
        c->CloseSite(QStringList{});
        pollToEnd(c);
        clients.clear();
        FlushDeletes();
    }
}

// A variable that fails in the middle of a pass: the pass pauses three ticks after each
// failure, goes on with the points after it, comes back to it until it has failed three times,
// and the next pass leaves it out. Every other point is served.
TEST_F(LonPoller, AFailingFetchInTheMiddleOfAPass) {
    AddCounts(*n5, 6);
    n5->Variables.erase(kFirstIndex + 3);
    TVntDeviceDriver* c = openClient();
    LonPollerLog log(*lib, clock, [this] { return window(); });
    QStringList addresses;
    for (int i = 0; i < 6; ++i) {
        addresses << CountPoint(i);
    }
    sendPoints(c, addresses);
    TLonWorksForm* w = window();
    ASSERT_TRUE(clock.runUntil([&] { return w->PollPasses >= 2; }, 60000));
    // The next pass starts after the point where the last one ended, as it always did.
    EXPECT_EQ(log.indexes(), (std::vector<int>{0, 1, 2, 3, 4, 5, 3, 3, 4, 5, 0, 1, 2}));
    // Three failures, each followed by the pause of three ticks and the tick that ends it.
    const qint64 firstFail = log.fetches[3].atMs;
    EXPECT_EQ(log.fetches[4].atMs - firstFail, 4 * kTickMs);
    EXPECT_EQ(log.fetches[5].atMs, log.fetches[4].atMs) << "the pass goes on at once";
    EXPECT_EQ(log.fetches[7].atMs - log.fetches[6].atMs, 4 * kTickMs);
    const TPointData* failed = point(CountPoint(3).toLatin1().constData());
    EXPECT_EQ(failed->FailCount, 3);
    EXPECT_FALSE(failed->IsCurrent());
    for (int i : {0, 1, 2, 4, 5}) {
        EXPECT_TRUE(point(CountPoint(i).toLatin1().constData())->IsCurrent()) << i;
    }
}

// A host command that comes while a poller fetch waits for its answer is taken at once and
// runs as soon as that fetch has ended; the poller starts no fetch while it waits and goes on
// at once after it.
TEST_F(LonPoller, AHostCommandWaitsForTheFetchInFlightOnly) {
    AddCounts(*n5, 8);
    TVntDeviceDriver* c = openClient();
    QStringList addresses;
    for (int i = 0; i < 8; ++i) {
        addresses << CountPoint(i);
    }
    sendPoints(c, addresses);
    TLonWorksForm* w = window();
    ASSERT_TRUE(clock.runUntil([&] { return w->PollPasses >= 1; }, 60000));
    // From now on every answer takes 20 polls of the interface: a fetch waits 500 ms.
    lib->AnswerAfterReads = 21;
    const qint64 fetchMs = 20 * kPollMs;
    LonPollerLog log(*lib, clock, [this] { return window(); });
    QStringList reply;
    qint64 askedAt = -1;
    long fetchesAsked = -1;
    bool fetchRunningWhenAsked = false;
    Timer ask([&] {
        fetchRunningWhenAsked = w->PollFetchRunning();
        fetchesAsked = w->PollFetches;
        askedAt = clock.monotonicMs();
        reply = exec(c, QStringList{S("COMMAND=SITETIME")});
    });
    ask.setSingleShot(true);
    // Asked in the middle of the third fetch of the next pass.
    log.onFetch = [&] {
        if (log.fetches.size() == 3) {
            ask.start(static_cast<int>(fetchMs / 2));
        }
    };
    // The test's loop sees the fetch in flight end, and then the command done.
    qint64 fetchEndedAt = -1;
    ASSERT_TRUE(clock.runUntil(
        [&] {
            if (fetchEndedAt < 0 && fetchesAsked >= 0 && w->PollFetches > fetchesAsked) {
                fetchEndedAt = clock.monotonicMs();
            }
            return askedAt >= 0 && w->PendingOperation == OpNone;
        },
        60000));
    const qint64 doneAt = clock.monotonicMs();
    EXPECT_TRUE(fetchRunningWhenAsked);
    EXPECT_EQ(reply.value(0), S("COMMANDSTATUS=Reading Site Time..."));
    // Done when the fetch in flight ended, before any other.
    EXPECT_EQ(doneAt, fetchEndedAt);
    EXPECT_LE(doneAt, log.fetches[2].atMs + fetchMs);
    EXPECT_EQ(log.fetches.size(), 3U);
    EXPECT_EQ(pollToEnd(c).value(0), S("COMMANDSTATUS=TRUE"));
    // The pass went on at once, and no fetch was ever written while a command waited.
    ASSERT_TRUE(clock.runUntil([&] { return log.fetches.size() >= 8; }, 60000));
    EXPECT_EQ(log.fetches[3].atMs, doneAt);
    EXPECT_EQ(log.indexes(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    for (const Fetch& f : log.fetches) {
        EXPECT_EQ(f.pendingOperation, OpNone) << f.index;
    }
}

// A pass of 1,000 variables whose answers are all there at once still hands the event loop back
// after every fetch: the test's own loop, which stands for the clients and the window, runs
// between any two fetches. The whole pass takes no tick.
TEST_F(LonPoller, TheEventLoopRunsBetweenFetchesOfALongPass) {
    constexpr int kVariables = 1000;
    AddCounts(*n5, kVariables);
    TVntDeviceDriver* c = openClient();
    QStringList addresses;
    for (int i = 0; i < kVariables; ++i) {
        addresses << CountPoint(i);
    }
    sendPoints(c, addresses);
    TLonWorksForm* w = window();
    ASSERT_TRUE(clock.runUntil([&] { return w->PollPasses >= 1; }, 60000));
    const long passes = w->PollPasses;
    const long fetchesBefore = w->PollFetches;
    long seen = w->PollFetches;
    long mostBetweenReturns = 0;
    long returns = 0;
    ASSERT_TRUE(clock.runUntil(
        [&] {
            mostBetweenReturns = std::max(mostBetweenReturns, w->PollFetches - seen);
            seen = w->PollFetches;
            ++returns;
            return w->PollPasses > passes;
        },
        60000));
    EXPECT_EQ(w->PollFetches - fetchesBefore, kVariables);
    EXPECT_EQ(mostBetweenReturns, 1);
    EXPECT_GE(returns, kVariables);
    EXPECT_LT(w->LastPassMs, kTickMs);
    EXPECT_EQ(point(CountPoint(kVariables - 1).toLatin1().constData())->Value, S("1999.0000"));
    // In the pause after it nothing runs but the process tick: the poller does not spin.
    const qint64 pauseStart = clock.monotonicMs();
    long wakeups = 0;
    clock.runUntil(
        [&] {
            ++wakeups;
            return clock.monotonicMs() >= pauseStart + 9 * kTickMs;
        },
        10 * kTickMs);
    EXPECT_EQ(w->PollPasses, passes + 1);
    EXPECT_LE(wakeups, 9 + 2);
}

// The link's counters and the points' times after passes with a variable that fails: every
// fetch is a request ended by an answer or a timeout, the fetches of the failed point after
// its first failure are retries, and every frame's octets are counted.
TEST_F(LonPoller, TheLinksCountersAndThePointsTimesFollowThePasses) {
    AddCounts(*n5, 4);
    n5->Variables.erase(kFirstIndex + 2);
    TVntDeviceDriver* c = openClient();
    TLonWorksForm* w = window();
    EXPECT_EQ(w->LinkName(), QStringLiteral("simulated network LON1"));
    EXPECT_EQ(w->Diagnostics().traceEncoding(), TTraceEncoding::LonWorks);
    const TLinkCounters opened = w->Diagnostics().counters();
    EXPECT_GT(opened.Requests, 0U) << "the interface's own data and domains were read";
    LonPollerLog log(*lib, clock, [this] { return window(); });
    const qint64 before = Clock::instance().wallMs();
    sendPoints(c, {CountPoint(0), CountPoint(1), CountPoint(2), CountPoint(3)});
    ASSERT_TRUE(clock.runUntil([&] { return w->PollPasses >= 2; }, 60000));
    const TLinkCounters& n = w->Diagnostics().counters();
    EXPECT_EQ(n.Requests - opened.Requests, log.fetches.size());
    EXPECT_EQ(n.Answers + n.Timeouts, n.Requests);
    EXPECT_EQ(n.Retries, 2U) << "the failed point is fetched twice more";
    EXPECT_EQ(n.BadFrames(), 0U);
    quint64 written = 0;
    for (const lonworks::Bytes& f : net.Written) {
        written += f.size();
    }
    EXPECT_EQ(n.BytesOut, written);
    EXPECT_GT(n.BytesIn, 0U);

    const TPointData* good = point(CountPoint(0).toLatin1().constData());
    EXPECT_EQ(good->Quality, TPointQuality::Good);
    EXPECT_GE(good->LastGoodMs, before);
    EXPECT_EQ(good->LastTryMs, good->LastGoodMs);
    const TPointData* failed = point(CountPoint(2).toLatin1().constData());
    EXPECT_EQ(failed->Quality, TPointQuality::Failed);
    EXPECT_EQ(failed->LastGoodMs, 0);
    EXPECT_GE(failed->LastTryMs, before);
    EXPECT_LE(failed->LastTryMs, Clock::instance().wallMs());
}
