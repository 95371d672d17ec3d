// The AC256 window's keys and host commands: escape to the prompt, logon and logoff, the
// confirmed commands (values, states, modify), site time and status, history pages for trend
// data, and schedules written as reload records.
//
// Host data typed into a command line is checked first and typed uncoded, as in the Infinity
// window; a value to write is one number or one word, since "Mod 72 AHU2 AHU1" would name
// another point.
#include "AC256Frm.h"
#include "AndoverLatin1.h"
#include "AndoverOptions.h"
#include "AndoverStrings.h"
#include "Clock.h"
#include "ComDriverCommon.h"
#include "ComPort.h"
#include "Delay.h"
#include "DriverCommands.h"
#include "Logging.h"
#include "StringTable.h"
#include "TerminalKeyMap.h"

#include <QAction>
#include <QLocale>
#include <algorithm>

namespace vnt {

using andover::FromLatin1;
using andover::Latin1;

namespace {

// The XON (0x11) and ESC (0x1B) control characters are sent as single keys in the key sequences
// below.
constexpr char kXon = '\x11';
constexpr char kEsc = '\x1B';

// A value for "Mod": a number, or one word of letters (On, Off).
bool IsModifyValue(const QString& value) {
    // Empty text is rejected, and so is any text whose Latin-1 and UTF-8 encodings differ, which
    // happens when a character is above 127; e.g. "Off" passes this test but "Ön" does not.
    if (value.isEmpty() || value.toLatin1() != value.toUtf8()) {
        return false;
    }
    // A number is accepted whole; otherwise every character must be an ASCII letter, so "On"
    // passes while "AHU2 AHU1" fails on its digit or its space.
    if (andover::IsNumberText(Latin1(value))) {
        return true;
    }
    for (const QChar c : value) {
        if (c.unicode() > 127 || !c.isLetter()) {
            return false;
        }
    }
    return true;
}

QDateTime ToDateTime(const andover::TPanelDateTime& t) {
    // The panel fields are used as they stand, so a field out of range gives an invalid date or
    // time rather than a corrected one.
    return {QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second)};
}

} // namespace

TAC256Form::TAC256Form(const DriverProfile& profile, TMainForm* mainForm, QWidget* parent)
    : TAndoverForm(profile, mainForm, parent) {
    // PromptText is the text that the prompt waits in Logon, SetPanelTime, DoSiteStatus and the
    // reload steps look for.
    PromptText = QStringLiteral("R>");
    LogonScreenText.clear();
    setWindowTitle(QStringLiteral("AC256/AC8 Terminal")); // until the site is assigned
    // Two utility actions are added; when triggered, they call ResetComport and ClearXoff.
    connect(addUtility("ResetComportAct", andover::text::ResetComportTitle,
                       andover::text::ResetComportTitle),
            &QAction::triggered, this, [this] { ResetComport(); });
    connect(addUtility("ClearXoffAct", andover::text::ClearXoffTitle, andover::text::ClearXoffTitle),
            &QAction::triggered, this, [this] { ClearXoff(); });
}

TAC256Form::~TAC256Form() = default;

bool TAC256Form::pause(int ticks) {
    // Waits the given ticks but stops early once the link drops or the host is gone. The result
    // says whether both are still fine, so callers can chain it in conditions, as DoSiteStatus
    // does.
    WaitTicks(ticks, [this] { return !IsOnline() || HostGone(); });
    return IsOnline() && !HostGone();
}

// --- Keys --------------------------------------------------------------------------------------

bool TAC256Form::EscapeToTop() {
    // Sends XON, then carriage return, then ESC, with a short pause before each. The result only
    // says that the link and the host are still there, not that the panel reached its prompt.
    if (!IsOnline()) {
        return false;
    }
    pause(3);
    SendKey(kXon);
    pause(3);
    SendKey('\r');
    pause(3);
    SendKey(kEsc);
    return pause(3);
}

void TAC256Form::Logoff() {
    if (!IsOnline()) {
        return;
    }
    // The &G line is typed twice, and LoggedOn is cleared without waiting for any answer from the
    // panel.
    SetStatusText(andover::text::LoggingOff);
    EscapeToTop();
    pause(5);
    TypePlain(QStringLiteral("&G\r"));
    TypePlain(QStringLiteral("&G\r"));
    LoggedOn = false;
}

