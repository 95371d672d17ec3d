/*
 * Builds one Modbus site on virtual time and gives tests helpers to drive it as a host does. The
 * constructor points the program folder at a temporary folder and builds the main window. It puts
 * a memory cable on COM 1 and opens the simulator's port on end 1, where slaves answer in RTU or
 * ASCII framing and hold seeded points. Hosts come from newClient or openClient, and run and
 * pollToEnd move the clock one tick between polls. The destructor tears down in a fixed order:
 * hosts, deferred deletes, window, slaves, port, then the ticker.
 */
#pragma once

#include "ComPort.h"
#include "Delay.h"
#include "DriverCommands.h"
#include "HeldOutputDevice.h"
#include "HostReplies.h"
#include "MainForm.h"
#include "MemoryPort.h"
#include "ModBusFrm.h"
#include "QtPrinters.h"
#include "SimModbusSlave.h"
#include "SystemMain.h"
#include "VirtualClock.h"
#include "VntDeviceDriver.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace vnt::test {

// One Modbus driver process in miniature on virtual time: the main window making TModBusForm
// windows, COM 1 an in-memory cable whose far end carries simulated slaves 1, 2 and 3, and
// automation objects created in-process exactly as the D-Bus server creates them. The program
// folder is a fresh temporary folder (Options.Ini through writeOptions).
class ModBusFixture : public ::testing::Test {
protected:
    // rtu feeds both the slaves' framing and the BP2 key in siteKeys, so the driver and the
    // simulator agree on the framing.
    explicit ModBusFixture(bool rtu = true)
        : guard_(clock), profile(DriverProfile::of(DriverKind::ModBus)), rtu_(rtu) {
        SetExePath(home.path());
        mainForm = std::make_unique<TMainForm>(
            profile, [](const TSite&, TMainForm& m) { return new TModBusForm(m.profile(), &m); });
        cable = &comports.add(1);
        simPort = std::make_unique<TComPort>();
        // End 1 is the slaves' side; tests that install a device factory give the driver's COM 1
        // end 0.
        simPort->openOnDevice(cable->end(1));
        slaves = std::make_unique<sim::TSimModbusSlaves>(
            simPort.get(), rtu ? modbus::TFraming::Rtu : modbus::TFraming::Ascii);
        slaves->unit(1);
        slaves->unit(2);
        slaves->unit(3);
        slaves->setPoint(QStringLiteral("1-HReg1"), 300);
        slaves->setPoint(QStringLiteral("1-IReg2"), 65535);
        slaves->setPoint(QStringLiteral("1-Out5"), 1);
        slaves->setPoint(QStringLiteral("1-In7"), 0);
        slaves->setPoint(QStringLiteral("2-HReg10"), 1234);
        slaves->setPoint(QStringLiteral("3-HReg3"), 7);
    }
    ~ModBusFixture() override {
        // Hosts go first because each holds a reference to mainForm, and the deferred deletes they
        // leave behind are flushed before the window itself is destroyed.
        clients.clear();
        flushDeletes();
        mainForm.reset();
        slaves.reset();
        simPort.reset();
        DelayTicker::stop();
    }

    TVntDeviceDriver* newClient() {
        clients.push_back(std::make_unique<TVntDeviceDriver>(profile, *mainForm));
        return clients.back().get();
    }
    QStringList siteKeys() const {
        return {QStringLiteral("DESCRIPTION=North"), QStringLiteral("COMPORT=1"),
                QStringLiteral("BAUDRATE=38400"), QStringLiteral("CONNECTIONTYPE=DIRECT"),
                rtu_ ? QStringLiteral("BP2=TRUE") : QStringLiteral("BP2=FALSE")};
    }
    // An empty key list means the default North site; the final reply of the open, polled to its
    // end, is kept in lastOpen for the test to inspect.
    TVntDeviceDriver* openClient(QStringList keys = {}) {
        TVntDeviceDriver* c = newClient();
        EXPECT_TRUE(c->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")}));
        EXPECT_TRUE(c->OpenSite(keys.isEmpty() ? siteKeys() : keys));
        lastOpen = pollToEnd(c);
        return c;
    }
    TModBusForm* window() {
        return static_cast<TModBusForm*>(mainForm->siteWindow(QStringLiteral("North")));
    }

    static QStringList flat(const QVariant& v) { return FlatReply(v); }
    QStringList exec(TVntDeviceDriver* c, const QStringList& params) {
        return flat(c->ExecuteCommand(params));
    }
    QStringList pollToEnd(TVntDeviceDriver* c, int maxTicks = 1000) {
        // Polls COMMANDSTATUS, advancing one tick between polls, for at most maxTicks polls.
        return PollToEnd([&] { return exec(c, {QStringLiteral("COMMAND=COMMANDSTATUS")}); },
                         [&] { ticks(1); }, maxTicks);
    }
    // Starts a command (retrying while the scan holds the driver busy) and polls it to its end.
    QStringList run(TVntDeviceDriver* c, const QStringList& params) {
        // After 100 busy replies the loop gives up retrying and polls whatever state the command
        // is in.
        for (int i = 0; i < 100; ++i) {
            const QStringList first = exec(c, params);
            if (first.value(0) != QStringLiteral("COMMANDSTATUS=Waiting for driver...")) {
                break;
            }
            ticks(1);
        }
        return pollToEnd(c);
    }
    // One tick is 100 ms of virtual time, so ticks(200) advances 20 s.
    void ticks(int n) { clock.advance(100LL * n); }
    void writeOptions(const QByteArray& text) {
        QFile f(home.filePath(QStringLiteral("Options.Ini")));
        // WriteOnly truncates the file, so each call replaces the earlier options; on failure
        // ASSERT_TRUE returns from this function only.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // Sends a points list as the command SENDPOINTSLIST.
    QStringList sendPoints(TVntDeviceDriver* c, const QStringList& keys) {
        QStringList params{QStringLiteral("COMMAND=SENDPOINTSLIST")};
        for (qsizetype i = 0; i < keys.size(); ++i) {
            // The keys {"1-HReg1", "2-HReg10"} become POINT0={p}{1-HReg1} and
            // POINT1={p}{2-HReg10}.
            params.append(QStringLiteral("POINT%1={p}{%2}").arg(i).arg(keys[i]));
        }
        return run(c, params);
    }
    static void flushDeletes() { FlushDeletes(); }

    QTemporaryDir home;
    VirtualClock clock;
    ScopedClock guard_;
    const DriverProfile& profile;
    bool rtu_;
    sim::TMemoryComports comports;
    sim::TMemoryPortPair* cable = nullptr;
    std::unique_ptr<TComPort> simPort;
    std::unique_ptr<sim::TSimModbusSlaves> slaves;
    std::unique_ptr<TMainForm> mainForm;
    std::vector<std::unique_ptr<TVntDeviceDriver>> clients;
    QStringList lastOpen;
};

} // namespace vnt::test
