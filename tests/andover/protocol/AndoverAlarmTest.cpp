/*
 * Tests the path from raw receive stream to stored alarm records. TAlarmCapture picks alarms out
 * of a stream fed in arbitrary chunks, ParseAlarm reads one captured alarm into a TAlarm,
 * AlarmRecord formats it with a receive time, and TAlarmQueue holds the records, skipping
 * duplicates and staying bounded. Each capture case is fed whole, split in two at every cut, and
 * one byte at a time, so any state the capture keeps must carry across chunk boundaries unchanged.
 * Tick drives a per-alarm timeout, and both the timeout and Reset count an unfinished alarm as
 * dropped.
 */
#include "AndoverText.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vnt::andover {
namespace {

using TAlarms = std::vector<std::string>;

// Feeds the chunks in order to one capture and joins the alarms each Feed returns, so a split
// stream can be compared with the same stream fed whole.
TAlarms FeedAll(TAlarmCapture& capture, const std::vector<std::string_view>& chunks) {
    TAlarms all;
    for (std::string_view chunk : chunks) {
        for (std::string& alarm : capture.Feed(chunk)) {
            all.push_back(std::move(alarm));
        }
    }
    return all;
}

// ---- Capture from the receive stream -----------------------------------------------------

TEST(AndoverAlarmCapture, StreamCases) {
    // 3 characters of "{A1" plus 253 of text make 256, the length LimitCompletesAtOnce checks
    // against kLimit; at that length an alarm ends without any closing brace.
    const std::string full(256 - 3, 'x');
    const std::string limit = "{A1" + full; // 256 characters, no "}"
    // Expected alarms keep their opening brace and lose the closing one, and text outside braces
    // is ignored. A character after "{" that is not one of A, I, M, W in either case drops the
    // start and counts one drop, as "{B1b}" shows; if that character is itself "{", it opens a new
    // alarm.
    const struct {
        const char* name;
        std::string stream;
        TAlarms alarms;
        std::uint64_t dropped;
    } cases[] = {
        {"two alarms in one chunk",
         "noise{a7Pump stopped}\r\n{M1Low temp <AHU1> ^x^[>more}tail",
         {"{a7Pump stopped", "{M1Low temp <AHU1> ^x^[>more"},
         0},
        {"a digit where the type letter belongs", "{7Pump}", {}, 1},
        {"dropped, then a valid start right away", "{7{a7Pump stopped}", {"{a7Pump stopped"}, 1},
        {"a brace where the type letter belongs", "{{I2Door open}", {"{I2Door open"}, 1},
        {"closing brace where the type letter belongs", "{}{W0x}", {"{W0x"}, 1},
        {"every type letter",
         "{A1a}{I1i}{M1m}{W1w}{a1a}{i1i}{m1m}{w1w}{B1b}",
         {"{A1a", "{I1i", "{M1m", "{W1w", "{a1a", "{i1i", "{m1m", "{w1w"},
         1},
        {"a brace inside an alarm is text", "{A1a{b}", {"{A1a{b"}, 0},
        {"alarm text with escapes and line ends",
         "{M3Fan\r\n\x1b[21;4Hfail}",
         {"{M3Fan\r\n\x1b[21;4Hfail"},
         0},
        {"limit completes before the next character", limit + "y}", {limit}, 0},
        {"limit, closing brace next", limit + "}", {limit}, 0},
        {"limit, then the text goes on", limit + "abc{", {limit}, 0},
        {"limit, then a new alarm", limit + "{A2b}", {limit, "{A2b"}, 0},
        {"no alarm", "P AHU1\r\nDAT = 12.5\r\n", {}, 0},
        {"unfinished at the end", "{A1still open", {}, 0},
    };
    for (const auto& c : cases) {
        TAlarmCapture whole;
        EXPECT_EQ(whole.Feed(c.stream), c.alarms) << c.name;
        EXPECT_EQ(whole.Dropped(), c.dropped) << c.name;

        // Cut in two at every position: the same alarms, the same drops.
        for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
            TAlarmCapture split;
            const std::string_view s(c.stream);
            EXPECT_EQ(FeedAll(split, {s.substr(0, cut), s.substr(cut)}), c.alarms)
                << c.name << " cut at " << cut;
            EXPECT_EQ(split.Dropped(), c.dropped) << c.name << " cut at " << cut;
        }
        // One byte at a time.
        TAlarmCapture bytes;
        std::vector<std::string_view> pieces;
        for (std::size_t i = 0; i < c.stream.size(); ++i) {
            pieces.push_back(std::string_view(c.stream).substr(i, 1));
        }
        EXPECT_EQ(FeedAll(bytes, pieces), c.alarms) << c.name << " byte by byte";
    }
}

