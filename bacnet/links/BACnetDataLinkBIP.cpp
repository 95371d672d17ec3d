/*
 * Carries BACnet/IP over UDP sockets driven by the Qt event loop. open takes LocalHost or chooses
 * an identity, binds a unicast socket to that address or to the any-address, adds shared sockets
 * on broadcast addresses, and routes every socket's readyRead to onReadyRead. Incoming datagrams
 * go to the wire observer, are decoded as BVLL and filtered, and reach the network layer as
 * FrameRecords through deliver. SendFrame wraps each NPDU in a BVLL header and queues it, and
 * sendQueued drains the queue by priority through sendmsg with the identity as source. Socket and
 * send errors clear ready_ and set lastError_; the next SendFrame sets ready_ again whenever a
 * socket exists.
 */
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
    // The destination is built from host-order values: the address's IPv4 number and the port are
    // converted to network order, as sendmsg expects.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(host.toIPv4Address());
    iovec iov{};
    iov.iov_base = const_cast<char*>(data.constData());
    iov.iov_len = static_cast<std::size_t>(data.size());
    // The control buffer holds exactly one in_pktinfo message and is aligned so CMSG_FIRSTHDR can
    // place a cmsghdr at its start.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Only an IPv4, non-null source attaches the IP_PKTINFO message; otherwise no control data is
    // sent and the kernel picks the source address.
    if (source.protocol() == QAbstractSocket::IPv4Protocol && !source.isNull()) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = IPPROTO_IP;
        cmsg->cmsg_type = IP_PKTINFO;
        cmsg->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        // ipi_spec_dst sets the datagram's source address; ipi_ifindex stays 0, so routing still
        // chooses the outgoing interface.
        info.ipi_spec_dst.s_addr = htonl(source.toIPv4Address());
        std::memcpy(CMSG_DATA(cmsg), &info, sizeof info);
    }
    // MSG_NOSIGNAL keeps a failing send from raising SIGPIPE; the caller gets the octet count, or
    // -1 with errno set.
    return ::sendmsg(static_cast<int>(fd), &msg, MSG_NOSIGNAL);
}

} // namespace

TBACnetDataLinkBIP::TBACnetDataLinkBIP() {
    // B/IP accepts larger APDUs than the base default of 50.
    maxApduLength_ = 1024;
}

TBACnetDataLinkBIP::~TBACnetDataLinkBIP() {
    // The sockets are released here, which also ends the readyRead connections that use them as
    // context.
    close();
}

std::vector<TBACnetDataLinkBIP::InterfaceAddress> TBACnetDataLinkBIP::HostInterfaces() {
    std::vector<InterfaceAddress> out;
    // Every IPv4 entry of every interface becomes one record, so an interface with two IPv4
    // addresses gives two, each carrying that interface's flags.
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        const auto flags = i.flags();
        for (const QNetworkAddressEntry& e : i.addressEntries()) {
            if (e.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            InterfaceAddress a;
            a.ip = e.ip();
            a.broadcast = e.broadcast();
            // An entry counts as loopback when either the interface flag or the address itself
            // says so.
            a.loopback = flags.testFlag(QNetworkInterface::IsLoopBack) || e.ip().isLoopback();
            // up needs both IsUp and IsRunning; an interface that is up but not running counts as
            // down.
            a.up = flags.testFlag(QNetworkInterface::IsUp) &&
                   flags.testFlag(QNetworkInterface::IsRunning);
            out.push_back(a);
        }
    }
    return out;
}

QHostAddress TBACnetDataLinkBIP::ChooseIdentity(const QList<QHostAddress>& hostNameAddresses,
                                                const std::vector<InterfaceAddress>& interfaces) {
    const auto usable = [](const InterfaceAddress& i) {
        return i.up && !i.loopback && !i.ip.isLoopback() &&
               i.ip.protocol() == QAbstractSocket::IPv4Protocol;
    };
    for (const QHostAddress& a : hostNameAddresses) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol || a.isLoopback())
            continue;
        for (const InterfaceAddress& i : interfaces) {
            if (usable(i) && i.ip == a)
                return a;
        }
    }
    // The value true selects interfaces whose broadcast is not null, so an interface that can
    // broadcast wins over a point-to-point one even when it comes later in the list.
    for (const bool broadcast : {true, false}) {
        for (const InterfaceAddress& i : interfaces) {
            if (usable(i) && i.broadcast.isNull() != broadcast)
                return i.ip;
        }
    }
    // A null address: open treats it as non-IPv4 and fails with the no-address error.
    return {};
}

