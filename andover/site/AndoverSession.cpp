// The Andover window's session with the panel: typing, the waits on the receive stream,
// reading the screen, and the receive path (terminal, alarm capture, capture file).
//
// The waits keep the panel's timing rules (all in delay ticks of 100 ms scaled by
// ResponseDelay) but end as soon as what they wait for has arrived, and at once when the link
// goes or the window is released.
#include "AndoverFrm.h"
#include "AndoverLatin1.h"
#include "AndoverStrings.h"
#include "Clock.h"
#include "ComMain.h"
#include "ComPort.h"
#include "Delay.h"
#include "Logging.h"
#include "ModemDialer.h"
#include "OperatorSettings.h"
#include "PortTypes.h"

#include <algorithm>
#include <vector>

namespace vnt {

using andover::FromLatin1;
using andover::Latin1;

// --- Triggers ----------------------------------------------------------------------------------

int TAndoverForm::Arm(int* handle, const QString& text, bool caseSensitive) {
    Disarm(handle);
    if (!port_->isOpen()) {
        return 0;
    }
    *handle = port_->addDataTrigger(text.toLatin1(), caseSensitive);
    return *handle;
}

void TAndoverForm::Disarm(int* handle) {
    if (*handle != 0 && port_->isOpen()) {
        port_->removeDataTrigger(*handle);
    }
    *handle = 0;
}

bool TAndoverForm::Fired(int handle) const {
    return handle != 0 && port_->isOpen() && port_->triggerFired(handle);
}

// --- Waits -------------------------------------------------------------------------------------

bool TAndoverForm::waitFor(const QString& text, int n, int from, int quietLimit) {
    if (!IsOnline() || HostGone()) {
        return false;
    }
    RxCount = 0;
    const int handle = Arm(&waitTrigger_, text);
    if (handle == 0) {
        return false;
    }
    bool found = false;
    int i = 0;
    int quiet = 0;
    for (;;) {
        if (Fired(handle)) {
            found = true;
            break;
        }
        // One tick, cut short when the text arrives or the link goes.
        WaitTicks(0, [&] { return Fired(handle) || !IsOnline() || HostGone(); });
        if (!IsOnline() || HostGone()) {
            break;
        }
        if (Fired(handle)) {
            found = true;
            break;
        }
        ++i;
        if (i > n) {
            break;
        }
        if (RxCount > 0) {
            RxCount = 0;
            quiet = 0;
        } else if (i > from && ++quiet > quietLimit) {
            break;
        }
    }
    // A wait begun inside this one (re-entered through the event loop) may have taken the
    // handle over; only our own trigger is removed.
    if (waitTrigger_ == handle) {
        Disarm(&waitTrigger_);
    }
    return found;
}

bool TAndoverForm::WaitForText(const QString& text, int n) {
    return waitFor(text, n, silenceFrom(), silenceQuietLimit());
}

bool TAndoverForm::WaitForTextQuiet(const QString& text, int n) {
    return waitFor(text, n, 0, 5);
}

bool TAndoverForm::WaitForTextPlain(const QString& text, int n) {
    return waitFor(text, n, n + 1, 0);
}

bool TAndoverForm::WaitForSilence(int n) {
    int i = 0;
    do {
        RxCount = 0;
        if (i >= n || !IsOnline() || HostGone()) {
            return false;
        }
        WaitTicks(2, [&] { return !IsOnline() || HostGone(); });
        i += 2;
    } while (RxCount != 0);
    return IsOnline() && !HostGone();
}

qint64 TAndoverForm::msUntilQuietLine() const {
    if (lastLineMs_ < 0) {
        return 0;
    }
    const qint64 quiet = Clock::instance().monotonicMs() - lastLineMs_;
    const qint64 needed = promptLast_ ? kPromptQuietMs : kSilenceMs;
    return quiet >= needed ? 0 : needed - quiet;
}

bool TAndoverForm::WaitForQuietLine(int n) {
    Clock& clock = Clock::instance();
    const qint64 deadline = clock.monotonicMs() + qint64{n} * DelayTicker::intervalMs();
    // Wakes the wait when the line may have become quiet; a byte arriving wakes it anyway.
    Timer wake([] {});
    wake.setSingleShot(true);
    clock.processPendingEvents();
    for (;;) {
        if (!IsOnline() || HostGone()) {
            return false;
        }
        const qint64 left = msUntilQuietLine();
        if (left == 0) {
            return true;
        }
        const qint64 now = clock.monotonicMs();
        if (now >= deadline) {
            return false;
        }
        wake.start(static_cast<int>(std::min(left, deadline - now)));
        clock.waitForEvents();
    }
}

// --- Typing ------------------------------------------------------------------------------------

bool TAndoverForm::TypeCoded(const QString& text, int paceMs) {
    // Every '$' is a pause whatever stands before it ('^' and '#' take only a letter or two
    // hexadecimal digits), so the text is typed as the segments between them.
    const QStringList segments = text.split(QLatin1Char('$'));
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (i > 0) {
            WaitTicks(5, [this] { return !IsOnline() || HostGone(); });
            if (paceMs >= 0) {
                Clock::instance().sleepMs(paceMs);
                Clock::instance().processPendingEvents();
            }
        }
        const QByteArray bytes = DecodeCodedText(segments.at(i));
        const std::vector<bool> secret = passwordBytes(bytes);
        for (qsizetype k = 0; k < bytes.size(); ++k) {
            if (!putTyped(bytes.at(k), secret[static_cast<std::size_t>(k)])) {
                return false;
            }
            if (paceMs >= 0) {
                Clock::instance().sleepMs(paceMs);
                Clock::instance().processPendingEvents();
            }
        }
    }
    return IsOnline() && !HostGone();
}

