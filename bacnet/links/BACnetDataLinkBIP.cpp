#include "BACnetDataLinkBIP.h"

#include "Logging.h"

#include "BACnetBvll.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QPointer>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vnt::bacnet {

namespace {

// Sends one datagram with `source` as its source address although the socket is bound to the
// any-address (IP_PKTINFO). Answers the octets sent or -1 with errno set.
qint64 sendFrom(qintptr fd, const QByteArray& data, const QHostAddress& source,
                const QHostAddress& host, std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(host.toIPv4Address());
    iovec iov{};
    iov.iov_base = const_cast<char*>(data.constData());
    iov.iov_len = static_cast<std::size_t>(data.size());
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (source.protocol() == QAbstractSocket::IPv4Protocol && !source.isNull()) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = IPPROTO_IP;
        cmsg->cmsg_type = IP_PKTINFO;
        cmsg->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = htonl(source.toIPv4Address());
        std::memcpy(CMSG_DATA(cmsg), &info, sizeof info);
    }
    return ::sendmsg(static_cast<int>(fd), &msg, MSG_NOSIGNAL);
}

} // namespace

TBACnetDataLinkBIP::TBACnetDataLinkBIP() {
    maxApduLength_ = 1024;
}

TBACnetDataLinkBIP::~TBACnetDataLinkBIP() {
    close();
}

bool TBACnetDataLinkBIP::open() {
    close();
    QString host = localHost_;
    if (host.isEmpty()) {
        const QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                host = a.toString();
                break;
            }
        }
    }
    identity_ = QHostAddress(host);
    if (identity_.protocol() != QAbstractSocket::IPv4Protocol) {
        lastError_ = "BACnet/IP Error: (0) no IPv4 address for this station";
        qCWarning(lcBacnet) << "BACnet/IP: no IPv4 address for this station";
        Log(lastError_);
        return false;
    }
    // With LocalHost set, our own unicast address: another station on this host with the same
    // port hears its own unicasts, and one that bound its address without sharing does not
    // block us. Without it (the identity only guessed from the host name) the any-address, as
    // the guess may be an address no other station can reach; that socket also hears
    // broadcasts.
    const bool bindOwn = !localHost_.isEmpty();
    const QHostAddress bindAddress = bindOwn ? identity_ : QHostAddress(QHostAddress::AnyIPv4);
    socket_ = std::make_unique<QUdpSocket>();
    if (!socket_->bind(bindAddress, port_,
                       QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        qCWarning(lcBacnet).noquote() << "BACnet/IP: cannot bind" << bindAddress.toString()
                                      << "UDP port" << port_ << "-" << socket_->errorString();
        setSocketError();
        socket_.reset();
        return false;
    }
    const int on = 1;
    ::setsockopt(static_cast<int>(socket_->socketDescriptor()), SOL_SOCKET, SO_BROADCAST, &on,
                 sizeof on);
    QObject::connect(socket_.get(), &QUdpSocket::readyRead, socket_.get(),
                     [this] { onReadyRead(*socket_); });
    QObject::connect(socket_.get(), &QUdpSocket::errorOccurred, socket_.get(),
                     [this](QAbstractSocket::SocketError) { setSocketError(); });
    // Broadcasts on a second socket bound to the broadcast address (shared, so every station
    // of this host hears them). Without it the link still works for unicasts. The any-address
    // socket hears them itself.
    const QHostAddress listen = bindOwn ? broadcastListenAddress() : bindAddress;
    if (bindOwn) {
        broadcastSocket_ = std::make_unique<QUdpSocket>();
        if (broadcastSocket_->bind(listen, port_,
                                   QAbstractSocket::ShareAddress |
                                       QAbstractSocket::ReuseAddressHint)) {
            QObject::connect(broadcastSocket_.get(), &QUdpSocket::readyRead,
                             broadcastSocket_.get(), [this] { onReadyRead(*broadcastSocket_); });
        } else {
            qCWarning(lcBacnet).noquote() << "BACnet/IP: cannot bind" << listen.toString()
                                          << "UDP port" << port_ << "for broadcasts -"
                                          << broadcastSocket_->errorString();
            Log("BACnet/IP: no broadcasts received on " + listen.toString().toStdString() + ": " +
                broadcastSocket_->errorString().toStdString());
            broadcastSocket_.reset();
        }
    }
    thisAddress_ = BipMac(identity_.toIPv4Address(), port_);
    ready_ = true;
    qCInfo(lcBacnet).noquote() << "BACnet/IP link open on UDP port" << port_ << "as"
                               << identity_.toString() << "broadcasts on" << listen.toString();
    return true;
}

QHostAddress TBACnetDataLinkBIP::broadcastListenAddress() const {
    // The broadcast target when it is the broadcast address of one of our networks (a
    // directed broadcast), else the limited broadcast address. A target that is a station
    // (tests point it at a loopback peer) is never bound: that would take the station's
    // unicasts.
    const QHostAddress target(broadcastTarget_);
    if (target.protocol() == QAbstractSocket::IPv4Protocol &&
        target != QHostAddress(QHostAddress::Broadcast)) {
        for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
            for (const QNetworkAddressEntry& e : i.addressEntries()) {
                if (e.broadcast() == target)
                    return target;
            }
        }
    }
    return QHostAddress(QHostAddress::Broadcast);
}

