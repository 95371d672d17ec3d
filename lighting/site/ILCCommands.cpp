// The lighting window's host commands: what each pending operation does on its tick, the
// DRIVERCOMMAND sub-commands (backup, restore, SENDCOMMAND) and their input checks.
#include "Clock.h"
#include "ComDriverCommon.h"
#include "ComPort.h"
#include "DriverCommands.h"
#include "ILCFrm.h"
#include "ILCStrings.h"
#include "Logging.h"
#include "StringTable.h"

#include <QLocale>
#include <algorithm>

namespace vnt {

namespace {

// The accepted-answer ending, passed to PanelExchange as the text that ends each answer.
const QByteArray kAckTerminator = QByteArrayLiteral("*\r\n");

// The longest end text the port watches for.
constexpr qsizetype kMaxTriggerLength = 255;

// Refusals of SENDCOMMAND texts that no request could carry; nothing is sent.
const QString kBadCommandString = QStringLiteral(
    "COMMANDSTRING must be one panel command: 1 to 522 printable characters without ':' or '[' "
    "('[', checksum and ':' are added).");
const QString kBadRawCommandString = QStringLiteral(
    "COMMANDSTRING sent without a checksum must be 1 to 528 characters of 8 bits.");
const QString kBadResponseTrigger =
    QStringLiteral("RESPONSETRIGGER must be 1 to 255 characters of 8 bits.");

// Text whose every character is one byte on the line.
bool IsLatin1(const QString& text) {
    // Every character up to U+00FF survives toLatin1 as one byte, which is how SendCommand puts
    // the trigger on the line.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

QStringList TextResult(const QString& text) {
    return {text, QString()};
}

// A panel number given by a host: 1..64, or 0 when the key is missing or not a number.
int PanelParam(const QVariant& params, const QString& key) {
    qint64 n = 0;
    // 0 is never a valid panel, so callers refuse a missing, non-numeric or out-of-range value by
    // testing for 0.
    if (!FindInteger(params, key, n) || n < 1 || n > lighting::kMaxPanels) {
        return 0;
    }
    return static_cast<int>(n);
}

// A timer text from a host goes into a panel command line as it is, so it must not carry what
// would start or end another frame: printable characters only, no ':' or '['; it begins with
// its panel (two hexadecimal digits, 01 to 40) and ends with the timer's two characters.
bool IsTimerText(const QString& v) {
    // Four characters is the least that holds a two-character panel and a two-character timer; 64
    // is the upper bound on length.
    if (v.size() < 4 || v.size() > 64) {
        return false;
    }
    for (const QChar c : v) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E || c == QLatin1Char(':') ||
            c == QLatin1Char('[')) {
            return false;
        }
    }
    // HexToInt reads only upper case, hence toUpper; IsHexText checks the original pair. "0A" is
    // panel 10, and "41" (65) or "00" is refused.
    const int panel = lighting::HexToInt(v.left(2).toUpper().toStdString());
    return lighting::IsHexText(v.left(2).toStdString()) && panel >= 1 &&
           panel <= lighting::kMaxPanels;
}

} // namespace

bool TILCForm::ReadyForCommand() {
    return claimForHandler(); // an operator action holds the line; the command runs later
}

void TILCForm::setUpCommands() {
    // SENDDATA and POINTGETDISABLED are not offered.
    SetCommandTable({
        {CmdSiteTime, [this] { commandSiteTime(); }},
        {CmdSiteStatus, [this] { commandSiteStatus(); }},
        {CmdPointVerify, [this] { commandPointVerify(); }},
        {CmdPointModify, [this] { commandPointModify(); }},
        {CmdPointGetValue, [this] { commandPointGetValue(); }},
        {CmdGetAlarms, [this] { RunNoAlarms(); }},
        {CmdGetSchedule, [this] { commandGetSchedule(); }},
        {CmdSetSchedule, [this] { commandSetSchedule(); }},
        {CmdGetTrendData, [this] { commandGetTrendData(); }},
    });
}

