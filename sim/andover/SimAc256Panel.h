#pragma once

#include "SimInfinityPanel.h" // TSimAndoverPoint, TSimInfinityPanel::AlarmText

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace vnt {
class TComPort;
class Timer;
} // namespace vnt

namespace vnt::sim {

class TSimModem;
class TSimPanelTransmitter;

// One line of a history page: the sample time (panel time; only hh:mm is printed) and the
// values of the page's columns as the panel prints them (each cut to 8 characters).
struct TSimHistorySample {
    QDateTime time;
    QStringList values;
};

// A history page: up to 8 column names (each cut to 8 characters) and its samples, samples[0]
// the most recent. At most 32 samples are printed.
struct TSimHistoryPage {
    QStringList names;
    std::vector<TSimHistorySample> samples;
};

// What the panel counted since the start or the last clearLogs().
struct TSimAc256Counters {
    int commands = 0;       // command lines run at the prompt
    int logons = 0;         // good logons
    int failedLogons = 0;   // "Invalid"
    int logoffs = 0;        // "Logged off"
    int alarmsInjected = 0; // injectAlarm calls that reached the line
    int reloads = 0;        // complete reloads (all records good, ">")
    int goodRecords = 0;    // reload records accepted
    int badRecords = 0;     // reload records answered with "?"
    int reloadFailures = 0; // reloads ended by "&" after a bad record
    int reloadAborts = 0;   // reloads ended by ESC
    int xoffsSent = 0;
    qint64 receivedWhileHeld = 0; // bytes that arrived while the panel held the line with XOFF
};

// A simulated AC256 / AC8 panel as its terminal line shows it: a line-mode command line (no
// cursor addressing, no scrolling region; every line ends CR LF and the screen scrolls by LF,
// so older output moves into the terminal's scrollback) with the prompt "R>" at the start of a
// line. It holds points, the panel clock, history pages and the records of the last reload as
// plain public state that tests set and read directly.
//
// Everything it sends is paced on the active clock at 10 bits per character at the set baud
// rate (9600 by default) unless pacing is off; the answer to a line begins answerDelayMs (30)
// after its carriage return. Input typed while an answer is pending waits (type-ahead) and is
// handled, echo included, after the answer. XON, XOFF, LF and the other control characters
// are ignored; ESC is a key of its own; backspace takes the last typed character back.
// Typed characters are echoed, except the password and reload records; a carriage return is
// echoed as CR LF at once.
//
// States:
//   LoggedOff  a line "&G" asks for the logon: "User:". Other lines and ESC are ignored.
//   User       the user name is typed. It ends with a carriage return, or with a pause of
//              fieldPauseMs (350) after its last character (the driver types the user name and
//              the password as one line with a half-second pause between; 350 ms leaves room
//              for a slow typist on a loaded machine); then "Password:". A line "&G" (a pause
//              does not end it: "&" starts a panel key) asks again ("User:"); an empty line
//              asks again too. ESC leaves the logon (LoggedOff).
//   Password   the password is typed (not echoed) and ended by a carriage return. Right (user
//              in any case, password exactly): a status block with "Scan Interval:" and then
//              "R>" (Ready). Wrong (or rejectLogon): "Invalid" (LoggedOff); "Scan Interval:"
//              never appears then.
//   Ready      the command line (below). ESC drops the line typed so far (then CR LF "R>" when
//              anything had been typed). "&G" logs off: "Logged off" (LoggedOff).
//   SetTime    after "Set Time": the next line "2004 APR 5 MON 14 3 9" (year, month and
//              weekday abbreviations in any case, numbers as typed) sets the clock; the weekday
//              must be one of SUN..SAT but is not checked against the date. A bad line:
//              "[Bad time]". ESC cancels. Then the prompt.
//   Reload     after "Reload" (below).
//
// Commands at the prompt (verbs and names in any case; names print upper-cased as typed for
// errors and as stored otherwise). Every answer is a few lines, then CR LF "R>":
//   P name name ...   a line per name "NAME = value units" ("NAME = NOTSET" for an empty
//                     value); an unknown name "[NAME] ?"
//   P Dis name        "NAME is Enabled" / "NAME is Disabled"; unknown "[NAME] ?"
//   P T               the status screen: "AC256 <panel>  Rev 4.1", "Time 2004 APR 5 MON 14 3
//                     9   Program Blocks 27" (the panel clock, numbers without leading zeros),
//                     "Scan Interval: 1 sec   Free Memory 18432", "Points n   History Pages n"
//   P H n             history page n (1..32): "HISTORY PAGE #n 2026 DEC 13" (the panel
//                     date), a line of the column names (name i at column 9i + 8), then up to
//                     32 sample lines "hh:mm " + value i right-aligned in 8 characters at
//                     column 9i + 1 of the text after those 6 characters (line column 9i + 7);
//                     a page without content prints its header and an empty names line. A bad
//                     page number: "?"
//   En name | Dis name    sets the flag, no answer line; "?" for an unknown name
//   Mod value name    sets a point (value a number or On/Off), no answer line; "?" for a bad
//                     value, an unknown name or other arguments
//   Set Time          "Enter time:" and the SetTime state (no prompt until the time line);
//                     "Set Time 2004 APR 5 MON 14 3 9" on one line works too
//   Reload            "Reload: send records, & to end" and the Reload state (no prompt)
//   Dump name         the records of memoryRecords, then the prompt
//   DO n              goes to panel n (currentPanel); no answer line
//   &G                logs off
//   empty line        the prompt again
//   anything else     "?"
// Reload: a line is a record ":" or ";" + body + "$" + checksum: the body upper-case
// hexadecimal digits of even length, the checksum 2 upper-case hexadecimal digits, the sum of
// the body's byte values mod 256. Records come unpaced and are not echoed; a good one is taken
// silently, a bad one (checksum, not hexadecimal, lower case, odd length, empty body, no "$")
// prints "?" at once.
// Empty lines and a repeated "Reload" are skipped; any other line is a bad record. A line "&"
// ends the reload: all records good: ">" (the records replace reloadedRecords), else "?"; then
// the prompt (Ready). ESC at any time: "Reload aborted" and the prompt.
//
// Unsolicited alarms: injectAlarm prints the text at once as a line of its own ("{A1text
// <TAG>}", CR LF before it when the line is not at the start of a line, CR LF after it), in
// the middle of whatever is being sent (between two segments), in three pieces a few ms apart.
//
// Faults: silent (no byte is sent, input is logged only), noisy (between the lines of an
// answer a burst of line noise the terminal shows nothing of: NUL, SOH, BEL, DEL and 8-bit
// controls; never ENQ, XON/XOFF, ESC, CR, LF, BS or any printable character, so the screen
// lines the driver reads stay intact), xoffHoldMs (XOFF right after each carriage return, XON
// that long after it, the answer answerDelayMs after the XON), lateMs (answers this long after
// the carriage return instead of answerDelayMs), rejectLogon (every logon fails).
//
// It sits on a port (a direct line: an in-memory cable end or a pseudo-terminal) or behind
// something else (a simulated modem, a telnet server): then bytes come in through feed() and
// leave through the send function.
class TSimAc256Panel : public QObject {
    Q_OBJECT
public:
    enum class State { LoggedOff, User, Password, Ready, SetTime, Reload };
    using TSendFunction = std::function<void(const QByteArray&)>;

