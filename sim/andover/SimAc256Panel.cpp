/*
 * Simulates an AC256 panel's terminal line. Received bytes pass from feed() through nextKey() and
 * handleKey(), which edit the typed line, echo it and, on a carriage return, schedule handleLine()
 * through runDelayed(). handleLine() walks the logon states and hands Ready-state lines to
 * runCommand() and its command helpers, which return the answer lines. answer() and send() queue
 * output on the pacing transmitter, which delivers through emitBytes() to the port or the send
 * function. While busy_ is set by runDelayed(), unread input stays in input_, and it is taken up
 * again once the action timer fires.
 */
#include "SimAc256Panel.h"

#include "Clock.h"
#include "ComPort.h"
#include "Logging.h"
#include "SimModem.h"
#include "SimPanelLine.h"

#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>
#include <utility>

namespace vnt::sim {

namespace {

constexpr char kEsc = '\x1B';
constexpr char kXon = '\x11';
constexpr char kXoff = '\x13';
constexpr int kLineWidth = 80;
// A typed character is dropped once the line already holds this many.
constexpr int kMaxTypedLine = 256; // longer input is not taken (nor echoed)
// The valid page numbers for "P H" are 1 to this count.
constexpr int kHistoryPages = 32;
constexpr int kHistoryColumns = 8;
constexpr int kHistoryField = 8;    // characters of a column name or value
constexpr int kHistorySamples = 32; // printed at most
// The first alarm piece goes out with no gap; the second and third each wait this long.
constexpr int kAlarmPieceGapMs = 3; // between the pieces of an injected alarm

// Sent after every answer, so each answer ends with the prompt at the start of a line.
const char* const kPrompt = "R>";
const char* const kError = "?";

// Line noise the terminal shows nothing of: NUL, SOH..ACK, BEL, DEL and 8-bit controls.
const QByteArray kNoise[] = {
    QByteArray("\x00\x07\x7F\x01", 4),
    QByteArray("\x02\x85\x03\x00", 4),
    QByteArray("\x04\x7F\x90\x06", 4),
    QByteArray("\x07\x00\x9F\x01", 4),
};

// kMonths is indexed by month - 1, and kWeekdays by Qt's dayOfWeek() - 1, where 1 is Monday and 7
// is Sunday.
const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char* const kWeekdays[] = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};

// The text cut to `width` columns, control characters shown as '?' so a value can never move
// the cursor or end a line.
QByteArray Fit(const QString& text, int width) {
    // Characters 0x00 to 0x1F and 0x7F to 0x9F become '?'. Bytes from 0xA0 upward are kept.
    QByteArray out = text.left(width).toLatin1();
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || (u >= 0x7F && u < 0xA0)) {
            c = '?';
        }
    }
    return out;
}

bool IsNumber(const QString& text) {
    // Accepts an optional sign and then digits with an optional dot, or a dot and digits: "12",
    // "-3." and ".5" match; "1e3", "" and "." do not.
    static const QRegularExpression number(QStringLiteral("^[-+]?(\\d+\\.?\\d*|\\.\\d+)$"));
    return number.match(text).hasMatch();
}

// "2004 APR 5 MON 14 3 9": numbers without leading zeros.
QString PanelTimeText(const QDateTime& t) {
    const QDate d = t.date();
    const QTime tm = t.time();
    // Fields are plain numbers with no padding, so 14:03:09 prints as "14 3 9".
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
        .arg(d.year())
        .arg(QLatin1String(kMonths[d.month() - 1]))
        .arg(d.day())
        .arg(QLatin1String(kWeekdays[d.dayOfWeek() - 1]))
        .arg(tm.hour())
        .arg(tm.minute())
        .arg(tm.second());
}

