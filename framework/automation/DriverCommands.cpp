/*
 * Maps host command names to command codes, and codes to names and first status texts, through one
 * constant table. Each lookup scans the fourteen entries in order and returns the first match.
 * Each code and each name appears once, so the order changes no result. Codes absent from the
 * table, the internal 0 to 3 and 11, give an empty text.
 */
#include "DriverCommands.h"

#include <array>

namespace vnt {

namespace {

struct CommandInfo {
    const char* name;
    int code;
    const char* firstStatus;
};

// In the order in which command names are compared.
constexpr std::array<CommandInfo, 14> kCommands{{
    {"SITETIME", CmdSiteTime, "Reading Site Time..."},
    {"SITESTATUS", CmdSiteStatus, "Reading Site Status..."},
    {"POINTVERIFY", CmdPointVerify, "Verifying Point Address..."},
    {"GETDATA", CmdGetData, "Reading Data..."},
    {"SENDDATA", CmdSendData, "Writing Data..."},
    {"SENDPOINTSLIST", CmdSendPointsList, "Writing Data..."},
    {"GETPOINTSLIST", CmdGetPointsList, "Reading Data..."},
    {"POINTMODIFY", CmdPointModify, "Modifying Point..."},
    {"POINTGETDISABLED", CmdPointGetDisabled, "Reading Point State..."},
    {"POINTGETVALUE", CmdPointGetValue, "Reading Point Value..."},
    {"GETALARMS", CmdGetAlarms, "Reading Data..."},
    {"GETSCHEDULE", CmdGetSchedule, "Reading Schedule..."},
    {"SETSCHEDULE", CmdSetSchedule, "Writing Schedule..."},
    {"GETTRENDDATA", CmdGetTrendData, "Reading Trend Data..."},
}};

} // namespace

std::optional<int> CommandCodeOf(const QString& name) {
    for (const auto& c : kCommands) {
        // The comparison is exact against the Latin-1 names, so "sitetime" gives no code.
        if (name == QLatin1String(c.name)) {
            return c.code;
        }
    }
    return std::nullopt;
}

QString FirstStatusText(int code) {
    for (const auto& c : kCommands) {
        if (c.code == code) {
            return QString::fromLatin1(c.firstStatus);
        }
    }
    return {};
}

QString CommandNameOf(int code) {
    for (const auto& c : kCommands) {
        if (c.code == code) {
            return QString::fromLatin1(c.name);
        }
    }
    return {};
}

} // namespace vnt