void TILCForm::commandSiteTime() {
    if (IsOnline()) {
        // Up to three tries of a status request to panel 1; a failed exchange or an answer of 35
        // characters or fewer tries again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (PanelExchange(QString::fromStdString(lighting::BodyStatus(1)), kAckTerminator,
                              true) <= 0) {
                continue;
            }
            const QString reply = CleanReply(capture_);
            if (reply.size() <= 35) {
                continue;
            }
            const std::optional<lighting::TPanelClock> c =
                lighting::ParsePanelClock(reply.toStdString());
            if (!c) {
                break; // an impossible date ends the attempts
            }
            const QDateTime panelTime(QDate(c->year, c->month, c->day), QTime(c->hour, c->minute));
            const QDateTime now = Clock::instance().localTime();
            // Positive when the panel runs behind local time: if the panel shows 10:00 while local
            // time is 10:02, the offset is 120000 ms, and commandSiteStatus subtracts it to show
            // the panel's 10:00.
            PanelTimeOffsetMs = panelTime.msecsTo(now);
            ResultData = TextResult(QStringLiteral("SITETIME=") +
                                    QLocale::system().toString(panelTime, QLocale::ShortFormat));
            FinishCommand(true);
            return;
        }
    }
    // Reached when offline, after three failed tries, or after an impossible date.
    FinishCommand(false, lighting::text::CouldNotRead);
}

void TILCForm::commandSiteStatus() {
    if (!IsOnline()) {
        ResultData = QStringList{Site.Description, lighting::text::Offline};
        FinishCommand(true);
        return;
    }
    QStringList lines(72);
    const QDateTime panelNow = Clock::instance().localTime().addMSecs(-PanelTimeOffsetMs);
    lines[0] = QStringLiteral("Site: ") + Site.Description;
    lines[2] = QStringLiteral("Date: ") +
               QLocale::system().toString(panelNow.date(), QLocale::ShortFormat);
    lines[3] = QStringLiteral("Time: ") + panelNow.toString(QStringLiteral("hh:mmap"));
    lines[5] = QStringLiteral("Detected Panels:");
    // LastPanelAdd limits the scan only when it is a valid panel number; otherwise all 64 table
    // entries are scanned.
    const int n = Site.LastPanelAdd > 0 && Site.LastPanelAdd <= lighting::kMaxPanels
                      ? Site.LastPanelAdd
                      : lighting::kMaxPanels;
    qsizetype line = 7;
    for (int i = 0; i < n && line < lines.size(); ++i) {
        const TPanelRecord& p = PanelTable[static_cast<size_t>(i)];
        if (!p.Present) {
            continue;
        }
        // Panel i is table entry i, shown one-based and zero-padded, as in "03: name - Outputs: 48
        // Inputs: 48".
        lines[line++] = QStringLiteral("%1: %2 - Outputs: %3  Inputs: %4")
                            .arg(i + 1, 2, 10, QLatin1Char('0'))
                            .arg(p.PanelName)
                            .arg(p.OutputCount)
                            .arg(p.InputCount);
    }
    ResultData = lines;
    FinishCommand(true);
}

void TILCForm::commandPointVerify() {
    const QString name = StringOr(CommandParams, QStringLiteral("POINTNAME"));
    const QString address = StringOr(CommandParams, QStringLiteral("POINTADDRESS"));
    // This only checks the address's form, with no panel contact, so it works offline; "13-out-5"
    // comes back as "13-Out5".
    const lighting::TPointAddress a = lighting::ParsePointAddress(address.toStdString());
    if (!a.valid) {
        FinishCommand(false, lighting::text::AddressFormat);
        return;
    }
    SetErrorText({});
    ResultData = QStringList{QStringLiteral("POINTNAME=") + name,
                             QStringLiteral("POINTADDRESS=") +
                                 QString::fromStdString(lighting::FormatPointAddress(a)),
                             QString()};
    FinishCommand(true);
}

