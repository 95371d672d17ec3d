#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace vnt {

class TComPort;
class Timer;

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

// A Hayes modem on a port: init string, dialling, hang-up and carrier watch. The site window
// owns it next to its port; it never opens or closes the port.
//
// dial() returns at once; the dial runs on the port's data triggers and the clock's timers and
// always ends with Connected or Failed within initTimeoutMs + dialTimeoutMs. After Connected, a
// "NO CARRIER" from the modem or a falling carrier-detect line reports Dropped.
//
// Phone numbers and init strings come from hosts, so both are checked before any byte goes to
// the modem: a number holds dial characters only, an init string is one AT command line. A
// refused one ends the dial with Failed and lastError() says why.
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
    QString lastError() const { return error_; }
    // The modem's last result text ("CONNECT 9600", "BUSY", ...).
    QString lastResult() const { return result_; }
    // HangUp of the port helpers; the modem is idle afterwards.
    bool hangUp();

signals:
    void connectionStatus(vnt::TModemStatus status);

private:
    enum class State { Idle, Init, Dial, Online };
    void report(TModemStatus status);
    void fail(const QString& why);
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
    QString result_;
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
