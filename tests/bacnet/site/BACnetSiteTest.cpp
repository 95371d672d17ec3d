// The BACnet site window on virtual time against a scripted device on a fake BACnet/IP link,
// driven through the automation object exactly as a host drives it.
#include "BACnetSiteFixture.h"
#include "BACnetNames.h"
#include "BACnetServices.h"
#include "BACnetStrings.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtEndian>
#include <algorithm>
#include <cstring>

using namespace vnt;
using namespace vnt::test;
namespace bn = vnt::bacnet;

namespace {

// Every reply starts with one of these two lines; a reply still at work has a text such as
// "COMMANDSTATUS=Connecting..." there instead.
const QString kTrue = QStringLiteral("COMMANDSTATUS=TRUE");
const QString kFalse = QStringLiteral("COMMANDSTATUS=FALSE");

// Builds a host parameter list with the COMMAND entry first, which the driver needs. For example,
// Cmd("POINTVERIFY", {"POINTNAME=Temp"}) gives {"COMMAND=POINTVERIFY", "POINTNAME=Temp"}. The
// extra list is taken by value, so the caller's list is left as it was.
QStringList Cmd(const char* name, QStringList more = {}) {
    more.prepend(QStringLiteral("COMMAND=") + QString::fromLatin1(name));
    return more;
}
// Failing replies carry this line second, after kFalse, so tests compare reply.value(1) with
// Err(...).
QString Err(const QString& text) {
    return QStringLiteral("COMMANDERROR=") + text;
}
// Drops the first three lines of a reply (the status, the error line and one more header line) and
// keeps the result lines. A reply of three lines or fewer gives an empty list.
QStringList Results(const QStringList& reply) {
    return reply.mid(3);
}

using BACnetSite = BACnetSiteFixture;

// The service data of an UnconfirmedEventNotification from device 7 about AI 70000.
bn::Octets Notification(const std::string& message, int notifyType = 0, bool ackRequired = true,
                        bool dateTimeStamp = true,
                        const bn::Octets& date = bn::DateToBACnet({2026, 3, 2, 0, 0, 0, 0}),
                        const bn::Octets& time = bn::TimeToBACnet({0, 0, 0, 8, 5, 0, 0})) {
    // The fields go in context-tag order 0 to 12, as the BACnet event notification lays them out:
    // process identifier, initiating device (type 8, instance 7), event object (type 0, instance
    // 70000), time stamp, notification class, priority, event type, message text, notify type,
    // ack-required, from-state, to-state and event values.
    bn::Octets d;
    bn::EncodeUnsigned(d, bn::ContextClass, 0, 3);
    bn::EncodeObjectIdentifier(d, bn::ContextClass, 1, 8, 7);
    bn::EncodeObjectIdentifier(d, bn::ContextClass, 2, 0, 70000);
    bn::EncodeOpeningTag(d, 3);
    // The time stamp is a choice. Tag [2] holds a date and a time; tag [1] holds a sequence
    // number. The alarm lines below show 08:05 for the first and 08:00 for the second.
    if (dateTimeStamp) {
        bn::EncodeOpeningTag(d, 2);
        bn::EncodeDate(d, bn::ApplicationClass, bn::TagDate, date);
        bn::EncodeTime(d, bn::ApplicationClass, bn::TagTime, time);
        bn::EncodeClosingTag(d, 2);
    } else {
        bn::EncodeUnsigned(d, bn::ContextClass, 1, 42); // sequence number
    }
    bn::EncodeClosingTag(d, 3);
    bn::EncodeUnsigned(d, bn::ContextClass, 4, 1);
    bn::EncodeUnsigned(d, bn::ContextClass, 5, 100);
    bn::EncodeEnumerated(d, bn::ContextClass, 6, 5); // out-of-range
    bn::EncodeCharacterString(d, bn::ContextClass, 7, message);
    // A notify type of 0 or 1 is listed by GETALARMS; the test with notify type 2 shows that such
    // a notification is not listed.
    bn::EncodeEnumerated(d, bn::ContextClass, 8, static_cast<std::uint64_t>(notifyType));
    bn::EncodeBoolean(d, bn::ContextClass, 9, ackRequired);
    bn::EncodeEnumerated(d, bn::ContextClass, 10, 0);
    bn::EncodeEnumerated(d, bn::ContextClass, 11, 3);
    // The out-of-range values: the 81.5 under [5][0] is the value the alarm lines show as
    // "(Value=81.50)".
    bn::EncodeOpeningTag(d, 12);
    bn::EncodeOpeningTag(d, 5);
    bn::EncodeReal(d, bn::ContextClass, 0, 81.5f);
    bn::EncodeBitString(d, bn::ContextClass, 1, "1000");
    bn::EncodeReal(d, bn::ContextClass, 2, 1.0f);
    bn::EncodeReal(d, bn::ContextClass, 3, 80.0f);
    bn::EncodeClosingTag(d, 5);
    bn::EncodeClosingTag(d, 12);
    return d;
}

// The binding of the alarm in a GETALARMS line.
QString BindingOf(const QString& line) {
    // Takes the text after the first "BND:" up to the next '}'. For example,
    // "...(Value=81.50)BND:0A1B}{1}" gives "0A1B". A device's own message text cannot put a "BND:"
    // in front of this one, because the site turns it into "BND;" (see
    // ADevicesTextCannotForgeFieldsOrTheBinding).
    const qsizetype b = line.indexOf(S("BND:")) + 4;
    return line.mid(b, line.indexOf(QLatin1Char('}'), b) - b);
}

} // namespace

// --- Connecting ------------------------------------------------------------------------------

TEST_F(BACnetSite, OpenConnectsAnnouncesAndBindsThePeer) {
    // openClient opens the site through a new client and keeps the open reply in lastOpen.
    openClient();
    EXPECT_EQ(lastOpen.value(0), kTrue);
    TBACnetForm* w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->Connected);
    EXPECT_EQ(w->Device().ObjectIdentifier(), 135); // IP2 0
    // The timeout and retry count come from the fixture's connection record. They make a read give
    // up within seconds (see ASilentDeviceHolds...).
    EXPECT_EQ(w->Device().APDUTimeout(), 1000);
    EXPECT_EQ(w->Device().NumberOfAPDURetries(), 1);
    // One tick lets the peer's I-Am answer to the Who-Is be taken before the bindings are counted.
    ticks(1);
    ASSERT_EQ(w->Device().Bindings().size(), 1u);
    EXPECT_EQ(w->Device().Bindings()[0].instance, 7u);
    // The station announced itself (I-Am of device 135) and then asked Who-Is; the trace pane
    // shows the Who-Is and the I-Am-Router.
    ASSERT_GE(peer.unconfirmed.size(), 2u);
    // Only the first seven octets are compared, so the rest of the I-Am (APDU length,
    // segmentation, vendor) is not pinned here.
    EXPECT_EQ(vnt::test::toHex(peer.unconfirmed[0].substr(0, 7)), "10 00 c4 02 00 00 87");
    // The second unconfirmed request starts with the two Who-Is octets. The whoIs and asked
    // counters below look for the same two octets.
    EXPECT_EQ(peer.unconfirmed[1].substr(0, 2), bn::Octets("\x10\x08", 2));
    EXPECT_TRUE(w->TraceMemo->toPlainText().contains(S("WhoIs")));
    EXPECT_TRUE(w->TraceMemo->toPlainText().contains(S("IAmRouter")));
    // The window is titled with the site's DESCRIPTION, and siteWindow(S("Plant")) finds it by
    // that same name.
    EXPECT_EQ(w->windowTitle(), S("Plant"));
}

