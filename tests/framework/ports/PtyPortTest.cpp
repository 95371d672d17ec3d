// The serial port on real pseudo-terminals made by socat; the test drives the other side.
#include "ComMain.h"
#include "ComPort.h"
#include "ComportMap.h"
#include "HayesModem.h"
#include "PtyPair.h"
#include "SerialDevice.h"
#include "SystemClock.h"
#include "VirtualClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include "PumpUntil.h"

#include <gtest/gtest.h>

using namespace vnt;

namespace {

using vnt::test::PumpUntil;

} // namespace

class PtyPort : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        pty_ = std::make_unique<PtyPair>();
        ASSERT_TRUE(pty_->ok()) << "socat did not make the pseudo-terminals";
        ASSERT_TRUE(pty_->openB());
        port_.setDevicePath(pty_->a());
    }
    std::unique_ptr<PtyPair> pty_;
    TComPort port_;
};

TEST_F(PtyPort, TriggerMatchesAcrossChunkBoundaries) {
    ASSERT_TRUE(port_.open()) << port_.errorString().toStdString();
    const int h = ArmTrigger(&port_, QStringLiteral("*\r\n"));
    ASSERT_NE(h, 0);
    QByteArray got;
    QObject::connect(&port_, &TComPort::dataAvailable, [&](const QByteArray& d) { got += d; });
    pty_->writeB("00A1*");
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 5; }, 3000));
    EXPECT_FALSE(port_.triggerFired(h));
    pty_->writeB("\r");
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 6; }, 3000)) << got.toHex().toStdString();
    EXPECT_FALSE(port_.triggerFired(h));
    pty_->writeB("\n");
    EXPECT_TRUE(PumpUntil([&] { return port_.triggerFired(h); }, 3000));
    EXPECT_EQ(got, QByteArray("00A1*\r\n"));
    EXPECT_EQ(port_.rxCount(), 7);
}

TEST_F(PtyPort, CodedTextArrivesAsExactBytes) {
    ASSERT_TRUE(port_.open());
    ASSERT_TRUE(TypeText(&port_, QStringLiteral("#1bLOGIN^M#ff#1G^[")));
    EXPECT_EQ(pty_->readB(13), QByteArray("\x1bLOGIN\r\xff#1G^["));
}

TEST_F(PtyPort, PacedTypingPausesAfterEveryCharacter) {
    // Virtual time over a real device: the pauses are counted, not slept.
    test::VirtualClock clock;
    ScopedClock guard(clock);
    ASSERT_TRUE(port_.open());
    ASSERT_TRUE(TypeTextPaced(&port_, QStringLiteral("AT$Z^M"), 10));
    EXPECT_EQ(clock.sleptMs(), 50);
    EXPECT_EQ(pty_->readB(4), QByteArray("ATZ\r"));
}

TEST_F(PtyPort, BusyPortIsRefused) {
    ASSERT_TRUE(port_.open());
    TComPort second;
    second.setDevicePath(pty_->a());
    EXPECT_FALSE(second.open());
    EXPECT_EQ(second.errorString(),
              QStringLiteral("Specified comport is not available or already in use."));
    port_.close();
    EXPECT_TRUE(second.open());
}

TEST_F(PtyPort, MissingPortIsRefused) {
    TComPort missing;
    missing.setDevicePath(QDir::temp().filePath(QStringLiteral("no-such-tty-vnt")));
    EXPECT_FALSE(missing.open());
    EXPECT_EQ(missing.errorString(), ComportUnavailableText());
}

