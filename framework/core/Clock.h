#pragma once

#include <QDateTime>
#include <functional>
#include <memory>

namespace vnt {

class Timer;

// The one seam for time. Every tick, wait, sleep and reading of the wall clock in the drivers
// goes through the active Clock. Production runs on SystemClock (Qt timers, the event loop and
// the system clock); tests install a virtual clock that advances instantly, so a 150-tick
// timeout takes milliseconds and no test sleeps.
class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds since an arbitrary start; never goes backwards.
    virtual qint64 monotonicMs() const = 0;
    // Local wall time.
    virtual QDateTime localTime() const = 0;
    // Wall time in milliseconds since the epoch (time stamps of reads and frames).
    virtual qint64 wallMs() const { return localTime().toMSecsSinceEpoch(); }

    // Handles what is pending (posted events, due timers, arrived I/O) without blocking.
    void processPendingEvents();
    // Blocks until at least one event or timer has been handled. Used by message-pumping waits.
    void waitForEvents();
    // The same wait for the outermost loop of a test or a tool, which is no wait inside driver
    // code: it does not count in pumpDepth(), so objects released meanwhile can be deleted.
    void waitForEventsAtTopLevel() { pumpWaitForEvents(); }
    // Message-pumping waits on the stack now (calls of the two above). While it is above zero,
    // some code is suspended in the middle of a wait and released objects stay alive
    // (ReleaseQueue).
    static int pumpDepth();
    // Pauses without handling events (character pacing).
    virtual void sleepMs(int ms) = 0;

    // The clock that is active now. SystemClock until a test installs another one.
    static Clock& instance();
    // Makes `clock` the active clock; nullptr goes back to the system clock.
    static void install(Clock* clock);

    class Backend;

protected:
    friend class Timer;
    virtual std::unique_ptr<Backend> makeTimerBackend(Timer& timer) = 0;
    virtual void pumpPendingEvents() = 0;
    virtual void pumpWaitForEvents() = 0;
};

// What a clock implements for one Timer.
class Clock::Backend {
public:
    virtual ~Backend() = default;
    virtual void start(int intervalMs, bool singleShot) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    // False once the clock behind this backend has gone (virtual clocks of finished tests).
    virtual bool isAttached() const { return true; }
};

// A periodic or single-shot timer on the active clock. Its callback runs on the main thread from
// the event loop or from a message-pumping wait, exactly like a QTimer.
class Timer {
public:
    explicit Timer(std::function<void()> onTimeout = {});
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void setCallback(std::function<void()> onTimeout) { onTimeout_ = std::move(onTimeout); }
    void setSingleShot(bool singleShot) { singleShot_ = singleShot; }
    bool isSingleShot() const { return singleShot_; }
    int interval() const { return intervalMs_; }

    void start(int intervalMs);
    void stop();
    bool isActive() const;

    // Called by the clock backend when the timer is due.
    void fire();

private:
    std::function<void()> onTimeout_;
    std::unique_ptr<Clock::Backend> backend_;
    const Clock* backendClock_ = nullptr;
    int intervalMs_ = 0;
    bool singleShot_ = false;
};

// Installs a clock for the lifetime of the guard (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) { Clock::install(&clock); }
    ~ScopedClock() { Clock::install(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace vnt