TEST_F(BACnetSite, WhoIsIsRepeatedOnceWhenNoDeviceAnswers) {
    // With no I-Am coming back, nothing is bound, and the site's own Who-Is repeat shows.
    peer.answerWhoIs = false;
    openClient();
    TBACnetForm* w = window();
    ASSERT_NE(w, nullptr);
    // Counts the unconfirmed requests whose second octet is 8: the same octet the I-Am check above
    // tells apart from Who-Is.
    const auto whoIs = [&] {
        int n = 0;
        for (const auto& a : peer.unconfirmed)
            n += a.size() >= 2 && a[1] == 8 ? 1 : 0;
        return n;
    };
    // A tick is 100 ms here (PollGiveUpTicks divides milliseconds by 100). So the repeat comes
    // after 2.9 s and by 3.1 s after the open.
    ticks(29);
    EXPECT_EQ(whoIs(), 1);
    ticks(2);
    EXPECT_EQ(whoIs(), 2);
    EXPECT_TRUE(w->TraceMemo->toPlainText().contains(S("***NONE***")));
    // Ten more seconds with no third Who-Is: the automatic repeat happens once only.
    ticks(100);
    EXPECT_EQ(whoIs(), 2);
    // The operator's button asks again.
    w->Button1->click();
    ticks(1);
    EXPECT_EQ(whoIs(), 3);
}

// A device the site reads whose I-Am was lost (say in a burst of hundreds of answers) is asked
// again with a Who-Is to its own address, on a growing pause, until it is bound; not only
// while no device at all is bound.
TEST_F(BACnetSite, AnUnboundDeviceTheSiteReadsIsAskedAgainUntilBound) {
    peer.answerWhoIs = false;
    // Another device is bound: the global Who-Is is not repeated for the missing one.
    TVntDeviceDriver* c = openClient();
    TBACnetForm* w = window();
    // An I-Am from device 99: object identifier, then the application-tagged max APDU length 480,
    // segmentation 3 and vendor 1.
    bn::Octets iAm("\x01\x00\x10\x00", 4);
    iAm += bn::test::ScriptedPeer::objectId(8, 99);
    bn::EncodeUnsigned(iAm, bn::ApplicationClass, bn::TagUnsigned, 480);
    bn::EncodeEnumerated(iAm, bn::ApplicationClass, bn::TagEnumerated, 3);
    bn::EncodeUnsigned(iAm, bn::ApplicationClass, bn::TagUnsigned, 1);
    // It comes from a MAC other than PeerMac, so device 99 is bound while device 7, the device the
    // points below are read from, stays unbound.
    link.inject(iAm, vnt::test::hex("7f 00 00 63 ba c0"));
    ASSERT_EQ(w->Device().Bindings().size(), 1u);
    // Splits the Who-Is frames into broadcast ones and ones sent to the peer's MAC. This relies on
    // unconfirmed and unconfirmedFrames being filled in step, one entry per request at the same
    // index.
    const auto asked = [&] {
        int global = 0;
        int targeted = 0;
        for (std::size_t i = 0; i < peer.unconfirmed.size(); ++i) {
            if (peer.unconfirmed[i].substr(0, 2) != bn::Octets("\x10\x08", 2))
                continue;
            const auto& a = peer.unconfirmedFrames[i].addresses;
            if (a.broadcast)
                ++global;
            else if (a.destinationMac == bn::test::PeerMac)
                ++targeted;
        }
        return std::make_pair(global, targeted);
    };
    // Reading AIN#1 needs device 7, which is not bound, so the site starts asking for that device
    // alone.
    sendPoints(c, {at("AIN#1")});
    ticks(5); // the first read has gone out
    ASSERT_GT(w->PollReads, 0);
    // So far only the global Who-Is from the open has gone out; the first targeted ask waits a
    // pause of 30 ticks.
    EXPECT_EQ(asked(), std::make_pair(1, 0));
    ticks(30);
    EXPECT_EQ(asked(), std::make_pair(1, 1));
    ticks(60);
    EXPECT_EQ(asked(), std::make_pair(1, 2));
    // Each pause doubles: 30, 60, 120 and 240 ticks give four targeted asks in all.
    ticks(120 + 240);
    EXPECT_EQ(asked(), std::make_pair(1, 4));
    // The pause stops growing at two minutes.
    ticks(480 + 960 + 1200 + 1200);
    EXPECT_EQ(asked(), std::make_pair(1, 8));
    EXPECT_EQ(w->TargetedWhoIs, 8);
    // The device answers now: bound, and asked no more.
    peer.answerWhoIs = true;
    // The ninth ask, one capped pause later, is answered and binds device 7.
    ticks(1200);
    EXPECT_EQ(asked(), std::make_pair(1, 9));
    ASSERT_EQ(w->Device().Bindings().size(), 2u);
    // Device 7 is second because device 99 was bound first by the injected I-Am.
    EXPECT_EQ(w->Device().Bindings()[1].instance, 7u);
    EXPECT_TRUE(w->Device().UnboundDestinations().empty());
    // Five more minutes without a Who-Is show that the asking stops once the binding is made.
    ticks(3000);
    EXPECT_EQ(asked(), std::make_pair(1, 9));
    EXPECT_TRUE(w->BindingAsks.empty());
}

TEST_F(BACnetSite, TheTracePanesAndTheRouterButton) {
    openClient();
    TBACnetForm* w = window();
    ASSERT_NE(w, nullptr);
    // One tick lets the network messages sent at connect reach the peer before they are counted.
    ticks(1);
    // I-Am-Router-To-Network (1) went out at connect; the button asks Who-Is-Router (0).
    EXPECT_EQ(std::count(peer.networkMessages.begin(), peer.networkMessages.end(), 1), 1);
    w->Button2->click();
    ticks(1);
    EXPECT_EQ(std::count(peer.networkMessages.begin(), peer.networkMessages.end(), 0), 1);
    // Button3 has no use on this panel type, so it stays hidden.
    EXPECT_FALSE(w->Button3->isVisibleTo(w));
    // Level 0 goes to the lower pane, the others to the upper one, only while logging is on.
    w->TraceMemo->clear();
    w->LogMemo->clear();
    // The third argument is the level. Only level 0 lands in TraceMemo; levels 1 and 3 land in
    // LogMemo, one line each.
    w->Trace(S("frame"), 0);
    w->Trace(S("network"), 1);
    w->Trace(S("device"), 3);
    EXPECT_EQ(w->TraceMemo->toPlainText(), S("frame"));
    EXPECT_EQ(w->LogMemo->toPlainText(), S("network\ndevice"));
    // With LogChk off, level 0 text is dropped and not queued: the pane keeps only "frame".
    w->LogChk->setChecked(false);
    w->Trace(S("unseen"), 0);
    EXPECT_EQ(w->TraceMemo->toPlainText(), S("frame"));
    w->LogChk->setChecked(true);
    // A pane holding more than 1000 lines starts again.
    for (int i = 0; i < TBACnetForm::MemoLineLimit + 1; ++i)
        w->Trace(QString::number(i), 0);
    w->Trace(S("last"), 0);
    EXPECT_FALSE(w->TraceMemo->toPlainText().contains(S("frame")));
    EXPECT_TRUE(w->TraceMemo->toPlainText().endsWith(S("\nlast")));
    // At most three blocks are left after the restart, far under the limit, which shows that the
    // old lines were dropped, not trimmed one by one.
    EXPECT_LE(w->TraceMemo->blockCount(), 3);
}

