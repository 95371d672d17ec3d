/*
 * Simulates the terminal of an Infinity panel. Bytes arrive through feed, from the port's
 * dataAvailable signal or from the caller, and collect in input_. process and nextKey turn them
 * into keys, and handleKey dispatches each key by the screen state in state_. Enter hands the line
 * to runDelayed, which sets busy_ so no further key is taken until the answer has run after the
 * answer delay; process then resumes with whatever input is still queued. Answers draw VT100
 * screens through send into the paced transmitter tx_, which hands bytes to emitBytes and from
 * there to the port or the send function. LOAD and SAVE switch to line-by-line reload parsing and
 * memory-image dumping, and a telnet filter and a modem attachment let the same panel sit behind a
 * socket or a simulated dial-up line.
 */
#include "SimInfinityPanel.h"

#include "Clock.h"
#include "ComPort.h"
#include "Logging.h"
#include "SimModem.h"

#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

namespace vnt::sim {

namespace {

constexpr char kEsc = '\x1B';
constexpr char kXon = '\x11';
constexpr char kXoff = '\x13';
constexpr char kCtrlZ = '\x1A';
constexpr int kInner = 78;          // columns inside the borders
constexpr int kPromptColumn = 4;    // where typed text starts on row 21
constexpr int kMaxEchoColumn = 79;  // typed text is echoed up to here
constexpr int kQuickListFields = 4; // per row
constexpr int kQuickListPage = 60;  // items per page
constexpr int kQuickListValue = 13; // characters of a value in a field
constexpr int kTrendFields = 6;     // per row
constexpr int kTrendSamples = 90;   // rows 6..20
constexpr int kTrendValue = 10;     // characters of a value in a field
// A schedule array holds this many items plus item 0; a reload is accepted only when its Size line
// says exactly this number.
constexpr int kScheduleItems = 168;
constexpr int kAlarmPieceGapMs = 3; // between the pieces of an injected alarm
// An escape sequence that grows past this many bytes without a final byte is abandoned in nextKey,
// and the bytes after it count as ordinary input.
constexpr int kMaxEscape = 16;
constexpr int kLoneEscMs = 50; // an ESC not followed by more within this is a key of its own

// Error answers: the command handlers put one of these in the window as a single line in place of
// a result.
const char* const kNoSuchItem = "No item with that name exists";
const char* const kBadArgument = "Used an incorrect function argument";
const char* const kNoAttribute = "Attribute does not apply to the item type";
const char* const kBadPath = "Incorrect path name";

// Junk for noisy mode: printable and control characters, none of "{", ESC, XON, XOFF, ENQ,
// CR, LF, BS, TAB.
const QByteArray kNoise[] = {
    QByteArray("\x07~?!", 4),
    QByteArray("%&\x00*", 4),
    QByteArray("\x01#=\x7F", 4),
    QByteArray(";;\x02.", 4),
};

// Month names for ParsePanelDate, matched without regard to case; the index plus one is the month
// number.
const char* const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};

// VT100 cursor position, 1-based: Cup(21, 4) gives ESC [ 2 1 ; 4 H.
QByteArray Cup(int row, int column) {
    return QByteArray("\x1B[") + QByteArray::number(row) + ';' + QByteArray::number(column) + 'H';
}

// A border character: line drawing 'x', back to ASCII at once.
const QByteArray kBorder("\x1B(0x\x1B(B");
// ESC [ r resets the scrolling region to the whole screen before the erase, so a new screen drawn
// after the command window's rows 4..20 region is not confined to it.
const QByteArray kClearScreen("\x1B[r\x1B[2J");
const QByteArray kEraseRight("\x1B[K");

// Narrows to one byte per character, the form every screen text is sent in.
QByteArray Latin(const QString& text) {
    return text.toLatin1();
}

// The text cut to `width` columns, control characters shown as '?' so a value can never move
// the cursor.
QByteArray Fit(const QString& text, int width) {
    // Cut before the conversion, so width counts characters: Fit("AB\tC", 3) gives "AB?".
    QByteArray out = Latin(text.left(width));
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            c = '?';
        }
    }
    return out;
}

// NaN is how an unset item is stored (schedule items 129..160 in the demo), shown as NOT SET;
// other values get up to 10 significant digits, so 700 prints as "700" and 12.50 as "12.5".
QString Short(double v) {
    if (std::isnan(v)) {
        return QStringLiteral("NOT SET");
    }
    return QString::number(v, 'g', 10);
}

// The short form cut to `width` characters by giving up digits, never by cutting the text.
QString FitNumber(double v, int width) {
    // Drops significant digits until the text fits: -0.000123456789 at width 10 goes from 15
    // characters at 10 digits down to "-0.0001235" at 4 digits.
    for (int digits = 10; digits > 1; --digits) {
        const QString text = QString::number(v, 'g', digits);
        if (text.size() <= width) {
            return text;
        }
    }
    // Last resort: one significant digit, then cut to width if even that is too long.
    return QString::number(v, 'g', 1).left(width);
}

bool ParseNumber(const QString& text, double* value) {
    static const QRegularExpression number(QStringLiteral("^[-+]?(\\d+\\.?\\d*|\\.\\d+)$"));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch()) {
        return false;
    }
    bool ok = false;
    *value = t.toDouble(&ok);
    return ok;
}

// C locale so the month names are English whatever the system locale, matching kMonths for the
// round trip through ParsePanelDate.
QString PanelDate(const QDateTime& t) {
    return QLocale::c().toString(t, QStringLiteral("MMMM d yyyy HH:mm:ss"));
}

// "April 5 2004 14:03:09"; invalid when anything does not parse or does not exist.
QDateTime ParsePanelDate(const QString& text) {
    // simplified collapses runs of whitespace, so "April  5 2004 14:03:09" still splits into
    // exactly four parts.
    const QStringList parts = text.simplified().split(QLatin1Char(' '));
    if (parts.size() != 4) {
        return {};
    }
    int month = 0;
    for (int m = 0; m < 12; ++m) {
        if (parts[0].compare(QLatin1String(kMonths[m]), Qt::CaseInsensitive) == 0) {
            month = m + 1;
        }
    }
    bool okDay = false;
    bool okYear = false;
    const int day = parts[1].toInt(&okDay);
    const int year = parts[2].toInt(&okYear);
    const QStringList hms = parts[3].split(QLatin1Char(':'));
    if (month == 0 || !okDay || !okYear || hms.size() != 3) {
        return {};
    }
    int fields[3] = {};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        fields[i] = hms[i].toInt(&ok);
        if (!ok) {
            return {};
        }
    }
    // QDate and QTime reject dates that do not exist: "February 30 2004" or an hour of 25 gives an
    // invalid result.
    const QDate date(year, month, day);
    const QTime time(fields[0], fields[1], fields[2]);
    if (!date.isValid() || !time.isValid()) {
        return {};
    }
    return QDateTime(date, time);
}

