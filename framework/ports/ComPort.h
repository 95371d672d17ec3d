#pragma once

#include "PortDevice.h"
#include "PortTypes.h"
#include "TriggerMatcher.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>

class QTcpSocket;

namespace vnt {

class Timer;
class TComPort;

// Builds the device a port opens: serial (termios) or telnet by default; tests and simulations
// install their own to put in-memory peers behind COM numbers.
using TDeviceFactory = std::function<std::unique_ptr<TPortDevice>(const TComPort& port)>;

// The port component of a site window: one class for a direct serial line, an RS-485 line, a
// modem line and a telnet link to a terminal server. The site window owns it, sets it up,
// opens it on demand and closes it when the window goes.
//
// It owns what the drivers rely on above the device: an output buffer of a set size with "has
// room" and "empty", software flow control in the direction of output (a received XOFF holds
// output until XON, the pair never reaches the receive stream), RS-485 direction control,
// the receive counter and the data triggers.
//
// Receive order: for every batch the device delivers, the data triggers are matched first and
// dataTriggerFired is emitted for each match in stream order; then dataAvailable is emitted
// with the whole batch. A window that checks a fired flag at the end of its batch handler
// therefore sees the trigger that ended within the batch, and a capture taken in that handler
// already holds the trigger text when the wait that polls the flag looks at it.
//
// Everything runs on the main thread; nothing blocks except open() of a telnet link, which
// waits on the clock for the connection (bounded, see setConnectTimeoutMs).
class TComPort : public QObject {
    Q_OBJECT
public:
    explicit TComPort(QObject* parent = nullptr);
    ~TComPort() override;
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // ---- Which device ---------------------------------------------------------------------
    void setDeviceLayer(TDeviceLayer layer);
    TDeviceLayer deviceLayer() const { return layer_; }
    // Serial: COM number 1..n, mapped to a device by ComportDevice (ComportMap.h).
    void setComNumber(int comNumber);
    int comNumber() const { return comNumber_; }
    // Serial: a device path that overrides the COM number mapping (tests, local pass-through).
    void setDevicePath(const QString& path);
    // The device path a serial open uses now.
    QString devicePath() const;
    // Telnet: host and port ("23", or the service name "telnet").
    void setTelnetAddress(const QString& host) { telnetHost_ = host; }
    QString telnetAddress() const { return telnetHost_; }
    void setTelnetPort(const QString& port) { telnetPort_ = port; }
    QString telnetPort() const { return telnetPort_; }
    // Upper bound for a telnet connect; a host that neither accepts nor refuses ends the open
    // with an error after this time.
    void setConnectTimeoutMs(int ms) { connectTimeoutMs_ = ms; }

    static void setDeviceFactory(TDeviceFactory factory);
    static void resetDeviceFactory();
    // True when COM number n can be opened now (exists, not held by anyone); the port is
    // released again at once.
    static bool ComportAvailable(int comNumber);

    // ---- Open and close -------------------------------------------------------------------
    // Opens with the current settings. False with errorString() and openError() set on
    // failure; a missing or busy serial device gives ComportUnavailableText().
    bool open();
    // Opens on a device made elsewhere (an accepted telnet client, an in-memory end).
    bool openOnDevice(std::unique_ptr<TPortDevice> device);
    void close();
    bool isOpen() const;
    // The operator's text of the last failure (the host contract's text, e.g.
    // ComportUnavailableText()).
    QString errorString() const { return error_; }
    // Why the last open failed, naming the device: "COM3 (/dev/ttyUSB0): no such device",
    // "COM3: the [Ports] entry \"ttyUSB0\" is not an absolute device path", "COM2
    // (/dev/pts/5): in use by another program", "telnet 10.0.0.5:23: Connection refused".
    // Empty when the last open succeeded (or none was tried).
    QString openError() const { return openError_; }
    // The link in messages and the log: "COM3 (/dev/ttyUSB0)", "telnet 10.0.0.5:23", or what
    // the device opened with openOnDevice calls itself.
    QString linkName() const;
    // Framing settings the device could not take and skipped (pseudo-terminals), or empty.
    QString skippedSettings() const;