TEST_F(BACnetSite, UnknownPanelTypeFailsToConnect) {
    // Panel type 5 is none the site knows. The window is still created, so window() is not null
    // below, but it is not connected.
    panelType = 5;
    openClient();
    EXPECT_EQ(lastOpen.value(0), kFalse);
    EXPECT_EQ(lastOpen.value(1), Err(bn::text::CouldNotConnect));
    EXPECT_FALSE(window()->Connected);
}

TEST_F(BACnetSite, OfflineIsHonouredForPointToPointOnly) {
    openClient({S("DESCRIPTION=Plant"), S("OFFLINE=TRUE")});
    EXPECT_EQ(lastOpen.value(0), kTrue);
    EXPECT_TRUE(window()->IsOnline()); // BACnet/IP ignores OFFLINE
    // Clearing the clients and flushing the deferred deletes ends the first window, so the next
    // open builds a new one with panel type 1.
    clients.clear();
    FlushDeletes();

    panelType = 1;
    TVntDeviceDriver* c = openClient({S("DESCRIPTION=Plant"), S("OFFLINE=TRUE")});
    EXPECT_EQ(lastOpen.value(0), kTrue);
    TBACnetForm* w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->Connected);
    EXPECT_FALSE(w->IsOnline());
    // SITESTATUS of an offline point-to-point site gives just its name and "Offline".
    const QStringList status = run(c, Cmd("SITESTATUS"));
    EXPECT_EQ(Results(status), (QStringList{S("Plant"), S("Offline")}));
    // A modify on an offline site is refused with the modify text and sends nothing.
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={p}{") + at("AOUT#1") + S("}{VALUE=1}{}")}))
                  .value(1),
              Err(bn::text::CouldNotModify));
}

TEST_F(BACnetSite, PointToPointConnectsFromTheTickAndClosesAgain) {
    // Panel type 1 is point-to-point: OpenSite returns at once and the connection is made from the
    // tick. So the first status poll still reads "Connecting...".
    panelType = 1;
    TVntDeviceDriver* c = newClient();
    c->SetOptions(QStringList{S("VERSIONCHECK=1.7")});
    ASSERT_TRUE(c->OpenSite(QStringList{S("DESCRIPTION=Plant")}));
    EXPECT_EQ(exec(c, {S("COMMAND=COMMANDSTATUS")}).value(0), S("COMMANDSTATUS=Connecting..."));
    // pollToEnd polls COMMANDSTATUS until a final reply comes.
    EXPECT_EQ(pollToEnd(c).value(0), kTrue);
    EXPECT_TRUE(window()->IsOnline());
    // A second client counts as connected without connecting again.
    TVntDeviceDriver* d = openClient();
    EXPECT_EQ(lastOpen.value(0), kTrue);
    // The second client's close leaves the line up, because c still holds the site.
    EXPECT_TRUE(d->CloseSite(QStringList{}));
    EXPECT_EQ(pollToEnd(d).value(0), kTrue);
    EXPECT_TRUE(window()->IsOnline());
    // d is removed from the clients list before c closes, so c's close is taken as the last client
    // leaving, and that hangs the line up.
    clients.pop_back();
    EXPECT_TRUE(c->CloseSite(QStringList{}));
    EXPECT_EQ(pollToEnd(c).value(0), kTrue);
    EXPECT_FALSE(window()->Connected);
    EXPECT_FALSE(link.Connected());
}

// --- Poller ----------------------------------------------------------------------------------

TEST_F(BACnetSite, PollCycleFillsTheValuesAndGetPointsListReturnsThem) {
    TVntDeviceDriver* c = openClient();
    // A ":85" or ":77" suffix picks the property read; without one, present-value is read. AIN#1
    // and AIN#1:77 are two points of one object.
    ASSERT_EQ(sendPoints(c, {at("AIN#1"), at("AIN#2:85"), at("BOUT#1"), at("MSV#1"),
                             at("AIN#1:77")})
                  .value(0),
              kTrue);
    // 200 ticks is 20 s, enough for at least one full poll cycle of the five points.
    ticks(200);
    const QStringList r = run(c, Cmd("GETPOINTSLIST"));
    ASSERT_EQ(r.value(0), kTrue);
    EXPECT_EQ(Results(r), (QStringList{
                              QStringLiteral("POINT0={%1}{VALUE=21.5}").arg(at("AIN#1")),
                              QStringLiteral("POINT1={%1}{VALUE=0.1}").arg(at("AIN#2:85")),
                              QStringLiteral("POINT2={%1}{VALUE=1}").arg(at("BOUT#1")),
                              QStringLiteral("POINT3={%1}{VALUE=2}").arg(at("MSV#1")),
                              QStringLiteral("POINT4={%1}{VALUE=Zone 1}").arg(at("AIN#1:77")),
                          }));
    // The property of the address is the one read; present-value when it has none.
    bool sawName = false;
    for (const auto& q : peer.requests)
        sawName = sawName || (q.service == 12 && q.type == 0 && q.instance == 1 && q.property == 77);
    EXPECT_TRUE(sawName);
}

TEST_F(BACnetSite, APointFailingThreeTimesIsReadOnlyOnceAMinuteUntilTheListIsSentAgain) {
    TVntDeviceDriver* c = openClient();
    sendPoints(c, {at("AIN#1"), at("AIN#9")});
    // Counts the ReadProperty requests (service 12) sent to analog-input instance `instance`,
    // whatever the property.
    const auto readsOf = [&](std::uint32_t instance) {
        int n = 0;
        for (const auto& q : peer.requests)
            n += q.service == 12 && q.type == 0 && q.instance == instance ? 1 : 0;
        return n;
    };
    // AIN#9 does not exist on the peer. In 60 s it is tried exactly three times, while AIN#1 keeps
    // being read each cycle.
    ticks(600);
    EXPECT_EQ(readsOf(9), 3);
    EXPECT_GT(readsOf(1), 3);
    EXPECT_EQ(window()->PointTable.find(at("AIN#9"))->FailCount, 3);
    // From then on it is read once a minute, so that it comes back by itself with its device.
    ticks(600);
    // One or two more reads in the next minute, depending on where the minute boundary falls
    // inside these 600 ticks.
    EXPECT_GE(readsOf(9), 4);
    EXPECT_LE(readsOf(9), 5);
    const int perMinute = readsOf(9);
    ticks(600);
    EXPECT_EQ(readsOf(9), perMinute + 1);
    // A new list is a new start: the point is tried three times again at the poll's pace.
    sendPoints(c, {at("AIN#1"), at("AIN#9")});
    ticks(600);
    // Four more reads in 60 s instead of one: the new list resets FailCount, so AIN#9 is again
    // read at the poll's pace before it fails three times.
    EXPECT_EQ(readsOf(9), perMinute + 4);
}

