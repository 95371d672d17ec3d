/*
 * Implements the vntmodbus command-line tool, which reads, writes or scans Modbus slaves over a
 * serial line, a dialled Hayes modem or a telnet terminal server. ParseToolArguments turns the
 * arguments into checked TToolOptions, and ReadRequestBody or WriteRequestBody turns those options
 * into a request body for one slave. RunModbusTool opens a TToolLink, runs one exchange per slave
 * per round, and hands each TExchange result to TOutput as text or JSON lines. Values in a reply
 * are decoded by ReplyValues. A shared atomic stop flag, set by StopModbusTool, ends every wait
 * loop, the polling rounds and any modem dial in progress.
 */
#include "ModbusTool.h"

#include "Clock.h"
#include "ComPort.h"
#include "HayesModem.h"
#include "ModbusCapture.h"
#include "ModemDialer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>
#include <set>

namespace vnt::modbus {

namespace {

// Printed as is for -h or --help; the exit status it lists matches the values RunModbusTool
// returns.
const char* const Usage =
    "usage: vntmodbus [scan] [OPTIONS] DEVICE [VALUE...]\n"
    "       vntmodbus [scan] [OPTIONS] --telnet HOST:PORT [--] [VALUE...]\n"
    "Reads (no VALUE), writes (VALUEs from the first reference on) or, with scan, lists the\n"
    "slaves that answer. DEVICE is the serial device's path, e.g. /dev/ttyUSB0.\n"
    "  -m rtu|ascii     framing (rtu)\n"
    "  -a SLAVES        slave address 1..247, a list or a range: 1,3,5 or 1:10 (1; scan: 1:247)\n"
    "  -r REF           first reference (1, 1-based)\n"
    "  -0               references are 0-based\n"
    "  -c COUNT         values to read (1)\n"
    "  -t TYPE          0 coils, 1 discrete inputs, 3 input registers, 4 holding registers (4);\n"
    "                   3:hex, 4:hex show 16-bit hexadecimal, 3:int, 4:int 32-bit integers,\n"
    "                   3:float, 4:float 32-bit floats\n"
    "  -B               32-bit values with the high word first\n"
    "  -b BAUD          baud rate (19200)\n"
    "  -d 7|8           data bits (8 for rtu, 7 for ascii)\n"
    "  -s 1|2           stop bits (1)\n"
    "  -P none|even|odd parity (even)\n"
    "  -o SECONDS       time an answer may take, 0.01..10 (1)\n"
    "  -1               one poll only (default: poll every -l MS until Ctrl-C)\n"
    "  -l MS            time between polls, 10..3600000 (1000)\n"
    "  -R, --rs485      the line echoes every request (RS-485 adapter)\n"
    "  --modem PHONE    dial PHONE on the Hayes modem on DEVICE first\n"
    "  --modem-init AT  the modem's initialisation string\n"
    "  --telnet HOST:PORT  a terminal server instead of DEVICE\n"
    "  --json           one JSON object a line: results and errors\n"
    "  -h, --help       this text; --version the program's version\n"
    "Exit status: 0 every call good, 1 a call failed, 2 a wrong command line.\n";

// Set by StopModbusTool and reset at the start of each RunModbusTool; every wait loop checks it,
// so a stop takes effect after at most one event wait.
std::atomic<bool> g_stop{false};

// Modbus limits of one request.
constexpr int kMaxReadBits = 2000;
// In ParseToolArguments, the register limits are halved for 32-bit formats, because each value
// then takes two registers.
constexpr int kMaxReadRegisters = 125;
constexpr int kMaxWriteBits = 1968;
constexpr int kMaxWriteRegisters = 123;

// Parses the whole text as an integer of type T, in hexadecimal after a 0x or 0X prefix and in
// decimal otherwise; trailing characters, empty text and out-of-range values fail. The text "0x"
// alone is parsed in decimal and fails on the x.
template <typename T> bool wholeNumber(std::string_view text, T& value) {
    int base = 10;
    // The size check needs at least one digit after the prefix before switching to base 16.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The ptr check rejects partial parses such as "12ab", and the empty check covers a text that
    // was only a prefix.
    return !text.empty() && res.ec == std::errc() && res.ptr == text.data() + text.size();
}

// Like wholeNumber but for a decimal floating-point number; infinities and NaN are refused, so
// callers can compare against limits.
bool decimal(const std::string& text, double& value) {
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && res.ec == std::errc() && res.ptr == text.data() + text.size() &&
           std::isfinite(value);
}

// "1", "1,3,5", "1:10", "1,4:6": ascending, without repeats.
bool parseSlaves(const std::string& text, std::vector<int>& slaves) {
    // A set both sorts the addresses and drops repeats, so "3,1,3" yields 1,3.
    std::set<int> all;
    std::size_t at = 0;
    // Using <= lets the last part, which has no comma after it, be handled. An empty text, or an
    // empty part as in "1,,2" or "1,", fails in wholeNumber. Example "1,4:6": part "1" gives {1},
    // part "4:6" gives {4,5,6}, and the result is 1,4,5,6.
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string part = text.substr(at, comma - at);
        const std::size_t colon = part.find(':');
        int low = 0;
        int high = 0;
        if (colon == std::string::npos) {
            if (!wholeNumber(std::string_view(part), low))
                return false;
            high = low;
        } else if (!wholeNumber(std::string_view(part).substr(0, colon), low) ||
                   !wholeNumber(std::string_view(part).substr(colon + 1), high) || low > high) {
            return false;
        }
        // Both single addresses and range ends must lie in 1..247; a reversed range such as 6:4
        // was already refused above.
        if (low < 1 || high > 247)
            return false;
        for (int s = low; s <= high; ++s)
            all.insert(s);
        // After the last part, comma equals the size, so at becomes size+1 and the loop ends.
        at = comma + 1;
    }
    slaves.assign(all.begin(), all.end());
    return !slaves.empty();
}

// Appends a 16-bit value high byte first, the Modbus byte order for addresses, quantities and
// register values.
void putWord(Bytes& b, unsigned w) {
    b.push_back(static_cast<std::uint8_t>((w >> 8) & 0xFF));
    b.push_back(static_cast<std::uint8_t>(w & 0xFF));
}

// Maps the table to its standard Modbus read function code: 1 read coils, 2 read discrete inputs,
// 4 read input registers, 3 read holding registers.
int readFunction(TTable t) {
    switch (t) {
    case TTable::Coil:
        return 1;
    case TTable::DiscreteInput:
        return 2;
    case TTable::InputRegister:
        return 4;
    case TTable::HoldingRegister:
        return 3;
    }
    // Reached only if the enum holds a value outside its named members.
    return 3;
}

// Singular table name used in messages; callers append "s".
const char* tableName(TTable t) {
    switch (t) {
    case TTable::Coil:
        return "coil";
    case TTable::DiscreteInput:
        return "discrete input";
    case TTable::InputRegister:
        return "input register";
    case TTable::HoldingRegister:
        return "holding register";
    }
    return "";
}

// A value to write as its 16-bit registers (one, or two for 32-bit formats, in wire order).
bool registersOf(const TToolOptions& o, const std::string& text, std::vector<unsigned>& words) {
    // Holds the 32-bit pattern of the value before it is split into registers.
    std::uint32_t bits = 0;
    if (o.format == TValueFormat::Float) {
        double d = 0;
        // Refuses magnitudes beyond the largest finite float, so the narrowing below cannot
        // overflow to infinity.
        if (!decimal(text, d) || std::fabs(d) > 3.4028234663852886e38)
            return false;
        const float f = static_cast<float>(d);
        // memcpy copies the float's IEEE bit pattern into an integer without violating aliasing
        // rules.
        std::memcpy(&bits, &f, sizeof bits);
    } else {
        long long v = 0;
        if (!wholeNumber(std::string_view(text), v))
            return false;
        if (o.format == TValueFormat::Int32) {
            // Accepts the ranges of both signed and unsigned 32-bit integers; for example -1 and
            // 4294967295 both become the bits 0xFFFFFFFF.
            if (v < -2147483648LL || v > 4294967295LL)
                return false;
        } else if (v < -32768 || v > 65535) {
            return false;
        }
        // A negative value is stored in two's complement, so -1 in a 16-bit format ends up as the
        // register 0xFFFF after the mask below.
        bits = static_cast<std::uint32_t>(v);
    }
    if (!o.wide()) {
        words.push_back(bits & 0xFFFF);
        return true;
    }
    const unsigned high = bits >> 16;
    const unsigned low = bits & 0xFFFF;
    // Example 0x12345678: with -B the words go out as 0x1234 then 0x5678, and otherwise as 0x5678
    // then 0x1234.
    words.push_back(o.bigEndianWords ? high : low);
    words.push_back(o.bigEndianWords ? low : high);
    return true;
}

// Accepts only these six spellings; anything else, including "On", is refused.
bool coilOf(const std::string& text, bool& on) {
    if (text == "1" || text == "on" || text == "ON") {
        on = true;
        return true;
    }
    if (text == "0" || text == "off" || text == "OFF") {
        on = false;
        return true;
    }
    return false;
}

// Options that take a value, short and long.
bool takesValue(const std::string& opt) {
    // Also used on the first two characters of an argument to recognise an attached value such as
    // -a5.
    static const char* const names[] = {"-m", "-a",      "-r",           "-c",      "-t",
                                        "-b", "-d",      "-s",           "-P",      "-o",
                                        "-l", "--modem", "--modem-init", "--telnet"};
    return std::find_if(std::begin(names), std::end(names),
                        [&](const char* n) { return opt == n; }) != std::end(names);
}

// Wall-clock time from Clock, as ISO 8601 UTC with milliseconds; it is used for the JSON "time"
// field.
std::string nowText() {
    return QDateTime::fromMSecsSinceEpoch(Clock::instance().wallMs())
        .toUTC()
        .toString(Qt::ISODateWithMs)
        .toStdString();
}

} // namespace

