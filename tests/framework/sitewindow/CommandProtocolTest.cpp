// The command protocol between hosts and a site window, on virtual time: the order of the lock,
// owner and busy tests, the reply shapes, result and lock timeouts, Block, shared windows.
#include "SiteFixture.h"
#include "StringTable.h"

#include <vector>

using namespace vnt;
using namespace vnt::test;

namespace {


QStringList lockClient(const char* comment) {
    QStringList p{QStringLiteral("COMMAND=GETDATA"), QStringLiteral("DRIVERCOMMAND=LOCKCLIENT")};
    if (comment != nullptr) {
        p.append(QStringLiteral("LOCKCOMMENT=") + QString::fromLatin1(comment));
    }
    return p;
}

class CommandProtocol : public SiteFixture {
protected:
    CommandProtocol() {
        scripts[CmdSiteTime] = {3, QStringList{QStringLiteral("SITETIME=08:00")}, true, {}};
        scripts[CmdSiteStatus] = {1, QString(), false,
                                  QStringLiteral("Could not read data from panel.")};
        scripts[CmdPointGetValue] = {1,
                                     QStringList{QStringLiteral("A=1"), QStringLiteral("B=2"),
                                                 QStringLiteral("C=3"), QStringLiteral("D=4"),
                                                 QStringLiteral("E=5")},
                                     true,
                                     {}};
        scripts[CmdPointVerify] = {1, QString(), true, {}};
        scripts[CmdGetTrendData] = {1, QByteArray("\x01\x02\xff", 3), true, {}};
    }
};

} // namespace

TEST_F(CommandProtocol, VersionCheckDecidesWhetherASiteMayOpen) {
    struct Row {
        const char* version;
        bool accepted;
    };
    const Row rows[] = {{"1.7", true},   {"1.708", true}, {"1,7", true},
                        {"1.71", false}, {"1.6", false},  {"abc", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.version);
        TVntDeviceDriver* c = newClient();
        const bool answer = c->SetOptions(
            QStringList{QStringLiteral("VERSIONCHECK=") + QString::fromLatin1(r.version)});
        // A value that does not convert is as if the key were absent: true, nothing accepted.
        EXPECT_EQ(answer, r.accepted);
        const bool accepted = r.accepted && QString::fromLatin1(r.version) != QStringLiteral("abc");
        EXPECT_EQ(c->VersionAccepted(), accepted);
        EXPECT_EQ(c->OpenSite(QStringList{QStringLiteral("DESCRIPTION=V")}), accepted);
        release(c);
    }
}

