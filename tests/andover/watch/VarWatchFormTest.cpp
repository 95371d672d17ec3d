// The watch window on a simulated Infinity panel (virtual time): the loop reads the points and
// plots them, modifies a point on request, types a free command, stops, survives the site
// window's release and the link's loss, and refuses to close while running; the table's clicks,
// a new watch's description, files with a "." in their name and spans read from a file.
#include "AndoverFixture.h"
#include "Dialogs.h"
#include "HostReplies.h"
#include "ModifyFrm.h"
#include "OperatorSettings.h"
#include "TypeWatchVar.h"
#include "VarWatchFrm.h"
#include "WatchTexts.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <deque>

using namespace vnt;
using namespace vnt::andover;
using namespace vnt::test;

namespace {

struct TRow {
    const char* name;
    const char* units;
    int chart;
};

class VarWatch : public AndoverFixture {
protected:
    VarWatch() { SetDialogsEnabled(false); }
    ~VarWatch() override {
        // The form is destroyed while dialogs are still disabled; only then is the global switch
        // restored for the tests that follow.
        form.reset();
        SetDialogsEnabled(true);
    }

    // A client's connection makes the window; the watch's caller blocks it.
    void connect() {
        client = openClient();
        // The first reply to the open must be COMMANDSTATUS=TRUE; on failure all replies are
        // printed joined by "|".
        ASSERT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE")) << lastOpen.join(S("|"));
        w = window();
        ASSERT_NE(w, nullptr);
        // The form is only built on a window that accepted the block.
        ASSERT_TRUE(w->BlockForTerminal());
        form = std::make_unique<TVarWatchForm>(*w);
        auto& p = form->Prompts;
        // Logs "title: text" and returns the next queued answer, or 2 once the queue is empty.
        p.messageBox = [this](const QString& title, const QString& text, const QStringList&,
                              const QList<int>&) {
            asked << title + S(": ") + text;
            return answers.empty() ? 2 : take(answers);
        };
        // Logs the caption with the field's current text, so asked shows what was offered; an
        // empty inputs queue cancels, otherwise the field is replaced with the next input.
        p.inputText = [this](const QString& caption, const QString&, QString& text, int) {
            asked << caption + S(": ") + text;
            if (inputs.empty()) {
                return int(DialogCancel);
            }
            text = take(inputs);
            return int(DialogOk);
        };
        // Defaults to DialogNo when no answer is queued.
        p.askConfirm = [this](const QString& text) {
            asked << text;
            return answers.empty() ? int(DialogNo) : take(answers);
        };
        // Both confirm prompts share this lambda and so draw from the same answers queue.
        p.askConfirmCancel = p.askConfirm;
        p.showError = [this](const QString& text) { errors << text; };
        // Whatever the current units, the pick always yields PSI, as the units-column click test
        // expects.
        p.pickUnits = [this](const QString& current) {
            asked << S("units: ") + current;
            return S("PSI");
        };
    }
    // Precondition: the queue is not empty; the prompt lambdas check this before calling.
    static int take(std::deque<int>& q) {
        const int v = q.front();
        q.pop_front();
        return v;
    }
    static QString take(std::deque<QString>& q) {
        QString v = q.front();
        q.pop_front();
        return v;
    }
    QString siteFolder() const { return SiteWatchFolder(S("Plant")); }
    // A site watch "Main" with these rows, chosen in the list.
    void useWatch(const std::vector<TRow>& rows, int interval = 1) {
        ASSERT_TRUE(QDir().mkpath(siteFolder()));
        TVarWatchHeader h;
        h.Interval = interval;
        TWatchVars vars;
        for (size_t i = 0; i < rows.size(); ++i) {
            vars[i].PointName = S(rows[i].name);
            vars[i].Units = S(rows[i].units);
            vars[i].ChartType = rows[i].chart;
        }
        ASSERT_TRUE(SaveWatchFile(siteFolder() + S("Main.Vwt"), h, vars));
        form->FillWatchList();
        const int index = form->WatchCmb()->findText(S("Main"));
        ASSERT_GE(index, 0);
        form->WatchChosen(index);
        ASSERT_EQ(form->WatchName(), S("Main"));
        ASSERT_TRUE(errors.isEmpty()) << errors.join(S("|"));
    }
    // Runs the loop until `samples` samples were plotted, calling `each` after every sample.
    void runFor(int samples, const std::function<void(int)>& each = {}) {
        int n = 0;
        form->SampleTaken = [&] {
            ++n;
            if (each) {
                each(n);
            }
            // Checking Running keeps the StartClicked toggle from starting a loop that already
            // ended on its own; a loop that never reaches samples still returns from StartClicked.
            if (n == samples && form->Running()) {
                form->StartClicked(); // Stop
            }
        };
        form->StartClicked();
        form->SampleTaken = nullptr;
    }
    // Viewport coordinates, which is what mouse clicks sent to the table's viewport need.
    QPoint cellCentre(int row, int column) const {
        QTableWidget* t = form->VarLvw();
        return t->visualRect(t->model()->index(row, column)).center();
    }

