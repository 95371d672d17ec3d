// The serial port on real pseudo-terminals made by socat; the test drives the other side.
#include "ComMain.h"
#include "ComPort.h"
#include "ComportMap.h"
#include "HayesModem.h"
#include "PtyPair.h"
#include "PumpUntil.h"
#include "QtPrinters.h"
#include "SerialDevice.h"
#include "SystemClock.h"
#include "VirtualClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/ioctl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

using namespace vnt;

namespace {

using vnt::test::PumpUntil;

} // namespace

// Each test gets a fresh socat pair: the test holds side b open raw, and the port under test is
// pointed at side a. A failed assertion in SetUp ends the test before its body runs.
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
    // The pattern arrives in three writes, each waited for before the next, so the trigger must
    // carry a partial match across reads. After 5 bytes the data ends in '*', after 6 in '*\r',
    // and only the seventh byte completes '*\r\n'.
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
    // In the expected 13 bytes, '#1b' became the single byte 0x1B, '^M' a carriage return and
    // '#ff' the byte 0xFF, while '#1G' and '^[' arrived as typed.
    ASSERT_TRUE(TypeText(&port_, QStringLiteral("#1bLOGIN^M#ff#1G^[")));
    EXPECT_EQ(pty_->readB(13), QByteArray("\x1bLOGIN\r\xff#1G^["));
}

TEST_F(PtyPort, PacedTypingPausesAfterEveryCharacter) {
    // Virtual time over a real device: the pauses are counted, not slept.
    test::VirtualClock clock;
    ScopedClock guard(clock);
    ASSERT_TRUE(port_.open());
    // The ScopedClock guard installs the virtual clock, so 50 sleptMs means five pauses of 10 ms
    // were counted. Only the four bytes ATZ\r reach side b.
    ASSERT_TRUE(TypeTextPaced(&port_, QStringLiteral("AT$Z^M"), 10));
    EXPECT_EQ(clock.sleptMs(), 50);
    EXPECT_EQ(pty_->readB(4), QByteArray("ATZ\r"));
}

