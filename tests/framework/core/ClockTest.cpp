#include "Clock.h"

#include "Delay.h"
#include "VirtualClock.h"

#include <gtest/gtest.h>
#include <vector>

using vnt::Delay;
using vnt::DelayTicker;
using vnt::ScopedClock;
using vnt::Timer;
using vnt::test::VirtualClock;

TEST(VirtualClock, TimersFireInDeadlineOrder) {
    VirtualClock clock;
    ScopedClock guard(clock);
    std::vector<int> fired;
    Timer slow([&] { fired.push_back(250); });
    Timer fast([&] { fired.push_back(100); });
    slow.setSingleShot(true);
    slow.start(250);
    fast.start(100);
    clock.advance(350);
    EXPECT_EQ(fired, (std::vector<int>{100, 100, 250, 100}));
    EXPECT_FALSE(slow.isActive());
    EXPECT_TRUE(fast.isActive());
}

TEST(VirtualClock, StoppedTimerNeverFires) {
    VirtualClock clock;
    ScopedClock guard(clock);
    int count = 0;
    Timer t([&] { ++count; });
    t.start(100);
    clock.advance(250);
    t.stop();
    clock.advance(1000);
    EXPECT_EQ(count, 2);
}

TEST(Delay, WaitsNPlusOneTicksOfVirtualTime) {
    VirtualClock clock;
    ScopedClock guard(clock);
    DelayTicker::start(100);
    const auto before = clock.monotonicMs();
    Delay(5);
    EXPECT_EQ(clock.monotonicMs() - before, 600);
    DelayTicker::stop();
}

TEST(Delay, LonWorksTicksLastOneSecond) {
    VirtualClock clock;
    ScopedClock guard(clock);
    DelayTicker::start(1000);
    const auto before = clock.monotonicMs();
    Delay(1);
    EXPECT_EQ(clock.monotonicMs() - before, 2000);
    DelayTicker::start(100);
    DelayTicker::stop();
}

TEST(Delay, TimersKeepRunningDuringTheWait) {
    VirtualClock clock;
    ScopedClock guard(clock);
    DelayTicker::start(100);
    int ticks = 0;
    Timer process([&] { ++ticks; });
    process.start(100);
    Delay(9);
    // Ten delay ticks pass; the process timer, started after the delay timer, fires at the
    // same instants but after it, so the wait ends just before its tenth tick.
    EXPECT_EQ(ticks, 9);
    DelayTicker::stop();
}

TEST(Delay, NestedWaitRestartsTheSharedCount) {
    VirtualClock clock;
    ScopedClock guard(clock);
    DelayTicker::start(100);
    bool nestedDone = false;
    Timer interrupt([&] {
        Delay(3); // an event handled inside the outer wait waits itself
        nestedDone = true;
    });
    interrupt.setSingleShot(true);
    interrupt.start(250);
    const auto before = clock.monotonicMs();
    Delay(5);
    EXPECT_TRUE(nestedDone);
    // The outer wait had counted 2 ticks when the inner one reset the counter; the inner one
    // leaves it at 4, so the outer needs 2 more: 250 + 400 (inner) + 200 - rounding to ticks.
    EXPECT_GT(clock.monotonicMs() - before, 600);
    DelayTicker::stop();
}

TEST(Delay, RunsTheTickerOnlyWhileAWaitNeedsIt) {
    VirtualClock clock;
    ScopedClock guard(clock);
    DelayTicker::stop();
    DelayTicker::setIntervalMs(100);
    bool runningInside = false;
    Timer probe([&] { runningInside = DelayTicker::isRunning(); });
    probe.setSingleShot(true);
    probe.start(50);
    Delay(2);
    EXPECT_TRUE(runningInside);
    // An idle program has no delay timer waking it.
    EXPECT_FALSE(DelayTicker::isRunning());
    EXPECT_EQ(clock.activeTimers(), 0);
}
