// Screens read off the terminal: the input, cut at line feeds, fills rows 1..25 (rows of any
// length, bytes of any value). Every reader answers without crashing; a quick-list page has
// single-digit page numbers; a schedule is 169 finite numbers that print and read back the same;
// a trend keeps its last 38 pairs empty and makes 2049 bytes; answer rows give one upper-case
// word; a panel date is a real date and time that the set-time command carries unchanged.
#include "AndoverText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace vnt::andover;

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckDate(std::string_view text) {
    const auto t = ParsePanelDate(text);
    if (!t) {
        return;
    }
    Check(t->month >= 1 && t->month <= 12 && t->day >= 1 && t->day <= 31);
    Check(t->hour >= 0 && t->hour <= 23 && t->minute >= 0 && t->minute <= 59);
    Check(t->second >= 0 && t->second <= 59 && t->year >= 1);
    Check(std::isfinite(PanelDateToDays(*t)));
    const std::string command = SetTimeCommand(*t);
    const std::size_t open = command.find('"');
    const std::size_t close = command.rfind('"');
    Check(open != std::string::npos && close > open);
    const auto again = ParsePanelDate(std::string_view(command).substr(open + 1, close - open - 1));
    Check(again && SetTimeCommand(*again) == command);
}

void CheckRow(const std::string& row) {
    std::string value;
    if (ParseValueRow(row, &value) == TRowAnswer::Value) {
        Check(value.find(' ') == std::string::npos && Upper(value) == value);
    }
    bool disabled = false;
    (void)ParseStateRow(row, &disabled);
    if (const auto scan = ParseScanValueRow(row)) {
        Check(scan->size() < row.size());
    }
    (void)ActivePanelFromRow(row);
    if (const auto name = PanelNameFromWindowRow(row)) {
        Check(!name->empty() && name->find(' ') == std::string::npos);
    }
    (void)EchoAt(row, "P AHU1");
    (void)IsPanelErrorText(row);
    (void)IntegerFromText(row);
    (void)IsNumberText(row);
    Check(IsSafePanelText(PrintableText(row)));
    CheckDate(row);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    TScreenRows rows;
    std::size_t pos = 0;
    for (std::string& row : rows) {
        if (pos > input.size()) {
            break;
        }
        const std::size_t end = std::min(input.find('\n', pos), input.size());
        row = std::string(input.substr(pos, end - pos));
        pos = end + 1;
    }

    // The list name is whatever row 1 holds inside its border.
    if (const auto page = ParseQuickListScreen(rows, StripBorder(rows[0]))) {
        Check(page->page >= 0 && page->page <= 9 && page->pages >= 0 && page->pages <= 9);
        Check(page->items.size() <= 15 * 4);
    }
    if (const auto values = ParseScheduleScreen(rows)) {
        Check(values->size() == static_cast<std::size_t>(kScheduleValues));
        for (double v : *values) {
            Check(std::isfinite(v));
            const std::string text = FormatGeneral(v);
            double back = 0.0;
            const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
            Check(r.ec == std::errc() && r.ptr == text.data() + text.size() && back == v);
        }
    }
    if (const auto pairs = ParseTrendScreen(rows)) {
        for (std::size_t d = 0; d < kTrendPairs; ++d) {
            Check(std::isfinite((*pairs)[d].first) && std::isfinite((*pairs)[d].second));
            if (d >= 90) {
                Check((*pairs)[d].first == 0.0 && (*pairs)[d].second == 0.0);
            }
        }
        Check(TrendBytes(*pairs).size() == 2049);
    }
    for (const std::string& row : rows) {
        CheckRow(row);
    }
    return 0;
}