std::optional<TToolOptions> ParseToolArguments(const std::vector<std::string>& args,
                                               std::string& error) {
    // Starts from the defaults of TToolOptions; each option seen overwrites one field.
    TToolOptions o;
    std::vector<std::string> positional;
    bool endOfOptions = false;
    std::size_t i = 0;
    // Only a leading "scan" is taken as the mode word; anywhere else it would be a positional
    // argument.
    if (!args.empty() && args[0] == "scan") {
        o.scan = true;
        i = 1;
    }
    // Stores the message and yields an empty optional, so each error path is a single return.
    const auto fail = [&](std::string text) {
        error = std::move(text);
        return std::nullopt;
    };
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // After the device come the values to write, which may be negative numbers; "--" ends
        // the options where no device comes first (--telnet).
        if (endOfOptions || !positional.empty() || arg.size() < 2 || arg[0] != '-') {
            // Once the first positional argument, normally the device, has been seen, everything
            // after it is positional. This lets values such as -5 be written. A lone "-" is also
            // positional.
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        if (arg == "--json") {
            o.json = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            o.help = true;
            continue;
        }
        if (arg == "--version") {
            o.version = true;
            continue;
        }
        if (arg == "-0") {
            o.zeroBased = true;
            continue;
        }
        if (arg == "-1") {
            o.once = true;
            continue;
        }
        if (arg == "-B") {
            o.bigEndianWords = true;
            continue;
        }
        if (arg == "-R" || arg == "--rs485") {
            o.rs485 = true;
            continue;
        }
        // A short option's value may follow it at once (-a5) or as the next argument.
        std::string opt = arg;
        std::string value;
        // The check on arg[1] keeps long options such as --modem from being split. Example: "-a5"
        // gives opt "-a" and value "5", while "-0" does not take a value and is handled above.
        if (arg.size() > 2 && arg[1] != '-' && takesValue(arg.substr(0, 2))) {
            opt = arg.substr(0, 2);
            value = arg.substr(2);
        } else if (!takesValue(arg)) {
            return fail("unknown option " + arg);
        } else if (i + 1 >= args.size()) {
            return fail(arg + " needs a value");
        } else {
            value = args[++i];
        }
        // Reports the short option name and the value that was given.
        const auto bad = [&] { return fail("bad value for " + opt + ": " + value); };
        if (opt == "-m") {
            if (value == "rtu")
                o.framing = TFraming::Rtu;
            else if (value == "ascii")
                o.framing = TFraming::Ascii;
            else
                return bad();
        } else if (opt == "-a") {
            // Each -a replaces the earlier list; slavesGiven tells a scan that the list was
            // chosen.
            if (!parseSlaves(value, o.slaves))
                return fail("bad slave address " + value + " (1..247, a list 1,3 or a range 1:5)");
            o.slavesGiven = true;
        } else if (opt == "-r") {
            if (!wholeNumber(std::string_view(value), o.reference))
                return bad();
        } else if (opt == "-c") {
            if (!wholeNumber(std::string_view(value), o.count) || o.count < 1)
                return bad();
        } else if (opt == "-t") {
            // The text after a colon chooses the display format. Without a colon, substr(0, npos)
            // takes the whole value as the table.
            const std::size_t colon = value.find(':');
            const std::string table = value.substr(0, colon);
            const std::string shown = colon == std::string::npos ? "" : value.substr(colon + 1);
            if (table == "0")
                o.table = TTable::Coil;
            else if (table == "1")
                o.table = TTable::DiscreteInput;
            else if (table == "3")
                o.table = TTable::InputRegister;
            else if (table == "4")
                o.table = TTable::HoldingRegister;
            else
                return bad();
            // Hex, int and float only make sense for registers, so "0:hex" or "1:float" is
            // refused.
            const bool registers =
                o.table == TTable::InputRegister || o.table == TTable::HoldingRegister;
            if (shown.empty())
                o.format = TValueFormat::Word;
            else if (registers && shown == "hex")
                o.format = TValueFormat::Hex;
            else if (registers && shown == "int")
                o.format = TValueFormat::Int32;
            else if (registers && shown == "float")
                o.format = TValueFormat::Float;
            else
                return bad();
        } else if (opt == "-b") {
            if (!wholeNumber(std::string_view(value), o.baud) || o.baud < 50 || o.baud > 4000000)
                return bad();
        } else if (opt == "-d") {
            if (value != "7" && value != "8")
                return bad();
            // The value has already been checked to be a single digit 7 or 8.
            o.dataBits = value[0] - '0';
            o.dataBitsGiven = true;
        } else if (opt == "-s") {
            if (value != "1" && value != "2")
                return bad();
            o.stopBits = value[0] - '0';
        } else if (opt == "-P") {
            if (value != "none" && value != "even" && value != "odd")
                return bad();
            o.parity = value;
        } else if (opt == "-o") {
            double seconds = 0;
            if (!decimal(value, seconds) || seconds < 0.01 || seconds > 10)
                return bad();
            // Example: "-o 0.25" gives 250 ms; lround avoids truncation of values such as
            // 0.29*1000.
            o.timeoutMs = static_cast<int>(std::lround(seconds * 1000));
        } else if (opt == "-l") {
            if (!wholeNumber(std::string_view(value), o.pollMs) || o.pollMs < 10 ||
                o.pollMs > 3600000)
                return bad();
        } else if (opt == "--modem") {
            // The THayesModem checks decide which phone numbers and init strings may reach the
            // modem.
            if (value.empty() || !THayesModem::IsSafePhoneNumber(QString::fromStdString(value)))
                return bad();
            o.phone = value;
        } else if (opt == "--modem-init") {
            if (!THayesModem::IsSafeInitString(QString::fromStdString(value)))
                return bad();
            o.modemInit = value;
        } else if (opt == "--telnet") {
            // rfind splits at the last colon, so the host part may itself contain colons. A colon
            // at position 0 means an empty host and is refused.
            const std::size_t colon = value.rfind(':');
            int port = 0;
            if (colon == std::string::npos || colon == 0 ||
                !wholeNumber(std::string_view(value).substr(colon + 1), port) || port < 1 ||
                port > 65535)
                return fail("bad value for --telnet: " + value + " (HOST:PORT)");
            o.telnetHost = value.substr(0, colon);
            // The port is stored as text after the range check, for TComPort's telnet setter.
            o.telnetPort = value.substr(colon + 1);
        }
    }
    // Help and version skip every later check, so "-h" works without a device.
    if (o.help || o.version)
        return o;
    if (o.telnetHost.empty()) {
        if (positional.empty())
            return fail("no device given");
        o.device = positional.front();
        positional.erase(positional.begin());
        // A device has to be an absolute path; this also catches a mistyped value that would
        // otherwise be taken as the device.
        if (!o.device.starts_with('/'))
            return fail("not a device path: " + o.device + " (e.g. /dev/ttyUSB0)");
    } else if (!o.phone.empty()) {
        return fail("--modem and --telnet do not go together");
    }
    o.values = std::move(positional);
    // The default data bits follow the framing: 7 for ASCII, 8 for RTU.
    if (!o.dataBitsGiven)
        o.dataBits = o.framing == TFraming::Ascii ? 7 : 8;
    if (o.framing == TFraming::Rtu && o.dataBits != 8)
        return fail("RTU framing needs 8 data bits");
    // A scan with no -a ignores the default slave list and probes every address 1..247.
    if (o.scan && !o.slavesGiven)
        o.slaves.clear();
    if (o.scan && o.slaves.empty())
        for (int s = 1; s <= 247; ++s)
            o.slaves.push_back(s);
    if (o.scan && !o.values.empty())
        return fail("scan writes nothing: no values after the device");
    const bool bits = o.table == TTable::Coil || o.table == TTable::DiscreteInput;
    if (!o.values.empty()) {
        if (o.table == TTable::DiscreteInput || o.table == TTable::InputRegister)
            return fail(std::string(tableName(o.table)) + "s are read-only");
        // A write writes as many values as follow the device, whatever -c says.
        o.count = static_cast<int>(o.values.size());
        // Example: a write with the int format allows 123/2 = 61 values, and a read with the float
        // format allows 125/2 = 62 values.
        const int most = bits ? kMaxWriteBits : kMaxWriteRegisters / (o.wide() ? 2 : 1);
        if (o.count > most)
            return fail("at most " + std::to_string(most) + " values in one write");
    } else {
        const int most = bits ? kMaxReadBits : kMaxReadRegisters / (o.wide() ? 2 : 1);
        if (o.count > most)
            return fail("-c: at most " + std::to_string(most) + " values in one read");
    }
    // Example, 1-based: reference 65535 with a quantity of 2 gives 65534 + 2 = 65536, which
    // passes; a quantity of 3 fails.
    const long first = o.zeroBased ? 0 : 1;
    if (o.reference < first || o.reference - first + o.quantity() > 65536)
        return fail("reference " + std::to_string(o.reference) + " with " +
                    std::to_string(o.quantity()) + (bits ? " bits" : " registers") +
                    " is outside " + (o.zeroBased ? "0..65535" : "1..65536"));
    // The write body is built once here for the first slave, so bad values are reported as
    // command-line errors. RunModbusTool can then dereference the result for every slave.
    if (!o.values.empty()) {
        std::string why;
        if (!WriteRequestBody(o, o.slaves.front(), why))
            return fail(why);
    }
    return o;
}

