// The Infinity window's keys and host commands: escaping to the command window, logon and
// logoff, reading a value with Print, the point commands, site time and status, schedules and
// trend dumps.
//
// Host data that goes into a panel command line (point, panel, schedule and trend names,
// values) is checked first and typed uncoded: it can never become another command, a control
// key or a coded pause. SENDCOMMAND and the driver script's raw commands stay raw.
#include "AndoverLatin1.h"
#include "AndoverStrings.h"
#include "Clock.h"
#include "ComDriverCommon.h"
#include "ComPort.h"
#include "Delay.h"
#include "DriverCommands.h"
#include "InfinityFrm.h"
#include "Logging.h"
#include "StringTable.h"

#include <QAction>
#include <QLocale>
#include <cstring>

namespace vnt {

using andover::FromLatin1;
using andover::Latin1;

namespace {

// Implements the Infinity panel's side of the site window: keys that reach and leave its command
// window, logon and logoff, and reading answers from fixed screen rows. Most host commands type a
// checked command line, wait for the panel's prompt or an end marker, then parse the screen. Each
// finishes through FinishCommand, with its answer in ResultData. The schedule write instead runs
// as a step machine in step1_, advanced on each call, that locks the site, opens a reload and
// types its lines. The last part splits a saved memory dump into TBackupPacket objects line by
// line for the backup viewer, keeping a controller's own lines apart from the objects inside it.
constexpr char kXon = '\x11';
constexpr char kCtrlZ = '\x1A';

// A value written to a point: a number, one word (On, Off, Enabled ...), or one double-quoted
// string. "72 AHU2" is none of these: typed as it is it would be an expression over another
// point.
bool IsPointValue(const QString& value) {
    // The Latin-1 and UTF-8 forms of a string match only for ASCII, so any other character is
    // refused.
    if (value.isEmpty() || value.toLatin1() != value.toUtf8() ||
        !andover::IsSafePanelText(Latin1(value))) {
        return false;
    }
    if (andover::IsNumberText(Latin1(value))) {
        return true;
    }
    // A quoted string may hold spaces but no inner quote: "Occ mode" passes, "a"b" does not.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) &&
        value.endsWith(QLatin1Char('"'))) {
        return !value.mid(1, value.size() - 2).contains(QLatin1Char('"'));
    }
    // Otherwise the value must be one word of letters, digits, '_', '.' and '-'. The space in 72
    // AHU2 fails here.
    for (const QChar c : value) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('_') && c != QLatin1Char('.') &&
            c != QLatin1Char('-')) {
            return false;
        }
    }
    return true;
}

} // namespace

// PromptText and LogonScreenText are the screen texts that the waits below look for. The Load
// TrendDump utility is added to this form's Utilities menu.
TInfinityForm::TInfinityForm(const DriverProfile& profile, TMainForm* mainForm, QWidget* parent)
    : TAndoverForm(profile, mainForm, parent) {
    PromptText = QStringLiteral("[21;4H");
    LogonScreenText = QStringLiteral("[24;1H");
    setWindowTitle(QStringLiteral("Infinity/Continuum Terminal")); // until the site is assigned
    QAction* trendDump = addUtility("LoadTrendDumpAct", andover::text::LoadTrendDumpTitle,
                                    andover::text::LoadTrendDumpHint);
    // Shown in the Utilities submenu: the history pages' error sends the operator there.
    connect(trendDump, &QAction::triggered, this, [this] { LoadTrendDumpProgram(); });
}

TInfinityForm::~TInfinityForm() = default;

// --- Keys --------------------------------------------------------------------------------------

bool TInfinityForm::atPrompt() const {
    // After the prompt the cursor sits on row 21 at column 3 or 4. Anywhere else means the answer
    // has not finished.
    return CursorRow() == 21 && (CursorColumn() == 3 || CursorColumn() == 4);
}

bool TInfinityForm::echoed(const QString& command) const {
    // The command must appear as the panel's echo on row 19, as judged by EchoAt.
    return andover::EchoAt(Latin1(ScreenRow(19)), Latin1(command));
}

// Typed without waiting for any answer, unlike ZeroPrint, which types the same format reset with
// waits.
void TInfinityForm::PrepareVariableWatch() {
    // The panel's print format back to plain before the watch reads values.
    TypePlain(QStringLiteral("p 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\r"));
}

// Sends PF4 twice, each followed by half a response delay, then judges by the cursor row. If the
// cursor is on row 1, one more PF4 succeeds only if it moves the cursor off row 1. Otherwise a
// third PF4 must bring it to row 1, and a fourth then succeeds while online.
bool TInfinityForm::EscapeToTop() {
    if (!IsOnline()) {
        return false;
    }
    const int half = ResponseDelay / 2;
    for (int i = 0; i < 2; ++i) {
        if (!SendPF4()) {
            return false;
        }
        // WaitTicks ends early when the link drops, so a lost link is noticed without waiting out
        // the delay.
        WaitTicks(half, [this] { return !IsOnline(); });
        if (!IsOnline()) {
            return false;
        }
    }
    if (CursorRow() == 1) {
        SendPF4();
        WaitTicks(half, [this] { return !IsOnline(); });
        return IsOnline() && CursorRow() != 1;
    }
    SendPF4();
    WaitTicks(half, [this] { return !IsOnline(); });
    if (IsOnline() && CursorRow() == 1) {
        SendPF4();
        WaitTicks(half, [this] { return !IsOnline(); });
        return IsOnline();
    }
    return false;
}

