#pragma once

#include "SimPanelLine.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace vnt {
class TComPort;
class Timer;
} // namespace vnt

namespace vnt::sim {

class TSimModem;

// One point of the simulated panel. The value is text as the panel prints it; an empty value
// prints as NOTSET.
struct TSimAndoverPoint {
    QString value;
    QString units;
    bool enabled = true;
};

// A trend log as TrendDump prints it: values[0] is the most recent sample, taken at `start`;
// sample d was taken at start - d x intervalSecs. At most 90 samples are printed.
struct TSimTrendLog {
    QDateTime start; // panel time
    int intervalSecs = 900;
    std::vector<double> values;
};

// What the panel counted since the start or the last clearLogs().
struct TSimInfinityCounters {
    int commands = 0;       // command lines run in the command window
    int logons = 0;         // good logons
    int failedLogons = 0;   // "Invalid logon"
    int alarmsInjected = 0; // injectAlarm calls that reached the line
    int reloads = 0;        // complete reloads
    int reloadErrors = 0;   // "[[Error in line N]]"
    int reloadAborts = 0;   // reloads ended by ESC
    int xoffsSent = 0;
    qint64 receivedWhileHeld = 0; // bytes that arrived while the panel held the line with XOFF
};

// A simulated Infinity/Continuum panel as its VT100 terminal line shows it: a logon dialogue,
// a top menu, a bordered command window with a scrolling region, and the panel programs a site
// installs for the driver (quick lists, schedule and trend dumps, the alarm print program, the
// reload command). It holds points, the two system values Time and Scan, schedules and trend
// logs as plain public state that tests set and read directly.
//
// Everything it sends is paced on the active clock at 10 bits per character at the set baud
// rate (9600 by default: about 1.04 ms a character) unless pacing is off; what a carriage
// return, PF4 or ^Z asks for begins answerDelayMs (30) after that key. Input typed while an
// answer is pending waits (type-ahead) and is handled, echo included, after the answer.
// XON and XOFF received are ignored. An ESC that no more of a sequence follows within 50 ms is
// dropped on its own (PF4, ESC O S, arrives in one piece or at typing speed); in a reload or a
// save such a lone ESC is the key that ends it, and PF4 is no key there at all.
//
// States and screens:
//   LoggedOff  a banner. ^Z (0x1A) draws the logon screen; everything else is ignored.
//   Logon      the screen has "User Name:" on row 10 and "Password:" on row 12, and its drawing
//              ends with ESC[24;1H. PF4 is ignored; ^Z draws it again. The first line typed is
//              the user name (echoed), the second the password (not echoed). Right: the screen
//              is cleared and "Logged on as USER" and a line "R>" are printed (state Ready).
//              Wrong (or rejectLogon): the logon screen again with "Invalid logon" on row 20.
//   Ready      PF4 draws the command window; anything else is ignored (^Z included).
//   Command    row 1 a title, row 2 "Command Window - NAME - NAME (USER)" (the text after the
//              first "-" and the text after the second "-" both start with the panel name, so
//              panel names hold no space and no "-"), a border character (line drawing 'x',
//              corners and lines on rows 3 and 22) in columns 1 and 80 of rows 3..22, the
//              scrolling region rows 4..20 (ESC[4;20r), and the prompt "R>" on row 21 with
//              the cursor at row 21 column 4. Typed characters are echoed at the cursor (up to
//              column 79; backspace works). On a carriage return the region scrolls and row 20
//              gets "R>" + the command (the command from column 4); each answer line scrolls
//              in after it, text from column 2. Then row 21 is redrawn and the cursor put back
//              with ESC[21;4H. ESC[21;4H is sent only there and at the end of the window's
//              drawing: its tail "[21;4H" marks the prompt. PF4 goes to the top menu.
//   TopMenu    a menu screen, cursor left on row 1 (ESC[1;1H). PF4 draws the command window; a
//              line whose first character is "L" (any case; "L" or "LOGOUT") logs off (banner);
//              other input is ignored.
//   Reload     after "Load ...": see below.
//
// Commands in the command window (verbs and names in any case; names print as stored):
//   P name | Print name     "NAME = value units" ("NAME = NOTSET" for an empty value); Time
//                            prints "December 13 2026 09:10:00", Scan its text (e.g. "10 msec")
//   P name State            "State = Enabled" / "State = Disabled" (Time, Scan: "Attribute
//                            does not apply to the item type")
//   P 1,2.5,0               the numbers separated by spaces ("1 2.5 0")
//   name = value            sets a point (double quotes removed); no answer line
//   Time=StrToDate("April 5 2004 14:03:09")   sets the panel clock; no answer line; a bad
//                            date: "Used an incorrect function argument"
//   Enable name | Disable name                 no answer line
//   QL_list page            rows 5..20 cleared; row 5 "[QL_LIST:p/n]"; rows 6..20 up to four
//                            fields "[NN:value ]" at columns 2, 21, 40, 59 (NN the item number
//                            on the page: items (p-1) x 60 + 1 .. p x 60, 4 a row; NOTSET for an
//                            empty value or a point that does not exist; values cut to 13
//                            characters; n = pages of 60 up to the highest item, at most 9);
//                            then the prompt. A page outside 1..n: "Used an incorrect function
//                            argument".
//   SchDump(panel schedule) rows 5..20 cleared; row 5 "[panel schedule]"; rows 7..20 hold 15 x 8,
//                            9, 8 x 5 values, each followed by "@" (short number form, NaN as
//                            "NOT SET"; a row longer than 78 characters is cut); then "[End]" on
//                            row 6 (after the values, so nothing scrolls them off rows 7..20);
//                            then the prompt.
//   TrendDump(object)       rows 5..20 cleared; row 5 "[object][December 13 2026 09:00:00][0
//                            00:15:00]"; rows 6..20 six fields "[value]" each, most recent
//                            first, "[ ]" beyond the log (a value longer than 10 characters
//                            loses digits, never its magnitude); row 20 ends with "[END]"; the
//                            prompt.
//   VntAlarmPrint           each pending alarm as a line ("{A1text <TAG>}"), pendingAlarms
//                            emptied; then the prompt.
//   Load ...                Reload: the line "Reload [<ESC> to abort]" and no prompt. Lines are
//                            then taken without echo: "BeginController : P", "Object : S",
//                            "Type : Numeric", "Format : ####", "Size : 168", "SetPoint : True",
//                            "Value : On|Off", "Array :", "[n] = v" for n = 1..168 in order,
//                            "EndArray", "EndObject", "EndController", "EndOfReload" (keys any
//                            case, spaces around ":" free; empty lines and line feeds skipped).
//                            An object of another type is kept as text up to its "EndObject".
//                            Complete: the schedule (panel P, schedule S) is stored (item 0 = 1
//                            for On, else 0) and "Reload complete" and the prompt follow. A bad
//                            line: "[[Error in line N]]" (N counts the lines since "Load",
//                            empty ones included); later lines are dropped until ESC or
//                            "EndOfReload" ("Reload failed" and the prompt). A lone ESC (at
//                            any time; not PF4, nor "LOGOUT" or ^Z, which the reload takes as
//                            a line or drops) ends the reload: "Reload aborted" and the prompt.
//   SAVE name               the line "Save NAME [<ESC> to abort]" and the Save state: the
//                            next carriage return starts the dump: memoryImage exactly as it
//                            stands (nothing else, no echo), then nothing until a lone ESC, which
//                            ends the save ("Save complete", or "Save aborted" when the dump
//                            was still going out, its rest dropped) and gives the prompt.
//   CD name                 goes to a panel (currentPanel); no answer line.
//   LOGOUT                  logs off (banner).
//   empty line              the echo "R>" and the prompt.
//   anything else           "Incorrect path name"; unknown names "No item with that name
//                            exists".
// Lines never exceed 80 columns: texts are cut to the 78 columns inside the borders.
//
// Faults: silent (no byte is sent, input is logged only), noisy (between the lines of an
// answer a burst of junk, printable and control characters but never "{", XON/XOFF, ENQ, CR,
// LF, written on row 25 inside ESC 7 / ESC 8 so the screen rows the driver reads stay intact),
// xoffHoldMs (XOFF right after each carriage return, XON that long after it, the answer
// answerDelayMs after the XON), lateMs (answers this long after the key instead of
// answerDelayMs), rejectLogon (every logon fails). injectAlarm prints an alarm on row 23 (inside
// ESC 7 / ESC 8) at once, in the middle of whatever is being sent (between two lines), cut into
// three pieces a few milliseconds apart.
//
// It sits on a port (a direct line: an in-memory cable end or a pseudo-terminal) or behind
// something else (a simulated modem, a telnet server): then bytes come in through feed() and
// leave through the send function.
class TSimInfinityPanel : public QObject {
    Q_OBJECT
public:
    enum class State { LoggedOff, Logon, Ready, Command, TopMenu, Reload, Save };
    using TSendFunction = std::function<void(const QByteArray&)>;

