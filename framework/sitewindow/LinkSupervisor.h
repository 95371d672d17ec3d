#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>

namespace vnt {

class Timer;

// Watches over one site window's link once it has been opened for the site: the window reports
// that the link has gone (hang-up, end of file, a write error, a connection closed by the far
// end, an interface that went away, output held by flow control too long), and the supervisor
// keeps the reason, tells whoever asks, and, where the link may be reopened without anyone's
// help, reopens it by itself with a growing pause between attempts (1, 2, 4, then every 5
// seconds) until it is back.
//
// The window decides what reopening means (open the port again, log on, reset the interface)
// through the hooks; the supervisor decides when. An attempt that cannot run now (one of the
// window's handlers waits down the stack) is tried again shortly. Runs on the clock, so it
// works on virtual time.
class TLinkSupervisor {
public:
    struct Hooks {
        // True when an attempt may run now.
        std::function<bool()> canAttempt;
        // Reopens the link and brings the site back to where the poller can use it (logon,
        // interface reset). False with the reason when it is still not there.
        std::function<bool(QString& why)> reopen;
        // The link is back (after reopen answered true).
        std::function<void()> restored;
    };

    explicit TLinkSupervisor(Hooks hooks);
    ~TLinkSupervisor();
    TLinkSupervisor(const TLinkSupervisor&) = delete;
    TLinkSupervisor& operator=(const TLinkSupervisor&) = delete;

    // The link has gone. `reason` names the link and why ("COM1 (/dev/ttyUSB0): The device
    // /dev/ttyUSB0 is gone."). With `reopenByItself` the supervisor starts reopening; without
    // (a modem call, whose next OpenSite dials again) it only keeps the reason. A loss reported
    // while one is already known keeps the first reason and the running attempts.
    void lost(const QString& reason, bool reopenByItself);
    // The site was closed or the link opened afresh: no loss known, nothing to reopen.
    void clear();

    bool isLost() const { return !reason_.isEmpty(); }
    // Reopening by itself (attempts are scheduled or running).
    bool isReopening() const { return isLost() && reopenByItself_; }
    // An attempt is running now (its reopen hook is on the stack).
    bool attemptRunning() const { return attempting_; }
    QString reason() const { return reason_; }
    QDateTime lostSince() const { return since_; }
    int attempts() const { return attempts_; }

    // "Link lost: <reason>", the error of every command while the link is gone; empty when up.
    QString lostText() const;
    // What the driver does about it, for the site status: "Reopening the link by itself: 3
    // attempts so far, the next within 5 seconds." or "The link is not reopened by itself: the
    // next OpenSite opens it again."; empty when up.
    QString actionText() const;

    // The pause before attempt n (1-based).
    static int backoffMs(int attempt);
    static constexpr int kMaxBackoffMs = 5000;

private:
    void schedule();
    void attempt();

    Hooks hooks_;
    QString reason_;
    QDateTime since_;
    bool reopenByItself_ = false;
    bool attempting_ = false;
    int attempts_ = 0;
    std::unique_ptr<Timer> timer_;
};

} // namespace vnt
