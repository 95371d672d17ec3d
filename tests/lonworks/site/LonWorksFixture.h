#pragma once

#include "Delay.h"
#include "DriverCommands.h"
#include "HostReplies.h"
#include "LdvLibrary.h"
#include "LonWorksFrm.h"
#include "MainForm.h"
#include "QtPrinters.h"
#include "SimLdvLibrary.h"
#include "SimLonNetwork.h"
#include "SystemMain.h"
#include "VirtualClock.h"
#include "VntDeviceDriver.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// Failure messages may stream Qt strings.
inline std::ostream& operator<<(std::ostream& os, const QString& s) {
    return os << s.toStdString();
}

namespace vnt::test {

inline QString S(const char* s) {
    return QString::fromLatin1(s);
}

// One LonWorks driver process in miniature on virtual time: the main window making
// TLonWorksForm windows on the simulated network "LON1" (node 1/5 on domain 0, node 1/6 on both
// domains, with the default variables and files), and automation objects created in-process
// exactly as the D-Bus server creates them. The program folder is a fresh temporary folder.
class LonWorksFixture : public ::testing::Test {
protected:
    LonWorksFixture() : guard_(clock), profile(DriverProfile::of(DriverKind::LonWorks)) {
        SetExePath(home.path());
        n5 = &net.AddNode(1, 5, 1);
        n6 = &net.AddNode(1, 6, 3);
        lib = std::make_shared<sim::TSimLdvLibrary>(net);
        lonworks::SetLdvLibrary(lib);
        mainForm = std::make_unique<TMainForm>(profile, [](const TSite&, TMainForm& m) {
            return new TLonWorksForm(m.profile(), &m);
        });
    }
    ~LonWorksFixture() override {
        clients.clear();
        FlushDeletes();
        mainForm.reset();
        lonworks::SetLdvLibrary(nullptr);
        DelayTicker::stop();
    }

    TVntDeviceDriver* newClient() {
        clients.push_back(std::make_unique<TVntDeviceDriver>(profile, *mainForm));
        return clients.back().get();
    }
    // The site "Hall" on LON1; `extra` replaces keys of the same name.
    static QStringList siteKeys(const QStringList& extra = {}) {
        QStringList keys{S("DESCRIPTION=Hall"), S("SP1=LON1")};
        for (const QString& e : extra) {
            const QString key = e.left(e.indexOf(QLatin1Char('=')) + 1);
            keys.erase(std::remove_if(keys.begin(), keys.end(),
                                      [&](const QString& k) { return k.startsWith(key); }),
                       keys.end());
            keys.append(e);
        }
        return keys;
    }
    TVntDeviceDriver* openClient(const QStringList& keys = siteKeys()) {
        TVntDeviceDriver* c = newClient();
        EXPECT_TRUE(c->SetOptions(QStringList{S("VERSIONCHECK=1.7")}));
        EXPECT_TRUE(c->OpenSite(keys));
        lastOpen = pollToEnd(c);
        return c;
    }
    TLonWorksForm* window() {
        return static_cast<TLonWorksForm*>(mainForm->siteWindow(QStringLiteral("Hall")));
    }

    QStringList exec(TVntDeviceDriver* c, const QStringList& params) {
        return FlatReply(c->ExecuteCommand(params));
    }
    QStringList pollToEnd(TVntDeviceDriver* c, int maxTicks = 2000) {
        return PollToEnd([&] { return exec(c, {S("COMMAND=COMMANDSTATUS")}); },
                         [&] { ticks(1); }, maxTicks);
    }
    // Starts a command (retrying while the poller holds the driver busy) and polls it to its end.
    QStringList run(TVntDeviceDriver* c, const QStringList& params, int maxTicks = 2000) {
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
        return run(c, pointsList(addresses));
    }
    static QStringList pointsList(const QStringList& addresses) {
        QStringList params{S("COMMAND=SENDPOINTSLIST")};
        for (qsizetype i = 0; i < addresses.size(); ++i) {
            params.append(QStringLiteral("POINT%1={p%1}{%2}").arg(i).arg(addresses[i]));
        }
        return params;
    }
    void ticks(int n) { clock.advance(100LL * n); }
    // Frames the driver wrote with this message code (fetch 0x73, update 0x80..).
    int written(std::uint8_t code) const {
        int n = 0;
        for (const lonworks::Bytes& f : net.Written) {
            n += f.size() > 16 && f[16] == code ? 1 : 0;
        }
        return n;
    }
    const TPointData* point(const char* address) {
        return window() != nullptr ? window()->PointTable.find(S(address)) : nullptr;
    }

    QTemporaryDir home;
    VirtualClock clock;
    ScopedClock guard_;
    const DriverProfile& profile;
    sim::TSimLonNetwork net;
    sim::TSimNode* n5 = nullptr;
    sim::TSimNode* n6 = nullptr;
    std::shared_ptr<sim::TSimLdvLibrary> lib;
    std::unique_ptr<TMainForm> mainForm;
    std::vector<std::unique_ptr<TVntDeviceDriver>> clients;
    QStringList lastOpen;
};

} // namespace vnt::test
