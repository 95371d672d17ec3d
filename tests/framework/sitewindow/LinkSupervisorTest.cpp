// The link supervisor on virtual time, alone and inside a site window: a lost link fails every
// command at once with its reason, serves no point as current, is reopened by itself with a
// growing pause, and is left alone once the site is closed.
#include "LinkSupervisor.h"

#include "SiteFixture.h"

#include <gtest/gtest.h>
#include <QPointer>
#include <vector>

namespace vnt::test {
namespace {

const QString kReason = QStringLiteral("COM1 (/dev/ttyUSB0): The device /dev/ttyUSB0 is gone.");
const QString kLost = QStringLiteral("Link lost: ") + kReason;

TEST(LinkSupervisorBackoff, GrowsToFiveSeconds) {
    const std::vector<std::pair<int, int>> cases{{1, 1000}, {2, 2000}, {3, 4000},
                                                 {4, 5000}, {5, 5000}, {50, 5000}};
    for (const auto& [attempt, ms] : cases) {
        EXPECT_EQ(TLinkSupervisor::backoffMs(attempt), ms) << "attempt " << attempt;
    }
}

class LinkSupervisorClock : public ::testing::Test {
protected:
    LinkSupervisorClock() : guard_(clock) {}
    ~LinkSupervisorClock() override { DelayTicker::stop(); }

    VirtualClock clock;
    ScopedClock guard_;
};

TEST_F(LinkSupervisorClock, ReopensWithGrowingPausesUntilTheLinkIsBack) {
    std::vector<qint64> attempts;
    bool there = false;
    int restored = 0;
    bool busy = false;
    TLinkSupervisor link({[&] { return !busy; },
                          [&](QString& why) {
                              attempts.push_back(clock.monotonicMs());
                              why = QStringLiteral("absent");
                              return there;
                          },
                          [&] { ++restored; }});
    const qint64 t0 = clock.monotonicMs();
    link.lost(kReason, true);
    EXPECT_TRUE(link.isLost());
    EXPECT_TRUE(link.isReopening());
    EXPECT_EQ(link.lostText(), kLost);
    // A second report of the same loss keeps the first reason.
    link.lost(QStringLiteral("end of file"), true);
    EXPECT_EQ(link.reason(), kReason);

    clock.advance(12000);
    ASSERT_EQ(attempts.size(), 4u);
    const std::vector<qint64> expected{1000, 3000, 7000, 12000};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(attempts[i] - t0, expected[i]) << "attempt " << i + 1;
    }
    EXPECT_EQ(link.actionText(),
              QStringLiteral("Reopening the link by itself: 4 attempts so far, the next within 5 "
                             "seconds."));

