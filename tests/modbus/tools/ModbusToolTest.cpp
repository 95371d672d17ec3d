// vntmodbus in-process on virtual time: the command line, the request bytes, the values shown,
// and whole runs against simulated slaves (and a simulated modem) on an in-memory cable.
#include "ModbusTool.h"

#include "ComPort.h"
#include "MemoryPort.h"
#include "SimModbusSlave.h"
#include "SimModem.h"
#include "VirtualClock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

using namespace vnt;
using namespace vnt::modbus;

namespace {

// The device factory below maps these two paths to the two in-memory cables. Any other path gets
// no device.
const std::string kLine = "/dev/ttyTOOL";
const std::string kModemLine = "/dev/ttyTOOLMODEM";

// Holds the exit code and the text written to the out and err streams in one in-process run.
struct ToolRun {
    int rc = -1;
    std::string out;
    std::string err;
};

// Parses each output line as a JSON object. A line that is not one fails the test but still adds
// an empty object, so line counts stay comparable.
std::vector<QJsonObject> jsonLines(const std::string& text) {
    std::vector<QJsonObject> objects;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        EXPECT_TRUE(doc.isObject()) << line;
        objects.push_back(doc.object());
    }
    return objects;
}

// The tool's line is an in-memory cable whose far end carries simulated slaves; a second cable
// leads to a simulated modem.
class ModbusToolRun : public ::testing::Test {
protected:
    // Only serial-layer ports get a device. The tool's side takes end 0 of a cable, and the
    // simulators take end 1.
    ModbusToolRun() : guard_(clock) {
        TComPort::setDeviceFactory([this](const TComPort& p) -> std::unique_ptr<TPortDevice> {
            if (p.deviceLayer() != TDeviceLayer::Serial)
                return nullptr;
            if (p.devicePath().toStdString() == kLine)
                return cable.end(0);
            if (p.devicePath().toStdString() == kModemLine)
                return modemCable.end(0);
            return nullptr;
        });
    }
    // Simulators go before the ports they were built on, and the factory is reset last so later
    // tests do not reach this fixture's cables.
    ~ModbusToolRun() override {
        modem.reset();
        modemSide.reset();
        slaves.reset();
        simPort.reset();
        TComPort::resetDeviceFactory();
    }

    // Slave 1 with values, 2 answering every request with exception 2, 3 silent, 4 answering
    // with a broken checksum, 5 answering as another address.
    void startSlaves(TFraming framing, bool echo = false) {
        simPort = std::make_unique<TComPort>();
        simPort->openOnDevice(cable.end(1));
        slaves = std::make_unique<sim::TSimModbusSlaves>(simPort.get(), framing);
        slaves->setEcho(echo);
        slaves->unit(1);
        slaves->unit(2).mode = sim::TSlaveMode::Exception;
        slaves->unit(3).mode = sim::TSlaveMode::Silent;
        slaves->unit(4).mode = sim::TSlaveMode::BadChecksum;
        slaves->unit(5).mode = sim::TSlaveMode::WrongAddress;
        // HReg11 and HReg12 hold the two words of 3.1415927 high word first, as -B reads them.
        // HReg31 = 0xFFFF and HReg32 = 0xFFFE read low word first give 0xFFFEFFFF, which is
        // -65537. HReg21 and HReg22 give 1.
        const std::pair<const char*, int> points[] = {
            {"1-HReg1", 300},     {"1-IReg2", 65535},   {"1-Out5", 1},       {"1-In7", 1},
            {"1-HReg11", 0x4049}, {"1-HReg12", 0x0FDB}, {"1-HReg21", 1},     {"1-HReg22", 0},
            {"1-HReg31", 0xFFFF}, {"1-HReg32", 0xFFFE}, {"1-HReg40", 12345},
        };
        for (const auto& [point, value] : points)
            ASSERT_TRUE(slaves->setPoint(QString::fromLatin1(point), value)) << point;
    }

    // Runs the tool with string streams, so the exit code and both outputs can be compared
    // exactly.
    ToolRun run(std::vector<std::string> args) {
        std::ostringstream out;
        std::ostringstream err;
        ToolRun r;
        r.rc = RunModbusTool(args, out, err);
        r.out = out.str();
        r.err = err.str();
        return r;
    }

