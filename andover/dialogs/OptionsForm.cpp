/*
 * Runs the modal program-options dialog over a caller's TAndoverOptions, with a Terminal tab, a
 * Printer tab and an optional Telnet Server tab. A colour or font change is written into
 * options.TermProps and handed to applyLook_ the moment it is picked. lookAtOpen_ keeps a copy of
 * the look so reject can put it back. The printer and telnet controls are copied out only in
 * accept, and only when changed_ is set by one of the markChanged handlers. The colour and font
 * pickers are replaceable callbacks that default to Qt's standard dialogs.
 */
#include "OptionsForm.h"

#include "Dialogs.h"
#include "SettingsTexts.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vnt::andover {

namespace T = settingstext;

namespace {

constexpr int ClientWidth = 343;
constexpr int ClientHeight = 308;
constexpr int SwatchSize = 14;
constexpr int kMaxPasswordChars = 64;

// A small square icon filled with an options colour, shown on its colour button.
QIcon swatch(int bgr) {
    QPixmap pixmap(SwatchSize, SwatchSize);
    pixmap.fill(ColorFromOptions(bgr));
    return QIcon(pixmap);
}

} // namespace

// The red channel sits in the low byte, so 0x0000FF gives pure red and 0xFF0000 gives pure blue.
QColor ColorFromOptions(int bgr) {
    // Only the three colour bytes count; a value written by hand with more set still gives a
    // colour.
    const auto v = static_cast<unsigned>(bgr);
    return QColor(static_cast<int>(v & 0xFFu), static_cast<int>((v >> 8) & 0xFFu),
                  static_cast<int>((v >> 16) & 0xFFu));
}

// The inverse of ColorFromOptions: QColor(255, 128, 0) gives 255 | 128 << 8 = 0x0080FF. toRgb
// first converts a colour held in another spec, and alpha is dropped.
int ColorToOptions(const QColor& color) {
    const QColor rgb = color.toRgb();
    return rgb.red() | (rgb.green() << 8) | (rgb.blue() << 16);
}

QFont FontFromTermProps(const TTermProps& look) {
    QFont font(look.Font);
    // A size of zero or less falls back to 8 points.
    font.setPointSize(look.FontSize > 0 ? look.FontSize : 8);
    font.setBold(look.FontBold);
    font.setItalic(look.FontItalic);
    return font;
}

TOptionsForm::TOptionsForm(TAndoverOptions& options, const QStringList& printers,
                           TApplyLook applyLook, QWidget* parent)
    : QDialog(parent), options_(options), applyLook_(std::move(applyLook)),
      lookAtOpen_(options.TermProps) {
    setObjectName(QStringLiteral("OptionsForm"));
    setWindowTitle(T::OptionsCaption);
    setModal(true);

    // QColorDialog returns an invalid colour when cancelled, which becomes nullopt here.
    pickColor_ = [this](const QColor& current, const QString& title) -> std::optional<QColor> {
        const QColor picked = QColorDialog::getColor(current, this, title);
        if (!picked.isValid()) {
            return std::nullopt;
        }
        return picked;
    };
    // QFontDialog reports a cancel through ok rather than through the returned font.
    pickFont_ = [this](const QFont& current) -> std::optional<QFont> {
        bool ok = false;
        const QFont picked = QFontDialog::getFont(&ok, current, this);
        if (!ok) {
            return std::nullopt;
        }
        return picked;
    };

    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl"));
    pages_->addTab(buildTerminalTab(), T::TerminalTab);
    pages_->addTab(buildPrinterTab(printers), T::PrinterTab);
    // The telnet server's tab follows "Printer" when the caller adds it (addTelnetTab).
    pages_->setCurrentIndex(0);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(T::Ok, QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OkBtn"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(T::Cancel, QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TOptionsForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TOptionsForm::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_);
    layout->addWidget(buttons);

    // The swatches need the buttons made by buildTerminalTab, so they are shown only after the
    // tabs are built.
    showSwatches();
    resize(QSize(ClientWidth, ClientHeight).expandedTo(minimumSizeHint()));
}

QWidget* TOptionsForm::buildTerminalTab() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    // autoDefault is off on every terminal button, so Enter still reaches the default OK button
    // rather than opening a picker.
    const auto addButton = [&](const QString& caption, const char* name,
                               void (TOptionsForm::*act)()) {
        auto* button = new QPushButton(caption, page);
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, act);
        layout->addWidget(button);
        return button;
    };
    foreColorBtn_ = addButton(T::ForegroundColor, "ForeColorBtn", &TOptionsForm::changeForeColor);
    backColorBtn_ = addButton(T::BackgroundColor, "BackColorBtn", &TOptionsForm::changeBackColor);
    borderColorBtn_ = addButton(T::BorderColor, "BorderColorBtn", &TOptionsForm::changeBorderColor);
    fontBtn_ = addButton(T::ChangeFont, "FontBtn", &TOptionsForm::changeFont);
    layout->addStretch(1);
    return page;
}

