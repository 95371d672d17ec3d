/*
 * Builds the fixed profile of each of the five drivers and answers the per-driver questions asked
 * of a profile. make() derives most fields from the executable and coclass names. of() keeps one
 * function-local static profile per kind; all five are built on the first call whatever kind is
 * asked, and callers may hold the returned reference for the program's lifetime.
 */
#include "DriverProfile.h"

namespace vnt {

namespace {

DriverProfile make(DriverKind kind, const char* exe, const char* display, const char* path,
                   const char* coclass, const char* libraryHelp) {
    const QString executable = QString::fromLatin1(exe);
    const QString co = QString::fromLatin1(coclass);
    // The fields follow the struct's declaration order. For ModBus this gives the bus name
    // "com.vantrel.VntModBus", the library "VntModBus" and the interface "IVntModBusCom". The
    // delay tick is 1000 ms only for LonWorks.
    return DriverProfile{kind,
                         executable,
                         QString::fromLatin1(display),
                         QStringLiteral("com.vantrel.") + executable,
                         QString::fromLatin1(path),
                         executable,
                         QString::fromLatin1(libraryHelp),
                         co,
                         QStringLiteral("I") + co,
                         kind == DriverKind::LonWorks ? 1000 : 100};
}

} // namespace

SiteKind DriverProfile::siteKind() const {
    switch (kind) {
    case DriverKind::Andover:
        return SiteKind::Andover;
    case DriverKind::Lighting:
        return SiteKind::Lighting;
    case DriverKind::LonWorks:
        return SiteKind::LonWorks;
    // BACnet has no site kind of its own and keeps ModBus site records.
    case DriverKind::BACnet:
    case DriverKind::ModBus:
        break;
    }
    return SiteKind::ModBus;
}

bool DriverProfile::checksBusy() const {
    return kind == DriverKind::Lighting || kind == DriverKind::ModBus ||
           kind == DriverKind::LonWorks;
}

QString DriverProfile::caption() const {
    if (kind == DriverKind::BACnet) {
        return QStringLiteral("BACnet Driver V1.70");
    }
    // Two decimals keep the trailing zero, so 1.70 prints as "1.70" and ModBus gives "ModBus
    // Serial Driver V1.70".
    return displayName + QStringLiteral(" V") + QString::number(kInterfaceVersion, 'f', 2);
}

const DriverProfile& DriverProfile::of(DriverKind kind) {
    static const DriverProfile andover =
        make(DriverKind::Andover, "VntAndoverCom", "Andover Controls Driver",
             "/VntAndoverComDriver", "VntAndoverComDriver", "VntAndoverCom Library");
    static const DriverProfile lighting =
        make(DriverKind::Lighting, "VntIntelligentLighting", "Intelligent Lighting Driver",
             "/VntIntelligentLightingDriver", "VntIntelligentLightingDriver",
             "VntIntelligentLighting Library");
    static const DriverProfile bacnet =
        make(DriverKind::BACnet, "VntBACnetServer", "BACnet Driver", "/VntBACnetServerDriver",
             "VntBACnetServerDriver", "Project2 Library");
    static const DriverProfile modbus =
        make(DriverKind::ModBus, "VntModBus", "ModBus Serial Driver", "/VntModBusCom",
             "VntModBusCom", "VntModBus Library");
    static const DriverProfile lonworks =
        make(DriverKind::LonWorks, "VntLonWorks", "LonWorks Driver", "/VntLonWorksCom",
             "VntLonWorksCom", "VntLonWorks Library");
    switch (kind) {
    case DriverKind::Andover:
        return andover;
    case DriverKind::Lighting:
        return lighting;
    case DriverKind::BACnet:
        return bacnet;
    case DriverKind::ModBus:
        return modbus;
    case DriverKind::LonWorks:
        // LonWorks leaves the switch so that every path ends in the one return after it.
        break;
    }
    return lonworks;
}

} // namespace vnt
