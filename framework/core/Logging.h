#pragma once

#include <QByteArray>
#include <QList>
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

namespace vnt {

// Where a log record comes from, beyond its category: the site and the link whose work is on
// the stack. A site window opens a scope around everything it runs (its tick, a host's command,
// an arrival on its link), and every record logged meanwhile carries the site and port as
// fields of its own (SITE=, PORT= in the journal). Scopes nest; the innermost holds.
class TLogScope {
public:
    TLogScope(QString site, QString port);
    ~TLogScope();
    TLogScope(const TLogScope&) = delete;
    TLogScope& operator=(const TLogScope&) = delete;

    const QString& site() const { return site_; }
    const QString& port() const { return port_; }
    // The innermost scope open now on this thread, or nullptr.
    static const TLogScope* current();

private:
    QString site_;
    QString port_;
    const TLogScope* outer_;
};
// The driver's name in its log records (DRIVER= in the journal), set once at start-up.
void SetLogDriverName(const QString& name);
QString LogDriverName();

// The syslog priority of a Qt message type, as the journal files it: debug 7, info 6,
// warning 4, critical 3, fatal 2.
int JournalPriority(QtMsgType type);
// True when `journalStream` (the value of JOURNAL_STREAM, "device:inode", which systemd sets for
// a service whose output goes to the journal) names the file open as `fd`.
bool IsJournalStream(const QByteArray& journalStream, int fd);
// One formatted message as written to standard error: with the "<N>" priority prefix on every
// line when `toJournal`, so that journalctl -p filters and colours it.
QByteArray FormatLogLine(QtMsgType type, const QString& formatted, bool toJournal);
// The longest driver, site, port, category and program name a journal record carries, and the
// longest message, in bytes; longer values are cut at a character boundary.
constexpr qsizetype JournalFieldMaxBytes = 256;
constexpr qsizetype JournalMessageMaxBytes = 64 * 1024;
// The fields of one record for the journal's native protocol, each "NAME=value": MESSAGE (the
// formatted message, as standard error would show it), PRIORITY, SYSLOG_IDENTIFIER (`program`),
// QT_CATEGORY, DRIVER (`driver`), SITE and PORT of `scope`, and CODE_FILE, CODE_LINE and
// CODE_FUNC when the context has them. Empty values are left out. A value may hold any byte,
// line breaks included: it is sent framed by its length, so it can never start a field of its
// own.
QList<QByteArray> JournalFields(QtMsgType type, const QMessageLogContext& context,
                                const QString& formatted, const QString& program,
                                const QString& driver, const TLogScope* scope);
// Sends one record's fields to the journal's socket; false when the journal did not take it.
bool SendToJournal(const QList<QByteArray>& fields);
// The logging of a driver program: one line per message on standard error with its category
// (QT_MESSAGE_PATTERN still applies). When standard error is the journal, each record goes to
// the journal directly with its fields (journalctl SITE=North finds a site's records), and as a
// line with its priority on standard error when the journal does not take it.
void InstallDriverLogging();
// True once InstallDriverLogging found standard error to be the journal.
bool LoggingToJournal();
// The filter rules of the [Logging] section of Options.Ini: Debug=1 turns on every debug
// category ("vnt.*.debug=true"); Rules= adds Qt filter rules of its own, separated by ';'.
// QT_LOGGING_RULES, when set, goes over these.
QString LoggingRulesFromOptions(bool debug, const QString& rules);

} // namespace vnt
