#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace vnt {

class TComPort;
class TQuietPortLog;
class Timer;

// The texts lastError() gives when dial() refuses to start. A site window shows them as they
// are (the refused init string or number itself is never repeated: it came from a host).
inline QString UnsafeModemInitText() {
    return QStringLiteral("The modem initialisation string is not a single AT command.");
}
inline QString UnsafePhoneNumberText() {
    return QStringLiteral("The phone number may hold dial characters only.");
}

class THayesModem;

// What a site window tells its host when the modem did not connect: a refused init string or
// number, or an init string the modem rejected, in the modem layer's own words; a failed call
// as the window's own text `fallback`.
QString ModemFailureText(const THayesModem& modem, const QString& fallback);

// Connection states a modem reports to its site window. The values are the status codes the
// windows act on: initialising, dialling, connected, and failed (no dial tone, busy, no
// carrier, no answer, modem silent) or dropped (carrier lost after connecting).
enum class TModemStatus {
    Idle = 0,
    Initializing = 2,
    Dialing = 7,
    Failed = 9,
    Connected = 11,
    Dropped = 15
};

// Why the last dial failed, for a window that words its own message. Refused* and PortNotOpen
// end dial() before any byte went to the modem.
enum class TModemFailure {
    None,          // no failure since the last dial() (connected, or dialling)
    PortNotOpen,   // dial() on a closed port
    RefusedNumber, // the phone number holds more than dial characters (UnsafePhoneNumberText)
    RefusedInit,   // the init string is not one plain AT command line (UnsafeModemInitText)
    InitRejected,  // the modem answered the init string with ERROR (or another result)
    NoResponse,    // the modem did not answer the init string in time
    CallFailed,    // BUSY, NO CARRIER, NO DIALTONE, NO ANSWER, ... (lastResult() tells)
    NoAnswer,      // the remote modem did not answer within the dial timeout
    Cancelled,     // cancel() while dialling
    PortClosed     // the port was closed while dialling
};

// A Hayes modem on a port: init string, dialling, hang-up and carrier watch. The site window
// owns it next to its port; it never opens or closes the port.
//
// dial() returns at once; the dial runs on the port's data triggers and the clock's timers and
// always ends with Connected or Failed within initTimeoutMs + dialTimeoutMs. After Connected, a
// "NO CARRIER" from the modem or a falling carrier-detect line reports Dropped.
//
// Phone numbers and init strings come from hosts, so both are checked before any byte goes to
// the modem: a number holds dial characters only, an init string is one AT command line. A
// refused one ends the dial with Failed, and lastError() says why (UnsafeModemInitText(),
// UnsafePhoneNumberText()); lastFailure() tells the kind of failure.
class THayesModem : public QObject {
    Q_OBJECT
public:
    explicit THayesModem(TComPort* port, QObject* parent = nullptr);
    ~THayesModem() override;

    // Dial characters: digits, * # + , W P T ! @ and the separators space - ( ) .
    static bool IsSafePhoneNumber(const QString& number);
    // One AT command line (coded text decoded): starts with AT, printable characters only,
    // no ';', no second AT, no dial or answer command, no escape sequence.
    static bool IsSafeInitString(const QString& init);

    // Empty init string: none is sent. A trailing carriage return is allowed and dropped.
    void setInitString(const QString& init) { init_ = init; }
    QString initString() const { return init_; }
    void setPhoneNumber(const QString& number) { number_ = number; }
    QString phoneNumber() const { return number_; }
    // Tone (ATDT, default) or pulse (ATDP) dialling.
    void setToneDial(bool tone) { tone_ = tone; }
    void setInitTimeoutMs(int ms) { initTimeoutMs_ = ms; }
    void setDialTimeoutMs(int ms) { dialTimeoutMs_ = ms; }

    // Starts init and dial. False (and Failed reported) when the port is closed or the number
    // or init string is refused.
    bool dial();
    // Stops a dial in progress (a carriage return aborts the modem's dialling); reports Failed.
    void cancel();
    bool isDialing() const { return state_ == State::Init || state_ == State::Dial; }
    bool isConnected() const { return state_ == State::Online; }
    TModemStatus status() const { return status_; }
    // Why the last dial failed or the line dropped, as an operator reads it; empty when the
    // last dial is going on or connected.
    QString lastError() const { return error_; }
    TModemFailure lastFailure() const { return failure_; }
    // The modem's last result text ("CONNECT 9600", "BUSY", ...).
    QString lastResult() const { return result_; }
    // HangUp of the port helpers; the modem is idle afterwards.
    bool hangUp();

signals:
    void connectionStatus(vnt::TModemStatus status);
    // Bytes the modem object wrote to the line itself (commands, the dial string, the escape
    // and hang-up), for the link's counters and trace.
    void wrote(const QByteArray& bytes);

private:
    enum class State { Idle, Init, Dial, Online };
    void report(TModemStatus status);
    void fail(TModemFailure failure, const QString& why);
    QString portName() const;
    void onTrigger(int handle);
    void onTimeout();
    void onLineCheck();
    void armResults();
    void removeResults();
    void sendCommand(const QByteArray& line);

    TComPort* port_;
    QString init_;
    QString number_;
    bool tone_ = true;
    int initTimeoutMs_ = 5000;
    int dialTimeoutMs_ = 60000;
    State state_ = State::Idle;
    TModemStatus status_ = TModemStatus::Idle;
    QString error_;
    TModemFailure failure_ = TModemFailure::None;
    QString result_;
    // Keeps the init string and its echo out of the port's log while the modem initialises.
    std::unique_ptr<TQuietPortLog> quiet_;
    struct Result {
        int handle;
        QByteArray text;
    };
    std::vector<Result> results_;
    std::unique_ptr<Timer> timeout_;
    std::unique_ptr<Timer> lineCheck_;
    bool sawCarrier_ = false;
};

} // namespace vnt
