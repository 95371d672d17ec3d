#pragma once

#include "DriverProfile.h"

#include <QString>
#include <QStringList>

namespace vnt {

// Server registration: the D-Bus activation file of a driver, so that the bus starts the
// driver on the first call. Exec runs the driver with --automation, so it ends after its last
// object is released.
//
// Session bus: $XDG_DATA_HOME/dbus-1/services (default ~/.local/share); the driver runs as the
// user of the session.
//
// System bus (a build tree; the packages install their own files): the activation file in
// /usr/share/dbus-1/system-services and a bus policy in /etc/dbus-1/system.d. The driver runs
// as the user who registered it (the user behind sudo when registered through sudo), with its
// program folder given by --home; that user and root may own the driver's name, and only
// members of the operators group (vnt-operators) may call it, as with the packages.
struct RegistrationOptions {
    bool systemBus = false;
    // Prefix of the system paths ("" for the real ones): files are staged below it.
    QString root;
    // The program folder of the activated driver (system bus).
    QString home;
};

struct RegistrationResult {
    bool ok = false;
    QStringList paths; // the files written or removed
    QString error;
    QStringList warnings; // things that keep the registration from working as it stands
};

RegistrationResult RegisterServer(const DriverProfile& profile, const QString& executable,
                                  const RegistrationOptions& options);
RegistrationResult UnregisterServer(const DriverProfile& profile,
                                    const RegistrationOptions& options);
QString ServiceFilePath(const DriverProfile& profile, const RegistrationOptions& options);
QString PolicyFilePath(const DriverProfile& profile, const RegistrationOptions& options);

// The user a system-bus registration runs the driver as: the user behind sudo, else the
// current user.
QString RegisteringUser();
// The group whose members may call the drivers on the system bus.
QString OperatorsGroup();

} // namespace vnt
