#include "LinkSupervisor.h"

#include "Clock.h"
#include "Logging.h"

#include <algorithm>

namespace vnt {

namespace {

// An attempt that found the window busy is tried again after this pause.
constexpr int kBusyRetryMs = 100;

} // namespace

TLinkSupervisor::TLinkSupervisor(Hooks hooks) : hooks_(std::move(hooks)) {}

TLinkSupervisor::~TLinkSupervisor() = default;

int TLinkSupervisor::backoffMs(int attempt) {
    if (attempt <= 1) {
        return 1000;
    }
    if (attempt >= 4) {
        return kMaxBackoffMs;
    }
    return std::min(kMaxBackoffMs, 1000 << (attempt - 1));
}

void TLinkSupervisor::lost(const QString& reason, bool reopenByItself) {
    if (isLost()) {
        // A second report of the same loss (the device's end of file after its hang-up, a
        // failed attempt's own report) changes nothing: the first reason is the one to tell.
        return;
    }
    reason_ = reason.isEmpty() ? QStringLiteral("the link has gone") : reason;
    since_ = Clock::instance().localTime();
    reopenByItself_ = reopenByItself;
    attempts_ = 0;
    if (reopenByItself_) {
        schedule();
    }
}

void TLinkSupervisor::clear() {
    reason_.clear();
    since_ = QDateTime();
    reopenByItself_ = false;
    attempts_ = 0;
    if (timer_) {
        timer_->stop();
    }
}

QString TLinkSupervisor::lostText() const {
    return isLost() ? QStringLiteral("Link lost: ") + reason_ : QString();
}

QString TLinkSupervisor::actionText() const {
    if (!isLost()) {
        return {};
    }
    if (!reopenByItself_) {
        return QStringLiteral("The link is not reopened by itself: the next OpenSite opens it "
                              "again.");
    }
    return QStringLiteral("Reopening the link by itself: %1 attempts so far, the next within %2 "
                          "seconds.")
        .arg(attempts_)
        .arg((backoffMs(attempts_ + 1) + 999) / 1000);
}

void TLinkSupervisor::schedule() {
    if (!timer_) {
        timer_ = std::make_unique<Timer>([this] { attempt(); });
        timer_->setSingleShot(true);
    }
    timer_->start(backoffMs(attempts_ + 1));
}

void TLinkSupervisor::attempt() {
    if (!isReopening() || attempting_) {
        return;
    }
    if (hooks_.canAttempt && !hooks_.canAttempt()) {
        timer_->start(kBusyRetryMs);
        return;
    }
    ++attempts_;
    attempting_ = true;
    QString why;
    bool ok = false;
    {
        struct Leave {
            bool& flag;
            ~Leave() { flag = false; }
        } leave{attempting_};
        ok = hooks_.reopen && hooks_.reopen(why);
    }
    if (!isReopening()) {
        return; // closed meanwhile (the reopen waits, and a CloseSite may arrive)
    }
    if (!ok) {
        qCDebug(lcSite).noquote() << "still no link after attempt" << attempts_ << "-" << why;
        schedule();
        return;
    }
    qCInfo(lcSite).noquote() << "link back after" << attempts_
                             << "attempts; it was lost:" << reason_;
    clear();
    if (hooks_.restored) {
        hooks_.restored();
    }
}

} // namespace vnt
