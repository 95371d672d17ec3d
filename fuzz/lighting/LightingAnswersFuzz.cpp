// Panel answers and host point addresses: cleaning an answer never grows it and leaves no
// control character or star; a panel clock read from it is a real date and time; a backup chunk
// is only ever whole hexadecimal pairs; an address that parses is a real panel and point and
// re-parses from its normal form to the same point; a trend list names real panels only.
#include "IlcAddress.h"
#include "IlcProtocol.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace vnt::lighting;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    const std::string clean = CleanReply(input);
    if (clean.size() > input.size() || clean.find('*') != std::string::npos) {
        std::abort();
    }
    for (char c : clean) {
        if (static_cast<unsigned char>(c) < 32) {
            std::abort();
        }
    }
    if (const auto clock = ParsePanelClock(clean)) {
        if (clock->hour > 23 || clock->minute > 59 || clock->month < 1 || clock->month > 12 ||
            clock->day < 1 || clock->day > 31) {
            std::abort();
        }
    }
    for (int count = 1; count <= 64; count *= 4) {
        if (IsBackupChunk(clean, count) &&
            (clean.size() != static_cast<std::size_t>(2 * count) || !IsHexText(clean))) {
            std::abort();
        }
    }
    const TPointAddress a = ParsePointAddress(input);
    if (a.valid) {
        if (a.panel < 1 || a.panel > kMaxPanels || a.point < 1 || a.point > kMaxPoints) {
            std::abort();
        }
        const TPointAddress again = ParsePointAddress(FormatPointAddress(a));
        if (!again.valid || again.panel != a.panel || again.point != a.point ||
            again.type != a.type) {
            std::abort();
        }
    }
    for (int p : ParseTrendList(input)) {
        if (p < 1 || p > kMaxPanels) {
            std::abort();
        }
    }
    (void)SwitchValue(input);
    (void)HexToInt(input);
    return 0;
}
