#include "CaptureRing.h"

#include <gtest/gtest.h>
#include <string>

using vnt::andover::TCaptureRing;

namespace {

std::string Pattern(std::size_t n, std::size_t from = 0) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(static_cast<char>('a' + (from + i) % 26));
    }
    return s;
}

} // namespace

// Stores and fetches of different sizes: every byte comes out once, in order, across the wrap,
// and a lap of unfetched bytes is never overwritten.
TEST(CaptureRingTest, StoresAndFetchesEachByteOnce) {
    struct Case {
        const char* name;
        std::size_t first;   // stored before the first fetch
        std::size_t second;  // stored before the second fetch
        bool overflow;       // the second store finds the ring full
        std::size_t fetched; // bytes the second fetch gives
    };
    const Case cases[] = {
        {"small", 10, 20, false, 20},
        {"exactly full", 0, 3000, false, 3000},
        {"wraps", 2500, 2900, false, 2900},
        {"one too many", 0, 3001, true, 3000},
        {"3500 between two fetches", 100, 3500, true, 3000},
        {"wrap then overflow", 2999, 3001, true, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCaptureRing ring;
        ring.Start();
        const std::string a = Pattern(c.first);
        EXPECT_TRUE(ring.Store(a));
        EXPECT_EQ(ring.Fetch(), a);
        const std::string b = Pattern(c.second, c.first);
        EXPECT_EQ(ring.Store(b), !c.overflow);
        EXPECT_EQ(ring.Overflowed(), c.overflow);
        EXPECT_EQ(ring.Lost(), c.second - c.fetched);
        // What was kept is the oldest part, unchanged: the bytes that came first are not lost.
        EXPECT_EQ(ring.Fetch(), b.substr(0, c.fetched));
        EXPECT_EQ(ring.Unfetched(), 0u);
        EXPECT_EQ(ring.Fetch(), std::string());
    }
}

TEST(CaptureRingTest, StartClearsPositionsAndOverflow) {
    TCaptureRing ring;
    ring.Start();
    ring.Store(Pattern(3100));
    EXPECT_TRUE(ring.Overflowed());
    ring.Start(false);
    EXPECT_FALSE(ring.Overflowed());
    EXPECT_EQ(ring.Unfetched(), 0u);
    EXPECT_EQ(ring.WritePos(), 0u);
    EXPECT_EQ(ring.ReadPos(), 0u);
    EXPECT_TRUE(ring.Store("xy"));
    EXPECT_EQ(ring.Fetch(), "xy");
}

TEST(CaptureRingTest, HexOnlyKeepsTheDumpCharacters) {
    const std::string kept = "0123456789ABCDEF:;/\\@%$&\r\n";
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        EXPECT_EQ(TCaptureRing::HexOnlyChar(ch), kept.find(ch) != std::string::npos) << c;
    }
    TCaptureRing ring;
    ring.Start(true);
    EXPECT_TRUE(ring.Store(":10ab00FF$1C\r\nR>\x07 x"));
    EXPECT_EQ(ring.Fetch(), ":1000FF$1C\r\n");
    // Filtered characters take no room.
    EXPECT_TRUE(ring.Store(std::string(5000, 'z')));
    EXPECT_EQ(ring.Unfetched(), 0u);
}

TEST(CaptureRingTest, TakeLinesLeavesAnUnfinishedLine) {
    TCaptureRing ring;
    ring.Start();
    ring.Store(Pattern(2990)); // positions near the end, so the lines wrap
    ring.Fetch();
    ring.Store("Loading\rObject done\rpart");
    EXPECT_EQ(ring.TakeLines(), (std::vector<std::string>{"Loading", "Object done"}));
    EXPECT_EQ(ring.Unfetched(), 4u);
    EXPECT_TRUE(ring.TakeLines().empty());
    ring.Store("ial\r");
    EXPECT_EQ(ring.TakeLines(), (std::vector<std::string>{"partial"}));
    EXPECT_EQ(ring.Unfetched(), 0u);
    EXPECT_EQ(ring.Free(), TCaptureRing::kSize);
}
