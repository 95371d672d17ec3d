#pragma once

#include "BACnetDataLinkBIP.h"

#include <QFile>
#include <QHostAddress>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace vnt::bacnet::test {

// True when this process runs in a network namespace a test made with `ip netns`, whose
// broadcasts cannot reach a real network: the namespace named by VNT_TEST_NETNS (set by the
// test that made it) must be the one this process is in. Nothing else counts.
inline bool InPrivateNetworkNamespace() {
    const char* name = std::getenv("VNT_TEST_NETNS");
    if (name == nullptr || *name == '\0' ||
        std::string_view(name).find('/') != std::string_view::npos)
        return false;
    struct stat own {};
    struct stat made {};
    const std::string path = std::string("/run/netns/") + name;
    if (::stat("/proc/self/ns/net", &own) != 0 || ::stat(path.c_str(), &made) != 0)
        return false;
    return made.st_ino == own.st_ino && made.st_dev == own.st_dev;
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