// Returns the position of `text` in `names`, ignoring case, or -1 when it is not there.
int IndexOf(const char* const* names, int count, const QString& text) {
    for (int i = 0; i < count; ++i) {
        if (text.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

bool ToInt(const QString& text, int* value) {
    // Only unsigned runs of 1 to 9 digits pass, so toInt() cannot overflow an int (at most
    // 999999999). A sign or a space makes the call return false, and *value is left unchanged.
    static const QRegularExpression digits(QStringLiteral("^\\d{1,9}$"));
    if (!digits.match(text).hasMatch()) {
        return false;
    }
    *value = text.toInt();
    return true;
}

// Only upper-case hex digits count. A lower-case digit gives -1, and that makes RecordChecksum
// reject the whole record.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

// ---- Construction ---------------------------------------------------------------------------

TSimAc256Panel::TSimAc256Panel(TComPort* port, QObject* parent) : QObject(parent), port_(port) {
    // init() has to run before the connect, because feed() reads timers and the transmitter that
    // init() creates.
    init();
    connect(port_, &TComPort::dataAvailable, this, &TSimAc256Panel::feed);
}

// This form has no port and makes no connection, so the owner must call feed() itself, as
// AttachAc256Panel does.
TSimAc256Panel::TSimAc256Panel(TSendFunction send, QObject* parent)
    : QObject(parent), send_(std::move(send)) {
    init();
}

TSimAc256Panel::~TSimAc256Panel() = default;

void TSimAc256Panel::init() {
    // The transmitter paces the queued bytes and hands each piece to emitBytes(), which logs it
    // and writes it out.
    tx_ = std::make_unique<TSimPanelTransmitter>([this](const QByteArray& b) { emitBytes(b); });
    actionTimer_ = std::make_unique<Timer>([this] {
        busy_ = false;
        // The action is moved out and action_ is cleared before the call, so an action that calls
        // runDelayed() again installs its own action. process() then works through any type-ahead
        // that waited while busy_ was set.
        auto action = std::move(action_);
        action_ = nullptr;
        if (action) {
            action();
        }
        process();
    });
    actionTimer_->setSingleShot(true);
    // Fires fieldPauseMs after the last character typed in the User state (the start is in
    // handleKey), and the whole lambda is a call to endUserField().
    fieldTimer_ = std::make_unique<Timer>([this] { endUserField(); });
    fieldTimer_->setSingleShot(true);
    // Sends XON straight out, bypassing the paced queue, and clears held_ so that the next
    // carriage return sends a fresh XOFF.
    xonTimer_ = std::make_unique<Timer>([this] {
        held_ = false;
        sendFlow(kXon);
    });
    xonTimer_->setSingleShot(true);
}

void TSimAc256Panel::setBaudRate(int baud) {
    tx_->setBaudRate(baud);
}

int TSimAc256Panel::baudRate() const {
    return tx_->baudRate();
}

void TSimAc256Panel::setPacing(bool on) {
    tx_->setPacing(on);
}

bool TSimAc256Panel::pacing() const {
    return tx_->pacing();
}

// Linear and case-insensitive: with keys differing only in case, the first in map order wins.
TSimAndoverPoint* TSimAc256Panel::findPoint(const QString& name) {
    for (auto& [key, point] : points) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return &point;
        }
    }
    return nullptr;
}

QDateTime TSimAc256Panel::panelTime() const {
    // The panel clock has no state of its own; it is the active clock's local time shifted by a
    // whole number of seconds.
    return Clock::instance().localTime().addSecs(timeOffsetSecs);
}

void TSimAc256Panel::setPanelTime(const QDateTime& time) {
    QDateTime now = Clock::instance().localTime();
    // Milliseconds are cut from "now" so the offset counts whole seconds. For example, setting
    // 12:00:00 at 10:00:00.700 gives an offset of 7200.
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    timeOffsetSecs = now.secsTo(time);
}

// Overwrites the four demo points and history page 1. memoryRecords gets four more records,
// appended to any already there.
void TSimAc256Panel::addDemoContent() {
    points[QStringLiteral("AHU1")] = {QStringLiteral("On"), QString(), true};
    points[QStringLiteral("AHU2")] = {QStringLiteral("Off"), QString(), true};
    points[QStringLiteral("DAT")] = {QStringLiteral("72.5"), QStringLiteral("DEG F"), true};
    points[QStringLiteral("OAT")] = {QStringLiteral("41.2"), QStringLiteral("DEG F"), true};
    TSimHistoryPage page;
    page.names = {QStringLiteral("DAT"), QStringLiteral("OAT"), QStringLiteral("AHU1")};
    QDateTime at = panelTime();
    // Samples start at the last full hour; sample d lies d hours earlier. For example, d = 3 gives
    // DAT 71.5 and OAT 38.9, and AHU1 reads ON only for hours 7 to 17.
    at.setTime(QTime(at.time().hour(), 0, 0));
    for (int d = 0; d < 40; ++d) {
        const QDateTime t = at.addSecs(-3600LL * d);
        const int hour = t.time().hour();
        page.samples.push_back(
            {t,
             {QString::number(70.0 + (d % 6) * 0.5, 'f', 1),
              QString::number(38.0 + (d % 10) * 0.3, 'f', 1),
              hour >= 7 && hour < 18 ? QStringLiteral("ON") : QStringLiteral("OFF")}});
    }
    historyPages[1] = page;
    // What Dump prints: four memory records.
    for (int i = 0; i < 4; ++i) {
        // Each body is a 4-digit address followed by 14 bytes.
        QByteArray body = QByteArray::number(0x2000 + i * 16, 16).toUpper();
        for (int k = 0; k < 14; ++k) {
            // Each byte value is 16 plus a remainder mod 240, so it falls in 16..255 and always
            // prints as two hex digits. That keeps each body at an even length of 32 digits and
            // lets it pass RecordChecksum.
            body += QByteArray::number(16 + (i * 7 + k * 13) % 240, 16).toUpper();
        }
        // The ':' start and the "$" plus two-digit checksum end give the same form that
        // reloadLine() accepts, so a dumped record can be reloaded as it stands.
        memoryRecords << QStringLiteral(":") + QString::fromLatin1(body) + QStringLiteral("$") +
                             QString::number(RecordChecksum(body), 16)
                                 .toUpper()
                                 .rightJustified(2, QLatin1Char('0'));
    }
}

QString TSimAc256Panel::HistoryLine(const TSimHistorySample& sample) {
    QString line = sample.time.toString(QStringLiteral("HH:mm")) + QLatin1Char(' ');
    // A sample with more than 8 values prints only the first 8. One with fewer prints only those
    // it has.
    const int n = std::min<int>(kHistoryColumns, static_cast<int>(sample.values.size()));
    for (int i = 0; i < n; ++i) {
        if (i > 0) {
            line += QLatin1Char(' ');
        }
        // Each value is cut to 8 characters and right-aligned in 8, with one space between values.
        // Value i therefore starts at column 6 + 9i of the line, after the 6 characters of "HH:mm
        // ".
        line += sample.values[i].left(kHistoryField).rightJustified(kHistoryField);
    }
    return line;
}

int TSimAc256Panel::RecordChecksum(const QByteArray& body) {
    if (body.isEmpty() || body.size() % 2 != 0) {
        return -1;
    }
    int sum = 0;
    // Each pair of digits is one byte value. For example, "0A0B" sums 10 + 11 = 21, so the
    // checksum text is "15".
    for (qsizetype i = 0; i < body.size(); i += 2) {
        const int hi = HexDigit(body[i]);
        const int lo = HexDigit(body[i + 1]);
        if (hi < 0 || lo < 0) {
            return -1;
        }
        sum += hi * 16 + lo;
    }
    return sum % 256;
}

// dumping_, the logs and the counters are left as they are, and nothing is sent.
void TSimAc256Panel::resetLine() {
    state_ = State::LoggedOff;
    input_.clear();
    line_.clear();
    busy_ = false;
    action_ = nullptr;
    actionTimer_->stop();
    fieldTimer_->stop();
    xonTimer_->stop();
    tx_->clear();
    held_ = false;
    reloadBad_ = false;
    reloadRecords_.clear();
}

// Only the byte and line logs and the counters are cleared; the panel state and pending output
// stay.
void TSimAc256Panel::clearLogs() {
    byteLog_.clear();
    sentLog_.clear();
    lines_.clear();
    counters_ = {};
}

qsizetype TSimAc256Panel::pendingOutput() const {
    return tx_->pending();
}

// ---- Input ----------------------------------------------------------------------------------

void TSimAc256Panel::feed(const QByteArray& data) {
    if (data.isEmpty()) {
        return;
    }
    // Logging and the received signal come before the silent check, so a silent panel still
    // records everything it is fed.
    if (keepLogs_) {
        byteLog_ += data;
    }
    if (held_) {
        counters_.receivedWhileHeld += data.size();
    }
    emit received(data);
    if (silent) {
        return;
    }
    // Bytes are appended and not handled at once, so a busy panel keeps them as type-ahead.
    input_ += data;
    process();
}

void TSimAc256Panel::process() {
    Key key = Key::Char;
    char c = 0;
    // Stops at the first key that starts a delayed action. The rest waits in input_ until the
    // action timer's callback calls process() again.
    while (!busy_ && nextKey(&key, &c)) {
        handleKey(key, c);
    }
}

// The next key of the input: plain characters, carriage return, ESC and backspace; XON, XOFF,
// LF and the other control characters are dropped.
bool TSimAc256Panel::nextKey(Key* key, char* c) {
    // Bytes are taken from the front one at a time. A dropped control byte is consumed, and the
    // loop goes on to the next byte.
    while (!input_.isEmpty()) {
        const char b = input_[0];
        input_.remove(0, 1);
        const auto u = static_cast<unsigned char>(b);
        if (b == kEsc) {
            *key = Key::Escape;
            return true;
        }
        if (b == '\r') {
            *key = Key::Enter;
            return true;
        }
        if (b == '\b' || u == 0x7F) {
            *key = Key::Backspace;
            return true;
        }
        // 0x80..0x9F are dropped, but 0xA0 and up count as typed characters.
        if ((u >= 0x20 && u < 0x7F) || u >= 0xA0) {
            *key = Key::Char;
            *c = b;
            return true;
        }
    }
    return false;
}

void TSimAc256Panel::runDelayed(int delayMs, std::function<void()> action) {
    // Only one action can be pending. A second call before the timer fires replaces the first
    // action and restarts the timer.
    busy_ = true;
    action_ = std::move(action);
    actionTimer_->start(std::max(0, delayMs));
}

void TSimAc256Panel::handleKey(Key key, char c) {
    // A nonzero lateMs replaces answerDelayMs for every delayed answer, ESC's "Reload aborted"
    // included.
    const int delay = lateMs > 0 ? lateMs : answerDelayMs_;
    const bool echo = state_ != State::Password && state_ != State::Reload;
    switch (key) {
    case Key::Enter: {
        const QByteArray line = line_;
        line_.clear();
        fieldTimer_->stop();
        if (keepLogs_) {
            lines_.append(line);
        }
        if (state_ != State::Reload) {
            send("\r\n");
        }
        // With an XOFF hold the answer waits the hold time plus the delay, so it comes after the
        // XON. For example, a 200 ms hold and a 30 ms delay put the answer 230 ms after the
        // carriage return and 30 ms after the XON.
        int lineDelay = delay;
        if (xoffHoldMs > 0) {
            // XOFF goes out only when the line is not already held. Later carriage returns in the
            // hold restart the XON timer and add no second XOFF.
            if (!held_) {
                held_ = true;
                ++counters_.xoffsSent;
                sendFlow(kXoff);
            }
            xonTimer_->start(xoffHoldMs);
            lineDelay += xoffHoldMs;
        }
        // Record lines bypass runDelayed, so busy_ never gets set and a record stream is taken
        // byte by byte without waiting. A lone "&" takes the delayed path, which ends the reload.
        if (state_ == State::Reload && line.trimmed() != "&") {
            reloadLine(line); // records stream in unpaced: taken at once
            return;
        }
        runDelayed(lineDelay, [this, line] { handleLine(line); });
        return;
    }
    case Key::Escape:
        fieldTimer_->stop();
        switch (state_) {
        case State::LoggedOff:
            line_.clear();
            break;
        case State::User:
        case State::Password:
            line_.clear();
            state_ = State::LoggedOff;
            break;
        case State::Ready:
            // pending() > 0 means part of the dump is still queued, and clear() drops it before
            // the abort message. dumping_ stays set only until the next command line runs.
            if (dumping_ && tx_->pending() > 0) {
                dumping_ = false;
                line_.clear();
                tx_->clear();
                answer({QStringLiteral("Dump aborted")});
                break;
            }
            // A bare ESC on an empty line sends nothing at all.
            if (!line_.isEmpty()) {
                line_.clear();
                send(QByteArray("\r\n") + kPrompt);
            }
            break;
        case State::SetTime:
            line_.clear();
            state_ = State::Ready;
            send(QByteArray("\r\n") + kPrompt);
            break;
        case State::Reload:
            line_.clear();
            ++counters_.reloadAborts;
            state_ = State::Ready;
            // The state goes back to Ready at once, but the message and prompt follow only after
            // the usual answer delay.
            runDelayed(delay, [this] { answer({QStringLiteral("Reload aborted")}); });
            break;
        }
        return;
    case Key::Backspace:
        if (!line_.isEmpty()) {
            line_.chop(1);
            if (echo) {
                send("\b \b");
            }
        }
        return;
    case Key::Char:
        // The oversized character is neither stored nor echoed.
        if (line_.size() >= kMaxTypedLine) {
            return;
        }
        line_ += c;
        if (echo) {
            send(QByteArray(1, c));
        }
        // A field that starts with '&' might be the key "&G", so a pause never ends it; it needs a
        // carriage return.
        if (state_ == State::User && !line_.startsWith('&')) {
            fieldTimer_->start(fieldPauseMs_);
        }
        return;
    }
}

// A pause after the user name ends it, as the driver types the password after a pause without
// a carriage return between.
void TSimAc256Panel::endUserField() {
    // A pause ends the user name only when nothing else is pending: no running action, no unread
    // input, a non-empty line and no '&' at its start. When one of these fails, the field stays
    // open.
    if (state_ != State::User || busy_ || !input_.isEmpty() || line_.isEmpty() ||
        line_.startsWith('&')) {
        return;
    }
    if (keepLogs_) {
        lines_.append(line_);
    }
    logonUser_ = QString::fromLatin1(line_);
    line_.clear();
    state_ = State::Password;
    // The CR LF comes before "Password:" because the typed name has no carriage return of its own.
    send("\r\nPassword:");
}

void TSimAc256Panel::handleLine(const QByteArray& line) {
    const QString text = QString::fromLatin1(line);
    // Lines are compared after trimming and ignoring case, so " &g " counts as the logon key.
    const bool logonKey = text.trimmed().compare(QLatin1String("&G"), Qt::CaseInsensitive) == 0;
    switch (state_) {
    case State::LoggedOff:
        if (logonKey) {
            state_ = State::User;
            send("User:");
        }
        break;
    case State::User:
        // An empty line or a repeated "&G" asks for the user name again and stays in User.
        if (logonKey || text.isEmpty()) {
            send("User:");
        } else {
            logonUser_ = text;
            state_ = State::Password;
            send("Password:");
        }
        break;
    case State::Password:
        // std::exchange passes the stored user name on and clears it, so a later logon cannot
        // reuse it.
        logon(std::exchange(logonUser_, QString()), text);
        break;
    case State::Ready:
        runCommand(text);
        break;
    case State::SetTime:
        state_ = State::Ready;
        answer(setTimeLine(text) ? QStringList() : QStringList{QStringLiteral("[Bad time]")});
        break;
    case State::Reload:
        reloadLine(line);
        break;
    }
}

void TSimAc256Panel::logon(const QString& user, const QString& pass) {
    // The user name matches in any case, but the password must match exactly. rejectLogon fails
    // every attempt before either is compared.
    if (!rejectLogon && user.compare(userName, Qt::CaseInsensitive) == 0 && pass == password) {
        ++counters_.logons;
        qCInfo(lcAndover) << "simulated AC256 panel: logged on";
        state_ = State::Ready;
        answer({QStringLiteral("AC256 %1  Logged on").arg(panelName),
                QStringLiteral("Scan Interval: 1 sec   Points %1").arg(points.size())});
        return;
    }
    ++counters_.failedLogons;
    qCInfo(lcAndover) << "simulated AC256 panel: logon refused";
    state_ = State::LoggedOff;
    // A refused logon gets no prompt; the panel waits for "&G" again.
    send("Invalid\r\n");
}

// ---- Commands -------------------------------------------------------------------------------

void TSimAc256Panel::runCommand(const QString& command) {
    // Any command line, even an empty one, ends the dump window that ESC would abort.
    dumping_ = false;
    const QStringList tokens = command.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A blank line is not counted as a command and answers with the prompt alone.
    if (tokens.isEmpty()) {
        answer({});
        return;
    }
    ++counters_.commands;
    const QString verb = tokens[0].toUpper();
    const QStringList args = tokens.mid(1);
    // "&G" logs off only when it stands alone; "&G" with arguments falls through to "?".
    if (verb == QLatin1String("&G") && args.isEmpty()) {
        ++counters_.logoffs;
        qCInfo(lcAndover) << "simulated AC256 panel: logged off";
        state_ = State::LoggedOff;
        send("Logged off\r\n");
    } else if (verb == QLatin1String("P")) {
        answer(printCommand(args));
    } else if (verb == QLatin1String("EN") || verb == QLatin1String("DIS")) {
        answer(flagCommand(args, verb == QLatin1String("EN")));
    } else if (verb == QLatin1String("MOD")) {
        answer(modifyCommand(args));
    } else if (verb == QLatin1String("SET") && !args.isEmpty() &&
               args[0].compare(QLatin1String("TIME"), Qt::CaseInsensitive) == 0) {
        // A bare "Set Time" waits for the time on the next line, with no prompt. With arguments,
        // the rest of the line is parsed at once.
        if (args.size() == 1) {
            state_ = State::SetTime;
            send("Enter time: ");
        } else {
            answer(setTimeLine(args.mid(1).join(QLatin1Char(' ')))
                       ? QStringList()
                       : QStringList{QStringLiteral("[Bad time]")});
        }
    } else if (verb == QLatin1String("DUMP") && args.size() == 1) {
        // The dump prints memoryRecords whatever name is given; the name is only stored.
        lastDumpObject = args[0];
        dumping_ = true;
        answer(memoryRecords);
    } else if (verb == QLatin1String("DO") && args.size() == 1) {
        currentPanel = args[0];
        answer({});
    } else if (verb == QLatin1String("RELOAD") && args.isEmpty()) {
        state_ = State::Reload;
        reloadBad_ = false;
        reloadRecords_.clear();
        // No prompt here; the prompt comes only when "&" or ESC ends the reload.
        send("Reload: send records, & to end\r\n");
    } else {
        answer({QString::fromLatin1(kError)});
    }
}

QStringList TSimAc256Panel::printCommand(const QStringList& args) {
    if (args.isEmpty()) {
        return {QString::fromLatin1(kError)};
    }
    const QString first = args[0].toUpper();
    // "P T" and "P H n" are matched before names, so points named T or H cannot be printed on
    // their own or next to one other name.
    if (args.size() == 1 && first == QLatin1String("T")) {
        return statusScreen();
    }
    if (args.size() == 2 && first == QLatin1String("H")) {
        int page = 0;
        if (!ToInt(args[1], &page) || page < 1 || page > kHistoryPages) {
            return {QString::fromLatin1(kError)};
        }
        return historyScreen(page);
    }
    const auto unknown = [](const QString& name) {
        return QLatin1Char('[') + name.toUpper() + QStringLiteral("] ?");
    };
    // Returns the stored key as well as the point, so known names print with their stored case and
    // unknown ones upper-cased as typed.
    const auto find = [this](const QString& name) -> std::pair<QString, TSimAndoverPoint*> {
        for (auto& [key, point] : points) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                return {key, &point};
            }
        }
        return {QString(), nullptr};
    };
    // "P DIS" reports the enable flag of just one point; with more names it is read as a list of
    // points, and DIS becomes a name.
    if (args.size() == 2 && first == QLatin1String("DIS")) {
        const auto [key, point] = find(args[1]);
        if (point == nullptr) {
            return {unknown(args[1])};
        }
        return {key +
                (point->enabled ? QStringLiteral(" is Enabled") : QStringLiteral(" is Disabled"))};
    }
    QStringList out;
    // Each name gets its own line, in the order typed. A repeated name prints twice, and an
    // unknown one does not stop the rest.
    for (const QString& name : args) {
        const auto [key, point] = find(name);
        if (point == nullptr) {
            out << unknown(name);
            continue;
        }
        QString line = key + QStringLiteral(" = ") +
                       (point->value.isEmpty() ? QStringLiteral("NOTSET") : point->value);
        if (!point->units.isEmpty()) {
            line += QLatin1Char(' ') + point->units;
        }
        out << line;
    }
    return out;
}

