// The Andover window's link: opening a serial, modem or telnet link, the connect step with the
// logon, the disconnect step with the logoff, the modem, a link that drops under an open site.
#include "AndoverFrm.h"
#include "AndoverStrings.h"
#include "AndoverTerminalPart.h"
#include "ComMain.h"
#include "ComPort.h"
#include "ComportMap.h"
#include "Delay.h"
#include "DriverCommands.h"
#include "HayesModem.h"
#include "IniFile.h"
#include "Logging.h"
#include "ModemDialer.h"
#include "OperatorSettings.h"
#include "StatusLights.h"
#include "StringTable.h"
#include "SystemMain.h"
#include "TerminalKeyMap.h"
#include "TerminalWidget.h"

#include <QFileInfo>
#include <algorithm>

namespace vnt {

TAndoverForm::TAndoverForm(const DriverProfile& profile, TMainForm* mainForm, QWidget* parent)
    : TSiteForm(profile, mainForm, parent) {
    port_ = new TComPort(this);
    port_->setBaudRate(9600);
    port_->setFlowThresholds(3000, 1000);
    port_->setOutputBufferSize(8192);
    port_->setSoftwareFlow(true, true);
    port_->setTelnetPort(QStringLiteral("telnet"));
    modem_ = new THayesModem(port_, this);
    connect(modem_, &THayesModem::wrote, this, [this](const QByteArray& bytes) {
        Diagnostics().lineText(TFrameDirection::Out, bytes);
    });
    lights_ = new TStatusLights(port_, this);
    connect(port_, &TComPort::dataAvailable, this, &TAndoverForm::onData);
    connect(port_, &TComPort::linkLost, this, &TAndoverForm::onLinkLost);
    setUpCommands();
    dialer_ = new TModemDialer(modem_, lcAndover,
                               {[this](const QString& text) { SetStatusText(text); },
                                [this](bool up) {
                                    Connected = up;
                                    if (!up) {
                                        LoggedOn = false;
                                    }
                                },
                                {}},
                               this);
    connect(lights_, &TStatusLights::lightsChanged, this, [this] { showLights(); });
    buildWidgets();
}

TAndoverForm::~TAndoverForm() {
    // No waiting here: Shutdown has logged off and closed the link on the whole object; what is
    // still open is closed at once.
    lights_->stop();
    modem_->cancel();
    stopOperatorFiles();
    if (port_->isOpen()) {
        port_->close();
    }
}

bool TAndoverForm::IsOnline() const {
    return Connected && !OfflineMode && !isReleased() && port_->isOpen() && LinkUsable();
}

int TAndoverForm::BaseResponseDelay(int baud) {
    switch (baud) {
    case 300:
        return 40;
    case 1200:
        return 35;
    case 2400:
        return 25;
    case 4800:
        return 20;
    case 19200:
        return 12;
    case 38400:
        return 10;
    case 57600:
        return 8;
    case 115200:
        return 6;
    default:
        return 15;
    }
}

int TAndoverForm::ComputeResponseDelay() {
    return ComputeResponseDelayFor(Site.BaudRate);
}

int TAndoverForm::ComputeResponseDelayFor(int baud) {
    int adjust = 0;
    const QString options = ExePath() + QStringLiteral("Options.Ini");
    if (QFileInfo::exists(options)) {
        IniFile ini;
        if (ini.load(options)) {
            adjust = ini.readInteger(QStringLiteral("MainOptions"), delayAdjustKey(), 0);
        }
    }
    // Every wait is a multiple of it: below 1 the waits would end before the panel could
    // answer, and a huge adjustment would hold the site for hours.
    ResponseDelay = std::clamp(BaseResponseDelay(baud) + adjust, 1, 300);
    return ResponseDelay;
}

void TAndoverForm::AssignSite(const TSite& site) {
    TSiteForm::AssignSite(site);
    UpdateCaption();
    // The dialect is known here (not yet while the base was being built): its key map and
    // colour codes.
    terminal()->SetKeyMap(terminalKeyMap());
    ApplyTerminalLook();
    RefreshMacroBar();
    startDailyLog();
}

void TAndoverForm::UpdateCaption() {
    setWindowTitle(Site.Description);
}

bool TAndoverForm::openLink() {
    if (Site.Telnet) {
        port_->setDeviceLayer(TDeviceLayer::Telnet);
        port_->setTelnetAddress(Site.TelnetAdd);
        port_->setTelnetPort(Site.TelnetPort.isEmpty() ? QStringLiteral("telnet")
                                                       : Site.TelnetPort);
    } else {
        port_->setDeviceLayer(TDeviceLayer::Serial);
        port_->setTelnetAddress({});
        port_->setComNumber(Site.Comport);
    }
    // The telnet connect pumps events (bounded by the port's connect timeout): the window may be
    // released meanwhile.
    const bool opened = OpenSitePort(port_, lcAndover());
    if (isReleased()) {
        if (port_->isOpen()) {
            port_->close();
        }
        return false;
    }
    if (!opened) {
        return false;
    }
    port_->setBaudRate(Site.BaudRate > 0 ? Site.BaudRate : 9600);
    Diagnostics().setTraceEncoding(TTraceEncoding::AndoverTerminal);
    screen_.Reset();
    alarmCapture_.Reset();
    qCInfo(lcAndover).noquote() << Site.Description << "- link open on" << port_->linkName() << "at"
                                << port_->baudRate() << "baud, response delay" << ResponseDelay;
    return true;
}

bool TAndoverForm::OpenDirect() {
    if (!SiteTextsFit()) {
        return false;
    }
    if (!openLink()) {
        // A serial site gets its contract's text; a telnet link says why it failed (refused,
        // unknown host, no answer within the connect timeout).
        FailOpen(Site.Telnet ? port_->errorString() : vnt::text::ComportNotAvailable);
        return false;
    }
    SetPendingOperation(OpConnectDirect);
    return true;
}

bool TAndoverForm::OpenModem() {
    if (!SiteTextsFit()) {
        return false;
    }
    if (Site.PhoneNumber.isEmpty()) {
        FailOpen(modemtext::PhoneRequired);
        return false;
    }
    if (!openLink()) {
        FailOpen(port_->errorString().isEmpty() ? vnt::text::ComportNotAvailable
                                                : port_->errorString());
        return false;
    }
    SetPendingOperation(OpConnectModem);
    return true;
}

void TAndoverForm::LinkOpened() {
    lights_->start();
    showLights();
}

bool TAndoverForm::IsPortOpen() const {
    // "Already open" is only a link that is up: after a failed dial or a finished disconnect the
    // next open connects and logs on again.
    return IsOnline();
}

void TAndoverForm::ClosePortNow() {
    lights_->stop();
    Disarm(&PromptTrigger);
    Disarm(&AuxTrigger);
    Disarm(&waitTrigger_);
    if (port_->isOpen()) {
        qCInfo(lcAndover).noquote() << Site.Description << "- link closed:" << port_->linkName();
        port_->close();
    }
    LoggedOn = false;
    showLights();
}

void TAndoverForm::ClosePort() {
    // Whenever the port is open, connected or not (a failed dial leaves it open unconnected).
    if (port_->isOpen()) {
        if (ReloadOpen) {
            // The window goes in the middle of a reload (its host went away): the panel is not
            // left in it.
            ReloadOpen = false;
            port_->setSoftwareFlow(port_->softwareFlowIn(), false);
            WriteToLink(kLeaveReloadKeys);
        }
        // What was typed last (the logoff keys) reaches the panel before the link closes: a
        // telnet link drops what it has not sent yet. Bounded, for output held by flow control.
        WaitTicks(kCloseDrainTicks, [this] { return !port_->isOpen() || port_->outputEmpty(); });
        ClosePortNow();
        Delay(5);
    }
}

void TAndoverForm::SetPendingOperation(int code) {
    dialer_->reset();
    step1_ = 0;
    TSiteForm::SetPendingOperation(code);
    if (code == OpNone) {
        ScheduleStep(); // the scan goes on at once after a command
    }
}

void TAndoverForm::ConnectDirectStep() {
    Connected = true;
    finishConnect();
}

void TAndoverForm::finishConnect() {
    if (!Site.ConnectString.isEmpty()) {
        Delay(5);
        TypeCoded(Site.ConnectString);
        Delay(5);
    }
    const bool logged = IsOnline() && Logon();
    if (isReleased()) {
        return;
    }
    if (!IsOnline()) {
        // The link went during the logon.
        FinishCommand(false, LinkLost() ? LinkLostText() : andover::text::CouldNotLogOn);
        return;
    }
    qCInfo(lcAndover).noquote() << Site.Description << "- connected,"
                                << (logged ? "logged on" : "logon failed");
    // The link stays up for terminal use when the logon failed; the host is told why.
    SetCommandState(StateDone);
    SetStatusText({});
    if (!logged) {
        SetErrorText(andover::text::CouldNotLogOn);
    }
    SetPendingOperation(OpNone);
}

void TAndoverForm::ConnectModemStep() {
    dialer_->setSiteName(Site.Description);
    switch (dialer_->step(Site.ModemInit, Site.PhoneNumber)) {
    case TModemDialer::TProgress::Dialling:
        return;
    case TModemDialer::TProgress::Connected:
        finishConnect();
        return;
    case TModemDialer::TProgress::Failed:
        // The port stays open for nothing: closed, so the next open dials again.
        ClosePort();
        FinishCommand(false, dialer_->failureText());
        // The host gets the reason with its answer; the operator sees it in the panel.
        ShowMessageText(ErrorText);
        return;
    }
}

void TAndoverForm::DisconnectStep() {
    bool ok = true;
    if (IsOnline()) {
        if (!Site.PreLogoffString.isEmpty()) {
            Delay(5);
            TypeCoded(Site.PreLogoffString, 10);
            Delay(5);
        }
        Logoff();
        LoggedOn = false;
        if (!Site.DisconnectString.isEmpty() && IsOnline()) {
            Delay(5);
            TypeCoded(Site.DisconnectString);
            Delay(5);
        }
        if (!Site.DirectConnect && IsOnline()) {
            SetStatusText(modemtext::HangingUp);
            hangingUp_ = true;
            ok = modem_->hangUp();
            hangingUp_ = false;
        }
    }
    if (isReleased()) {
        return;
    }
    // The link is ended here rather than when the window goes: an open that follows connects
    // and logs on again instead of finding a logged-off line "already open".
    ClosePort();
    Connected = false;
    if (ok) {
        qCInfo(lcAndover).noquote() << Site.Description << "- disconnected";
        FinishCommand(true);
    } else {
        qCWarning(lcAndover).noquote() << Site.Description << "- the modem did not hang up";
        FinishCommand(false, modemtext::CouldNotHangUp);
    }
}

void TAndoverForm::onLinkLost(const QString& reason) {
    const TLogScope scope = LogScope();
    const QString name = port_->linkName();
    const QString what = name.isEmpty() ? reason : name + QStringLiteral(": ") + reason;
    LoggedOn = false;
    if (!LinkLost()) {
        qCWarning(lcAndover).noquote() << Site.Description << "- link lost:" << what;
    }
    ReportLinkLost(what);
}

QString TAndoverForm::LinkName() const {
    if (Site.Telnet) {
        if (port_->isOpen()) {
            return port_->linkName();
        }
        const QString service = Site.TelnetPort.trimmed();
        const bool named = service.isEmpty() ||
                           service.compare(QStringLiteral("telnet"), Qt::CaseInsensitive) == 0;
        return QStringLiteral("telnet %1:%2")
            .arg(Site.TelnetAdd, named ? QStringLiteral("23") : service);
    }
    QString name;
    if (port_->isOpen()) {
        name = port_->linkName();
    } else {
        const QString device = ComportDevice(Site.Comport);
        name = device.isEmpty() ? QStringLiteral("COM%1").arg(Site.Comport)
                                : QStringLiteral("COM%1 (%2)").arg(Site.Comport).arg(device);
    }
    return Site.DirectConnect ? name : QStringLiteral("modem ") + name;
}

void TAndoverForm::LinkLostCleanup() {
    lights_->stop();
    showLights();
    // A dump or reload cut by the link cannot go on: the next call of its host fails.
    freeCapture();
}

bool TAndoverForm::ReopenLink(QString& why) {
    if (!openLink()) {
        why = port_->openError().isEmpty() ? port_->errorString() : port_->openError();
        return false;
    }
    LinkOpened();
    // Logged on again as at connect, so that commands and the scan find the command window.
    if (!Site.ConnectString.isEmpty()) {
        Delay(5);
        TypeCoded(Site.ConnectString);
        Delay(5);
    }
    const bool logged = IsOnline() && Logon();
    if (isReleased() || !port_->isOpen()) {
        why = port_->errorString().isEmpty() ? QStringLiteral("the link went again")
                                             : port_->errorString();
        return false;
    }
    if (!logged) {
        why = andover::text::CouldNotLogOn;
        lights_->stop();
        port_->close();
        return false;
    }
    qCInfo(lcAndover).noquote() << Site.Description << "- link back on" << port_->linkName()
                                << "and logged on again after:" << linkSupervisor().reason();
    return true;
}

void TAndoverForm::ReleaseWindow() {
    TelnetMirror = false;
    if (term_ && operatorSettings().WindowReleased) {
        operatorSettings().WindowReleased(*this);
    }
    // The capture file, the daily log and this window's use of the printer end here.
    stopOperatorFiles();
    freeCapture();
    TSiteForm::ReleaseWindow();
}

} // namespace vnt