    explicit TSimInfinityPanel(TComPort* port, QObject* parent = nullptr);
    explicit TSimInfinityPanel(TSendFunction send, QObject* parent = nullptr);
    ~TSimInfinityPanel() override;

    // Bytes from the terminal side, in any pieces.
    void feed(const QByteArray& data);

    // ---- State (set and read directly) ------------------------------------------------------
    QString panelName = QStringLiteral("PANEL1");
    QString userName = QStringLiteral("vnt");
    QString password = QStringLiteral("vnt");
    std::map<QString, TSimAndoverPoint> points; // by name as stored; looked up in any case
    qint64 timeOffsetSecs = 0;                  // panel clock = active clock's local time + this
    QString scanText = QStringLiteral("10 msec");
    // Quick list name (as configured, looked up in any case) -> (item number, point name).
    std::map<QString, std::vector<std::pair<int, QString>>> quickLists;
    // (panel, schedule) -> 169 values (item 0 and items 1..168; NaN prints "NOT SET"). Looked
    // up in any case.
    std::map<std::pair<QString, QString>, std::vector<double>> schedules;
    std::map<QString, TSimTrendLog> trendLogs; // by object name, looked up in any case
    QStringList pendingAlarms;                 // complete alarm texts for VntAlarmPrint
    // Objects of other types a reload brought, (panel, object) -> their lines.
    std::map<std::pair<QString, QString>, QStringList> reloadedObjects;
    // The panel's memory exactly as "SAVE name" prints it (see Save below). A complete reload
    // replaces it with the lines it took (empty ones left out), each followed by CR LF, the
    // last ("EndOfReload") by CR alone, so a dump of what was loaded gives the same bytes.
    QByteArray memoryImage;
    QString lastSaveObject; // the name of the last "SAVE"
    QString currentPanel;   // the target of the last "CD"
    // The text of a memory image from its lines, as a reload stores it.
    static QByteArray MemoryImage(const QStringList& lines);