QStringList TSimAc256Panel::flagCommand(const QStringList& args, bool enable) {
    if (args.isEmpty()) {
        return {QString::fromLatin1(kError)};
    }
    // All names are checked before any flag changes, so one unknown name leaves every point as it
    // was.
    std::vector<TSimAndoverPoint*> found;
    for (const QString& name : args) {
        TSimAndoverPoint* point = findPoint(name);
        if (point == nullptr) {
            return {QString::fromLatin1(kError)};
        }
        found.push_back(point);
    }
    for (TSimAndoverPoint* point : found) {
        point->enabled = enable;
    }
    return {};
}

QStringList TSimAc256Panel::modifyCommand(const QStringList& args) {
    if (args.size() != 2) {
        return {QString::fromLatin1(kError)};
    }
    TSimAndoverPoint* point = findPoint(args[1]);
    // The value is checked before the name, and both failures give the same "?". ON and OFF in any
    // case are stored as "On" and "Off"; numbers are stored as typed.
    QString value = args[0];
    if (value.compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0) {
        value = QStringLiteral("On");
    } else if (value.compare(QLatin1String("OFF"), Qt::CaseInsensitive) == 0) {
        value = QStringLiteral("Off");
    } else if (!IsNumber(value)) {
        return {QString::fromLatin1(kError)};
    }
    if (point == nullptr) {
        return {QString::fromLatin1(kError)};
    }
    point->value = value;
    return {};
}

