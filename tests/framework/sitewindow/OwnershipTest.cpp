// Two or more clients on one site window, on virtual time: a result belongs to the client that
// asked, an open or close waits its turn, what a departed client held is freed, and a window
// released in the middle of one of its own waits lives until the wait has returned.
#include "ReleaseQueue.h"
#include "SiteFixture.h"
#include "StringTable.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <vector>

using namespace vnt;
using namespace vnt::test;

namespace {

const QString kReadingTime = QStringLiteral("COMMANDSTATUS=Reading Site Time...");

QStringList site(const char* description) {
    return {QStringLiteral("DESCRIPTION=") + QString::fromLatin1(description)};
}

// Runs `action` once, `ms` of virtual time from now, from inside whatever wait runs then.
class Later {
public:
    Later(int ms, std::function<void()> action) : timer_(std::move(action)) {
        timer_.setSingleShot(true);
        timer_.start(ms);
    }

private:
    Timer timer_;
};

class Ownership : public SiteFixture {
protected:
    Ownership() {
        scripts[CmdSiteTime] = {3, QStringList{QStringLiteral("SITETIME=08:00")}, true, {}};
        scripts[CmdSiteStatus] = {1, QString(), false,
                                  QStringLiteral("Could not read data from panel.")};
    }
};

} // namespace

TEST_F(Ownership, AnOpenOrCloseOfAnotherClientWaitsUntilTheOwnerCollected) {
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "OpenSite" : "CloseSite");
        TVntDeviceDriver* a = openClient();
        TVntDeviceDriver* b = openClient();
        exec(a, cmd("SITETIME"));
        EXPECT_TRUE(open ? b->OpenSite(site("North")) : b->CloseSite({}));
        EXPECT_EQ(poll(b).value(0), kWaiting);
        ticks(10); // a's command has ended; its result waits for a
        EXPECT_EQ(poll(b).value(0), kWaiting);
        // a gets its own result, untouched by b's operation.
        EXPECT_EQ(pollToEnd(a), (QStringList{kTrue, QStringLiteral("COMMAND=COMMANDSTATUS"),
                                             QString(), QStringLiteral("SITETIME=08:00")}));
        // Then b's operation ran (the link is up and shared: done at once), and b gets it.
        EXPECT_EQ(poll(b).value(0), kTrue);
        EXPECT_TRUE(window()->Connected);
        EXPECT_EQ(window()->disconnects, 0);
        release(a);
        release(b);
    }
}

TEST_F(Ownership, CloseDuringTheClientsOwnCommandRunsAfterItAndItsPollAnswersTheClose) {
    TVntDeviceDriver* a = openClient();
    ScriptedSiteForm* w = window();
    exec(a, cmd("SITETIME"));
    EXPECT_TRUE(a->CloseSite({}));
    EXPECT_EQ(poll(a).value(0), kReadingTime); // the command still runs
    EXPECT_EQ(w->disconnects, 0);
    // The command's end does not answer the poll: the close follows and is answered.
    EXPECT_EQ(pollToEnd(a), (QStringList{kTrue, QStringLiteral("COMMAND=COMMANDSTATUS"),
                                         QString(), QString()}));
    EXPECT_EQ(w->disconnects, 1);
    EXPECT_FALSE(w->Connected);
}

TEST_F(Ownership, OpensQueueInTheOrderTheyArrived) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    TVntDeviceDriver* c = openClient();
    exec(a, cmd("SITETIME"));
    ASSERT_TRUE(b->OpenSite(site("North")));
    ASSERT_TRUE(c->CloseSite({}));
    pollToEnd(a);
    // b's open runs first; c's close waits for b to collect.
    EXPECT_EQ(poll(c).value(0), kWaiting);
    EXPECT_EQ(poll(b).value(0), kTrue);
    EXPECT_EQ(poll(c).value(0), kTrue);
    // A new command of a never overtakes the queue.
    EXPECT_EQ(exec(a, cmd("SITETIME")).value(0), kReadingTime);
}

TEST_F(Ownership, ADepartedClientsLockAndResultAreFreedAtOnce) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    exec(a, {QStringLiteral("COMMAND=GETDATA"), QStringLiteral("DRIVERCOMMAND=LOCKCLIENT"),
             QStringLiteral("LOCKCOMMENT=commissioning")});
    pollToEnd(a);
    EXPECT_EQ(exec(b, cmd("SITETIME")).value(0), kLocked);
    release(a);
    EXPECT_EQ(exec(b, cmd("SITETIME")).value(0), kReadingTime);
    pollToEnd(b);

    // An ended command nobody will collect does not hold the site for 150 ticks either.
    TVntDeviceDriver* c = openClient();
    exec(c, cmd("SITESTATUS"));
    ticks(2);
    release(c);
    EXPECT_EQ(exec(b, cmd("SITETIME")).value(0), kReadingTime);
}

