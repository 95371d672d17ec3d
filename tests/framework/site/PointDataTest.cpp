/*
 * Checks that a default point entry starts with no value, cleared flags, zero failures and a null
 * hold time.
 */
#include "PointData.h"

#include <gtest/gtest.h>

TEST(PointData, NewEntryIsEmptyFalseAndZero) {
    const vnt::TPointData p;
    EXPECT_TRUE(p.Value.isEmpty());
    EXPECT_FALSE(p.HasValue);
    EXPECT_FALSE(p.Fresh);
    EXPECT_EQ(p.FailCount, 0);
    EXPECT_FALSE(p.Selected);
    EXPECT_TRUE(p.HoldUntil.isNull());
}
