// Trigger matcher: the matches found in a stream fed in arbitrary chunks must equal a plain
// search of the whole stream, for every armed text.
//
// Input: byte 0 = number of triggers (1..4); per trigger a length byte (1..16) then the text;
// then a chunk-size byte; the rest is the stream.
#include "TriggerMatcher.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t pos = 0;
    auto next = [&]() -> int { return pos < size ? data[pos++] : -1; };
    const int count = next();
    if (count < 0) {
        return 0;
    }
    vnt::TTriggerMatcher matcher;
    std::vector<std::pair<int, std::string>> texts;
    for (int i = 0; i < count % 4 + 1; ++i) {
        const int len = next();
        if (len < 0) {
            return 0;
        }
        std::string text;
        for (int k = 0; k < len % 16 + 1 && pos < size; ++k) {
            text.push_back(static_cast<char>(data[pos++]));
        }
        if (text.empty()) {
            return 0; // input ended inside the header
        }
        const int h = matcher.add(text);
        if (h == 0 || !matcher.contains(h)) {
            std::abort();
        }
        texts.emplace_back(h, text);
    }
    const int chunkByte = next();
    const std::size_t chunk = chunkByte < 0 ? 1 : static_cast<std::size_t>(chunkByte % 7 + 1);
    const std::string stream(reinterpret_cast<const char*>(data) + pos, size - pos);

    std::vector<std::pair<std::size_t, int>> got;
    for (std::size_t from = 0; from < stream.size(); from += chunk) {
        const std::string_view piece = std::string_view(stream).substr(from, chunk);
        for (const auto& m : matcher.feed(piece)) {
            if (m.end == 0 || m.end > piece.size()) {
                std::abort();
            }
            got.emplace_back(from + m.end, m.handle);
        }
    }
    std::vector<std::pair<std::size_t, int>> want;
    for (std::size_t end = 1; end <= stream.size(); ++end) {
        for (const auto& [h, text] : texts) {
            if (end >= text.size() && stream.compare(end - text.size(), text.size(), text) == 0) {
                want.emplace_back(end, h);
            }
        }
    }
    if (got != want) {
        std::abort();
    }
    return 0;
}
