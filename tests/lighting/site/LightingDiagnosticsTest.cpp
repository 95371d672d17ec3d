// What the lighting window tells an integrator about its line: the counters of the handshake
// and of each kind of panel answer, the bytes each way against what the line carried, the
// times of a point's reads and the frames of a running trace.
#include "LightingFixture.h"
#include "LinkSupervisor.h"
#include "PortDevice.h"

#include <QDir>
#include <QtEndian>

using namespace vnt;
using namespace vnt::test;

namespace {

// more is taken by value, so putting COMMAND=name at its front leaves the caller's list unchanged.
QStringList Cmd(const char* name, QStringList more = {}) {
    more.prepend(QStringLiteral("COMMAND=") + QString::fromLatin1(name));
    return more;
}

QByteArray Bytes(const std::string& s) {
    return {s.data(), static_cast<qsizetype>(s.size())};
}

// The records of a pcap file: their data, in order.
QList<QByteArray> PcapRecords(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray all = f.readAll();
    QList<QByteArray> records;
    // The 24-byte pcap global header is skipped. The loop stops as soon as fewer than 16 bytes,
    // one record header, remain.
    qsizetype at = 24;
    while (at + 16 <= all.size()) {
        // The captured length is the little-endian word at offset 8 of the record header. For
        // example, a record at 24 with length 5 has its data at 40..44, and the next record starts
        // at 45.
        const auto length = static_cast<qsizetype>(
            qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(all.constData()) + at + 8));
        // mid returns fewer bytes when the file is cut short inside a record's data.
        records.append(all.mid(at + 16, length));
        at += 16 + length;
    }
    return records;
}

// A serial device that is not there (an unplugged USB adapter).
class TAbsentDevice final : public TPortDevice {
public:
    // error must be non-null; it receives the unavailable-port text while the open fails.
    bool open(QString* error) override {
        *error = ComportUnavailableText();
        return false;
    }
    void close() override {}
    bool isOpen() const override { return false; }
    QString openFailure() const override { return QStringLiteral("no such device"); }
    QString describe() const override { return QStringLiteral("/dev/ttyUSB0"); }
    // Every operation fails or reports nothing, so the driver sees a port that can never be used.
    bool applySettings(const TPortSettings&, QString*) override { return false; }
    TPortSettings readBack() const override { return {}; }
    qint64 write(const char*, qint64) override { return 0; }
    qint64 pendingOutput() const override { return 0; }
};

class LightingDiagnostics : public LightingFixture {
protected:
    // This returns a reference, so a caller that needs a snapshot must copy it, as the counting
    // test does with before.
    const TLinkCounters& counters() { return window()->Diagnostics().counters(); }
};

} // namespace