// Presses PF4 up to five times until the cursor reaches row 1, then types L there. LoggedOn is
// cleared even when row 1 was never reached or the link dropped.
void TInfinityForm::Logoff() {
    if (!IsOnline()) {
        return;
    }
    SetStatusText(andover::text::LoggingOff);
    const int half = ResponseDelay / 2;
    for (int i = 0; i < 5 && CursorRow() != 1; ++i) {
        if (!SendPF4()) {
            break;
        }
        WaitTicks(half, [this] { return !IsOnline(); });
    }
    if (IsOnline() && CursorRow() == 1) {
        TypePlain(QStringLiteral("L\r"));
    }
    LoggedOn = false;
}

// Sends one escape and waits for the prompt. Returns true, and logs, only when the prompt came.
bool TInfinityForm::leaveReload() {
    if (!SendKey('\x1B')) {
        return false;
    }
    // Waiting is what makes the escape a lone one: the panel reads an escape followed at once
    // by more as the start of a key sequence.
    if (!WaitForTextQuiet(PromptText, 4 * ResponseDelay)) {
        return false;
    }
    qCInfo(lcAndover).noquote() << Site.Description
                                << "- the panel was left in a reload; it is back in its command "
                                   "window";
    return true;
}

// One logon try. kCtrlZ asks for the logon screen; if it does not come within eight response
// delays, the panel is taken out of any reload, logged out and asked again. The user name and
// password are typed only when a Password row is on screen. Success needs "R>" to show and a last
// PF4 to go out.
bool TInfinityForm::logonAttempt() {
    SendKey(kCtrlZ);
    bool screenCame = WaitForTextQuiet(LogonScreenText, 8 * ResponseDelay);
    if (!screenCame && IsOnline()) {
        // Logged on already, or somewhere the logon key does not reach: log out and ask again.
        // A reload left open takes neither the logon key nor a command line; it is ended first.
        leaveReload();
        TypePlain(QStringLiteral("LOGOUT\r"));
        SendKey('\r');
        WaitTicks(ResponseDelay / 2, [this] { return !IsOnline(); });
        TypePlain(QStringLiteral("WINDOW"));
        SendKey(kCtrlZ);
        screenCame = WaitForTextQuiet(LogonScreenText, 8 * ResponseDelay);
    }
    if (!screenCame || !IsOnline()) {
        return false;
    }
    SnapshotScreen();
    // Without a Password row this is not the logon screen. The panel is logged off, the status is
    // set back to logging on, and the try fails so Logon can try again.
    if (FindSnapshotRow(QStringLiteral("Password")) < 0) {
        Logoff();
        SetStatusText(andover::text::LoggingOn);
        return false;
    }
    SendPF4();
    WaitTicks(ResponseDelay, [this] { return !IsOnline(); });
    // Override credentials, when set, replace the site's own for this logon.
    const QString user = LogonUserOverride.isEmpty() ? Site.Username : LogonUserOverride;
    const QString password =
        LogonPasswordOverride.isEmpty() ? Site.Password : LogonPasswordOverride;
    {
        // The user name and password never reach the log, nor does their echo.
        TQuietPortLog quiet(port());
        if (!TypePlain(user) || !SendKey('\r')) {
            return false;
        }
        bool typed = false;
        {
            // The secret typing covers the password alone and ends before its Return. The user
            // name is typed under TQuietPortLog only.
            const TSecretTyping secret(*this);
            typed = TypePlain(password);
        }
        if (!typed || !SendKey('\r')) {
            return false;
        }
    }
    if (!WaitForTextQuiet(QStringLiteral("R>"), 8 * ResponseDelay)) {
        return false;
    }
    return SendPF4();
}

// Two XONs and four PF4s go first, then at most two attempts. After success the print format is
// reset, and the site's PostLogonString, if any, is typed coded. That string is skipped when a
// user override is set.
bool TInfinityForm::Logon() {
    if (!IsOnline()) {
        return false;
    }
    SetStatusText(andover::text::LoggingOn);
    SendKey(kXon);
    SendKey(kXon);
    for (int i = 0; i < 4; ++i) {
        SendPF4();
    }
    bool ok = false;
    for (int attempt = 0; attempt < 2 && !ok && IsOnline(); ++attempt) {
        ok = logonAttempt();
    }
    // LoggedOn needs the link still up, not only a successful attempt.
    LoggedOn = ok && IsOnline();
    if (!LoggedOn) {
        qCWarning(lcAndover).noquote() << Site.Description << "- logon failed";
        return false;
    }
    WaitTicks(5, [this] { return !IsOnline(); });
    ZeroPrint();
    WaitTicks(2 * ResponseDelay, [this] { return !IsOnline(); });
    if (!Site.PostLogonString.isEmpty() && LogonUserOverride.isEmpty() && IsOnline()) {
        TypeCoded(Site.PostLogonString);
        // The result of this wait is not used. Only LoggedOn and the link decide the return value.
        WaitForTextQuiet(PromptText, 8 * ResponseDelay);
    }
    return LoggedOn && IsOnline();
}

// Waits up to four response delays for a quiet line before typing. Returns whether WaitForAnswer
// saw the panel answer this text within eight delays.
bool TInfinityForm::TypeAndWaitPrompt(const QString& text) {
    if (!IsOnline()) {
        return false;
    }
    WaitForQuietLine(4 * ResponseDelay);
    if (!TypePlain(text, 10)) {
        return false;
    }
    return WaitForAnswer(text, 8 * ResponseDelay);
}