bool TAC256Form::Logon() {
    if (!IsOnline()) {
        return false;
    }
    SetStatusText(andover::text::LoggingOn);
    // Over telnet, each step of the logon gets an extra pause of 10 ticks.
    const bool telnet = Site.Telnet;
    SendKey(kXon);
    SendKey(kEsc);
    SendKey(kEsc);
    TypePlain(QStringLiteral("&G\r"));
    pause(5);
    if (telnet) {
        pause(10);
    }
    // Override credentials, when set, replace the site's own. The post-logon string below is typed
    // only when no user override is in effect.
    const QString user = LogonUserOverride.isEmpty() ? Site.Username : LogonUserOverride;
    const QString password =
        LogonPasswordOverride.isEmpty() ? Site.Password : LogonPasswordOverride;
    bool ok = false;
    // Up to three attempts are made. An attempt succeeds only when "Scan Interval:" appears within
    // three response delays; otherwise ESC, return and &G are sent before the next try.
    for (int attempt = 0; attempt < 3 && !ok && IsOnline(); ++attempt) {
        TypePlain(QStringLiteral("&G"));
        if (telnet) {
            pause(10);
        }
        SendKey('\r');
        if (telnet) {
            pause(10);
        }
        {
            // The user name and password never reach the log, nor does their echo.
            TQuietPortLog quiet(port());
            TypePlain(user, 10);
            pause(5);
            {
                const TSecretTyping secret(*this);
                TypePlain(password, 10);
            }
            SendKey('\r');
        }
        if (WaitForText(QStringLiteral("Scan Interval:"), 3 * ResponseDelay)) {
            ok = true;
            break;
        }
        SendKey(kEsc);
        SendKey('\r');
        TypePlain(QStringLiteral("&G\r"));
    }
    // LoggedOn needs both an answer that was seen and a link that is still live at this point.
    LoggedOn = ok && IsOnline();
    if (!LoggedOn) {
        qCWarning(lcAndover).noquote() << Site.Description << "- logon failed";
        return false;
    }
    // The prompt wait is quiet and its result is not used, so a missing prompt does not fail the
    // logon.
    WaitForTextQuiet(PromptText, 3 * ResponseDelay);
    SendKey('\r');
    pause(10);
    if (LogonUserOverride.isEmpty() && !Site.PostLogonString.isEmpty() && IsOnline()) {
        // The post-logon string is typed coded, unlike the plain typing used for host data
        // elsewhere.
        TypeCoded(Site.PostLogonString, 10);
        WaitForTextQuiet(PromptText, 3 * ResponseDelay);
    }
    return LoggedOn && IsOnline();
}

bool TAC256Form::TypeAndWaitPrompt(const QString& text) {
    if (!IsOnline()) {
        return false;
    }
    // Waits for the line to go quiet first, so that output from an earlier command is not taken as
    // this one's answer. commandMark_ is then read through RowsSince by the callbacks passed to
    // confirmed.
    WaitForQuietLine(4 * ResponseDelay);
    // What the panel prints from here on answers this command.
    commandMark_ = RowMark();
    if (!TypePlain(text, 10)) {
        return false;
    }
    // True only when the typing succeeded and WaitForAnswer saw the answer to this exact text.
    return WaitForAnswer(text, 4 * ResponseDelay);
}

void TAC256Form::StorePointValue(const QString& name, const QString& value) {
    // Nothing is stored once the point table has been rebuilt, nor for a name that is not in the
    // table.
    if (PointTableRebuilt) {
        return;
    }
    TPointData* point = PointTable.find(name);
    if (point == nullptr) {
        return;
    }
    QString stored = value;
    // Values starting with ON or OFF, in any case, become TRUE or FALSE, and then all spaces are
    // removed; e.g. "off" stores FALSE and "72 .5" stores "72.5".
    if (stored.toUpper().startsWith(QStringLiteral("ON"))) {
        stored = QStringLiteral("TRUE");
    }
    if (stored.toUpper().startsWith(QStringLiteral("OFF"))) {
        stored = QStringLiteral("FALSE");
    }
    stored.remove(QLatin1Char(' '));
    point->StoreRead(stored);
}

// Colour codes follow the AC256 option; the terminal sends plain characters only (no VT220
// map: cursor and function keys send nothing).
bool TAC256Form::colorCodesOption(const andover::TTermProps& props) const {
    return props.ColorCodesAC;
}

andover::TTerminalKeyMap TAC256Form::terminalKeyMap() const {
    return andover::TTerminalKeyMap::Cleared();
}

