// The list of history definitions and the two editors: their texts, the delete and cancel
// questions, what is written to History.Dat and when, and the editors' checks.
#include "HistoryForms.h"

#include "Dialogs.h"
#include "HistoryTestSupport.h"
#include "HistoryTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace vnt;
using namespace vnt::andover;
using vnt::andover::test::BoxAnswerer;

namespace {

// BoxAnswerer records each box as caption, colon, text; these are the two captions the tests
// expect.
const QString kError = QStringLiteral("ERROR!");
const QString kConfirm = QStringLiteral("Confirmation");

// Texts come in findChildren order, and the test below compares them with that order.
QStringList buttonTexts(const QWidget* w) {
    QStringList out;
    for (const QPushButton* b : w->findChildren<QPushButton*>()) {
        out << b->text();
    }
    return out;
}

class HistoryListTest : public ::testing::Test {
protected:
    // The temporary folder is new, so HistoryDataRead is called on a path that does not exist yet.
    // Definitions 5 and 10 are given titles and written, and the bytes are kept in saved so a test
    // can prove that nothing was written later.
    HistoryListTest() {
        path = dir.filePath(QStringLiteral("History.Dat"));
        THistoryDefinitions defs = HistoryDataRead(path);
        defs[4].Title = QStringLiteral("Boiler");
        defs[4].Points[0].ChartType = ChartDigital;
        defs[4].Points[2].LineColour = 0x000080;
        defs[9].Title = QStringLiteral("Chillers");
        EXPECT_TRUE(HistoryDataWrite(path, defs));
        saved = fileBytes();
    }
    // Returns an empty array when the file cannot be opened.
    QByteArray fileBytes() const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    QString path;
    QByteArray saved;
};

} // namespace

// The 64 rows are labelled 1..64 with the titles in column 1, the first row is selected, and
// loading alone does not mark the form modified.
TEST_F(HistoryListTest, ShowsTheSixtyFourDefinitionsWithTheirTexts) {
    THistoryDatabaseForm form(path, false);
    form.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("History Charts"));
    EXPECT_EQ(form.size(), QSize(426, 276));
    QTreeWidget* list = form.List();
    EXPECT_EQ(list->objectName(), QStringLiteral("HistoryLvw"));
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Description"));
    ASSERT_EQ(list->topLevelItemCount(), 64);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("1"));
    EXPECT_EQ(list->topLevelItem(63)->text(0), QStringLiteral("64"));
    EXPECT_EQ(list->topLevelItem(4)->text(1), QStringLiteral("Boiler"));
    EXPECT_EQ(list->topLevelItem(9)->text(1), QStringLiteral("Chillers"));
    EXPECT_EQ(form.SelectedRow(), 0);
    EXPECT_EQ(buttonTexts(&form), (QStringList{QStringLiteral("&View"), QStringLiteral("&Edit"),
                                               QStringLiteral("&Delete"), QStringLiteral("OK"),
                                               QStringLiteral("Cancel"), QStringLiteral("Help")}));
    EXPECT_TRUE(form.findChild<QPushButton*>(QStringLiteral("ViewBtn"))->isDefault());
    EXPECT_FALSE(form.Modified());
}

