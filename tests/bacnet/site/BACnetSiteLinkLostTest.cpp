// The BACnet site window on a direct point-to-point line that goes away under the open site and
// comes back, on virtual time: the line is an in-memory cable behind COM1, a station of this
// stack (device 9) listens on its other end. While the line is gone every command that needs
// it fails at once with the reason, the site status says so and what the window does about it,
// and no point is served; when the line is back the window dials it again by itself and the
// poll goes on.
#include "BACnetApplication.h"
#include "BACnetDataLinkPTP.h"
#include "BACnetDevice.h"
#include "BACnetFrm.h"
#include "BACnetNetwork.h"
#include "ComPort.h"
#include "HostReplies.h"
#include "LinkSupervisor.h"
#include "LogCapture.h"
#include "MainForm.h"
#include "MemoryPort.h"
#include "QtPrinters.h"
#include "SystemMain.h"
#include "TraceReading.h"
#include "VirtualClock.h"
#include "VntDeviceDriver.h"

#include <QPointer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace vnt;
using namespace vnt::test;
namespace bn = vnt::bacnet;

namespace {

QString S(const char* s) {
    return QString::fromLatin1(s);
}

std::string J(const QStringList& reply) {
    return reply.join(QLatin1Char('|')).toStdString();
}

const QString kTrue = QStringLiteral("COMMANDSTATUS=TRUE");
const QString kFalse = QStringLiteral("COMMANDSTATUS=FALSE");
const QString kStationPath = QStringLiteral("/dev/ptp-station");

// A station listening on the far end of the line (link, network, application and device wired
// by hand: the listening side answers the caller's connection instead of dialling).
struct ListeningStation {
    ListeningStation() {
        link.SetDevicePath(kStationPath);
        link.SetBaudRate(bn::TBACnetPTPBaudRate::br38400);
        network.SetDataLink(&link);
        link.OnReceive = [this](bn::TBACnetDataLink&, const bn::FrameRecord& f) {
            network.Receive(f);
        };
        network.OnReceive = [this](bn::TBACnetNetwork&, const bn::NPDURecord& r) {
            app.Receive(r);
        };
        app.OnReceive = [this](bn::TBACnetApplication&, const bn::TBACnetPDU& p) {
            device.Receive(p);
        };
        device.SetObjectIdentifier(9);
        device.ObjectName = "ptp peer";
        device.OnLog = [this](bn::TBACnetDevice&, const std::string& text, int) {
            if (text.find(" IN: ") != std::string::npos)
                received.push_back(text);
        };
    }
    // WriteProperty requests that reached the station.
    int writes() const {
        int n = 0;
        for (const std::string& r : received)
            n += r.find("[T:0] [S:15]") != std::string::npos ? 1 : 0;
        return n;
    }
    bn::TBACnetDataLinkPTP link;
    bn::TBACnetNetwork network;
    bn::TBACnetApplication app{&network};
    bn::TBACnetDevice device{&app};
    std::vector<std::string> received; // the device's trace of every APDU it took
};

// A serial device that is not there (the adapter unplugged).
class AbsentDevice final : public TPortDevice {
public:
    bool open(QString* error) override {
        *error = ComportUnavailableText();
        return false;
    }
    void close() override {}
    bool isOpen() const override { return false; }
    QString openFailure() const override { return S("no such device"); }
    QString describe() const override { return S("/dev/ttyUSB0"); }
    bool applySettings(const TPortSettings&, QString*) override { return false; }
    TPortSettings readBack() const override { return {}; }
    qint64 write(const char*, qint64) override { return 0; }
    qint64 pendingOutput() const override { return 0; }
};

// How the line goes away, and how it comes back.
struct LineLoss {
    const char* name;
    // true: the cable is cut (both ends hear of it; the far station's port closes and the
    // station is started again when the line is back). false: only our adapter goes (the far
    // station keeps its port and its connection until its own inactivity timer drops it).
    bool cutCable;
    // Virtual milliseconds past a whole 100 ms at which the line goes (the process tick and the
    // link's own tick fall somewhere in between).
    int phaseMs;
};

class PtpLine : public testing::Test {
protected:
    void SetUp() override {
        TComPort::setDeviceFactory([this](const TComPort& p) -> std::unique_ptr<TPortDevice> {
            if (p.devicePath() == kStationPath) {
                return cable.end(1);
            }
            if (p.comNumber() != 1) {
                return nullptr;
            }
            if (!plugged) {
                ++absentOpens;
                return std::make_unique<AbsentDevice>();
            }
            auto end = cable.end(0);
            ours = end.get();
            return end;
        });
        SetExePath(home.path());
        station = std::make_unique<ListeningStation>();
        ASSERT_TRUE(station->link.Listen());
        mainForm = std::make_unique<TMainForm>(profile, [](const TSite&, TMainForm& m) {
            auto* w = new TBACnetForm(m.profile(), &m);
            w->OnConnectionRecord = [](TConnectionInfo& c) {
                c.PanelType = 1;
                c.ApduTimeout = 2000;
            };
            return w;
        });
    }
    void TearDown() override {
        client.reset();
        FlushDeletes();
        mainForm.reset();
        FlushDeletes();
        station.reset();
        FlushDeletes();
        TComPort::resetDeviceFactory();
    }