bool TAC256Form::SetPanelTime(const QDateTime& t) {
    if (!IsOnline()) {
        return false;
    }
    // Two returns and two ESCs are sent before "Set Time" is typed, leaving any entry that is
    // still open.
    SendKey('\r');
    SendKey('\r');
    SendKey(kEsc);
    SendKey(kEsc);
    if (!TypePlain(QStringLiteral("Set Time\r"), 30)) {
        return false;
    }
    // The pause lets the panel's answer to "Set Time" arrive before the time text is typed.
    pause(18);
    andover::TPanelDateTime p;
    p.year = t.date().year();
    p.month = t.date().month();
    p.day = t.date().day();
    p.hour = t.time().hour();
    p.minute = t.time().minute();
    p.second = t.time().second();
    // Triggers of its own: the scan's and the commands' are not this one's to share.
    int complaint = 0;
    int prompt = 0;
    // A "[" anywhere counts as a complaint. Both triggers are armed before the time text is typed,
    // so an answer that comes at once is not missed.
    Arm(&complaint, QStringLiteral("["));
    Arm(&prompt, PromptText);
    const bool typed = TypePlain(FromLatin1(andover::ac256::SetTimeText(p)), 30);
    // The panel's answer: its prompt, and no bracketed complaint.
    WaitTicks(36, [&] { return !IsOnline() || Fired(complaint) || Fired(prompt); });
    pause(1);
    // Success needs all three conditions: the text was typed, the prompt was seen and no complaint
    // came; e.g. prompt and "[" both seen gives false.
    const bool ok = typed && Fired(prompt) && !Fired(complaint);
    // Both triggers point at local variables, so they are disarmed before the method returns.
    Disarm(&complaint);
    Disarm(&prompt);
    return ok;
}

// --- Reading answers ---------------------------------------------------------------------------

int TAC256Form::echoRow(const QString& command) const {
    // Scans screen rows 25 up to 1, ignoring case, so the newest echo wins. The result is 0-based
    // like FindSnapshotRow and ScreenRows, or -1 when the echo is absent.
    const QString wanted = command.trimmed().toUpper();
    for (int r = 25; r >= 1; --r) {
        if (ScreenRow(r).toUpper().contains(wanted)) {
            return r - 1;
        }
    }
    return -1;
}

std::vector<std::string> TAC256Form::RowsSince(std::uint64_t mark) {
    // moved is how far RowMark has advanced since mark, and it is zero when mark is newer. The
    // rows run from that many rows above the cursor down to the cursor row, or from row 1 if the
    // output scrolled further; e.g. cursor 20 and moved 3 give rows 17 to 20.
    SnapshotScreen();
    const std::uint64_t moved = RowMark() - std::min(mark, RowMark());
    const int cursor = CursorRow();
    const int first = moved >= static_cast<std::uint64_t>(cursor) ? 1 : cursor - static_cast<int>(moved);
    std::vector<std::string> rows;
    for (int r = first; r <= cursor; ++r) {
        rows.push_back(Latin1(ScreenRows[static_cast<size_t>(r - 1)]));
    }
    return rows;
}

void TAC256Form::readValueSince(std::uint64_t mark, const QString& name, bool* error,
                                QString* value) {
    *error = false;
    value->clear();
    // Read by the name, as the panel prints "NAME = value": the echo of a batch wider than a
    // screen row wraps, and an alarm may cut it, but the rows printed since the command was
    // typed hold this command's answers and nothing older.
    std::string text;
    switch (andover::ac256::ValueByName(RowsSince(mark), Latin1(name), &text)) {
    case andover::TRowAnswer::Error:
        *error = true;
        break;
    case andover::TRowAnswer::Value:
        *value = FromLatin1(text);
        break;
    // NotYet leaves error false and value empty, and the callers treat that as no answer yet.
    case andover::TRowAnswer::NotYet:
        break;
    }
}

bool TAC256Form::confirmed(const QString& command, bool escapeOnQuestion, bool escapeOnRetry,
                           const std::function<bool()>& counted) {
    // Up to three tries are made while online. A "?" printed during a try marks the command as not
    // understood; only a prompt with no "?" lets counted judge whether the answer is complete.
    for (int attempt = 0; attempt < 3 && IsOnline(); ++attempt) {
        Arm(&AuxTrigger, QStringLiteral("?"), false);
        bool prompt = false;
        {
            // TTypingAgain is told whether this is a retry, and it lives only while the command is
            // typed and its answer awaited.
            const TTypingAgain again(*this, attempt > 0);
            prompt = TypeAndWaitPrompt(command + QLatin1Char('\r'));
        }
        const bool question = Fired(AuxTrigger);
        Disarm(&AuxTrigger);
        // A failed keystroke or a lost link ends at once, with no further tries.
        if (typingFailed() || !IsOnline()) {
            return false;
        }
        if (prompt && !question) {
            if (counted()) {
                return true;
            }
            // escapeOnRetry sends ESC after counted rejects an answer, and escapeOnQuestion sends
            // ESC after a "?". DoPointGetValue uses the first; the modify and disabled commands
            // use the second.
            if (escapeOnRetry) {
                SendKey(kEsc);
            }
        } else if (prompt && question && escapeOnQuestion) {
            SendKey(kEsc);
        }
    }
    return false;
}

