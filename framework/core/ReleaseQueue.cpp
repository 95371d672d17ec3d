#include "ReleaseQueue.h"

#include "Clock.h"

#include <QCoreApplication>
#include <QEvent>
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

// What an entry let go with deleteLater (a port's device closed in a window's shutdown) is
// deleted as soon as the entry has returned. Qt keeps such an object until an event pass at a
// lower level than the one that released it; the entry's own waits pump at a higher level, and a
// busy driver serves the next host's whole session inside the previous window's port-closing
// wait and frees that window from the same flush, so without this the devices of one session
// after another stayed alive, each with its deletion event kept on Qt's posted-event list.
// Nothing released there can still be on the stack: an entry runs only from the top of the
// event loop, and every handler that ran inside its waits has returned.
void deleteLeftBehind() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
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
        deleteLeftBehind();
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