    QStringList exec(const QStringList& params) {
        return FlatReply(client->ExecuteCommand(params));
    }
    // A command run to its end as a host runs it, on virtual time.
    QStringList run(const QStringList& params, int maxTicks = 600) {
        for (int i = 0; i < 400; ++i) {
            const QStringList first = exec(params);
            if (first.value(0) != S("COMMANDSTATUS=Waiting for driver...")) {
                break;
            }
            clock.advance(100);
        }
        return PollToEnd([&] { return exec({S("COMMAND=COMMANDSTATUS")}); },
                         [&] { clock.advance(100); }, maxTicks);
    }
    QStringList pointsList() { return run({S("COMMAND=GETPOINTSLIST")}).mid(3); }
    // Opens the site for the client, waits for the station's I-Am and finds its device object.
    void openSite() {
        client = std::make_unique<TVntDeviceDriver>(profile, *mainForm);
        ASSERT_TRUE(client->SetOptions(QStringList{S("VERSIONCHECK=1.7")}));
        ASSERT_TRUE(client->OpenSite(
            QStringList{S("DESCRIPTION=Line"), S("COMPORT=1"), S("BAUDRATE=38400")}));
        const QStringList open = run({S("COMMAND=COMMANDSTATUS")});
        ASSERT_EQ(open.value(0), kTrue) << J(open);
        TBACnetForm* w = window();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(clock.runUntil([&] { return !w->Device().Bindings().empty(); }, 20000));
        const QStringList found = run({S("COMMAND=GETDATA"), S("DRIVERCOMMAND=GETPOINTSLIST")});
        ASSERT_EQ(found.value(0), kTrue) << J(found);
        ASSERT_GE(found.size(), 4) << J(found);
        stationObject = found[3].mid(1, found[3].indexOf(QLatin1Char('}')) - 1);
        ASSERT_TRUE(stationObject.endsWith(S("-DEV#9"))) << found[3].toStdString();
    }
    TBACnetForm* window() { return static_cast<TBACnetForm*>(mainForm->siteWindow(S("Line"))); }

