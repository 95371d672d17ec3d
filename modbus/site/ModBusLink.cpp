// The Modbus window's link: opening the port for a direct, RS-485 or modem site, the connect
// and disconnect steps, reopening after a silent attempt, closing.
#include "Clock.h"
#include "ComMain.h"
#include "ComPort.h"
#include "Delay.h"
#include "DriverCommands.h"
#include "HayesModem.h"
#include "ModBusFrm.h"
#include "ModBusStrings.h"
#include "StatusLights.h"
#include "StringTable.h"

namespace vnt {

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
    lights_ = new TStatusLights(port_, this);
    connect(port_, &TComPort::dataAvailable, this, &TModBusForm::onData);
    connect(modem_, &THayesModem::connectionStatus, this, &TModBusForm::onModemStatus);
    connect(lights_, &TStatusLights::lightsChanged, this, [this] { showLights(); });
    buildWidgets();
    showPort();
}

TModBusForm::~TModBusForm() {
    // The base closes through a hook this class no longer has by then: close here.
    lights_->stop();
    modem_->cancel();
    if (port_->isOpen()) {
        port_->close();
    }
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
    if (!port_->open()) {
        return false;
    }
    port_->setBaudRate(Site.BaudRate > 0 ? Site.BaudRate : 38400);
    showPort();
    lights_->start();
    return true;
}

bool TModBusForm::OpenDirect() {
    // Opening is the availability test: a port that is missing or held elsewhere fails here,
    // with no window between a separate test and the open.
    if (!configureAndOpen()) {
        SetCommandState(StateFailed);
        SetStatusText({});
        SetErrorText(vnt::text::ComportNotAvailable);
        ClosePort();
        return false;
    }
    SetPendingOperation(OpConnectDirect);
    return true;
}

bool TModBusForm::OpenModem() {
    if (Site.PhoneNumber.isEmpty()) {
        SetErrorText(modbus::text::PhoneRequired);
        SetCommandState(StateFailed);
        SetStatusText({});
        ClosePort();
        return false;
    }
    if (!configureAndOpen()) {
        SetErrorText(port_->errorString().isEmpty() ? vnt::text::ComportNotAvailable
                                                    : port_->errorString());
        SetCommandState(StateFailed);
        SetStatusText({});
        ClosePort();
        return false;
    }
    SetPendingOperation(OpConnectModem);
    return true;
}

bool TModBusForm::OpenTapi() {
    SetCommandState(StateFailed);
    SetStatusText({});
    SetErrorText(vnt::text::TapiNotSupported);
    return false;
}

bool TModBusForm::IsPortOpen() const {
    return Connected && !OfflineMode && port_->isOpen();
}

void TModBusForm::ClosePortNow() {
    lights_->stop();
    port_->close();
    showPort();
}

void TModBusForm::SetPendingOperation(int code) {
    modemStep_ = 0;
    TSiteForm::SetPendingOperation(code);
}

void TModBusForm::ConnectDirectStep() {
    Connected = true;
    if (!Site.ConnectString.isEmpty()) {
        Delay(5);
        TypeText(port_, Site.ConnectString);
        Delay(5);
    }
    siteTimeKnown_ = true;
    FinishCommand(true);
}

void TModBusForm::ConnectModemStep() {
    try {
        switch (modemStep_) {
        case 0: {
            SetStatusText(modbus::text::InitializingModem);
            const QString init =
                Site.ModemInit.isEmpty() ? modbus::text::DefaultModemInit : Site.ModemInit;
            // The init string comes from the host: only one plain AT command line goes out.
            if (!THayesModem::IsSafeInitString(init) ||
                !THayesModem::IsSafePhoneNumber(Site.PhoneNumber)) {
                modemStep_ = 999;
                return;
            }
            modem_->setInitString(init);
            modem_->setPhoneNumber(Site.PhoneNumber);
            Connected = false;
            Dialing = true;
            if (!modem_->dial()) {
                Dialing = false;
                modemStep_ = 999;
                return;
            }
            modemStep_ = 1;
            return;
        }
        case 1:
            if (!Dialing) {
                modemStep_ = Connected ? 2 : 999;
            }
            return;
        case 2:
            ConnectDirectStep();
            return;
        default:
            FinishCommand(false, modbus::text::CouldNotConnectModem);
            return;
        }
    } catch (...) {
        modem_->cancel();
        modemStep_ = 999;
    }
}

void TModBusForm::onModemStatus(TModemStatus status) {
    switch (status) {
    case TModemStatus::Idle:
        break;
    case TModemStatus::Initializing:
        SetStatusText(modbus::text::InitializingModem);
        break;
    case TModemStatus::Dialing:
        SetStatusText(modbus::text::DialingPrefix + Site.PhoneNumber);
        break;
    case TModemStatus::Connected:
        Connected = true;
        Dialing = false;
        break;
    case TModemStatus::Failed:
    case TModemStatus::Dropped:
        Connected = false;
        Dialing = false;
        break;
    }
}

void TModBusForm::DisconnectStep() {
    bool ok = true;
    if (Connected) {
        if (!Site.PreLogoffString.isEmpty()) {
            Delay(5);
            TypeTextPaced(port_, Site.PreLogoffString, 10);
            Delay(5);
        }
        siteTimeKnown_ = false;
        if (!Site.DisconnectString.isEmpty()) {
            Delay(5);
            TypeText(port_, Site.DisconnectString);
            Delay(5);
        }
        if (!Site.DirectConnect) {
            SetStatusText(modbus::text::HangingUp);
            ok = modem_->hangUp();
        }
    }
    if (ok) {
        SetCommandState(StateDone);
        SetStatusText({});
    } else {
        SetCommandState(StateFailed);
        SetStatusText({});
        SetErrorText(modbus::text::CouldNotHangUp);
    }
    TSiteForm::SetPendingOperation(OpNone);
}

void TModBusForm::ReopenPort() {
    lights_->stop();
    port_->close();
    Clock::instance().sleepMs(100);
    if (port_->open()) {
        port_->setBaudRate(Site.BaudRate > 0 ? Site.BaudRate : 38400);
        lights_->start();
    }
    showPort();
}

} // namespace vnt