TEST_F(LightingDiagnostics, EachKindOfAnswerCountsExactly) {
    TVntDeviceDriver* c = openClient();
    struct Row {
        const char* name;
        std::function<void(sim::TSimPanel&)> arrange;
        TLinkCounters added; // requests, answers, timeouts, checksum, length, mismatch, retries
    };
    const Row rows[] = {
        // The line request and its grant, the read and its answer.
        {"a good read", [](sim::TSimPanel&) {}, {.Requests = 2, .Answers = 2}},
        // Three reads, each after its own handshake; a rejection is an answer.
        {"a rejecting panel", [](sim::TSimPanel& p) { p.rejecting = true; },
         {.Requests = 6, .Answers = 6}},
        // Three reads whose answers are one point short: refused for their length.
        {"answers of the wrong length", [](sim::TSimPanel& p) { p.wrongLength = true; },
         {.Requests = 6, .Answers = 6, .BadLength = 3, .Retries = 2}},
        // Three handshakes, each followed by five reads that go unanswered.
        {"a silent panel", [](sim::TSimPanel& p) { p.silent = true; },
         {.Requests = 18, .Answers = 3, .Timeouts = 15, .Retries = 14}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Resetting panel 3 clears any flag set by the previous row, and adding it again as Garage
        // puts it back on the bus before the row applies its own fault.
        bus->panel(3) = sim::TSimPanel{};
        bus->addPanel(3, "Garage");
        r.arrange(bus->panel(3));
        const TLinkCounters before = counters();
        run(c, Cmd("POINTGETVALUE", {S("POINT={t}{3-Out5}")}), 20000);
        // The extra ticks let the trailing release reach the bus before the counters are compared.
        ticks(20);
        const TLinkCounters& now = counters();
        EXPECT_EQ(now.Requests - before.Requests, r.added.Requests);
        EXPECT_EQ(now.Answers - before.Answers, r.added.Answers);
        EXPECT_EQ(now.Timeouts - before.Timeouts, r.added.Timeouts);
        EXPECT_EQ(now.BadChecksum - before.BadChecksum, r.added.BadChecksum);
        EXPECT_EQ(now.BadLength - before.BadLength, r.added.BadLength);
        EXPECT_EQ(now.Mismatch - before.Mismatch, r.added.Mismatch);
        // Worked example for the silent row: three handshakes, each made of one request and five
        // reads, give 18 requests, 3 answers (the grants) and 15 timeouts. For the wrong-length
        // row: three handshakes and three reads give 6 requests and 6 answers, with 3 refused for
        // their length after 2 retries.
        EXPECT_EQ(now.Retries - before.Retries, r.added.Retries);
    }
}

TEST_F(LightingDiagnostics, BytesCountedAreTheBytesTheLineCarried) {
    TVntDeviceDriver* c = openClient();
    // Panel 1 answers with the wrong length, so refused answers must also be counted in BytesIn.
    bus->panel(1).wrongLength = true;
    sendPoints(c, {S("1-Out1"), S("3-InOn2"), S("3-Out4")});
    ticks(150);
    run(c, Cmd("POINTGETVALUE", {S("POINT={t}{3-Out5}")}));
    // No more tokens: what is on its way arrives whole.
    bus->setLineBusy(true);
    ticks(50);
    ASSERT_GT(cable->written(0).size(), 0);
    ASSERT_GT(cable->written(1).size(), 0);
    // End 0 is the driver's side of the cable, so what it wrote is the outgoing count; end 1 is
    // the bus side, which gives the incoming count.
    EXPECT_EQ(counters().BytesOut, static_cast<quint64>(cable->written(0).size()));
    EXPECT_EQ(counters().BytesIn, static_cast<quint64>(cable->written(1).size()));
}

TEST_F(LightingDiagnostics, APolledPointKeepsTheTimesOfItsLastGoodReadAndLastTry) {
    TVntDeviceDriver* c = openClient();
    sendPoints(c, {S("3-Out4")});
    ticks(30);
    const TPointData* point = window()->PointTable.find(S("3-Out4"));
    ASSERT_NE(point, nullptr);
    ASSERT_GT(point->LastGoodMs, 0);
    // After a successful read, the last try and the last good read are the same moment, and it
    // lies within the last three seconds of wall time.
    EXPECT_EQ(point->LastTryMs, point->LastGoodMs);
    EXPECT_LE(point->LastGoodMs, clock.wallMs());
    EXPECT_GE(point->LastGoodMs, clock.wallMs() - 3000);

    bus->panel(3).silent = true;
    ticks(20); // a pass still under way ends
    point = window()->PointTable.find(S("3-Out4"));
    // good is taken only after the pass that was under way has ended, so the 100 ticks that follow
    // hold nothing but failed tries.
    const qint64 good = point->LastGoodMs;
    ticks(100);
    point = window()->PointTable.find(S("3-Out4"));
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->LastGoodMs, good);
    EXPECT_GT(point->LastTryMs, good);
    EXPECT_LE(point->LastTryMs, clock.wallMs());
}

