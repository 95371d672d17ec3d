// The operator's own connections through the main window against the simulated Infinity panel:
// connect with its polling and site time, the slot table, LOCKED, the remote-clients question on
// Disconnect, the automatic connection, and a Disconnect that arrives while a connect waits.
#include "../site/AndoverFixture.h"

#include "AndoverOperator.h"
#include "OperatorSites.h"
#include "Dialogs.h"
#include "ModelessMessage.h"
#include "SiteDatabase.h"

#include <QMenuBar>
#include <QPushButton>

using namespace vnt;
using namespace vnt::andover;
using namespace vnt::test;

namespace {

class OperatorConnect : public AndoverFixture {
protected:
    OperatorConnect() {
        SetDialogsEnabled(false);
        op = std::make_unique<TAndoverOperator>(*mainForm, sites, settings);
        op->ask = [this](const QString& text) {
            questions.append(text);
            return answer;
        };
    }
    ~OperatorConnect() override {
        op.reset();
        FlushDeletes();
        SetDialogsEnabled(true);
    }

    static TSite plant() { return test::PlantSite(); }

    TSiteDatabase sites{SiteKind::Andover};
    TOperatorSettings settings;
    std::unique_ptr<TAndoverOperator> op;
    QStringList questions;
    bool answer = false;
};

} // namespace

TEST_F(OperatorConnect, ConnectsAsALocalClientAndReadsTheSiteTime) {
    TAndoverForm* w = op->ConnectOperator(plant());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w, window()); // the connection's own window
    EXPECT_TRUE(w->LoggedOn);
    EXPECT_TRUE(w->PanelTimeKnown); // the site time was read once
    EXPECT_EQ(op->ConnectionCount(), 1);
    EXPECT_EQ(op->SlotOf(w), 0);
    EXPECT_EQ(mainForm->FirstFreeServerIndex(), 1);
    EXPECT_EQ(w->RemoteClientCount, 0); // LOCALCLIENT=TRUE
    EXPECT_EQ(op->waitBox(), nullptr);
    EXPECT_TRUE(questions.isEmpty());
    // No alarm polling for the operator.
    EXPECT_EQ(w->AlarmPollingCount, 0);
}

TEST_F(OperatorConnect, DisconnectWithoutHostsClosesTheLinkAndTheWindow) {
    TAndoverForm* w = op->ConnectOperator(plant());
    ASSERT_NE(w, nullptr);
    op->DisconnectActive();
    FlushDeletes();
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(op->ConnectionCount(), 0);
    EXPECT_EQ(mainForm->FirstFreeServerIndex(), 0);
    EXPECT_TRUE(questions.isEmpty());
}

TEST_F(OperatorConnect, DisconnectWithAHostAttachedAsksAndKeepsTheWindowForTheHost) {
    TAndoverForm* w = op->ConnectOperator(plant());
    ASSERT_NE(w, nullptr);
    TVntDeviceDriver* host = openClient();
    ASSERT_EQ(window(), w);
    EXPECT_EQ(w->RemoteClientCount, 1);
    // No: nothing changes.
    op->DisconnectActive();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], text::RemoteClientsStillConnected);
    EXPECT_EQ(op->ConnectionCount(), 1);
    // Yes: only the operator's connection goes; the host keeps working on the same window.
    answer = true;
    op->DisconnectActive();
    FlushDeletes();
    EXPECT_EQ(op->ConnectionCount(), 0);
    ASSERT_EQ(window(), w);
    EXPECT_EQ(run(host, {S("COMMAND=SITETIME")}).value(0), S("COMMANDSTATUS=TRUE"));
    // The window goes with its last client.
    clients.clear();
    FlushDeletes();
    EXPECT_EQ(window(), nullptr);
}

TEST_F(OperatorConnect, AnOperatorAfterAHostIsLocalThoughTheSiteFileSaysRemote) {
    // A host's session leaves the site file marked as opened by a remote client.
    openClient();
    ASSERT_NE(window(), nullptr);
    clients.clear();
    FlushDeletes();
    ASSERT_EQ(window(), nullptr);
    TAndoverForm* w = op->ConnectOperator(plant());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->RemoteClientCount, 0);
    op->DisconnectActive(); // no host is asked about
    FlushDeletes();
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(window(), nullptr);
}

