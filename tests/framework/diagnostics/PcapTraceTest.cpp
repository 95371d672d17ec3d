/*
 * Writes short traces through TPcapTrace and checks them by reading the files back, with tshark
 * for what the analyser makes of each frame and byte by byte for the record layout. A trace is
 * opened with a path, an encoding and a byte bound. It then gets write() calls, each with a
 * direction, a time in microseconds, the frame bytes, and optionally datagram ends and an encoding
 * for that frame alone, and is then flushed or closed. Its counters framesWritten, framesDropped
 * and bytesWritten are compared with the file on disk. Further tests cover the size bound, when
 * waiting records reach the disk, the header length shared by line records, and an open that
 * fails.
 */
#include "PcapTrace.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace vnt;

// Traces of every kind of link, read back by the protocol analyser: every frame is there, taken
// by the dissector its kind calls for, none malformed and none with a warning, each with the
// direction and time stamp it was written with.
namespace {

// Made once on first call and kept for the whole run, so an application object exists before
// dissect starts its QProcess.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "test_diagnostics_pcap";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Start time in microseconds. Its fraction of 250000 µs makes the six-digit, zero-padded fraction
// in stamp() matter.
constexpr qint64 kStartUs = 1765700000LL * 1000000 + 250000;

QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Appends a CRC-16 computed bit by bit: reflected, seeded with 0xFFFF, shifted right with 0xA001
// folded in on each set low bit, and stored low byte first. The cases rely on tshark taking these
// frames as valid Modbus RTU, and on a frame without it being shown as plain data.
QByteArray withCrc(const char* text) {
    QByteArray frame = hex(text);
    quint16 crc = 0xFFFF;
    for (const char c : frame) {
        crc ^= static_cast<quint8>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0xA001)
                            : static_cast<quint16>(crc >> 1);
        }
    }
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

// What one written frame should look like once tshark has read it. Each empty string turns off the
// check on that column.
struct Frame {
    TFrameDirection direction;
    QByteArray bytes;
    std::string protocols; // the end of frame.protocols
    std::string info;      // found in the Info column (empty: not checked)
    std::string column;    // the Protocol column (empty: not checked)
    // When set, passed to write() as the encoding for this frame alone, instead of the trace's
    // own. The Raw lines inside serial traces use this.
    std::optional<TTraceEncoding> as = {};
    // When set, its address is passed to write() as the datagram's endpoints. Otherwise write()
    // gets nullptr.
    std::optional<TDatagramEnds> ends = {};
    std::string source = {}; // the source address shown (empty: not checked)
};

struct Case {
    const char* name;
    TTraceEncoding encoding;
    std::vector<Frame> frames;
};

constexpr auto Out = TFrameDirection::Out;
constexpr auto In = TFrameDirection::In;

TDatagramEnds ends(quint32 from, quint16 fromPort, quint32 to, quint16 toPort) {
    return TDatagramEnds{from, fromPort, to, toPort};
}

