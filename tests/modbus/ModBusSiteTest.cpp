// The Modbus site window on virtual time against simulated slaves on an in-memory line, driven
// through automation objects as a host drives it: every command's results and error texts, the
// exchange with silent, corrupt, foreign and split replies, the background scan.
#include "ModBusFixture.h"
#include "ModBusStrings.h"
#include "StringTable.h"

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
    // The reply bytes as characters, control characters made spaces and trimmed.
    const QString text = GetParam() ? QStringLiteral("RETURNVALUE=,") + QChar(0xB8) + QChar(0x09)
                                    : QStringLiteral("RETURNVALUE=,") + QChar(0xCD);
    QString expected = text;
    expected.replace(QChar(0x09), QString());
    EXPECT_EQ(res.value(3), expected);
    // An exception reply is returned too.
    slaves->unit(2).mode = sim::TSlaveMode::Exception;
    res = run(c, Cmd("GETDATA", {S("DRIVERCOMMAND=SENDCOMMAND"), S("COMMANDSTRING=020300000001"),
                                 S("RETURNASBYTES=1")}));
    EXPECT_EQ(res.value(0), GetParam() ? S("bytes:02830230f1") : S("bytes:02830279"));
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

TEST_F(ModBusRtu, ScanStatesTickByTick) {
    TVntDeviceDriver* c = openClient();
    TModBusForm* w = window();
    EXPECT_EQ(w->ScanState, 0);
    EXPECT_EQ(run(c, Cmd("SENDPOINTSLIST", {S("POINT0={a}{1-HReg1}")})).value(0), kTrue);
    std::vector<int> states;
    std::vector<bool> busy;
    for (int i = 0; i < 12; ++i) {
        ticks(1);
        states.push_back(w->ScanState);
        busy.push_back(w->busy());
    }
    const auto send = std::find(states.begin(), states.end(), 10);
    ASSERT_NE(send, states.end());
    const auto at = static_cast<std::size_t>(send - states.begin());
    // Select, send, the whole reply read on the next tick, end of round, pause.
    EXPECT_EQ(states[at - 1], 1);
    EXPECT_EQ(states[at + 1], 11);
    EXPECT_TRUE(busy[at + 1]);
    EXPECT_EQ(states[at + 2], 1);
    EXPECT_FALSE(busy[at + 2]);
    EXPECT_EQ(states[at + 3], 900);
    EXPECT_EQ(states[at + 4], 901);
    EXPECT_EQ(w->PointTable.find(S("1-HReg1"))->Value, S("300"));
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
    EXPECT_EQ(lastOpen.value(1), Err(modbus::text::PhoneRequired));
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