// The answer is waited for but its result ignored, so callers continue whether the reset was
// answered or not.
void TInfinityForm::ZeroPrint() {
    WaitForQuietLine(4 * ResponseDelay);
    const QString zero = QStringLiteral("P 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\r");
    if (TypePlain(zero)) {
        WaitForAnswer(zero, 8 * ResponseDelay);
    }
}

// Types "Print name" up to four times until an answer passes every check. It must be echoed on row
// 19, the cursor must be back at the prompt, and row 20 must not be a panel error. The value is
// row 20 without its border. Returns empty after four failed tries or when the link drops.
QString TInfinityForm::PrintValue(const QString& name) {
    if (!IsOnline()) {
        return {};
    }
    const QString command = QStringLiteral("Print ") + name;
    for (int attempt = 0; attempt < 4 && IsOnline(); ++attempt) {
        if (!TypePlain(command + QLatin1Char('\r'))) {
            return {};
        }
        const TTypingAgain again(*this, attempt > 0);
        if (!WaitForAnswer(command + QLatin1Char('\r'), 8 * ResponseDelay)) {
            continue;
        }
        WaitTicks(1, [this] { return !IsOnline(); });
        // If the echo is not there yet, the prompt may still be on its way, so one more wait for
        // it comes before the second check.
        if (!echoed(command)) {
            WaitForText(PromptText, 4 * ResponseDelay);
        }
        WaitTicks(1, [this] { return !IsOnline(); });
        if (!IsOnline()) {
            continue;
        }
        if (!echoed(command)) {
            CountBadAnswer(TBadFrame::Mismatch); // another command's answer
            continue;
        }
        if (!atPrompt()) {
            CountBadAnswer(TBadFrame::Length); // the answer stopped short of the prompt
            continue;
        }
        const std::string row = Latin1(ScreenRow(20));
        if (andover::IsPanelErrorText(row)) {
            continue;
        }
        return FromLatin1(andover::StripBorder(row));
    }
    return {};
}

// Escapes to the top and types the time command built from t's fields. Succeeds when the panel
// answered and row 20 holds STRTODATE in any letter case.
bool TInfinityForm::SetPanelTime(const QDateTime& t) {
    if (!EscapeToTop()) {
        return false;
    }
    andover::TPanelDateTime p;
    p.year = t.date().year();
    p.month = t.date().month();
    p.day = t.date().day();
    p.hour = t.time().hour();
    p.minute = t.time().minute();
    p.second = t.time().second();
    const QString command = FromLatin1(andover::SetTimeCommand(p));
    if (!TypePlain(command, 10)) {
        return false;
    }
    // Success only when the panel answered this command (its prompt came after it).
    if (!WaitForAnswer(command, 8 * ResponseDelay)) {
        return false;
    }
    return ScreenRow(20).toUpper().contains(QStringLiteral("STRTODATE"));
}

// Copies screen rows 3 to 21 as LINE1 to LINE19; row 3 becomes LINE1 and row 21 becomes LINE19. A
// blank row gives an empty value, and any other loses its border.
bool TInfinityForm::DumpWindow() {
    if (!IsOnline()) {
        return false;
    }
    QStringList result;
    for (int k = 1; k <= 19; ++k) {
        const QString row = ScreenRow(k + 2);
        result.append(
            QStringLiteral("LINE%1=").arg(k) +
            (row.trimmed().isEmpty() ? QString() : FromLatin1(andover::StripBorder(Latin1(row)))));
    }
    ResultData = result;
    return true;
}

// --- Host commands -----------------------------------------------------------------------------

QString TInfinityForm::pointName() const {
    // The second brace field of the POINT parameter, or empty when it has fewer fields.
    return BraceFields(StringOr(CommandParams, QStringLiteral("POINT"))).value(1);
}

void TInfinityForm::DoSiteTime() {
    const QString text = PrintValue(QStringLiteral("Time"));
    if (isReleased()) {
        return;
    }
    // An unparsable answer fails the command, and so does the empty one PrintValue gives on
    // failure.
    const auto date = andover::ParsePanelDate(Latin1(text));
    if (!date) {
        FinishCommand(false, andover::text::CouldNotRead);
        return;
    }
    const QDateTime panelTime(QDate(date->year, date->month, date->day),
                              QTime(date->hour, date->minute, date->second));
    // The offset is local clock minus panel time, in milliseconds: a panel 90 seconds behind gives
    // 90000.
    PanelTimeOffsetMs = panelTime.msecsTo(Clock::instance().localTime());
    PanelTimeKnown = true;
    const QLocale locale = QLocale::system();
    // The date follows the system locale's short format, while the time is always HH:mm:ss.
    ResultData = QStringList{
        QStringLiteral("SITETIME=") + locale.toString(panelTime.date(), QLocale::ShortFormat) +
            QLatin1Char(' ') + panelTime.time().toString(QStringLiteral("HH:mm:ss")),
        QString()};
    FinishCommand(true);
}