TEST_F(PtyPort, BusyPortIsRefused) {
    ASSERT_TRUE(port_.open());
    TComPort second;
    second.setDevicePath(pty_->a());
    // The second port names the same path while port_ holds it, so its open is refused with the
    // host text. After port_ closes, the same object opens, so nothing of the first open outlives
    // close.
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

namespace {

// Writes programFolder/Options.Ini and installs its [Ports] map; the map goes when it does.
class OptionsFile {
public:
    // Writes the content as Latin-1 into a fresh temporary directory and loads the comport map
    // from that directory. If the file cannot be opened, nothing is written, but the load still
    // runs.
    explicit OptionsFile(const QString& content) {
        QFile ini(dir_.filePath(QStringLiteral("Options.Ini")));
        if (ini.open(QIODevice::WriteOnly)) {
            ini.write(content.toLatin1());
        }
        ini.close();
        LoadComportMapFromOptions(dir_.path());
    }
    // Clearing the map here keeps later tests from resolving COM numbers through this file's
    // entries.
    ~OptionsFile() { SetComportMap({}); }
    OptionsFile(const OptionsFile&) = delete;
    OptionsFile& operator=(const OptionsFile&) = delete;

private:
    QTemporaryDir dir_;
};

} // namespace

TEST(ComportMap, PortsEntriesResolveOrFailNeverFallBack) {
    // COM1 under [MainOptions] is not read as a mapping. The later COM3 and COM03 lines do not
    // replace the first COM3 entry, and COMX and COM0 map nothing.
    OptionsFile options(QStringLiteral("[MainOptions]\r\nCOM1=/dev/null\r\n"
                                       "[Ports]\r\n"
                                       "COM3=/dev/ttyUSB0\r\n"
                                       "com4 = /dev/ttyACM1 \r\n"
                                       "COM5=ttyUSB0\r\n"
                                       "COM6=\r\n"
                                       "COM7=../dev/ttyS0\r\n"
                                       "COM3=/dev/second\r\n"
                                       "COM03=/dev/third\r\n"
                                       "COMX=/dev/ttyUSB9\r\n"
                                       "COM0=/dev/ttyUSB8\r\n"));
    // mapped says whether a [Ports] entry exists for the number, even an unusable one. problem
    // holds why a mapped entry cannot be used; the path is then empty.
    struct Row {
        const char* name;
        int com;
        QString path;
        bool mapped;
        QString problem;
    };
    const Row rows[] = {
        {"absolute_entry", 3, QStringLiteral("/dev/ttyUSB0"), true, {}},
        {"key_any_case_value_trimmed", 4, QStringLiteral("/dev/ttyACM1"), true, {}},
        {"relative_entry",
         5,
         {},
         true,
         QStringLiteral("the [Ports] entry \"ttyUSB0\" is not an absolute device path")},
        {"empty_entry", 6, {}, true, QStringLiteral("the [Ports] entry is empty")},
        {"dotted_relative_entry",
         7,
         {},
         true,
         QStringLiteral("the [Ports] entry \"../dev/ttyS0\" is not an absolute device path")},
        // Only a number without any entry is /dev/ttyS<n-1>; [MainOptions] is no map.
        {"no_entry", 1, QStringLiteral("/dev/ttyS0"), false, {}},
        {"no_entry_high", 9, QStringLiteral("/dev/ttyS8"), false, {}},
        {"no_number", 0, {}, false, {}},
    };
    for (const auto& r : rows) {
        // ComportDevice must give the same path as ResolveComport. For a refused entry that path
        // is empty, so a bad entry never falls back to /dev/ttyS<n-1>.
        const TComportTarget got = ResolveComport(r.com);
        EXPECT_EQ(got.path, r.path) << r.name;
        EXPECT_EQ(got.mapped, r.mapped) << r.name;
        EXPECT_EQ(got.problem, r.problem) << r.name;
        EXPECT_EQ(ComportDevice(r.com), r.path) << r.name;
    }
}

TEST_F(PtyPort, ComNumbersMapThroughThePortsSection) {
    // With COM3 mapped to side a, opening by number uses the mapped path and names it in linkName.
    // ComportAvailable is true before the open and false once this port holds the device.
    OptionsFile options(QStringLiteral("[Ports]\r\nCOM3=%1\r\n").arg(pty_->a()));
    EXPECT_EQ(ComportDevice(3), pty_->a());
    EXPECT_TRUE(TComPort::ComportAvailable(3));
    TComPort byNumber;
    byNumber.setComNumber(3);
    ASSERT_TRUE(byNumber.open()) << byNumber.openError().toStdString();
    EXPECT_TRUE(byNumber.openError().isEmpty());
    EXPECT_EQ(byNumber.linkName(), QStringLiteral("COM3 (%1)").arg(pty_->a()));
    EXPECT_FALSE(TComPort::ComportAvailable(3));
}

// Every open that fails gives the host the one text of the contract and the port's own reason
// naming the device. A number with an entry never opens /dev/ttyS<n-1> instead.
TEST_F(PtyPort, OpenFailuresNameTheDeviceAndTheReason) {
    const QString missing = QDir::temp().filePath(QStringLiteral("no-such-tty-vnt"));
    OptionsFile options(QStringLiteral("[Ports]\r\nCOM2=%1\r\nCOM3=%2\r\nCOM4=ttyUSB0\r\n"
                                       "COM5=\r\nCOM6=/dev/null\r\n")
                            .arg(pty_->a(), missing));
    // COM2 is held by this port: a second open is refused.
    port_.setDevicePath({});
    // Clearing the device path first leaves the COM number to choose the device, so COM2 resolves
    // to side a through the map.
    port_.setComNumber(2);
    ASSERT_TRUE(port_.open()) << port_.openError().toStdString();
    struct Row {
        const char* name;
        int com;
        QString openError;
    };
    // Each row fails a different way: COM2 is held by port_, COM3's path does not exist, COM4 and
    // COM5 are unusable entries reported without a device, and /dev/null opens but is not a
    // terminal. COM200 has no entry and falls to /dev/ttyS199 (200 minus 1), which is absent.
    const Row rows[] = {
        {"busy", 2, QStringLiteral("COM2 (%1): in use by another program").arg(pty_->a())},
        {"missing_path", 3, QStringLiteral("COM3 (%1): no such device").arg(missing)},
        {"relative_entry", 4,
         QStringLiteral("COM4: the [Ports] entry \"ttyUSB0\" is not an absolute device path")},
        {"empty_entry", 5, QStringLiteral("COM5: the [Ports] entry is empty")},
        {"not_a_terminal", 6, QStringLiteral("COM6 (/dev/null): not a serial device")},
        {"no_entry_default_missing", 200, QStringLiteral("COM200 (/dev/ttyS199): no such device")},
    };
    for (const auto& r : rows) {
        TComPort p;
        p.setComNumber(r.com);
        EXPECT_FALSE(p.open()) << r.name;
        EXPECT_FALSE(p.isOpen()) << r.name;
        EXPECT_EQ(p.errorString(), ComportUnavailableText()) << r.name;
        EXPECT_EQ(p.openError(), r.openError) << r.name;
        // ComportAvailable has to agree with the failed open for every row, including the number
        // port_ already holds.
        EXPECT_FALSE(TComPort::ComportAvailable(r.com)) << r.name;
    }
    // The reason goes with the next open that succeeds.
    port_.close();
    TComPort again;
    again.setComNumber(2);
    EXPECT_FALSE(TComPort::ComportAvailable(200));
    // Only after port_ closes can a new port open COM2. Its openError is then empty, even though
    // ports on this number failed before.
    ASSERT_TRUE(again.open());
    EXPECT_TRUE(again.openError().isEmpty());
}

TEST(SerialOpenFailure, ErrnoBecomesTheOperatorsReason) {
    // A device its group may read and write: a permission error names that group.
    QTemporaryDir dir;
    const QString groupDevice = dir.filePath(QStringLiteral("group-rw"));
    QFile file(groupDevice);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Mode 0660 gives the file's group read and write. That is the case where OpenFailureText adds
    // the group hint to EACCES.
    ASSERT_EQ(::chmod(groupDevice.toLocal8Bit().constData(), 0660), 0);
    struct stat st {};
    ASSERT_EQ(::stat(groupDevice.toLocal8Bit().constData(), &st), 0);
    // The expected group name is read back from the file's own gid through stat, so the row
    // matches whichever group the file was created with.
    const group* g = ::getgrgid(st.st_gid);
    ASSERT_NE(g, nullptr);
    const QString groupName = QString::fromLocal8Bit(g->gr_name);
    struct Row {
        const char* name;
        int error;
        QString path;
        QString text;
    };
    // ENOENT and ENXIO share one text, and so do EBUSY and EWOULDBLOCK. For EACCES, a path that
    // does not exist gets the plain text, so the group hint depends on the path's own mode and
    // group.
    const Row rows[] = {
        {"missing", ENOENT, {}, QStringLiteral("no such device")},
        {"unplugged", ENXIO, {}, QStringLiteral("no such device")},
        {"busy", EBUSY, {}, QStringLiteral("in use by another program")},
        {"locked", EWOULDBLOCK, {}, QStringLiteral("in use by another program")},
        {"not_a_terminal", ENOTTY, {}, QStringLiteral("not a serial device")},
        {"denied_no_group_access", EACCES, QStringLiteral("/nonexistent-vnt"),
         QStringLiteral("permission denied")},
        {"denied_group_access", EACCES, groupDevice,
         QStringLiteral("permission denied; the driver's user must be in the %1 group")
             .arg(groupName)},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(TSerialDevice::OpenFailureText(r.error, r.path), r.text) << r.name;
    }
}

// A device the driver's user may not open. As root permissions do not hold, so the open runs
// in a child process that has given up root for the unprivileged "nobody" user.
TEST_F(PtyPort, PermissionDeniedIsNamed) {
    // The canonical path of side a is the real pty node. It is what the [Ports] entry holds and
    // what the expected reason names.
    const QString device = QFileInfo(pty_->a()).canonicalFilePath();
    ASSERT_FALSE(device.isEmpty());
    const QByteArray native = device.toLocal8Bit();
    struct stat before {};
    ASSERT_EQ(::stat(native.constData(), &before), 0);
    // Mode 0 removes every permission. The bits saved in before are restored after the open, in
    // either branch, and before any skip.
    ASSERT_EQ(::chmod(native.constData(), 0), 0);
    OptionsFile options(QStringLiteral("[Ports]\r\nCOM5=%1\r\n").arg(device));
    // Joins opened or refused, the host text and the port's own reason with '|', so one string
    // carries the whole outcome, including back through a pipe from a child process.
    auto openAsThisUser = [] {
        TComPort p;
        p.setComNumber(5);
        const bool opened = p.open();
        return QStringLiteral("%1|%2|%3")
            .arg(opened ? QStringLiteral("opened") : QStringLiteral("refused"), p.errorString(),
                 p.openError());
    };
    QString outcome;
    if (::geteuid() != 0) {
        outcome = openAsThisUser();
    } else {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child drops supplementary groups before setgid and setuid, because setgroups needs
        // root, which setuid gives up. Any failure sends 'skip' instead of an outcome.
        if (child == 0) {
            ::close(fds[0]);
            QByteArray answer;
            const passwd* nobody = ::getpwnam("nobody");
            if (nobody == nullptr || ::setgroups(0, nullptr) != 0 ||
                ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
                answer = "skip";
            } else {
                answer = openAsThisUser().toUtf8();
            }
            // The answer is written in one call, and _exit ends the child without running the
            // parent's destructors or the test framework's exit handlers.
            [[maybe_unused]] const ssize_t n =
                ::write(fds[1], answer.constData(), static_cast<size_t>(answer.size()));
            ::_exit(0);
        }
        ::close(fds[1]);
        QByteArray answer;
        char buf[512];
        ssize_t n = 0;
        // The read loop reaches end of file only because the parent closed its own write end. The
        // child's write end closes when it exits.
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
            answer.append(buf, static_cast<qsizetype>(n));
        }
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        outcome = QString::fromUtf8(answer);
    }
    ::chmod(native.constData(), before.st_mode & 07777);
    // A refused user lookup or identity change in the child becomes a skip rather than a failure,
    // since no non-root open was tried.
    if (outcome == QStringLiteral("skip")) {
        GTEST_SKIP() << "running as root and could not become the user nobody to be refused";
    }
    EXPECT_EQ(outcome, QStringLiteral("refused|%1|COM5 (%2): permission denied")
                           .arg(ComportUnavailableText(), device));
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
    // wantDataBits and wantParity are what the pty reports back. Every row reads back 8 data bits
    // and no parity, even where odd or even parity was asked.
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
        // skippedSettings is empty exactly when 8 data bits and no parity were asked. So the odd,
        // even and 7E1 rows must each record a skip while still opening.
        EXPECT_EQ(p.skippedSettings().isEmpty(), r.dataBits == 8 && r.parity == TParity::None)
            << r.name;
        // Changing the rate of an open port reaches the device.
        ASSERT_TRUE(p.setBaudRate(1200)) << r.name;
        EXPECT_EQ(p.deviceSettings().baudRate, 1200) << r.name;
        // 12345 is refused by setBaudRate, and the device keeps the 1200 set just before.
        EXPECT_FALSE(p.setBaudRate(12345)) << r.name;
        EXPECT_EQ(p.deviceSettings().baudRate, 1200) << r.name;
    }
}

