#pragma once

#include "AndoverOptions.h"
#include "TelnetSettings.h"

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QStringList>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace vnt::andover {

// Terminal colours are kept as 0x00BBGGRR in the options; these convert to and from QColor.
QColor ColorFromOptions(int bgr);
int ColorToOptions(const QColor& color);
// The terminal font of a look: family, point size, bold and italic.
QFont FontFromTermProps(const TTermProps& look);

// The operator's program options, opened by the main window's "Program Options" action (Alt+O).
// The dialog works on the main window's TAndoverOptions and is modal.
//
// Tabs, opening on "Terminal":
//  - "Terminal": the foreground, background and border colours and the terminal font. Each change
//    is written into options.TermProps at once and handed to the ApplyLook callback, so every
//    open terminal (and the next site window) shows it while the dialog is still open.
//  - "Printer": "Main Printer", chosen from the printer names the caller passes (the system's
//    printers, as the printing layer lists them), the configured one selected when it is among
//    them; and "Eject page after printing".
// The program's other settings (the [MainOptions] switches, the modem initialisation strings and
// the colour-code switches) have no tab here: they are changed in Options.Ini by hand.
//  - "Telnet Server" (added by addTelnetTab, after "Printer"): "Server Enabled", "Telnet Port"
//    and "Telnet Password". The password is never shown: the field starts empty and an empty
//    field keeps the password as it is; a text typed there becomes the new password, stored as
//    its salted hash only. "Remove Password" clears it (the server then accepts nobody). While a
//    telnet client is connected the tab's controls are disabled. ListenAddress and the local
//    port settings are changed in the file only.
//
// Any change marks the dialog changed (changed()).
//  - OK (accept): with changes, the printer and eject settings are copied into options.Printer -
//    the printer only when one is selected, so a configured printer that is missing today is
//    kept - and the telnet controls into the telnet settings. The look is already in
//    options.TermProps. Saving (SaveTermProps, SaveOptions) and applying the look and hints again
//    after OK is the caller's part, changed or not.
//  - Cancel, Escape or the close box (reject): without changes the dialog just closes. With
//    changes it asks "Cancel Changes...Are You Sure?": No keeps the dialog open; Yes puts the
//    font and colours of options.TermProps back as they were when the dialog opened, hands that
//    look to ApplyLook and closes. Nothing else of the options was touched before OK.
//
// The colour and font pickers are seams: by default the system's colour dialog and font dialog
// (every font, not only fixed-pitch ones); tests put their own in.
class TOptionsForm : public QDialog {
    Q_OBJECT

public:
    using TApplyLook = std::function<void(const TTermProps& look)>;
    // The picked colour, or nothing when the operator cancelled.
    using TColorPicker =
        std::function<std::optional<QColor>(const QColor& current, const QString& title)>;
    // The picked font, or nothing when the operator cancelled.
    using TFontPicker = std::function<std::optional<QFont>(const QFont& current)>;

    // options must outlive the dialog. applyLook may be empty (nothing is applied then).
    TOptionsForm(TAndoverOptions& options, const QStringList& printers, TApplyLook applyLook,
                 QWidget* parent = nullptr);

    // Adds the "Telnet Server" tab for `telnet` (must outlive the dialog; changed on OK only).
    void addTelnetTab(TTelnetServerSettings& telnet, bool clientConnected);
    // A telnet client came or went while the dialog is open: the tab's controls follow.
    void setTelnetClientConnected(bool connected);

    void setColorPicker(TColorPicker picker);
    void setFontPicker(TFontPicker picker);

    bool changed() const { return changed_; }
    // The look of options.TermProps when the dialog opened.
    const TTermProps& lookAtOpen() const { return lookAtOpen_; }

    // The "Terminal" tab's buttons (also reachable by clicking them).
    void changeForeColor();
    void changeBackColor();
    void changeBorderColor();
    void changeFont();

    void accept() override;
    void reject() override;

private:
    QWidget* buildTerminalTab();
    QWidget* buildPrinterTab(const QStringList& printers);
    QWidget* buildTelnetTab();
    void showPasswordState();
    void changeColor(int TTermProps::*field, const QString& title);
    void lookChanged();
    void markChanged() { changed_ = true; }
    void showSwatches();

    TAndoverOptions& options_;
    TApplyLook applyLook_;
    TColorPicker pickColor_;
    TFontPicker pickFont_;
    TTermProps lookAtOpen_;
    bool changed_ = false;

    QTabWidget* pages_ = nullptr;
    QPushButton* foreColorBtn_ = nullptr;
    QPushButton* backColorBtn_ = nullptr;
    QPushButton* borderColorBtn_ = nullptr;
    QPushButton* fontBtn_ = nullptr;
    QComboBox* printerCmb_ = nullptr;
    QCheckBox* ejectPageChk_ = nullptr;
    TTelnetServerSettings* telnet_ = nullptr;
    QWidget* telnetPage_ = nullptr;
    QCheckBox* telnetEnabledChk_ = nullptr;
    QLineEdit* telnetPortEdt_ = nullptr;
    QLineEdit* telnetPasswordEdt_ = nullptr;
    QCheckBox* telnetRemovePasswordChk_ = nullptr;
    QLabel* telnetPasswordNote_ = nullptr;
};

} // namespace vnt::andover