    // ---- Framing (applied at once when open) ----------------------------------------------
    bool setBaudRate(int baud);
    int baudRate() const { return settings_.baudRate; }
    bool setDataBits(int bits);
    int dataBits() const { return settings_.dataBits; }
    bool setParity(TParity parity);
    TParity parity() const { return settings_.parity; }
    bool setStopBits(int bits);
    int stopBits() const { return settings_.stopBits; }
    TPortSettings settings() const { return settings_; }
    // What the device reports (open ports); the requested settings when closed.
    TPortSettings deviceSettings() const;

    // ---- Flow control ---------------------------------------------------------------------
    // Software flow control, each direction on its own: out = obey XOFF/XON from the peer,
    // in = send XOFF/XON when the receive side fills.
    void setSoftwareFlow(bool in, bool out);
    bool softwareFlowIn() const { return swFlowIn_; }
    bool softwareFlowOut() const { return swFlowOut_; }
    // Hardware (RTS/CTS) flow control.
    void setHardwareFlow(bool on);
    bool hardwareFlow() const { return settings_.hardwareFlow; }
    TFlowState flowState() const;
    // Output held by an XOFF for longer than this, with bytes waiting to go, is link trouble:
    // the port closes and reports linkLost (a lost XON would otherwise hold the link for ever).
    // Counted from the XOFF, or from the first write while held. 0: no limit.
    void setFlowHoldLimitMs(int ms) { flowHoldLimitMs_ = ms; }
    int flowHoldLimitMs() const { return flowHoldLimitMs_; }
    static constexpr int kDefaultFlowHoldLimitMs = 10000;
    // Input buffer marks (kept for the settings the windows give; the kernel and the device do
    // the input side).
    void setFlowThresholds(int fullMark, int resumeMark);

    // ---- Output buffer --------------------------------------------------------------------
    void setOutputBufferSize(int bytes);
    int outputBufferSize() const { return outputSize_; }
    // Bytes waiting in the port's buffer and in the device.
    qint64 outputBufferUsed() const;
    bool outputHasRoom(qint64 bytes = 1) const;
    bool outputEmpty() const;
    // Puts as much of data as fits into the output buffer; answers the bytes taken.
    qint64 write(const QByteArray& data);
    bool putChar(char c);
    void flushOutput();
    void flushInput();
    // Received bytes are delivered only once this many have arrived (a hang-up still ends the
    // link at once); 0 or 1 deliver every batch as it comes. For an exchange that knows the least
    // length of its answer: the device wakes the program once instead of at every byte. Where
    // the device cannot do it the call does nothing. Back to 0 after open and new settings.
    void setReadThreshold(int bytes);
    int readThreshold() const;
    // Delivers at once what has arrived below the threshold (dataAvailable as usual): a wait
    // takes this before it judges that the line fell silent.
    void readPending();
    void setInputBufferSize(int bytes) { inputSize_ = bytes; }
    int inputBufferSize() const { return inputSize_; }

    // ---- Lines ----------------------------------------------------------------------------
    void setRts(bool on);
    bool rts() const { return rts_; }
    void setDtr(bool on);
    bool dtr() const { return dtr_; }
    TLineStates lineStates() const;
    bool cts() const { return lineStates().cts; }
    bool dsr() const { return lineStates().dsr; }
    bool dcd() const { return lineStates().dcd; }
    bool ri() const { return lineStates().ri; }
    // RS-485 direction control: the kernel's where the device has it, otherwise the port
    // raises RTS while it transmits and drops it when the output has gone.
    void setRs485(bool on);
    bool rs485() const { return rs485_; }
    bool rs485InKernel() const { return rs485Kernel_; }