// A linear scan that returns the mapped value of the first key equal to name without regard to
// case, in map order; the pointer is const when the map is.
template <typename Map>
auto FindNoCase(Map& map, const QString& name) -> decltype(&map.begin()->second) {
    for (auto& [key, value] : map) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return &value;
        }
    }
    return nullptr;
}

} // namespace

// ---- Construction ---------------------------------------------------------------------------

TSimInfinityPanel::TSimInfinityPanel(TComPort* port, QObject* parent)
    : QObject(parent), port_(port) {
    // The port variant reads by itself through the dataAvailable signal.
    init();
    connect(port_, &TComPort::dataAvailable, this, &TSimInfinityPanel::feed);
}

// Nothing is connected here: input reaches this variant only by explicit feed calls.
TSimInfinityPanel::TSimInfinityPanel(TSendFunction send, QObject* parent)
    : QObject(parent), send_(std::move(send)) {
    init();
}

TSimInfinityPanel::~TSimInfinityPanel() = default;

void TSimInfinityPanel::init() {
    // Runs the answer scheduled by runDelayed. busy_ is cleared first so the action and the
    // process call after it can take keys again; the action is moved out before it runs so that if
    // it calls runDelayed, the new action is not wiped afterwards.
    actionTimer_ = std::make_unique<Timer>([this] {
        busy_ = false;
        auto action = std::move(action_);
        action_ = nullptr;
        if (action) {
            action();
        }
        process();
    });
    actionTimer_->setSingleShot(true);
    // Fires kLoneEscMs after process left an escape sequence open; escState_ 1 means only the ESC
    // itself was seen. In every state the partial sequence is dropped.
    escTimer_ = std::make_unique<Timer>([this] {
        const bool lone = escState_ == 1;
        escState_ = 0;
        escSeq_.clear();
        // Nothing followed the ESC: a lone ESC, the key that ends a reload or a save.
        if (lone && (state_ == State::Reload || state_ == State::Save) && !busy_) {
            handleKey(Key::Escape, 0);
            process();
        }
    });
    escTimer_->setSingleShot(true);
    // All screen output goes through tx_, which paces it and delivers it to emitBytes.
    tx_ = std::make_unique<TSimPanelTransmitter>([this](const QByteArray& b) { emitBytes(b); });
    // Ends the hold that Enter starts when xoffHoldMs is set: XON goes out and held_ clears.
    xonTimer_ = std::make_unique<Timer>([this] {
        held_ = false;
        sendFlow(kXon);
    });
    xonTimer_->setSingleShot(true);
}

QString TSimInfinityPanel::AlarmText(char type, int priority, const QString& text,
                                     const QString& tag) {
    // AlarmText('A', 1, "High supply air temperature", "DAT") gives "{A1High supply air
    // temperature <DAT>}"; with an empty tag there is no " <...>" part.
    QString out = QStringLiteral("{") + QLatin1Char(type) + QString::number(priority) + text;
    if (!tag.isEmpty()) {
        out += QStringLiteral(" <") + tag + QLatin1Char('>');
    }
    return out + QLatin1Char('}');
}

TSimAndoverPoint* TSimInfinityPanel::findPoint(const QString& name) {
    return FindNoCase(points, name);
}

// Schedules are keyed by a (panel, schedule) pair, and both halves are compared without regard to
// case.
std::vector<double>* TSimInfinityPanel::findSchedule(const QString& panel,
                                                     const QString& schedule) {
    for (auto& [key, values] : schedules) {
        if (key.first.compare(panel, Qt::CaseInsensitive) == 0 &&
            key.second.compare(schedule, Qt::CaseInsensitive) == 0) {
            return &values;
        }
    }
    return nullptr;
}

QDateTime TSimInfinityPanel::panelTime() const {
    // The panel clock is the shared clock's local time plus an offset, so setting Time moves only
    // timeOffsetSecs.
    return Clock::instance().localTime().addSecs(timeOffsetSecs);
}

void TSimInfinityPanel::setPanelTime(const QDateTime& time) {
    QDateTime now = Clock::instance().localTime();
    // now is cut to whole seconds so the offset comes out exact: at 10:00:00.700, setting 10:05:00
    // gives 300 seconds, where secsTo on the untruncated time would give 299.
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    timeOffsetSecs = now.secsTo(time);
}

// Uses panelName as the schedule's panel key and in the memory image, so panelName must be set
// before this is called.
void TSimInfinityPanel::addDemoContent() {
    points[QStringLiteral("AHU1")] = {QStringLiteral("On"), QString(), true};
    points[QStringLiteral("AHU2")] = {QStringLiteral("Off"), QString(), true};
    points[QStringLiteral("DAT")] = {QStringLiteral("12.5"), QStringLiteral("DEG F"), true};
    points[QStringLiteral("OAT")] = {QStringLiteral("41.2"), QStringLiteral("DEG F"), true};
    quickLists[QStringLiteral("AHU")] = {{1, QStringLiteral("AHU1")},
                                         {2, QStringLiteral("AHU2")},
                                         {3, QStringLiteral("DAT")},
                                         {4, QStringLiteral("OAT")}};
    // 169 entries: item 0 and items 1..168, all 9999 to begin with. Item 0 plays the part a reload
    // fills from its Value line (1 for On).
    std::vector<double> schedule(kScheduleItems + 1, 9999);
    schedule[0] = 1;
    // Items 1+4d and 2+4d for d = 0..4: items 1 and 2 for the first day, items 17 and 18 for the
    // last.
    for (int day = 0; day < 5; ++day) {
        schedule[static_cast<std::size_t>(1 + day * 4)] = 700;
        schedule[static_cast<std::size_t>(2 + day * 4)] = 1800;
    }
    // Items 129..160 are left unset (shown NOT SET); items 161..168 are zero.
    for (int n = 129; n <= 160; ++n) {
        schedule[static_cast<std::size_t>(n)] = std::numeric_limits<double>::quiet_NaN();
    }
    for (int n = 161; n <= kScheduleItems; ++n) {
        schedule[static_cast<std::size_t>(n)] = 0;
    }
    schedules[{panelName, QStringLiteral("SCHED1")}] = schedule;
    TSimTrendLog log;
    // The trend starts at the top of the current panel hour: 40 samples, 900 seconds apart,
    // cycling 55.0 to 58.5 in steps of 0.5.
    QDateTime start = panelTime();
    start.setTime(QTime(start.time().hour(), 0, 0));
    log.start = start;
    log.intervalSecs = 900;
    for (int d = 0; d < 40; ++d) {
        log.values.push_back(55.0 + (d % 8) * 0.5);
    }
    trendLogs[QStringLiteral("DATLOG")] = log;
    pendingAlarms << AlarmText('A', 1, QStringLiteral("High supply air temperature"),
                               QStringLiteral("DAT"))
                  << AlarmText('M', 2, QStringLiteral("Filter dirty"), QStringLiteral("AHU1"));
    // What SAVE dumps: the panel with one program.
    memoryImage = MemoryImage(
        {QStringLiteral("BeginController : ") + panelName, QStringLiteral("Object : AHUPROG"),
         QStringLiteral("Type : Program"), QStringLiteral("  If DAT > 60 Then AHU1 = On"),
         QStringLiteral("  If OAT < 35 Then AHU2 = Off"), QStringLiteral("EndObject"),
         QStringLiteral("EndController"), QStringLiteral("EndOfReload")});
}

