// The Andover window's point table, alarm queue, host command dispatch and the DRIVERCOMMAND
// family (terminal dumps, raw commands, the one-step driver script, capture files), and its
// small operator view.
#include "AndoverFrm.h"
#include "AndoverLatin1.h"
#include "AndoverStrings.h"
#include "Clock.h"
#include "ComDriverCommon.h"
#include "ComPort.h"
#include "DriverCommands.h"
#include "Logging.h"
#include "MainForm.h"
#include "StatusLights.h"
#include "StatusLightsWidget.h"
#include "StringTable.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vnt {

using andover::FromLatin1;
using andover::Latin1;

// --- Point table -------------------------------------------------------------------------------

void TAndoverForm::StorePointValue(const QString& name, const QString& value) {
    // While PointTableRebuilt is set, no read value is stored at all, not even for names that are
    // in the table.
    if (PointTableRebuilt) {
        return;
    }
    // A name missing from the table is dropped without a log entry or error.
    TPointData* point = PointTable.find(name);
    if (point == nullptr) {
        return;
    }
    // Only the prefix of the upper-cased value is tested, so "on", "ONLINE" and "Enabled (auto)"
    // all become "TRUE", and "off" and "OFFLINE" become "FALSE". Any other value is stored as
    // given, with its case kept.
    const QString upper = value.toUpper();
    QString stored = value;
    if (upper.startsWith(QStringLiteral("ON"))) {
        stored = QStringLiteral("TRUE");
    } else if (upper.startsWith(QStringLiteral("OFF"))) {
        stored = QStringLiteral("FALSE");
    } else if (upper.startsWith(QStringLiteral("ENABLED"))) {
        stored = QStringLiteral("TRUE");
    } else if (upper.startsWith(QStringLiteral("DISABLED"))) {
        stored = QStringLiteral("FALSE");
    }
    point->StoreRead(stored);
}

void TAndoverForm::HoldPoint(const QString& name) {
    if (PointTableRebuilt) {
        return;
    }
    if (TPointData* point = PointTable.find(name)) {
        // Each call restarts the hold at 10 seconds from the current local time. It does not
        // extend an earlier hold.
        point->HoldUntil = Clock::instance().localTime().addSecs(10);
    }
}

void TAndoverForm::ClearFreshFlags() {
    // Clears Fresh on every entry without removing any of them.
    for (auto& entry : PointTable) {
        entry.second.Fresh = false;
    }
}

void TAndoverForm::ClearSelectedFlags() {
    for (auto& entry : PointTable) {
        entry.second.Selected = false;
    }
}

// --- Alarms ------------------------------------------------------------------------------------

void TAndoverForm::QueueAlarm(const QString& captured) {
    // A capture that ParseAlarm rejects is dropped without a log entry.
    const auto alarm = andover::ParseAlarm(Latin1(captured));
    if (!alarm) {
        return;
    }
    // The stamp is the host's local time when the alarm is queued, to the second, not a time read
    // from the panel.
    const QDateTime now = Clock::instance().localTime();
    andover::TPanelDateTime at;
    at.year = now.date().year();
    at.month = now.date().month();
    at.day = now.date().day();
    at.hour = now.time().hour();
    at.minute = now.time().minute();
    at.second = now.time().second();
    // The queue's drop counter is compared before and after Add to detect that this Add pushed out
    // the oldest record. A warning is logged for each such drop, with the running total.
    const quint64 droppedBefore = alarmQueue_.Dropped();
    alarmQueue_.Add(andover::AlarmRecord(*alarm, at));
    if (alarmQueue_.Dropped() != droppedBefore) {
        qCWarning(lcAndover).noquote()
            << Site.Description << "- alarm queue full: the oldest"
            << "alarm was dropped (" << alarmQueue_.Dropped() << "dropped in all)";
    }
}

void TAndoverForm::DoGetAlarms() {
    QStringList result;
    int n = 0;
    // TakeAll empties the queue. Records are numbered ALARM0, ALARM1… in the order it returns
    // them, and an empty queue still ends the command successfully with an empty list.
    for (const std::string& record : alarmQueue_.TakeAll()) {
        result.append(QStringLiteral("ALARM%1=").arg(n++) +
                      QString::fromLatin1(record.data(), static_cast<qsizetype>(record.size())));
    }
    ResultData = result;
    FinishCommand(true);
}