QWidget* TOptionsForm::buildPrinterTab(const QStringList& printers) {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(T::MainPrinter, page);
    printerCmb_ = new QComboBox(page);
    printerCmb_->setObjectName(QStringLiteral("PrinterCmb"));
    printerCmb_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    printerCmb_->addItems(printers);
    // A configured printer that is not installed leaves the list without a choice; OK then keeps
    // the configured name.
    const qsizetype configured = options_.Printer.MainPrinter.isEmpty()
                                     ? -1
                                     : printers.indexOf(options_.Printer.MainPrinter);
    // The index is set before the signal is connected below, so this first selection does not mark
    // the dialog changed. An index of -1 leaves the list with no selection.
    printerCmb_->setCurrentIndex(static_cast<int>(configured));
    label->setBuddy(printerCmb_);
    ejectPageChk_ = new QCheckBox(T::EjectPage, page);
    ejectPageChk_->setObjectName(QStringLiteral("EjectPageChk"));
    // Like the printer index, this is set before its toggled signal is connected.
    ejectPageChk_->setChecked(options_.Printer.EjectPage);
    layout->addWidget(label);
    layout->addWidget(printerCmb_);
    layout->addWidget(ejectPageChk_);
    layout->addStretch(1);
    connect(printerCmb_, &QComboBox::currentIndexChanged, this, [this] { markChanged(); });
    connect(ejectPageChk_, &QCheckBox::toggled, this, [this] { markChanged(); });
    return page;
}

void TOptionsForm::addTelnetTab(TTelnetServerSettings& telnet, bool clientConnected) {
    // A second call is ignored, and the tab keeps the first settings it was given.
    if (telnet_ != nullptr) {
        return;
    }
    telnet_ = &telnet;
    telnetPage_ = buildTelnetTab();
    pages_->addTab(telnetPage_, T::TelnetTab);
    // Runs after telnetPage_ is set, because showPasswordState only enables the password field
    // once the page exists.
    setTelnetClientConnected(clientConnected);
}