TEST(AndoverAlarmCapture, LimitCompletesAtOnce) {
    TAlarmCapture capture;
    const std::string limit = "{a2" + std::string(253, 'z');
    // 255 of the 256 characters leave the alarm open; the last character alone completes it within
    // the same Feed, without waiting for "}".
    EXPECT_TRUE(capture.Feed(limit.substr(0, 255)).empty());
    EXPECT_TRUE(capture.Active());
    const TAlarms alarms = capture.Feed(limit.substr(255));
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0], limit);
    EXPECT_EQ(alarms[0].size(), TAlarmCapture::kLimit);
    EXPECT_FALSE(capture.Active());
    // Nothing more arrives: no timeout can take the full text any more.
    for (int i = 0; i < TAlarmCapture::kTimeoutTicks; ++i) {
        capture.Tick();
    }
    EXPECT_EQ(capture.Dropped(), 0u);
    // The late "}" falls outside any alarm and is ignored as noise.
    EXPECT_TRUE(capture.Feed("}").empty());
}

TEST(AndoverAlarmCapture, TimeoutCountsTicksSinceTheBrace) {
    TAlarmCapture capture;
    capture.Tick(); // idle ticks count for nothing
    EXPECT_TRUE(capture.Feed("{A1abc").empty());
    // kTimeoutTicks - 1 ticks after the brace leave the alarm open, so "d}" still completes it.
    for (int i = 1; i < TAlarmCapture::kTimeoutTicks; ++i) {
        capture.Tick();
    }
    EXPECT_TRUE(capture.Active());
    EXPECT_EQ(capture.Feed("d}"), TAlarms{"{A1abcd"});

    EXPECT_TRUE(capture.Feed("{A1abc").empty());
    // A full kTimeoutTicks ticks drop the alarm, and the rest of its text, "def}", then arrives
    // outside any alarm.
    for (int i = 0; i < TAlarmCapture::kTimeoutTicks; ++i) {
        capture.Tick();
    }
    EXPECT_FALSE(capture.Active());
    EXPECT_EQ(capture.Dropped(), 1u);
    EXPECT_TRUE(capture.Feed("def}").empty());

    // A new alarm starts its own count.
    EXPECT_TRUE(capture.Feed("{A1x").empty());
    for (int i = 1; i < TAlarmCapture::kTimeoutTicks; ++i) {
        capture.Tick();
    }
    // "}" closes the first alarm and "{A2y" opens the second in the same chunk. The ticks spent on
    // the first alarm do not count toward the second: it survives kTimeoutTicks - 1 more ticks and
    // drops on the next one.
    EXPECT_EQ(capture.Feed("}{A2y"), TAlarms{"{A1x"});
    for (int i = 1; i < TAlarmCapture::kTimeoutTicks; ++i) {
        capture.Tick();
    }
    EXPECT_TRUE(capture.Active());
    capture.Tick();
    EXPECT_FALSE(capture.Active());
    EXPECT_EQ(capture.Dropped(), 2u);
}

