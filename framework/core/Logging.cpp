/*
 * Routes every Qt message of a driver. InstallDriverLogging sets a default pattern, decides once
 * whether standard error is the journal's stream, and installs driverMessageHandler. When the
 * journal is the target, the handler sends each formatted message as native fields carrying the
 * program, the driver name, the thread's innermost TLogScope and the code location. Otherwise, or
 * when sending fails, it writes a line to standard error. TLogScope objects form a per-thread
 * chain through outer_: the constructor pushes a scope and the destructor pops it.
 */
#include "Logging.h"

#include <QCoreApplication>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <sys/uio.h>
#include <vector>

// Our records name their own code location (CODE_FILE= of the message, not of this file).
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

// With QtInfoMsg as the default level, each category's debug messages stay off until a filter rule
// turns them on.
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

namespace vnt {

namespace {
// Head of this thread's scope chain; each scope keeps the previous head in outer_.
thread_local const TLogScope* currentScope = nullptr;

QString& driverNameStore() {
    static QString name;
    return name;
}
} // namespace

// Scopes must be destroyed in the reverse order of creation, as automatic objects are, or the head
// would point at a destroyed scope.
TLogScope::TLogScope(QString site, QString port)
    : site_(std::move(site)), port_(std::move(port)), outer_(currentScope) {
    currentScope = this;
}

TLogScope::~TLogScope() {
    currentScope = outer_;
}

const TLogScope* TLogScope::current() {
    return currentScope;
}

void SetLogDriverName(const QString& name) {
    driverNameStore() = name;
}

QString LogDriverName() {
    return driverNameStore();
}

int JournalPriority(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return 7;
    case QtInfoMsg:
        return 6;
    case QtWarningMsg:
        return 4;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 2;
    }
    // Reached only for a value outside the enumeration, which is filed as info.
    return 6;
}

bool IsJournalStream(const QByteArray& journalStream, int fd) {
    const qsizetype colon = journalStream.indexOf(':');
    // A missing colon (-1) or an empty device part (0) cannot name a file.
    if (colon <= 0) {
        return false;
    }
    bool okDev = false;
    bool okIno = false;
    // For "2049:12345" the device is 2049 and the inode 12345, and both are compared with what
    // fstat reports for fd. A non-number in either part answers false.
    const qulonglong dev = journalStream.left(colon).toULongLong(&okDev);
    const qulonglong ino = journalStream.mid(colon + 1).toULongLong(&okIno);
    struct stat st {};
    if (!okDev || !okIno || fstat(fd, &st) != 0) {
        return false;
    }
    return static_cast<qulonglong>(st.st_dev) == dev && static_cast<qulonglong>(st.st_ino) == ino;
}

// A warning "a\nb" bound for the journal becomes "<4>a\n<4>b\n"; without the journal it is
// "a\nb\n".
QByteArray FormatLogLine(QtMsgType type, const QString& formatted, bool toJournal) {
    QByteArray text = formatted.toLocal8Bit();
    if (toJournal) {
        // The journal reads each line on its own: every line carries the priority.
        const QByteArray prefix = '<' + QByteArray::number(JournalPriority(type)) + '>';
        text.replace('\n', '\n' + prefix);
        text.prepend(prefix);
    }
    text += '\n';
    return text;
}

namespace {

// At most `max` bytes of UTF-8 text, cut before a character that would not fit whole.
QByteArray cutUtf8(QByteArray text, qsizetype max) {
    if (text.size() <= max) {
        return text;
    }
    qsizetype end = max;
    // Walks back over UTF-8 continuation bytes (10xxxxxx) so the cut falls before a lead byte. For
    // "abé" (61 62 C3 A9) cut to 3, it finds A9 at index 3, stops at C3 at index 2, and keeps
    // "ab".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    text.truncate(end);
    return text;
}

void addField(QList<QByteArray>& fields, const char* name, const QByteArray& value,
              qsizetype max = JournalFieldMaxBytes) {
    // Empty values, including a null category or function, add no field.
    if (!value.isEmpty()) {
        fields.append(QByteArray(name) + '=' + cutUtf8(value, max));
    }
}

QString programName() {
    if (QCoreApplication::instance() != nullptr) {
        const QString name = QCoreApplication::applicationName();
        if (!name.isEmpty()) {
            return name;
        }
    }
    // Without an application or its name, falls back to glibc's short invocation name.
    return QString::fromLocal8Bit(program_invocation_short_name);
}

} // namespace

