// The lighting window's link: opening the port for a direct, RS-485 or modem site, the connect
// and disconnect steps with panel detection, the modem's events, reopening the port and a
// device that vanishes under an open site.
#include "Clock.h"
#include "ComMain.h"
#include "ComPort.h"
#include "Delay.h"
#include "DriverCommands.h"
#include "HayesModem.h"
#include "ILCFrm.h"
#include "ILCStrings.h"
#include "Logging.h"
#include "ModemDialer.h"
#include "StatusLights.h"
#include "StringTable.h"

namespace vnt {

namespace {

int BaudOf(const TSite& site) {
    return site.BaudRate > 0 ? site.BaudRate : 9600;
}

} // namespace

TILCForm::TILCForm(const DriverProfile& profile, TMainForm* mainForm, QWidget* parent)
    : TSiteForm(profile, mainForm, parent),
      trends_(std::make_unique<std::array<TTrendPanelStore, kTrendPanels>>()) {
    setWindowTitle(lighting::text::WindowCaption);
    port_ = new TComPort(this);
    port_->setDataBits(8);
    port_->setParity(TParity::None);
    port_->setStopBits(1);
    port_->setSoftwareFlow(false, false);
    port_->setHardwareFlow(false);
    port_->setRts(false);
    port_->setFlowThresholds(4096, 1024);
    port_->setInputBufferSize(4096);
    port_->setOutputBufferSize(8192);
    modem_ = new THayesModem(port_, this);
    connect(modem_, &THayesModem::wrote, this, [this](const QByteArray& bytes) {
        Diagnostics().lineText(TFrameDirection::Out, bytes);
    });
    lights_ = new TStatusLights(port_, this);
    connect(port_, &TComPort::dataAvailable, this, &TILCForm::onData);
    connect(port_, &TComPort::linkLost, this, &TILCForm::onLinkLost);
    dialer_ = new TModemDialer(modem_, lcLighting,
                               {[this](const QString& text) { SetStatusText(text); },
                                [this](bool up) { Connected = up; },
                                [this](const QString&) { ForgetPanels(); }},
                               this);
    connect(lights_, &TStatusLights::lightsChanged, this, [this] { showLights(); });
    // The first sample is taken at the next quarter hour.
    const QDateTime now = Clock::instance().localTime();
    const QTime t = now.time();
    NextTrendTime = QDateTime(now.date(), QTime(t.hour(), t.minute() - t.minute() % 15))
                        .addSecs(15 * 60);
    buildWidgets();
    setUpCommands();
}

TILCForm::~TILCForm() {
    // No waits here: the base's shutdown has told the clients and the port closes at once.
    lights_->stop();
    modem_->cancel();
    if (port_->isOpen()) {
        port_->close();
    }
}

bool TILCForm::OpenForClient(TVntDeviceDriver* client) {
    if (!trendsSetUp_ || Site.TrendCollection != trendList_) {
        SetupTrends(Site.TrendCollection);
    }
    const bool answer = TSiteForm::OpenForClient(client);
    enableViews();
    return answer;
}

void TILCForm::AssignSite(const TSite& site) {
    TSiteForm::AssignSite(site);
    FillPanelList();
}

void TILCForm::UpdateCaption() {
    TSiteForm::UpdateCaption();
    if (Site.Description.isEmpty()) {
        setWindowTitle(lighting::text::WindowCaption);
    }
}

void TILCForm::typeOnLine(const QString& text, int ms) {
    TypeOnLine(port_, text, ms);
}

QString TILCForm::LinkName() const {
    return SerialLinkName(port_);
}

bool TILCForm::configureAndOpen() {
    if (Site.Use485) {
        port_->setRs485(true);
        port_->setRts(false);
    } else {
        port_->setRs485(false);
        port_->setRts(true);
    }
    port_->setDeviceLayer(TDeviceLayer::Serial);
    port_->setComNumber(Site.Comport);
    if (!OpenSitePort(port_, lcLighting())) {
        return false;
    }
    port_->setBaudRate(BaudOf(Site));
    Diagnostics().setTraceEncoding(TTraceEncoding::Lighting);
    qCInfo(lcLighting).noquote() << Site.Description << "- link open on" << port_->linkName()
                                 << "-" << port_->baudRate() << "baud"
                                 << (Site.Use485 ? (port_->rs485InKernel()
                                                        ? "RS-485 (kernel direction control)"
                                                        : "RS-485 (RTS direction control)")
                                                 : "")
                                 << (Site.UseILC ? "- no line handshake" : "");
    lights_->start();
    return true;
}

bool TILCForm::OpenDirect() {
    // Opening is the availability test: a port that is missing or held elsewhere fails here.
    // The host gets the one text of its contract; the message panel and the log say which
    // device and why.
    if (!configureAndOpen()) {
        FailOpen(vnt::text::ComportNotAvailable);
        return false;
    }
    SetPendingOperation(OpConnectDirect);
    return true;
}

bool TILCForm::OpenModem() {
    if (Site.PhoneNumber.isEmpty()) {
        FailOpen(modemtext::PhoneRequired);
        return false;
    }
    if (!configureAndOpen()) {
        FailOpen(vnt::text::ComportNotAvailable);
        return false;
    }
    SetPendingOperation(OpConnectModem);
    return true;
}

bool TILCForm::IsPortOpen() const {
    return Connected && !OfflineMode && port_->isOpen();
}

void TILCForm::ClosePortNow() {
    endPollPass();
    lights_->stop();
    if (port_->isOpen()) {
        qCInfo(lcLighting).noquote() << Site.Description << "- link closed:" << port_->linkName();
        port_->close();
    }
    flushArrival();
    // A closed link is no connection: the next open connects and detects again.
    Connected = false;
    ForgetPanels();
}

void TILCForm::SetPendingOperation(int code) {
    dialer_->reset();
    TSiteForm::SetPendingOperation(code);
    if (code == OpNone) {
        ScheduleStep();
    }
}

void TILCForm::finishConnect() {
    if (!Site.ConnectString.isEmpty()) {
        Delay(5);
        typeOnLine(Site.ConnectString);
        Delay(5);
    }
    DetectPanels();
    SetCommandState(StateDone);
    SetStatusText({});
    if (!PanelsKnown) {
        // The connection still counts as made; the host is told what was (not) found.
        SetErrorText(lighting::text::NoPanels);
        qCWarning(lcLighting).noquote() << Site.Description << "- connected, no panel answered";
    } else {
        qCInfo(lcLighting).noquote() << Site.Description << "- connected";
    }
    SetPendingOperation(OpNone);
    enableViews();
}

void TILCForm::ConnectDirectStep() {
    if (!claimForHandler()) {
        return;
    }
    Connected = true;
    finishConnect();
}

void TILCForm::ConnectModemStep() {
    if (!claimForHandler()) {
        return;
    }
    dialer_->setSiteName(Site.Description);
    switch (dialer_->step(Site.ModemInit, Site.PhoneNumber)) {
    case TModemDialer::TProgress::Dialling:
        return;
    case TModemDialer::TProgress::Connected:
        finishConnect();
        return;
    case TModemDialer::TProgress::Failed: {
        // The host gets the reason with its answer; the operator sees it in the panel.
        const QString why = dialer_->failureText();
        FinishCommand(false, why);
        ShowMessageText(why);
        return;
    }
    }
}

void TILCForm::DisconnectStep() {
    if (!claimForHandler()) {
        return;
    }
    bool ok = true;
    if (Connected) {
        if (!Site.PreLogoffString.isEmpty()) {
            Delay(5);
            typeOnLine(Site.PreLogoffString, 10);
            Delay(5);
        }
        ForgetPanels();
        if (!Site.DisconnectString.isEmpty()) {
            Delay(5);
            typeOnLine(Site.DisconnectString);
            Delay(5);
        }
        if (!Site.DirectConnect) {
            SetStatusText(modemtext::HangingUp);
            ok = modem_->hangUp();
            // The call is over: the next OpenSite dials again instead of answering "already
            // open" over a line with no panel behind it.
            Connected = !ok;
        }
    }
    if (ok) {
        qCInfo(lcLighting).noquote() << Site.Description << "- disconnected";
        SetCommandState(StateDone);
        SetStatusText({});
    } else {
        qCWarning(lcLighting).noquote() << Site.Description << "- the modem did not hang up";
        SetCommandState(StateFailed);
        SetStatusText({});
        SetErrorText(modemtext::CouldNotHangUp);
    }
    SetPendingOperation(OpNone);
}

void TILCForm::ReopenPort() {
    // On a modem site the port carries the call: closing it drops DTR and ends the call.
    if (!Site.DirectConnect || LinkLost() || !port_->isOpen()) {
        return;
    }
    qCInfo(lcLighting).noquote() << Site.Description << "- reopening" << port_->linkName()
                                 << "after a silent line";
    lights_->stop();
    port_->close();
    owedGrantUntilMs_ = 0; // what was asked on the old port is answered there or not at all
    Clock::instance().sleepMs(100);
    if (port_->open()) {
        port_->setBaudRate(BaudOf(Site));
        port_->flushInput();
        lights_->start();
        return;
    }
    onLinkLost(port_->openError().isEmpty() ? port_->errorString() : port_->openError());
}

void TILCForm::onLinkLost(const QString& reason) {
    const TLogScope scope = LogScope();
    const QString name = port_->linkName();
    const QString what = name.isEmpty() || reason.startsWith(name)
                             ? reason
                             : name + QStringLiteral(": ") + reason;
    if (!LinkLost()) {
        qCWarning(lcLighting).noquote() << Site.Description << "- link lost:" << what;
    }
    ReportLinkLost(what);
    if (!linkSupervisor().isReopening()) {
        // A modem's call is gone with its line: the next OpenSite dials and detects again.
        Connected = false;
    }
}

void TILCForm::LinkLostCleanup() {
    endPollPass();
    lights_->stop();
    ForgetPanels();
    enableViews();
}

bool TILCForm::ReopenLink(QString& why) {
    if (exchangeRunning()) {
        why = QStringLiteral("an exchange still holds the line");
        return false;
    }
    if (!configureAndOpen()) {
        why = port_->openError().isEmpty() ? port_->errorString() : port_->openError();
        return false;
    }
    qCInfo(lcLighting).noquote() << Site.Description << "- link back on" << port_->linkName()
                                 << "after:" << linkSupervisor().reason()
                                 << "- detecting the panels again";
    // The panels are found again as at connect; a command waiting meanwhile sees the progress.
    const QString status = StatusText;
    if (!Site.ConnectString.isEmpty()) {
        Delay(5);
        typeOnLine(Site.ConnectString);
        Delay(5);
    }
    DetectPanels();
    if (!port_->isOpen()) {
        why = port_->errorString();
        return false;
    }
    SetStatusText(status);
    enableViews();
    return true;
}

} // namespace vnt