    // Declared first, so it exists before guard_, the cables and the simulators are built and
    // outlives them all.
    test::VirtualClock clock;
    ScopedClock guard_;
    sim::TMemoryPortPair cable;
    sim::TMemoryPortPair modemCable;
    std::unique_ptr<TComPort> simPort;
    std::unique_ptr<sim::TSimModbusSlaves> slaves;
    std::unique_ptr<TComPort> modemSide;
    std::unique_ptr<sim::TSimModem> modem;
};

} // namespace

// --- The command line --------------------------------------------------------------------------

TEST(ModbusToolArguments, DefaultsAndTheOptionsTechniciansKnow) {
    // The defaults are RTU framing, slave 1, holding registers, 19200 baud, 8 data bits, even
    // parity, 1 stop bit and 1000 ms. address() is the protocol address, so the default reference
    // 1 gives 0.
    std::string error;
    std::optional<TToolOptions> o = ParseToolArguments({"/dev/ttyUSB0"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->device, "/dev/ttyUSB0");
    EXPECT_EQ(o->framing, TFraming::Rtu);
    EXPECT_EQ(o->slaves, std::vector<int>{1});
    EXPECT_EQ(o->address(), 0);
    EXPECT_EQ(o->table, TTable::HoldingRegister);
    EXPECT_EQ(o->baud, 19200);
    EXPECT_EQ(o->dataBits, 8);
    EXPECT_EQ(o->parity, "even");
    EXPECT_EQ(o->stopBits, 1);
    EXPECT_EQ(o->timeoutMs, 1000);
    EXPECT_FALSE(o->once);

    // The slave list "1,5:7,3" comes out sorted with the range expanded. "-r100" works glued to
    // its value and gives address 99. "-o" takes seconds, so 0.25 gives 250 ms. "3:hex" picks
    // input registers shown in hex.
    o = ParseToolArguments({"-m",   "ascii", "-a",   "1,5:7,3", "-r100", "-c",     "4",
                            "-t",   "3:hex", "-b",   "9600",    "-s",    "2",      "-P",
                            "none", "-o",    "0.25", "-1",      "-R",    "--json", "/dev/ttyS1"},
                           error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->framing, TFraming::Ascii);
    EXPECT_EQ(o->dataBits, 7); // ASCII's own default
    EXPECT_EQ(o->slaves, (std::vector<int>{1, 3, 5, 6, 7}));
    EXPECT_EQ(o->address(), 99);
    EXPECT_EQ(o->count, 4);
    EXPECT_EQ(o->table, TTable::InputRegister);
    EXPECT_EQ(o->format, TValueFormat::Hex);
    EXPECT_EQ(o->baud, 9600);
    EXPECT_EQ(o->stopBits, 2);
    EXPECT_EQ(o->parity, "none");
    EXPECT_EQ(o->timeoutMs, 250);
    EXPECT_TRUE(o->once && o->rs485 && o->json);

    // Values after the device are written, negative ones too; 0-based references.
    o = ParseToolArguments({"-0", "-r", "0", "/dev/ttyS1", "-5", "7"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->address(), 0);
    EXPECT_EQ(o->values, (std::vector<std::string>{"-5", "7"}));
    EXPECT_EQ(o->count, 2);

    // A scan asks every address unless told otherwise; a telnet line needs no device.
    o = ParseToolArguments({"scan", "/dev/ttyS1"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_TRUE(o->scan);
    EXPECT_EQ(o->slaves.size(), 247u);
    o = ParseToolArguments({"--telnet", "127.0.0.1:4001", "--", "-3"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->telnetHost, "127.0.0.1");
    EXPECT_EQ(o->telnetPort, "4001");
    EXPECT_EQ(o->values, std::vector<std::string>{"-3"});
}

// Each line yields no options and exactly the message shown. A read takes at most 125 registers,
// 62 values of a 32-bit format, or 2000 coils. The reference range counts the whole span: 65536
// with 2 registers runs one past 65536.
TEST(ModbusToolArguments, WrongCommandLinesAreRefusedWithTheReason) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } rows[] = {
        {{}, "no device given"},
        {{"-x", "/dev/ttyS1"}, "unknown option -x"},
        {{"ttyS1"}, "not a device path: ttyS1 (e.g. /dev/ttyUSB0)"},
        {{"-a"}, "-a needs a value"},
        {{"-m", "tcp", "/dev/ttyS1"}, "bad value for -m: tcp"},
        {{"-a", "0", "/dev/ttyS1"}, "bad slave address 0 (1..247, a list 1,3 or a range 1:5)"},
        {{"-a", "248", "/dev/ttyS1"}, "bad slave address 248 (1..247, a list 1,3 or a range 1:5)"},
        {{"-a", "5:2", "/dev/ttyS1"}, "bad slave address 5:2 (1..247, a list 1,3 or a range 1:5)"},
        {{"-t", "2", "/dev/ttyS1"}, "bad value for -t: 2"},
        {{"-t", "0:float", "/dev/ttyS1"}, "bad value for -t: 0:float"},
        {{"-c", "0", "/dev/ttyS1"}, "bad value for -c: 0"},
        {{"-c", "126", "/dev/ttyS1"}, "-c: at most 125 values in one read"},
        {{"-c", "63", "-t", "4:float", "/dev/ttyS1"}, "-c: at most 62 values in one read"},
        {{"-c", "2001", "-t", "0", "/dev/ttyS1"}, "-c: at most 2000 values in one read"},
        {{"-r", "0", "/dev/ttyS1"}, "reference 0 with 1 registers is outside 1..65536"},
        {{"-r", "65536", "-c", "2", "/dev/ttyS1"},
         "reference 65536 with 2 registers is outside 1..65536"},
        {{"-0", "-r", "65536", "/dev/ttyS1"},
         "reference 65536 with 1 registers is outside 0..65535"},
        {{"-d", "6", "/dev/ttyS1"}, "bad value for -d: 6"},
        {{"-d", "7", "/dev/ttyS1"}, "RTU framing needs 8 data bits"},
        {{"-s", "3", "/dev/ttyS1"}, "bad value for -s: 3"},
        {{"-P", "mark", "/dev/ttyS1"}, "bad value for -P: mark"},
        {{"-o", "0", "/dev/ttyS1"}, "bad value for -o: 0"},
        {{"-o", "11", "/dev/ttyS1"}, "bad value for -o: 11"},
        {{"-l", "5", "/dev/ttyS1"}, "bad value for -l: 5"},
        {{"-b", "fast", "/dev/ttyS1"}, "bad value for -b: fast"},
        {{"--modem", "555;ATH", "/dev/ttyS1"}, "bad value for --modem: 555;ATH"},
        {{"--telnet", "host", "1"}, "bad value for --telnet: host (HOST:PORT)"},
        {{"--telnet", "h:1", "--modem", "5", "1"}, "--modem and --telnet do not go together"},
        {{"-t", "3", "/dev/ttyS1", "1"}, "input registers are read-only"},
        {{"-t", "1", "/dev/ttyS1", "1"}, "discrete inputs are read-only"},
        {{"/dev/ttyS1", "65536"}, "bad register value 65536 (-32768..65535)"},
        {{"/dev/ttyS1", "abc"}, "bad register value abc (-32768..65535)"},
        {{"-t", "4:float", "/dev/ttyS1", "1e39"}, "bad register value 1e39 (a number)"},
        {{"-t", "0", "/dev/ttyS1", "2"}, "bad coil value 2 (0 or 1)"},
        {{"scan", "/dev/ttyS1", "1"}, "scan writes nothing: no values after the device"},
    };
    for (const auto& row : rows) {
        std::string error;
        const std::optional<TToolOptions> o = ParseToolArguments(row.args, error);
        std::string all;
        for (const std::string& a : row.args)
            all += a + " ";
        EXPECT_FALSE(o) << all;
        EXPECT_EQ(error, row.error) << all;
    }
    // More values than one write takes.
    std::vector<std::string> many{"/dev/ttyS1"};
    many.resize(125, "1");
    std::string error;
    EXPECT_FALSE(ParseToolArguments(many, error));
    EXPECT_EQ(error, "at most 123 values in one write");
}

// --- The requests and the values shown --------------------------------------------------------

TEST(ModbusToolRequests, ReadsAndWritesOfEachTableAndWidth) {
    // Reads use the reference less one, so -r 100 gives 0063. A 32-bit format with -c 2 asks for 4
    // registers. One register value writes with 06, more with 10 plus count and byte count. Coil
    // values are packed low bit first: 1,0,1,1,0,0,0,0 gives 0D, and the ninth gives 01.
    const struct {
        std::vector<std::string> args;
        const char* body; // hex, without checksum
    } rows[] = {
        {{"-a", "7", "-r", "1", "-c", "2", "/x"}, "070300000002"},
        {{"-t", "3", "-r", "100", "/x"}, "010400630001"},
        {{"-t", "0", "-r", "5", "-c", "10", "/x"}, "01010004000A"},
        {{"-t", "1", "-0", "-r", "0", "/x"}, "010200000001"},
        {{"-t", "4:float", "-c", "2", "/x"}, "010300000004"},
        {{"/x", "1234"}, "0106000004D2"},
        {{"/x", "-1"}, "01060000FFFF"},
        {{"/x", "0x1A2B", "7"}, "01100000000204 1A2B 0007"},
        {{"-t", "0", "-r", "3", "/x", "1"}, "01050002FF00"},
        {{"-t", "0", "-r", "3", "/x", "0"}, "010500020000"},
        {{"-t", "0", "/x", "1", "0", "1", "1", "0", "0", "0", "0", "1"}, "010F0000000902 0D01"},
        // 32-bit values: the low word first unless -B.
        {{"-t", "4:int", "/x", "65536"}, "01100000000204 0000 0001"},
        {{"-t", "4:int", "-B", "/x", "65536"}, "01100000000204 0001 0000"},
        {{"-t", "4:float", "-B", "/x", "3.1415927"}, "01100000000204 4049 0FDB"},
    };
    for (const auto& row : rows) {
        std::string error;
        const std::optional<TToolOptions> o = ParseToolArguments(row.args, error);
        ASSERT_TRUE(o) << error;
        // A row without values is built as a read. A write the tool refuses becomes empty bytes
        // and shows as a mismatch.
        const Bytes body = o->values.empty()
                               ? ReadRequestBody(*o, o->slaves.front())
                               : WriteRequestBody(*o, o->slaves.front(), error).value_or(Bytes{});
        std::string want = row.body;
        std::erase(want, ' ');
        EXPECT_EQ(HexOf(body), want) << row.body;
    }
}

// 32-bit values take the low word first: FFFE FFFF gives 0xFFFFFFFE, which is -2, and 0000 3FC0
// gives float 1.5. -B takes the high word first. Coil bits run low bit first: 0x0D 0x01 gives
// 1,0,1,1,0,0,0,0,1,0.
TEST(ModbusToolValues, EachFormatShowsTheRegistersAsTechniciansReadThem) {
    const struct {
        std::vector<std::string> args;
        Bytes data; // byte count, then data
        std::vector<std::string> shown;
    } rows[] = {
        {{"-c", "2", "/x"}, {4, 0x01, 0x2C, 0xFF, 0xFF}, {"300", "65535"}},
        {{"-t", "4:hex", "-c", "2", "/x"}, {4, 0x01, 0x2C, 0x00, 0x0A}, {"0x012C", "0x000A"}},
        {{"-t", "4:int", "/x"}, {4, 0xFF, 0xFE, 0xFF, 0xFF}, {"-2"}},
        {{"-t", "4:int", "-B", "/x"}, {4, 0x00, 0x01, 0x00, 0x00}, {"65536"}},
        {{"-t", "3:float", "-B", "/x"}, {4, 0x40, 0x49, 0x0F, 0xDB}, {"3.1415927"}},
        {{"-t", "3:float", "/x"}, {4, 0x00, 0x00, 0x3F, 0xC0}, {"1.5"}},
        {{"-t", "0", "-c", "10", "/x"},
         {2, 0x0D, 0x01},
         {"1", "0", "1", "1", "0", "0", "0", "0", "1", "0"}},
        {{"-t", "1", "-c", "3", "/x"}, {1, 0x04}, {"0", "0", "1"}},
    };
    for (const auto& row : rows) {
        std::string error;
        const std::optional<TToolOptions> o = ParseToolArguments(row.args, error);
        ASSERT_TRUE(o) << error;
        EXPECT_EQ(ReplyValues(*o, row.data), row.shown) << row.args[0] << " " << row.args[1];
    }
}

// --- Whole runs against simulated slaves --------------------------------------------------------

TEST_F(ModbusToolRun, ReadsEachTableInBothFramings) {
    // Each value prints as "[reference]: value". A 32-bit format steps the reference by two, hence
    // [21] then [23], and -0 numbers from 0. Points that were not seeded read 0.
    for (const TFraming framing : {TFraming::Rtu, TFraming::Ascii}) {
        startSlaves(framing);
        const std::string m = framing == TFraming::Rtu ? "rtu" : "ascii";
        const struct {
            std::vector<std::string> args;
            const char* out;
        } rows[] = {
            {{"-c", "3"}, "[1]: 300\n[2]: 0\n[3]: 0\n"},
            {{"-t", "3", "-r", "2"}, "[2]: 65535\n"},
            {{"-t", "3:hex", "-r", "2"}, "[2]: 0xFFFF\n"},
            {{"-t", "0", "-r", "4", "-c", "3"}, "[4]: 0\n[5]: 1\n[6]: 0\n"},
            {{"-t", "1", "-r", "7"}, "[7]: 1\n"},
            {{"-0", "-r", "0"}, "[0]: 300\n"},
            {{"-t", "4:float", "-B", "-r", "11"}, "[11]: 3.1415927\n"},
            {{"-t", "4:int", "-r", "21", "-c", "2"}, "[21]: 1\n[23]: 0\n"},
            {{"-t", "4:int", "-r", "31"}, "[31]: -65537\n"},
        };
        for (const auto& row : rows) {
            std::vector<std::string> args{"-1", "-m", m};
            args.insert(args.end(), row.args.begin(), row.args.end());
            args.push_back(kLine);
            const ToolRun r = run(args);
            EXPECT_EQ(r.rc, 0) << m << " " << r.err;
            EXPECT_EQ(r.out, row.out) << m << " " << row.args[0];
            EXPECT_EQ(r.err, "");
        }
        // Releasing the slaves and their port lets startSlaves attach a new port to cable end 1
        // for the next framing.
        slaves.reset();
        simPort.reset();
    }
}

// A write run ends with rc 0 even without -1. The value lands at the slave and reads back.
TEST_F(ModbusToolRun, WritesLandAndReadBack) {
    startSlaves(TFraming::Rtu);
    ToolRun r = run({"-r", "3", kLine, "4321"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "Written 1 reference to slave 1.\n");
    EXPECT_EQ(slaves->point(QStringLiteral("1-HReg3")), 4321);
    r = run({"-1", "-r", "3", kLine});
    EXPECT_EQ(r.out, "[3]: 4321\n");
    r = run({"-t", "0", "-r", "6", kLine, "1"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(slaves->point(QStringLiteral("1-Out6")), 1);
    // A write to several slaves goes to each.
    slaves->unit(6);
    r = run({"-a", "1,6", "-r", "9", kLine, "77"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "Written 1 reference to slave 1.\nWritten 1 reference to slave 6.\n");
    EXPECT_EQ(slaves->point(QStringLiteral("6-HReg9")), 77);
}

// Each failure exits 1 with one err line. Under --json the same text is also the error field of a
// single object with ok false, a kind, slave, time and the exception code (0 unless an exception).
// Slave 9 has no unit and times out like silent slave 3.
TEST_F(ModbusToolRun, FailedCallsExitWithOneAndSayWhy) {
    startSlaves(TFraming::Rtu);
    const struct {
        std::vector<std::string> args;
        const char* err;
        const char* kind;
        int exception;
    } rows[] = {
        {{"-a", "2"}, "vntmodbus: slave 2: exception 2 (Illegal Data Address)\n", "exception", 2},
        {{"-a", "3"}, "vntmodbus: slave 3: no answer within 200 ms\n", "timeout", 0},
        {{"-a", "9"}, "vntmodbus: slave 9: no answer within 200 ms\n", "timeout", 0},
        {{"-a", "4"}, "vntmodbus: slave 4: CRC error in the answer\n", "checksum", 0},
        {{"-a", "5"}, "vntmodbus: slave 5: the answer does not match the request\n", "mismatch", 0},
        // The simulated slaves know single writes only.
        {{"-a", "1", "-r", "2", "--", "1", "2"},
         "vntmodbus: slave 1: exception 1 (Illegal Function)\n",
         "exception",
         1},
    };
    for (const auto& row : rows) {
        for (const bool json : {false, true}) {
            std::vector<std::string> args{"-1", "-o", "0.2"};
            if (json)
                args.push_back("--json");
            // A "--" in a row splits its arguments: the options go before the device and the
            // values after it. Two values make a multiple write, which the simulated slaves
            // refuse.
            std::vector<std::string> tail = row.args;
            const auto dashes = std::find(tail.begin(), tail.end(), "--");
            std::vector<std::string> values;
            if (dashes != tail.end()) {
                values.assign(dashes + 1, tail.end());
                tail.erase(dashes, tail.end());
            }
            args.insert(args.end(), tail.begin(), tail.end());
            args.push_back(kLine);
            args.insert(args.end(), values.begin(), values.end());
            const ToolRun r = run(args);
            EXPECT_EQ(r.rc, 1) << row.err;
            EXPECT_EQ(r.err, row.err);
            if (!json) {
                EXPECT_EQ(r.out, "");
                continue;
            }
            const std::vector<QJsonObject> lines = jsonLines(r.out);
            ASSERT_EQ(lines.size(), 1u) << r.out;
            const QJsonObject& o = lines[0];
            EXPECT_EQ(o.value(QStringLiteral("ok")), QJsonValue(false));
            EXPECT_EQ(o.value(QStringLiteral("kind")).toString().toStdString(), row.kind);
            EXPECT_EQ("vntmodbus: " + o.value(QStringLiteral("error")).toString().toStdString() +
                          "\n",
                      row.err);
            EXPECT_TRUE(o.contains(QStringLiteral("slave")));
            EXPECT_TRUE(o.contains(QStringLiteral("time")));
            EXPECT_EQ(o.value(QStringLiteral("exception")).toInt(), row.exception);
        }
    }
}

TEST_F(ModbusToolRun, SilentSlaveIsGivenUpAfterTheTimeoutAndTheSending) {
    startSlaves(TFraming::Rtu);
    const qint64 start = clock.monotonicMs();
    const ToolRun r = run({"-1", "--json", "-a", "3", "-o", "0.5", "-b", "9600", kLine});
    EXPECT_EQ(r.rc, 1);
    // 8 request bytes of 11 bits at 9600 baud take 10 ms on the line.
    const std::vector<QJsonObject> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    // ms is the 500 ms timeout plus the sending time, so 510.
    EXPECT_EQ(lines[0].value(QStringLiteral("ms")).toInteger(), 510);
    EXPECT_LT(clock.monotonicMs() - start, 600);
}

// Both slaves are polled once, in order. Slave 1 gives function 3, reference 1 and two values, and
// silent slave 3 gives a timeout object. One failure is enough to make rc 1.
TEST_F(ModbusToolRun, JsonGivesOneObjectAPoll) {
    startSlaves(TFraming::Rtu);
    const ToolRun r = run({"-1", "--json", "-a", "1,3", "-c", "2", "-o", "0.1", kLine});
    EXPECT_EQ(r.rc, 1); // slave 3 is silent
    const std::vector<QJsonObject> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0].value(QStringLiteral("ok")), QJsonValue(true));
    EXPECT_EQ(lines[0].value(QStringLiteral("slave")).toInt(), 1);
    EXPECT_EQ(lines[0].value(QStringLiteral("function")).toInt(), 3);
    EXPECT_EQ(lines[0].value(QStringLiteral("reference")).toInt(), 1);
    const QJsonArray values = lines[0].value(QStringLiteral("values")).toArray();
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values[0].toInt(), 300);
    EXPECT_EQ(values[1].toInt(), 0);
    EXPECT_FALSE(lines[0].value(QStringLiteral("time")).toString().isEmpty());
    EXPECT_EQ(lines[1].value(QStringLiteral("kind")).toString(), QStringLiteral("timeout"));
}

TEST_F(ModbusToolRun, EchoingLineNeedsTheRs485Option) {
    startSlaves(TFraming::Rtu, true);
    // The echo of a single write looks like its answer: with -R the answer after it counts.
    ToolRun r = run({"-R", "-r", "8", kLine, "555"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(slaves->point(QStringLiteral("1-HReg8")), 555);
    r = run({"-R", "-1", "-r", "8", "-c", "2", kLine});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "[8]: 555\n[9]: 0\n");
    // A silent slave's echo is no answer.
    r = run({"-R", "-o", "0.1", "-a", "3", "-r", "8", kLine, "1"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "vntmodbus: slave 3: no answer within 100 ms\n");
}

TEST_F(ModbusToolRun, ReplyInPiecesIsTakenWhole) {
    startSlaves(TFraming::Rtu);
    // The answer arrives 2 bytes at a time with 20 ms gaps and is still read whole. Later, an
    // answer 300 ms late against a 200 ms timeout counts as none.
    slaves->unit(1).splitBytes = 2;
    slaves->unit(1).splitGapMs = 20;
    ToolRun r = run({"-1", "-c", "3", kLine});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "[1]: 300\n[2]: 0\n[3]: 0\n");
    // An answer later than the timeout is none.
    slaves->unit(1).splitBytes = 0;
    slaves->unit(1).lateMs = 300;
    r = run({"-1", "-o", "0.2", kLine});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "vntmodbus: slave 1: no answer within 200 ms\n");
}

TEST_F(ModbusToolRun, ScanListsTheSlavesThatAnswer) {
    startSlaves(TFraming::Rtu);
    // Only slave 1 and slave 2 are listed, with slave 2 listed for its exception. Silent, absent,
    // bad-checksum and wrong-address slaves are left out. When none answers, the run exits 1 with
    // one timeout object.
    ToolRun r = run({"scan", "-a", "1:10", "-o", "0.05", kLine});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "Slave 1: answers\nSlave 2: answers (exception 2 Illegal Data Address)\n");
    r = run({"scan", "--json", "-a", "1:3", "-o", "0.05", kLine});
    const std::vector<QJsonObject> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[1].value(QStringLiteral("slave")).toInt(), 2);
    EXPECT_EQ(lines[1].value(QStringLiteral("exception")).toInt(), 2);
    // Nobody there.
    r = run({"scan", "--json", "-a", "3,6:9", "-o", "0.05", kLine});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "vntmodbus: no slave answered\n");
    ASSERT_EQ(jsonLines(r.out).size(), 1u);
    EXPECT_EQ(jsonLines(r.out)[0].value(QStringLiteral("kind")).toString(),
              QStringLiteral("timeout"));
}

TEST_F(ModbusToolRun, PollsUntilStoppedAndEndsCleanly) {
    startSlaves(TFraming::Rtu);
    // With -l 1000, three polls fit before the stop at 2500 virtual ms. The run then exits 0 with
    // the cable end closed.
    Timer stop([] { StopModbusTool(); });
    stop.setSingleShot(true);
    stop.start(2500);
    const ToolRun r = run({"-l", "1000", kLine});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "-- Polling slave 1...\n[1]: 300\n-- Polling slave 1...\n[1]: 300\n"
                     "-- Polling slave 1...\n[1]: 300\n");
    EXPECT_FALSE(cable.isOpen(0));
    // A stop in the middle of a one-shot exchange fails it.
    stop.start(100);
    const ToolRun once = run({"-1", "-a", "3", "-o", "5", kLine});
    EXPECT_EQ(once.rc, 1);
    EXPECT_LT(clock.monotonicMs(), 2500 + 1000);
}