TEST_F(CommandProtocol, DebugModeIgnoresVersionCheckAndNeedsASiteWindow) {
    TVntDeviceDriver* fresh = newClient();
    // No site window yet: there is no Block check box to consult.
    EXPECT_FALSE(fresh->SetOptions(QStringList{QStringLiteral("DEBUGMODE=TRUE")}));
    TVntDeviceDriver* c = openClient();
    EXPECT_TRUE(fresh->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.0")}) == false);
    EXPECT_TRUE(c->SetOptions(
        QStringList{QStringLiteral("DEBUGMODE=TRUE"), QStringLiteral("VERSIONCHECK=1.0")}));
    EXPECT_TRUE(mainForm->isMainWindowVisible());
    EXPECT_TRUE(c->SetOptions(QStringList{QStringLiteral("DEBUGMODE=toggle")}));
    EXPECT_FALSE(mainForm->isMainWindowVisible());
    EXPECT_TRUE(c->SetOptions(QStringList{QStringLiteral("DEBUGMODE=maybe")}));
    EXPECT_FALSE(mainForm->isMainWindowVisible());
}

TEST_F(CommandProtocol, CommandRunsFromTheTickAndIsCollectedOnce) {
    TVntDeviceDriver* c = openClient();
    EXPECT_EQ(exec(c, cmd("SITETIME")),
              (QStringList{QStringLiteral("COMMANDSTATUS=Reading Site Time..."), QString()}));
    EXPECT_EQ(poll(c).value(0), QStringLiteral("COMMANDSTATUS=Reading Site Time..."));
    // The owner asking for something else before collecting is told to wait.
    EXPECT_EQ(exec(c, cmd("SITESTATUS")).value(0), kWaiting);
    ticks(3);
    EXPECT_EQ(poll(c), (QStringList{kTrue, QStringLiteral("COMMAND=COMMANDSTATUS"), QString(),
                                    QStringLiteral("SITETIME=08:00")}));
    // Collected: nothing is owned any more.
    EXPECT_EQ(poll(c), (QStringList{kFalse, QString()}));
}

TEST_F(CommandProtocol, ReplyShapes) {
    TVntDeviceDriver* c = openClient();
    // Five result entries: bounds 0..7.
    exec(c, cmd("POINTGETVALUE"));
    const QStringList five = pollToEnd(c);
    ASSERT_EQ(five.size(), 8);
    EXPECT_EQ(five.mid(3),
              (QStringList{QStringLiteral("A=1"), QStringLiteral("B=2"), QStringLiteral("C=3"),
                           QStringLiteral("D=4"), QStringLiteral("E=5")}));
    // No array: four elements, the last one empty.
    exec(c, cmd("POINTVERIFY"));
    EXPECT_EQ(pollToEnd(c),
              (QStringList{kTrue, QStringLiteral("COMMAND=COMMANDSTATUS"), QString(), QString()}));
    // A byte array is the whole answer, bare.
    exec(c, cmd("GETTRENDDATA"));
    EXPECT_EQ(pollToEnd(c), QStringList{QStringLiteral("bytes:0102ff")});
    // Failure: the short reply with the error text.
    exec(c, cmd("SITESTATUS"));
    EXPECT_EQ(
        pollToEnd(c),
        (QStringList{kFalse, QStringLiteral("COMMANDERROR=Could not read data from panel.")}));
    // Polling with nothing owned still shows the error text the window holds.
    EXPECT_EQ(
        poll(c),
        (QStringList{kFalse, QStringLiteral("COMMANDERROR=Could not read data from panel.")}));
    // Unknown and unsupported commands.
    EXPECT_EQ(exec(c, cmd("NOSUCH")).value(0), kFalse);
    exec(c, cmd("GETSCHEDULE"));
    EXPECT_EQ(pollToEnd(c),
              (QStringList{kFalse, QStringLiteral("COMMANDERROR=Command not supported")}));
}

TEST_F(CommandProtocol, ObjectWithoutSiteWindow) {
    TVntDeviceDriver* c = newClient();
    EXPECT_EQ(exec(c, cmd("SITETIME")), (QStringList{kFalse, QString(), QString()}));
    EXPECT_EQ(flat(c->SendPointsList(QStringList{QStringLiteral("COMMAND=SENDPOINTSLIST")})),
              (QStringList{kFalse, QString(), QString()}));
    EXPECT_TRUE(c->CloseSite({}));
}

TEST_F(CommandProtocol, SecondClientWaitsWhileTheFirstOwnsTheWindow) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    ASSERT_EQ(mainForm->siteWindows().size(), 1);
    EXPECT_EQ(window()->ClientList.size(), 2);
    exec(a, cmd("SITETIME"));
    EXPECT_EQ(exec(b, cmd("SITESTATUS")), (QStringList{kWaiting, QString()}));
    EXPECT_EQ(poll(b).value(0), kWaiting);
    ticks(3);
    EXPECT_EQ(poll(b).value(0), kWaiting); // a's result waits for a
    EXPECT_EQ(pollToEnd(a).value(0), kTrue);
    EXPECT_EQ(exec(b, cmd("SITETIME")).value(0),
              QStringLiteral("COMMANDSTATUS=Reading Site Time..."));
}

TEST_F(CommandProtocol, UncollectedResultIsDroppedAfter150Ticks) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    exec(a, cmd("POINTVERIFY")); // ends at once; the 150-tick countdown starts
    ticks(149);
    EXPECT_EQ(exec(b, cmd("SITETIME")).value(0), kWaiting);
    ticks(1);
    EXPECT_EQ(exec(b, cmd("SITETIME")).value(0),
              QStringLiteral("COMMANDSTATUS=Reading Site Time..."));
    EXPECT_EQ(poll(a).value(0), kWaiting); // b owns the window now
}