std::vector<bool> TAndoverForm::passwordBytes(const QByteArray& bytes) const {
    std::vector<bool> secret(static_cast<std::size_t>(bytes.size()), false);
    for (const QString& password : {Site.Password, LogonPasswordOverride}) {
        const QByteArray spelt = password.toLatin1();
        if (spelt.isEmpty()) {
            continue;
        }
        for (qsizetype at = bytes.indexOf(spelt); at >= 0; at = bytes.indexOf(spelt, at + 1)) {
            std::fill_n(secret.begin() + at, spelt.size(), true);
        }
    }
    return secret;
}

bool TAndoverForm::putTyped(char c, bool secret) {
    // A command whose host has gone types nothing more (see HostGone).
    if (!IsOnline() || HostGone()) {
        return false;
    }
    if (!port_->outputHasRoom()) {
        // Held by the panel's XOFF or a slow line: as long as the port helpers would retry.
        WaitTicks(kTypingRoomTicks,
                  [this] { return !IsOnline() || HostGone() || port_->outputHasRoom(); });
        if (!IsOnline() || HostGone()) {
            return false;
        }
        if (!port_->outputHasRoom()) {
            // Never a command with a character missing: what of it waits in the buffer is
            // dropped before the line is freed (flow control off, as the port helpers do when
            // an XON was lost), so neither the front of it nor a join with the next command
            // reaches the panel.
            port_->flushOutput();
            if (port_->flowState() != TFlowState::On) {
                port_->setSoftwareFlow(false, false);
                port_->setHardwareFlow(false);
            }
            NoteTypingFailure();
            return false;
        }
    }
    if (!port_->putChar(c)) {
        port_->flushOutput();
        NoteTypingFailure();
        return false;
    }
    if (secret) {
        const TSecretTyping scope(*this);
        traceOut(QByteArrayView(&c, 1));
    } else {
        traceOut(QByteArrayView(&c, 1));
    }
    // A key typed: whatever prompt came before it is no answer to it.
    lastLineMs_ = Clock::instance().monotonicMs();
    promptLast_ = false;
    return true;
}

bool TAndoverForm::TypePlain(const QString& text, int paceMs) {
    const QByteArray bytes = text.toLatin1();
    const std::vector<bool> secret = passwordBytes(bytes);
    for (qsizetype k = 0; k < bytes.size(); ++k) {
        if (!putTyped(bytes.at(k), secret[static_cast<std::size_t>(k)])) {
            return false;
        }
        if (paceMs > 0) {
            Clock::instance().sleepMs(paceMs);
            Clock::instance().processPendingEvents();
        }
    }
    return IsOnline() && !HostGone();
}

