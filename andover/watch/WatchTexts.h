/*
 * Holds the Variable Watch's fixed operator texts as inline constants, so every file that includes
 * this header shares one definition of each. PleaseWait and BadDescription are references to texts
 * defined in the included operator and site-record headers, so they always read the same as those.
 * The entries containing %1 are templates to be filled with QString::arg.
 */
#pragma once

#include "OperatorConnection.h"
#include "SiteRecords.h"

#include <QString>

// The Variable Watch's texts, as the operator sees them.
namespace vnt::andover::watchtext {

inline const QString Caption = QStringLiteral("Variable Watch");
// A reference rather than a copy, so the watch's wait box shows the same wording as the other
// terminal waits.
inline const QString& PleaseWait = text::PleaseWait;
inline const QString ReadingValue = QStringLiteral("Reading Point Value");
inline const QString ReadingState = QStringLiteral("Reading Point State");
inline const QString Changing = QStringLiteral("Changing Point Value/State...");
inline const QString Stopping = QStringLiteral("Stopping Variable Watch");
inline const QString Saving = QStringLiteral("Saving Variable Watch...");
inline const QString ModifyPoint = QStringLiteral("Modify Point");
inline const QString SendCommand = QStringLiteral("Send Command to Panel");
inline const QString CommandLabel = QStringLiteral("Command: ");
inline const QString EditVariable = QStringLiteral("Edit Watch Variable");
inline const QString EnterPointName = QStringLiteral("Enter Point Name:");
inline const QString SelectChart = QStringLiteral("Select chart for this Variable");
inline const QString None = QStringLiteral("None");
inline const QString Analog = QStringLiteral("Analog");
inline const QString Digital = QStringLiteral("Digital");
inline const QString Enabled = QStringLiteral("Enabled");
inline const QString Disabled = QStringLiteral("Disabled");
inline const QString SaveChanges = QStringLiteral("Save changes to current Variable Watch?");
inline const QString CreateNew = QStringLiteral("Create New Variable Watch");
inline const QString GlobalOrSite = QStringLiteral("Create a Global or Site specific Watch?");
inline const QString Description = QStringLiteral("Description:");
// The site editor's rule and text for descriptions.
inline const QString& BadDescription = text::DescriptionForbidden;
// GlobalExists and SiteExists tell the two kinds of watch apart when a new watch's description
// clashes with an existing one.
inline const QString GlobalExists =
    QStringLiteral("A global Variable Watch with that description already exists.");
inline const QString SiteExists =
    QStringLiteral("A site specific Variable Watch with that description already exists.");
// %1 is a placeholder for QString::arg, and \r separates it from the message that follows.
inline const QString CannotCreate =
    QStringLiteral("%1\rCannot create the file. Please check the filename.");
inline const QString CannotRead = QStringLiteral("%1\rCannot read the file.");
// %1 is a placeholder for QString::arg, as in CannotCreate.
inline const QString DeleteWatch = QStringLiteral("Delete Variable Watch: %1\rAre you sure?");
// Starts with a space so it can be appended directly to a name.
inline const QString GlobalSuffix = QStringLiteral(" [Global]");
inline const QString NotChanged = QStringLiteral("Point value/state could not be changed.");
inline const QString InvalidInput = QStringLiteral("Invalid input value.");
inline const QString SelectUnits = QStringLiteral("Select Units");
inline const QString EditUnitsList = QStringLiteral("Edit Units List");
inline const QString LinkDown =
    QStringLiteral("The link to the panel is down: the Variable Watch has stopped.");
inline const QString ModifyPrefix = QStringLiteral("Modify ");

// The padded wait text of the longer waits (a wider box).
inline QString PaddedPleaseWait() {
    // Six spaces on each side of the shared text.
    return QStringLiteral("      ") + PleaseWait + QStringLiteral("      ");
}

} // namespace vnt::andover::watchtext