TEST_F(CommandProtocol, LockKeepsOtherClientsOutAndLapsesAfter300Ticks) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    exec(a, lockClient("Backup in progress"));
    EXPECT_EQ(pollToEnd(a).value(0), kTrue);
    EXPECT_EQ(exec(b, cmd("SITETIME")),
              (QStringList{kLocked, QStringLiteral("COMMANDERROR=Backup in progress")}));
    // The lock owner works on; every completed operation restarts the lapse.
    exec(a, cmd("POINTVERIFY"));
    EXPECT_EQ(pollToEnd(a).value(0), kTrue);
    ticks(298);
    EXPECT_EQ(exec(b, cmd("SITETIME")).value(0), kLocked);
    // A second lock while locked fails.
    exec(a, lockClient("again"));
    EXPECT_EQ(pollToEnd(a).value(0), kFalse);
    ticks(300);
    EXPECT_EQ(exec(b, cmd("SITETIME")).value(0),
              QStringLiteral("COMMANDSTATUS=Reading Site Time..."));
}

TEST_F(CommandProtocol, LockWithoutCommentAndUnlock) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    exec(a, lockClient(nullptr));
    pollToEnd(a);
    EXPECT_EQ(exec(b, cmd("SITETIME")),
              (QStringList{kLocked, QStringLiteral("COMMANDERROR=locked to one computer")}));
    // The lock is tested before the owner: b is LOCKED, not told to wait, while a runs a command.
    exec(a, cmd("SITETIME"));
    EXPECT_EQ(poll(b).value(0), kLocked);
    pollToEnd(a);
    exec(a, QStringList{QStringLiteral("COMMAND=GETDATA"),
                        QStringLiteral("DRIVERCOMMAND=unlockclient")});
    EXPECT_EQ(pollToEnd(a).value(0), kTrue);
    EXPECT_EQ(exec(b, cmd("SITETIME")).value(0),
              QStringLiteral("COMMANDSTATUS=Reading Site Time..."));
}

TEST_F(CommandProtocol, DriverCommandDispatch) {
    TVntDeviceDriver* a = openClient();
    struct Row {
        const char* sub;
        const char* reply0;
        const char* reply1;
    };
    const Row rows[] = {
        {"BACKUPSTART", "COMMANDSTATUS=FALSE", "COMMANDERROR=Command not supported"},
        {"RESTOREABORT", "COMMANDSTATUS=FALSE", "COMMANDERROR=Command not supported"},
        {"SENDCOMMAND", "COMMANDSTATUS=FALSE", "COMMANDERROR=Command not supported"},
        {"NOSUCHTHING", "COMMANDSTATUS=FALSE", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sub);
        exec(a, QStringList{QStringLiteral("COMMAND=GETDATA"),
                            QStringLiteral("DRIVERCOMMAND=") + QString::fromLatin1(r.sub)});
        EXPECT_EQ(pollToEnd(a),
                  (QStringList{QString::fromLatin1(r.reply0), QString::fromLatin1(r.reply1)}));
    }
    // SENDCOMMAND refuses while the site is locked.
    exec(a, lockClient("mine"));
    pollToEnd(a);
    exec(a, QStringList{QStringLiteral("COMMAND=GETDATA"),
                        QStringLiteral("DRIVERCOMMAND=SENDCOMMAND")});
    EXPECT_EQ(
        pollToEnd(a),
        (QStringList{kFalse, QStringLiteral("COMMANDERROR=Driver is in use by another client")}));
    // A successful sub-command answers the four-entry result array.
    exec(a, QStringList{QStringLiteral("COMMAND=GETDATA"),
                        QStringLiteral("DRIVERCOMMAND=UNLOCKCLIENT")});
    EXPECT_EQ(pollToEnd(a).size(), 7);
}