// Deleting definition 5 asks, then makes it the default record (title empty, all analog,
// columns 1..8, the eight colours); OK writes it.
TEST_F(HistoryListTest, DeleteAsksAndResetsTheDefinitionToTheDefault) {
    THistoryDatabaseForm form(path, true);
    form.show();
    BoxAnswerer boxes;
    // Answers are used in queue order: the first delete gets No, the second gets Yes.
    boxes.queue(kConfirm, QStringLiteral("&No"));
    boxes.queue(kConfirm, QStringLiteral("&Yes"));
    // Row index 4 is definition #5, the number the question shows.
    form.SelectRow(4);
    form.DeleteSelected();
    EXPECT_EQ(form.Definitions()[4].Title, QStringLiteral("Boiler")); // No: unchanged
    EXPECT_FALSE(form.Modified());
    form.DeleteSelected();
    ASSERT_EQ(boxes.seen.size(), 2);
    EXPECT_EQ(boxes.seen[1], QStringLiteral("Confirmation:Delete: #5Boiler\nAre you sure?"));
    EXPECT_EQ(form.Definitions()[4], DefaultHistoryDefinition());
    EXPECT_TRUE(form.List()->topLevelItem(4)->text(1).isEmpty());
    EXPECT_TRUE(form.Modified());
    // Changes stay in memory until accept writes them, and definitions the delete did not touch
    // keep their titles.
    EXPECT_EQ(fileBytes(), saved); // nothing written before OK
    form.accept();
    EXPECT_EQ(HistoryDataRead(path)[4], DefaultHistoryDefinition());
    EXPECT_EQ(HistoryDataRead(path)[9].Title, QStringLiteral("Chillers"));

    // A row without a title has nothing to delete: no question.
    THistoryDatabaseForm again(path, true);
    again.show();
    // Row 20 still has the default empty title, so the delete asks nothing and changes nothing;
    // the box count stays 2.
    again.SelectRow(20);
    again.DeleteSelected();
    EXPECT_EQ(boxes.seen.size(), 2);
    EXPECT_FALSE(again.Modified());
}

TEST_F(HistoryListTest, CancelAfterChangesAsksAndWritesNothing) {
    THistoryDatabaseForm form(path, false);
    // The EditDefinition seam stands in for the editor dialog, and returning true reports a
    // change.
    form.EditDefinition = [](THistoryDefinition& d) {
        d.Title = QStringLiteral("Edited");
        return true;
    };
    form.show();
    BoxAnswerer boxes;
    boxes.queue(kConfirm, QStringLiteral("&No"));
    boxes.queue(kConfirm, QStringLiteral("&Yes"));
    form.SelectRow(2);
    form.EditSelected();
    EXPECT_EQ(form.List()->topLevelItem(2)->text(1), QStringLiteral("Edited"));
    EXPECT_TRUE(form.Modified());
    // The first cancel is answered No and the form stays open; the second is answered Yes. Nothing
    // is written and no row is chosen.
    form.reject();
    EXPECT_TRUE(form.isVisible()); // No: stays open
    form.reject();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(boxes.seen,
              (QStringList{QStringLiteral("Confirmation:Cancel Changes...Are You Sure?"),
                           QStringLiteral("Confirmation:Cancel Changes...Are You Sure?")}));
    EXPECT_EQ(fileBytes(), saved);
    EXPECT_EQ(form.Chosen(), -1);
}

TEST_F(HistoryListTest, ViewWritesAndChoosesTheRowAnEditorCancelChangesNothing) {
    // With the file removed the form starts from defaults, and an editor returning false leaves it
    // unmodified.
    QFile::remove(path);
    THistoryDatabaseForm form(path, false);
    form.EditDefinition = [](THistoryDefinition&) { return false; };
    form.show();
    form.SelectRow(7);
    form.EditSelected();
    EXPECT_FALSE(form.Modified());
    // View chooses the selected row, accepts the dialog and writes the file even without changes,
    // which is why the file then exists with 64704 bytes.
    form.ViewSelected();
    EXPECT_EQ(form.Chosen(), 7);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    // View writes even without changes: the file now exists, with the defaults.
    EXPECT_EQ(fileBytes().size(), 64704);
}

