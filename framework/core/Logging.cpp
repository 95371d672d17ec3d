#include "Logging.h"

Q_LOGGING_CATEGORY(lcApp, "vnt.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDbus, "vnt.dbus", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSite, "vnt.site", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPort, "vnt.port", QtInfoMsg)
Q_LOGGING_CATEGORY(lcModem, "vnt.modem", QtInfoMsg)
Q_LOGGING_CATEGORY(lcModbus, "vnt.modbus", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBacnet, "vnt.bacnet", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLighting, "vnt.lighting", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLon, "vnt.lon", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAndover, "vnt.andover", QtInfoMsg)
