/*
 * Keeps one process-wide tick counter, fed by a Timer that DelayTicker::start creates and Delay
 * starts on demand. The outermost Delay stops that timer again when it was the one that started
 * it. Delay resets the shared counter and pumps the clock until the counter passes n. WaitTicks
 * runs a private timer and count of its own, so it leaves the shared state alone.
 */
#include "Delay.h"

#include "Clock.h"

#include <memory>

namespace vnt {

namespace {

struct DelayState {
    std::unique_ptr<Timer> timer;
    int interval = 100;
    long counter = 0;
    int depth = 0; // nested waits in progress
    // Set only when Delay started the timer itself, so a timer started through DelayTicker::start
    // keeps running after every wait.
    bool startedByWait = false;
};

DelayState& state() {
    static DelayState s;
    return s;
}

} // namespace

void DelayTicker::setIntervalMs(int intervalMs) {
    // A zero or negative interval falls back to 100 ms.
    state().interval = intervalMs > 0 ? intervalMs : 100;
}

void DelayTicker::start(int intervalMs) {
    auto& s = state();
    s.interval = intervalMs > 0 ? intervalMs : 100;
    // A new timer each start, so it runs on whatever clock is active now.
    s.timer = std::make_unique<Timer>([] { ++state().counter; });
    s.timer->start(s.interval);
}

void DelayTicker::stop() {
    state().timer.reset();
    state().startedByWait = false;
}

bool DelayTicker::isRunning() {
    return state().timer && state().timer->isActive();
}

int DelayTicker::intervalMs() {
    return state().interval;
}

long DelayTicker::counter() {
    return state().counter;
}

void Delay(int n) {
    auto& s = state();
    if (s.depth == 0 && !DelayTicker::isRunning()) {
        DelayTicker::start(s.interval);
        s.startedByWait = true;
    }
    ++s.depth;
    // The guard's destructor runs however Delay leaves, so the depth count and the timer stop stay
    // right even if a wait throws.
    struct Leave {
        DelayState& s;
        ~Leave() {
            if (--s.depth == 0 && s.startedByWait) {
                s.startedByWait = false;
                DelayTicker::stop();
            }
        }
    } leave{s};
    Clock& clock = Clock::instance();
    clock.processPendingEvents();
    // The count restarts only after pending events are handled, so ticks that arrived before the
    // wait began do not count toward it.
    s.counter = 0;
    // With n = 2 the loop exits once the counter reaches 3, that is, after three ticks.
    while (s.counter <= n) {
        clock.waitForEvents();
    }
}

bool WaitTicks(int ticks, const std::function<bool()>& done) {
    long count = 0;
    // The timer is declared after count, so it is destroyed first and its callback cannot touch
    // count once the function returns.
    Timer timer([&count] { ++count; });
    timer.start(DelayTicker::intervalMs());
    Clock& clock = Clock::instance();
    clock.processPendingEvents();
    while (count <= ticks) {
        if (done && done()) {
            return true;
        }
        clock.waitForEvents();
    }
    return done && done();
}

} // namespace vnt
