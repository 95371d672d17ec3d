// The lighting window's exchange: the receive path and capture, the line handshake,
// PanelExchange with its attempts, the panel helpers and panel detection.
//
// Waits end as soon as what they wait for has arrived (a trigger fired); their limits are the
// line's own: about 0.3 s for the line-free token, 0.2 s for the grant, 0.8 s for an answer.
//
// Grants. The panel network answers every line request with a grant of its own, also a request
// sent again while the first grant is still on its way, and a grant ("*" CR LF) is the very text
// a panel confirms a switched output with. A slow network grants later than the driver asks
// again, so TakeLine counts the requests it sent and the grants it received, and the request
// body goes out only once every request has had its grant: a grant still to come would end the
// wait for the panel's answer and be taken for it. A grant is awaited up to kGrantLimitMs after
// its request; a handshake whose grants did not all come by then has not got the line.
#include "Clock.h"
#include "ComMain.h"
#include "ComPort.h"
#include "Delay.h"
#include "ILCFrm.h"
#include "ILCStrings.h"
#include "Logging.h"

#include <QPlainTextEdit>

namespace vnt {

namespace {

QByteArray Bytes(const std::string& s) {
    return {s.data(), static_cast<qsizetype>(s.size())};
}

// What a captured answer looks like in the log: control characters shown, long ones cut.
QString Shown(const QByteArray& bytes) {
    QString t = QString::fromLatin1(bytes.left(120));
    t.replace(QStringLiteral("\r"), QStringLiteral("\\r"));
    t.replace(QStringLiteral("\n"), QStringLiteral("\\n"));
    t.replace(QChar(0xFF), QStringLiteral("\\xFF"));
    if (bytes.size() > 120) {
        t += QStringLiteral("... (%1 bytes)").arg(bytes.size());
    }
    return t;
}

// Answer-wait limits in delay ticks (WaitTicks waits n + 1 ticks).
constexpr int kTokenWaitTicks = 2;  // about 0.3 s for the line-free token
constexpr int kGrantWaitTicks = 1;  // Delay(1): about 0.2 s for the grant
constexpr int kAnswerWaitTicks = 7; // four Delay(1): about 0.8 s for an answer

// Counts a blocking exchange while it runs.
struct ExchangeScope {
    int& depth;
    explicit ExchangeScope(int& d) : depth(d) { ++depth; }
    ~ExchangeScope() { --depth; }
    ExchangeScope(const ExchangeScope&) = delete;
    ExchangeScope& operator=(const ExchangeScope&) = delete;
};

} // namespace

void TILCForm::onData(const QByteArray& batch) {
    const TLogScope scope = LogScope();
    // A modem's dialogue before the call is up is the line's text, not the panels' frames.
    if (Site.DirectConnect || Connected) {
        traceArrival(batch);
    } else {
        Diagnostics().lineText(TFrameDirection::In, batch);
    }
    RxCount += batch.size();
    if (CaptureActive) {
        const qsizetype room = kCaptureLimit - capture_.size();
        if (batch.size() > room) {
            // Never a mix of old and new bytes: the answer is kept whole up to the limit and
            // whatever would not fit makes it a malformed answer.
            capture_.append(batch.left(room));
            captureOverflow_ = true;
        } else {
            capture_.append(batch);
        }
    }
    appendTerminal(batch);
    // A poll pass waiting for its trigger goes on at once instead of at the next tick.
    if (ScanState >= 3 && ScanState <= 8 && ackTrigger_ != 0 && port_->triggerFired(ackTrigger_)) {
        ScheduleStep();
    }
}

void TILCForm::traceArrival(const QByteArray& bytes) {
    // A run of bytes with no frame end (noise, a panel that never ends its answer) is handed
    // on in pieces of this size.
    constexpr qsizetype kLongestFrame = 4096;
    qsizetype from = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        const bool bracketed =
            c == ':' && (arrival_.contains('[') || bytes.sliced(from, i - from).contains('['));
        if (c == '\n' || bracketed || arrival_.size() + (i + 1 - from) >= kLongestFrame) {
            arrival_.append(bytes.sliced(from, i + 1 - from));
            from = i + 1;
            flushArrival();
        }
    }
    arrival_.append(bytes.sliced(from));
}

