// The Andover window's link diagnostics: the counters of the panel's exchanges, the bytes each
// way as the panel saw them, a logon's password kept out of the trace, and the times of the
// points' reads, all on virtual time against the simulated panels.
#include "AndoverFixture.h"
#include "ComportMap.h"
#include "Diagnostics.h"
#include "Logging.h"

#include <QFile>

namespace vnt::test {
namespace {

constexpr auto kPassword = "Zq7kW3x";

// The bytes of a trace's frames in file order. The frames of one link share one link-layer
// header length: the smallest record holds a single typed key, which gives it.
QByteArray TracedStream(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray all = f.readAll();
    const auto u32 = [&](qsizetype at) {
        return static_cast<quint32>(static_cast<uchar>(all[at])) |
               static_cast<quint32>(static_cast<uchar>(all[at + 1])) << 8 |
               static_cast<quint32>(static_cast<uchar>(all[at + 2])) << 16 |
               static_cast<quint32>(static_cast<uchar>(all[at + 3])) << 24;
    };
    QList<QByteArray> records;
    qsizetype smallest = -1;
    for (qsizetype at = 24; at + 16 <= all.size();) {
        const auto length = static_cast<qsizetype>(u32(at + 8));
        records.append(all.mid(at + 16, length));
        smallest = smallest < 0 ? length : std::min(smallest, length);
        at += 16 + length;
    }
    QByteArray stream;
    for (const QByteArray& r : records) {
        stream += r.mid(smallest - 1);
    }
    return stream;
}

template <class TPanel> class AndoverDiagnostics : public AndoverFixtureT<TPanel> {
protected:
    using Base = AndoverFixtureT<TPanel>;
    const TLinkCounters& counters() { return this->window()->Diagnostics().counters(); }
    // Runs until the panel has sent everything and the driver took it.
    void settle() {
        this->clock.runUntil([this] { return this->panel->pendingOutput() == 0; }, 5000);
        this->ticks(5);
    }
};

using Panels = ::testing::Types<sim::TSimInfinityPanel, sim::TSimAc256Panel>;
TYPED_TEST_SUITE(AndoverDiagnostics, Panels);

TYPED_TEST(AndoverDiagnostics, TheLogonPasswordIsTracedAsStarsAndCountedAsItWent) {
    this->panel->password = S(kPassword);
    TVntDeviceDriver* c = this->newClient();
    ASSERT_TRUE(c->OpenSite(this->siteKeys({S("PASSWORD=") + S(kPassword)})));
    // The window is made by the open; its connect and logon run from the event loop.
    TAndoverForm* w = this->window();
    ASSERT_NE(w, nullptr);
    const QString path = this->home.filePath(S("logon.pcap"));
    QString error;
    ASSERT_TRUE(w->Diagnostics().startTrace(path, 1 << 20, &error)) << error;
    ASSERT_EQ(this->pollToEnd(c, 20000).value(0), S("COMMANDSTATUS=TRUE"));
    this->settle();
    EXPECT_EQ(w->Diagnostics().traceEncoding(), TTraceEncoding::AndoverTerminal);
    EXPECT_EQ(w->Diagnostics().stopTrace(), path);

    const QByteArray stream = TracedStream(path);
    ASSERT_FALSE(stream.isEmpty());
    EXPECT_FALSE(stream.contains(kPassword)) << stream.toStdString();
    EXPECT_TRUE(stream.contains(QByteArray(kPassword).fill('*') + '\r')) << stream.toStdString();
    // The user name is no secret: it is traced as typed.
    EXPECT_TRUE(stream.contains("vnt"));
    // The counters count the password's bytes as they went: all the panel received.
    EXPECT_EQ(this->counters().BytesOut, static_cast<quint64>(this->panel->byteLog().size()));
    EXPECT_TRUE(this->panel->byteLog().contains(kPassword));
}

// A macro or a site's coded string may type the password too: wherever typed text spells it,
// those bytes are traced as stars (the panel stays silent here, so no echo comes back).
TYPED_TEST(AndoverDiagnostics, ThePasswordSpeltInTypedTextIsTracedAsStars) {
    this->panel->password = S(kPassword);
    this->openClient(this->siteKeys({S("PASSWORD=") + S(kPassword)}));
    ASSERT_EQ(this->lastOpen.value(0), S("COMMANDSTATUS=TRUE"));
    this->settle();
    TAndoverForm* w = this->window();
    const QString path = this->home.filePath(S("typed.pcap"));
    QString error;
    ASSERT_TRUE(w->Diagnostics().startTrace(path, 1 << 20, &error)) << error;
    this->panel->silent = true;
    const quint64 out = this->counters().BytesOut;
    ASSERT_TRUE(w->TypePlain(S("X") + S(kPassword) + S(kPassword) + S("Y")));
    ASSERT_TRUE(w->TypeCoded(S("A") + S(kPassword) + S("^M")));
    ASSERT_TRUE(w->TypePlain(S("Zq7")));
    // A remote operator's keys, written as they came.
    ASSERT_EQ(w->WriteToLink(QByteArray("B") + kPassword + "\r"), 9);
    w->Diagnostics().stopTrace();
    const QByteArray stars = QByteArray(kPassword).fill('*');
    const QByteArray stream = TracedStream(path);
    EXPECT_EQ(stream, "X" + stars + stars + "YA" + stars + "\rZq7B" + stars + "\r");
    EXPECT_EQ(this->counters().BytesOut - out, static_cast<quint64>(stream.size()));
}

TYPED_TEST(AndoverDiagnostics, BytesEachWayAreWhatThePanelSawAndEveryCommandIsAnswered) {
    TVntDeviceDriver* c = this->openClient();
    ASSERT_EQ(this->lastOpen.value(0), S("COMMANDSTATUS=TRUE"));
    this->settle();
    const TLinkCounters before = this->counters();
    const qsizetype panelIn = this->panel->byteLog().size();
    const qsizetype panelOut = this->panel->sentLog().size();

    ASSERT_EQ(
        this->run(c, {S("COMMAND=SENDPOINTSLIST"), S("POINT0={p}{AHU1}"), S("POINT1={p}{DAT}")})
            .value(0),
        S("COMMANDSTATUS=TRUE"));
    ASSERT_TRUE(this->clock.runUntil(
        [&] {
            const TPointData* a = this->window()->PointTable.find(S("AHU1"));
            const TPointData* d = this->window()->PointTable.find(S("DAT"));
            return a && d && a->IsCurrent() && d->IsCurrent();
        },
        60000));
    const quint64 scanned = this->counters().Requests;
    for (const char* command :
         {"COMMAND=POINTGETVALUE", "COMMAND=SITETIME", "COMMAND=SITESTATUS"}) {
        EXPECT_EQ(this->run(c, {S(command), S("POINT={x}{OAT}{}{}")}).value(0),
                  S("COMMANDSTATUS=TRUE"))
            << command;
    }
    this->settle();
    // Each host command typed at least one line that waited for the prompt.
    EXPECT_GE(this->counters().Requests - scanned, 3u);

    const TLinkCounters& now = this->counters();
    EXPECT_EQ(now.BytesOut - before.BytesOut,
              static_cast<quint64>(this->panel->byteLog().size() - panelIn));
    EXPECT_EQ(now.BytesIn - before.BytesIn,
              static_cast<quint64>(this->panel->sentLog().size() - panelOut));
    EXPECT_GE(now.Requests - before.Requests, 2u);
    EXPECT_EQ(now.Answers - before.Answers, now.Requests - before.Requests);
    EXPECT_EQ(now.Timeouts, before.Timeouts);
    EXPECT_EQ(now.Retries, before.Retries);
    EXPECT_EQ(now.BadFrames(), before.BadFrames());
}

// A panel that falls silent during a read: the read times out, is typed again once the panel
// talks, and is answered; the point keeps the time of the failed try and then of the good read.
TYPED_TEST(AndoverDiagnostics, ASilentPanelTimesOutAndTheReadIsRetriedWithItsTimesKept) {
    TVntDeviceDriver* c = this->openClient();
    ASSERT_EQ(this->lastOpen.value(0), S("COMMANDSTATUS=TRUE"));
    this->settle();
    const TLinkCounters before = this->counters();
    this->panel->silent = true;
    ASSERT_EQ(this->run(c, {S("COMMAND=SENDPOINTSLIST"), S("POINT0={p}{AHU1}")}).value(0),
              S("COMMANDSTATUS=TRUE"));
    ASSERT_TRUE(
        this->clock.runUntil([&] { return this->counters().Timeouts > before.Timeouts; }, 120000));
    this->panel->silent = false;
    const TPointData* point = this->window()->PointTable.find(S("AHU1"));
    ASSERT_NE(point, nullptr);
    const qint64 failedAt = this->clock.wallMs();
    EXPECT_EQ(point->LastTryMs, failedAt);
    EXPECT_EQ(point->LastGoodMs, 0);
    EXPECT_FALSE(point->IsCurrent());

    ASSERT_TRUE(this->clock.runUntil([&] { return point->IsCurrent(); }, 120000));
    EXPECT_GT(point->LastGoodMs, failedAt);
    EXPECT_EQ(point->LastTryMs, point->LastGoodMs);
    EXPECT_EQ(point->LastGoodMs, this->clock.wallMs());

    const TLinkCounters& now = this->counters();
    EXPECT_GE(now.Retries - before.Retries, 1u);
    EXPECT_EQ(now.Timeouts - before.Timeouts, 1u);
    EXPECT_EQ(now.Answers + now.Timeouts - before.Answers - before.Timeouts,
              now.Requests - before.Requests);
}

// A point the panel does not have. The Infinity panel's answer has no value line for it: a
// mismatch. The AC256 panel answers "[NAME]", its error for the point: an answer all the same.
TYPED_TEST(AndoverDiagnostics, AnAnswerWithoutTheValueAskedForIsAMismatchAnErrorIsAnAnswer) {
    TVntDeviceDriver* c = this->openClient();
    ASSERT_EQ(this->lastOpen.value(0), S("COMMANDSTATUS=TRUE"));
    this->settle();
    const TLinkCounters before = this->counters();
    ASSERT_EQ(this->run(c, {S("COMMAND=SENDPOINTSLIST"), S("POINT0={p}{NOSUCH}")}).value(0),
              S("COMMANDSTATUS=TRUE"));
    const TPointData* point = this->window()->PointTable.find(S("NOSUCH"));
    ASSERT_NE(point, nullptr);
    ASSERT_TRUE(
        this->clock.runUntil([&] { return point->Quality == TPointQuality::Failed; }, 60000));
    EXPECT_EQ(point->LastTryMs, this->clock.wallMs());
    EXPECT_EQ(point->LastGoodMs, 0);
    const TLinkCounters& now = this->counters();
    EXPECT_EQ(now.Mismatch - before.Mismatch, TestFixture::kAc256 ? 0u : 1u);
    EXPECT_EQ(now.Timeouts, before.Timeouts);
    EXPECT_GT(now.Answers, before.Answers);
}

// A change the AC256 panel refuses with "?" is typed again, up to three times: every attempt
// is a request with its answer, the second and third retries.
TEST_F(Ac256Fixture, ACommandRefusedAndTypedAgainCountsItsRetries) {
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE"));
    const TLinkCounters before = window()->Diagnostics().counters();
    panel->clearLogs();
    EXPECT_EQ(run(c, {S("COMMAND=POINTMODIFY"), S("POINT={x}{NOSUCH}{VALUE=5}{}")}).value(0),
              S("COMMANDSTATUS=FALSE"));
    const TLinkCounters& now = window()->Diagnostics().counters();
    ASSERT_EQ(typedLines().count(S("Mod 5 NOSUCH")), 3) << typedLines().join(S("|"));
    EXPECT_EQ(now.Retries - before.Retries, 2u);
    EXPECT_EQ(now.Timeouts, before.Timeouts);
    EXPECT_EQ(now.Answers - before.Answers, now.Requests - before.Requests);
}

// A quick-list page the panel does not answer: timed out and typed again, and its points keep
// the time of the try without failing; once the page comes, they read well.
TEST_F(AndoverFixture, AQuickListPageNotAnsweredIsRetriedAndStampsTheTryOnItsPoints) {
    TVntDeviceDriver* c = openClient();
    ASSERT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE"));
    const TLinkCounters before = window()->Diagnostics().counters();
    panel->silent = true;
    ASSERT_EQ(run(c, {S("COMMAND=SENDPOINTSLIST"), S("POINT0={x}{AHU1}{AHU}{1}"),
                      S("POINT1={x}{AHU2}{AHU}{2}")})
                  .value(0),
              S("COMMANDSTATUS=TRUE"));
    const TLinkCounters& now = window()->Diagnostics().counters();
    ASSERT_TRUE(clock.runUntil([&] { return now.Timeouts > before.Timeouts; }, 120000));
    panel->silent = false;
    const qint64 triedAt = clock.wallMs();
    for (const char* name : {"AHU1", "AHU2"}) {
        const TPointData* point = window()->PointTable.find(S(name));
        ASSERT_NE(point, nullptr);
        EXPECT_EQ(point->LastTryMs, triedAt) << name;
        EXPECT_EQ(point->Quality, TPointQuality::NeverRead) << name;
    }
    const TPointData* ahu2 = window()->PointTable.find(S("AHU2"));
    ASSERT_TRUE(clock.runUntil([&] { return ahu2->IsCurrent(); }, 120000));
    EXPECT_EQ(ahu2->LastGoodMs, ahu2->LastTryMs);
    EXPECT_GT(ahu2->LastGoodMs, triedAt);
    EXPECT_EQ(now.Timeouts - before.Timeouts, 1u);
    EXPECT_GE(now.Retries - before.Retries, 1u);
    // Typed twice: the page the silent panel left unanswered and its retry.
    EXPECT_EQ(panel->byteLog().count("QL_AHU 1\r"), 2);
}

// The scope open when each message was logged: "site|link", or "-" outside any.
QStringList& ScopesSeen() {
    static QStringList seen;
    return seen;
}

void RecordScope(QtMsgType, const QMessageLogContext&, const QString& text) {
    const TLogScope* scope = TLogScope::current();
    ScopesSeen() << (scope != nullptr ? scope->site() + S("|") + scope->port() : S("-")) + S(" ") +
                        text;
}

TEST_F(AndoverFixture, ALostLinkIsLoggedInTheSitesScope) {
    openClient();
    ASSERT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE"));
    ScopesSeen().clear();
    const QString linkWhileUp = window()->LinkName();
    const QtMessageHandler previous = qInstallMessageHandler(&RecordScope);
    cable->cut();
    ticks(1);
    qInstallMessageHandler(previous);
    const QStringList lost = ScopesSeen().filter(S("Plant - link lost"));
    ASSERT_EQ(lost.size(), 1) << ScopesSeen().join(S("\n"));
    // The record names the link that was lost, as it was named while up.
    EXPECT_TRUE(lost[0].startsWith(S("Plant|") + linkWhileUp + S(" "))) << lost[0];
}

class AndoverLinkNames : public AndoverFixture {
protected:
    ~AndoverLinkNames() override { SetComportResolver(nullptr); }
};

TEST_F(AndoverLinkNames, NameTheSerialPortTheModemLineOrTheTelnetAddress) {
    SetComportMap({{3, S("/dev/ttyUSB0")}});
    struct Case {
        bool telnet;
        bool direct;
        int comport;
        const char* address;
        const char* port;
        const char* name;
    };
    const Case cases[] = {
        {false, true, 3, "", "", "COM3 (/dev/ttyUSB0)"},
        {false, false, 3, "", "", "modem COM3 (/dev/ttyUSB0)"},
        {true, true, 0, "10.0.0.5", "2001", "telnet 10.0.0.5:2001"},
        {true, false, 0, "panel.site", "", "telnet panel.site:23"},
        {true, true, 0, "10.0.0.5", "telnet", "telnet 10.0.0.5:23"},
    };
    for (const Case& k : cases) {
        auto w = std::make_unique<TInfinityForm>(profile, mainForm.get());
        w->Site.Telnet = k.telnet;
        w->Site.DirectConnect = k.direct;
        w->Site.Comport = k.comport;
        w->Site.TelnetAdd = S(k.address);
        w->Site.TelnetPort = S(k.port);
        EXPECT_EQ(w->LinkName(), S(k.name));
    }
}

} // namespace
} // namespace vnt::test
