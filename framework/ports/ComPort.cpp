/*
 * Owns one port device (serial, telnet, or one handed in) and puts a buffered, flow-controlled
 * byte stream on top of it. open makes a device through a replaceable factory or from the layer,
 * COM number or path, and attach opens it, applies the kept settings and connects its signals.
 * Received bytes pass through onData, which strips XON/XOFF, matches data triggers and emits
 * dataAvailable, while readyForOutput drives pump to move out_ into the device. Settings, flow
 * control and line levels are kept on the port while it is closed and pushed to the device while
 * it is open. Two timers watch an RS-485 output draining and output held too long by XOFF.
 */
#include "ComPort.h"

#include "Clock.h"
#include "ComportMap.h"
#include "Logging.h"
#include "SerialDevice.h"
#include "TelnetDevice.h"

#include <QPointer>
#include <algorithm>

namespace vnt {

namespace {

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;
// How often a draining output is looked at (RS-485 turn-around, outputDrained).
constexpr int kDrainPollMs = 2;

// A process-wide hook that tests can set; while it is empty, or when it answers null, makeDevice
// builds the device from the port's own settings.
TDeviceFactory& factory() {
    static TDeviceFactory f;
    return f;
}

// Bytes of a write or a received batch shown in the debug log.
constexpr qsizetype kLogBytes = 64;

// "41 54 0d" for the debug log, cut after kLogBytes bytes.
QString hexPreview(const QByteArray& data) {
    // For example, a 70-byte write shows 64 hex pairs followed by " ... (6 more)".
    QString text = QString::fromLatin1(data.left(kLogBytes).toHex(' '));
    if (data.size() > kLogBytes) {
        text += QStringLiteral(" ... (%1 more)").arg(data.size() - kLogBytes);
    }
    return text;
}

// A device that cannot be made (a telnet port number that is no number, a COM number whose
// [Ports] entry is unusable).
class TFailedDevice final : public TPortDevice {
public:
    // Its open always fails, so attach reports `why` as the operator text in error_ and `failure`
    // as the reason in openError_.
    TFailedDevice(QString why, QString failure)
        : why_(std::move(why)), failure_(std::move(failure)) {}
    bool open(QString* error) override {
        *error = why_;
        return false;
    }
    QString openFailure() const override { return failure_; }
    void close() override {}
    bool isOpen() const override { return false; }
    bool applySettings(const TPortSettings&, QString*) override { return false; }
    TPortSettings readBack() const override { return {}; }
    qint64 write(const char*, qint64) override { return 0; }
    qint64 pendingOutput() const override { return 0; }

private:
    QString why_;
    QString failure_;
};

} // namespace

TComPort::TComPort(QObject* parent) : QObject(parent) {}

TComPort::~TComPort() {
    close();
}

void TComPort::setDeviceLayer(TDeviceLayer layer) {
    layer_ = layer;
}

void TComPort::setComNumber(int comNumber) {
    comNumber_ = comNumber;
}

void TComPort::setDevicePath(const QString& path) {
    devicePath_ = path;
}

QString TComPort::devicePath() const {
    // An explicitly set path wins; otherwise the COM number is mapped through ComportDevice.
    return devicePath_.isEmpty() ? ComportDevice(comNumber_) : devicePath_;
}

// Builds the name used in logs and in openError_, and a device's own describe() text wins when it
// has one. For a serial port, COM 3 without an explicit path reads "COM3 (<path>)" when a path is
// known and "COM3" when none is, while an explicit path is shown alone.
QString TComPort::nameFor(const TPortDevice* device) const {
    const QString described = device != nullptr ? device->describe() : QString();
    if (onDevice_) {
        return described.isEmpty() ? QStringLiteral("port") : described;
    }
    if (layer_ == TDeviceLayer::Telnet) {
        return described.isEmpty()
                   ? QStringLiteral("telnet %1:%2").arg(telnetHost_, telnetPort_.trimmed())
                   : described;
    }
    const QString path = described.isEmpty() ? devicePath() : described;
    if (comNumber_ < 1 || !devicePath_.isEmpty()) {
        if (!path.isEmpty()) {
            return path;
        }
        return comNumber_ < 1 ? QStringLiteral("serial port")
                              : QStringLiteral("COM%1").arg(comNumber_);
    }
    return path.isEmpty() ? QStringLiteral("COM%1").arg(comNumber_)
                          : QStringLiteral("COM%1 (%2)").arg(comNumber_).arg(path);
}

QString TComPort::linkName() const {
    // While a device is attached, this is the name fixed when it was attached; otherwise it is
    // worked out from the current settings.
    return device_ ? openName_ : nameFor(nullptr);
}

void TComPort::setDeviceFactory(TDeviceFactory f) {
    factory() = std::move(f);
}

void TComPort::resetDeviceFactory() {
    factory() = nullptr;
}

std::unique_ptr<TPortDevice> TComPort::makeDevice() const {
    if (factory()) {
        if (auto device = factory()(*this)) {
            return device;
        }
    }
    if (layer_ == TDeviceLayer::Telnet) {
        // PortNumber answers 0 for text that is neither a number nor a known service.
        const quint16 port = TTelnetDevice::PortNumber(telnetPort_);
        if (port == 0) {
            return std::make_unique<TFailedDevice>(
                QStringLiteral("Invalid telnet port \"%1\".").arg(telnetPort_),
                QStringLiteral("\"%1\" is not a port number or service name").arg(telnetPort_));
        }
        return std::make_unique<TTelnetDevice>(telnetHost_, port, connectTimeoutMs_);
    }
    if (!devicePath_.isEmpty()) {
        return std::make_unique<TSerialDevice>(devicePath_);
    }
    // A COM number with a [Ports] entry opens that entry's device or fails; only a number
    // without an entry is /dev/ttyS<n-1>.
    const TComportTarget target = ResolveComport(comNumber_);
    if (target.path.isEmpty()) {
        return std::make_unique<TFailedDevice>(
            ComportUnavailableText(), !target.problem.isEmpty() ? target.problem
                                      : comNumber_ < 1
                                          ? QStringLiteral("no COM number or device path given")
                                          : QStringLiteral("no device"));
    }
    return std::make_unique<TSerialDevice>(target.path);
}

bool TComPort::ComportAvailable(int comNumber) {
    if (comNumber < 1) {
        return false;
    }
    // A throwaway port that is opened and closed at once; a factory set by tests applies to it as
    // well.
    TComPort probe;
    probe.setComNumber(comNumber);
    auto device = probe.makeDevice();
    QString error;
    const bool ok = device->open(&error);
    device->close();
    return ok;
}

bool TComPort::open() {
    if (isOpen()) {
        return true;
    }
    // Marks the port as built from its own settings, so nameFor names it by layer, path or COM
    // number.
    onDevice_ = false;
    return attach(makeDevice());
}

bool TComPort::openOnDevice(std::unique_ptr<TPortDevice> device) {
    // Unlike open, this always replaces the current device, even one that is open.
    close();
    onDevice_ = true;
    return attach(std::move(device));
}

// Clears both error texts, then can fail at three points: no device, open, and settings. Each
// failure sets error_ for the operator and openError_ as name plus reason for the log. Only after
// the settings are applied does the port take ownership, connect the device's signals and reset
// the buffered state left by any previous device. It then pushes DTR, the RS-485 mode and RTS to
// the device.
bool TComPort::attach(std::unique_ptr<TPortDevice> device) {
    error_.clear();
    openError_.clear();
    const QString name = nameFor(device.get());
    auto failed = [&](const QString& operatorText, const QString& reason) {
        error_ = operatorText;
        openError_ = name + QStringLiteral(": ") + reason;
        qCWarning(lcPort).noquote() << "open failed:" << openError_;
        return false;
    };
    if (!device) {
        return failed(ComportUnavailableText(), QStringLiteral("no device"));
    }
    QString error;
    if (!device->open(&error)) {
        const QString text = error.isEmpty() ? ComportUnavailableText() : error;
        const QString reason = device->openFailure();
        return failed(text, reason.isEmpty() ? text : reason);
    }
    // Incoming software flow is kept in swFlowIn_ rather than in settings_, so it is copied into
    // every settings set handed down.
    TPortSettings wanted = settings_;
    wanted.softwareFlowIn = swFlowIn_;
    if (!device->applySettings(wanted, &error)) {
        // The device is closed before failing, and the unique_ptr destroys it when attach returns.
        device->close();
        return failed(error, error);
    }
    openName_ = name;
    if (const QString skipped = device->skippedSettings(); !skipped.isEmpty()) {
        qCInfo(lcPort).noquote() << "opened" << name << "- the device does not take:" << skipped;
    } else {
        qCInfo(lcPort).noquote() << "opened" << name;
    }
    device_ = std::move(device);
    TPortDevice* d = device_.get();
    connect(d, &TPortDevice::dataReceived, this, [this](const QByteArray& data) { onData(data); });
    connect(d, &TPortDevice::readyForOutput, this, [this] { pump(); });
    connect(d, &TPortDevice::linkLost, this, [this](const QString& why) { onLinkLost(why); });
    connect(d, &TPortDevice::lineError, this, &TComPort::lineError);
    out_.clear();
    xoffHeld_ = false;
    if (flowHoldTimer_) {
        flowHoldTimer_->stop();
    }
    rs485Sending_ = false;
    // If a quiet scope is already live, received data is logged by count only from the first batch
    // on.
    rxQuiet_ = quietLog_ > 0;
    triggers_.resetProgress();
    d->setDtr(dtr_);
    // rs485Kernel_ is true when the device switches direction itself; otherwise pump raises RTS
    // around sends. In both cases RTS starts low, which means receive.
    rs485Kernel_ = rs485_ && d->setRs485(true);
    d->setRts(rs485_ ? false : rts_);
    emit opened();
    return true;
}

void TComPort::close() {
    // Done even without a device, so a drain poll never outlives the port's open state.
    drainTimer_.reset();
    if (!device_) {
        return;
    }
    // The device may be the sender of the signal that got us here: let it go later.
    TPortDevice* d = device_.release();
    // Disconnecting first keeps signals the device emits while closing from reentering this port.
    QObject::disconnect(d, nullptr, this, nullptr);
    d->close();
    d->deleteLater();
    out_.clear();
    xoffHeld_ = false;
    if (flowHoldTimer_) {
        flowHoldTimer_->stop();
    }
    rs485Sending_ = false;
    qCInfo(lcPort).noquote() << "closed" << openName_;
    emit closed();
}

bool TComPort::isOpen() const {
    return device_ && device_->isOpen();
}

QString TComPort::skippedSettings() const {
    return device_ ? device_->skippedSettings() : QString();
}

// error_ keeps the reason after close, and linkLost is emitted only after closed has been emitted.
void TComPort::onLinkLost(const QString& reason) {
    qCWarning(lcPort).noquote() << "link lost:" << openName_ << "-" << reason;
    error_ = reason;
    close();
    emit linkLost(reason);
}

// ---- Framing -------------------------------------------------------------------------------

namespace {

// Applies the edit to the kept settings, which is all that happens while the device is closed.
// When an open device refuses the new settings, they are rolled back and the device's reason goes
// to the error text. For example, setBaudRate(115200) refused by the device leaves the previous
// rate and answers false.
template <typename Apply>
bool change(TPortSettings& settings, TPortDevice* device, bool swIn, QString& error, Apply apply) {
    const TPortSettings before = settings;
    apply(settings);
    if (device == nullptr || !device->isOpen()) {
        return true;
    }
    TPortSettings wanted = settings;
    wanted.softwareFlowIn = swIn;
    QString why;
    if (!device->applySettings(wanted, &why)) {
        settings = before;
        error = why;
        return false;
    }
    return true;
}

} // namespace

bool TComPort::setBaudRate(int baud) {
    return change(settings_, device_.get(), swFlowIn_, error_,
                  [baud](TPortSettings& s) { s.baudRate = baud; });
}

bool TComPort::setDataBits(int bits) {
    // Values outside the accepted range are refused without touching error_.
    if (bits < 5 || bits > 8) {
        return false;
    }
    return change(settings_, device_.get(), swFlowIn_, error_,
                  [bits](TPortSettings& s) { s.dataBits = bits; });
}

bool TComPort::setParity(TParity parity) {
    return change(settings_, device_.get(), swFlowIn_, error_,
                  [parity](TPortSettings& s) { s.parity = parity; });
}

bool TComPort::setStopBits(int bits) {
    if (bits != 1 && bits != 2) {
        return false;
    }
    return change(settings_, device_.get(), swFlowIn_, error_,
                  [bits](TPortSettings& s) { s.stopBits = bits; });
}

// While open, this is what the device reports; while closed, it is what attach would apply.
TPortSettings TComPort::deviceSettings() const {
    if (isOpen()) {
        return device_->readBack();
    }
    TPortSettings s = settings_;
    s.softwareFlowIn = swFlowIn_;
    return s;
}

// ---- Flow control --------------------------------------------------------------------------

void TComPort::setSoftwareFlow(bool in, bool out) {
    // Only incoming flow is a device setting; outgoing XON/XOFF is handled by this class in onData
    // and pump, so changing only `out` sends nothing down.
    const bool inChanged = in != swFlowIn_;
    swFlowIn_ = in;
    swFlowOut_ = out;
    settings_.softwareFlowIn = in;
    if (!out && xoffHeld_) {
        // Switching software flow off frees output held by an XOFF.
        xoffHeld_ = false;
    }
    if (inChanged) {
        applyFlowToDevice();
    }
    // Lets pump resume output that an XOFF hold was keeping back.
    pump();
}

void TComPort::setHardwareFlow(bool on) {
    if (settings_.hardwareFlow == on) {
        return;
    }
    settings_.hardwareFlow = on;
    applyFlowToDevice();
    pump();
}

// A refusal is only recorded in error_, and the kept settings stay as they were.
void TComPort::applyFlowToDevice() {
    if (isOpen()) {
        TPortSettings wanted = settings_;
        wanted.softwareFlowIn = swFlowIn_;
        QString why;
        if (!device_->applySettings(wanted, &why)) {
            error_ = why;
        }
    }
}

// Off when all three kinds of flow control are off. Blocked when an XOFF holds outgoing software
// flow, or when hardware flow is on and the device reports CTS low. A device without modem lines
// never counts as blocked by CTS.
TFlowState TComPort::flowState() const {
    if (!swFlowIn_ && !swFlowOut_ && !settings_.hardwareFlow) {
        return TFlowState::Off;
    }
    if (swFlowOut_ && xoffHeld_) {
        return TFlowState::Blocked;
    }
    if (settings_.hardwareFlow && isOpen() && device_->hasModemLines() &&
        !device_->lineStates().cts) {
        return TFlowState::Blocked;
    }
    return TFlowState::On;
}

void TComPort::setFlowThresholds(int fullMark, int resumeMark) {
    fullMark_ = fullMark;
    resumeMark_ = resumeMark;
}

// ---- Output --------------------------------------------------------------------------------

void TComPort::setOutputBufferSize(int bytes) {
    // The buffer size never falls below 1 byte.
    outputSize_ = std::max(1, bytes);
}

qint64 TComPort::outputBufferUsed() const {
    // Counts both the port's own buffer and what the device still has queued.
    return out_.size() + (isOpen() ? device_->pendingOutput() : 0);
}

bool TComPort::outputHasRoom(qint64 bytes) const {
    // A closed port never has room, which makes SendChar give up on a closed port.
    return isOpen() && outputBufferUsed() + bytes <= outputSize_;
}

bool TComPort::outputEmpty() const {
    return outputBufferUsed() == 0;
}

// Takes only what fits and answers that count, so the caller must resend the rest. For example,
// with a 100-byte size and 90 bytes in use, a 20-byte write takes 10 and answers 10.
qint64 TComPort::write(const QByteArray& data) {
    if (!isOpen() || data.isEmpty()) {
        return 0;
    }
    const qint64 room = std::max<qint64>(0, outputSize_ - outputBufferUsed());
    const qint64 take = std::min<qint64>(room, data.size());
    if (take <= 0) {
        return 0;
    }
    out_.append(data.constData(), static_cast<qsizetype>(take));
    // Data added while XOFF already holds output starts the hold limit.
    if (swFlowOut_ && xoffHeld_) {
        watchFlowHold();
    }
    // Under a quiet scope its owner logs the count (typed text goes out byte by byte).
    if (quietLog_ == 0) {
        // The first ordinary write after a quiet scope turns full hex logging of received data
        // back on.
        rxQuiet_ = false;
    }
    if (quietLog_ == 0 && lcPort().isDebugEnabled()) {
        qCDebug(lcPort).noquote() << openName_ << "tx" << take
                                  << "bytes:" << hexPreview(data.left(take));
    }
    pump();
    return take;
}

bool TComPort::putChar(char c) {
    // True only when the single byte was accepted.
    return write(QByteArray(1, c)) == 1;
}

void TComPort::flushOutput() {
    out_.clear();
    if (isOpen()) {
        device_->flushOutput();
        // Nothing is left to send: an RS-485 line goes back to receive, and drained is told.
        startRs485Watch();
    }
}

void TComPort::flushInput() {
    if (isOpen()) {
        device_->flushInput();
    }
}

void TComPort::setReadThreshold(int bytes) {
    if (isOpen()) {
        device_->setReadThreshold(bytes);
    }
}

int TComPort::readThreshold() const {
    return isOpen() ? device_->readThreshold() : 0;
}

void TComPort::readPending() {
    if (isOpen()) {
        device_->readPending();
    }
}

// Writes until out_ is empty, the device takes nothing, or an XOFF holds output. After the device
// write and after dataSent, it checks self and isOpen again, because a handler may close or delete
// the port. Without RS-485 support in the device, it raises RTS once before the first byte goes
// out.
void TComPort::pump() {
    if (!isOpen()) {
        return;
    }
    QPointer<TComPort> self(this);
    while (!out_.isEmpty() && !(swFlowOut_ && xoffHeld_)) {
        if (rs485_ && !rs485Kernel_ && !rs485Sending_) {
            rs485Sending_ = true;
            device_->setRts(true);
        }
        const qint64 n = device_->write(out_.constData(), out_.size());
        if (!self || !isOpen()) {
            return;
        }
        if (n <= 0) {
            break;
        }
        out_.remove(0, static_cast<qsizetype>(n));
        txCount_ += n;
        emit dataSent(n);
        if (!self || !isOpen()) {
            return;
        }
    }
    // A partial leftover waits for the next readyForOutput, which calls pump again.
    if (out_.isEmpty()) {
        startRs485Watch();
    }
}

// Once the port's own buffer is empty, watch the device until its queue has gone too; then
// the RS-485 driver is turned back to receive and outputDrained is reported.
void TComPort::startRs485Watch() {
    // Answers true only when nothing is left anywhere. When it does, it stops polling, drops RTS
    // if this class raised it, and emits outputDrained.
    auto finished = [this] {
        if (!isOpen() || !out_.isEmpty() || device_->pendingOutput() > 0) {
            return false;
        }
        drainTimer_.reset();
        if (rs485Sending_) {
            rs485Sending_ = false;
            device_->setRts(false);
        }
        emit outputDrained();
        return true;
    };
    if (finished()) {
        return;
    }
    // There is at most one poll timer; it repeats every kDrainPollMs until finished answers true,
    // and close resets it.
    if (!drainTimer_) {
        drainTimer_ = std::make_unique<Timer>();
        drainTimer_->setCallback([this, finished] {
            if (!isOpen()) {
                drainTimer_.reset();
                return;
            }
            finished();
        });
        drainTimer_->start(kDrainPollMs);
    }
}

// ---- Lines ---------------------------------------------------------------------------------

void TComPort::setRts(bool on) {
    rts_ = on;
    // In RS-485 mode, RTS follows the send direction, so the wanted level is only stored here and
    // restored when RS-485 is turned off.
    if (isOpen() && !rs485_) {
        device_->setRts(on);
    }
}

void TComPort::setDtr(bool on) {
    dtr_ = on;
    if (isOpen()) {
        device_->setDtr(on);
    }
}

TLineStates TComPort::lineStates() const {
    return isOpen() ? device_->lineStates() : TLineStates{};
}

void TComPort::setRs485(bool on) {
    if (rs485_ == on) {
        return;
    }
    rs485_ = on;
    if (!isOpen()) {
        return;
    }
    if (on) {
        rs485Kernel_ = device_->setRs485(true);
        device_->setRts(false);
    } else {
        if (rs485Kernel_) {
            device_->setRs485(false);
        }
        rs485Kernel_ = false;
        rs485Sending_ = false;
        device_->setRts(rts_);
    }
}

void TComPort::watchFlowHold() {
    // A limit of 0 or less turns the watch off.
    if (flowHoldLimitMs_ <= 0) {
        return;
    }
    if (!flowHoldTimer_) {
        flowHoldTimer_ = std::make_unique<Timer>([this] { flowHoldExpired(); });
        flowHoldTimer_->setSingleShot(true);
    }
    // The timer is not restarted while it is running, so the limit counts from the moment output
    // first became held.
    if (!flowHoldTimer_->isActive()) {
        flowHoldTimer_->start(flowHoldLimitMs_);
    }
}

void TComPort::flowHoldExpired() {
    if (!isOpen() || !swFlowOut_ || !xoffHeld_) {
        return;
    }
    if (out_.isEmpty()) {
        return; // held with nothing to send: the next write starts the count again
    }
    // Treated as a lost link: the port closes and linkLost carries the text. For example, a limit
    // of 30000 ms with 12 bytes waiting reads "for 30 seconds with 12 bytes waiting.".
    onLinkLost(QStringLiteral("Output held by flow control (XOFF) for %1 seconds with %2 bytes "
                              "waiting.")
                   .arg(flowHoldLimitMs_ / 1000.0)
                   .arg(out_.size()));
}

// ---- Receive -------------------------------------------------------------------------------

void TComPort::onData(const QByteArray& raw) {
    QByteArray data;
    if (swFlowOut_) {
        // XON/XOFF steer our output and never reach the receive stream.
        data.reserve(raw.size());
        bool released = false;
        for (char c : raw) {
            if (c == kXoff) {
                xoffHeld_ = true;
                watchFlowHold();
            } else if (c == kXon) {
                // Only an XON that actually ends a hold leads to a pump; a stray XON does not.
                released = released || xoffHeld_;
                xoffHeld_ = false;
                if (flowHoldTimer_) {
                    flowHoldTimer_->stop();
                }
            } else {
                data.append(c);
            }
        }
        if (released) {
            pump();
        }
    } else {
        data = raw;
    }
    // A batch made up only of XON/XOFF reaches no trigger and no listener.
    if (data.isEmpty()) {
        return;
    }
    rxCount_ += data.size();
    if (lcPort().isDebugEnabled()) {
        if (quietLog_ > 0 || rxQuiet_) {
            qCDebug(lcPort).noquote() << openName_ << "rx" << data.size() << "bytes";
        } else {
            qCDebug(lcPort).noquote()
                << openName_ << "rx" << data.size() << "bytes:" << hexPreview(data);
        }
    }
    QPointer<TComPort> self(this);
    const auto matches =
        triggers_.feed(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
    for (const auto& m : matches) {
        // A handler may have removed a later trigger of this batch.
        if (!triggers_.contains(m.handle)) {
            continue;
        }
        // The fired flag is set before the signal, so a handler, or a later poll through
        // triggerFired, sees it set.
        fired_[m.handle] = true;
        emit dataTriggerFired(m.handle);
        // A trigger handler may have deleted the port.
        if (!self) {
            return;
        }
    }
    // Listeners get the data only after every trigger matched in this batch has fired.
    emit dataAvailable(data);
}

int TComPort::addDataTrigger(const QByteArray& text, bool caseSensitive) {
    if (!isOpen()) {
        return 0;
    }
    const int handle = triggers_.add(
        std::string_view(text.constData(), static_cast<std::size_t>(text.size())), caseSensitive);
    // A handle of 0 means the trigger was not added; a new trigger starts as not fired.
    if (handle != 0) {
        fired_[handle] = false;
    }
    return handle;
}

bool TComPort::removeDataTrigger(int handle) {
    // Any fired flag is dropped even when the handle is unknown to the trigger set.
    fired_.erase(handle);
    return triggers_.remove(handle);
}

bool TComPort::hasDataTrigger(int handle) const {
    return triggers_.contains(handle);
}

bool TComPort::triggerFired(int handle) const {
    auto it = fired_.find(handle);
    return it != fired_.end() && it->second;
}

void TComPort::clearTriggerFired(int handle) {
    auto it = fired_.find(handle);
    if (it != fired_.end()) {
        it->second = false;
    }
}

// ---- Quiet log -----------------------------------------------------------------------------

TQuietPortLog::TQuietPortLog(TComPort* port) : port_(port) {
    // Nested scopes count up. rxQuiet_ stays set after the last scope ends, until an ordinary
    // write or the next attach clears it.
    if (port != nullptr) {
        ++port->quietLog_;
        port->rxQuiet_ = true;
    }
}

TQuietPortLog::~TQuietPortLog() {
    // port_ is a QPointer, so a port destroyed before the scope ends is skipped.
    if (TComPort* port = port_.data(); port != nullptr) {
        --port->quietLog_;
    }
}

} // namespace vnt
