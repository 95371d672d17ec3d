// The Andover operator's windows as the guide shows them: the terminal window of an operator
// connection on the simulated Infinity panel (the panel's text in the rows where the panel put
// it), the site database and the options dialog.
#include "AndoverFixture.h"
#include "AndoverOperator.h"
#include "ComportSettingsForm.h"
#include "Dialogs.h"
#include "KeyboardMacrosEditForm.h"
#include "OptionsForm.h"
#include "QuickKeyFrm.h"
#include "SiteDatabase.h"
#include "SiteDatabaseForm.h"
#include "SiteEditForm.h"
#include "SiteRecords.h"
#include "TerminalWidget.h"
#include "TransmitFileDialog.h"
#include "WindowChecks.h"

#include <QTemporaryDir>
#include <QTreeWidget>

using namespace vnt;
using namespace vnt::andover;
using namespace vnt::test;

namespace {

class AndoverOperatorWindows : public AndoverFixture {
protected:
    // Creates one site described as Plant, which the tests look up by that description. The
    // operator's ask callback answers false to every question.
    AndoverOperatorWindows() {
        SetDialogsEnabled(false);
        TSite site = NewSiteRecord(0);
        site.Description = S("Plant");
        site.Username = S("vnt");
        site.Password = S("vnt");
        EXPECT_TRUE(actions.CreateSite(site).Ok);
        op = std::make_unique<TAndoverOperator>(*mainForm, sites, settings);
        op->ask = [](const QString&) { return false; };
    }
    // The operator is released first and deferred deletions are flushed, so objects it scheduled
    // for deletion go before dialogs are turned back on.
    ~AndoverOperatorWindows() override {
        op.reset();
        FlushDeletes();
        SetDialogsEnabled(true);
    }

    // actions and op both refer to sites, which is declared first, so sites is built before them
    // and destroyed after them.
    TSiteDatabase sites{SiteKind::Andover};
    TSiteDatabaseActions actions{sites};
    TOperatorSettings settings;
    std::unique_ptr<TAndoverOperator> op;
};

} // namespace

TEST_F(AndoverOperatorWindows, TerminalReadableWithThePanelsTextInItsRows) {
    ASSERT_NE(sites.Find(S("Plant")), nullptr);
    TAndoverForm* w = op->ConnectOperator(*sites.Find(S("Plant")));
    ASSERT_NE(w, nullptr);
    ticks(5);
    ShowAtDefaultSize(*mainForm);
    ExpectReadable(w);
    auto* terminal = w->findChild<TTerminalWidget*>();
    ASSERT_NE(terminal, nullptr);
    terminal->Refresh();
    QCoreApplication::processEvents();
    // The terminal is grabbed once. Each checked cell's rectangle is then scanned until a pixel
    // differs from the configured background colour.
    const QImage image = terminal->grab().toImage();
    const QColor back = ColorFromBgr(settings.Options.TermProps.BackColor);
    int rowsWithText = 0;
    for (int row = 1; row <= andover::TTerminalScreen::kRows; ++row) {
        const std::string text = w->screen().Row(row);
        bool any = false;
        for (int column = 1; column <= andover::TTerminalScreen::kColumns; ++column) {
            const andover::TCell& cell = w->screen().Cell(row, column);
            // The cursor cell and cells drawn in reverse, underline or with their own background
            // can differ from the plain background even when blank, so they cannot be judged this
            // way.
            const bool cursor = row == w->CursorRow() && column == w->CursorColumn();
            if (cursor || cell.reverse || cell.underline || cell.background >= 0) {
                continue; // painted without the plain background
            }
            const QRect r = terminal->cellRect(row, column);
            bool ink = false;
            for (int y = r.top(); y <= r.bottom() && !ink; ++y) {
                for (int x = r.left(); x <= r.right() && !ink; ++x) {
                    ink = image.pixelColor(x, y) != back;
                }
            }
            // Row() returns a 0-based string while columns count from 1, hence column - 1. A space
            // must leave its cell unpainted, and any other character must paint at least one
            // pixel.
            const bool blank = text[static_cast<size_t>(column - 1)] == ' ';
            EXPECT_EQ(ink, !blank) << "row " << row << " column " << column << ": " << text;
            any = any || !blank;
        }
        // A row counts once if any checked cell in it holds a character that is not a space.
        rowsWithText += any ? 1 : 0;
    }
    EXPECT_GE(rowsWithText, 3); // the panel's banner and prompt are on screen
    SaveScreenshot(*mainForm, "andover-terminal");
}