void TSimInfinityPanel::resetLine() {
    // Drops everything that belongs to the line: screen state, half-read input and escape state,
    // the pending answer, queued output and any XOFF hold. Points, schedules, pending alarms, logs
    // and counters stay.
    state_ = State::LoggedOff;
    input_.clear();
    escState_ = 0;
    escSeq_.clear();
    escTimer_->stop();
    line_.clear();
    busy_ = false;
    action_ = nullptr;
    // With busy_ false and the timer stopped, an answer that was due is never given.
    actionTimer_->stop();
    tx_->clear();
    xonTimer_->stop();
    held_ = false;
}

void TSimInfinityPanel::clearLogs() {
    // Logs and counters only; panel content and line state are untouched.
    byteLog_.clear();
    sentLog_.clear();
    lines_.clear();
    counters_ = {};
}

qsizetype TSimInfinityPanel::pendingOutput() const {
    return tx_->pending();
}

// ---- Input ----------------------------------------------------------------------------------

void TSimInfinityPanel::feed(const QByteArray& data) {
    // Empty input is ignored. For any other input, the byte log, the held counter and the received
    // signal all run even when silent, so a silent panel still records what reached it.
    if (data.isEmpty()) {
        return;
    }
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
    input_ += data;
    process();
}

void TSimInfinityPanel::process() {
    Key key = Key::Char;
    char c = 0;
    // Any new call cancels a pending lone-ESC decision: the bytes just fed decide what the ESC
    // was.
    escTimer_->stop();
    // Stops as soon as an answer is scheduled; input left in input_ waits until the action timer
    // calls process again.
    while (!busy_ && nextKey(&key, &c)) {
        handleKey(key, c);
    }
    // An escape sequence cut short stays open only briefly: a lone ESC (the driver's way out of
    // a failed reload) must not swallow the first character of the next command.
    if (!busy_ && escState_ != 0) {
        escTimer_->start(kLoneEscMs);
    }
}

// The next key of the input: escape sequences are collected whole (PF4 is ESC O S; others are
// dropped); XON and XOFF are dropped. While reloading or saving, a lone ESC (one that no "O" or
// "[" follows at once) is a key: it ends the reload or the save; PF4 and the other sequences
// are not.
bool TSimInfinityPanel::nextKey(Key* key, char* c) {
    // One byte at a time. XON and XOFF are dropped wherever they appear, even inside an escape
    // sequence.
    while (!input_.isEmpty()) {
        const char b = input_[0];
        input_.remove(0, 1);
        if (b == kXon || b == kXoff) {
            continue;
        }
        if (escState_ == 1) {
            if (b == 'O' || b == '[') {
                escState_ = 2;
                escSeq_ = QByteArray(1, b);
                continue;
            }
            escState_ = 0; // a lone ESC: the byte after it counts on its own
            if (state_ == State::Reload || state_ == State::Save) {
                // Pushed back so the byte after the lone ESC is read again as a key of its own on
                // the next call; in the other states the lone ESC is dropped and this byte falls
                // through to the checks below.
                input_.prepend(b);
                *key = Key::Escape;
                return true;
            }
        } else if (escState_ == 2) {
            // escSeq_ starts with 'O' or '['; a byte in 0x40..0x7E ends the sequence. "OS" is PF4;
            // any other, such as ESC [ A, ends and is dropped.
            escSeq_ += b;
            const auto u = static_cast<unsigned char>(b);
            if (u >= 0x40 && u <= 0x7E) {
                escState_ = 0;
                if (escSeq_ == "OS") {
                    *key = Key::Pf4;
                    return true;
                }
            } else if (escSeq_.size() > kMaxEscape) {
                escState_ = 0;
            }
            continue;
        }
        const auto u = static_cast<unsigned char>(b);
        if (b == kEsc) {
            escState_ = 1;
            continue;
        }
        // Only CR is Enter; LF is below 0x20 and is dropped like the other control bytes.
        if (b == '\r') {
            *key = Key::Enter;
            return true;
        }
        if (b == kCtrlZ) {
            *key = Key::CtrlZ;
            return true;
        }
        if (b == '\b' || u == 0x7F) {
            *key = Key::Backspace;
            return true;
        }
        // Printable ASCII and 0xA0 and above; TAB, LF, 0x80..0x9F and the remaining control bytes
        // are dropped without a key.
        if ((u >= 0x20 && u < 0x7F) || u >= 0xA0) {
            *key = Key::Char;
            *c = b;
            return true;
        }
    }
    return false;
}

// One answer at a time: busy_ halts the key loop until the action runs. A negative delay runs as
// zero.
void TSimInfinityPanel::runDelayed(int delayMs, std::function<void()> action) {
    busy_ = true;
    action_ = std::move(action);
    actionTimer_->start(std::max(0, delayMs));
}

bool TSimInfinityPanel::handleKey(Key key, char c) {
    // A nonzero lateMs replaces the configured answer delay for every answer.
    const int delay = lateMs > 0 ? lateMs : answerDelayMs_;
    if (key == Key::Enter) {
        // Enter takes the collected line in every state, so text typed while logged off or in
        // Ready is simply discarded by handleLine.
        const QByteArray line = line_;
        line_.clear();
        if (keepLogs_) {
            lines_.append(line);
        }
        int lineDelay = delay;
        // Sends XOFF once per hold and restarts the XON timer on every Enter. The answer waits
        // past the hold: with a 30 ms answer delay and a 500 ms hold, XON comes at 500 ms and the
        // answer at 530 ms.
        if (xoffHoldMs > 0) {
            if (!held_) {
                held_ = true;
                ++counters_.xoffsSent;
                sendFlow(kXoff);
            }
            xonTimer_->start(xoffHoldMs);
            lineDelay += xoffHoldMs;
        }
        // Reload lines are parsed at once, not after a delay, so a dump can stream in without
        // waiting on answers; only the final message is delayed.
        if (state_ == State::Reload) {
            reloadLine(line);
            return true;
        }
        if (state_ == State::Save) {
            // In Save, the first Enter starts the dump of memoryImage; later Enters do nothing
            // until ESC ends the save.
            if (!saveDumping_) {
                saveDumping_ = true;
                runDelayed(lineDelay, [this] { send(memoryImage); });
            }
            return true;
        }
        runDelayed(lineDelay, [this, line] { handleLine(line); });
        return true;
    }
    switch (state_) {
    case State::LoggedOff:
        if (key == Key::CtrlZ) {
            runDelayed(delay, [this] { drawLogon(false); });
        } else if (key == Key::Char) {
            line_ += c;
        }
        break;
    case State::Logon:
        if (key == Key::CtrlZ) {
            runDelayed(delay, [this] { drawLogon(false); });
        } else if (key == Key::Char) {
            line_ += c;
            // The user name is echoed from row 10, column 31, moving there on the first character;
            // the password is never echoed.
            if (!logonPassword_) {
                if (!fieldStarted_) {
                    fieldStarted_ = true;
                    send(Cup(10, 31));
                }
                send(QByteArray(1, c));
            }
        } else if (key == Key::Backspace && !line_.isEmpty()) {
            line_.chop(1);
            if (!logonPassword_) {
                send("\b \b");
            }
        }
        break;
    case State::Ready:
        if (key == Key::Pf4) {
            runDelayed(delay, [this] { drawCommandWindow(); });
        } else if (key == Key::Char) {
            line_ += c;
        }
        break;
    case State::Command:
        if (key == Key::Pf4) {
            runDelayed(delay, [this] { drawTopMenu(); });
        } else if (key == Key::Char) {
            line_ += c;
            // Echo stops after column 79 so typing never overwrites the border at column 80, while
            // the line itself keeps growing. From column 4, that is 76 characters.
            if (echoColumn_ <= kMaxEchoColumn) {
                ++echoColumn_;
                send(QByteArray(1, c));
            }
        } else if (key == Key::Backspace && !line_.isEmpty()) {
            // Only what was echoed is taken off the screen.
            if (line_.size() <= kMaxEchoColumn - kPromptColumn + 1 && echoColumn_ > kPromptColumn) {
                --echoColumn_;
                send("\b \b");
            }
            line_.chop(1);
        }
        break;
    case State::TopMenu:
        if (key == Key::Pf4) {
            runDelayed(delay, [this] { drawCommandWindow(); });
        } else if (key == Key::Char) {
            line_ += c;
        }
        break;
    case State::Save:
        // While saving, only ESC counts; other keys are ignored.
        if (key == Key::Escape) {
            runDelayed(delay, [this] { endSave(); });
        }
        break;
    case State::Reload:
        if (key == Key::Escape) {
            ++counters_.reloadAborts;
            runDelayed(delay, [this] { endReload(QStringLiteral("Reload aborted")); });
        } else if (key == Key::Char) {
            line_ += c;
        } else if (key == Key::Backspace) {
            line_.chop(1);
        }
        break;
    }
    return true;
}

