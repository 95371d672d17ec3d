#pragma once

#include <QLoggingCategory>

// The drivers' log categories. Everything goes to standard error through Qt's message handler,
// which the journal picks up when a driver runs as a service. Exchanges are debug messages
// (QT_LOGGING_RULES="vnt.*.debug=true" shows them); links opening, closing and failing, modem
// states and refused requests are info or warning messages. Passwords, logon parameters and
// other secrets are never logged.
Q_DECLARE_LOGGING_CATEGORY(lcApp)     // vnt.app: start-up, bus name, registration
Q_DECLARE_LOGGING_CATEGORY(lcDbus)    // vnt.dbus: automation objects, refused calls
Q_DECLARE_LOGGING_CATEGORY(lcSite)    // vnt.site: site windows, clients, commands
Q_DECLARE_LOGGING_CATEGORY(lcPort)    // vnt.port: serial, telnet and memory links
Q_DECLARE_LOGGING_CATEGORY(lcModem)   // vnt.modem: Hayes modem states
Q_DECLARE_LOGGING_CATEGORY(lcModbus)  // vnt.modbus: Modbus exchanges and the scan
Q_DECLARE_LOGGING_CATEGORY(lcBacnet)  // vnt.bacnet: BACnet links and transactions
Q_DECLARE_LOGGING_CATEGORY(lcLighting) // vnt.lighting: lighting panels, the poll and trends
Q_DECLARE_LOGGING_CATEGORY(lcLon)       // vnt.lon: LonWorks interface and transactions
Q_DECLARE_LOGGING_CATEGORY(lcAndover)   // vnt.andover: Andover panels, logon, scan and alarms
