#pragma once

#include "Clock.h"

#include <QDateTime>
#include <functional>
#include <map>
#include <set>

namespace vnt::test {

// Virtual time for tests. Time stands still until a wait or advance() moves it; waits jump
// straight to the next due timer, so a test of a 15-second timeout runs in microseconds.
// Timers fire in deadline order (ties in the order they were started).
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(8, 0, 0)));
    ~VirtualClock() override;

    qint64 monotonicMs() const override { return now_; }
    QDateTime localTime() const override { return start_.addMSecs(now_); }
    qint64 wallMs() const override { return startMs_ + now_; }
    void sleepMs(int ms) override;

    // Moves time forward by ms, firing every timer that falls due on the way.
    void advance(qint64 ms);
    // Runs waits until pred holds or maxMs of virtual time have passed; answers pred().
    bool runUntil(const std::function<bool()>& pred, qint64 maxMs);
    // Number of active timers (to check that nothing is left running).
    int activeTimers() const;
    // Total of sleepMs calls (pacing checks).
    qint64 sleptMs() const { return slept_; }

    class VirtualBackend;

protected:
    std::unique_ptr<Backend> makeTimerBackend(Timer& timer) override;
    void pumpPendingEvents() override;
    void pumpWaitForEvents() override;

private:
    friend class VirtualBackend;
    struct Entry {
        Timer* timer;
        qint64 deadline;
        int interval;
        bool singleShot;
        quint64 order;
    };
    bool fireOneDue();
    void handleQtEvents();
    const Entry* nextEntry() const;

    QDateTime start_;
    qint64 startMs_ = start_.toMSecsSinceEpoch();
    qint64 now_ = 0;
    qint64 slept_ = 0;
    quint64 nextOrder_ = 0;
    quint64 nextId_ = 1;
    std::map<quint64, Entry> timers_;
    std::set<VirtualBackend*> backends_;
};

} // namespace vnt::test
