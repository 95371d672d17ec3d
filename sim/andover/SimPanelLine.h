#pragma once

#include <QByteArray>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace vnt {
class Timer;
} // namespace vnt

namespace vnt::sim {

// The transmit side of a simulated panel's line: a queue of segments sent on the active clock,
// one character every 10 bits at the baud rate, each handed to the emit function when its last
// bit has gone. A segment may ask for a quiet gap before its first character. Without pacing
// everything leaves at once (gaps still apply). A panel owns one and feeds it its answers;
// unsolicited output (an alarm) goes in right after the segment being sent, so it never lands
// inside another segment.
class TSimPanelTransmitter {
public:
    using TEmit = std::function<void(const QByteArray&)>;
    struct TSegment {
        QByteArray bytes;
        int gapMs = 0; // quiet time before the segment's first byte
    };

    explicit TSimPanelTransmitter(TEmit emitBytes);
    ~TSimPanelTransmitter();
    TSimPanelTransmitter(const TSimPanelTransmitter&) = delete;
    TSimPanelTransmitter& operator=(const TSimPanelTransmitter&) = delete;

    // Queues bytes at the end.
    void send(const QByteArray& bytes, int gapMs = 0);
    // Queues segments right after the one being sent (first when none has begun).
    void insert(std::vector<TSegment> segments);
    // The byte the line will have sent just before what insert() puts in now (0 when none).
    char byteBeforeInsert() const;
    // Drops everything not yet sent.
    void clear();
    qsizetype pending() const;

    void setBaudRate(int baud) { baud_ = baud > 0 ? baud : 9600; }
    int baudRate() const { return baud_; }
    void setPacing(bool on) { pacing_ = on; }
    bool pacing() const { return pacing_; }

private:
    void startBurst();
    void pump();
    void emitBytes(const QByteArray& bytes);

    TEmit emit_;
    int baud_ = 9600;
    bool pacing_ = true;
    std::deque<TSegment> tx_;
    bool frontStarted_ = false;
    qint64 burstStart_ = 0;
    qint64 burstSent_ = 0;
    qint64 gapUntil_ = -1;
    char lastSent_ = 0;
    std::unique_ptr<Timer> timer_;
};

} // namespace vnt::sim