TEST_F(ModbusToolRun, LinkThatGoesEndsTheRun) {
    startSlaves(TFraming::Rtu);
    // Cutting the cable at 1500 ms leaves two polls answered. The third object is a link failure
    // and the run exits 1.
    Timer cut([this] { cable.cut(); });
    cut.setSingleShot(true);
    cut.start(1500);
    const ToolRun r = run({"--json", "-l", "1000", kLine});
    EXPECT_EQ(r.rc, 1);
    const std::vector<QJsonObject> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[2].value(QStringLiteral("kind")).toString(), QStringLiteral("link"));
}

TEST_F(ModbusToolRun, DeviceThatCannotBeOpenedFails) {
    // No device is mapped to this path, so opening fails. err names the path and the JSON object's
    // kind is link.
    const ToolRun r = run({"-1", "--json", "/nonexistent/ttyNONE"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("/nonexistent/ttyNONE"), std::string::npos) << r.err;
    const std::vector<QJsonObject> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].value(QStringLiteral("kind")).toString(), QStringLiteral("link"));
}

TEST_F(ModbusToolRun, BadArgumentsUnderJsonAreAnObjectToo) {
    // An argument error exits 2 rather than 1 and under --json gives an argument object. Nothing
    // is written to the line.
    const ToolRun r = run({"--json", "-a", "0", kLine});
    EXPECT_EQ(r.rc, 2);
    const std::vector<QJsonObject> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].value(QStringLiteral("kind")).toString(), QStringLiteral("argument"));
    EXPECT_EQ(lines[0].value(QStringLiteral("ok")), QJsonValue(false));
    EXPECT_NE(r.err.find("bad slave address 0"), std::string::npos);
    EXPECT_TRUE(cable.written(0).isEmpty());
}