QStringList TSimAc256Panel::statusScreen() {
    return {
        QStringLiteral("AC256 %1  Rev 4.1").arg(panelName),
        QStringLiteral("Time %1   Program Blocks 27").arg(PanelTimeText(panelTime())),
        QStringLiteral("Scan Interval: 1 sec   Free Memory 18432"),
        QStringLiteral("Points %1   History Pages %2").arg(points.size()).arg(historyPages.size())};
}

QStringList TSimAc256Panel::historyScreen(int page) {
    const QDate date = panelTime().date();
    QStringList out{QStringLiteral("HISTORY PAGE #%1 %2 %3 %4")
                        .arg(page)
                        .arg(date.year())
                        .arg(QLatin1String(kMonths[date.month() - 1]))
                        .arg(date.day())};
    const auto it = historyPages.find(page);
    // An 80-column line of spaces. Name i is written left-aligned into 8 columns starting at index
    // 9i + 7.
    QString names(kLineWidth, QLatin1Char(' '));
    if (it != historyPages.end()) {
        const int n = std::min<int>(kHistoryColumns, static_cast<int>(it->second.names.size()));
        for (int i = 0; i < n; ++i) {
            names.replace(9 * i + 7, kHistoryField,
                          it->second.names[i].left(kHistoryField).leftJustified(kHistoryField));
        }
    }
    // A page with no names, or no stored page, prints an empty line in place of 80 spaces.
    out << (names.trimmed().isEmpty() ? QString() : names);
    // Trailing spaces are cut, so the names line ends at the last character of its last name.
    while (!out.back().isEmpty() && out.back().back() == QLatin1Char(' ')) {
        out.back().chop(1);
    }
    if (it != historyPages.end()) {
        // Samples print in stored order and stop after 32; the rest of a longer page is never
        // shown.
        const std::size_t n = std::min<std::size_t>(kHistorySamples, it->second.samples.size());
        for (std::size_t k = 0; k < n; ++k) {
            out << HistoryLine(it->second.samples[k]);
        }
    }
    return out;
}