// Runs after the answer delay. In Logon, the first Enter stores the user name and moves the cursor
// to the password field; the second tries to log on. In TopMenu, a line starting with L logs off
// and any other line is ignored.
void TSimInfinityPanel::handleLine(const QByteArray& line) {
    const QString text = QString::fromLatin1(line);
    switch (state_) {
    case State::Logon:
        if (!logonPassword_) {
            logonUser_ = text;
            logonPassword_ = true;
            send(Cup(12, 31));
        } else {
            logon(logonUser_, text);
        }
        break;
    case State::Command:
        runCommand(text);
        break;
    case State::TopMenu:
        if (text.trimmed().startsWith(QLatin1Char('L'), Qt::CaseInsensitive)) {
            showBanner();
        }
        break;
    case State::LoggedOff:
    case State::Ready:
    case State::Reload:
    case State::Save:
        break;
    }
}

void TSimInfinityPanel::logon(const QString& user, const QString& pass) {
    logonPassword_ = false;
    // User name compared without regard to case, password exactly; rejectLogon refuses even
    // correct credentials.
    if (!rejectLogon && user.compare(userName, Qt::CaseInsensitive) == 0 && pass == password) {
        ++counters_.logons;
        qCInfo(lcAndover) << "simulated Infinity panel: logged on";
        // Ready shows "R>" but takes no commands: only PF4 opens the command window.
        state_ = State::Ready;
        send(kClearScreen + Cup(1, 1) + "Logged on as " + Fit(user, kInner) + "\r\nR>");
        return;
    }
    ++counters_.failedLogons;
    qCInfo(lcAndover) << "simulated Infinity panel: logon refused";
    // The logon screen is redrawn with the message, and the next line is read as a user name
    // again.
    drawLogon(true);
}

// ---- Commands -------------------------------------------------------------------------------

void TSimInfinityPanel::runCommand(const QString& command) {
    ++counters_.commands;
    // The command is echoed into the window before its answer, as typed.
    windowLines({QStringLiteral("R>") + command});
    const QString text = command.trimmed();
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    // The verb is the first word uppercased. Verbs are tested before the '=' check, so "P X=1" is
    // a print and "SAVE" alone falls through to the bad-path answer.
    const QString verb = (space < 0 ? text : text.left(space)).toUpper();
    const QString rest = space < 0 ? QString() : text.mid(space + 1).trimmed();
    const QString upper = text.toUpper();

    if (text.isEmpty()) {
        prompt();
    } else if (verb == QLatin1String("P") || verb == QLatin1String("PRINT")) {
        windowLines(printCommand(rest));
        prompt();
    } else if ((verb == QLatin1String("ENABLE") || verb == QLatin1String("DISABLE")) &&
               !rest.isEmpty() && !rest.contains(QLatin1Char(' '))) {
        TSimAndoverPoint* p = findPoint(rest);
        if (p != nullptr) {
            p->enabled = verb == QLatin1String("ENABLE");
        } else if (rest.compare(QLatin1String("Time"), Qt::CaseInsensitive) == 0 ||
                   rest.compare(QLatin1String("Scan"), Qt::CaseInsensitive) == 0) {
            windowLines({QLatin1String(kNoAttribute)});
        } else {
            windowLines({QLatin1String(kNoSuchItem)});
        }
        prompt();
    } else if (upper == QLatin1String("LOGOUT")) {
        showBanner();
    } else if (verb.startsWith(QLatin1String("QL_"))) {
        // "QL_AHU 2" gives list "AHU" and page "2".
        quickListCommand(verb.mid(3), rest);
    } else if (upper.startsWith(QLatin1String("SCHDUMP(")) && upper.endsWith(QLatin1Char(')'))) {
        // Cuts "SCHDUMP(" and ")" from the text as typed, keeping its case: "SchDump(PANEL1
        // SCHED1)" gives "PANEL1 SCHED1".
        scheduleCommand(text.mid(8, text.size() - 9));
    } else if (upper.startsWith(QLatin1String("TRENDDUMP(")) && upper.endsWith(QLatin1Char(')'))) {
        trendCommand(text.mid(10, text.size() - 11).trimmed());
    } else if (upper == QLatin1String("VNTALARMPRINT")) {
        // Copied and cleared first, so each pending alarm is reported once, whatever the number of
        // VNTALARMPRINT commands.
        const QStringList alarms = pendingAlarms;
        pendingAlarms.clear();
        windowLines(alarms);
        prompt();
    } else if (verb == QLatin1String("SAVE") && !rest.isEmpty()) {
        // No prompt: the panel waits for Enter to dump and for ESC to finish.
        lastSaveObject = rest;
        state_ = State::Save;
        saveDumping_ = false;
        windowLines({QStringLiteral("Save ") + rest + QStringLiteral(" [<ESC> to abort]")});
    } else if (verb == QLatin1String("CD") && !rest.isEmpty() && !rest.contains(QLatin1Char(' '))) {
        currentPanel = rest;
        prompt();
    } else if (verb == QLatin1String("LOAD")) {
        // Every piece of reload state is reset here, so an earlier failed or aborted reload leaves
        // nothing behind.
        reloadRaw_.clear();
        state_ = State::Reload;
        reloadLineNo_ = 0;
        reloadStep_ = 0;
        reloadFailed_ = false;
        reloadOther_ = false;
        reloadText_.clear();
        reloadValues_.clear();
        windowLines({QStringLiteral("Reload [<ESC> to abort]")});
    } else if (text.contains(QLatin1Char('='))) {
        // The name is everything before the first '=': "DAT = 20" gives name "DAT" and value "20".
        const qsizetype eq = text.indexOf(QLatin1Char('='));
        const QString name = text.left(eq).trimmed();
        if (name.isEmpty() || name.contains(QLatin1Char(' '))) {
            windowLines({QLatin1String(kBadPath)});
        } else {
            windowLines(assignCommand(name, text.mid(eq + 1).trimmed()));
        }
        prompt();
    } else {
        windowLines({QLatin1String(kBadPath)});
        prompt();
    }
}