TEST_F(OperatorConnect, LockedEndsThePollingAndEveryFailedConnectFreesItsSlot) {
    TVntDeviceDriver* host = openClient();
    ASSERT_EQ(driverCommand(host, S("LOCKCLIENT"), {S("LOCKCOMMENT=kept by the host")}).value(0),
              S("COMMANDSTATUS=TRUE"));
    // More failures than there are slots: each one gives its slot back.
    for (int i = 0; i < TAndoverOperator::kSlots + 1; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(op->ConnectOperator(plant()), nullptr);
        EXPECT_EQ(op->ConnectionCount(), 0);
        EXPECT_EQ(mainForm->FirstFreeServerIndex(), 0);
    }
    // The host's lock is untouched and the host goes on.
    EXPECT_EQ(run(host, {S("COMMAND=SITETIME")}).value(0), S("COMMANDSTATUS=TRUE"));
    ASSERT_EQ(driverCommand(host, S("UNLOCKCLIENT")).value(0), S("COMMANDSTATUS=TRUE"));
    EXPECT_NE(op->ConnectOperator(plant()), nullptr);
}

TEST_F(OperatorConnect, ABusyComportIsRefusedBeforeAnythingIsMade) {
    TSite site = plant();
    site.Comport = 7; // no such port
    EXPECT_EQ(op->ConnectOperator(site), nullptr);
    EXPECT_EQ(op->ConnectionCount(), 0);
    EXPECT_EQ(window(), nullptr);
    // A telnet site needs no local port.
    EXPECT_FALSE(NeedsLocalComport([] {
        TSite t(SiteKind::Andover);
        t.Telnet = true;
        return t;
    }()));
}

TEST_F(OperatorConnect, AFailedLogonOffersTheBaudRateSearch) {
    TSite site = plant();
    site.Password = S("wrong");
    TAndoverForm* w = op->ConnectOperator(site);
    ASSERT_NE(w, nullptr); // connected, not logged on
    EXPECT_FALSE(w->LoggedOn);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], text::TryOtherBaudRates);
    EXPECT_EQ(op->ConnectionCount(), 1);
}

TEST_F(OperatorConnect, DisconnectPressedWhileTheConnectWaitsRunsWhenItHasEnded) {
    // The operator presses Alt+D while the window's logon waits inside its tick: run there, the
    // disconnect would wait for a handler that cannot go on until it returns.
    Timer later([this] { op->DisconnectActive(); });
    later.setSingleShot(true);
    later.start(1500);
    TAndoverForm* w = op->ConnectOperator(plant());
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->LoggedOn);
    EXPECT_EQ(op->deferredCount(), 1);
    ticks(5); // free again: the disconnect runs
    FlushDeletes();
    EXPECT_EQ(op->deferredCount(), 0);
    EXPECT_EQ(op->ConnectionCount(), 0);
    EXPECT_EQ(window(), nullptr);
    // And the site can be connected again.
    EXPECT_NE(op->ConnectOperator(plant()), nullptr);
}

TEST_F(OperatorConnect, AutomaticConnectionAfterTwoSecondsUnlessCtrlIsHeld) {
    struct Row {
        bool ctrl;
        bool connects;
    };
    for (const Row row : {Row{true, false}, Row{false, true}}) {
        SCOPED_TRACE(row.ctrl);
        op.reset();
        FlushDeletes();
        writeOptions("[MainOptions]\nAutoConnect=1\nAutoConnectSite=PLANT\n");
        sites.Clear();
        auto record = std::make_unique<TSite>(SiteKind::Andover);
        record->AssignFrom(plant());
        sites.Add(std::move(record));
        settings = TOperatorSettings();
        op = std::make_unique<TAndoverOperator>(*mainForm, sites, settings);
        op->ctrlHeldNow = [&row] { return row.ctrl; };
        mainForm->hide();
        mainForm->show();
        EXPECT_FALSE(mainForm->menuBar()->isEnabled());
        ticks(15);
        EXPECT_FALSE(mainForm->menuBar()->isEnabled());
        EXPECT_EQ(op->ConnectionCount(), 0);
        ticks(10);
        EXPECT_TRUE(mainForm->menuBar()->isEnabled());
        EXPECT_EQ(op->ConnectionCount(), row.connects ? 1 : 0);
        EXPECT_EQ(window() != nullptr, row.connects);
    }
}

namespace {

// COM 2: a Hayes modem whose numbers never answer.
class OperatorModem : public OperatorConnect {
protected:
    OperatorModem() {
        sim::TSimCallee never;
        never.kind = sim::TSimCallee::Kind::NeverAnswers;
        modem->addNumber(S("5550000"), never);
    }
    ~OperatorModem() override {
        op.reset();
        clients.clear();
        FlushDeletes();
    }

