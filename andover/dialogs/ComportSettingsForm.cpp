/*
 * Builds the modal dialog that picks a COM port and a baud rate for a site window, without
 * applying either. Each port and rate is a radio button in its own exclusive QButtonGroup, and
 * each button's id is the COM number or the baud itself, so every lookup goes straight to the
 * button with that value. chosenPort and chosenBaud read the checked id and fall back to the
 * values given at construction when their group has nothing checked. changed compares both against
 * those values.
 */
#include "ComportSettingsForm.h"

#include "ComPort.h"
#include "SettingsTexts.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vnt::andover {

namespace T = settingstext;

namespace {

constexpr int ClientWidth = 288;
constexpr int ClientHeight = 246;
// Buttons fill a column top to bottom before starting the next one; COM5 (n - 1 = 4) lands in row
// 0 of column 1.
constexpr int ButtonsPerColumn = 4;

// Only the three highest rates get short captions, and 57600 is captioned "56k" rather than its
// exact value. Any other rate shows as its plain number, so 9600 gives "9600".
QString rateCaption(int baud) {
    switch (baud) {
    case 19200:
        return QStringLiteral("19.2k");
    case 38400:
        return QStringLiteral("38.4k");
    case 57600:
        return QStringLiteral("56k");
    default:
        return QString::number(baud);
    }
}

} // namespace

TComportSettingsForm::TComportSettingsForm(int currentPort, int currentBaud,
                                           TPortAvailable portAvailable, QWidget* parent)
    : QDialog(parent), currentPort_(currentPort), currentBaud_(currentBaud) {
    setObjectName(QStringLiteral("ComportSettingsForm"));
    setWindowTitle(T::ComportCaption);
    setModal(true);
    // An empty function falls back to probing each port through TComPort, so the probing can be
    // replaced by passing a function.
    if (!portAvailable) {
        portAvailable = [](int n) { return TComPort::ComportAvailable(n); };
    }

    auto* note = new QLabel(T::ComportNote, this);
    note->setObjectName(QStringLiteral("NoteLbl"));
    note->setWordWrap(true);

    auto* portBox = new QGroupBox(T::AvailableComports, this);
    portBox->setObjectName(QStringLiteral("ComportGroup"));
    auto* portGrid = new QGridLayout(portBox);
    ports_ = new QButtonGroup(this);
    // Ports are numbered from 1, so a checked button always has an id above zero and chosenPort
    // can tell it from QButtonGroup's -1 for "none checked".
    for (int n = 1; n <= kPortCount; ++n) {
        auto* button = new QRadioButton(QStringLiteral("COM%1").arg(n), portBox);
        button->setObjectName(QStringLiteral("ComBtn%1").arg(n));
        // The window holds its own port open, so the probe would call it busy.
        button->setEnabled(n == currentPort || portAvailable(n));
        // A current port outside 1..kPortCount checks no button here, and chosenPort then falls
        // back to currentPort_.
        button->setChecked(n == currentPort);
        ports_->addButton(button, n);
        portGrid->addWidget(button, (n - 1) % ButtonsPerColumn, (n - 1) / ButtonsPerColumn);
    }

    auto* rateBox = new QGroupBox(T::BaudRate, this);
    rateBox->setObjectName(QStringLiteral("BaudGroup"));
    auto* rateGrid = new QGridLayout(rateBox);
    rates_ = new QButtonGroup(this);
    int index = 0;
    for (const int baud : kRates) {
        auto* button = new QRadioButton(rateCaption(baud), rateBox);
        button->setObjectName(QStringLiteral("BaudBtn%1").arg(baud));
        button->setChecked(baud == currentBaud);
        // The rate itself is the id, so chooseBaud(9600) and checkedId() use the same number the
        // caller stores.
        rates_->addButton(button, baud);
        rateGrid->addWidget(button, index % ButtonsPerColumn, index / ButtonsPerColumn);
        ++index;
    }

    auto* groups = new QHBoxLayout;
    groups->addWidget(portBox);
    groups->addWidget(rateBox);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(T::Ok, QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OkBtn"));
    ok->setDefault(true);
    buttons->addButton(T::Cancel, QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("CancelBtn"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addLayout(groups, 1);
    layout->addWidget(buttons);
    // The fixed client size is the starting size, grown where the layout's minimum hint needs more
    // room.
    resize(QSize(ClientWidth, ClientHeight).expandedTo(minimumSizeHint()));
}

// checkedId() is -1 when no button is checked, so the port given at open is returned instead.
int TComportSettingsForm::chosenPort() const {
    const int id = ports_->checkedId();
    return id > 0 ? id : currentPort_;
}

int TComportSettingsForm::chosenBaud() const {
    const int id = rates_->checkedId();
    return id > 0 ? id : currentBaud_;
}

// Opened on COM2 at 9600, a click on 38400 makes chosenBaud 38400 and this true. Clicking 9600
// again makes it false once more.
bool TComportSettingsForm::changed() const {
    return chosenPort() != currentPort_ || chosenBaud() != currentBaud_;
}

// button() is nullptr for an id that was never added, such as 0 or 9. A disabled port is refused
// because a click could not have chosen it either.
bool TComportSettingsForm::choosePort(int comNumber) {
    QAbstractButton* button = ports_->button(comNumber);
    if (button == nullptr || !button->isEnabled()) {
        return false;
    }
    button->setChecked(true);
    return true;
}

bool TComportSettingsForm::chooseBaud(int baud) {
    // An unlisted rate such as 110 has no button and is refused, leaving the current choice as it
    // was.
    QAbstractButton* button = rates_->button(baud);
    if (button == nullptr || !button->isEnabled()) {
        return false;
    }
    button->setChecked(true);
    return true;
}

} // namespace vnt::andover