QStringList TSimInfinityPanel::printCommand(const QString& args) {
    if (args.isEmpty()) {
        return {QLatin1String(kBadPath)};
    }
    const QChar first = args.at(0);
    if (first.isDigit() || first == QLatin1Char('-') || first == QLatin1Char('+') ||
        first == QLatin1Char('.')) {
        // A list of numbers echoed back: "P 1.50,2" answers "1.5 2"; one bad part makes the whole
        // answer a bad argument.
        QStringList numbers;
        for (const QString& part : args.split(QLatin1Char(','))) {
            double v = 0;
            if (!ParseNumber(part, &v)) {
                return {QLatin1String(kBadArgument)};
            }
            numbers << Short(v);
        }
        return {numbers.join(QLatin1Char(' '))};
    }
    // args comes trimmed and non-empty from runCommand, so words has at least one entry.
    const QStringList words = args.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString& name = words[0];
    const bool isTime = name.compare(QLatin1String("Time"), Qt::CaseInsensitive) == 0;
    const bool isScan = name.compare(QLatin1String("Scan"), Qt::CaseInsensitive) == 0;
    const TSimAndoverPoint* p = findPoint(name);
    if (p == nullptr && !isTime && !isScan) {
        return {QLatin1String(kNoSuchItem)};
    }
    // "P DAT State" answers with the enabled flag; Time and Scan have no such attribute.
    if (words.size() == 2 && words[1].compare(QLatin1String("State"), Qt::CaseInsensitive) == 0) {
        if (p == nullptr) {
            return {QLatin1String(kNoAttribute)};
        }
        return {p->enabled ? QStringLiteral("State = Enabled")
                           : QStringLiteral("State = Disabled")};
    }
    if (words.size() != 1) {
        return {QLatin1String(kNoAttribute)};
    }
    if (isTime) {
        return {PanelDate(panelTime())};
    }
    if (isScan) {
        return {scanText};
    }
    // Finds the stored key so the answer uses its case: "P dat" prints "DAT = 12.5 DEG F"; an
    // empty value prints NOTSET.
    for (const auto& [stored, point] : points) {
        if (&point == p) {
            QString out = stored + QStringLiteral(" = ") +
                          (p->value.isEmpty() ? QStringLiteral("NOTSET") : p->value);
            if (!p->units.isEmpty()) {
                out += QLatin1Char(' ') + p->units;
            }
            return {out};
        }
    }
    return {QLatin1String(kNoSuchItem)};
}

QStringList TSimInfinityPanel::assignCommand(const QString& name, const QString& value) {
    if (name.compare(QLatin1String("Time"), Qt::CaseInsensitive) == 0) {
        static const QRegularExpression strToDate(
            QStringLiteral("^StrToDate\\(\\s*\"([^\"]*)\"\\s*\\)$"),
            QRegularExpression::CaseInsensitiveOption);
        // Time takes only StrToDate("April 5 2004 14:03:09"), with the date in the form
        // ParsePanelDate reads.
        const QRegularExpressionMatch m = strToDate.match(value);
        const QDateTime t = m.hasMatch() ? ParsePanelDate(m.captured(1)) : QDateTime();
        if (!t.isValid()) {
            return {QLatin1String(kBadArgument)};
        }
        setPanelTime(t);
        return {};
    }
    QString text = value;
    // Quotes are removed anywhere in the value, so DAT = "On" stores On. Success returns no lines,
    // and the caller only prompts.
    text.remove(QLatin1Char('"'));
    if (name.compare(QLatin1String("Scan"), Qt::CaseInsensitive) == 0) {
        scanText = text;
        return {};
    }
    TSimAndoverPoint* p = findPoint(name);
    if (p == nullptr) {
        return {QLatin1String(kNoSuchItem)};
    }
    p->value = text;
    return {};
}

void TSimInfinityPanel::quickListCommand(const QString& list, const QString& pageText) {
    const std::vector<std::pair<int, QString>>* items = FindNoCase(quickLists, list);
    // The header shows the list's stored name, not the case typed.
    QString listName = list;
    for (const auto& [key, value] : quickLists) {
        if (&value == items) {
            listName = key;
        }
    }
    if (items == nullptr) {
        windowLines({QLatin1String(kNoSuchItem)});
        prompt();
        return;
    }
    int last = 1;
    for (const auto& item : *items) {
        last = std::max(last, item.first);
    }
    // Pages cover the highest item number, at least 1, capped at 9: highest item 61 gives 2 pages,
    // and pages past 9 can never be shown.
    const int pages = std::min(9, (last + kQuickListPage - 1) / kQuickListPage);
    bool ok = true;
    const int page = pageText.isEmpty() ? 1 : pageText.toInt(&ok);
    if (!ok || page < 1 || page > pages) {
        windowLines({QLatin1String(kBadArgument)});
        prompt();
        return;
    }
    // Fifteen rows of 78 spaces. Item nn of the page goes to row (nn-1)/4 at column ((nn-1)%4)*19;
    // the field "[NN:value ]" is at most 19 characters, the width of its slot, and replace keeps
    // the row's length. Item 6 lands in row 1, column 19.
    std::vector<QString> rows(15, QString(kInner, QLatin1Char(' ')));
    for (const auto& [number, pointName] : *items) {
        const int nn = number - (page - 1) * kQuickListPage;
        if (nn < 1 || nn > kQuickListPage) {
            continue;
        }
        const TSimAndoverPoint* p = findPoint(pointName);
        const QString value =
            p == nullptr || p->value.isEmpty() ? QStringLiteral("NOTSET") : p->value;
        const QString field = QStringLiteral("[%1:%2 ]")
                                  .arg(nn, 2, 10, QLatin1Char('0'))
                                  .arg(value.left(kQuickListValue));
        QString& row = rows[static_cast<std::size_t>((nn - 1) / kQuickListFields)];
        row.replace(((nn - 1) % kQuickListFields) * 19, field.size(), field);
    }
    send(Cup(5, 1) + kBorder +
         Fit(QStringLiteral("[QL_%1:%2/%3]").arg(listName).arg(page).arg(pages), kInner) +
         kEraseRight + Cup(5, 80) + kBorder);
    for (int r = 0; r < 15; ++r) {
        if (noisy) {
            sendNoise();
        }
        const QString text = rows[static_cast<std::size_t>(r)];
        // Trailing spaces are left unsent; the erase-right clears the rest of the row.
        int end = static_cast<int>(text.size());
        while (end > 0 && text.at(end - 1) == QLatin1Char(' ')) {
            --end;
        }
        send(Cup(6 + r, 1) + kBorder + Fit(text.left(end), kInner) + kEraseRight + Cup(6 + r, 80) +
             kBorder);
    }
    prompt();
}