TEST_F(BACnetSite, ASilentDeviceHoldsThePollerForTheReadsTimeoutNotForMinutes) {
    TVntDeviceDriver* c = openClient();
    sendPoints(c, {at("AIN#1"), at("AIN#2")});
    peer.silent = true;
    TBACnetForm* w = window();
    // PollGiveUpTicks turns the device's sync deadline into ticks and rounds up. For example, a
    // deadline of 2500 ms gives 2500 / 100 + 1 = 26 ticks.
    const int bound = w->PollGiveUpTicks();
    // The longest a read can take (1 s timeout, one retry, the stack's margin), in ticks: some
    // seconds, not the 30,000 ticks of timeout x retries x 10.
    EXPECT_EQ(bound, w->Device().SyncDeadlineMs() / 100 + 1);
    EXPECT_LT(bound, 300);
    // Room for three give-ups, each with 40 ticks to spare, so that each point fails three times.
    ticks(3 * (bound + 40));
    // Both points of the device go in one ReadPropertyMultiple; each silent request fails them
    // and the cycles go on.
    const int reads = peer.count(12) + peer.count(14);
    EXPECT_GE(reads, 3); // the cycle went on past the silent reads
    EXPECT_GE(w->PointTable.find(at("AIN#1"))->FailCount, 3);
    EXPECT_GE(w->PointTable.find(at("AIN#2"))->FailCount, 3);
}

// --- Commands --------------------------------------------------------------------------------

TEST_F(BACnetSite, SiteTimeReadsTheDeviceClockAndStatusListsTheDevices) {
    TVntDeviceDriver* c = openClient();
    ticks(1);
    const QStringList r = run(c, Cmd("SITETIME"));
    ASSERT_EQ(r.value(0), kTrue);
    ASSERT_EQ(Results(r).size(), 1);
    EXPECT_TRUE(Results(r)[0].startsWith(S("SITETIME="))) << Results(r)[0];
    // The peer's clock is scripted to 07:30:00. Only the end of the line is checked, so the date
    // format is left open.
    EXPECT_TRUE(Results(r)[0].endsWith(S("07:30:00"))) << Results(r)[0];
    // The virtual clock reads 08:00 and a bit: the site is about half an hour behind.
    EXPECT_NEAR(static_cast<double>(window()->SiteClockOffset), 30.0 * 60 * 1000, 60.0 * 1000);

    const QStringList s = Results(run(c, Cmd("SITESTATUS")));
    ASSERT_EQ(s.size(), 6);
    EXPECT_TRUE(s[0].startsWith(S("Current Date: ")));
    EXPECT_TRUE(s[1].startsWith(S("Current Time: 07:3"))) << s[1];
    EXPECT_EQ(s[3], S("1 Devices Found:"));
    EXPECT_EQ(s[5], S("Device #7 / Network: 0 / Address: [7F][00][00][03][BA][C0] / Vendor ID: 260 "
                      "/ Segmentation: Yes / Max APDU Length: 1476"));
}

TEST_F(BACnetSite, PointVerifyNormalisesOrRefuses) {
    TVntDeviceDriver* c = openClient();
    const QStringList ok =
        run(c, Cmd("POINTVERIFY", {S("POINTNAME=Temp"), S("POINTADDRESS=[5]3-AIN2")}));
    EXPECT_EQ(ok.value(0), kTrue);
    EXPECT_EQ(Results(ok).value(0), S("POINTNAME=Temp"));
    // Only the prefix is checked, because the instance part of the address may be written again in
    // the site's own form.
    EXPECT_TRUE(Results(ok).value(1).startsWith(S("POINTADDRESS=[5]3-AIN"))) << Results(ok).value(1);
    const QStringList bad =
        run(c, Cmd("POINTVERIFY", {S("POINTNAME=Temp"), S("POINTADDRESS=nothing")}));
    EXPECT_EQ(bad.value(0), kFalse);
    EXPECT_EQ(bad.value(1), Err(bn::text::InvalidAddress));
}

