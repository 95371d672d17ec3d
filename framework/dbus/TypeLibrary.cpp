/*
 * Builds the D-Bus introspection XML fragments for a driver's class object and for one automation
 * object. TypeLibraryIdsOf picks the three GUIDs for the driver kind. The file's helpers turn
 * those GUIDs and the profile's strings into com.vantrel annotations on the interfaces.
 * ClassObjectIntrospection puts the factory interface first, then the interfaces the caller
 * passes, then one child node per name given. Each result is a run of interface and node elements
 * with no enclosing node element.
 */
#include "TypeLibrary.h"

#include <QStringList>

namespace vnt {

// LonWorks breaks out of the switch to the shared return below, and so does any value the switch
// does not name.
TypeLibraryIds TypeLibraryIdsOf(DriverKind kind) {
    switch (kind) {
    case DriverKind::Andover:
        return {"2C5F5CE3-7C60-4F65-BF61-45E6D067D166", "070326F0-531C-403C-9DA4-8CA37A7721BE",
                "6547EDA2-BEB3-4680-8488-429E5B1B9F6B"};
    case DriverKind::Lighting:
        return {"797C6FFF-C7B0-4B7A-91B6-34975AC82E0E", "6ACBFF58-8630-409E-8A4A-C09A7FDB3005",
                "05520FCA-8C66-4067-9652-AC296D2D78FC"};
    case DriverKind::BACnet:
        return {"66804810-93E9-4CDB-ABE4-3959F0F29020", "C19F412A-B466-42E0-8737-ECBFB7C93944",
                "27F0156A-4944-4E2D-8A7B-697F5736E824"};
    case DriverKind::ModBus:
        return {"F8740BBE-D328-4E29-BA4A-F80E4F4699E2", "0DA1FC0F-FD02-4B4B-B8ED-FFC99811B901",
                "350CDB47-1ADF-4CDD-889A-7302677149FE"};
    case DriverKind::LonWorks:
        break;
    }
    return {"2FC2224D-35CC-4A6D-82A6-766D4385BCC4", "C9773B4E-73A9-4E92-8812-FDDC02B26EAF",
            "42296F25-84C2-40CA-A4BC-C92ADB9F4197"};
}

namespace {

// The value is HTML-escaped, so a quote or angle bracket in a profile string cannot end the
// attribute early: a"b is written as a&quot;b. The name goes in unescaped, so callers pass fixed
// literals only.
QString annotation(const char* name, const QString& value) {
    return QStringLiteral("    <annotation name=\"com.vantrel.%1\" value=\"%2\"/>\n")
        .arg(QLatin1String(name), value.toHtmlEscaped());
}

// The GUIDs come from the driver kind, and the other strings come from the profile. The help text
// is derived from the coclass, so a coclass Foo gets the help text "Foo Object".
QString factoryInterface(const DriverProfile& p) {
    const TypeLibraryIds ids = TypeLibraryIdsOf(p.kind);
    return QStringLiteral("  <interface name=\"com.vantrel.ClassFactory\">\n") +
           annotation("Library", p.library) + annotation("LibraryHelp", p.libraryHelp) +
           annotation("LibraryGuid", QLatin1String(ids.libraryGuid)) +
           annotation("Version", QStringLiteral("1.70")) + annotation("CoClass", p.coclass) +
           annotation("CoClassHelp", p.coclass + QStringLiteral(" Object")) +
           annotation("CoClassGuid", QLatin1String(ids.coclassGuid)) +
           annotation("ProgId", p.progId()) +
           QStringLiteral("    <method name=\"CreateInstance\">\n"
                          "      <arg name=\"object\" type=\"o\" direction=\"out\"/>\n"
                          "    </method>\n  </interface>\n");
}

} // namespace

QString ClassObjectIntrospection(const DriverProfile& profile, const QStringList& children,
                                 const QString& otherInterfaces) {
    QString xml = factoryInterface(profile) + otherInterfaces;
    for (const QString& child : children) {
        // Child names go in as given, without the escaping that annotation values get.
        xml += QStringLiteral("  <node name=\"%1\"/>\n").arg(child);
    }
    return xml;
}

// The default dispatch GUID comes from the same kind lookup as the factory's library and coclass
// GUIDs. The fixed interface GUID is the same for every kind.
QString DriverObjectIntrospection(const DriverProfile& p) {
    const TypeLibraryIds ids = TypeLibraryIdsOf(p.kind);
    QString xml = QStringLiteral("  <interface name=\"com.vantrel.IVntDeviceDriver\">\n") +
                  annotation("Guid", QLatin1String(kDeviceDriverInterfaceGuid)) +
                  annotation("Version", QStringLiteral("1.70")) +
                  annotation("DefaultDispatch", p.dispatchInterface) +
                  annotation("DefaultDispatchHelp", QStringLiteral("Dispatch interface for ") +
                                                        p.coclass + QStringLiteral(" Object")) +
                  annotation("DefaultDispatchGuid", QLatin1String(ids.dispatchGuid));
    // These three operations each take one variant and answer a boolean.
    const char* boolOps[] = {"OpenSite", "CloseSite", "SetOptions"};
    for (const char* op : boolOps) {
        xml += QStringLiteral("    <method name=\"%1\">\n"
                              "      <arg name=\"params\" type=\"v\" direction=\"in\"/>\n"
                              "      <arg name=\"result\" type=\"b\" direction=\"out\"/>\n"
                              "    </method>\n")
                   .arg(QLatin1String(op));
    }
    // These two operations take one variant and answer another variant, not a boolean.
    const char* listOps[] = {"ExecuteCommand", "SendPointsList"};
    for (const char* op : listOps) {
        xml += QStringLiteral("    <method name=\"%1\">\n"
                              "      <arg name=\"params\" type=\"v\" direction=\"in\"/>\n"
                              "      <arg name=\"result\" type=\"v\" direction=\"out\"/>\n"
                              "    </method>\n")
                   .arg(QLatin1String(op));
    }
    // Release is declared on a separate com.vantrel.Object interface, not on the driver interface.
    xml += QStringLiteral("  </interface>\n"
                          "  <interface name=\"com.vantrel.Object\">\n"
                          "    <method name=\"Release\"/>\n"
                          "  </interface>\n");
    return xml;
}

} // namespace vnt
