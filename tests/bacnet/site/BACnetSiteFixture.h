/*
 * Runs one BACnet driver site on virtual time: a TMainForm whose site factory builds TBACnetForm
 * windows on a shared fake link, a scripted peer preloaded with properties, and TVntDeviceDriver
 * clients that talk to the main form as a host would. The helpers send a command, re-send it while
 * the driver is busy, then poll COMMANDSTATUS with 100 ms of virtual time per tick and return the
 * flattened reply. window() finds only the site described as "Plant", which is openClient's
 * default. Members are built in declaration order, so the clock and its guard exist before the
 * link, peer and main form, and are destroyed after them.
 */
#pragma once

#include "BACnetDevice.h"
#include "BACnetFrm.h"
#include "DriverCommands.h"
#include "HostReplies.h"
#include "MainForm.h"
#include "QtPrinters.h"
#include "ScriptedPeer.h"
#include "SystemMain.h"
#include "VirtualClock.h"
#include "VntDeviceDriver.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// Lets gtest print QString values in failure messages as UTF-8 text.
inline std::ostream& operator<<(std::ostream& os, const QString& s) {
    return os << s.toStdString();
}

namespace vnt::test {

inline QString S(const char* s) {
    return QString::fromLatin1(s);
}

// One BACnet driver process in miniature on virtual time: the main window making TBACnetForm
// windows whose stack runs on a fake BACnet/IP link, a scripted device (instance 7) on that
// link, and automation objects created in-process exactly as the D-Bus server creates them.
class BACnetSiteFixture : public ::testing::Test {
protected:
    BACnetSiteFixture()
        : guard_(clock), profile(DriverProfile::of(DriverKind::BACnet)), link(1476, 0),
          peer(link) {
        SetExePath(home.path());
        // Every site window is bound to the fixture's fake link. Its connection record is
        // overridden with a 1000 ms APDU timeout and the fixture's panelType and
        // requestsPerSecond, so a test sets those fields before opening a site.
        mainForm = std::make_unique<TMainForm>(profile, [this](const TSite&, TMainForm& m) {
            auto* w = new TBACnetForm(m.profile(), &m);
            w->UseTestLink(&link);
            w->OnConnectionRecord = [this](TConnectionInfo& c) {
                c.ApduTimeout = 1000;
                c.PanelType = panelType;
                c.RequestsPerSecond = requestsPerSecond;
            };
            return w;
        });
        using P = bacnet::test::ScriptedPeer;
        // On object 8/7, index 0 of property 76 holds the count 5 and indexes 1 to 5 the
        // identifiers below, the i-th entry at i + 1.
        peer.set(8, 7, 76, P::unsignedValue(5), 0);
        const std::pair<std::uint32_t, std::uint32_t> objects[] = {
            {8, 7}, {0, 1}, {0, 2}, {4, 1}, {19, 1}};
        for (std::size_t i = 0; i < std::size(objects); ++i)
            peer.set(8, 7, 76, P::objectId(objects[i].first, objects[i].second),
                     static_cast<std::int64_t>(i + 1));
        peer.set(8, 7, 77, P::text("site peer"));
        peer.set(8, 7, 120, P::unsignedValue(260));
        peer.set(8, 7, 70, P::text("Peer~One"));
        bacnet::Octets date;
        bacnet::EncodeDate(date, bacnet::ApplicationClass, bacnet::TagDate,
                           bacnet::DateToBACnet({2026, 3, 2, 0, 0, 0, 0}));
        bacnet::Octets time;
        bacnet::EncodeTime(time, bacnet::ApplicationClass, bacnet::TagTime,
                           bacnet::TimeToBACnet({0, 0, 0, 7, 30, 0, 0}));
        peer.set(8, 7, 56, date);
        peer.set(8, 7, 57, time);
        peer.set(0, 1, 85, P::real(21.5f));
        peer.set(0, 1, 77, P::text("Zone 1"));
        peer.set(0, 1, 117, P::enumerated(62));
        peer.set(0, 1, 81, P::boolean(false));
        peer.set(0, 2, 85, P::real(0.1f));
        peer.set(0, 2, 77, P::text("Zone 2"));
        peer.set(0, 2, 117, P::enumerated(95));
        peer.set(4, 1, 85, P::enumerated(1));
        peer.set(4, 1, 77, P::text("Fan"));
        peer.set(4, 1, 46, P::text("Stopped"));
        peer.set(19, 1, 85, P::unsignedValue(2));
        peer.set(19, 1, 77, P::text("Mode"));
    }
    // Clients are destroyed before the main form they refer to, and FlushDeletes runs after each
    // step so that step's pending deletions finish before the next one.
    ~BACnetSiteFixture() override {
        clients.clear();
        FlushDeletes();
        mainForm.reset();
        FlushDeletes();
    }