// One Case per encoding, each with frames the analyser should decode and frames it should show
// only as data (line chatter, spoilt replies, local commands). The BacnetIp case writes rpAck
// twice, once with ends and once without, so both address paths are checked.
std::vector<Case> cases() {
    const QByteArray rpRequest = hex("810a0011 0104 0005010c 0c0200000119 55");
    const QByteArray rpAck = hex("810a0017 0100 30010c 0c02000001 1955 3e 4442280000 3f");
    const QByteArray whoIs = hex("810b000c 0120ffff00ff 1008");
    // The interface's frames: a request to subnet 1 node 7 (read memory), its response, an
    // unacknowledged network variable update to a group, and a local command to the interface.
    const QByteArray lonRequest = hex("12 13 6f 00 05 01 07 2a 0a 01 000000000000 6d 00001008");
    const QByteArray lonResponse = hex("16 13 6f 01 05 00 01 07 0000000000000000 2d 01020304");
    const QByteArray lonUpdate = hex("12 12 4f 00 04 80 03 2a 0a 05 000000000000 80 05 0102");
    const QByteArray lonLocal = hex("22 0f 00 00 01 7f 0000000000000000000000 6e");
    return {
        {"ModbusRtu",
         TTraceEncoding::ModbusRtu,
         {
             {Out, hex("41 54 44 54 35 35 35 31 32 33 34 0d"), "exported_pdu:data", "", "Line",
              TTraceEncoding::Raw},
             {In, QByteArray("CONNECT 9600\r\n"), "exported_pdu:data", "", "Line",
              TTraceEncoding::Raw},
             {Out, withCrc("01 03 0000 0002"), "mbrtu:modbus", "Query", "Modbus RTU"},
             {In, withCrc("01 03 04 0001 0002"), "mbrtu:modbus", "Response", "Modbus RTU"},
             {Out, withCrc("01 03 0010 0001"), "mbrtu:modbus", "Query", "Modbus RTU"},
             {In, withCrc("01 83 02"), "mbrtu:modbus", "Exception", "Modbus RTU"},
             // A reply spoilt on the line: shown as bytes, not fed to the decoder.
             {In, hex("01 03 04 00 01 00 02 00 00"), "exported_pdu:data", "", "Modbus RTU"},
         }},
        {"ModbusAscii",
         TTraceEncoding::ModbusAscii,
         {
             {Out, QByteArray(":010300000002FA\r\n"), "mbrtu:modbus", "Query", "Modbus RTU"},
             {In, QByteArray(":0103040001000 2F5\r\n").replace(' ', ""), "mbrtu:modbus", "Response",
              "Modbus RTU"},
             {In, QByteArray(":018302 7A\r\n").replace(' ', ""), "mbrtu:modbus", "Exception",
              "Modbus RTU"},
             {In, QByteArray(":0103040001000200\r\n"), "exported_pdu:data", "", "Modbus ASCII"},
             {Out, QByteArray("ATH0\r"), "exported_pdu:data", "", "Line", TTraceEncoding::Raw},
         }},
        {"BacnetIp",
         TTraceEncoding::BacnetIp,
         {
             {Out, whoIs, "udp:bvlc:bacnet:bacapp", "who-Is", "", std::nullopt,
              ends(0xC0A8010A, 47808, 0xC0A801FF, 47808), "192.168.1.10"},
             {Out, rpRequest, "udp:bvlc:bacnet:bacapp", "readProperty", "", std::nullopt,
              ends(0xC0A8010A, 47808, 0xC0A80114, 47808), "192.168.1.10"},
             {In, rpAck, "udp:bvlc:bacnet:bacapp", "Complex-ACK", "", std::nullopt,
              ends(0xC0A80114, 47808, 0xC0A8010A, 47808), "192.168.1.20"},
             // Without its ends: between loopback addresses.
             {In, rpAck, "udp:bvlc:bacnet:bacapp", "Complex-ACK", "", std::nullopt, std::nullopt,
              "127.0.0.2"},
         }},
        {"LonWorks",
         TTraceEncoding::LonWorks,
         {
             {Out, lonRequest, "udp:cnip:lon:data", "SPDU", "LON"},
             {In, lonResponse, "udp:cnip:lon:data", "SPDU", "LON"},
             {Out, lonUpdate, "udp:cnip:lon:data", "APDU", "LON"},
             {Out, lonLocal, "exported_pdu:data", "", "LonWorks"},
         }},
        {"Lighting",
         TTraceEncoding::Lighting,
         {
             {Out, hex("02 31 30 53 31 03"), "exported_pdu:data", "", "Lighting"},
             {In, hex("06 31 30 01 ff 03"), "exported_pdu:data", "", "Lighting"},
         }},
        {"AndoverTerminal",
         TTraceEncoding::AndoverTerminal,
         {
             {Out, QByteArray("LIST\r"), "data-text-lines", "", "Terminal"},
             {In, QByteArray("\r\nOAT        21.5\r\nSTATUS     ON\r\n>"), "data-text-lines", "",
              "Terminal"},
             {In, hex("1b 5b 32 4a 00 ff"), "data-text-lines", "", "Terminal"},
         }},
        {"BacnetPtp",
         TTraceEncoding::BacnetPtp,
         {
             {Out, hex("55 ff 01 00 00 00 d8"), "exported_pdu:data", "", "BACnet PTP"},
             {In, hex("55 ff 02 00 00 00 6f"), "exported_pdu:data", "", "BACnet PTP"},
         }},
        {"Raw",
         TTraceEncoding::Raw,
         {
             {Out, QByteArray("AT\r"), "exported_pdu:data", "", "Line"},
             {In, hex("00 01 02 fe ff"), "exported_pdu:data", "", "Line"},
         }},
    };
}

// The eight fields asked of tshark, in the order of its -e options. Each holds every occurrence
// joined by commas.
struct Dissected {
    std::string protocols, malformed, severities, direction, time, column, info, source;
};

