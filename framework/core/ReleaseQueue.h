#pragma once

#include <QPointer>
#include <functional>

class QObject;

namespace vnt {

// Frees released objects only when none of their code can be on the stack.
//
// Waits pump events, so a host call can release a site window or an automation object while one
// of its own methods is suspended inside a wait (Delay, an exchange, a port close). Deleting it
// then would pull the object out from under that method. Everything that ends an object's life
// while driver code may be waiting goes through this queue instead: the object is freed from the
// top of the event loop, when no message-pumping wait is in progress (Clock::pumpDepth() is 0) and
// no nested event loop (a modal dialog) runs.
class ReleaseQueue {
public:
    // Runs `destroy` (which frees something) once idle. Entries run in the order queued.
    static void destroyWhenIdle(std::function<void()> destroy);
    // Deletes `object` once idle, after `beforeDelete` (which may itself wait) has run on the whole
    // object. Nothing happens if the object is gone by then.
    static void deleteWhenIdle(QObject* object, std::function<void()> beforeDelete = {});

    // No wait and no nested event loop is on the stack now.
    static bool idle();
    // Runs the queued entries while idle; what an entry let go with deleteLater is deleted as
    // soon as the entry has returned. Called from the event loop; tests call it directly.
    static void flush();
    // Entries not yet run.
    static int pending();

    // Called by the clock when the outermost wait has returned.
    static void waitsEnded();
};

} // namespace vnt