// --- Host commands -----------------------------------------------------------------------------

bool TAndoverForm::RefuseUnsafe(const QStringList& texts) {
    for (const QString& t : texts) {
        // toLatin1 and toUtf8 agree only when every character is below 0x80, so any non-ASCII text
        // is refused. For example, "café" gives 4 Latin-1 bytes but 5 UTF-8 bytes. The first
        // offending text ends the command, and true tells the caller to stop.
        if (!andover::IsSafePanelText(Latin1(t)) || t.toLatin1() != t.toUtf8()) {
            qCWarning(lcAndover).noquote()
                << Site.Description << "- host text with control characters refused";
            FinishCommand(false, andover::text::UnsafeText);
            return true;
        }
    }
    return false;
}

bool TAndoverForm::RunToolCommand(int code, const QStringList& params, QVariant* result) {
    // Nothing is changed when another operation is pending or the window is released. The caller
    // just gets false.
    if (PendingOperation != OpNone || isReleased()) {
        return false;
    }
    // Parameters, a cleared result, the running state and the pending code are all set before the
    // handler runs, because the handler reads CommandParams and ends through FinishCommand.
    CommandParams = params;
    ResultData = QVariant();
    SetCommandState(StateRunning);
    SetPendingOperation(code);
    RunCommand(code);
    if (PendingOperation == code) {
        // Every handler of this window ends within its call; one that did not is given up.
        FinishCommand(false);
    }
    if (result != nullptr) {
        *result = ResultData;
    }
    // The result is copied out even on failure. Success means only that the command reached
    // StateDone.
    return CommandState == StateDone;
}

void TAndoverForm::RunCommand(int code) {
    // An operator tool runs its command from its own call (RunToolCommand); a step scheduled
    // meanwhile must not enter that command a second time from one of its waits.
    if (commandDepth_ > 0) {
        // A nested call returns without running anything, so the outer command keeps its state.
        return;
    }
    // The guard's destructor lowers the depth on every exit, including an exception thrown by a
    // handler. Without it, every later command would be refused.
    ++commandDepth_;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{commandDepth_};
    // The typing-failure flag is cleared per command, so typingFailed() reports only what this
    // command typed.
    clearTypingFailure();
    TSiteForm::RunCommand(code);
}

void TAndoverForm::setUpCommands() {
    // SENDDATA has no panel action: it ends at once ("Command not supported") instead of holding
    // the site. The dialects supply the handlers.
    SetCommandTable({
        {CmdSiteTime, [this] { DoSiteTime(); }},
        {CmdSiteStatus, [this] { DoSiteStatus(); }},
        {CmdPointVerify, [this] { DoPointVerify(); }},
        {CmdPointModify, [this] { DoPointModify(); }},
        {CmdPointGetDisabled, [this] { DoPointGetDisabled(); }},
        {CmdPointGetValue, [this] { DoPointGetValue(); }},
        {CmdGetAlarms, [this] { DoGetAlarms(); }},
        {CmdGetSchedule, [this] { DoGetSchedule(); }},
        {CmdSetSchedule, [this] { DoSetSchedule(); }},
        {CmdGetTrendData, [this] { DoGetTrendData(); }},
    });
}

// For example, "AHU-1" is accepted, while "AHU 1", "SP=5", an empty name and any non-ASCII name
// are refused.
bool TAndoverForm::IsPanelName(const QString& name) {
    // A panel object name as a host gives it: printable, no blank and no "=" (either would let
    // the name carry a second operand or an assignment into the command line).
    return !name.isEmpty() && name.toLatin1() == name.toUtf8() &&
           andover::IsSafePanelText(Latin1(name)) && !name.contains(QLatin1Char(' ')) &&
           !name.contains(QLatin1Char('='));
}