    // The address text of an object of the peer.
    static QString at(const char* object) {
        // Only the object part of the parsed text is used; the parsed MAC is replaced by the
        // peer's.
        bacnet::ObjectAddress a;
        a.mac = bacnet::test::PeerMac;
        bacnet::ObjectAddress o;
        bacnet::ParseObjectAddress(std::string("1-") + object, o);
        a.objectType = o.objectType;
        a.instance = o.instance;
        a.property = o.property;
        return QString::fromStdString(bacnet::FormatObjectAddress(a));
    }

    // The vector holds unique_ptrs, so the returned pointer stays valid as more clients are added,
    // until the fixture is torn down.
    TVntDeviceDriver* newClient() {
        clients.push_back(std::make_unique<TVntDeviceDriver>(profile, *mainForm));
        return clients.back().get();
    }
    TVntDeviceDriver* openClient(const QStringList& keys = {S("DESCRIPTION=Plant")}) {
        TVntDeviceDriver* c = newClient();
        // The version check is set before OpenSite, and the open is polled to its end, with the
        // final reply kept in lastOpen.
        EXPECT_TRUE(c->SetOptions(QStringList{S("VERSIONCHECK=1.7")}));
        EXPECT_TRUE(c->OpenSite(keys));
        lastOpen = pollToEnd(c);
        return c;
    }
    TBACnetForm* window() {
        // The static_cast relies on the factory above making every site window a TBACnetForm.
        return static_cast<TBACnetForm*>(mainForm->siteWindow(QStringLiteral("Plant")));
    }
    QStringList exec(TVntDeviceDriver* c, const QStringList& params) {
        return FlatReply(c->ExecuteCommand(params));
    }
    QStringList pollToEnd(TVntDeviceDriver* c, int maxTicks = 3000) {
        return PollToEnd([&] { return exec(c, {S("COMMAND=COMMANDSTATUS")}); },
                         [&] { ticks(1); }, maxTicks);
    }
    QStringList run(TVntDeviceDriver* c, const QStringList& params, int maxTicks = 3000) {
        // While the driver answers "Waiting for driver..." the command is re-sent, at most 400
        // times with a tick between; any other first answer stops this, and the result is then
        // polled to its end.
        for (int i = 0; i < 400; ++i) {
            const QStringList first = exec(c, params);
            if (first.value(0) != S("COMMANDSTATUS=Waiting for driver...")) {
                break;
            }
            ticks(1);
        }
        return pollToEnd(c, maxTicks);
    }
    QStringList driverCommand(TVntDeviceDriver* c, const QString& name,
                              const QStringList& more = {}) {
        return run(c, QStringList{S("COMMAND=GETDATA"), S("DRIVERCOMMAND=") + name} + more);
    }
    QStringList sendPoints(TVntDeviceDriver* c, const QStringList& addresses) {
        QStringList params{S("COMMAND=SENDPOINTSLIST")};
        for (qsizetype i = 0; i < addresses.size(); ++i) {
            // Entries are numbered from 0 with names p0, p1, and so on, for example
            // POINT0={p0}{address}.
            params.append(QStringLiteral("POINT%1={p%1}{%2}").arg(i).arg(addresses[i]));
        }
        return run(c, params);
    }
    // One tick is 100 ms of virtual time, so ticks(10) moves the clock one second.
    void ticks(int n) { clock.advance(100LL * n); }

    QTemporaryDir home;
    VirtualClock clock;
    // guard_ is declared after clock because it is built from it in the initializer list.
    ScopedClock guard_;
    const DriverProfile& profile;
    bacnet::test::FakeLink link;
    bacnet::test::ScriptedPeer peer;
    // Read by the OnConnectionRecord hook, so values set before a site opens reach that site's
    // window.
    int panelType = 0;
    int requestsPerSecond = 0;
    std::unique_ptr<TMainForm> mainForm;
    std::vector<std::unique_ptr<TVntDeviceDriver>> clients;
    // The final reply of the last openClient poll, for tests that check how the open ended.
    QStringList lastOpen;
};

} // namespace vnt::test