// --- Host commands -----------------------------------------------------------------------------

void TAC256Form::DoPointModify() {
    // The POINT brace fields give the name at 1, a name=value pair at 2 whose quotes are stripped,
    // and a flag at 3; e.g. a value field X="72" gives 72.
    const QStringList fields = BraceFields(StringOr(CommandParams, QStringLiteral("POINT")));
    const QString name = fields.value(1);
    const QString valueField = fields.value(2);
    const qsizetype eq = valueField.indexOf(QLatin1Char('='));
    const QString value =
        eq < 0 ? QString() : QString(valueField.mid(eq + 1)).remove(QLatin1Char('"'));
    const QString flag = fields.value(3);
    // A flag containing TRUE disables the point, one containing FALSE enables it, and any other
    // flag leaves its enabled state alone.
    const bool disable = flag.contains(QStringLiteral("TRUE"));
    const bool enable = !disable && flag.contains(QStringLiteral("FALSE"));
    // The name and any value are checked before anything is typed; an empty value means no Mod is
    // sent at all.
    if (!IsPanelName(name) || (!value.isEmpty() && !IsModifyValue(value))) {
        FinishCommand(false, andover::text::UnsafeText);
        return;
    }
    // Both possible command lines are length-checked before either one is typed.
    if (RefuseOverlong({(disable ? QStringLiteral("Dis ") : QStringLiteral("En ")) + name,
                        QStringLiteral("Mod ") + value + QLatin1Char(' ') + name})) {
        return;
    }
    // The modify commands need no check of the answer: a prompt without "?" is enough.
    const auto done = [] { return true; };
    bool requested = false;
    bool all = true;
    if (enable || disable) {
        requested = true;
        all = confirmed((disable ? QStringLiteral("Dis ") : QStringLiteral("En ")) + name, true,
                        false, done);
    }
    // Mod is sent only if the enable or disable step, when asked for, succeeded. On success the
    // point is held and the new value stored locally.
    if (!value.isEmpty() && all && IsOnline()) {
        requested = true;
        if (confirmed(QStringLiteral("Mod ") + value + QLatin1Char(' ') + name, true, false,
                      done)) {
            HoldPoint(name);
            StorePointValue(name, value);
        } else {
            all = false;
        }
    }
    // Once isReleased reports true, the method returns without finishing the command.
    if (isReleased()) {
        return;
    }
    if (typingFailed()) {
        FinishCommand(false, andover::text::CharacterNotSent);
    } else if (requested && all) {
        FinishCommand(true);
    } else {
        FinishCommand(false, andover::text::CouldNotModify);
    }
}

void TAC256Form::DoPointGetDisabled() {
    const QString name = BraceFields(StringOr(CommandParams, QStringLiteral("POINT"))).value(1);
    if (!IsPanelName(name)) {
        FinishCommand(false, andover::text::UnsafeText);
        return;
    }
    const QString command = QStringLiteral("P Dis ") + name;
    if (RefuseOverlong({command})) {
        return;
    }
    bool disabled = false;
    // The answer counts only when the lowest row containing " IS " names this point; otherwise
    // counted is false and confirmed may retry.
    const bool ok = confirmed(command, true, false, [&] {
        // The lowest "... is ..." line printed since the command was typed.
        const std::vector<std::string> rows = RowsSince(commandMark_);
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            const QString row = FromLatin1(*it).toUpper();
            if (row.contains(QStringLiteral(" IS "))) {
                // When the lowest " IS " row belongs to another name, it is not this answer. In
                // the matching row, DISABLED anywhere sets the result.
                if (!row.contains(name.toUpper())) {
                    return false;
                }
                disabled = row.contains(QStringLiteral("DISABLED"));
                return true;
            }
        }
        return false;
    });
    if (isReleased()) {
        return;
    }
    if (ok) {
        ResultData = QStringList{disabled ? QStringLiteral("DISABLED=TRUE")
                                          : QStringLiteral("DISABLED=FALSE")};
        FinishCommand(true);
        return;
    }
    FinishCommand(false,
                  typingFailed() ? andover::text::CharacterNotSent : andover::text::CouldNotModify);
}