TEST_F(BACnetSite, PointModifyWritesAndStoresTheValue) {
    TVntDeviceDriver* c = openClient();
    sendPoints(c, {at("AOUT#1")});
    // The quotes around "42.5" are removed before the value is parsed, and the point keeps the
    // unquoted text.
    const QStringList r = run(
        c, Cmd("POINTMODIFY", {S("POINT={Valve}{") + at("AOUT#1") + S("}{VALUE=\"42.5\"}{}")}));
    ASSERT_EQ(r.value(0), kTrue) << r.join(S("|"));
    ASSERT_EQ(peer.count(15), 1);
    // The poller's reads may follow the write: the write is found by its service.
    const auto& w = peer.last(15);
    // Property 85 is present-value, written as a REAL.
    EXPECT_EQ(w.property, 85u);
    EXPECT_EQ(w.value, bn::test::ScriptedPeer::real(42.5f));
    const TPointData* p = window()->PointTable.find(at("AOUT#1"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Value, S("42.5"));
    EXPECT_TRUE(p->HasValue);
    // The out-of-service field writes property 81.
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={Valve}{") + at("AOUT#1") + S("}{}{TRUE}")}))
                  .value(0),
              kTrue);
    EXPECT_EQ(peer.last(15).property, 81u);
    EXPECT_EQ(peer.last(15).value, bn::test::ScriptedPeer::boolean(true));
    // A refused write fails with the Part's text.
    peer.silent = true;
    const QStringList refused = run(
        c, Cmd("POINTMODIFY", {S("POINT={Valve}{") + at("AOUT#1") + S("}{VALUE=1}{}")}));
    EXPECT_EQ(refused.value(0), kFalse);
    EXPECT_EQ(refused.value(1), Err(bn::text::CouldNotModify));
}

TEST_F(BACnetSite, PointModifyRefusesAValueTextThatGivesNoValueAndWritesNothing) {
    TVntDeviceDriver* c = openClient();
    sendPoints(c, {at("AOUT#1"), at("MSV#1"), at("BOUT#1")});
    // The poll fills the stored values first, so the rows can check that a refused write leaves
    // them unchanged.
    ticks(100);
    const struct {
        QString address;
        const char* value;
        const char* state;
        QString error;
    } rows[] = {
        {at("AOUT#1"), "72,5", "", S("The value \"72,5\" is not a number.")},
        {at("AOUT#1"), "\"abc\"", "", S("The value \"abc\" is not a number.")},
        {at("AOUT#1"), "", "", S("The value \"\" is not a number.")},
        {at("MSV#1"), "2.5", "", S("The value \"2.5\" is not a whole number of 0 or more.")},
        {at("BOUT#1"), "Running", "",
         S("The value \"Running\" is not a binary state (0, 1, TRUE, FALSE, ON, OFF).")},
        // With the out-of-service flag: neither write goes out.
        {at("AOUT#1"), "abc", "TRUE", S("The value \"abc\" is not a number.")},
        {S("nothing"), "1", "", bn::text::InvalidAddress},
    };
    for (const auto& row : rows) {
        // "nothing" is not in PointTable, so its earlier value is taken as empty and the value
        // check further down is skipped.
        const QString before = window()->PointTable.find(row.address)
                                   ? window()->PointTable.find(row.address)->Value
                                   : QString();
        // Each row takes its own count of writes before it runs, so one row cannot hide behind
        // another.
        const int writes = peer.count(15);
        const QStringList r =
            run(c, Cmd("POINTMODIFY", {S("POINT={p}{") + row.address + S("}{VALUE=") +
                                           S(row.value) + S("}{") + S(row.state) + S("}")}));
        EXPECT_EQ(r.value(0), kFalse) << row.value;
        EXPECT_EQ(r.value(1), Err(row.error)) << row.value;
        EXPECT_EQ(peer.count(15), writes) << row.value;
        if (const TPointData* p = window()->PointTable.find(row.address))
            EXPECT_EQ(p->Value, before) << row.value;
    }
    // Texts that do give a value are written as before.
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={p}{") + at("MSV#1") + S("}{VALUE=2.0}{}")}))
                  .value(0),
              kTrue);
    EXPECT_EQ(peer.requests.back().value, bn::test::ScriptedPeer::unsignedValue(2));
    EXPECT_EQ(run(c, Cmd("POINTMODIFY", {S("POINT={p}{") + at("BOUT#1") + S("}{VALUE=OFF}{}")}))
                  .value(0),
              kTrue);
    EXPECT_EQ(peer.requests.back().value, bn::test::ScriptedPeer::enumerated(0));
}

TEST_F(BACnetSite, HostTextsThatCannotGoInARequestAreRefusedBeforeAnythingIsSent) {
    TVntDeviceDriver* c = openClient();
    ticks(1);
    // Nothing after this may reach the peer: the count is compared at the end.
    const std::size_t asked = peer.requests.size();
    // A property that is no property identifier: not even the good one before it is read.
    QStringList r = driverCommand(c, S("READPROPERTIES"),
                                  {S("POINTADDRESS=") + at("AIN#1"), S("PROP0=85"), S("PROP1=x")});
    EXPECT_EQ(r.value(0), kFalse);
    EXPECT_EQ(r.value(1), Err(S("PROP1: \"x\" is not a property identifier (0..4194303).")));
    r = driverCommand(c, S("READPROPERTIES"), {S("POINTADDRESS=nothing"), S("PROP0=85")});
    EXPECT_EQ(r.value(1), Err(bn::text::InvalidAddress));
    // A raw value longer than any request to the device may be.
    const QString huge(2 * 100000, QLatin1Char('A'));
    r = driverCommand(c, S("WRITEPROPERTIES"),
                      {S("POINTADDRESS=") + at("AOUT#1"), S("PROP0=85"), S("DATA0=4442C80000"),
                       S("PROP1=77"), S("DATA1=") + huge});
    EXPECT_EQ(r.value(0), kFalse);
    EXPECT_TRUE(r.value(1).startsWith(
        Err(S("PROP1: The request is too long for the device: 100009 octets, at most 94080."))))
        << r.value(1);
    // A user name longer than the request may be.
    peer.sendUnconfirmed(3, Notification("High"));
    // A real alarm is needed so that ACKALARM has a valid binding, and the length of the user name
    // is the only thing wrong.
    const QStringList alarms = Results(run(c, Cmd("GETALARMS")));
    ASSERT_EQ(alarms.size(), 1);
    r = driverCommand(c, S("ACKALARM"),
                      {S("BND=") + BindingOf(alarms[0]), S("USERNAME=") + QString(100000, QLatin1Char('u'))});
    EXPECT_EQ(r.value(0), kFalse);
    EXPECT_TRUE(r.value(1).startsWith(Err(S("The request is too long for the device: "))))
        << r.value(1).left(80);
    // Every refusal happened before anything was encoded for the device.
    EXPECT_EQ(peer.requests.size(), asked);
}

TEST_F(BACnetSite, PointGetValueAndDisabled) {
    TVntDeviceDriver* c = openClient();
    EXPECT_EQ(Results(run(c, Cmd("POINTGETVALUE", {S("POINT={z}{") + at("AIN#1") + S("}")}))),
              (QStringList{S("VALUE=21.5")}));
    EXPECT_EQ(Results(run(c, Cmd("POINTGETVALUE", {S("POINT={z}{") + at("AIN#1:77") + S("}")}))),
              (QStringList{S("VALUE=Zone 1")}));
    EXPECT_EQ(Results(run(c, Cmd("POINTGETDISABLED", {S("POINT={z}{") + at("AIN#1") + S("}")}))),
              (QStringList{S("DISABLED=FALSE")}));
    // AIN#9 is not on the peer, so the read is answered with an error and the reply carries
    // CouldNotRead.
    const QStringList missing =
        run(c, Cmd("POINTGETVALUE", {S("POINT={z}{") + at("AIN#9") + S("}")}));
    EXPECT_EQ(missing.value(1), Err(bn::text::CouldNotRead));
    // POINTGETDISABLED of the missing object replies with the CouldNotModify text, and the test
    // pins that text.
    EXPECT_EQ(run(c, Cmd("POINTGETDISABLED", {S("POINT={z}{") + at("AIN#9") + S("}")})).value(1),
              Err(bn::text::CouldNotModify));
}

TEST_F(BACnetSite, UnofferedCommandsFailAtOnce) {
    TVntDeviceDriver* c = openClient();
    for (const char* name : {"SENDDATA", "GETSCHEDULE", "SETSCHEDULE"}) {
        const QStringList r = run(c, Cmd(name));
        EXPECT_EQ(r.value(0), kFalse) << name;
    }
    // BACKUPSTART is not offered and fails. LOCKCLIENT and UNLOCKCLIENT report success.
    EXPECT_EQ(driverCommand(c, S("BACKUPSTART")).value(0), kFalse);
    EXPECT_EQ(driverCommand(c, S("LOCKCLIENT")).value(0), kTrue);
    EXPECT_EQ(driverCommand(c, S("UNLOCKCLIENT")).value(0), kTrue);
}

TEST_F(BACnetSite, DiscoveryListsEveryNamedObjectWithUnitsAndCategory) {
    TVntDeviceDriver* c = openClient();
    ticks(1);
    // Each line holds the address, name, units, a flag, kind and direction. A last bare line
    // repeats the name of the last object listed ("Mode"); the point-to-point test shows the same
    // with "ptp peer".
    const QStringList r = driverCommand(c, S("GETPOINTSLIST"));
    ASSERT_EQ(r.value(0), kTrue);
    // AIN#1's units are shown as the abbreviation that EngineeringUnitAbbreviation gives for code
    // 62. BOUT#1 shows its two state texts joined by '/'.
    const QString degrees = QString::fromLatin1(bn::EngineeringUnitAbbreviation(62).c_str());
    EXPECT_EQ(Results(r),
              (QStringList{
                  QStringLiteral("{%1}{site peer}{}{FALSE}{BACnet Type}{Object}").arg(at("DEV#7")),
                  QStringLiteral("{%1}{Zone 1}{%2}{TRUE}{Analog}{Input}").arg(at("AIN#1"), degrees),
                  QStringLiteral("{%1}{Zone 2}{}{TRUE}{Analog}{Input}").arg(at("AIN#2")),
                  QStringLiteral("{%1}{Fan}{Stopped/On}{TRUE}{Digital}{Output}").arg(at("BOUT#1")),
                  QStringLiteral("{%1}{Mode}{}{TRUE}{Analog}{Variable}").arg(at("MSV#1")),
                  S("Mode"),
              }));
}

TEST_F(BACnetSite, VendorInfoIsReadOnceAndCached) {
    TVntDeviceDriver* c = openClient();
    ticks(1);
    const QStringList params{S("POINTADDRESS=") + at("AIN#1")};
    const QStringList r = driverCommand(c, S("GETVENDORINFO"), params);
    ASSERT_EQ(r.value(0), kTrue);
    EXPECT_EQ(Results(r), (QStringList{S("VENDORID=260"), S("MODELNAME=Peer One")}));
    // The second call must come from the cache: the peer's request count does not move.
    const std::size_t asked = peer.requests.size();
    EXPECT_EQ(Results(driverCommand(c, S("GETVENDORINFO"), params)), Results(r));
    EXPECT_EQ(peer.requests.size(), asked);
}

TEST_F(BACnetSite, RawReadsAndWrites) {
    TVntDeviceDriver* c = openClient();
    const QStringList r = driverCommand(
        c, S("READPROPERTIES"),
        {S("POINTADDRESS=") + at("AIN#1"), S("PROP0=85"), S("PROP1=77"), S("PROP2=999")});
    ASSERT_EQ(r.value(0), kTrue);
    ASSERT_EQ(Results(r).size(), 3);
    // Object, property, [3] { Real 21.5 } [3].
    EXPECT_EQ(Results(r)[0], S("PROP85=0C0000000119553E4441AC00003F"));
    // An unknown property does not fail the command; its entry carries "ERROR: " and a text.
    EXPECT_TRUE(Results(r)[2].startsWith(S("PROP999=ERROR: "))) << Results(r)[2];

    const QStringList w = driverCommand(
        c, S("WRITEPROPERTIES"),
        {S("POINTADDRESS=") + at("AOUT#1"), S("PROP0=85"), S("DATA0=4442C80000")});
    // A write answers each property with an empty RESULT entry, and the DATA octets reach the peer
    // as the value.
    ASSERT_EQ(w.value(0), kTrue);
    EXPECT_EQ(Results(w), (QStringList{S("RESULT85=")}));
    EXPECT_EQ(peer.requests.back().value, bn::test::ScriptedPeer::real(100.0f));

    // Host hex that is odd or not hexadecimal writes nothing.
    for (const char* data : {"4442C8000", "44G2C80000"}) {
        const int writes = peer.count(15);
        const QStringList bad = driverCommand(
            c, S("WRITEPROPERTIES"),
            {S("POINTADDRESS=") + at("AOUT#1"), S("PROP0=85"), S("DATA0=") + S(data)});
        EXPECT_EQ(bad.value(0), kFalse) << data;
        EXPECT_EQ(peer.count(15), writes) << data;
    }
}

// --- Alarms ----------------------------------------------------------------------------------

TEST_F(BACnetSite, NotificationsBecomeAlarmLinesAndAreAcknowledged) {
    TVntDeviceDriver* c = openClient();
    // The "{a2<ZoneA>" prefix is removed from the message text: ZoneA goes to the last field and
    // "2" shows in the field before FALSE.
    peer.sendUnconfirmed(3, Notification("{a2<ZoneA>High temperature"));
    peer.sendUnconfirmed(3, Notification("Plain event", 1, false, false));
    // Notify type 2 is left out of the list, so only two lines come back.
    peer.sendUnconfirmed(3, Notification("Ack note", 2)); // not an alarm or event
    const QStringList r = run(c, Cmd("GETALARMS"));
    ASSERT_EQ(r.value(0), kTrue);
    const QStringList alarms = Results(r);
    ASSERT_EQ(alarms.size(), 2);
    EXPECT_TRUE(alarms[0].startsWith(S("ALARM0={03/02/2026 08:05}{High temperature (Value=81.50)BND:")))
        << alarms[0];
    EXPECT_TRUE(alarms[0].endsWith(S("}{1}{2}{FALSE}{ZoneA}"))) << alarms[0];
    EXPECT_TRUE(alarms[1].startsWith(S("ALARM1={03/02/2026 08:00}{Plain event (Value=81.50)}{3}{3}{TRUE}{}")))
        << alarms[1];
    // GETALARMS hands over the alarms and empties the list, so the second call gets none.
    EXPECT_TRUE(Results(run(c, Cmd("GETALARMS"))).isEmpty()); // emptied

    // The binding acknowledges the alarm: the full instance 70000 reaches the device.
    const qsizetype b = alarms[0].indexOf(S("BND:")) + 4;
    const QString bnd = alarms[0].mid(b, alarms[0].indexOf(QLatin1Char('}'), b) - b);
    const QStringList ack =
        driverCommand(c, S("ACKALARM"), {S("BND=") + bnd, S("USERNAME=operator")});
    ASSERT_EQ(ack.value(0), kTrue) << ack.join(S("|"));
    // Service 0 is the BACnet AlarmAcknowledgement. The instance 70000, above 65535, must reach
    // the device unchanged.
    ASSERT_EQ(peer.count(0), 1);
    EXPECT_EQ(peer.requests.back().type, 0u);
    EXPECT_EQ(peer.requests.back().instance, 70000u);
    bool sawSource = false;
    // Tag 4 of the acknowledgement holds the acknowledgment source; its octets must contain the
    // user name given.
    for (const auto& item : peer.requests.back().values)
        if (const auto* o = std::get_if<bn::Octets>(&item.value); o && item.tag == 4 &&
                                                                  o->find("operator") != std::string::npos)
            sawSource = true;
    EXPECT_TRUE(sawSource);

    // Short, odd or non-hex bindings, or a missing user, fail cleanly.
    for (const QStringList& params :
         {QStringList{S("BND=") + bnd.left(40), S("USERNAME=x")},
          QStringList{S("BND=") + bnd + S("0"), S("USERNAME=x")},
          QStringList{S("BND=") + bnd.left(bnd.size() - 2) + S("ZZ"), S("USERNAME=x")},
          QStringList{S("BND=") + bnd}}) {
        const QStringList bad = driverCommand(c, S("ACKALARM"), params);
        EXPECT_EQ(bad.value(0), kFalse);
        EXPECT_EQ(bad.value(1), Err(bn::text::CouldNotAcknowledge));
    }
    // None of the four bad calls reached the peer: the count is still the one from the good
    // acknowledgement.
    EXPECT_EQ(peer.count(0), 1);
}

// The [3] time stamp octets of the last AlarmAcknowledgement the peer took.
bn::Octets AckStamp(const bn::test::ScriptedPeer& peer) {
    // Walks the items of the last request. The depth starts at the opening tag 3 and goes up with
    // each nested opening tag. The application items at depth 2, inside [3]{[2]{date time}}, are
    // joined. For example, a date and a time item give their octets one after the other.
    bn::Octets stamp;
    int depth = 0;
    for (const auto& item : peer.requests.back().values) {
        if (item.kind == bn::ItemOpening && (item.tag == 3 || depth > 0))
            ++depth;
        else if (item.kind == bn::ItemClosing && depth > 0)
            --depth;
        else if (depth == 2 && item.kind == bn::ItemApplication)
            if (const auto* o = std::get_if<bn::Octets>(&item.value))
                stamp += *o;
    }
    return stamp;
}

TEST_F(BACnetSite, TheAcknowledgementCarriesTheNotificationsStampUnchanged) {
    TVntDeviceDriver* c = openClient();
    // Hundredths 7, the day of the week unspecified: a strict device compares them.
    const bn::Octets date("\x7e\x03\x02\xff", 4);
    const bn::Octets time("\x08\x05\x00\x07", 4);
    peer.sendUnconfirmed(3, Notification("High", 0, true, true, date, time));
    const QStringList alarms = Results(run(c, Cmd("GETALARMS")));
    ASSERT_EQ(alarms.size(), 1);
    const QStringList ack = driverCommand(
        c, S("ACKALARM"), {S("BND=") + BindingOf(alarms[0]), S("USERNAME=operator")});
    ASSERT_EQ(ack.value(0), kTrue) << ack.join(S("|"));
    ASSERT_EQ(peer.count(0), 1);
    // The acknowledgement's time stamp must equal the notification's date and time octets exactly.
    EXPECT_EQ(AckStamp(peer), date + time);
}

TEST_F(BACnetSite, ConfirmedNotificationsAreAcknowledgedAndListed) {
    TVntDeviceDriver* c = openClient();
    // The last argument is the invoke ID the peer sends with the request.
    peer.sendConfirmed(2, Notification("{a1<ZoneB>Confirmed alarm"), 9);
    ticks(1);
    ASSERT_EQ(peer.answers.size(), 1u);
    // The SimpleACK answers the confirmed notification within one tick, before any host command
    // runs, and carries the invoke ID given above.
    EXPECT_EQ(peer.answers[0], bn::Octets("\x20\x09\x02", 3)); // SimpleACK
    const QStringList alarms = Results(run(c, Cmd("GETALARMS")));
    ASSERT_EQ(alarms.size(), 1);
    EXPECT_TRUE(alarms[0].startsWith(S("ALARM0={03/02/2026 08:05}{Confirmed alarm (Value=81.50)BND:")))
        << alarms[0];
    // The "{a1<ZoneB>" prefix gives "1" in the field before FALSE and ZoneB in the last one, the
    // same way as "{a2<ZoneA>" above.
    EXPECT_TRUE(alarms[0].endsWith(S("}{1}{1}{FALSE}{ZoneB}"))) << alarms[0];
    // Its binding acknowledges it like any other.
    EXPECT_EQ(driverCommand(c, S("ACKALARM"), {S("BND=") + BindingOf(alarms[0]), S("USERNAME=op")})
                  .value(0),
              kTrue);
}

TEST_F(BACnetSite, ADevicesTextCannotForgeFieldsOrTheBinding) {
    TVntDeviceDriver* c = openClient();
    // The message tries to close the text field, add fields of its own and a binding of its own.
    peer.sendUnconfirmed(3, Notification("x}{3}{0}{TRUE}{tag BND:00000003"));
    const QStringList alarms = Results(run(c, Cmd("GETALARMS")));
    ASSERT_EQ(alarms.size(), 1);
    // '}' becomes ')', '{' becomes '(' and "BND:" in the text becomes "BND;", so the line keeps
    // its fields and BindingOf finds the site's own binding.
    EXPECT_TRUE(alarms[0].startsWith(
        S("ALARM0={03/02/2026 08:05}{x)(3)(0)(TRUE)(tag BND;00000003 (Value=81.50)BND:")))
        << alarms[0];
    EXPECT_TRUE(alarms[0].endsWith(S("}{1}{3}{TRUE}{}"))) << alarms[0];
    EXPECT_EQ(driverCommand(c, S("ACKALARM"), {S("BND=") + BindingOf(alarms[0]), S("USERNAME=op")})
                  .value(0),
              kTrue);
    // The acknowledgement reached the notification's real object and not anything named in the
    // text.
    EXPECT_EQ(peer.requests.back().instance, 70000u);
}

TEST_F(BACnetSite, TheAlarmListIsCappedDroppingTheOldest) {
    openClient();
    TBACnetForm* w = window();
    // Five more notifications than the list may hold.
    for (int i = 0; i < TBACnetForm::AlarmListLimit + 5; ++i)
        peer.sendUnconfirmed(3, Notification("Alarm " + std::to_string(i)));
    ASSERT_EQ(w->AlarmList.size(), TBACnetForm::AlarmListLimit);
    EXPECT_EQ(w->AlarmsDropped, 5u);
    // Alarms 0 to 4 were dropped. The space after "5" keeps "Alarm 50" and the like from matching.
    EXPECT_TRUE(w->AlarmList.front().contains(S("{Alarm 5 ")));
}

// --- Trend data ------------------------------------------------------------------------------

TEST_F(BACnetSite, TrendDataOfThirtyRecordsReadsFromPositionOne) {
    TVntDeviceDriver* c = openClient();
    // Object type 20, instance 1, property 141 is the log's record count. Without it nothing is
    // read (see TrendDataThatCollectsNothingFails).
    peer.set(20, 1, 141, bn::test::ScriptedPeer::unsignedValue(30));
    peer.trendRecords = 30;
    const QStringList r = run(c, Cmd("GETTRENDDATA", {S("POINT={log}{x}{") + at("TRN#1") + S("}"),
                                                      S("EXTRA=1")}));
    ASSERT_EQ(r.value(0), kTrue) << r.join(S("|"));
    std::vector<std::pair<std::int64_t, std::int64_t>> reads;
    // Each ReadRange (service 26) request holds an unsigned start position and a signed count. The
    // loop keeps the last of each per request.
    for (const auto& q : peer.requests) {
        if (q.service != 26)
            continue;
        std::int64_t position = 0, count = 0;
        for (const auto& item : q.values) {
            if (item.kind == bn::ItemApplication && item.tag == bn::TagUnsigned)
                position = static_cast<std::int64_t>(std::get<std::uint64_t>(item.value));
            if (item.kind == bn::ItemApplication && item.tag == bn::TagSigned)
                count = std::get<std::int64_t>(item.value);
        }
        reads.emplace_back(position, count);
    }
    // 30 records read 12 at a time from position 1: 1..12, 13..24, then the 6 that remain from 25.
    EXPECT_EQ(reads, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 12}, {13, 12}, {25, 6}}));
    const QStringList res = Results(r);
    ASSERT_EQ(res.size(), 2);
    // The EXTRA entry given with the command comes back as the last result line.
    EXPECT_EQ(res[1], S("EXTRA=1"));
    ASSERT_TRUE(res[0].startsWith(S("bytes:")));
    const QByteArray bytes = QByteArray::fromHex(res[0].mid(6).toLatin1());
    // Each record is 16 octets: a double value followed by a double time stamp in days.
    ASSERT_EQ(bytes.size(), 30 * 16);
    const std::vector<char> octets(bytes.begin(), bytes.end());
    for (std::size_t n = 0; n < 30; ++n) {
        double value = 0;
        double stamp = 0;
        std::memcpy(&value, octets.data() + 16 * n, 8);
        std::memcpy(&stamp, octets.data() + 16 * n + 8, 8);
        // The scripted log starts at 20.0 and rises 0.5 per record.
        EXPECT_DOUBLE_EQ(value, 20.0 + static_cast<double>(n) / 2.0);
        // 2026-03-02 is day 46083 after 1899-12-30; 08:00 + n minutes.
        EXPECT_NEAR(stamp, 46083.0 + static_cast<double>(8 * 60 + n) / 1440.0, 1e-9);
    }
}

