// The Modbus site window on virtual time against simulated slaves on an in-memory line, driven
// through automation objects as a host drives it: every command's results and error texts, the
// exchange with silent, corrupt, foreign and split replies, the background scan.
#include "ModemDialer.h"
#include "LogCapture.h"
#include "HayesModem.h"
#include "LinkSupervisor.h"
#include "ModBusFixture.h"
#include "ModBusStrings.h"
#include "PortDevice.h"
#include "SimModem.h"
#include "StringTable.h"
#include "ThresholdDevice.h"

#include <QLabel>

using namespace vnt;
using namespace vnt::test;

namespace {

const QString kTrue = QStringLiteral("COMMANDSTATUS=TRUE");
const QString kFalse = QStringLiteral("COMMANDSTATUS=FALSE");

QStringList Cmd(const char* name, QStringList more = {}) {
    more.prepend(QStringLiteral("COMMAND=") + QString::fromLatin1(name));
    return more;
}
QString S(const char* s) {
    return QString::fromLatin1(s);
}
QString Err(const QString& text) {
    return QStringLiteral("COMMANDERROR=") + text;
}

class ModBusBoth : public ModBusFixture, public ::testing::WithParamInterface<bool> {
protected:
    ModBusBoth() : ModBusFixture(GetParam()) {}
};

class ModBusRtu : public ModBusFixture {
protected:
    ModBusRtu() : ModBusFixture(true) {}
};

class ModBusAscii : public ModBusFixture {
protected:
    ModBusAscii() : ModBusFixture(false) {}
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Framings, ModBusBoth, ::testing::Values(true, false),
                         [](const auto& row) { return row.param ? "Rtu" : "Ascii"; });

TEST_P(ModBusBoth, OpensDirectLineAndShowsThePort) {
    openClient();
    EXPECT_EQ(lastOpen.value(0), kTrue);
    TModBusForm* w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->IsOnline());
    EXPECT_EQ(w->labelText(S("ProtocolLbl")), GetParam() ? S("RTU") : S("ASCII"));
    EXPECT_EQ(w->labelText(S("BaudLbl")), S("38400"));
    EXPECT_EQ(w->labelText(S("StopBitsLbl")), S("2"));
    EXPECT_EQ(cable->settings(0).dataBits, GetParam() ? 8 : 7);
}

TEST_P(ModBusBoth, PointGetValueOfEveryType) {
    TVntDeviceDriver* c = openClient();
    struct Row {
        const char* point;
        const char* value;
    };
    const Row rows[] = {{"{t}{1-HReg1}", "VALUE=300"},
                        {"{t}{1-IReg2}", "VALUE=65535"},
                        {"{t}{1-Out5}", "VALUE=TRUE"},
                        {"{t}{1-In7}", "VALUE=FALSE"},
                        {"{t}{2-HReg10}", "VALUE=1234"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.point);
        const QStringList res = run(c, Cmd("POINTGETVALUE", {S("POINT=") + S(r.point)}));
        EXPECT_EQ(res.value(0), kTrue);
        EXPECT_EQ(res.value(3), S(r.value));
    }
}

TEST_P(ModBusBoth, PointGetValueFailures) {
    TVntDeviceDriver* c = openClient();
    slaves->unit(2).mode = sim::TSlaveMode::Exception;
    slaves->unit(3).mode = sim::TSlaveMode::BadChecksum;
    const char* points[] = {
        "{t}{9-HReg1}", "{t}{2-HReg1}", "{t}{3-HReg3}", "{t}{bad}", "no braces", "{t}{1-HReg1", ""};
    for (const char* p : points) {
        SCOPED_TRACE(p);
        const QStringList res = run(c, Cmd("POINTGETVALUE", {S("POINT=") + S(p)}));
        EXPECT_EQ(res.value(0), kFalse);
        EXPECT_EQ(res.value(1), Err(modbus::text::CouldNotRead));
    }
}

TEST_P(ModBusBoth, PointModifyWritesLandInTheSlave) {
    TVntDeviceDriver* c = openClient();
    struct Row {
        const char* point;
        bool ok;
        const char* check;
        int value;
    };
    const Row rows[] = {
        {"{t}{1-HReg1}{VALUE=1234}{}", true, "1-HReg1", 1234},
        {"{t}{1-HReg1}{=65535}{}", true, "1-HReg1", 65535},
        {"{t}{1-HReg1}{X42}{}", true, "1-HReg1", 42}, // no '=': the first character goes
        {"{t}{1-HReg1}{VALUE=12.9}{}", true, "1-HReg1", 12},
        {"{t}{1-Out5}{VALUE=OFF}{}", true, "1-Out5", 0},
        {"{t}{1-Out5}{VALUE=on}{}", true, "1-Out5", 1},
        {"{t}{1-HReg1}{VALUE=65536}{}", false, "1-HReg1", 12},
        {"{t}{1-HReg1}{VALUE=-5}{}", false, "1-HReg1", 12},
        {"{t}{1-HReg1}{VALUE=-ON}{}", false, "1-HReg1", 12},
        {"{t}{1-In7}{VALUE=1}{}", false, "1-In7", 0},
        {"{t}{1-IReg2}{VALUE=1}{}", false, "1-IReg2", 65535},
        {"{t}{1-HReg1}{VALUE=}{}", false, "1-HReg1", 12},
        {"{t}{1-HReg1}", false, "1-HReg1", 12},
        {"t 1-HReg1 VALUE=5", false, "1-HReg1", 12},
        {"{t}{9-HReg1}{VALUE=5}{}", false, "1-HReg1", 12},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.point);
        const QStringList res = run(c, Cmd("POINTMODIFY", {S("POINT=") + S(r.point)}));
        EXPECT_EQ(res.value(0), r.ok ? kTrue : kFalse);
        if (!r.ok) {
            EXPECT_EQ(res.value(1), Err(modbus::text::CouldNotModify));
        }
        EXPECT_EQ(slaves->point(S(r.check)), r.value);
    }
}

TEST_F(ModBusRtu, PointModifyRequestsOnTheWire) {
    TVntDeviceDriver* c = openClient();
    cable->clearWritten();
    run(c, Cmd("POINTMODIFY", {S("POINT={t}{1-Out5}{VALUE=ON}{}")}));
    run(c, Cmd("POINTMODIFY", {S("POINT={t}{1-HReg1}{VALUE=300}{}")}));
    EXPECT_EQ(cable->written(0).toHex(), QByteArray("01050004ff00cdfb"
                                                    "01060000012c8987"));
}

TEST_F(ModBusAscii, PointModifyRequestsOnTheWire) {
    TVntDeviceDriver* c = openClient();
    cable->clearWritten();
    run(c, Cmd("POINTMODIFY", {S("POINT={t}{1-Out5}{VALUE=ON}{}")}));
    EXPECT_EQ(cable->written(0), QByteArray(":01050004FF00F7\r\n"));
}

TEST_P(ModBusBoth, ExceptionReplyFailsModifyAndShowsTheCode) {
    TVntDeviceDriver* c = openClient();
    slaves->unit(2).mode = sim::TSlaveMode::Exception;
    slaves->unit(2).exceptionCode = 2;
    const QStringList res = run(c, Cmd("POINTMODIFY", {S("POINT={t}{2-HReg1}{VALUE=5}{}")}));
    EXPECT_EQ(res.value(1), Err(modbus::text::CouldNotModify));
    EXPECT_EQ(window()->ExceptionCode, 2);
    EXPECT_EQ(window()->labelText(S("ReplyFuncLabelLbl")), S("Error:"));
    EXPECT_EQ(window()->labelText(S("ReplyFuncLbl")), S("2 (Illegal Data Address)"));
    // An exception reply is an answer: one attempt, no retries.
    EXPECT_EQ(slaves->unit(2).requests, 1);
}

TEST_P(ModBusBoth, CorruptExceptionReplyIsNotTakenAsAnAnswer) {
    TVntDeviceDriver* c = openClient();
    slaves->unit(3).mode = sim::TSlaveMode::BadChecksum;
    slaves->unit(3).forceException = true;
    slaves->unit(3).exceptionCode = 4;
    const QStringList res =
        run(c, Cmd("GETDATA", {S("DRIVERCOMMAND=SENDCOMMAND"), S("COMMANDSTRING=030300020001")}));
    EXPECT_EQ(res.value(0), kFalse);
    EXPECT_EQ(window()->ExceptionCode, modbus::kChecksumError);
    EXPECT_EQ(window()->labelText(S("ReplyFuncLbl")), S("255 (Checksum/Unknown Error)"));
    EXPECT_EQ(slaves->unit(3).requests, 3);
}