void TAC256Form::DoPointGetValue() {
    const QString name = BraceFields(StringOr(CommandParams, QStringLiteral("POINT"))).value(1);
    if (!IsPanelName(name)) {
        FinishCommand(false, andover::text::UnsafeText);
        return;
    }
    const QString command = QStringLiteral("P ") + name;
    if (RefuseOverlong({command})) {
        return;
    }
    QString value;
    // The answer counts when readValueSince finds a value for this name with no error. On a miss,
    // confirmed sends ESC and tries again.
    const bool ok = confirmed(command, false, true, [&] {
        bool error = false;
        readValueSince(commandMark_, name, &error, &value);
        return !error && !value.isEmpty();
    });
    if (isReleased()) {
        return;
    }
    if (ok) {
        // The value is upper-cased for the host, so "On" is reported as VALUE=ON.
        ResultData = QStringList{QStringLiteral("VALUE=") + value.toUpper()};
        FinishCommand(true);
        return;
    }
    FinishCommand(false,
                  typingFailed() ? andover::text::CharacterNotSent : andover::text::CouldNotRead);
}

void TAC256Form::DoSiteTime() {
    // Always a fresh "P T": a status screen left from an earlier command is never this one.
    std::optional<andover::TPanelDateTime> time;
    if (EscapeToTop() && TypePlain(QStringLiteral("P T\r"), 10) &&
        WaitForAnswer(QStringLiteral("P T\r"), 3 * ResponseDelay)) {
        SnapshotScreen();
        // The Program Blocks row must lie below the P T echo; a matching row above the echo
        // belongs to older output and is not read.
        const int echo = echoRow(QStringLiteral("P T"));
        const int row = FindSnapshotRow(QStringLiteral("Program Blocks"));
        if (row >= 0 && row > echo) {
            time = andover::ac256::ParseTimeRow(Latin1(ScreenRows[static_cast<size_t>(row)]));
        }
    }
    if (isReleased()) {
        return;
    }
    if (!time) {
        FinishCommand(false, typingFailed() ? andover::text::CharacterNotSent
                                            : andover::text::CouldNotRead);
        return;
    }
    const QDateTime panelTime = ToDateTime(*time);
    // PanelTimeOffsetMs is local time minus panel time, and ReadHistoryPage subtracts it to get
    // the panel's today; e.g. panel 10:00:00 and local 10:00:05 give 5000.
    PanelTimeOffsetMs = panelTime.msecsTo(Clock::instance().localTime());
    PanelTimeKnown = true;
    // The date uses the system locale's short format and the time HH:mm:ss, followed by an empty
    // second entry.
    ResultData =
        QStringList{QStringLiteral("SITETIME=") +
                        QLocale::system().toString(panelTime.date(), QLocale::ShortFormat) +
                        QLatin1Char(' ') + panelTime.time().toString(QStringLiteral("HH:mm:ss")),
                    QString()};
    FinishCommand(true);
}

void TAC256Form::DoSiteStatus() {
    // An offline site is reported as a successful result marked offline, not as a failure.
    if (!IsOnline()) {
        ResultData = QStringList{Site.Description, andover::text::Offline};
        FinishCommand(true);
        return;
    }
    int a = -1;
    int b = -1;
    if (EscapeToTop() && pause(10) && TypePlain(QStringLiteral("P T\r"), 10) &&
        WaitForAnswer(QStringLiteral("P T\r"), 8 * ResponseDelay)) {
        SnapshotScreen();
        a = FindSnapshotRow(QStringLiteral("Program Blocks"));
        b = FindSnapshotRow(PromptText);
    }
    if (isReleased()) {
        return;
    }
    // The status block is the rows from Program Blocks up to, but not including, the prompt row,
    // joined after a leading space; e.g. a=5 and b=12 give 7 rows. If either row is missing, or
    // the prompt comes first, CouldNotRead is appended and the command still succeeds.
    const int lines = (a >= 0 && a < b) ? b - a : 0;
    const QString port = Site.Telnet
                             ? andover::text::TelnetPortFormat.arg(Site.TelnetAdd, Site.TelnetPort)
                             : andover::text::PortFormat.arg(Site.Comport).arg(Site.BaudRate);
    QStringList result{andover::text::SitePrefix + Site.Description, port,
                       andover::text::StatusPrefix};
    if (lines > 0) {
        QString block = QStringLiteral(" ");
        for (int i = a; i < a + lines; ++i) {
            block += ScreenRows[static_cast<size_t>(i)];
        }
        result.append(block);
    } else {
        result.append(andover::text::CouldNotRead);
    }
    ResultData = result;
    FinishCommand(true);
}