bool TSimAc256Panel::setTimeLine(const QString& text) {
    const QStringList t = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Exactly seven tokens: year, month name, day, weekday name, hour, minute, second.
    if (t.size() != 7) {
        return false;
    }
    const int month = IndexOf(kMonths, 12, t[1]);
    const int weekday = IndexOf(kWeekdays, 7, t[3]);
    int year = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    // The weekday only has to be a valid name; it is never compared with the date. ToInt rejects
    // signs, so negative fields fail here.
    if (month < 0 || weekday < 0 || !ToInt(t[0], &year) || !ToInt(t[2], &day) ||
        !ToInt(t[4], &hour) || !ToInt(t[5], &minute) || !ToInt(t[6], &second)) {
        return false;
    }
    const QDate date(year, month + 1, day);
    const QTime time(hour, minute, second);
    // QDate and QTime validity catches values such as day 31 in APR or hour 24, and years before
    // 1900 are refused.
    if (year < 1900 || !date.isValid() || !time.isValid()) {
        return false;
    }
    setPanelTime(QDateTime(date, time));
    return true;
}

// One line of a reload: a record, "&" (the end), or a line that is skipped.
void TSimAc256Panel::reloadLine(const QByteArray& raw) {
    const QByteArray line = raw.trimmed();
    // Blank lines and a repeated "RELOAD" are skipped; they neither count nor mark the reload bad.
    if (line.isEmpty() || line.compare("RELOAD", Qt::CaseInsensitive) == 0) {
        return;
    }
    if (line == "&") {
        state_ = State::Ready;
        if (reloadBad_) {
            ++counters_.reloadFailures;
            answer({QString::fromLatin1(kError)});
        } else {
            ++counters_.reloads;
            // Only a reload with no bad record replaces reloadedRecords and adds its new records
            // to memoryRecords. Records already there are not added twice.
            reloadedRecords = reloadRecords_;
            for (const QString& record : reloadRecords_) {
                if (!memoryRecords.contains(record)) {
                    memoryRecords << record;
                }
            }
            answer({QStringLiteral(">")});
        }
        // Both outcomes clear the collected records and the bad flag, so the next reload starts
        // empty.
        reloadRecords_.clear();
        reloadBad_ = false;
        return;
    }
    const qsizetype dollar = line.lastIndexOf('$');
    // The line must start with ':' or ';', and its '$' must come exactly three characters from the
    // end, leaving two checksum digits. dollar > 1 also requires a non-empty body. For example,
    // ":0A0B$15" has '$' at 5 of 8 and passes.
    bool good = (line[0] == ':' || line[0] == ';') && dollar > 1 && dollar == line.size() - 3;
    if (good) {
        const int sum = RecordChecksum(line.mid(1, dollar - 1));
        // The two checksum digits run through the same routine, which yields their byte value. For
        // ":0A0B$15" both sides come to 21.
        const int check = RecordChecksum(line.mid(dollar + 1));
        good = sum >= 0 && check == sum;
    }
    if (good) {
        ++counters_.goodRecords;
        reloadRecords_ << QString::fromLatin1(line);
        return;
    }
    ++counters_.badRecords;
    // One bad record makes the whole reload fail at "&", but later records are still read and
    // checked.
    reloadBad_ = true;
    send(QByteArray(kError) + "\r\n");
}

