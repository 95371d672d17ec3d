/*
 * Keeps every text the Andover driver shows an operator or hands back to a host as an inline
 * QString constant, so each file that includes the header shares one copy of each text. The texts
 * are grouped by the task that uses them: logon, reads and writes, refused host data, SITESTATUS
 * lines, the operator terminal, memory backup and restore, and the utility tools. Texts holding %1
 * or %2 are filled with QString::arg. Texts ending in ": " are prefixes with their value appended
 * after them.
 */
#pragma once

#include "OperatorConnection.h" // PleaseWait and the connection texts

#include <QString>

// The Andover driver's own operator- and host-visible texts, in one place.
namespace vnt::andover::text {

inline const QString CouldNotLogOn =
    QStringLiteral("Could not log on to Site. Username or password may be incorrect.");
// Each is the text of the modeless wait box held open while the logon or logoff runs from the
// terminal keys.
inline const QString LoggingOn = QStringLiteral("Logging On...");
inline const QString LoggingOff = QStringLiteral("Logging Off...");
inline const QString WritingSchedule = QStringLiteral("Writing Schedule...");

inline const QString CouldNotRead = QStringLiteral("Could not read data from panel.");
inline const QString CouldNotModify = QStringLiteral("Could not modify point.");
inline const QString CouldNotRead2 = QStringLiteral("Could not read.");
inline const QString Offline = QStringLiteral("Offline");
// The texts state the rules themselves: "7X" is long enough but fails the letter rule, and "A"
// fails the length rule.
inline const QString PointAddressTooShort =
    QStringLiteral("Point addresses must be at least 2 characters");
inline const QString PointAddressLetter = QStringLiteral("Point addresses must start with A-Z");
inline const QString PointAddressInvalid = QStringLiteral("Point Address is Invalid.");
inline const QString CouldNotWriteSchedule =
    QStringLiteral("Could not write the schedule to the panel.");
inline const QString ScheduleRefused = QStringLiteral("The panel refused the schedule reload.");
// Ends in ": " so that the reason the records failed can be appended straight after it.
inline const QString ScheduleRecordsInvalid =
    QStringLiteral("The schedule records could not be built: ");
// Lowercase and with no full stop, like BackupReason and RestoreReason: a phrase that completes
// another sentence.
inline const QString WriteScheduleReason = QStringLiteral("in the Write Schedule process");

// Host data refused before it reaches a panel command line.
inline const QString UnsafeText =
    QStringLiteral("The command holds characters a panel command line cannot take.");
inline const QString ScheduleValueNotNumber = QStringLiteral("Schedule values must be numbers.");
// %1: the panel's command line length.
inline const QString CommandTooLong =
    QStringLiteral("The command does not fit the panel's command line of %1 characters.");
// %1: the open-site key (LOGON, PASSWORD, SP1 .. SP5), %2: the panel's command line length.
inline const QString SiteTextTooLong =
    QStringLiteral("%1 does not fit the panel's command line of %2 characters.");
// %1: the length of the schedule's comment field.
inline const QString CommentTooLong =
    QStringLiteral("The comment does not fit the schedule's comment field of %1 characters.");
// openCapture sets this as the error when a host's name gives no path in the Captures folder, is
// not safe panel text, or has characters whose Latin-1 and UTF-8 forms differ.
inline const QString CaptureNameInvalid =
    QStringLiteral("A capture file is a plain file name inside the site's Captures folder.");
// openCapture sets this when the folder cannot be made or the writer will not open; the writer's
// own error text goes only to the log.
inline const QString CouldNotOpenCapture = QStringLiteral("Could not open the capture file.");
inline const QString CharacterNotSent =
    QStringLiteral("A character could not be sent to the panel; the command was not completed.");

// SITESTATUS lines.
inline const QString SitePrefix = QStringLiteral("Site: ");
// The SITESTATUS prefixes end in ": " and each takes its value appended after it.
inline const QString ActivePanelPrefix = QStringLiteral("Active Panel: ");
// Filled as PortFormat.arg(3).arg(9600), this gives "Port: COM3 at 9600 baud".
inline const QString PortFormat = QStringLiteral("Port: COM%1 at %2 baud");
inline const QString TelnetPortFormat = QStringLiteral("Port: telnet %1:%2");
inline const QString PanelDatePrefix = QStringLiteral("Panel Date: ");
inline const QString ScanRatePrefix = QStringLiteral("Scan Rate: ");
inline const QString StatusPrefix = QStringLiteral("Status: ");
inline const QString AlarmsDroppedPrefix = QStringLiteral("Alarms dropped: ");

// The operator terminal.
inline const QString TerminalModeLock = QStringLiteral("being accessed via terminal mode");
// Used only when no printer is installed: PrintTerminalScreenClicked then saves the window picture
// to a PDF file, and this filter follows Qt's "Description (*.pdf)" form.
inline const QString PrintToPdfTitle = QStringLiteral("Print to PDF file");
inline const QString PrintToPdfFilter = QStringLiteral("PDF files (*.pdf)");
// blockForTool shows this when BlockForTerminal refuses. ToolRefusedBackup is checked first and
// takes its place while a backup or restore ring exists.
inline const QString ToolRefusedBusy =
    QStringLiteral("A client's command is running on this site; try again when it has ended.");
// FindPanelBaudRate(true) asks this, and any answer but yes returns 0 before any key is sent.
inline const QString FindBaudQuestion =
    QStringLiteral("Attempting to determine baud rate of panel. Continue?");
inline const QString FindingBaudRate = QStringLiteral("Finding Baud Rate");
// Set once for each rate tried, from 300 up to 115200, for example "Attempting to log on at 9600
// baud."
inline const QString AttemptingBaud = QStringLiteral("Attempting to log on at %1 baud.");
inline const QString BaudFound =
    QStringLiteral("Communications established with panel at %1 baud.");
// Shown when the site is not online, or when no rate gives a logon, after the earlier baud rate
// has been restored.
inline const QString BaudNotFound = QStringLiteral("Could not determine baud rate of panel.");
// Title of the recall list dialog, which is used only when no PickRecallLine callback is set.
inline const QString RecallHistoryTitle = QStringLiteral("Line Recall History");
// Title of the Overwrite, Cancel and Append box that ToggleCapture shows when the chosen capture
// file already exists.
inline const QString CaptureQuestionTitle = QStringLiteral("Confirmation");

// Panel memory backup and restore.
inline const QString BackupInProgress = QStringLiteral("A Backup is already in progress.");
inline const QString RestoreInProgress = QStringLiteral("A Restore is already in progress.");
inline const QString OutOfMemory = QStringLiteral("Out of Memory");
inline const QString NoBackup = QStringLiteral("No Backup is in progress.");
inline const QString NoRestore = QStringLiteral("No Restore is in progress.");
inline const QString BackupReason = QStringLiteral("in the Backup Memory process");
inline const QString RestoreReason = QStringLiteral("in the Restore Memory process");
inline const QString BackupNotStarted = QStringLiteral("The panel did not start the backup.");
inline const QString RestoreNotStarted = QStringLiteral("The panel did not start the restore.");
// %1: the bytes lost.
inline const QString BackupOverflow = QStringLiteral(
    "The backup failed: the panel sent more than 3000 bytes between two BACKUPUPDATE calls and "
    "%1 bytes were lost.");
// The 3000-byte limit is written into this text and into BackupOverflow, so if the limit changes,
// both texts must change with it.
inline const QString RestoreOverflow = QStringLiteral(
    "%1 bytes of the panel's messages were lost: more than 3000 bytes came between two calls.");
// %1: the port's output buffer size.
inline const QString RestoreBlockTooLarge =
    QStringLiteral("The block is larger than the port's output buffer (%1 bytes).");

// The operator's Transmit File and Set Panel Time.
inline const QString ToolRefusedBackup = QStringLiteral(
    "A client's panel memory backup or restore is running on this site; try again when it has "
    "ended.");
inline const QString TransmitTitle = QStringLiteral("Transmit File");
inline const QString SetPanelTimeTitle = QStringLiteral("Set Panel Time");
inline const QString ReadingSiteTime = QStringLiteral("Reading Site Time");
inline const QString PanelTimeChanged =
    QStringLiteral("The panel date and time have been changed.");
inline const QString PanelTimeNotChanged =
    QStringLiteral("Could not change the panel time and date.");

// The Utilities tools.
inline const QString LoadTrendDumpTitle = QStringLiteral("Load TrendDump Program");
inline const QString LoadTrendDumpHint =
    QStringLiteral("Load the program required to view history charts in to the panel.");
inline const QString LoadTrendDumpPrompt = QStringLiteral("Load TrendDump to Panel:");
inline const QString SendingTrendDump = QStringLiteral("Sending TrendDump program. Please wait...");
inline const QString TrendDumpSent = QStringLiteral("The TrendDump program has been sent.");
inline const QString TrendDumpNotSent =
    QStringLiteral("The TrendDump program could not be sent. Please try again");
// %1 is the refused name, shown inside the escaped quotes; "AC 1" fails because it is not one
// word.
inline const QString TrendDumpBadPanel =
    QStringLiteral("\"%1\" is not a panel name (one word of printable characters without \"=\"); "
                   "the TrendDump program was not sent.");
inline const QString ResetComportTitle = QStringLiteral("Reset Comport");
inline const QString ClearXoffTitle = QStringLiteral("Clear XOFF");
// %1 is the port's reason for failing to open, appended after the colon.
inline const QString ResetComportFailed = QStringLiteral("The port could not be opened again: %1");
inline const QString PortNotOpen = QStringLiteral("The port is not open.");

// Answers the panel gives on an unknown or wrong command.
inline const QString ClientsPrefix = QStringLiteral("Clients: ");

} // namespace vnt::andover::text