void TILCForm::commandPointModify() {
    const auto fail = [this] { FinishCommand(false, lighting::text::CouldNotModify); };
    if (!IsOnline()) {
        fail();
        return;
    }
    const QStringList fields = BraceFields(StringOr(CommandParams, QStringLiteral("POINT")));
    if (fields.size() < 3) {
        fail();
        return;
    }
    const QString assignment = fields.at(2);
    const qsizetype eq = assignment.indexOf(QLatin1Char('='));
    // Without an '=', everything after the assignment's first character is taken as the value.
    const QString value = eq >= 0 ? assignment.mid(eq + 1) : assignment.mid(1);
    const lighting::TPointAddress a = lighting::ParsePointAddress(fields.at(1).toStdString());
    // Only output points can be switched; input addresses are refused.
    if (value.isEmpty() || !a.valid || a.type != lighting::TPointType::Out) {
        fail();
        return;
    }
    // Switch values are read as TRUE and FALSE, so a host writing back what it read switches
    // the output the way it was: TRUE and ON switch it on, as do values holding a 1.
    const QString upper = value.toUpper();
    // "TRUE", "ON" and "10" switch on; "FALSE", "OFF" and "0" switch off.
    const bool on = upper.contains(QStringLiteral("ON")) || upper.contains(QStringLiteral("TRUE")) ||
                    value.contains(QLatin1Char('1'));
    // SwitchOutput takes zero-based indices, so 13-Out5 is panel 12, output 4; the cached state
    // and the stored value change only after the panel took the command.
    if (!SwitchOutput(a.panel - 1, a.point - 1, on)) {
        fail();
        return;
    }
    PanelTable[static_cast<size_t>(a.panel - 1)].OutputOn[static_cast<size_t>(a.point - 1)] = on;
    const qsizetype index =
        PointTable.indexOf(QString::fromStdString(lighting::FormatPointAddress(a)));
    if (index >= 0) {
        StorePointValue(index, value);
    }
    SetErrorText({});
    ResultData = QString();
    FinishCommand(true);
}

void TILCForm::commandPointGetValue() {
    const QStringList fields = BraceFields(StringOr(CommandParams, QStringLiteral("POINT")));
    const lighting::TPointAddress a = lighting::ParsePointAddress(fields.value(1).toStdString());
    if (!IsOnline() || fields.size() < 2 || !a.valid) {
        FinishCommand(false, lighting::text::CouldNotModify);
        return;
    }
    const int i = a.panel - 1;
    // point is 1..48 after parsing, so k indexes 0..47 of the cached arrays.
    const auto k = static_cast<size_t>(a.point - 1);
    bool ok = false;
    bool on = false;
    // The cached arrays are read right after the refresh; when the refresh fails the value read is
    // discarded below.
    if (a.type == lighting::TPointType::Out) {
        ok = ReadPanelOutputs(i);
        on = PanelTable[static_cast<size_t>(i)].OutputOn[k];
    } else {
        ok = ReadPanelInputs(i);
        const TPanelRecord& p = PanelTable[static_cast<size_t>(i)];
        on = a.type == lighting::TPointType::InOn ? p.InputOn[k] : p.InputOff[k];
    }
    if (!ok) {
        FinishCommand(false, lighting::text::CouldNotModify);
        return;
    }
    ResultData = TextResult(on ? QStringLiteral("VALUE=1") : QStringLiteral("VALUE=0"));
    SetErrorText({});
    FinishCommand(true);
}