void TInfinityForm::DoSiteStatus() {
    // Offline is still a success, answering with the site and an offline text.
    if (!IsOnline()) {
        ResultData = QStringList{Site.Description, andover::text::Offline};
        FinishCommand(true);
        return;
    }
    QString date = PrintValue(QStringLiteral("Time"));
    QString scan = PrintValue(QStringLiteral("Scan"));
    // Both reads wait, so a window released meanwhile returns without FinishCommand.
    if (isReleased()) {
        return;
    }
    if (date.isEmpty()) {
        date = andover::text::CouldNotRead2;
    }
    if (scan.isEmpty()) {
        scan = andover::text::CouldNotRead2;
    }
    // The active panel comes from screen row 2 as it is after the reads. The could-not-read text
    // is used when ActivePanelFromRow finds none.
    const QString panel = FromLatin1(andover::ActivePanelFromRow(Latin1(ScreenRow(2)))
                                         .value_or(Latin1(andover::text::CouldNotRead2)));
    // Telnet sites report their address and port, serial ones their comport and baud rate.
    const QString port = Site.Telnet
                             ? andover::text::TelnetPortFormat.arg(Site.TelnetAdd, Site.TelnetPort)
                             : andover::text::PortFormat.arg(Site.Comport).arg(Site.BaudRate);
    ResultData = QStringList{
        andover::text::SitePrefix + Site.Description, andover::text::ActivePanelPrefix + panel,
        port, andover::text::PanelDatePrefix + date, andover::text::ScanRatePrefix + scan};
    FinishCommand(true);
}

// Types the command and counts it confirmed when row 20 holds it after a prompt. If the first
// prompt did not show it, one more prompt is awaited and row 20 read again.
bool TInfinityForm::confirmStep(const QString& command) {
    const bool prompt = TypeAndWaitPrompt(command + QLatin1Char('\r'));
    if (typingFailed() || !IsOnline()) {
        return false;
    }
    // Row 20 counts only after a prompt that came for this command: an identical echo left by
    // an earlier command is not a confirmation.
    if (prompt && ScreenRow(20).contains(command)) {
        return true;
    }
    return WaitForText(PromptText, 4 * ResponseDelay) && ScreenRow(20).contains(command);
}

// Splits POINT into a name, a value after the first '=' of the third field (Value=72 gives 72),
// and a flag in the fourth field.
void TInfinityForm::DoPointModify() {
    const QStringList fields = BraceFields(StringOr(CommandParams, QStringLiteral("POINT")));
    const QString name = fields.value(1);
    const QString valueField = fields.value(2);
    const qsizetype eq = valueField.indexOf(QLatin1Char('='));
    const QString value = eq < 0 ? QString() : valueField.mid(eq + 1);
    const QString flag = fields.value(3);
    const bool disable = flag.contains(QStringLiteral("TRUE"));
    // TRUE wins when both words appear. A flag with neither leaves the point's enabled state
    // untouched.
    const bool enable = !disable && flag.contains(QStringLiteral("FALSE"));
    if (!IsPanelName(name) || (!value.isEmpty() && !IsPointValue(value))) {
        FinishCommand(false, andover::text::UnsafeText);
        return;
    }
    // Both possible command lines are checked for length, even when only one will be typed. A
    // refusal returns at once without calling FinishCommand here.
    if (RefuseOverlong({(disable ? QStringLiteral("Disable ") : QStringLiteral("Enable ")) + name,
                        name + QStringLiteral(" = ") + value})) {
        return;
    }
    bool requested = false;
    bool allConfirmed = true;
    if (enable || disable) {
        requested = true;
        const QString command =
            (disable ? QStringLiteral("Disable ") : QStringLiteral("Enable ")) + name;
        allConfirmed = confirmStep(command) && allConfirmed;
    }
    // The value is written only when the enable or disable step, if there was one, was confirmed.
    if (!value.isEmpty() && allConfirmed && IsOnline()) {
        requested = true;
        if (confirmStep(name + QStringLiteral(" = ") + value)) {
            // The stored value loses its quotes, so "Occ" is stored as Occ.
            StorePointValue(name, QString(value).remove(QLatin1Char('"')));
        } else {
            allConfirmed = false;
        }
    }
    if (isReleased()) {
        return;
    }
    if (typingFailed()) {
        FinishCommand(false, andover::text::CharacterNotSent);
    } else if (requested && allConfirmed) {
        FinishCommand(true);
    } else {
        FinishCommand(false, andover::text::CouldNotModify);
    }
}

void TInfinityForm::DoPointGetDisabled() {
    QString name = pointName();
    // Removes the first bracketed part after the first character: AHU1[2].Temp becomes AHU1.Temp.
    // An unclosed '[' drops everything from it on.
    const qsizetype open = name.indexOf(QLatin1Char('['), 1);
    if (open > 0) {
        const qsizetype close = name.indexOf(QLatin1Char(']'), open);
        name.remove(open, close < 0 ? name.size() - open : close - open + 1);
    }
    if (!IsPanelName(name)) {
        FinishCommand(false, andover::text::UnsafeText);
        return;
    }
    const QString command = QStringLiteral("P ") + name + QStringLiteral(" State");
    if (RefuseOverlong({command})) {
        return;
    }
    bool prompt = TypeAndWaitPrompt(command + QLatin1Char('\r'));
    bool disabled = false;
    andover::TRowAnswer answer = andover::TRowAnswer::NotYet;
    // Reads row 20 at most twice: after the typed command's prompt, then once more after waiting
    // for another prompt. A mismatched echo is counted only on the first look.
    for (int look = 0; look < 2 && IsOnline(); ++look) {
        if (prompt && !echoed(command) && look == 0) {
            CountBadAnswer(TBadFrame::Mismatch); // the prompt of another command
        }
        if (prompt && echoed(command)) {
            answer = andover::ParseStateRow(Latin1(ScreenRow(20)), &disabled);
        }
        if (answer != andover::TRowAnswer::NotYet || look == 1) {
            break;
        }
        prompt = WaitForText(PromptText, 4 * ResponseDelay);
    }
    if (isReleased()) {
        return;
    }
    // Only a parsed value succeeds. Any other answer fails, with CharacterNotSent when typing
    // failed.
    if (answer == andover::TRowAnswer::Value) {
        ResultData = QStringList{disabled ? QStringLiteral("DISABLED=TRUE")
                                          : QStringLiteral("DISABLED=FALSE")};
        FinishCommand(true);
        return;
    }
    FinishCommand(false,
                  typingFailed() ? andover::text::CharacterNotSent : andover::text::CouldNotModify);
}