    // ---- Faults -----------------------------------------------------------------------------
    bool silent = false;
    bool noisy = false;
    int xoffHoldMs = 0;
    int lateMs = 0;
    bool rejectLogon = false;

    // "{" type priority text " <" tag ">}" (tag part left out when empty).
    static QString AlarmText(char type, int priority, const QString& text, const QString& tag);
    // Prints an alarm text as it stands, now (see above).
    void injectAlarm(const QString& text);

    // ---- Helpers for tests and the program --------------------------------------------------
    TSimAndoverPoint* findPoint(const QString& name);
    std::vector<double>* findSchedule(const QString& panel, const QString& schedule);
    QDateTime panelTime() const;
    void setPanelTime(const QDateTime& time);
    // The demo content: points AHU1, AHU2, DAT, OAT, quick list AHU, schedule (PANEL1 SCHED1),
    // trend log DATLOG and two pending alarms.
    void addDemoContent();
    State state() const { return state_; }
    // Drops half-read input, pending answers and output not yet sent; logged off (a new
    // connection, a modem call). No banner is sent.
    void resetLine();
    // Draws the logged-off banner.
    void showBanner();

    // ---- Line settings ----------------------------------------------------------------------
    void setBaudRate(int baud) { tx_->setBaudRate(baud); }
    int baudRate() const { return tx_->baudRate(); }
    void setPacing(bool on) { tx_->setPacing(on); }
    bool pacing() const { return tx_->pacing(); }
    void setAnswerDelayMs(int ms) { answerDelayMs_ = ms < 0 ? 0 : ms; }
    int answerDelayMs() const { return answerDelayMs_; }