void TILCForm::commandGetSchedule() {
    if (Locked) {
        FinishCommand(false, vnt::text::DriverInUse);
        return;
    }
    if (!IsOnline()) {
        FinishCommand(false);
        return;
    }
    QStringList timers;
    // TIMER0, TIMER1 and so on are collected until the first missing key, so a gap ends the list.
    for (int k = 0;; ++k) {
        QString v;
        if (!FindString(CommandParams, QStringLiteral("TIMER%1").arg(k), v)) {
            break;
        }
        timers.append(v);
    }
    // Every timer is checked before any panel traffic, so a bad timer means nothing is sent.
    for (const QString& v : timers) {
        if (!IsTimerText(v)) {
            FinishCommand(false, lighting::text::BadTimer);
            return;
        }
    }
    QString panelText = QStringLiteral("01");
    qint64 timePanel = 0;
    // A TIMEPANEL key must read as an integer 1..64; without it panel 1 answers the status and
    // open/close requests.
    if (FindString(CommandParams, QStringLiteral("TIMEPANEL"), panelText)) {
        if (!FindInteger(CommandParams, QStringLiteral("TIMEPANEL"), timePanel) || timePanel < 1 ||
            timePanel > lighting::kMaxPanels) {
            FinishCommand(false, lighting::text::BadPanel);
            return;
        }
    } else {
        timePanel = 1;
    }
    Busy = true;
    // Slot 0 holds SYSTEMSTATUS, slot 1 OPENCLOSETIMES and slots from 2 TIMERk. A failed exchange
    // leaves its slot empty and fails the command, but the other requests still run and the
    // partial list is returned.
    QStringList result(timers.size() + 3);
    bool ok = true;
    for (qsizetype k = 0; k < timers.size(); ++k) {
        const QString& v = timers.at(k);
        // The timer's panel pair, command 62 and the timer's last two characters: "0A...17" gives
        // "0A6217".
        const QString body = v.left(2) + QStringLiteral("62") + v.right(2);
        if (PanelExchange(body, kAckTerminator, true) > 0) {
            result[k + 2] = QStringLiteral("TIMER%1=").arg(k) + CleanReply(capture_);
        } else {
            ok = false;
        }
    }
    const int p = static_cast<int>(timePanel);
    if (PanelExchange(QString::fromStdString(lighting::BodyStatus(p)), kAckTerminator, true) > 0) {
        result[0] = QStringLiteral("SYSTEMSTATUS=") + CleanReply(capture_);
    } else {
        ok = false;
    }
    if (PanelExchange(QString::fromStdString(lighting::BodyOpenCloseTimes(p)), kAckTerminator,
                      true) > 0) {
        result[1] = QStringLiteral("OPENCLOSETIMES=") + CleanReply(capture_);
    } else {
        ok = false;
    }
    Busy = blockChecked();
    ResultData = result;
    FinishCommand(ok);
}

void TILCForm::commandSetSchedule() {
    if (Locked) {
        FinishCommand(false, vnt::text::DriverInUse);
        return;
    }
    if (!IsOnline()) {
        FinishCommand(false);
        return;
    }
    QStringList timers;
    for (int k = 0;; ++k) {
        QString v;
        if (!FindString(CommandParams, QStringLiteral("TIMER%1").arg(k), v)) {
            break;
        }
        if (!IsTimerText(v)) {
            FinishCommand(false, lighting::text::BadTimer);
            return;
        }
        timers.append(v);
    }
    // Every timer is sent; the command is done only when every panel took its timer.
    bool ok = true;
    for (const QString& v : timers) {
        // The timer text is the whole body; IsTimerText's ban on ':' and '[' keeps it within one
        // frame.
        if (PanelExchange(v, kAckTerminator, true) <= 0) {
            qCInfo(lcLighting).noquote() << Site.Description << "- a panel did not take timer" << v;
            ok = false;
        }
    }
    ResultData = QString();
    FinishCommand(ok, ok ? QString() : lighting::text::TimerNotTaken);
}

void TILCForm::commandGetTrendData() {
    if (TrendSlot < 0 || !IsOnline()) {
        FinishCommand(false);
        return;
    }
    if (Locked) {
        FinishCommand(false, vnt::text::DriverInUse);
        return;
    }
    const QVariantList params = CommandParams.toList();
    QVariantList result;
    // Element 0 is skipped; each later element's third brace field is its address. An invalid
    // address or a panel not in TrendPanels adds an empty entry, so results stay in step with the
    // request.
    for (qsizetype i = 1; i < params.size(); ++i) {
        const QStringList fields = BraceFields(ElementText(params.at(i)));
        const lighting::TPointAddress a =
            lighting::ParsePointAddress(fields.value(2).toStdString());
        int j = -1;
        for (size_t n = 0; a.valid && n < TrendPanels.size(); ++n) {
            if (TrendPanels[n] == a.panel) {
                j = static_cast<int>(n);
                break;
            }
        }
        if (j < 0) {
            result.append(QString());
        } else {
            result.append(trendRecords(j, a.type, a.point));
        }
    }
    ResultData = result;
    FinishCommand(true);
}

