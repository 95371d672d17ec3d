#pragma once

#include "ComPort.h"
#include "PortDevice.h"

#include <QByteArray>
#include <map>
#include <memory>
#include <optional>

namespace vnt::sim {

struct TMemoryWire;

// One end of an in-memory cable, as a device a TComPort opens. Bytes written at one end arrive
// at the other on the active clock: after the wire's delay, cut into chunks when asked. The
// lines are wired null-modem style (RTS to CTS, DTR to DSR and DCD) unless an end drives its
// peer's inputs itself, as a modem does with carrier detect.
class TMemoryPortEnd final : public TPortDevice {
    Q_OBJECT
public:
    TMemoryPortEnd(std::shared_ptr<TMemoryWire> wire, int side);
    ~TMemoryPortEnd() override;

    bool open(QString* error) override;
    void close() override;
    bool isOpen() const override;
    QString openFailure() const override;
    QString describe() const override;
    bool applySettings(const TPortSettings& settings, QString* error) override;
    TPortSettings readBack() const override;
    qint64 write(const char* data, qint64 size) override;
    qint64 pendingOutput() const override;
    bool hasModemLines() const override { return true; }
    TLineStates lineStates() const override;
    bool setRts(bool on) override;
    bool setDtr(bool on) override;
    void flushInput() override;
    void flushOutput() override;

    // Called by the wire.
    void deliver(const QByteArray& data);
    void loseLink(const QString& why);

private:
    std::shared_ptr<TMemoryWire> wire_;
    int side_;
    bool open_ = false;
};

// A cable with two ends, 0 and 1. Tests open a TComPort on each end (openOnDevice(end(n))) or
// put end 0 behind a COM number with TMemoryComports.
class TMemoryPortPair {
public:
    TMemoryPortPair();
    ~TMemoryPortPair();

    // A device for one end; an end can be open once at a time.
    std::unique_ptr<TPortDevice> end(int side);

    // Virtual milliseconds from write to arrival (0: at the next pass of the event loop).
    void setDelayMs(int ms);
    // Cuts every write into chunks of this size (0: whole), gapMs apart.
    void setChunking(int chunkSize, int gapMs);
    // Bytes arriving at `side` at a chosen time from now, as if the other end had sent them.
    void injectAt(int side, int afterMs, const QByteArray& data);
    // Overrides the line inputs `side` sees (a modem's carrier detect); nullopt: null-modem.
    void setLineInputs(int side, std::optional<TLineStates> lines);
    // Cuts the cable: both open ends report the link lost.
    void cut();
    // Every byte written at `side` since the start or the last clear.
    QByteArray written(int side) const;
    void clearWritten();
    bool isOpen(int side) const;
    bool rts(int side) const;
    bool dtr(int side) const;
    TPortSettings settings(int side) const;

private:
    std::shared_ptr<TMemoryWire> wire_;
};

// Puts in-memory cables behind COM numbers for every TComPort of the process while it lives:
// a port opened as COM n gets end 0 of cable n, the simulated device works on end 1.
class TMemoryComports {
public:
    TMemoryComports();
    ~TMemoryComports();
    TMemoryComports(const TMemoryComports&) = delete;
    TMemoryComports& operator=(const TMemoryComports&) = delete;

    TMemoryPortPair& add(int comNumber);
    TMemoryPortPair* find(int comNumber);

private:
    std::map<int, std::unique_ptr<TMemoryPortPair>> pairs_;
};

} // namespace vnt::sim