    VirtualClock clock;
    ScopedClock guard{clock};
    sim::TMemoryPortPair cable;
    bool plugged = true;
    int absentOpens = 0;
    QPointer<TPortDevice> ours; // our end of the cable while it is open
    QTemporaryDir home;
    std::unique_ptr<ListeningStation> station;
    const DriverProfile& profile = DriverProfile::of(DriverKind::BACnet);
    std::unique_ptr<TMainForm> mainForm;
    std::unique_ptr<TVntDeviceDriver> client;
    QString stationObject; // the address of the station's device object
};

class PtpLineLost : public PtpLine, public testing::WithParamInterface<LineLoss> {};

TEST_P(PtpLineLost, CommandsFailWhileTheLineIsGoneAndTheSiteDialsAgainByItself) {
    const LineLoss loss = GetParam();
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(openSite());
    TBACnetForm* w = window();

    // The point: the name of the far device, polled.
    const QString point = stationObject + S(":77");
    ASSERT_EQ(run({S("COMMAND=SENDPOINTSLIST"), S("POINT0={n}{") + point + S("}")}).value(0),
              kTrue);
    const QStringList listed{S("POINT0={") + point + S("}{VALUE=ptp peer}")};
    QStringList got;
    ASSERT_TRUE(clock.runUntil([&] { return (got = pointsList()) == listed; }, 30000)) << J(got);
    // The diagnostics see the line's frames and the poll's exchanges on it.
    EXPECT_TRUE(w->LinkName().startsWith(S("COM1"))) << w->LinkName().toStdString();
    EXPECT_EQ(w->Diagnostics().traceEncoding(), TTraceEncoding::BacnetPtp);
    const TLinkCounters up = w->Diagnostics().counters();
    EXPECT_GT(up.BytesOut, 0U);
    EXPECT_GT(up.BytesIn, 0U);
    EXPECT_GT(up.Answers, 0U);
    EXPECT_GE(up.Requests, up.Answers);
    EXPECT_EQ(up.Timeouts, 0U);
    EXPECT_EQ(up.BadFrames(), 0U);

    // The line goes, at some point between two process ticks.
    clock.advance(100 - clock.monotonicMs() % 100 + loss.phaseMs);
    plugged = false;
    ASSERT_FALSE(ours.isNull());
    if (loss.cutCable) {
        cable.cut();
    } else {
        static_cast<sim::TMemoryPortEnd*>(ours.data())->loseLink(S("The device is gone."));
    }
    const QString reason = loss.cutCable ? S("The line was cut.") : S("The device is gone.");
    // The window notices within its next tick.
    EXPECT_TRUE(clock.runUntil([&] { return w->LinkLost(); }, 200))
        << "the loss was not noticed within 200 ms";
    ASSERT_TRUE(clock.runUntil([&] { return w->LinkLost(); }, 120000))
        << "the loss was never noticed";
    EXPECT_FALSE(w->IsOnline());
    EXPECT_TRUE(w->LinkLostText().startsWith(S("Link lost: COM1")))
        << w->LinkLostText().toStdString();
    EXPECT_TRUE(w->LinkLostText().endsWith(reason)) << w->LinkLostText().toStdString();

    // Commands that need the line fail at once with the reason.
    const qint64 before = clock.monotonicMs();
    const QStringList read = run({S("COMMAND=POINTGETVALUE"), S("POINT={n}{") + point + S("}")}, 3);
    EXPECT_EQ(read.value(0), kFalse) << J(read);
    EXPECT_EQ(read.value(1), S("COMMANDERROR=") + w->LinkLostText()) << J(read);
    const QStringList time = run({S("COMMAND=SITETIME")}, 3);
    EXPECT_EQ(time.value(0), kFalse) << J(time);
    EXPECT_TRUE(time.value(1).startsWith(S("COMMANDERROR=Link lost: "))) << J(time);
    EXPECT_LE(clock.monotonicMs() - before, 1000);

    // The site status: the site, that its link is lost and why, and what the window does.
    const QStringList status = run({S("COMMAND=SITESTATUS")}, 3);
    ASSERT_EQ(status.value(0), kTrue) << J(status);
    ASSERT_EQ(status.size(), 6) << J(status);
    EXPECT_EQ(status[3], S("Line"));
    EXPECT_EQ(status[4], w->LinkLostText());
    EXPECT_TRUE(status[5].startsWith(S("Reopening the link by itself"))) << status[5].toStdString();

    // No point is served.
    EXPECT_EQ(pointsList(), QStringList{});

    // The line stays away: the window keeps trying with a growing pause, and stays lost.
    const int opensBefore = absentOpens;
    clock.advance(20000);
    EXPECT_TRUE(w->LinkLost());
    EXPECT_GE(absentOpens - opensBefore, 3);
    EXPECT_LE(absentOpens - opensBefore, 8);
    EXPECT_EQ(pointsList(), QStringList{});
    const QStringList later = run({S("COMMAND=SITESTATUS")}, 3);
    EXPECT_EQ(later.value(4), w->LinkLostText()) << J(later);
    EXPECT_TRUE(later.value(5).startsWith(S("Reopening the link by itself: "))) << J(later);
    EXPECT_FALSE(later.value(5).startsWith(S("Reopening the link by itself: 0 attempts")))
        << J(later);

    // The line is back, the far station on it; nothing from the host.
    plugged = true;
    if (loss.cutCable) {
        station = std::make_unique<ListeningStation>();
        ASSERT_TRUE(station->link.Listen());
    }
    // The far station that kept its connection drops it after its own inactivity time (60 s);
    // then the next dial finds it.
    ASSERT_TRUE(clock.runUntil([&] { return !w->LinkLost(); }, 120000))
        << "the site did not reopen the line: " << w->LinkLostText().toStdString();
    EXPECT_TRUE(w->IsOnline());
    EXPECT_TRUE(log.any(S("link back after:")));
    EXPECT_GE(w->Diagnostics().counters().Reconnects, 1U);
    EXPECT_TRUE(clock.runUntil([&] { return (got = pointsList()) == listed; }, 30000)) << J(got);
    station->device.ObjectName = "ptp peer again";
    const QStringList again = run({S("COMMAND=POINTGETVALUE"), S("POINT={n}{") + point + S("}")});
    EXPECT_EQ(again.value(0), kTrue) << J(again);
    EXPECT_EQ(again.mid(3), QStringList{S("VALUE=ptp peer again")}) << J(again);

    ASSERT_TRUE(client->CloseSite(QStringList{}));
    EXPECT_EQ(run({S("COMMAND=COMMANDSTATUS")}).value(0), kTrue);
    EXPECT_FALSE(w->Connected);
}

// A trace of the line while the site polls the far station: every frame each way is in it as it
// was on the line, and the protocol analyser opens it with nothing malformed.
TEST_F(PtpLine, ATraceOfTheLineOpensInTheAnalyser) {
    ASSERT_FALSE(QStringLiteral(VNT_TSHARK).isEmpty()) << "tshark is needed for this test";
    ASSERT_NO_FATAL_FAILURE(openSite());
    TBACnetForm* w = window();
    EXPECT_EQ(w->Diagnostics().traceEncoding(), TTraceEncoding::BacnetPtp);
    const QString path = home.filePath(S("line.pcap"));
    QString error;
    ASSERT_TRUE(w->Diagnostics().startTrace(path, 1 << 20, &error)) << error.toStdString();
    const TLinkCounters before = w->Diagnostics().counters();
    const QString point = stationObject + S(":77");
    ASSERT_EQ(run({S("COMMAND=SENDPOINTSLIST"), S("POINT0={n}{") + point + S("}")}).value(0),
              kTrue);
    ASSERT_TRUE(clock.runUntil([&] { return w->PollCycles >= 2; }, 30000));
    const TPcapTrace* trace = w->Diagnostics().trace();
    ASSERT_NE(trace, nullptr);
    const qint64 written = trace->framesWritten();
    const TLinkCounters after = w->Diagnostics().counters();
    EXPECT_EQ(w->Diagnostics().stopTrace(), path);
    EXPECT_GT(after.Answers, before.Answers);
    EXPECT_EQ(after.BadFrames(), 0U);

    std::string why;
    const std::vector<TraceFrame> frames = ReadTrace(QStringLiteral(VNT_TSHARK), path, &why);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(written)) << why;
    // Data frames and their acknowledgements each way, heartbeats between.
    EXPECT_GE(frames.size(), 4U * (after.Answers - before.Answers));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        EXPECT_EQ(frames[i].malformed, "");
        EXPECT_FALSE(TraceWarns(frames[i].severities)) << frames[i].severities;
    }
}

