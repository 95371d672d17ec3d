/*
 * Tests a streaming matcher that finds armed byte-string triggers in data delivered in arbitrary
 * chunks. Each case is fed once with a single cut at every possible offset and once a byte at a
 * time, and it must report the same absolute end offsets both ways, so partial matches have to
 * carry across feed calls. Further tests cover the 1 to 255 byte length limit, the order of
 * triggers that end on the same byte, removal without handle reuse, and resetProgress dropping a
 * partial match.
 */
#include "TriggerMatcher.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using vnt::TTriggerMatcher;

namespace {

// Feeds the stream cut at the given offsets; answers (handle, absolute end) of every match.
std::vector<std::pair<int, std::size_t>> run(TTriggerMatcher& m, const std::string& stream,
                                             const std::vector<std::size_t>& cuts) {
    // Cuts must be ascending and no larger than the stream. The stream size is appended so the
    // tail after the last cut is fed too, and a cut at 0 or at the end feeds an empty chunk.
    std::vector<std::pair<int, std::size_t>> out;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(stream.size());
    for (std::size_t to : ends) {
        for (const auto& match : m.feed(std::string_view(stream).substr(from, to - from))) {
            // match.end is relative to the chunk just fed, and adding from makes it absolute; a
            // match ending 2 bytes into the chunk that starts at 5 is reported as 7.
            out.emplace_back(match.handle, from + match.end);
        }
        from = to;
    }
    return out;
}

struct Case {
    const char* name;
    const char* trigger;
    bool caseSensitive;
    const char* stream;
    // Each value is one past a match's last byte; "overlapping" expects 2, 3 and 4 because every
    // further a completes another aa.
    std::vector<std::size_t> ends;
};

const Case kCases[] = {
    {"plain", "*\r\n", true, "0123*\r\n", {7}},
    {"twice", "OK", true, "OK..OK", {2, 6}},
    {"overlapping", "aa", true, "aaaa", {2, 3, 4}},
    {"restart_after_partial", "abab", true, "abaabab", {7}},
    {"case_sensitive_misses", "Ok", true, "OK ok", {}},
    {"case_insensitive_folds", "Password\r", false, "PASSWORD\rpassword\r", {9, 18}},
    {"prompt_in_long_text", "[FE92EB:", true, "xx[FE92E[FE92EB:yy", {16}},
    {"binary_bytes", "\x10\x13", true, "\x10\x10\x13\x13", {3}},
};

} // namespace

TEST(TriggerMatcher, MatchesAtEveryChunkSplit) {
    for (const auto& c : kCases) {
        const std::string stream = c.stream;
        for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
            // A fresh matcher for each cut, since progress left over from one run would shift the
            // next.
            TTriggerMatcher m;
            const int h = m.add(c.trigger, c.caseSensitive);
            ASSERT_NE(h, 0) << c.name;
            std::vector<std::pair<int, std::size_t>> expected;
            for (auto e : c.ends) {
                expected.emplace_back(h, e);
            }
            EXPECT_EQ(run(m, stream, {cut}), expected) << c.name << " cut at " << cut;
        }
    }
}

TEST(TriggerMatcher, MatchesWhenFedByteByByte) {
    for (const auto& c : kCases) {
        const std::string stream = c.stream;
        std::vector<std::size_t> cuts;
        for (std::size_t i = 1; i < stream.size(); ++i) {
            cuts.push_back(i);
        }
        TTriggerMatcher m;
        const int h = m.add(c.trigger, c.caseSensitive);
        std::vector<std::pair<int, std::size_t>> expected;
        for (auto e : c.ends) {
            expected.emplace_back(h, e);
        }
        EXPECT_EQ(run(m, stream, cuts), expected) << c.name;
    }
}

TEST(TriggerMatcher, LengthLimitIs255) {
    TTriggerMatcher m;
    EXPECT_EQ(m.add(""), 0);
    EXPECT_EQ(m.add(std::string(256, 'x')), 0);
    const int h = m.add(std::string(255, 'x'));
    EXPECT_NE(h, 0);
    // Matches of 255 x's in 300 x's end at offsets 255 through 300, which gives 300 - 255 + 1 = 46
    // across the three chunks.
    EXPECT_EQ(run(m, std::string(300, 'x'), {100, 200}).size(), 46u);
}

TEST(TriggerMatcher, SeveralTriggersReportInStreamThenArmingOrder) {
    TTriggerMatcher m;
    const int ack = m.add("*\r\n");
    const int nak = m.add("#\r\n");
    const int lf = m.add("\n");
    const auto got = run(m, "#\r\n*\r\n", {});
    // Offset 3 ends both #\r\n and \n; nak was armed before lf, so nak is reported first.
    const std::vector<std::pair<int, std::size_t>> expected = {
        {nak, 3}, {lf, 3}, {ack, 6}, {lf, 6}};
    EXPECT_EQ(got, expected);
}

TEST(TriggerMatcher, RemovedTriggerNoLongerMatchesAndHandlesAreNotReused) {
    TTriggerMatcher m;
    const int a = m.add("A");
    EXPECT_TRUE(m.remove(a));
    EXPECT_FALSE(m.remove(a));
    EXPECT_FALSE(m.remove(0));
    EXPECT_TRUE(m.feed("AAA").empty());
    const int b = m.add("A");
    EXPECT_NE(b, a);
    EXPECT_NE(b, 0);
}

TEST(TriggerMatcher, ResetProgressForgetsAPartialMatch) {
    TTriggerMatcher m;
    m.add("OK");
    EXPECT_TRUE(m.feed("O").empty());
    m.resetProgress();
    EXPECT_TRUE(m.feed("K").empty());
}
