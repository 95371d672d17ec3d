// The vntsimlighting program on a socat pseudo-terminal pair, driven from the other end by a
// port as a driver would: line handshake, answers, the byte log, and the driver's end closed
// and opened again. Real time here (the program is another process); every wait is bounded.
#include "ComPort.h"
#include "IlcProtocol.h"
#include "PtyPair.h"
#include "PumpUntil.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace vnt;
using vnt::test::PumpUntil;
namespace ilc = vnt::lighting;

namespace {

// Copies the bytes of a std::string by explicit length. Protocol builder output can then be
// written to the port or compared without stopping at an embedded zero byte.
QByteArray B(const std::string& s) {
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// The program is given end b of a fresh pseudo-terminal pair, and the test's port opens end a.
// Every byte that arrives at the port is appended to got_, so the helpers clear got_ before each
// wait; that way a containment check sees only the new traffic.
class SimLightingProgram : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        pty_ = std::make_unique<PtyPair>();
        ASSERT_TRUE(pty_->ok());
        QObject::connect(&port_, &TComPort::dataAvailable,
                         [this](const QByteArray& d) { got_ += d; });
    }
    void TearDown() override {
        // The driver end is closed before the program is stopped. The program gets up to three
        // seconds to finish, so no process outlives its test.
        port_.close();
        if (sim_.state() != QProcess::NotRunning) {
            sim_.terminate();
            sim_.waitForFinished(3000);
        }
    }
    void start(const QStringList& extra) {
        const QString program =
            QStringLiteral(VNT_BINARY_DIR) + QStringLiteral("/bin/vntsimlighting");
        ASSERT_TRUE(QFile::exists(program));
        // Any extra options follow the device path, so each test chooses the panels, faults and
        // pacing it needs.
        sim_.start(program, QStringList{QStringLiteral("--device"), pty_->b()} + extra);
        ASSERT_TRUE(sim_.waitForStarted(5000));
        // The ready line comes once the device is open and the line is served.
        ASSERT_TRUE(PumpUntil([&] { return sim_.canReadLine(); }, 5000))
            << sim_.readAllStandardError().toStdString();
        // ready_ keeps the program's first stdout line so that the tests can check the
        // configuration it reports.
        ready_ = sim_.readLine();
    }
    // Clearing got_ here means that bytes received before a close cannot satisfy a wait after the
    // reopen. The method is called again after each close.
    bool openDriverEnd() {
        port_.setDevicePath(pty_->a());
        port_.setBaudRate(38400);
        got_.clear();
        return port_.open();
    }
    // Sends and waits for `expect` to arrive; answers whether it did.
    bool exchange(const QByteArray& wire, const QByteArray& expect) {
        // Clearing before the write means that only the reply to this wire can match expect.
        got_.clear();
        port_.write(wire);
        return PumpUntil([&] { return got_.contains(expect); }, 5000);
    }
    // One full transaction as the driver makes it: token, line request, request, release.
    void transaction(const std::string& body, const QByteArray& answer) {
        got_.clear();
        // On a token line the driver may ask for the line only after the program has sent a token
        // frame, recognised by its "[FE92EB:" prefix.
        ASSERT_TRUE(PumpUntil([&] { return got_.contains("[FE92EB:"); }, 5000)) << "no token";
        ASSERT_TRUE(exchange("*" + B(ilc::LineRequest()), "*\r\n")) << "no grant";
        ASSERT_TRUE(exchange(B(ilc::FrameRequest(body)), answer)) << got_.toStdString();
        // The release is not waited on; the next transaction waits for the next token instead.
        port_.write(B(ilc::LineRelease()));
    }

    std::unique_ptr<PtyPair> pty_;
    QProcess sim_;
    QByteArray ready_;
    TComPort port_;
    QByteArray got_;
};

} // namespace