TEST_F(CommandProtocol, BlockLocksEveryClientOut) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    window()->SetBlock(true);
    const QStringList locked{kLocked, QStringLiteral("COMMANDERROR=being accessed via Debug Mode")};
    EXPECT_EQ(exec(a, cmd("SITETIME")), locked);
    EXPECT_EQ(exec(b, cmd("COMMANDSTATUS")), locked);
    EXPECT_FALSE(a->CloseSite({}));
    EXPECT_FALSE(b->OpenSite(QStringList{QStringLiteral("DESCRIPTION=North")}));
    // DEBUGMODE requests are ignored while blocked.
    EXPECT_TRUE(a->SetOptions(QStringList{QStringLiteral("DEBUGMODE=TRUE")}));
    EXPECT_FALSE(mainForm->isMainWindowVisible());
    // The block lock does not lapse.
    ticks(400);
    EXPECT_EQ(exec(a, cmd("SITETIME")), locked);
    window()->SetBlock(false);
    EXPECT_EQ(exec(a, cmd("SITETIME")).value(0),
              QStringLiteral("COMMANDSTATUS=Reading Site Time..."));
}

TEST_F(CommandProtocol, BlocksNestAndPutBackWhatWasInForce) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    ScriptedSiteForm* w = window();
    exec(a, lockClient("mine"));
    pollToEnd(a);
    const QStringList blocked{kLocked, QStringLiteral("COMMANDERROR=being accessed via Debug Mode")};
    // The box by hand, then a tool of the window on top of it.
    w->SetBlock(true);
    ASSERT_TRUE(w->BlockForTerminal());
    EXPECT_EQ(w->blockDepth(), 2);
    EXPECT_EQ(exec(a, cmd("SITETIME")), blocked); // even the lock holder
    ticks(400);                                   // no lock lapses under a block
    w->UnblockForTerminal();
    EXPECT_TRUE(w->blockChecked()); // the box is still ticked
    EXPECT_EQ(exec(b, cmd("SITETIME")), blocked);
    w->SetBlock(false);
    // A's lock is back with its reason and full time, and A alone may work.
    EXPECT_EQ(exec(b, cmd("SITETIME")),
              (QStringList{kLocked, QStringLiteral("COMMANDERROR=mine")}));
    EXPECT_EQ(exec(a, cmd("SITETIME")).value(0),
              QStringLiteral("COMMANDSTATUS=Reading Site Time..."));
    ticks(3);
    EXPECT_EQ(pollToEnd(a).value(3), QStringLiteral("SITETIME=08:00"));
}

TEST_F(CommandProtocol, AResultWaitingForCollectionSurvivesABlock) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    ScriptedSiteForm* w = window();
    exec(a, cmd("SITETIME"));
    ticks(3); // done, not collected
    ASSERT_TRUE(w->BlockForTerminal());
    // The operator's own work changes the window's result meanwhile.
    w->ResultData = QStringList{QStringLiteral("SITETIME=99:99")};
    w->SetStatusText(QStringLiteral("operator"));
    ticks(TSiteForm::kResultTimeoutTicks + 10);
    w->UnblockForTerminal();
    EXPECT_EQ(exec(b, cmd("SITETIME")), (QStringList{kWaiting, QString()}));
    EXPECT_EQ(poll(a), (QStringList{kTrue, QStringLiteral("COMMAND=COMMANDSTATUS"), QString(),
                                    QStringLiteral("SITETIME=08:00")}));
}

TEST_F(CommandProtocol, BlockIsRefusedWhileAClientsCommandRuns) {
    TVntDeviceDriver* a = openClient();
    ScriptedSiteForm* w = window();
    exec(a, cmd("SITETIME"));
    ticks(1); // the handler is running
    EXPECT_FALSE(w->BlockForTerminal());
    w->SetBlock(true);
    EXPECT_FALSE(w->blockChecked());
    EXPECT_EQ(w->blockDepth(), 0);
    ticks(3);
    EXPECT_EQ(pollToEnd(a).value(3), QStringLiteral("SITETIME=08:00"));
    EXPECT_TRUE(w->BlockForTerminal());
    w->UnblockForTerminal();
}

TEST_F(CommandProtocol, WhatAClientLeftDuringABlockIsNotHandedBack) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    TVntDeviceDriver* c = openClient();
    ScriptedSiteForm* w = window();
    exec(a, lockClient("mine"));
    pollToEnd(a);
    exec(b, cmd("SITETIME")); // refused: locked
    ASSERT_TRUE(w->BlockForTerminal());
    a->CloseSite({});
    release(a);
    w->UnblockForTerminal();
    EXPECT_FALSE(w->locked());
    EXPECT_EQ(exec(c, cmd("SITETIME")).value(0),
              QStringLiteral("COMMANDSTATUS=Reading Site Time..."));
    ticks(3);
    EXPECT_EQ(pollToEnd(c).value(3), QStringLiteral("SITETIME=08:00"));
    EXPECT_EQ(pollToEnd(b), (QStringList{kFalse, QString()}));
}

