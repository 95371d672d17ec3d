#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>

namespace vnt {
class TComPort;
class Timer;
} // namespace vnt

namespace vnt::sim {

// What answers when the simulated modem dials a number.
struct TSimCallee {
    enum class Kind { Answer, Busy, NoCarrier, NeverAnswers };
    Kind kind = Kind::Answer;
    // Answer: called when the call is up, for every byte the caller sends, and when the call
    // ends from this side (hang-up, DTR drop).
    std::function<void()> onConnect;
    std::function<void(const QByteArray&)> onData;
    std::function<void()> onHangUp;
};

// A Hayes modem as a driver sees it, on the modem's side of a port (an in-memory cable end or
// a pseudo-terminal). Command mode answers AT lines with OK or ERROR; ATD dials a number from
// the book: CONNECT and data mode, BUSY, NO CARRIER, or silence. In data mode bytes go to the
// callee; "+++" framed by the guard time returns to command mode; ATH, a DTR drop (where the
// port has lines) or the callee's hangUpFromRemote end the call with carrier detect off.
class TSimModem : public QObject {
    Q_OBJECT
public:
    explicit TSimModem(TComPort* port, QObject* parent = nullptr);
    ~TSimModem() override;

    void addNumber(const QString& digits, TSimCallee callee);
    void setGuardMs(int ms) { guardMs_ = ms; }
    void setAnswerMs(int ms) { answerMs_ = ms; }
    // Where the modem drives the carrier-detect line of the driver's side (in-memory cables).
    void setCarrierOutput(std::function<void(bool)> carrier) { carrier_ = std::move(carrier); }
    // Watch DTR from the driver's side (it shows as DSR on this side) and hang up when it drops.
    void watchDtr(bool on);

    // The remote device sends bytes (reach the driver in data mode).
    void sendFromRemote(const QByteArray& data);
    // The remote end hangs up: NO CARRIER, carrier off, command mode.
    void hangUpFromRemote();

    bool isOnline() const { return state_ == State::Online; }
    bool inCall() const { return state_ == State::Online || state_ == State::OnlineCommand; }
    // Every complete command line received, in order (tests).
    QStringList commands() const { return commands_; }
    QString dialledNumber() const { return dialled_; }

private:
    enum class State { Command, Dialing, Online, OnlineCommand };
    void onData(const QByteArray& data);
    void commandByte(char c);
    void runLine(const QByteArray& line);
    void onlineByte(char c);
    void reply(const char* text);
    void endCall(bool notifyRemote, bool sayNoCarrier);
    void setCarrier(bool on);
    void dialled();

    TComPort* port_;
    std::map<QString, TSimCallee> book_;
    std::function<void(bool)> carrier_;
    State state_ = State::Command;
    QByteArray line_;
    bool echo_ = true;
    int guardMs_ = 500;
    int answerMs_ = 2000;
    QString dialled_;
    TSimCallee* callee_ = nullptr;
    QStringList commands_;
    qint64 lastByteMs_ = -1000000;
    int pluses_ = 0;
    std::unique_ptr<Timer> answerTimer_;
    std::unique_ptr<Timer> escapeTimer_;
    std::unique_ptr<Timer> dtrTimer_;
    bool dtrSeen_ = false;
};

} // namespace vnt::sim