TEST_F(LightingDiagnostics, ATraceHoldsEveryFrameInOrder) {
    TVntDeviceDriver* c = openClient();
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(S("hall.pcap"));
    QString error;
    TSiteDiagnostics& diagnostics = window()->Diagnostics();
    EXPECT_EQ(diagnostics.traceEncoding(), TTraceEncoding::Lighting);
    // The trace is started with a size limit of 1 << 20 bytes.
    ASSERT_TRUE(diagnostics.startTrace(path, 1 << 20, &error)) << error.toStdString();
    bus->panel(3).setOutputs(5, 5, true);
    run(c, Cmd("POINTGETVALUE", {S("POINT={t}{3-Out5}")}));
    bus->setLineBusy(true);
    ticks(20);
    EXPECT_EQ(diagnostics.stopTrace(), path);

    QList<QByteArray> records = PcapRecords(path);
    const QByteArray token = Bytes(std::string(lighting::kLineFree));
    // Token frames arrive at times that do not follow the exchange, so they are removed before the
    // order is compared.
    records.removeIf([&](const QByteArray& r) { return r.endsWith(token); });
    // Taking the line, the read and its answer, giving the line back.
    QByteArray answer(lighting::kMaxPoints, '0');
    // Index 4 is point 5, the one set by setOutputs(5, 5, true).
    answer[4] = '1';
    answer += "*\r\n";
    const QList<QByteArray> expected{
        QByteArray("*"),
        Bytes(lighting::LineRequest()),
        QByteArray("*\r\n"),
        Bytes(lighting::FrameRequest(lighting::BodyReadOutputs(3))),
        answer,
        Bytes(lighting::LineRelease()),
    };
    ASSERT_EQ(records.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // endsWith is used because a record's data may hold more than the frame at its end.
        EXPECT_TRUE(records[i].endsWith(expected[i]))
            << i << ": " << records[i].toHex().toStdString();
    }
}

TEST_F(LightingDiagnostics, TheLinkIsNamedByItsPortAndLine) {
    openClient(siteKeys({S("BP1=TRUE")}));
    const QString name = window()->LinkName();
    EXPECT_TRUE(name.startsWith(S("COM1 ("))) << name;
    EXPECT_TRUE(name.endsWith(S("), RS-485"))) << name;
}

TEST_F(LightingDiagnostics, ADeviceThatVanishesAndComesBackIsSeenSo) {
    bool present = true;
    // Only COM 1 gets a device. When present is false it is the absent device, so each reopen
    // attempt fails; otherwise it is cable end 0.
    TComPort::setDeviceFactory([&](const TComPort& p) -> std::unique_ptr<TPortDevice> {
        if (p.comNumber() != 1) {
            return nullptr;
        }
        if (!present) {
            return std::make_unique<TAbsentDevice>();
        }
        return cable->end(0);
    });
    TVntDeviceDriver* c = openClient();
    TILCForm* w = window();
    sendPoints(c, {S("3-Out4")});
    ticks(30);
    const TSiteDiagnostics& diagnostics = w->Diagnostics();
    EXPECT_EQ(diagnostics.linkState(), TLinkState::Up);
    ASSERT_EQ(PointQualityName(w->PointTable.find(S("3-Out4"))->Quality), S("good"));
    const qint64 lastGood = w->PointTable.find(S("3-Out4"))->LastGoodMs;

    present = false;
    cable->cut();
    ticks(30);
    EXPECT_TRUE(w->LinkLost());
    EXPECT_EQ(diagnostics.linkState(), TLinkState::Reopening);
    EXPECT_TRUE(diagnostics.linkReason().startsWith(S("COM1")))
        << diagnostics.linkReason().toStdString();
    EXPECT_EQ(PointQualityName(w->PointTable.find(S("3-Out4"))->Quality), S("link lost"));
    // Losing the link marks the point "link lost" but leaves the time of its last good read
    // unchanged.
    EXPECT_EQ(w->PointTable.find(S("3-Out4"))->LastGoodMs, lastGood);

    present = true;
    ASSERT_TRUE(simPort->openOnDevice(cable->end(1)));
    // The wait allows the longest backoff plus one second, so at least one reopen attempt falls
    // inside it.
    ASSERT_TRUE(clock.runUntil([w] { return !w->LinkLost(); },
                               TLinkSupervisor::kMaxBackoffMs + 1000));
    ASSERT_TRUE(clock.runUntil(
        [&] {
            return PointQualityName(w->PointTable.find(S("3-Out4"))->Quality) == S("good");
        },
        60000));
    EXPECT_EQ(diagnostics.linkState(), TLinkState::Up);
    // The single successful reopen is counted exactly once.
    EXPECT_EQ(diagnostics.counters().Reconnects, 1u);
    EXPECT_GT(w->PointTable.find(S("3-Out4"))->LastGoodMs, lastGood);
}
