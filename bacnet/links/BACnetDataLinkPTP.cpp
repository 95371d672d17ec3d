/*
 * Runs BACnet point-to-point over a serial port, either directly or through a Hayes modem. The
 * state machines in machines_ decide what goes on the line and act only through the four actions
 * given in the constructor: write an encoded frame, write raw text, deliver a received NPDU, log a
 * line. Serial port signals feed received bytes, the inbound trigger, line errors and link loss
 * into machines_, and a 100 ms timer drives its tick. Connect opens the port, dials or sends a
 * connect string, then serves events until the connection state is Connected or Disconnected;
 * Listen only opens the port and starts running, so the far end must begin.
 */
#include "BACnetDataLinkPTP.h"

#include "Logging.h"

#include "Clock.h"
#include "ComMain.h"
#include "ComPort.h"
#include "Delay.h"
#include "HayesModem.h"

#include <QObject>

namespace vnt::bacnet {

// The enum's ordinal indexes the table: ordinal 0 gives 300 baud, ordinal 4 gives 9600.
int BaudRateValue(TBACnetPTPBaudRate rate) {
    static const int values[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600};
    return values[static_cast<int>(rate)];
}

TBACnetDataLinkPTP::TBACnetDataLinkPTP()
    : machines_(
          PtpActions{[this](std::uint8_t type, const Octets& data) { sendFrameNow(type, data); },
                     [this](const std::string& text) { sendRaw(QString::fromLatin1(text)); },
                     [this](const Octets& npdu) {
                         FrameRecord frame;
                         // The ends get the fixed names "<Local>" and "<This>"; the latter matches
                         // ThisAddress and what GetAddress answers.
                         frame.addresses.sourceMac = "<Local>";
                         frame.addresses.destinationMac = "<This>";
                         frame.data = npdu;
                         deliver(frame);
                     },
                     [this](const std::string& text) { Log(text); }}),
      port_(std::make_unique<vnt::TComPort>()),
      modem_(std::make_unique<vnt::THayesModem>(port_.get())),
      tick_(std::make_unique<vnt::Timer>([this] { onTick(); })) {
    // This link takes APDUs of up to 480 octets in a single segment.
    maxApduLength_ = 480;
    maxSegments_ = 1;
    thisAddress_ = "<This>";
    // Modem dialogue written to the port goes to the wire observer as text.
    QObject::connect(modem_.get(), &vnt::THayesModem::wrote, [this](const QByteArray& bytes) {
        wire(true, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
             WireKind::Text);
    });
    // Every unit the receiver recognises goes to the wire observer; bad header or data checks
    // count as checksum events, and cut frames as length events.
    machines_.receiver().onWire = [this](std::string_view octets, PtpWire what) {
        wire(false, octets, what == PtpWire::Text ? WireKind::Text : WireKind::Frame);
        if (what == PtpWire::BadHeader || what == PtpWire::BadData)
            traffic(TrafficEvent::Checksum);
        else if (what == PtpWire::Cut)
            traffic(TrafficEvent::Length);
    };
    // The line went under the connection (the device vanished, the far end hung up): the link
    // is down and says why; its owner reopens it.
    QObject::connect(port_.get(), &vnt::TComPort::linkLost, port_.get(),
                     [this](const QString& reason) {
                         // The state machines are told first, then connected_ drops and the reason
                         // is kept, prefixed by the port's link name when it has one.
                         machines_.lineLost();
                         connected_ = false;
                         lastError_ = (port_->linkName().isEmpty()
                                           ? reason
                                           : port_->linkName() + QStringLiteral(": ") + reason)
                                          .toStdString();
                         Log("Link lost: " + lastError_);
                     });
    QObject::connect(
        port_.get(), &vnt::TComPort::dataAvailable, port_.get(), [this](const QByteArray& data) {
            machines_.receiver().receive(
                std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
        });
    QObject::connect(port_.get(), &vnt::TComPort::dataTriggerFired, port_.get(),
                     [this](int handle) {
                         // Only the trigger this link armed counts, and never handle 0; it is
                         // cleared before the state machines are told.
                         if (handle == triggerHandle_ && handle != 0) {
                             port_->clearTriggerFired(handle);
                             machines_.inboundTrigger();
                         }
                     });
    QObject::connect(port_.get(), &vnt::TComPort::lineError, port_.get(),
                     [this] { machines_.receiver().lineError(); });
}

TBACnetDataLinkPTP::~TBACnetDataLinkPTP() {
    // The tick stops first so that none runs during teardown; pending output is flushed before the
    // port closes.
    tick_->stop();
    if (port_->isOpen()) {
        port_->flushOutput();
        port_->close();
    }
}

void TBACnetDataLinkPTP::Log(const std::string& text) {
    if (!OnLog)
        return;
    // Every trace line starts with the state machines' tick, the connection, transmit and receive
    // states as numbers, and the receiver's queued count, as in "[12][C:2][T:0][R:1][0] text".
    const std::string line =
        "[" + std::to_string(machines_.logTick()) +
        "][C:" + std::to_string(static_cast<int>(machines_.connectionState())) +
        "][T:" + std::to_string(static_cast<int>(machines_.transmitState())) +
        "][R:" + std::to_string(static_cast<int>(machines_.receiveState())) + "][" +
        std::to_string(machines_.receiver().queued()) + "] " + text;
    OnLog(*this, line, 0);
}

void TBACnetDataLinkPTP::SetBaudRate(TBACnetPTPBaudRate rate) {
    baud_ = rate;
    // A closed port gets the rate in the next openPort.
    if (port_->isOpen())
        port_->setBaudRate(BaudRateValue(rate));
}

void TBACnetDataLinkPTP::SetComport(int comport) {
    // A number outside 1..64 clears the COM number and closes the port; openPort then fails unless
    // a device path is set.
    if (comport < 1 || comport > 64) {
        comport_ = 0;
        port_->close();
        return;
    }
    comport_ = comport;
}

void TBACnetDataLinkPTP::SetDevicePath(const QString& path) {
    devicePath_ = path;
}

void TBACnetDataLinkPTP::SetPassword(const std::string& password) {
    password_ = password;
    // The password is kept here and also handed to the state machines.
    machines_.setPassword(password);
}

void TBACnetDataLinkPTP::GetAddress(int kind, Octets& value) {
    if (kind == 3)
        value = "<This>";
}

bool TBACnetDataLinkPTP::SendFrame(const FrameRecord& frame) {
    // A frame longer than the line's data limit would be refused by every receiver.
    if (frame.data.size() > PtpMaxData)
        return false;
    // No line, no frame: nothing waits to go out on a later connection.
    if (!port_->isOpen())
        return false;
    // The state machines queue the NPDU with its priority, and their answer is the result.
    return machines_.enqueue(frame.data, frame.addresses.priority);
}

void TBACnetDataLinkPTP::sendFrameNow(std::uint8_t type, const Octets& data) {
    // sending_ makes a re-entrant call a no-op while a frame is being written.
    if (sending_ || !port_->isOpen())
        return;
    sending_ = true;
    const Octets frame = EncodePtpFrame(type, data);
    // The receiver's silence count restarts with each frame sent.
    machines_.receiver().resetSilence();
    port_->write(QByteArray(frame.data(), static_cast<qsizetype>(frame.size())));
    wire(true, frame);
    Log("Sending: " + BracketHex(frame));
    Log("DataSent: " + std::to_string(port_->outputBufferUsed()));
    sending_ = false;
}

void TBACnetDataLinkPTP::sendRaw(const QString& text) {
    if (!port_->isOpen())
        return;
    // The text is typed with a pacing argument of 10, then reported to the wire observer in one
    // piece.
    vnt::TypeTextPaced(port_.get(), text, 10);
    const QByteArray bytes = text.toLatin1();
    wire(true, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
         WireKind::Text);
}

// Waits ms milliseconds while still serving events, so port signals and the tick keep running; the
// timer only sets a flag.
void TBACnetDataLinkPTP::pumpFor(int ms) {
    bool done = false;
    vnt::Timer wake([&done] { done = true; });
    wake.setSingleShot(true);
    wake.start(ms);
    while (!done)
        vnt::Clock::instance().waitForEvents();
}

// Serves events until done answers true or maxMs passes, whichever comes first; done is checked
// before each wait.
void TBACnetDataLinkPTP::pumpUntil(const std::function<bool()>& done, int maxMs) {
    bool expired = false;
    vnt::Timer limit([&expired] { expired = true; });
    limit.setSingleShot(true);
    limit.start(maxMs);
    while (!done() && !expired)
        vnt::Clock::instance().waitForEvents();
}

bool TBACnetDataLinkPTP::openPort() {
    // The port is closed first, so every Connect or Listen reopens it with the current settings; a
    // device path takes precedence over the COM number.
    port_->close();
    if (!devicePath_.isEmpty())
        port_->setDevicePath(devicePath_);
    else
        port_->setComNumber(comport_);
    // Fails when neither a COM number nor a device path is set, or when the port will not open.
    if ((comport_ == 0 && devicePath_.isEmpty()) || !port_->open()) {
        lastError_ = "COM" + std::to_string(comport_) + " is invalid or already in use.";
        qCWarning(lcBacnet).noquote() << "BACnet point-to-point: cannot open"
                                      << port_->openError();
        Log("Exception");
        return false;
    }
    qCInfo(lcBacnet).noquote() << "BACnet point-to-point link open on" << port_->linkName();
    // The baud rate is applied after opening, because SetBaudRate only reaches a port that is
    // open.
    port_->setBaudRate(BaudRateValue(baud_));
    return true;
}

void TBACnetDataLinkPTP::startRunning() {
    // Any earlier trigger is removed before a new one is armed, so only triggerHandle_ is live;
    // then RTS goes up, the receiver restarts empty, and the 100 ms tick starts if it is not
    // running.
    vnt::RemoveTrigger(port_.get(), triggerHandle_);
    triggerHandle_ =
        vnt::ArmTrigger(port_.get(), QString::fromLatin1(PtpStateMachines::TriggerText));
    port_->setRts(true);
    machines_.receiver().reset();
    if (!tick_->isActive())
        tick_->start(100);
}

bool TBACnetDataLinkPTP::dial() {
    modem_->setPhoneNumber(phoneNumber_);
    // An empty modem init string falls back to a fixed one.
    modem_->setInitString(modemInit_.isEmpty() ? QStringLiteral("ATV1Q0&C1&D2") : modemInit_);
    Log("Modem Init: " + modem_->initString().toStdString());
    if (!modem_->dial()) {
        Log("Modem Response: " + modem_->lastError().toStdString());
        return false;
    }
    // Dialing may last up to 240 seconds while events keep being served.
    pumpUntil([this] { return !modem_->isDialing(); }, 240000);
    // A modem still dialing at the limit, or one that ended without a connection, counts as a
    // failure.
    if (!modem_->isConnected()) {
        Log("Modem Response: " + modem_->lastResult().toStdString());
        return false;
    }
    Log("Modem Connected");
    return true;
}

bool TBACnetDataLinkPTP::Connect(bool on) {
    if (!on) {
        // A direct line with a disconnect string gets that string between short delays; a modem
        // line gets up to three hang-up attempts, stopping at the first that succeeds.
        if (port_->isOpen() && directConnect_ && !disconnectString_.isEmpty()) {
            vnt::Delay(5);
            sendRaw(disconnectString_);
            vnt::Delay(5);
        } else if (port_->isOpen() && !directConnect_) {
            for (int attempt = 1; attempt <= 3; ++attempt) {
                Log("Hangup " + std::to_string(attempt));
                if (modem_->hangUp())
                    break;
            }
        }
        // Unless the state is already Disconnected, it is forced to Connected and the machine is
        // run with the request set; events are then served for up to 10 seconds until
        // Disconnected.
        machines_.setDisconnectRequest(true);
        if (machines_.connectionState() != PtpConnectionState::Disconnected) {
            machines_.forceConnectionState(PtpConnectionState::Connected);
            machines_.runConnection();
            pumpUntil(
                [this] { return machines_.connectionState() == PtpConnectionState::Disconnected; },
                10000);
        }
        // The request is cleared whatever state was reached, so a later Connect starts without it.
        machines_.setDisconnectRequest(false);
        connected_ = false;
        return false;
    }
    // The assignment stores false in connected_ and returns it in one step.
    if (!openPort())
        return connected_ = false;
    if (directConnect_) {
        if (!connectString_.isEmpty())
            sendRaw(connectString_);
    } else {
        // A modem line needs a phone number; without one, or after a failed dial, the port is
        // closed again.
        if (phoneNumber_.isEmpty() || !dial()) {
            Log("Close Port");
            port_->close();
            return connected_ = false;
        }
        Log("Connected");
        if (!connectString_.isEmpty()) {
            vnt::Delay(5);
            Log("Connect String: " + connectString_.toStdString());
            sendRaw(connectString_);
            vnt::Delay(5);
        }
    }
    // Waits 1650 ms (30 × 55) while serving events before the link protocol starts.
    pumpFor(30 * 55);
    Log("Result=TRUE");
    startRunning();
    // The link asks for an outbound connection and runs the connection machine once, then serves
    // events for up to 60 seconds until it reaches Connected or Disconnected; any other state at
    // the limit counts as not connected.
    machines_.requestOutbound();
    machines_.runConnection();
    pumpUntil(
        [this] {
            const auto state = machines_.connectionState();
            return state == PtpConnectionState::Connected ||
                   state == PtpConnectionState::Disconnected;
        },
        60000);
    connected_ = machines_.connectionState() == PtpConnectionState::Connected;
    Log(connected_ ? "ConState: Connected" : "ConState: Disconnected");
    return connected_;
}

bool TBACnetDataLinkPTP::Listen() {
    if (!openPort())
        return false;
    startRunning();
    return true;
}

void TBACnetDataLinkPTP::onTick() {
    // ticking_ makes a re-entrant tick a no-op.
    if (ticking_)
        return;
    ticking_ = true;
    machines_.tick();
    // connected_ is recomputed from the port and the connection state on every tick, so a dropped
    // connection shows up within one tick.
    connected_ = port_->isOpen() && machines_.connectionState() == PtpConnectionState::Connected;
    ticking_ = false;
}

} // namespace vnt::bacnet