TEST_F(CommandProtocol, BusyWindowRefusesNewCommandsInTheModbusDriver) {
    TVntDeviceDriver* a = openClient();
    window()->SetPendingOperation(OpConnectDirect); // an internal operation in progress
    EXPECT_EQ(exec(a, cmd("SITETIME")), (QStringList{kWaiting, QString()}));
}

TEST_F(CommandProtocol, TwoClientsShareOneWindowAndCloseInTurn) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    ScriptedSiteForm* w = window();
    ASSERT_TRUE(w->Connected);
    // With two attached, closing is done at once and the link stays up.
    EXPECT_TRUE(a->CloseSite({}));
    EXPECT_EQ(pollToEnd(a).value(0), kTrue);
    EXPECT_TRUE(w->Connected);
    EXPECT_EQ(w->disconnects, 0);
    release(a);
    ASSERT_EQ(window(), w);
    // The last one disconnects.
    EXPECT_TRUE(b->CloseSite({}));
    EXPECT_EQ(pollToEnd(b).value(0), kTrue);
    EXPECT_EQ(w->disconnects, 1);
    EXPECT_FALSE(w->Connected);
    release(b);
    EXPECT_EQ(window(), nullptr);
    EXPECT_TRUE(mainForm->siteWindows().isEmpty());
    // The next OpenSite makes a new window.
    openClient();
    EXPECT_NE(window(), nullptr);
}

TEST_F(CommandProtocol, ReleasedOwnerFreesItsLockAndCommandAtOnce) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    exec(a, lockClient("held"));
    pollToEnd(a);
    exec(a, cmd("SITETIME")); // three ticks of work
    release(a);               // the host went away mid-command
    // The lock went with its owner. The handler finishes under a placeholder owner that no
    // client inherits, not even one allocated where the old one lived.
    TVntDeviceDriver* c = newClient();
    c->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
    ASSERT_TRUE(c->OpenSite(QStringList{QStringLiteral("DESCRIPTION=North")}));
    EXPECT_EQ(poll(c).value(0), kWaiting);
    EXPECT_EQ(exec(b, cmd("SITETIME")).value(0), kWaiting);
    ticks(2); // the handler ends; its result is dropped at once, and c's open runs
    EXPECT_EQ(poll(c).value(0), kTrue);
    EXPECT_EQ(exec(b, cmd("SITETIME")).value(0),
              QStringLiteral("COMMANDSTATUS=Reading Site Time..."));
}

TEST_F(CommandProtocol, OfflineSiteOpensAndClosesAtOnce) {
    TVntDeviceDriver* c = newClient();
    c->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
    ASSERT_TRUE(c->OpenSite(
        QStringList{QStringLiteral("DESCRIPTION=North"), QStringLiteral("OFFLINE=TRUE")}));
    EXPECT_EQ(poll(c).value(0), kTrue);
    EXPECT_EQ(window()->windowTitle(), QStringLiteral("North (Offline Mode)"));
    EXPECT_TRUE(c->CloseSite({}));
    EXPECT_EQ(poll(c).value(0), kTrue);
    EXPECT_FALSE(window()->Connected);
}

TEST_F(CommandProtocol, OpenResultNobodyCollectsIsDropped) {
    TVntDeviceDriver* a = newClient();
    a->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
    ASSERT_TRUE(a->OpenSite(
        QStringList{QStringLiteral("DESCRIPTION=North"), QStringLiteral("OFFLINE=TRUE")}));
    TVntDeviceDriver* b = openClient();
    (void)b;
    ticks(151);
    EXPECT_EQ(exec(b, cmd("SITETIME")).value(0),
              QStringLiteral("COMMANDSTATUS=Reading Site Time..."));
}

