// The printer log on a system print queue: the bytes spooled and handed to lp as one raw job at
// close, with a stand-in lp first on PATH that records its arguments and the file it was given.
#include "PrinterSinks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vnt::andover;

namespace {

// A stand-in for lp in a temporary folder put first on PATH; PATH comes back when it goes.
class TFakeLp {
public:
    // Saves the caller's PATH before changing it. A missing lp is simulated by leaving the bin
    // folder empty and making it the whole PATH, so no lp can be found anywhere.
    explicit TFakeLp(int exitCode, bool installed = true) : oldPath_(qgetenv("PATH")) {
        const QString bin = dir_.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        if (installed) {
            const QByteArray out = dir_.path().toLocal8Bit();
            // Each argument is written followed by a NUL byte, so names with spaces, quotes or
            // shell characters come back exactly. The last argument is copied to job because the
            // sink deletes its spool file once lp succeeds.
            QByteArray script = "#!/bin/sh\n"
                                ": > '" + out + "/args'\n"
                                "for a in \"$@\"; do printf '%s\\0' \"$a\" >> '" + out + "/args'; last=$a; done\n"
                                "cp \"$last\" '" + out + "/job'\n";
            // The error text goes to stderr, where the failure test expects the sink to pick it up
            // into reason().
            if (exitCode != 0) {
                script += "echo 'lp: The printer or class does not exist.' >&2\n";
            }
            script += "exit " + QByteArray::number(exitCode) + "\n";
            QFile lp(bin + QStringLiteral("/lp"));
            lp.open(QIODevice::WriteOnly);
            lp.write(script);
            lp.close();
            // Without the owner execute bit the shell would not run the script from PATH.
            lp.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", bin.toLocal8Bit() + (installed ? ":" + oldPath_ : QByteArray()));
    }
    // PATH is restored before dir_ is destroyed, since members are destroyed after the destructor
    // body runs.
    ~TFakeLp() { qputenv("PATH", oldPath_); }
    TFakeLp(const TFakeLp&) = delete;
    TFakeLp& operator=(const TFakeLp&) = delete;

    // The script truncates args before doing anything else, so the file exists only if lp actually
    // started.
    bool ran() const { return QFile::exists(dir_.filePath(QStringLiteral("args"))); }
    QStringList arguments() const {
        QFile file(dir_.filePath(QStringLiteral("args")));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        QStringList args;
        for (const QByteArray& arg : file.readAll().split('\0')) {
            args << QString::fromLocal8Bit(arg);
        }
        // Splitting "a\0b\0" gives "a", "b" and a trailing "". An empty file gives a single "",
        // which becomes an empty list.
        args.removeLast(); // after the last terminator
        return args;
    }
    QByteArray job() const {
        QFile file(dir_.filePath(QStringLiteral("job")));
        // Returns an empty array when lp never ran or never reached the cp.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir dir_;
    QByteArray oldPath_;
};

} // namespace

TEST(CupsPrinterSink, HandsTheSpooledBytesToTheQueueAsOneRawJob) {
    TFakeLp lp(0);
    TCupsPrinterSink sink(QStringLiteral("alarms"));
    ASSERT_TRUE(sink.open()) << sink.reason().toStdString();
    const QString spool = sink.spoolPath();
    ASSERT_TRUE(QFile::exists(spool));
    // The length must be given explicitly because the literal holds an embedded NUL. The 28 bytes
    // are 17 of text, \r\n, \0, \xff, \x1b, "[0m", \n, \r and \f.
    const QByteArray printed("ALARM 12:00 AHU-1\r\n\0\xff\x1b[0m\n\r\f", 28);
    // Writing one byte at a time checks that all writes go to one spool file rather than one job
    // per write.
    for (char c : printed) {
        ASSERT_TRUE(sink.write(QByteArray(1, c)));
    }
    EXPECT_FALSE(lp.ran()) << "nothing is submitted before the job closes";

    sink.close();
    EXPECT_TRUE(sink.reason().isEmpty()) << sink.reason().toStdString();
    ASSERT_TRUE(lp.ran());
    // The expected order is destination, the raw option, the title, then the spool path as the
    // last argument.
    EXPECT_EQ(lp.arguments(), (QStringList{QStringLiteral("-d"), QStringLiteral("alarms"), QStringLiteral("-o"),
                                           QStringLiteral("raw"), QStringLiteral("-t"), TCupsPrinterSink::kDefaultTitle,
                                           spool}));
    EXPECT_EQ(lp.job(), printed);
    EXPECT_FALSE(QFile::exists(spool)) << "the spool file is removed once the queue has the job";
    EXPECT_TRUE(sink.spoolPath().isEmpty());
}

TEST(CupsPrinterSink, AQueueNameReachesLpAsOneArgumentUnchanged) {
    // The list covers spaces, shell metacharacters, quotes and globs, and a name that looks like
    // an lp option.
    const QString names[] = {
        QStringLiteral("Office Printer 2nd floor"),
        QStringLiteral("q; touch pwned && echo $(id) `id` | cat > x"),
        QStringLiteral("it's \"quoted\" \\ and * ? [a] ~ #"),
        QStringLiteral("-o"),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        TFakeLp lp(0);
        TCupsPrinterSink sink(name, QStringLiteral("log of $HOME; date"));
        ASSERT_TRUE(sink.open());
        ASSERT_TRUE(sink.write("x"));
        sink.close();
        const QStringList args = lp.arguments();
        // Seven arguments means nothing was split or dropped; index 1 is the queue and index 5 is
        // the title.
        ASSERT_EQ(args.size(), 7);
        EXPECT_EQ(args[1], name);
        EXPECT_EQ(args[5], QStringLiteral("log of $HOME; date"));
        EXPECT_EQ(lp.job(), QByteArray("x"));
    }
}

TEST(CupsPrinterSink, AFailedSubmitIsReportedAndTheJobKept) {
    struct TCase {
        const char* name;
        int exitCode;
        bool installed;
        QString expected;
    };
    const TCase cases[] = {
        {"lp fails", 1, true, QStringLiteral("lp failed with exit code 1 (lp: The printer or class does not exist.)")},
        {"lp missing", 0, false, QStringLiteral("the program \"lp\" was not found")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // In the "lp missing" case PATH holds only an empty folder.
        TFakeLp lp(c.exitCode, c.installed);
        TCupsPrinterSink sink(QStringLiteral("nowhere"));
        ASSERT_TRUE(sink.open());
        const QString spool = sink.spoolPath();
        ASSERT_TRUE(sink.write("ALARM\r\n"));
        sink.close();
        // The reason has three parts: a prefix naming the queue, the specific cause, and a suffix
        // giving where the job was kept.
        EXPECT_TRUE(sink.reason().startsWith(QStringLiteral("Cannot print to \"nowhere\"")))
            << sink.reason().toStdString();
        EXPECT_TRUE(sink.reason().contains(c.expected)) << sink.reason().toStdString();
        EXPECT_TRUE(sink.reason().endsWith(QStringLiteral("the job is kept in ") + spool))
            << sink.reason().toStdString();
        QFile kept(spool);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("ALARM\r\n"));
        // The sink keeps the spool file on failure, so the test removes it itself.
        kept.remove();
    }
}

TEST(CupsPrinterSink, AnEmptyJobIsNotSubmitted) {
    TFakeLp lp(0);
    TCupsPrinterSink sink(QStringLiteral("alarms"));
    ASSERT_TRUE(sink.open());
    const QString spool = sink.spoolPath();
    // Closing with nothing written removes the spool file and does not call lp.
    sink.close();
    EXPECT_FALSE(lp.ran());
    EXPECT_FALSE(QFile::exists(spool));
    EXPECT_TRUE(sink.reason().isEmpty());
}

TEST(CupsPrinterSink, TheSharedJobSubmitsOnceAtTheLastClose) {
    TFakeLp lp(0);
    // TPrinterLog counts uses, so the second Open shares the job opened by the first.
    TPrinterLog log(std::make_unique<TCupsPrinterSink>(QStringLiteral("alarms")));
    ASSERT_TRUE(log.Open());
    ASSERT_TRUE(log.Open());
    ASSERT_TRUE(log.WriteChar('A'));
    // This close only drops one use; the job stays open and nothing is submitted.
    ASSERT_TRUE(log.Close());
    EXPECT_FALSE(lp.ran());
    ASSERT_TRUE(log.WriteChar('B'));
    ASSERT_TRUE(log.Close());
    EXPECT_TRUE(lp.ran());
    // The final close adds "\n\r\f" after the written characters before the job goes to lp.
    EXPECT_EQ(lp.job(), QByteArray("AB\n\r\f"));
}

TEST(CupsPrinterSink, WritesOutsideAJobFail) {
    TCupsPrinterSink sink(QStringLiteral("alarms"));
    // Without open() there is no spool file, so the write fails and the sink records a reason.
    EXPECT_FALSE(sink.write("x"));
    EXPECT_FALSE(sink.reason().isEmpty());
}