// Slave, function, start address and quantity, without checksum or framing; BuildRequest adds
// those in TToolLink::exchange.
Bytes ReadRequestBody(const TToolOptions& o, int slave) {
    Bytes b{static_cast<std::uint8_t>(slave), static_cast<std::uint8_t>(readFunction(o.table))};
    putWord(b, static_cast<unsigned>(o.address()));
    putWord(b, static_cast<unsigned>(o.quantity()));
    return b;
}

std::optional<Bytes> WriteRequestBody(const TToolOptions& o, int slave, std::string& error) {
    // The address byte comes first; the function code pushed below depends on how many values
    // there are.
    Bytes b{static_cast<std::uint8_t>(slave)};
    const unsigned address = static_cast<unsigned>(o.address());
    if (o.table == TTable::Coil) {
        std::vector<bool> coils;
        for (const std::string& v : o.values) {
            bool on = false;
            if (!coilOf(v, on)) {
                error = "bad coil value " + v + " (0 or 1)";
                return std::nullopt;
            }
            coils.push_back(on);
        }
        // A single coil uses function 5, where 0xFF00 means on and 0x0000 means off; two or more
        // coils use function 15.
        if (coils.size() == 1) {
            b.push_back(5);
            putWord(b, address);
            putWord(b, coils[0] ? 0xFF00 : 0x0000);
            return b;
        }
        b.push_back(15);
        putWord(b, address);
        putWord(b, static_cast<unsigned>(coils.size()));
        // Coils are packed eight to a byte, the first coil in the lowest bit. Example with 10
        // coils: 2 bytes, and coil 9 is bit 1 of the second byte.
        const std::size_t bytes = (coils.size() + 7) / 8;
        b.push_back(static_cast<std::uint8_t>(bytes));
        for (std::size_t k = 0; k < bytes; ++k) {
            std::uint8_t byte = 0;
            for (std::size_t bit = 0; bit < 8 && k * 8 + bit < coils.size(); ++bit)
                if (coils[k * 8 + bit])
                    byte |= static_cast<std::uint8_t>(1u << bit);
            b.push_back(byte);
        }
        return b;
    }
    // A second check on top of ParseToolArguments, so a direct caller also gets a message for
    // read-only tables.
    if (o.table != TTable::HoldingRegister) {
        error = std::string(tableName(o.table)) + "s are read-only";
        return std::nullopt;
    }
    std::vector<unsigned> words;
    for (const std::string& v : o.values) {
        if (!registersOf(o, v, words)) {
            error = "bad register value " + v +
                    (o.format == TValueFormat::Float   ? " (a number)"
                     : o.format == TValueFormat::Int32 ? " (-2147483648..4294967295)"
                                                       : " (-32768..65535)");
            return std::nullopt;
        }
    }
    // Only one word uses function 6. A single 32-bit value yields two words and so goes out as
    // function 16.
    if (words.size() == 1) {
        b.push_back(6);
        putWord(b, address);
        putWord(b, words[0]);
        return b;
    }
    b.push_back(16);
    putWord(b, address);
    putWord(b, static_cast<unsigned>(words.size()));
    // The byte count field is two bytes per register; the limit of 123 registers keeps it within
    // one byte.
    b.push_back(static_cast<std::uint8_t>(words.size() * 2));
    for (unsigned w : words)
        putWord(b, w);
    return b;
}