TEST_P(ModBusBoth, SendCommandTextAndBytes) {
    TVntDeviceDriver* c = openClient();
    QStringList res =
        run(c, Cmd("GETDATA", {S("DRIVERCOMMAND=SENDCOMMAND"), S("COMMANDSTRING=010300000001"),
                               S("RETURNASBYTES=FALSE")}));
    const QString bytes = GetParam() ? S("bytes:010302012cb809") : S("bytes:010302012ccd");
    EXPECT_EQ(res.value(0), bytes) << res.join(S("|")).toStdString();
    res = run(c, Cmd("GETDATA", {S("DRIVERCOMMAND=SENDCOMMAND"), S("COMMANDSTRING=010300000001")}));
    EXPECT_EQ(res.value(0), kTrue);
    // The reply as hex text, address, function, byte count and checksum included: ASCII the
    // frame's own text after the colon, RTU the bytes in upper-case hex.
    EXPECT_EQ(res.value(3), GetParam() ? S("RETURNVALUE=010302012CB809")
                                       : S("RETURNVALUE=010302012CCD"));
    // An exception reply is returned too, in both forms.
    slaves->unit(2).mode = sim::TSlaveMode::Exception;
    res = run(c, Cmd("GETDATA", {S("DRIVERCOMMAND=SENDCOMMAND"), S("COMMANDSTRING=020300000001"),
                                 S("RETURNASBYTES=1")}));
    EXPECT_EQ(res.value(0), GetParam() ? S("bytes:02830230f1") : S("bytes:02830279"));
    res = run(c, Cmd("GETDATA", {S("DRIVERCOMMAND=SENDCOMMAND"), S("COMMANDSTRING=020300000001"),
                                 S("RETURNASBYTES=TRUE")}));
    EXPECT_EQ(res.value(3),
              GetParam() ? S("RETURNVALUE=02830230F1") : S("RETURNVALUE=02830279"));
}

TEST_F(ModBusAscii, SendCommandTextIsTheFramesOwnText) {
    // A slave writing its hex digits in lower case: the text is the frame's own.
    TVntDeviceDriver* c = openClient();
    slaves->unit(1).mode = sim::TSlaveMode::Silent;
    cable->setDelayMs(0);
    const QByteArray line(":010302012ccd\r\n");
    QObject::connect(simPort.get(), &TComPort::dataAvailable, simPort.get(),
                     [this, line](const QByteArray&) { simPort->write(line); });
    const QStringList res =
        run(c, Cmd("GETDATA", {S("DRIVERCOMMAND=SENDCOMMAND"), S("COMMANDSTRING=010300000001")}));
    EXPECT_EQ(res.value(3), S("RETURNVALUE=010302012ccd"));
}

TEST_P(ModBusBoth, SendCommandRefusesTextThatIsNotHexPairs) {
    TVntDeviceDriver* c = openClient();
    cable->clearWritten();
    const char* bad[] = {"0103000", "01 03", "01G3", "01", ":0103000001"};
    for (const char* b : bad) {
        SCOPED_TRACE(b);
        const QStringList res =
            run(c, Cmd("GETDATA", {S("DRIVERCOMMAND=SENDCOMMAND"), S("COMMANDSTRING=") + S(b)}));
        EXPECT_EQ(res.value(0), kFalse);
        EXPECT_EQ(res.value(1), Err(modbus::text::BadCommandString));
    }
    EXPECT_TRUE(cable->written(0).isEmpty());
    const QStringList missing = run(c, Cmd("GETDATA", {S("DRIVERCOMMAND=SENDCOMMAND")}));
    EXPECT_EQ(missing.value(0), kFalse);
}

TEST_P(ModBusBoth, SilentWrongAddressAndLateSlaves) {
    TVntDeviceDriver* c = openClient();
    slaves->unit(2).mode = sim::TSlaveMode::Silent;
    slaves->unit(3).mode = sim::TSlaveMode::WrongAddress;
    const QStringList silent =
        run(c, Cmd("GETDATA", {S("DRIVERCOMMAND=SENDCOMMAND"), S("COMMANDSTRING=020300090001")}));
    EXPECT_EQ(silent.value(0), kFalse);
    EXPECT_EQ(slaves->unit(2).requests, 3);
    const QStringList foreign =
        run(c, Cmd("GETDATA", {S("DRIVERCOMMAND=SENDCOMMAND"), S("COMMANDSTRING=030300020001")}));
    EXPECT_EQ(foreign.value(0), kFalse);
    EXPECT_EQ(window()->ExceptionCode, 0); // another station: no exception code
    // A reply 500 ms late still arrives within the eight silent waits of the first attempt.
    slaves->unit(1).lateMs = 500;
    const QStringList late = run(c, Cmd("POINTMODIFY", {S("POINT={t}{1-HReg1}{VALUE=9}{}")}));
    EXPECT_EQ(late.value(0), kTrue);
    EXPECT_EQ(slaves->unit(1).requests, 1);
}

TEST_F(ModBusRtu, ReplySplitAtEveryOffset) {
    openClient();
    TModBusForm* w = window();
    slaves->unit(1).mode = sim::TSlaveMode::Silent; // the test answers itself
    const QByteArray reply = QByteArray::fromHex("010304012c0000"
                                                 "3a06");
    for (qsizetype at = 1; at < reply.size(); ++at) {
        SCOPED_TRACE(at);
        cable->injectAt(0, 30, reply.left(at));
        cable->injectAt(0, 130, reply.mid(at));
        EXPECT_EQ(w->SendRaw(S("010300000002")), reply.size());
        EXPECT_EQ(w->captureBuffer(), reply);
        EXPECT_EQ(w->ExceptionCode, 0);
    }
}

TEST_F(ModBusAscii, ReplySplitAtEveryOffset) {
    openClient();
    TModBusForm* w = window();
    slaves->unit(1).mode = sim::TSlaveMode::Silent;
    const QByteArray reply(":010304012C0000CB\r\n");
    for (qsizetype at = 1; at < reply.size(); ++at) {
        SCOPED_TRACE(at);
        cable->injectAt(0, 30, reply.left(at));
        cable->injectAt(0, 130, reply.mid(at));
        EXPECT_EQ(w->SendRaw(S("010300000002")), 8);
        EXPECT_EQ(w->captureBuffer().toHex(), QByteArray("010304012c0000cb"));
    }
}

TEST_P(ModBusBoth, SplitRepliesFromTheSlaveArriveWhole) {
    TVntDeviceDriver* c = openClient();
    slaves->unit(1).splitBytes = 3;
    slaves->unit(1).splitGapMs = 40;
    const QStringList res = run(c, Cmd("POINTGETVALUE", {S("POINT={t}{1-HReg1}")}));
    EXPECT_EQ(res.value(3), S("VALUE=300"));
}

TEST_F(ModBusRtu, ExchangeEndsAsSoonAsTheReplyIsWhole) {
    openClient();
    const qint64 before = clock.monotonicMs();
    EXPECT_GT(window()->SendRaw(S("010300000001")), 0);
    // No silent wait after the reply: far less than one 200 ms silence.
    EXPECT_LT(clock.monotonicMs() - before, 100);
}

TEST_P(ModBusBoth, ScanReadsEveryPointAndDropsTheSilentOne) {
    TVntDeviceDriver* c = openClient();
    slaves->unit(3).mode = sim::TSlaveMode::Silent;
    EXPECT_EQ(run(c, Cmd("GETPOINTSLIST")), (QStringList{kTrue, S("COMMAND=COMMANDSTATUS"), {}}));
    const QStringList points{S("POINT0={a}{1-HReg1}"), S("POINT1={b}{1-Out5}"),
                             S("POINT2={c}{3-HReg3}"), S("POINT3={d}{2-HReg10}")};
    QStringList send = points;
    send.prepend(S("COMMAND=SENDPOINTSLIST"));
    EXPECT_EQ(run(c, send).value(0), kTrue);
    ticks(200);
    const QStringList list = run(c, Cmd("GETPOINTSLIST"));
    EXPECT_EQ(list.mid(3),
              (QStringList{S("POINT0={1-HReg1}{VALUE=300}"), S("POINT1={1-Out5}{VALUE=TRUE}"),
                           S("POINT2={2-HReg10}{VALUE=1234}")}));
    EXPECT_EQ(slaves->unit(3).requests, 3);
    EXPECT_EQ(window()->PointTable.find(S("3-HReg3"))->FailCount, 3);
    const int before = slaves->unit(1).requests;
    ticks(100);
    EXPECT_EQ(slaves->unit(3).requests, 3);
    EXPECT_GT(slaves->unit(1).requests, before);
    // Values follow the slave.
    slaves->setPoint(S("2-HReg10"), 77);
    ticks(100);
    EXPECT_TRUE(run(c, Cmd("GETPOINTSLIST")).contains(S("POINT2={2-HReg10}{VALUE=77}")));
}

