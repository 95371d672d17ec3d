// The Modbus window's exchange: the capture of received bytes (the line's echo of the request
// taken out), the waits, SendRaw with its attempts, the reply checks and the line's rest times.
//
// The waits follow the silence rules of the line (a reply is whole after one silent wait, an
// absent reply is given up after eight), but a wait ends at once when a complete reply is in:
// an ASCII line whose end arrived, or an RTU frame of the length its function announces that
// passes the checks. The echo alone never counts as the start of a reply.
//
// On RTU the port is told how many bytes the reply still needs at least (the shortest answer,
// then what its header announces), so the program wakes once or twice a reply instead of at
// every byte; every check of a wait first takes in what the port holds back, so the silence
// rules see each byte that came. ASCII takes every byte as it comes.
#include "Clock.h"
#include "ComPort.h"
#include "Delay.h"
#include "Logging.h"
#include "ModBusFrm.h"

#include <QScopedValueRollback>
#include <algorithm>
#include <string>

namespace vnt {

namespace {

QString Hex(const modbus::Bytes& b) {
    return QString::fromStdString(modbus::HexOf(b));
}

// What arrived, for the log: RTU bytes as hex, ASCII text with its line end shown.
QString Shown(modbus::TFraming framing, const std::string& raw) {
    if (framing == modbus::TFraming::Rtu) {
        return Hex(modbus::Bytes(raw.begin(), raw.end()));
    }
    QString t = QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
    t.replace(QStringLiteral("\r"), QStringLiteral("\\r"));
    t.replace(QStringLiteral("\n"), QStringLiteral("\\n"));
    return t;
}

// Bytes of one capture kept for the trace before they are handed on in pieces.
constexpr std::size_t kLongestCapture = 4096;

const char* EchoName(modbus::TLineEcho e) {
    return e == modbus::TLineEcho::Echoes  ? "echoes every request"
           : e == modbus::TLineEcho::Quiet ? "does not echo requests"
                                           : "unknown";
}

} // namespace

void TModBusForm::onData(const QByteArray& batch) {
    const TLogScope scope = LogScope();
    RxCount += batch.size();
    lastLineMs_ = Clock::instance().monotonicMs();
    const std::string_view bytes(batch.constData(), static_cast<std::size_t>(batch.size()));
    if (!capturing_) {
        // A modem's dialogue before the call is up is the line's text, not Modbus frames.
        if (Site.DirectConnect || Connected) {
            Diagnostics().frame(TFrameDirection::In, batch);
        } else {
            Diagnostics().lineText(TFrameDirection::In, batch);
        }
        // Nothing listens: a late answer, noise. Dropped; a late second copy of a single write
        // shows that the line echoes after all.
        if (reply_.feedAfterEnd(bytes)) {
            lineEcho_ = modbus::TLineEcho::Echoes;
            qCInfo(lcModbus).noquote() << Site.Description << "- the line"
                                       << EchoName(lineEcho_);
        }
        qCDebug(lcModbus).noquote() << Site.Description << "- dropped" << batch.size()
                                    << "bytes nobody waited for:"
                                    << Shown(framing(), std::string(bytes));
        return;
    }
    rxRaw_.append(bytes);
    if (rxRaw_.size() > kLongestCapture) {
        // A line that does not fall silent: what came so far goes on as it stands.
        Diagnostics().frame(TFrameDirection::In,
                            QByteArrayView(rxRaw_.data(), static_cast<qsizetype>(rxRaw_.size())));
        rxRaw_.clear();
    }
    reply_.feed(bytes);
    // The line's echo goes to the trace as it arrives, ahead of the reply.
    if (!echoTraced_ && reply_.echoSeen() && rxRaw_.starts_with(wire_)) {
        Diagnostics().frame(TFrameDirection::In,
                            QByteArrayView(wire_.data(), static_cast<qsizetype>(wire_.size())));
        rxRaw_.erase(0, wire_.size());
        echoTraced_ = true;
    }
    port_->setReadThreshold(replyBytesDue());
    // A scan exchange ends on the arrival of its reply, not on the next tick.
    if (scanExchangeInProgress() && !exchangeActive_ && !panelExchange_ && !draining_ &&
        reply_.complete()) {
        judgeScanReply();
        continueScanAfterReply();
    }
}

bool TModBusForm::waitTicks(int ticks, const std::function<bool()>& done) {
    return WaitTicks(ticks, done);
}

qint64 TModBusForm::msUntilLineFree(const QString& hexText) const {
    const qint64 now = Clock::instance().monotonicMs();
    qint64 wait = lastLineMs_ + minGapMs_ - now;
    if (settleUntilMs_ > now) {
        const std::optional<modbus::Bytes> body = modbus::HexToBytes(hexText.toStdString());
        const std::optional<modbus::TRequestFrame> frame =
            body ? modbus::BuildRequest(framing(), *body) : std::nullopt;
        if (!frame || frame->wire != settleWire_) {
            wait = std::max(wait, settleUntilMs_ - now);
        }
    }
    return std::max<qint64>(0, wait);
}

void TModBusForm::waitLineFree(const QString& hexText) {
    Clock& clock = Clock::instance();
    // Bytes arriving meanwhile move the gap on; a line that never falls silent is not waited
    // for without end.
    for (int round = 0; round < 10 && !isReleased(); ++round) {
        const qint64 wait = msUntilLineFree(hexText);
        if (wait <= 0) {
            return;
        }
        bool due = false;
        Timer timer([&due] { due = true; });
        timer.setSingleShot(true);
        timer.start(static_cast<int>(wait));
        clock.processPendingEvents();
        while (!due) {
            clock.waitForEvents();
        }
    }
}

bool TModBusForm::captureComplete() {
    if (capturing_ && !draining_) {
        const QScopedValueRollback<bool> draining(draining_, true);
        port_->readPending();
    }
    return reply_.complete();
}

int TModBusForm::replyBytesDue() const {
    if (!capturing_ || framing() != modbus::TFraming::Rtu || request_.size() < 2) {
        return 0;
    }
    // An exception is the shortest answer: address, function, code and the CRC.
    constexpr long kShortestReply = 5;
    const std::string& got = reply_.reply();
    const long n = static_cast<long>(got.size());
    const long echo = reply_.echoSeen() ? static_cast<long>(wire_.size()) : 0;
    const long held = static_cast<long>(reply_.received()) - n - echo;
    if (held > 0) {
        // Bytes that may be the echo or the answer itself: exact only on a line known to echo
        // before its whole copy is in; otherwise every byte is looked at.
        const long echoLeft = static_cast<long>(wire_.size()) - held;
        if (lineEcho_ == modbus::TLineEcho::Echoes && n == 0 && echoLeft > 0) {
            return static_cast<int>(echoLeft + kShortestReply);
        }
        return 1;
    }
    if (held < 0) {
        return 1;
    }
    if (n == 0 && !reply_.echoSeen() && lineEcho_ == modbus::TLineEcho::Echoes) {
        return static_cast<int>(static_cast<long>(wire_.size()) + kShortestReply);
    }
    const std::optional<std::size_t> total = modbus::ExpectedRtuReplyLength(
        reinterpret_cast<const std::uint8_t*>(got.data()), got.size(), request_[1]);
    if (total) {
        return static_cast<int>(std::max<long>(0, static_cast<long>(*total) - n));
    }
    if (n < 3) {
        return static_cast<int>(kShortestReply - n);
    }
    return 1; // a layout this exchange cannot foretell: every byte
}

bool TModBusForm::sendRequest(const QString& hexText, bool retry) {
    const std::optional<modbus::Bytes> body = modbus::HexToBytes(hexText.toStdString());
    if (!body) {
        return false;
    }
    const std::optional<modbus::TRequestFrame> frame = modbus::BuildRequest(framing(), *body);
    if (!frame) {
        return false;
    }
    request_ = frame->request;
    wire_ = frame->wire;
    showRequest();
    // Whatever came in before this request is no answer to it.
    port_->flushInput();
    reply_.start(framing(), *frame, lineEcho_);
    rxRaw_.clear();
    echoTraced_ = false;
    requestOut_ = false;
    replyJudged_ = false;
    answered_ = false;
    capturing_ = true;
    // The port wakes the program when the shortest answer can be in, not at every byte.
    port_->setReadThreshold(replyBytesDue());
    RxCount = 0;
    const qint64 now = Clock::instance().monotonicMs();
    lastLineMs_ = now;
    qCDebug(lcModbus).noquote() << Site.Description << "- request" << Hex(request_);
    if (!port_->isOpen()) {
        return true; // nothing goes out; the waits run out as for a silent slave
    }
    const QByteArray out(wire_.data(), static_cast<qsizetype>(wire_.size()));
    const qint64 written = port_->write(out);
    TSiteDiagnostics& diagnostics = Diagnostics();
    diagnostics.frame(TFrameDirection::Out, QByteArrayView(out).first(std::clamp<qsizetype>(
                                                  static_cast<qsizetype>(written), 0, out.size())));
    diagnostics.countRequest();
    if (retry) {
        diagnostics.countRetry();
    }
    requestOut_ = true;
    return true;
}

void TModBusForm::traceCapture() {
    if (rxRaw_.empty()) {
        return;
    }
    TSiteDiagnostics& diagnostics = Diagnostics();
    const QByteArrayView raw(rxRaw_.data(), static_cast<qsizetype>(rxRaw_.size()));
    if (!echoTraced_ && reply_.echoSeen() && rxRaw_.starts_with(wire_)) {
        const auto echo = static_cast<qsizetype>(wire_.size());
        diagnostics.frame(TFrameDirection::In, raw.first(echo));
        if (raw.size() > echo) {
            diagnostics.frame(TFrameDirection::In, raw.sliced(echo));
        }
    } else {
        diagnostics.frame(TFrameDirection::In, raw);
    }
    rxRaw_.clear();
}

void TModBusForm::countReply(const modbus::TReplyCheck& check) {
    if (!requestOut_ || replyJudged_) {
        return;
    }
    replyJudged_ = true;
    TSiteDiagnostics& diagnostics = Diagnostics();
    if (check.passed) {
        answered_ = true;
        diagnostics.countAnswer();
        return;
    }
    // An ASCII line that never ended, or whose text is no hex pairs, is a cut frame.
    const bool asciiCut = framing() == modbus::TFraming::Ascii &&
                          (!reply_.complete() || check.fault == modbus::TReplyFault::None);
    switch (asciiCut ? modbus::TReplyFault::Length : check.fault) {
    case modbus::TReplyFault::Checksum:
        diagnostics.countBadFrame(TBadFrame::Checksum);
        break;
    case modbus::TReplyFault::Mismatch:
        diagnostics.countBadFrame(TBadFrame::Mismatch);
        break;
    case modbus::TReplyFault::Length:
    case modbus::TReplyFault::None: // bytes came, but no frame could be read from them
        diagnostics.countBadFrame(TBadFrame::Length);
        break;
    }
}

void TModBusForm::finishCapture() {
    if (!capturing_) {
        return;
    }
    capturing_ = false;
    port_->setReadThreshold(0);
    reply_.finish();
    traceCapture();
    const modbus::TLineEcho learned = reply_.learned();
    if (learned != modbus::TLineEcho::Unknown && learned != lineEcho_) {
        lineEcho_ = learned;
        qCInfo(lcModbus).noquote() << Site.Description << "- the line" << EchoName(lineEcho_);
    }
}

void TModBusForm::endExchange(bool wholeReply, bool abandoned) {
    if (requestOut_) {
        requestOut_ = false;
        if (!answered_) {
            // Bytes that came but were too few to be judged are a frame cut short.
            if (!replyJudged_ && !reply_.reply().empty()) {
                Diagnostics().countBadFrame(TBadFrame::Length);
            }
            if (!abandoned) {
                Diagnostics().countTimeout();
            }
        }
    }
    const qint64 now = Clock::instance().monotonicMs();
    lastLineMs_ = std::max(lastLineMs_, now);
    if (!wholeReply) {
        // Given up: whatever of this request still waits for a stalled line (the port's buffer,
        // the device's queue) is dropped, so it never reaches a slave after the exchange has
        // been reported failed. A write that went out partly is a frame no slave takes.
        if (port_->isOpen() && !port_->outputEmpty()) {
            qCInfo(lcModbus).noquote() << Site.Description << "- dropped"
                                       << port_->outputBufferUsed()
                                       << "bytes still queued for the line";
        }
        port_->flushOutput();
        // A late answer to this request must not be taken for the answer to another one.
        settleUntilMs_ = now + kSettleMs;
        settleWire_ = wire_;
        if (reply_.reply().empty()) {
            qCDebug(lcModbus).noquote() << Site.Description << "- no reply to" << Hex(request_);
        }
    }
}

bool TModBusForm::validateCapture() {
    const std::string& raw = reply_.reply();
    modbus::Bytes reply;
    if (framing() == modbus::TFraming::Ascii) {
        reply = modbus::DecodeAsciiCapture(raw);
        replyText_ = QString::fromLatin1(QByteArray::fromStdString(modbus::CleanAsciiText(raw)));
    } else {
        reply = reply_.replyBytes();
        replyText_ = Hex(reply);
    }
    capture_ = QByteArray(reinterpret_cast<const char*>(reply.data()),
                          static_cast<qsizetype>(reply.size()));
    const modbus::TReplyCheck check = modbus::ValidateReply(framing(), request_, reply);
    countReply(check);
    ReplyAddress = check.address;
    ReplyFunction = check.function;
    ExceptionCode = check.exceptionCode;
    ReplyData = check.data;
    if (check.shown) {
        showReply(check);
    }
    qCDebug(lcModbus).noquote() << Site.Description << "- reply" << Shown(framing(), raw)
                                << (reply_.echoSeen() ? "(after the echo)" : "")
                                << (!check.passed             ? "failed the checks"
                                    : check.exceptionCode != 0 ? "exception"
                                                               : "ok");
    return check.passed;
}

int TModBusForm::SendRaw(const QString& hexText) {
    const std::optional<modbus::Bytes> body = modbus::HexToBytes(hexText.toStdString());
    // Address and a PDU of at most 253 bytes is the most a Modbus frame carries; a longer text
    // (the operator's raw line) sends nothing.
    constexpr std::size_t kMaxRequestBytes = 254;
    if (!body || body->size() < 2 || body->size() > kMaxRequestBytes || LinkLost()) {
        return 0;
    }
    const QString text = hexText.toUpper();
    const QScopedValueRollback<bool> active(exchangeActive_, true);
    const bool ascii = framing() == modbus::TFraming::Ascii;
    // An exchange ends with the attempt in progress once the last host has gone.
    for (int attempt = 1; attempt <= 3 && !LinkLost() && !isReleased(); ++attempt) {
        waitLineFree(text);
        if (!sendRequest(text, attempt > 1)) {
            capturing_ = false;
            return 0;
        }
        // Eight silent waits before the reply starts (the echo is no start), one after.
        int silence = 0;
        std::size_t seen = 0;
        for (;;) {
            if (waitTicks(1, [this] { return captureComplete(); })) {
                break;
            }
            if (reply_.received() == seen) {
                ++silence;
            } else {
                seen = reply_.received();
                silence = 0;
            }
            if (silence >= (reply_.replyStarted() ? 1 : 8) || isReleased()) {
                break;
            }
        }
        const bool whole = captureComplete();
        finishCapture();
        const bool silent = reply_.reply().empty();
        bool ok = false;
        if (ascii) {
            ok = reply_.reply().size() > 2 && validateCapture();
        } else {
            ok = !silent && validateCapture();
        }
        endExchange(whole || ok);
        if (ok) {
            return static_cast<int>(capture_.size());
        }
        if (attempt == 2 && (!ascii || silent)) {
            ReopenPort();
        }
    }
    return 0;
}

} // namespace vnt