void TAndoverForm::DoPointVerify() {
    const QString name = StringOr(CommandParams, QStringLiteral("POINTNAME"));
    const QString address = StringOr(CommandParams, QStringLiteral("POINTADDRESS"));
    QString error;
    // The address needs at least two characters, and the first must be a letter in either case.
    // "B" is too short, "3A" fails the letter test, and "a12" passes.
    if (address.size() < 2) {
        error = andover::text::PointAddressTooShort;
    } else if (address.at(0).toUpper() < QLatin1Char('A') ||
               address.at(0).toUpper() > QLatin1Char('Z')) {
        error = andover::text::PointAddressLetter;
    }
    if (!error.isEmpty()) {
        // The host gets the general invalid-address text in ResultData, while the specific reason
        // goes to FinishCommand as the error.
        ResultData =
            QStringList{QStringLiteral("ERRORSTRING=") + andover::text::PointAddressInvalid};
        FinishCommand(false, error);
        return;
    }
    // Only the address is checked. The name is echoed back exactly as given.
    ResultData =
        QStringList{QStringLiteral("POINTNAME=") + name, QStringLiteral("POINTADDRESS=") + address};
    FinishCommand(true);
}

// --- DRIVERCOMMAND -----------------------------------------------------------------------------

bool TAndoverForm::DriverSubCommand(const QString& name) {
    // Names are matched case-sensitively. Anything else goes to the base class.
    if (name == QStringLiteral("TERMSCREENDUMP")) {
        return DumpScreen();
    }
    if (name == QStringLiteral("TERMWINDOWDUMP")) {
        return DumpWindow();
    }
    if (name == QStringLiteral("DRIVERCOMMAND")) {
        return RunDriverScript();
    }
    return TSiteForm::DriverSubCommand(name);
}

bool TAndoverForm::DumpScreen() {
    if (!IsOnline()) {
        return false;
    }
    QStringList result;
    // Always 25 rows numbered from LINE1, each row as ScreenRow returns it, trailing blanks
    // included.
    for (int r = 1; r <= 25; ++r) {
        result.append(QStringLiteral("LINE%1=").arg(r) + ScreenRow(r));
    }
    ResultData = result;
    return true;
}

bool TAndoverForm::DumpWindow() {
    if (!IsOnline()) {
        return false;
    }
    QStringList result;
    for (int r = 1; r <= 25; ++r) {
        QString row = ScreenRow(r);
        // Unlike DumpScreen, trailing blanks are trimmed. A row "OK   " becomes "LINE3=OK", and a
        // blank row becomes "LINE5=".
        while (row.endsWith(QLatin1Char(' '))) {
            row.chop(1);
        }
        result.append(QStringLiteral("LINE%1=").arg(r) + row);
    }
    ResultData = result;
    return true;
}

bool TAndoverForm::SendCommand() {
    if (!IsOnline()) {
        return false;
    }
    // The panel is held by a lock owner, so the raw command is refused with DriverInUse rather
    // than typed into its session.
    if (Locked) {
        SetErrorText(vnt::text::DriverInUse);
        return false;
    }
    QString command;
    // A missing COMMANDSTRING fails without setting any error text.
    if (!ParamIndex(CommandParams).find(QStringLiteral("COMMANDSTRING"), command)) {
        return false;
    }
    // The length is measured after coding, so it checks what the panel will actually receive.
    if (!FitsCommandLine(CodedLength(command))) {
        return false;
    }
    // A raw panel command: the host's text goes out coded, as an operator's macro would.
    if (!TypeCoded(command + QLatin1Char('\r'), 10)) {
        // Only a character that could not be sent gets CharacterNotSent. A lost link just returns
        // false.
        if (typingFailed()) {
            SetErrorText(andover::text::CharacterNotSent);
        }
        return false;
    }
    // The command text is passed on so the answer counters can mark a repeat of an unanswered
    // command as a retry.
    return WaitForAnswer(command + QLatin1Char('\r'), 8 * ResponseDelay);
}

