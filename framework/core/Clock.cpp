#include "Clock.h"

#include "ReleaseQueue.h"
#include "SystemClock.h"

namespace vnt {

namespace {
Clock* activeClock = nullptr;
int pumpDepthNow = 0;

// Counts one message-pumping wait for as long as it runs.
struct PumpScope {
    PumpScope() { ++pumpDepthNow; }
    ~PumpScope() {
        if (--pumpDepthNow == 0) {
            ReleaseQueue::waitsEnded();
        }
    }
    PumpScope(const PumpScope&) = delete;
    PumpScope& operator=(const PumpScope&) = delete;
};

SystemClock& systemClock() {
    static SystemClock clock;
    return clock;
}
} // namespace

Clock& Clock::instance() {
    return activeClock != nullptr ? *activeClock : systemClock();
}

void Clock::install(Clock* clock) {
    activeClock = clock;
}

void Clock::processPendingEvents() {
    const PumpScope scope;
    pumpPendingEvents();
}

void Clock::waitForEvents() {
    const PumpScope scope;
    pumpWaitForEvents();
}

int Clock::pumpDepth() {
    return pumpDepthNow;
}

Timer::Timer(std::function<void()> onTimeout) : onTimeout_(std::move(onTimeout)) {}

Timer::~Timer() = default;

void Timer::start(int intervalMs) {
    intervalMs_ = intervalMs < 0 ? 0 : intervalMs;
    Clock& clock = Clock::instance();
    if (!backend_ || backendClock_ != &clock || !backend_->isAttached()) {
        // First start, or a test switched clocks since: run on the clock active now.
        backend_ = clock.makeTimerBackend(*this);
        backendClock_ = &clock;
    }
    backend_->start(intervalMs_, singleShot_);
}

void Timer::stop() {
    if (backend_) {
        backend_->stop();
    }
}

bool Timer::isActive() const {
    return backend_ && backend_->isActive();
}

void Timer::fire() {
    if (onTimeout_) {
        // A copy, so that a callback may replace or clear its own timer's callback.
        auto callback = onTimeout_;
        callback();
    }
}

} // namespace vnt
