// Choosing the printer log's printer from the MainPrinter setting: the sink for each form of the
// setting, whether the printer is there, and taking a use of the shared job through it.
#include "PrinterSinks.h"
#include "RawPrinterServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vnt::andover;
using namespace vnt::andover::testing;

TEST(PrinterChoice, TheSettingsFormPicksTheSink) {
    struct TCase {
        QString setting;
        TPrinterKind kind;
        QString target; // path, host:port or queue; empty when no sink is made
    };
    const TCase cases[] = {
        {QStringLiteral("/dev/usb/lp0"), TPrinterKind::Device, QStringLiteral("/dev/usb/lp0")},
        {QStringLiteral("/var/log/alarms.prn"), TPrinterKind::Device, QStringLiteral("/var/log/alarms.prn")},
        {QStringLiteral("socket://printer.example:9101"), TPrinterKind::Socket, QStringLiteral("printer.example:9101")},
        {QStringLiteral("socket://10.0.0.5"), TPrinterKind::Socket, QStringLiteral("10.0.0.5:9100")},
        {QStringLiteral("socket://10.0.0.5/"), TPrinterKind::Socket, QStringLiteral("10.0.0.5:9100")},
        {QStringLiteral("SOCKET://[::1]:9100"), TPrinterKind::Socket, QStringLiteral("::1:9100")},
        {QStringLiteral("socket://"), TPrinterKind::Socket, QString()},
        {QStringLiteral("socket://printer.example:0"), TPrinterKind::Socket, QString()},
        {QStringLiteral("socket://printer.example:70000"), TPrinterKind::Socket, QString()},
        {QStringLiteral("socket://printer.example:port"), TPrinterKind::Socket, QString()},
        {QStringLiteral("socket://printer.example/queue"), TPrinterKind::Socket, QString()},
        {QStringLiteral("socket://user@printer.example"), TPrinterKind::Socket, QString()},
        {QStringLiteral("Office_Laser"), TPrinterKind::Queue, QStringLiteral("Office_Laser")},
        {QStringLiteral("Office Laser 2"), TPrinterKind::Queue, QStringLiteral("Office Laser 2")},
        {QStringLiteral("printer.example:9100"), TPrinterKind::Queue, QStringLiteral("printer.example:9100")},
        {QStringLiteral("dev/usb/lp0"), TPrinterKind::Queue, QStringLiteral("dev/usb/lp0")},
        {QString(), TPrinterKind::None, QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.setting.toStdString());
        EXPECT_EQ(PrinterKind(c.setting), c.kind);
        QString why;
        const auto sink = MakePrinterSink(c.setting, &why);
        // An empty target marks a setting whose sink cannot be made; MakePrinterSink must then
        // return null and explain why.
        if (c.target.isEmpty()) {
            EXPECT_EQ(sink, nullptr);
            EXPECT_FALSE(why.isEmpty());
            continue;
        }
        ASSERT_NE(sink, nullptr) << why.toStdString();
        // The dynamic_cast checks that each kind yields its own concrete sink class.
        switch (c.kind) {
        case TPrinterKind::Device: {
            const auto* device = dynamic_cast<const TFilePrinterSink*>(sink.get());
            ASSERT_NE(device, nullptr);
            EXPECT_EQ(device->path(), c.target);
            break;
        }
        case TPrinterKind::Socket: {
            const auto* socket = dynamic_cast<const TSocketPrinterSink*>(sink.get());
            ASSERT_NE(socket, nullptr);
            // The "[::1]:9100" case shows the brackets are removed from the host that is stored.
            EXPECT_EQ(socket->host() + QLatin1Char(':') + QString::number(socket->port()), c.target);
            break;
        }
        case TPrinterKind::Queue: {
            const auto* queue = dynamic_cast<const TCupsPrinterSink*>(sink.get());
            ASSERT_NE(queue, nullptr);
            EXPECT_EQ(queue->queue(), c.target);
            break;
        }
        // Every None case has an empty target and leaves through the continue above, so reaching
        // here means a sink was made for no printer.
        case TPrinterKind::None:
            FAIL();
        }
    }
}

