#include "SerialDevice.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace vnt {

struct TSerialDevice::Saved {
    termios attrs{};
    // The settings in force, so that a change of the read threshold costs one call.
    termios live{};
    bool liveKnown = false;
};

namespace {

struct BaudEntry {
    int baud;
    speed_t speed;
};

constexpr BaudEntry kBauds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool speedFor(int baud, speed_t* speed) {
    for (const auto& e : kBauds) {
        if (e.baud == baud) {
            *speed = e.speed;
            return true;
        }
    }
    return false;
}

int baudFor(speed_t speed) {
    for (const auto& e : kBauds) {
        if (e.speed == speed) {
            return e.baud;
        }
    }
    return 0;
}

tcflag_t sizeFlag(int bits) {
    switch (bits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

// tcsetattr(TCSANOW) in one call. The C library wraps TCSETS in a read before and a read-back
// after (for the checks of new framing); a change of VMIN alone needs neither, and an exchange
// changes it a few times. Where the library's termios starts with the kernel's, the kernel
// takes it as it is.
bool setAttrsNow(int fd, const termios& t) {
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
    return ::ioctl(fd, TCSETS, &t) == 0;
#else
    return tcsetattr(fd, TCSANOW, &t) == 0;
#endif
}

// Unix98 pseudo-terminal slaves use majors 136..143.
bool isPtySlave(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    const unsigned int m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

void fill(termios& t, const TPortSettings& s, speed_t speed) {
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD | sizeFlag(s.dataBits);
    switch (s.parity) {
    case TParity::None:
        break;
    case TParity::Odd:
        t.c_cflag |= PARENB | PARODD;
        break;
    case TParity::Even:
        t.c_cflag |= PARENB;
        break;
    case TParity::Mark:
        t.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case TParity::Space:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    }
    if (s.stopBits == 2) {
        t.c_cflag |= CSTOPB;
    }
    if (s.hardwareFlow) {
        t.c_cflag |= CRTSCTS;
    }
    // Output XON/XOFF is handled by the port itself (its state is reported to the windows);
    // the kernel only sends XOFF/XON when its receive buffer fills.
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (s.softwareFlowIn) {
        t.c_iflag |= IXOFF;
    }
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
}

TPortSettings decode(const termios& t) {
    TPortSettings s;
    s.baudRate = baudFor(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5:
        s.dataBits = 5;
        break;
    case CS6:
        s.dataBits = 6;
        break;
    case CS7:
        s.dataBits = 7;
        break;
    default:
        s.dataBits = 8;
        break;
    }
    if ((t.c_cflag & PARENB) == 0) {
        s.parity = TParity::None;
    } else if ((t.c_cflag & CMSPAR) != 0) {
        s.parity = (t.c_cflag & PARODD) != 0 ? TParity::Mark : TParity::Space;
    } else {
        s.parity = (t.c_cflag & PARODD) != 0 ? TParity::Odd : TParity::Even;
    }
    s.stopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
    s.hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
    s.softwareFlowIn = (t.c_iflag & IXOFF) != 0;
    return s;
}

QString parityName(TParity p) {
    switch (p) {
    case TParity::None:
        return QStringLiteral("no parity");
    case TParity::Odd:
        return QStringLiteral("odd parity");
    case TParity::Even:
        return QStringLiteral("even parity");
    case TParity::Mark:
        return QStringLiteral("mark parity");
    case TParity::Space:
        return QStringLiteral("space parity");
    }
    return {};
}

} // namespace

TSerialDevice::TSerialDevice(QString path, QObject* parent)
    : TPortDevice(parent), path_(std::move(path)) {}

TSerialDevice::~TSerialDevice() {
    close();
}

QString TSerialDevice::OpenFailureText(int error, const QString& path) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
        return QStringLiteral("no such device");
    case EACCES:
    case EPERM: {
        // Serial devices are read and written by their group (dialout on Debian): name it
        // when the device gives its group that access.
        struct stat st {};
        if (::stat(path.toLocal8Bit().constData(), &st) == 0 &&
            (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
            if (const group* g = ::getgrgid(st.st_gid); g != nullptr && g->gr_name != nullptr) {
                return QStringLiteral("permission denied; the driver's user must be in the %1 "
                                      "group")
                    .arg(QString::fromLocal8Bit(g->gr_name));
            }
        }
        return QStringLiteral("permission denied");
    }
    case EBUSY:
    case EWOULDBLOCK:
        return QStringLiteral("in use by another program");
    case ENOTTY:
    case EISDIR:
        return QStringLiteral("not a serial device");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

bool TSerialDevice::open(QString* error) {
    close();
    failure_.clear();
    const QByteArray native = path_.toLocal8Bit();
    const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failure_ = OpenFailureText(errno, path_);
        *error = ComportUnavailableText();
        return false;
    }
    // TIOCEXCL keeps out later openers that are not privileged; the lock keeps out everyone
    // else, including a second port of this process.
    int why = 0;
    if (!isatty(fd)) {
        why = ENOTTY;
    } else if (::ioctl(fd, TIOCEXCL) != 0) {
        why = errno;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        why = errno == EWOULDBLOCK ? EBUSY : errno;
    }
    if (why != 0) {
        ::close(fd);
        failure_ = OpenFailureText(why, path_);
        *error = ComportUnavailableText();
        return false;
    }
    fd_ = fd;
    pty_ = isPtySlave(fd);
    threshold_ = 0;
    skipped_.clear();
    saved_ = std::make_unique<Saved>();
    if (tcgetattr(fd_, &saved_->attrs) != 0) {
        saved_.reset();
    }
    readNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(readNotifier_.get(), &QSocketNotifier::activated, this, [this] { onReadable(); });
    writeNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_.get(), &QSocketNotifier::activated, this, [this] { onWritable(); });
    return true;
}

void TSerialDevice::close() {
    readNotifier_.reset();
    writeNotifier_.reset();
    if (fd_ >= 0) {
        if (saved_) {
            tcsetattr(fd_, TCSANOW, &saved_->attrs);
        }
        ::ioctl(fd_, TIOCNXCL);
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
    saved_.reset();
}

bool TSerialDevice::applySettings(const TPortSettings& wanted, QString* error) {
    if (fd_ < 0) {
        *error = QStringLiteral("Port is not open.");
        return false;
    }
    if (saved_) {
        saved_->liveKnown = false;
    }
    speed_t speed = B9600;
    if (!speedFor(wanted.baudRate, &speed)) {
        *error = QStringLiteral("Baud rate %1 is not supported.").arg(wanted.baudRate);
        return false;
    }
    termios t{};
    if (tcgetattr(fd_, &t) != 0) {
        *error = QStringLiteral("Could not read the settings of %1.").arg(path_);
        return false;
    }
    // A pseudo-terminal has no line, so framing means nothing to it and the kernel refuses
    // some of it (7 data bits). Such settings are dropped one by one and noted; on a real
    // device every refused setting fails the call.
    TPortSettings trial = wanted;
    QStringList skipped;
    for (int round = 0; round < 4; ++round) {
        termios next = t;
        fill(next, trial, speed);
        const bool set = tcsetattr(fd_, TCSANOW, &next) == 0;
        termios now{};
        tcgetattr(fd_, &now);
        const TPortSettings got = decode(now);
        const bool same = set && got.dataBits == trial.dataBits && got.parity == trial.parity &&
                          got.stopBits == trial.stopBits && got.baudRate == trial.baudRate;
        if (same) {
            threshold_ = 0; // the settings read every byte
            if (saved_) {
                saved_->live = now;
                saved_->liveKnown = true;
            }
            skipped_ = skipped.join(QStringLiteral(", "));
            return true;
        }
        if (!pty_) {
            *error = QStringLiteral("Could not set %1 baud, %2 data bits, %3, %4 stop bits on %5.")
                         .arg(wanted.baudRate)
                         .arg(wanted.dataBits)
                         .arg(parityName(wanted.parity))
                         .arg(wanted.stopBits)
                         .arg(path_);
            return false;
        }
        if (trial.dataBits != 8) {
            skipped << QStringLiteral("%1 data bits").arg(trial.dataBits);
            trial.dataBits = 8;
        } else if (trial.parity != TParity::None) {
            skipped << parityName(trial.parity);
            trial.parity = TParity::None;
        } else if (trial.stopBits != 1) {
            skipped << QStringLiteral("%1 stop bits").arg(trial.stopBits);
            trial.stopBits = 1;
        } else {
            break;
        }
    }
    *error = QStringLiteral("Could not set the line settings of %1.").arg(path_);
    return false;
}

TPortSettings TSerialDevice::readBack() const {
    termios t{};
    if (fd_ < 0 || tcgetattr(fd_, &t) != 0) {
        return {};
    }
    return decode(t);
}

qint64 TSerialDevice::write(const char* data, qint64 size) {
    if (fd_ < 0 || size <= 0) {
        return 0;
    }
    const ssize_t n = ::write(fd_, data, static_cast<size_t>(size));
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) {
            writeNotifier_->setEnabled(true);
            return 0;
        }
        emit linkLost(QStringLiteral("Write to %1 failed: %2")
                          .arg(path_, QString::fromLocal8Bit(std::strerror(errno))));
        return 0;
    }
    if (n < size) {
        writeNotifier_->setEnabled(true);
    }
    return n;
}

void TSerialDevice::onWritable() {
    writeNotifier_->setEnabled(false);
    emit readyForOutput();
}

qint64 TSerialDevice::pendingOutput() const {
    int n = 0;
    if (fd_ < 0 || ::ioctl(fd_, TIOCOUTQ, &n) != 0) {
        return 0;
    }
    return n;
}

void TSerialDevice::setReadThreshold(int bytes) {
    const int wanted = std::clamp(bytes, 0, 255);
    if (fd_ < 0 || wanted == threshold_ || (wanted <= 1 && threshold_ <= 1)) {
        return;
    }
    termios t{};
    if (saved_ && saved_->liveKnown) {
        t = saved_->live;
    } else if (tcgetattr(fd_, &t) != 0) {
        return;
    }
    t.c_cc[VMIN] = static_cast<cc_t>(wanted);
    t.c_cc[VTIME] = 0;
    if (setAttrsNow(fd_, t)) {
        threshold_ = wanted;
        if (saved_) {
            saved_->live = t;
            saved_->liveKnown = true;
        }
    }
}

void TSerialDevice::readPending() {
    // Below the threshold the notifier stays quiet; at 0 or 1 it has delivered everything.
    if (fd_ < 0 || threshold_ <= 1) {
        return;
    }
    // Only the bytes: a hang-up or a failing device wakes the read notifier, which reports the
    // loss from the event loop as always rather than from inside the caller's wait.
    char buf[4096];
    QByteArray got;
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<qsizetype>(n));
        if (got.size() >= 16384) {
            break;
        }
    }
    if (!got.isEmpty()) {
        emit dataReceived(got);
    }
}

