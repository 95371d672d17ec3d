/*
 * Finds each armed text in the stream with the Knuth–Morris–Pratt method, one independent
 * automaton per trigger. add folds the text and builds its failure table; feed advances every
 * trigger one byte at a time and keeps the matched count between calls, so an occurrence split
 * across chunks is still found. Handles come from a wrapping counter that skips those in use.
 */
#include "TriggerMatcher.h"

#include <algorithm>
#include <climits>

namespace vnt {

namespace {

char fold(char c, bool caseSensitive) {
    if (!caseSensitive && c >= 'A' && c <= 'Z') {
        return static_cast<char>(c - 'A' + 'a');
    }
    return c;
}

} // namespace

int TTriggerMatcher::nextHandle() {
    for (;;) {
        // Wraps from INT_MAX to 1, so 0 is never handed out.
        lastHandle_ = lastHandle_ == INT_MAX ? 1 : lastHandle_ + 1;
        if (!contains(lastHandle_)) {
            return lastHandle_;
        }
    }
}

int TTriggerMatcher::add(std::string_view text, bool caseSensitive) {
    if (text.empty() || text.size() > MaxTextLength) {
        return 0;
    }
    Trigger t;
    t.handle = nextHandle();
    t.caseSensitive = caseSensitive;
    t.text.reserve(text.size());
    for (char c : text) {
        t.text.push_back(fold(c, caseSensitive));
    }
    // Failure function: the longest proper prefix that is also a suffix of text[0..i].
    t.failure.assign(t.text.size(), 0);
    std::size_t k = 0;
    for (std::size_t i = 1; i < t.text.size(); ++i) {
        while (k > 0 && t.text[i] != t.text[k]) {
            k = t.failure[k - 1];
        }
        if (t.text[i] == t.text[k]) {
            ++k;
        }
        t.failure[i] = k;
    }
    triggers_.push_back(std::move(t));
    return triggers_.back().handle;
}

bool TTriggerMatcher::remove(int handle) {
    auto it = std::find_if(triggers_.begin(), triggers_.end(),
                           [handle](const Trigger& t) { return t.handle == handle; });
    // Handle 0 is never a trigger, so it always fails.
    if (handle == 0 || it == triggers_.end()) {
        return false;
    }
    triggers_.erase(it);
    return true;
}

bool TTriggerMatcher::contains(int handle) const {
    return handle != 0 && std::any_of(triggers_.begin(), triggers_.end(),
                                      [handle](const Trigger& t) { return t.handle == handle; });
}

void TTriggerMatcher::clear() {
    triggers_.clear();
}

void TTriggerMatcher::resetProgress() {
    for (auto& t : triggers_) {
        t.matched = 0;
    }
}

std::vector<TTriggerMatcher::Match> TTriggerMatcher::feed(std::string_view chunk) {
    std::vector<Match> matches;
    if (triggers_.empty()) {
        return matches;
    }
    for (std::size_t pos = 0; pos < chunk.size(); ++pos) {
        for (auto& t : triggers_) {
            const char c = fold(chunk[pos], t.caseSensitive);
            std::size_t k = t.matched;
            // On a mismatch the count falls back along the failure table instead of to zero.
            while (k > 0 && c != t.text[k]) {
                k = t.failure[k - 1];
            }
            if (c == t.text[k]) {
                ++k;
            }
            if (k == t.text.size()) {
                // end counts within this chunk only, not the whole stream.
                matches.push_back(Match{t.handle, pos + 1});
                // Falling back rather than resetting keeps overlaps: "aa" fed "aaa" matches at
                // ends 2 and 3.
                k = t.failure[k - 1];
            }
            t.matched = k;
        }
    }
    return matches;
}

} // namespace vnt