TEST_F(CommandProtocol, PanelTypeWithoutWindowClassRefusesTheSite) {
    TVntDeviceDriver* c = newClient();
    c->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
    EXPECT_FALSE(c->OpenSite(
        QStringList{QStringLiteral("DESCRIPTION=North"), QStringLiteral("PANELTYPE=1")}));
    EXPECT_TRUE(mainForm->siteWindows().isEmpty());
    EXPECT_EQ(c->Site().PanelTypeID, QStringLiteral("Continuum"));
}

TEST_F(CommandProtocol, RemoteClientCountFollowsOpenAndRelease) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* local =
        openClient(QStringLiteral("North"), {QStringLiteral("LOCALCLIENT=TRUE")});
    (void)local;
    EXPECT_EQ(window()->RemoteClientCount, 1);
    // A repeated OpenSite of the same client is still one remote client.
    a->OpenSite(QStringList{QStringLiteral("DESCRIPTION=North")});
    pollToEnd(a);
    EXPECT_EQ(window()->RemoteClientCount, 1);
    release(a);
    EXPECT_EQ(window()->RemoteClientCount, 0);
}

TEST_F(CommandProtocol, PollerRunsOnlyWhenNothingIsPendingOrLocked) {
    TVntDeviceDriver* a = openClient();
    ScriptedSiteForm* w = window();
    const int steps = w->pollerSteps;
    ticks(5);
    EXPECT_EQ(w->pollerSteps, steps + 5);
    const int resets = w->pollerResets;
    exec(a, cmd("SITETIME")); // starts at once, then pending for two more ticks
    ticks(1);
    EXPECT_EQ(w->pollerResets, resets + 1);
    EXPECT_EQ(w->pollerSteps, steps + 5);
}

TEST_F(CommandProtocol, SendPointsListRefusesOtherCommands) {
    TVntDeviceDriver* a = openClient();
    EXPECT_EQ(flat(a->SendPointsList(
                  QStringList{QStringLiteral("COMMAND=GETDATA"), QStringLiteral("POINT0={a}{1}")})),
              (QStringList{kFalse, QString(), QString()}));
    EXPECT_EQ(window()->PointTable.size(), 0);
}

// --- Points lists ---------------------------------------------------------------------------

class PointsList : public SiteFixture {};

TEST_F(PointsList, StopsAtTheFirstMissingOrEmptyEntry) {
    TVntDeviceDriver* a = openClient();
    const QStringList reply = flat(a->SendPointsList(
        QStringList{QStringLiteral("COMMAND=SENDPOINTSLIST"), QStringLiteral("POINT0={T1}{40001}"),
                    QStringLiteral("POINT1={T2}{40002}"), QStringLiteral("POINT3={T4}{40004}")}));
    EXPECT_EQ(reply, (QStringList{kTrue, QString(), QString()}));
    EXPECT_EQ(a->PointsList(),
              (QStringList{QStringLiteral("{T1}{40001}"), QStringLiteral("{T2}{40002}")}));
    ASSERT_EQ(window()->PointTable.size(), 2);
    EXPECT_EQ(window()->PointTable[0].first, QStringLiteral("40001"));
    a->SendPointsList(QStringList{QStringLiteral("COMMAND=SENDPOINTSLIST"),
                                  QStringLiteral("POINT0="), QStringLiteral("POINT1={T2}{40002}")});
    EXPECT_TRUE(window()->PointTable.isEmpty());
}

