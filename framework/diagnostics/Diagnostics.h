#pragma once

#include "PcapTrace.h"

#include <QString>
#include <QtGlobal>
#include <memory>

namespace vnt {

// The state of a site's link, as an integrator sees it.
enum class TLinkState : quint8 {
    Closed,    // no client has the site open (or it is being opened)
    Up,        // open and usable
    Lost,      // gone, and not reopened by the driver (a modem call: the next OpenSite dials)
    Reopening, // gone, and the driver is reopening it by itself
};
// "closed", "up", "lost", "reopening".
QString LinkStateName(TLinkState state);

// Why a frame that arrived was not taken as an answer.
enum class TBadFrame : quint8 {
    Checksum, // its check (CRC, LRC, sum) was wrong
    Length,   // too short, too long, or cut off
    Mismatch, // well formed, but not the answer to the request (another address, function,
              // invoke id or echo)
};

// What crossed a site's link since its window was made. Counters only grow.
struct TLinkCounters {
    quint64 Requests = 0;    // requests sent (a retry counts again)
    quint64 Answers = 0;     // answers taken (an exception or error answer is still an answer)
    quint64 Timeouts = 0;    // requests given up with no answer in time
    quint64 BadChecksum = 0; // frames refused for their check
    quint64 BadLength = 0;   // frames refused for their length
    quint64 Mismatch = 0;    // frames that answered something else
    quint64 Retries = 0;     // requests sent again after a timeout or a bad answer
    quint64 Reconnects = 0;  // times the link came back after it was lost
    quint64 BytesOut = 0;
    quint64 BytesIn = 0;

    quint64 BadFrames() const { return BadChecksum + BadLength + Mismatch; }
    friend bool operator==(const TLinkCounters&, const TLinkCounters&) = default;
};

// The diagnostics a site window keeps of its link: the counters, the link state with its reason
// and since when, and the trace of the link's traffic when one runs.
//
// The driver calls the count functions where its exchanges decide (a request sent, an answer
// taken, a timeout, a refused frame, a retry) and `frame` (or `datagram`) for every unit that
// crosses the link each way: that counts its bytes and writes it into a running trace. The
// framework keeps the link state and counts reconnects.
class TSiteDiagnostics {
public:
    TSiteDiagnostics();
    ~TSiteDiagnostics();
    TSiteDiagnostics(const TSiteDiagnostics&) = delete;
    TSiteDiagnostics& operator=(const TSiteDiagnostics&) = delete;

    const TLinkCounters& counters() const { return counters_; }

    void countRequest() { ++counters_.Requests; }
    void countAnswer() { ++counters_.Answers; }
    void countTimeout() { ++counters_.Timeouts; }
    void countBadFrame(TBadFrame kind);
    void countRetry() { ++counters_.Retries; }
    void countReconnect() { ++counters_.Reconnects; }

    // One frame (or, on a byte stream, one read or write) crossed the link.
    void frame(TFrameDirection direction, QByteArrayView bytes);
    // Bytes that crossed the link but are not the protocol's frames (a modem's dialogue, a
    // logon's prompts): counted like frames, traced as plain bytes.
    void lineText(TFrameDirection direction, QByteArrayView bytes);
    // One datagram crossed the link, with its two ends.
    void datagram(TFrameDirection direction, QByteArrayView bytes, const TDatagramEnds& ends);

    // --- The link's state ---------------------------------------------------------------------
    // Records the state the window sees now; `since` moves only when the state changes. `reason`
    // is why the link is lost (empty while up or closed). `sinceMs` gives the change's own time
    // (wall milliseconds) when the caller knows it; 0 takes the clock's now.
    void observeLinkState(TLinkState state, const QString& reason, qint64 sinceMs = 0);
    TLinkState linkState() const { return state_; }
    QString linkReason() const { return reason_; }
    // Wall milliseconds since the epoch.
    qint64 linkSinceMs() const { return sinceMs_; }

    // --- The trace ----------------------------------------------------------------------------
    // How this link's frames are written into a trace (the driver sets it when it opens).
    void setTraceEncoding(TTraceEncoding encoding) { encoding_ = encoding; }
    TTraceEncoding traceEncoding() const { return encoding_; }
    // Starts a trace into `path`, bounded to `maxBytes`; a running one is stopped first. False,
    // with the reason in `error`, when the file cannot be written.
    bool startTrace(const QString& path, qint64 maxBytes, QString* error);
    // Stops the running trace; its file, or empty when none ran.
    QString stopTrace();
    bool tracing() const { return trace_ && trace_->isOpen(); }
    // Writes what the running trace holds in memory to its file (the window calls it every
    // second, so that a trace read while it runs is whole up to then).
    void flushTrace();
    // The running trace, or nullptr.
    const TPcapTrace* trace() const { return tracing() ? trace_.get() : nullptr; }

    // Wall microseconds since the epoch on the active clock.
    static qint64 WallUs();

private:
    TLinkCounters counters_;
    TLinkState state_ = TLinkState::Closed;
    QString reason_;
    qint64 sinceMs_ = 0;
    TTraceEncoding encoding_ = TTraceEncoding::Raw;
    std::unique_ptr<TPcapTrace> trace_;
};

} // namespace vnt