TEST_F(ModBusRtu, ScanJudgesOnArrivalAndLetsACommandInAtTheBoundary) {
    TVntDeviceDriver* c = openClient();
    TVntDeviceDriver* other = openClient();
    TModBusForm* w = window();
    cable->setDelayMs(30);
    // Requests as the slaves see them, with their arrival times.
    std::vector<std::pair<qint64, QByteArray>> seen;
    QObject context;
    QObject::connect(simPort.get(), &TComPort::dataAvailable, &context,
                     [&](const QByteArray& d) { seen.emplace_back(clock.monotonicMs(), d); });
    EXPECT_EQ(sendPoints(c, {S("1-HReg1"), S("2-HReg10"), S("1-Out5")}).value(0), kTrue);
    ASSERT_TRUE(clock.runUntil([&] { return seen.size() >= 3; }, 5000));
    // One round: the next point's request follows the previous reply at once (a reply 30 ms
    // each way, the RTU gap), not three process ticks later.
    EXPECT_EQ(seen[1].first - seen[0].first, 60 + w->minExchangeGapMs());
    EXPECT_EQ(seen[2].first - seen[1].first, 60 + w->minExchangeGapMs());
    EXPECT_EQ(w->PointTable.find(S("2-HReg10"))->Value, S("1234"));
    // A host command arriving while a scan exchange is in flight is taken (no "Waiting for
    // driver...") and its request goes out when that exchange has ended, before the scan's next.
    ASSERT_TRUE(clock.runUntil([w] { return w->scanExchangeInProgress(); }, 5000));
    const std::size_t before = seen.size();
    const QStringList first = exec(other, Cmd("POINTGETVALUE", {S("POINT={x}{3-HReg3}")}));
    EXPECT_EQ(first.value(0), S("COMMANDSTATUS=Reading Point Value..."));
    EXPECT_EQ(seen.size(), before); // the command's request waits for the scan's reply
    const QStringList res = pollToEnd(other);
    EXPECT_EQ(res.value(3), S("VALUE=7"));
    ASSERT_GT(seen.size(), before);
    EXPECT_TRUE(seen[before].second.startsWith(QByteArray::fromHex("030300020001")));
    // Then the scan goes on.
    const std::size_t after = seen.size();
    ticks(30);
    EXPECT_GT(seen.size(), after);
    EXPECT_EQ(clock.sleptMs(), 0); // no blocking sleep anywhere on the way
}

