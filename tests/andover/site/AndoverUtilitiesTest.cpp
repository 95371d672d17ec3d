// The Utilities tools: Load TrendDump Program (Infinity), Reset Comport and Clear XOFF (AC256).
#include "AndoverFixture.h"
#include "AndoverStrings.h"
#include "OperatorSettings.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

namespace vnt::test {
namespace {

// Helpers shared by the Infinity and AC256 fixtures. Fixture members are reached through `this->`
// because the base is a template parameter.
template <class Base> class UtilityTestT : public Base {
protected:
    // Writes TrendDump.Msk, the file the Load TrendDump Program tool reads, into the home folder.
    // A failed open ends only this helper, so the caller goes on.
    void writeProgram(const QByteArray& bytes) {
        QFile f(this->home.filePath(S("TrendDump.Msk")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Triggers an item of the Utilities menu by its action name.
    void trigger(const char* name) {
        // A missing action fails the test and skips the trigger.
        QAction* act = this->window()->terminalAction(QString::fromLatin1(name));
        ASSERT_NE(act, nullptr);
        act->trigger();
    }
    // Tool messages collected in the order shown, once watchMessages has been called.
    QStringList shown;
    void watchMessages() {
        // Replaces the message hook, so messages are recorded instead of shown. The hook stays on
        // the window for the rest of the test.
        this->window()->ShowToolMessage = [this](const QString& text) { shown << text; };
    }
};

using InfinityUtilities = UtilityTestT<AndoverFixture>;
using Ac256Utilities = UtilityTestT<Ac256Fixture>;

// A program the panel keeps as text; the panel name in three spellings of the marker.
const QByteArray kProgram = "BeginController : %PanelName%\r\n"
                            "Object : TrendDump\r\n"
                            "Type : InfinityProgram\r\n"
                            "Line 10 Print %PANELNAME% trend $ ^X #41\n"
                            "Line 20 Return %panelname%\r\n"
                            "EndObject\r\n"
                            "EndController\r\n"
                            "EndOfReload\r\n";

TEST_F(InfinityUtilities, TrendDumpIsAUtilityWithItsHint) {
    openClient();
    QAction* act = window()->terminalAction(S("LoadTrendDumpAct"));
    ASSERT_NE(act, nullptr);
    // In the Utilities submenu, where the history pages' error points the operator.
    EXPECT_TRUE(act->isVisible());
    EXPECT_TRUE(act->isEnabled());
    bool inUtilities = false;
    // Any menu of the window titled Utilities that holds the action will do.
    for (QMenu* menu : window()->findChildren<QMenu*>()) {
        inUtilities = inUtilities ||
                      (menu->title() == S("Utilities") && menu->actions().contains(act));
    }
    EXPECT_TRUE(inUtilities);
    EXPECT_EQ(act->text(), andover::text::LoadTrendDumpTitle);
    EXPECT_EQ(act->toolTip(), S("Load the program required to view history charts in to the panel."));
}

TEST_F(InfinityUtilities, TrendDumpTypesTheProgramWithThePanelNameIntoAReload) {
    openClient();
    writeProgram(kProgram);
    watchMessages();
    QString offered;
    int blockDepth = 0;
    // Stands in for the panel-name dialog. It records the offered name and the block depth, checks
    // that both other utilities are refused while it runs, and answers PLANT2.
    window()->AskTrendDumpPanel = [&](QString* name) {
        offered = *name;
        blockDepth = window()->blockDepth();
        // Another tool may not touch the line meanwhile.
        EXPECT_FALSE(window()->ResetComport());
        EXPECT_FALSE(window()->ClearXoff());
        *name = S("PLANT2");
        return true;
    };
    // The logon draws the command window with AHU7, the name the tool later offers.
    panel->panelName = S("AHU7");
    ASSERT_TRUE(window()->LogonFromTerminal()); // the command window drawn with that name
    panel->clearLogs();
    trigger("LoadTrendDumpAct");
    // The name offered is the one of the command window on the screen.
    EXPECT_EQ(offered, S("AHU7"));
    EXPECT_GT(blockDepth, 0);
    EXPECT_EQ(shown, QStringList{andover::text::TrendDumpSent});
    EXPECT_EQ(window()->blockDepth(), 0);

    QStringList typed;
    // Typed lines are compared trimmed, so leading or trailing spaces do not count.
    for (const QString& l : typedLines()) {
        typed << l.trimmed();
    }
    ASSERT_TRUE(typed.contains(S("Load -o -m")));
    // The program starts after the "Load -o -m" command, with an empty line first.
    const QStringList program = typed.mid(typed.indexOf(S("Load -o -m")) + 1);
    // Every spelling of %PanelName% becomes PLANT2, while "$ ^X #41" goes out as written.
    const QStringList expected{S(""),
                               S("BeginController : PLANT2"),
                               S("Object : TrendDump"),
                               S("Type : InfinityProgram"),
                               S("Line 10 Print PLANT2 trend $ ^X #41"),
                               S("Line 20 Return PLANT2"),
                               S("EndObject"),
                               S("EndController"),
                               S("EndOfReload")};
    EXPECT_EQ(program, expected);
    // The panel took the program as one of its objects.
    EXPECT_EQ(panel->counters().reloadErrors, 0);
    const auto it = panel->reloadedObjects.find({S("PLANT2"), S("TrendDump")});
    ASSERT_NE(it, panel->reloadedObjects.end());
    EXPECT_TRUE(it->second.contains(S("Line 10 Print PLANT2 trend $ ^X #41")));
}

TEST_F(InfinityUtilities, TrendDumpFailsOrIsRefusedWithoutTypingTheProgram) {
    openClient();
    watchMessages();
    struct Case {
        const char* name;
        bool file;
        QString panelName;
        QString text;
    };
    // Each case ends in one message and nothing typed. A missing or empty program file gives the
    // not-sent text; a panel name with a space, an "=", a control character or no text at all is
    // refused and quoted in the message.
    const std::vector<Case> cases{
        {"missing file", false, S("PLANT2"), andover::text::TrendDumpNotSent},
        {"empty file", true, S("PLANT2"), andover::text::TrendDumpNotSent},
        {"two words", true, S("PLANT2 X"), andover::text::TrendDumpBadPanel.arg(S("PLANT2 X"))},
        {"assignment", true, S("A=1"), andover::text::TrendDumpBadPanel.arg(S("A=1"))},
        {"control character", true, S("P\x1b" "1"),
         andover::text::TrendDumpBadPanel.arg(S("P\x1b" "1"))},
        {"empty", true, QString(), andover::text::TrendDumpBadPanel.arg(QString())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed each round, so the missing-file case finds none and the other cases get a fresh
        // file.
        QFile::remove(home.filePath(S("TrendDump.Msk")));
        if (c.file) {
            writeProgram(std::string_view(c.name) == "empty file" ? QByteArray() : kProgram);
        }
        // Set anew each round and captures the current case by reference.
        window()->AskTrendDumpPanel = [&](QString* name) {
            *name = c.panelName;
            return true;
        };
        shown.clear();
        panel->clearLogs();
        trigger("LoadTrendDumpAct");
        EXPECT_EQ(shown, QStringList{c.text});
        // On failure, the typed lines are printed joined with "|".
        EXPECT_TRUE(typedLines().isEmpty()) << typedLines().join(S("|")).toStdString();
        EXPECT_EQ(window()->blockDepth(), 0);
    }

    // Cancel: nothing typed, nothing shown.
    writeProgram(kProgram);
    // Cancelling the dialog ends the tool quietly.
    window()->AskTrendDumpPanel = [](QString*) { return false; };
    shown.clear();
    panel->clearLogs();
    trigger("LoadTrendDumpAct");
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(typedLines().isEmpty());
}

TEST_F(InfinityUtilities, APanelThatStartsNoReloadGetsNoProgramLines) {
    openClient();
    writeProgram(kProgram);
    watchMessages();
    window()->AskTrendDumpPanel = [](QString* name) {
        *name = S("PLANT2");
        return true;
    };
    // The panel gives no answer, so the reload never starts and the program lines are held back.
    panel->silent = true;
    panel->clearLogs();
    trigger("LoadTrendDumpAct");
    EXPECT_EQ(shown, QStringList{andover::text::TrendDumpNotSent});
    EXPECT_FALSE(typedLines().join(S("|")).contains(S("BeginController")));
    EXPECT_EQ(window()->blockDepth(), 0);
}

TEST_F(InfinityUtilities, AWindowReleasedWhileTheProgramGoesOutStopsTyping) {
    openClient();
    writeProgram(kProgram);
    watchMessages();
    window()->AskTrendDumpPanel = [](QString* name) {
        *name = S("PLANT2");
        return true;
    };
    // The host leaves as soon as the panel has started the reload.
    QObject watcher;
    bool closed = false;
    // Watches what the panel receives. Once a BeginController line has been typed, the clients are
    // cleared on a queued call, so the host leaves while the tool is still typing. `closed` makes
    // this happen only once.
    QObject::connect(panel.get(), &sim::TSimInfinityPanel::received, &watcher,
                     [&](const QByteArray&) {
                         if (!closed && typedLines().join(S("|")).contains(S("BeginController"))) {
                             closed = true;
                             QMetaObject::invokeMethod(
                                 qApp, [this] { this->clients.clear(); }, Qt::QueuedConnection);
                         }
                     });
    panel->clearLogs();
    // The QPointer turns null if the window is deleted, so the test can tell a freed window from a
    // released one.
    const QPointer<TAndoverForm> w(window());
    trigger("LoadTrendDumpAct");
    EXPECT_TRUE(closed);
    // Still alive (freed once no wait is on the stack), and released.
    TAndoverForm* released = w.data();
    EXPECT_TRUE(released != nullptr && released->isReleased());
    // Stopped this way, the tool shows no message.
    EXPECT_TRUE(shown.isEmpty());
    // Typing stopped before the end of the reload.
    for (const QString& l : typedLines()) {
        EXPECT_FALSE(l.contains(S("EndOfReload")));
    }
}

TEST_F(InfinityUtilities, TrendDumpWaitsWhileAHostsBackupHoldsThePanel) {
    TVntDeviceDriver* c = openClient();
    writeProgram(kProgram);
    // A small memory image for the backup to read, so BACKUPSTART begins and holds the panel.
    panel->memoryImage = sim::TSimInfinityPanel::MemoryImage(
        {S("BeginController : PANEL1"), S("EndController"), S("EndOfReload")});
    ASSERT_EQ(driverCommand(c, S("BACKUPSTART"), {S("BACKUPOBJECT=PANEL1")}).value(0),
              S("COMMANDSTATUS=TRUE"));
    bool asked = false;
    window()->AskTrendDumpPanel = [&](QString* name) {
        asked = true;
        *name = S("PANEL1");
        return true;
    };
    panel->clearLogs();
    trigger("LoadTrendDumpAct");
    // The tool is refused before it asks for a panel, and no "Load -o -m" is typed.
    EXPECT_FALSE(asked);
    EXPECT_EQ(window()->messagePanelText(), andover::text::ToolRefusedBackup);
    EXPECT_FALSE(typedLines().contains(S("Load -o -m")));
    // Ends the backup before the test closes.
    driverCommand(c, S("BACKUPABORT"));
}

TEST_F(Ac256Utilities, ResetComportReopensThePortAtTheSitesBaudRate) {
    openClient();
    TAndoverForm* w = window();
    ASSERT_TRUE(w->IsOnline());
    w->port()->setBaudRate(2400); // e.g. left by the temporary port settings
    bool closedSeen = false;
    QObject watcher; // the connections end with the test
    // Seeing the closed signal proves the port was really closed and opened again, not just left
    // open.
    QObject::connect(w->port(), &TComPort::closed, &watcher, [&] { closedSeen = true; });
    trigger("ResetComportAct");
    EXPECT_TRUE(closedSeen);
    EXPECT_TRUE(w->port()->isOpen());
    // Reopened at 9600 although the port had been set to 2400.
    EXPECT_EQ(w->port()->baudRate(), 9600);
    EXPECT_TRUE(w->IsOnline());
    EXPECT_EQ(w->blockDepth(), 0);
    // The line works: the operator logs on through it.
    EXPECT_TRUE(w->LogonFromTerminal());
}

TEST_F(Ac256Utilities, ResetComportReportsAPortThatWouldNotOpenAgain) {
    openClient();
    TAndoverForm* w = window();
    watchMessages();
    // Someone else takes the line while it is closed.
    TComPort thief;
    // Opened from the window port's closed signal, in the gap before the reopen, so it holds the
    // line when the window tries to open it again.
    thief.setComNumber(1);
    QObject watcher;
    QObject::connect(w->port(), &TComPort::closed, &watcher, [&] { thief.open(); });
    trigger("ResetComportAct");
    ASSERT_TRUE(thief.isOpen());
    // The window stays offline, with one message and a link-lost reason set.
    EXPECT_FALSE(w->port()->isOpen());
    EXPECT_FALSE(w->IsOnline());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(S("The port could not be opened again: "))) << shown[0].toStdString();
    EXPECT_FALSE(w->linkLostReason().isEmpty());
    EXPECT_EQ(w->blockDepth(), 0);
}

TEST_F(Ac256Utilities, ResetComportAndClearXoffWaitWhileAClientsCommandRuns) {
    TVntDeviceDriver* c = openClient();
    TAndoverForm* w = window();
    // Output flow control is turned on, so Clear XOFF would have something to change.
    w->port()->setSoftwareFlow(w->port()->softwareFlowIn(), true);
    bool closedSeen = false;
    QObject watcher; // the connections end with the test
    QObject::connect(w->port(), &TComPort::closed, &watcher, [&] { closedSeen = true; });
    // The command runs on the ticks, so it is still going when both tools are triggered.
    exec(c, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{OAT}{}{}")}); // runs on the ticks
    trigger("ResetComportAct");
    trigger("ClearXoffAct");
    // Both tools are refused: the port stays open, output flow control stays on and the busy text
    // is shown. The command then finishes normally.
    EXPECT_FALSE(closedSeen);
    EXPECT_TRUE(w->port()->softwareFlowOut());
    EXPECT_EQ(w->messagePanelText(), andover::text::ToolRefusedBusy);
    EXPECT_EQ(pollToEnd(c).value(0), S("COMMANDSTATUS=TRUE"));
}

TEST_F(Ac256Utilities, ClearXoffFreesOutputHeldByALostXoff) {
    openClient();
    TAndoverForm* w = window();
    // Output flow control must be on for an XOFF to hold the output.
    w->port()->setSoftwareFlow(w->port()->softwareFlowIn(), true);
    // The panel's XOFF arrives and its XON is lost.
    simPort->write(QByteArray(1, '\x13'));
    ticks(1);
    panel->clearLogs();
    // Written while the output is held, so nothing reaches the panel until Clear XOFF.
    w->port()->write("P OAT\r");
    ticks(5);
    EXPECT_TRUE(panel->lines().isEmpty());
    trigger("ClearXoffAct");
    // Clear XOFF leaves output flow control off, and the held line then goes out.
    EXPECT_FALSE(w->port()->softwareFlowOut());
    ticks(5);
    EXPECT_EQ(typedLines(), QStringList{S("P OAT")});
    EXPECT_EQ(w->blockDepth(), 0);
}

} // namespace
} // namespace vnt::test
