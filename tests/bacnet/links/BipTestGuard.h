#pragma once

#include "BACnetDataLinkBIP.h"

#include <QFile>
#include <QHostAddress>
#include <string>
#include <sys/stat.h>

namespace vnt::bacnet::test {

// True when this process runs in another network namespace than the system's first process:
// a namespace a test made with `ip netns`, whose broadcasts cannot reach a real network.
inline bool InPrivateNetworkNamespace() {
    struct stat own {};
    struct stat init {};
    if (::stat("/proc/self/ns/net", &own) != 0 || ::stat("/proc/1/ns/net", &init) != 0)
        return false;
    return own.st_ino != init.st_ino || own.st_dev != init.st_dev;
}

// Connects a BACnet/IP link for a test, but only when its broadcasts cannot leave the machine:
// the broadcast target must be a loopback address, unless the test runs inside a network
// namespace of its own. Everything else (255.255.255.255 above all) is refused.
inline bool StartTestBipLink(TBACnetDataLinkBIP& link, std::string* why = nullptr) {
    const QHostAddress target(link.BroadcastTarget());
    if (!target.isLoopback() && !InPrivateNetworkNamespace()) {
        if (why)
            *why = "refused: broadcast target " + link.BroadcastTarget().toStdString() +
                   " outside a private network namespace";
        return false;
    }
    const QHostAddress local(link.LocalHost());
    if (!local.isLoopback() && !InPrivateNetworkNamespace()) {
        if (why)
            *why = "refused: local host must be a loopback address";
        return false;
    }
    return link.Connect(true);
}

} // namespace vnt::bacnet::test
