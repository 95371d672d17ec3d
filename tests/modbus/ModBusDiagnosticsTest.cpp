// What the Modbus window tells an integrator about its link: the counters of each kind of
// exchange, the bytes each way against what the line carried, the times of a point's reads and
// the frames of a running trace.
#include "ModBusFixture.h"

#include <QDir>
#include <QtEndian>

using namespace vnt;
using namespace vnt::test;

namespace {

// Tests of the Modbus window's link diagnostics against simulated slaves on an in-memory cable,
// most of them run once with RTU framing and once with ASCII. Each test opens a client through the
// fixture, drives it with run or sendPoints, and advances virtual time with ticks so replies, late
// bytes and timeouts land. The tests then read the window's counters, a point's read times, the
// link's name, a pcap trace or the log. Counter checks compare a snapshot taken before an exchange
// with the snapshot after it, so earlier traffic does not matter.
QString S(const char* s) {
    return QString::fromLatin1(s);
}

// The command key is put first, ahead of the given keys; Cmd("GETDATA", {x}) yields
// COMMAND=GETDATA followed by x.
QStringList Cmd(const char* name, QStringList more = {}) {
    more.prepend(QStringLiteral("COMMAND=") + QString::fromLatin1(name));
    return more;
}

// The bool parameter goes straight to the fixture; the name generator below maps true to Rtu and
// false to Ascii.
class ModBusDiagnostics : public ModBusFixture, public ::testing::WithParamInterface<bool> {
protected:
    ModBusDiagnostics() : ModBusFixture(GetParam()) {}

