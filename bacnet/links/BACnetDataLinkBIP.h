#pragma once

#include "BACnetDataLink.h"

#include <QHostAddress>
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
// LocalHost (or, when empty, the first IPv4 address of the host name) is this station's
// identity: the source address of what we send, ThisAddress, and the key of the own-datagram
// filter, which drops datagrams from our own address and port (our own broadcasts coming
// back). A LocalHost that is set is also the address the unicast socket binds, so several
// stations on one host and port each hear only their own unicasts; on Linux such a socket
// never receives broadcasts, so a second, shared socket binds the broadcast address: the
// broadcast target when it is the broadcast address of one of our networks, else
// 255.255.255.255. Without LocalHost one socket listens on the any-address.
class TBACnetDataLinkBIP final : public TBACnetDataLink {
public:
    static constexpr std::size_t QueueLimit = 256;
    static constexpr std::uint16_t DefaultPort = 47808;
    static inline const QString DefaultBroadcastTarget = QStringLiteral("255.255.255.255");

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
    QHostAddress broadcastListenAddress() const;
    void sendQueued();
    void setSocketError();

    std::unique_ptr<QUdpSocket> socket_;          // our unicast address
    std::unique_ptr<QUdpSocket> broadcastSocket_; // the broadcast address, shared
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