QList<QByteArray> JournalFields(QtMsgType type, const QMessageLogContext& context,
                                const QString& formatted, const QString& program,
                                const QString& driver, const TLogScope* scope) {
    QList<QByteArray> fields;
    addField(fields, "MESSAGE", formatted.toUtf8(), JournalMessageMaxBytes);
    addField(fields, "PRIORITY", QByteArray::number(JournalPriority(type)));
    addField(fields, "SYSLOG_IDENTIFIER", program.toUtf8());
    addField(fields, "QT_CATEGORY", QByteArray(context.category));
    addField(fields, "DRIVER", driver.toUtf8());
    if (scope != nullptr) {
        addField(fields, "SITE", scope->site().toUtf8());
        addField(fields, "PORT", scope->port().toUtf8());
    }
    // CODE_LINE is added only with a file and a positive line. File and function names get 4096
    // bytes, not the 256 of the other fields.
    if (context.file != nullptr && context.file[0] != '\0') {
        addField(fields, "CODE_FILE", QByteArray(context.file), 4096);
        if (context.line > 0) {
            addField(fields, "CODE_LINE", QByteArray::number(context.line));
        }
    }
    addField(fields, "CODE_FUNC", QByteArray(context.function), 4096);
    return fields;
}

// The iovecs point into the fields' own data, which the caller's list keeps alive for the whole
// call.
bool SendToJournal(const QList<QByteArray>& fields) {
    std::vector<iovec> iov;
    iov.reserve(static_cast<size_t>(fields.size()));
    for (const QByteArray& field : fields) {
        // sd_journal_sendv only reads the fields.
        iov.push_back(
            iovec{const_cast<char*>(field.constData()), static_cast<size_t>(field.size())});
    }
    // A journal that is not there is no error to sd_journal_sendv: it drops the record and
    // answers 0. Without the journal's socket the record is not sent at all.
    struct stat st {};
    if (stat("/run/systemd/journal/socket", &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return false;
    }
    // Only a negative return counts as a failure and sends the record to standard error instead.
    return sd_journal_sendv(iov.data(), static_cast<int>(iov.size())) >= 0;
}

namespace {

bool& toJournalStore() {
    static bool toJournal = false;
    return toJournal;
}

void driverMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString formatted = qFormatLogMessage(type, context, message);
    if (toJournalStore()) {
        // Sending may change errno. Restoring it keeps the value that code logging right after a
        // failing call still needs to read.
        const int savedErrno = errno;
        const bool sent = SendToJournal(JournalFields(type, context, formatted, programName(),
                                                      LogDriverName(), TLogScope::current()));
        errno = savedErrno;
        if (sent) {
            return;
        }
    }
    // Reached when the journal is not the target or did not take the record. The priority prefix
    // is added only in the journal case.
    const QByteArray line = FormatLogLine(type, formatted, toJournalStore());
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    // Flushed for each message, so every line is written out before the handler returns.
    std::fflush(stderr);
}

} // namespace

void InstallDriverLogging() {
    // An explicit QT_MESSAGE_PATTERN wins; otherwise a line reads like "vnt.port warning: text".
    if (qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN")) {
        qSetMessagePattern(QStringLiteral("%{if-category}%{category} %{endif}%{type}: %{message}"));
    }
    // Decided once here; the handler and LoggingToJournal read this stored flag instead of
    // checking the stream again.
    toJournalStore() = IsJournalStream(qgetenv("JOURNAL_STREAM"), fileno(stderr));
    qInstallMessageHandler(driverMessageHandler);
}

bool LoggingToJournal() {
    return toJournalStore();
}

// With debug true and rules "vnt.port.debug=false; ;x=true", this gives vnt.*.debug=true,
// vnt.port.debug=false and x=true joined by newlines. The trimmed check drops the blank piece,
// which SkipEmptyParts alone would keep.
QString LoggingRulesFromOptions(bool debug, const QString& rules) {
    QStringList lines;
    if (debug) {
        lines.append(QStringLiteral("vnt.*.debug=true"));
    }
    for (const QString& rule : rules.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (!rule.trimmed().isEmpty()) {
            lines.append(rule.trimmed());
        }
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace vnt