TEST_F(BACnetSite, TrendDataThatCollectsNothingFails) {
    TVntDeviceDriver* c = openClient();
    // No record count: nothing is read.
    const QStringList r = run(c, Cmd("GETTRENDDATA", {S("POINT={log}{x}{") + at("TRN#1") + S("}")}));
    EXPECT_EQ(r.value(0), kFalse);
    // Without the record count no ReadRange goes out at all.
    EXPECT_EQ(peer.count(26), 0);
    // Not a trend log.
    EXPECT_EQ(run(c, Cmd("GETTRENDDATA", {S("POINT={log}{x}{") + at("AIN#1") + S("}")})).value(0),
              kFalse);
}

// --- Waits -----------------------------------------------------------------------------------

TEST_F(BACnetSite, TheLastClientLeavingDuringAWaitEndsTheCommandSafely) {
    TVntDeviceDriver* c = openClient();
    ticks(1);
    peer.silent = true;
    // The read waits on the silent peer, so the command is still running.
    EXPECT_EQ(exec(c, Cmd("SITETIME")).value(0), S("COMMANDSTATUS=Reading Site Time..."));
    // The timer takes every client away while SITETIME still waits.
    Timer leave([&] { clients.clear(); });
    leave.setSingleShot(true);
    leave.start(150);
    ticks(200);
    FlushDeletes();
    // Once the deferred deletes run, the window of the last client is gone even though its command
    // never got an answer.
    EXPECT_EQ(mainForm->siteWindow(S("Plant")), nullptr);
    // A new client gets a new window that works.
    peer.silent = false;
    TVntDeviceDriver* d = openClient();
    EXPECT_EQ(lastOpen.value(0), kTrue);
    EXPECT_EQ(run(d, Cmd("POINTGETVALUE", {S("POINT={z}{") + at("AIN#1") + S("}")})).value(0), kTrue);
}