// --- DRIVERCOMMAND ---------------------------------------------------------------------------

bool TILCForm::DriverSubCommand(const QString& name) {
    // Lock requests pass through whatever the link state; other sub-commands need the link, apart
    // from the two aborts.
    if (name == QStringLiteral("LOCKCLIENT") || name == QStringLiteral("UNLOCKCLIENT")) {
        return TSiteForm::DriverSubCommand(name);
    }
    // Ending a backup or restore needs no panel: it releases the lock even while the link is
    // down.
    const bool ending = name == QStringLiteral("BACKUPABORT") || name == QStringLiteral("RESTOREABORT");
    if (!IsOnline() && !ending) {
        return false;
    }
    return TSiteForm::DriverSubCommand(name);
}

bool TILCForm::SendCommand() {
    if (Locked) {
        SetErrorText(vnt::text::DriverInUse);
        return false;
    }
    QString commandString;
    if (!FindString(CommandParams, QStringLiteral("COMMANDSTRING"), commandString)) {
        return false;
    }
    const QString trigger =
        StringOr(CommandParams, QStringLiteral("RESPONSETRIGGER"), QStringLiteral("*\r\n"));
    // A missing key counts as TRUE; a present one is TRUE only when it is exactly "TRUE".
    const auto flag = [this](const QString& key) {
        QString v;
        return !FindString(CommandParams, key, v) || v == QStringLiteral("TRUE");
    };
    const bool addChecksum = flag(QStringLiteral("ADDCHECKSUM"));
    // RETURNASBYTES TRUE or absent returns the cleaned text as RETURNVALUE; any other value
    // returns capture_ unchanged.
    const bool asText = flag(QStringLiteral("RETURNASBYTES"));
    // What no request could carry, or no end text the port could watch for, is refused before
    // the line is even asked for.
    if (addChecksum ? !lighting::FitsFrame(commandString.toStdString())
                    : commandString.isEmpty() ||
                          static_cast<std::size_t>(commandString.size()) >
                              lighting::kMaxRawLength ||
                          !IsLatin1(commandString)) {
        SetErrorText(addChecksum ? kBadCommandString : kBadRawCommandString);
        return false;
    }
    if (trigger.isEmpty() || trigger.size() > kMaxTriggerLength || !IsLatin1(trigger)) {
        SetErrorText(kBadResponseTrigger);
        return false;
    }
    // addChecksum decides whether PanelExchange frames the text; without it the text must already
    // be a whole request of at most kMaxRawLength characters.
    if (PanelExchange(commandString, trigger.toLatin1(), addChecksum) <= 0) {
        return false;
    }
    if (asText) {
        ResultData = TextResult(QStringLiteral("RETURNVALUE=") + CleanReply(capture_));
    } else {
        ResultData = capture_;
    }
    return true;
}

bool TILCForm::BackupRestore(const QString& name) {
    if (name == QStringLiteral("BACKUPSTART")) {
        return backupStart();
    }
    if (name == QStringLiteral("BACKUPUPDATE")) {
        return backupUpdate();
    }
    if (name == QStringLiteral("BACKUPABORT")) {
        return backupAbort();
    }
    if (name == QStringLiteral("RESTORESTART")) {
        return restoreStart();
    }
    if (name == QStringLiteral("RESTORESTATUS")) {
        if (RestoreActive) {
            return true;
        }
        SetErrorText(lighting::text::NoRestore);
        return false;
    }
    if (name == QStringLiteral("RESTOREUPDATE")) {
        return restoreUpdate();
    }
    if (name == QStringLiteral("RESTOREABORT")) {
        return restoreAbort();
    }
    return false;
}

