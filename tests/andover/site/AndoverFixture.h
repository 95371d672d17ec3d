#pragma once

#include "AC256Frm.h"
#include "ComPort.h"
#include "Delay.h"
#include "HostReplies.h"
#include "InfinityFrm.h"
#include "MainForm.h"
#include "MemoryPort.h"
#include "QtPrinters.h"
#include "SimAc256Panel.h"
#include "SimInfinityPanel.h"
#include "SimModem.h"
#include "SystemMain.h"
#include "VirtualClock.h"
#include "VntDeviceDriver.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <type_traits>

inline std::ostream& operator<<(std::ostream& os, const QString& s) {
    return os << s.toStdString();
}

namespace vnt::test {

inline QString S(const char* s) {
    return QString::fromLatin1(s);
}

// One Andover driver process in miniature on virtual time: the main window making the windows
// of the driver (Infinity for panel types 0 and 1, AC256 for 2 and 3), COM 1 an in-memory cable
// whose far end carries a simulated panel (TPanel) with its demo content (points AHU1, AHU2,
// DAT, OAT; for Infinity also quick list AHU, schedule PANEL1 SCHED1, trend log DATLOG; for
// AC256 history page 1), user and password "vnt". Automation objects are created in-process
// exactly as the D-Bus server creates them. The program folder is a fresh temporary folder.
template <class TPanel> class AndoverFixtureT : public ::testing::Test {
protected:
    static constexpr bool kAc256 = std::is_same_v<TPanel, sim::TSimAc256Panel>;

    AndoverFixtureT() : guard_(clock), profile(DriverProfile::of(DriverKind::Andover)) {
        SetExePath(home.path() + QLatin1Char('/'));
        mainForm =
            std::make_unique<TMainForm>(profile, [](const TSite& site, TMainForm& m) -> TSiteForm* {
                switch (site.PanelTypeIndex) {
                case 0:
                case 1:
                    return new TInfinityForm(m.profile(), &m);
                case 2:
                case 3:
                    return new TAC256Form(m.profile(), &m);
                default:
                    return nullptr;
                }
            });
        cable = &comports.add(1);
        simPort = std::make_unique<TComPort>();
        simPort->openOnDevice(cable->end(1));
        panel = std::make_unique<TPanel>(simPort.get());
        panel->addDemoContent();
        if constexpr (!kAc256) {
            panel->showBanner();
        }
    }
    ~AndoverFixtureT() override {
        clients.clear();
        FlushDeletes();
        mainForm.reset();
        panel.reset();
        simPort.reset();
        DelayTicker::stop();
    }

    TVntDeviceDriver* newClient() {
        clients.push_back(std::make_unique<TVntDeviceDriver>(profile, *mainForm));
        return clients.back().get();
    }
    // The site: COM 1 at 9600 baud, the panel's type, user and password "vnt".
    QStringList siteKeys(const QStringList& extra = {}) const {
        QStringList keys{S("DESCRIPTION=Plant"),
                         S("COMPORT=1"),
                         S("CONNECTIONTYPE=DIRECT"),
                         S("BAUDRATE=9600"),
                         kAc256 ? S("PANELTYPE=2") : S("PANELTYPE=0"),
                         S("LOGON=vnt"),
                         S("PASSWORD=vnt")};
        for (const QString& e : extra) {
            const QString key = e.left(e.indexOf(QLatin1Char('=')) + 1);
            keys.erase(std::remove_if(keys.begin(), keys.end(),
                                      [&](const QString& k) { return k.startsWith(key); }),
                       keys.end());
            keys.append(e);
        }
        return keys;
    }
    TVntDeviceDriver* openClient(const QStringList& keys) {
        TVntDeviceDriver* c = newClient();
        EXPECT_TRUE(c->SetOptions(QStringList{S("VERSIONCHECK=1.7")}));
        EXPECT_TRUE(c->OpenSite(keys));
        lastOpen = pollToEnd(c, 20000);
        return c;
    }
    TVntDeviceDriver* openClient() { return openClient(siteKeys()); }
    TAndoverForm* window() {
        return static_cast<TAndoverForm*>(mainForm->siteWindow(QStringLiteral("Plant")));
    }

    QStringList exec(TVntDeviceDriver* c, const QStringList& params) {
        return FlatReply(c->ExecuteCommand(params));
    }
    QStringList pollToEnd(TVntDeviceDriver* c, int maxTicks = 3000) {
        return PollToEnd([&] { return exec(c, {S("COMMAND=COMMANDSTATUS")}); }, [&] { ticks(1); },
                         maxTicks);
    }
    QStringList run(TVntDeviceDriver* c, const QStringList& params, int maxTicks = 3000) {
        exec(c, params);
        return pollToEnd(c, maxTicks);
    }
    QStringList driverCommand(TVntDeviceDriver* c, const QString& name,
                              const QStringList& more = {}) {
        return run(c, QStringList{S("COMMAND=GETDATA"), S("DRIVERCOMMAND=") + name} + more);
    }
    void ticks(int n) { clock.advance(100LL * n); }
    // Lines the panel received since its logs were last cleared.
    QStringList typedLines() const {
        QStringList out;
        for (const QByteArray& l : panel->lines()) {
            out.append(QString::fromLatin1(l));
        }
        return out;
    }
    void writeOptions(const QByteArray& text) {
        QFile f(home.filePath(S("Options.Ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    QTemporaryDir home;
    VirtualClock clock;
    ScopedClock guard_;
    const DriverProfile& profile;
    sim::TMemoryComports comports;
    sim::TMemoryPortPair* cable = nullptr;
    std::unique_ptr<TComPort> simPort;
    std::unique_ptr<TPanel> panel;
    std::unique_ptr<TMainForm> mainForm;
    std::vector<std::unique_ptr<TVntDeviceDriver>> clients;
    QStringList lastOpen;
};

// A Hayes modem on COM `number`: an in-memory cable whose far end carries the simulated modem,
// its carrier on the cable's CD line, hanging up when DTR drops.
struct TModemLine {
    TModemLine(sim::TMemoryComports& comports, int number) : cable(&comports.add(number)) {
        side = std::make_unique<TComPort>();
        side->openOnDevice(cable->end(1));
        modem = std::make_unique<sim::TSimModem>(side.get());
        modem->setCarrierOutput(
            [this](bool on) { cable->setLineInputs(0, TLineStates{true, true, on, false}); });
        cable->setLineInputs(0, TLineStates{true, true, false, false});
        modem->watchDtr(true);
    }
    ~TModemLine() {
        modem.reset();
        side.reset();
    }
    TModemLine(const TModemLine&) = delete;
    TModemLine& operator=(const TModemLine&) = delete;

    sim::TMemoryPortPair* cable;
    std::unique_ptr<TComPort> side;
    std::unique_ptr<sim::TSimModem> modem;
};

using AndoverFixture = AndoverFixtureT<sim::TSimInfinityPanel>;
using Ac256Fixture = AndoverFixtureT<sim::TSimAc256Panel>;

} // namespace vnt::test
