// The Modbus window's link: opening the port for a direct, RS-485 or modem site, the connect
// and disconnect steps, reopening after a silent attempt, a device that vanishes under an open
// site, closing.
#include "Clock.h"
#include "ComMain.h"
#include "ComPort.h"
#include "Delay.h"
#include "DriverCommands.h"
#include "HayesModem.h"
#include "IniFile.h"
#include "Logging.h"
#include "ModemDialer.h"
#include "ModBusFrm.h"
#include "ModBusStrings.h"
#include "StatusLights.h"
#include "StringTable.h"
#include "SystemMain.h"

#include <QFileInfo>
#include <QLabel>
#include <algorithm>

namespace vnt {

namespace {

const char* ParityName(TParity p) {
    return p == TParity::Odd ? "odd parity" : p == TParity::Even ? "even parity" : "no parity";
}

} // namespace

TModBusForm::TModBusForm(const DriverProfile& profile, TMainForm* mainForm, QWidget* parent)
    : TSiteForm(profile, mainForm, parent) {
    port_ = new TComPort(this);
    port_->setBaudRate(38400);
    port_->setDataBits(7);
    port_->setStopBits(2);
    port_->setParity(TParity::None);
    port_->setRts(false);
    port_->setFlowThresholds(4096, 1024);
    port_->setOutputBufferSize(8192);
    modem_ = new THayesModem(port_, this);
    connect(modem_, &THayesModem::wrote, this, [this](const QByteArray& bytes) {
        Diagnostics().lineText(TFrameDirection::Out, bytes);
    });
    lights_ = new TStatusLights(port_, this);
    connect(port_, &TComPort::dataAvailable, this, &TModBusForm::onData);
    connect(port_, &TComPort::linkLost, this, &TModBusForm::onLinkLost);
    dialer_ = new TModemDialer(modem_, lcModbus,
                               {[this](const QString& text) { SetStatusText(text); },
                                [this](bool up) { Connected = up; }, {}},
                               this);
    connect(lights_, &TStatusLights::lightsChanged, this, [this] { showLights(); });
    buildWidgets();
    setUpCommands();
    showPort();
}

TModBusForm::~TModBusForm() {
    // The base closes through a hook this class no longer has by then: close here.
    scanTimer_.reset();
    lights_->stop();
    modem_->cancel();
    if (port_->isOpen()) {
        port_->close();
    }
}

void TModBusForm::showPanelMessage(const QString& text) {
    ShowMessageText(text);
}

void TModBusForm::typeOnLine(const QString& text, int ms) {
    TypeOnLine(port_, text, ms);
}

QString TModBusForm::LinkName() const {
    return SerialLinkName(port_);
}

void TModBusForm::readExchangeOptions() {
    // The Modbus inter-frame silence: 3.5 characters of start bit, data bits, parity and stop
    // bits at the site's baud rate, to the nearest whole millisecond and at least one. The timer
    // starts only once the reply has been taken in, and the next request reaches the line later
    // still, so the silence on the wire is never shorter than 3.5 characters (rounding up instead
    // would add close to a millisecond to every exchange). ASCII frames end with their line end
    // and need none.
    int gap = 0;
    if (Site.UseRTU) {
        const int baud = Site.BaudRate > 0 ? Site.BaudRate : 38400;
        const int bits = 1 + port_->dataBits() + (port_->parity() == TParity::None ? 0 : 1) +
                         port_->stopBits();
        const qint64 micro = (35LL * bits * 1000000LL + 10LL * baud - 1) / (10LL * baud);
        gap = std::max(1, static_cast<int>((micro + 500) / 1000));
    }
    const QString options = ExePath() + QStringLiteral("Options.Ini");
    if (QFileInfo::exists(options)) {
        IniFile ini;
        if (ini.load(options)) {
            const QString section = QStringLiteral("ModBus");
            const QString key = QStringLiteral("MinExchangeGapMs");
            const QString siteKey = key + QLatin1Char('.') + Site.Description;
            if (ini.valueExists(section, siteKey)) {
                gap = ini.readInteger(section, siteKey, gap);
            } else if (ini.valueExists(section, key)) {
                gap = ini.readInteger(section, key, gap);
            }
        }
    }
    minGapMs_ = std::clamp(gap, 0, 10000);
}

bool TModBusForm::configureAndOpen() {
    if (Site.Use485) {
        port_->setRs485(true);
        port_->setRts(false);
    } else {
        port_->setRs485(false);
        port_->setRts(true);
    }
    port_->setStopBits(Site.StopBits == 1 ? 1 : 2);
    port_->setParity(Site.Parity == 1   ? TParity::Odd
                     : Site.Parity == 2 ? TParity::Even
                                        : TParity::None);
    port_->setDataBits(Site.UseRTU ? 8 : 7);
    port_->setDeviceLayer(TDeviceLayer::Serial);
    port_->setComNumber(Site.Comport);
    if (!OpenSitePort(port_, lcModbus())) {
        return false;
    }
    port_->setBaudRate(Site.BaudRate > 0 ? Site.BaudRate : 38400);
    Diagnostics().setTraceEncoding(Site.UseRTU ? TTraceEncoding::ModbusRtu
                                               : TTraceEncoding::ModbusAscii);
    readExchangeOptions();
    qCInfo(lcModbus).noquote() << Site.Description << "- link open on" << port_->linkName()
                               << "-" << (Site.UseRTU ? "RTU" : "ASCII") << port_->baudRate()
                               << "baud" << port_->dataBits() << "data bits"
                               << ParityName(port_->parity()) << port_->stopBits()
                               << "stop bits" << (Site.Use485 ? "RS-485" : "")
                               << "- gap between exchanges" << minGapMs_ << "ms";
    showPort();
    lights_->start();
    return true;
}

bool TModBusForm::OpenDirect() {
    // Opening is the availability test: a port that is missing or held elsewhere fails here,
    // with no window between a separate test and the open. The host gets the one text of its
    // contract; the message panel and the log say which device and why.
    if (!configureAndOpen()) {
        FailOpen(vnt::text::ComportNotAvailable);
        return false;
    }
    SetPendingOperation(OpConnectDirect);
    return true;
}

bool TModBusForm::OpenModem() {
    if (Site.PhoneNumber.isEmpty()) {
        FailOpen(modemtext::PhoneRequired);
        return false;
    }
    if (!configureAndOpen()) {
        FailOpen(port_->errorString().isEmpty() ? vnt::text::ComportNotAvailable
                                                : port_->errorString());
        return false;
    }
    SetPendingOperation(OpConnectModem);
    return true;
}

bool TModBusForm::IsPortOpen() const {
    return Connected && !OfflineMode && port_->isOpen();
}

void TModBusForm::ClosePortNow() {
    if (capturing_) {
        finishCapture();
        endExchange(false, true);
    }
    lights_->stop();
    if (port_->isOpen()) {
        qCInfo(lcModbus).noquote() << Site.Description << "- link closed:" << port_->linkName();
    }
    port_->close();
    showPort();
}

void TModBusForm::SetPendingOperation(int code) {
    dialer_->reset();
    TSiteForm::SetPendingOperation(code);
    if (code == OpNone) {
        ScheduleStep(); // the scan goes on at once after a command
    }
}

void TModBusForm::SetStatusText(const QString& s) {
    TSiteForm::SetStatusText(s);
    if (s.isEmpty() && LinkLost()) {
        showPanelMessage(LinkLostText());
    }
}

void TModBusForm::ConnectDirectStep() {
    Connected = true;
    if (!Site.ConnectString.isEmpty()) {
        Delay(5);
        typeOnLine(Site.ConnectString);
        Delay(5);
    }
    siteTimeKnown_ = true;
    qCInfo(lcModbus).noquote() << Site.Description << "- connected";
    FinishCommand(true);
}

void TModBusForm::ConnectModemStep() {
    dialer_->setSiteName(Site.Description);
    switch (dialer_->step(Site.ModemInit, Site.PhoneNumber)) {
    case TModemDialer::TProgress::Dialling:
        return;
    case TModemDialer::TProgress::Connected:
        ConnectDirectStep();
        return;
    case TModemDialer::TProgress::Failed: {
        // The host gets the reason with its answer; the operator sees it in the panel.
        const QString why = dialer_->failureText();
        FinishCommand(false, why);
        showPanelMessage(why);
        return;
    }
    }
}

void TModBusForm::DisconnectStep() {
    if (scanExchangeInProgress()) {
        return; // the scan's exchange ends first; this step runs at its end
    }
    bool ok = true;
    if (Connected) {
        if (!Site.PreLogoffString.isEmpty()) {
            Delay(5);
            typeOnLine(Site.PreLogoffString, 10);
            Delay(5);
        }
        siteTimeKnown_ = false;
        if (!Site.DisconnectString.isEmpty()) {
            Delay(5);
            typeOnLine(Site.DisconnectString);
            Delay(5);
        }
        if (!Site.DirectConnect) {
            SetStatusText(modemtext::HangingUp);
            ok = modem_->hangUp();
        }
    }
    if (ok) {
        qCInfo(lcModbus).noquote() << Site.Description << "- disconnected";
        SetCommandState(StateDone);
        SetStatusText({});
    } else {
        qCWarning(lcModbus).noquote() << Site.Description << "- the modem did not hang up";
        SetCommandState(StateFailed);
        SetStatusText({});
        SetErrorText(modemtext::CouldNotHangUp);
    }
    SetPendingOperation(OpNone);
}

void TModBusForm::ReopenPort() {
    // On a modem site the port carries the call: closing it drops DTR and the modem hangs up,
    // all because one slave is silent.
    if (!Site.DirectConnect || LinkLost()) {
        return;
    }
    qCInfo(lcModbus).noquote() << Site.Description << "- reopening" << port_->linkName()
                               << "after a silent attempt";
    lights_->stop();
    port_->close();
    Clock::instance().sleepMs(100);
    if (port_->open()) {
        port_->setBaudRate(Site.BaudRate > 0 ? Site.BaudRate : 38400);
        lights_->start();
        showPort();
        return;
    }
    // The device has gone meanwhile: as when it hangs up under the site.
    markLinkLost(port_->openError().isEmpty() ? port_->errorString() : port_->openError());
}

void TModBusForm::onLinkLost(const QString& reason) {
    const TLogScope scope = LogScope();
    // The port has closed itself (the device vanished, the far end hung up, output held).
    const QString name = port_->linkName();
    markLinkLost(name.isEmpty() ? reason : name + QStringLiteral(": ") + reason);
}

void TModBusForm::markLinkLost(const QString& what) {
    if (!LinkLost()) {
        qCWarning(lcModbus).noquote() << Site.Description << "- link lost:" << what;
    }
    ReportLinkLost(what);
}

void TModBusForm::LinkLostCleanup() {
    if (capturing_) {
        finishCapture();
        endExchange(false, true);
    }
    if (scanExchangeInProgress()) {
        ScanState = 0; // not the point's failure: the round goes on when the link is back
    }
    lights_->stop();
    showPort();
}

bool TModBusForm::ReopenLink(QString& why) {
    if (!port_->open()) {
        why = port_->openError().isEmpty() ? port_->errorString() : port_->openError();
        qCDebug(lcModbus).noquote() << Site.Description << "- still no link:" << why;
        return false;
    }
    port_->setBaudRate(Site.BaudRate > 0 ? Site.BaudRate : 38400);
    qCInfo(lcModbus).noquote() << Site.Description << "- link back on" << port_->linkName()
                               << "after:" << linkSupervisor().reason();
    lights_->start();
    showPort();
    return true;
}

} // namespace vnt