std::vector<QHostAddress> TBACnetDataLinkBIP::BroadcastListenAddresses(
    const QHostAddress& identity, const std::vector<InterfaceAddress>& interfaces,
    const QString& target) {
    std::vector<QHostAddress> out;
    // Null entries and repeats are dropped, and the rest keep the order in which they were first
    // added.
    const auto add = [&out](const QHostAddress& a) {
        if (!a.isNull() && std::find(out.begin(), out.end(), a) == out.end())
            out.push_back(a);
    };
    const QHostAddress limited(QHostAddress::Broadcast);
    for (const InterfaceAddress& i : interfaces) {
        if (i.ip == identity && i.broadcast != limited)
            add(i.broadcast);
    }
    // A target that does not parse gives a null address, which is not IPv4 and so adds nothing.
    const QHostAddress t(target);
    if (t.protocol() == QAbstractSocket::IPv4Protocol && t != limited) {
        for (const InterfaceAddress& i : interfaces) {
            if (!i.broadcast.isNull() && i.broadcast == t)
                add(t);
        }
    }
    // The limited broadcast is always the final entry, whatever the target.
    add(limited);
    return out;
}

void TBACnetDataLinkBIP::enlargeReceiveBuffer(QUdpSocket& socket) {
    // A burst of answers waits in this buffer until the event loop reads it. The kernel caps a
    // plain request at net.core.rmem_max; a privileged process may go past it.
    const int fd = static_cast<int>(socket.socketDescriptor());
    int size = ReceiveBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    int got = 0;
    socklen_t length = sizeof got;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &length);
    // The kernel reports twice the size asked for (its bookkeeping is included).
    if (got < 2 * ReceiveBufferBytes) {
        // The request is retried with SO_RCVBUFFORCE, which may pass the cap; if that call fails,
        // got keeps the first reading.
        size = ReceiveBufferBytes;
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) == 0) {
            length = sizeof got;
            ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &length);
        }
    }
    // Example: with ReceiveBufferBytes at 4 MiB, the kernel should report 8388608. Anything less
    // is only logged, and the link still opens.
    if (got < 2 * ReceiveBufferBytes)
        qCInfo(lcBacnet).noquote() << "BACnet/IP: receive buffer of" << got
                                   << "octets (net.core.rmem_max limits it)";
}

