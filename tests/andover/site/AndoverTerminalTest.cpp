// The operator's side of the Andover window on the simulated panels: keys through the real
// terminal widget, macros, recall, paste, capture, daily log, printer log, Block and the
// baud-rate search.
#include "AndoverFixture.h"
#include "AndoverStrings.h"
#include "Dialogs.h"
#include "KeyboardMacros.h"
#include "OperatorSettings.h"
#include "PrinterLog.h"
#include "TerminalOps.h"
#include "TerminalWidget.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

namespace vnt::test {
namespace {

// Drives the Andover terminal window against simulated Infinity and AC256 panels through real key
// events, then checks the bytes the panel received, the files written for capture, the daily log
// and the printer log, and the window's own state. The fixture template opens the site for a host
// client, hands the window one TOperatorSettings held by the fixture, and empties the panel's logs
// so each test sees only its own traffic. Operator dialogs are replaced by lambdas assigned to the
// window (ChooseCaptureFile, AskCaptureExists, PickRecallLine), so no modal box blocks a test.
// gatePanel and BaudSearchT rebuild the panel behind a link that passes bytes only at one port
// rate, to exercise the baud-rate search. kPf4 holds the bytes the Infinity window sends for a
// macro's [F4] token, as the first macro test asserts.
const QByteArray kPf4("\x1BOS");

// Templated on the panel type so the same helpers serve the Infinity and AC256 fixtures. Windows
// are given a pointer into the fixture's own settings member, so every window must drop that
// pointer before the fixture is destroyed.
template <class TPanel> class TerminalFixtureT : public AndoverFixtureT<TPanel> {
protected:
    using Base = AndoverFixtureT<TPanel>;

    // Dialogs stay off for the whole test and are switched back on in TearDown, so the next
    // fixture starts with them enabled.
    void SetUp() override { SetDialogsEnabled(false); }
    void TearDown() override {
        SetDialogsEnabled(true);
        // The settings go before the windows: no window may keep them.
        for (TSiteForm* w : this->mainForm->siteWindows()) {
            // Only Andover forms carry operator settings, so other kinds of site window are
            // skipped.
            if (auto* a = qobject_cast<TAndoverForm*>(w)) {
                a->SetOperatorSettings(nullptr);
            }
        }
    }

    // Opens the site for a host client and hands the window our settings.
    TAndoverForm* openWindow(const QStringList& extra = {}) {
        // The extra keys, such as PASSWORD=..., go into the site record the client opens.
        this->openClient(this->siteKeys(extra));
        TAndoverForm* w = this->window();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and this helper
        // returns a pointer; callers that need a window assert on the result themselves.
        EXPECT_NE(w, nullptr);
        if (w != nullptr) {
            w->SetOperatorSettings(&settings);
            // Clearing after the window is set up keeps the opening traffic out of what received()
            // later reports.
            this->panel->clearLogs();
        }
        return w;
    }
    andover::TTerminalWidget* term() { return this->window()->terminal(); }
    // A key press, then what the window's key left for the event loop (its work runs after the
    // key was delivered).
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // Qt::Key(k) turns the int back into the key enum that QTest expects.
        QTest::keyClick(term(), Qt::Key(k), mods);
        // Without this flush, work the window posted while handling the key would not yet have run
        // when the test checks the result.
        QCoreApplication::sendPostedEvents();
    }
    // No flush here: received() ticks the loop before it reads the panel's log.
    void typeText(const QString& text) { QTest::keyClicks(term(), text); }
    // Shows the main window with the terminal focused, so window shortcuts are live.
    void focusTerminal() {
        this->mainForm->show();
        QApplication::setActiveWindow(this->mainForm.get());
        term()->setFocus();
        QCoreApplication::processEvents();
    }
    // What the panel received so far (typed bytes reach it on the next pass of the loop).
    QByteArray received() {
        // Typed bytes are delivered on the next pass, so one tick is needed before the panel's log
        // is complete.
        this->ticks(1);
        return this->panel->byteLog();
    }
    void clearReceived() {
        this->ticks(1);
        this->panel->clearLogs();
    }
    QString capturePath(const QString& name) const {
        // Every capture and daily-log file of the site lives in this folder under the test's home.
        return this->home.filePath(S("Sites/[Plant]/Captures/") + name);
    }
    static QByteArray readAll(const QString& path) {
        QFile f(path);
        // A file that cannot be opened reads as empty, so a missing file compares equal to an
        // empty QByteArray.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Shared by every window the test opens; it outlives them only because TearDown detaches it
    // first.
    andover::TOperatorSettings settings;
};

using TerminalFixture = TerminalFixtureT<sim::TSimInfinityPanel>;
using Ac256TerminalFixture = TerminalFixtureT<sim::TSimAc256Panel>;

// --- Macros -------------------------------------------------------------------------------------

TEST_F(TerminalFixture, AMacroTypesItsTextAndKeysAndThePanelRunsIt) {
    // In the macro text, ^M becomes a carriage return and [F4] becomes kPf4, as the next
    // assertions check. Macro 10 lives in set 2, so it plays only once set 2 is selected.
    settings.Options.GlobalSet(1)->SetMacro(1, {S("Dat"), S("P DAT^M[F4]")});
    settings.Options.GlobalSet(2)->SetMacro(10, {S("Oat"), S("P OAT^M")});
    TAndoverForm* w = openWindow();
    key(Qt::Key_1, Qt::AltModifier);
    // The macro has finished by the time the key returns, so no local activity is left counted.
    EXPECT_EQ(w->LocalActivity, 0);
    EXPECT_TRUE(received().startsWith(QByteArray("P DAT\r") + kPf4)) << received().toStdString();
    // The macro's line is filed as a typed line, just as if the operator had entered it.
    EXPECT_TRUE(typedLines().contains(S("P DAT")));
    // Alt+0 plays macro 10 of the set selected with Ctrl+2.
    clearReceived();
    // Ctrl+2 switches the set without sending anything; Alt+0 then stands for macro 10 of that
    // set.
    key(Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(w->MacroSetIndex(), 2);
    key(Qt::Key_0, Qt::AltModifier);
    EXPECT_EQ(received(), QByteArray("P OAT\r"));
    // Nothing for an empty macro or an index outside the set.
    clearReceived();
    // Macro 3 of set 2 is empty, while 11 and 0 fall outside the range 1..10, so all three calls
    // send nothing.
    w->PlayMacro(3);
    w->PlayMacro(11);
    w->PlayMacro(0);
    EXPECT_TRUE(received().isEmpty());
}

// The button caption is "k: " plus the macro name, and its tooltip is the name plus "(Alt-k)".
// Button 10 is labelled 0, to match Alt+0.
TEST_F(TerminalFixture, TheMacroBarShowsTheSelectedSetAndCtrl4TheSitesOwn) {
    settings.Options.GlobalSet(1)->SetMacro(1, {S("Dat"), S("P DAT^M")});
    TAndoverForm* w = openWindow();
    auto button = [&](int k) { return w->findChild<QPushButton*>(S("Macro%1").arg(k)); };
    ASSERT_NE(button(1), nullptr);
    EXPECT_EQ(button(1)->text(), S("1: Dat"));
    EXPECT_EQ(button(1)->toolTip(), S("Dat (Alt-1)"));
    // The site's set is empty: every button "k: " with the hint "<Empty>".
    key(Qt::Key_4, Qt::ControlModifier);
    EXPECT_EQ(w->MacroSetIndex(), 4);
    const struct {
        int button;
        const char* caption;
    } empty[] = {{1, "1: "}, {5, "5: "}, {9, "9: "}, {10, "0: "}};
    for (const auto& c : empty) {
        EXPECT_EQ(button(c.button)->text(), S(c.caption));
        EXPECT_EQ(button(c.button)->toolTip(), S("<Empty>"));
    }
    // The site record's macros are what set 4 shows and plays.
    andover::TKeyboardMacroSet site;
    site.SetMacro(2, {S("Oat"), S("P OAT^M")});
    // The window does not re-read the site record by itself, so RefreshMacroBar is needed before
    // the button shows the new macro.
    andover::KBMacrosWrite(site, w->Site);
    w->RefreshMacroBar();
    EXPECT_EQ(button(2)->text(), S("2: Oat"));
    // A mouse click plays the macro the same way as its Alt key.
    QTest::mouseClick(button(2), Qt::LeftButton);
    EXPECT_EQ(received(), QByteArray("P OAT\r"));
    // Exactly one set button is down.
    int down = 0;
    // The four set buttons act as an exclusive group: selecting set 4 leaves set 1 unchecked.
    for (int i = 1; i <= 4; ++i) {
        auto* b = w->findChild<QAbstractButton*>(S("MacroSet%1").arg(i));
        ASSERT_NE(b, nullptr);
        down += b->isChecked() ? 1 : 0;
    }
    EXPECT_EQ(down, 1);
}

TEST_F(TerminalFixture, ReleasingTheLastClientMidMacroStopsItAtOnce) {
    // "$$" inside the macro is a pause, and PlayMacro runs the event loop while it waits.
    settings.Options.GlobalSet(1)->SetMacro(1, {S("Two"), S("P DAT^M$$P OAT^M")});
    TAndoverForm* w = openWindow();
    ASSERT_NE(w, nullptr);
    const QPointer<TAndoverForm> alive(w);
    // The release comes in from the host while the macro waits in its pause.
    QMetaObject::invokeMethod(
        qApp, [this] { this->clients.clear(); }, Qt::QueuedConnection);
    w->PlayMacro(1);
    // The window is released but not deleted while the wait is still running; QPointer shows when
    // the deletion actually happens.
    ASSERT_FALSE(alive.isNull()); // still alive: freed once no wait is on the stack
    EXPECT_TRUE(w->isReleased());
    EXPECT_EQ(w->LocalActivity, 0);
    // The release stops the macro, so the part after the pause never reaches the panel.
    EXPECT_FALSE(received().contains("OAT"));
    // Runs the deferred deletions, after which the window is gone and no longer listed by the main
    // form.
    FlushDeletes();
    EXPECT_TRUE(alive.isNull());
    EXPECT_EQ(this->mainForm->siteWindow(S("Plant")), nullptr);
}

TEST_F(TerminalFixture, TheOperatorCannotCloseTheWindowWhileAMacroPlaysOrConnected) {
    // A single "$" pause gives the queued lambda a chance to run mid-macro.
    settings.Options.GlobalSet(1)->SetMacro(1, {S("Two"), S("P DAT^M$P OAT^M")});
    TAndoverForm* w = openWindow();
    bool closedDuringMacro = true;
    int activityDuringMacro = 0;
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            // Inside the macro, LocalActivity is 1 and close() is refused, yet the macro still
            // plays to its end.
            activityDuringMacro = w->LocalActivity;
            closedDuringMacro = w->close();
        },
        Qt::QueuedConnection);
    w->PlayMacro(1);
    EXPECT_EQ(activityDuringMacro, 1);
    EXPECT_FALSE(closedDuringMacro);
    EXPECT_TRUE(received().contains("P OAT\r")); // the macro went on to its end
    // After the macro ends the window still refuses to close, because the client is still
    // connected.
    EXPECT_FALSE(w->close());                    // connected
    EXPECT_FALSE(w->isReleased());
}

// --- Recall -------------------------------------------------------------------------------------

TEST_F(TerminalFixture, RecallTracksTypedLinesThroughRealKeys) {
    TAndoverForm* w = openWindow();
    // "P T", backspace twice, "X", Enter files "PX".
    typeText(S("P T"));
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    typeText(S("X"));
    key(Qt::Key_Return);
    EXPECT_EQ(w->recall().History(), QStringList{S("PX")});
    EXPECT_EQ(received(), QByteArray("P T\x08\x08X\r"));

    struct Case {
        const char* name;
        std::function<void()> keys;
        QByteArray sent;
        QStringList history;
    };
    // The cases run in order on one window, and each expects the history the previous case left
    // behind. The escape literal is split in two, because "\x1BC" would be read as a single hex
    // escape.
    const std::vector<Case> cases = {
        {"Alt+Right twice sends the line character by character",
         [&] {
             // Each Alt+Right sends the next character of the recalled "PX". Enter then files the
             // same line again, so the history still holds only "PX".
             key(Qt::Key_Right, Qt::AltModifier);
             key(Qt::Key_Right, Qt::AltModifier);
             key(Qt::Key_Return);
         },
         "PX\r",
         {S("PX")}},
        {"Alt+Delete skips, Alt+End types the rest",
         [&] {
             // Alt+Right sends "P", Alt+Delete skips "X", and Alt+End has nothing left to send, so
             // "P" is filed as a new entry.
             key(Qt::Key_Right, Qt::AltModifier);
             key(Qt::Key_Delete, Qt::AltModifier);
             key(Qt::Key_End, Qt::AltModifier);
             key(Qt::Key_Return);
         },
         "P\r",
         {S("PX"), S("P")}},
        {"the same line again moves to the end",
         [&] {
             // Entering a line already in the history moves it to the end rather than adding a
             // duplicate: {PX, P} becomes {P, PX}.
             typeText(S("PX"));
             key(Qt::Key_Return);
         },
         "PX\r",
         {S("P"), S("PX")}},
        {"Escape starts the line over",
         [&] {
             typeText(S("AB"));
             // Escape goes to the panel as 0x1B and also empties the local line, so only "C" is
             // filed.
             key(Qt::Key_Escape);
             typeText(S("C"));
             key(Qt::Key_Return);
         },
         "AB\x1B"
         "C\r",
         {S("P"), S("PX"), S("C")}},
    };
    for (const Case& c : cases) {
        clearReceived();
        c.keys();
        EXPECT_EQ(received(), c.sent) << c.name;
        EXPECT_EQ(w->recall().History(), c.history) << c.name;
    }
}

TEST_F(TerminalFixture, RecallOnAnEmptyLineSendsNothingAndTheListPicksALine) {
    TAndoverForm* w = openWindow();
    // With no history and nothing recalled, Alt+Right and Alt+End have nothing to send.
    key(Qt::Key_Right, Qt::AltModifier);
    key(Qt::Key_End, Qt::AltModifier);
    key(Qt::Key_Up, Qt::AltModifier); // empty history: no list
    EXPECT_TRUE(received().isEmpty());
    // Twenty-six lines are entered into a history that holds 25, so L1 drops off the front and L2
    // becomes the oldest.
    for (int i = 1; i <= 26; ++i) {
        typeText(S("L%1").arg(i));
        key(Qt::Key_Return);
    }
    ASSERT_EQ(w->recall().History().size(), 25);
    EXPECT_EQ(w->recall().History().constFirst(), S("L2")); // the oldest went
    int shownCurrent = -1;
    // Stands in for the pick list: it records the row the window preselects and answers with the
    // row holding L7.
    w->PickRecallLine = [&](const QStringList& lines, int current) {
        shownCurrent = current;
        return int(lines.indexOf(S("L7")));
    };
    key(Qt::Key_Up, Qt::AltModifier);
    // The newest entry, L26, sits at index 24 of the 25 lines, and that is the row preselected.
    EXPECT_EQ(shownCurrent, 24); // the newest line is selected
    EXPECT_EQ(w->recall().RecallText(), S("L7"));
    clearReceived();
    // Alt+End types the recalled text without a carriage return, so only "L7" goes out.
    key(Qt::Key_End, Qt::AltModifier);
    EXPECT_EQ(received(), QByteArray("L7"));
}

// --- Paste and the keys that share an action ----------------------------------------------------

TEST_F(TerminalFixture, PasteSendsACarriageReturnForEachLineEndAndNoneAtTheEnd) {
    openWindow();
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
    } cases[] = {{"Shift+Insert", Qt::Key_Insert, Qt::ShiftModifier},
                 {"Ctrl+V", Qt::Key_V, Qt::ControlModifier}};
    for (const auto& c : cases) {
        // "A\r\nB\r\n\r\n" is sent as "A\rB": each CR LF inside the text becomes one CR, and the
        // line ends at the tail, including the empty last line, are dropped.
        QGuiApplication::clipboard()->setText(S("A\r\nB\r\n\r\n"));
        // The clipboard is set again on each pass, so both keys are checked against the same text.
        clearReceived();
        key(c.key, c.mods);
        EXPECT_EQ(received(), QByteArray("A\rB")) << c.name;
    }
}