void TILCForm::flushArrival() {
    if (!arrival_.isEmpty()) {
        Diagnostics().frame(TFrameDirection::In, arrival_);
        arrival_.clear();
    }
}

QString TILCForm::CleanReply(const QByteArray& captured) {
    return QString::fromLatin1(
        lighting::CleanReply(std::string_view(captured.constData(),
                                              static_cast<std::size_t>(captured.size())))
            .c_str());
}

void TILCForm::StartCapture() {
    capture_.clear();
    captureOverflow_ = false;
    CaptureActive = true;
}

void TILCForm::StopCapture() {
    CaptureActive = false;
    flushArrival(); // an answer cut off ends here
    // Line-free tokens are the panel network's traffic, never part of an answer (they can reach
    // a capture when the port was reopened and the device still held them).
    capture_.replace(QByteArray(lighting::kLineFree.data(),
                                static_cast<qsizetype>(lighting::kLineFree.size())),
                     QByteArray());
}

bool TILCForm::send(const QByteArray& bytes) {
    if (!port_->isOpen()) {
        return false;
    }
    const qint64 n = port_->write(bytes);
    if (n > 0) {
        Diagnostics().frame(TFrameDirection::Out,
                            QByteArrayView(bytes).first(std::min<qsizetype>(n, bytes.size())));
    }
    if (n != bytes.size()) {
        qCWarning(lcLighting).noquote() << Site.Description << "- the port took" << n << "of"
                                        << bytes.size() << "bytes";
        return false;
    }
    return true;
}

void TILCForm::settleOwedGrant() {
    Clock& clock = Clock::instance();
    const qint64 left = owedGrantUntilMs_ - clock.monotonicMs();
    owedGrantUntilMs_ = 0;
    if (left <= 0 || !port_->isOpen()) {
        return;
    }
    ackTrigger_ = RemoveTrigger(port_, ackTrigger_);
    ackTrigger_ = ArmTrigger(port_, QString::fromLatin1(lighting::kAck.data(), lighting::kAck.size()));
    const int grant = ackTrigger_;
    const qint64 tick = std::max(1, DelayTicker::intervalMs());
    const int ticks = static_cast<int>((left + tick - 1) / tick);
    if (WaitTicks(ticks, [&] { return grant != 0 && port_->triggerFired(grant); })) {
        qCDebug(lcLighting).noquote() << Site.Description << "- a late grant of the poll came in";
    }
    ackTrigger_ = RemoveTrigger(port_, ackTrigger_);
}