// Reads in the same two looks as DoPointGetDisabled, with "P name" and ParseValueRow.
void TInfinityForm::DoPointGetValue() {
    const QString name = pointName();
    if (!IsPanelName(name)) {
        FinishCommand(false, andover::text::UnsafeText);
        return;
    }
    const QString command = QStringLiteral("P ") + name;
    if (RefuseOverlong({command})) {
        return;
    }
    bool prompt = TypeAndWaitPrompt(command + QLatin1Char('\r'));
    std::string value;
    andover::TRowAnswer answer = andover::TRowAnswer::NotYet;
    for (int look = 0; look < 2 && IsOnline(); ++look) {
        if (prompt && !echoed(command) && look == 0) {
            CountBadAnswer(TBadFrame::Mismatch); // the prompt of another command
        }
        if (prompt && echoed(command)) {
            answer = andover::ParseValueRow(Latin1(ScreenRow(20)), &value);
        }
        if (answer != andover::TRowAnswer::NotYet || look == 1) {
            break;
        }
        prompt = WaitForText(PromptText, 4 * ResponseDelay);
    }
    if (isReleased()) {
        return;
    }
    if (answer == andover::TRowAnswer::Value) {
        ResultData = QStringList{QStringLiteral("VALUE=") + FromLatin1(value)};
        FinishCommand(true);
        return;
    }
    FinishCommand(false,
                  typingFailed() ? andover::text::CharacterNotSent : andover::text::CouldNotModify);
}

// --- Schedules ---------------------------------------------------------------------------------

void TInfinityForm::DoGetSchedule() {
    // Refuses while Locked is set, answering DriverInUse.
    if (Locked) {
        FinishCommand(false, vnt::text::DriverInUse);
        return;
    }
    if (!IsOnline()) {
        FinishCommand(false, andover::text::CouldNotRead);
        return;
    }
    const QString panel = StringOr(CommandParams, QStringLiteral("PANELNAME"));
    const QString schedule = StringOr(CommandParams, QStringLiteral("SCHEDULENAME"));
    if (panel.isEmpty() || schedule.isEmpty()) {
        FinishCommand(false, andover::text::CouldNotRead);
        return;
    }
    if (!IsPanelName(panel) || !IsPanelName(schedule)) {
        FinishCommand(false, andover::text::UnsafeText);
        return;
    }
    const QString dump = FromLatin1(andover::ScheduleDumpCommand(Latin1(panel), Latin1(schedule)));
    // The dump command's last character is left out of the length check, as for the reload lines
    // in DoSetSchedule.
    if (RefuseOverlong({dump.chopped(1)})) {
        return;
    }
    std::optional<std::vector<double>> values;
    // The screen is read only after [End] shows and two more ticks pass. ZeroPrint then runs
    // whether or not the read worked.
    if (TypePlain(dump) &&
        WaitForTextPlain(QStringLiteral("[End]"), 8 * ResponseDelay)) {
        WaitTicks(2, [this] { return !IsOnline(); });
        SnapshotScreen();
        const andover::TScreenRows rows = SnapshotRows();
        values = andover::ParseScheduleScreen(rows);
    }
    ZeroPrint();
    if (isReleased()) {
        return;
    }
    if (!values) {
        FinishCommand(false, typingFailed() ? andover::text::CharacterNotSent
                                            : andover::text::CouldNotRead);
        return;
    }
    QStringList result;
    // Results are numbered from 0: three values give SCHEDULEVALUE0 to SCHEDULEVALUE2.
    for (size_t k = 0; k < values->size(); ++k) {
        result.append(QStringLiteral("SCHEDULEVALUE%1=").arg(k) +
                      FromLatin1(andover::FormatGeneral((*values)[k])));
    }
    ResultData = result;
    FinishCommand(true);
}

// Ends the schedule write on both paths. The triggers are disarmed, and a lock taken in step 0 is
// released, before the result is given.
void TInfinityForm::endSetSchedule(bool success) {
    Disarm(&PromptTrigger);
    Disarm(&AuxTrigger);
    if (scheduleLock_) {
        scheduleLock_ = false;
        UnlockClient();
    }
    if (success) {
        ReloadOpen = false;
        FinishCommand(true);
        return;
    }
    if (IsOnline()) {
        // Leave the panel's reload mode whatever state it is in, also when the host has gone.
        const TLeavePanelTidy tidy(this);
        // On failure, each key of kLeaveReloadKeys goes out under TLeavePanelTidy while the link
        // is up.
        for (const char key : kLeaveReloadKeys) {
            SendKey(key);
        }
    }
    // A link that went took the reload with it; the next logon ends one the panel kept.
    ReloadOpen = false;
    // A typing failure takes precedence over a recorded refusal, which takes precedence over the
    // generic failure text.
    FinishCommand(false, typingFailed()             ? andover::text::CharacterNotSent
                         : scheduleError_.isEmpty() ? andover::text::CouldNotWriteSchedule
                                                    : scheduleError_);
}

