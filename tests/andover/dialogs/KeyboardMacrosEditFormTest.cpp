/*
 * Tests the keyboard macro editor, which edits three global TKeyboardMacroSet objects and an
 * optional site set in place, through pointers into the fixture's array. The fixture fills each
 * set with tagged captions and data, so any cell shows which set and macro it came from, and it
 * keeps a copy in before to compare against after OK or Cancel. The tests switch sets by clicking
 * radio buttons or calling selectSet, and they change cells by setting item text. The Cancel
 * confirmation is answered by QuestionAnswerer, which presses a button in the "Confirmation" box
 * from the event loop so the click does not block.
 */
#include "KeyboardMacrosEditForm.h"

#include "DialogDriving.h"
#include "Dialogs.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QtTest/QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace vnt;
using namespace vnt::andover;
using vnt::andover::test::QuestionAnswerer;

namespace {

// Column indexes of the grid: column 0 holds the fixed Alt+ key label, column 1 the caption and
// column 2 the data to transmit.
constexpr int kCaption = 1;
constexpr int kData = 2;

// Macros are numbered from 1 to kCount. For example, filled("g1") gives macro 3 the caption "g1
// cap 3" and the data "g1 data 3^M".
TKeyboardMacroSet filled(const QString& tag) {
    TKeyboardMacroSet set;
    for (int i = 1; i <= TKeyboardMacroSet::kCount; ++i) {
        set.SetCaption(i, QStringLiteral("%1 cap %2").arg(tag).arg(i));
        set.SetData(i, QStringLiteral("%1 data %2^M").arg(tag).arg(i));
    }
    return set;
}

class MacroEditorTest : public ::testing::Test {
protected:
    // The confirmation box only shows with dialogs enabled, and QuestionAnswerer needs it to show.
    // TearDown turns them back on so the next test starts the same way.
    void SetUp() override {
        SetDialogsEnabled(true);
        sets = {filled(QStringLiteral("g1")), filled(QStringLiteral("g2")),
                filled(QStringLiteral("g3")), filled(QStringLiteral("site"))};
        before = sets;
    }
    void TearDown() override { SetDialogsEnabled(true); }

    // The form keeps pointers into sets, so the array must outlive the form. Passing withSite
    // false gives a null site set, which disables button 4.
    std::unique_ptr<TKeyboardMacrosEditForm> makeForm(bool withSite = true) {
        return std::make_unique<TKeyboardMacrosEditForm>(&sets[0], &sets[1], &sets[2],
                                                         withSite ? &sets[3] : nullptr);
    }
    static QTableWidget* grid(QWidget* form) {
        return form->findChild<QTableWidget*>(QStringLiteral("MacroGrid"));
    }
    static QRadioButton* setButton(QWidget* form, int number) {
        return form->findChild<QRadioButton*>(QStringLiteral("SetBtn%1").arg(number));
    }
    // Macro numbers are 1-based, so macro k sits in row k-1. Macro 10 is row 9, whose Alt+ label
    // is "0".
    static QString cell(QWidget* form, int macro, int column) {
        return grid(form)->item(macro - 1, column)->text();
    }
    // Sets the item text directly, like a committed edit, without opening a cell editor.
    static void edit(QWidget* form, int macro, int column, const QString& text) {
        grid(form)->item(macro - 1, column)->setText(text);
    }
    static void clickSet(QWidget* form, int number) {
        QTest::mouseClick(setButton(form, number), Qt::LeftButton);
    }

