#pragma once

#include "Clock.h"
#include "Delay.h"
#include "DriverCommands.h"
#include "HostReplies.h"
#include "MainForm.h"
#include "QtPrinters.h"
#include "SiteForm.h"
#include "VirtualClock.h"
#include "VntDeviceDriver.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMap>
#include <gtest/gtest.h>
#include <memory>

namespace vnt::test {

// Answers and commands of the host protocol, as the tests write them.
inline const QString kTrue = QStringLiteral("COMMANDSTATUS=TRUE");
inline const QString kFalse = QStringLiteral("COMMANDSTATUS=FALSE");
inline const QString kWaiting = QStringLiteral("COMMANDSTATUS=Waiting for driver...");
inline const QString kLocked = QStringLiteral("COMMANDSTATUS=LOCKED");

inline QStringList cmd(const char* name) {
    return {QStringLiteral("COMMAND=") + QString::fromLatin1(name)};
}

// A site window whose host commands are scripted: each runs for a number of ticks and then ends
// with a chosen result, so the command protocol can be watched tick by tick.
class ScriptedSiteForm : public TSiteForm {
public:
    struct Script {
        int ticks = 1;
        QVariant result;
        bool ok = true;
        QString error;
        int delay = 0; // the handler waits with Delay(delay) before it ends
    };

    using TSiteForm::TSiteForm;
    ~ScriptedSiteForm() override {
        if (waitsAtDestruction != nullptr) {
            *waitsAtDestruction = waitsSurvived;
        }
    }

    QMap<int, Script> scripts;
    int commandTicks = 0;
    int pollerSteps = 0;
    int pollerResets = 0;
    int disconnects = 0;
    int waitsSurvived = 0;
    int* waitsAtDestruction = nullptr; // receives waitsSurvived when the window is freed

    // The link: reported lost by the test, reopened while `deviceThere`.
    bool deviceThere = true;
    int reopens = 0;
    int reopenDelay = 0; // the reopen waits this long (a logon), pumping events
    void loseLink(const QString& reason) { ReportLinkLost(reason); }

    // A wait of the window outside any handler, as the operator's panels make one.
    void panelWait(int n) {
        Delay(n);
        ++waitsSurvived;
        SetStatusText(QStringLiteral("after the panel's wait"));
    }

protected:
    void RunCommand(int code) override {
        const auto it = scripts.constFind(code);
        if (it == scripts.constEnd()) {
            TSiteForm::RunCommand(code);
            return;
        }
        if (++commandTicks < it->ticks) {
            return;
        }
        commandTicks = 0;
        if (it->delay > 0) {
            const Script script = *it;
            Delay(script.delay);
            ++waitsSurvived; // the whole window is still here after its wait
            SetStatusText(QStringLiteral("after the wait"));
            ResultData = script.result;
            FinishCommand(script.ok, script.error);
            return;
        }
        ResultData = it->result;
        FinishCommand(it->ok, it->error);
    }
    void DisconnectStep() override {
        ++disconnects;
        TSiteForm::DisconnectStep();
    }
    void PollerStep() override { ++pollerSteps; }
    void PollerReset() override { ++pollerResets; }
    // A link that comes up at the next step, as a driver's opener does.
    bool OpenDirect() override {
        SetPendingOperation(OpConnectDirect);
        return true;
    }
    bool OpenModem() override { return OpenDirect(); }
    void ConnectDirectStep() override {
        Connected = true;
        FinishCommand(true);
    }
    bool ReopenLink(QString& why) override {
        ++reopens;
        if (reopenDelay > 0) {
            Delay(reopenDelay);
            ++waitsSurvived; // the whole window is still here after its wait
        }
        if (!deviceThere) {
            why = QStringLiteral("no such device");
            return false;
        }
        return true;
    }
};

// One driver process in miniature, on virtual time: the main window with scripted site windows,
// and automation objects created in-process exactly as the D-Bus server creates them.
class SiteFixture : public ::testing::Test {
protected:
    explicit SiteFixture(DriverKind kind = DriverKind::ModBus)
        : guard_(clock), profile(DriverProfile::of(kind)) {
        mainForm = std::make_unique<TMainForm>(profile, [this](const TSite&, TMainForm& m) {
            if (baseWindows) {
                return new TSiteForm(m.profile(), &m);
            }
            auto* w = new ScriptedSiteForm(m.profile(), &m);
            w->scripts = scripts;
            return static_cast<TSiteForm*>(w);
        });
    }
    ~SiteFixture() override {
        clients.clear();
        flushDeletes();
        mainForm.reset();
        DelayTicker::stop();
    }

    TVntDeviceDriver* newClient() {
        clients.push_back(std::make_unique<TVntDeviceDriver>(profile, *mainForm));
        return clients.back().get();
    }
    void release(TVntDeviceDriver* client) {
        for (auto it = clients.begin(); it != clients.end(); ++it) {
            if (it->get() == client) {
                clients.erase(it);
                break;
            }
        }
        flushDeletes();
    }
    // A client that passed the version check and opened `description`.
    TVntDeviceDriver* openClient(const QString& description = QStringLiteral("North"),
                                 QStringList extra = {}) {
        TVntDeviceDriver* c = newClient();
        EXPECT_TRUE(c->SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")}));
        extra.prepend(QStringLiteral("DESCRIPTION=") + description);
        EXPECT_TRUE(c->OpenSite(extra));
        EXPECT_EQ(pollToEnd(c).value(0), QStringLiteral("COMMANDSTATUS=TRUE"));
        return c;
    }

    static QStringList flat(const QVariant& v) { return FlatReply(v); }
    QStringList exec(TVntDeviceDriver* c, const QStringList& params) {
        return flat(c->ExecuteCommand(params));
    }
    QStringList poll(TVntDeviceDriver* c) {
        return exec(c, {QStringLiteral("COMMAND=COMMANDSTATUS")});
    }
    // Polls every tick until the command ends (at most maxTicks).
    QStringList pollToEnd(TVntDeviceDriver* c, int maxTicks = 1000) {
        return PollToEnd([&] { return poll(c); }, [&] { ticks(1); }, maxTicks);
    }
    void ticks(int n) { clock.advance(100LL * n); }
    static void flushDeletes() { FlushDeletes(); }
    ScriptedSiteForm* window(const QString& description = QStringLiteral("North")) {
        return static_cast<ScriptedSiteForm*>(mainForm->siteWindow(description));
    }

    VirtualClock clock;
    ScopedClock guard_;
    const DriverProfile& profile;
    QMap<int, ScriptedSiteForm::Script> scripts;
    bool baseWindows = false; // the framework's own window instead of the scripted one
    std::unique_ptr<TMainForm> mainForm;
    std::vector<std::unique_ptr<TVntDeviceDriver>> clients;
};

} // namespace vnt::test
