#pragma once

#include <QString>
#include <QStringList>

namespace vnt {

// The program folder ("exe path") and the driver's display name, set once at start-up.
//
// The program folder is, in this order: the folder given by --home DIR, the environment
// variable VNT_HOME, and then
//  - for a system instance (started with --system): /var/lib/vantrel/<ExecutableName>/, the
//    folder the package makes for the service user (SystemInstanceFolder);
//  - else the executable's own folder when it is writable, else
//    $XDG_DATA_HOME/vantrel/<ExecutableName>/.
// The folder is created when missing. It always ends with '/'. Options.Ini, Sites/, Units.Txt
// and Help.Hlp live there.
QString ExePath();
// Computes the program folder from the command line and the environment (see above).
void InitExePath(const QStringList& arguments, const QString& executablePath,
                 const QString& executableName);
// The folder of a system instance of a program: the state root of the packages plus its name.
QString SystemInstanceFolder(const QString& executableName);
// Sets the program folder directly (tests); a trailing '/' is added when missing.
void SetExePath(const QString& folder);

QString DriverDisplayName();
void SetDriverDisplayName(const QString& name);

// The help file: ExePath() + "Help.Hlp".
QString HelpFilePath();

// Units list (Andover): lines of Units.Txt in the program folder. A missing or unreadable file
// gives an empty list; write errors are ignored.
QStringList LoadUnitsList();
void SaveUnitsList(const QStringList& units);

} // namespace vnt
