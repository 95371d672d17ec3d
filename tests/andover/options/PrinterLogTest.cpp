// The shared raw printer job: its use count, the page eject and the file sink.
#include "PrinterLog.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace vnt::andover;

namespace {

// What a printer was asked to do, kept by the test after the log took the sink.
struct TPrinterRecord {
    // The fields count and collect what the fake printer was asked to do; the two fail flags let a
    // test make the next open or write fail.
    int opens = 0;
    int closes = 0;
    QByteArray printed;
    bool failOpen = false;
    bool failWrite = false;
};

class FakePrinter final : public IPrinterSink {
public:
    // The record is shared so the test can still read it after the log has taken ownership of the
    // sink.
    explicit FakePrinter(std::shared_ptr<TPrinterRecord> record) : record_(std::move(record)) {}
    // A failed open is not counted, so opens tells how many opens actually succeeded.
    bool open() override {
        if (record_->failOpen) {
            return false;
        }
        ++record_->opens;
        return true;
    }
    // A failed write adds nothing to printed, so the bytes show only writes that succeeded.
    bool write(const QByteArray& bytes) override {
        if (record_->failWrite) {
            return false;
        }
        record_->printed += bytes;
        return true;
    }
    void close() override { ++record_->closes; }

private:
    std::shared_ptr<TPrinterRecord> record_;
};

struct TLogFixture {
    // Declared before log, so the record exists when log's initializer hands it to the fake
    // printer.
    std::shared_ptr<TPrinterRecord> printer = std::make_shared<TPrinterRecord>();
    TPrinterLog log{std::make_unique<FakePrinter>(printer)};
};

} // namespace

TEST(PrinterLog, TwoUsersShareOneJobAndTheLastCloseEjects) {
    TLogFixture f;
    ASSERT_TRUE(f.log.Open());
    // A second Open only raises the use count; the sink is opened once.
    ASSERT_TRUE(f.log.Open());
    EXPECT_EQ(f.printer->opens, 1);
    EXPECT_EQ(f.log.UseCount(), 2);
    EXPECT_TRUE(f.log.WriteChar('A'));

    // The first of two closes only lowers the count: nothing is printed and the sink stays open.
    EXPECT_TRUE(f.log.Close());
    EXPECT_TRUE(f.log.IsOpen());
    EXPECT_EQ(f.log.UseCount(), 1);
    EXPECT_EQ(f.printer->printed, "A") << "the first close prints nothing extra";
    EXPECT_EQ(f.printer->closes, 0);
    EXPECT_TRUE(f.log.WriteChar('B'));

    EXPECT_TRUE(f.log.Close());
    EXPECT_FALSE(f.log.IsOpen());
    EXPECT_EQ(f.log.UseCount(), 0);
    // The last close writes "\n\r\f" after the data and then closes the sink once.
    EXPECT_EQ(f.printer->printed, QByteArray("AB\n\r\f"));
    EXPECT_EQ(f.printer->closes, 1);

    // Nothing more to give back.
    EXPECT_TRUE(f.log.Close());
    // An extra Close still returns true and the count stays at 0 instead of going negative.
    EXPECT_EQ(f.log.UseCount(), 0);
    EXPECT_EQ(f.printer->closes, 1);
    EXPECT_FALSE(f.log.WriteChar('C'));
    EXPECT_EQ(f.printer->printed, QByteArray("AB\n\r\f"));
}

TEST(PrinterLog, FailedOpenLeavesTheJobClosed) {
    TLogFixture f;
    f.printer->failOpen = true;
    EXPECT_FALSE(f.log.Open());
    EXPECT_FALSE(f.log.IsOpen());
    EXPECT_EQ(f.log.UseCount(), 0);
    EXPECT_FALSE(f.log.WriteChar('x'));
    // Closing a job that never opened reports true and never calls close on the sink.
    EXPECT_TRUE(f.log.Close());
    EXPECT_EQ(f.log.UseCount(), 0);
    EXPECT_TRUE(f.printer->printed.isEmpty());
    EXPECT_EQ(f.printer->closes, 0);

    // The printer comes back: the next open works as the first.
    f.printer->failOpen = false;
    EXPECT_TRUE(f.log.Open());
    EXPECT_EQ(f.log.UseCount(), 1);
}

TEST(PrinterLog, NoSinkNeverOpens) {
    // A log built without a sink cannot open, but ForceClose still reports true.
    TPrinterLog log;
    EXPECT_FALSE(log.Open());
    EXPECT_EQ(log.UseCount(), 0);
    EXPECT_FALSE(log.WriteChar('x'));
    EXPECT_TRUE(log.ForceClose());
}