    TModemLine line{comports, 2};
    sim::TSimModem* modem = line.modem.get();
};

} // namespace

TEST_F(OperatorModem, CancelInTheWaitBoxStopsTheDial) {
    TSite site = plant();
    site.DirectConnect = false;
    site.Comport = 2;
    site.PhoneNumber = S("5550000");
    const qint64 start = clock.monotonicMs();
    Timer press([this] {
        ASSERT_NE(op->waitBox(), nullptr);
        ASSERT_NE(op->waitBox()->button(), nullptr);
        EXPECT_EQ(op->waitBox()->button()->text(), S("Cancel"));
        op->waitBox()->button()->click();
    });
    press.setSingleShot(true);
    press.start(5000);
    EXPECT_EQ(op->ConnectOperator(site), nullptr);
    // Ended by the button, long before the modem would have given up.
    EXPECT_LT(clock.monotonicMs() - start, 20000);
    FlushDeletes();
    EXPECT_FALSE(modem->inCall());
    EXPECT_EQ(op->ConnectionCount(), 0);
    EXPECT_EQ(mainForm->FirstFreeServerIndex(), 0);
}

TEST_F(OperatorConnect, ASiteAHostCreatedIsJoinedFromTheListAndConnectsAfterTheHostLeft) {
    // The driver lists a site a host opens for the first time, with its description only.
    mainForm->siteDatabaseAdd = [this](const TSite& s) {
        if (sites.Find(s.Description) == nullptr) {
            auto copy = std::make_unique<TSite>(SiteKind::Andover);
            copy->AssignFrom(s);
            sites.Add(std::move(copy));
        }
    };
    QStringList errors;
    op->tellError = [&](const QString& text) { errors << text; };
    TVntDeviceDriver* host = openClient();
    TAndoverForm* hostWindow = window();
    ASSERT_NE(hostWindow, nullptr);
    ASSERT_NE(sites.Find(S("Plant")), nullptr);
    EXPECT_EQ(sites.Find(S("Plant"))->Comport, 0);

    // Connect from the list while the host holds the site: the operator joins its window.
    op->RequestConnect(*sites.Find(S("Plant")));
    EXPECT_TRUE(clock.runUntil([&] { return op->ConnectionCount() == 1; }, 5000));
    EXPECT_EQ(window(), hostWindow);
    EXPECT_GE(op->SlotOf(hostWindow), 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(S(" | ")).toStdString();
    EXPECT_EQ(run(host, {S("COMMAND=SITETIME")}).value(0), S("COMMANDSTATUS=TRUE"));

    // Both leave; the next Connect opens the site's line as the host did.
    answer = true;
    op->DisconnectActive();
    clients.clear();
    FlushDeletes();
    ASSERT_EQ(window(), nullptr);
    TAndoverForm* w = op->ConnectOperator(*sites.Find(S("Plant")));
    ASSERT_NE(w, nullptr) << errors.join(S(" | ")).toStdString();
    EXPECT_TRUE(w->LoggedOn);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(S(" | ")).toStdString();
    EXPECT_EQ(sites.Find(S("Plant"))->Comport, 1); // the list shows it from now on
}

TEST_F(OperatorConnect, ALineThatCannotBeHadIsRefusedWithItsReason) {
    QStringList errors;
    op->tellError = [&](const QString& text) { errors << text; };
    TSite other = plant();
    other.Description = S("Other");
    const struct {
        const char* name;
        int comport;
        bool otherOpen;
        QString expected;
    } cases[] = {
        {"no port chosen", 0, false,
         S("Plant has no COM port.\rChoose its port with Edit in the Site Database.")},
        {"a port held by another site", 1, true, S("COM1 is in use by the site Other.")},
        {"a port that does not exist", 7, false, S("COM7 is already in use or does not exist.")},
    };
    for (const auto& c : cases) {
        errors.clear();
        if (c.otherOpen) {
            ASSERT_NE(op->ConnectOperator(other), nullptr) << c.name;
        }
        TSite site = plant();
        site.Comport = c.comport;
        EXPECT_EQ(op->ConnectOperator(site), nullptr) << c.name;
        EXPECT_EQ(errors, QStringList{c.expected}) << c.name;
        EXPECT_EQ(window(), nullptr) << c.name;
    }
}
