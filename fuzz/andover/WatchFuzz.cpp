// Watch files: the input is read both as a whole compound file and as the bare "Data" stream.
// A stream that reads gives a span of 1..1440 minutes and chart types 0..2, and writing what was
// read and reading it again gives the same watch; a stream that does not read changes nothing.
#include "CompoundFile.h"
#include "TypeWatchVar.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

using namespace vnt;
using namespace vnt::andover;

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool Same(const TVarWatchHeader& a, const TWatchVars& va, const TVarWatchHeader& b,
          const TWatchVars& vb) {
    if (a.Interval != b.Interval || a.ColWidth != b.ColWidth || a.GraphMin != b.GraphMin ||
        a.GraphMax != b.GraphMax) {
        return false;
    }
    for (size_t i = 0; i < va.size(); ++i) {
        if (va[i].PointName != vb[i].PointName || va[i].Units != vb[i].Units ||
            va[i].ChartType != vb[i].ChartType) {
            return false;
        }
    }
    return true;
}

void CheckStream(const QByteArray& stream) {
    TVarWatchHeader header;
    header.Interval = 33;
    TWatchVars vars;
    vars[0].PointName = QStringLiteral("KEEP");
    if (!ReadWatchStream(stream, header, vars)) {
        Check(header.Interval == 33 && vars[0].PointName == QStringLiteral("KEEP"));
        return;
    }
    Check(header.Interval >= 1 && header.Interval <= 1440);
    for (const TWatchVar& v : vars) {
        Check(v.ChartType >= 0 && v.ChartType <= 2);
    }
    TVarWatchHeader again;
    TWatchVars againVars;
    Check(ReadWatchStream(WriteWatchStream(header, vars), again, againVars));
    Check(Same(header, vars, again, againVars));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    CheckStream(input);
    if (const auto file = CompoundFile::parse(input)) {
        if (const auto stream = file->stream(kWatchStreamName)) {
            CheckStream(*stream);
        }
    }
    return 0;
}
