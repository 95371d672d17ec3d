#pragma once

#include "LonNetworkInterface.h"
#include "SimLdvLibrary.h"
#include "SimLonNetwork.h"
#include "VirtualClock.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <memory>

namespace vnt::lonworks::test {

// The event loop the read notifiers and the release queue post to.
inline void EnsureApp() {
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "test_lonworks_interface";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

// One interface on virtual time, open on the simulated network "LON1": node 1/5 on domain 0,
// node 1/6 on both domains (the defaults of TSimLonNetwork::AddNode).
class LonInterfaceTest : public ::testing::Test {
protected:
    LonInterfaceTest() : guard_(clock) {
        EnsureApp();
        n5 = &net.AddNode(1, 5, 1);
        n6 = &net.AddNode(1, 6, 3);
        lib = std::make_shared<sim::TSimLdvLibrary>(net);
        iface = std::make_unique<TniNetworkInterface>(lib);
        EXPECT_EQ(iface->Open("LON1"), 0);
    }
    ~LonInterfaceTest() override { iface.reset(); }

    long long now() const { return clock.monotonicMs(); }
    // Frames the driver wrote with this message code.
    int written(std::uint8_t code) const {
        int n = 0;
        for (const Bytes& f : net.Written) {
            n += f.size() > 16 && f[16] == code ? 1 : 0;
        }
        return n;
    }

    static constexpr TNodeAddress kNode5{0, 1, 5};
    static constexpr TNodeAddress kNode6{0, 1, 6};

    vnt::test::VirtualClock clock;
    ScopedClock guard_;
    sim::TSimLonNetwork net;
    sim::TSimNode* n5 = nullptr;
    sim::TSimNode* n6 = nullptr;
    std::shared_ptr<sim::TSimLdvLibrary> lib;
    std::unique_ptr<TniNetworkInterface> iface;
};

} // namespace vnt::lonworks::test
