#include "Logging.h"

#include <QTemporaryFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

} // namespace