TEST_F(TerminalFixture, AltRAndAltPRunTheirActionOnceWithTheTerminalFocused) {
    int captureAsks = 0;
    int printerOpens = 0;
    settings.OpenPrinterLog = [&] {
        ++printerOpens;
        // Reporting failure makes the window uncheck the printer action again, as checked below.
        return false; // no printer: the button is released again
    };
    TAndoverForm* w = openWindow();
    // An empty path means the dialog was cancelled, so no capture is opened and the action stays
    // unchecked.
    w->ChooseCaptureFile = [&](const QString&) {
        ++captureAsks;
        return QString();
    };
    // Window shortcuts fire only while the main window is active and the terminal has focus.
    focusTerminal();
    key(Qt::Key_R, Qt::AltModifier);
    key(Qt::Key_P, Qt::AltModifier);
    // Each count is exactly 1, which shows the key ran its action once and was not also handled as
    // a typed key.
    EXPECT_EQ(captureAsks, 1);
    EXPECT_EQ(printerOpens, 1);
    EXPECT_FALSE(w->terminalAction(S("PrinterAct"))->isChecked());
    EXPECT_FALSE(w->terminalAction(S("CaptureAct"))->isChecked());
    EXPECT_TRUE(received().isEmpty()); // nothing typed for them
    // The actions' texts and keys.
    const struct {
        const char* name;
        const char* caption;
        const char* hint;
        QKeySequence shortcut;
    } actions[] = {
        {"CopyAct", "Copy to Clipboard", "Copy to Clipboard", QKeySequence(S("Ctrl+C"))},
        {"PasteAct", "Paste from Clipboard", "Paste from Clipboard", QKeySequence(S("Ctrl+V"))},
        {"TransmitFileAct", "Transmit File", "Transmit a File", QKeySequence(S("Alt+T"))},
        {"CaptureAct", "Capture File", "Capture Data to File", QKeySequence(S("Alt+R"))},
        {"ComportSettingsAct", "Comport Settings", "Change Comport Settings",
         QKeySequence(S("Alt+S"))},
        {"PrinterAct", "Enable Printer", "Enable Printer", QKeySequence(S("Alt+P"))},
        {"PrintScreenAct", "Print Terminal Screen", "Print the Current Terminal Screen",
         QKeySequence(S("Alt+E"))},
        {"VariableWatchAct", "Variable Watch", "Variable Watch", QKeySequence(S("Alt+V"))},
        {"HistoryPagesAct", "History Pages", "View History Pages", QKeySequence(S("Alt+I"))},
    };
    // Checks each action's caption, hint and shortcut against the table above.
    for (const auto& a : actions) {
        QAction* act = w->terminalAction(S(a.name));
        ASSERT_NE(act, nullptr) << a.name;
        EXPECT_EQ(act->text(), S(a.caption)) << a.name;
        EXPECT_EQ(act->toolTip(), S(a.hint)) << a.name;
        EXPECT_EQ(act->shortcut(), a.shortcut) << a.name;
    }
}

