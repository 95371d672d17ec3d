#pragma once

#include "Clock.h"

#include <QElapsedTimer>

namespace vnt {

// Production time: QTimer, the Qt event loop and the system clock. The only place of the drivers
// that calls processEvents or sleeps.
class SystemClock final : public Clock {
public:
    SystemClock();

    qint64 monotonicMs() const override;
    QDateTime localTime() const override;
    qint64 wallMs() const override;
    void sleepMs(int ms) override;

protected:
    std::unique_ptr<Backend> makeTimerBackend(Timer& timer) override;
    void pumpPendingEvents() override;
    void pumpWaitForEvents() override;

private:
    QElapsedTimer elapsed_;
};

} // namespace vnt