TEST_F(PtyPort, LinesReadOffAndNothingFails) {
    ASSERT_TRUE(port_.open());
    // On a pty the RTS, DTR and RS-485 requests leave lineStates at its default and rs485InKernel
    // false. Data still reaches side b afterwards.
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
    // Destroying the PtyPair closes side b and stops socat, which takes away the far end of side
    // a. The port must notice this, emit linkLost and close itself.
    pty_.reset();
    EXPECT_TRUE(PumpUntil([&] { return lost; }, 3000));
    EXPECT_FALSE(port_.isOpen());
}

TEST_F(PtyPort, HangUpAgainstTheSimulatedModemProgram) {
    const QString program = QStringLiteral(VNT_BINARY_DIR) + QStringLiteral("/bin/vntsimmodem");
    ASSERT_TRUE(QFile::exists(program));
    // The test gives up its own descriptor on side b, so it no longer reads bytes meant for the
    // simulated modem program.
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
    // Up to three dials, each pumped for up to 8 s, cover the program still opening its side when
    // the first init is sent. A dial refused outright fails the test at once.
    for (int attempt = 0; attempt < 3 && !connected; ++attempt) {
        ASSERT_TRUE(modem.dial());
        PumpUntil([&] { return !modem.isDialing(); }, 8000);
        connected = modem.isConnected();
    }
    ASSERT_TRUE(connected) << modem.lastError().toStdString();
    QByteArray got;
    QObject::connect(&port_, &TComPort::dataAvailable, [&](const QByteArray& d) { got += d; });
    port_.write("echo me");
    // Seeing 'echo me' come back shows the link is in data mode before the hang-up is tried.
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

// A pseudo-terminal made in this process: the test writes the master side and watches the
// slave's input queue through its own descriptor, while the device under test opens the slave
// by its name.
class PtyThreshold : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        // The master is non-blocking, so send never stalls the test. grantpt and unlockpt must
        // both succeed before the slave's name can be opened.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        path_ = QString::fromLocal8Bit(::ptsname(master_));
        // The test's own slave descriptor is used only to count queued bytes and to poll. Reading
        // from it would take bytes meant for the device under test.
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(slave_, 0);
        dev_ = std::make_unique<TSerialDevice>(path_);
        QString error;
        ASSERT_TRUE(dev_->open(&error)) << error.toStdString();
        ASSERT_TRUE(dev_->applySettings(TPortSettings{}, &error)) << error.toStdString();
        // batches_ counts deliveries, so a test can tell one delivery of five bytes from several
        // smaller ones.
        QObject::connect(dev_.get(), &TPortDevice::dataReceived, [this](const QByteArray& d) {
            got_ += d;
            ++batches_;
        });
        QObject::connect(dev_.get(), &TPortDevice::linkLost, [this] { lost_ = true; });
    }
    void TearDown() override {
        dev_.reset();
        if (slave_ >= 0) {
            ::close(slave_);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    void send(const QByteArray& bytes) {
        ASSERT_EQ(::write(master_, bytes.constData(), static_cast<size_t>(bytes.size())),
                  bytes.size());
    }
    int waiting() const {
        int n = 0;
        ::ioctl(slave_, FIONREAD, &n);
        return n;
    }
    // Handles events until the slave holds n unread bytes; a short ticker looks at the queue,
    // which wakes nobody by itself below the threshold.
    bool waitForWaiting(int n) {
        Timer ticker([] {});
        ticker.start(2);
        return PumpUntil([&] { return waiting() >= n; }, 3000);
    }
    bool slavePollsReadable() const {
        pollfd p{slave_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
    }

    int master_ = -1;
    int slave_ = -1;
    QString path_;
    std::unique_ptr<TSerialDevice> dev_;
    QByteArray got_;
    int batches_ = 0;
    bool lost_ = false;
};

TEST_F(PtyThreshold, WakesOnlyOnceTheThresholdIsIn) {
    dev_->setReadThreshold(5);
    EXPECT_EQ(dev_->readThreshold(), 5);
    send("\x01\x03\x02");
    ASSERT_TRUE(waitForWaiting(3)) << "the device took bytes below its threshold";
    // Three bytes wait, yet the slave does not poll readable, because the device's threshold of 5
    // also holds back readiness on this second descriptor.
    EXPECT_FALSE(slavePollsReadable());
    QCoreApplication::processEvents();
    EXPECT_TRUE(got_.isEmpty());
    // The zero byte needs the explicit length of 2. The fifth byte reaches the threshold, and all
    // five arrive in a single batch.
    send(QByteArray("\x00\x07", 2));
    ASSERT_TRUE(PumpUntil([&] { return got_.size() == 5; }, 3000));
    EXPECT_EQ(got_, QByteArray("\x01\x03\x02\x00\x07", 5));
    EXPECT_EQ(batches_, 1);
}

TEST_F(PtyThreshold, ReadPendingTakesWhatIsBelowTheThreshold) {
    dev_->setReadThreshold(8);
    send("\x05\x83");
    ASSERT_TRUE(waitForWaiting(2));
    EXPECT_TRUE(got_.isEmpty());
    // readPending takes the two bytes below the threshold of 8 in one delivery and leaves the
    // queue empty.
    dev_->readPending();
    EXPECT_EQ(got_, QByteArray("\x05\x83", 2));
    EXPECT_EQ(waiting(), 0);
    // Nothing waiting: nothing delivered, and the link stays.
    dev_->readPending();
    EXPECT_EQ(batches_, 1);
    EXPECT_FALSE(lost_);
    EXPECT_TRUE(dev_->isOpen());
}

TEST_F(PtyThreshold, HangUpWakesTheReaderBelowTheThreshold) {
    // One byte never meets a threshold of 200. Closing the master hangs up the slave, and the
    // device must report the lost link anyway.
    dev_->setReadThreshold(200);
    send("\x01");
    ASSERT_TRUE(waitForWaiting(1));
    ::close(master_);
    master_ = -1;
    EXPECT_TRUE(PumpUntil([&] { return lost_; }, 3000));
}

TEST_F(PtyThreshold, BackToEveryByteAfterResetAndNewSettings) {
    struct Case {
        const char* name;
        // Each reset, either threshold 0 or a new applySettings, must bring readThreshold back to
        // 0. After that a single byte is delivered on its own.
        std::function<void(TSerialDevice&)> reset;
    };
    const Case cases[] = {
        {"threshold 0", [](TSerialDevice& d) { d.setReadThreshold(0); }},
        {"new settings",
         [](TSerialDevice& d) {
             QString error;
             TPortSettings s;
             s.baudRate = 19200;
             ASSERT_TRUE(d.applySettings(s, &error)) << error.toStdString();
         }},
    };
    for (const Case& c : cases) {
        got_.clear();
        dev_->setReadThreshold(6);
        c.reset(*dev_);
        EXPECT_EQ(dev_->readThreshold(), 0) << c.name;
        send("Z");
        EXPECT_TRUE(PumpUntil([&] { return got_ == "Z"; }, 3000)) << c.name;
    }
}

TEST_F(PtyThreshold, ComPortPassesTheThresholdOn) {
    TComPort port;
    port.setDevicePath(path_);
    dev_.reset(); // the port opens the slave itself
    EXPECT_EQ(port.readThreshold(), 0);
    port.setReadThreshold(4); // closed: nothing to set
    ASSERT_TRUE(port.open()) << port.errorString().toStdString();
    // The threshold set while closed is not kept: after open it reads 0, so it has to be set again
    // on the open port.
    EXPECT_EQ(port.readThreshold(), 0);
    QByteArray in;
    QObject::connect(&port, &TComPort::dataAvailable, [&](const QByteArray& d) { in += d; });
    port.setReadThreshold(4);
    EXPECT_EQ(port.readThreshold(), 4);
    send("abc");
    ASSERT_TRUE(waitForWaiting(3));
    EXPECT_TRUE(in.isEmpty());
    // readPending on the port delivers the three bytes below the threshold of 4 and counts them in
    // rxCount.
    port.readPending();
    EXPECT_EQ(in, QByteArray("abc"));
    EXPECT_EQ(port.rxCount(), 3);
}
