#pragma once

#include "PortTypes.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace vnt {

// What TComPort needs of one link to its peer. TComPort owns the buffers, triggers, counters
// and flow state; a device only moves bytes and drives lines. The platform supplies two kinds
// (a termios serial device and a telnet link); tests and simulations plug in an in-memory one
// through TComPort::setDeviceFactory.
//
// Every call is non-blocking and made on the main thread; every signal is emitted there.
class TPortDevice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TPortDevice() override = default;

    // Opens the device. On failure answers false and fills *error with the operator's text.
    virtual bool open(QString* error) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Why the last open failed, in a few words for the log and the message panel ("no such
    // device", "in use by another program"); empty when the operator's text says it all.
    virtual QString openFailure() const { return {}; }
    // The device in messages and the log: a device path, host:port, a cable end.
    virtual QString describe() const { return {}; }

    // Applies framing and hardware flow. A setting the device refuses fails with a text, except
    // where the device kind cannot take it at all (a pseudo-terminal and 7 data bits): such a
    // setting is skipped and reported by skippedSettings().
    virtual bool applySettings(const TPortSettings& settings, QString* error) = 0;
    // The settings as the device reports them now (tcgetattr for a serial device).
    virtual TPortSettings readBack() const = 0;
    // Human-readable list of settings that were skipped, empty when none.
    virtual QString skippedSettings() const { return {}; }

    // Hands bytes to the device without blocking; answers how many it took (0 when full).
    virtual qint64 write(const char* data, qint64 size) = 0;
    // Bytes taken by write() that have not left the device yet (kernel queue, socket buffer).
    virtual qint64 pendingOutput() const = 0;

    // True when the device has real modem-control lines (not a pseudo-terminal or socket).
    virtual bool hasModemLines() const { return false; }
    virtual TLineStates lineStates() const { return {}; }
    // Answer false when the device has no such line; that is not an error for the caller.
    virtual bool setRts(bool /*on*/) { return false; }
    virtual bool setDtr(bool /*on*/) { return false; }
    // Kernel RS-485 direction control. False when the device cannot do it; the port then
    // drives RTS around each transmission itself.
    virtual bool setRs485(bool /*on*/) { return false; }
    // Sends a line break of about ms milliseconds where the device supports it.
    virtual void sendBreak(int /*ms*/) {}

    virtual void flushInput() {}
    virtual void flushOutput() {}

    // Received bytes wake the reader only once this many are waiting (or the link hangs up),
    // instead of at every byte: an exchange that knows the least length of its answer sets it
    // and saves a wake-up per byte. 0 and 1 wake at every byte. Reopening or new settings put
    // it back to 0.
    virtual void setReadThreshold(int /*bytes*/) {}
    virtual int readThreshold() const { return 0; }
    // Delivers at once whatever has arrived but stays below the threshold (dataReceived), so
    // that a wait that gives up still judges every byte that came.
    virtual void readPending() {}

signals:
    // Bytes from the peer, in order.
    void dataReceived(const QByteArray& data);
    // The device can take more output (after write() answered less than asked).
    void readyForOutput();
    // The peer ended the link (socket closed, device gone). The device is closed afterwards.
    void linkLost(const QString& reason);
    // Framing, parity or overrun errors reported by the device.
    void lineError();
};

} // namespace vnt