bool TAndoverForm::RunDriverScript() {
    if (!IsOnline()) {
        return false;
    }
    if (Locked) {
        SetErrorText(vnt::text::DriverInUse);
        return false;
    }
    // The step name is matched case-insensitively. PARM1 keeps its case because it may be a
    // password or panel text.
    const QString step = StringOr(CommandParams, QStringLiteral("CMDTEXT")).toUpper();
    const QString parm = StringOr(CommandParams, QStringLiteral("PARM1"));
    // What a step types must fit the command line: a raw command as coded text, a user name and
    // a password each as the logon field it is typed into.
    if (step == QStringLiteral("SENDCOMMAND") && !FitsCommandLine(CodedLength(parm))) {
        return false;
    }
    if (step == QStringLiteral("LOGON")) {
        const qsizetype comma = parm.indexOf(QLatin1Char(','));
        // For "BOB,SECRET" the comma is at 3, so the user field is 3 characters and the password
        // is 10-3-1 = 6. Without a comma nothing is checked, and Logon uses the site's own
        // credentials.
        if (comma >= 0 && (!FitsCommandLine(comma) || !FitsCommandLine(parm.size() - comma - 1))) {
            return false;
        }
    }
    bool result = false;
    try {
        // Shows or hides the top-level window. This always succeeds, even when there is no window.
        if (step == QStringLiteral("DEBUGON") || step == QStringLiteral("DEBUGOFF")) {
            if (QWidget* top = window()) {
                top->setVisible(step == QStringLiteral("DEBUGON"));
            }
            result = true;
        } else if (step == QStringLiteral("CAPTUREON")) {
            result = openCapture(parm, false);
        } else if (step == QStringLiteral("CAPTUREONOVERWRITE")) {
            result = openCapture(parm, true);
        } else if (step == QStringLiteral("CAPTUREOFF")) {
            closeCapture();
            result = true;
        } else if (step == QStringLiteral("PRINTERON") || step == QStringLiteral("PRINTEROFF")) {
            // The printer log belongs to the operator's terminal program.
            result = true;
        } else if (step == QStringLiteral("WAITFORSTRING")) {
            // For "Ready,3" the wait is for "Ready" over 3×ResponseDelay ticks. Without a comma it
            // is 8×ResponseDelay. A text that itself contains a comma cannot be awaited.
            const qsizetype comma = parm.indexOf(QLatin1Char(','));
            const QString text = comma < 0 ? parm : parm.left(comma);
            const int n =
                comma < 0 ? 8 * ResponseDelay
                          : andover::IntegerFromText(Latin1(parm.mid(comma + 1))) * ResponseDelay;
            result = WaitForText(text, n);
        } else if (step == QStringLiteral("SENDCOMMAND")) {
            // Unlike SendCommand, this only types and does not wait for the prompt. Pair it with
            // WAITFORSTRING when an answer matters.
            result = TypeCoded(parm + QLatin1Char('\r'), 10);
        } else if (step == QStringLiteral("WAITFORSILENCE")) {
            // Reports success whether or not the line actually went quiet within the limit.
            WaitForSilence(30 * ResponseDelay);
            result = true;
        } else if (step == QStringLiteral("LOGON")) {
            const qsizetype comma = parm.indexOf(QLatin1Char(','));
            if (comma >= 0) {
                // The overrides live only for this Logon call. passwordBytes also masks
                // LogonPasswordOverride in the trace while they are set, and clearing them
                // afterwards keeps later logons on the site's credentials.
                LogonUserOverride = parm.left(comma);
                LogonPasswordOverride = parm.mid(comma + 1);
            }
            result = Logon();
            LogonUserOverride.clear();
            LogonPasswordOverride.clear();
        } else if (step == QStringLiteral("LOGOFF")) {
            Logoff();
            // LoggedOn is cleared whatever Logoff did. An unknown step falls through all branches
            // and returns false.
            LoggedOn = false;
            result = true;
        }
    } catch (const std::exception& e) {
        SetErrorText(QString::fromLocal8Bit(e.what()));
        result = false;
    } catch (...) {
        result = false;
    }
    // A character that could not be sent fails the step even when the step itself reported
    // success.
    if (typingFailed()) {
        SetErrorText(andover::text::CharacterNotSent);
        result = false;
    }
    return result;
}

// --- Background scan ---------------------------------------------------------------------------

void TAndoverForm::ScanReset() {
    // The scan continues only while its exchange is open, the link is up, no lock holds the panel,
    // and a command code at or above CmdSiteTime is pending.
    if (scanExchangeOpen() && IsOnline() && !Locked && PendingOperation >= CmdSiteTime) {
        scanTick();
        advanceScan();
        // Still open after one advance: the answer is not complete yet, so the scan is kept.
        if (scanExchangeOpen()) {
            return;
        }
    }
    abandonScan();
}

