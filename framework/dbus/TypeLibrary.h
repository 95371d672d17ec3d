#pragma once

#include "DriverProfile.h"

#include <QString>

namespace vnt {

// The type library of a driver as D-Bus introspection data: the interface names, the version
// and the fixed identifiers (GUIDs, programmatic identifier, help strings) a host may rely on.
// The GUIDs never change once published.
struct TypeLibraryIds {
    const char* libraryGuid;
    const char* coclassGuid;
    const char* dispatchGuid;
};

inline constexpr const char* kDeviceDriverInterfaceGuid = "1B2D0C5F-205D-4CDB-81C1-EEDE7BAC99D9";
TypeLibraryIds TypeLibraryIdsOf(DriverKind kind);

inline const QString kFactoryInterface = QStringLiteral("com.vantrel.ClassFactory");
inline const QString kDriverInterface = QStringLiteral("com.vantrel.IVntDeviceDriver");
inline const QString kObjectInterface = QStringLiteral("com.vantrel.Object");

// Introspection of the class object (the class factory, then `otherInterfaces` it serves, then
// its live instances as child nodes) and of one automation object.
QString ClassObjectIntrospection(const DriverProfile& profile, const QStringList& children,
                                 const QString& otherInterfaces = {});
QString DriverObjectIntrospection(const DriverProfile& profile);

} // namespace vnt