TEST_F(PointsList, EntriesAreFoundByTheirExactKeyInAnyOrder) {
    TVntDeviceDriver* a = openClient();
    struct Row {
        std::vector<const char*> entries; // after COMMAND=SENDPOINTSLIST
        std::vector<const char*> expected;
    };
    const auto texts = [](const std::vector<const char*>& in) {
        QStringList out;
        for (const char* s : in) {
            out.append(QString::fromLatin1(s));
        }
        return out;
    };
    const Row rows[] = {
        // Keys may come in any order; the list is read from POINT0 up.
        {{"POINT2={c}{3}", "POINT0={a}{1}", "POINT1={b}{2}"}, {"{a}{1}", "{b}{2}", "{c}{3}"}},
        // The first of two entries under one key wins.
        {{"POINT0={a}{1}", "POINT0={x}{9}", "POINT1={b}{2}"}, {"{a}{1}", "{b}{2}"}},
        // Only POINTn written as a host writes it counts: these are not POINT1, so the list
        // ends after POINT0.
        {{"POINT0={a}{1}", "POINT01={b}{2}", "POINT+1={b}{2}", "point1={b}{2}", "POINT 1={b}{2}",
          "POINT1x={b}{2}", "POINT={b}{2}"},
         {"{a}{1}"}},
        // A value keeps every '=' after the first.
        {{"POINT0={a=b}{1=2}"}, {"{a=b}{1=2}"}},
        // A number past the end of the list, or too large for any list, is never reached.
        {{"POINT0={a}{1}", "POINT99999999999999999999={b}{2}"}, {"{a}{1}"}},
        {{"POINT1={b}{2}"}, {}},
    };
    for (const Row& row : rows) {
        const QStringList entries = texts(row.entries);
        SCOPED_TRACE(entries.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(flat(a->SendPointsList(QStringList{QStringLiteral("COMMAND=SENDPOINTSLIST")} +
                                         entries)),
                  (QStringList{kTrue, QString(), QString()}));
        EXPECT_EQ(a->PointsList(), texts(row.expected));
        EXPECT_EQ(window()->PointTable.size(), static_cast<qsizetype>(row.expected.size()));
    }
    // The list as a list of variants reads the same; an element that is not text refuses the
    // whole list and leaves the client without one.
    EXPECT_EQ(flat(a->SendPointsList(QVariantList{QStringLiteral("COMMAND=SENDPOINTSLIST"),
                                                  QStringLiteral("POINT0={a}{1}")})),
              (QStringList{kTrue, QString(), QString()}));
    EXPECT_EQ(a->PointsList(), QStringList{QStringLiteral("{a}{1}")});
    EXPECT_EQ(flat(a->SendPointsList(QVariantList{QStringLiteral("COMMAND=SENDPOINTSLIST"),
                                                  QStringLiteral("POINT0={a}{1}"),
                                                  QVariantList{QStringLiteral("POINT1={b}{2}")}})),
              (QStringList{kFalse, QString(), QString()}));
    EXPECT_TRUE(a->PointsList().isEmpty());
}

// Point strings are text of any script: names and addresses outside ASCII come back as sent,
// and the address is the key.
TEST_F(PointsList, KeepsPointStringsOfAnyScript) {
    TVntDeviceDriver* a = openClient();
    const QStringList sent{QStringLiteral("{Vorlauf Temperatur °C}{Kessel-Süd}"),
                           QString::fromUtf8("{\xe6\xb8\xa9\xe5\xba\xa6}{\xe2\x82\xac" "1}"),
                           QString::fromUtf8("{\xf0\x9f\x8c\xa1}{\xf0\x9f\x94\xa5}{extra}"),
                           QStringLiteral("no braces"), QStringLiteral("{only a name}")};
    QStringList entries{QStringLiteral("COMMAND=SENDPOINTSLIST")};
    for (qsizetype i = 0; i < sent.size(); ++i) {
        entries.append(QStringLiteral("POINT%1=").arg(i) + sent[i]);
    }
    EXPECT_EQ(flat(a->SendPointsList(entries)), (QStringList{kTrue, QString(), QString()}));
    EXPECT_EQ(a->PointsList(), sent);
    EXPECT_EQ(a->PointsList().toStringList(), sent);
    QStringList iterated;
    for (const QString& s : a->PointsList()) {
        iterated.append(s);
    }
    EXPECT_EQ(iterated, sent);
    ASSERT_EQ(window()->PointTable.size(), 3); // the two without an address are no points
    EXPECT_EQ(window()->PointTable[0].first, QStringLiteral("Kessel-Süd"));
    EXPECT_EQ(window()->PointTable[1].first, QString::fromUtf8("\xe2\x82\xac" "1"));
    EXPECT_EQ(window()->PointTable[2].first, QString::fromUtf8("\xf0\x9f\x94\xa5"));
}

// One call carries at most 65,535 points over the bus; a site holds more when they come from
// several clients, its table being the union of their lists.
TEST_F(PointsList, ASiteHoldsMoreThanOneListFromSeveralClients) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    const auto list = [](int first, int count) {
        QStringList l{QStringLiteral("COMMAND=SENDPOINTSLIST")};
        l.reserve(count + 1);
        for (int i = 0; i < count; ++i) {
            l.append(QStringLiteral("POINT%1={P}{%2}").arg(i).arg(first + i));
        }
        return l;
    };
    EXPECT_EQ(flat(a->SendPointsList(list(0, 65535))), (QStringList{kTrue, QString(), QString()}));
    EXPECT_EQ(flat(b->SendPointsList(list(65535, 65535))),
              (QStringList{kTrue, QString(), QString()}));
    ASSERT_EQ(window()->PointTable.size(), 131070);
    EXPECT_EQ(window()->PointTable[65535].first, QStringLiteral("65535"));
    EXPECT_EQ(window()->PointTable.indexOf(QStringLiteral("131069")), 131069);
}