    // Returned by reference, so each call reads the window's counters as they are at that moment.
    const TLinkCounters& counters() { return window()->Diagnostics().counters(); }
};

// The counters one exchange adds.
struct Delta {
    quint64 requests = 0;
    quint64 answers = 0;
    quint64 timeouts = 0;
    quint64 checksum = 0;
    quint64 length = 0;
    quint64 mismatch = 0;
    quint64 retries = 0;
};

// c is taken by value, so the caller's snapshot stays as it was and the sum comes back as a copy.
TLinkCounters Added(TLinkCounters c, const Delta& d) {
    c.Requests += d.requests;
    c.Answers += d.answers;
    c.Timeouts += d.timeouts;
    c.BadChecksum += d.checksum;
    c.BadLength += d.length;
    c.Mismatch += d.mismatch;
    c.Retries += d.retries;
    return c;
}

// The records of a pcap file: their data, in order, and their times in microseconds.
QList<QByteArray> PcapRecords(const QString& path, QList<qint64>* times = nullptr) {
    // A file that cannot be opened gives an empty list and leaves times untouched.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray all = f.readAll();
    QList<QByteArray> records;
    // Skips the 24-byte global header; each record then has a 16-byte header of seconds,
    // microseconds and the captured length at offset 8, read little-endian.
    qsizetype at = 24;
    // Stops once fewer than 16 bytes remain; a record whose data runs past the end is cut short by
    // mid rather than rejected.
    while (at + 16 <= all.size()) {
        const auto* header = reinterpret_cast<const uchar*>(all.constData()) + at;
        const auto length = static_cast<qsizetype>(qFromLittleEndian<quint32>(header + 8));
        if (times != nullptr) {
            // Seconds and microseconds combine into microseconds: 2 s and 500 µs give 2000500.
            times->append(qint64{qFromLittleEndian<quint32>(header)} * 1000000 +
                          qFromLittleEndian<quint32>(header + 4));
        }
        records.append(all.mid(at + 16, length));
        at += 16 + length;
    }
    return records;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Framings, ModBusDiagnostics, ::testing::Values(true, false),
                         [](const auto& row) { return row.param ? "Rtu" : "Ascii"; });

TEST_P(ModBusDiagnostics, EachKindOfExchangeCountsExactly) {
    TVntDeviceDriver* c = openClient();
    struct Row {
        const char* name;
        std::function<void(sim::TSimModbusSlaves&)> arrange;
        QStringList command;
        Delta added;
    };
    const auto read = [](const char* point) {
        return Cmd("POINTGETVALUE", {S("POINT={t}{") + S(point) + S("}")});
    };
    const auto raw = [](const char* hex) {
        return Cmd("GETDATA", {S("DRIVERCOMMAND=SENDCOMMAND"), S("COMMANDSTRING=") + S(hex)});
    };
    // A silent slave tried three times counts three requests, three timeouts and two retries. An
    // exception reply still counts as an answer. The cut-short frame declares 4 data bytes but
    // carries only 2, so it is a length error.
    const Row rows[] = {
        {"a good read", [](auto&) {}, read("1-HReg1"), {.requests = 1, .answers = 1}},
        {"a checksum error",
         [](auto& s) { s.unit(1).mode = sim::TSlaveMode::BadChecksum; },
         read("1-HReg1"),
         {.requests = 1, .timeouts = 1, .checksum = 1}},
        {"a frame cut short of its byte count",
         [](auto& s) { s.unit(1).forcedReply = {0x01, 0x03, 0x04, 0x00, 0x07}; },
         read("1-HReg1"),
         {.requests = 1, .timeouts = 1, .length = 1}},
        {"a reply from another slave",
         [](auto& s) { s.unit(3).mode = sim::TSlaveMode::WrongAddress; },
         read("3-HReg3"),
         {.requests = 1, .timeouts = 1, .mismatch = 1}},
        {"a silent slave, tried three times",
         [](auto& s) { s.unit(2).mode = sim::TSlaveMode::Silent; },
         raw("020300090001"),
         {.requests = 3, .timeouts = 3, .retries = 2}},
        {"an exception reply", [](auto& s) { s.unit(2).mode = sim::TSlaveMode::Exception; },
         read("2-HReg10"),
         {.requests = 1, .answers = 1}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Units 1 to 3 are reset before each row so a fault arranged for one row does not carry
        // into the next.
        for (int unit = 1; unit <= 3; ++unit) {
            slaves->unit(unit).mode = sim::TSlaveMode::Normal;
            slaves->unit(unit).forcedReply.clear();
        }
        r.arrange(*slaves);
        const TLinkCounters before = counters();
        run(c, r.command);
        ticks(20); // anything late has arrived
        const TLinkCounters expected = Added(before, r.added);
        EXPECT_EQ(counters().Requests, expected.Requests);
        EXPECT_EQ(counters().Answers, expected.Answers);
        EXPECT_EQ(counters().Timeouts, expected.Timeouts);
        EXPECT_EQ(counters().BadChecksum, expected.BadChecksum);
        EXPECT_EQ(counters().BadLength, expected.BadLength);
        EXPECT_EQ(counters().Mismatch, expected.Mismatch);
        EXPECT_EQ(counters().Retries, expected.Retries);
    }
}

TEST_P(ModBusDiagnostics, BytesCountedAreTheBytesTheLineCarried) {
    TVntDeviceDriver* c = openClient();
    slaves->unit(3).mode = sim::TSlaveMode::BadChecksum;
    slaves->unit(2).lateMs = 1500; // answers after the wait for it was given up
    sendPoints(c, {S("1-HReg1"), S("1-Out5"), S("2-HReg10"), S("3-HReg3")});
    ticks(200);
    run(c, Cmd("POINTGETVALUE", {S("POINT={t}{1-IReg2}")}));
    ticks(50);
    // Both directions must have carried something; otherwise equal zeros would pass. The corrupt
    // and late replies still count as bytes in.
    ASSERT_GT(cable->written(0).size(), 0);
    ASSERT_GT(cable->written(1).size(), 0);
    EXPECT_EQ(counters().BytesOut, static_cast<quint64>(cable->written(0).size()));
    EXPECT_EQ(counters().BytesIn, static_cast<quint64>(cable->written(1).size()));
}

TEST_P(ModBusDiagnostics, EchoesOfAnRs485LineAreBytesIn) {
    TVntDeviceDriver* c = openClient();
    slaves->setEcho(true);
    run(c, Cmd("POINTGETVALUE", {S("POINT={t}{1-HReg1}")}));
    ticks(20);
    EXPECT_EQ(counters().Answers, 1u);
    EXPECT_EQ(counters().BytesIn, static_cast<quint64>(cable->written(1).size()));
    // With echo on, bytes in are the request's echo plus the reply. RTU: an 8-byte request and a
    // 7-byte reply give BytesOut + 7. ASCII: a 17-character request and a 15-character reply
    // (colon, 10 hex digits, 2 LRC digits, CR LF) give BytesOut + 15.
    EXPECT_EQ(counters().BytesIn, counters().BytesOut + (GetParam() ? 7u : 15u));
}

TEST_P(ModBusDiagnostics, APointKeepsTheTimesOfItsLastGoodReadAndLastTry) {
    TVntDeviceDriver* c = openClient();
    sendPoints(c, {S("1-HReg1")});
    ticks(30);
    const TPointData* point = window()->PointTable.find(S("1-HReg1"));
    ASSERT_NE(point, nullptr);
    ASSERT_GT(point->LastGoodMs, 0);
    EXPECT_EQ(point->LastTryMs, point->LastGoodMs);
    EXPECT_LE(point->LastGoodMs, clock.wallMs());
    // The last good read must fall within three seconds before the virtual wall clock.
    EXPECT_GE(point->LastGoodMs, clock.wallMs() - 3000);
    const qint64 good = point->LastGoodMs;

    slaves->unit(1).mode = sim::TSlaveMode::Silent;
    ticks(100);
    point = window()->PointTable.find(S("1-HReg1"));
    ASSERT_NE(point, nullptr);
    // Reads that succeeded before the slave fell silent may have moved LastGoodMs forward.
    EXPECT_GE(point->LastGoodMs, good); // the reads before the slave fell silent
    // Failed tries still advance LastTryMs, so it passes LastGoodMs and the quality becomes
    // failed.
    EXPECT_GT(point->LastTryMs, point->LastGoodMs);
    EXPECT_LE(point->LastTryMs, clock.wallMs());
    EXPECT_EQ(PointQualityName(point->Quality), S("failed"));
}

TEST_F(ModBusFixture, ATraceHoldsEveryFrameInOrder) {
    TVntDeviceDriver* c = openClient();
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(S("north.pcap"));
    QString error;
    TSiteDiagnostics& diagnostics = window()->Diagnostics();
    // The unparameterised fixture is expected to trace in RTU encoding.
    EXPECT_EQ(diagnostics.traceEncoding(), TTraceEncoding::ModbusRtu);
    ASSERT_TRUE(diagnostics.startTrace(path, 1 << 20, &error)) << error.toStdString();

    run(c, Cmd("POINTGETVALUE", {S("POINT={t}{1-HReg1}")}));
    slaves->setEcho(true);
    slaves->unit(3).mode = sim::TSlaveMode::BadChecksum;
    run(c, Cmd("POINTGETVALUE", {S("POINT={t}{3-HReg3}")}));
    ticks(20);
    EXPECT_EQ(diagnostics.stopTrace(), path);

    const QByteArray request1 = QByteArray::fromHex("010300000001840a");
    const QByteArray reply1 = QByteArray::fromHex("010302012cb809");
    const QByteArray request3 = QByteArray::fromHex("030300020001");
    QList<qint64> times;
    // Record times are in microseconds, so the bound below is 100 ms.
    const QList<QByteArray> records = PcapRecords(path, &times);
    // Request, reply; request, its echo, the corrupt reply.
    ASSERT_EQ(records.size(), 5);
    // The echo is stamped on its arrival; the corrupt reply only once the line fell silent.
    EXPECT_LT(times[3] - times[2], 100000);
    EXPECT_GE(times[4], times[3]);
    // The records are matched by their ending or by containment, so bytes ahead of the frame in a
    // record do not fail the match.
    EXPECT_TRUE(records[0].endsWith(request1)) << records[0].toHex().toStdString();
    EXPECT_TRUE(records[1].endsWith(reply1)) << records[1].toHex().toStdString();
    // request3 is given without its checksum, so containment matches the request and its echo
    // whatever checksum they carry.
    EXPECT_TRUE(records[2].contains(request3)) << records[2].toHex().toStdString();
    EXPECT_TRUE(records[3].contains(request3)) << records[3].toHex().toStdString();
    // The last record must be the slave's corrupt reply, not a third copy of the request.
    EXPECT_FALSE(records[4].contains(request3)) << records[4].toHex().toStdString();
    EXPECT_TRUE(records[4].contains(QByteArray::fromHex("0303020007")))
        << records[4].toHex().toStdString();
}

TEST_F(ModBusFixture, TheLinkIsNamedByItsPort) {
    openClient();
    const QString name = window()->LinkName();
    EXPECT_TRUE(name.startsWith(S("COM1 ("))) << name.toStdString();
    EXPECT_TRUE(name.endsWith(S(")"))) << name.toStdString();
}

TEST_F(ModBusFixture, AnRs485LineIsNamedSo) {
    // BP1=TRUE is expected to mark the line as RS-485 in the link's name.
    openClient(siteKeys() << S("BP1=TRUE"));
    const QString name = window()->LinkName();
    EXPECT_TRUE(name.startsWith(S("COM1 ("))) << name.toStdString();
    EXPECT_TRUE(name.endsWith(S("), RS-485"))) << name.toStdString();
}

namespace {

// The scope open when each vnt.* message was logged: "site|port", or "-" outside any.
QStringList& ScopesSeen() {
    // A function-local static, so the list outlives a single test; the logging test clears it
    // before use.
    static QStringList seen;
    return seen;
}

// Every message reaching the handler is kept, prefixed by the scope current on the logging thread.
void RecordScope(QtMsgType, const QMessageLogContext&, const QString& text) {
    const TLogScope* scope = TLogScope::current();
    ScopesSeen() << (scope != nullptr ? scope->site() + S("|") + scope->port() : S("-")) +
                        S(" ") + text;
}

} // namespace

TEST_F(ModBusFixture, WhatArrivesIsLoggedInTheSitesScope) {
    openClient();
    ScopesSeen().clear();
    // The previous handler and the filter rules are restored straight after, since both are
    // process-wide and would affect later tests.
    const QtMessageHandler previous = qInstallMessageHandler(&RecordScope);
    QLoggingCategory::setFilterRules(S("vnt.*.debug=true"));
    // These bytes arrive with no request outstanding, which should produce exactly one "nobody
    // waited for" message.
    cable->injectAt(0, 10, QByteArray("\x11\x22\x33", 3)); // nothing waits for these
    ticks(2);
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    const QStringList dropped = ScopesSeen().filter(S("nobody waited for"));
    ASSERT_EQ(dropped.size(), 1) << ScopesSeen().join(S("\n")).toStdString();
    // The scope must name the site North and the same port name the window reports.
    EXPECT_TRUE(dropped[0].startsWith(S("North|") + window()->LinkName() + S(" ")))
        << dropped[0].toStdString();
}