    explicit TSimAc256Panel(TComPort* port, QObject* parent = nullptr);
    explicit TSimAc256Panel(TSendFunction send, QObject* parent = nullptr);
    ~TSimAc256Panel() override;

    // Bytes from the terminal side, in any pieces.
    void feed(const QByteArray& data);

    // ---- State (set and read directly) ------------------------------------------------------
    QString panelName = QStringLiteral("PANEL1");
    QString userName = QStringLiteral("vnt");
    QString password = QStringLiteral("vnt");
    std::map<QString, TSimAndoverPoint> points;  // by name as stored; looked up in any case
    qint64 timeOffsetSecs = 0;                   // panel clock = active clock's local time + this
    std::map<int, TSimHistoryPage> historyPages; // page 1..32
    QStringList reloadedRecords; // the records of the last complete reload, as received
    // The panel's memory as "Dump name" prints it: one record a line (each followed by CR LF),
    // then the prompt. A complete reload adds each of its records not yet held, in order. An
    // ESC while a dump is being printed stops it ("Dump aborted" and the prompt).
    QStringList memoryRecords;
    QString lastDumpObject; // the name of the last "Dump"
    QString currentPanel;   // the panel of the last "DO n"

    // ---- Faults -----------------------------------------------------------------------------
    bool silent = false;
    bool noisy = false;
    int xoffHoldMs = 0;
    int lateMs = 0;
    bool rejectLogon = false;

    // Prints an alarm text as it stands, now (see above). TSimInfinityPanel::AlarmText builds
    // one.
    void injectAlarm(const QString& text);