QWidget* TOptionsForm::buildTelnetTab() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    telnetEnabledChk_ = new QCheckBox(T::ServerEnabled, page);
    telnetEnabledChk_->setObjectName(QStringLiteral("TelnetEnabledChk"));
    // buildTelnetTab reads the settings through telnet_, so addTelnetTab must set telnet_ first.
    telnetEnabledChk_->setChecked(telnet_->Enabled);
    auto* form = new QFormLayout();
    telnetPortEdt_ = new QLineEdit(telnet_->TelnetPort, page);
    telnetPortEdt_->setObjectName(QStringLiteral("TelnetPortEdt"));
    telnetPortEdt_->setMaxLength(16);
    form->addRow(T::TelnetPort, telnetPortEdt_);
    // The password is never read back into the dialog: the field only takes a new one.
    telnetPasswordEdt_ = new QLineEdit(page);
    telnetPasswordEdt_->setObjectName(QStringLiteral("TelnetPasswordEdt"));
    telnetPasswordEdt_->setEchoMode(QLineEdit::Password);
    // 64 characters are at most 256 bytes of UTF-8, the longest line the server compares.
    telnetPasswordEdt_->setMaxLength(kMaxPasswordChars);
    form->addRow(T::TelnetPassword, telnetPasswordEdt_);
    telnetRemovePasswordChk_ = new QCheckBox(T::RemovePassword, page);
    telnetRemovePasswordChk_->setObjectName(QStringLiteral("TelnetRemovePasswordChk"));
    telnetPasswordNote_ = new QLabel(page);
    telnetPasswordNote_->setObjectName(QStringLiteral("TelnetPasswordNote"));
    telnetPasswordNote_->setWordWrap(true);
    layout->addWidget(telnetEnabledChk_);
    layout->addLayout(form);
    layout->addWidget(telnetRemovePasswordChk_);
    layout->addWidget(telnetPasswordNote_);
    layout->addStretch(1);
    connect(telnetEnabledChk_, &QCheckBox::toggled, this, [this] { markChanged(); });
    // textEdited fires for operator typing only, not for the programmatic clear done when Remove
    // Password is ticked.
    connect(telnetPortEdt_, &QLineEdit::textEdited, this, [this] { markChanged(); });
    connect(telnetPasswordEdt_, &QLineEdit::textEdited, this, [this] {
        markChanged();
        showPasswordState();
    });
    // Ticking Remove empties the typed field, so accept never hashes a new password and removes
    // the password in one go.
    connect(telnetRemovePasswordChk_, &QCheckBox::toggled, this, [this](bool on) {
        markChanged();
        if (on) {
            telnetPasswordEdt_->clear();
        }
        showPasswordState();
    });
    // telnetPage_ is still nullptr at this point, so the field starts disabled until addTelnetTab
    // ends with setTelnetClientConnected.
    showPasswordState();
    return page;
}

// Sets the password field's enabled state and picks the note text. The checks run in order: a
// connected client (shown by the disabled Remove box), then removal, then no stored and no typed
// password, and otherwise the kept password.
void TOptionsForm::showPasswordState() {
    const bool remove = telnetRemovePasswordChk_->isChecked();
    telnetPasswordEdt_->setEnabled(!remove && telnetPage_ != nullptr &&
                                   telnetRemovePasswordChk_->isEnabled());
    // Remove is offered only while a password is stored.
    telnetRemovePasswordChk_->setVisible(!telnet_->TelnetPassword.isEmpty());
    if (!telnetRemovePasswordChk_->isEnabled()) {
        telnetPasswordNote_->setText(T::TelnetClientConnected);
    } else if (remove) {
        telnetPasswordNote_->setText(T::PasswordRemoved);
    } else if (telnet_->TelnetPassword.isEmpty() && telnetPasswordEdt_->text().isEmpty()) {
        telnetPasswordNote_->setText(T::PasswordMissing);
    } else {
        telnetPasswordNote_->setText(T::PasswordKept);
    }
}

void TOptionsForm::setTelnetClientConnected(bool connected) {
    if (telnet_ == nullptr) {
        return;
    }
    // Disabling the Remove box also marks the connected state for showPasswordState, and disabling
    // the Enabled box marks it for accept.
    telnetEnabledChk_->setEnabled(!connected);
    telnetPortEdt_->setEnabled(!connected);
    telnetRemovePasswordChk_->setEnabled(!connected);
    showPasswordState();
}

void TOptionsForm::setColorPicker(TColorPicker picker) {
    pickColor_ = std::move(picker);
}

void TOptionsForm::setFontPicker(TFontPicker picker) {
    pickFont_ = std::move(picker);
}

void TOptionsForm::changeForeColor() {
    changeColor(&TTermProps::ForeColor, T::ForegroundColor);
}

void TOptionsForm::changeBackColor() {
    changeColor(&TTermProps::BackColor, T::BackgroundColor);
}

void TOptionsForm::changeBorderColor() {
    changeColor(&TTermProps::BorderColor, T::BorderColor);
}

void TOptionsForm::changeColor(int TTermProps::*field, const QString& title) {
    // With no picker set, the button does nothing.
    if (!pickColor_) {
        return;
    }
    const std::optional<QColor> picked =
        pickColor_(ColorFromOptions(options_.TermProps.*field), title);
    // An invalid colour from a custom picker is treated like a cancel.
    if (!picked || !picked->isValid()) {
        return;
    }
    // The member pointer picks which colour is written; changeBackColor, for example, writes
    // BackColor.
    options_.TermProps.*field = ColorToOptions(*picked);
    lookChanged();
}