// Runs one step per call, with step1_ as the state. Step 0 checks the host data and locks, 1
// starts the reload, 2 waits for it, 3 types the lines and 4 waits for the outcome. Any other
// value, 998 here, ends in failure.
void TInfinityForm::DoSetSchedule() {
    if (step1_ >= 1 && step1_ <= 4 && HostGone()) {
        // Its host has gone: the reload is ended (endSetSchedule) and nothing more is typed.
        step1_ = 998;
    }
    switch (step1_) {
    case 0: {
        scheduleError_.clear();
        scheduleTicks_ = 0;
        if (!IsOnline()) {
            FinishCommand(false, andover::text::CouldNotWriteSchedule);
            return;
        }
        // Everything the host sent is checked before the lock is taken or a key is typed.
        const QString panel = StringOr(CommandParams, QStringLiteral("PANELNAME"));
        const QString schedule = StringOr(CommandParams, QStringLiteral("SCHEDULENAME"));
        if (!IsPanelName(panel) || !IsPanelName(schedule)) {
            FinishCommand(false, andover::text::UnsafeText);
            return;
        }
        scheduleValues_.clear();
        const ParamIndex index(CommandParams);
        // Values 1 to 168 are read. Missing ones are left out of scheduleValues_, but any value
        // present must be a number or the command fails.
        for (int n = 1; n <= 168; ++n) {
            QString v;
            if (index.find(QStringLiteral("SCHEDULEVALUE%1").arg(n), v)) {
                if (!andover::IsNumberText(Latin1(v))) {
                    FinishCommand(false, andover::text::ScheduleValueNotNumber);
                    return;
                }
                scheduleValues_[n] = Latin1(v);
            }
        }
        QString value0;
        index.find(QStringLiteral("SCHEDULEVALUE0"), value0);
        // SCHEDULEVALUE0 is not a schedule value. ON anywhere in it, in any letter case, sets
        // scheduleOn_.
        scheduleOn_ = value0.toUpper().contains(QStringLiteral("ON"));
        // Every reload line must fit the command line before the reload begins.
        QStringList lines;
        for (const std::string& line : andover::ScheduleReloadLines(
                 Latin1(panel), Latin1(schedule), scheduleOn_, scheduleValues_)) {
            lines.append(FromLatin1(line).chopped(1));
        }
        if (RefuseOverlong(lines)) {
            return;
        }
        schedulePanel_ = panel;
        scheduleName_ = schedule;
        SetStatusText(andover::text::WritingSchedule);
        // A lock the host already holds stays its own; only a lock taken here is released here.
        scheduleLock_ = LockSite(andover::text::WriteScheduleReason);
        step1_ = 1;
        return;
    }
    case 1:
        ReloadOpen = true;
        EscapeToTop();
        SendKey('\r');
        TypePlain(QStringLiteral("Load -o -m\r"));
        Arm(&PromptTrigger, QStringLiteral("[<ESC"), false);
        scheduleTicks_ = 0;
        // A PromptTrigger of 0 counts as not armed and ends the write.
        step1_ = (PromptTrigger != 0 && !typingFailed()) ? 2 : 998;
        return;
    case 2:
        if (Fired(PromptTrigger)) {
            step1_ = 3;
        } else if (++scheduleTicks_ > 8 * ResponseDelay || !IsOnline()) {
            step1_ = 998;
        }
        return;
    case 3: {
        SendKey('\r');
        // Two triggers race. "[[" means the panel refused the lines, while the prompt means it
        // took them.
        Arm(&PromptTrigger, QStringLiteral("[["), false);
        Arm(&AuxTrigger, PromptText, false);
        bool ok = true;
        // The lines are rebuilt from the inputs stored in step 0, so they match the ones checked
        // for length there.
        for (const std::string& line : andover::ScheduleReloadLines(
                 Latin1(schedulePanel_), Latin1(scheduleName_), scheduleOn_, scheduleValues_)) {
            if (!TypePlain(FromLatin1(line))) {
                ok = false;
                break;
            }
        }
        ok = ok && SendKey('\r') && SendKey(kXon) && SendKey(kXon);
        scheduleTicks_ = 0;
        step1_ = ok ? 4 : 998;
        return;
    }
    case 4:
        if (Fired(PromptTrigger)) {
            scheduleError_ = andover::text::ScheduleRefused;
            step1_ = 998;
        } else if (Fired(AuxTrigger)) {
            endSetSchedule(true);
        } else if (++scheduleTicks_ > 600 || !IsOnline()) {
            step1_ = 998;
        }
        return;
    default:
        endSetSchedule(false);
        return;
    }
}

// --- Trend data --------------------------------------------------------------------------------

