// The BACnet site window against an independent BACnet device on the npm stack, over loopback
// and in real time: our station on 127.0.0.2, the npm device (sitepeer.js) on 127.0.0.3, both
// on one port, each the other's broadcast target. Driven through the automation object as a
// host drives it.
#include "BACnetDevice.h"
#include "BACnetFrm.h"
#include "BACnetNames.h"
#include "HostReplies.h"
#include "MainForm.h"
#include "PumpUntil.h"
#include "SystemMain.h"
#include "VntDeviceDriver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>

using namespace vnt;
using namespace vnt::test;

namespace {

// NpmDir is the node process's working directory, and its node_modules must hold
// @bacnet-js/client. SetUp stops at once with a hint if it is missing.
const QString NpmDir = QStringLiteral(VNT_SOURCE_DIR "/tests/npm");
const QString PeerScript = QStringLiteral(VNT_SOURCE_DIR "/tests/bacnet/site/sitepeer.js");
constexpr int Port = 48340;

QString S(const char* s) {
    return QString::fromLatin1(s);
}
QString At(const char* object) {
    return QStringLiteral("127.0.0.3:%1-").arg(Port) + QString::fromLatin1(object);
}

class NpmSite : public testing::Test {
protected:
    // The order matters: the options file exists before the form is built, and the peer has
    // printed READY before our station starts, so the peer is already listening when our first
    // request goes out.
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(NpmDir + S("/node_modules/@bacnet-js/client")))
            << "npm ci in tests/npm has not run";
        // Options.Ini is written into the directory just given to SetExePath, and BroadcastTarget
        // points our broadcasts at the peer's address.
        SetExePath(home.path());
        QFile options(home.path() + S("/Options.Ini"));
        ASSERT_TRUE(options.open(QIODevice::WriteOnly));
        options.write("[BACnet]\r\nBroadcastTarget=127.0.0.3\r\n");
        options.close();
        node.setWorkingDirectory(NpmDir);
        node.start(S("node"), {PeerScript, S("--interface"), S("127.0.0.3"), S("--port"),
                               QString::number(Port), S("--broadcast"),
                               QStringLiteral("127.0.0.2:%1").arg(Port), S("--device"), S("7"),
                               S("--notify"), QStringLiteral("127.0.0.2:%1").arg(Port)});
        ASSERT_TRUE(node.waitForStarted(5000));
        // The peer gets up to 10 s to print a line, and that first line must be exactly READY, or
        // the test stops.
        ASSERT_TRUE(node.waitForReadyRead(10000));
        ASSERT_EQ(node.readLine().trimmed(), QByteArray("READY"));
        // Each site the main form opens gets a TBACnetForm whose connection record is overridden
        // with the test port and a 1000 ms APDU timeout.
        mainForm = std::make_unique<TMainForm>(profile, [](const TSite&, TMainForm& m) {
            auto* w = new TBACnetForm(m.profile(), &m);
            w->OnConnectionRecord = [](TConnectionInfo& c) {
                c.UdpPort = Port;
                c.ApduTimeout = 1000;
            };
            return w;
        });
    }
    // The client goes before the main form it was built on, and FlushDeletes runs after each reset
    // so the deletions that reset queued happen before the next object goes. The peer is
    // terminated only if still running.
    void TearDown() override {
        client.reset();
        FlushDeletes();
        mainForm.reset();
        FlushDeletes();
        if (node.state() != QProcess::NotRunning) {
            node.terminate();
            node.waitForFinished(3000);
        }
    }
    QStringList exec(const QStringList& params) { return FlatReply(client->ExecuteCommand(params)); }
    // If the first reply is not final, COMMANDSTATUS is asked again while events are pumped, for
    // up to 30 s. The last reply is returned even if it never became final.
    QStringList run(const QStringList& params) {
        QStringList r = exec(params);
        PumpUntil(
            [&] {
                if (IsFinalReply(r))
                    return true;
                r = exec({S("COMMAND=COMMANDSTATUS")});
                return IsFinalReply(r);
            },
            30000);
        return r;
    }
    QStringList driverCommand(const char* name, const QStringList& more = {}) {
        return run(QStringList{S("COMMAND=GETDATA"), S("DRIVERCOMMAND=") + S(name)} + more);
    }
    // The peer's report lines until one contains `what`.
    QByteArray peerSaid(const char* what) {
        PumpUntil(
            [&] {
                // reports grows over the whole test and is never cleared, so a later call also
                // matches lines the peer reported earlier.
                reports += node.readAllStandardOutput();
                return reports.contains(what);
            },
            10000);
        return reports;
    }
    // The window is looked up by the DESCRIPTION passed to OpenSite.
    TBACnetForm* window() {
        return static_cast<TBACnetForm*>(mainForm->siteWindow(S("Npm")));
    }

    QTemporaryDir home;
    QProcess node;
    const DriverProfile& profile = DriverProfile::of(DriverKind::BACnet);
    std::unique_ptr<TMainForm> mainForm;
    std::unique_ptr<TVntDeviceDriver> client;
    QByteArray reports;
};