void TSerialDevice::onReadable() {
    char buf[4096];
    QByteArray got;
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<qsizetype>(n));
            if (got.size() >= 16384) {
                break;
            }
            continue;
        }
        // With VMIN and VTIME at 0 a terminal answers 0 when nothing is waiting; that is no
        // end of file. A device that went away answers EIO (or another error).
        if (n == 0 && !got.isEmpty()) {
            break;
        }
        if (n == 0) {
            // Woken with nothing to read: a hung-up line (the far end of a pseudo-terminal
            // closed) says so with POLLHUP; anything else was a spurious wake-up.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLHUP | POLLERR)) == 0) {
                break;
            }
        } else if (errno == EAGAIN || errno == EINTR) {
            break;
        }
        if (!got.isEmpty()) {
            emit dataReceived(got);
        }
        readNotifier_->setEnabled(false);
        emit linkLost(QStringLiteral("The device %1 is gone.").arg(path_));
        return;
    }
    if (!got.isEmpty()) {
        emit dataReceived(got);
    }
}

TLineStates TSerialDevice::lineStates() const {
    TLineStates s;
    int bits = 0;
    if (fd_ < 0 || pty_ || ::ioctl(fd_, TIOCMGET, &bits) != 0) {
        return s;
    }
    s.cts = (bits & TIOCM_CTS) != 0;
    s.dsr = (bits & TIOCM_DSR) != 0;
    s.dcd = (bits & TIOCM_CAR) != 0;
    s.ri = (bits & TIOCM_RNG) != 0;
    return s;
}