TEST_F(BACnetSite, ACloseDuringTheOwnersWaitRunsWhenTheCommandHasEnded) {
    TVntDeviceDriver* c = openClient();
    ticks(1);
    // With the peer silent, the read holds the owner's wait until it gives up.
    peer.silent = true;
    EXPECT_EQ(exec(c, Cmd("POINTGETVALUE", {S("POINT={z}{") + at("AIN#1") + S("}")})).value(0),
              S("COMMANDSTATUS=Reading Point Value..."));
    bool closed = false;
    // The close arrives while the read waits. CloseSite returns, but the close runs only after the
    // read has ended.
    Timer close([&] { closed = c->CloseSite(QStringList{}); });
    close.setSingleShot(true);
    close.start(150);
    // The close is the client's answer now; it runs once the read has given up.
    const QStringList r = pollToEnd(c);
    EXPECT_TRUE(closed);
    EXPECT_EQ(r.value(0), kTrue) << r.join(S("|"));
    EXPECT_FALSE(window()->Connected);
    EXPECT_FALSE(link.Connected());
    // Nothing is left pending on the device after the close.
    EXPECT_EQ(window()->Device().PendingCount(), 0u);
}

TEST_F(BACnetSite, AResultBelongsToTheClientThatAsked) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    EXPECT_EQ(exec(a, Cmd("POINTGETVALUE", {S("POINT={z}{") + at("AIN#1") + S("}")})).value(0),
              S("COMMANDSTATUS=Reading Point Value..."));
    // Only the client that asked is shown the command's progress; another client waits.
    EXPECT_EQ(exec(b, Cmd("COMMANDSTATUS")).value(0), S("COMMANDSTATUS=Waiting for driver..."));
    ticks(5);
    // Five ticks later b still waits: a's result is not handed to b.
    EXPECT_EQ(exec(b, {S("COMMAND=COMMANDSTATUS")}).value(0),
              S("COMMANDSTATUS=Waiting for driver..."));
    const QStringList mine = pollToEnd(a);
    EXPECT_EQ(Results(mine), (QStringList{S("VALUE=21.5")}));
}