TEST(AndoverAlarmCapture, EnableAndReset) {
    TAlarmCapture capture;
    // While the capture is disabled, a "{" does not open an alarm.
    capture.SetEnabled(false);
    EXPECT_FALSE(capture.Enabled());
    EXPECT_TRUE(capture.Feed("{A1x}").empty());

    capture.SetEnabled(true);
    EXPECT_TRUE(capture.Feed("{A1x").empty());
    // Disabling only stops new alarms from starting: "y}" still finishes "{A1xy", while the
    // "{A2z}" after it is ignored.
    capture.SetEnabled(false); // the capture in progress goes on
    EXPECT_EQ(capture.Feed("y}{A2z}"), TAlarms{"{A1xy"});
    EXPECT_TRUE(capture.Feed("{A1x").empty());
    EXPECT_FALSE(capture.Active());

    capture.SetEnabled(true);
    // Reset counts a drop only when an alarm is open; here none is, so Dropped stays 0.
    capture.Reset(); // nothing to drop
    EXPECT_EQ(capture.Dropped(), 0u);
    EXPECT_TRUE(capture.Feed("{A1x").empty());
    // The open "{A1x" is discarded and counted, and the "y}" that follows is ignored.
    capture.Reset();
    EXPECT_FALSE(capture.Active());
    EXPECT_EQ(capture.Dropped(), 1u);
    EXPECT_TRUE(capture.Feed("y}").empty());
}

// ---- Reading a captured alarm ------------------------------------------------------------

TEST(AndoverAlarmParse, Cases) {
    const struct {
        const char* name;
        std::string captured;
        std::optional<TAlarm> alarm;
    } cases[] = {
        {"priority out of range", "{a7Pump stopped", TAlarm{"Pump stopped", 1, 3, false, ""}},
        {"tag, caret part and tail removed", "{M1Low temp <AHU1> ^x^[>more",
         TAlarm{"Low temp  ", 2, 1, true, "AHU1"}},
        {"digit for the letter", "{7Pump", std::nullopt},
        {"letter for the digit", "{AxPump", std::nullopt},
        {"too short", "{A", std::nullopt},
        {"no brace", "A1Pump", std::nullopt},
        {"empty", "", std::nullopt},
        {"nothing after the priority", "{a7", TAlarm{"", 1, 3, false, ""}},
        {"information, priority 0", "{I0Door", TAlarm{"Door", 3, 0, true, ""}},
        {"warning, lower case", "{w2Filter", TAlarm{"Filter", 2, 2, false, ""}},
        {"other letter has no type", "{Z1x", TAlarm{"x", 0, 1, true, ""}},
        {"line feeds go, carriage returns stay", "{A3Fan\r\nfail\n",
         TAlarm{"Fan\rfail", 1, 3, true, ""}},
        {"unclosed tag stays text", "{A1a <b", TAlarm{"a <b", 1, 1, true, ""}},
        {"only the first tag", "{A1<t1><t2>x", TAlarm{"<t2>x", 1, 1, true, "t1"}},
        {"empty tag", "{A1a<>b", TAlarm{"ab", 1, 1, true, ""}},
        {"single caret stays", "{A1a^b", TAlarm{"a^b", 1, 1, true, ""}},
        {"only the first caret pair", "{A1a^b^c^d^e", TAlarm{"ac^d^e", 1, 1, true, ""}},
        {"cut at the first [>", "{A1a[>b[>c", TAlarm{"a", 1, 1, true, ""}},
        {"tag inside the cut part", "{A1a[>b<T>", TAlarm{"a", 1, 1, true, "T"}},
    };
    for (const auto& c : cases) {
        const auto alarm = ParseAlarm(c.captured);
        ASSERT_EQ(alarm.has_value(), c.alarm.has_value()) << c.name;
        if (alarm) {
            EXPECT_EQ(alarm->text, c.alarm->text) << c.name;
            EXPECT_EQ(alarm->type, c.alarm->type) << c.name;
            EXPECT_EQ(alarm->priority, c.alarm->priority) << c.name;
            EXPECT_EQ(alarm->upperCase, c.alarm->upperCase) << c.name;
            EXPECT_EQ(alarm->tag, c.alarm->tag) << c.name;
        }
    }
}

