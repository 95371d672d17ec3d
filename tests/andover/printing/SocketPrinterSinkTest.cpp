// The printer log on a network printer's raw port: bytes in order, bursts whole, a printer that is
// not there or hangs up, and the shared job's page eject over the socket.
#include "PrinterSinks.h"
#include "RawPrinterServer.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace vnt::andover;
using namespace vnt::andover::testing;

// The line is written one byte per call; waitForBytes(19) covers the 17 characters plus CR LF
// while the sink is still open, so a sink that held bytes until close would time out here.
TEST(SocketPrinterSink, SendsBytesInOrderAsTheyAreWritten) {
    TRawPrinterServer printer;
    ASSERT_TRUE(printer.listening());
    TSocketPrinterSink sink(QStringLiteral("127.0.0.1"), printer.port());
    ASSERT_TRUE(sink.open()) << sink.reason().toStdString();
    EXPECT_TRUE(sink.isConnected());

    for (char c : QByteArray("ALARM 12:00 AHU-1\r\n")) {
        ASSERT_TRUE(sink.write(QByteArray(1, c)));
    }
    // Each character goes out while the sink stays open, not only at close.
    ASSERT_TRUE(printer.waitForBytes(19));
    EXPECT_EQ(printer.received, QByteArray("ALARM 12:00 AHU-1\r\n"));
    EXPECT_FALSE(printer.peerGone);

    // received is checked again after close, so close adds nothing to the stream; the page eject
    // belongs to TPrinterLog, not to the sink.
    sink.close();
    EXPECT_FALSE(sink.isConnected());
    EXPECT_TRUE(printer.waitForHangUp());
    EXPECT_EQ(printer.received, QByteArray("ALARM 12:00 AHU-1\r\n"));
    // A clean close leaves reason() empty; a message here means close met an error.
    EXPECT_TRUE(sink.reason().isEmpty()) << sink.reason().toStdString();
}

TEST(SocketPrinterSink, ABurstArrivesWhole) {
    // The 64 KiB burst cycles through 61 characters from '0', so a dropped, doubled or reordered
    // chunk changes the bytes the printer receives.
    QByteArray burst(64 * 1024, '\0');
    for (qsizetype i = 0; i < burst.size(); ++i) {
        burst[i] = static_cast<char>('0' + i % 61);
    }
    {
        SCOPED_TRACE("written in pieces while the event loop runs");
        TRawPrinterServer printer;
        TSocketPrinterSink sink(QStringLiteral("127.0.0.1"), printer.port());
        ASSERT_TRUE(sink.open());
        // 64 writes of 1024 bytes each, with the event loop free to send between them.
        for (qsizetype at = 0; at < burst.size(); at += 1024) {
            ASSERT_TRUE(sink.write(burst.mid(at, 1024)));
        }
        ASSERT_TRUE(printer.waitForBytes(burst.size()));
        EXPECT_EQ(printer.received, burst);
    }
    {
        SCOPED_TRACE("written at once and closed at once: close sends what is queued");
        TRawPrinterServer printer;
        TSocketPrinterSink sink(QStringLiteral("127.0.0.1"), printer.port());
        ASSERT_TRUE(sink.open());
        ASSERT_TRUE(sink.write(burst));
        // close() comes straight after one large write, so the printer receives the whole burst
        // only if close sends what is still queued before it drops the connection.
        sink.close();
        EXPECT_TRUE(sink.reason().isEmpty()) << sink.reason().toStdString();
        ASSERT_TRUE(printer.waitForHangUp());
        EXPECT_EQ(printer.received, burst);
    }
}

TEST(SocketPrinterSink, APrinterThatIsNotThereFailsToOpen) {
    // Nothing listens on ClosedPort(), so the connection is refused; only the reason's prefix is
    // fixed because the port and the cause follow it.
    TSocketPrinterSink sink(QStringLiteral("127.0.0.1"), ClosedPort());
    EXPECT_FALSE(sink.open());
    EXPECT_FALSE(sink.isConnected());
    EXPECT_TRUE(sink.reason().startsWith(QStringLiteral("Cannot connect to the printer at 127.0.0.1:")))
        << sink.reason().toStdString();
    // A sink that never opened refuses writes, and close() on it must not fail.
    EXPECT_FALSE(sink.write("x"));
    sink.close();
}

