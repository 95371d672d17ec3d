// The operator's Transmit File and Set Panel Time against the simulated panels.
#include "AndoverFixture.h"
#include "OperatorSettings.h"
#include "AndoverStrings.h"
#include "TransmitFileDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace vnt::test {
namespace {

// Shared helpers for both simulated panels, so each check runs once against the Infinity fixture
// and once against the AC256 one. Fixture members are reached through `this->` because the base is
// a template parameter.
template <class Base> class ToolTestT : public Base {
protected:
    // Writes the bytes into the test's home folder and returns the full path, which the transmit
    // and dialog tests then hand to the tool.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = this->home.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // Sends a file with the window blocked as the tool blocks it; the progress reports go to
    // *reports; `stopAfter` > 0 stops after that many reports.
    bool transmit(const QString& path, const TAndoverForm::TTransmitOptions& options,
                  std::vector<qint64>* reports, int stopAfter = 0, QString* error = nullptr) {
        TAndoverForm* w = this->window();
        // The transmit call expects the window to be blocked already, as the Transmit File tool
        // leaves it. The block is lifted after the call whether or not the send succeeded.
        EXPECT_TRUE(w->BlockForTerminal());
        qint64 last = 0; // reports before the first line are asks to go on only
        const bool ok = w->TransmitFileContents(
            path, options,
            [&](qint64 sent, qint64 total) {
                // Every report must carry the file's full size as its total, also the reports that
                // come before any line goes out.
                EXPECT_EQ(total, QFileInfo(path).size());
                // Only a change of the sent count is recorded. `last` starts at 0, so the go-on
                // asks at 0 add nothing, and a repeated count is kept once.
                if (sent != last) {
                    reports->push_back(sent);
                    last = sent;
                }
                // The answer decides whether the send goes on. With `stopAfter` 1, the first
                // recorded count leaves `reports` at size 1; 1 < 1 fails and the send stops there.
                return stopAfter == 0 || static_cast<int>(reports->size()) < stopAfter;
            },
            error);
        w->UnblockForTerminal();
        return ok;
    }
    // Run by both fixtures. It sets the clock through the tool, then checks that a silent panel
    // makes the tool report the failure and ask again.
    void setPanelTimeCase() {
        auto& f = *this;
        f.openClient();
        TAndoverForm* w = f.window();
        const QDateTime wanted(QDate(2024, 4, 5), QTime(14, 3, 9));
        int asked = 0;
        QStringList shown;
        // Stands in for the time dialog and must be called with the window blocked. It confirms
        // only on its first call, so a second ask ends the retries.
        w->AskPanelTime = [&](QDateTime* t) {
            EXPECT_GT(w->blockDepth(), 0);
            ++asked;
            *t = wanted;
            return asked == 1;
        };
        w->ShowToolMessage = [&](const QString& text) { shown << text; };
        QAction* act = w->terminalAction(S("SetPanelTimeAct"));
        ASSERT_NE(act, nullptr);
        act->trigger();
        EXPECT_EQ(shown, QStringList{andover::text::PanelTimeChanged});
        // The simulated panel clock keeps running, so a gap under 30 seconds counts as the wanted
        // time.
        EXPECT_LT(std::abs(f.panel->panelTime().secsTo(wanted)), 30);
        EXPECT_TRUE(w->PanelTimeKnown);
        // The site time was read again: its offset follows the new panel clock.
        EXPECT_NEAR(static_cast<double>(w->PanelTimeOffsetMs),
                    static_cast<double>(f.panel->panelTime().msecsTo(f.clock.localTime())),
                    30000.0);
        // The block taken for the tool is lifted once the tool ends.
        EXPECT_EQ(w->blockDepth(), 0);

        // A panel that does not answer: the failure is shown and the dialog asked again.
        asked = 0;
        shown.clear();
        // With no answer the set fails. Trace: the first ask confirms (asked 1), the set fails,
        // the tool asks again, the second ask declines (asked 2) and the tool stops.
        f.panel->silent = true;
        act->trigger();
        EXPECT_EQ(shown, QStringList{andover::text::PanelTimeNotChanged});
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(w->blockDepth(), 0);
    }
};

using InfinityTools = ToolTestT<AndoverFixture>;
using Ac256Tools = ToolTestT<Ac256Fixture>;

// Four files carry the same two lines, each in one line-end form, and all are sent with prompt
// sync.
TEST_F(InfinityTools, LineEndsCrLfAndCrLfAllEndALineAndProgressReachesTheTotal) {
    openClient();
    const struct {
        const char* name;
        QByteArray bytes;
    } files[] = {
        {"cr.cap", "P OAT\rP DAT\r"},
        {"lf.cap", "P OAT\nP DAT\n"},
        {"crlf.cap", "P OAT\r\nP DAT\r\n"},
        {"last-line-open.cap", "P OAT\r\nP DAT"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        // Advances the simulation so whatever the previous file caused has arrived before the logs
        // are cleared.
        ticks(20);
        panel->clearLogs();
        const QString path = writeFile(S(f.name), f.bytes);
        std::vector<qint64> reports;
        TAndoverForm::TTransmitOptions options;
        options.syncToPrompt = true;
        ASSERT_TRUE(transmit(path, options, &reports));
        ASSERT_FALSE(reports.empty());
        // The last count is the file's byte count including the line ends. "P OAT\r\nP DAT\r\n"
        // ends at 14 even though no line feed is sent.
        EXPECT_EQ(reports.back(), f.bytes.size());
        ticks(20);
        const QStringList lines = typedLines();
        ASSERT_GE(lines.size(), 1) << lines.join(S(" | "));
        EXPECT_EQ(lines.value(0), S("P OAT")) << lines.join(S(" | "));
        // For a file whose last line has no end, only the first line shows as typed. The tail goes
        // out as the last bytes, with nothing added.
        if (QByteArray(f.name) != "last-line-open.cap") {
            EXPECT_EQ(lines, (QStringList{S("P OAT"), S("P DAT")}));
            // No line feed reaches the panel.
            EXPECT_FALSE(panel->byteLog().contains('\n'));
        } else {
            EXPECT_TRUE(panel->byteLog().endsWith("P DAT"));
        }
    }
}

TEST_F(InfinityTools, AFileWithoutLineEndsGoesIn161CharacterLinesAndAbortStops) {
    openClient();
    // Stopped after the first line: nothing of the second goes out.
    const QString two = writeFile(S("two.cap"), "P OAT\rP DAT\r");
    ticks(20);
    panel->clearLogs();
    std::vector<qint64> reports;
    // Default options, stopped after one recorded report.
    ASSERT_TRUE(transmit(two, {}, &reports, 1));
    ticks(20);
    EXPECT_EQ(typedLines(), QStringList{S("P OAT")});
    EXPECT_FALSE(panel->byteLog().contains("DAT"));

    // 473 bytes with no line end at all.
    const QByteArray text(161 * 3 - 10, 'A');
    const QString path = writeFile(S("long.cap"), text);
    ticks(20);
    panel->clearLogs();
    reports.clear();
    ASSERT_TRUE(transmit(path, {}, &reports));
    // They go in 161-byte pieces: 161, 161 and the 151 left, so the running counts are 161, 322
    // and 473.
    EXPECT_EQ(reports, (std::vector<qint64>{161, 322, 473}));
    ticks(5);
    // The pieces reach the panel exactly as they are in the file, with no line end put between
    // them.
    EXPECT_EQ(panel->byteLog(), text);

    QString error;
    reports.clear();
    // A missing file fails at once. The error is the path, a carriage return, then the message.
    EXPECT_FALSE(transmit(home.filePath(S("missing.cap")), {}, &reports, 0, &error));
    EXPECT_EQ(error, home.filePath(S("missing.cap")) +
                         S("\rCannot open the file. Please check the filename."));
}

TEST_F(InfinityTools, MacroCharactersAreInterpretedOnlyWhenAsked) {
    openClient();
    // With macros on, the "#41" in the file reaches the panel as "A" ("P AHU1"); with default
    // options the text goes as written.
    const QString path = writeFile(S("macro.cap"), "P #41HU1\r");
    panel->clearLogs();
    std::vector<qint64> reports;
    TAndoverForm::TTransmitOptions options;
    options.macroCharacters = true;
    ASSERT_TRUE(transmit(path, options, &reports));
    ticks(20);
    EXPECT_EQ(typedLines(), QStringList{S("P AHU1")});
    panel->clearLogs();
    ASSERT_TRUE(transmit(path, {}, &reports));
    ticks(20);
    EXPECT_EQ(typedLines(), QStringList{S("P #41HU1")});
}

TEST_F(InfinityTools, TheDialogSendsAndShowsTheCount) {
    openClient();
    const QString path = writeFile(S("d.cap"), "P OAT\r\n");
    // TransmitChosenName folds a run of dots in the file name into one, while the "/../" in the
    // folder part stays as it is.
    EXPECT_EQ(TransmitChosenName(S("/a/../b/x..y.cap")), S("/a/../b/x.y.cap"));
    EXPECT_EQ(TransmitChosenName(S("/a/b/x....cap")), S("/a/b/x.cap"));
    TTransmitFileDialog dialog(*window(), home.path());
    auto* start = dialog.findChild<QPushButton*>(S("StartBtn"));
    ASSERT_NE(start, nullptr);
    // Start stays disabled until a file name has been chosen.
    EXPECT_FALSE(start->isEnabled());
    // Stands in for the file picker and is handed the folder the dialog was opened with.
    dialog.ChooseFile = [&](const QString& folder) {
        EXPECT_EQ(folder, home.path());
        return path;
    };
    dialog.browse();
    EXPECT_EQ(dialog.findChild<QLineEdit*>(S("FileNameEdit"))->text(), path);
    EXPECT_TRUE(start->isEnabled());
    panel->clearLogs();
    // Start sends with the window blocked, the same way the Transmit File action runs the dialog.
    ASSERT_TRUE(window()->BlockForTerminal());
    start->click();
    window()->UnblockForTerminal();
    // "P OAT\r\n" is 7 bytes, for both the sent count and the total. Afterwards the status label
    // and the button go back to their idle texts.
    EXPECT_EQ(dialog.lastSent(), 7);
    EXPECT_EQ(dialog.lastTotal(), 7);
    EXPECT_EQ(dialog.findChild<QLabel*>(S("StatusLbl"))->text(), S("Idle"));
    EXPECT_EQ(start->text(), S("&Start"));
    ticks(20);
    EXPECT_EQ(typedLines(), QStringList{S("P OAT")});
}

TEST_F(InfinityTools, TransmitFileActionRunsBlocked) {
    openClient();
    QAction* act = window()->terminalAction(S("TransmitFileAct"));
    ASSERT_NE(act, nullptr);
    EXPECT_TRUE(act->isEnabled());
    bool blocked = false;
    // Stands in for the dialog and notes whether the window was blocked while it ran.
    window()->RunTransmitDialog = [&](TAndoverForm& w, const QString&) {
        blocked = w.blockDepth() > 0;
    };
    act->trigger();
    EXPECT_TRUE(blocked);
    EXPECT_EQ(window()->blockDepth(), 0);
}

TEST_F(InfinityTools, TheToolsWaitWhileAHostsBackupHoldsThePanel) {
    TVntDeviceDriver* c = openClient();
    // A small memory image for the backup to read, so BACKUPSTART can begin and hold the panel.
    panel->memoryImage = sim::TSimInfinityPanel::MemoryImage(
        {S("BeginController : PANEL1"), S("EndController"), S("EndOfReload")});
    ASSERT_EQ(driverCommand(c, S("BACKUPSTART"), {S("BACKUPOBJECT=PANEL1")}).value(0),
              S("COMMANDSTATUS=TRUE"));
    bool opened = false;
    window()->RunTransmitDialog = [&](TAndoverForm&, const QString&) { opened = true; };
    window()->AskPanelTime = [&](QDateTime*) {
        opened = true;
        return false;
    };
    window()->operatorSettings().OpenVariableWatch = [&](TAndoverForm&) { opened = true; };
    // All three tools are refused while the backup runs, and none of their hooks is called.
    for (const char* tool : {"TransmitFileAct", "SetPanelTimeAct", "VariableWatchAct"}) {
        window()->terminalAction(QString::fromLatin1(tool))->trigger();
    }
    // Nor do the operator's keys that type into the panel's command line.
    EXPECT_FALSE(window()->LogonFromTerminal());
    // The baud search gives 0 while the backup holds the panel.
    EXPECT_EQ(window()->FindPanelBaudRate(false), 0);
    EXPECT_FALSE(opened);
    EXPECT_EQ(window()->messagePanelText(), andover::text::ToolRefusedBackup);
    // The window's Locked flag stays set. Once the backup is aborted, the Transmit File action
    // opens its dialog again.
    EXPECT_TRUE(window()->Locked);
    driverCommand(c, S("BACKUPABORT"));
    window()->terminalAction(S("TransmitFileAct"))->trigger();
    EXPECT_TRUE(opened);
}

TEST_F(InfinityTools, SetPanelTimeSetsTheClockAndRereadsTheSiteTime) {
    setPanelTimeCase();
}

TEST_F(Ac256Tools, SetPanelTimeSetsTheClockAndRereadsTheSiteTime) {
    setPanelTimeCase();
}

// On the AC256, prompt sync waits for each answer. "P OAT\nP DAT\n" is 12 bytes, and both lines
// arrive.
TEST_F(Ac256Tools, TransmitWithSyncWaitsForEachAnswer) {
    openClient();
    const QString path = writeFile(S("a.cap"), "P OAT\nP DAT\n");
    panel->clearLogs();
    std::vector<qint64> reports;
    TAndoverForm::TTransmitOptions options;
    options.syncToPrompt = true;
    ASSERT_TRUE(transmit(path, options, &reports));
    EXPECT_EQ(reports.back(), 12);
    EXPECT_EQ(typedLines(), (QStringList{S("P OAT"), S("P DAT")}));
}

} // namespace
} // namespace vnt::test