// tshark's reading of a trace, one entry per frame.
std::vector<Dissected> dissect(const QString& path, std::string* error) {
    app();
    // VNT_TSHARK is fixed when the build is configured. An empty path means no tshark, which is
    // reported rather than started.
    if (QStringLiteral(VNT_TSHARK).isEmpty()) {
        *error = "tshark was not found when the tests were configured";
        return {};
    }
    // Prints one tab-separated line per frame. "occurrence=a" with "aggregator=," keeps all
    // occurrences of a field, so several expert severities reach warns() together.
    QProcess tshark;
    tshark.start(QStringLiteral(VNT_TSHARK),
                 {QStringLiteral("-r"), path,
                  QStringLiteral("-T"), QStringLiteral("fields"),
                  QStringLiteral("-E"), QStringLiteral("occurrence=a"),
                  QStringLiteral("-E"), QStringLiteral("aggregator=,"),
                  QStringLiteral("-e"), QStringLiteral("frame.protocols"),
                  QStringLiteral("-e"), QStringLiteral("_ws.malformed"),
                  QStringLiteral("-e"), QStringLiteral("_ws.expert.severity"),
                  QStringLiteral("-e"), QStringLiteral("exported_pdu.p2p_dir"),
                  QStringLiteral("-e"), QStringLiteral("frame.time_epoch"),
                  QStringLiteral("-e"), QStringLiteral("_ws.col.Protocol"),
                  QStringLiteral("-e"), QStringLiteral("_ws.col.Info"),
                  QStringLiteral("-e"), QStringLiteral("_ws.col.Source")});
    // Waits at most two minutes. A timeout or a non-zero exit turns tshark's stderr into the error
    // and gives an empty result, which the callers' size checks then report.
    if (!tshark.waitForFinished(120000) || tshark.exitCode() != 0) {
        *error = tshark.readAllStandardError().toStdString();
        return {};
    }
    std::vector<Dissected> out;
    for (const QByteArray& line : tshark.readAllStandardOutput().split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        const QList<QByteArray> f = line.split('\t');
        // A line with fewer than eight tab-separated parts stops the whole parse, so the result
        // never holds a frame with shifted columns.
        if (f.size() < 8) {
            *error = "short line: " + line.toStdString();
            return {};
        }
        out.push_back({f[0].toStdString(), f[1].toStdString(), f[2].toStdString(),
                       f[3].toStdString(), f[4].toStdString(), f[5].toStdString(),
                       f[6].toStdString(), f[7].toStdString()});
    }
    return out;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// An expert entry of warning level or above (severity codes 0x600000 and up).
bool warns(const std::string& severities) {
    // Base 0 lets toLongLong read both decimal and 0x-prefixed values. Empty parts, from a frame
    // with no expert entry, are skipped.
    for (const QByteArray& s : QByteArray::fromStdString(severities).split(',')) {
        if (!s.isEmpty() && s.toLongLong(nullptr, 0) >= 0x600000) {
            return true;
        }
    }
    return false;
}

// Seconds, a dot, then microseconds padded to six digits. For example, 1765700001484567 µs gives
// "1765700001.484567", 17 characters.
std::string stamp(qint64 us) {
    return QStringLiteral("%1.%2")
        .arg(us / 1000000)
        .arg(us % 1000000, 6, 10, QLatin1Char('0'))
        .toStdString();
}

// Every frame is checked for its protocol stack, for having no malformed mark, for having no
// warning, for its direction, for its time to the microsecond, and for its columns.
TEST(PcapTrace, EveryEncodingIsDissectedAsWritten) {
    ASSERT_FALSE(QStringLiteral(VNT_TSHARK).isEmpty()) << "tshark is needed for this test";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".pcap"));
        TPcapTrace trace;
        QString error;
        ASSERT_TRUE(trace.open(path, c.encoding, 1 << 20, &error)) << error.toStdString();
        std::vector<qint64> stamps;
        qint64 us = kStartUs;
        for (const Frame& f : c.frames) {
            // Steps of 1.234567 s give each frame a distinct seconds part and a distinct fraction,
            // so a shifted or rounded stamp shows up.
            us += 1234567;
            stamps.push_back(us);
            trace.write(f.direction, us, f.bytes, f.ends ? &*f.ends : nullptr, f.as);
        }
        trace.close();
        // Nothing is dropped under a 1 MiB bound. After close(), bytesWritten must equal the file
        // size, with every waiting record written out.
        EXPECT_EQ(trace.framesWritten(), static_cast<qint64>(c.frames.size()));
        EXPECT_EQ(trace.framesDropped(), 0);
        EXPECT_EQ(QFileInfo(path).size(), trace.bytesWritten());

        std::string why;
        const auto dissected = dissect(path, &why);
        ASSERT_EQ(dissected.size(), c.frames.size()) << why;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i + 1));
            const Frame& want = c.frames[i];
            const Dissected& got = dissected[i];
            // Only the tail of frame.protocols is compared, since the layers before it depend on
            // the link type the trace uses.
            EXPECT_TRUE(endsWith(got.protocols, want.protocols)) << got.protocols;
            EXPECT_EQ(got.malformed, "");
            EXPECT_FALSE(warns(got.severities)) << got.severities << " " << got.info;
            // exported_pdu.p2p_dir is expected as "0" for Out and "1" for In.
            EXPECT_EQ(got.direction, want.direction == Out ? "0" : "1");
            // tshark's epoch time may carry more digits than microseconds. Its first 17 characters
            // cover ten digits of seconds, the dot, and six fraction digits.
            EXPECT_EQ(got.time.substr(0, 17), stamp(stamps[i]));
            if (!want.column.empty()) {
                EXPECT_EQ(got.column, want.column);
            }
            if (!want.info.empty()) {
                EXPECT_NE(got.info.find(want.info), std::string::npos) << got.info;
            }
            const std::string source = want.source.empty()
                                           ? (want.direction == Out ? "127.0.0.1" : "127.0.0.2")
                                           : want.source;
            EXPECT_EQ(got.source, source);
        }
    }
}