bool TSerialDevice::setModemLine(int line, bool on) {
    if (fd_ < 0 || pty_) {
        return false;
    }
    return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

bool TSerialDevice::setRts(bool on) {
    return setModemLine(TIOCM_RTS, on);
}

bool TSerialDevice::setDtr(bool on) {
    return setModemLine(TIOCM_DTR, on);
}

bool TSerialDevice::setRs485(bool on) {
    if (fd_ < 0 || pty_) {
        return false;
    }
    serial_rs485 conf{};
    if (::ioctl(fd_, TIOCGRS485, &conf) != 0) {
        return false;
    }
    if (on) {
        conf.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        conf.flags &= ~static_cast<__u32>(SER_RS485_RTS_AFTER_SEND);
    } else {
        conf.flags &= ~static_cast<__u32>(SER_RS485_ENABLED);
    }
    return ::ioctl(fd_, TIOCSRS485, &conf) == 0;
}

void TSerialDevice::sendBreak(int ms) {
    if (fd_ >= 0) {
        tcsendbreak(fd_, ms > 0 ? ms : 0);
    }
}

void TSerialDevice::flushInput() {
    if (fd_ >= 0) {
        tcflush(fd_, TCIFLUSH);
    }
}

void TSerialDevice::flushOutput() {
    if (fd_ >= 0) {
        tcflush(fd_, TCOFLUSH);
    }
}

} // namespace vnt
