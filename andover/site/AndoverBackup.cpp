// Panel memory backup and restore for the host (DRIVERCOMMAND BACKUPSTART, BACKUPUPDATE,
// BACKUPABORT, RESTORESTART, RESTORESTATUS, RESTOREUPDATE, RESTOREABORT), shared part and the
// two dialects' panel commands.
//
// A dump is captured raw into a ring of 3000 bytes that the host empties with BACKUPUPDATE. The
// ring never overwrites a byte the host has not fetched: when the panel sends more than the
// ring holds between two calls, the backup ends failed with the number of bytes lost, never as
// complete. Every wait may see the window released or the link gone; the handler then frees the
// ring and what it armed and returns without touching the line again.
#include "AC256Frm.h"
#include "AndoverFrm.h"
#include "AndoverLatin1.h"
#include "AndoverStrings.h"
#include "ComDriverCommon.h"
#include "ComPort.h"
#include "Delay.h"
#include "InfinityFrm.h"
#include "Logging.h"
#include "StringTable.h"

#include <new>

namespace vnt {

using andover::FromLatin1;
using andover::Latin1;

namespace {

constexpr char kEsc = '\x1B';
constexpr char kXon = '\x11';

// The length is passed explicitly, so every byte of the string is copied, embedded zero bytes
// included.
QByteArray Bytes(const std::string& s) {
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// Characters 32..128 of a captured line.
QString Printable(const std::string& line) {
    QString out;
    for (const char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 32 && u <= 128) {
            out.append(QChar(static_cast<char16_t>(u)));
        }
    }
    return out;
}

// The third parameter of a host's call when it is a byte array.
bool ThirdByteArray(const QVariant& params, QByteArray* block) {
    // Only a list carries positional parameters. A single value, a list shorter than three, or a
    // third element that is not a QByteArray leaves `block` untouched and answers false.
    if (params.metaType().id() != QMetaType::QVariantList) {
        return false;
    }
    const QVariantList list = params.toList();
    if (list.size() < 3 || list.at(2).metaType().id() != QMetaType::QByteArray) {
        return false;
    }
    *block = list.at(2).toByteArray();
    return true;
}

} // namespace

// --- Capture -----------------------------------------------------------------------------------

bool TAndoverForm::alarmTriggerEnabled() const {
    return alarmCapture_.Enabled();
}

void TAndoverForm::setAlarmTriggerEnabled(bool on) {
    alarmCapture_.SetEnabled(on);
}

// Without a ring there is nothing to capture into, so CaptureActive stays false and later
// BACKUPUPDATE or RESTOREUPDATE calls are refused.
void TAndoverForm::StartCapture() {
    if (!ring_) {
        return;
    }
    // Start reads CaptureHexOnly, so a caller that wants it must set it first, as the AC256 dump
    // does.
    ring_->Start(CaptureHexOnly);
    CaptureActive = true;
}

void TAndoverForm::StopCapture() {
    CaptureActive = false;
}

// Waits n ticks, or less if the link drops meanwhile, and answers whether the link is still up.
// Callers chain it with && so that nothing more is sent once the link is gone.
bool TAndoverForm::pauseOnline(int n) {
    WaitTicks(n, [this] { return !IsOnline(); });
    return IsOnline();
}

bool TAndoverForm::allocateRing() {
    // The old ring is dropped first, so a failed allocation leaves ring_ null and no capture is
    // taken for running.
    ring_.reset();
    try {
        ring_ = std::make_unique<andover::TCaptureRing>();
    } catch (const std::bad_alloc&) {
        SetErrorText(andover::text::OutOfMemory);
        return false;
    }
    // Each new ring gets a new generation. A lock lapse recorded for an earlier capture then never
    // matches, and endOnLockLapse ignores it.
    ++captureGeneration_;
    lapseGeneration_ = 0;
    return true;
}

void TAndoverForm::freeCapture() {
    // Taken before the reset: the restore's PromptTrigger is disarmed and alarms are re-enabled
    // only when a capture existed. A second call finds no ring and leaves them alone.
    const bool had = ring_ != nullptr;
    StopCapture();
    CaptureHexOnly = false;
    BackupEnded = false;
    Disarm(&BackupEndTrigger);
    if (had && restoreRunning_) {
        Disarm(&PromptTrigger);
    }
    restoreRunning_ = false;
    RestorePromptCount = 0;
    lapseGeneration_ = 0;
    if (had) {
        setAlarmTriggerEnabled(true);
    }
    ring_.reset();
}

// --- DRIVERCOMMAND -----------------------------------------------------------------------------

bool TAndoverForm::BackupRestore(const QString& name) {
    // Counts BackupRestore and endOnLockLapse frames on the stack. Leave undoes the count on every
    // return, and endOnLockLapse defers while it is above zero.
    ++backupHandlers_;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{backupHandlers_};
    if (!IsOnline()) {
        return false;
    }
    // A ring means some transfer is running; restoreRunning_ tells which kind owns it.
    const bool backupRunning = ring_ && !restoreRunning_;
    const bool restoreRunning = ring_ && restoreRunning_;

    if (name == QStringLiteral("BACKUPSTART")) {
        if (ring_) {
            SetErrorText(andover::text::BackupInProgress);
            return false;
        }
        if (Locked) {
            SetErrorText(text::DriverInUse);
            return false;
        }
        const QString panel = StringOr(CommandParams, QStringLiteral("BACKUPPANEL"));
        const QString object = StringOr(CommandParams, QStringLiteral("BACKUPOBJECT"));
        if ((!panel.isEmpty() && !IsPanelName(panel)) ||
            (!object.isEmpty() && !IsPanelName(object))) {
            qCWarning(lcAndover).noquote()
                << Site.Description << "- backup panel or object name refused";
            SetErrorText(andover::text::UnsafeText);
            return false;
        }
        // "CD " or "DO " and the panel, "SAVE " or "Dump " and the object.
        if (!FitsCommandLine(3 + panel.size()) || !FitsCommandLine(5 + object.size())) {
            return false;
        }
        // Cleared before BackupStart allocates its ring, so that ring counts as a backup's.
        restoreRunning_ = false;
        const bool ok = BackupStart(panel, object);
        if (!ok) {
            // Nothing of a start that failed stays behind: no capture, no trigger, alarms on.
            freeCapture();
            if (typingFailed()) {
                SetErrorText(andover::text::CharacterNotSent);
            } else if (ErrorText.isEmpty() && !object.isEmpty() && IsOnline()) {
                SetErrorText(andover::text::BackupNotStarted);
            }
        }
        return ok;
    }

    if (name == QStringLiteral("BACKUPUPDATE")) {
        // A backup answers updates while it captures, and after BackupEnded until the completion
        // has been reported.
        if (!backupRunning || (!CaptureActive && !BackupEnded)) {
            SetErrorText(andover::text::NoBackup);
            return false;
        }
        try {
            // Overflow is checked before any fetch, so bytes that follow a gap are never handed to
            // the host.
            if (ring_->Overflowed()) {
                // Bytes of the dump are missing: the backup cannot be completed.
                const QString error = andover::text::BackupOverflow.arg(ring_->Lost());
                qCWarning(lcAndover).noquote() << Site.Description << "-" << error;
                backupAbort();
                UnlockClient();
                SetErrorText(error);
                return false;
            }
            // One call hands out every unfetched byte. COMPLETE comes only on a call that finds
            // the ring empty with BackupEnded set, so the host has every byte first. Otherwise the
            // call answers true with no data.
            if (ring_->Unfetched() > 0) {
                ResultData = Bytes(ring_->Fetch());
                return true;
            }
            if (BackupEnded) {
                ResultData = QStringList{QStringLiteral("BACKUPRESULT=COMPLETE")};
                Disarm(&BackupEndTrigger);
                BackupEnded = false;
                StopCapture();
                BackupReturnHome(true);
                freeCapture();
                UnlockClient();
            }
        } catch (const std::exception& e) {
            SetErrorText(QString::fromLocal8Bit(e.what()));
        }
        return true;
    }

    if (name == QStringLiteral("BACKUPABORT")) {
        // Alarms and the lock are given back both when a backup runs and when nothing runs.
        if (!restoreRunning) {
            // A restore's lock is not a backup's to give up.
            setAlarmTriggerEnabled(true);
            UnlockClient();
        }
        if (backupRunning) {
            backupAbort();
            ResultData = QStringList{QStringLiteral("BACKUPRESULT=ABORTED")};
            return true;
        }
        // With no backup running, two escapes ten ticks apart are still sent, and the call reports
        // NoBackup.
        SendKey(kEsc);
        if (pauseOnline(10)) {
            SendKey(kEsc);
        }
        SetErrorText(andover::text::NoBackup);
        return false;
    }

    if (name == QStringLiteral("RESTORESTART")) {
        if (ring_) {
            SetErrorText(andover::text::RestoreInProgress);
            return false;
        }
        if (Locked) {
            SetErrorText(text::DriverInUse);
            return false;
        }
        // A restore allocates its ring before its panel commands. A backup allocates inside
        // BackupStart, after any panel change.
        if (!allocateRing()) {
            return false;
        }
        restoreRunning_ = true;
        const bool ok = RestoreStart();
        if (!ok) {
            freeCapture();
            if (typingFailed()) {
                SetErrorText(andover::text::CharacterNotSent);
            } else if (ErrorText.isEmpty() && IsOnline()) {
                SetErrorText(andover::text::RestoreNotStarted);
            }
        }
        return ok;
    }

    if (name == QStringLiteral("RESTORESTATUS")) {
        return RestoreStatus();
    }

    if (name == QStringLiteral("RESTOREUPDATE")) {
        if (!restoreRunning || !CaptureActive) {
            SetErrorText(andover::text::NoRestore);
            return false;
        }
        return RestoreUpdate();
    }

    if (name == QStringLiteral("RESTOREABORT")) {
        // When nothing runs at all, restoreAbort still types its keys and RESTOREABORT answers
        // ABORTED.
        if (backupRunning) {
            // A backup's ring and lock stay its own.
            SetErrorText(andover::text::NoRestore);
            return false;
        }
        setAlarmTriggerEnabled(true);
        UnlockClient();
        restoreAbort();
        ResultData = QStringList{QStringLiteral("RESTORERESULT=ABORTED")};
        return true;
    }
    return false;
}

// Answers whether the link is still up once the panel has been sent home and the capture freed.
bool TAndoverForm::backupAbort() {
    StopCapture();
    BackupReturnHome(false);
    freeCapture();
    return IsOnline();
}

// Escape, ten ticks, five XON characters, ten ticks, escape, then the dialect's own keys. Each
// pause ends the sequence if the link drops, but the capture is always freed.
void TAndoverForm::restoreAbort() {
    StopCapture();
    SendKey(kEsc);
    if (pauseOnline(10)) {
        for (int i = 0; i < 5; ++i) {
            SendKey(kXon);
        }
        if (pauseOnline(10)) {
            SendKey(kEsc);
        }
    }
    if (IsOnline()) {
        RestoreAbortKeys();
    }
    freeCapture();
}

void TAndoverForm::endOnLockLapse() {
    // The recorded generation is consumed here. It acts only on the capture it was recorded for:
    // after allocateRing has moved the generation from 5 to 6, a recorded 5 does nothing.
    const int generation = lapseGeneration_;
    lapseGeneration_ = 0;
    if (!ring_ || generation != captureGeneration_) {
        return;
    }
    if (backupHandlers_ > 0) {
        lapseGeneration_ = generation; // ended once that handler has returned
        return;
    }
    ++backupHandlers_;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{backupHandlers_};
    qCWarning(lcAndover).noquote()
        << Site.Description << "- the lock of a" << (restoreRunning_ ? "restore" : "backup")
        << "lapsed; it is ended";
    // With the link gone no keys are sent; only the capture is freed.
    if (!IsOnline()) {
        freeCapture();
        return;
    }
    if (restoreRunning_) {
        restoreAbort();
    } else {
        backupAbort();
    }
    setAlarmTriggerEnabled(true);
}

// --- Infinity ----------------------------------------------------------------------------------

namespace {

// The panel name of the command window's title row: after its first "-", up to the next blank.
QString TitlePanelName(const QString& row) {
    // For example, the row "Command - PANEL1 Site" gives "PANEL1". A row without a "-" gives an
    // empty name, and BackupReturnHome then types no CD.
    const qsizetype dash = row.indexOf(QLatin1Char('-'));
    if (dash < 0) {
        return {};
    }
    const QString rest = row.mid(dash + 1).trimmed();
    const qsizetype space = rest.indexOf(QLatin1Char(' '));
    return (space < 0 ? rest : rest.left(space)).trimmed();
}

} // namespace

bool TInfinityForm::BackupStart(const QString& panel, const QString& object) {
    SnapshotScreen();
    // The snapshot is taken first so that row 1 is the screen as it stands before any CD.
    BackupHomePanel = TitlePanelName(ScreenRows[1]);
    if (!panel.isEmpty()) {
        const QString cd = QStringLiteral("CD ") + panel + QLatin1Char('\r');
        if (!TypePlain(cd) || !TypePlain(cd)) {
            return false;
        }
    }
    // The ring is allocated only after the panel change. A failed CD or an empty object still goes
    // through freeCapture in BackupRestore.
    if (object.isEmpty() || !allocateRing()) {
        return false;
    }
    BackupEnded = false;
    // The end marker is armed before SAVE is typed, so it cannot come before it is watched.
    Arm(&BackupEndTrigger, QStringLiteral("EndOfReload\r"), false);
    if (!EscapeToTop() || !SendKey('\r') ||
        !TypePlain(QStringLiteral("SAVE ") + object + QLatin1Char('\r'))) {
        return false;
    }
    // Waits up to 8 × ResponseDelay ticks. If the link is lost meanwhile, no error text is set.
    if (!WaitForText(QStringLiteral("[<ESC"), 8 * ResponseDelay)) {
        if (IsOnline()) {
            SetErrorText(andover::text::BackupNotStarted);
        }
        return false;
    }
    if (!pauseOnline(10)) {
        return false;
    }
    // Capture starts before the carriage return is sent, so nothing the panel sends after it is
    // missed.
    setAlarmTriggerEnabled(false);
    StartCapture();
    if (!SendKey('\r')) {
        return false;
    }
    // The site is locked only once every step of the start has succeeded.
    LockSite(andover::text::BackupReason);
    return true;
}

void TInfinityForm::BackupReturnHome(bool /*finished*/) {
    if (!SendKey(kEsc) || !pauseOnline(10) || !SendKey(kEsc)) {
        return;
    }
    if (BackupHomePanel.isEmpty()) {
        return; // no panel name was on the title row: there is nowhere to go back to
    }
    const QString cd = QStringLiteral("CD ") + BackupHomePanel + QLatin1Char('\r');
    TypePlain(cd) && TypePlain(cd);
}

bool TInfinityForm::RestoreStart() {
    // Without OVERWRITEFLAG the "-o" form is typed.
    const bool overwrite = BooleanOr(CommandParams, QStringLiteral("OVERWRITEFLAG"), true);
    if (!EscapeToTop() || !SendKey('\r') ||
        !TypePlain(overwrite ? QStringLiteral("Load -o -m\r") : QStringLiteral("Load -m\r"))) {
        return false;
    }
    bool ok = false;
    if (WaitForText(QStringLiteral("[<ESC"), 8 * ResponseDelay)) {
        if (pauseOnline(10)) {
            setAlarmTriggerEnabled(false);
            StartCapture();
            if (SendKey('\r')) {
                LockSite(andover::text::RestoreReason);
                ok = true;
            }
        }
    } else if (IsOnline()) {
        SetErrorText(andover::text::RestoreNotStarted);
    }
    // The panel signals an error of the reload with an escape sequence.
    if (ok) {
        // Armed only after a successful start. RestoreStatus turns it into RESTOREERROR=TRUE.
        Arm(&PromptTrigger, QStringLiteral("\x1B"), false);
    }
    return ok;
}

bool TInfinityForm::RestoreStatus() {
    if (!ring_ || !restoreRunning_ || !CaptureActive) {
        SetErrorText(andover::text::NoRestore);
        return false;
    }
    QStringList list;
    if (Fired(PromptTrigger)) {
        list.append(QStringLiteral("RESTOREERROR=TRUE"));
        StopCapture();
        // Only the fired state is cleared, so the trigger stays armed and a later escape is
        // reported again.
        port()->clearTriggerFired(PromptTrigger);
    }
    int k = 0;
    // An overflow takes MESSAGE0 and is cleared so it is reported once. With two lines the result
    // is MESSAGE0 (overflow), MESSAGE1, MESSAGE2, BUFFERSIZE.
    if (ring_->Overflowed()) {
        list.append(QStringLiteral("MESSAGE%1=").arg(k++) +
                    andover::text::RestoreOverflow.arg(ring_->Lost()));
        ring_->ClearOverflow();
    }
    for (const std::string& line : ring_->TakeLines()) {
        list.append(QStringLiteral("MESSAGE%1=").arg(k++) + Printable(line));
    }
    // How much of the output buffer is still filled; the host paces its RESTOREUPDATE blocks by
    // it.
    list.append(QStringLiteral("BUFFERSIZE=") + QString::number(port()->outputBufferUsed()));
    ResultData = list;
    return true;
}

bool TInfinityForm::RestoreUpdate() {
    QByteArray block;
    // A call without a block succeeds and sends nothing, so it can serve only to poll.
    if (!ThirdByteArray(CommandParams, &block) || block.isEmpty()) {
        return true;
    }
    if (block.size() > port()->outputBufferSize()) {
        // It would never fit: the host is told instead of retrying for ever.
        SetErrorText(andover::text::RestoreBlockTooLarge.arg(port()->outputBufferSize()));
        return false;
    }
    // All of it or nothing: a block written in part would leave the host no way to know which
    // part went. The host retries while RESTORESTATUS shows the buffer filled.
    if (port()->outputHasRoom(block.size())) {
        WriteToLink(block);
    }
    return true;
}

void TInfinityForm::RestoreAbortKeys() {}

// --- AC256 -------------------------------------------------------------------------------------

bool TAC256Form::BackupStart(const QString& panel, const QString& object) {
    // The AC256 backup always goes home to panel "0".
    BackupHomePanel = QStringLiteral("0");
    if (!panel.isEmpty()) {
        const QString line = QStringLiteral("DO ") + panel + QLatin1Char('\r');
        if (!TypePlain(line, 10) || !TypePlain(line, 10)) {
            return false;
        }
    }
    if (object.isEmpty() || !allocateRing()) {
        return false;
    }
    BackupEnded = false;
    // The carriage return that completes the dump command is sent only after capture starts and
    // the input is flushed.
    if (!EscapeToTop() || !pauseOnline(20) || !TypePlain(QStringLiteral("Dump ") + object, 10) ||
        !pauseOnline(10)) {
        return false;
    }
    setAlarmTriggerEnabled(false);
    // Set before StartCapture, which passes it to the ring.
    CaptureHexOnly = true;
    StartCapture();
    // Flow control on only while the input is flushed: an XOFF the panel sent meanwhile is
    // not left holding the line.
    const bool flowIn = port()->softwareFlowIn();
    const bool flowOut = port()->softwareFlowOut();
    port()->setSoftwareFlow(true, true);
    port()->flushInput();
    port()->setSoftwareFlow(flowIn, flowOut);
    // Armed after the flush, just before the carriage return, so it fires on a ">" that follows
    // the command.
    Arm(&BackupEndTrigger, QStringLiteral(">"), false);
    if (!SendKey('\r')) {
        return false;
    }
    LockSite(andover::text::BackupReason);
    return true;
}

void TAC256Form::BackupReturnHome(bool finished) {
    CaptureHexOnly = false;
    const QString line = QStringLiteral("DO ") + BackupHomePanel + QLatin1Char('\r');
    // A finished dump gets two escapes, DO, an escape and DO again. An aborted one gets escape,
    // ten ticks, escape, then DO twice.
    if (finished) {
        if (SendKey(kEsc) && SendKey(kEsc) && pauseOnline(10) && TypePlain(line, 10) &&
            pauseOnline(10) && SendKey(kEsc) && pauseOnline(10)) {
            TypePlain(line, 10);
        }
        return;
    }
    if (SendKey(kEsc) && pauseOnline(10) && SendKey(kEsc)) {
        TypePlain(line) && TypePlain(line);
    }
}

bool TAC256Form::RestoreStart() {
    const QString reload = QStringLiteral("Reload\r");
    if (!EscapeToTop() || !pauseOnline(10) || !TypePlain(reload, 10) || !TypePlain(reload, 10) ||
        !pauseOnline(10)) {
        return false;
    }
    setAlarmTriggerEnabled(false);
    // Anything already received is flushed, and outgoing software flow is turned on while incoming
    // keeps its setting. RestoreAbortKeys and the fifth-prompt end of RestoreUpdate turn outgoing
    // flow off again.
    port()->flushInput();
    port()->setSoftwareFlow(port()->softwareFlowIn(), true);
    StartCapture();
    LockSite(andover::text::RestoreReason);
    // Each ">" is counted in RestoreUpdate, which ends the restore on the fifth.
    Arm(&PromptTrigger, QStringLiteral(">"), false);
    RestorePromptCount = 0;
    return true;
}

// RESTORESTATUS has no answer here: it answers false in every case, and sets NoRestore only when
// no restore runs.
bool TAC256Form::RestoreStatus() {
    if (!ring_ || !restoreRunning_) {
        SetErrorText(andover::text::NoRestore);
    }
    return false;
}

bool TAC256Form::RestoreUpdate() {
    // Line feeds are removed; the carriage return is added when the record is typed.
    QString line = StringOr(CommandParams, QStringLiteral("RESTORELINE"));
    line.remove(QLatin1Char('\n'));
    if (!line.isEmpty()) {
        // A record is one line of the panel's reload: nothing in it may end it early or carry
        // a second line into the panel.
        if (!andover::IsSafePanelText(Latin1(line)) || line.toLatin1() != line.toUtf8()) {
            qCWarning(lcAndover).noquote()
                << Site.Description << "- restore line with control characters refused";
            SetErrorText(andover::text::UnsafeText);
            return false;
        }
        if (!FitsCommandLine(line.size())) {
            return false;
        }
        // Waits up to 90 ticks, one at a time, for the output to drain. After that the record is
        // typed anyway. A lost link frees the capture.
        for (int i = 0; i < 90 && !port()->outputEmpty(); ++i) {
            if (!pauseOnline(1)) {
                freeCapture();
                return false;
            }
        }
        if (!TypePlain(line + QLatin1Char('\r'))) {
            if (typingFailed()) {
                SetErrorText(andover::text::CharacterNotSent);
            }
            return false;
        }
    }
    if (!ring_) {
        return false; // ended while the line was typed (link lost)
    }
    // Each call that finds the trigger fired raises the count; on the fifth such call (count above
    // 4) the restore is ended and reported aborted.
    if (Fired(PromptTrigger)) {
        ++RestorePromptCount;
        if (RestorePromptCount > 4) {
            StopCapture();
            ResultData = QStringList{QStringLiteral("RESTOREABORTED=TRUE")};
            setAlarmTriggerEnabled(true);
            UnlockClient();
            port()->setSoftwareFlow(port()->softwareFlowIn(), false);
            freeCapture();
            return true;
        }
    }
    QStringList list;
    int k = 0;
    if (ring_->Overflowed()) {
        list.append(QStringLiteral("RESTOREERROR%1=").arg(k++) +
                    andover::text::RestoreOverflow.arg(ring_->Lost()));
        ring_->ClearOverflow();
    }
    for (const std::string& captured : ring_->TakeLines()) {
        const QString text = Printable(captured);
        // Lines of four printable characters or fewer, such as a lone ">", give no entry.
        if (text.size() > 4) {
            list.append(QStringLiteral("RESTOREERROR%1=").arg(k++) + text);
        }
    }
    // ResultData is set only when there is something to report.
    if (!list.isEmpty()) {
        ResultData = list;
    }
    return true;
}

// Undoes the outgoing software flow control that RestoreStart turned on.
void TAC256Form::RestoreAbortKeys() {
    port()->setSoftwareFlow(port()->softwareFlowIn(), false);
}

} // namespace vnt