void TInfinityForm::DoGetTrendData() {
    if (Locked) {
        FinishCommand(false, vnt::text::DriverInUse);
        return;
    }
    if (!IsOnline()) {
        FinishCommand(false, andover::text::CouldNotRead);
        return;
    }
    // The first parameter element is dropped. The next one, the entry, is blanked in the result to
    // hold the trend bytes later, and its third brace field names the trend object.
    QVariantList result = CommandParams.toList();
    if (!result.isEmpty()) {
        result.removeFirst();
    }
    const QString entry = result.isEmpty() ? QString() : ElementText(result.first());
    if (!result.isEmpty()) {
        result[0] = QString();
    }
    const QString object = BraceFields(entry).value(2);
    // With no object named, the command succeeds and returns the parameters with the blank entry.
    if (object.isEmpty()) {
        ResultData = result;
        FinishCommand(true);
        return;
    }
    if (!IsPanelName(object)) {
        FinishCommand(false, andover::text::UnsafeText);
        return;
    }
    const QString dump = FromLatin1(andover::TrendDumpCommand(Latin1(object)));
    if (RefuseOverlong({dump.chopped(1)})) {
        return;
    }
    std::optional<andover::TTrendPairs> pairs;
    if (TypePlain(dump) &&
        WaitForTextPlain(QStringLiteral("[END]"), 12 * ResponseDelay)) {
        WaitTicks(2, [this] { return !IsOnline(); });
        // [END] must still be on row 20 after the two ticks, not only seen during the wait.
        if (ScreenRow(20).contains(QStringLiteral("[END]"))) {
            SnapshotScreen();
            const andover::TScreenRows rows = SnapshotRows();
            pairs = andover::ParseTrendScreen(rows);
        }
    }
    ZeroPrint();
    if (isReleased()) {
        return;
    }
    if (!pairs) {
        // A trend log asked for and not read is a failure, not an empty success.
        FinishCommand(false, typingFailed() ? andover::text::CharacterNotSent
                                            : andover::text::CouldNotRead);
        return;
    }
    TrendBuffer = *pairs;
    const std::string bytes = andover::TrendBytes(TrendBuffer);
    // result has an element here, since an empty one would have named no object and returned
    // above.
    result[0] = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    ResultData = result;
    FinishCommand(true);
}

// --- Reading a saved dump back (the backup viewer) ---------------------------------------------

namespace {

// A dump line "Key : value" (the key in any case, spaces before the ":" free): its value,
// trimmed. False when the line is not one of `key`.
bool DumpKey(const QString& trimmed, QLatin1StringView key, QString* value) {
    // "object  : AHU1 " with key Object gives AHU1. "ObjectType : x" fails, because only spaces
    // may come between the key and the ':'.
    if (!trimmed.startsWith(key, Qt::CaseInsensitive)) {
        return false;
    }
    const QString rest = trimmed.mid(key.size()).trimmed();
    if (!rest.startsWith(QLatin1Char(':'))) {
        return false;
    }
    *value = rest.mid(1).trimmed();
    return true;
}

// The object type a dump line opens (TBackupPacket::Controllers .. Object), or 0.
int DumpOpens(const QString& trimmed, QString* value) {
    // EnetCntrlrs needs no ':' and gives no value. The checks run in this order, so the first
    // match wins.
    if (trimmed.startsWith(QLatin1StringView("EnetCntrlrs"), Qt::CaseInsensitive)) {
        return TBackupPacket::Controllers;
    }
    if (DumpKey(trimmed, QLatin1StringView("Dictionary"), value)) {
        return TBackupPacket::Dictionary;
    }
    if (DumpKey(trimmed, QLatin1StringView("ImportExport"), value)) {
        return TBackupPacket::ImportExport;
    }
    if (DumpKey(trimmed, QLatin1StringView("BeginController"), value)) {
        return TBackupPacket::Controller;
    }
    if (DumpKey(trimmed, QLatin1StringView("Object"), value)) {
        return TBackupPacket::Object;
    }
    return 0;
}

// The object type a dump line closes, or 0.
int DumpCloses(const QString& trimmed) {
    // These are prefix tests, so any line starting with an end word closes that type.
    static const std::pair<QLatin1StringView, int> kEnds[] = {
        {QLatin1StringView("EndEnetCntrlrs"), TBackupPacket::Controllers},
        {QLatin1StringView("EndDictionary"), TBackupPacket::Dictionary},
        {QLatin1StringView("EndImportExport"), TBackupPacket::ImportExport},
        {QLatin1StringView("EndController"), TBackupPacket::Controller},
        {QLatin1StringView("EndObject"), TBackupPacket::Object},
    };
    for (const auto& [text, type] : kEnds) {
        if (trimmed.startsWith(text, Qt::CaseInsensitive)) {
            return type;
        }
    }
    return 0;
}

// The value of the first `key` line of `lines` from `from` on, or empty.
QString DumpValue(const QStringList& lines, qsizetype from, QLatin1StringView key) {
    // Starting at from lets a caller skip the object's own first line, as NameBackupPacket does
    // with 1.
    for (qsizetype i = from; i < lines.size(); ++i) {
        QString value;
        if (DumpKey(lines.at(i).trimmed(), key, &value)) {
            return value;
        }
    }
    return {};
}

} // namespace

void TInfinityForm::BeginBackupDump() {
    // The base class's dump state is reset first, then the names and controller lines kept between
    // packets.
    TAndoverForm::BeginBackupDump();
    DumpObjectName.clear();
    DumpControllerName.clear();
    dumpControllerLines_.clear();
    inDumpController_ = false;
}

