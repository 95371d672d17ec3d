#pragma once

#include "TypeWatchVar.h"

#include <QDialog>

class QButtonGroup;
class QLineEdit;
class QRadioButton;

namespace vnt::andover {

// Bits of a modify dialog's answer.
enum TModifyMask : int { ModifyValue = 1, ModifyState = 2 };

// The point modify dialog of a numeric point: the value in a number edit and the state.
class TModifyAnalogFrm : public QDialog {
    Q_OBJECT
public:
    explicit TModifyAnalogFrm(const TWatchVar& var, QWidget* parent = nullptr);

    QLineEdit* ValueEdt() const { return valueEdt_; }
    QRadioButton* EnabledBtn() const { return enabled_; }
    QRadioButton* DisabledBtn() const { return disabled_; }
    bool valueMarked() const { return valueMarked_; }
    bool stateMarked() const { return stateMarked_; }

    // OK: the number is read (an error box and the dialog stays open when it does not fit a
    // single-precision number).
    void OkClicked();
    // What the operator changed, put into `var`: the mask of ModifyValue and ModifyState.
    int Apply(TWatchVar& var) const;

private:
    QLineEdit* valueEdt_ = nullptr;
    QRadioButton* enabled_ = nullptr;
    QRadioButton* disabled_ = nullptr;
    bool valueMarked_ = false;
    bool stateMarked_ = false;
    float number_ = 0;
};

// The point modify dialog of a switch: two or three states by radio buttons, and the state.
class TModifyBoolFrm : public QDialog {
    Q_OBJECT
public:
    explicit TModifyBoolFrm(const TWatchVar& var, QWidget* parent = nullptr);

    bool threeState() const { return threeState_; }
    QStringList valueItems() const;
    // The chosen value item, -1 for none.
    int valueIndex() const;
    void setValueIndex(int index); // as the operator's click (marks the value)
    QRadioButton* EnabledBtn() const { return enabled_; }
    QRadioButton* DisabledBtn() const { return disabled_; }
    bool valueMarked() const { return valueMarked_; }
    bool stateMarked() const { return stateMarked_; }
    int Apply(TWatchVar& var) const;

private:
    bool threeState_ = false;
    QButtonGroup* values_ = nullptr;
    QRadioButton* enabled_ = nullptr;
    QRadioButton* disabled_ = nullptr;
    bool valueMarked_ = false;
    bool stateMarked_ = false;
};

// The preselected value item of the switch dialog: the integer part of NumericValue (plus 1 for
// three states); -1 when it names no item.
int SwitchItemIndex(double numericValue, bool threeState);
// Whether a switch point gets three states: units a/b/c, a value of -1, or "-ON" in its text.
bool IsThreeStateSwitch(const TWatchVar& var);

// The dialogs shown modally; the answer is the mask (0: nothing to do).
int ModifyAnalogValue(TWatchVar& var, QWidget* parent = nullptr);
int ModifyBoolValue(TWatchVar& var, QWidget* parent = nullptr);

// The value text of a number as it goes to the panel: shortest fixed notation.
QString SingleToText(float value);

} // namespace vnt::andover
