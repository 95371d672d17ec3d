#pragma once

#include "Clock.h"

#include <functional>

namespace vnt::test {

// Handles events on the active clock until pred holds or maxMs have passed. For tests against
// real peers (pseudo-terminals, sockets, processes), where time is the system's.
inline bool PumpUntil(const std::function<bool()>& pred, int maxMs) {
    Timer limit;
    bool expired = false;
    limit.setCallback([&] { expired = true; });
    limit.setSingleShot(true);
    limit.start(maxMs);
    while (!pred() && !expired) {
        Clock::instance().waitForEventsAtTopLevel();
    }
    return pred();
}

} // namespace vnt::test