bool TILCForm::TakeLine() {
    if (Site.UseILC) {
        return true;
    }
    if (!port_->isOpen()) {
        return false; // nothing could be asked for
    }
    settleOwedGrant();
    RxCount = 0;
    ackTrigger_ = RemoveTrigger(port_, ackTrigger_);
    ackTrigger_ = ArmTrigger(port_, QString::fromLatin1(lighting::kLineFree.data(),
                                                        lighting::kLineFree.size()));
    const int token = ackTrigger_;
    if (WaitTicks(kTokenWaitTicks, [&] { return token != 0 && port_->triggerFired(token); })) {
        send(QByteArrayLiteral("*"));
    }
    ackTrigger_ = RemoveTrigger(port_, ackTrigger_);

    // One trigger for the whole handshake, every match counted: each is one grant.
    int requests = 0;
    int grants = 0;
    int grant = 0;
    // For the diagnostics, across a reopen: every request sent and every grant that came.
    int requestsSent = 0;
    int grantsTaken = 0;
    TSiteDiagnostics& diagnostics = Diagnostics();
    const QMetaObject::Connection counting = connect(
        port_, &TComPort::dataTriggerFired, this,
        [&grant, &grants, &grantsTaken, &requestsSent, &diagnostics](int handle) {
            if (handle != 0 && handle == grant) {
                ++grants;
                if (grantsTaken < requestsSent) {
                    ++grantsTaken;
                    diagnostics.countAnswer();
                }
            }
        });
    const auto armGrant = [&] {
        if (grant == 0 || !port_->hasDataTrigger(grant)) {
            ackTrigger_ = ArmTrigger(port_, QString::fromLatin1(lighting::kAck.data(),
                                                                lighting::kAck.size()));
            grant = ackTrigger_;
        }
    };
    Clock& clock = Clock::instance();
    qint64 lastRequestMs = clock.monotonicMs();
    for (int attempt = 1; attempt <= 5 && !isReleased(); ++attempt) {
        armGrant();
        if (!send(Bytes(lighting::LineRequest()))) {
            break;
        }
        diagnostics.countRequest();
        if (requestsSent > 0) {
            diagnostics.countRetry();
        }
        ++requestsSent;
        ++requests;
        lastRequestMs = clock.monotonicMs();
        if (WaitTicks(kGrantWaitTicks, [&] { return grants > 0; })) {
            break;
        }
        if (!port_->isOpen()) {
            break;
        }
        if (attempt == 3 && RxCount == 0) {
            // Nothing at all came back: whatever was asked before went with the old port.
            ReopenPort();
            requests = 0;
            grants = 0;
        }
    }
    // The grants of the requests sent after the first one, up to their limit.
    if (grants < requests && port_->isOpen() && !isReleased()) {
        const qint64 left = lastRequestMs + kGrantLimitMs - clock.monotonicMs();
        const qint64 tick = std::max(1, DelayTicker::intervalMs());
        const int ticks = static_cast<int>(std::max<qint64>(0, (left + tick - 1) / tick));
        WaitTicks(ticks, [&] { return grants >= requests; });
    }
    disconnect(counting);
    for (int n = grantsTaken; n < requestsSent; ++n) {
        diagnostics.countTimeout();
    }
    ackTrigger_ = RemoveTrigger(port_, ackTrigger_);
    if (grants > 0 && grants >= requests) {
        if (requests > 1) {
            qCDebug(lcLighting).noquote() << Site.Description << "- the line was granted after"
                                          << requests << "requests";
        }
        return true;
    }
    if (grants > 0) {
        qCInfo(lcLighting).noquote() << Site.Description << "- only" << grants << "of"
                                     << requests << "line requests were granted in time";
    } else {
        qCInfo(lcLighting).noquote() << Site.Description << "- the line was not granted";
    }
    return false;
}

void TILCForm::ReleaseLine() {
    if (!Site.UseILC) {
        send(Bytes(lighting::LineRelease()));
    }
}

