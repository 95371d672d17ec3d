#pragma once

#include "BACnetDataLink.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class QUdpSocket;

namespace vnt::bacnet {

// BACnet/IP over UDP. The site window owns it, sets UDPPort, LocalHost and the broadcast
// target from the site and Options.Ini, and connects it; the network layer sends through
// SendFrame and gets every NPDU through OnReceive.
//
// LocalHost is this station's identity: the source address of what we send, ThisAddress, and
// the key of the own-datagram filter, which drops datagrams from our own address and port (our
// own broadcasts coming back). When it is empty the identity is chosen (ChooseIdentity): an
// address of an interface that is up and not loopback, never 127.0.0.1, or the link does not
// connect. A LocalHost that is set is also the address the unicast socket binds, so several
// stations on one host and port each hear only their own unicasts; on Linux such a socket
// never receives broadcasts, so shared sockets bind the broadcast addresses
// (BroadcastListenAddresses): the directed broadcast of the interface that carries the
// station, the broadcast target when it is the directed broadcast of another of our networks,
// and 255.255.255.255, whatever the target. Without LocalHost one socket listens on the
// any-address and hears them all.
//
// Every socket asks for a receive buffer of ReceiveBufferBytes, so that a burst of answers
// (hundreds of I-Am to one Who-Is) is not dropped by the kernel before the event loop reads it.
class TBACnetDataLinkBIP final : public TBACnetDataLink {
public:
    static constexpr std::size_t QueueLimit = 256;
    static constexpr std::uint16_t DefaultPort = 47808;
    static constexpr int ReceiveBufferBytes = 4 * 1024 * 1024;
    static inline const QString DefaultBroadcastTarget = QStringLiteral("255.255.255.255");

    // One IPv4 address of an interface of this host.
    struct InterfaceAddress {
        QHostAddress ip;
        QHostAddress broadcast; // null when the interface has none (loopback, point-to-point)
        bool loopback = false;
        bool up = false; // up and running
    };
    // The IPv4 addresses of this host's interfaces.
    static std::vector<InterfaceAddress> HostInterfaces();
    // The identity of a station without LocalHost: the first address of the host name that is
    // the address of an interface that is up and not loopback; else the first address of such
    // an interface, one that can broadcast before one that cannot; null when there is none
    // (loopback alone is no identity: nothing could answer it).
    static QHostAddress ChooseIdentity(const QList<QHostAddress>& hostNameAddresses,
                                       const std::vector<InterfaceAddress>& interfaces);
    // The broadcast addresses a station bound to `identity` listens on beside its unicast
    // socket, without repeats: the directed broadcast of the identity's interface, the target
    // when it is the directed broadcast of one of our interfaces, then 255.255.255.255. A
    // target that is a station (tests point it at a loopback peer) is never bound: that would
    // take the station's unicasts.
    static std::vector<QHostAddress> BroadcastListenAddresses(
        const QHostAddress& identity, const std::vector<InterfaceAddress>& interfaces,
        const QString& target);

    TBACnetDataLinkBIP();
    ~TBACnetDataLinkBIP() override;

    bool Connect(bool on) override;
    int MaxAPDUCode() const override { return 4; }
    bool SendFrame(const FrameRecord& frame) override;
    void GetAddress(int kind, Octets& value) override;

    // Changing the port or host of an active link closes and reopens it.
    void SetUDPPort(std::uint16_t port);
    std::uint16_t UDPPort() const { return port_; }
    void SetLocalHost(const QString& host);
    QString LocalHost() const { return localHost_; }
    // Where broadcasts go (Options.Ini; 255.255.255.255 in the field). Taken on the next
    // send.
    void SetBroadcastTarget(const QString& address) { broadcastTarget_ = address; }
    QString BroadcastTarget() const { return broadcastTarget_; }

    // The code of the last BVLC-Result received.
    int LastResultCode() const { return lastResult_; }
    // Datagrams dropped by the filter or as not BVLL (counted for the trace panel).
    std::uint64_t OwnDatagrams() const { return ownDatagrams_; }
    std::uint64_t IgnoredDatagrams() const { return ignoredDatagrams_; }
    // The addresses the open link's broadcast sockets are bound to (none without LocalHost:
    // the any-address socket hears broadcasts itself), and the receive buffer the kernel gave
    // the unicast socket, in octets (0 while closed).
    std::vector<QHostAddress> BroadcastListeners() const;
    int ReceiveBufferSize() const;

private:
    struct Outgoing {
        Octets datagram;
        Octets destination;
        int priority;
        std::uint64_t order;
    };
    bool open();
    void close();
    void onReadyRead(QUdpSocket& socket);
    void enlargeReceiveBuffer(QUdpSocket& socket);
    void sendQueued();
    void setSocketError();

    std::unique_ptr<QUdpSocket> socket_;                         // our unicast address
    std::vector<std::unique_ptr<QUdpSocket>> broadcastSockets_; // the broadcast addresses, shared
    std::uint16_t port_ = DefaultPort;
    QString localHost_;
    QHostAddress identity_;
    QString broadcastTarget_ = DefaultBroadcastTarget;
    std::vector<Outgoing> queue_;
    std::uint64_t nextOrder_ = 0;
    int lastResult_ = -1;
    std::uint64_t ownDatagrams_ = 0;
    std::uint64_t ignoredDatagrams_ = 0;
};

} // namespace vnt::bacnet