TEST_F(AndoverOperatorWindows, SiteDatabaseReadable) {
    TSiteEditSetup setup;
    TSiteDatabaseForm form(sites, actions, setup, mainForm.get());
    form.show();
    QCoreApplication::processEvents();
    // Only the site the fixture created exists. Its row must show the description, Direct and COM1
    // in columns 0, 2 and 3; column 1 is not checked.
    ASSERT_EQ(form.List()->topLevelItemCount(), 1);
    const QTreeWidgetItem* row = form.List()->topLevelItem(0);
    EXPECT_EQ(row->text(0), S("Plant"));
    EXPECT_EQ(row->text(2), S("Direct"));
    EXPECT_EQ(row->text(3), S("COM1"));
    // Every column shows its text whole.
    const QFontMetrics fm(form.List()->font());
    for (int c = 0; c < form.List()->columnCount(); ++c) {
        // The row's text in each column must fit the column's width, measured with the list's
        // font.
        EXPECT_LE(fm.horizontalAdvance(row->text(c)), form.List()->columnWidth(c)) << c;
    }
    ExpectTitle(&form, S("Site Database"));
    SaveScreenshot(form, "andover-site-database");
}

TEST_F(AndoverOperatorWindows, OptionsDialogReadable) {
    TOptionsForm form(settings.Options, QStringList{S("Office")}, {}, mainForm.get());
    form.show();
    QCoreApplication::processEvents();
    ExpectTitle(&form, S("Options"));
    // The form must not be narrower than its minimum size hint.
    EXPECT_GE(form.width(), form.minimumSizeHint().width());
    SaveScreenshot(form, "andover-options");
}

// The terminal program's own dialogs as the main window opens them (Alt+M, Alt+Q, Alt+S): each
// titled once with what it is, the title whole, every label and button whole.
TEST_F(AndoverOperatorWindows, TerminalProgramDialogsReadable) {
    TKeyboardMacroSet g1;
    TKeyboardMacroSet g2;
    TKeyboardMacroSet g3;
    TKeyboardMacroSet site;
    g1.SetCaption(1, S("Logon"));
    TKeyboardMacrosEditForm macros(&g1, &g2, &g3, &site, mainForm.get());
    TQuickKeyFrm keys(mainForm.get());
    // The port form gets a callback that returns true for any int it is given.
    TComportSettingsForm port(1, 9600, [](int) { return true; }, mainForm.get());
    // Pairs each dialog with the title it must show. Each dialog is shown, checked and hidden in
    // turn, so only one is open at a time.
    const struct {
        QDialog* dialog;
        QString title;
    } rows[] = {{&macros, S("Edit Keyboard Macros")},
                {&keys, S("Keystroke Reference")},
                {&port, S("Comport Settings")}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title.toStdString());
        row.dialog->show();
        QCoreApplication::processEvents();
        ExpectDialogReadable(row.dialog, row.title, {row.title});
        row.dialog->hide();
    }
}

// Transmit File (Alt+T) of a connected terminal window: titled once, title and texts whole.
TEST_F(AndoverOperatorWindows, TransmitFileDialogReadable) {
    TAndoverForm* w = op->ConnectOperator(*sites.Find(S("Plant")));
    ASSERT_NE(w, nullptr);
    ticks(5);
    ShowAtDefaultSize(*mainForm);
    QTemporaryDir folder;
    // The dialog is built on the connected terminal form with an empty temporary folder, which is
    // removed when folder goes out of scope.
    TTransmitFileDialog dialog(*w, folder.path(), mainForm.get());
    dialog.show();
    QCoreApplication::processEvents();
    ExpectDialogReadable(&dialog, S("Transmit File"), {S("Transmit File")});
}
