// The VT100 screen model under any received bytes: fed whole, byte by byte and in pieces of a
// size taken from the input, the screen, cursor, region, scrollback and answers come out the
// same; every row is 80 characters, the cursor and the region stay on the screen, the
// scrollback never passes its cap and CopyLastLines returns what it promises.
#include "TerminalScreen.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using vnt::andover::TTerminalScreen;

namespace {

constexpr std::size_t kScrollback = 200;

struct TResult {
    std::vector<std::string> lines;
    int row = 0;
    int column = 0;
    int top = 0;
    int bottom = 0;
    std::string answer;

    bool operator==(const TResult&) const = default;
};

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

TResult Run(std::string_view input, std::size_t piece) {
    TTerminalScreen screen(kScrollback);
    TResult result;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        result.answer += screen.Feed(input.substr(at, piece));
    }
    Check(screen.BytesFed() == input.size());
    for (int r = 1; r <= TTerminalScreen::kRows; ++r) {
        Check(screen.Row(r).size() == TTerminalScreen::kColumns);
    }
    Check(screen.Row(0).empty() && screen.Row(TTerminalScreen::kRows + 1).empty());
    result.row = screen.CursorRow();
    result.column = screen.CursorColumn();
    result.top = screen.RegionTop();
    result.bottom = screen.RegionBottom();
    Check(result.row >= 1 && result.row <= TTerminalScreen::kRows);
    Check(result.column >= 1 && result.column <= TTerminalScreen::kColumns);
    Check(result.top >= 1 && result.top < result.bottom && result.bottom <= TTerminalScreen::kRows);
    Check(screen.ScrollbackSize() <= kScrollback);

    const std::size_t total = screen.ScrollbackSize() + TTerminalScreen::kRows;
    Check(screen.CopyLastLines(0).empty());
    Check(screen.CopyLastLines(7).size() == 7);
    result.lines = screen.CopyLastLines(total + 100);
    Check(result.lines.size() == total);
    for (const auto& line : result.lines) {
        Check(line.size() == TTerminalScreen::kColumns);
    }
    for (int r = 1; r <= TTerminalScreen::kRows; ++r) {
        Check(result.lines[total - TTerminalScreen::kRows + static_cast<std::size_t>(r) - 1] ==
              screen.Row(r));
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const TResult whole = Run(input, input.size() + 1);
    Check(Run(input, 1) == whole);
    const std::size_t piece = size == 0 ? 1 : 2 + data[0] % 61;
    Check(Run(input, piece) == whole);
    return 0;
}