void TSimInfinityPanel::scheduleCommand(const QString& args) {
    // Exactly two words: panel and schedule names.
    const QStringList words = args.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() != 2) {
        windowLines({QLatin1String(kBadArgument)});
        prompt();
        return;
    }
    const std::vector<double>* values = findSchedule(words[0], words[1]);
    if (values == nullptr) {
        windowLines({QLatin1String(kNoSuchItem)});
        prompt();
        return;
    }
    auto drawRow = [this](int row, const QString& text) {
        send(Cup(row, 1) + kBorder + Fit(text, kInner) + kEraseRight + Cup(row, 80) + kBorder);
    };
    drawRow(5, QLatin1Char('[') + words[0] + QLatin1Char(' ') + words[1] + QLatin1Char(']'));
    drawRow(6, QString());
    // The counts add up to 169, items 0..168 over rows 7..20. Each value is followed by '@', and
    // items past the end of the array show NOT SET; Fit cuts a row longer than 78 characters.
    static const int kCounts[] = {15, 15, 15, 15, 15, 15, 15, 15, 9, 8, 8, 8, 8, 8};
    std::size_t k = 0;
    for (int r = 0; r < 14; ++r) {
        QString text;
        for (int i = 0; i < kCounts[r]; ++i, ++k) {
            const double v =
                k < values->size() ? (*values)[k] : std::numeric_limits<double>::quiet_NaN();
            text += Short(v) + QLatin1Char('@');
        }
        if (noisy) {
            sendNoise();
        }
        drawRow(7 + r, text);
    }
    // "[End]" goes into the blank row 6 only after all the rows have been drawn.
    send(Cup(6, 2) + "[End]");
    prompt();
}

void TSimInfinityPanel::trendCommand(const QString& object) {
    const TSimTrendLog* log = FindNoCase(trendLogs, object);
    QString name = object;
    for (const auto& [key, value] : trendLogs) {
        if (&value == log) {
            name = key;
        }
    }
    if (log == nullptr) {
        windowLines({QLatin1String(kNoSuchItem)});
        prompt();
        return;
    }
    auto drawRow = [this](int row, const QString& text) {
        send(Cup(row, 1) + kBorder + Fit(text, kInner) + kEraseRight + Cup(row, 80) + kBorder);
    };
    const int secs = std::max(0, log->intervalSecs);
    // Interval as days and h:m:s: 900 seconds gives "0 00:15:00". The header reads like
    // "[DATLOG][April 5 2004 14:00:00][0 00:15:00]".
    const QString interval = QStringLiteral("%1 %2:%3:%4")
                                 .arg(secs / 86400)
                                 .arg(secs % 86400 / 3600, 2, 10, QLatin1Char('0'))
                                 .arg(secs % 3600 / 60, 2, 10, QLatin1Char('0'))
                                 .arg(secs % 60, 2, 10, QLatin1Char('0'));
    drawRow(5, QLatin1Char('[') + name + QStringLiteral("][") + PanelDate(log->start) +
                   QStringLiteral("][") + interval + QLatin1Char(']'));
    // 15 rows of 6 fields hold 90 samples; missing samples show "[ ]", and the last row ends with
    // "[END]". Six fields of up to 12 characters plus "[END]" come to 77 characters.
    for (int r = 0; r < kTrendSamples / kTrendFields; ++r) {
        QString text;
        for (int i = 0; i < kTrendFields; ++i) {
            const auto d = static_cast<std::size_t>(r * kTrendFields + i);
            text +=
                d < log->values.size()
                    ? QLatin1Char('[') + FitNumber(log->values[d], kTrendValue) + QLatin1Char(']')
                    : QStringLiteral("[ ]");
        }
        if (r == kTrendSamples / kTrendFields - 1) {
            text += QStringLiteral("[END]");
        }
        if (noisy) {
            sendNoise();
        }
        drawRow(6 + r, text);
    }
    prompt();
}

// ---- Reload ---------------------------------------------------------------------------------

