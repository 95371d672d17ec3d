#pragma once

#include <functional>

namespace vnt {

// The shared tick counter of the framework wait. The main window's delay timer increments it
// every interval (100 ms; 1000 ms in the LonWorks driver); Delay counts these ticks.
class DelayTicker {
public:
    // The tick length of the driver (100 ms; 1000 ms in the LonWorks driver). The timer runs
    // only while a wait needs it, so an idle driver has no timer waking it.
    static void setIntervalMs(int intervalMs);
    // Starts (or restarts with a new interval) the delay timer on the active clock.
    static void start(int intervalMs);
    static void stop();
    static bool isRunning();
    static int intervalMs();
    // Ticks counted since the last Delay began.
    static long counter();
};

// Waits n+1 delay ticks while the program stays responsive: pending events are handled once,
// the shared counter is reset, then events are handled until the counter exceeds n. Every wait
// shares the one counter, so a wait begun inside another (re-entrantly) restarts the count for
// both. The delay timer runs for the outermost wait unless something else started it.
void Delay(int n);

// Waits up to ticks + 1 delay-tick lengths on the clock with events handled, ending as soon as
// `done` holds (it is asked before every wait). Answers done(). Unlike Delay it keeps its own
// count, so it neither restarts nor is restarted by another wait.
bool WaitTicks(int ticks, const std::function<bool()>& done);

} // namespace vnt