TEST_F(Ownership, AnOpenOrCloseDuringAnotherClientsLockDoesNotBlockTheLockHolder) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    exec(a, {QStringLiteral("COMMAND=GETDATA"), QStringLiteral("DRIVERCOMMAND=LOCKCLIENT"),
             QStringLiteral("LOCKCOMMENT=commissioning")});
    pollToEnd(a);
    TVntDeviceDriver* c = newClient();
    c->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
    ASSERT_TRUE(c->OpenSite(site("North")));
    EXPECT_EQ(poll(c), (QStringList{kLocked, QStringLiteral("COMMANDERROR=commissioning")}));
    EXPECT_TRUE(b->CloseSite({}));
    EXPECT_EQ(poll(b).value(0), kLocked);
    // The lock holder works on, and nobody's uncollected answer stands in its way.
    EXPECT_EQ(exec(a, cmd("SITETIME")).value(0), kReadingTime);
    EXPECT_EQ(pollToEnd(a).value(0), kTrue);
}

TEST_F(Ownership, AClientIsAnsweredOnlyWithItsOwnErrorText) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    exec(a, cmd("SITESTATUS"));
    EXPECT_EQ(pollToEnd(a), (QStringList{kFalse, QStringLiteral("COMMANDERROR=Could not read "
                                                                  "data from panel.")}));
    // Nothing runs now. b never failed: no error text for b; a still sees its own.
    EXPECT_EQ(poll(b), (QStringList{kFalse, QString()}));
    EXPECT_EQ(poll(a), (QStringList{kFalse, QStringLiteral("COMMANDERROR=Could not read data "
                                                           "from panel.")}));
}

TEST_F(Ownership, AClientReopeningElsewhereLeavesItsOldWindow) {
    TVntDeviceDriver* a = openClient(QStringLiteral("North"));
    TVntDeviceDriver* b = openClient(QStringLiteral("North"));
    QPointer<ScriptedSiteForm> north = window(QStringLiteral("North"));
    ASSERT_EQ(north->RemoteClientCount, 2);
    ASSERT_TRUE(a->OpenSite(site("South")));
    pollToEnd(a);
    ASSERT_NE(window(QStringLiteral("South")), nullptr);
    EXPECT_EQ(north->ClientList.size(), 1);
    EXPECT_EQ(north->RemoteClientCount, 1);
    EXPECT_EQ(window(QStringLiteral("South"))->RemoteClientCount, 1);
    release(a); // the freed object must not stay in North's client list
    EXPECT_EQ(flat(b->SendPointsList(QStringList{QStringLiteral("COMMAND=SENDPOINTSLIST"),
                                                 QStringLiteral("POINT0={T}{1-HReg1}")})),
              (QStringList{kTrue, QString(), QString()}));
    EXPECT_EQ(north->PointTable.size(), 1);
    EXPECT_EQ(window(QStringLiteral("South")), nullptr); // South lost its only client
    // b, the last client of North, also moves: North is released, not reused.
    ASSERT_TRUE(b->OpenSite(site("East")));
    pollToEnd(b);
    ticks(1);
    EXPECT_TRUE(north.isNull());
}

TEST_F(Ownership, AWindowReleasedDuringItsOwnWaitLivesUntilTheWaitReturned) {
    enum class Wait { HandlerInTick, HandlerStartedAtOnce, PanelOutsideAnyHandler };
    for (const Wait kind :
         {Wait::HandlerInTick, Wait::HandlerStartedAtOnce, Wait::PanelOutsideAnyHandler}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // SITETIME: one step at once, the second in a tick waits; POINTVERIFY waits at once.
        scripts[CmdSiteTime] = {2, QStringList{QStringLiteral("SITETIME=08:00")}, true, {}, 20};
        scripts[CmdPointVerify] = {1, QString(), true, {}, 20};
        TVntDeviceDriver* a = openClient();
        QPointer<ScriptedSiteForm> w = window();
        std::unique_ptr<Later> panel;
        switch (kind) {
        case Wait::HandlerInTick:
            exec(a, cmd("SITETIME"));
            break;
        case Wait::HandlerStartedAtOnce:
            exec(a, cmd("POINTVERIFY"));
            break;
        case Wait::PanelOutsideAnyHandler:
            panel = std::make_unique<Later>(10, [&w] { w->panelWait(20); });
            break;
        }
        // The last host leaves in the middle of the wait.
        Later leave(500, [&] { release(a); });
        int survivedBeforeFree = -1;
        w->waitsAtDestruction = &survivedBeforeFree;
        ticks(60);
        EXPECT_TRUE(w.isNull());
        // The window went on after its wait (it wrote its status label) and was freed after.
        EXPECT_EQ(survivedBeforeFree, 1);
        EXPECT_TRUE(mainForm->siteWindows().isEmpty());
    }
}