TEST_F(PointsList, MergesClientsAndKeepsValuesAcrossRebuilds) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    a->SendPointsList(QStringList{QStringLiteral("COMMAND=SENDPOINTSLIST"),
                                  QStringLiteral("POINT0={T1}{40001}"),
                                  QStringLiteral("POINT1={T2}{40002}")});
    TPointData* p = window()->PointTable.find(QStringLiteral("40002"));
    ASSERT_NE(p, nullptr);
    p->Value = QStringLiteral("21.5");
    p->HasValue = true;
    p->FailCount = 2;
    p->Selected = true;
    window()->PointTableRebuilt = false;
    // b sends the same point under another name, a point without key, and one of its own.
    b->SendPointsList(QStringList{
        QStringLiteral("COMMAND=SENDPOINTSLIST"), QStringLiteral("POINT0={Other}{40002}"),
        QStringLiteral("POINT1={nokey}"), QStringLiteral("POINT2={T3}{30001}")});
    const TPointTable& t = window()->PointTable;
    ASSERT_EQ(t.size(), 3);
    EXPECT_EQ(t[0].first, QStringLiteral("40001"));
    EXPECT_EQ(t[1].first, QStringLiteral("40002"));
    EXPECT_EQ(t[2].first, QStringLiteral("30001"));
    EXPECT_EQ(t[1].second.Value, QStringLiteral("21.5"));
    EXPECT_TRUE(t[1].second.HasValue);
    EXPECT_EQ(t[1].second.FailCount, 0); // a new list means a new try for every point
    EXPECT_FALSE(t[1].second.Selected); // only the value fields carry over
    EXPECT_TRUE(window()->PointTableRebuilt);
    // a drops its list: b's points remain, 40002 with its value.
    a->SendPointsList(QStringList{QStringLiteral("COMMAND=SENDPOINTSLIST")});
    ASSERT_EQ(t.size(), 2);
    EXPECT_EQ(t[0].first, QStringLiteral("40002"));
    EXPECT_EQ(t[0].second.Value, QStringLiteral("21.5"));
}

TEST(SplitPointEntry, Fields) {
    struct Row {
        const char* text;
        const char* first;
        const char* second;
    };
    const Row rows[] = {{"{T1}{40001}", "T1", "40001"},
                        {"{T1}{40001}{extra}", "T1", "40001"},
                        {"{T1}", "T1", ""},
                        {"{T1", "", ""},
                        {"T1}{4}", "4", ""},
                        {"", "", ""},
                        {"{}{x}", "", "x"},
                        {"{a}b{c}", "a", "c"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const auto f = TSiteForm::SplitPointEntry(QString::fromLatin1(r.text));
        EXPECT_EQ(f.first, QString::fromLatin1(r.first));
        EXPECT_EQ(f.second, QString::fromLatin1(r.second));
    }
}

TEST_F(CommandProtocol, ReleasedWindowTakesNoNewClientsBeforeItIsDeleted) {
    TVntDeviceDriver* a = openClient();
    ScriptedSiteForm* old = window();
    clients.clear(); // the last client goes while the site is connected; deletion is pending
    TVntDeviceDriver* b = openClient();
    EXPECT_NE(window(), nullptr);
    EXPECT_NE(window(), old);
    flushDeletes();
    EXPECT_NE(b->SiteWindow(), nullptr);
    EXPECT_EQ(poll(b), (QStringList{kFalse, QString()}));
    (void)a;
}
