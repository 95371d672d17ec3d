#pragma once

#include "ModbusAddress.h"
#include "ModbusFraming.h"

#include <QByteArray>
#include <QObject>
#include <map>
#include <memory>
#include <vector>

namespace vnt {
class TComPort;
class Timer;
} // namespace vnt

namespace vnt::sim {

// How one simulated slave answers.
enum class TSlaveMode {
    Normal,       // answers every request it understands
    Silent,       // never answers
    BadChecksum,  // answers with the checksum's last byte inverted
    WrongAddress, // answers as address + 1
    Exception,    // answers every request with an exception reply (exceptionCode)
};

struct TSlaveUnit {
    TSlaveMode mode = TSlaveMode::Normal;
    int exceptionCode = 2;
    // Answers with exceptionCode whatever the mode (to corrupt an exception reply).
    bool forceException = false;
    // When not empty: the answer to every request, as address, function and data (the
    // checksum is added), whatever the request asked: replies of the wrong shape.
    modbus::Bytes forcedReply;
    // The reply goes out in pieces of this many bytes, gapMs apart (0: whole).
    int splitBytes = 0;
    int splitGapMs = 0;
    // The reply starts this long after the request (virtual or real milliseconds).
    int lateMs = 0;
    // Only every lateEvery-th request of this unit is answered late (0 or 1: every one).
    int lateEvery = 0;
    // Data tables by wire address (point number - 1); absent entries read 0.
    std::map<int, bool> coils;
    std::map<int, bool> inputs;
    std::map<int, int> holding;
    std::map<int, int> inputRegs;
    // Requests addressed to this unit, counted whether answered or not.
    int requests = 0;
};

// Several Modbus slaves on one line, ASCII or RTU. It listens on a port opened by its owner (an
// in-memory end in tests on virtual time, a pseudo-terminal for the demo) and answers reads of
// coils, inputs and registers (functions 1 to 4) and single writes (5 and 6); anything else gets
// exception 1. Replies leave on the active clock, so delays and pieces follow virtual time.
class TSimModbusSlaves : public QObject {
    Q_OBJECT
public:
    TSimModbusSlaves(TComPort* port, modbus::TFraming framing, QObject* parent = nullptr);
    ~TSimModbusSlaves() override;

    TSlaveUnit& unit(int address) { return units_[address]; }
    bool has(int address) const { return units_.count(address) != 0; }
    // Sets the value of a point ("1-HReg1"): coils and inputs from non-zero.
    bool setPoint(const QString& address, int value);
    // The value of a point, -1 when the address does not parse.
    int point(const QString& address) const;
    // Every complete request frame seen (bytes, checksum included).
    const std::vector<modbus::Bytes>& requests() const { return seen_; }
    // The line echoes: every byte the master sends comes straight back to it before any
    // answer, as many RS-485 adapters do.
    void setEcho(bool on) { echo_ = on; }

private:
    void onData(const QByteArray& data);
    void handle(const modbus::Bytes& frame);
    modbus::Bytes answer(TSlaveUnit& u, const modbus::Bytes& pdu);
    void send(const TSlaveUnit& u, const QByteArray& wire, int lateMs);

    TComPort* port_;
    modbus::TFraming framing_;
    QByteArray buffer_;
    std::map<int, TSlaveUnit> units_;
    std::vector<modbus::Bytes> seen_;
    bool echo_ = false;
    std::vector<std::unique_ptr<Timer>> timers_;
};

} // namespace vnt::sim
