#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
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

// One simulated lighting panel: what it holds, how it misbehaves and what it was asked. The
// fields are plain so tests set them directly; TSimLightingBus reads them at every request.
struct TSimPanel {
    static constexpr int kPoints = 48;
    static constexpr int kMemorySize = 0x10000;

    // ---- State ----------------------------------------------------------------------------
    bool present = false;
    QByteArray name;  // answer to 91
    int ioCount = 48; // answer to 83; outputs above min(ioCount, 48) reject 02/03
    std::array<bool, kPoints> outputs{};        // 07: '1' on, '0' off
    std::array<std::uint8_t, kPoints> inputs{}; // 09: bit 0 on reported, bit 1 off reported
    QByteArray memory;                          // kMemorySize bytes, InitialByte() at first
    QByteArray status;          // text after the ten clock characters of the 01 answer
    qint64 clockOffsetSecs = 0; // panel clock = the clock's local time + this
    QByteArray openCloseTimes;  // answer to 23
    // Answers to the timer read 62, by the two characters after "62"; others get defaultTimer
    // with "%1" replaced by those characters.
    std::map<QByteArray, QByteArray> timers;
    QByteArray defaultTimer;

    // ---- Faults ---------------------------------------------------------------------------
    bool silent = false;      // never answers
    bool rejecting = false;   // answers every request "#" CR LF
    bool wrongLength = false; // 07 and 09 answer 47 characters, 31 one character short
    bool oversized = false;   // accepted answers carry 1,500 filler characters before the data
    bool ioCount99 = false;   // 83 answers 99
    bool longName = false;    // 91 answers a name of 60 characters
    QByteArray noise;         // sent before every answer (kDefaultNoise by the program)
    int lateMs = 0;           // answers this long after the request instead of the bus delay
    int rejectNext = 0;       // the next n requests are answered "#" CR LF
    int silentNext = 0;       // the next n requests go unanswered

    // ---- What it was asked (requests that reached it: line held, or no handshake) --------
    QList<QByteArray> bodies;      // every body addressed to it, present or not, in order
    QList<QByteArray> timerWrites; // bodies of the timer writes 60..69 (not 62) it accepted

    // The memory's first content, a pattern that differs by panel and address so a backup
    // proves it read the right bytes.
    static std::uint8_t InitialByte(int panel, int address);
    // Presets: outputs first..last (1..48) on or off; inputs first..last to a state 0..3.
    void setOutputs(int first, int last, bool on);
    void setInputs(int first, int last, int state);
    // The name the 91 answer carries now (longName applied; oversized adds its filler on the
    // wire).
    QByteArray answeredName() const;
};

// Garbage for TSimPanel::noise: control characters and printable ones, none of * # [ + : CR LF.
inline constexpr char kDefaultNoise[] = "\x11~\x05?!\x7F%&";

// One complete request as the bus parsed it.
struct TSimRequest {
    enum class Kind { LineRequest, LineRelease, Panel, Malformed };
    Kind kind = Kind::Panel;
    QByteArray raw;          // lead-in (byte FF and/or '*' right before "+["), "+[", text, ":"
    QByteArray body;         // the text without its checksum field
    QByteArray check;        // the two characters before ":" ("--" or a hexadecimal byte)
    bool framed = false;     // the byte FF came right before "+[" or "*+["
    bool checksumOk = false; // check is "--" or the body's checksum
    bool arbitrated = false; // served: the driver held the line, or no handshake is used
    int grantsPending = 0;   // grants the bus owed the driver (not yet sent) when it arrived
    int panel = 0;           // 1..64 named by the body, 0 when it names none
    qint64 atMs = 0;         // clock time of its last byte
};

// The RS-485 line of a lighting site with up to 64 panels on it, as the driver sees it from its
// port. It parses what the driver sends as a stream (pieces, noise, resynchronising on "+["),
// arbitrates the line with the line-free token, the line request and the release, and answers
// for each present panel after a reply delay, paced at the line's baud rate. All timing runs on
// the active clock, so tests on virtual time see tokens, delays and pacing exactly.
//
// Token mode (the default): while the line is free the bus sends "[FE92EB:" every token
// interval. A line request while free is granted with "*" CR LF and the line is held by the
// driver until its release or until the hold timeout passes without a request; no tokens flow
// while held. Requests while the line is not held go unanswered and are counted. setLineBusy
// stands for another master holding the line: no tokens and no grants. Without token mode
// (sites that use no handshake) every request is answered and line requests and releases are
// only counted.
//
// It sits on a port (a direct line: an in-memory cable end or a pseudo-terminal) or behind a
// simulated modem: then the owner feeds it what arrives in data mode and it sends through the
// given function (see AttachLightingBus).
class TSimLightingBus : public QObject {
    Q_OBJECT
public:
    using TSendFunction = std::function<void(const QByteArray&)>;

    // On a direct line: reads the port's data and writes its answers there.
    explicit TSimLightingBus(TComPort* port, QObject* parent = nullptr);
    // Behind something else: bytes come in through feed(), answers leave through send.
    explicit TSimLightingBus(TSendFunction send, QObject* parent = nullptr);
    ~TSimLightingBus() override;

    // Bytes from the driver, in any pieces.
    void feed(const QByteArray& data);

    // Panels 1..64 (any other number gives a spare panel that is on no line).
    TSimPanel& panel(int n);
    const TSimPanel& panel(int n) const;
    // Makes panel n present with a name ("Panel NN" when empty).
    TSimPanel& addPanel(int n, const QByteArray& name = {});

