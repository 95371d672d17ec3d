/*
 * Keeps wrong-password counts per client address and one count for the server as a whole, and
 * turns them into answer delays and lockouts. Every query goes through forgotten, so a stale
 * record reads as zero failures without being erased; find hides such records from the per-address
 * queries. Failed is the only writer of counts: it resets a stale record before counting and calls
 * makeRoom before adding a new address. Succeeded drops only the address's record, and the
 * server-wide record keeps its count.
 */
#include "LoginThrottle.h"

#include <algorithm>

namespace vnt::andover {

bool TLoginThrottle::forgotten(const Record& r, qint64 nowMs) {
    // A record with failures is forgotten only after kForgetMs of quiet and once any lockout has
    // run out. A record with no failures always reads as forgotten.
    return r.failures == 0 || (nowMs - r.lastMs >= kForgetMs && nowMs >= r.lockedUntilMs);
}

// Example with free = 3: failures 3 gives steps 0, so 1000 ms; failures 5 gives 1000 << 2 = 4000
// ms, so a last failure at 10000 and now at 11000 leaves 3000. From failures 8 on, the 32000 is
// capped at kMaxDelayMs.
qint64 TLoginThrottle::waitAfter(const Record& r, int free, qint64 nowMs) {
    if (forgotten(r, nowMs) || r.failures < free) {
        return 0;
    }
    // Doubling per wrong password past the free ones, without overflowing the shift.
    const int steps = std::min(r.failures - free, 30);
    const qint64 delay = std::min(kFirstDelayMs << steps, kMaxDelayMs);
    // The wait counts from the last wrong password, so time already spent waiting is subtracted
    // and the result is never below 0.
    return std::max<qint64>(0, r.lastMs + delay - nowMs);
}

const TLoginThrottle::Record* TLoginThrottle::find(const QString& address, qint64 nowMs) const {
    const auto it = addresses_.find(address);
    if (it == addresses_.end() || forgotten(it->second, nowMs)) {
        return nullptr;
    }
    return &it->second;
}

qint64 TLoginThrottle::WaitMs(const QString& address, qint64 nowMs) const {
    qint64 wait = waitAfter(server_, kServerFreeFailures, nowMs);
    // An address whose record is forgotten adds nothing, but the server-wide wait still applies.
    if (const Record* r = find(address, nowMs)) {
        wait = std::max(wait, waitAfter(*r, kFreeFailures, nowMs));
    }
    return wait;
}

qint64 TLoginThrottle::LockedForMs(const QString& address, qint64 nowMs) const {
    const Record* r = find(address, nowMs);
    return r != nullptr ? std::max<qint64>(0, r->lockedUntilMs - nowMs) : 0;
}

int TLoginThrottle::Failures(const QString& address, qint64 nowMs) const {
    const Record* r = find(address, nowMs);
    return r != nullptr ? r->failures : 0;
}

int TLoginThrottle::ServerFailures(qint64 nowMs) const {
    return forgotten(server_, nowMs) ? 0 : server_.failures;
}

// Forgotten records are dropped first. After that, the record with the oldest lastMs is evicted
// until the size is below kMaxAddresses, so the insert that follows keeps the map at kMaxAddresses
// at most.
void TLoginThrottle::makeRoom(qint64 nowMs) {
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        it = forgotten(it->second, nowMs) ? addresses_.erase(it) : std::next(it);
    }
    while (static_cast<int>(addresses_.size()) >= kMaxAddresses) {
        const auto oldest = std::min_element(
            addresses_.begin(), addresses_.end(),
            [](const auto& a, const auto& b) { return a.second.lastMs < b.second.lastMs; });
        addresses_.erase(oldest);
    }
}

bool TLoginThrottle::Failed(const QString& address, qint64 nowMs) {
    if (forgotten(server_, nowMs)) {
        server_ = {};
    }
    ++server_.failures;
    server_.lastMs = nowMs;

    auto it = addresses_.find(address);
    if (it == addresses_.end()) {
        makeRoom(nowMs);
        it = addresses_.emplace(address, Record{}).first;
    } else if (forgotten(it->second, nowMs)) {
        it->second = {};
    }
    Record& r = it->second;
    ++r.failures;
    r.lastMs = nowMs;
    // A new lockout is set only when none is running, so true comes back once per lockout. After
    // the lockout lifts, failures is still at least kLockoutFailures, so the very next wrong
    // password locks the address again.
    if (r.failures >= kLockoutFailures && r.lockedUntilMs <= nowMs) {
        r.lockedUntilMs = nowMs + kLockoutMs;
        return true;
    }
    return false;
}

void TLoginThrottle::Succeeded(const QString& address) {
    addresses_.erase(address);
}

} // namespace vnt::andover
