#pragma once

#include "PortTypes.h"

#include <QObject>
#include <memory>

namespace vnt {

class TComPort;
class Timer;

// The state of a window's five port lights: CS, DSR and CD follow the lines; Rx and Tx flash
// for a short time after bytes went by.
struct TLightStates {
    bool cs = false;
    bool dsr = false;
    bool cd = false;
    bool rx = false;
    bool tx = false;
    bool operator==(const TLightStates&) const = default;
};

// Feeds a window's status lights from its port. The window owns it and paints the lights from
// lightsChanged; the feed polls the lines on the clock every pollMs while started and holds a
// flash for flashMs after each batch.
class TStatusLights : public QObject {
    Q_OBJECT
public:
    explicit TStatusLights(TComPort* port, QObject* parent = nullptr);
    ~TStatusLights() override;

    void start(int pollMs = 100, int flashMs = 100);
    void stop();
    bool isActive() const;
    TLightStates lights() const { return lights_; }

signals:
    void lightsChanged(const vnt::TLightStates& lights);

private:
    void poll();
    void update(TLightStates next);

    TComPort* port_;
    std::unique_ptr<Timer> poll_;
    TLightStates lights_;
    qint64 rxUntil_ = 0;
    qint64 txUntil_ = 0;
    int flashMs_ = 100;
};

} // namespace vnt