void TAC256Form::DoGetSchedule() {
    // These panels keep no schedule a host could read: the command fails, without a reason
    // unless the site is locked.
    FinishCommand(false, Locked ? vnt::text::DriverInUse : QString());
}

// --- History pages and trend data --------------------------------------------------------------

bool TAC256Form::ReadHistoryPage(int page) {
    // HistoryRead is cleared first, so a failed read never leaves an earlier page marked as read.
    HistoryRead = false;
    const QString command = QStringLiteral("P H %1").arg(page);
    // The panel's today comes from local time less the offset measured by DoSiteTime, and only its
    // date goes to ParseHistoryPage.
    const QDateTime panelNow = Clock::instance().localTime().addMSecs(-PanelTimeOffsetMs);
    andover::TPanelDateTime today;
    today.year = panelNow.date().year();
    today.month = panelNow.date().month();
    today.day = panelNow.date().day();
    for (int attempt = 0; attempt < 3 && IsOnline(); ++attempt) {
        pause(10);
        // Pending input is dropped before each try, so that output from an earlier page is not
        // taken for this one.
        if (port() != nullptr && IsOnline()) {
            port()->flushInput();
        }
        if (!TypePlain(command + QLatin1Char('\r'), 10)) {
            return false;
        }
        // Because it is constructed after the command is typed, TTypingAgain covers only this
        // attempt's wait and parsing, and its flag is set on retries.
        const TTypingAgain again(*this, attempt > 0);
        if (!WaitForAnswer(command + QLatin1Char('\r'), 12 * ResponseDelay)) {
            continue;
        }
        pause(3);
        // The page printed for this command: the lines after its echo, reaching back into the
        // scrollback.
        const QStringList last = CopyLastLines(60);
        qsizetype from = -1;
        // The search runs from the newest line back, so the last echo of this command is used and
        // the lines after it are taken as its page.
        for (qsizetype i = last.size() - 1; i >= 0; --i) {
            if (last.at(i).toUpper().contains(command.toUpper())) {
                from = i;
                break;
            }
        }
        if (from < 0) {
            continue;
        }
        std::vector<std::string> lines;
        for (qsizetype i = from + 1; i < last.size(); ++i) {
            lines.push_back(Latin1(last.at(i)));
        }
        // A page that does not parse leads to another try, up to three in all.
        if (auto parsed = andover::ac256::ParseHistoryPage(lines, page, today)) {
            History = *parsed;
            HistoryRead = true;
            return true;
        }
    }
    return false;
}

void TAC256Form::DoGetTrendData() {
    History = {};
    HistoryRead = false;
    // A locked site is refused at once; History has already been cleared, so nothing from an
    // earlier read is returned.
    if (Locked) {
        FinishCommand(false, vnt::text::DriverInUse);
        return;
    }
    if (!IsOnline()) {
        FinishCommand(false, andover::text::CouldNotRead);
        return;
    }
    // A lock this command takes is its own to release; one the host holds stays.
    const bool tookLock = LockSite(QStringLiteral("Reading Trend Data."));
    EscapeToTop();
    pause(10);
    if (port() != nullptr && IsOnline()) {
        port()->flushInput();
    }
    // The first parameter entry is dropped. Each remaining entry names a page at brace field 3 and
    // a column at brace field 4.
    QVariantList result = CommandParams.toList();
    if (!result.isEmpty()) {
        result.removeFirst();
    }
    // pageOf accepts only pages 1 to kHistoryPages and columns 1 to kHistoryColumns.
    const auto pageOf = [](const QVariant& entry, int* page, int* column) {
        const QStringList fields = BraceFields(ElementText(entry));
        *page = andover::IntegerFromText(Latin1(fields.value(3)));
        *column = andover::IntegerFromText(Latin1(fields.value(4)));
        return *page >= 1 && *page <= andover::ac256::kHistoryPages && *column >= 1 &&
               *column <= andover::ac256::kHistoryColumns;
    };
    bool readOk = true;
    int page = 0;
    int column = 0;
    // Only the first entry's page is read from the panel. Entries naming another valid page are
    // left as they came, and invalid entries become empty strings.
    if (!result.isEmpty() && pageOf(result.first(), &page, &column)) {
        HistoryPage = page;
        HistoryColumn = column;
        readOk = ReadHistoryPage(page);
        pause(10);
    }
    if (isReleased()) {
        return;
    }
    for (QVariant& entry : result) {
        int p = 0;
        int c = 0;
        if (!pageOf(entry, &p, &c)) {
            entry = QString();
        } else if (HistoryPage != 0 && p == HistoryPage) {
            if (HistoryRead) {
                // Columns are 1-based in the request and 0-based in HistoryColumnBytes, and the
                // column's bytes go back as a byte array.
                const std::string bytes = andover::ac256::HistoryColumnBytes(History, c - 1);
                entry = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
            } else {
                entry = QString();
            }
        }
    }
    // The lock is released before either of the outcomes below is reported.
    if (tookLock) {
        UnlockClient();
    }
    if (!readOk) {
        // A history page asked for and not read is a failure, not an empty success.
        FinishCommand(false, typingFailed() ? andover::text::CharacterNotSent
                                            : andover::text::CouldNotRead);
        return;
    }
    ResultData = result;
    FinishCommand(true);
}