bool TAndoverForm::SendKey(char c) {
    return putTyped(c);
}

bool TAndoverForm::SendPF4() {
    return SendKey('\x1B') && SendKey('O') && SendKey('S');
}

qint64 TAndoverForm::WriteToLink(const QByteArray& bytes) {
    if (!port_->isOpen()) {
        return 0;
    }
    const qint64 taken = port_->write(bytes);
    if (taken > 0) {
        // A remote operator's keys come in chunks that may spell the password.
        QByteArray traced = bytes.first(taken);
        const std::vector<bool> secret = passwordBytes(traced);
        for (qsizetype k = 0; k < traced.size(); ++k) {
            if (secret[static_cast<std::size_t>(k)]) {
                traced[k] = '*';
            }
        }
        traceOut(traced);
    }
    return taken;
}

void TAndoverForm::traceOut(QByteArrayView bytes) {
    if (bytes.isEmpty()) {
        return;
    }
    if (secretTyping_ > 0) {
        // The counters see the bytes as they went; the trace never holds the secret.
        Diagnostics().frame(TFrameDirection::Out, QByteArray(bytes.size(), '*'));
    } else if (modemTalking()) {
        Diagnostics().lineText(TFrameDirection::Out, bytes);
    } else {
        Diagnostics().frame(TFrameDirection::Out, bytes);
    }
}

void TAndoverForm::traceIn(QByteArrayView bytes) {
    if (bytes.isEmpty()) {
        return;
    }
    if (modemTalking()) {
        Diagnostics().lineText(TFrameDirection::In, bytes);
    } else {
        Diagnostics().frame(TFrameDirection::In, bytes);
    }
}

bool TAndoverForm::modemTalking() const {
    return !Site.Telnet && !Site.DirectConnect && (dialer_->dialing() || hangingUp_);
}

void TAndoverForm::CountCommand(bool again) {
    Diagnostics().countRequest();
    if (again) {
        Diagnostics().countRetry();
    }
}

void TAndoverForm::CountAnswer() {
    Diagnostics().countAnswer();
}

void TAndoverForm::CountTimeout() {
    Diagnostics().countTimeout();
}

void TAndoverForm::CountBadAnswer(TBadFrame kind) {
    Diagnostics().countBadFrame(kind);
}

void TAndoverForm::CountCommandTyped(const QString& text) {
    CountCommand(typingAgain_ || (!unanswered_.isEmpty() && text == unanswered_));
}

void TAndoverForm::CountCommandEnd(const QString& text, bool prompt) {
    if (prompt) {
        CountAnswer();
        unanswered_.clear();
    } else if (IsOnline() && !HostGone()) {
        // Given up while the link stayed: the panel did not answer in time.
        CountTimeout();
        unanswered_ = text;
    }
}

bool TAndoverForm::WaitForAnswer(const QString& command, int n) {
    CountCommandTyped(command);
    const bool prompt = WaitForText(PromptText, n);
    CountCommandEnd(command, prompt);
    return prompt;
}

void TAndoverForm::NoteTypingFailure() {
    if (!typingFailed_) {
        qCWarning(lcAndover).noquote()
            << Site.Description << "- a character could not be sent; typing stopped";
    }
    typingFailed_ = true;
}

// --- Reading the screen ------------------------------------------------------------------------

QString TAndoverForm::ScreenRow(int row) const {
    return FromLatin1(screen_.Row(row));
}

void TAndoverForm::SnapshotScreen() {
    for (int i = 0; i < 25; ++i) {
        ScreenRows[static_cast<size_t>(i)] = ScreenRow(i + 1);
    }
}

andover::TScreenRows TAndoverForm::SnapshotRows() const {
    andover::TScreenRows rows;
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i] = Latin1(ScreenRows[i]);
    }
    return rows;
}

void TAndoverForm::UppercaseSnapshot() {
    for (QString& row : ScreenRows) {
        row = row.toUpper();
    }
}

