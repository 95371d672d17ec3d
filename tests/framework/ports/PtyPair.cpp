/*
 * Starts socat to join two raw pseudo-terminals whose links, a and b, sit in a temporary
 * directory, and reports ok() only once both links exist. The test then opens side b with openB,
 * which puts a non-blocking descriptor in raw mode, and exchanges bytes through readB and writeB.
 * closeB or the destructor releases that descriptor. The destructor also stops socat, killing it
 * if terminate has not ended it within three seconds.
 */
#include "PtyPair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// The argc and argv handed over are static because QCoreApplication keeps using them for its whole
// life. The application object made here is never deleted.
void EnsureApp() {
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "vnt_ports_test";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

void PtyPair::closeB() {
    if (fdB_ >= 0) {
        ::close(fdB_);
        fdB_ = -1;
    }
}

PtyPair::PtyPair() {
    socat_.setProgram(QStringLiteral("socat"));
    socat_.setArguments({QStringLiteral("pty,raw,echo=0,link=%1").arg(a()),
                         QStringLiteral("pty,raw,echo=0,link=%1").arg(b())});
    socat_.start();
    if (!socat_.waitForStarted(5000)) {
        return;
    }
    // Setup, not logic timing: socat makes the links shortly after it starts.
    for (int i = 0; i < 200; ++i) {
        // 200 tries of 10 ms give socat about two seconds to make both links; if they never
        // appear, ok_ stays false.
        if (QFileInfo::exists(a()) && QFileInfo::exists(b())) {
            ok_ = true;
            return;
        }
        QThread::msleep(10);
    }
}

PtyPair::~PtyPair() {
    if (fdB_ >= 0) {
        ::close(fdB_);
    }
    socat_.terminate();
    if (!socat_.waitForFinished(3000)) {
        socat_.kill();
        socat_.waitForFinished(3000);
    }
}

bool PtyPair::openB() {
    fdB_ = ::open(b().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fdB_ < 0) {
        return false;
    }
    termios t{};
    tcgetattr(fdB_, &t);
    cfmakeraw(&t);
    tcsetattr(fdB_, TCSANOW, &t);
    return true;
}

QByteArray PtyPair::readB(int count, int maxMs) {
    QByteArray got;
    QElapsedTimer since;
    since.start();
    // Each poll waits at most 20 ms, so the loop can run past maxMs by that much. One read takes
    // up to 512 bytes, so more than count bytes may come back.
    while (got.size() < count && since.elapsed() < maxMs) {
        pollfd p{fdB_, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN) != 0) {
            char buf[512];
            const ssize_t n = ::read(fdB_, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<qsizetype>(n));
            }
        }
    }
    return got;
}

void PtyPair::writeB(const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n =
            ::write(fdB_, data.constData() + done, static_cast<size_t>(data.size() - done));
        // A write returning -1, for example on a full non-blocking queue, or 0 ends the loop with
        // the remaining bytes not sent.
        if (n <= 0) {
            break;
        }
        done += n;
    }
}