// Takes the reply data after address and function, where data[0] is the byte count. Returns the
// values as text in the chosen format, and returns none for empty data.
std::vector<std::string> ReplyValues(const TToolOptions& o, const Bytes& data) {
    std::vector<std::string> values;
    if (data.empty())
        return values;
    // The byte count is clamped to the bytes actually present, so a short reply yields fewer
    // values and is never read past its end.
    const std::size_t n = std::min<std::size_t>(data[0], data.size() - 1);
    const std::uint8_t* d = data.data() + 1;
    if (o.table == TTable::Coil || o.table == TTable::DiscreteInput) {
        // Bit k sits in byte k/8 at bit k%8. The loop stops at count, because the padding bits of
        // the last byte carry no values.
        for (int k = 0; k < o.count && static_cast<std::size_t>(k / 8) < n; ++k)
            values.push_back((d[k / 8] >> (k % 8)) & 1 ? "1" : "0");
        return values;
    }
    std::vector<unsigned> words;
    // Registers arrive high byte first; an odd trailing byte is dropped.
    for (std::size_t k = 0; k + 1 < n; k += 2)
        words.push_back(static_cast<unsigned>(d[k] << 8 | d[k + 1]));
    char buf[48];
    if (!o.wide()) {
        for (unsigned w : words) {
            if (o.format == TValueFormat::Hex)
                std::snprintf(buf, sizeof buf, "0x%04X", w);
            else
                std::snprintf(buf, sizeof buf, "%u", w);
            values.emplace_back(buf);
        }
        return values;
    }
    // Pairs of words form one 32-bit value, with their order given by -B; an odd last word is
    // dropped.
    for (std::size_t k = 0; k + 1 < words.size(); k += 2) {
        const unsigned high = o.bigEndianWords ? words[k] : words[k + 1];
        const unsigned low = o.bigEndianWords ? words[k + 1] : words[k];
        const std::uint32_t bits = static_cast<std::uint32_t>(high << 16 | low);
        if (o.format == TValueFormat::Int32) {
            values.push_back(std::to_string(static_cast<std::int32_t>(bits)));
        } else {
            float f = 0;
            std::memcpy(&f, &bits, sizeof f);
            // to_chars gives the shortest text that reads back to the same float, with no locale
            // effects.
            const auto res = std::to_chars(buf, buf + sizeof buf, f);
            values.emplace_back(buf, res.ptr);
        }
    }
    return values;
}

