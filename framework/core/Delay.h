#pragma once

namespace vnt {

// The shared tick counter of the framework wait. The main window's delay timer increments it
// every interval (100 ms; 1000 ms in the LonWorks driver); Delay counts these ticks.
class DelayTicker {
public:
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
// both. Starts the delay timer at 100 ms when nothing has started it yet.
void Delay(int n);

} // namespace vnt
