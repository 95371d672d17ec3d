#include "ReleaseQueue.h"

#include "Clock.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <deque>

namespace vnt {

namespace {

struct QueueState {
    std::deque<std::function<void()>> entries;
    bool flushPosted = false;
    bool flushing = false;
};

QueueState& state() {
    static QueueState s;
    return s;
}

// The flush runs as an event of its own, so whatever queued an entry has returned by then.
void postFlush(int delayMs = 0) {
    auto& s = state();
    if (s.flushPosted || s.entries.empty()) {
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return; // no event loop: tests and shutdown flush directly
    }
    s.flushPosted = true;
    QTimer::singleShot(delayMs, app, [] {
        state().flushPosted = false;
        ReleaseQueue::flush();
    });
}

} // namespace

void ReleaseQueue::destroyWhenIdle(std::function<void()> destroy) {
    if (!destroy) {
        return;
    }
    state().entries.push_back(std::move(destroy));
    postFlush();
}

void ReleaseQueue::deleteWhenIdle(QObject* object, std::function<void()> beforeDelete) {
    if (object == nullptr) {
        return;
    }
    destroyWhenIdle([target = QPointer<QObject>(object), before = std::move(beforeDelete)] {
        if (target && before) {
            before();
        }
        delete target.data();
    });
}

bool ReleaseQueue::idle() {
    // The application's own exec() is loop level 1; tests drive events without one (level 0).
    return Clock::pumpDepth() == 0 && QThread::currentThread()->loopLevel() <= 1;
}

void ReleaseQueue::flush() {
    auto& s = state();
    if (s.flushing) {
        return;
    }
    s.flushing = true;
    while (!s.entries.empty() && idle()) {
        std::function<void()> entry = std::move(s.entries.front());
        s.entries.pop_front();
        entry();
    }
    s.flushing = false;
    // Inside a wait, the clock posts the next flush when the outermost wait returns. Inside a
    // modal dialog's loop nothing tells us when it ends: look again a little later.
    if (!s.entries.empty() && Clock::pumpDepth() == 0) {
        postFlush(idle() ? 0 : 50);
    }
}

int ReleaseQueue::pending() {
    return static_cast<int>(state().entries.size());
}

void ReleaseQueue::waitsEnded() {
    postFlush();
}

} // namespace vnt