TEST_F(ModBusRtu, ScanRoundGoesAsFastAsTheLine) {
    TVntDeviceDriver* c = openClient();
    cable->setDelayMs(5);
    QStringList keys;
    for (int n = 1; n <= 30; ++n) {
        slaves->setPoint(QStringLiteral("1-HReg%1").arg(n), 100 + n);
        keys.append(QStringLiteral("1-HReg%1").arg(n));
    }
    sendPoints(c, keys);
    const qint64 start = clock.monotonicMs();
    TModBusForm* w = window();
    auto allRead = [w] {
        for (const auto& [key, p] : w->PointTable) {
            if (!p.HasValue) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(clock.runUntil(allRead, 60000));
    // 30 exchanges of 5 ms each way plus the gap; three ticks a point would be 9 seconds.
    EXPECT_LE(clock.monotonicMs() - start, 100 + 30 * (10 + w->minExchangeGapMs()));
    // In table order, each its own value.
    std::vector<int> order;
    for (const modbus::Bytes& r : slaves->requests()) {
        order.push_back((r[2] << 8 | r[3]) + 1);
    }
    ASSERT_GE(order.size(), 30U);
    for (int n = 1; n <= 30; ++n) {
        EXPECT_EQ(order[static_cast<std::size_t>(n - 1)], n);
        EXPECT_EQ(w->PointTable.find(QStringLiteral("1-HReg%1").arg(n))->Value,
                  QString::number(100 + n));
    }
}

TEST_F(ModBusRtu, AnExchangeDoesNotLookAtTheWholeTable) {
    // A large list: each exchange's choice of the next point, and its success or failure,
    // looks at a few entries, not at all of them.
    struct Row {
        const char* name;
        int unit;
        sim::TSlaveMode mode;
        int exchanges;
    };
    const Row rows[] = {
        {"reads that succeed", 1, sim::TSlaveMode::Normal, 200},
        {"reads that fail (each followed by the pause)", 3, sim::TSlaveMode::Silent, 12},
    };
    constexpr int kPoints = 20000;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        slaves->unit(r.unit).mode = r.mode;
        TVntDeviceDriver* c = openClient();
        QStringList keys;
        keys.reserve(kPoints);
        for (int n = 1; n <= kPoints; ++n) {
            keys.append(QStringLiteral("%1-HReg%2").arg(r.unit).arg(n));
        }
        ASSERT_EQ(sendPoints(c, keys).value(0), kTrue);
        TModBusForm* w = window();
        ASSERT_EQ(w->PointTable.size(), kPoints);
        sim::TSlaveUnit& unit = slaves->unit(r.unit);
        // Past the new list's own pass over the table.
        ASSERT_TRUE(clock.runUntil([&] { return unit.requests >= 2; }, 60000));
        const std::uint64_t looked = w->scanEntriesLooked();
        const int start = unit.requests;
        ASSERT_TRUE(
            clock.runUntil([&] { return unit.requests >= start + r.exchanges; }, 600000));
        EXPECT_LE(w->scanEntriesLooked() - looked, 2U * static_cast<unsigned>(r.exchanges));
        clients.clear();
        flushDeletes();
        slaves->unit(r.unit).mode = sim::TSlaveMode::Normal;
    }
}

TEST_F(ModBusRtu, ARoundLooksAtTheTableAFewTimesInAll) {
    TVntDeviceDriver* c = openClient();
    constexpr int kPoints = 2000;
    QStringList keys;
    for (int n = 1; n <= kPoints; ++n) {
        keys.append(QStringLiteral("2-HReg%1").arg(n));
    }
    ASSERT_EQ(sendPoints(c, keys).value(0), kTrue);
    TModBusForm* w = window();
    // A whole round, from its start after the pause to the next pause: one look at each point
    // as it is chosen, one more to find the round's end, the fresh flags cleared once.
    sim::TSlaveUnit& unit = slaves->unit(2);
    ASSERT_TRUE(clock.runUntil(
        [&] { return w->ScanState == 901 && unit.requests >= kPoints; }, 120000));
    const std::uint64_t looked = w->scanEntriesLooked();
    const int start = unit.requests;
    ASSERT_TRUE(clock.runUntil([w] { return w->ScanState != 901; }, 5000));
    ASSERT_TRUE(clock.runUntil([w] { return w->ScanState == 901; }, 120000));
    EXPECT_EQ(unit.requests - start, kPoints);
    EXPECT_LE(w->scanEntriesLooked() - looked, 3U * kPoints);
}

TEST_F(ModBusRtu, MinimumGapBetweenExchanges) {
    struct Row {
        const char* name;
        const char* baud;
        QByteArray options;
        int gap;
    };
    const Row rows[] = {
        {"3.5 characters of 11 bits at 38400", "38400", {}, 1},
        {"3.5 characters of 11 bits at 9600", "9600", {}, 4},
        {"3.5 characters at 1200", "1200", {}, 32},
        {"3.5 characters at 115200, at least a millisecond", "115200", {}, 1},
        {"every site", "38400", "[ModBus]\r\nMinExchangeGapMs=80\r\n", 80},
        {"this site", "38400",
         "[ModBus]\r\nMinExchangeGapMs=80\r\nMinExchangeGapMs.North=40\r\n", 40},
        {"another site", "38400", "[ModBus]\r\nMinExchangeGapMs.South=40\r\n", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        writeOptions(r.options);
        QStringList keys = siteKeys();
        keys.replace(2, S("BAUDRATE=") + S(r.baud));
        TVntDeviceDriver* c = openClient(keys);
        TModBusForm* w = window();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->minExchangeGapMs(), r.gap);
        // The gap holds between a reply and the next request.
        std::vector<qint64> at;
        QMetaObject::Connection conn =
            QObject::connect(simPort.get(), &TComPort::dataAvailable, simPort.get(),
                             [&](const QByteArray&) { at.push_back(clock.monotonicMs()); });
        sendPoints(c, {S("1-HReg1"), S("2-HReg10")});
        clock.runUntil([&] { return at.size() >= 2; }, 5000);
        ASSERT_GE(at.size(), 2U);
        EXPECT_EQ(at[1] - at[0], r.gap);
        QObject::disconnect(conn);
        clients.clear();
        flushDeletes();
    }
    // ASCII frames end with their line end: no gap unless asked for.
}

TEST_F(ModBusAscii, NoGapInAsciiUnlessAsked) {
    openClient();
    EXPECT_EQ(window()->minExchangeGapMs(), 0);
}

TEST_F(ModBusRtu, ModifiedPointComesBackAfterThreeFailures) {
    TVntDeviceDriver* c = openClient();
    slaves->unit(2).mode = sim::TSlaveMode::Silent;
    run(c, Cmd("SENDPOINTSLIST", {S("POINT0={a}{2-HReg10}")}));
    ticks(200);
    EXPECT_EQ(window()->PointTable.find(S("2-HReg10"))->FailCount, 3);
    slaves->unit(2).mode = sim::TSlaveMode::Normal;
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={t}{2-HReg10}{VALUE=55}{}")})).value(0), kTrue);
    EXPECT_EQ(window()->PointTable.find(S("2-HReg10"))->FailCount, 0);
    EXPECT_TRUE(run(c, Cmd("GETPOINTSLIST")).contains(S("POINT0={2-HReg10}{VALUE=55}")));
}

TEST_F(ModBusRtu, RawPanelWaitsForTheScanExchange) {
    TVntDeviceDriver* c = openClient();
    slaves->unit(1).lateMs = 250; // the scan's reply is slow
    run(c, Cmd("SENDPOINTSLIST", {S("POINT0={a}{1-HReg1}")}));
    TModBusForm* w = window();
    ASSERT_TRUE(clock.runUntil([w] { return w->scanExchangeInProgress(); }, 2000));
    slaves->unit(1).lateMs = 0;
    const int n = w->SendFromPanel(S("020300090001"));
    EXPECT_EQ(n, 7);
    EXPECT_EQ(w->ReplyAddress, 2);
    EXPECT_EQ(w->PointTable.find(S("1-HReg1"))->Value, S("300"));
}

TEST_P(ModBusBoth, CommandsWithoutDeviceTraffic) {
    TVntDeviceDriver* c = openClient();
    EXPECT_EQ(run(c, Cmd("POINTVERIFY", {S("POINTNAME=Fan"), S("POINTADDRESS=1-out5")})),
              (QStringList{kTrue,
                           S("COMMAND=COMMANDSTATUS"),
                           {},
                           S("POINTNAME=Fan"),
                           S("POINTADDRESS=1-Out5"),
                           {}}));
    EXPECT_EQ(run(c, Cmd("POINTVERIFY", {S("POINTADDRESS=0-In1")})).value(1),
              Err(modbus::text::AddressFormat));
    const QStringList time = run(c, Cmd("SITETIME"));
    EXPECT_TRUE(time.value(3).startsWith(S("SITETIME="))) << time.join(S("|")).toStdString();
    const QStringList status = run(c, Cmd("SITESTATUS"));
    EXPECT_EQ(status.value(3), S("Site: North"));
    EXPECT_EQ(status.value(8), GetParam() ? S("Protocol: RTU") : S("Protocol: ASCII"));
    EXPECT_EQ(status.value(9), S("Comport: 1"));
    EXPECT_EQ(status.value(10), S("Baud: 38400"));
    EXPECT_EQ(status.value(11), S("Parity: None"));
    EXPECT_EQ(status.value(12), S("Stop Bits: 2"));
    EXPECT_EQ(run(c, Cmd("GETALARMS")), (QStringList{kTrue, S("COMMAND=COMMANDSTATUS"), {}}));
    EXPECT_EQ(run(c, Cmd("GETTRENDDATA", {S("POINT0=x"), S("POINT1=y")})),
              (QStringList{kTrue, S("COMMAND=COMMANDSTATUS"), {}, {}, {}}));
    for (const char* name : {"SENDDATA", "POINTGETDISABLED", "GETSCHEDULE", "SETSCHEDULE"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run(c, Cmd(name)).value(1), Err(vnt::text::CommandNotSupported));
    }
    EXPECT_EQ(run(c, Cmd("GETDATA", {S("DRIVERCOMMAND=BACKUPSTART")})).value(1),
              Err(vnt::text::CommandNotSupported));
}

TEST_F(ModBusRtu, SendCommandWhileLocked) {
    TVntDeviceDriver* c = openClient();
    EXPECT_EQ(run(c, Cmd("GETDATA", {S("DRIVERCOMMAND=LOCKCLIENT")})).value(0), kTrue);
    const QStringList res =
        run(c, Cmd("GETDATA", {S("DRIVERCOMMAND=SENDCOMMAND"), S("COMMANDSTRING=010300000001")}));
    EXPECT_EQ(res.value(1), Err(vnt::text::DriverInUse));
}

TEST_F(ModBusRtu, OpenFailures) {
    QStringList keys = siteKeys();
    keys.replace(1, S("COMPORT=7")); // no cable behind COM 7
    openClient(keys);
    EXPECT_EQ(lastOpen.value(1), Err(vnt::text::ComportNotAvailable));
}

TEST_F(ModBusRtu, ModemSiteNeedsAPhoneNumber) {
    QStringList keys = siteKeys();
    keys.replace(3, S("CONNECTIONTYPE=MODEM"));
    openClient(keys);
    EXPECT_EQ(lastOpen.value(1), Err(modemtext::PhoneRequired));
}

TEST_F(ModBusRtu, NoComportMeansTapi) {
    QStringList keys = siteKeys();
    keys.replace(1, S("COMPORT=0"));
    keys.replace(3, S("CONNECTIONTYPE=MODEM"));
    openClient(keys);
    EXPECT_EQ(lastOpen.value(1), Err(vnt::text::TapiNotSupported));
}

TEST_F(ModBusRtu, CommandDisplayShowsTheRequest) {
    openClient();
    TModBusForm* w = window();
    w->SendRaw(S("12030000000A"));
    EXPECT_EQ(w->labelText(S("CmdAddLbl")), S("18"));
    EXPECT_EQ(w->labelText(S("CmdFuncLbl")), S("3 (Read Holding Registers)"));
    EXPECT_EQ(w->labelText(S("CmdDataLbl")), S("[00] [00] [00] [0A] "));
}

TEST_F(ModBusRtu, ScanExchangesAreShownAtTheTickAndACommandsAtOnce) {
    TVntDeviceDriver* c = openClient();
    TModBusForm* w = window();
    // The labels as they are, without the refresh that reading them through labelText does.
    auto shown = [w](const char* name) {
        const auto* l = w->findChild<QLabel*>(QLatin1String(name));
        return l ? l->text() : S("(none)");
    };
    cable->setDelayMs(5);
    EXPECT_EQ(sendPoints(c, {S("2-HReg10")}).value(0), kTrue);
    // The scan's reply has just been taken: the labels are left alone until the tick.
    ASSERT_TRUE(clock.runUntil([w] { return w->PointTable.find(S("2-HReg10"))->HasValue; }, 5000));
    EXPECT_NE(shown("ReplyDataLbl"), S("[02] [04] [D2] "));
    ticks(1);
    EXPECT_EQ(shown("CmdAddLbl"), S("2"));
    EXPECT_EQ(shown("CmdFuncLbl"), S("3 (Read Holding Registers)"));
    EXPECT_EQ(shown("ReplyAddLbl"), S("2"));
    EXPECT_EQ(shown("ReplyFuncLbl"), S("3"));
    EXPECT_EQ(shown("ReplyDataLbl"), S("[02] [04] [D2] "));
    // The raw panel's exchange, between two scan exchanges, is shown as soon as it ends.
    EXPECT_EQ(w->SendFromPanel(S("010300000001")), 7);
    EXPECT_EQ(shown("CmdAddLbl"), S("1"));
    EXPECT_EQ(shown("ReplyAddLbl"), S("1"));
    EXPECT_EQ(shown("ReplyDataLbl"), S("[02] [01] [2C] "));
    // An exception reply to a scan read shows the error caption at the tick, and a good reply
    // after it the function caption again.
    slaves->unit(2).mode = sim::TSlaveMode::Exception;
    slaves->unit(2).exceptionCode = 2;
    ASSERT_TRUE(clock.runUntil([w] { return w->PointTable.find(S("2-HReg10"))->FailCount > 0; },
                               5000));
    ticks(1);
    EXPECT_EQ(shown("ReplyFuncLabelLbl"), S("Error:"));
    EXPECT_EQ(shown("ReplyFuncLbl"), S("2 (Illegal Data Address)"));
    slaves->unit(2).mode = sim::TSlaveMode::Normal;
    ASSERT_TRUE(clock.runUntil([w] { return w->PointTable.find(S("2-HReg10"))->FailCount == 0; },
                               10000));
    ticks(1);
    EXPECT_EQ(shown("ReplyFuncLabelLbl"), w->labelText(S("ReplyFuncLabelLbl")));
    EXPECT_NE(shown("ReplyFuncLabelLbl"), S("Error:"));
    EXPECT_EQ(shown("ReplyFuncLbl"), S("3"));
}

// --- Replies that do not answer the request -----------------------------------------------------

TEST_P(ModBusBoth, RepliesOfTheWrongShapeAreNoAnswer) {
    TVntDeviceDriver* c = openClient();
    struct Row {
        const char* name;
        const char* pdu; // what slave 1 answers to a read of one register
    };
    const Row rows[] = {
        {"byte count 0", "010300"},
        {"byte count 1", "01030107"},
        {"more than asked", "010304000700 08"},
        {"byte count longer than the data", "0103040007"},
        {"byte count shorter than the data", "010302000700"},
        {"echo of the request", "010300000001"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QByteArray hex(r.pdu);
        hex.replace(' ', "");
        const QByteArray pdu = QByteArray::fromHex(hex);
        slaves->unit(1).forcedReply.assign(pdu.begin(), pdu.end());
        const QStringList res = run(c, Cmd("POINTGETVALUE", {S("POINT={t}{1-HReg1}")}));
        EXPECT_EQ(res.value(0), kFalse);
        EXPECT_EQ(res.value(1), Err(modbus::text::CouldNotRead));
        EXPECT_EQ(window()->ExceptionCode, modbus::kChecksumError);
    }
    slaves->unit(1).forcedReply.clear();
    EXPECT_EQ(run(c, Cmd("POINTGETVALUE", {S("POINT={t}{1-HReg1}")})).value(3), S("VALUE=300"));
}

// --- An echoing line (RS-485 adapter) --------------------------------------------------------

TEST_P(ModBusBoth, EchoingLineGivesTheSlavesValues) {
    TVntDeviceDriver* c = openClient();
    slaves->setEcho(true);
    struct Row {
        const char* point;
        const char* value;
    };
    const Row rows[] = {{"{t}{1-HReg1}", "VALUE=300"},
                        {"{t}{1-IReg2}", "VALUE=65535"},
                        {"{t}{1-Out5}", "VALUE=TRUE"},
                        {"{t}{2-HReg10}", "VALUE=1234"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.point);
        const QStringList res = run(c, Cmd("POINTGETVALUE", {S("POINT=") + S(r.point)}));
        EXPECT_EQ(res.value(0), kTrue);
        EXPECT_EQ(res.value(3), S(r.value));
    }
    EXPECT_EQ(window()->lineEcho(), modbus::TLineEcho::Echoes);
    // Writes land, and their answer is the slave's (one attempt each).
    const int before = slaves->unit(1).requests;
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={t}{1-HReg1}{VALUE=4321}{}")})).value(0), kTrue);
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={t}{1-Out5}{VALUE=OFF}{}")})).value(0), kTrue);
    EXPECT_EQ(slaves->point(S("1-HReg1")), 4321);
    EXPECT_EQ(slaves->point(S("1-Out5")), 0);
    EXPECT_EQ(slaves->unit(1).requests, before + 2);
    // SENDCOMMAND gives the slave's reply, not the echo.
    const QStringList text =
        run(c, Cmd("GETDATA", {S("DRIVERCOMMAND=SENDCOMMAND"), S("COMMANDSTRING=020300090001")}));
    EXPECT_EQ(text.value(3), GetParam() ? S("RETURNVALUE=02030204D27ED9")
                                        : S("RETURNVALUE=02030204D223"));
    // The scan reads the true values too.
    sendPoints(c, {S("1-HReg1"), S("2-HReg10")});
    ticks(30);
    EXPECT_EQ(run(c, Cmd("GETPOINTSLIST")).mid(3),
              (QStringList{S("POINT0={1-HReg1}{VALUE=4321}"), S("POINT1={2-HReg10}{VALUE=1234}")}));
}

TEST_P(ModBusBoth, EchoOfASilentSlaveIsNoAnswer) {
    TVntDeviceDriver* c = openClient();
    slaves->setEcho(true);
    slaves->unit(2).mode = sim::TSlaveMode::Silent;
    // A read: only the echo comes back. It is never taken for a value.
    QStringList res = run(c, Cmd("POINTGETVALUE", {S("POINT={t}{2-HReg10}")}));
    EXPECT_EQ(res.value(0), kFalse);
    EXPECT_EQ(res.value(1), Err(modbus::text::CouldNotRead));
    // A write, once the line is known to echo: the lone copy is the echo, not the answer.
    ASSERT_EQ(window()->lineEcho(), modbus::TLineEcho::Echoes);
    res = run(c, Cmd("POINTMODIFY", {S("POINT={t}{2-HReg10}{VALUE=5}{}")}));
    EXPECT_EQ(res.value(0), kFalse);
    EXPECT_EQ(res.value(1), Err(modbus::text::CouldNotModify));
    res = run(c, Cmd("GETDATA", {S("DRIVERCOMMAND=SENDCOMMAND"), S("COMMANDSTRING=020300090001")}));
    EXPECT_EQ(res.value(0), kFalse);
}

TEST_P(ModBusBoth, WriteFirstOnAnEchoingLine) {
    // Nothing is known of the line yet: two copies of a write are its echo and the answer.
    TVntDeviceDriver* c = openClient();
    slaves->setEcho(true);
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={t}{1-HReg1}{VALUE=77}{}")})).value(0), kTrue);
    EXPECT_EQ(slaves->point(S("1-HReg1")), 77);
    EXPECT_EQ(slaves->unit(1).requests, 1);
    EXPECT_EQ(window()->lineEcho(), modbus::TLineEcho::Echoes);
}

TEST_P(ModBusBoth, QuietLineIsLearntFromAReadAndWritesEndAtTheirAnswer) {
    TVntDeviceDriver* c = openClient();
    EXPECT_EQ(run(c, Cmd("POINTGETVALUE", {S("POINT={t}{1-HReg1}")})).value(3), S("VALUE=300"));
    EXPECT_EQ(window()->lineEcho(), modbus::TLineEcho::Quiet);
    const qint64 start = clock.monotonicMs();
    EXPECT_EQ(window()->SendRaw(S("01060000002A")), GetParam() ? 8 : 7);
    EXPECT_LT(clock.monotonicMs() - start, 100); // the answer ends the wait
    EXPECT_EQ(slaves->point(S("1-HReg1")), 42);
}

// --- Late replies ----------------------------------------------------------------------------

TEST_P(ModBusBoth, LateReplyNeverAnswersTheNextRead) {
    // Slave 1 answers just after POINTGETVALUE gave up (RTU gives up after a silent 0.3 s,
    // ASCII after 20 waits for the line end), while the next read, started at once, waits.
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    for (int n = 1; n <= 6; ++n) {
        slaves->setPoint(QStringLiteral("1-HReg%1").arg(n), 11 * n);
    }
    struct Phase {
        const char* name;
        int lateMs;
        int lateEvery;
    };
    const Phase phases[] = {{"every answer late", GetParam() ? 500 : 4300, 0},
                            {"every other answer late", GetParam() ? 500 : 4300, 2},
                            {"answers in time", 0, 0}};
    int answered = 0;
    for (const Phase& phase : phases) {
        slaves->unit(1).lateMs = phase.lateMs;
        slaves->unit(1).lateEvery = phase.lateEvery;
        for (int n = 1; n <= 6; ++n) {
            SCOPED_TRACE(QStringLiteral("%1, 1-HReg%2").arg(S(phase.name)).arg(n).toStdString());
            TVntDeviceDriver* c = n % 2 != 0 ? a : b;
            const QStringList res = run(
                c, Cmd("POINTGETVALUE", {QStringLiteral("POINT={t}{1-HReg%1}").arg(n)}));
            if (res.value(0) == kTrue) {
                EXPECT_EQ(res.value(3), QStringLiteral("VALUE=%1").arg(11 * n));
                ++answered;
            } else {
                EXPECT_EQ(res.value(1), Err(modbus::text::CouldNotRead));
            }
        }
    }
    EXPECT_GE(answered, 6); // the answers in time were all taken
}

// --- Failed points -----------------------------------------------------------------------------

TEST_F(ModBusRtu, FailedPointIsRetriedOnceAMinuteAndItsValueIsStale) {
    LogCapture log;
    TVntDeviceDriver* c = openClient();
    TModBusForm* w = window();
    sendPoints(c, {S("1-HReg1"), S("3-HReg3")});
    ticks(20);
    EXPECT_EQ(run(c, Cmd("GETPOINTSLIST")).mid(3),
              (QStringList{S("POINT0={1-HReg1}{VALUE=300}"), S("POINT1={3-HReg3}{VALUE=7}")}));
    slaves->unit(3).mode = sim::TSlaveMode::Silent;
    ASSERT_TRUE(clock.runUntil([w] { return w->PointTable.find(S("3-HReg3"))->FailCount >= 3; },
                               60000));
    const qint64 failedAt = clock.monotonicMs();
    const int requests = slaves->unit(3).requests;
    // Its value is kept but not served as current.
    EXPECT_TRUE(w->IsStale(S("3-HReg3")));
    EXPECT_TRUE(w->PointTable.find(S("3-HReg3"))->HasValue);
    EXPECT_EQ(run(c, Cmd("GETPOINTSLIST")).mid(3), (QStringList{S("POINT0={1-HReg1}{VALUE=300}")}));
    EXPECT_TRUE(log.any(S("vnt.modbus info: North - point 3-HReg3 failed 3 reads")));
    // Sending the list again does not make the old value current.
    sendPoints(c, {S("1-HReg1"), S("3-HReg3")});
    ticks(10);
    EXPECT_EQ(run(c, Cmd("GETPOINTSLIST")).mid(3), (QStringList{S("POINT0={1-HReg1}{VALUE=300}")}));
    // Tried again once a minute, not at the scan's pace.
    clock.runUntil([] { return false; }, failedAt + TModBusForm::kRetryMs - 1000 -
                                             clock.monotonicMs());
    const int beforeRetry = slaves->unit(3).requests;
    EXPECT_LE(beforeRetry, requests + 3); // at most the reads the new list allowed
    clock.runUntil([&] { return slaves->unit(3).requests > beforeRetry; }, 70000);
    EXPECT_EQ(slaves->unit(3).requests, beforeRetry + 1);
    EXPECT_TRUE(w->IsStale(S("3-HReg3")));
    // The slave answers again: the next retry brings a current value back.
    slaves->unit(3).mode = sim::TSlaveMode::Normal;
    slaves->setPoint(S("3-HReg3"), 8);
    ASSERT_TRUE(clock.runUntil([w] { return !w->IsStale(S("3-HReg3")); },
                               TModBusForm::kRetryMs + 5000));
    ticks(20);
    EXPECT_EQ(run(c, Cmd("GETPOINTSLIST")).mid(3),
              (QStringList{S("POINT0={1-HReg1}{VALUE=300}"), S("POINT1={3-HReg3}{VALUE=8}")}));
    EXPECT_TRUE(log.any(S("vnt.modbus info: North - point 3-HReg3 answers again")));
}

// --- The link ----------------------------------------------------------------------------------

namespace {

// A serial device that is not there (an unplugged USB adapter).
class TAbsentDevice final : public TPortDevice {
public:
    bool open(QString* error) override {
        *error = ComportUnavailableText();
        return false;
    }
    void close() override {}
    bool isOpen() const override { return false; }
    QString openFailure() const override { return QStringLiteral("no such device"); }
    QString describe() const override { return QStringLiteral("/dev/ttyUSB0"); }
    bool applySettings(const TPortSettings&, QString*) override { return false; }
    TPortSettings readBack() const override { return {}; }
    qint64 write(const char*, qint64) override { return 0; }
    qint64 pendingOutput() const override { return 0; }
};

} // namespace

TEST_F(ModBusRtu, DeviceThatVanishesIsReopenedWhenItComesBack) {
    LogCapture log;
    bool present = true;
    int absentOpens = 0;
    TComPort::setDeviceFactory([&](const TComPort& p) -> std::unique_ptr<TPortDevice> {
        if (p.comNumber() != 1) {
            return nullptr;
        }
        if (!present) {
            ++absentOpens;
            return std::make_unique<TAbsentDevice>();
        }
        return cable->end(0);
    });
    TVntDeviceDriver* c = openClient();
    TModBusForm* w = window();
    sendPoints(c, {S("1-HReg1")});
    ticks(20);
    ASSERT_EQ(w->PointTable.find(S("1-HReg1"))->Value, S("300"));

    // Unplugged: the port reports the hang-up and closes.
    present = false;
    cable->cut();
    EXPECT_TRUE(w->LinkLost());
    EXPECT_FALSE(w->port()->isOpen());
    const QStringList status = run(c, Cmd("SITESTATUS"));
    EXPECT_EQ(status.value(0), kTrue);
    EXPECT_EQ(status.mid(3, 1), QStringList{S("North")});
    EXPECT_TRUE(status.value(4).startsWith(S("Link lost: ") + S("COM1")))
        << status.join(S("|")).toStdString();
    EXPECT_FALSE(status.join(S("|")).contains(S("Protocol:")));
    EXPECT_TRUE(w->labelText(S("MessagePnl")).startsWith(S("Link lost: ")));
    EXPECT_TRUE(log.any(S("vnt.modbus warning: North - link lost: COM1")));
    // Commands that need the line fail at once meanwhile; nothing is scanned.
    EXPECT_EQ(run(c, Cmd("POINTGETVALUE", {S("POINT={t}{1-HReg1}")})).value(0), kFalse);
    const std::size_t requests = slaves->requests().size();
    EXPECT_TRUE(status.value(5).startsWith(S("Reopening the link by itself")))
        << status.join(S("|")).toStdString();
    // Reopen attempts with a growing pause while the device is away (1, 2, 4, then 5 s).
    ticks(120);
    EXPECT_TRUE(w->LinkLost());
    EXPECT_GE(absentOpens, 3);
    EXPECT_LE(absentOpens, 5);
    EXPECT_EQ(slaves->requests().size(), requests);
    // What an integrator sees meanwhile: the link reopening with its reason, the point's
    // last good read kept.
    const TSiteDiagnostics& diagnostics = w->Diagnostics();
    EXPECT_EQ(diagnostics.linkState(), TLinkState::Reopening);
    EXPECT_TRUE(diagnostics.linkReason().startsWith(S("COM1")))
        << diagnostics.linkReason().toStdString();
    EXPECT_EQ(PointQualityName(w->PointTable.find(S("1-HReg1"))->Quality), S("link lost"));
    const qint64 lastGood = w->PointTable.find(S("1-HReg1"))->LastGoodMs;
    EXPECT_GT(lastGood, 0);
    EXPECT_EQ(diagnostics.counters().Reconnects, 0u);

    // Plugged in again (the slaves' side comes back too): the port reopens, the scan goes on.
    present = true;
    ASSERT_TRUE(simPort->openOnDevice(cable->end(1)));
    slaves->setPoint(S("1-HReg1"), 999);
    ASSERT_TRUE(clock.runUntil([w] { return !w->LinkLost(); },
                                TLinkSupervisor::kMaxBackoffMs + 1000));
    EXPECT_TRUE(w->port()->isOpen());
    EXPECT_TRUE(log.any(S("vnt.modbus info: North - link back on COM1")));
    ticks(30);
    EXPECT_EQ(w->PointTable.find(S("1-HReg1"))->Value, S("999"));
    EXPECT_EQ(run(c, Cmd("SITESTATUS")).value(8), S("Protocol: RTU"));
    EXPECT_EQ(diagnostics.linkState(), TLinkState::Up);
    EXPECT_EQ(diagnostics.counters().Reconnects, 1u);
    EXPECT_EQ(PointQualityName(w->PointTable.find(S("1-HReg1"))->Quality), S("good"));
    EXPECT_GT(w->PointTable.find(S("1-HReg1"))->LastGoodMs, lastGood);
}

TEST_F(ModBusRtu, OpenFailureNamesTheDeviceInThePanelAndTheLog) {
    LogCapture log;
    QStringList keys = siteKeys();
    keys.replace(1, S("COMPORT=7")); // no cable behind COM 7
    openClient(keys);
    // The host keeps the one text of its contract.
    EXPECT_EQ(lastOpen.value(1), Err(vnt::text::ComportNotAvailable));
    TModBusForm* w = window();
    ASSERT_NE(w, nullptr);
    const QString panel = w->labelText(S("MessagePnl"));
    EXPECT_TRUE(panel.startsWith(S("Could not open COM7"))) << panel.toStdString();
    EXPECT_EQ(panel.mid(S("Could not open ").size()), w->port()->openError());
    EXPECT_TRUE(log.any(S("vnt.modbus warning: North - could not open the link: COM7")));
}

TEST_P(ModBusBoth, ExchangesAreLoggedInHex) {
    LogCapture log;
    TVntDeviceDriver* c = openClient();
    run(c, Cmd("POINTGETVALUE", {S("POINT={t}{1-HReg1}")}));
    EXPECT_TRUE(log.any(GetParam() ? S("vnt.modbus debug: North - request 010300000001840A")
                                   : S("vnt.modbus debug: North - request 010300000001FB")));
    EXPECT_TRUE(log.any(GetParam() ? S("vnt.modbus debug: North - reply 010302012CB809")
                                   : S("vnt.modbus debug: North - reply :010302012CCD\\r\\n")));
    EXPECT_TRUE(log.any(S("vnt.modbus info: North - link open on COM1")));
}

// --- Modem sites -------------------------------------------------------------------------------

namespace {

// A modem site: COM 2 is a cable to a simulated Hayes modem; its number 5551234 reaches a slave
// that never answers.
class ModBusModem : public ModBusFixture {
protected:
    ModBusModem() {
        modemCable = &comports.add(2);
        modemSide = std::make_unique<TComPort>();
        modemSide->openOnDevice(modemCable->end(1));
        modem = std::make_unique<sim::TSimModem>(modemSide.get());
        modem->setCarrierOutput([this](bool on) {
            modemCable->setLineInputs(0, TLineStates{true, true, on, false});
        });
        modemCable->setLineInputs(0, TLineStates{true, true, false, false});
        modem->watchDtr(true);
        sim::TSimCallee silent;
        silent.onData = [this](const QByteArray& d) { remoteGot += d; };
        modem->addNumber(QStringLiteral("5551234"), silent);
    }
    ~ModBusModem() override {
        clients.clear();
        flushDeletes();
        modem.reset();
        modemSide.reset();
    }
    QStringList modemKeys(const QString& init = {}) const {
        QStringList keys{S("DESCRIPTION=North"), S("COMPORT=2"), S("BAUDRATE=38400"),
                         S("CONNECTIONTYPE=MODEM"), S("PHONENUMBER=5551234"), S("BP2=TRUE")};
        if (!init.isEmpty()) {
            keys.append(S("SP5=") + init);
        }
        return keys;
    }

    sim::TMemoryPortPair* modemCable = nullptr;
    std::unique_ptr<TComPort> modemSide;
    std::unique_ptr<sim::TSimModem> modem;
    QByteArray remoteGot;
};

} // namespace

TEST_F(ModBusModem, SilentSlaveDoesNotHangUpTheCall) {
    TVntDeviceDriver* c = openClient(modemKeys());
    ASSERT_EQ(lastOpen.value(0), kTrue) << lastOpen.join(S("|")).toStdString();
    ASSERT_TRUE(modem->isOnline());
    int closes = 0;
    QObject context;
    QObject::connect(window()->port(), &TComPort::closed, &context, [&closes] { ++closes; });
    const QStringList res =
        run(c, Cmd("GETDATA", {S("DRIVERCOMMAND=SENDCOMMAND"), S("COMMANDSTRING=010300000001")}));
    EXPECT_EQ(res.value(0), kFalse);
    EXPECT_EQ(remoteGot.count(QByteArray::fromHex("010300000001840a")), 3); // three attempts
    EXPECT_EQ(run(c, Cmd("POINTGETVALUE", {S("POINT={t}{1-HReg1}")})).value(0), kFalse);
    // The port stayed open, DTR up, the call up.
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(modemCable->dtr(0));
    ticks(10);
    EXPECT_TRUE(modem->isOnline());
    EXPECT_TRUE(window()->IsOnline());
}

TEST_F(ModBusModem, TheModemsDialogueIsCountedAsBytesAndTheLinkIsNamedAModem) {
    TVntDeviceDriver* c = openClient(modemKeys());
    ASSERT_EQ(lastOpen.value(0), kTrue) << lastOpen.join(S("|")).toStdString();
    EXPECT_TRUE(window()->LinkName().startsWith(S("COM2"))) << window()->LinkName().toStdString();
    EXPECT_TRUE(window()->LinkName().endsWith(S(", modem"))) << window()->LinkName().toStdString();
    run(c, Cmd("POINTGETVALUE", {S("POINT={t}{1-HReg1}")}));
    ticks(20);
    // The modem's answers (OK, CONNECT) came in before the call was up: all of it is counted.
    ASSERT_GT(modemCable->written(1).size(), 0);
    EXPECT_EQ(window()->Diagnostics().counters().BytesIn,
              static_cast<quint64>(modemCable->written(1).size()));
    // What the modem object typed (AT commands, the dial string) is counted out as well.
    ASSERT_TRUE(modemCable->written(0).contains("ATDT5551234\r"));
    EXPECT_EQ(window()->Diagnostics().counters().BytesOut,
              static_cast<quint64>(modemCable->written(0).size()));
    EXPECT_EQ(window()->Diagnostics().counters().Requests, 1u);
    EXPECT_EQ(window()->Diagnostics().counters().Timeouts, 1u);
}

TEST_F(ModBusModem, RefusedInitStringSaysSo) {
    struct Row {
        const char* name;
        const char* init;
        bool dialled;
    };
    const Row rows[] = {
        {"two commands", "ATZ;ATDT5550000", false},
        {"rejected by the modem", "AT*X", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        openClient(modemKeys(S(r.init)));
        TModBusForm* w = window();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(lastOpen.value(0), kFalse);
        EXPECT_NE(lastOpen.value(1), Err(modemtext::CouldNotConnectModem));
        const QString expected = w->modem()->lastFailure() == TModemFailure::RefusedInit
                                     ? UnsafeModemInitText()
                                     : w->modem()->lastError();
        EXPECT_EQ(lastOpen.value(1), Err(expected));
        EXPECT_FALSE(expected.isEmpty());
        EXPECT_EQ(modem->dialledNumber().isEmpty(), !r.dialled);
        clients.clear();
        flushDeletes();
    }
}

// --- A stalled line -----------------------------------------------------------------------------

namespace {

// COM 1 behind a line whose output can be held (HeldOutputDevice.h).
class ModBusHeldLine : public ModBusFixture, public ::testing::WithParamInterface<bool> {
protected:
    ModBusHeldLine() : ModBusFixture(GetParam()) {
        TComPort::setDeviceFactory([this](const TComPort& port) -> std::unique_ptr<TPortDevice> {
            if (port.deviceLayer() != TDeviceLayer::Serial || port.comNumber() != 1) {
                return nullptr;
            }
            return std::make_unique<THeldOutputDevice>(cable->end(0), line);
        });
    }
    std::shared_ptr<THeldLine> line = std::make_shared<THeldLine>();
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Framings, ModBusHeldLine, ::testing::Values(true, false),
                         [](const auto& row) { return row.param ? "Rtu" : "Ascii"; });

// A write given up while the line is stalled is dropped with everything still queued for the
// line (the device's queue and the port's own buffer): when the line moves again the slave
// never gets it, and the next commands work.
TEST_P(ModBusHeldLine, AnAbandonedWriteNeverReachesTheSlave) {
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(lastOpen.value(0), kTrue);
    // The device takes the whole request into its queue; then only 4 bytes, the rest waiting in
    // the port's buffer.
    for (const qint64 capacity : {qint64{1} << 20, qint64{4}}) {
        SCOPED_TRACE(capacity);
        line->capacity = capacity;
        const std::size_t seen = slaves->requests().size();
        line->held = true;
        const QStringList res =
            run(c, Cmd("POINTMODIFY", {S("POINT={t}{1-HReg1}{VALUE=777}{}")}));
        EXPECT_EQ(res.value(0), kFalse);
        EXPECT_EQ(res.value(1), Err(modbus::text::CouldNotModify));
        EXPECT_TRUE(line->queue.isEmpty());
        EXPECT_EQ(window()->port()->outputBufferUsed(), 0);
        line->release();
        ticks(30);
        EXPECT_EQ(slaves->requests().size(), seen);
        EXPECT_EQ(slaves->point(S("1-HReg1")), 300);
        const QStringList read = run(c, Cmd("POINTGETVALUE", {S("POINT={t}{1-HReg1}")}));
        EXPECT_EQ(read.value(0), kTrue);
        EXPECT_EQ(read.value(3), S("VALUE=300"));
        const QStringList raw = run(c, Cmd("GETDATA", {S("DRIVERCOMMAND=SENDCOMMAND"),
                                                       S("COMMANDSTRING=010600000141")}));
        EXPECT_EQ(raw.value(0), kTrue);
        EXPECT_EQ(slaves->point(S("1-HReg1")), 321);
        slaves->setPoint(S("1-HReg1"), 300);
        ticks(20);
    }
}

// On an RS-485 line whose direction the port drives with RTS, dropping an abandoned request
// turns the line back to receive.
TEST_P(ModBusHeldLine, DroppedOutputTurnsTheRs485LineBackToReceive) {
    QStringList keys = siteKeys();
    keys.append(S("BP1=TRUE"));
    TVntDeviceDriver* c = openClient(keys);
    ASSERT_EQ(lastOpen.value(0), kTrue);
    line->capacity = 4;
    line->held = true;
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={t}{1-HReg1}{VALUE=777}{}")})).value(0), kFalse);
    EXPECT_FALSE(cable->rts(0));
    line->release();
    ticks(30);
    EXPECT_EQ(slaves->point(S("1-HReg1")), 300);
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={t}{1-HReg1}{VALUE=555}{}")})).value(0), kTrue);
    EXPECT_EQ(slaves->point(S("1-HReg1")), 555);
    EXPECT_FALSE(cable->rts(0));
}

// --- Host text that no frame carries ------------------------------------------------------------

// Requests and values a Modbus frame cannot carry are refused with their reason before anything
// goes on the line; the longest request goes out.
TEST_P(ModBusBoth, HostTextThatCannotFitIsRefusedBeforeAnythingIsSent) {
    TVntDeviceDriver* c = openClient();
    const QString send = S("DRIVERCOMMAND=SENDCOMMAND");
    // Address, function 16 and 252 data bytes: 254 bytes, the most a frame carries.
    const QString longest = S("0110") + QString(2 * 252, QLatin1Char('0'));
    const QString tooLong = S("COMMANDSTRING must hold at most 254 bytes: address, function and "
                              "at most 252 data bytes.");
    const struct {
        const char* name;
        QStringList params;
        QString error;
    } rows[] = {
        {"one byte past the longest", Cmd("GETDATA", {send, S("COMMANDSTRING=") + longest + S("00")}),
         tooLong},
        {"ten thousand digits",
         Cmd("GETDATA", {send, S("COMMANDSTRING=") + QString(10000, QLatin1Char('0'))}), tooLong},
        {"odd digit count", Cmd("GETDATA", {send, S("COMMANDSTRING=0103000")}),
         modbus::text::BadCommandString},
        {"address only", Cmd("GETDATA", {send, S("COMMANDSTRING=01")}),
         modbus::text::BadCommandString},
        {"register value above 16 bits", Cmd("POINTMODIFY", {S("POINT={t}{1-HReg1}{VALUE=65536}{}")}),
         modbus::text::CouldNotModify},
        {"negative register value", Cmd("POINTMODIFY", {S("POINT={t}{1-HReg1}{VALUE=-1}{}")}),
         modbus::text::CouldNotModify},
        {"value past double", Cmd("POINTMODIFY", {S("POINT={t}{1-HReg1}{VALUE=1e400}{}")}),
         modbus::text::CouldNotModify},
        {"negative value past double",
         Cmd("POINTMODIFY", {S("POINT={t}{1-HReg1}{VALUE=-1e400 %}{}")}),
         modbus::text::CouldNotModify},
        {"device past 255", Cmd("POINTMODIFY", {S("POINT={t}{256-HReg1}{VALUE=1}{}")}),
         modbus::text::CouldNotModify},
        {"register past 65535", Cmd("POINTMODIFY", {S("POINT={t}{1-HReg65536}{VALUE=1}{}")}),
         modbus::text::CouldNotModify},
        {"read past 65535", Cmd("POINTGETVALUE", {S("POINT={t}{1-HReg99999999999}")}),
         modbus::text::CouldNotRead},
        {"read of device 0", Cmd("POINTGETVALUE", {S("POINT={t}{0-In1}")}),
         modbus::text::CouldNotRead},
    };
    cable->clearWritten();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const QStringList res = run(c, r.params);
        EXPECT_EQ(res.value(0), kFalse);
        EXPECT_EQ(res.value(1), Err(r.error));
    }
    EXPECT_TRUE(cable->written(0).isEmpty()) << cable->written(0).left(40).toHex().constData();
    // The longest request goes out as it is.
    run(c, Cmd("GETDATA", {send, S("COMMANDSTRING=") + longest}));
    const std::optional<modbus::Bytes> body = modbus::HexToBytes(longest.toStdString());
    ASSERT_TRUE(body);
    const std::optional<modbus::TRequestFrame> frame =
        modbus::BuildRequest(GetParam() ? modbus::TFraming::Rtu : modbus::TFraming::Ascii, *body);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(cable->written(0).startsWith(QByteArray::fromStdString(frame->wire)));
}

// The last host leaving while a write waits for a silent slave: the attempt in progress ends,
// no further attempt goes on the line, and the window goes.
TEST_P(ModBusBoth, TheLastHostLeavingEndsTheExchangeWithTheAttemptInProgress) {
    TVntDeviceDriver* c = openClient();
    cable->clearWritten();
    Timer leave([this] { clients.clear(); });
    leave.setSingleShot(true);
    leave.start(300);
    exec(c, Cmd("POINTMODIFY", {S("POINT={t}{9-HReg1}{VALUE=5}{}")}));
    ticks(100);
    flushDeletes();
    EXPECT_EQ(mainForm->siteWindow(S("North")), nullptr);
    const std::optional<modbus::TRequestFrame> frame = modbus::BuildRequest(
        GetParam() ? modbus::TFraming::Rtu : modbus::TFraming::Ascii, {9, 6, 0, 0, 0, 5});
    ASSERT_TRUE(frame);
    EXPECT_EQ(cable->written(0).count(QByteArray::fromStdString(frame->wire)), 1);
}

// --- A reader that wakes at a byte count --------------------------------------------------------

namespace {

// COM 1 behind a device that keeps received bytes back below the read threshold
// (ThresholdDevice.h), on an RTU line.
class ModBusReadThreshold : public ModBusFixture {
protected:
    ModBusReadThreshold() : ModBusFixture(true) {
        TComPort::setDeviceFactory([this](const TComPort& port) -> std::unique_ptr<TPortDevice> {
            if (port.deviceLayer() != TDeviceLayer::Serial || port.comNumber() != 1) {
                return nullptr;
            }
            return std::make_unique<test::TThresholdDevice>(cable->end(0), record);
        });
    }
    std::shared_ptr<test::TThresholdDevice::TRecord> record =
        std::make_shared<test::TThresholdDevice::TRecord>();
};

} // namespace

// The reply of a read wakes the reader at most twice (the shortest answer, then the rest the
// header announced) instead of once a byte; an exchange starts at the shortest answer, five
// bytes, and leaves the threshold at 0. With a reader that never wakes by itself, every answer
// and every exception is still taken at the wait's tick with the same result.
TEST_F(ModBusReadThreshold, RepliesAreTakenWholeAndEveryExchangeEndsAtZero) {
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(lastOpen.value(0), kTrue);
    slaves->unit(2).mode = sim::TSlaveMode::Exception;
    slaves->unit(2).exceptionCode = 2;
    for (const bool wakes : {true, false}) {
        SCOPED_TRACE(wakes ? "wakes at the threshold" : "never wakes by itself");
        record->wakes = wakes;
        record->thresholds.clear();
        record->batches.clear();
        const QStringList read = run(c, Cmd("POINTGETVALUE", {S("POINT={t}{1-HReg1}")}));
        EXPECT_EQ(read.value(0), kTrue);
        EXPECT_EQ(read.value(3), S("VALUE=300"));
        ASSERT_FALSE(record->thresholds.empty());
        EXPECT_EQ(record->thresholds.front(), 5);
        EXPECT_EQ(record->thresholds.back(), 0);
        EXPECT_EQ(window()->port()->readThreshold(), 0);
        qsizetype bytes = 0;
        for (const qsizetype b : record->batches) {
            bytes += b;
        }
        EXPECT_EQ(bytes, 7); // address, function, count, one register, CRC
        EXPECT_LE(record->batches.size(), 2u);

        const int before = slaves->unit(2).requests;
        const QStringList write =
            run(c, Cmd("POINTMODIFY", {S("POINT={t}{2-HReg1}{VALUE=5}{}")}));
        EXPECT_EQ(write.value(1), Err(modbus::text::CouldNotModify));
        EXPECT_EQ(window()->ExceptionCode, 2);
        EXPECT_EQ(slaves->unit(2).requests, before + 1); // an answer: no retry
        EXPECT_EQ(window()->port()->readThreshold(), 0);
    }
}

// The scan with a reader that wakes at the threshold moves on with each reply as before, and
// leaves the threshold at 0 between exchanges; with one that never wakes by itself the scan
// takes each reply at its wait's tick and stores the same values.
TEST_F(ModBusReadThreshold, ScanStoresTheSameValuesWhateverTheReaderWakesAt) {
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(lastOpen.value(0), kTrue);
    TModBusForm* w = window();
    cable->setDelayMs(5);
    std::vector<qint64> requestsAt;
    QObject context;
    QObject::connect(simPort.get(), &TComPort::dataAvailable, &context,
                     [&](const QByteArray&) { requestsAt.push_back(clock.monotonicMs()); });
    for (const bool wakes : {true, false}) {
        SCOPED_TRACE(wakes ? "wakes at the threshold" : "never wakes by itself");
        record->wakes = wakes;
        const QString value = wakes ? S("300") : S("301");
        slaves->setPoint(S("1-HReg1"), value.toInt());
        ASSERT_TRUE(clock.runUntil([w] { return !w->scanExchangeInProgress(); }, 5000));
        requestsAt.clear();
        ASSERT_EQ(sendPoints(c, {S("1-HReg1"), S("2-HReg10"), S("1-Out5")}).value(0), kTrue);
        ASSERT_TRUE(clock.runUntil([&] { return requestsAt.size() >= 3; }, 5000));
        ASSERT_TRUE(clock.runUntil(
            [&] { return w->PointTable.find(S("1-HReg1"))->Value == value; }, 5000));
        ASSERT_TRUE(clock.runUntil(
            [&] { return !w->PointTable.find(S("1-Out5"))->Value.isEmpty(); }, 5000));
        EXPECT_EQ(w->PointTable.find(S("2-HReg10"))->Value, S("1234"));
        EXPECT_EQ(w->PointTable.find(S("1-Out5"))->Value, S("TRUE"));
        if (wakes) {
            // A reply 5 ms each way and the gap: no tick between the requests.
            EXPECT_EQ(requestsAt[1] - requestsAt[0], 10 + w->minExchangeGapMs());
        } else {
            EXPECT_GE(requestsAt[1] - requestsAt[0], 100);
        }
        ASSERT_TRUE(clock.runUntil([w] { return !w->scanExchangeInProgress(); }, 5000));
        EXPECT_EQ(w->port()->readThreshold(), 0);
    }
    EXPECT_EQ(clock.sleptMs(), 0);
}