    // ---- Line settings --------------------------------------------------------------------
    void setTokenMode(bool on);
    bool tokenMode() const { return tokenMode_; }
    void setTokenIntervalMs(int ms);
    int tokenIntervalMs() const { return tokenIntervalMs_; }
    void setHoldTimeoutMs(int ms) { holdTimeoutMs_ = ms; }
    int holdTimeoutMs() const { return holdTimeoutMs_; }
    void setLineBusy(bool busy);
    bool lineBusy() const { return lineBusy_; }
    void setReplyDelayMs(int ms) { replyDelayMs_ = ms; }
    int replyDelayMs() const { return replyDelayMs_; }
    // A grant leaves this long after its line request (a slow panel network); below 0 it
    // follows the reply delay. Every line request gets its own grant, also one sent while the
    // driver already holds the line.
    void setGrantDelayMs(int ms) { grantDelayMs_ = ms; }
    int grantDelayMs() const { return grantDelayMs_; }
    // Grants decided but not sent yet.
    int grantsPending() const { return grantsPending_; }
    // Answers and tokens leave at 10 bits per character at this rate when pacing is on.
    void setBaudRate(int baud) { baud_ = baud > 0 ? baud : 38400; }
    int baudRate() const { return baud_; }
    void setPacing(bool on) { pacing_ = on; }
    bool pacing() const { return pacing_; }
    // The driver holds the line now.
    bool lineHeld() const { return held_; }
    // The link dropped (hang-up, reconnect): the line is free, half-read input and answers not
    // yet sent are dropped.
    void resetLine();

    // ---- Logs -----------------------------------------------------------------------------
    // Logs are kept unless switched off (a long-running program keeps only the counters).
    void setKeepLogs(bool on) { keepLogs_ = on; }
    const std::vector<TSimRequest>& requests() const { return requests_; }
    QByteArray byteLog() const { return byteLog_; } // every byte received
    QByteArray sentLog() const { return sentLog_; } // every byte sent (tokens included)
    int lineRequests() const { return lineRequests_; }
    int lineReleases() const { return lineReleases_; }
    int grants() const { return grants_; }
    int unarbitratedRequests() const { return unarbitrated_; }
    int tokensSent() const { return tokens_; }
    int holdTimeouts() const { return holdTimeouts_; }
    int strayStars() const { return strayStars_; }
    // Bytes thrown away while looking for "+[" (noise, cut frames), stray stars included.
    qint64 discardedBytes() const { return discarded_; }
    // Clears every log and counter of the bus and the panels' request logs.
    void clearLogs();

signals:
    // Every batch of bytes received (the program's byte log).
    void received(const QByteArray& data);

private:
    struct TPending {
        qint64 due;
        quint64 order;
        QByteArray bytes;
        bool grant = false;
    };
    void init();
    void parse();
    qsizetype leadIn(qsizetype start) const;
    void handle(TSimRequest request);
    void handlePanel(TSimRequest& request);
    // The data of a present, willing panel's answer; false when the panel rejects the request.
    bool answer(TSimPanel& p, const QByteArray& command, const QByteArray& params,
                const QByteArray& body, QByteArray* data);
    void reply(const TSimPanel* p, const QByteArray& bytes);
    void schedule(const QByteArray& bytes, int delayMs, bool grant = false);
    void serveDue();
    void transmit(const QByteArray& bytes);
    void pumpTransmitter();
    void emitBytes(const QByteArray& bytes);
    void updateTokens();
    void sendToken();
    void releaseLine();

    TComPort* port_ = nullptr;
    TSendFunction send_;
    std::array<TSimPanel, 64> panels_;
    TSimPanel spare_;

    bool tokenMode_ = true;
    int tokenIntervalMs_ = 50;
    int holdTimeoutMs_ = 5000;
    bool lineBusy_ = false;
    int replyDelayMs_ = 20;
    int grantDelayMs_ = -1;
    int grantsPending_ = 0;
    int baud_ = 38400;
    bool pacing_ = true;
    bool held_ = false;

    QByteArray buffer_;
    std::vector<TPending> pending_;
    quint64 order_ = 0;
    QByteArray txQueue_;
    qint64 txBurstStart_ = 0;
    qint64 txBurstSent_ = 0;

    std::unique_ptr<Timer> tokenTimer_;
    std::unique_ptr<Timer> holdTimer_;
    std::unique_ptr<Timer> replyTimer_;
    std::unique_ptr<Timer> txTimer_;

    bool keepLogs_ = true;
    std::vector<TSimRequest> requests_;
    QByteArray byteLog_;
    QByteArray sentLog_;
    int lineRequests_ = 0;
    int lineReleases_ = 0;
    int grants_ = 0;
    int unarbitrated_ = 0;
    int tokens_ = 0;
    int holdTimeouts_ = 0;
    int strayStars_ = 0;
    qint64 discarded_ = 0;
};

// Puts the bus behind a simulated modem as the callee of `number`: what the driver sends in
// data mode reaches the bus, its answers and tokens go back through the call, and the line is
// reset when a call starts or ends. The bus belongs to the caller and must outlive the modem's
// calls.
std::unique_ptr<TSimLightingBus> AttachLightingBus(TSimModem& modem, const QString& number,
                                                   QObject* parent = nullptr);

} // namespace vnt::sim