TEST_F(ModbusToolRun, ModemIsDialledFirstAndHungUpAtTheEnd) {
    // The modem's carrier state is fed back to the tool's cable end as a line input, starting with
    // the carrier off.
    modemSide = std::make_unique<TComPort>();
    modemSide->openOnDevice(modemCable.end(1));
    modem = std::make_unique<sim::TSimModem>(modemSide.get());
    modem->setCarrierOutput([this](bool on) {
        modemCable.setLineInputs(0, TLineStates{true, true, on, false});
    });
    modemCable.setLineInputs(0, TLineStates{true, true, false, false});
    modem->watchDtr(true);
    // The far slave answers every read of holding register 1 with 300.
    QByteArray got;
    sim::TSimCallee slave;
    // got gathers the incoming pieces. The callee answers once the data ends with the whole framed
    // read of holding register 1.
    slave.onData = [&](const QByteArray& d) {
        got += d;
        const Bytes request = *HexToBytes("010300000001");
        const TRequestFrame wire = *BuildRequest(TFraming::Rtu, request);
        if (got.endsWith(QByteArray::fromStdString(wire.wire))) {
            // The reply is framed with BuildRequest, since a reply goes on the wire in the same
            // framing as a request.
            const TRequestFrame reply = *BuildRequest(TFraming::Rtu, {1, 3, 2, 0x01, 0x2C});
            modem->sendFromRemote(QByteArray::fromStdString(reply.wire));
        }
    };
    modem->addNumber(QStringLiteral("5551234"), slave);
    sim::TSimCallee busy;
    busy.kind = sim::TSimCallee::Kind::Busy;
    modem->addNumber(QStringLiteral("5550000"), busy);

    // Dialling the answering number reads 300 and leaves no call up at the end. The busy number
    // fails with BUSY in err and a link object.
    ToolRun r = run({"-1", "--modem", "5551234", kModemLine});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "[1]: 300\n");
    EXPECT_EQ(modem->dialledNumber(), QStringLiteral("5551234"));
    EXPECT_FALSE(modem->inCall());

    r = run({"-1", "--json", "--modem", "5550000", kModemLine});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("BUSY"), std::string::npos) << r.err;
    const std::vector<QJsonObject> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].value(QStringLiteral("kind")).toString(), QStringLiteral("link"));
}