    // Set by connect or directly by a test; the fixture owns both objects.
    TVntDeviceDriver* client = nullptr;
    TAndoverForm* w = nullptr;
    std::unique_ptr<TVarWatchForm> form;
    // Replies for messageBox and the confirm prompts, taken from the front.
    std::deque<int> answers;
    // Texts handed back by inputText, one per prompt.
    std::deque<QString> inputs;
    // Every prompt's text in order, including the current value shown in input prompts.
    QStringList asked;
    // Texts passed to showError, so tests can demand none or an exact list.
    QStringList errors;
};

} // namespace

TEST_F(VarWatch, LoopReadsThePointsShowsAndPlotsThem) {
    // Row 2 has no name and is never read; row 3 has chart 0 and is read but not plotted.
    connect();
    useWatch({{"DAT", "DEG F", 1},
              {"AHU1", "Off/Auto", 2},
              {"", "", 0},
              {"OAT", "", 0},
              {"AHU2", "", 2}});
    EXPECT_TRUE(form->StartBtn()->isEnabled());
    TWatchVars seen;
    bool controlsWhileRunning = true;
    // Values are snapshotted mid-run because stopping clears them, as checked at the end.
    runFor(3, [&](int n) {
        if (n == 2) {
            seen = form->WatchVars();
            controlsWhileRunning = form->StartBtn()->text() == S("&Stop") &&
                                   !form->CloseBtn()->isEnabled() &&
                                   !form->WatchCmb()->isEnabled() && !form->NewBtn()->isEnabled() &&
                                   form->MaxEdt()->isEnabled();
        }
    });
    EXPECT_TRUE(controlsWhileRunning);
    EXPECT_EQ(seen[0].ValueText, S("12.5"));
    EXPECT_DOUBLE_EQ(seen[0].NumericValue, 12.5);
    EXPECT_EQ(seen[0].ReadStatus, 2);
    // The ON read for AHU1 is shown with the second word of its Off/Auto units and counted as 1.
    EXPECT_EQ(seen[1].ValueText, S("Auto")); // ON with the units Off/Auto
    EXPECT_DOUBLE_EQ(seen[1].NumericValue, 1);
    EXPECT_EQ(seen[3].ValueText, S("41.2"));
    EXPECT_EQ(seen[4].ValueText, S("Off"));
    EXPECT_EQ(seen[2].ReadStatus, 0);
    // The samples went to the chart each row is on.
    EXPECT_EQ(form->SampleCount(false, 0), 3);
    EXPECT_EQ(form->SampleCount(true, 0), 0);
    EXPECT_EQ(form->SampleCount(true, 1), 3);
    EXPECT_EQ(form->SampleCount(true, 4), 3);
    EXPECT_EQ(form->SampleCount(false, 3), 0);
    // Pen colours follow the row index: row 0 red, row 1 green.
    EXPECT_EQ(form->ChannelPen(false, 0).color(), QColor(255, 0, 0));
    EXPECT_EQ(form->ChannelPen(true, 1).color(), QColor(0, 255, 0));
    // The panel was asked for each named point, one after the other.
    const QStringList typed = typedLines();
    // At least three reads each, since a pass may start before Stop takes effect.
    EXPECT_GE(typed.count(S("P DAT")), 3);
    EXPECT_GE(typed.count(S("P AHU1")), 3);
    // Stopped: the values are cleared and the controls are back.
    EXPECT_FALSE(form->Running());
    EXPECT_EQ(form->StartBtn()->text(), S("&Start"));
    EXPECT_TRUE(form->CloseBtn()->isEnabled());
    for (const TWatchVar& v : form->WatchVars()) {
        EXPECT_TRUE(v.ValueText.isEmpty());
        EXPECT_EQ(v.ReadStatus, 0);
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(S("|"));
}

TEST_F(VarWatch, ModifyRequestedWhileRunningChangesThePanelPoints) {
    connect();
    useWatch({{"DAT", "DEG F", 1}, {"AHU2", "Stop/Run", 2}});
    form->show();
    QCoreApplication::processEvents();
    // PointState 2 here shows the point was read before the prompt opened.
    form->Prompts.modifyAnalog = [&](TWatchVar& v) {
        EXPECT_EQ(v.PointState, 2); // read from the panel first
        v.ValueText = S("55.5");
        v.NumericValue = 55.5;
        return int(ModifyValue);
    };
    form->Prompts.modifyBool = [&](TWatchVar& v) {
        v.ValueText = S("On");
        v.PointState = 1;
        // Both flags are returned so the value and the state are sent to the panel.
        return ModifyValue | ModifyState;
    };
    TWatchVars after;
    runFor(3, [&](int n) {
        if (n == 1) {
            // Clicks in the Value and State columns of named rows while running.
            QTest::mouseClick(form->VarLvw()->viewport(), Qt::LeftButton, {}, cellCentre(0, 1));
            EXPECT_EQ(form->ModifyRow(), 0);
        } else if (n == 2) {
            QTest::mouseClick(form->VarLvw()->viewport(), Qt::LeftButton, {}, cellCentre(1, 3));
            EXPECT_EQ(form->ModifyRow(), 1);
        } else {
            after = form->WatchVars();
        }
    });
    EXPECT_EQ(panel->points[S("DAT")].value, S("55.5"));
    EXPECT_EQ(panel->points[S("AHU2")].value.toUpper(), S("ON"));
    // The state 1 chosen in the prompt shows on the panel as the point no longer enabled, and the
    // next read brings it back into the row.
    EXPECT_FALSE(panel->points[S("AHU2")].enabled);
    EXPECT_EQ(after[1].PointState, 1);
    EXPECT_EQ(form->ModifyRow(), -1);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(S("|"));
}

TEST_F(VarWatch, FailedModifyPutsTheRowBackAndSaysSo) {
    connect();
    useWatch({{"DAT", "", 1}});
    // The prompt sets a value the panel must refuse, together with a NumericValue of 99 that must
    // not survive.
    form->Prompts.modifyAnalog = [&](TWatchVar& v) {
        v.ValueText = S("1 = 2"); // no value the panel may be sent
        v.NumericValue = 99;
        return int(ModifyValue);
    };
    TWatchVar row;
    runFor(2, [&](int n) {
        if (n == 1) {
            form->TableEnter(); // row 0 is focused
        } else {
            row = form->WatchVars()[0];
        }
    });
    EXPECT_EQ(errors, QStringList{watchtext::NotChanged});
    // The refused value leaves the panel at 12.5, and the row is read back as 12.5 instead of the
    // 99 the prompt set.
    EXPECT_EQ(panel->points[S("DAT")].value, S("12.5"));
    EXPECT_DOUBLE_EQ(row.NumericValue, 12.5);
}

TEST_F(VarWatch, ReleasingTheSiteWindowDuringTheLoopEndsItCleanly) {
    connect();
    useWatch({{"DAT", "", 1}, {"OAT", "", 1}});
    runFor(5, [&](int n) {
        if (n == 1) {
            // With no client left the fixture releases the site window while the loop is between
            // samples.
            clients.clear(); // the last client leaves: the window is released
        }
    });
    EXPECT_FALSE(form->Running());
    // Deferred deletions must run before window() reports the window gone.
    FlushDeletes();
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(form->window(), nullptr);
    EXPECT_FALSE(form->StartBtn()->isEnabled());
    EXPECT_FALSE(form->CommandBtn()->isEnabled());
    // Nothing of it touches the freed window.
    form->StartClicked();
    form->CommandClicked();
    EXPECT_FALSE(form->Running());
    EXPECT_TRUE(form->CanClose());
}

TEST_F(VarWatch, ReleaseInsideAReadEndsTheLoop) {
    connect();
    useWatch({{"DAT", "", 1}, {"OAT", "", 1}});
    // Released while the loop waits before its next read.
    Timer release([&] { clients.clear(); });
    release.setSingleShot(true);
    release.start(2500);
    form->StartClicked();
    EXPECT_FALSE(form->Running());
    FlushDeletes();
    EXPECT_EQ(form->window(), nullptr);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(VarWatch, LinkLossDuringTheLoopStopsItWithAMessage) {
    connect();
    useWatch({{"DAT", "", 1}});
    runFor(5, [&](int n) {
        if (n == 1) {
            // Cutting the cable must yield exactly one LinkDown error and the Start caption back.
            cable->cut();
        }
    });
    EXPECT_FALSE(form->Running());
    EXPECT_EQ(errors, QStringList{watchtext::LinkDown});
    EXPECT_EQ(form->StartBtn()->text(), S("&Start"));
}

TEST_F(VarWatch, ClosingIsRefusedWhileRunning) {
    connect();
    useWatch({{"DAT", "", 1}});
    bool couldClose = true;
    runFor(2, [&](int n) {
        if (n == 1) {
            // The result is reset so a refused done leaves it at 0 rather than Accepted.
            form->setResult(0);
            form->done(QDialog::Accepted);
            couldClose = form->result() == QDialog::Accepted || form->CanClose();
        }
    });
    EXPECT_FALSE(couldClose);
    // Once runFor has stopped the loop, closing is allowed with nothing modified.
    EXPECT_TRUE(form->CanClose());
}

TEST_F(VarWatch, FreeCommandIsTypedPacedAndOfferedAgain) {
    connect();
    const qint64 slept = clock.sleptMs();
    panel->clearLogs();
    inputs = {S("P OAT")};
    form->CommandClicked();
    EXPECT_TRUE(typedLines().contains(S("P OAT")));
    // Typing the command adds exactly 2 * 6 ms of virtual sleep beyond what the clock had slept
    // before.
    EXPECT_EQ(clock.sleptMs() - slept, 2 * 6);
    EXPECT_EQ(form->LastCommand(), S("P OAT"));
    // The first prompt starts empty; the one after shows the last command, as checked below.
    EXPECT_EQ(asked.last(), watchtext::SendCommand + S(": "));
    // While running the loop types it between two reads.
    useWatch({{"DAT", "", 1}});
    inputs = {S("P AHU1")};
    runFor(2, [&](int n) {
        if (n == 1) {
            // While running, CommandClicked only asks for the command and raises CommandRequested;
            // the loop types it between reads and then lowers the flag.
            form->CommandClicked();
            EXPECT_TRUE(form->CommandRequested());
        }
    });
    EXPECT_EQ(asked.last(), watchtext::SendCommand + S(": P OAT"));
    EXPECT_TRUE(typedLines().contains(S("P AHU1")));
    EXPECT_FALSE(form->CommandRequested());
}

TEST_F(VarWatch, TableClicksMapToRowsAndColumns) {
    connect();
    useWatch({{"DAT", "", 1}});
    form->show();
    // A fixed height leaves empty space below the tenth row so a click can land on no cell.
    form->VarLvw()->setFixedHeight(400); // room below the tenth row
    QCoreApplication::processEvents();
    QWidget* viewport = form->VarLvw()->viewport();
    const auto click = [&](QPoint p) { QTest::mouseClick(viewport, Qt::LeftButton, {}, p); };

    // Below the tenth row: nothing.
    const QRect last = form->VarLvw()->visualRect(form->VarLvw()->model()->index(9, 0));
    click(QPoint(last.center().x(), last.bottom() + 8));
    // A point outside every cell maps to row -1 and must raise no prompt.
    EXPECT_EQ(form->CellAt(QPoint(last.center().x(), last.bottom() + 8)).first, -1);
    EXPECT_TRUE(asked.isEmpty()) << asked.join(S("|"));
    // Units and chart of an unnamed row: nothing.
    click(cellCentre(4, 2));
    click(cellCentre(4, 4));
    EXPECT_TRUE(asked.isEmpty()) << asked.join(S("|"));
    // The right button does nothing either.
    QTest::mouseClick(viewport, Qt::RightButton, {}, cellCentre(3, 0));
    EXPECT_TRUE(asked.isEmpty());

    inputs = {S("OAT")};
    // A click in the name column prompts with the current, empty name, then stores the typed one,
    // selects the row and marks the watch modified.
    click(cellCentre(3, 0));
    EXPECT_EQ(asked.value(0), watchtext::EditVariable + S(": "));
    EXPECT_EQ(form->WatchVars()[3].PointName, S("OAT"));
    EXPECT_EQ(form->VarLvw()->currentRow(), 3);
    EXPECT_TRUE(form->Modified());
    click(cellCentre(3, 2));
    EXPECT_EQ(form->WatchVars()[3].Units, S("PSI"));
    answers = {2};
    // The chart column asks through messageBox with SelectChart; answer 2 makes the row's chart
    // type 2, shown as Digital.
    click(cellCentre(3, 4));
    EXPECT_EQ(asked.last(), watchtext::EditVariable + S(": ") + watchtext::SelectChart);
    EXPECT_EQ(form->WatchVars()[3].ChartType, 2);
    EXPECT_EQ(form->VarLvw()->item(3, 4)->text(), S("Digital"));
    // Row 3 is drawn in aqua, continuing the per-row colours seen in the loop test.
    EXPECT_EQ(form->VarLvw()->item(3, 4)->foreground().color(), QColor(0, 255, 255)); // row 3: aqua
    // A name of spaces clears the whole row.
    inputs = {S("   ")};
    click(cellCentre(3, 0));
    EXPECT_TRUE(form->WatchVars()[3].PointName.isEmpty());
    EXPECT_TRUE(form->WatchVars()[3].Units.isEmpty());
    EXPECT_EQ(form->WatchVars()[3].ChartType, 0);
}

TEST_F(VarWatch, NewWatchChecksTheDescriptionInBothFolders) {
    connect();
    ASSERT_TRUE(QDir().mkpath(GlobalWatchFolder()));
    ASSERT_TRUE(QDir().mkpath(siteFolder()));
    ASSERT_TRUE(SaveWatchFile(GlobalWatchFolder() + S("Shared.Vwt"), {}, {}));
    // A site watch named like a global one, a bad name, an empty one, then a good one.
    answers = {2};
    // Shared clashes with the global watch and a/b is refused with an error each; the empty name
    // is re-asked without an error, and Boiler.v2 is accepted.
    inputs = {S("Shared"), S("a/b"), S(""), S("Boiler.v2")};
    form->NewClicked();
    EXPECT_EQ(errors, (QStringList{watchtext::GlobalExists, watchtext::BadDescription}));
    EXPECT_EQ(form->WatchName(), S("Boiler.v2"));
    EXPECT_FALSE(form->IsGlobal());
    // .Vwt is appended to the whole name, so the dot in Boiler.v2 does not replace the extension.
    EXPECT_TRUE(QFileInfo::exists(siteFolder() + S("Boiler.v2.Vwt")));
    EXPECT_EQ(form->WatchCmb()->currentText(), S("Boiler.v2"));
    EXPECT_TRUE(form->StartBtn()->isEnabled());
    // Cancelled kind: nothing happens.
    answers = {3};
    form->NewClicked();
    EXPECT_EQ(form->WatchName(), S("Boiler.v2"));

    // The watch with a "." in its name opens again from the list.
    form->WatchVars()[0].PointName = S("DAT");
    answers = {6}; // save the change first
    // Global watches are listed with a " [Global]" suffix beside the site ones.
    const int global = form->WatchCmb()->findText(S("Shared [Global]"));
    ASSERT_GE(global, 0);
    form->SaveWatch();
    form->WatchChosen(global);
    EXPECT_TRUE(form->IsGlobal());
    EXPECT_EQ(form->WatchName(), S("Shared"));
    const int local = form->WatchCmb()->findText(S("Boiler.v2"));
    ASSERT_GE(local, 0);
    form->WatchChosen(local);
    // Switching watches raises no error beyond the two from NewClicked, and the dotted name
    // reloads with the saved row.
    EXPECT_EQ(errors.size(), 2) << errors.join(S("|"));
    EXPECT_EQ(form->WatchVars()[0].PointName, S("DAT"));
}

TEST_F(VarWatch, ChangesAreSavedOrKeptAsTheOperatorAnswers) {
    connect();
    useWatch({{"DAT", "", 1}});
    form->MaxEdt()->setValue(250);
    EXPECT_TRUE(form->Modified());
    EXPECT_EQ(form->Header().GraphMax, 250);
    // Cancel refuses both the save check and closing; No lets the watch go unsaved; Yes writes the
    // file and clears Modified.
    answers = {int(DialogCancel)};
    EXPECT_FALSE(form->CheckSaveWatch());
    answers = {int(DialogCancel)};
    EXPECT_FALSE(form->CanClose());
    answers = {int(DialogNo)};
    EXPECT_TRUE(form->CheckSaveWatch());
    answers = {int(DialogYes)};
    EXPECT_TRUE(form->CheckSaveWatch());
    EXPECT_FALSE(form->Modified());
    TVarWatchHeader h;
    TWatchVars v;
    ASSERT_TRUE(LoadWatchFile(siteFolder() + S("Main.Vwt"), h, v));
    EXPECT_EQ(h.GraphMax, 250);
    // A save that fails keeps the changes and the window.
    form->MinEdt()->setValue(-5);
    QFile::remove(siteFolder() + S("Main.Vwt"));
    // With the site folder removed the save fails, so Yes returns false, keeps the changes and
    // reports one error.
    ASSERT_TRUE(QDir(siteFolder()).removeRecursively());
    answers = {int(DialogYes)};
    EXPECT_FALSE(form->CheckSaveWatch());
    EXPECT_TRUE(form->Modified());
    EXPECT_EQ(errors.size(), 1);
    // Saving by button fails the same way, with a second error.
    form->SaveClicked();
    EXPECT_TRUE(form->Modified());
    EXPECT_EQ(errors.size(), 2);
    // Saved once the folder is back.
    ASSERT_TRUE(QDir().mkpath(siteFolder()));
    form->SaveClicked();
    EXPECT_FALSE(form->Modified());
    EXPECT_EQ(errors.size(), 2);
    ASSERT_TRUE(LoadWatchFile(siteFolder() + S("Main.Vwt"), h, v));
    EXPECT_EQ(h.GraphMin, -5);
}

TEST_F(VarWatch, SpanFromAFileIsCheckedLikeAnEditedOne) {
    connect();
    // The file stores an interval of 5000.
    useWatch({{"DAT", "", 1}}, 5000);
    // The form loads it as 10, shows 10 in the spin box and does not count the change as an edit.
    EXPECT_EQ(form->Header().Interval, 10);
    EXPECT_EQ(form->IntervalEdt()->value(), 10);
    EXPECT_FALSE(form->Modified());
}

TEST_F(VarWatch, DeleteRemovesTheFileAfterTheQuestion) {
    connect();
    useWatch({{"DAT", "", 1}});
    answers = {int(DialogNo)};
    form->DeleteClicked();
    EXPECT_TRUE(QFileInfo::exists(siteFolder() + S("Main.Vwt")));
    // The question names the watch and puts "\r" before the confirmation line.
    EXPECT_EQ(asked.last(), S("Delete Variable Watch: Main\rAre you sure?"));
    answers = {int(DialogYes)};
    form->DeleteClicked();
    EXPECT_FALSE(QFileInfo::exists(siteFolder() + S("Main.Vwt")));
    EXPECT_TRUE(form->WatchName().isEmpty());
    // Main was the only watch, so deleting it empties the list and disables Start.
    EXPECT_EQ(form->WatchCmb()->count(), 0);
    EXPECT_FALSE(form->StartBtn()->isEnabled());
}

TEST_F(VarWatch, SiteWindowActionShowsTheWatchModallyWhileTheWindowIsBlocked) {
    client = openClient();
    w = window();
    ASSERT_NE(w, nullptr);
    TOperatorSettings settings;
    // The site window opens the watch through this hook; the settings are local, so the hook is
    // unset at the end.
    settings.OpenVariableWatch = [](TAndoverForm& window) { OpenVariableWatch(window); };
    w->SetOperatorSettings(&settings);
    panel->clearLogs();
    int blockedWhileShown = -1;
    QString caption;
    // Re-posts itself through the event loop until the watch form is the active modal widget, then
    // records the block depth and caption and closes it.
    std::function<void()> closeWhenUp = [&] {
        QTimer::singleShot(0, [&] {
            auto* shown = qobject_cast<TVarWatchForm*>(QApplication::activeModalWidget());
            if (shown == nullptr) {
                closeWhenUp();
                return;
            }
            blockedWhileShown = w->blockDepth();
            caption = shown->windowTitle();
            shown->CloseBtn()->click();
        });
    };
    closeWhenUp();
    // Returns only after the modal form is closed by the posted callback.
    w->OpenVariableWatch();
    EXPECT_EQ(blockedWhileShown, 1);
    EXPECT_EQ(caption, S("Variable Watch"));
    EXPECT_EQ(w->blockDepth(), 0);
    // Five ticks give the line typed on closing time to reach the panel.
    ticks(5); // the typed line reaches the panel
    EXPECT_TRUE(typedLines().contains(S("p 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"), Qt::CaseInsensitive))
        << typedLines().join(S("|"));
    // After closing, no watch form is left as a child of the site window or of its top-level
    // window.
    EXPECT_TRUE(w->findChildren<TVarWatchForm*>().isEmpty());
    EXPECT_TRUE(w->window()->findChildren<TVarWatchForm*>().isEmpty());
    w->SetOperatorSettings(nullptr);
}

TEST_F(VarWatch, WatchWithoutPointsWaitsBetweenPassesAndStops) {
    connect();
    useWatch({});
    int samples = 0;
    // A watch without points still reports a sample after each pass.
    form->SampleTaken = [&] { ++samples; };
    // Stop pressed after a few seconds: only a loop that waits lets the press through.
    Timer stop([&] { form->StartClicked(); });
    stop.setSingleShot(true);
    stop.start(5000);
    form->StartClicked();
    EXPECT_FALSE(form->Running());
    // Over about five seconds of virtual time this allows between three and seven passes.
    EXPECT_GE(samples, 3);
    EXPECT_LE(samples, 7);
}
