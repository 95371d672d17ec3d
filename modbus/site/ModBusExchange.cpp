// The Modbus window's exchange: the capture of received bytes, the end-of-frame trigger, the
// waits, SendRaw with its attempts and the reply checks.
//
// The waits follow the silence rules of the line (a reply is whole after one silent wait, an
// absent reply is given up after eight), but a wait ends at once when a complete reply that
// passes the checks is in: an ASCII line whose end arrived, or an RTU frame of the length its
// function announces with a good CRC. Time limits and attempts stay as they are.
#include "Clock.h"
#include "ComMain.h"
#include "ComPort.h"
#include "Delay.h"
#include "ModBusFrm.h"

#include <QScopedValueRollback>
#include <string>

namespace vnt {

namespace {

constexpr int kCaptureSize = 1000;

std::string Latin1(const QByteArray& b) {
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

modbus::Bytes BytesOf(const QByteArray& b) {
    return modbus::Bytes(b.begin(), b.end());
}

} // namespace

void TModBusForm::onData(const QByteArray& batch) {
    RxCount += batch.size();
    if (!capturing_) {
        return;
    }
    for (char c : batch) {
        // Bytes beyond the 1000th of one reply start the buffer again.
        if (capture_.size() >= kCaptureSize) {
            capture_.clear();
        }
        capture_.append(c);
    }
}

void TModBusForm::startCapture() {
    capture_.clear();
    capturing_ = true;
}

void TModBusForm::stopCapture() {
    capturing_ = false;
}

bool TModBusForm::eofFired() const {
    return eofTrigger_ != 0 && port_->triggerFired(eofTrigger_);
}

void TModBusForm::armEof() {
    if (eofTrigger_ != 0) {
        port_->clearTriggerFired(eofTrigger_);
        RemoveTrigger(port_, eofTrigger_);
    }
    eofTrigger_ = ArmTrigger(port_, QStringLiteral("\r\n"));
}

void TModBusForm::disarmEof() {
    eofTrigger_ = RemoveTrigger(port_, eofTrigger_);
}

bool TModBusForm::waitTicks(int ticks, const std::function<bool()>& done) {
    long count = 0;
    Timer timer([&count] { ++count; });
    timer.start(DelayTicker::intervalMs());
    Clock& clock = Clock::instance();
    clock.processPendingEvents();
    while (count <= ticks) {
        if (done && done()) {
            return true;
        }
        clock.waitForEvents();
    }
    return done && done();
}

bool TModBusForm::captureComplete() const {
    if (framing() == modbus::TFraming::Ascii) {
        return eofFired();
    }
    return modbus::RtuReplyComplete(request_, BytesOf(capture_));
}

bool TModBusForm::sendRequest(const QString& hexText) {
    const std::optional<modbus::Bytes> body = modbus::HexToBytes(hexText.toStdString());
    if (!body) {
        return false;
    }
    const std::optional<modbus::TRequestFrame> frame = modbus::BuildRequest(framing(), *body);
    if (!frame) {
        return false;
    }
    request_ = frame->request;
    showRequest();
    if (!port_->isOpen()) {
        return true; // nothing goes out; the waits run out as for a silent slave
    }
    const QByteArray wire(frame->wire.data(), static_cast<qsizetype>(frame->wire.size()));
    port_->write(wire);
    return true;
}

bool TModBusForm::validateCapture() {
    modbus::Bytes reply;
    if (framing() == modbus::TFraming::Ascii) {
        reply = modbus::DecodeAsciiCapture(Latin1(capture_));
        capture_ = QByteArray(reinterpret_cast<const char*>(reply.data()),
                              static_cast<qsizetype>(reply.size()));
    } else {
        reply = BytesOf(capture_);
    }
    const modbus::TReplyCheck check = modbus::ValidateReply(framing(), request_, reply);
    ReplyAddress = check.address;
    ReplyFunction = check.function;
    ExceptionCode = check.exceptionCode;
    ReplyData = check.data;
    if (check.shown) {
        showReply(check);
    }
    return check.passed;
}

int TModBusForm::SendRaw(const QString& hexText) {
    const std::optional<modbus::Bytes> body = modbus::HexToBytes(hexText.toStdString());
    if (!body || body->size() < 2) {
        return 0;
    }
    const QString text = hexText.toUpper();
    const QScopedValueRollback<bool> active(exchangeActive_, true);
    const bool ascii = framing() == modbus::TFraming::Ascii;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (ascii) {
            armEof();
        }
        startCapture();
        RxCount = 0;
        if (!sendRequest(text)) {
            stopCapture();
            disarmEof();
            return 0;
        }
        int silence = 0;
        int allowed = 8;
        qint64 seen = 0;
        bool lastWaitSilent = true;
        for (;;) {
            if (waitTicks(1, [this] { return captureComplete(); })) {
                break;
            }
            if (RxCount == seen) {
                ++silence;
            } else {
                seen = RxCount;
                silence = 0;
                allowed = 1;
                lastWaitSilent = false;
            }
            if (silence >= allowed) {
                break;
            }
        }
        if (RxCount > 0) {
            lastWaitSilent = false;
        }
        stopCapture();
        if (ascii) {
            disarmEof();
            if (capture_.size() > 2 && validateCapture()) {
                return static_cast<int>(capture_.size());
            }
        } else if (!capture_.isEmpty() && validateCapture()) {
            return static_cast<int>(capture_.size());
        }
        if (attempt == 2 && (!ascii || lastWaitSilent)) {
            ReopenPort();
        }
    }
    return 0;
}

} // namespace vnt
