// A trace of the LonWorks window's interface, taken while it polls the simulated network on
// virtual time, read back by the protocol analyser: every frame that crossed is in it, the
// network's frames dissected as LonTalk, none malformed.
#include "LonWorksFixture.h"
#include "TraceReading.h"

using namespace vnt;
using namespace vnt::test;

namespace {

using LonTrace = LonWorksFixture;

TEST_F(LonTrace, EveryFrameOfAPollIsInTheTraceAndDissected) {
    ASSERT_FALSE(QStringLiteral(VNT_TSHARK).isEmpty()) << "tshark is needed for this test";
    TVntDeviceDriver* c = openClient();
    TLonWorksForm* w = window();
    const QString path = home.filePath(QStringLiteral("hall.pcap"));
    QString error;
    ASSERT_TRUE(w->Diagnostics().startTrace(path, 1 << 20, &error)) << error.toStdString();
    std::size_t frames = 0;
    lib->OnWrite = [&frames](std::span<const std::uint8_t>) { ++frames; };
    sendPoints(c, {S("0:1:5:0:8:0:2:8"), S("0:1:6:1:8:0:2:8")});
    ASSERT_TRUE(clock.runUntil([&] { return w->PollPasses >= 2; }, 60000));
    const TPcapTrace* trace = w->Diagnostics().trace();
    ASSERT_NE(trace, nullptr);
    const qint64 written = trace->framesWritten();
    EXPECT_EQ(w->Diagnostics().stopTrace(), path);
    lib->OnWrite = nullptr;
    // At least every frame written, and the answers read.
    EXPECT_GT(written, static_cast<qint64>(frames));

    std::string why;
    const std::vector<TraceFrame> read = ReadTrace(QStringLiteral(VNT_TSHARK), path, &why);
    ASSERT_EQ(read.size(), static_cast<std::size_t>(written)) << why;
    int lonTalk = 0;
    for (std::size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        EXPECT_EQ(read[i].malformed, "");
        EXPECT_FALSE(TraceWarns(read[i].severities)) << read[i].severities;
        lonTalk += read[i].protocols.find(":lon") != std::string::npos ? 1 : 0;
    }
    EXPECT_GT(lonTalk, 0);
}

} // namespace