TEST_F(NpmSite, EveryHostCommandAgainstTheNpmDevice) {
    client = std::make_unique<TVntDeviceDriver>(profile, *mainForm);
    ASSERT_TRUE(client->SetOptions(QStringList{S("VERSIONCHECK=1.7")}));
    ASSERT_TRUE(client->OpenSite(QStringList{S("DESCRIPTION=Npm"), S("SP4=127.0.0.2")}));
    ASSERT_EQ(run({S("COMMAND=COMMANDSTATUS")}).value(0), S("COMMANDSTATUS=TRUE"));
    TBACnetForm* w = window();
    ASSERT_NE(w, nullptr);
    // A binding appears only once the peer has identified itself. Its instance 7 comes from
    // --device on the peer's command line.
    ASSERT_TRUE(PumpUntil([&] { return !w->Device().Bindings().empty(); }, 5000));
    EXPECT_EQ(w->Device().Bindings()[0].instance, 7u);
    EXPECT_EQ(w->Device().Bindings()[0].vendorId, 260u);

    // Poll cycle: analog, binary and multi-state values, and a name.
    QStringList points{S("COMMAND=SENDPOINTSLIST")};
    // The last address reads property 77 of AIN#2 rather than its value, which is why that point
    // reads back as the text "Zone 2".
    const QStringList addresses{At("AIN#1"), At("BIN#1"), At("MSV#1"), At("AIN#2:77")};
    for (qsizetype i = 0; i < addresses.size(); ++i)
        points.append(QStringLiteral("POINT%1={p%1}{%2}").arg(i).arg(addresses[i]));
    ASSERT_EQ(run(points).value(0), S("COMMANDSTATUS=TRUE"));
    QStringList values;
    PumpUntil(
        [&] {
            // mid(3) drops the reply's first three lines, and the wait lasts until all four points
            // report a value.
            values = run({S("COMMAND=GETPOINTSLIST")}).mid(3);
            return values.size() == 4;
        },
        20000);
    EXPECT_EQ(values, (QStringList{QStringLiteral("POINT0={%1}{VALUE=21.5}").arg(At("AIN#1")),
                                   QStringLiteral("POINT1={%1}{VALUE=1}").arg(At("BIN#1")),
                                   QStringLiteral("POINT2={%1}{VALUE=2}").arg(At("MSV#1")),
                                   QStringLiteral("POINT3={%1}{VALUE=Zone 2}").arg(At("AIN#2:77"))}));
    // The device takes ReadPropertyMultiple: the poll asks for the four points in one request.
    EXPECT_GT(w->PollMultipleReads, 0);
    // "properties":4 shows the four points went out in a single ReadPropertyMultiple.
    EXPECT_TRUE(peerSaid("\"event\":\"rpm\"").contains("\"properties\":4"));
    // Every request the poll sent was answered: between two cycles nothing is out.
    EXPECT_EQ(w->LinkName(), QStringLiteral("UDP 127.0.0.2:%1").arg(Port));
    // counted is a reference, so the PumpUntil below sees the counters change live.
    const TLinkCounters& counted = w->Diagnostics().counters();
    EXPECT_TRUE(PumpUntil([&] { return counted.Requests == counted.Answers; }, 5000))
        << counted.Requests << " requests, " << counted.Answers << " answers";
    EXPECT_GT(counted.Answers, 0U);
    EXPECT_EQ(counted.Timeouts, 0U);
    EXPECT_EQ(counted.Retries, 0U);
    EXPECT_EQ(counted.BadFrames(), 0U);
    EXPECT_GT(counted.BytesIn, 0U);
    EXPECT_GT(counted.BytesOut, 0U);

    // A modified point is what the peer took.
    const QStringList modify = run({S("COMMAND=POINTMODIFY"),
                                    S("POINT={Valve}{") + At("AOUT#1") + S("}{VALUE=42.5}{}")});
    EXPECT_EQ(modify.value(0), S("COMMANDSTATUS=TRUE")) << modify.join(S("|")).toStdString();
    // Property 85 is the value property, the same one that raw reads ask for as PROP0=85.
    EXPECT_TRUE(peerSaid("\"value\":42.5").contains("\"property\":85"));

    // Discovery.
    const QStringList found = driverCommand("GETPOINTSLIST").mid(3);
    ASSERT_EQ(found.size(), 9) << found.join(S("\n")).toStdString();
    // The expected unit text comes from the same library table, for unit 62, so the check does not
    // depend on that table's wording.
    const QString degrees = QString::fromLatin1(bacnet::EngineeringUnitAbbreviation(62).c_str());
    EXPECT_TRUE(found[1].endsWith(S("-AIN#1}{Zone 1}{") + degrees + S("}{TRUE}{Analog}{Input}")))
        << found[1].toStdString();
    EXPECT_TRUE(found[3].endsWith(S("}{Valve}{}{TRUE}{Analog}{Output}"))) << found[3].toStdString();
    EXPECT_TRUE(found[4].endsWith(S("}{Door}{Closed/Open}{TRUE}{Digital}{Input}")))
        << found[4].toStdString();
    EXPECT_TRUE(found[5].endsWith(S("}{Fan}{Off/On}{TRUE}{Digital}{Output}")))
        << found[5].toStdString();
    EXPECT_TRUE(found[6].endsWith(S("}{Mode}{}{TRUE}{Analog}{Variable}"))) << found[6].toStdString();
    EXPECT_TRUE(found[7].endsWith(S("}{Zone 1 log}{}{FALSE}{BACnet Type}{Object}")));
    EXPECT_EQ(found[8], S("Zone 1 log"));

    // Vendor information.
    EXPECT_EQ(driverCommand("GETVENDORINFO", {S("POINTADDRESS=") + At("AIN#1")}).mid(3),
              (QStringList{S("VENDORID=260"), S("MODELNAME=Peer One")}));

    // Raw reads are the peer's own encoding; raw writes arrive as the value given.
    const QStringList raw =
        driverCommand("READPROPERTIES", {S("POINTADDRESS=") + At("AIN#1"), S("PROP0=85"),
                                         S("PROP1=77"), S("PROP2=4000")})
            .mid(3);
    ASSERT_EQ(raw.size(), 3);
    // Each PROP line is the peer's answer as hex. A property the object lacks, such as 4000, gives
    // an ERROR line instead of failing the whole command.
    EXPECT_EQ(raw[0], S("PROP85=0C0000000119553E4441AC00003F"));
    EXPECT_EQ(raw[1], S("PROP77=0C00000001194D3E7507005A6F6E6520313F"));
    EXPECT_TRUE(raw[2].startsWith(S("PROP4000=ERROR: "))) << raw[2].toStdString();
    const QStringList wrote = driverCommand(
        "WRITEPROPERTIES", {S("POINTADDRESS=") + At("AOUT#1"), S("PROP0=85"), S("DATA0=4442C80000")});
    EXPECT_EQ(wrote.mid(3), (QStringList{S("RESULT85=")}));
    EXPECT_TRUE(peerSaid("\"value\":100").contains("\"value\":100"));

    // Alarms from the peer's notifications, acknowledged back with the full instance.
    QStringList alarms;
    PumpUntil(
        [&] {
            // GETALARMS empties the list: asked again only while nothing came.
            if (alarms.isEmpty())
                alarms = run({S("COMMAND=GETALARMS")}).mid(3);
            return !alarms.isEmpty();
        },
        10000);
    ASSERT_FALSE(alarms.isEmpty());
    EXPECT_TRUE(alarms[0].startsWith(S("ALARM0={03/02/2026 08:00}{High temperature (Value=81.50)BND:")))
        << alarms[0].toStdString();
    EXPECT_TRUE(alarms[0].endsWith(S("}{1}{2}{FALSE}{ZoneA}"))) << alarms[0].toStdString();
    // The text after "BND:" up to the next '}' is handed back unchanged as BND= to acknowledge
    // that alarm.
    const qsizetype b = alarms[0].indexOf(S("BND:")) + 4;
    const QString bnd = alarms[0].mid(b, alarms[0].indexOf(QLatin1Char('}'), b) - b);
    const QStringList ack = driverCommand("ACKALARM", {S("BND=") + bnd, S("USERNAME=operator")});
    EXPECT_EQ(ack.value(0), S("COMMANDSTATUS=TRUE")) << ack.join(S("|")).toStdString();
    const QByteArray said = peerSaid("\"event\":\"ack\"");
    // The acknowledgement carries instance 70000 in full, as reported by the peer.
    EXPECT_TRUE(said.contains("\"instance\":70000")) << said.toStdString();
    EXPECT_TRUE(said.contains("\"acknowledgeSource\":\"operator\"")) << said.toStdString();

    // Trend data from hand-encoded ReadRange answers: 30 records from position 1.
    const QStringList trend =
        run({S("COMMAND=GETTRENDDATA"), S("POINT={log}{x}{") + At("TRN#1") + S("}")});
    ASSERT_EQ(trend.value(0), S("COMMANDSTATUS=TRUE")) << trend.join(S("|")).toStdString();
    ASSERT_TRUE(trend.value(3).startsWith(S("bytes:")));
    const QByteArray bytes = QByteArray::fromHex(trend[3].mid(6).toLatin1());
    // Each of the 30 records takes 16 bytes. The last record starts at 29 * 16, and its first 8
    // bytes are read as a double in host byte order.
    ASSERT_EQ(bytes.size(), 30 * 16);
    double last = 0;
    std::memcpy(&last, bytes.constData() + 29 * 16, 8);
    EXPECT_DOUBLE_EQ(last, 34.5);
    const QByteArray ranges = peerSaid("\"position\":25");
    // The 30 records came in three ReadRange requests: 12 from position 1, 12 from position 13 and
    // 6 from position 25.
    EXPECT_TRUE(ranges.contains("\"position\":1,\"count\":12")) << ranges.toStdString();
    EXPECT_TRUE(ranges.contains("\"position\":13,\"count\":12"));
    EXPECT_TRUE(ranges.contains("\"position\":25,\"count\":6"));

    // No exchange may be left outstanding when the site closes, and COMMANDSTATUS must still
    // answer TRUE after CloseSite.
    EXPECT_EQ(w->Device().PendingCount(), 0u);
    ASSERT_TRUE(client->CloseSite(QStringList{}));
    EXPECT_EQ(run({S("COMMAND=COMMANDSTATUS")}).value(0), S("COMMANDSTATUS=TRUE"));
}

} // namespace
