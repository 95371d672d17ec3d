#pragma once

#include "TypeSite.h"

#include <QString>

namespace vnt {

// The five driver executables. The automation object, the site windows and the main window
// share one implementation; what differs per driver is read from its profile.
enum class DriverKind { Andover, Lighting, BACnet, ModBus, LonWorks };

struct DriverProfile {
    DriverKind kind;
    QString executable;        // "VntModBus"
    QString displayName;       // "ModBus Serial Driver"
    QString busName;           // "com.vantrel.VntModBus"
    QString classObjectPath;   // "/VntModBusCom"
    QString library;           // type library name, "VntModBus"
    QString libraryHelp;       // "VntModBus Library"
    QString coclass;           // "VntModBusCom"
    QString dispatchInterface; // "IVntModBusCom"
    int delayTickMs;           // 100; 1000 in the LonWorks driver

    // Programmatic identifier: library + "." + coclass.
    QString progId() const { return library + QLatin1Char('.') + coclass; }
    // The kind of site record the driver keeps.
    SiteKind siteKind() const;
    // Refuses new commands while the site window is busy (lighting, Modbus, LonWorks).
    bool checksBusy() const;
    // Accepts OpenSite without a prior VERSIONCHECK (Andover).
    bool opensWithoutVersionCheck() const { return kind == DriverKind::Andover; }
    // The main-window caption: display name + " V1.70", or BACnet's fixed caption.
    QString caption() const;

    static const DriverProfile& of(DriverKind kind);
};

inline constexpr double kInterfaceVersion = 1.70;

} // namespace vnt