// Only sets the flag; the running tool notices it at its next check.
void StopModbusTool() {
    g_stop = true;
}

namespace {

bool stopped() {
    return g_stop.load();
}

// One exchange's outcome.
struct TExchange {
    enum class Kind { Answer, Exception, Timeout, Checksum, Mismatch, Link, Stopped };
    // Timeout is the default, so a path that sets no kind reports a timeout.
    Kind kind = Kind::Timeout;
    int exceptionCode = 0;
    // After address and function, without the checksum.
    Bytes data;
    // Time from sending the request to the end of waiting.
    qint64 ms = 0;
};

// Waits for events until `at` (monotonic ms) at the latest; returns after the first event.
void waitUntil(qint64 at) {
    Clock& clock = Clock::instance();
    // If the time has already passed, it returns at once so that callers' loops do not block.
    const qint64 left = at - clock.monotonicMs();
    if (left <= 0)
        return;
    Timer timer([] {});
    timer.setSingleShot(true);
    // The single-shot timer wakes waitForEvents by `at` at the latest; the delay is capped at 2^30
    // ms to fit the int parameter.
    timer.start(static_cast<int>(std::min<qint64>(left, 1 << 30)));
    clock.waitForEvents();
}

// The port, the modem on it, and the exchanges: the request goes out, the line's echo of it is
// taken out of what comes back, and the wait ends on a whole reply, on the silence after a
// broken RTU frame, or after the timeout.
class TToolLink {
public:
    explicit TToolLink(const TToolOptions& o) : o_(o), modem_(&port_) {
        // Reply bytes are passed to the capture only during an exchange; bytes arriving between
        // exchanges are dropped here, and flushInput clears the port before each request.
        QObject::connect(&port_, &TComPort::dataAvailable, &port_, [this](const QByteArray& b) {
            if (capturing_) {
                capture_.feed(std::string_view(b.constData(), static_cast<std::size_t>(b.size())));
                lastByteMs_ = Clock::instance().monotonicMs();
            }
        });
        QObject::connect(&port_, &TComPort::linkLost, &port_,
                         [this](const QString& why) { lost_ = why.toStdString(); });
        // Start bit, data bits, an optional parity bit and stop bits make one character on the
        // line.
        const int bitsPerChar = 1 + o.dataBits + (o.parity == "none" ? 0 : 1) + o.stopBits;
        // Rounded up. Example at 19200 baud with 8 data bits, even parity and 1 stop bit: 11 bits
        // gives (11000000 + 19199) / 19200 = 573 µs per character.
        charMicros_ = (1000000LL * bitsPerChar + o.baud - 1) / o.baud;
        // RTU frames end with 3.5 characters of silence; ASCII frames with their line end.
        gapMs_ =
            o.framing == TFraming::Rtu ? std::max<qint64>(2, (35 * charMicros_ + 9999) / 10000) : 0;
        // A broken RTU frame ends once the line has been silent this long.
        silenceMs_ = std::max<qint64>(50, (10 * charMicros_ + 999) / 1000);
    }
    ~TToolLink() {
        close();
        // Nothing the port still says reaches this object once its members go.
        port_.disconnect();
        modem_.disconnect();
    }
    TToolLink(const TToolLink&) = delete;
    TToolLink& operator=(const TToolLink&) = delete;

    std::string name() const { return port_.linkName().toStdString(); }

