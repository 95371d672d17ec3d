#include "Logging.h"

#include <QStringList>
#include <cstdio>
#include <sys/stat.h>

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
thread_local const TLogScope* currentScope = nullptr;

QString& driverNameStore() {
    static QString name;
    return name;
}
} // namespace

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
    return 6;
}

bool IsJournalStream(const QByteArray& journalStream, int fd) {
    const qsizetype colon = journalStream.indexOf(':');
    if (colon <= 0) {
        return false;
    }
    bool okDev = false;
    bool okIno = false;
    const qulonglong dev = journalStream.left(colon).toULongLong(&okDev);
    const qulonglong ino = journalStream.mid(colon + 1).toULongLong(&okIno);
    struct stat st {};
    if (!okDev || !okIno || fstat(fd, &st) != 0) {
        return false;
    }
    return static_cast<qulonglong>(st.st_dev) == dev && static_cast<qulonglong>(st.st_ino) == ino;
}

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

bool& toJournalStore() {
    static bool toJournal = false;
    return toJournal;
}

void driverMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray line = FormatLogLine(type, qFormatLogMessage(type, context, message),
                                          toJournalStore());
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

void InstallDriverLogging() {
    if (qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN")) {
        qSetMessagePattern(QStringLiteral("%{if-category}%{category} %{endif}%{type}: %{message}"));
    }
    toJournalStore() = IsJournalStream(qgetenv("JOURNAL_STREAM"), fileno(stderr));
    qInstallMessageHandler(driverMessageHandler);
}

bool LoggingToJournal() {
    return toJournalStore();
}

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