    // ---- Logs -------------------------------------------------------------------------------
    void setKeepLogs(bool on) { keepLogs_ = on; }
    QByteArray byteLog() const { return byteLog_; } // every byte received
    QByteArray sentLog() const { return sentLog_; } // every byte sent
    // Every complete line typed (carriage return ended), in every state, in order.
    QList<QByteArray> lines() const { return lines_; }
    const TSimInfinityCounters& counters() const { return counters_; }
    void clearLogs();
    // Bytes queued for sending and not yet sent.
    qsizetype pendingOutput() const;

signals:
    // Every batch of bytes received (the program's byte log).
    void received(const QByteArray& data);

private:
    enum class Key { Char, Enter, CtrlZ, Pf4, Backspace, Escape };
    void init();
    void process();
    bool nextKey(Key* key, char* c);
    bool handleKey(Key key, char c);
    void runDelayed(int delayMs, std::function<void()> action);
    void handleLine(const QByteArray& line);
    void reloadLine(const QByteArray& line);
    void endReload(const QString& text);
    void endSave();
    void runCommand(const QString& command);
    QStringList printCommand(const QString& args);
    QStringList assignCommand(const QString& name, const QString& value);
    void quickListCommand(const QString& list, const QString& page);
    void scheduleCommand(const QString& args);
    void trendCommand(const QString& object);
    void logon(const QString& user, const QString& pass);

    // Screens.
    void drawLogon(bool invalid);
    void drawCommandWindow();
    void drawTopMenu();
    void windowLines(const QStringList& lines);
    void clearWorkRows();
    void prompt();

    // Sending.
    void send(const QByteArray& bytes, int gapMs = 0);
    void sendNoise();
    void emitBytes(const QByteArray& bytes);
    void sendFlow(char c);

    TComPort* port_ = nullptr;
    TSendFunction send_;
    State state_ = State::LoggedOff;
    int answerDelayMs_ = 30;

    // Input.
    QByteArray input_; // received, not yet handled
    int escState_ = 0; // 0 none, 1 after ESC, 2 inside ESC O / ESC [
    QByteArray escSeq_;
    QByteArray line_;
    int echoColumn_ = 4;
    bool busy_ = false;
    bool logonPassword_ = false; // the logon screen waits for the password
    QString logonUser_;
    bool fieldStarted_ = false;
    // Reload.
    int reloadLineNo_ = 0;
    int reloadStep_ = 0;
    bool reloadFailed_ = false;
    QString reloadPanel_;
    QString reloadObject_;
    bool reloadValueOn_ = false;
    int reloadNextItem_ = 1;
    std::vector<double> reloadValues_;
    QStringList reloadText_;
    bool reloadOther_ = false;
    QList<QByteArray> reloadRaw_; // the non-empty lines of the reload, as typed
    bool saveDumping_ = false;    // the Save state's dump has begun
    std::unique_ptr<Timer> actionTimer_;
    std::unique_ptr<Timer> escTimer_;
    std::function<void()> action_;

    // Output.
    std::unique_ptr<TSimPanelTransmitter> tx_;
    std::unique_ptr<Timer> xonTimer_;
    bool held_ = false;
    int noiseTurn_ = 0;

    bool keepLogs_ = true;
    QByteArray byteLog_;
    QByteArray sentLog_;
    QList<QByteArray> lines_;
    TSimInfinityCounters counters_;
};

// Puts the panel behind a simulated modem as the callee of `number`: what the driver sends in
// data mode reaches the panel, its output goes back through the call, and the panel is logged
// off when a call starts or ends.
std::unique_ptr<TSimInfinityPanel> AttachInfinityPanel(TSimModem& modem, const QString& number,
                                                       QObject* parent = nullptr);

// The telnet side of the program's listening socket: no negotiation is offered; DO and WILL
// are refused with WONT and DONT; commands and subnegotiations are removed from the input;
// 0xFF is doubled on output. State survives across chunks.
class TSimTelnetFilter {
public:
    // Appends the data bytes of `in` to *data and the refusals to *reply.
    void decode(const QByteArray& in, QByteArray* data, QByteArray* reply);
    static QByteArray encode(const QByteArray& data);
    void reset() { state_ = 0; }

private:
    int state_ = 0; // 0 data, 1 after IAC, 2 option of DO/DONT/WILL/WONT, 3 sub, 4 sub IAC
    unsigned char verb_ = 0;
};

} // namespace vnt::sim
