// Bounds of what a host makes the Andover window do: host text must fit the panel's command
// line before anything of it is typed, and a command whose host has gone stops at its next
// bounded step.
#include "AndoverFrm.h"
#include "AndoverStrings.h"
#include "ComMain.h"
#include "DriverCommands.h"
#include "Logging.h"

namespace vnt {

const QByteArray TAndoverForm::kLeaveReloadKeys("\r\x11\x11\x1B\x1B");

// The limit itself still fits: were it 80, a line of 80 characters passes and one of 81 is
// refused, logged and given as the error text.
bool TAndoverForm::FitsCommandLine(qsizetype length) {
    const int limit = CommandLineLength();
    if (length <= limit) {
        return true;
    }
    qCWarning(lcAndover).noquote() << Site.Description << "- host text refused:" << length
                                   << "characters for a command line of" << limit;
    SetErrorText(andover::text::CommandTooLong.arg(limit));
    return false;
}

// Stops at the first line that does not fit, so FinishCommand gets the error text FitsCommandLine
// has just set; true means the command is already ended, and an empty list answers false.
bool TAndoverForm::RefuseOverlong(const QStringList& lines) {
    for (const QString& line : lines) {
        if (!FitsCommandLine(line.size())) {
            FinishCommand(false, ErrorText);
            return true;
        }
    }
    return false;
}

// User name and password count as plain characters, the SP strings as their coded length; only the
// first text too long is reported.
bool TAndoverForm::SiteTextsFit() {
    const struct {
        const char* key;
        qsizetype length;
    } texts[] = {
        {"LOGON", Site.Username.size()},
        {"PASSWORD", Site.Password.size()},
        {"SP1", CodedLength(Site.ConnectString)},
        {"SP2", CodedLength(Site.DisconnectString)},
        {"SP3", CodedLength(Site.PreLogoffString)},
        {"SP4", CodedLength(Site.PostLogonString)},
        {"SP5", CodedLength(Site.ModemInit)},
    };
    const int limit = CommandLineLength();
    for (const auto& t : texts) {
        if (t.length > limit) {
            qCWarning(lcAndover).noquote() << Site.Description << "- the site's" << t.key
                                           << "is" << t.length << "characters long; the open is refused";
            SetCommandState(StateFailed);
            SetStatusText({});
            SetErrorText(andover::text::SiteTextTooLong.arg(QLatin1String(t.key)).arg(limit));
            return false;
        }
    }
    return true;
}

// Splitting on "$" keeps it from the decoder and counts one pause per separator: "AB$^M" gives 1
// plus the decoded lengths of "AB" and "^M"; an empty text gives 0 plus the decoded length of "".
qsizetype TAndoverForm::CodedLength(const QString& text) {
    const QStringList segments = text.split(QLatin1Char('$'));
    qsizetype n = segments.size() - 1;
    for (const QString& segment : segments) {
        n += DecodeCodedText(segment).size();
    }
    return n;
}

// Any live TLeavePanelTidy scope suspends this, and pending operations numbered below CmdSiteTime
// never count as gone.
bool TAndoverForm::HostGone() const {
    return tidying_ == 0 && CommandOwner == departed() && PendingOperation >= CmdSiteTime;
}

} // namespace vnt
