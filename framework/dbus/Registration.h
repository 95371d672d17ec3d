#pragma once

#include "DriverProfile.h"

#include <QString>

namespace vnt {

// Server registration: the D-Bus activation file of a driver. The session form goes to
// $XDG_DATA_HOME/dbus-1/services (default ~/.local/share), the system form to
// /usr/share/dbus-1/system-services together with a bus policy that lets the driver own its
// name. Exec runs the driver with --automation, so it ends after its last object is released.
struct RegistrationResult {
    bool ok = false;
    QString path; // the service file written or removed
    QString error;
};

RegistrationResult RegisterServer(const DriverProfile& profile, const QString& executable,
                                  bool systemBus);
RegistrationResult UnregisterServer(const DriverProfile& profile, bool systemBus);
QString ServiceFilePath(const DriverProfile& profile, bool systemBus);

} // namespace vnt
