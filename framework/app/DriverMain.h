#pragma once

#include "DriverProfile.h"
#include "MainForm.h"

#include <QObject>
#include <functional>
#include <memory>

namespace vnt {

class TSiteDatabase;

// The start-up of every driver executable:
//   --regserver / --unregserver   write or remove the D-Bus activation file and exit
//   --automation                  started by the bus: end after the last object is released
//   --home DIR                    the program folder (else VNT_HOME, the executable's folder...)
//   --system | --bus ADDRESS      serve on the system bus or on another bus
//   --show                        show the main window at start (normally hidden)
// Without a display the program falls back to the offscreen platform by itself.
//
// `operatorPart` (optional) adds a driver's own operator functions to the main window once it
// and the site database exist, before the driver serves; what it answers lives until the event
// loop has ended.
// The application's name (the executable's) and version, as every driver sets them at start.
// The windows' titles are the windows' own: the platform adds nothing to them.
void SetApplicationNames(const DriverProfile& profile);

using OperatorPartFactory = std::function<std::unique_ptr<QObject>(TMainForm&, TSiteDatabase&)>;
int RunDriver(DriverKind kind, SiteWindowFactory factory, int argc, char** argv,
              OperatorPartFactory operatorPart = {});

} // namespace vnt