// --- Capture file -------------------------------------------------------------------------------

TEST_F(TerminalFixture, CaptureFileNewAppendOverwriteAndCancel) {
    TAndoverForm* w = openWindow();
    // An empty name yields the Captures folder itself, which the dialog lambda then expects as its
    // starting folder.
    QDir().mkpath(capturePath(QString()));
    auto writeOld = [&](const QString& name) {
        QFile f(capturePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old|");
    };
    writeOld(S("append.cap"));
    writeOld(S("over.cap"));
    writeOld(S("keep.cap"));
    QString asked;
    struct Case {
        const char* chosen; // as the dialog answers it (empty: cancelled)
        int answer;         // to the overwrite question
        const char* opened; // the file then open (empty: none)
        bool keepsOld;
    };
    const Case cases[] = {
        {"new..cap", TAndoverForm::CaptureCancel, "new.cap", false},
        {"append.cap", TAndoverForm::CaptureAppend, "append.cap", true},
        {"over.cap", TAndoverForm::CaptureOverwrite, "over.cap", false},
        {"keep.cap", TAndoverForm::CaptureCancel, "", true},
        {"", TAndoverForm::CaptureOverwrite, "", false},
    };
    for (const Case& c : cases) {
        // *c.chosen is false for an empty C string, and then the dialog lambda returns an empty
        // path.
        const QString chosen = *c.chosen ? capturePath(S(c.chosen)) : QString();
        // Both lambdas capture this pass's values by reference and are replaced before the next
        // key press, so each Alt+R sees only its own case.
        w->ChooseCaptureFile = [&](const QString& folder) {
            EXPECT_EQ(QDir(folder).canonicalPath(), QDir(capturePath(QString())).canonicalPath());
            return chosen;
        };
        asked.clear();
        w->AskCaptureExists = [&](const QString& text) {
            asked = text;
            return c.answer;
        };
        key(Qt::Key_R, Qt::AltModifier);
        if (!*c.opened) {
            EXPECT_FALSE(w->captureOpen()) << c.chosen;
            EXPECT_FALSE(w->terminalAction(S("CaptureAct"))->isChecked()) << c.chosen;
            if (*c.chosen) {
                EXPECT_EQ(readAll(chosen), QByteArray("old|")) << c.chosen;
            }
            continue;
        }
        ASSERT_TRUE(w->captureOpen()) << c.chosen;
        EXPECT_EQ(w->captureFilePath(), capturePath(S(c.opened)));
        EXPECT_TRUE(w->terminalAction(S("CaptureAct"))->isChecked());
        EXPECT_EQ(w->messagePanelText(), S("Capturing to: ") + S(c.opened));
        // The question is asked only when the file already exists. Its text is the full path, a
        // carriage return and the question itself.
        if (c.keepsOld || c.answer == TAndoverForm::CaptureOverwrite) {
            EXPECT_EQ(asked,
                      capturePath(S(c.chosen)) +
                          S("\rFile already exists. Overwrite the file or Append to the end?"));
        }
        typeText(S("P OAT"));
        key(Qt::Key_Return);
        // The ticks let the panel's reply arrive, so it is written to the capture before capture
        // is switched off.
        this->ticks(10);
        key(Qt::Key_R, Qt::AltModifier); // off again
        EXPECT_FALSE(w->captureOpen());
        EXPECT_TRUE(w->messagePanelText().isEmpty());
        const QByteArray content = readAll(capturePath(S(c.opened)));
        EXPECT_TRUE(content.contains("OAT")) << c.chosen;
        // Appending keeps the "old|" prefix at the start of the file; overwriting removes it.
        EXPECT_EQ(content.startsWith("old|"), c.keepsOld) << c.chosen;
    }
}

TEST_F(TerminalFixture, DotsAreReducedInTheFileNameOnlyAndScriptStepsShareTheWriter) {
    TAndoverForm* w = openWindow();
    const QString folder = this->home.filePath(S("A..B"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The folder "A..B" keeps its dots, while the file name "x...y..cap" becomes "x.y.cap".
    w->ChooseCaptureFile = [&](const QString&) { return folder + S("/x...y..cap"); };
    key(Qt::Key_R, Qt::AltModifier);
    EXPECT_EQ(w->captureFilePath(), folder + S("/x.y.cap"));
    // A script step while the operator's file is open ends that capture.
    TVntDeviceDriver* c = this->clients.front().get();
    // Sends a DRIVERCOMMAND with CMDTEXT and PARM1 and returns the first line of the reply, such
    // as "COMMANDSTATUS=TRUE".
    auto step = [&](const QString& cmd, const QString& parm = {}) {
        return this->driverCommand(c, S("DRIVERCOMMAND"), {S("CMDTEXT=") + cmd, S("PARM1=") + parm})
            .value(0);
    };
    // The step itself reports FALSE, but it still closes the capture the operator had open.
    EXPECT_EQ(step(S("CAPTUREON"), S("host.cap")), S("COMMANDSTATUS=FALSE"));
    EXPECT_FALSE(w->captureOpen());
    const struct {
        const char* name;
        bool ok;
    } names[] = {
        {"host.cap", true}, {"a..b", false}, {"../x", false}, {"sub/x", false}, {"", false}};
    for (const auto& n : names) {
        EXPECT_EQ(step(S("CAPTUREON"), S(n.name)),
                  n.ok ? S("COMMANDSTATUS=TRUE") : S("COMMANDSTATUS=FALSE"))
            << n.name;
        if (n.ok) {
            EXPECT_EQ(w->captureFilePath(), capturePath(S(n.name)));
            EXPECT_TRUE(w->terminalAction(S("CaptureAct"))->isChecked());
            // Switching capture off again leaves the next name to start with no file open.
            EXPECT_EQ(step(S("CAPTUREOFF")), S("COMMANDSTATUS=TRUE"));
        }
    }
}

// --- Daily log ----------------------------------------------------------------------------------

TEST_F(TerminalFixture, DailyLogAppendsReceivedBytesAndNeverTheTypedPassword) {
    settings.Options.Main.LogComport = true;
    this->panel->password = S("s3cret");
    // The log is named "Log" plus the date from the fixture's clock in MM-dd-yy form plus ".Txt",
    // inside the site's capture folder.
    const QString path =
        capturePath(S("Log") + this->clock.localTime().date().toString(S("MM-dd-yy")) + S(".Txt"));
    {
        QDir().mkpath(capturePath(QString()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Existing content shows later that the log appends to the day's file rather than
        // truncating it.
        f.write("yesterday|");
    }
    TAndoverForm* w = openWindow({S("PASSWORD=s3cret")}); // the settings come with the site
    ASSERT_TRUE(w->dailyLogOn());
    EXPECT_EQ(w->dailyLogPath(), path);
    // Assigning the site a second time keeps the log that is already open, at the same path.
    static_cast<TSiteForm*>(w)->AssignSite(w->Site); // a second assignment keeps the one log
    EXPECT_EQ(w->dailyLogPath(), path);
    // The operator logs on again by hand (Alt+N) and reads a point.
    key(Qt::Key_N, Qt::AltModifier);
    EXPECT_TRUE(w->LoggedOn);
    EXPECT_TRUE(received().contains("s3cret")); // the panel got it ...
    typeText(S("P OAT"));
    key(Qt::Key_Return);
    this->ticks(10);
    // Releasing the window closes the log; only after FlushDeletes is the file read back complete.
    this->clients.clear(); // the release ends the log
    FlushDeletes();
    const QByteArray log = readAll(path);
    EXPECT_TRUE(log.startsWith("yesterday|"));
    EXPECT_TRUE(log.contains("OAT"));
    EXPECT_FALSE(log.contains("s3cret")); // ... the log did not
}

TEST_F(TerminalFixture, NoDailyLogWithoutTheOptionAndAnUnwritableFolderLeavesItOff) {
    TAndoverForm* w = openWindow();
    EXPECT_FALSE(w->dailyLogOn());
    // The capture folder is a file: nothing can be opened there.
    QDir(capturePath(QString())).removeRecursively();
    QDir().mkpath(this->home.filePath(S("Sites/[Plant]")));
    QFile blocker(this->home.filePath(S("Sites/[Plant]/Captures")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    settings.Options.Main.LogComport = true;
    // Handing the settings over again makes the window try to open its daily log now that
    // LogComport is on.
    w->SetOperatorSettings(&settings);
    EXPECT_FALSE(w->dailyLogOn());
}

TEST_F(TerminalFixture, CopyTakesTheSelectionAndCtrlHomeResetsTheScreen) {
    TAndoverForm* w = openWindow();
    ASSERT_TRUE(w->ScreenRow(2).contains(S("Command Window")));
    QGuiApplication::clipboard()->clear();
    term()->SelectCells(2, 1, 2, 80);
    // With a selection present, Ctrl+C copies the selection and sends no 0x03 to the panel.
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(S("Command Window")));
    EXPECT_FALSE(received().contains('\x03')); // Ctrl+C copies, it is not typed
    // Ctrl+Home blanks all 25 rows and moves the cursor to row 1.
    key(Qt::Key_Home, Qt::ControlModifier);
    for (int row = 1; row <= 25; ++row) {
        EXPECT_TRUE(w->ScreenRow(row).trimmed().isEmpty()) << row;
    }
    EXPECT_EQ(w->CursorRow(), 1);
}

// --- Printer log --------------------------------------------------------------------------------

TEST_F(TerminalFixture, PrinterLogIsSharedAndEjectsOnlyAfterTheLastWindow) {
    const QString printed = this->home.filePath(S("printer.out"));
    settings.PrinterLog.SetSink(std::make_unique<andover::TFilePrinterSink>(printed));
    // Opening goes through the shared TPrinterLog, which counts one use per window that has it on.
    settings.OpenPrinterLog = [&] { return settings.PrinterLog.Open(); };
    TAndoverForm* a = openWindow();
    // A second window built directly, without a client, shares the same settings and so the same
    // printer log.
    auto b = std::make_unique<TInfinityForm>(this->profile, this->mainForm.get());
    b->SetOperatorSettings(&settings);
    key(Qt::Key_P, Qt::AltModifier);
    b->TogglePrinter();
    EXPECT_TRUE(a->printerOn());
    EXPECT_TRUE(b->printerOn());
    EXPECT_EQ(settings.PrinterLog.UseCount(), 2);
    typeText(S("P OAT"));
    key(Qt::Key_Return);
    this->ticks(10);
    // Turning b off drops the use count to 1; the log stays open, so no eject is written yet.
    b->TogglePrinter();
    EXPECT_TRUE(readAll(printed).contains("OAT"));
    EXPECT_FALSE(readAll(printed).endsWith(andover::TPrinterLog::kEject));
    // The released window gives its use back: the last one, so the page comes out.
    this->clients.clear();
    FlushDeletes();
    EXPECT_EQ(settings.PrinterLog.UseCount(), 0);
    EXPECT_FALSE(settings.PrinterLog.IsOpen());
    EXPECT_TRUE(readAll(printed).endsWith(andover::TPrinterLog::kEject));
    // b drops its pointer to the shared settings before it is destroyed.
    b->SetOperatorSettings(nullptr);
}

// --- Block and the baud-rate search ----------------------------------------------------------

// Puts the panel behind a line that passes bytes only while the window's port runs at `rate`
// (0: never), as a real line at a wrong speed passes nothing the panel could read.
template <class F> void gatePanel(F& f, int rate, std::function<void()> onBytes = {}) {
    // The old panel is destroyed first, so the new one is the only object writing to the simulated
    // port.
    f.panel.reset();
    auto* port = f.simPort.get();
    using TPanel = typename std::remove_reference_t<decltype(*f.panel)>;
    f.panel = std::make_unique<TPanel>([port](const QByteArray& bytes) { port->write(bytes); });
    // The panel object is the connection's context, so this lambda is disconnected once that panel
    // is replaced or destroyed.
    QObject::connect(port, &TComPort::dataAvailable, f.panel.get(),
                     [&f, rate, onBytes](const QByteArray& data) {
                         if (onBytes) {
                             // onBytes runs for every chunk, at any rate, which lets a test look
                             // at the window while the search is still running.
                             onBytes();
                         }
                         if (rate != 0 && f.window()->port()->baudRate() == rate) {
                             f.panel->feed(data);
                         }
                     });
    f.panel->addDemoContent();
}

// The using-declarations bring the dependent base's members into scope, so they can be named
// without this->.
template <class TFixture> class BaudSearchT : public TFixture {
public:
    using TFixture::panel;
    using TFixture::simPort;
    using TFixture::window;

    // Each case on a fresh window and panel: the rate the panel answers at (0: none), what the
    // search finds, the port's rate and the response delay afterwards.
    void runCases() {
        using TPanel = typename std::remove_reference_t<decltype(*panel)>;
        const struct {
            int panelRate;
            int found;
            int portRate;
            int delay;
        } cases[] = {{2400, 2400, 2400, 25}, {0, 0, 9600, 15}, {57600, 57600, 57600, 8}};
        for (const auto& c : cases) {
            TAndoverForm* w = this->openWindow();
            ASSERT_NE(w, nullptr);
            // Starting from 9600 gives the no-answer case a known rate to return to.
            w->port()->setBaudRate(9600);
            gatePanel(*this, c.panelRate);
            EXPECT_EQ(w->FindPanelBaudRate(false), c.found) << c.panelRate;
            EXPECT_EQ(w->port()->baudRate(), c.portRate) << c.panelRate;
            EXPECT_EQ(w->ResponseDelay, c.delay) << c.panelRate;
            // The window counts as logged on only when the search found a rate.
            EXPECT_EQ(w->LoggedOn, c.found != 0) << c.panelRate;
            // After the search, whatever its result, no Block is left open and the site is not
            // locked.
            EXPECT_EQ(w->blockDepth(), 0);
            EXPECT_FALSE(w->Locked);
            this->clients.clear();
            FlushDeletes();
            // A fresh panel at 9600 for the next case.
            panel.reset();
            // This panel is tied directly to the port with no rate gate, so the next case's
            // openWindow talks to it normally.
            panel = std::make_unique<TPanel>(simPort.get());
            panel->addDemoContent();
            // Only the Infinity panel shows a banner; the AC256 fixture skips that call.
            if constexpr (!TFixture::kAc256) {
                panel->showBanner();
            }
        }
    }
};
using BaudSearch = BaudSearchT<TerminalFixture>;
using Ac256BaudSearch = BaudSearchT<Ac256TerminalFixture>;

TEST_F(BaudSearch, FindsThePanelsRateOrRestoresTheOldOne) {
    runCases();
}

TEST_F(Ac256BaudSearch, FindsThePanelsRateOrRestoresTheOldOne) {
    runCases();
}

TEST_F(Ac256BaudSearch, TheUtilitiesItemAsksFirst) {
    TAndoverForm* w = this->openWindow();
    QAction* item = w->terminalAction(S("FindBaudRateAct"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), S("Find Panel Baud Rate"));
    // The menu item asks before it searches; with dialogs disabled the answer is No, so nothing is
    // sent and the rate stays at 9600.
    item->trigger(); // the question is answered No
    EXPECT_TRUE(this->received().isEmpty());
    EXPECT_EQ(w->port()->baudRate(), 9600);
}

TEST_F(BaudSearch, AToolTakesTheSiteFromAHostsLockAndGivesItBack) {
    TAndoverForm* w = openWindow();
    TVntDeviceDriver* c = this->clients.front().get();
    // The host takes the site's lock with the comment "mine" before the tool runs.
    ASSERT_EQ(this->driverCommand(c, S("LOCKCLIENT"), {S("LOCKCOMMENT=mine")}).value(0),
              S("COMMANDSTATUS=TRUE"));
    QString reasonDuring;
    Holder ownerDuring = nullptr;
    // Records the lock as it stood when the first bytes crossed the line, which is during the
    // search.
    gatePanel(*this, 9600, [&] {
        if (reasonDuring.isEmpty()) {
            reasonDuring = w->LockReason;
            ownerDuring = w->LockOwner;
        }
    });
    EXPECT_EQ(w->FindPanelBaudRate(false), 9600);
    // While the search runs, the window holds the lock itself under the terminal-mode reason.
    EXPECT_EQ(reasonDuring, S("being accessed via terminal mode"));
    EXPECT_EQ(ownerDuring, w->self());
    EXPECT_TRUE(w->Locked);
    // Afterwards the host's lock is restored, with its owner and reason unchanged.
    EXPECT_EQ(w->LockOwner, static_cast<Holder>(c));
    EXPECT_EQ(w->LockReason, S("mine"));
}

TEST_F(TerminalFixture, AToolRefusesWhileAHostsCommandRunsAndSaysWhy) {
    TAndoverForm* w = openWindow();
    TVntDeviceDriver* c = this->clients.front().get();
    // A silent panel never replies, so the host's command stays pending for the rest of the test.
    this->panel->silent = true;
    this->exec(c, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{DAT}{}{}")});
    ASSERT_NE(w->PendingOperation, 0);
    // Both tools refuse while PendingOperation is set and put the same busy text in the message
    // panel.
    EXPECT_FALSE(w->LogonFromTerminal());
    EXPECT_EQ(w->messagePanelText(), andover::text::ToolRefusedBusy);
    EXPECT_EQ(w->FindPanelBaudRate(false), 0);
    EXPECT_EQ(w->messagePanelText(), andover::text::ToolRefusedBusy);
    // Refusing leaves no Block open and does not lock the site.
    EXPECT_EQ(w->blockDepth(), 0);
    EXPECT_FALSE(w->Locked);
    // Only the host's command went out: no logon keys, no baud-search keys.
    EXPECT_FALSE(received().contains('\x11'));
    EXPECT_FALSE(received().contains("&G"));
    // Lets the host's pending command run to its end before the fixture is torn down.
    this->pollToEnd(c);
}

// --- Look ---------------------------------------------------------------------------------------

TEST_F(TerminalFixture, HintsCanBeSwitchedOff) {
    settings.Options.GlobalSet(1)->SetMacro(1, {S("Dat"), S("P DAT^M")});
    TAndoverForm* w = openWindow();
    focusTerminal();
    // The tip shown after asking a button for its hint.
    auto hintOf = [&](const char* name) {
        auto* button = w->findChild<QPushButton*>(S(name));
        EXPECT_NE(button, nullptr);
        // Sends the same help event that hovering would, so the tip text comes from the button's
        // handling of it.
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(button, &help);
        return QToolTip::text();
    };
    EXPECT_EQ(hintOf("Macro1"), S("Dat (Alt-1)"));
    w->ApplyHints(false);
    // With hints off, the empty macro button shows no "<Empty>" tip.
    EXPECT_NE(hintOf("Macro2"), S("<Empty>"));
    w->ApplyHints(true);
    EXPECT_EQ(hintOf("Macro2"), S("<Empty>"));
    // Hides the tip so it does not stay on screen after the test.
    QToolTip::hideText();
}

TEST_F(TerminalFixture, ColourCodesFollowTheDialectsOptionAndResizeIsKept) {
    // The Infinity window follows ColorCodesInf and ignores ColorCodesAC, so its action is
    // checked.
    settings.Options.TermProps.ColorCodesInf = true;
    settings.Options.TermProps.ColorCodesAC = false;
    TAndoverForm* w = openWindow();
    EXPECT_TRUE(w->terminalAction(S("ColorCodesAct"))->isChecked());
    focusTerminal();
    QWidget* frame = w->parentWidget();
    ASSERT_NE(frame, nullptr);
    frame->resize(700, 500);
    // The resize is handled through the event loop, after which the settings hold the frame's new
    // width and height.
    QCoreApplication::processEvents();
    EXPECT_EQ(settings.Options.TermProps.Width, frame->width());
    EXPECT_EQ(settings.Options.TermProps.Height, frame->height());
}

TEST_F(Ac256TerminalFixture, ColourCodesAndKeysOfTheAc256Window) {
    settings.Options.TermProps.ColorCodesInf = true;
    // The AC256 window follows ColorCodesAC instead, so the same options leave its action
    // unchecked.
    settings.Options.TermProps.ColorCodesAC = false;
    TAndoverForm* w = openWindow();
    EXPECT_FALSE(w->terminalAction(S("ColorCodesAct"))->isChecked());
    // No VT220 map: F4 sends nothing, Enter a carriage return.
    settings.Options.GlobalSet(1)->SetMacro(1, {S("Keys"), S("[F4]A[ENTER]")});
    // With no VT220 map, [F4] sends nothing and [ENTER] becomes a carriage return, leaving "A\r".
    key(Qt::Key_1, Qt::AltModifier);
    EXPECT_EQ(received(), QByteArray("A\r"));
}

} // namespace
} // namespace vnt::test