bool TILCForm::backupStart() {
    if (Locked) {
        SetErrorText(vnt::text::DriverInUse);
        return false;
    }
    BackupActive = false;
    // Cleared before the checks, so a refused start leaves no backup active.
    BackupPanel = BackupFrom = BackupTo = BackupCurrent = 0;
    const int panel = PanelParam(CommandParams, QStringLiteral("BACKUPPANEL"));
    qint64 from = 0;
    qint64 to = 0;
    FindInteger(CommandParams, QStringLiteral("BACKUPFROM"), from);
    FindInteger(CommandParams, QStringLiteral("BACKUPTO"), to);
    // BACKUPTO is inclusive and must exceed BACKUPFROM, so a backup covers at least two bytes and
    // never more than 64 KiB.
    if (from >= to || from < 0 || to > 0xFFFF) {
        SetErrorText(lighting::text::BackupRangeInvalid);
        return false;
    }
    if (panel == 0) {
        SetErrorText(lighting::text::BadPanel);
        return false;
    }
    BackupPanel = panel;
    BackupFrom = static_cast<int>(from);
    BackupTo = static_cast<int>(to);
    BackupCurrent = BackupFrom;
    BackupActive = true;
    LockSite(lighting::text::BackupLock);
    // The owner is kept so that checkBackupLock can tell when this client's lock has gone.
    backupOwner_ = LockOwner;
    qCInfo(lcLighting).noquote() << Site.Description << "- backup of panel" << panel << "from"
                                 << lighting::HexWord(BackupFrom).c_str() << "to"
                                 << lighting::HexWord(BackupTo).c_str();
    return true;
}

bool TILCForm::backupUpdate() {
    if (!BackupActive) {
        SetErrorText(lighting::text::NoBackup);
        return false;
    }
    // BACKUPTO is the last address read.
    if (BackupCurrent > BackupTo) {
        ResultData = TextResult(QStringLiteral("BACKUPRESULT=COMPLETE"));
        return true;
    }
    // Chunks of at most 64 bytes: 0000 to 00FF takes four updates at 00, 40, 80 and C0, and the
    // fifth reports COMPLETE.
    const int count = std::min(BackupTo - BackupCurrent + 1, 64);
    const QString body =
        QString::fromStdString(lighting::BodyReadMemory(BackupPanel, BackupCurrent, count));
    const int at = BackupCurrent;
    bool got = false;
    for (int attempt = 0; attempt < 5 && !got; ++attempt) {
        if (PanelExchange(body, kAckTerminator, true) <= 0) {
            continue;
        }
        const QString reply = CleanReply(capture_);
        if (!lighting::IsBackupChunk(reply.toStdString(), count)) {
            continue;
        }
        // The line has the form "AAAA:data" CR LF that ParseRestoreLine reads, so a backup's lines
        // can be sent back as RESTORELINE values.
        ResultData = QByteArray(lighting::HexWord(at).c_str()) + ':' + reply.toLatin1() + "\r\n";
        got = true;
    }
    if (!got) {
        qCWarning(lcLighting).noquote() << Site.Description << "- backup chunk at"
                                        << lighting::HexWord(at).c_str() << "not read; skipped";
        ResultData = TextResult(QStringLiteral("BACKUPRESULT=ERROR"));
    }
    // The position advances even after a failed chunk, so an ERROR result skips those bytes and
    // the next update goes on from the following address.
    BackupCurrent = at + count;
    return true;
}

bool TILCForm::backupAbort() {
    if (!BackupActive) {
        SetErrorText(lighting::text::NoBackup);
        return false;
    }
    ResultData = TextResult(QStringLiteral("BACKUPRESULT=ABORTED"));
    BackupActive = false;
    backupOwner_ = nullptr;
    // Unlike endBackup, an abort gives up the client lock, since the lock is still held here.
    UnlockClient();
    return true;
}

