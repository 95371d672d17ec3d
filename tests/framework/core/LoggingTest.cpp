#include "Logging.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vnt;

namespace {

TEST(LoggingTest, JournalPriorities) {
    const struct {
        QtMsgType type;
        int priority;
    } cases[] = {{QtDebugMsg, 7}, {QtInfoMsg, 6}, {QtWarningMsg, 4}, {QtCriticalMsg, 3},
                 {QtFatalMsg, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(JournalPriority(c.type), c.priority) << c.type;
    }
}

// systemd names the journal's stream in JOURNAL_STREAM as "device:inode"; only a match with the
// file really open as standard error means the output goes to the journal (a child whose output
// was redirected keeps the variable but not the stream).
TEST(LoggingTest, JournalStreamMatchesOnlyTheOpenFile) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    struct stat st {};
    ASSERT_EQ(fstat(file.handle(), &st), 0);
    const QByteArray dev = QByteArray::number(static_cast<qulonglong>(st.st_dev));
    const QByteArray ino = QByteArray::number(static_cast<qulonglong>(st.st_ino));
    EXPECT_TRUE(IsJournalStream(dev + ':' + ino, file.handle()));
    const QByteArray otherIno = QByteArray::number(static_cast<qulonglong>(st.st_ino) + 1);
    for (const QByteArray& value :
         {dev + ':' + otherIno, QByteArray(), QByteArray(":"), ':' + ino, dev + ':',
          QByteArray("x:y"), dev + ino}) {
        EXPECT_FALSE(IsJournalStream(value, file.handle())) << value.constData();
    }
    EXPECT_FALSE(IsJournalStream(dev + ':' + ino, -1));
}

TEST(LoggingTest, EveryLineCarriesThePriorityForTheJournal) {
    EXPECT_EQ(FormatLogLine(QtWarningMsg, QStringLiteral("vnt.port warning: COM1: no such port"),
                            true),
              QByteArray("<4>vnt.port warning: COM1: no such port\n"));
    EXPECT_EQ(FormatLogLine(QtDebugMsg, QStringLiteral("first\nsecond"), true),
              QByteArray("<7>first\n<7>second\n"));
    EXPECT_EQ(FormatLogLine(QtCriticalMsg, QStringLiteral("first\nsecond"), false),
              QByteArray("first\nsecond\n"));
}

TEST(LoggingTest, RulesFromOptions) {
    const struct {
        bool debug;
        const char* rules;
        const char* expected;
    } cases[] = {
        {false, "", ""},
        {true, "", "vnt.*.debug=true"},
        {false, "vnt.modbus.debug=true; vnt.port.debug=true;", "vnt.modbus.debug=true\nvnt.port.debug=true"},
        {true, "vnt.dbus.info=false", "vnt.*.debug=true\nvnt.dbus.info=false"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoggingRulesFromOptions(c.debug, QString::fromLatin1(c.rules)),
                  QString::fromLatin1(c.expected))
            << c.rules;
    }
    EXPECT_FALSE(lcModbus().isDebugEnabled());
    QLoggingCategory::setFilterRules(LoggingRulesFromOptions(true, {}));
    EXPECT_TRUE(lcModbus().isDebugEnabled());
    EXPECT_TRUE(lcPort().isDebugEnabled());
    QLoggingCategory::setFilterRules({});
    EXPECT_FALSE(lcModbus().isDebugEnabled());
}

using Fields = QList<QPair<QByteArray, QByteArray>>;

Fields split(const QList<QByteArray>& fields) {
    Fields out;
    for (const QByteArray& f : fields) {
        const qsizetype eq = f.indexOf('=');
        out.append({f.left(eq), f.mid(eq + 1)});
    }
    return out;
}

TEST(LoggingTest, JournalFieldsOfARecord) {
    const QMessageLogContext withCode("modbus/site/ModbusSite.cpp", 412, "void poll()",
                                      "vnt.modbus");
    const QMessageLogContext bare(nullptr, 0, nullptr, "vnt.app");
    TLogScope outer(QStringLiteral("South"), QStringLiteral("COM2"));
    TLogScope scope(QStringLiteral("North"), QStringLiteral("COM1 (/dev/ttyUSB0)"));
    EXPECT_EQ(split(JournalFields(
                  QtWarningMsg, withCode, QStringLiteral("vnt.modbus warning: slave 3: no answer"),
                  QStringLiteral("VntModBus"), QStringLiteral("VntModBus"), TLogScope::current())),
              (Fields{{"MESSAGE", "vnt.modbus warning: slave 3: no answer"},
                      {"PRIORITY", "4"},
                      {"SYSLOG_IDENTIFIER", "VntModBus"},
                      {"QT_CATEGORY", "vnt.modbus"},
                      {"DRIVER", "VntModBus"},
                      {"SITE", "North"},
                      {"PORT", "COM1 (/dev/ttyUSB0)"},
                      {"CODE_FILE", "modbus/site/ModbusSite.cpp"},
                      {"CODE_LINE", "412"},
                      {"CODE_FUNC", "void poll()"}}));
    // Out of every scope, before the driver is named, without a code location: only what is
    // known.
    EXPECT_EQ(split(JournalFields(QtDebugMsg, bare, QStringLiteral("serving"), QString(), QString(),
                                  nullptr)),
              (Fields{{"MESSAGE", "serving"}, {"PRIORITY", "7"}, {"QT_CATEGORY", "vnt.app"}}));
}

// A site's name comes from a host: it is cut to its bound at a character's edge, and its line
// breaks stay in the value (the sender frames such a value by its length).
TEST(LoggingTest, JournalValuesAreBounded) {
    const QMessageLogContext context(nullptr, 0, nullptr, "vnt.site");
    const QString longSite = QStringLiteral("x") + QString(400, QChar(0xE9)); // 'x' then é...
    TLogScope scope(longSite, QStringLiteral("COM1\nPRIORITY=0"));
    const QString longMessage(100 * 1024, QLatin1Char('m'));
    const Fields fields = split(JournalFields(QtInfoMsg, context, longMessage, QStringLiteral("p"),
                                              QStringLiteral("d"), &scope));
    QMap<QByteArray, QByteArray> byName;
    for (const auto& [name, value] : fields) {
        EXPECT_FALSE(byName.contains(name)) << name.constData();
        byName.insert(name, value);
    }
    EXPECT_EQ(byName.value("MESSAGE"), QByteArray(JournalMessageMaxBytes, 'm'));
    // 1 + 127 * 2 bytes: the 128th é would end past the bound.
    EXPECT_EQ(byName.value("SITE"), longSite.left(128).toUtf8());
    EXPECT_EQ(byName.value("SITE").size(), 255);
    EXPECT_EQ(byName.value("PORT"), QByteArray("COM1\nPRIORITY=0"));
    EXPECT_EQ(byName.value("PRIORITY"), QByteArray("6"));
}

// The fields of one datagram of the journal's native protocol, in order: NAME=value lines, or
// NAME, a line break, the value's length (64 bits, little endian), the value and a line break.
Fields parseNative(const QByteArray& d) {
    Fields out;
    qsizetype pos = 0;
    while (pos < d.size()) {
        const qsizetype nl = d.indexOf('\n', pos);
        if (nl < 0) {
            ADD_FAILURE() << "field without its end";
            return out;
        }
        const qsizetype eq = d.indexOf('=', pos);
        if (eq >= 0 && eq < nl) {
            out.append({d.mid(pos, eq - pos), d.mid(eq + 1, nl - eq - 1)});
            pos = nl + 1;
            continue;
        }
        const QByteArray name = d.mid(pos, nl - pos);
        pos = nl + 1;
        if (pos + 8 > d.size()) {
            ADD_FAILURE() << "binary field without its length";
            return out;
        }
        quint64 size = 0;
        for (int i = 7; i >= 0; --i) {
            size = (size << 8) | static_cast<unsigned char>(d[pos + i]);
        }
        pos += 8;
        const auto n = static_cast<qsizetype>(size);
        if (pos + n + 1 > d.size() || d[pos + n] != '\n') {
            ADD_FAILURE() << "binary field of a wrong length";
            return out;
        }
        out.append({name, d.mid(pos, n)});
        pos += n + 1;
    }
    return out;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// The child of the journal test: in a mount namespace of its own it puts an empty folder over
// the journal's, listens there as the journal, and logs one record with standard error as the
// journal's stream. The datagram goes to `datagramPath`; then, with no journal listening, it logs
// again, which must land on standard error. Exit 77: the namespace was refused.
[[noreturn]] void journalChild(const QByteArray& stderrPath, const QByteArray& datagramPath) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
        _exit(77);
    }
    const char* base = access("/run/systemd", F_OK) == 0 ? "/run/systemd" : "/run";
    if (mount("tmpfs", base, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=1m") != 0) {
        _exit(77);
    }
    mkdir("/run/systemd", 0755); // on the empty /run when there was no /run/systemd
    mkdir("/run/systemd/journal", 0755);
    const int journal = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/run/systemd/journal/socket");
    if (journal < 0 || bind(journal, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        _exit(3);
    }
    const int err = open(stderrPath.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (err < 0 || dup2(err, 2) != 2) {
        _exit(4);
    }
    struct stat st {};
    fstat(2, &st);
    const QByteArray stream = QByteArray::number(static_cast<qulonglong>(st.st_dev)) + ':' +
                              QByteArray::number(static_cast<qulonglong>(st.st_ino));
    setenv("JOURNAL_STREAM", stream.constData(), 1);
    unsetenv("QT_MESSAGE_PATTERN");
    unsetenv("QT_LOGGING_RULES");
    InstallDriverLogging();
    if (!LoggingToJournal()) {
        _exit(5);
    }
    SetLogDriverName(QStringLiteral("VntModBus"));
    {
        TLogScope scope(QStringLiteral("North\nSITE=x"), QStringLiteral("COM1"));
        qCWarning(lcModbus).noquote() << "slave 3: no answer";
    }
    QByteArray datagram(256 * 1024, '\0');
    const ssize_t n =
        recv(journal, datagram.data(), static_cast<size_t>(datagram.size()), MSG_DONTWAIT);
    if (n < 0) {
        _exit(6);
    }
    datagram.truncate(n);
    QFile out(QString::fromLocal8Bit(datagramPath));
    if (!out.open(QIODevice::WriteOnly) || out.write(datagram) != n) {
        _exit(7);
    }
    out.close();
    // No journal any more: the record goes to standard error as before.
    close(journal);
    unlink("/run/systemd/journal/socket");
    qCInfo(lcSite).noquote() << "site closed";
    _exit(0);
}

TEST(LoggingTest, RecordsReachTheJournalWithTheirFields) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString stderrPath = dir.filePath(QStringLiteral("stderr"));
    const QString datagramPath = dir.filePath(QStringLiteral("datagram"));
    {
        QFile f(stderrPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        journalChild(stderrPath.toLocal8Bit(), datagramPath.toLocal8Bit());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "\n*** NOT TESTED: this machine refused a mount namespace (unshare), so "
                        "records sent to the journal were not checked. Run this test as root. ***";
    }
    ASSERT_EQ(WEXITSTATUS(status), 0) << "child step failed";

    const Fields fields = parseNative(readAll(datagramPath));
    QMap<QByteArray, QList<QByteArray>> byName;
    for (const auto& [name, value] : fields) {
        byName[name].append(value);
    }
    using List = QList<QByteArray>;
    EXPECT_EQ(byName.value("MESSAGE"), List{"vnt.modbus warning: slave 3: no answer"});
    EXPECT_EQ(byName.value("PRIORITY"), List{"4"});
    EXPECT_EQ(byName.value("QT_CATEGORY"), List{"vnt.modbus"});
    EXPECT_EQ(byName.value("DRIVER"), List{"VntModBus"});
    // The line break and "SITE=x" stay inside the one SITE field.
    EXPECT_EQ(byName.value("SITE"), List{"North\nSITE=x"});
    EXPECT_EQ(byName.value("PORT"), List{"COM1"});
    EXPECT_EQ(byName.value("SYSLOG_IDENTIFIER").size(), 1);
    EXPECT_FALSE(byName.value("SYSLOG_IDENTIFIER").value(0).isEmpty());
    // Nothing of the first record on standard error; the second, which the journal did not
    // take, as a line with its priority.
    EXPECT_EQ(readAll(stderrPath), QByteArray("<6>vnt.site info: site closed\n"));
}

} // namespace