// --- Connection record ---------------------------------------------------------------------------

TEST(BACnetConnectionRecord, SiteKeysOutsideTheirMeaningTakeTheDefault) {
    // Each row gives the port, instance and timeout as stored in the site, then the values
    // expected in the connection record, where 0 means the default.
    const struct {
        qint64 port, instance, timeout;
        int wantPort, wantInstance, wantTimeout;
    } cases[] = {
        {47809, 7, 1500, 47809, 7, 1500},
        {0, 0, 0, 0, 0, 0},                     // zero: the defaults
        {65536, 4194303, 600001, 0, 0, 0},      // one past the largest
        {-1, -1, -1, 0, 0, 0},
        {4294967297LL, 4294967297LL, 4294967297LL, 0, 0, 0}, // never wrapped into range
    };
    for (const auto& c : cases) {
        TSite site;
        site.PanelTypeIndex = 1;
        site.BacnetUdpPort = c.port;
        site.BacnetDeviceInstance = c.instance;
        site.BacnetApduTimeout = c.timeout;
        // FromSite also takes the panel type from the site index, as the first check of each row
        // shows.
        const TConnectionInfo info = TConnectionInfo::FromSite(site);
        EXPECT_EQ(info.PanelType, 1);
        EXPECT_EQ(info.UdpPort, c.wantPort) << c.port;
        EXPECT_EQ(info.DeviceInstance, c.wantInstance) << c.instance;
        EXPECT_EQ(info.ApduTimeout, c.wantTimeout) << c.timeout;
    }
}
