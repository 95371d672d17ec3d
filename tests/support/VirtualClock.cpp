/*
 * Runs a virtual clock: timers fire in virtual time that moves only when a wait or advance moves
 * it, never while the test waits for real. Each Timer gets a VirtualBackend that registers itself
 * in backends_. When the timer starts, the backend adds an Entry to timers_ under a fresh id.
 * fireOneDue fires the due entry with the earliest deadline, breaking ties by start order.
 * pumpWaitForEvents, advance and runUntil jump now_ to the next deadline and process Qt events
 * between steps. When the clock is destroyed it detaches any backends still alive, so their later
 * stop or destructor calls leave it alone.
 */
#include "VirtualClock.h"

#include <QCoreApplication>

namespace vnt::test {

class VirtualClock::VirtualBackend final : public Clock::Backend {
public:
    VirtualBackend(VirtualClock& clock, Timer& timer) : clock_(&clock), timer_(timer) {
        clock_->backends_.insert(this);
    }
    ~VirtualBackend() override {
        stop();
        if (clock_ != nullptr) {
            clock_->backends_.erase(this);
        }
    }

    void start(int intervalMs, bool singleShot) override {
        stop();
        if (clock_ == nullptr) {
            return;
        }
        // Every start takes a new id and a new order number. Because start calls stop first, a
        // restarted timer never has two entries, and its order number puts it after timers started
        // earlier with the same deadline.
        id_ = clock_->nextId_++;
        clock_->timers_[id_] =
            Entry{&timer_, clock_->now_ + intervalMs, intervalMs, singleShot, clock_->nextOrder_++};
    }
    void stop() override {
        if (id_ != 0 && clock_ != nullptr) {
            clock_->timers_.erase(id_);
        }
        id_ = 0;
    }
    bool isActive() const override {
        return id_ != 0 && clock_ != nullptr && clock_->timers_.count(id_) != 0;
    }
    bool isAttached() const override { return clock_ != nullptr; }
    // The clock is going away before this timer.
    void detach() { clock_ = nullptr; }

private:
    VirtualClock* clock_;
    Timer& timer_;
    quint64 id_ = 0;
};

VirtualClock::VirtualClock(QDateTime start) : start_(std::move(start)) {}

VirtualClock::~VirtualClock() {
    for (auto* backend : backends_) {
        backend->detach();
    }
}

std::unique_ptr<Clock::Backend> VirtualClock::makeTimerBackend(Timer& timer) {
    return std::make_unique<VirtualBackend>(*this, timer);
}

const VirtualClock::Entry* VirtualClock::nextEntry() const {
    const Entry* best = nullptr;
    for (const auto& [id, e] : timers_) {
        if (best == nullptr || e.deadline < best->deadline ||
            (e.deadline == best->deadline && e.order < best->order)) {
            best = &e;
        }
    }
    return best;
}

bool VirtualClock::fireOneDue() {
    quint64 dueId = 0;
    const Entry* best = nullptr;
    for (const auto& [id, e] : timers_) {
        if (e.deadline <= now_ && (best == nullptr || e.deadline < best->deadline ||
                                   (e.deadline == best->deadline && e.order < best->order))) {
            best = &e;
            dueId = id;
        }
    }
    if (best == nullptr) {
        return false;
    }
    Timer* timer = best->timer;
    auto it = timers_.find(dueId);
    // A single-shot entry is erased before its callback runs, so the callback can restart the
    // timer and get a fresh entry.
    if (it->second.singleShot) {
        timers_.erase(it);
    } else {
        // Reschedule before the callback runs, so a wait inside it does not fire it again.
        qint64 next = it->second.deadline + it->second.interval;
        // A repeating timer that fell behind moves to one interval past now. A zero interval is
        // pushed out by 1 ms so it cannot fire again and again at the same instant: with deadline
        // 100, interval 0 and now 100, next becomes 101.
        if (next <= now_) {
            next = now_ + (it->second.interval > 0 ? it->second.interval : 1);
        }
        it->second.deadline = next;
        it->second.order = nextOrder_++;
    }
    timer->fire();
    return true;
}

void VirtualClock::handleQtEvents() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

void VirtualClock::pumpPendingEvents() {
    handleQtEvents();
    while (fireOneDue()) {
    }
}

void VirtualClock::pumpWaitForEvents() {
    handleQtEvents();
    if (fireOneDue()) {
        return;
    }
    const Entry* next = nextEntry();
    // When nothing is due, time jumps to the earliest deadline and never goes backwards. With no
    // timers at all it moves 1 ms, so a loop of waits always makes progress.
    now_ = next != nullptr ? std::max(now_, next->deadline) : now_ + 1;
    fireOneDue();
}

void VirtualClock::sleepMs(int ms) {
    if (ms > 0) {
        now_ += ms;
        slept_ += ms;
    }
}

void VirtualClock::advance(qint64 ms) {
    const qint64 end = now_ + ms;
    for (;;) {
        handleQtEvents();
        if (fireOneDue()) {
            continue;
        }
        const Entry* next = nextEntry();
        if (next == nullptr || next->deadline > end) {
            break;
        }
        // Time steps to each deadline inside the window in turn. A timer that a callback starts
        // with a short interval therefore still fires before end.
        now_ = next->deadline;
    }
    now_ = std::max(now_, end);
    handleQtEvents();
}

bool VirtualClock::runUntil(const std::function<bool()>& pred, qint64 maxMs) {
    const qint64 end = now_ + maxMs;
    while (!pred()) {
        if (now_ >= end) {
            return pred();
        }
        const Entry* next = nextEntry();
        if (next == nullptr || next->deadline > end) {
            advance(end - now_);
        } else {
            // The next deadline lies within the limit, so a single wait step is enough to reach
            // and fire it.
            pumpWaitForEvents(); // the test's own loop: no wait of driver code
        }
    }
    return true;
}

int VirtualClock::activeTimers() const {
    return static_cast<int>(timers_.size());
}

} // namespace vnt::test