TEST_F(PtyPort, ComNumbersMapThroughThePortsSection) {
    QTemporaryDir home;
    QFile ini(home.filePath(QStringLiteral("Options.Ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(
        QStringLiteral("[MainOptions]\r\nCOM3=/dev/null\r\n[Ports]\r\nCOM3=%1\r\nCOM4=relative\r\n")
            .arg(pty_->a())
            .toLatin1());
    ini.close();
    LoadComportMapFromOptions(home.path());
    EXPECT_EQ(ComportDevice(3), pty_->a());
    EXPECT_EQ(ComportDevice(4), QStringLiteral("/dev/ttyS3"));
    EXPECT_EQ(ComportDevice(1), QStringLiteral("/dev/ttyS0"));
    EXPECT_TRUE(TComPort::ComportAvailable(3));
    TComPort byNumber;
    byNumber.setComNumber(3);
    ASSERT_TRUE(byNumber.open());
    EXPECT_FALSE(TComPort::ComportAvailable(3));
    SetComportMap({});
}

TEST_F(PtyPort, SettingsReadBackFromTheDevice) {
    struct Row {
        const char* name;
        int baud;
        int dataBits;
        TParity parity;
        int stopBits;
        bool hardware;
        int wantDataBits;
        TParity wantParity;
    };
    const Row rows[] = {
        {"rtu_38400_8n2", 38400, 8, TParity::None, 2, false, 8, TParity::None},
        {"lighting_9600_8n1", 9600, 8, TParity::None, 1, false, 8, TParity::None},
        {"odd_19200_skipped", 19200, 8, TParity::Odd, 1, false, 8, TParity::None},
        {"even_115200_rtscts", 115200, 8, TParity::Even, 1, true, 8, TParity::None},
        // A pseudo-terminal has no line framing: the kernel refuses 7 data bits and parity.
        // Such settings are skipped and noted, and the open still succeeds.
        {"ascii_7e1_skipped", 9600, 7, TParity::Even, 1, false, 8, TParity::None},
    };
    for (const auto& r : rows) {
        TComPort p;
        p.setDevicePath(pty_->a());
        p.setBaudRate(r.baud);
        p.setDataBits(r.dataBits);
        p.setParity(r.parity);
        p.setStopBits(r.stopBits);
        p.setHardwareFlow(r.hardware);
        ASSERT_TRUE(p.open()) << r.name << ": " << p.errorString().toStdString();
        const TPortSettings got = p.deviceSettings();
        EXPECT_EQ(got.baudRate, r.baud) << r.name;
        EXPECT_EQ(got.dataBits, r.wantDataBits) << r.name;
        EXPECT_EQ(got.parity, r.wantParity) << r.name;
        EXPECT_EQ(got.stopBits, r.stopBits) << r.name;
        EXPECT_EQ(got.hardwareFlow, r.hardware) << r.name;
        EXPECT_EQ(p.skippedSettings().isEmpty(), r.dataBits == 8 && r.parity == TParity::None)
            << r.name;
        // Changing the rate of an open port reaches the device.
        ASSERT_TRUE(p.setBaudRate(1200)) << r.name;
        EXPECT_EQ(p.deviceSettings().baudRate, 1200) << r.name;
        EXPECT_FALSE(p.setBaudRate(12345)) << r.name;
        EXPECT_EQ(p.deviceSettings().baudRate, 1200) << r.name;
    }
}

TEST_F(PtyPort, LinesReadOffAndNothingFails) {
    ASSERT_TRUE(port_.open());
    port_.setRts(true);
    port_.setDtr(false);
    port_.setRs485(true);
    EXPECT_FALSE(port_.rs485InKernel());
    EXPECT_EQ(port_.lineStates(), TLineStates{});
    port_.write("x");
    EXPECT_EQ(pty_->readB(1), QByteArray("x"));
}

TEST_F(PtyPort, FarEndGoneClosesThePort) {
    ASSERT_TRUE(port_.open());
    bool lost = false;
    QObject::connect(&port_, &TComPort::linkLost, [&] { lost = true; });
    pty_.reset();
    EXPECT_TRUE(PumpUntil([&] { return lost; }, 3000));
    EXPECT_FALSE(port_.isOpen());
}

TEST_F(PtyPort, HangUpAgainstTheSimulatedModemProgram) {
    const QString program = QStringLiteral(VNT_BINARY_DIR) + QStringLiteral("/bin/vntsimmodem");
    ASSERT_TRUE(QFile::exists(program));
    pty_->closeB();
    QProcess sim;
    sim.start(program, {QStringLiteral("--device"), pty_->b(), QStringLiteral("--number"),
                        QStringLiteral("5551234=echo"), QStringLiteral("--answer-ms"),
                        QStringLiteral("100")});
    ASSERT_TRUE(sim.waitForStarted(5000));
    ASSERT_TRUE(port_.open());
    THayesModem modem(&port_);
    modem.setPhoneNumber(QStringLiteral("5551234"));
    modem.setInitString(QStringLiteral("ATV1Q0&C1&D2"));
    modem.setInitTimeoutMs(3000);
    modem.setDialTimeoutMs(3000);
    // The program needs a moment to open its side; the first init may go unheard.
    bool connected = false;
    for (int attempt = 0; attempt < 3 && !connected; ++attempt) {
        ASSERT_TRUE(modem.dial());
        PumpUntil([&] { return !modem.isDialing(); }, 8000);
        connected = modem.isConnected();
    }
    ASSERT_TRUE(connected) << modem.lastError().toStdString();
    QByteArray got;
    QObject::connect(&port_, &TComPort::dataAvailable, [&](const QByteArray& d) { got += d; });
    port_.write("echo me");
    ASSERT_TRUE(PumpUntil([&] { return got.contains("echo me"); }, 3000));
    got.clear();
    // The escape and ATH put the modem back in command mode: ATH is echoed and answered OK.
    ASSERT_TRUE(modem.hangUp());
    ASSERT_TRUE(PumpUntil([&] { return got.contains("OK\r\n"); }, 3000));
    EXPECT_TRUE(got.contains("ATH\r")) << got.toStdString();
    EXPECT_FALSE(got.contains("+++")) << "the escape was echoed as data";
    // In command mode again: a plain AT is answered, not echoed by the remote device.
    got.clear();
    port_.write("AT\r");
    EXPECT_TRUE(PumpUntil([&] { return got.contains("OK"); }, 3000));
    sim.terminate();
    sim.waitForFinished(3000);
}
