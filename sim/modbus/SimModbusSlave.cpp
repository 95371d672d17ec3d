#include "SimModbusSlave.h"

#include "Clock.h"
#include "ComPort.h"

namespace vnt::sim {

namespace {

// Length of an RTU request by its function, from the bytes in so far; 0 while unknown.
std::size_t RtuRequestLength(const QByteArray& b) {
    if (b.size() < 2) {
        return 0;
    }
    const int function = static_cast<std::uint8_t>(b[1]);
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
        return 8;
    case 7:
    case 11:
    case 12:
    case 17:
        return 4;
    case 15:
    case 16:
        return b.size() < 7 ? 0 : 9 + static_cast<std::size_t>(static_cast<std::uint8_t>(b[6]));
    default:
        return 4;
    }
}

int Word(const modbus::Bytes& b, std::size_t at) {
    return (b[at] << 8) | b[at + 1];
}

} // namespace

TSimModbusSlaves::TSimModbusSlaves(TComPort* port, modbus::TFraming framing, QObject* parent)
    : QObject(parent), port_(port), framing_(framing) {
    connect(port_, &TComPort::dataAvailable, this, &TSimModbusSlaves::onData);
}

TSimModbusSlaves::~TSimModbusSlaves() = default;

bool TSimModbusSlaves::setPoint(const QString& address, int value) {
    const modbus::TPointAddress a = modbus::ParsePointAddress(address.toStdString());
    if (!a.valid) {
        return false;
    }
    TSlaveUnit& u = units_[a.device];
    const int at = (a.number - 1) & 0xFFFF;
    switch (a.type) {
    case modbus::TypeOut:
        u.coils[at] = value != 0;
        break;
    case modbus::TypeIn:
        u.inputs[at] = value != 0;
        break;
    case modbus::TypeHReg:
        u.holding[at] = value & 0xFFFF;
        break;
    default:
        u.inputRegs[at] = value & 0xFFFF;
        break;
    }
    return true;
}

int TSimModbusSlaves::point(const QString& address) const {
    const modbus::TPointAddress a = modbus::ParsePointAddress(address.toStdString());
    const auto it = units_.find(a.device);
    if (!a.valid || it == units_.end()) {
        return -1;
    }
    const TSlaveUnit& u = it->second;
    const int at = (a.number - 1) & 0xFFFF;
    auto get = [at](const auto& m) -> int {
        const auto f = m.find(at);
        return f == m.end() ? 0 : static_cast<int>(f->second);
    };
    switch (a.type) {
    case modbus::TypeOut:
        return get(u.coils);
    case modbus::TypeIn:
        return get(u.inputs);
    case modbus::TypeHReg:
        return get(u.holding);
    default:
        return get(u.inputRegs);
    }
}

void TSimModbusSlaves::onData(const QByteArray& data) {
    if (echo_) {
        port_->write(data);
    }
    buffer_.append(data);
    if (framing_ == modbus::TFraming::Ascii) {
        for (;;) {
            const qsizetype end = buffer_.indexOf("\r\n");
            if (end < 0) {
                break;
            }
            const QByteArray line = buffer_.left(end + 2);
            buffer_.remove(0, end + 2);
            const std::string text(line.constData(), static_cast<std::size_t>(line.size()));
            const modbus::Bytes frame = modbus::DecodeAsciiCapture(text);
            if (frame.size() >= 3 &&
                modbus::ComputeLRC(frame.data(), frame.size() - 1) == frame.back()) {
                handle(frame);
            }
        }
        return;
    }
    for (;;) {
        const std::size_t need = RtuRequestLength(buffer_);
        if (need == 0 || static_cast<std::size_t>(buffer_.size()) < need) {
            break;
        }
        const modbus::Bytes frame(buffer_.begin(), buffer_.begin() + static_cast<qsizetype>(need));
        buffer_.remove(0, static_cast<qsizetype>(need));
        if (modbus::ComputeCRC(frame.data(), need - 2) ==
            (frame[need - 2] | (frame[need - 1] << 8))) {
            handle(frame);
        } else {
            buffer_.clear(); // lost sync: start afresh with the next request
        }
    }
}