    // ---- Helpers for tests and the program --------------------------------------------------
    TSimAndoverPoint* findPoint(const QString& name);
    QDateTime panelTime() const;
    void setPanelTime(const QDateTime& time);
    // The demo content: points AHU1, AHU2, DAT, OAT and history page 1 (DAT, OAT, AHU1) with
    // 40 hourly samples, the most recent at the panel's last full hour (the 32 printed cross
    // midnight).
    void addDemoContent();
    // "hh:mm " and the values of a sample as "P H" prints it.
    static QString HistoryLine(const TSimHistorySample& sample);
    // The record checksum: the body's hexadecimal digit pairs summed mod 256; -1 when the body
    // is empty, of odd length or not hexadecimal.
    static int RecordChecksum(const QByteArray& body);
    State state() const { return state_; }
    // Drops half-read input, pending answers and output not yet sent; logged off (a new
    // connection, a modem call). Nothing is sent.
    void resetLine();

    // ---- Line settings ----------------------------------------------------------------------
    void setBaudRate(int baud);
    int baudRate() const;
    void setPacing(bool on);
    bool pacing() const;
    void setAnswerDelayMs(int ms) { answerDelayMs_ = ms < 0 ? 0 : ms; }
    int answerDelayMs() const { return answerDelayMs_; }
    void setFieldPauseMs(int ms) { fieldPauseMs_ = ms < 1 ? 1 : ms; }
    int fieldPauseMs() const { return fieldPauseMs_; }

    // ---- Logs -------------------------------------------------------------------------------
    void setKeepLogs(bool on) { keepLogs_ = on; }
    QByteArray byteLog() const { return byteLog_; } // every byte received
    QByteArray sentLog() const { return sentLog_; } // every byte sent
    // Every complete line typed (carriage return ended; a user name ended by a pause too), in
    // every state, in order.
    QList<QByteArray> lines() const { return lines_; }
    const TSimAc256Counters& counters() const { return counters_; }
    void clearLogs();
    // Bytes queued for sending and not yet sent.
    qsizetype pendingOutput() const;

signals:
    // Every batch of bytes received (the program's byte log).
    void received(const QByteArray& data);

private:
    enum class Key { Char, Enter, Escape, Backspace };
    void init();
    void process();
    bool nextKey(Key* key, char* c);
    void handleKey(Key key, char c);
    void endUserField();
    void runDelayed(int delayMs, std::function<void()> action);
    void handleLine(const QByteArray& line);
    void logon(const QString& user, const QString& pass);
    void runCommand(const QString& command);
    QStringList printCommand(const QStringList& args);
    QStringList flagCommand(const QStringList& args, bool enable);
    QStringList modifyCommand(const QStringList& args);
    QStringList statusScreen();
    QStringList historyScreen(int page);
    bool setTimeLine(const QString& text);
    void reloadLine(const QByteArray& line);

    void answer(const QStringList& lines, bool withPrompt = true);
    void send(const QByteArray& bytes);
    void sendNoise();
    void emitBytes(const QByteArray& bytes);
    void sendFlow(char c);

    TComPort* port_ = nullptr;
    TSendFunction send_;
    std::unique_ptr<TSimPanelTransmitter> tx_;
    State state_ = State::LoggedOff;
    int answerDelayMs_ = 30;
    int fieldPauseMs_ = 350;

    QByteArray input_; // received, not yet handled
    QByteArray line_;
    bool busy_ = false;
    QString logonUser_;
    bool reloadBad_ = false;
    bool dumping_ = false; // a dump's output may still be going out
    QStringList reloadRecords_;
    std::unique_ptr<Timer> actionTimer_;
    std::unique_ptr<Timer> fieldTimer_;
    std::unique_ptr<Timer> xonTimer_;
    std::function<void()> action_;
    bool held_ = false;
    int noiseTurn_ = 0;

    bool keepLogs_ = true;
    QByteArray byteLog_;
    QByteArray sentLog_;
    QList<QByteArray> lines_;
    TSimAc256Counters counters_;
};

// Puts the panel behind a simulated modem as the callee of `number`: what the driver sends in
// data mode reaches the panel, its output goes back through the call, and the panel is logged
// off when a call starts or ends.
std::unique_ptr<TSimAc256Panel> AttachAc256Panel(TSimModem& modem, const QString& number,
                                                 QObject* parent = nullptr);

} // namespace vnt::sim