TEST_F(Ownership, AWindowReleasedDuringAWaitTakesNoNewClients) {
    scripts[CmdPointVerify] = {1, QString(), true, {}, 20};
    TVntDeviceDriver* a = openClient();
    QPointer<ScriptedSiteForm> w = window();
    exec(a, cmd("POINTVERIFY"));
    TVntDeviceDriver* b = nullptr;
    Later leave(300, [&] {
        release(a);
        EXPECT_FALSE(w.isNull());
        // A host opening the same site meanwhile gets a new window, not the dying one.
        b = openClient();
        EXPECT_NE(window(), w.data());
    });
    ticks(40);
    EXPECT_TRUE(w.isNull());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(exec(b, cmd("SITETIME")).value(0), kReadingTime);
}

TEST_F(Ownership, TheFrameworkWindowReportsNoLinkItDoesNotHave) {
    baseWindows = true;
    TVntDeviceDriver* a = newClient();
    a->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
    ASSERT_TRUE(a->OpenSite(site("North")));
    EXPECT_EQ(pollToEnd(a),
              (QStringList{kFalse, QStringLiteral("COMMANDERROR=Command not supported")}));
    EXPECT_FALSE(mainForm->siteWindow(QStringLiteral("North"))->Connected);
    TVntDeviceDriver* b = newClient();
    b->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
    ASSERT_TRUE(
        b->OpenSite(QStringList{QStringLiteral("DESCRIPTION=West"), QStringLiteral("OFFLINE=TRUE")}));
    EXPECT_EQ(pollToEnd(b).value(0), kTrue);
}

TEST_F(Ownership, DescriptionsLongerThanAFileNameAreRefused) {
    struct Row {
        QString description;
        bool accepted;
    };
    const QString e = QString(QChar(0x00E9)); // two bytes in UTF-8
    const Row rows[] = {
        {QString(255, QLatin1Char('x')), true},
        {QString(256, QLatin1Char('x')), false},
        {e.repeated(127) + QLatin1Char('x'), true},
        {e.repeated(128), false},
        {QString(1 << 20, QLatin1Char('x')), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.description.size());
        TVntDeviceDriver* c = newClient();
        c->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
        EXPECT_EQ(c->OpenSite(QStringList{QStringLiteral("DESCRIPTION=") + r.description}),
                  r.accepted);
        EXPECT_EQ(mainForm->siteWindow(r.description) != nullptr, r.accepted);
        release(c);
    }
}

namespace {

// Counts the objects of its kind alive.
class Counted : public QObject {
public:
    explicit Counted(int& alive) : alive_(alive) { ++alive_; }
    ~Counted() override { --alive_; }

private:
    int& alive_;
};

} // namespace

// A busy driver: the next host's session runs inside the previous window's port-closing wait,
// and that session's window is released before the wait returns, so one flush frees window
// after window. Each window lets its port's device go with deleteLater when it closes the port;
// that device is gone once the window's shutdown has returned, not kept until the driver is
// idle again.
TEST(ReleaseQueue, WhatAFreedWindowLetGoIsDeletedBeforeTheNextWindowIsFreed) {
    VirtualClock clock;
    ScopedClock guard(clock);
    constexpr int kWindows = 20;
    int alive = 0;
    std::vector<int> othersAliveAtShutdown;
    QEventLoop loop; // the driver's own event loop
    std::function<void(int)> release = [&](int n) {
        auto* device = new Counted(alive); // opened by window n
        ReleaseQueue::destroyWhenIdle([&, n, device] {
            othersAliveAtShutdown.push_back(alive - 1);
            device->deleteLater(); // the port closes
            Later next(200, [&, n] {
                if (n + 1 < kWindows) {
                    release(n + 1);
                }
            });
            Delay(5);
            if (n + 1 == kWindows) {
                QTimer::singleShot(0, &loop, &QEventLoop::quit);
            }
        });
    };
    QTimer::singleShot(0, &loop, [&] { release(0); });
    loop.exec();
    EXPECT_EQ(othersAliveAtShutdown, std::vector<int>(kWindows, 0));
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(ReleaseQueue::pending(), 0);
}