TEST_F(HistoryListTest, AFailedWriteIsShownAndKeepsTheDialogAndItsChanges) {
    // A file where the site's folder should be: the definitions cannot be written, not even
    // by root.
    const QString blocker = dir.filePath(QStringLiteral("NotAFolder"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString unwritable = blocker + QStringLiteral("/History.Dat");
    const struct {
        const char* name;
        void (*press)(THistoryDatabaseForm&);
    } cases[] = {
        {"OK after an edit", [](THistoryDatabaseForm& f) { f.accept(); }},
        {"View", [](THistoryDatabaseForm& f) { f.ViewSelected(); }},
    };
    // Both OK and View must fail the same way: the dialog stays open with result 0, no row is
    // chosen, and the edit is kept. ShowSaveError gets the path, \r and the message.
    for (const auto& c : cases) {
        THistoryDatabaseForm form(unwritable, false);
        QStringList errors;
        form.ShowSaveError = [&](const QString& why) { errors << why; };
        form.EditDefinition = [](THistoryDefinition& d) {
            d.Title = QStringLiteral("Edited");
            return true;
        };
        form.show();
        form.SelectRow(3);
        form.EditSelected();
        c.press(form);
        EXPECT_TRUE(form.isVisible()) << c.name;
        EXPECT_EQ(form.result(), 0) << c.name;
        EXPECT_EQ(form.Chosen(), -1) << c.name;
        EXPECT_TRUE(form.Modified()) << c.name;
        EXPECT_EQ(form.Definitions()[3].Title, QStringLiteral("Edited")) << c.name;
        EXPECT_EQ(errors, QStringList{unwritable +
                                      QStringLiteral("\rCannot create the file. Please check the "
                                                     "filename.")})
            << c.name;
        form.hide();
    }
    // Without the seam the operator gets the error box.
    THistoryDatabaseForm form(unwritable, false);
    form.EditDefinition = [](THistoryDefinition&) { return true; };
    form.show();
    BoxAnswerer boxes;
    boxes.queue(kError, QStringLiteral("OK"));
    form.SelectRow(1);
    form.EditSelected();
    form.accept();
    EXPECT_TRUE(form.isVisible());
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_TRUE(boxes.seen[0].startsWith(kError + QLatin1Char(':') + unwritable))
        << boxes.seen[0].toStdString();
}

// ---- Editors --------------------------------------------------------------------------------

TEST(HistoryEditors, TextsHintsAndRowsOfBothDialects) {
    const THistoryDefinition d = DefaultHistoryDefinition();
    THistoryACEditForm ac(d);
    THistoryInfEditForm inf(d);
    EXPECT_EQ(ac.windowTitle(), QStringLiteral("Edit History Chart"));
    EXPECT_EQ(inf.windowTitle(), QStringLiteral("Edit History Chart"));
    EXPECT_EQ(ac.size(), QSize(525, 382));
    EXPECT_EQ(inf.size(), QSize(592, 382));
    // Both dialects share the THistoryEditForm accessors, so one loop checks the common controls.
    // While Auto Scale is checked the limit edits are disabled.
    for (THistoryEditForm* f :
         {static_cast<THistoryEditForm*>(&ac), static_cast<THistoryEditForm*>(&inf)}) {
        EXPECT_EQ(f->TitleEdit()->maxLength(), 64);
        EXPECT_EQ(f->TitleEdit()->toolTip(), QStringLiteral("The title of the history page."));
        EXPECT_EQ(f->AutoScaleBox()->text(), QStringLiteral("Auto Scale"));
        EXPECT_EQ(f->AutoScaleBox()->toolTip(),
                  QStringLiteral("Automatically determine the min and max values."));
        EXPECT_TRUE(f->AutoScaleBox()->isChecked());
        EXPECT_FALSE(f->MinEdit()->isEnabled());
        f->AutoScaleBox()->setChecked(false);
        EXPECT_TRUE(f->MinEdit()->isEnabled());
        EXPECT_TRUE(f->MaxEdit()->isEnabled());
        QStringList labels;
        for (const QLabel* l : f->findChildren<QLabel*>()) {
            labels << l->text();
        }
        for (const char* t : {"Description", "Chart Min.", "Chart Max.", "Point Description",
                              "Chart", "Line Color", "#1", "#8"}) {
            EXPECT_TRUE(labels.contains(QString::fromLatin1(t))) << t;
        }
        EXPECT_EQ(f->DescriptionEdit(7)->maxLength(), 32);
        QStringList charts;
        for (int i = 0; i < f->ChartBox(0)->count(); ++i) {
            charts << f->ChartBox(0)->itemText(i);
        }
        EXPECT_EQ(charts, (QStringList{QStringLiteral("None"), QStringLiteral("Analog"),
                                       QStringLiteral("Digital")}));
        QStringList colours;
        for (int i = 0; i < f->ColourBox(0)->count(); ++i) {
            colours << f->ColourBox(0)->itemText(i);
        }
        EXPECT_EQ(colours.join(QLatin1Char(',')),
                  QStringLiteral("Black,Maroon,Green,Olive,Navy,Purple,Teal,Gray,Silver,Red,Lime,"
                                 "Yellow,Blue,Fuchsia,Aqua,White"));
        // The default colours differ per point: Red for #1, Teal for #6 and Olive for #8.
        EXPECT_EQ(f->ColourBox(0)->currentText(), QStringLiteral("Red"));
        EXPECT_EQ(f->ColourBox(7)->currentText(), QStringLiteral("Olive"));
        EXPECT_EQ(f->ColourBox(5)->currentText(), QStringLiteral("Teal"));
    }
    // AC256: page and column, no point name; the Page button with its hint.
    EXPECT_EQ(ac.PointNameEdit(0), nullptr);
    ASSERT_NE(ac.PageBox(0), nullptr);
    EXPECT_EQ(ac.PageBox(0)->count(), 32);
    EXPECT_EQ(ac.ColumnBox(3)->currentText(), QStringLiteral("4"));
    EXPECT_EQ(ac.PageButton()->text(), QStringLiteral("Page"));
    EXPECT_EQ(ac.PageButton()->toolTip(),
              QStringLiteral("Set all points to the same page number."));
    // Infinity: the point name, no page or column.
    ASSERT_NE(inf.PointNameEdit(0), nullptr);
    EXPECT_EQ(inf.PointNameEdit(0)->maxLength(), 32);
    EXPECT_EQ(inf.PageBox(0), nullptr);
    EXPECT_EQ(inf.ColumnBox(0), nullptr);
}

// OK's checks in order: an empty description, then Chart Min. and Chart Max.; empty limits
// become 0. A failed check keeps the dialog open and the record unchanged.
TEST(HistoryEditors, OkChecksTheDescriptionAndTheLimits) {
    struct Case {
        const char* title;
        const char* min;
        const char* max;
        const char* error; // nullptr: valid
        double minAfter;
        double maxAfter;
    };
    const Case cases[] = {
        {"", "1", "2", "ERROR!:The Description must be at least 1 character", 0, 0},
        {"T", "abc", "2", "ERROR!:Invalid Floating Point Number.", 0, 0},
        {"T", "1", "1e", "ERROR!:Invalid Floating Point Number.", 0, 0},
        {"T", "1", "nan", "ERROR!:Invalid Floating Point Number.", 0, 0},
        {"T", "", "", nullptr, 0, 0},
        {"T", " -2.5 ", "1E3", nullptr, -2.5, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.min);
        // ChartMin starts at 7, so a failed check can be seen to leave the record unchanged. Auto
        // Scale is unchecked so that the limits are read. Surrounding spaces and 1E3 (1000) are
        // accepted, but "1e" and "nan" are not.
        THistoryDefinition d = DefaultHistoryDefinition();
        d.ChartMin = 7;
        THistoryInfEditForm form(d);
        form.AutoScaleBox()->setChecked(false);
        form.show();
        form.TitleEdit()->setText(QString::fromLatin1(c.title));
        form.MinEdit()->setText(QString::fromLatin1(c.min));
        form.MaxEdit()->setText(QString::fromLatin1(c.max));
        BoxAnswerer boxes;
        form.accept();
        if (c.error != nullptr) {
            EXPECT_EQ(boxes.seen, QStringList{QString::fromLatin1(c.error)});
            EXPECT_TRUE(form.isVisible());
            EXPECT_EQ(form.Definition(), d);
        } else {
            EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join(QLatin1Char('|')).toStdString();
            EXPECT_FALSE(form.isVisible());
            EXPECT_EQ(form.result(), QDialog::Accepted);
            EXPECT_EQ(form.Definition().ChartMin, c.minAfter);
            EXPECT_EQ(form.Definition().ChartMax, c.maxAfter);
            EXPECT_EQ(form.Definition().Title, QString::fromLatin1(c.title));
            EXPECT_FALSE(form.Definition().AutoScale);
        }
    }
}

// Accepting an untouched dialog returns the record exactly, including the page 3 that this editor
// cannot show.
TEST(HistoryEditors, OnlyAModifiedDialogWritesItsControls) {
    THistoryDefinition d = DefaultHistoryDefinition();
    d.Title = QStringLiteral("Plant");
    d.Points[1].HistoryPage = 3; // as a file may hold it
    {
        THistoryInfEditForm form(d);
        form.show();
        form.accept();
        EXPECT_EQ(form.result(), QDialog::Accepted);
        EXPECT_EQ(form.Definition(), d); // untouched
    }
    THistoryInfEditForm form(d);
    form.show();
    // After an edit every control is written. Blue at index 12 is stored as 0xFF0000, and the
    // Infinity editor sets page and column to 0.
    QTest::keyClicks(form.PointNameEdit(1), QStringLiteral("DATLOG"));
    EXPECT_TRUE(form.Modified());
    form.ChartBox(1)->setCurrentIndex(2);
    form.ColourBox(1)->setCurrentIndex(12); // Blue
    form.accept();
    const THistoryPointDef& p = form.Definition().Points[1];
    EXPECT_EQ(p.PointName, QStringLiteral("DATLOG"));
    EXPECT_EQ(p.ChartType, ChartDigital);
    EXPECT_EQ(p.LineColour, 0xFF0000);
    EXPECT_EQ(p.HistoryPage, 0); // the Infinity editor writes no page or column
    EXPECT_EQ(p.HistoryColumn, 0);
}

// An unmodified editor closes at once without a question; after one typed character, cancel asks,
// with No keeping it open and Yes closing it.
TEST(HistoryEditors, CancelOnAModifiedDialogAsks) {
    THistoryACEditForm form(DefaultHistoryDefinition());
    form.show();
    BoxAnswerer boxes;
    boxes.queue(kConfirm, QStringLiteral("&No"));
    boxes.queue(kConfirm, QStringLiteral("&Yes"));
    form.reject(); // unmodified: closes at once
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(boxes.seen.isEmpty());
    form.show();
    QTest::keyClicks(form.DescriptionEdit(0), QStringLiteral("x"));
    form.reject();
    EXPECT_TRUE(form.isVisible());
    form.reject();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(boxes.seen.size(), 2);
    EXPECT_EQ(boxes.seen[0], QStringLiteral("Confirmation:Cancel Changes...Are You Sure?"));
}

TEST(HistoryEditors, PageButtonSetsEveryRowsPageAfterAValidAnswer) {
    THistoryACEditForm form(DefaultHistoryDefinition());
    form.show();
    QStringList answers{QStringLiteral("40"), QStringLiteral("x"), QStringLiteral(" 7")};
    QStringList asked;
    // The AskPage seam fills in the typed text and returns DialogOk, or DialogCancel once the
    // answers run out. "40" is outside 1..32 and "x" is not a number, so each gets an error and
    // the question is asked again; " 7" is accepted.
    form.AskPage = [&](QString& text) {
        if (answers.isEmpty()) {
            return static_cast<int>(DialogCancel);
        }
        text = answers.takeFirst();
        asked << text;
        return static_cast<int>(DialogOk);
    };
    BoxAnswerer boxes;
    form.SetAllPages();
    EXPECT_EQ(asked.size(), 3);
    EXPECT_EQ(boxes.seen, (QStringList{QStringLiteral("ERROR!:History page must be 1 - 32."),
                                       QStringLiteral("ERROR!:History page must be 1 - 32.")}));
    for (int i = 0; i < kHistoryPoints; ++i) {
        EXPECT_EQ(form.PageBox(i)->currentText(), QStringLiteral("7"));
    }
    EXPECT_TRUE(form.Modified());
    // A title is set because an empty description would fail OK's check.
    form.TitleEdit()->setText(QStringLiteral("Pages"));
    form.accept();
    // Stored numbers are one less than the ones shown: page 7 is saved as 6, and point index 5's
    // default column (shown as 6) is saved as 5.
    EXPECT_EQ(form.Definition().Points[5].HistoryPage, 6);
    EXPECT_EQ(form.Definition().Points[5].HistoryColumn, 5);

    // Cancel ends without a change.
    THistoryACEditForm other(DefaultHistoryDefinition());
    // Cancelling the page question leaves the form unmodified.
    other.AskPage = [](QString&) { return static_cast<int>(DialogCancel); };
    other.SetAllPages();
    EXPECT_FALSE(other.Modified());
}
