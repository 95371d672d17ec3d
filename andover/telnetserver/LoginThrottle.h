#pragma once

#include <QString>
#include <QtGlobal>
#include <map>

namespace vnt::andover {

// Wrong passwords at the telnet server, counted per client address and for the server as a
// whole, and what follows from them: how long the next password line must wait for its answer,
// and whether an address is locked out. Times are milliseconds of the clock's monotonic time.
//
// An address has its first kFreeFailures wrong passwords (the tries of one connection) without
// a wait; after that every answer waits kFirstDelayMs after the last wrong password, twice as
// long for each further one, up to kMaxDelayMs. At kLockoutFailures the address is locked out
// for kLockoutMs; the lockout lifts by itself, and the next wrong password from the address
// locks it out again at once. The server as a whole waits the same way after
// kServerFreeFailures wrong passwords from any addresses (many addresses of one attacker), but
// is never locked. A right password clears the address's count; counts not added to for
// kForgetMs are forgotten. At most kMaxAddresses addresses are kept: the one quiet longest goes
// first (the server-wide count still holds what it did).
class TLoginThrottle {
public:
    static constexpr int kFreeFailures = 3;
    static constexpr int kServerFreeFailures = 10;
    static constexpr qint64 kFirstDelayMs = 1000;
    static constexpr qint64 kMaxDelayMs = 30000;
    static constexpr int kLockoutFailures = 10;
    static constexpr qint64 kLockoutMs = 15 * 60 * 1000;
    static constexpr qint64 kForgetMs = 60 * 60 * 1000;
    static constexpr int kMaxAddresses = 1024;

    // How long the answer to a password line from that address must still wait now (the
    // longer of the address's wait and the server's), 0 when it may be given at once.
    qint64 WaitMs(const QString& address, qint64 nowMs) const;
    // How long the address stays locked out, 0 when it is not.
    qint64 LockedForMs(const QString& address, qint64 nowMs) const;
    // Counts a wrong password from that address; true when this locked the address out.
    bool Failed(const QString& address, qint64 nowMs);
    // The address gave the right password.
    void Succeeded(const QString& address);
    // Wrong passwords counted now for the address / for the server.
    int Failures(const QString& address, qint64 nowMs) const;
    int ServerFailures(qint64 nowMs) const;
    int TrackedAddresses() const { return static_cast<int>(addresses_.size()); }

private:
    struct Record {
        int failures = 0;
        qint64 lastMs = 0;
        qint64 lockedUntilMs = 0;
    };
    static bool forgotten(const Record& r, qint64 nowMs);
    static qint64 waitAfter(const Record& r, int free, qint64 nowMs);
    const Record* find(const QString& address, qint64 nowMs) const;
    void makeRoom(qint64 nowMs);

    std::map<QString, Record> addresses_;
    Record server_;
};

} // namespace vnt::andover
