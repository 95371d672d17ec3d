#pragma once

#include <QString>
#include <optional>

namespace vnt {

// Command codes shared by every driver. 0 to 3 are a site window's internal operations and never
// come from a host; 11 is not used.
enum CommandCode : int {
    OpNone = 0,
    OpConnectModem = 1,
    OpDisconnect = 2,
    OpConnectDirect = 3,
    CmdSiteTime = 4,
    CmdSiteStatus = 5,
    CmdPointVerify = 6,
    CmdGetData = 7,
    CmdSendData = 8,
    CmdSendPointsList = 9,
    CmdGetPointsList = 10,
    CmdPointModify = 12,
    CmdPointGetDisabled = 13,
    CmdPointGetValue = 14,
    CmdGetAlarms = 15,
    CmdGetSchedule = 16,
    CmdSetSchedule = 17,
    CmdGetTrendData = 18,
};

// The code of a host command name (exact, case-sensitive); none for unknown names and for
// COMMANDSTATUS, which is a poll and not a command.
std::optional<int> CommandCodeOf(const QString& name);

// The first status text a site window shows when it starts the command; empty for other codes.
QString FirstStatusText(int code);

// The name of a command code ("SITETIME"), empty for internal and unknown codes.
QString CommandNameOf(int code);

// Command states of a site window as the automation object reads them.
enum CommandStateValue : int {
    StateBusyForOther = -1,
    StateIdle = 0,
    StateRunning = 1,
    StateDone = 2,
    StateFailed = 3,
    StateLockedOut = 4,
};

} // namespace vnt
