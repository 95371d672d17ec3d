// The point modify dialogs and the units picker, driven directly: presets, change markers, the
// switch items and their index, refused input, the units list file.
#include "Dialogs.h"
#include "EditUnitsFrm.h"
#include "ModifyFrm.h"
#include "SystemMain.h"

#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vnt;
using namespace vnt::andover;

namespace {

// Converts the Latin-1 test literals to QString, so each expected text is the exact bytes written
// here.
QString S(const char* s) {
    return QString::fromLatin1(s);
}

TWatchVar Var(const char* name, const char* units, const char* value, double number,
              int state = 0) {
    TWatchVar v;
    v.PointName = S(name);
    v.Units = S(units);
    v.ValueText = S(value);
    v.NumericValue = number;
    v.PointState = state;
    return v;
}

class WatchDialogs : public ::testing::Test {
protected:
    // Each test runs with SetDialogsEnabled(false), and the destructor turns it back on, so the
    // setting does not carry into other suites.
    WatchDialogs() { SetDialogsEnabled(false); }
    ~WatchDialogs() override { SetDialogsEnabled(true); }
};

} // namespace

// Two states: 0 and 1 name items 0 and 1, and a fraction is cut, so 1.7 gives 1. Three states
// shift by one, so -1, 0 and 1 give 0, 1 and 2. Any other value, 1e12 included, gives -1 for no
// item.
TEST_F(WatchDialogs, SwitchItemIndexNamesAnItemOrNone) {
    const struct {
        double value;
        bool three;
        int index;
    } cases[] = {{0, false, 0},  {1, false, 1},   {1.7, false, 1}, {2, false, -1},
                 {5, false, -1}, {-1, false, -1}, {-1, true, 0},   {0, true, 1},
                 {1, true, 2},   {2, true, -1},   {-2, true, -1},  {1e12, false, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(SwitchItemIndex(c.value, c.three), c.index) << c.value << " " << c.three;
    }
}

TEST_F(WatchDialogs, BoolDialogNamesItemsByTheUnitsAndSendsPlainWords) {
    {
        // The units split at the slash into the items, the number 1 selects "Auto", and state 2
        // checks the Enabled button.
        TWatchVar v = Var("AHU1", "Off/Auto", "Auto", 1, 2);
        TModifyBoolFrm frm(v);
        EXPECT_EQ(frm.windowTitle(), S("Modify AHU1"));
        EXPECT_FALSE(frm.threeState());
        EXPECT_EQ(frm.valueItems(), (QStringList{S("Off"), S("Auto")}));
        EXPECT_EQ(frm.valueIndex(), 1);
        EXPECT_TRUE(frm.EnabledBtn()->isChecked());
        // Apply returns a mask of ModifyValue and ModifyState bits for what the operator changed,
        // and writes only those fields back into v.
        EXPECT_EQ(frm.Apply(v), 0); // nothing touched
        frm.setValueIndex(0);
        EXPECT_EQ(frm.Apply(v), int(ModifyValue));
        EXPECT_EQ(v.ValueText, S("Off"));
    }
    {
        TWatchVar v = Var("FAN", "Lo/Off/Hi", "Lo", -1, 1);
        TModifyBoolFrm frm(v);
        EXPECT_TRUE(frm.threeState());
        EXPECT_EQ(frm.valueItems(), (QStringList{S("Lo"), S("Off"), S("Hi")}));
        EXPECT_EQ(frm.valueIndex(), 0);
        EXPECT_TRUE(frm.DisabledBtn()->isChecked());
        frm.setValueIndex(2);
        frm.EnabledBtn()->click();
        EXPECT_EQ(frm.Apply(v), ModifyValue | ModifyState);
        // Index 2 of three is sent as the plain word "On", not as the units' "Hi"; clicking
        // Enabled stores state 2.
        EXPECT_EQ(v.ValueText, S("On"));
        EXPECT_EQ(v.PointState, 2);
    }
    {
        // "-ON" in the text makes three states even without units.
        TWatchVar v = Var("D", "", "-On", 0);
        EXPECT_TRUE(TModifyBoolFrm(v).threeState());
    }
}

TEST_F(WatchDialogs, BoolDialogWithAValueThatNamesNoItemChoosesNone) {
    // A numeric point charted as digital: 5 names no item of two.
    TWatchVar v = Var("CNT", "", "5", 5);
    TModifyBoolFrm frm(v);
    EXPECT_FALSE(frm.threeState());
    // No item is selected, and state 0 checks neither button, so Apply finds nothing changed and
    // "5" stays.
    EXPECT_EQ(frm.valueIndex(), -1);
    EXPECT_FALSE(frm.EnabledBtn()->isChecked());
    EXPECT_FALSE(frm.DisabledBtn()->isChecked());
    EXPECT_EQ(frm.Apply(v), 0);
    EXPECT_EQ(v.ValueText, S("5"));
}

TEST_F(WatchDialogs, AnalogDialogTakesOnlyTheOperatorsEdits) {
    TWatchVar v = Var("DAT", "DEG F", "12.5", 12.5);
    TModifyAnalogFrm frm(v);
    EXPECT_EQ(frm.windowTitle(), S("Modify DAT"));
    EXPECT_EQ(frm.ValueEdt()->text(), S("12.5"));
    EXPECT_FALSE(frm.EnabledBtn()->isChecked());
    EXPECT_FALSE(frm.DisabledBtn()->isChecked());
    // OK with the prefilled text untouched accepts the dialog, yet Apply reports no change.
    frm.OkClicked();
    EXPECT_EQ(frm.result(), int(QDialog::Accepted));
    EXPECT_EQ(frm.Apply(v), 0);

    TModifyAnalogFrm edit(v);
    edit.ValueEdt()->clear();
    QTest::keyClicks(edit.ValueEdt(), S("72.25")); // as typed: marks the value
    edit.DisabledBtn()->click();
    edit.OkClicked();
    EXPECT_EQ(edit.result(), int(QDialog::Accepted));
    // The typed text is parsed into NumericValue (72.25), and the Disabled click stores state 1.
    EXPECT_EQ(edit.Apply(v), ModifyValue | ModifyState);
    EXPECT_EQ(v.ValueText, S("72.25"));
    EXPECT_DOUBLE_EQ(v.NumericValue, 72.25);
    EXPECT_EQ(v.PointState, 1);
}

TEST_F(WatchDialogs, AnalogDialogRefusesANumberBeyondSinglePrecision) {
    TWatchVar v = Var("DAT", "", "1", 1);
    TModifyAnalogFrm frm(v);
    // A result of 0 before OK lets the refusal show as a result that stays 0.
    frm.setResult(0);
    frm.ValueEdt()->clear();
    // 1e39 is above the largest single-precision value, about 3.4e38, so OK refuses it.
    QTest::keyClicks(frm.ValueEdt(), S("1e39"));
    frm.OkClicked(); // "Invalid input value." and the dialog stays
    EXPECT_EQ(frm.result(), 0);
    frm.ValueEdt()->clear();
    QTest::keyClicks(frm.ValueEdt(), S("0.1"));
    frm.OkClicked();
    EXPECT_EQ(frm.result(), int(QDialog::Accepted));
    EXPECT_EQ(frm.Apply(v), int(ModifyValue));
    EXPECT_EQ(v.ValueText, S("0.1")); // the single-precision number, shortest form
}

TEST_F(WatchDialogs, UnitsPickerChoosesFromUnitsTxtAndEditsIt) {
    QTemporaryDir home;
    // The units list file is read from and written to the folder set here, so each run starts from
    // these three lines in a temporary folder.
    SetExePath(home.path());
    SaveUnitsList({S("DEG F"), S("%RH"), S("Off/On")});
    {
        // "deg f" matches "DEG F" without regard to case, so row 0 is current. Until an item is
        // chosen, answer() returns the text the picker was given.
        TEditUnitsFrm frm(S("deg f"));
        EXPECT_EQ(frm.windowTitle(), S("Select Units"));
        ASSERT_EQ(frm.UnitsLst()->count(), 3);
        EXPECT_EQ(frm.UnitsLst()->currentRow(), 0);
        EXPECT_EQ(frm.answer(), S("deg f")); // cancelled: the current text
        frm.UnitsLst()->setCurrentRow(1);
        // A double click on an item makes that item the answer.
        emit frm.UnitsLst()->itemDoubleClicked(frm.UnitsLst()->item(1));
        EXPECT_EQ(frm.answer(), S("%RH"));
    }
    {
        TEditUnitsFrm frm(S("none"));
        EXPECT_EQ(frm.UnitsLst()->currentRow(), -1);
        // EditList stands in for the editor. It gets the three current lines and returns true to
        // accept its replacement, after which EditClicked refills the list and saves the file, as
        // LoadUnitsList confirms.
        frm.EditList = [](QStringList& lines) {
            EXPECT_EQ(lines.size(), 3);
            lines = QStringList{S("PSI"), S("Lo/Off/Hi")};
            return true;
        };
        frm.EditClicked();
        EXPECT_EQ(frm.UnitsLst()->count(), 2);
        EXPECT_EQ(LoadUnitsList(), (QStringList{S("PSI"), S("Lo/Off/Hi")}));
    }
    // The memo form returns the lines it was given when nothing is edited.
    TMemoFrm memo(S("Edit Units List"), {S("A"), S("B")});
    EXPECT_EQ(memo.lines(), (QStringList{S("A"), S("B")}));
}
