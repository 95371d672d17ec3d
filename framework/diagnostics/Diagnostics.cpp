/*
 * Keeps one site's link diagnostics: the counters, the link state with its reason and start time,
 * and an optional pcap trace. frame, lineText and datagram add to the byte counters for their
 * direction. They pass the bytes to the trace only while one is open. lineText forces raw
 * encoding, and datagram passes its two ends along. startTrace replaces any running trace, and
 * stopTrace closes the trace and returns its path.
 */
#include "Diagnostics.h"

#include "Clock.h"

namespace vnt {

QString LinkStateName(TLinkState state) {
    switch (state) {
    case TLinkState::Closed:
        return QStringLiteral("closed");
    case TLinkState::Up:
        return QStringLiteral("up");
    case TLinkState::Lost:
        return QStringLiteral("lost");
    case TLinkState::Reopening:
        return QStringLiteral("reopening");
    }
    return {};
}

// The link's "since" time starts at construction, in wall milliseconds.
TSiteDiagnostics::TSiteDiagnostics() : sinceMs_(WallUs() / 1000) {}

TSiteDiagnostics::~TSiteDiagnostics() = default;

// The clock's milliseconds are scaled up, so the last three digits are always zero: 1700 ms gives
// 1,700,000 µs.
qint64 TSiteDiagnostics::WallUs() {
    return Clock::instance().wallMs() * 1000;
}

void TSiteDiagnostics::countBadFrame(TBadFrame kind) {
    switch (kind) {
    case TBadFrame::Checksum:
        ++counters_.BadChecksum;
        break;
    case TBadFrame::Length:
        ++counters_.BadLength;
        break;
    case TBadFrame::Mismatch:
        ++counters_.Mismatch;
        break;
    }
}

void TSiteDiagnostics::frame(TFrameDirection direction, QByteArrayView bytes) {
    (direction == TFrameDirection::Out ? counters_.BytesOut : counters_.BytesIn) +=
        static_cast<quint64>(bytes.size());
    if (trace_ && trace_->isOpen()) {
        trace_->write(direction, WallUs(), bytes);
    }
}

void TSiteDiagnostics::lineText(TFrameDirection direction, QByteArrayView bytes) {
    (direction == TFrameDirection::Out ? counters_.BytesOut : counters_.BytesIn) +=
        static_cast<quint64>(bytes.size());
    if (trace_ && trace_->isOpen()) {
        trace_->write(direction, WallUs(), bytes, nullptr, TTraceEncoding::Raw);
    }
}

void TSiteDiagnostics::datagram(TFrameDirection direction, QByteArrayView bytes,
                                const TDatagramEnds& ends) {
    (direction == TFrameDirection::Out ? counters_.BytesOut : counters_.BytesIn) +=
        static_cast<quint64>(bytes.size());
    if (trace_ && trace_->isOpen()) {
        trace_->write(direction, WallUs(), bytes, &ends);
    }
}

void TSiteDiagnostics::observeLinkState(TLinkState state, const QString& reason, qint64 sinceMs) {
    // A call that repeats both state and reason changes nothing. If only the reason changes, the
    // reason is updated but the since time stays where it was.
    if (state == state_ && reason == reason_) {
        return;
    }
    if (state != state_) {
        // A caller's time of 0 or below falls back to now.
        sinceMs_ = sinceMs > 0 ? sinceMs : WallUs() / 1000;
    }
    state_ = state;
    reason_ = reason;
}

bool TSiteDiagnostics::startTrace(const QString& path, qint64 maxBytes, QString* error) {
    // Any running trace is stopped before the new open is tried. A failed open therefore leaves no
    // trace running. trace_ is set only after the open succeeds.
    stopTrace();
    auto trace = std::make_unique<TPcapTrace>();
    if (!trace->open(path, encoding_, maxBytes, error)) {
        return false;
    }
    trace_ = std::move(trace);
    return true;
}

void TSiteDiagnostics::flushTrace() {
    if (trace_ && trace_->isOpen()) {
        trace_->flush();
    }
}

QString TSiteDiagnostics::stopTrace() {
    if (!trace_) {
        return {};
    }
    // The path is read before reset, because reset destroys the trace object that holds it.
    const QString path = trace_->path();
    trace_->close();
    trace_.reset();
    return path;
}

} // namespace vnt
