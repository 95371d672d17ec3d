/*
 * Builds the two point-modify dialogs, for numeric points and for switches, and turns what the
 * operator changed into edits of a TWatchVar plus a bit mask. Both dialogs share a State group of
 * Enabled/Disabled radio buttons built by StateGroup, which sets the dialog's stateMarked_ flag on
 * a click. Each constructor clears its marked flags after building, so preselected values never
 * count as changes. After an accepted exec, Apply writes only the marked parts and returns
 * ModifyValue and ModifyState bits; ModifyAnalogValue and ModifyBoolValue return 0 on Cancel.
 */
#include "ModifyFrm.h"

#include "Dialogs.h"
#include "StrLib.h"
#include "WatchTexts.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>
#include <limits>

namespace vnt::andover {

namespace {

// `marked` is a member of the dialog that owns the group, so the lambda's reference lives as long
// as the connection.
QGroupBox* StateGroup(QWidget* parent, const TWatchVar& var, QRadioButton*& enabled,
                      QRadioButton*& disabled, bool& marked) {
    auto* group = new QGroupBox(QStringLiteral("State"), parent);
    group->setObjectName(QStringLiteral("StateGrp"));
    auto* layout = new QVBoxLayout(group);
    enabled = new QRadioButton(watchtext::Enabled, group);
    disabled = new QRadioButton(watchtext::Disabled, group);
    enabled->setObjectName(QStringLiteral("EnabledBtn"));
    disabled->setObjectName(QStringLiteral("DisabledBtn"));
    layout->addWidget(enabled);
    layout->addWidget(disabled);
    // Nothing chosen while the state is not known.
    auto* buttons = new QButtonGroup(group);
    buttons->addButton(enabled, 0);
    buttons->addButton(disabled, 1);
    // PointState 2 preselects Enabled and 1 Disabled; any other value leaves both unchecked.
    // setChecked emits no idClicked, so preselection does not set `marked`.
    enabled->setChecked(var.PointState == 2);
    disabled->setChecked(var.PointState == 1);
    QObject::connect(buttons, &QButtonGroup::idClicked, group, [&marked](int) { marked = true; });
    return group;
}

// Only Cancel is wired here. Each caller connects accepted itself, because the numeric dialog must
// validate before accepting.
QDialogButtonBox* OkCancel(QDialog* dialog) {
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

// The state names of a units text for two (a/b) or three (a/b/c) states.
QStringList StateNames(const QString& units, bool threeState) {
    const QStringList parts = units.split(QLatin1Char('/'));
    if (threeState) {
        QStringList names{QStringLiteral("-On"), QStringLiteral("Off"), QStringLiteral("On")};
        // Custom names apply only when the units have exactly as many parts as states and the
        // first part is non-empty; then each non-empty part replaces its default. Example:
        // three-state "Lo//Hi" gives Lo, Off, Hi; "/Mid/" keeps all defaults.
        if (parts.size() == 3 && !parts[0].isEmpty()) {
            for (int i = 0; i < 3; ++i) {
                if (!parts[i].isEmpty()) {
                    names[i] = parts[i];
                }
            }
        }
        return names;
    }
    QStringList names{QStringLiteral("Off"), QStringLiteral("On")};
    // Two-state "Closed/" gives Closed, On, and "/Open" keeps Off, On.
    if (parts.size() == 2 && !parts[0].isEmpty()) {
        names[0] = parts[0];
        if (!parts[1].isEmpty()) {
            names[1] = parts[1];
        }
    }
    return names;
}

int ApplyState(TWatchVar& var, bool marked, const QRadioButton* enabled,
               const QRadioButton* disabled) {
    // The state counts only after an operator click that leaves a button checked. Enabled maps to
    // 2 and Disabled to 1, as in StateGroup.
    if (!marked || (!enabled->isChecked() && !disabled->isChecked())) {
        return 0;
    }
    var.PointState = enabled->isChecked() ? 2 : 1;
    return ModifyState;
}

} // namespace

QString SingleToText(float value) {
    char buffer[64];
    // Fixed format without a precision gives the shortest digits that read back as the same float,
    // e.g. 0.1f becomes "0.1". The 'g' form is used only if to_chars reports an error.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (r.ec != std::errc()) {
        return QString::number(static_cast<double>(value), 'g', 9);
    }
    return QString::fromLatin1(buffer, static_cast<qsizetype>(r.ptr - buffer));
}

TModifyAnalogFrm::TModifyAnalogFrm(const TWatchVar& var, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ModifyAnalogFrm"));
    setWindowTitle(watchtext::ModifyPrefix + var.PointName);
    auto* layout = new QVBoxLayout(this);
    auto* valueGroup = new QGroupBox(var.Units.isEmpty()
                                         ? QStringLiteral("Value")
                                         : QStringLiteral("Value (") + var.Units + QLatin1Char(')'),
                                     this);
    valueGroup->setObjectName(QStringLiteral("ValueGrp"));
    auto* valueLayout = new QVBoxLayout(valueGroup);
    valueEdt_ = new QLineEdit(var.ValueText, valueGroup);
    valueEdt_->setObjectName(QStringLiteral("ValueEdt"));
    valueEdt_->setMaxLength(32);
    valueLayout->addWidget(valueEdt_);
    layout->addWidget(valueGroup);
    layout->addWidget(StateGroup(this, var, enabled_, disabled_, stateMarked_));
    auto* box = OkCancel(this);
    connect(box, &QDialogButtonBox::accepted, this, &TModifyAnalogFrm::OkClicked);
    layout->addWidget(box);
    // Only the operator's edits count.
    valueMarked_ = false;
    stateMarked_ = false;
    // textEdited fires for operator typing only, not for the initial text passed to the
    // constructor.
    connect(valueEdt_, &QLineEdit::textEdited, this, [this] { valueMarked_ = true; });
    resize(211, 222);
}

void TModifyAnalogFrm::OkClicked() {
    const double value = StrToRealOrSwitch(valueEdt_->text());
    // Rejecting non-finite values and magnitudes above the float maximum keeps the cast below from
    // producing infinity. The error leaves the dialog open.
    if (!std::isfinite(value) ||
        std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
        ShowError(watchtext::InvalidInput);
        return;
    }
    number_ = static_cast<float>(value);
    accept();
}

int TModifyAnalogFrm::Apply(TWatchVar& var) const {
    int mask = 0;
    if (valueMarked_) {
        // The text is rebuilt from the float, so typed "1.10" goes out as "1.1". NumericValue gets
        // the widened float, e.g. 0.1f becomes 0.10000000149011612.
        var.ValueText = SingleToText(number_);
        var.NumericValue = static_cast<double>(number_);
        mask |= ModifyValue;
    }
    return mask | ApplyState(var, stateMarked_, enabled_, disabled_);
}

bool IsThreeStateSwitch(const TWatchVar& var) {
    // Any one test suffices: two slashes in the units, a value of exactly -1, or "-ON" anywhere in
    // the text regardless of case.
    return SlashCount(var.Units) == 2 || var.NumericValue == -1.0 ||
           var.ValueText.toUpper().contains(QStringLiteral("-ON"));
}

int SwitchItemIndex(double numericValue, bool threeState) {
    if (!std::isfinite(numericValue)) {
        // A non-finite value selects the first item ("-On") of a three-state switch and nothing
        // for two states.
        return threeState ? 0 : -1;
    }
    // Worked values: three-state 0.0 gives 0+1=1 ("Off") and -1.0 gives 0 ("-On"); two-state 1.7
    // gives 1 and 2.0 gives -1.
    const double index = std::trunc(numericValue) + (threeState ? 1.0 : 0.0);
    const int count = threeState ? 3 : 2;
    // A value that names no item leaves the group without a choice.
    return index >= 0.0 && index < count ? static_cast<int>(index) : -1;
}

TModifyBoolFrm::TModifyBoolFrm(const TWatchVar& var, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ModifyBoolFrm"));
    setWindowTitle(watchtext::ModifyPrefix + var.PointName);
    // Decided first because both the item names and the preselected index depend on it.
    threeState_ = IsThreeStateSwitch(var);
    auto* layout = new QVBoxLayout(this);
    auto* valueGroup = new QGroupBox(QStringLiteral("Value"), this);
    valueGroup->setObjectName(QStringLiteral("ValueGrp"));
    auto* valueLayout = new QVBoxLayout(valueGroup);
    values_ = new QButtonGroup(valueGroup);
    const QStringList names = StateNames(var.Units, threeState_);
    for (int i = 0; i < names.size(); ++i) {
        auto* b = new QRadioButton(names[i], valueGroup);
        b->setObjectName(QStringLiteral("ValueBtn%1").arg(i));
        // Button ids equal list positions, so checkedId maps straight back to a name.
        values_->addButton(b, i);
        valueLayout->addWidget(b);
    }
    const int index = SwitchItemIndex(var.NumericValue, threeState_);
    if (index >= 0) {
        values_->button(index)->setChecked(true);
    }
    layout->addWidget(valueGroup);
    layout->addWidget(StateGroup(this, var, enabled_, disabled_, stateMarked_));
    auto* box = OkCancel(this);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(box);
    valueMarked_ = false;
    stateMarked_ = false;
    connect(values_, &QButtonGroup::idClicked, this, [this](int) { valueMarked_ = true; });
    resize(222, 214);
}

QStringList TModifyBoolFrm::valueItems() const {
    QStringList out;
    for (QAbstractButton* b : values_->buttons()) {
        out.append(b->text());
    }
    return out;
}

int TModifyBoolFrm::valueIndex() const {
    return values_->checkedId();
}

void TModifyBoolFrm::setValueIndex(int index) {
    if (QAbstractButton* b = values_->button(index)) {
        // click() emits idClicked and so marks the value, unlike setChecked. An id with no button
        // does nothing.
        b->click();
    }
}

int TModifyBoolFrm::Apply(TWatchVar& var) const {
    int mask = 0;
    // -1 when no item is checked; then the value is not written even if marked. Only ValueText
    // changes here.
    const int index = values_->checkedId();
    if (valueMarked_ && index >= 0) {
        // The panel gets the plain switch words, never the custom names.
        static const QStringList three{QStringLiteral("-On"), QStringLiteral("Off"),
                                       QStringLiteral("On")};
        static const QStringList two{QStringLiteral("Off"), QStringLiteral("On")};
        var.ValueText = (threeState_ ? three : two).value(index);
        mask |= ModifyValue;
    }
    return mask | ApplyState(var, stateMarked_, enabled_, disabled_);
}

int ModifyAnalogValue(TWatchVar& var, QWidget* parent) {
    TModifyAnalogFrm frm(var, parent);
    // Accepted is reached only through accept(). In the numeric dialog that means after OkClicked
    // validated the number.
    return frm.exec() == QDialog::Accepted ? frm.Apply(var) : 0;
}

int ModifyBoolValue(TWatchVar& var, QWidget* parent) {
    TModifyBoolFrm frm(var, parent);
    return frm.exec() == QDialog::Accepted ? frm.Apply(var) : 0;
}

} // namespace vnt::andover
