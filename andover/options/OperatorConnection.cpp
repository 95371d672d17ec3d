/*
 * Builds the parameter lists sent to open a site and to ask for command status, and interprets the
 * status replies. TCommandStatusPoll sorts each reply into a step and counts empty replies in a
 * row. PollCommandStatus repeats poll, classify, optional show and optional wait until the outcome
 * reports that it is finished. It takes all three actions as callbacks, so it runs against any
 * source of replies.
 */
#include "OperatorConnection.h"

#include "ComDriverCommon.h"

namespace vnt::andover {

QStringList OperatorOpenSiteParams(const TSite& site, int serverIndex) {
    // Starts with kOperatorParamCount empty entries; only the slots below are filled, the rest
    // stay empty, and each entry's position in the list is fixed.
    QStringList p(kOperatorParamCount);
    p[0] = BuildStringEntry(QStringLiteral("DESCRIPTION"), site.Description);
    p[2] = BuildStringEntry(QStringLiteral("PHONENUMBER"), site.PhoneNumber);
    p[3] = BuildIntegerEntry(QStringLiteral("COMPORT"), site.Comport);
    p[4] = BuildIntegerEntry(QStringLiteral("BAUDRATE"), site.BaudRate);
    p[5] = BuildStringEntry(QStringLiteral("LOGON"), site.Username);
    p[6] = BuildStringEntry(QStringLiteral("PASSWORD"), site.Password);
    p[13] = BuildStringEntry(QStringLiteral("SP1"), site.ConnectString);
    p[14] = BuildStringEntry(QStringLiteral("SP2"), site.DisconnectString);
    p[15] = BuildStringEntry(QStringLiteral("SP3"), site.PreLogoffString);
    p[16] = BuildStringEntry(QStringLiteral("SP4"), site.PostLogonString);
    p[17] = BuildStringEntry(QStringLiteral("SP5"), site.ModemInit);
    p[25] = BuildStringEntry(QStringLiteral("DEVICETYPE"), site.DeviceType);
    // A telnet site counts as a direct connection; only a site with neither flag set is sent as a
    // modem site.
    p[26] = BuildStringEntry(QStringLiteral("CONNECTIONTYPE"),
                             site.DirectConnect || site.Telnet ? QStringLiteral("DIRECT")
                                                               : QStringLiteral("MODEM"));
    p[27] = BuildIntegerEntry(QStringLiteral("PANELTYPE"), site.PanelTypeIndex);
    // Always true for a list built here.
    p[28] = BuildBooleanEntry(QStringLiteral("LOCALCLIENT"), true);
    p[29] = BuildBooleanEntry(QStringLiteral("TELNET"), site.Telnet);
    p[30] = BuildStringEntry(QStringLiteral("TELNETADD"), site.TelnetAdd);
    p[31] = BuildStringEntry(QStringLiteral("TELNETPORT"), site.TelnetPort);
    p[32] = BuildIntegerEntry(QStringLiteral("SERVERINDEX"), serverIndex);
    return p;
}

bool NeedsLocalComport(const TSite& site) {
    // A telnet site is reached over the network; every other site needs a local serial port.
    return !site.Telnet;
}

QStringList CommandStatusParams() {
    return {BuildStringEntry(QStringLiteral("COMMAND"), QStringLiteral("COMMANDSTATUS"))};
}

TCommandStatusPoll::Outcome TCommandStatusPoll::Next(const QVariant& reply) {
    QString status;
    QString error;
    try {
        // Both keys are read before anything is decided; a ParamListError from either one clears
        // both.
        FindString(reply, QStringLiteral("COMMANDSTATUS"), status);
        FindString(reply, QStringLiteral("COMMANDERROR"), error);
    } catch (const ParamListError&) {
        // A reply that is not a list of texts says nothing: an empty reply.
        status.clear();
        error.clear();
    }
    // The comparisons are exact and case-sensitive, so "true" would fall through and be shown as
    // progress text.
    if (status == QStringLiteral("TRUE")) {
        return {Step::Succeeded, error};
    }
    if (status == QStringLiteral("FALSE")) {
        return {Step::Failed, error};
    }
    if (status == QStringLiteral("LOCKED")) {
        // The lock is held by another client and does not go away by polling.
        return {Step::Locked, error.isEmpty() ? text::SiteLocked : text::SiteLockedFormat.arg(error)};
    }
    // Any other non-empty status is progress text to show, and it resets the count of empty
    // replies.
    if (!status.isEmpty()) {
        silent_ = 0;
        return {Step::Show, status};
    }
    // The counter only grows across consecutive empty replies, because any shown status resets it
    // to 0.
    if (++silent_ >= kMaxSilentReplies) {
        return {Step::GaveUp, {}};
    }
    return {Step::Continue, {}};
}

TCommandStatusPoll::Outcome PollCommandStatus(const std::function<QVariant()>& poll,
                                              const std::function<void(const QString&)>& show,
                                              const std::function<void()>& wait) {
    TCommandStatusPoll state;
    for (;;) {
        // Each round polls first, so there is no wait before the first reply.
        const TCommandStatusPoll::Outcome outcome = state.Next(poll());
        if (outcome.Finished()) {
            return outcome;
        }
        // show and wait are optional and are skipped when empty; poll is always called and must be
        // set.
        if (outcome.step == TCommandStatusPoll::Step::Show && show) {
            show(outcome.Text);
        }
        // wait runs after both Show and Continue, but never after an outcome that finishes the
        // loop.
        if (wait) {
            wait();
        }
    }
}

} // namespace vnt::andover
