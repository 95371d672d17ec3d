#pragma once

#include "PortDevice.h"

#include <memory>

class QSocketNotifier;

namespace vnt {

// A serial device file driven through termios on the main thread: a read notifier delivers
// received bytes, a write notifier drains output without blocking.
//
// Why not QSerialPort: it switches XON/XOFF for both directions together while the drivers
// switch receive and transmit flow apart; it hides the kernel's output queue that "buffer
// empty" and the RS-485 turn-around depend on; it offers no kernel RS-485 mode; and it treats
// every refused framing setting alike, where a pseudo-terminal (which refuses 7 data bits) must
// be tolerated and a real device must fail. A termios device on QSocketNotifier is a few
// hundred lines and gives all of that on the one main thread the drivers require.
//
// The device is opened exclusively: TIOCEXCL keeps other programs out and an flock() lock on
// the open file keeps out a second opener in this or another process (TIOCEXCL alone does not
// stop a privileged one).
class TSerialDevice final : public TPortDevice {
    Q_OBJECT
public:
    explicit TSerialDevice(QString path, QObject* parent = nullptr);
    ~TSerialDevice() override;

    bool open(QString* error) override;
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }
    QString openFailure() const override { return failure_; }
    QString describe() const override { return path_; }
    bool applySettings(const TPortSettings& settings, QString* error) override;
    TPortSettings readBack() const override;
    QString skippedSettings() const override { return skipped_; }
    qint64 write(const char* data, qint64 size) override;
    qint64 pendingOutput() const override;
    bool hasModemLines() const override { return fd_ >= 0 && !pty_; }
    TLineStates lineStates() const override;
    bool setRts(bool on) override;
    bool setDtr(bool on) override;
    bool setRs485(bool on) override;
    void sendBreak(int ms) override;
    void flushInput() override;
    void flushOutput() override;
    // termios VMIN with VTIME 0: poll() reports the terminal readable only once VMIN bytes
    // wait (a hang-up still wakes it), while a read on the non-blocking descriptor still
    // answers what is there. At most 255.
    void setReadThreshold(int bytes) override;
    int readThreshold() const override { return threshold_; }
    void readPending() override;

    // The words for an errno of a failed open ("no such device", "permission denied; ...").
    // The path names the device whose owner group a permission error points to.
    static QString OpenFailureText(int error, const QString& path);

    // True when the open device is the slave side of a pseudo-terminal.
    bool isPseudoTerminal() const { return pty_; }
    QString path() const { return path_; }

private:
    void onReadable();
    void onWritable();
    bool setModemLine(int line, bool on);

    QString path_;
    QString failure_;
    int fd_ = -1;
    bool pty_ = false;
    int threshold_ = 0;
    QString skipped_;
    std::unique_ptr<QSocketNotifier> readNotifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

} // namespace vnt
