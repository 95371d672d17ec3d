#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vnt {

// Finds armed texts in a byte stream that arrives in chunks of any size. Each trigger keeps
// how much of its text the stream has matched so far, so a text split across two reads is
// found at the byte that completes it. Overlapping occurrences each count. Pure: no clock, no
// port, no Qt.
class TTriggerMatcher {
public:
    static constexpr std::size_t MaxTextLength = 255;

    struct Match {
        int handle;
        // Offset in the fed chunk of the byte just after the match.
        std::size_t end;
    };

    // Answers a new handle (never 0, never one in use), or 0 when text is empty or longer
    // than MaxTextLength. Case-insensitive triggers fold ASCII letters only.
    int add(std::string_view text, bool caseSensitive = true);
    bool remove(int handle);
    bool contains(int handle) const;
    void clear();
    std::size_t size() const { return triggers_.size(); }
    // Forgets partial matches (after a flush or reopen).
    void resetProgress();

    // Runs the chunk through every trigger; matches in stream order, and for one byte in the
    // order the triggers were armed.
    std::vector<Match> feed(std::string_view chunk);

private:
    struct Trigger {
        int handle;
        bool caseSensitive;
        std::string text;
        std::vector<std::size_t> failure;
        std::size_t matched = 0;
    };
    int nextHandle();

    std::vector<Trigger> triggers_;
    int lastHandle_ = 0;
};

} // namespace vnt