// Reads the kernel's figure, doubling included, from the unicast socket only; a closed link or a
// failing getsockopt gives 0.
int TBACnetDataLinkBIP::ReceiveBufferSize() const {
    if (!socket_)
        return 0;
    int got = 0;
    socklen_t length = sizeof got;
    if (::getsockopt(static_cast<int>(socket_->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &got,
                     &length) != 0)
        return 0;
    return got;
}

std::vector<QHostAddress> TBACnetDataLinkBIP::BroadcastListeners() const {
    std::vector<QHostAddress> out;
    // Only the broadcast sockets are listed, so a link bound to the any-address answers an empty
    // list.
    for (const auto& b : broadcastSockets_)
        out.push_back(b->localAddress());
    return out;
}

bool TBACnetDataLinkBIP::open() {
    // Reopening starts from nothing: old sockets are closed and the interface list is read again.
    close();
    const std::vector<InterfaceAddress> interfaces = HostInterfaces();
    if (localHost_.isEmpty()) {
        // Never 127.0.0.1 (where the host name often points): no device could answer it.
        identity_ = ChooseIdentity(QHostInfo::fromName(QHostInfo::localHostName()).addresses(),
                                   interfaces);
    } else {
        // A LocalHost that does not parse gives a non-IPv4 address, which leads to the error
        // below.
        identity_ = QHostAddress(localHost_);
    }
    if (identity_.protocol() != QAbstractSocket::IPv4Protocol) {
        lastError_ = localHost_.isEmpty()
                         ? "BACnet/IP Error: (0) no IPv4 address for this station but loopback"
                         : "BACnet/IP Error: (0) no IPv4 address for this station";
        qCWarning(lcBacnet).noquote() << QString::fromStdString(lastError_);
        Log(lastError_);
        // No socket exists at this point; Connect stores the false as not connected.
        return false;
    }
    // With LocalHost set, our own unicast address: another station on this host with the same
    // port hears its own unicasts, and one that bound its address without sharing does not
    // block us. Without it (the identity only chosen here) the any-address, as the station may
    // be reached on any of them; that socket also hears broadcasts.
    const bool bindOwn = !localHost_.isEmpty();
    const QHostAddress bindAddress = bindOwn ? identity_ : QHostAddress(QHostAddress::AnyIPv4);
    socket_ = std::make_unique<QUdpSocket>();
    if (!socket_->bind(bindAddress, port_,
                       QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        qCWarning(lcBacnet).noquote() << "BACnet/IP: cannot bind" << bindAddress.toString()
                                      << "UDP port" << port_ << "-" << socket_->errorString();
        // The error text is recorded before the socket is released, because setSocketError reads
        // it from socket_.
        setSocketError();
        socket_.reset();
        return false;
    }
    // SO_BROADCAST is needed before sendmsg may send to a broadcast address.
    const int on = 1;
    ::setsockopt(static_cast<int>(socket_->socketDescriptor()), SOL_SOCKET, SO_BROADCAST, &on,
                 sizeof on);
    enlargeReceiveBuffer(*socket_);
    // The socket is the connection's context, so destroying it in close also removes this handler.
    QObject::connect(socket_.get(), &QUdpSocket::readyRead, socket_.get(),
                     [this] { onReadyRead(*socket_); });
    QObject::connect(socket_.get(), &QUdpSocket::errorOccurred, socket_.get(),
                     [this](QAbstractSocket::SocketError) { setSocketError(); });
    // Broadcasts on sockets bound to the broadcast addresses (shared, so every station of this
    // host hears them). Without one the link still works for the others and for unicasts.
    QStringList listening;
    // Only a socket bound to our own address needs separate broadcast sockets; a listen address
    // that cannot be bound is logged and skipped, and the link still opens.
    if (bindOwn) {
        for (const QHostAddress& listen :
             BroadcastListenAddresses(identity_, interfaces, broadcastTarget_)) {
            auto socket = std::make_unique<QUdpSocket>();
            if (!socket->bind(listen, port_,
                              QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
                qCWarning(lcBacnet).noquote() << "BACnet/IP: cannot bind" << listen.toString()
                                              << "UDP port" << port_ << "for broadcasts -"
                                              << socket->errorString();
                Log("BACnet/IP: no broadcasts received on " + listen.toString().toStdString() +
                    ": " + socket->errorString().toStdString());
                continue;
            }
            enlargeReceiveBuffer(*socket);
            QUdpSocket* raw = socket.get();
            // Each handler captures its own socket, so readyRead drains the socket that signalled.
            QObject::connect(raw, &QUdpSocket::readyRead, raw, [this, raw] { onReadyRead(*raw); });
            broadcastSockets_.push_back(std::move(socket));
            listening.append(listen.toString());
        }
    } else {
        listening.append(bindAddress.toString());
    }
    // ThisAddress becomes the B/IP MAC of the identity and port; it is also the destination MAC of
    // every delivered frame.
    thisAddress_ = BipMac(identity_.toIPv4Address(), port_);
    ready_ = true;
    qCInfo(lcBacnet).noquote() << "BACnet/IP link open on UDP port" << port_ << "as"
                               << identity_.toString() << "broadcasts on"
                               << listening.join(QStringLiteral(", "));
    return true;
}

void TBACnetDataLinkBIP::close() {
    // Broadcast sockets go first, then the unicast socket is closed and released. Queued frames
    // are kept.
    broadcastSockets_.clear();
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
    // active is read before the change; a closed link only stores the port for the next Connect.
    const bool active = socket_ != nullptr;
    port_ = port;
    // The reopen uses the new port; if it fails, connected_ becomes false.
    if (active)
        connected_ = open();
}

void TBACnetDataLinkBIP::SetLocalHost(const QString& host) {
    const bool active = socket_ != nullptr;
    localHost_ = host;
    if (active)
        connected_ = open();
}

// Only kind 3 answers. While open, it reports the identity, which may have been chosen; while
// closed, it parses LocalHost, and an empty or unparsable one gives address 0 with the port.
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
    // Without a socket the code is -1 and the text is empty.
    const int code = socket_ ? static_cast<int>(socket_->error()) : -1;
    const QString text = socket_ ? socket_->errorString() : QString();
    lastError_ = "BACnet/IP Error: (" + std::to_string(code) + ") " + text.toStdString();
    ready_ = false;
    Log(lastError_);
}

void TBACnetDataLinkBIP::onReadyRead(QUdpSocket& socket) {
    // A delivery may close the link (and this socket) from inside.
    const QPointer<QUdpSocket> alive(&socket);
    // alive ends the loop once a delivery has destroyed this socket.
    while (alive && socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        // The sender is reduced to plain IPv4 so that it compares equal to identity_; a sender
        // that is not IPv4 becomes address 0.
        const QHostAddress from(datagram.senderAddress().toIPv4Address());
        const auto fromPort = static_cast<std::uint16_t>(datagram.senderPort());
        // Our own datagrams, such as broadcasts coming back, are counted and skipped before the
        // wire observer sees them.
        if (from == identity_ && fromPort == port_) {
            ++ownDatagrams_;
            continue;
        }
        const QByteArray bytes = datagram.data();
        const std::string_view octets(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        // The end it arrived on: the address it was sent to when the kernel tells it, else the
        // socket's own address, else our identity (a socket on the any-address).
        WireEnds ends;
        ends.sourceAddress = from.toIPv4Address();
        ends.sourcePort = fromPort;
        const QHostAddress to = datagram.destinationAddress();
        const QHostAddress bound = socket.localAddress();
        bool ok = false;
        const std::uint32_t toIp = to.toIPv4Address(&ok);
        // Example: a broadcast on the any-address socket with no destination reported gives to = 0
        // and bound = AnyIPv4, so the identity is used.
        ends.destinationAddress =
            ok && toIp != 0 ? toIp
            : bound.protocol() == QAbstractSocket::IPv4Protocol && bound != QHostAddress::AnyIPv4
                ? bound.toIPv4Address()
                : identity_.toIPv4Address();
        // A destination port that is not positive is unknown, and our own port is used instead.
        ends.destinationPort = datagram.destinationPort() > 0
                                   ? static_cast<std::uint16_t>(datagram.destinationPort())
                                   : port_;
        // Every datagram not from ourselves goes to the wire observer before decoding, malformed
        // ones included.
        wire(false, octets, WireKind::Frame, &ends);
        BvllMessage message;
        switch (DecodeBvll(octets, message)) {
        case BvllKind::Ignored:
            ++ignoredDatagrams_;
            // Only cut or inconsistent datagrams count as traffic errors; well-formed ones of
            // functions not taken only raise the counter.
            if (MalformedBvll(octets))
                traffic(TrafficEvent::Length);
            continue;
        case BvllKind::Result:
            // A BVLC-Result is kept for LastResultCode and never reaches the network layer.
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
        // The destination MAC is this station even for broadcasts; the broadcast flag tells how
        // the frame arrived.
        frame.addresses.destinationMac = thisAddress_;
        frame.addresses.broadcast = message.broadcast;
        frame.addresses.forwarded = message.forwarded;
        frame.addresses.originator = message.originatorText;
        frame.data = std::move(message.npdu);
        // deliver may close the link; the QPointer check catches that before the next read.
        deliver(frame);
    }
}

bool TBACnetDataLinkBIP::SendFrame(const FrameRecord& frame) {
    // Once QueueLimit frames wait unsent, further frames are refused.
    if (queue_.size() >= QueueLimit)
        return false;
    const bool broadcast = frame.addresses.broadcast;
    // EncodeBvll answers empty for an NPDU above MaxFrameLength, so such a frame is refused
    // instead of queued.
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
                // With this ordering min_element picks the highest priority, and among equals the
                // oldest. Example: priorities 1, 3, 3 with orders 5, 6, 7 choose order 6.
                return a.priority != b.priority ? a.priority > b.priority : a.order < b.order;
            });
        const Outgoing message = std::move(*next);
        queue_.erase(next);
        // A destination under four octets cannot hold an IPv4 address, so it is logged and
        // dropped, and draining goes on.
        if (message.destination.size() < 4) {
            Log("BadAddress: " + BracketHex(message.destination));
            continue;
        }
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        BipMacParts(message.destination, ip, port);
        QHostAddress host(ip);
        // A destination of four or five octets has no full port, so our own port is used.
        if (message.destination.size() < 6)
            port = port_;
        // The broadcast marker goes to the configured broadcast target on our port.
        if (message.destination == std::string_view("\xFF\xFF\xFF\xFF", 4)) {
            host = QHostAddress(broadcastTarget_);
            port = port_;
        }
        // Sent from our identity even though the socket is bound to the any-address.
        const QByteArray bytes(message.datagram.data(),
                               static_cast<qsizetype>(message.datagram.size()));
        // The explicit source makes the datagram come from the identity, whichever address the
        // socket is bound to.
        if (sendFrom(socket_->socketDescriptor(), bytes, identity_, host, port) < 0) {
            // The message is dropped; the application layer's retries send it again.
            lastError_ = "BACnet/IP Error: (" + std::to_string(errno) + ") " + std::strerror(errno);
            // Returning here leaves the remaining frames queued until the next SendFrame sets
            // ready_ again.
            ready_ = false;
            Log(lastError_);
            return;
        }
        WireEnds ends;
        ends.sourceAddress = identity_.toIPv4Address();
        ends.sourcePort = port_;
        ends.destinationAddress = host.toIPv4Address();
        ends.destinationPort = port;
        // Only datagrams that were actually sent reach the wire observer, with our identity and
        // port as the source end.
        wire(true, message.datagram, WireKind::Frame, &ends);
        Log("SendPacket: " + BracketHex(message.datagram));
    }
}

} // namespace vnt::bacnet