bool TInfinityForm::BackupAddLine(const QString& line) {
    // Returns true when a packet is ready to be named and filed. A controller's own lines collect
    // in dumpControllerLines_ and become a Controller packet at EndController. Objects inside it
    // are packets of their own, named under DumpControllerName.
    TBackupPacket& p = BackupPacket;
    const QString trimmed = line.trimmed();
    // Inside an object only its own end line closes it: an object's text may hold anything.
    if (p.ObjType >= TBackupPacket::Controllers && p.ObjType <= TBackupPacket::Object) {
        p.AddLine(line);
        // True only at the end line of the packet's own type: EndObject closes an Object but not a
        // Dictionary.
        return DumpCloses(trimmed) == p.ObjType;
    }
    QString value;
    const int opens = DumpOpens(trimmed, &value);
    if (opens != 0) {
        const bool dataWaiting = p.ObjType == TBackupPacket::OutsideData && !p.IsEmpty();
        // A BeginController while another is still open means the first had no EndController, so
        // it is filed as Unfinished.
        const bool controllerUnended = opens == TBackupPacket::Controller && inDumpController_;
        if (dataWaiting || controllerUnended) {
            // What came before is complete; this line begins the next packet.
            if (controllerUnended) {
                takeDumpController(TBackupPacket::Unfinished);
            }
            // The opening line is kept in BackupCarry and not added to any packet here.
            BackupCarry = line;
            return true;
        }
        // The begin line is held apart from p, so objects inside the controller can still use p.
        // Nothing is ready yet.
        if (opens == TBackupPacket::Controller) {
            inDumpController_ = true;
            DumpControllerName = value;
            dumpControllerLines_ = QStringList{line};
            return false;
        }
        p.ObjType = opens;
        p.AddLine(line);
        return false;
    }
    if (inDumpController_) {
        dumpControllerLines_.append(line);
        if (DumpCloses(trimmed) == TBackupPacket::Controller) {
            takeDumpController(TBackupPacket::Complete);
            return true;
        }
        return false;
    }
    // Any other line outside a structure joins an OutsideData packet, which is returned only when
    // the next structure opens or the dump ends.
    p.ObjType = TBackupPacket::OutsideData;
    p.AddLine(line);
    return false;
}

bool TInfinityForm::BackupEndOfDump() {
    // At the end of the file, a packet still in p is returned, marked Unfinished unless it is
    // outside data. Otherwise an open controller becomes an Unfinished packet. Returns false when
    // nothing is left.
    TBackupPacket& p = BackupPacket;
    if (!p.IsEmpty()) {
        if (p.ObjType != TBackupPacket::OutsideData) {
            p.Status = TBackupPacket::Unfinished;
        }
        return true;
    }
    if (inDumpController_) {
        // An object left open was filed first, under the controller's name; now the controller.
        takeDumpController(TBackupPacket::Unfinished);
        return true;
    }
    return false;
}

void TInfinityForm::takeDumpController(int status) {
    TBackupPacket& p = BackupPacket;
    // p is replaced by a fresh Controller packet, so Size is counted anew by AddLine over the held
    // lines alone.
    p = TBackupPacket();
    p.ObjType = TBackupPacket::Controller;
    for (const QString& l : std::as_const(dumpControllerLines_)) {
        p.AddLine(l);
    }
    p.Status = status;
    dumpControllerLines_.clear();
    inDumpController_ = false;
    // The controller is ended here, so later objects outside it get no controller name.
    DumpControllerName.clear();
}

// Builds the ':' path the viewer files the packet under. An object starting "Object : Fan1" with a
// later "Type : BO" line inside controller CX1 becomes CX1:BO:Fan1.
void TInfinityForm::NameBackupPacket() {
    TBackupPacket& p = BackupPacket;
    const QStringList& lines = p.Data;
    const QString first = lines.isEmpty() ? QString() : lines.first().trimmed();
    QString value;
    QString name;
    switch (p.ObjType) {
    case TBackupPacket::Controllers:
        name = QStringLiteral("ENetCntrlrs");
        break;
    case TBackupPacket::Dictionary:
        DumpKey(first, QLatin1StringView("Dictionary"), &value);
        name =
            QStringLiteral("Dictionary:") + (value.isEmpty() ? QStringLiteral("Unknown") : value);
        break;
    case TBackupPacket::ImportExport:
        name = QStringLiteral("ImportExport");
        break;
    case TBackupPacket::Controller:
        // A controller is named by its BeginController value alone, which is empty when the line
        // has none.
        DumpKey(first, QLatin1StringView("BeginController"), &value);
        name = value;
        break;
    case TBackupPacket::Object:
        DumpKey(first, QLatin1StringView("Object"), &value);
        name = DumpControllerName + QLatin1Char(':') +
               DumpValue(lines, 1, QLatin1StringView("Type")) + QLatin1Char(':') + value;
        break;
    default:
        // Data outside any structure follows the last object named.
        p.Name = DumpObjectName.isEmpty() ? QStringLiteral("Unknown1")
                                          : DumpObjectName + QStringLiteral("Data");
        return;
    }
    p.Name = name;
    // Each non-empty name becomes the one that following outside data is filed under: after CX1,
    // such data is named CX1Data.
    if (!name.isEmpty()) {
        DumpObjectName = name;
    }
}

} // namespace vnt