bool TAndoverForm::ReadyForCommand() {
    // No scan exchange in progress, so the command may start at once.
    if (!scanExchangeOpen()) {
        return true;
    }
    if (Locked || !IsOnline()) {
        abandonScan(); // an operator's tool or a lock owner has the panel now
        return true;
    }
    advanceScan(); // takes an answer that has come; nothing new is typed while a command waits
    if (scanExchangeOpen()) {
        return false;
    }
    abandonScan(); // the command has this boundary; the scan starts again after it
    return true;
}

void TAndoverForm::PollerContinue() {
    // When scanPrologue refuses, the scan does not advance in this call.
    if (!scanPrologue()) {
        return;
    }
    advanceScan();
}

void TAndoverForm::abandonScan() {
    // Stopping the timer keeps a stale ScheduleStep from firing after the scan state is reset to
    // 0.
    stopScanQuietTimer();
    ScanState = 0;
}

bool TAndoverForm::scanMayType() {
    // Any pending operation, a lock or a lost link stops the scan from typing.
    if (PendingOperation != 0 || Locked || !IsOnline()) {
        return false;
    }
    // msUntilQuietLine gives the milliseconds still needed: the prompt quiet time after a prompt,
    // otherwise the silence time. If 200 ms of a needed 500 have passed, the timer is set for 300
    // ms and ScheduleStep retries.
    const qint64 left = msUntilQuietLine();
    if (left == 0) {
        return true;
    }
    // The timer is created once and reused. Each start replaces the previous countdown.
    if (!scanQuietTimer_) {
        scanQuietTimer_ = std::make_unique<Timer>([this] { ScheduleStep(); });
        scanQuietTimer_->setSingleShot(true);
    }
    scanQuietTimer_->start(static_cast<int>(left));
    return false;
}

void TAndoverForm::stopScanQuietTimer() {
    if (scanQuietTimer_) {
        scanQuietTimer_->stop();
    }
}

void TAndoverForm::PollerReset() {
    // TickCountdowns sets lapseGeneration_ when a backup or restore lock lapses. The operation is
    // ended here, where no command handler is on the stack.
    if (lapseGeneration_ != 0) {
        endOnLockLapse();
    }
    ScanReset();
}

void TAndoverForm::PollerStep() {
    // A step that ends a lapsed lock does no scanning in the same call.
    if (lapseGeneration_ != 0) {
        endOnLockLapse();
        return;
    }
    ScanStep();
}

// --- Operator view -----------------------------------------------------------------------------

void TAndoverForm::buildWidgets() {
    // The terminal is built first so the link line sits below it in the body layout.
    buildTerminal();
    // The line below the terminal: the link's name and the five port lights.
    auto* line = new QHBoxLayout;
    linkLbl_ = new QLabel(this);
    linkLbl_->setObjectName(QStringLiteral("LinkLbl"));
    lightsView_ = new TStatusLightsWidget(
        this, {TStatusLightsWidget::Light::Rx, TStatusLightsWidget::Light::Tx,
               TStatusLightsWidget::Light::CD, TStatusLightsWidget::Light::CS,
               TStatusLightsWidget::Light::DSR});
    lightsView_->setObjectName(QStringLiteral("LightsView"));
    lightsView_->setToolTip(
        QStringLiteral("Rx: Flashes when Data is Received\nTx: Flashes when Data is Transmitted\n"
                       "CD: Shows the State of the \"Carrier Detect\" Line\n"
                       "CS: Shows the State of the \"Clear to Send\" Line\n"
                       "DSR: Shows the State of the \"Data Set Ready\" Line"));
    line->addWidget(linkLbl_, 1);
    line->addWidget(lightsView_);
    body()->addLayout(line);
    // The first refresh fills the view before any data has arrived.
    refreshTerminalView();
}

void TAndoverForm::showLights() {
    if (lightsView_ == nullptr) {
        return;
    }
    // Reads the port directly rather than trusting the last lights feed.
    if (!port_->isOpen()) {
        // A closed link has no lines: every lamp off, whatever the feed showed last.
        linkLbl_->setText(QStringLiteral("Link closed"));
        lightsView_->setLights({});
        return;
    }
    linkLbl_->setText(port_->linkName());
    // An open link shows its name and the current line states from lights_.
    lightsView_->setLights(lights_->lights());
}

} // namespace vnt
