/*
 * Implements the paced transmit queue of a simulated panel line. send() appends a segment and
 * insert() places segments right after the one partly sent; both begin a new burst when the queue
 * was empty and then call pump(). pump() first waits out a segment's quiet gap, then releases as
 * many characters as whole 10-bit times have passed since the burst began. It re-arms the
 * single-shot timer for the next character's end, and emitBytes() records the last byte and hands
 * the output on. clear() empties the queue and stops the timer, so no later pump() sends dropped
 * bytes.
 */
#include "SimPanelLine.h"

#include "Clock.h"

#include <algorithm>
#include <utility>

namespace vnt::sim {

TSimPanelTransmitter::TSimPanelTransmitter(TEmit emitBytes)
    : emit_(std::move(emitBytes)), timer_(std::make_unique<Timer>([this] { pump(); })) {
    timer_->setSingleShot(true);
}

TSimPanelTransmitter::~TSimPanelTransmitter() = default;

// Resets the time base: characters are counted from burstStart_, so a burst must begin when the
// line was idle, or the backlog would appear already sent.
void TSimPanelTransmitter::startBurst() {
    burstStart_ = Clock::instance().monotonicMs();
    burstSent_ = 0;
    frontStarted_ = false;
}

void TSimPanelTransmitter::send(const QByteArray& bytes, int gapMs) {
    if (bytes.isEmpty()) {
        return;
    }
    // Only an empty queue starts a new burst; bytes queued behind running output keep the running
    // schedule.
    if (tx_.empty()) {
        startBurst();
    }
    tx_.push_back({bytes, gapMs});
    pump();
}

void TSimPanelTransmitter::insert(std::vector<TSegment> segments) {
    if (tx_.empty()) {
        startBurst();
    }
    auto at = tx_.begin();
    // A partly sent front segment stays first, so inserted output never splits it. Otherwise the
    // insert becomes the front and any gap countdown is reset, because it belonged to the old
    // front segment.
    if (frontStarted_ && !tx_.empty()) {
        ++at;
    } else {
        gapUntil_ = -1;
    }
    tx_.insert(at, segments.begin(), segments.end());
    pump();
}

char TSimPanelTransmitter::byteBeforeInsert() const {
    // When the front segment has begun, its last byte goes out before the inserted segments do.
    if (frontStarted_ && !tx_.empty() && !tx_.front().bytes.isEmpty()) {
        return tx_.front().bytes.back();
    }
    return lastSent_;
}

void TSimPanelTransmitter::clear() {
    tx_.clear();
    frontStarted_ = false;
    gapUntil_ = -1;
    timer_->stop();
}

qsizetype TSimPanelTransmitter::pending() const {
    qsizetype total = 0;
    for (const TSegment& s : tx_) {
        total += s.bytes.size();
    }
    return total;
}

void TSimPanelTransmitter::pump() {
    for (;;) {
        if (tx_.empty()) {
            return;
        }
        const qint64 now = Clock::instance().monotonicMs();
        // The gap is measured once from the first pump() that sees it. Afterwards gapMs is zeroed
        // so it never applies twice, and the burst restarts at now so the quiet time does not
        // count as sending time.
        if (!frontStarted_ && tx_.front().gapMs > 0) {
            if (gapUntil_ < 0) {
                gapUntil_ = now + tx_.front().gapMs;
            }
            if (now < gapUntil_) {
                timer_->start(static_cast<int>(gapUntil_ - now));
                return;
            }
            gapUntil_ = -1;
            tx_.front().gapMs = 0;
            burstStart_ = now;
            burstSent_ = 0;
        }
        QByteArray out;
        // Unpaced: the whole front segment leaves at once and the loop moves to the next, stopping
        // only at a gap.
        if (!pacing_) {
            out = tx_.front().bytes;
            tx_.pop_front();
            frontStarted_ = false;
        } else {
            // Characters whose last bit has gone: at 9600 baud, 5 ms into the burst gives 5 x 9600
            // / 10000 = 4.
            const qint64 complete = (now - burstStart_) * baud_ / 10000;
            const qint64 count = std::min<qint64>(complete - burstSent_, tx_.front().bytes.size());
            if (count <= 0) {
                // The end of character burstSent_ + 1, rounded up: with 4 sent at 9600 baud,
                // (50000 + 9599) / 9600 = 6 ms after the burst start.
                const qint64 next = burstStart_ + ((burstSent_ + 1) * 10000 + baud_ - 1) / baud_;
                // At least 1 ms, so the timer never fires again at once with nothing due.
                timer_->start(static_cast<int>(std::max<qint64>(1, next - now)));
                return;
            }
            TSegment& front = tx_.front();
            out = front.bytes.left(static_cast<qsizetype>(count));
            front.bytes.remove(0, static_cast<qsizetype>(count));
            burstSent_ += count;
            frontStarted_ = true;
            if (front.bytes.isEmpty()) {
                tx_.pop_front();
                frontStarted_ = false;
            }
        }
        emitBytes(out);
    }
}

void TSimPanelTransmitter::emitBytes(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return;
    }
    lastSent_ = bytes.back();
    if (emit_) {
        emit_(bytes);
    }
}

} // namespace vnt::sim