// Query and response are told apart by the direction they were written with, as far as the
// analyser's Modbus RTU decoder goes: reads by their length, exceptions by their flag.
TEST(PcapTrace, ModbusQueryAndResponseByDirection) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("modbus.pcap"));
    TPcapTrace trace;
    QString error;
    ASSERT_TRUE(trace.open(path, TTraceEncoding::ModbusRtu, 1 << 20, &error));
    // Query and reply share the same address and function byte. Only the written direction tells
    // the decoder which is which.
    const QByteArray query = withCrc("11 04 0008 0003");
    const QByteArray reply = withCrc("11 04 06 0001 0002 0003");
    trace.write(Out, kStartUs, query);
    trace.write(In, kStartUs + 20000, reply);
    trace.close();
    std::string why;
    const auto d = dissect(path, &why);
    ASSERT_EQ(d.size(), 2U) << why;
    EXPECT_NE(d[0].info.find("Query"), std::string::npos) << d[0].info;
    EXPECT_NE(d[1].info.find("Response"), std::string::npos) << d[1].info;
}

// The file never grows past its bound: the frame that would pass it and every later one are
// counted, not written, and what was written still opens.
TEST(PcapTrace, SizeIsBounded) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bounded.pcap"));
    const QByteArray frame = withCrc("01 03 0000 000a");
    // Find one record's size from an unbounded trace.
    qint64 record = 0;
    {
        TPcapTrace probe;
        QString error;
        ASSERT_TRUE(probe.open(dir.filePath(QStringLiteral("probe.pcap")),
                               TTraceEncoding::ModbusRtu, 1 << 20, &error));
        probe.write(Out, kStartUs, frame);
        // bytesWritten counts the record even if it still waits in memory. Taking off the 24-byte
        // file header leaves the size of one record.
        record = probe.bytesWritten() - 24;
    }
    // A record must hold more than its 16-byte pcap header and the frame, which shows a prefix
    // sits between them. The bound arithmetic below depends on this size.
    ASSERT_GT(record, 16 + frame.size());
    // Room for three and a half records. For example, with a 50-byte record the limit is 24 + 150
    // + 25 = 199, so the fourth record would pass it.
    const qint64 limit = 24 + 3 * record + record / 2;
    TPcapTrace trace;
    QString error;
    ASSERT_TRUE(trace.open(path, TTraceEncoding::ModbusRtu, limit, &error));
    for (int i = 0; i < 10; ++i) {
        trace.write(i % 2 ? In : Out, kStartUs + i * 100000, frame);
    }
    // A small frame after the bound was reached would still fit, but is left out all the same:
    // the trace is cut at one point, not thinned.
    trace.write(Out, kStartUs + 2000000, QByteArray("x"), nullptr, TTraceEncoding::Raw);
    trace.close();
    // Three frames fit. The other seven of the ten, plus the one-byte frame, make the eight
    // dropped.
    EXPECT_EQ(trace.framesWritten(), 3);
    EXPECT_EQ(trace.framesDropped(), 8);
    EXPECT_LE(QFileInfo(path).size(), limit);
    // The file ends exactly after the third record, so a record that would cross the bound is not
    // written even in part.
    EXPECT_EQ(QFileInfo(path).size(), 24 + 3 * record);
    std::string why;
    EXPECT_EQ(dissect(path, &why).size(), 3U) << why;
}

