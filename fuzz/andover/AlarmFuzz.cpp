// Unsolicited alarms from the receive stream: the first input byte picks where the stream is cut
// into chunks and when a tick falls. Whatever the cuts, the captured alarms are those of the
// uncut stream; each begins with "{" and a type letter and is at most the capture limit long; an
// alarm read from it keeps no line feed, a priority 0..3 and a type 1..3, and its record is six
// brace fields; the queue never holds more than its limit.
#include "AndoverText.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace vnt::andover;

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool IsTypeLetter(char c) {
    return std::string_view("AIMWaimw").find(c) != std::string_view::npos;
}

void CheckCaptured(const std::string& captured, TAlarmQueue& queue) {
    Check(captured.size() >= 2 && captured.size() <= TAlarmCapture::kLimit);
    Check(captured[0] == '{' && IsTypeLetter(captured[1]));
    const auto alarm = ParseAlarm(captured);
    if (!alarm) {
        Check(captured.size() <= 2 || captured[2] < '0' || captured[2] > '9');
        return;
    }
    Check(alarm->type >= 1 && alarm->type <= 3);
    Check(alarm->priority >= 0 && alarm->priority <= 3);
    Check(alarm->upperCase == (captured[1] >= 'A' && captured[1] <= 'Z'));
    Check(alarm->text.find('\n') == std::string::npos);
    // Taking out a line feed can join a new "[>" (the cut comes first).
    Check(alarm->text.find("[>") == std::string::npos || captured.find('\n') != std::string::npos);
    Check(alarm->text.size() + alarm->tag.size() + 3 <= captured.size());
    const std::string record = AlarmRecord(*alarm, {2026, 12, 13, 9, 10, 0});
    Check(record.rfind("{12/13/2026 09:10}{" + alarm->text + "}{", 0) == 0);
    Check(record.back() == '}');
    const std::size_t before = queue.Size();
    const bool added = queue.Add(record);
    Check(queue.Size() <= 8);
    Check(added || queue.Size() == before);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned cutSeed = data[0];
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    TAlarmCapture whole;
    const std::vector<std::string> expected = whole.Feed(stream);

    TAlarmCapture split;
    TAlarmQueue queue(8);
    std::vector<std::string> got;
    std::size_t pos = 0;
    unsigned state = cutSeed | 1u;
    while (pos < stream.size()) {
        state = state * 1103515245u + 12345u;
        const std::size_t piece = 1 + (state >> 16) % 97;
        for (std::string& alarm : split.Feed(stream.substr(pos, piece))) {
            CheckCaptured(alarm, queue);
            got.push_back(std::move(alarm));
        }
        pos += piece;
    }
    Check(got == expected);
    Check(split.Dropped() == whole.Dropped());
    Check(split.Active() == whole.Active());

    // With ticks between the chunks: still well-formed alarms.
    TAlarmCapture ticking;
    pos = 0;
    while (pos < stream.size()) {
        state = state * 1103515245u + 12345u;
        const std::size_t piece = 1 + (state >> 16) % 31;
        for (const std::string& alarm : ticking.Feed(stream.substr(pos, piece))) {
            CheckCaptured(alarm, queue);
        }
        for (unsigned t = (state >> 8) % 20; t > 0; --t) {
            ticking.Tick();
        }
        pos += piece;
    }

    // Any text, captured or not.
    if (const auto alarm = ParseAlarm(stream)) {
        Check(alarm->priority >= 0 && alarm->priority <= 3);
        Check(alarm->type >= 0 && alarm->type <= 3);
        (void)AlarmRecord(*alarm, {1, 1, 1, 0, 0, 0});
    }
    const std::size_t held = queue.Size();
    Check(queue.TakeAll().size() == held && queue.Size() == 0);
    return 0;
}