    bool open(std::string& why) {
        if (!o_.telnetHost.empty()) {
            port_.setDeviceLayer(TDeviceLayer::Telnet);
            port_.setTelnetAddress(QString::fromStdString(o_.telnetHost));
            port_.setTelnetPort(QString::fromStdString(o_.telnetPort));
            // A telnet connect may take at least 3 s, or longer if the answer timeout is longer.
            port_.setConnectTimeoutMs(std::max(3000, o_.timeoutMs));
        } else {
            port_.setDeviceLayer(TDeviceLayer::Serial);
            port_.setDevicePath(QString::fromStdString(o_.device));
        }
        // As the driver sets up its line: RTS off and the direction switched per frame on
        // RS-485, RTS on for a plain line.
        port_.setRs485(o_.rs485);
        port_.setRts(!o_.rs485);
        port_.setDataBits(o_.dataBits);
        port_.setStopBits(o_.stopBits);
        port_.setParity(o_.parity == "odd"    ? TParity::Odd
                        : o_.parity == "even" ? TParity::Even
                                              : TParity::None);
        port_.setBaudRate(o_.baud);
        if (!port_.open()) {
            // The port's open error comes first, then its general error string, then a fixed text,
            // so why is never empty on failure.
            why = (port_.openError().isEmpty() ? port_.errorString() : port_.openError())
                      .toStdString();
            if (why.empty())
                why = "the link could not be opened";
            return false;
        }
        // The baud rate is applied again to the port after it has opened.
        port_.setBaudRate(o_.baud);
        // With --modem, the open succeeds only if the call connects.
        if (!o_.phone.empty())
            return dial(why);
        return true;
    }

    void close() {
        // A call that is up is hung up before the modem is cancelled and the port closed; calling
        // close twice is harmless because each step checks state.
        if (modem_.isConnected())
            modem_.hangUp();
        modem_.cancel();
        if (port_.isOpen())
            port_.close();
    }

    TExchange exchange(const Bytes& body) {
        TExchange r;
        Clock& clock = Clock::instance();
        // A body that cannot be framed is reported as a link failure, just like a closed port.
        const std::optional<TRequestFrame> frame = BuildRequest(o_.framing, body);
        if (!port_.isOpen() || !frame) {
            r.kind = TExchange::Kind::Link;
            return r;
        }
        // The line's rest between frames.
        while (!stopped() && clock.monotonicMs() < lastEndMs_ + gapMs_)
            waitUntil(lastEndMs_ + gapMs_);
        // Drops stale input so that the capture sees only this request's echo and reply.
        port_.flushInput();
        // On RS-485 the capture first expects the request echoed back and takes it out of the
        // reply.
        capture_.start(o_.framing, *frame, o_.rs485 ? TLineEcho::Echoes : TLineEcho::Quiet);
        capturing_ = true;
        const qint64 start = clock.monotonicMs();
        lastByteMs_ = start;
        port_.write(QByteArray(frame->wire.data(), static_cast<qsizetype>(frame->wire.size())));
        // The answer's time starts once the request is on the line (and its echo back).
        const qint64 sending =
            (static_cast<qint64>(frame->wire.size()) * charMicros_ * (o_.rs485 ? 2 : 1) + 999) /
            1000;
        const qint64 deadline = start + sending + o_.timeoutMs;
        for (;;) {
            if (stopped()) {
                r.kind = TExchange::Kind::Stopped;
                break;
            }
            if (!port_.isOpen()) {
                r.kind = TExchange::Kind::Link;
                break;
            }
            if (capture_.complete())
                break;
            const qint64 now = clock.monotonicMs();
            const bool started = capture_.replyStarted();
            // In RTU, once reply bytes have arrived, a silence of silenceMs_ ends the frame,
            // whether or not it is complete.
            if (o_.framing == TFraming::Rtu && started && now - lastByteMs_ >= silenceMs_)
                break;
            if (now >= deadline)
                break;
            qint64 until = deadline;
            // Wakes at the silence point if that comes before the deadline, so a broken frame ends
            // promptly.
            if (o_.framing == TFraming::Rtu && started)
                until = std::min(until, lastByteMs_ + silenceMs_);
            waitUntil(until);
        }
        // Capturing stops before the result is read, so late bytes cannot change the reply being
        // validated.
        capturing_ = false;
        capture_.finish();
        r.ms = clock.monotonicMs() - start;
        // The gap before the next request is measured from here.
        lastEndMs_ = clock.monotonicMs();
        if (r.kind == TExchange::Kind::Stopped || r.kind == TExchange::Kind::Link) {
            port_.flushOutput();
            return r;
        }
        const std::string& raw = capture_.reply();
        // No reply bytes at all means a timeout, even when the wait ended because of the deadline.
        if (raw.empty()) {
            port_.flushOutput();
            r.kind = TExchange::Kind::Timeout;
            return r;
        }
        const Bytes reply =
            o_.framing == TFraming::Ascii ? DecodeAsciiCapture(raw) : capture_.replyBytes();
        const TReplyCheck check = ValidateReply(o_.framing, frame->request, reply);
        if (check.passed) {
            r.kind =
                check.exceptionCode != 0 ? TExchange::Kind::Exception : TExchange::Kind::Answer;
            r.exceptionCode = check.exceptionCode;
            r.data = check.data;
            return r;
        }
        // A reply that fails validation but has a correct checksum was received intact and does
        // not fit the request, so it is a mismatch; otherwise it is a checksum error.
        r.kind = checksumGood(reply) ? TExchange::Kind::Mismatch : TExchange::Kind::Checksum;
        return r;
    }

