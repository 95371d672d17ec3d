/*
 * Holds the operator-visible texts of the Andover settings dialogs and the keystroke reference as
 * inline const QStrings, grouped by dialog. As C++17 inline variables, each name is a single
 * object shared by every file that includes the header.
 */
#pragma once

#include <QString>

// The operator-visible texts of the Andover settings dialogs, in one place.
namespace vnt::andover::settingstext {

// Shared by the dialogs that ask before throwing edits away.
inline const QString CancelChanges = QStringLiteral("Cancel Changes...Are You Sure?");

// Options.
inline const QString OptionsCaption = QStringLiteral("Options");
// Tab, colour, font and printer labels of the Options dialog.
inline const QString TerminalTab = QStringLiteral("Terminal");
inline const QString PrinterTab = QStringLiteral("Printer");
inline const QString ForegroundColor = QStringLiteral("Foreground Color");
inline const QString BackgroundColor = QStringLiteral("Background Color");
inline const QString BorderColor = QStringLiteral("Border Color");
inline const QString ChangeFont = QStringLiteral("Change Font...");
inline const QString MainPrinter = QStringLiteral("Main Printer");
inline const QString EjectPage = QStringLiteral("Eject page after printing");
// Labels of the telnet server page of Options.
inline const QString TelnetTab = QStringLiteral("Telnet Server");
inline const QString ServerEnabled = QStringLiteral("Server Enabled");
inline const QString TelnetPort = QStringLiteral("Telnet Port");
inline const QString TelnetPassword = QStringLiteral("Telnet Password");
inline const QString RemovePassword = QStringLiteral("Remove Password");
// The three password notes describe the field's states: a password set and kept while the field
// stays empty, none set, and one removed on OK. The last two both say the server then accepts no
// client.
inline const QString PasswordKept =
    QStringLiteral("A password is set. Leave the field empty to keep it.");
inline const QString PasswordMissing =
    QStringLiteral("No password is set: the server accepts no client.");
inline const QString PasswordRemoved =
    QStringLiteral("The password is removed on OK: the server will accept no client.");
inline const QString TelnetClientConnected =
    QStringLiteral("A telnet client is connected: these settings cannot be changed now.");

// Keyboard macro editor.
inline const QString MacrosCaption = QStringLiteral("Edit Keyboard Macros");
// Set names of the macro editor. The terminal tab's Ctrl+1 to Ctrl+4 lines in QuickKeyFrm.cpp name
// the same three global sets and the site's own set.
inline const QString SetSelection = QStringLiteral("Set Selection");
inline const QString GlobalSet1 = QStringLiteral("Global Set 1");
inline const QString GlobalSet2 = QStringLiteral("Global Set 2");
inline const QString GlobalSet3 = QStringLiteral("Global Set 3");
inline const QString SiteSpecific = QStringLiteral("Site Specific");
// Column headers of the macro grid.
inline const QString AltColumn = QStringLiteral("Alt+");
inline const QString CaptionColumn = QStringLiteral("Caption");
inline const QString DataColumn = QStringLiteral("Data to Transmit");
// The four notes give the notation of data to transmit: ^ for control characters, $ for a
// half-second pause, # for hex and [KEY] for VT-220 keys. The [KEY] names are the "In a Macro"
// texts of the VT-220 tab, such as [F4] and [RIGHT]. ReadableBytes writes control bytes and high
// bytes in the same ^ and # forms.
inline const QString NoteControl =
    QStringLiteral("Use ^ for Control Characters (Example: ^M = Carriage Return)");
inline const QString NotePause = QStringLiteral("Use $ for a 1/2 Second Pause.");
inline const QString NoteHex = QStringLiteral("Use # for Hex Characters (Example: #1B = Escape)");
inline const QString NoteKey =
    QStringLiteral("Use [KEY] for VT220 Keystrokes (Example: [F4] or [RIGHT])");

// Port settings.
inline const QString ComportCaption = QStringLiteral("Comport Settings");
// Says that edits in the port dialog do not persist.
inline const QString ComportNote =
    QStringLiteral("Changes made to these settings are temporary. Change the settings in the Site "
                   "database to make them permanent.");
inline const QString AvailableComports = QStringLiteral("Available Comports");
inline const QString BaudRate = QStringLiteral("Baud Rate");

// Keystroke reference.
inline const QString QuickKeyCaption = QStringLiteral("Keystroke Reference");
// The ampersand marks each tab's mnemonic letter for Qt, so Alt with T, P or V selects that tab.
// The ampersand is not shown.
inline const QString QuickKeyTerminalTab = QStringLiteral("&Terminal");
inline const QString QuickKeyProgramTab = QStringLiteral("&Program");
inline const QString QuickKeyVt220Tab = QStringLiteral("&VT-220");
// Shown under the terminal tab's table, whose Alt and Ctrl number keys it concerns.
inline const QString KeypadNote =
    QStringLiteral("Note: use the number keys above the letters with Alt and Ctrl. The numeric "
                   "keypad can insert extra characters into the terminal.");

// Buttons.
inline const QString Ok = QStringLiteral("OK");
// Button captions shared by the dialogs.
inline const QString Cancel = QStringLiteral("Cancel");

} // namespace vnt::andover::settingstext
