#pragma once

#include "ModbusFraming.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// vntmodbus: one-shot reads, writes and scans of Modbus slaves on a serial line, an RS-485 line
// with echo, a modem line or a telnet terminal server, on the driver's own framing (ASCII with
// LRC, RTU with CRC) and its own port. The options follow the Modbus poll tools technicians
// know: -m, -a, -r, -c, -t, -b, -d, -s, -P, -o, -1, -l; the device comes last, values to write
// after it.
namespace vnt::modbus {

// The four tables, by the numbers of the poll tools' -t option.
enum class TTable { Coil = 0, DiscreteInput = 1, InputRegister = 3, HoldingRegister = 4 };
// How register values are read and shown: 16-bit unsigned, 16-bit in hexadecimal, 32-bit
// signed integer or 32-bit float (each over two registers).
enum class TValueFormat { Word, Hex, Int32, Float };

struct TToolOptions {
    bool scan = false;
    TFraming framing = TFraming::Rtu;
    std::vector<int> slaves{1};
    bool slavesGiven = false;
    // The first reference as written (1-based unless zeroBased).
    long reference = 1;
    bool zeroBased = false;
    int count = 1;
    TTable table = TTable::HoldingRegister;
    TValueFormat format = TValueFormat::Word;
    bool bigEndianWords = false;
    int baud = 19200;
    int dataBits = 8;
    bool dataBitsGiven = false;
    int stopBits = 1;
    // "none", "even" or "odd".
    std::string parity = "even";
    int timeoutMs = 1000;
    bool once = false;
    int pollMs = 1000;
    bool rs485 = false;
    std::string phone;
    std::string modemInit;
    std::string telnetHost;
    std::string telnetPort;
    std::string device;
    // Values to write, as typed; none for a read.
    std::vector<std::string> values;
    bool json = false;
    bool help = false;
    bool version = false;

    // The wire address of the first reference (0..65535).
    int address() const { return static_cast<int>(zeroBased ? reference : reference - 1); }
    bool wide() const { return format == TValueFormat::Int32 || format == TValueFormat::Float; }
    // Registers or bits one read covers.
    int quantity() const { return wide() ? count * 2 : count; }
};

// Reads the command line (without the program's name). Nothing, with `error` set to a sentence
// naming what is wrong, for a command line that cannot run.
std::optional<TToolOptions> ParseToolArguments(const std::vector<std::string>& args,
                                               std::string& error);

// The request body (address, function, data; no checksum) reading what the options name from
// `slave`.
Bytes ReadRequestBody(const TToolOptions& o, int slave);
// The request body writing the options' values to `slave`; nothing, with `error` set, for a
// value the table cannot take.
std::optional<Bytes> WriteRequestBody(const TToolOptions& o, int slave, std::string& error);
// The values of a read reply's data (byte count, then the data), one text each, as shown:
// "0"/"1" for bits, decimal for words and 32-bit integers, 0x0000 for hex, shortest decimal for
// floats.
std::vector<std::string> ReplyValues(const TToolOptions& o, const Bytes& data);

// Asks the running tool to end (Ctrl-C): the exchange in progress is given up and the tool
// returns at once.
void StopModbusTool();

// Exit codes: 0 every call good, 1 a call failed (no answer, an exception reply, a corrupted or
// mismatched reply, the link could not be opened or went), 2 a wrong command line.
int RunModbusTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace vnt::modbus