    std::array<TKeyboardMacroSet, 4> sets;
    std::array<TKeyboardMacroSet, 4> before;
};

TEST_F(MacroEditorTest, TextsLayoutAndStartingSet) {
    auto form = makeForm();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Edit Keyboard Macros"));
    EXPECT_GE(form->width(), 418);
    EXPECT_GE(form->height(), 353);
    const QString selection[] = {QStringLiteral("Global Set 1"), QStringLiteral("Global Set 2"),
                                 QStringLiteral("Global Set 3"), QStringLiteral("Site Specific")};
    for (int n = 1; n <= 4; ++n) {
        ASSERT_NE(setButton(form.get(), n), nullptr);
        EXPECT_EQ(setButton(form.get(), n)->text(), selection[n - 1]);
    }
    auto* group = form->findChild<QWidget*>(QStringLiteral("SetSelection"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->property("title").toString(), QStringLiteral("Set Selection"));

    QTableWidget* g = grid(form.get());
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->columnCount(), 3);
    ASSERT_EQ(g->rowCount(), 10);
    const QString columns[] = {QStringLiteral("Alt+"), QStringLiteral("Caption"),
                               QStringLiteral("Data to Transmit")};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(g->horizontalHeaderItem(c)->text(), columns[c]);
    }
    // The rows follow the digit keys: 1 to 9, then 0 for macro 10. The Alt+ column is read-only.
    const char* rows[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
    for (int r = 0; r < 10; ++r) {
        EXPECT_EQ(g->item(r, 0)->text(), QString::fromLatin1(rows[r]));
        EXPECT_FALSE(g->item(r, 0)->flags() & Qt::ItemIsEditable);
    }

    const struct {
        const char* name;
        const char* text;
    } notes[] = {
        {"Note1", "Use ^ for Control Characters (Example: ^M = Carriage Return)"},
        {"Note2", "Use $ for a 1/2 Second Pause."},
        {"Note3", "Use # for Hex Characters (Example: #1B = Escape)"},
        {"Note4", "Use [KEY] for VT220 Keystrokes (Example: [F4] or [RIGHT])"},
    };
    for (const auto& n : notes) {
        auto* label = form->findChild<QLabel*>(QString::fromLatin1(n.name));
        ASSERT_NE(label, nullptr) << n.name;
        EXPECT_EQ(label->text(), QString::fromLatin1(n.text));
    }

    // Global Set 1 at open, row k showing macro k.
    EXPECT_EQ(form->shownSet(), 1);
    // The checked radio button shows which set is on screen.
    EXPECT_TRUE(setButton(form.get(), 1)->isChecked());
    EXPECT_EQ(cell(form.get(), 1, kCaption), QStringLiteral("g1 cap 1"));
    EXPECT_EQ(cell(form.get(), 10, kData), QStringLiteral("g1 data 10^M"));
    EXPECT_FALSE(form->changed());
}

// Without a site set, button 4 is disabled, and neither a click nor selectSet(4) leaves set 1.
// With a site set, both reach set 4, whose first caption "site cap 1" shows it is displayed.
TEST_F(MacroEditorTest, ASetNotGivenIsDisabled) {
    const struct {
        const char* name;
        bool withSite;
    } cases[] = {{"no_site_window", false}, {"site_window_active", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = makeForm(c.withSite);
        form->show();
        for (int n = 1; n <= 3; ++n) {
            EXPECT_TRUE(setButton(form.get(), n)->isEnabled()) << n;
        }
        EXPECT_EQ(setButton(form.get(), 4)->isEnabled(), c.withSite);
        // Neither a click nor a call gets to a set that is not there.
        clickSet(form.get(), 4);
        form->selectSet(4);
        EXPECT_EQ(form->shownSet(), c.withSite ? 4 : 1);
        EXPECT_EQ(cell(form.get(), 1, kCaption),
                  c.withSite ? QStringLiteral("site cap 1") : QStringLiteral("g1 cap 1"));
        EXPECT_TRUE(setButton(form.get(), form->shownSet())->isChecked());
    }
}

// Leaving a set writes the grid into that set's object, so sets[0] already holds "Logon" before
// OK, and coming back shows each set's edits again. After accept, exactly the three edited cells
// differ from before.
TEST_F(MacroEditorTest, SwitchingSetsKeepsEachSetsEdits) {
    auto form = makeForm();
    form->show();
    edit(form.get(), 1, kCaption, QStringLiteral("Logon"));
    clickSet(form.get(), 2);
    // The set left holds its edit at once; the new one is shown as it is.
    EXPECT_EQ(sets[0].Caption(1), QStringLiteral("Logon"));
    EXPECT_EQ(cell(form.get(), 1, kCaption), QStringLiteral("g2 cap 1"));
    edit(form.get(), 10, kData, QStringLiteral("[F4]$^M"));
    clickSet(form.get(), 4);
    // An empty caption is a valid edit and is still empty when set 4 is shown again.
    edit(form.get(), 5, kCaption, QString());
    clickSet(form.get(), 1);
    EXPECT_EQ(cell(form.get(), 1, kCaption), QStringLiteral("Logon"));
    clickSet(form.get(), 2);
    EXPECT_EQ(cell(form.get(), 10, kData), QStringLiteral("[F4]$^M"));
    clickSet(form.get(), 4);
    EXPECT_EQ(cell(form.get(), 5, kCaption), QString());
    EXPECT_TRUE(form->changed());
    form->accept();

    auto expected = before;
    expected[0].SetCaption(1, QStringLiteral("Logon"));
    expected[1].SetData(10, QStringLiteral("[F4]$^M"));
    expected[3].SetCaption(5, QString());
    for (size_t i = 0; i < sets.size(); ++i) {
        EXPECT_EQ(sets[i], expected[i]) << "set " << i + 1;
    }
}

// Text typed into an open cell editor is not in the item until the editor commits. accept must
// commit it, so row 6 (macro 7) reads "Alarms" along with the earlier edit of macro 3's data. Only
// set 1 may change. sets is reset at the top of each case, because the previous case's accept
// wrote into it.
TEST_F(MacroEditorTest, OkWritesTheGridBackIncludingAnEditStillOpen) {
    // The operator is still typing into a caption when OK is pressed; the editor was opened by
    // moving onto the cell, or by asking for it.
    const struct {
        const char* name;
        std::function<void(QTableWidget*)> openEditor;
    } cases[] = {
        {"current_cell", [](QTableWidget* g) { g->setCurrentCell(6, kCaption); }},
        {"edit_item", [](QTableWidget* g) { g->editItem(g->item(6, kCaption)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sets = before;
        auto form = makeForm();
        form->show();
        QApplication::setActiveWindow(form.get());
        edit(form.get(), 3, kData, QStringLiteral("#1B[2~"));
        QTableWidget* g = grid(form.get());
        c.openEditor(g);
        // The editor is a QLineEdit created inside the grid's viewport; finding none means the
        // case did not open one.
        auto* editor = g->viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("Alarms"));
        form->accept();
        EXPECT_EQ(form->result(), QDialog::Accepted);
        EXPECT_EQ(sets[0].Data(3), QStringLiteral("#1B[2~"));
        EXPECT_EQ(sets[0].Caption(7), QStringLiteral("Alarms"));
        for (size_t i = 1; i < sets.size(); ++i) {
            EXPECT_EQ(sets[i], before[i]) << "set " << i + 1;
        }
    }
}

// Cancel without an edit closes without asking. After an edit it asks once: No keeps the form
// visible, Yes closes it. In every case sets[0], the set on screen, still equals before.
TEST_F(MacroEditorTest, CancelAsksOnlyAfterAnEditAndStaysOpenOnNo) {
    const struct {
        const char* name;
        bool edit;
        const char* press;
        int asked;
        bool open;
    } cases[] = {
        {"unchanged", false, "&No", 0, false},
        {"changed_no", true, "&No", 1, true},
        {"changed_yes", true, "&Yes", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sets = before;
        // The answerer is built before the form opens, so its polling is running when Cancel
        // raises the question. It is destroyed at the end of each iteration, so its pending
        // answers do not carry into the next case.
        QuestionAnswerer answer(QString::fromLatin1(c.press));
        auto form = makeForm();
        form->open();
        if (c.edit) {
            edit(form.get(), 2, kCaption, QStringLiteral("Edited"));
        }
        // changed becomes true from a plain item text change, without any editor.
        EXPECT_EQ(form->changed(), c.edit);
        auto* cancel = form->findChild<QPushButton*>(QStringLiteral("CancelBtn"));
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
        QTest::mouseClick(cancel, Qt::LeftButton);
        EXPECT_EQ(answer.asked, c.asked);
        if (c.asked > 0) {
            EXPECT_EQ(answer.lastText, QStringLiteral("Cancel Changes...Are You Sure?"));
        }
        EXPECT_EQ(form->isVisible(), c.open);
        // The set on show is not written on Cancel; the caller restores whatever was left.
        EXPECT_EQ(sets[0], before[0]);
    }
}

// Switching from set 1 to set 3 wrote "changed" into sets[0], and reject after Yes does not roll
// it back. Set 3, shown but untouched, is left equal to before.
TEST_F(MacroEditorTest, CancelLeavesEditsOfSetsSwitchedAwayFromForTheCallerToRestore) {
    QuestionAnswerer yes(QStringLiteral("&Yes"));
    auto form = makeForm();
    form->open();
    edit(form.get(), 4, kData, QStringLiteral("changed"));
    clickSet(form.get(), 3);
    form->reject();
    EXPECT_EQ(yes.asked, 1);
    EXPECT_EQ(form->result(), QDialog::Rejected);
    EXPECT_EQ(sets[0].Data(4), QStringLiteral("changed"));
    EXPECT_EQ(sets[2], before[2]);
}

} // namespace