    // A window busy at the due time is tried again shortly after, not a whole pause later.
    busy = true;
    clock.advance(5000);
    EXPECT_EQ(attempts.size(), 4u);
    busy = false;
    there = true;
    clock.advance(100);
    EXPECT_EQ(attempts.size(), 5u);
    EXPECT_FALSE(link.isLost());
    EXPECT_EQ(restored, 1);
    EXPECT_TRUE(link.lostText().isEmpty());
    clock.advance(20000);
    EXPECT_EQ(attempts.size(), 5u);
}

TEST_F(LinkSupervisorClock, KeepsTheReasonOnlyWhenNotToReopenAndStopsWhenCleared) {
    int attempts = 0;
    TLinkSupervisor link({{}, [&](QString&) { return ++attempts, false; }, {}});
    link.lost(kReason, false);
    clock.advance(30000);
    EXPECT_EQ(attempts, 0);
    EXPECT_TRUE(link.isLost());
    EXPECT_FALSE(link.isReopening());
    EXPECT_TRUE(link.actionText().startsWith(QStringLiteral("The link is not reopened by itself")));

    link.clear();
    link.lost(kReason, true);
    clock.advance(1000);
    EXPECT_EQ(attempts, 1);
    link.clear();
    clock.advance(30000);
    EXPECT_EQ(attempts, 1);
}

// --- Inside a site window ------------------------------------------------------------------------

class SiteLink : public SiteFixture {
protected:
    SiteLink() {
        scripts[CmdPointGetValue] = {1, QStringList{QStringLiteral("VALUE=7")}, true, {}, 0};
    }
};

TEST_F(SiteLink, ALostLinkFailsCommandsAtOnceHidesValuesAndComesBackByItself) {
    TVntDeviceDriver* c = openClient();
    ScriptedSiteForm* w = window();
    ASSERT_NE(w, nullptr);
    c->SendPointsList(QStringList{QStringLiteral("COMMAND=SENDPOINTSLIST"),
                                  QStringLiteral("POINT0={Supply}{1-HReg1}")});
    ASSERT_NE(w->PointTable.find(QStringLiteral("1-HReg1")), nullptr);
    w->PointTable.find(QStringLiteral("1-HReg1"))->StoreRead(QStringLiteral("300"));
    exec(c, {QStringLiteral("COMMAND=GETPOINTSLIST")});
    const QString listed = pollToEnd(c).join(QLatin1Char('|'));
    EXPECT_TRUE(listed.contains(QStringLiteral("{1-HReg1}{VALUE=300}"))) << listed.toStdString();

    w->deviceThere = false;
    w->loseLink(kReason);
    const int stepsAtLoss = w->pollerSteps;

    // Every command that needs the link fails at once with the reason.
    exec(c, {QStringLiteral("COMMAND=POINTGETVALUE"), QStringLiteral("POINT={Supply}{1-HReg1}")});
    const QStringList failed = pollToEnd(c, 2);
    EXPECT_EQ(failed.value(0), kFalse);
    EXPECT_EQ(failed.value(1), QStringLiteral("COMMANDERROR=") + kLost);
    // The site status says so and what the window does about it.
    exec(c, {QStringLiteral("COMMAND=SITESTATUS")});
    const QStringList status = pollToEnd(c, 2);
    EXPECT_EQ(status.value(0), kTrue);
    EXPECT_TRUE(status.contains(QStringLiteral("North")));
    EXPECT_TRUE(status.contains(kLost)) << status.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(
        status.join(QLatin1Char('|')).contains(QStringLiteral("Reopening the link by itself")));
    // No value is served as current meanwhile.
    exec(c, {QStringLiteral("COMMAND=GETPOINTSLIST")});
    EXPECT_FALSE(pollToEnd(c, 2).join(QLatin1Char('|')).contains(QStringLiteral("VALUE=")));

    // A second host's open neither reports the site up nor starts a reopen of its own.
    TVntDeviceDriver* second = newClient();
    EXPECT_TRUE(second->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")}));
    EXPECT_TRUE(second->OpenSite(QStringList{QStringLiteral("DESCRIPTION=North")}));
    const QStringList opened = pollToEnd(second, 2);
    EXPECT_EQ(opened.value(0), kFalse);
    EXPECT_TRUE(opened.value(1).startsWith(QStringLiteral("COMMANDERROR=") + kLost));
    const int reopensBefore = w->reopens;
    ticks(1);
    EXPECT_EQ(w->reopens, reopensBefore);

    // The poller holds while the link is away; the window keeps trying.
    ticks(70);
    EXPECT_EQ(w->pollerSteps, stepsAtLoss);
    EXPECT_GE(w->reopens, 3);
    EXPECT_TRUE(w->LinkLost());

    // Back: within one pause, with no host action; commands and the poller work again.
    w->deviceThere = true;
    ASSERT_TRUE(
        clock.runUntil([w] { return !w->LinkLost(); }, TLinkSupervisor::kMaxBackoffMs + 200));
    ticks(2);
    EXPECT_GT(w->pollerSteps, stepsAtLoss);
    exec(c, {QStringLiteral("COMMAND=POINTGETVALUE"), QStringLiteral("POINT={Supply}{1-HReg1}")});
    EXPECT_EQ(pollToEnd(c).value(0), kTrue);
    // The old value comes back only with its next good read.
    exec(c, {QStringLiteral("COMMAND=GETPOINTSLIST")});
    EXPECT_FALSE(pollToEnd(c, 2).join(QLatin1Char('|')).contains(QStringLiteral("VALUE=")));
    w->PointTable.find(QStringLiteral("1-HReg1"))->StoreRead(QStringLiteral("301"));
    exec(c, {QStringLiteral("COMMAND=GETPOINTSLIST")});
    EXPECT_TRUE(pollToEnd(c, 2).join(QLatin1Char('|')).contains(QStringLiteral("{VALUE=301}")));
}

TEST_F(SiteLink, AFailedReadIsNotServedAsCurrent) {
    TVntDeviceDriver* c = openClient();
    ScriptedSiteForm* w = window();
    c->SendPointsList(QStringList{QStringLiteral("COMMAND=SENDPOINTSLIST"),
                                  QStringLiteral("POINT0={A}{1}"),
                                  QStringLiteral("POINT1={B}{2}")});
    ASSERT_NE(w->PointTable.find(QStringLiteral("2")), nullptr);
    w->PointTable.find(QStringLiteral("1"))->StoreRead(QStringLiteral("10"));
    w->PointTable.find(QStringLiteral("2"))->StoreRead(QStringLiteral("20"));
    w->PointTable.find(QStringLiteral("2"))->MarkFailed();
    exec(c, {QStringLiteral("COMMAND=GETPOINTSLIST")});
    const QString listed = pollToEnd(c, 2).join(QLatin1Char('|'));
    EXPECT_TRUE(listed.contains(QStringLiteral("POINT0={1}{VALUE=10}"))) << listed.toStdString();
    EXPECT_FALSE(listed.contains(QStringLiteral("VALUE=20"))) << listed.toStdString();
}

TEST_F(SiteLink, ClosingTheSiteStopsTheReopening) {
    TVntDeviceDriver* c = openClient();
    ScriptedSiteForm* w = window();
    w->deviceThere = false;
    w->loseLink(kReason);
    ticks(15);
    const int reopens = w->reopens;
    EXPECT_GE(reopens, 1);
    EXPECT_TRUE(c->CloseSite(QStringList{}));
    pollToEnd(c);
    ticks(100);
    EXPECT_EQ(w->reopens, reopens);
    EXPECT_FALSE(w->LinkLost());
}

// The reopen waits (a logon, a detection) and pumps events: hosts act in the middle of it.
TEST_F(SiteLink, HostsActingWhileTheReopenWaits) {
    enum class Act { LastClientReleases, OnlyClientCloses, SecondClientOpens };
    for (const Act act : {Act::LastClientReleases, Act::OnlyClientCloses, Act::SecondClientOpens}) {
        SCOPED_TRACE(static_cast<int>(act));
        TVntDeviceDriver* c = openClient();
        QPointer<ScriptedSiteForm> w = window();
        w->reopenDelay = 20; // 2 s
        w->loseLink(kReason);
        int survivedBeforeFree = -1;
        w->waitsAtDestruction = &survivedBeforeFree;
        TVntDeviceDriver* second = nullptr;
        // The first attempt starts after 1 s and waits 2 s: act 1.5 s in.
        Timer later([&] {
            ASSERT_FALSE(w.isNull());
            ASSERT_TRUE(w->linkSupervisor().attemptRunning());
            switch (act) {
            case Act::LastClientReleases:
                release(c);
                EXPECT_FALSE(w.isNull()); // freed only once its wait has returned
                break;
            case Act::OnlyClientCloses:
                EXPECT_TRUE(c->CloseSite(QStringList{}));
                break;
            case Act::SecondClientOpens:
                second = newClient();
                EXPECT_TRUE(second->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")}));
                EXPECT_TRUE(second->OpenSite(QStringList{QStringLiteral("DESCRIPTION=North")}));
                break;
            }
        });
        later.setSingleShot(true);
        later.start(1500);
        ticks(40);
        switch (act) {
        case Act::LastClientReleases:
            EXPECT_TRUE(w.isNull());
            EXPECT_EQ(survivedBeforeFree, 1);
            EXPECT_TRUE(mainForm->siteWindows().isEmpty());
            break;
        case Act::OnlyClientCloses: {
            ASSERT_FALSE(w.isNull());
            // The close ended the reopening: the window neither reports the link back nor tries
            // again.
            const int reopens = w->reopens;
            EXPECT_EQ(pollToEnd(c).value(0), kTrue);
            EXPECT_FALSE(w->LinkLost());
            ticks(100);
            EXPECT_EQ(w->reopens, reopens);
            release(c);
            break;
        }
        case Act::SecondClientOpens:
            ASSERT_FALSE(w.isNull());
            // Refused with the reason while the reopen ran; served once the link came back.
            EXPECT_EQ(pollToEnd(second, 2).value(0), kFalse);
            EXPECT_FALSE(w->LinkLost());
            exec(second, {QStringLiteral("COMMAND=POINTGETVALUE"),
                          QStringLiteral("POINT={Supply}{1-HReg1}")});
            EXPECT_EQ(pollToEnd(second).value(0), kTrue);
            release(second);
            release(c);
            break;
        }
        flushDeletes();
    }
}

} // namespace
} // namespace vnt::test
