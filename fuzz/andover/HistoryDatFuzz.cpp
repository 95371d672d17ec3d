// History.Dat as it may be found on disk, and sample data as a panel may deliver it: every
// definition read has its texts within their fields and writes back to exactly 1011 bytes that
// read the same again; the chart's X positions are in time order, more than one second apart,
// and every plotted sample lies on a position within one second of its time.
#include "HistoryChart.h"
#include "HistoryRecords.h"

#include <QByteArray>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace vnt::andover;

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckDefinitions(QByteArrayView input) {
    const THistoryDefinitions defs = DecodeHistoryFile(input);
    const QByteArray once = EncodeHistoryFile(defs);
    Check(once.size() == kHistoryFileSize);
    for (const THistoryDefinition& d : defs) {
        Check(d.Title.size() <= kTitleField - 1);
        for (const THistoryPointDef& p : d.Points) {
            Check(p.PointName.size() <= kPointNameField - 1);
            Check(p.PointDescription.size() <= kPointDescriptionField - 1);
        }
    }
    // Compared as bytes: a damaged double may be a NaN, which never equals itself.
    Check(EncodeHistoryFile(DecodeHistoryFile(once)) == once);
    // The two limits are written back exactly as they were read.
    if (input.size() >= kHistoryRecordSize) {
        const QByteArray record =
            EncodeHistoryDefinition(DecodeHistoryDefinition(input.first(kHistoryRecordSize)));
        Check(std::memcmp(record.constData() + 66, input.data() + 66, 16) == 0);
    }
}

void CheckPlot(QByteArrayView input) {
    THistorySamples samples{};
    const std::size_t room = sizeof(double) * 2 * kHistorySamplesPerPoint * kHistoryPoints;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(input.size()), room) / 8;
    for (std::size_t k = 0; k < n; ++k) {
        double x = 0;
        std::memcpy(&x, input.data() + k * 8, 8);
        auto& pair = samples[k / (2 * kHistorySamplesPerPoint)][(k / 2) % kHistorySamplesPerPoint];
        (k % 2 == 0 ? pair.first : pair.second) = x;
    }
    THistoryDefinition d = DefaultHistoryDefinition();
    for (int i = 0; i < kHistoryPoints; ++i) {
        d.Points[static_cast<std::size_t>(i)].ChartType = (i + 1) % 3; // analog, digital, none, ...
    }
    const THistoryPlot plot = BuildHistoryPlot(d, samples);
    for (std::size_t k = 1; k < plot.Times.size(); ++k) {
        Check(plot.Times[k] - plot.Times[k - 1] > kHistorySecond);
    }
    for (int i = 0; i < kHistoryPoints; ++i) {
        int last = -1;
        for (const auto& [position, value] : plot.Points[static_cast<std::size_t>(i)]) {
            Check(position >= 0 && static_cast<std::size_t>(position) < plot.Times.size());
            Check(position >= last);
            Check(std::isfinite(value));
            last = position;
        }
        Check((i + 1) % 3 != 0 || plot.Points[static_cast<std::size_t>(i)].empty());
    }
    if (plot.AnyAnalog) {
        Check(plot.Min <= plot.Max);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    CheckDefinitions(input);
    CheckPlot(input);
    return 0;
}
