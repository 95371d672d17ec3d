/*
 * Turns a port's modem lines and traffic into five light states and emits lightsChanged only when
 * they differ. While started, a timer re-reads CTS, DSR and DCD; dataAvailable and dataSent move a
 * flash deadline forward and poll at once, so a flash lights immediately and goes out on a later
 * tick.
 */
#include "StatusLights.h"

#include "Clock.h"
#include "ComPort.h"

namespace vnt {

TStatusLights::TStatusLights(TComPort* port, QObject* parent) : QObject(parent), port_(port) {
    poll_ = std::make_unique<Timer>([this] { poll(); });
    if (port_ != nullptr) {
        connect(port_, &TComPort::dataAvailable, this, [this] {
            if (isActive()) {
                // With flashMs 100 and bytes at 5000 ms, Rx stays lit until a poll sees 5100 or
                // later.
                rxUntil_ = Clock::instance().monotonicMs() + flashMs_;
                poll();
            }
        });
        connect(port_, &TComPort::dataSent, this, [this] {
            if (isActive()) {
                txUntil_ = Clock::instance().monotonicMs() + flashMs_;
                poll();
            }
        });
    }
}

TStatusLights::~TStatusLights() = default;

void TStatusLights::start(int pollMs, int flashMs) {
    flashMs_ = flashMs;
    // A zero or negative period falls back to 100 ms.
    poll_->start(pollMs > 0 ? pollMs : 100);
    poll();
}

void TStatusLights::stop() {
    poll_->stop();
    // Emits all-off once, so a stopped feed leaves the lights dark.
    update(TLightStates{});
}

bool TStatusLights::isActive() const {
    return poll_->isActive();
}

void TStatusLights::poll() {
    TLightStates next;
    // A missing or closed port reads as all lights off, Rx and Tx included.
    if (port_ != nullptr && port_->isOpen()) {
        const TLineStates lines = port_->lineStates();
        next.cs = lines.cts;
        next.dsr = lines.dsr;
        next.cd = lines.dcd;
        const qint64 now = Clock::instance().monotonicMs();
        next.rx = now < rxUntil_;
        next.tx = now < txUntil_;
    }
    update(next);
}

void TStatusLights::update(TLightStates next) {
    if (next == lights_) {
        return;
    }
    lights_ = next;
    emit lightsChanged(lights_);
}

} // namespace vnt