bool TILCForm::restoreStart() {
    if (RestoreActive) {
        SetErrorText(lighting::text::RestoreInProgress);
        return false;
    }
    if (Locked) {
        SetErrorText(vnt::text::DriverInUse);
        return false;
    }
    QString text;
    // A missing RESTOREPANEL fails with no error text; a present value outside 1..64 reports
    // BadPanel.
    if (!FindString(CommandParams, QStringLiteral("RESTOREPANEL"), text)) {
        return false;
    }
    const int panel = PanelParam(CommandParams, QStringLiteral("RESTOREPANEL"));
    if (panel == 0) {
        SetErrorText(lighting::text::BadPanel);
        return false;
    }
    RestorePanel = panel;
    RestoreActive = true;
    LockSite(lighting::text::RestoreLock);
    restoreOwner_ = LockOwner;
    qCInfo(lcLighting).noquote() << Site.Description << "- restore of panel" << panel;
    return true;
}

bool TILCForm::restoreUpdate() {
    if (!RestoreActive) {
        SetErrorText(lighting::text::NoRestore);
        return false;
    }
    QString line;
    if (!FindString(CommandParams, QStringLiteral("RESTORELINE"), line)) {
        // An update without a line succeeds and does nothing.
        return true;
    }
    const lighting::TRestoreLine r = lighting::ParseRestoreLine(line.toStdString());
    // r.address is still 0 for an invalid address, so that problem is reported with the raw
    // address text instead of this prefix.
    const QString at = QString::fromStdString(lighting::HexWord(r.address)) + QStringLiteral(": ");
    QString problem;
    switch (r.problem) {
    case lighting::TRestoreLine::Problem::None:
        break;
    case lighting::TRestoreLine::Problem::InvalidAddress:
        problem = QString::fromStdString(r.addressText) + lighting::text::InvalidAddressSuffix;
        break;
    case lighting::TRestoreLine::Problem::BadData:
        problem = at + lighting::text::BadRestoreData;
        break;
    case lighting::TRestoreLine::Problem::OutOfMemory:
        problem = at + lighting::text::BadMemoryRange;
        break;
    }
    const int address = r.address;
    // Only a clean line is written. Bad lines are reported as RESTOREERROR while the restore stays
    // active for the next line, and only a block refused five times ends it.
    if (problem.isEmpty()) {
        const QString body = QString::fromStdString(
            lighting::BodyWriteMemory(RestorePanel, address, r.data));
        bool taken = false;
        for (int attempt = 0; attempt < 5 && !taken; ++attempt) {
            taken = PanelExchange(body, kAckTerminator, true) > 0;
        }
        if (!taken) {
            problem = QString::fromStdString(lighting::HexWord(address)) +
                      lighting::text::BlockRejectedSuffix;
            qCWarning(lcLighting).noquote() << Site.Description << "- restore block"
                                            << problem << "; the restore ends";
            endRestore();
        }
    }
    if (!problem.isEmpty()) {
        ResultData = TextResult(QStringLiteral("RESTOREERROR=") + problem);
    }
    return true;
}

bool TILCForm::restoreAbort() {
    // Unlike backupAbort, this succeeds and unlocks whether or not a restore is active.
    UnlockClient();
    ResultData = TextResult(QStringLiteral("RESTORERESULT=ABORTED"));
    RestoreActive = false;
    restoreOwner_ = nullptr;
    return true;
}

void TILCForm::endBackup() {
    BackupActive = false;
    backupOwner_ = nullptr;
}

void TILCForm::endRestore() {
    RestoreActive = false;
    restoreOwner_ = nullptr;
    UnlockClient();
}

void TILCForm::checkBackupLock() {
    // A backup or restore lives under its client's lock: when the lock lapses or goes, so do
    // they.
    if (BackupActive && !(Locked && LockOwner == backupOwner_)) {
        qCInfo(lcLighting).noquote() << Site.Description << "- backup ended: its lock has gone";
        endBackup();
    }
    // No UnlockClient here: the lock has already lapsed or belongs to another client.
    if (RestoreActive && !(Locked && LockOwner == restoreOwner_)) {
        qCInfo(lcLighting).noquote() << Site.Description << "- restore ended: its lock has gone";
        RestoreActive = false;
        restoreOwner_ = nullptr;
    }
}

} // namespace vnt