// ---- Sending --------------------------------------------------------------------------------

// The lines of an answer, each ending CR LF, and then the prompt.
void TSimAc256Panel::answer(const QStringList& lines, bool withPrompt) {
    // Noise goes only between lines, never before the first or after the last.
    bool first = true;
    for (const QString& line : lines) {
        if (noisy && !first) {
            sendNoise();
        }
        first = false;
        // Each line is cut to 80 columns and has its control characters replaced, so a stored
        // value cannot break the line layout.
        send(Fit(line, kLineWidth) + "\r\n");
    }
    if (withPrompt) {
        send(kPrompt);
    }
}

void TSimAc256Panel::injectAlarm(const QString& text) {
    // A silent panel drops the alarm without counting it.
    if (silent) {
        return;
    }
    ++counters_.alarmsInjected;
    const QByteArray body = Fit(text, kLineWidth);
    const char before = tx_->byteBeforeInsert();
    // CR LF is put first only when the byte before the insertion point is neither LF nor 0.
    const QByteArray lead = before == '\n' || before == 0 ? QByteArray() : QByteArray("\r\n");
    // The text splits into thirds by length: a 30-character body gives pieces of 10, 10 and 10
    // characters, with the CR LF added to the last.
    const qsizetype a = body.size() / 3;
    const qsizetype b = 2 * body.size() / 3;
    tx_->insert({{lead + body.left(a), 0},
                 {body.mid(a, b - a), kAlarmPieceGapMs},
                 {body.mid(b) + "\r\n", kAlarmPieceGapMs}});
}

