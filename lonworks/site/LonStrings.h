/*
 * Collects the operator- and host-visible texts as inline QString constants, so every file that
 * includes the header shares one definition of each. The commands file uses them as failure texts
 * (CouldNotRead for point reads, CouldNotModify for modify and disable reads), as the refusal text
 * for SENDCOMMAND (DriverInUse) and as the starting words of status and progress lines. The status
 * prefixes are joined with the value that follows them.
 */
#pragma once

#include <QString>

// The LonWorks driver's own operator- and host-visible texts, in one place.
namespace vnt::lonworks::text {

inline const QString WindowCaption = QStringLiteral("LonWorks Driver");
// Formatted with the device name and the error number.
inline const QString CouldNotConnect =
    QStringLiteral("Could not connect to the LonWorks Interface named \"%1\"...Error #%2");
inline const QString Offline = QStringLiteral("Offline");
// Point reads fail with this text, whether the cause is offline mode, a bad address or a failed
// fetch.
inline const QString CouldNotRead = QStringLiteral("Could not read data from panel.");
inline const QString CouldNotModify = QStringLiteral("Could not modify point.");
// Used both as the ERRORSTRING entry and as the finishing text of every unsupported command.
inline const QString NotSupported = QStringLiteral("Not Supported");
inline const QString DriverInUse = QStringLiteral("Driver is in use by another client");
inline const QString DiscoveringDomain0 = QStringLiteral("Discovering Devices on Domain 0...");
inline const QString DiscoveringDomain1 = QStringLiteral("Discovering Devices on Domain 1...");
// The discovery loop follows it with the node as domain:subnet:node, for example "Reading Points
// from 0:1:5".
inline const QString ReadingPointsFrom = QStringLiteral("Reading Points from ");

// Status lines.
inline const QString SitePrefix = QStringLiteral("Site: ");
inline const QString DatePrefix = QStringLiteral("Date: ");
inline const QString TimePrefix = QStringLiteral("Time: ");
inline const QString LibraryVersionPrefix = QStringLiteral("Library Version: ");
inline const QString DeviceNamePrefix = QStringLiteral("LON Device Name: ");
inline const QString IdStringPrefix = QStringLiteral("ID String: ");
inline const QString NeuronIdPrefix = QStringLiteral("Neuron ID: ");
inline const QString ModelPrefix = QStringLiteral("Model #: ");
// The text that follows is joined after the opening bracket.
inline const QString Domain0IdPrefix = QStringLiteral("Domain 0 ID: [");
inline const QString Domain0SubnetPrefix = QStringLiteral("Domain 0 Subnet: ");
inline const QString Domain0NodePrefix = QStringLiteral("Domain 0 Node: ");
inline const QString Domain1IdPrefix = QStringLiteral("Domain 1 ID: [");
inline const QString Domain1SubnetPrefix = QStringLiteral("Domain 1 Subnet: ");
inline const QString Domain1NodePrefix = QStringLiteral("Domain 1 Node: ");

} // namespace vnt::lonworks::text
