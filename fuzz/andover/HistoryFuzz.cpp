// AC256 terminal lines: the input, cut at line feeds, is the last lines of the terminal. A
// history page (pages 1 and 12) keeps at most 32 samples with finite values, times that run
// strictly backwards and zeros beyond the last sample, names without spaces, and 513 bytes per
// column; a time row is a real date and time that the set-time line carries unchanged; reload
// records built from the same lines as templates are well formed or not built at all.
#include "Ac256Text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace vnt::andover;
using namespace vnt::andover::ac256;

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool IsUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

void CheckPage(const std::vector<std::string>& lines, int page, const TPanelDateTime& today) {
    const auto parsed = ParseHistoryPage(lines, page, today);
    if (!parsed) {
        return;
    }
    Check(parsed->samples >= 0 && parsed->samples <= kHistorySamples);
    const auto samples = static_cast<std::size_t>(parsed->samples);
    for (std::size_t i = 0; i < kHistoryColumns; ++i) {
        Check(parsed->names[i].size() <= 8 && parsed->names[i].find(' ') == std::string::npos);
        const auto& column = parsed->columns[i];
        for (std::size_t k = 0; k < kHistorySamples; ++k) {
            Check(std::isfinite(column[k].first) && std::isfinite(column[k].second));
            if (k >= samples) {
                Check(column[k].first == 0.0 && column[k].second == 0.0);
                continue;
            }
            Check(column[k].second == parsed->columns[0][k].second);
            // Before 30 December 1899 the time of day counts away from that day.
            if (k > 0 && column[k - 1].second >= 0.0) {
                Check(column[k].second < column[k - 1].second);
            }
        }
        Check(HistoryColumnBytes(*parsed, static_cast<int>(i)).size() == 513);
    }
}

void CheckTimeRow(const std::string& line) {
    const auto t = ParseTimeRow(line);
    if (!t) {
        return;
    }
    Check(t->month >= 1 && t->month <= 12 && t->day >= 1 && t->day <= 31 && t->year >= 1);
    Check(t->hour >= 0 && t->hour <= 23 && t->minute >= 0 && t->minute <= 59);
    Check(t->second >= 0 && t->second <= 59);
    std::string text = SetTimeText(*t);
    Check(text.size() > 1 && text.back() == '\r');
    text.pop_back();
    const auto again = ParseTimeRow("Time " + text);
    Check(again && SetTimeText(*again) == SetTimeText(*t));
}

void CheckReload(const std::vector<std::string>& lines) {
    TScheduleReload input;
    input.drumNumber = 0x1234;
    input.varNumber = lines.empty() ? std::string() : lines.front();
    input.comment = lines.size() > 1 ? lines[1] : std::string();
    input.values.fill(9999);
    for (std::size_t k = 0; k < input.values.size(); ++k) {
        if (k < lines.size()) {
            input.values[k] = static_cast<double>(lines[k].size()) * 37.5;
        }
    }
    input.templates = lines;
    const TReloadBuild build = BuildReloadRecords(input);
    if (!build.ok) {
        Check(build.records.empty() && !build.error.empty());
        return;
    }
    for (const std::string& record : build.records) {
        Check(record.size() >= 4 && (record.front() == ':' || record.front() == ';'));
        const std::size_t dollar = record.size() - 3;
        Check(record[dollar] == '$');
        const std::string_view body = std::string_view(record).substr(1, dollar - 1);
        Check(body.size() >= 4 && body.size() <= 66 && body.size() % 2 == 0);
        for (char c : body) {
            Check(IsUpperHex(c));
        }
        const int sum = RecordChecksum(body);
        Check(sum >= 0 && sum <= 255);
        Check(IsUpperHex(record[dollar + 1]) && IsUpperHex(record[dollar + 2]));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos <= input.size() && lines.size() < 200) {
        const std::size_t end = std::min(input.find('\n', pos), input.size());
        lines.emplace_back(input.substr(pos, end - pos));
        pos = end + 1;
    }

    TPanelDateTime today;
    today.year = 2026;
    today.month = 12;
    today.day = 13;
    today.hour = 9;
    CheckPage(lines, 1, today);
    CheckPage(lines, 12, today);
    for (const std::string& line : lines) {
        CheckTimeRow(line);
        const std::string varb = VarbField(line);
        Check(varb.empty() || varb.size() == 4);
        if (const auto notation = PanelFloat(static_cast<double>(line.size()) / 3.0)) {
            Check(notation->size() == 6 && notation->front() == 'E');
        }
    }
    CheckReload(lines);
    return 0;
}
