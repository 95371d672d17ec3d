// The count of wrong telnet passwords: the growing wait per address and for the server, the
// lockout that lifts by itself, and what is forgotten.
#include "LoginThrottle.h"

#include <gtest/gtest.h>

using namespace vnt::andover;

namespace {

const QString kA = QStringLiteral("127.0.0.1");
const QString kB = QStringLiteral("127.0.0.2");
constexpr qint64 kMinute = 60 * 1000;

} // namespace

TEST(LoginThrottle, TheWaitGrowsWithEachWrongPasswordAndTheAddressIsLockedOut) {
    TLoginThrottle t;
    // Wrong password number n (1-based) and the wait the next answer then has.
    struct Row {
        int failure;
        qint64 waitAfter;
        bool locks;
    };
    const Row rows[] = {{1, 0, false},     {2, 0, false},    {3, 1000, false},  {4, 2000, false},
                        {5, 4000, false},  {6, 8000, false}, {7, 16000, false}, {8, 30000, false},
                        {9, 30000, false}, {10, 30000, true}};
    qint64 now = 1000;
    qint64 lockedAt = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failure);
        ASSERT_EQ(t.WaitMs(kA, now), 0);
        EXPECT_EQ(t.Failed(kA, now), row.locks);
        if (row.locks) {
            lockedAt = now;
        }
        EXPECT_EQ(t.Failures(kA, now), row.failure);
        EXPECT_EQ(t.WaitMs(kA, now), row.waitAfter);
        if (row.waitAfter > 0) {
            EXPECT_EQ(t.WaitMs(kA, now + row.waitAfter - 1), 1);
        }
        now += row.waitAfter;
    }
    // Locked out, for the lockout's time only.
    now = lockedAt;
    EXPECT_EQ(t.LockedForMs(kA, now), TLoginThrottle::kLockoutMs);
    EXPECT_EQ(t.LockedForMs(kB, now), 0);
    now += TLoginThrottle::kLockoutMs - 1;
    EXPECT_EQ(t.LockedForMs(kA, now), 1);
    now += 1;
    EXPECT_EQ(t.LockedForMs(kA, now), 0);
    EXPECT_EQ(t.WaitMs(kA, now), 0);
    // Lifted, but one more wrong password locks it out again at once.
    EXPECT_TRUE(t.Failed(kA, now));
    EXPECT_EQ(t.LockedForMs(kA, now), TLoginThrottle::kLockoutMs);
    // The right password clears the address (once it may try again).
    t.Succeeded(kA);
    EXPECT_EQ(t.Failures(kA, now), 0);
    EXPECT_EQ(t.LockedForMs(kA, now), 0);
}

TEST(LoginThrottle, ManyAddressesMakeTheWholeServerWait) {
    TLoginThrottle t;
    qint64 now = 0;
    // Two wrong passwords each from five addresses: none of them waits on its own.
    for (int i = 0; i < 5; ++i) {
        const QString address = QStringLiteral("127.0.1.%1").arg(i);
        t.Failed(address, now);
        t.Failed(address, now);
        EXPECT_EQ(t.Failures(address, now), 2);
    }
    EXPECT_EQ(t.ServerFailures(now), 10);
    // Any address, a new one too, now waits for the server.
    EXPECT_EQ(t.WaitMs(kB, now), 1000);
    t.Failed(kB, now + 1000);
    EXPECT_EQ(t.WaitMs(QStringLiteral("10.1.2.3"), now + 1000), 2000);
    EXPECT_EQ(t.LockedForMs(kB, now + 1000), 0);
}

TEST(LoginThrottle, QuietCountsAreForgottenAndTheAddressListIsBounded) {
    TLoginThrottle t;
    for (int i = 0; i < 5; ++i) {
        t.Failed(kA, 0);
    }
    EXPECT_EQ(t.Failures(kA, TLoginThrottle::kForgetMs - 1), 5);
    EXPECT_EQ(t.Failures(kA, TLoginThrottle::kForgetMs), 0);
    EXPECT_EQ(t.ServerFailures(TLoginThrottle::kForgetMs), 0);
    EXPECT_EQ(t.WaitMs(kA, TLoginThrottle::kForgetMs), 0);
    // A new count starts from one.
    t.Failed(kA, TLoginThrottle::kForgetMs);
    EXPECT_EQ(t.Failures(kA, TLoginThrottle::kForgetMs), 1);

    // Endless addresses keep at most kMaxAddresses, dropping the quietest.
    TLoginThrottle many;
    for (int i = 0; i < TLoginThrottle::kMaxAddresses + 50; ++i) {
        many.Failed(QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256), i);
    }
    EXPECT_EQ(many.TrackedAddresses(), TLoginThrottle::kMaxAddresses);
    EXPECT_EQ(many.Failures(QStringLiteral("10.0.0.0"), kMinute), 0);
    EXPECT_EQ(many.Failures(QStringLiteral("10.0.4.49"), kMinute), 1);
    EXPECT_EQ(many.ServerFailures(kMinute), TLoginThrottle::kMaxAddresses + 50);
}