int TILCForm::PanelExchange(const QString& body, const QByteArray& terminator, bool addChecksum) {
    const ExchangeScope scope(exchangeDepth_);
    if (isReleased()) {
        return -1; // the last host has gone: nothing more goes on the line for it
    }
    const QByteArray bodyBytes = body.toLatin1();
    // A body no request carries whole (the operator's raw line, a host's text) goes nowhere:
    // not even the line is asked for.
    const std::string_view bodyView(bodyBytes.constData(),
                                    static_cast<std::size_t>(bodyBytes.size()));
    if (addChecksum ? !lighting::FitsFrame(bodyView)
                    : bodyBytes.isEmpty() ||
                          static_cast<std::size_t>(bodyBytes.size()) > lighting::kMaxRawLength) {
        qCWarning(lcLighting).noquote() << Site.Description << "- not sent: a request of"
                                        << bodyBytes.size() << "characters no frame carries";
        return -1;
    }
    if (!TakeLine()) {
        ReleaseLine();
        return -1;
    }
    RxCount = 0;
    int result = 0;
    const QByteArray wire =
        addChecksum ? Bytes(lighting::FrameRequest(std::string_view(
                          bodyBytes.constData(), static_cast<std::size_t>(bodyBytes.size()))))
                    : bodyBytes;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        nakTrigger_ = ArmTrigger(port_, QString::fromLatin1(lighting::kNak.data(),
                                                            lighting::kNak.size()));
        ackTrigger_ = port_->addDataTrigger(terminator);
        const int nak = nakTrigger_;
        const int ack = ackTrigger_;
        StartCapture();
        const bool sent = send(wire);
        if (sent) {
            Diagnostics().countRequest();
            if (attempt > 1 || retryNext_) {
                Diagnostics().countRetry();
            }
            retryNext_ = false;
        }
        const auto fired = [&] {
            return (nak != 0 && port_->triggerFired(nak)) || (ack != 0 && port_->triggerFired(ack));
        };
        if (sent) {
            WaitTicks(kAnswerWaitTicks, fired);
        }
        StopCapture();
        const bool rejected = nak != 0 && port_->triggerFired(nak);
        const bool answered = ack != 0 && port_->triggerFired(ack);
        if (sent) {
            // A rejection is the panel's answer too; an answer past the capture, or one cut
            // off, is a frame refused for its length.
            TSiteDiagnostics& diagnostics = Diagnostics();
            if (rejected || (answered && !captureOverflow_)) {
                diagnostics.countAnswer();
            } else {
                if (answered || !capture_.isEmpty()) {
                    diagnostics.countBadFrame(TBadFrame::Length);
                }
                diagnostics.countTimeout();
            }
        }
        if (rejected) {
            result = -1;
        } else if (answered) {
            result = captureOverflow_ ? 0 : static_cast<int>(capture_.size());
            if (captureOverflow_) {
                qCWarning(lcLighting).noquote()
                    << Site.Description << "- an answer to" << body << "overflowed"
                    << kCaptureLimit << "bytes; taken as malformed";
            }
        }
        nakTrigger_ = RemoveTrigger(port_, nakTrigger_);
        ackTrigger_ = RemoveTrigger(port_, ackTrigger_);
        if (rejected || answered) {
            break;
        }
        // An attempt given up: what of it a stalled line still holds is dropped, so a request
        // reported failed (a switch) never reaches a panel when the line moves again.
        if (port_->isOpen()) {
            port_->flushOutput();
        }
        if (!port_->isOpen() || isReleased()) {
            break;
        }
        if (attempt == 3 && RxCount == 0) {
            ReopenPort();
        }
    }
    ReleaseLine();
    qCDebug(lcLighting).noquote() << Site.Description << "-" << body << "->" << result
                                  << Shown(capture_);
    return result;
}

bool TILCForm::ReadPanelOutputs(int i) {
    TPanelRecord& p = PanelTable[static_cast<size_t>(i)];
    p.OutputOn.fill(false);
    retryNext_ = false;
    const QString body = QString::fromStdString(lighting::BodyReadOutputs(i + 1));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int got = PanelExchange(body, QByteArrayLiteral("*\r\n"), true);
        retryNext_ = got >= 0; // asked again after no answer or a refused one
        if (got <= 0) {
            continue;
        }
        const QString reply = CleanReply(capture_);
        if (reply.size() != lighting::kMaxPoints) {
            Diagnostics().countBadFrame(TBadFrame::Length);
            continue;
        }
        retryNext_ = false;
        // Looked up again: the record is a fixed slot, but a wait lies between.
        TPanelRecord& q = PanelTable[static_cast<size_t>(i)];
        for (int k = 0; k < lighting::kMaxPoints; ++k) {
            q.OutputOn[static_cast<size_t>(k)] = reply.at(k) == QLatin1Char('1');
        }
        return true;
    }
    retryNext_ = false;
    return false;
}