    // ---- Receive side ---------------------------------------------------------------------
    // Bytes received since the last reset (counted for every batch).
    qint64 rxCount() const { return rxCount_; }
    void resetRxCount() { rxCount_ = 0; }
    qint64 txCount() const { return txCount_; }

    // ---- Data triggers --------------------------------------------------------------------
    // Arms a trigger for text (1..255 bytes). Answers its handle, 0 when the port is closed or
    // the text is empty or too long. Only bytes received after arming can match.
    int addDataTrigger(const QByteArray& text, bool caseSensitive = true);
    // Removes a trigger; false for 0 or an unknown handle.
    bool removeDataTrigger(int handle);
    bool hasDataTrigger(int handle) const;
    // The fired flag of a trigger: set when it matched, cleared by clearTriggerFired or when
    // its handle is removed.
    bool triggerFired(int handle) const;
    void clearTriggerFired(int handle);

signals:
    // One batch of received bytes, after the data triggers of the batch have fired.
    void dataAvailable(const QByteArray& data);
    void dataTriggerFired(int handle);
    // Bytes handed to the device (the Tx light).
    void dataSent(qint64 bytes);
    // The output buffer has drained completely.
    void outputDrained();
    void opened();
    void closed();
    // The peer ended the link or the device failed while open; the port is closed.
    void linkLost(const QString& reason);
    void lineError();

private:
    friend class TQuietPortLog;
    std::unique_ptr<TPortDevice> makeDevice() const;
    QString nameFor(const TPortDevice* device) const;
    bool attach(std::unique_ptr<TPortDevice> device);
    void onData(const QByteArray& data);
    void pump();
    void applyFlowToDevice();
    void onLinkLost(const QString& reason);
    void startRs485Watch();
    void watchFlowHold();
    void flowHoldExpired();

    TDeviceLayer layer_ = TDeviceLayer::Serial;
    int comNumber_ = 0;
    QString devicePath_;
    QString telnetHost_;
    QString telnetPort_ = QStringLiteral("23");
    int connectTimeoutMs_ = 10000;

    TPortSettings settings_;
    bool swFlowIn_ = false;
    bool swFlowOut_ = false;
    bool xoffHeld_ = false;
    int flowHoldLimitMs_ = kDefaultFlowHoldLimitMs;
    std::unique_ptr<Timer> flowHoldTimer_;
    int fullMark_ = 4096;
    int resumeMark_ = 1024;
    int inputSize_ = 4096;
    int outputSize_ = 8192;
    QByteArray out_;
    bool rts_ = false;
    bool dtr_ = true;
    bool rs485_ = false;
    bool rs485Kernel_ = false;
    bool rs485Sending_ = false;
    qint64 rxCount_ = 0;
    qint64 txCount_ = 0;
    QString error_;
    QString openError_;
    // The name of the open link (for the log at close), and whether it came from openOnDevice.
    QString openName_;
    bool onDevice_ = false;
    // TQuietPortLog scopes alive: no byte that goes out is logged, received ones as counts.
    int quietLog_ = 0;
    // Received bytes are logged as counts until the next write outside a quiet scope: the
    // echo of typed text comes after the typing.
    bool rxQuiet_ = false;

    TTriggerMatcher triggers_;
    std::map<int, bool> fired_;
    std::unique_ptr<TPortDevice> device_;
    std::unique_ptr<Timer> drainTimer_;
};

// While one lives, its port logs no byte that goes out (the owner of the scope logs how many)
// and only the size of what comes in, and goes on logging received bytes as counts until it
// next writes outside such a scope: typed text (logon strings and passwords), a modem's init
// string, and their echo never reach the log. Otherwise the port logs the bytes of each write
// and each received batch at debug level, in hex and cut short.
class TQuietPortLog {
public:
    explicit TQuietPortLog(TComPort* port);
    ~TQuietPortLog();
    TQuietPortLog(const TQuietPortLog&) = delete;
    TQuietPortLog& operator=(const TQuietPortLog&) = delete;

private:
    QPointer<TComPort> port_;
};

} // namespace vnt
