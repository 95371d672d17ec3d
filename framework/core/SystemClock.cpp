/*
 * Production Clock: QElapsedTimer gives monotonic time and the system clock gives wall and local
 * time. QCoreApplication::processEvents does the pumping. Timer backends are QTimers whose timeout
 * calls the owning Timer's fire.
 */
#include "SystemClock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace vnt {

namespace {

class QtTimerBackend final : public Clock::Backend {
public:
    explicit QtTimerBackend(Timer& owner) {
        timer_.setTimerType(Qt::PreciseTimer);
        // The lambda holds owner by reference and has no context object, and the connection ends
        // with timer_, so the backend must not outlive its Timer.
        QObject::connect(&timer_, &QTimer::timeout, [&owner] { owner.fire(); });
    }
    void start(int intervalMs, bool singleShot) override {
        timer_.setSingleShot(singleShot);
        timer_.start(intervalMs);
    }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

} // namespace

SystemClock::SystemClock() {
    // monotonicMs counts from this construction.
    elapsed_.start();
}

qint64 SystemClock::monotonicMs() const {
    return elapsed_.elapsed();
}

qint64 SystemClock::wallMs() const {
    return QDateTime::currentMSecsSinceEpoch();
}

QDateTime SystemClock::localTime() const {
    return QDateTime::currentDateTime();
}

void SystemClock::pumpPendingEvents() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

void SystemClock::pumpWaitForEvents() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    } else {
        // Without an application there is nothing to wait on; the 10 ms sleep keeps waiting loops
        // from spinning.
        QThread::msleep(10);
    }
}

void SystemClock::sleepMs(int ms) {
    // Zero or negative durations return at once.
    if (ms > 0) {
        QThread::msleep(static_cast<unsigned long>(ms));
    }
}

std::unique_ptr<Clock::Backend> SystemClock::makeTimerBackend(Timer& timer) {
    return std::make_unique<QtTimerBackend>(timer);
}

} // namespace vnt