bool TILCForm::ReadPanelInputs(int i) {
    TPanelRecord& p = PanelTable[static_cast<size_t>(i)];
    p.InputOn.fill(false);
    p.InputOff.fill(false);
    retryNext_ = false;
    const QString body = QString::fromStdString(lighting::BodyReadInputs(i + 1));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int got = PanelExchange(body, QByteArrayLiteral("*\r\n"), true);
        retryNext_ = got >= 0; // asked again after no answer or a refused one
        if (got <= 0) {
            continue;
        }
        const QString reply = CleanReply(capture_);
        if (reply.size() != lighting::kMaxPoints) {
            Diagnostics().countBadFrame(TBadFrame::Length);
            continue;
        }
        retryNext_ = false;
        TPanelRecord& q = PanelTable[static_cast<size_t>(i)];
        for (int k = 0; k < lighting::kMaxPoints; ++k) {
            const std::uint8_t state = lighting::InputStateOf(reply.at(k).toLatin1());
            q.InputOn[static_cast<size_t>(k)] = (state & 1) != 0;
            q.InputOff[static_cast<size_t>(k)] = (state & 2) != 0;
        }
        return true;
    }
    retryNext_ = false;
    return false;
}

bool TILCForm::SwitchOutput(int i, int k, bool on) {
    const QString body = QString::fromStdString(lighting::BodySwitchOutput(i + 1, k + 1, on));
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (PanelExchange(body, QByteArrayLiteral("*\r\n"), true) > 0 && capture_.size() == 3 &&
            capture_.startsWith('*')) {
            return true;
        }
    }
    return false;
}

QString TILCForm::ReadPanelName(int i) {
    const QString body = QString::fromStdString(lighting::BodyName(i + 1));
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (PanelExchange(body, QByteArrayLiteral("*\r\n"), true) > 0 && capture_.size() > 1 &&
            capture_.contains('*')) {
            return CleanReply(capture_);
        }
    }
    return {};
}

void TILCForm::DetectPanels() {
    const int n = Site.LastPanelAdd > 0 && Site.LastPanelAdd <= lighting::kMaxPanels
                      ? Site.LastPanelAdd
                      : lighting::kMaxPanels;
    for (int number = 1; number <= n; ++number) {
        const auto i = static_cast<size_t>(number - 1);
        PanelTable[i].Present = false;
        PanelTable[i].PanelName.clear();
        PanelTable[i].InputCount = 0;
        PanelTable[i].OutputCount = 0;
        SetStatusText(lighting::text::DetectingPanel +
                      QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0')));
        const QString body = QString::fromStdString(lighting::BodyIoCount(number));
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (PanelExchange(body, QByteArrayLiteral("*\r\n"), true) <= 0 ||
                !capture_.contains('*')) {
                continue;
            }
            const QByteArray before = capture_.left(capture_.indexOf('*'));
            const int count = lighting::SwitchValue(lighting::CleanReply(
                std::string_view(before.constData(), static_cast<std::size_t>(before.size()))));
            if (count <= 0) {
                continue;
            }
            // A panel cannot have more than 48 of either: a larger count is clamped, so no
            // caption, light or trend slot is ever looked up past the 48 points.
            if (count > lighting::kMaxPoints) {
                qCWarning(lcLighting).noquote() << Site.Description << "- panel" << number
                                                << "reports" << count << "inputs and outputs;"
                                                << "taken as" << lighting::kMaxPoints;
            }
            const int clamped = std::min(count, lighting::kMaxPoints);
            const QString name = ReadPanelName(number - 1).left(33);
            PanelTable[i].Present = true;
            PanelTable[i].InputCount = clamped;
            PanelTable[i].OutputCount = clamped;
            PanelTable[i].PanelName = name;
            qCInfo(lcLighting).noquote() << Site.Description << "- panel" << number << "found:"
                                         << name << clamped << "inputs and outputs";
            break;
        }
    }
    PanelsKnown = false;
    for (const TPanelRecord& p : PanelTable) {
        PanelsKnown = PanelsKnown || p.Present;
    }
    FillPanelList();
}

void TILCForm::ForgetPanels() {
    PanelsKnown = false;
}

} // namespace vnt