// A write that was on its way when the line went ends failed for the host; it must not reach
// the device once the line is back, nor may a retry the stack made meanwhile.
TEST_F(PtpLine, AWriteTheHostWasToldFailedIsNotSentWhenTheLineIsBack) {
    ASSERT_NO_FATAL_FAILURE(openSite());
    TBACnetForm* w = window();
    // Bytes take a while on the wire: the line goes while the request is on its way, from
    // inside the command's own wait for the answer.
    cable.setDelayMs(50);
    cable.clearWritten();
    Timer watch([&] {
        const QByteArray out = cable.written(0);
        if (out.contains(QByteArray("\x55\xff\x02", 3)) ||
            out.contains(QByteArray("\x55\xff\x03", 3))) {
            watch.stop();
            plugged = false;
            cable.cut();
        }
    });
    watch.start(1);
    const QStringList result = run(
        {S("COMMAND=POINTMODIFY"), S("POINT={n}{") + stationObject + S(":85.4}{VALUE=42.5}{}")});
    watch.stop();
    ASSERT_FALSE(plugged) << "the write never left";
    EXPECT_EQ(result.value(0), kFalse) << J(result);
    EXPECT_TRUE(result.value(1).startsWith(S("COMMANDERROR=Link lost: "))) << J(result);
    EXPECT_TRUE(w->LinkLost());
    ASSERT_TRUE(clock.runUntil([&] { return w->LinkLost(); }, 120000))
        << "the loss was never noticed";
    EXPECT_EQ(station->writes(), 0);

    // The line is back after a while, the far station restarted on it; the site reads again.
    clock.advance(10000);
    plugged = true;
    cable.setDelayMs(0);
    station = std::make_unique<ListeningStation>();
    ASSERT_TRUE(station->link.Listen());
    ASSERT_TRUE(clock.runUntil([&] { return !w->LinkLost(); }, 60000));
    const QStringList name =
        run({S("COMMAND=POINTGETVALUE"), S("POINT={n}{") + stationObject + S(":77}")});
    EXPECT_EQ(name.mid(3), QStringList{S("VALUE=ptp peer")}) << J(name);
    clock.advance(5000);
    EXPECT_EQ(station->writes(), 0) << "a write the host was told failed reached the device";
}

const LineLoss kLosses[] = {
    {"cable_cut", true, 0},
    {"cable_cut_mid_tick", true, 50},
    {"adapter_gone", false, 0},
    {"adapter_gone_late_in_tick", false, 90},
};

INSTANTIATE_TEST_SUITE_P(Lines, PtpLineLost, testing::ValuesIn(kLosses),
                         [](const testing::TestParamInfo<LineLoss>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
