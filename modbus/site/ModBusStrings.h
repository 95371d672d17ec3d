#pragma once

#include <QString>

// The Modbus driver's own operator- and host-visible texts, in one place.
namespace vnt::modbus::text {

inline const QString CouldNotRead = QStringLiteral("Could not read data from panel.");
inline const QString CouldNotModify = QStringLiteral("Could not modify point.");
inline const QString AddressFormat = QStringLiteral(
    "Point addresses must be in the format D-TN (D=Device Address (1-255), T=Type (In,Out,Hreg "
    "or IReg),\r\nN=Point number (0-65535). Examples: 1-In7, 13-Out5, 18-HReg8251 or "
    "103-IReg296.)");
inline const QString BadCommandString = QStringLiteral(
    "COMMANDSTRING must be whole pairs of hexadecimal digits: address, function and data.");
inline const QString Offline = QStringLiteral("Offline");
// SITESTATUS and the message panel while the port has gone away under an open site.
inline const QString ChecksumUnknown = QStringLiteral(" (Checksum/Unknown Error)");
inline const QString CommandCaption = QStringLiteral("Command");
inline const QString ResponseCaption = QStringLiteral("Response");
inline const QString FunctionCaption = QStringLiteral("Function:");
inline const QString ErrorCaption = QStringLiteral("Error:");
inline const QString ChecksumAdded = QStringLiteral("(':' and Checksum added)");

} // namespace vnt::modbus::text