void TOptionsForm::changeFont() {
    if (!pickFont_) {
        return;
    }
    const std::optional<QFont> picked = pickFont_(FontFromTermProps(options_.TermProps));
    if (!picked) {
        return;
    }
    TTermProps& look = options_.TermProps;
    // An empty family keeps the old font name. Bold and italic below are always taken from the
    // pick.
    if (!picked->family().isEmpty()) {
        look.Font = picked->family();
    }
    // A font given in pixels has no point size; the old size stays then.
    if (picked->pointSize() > 0) {
        look.FontSize = picked->pointSize();
    }
    look.FontBold = picked->bold();
    look.FontItalic = picked->italic();
    lookChanged();
}

void TOptionsForm::lookChanged() {
    // The dialog is marked changed first, then the swatches are redrawn and the look is handed to
    // the caller.
    markChanged();
    showSwatches();
    if (applyLook_) {
        applyLook_(options_.TermProps);
    }
}

void TOptionsForm::showSwatches() {
    const TTermProps& look = options_.TermProps;
    foreColorBtn_->setIcon(swatch(look.ForeColor));
    backColorBtn_->setIcon(swatch(look.BackColor));
    borderColorBtn_->setIcon(swatch(look.BorderColor));
    // The tooltip reads, for example, "Mono, 10 pt".
    fontBtn_->setToolTip(QStringLiteral("%1, %2 pt").arg(look.Font).arg(look.FontSize));
}

void TOptionsForm::accept() {
    if (changed_) {
        // Index -1 means no printer is selected, and the configured name stays as it was.
        if (printerCmb_->currentIndex() >= 0) {
            options_.Printer.MainPrinter = printerCmb_->currentText();
        }
        options_.Printer.EjectPage = ejectPageChk_->isChecked();
        // A client connected meanwhile: the disabled controls are not taken.
        if (telnet_ != nullptr && telnetEnabledChk_->isEnabled()) {
            telnet_->Enabled = telnetEnabledChk_->isChecked();
            // The port text is stored trimmed, so " 23 " becomes "23".
            telnet_->TelnetPort = telnetPortEdt_->text().trimmed();
            if (telnetRemovePasswordChk_->isChecked()) {
                telnet_->TelnetPassword.clear();
            } else if (!telnetPasswordEdt_->text().isEmpty()) {
                // Only the value HashTelnetPassword returns is stored, never the typed text. An
                // empty field keeps the stored password.
                telnet_->TelnetPassword = HashTelnetPassword(telnetPasswordEdt_->text());
            }
        }
    }
    // Both close paths empty the field, so the typed text does not stay in the widget after the
    // dialog closes.
    if (telnetPasswordEdt_ != nullptr) {
        telnetPasswordEdt_->clear();
    }
    QDialog::accept();
}

void TOptionsForm::reject() {
    // Without changes the dialog closes without asking and nothing is restored.
    if (changed_) {
        if (AskConfirm(T::CancelChanges) != DialogYes) {
            return;
        }
        // Only the font and colours go back: the size of the next site window may have been
        // stored meanwhile and is not this dialog's to undo.
        TTermProps& look = options_.TermProps;
        look.ForeColor = lookAtOpen_.ForeColor;
        look.BackColor = lookAtOpen_.BackColor;
        look.BorderColor = lookAtOpen_.BorderColor;
        look.Font = lookAtOpen_.Font;
        look.FontSize = lookAtOpen_.FontSize;
        look.FontBold = lookAtOpen_.FontBold;
        look.FontItalic = lookAtOpen_.FontItalic;
        // The swatches and every open terminal are brought back to the restored look before the
        // dialog closes.
        showSwatches();
        if (applyLook_) {
            applyLook_(look);
        }
    }
    if (telnetPasswordEdt_ != nullptr) {
        telnetPasswordEdt_->clear();
    }
    QDialog::reject();
}

} // namespace vnt::andover
