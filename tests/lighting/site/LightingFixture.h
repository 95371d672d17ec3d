#pragma once

#include "ComPort.h"
#include "Delay.h"
#include "DriverCommands.h"
#include "HostReplies.h"
#include "ILCFrm.h"
#include "MainForm.h"
#include "MemoryPort.h"
#include "QtPrinters.h"
#include "SimLightingBus.h"
#include "SystemMain.h"
#include "VirtualClock.h"
#include "VntDeviceDriver.h"

#include <QFile>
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

// One lighting driver process in miniature on virtual time: the main window making TILCForm
// windows, COM 1 an in-memory cable whose far end carries a simulated panel bus with panels 1
// ("Lobby") and 3 ("Garage"), and automation objects created in-process exactly as the D-Bus
// server creates them. The program folder is a fresh temporary folder.
class LightingFixture : public ::testing::Test {
protected:
    LightingFixture() : guard_(clock), profile(DriverProfile::of(DriverKind::Lighting)) {
        SetExePath(home.path());
        mainForm = std::make_unique<TMainForm>(
            profile, [](const TSite&, TMainForm& m) { return new TILCForm(m.profile(), &m); });
        cable = &comports.add(1);
        simPort = std::make_unique<TComPort>();
        simPort->openOnDevice(cable->end(1));
        bus = std::make_unique<sim::TSimLightingBus>(simPort.get());
        bus->addPanel(1, "Lobby");
        bus->addPanel(3, "Garage");
    }
    ~LightingFixture() override {
        clients.clear();
        FlushDeletes();
        mainForm.reset();
        bus.reset();
        simPort.reset();
        DelayTicker::stop();
    }

    TVntDeviceDriver* newClient() {
        clients.push_back(std::make_unique<TVntDeviceDriver>(profile, *mainForm));
        return clients.back().get();
    }
    // The site: COM 1, panels up to 3, the line handshake on, no trend list.
    QStringList siteKeys(const QStringList& extra = {}) const {
        QStringList keys{S("DESCRIPTION=Hall"), S("COMPORT=1"), S("CONNECTIONTYPE=DIRECT"),
                         S("IP1=3")};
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
    TILCForm* window() {
        return static_cast<TILCForm*>(mainForm->siteWindow(QStringLiteral("Hall")));
    }

    QStringList exec(TVntDeviceDriver* c, const QStringList& params) {
        return FlatReply(c->ExecuteCommand(params));
    }
    QStringList pollToEnd(TVntDeviceDriver* c, int maxTicks = 2000) {
        return PollToEnd([&] { return exec(c, {S("COMMAND=COMMANDSTATUS")}); },
                         [&] { ticks(1); }, maxTicks);
    }
    // Starts a command (retrying while the poll holds the driver busy) and polls it to its end.
    QStringList run(TVntDeviceDriver* c, const QStringList& params, int maxTicks = 2000) {
        for (int i = 0; i < 200; ++i) {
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
    QStringList sendPoints(TVntDeviceDriver* c, const QStringList& keys) {
        QStringList params{S("COMMAND=SENDPOINTSLIST")};
        for (qsizetype i = 0; i < keys.size(); ++i) {
            params.append(QStringLiteral("POINT%1={p}{%2}").arg(i).arg(keys[i]));
        }
        return run(c, params);
    }
    void ticks(int n) { clock.advance(100LL * n); }
    // Bodies of the panel requests that reached the bus since the logs were last cleared.
    QStringList bodies() const {
        QStringList out;
        for (const auto& r : bus->requests()) {
            if (r.kind == sim::TSimRequest::Kind::Panel) {
                out.append(QString::fromLatin1(r.body));
            }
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
    std::unique_ptr<sim::TSimLightingBus> bus;
    std::unique_ptr<TMainForm> mainForm;
    std::vector<std::unique_ptr<TVntDeviceDriver>> clients;
    QStringList lastOpen;
};

} // namespace vnt::test
