/*
 * Gathers the lighting driver's fixed captions, prompts and error texts as inline QString
 * constants in one namespace, so every file that includes the header shares a single definition of
 * each.
 */
#pragma once

#include <QString>

// The lighting driver's own operator- and host-visible texts, in one place.
namespace vnt::lighting::text {

inline const QString WindowCaption = QStringLiteral("Intelligent Lighting Driver");
// The \r\n inside the text breaks the message onto a second line wherever it is shown.
inline const QString NoPanels =
    QStringLiteral("No panels were detected. \r\nPlease check the settings in the Site database.");
// Ends in a space so that text placed after it does not run into the word Panel.
inline const QString DetectingPanel = QStringLiteral("Detecting Panel ");
inline const QString NotDetected = QStringLiteral("Not Detected");
inline const QString CouldNotRead = QStringLiteral("Could not read data from panel.");
inline const QString CouldNotModify = QStringLiteral("Could not modify point.");
inline const QString AddressFormat = QStringLiteral(
    "Point Addresses must be in the format P-TN\r\n(P=Panel, T=Type, N=Point number. For "
    "example: 1-InOn7, 13-Out5 or 2-InOff15.)");
inline const QString Offline = QStringLiteral("Offline");
// Starts in lower case with no subject, as do BackupLock and RestoreLock, so it reads as the end
// of a longer sentence.
inline const QString CollectingTrends = QStringLiteral("collecting trend data.");
inline const QString BackupLock = QStringLiteral("in the Backup Memory process");
inline const QString RestoreLock = QStringLiteral("in the Restore Memory process");
inline const QString BackupRangeInvalid = QStringLiteral("Backup range is invalid.");
inline const QString NoBackup = QStringLiteral("No Backup is in progress.");
inline const QString RestoreInProgress = QStringLiteral("A Restore is already in progress.");
inline const QString NoRestore = QStringLiteral("No Restore is in progress.");
// Begins with a colon and a space so it can follow whatever names the failed item.
inline const QString InvalidAddressSuffix = QStringLiteral(": Invalid Address");
inline const QString BlockRejectedSuffix = QStringLiteral(": Block Rejected by Panel");
// Input checks of backup, restore and schedule commands the panels would otherwise take as
// something else.
inline const QString BadPanel = QStringLiteral("The panel number must be 1 to 64.");
// At most 512 hexadecimal digits is at most 256 bytes; an even count keeps each byte whole.
inline const QString BadRestoreData = QStringLiteral(
    "Restore data must be an even number of hexadecimal digits, at most 512.");
inline const QString BadMemoryRange =
    QStringLiteral("The memory range must lie within 0000 to FFFF.");
// Hexadecimal 01 to 40 is decimal 1 to 64, the same panel range BadPanel gives.
inline const QString BadTimer = QStringLiteral(
    "A timer must begin with its panel as two hexadecimal digits (01 to 40) and hold 4 to 64 "
    "printable characters, without ':' or '['.");
inline const QString TimerNotTaken = QStringLiteral("A panel did not take its timer.");
// The operator's panel view.
inline const QString SweepOnQuestion = QStringLiteral("Turn all outputs of current panel ON?");
inline const QString SweepOffQuestion = QStringLiteral("Turn all outputs of current panel OFF?");
inline const QString OperatorRefused = QStringLiteral(
    "The panels are in use by a host command or the poll; try again in a moment.");
inline const QString RawCommandNote = QStringLiteral("'[', checksum and ':' added.");
inline const QString TerminalTitle = QStringLiteral("Terminal Mode Access");

} // namespace vnt::lighting::text