TEST(SocketPrinterSink, APrinterThatDoesNotAnswerFailsToOpenInTime) {
    // A printer whose queue of waiting connections is full: the system drops further connection
    // requests unanswered.
    QTcpServer busy;
    // With a backlog of 0 and accepting paused, up to four clients connect with 200 ms waits until
    // one gets no answer, which shows the system's queue is full.
    busy.setListenBacklogSize(0);
    ASSERT_TRUE(busy.listen(QHostAddress::LocalHost, 0));
    busy.pauseAccepting();
    std::vector<std::unique_ptr<QTcpSocket>> waiting;
    bool full = false;
    for (int i = 0; i < 4 && !full; ++i) {
        waiting.push_back(std::make_unique<QTcpSocket>());
        waiting.back()->connectToHost(QHostAddress::LocalHost, busy.serverPort());
        full = !waiting.back()->waitForConnected(200);
    }
    // Where the system accepts every connection into its backlog, no unanswered connection can be
    // made and the test is skipped.
    if (!full) {
        GTEST_SKIP() << "this system answers every connection request";
    }
    TSocketPrinterSink sink(QStringLiteral("127.0.0.1"), busy.serverPort());
    // The 300 ms timeout reappears word for word in the expected reason.
    sink.setConnectTimeout(300);
    EXPECT_FALSE(sink.open());
    EXPECT_FALSE(sink.isConnected());
    EXPECT_EQ(sink.reason(),
              QStringLiteral("Cannot connect to the printer at 127.0.0.1:%1: no answer within 300 ms").arg(busy.serverPort()));
}

TEST(SocketPrinterSink, WritesFailOnceThePrinterHungUp) {
    TRawPrinterServer printer;
    TSocketPrinterSink sink(QStringLiteral("127.0.0.1"), printer.port());
    ASSERT_TRUE(sink.open());
    // The server must hold the connection before hangUp(), or there would be no peer to drop.
    ASSERT_TRUE(printer.waitForPeer());
    ASSERT_TRUE(sink.write("A"));
    ASSERT_TRUE(printer.waitForBytes(1));

    printer.hangUp();
    // The hang-up reaches the sink through the event loop, so the test waits up to kWaitMs for
    // isConnected() to turn false before it writes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sink.isConnected(); }, kWaitMs));
    EXPECT_FALSE(sink.write("B"));
    EXPECT_TRUE(sink.reason().contains(QStringLiteral("is gone"))) << sink.reason().toStdString();
    sink.close();
    EXPECT_EQ(printer.received, QByteArray("A"));
}

TEST(SocketPrinterSink, RefusesBytesBeyondItsQueueLimit) {
    TRawPrinterServer printer;
    TSocketPrinterSink sink(QStringLiteral("127.0.0.1"), printer.port());
    // A 2048-byte write exceeds the 1024-byte limit and is refused whole; the following small
    // write still succeeds, so a refusal leaves the sink open.
    sink.setQueueLimit(1024);
    ASSERT_TRUE(sink.open());
    EXPECT_FALSE(sink.write(QByteArray(2048, 'x')));
    EXPECT_TRUE(sink.reason().contains(QStringLiteral("not taking data"))) << sink.reason().toStdString();
    EXPECT_EQ(sink.queuedBytes(), 0) << "nothing of a refused write is queued";
    EXPECT_TRUE(sink.write("ok"));
    sink.close();
    ASSERT_TRUE(printer.waitForHangUp());
    EXPECT_EQ(printer.received, QByteArray("ok"));
}

TEST(SocketPrinterSink, TheSharedJobEjectsOnlyAtTheLastClose) {
    TRawPrinterServer printer;
    // TPrinterLog owns the sink, and its Open and Close calls are counted in UseCount.
    TPrinterLog log(std::make_unique<TSocketPrinterSink>(QStringLiteral("127.0.0.1"), printer.port()));
    log.SetEjectPage(true);
    ASSERT_TRUE(log.Open());
    // A second Open on an open log raises UseCount to 2 instead of connecting again.
    ASSERT_TRUE(log.Open());
    EXPECT_EQ(log.UseCount(), 2);
    ASSERT_TRUE(log.WriteChar('A'));

    // The first Close drops the count to 1; the connection stays up and writes still go through.
    ASSERT_TRUE(log.Close());
    EXPECT_TRUE(log.IsOpen());
    ASSERT_TRUE(log.WriteChar('B'));
    // Had the first close ejected, the page break would sit between A and B.
    ASSERT_TRUE(printer.waitForBytes(2));
    EXPECT_EQ(printer.received, QByteArray("AB"));
    EXPECT_FALSE(printer.peerGone);

    ASSERT_TRUE(log.Close());
    EXPECT_FALSE(log.IsOpen());
    ASSERT_TRUE(printer.waitForHangUp());
    // Only the last Close sends "\n\r\f" after the data (SetEjectPage(true)) and then hangs up.
    EXPECT_EQ(printer.received, QByteArray("AB\n\r\f"));
}

TEST(SocketPrinterSink, TheSharedJobStaysOffWhenThePrinterIsNotThere) {
    // A failed Open leaves the count at 0, and the sink's reason stays readable through Sink().
    TPrinterLog log(std::make_unique<TSocketPrinterSink>(QStringLiteral("127.0.0.1"), ClosedPort()));
    EXPECT_FALSE(log.Open());
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.UseCount(), 0);
    EXPECT_FALSE(log.Sink()->reason().isEmpty());
}
