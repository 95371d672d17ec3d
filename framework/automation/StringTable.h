/*
 * Fixed message texts kept as inline QString constants in vnt::text, so every file that includes
 * this header shares one definition of each.
 */
#pragma once

#include <QString>

// The framework's operator- and host-visible texts, in one place. Driver layers keep their own
// texts in a table of the same kind.
namespace vnt::text {

// ExecuteCommand sends this as COMMANDSTATUS in three cases: another client's command runs or
// waits to be collected, the window is busy, or this client asks for anything but COMMANDSTATUS
// while its own command is pending.
inline const QString WaitingForDriver = QStringLiteral("Waiting for driver...");
// The COMMANDERROR of a LOCKED reply when the site window gives no lock reason of its own.
inline const QString LockedToOneComputer = QStringLiteral("locked to one computer");
inline const QString DebugModeLock = QStringLiteral("being accessed via Debug Mode");
inline const QString BlockRefusedBusy =
    QStringLiteral("Block waits: a client's command is running. Tick it again when it has ended.");
inline const QString CommandNotSupported = QStringLiteral("Command not supported");
inline const QString Connecting = QStringLiteral("Connecting...");
inline const QString Disconnecting = QStringLiteral("Disconnecting...");
inline const QString TapiNotSupported = QStringLiteral("TAPI Not currently Supported");
inline const QString DriverInUse = QStringLiteral("Driver is in use by another client");
inline const QString ComportNotAvailable =
    QStringLiteral("Specified comport is not available or already in use.");
// The leading space lets it be appended directly after other text.
inline const QString OfflineSuffix = QStringLiteral(" (Offline Mode)");
inline const QString SiteTimePrefix = QStringLiteral("Site Time: ");
inline const QString LocalTimePrefix = QStringLiteral("Local Time: ");
// A lone \r breaks the line inside this message.
inline const QString CannotCloseConnected =
    QStringLiteral("This window cannot be closed because it is still connected to a Site.\r"
                   "Disconnect from the Site or minimize the application to hide on taskbar.");
inline const QString ComServerWarningTitle = QStringLiteral("COM Server Warning");
inline const QString ComServerWarning =
    QStringLiteral("There are still active COM objects in this application.  One or more clients "
                   "may have references to these objects, so manually closing "
                   "this application may cause those client application(s) to fail.\r\n\r\n"
                   "Are you sure you want to close this application?");
// QString::arg fills %1, and the leading space lets the result follow a name directly.
inline const QString VersionSuffixFormat = QStringLiteral(" V%1");

} // namespace vnt::text