TEST_F(SimLightingProgram, ServesAcrossTheDriverClosingAndReopeningItsEnd) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("rx.log"));
    start({QStringLiteral("--panel"), QStringLiteral("1=Lobby"), QStringLiteral("--panel"),
           QStringLiteral("3"), QStringLiteral("--output"), QStringLiteral("3-2=1"),
           QStringLiteral("--input"), QStringLiteral("3-1=3"), QStringLiteral("--fault"),
           QStringLiteral("3=io99"), QStringLiteral("--log"), log});
    EXPECT_TRUE(ready_.startsWith("vntsimlighting: panels 1,3, token line, 38400 baud on "))
        << ready_.toStdString();
    ASSERT_TRUE(openDriverEnd());
    transaction("0191", "Lobby*\r\n");
    // Panel 3 answers with its points in order. The second character is '1' because --output 3-2=1
    // set point 2, and the remaining 46 of the 48 characters are '0'.
    transaction("0307", "01" + QByteArray(46, '0') + "*\r\n");
    // The first character is '3', from --input 3-1=3.
    transaction("0309", "3" + QByteArray(47, '0') + "*\r\n");
    // The "99" comes from --fault 3=io99.
    transaction("0383", "99*\r\n");
    // The program must keep serving each time the driver end closes and opens again.
    port_.close();
    ASSERT_TRUE(openDriverEnd());
    transaction("0191", "Lobby*\r\n");
    port_.close();
    ASSERT_TRUE(openDriverEnd());
    transaction("0183", "48*\r\n");
    // Panel 2 is not on the line.
    got_.clear();
    ASSERT_TRUE(PumpUntil([&] { return got_.contains("[FE92EB:"); }, 5000));
    // The line request here carries no leading "*". This is the seventh line request in all: six
    // transactions plus this one.
    ASSERT_TRUE(exchange(B(ilc::LineRequest()), "*\r\n"));
    got_.clear();
    port_.write(B(ilc::FrameRequest("0291")));
    // This bounded 300 ms wait is expected to time out. Its result is ignored, and the next line
    // checks that nothing came back, neither a "*" answer nor a "#" refusal.
    PumpUntil([&] { return got_.contains("*\r\n") || got_.contains("#\r\n"); }, 300);
    EXPECT_TRUE(got_.isEmpty()) << got_.toStdString();
    port_.write(B(ilc::LineRelease()));
    // The log is polled until it ends with the last release, so it is known to be complete before
    // it is read.
    ASSERT_TRUE(PumpUntil(
        [&] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) && f.readAll().endsWith(B(ilc::LineRelease()));
        },
        5000));
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The log records the received bytes verbatim, beginning with the "*" and the line request of
    // the first transaction.
    EXPECT_TRUE(bytes.startsWith("*" + B(ilc::LineRequest()) + B(ilc::FrameRequest("0191"))));
    EXPECT_EQ(bytes.count(B(ilc::LineRequest())), 7);
    // The program must still be running after the driver end was closed and reopened twice.
    EXPECT_EQ(sim_.state(), QProcess::Running) << sim_.readAllStandardError().toStdString();
}

TEST_F(SimLightingProgram, AnswersWithoutHandshakeAndRefusesBadOptions) {
    start({QStringLiteral("--ilc"), QStringLiteral("--no-pacing"), QStringLiteral("--panel"),
           QStringLiteral("12=Deck"), QStringLiteral("--fault"), QStringLiteral("12=reject:1")});
    EXPECT_TRUE(ready_.startsWith("vntsimlighting: panels 12, no handshake"))
        << ready_.toStdString();
    ASSERT_TRUE(openDriverEnd());
    // With --fault 12=reject:1, the first request is refused with "#"; the same request sent again
    // gets the name.
    EXPECT_TRUE(exchange(B(ilc::FrameRequest("0C91")), "#\r\n"));
    EXPECT_TRUE(exchange(B(ilc::FrameRequest("0C91")), "Deck*\r\n"));
    EXPECT_TRUE(exchange(B(ilc::PollInputsRequest(12)), QByteArray(48, '0') + "*\r\n"));
    // got_ was cleared by the last exchange, so this checks that no token arrived while that
    // exchange ran. In --ilc mode the ready line reports no handshake.
    EXPECT_FALSE(got_.contains("[FE92EB:"));

    const QString program = QStringLiteral(VNT_BINARY_DIR) + QStringLiteral("/bin/vntsimlighting");
    // Each of these option sets must make the program exit with code 2 on its own, instead of
    // starting to serve.
    const QStringList bad[] = {
        {QStringLiteral("--panel"), QStringLiteral("65")},
        {QStringLiteral("--fault"), QStringLiteral("1=sometimes")},
        {QStringLiteral("--output"), QStringLiteral("1-49=1")},
        {QStringLiteral("--input"), QStringLiteral("1-1=4")},
    };
    for (const QStringList& args : bad) {
        QProcess p;
        p.start(program, QStringList{QStringLiteral("--device"), pty_->b()} + args);
        ASSERT_TRUE(p.waitForFinished(5000));
        EXPECT_EQ(p.exitCode(), 2) << args.join(QLatin1Char(' ')).toStdString();
    }
}