// Records wait in memory for at most a second of frame time: a trace read while it runs holds
// every frame up to about a second ago.
TEST(PcapTrace, WaitingRecordsAreWrittenWithinASecond) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("live.pcap"));
    TPcapTrace trace;
    QString error;
    ASSERT_TRUE(trace.open(path, TTraceEncoding::Lighting, 1 << 20, &error));
    // open() writes the 24-byte file header at once.
    EXPECT_EQ(QFileInfo(path).size(), 24);
    trace.write(Out, kStartUs, QByteArray("A"));
    // The first record reaches the file straight away.
    const qint64 first = trace.bytesWritten();
    EXPECT_EQ(QFileInfo(path).size(), first);
    trace.write(In, kStartUs + 400000, QByteArray("B"));
    trace.write(Out, kStartUs + 900000, QByteArray("C"));
    // B and C, 0.4 s and 0.9 s after A, are held in memory.
    EXPECT_EQ(QFileInfo(path).size(), first);
    // D comes a full second after A, and the test expects it to bring B, C and D to disk together.
    trace.write(In, kStartUs + 1000000, QByteArray("D"));
    EXPECT_EQ(QFileInfo(path).size(), trace.bytesWritten());
    trace.write(Out, kStartUs + 1100000, QByteArray("E"));
    // E, 0.1 s after D, waits again. bytesWritten already counts it.
    EXPECT_LT(QFileInfo(path).size(), trace.bytesWritten());
    // flush() writes what waits, whatever its frame time.
    trace.flush();
    EXPECT_EQ(QFileInfo(path).size(), trace.bytesWritten());
    trace.close();
    std::string why;
    EXPECT_EQ(dissect(path, &why).size(), 5U) << why;
}

// Records of a link with no addresses of its own put the same number of bytes before their
// frame, whichever dissector they name, and end with the frame as it crossed the line.
TEST(PcapTrace, FramesOfALineShareOneHeaderLength) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.pcap"));
    TPcapTrace trace;
    QString error;
    ASSERT_TRUE(trace.open(path, TTraceEncoding::AndoverTerminal, 1 << 20, &error));
    const std::vector<QByteArray> frames{QByteArray("x"), QByteArray("LIST\r"), QByteArray("ATZ\r"),
                                         QByteArray("\r\n>")};
    trace.write(Out, kStartUs, frames[0]);
    trace.write(Out, kStartUs + 1, frames[1]);
    trace.write(Out, kStartUs + 2, frames[2], nullptr, TTraceEncoding::Raw);
    trace.write(In, kStartUs + 3, frames[3], nullptr, TTraceEncoding::Raw);
    trace.close();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    std::vector<qsizetype> headers;
    // Records start after the 24-byte file header. Each has a 16-byte header whose little-endian
    // length at offset 8 gives the bytes that follow.
    qsizetype at = 24;
    for (const QByteArray& frame : frames) {
        ASSERT_LE(at + 16, all.size());
        const auto length = static_cast<qsizetype>(
            qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(all.constData()) + at + 8));
        const QByteArray record = all.mid(at + 16, length);
        EXPECT_TRUE(record.endsWith(frame));
        // The bytes before the frame. The terminal's own frames and the Raw ones must have the
        // same count.
        headers.push_back(length - frame.size());
        at += 16 + length;
    }
    EXPECT_EQ(at, all.size());
    // The walk must end exactly at the end of the file, and every prefix length must equal the
    // first.
    EXPECT_EQ(headers, std::vector<qsizetype>(frames.size(), headers.front()));
}

TEST(PcapTrace, UnwritablePathGivesTheReason) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no-such-folder/trace.pcap"));
    TPcapTrace trace;
    QString error;
    EXPECT_FALSE(trace.open(path, TTraceEncoding::Raw, 1 << 20, &error));
    EXPECT_FALSE(trace.isOpen());
    // The error starts with the path and holds more than two further characters, so a reason
    // follows it.
    EXPECT_TRUE(error.startsWith(path)) << error.toStdString();
    EXPECT_GT(error.size(), path.size() + 2);
    // Writing to a trace that never opened does nothing.
    trace.write(Out, kStartUs, QByteArray("x"));
    EXPECT_EQ(trace.framesWritten(), 0);
    EXPECT_FALSE(QFileInfo::exists(path));
}

} // namespace