void TSimInfinityPanel::reloadLine(const QByteArray& raw) {
    // Every line is counted, blank ones too, so the number in an error answer is the line's
    // position in the dump.
    ++reloadLineNo_;
    const QString line = QString::fromLatin1(raw).trimmed();
    const QString upper = line.toUpper();
    // After an error, lines are swallowed until EndOfReload, which brings "Reload failed".
    if (reloadFailed_) {
        if (upper == QLatin1String("ENDOFRELOAD")) {
            runDelayed(lateMs > 0 ? lateMs : answerDelayMs_,
                       [this] { endReload(QStringLiteral("Reload failed")); });
        }
        return;
    }
    if (line.isEmpty()) {
        return;
    }
    // Raw lines are kept for the memory image, but only from the point where the reload is still
    // good and not blank.
    reloadRaw_.append(raw);
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    // Uppercased with spaces removed, so "Begin Controller : P1" gives key BEGINCONTROLLER and
    // value "P1".
    const QString key =
        (colon < 0 ? line : line.left(colon)).trimmed().toUpper().remove(QLatin1Char(' '));
    const QString value = colon < 0 ? QString() : line.mid(colon + 1).trimmed();
    bool good = false;
    if (reloadOther_) {
        // An object the panel keeps as text (a program): everything up to its EndObject.
        if (upper == QLatin1String("ENDOBJECT")) {
            reloadedObjects[{reloadPanel_, reloadObject_}] = reloadText_;
            reloadText_.clear();
            reloadOther_ = false;
            // After a text object, step 11 expects the next Object or EndController.
            reloadStep_ = 11;
        } else {
            reloadText_ << line;
        }
        return;
    }
    // Steps: 0 BeginController, 1 Object, 2 Type, 3 Format, 4 Size 168, 5 SetPoint, 6 Value, 7
    // Array, 8 items, 9 EndArray, 10 EndObject, 11 next Object or EndController, 12 next
    // BeginController or EndOfReload.
    switch (reloadStep_) {
    case 0:
        good = colon >= 0 && key == QLatin1String("BEGINCONTROLLER") && !value.isEmpty();
        reloadPanel_ = value;
        break;
    case 1:
        good = colon >= 0 && key == QLatin1String("OBJECT") && !value.isEmpty();
        reloadObject_ = value;
        break;
    case 2:
        good = colon >= 0 && key == QLatin1String("TYPE") && !value.isEmpty();
        // Any type other than Numeric is kept as text until its EndObject, with the Type line as
        // its first line.
        if (good && value.compare(QLatin1String("Numeric"), Qt::CaseInsensitive) != 0) {
            reloadOther_ = true;
            reloadText_ = QStringList{line};
            return;
        }
        break;
    case 3:
        good = colon >= 0 && key == QLatin1String("FORMAT");
        break;
    case 4:
        good = colon >= 0 && key == QLatin1String("SIZE") && value == QLatin1String("168");
        break;
    case 5:
        good = colon >= 0 && key == QLatin1String("SETPOINT") &&
               (value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 ||
                value.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0);
        break;
    case 6:
        good = colon >= 0 && key == QLatin1String("VALUE") &&
               (value.compare(QLatin1String("On"), Qt::CaseInsensitive) == 0 ||
                value.compare(QLatin1String("Off"), Qt::CaseInsensitive) == 0);
        reloadValueOn_ = value.compare(QLatin1String("On"), Qt::CaseInsensitive) == 0;
        break;
    case 7:
        good = colon >= 0 && key == QLatin1String("ARRAY") && value.isEmpty();
        // Item 0 comes from the Value line: On gives 1.0, Off gives 0.0.
        reloadValues_.assign(1, reloadValueOn_ ? 1.0 : 0.0);
        reloadNextItem_ = 1;
        break;
    case 8: {
        static const QRegularExpression item(QStringLiteral("^\\[(\\d+)\\]\\s*=\\s*(\\S+)$"));
        const QRegularExpressionMatch m = item.match(line);
        double v = 0;
        // Items must come in order from [1]: "[2] = 5" before "[1]" fails at that line.
        good = m.hasMatch() && m.captured(1).toInt() == reloadNextItem_ &&
               ParseNumber(m.captured(2), &v);
        if (good) {
            reloadValues_.push_back(v);
            // Stays on step 8 until item 168 is read, then falls through as good to step 9.
            if (++reloadNextItem_ <= kScheduleItems) {
                return; // stay on the array
            }
        }
        break;
    }
    case 9:
        good = upper == QLatin1String("ENDARRAY");
        break;
    case 10:
        good = upper == QLatin1String("ENDOBJECT");
        break;
    case 11:
        if (colon >= 0 && key == QLatin1String("OBJECT") && !value.isEmpty()) {
            reloadObject_ = value; // the next object of the controller
            reloadStep_ = 2;
            return;
        }
        good = upper == QLatin1String("ENDCONTROLLER");
        break;
    case 12:
        if (colon >= 0 && key == QLatin1String("BEGINCONTROLLER") && !value.isEmpty()) {
            reloadPanel_ = value; // the next controller
            reloadStep_ = 1;
            return;
        }
        good = upper == QLatin1String("ENDOFRELOAD");
        if (good) {
            ++counters_.reloads;
            {
                QStringList lines;
                for (const QByteArray& l : reloadRaw_) {
                    lines << QString::fromLatin1(l);
                }
                // The memory image becomes the raw lines of this reload, so a later SAVE returns
                // what was loaded.
                memoryImage = MemoryImage(lines);
            }
            // Kept only when a full numeric array was read, stored under the panel and object
            // names current at EndOfReload; an existing schedule with those names in any case is
            // replaced in place.
            if (reloadValues_.size() == kScheduleItems + 1) {
                std::vector<double>* existing = findSchedule(reloadPanel_, reloadObject_);
                if (existing != nullptr) {
                    *existing = reloadValues_;
                } else {
                    schedules[{reloadPanel_, reloadObject_}] = reloadValues_;
                }
            }
            runDelayed(lateMs > 0 ? lateMs : answerDelayMs_,
                       [this] { endReload(QStringLiteral("Reload complete")); });
            return;
        }
        break;
    default:
        break;
    }
    // The first mismatch marks the reload failed and prints its line number once; later lines are
    // only scanned for EndOfReload.
    if (!good) {
        reloadFailed_ = true;
        ++counters_.reloadErrors;
        windowLines({QStringLiteral("[[Error in line %1]]").arg(reloadLineNo_)});
        return;
    }
    ++reloadStep_;
}

QByteArray TSimInfinityPanel::MemoryImage(const QStringList& lines) {
    QByteArray image;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        image += lines.at(i).toLatin1();
        // CRLF between lines, CR alone after the last: {"A", "B"} gives "A\r\nB\r".
        image += i + 1 < lines.size() ? "\r\n" : "\r";
    }
    return image;
}

void TSimInfinityPanel::endSave() {
    // Counted as aborted when ESC came before an Enter started the dump, or while part of the dump
    // was still queued; that remainder is dropped.
    const bool aborted = !saveDumping_ || tx_->pending() > 0;
    if (aborted) {
        tx_->clear();
    }
    saveDumping_ = false;
    state_ = State::Command;
    windowLines({aborted ? QStringLiteral("Save aborted") : QStringLiteral("Save complete")});
    prompt();
}

void TSimInfinityPanel::endReload(const QString& text) {
    state_ = State::Command;
    windowLines({text});
    prompt();
}

// ---- Screens --------------------------------------------------------------------------------

void TSimInfinityPanel::showBanner() {
    // Back to LoggedOff: Ctrl-Z opens the logon screen.
    state_ = State::LoggedOff;
    line_.clear();
    send(kClearScreen + Cup(1, 1) + "Infinity controller " + Fit(panelName, 40) + Cup(3, 1) +
         "Logged off. Press Ctrl-Z to log on.");
}

// invalid adds the refusal message on row 20; the cursor is parked at row 24.
void TSimInfinityPanel::drawLogon(bool invalid) {
    state_ = State::Logon;
    logonPassword_ = false;
    fieldStarted_ = false;
    line_.clear();
    QByteArray screen = kClearScreen + Cup(1, 1) + "Infinity controller " + Fit(panelName, 40) +
                        Cup(10, 20) + "User Name:" + Cup(12, 20) + "Password:";
    if (invalid) {
        screen += Cup(20, 20) + "Invalid logon";
    }
    send(screen + Cup(24, 1));
}

void TSimInfinityPanel::drawCommandWindow() {
    state_ = State::Command;
    line_.clear();
    const QByteArray name = Fit(panelName, 20);
    send(kClearScreen + Cup(1, 2) + "Infinity controller " + name + Cup(2, 2) +
         "Command Window - " + name + " - " + name + " (" + Fit(userName, 16) + ")");
    // Line-drawing corners and horizontal lines on rows 3 and 22, side borders on rows 4..20.
    send(Cup(3, 1) + "\x1B(0l" + QByteArray(kInner, 'q') + "k\x1B(B");
    for (int row = 4; row <= 20; ++row) {
        send(Cup(row, 1) + kBorder + Cup(row, 80) + kBorder);
    }
    send(Cup(22, 1) + "\x1B(0m" + QByteArray(kInner, 'q') + "j\x1B(B");
    // The scrolling region 4..20 is set last, after every row has been drawn, so windowLines can
    // scroll the window without moving the frame or the prompt row.
    send("\x1B[4;20r");
    prompt();
}