// From these cases, a device is present when its file exists. A socket counts as present when its
// address is valid, not when something answers: 9100 passes with no listener and 99999 fails. A
// queue must match a listed name exactly, including case.
TEST(PrinterChoice, APrinterIsThereByItsKind) {
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("lp0"));
    // Creates the empty file that stands for the device.
    QFile(device).open(QIODevice::WriteOnly);
    const QStringList queues{QStringLiteral("alarms"), QStringLiteral("Office Laser")};
    struct TCase {
        QString setting;
        bool present;
    };
    const TCase cases[] = {
        {device, true},
        {dir.filePath(QStringLiteral("lp9")), false},
        {QStringLiteral("socket://127.0.0.1:9100"), true},
        {QStringLiteral("socket://127.0.0.1:99999"), false},
        {QStringLiteral("alarms"), true},
        {QStringLiteral("Office Laser"), true},
        {QStringLiteral("office laser"), false},
        {QStringLiteral("elsewhere"), false},
        {QString(), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.setting.toStdString());
        EXPECT_EQ(PrinterPresent(c.setting, queues), c.present);
    }
}

TEST(PrinterChoice, OpeningTheLogChecksThePrinterFirst) {
    QTemporaryDir dir;
    // One log is reused across every case, so any use wrongly taken would show up in later
    // iterations.
    TPrinterLog log;
    const QString missing[] = {QString(), dir.filePath(QStringLiteral("lp9")),
                               QStringLiteral("socket://printer.example:port"),
                               QStringLiteral("no queue of this name")};
    for (const QString& setting : missing) {
        SCOPED_TRACE(setting.toStdString());
        QString why;
        EXPECT_FALSE(OpenPrinterLog(log, setting, &why));
        // Every kind of missing printer gets the same fixed message.
        EXPECT_EQ(why, QStringLiteral("Cannot find specified printer. Check setting in Options."));
        EXPECT_FALSE(log.IsOpen());
        EXPECT_EQ(log.UseCount(), 0);
    }
}

TEST(PrinterChoice, OpeningTheLogTakesAUseOnlyWhenThePrinterOpens) {
    TPrinterLog log;
    {
        SCOPED_TRACE("a network printer that does not answer");
        QString why;
        // The address is valid, so it passes the presence check. The connection then fails, which
        // gives a different message from the missing-printer one.
        EXPECT_FALSE(OpenPrinterLog(log, QStringLiteral("socket://127.0.0.1:%1").arg(ClosedPort()), &why));
        EXPECT_TRUE(why.startsWith(QStringLiteral("Cannot connect to the printer"))) << why.toStdString();
        EXPECT_FALSE(log.IsOpen());
        EXPECT_EQ(log.UseCount(), 0);
    }
    {
        SCOPED_TRACE("a network printer; the second use shares the job");
        TRawPrinterServer printer;
        QString why;
        ASSERT_TRUE(OpenPrinterLog(log, printer.address(), &why)) << why.toStdString();
        ASSERT_TRUE(OpenPrinterLog(log, printer.address(), &why)) << why.toStdString();
        EXPECT_EQ(log.UseCount(), 2);
        EXPECT_NE(dynamic_cast<TSocketPrinterSink*>(log.Sink()), nullptr);
        // ForceClose drops both uses, so the next block starts from a use count of zero.
        log.ForceClose();
    }
    {
        SCOPED_TRACE("a path that is there but cannot be written");
        QTemporaryDir dir;
        QString why;
        // The directory exists, so it passes the presence check. Opening it for writing then
        // fails, with the reason prefixed by the path and ": ".
        EXPECT_FALSE(OpenPrinterLog(log, dir.path(), &why));
        EXPECT_TRUE(why.startsWith(dir.path() + QStringLiteral(": "))) << why.toStdString();
        EXPECT_FALSE(log.IsOpen());
        EXPECT_EQ(log.UseCount(), 0);
    }
}

TEST(PrinterChoice, OpeningTheLogOnADeviceWritesAsCharactersCome) {
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("lp0"));
    QFile(device).open(QIODevice::WriteOnly);
    TPrinterLog log;
    QString why;
    ASSERT_TRUE(OpenPrinterLog(log, device, &why)) << why.toStdString();
    // A device sink writes each character straight away, so the byte is in the file before Close.
    ASSERT_TRUE(log.WriteChar('A'));
    QFile printed(device);
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    EXPECT_EQ(printed.readAll(), QByteArray("A"));
    log.Close();
    // The read handle stays open, so it has to go back to the start to reread the whole file after
    // Close appended "\n\r\f".
    printed.seek(0);
    EXPECT_EQ(printed.readAll(), QByteArray("A\n\r\f"));
}
