/*
 * Serves one TSimLonNetwork to one driver at a time over a Unix SOCK_SEQPACKET socket. Each
 * datagram read goes to the network's Write, and everything the network then produced is queued in
 * outbox_ with a due time and sent in order when sendTimer_ fires. resendTimer_ polls the network
 * for an unacknowledged file block, and floodTimer_ sends bursts of flood frames straight out,
 * past the outbox. lastActivity_ is shared by all three: reads and conversational sends refresh
 * it, and flood frames do not.
 */
#include "SimLonSocketServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vnt::sim {

namespace {

long long now() {
    return Clock::instance().monotonicMs();
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool makeAddress(const QString& path, sockaddr_un& address) {
    const QByteArray bytes = QFile::encodeName(path);
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // sun_path must keep a terminating zero, which the zeroed struct supplies. A path exactly as
    // long as sun_path is therefore refused.
    if (static_cast<std::size_t>(bytes.size()) >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

} // namespace

TSimLonSocketServer::TSimLonSocketServer(TSimLonNetwork& network, QString socketPath,
                                         QObject* parent)
    : QObject(parent), network_(network), path_(std::move(socketPath)) {
    sendTimer_.setSingleShot(true);
    sendTimer_.setCallback([this] { sendDue(); });
    floodTimer_.setCallback([this] {
        // Flood is checked on every tick, so turning the fault off stops the frames without
        // stopping the timer.
        if (conn_ >= 0 && network_.Faults.Flood) {
            for (int i = 0; i < FloodBurst; ++i) {
                send(network_.FloodFrame(), false);
            }
        }
    });
    resendTimer_.setCallback([this] {
        // Requiring an empty outbox keeps a block from being resent while earlier frames, possibly
        // that same block, are still waiting for their delayed sending.
        if (conn_ >= 0 && network_.AwaitingFileAck() && outbox_.empty() &&
            now() - lastActivity_ >= ResendMs) {
            network_.ResendFileBlock();
            lastActivity_ = now();
            // Resent packets are due at once; DelayMs applies only to answers to the driver's
            // frames.
            collect(now());
        }
    });
}

TSimLonSocketServer::~TSimLonSocketServer() {
    // The connection and its notifier go first. The socket file is unlinked only when this server
    // actually listened on it.
    dropConnection();
    listenNotifier_.reset();
    if (listen_ >= 0) {
        ::close(listen_);
        ::unlink(QFile::encodeName(path_).constData());
    }
}

bool TSimLonSocketServer::Listen(QString* error) {
    auto fail = [error](const QString& why) {
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir(folder).exists()) {
        if (!QDir().mkpath(folder)) {
            return fail(QStringLiteral("cannot create %1").arg(folder));
        }
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    sockaddr_un address{};
    if (!makeAddress(path_, address)) {
        return fail(QStringLiteral("socket path too long: %1").arg(path_));
    }
    const QByteArray native = QFile::encodeName(path_);
    struct stat st{};
    // lstat does not follow links, so a symbolic link at the path fails the S_ISSOCK test and is
    // refused.
    if (::lstat(native.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            return fail(QStringLiteral("%1 exists and is no socket").arg(path_));
        }
        // A socket file left by a program that ended: gone when nobody answers on it.
        const int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        // A refused connect means no program listens on the socket any more, so the file is stale
        // and may be replaced.
        const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&address),
                                                  sizeof(address)) == 0;
        if (probe >= 0) {
            ::close(probe);
        }
        if (live) {
            return fail(QStringLiteral("another network listens on %1").arg(path_));
        }
        ::unlink(native.constData());
    }
    listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_ < 0) {
        return fail(QStringLiteral("socket: %1").arg(errnoText(errno)));
    }
    if (::bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listen_, 4) != 0) {
        const int e = errno;
        ::close(listen_);
        listen_ = -1;
        return fail(QStringLiteral("cannot listen on %1: %2").arg(path_, errnoText(e)));
    }
    ::chmod(native.constData(), 0600);
    listenNotifier_ = std::make_unique<QSocketNotifier>(listen_, QSocketNotifier::Read);
    connect(listenNotifier_.get(), &QSocketNotifier::activated, this, [this] { onAccept(); });
    // The resend poll runs for the server's whole life; its callback does nothing while no driver
    // is connected.
    resendTimer_.start(50);
    return true;
}

void TSimLonSocketServer::onAccept() {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // A new driver replaces the old one. Dropping first also clears the outbox, so answers queued
    // for the old driver never reach the new one.
    dropConnection();
    conn_ = fd;
    ++Connections;
    connNotifier_ = std::make_unique<QSocketNotifier>(conn_, QSocketNotifier::Read);
    connect(connNotifier_.get(), &QSocketNotifier::activated, this, [this] { onReadable(); });
    if (network_.Faults.Flood) {
        floodTimer_.start(FloodIntervalMs);
    }
}

void TSimLonSocketServer::dropConnection() {
    connNotifier_.reset();
    floodTimer_.stop();
    sendTimer_.stop();
    outbox_.clear();
    if (conn_ >= 0) {
        ::close(conn_);
        conn_ = -1;
    }
}

void TSimLonSocketServer::onReadable() {
    std::uint8_t buffer[1024];
    for (;;) {
        // Each recv takes one datagram. The loop keeps reading until the queue is empty.
        const ssize_t n = ::recv(conn_, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0) {
            ++FramesReceived;
            network_.Write(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
            lastActivity_ = now();
            // With DelayMs 20 and a frame read at t=1000, every answer it caused is due at 1020.
            collect(now() + DelayMs);
            continue;
        }
        // A return of 0 means the driver closed its end; it falls through to dropConnection below.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        // The driver closed its end (or it failed): wait for the next one.
        dropConnection();
        return;
    }
}

void TSimLonSocketServer::collect(long long due) {
    while (network_.HasOutput()) {
        outbox_.push_back(Outgoing{network_.TakeOutput(), due});
    }
    schedule();
}

void TSimLonSocketServer::schedule() {
    if (outbox_.empty()) {
        return;
    }
    // Only the front is checked because due times are appended in non-decreasing order. Reads add
    // now()+DelayMs, and a resend is queued only when the outbox is empty.
    const long long wait = std::max(0LL, outbox_.front().due - now());
    sendTimer_.start(static_cast<int>(wait));
}

void TSimLonSocketServer::sendDue() {
    while (!outbox_.empty() && outbox_.front().due <= now()) {
        send(outbox_.front().frame);
        outbox_.pop_front();
    }
    schedule();
}

void TSimLonSocketServer::send(const Bytes& frame, bool activity) {
    if (conn_ < 0) {
        return;
    }
    // A failed or partial send is counted as dropped and the frame is not retried. MSG_NOSIGNAL
    // keeps a vanished driver from raising SIGPIPE.
    if (::send(conn_, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
        static_cast<ssize_t>(frame.size())) {
        ++FramesSent;
        if (activity) {
            lastActivity_ = now();
        }
    } else {
        ++FramesDropped;
    }
}

} // namespace vnt::sim