TEST(AndoverAlarmParse, Records) {
    // The seconds (59) do not appear in the record; it shows MM/DD/YYYY HH:MM with leading zeros,
    // then text, type, priority, TRUE or FALSE, and tag, each in braces.
    const TPanelDateTime received{2026, 12, 13, 9, 5, 59};
    EXPECT_EQ(AlarmRecord(*ParseAlarm("{a7Pump stopped"), received),
              "{12/13/2026 09:05}{Pump stopped}{1}{3}{FALSE}{}");
    EXPECT_EQ(AlarmRecord(*ParseAlarm("{M1Low temp <AHU1> ^x^[>more"), {2027, 1, 2, 0, 7, 0}),
              "{01/02/2027 00:07}{Low temp  }{2}{1}{TRUE}{AHU1}");
    EXPECT_EQ(AlarmRecord(*ParseAlarm("{I0x"), {2026, 6, 30, 23, 59, 0}),
              "{06/30/2026 23:59}{x}{3}{0}{TRUE}{}");
}

// ---- The queue of records ----------------------------------------------------------------

TEST(AndoverAlarmQueue, NoDuplicatesSortedAndEmptiedOnTake) {
    // Add returns false only for a record already queued. TakeAll returns the records sorted and
    // empties the queue, so a record that was taken can be added again.
    TAlarmQueue queue;
    EXPECT_TRUE(queue.Add("{b}"));
    EXPECT_TRUE(queue.Add("{a}"));
    EXPECT_FALSE(queue.Add("{b}"));
    EXPECT_TRUE(queue.Add("{c}"));
    EXPECT_EQ(queue.Size(), 3u);
    EXPECT_EQ(queue.TakeAll(), (TAlarms{"{a}", "{b}", "{c}"}));
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_TRUE(queue.TakeAll().empty()); // a second fetch gets nothing
    EXPECT_TRUE(queue.Add("{b}"));        // taken records may come again
    EXPECT_EQ(queue.Dropped(), 0u);
}

TEST(AndoverAlarmQueue, BoundedDropsTheOldest) {
    // With room for 3, the oldest record is dropped first in order of arrival: 5,1,4 fill the
    // queue, 2 drops 5, 3 drops 1, and the second 5 is new again and drops 4, which leaves 2, 3,
    // 5. Add returns true even when it forces a drop.
    TAlarmQueue queue(3);
    for (const char* record : {"{5}", "{1}", "{4}", "{2}", "{3}"}) {
        EXPECT_TRUE(queue.Add(record));
    }
    EXPECT_EQ(queue.Size(), 3u);
    EXPECT_EQ(queue.Dropped(), 2u);
    EXPECT_TRUE(queue.Add("{5}")); // dropped before, so not a duplicate any more
    EXPECT_EQ(queue.Dropped(), 3u);
    EXPECT_EQ(queue.TakeAll(), (TAlarms{"{2}", "{3}", "{5}"}));

    // A limit of 0 still keeps one record: "{y}" replaces "{x}" and one drop is counted.
    TAlarmQueue one(0);
    EXPECT_TRUE(one.Add("{x}"));
    EXPECT_TRUE(one.Add("{y}"));
    EXPECT_EQ(one.Dropped(), 1u);
    EXPECT_EQ(one.TakeAll(), TAlarms{"{y}"});
}

TEST(AndoverAlarmQueue, DefaultLimit) {
    TAlarmQueue queue;
    // Five adds past kDefaultLimit drop exactly five records, and the queue stays at its limit.
    for (std::size_t i = 0; i < TAlarmQueue::kDefaultLimit + 5; ++i) {
        queue.Add("{" + std::to_string(i) + "}");
    }
    EXPECT_EQ(queue.Size(), TAlarmQueue::kDefaultLimit);
    EXPECT_EQ(queue.Dropped(), 5u);
}

} // namespace
} // namespace vnt::andover
