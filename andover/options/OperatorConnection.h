#pragma once

#include "TypeSite.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

namespace vnt::andover {

// The operator's connection to a site without any window: the OpenSite parameter list built
// from a site list record, and the COMMANDSTATUS polling that follows OpenSite and CloseSite.
// The main window drives both through the in-process automation object kept in the site's
// server slot, exactly as a host would.

namespace text {

// %1: the COM port number.
inline const QString ComportBusyFormat = QStringLiteral("COM%1 is already in use or does not exist.");
inline const QString ConnectingToPrefix = QStringLiteral("Connecting to ");
inline const QString DisconnectingFromPrefix = QStringLiteral("Disconnecting from ");
inline const QString InitializingDriver = QStringLiteral("Initializing driver.");
inline const QString PleaseWait = QStringLiteral("Please Wait...");
inline const QString SiteLocked = QStringLiteral("The site is locked.");
// %1: the reason the driver gives ("locked to one computer").
inline const QString SiteLockedFormat = QStringLiteral("The site is %1.");

} // namespace text

// Entries in an operator's OpenSite list.
inline constexpr int kOperatorParamCount = 33;

// The OpenSite list of an operator connection: 33 KEY=VALUE entries at fixed places (unused
// places empty), LOCALCLIENT=TRUE, CONNECTIONTYPE=DIRECT for direct and telnet sites and MODEM
// otherwise, and the given server slot. No alarm polling (BP1) and no OFFLINE are sent. The
// list carries the site's password: it is handed to OpenSite and never written to any log.
QStringList OperatorOpenSiteParams(const TSite& site, int serverIndex);

// Only a site that is not a telnet site needs its own COM port free before connecting.
bool NeedsLocalComport(const TSite& site);

// Polls COMMANDSTATUS after OpenSite or CloseSite. Feed each reply to Next and act on the step:
// Continue (empty reply: poll again), Show (show Text, poll again), Succeeded / Failed (the
// command finished with TRUE / FALSE; Text holds COMMANDERROR when the driver gave one), Locked
// (the site is locked for another client: polling stops, Text says so), GaveUp (51 empty replies
// in a row).
class TCommandStatusPoll {
public:
    static constexpr int kMaxSilentReplies = 51;

    enum class Step { Continue, Show, Succeeded, Failed, Locked, GaveUp };

    struct Outcome {
        Step step = Step::Continue;
        QString Text;

        bool Finished() const { return step != Step::Continue && step != Step::Show; }
    };

    Outcome Next(const QVariant& reply);
    int SilentReplies() const { return silent_; }

private:
    int silent_ = 0;
};

// The COMMAND=COMMANDSTATUS list a poll sends.
QStringList CommandStatusParams();

// Runs the polling to its end: `poll` sends one COMMANDSTATUS and answers the reply, `show`
// puts a text in the wait box, `wait` runs between polls (a message pump and one Delay).
// Answers the final outcome.
TCommandStatusPoll::Outcome PollCommandStatus(const std::function<QVariant()>& poll,
                                              const std::function<void(const QString&)>& show,
                                              const std::function<void()>& wait);

} // namespace vnt::andover
