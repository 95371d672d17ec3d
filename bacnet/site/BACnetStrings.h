/*
 * Keeps the BACnet driver's fixed window, status and error texts as Qt string constants in one
 * namespace, so every file that shows them uses the same wording. Each is an inline const
 * variable, which gives one shared object across all translation units that include the header;
 * QStringLiteral builds the string data when the program is compiled.
 */
#pragma once

#include <QString>

// The BACnet driver's own operator- and host-visible texts, in one place.
namespace vnt::bacnet::text {

// The title of the driver's window.
inline const QString WindowCaption = QStringLiteral("BACnet Connection");
inline const QString Idle = QStringLiteral("Idle");
inline const QString VerifyingPointName = QStringLiteral("Verifying Point Name...");
// The failure texts below each report one kind of operator request that did not complete.
inline const QString CouldNotConnect = QStringLiteral("Could not connect to BACnet network.");
inline const QString CouldNotDisconnect =
    QStringLiteral("Could not disconnect from BACnet network.");
inline const QString CouldNotRead = QStringLiteral("Could not read data from panel.");
inline const QString CouldNotModify = QStringLiteral("Could not modify point.");
inline const QString CouldNotAcknowledge = QStringLiteral("Could not acknowledge the alarm.");
inline const QString InvalidAddress =
    QStringLiteral("Point Address is Invalid. See help for more information.");
inline const QString DriverInUse = QStringLiteral("Driver is in use by another client");
inline const QString NoTrendData = QStringLiteral("No trend data could be read.");
inline const QString Offline = QStringLiteral("Offline");

// Site status.
inline const QString CurrentDate = QStringLiteral("Current Date");
inline const QString CurrentTime = QStringLiteral("Current Time");
inline const QString DevicesFound = QStringLiteral("Devices Found");
inline const QString DevicePrefix = QStringLiteral("Device #");
inline const QString Network = QStringLiteral("Network");
inline const QString Address = QStringLiteral("Address");
inline const QString VendorId = QStringLiteral("Vendor ID");
inline const QString Segmentation = QStringLiteral("Segmentation");
inline const QString MaxApduLength = QStringLiteral("Max APDU Length");

// Widgets.
inline const QString LogEnabled = QStringLiteral("Log Enabled");
inline const QString WhoIs = QStringLiteral("WhoIs");
inline const QString WhoIsRouter = QStringLiteral("WhoIsRouter");
inline const QString Test = QStringLiteral("Test");

} // namespace vnt::bacnet::text
