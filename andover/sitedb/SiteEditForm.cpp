/*
 * Builds the site editor dialog and the EditSite function that runs it. The form is built once
 * with the modem init strings. load fills it from EditValuesOf the given record, kept in start_,
 * and Values reads it back. accept validates with CheckSiteEdit against the site list and then
 * calls the commit callback before closing, so a commit that returns false keeps the editor open.
 * EditSite installs that callback: a new record, or one that left the list while the editor was
 * open, goes to actions.CreateSite, and an existing one goes to actions.SaveEdit with the telnet
 * password read from its stored site file. A save error is held and shown only after the editor
 * has closed.
 */
#include "SiteEditForm.h"

#include "Dialogs.h"
#include "SettingsTexts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vnt::andover {

namespace {


// A baud button: rate is both its id in bauds_ and the value stored, and caption is the button's
// text.
struct TBaudChoice {
    int rate;
    const char* caption;
};
constexpr std::array<TBaudChoice, 8> kBauds{{{300, "300"},
                                             {1200, "1200"},
                                             {2400, "2400"},
                                             {4800, "4800"},
                                             {9600, "9600"},
                                             {19200, "19.2k"},
                                             {38400, "38.4k"},
                                             {57600, "56k"}}};

// Panel types 2 and 3 label the username field "Logon Code"; every other type shows "Username".
bool isLogonCodePanel(int panelTypeIndex) {
    return panelTypeIndex == 2 || panelTypeIndex == 3; // AC256, AC8
}

QLineEdit* lineEdit(const QString& name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

// The telnet password the site file holds now; the record's own when the file cannot be read.
// The editor offers no such control, so an edit must never change what is stored.
QString storedTelnetPass(const TSite& site) {
    // The isFile check keeps DataLoad from being tried on a missing path; a folder that cannot be
    // found also falls through to the record's own value.
    if (const std::optional<QString> folder = FindSiteFolder(site.Description)) {
        const QString file = *folder + QStringLiteral("SiteData.Dat");
        TSite stored(SiteKind::Andover);
        if (QFileInfo(file).isFile() && stored.DataLoad(file)) {
            return stored.TelnetPass;
        }
    }
    return site.TelnetPass;
}

} // namespace

// startDescription_ is empty for a new site and is given to CheckSiteEdit; start_ keeps the values
// as first loaded, so Values can fall back to them.
TSiteEditForm::TSiteEditForm(const TSite& site, bool isNew, const TSiteDatabase& sites,
                             const TSiteEditSetup& setup, QWidget* parent)
    : QDialog(parent), sites_(sites), start_(EditValuesOf(site)),
      startDescription_(isNew ? QString() : site.Description), panelTypeIndex_(site.PanelTypeIndex),
      portExists_(setup.PortExists) {
    setObjectName(QStringLiteral("SiteEditForm"));
    setWindowTitle(QStringLiteral("Edit ") + site.DeviceType);
    setModal(true);
    // build must come first, since the length limit and load both use the controls it creates.
    build(setup.ModemInits);
    // A longer description (a host may have opened the site under one) is shown whole, never
    // cut: the length check on OK asks the operator for a shorter one.
    description_->setMaxLength(
        qMax(kMaxDescriptionLength, static_cast<int>(site.Description.size())));
    load(start_);
    resize(398, 405);
}

void TSiteEditForm::build(const QStringList& modemInits) {
    auto* layout = new QVBoxLayout(this);

    auto* top = new QFormLayout;
    description_ = lineEdit(QStringLiteral("DescriptionEdit"), this);
    top->addRow(QStringLiteral("Description"), description_);
    username_ = lineEdit(QStringLiteral("UsernameEdit"), this);
    // The label is chosen once from the panel type the form was opened with.
    usernameLabel_ = new QLabel(isLogonCodePanel(panelTypeIndex_) ? QStringLiteral("Logon Code")
                                                                  : QStringLiteral("Username"),
                                this);
    usernameLabel_->setObjectName(QStringLiteral("UsernameLabel"));
    usernameLabel_->setBuddy(username_);
    top->addRow(usernameLabel_, username_);
    password_ = lineEdit(QStringLiteral("PasswordEdit"), this);
    password_->setEchoMode(QLineEdit::Password);
    top->addRow(QStringLiteral("Password"), password_);
    layout->addLayout(top);

    auto* groups = new QHBoxLayout;
    auto* connection = new QGroupBox(QStringLiteral("Connection"), this);
    connection->setObjectName(QStringLiteral("ConnectionGroup"));
    auto* connectionLayout = new QVBoxLayout(connection);
    direct_ = new QRadioButton(QStringLiteral("Direct"), connection);
    direct_->setObjectName(QStringLiteral("DirectRadio"));
    modem_ = new QRadioButton(QStringLiteral("Modem"), connection);
    modem_->setObjectName(QStringLiteral("ModemRadio"));
    telnet_ = new QRadioButton(QStringLiteral("Telnet"), connection);
    telnet_->setObjectName(QStringLiteral("TelnetRadio"));
    for (QRadioButton* b : {direct_, modem_, telnet_}) {
        connectionLayout->addWidget(b);
        // Every toggle of any of the three buttons, on or off, reapplies updateConnectionControls,
        // so the telnet-only fields follow the choice.
        connect(b, &QRadioButton::toggled, this, [this] { updateConnectionControls(); });
    }
    connectionLayout->addStretch();
    groups->addWidget(connection);

    portGroup_ = new QGroupBox(this);
    portGroup_->setObjectName(QStringLiteral("PortGroup"));
    auto* portLayout = new QGridLayout(portGroup_);
    // The button ids are the port numbers 1 to 8, so checkedId gives the port directly and
    // button(n) finds it.
    ports_ = new QButtonGroup(this);
    for (int n = 1; n <= 8; ++n) {
        auto* b = new QRadioButton(QStringLiteral("COM%1").arg(n), portGroup_);
        b->setObjectName(QStringLiteral("COM%1").arg(n));
        ports_->addButton(b, n);
        // Four rows per column. Example: n = 6 gives row 5 % 4 = 1 and column 5 / 4 = 1, the
        // second entry of the second column, under COM5.
        portLayout->addWidget(b, (n - 1) % 4, (n - 1) / 4);
        // Kept by index n - 1 so that updateConnectionControls can enable each port by number.
        portButtons_[static_cast<size_t>(n - 1)] = b;
    }
    groups->addWidget(portGroup_);

    baudGroup_ = new QGroupBox(this);
    baudGroup_->setObjectName(QStringLiteral("BaudGroup"));
    auto* baudLayout = new QGridLayout(baudGroup_);
    bauds_ = new QButtonGroup(this);
    int i = 0;
    for (const TBaudChoice& choice : kBauds) {
        auto* b = new QRadioButton(QString::fromLatin1(choice.caption), baudGroup_);
        b->setObjectName(QStringLiteral("Baud%1").arg(choice.rate));
        // The id is the rate itself (19200 for the "19.2k" button), so load and Values convert
        // between rates and buttons without a table lookup.
        bauds_->addButton(b, choice.rate);
        baudLayout->addWidget(b, i % 4, i / 4);
        ++i;
    }
    groups->addWidget(baudGroup_);
    layout->addLayout(groups);

    auto* lower = new QFormLayout;
    telnetAdd_ = lineEdit(QStringLiteral("TelnetAddEdit"), this);
    lower->addRow(QStringLiteral("Telnet Address"), telnetAdd_);
    telnetPort_ = lineEdit(QStringLiteral("TelnetPortEdit"), this);
    lower->addRow(QStringLiteral("Telnet Port"), telnetPort_);
    phoneNumber_ = lineEdit(QStringLiteral("PhoneNumberEdit"), this);
    lower->addRow(QStringLiteral("Phone Number"), phoneNumber_);
    modemInit_ = new QComboBox(this);
    modemInit_->setObjectName(QStringLiteral("ModemInitCombo"));
    // Editable so any init string can be typed; NoInsert keeps typed text out of the offered list.
    modemInit_->setEditable(true);
    modemInit_->setInsertPolicy(QComboBox::NoInsert);
    modemInit_->addItems(modemInits);
    lower->addRow(QStringLiteral("Modem Initialization"), modemInit_);
    connectString_ = lineEdit(QStringLiteral("ConnectStringEdit"), this);
    lower->addRow(QStringLiteral("Connect String"), connectString_);
    disconnectString_ = lineEdit(QStringLiteral("DisconnectStringEdit"), this);
    lower->addRow(QStringLiteral("Disconnect String"), disconnectString_);
    postLogonString_ = lineEdit(QStringLiteral("PostLogonStringEdit"), this);
    lower->addRow(QStringLiteral("Post Logon String"), postLogonString_);
    preLogoffString_ = lineEdit(QStringLiteral("PreLogoffStringEdit"), this);
    lower->addRow(QStringLiteral("Pre-Logoff String"), preLogoffString_);
    layout->addLayout(lower);

    auto* checks = new QHBoxLayout;
    logoffOnDisc_ = new QCheckBox(QStringLiteral("Logoff on Disconnect"), this);
    logoffOnDisc_->setObjectName(QStringLiteral("LogoffOnDiscCheck"));
    autoLogon_ = new QCheckBox(QStringLiteral("Automatically Logon"), this);
    autoLogon_->setObjectName(QStringLiteral("AutoLogonCheck"));
    checks->addWidget(logoffOnDisc_);
    checks->addWidget(autoLogon_);
    checks->addStretch();
    layout->addLayout(checks);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OkButton"));
    // OK is the default button, so Enter runs accept with its checks.
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    connect(ok, &QPushButton::clicked, this, &TSiteEditForm::accept);
    connect(cancel, &QPushButton::clicked, this, &TSiteEditForm::reject);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

void TSiteEditForm::load(const TSiteEditValues& v) {
    description_->setText(v.Description);
    username_->setText(v.Username);
    password_->setText(v.Password);
    switch (v.Connection) {
    case TConnectionKind::Direct:
        direct_->setChecked(true);
        break;
    case TConnectionKind::Modem:
        modem_->setChecked(true);
        break;
    case TConnectionKind::Telnet:
        telnet_->setChecked(true);
        break;
    }
    telnetAdd_->setText(v.TelnetAdd);
    telnetPort_->setText(v.TelnetPort);
    // A port outside 1 to 8 finds no button and leaves the group without a choice; Values then
    // returns start_.Comport.
    if (QAbstractButton* b = ports_->button(v.Comport)) {
        b->setChecked(true);
    }
    // A rate the group does not offer leaves it without a choice.
    if (QAbstractButton* b = bauds_->button(v.BaudRate)) {
        b->setChecked(true);
    }
    phoneNumber_->setText(v.PhoneNumber);
    modemInit_->setEditText(v.ModemInit);
    connectString_->setText(v.ConnectString);
    disconnectString_->setText(v.DisconnectString);
    postLogonString_->setText(v.PostLogonString);
    preLogoffString_->setText(v.PreLogoffString);
    logoffOnDisc_->setChecked(v.LogoffOnDisc);
    autoLogon_->setChecked(v.AutoLogon);
    // Called here as well because toggled only fires when a radio actually changes state, and the
    // port enabling must also be applied on the first load.
    updateConnectionControls();
}

void TSiteEditForm::updateConnectionControls() {
    const bool telnet = telnet_->isChecked();
    telnetAdd_->setEnabled(telnet);
    telnetPort_->setEnabled(telnet);
    portGroup_->setTitle(telnet ? QStringLiteral("Remote Port")
                                : QStringLiteral("Available Ports"));
    baudGroup_->setTitle(telnet ? QStringLiteral("Remote Baud") : QStringLiteral("Baud Rate"));
    // For telnet the buttons name the port of the remote serial server, which always may be any.
    for (int n = 1; n <= 8; ++n) {
        // Example: if PortExists reports only COM1 and COM3, a Direct or Modem site enables just
        // those two buttons, while Telnet enables all eight; with no PortExists set, all eight are
        // enabled.
        portButtons_[static_cast<size_t>(n - 1)]->setEnabled(telnet || !portExists_ ||
                                                             portExists_(n));
    }
}

TSiteEditValues TSiteEditForm::Values() const {
    TSiteEditValues v;
    v.Description = description_->text();
    v.Username = username_->text();
    v.Password = password_->text();
    // Direct is the result when neither Telnet nor Modem is checked.
    v.Connection = telnet_->isChecked()  ? TConnectionKind::Telnet
                   : modem_->isChecked() ? TConnectionKind::Modem
                                         : TConnectionKind::Direct;
    v.TelnetAdd = telnetAdd_->text();
    v.TelnetPort = telnetPort_->text();
    // The form has no telnet password field, so the starting value passes through unchanged.
    v.TelnetPass = start_.TelnetPass;
    const int port = ports_->checkedId();
    // checkedId is -1 when no button is checked, and the ids start at 1. Example: a site loaded
    // with baud 14400 has no button, so checkedId gives -1 and 14400 is returned.
    v.Comport = port > 0 ? port : start_.Comport;
    const int baud = bauds_->checkedId();
    v.BaudRate = baud > 0 ? baud : start_.BaudRate;
    v.PhoneNumber = phoneNumber_->text();
    // currentText of the editable combo is whatever was typed or picked.
    v.ModemInit = modemInit_->currentText();
    v.ConnectString = connectString_->text();
    v.DisconnectString = disconnectString_->text();
    v.PostLogonString = postLogonString_->text();
    v.PreLogoffString = preLogoffString_->text();
    v.LogoffOnDisc = logoffOnDisc_->isChecked();
    v.AutoLogon = autoLogon_->isChecked();
    return v;
}

// Maps the control that CheckSiteEdit names to its widget; None and any unlisted value give
// nullptr, so no focus is moved.
QWidget* TSiteEditForm::ControlFor(TEditControl control) const {
    switch (control) {
    case TEditControl::Description:
        return description_;
    case TEditControl::Username:
        return username_;
    case TEditControl::Password:
        return password_;
    case TEditControl::PhoneNumber:
        return phoneNumber_;
    case TEditControl::None:
        break;
    }
    return nullptr;
}

void TSiteEditForm::accept() {
    const TSiteEditValues values = Values();
    // On failure the message is shown, the named control is focused with its text selected, and
    // the dialog stays open with the operator's input.
    const TEditCheck check = CheckSiteEdit(values, startDescription_, sites_);
    if (!check.Ok()) {
        ShowError(check.Error);
        if (QWidget* control = ControlFor(check.Control)) {
            control->setFocus(Qt::OtherFocusReason);
            if (auto* edit = qobject_cast<QLineEdit*>(control)) {
                edit->selectAll();
            }
        }
        return;
    }
    // Without a commit the dialog simply closes; a commit that returns false keeps it open.
    if (commit_ && !commit_(values)) {
        return;
    }
    QDialog::accept();
}

void TSiteEditForm::reject() {
    // Cancel, Escape and closing the window all end here: an unchanged form closes at once, and a
    // changed one closes only after a Yes.
    if (Changed() && AskConfirm(settingstext::CancelChanges) != DialogYes) {
        return;
    }
    QDialog::reject();
}

// Runs the editor modally for site, or for a new record of panelTypeIndex when site is nullptr,
// and returns the record pointer that the actions reported, or nullptr when the editor was
// cancelled.
TSite* EditSite(TSiteDatabaseActions& actions, const TSiteDatabase& sites, TSite* site,
                int panelTypeIndex, const TSiteEditSetup& setup, QWidget* parent) {
    const bool isNew = site == nullptr;
    // A copy: the list may change while the editor waits for the operator.
    const TSite record = isNew ? NewSiteRecord(panelTypeIndex) : *site;
    TSiteEditForm form(record, isNew, sites, setup, parent);
    // result and error are set inside the commit callback, which accept calls while exec is still
    // running.
    TSite* result = nullptr;
    QString error; // shown once the editor has closed

    const auto create = [&](const TSite& created) {
        const TSiteActionResult r = actions.CreateSite(created);
        if (!r.Ok) {
            ShowError(r.Error);
            // Focus returns to the description so the operator can rename the site and press OK
            // again; returning false keeps the editor open.
            if (QWidget* control = form.ControlFor(TEditControl::Description)) {
                control->setFocus(Qt::OtherFocusReason);
            }
            return false;
        }
        result = r.Site;
        return true;
    };
    form.SetCommit([&](const TSiteEditValues& values) {
        // The values are applied to the copy taken before the editor opened, not to the list's
        // entry.
        TSite changed = record;
        ApplyEditValues(values, changed);
        if (isNew) {
            return create(changed);
        }
        // The list's entry of the record, found again after the wait.
        TSite* listed = sites.Find(record.Description);
        if (listed == nullptr) {
            // It left the list meanwhile: the operator's work is kept as a site of its own.
            changed.TelnetPass = storedTelnetPass(record);
            return create(changed);
        }
        TSiteEditValues kept = values;
        // The password comes from the stored site file, so saving the edit writes back what the
        // file already held.
        kept.TelnetPass = storedTelnetPass(*listed);
        const TSiteActionResult r = actions.SaveEdit(*listed, kept);
        result = r.Site;
        if (!r.Ok) {
            error = r.Error;
        }
        // True even when SaveEdit failed: the editor closes, and the error is shown after exec
        // returns.
        return true;
    });
    // A rejected editor never ran the commit, so nothing was created or saved.
    if (form.exec() != QDialog::Accepted) {
        return nullptr;
    }
    if (!error.isEmpty()) {
        ShowError(error);
    }
    return result;
}

} // namespace vnt::andover