int TAndoverForm::FindSnapshotRow(const QString& text) const {
    const QString wanted = text.toUpper();
    for (int i = 24; i >= 0; --i) {
        if (ScreenRows[static_cast<size_t>(i)].toUpper().contains(wanted)) {
            return i;
        }
    }
    return -1;
}

void TAndoverForm::ReadScreenValue(const QString& name, bool* error, QString* value) {
    value->clear();
    *error = false;
    SnapshotScreen();
    if (FindSnapshotRow(QStringLiteral("[") + name) > 0) {
        *error = true;
        return;
    }
    const QString head = name.toUpper() + QLatin1Char(' ');
    for (int i = 24; i >= 0; --i) {
        const QString row = ScreenRows[static_cast<size_t>(i)].toUpper();
        if (!row.startsWith(head)) {
            continue;
        }
        const qsizetype eq = row.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            *value = row.mid(eq + 1).trimmed();
        }
        return;
    }
}

QStringList TAndoverForm::CopyLastLines(int n) const {
    QStringList lines;
    if (n <= 24) {
        return lines;
    }
    for (const std::string& line : screen_.CopyLastLines(static_cast<std::size_t>(n))) {
        lines.append(FromLatin1(line));
    }
    return lines;
}

QString TAndoverForm::PrintableText(const QString& text) {
    return FromLatin1(andover::PrintableText(Latin1(text)));
}

// --- Receive path ------------------------------------------------------------------------------

void TAndoverForm::onData(const QByteArray& batch) {
    const TLogScope scope = LogScope();
    traceIn(batch);
    RxCount += batch.size();
    if (!batch.isEmpty()) {
        lastLineMs_ = Clock::instance().monotonicMs();
        const QByteArray prompt = PromptText.toLatin1();
        promptTail_.append(batch.constData(), static_cast<std::size_t>(batch.size()));
        const std::size_t keep = static_cast<std::size_t>(prompt.size());
        if (promptTail_.size() > keep) {
            promptTail_.erase(0, promptTail_.size() - keep);
        }
        promptLast_ = !prompt.isEmpty() &&
                      promptTail_ == std::string_view(prompt.constData(), keep);
    }
    const std::string_view bytes(batch.constData(), static_cast<std::size_t>(batch.size()));
    ReceivedBytes(bytes);
    if (CaptureActive && ring_) {
        // A dump or reload: the bytes go to the host through the ring, no alarm is looked for.
        ring_->Store(bytes);
    } else {
        // Every alarm of the batch, also one cut across batches.
        for (const std::string& alarm : alarmCapture_.Feed(bytes)) {
            QueueAlarm(FromLatin1(alarm));
        }
    }
    const std::string answer = screen_.Feed(bytes);
    if (!answer.empty()) {
        sendAnswerBack(answer);
    }
    // The capture file, the daily log and the printer get the received bytes as they are; what
    // this window types never goes there (a logon password included).
    operatorReceived(batch);
    // A remote operator attached through the telnet server sees what the panel prints.
    if (TelnetMirror && term_ && operatorSettings().MirrorToTelnet) {
        operatorSettings().MirrorToTelnet(*this, batch);
    }
    // The dump's end came in this batch: the capture ends with the batch.
    if (CaptureActive && !restoreRunning_ && Fired(BackupEndTrigger)) {
        BackupEnded = true;
        StopCapture();
    }
    AfterReceived();
}

void TAndoverForm::sendAnswerBack(const std::string& bytes) {
    // The terminal's own answers (answerback, cursor reports) go out as they are, never coded.
    WriteToLink(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

void TAndoverForm::TickCountdowns() {
    // The lock of a backup or restore lapses on this tick (its host stopped calling): the
    // operation is ended once no handler is on the stack (PollerStep or PollerReset).
    if (ring_ && Locked && LockOwner != self() && LockTimeout == 1) {
        lapseGeneration_ = captureGeneration_;
    }
    alarmCapture_.Tick();
    if (AlarmPollingCount > 0 && AlarmPollTicks < kAlarmPollInterval) {
        ++AlarmPollTicks;
    }
    refreshTerminalView();
    if (term_) {
        syncMessageColour();
    }
}

} // namespace vnt