void TBACnetDataLinkBIP::close() {
    broadcastSocket_.reset();
    if (socket_) {
        qCInfo(lcBacnet) << "BACnet/IP link closed";
        socket_->close();
        socket_.reset();
    }
    ready_ = false;
}

bool TBACnetDataLinkBIP::Connect(bool on) {
    if (!on) {
        close();
        connected_ = false;
        return false;
    }
    connected_ = open();
    return connected_;
}

void TBACnetDataLinkBIP::SetUDPPort(std::uint16_t port) {
    const bool active = socket_ != nullptr;
    port_ = port;
    if (active)
        connected_ = open();
}

void TBACnetDataLinkBIP::SetLocalHost(const QString& host) {
    const bool active = socket_ != nullptr;
    localHost_ = host;
    if (active)
        connected_ = open();
}

void TBACnetDataLinkBIP::GetAddress(int kind, Octets& value) {
    if (kind != 3)
        return;
    QHostAddress host(localHost_);
    if (socket_)
        host = identity_;
    thisAddress_ =
        BipMac(host.protocol() == QAbstractSocket::IPv4Protocol ? host.toIPv4Address() : 0, port_);
    value = thisAddress_;
}

void TBACnetDataLinkBIP::setSocketError() {
    const int code = socket_ ? static_cast<int>(socket_->error()) : -1;
    const QString text = socket_ ? socket_->errorString() : QString();
    lastError_ = "BACnet/IP Error: (" + std::to_string(code) + ") " + text.toStdString();
    ready_ = false;
    Log(lastError_);
}

void TBACnetDataLinkBIP::onReadyRead(QUdpSocket& socket) {
    // A delivery may close the link (and this socket) from inside.
    const QPointer<QUdpSocket> alive(&socket);
    while (alive && socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        const QHostAddress from(datagram.senderAddress().toIPv4Address());
        const auto fromPort = static_cast<std::uint16_t>(datagram.senderPort());
        if (from == identity_ && fromPort == port_) {
            ++ownDatagrams_;
            continue;
        }
        const QByteArray bytes = datagram.data();
        BvllMessage message;
        switch (DecodeBvll(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), message)) {
        case BvllKind::Ignored:
            ++ignoredDatagrams_;
            continue;
        case BvllKind::Result:
            lastResult_ = message.resultCode;
            continue;
        case BvllKind::Npdu:
            break;
        }
        FrameRecord frame;
        // A forwarded message is answered to the station that sent it, not to the broadcast
        // management device that passed it on.
        frame.addresses.sourceMac =
            message.forwarded ? message.originator : BipMac(from.toIPv4Address(), fromPort);
        frame.addresses.destinationMac = thisAddress_;
        frame.addresses.broadcast = message.broadcast;
        frame.addresses.forwarded = message.forwarded;
        frame.addresses.originator = message.originatorText;
        frame.data = std::move(message.npdu);
        deliver(frame);
    }
}

bool TBACnetDataLinkBIP::SendFrame(const FrameRecord& frame) {
    if (queue_.size() >= QueueLimit)
        return false;
    const bool broadcast = frame.addresses.broadcast;
    Octets datagram = EncodeBvll(broadcast, frame.data);
    if (datagram.empty())
        return false;
    queue_.push_back(
        Outgoing{std::move(datagram),
                 broadcast ? Octets("\xFF\xFF\xFF\xFF", 4) : frame.addresses.destinationMac,
                 frame.addresses.priority, nextOrder_++});
    // A send error marks the link not ready; each new frame tries again.
    ready_ = socket_ != nullptr;
    sendQueued();
    return true;
}

void TBACnetDataLinkBIP::sendQueued() {
    while (socket_ && ready_ && !queue_.empty()) {
        // Highest priority first; the oldest of equal priority.
        const auto next =
            std::min_element(queue_.begin(), queue_.end(), [](const auto& a, const auto& b) {
                return a.priority != b.priority ? a.priority > b.priority : a.order < b.order;
            });
        const Outgoing message = std::move(*next);
        queue_.erase(next);
        if (message.destination.size() < 4) {
            Log("BadAddress: " + BracketHex(message.destination));
            continue;
        }
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        BipMacParts(message.destination, ip, port);
        QHostAddress host(ip);
        if (message.destination.size() < 6)
            port = port_;
        if (message.destination == std::string_view("\xFF\xFF\xFF\xFF", 4)) {
            host = QHostAddress(broadcastTarget_);
            port = port_;
        }
        // Sent from our identity even though the socket is bound to the any-address.
        const QByteArray bytes(message.datagram.data(),
                               static_cast<qsizetype>(message.datagram.size()));
        if (sendFrom(socket_->socketDescriptor(), bytes, identity_, host, port) < 0) {
            // The message is dropped; the application layer's retries send it again.
            lastError_ = "BACnet/IP Error: (" + std::to_string(errno) + ") " + std::strerror(errno);
            ready_ = false;
            Log(lastError_);
            return;
        }
        Log("SendPacket: " + BracketHex(message.datagram));
    }
}

} // namespace vnt::bacnet