void TSimModbusSlaves::handle(const modbus::Bytes& frame) {
    seen_.push_back(frame);
    const int address = frame[0];
    const auto it = units_.find(address);
    if (it == units_.end()) {
        return; // nobody at this address
    }
    TSlaveUnit& u = it->second;
    ++u.requests;
    if (u.mode == TSlaveMode::Silent) {
        return;
    }
    const std::size_t checksum = framing_ == modbus::TFraming::Rtu ? 2 : 1;
    const modbus::Bytes pdu(frame.begin(), frame.end() - static_cast<std::ptrdiff_t>(checksum));
    modbus::Bytes reply = u.forcedReply.size() >= 2 ? u.forcedReply : answer(u, pdu);
    if (u.mode == TSlaveMode::WrongAddress) {
        reply[0] = static_cast<std::uint8_t>(reply[0] + 1);
    }
    std::optional<modbus::TRequestFrame> out = modbus::BuildRequest(framing_, reply);
    if (!out) {
        return;
    }
    if (u.mode == TSlaveMode::BadChecksum) {
        if (framing_ == modbus::TFraming::Rtu) {
            out->wire.back() = static_cast<char>(~out->wire.back());
        } else {
            // The LRC digits sit just before CR LF.
            char& digit = out->wire[out->wire.size() - 3];
            digit = digit == '0' ? '1' : '0';
        }
    }
    const bool late = u.lateEvery <= 1 || u.requests % u.lateEvery == 0;
    send(u, QByteArray(out->wire.data(), static_cast<qsizetype>(out->wire.size())),
         late ? u.lateMs : 0);
}

modbus::Bytes TSimModbusSlaves::answer(TSlaveUnit& u, const modbus::Bytes& pdu) {
    const std::uint8_t address = pdu[0];
    const std::uint8_t function = pdu[1];
    auto exception = [&](int code) {
        return modbus::Bytes{address, static_cast<std::uint8_t>(function | 0x80),
                             static_cast<std::uint8_t>(code)};
    };
    if (u.mode == TSlaveMode::Exception || u.forceException) {
        return exception(u.exceptionCode);
    }
    if (function >= 1 && function <= 4 && pdu.size() >= 6) {
        const int start = Word(pdu, 2);
        const int count = Word(pdu, 4);
        if (count < 1 || count > 125) {
            return exception(3);
        }
        modbus::Bytes r{address, function};
        if (function <= 2) {
            const auto& bits = function == 1 ? u.coils : u.inputs;
            modbus::Bytes packed(static_cast<std::size_t>((count + 7) / 8), 0);
            for (int i = 0; i < count; ++i) {
                const auto f = bits.find((start + i) & 0xFFFF);
                if (f != bits.end() && f->second) {
                    packed[static_cast<std::size_t>(i / 8)] |=
                        static_cast<std::uint8_t>(1 << (i % 8));
                }
            }
            r.push_back(static_cast<std::uint8_t>(packed.size()));
            r.insert(r.end(), packed.begin(), packed.end());
        } else {
            const auto& regs = function == 3 ? u.holding : u.inputRegs;
            r.push_back(static_cast<std::uint8_t>(count * 2));
            for (int i = 0; i < count; ++i) {
                const auto f = regs.find((start + i) & 0xFFFF);
                const int v = f == regs.end() ? 0 : f->second;
                r.push_back(static_cast<std::uint8_t>(v >> 8));
                r.push_back(static_cast<std::uint8_t>(v & 0xFF));
            }
        }
        return r;
    }
    if ((function == 5 || function == 6) && pdu.size() >= 6) {
        const int at = Word(pdu, 2);
        const int value = Word(pdu, 4);
        if (function == 5) {
            if (value != 0xFF00 && value != 0) {
                return exception(3);
            }
            u.coils[at] = value == 0xFF00;
        } else {
            u.holding[at] = value;
        }
        return pdu; // a single write echoes the request
    }
    return exception(1);
}

void TSimModbusSlaves::send(const TSlaveUnit& u, const QByteArray& wire, int lateMs) {
    QList<QByteArray> pieces;
    if (u.splitBytes > 0) {
        for (qsizetype i = 0; i < wire.size(); i += u.splitBytes) {
            pieces.append(wire.mid(i, u.splitBytes));
        }
    } else {
        pieces.append(wire);
    }
    int at = lateMs;
    for (const QByteArray& piece : pieces) {
        if (at <= 0) {
            port_->write(piece);
        } else {
            auto timer = std::make_unique<Timer>();
            Timer* raw = timer.get();
            TComPort* port = port_;
            raw->setSingleShot(true);
            raw->setCallback([port, piece] {
                if (port->isOpen()) {
                    port->write(piece);
                }
            });
            raw->start(at);
            timers_.push_back(std::move(timer));
        }
        at += u.splitGapMs > 0 ? u.splitGapMs : 0;
    }
    // Timers that have fired are dropped now and then, so a long run keeps no garbage.
    if (timers_.size() > 64) {
        std::erase_if(timers_, [](const std::unique_ptr<Timer>& t) { return !t->isActive(); });
    }
}

} // namespace vnt::sim
