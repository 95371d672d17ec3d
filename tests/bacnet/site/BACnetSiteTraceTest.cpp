// A trace of the BACnet window's link, taken while it polls a scripted device on virtual time,
// read back by the protocol analyser: every datagram that crossed is in it, each dissected as
// BACnet/IP, none malformed.
#include "BACnetSiteFixture.h"
#include "TraceReading.h"

namespace vnt::test {
namespace {

using BACnetTrace = BACnetSiteFixture;

TEST_F(BACnetTrace, EveryDatagramOfAPollIsDissectedAsBACnetIp) {
    ASSERT_FALSE(QStringLiteral(VNT_TSHARK).isEmpty()) << "tshark is needed for this test";
    peer.readMultiple = true;
    TVntDeviceDriver* client = openClient();
    TBACnetForm* w = window();
    const QString path = home.filePath(QStringLiteral("plant.pcap"));
    QString error;
    ASSERT_TRUE(w->Diagnostics().startTrace(path, 1 << 20, &error)) << error.toStdString();
    const std::uint64_t before = link.datagrams;
    ASSERT_EQ(sendPoints(client, {at("AIN#1"), at("AIN#2"), at("BIN#1")}).value(0),
              QStringLiteral("COMMANDSTATUS=TRUE"));
    w->WhoIsClicked(); // broadcasts are traced too
    for (int i = 0; i < 20000 && w->PollCycles < 2; ++i)
        clock.advance(1);
    ASSERT_GE(w->PollCycles, 2);
    const TPcapTrace* trace = w->Diagnostics().trace();
    ASSERT_NE(trace, nullptr);
    const qint64 written = trace->framesWritten();
    EXPECT_EQ(w->Diagnostics().stopTrace(), path);
    EXPECT_EQ(static_cast<std::uint64_t>(written), link.datagrams - before);

    std::string why;
    const std::vector<TraceFrame> frames = ReadTrace(QStringLiteral(VNT_TSHARK), path, &why);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(written)) << why;
    int applicationLayer = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        EXPECT_NE(frames[i].protocols.find("udp:bvlc:bacnet"), std::string::npos)
            << frames[i].protocols;
        EXPECT_EQ(frames[i].malformed, "");
        EXPECT_FALSE(TraceWarns(frames[i].severities)) << frames[i].severities;
        applicationLayer += frames[i].protocols.ends_with("bacapp") ? 1 : 0;
    }
    EXPECT_GT(applicationLayer, 2);
}

} // namespace
} // namespace vnt::test