// --- Schedules ---------------------------------------------------------------------------------

void TAC256Form::relogon() {
    if (!IsOnline()) {
        return;
    }
    // A return, two XONs, two ESCs and &G are sent, then Logon runs in full, with its three tries.
    SendKey('\r');
    SendKey(kXon);
    SendKey(kXon);
    SendKey(kEsc);
    SendKey(kEsc);
    TypePlain(QStringLiteral("&G"));
    Logon();
}

void TAC256Form::endSetSchedule(bool success, const QString& error) {
    // Ends each path of DoSetSchedule: both triggers are disarmed, the reload is marked closed,
    // and a lock taken in step 0 is released once.
    Disarm(&PromptTrigger);
    Disarm(&AuxTrigger);
    ReloadOpen = false;
    if (scheduleLock_) {
        scheduleLock_ = false;
        UnlockClient();
    }
    // A typing failure outranks any given error, and an empty error becomes CouldNotWriteSchedule.
    if (success) {
        FinishCommand(true);
    } else {
        FinishCommand(false, typingFailed()    ? andover::text::CharacterNotSent
                             : error.isEmpty() ? andover::text::CouldNotWriteSchedule
                                               : error);
    }
}

void TAC256Form::DoSetSchedule() {
    // Each call runs one step kept in step1_. Step 0 checks the input and builds the records, 1
    // opens the reload, 2 waits for 30 calls, 3 sends the records, 4 waits for the answer and 998
    // tidies up and logs on again; any other value finishes with scheduleError_.
    if (step1_ >= 1 && step1_ <= 4 && HostGone()) {
        // Its host has gone: the reload is ended and the panel logged on again for the others.
        step1_ = 998;
    }
    switch (step1_) {
    case 0: {
        scheduleError_.clear();
        if (!IsOnline()) {
            endSetSchedule(false);
            return;
        }
        // Everything is checked and the records built before the lock is taken or a key typed:
        // a malformed record is never sent.
        andover::ac256::TScheduleReload input;
        input.values.fill(9999); // this command's values only
        const ParamIndex index(CommandParams);
        QString text;
        QStringList templates;
        for (int n = 0;; ++n) {
            if (!index.find(QStringLiteral("PROGRAMLINE%1").arg(n), text)) {
                break;
            }
            templates.append(text);
            input.templates.push_back(Latin1(text));
        }
        // A template longer than a command line makes no record the panel takes.
        if (RefuseOverlong(templates)) {
            return;
        }
        // Up to 169 values are read, stopping at the first missing index. Each value must be a
        // number, and slots not given keep 9999.
        for (int n = 0; n < 169; ++n) {
            if (!index.find(QStringLiteral("SCHEDULEVALUE%1").arg(n), text)) {
                break;
            }
            if (!andover::IsNumberText(Latin1(text))) {
                endSetSchedule(false, andover::text::ScheduleValueNotNumber);
                return;
            }
            input.values[static_cast<size_t>(n)] = text.toDouble();
        }
        qint64 drum = 0;
        index.find(QStringLiteral("DRUMNUMBER"), text);
        drum = text.toLongLong();
        // The drum number is clamped to -1..65536 before being narrowed to int; e.g. 70000 becomes
        // 65536.
        input.drumNumber = static_cast<int>(std::clamp<qint64>(drum, -1, 65536));
        QString var;
        index.find(QStringLiteral("VARNUMBER"), var);
        QString comment;
        index.find(QStringLiteral("COMMENT"), comment);
        if (comment.size() > andover::ac256::kCommentLength) {
            endSetSchedule(false, andover::text::CommentTooLong.arg(andover::ac256::kCommentLength));
            return;
        }
        input.varNumber = Latin1(var);
        input.comment = Latin1(comment);
        const andover::ac256::TReloadBuild build = andover::ac256::BuildReloadRecords(input);
        // A build that succeeds but yields no records is still a failure, with its own message.
        if (build.ok && build.records.empty()) {
            endSetSchedule(false, andover::text::ScheduleRecordsInvalid +
                                      QStringLiteral("no template gives a record."));
            return;
        }
        if (!build.ok) {
            qCWarning(lcAndover).noquote()
                << Site.Description
                << "- schedule records not built:" << QString::fromStdString(build.error);
            endSetSchedule(false, andover::text::ScheduleRecordsInvalid +
                                      QString::fromStdString(build.error));
            return;
        }
        ReloadLines = build.records;
        SetStatusText(andover::text::WritingSchedule);
        // The lock is taken only once the records exist, and scheduleLock_ records whether this
        // command took it.
        scheduleLock_ = LockSite(andover::text::WriteScheduleReason);
        step1_ = 1;
        return;
    }
    case 1:
        // Reload is typed twice after escaping. Software flow control is turned on for output
        // while the input setting is kept as it was.
        ReloadOpen = true;
        EscapeToTop();
        SendKey('\r');
        TypePlain(QStringLiteral("Reload\r"), 10);
        TypePlain(QStringLiteral("Reload\r"), 10);
        port()->setSoftwareFlow(port()->softwareFlowIn(), true);
        scheduleTicks_ = 0;
        // A failed key or a lost link skips straight to the tidy-up step.
        step1_ = typingFailed() || !IsOnline() ? 998 : 2;
        return;
    case 2:
        // 30 calls of this step pass before the records are sent.
        if (++scheduleTicks_ >= 30) {
            step1_ = 3;
        }
        return;
    case 3: {
        // While the records go, a "?" marks a refusal and a ">" is taken as the panel's answer;
        // step 4 reads both triggers.
        Arm(&PromptTrigger, QStringLiteral("?"), false);
        Arm(&AuxTrigger, QStringLiteral(">"), false);
        allRecordsSent_ = true;
        for (const std::string& record : ReloadLines) {
            if (!TypePlain(FromLatin1(record) + QLatin1Char('\r'))) {
                allRecordsSent_ = false;
                break;
            }
            // After each record, up to 90 ticks are allowed for the port's output to drain. A "?"
            // seen then stops the remaining records.
            WaitTicks(90, [this] { return !IsOnline() || port()->outputEmpty(); });
            if (Fired(PromptTrigger)) {
                allRecordsSent_ = false;
                break;
            }
            pause(1);
        }
        pause(9);
        if (IsOnline()) {
            // Output flow control is turned off again before the end keys are sent.
            port()->setSoftwareFlow(port()->softwareFlowIn(), false);
        }
        // The end mark goes only after every record: a reload cut short is never completed.
        if (allRecordsSent_ && !typingFailed()) {
            SendKey('&');
        }
        pause(9);
        SendKey(kXon);
        SendKey(kXon);
        SendKey('\r');
        SendKey('\r');
        // scheduleTicks_ restarts here to time step 4's wait for an answer.
        scheduleTicks_ = 0;
        step1_ = 4;
        return;
    }
    case 4:
        // A "?" or an unsent record is a refusal, and it is checked before ">". A ">" alone is
        // success, after which the panel is logged on again. More than 60 calls with neither, or a
        // lost link, lead to the tidy-up step.
        if (Fired(PromptTrigger) || !allRecordsSent_) {
            scheduleError_ = andover::text::ScheduleRefused;
            step1_ = 998;
        } else if (Fired(AuxTrigger)) {
            Disarm(&PromptTrigger);
            Disarm(&AuxTrigger);
            ReloadOpen = false;
            relogon();
            if (isReleased()) {
                return;
            }
            endSetSchedule(true);
        } else if (++scheduleTicks_ > 60 || !IsOnline()) {
            step1_ = 998;
        }
        return;
    case 998: {
        // Also when the host has gone: the panel is left out of its reload and logged on.
        const TLeavePanelTidy tidy(this);
        Disarm(&PromptTrigger);
        Disarm(&AuxTrigger);
        // Flow control is reset only while the link is up, but relogon is called either way.
        if (IsOnline()) {
            port()->setSoftwareFlow(port()->softwareFlowIn(), false);
        }
        relogon();
        if (isReleased()) {
            return; // the keys that end a reload go once more before the link closes
        }
        // Step 999 falls to the default case on the next call, which finishes with scheduleError_,
        // or with CouldNotWriteSchedule when that is empty.
        ReloadOpen = false;
        step1_ = 999;
        return;
    }
    default:
        endSetSchedule(false, scheduleError_);
        return;
    }
}

} // namespace vnt