    const std::string& lost() const { return lost_; }

private:
    // ASCII: the last byte is the LRC of the preceding bytes. RTU: the last two bytes are the CRC,
    // low byte first.
    bool checksumGood(const Bytes& reply) const {
        const std::size_t n = reply.size();
        if (o_.framing == TFraming::Ascii)
            return n >= 3 && ComputeLRC(reply.data(), n - 1) == reply[n - 1];
        return n >= 4 && ComputeCRC(reply.data(), n - 2) ==
                             static_cast<std::uint16_t>(reply[n - 2] | reply[n - 1] << 8);
    }

    bool dial(std::string& why) {
        std::optional<TModemStatus> end;
        // The lambda captures the local end by reference; it is disconnected below, before end
        // goes out of scope.
        QObject::connect(&modem_, &THayesModem::connectionStatus, &port_, [&end](TModemStatus s) {
            if (s == TModemStatus::Connected || s == TModemStatus::Failed)
                end = s;
        });
        modem_.setInitString(o_.modemInit.empty() ? modemtext::DefaultModemInit
                                                  : QString::fromStdString(o_.modemInit));
        modem_.setPhoneNumber(QString::fromStdString(o_.phone));
        // If dial() refuses to start, the event wait is skipped and the failure text is built from
        // the modem's state.
        if (modem_.dial()) {
            // The modem's own timeouts bound the call.
            while (!end && !stopped())
                Clock::instance().waitForEvents();
        }
        // A stop during dialling cancels the modem, so the port is left idle.
        if (stopped() && !end)
            modem_.cancel();
        QObject::disconnect(&modem_, &THayesModem::connectionStatus, &port_, nullptr);
        if (modem_.isConnected())
            return true;
        why = ModemFailureText(modem_, modemtext::CouldNotConnectModem).toStdString();
        // The modem's last result text is appended only if the failure text does not already
        // contain it.
        if (!modem_.lastResult().isEmpty() &&
            why.find(modem_.lastResult().toStdString()) == std::string::npos)
            why += " (" + modem_.lastResult().toStdString() + ")";
        return false;
    }

    // A reference: the options must outlive the link, as they do in RunModbusTool.
    const TToolOptions& o_;
    TComPort port_;
    THayesModem modem_;
    TReplyCapture capture_;
    // Only true while exchange() waits, and it gates the dataAvailable handler.
    bool capturing_ = false;
    qint64 lastByteMs_ = 0;
    qint64 lastEndMs_ = 0;
    qint64 charMicros_ = 0;
    qint64 gapMs_ = 0;
    // Replaced in the constructor; 50 ms is also its lower bound there.
    qint64 silenceMs_ = 50;
    // Reason given by linkLost, used in the text of a link failure.
    std::string lost_;
};

// Where results go: text lines, or one JSON object a line; errors as text on standard error
// and, with --json, also as objects on standard output.
struct TOutput {
    std::ostream& out;
    std::ostream& err;
    bool json = false;

    void print(const QJsonObject& o) {
        out << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() << "\n";
        out.flush();
    }
    // Text always goes to err. With JSON, the exchange fields gain ok=false, error and kind, and
    // time is added only if missing, so a failed exchange keeps the time it was recorded.
    void failure(const std::string& kind, const std::string& text, QJsonObject fields = {}) {
        err << "vntmodbus: " << text << std::endl;
        if (json) {
            fields.insert(QStringLiteral("ok"), false);
            fields.insert(QStringLiteral("error"), QString::fromStdString(text));
            fields.insert(QStringLiteral("kind"), QString::fromStdString(kind));
            if (!fields.contains(QStringLiteral("time")))
                fields.insert(QStringLiteral("time"), QString::fromStdString(nowText()));
            print(fields);
        }
    }
};

// These kind names are the "kind" values of JSON failures.
const char* kindName(TExchange::Kind k) {
    switch (k) {
    case TExchange::Kind::Answer:
        return "answer";
    case TExchange::Kind::Exception:
        return "exception";
    case TExchange::Kind::Timeout:
        return "timeout";
    case TExchange::Kind::Checksum:
        return "checksum";
    case TExchange::Kind::Mismatch:
        return "mismatch";
    case TExchange::Kind::Link:
        return "link";
    case TExchange::Kind::Stopped:
        return "stopped";
    }
    return "";
}

// The sentence of a failed exchange.
std::string failureText(const TToolOptions& o, const TToolLink& link, const TExchange& r,
                        int slave) {
    // Every sentence starts with the slave, so results for several slaves can be told apart.
    const std::string who = "slave " + std::to_string(slave) + ": ";
    switch (r.kind) {
    case TExchange::Kind::Exception:
        return who + "exception " + std::to_string(r.exceptionCode) + " (" +
               ExceptionName(r.exceptionCode) + ")";
    case TExchange::Kind::Timeout:
        return who + "no answer within " + std::to_string(o.timeoutMs) + " ms";
    case TExchange::Kind::Checksum:
        return who + (o.framing == TFraming::Rtu ? "CRC error" : "LRC error") + " in the answer";
    case TExchange::Kind::Mismatch:
        return who + "the answer does not match the request";
    case TExchange::Kind::Link:
        return who + "the link went" + (link.lost().empty() ? "" : ": " + link.lost());
    case TExchange::Kind::Stopped:
        return who + "stopped";
    case TExchange::Kind::Answer:
        break;
    }
    // An Answer is not a failure; only the prefix is returned.
    return who;
}

QJsonObject exchangeFields(const TToolOptions& o, const TExchange& r, int slave, int function,
                           const std::string& time) {
    // Fields shared by every JSON line of one exchange: "type" is the enum's integer value, "ms"
    // is the exchange time.
    QJsonObject f{{QStringLiteral("slave"), slave},
                  {QStringLiteral("function"), function},
                  {QStringLiteral("type"), static_cast<int>(o.table)},
                  {QStringLiteral("reference"), static_cast<qint64>(o.reference)},
                  {QStringLiteral("time"), QString::fromStdString(time)},
                  {QStringLiteral("ms"), r.ms}};
    if (r.kind == TExchange::Kind::Exception) {
        f.insert(QStringLiteral("exception"), r.exceptionCode);
        f.insert(QStringLiteral("exceptionName"),
                 QString::fromStdString(ExceptionName(r.exceptionCode)));
    }
    return f;
}

// Hex values stay strings; float text is parsed as a double; all other formats come from
// ReplyValues as decimal integers.
QJsonValue jsonValue(const TToolOptions& o, const std::string& text) {
    if (o.format == TValueFormat::Hex)
        return QString::fromStdString(text);
    if (o.format == TValueFormat::Float)
        return std::stod(text);
    return static_cast<qint64>(std::stoll(text));
}

} // namespace

int RunModbusTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Reset so that a run after an earlier stop can start.
    g_stop = false;
    // JSON mode is first decided from the raw arguments, so an argument error can still come out
    // as a JSON object.
    TOutput output{out, err, std::find(args.begin(), args.end(), "--json") != args.end()};
    std::string error;
    const std::optional<TToolOptions> parsed = ParseToolArguments(args, error);
    if (!parsed) {
        output.failure("argument", error);
        err << "Try vntmodbus --help.\n";
        // Exit status 2 means a wrong command line.
        return 2;
    }
    const TToolOptions& o = *parsed;
    output.json = o.json;
    if (o.help) {
        out << Usage;
        return 0;
    }
    if (o.version) {
        out << "vntmodbus\n"; // the program prints its version before it gets here
        return 0;
    }
    // The link borrows o; both live until the function returns.
    TToolLink link(o);
    std::string why;
    if (!link.open(why)) {
        output.failure("link", why);
        return 1;
    }
    const bool write = !o.values.empty();
    // The per-slave header line is for continuous text reads, or reads of more than one slave.
    const bool headers = !o.once && !o.scan && !write;
    bool failed = false;
    int answering = 0;
    // The first round starts at once; later rounds wait pollMs from the end of the previous round.
    for (bool first = true; !stopped(); first = false) {
        if (!first) {
            const qint64 due = Clock::instance().monotonicMs() + o.pollMs;
            while (!stopped() && Clock::instance().monotonicMs() < due)
                waitUntil(due);
            if (stopped())
                break;
        }
        for (int slave : o.slaves) {
            std::string bad;
            // Safe to dereference, because ParseToolArguments already built a write body with the
            // same values.
            const Bytes body = write ? *WriteRequestBody(o, slave, bad) : ReadRequestBody(o, slave);
            // body[1] is the function code, used in the JSON fields.
            const int function = body[1];
            if ((headers || o.slaves.size() > 1) && !o.scan && !write && !o.json)
                out << "-- Polling slave " << slave << "...\n";
            const TExchange r = link.exchange(body);
            const std::string time = nowText();
            QJsonObject fields = exchangeFields(o, r, slave, function, time);
            if (r.kind == TExchange::Kind::Stopped) {
                // A stop ends the current round. It counts as a failure for one poll, a write or a
                // scan, but not for continuous polling, which is normally ended that way.
                failed = failed || o.once || write || o.scan;
                break;
            }
            if (o.scan) {
                // In a scan, only an answer or an exception shows a live slave; timeouts and bad
                // replies are skipped without output.
                if (r.kind != TExchange::Kind::Answer && r.kind != TExchange::Kind::Exception)
                    continue;
                ++answering;
                if (o.json) {
                    fields.insert(QStringLiteral("ok"), true);
                    fields.insert(QStringLiteral("answers"), true);
                    output.print(fields);
                } else if (r.kind == TExchange::Kind::Exception) {
                    out << "Slave " << slave << ": answers (exception " << r.exceptionCode << " "
                        << ExceptionName(r.exceptionCode) << ")\n";
                } else {
                    out << "Slave " << slave << ": answers\n";
                }
                out.flush();
                continue;
            }
            if (r.kind != TExchange::Kind::Answer) {
                failed = true;
                output.failure(kindName(r.kind), failureText(o, link, r, slave), fields);
                // A lost link ends the run with status 1 at once; other failures go on with the
                // next slave.
                if (r.kind == TExchange::Kind::Link)
                    return 1;
                continue;
            }
            if (write) {
                fields.insert(QStringLiteral("ok"), true);
                fields.insert(QStringLiteral("written"), o.count);
                if (o.json)
                    output.print(fields);
                else
                    out << "Written " << o.count << (o.count == 1 ? " reference" : " references")
                        << " to slave " << slave << ".\n";
                out.flush();
                continue;
            }
            const std::vector<std::string> values = ReplyValues(o, r.data);
            if (o.json) {
                QJsonArray items;
                for (const std::string& v : values)
                    items.append(jsonValue(o, v));
                fields.insert(QStringLiteral("ok"), true);
                fields.insert(QStringLiteral("values"), items);
                output.print(fields);
            } else {
                // Text lines show the reference of each value. With 32-bit formats the references
                // step by 2, e.g. [100] then [102].
                const int step = o.wide() ? 2 : 1;
                for (std::size_t k = 0; k < values.size(); ++k)
                    out << '[' << o.reference + static_cast<long>(k) * step << "]: " << values[k]
                        << '\n';
                out.flush();
            }
        }
        // One-shot reads, writes and scans run a single round.
        if (o.once || o.scan || write)
            break;
    }
    // A scan in which no slave answered fails, unless it was stopped.
    if (o.scan && answering == 0 && !stopped()) {
        output.failure("timeout", "no slave answered");
        return 1;
    }
    link.close();
    // Status 1 if any exchange failed, 0 otherwise.
    return failed ? 1 : 0;
}

} // namespace vnt::modbus