void TSimAc256Panel::sendNoise() {
    // noiseTurn_ cycles through the four bursts in turn, one per gap between lines.
    send(kNoise[noiseTurn_++ % 4]);
}

// All answer and echo bytes go through the paced transmitter queue.
void TSimAc256Panel::send(const QByteArray& bytes) {
    if (silent) {
        return;
    }
    tx_->send(bytes);
}

// Flow-control bytes skip the transmitter and go out at once, ahead of any paced output still
// queued.
void TSimAc256Panel::sendFlow(char c) {
    if (!silent) {
        emitBytes(QByteArray(1, c));
    }
}

void TSimAc256Panel::emitBytes(const QByteArray& bytes) {
    if (keepLogs_) {
        sentLog_ += bytes;
    }
    // A port takes precedence over the send function. When the port is closed the bytes are
    // dropped, though they still reach sentLog.
    if (port_ != nullptr) {
        if (port_->isOpen()) {
            port_->write(bytes);
        }
    } else if (send_) {
        send_(bytes);
    }
}

// ---- Behind a modem -------------------------------------------------------------------------

std::unique_ptr<TSimAc256Panel> AttachAc256Panel(TSimModem& modem, const QString& number,
                                                 QObject* parent) {
    // Both callbacks hold QPointers, so a deleted modem or panel turns them into no-ops and they
    // never reach a dangling object.
    QPointer<TSimModem> modemRef(&modem);
    auto panel = std::make_unique<TSimAc256Panel>(
        [modemRef](const QByteArray& data) {
            if (modemRef) {
                modemRef->sendFromRemote(data);
            }
        },
        parent);
    QPointer<TSimAc256Panel> panelRef(panel.get());
    TSimCallee callee;
    callee.onConnect = [panelRef] {
        if (panelRef) {
            panelRef->resetLine();
        }
    };
    callee.onData = [panelRef](const QByteArray& data) {
        if (panelRef) {
            panelRef->feed(data);
        }
    };
    // A hang-up resets the line just as a new call does, so the next caller starts logged off.
    callee.onHangUp = callee.onConnect;
    modem.addNumber(number, std::move(callee));
    return panel;
}

} // namespace vnt::sim