void TSimInfinityPanel::drawTopMenu() {
    state_ = State::TopMenu;
    line_.clear();
    send(kClearScreen + Cup(3, 10) + "Main Menu  " + Fit(panelName, 40) + Cup(6, 10) +
         "W  Command Window (PF4)" + Cup(8, 10) + "L  Logoff" + Cup(1, 1));
}

// Lines scroll into the window at row 20, text from column 2, borders kept.
void TSimInfinityPanel::windowLines(const QStringList& lines) {
    // The LF at row 20 scrolls the region up one line, and the text and both borders are written
    // on the fresh row 20. Noise comes between lines, never before the first.
    bool first = true;
    for (const QString& line : lines) {
        if (noisy && !first) {
            sendNoise();
        }
        first = false;
        send(Cup(20, 1) + '\n' + kBorder + Fit(line, kInner) + Cup(20, 80) + kBorder);
    }
}

// Row 21 back to "R>" and the cursor to row 21, column 4: the prompt.
void TSimInfinityPanel::prompt() {
    // Typing echoes from column 4; handleKey counts echoColumn_ up from here.
    echoColumn_ = kPromptColumn;
    line_.clear();
    send(Cup(21, 1) + kBorder + "R>" + kEraseRight + Cup(21, 80) + kBorder + Cup(21, 4));
}

// ---- Sending --------------------------------------------------------------------------------

void TSimInfinityPanel::injectAlarm(const QString& text) {
    // Nothing is queued while silent.
    if (silent) {
        return;
    }
    ++counters_.alarmsInjected;
    const QByteArray body = Fit(text, 80);
    // Cut into thirds: a 36-byte body gives pieces 0..11, 12..23 and 24..35. The cursor is saved
    // with ESC 7, row 23 is cleared and written, and the cursor is restored with ESC 8 after the
    // last piece; the later pieces follow 3 ms apart.
    const qsizetype a = body.size() / 3;
    const qsizetype b = 2 * body.size() / 3;
    std::vector<TSimPanelTransmitter::TSegment> segments;
    segments.push_back({QByteArray("\x1B"
                                   "7") +
                            Cup(23, 1) + "\x1B[2K" + body.left(a),
                        0});
    segments.push_back({body.mid(a, b - a), kAlarmPieceGapMs});
    segments.push_back({body.mid(b) + "\x1B"
                                      "8",
                        kAlarmPieceGapMs});
    // In right after the segment being sent: never inside another segment's escape sequence.
    tx_->insert(std::move(segments));
}

void TSimInfinityPanel::sendNoise() {
    // Takes the four junk strings in turn on row 25, with the cursor saved and restored around
    // them.
    const QByteArray& junk = kNoise[noiseTurn_++ % 4];
    send(QByteArray("\x1B"
                    "7") +
         Cup(25, 1) + "\x1B[2K" + junk +
         "\x1B"
         "8");
}

// Silent drops all output; gapMs is passed to the transmitter with the bytes.
void TSimInfinityPanel::send(const QByteArray& bytes, int gapMs) {
    if (silent || bytes.isEmpty()) {
        return;
    }
    tx_->send(bytes, gapMs);
}

// XON and XOFF bypass tx_, so they go out at once, ahead of any queued screen output.
void TSimInfinityPanel::sendFlow(char c) {
    if (!silent) {
        emitBytes(QByteArray(1, c));
    }
}

// Logged even when the port is closed, in which case the bytes are dropped.
void TSimInfinityPanel::emitBytes(const QByteArray& bytes) {
    if (keepLogs_) {
        sentLog_ += bytes;
    }
    if (port_ != nullptr) {
        if (port_->isOpen()) {
            port_->write(bytes);
        }
    } else if (send_) {
        send_(bytes);
    }
}

// ---- Behind a modem -------------------------------------------------------------------------

std::unique_ptr<TSimInfinityPanel> AttachInfinityPanel(TSimModem& modem, const QString& number,
                                                       QObject* parent) {
    // QPointer guards on both sides, so a callback that comes after the modem or the panel is gone
    // does nothing.
    QPointer<TSimModem> modemRef(&modem);
    auto panel = std::make_unique<TSimInfinityPanel>(
        [modemRef](const QByteArray& data) {
            if (modemRef) {
                modemRef->sendFromRemote(data);
            }
        },
        parent);
    QPointer<TSimInfinityPanel> panelRef(panel.get());
    TSimCallee callee;
    // Both connect and hang-up reset the line, so each call starts logged off.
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
    callee.onHangUp = callee.onConnect;
    // The modem keeps the callee; the returned panel belongs to the caller.
    modem.addNumber(number, std::move(callee));
    return panel;
}

// ---- Telnet ---------------------------------------------------------------------------------

void TSimTelnetFilter::decode(const QByteArray& in, QByteArray* data, QByteArray* reply) {
    constexpr unsigned char kIac = 255;
    constexpr unsigned char kDont = 254;
    constexpr unsigned char kDo = 253;
    constexpr unsigned char kWont = 252;
    constexpr unsigned char kWill = 251;
    constexpr unsigned char kSb = 250;
    constexpr unsigned char kSe = 240;
    // state_ lasts across calls, so a command split between reads is still decoded. 0 is data, 1
    // after IAC, 2 waits for the option byte, 3 is inside a subnegotiation and 4 after an IAC
    // inside one.
    for (const char ch : in) {
        const auto b = static_cast<unsigned char>(ch);
        switch (state_) {
        case 0:
            if (b == kIac) {
                state_ = 1;
            } else {
                data->append(ch);
            }
            break;
        case 1:
            // IAC IAC is one literal 255 byte of data.
            if (b == kIac) {
                data->append(ch);
                state_ = 0;
            } else if (b == kDo || b == kDont || b == kWill || b == kWont) {
                verb_ = b;
                state_ = 2;
            } else if (b == kSb) {
                state_ = 3;
            } else {
                state_ = 0; // a command without option (NOP, GA, ...)
            }
            break;
        case 2:
            // Every DO gets WONT and every WILL gets DONT with the same option: IAC DO 1 answers
            // IAC WONT 1. DONT and WONT get no reply.
            if (verb_ == kDo) {
                reply->append(static_cast<char>(kIac)).append(static_cast<char>(kWont)).append(ch);
            } else if (verb_ == kWill) {
                reply->append(static_cast<char>(kIac)).append(static_cast<char>(kDont)).append(ch);
            }
            state_ = 0;
            break;
        case 3:
            if (b == kIac) {
                state_ = 4;
            }
            break;
        default:
            // Only IAC SE ends a subnegotiation; any other byte after the IAC returns to
            // discarding its contents.
            state_ = b == kSe ? 0 : 3;
            break;
        }
    }
}

// Doubles every 255 byte so the client does not read panel data as IAC.
QByteArray TSimTelnetFilter::encode(const QByteArray& data) {
    QByteArray out;
    out.reserve(data.size());
    for (const char ch : data) {
        out.append(ch);
        if (static_cast<unsigned char>(ch) == 255) {
            out.append(ch);
        }
    }
    return out;
}

} // namespace vnt::sim