TEST(PrinterLog, WithoutEjectPageTheLastCloseOnlyEndsTheJob) {
    TLogFixture f;
    // With page eject turned off, the last close adds no bytes and only closes the sink.
    f.log.SetEjectPage(false);
    ASSERT_TRUE(f.log.Open());
    EXPECT_TRUE(f.log.WriteChar('\x1b'));
    EXPECT_TRUE(f.log.Close());
    EXPECT_EQ(f.printer->printed, QByteArray("\x1b"));
    EXPECT_EQ(f.printer->closes, 1);
}

TEST(PrinterLog, ForceCloseEndsTheJobWhateverTheCount) {
    TLogFixture f;
    ASSERT_TRUE(f.log.Open());
    ASSERT_TRUE(f.log.Open());
    ASSERT_TRUE(f.log.Open());
    // ForceClose with a count of 3 writes the eject once and closes the sink once, leaving the
    // count at 0.
    EXPECT_TRUE(f.log.ForceClose());
    EXPECT_FALSE(f.log.IsOpen());
    EXPECT_EQ(f.log.UseCount(), 0);
    EXPECT_EQ(f.printer->printed, TPrinterLog::kEject);
    EXPECT_EQ(f.printer->closes, 1);

    // Already closed: nothing more happens.
    EXPECT_TRUE(f.log.ForceClose());
    EXPECT_TRUE(f.log.Close());
    EXPECT_EQ(f.printer->closes, 1);
    EXPECT_EQ(f.log.UseCount(), 0);
}

TEST(PrinterLog, EjectThatCannotBeWrittenIsReportedAndTheJobStillEnds) {
    TLogFixture f;
    ASSERT_TRUE(f.log.Open());
    f.printer->failWrite = true;
    // A failed write is reported but does not end the job.
    EXPECT_FALSE(f.log.WriteChar('x'));
    EXPECT_TRUE(f.log.IsOpen());
    // Close reports false because the eject could not be written, yet it still ends the job and
    // closes the sink.
    EXPECT_FALSE(f.log.Close());
    EXPECT_FALSE(f.log.IsOpen());
    EXPECT_EQ(f.printer->closes, 1);
}

TEST(PrinterLog, SinkIsReplacedOnlyWhileTheJobIsClosed) {
    TLogFixture f;
    auto other = std::make_shared<TPrinterRecord>();
    ASSERT_TRUE(f.log.Open());
    // Replacing the sink is refused while the job is open, and the old sink keeps the job.
    EXPECT_FALSE(f.log.SetSink(std::make_unique<FakePrinter>(other)));
    EXPECT_TRUE(f.log.WriteChar('a'));
    EXPECT_TRUE(f.log.Close());

    // Once the job is closed the new sink is accepted: the old printer got "a" and its eject, the
    // new one only "b" so far.
    EXPECT_TRUE(f.log.SetSink(std::make_unique<FakePrinter>(other)));
    ASSERT_TRUE(f.log.Open());
    EXPECT_TRUE(f.log.WriteChar('b'));
    EXPECT_EQ(f.printer->printed, QByteArray("a\n\r\f"));
    EXPECT_EQ(other->printed, "b");
}

TEST(FilePrinterSink, AppendsAndWritesThrough) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("lp0"));
    {
        // The file starts with "old|" to show that the sink appends instead of truncating.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old|");
    }
    const auto contents = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    };

    TPrinterLog log(std::make_unique<TFilePrinterSink>(path));
    ASSERT_TRUE(log.Open());
    EXPECT_TRUE(log.WriteChar('H'));
    EXPECT_TRUE(log.WriteChar('i'));
    // The bytes can be read back before Close, so each write reaches the file without waiting for
    // the job to end.
    EXPECT_EQ(contents(), "old|Hi") << "each byte reaches the device at once";
    EXPECT_TRUE(log.Close());
    EXPECT_EQ(contents(), QByteArray("old|Hi\n\r\f"));
}

TEST(FilePrinterSink, CreatesAMissingFileAndFailsWhereNoneCanBe) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TFilePrinterSink fresh(dir.filePath(QStringLiteral("new.prn")));
    ASSERT_TRUE(fresh.open());
    EXPECT_TRUE(fresh.write("x"));
    fresh.close();
    // Writing to a closed sink fails.
    EXPECT_FALSE(fresh.write("y")) << "closed";

    // A file inside folders that do not exist cannot be opened, so the log stays at a use count of
    // 0 and refuses writes.
    TPrinterLog log(
        std::make_unique<TFilePrinterSink>(dir.filePath(QStringLiteral("missing/folder/lp0"))));
    EXPECT_FALSE(log.Open());
    EXPECT_EQ(log.UseCount(), 0);
    EXPECT_FALSE(log.WriteChar('x'));
}
