#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace vnt {

// Which way a frame crossed the link, seen from the driver.
enum class TFrameDirection : quint8 { Out, In };

// How a link's frames are written into a trace, so that the field's protocol analyser dissects
// them: the kind of traffic the site's link carries.
enum class TTraceEncoding : quint8 {
    Raw,             // bytes with no dissector of their own
    ModbusRtu,       // Modbus RTU frames (address, PDU, CRC)
    ModbusAscii,     // Modbus ASCII frames (':' ... LRC CR LF)
    BacnetIp,        // BACnet/IP: the UDP datagrams with their addresses
    BacnetPtp,       // BACnet point-to-point frames on a serial line
    Lighting,        // lighting panel frames
    AndoverTerminal, // the terminal's bytes each way
    LonWorks,        // LonWorks frames
};

// The two ends of a UDP datagram (IPv4, host order), for traces of datagram links.
struct TDatagramEnds {
    quint32 sourceAddress = 0;
    quint16 sourcePort = 0;
    quint32 destinationAddress = 0;
    quint16 destinationPort = 0;
};

// A trace of one link's traffic in a pcap file the field's protocol analyser opens: one record
// per frame, time-stamped to the microsecond, with its direction. The file is bounded: once a
// frame would take it past its size, that frame and every later one is left out and counted.
//
// Every record is an "exported PDU" (link type 252): a few tags name the dissector that takes
// the frame, so one file holds frames of the link's own protocol and plain bytes side by side.
// The tags also carry the direction (the driver is 127.0.0.1, the far end of the link
// 127.0.0.2, and a sent/received flag) so the analyser shows which way each frame went.
//   BacnetIp          the datagram as IPv4 + UDP (its real ends), dissected as BVLC/BACnet
//   ModbusRtu         the frame as is, to the Modbus RTU dissector (when its CRC checks out)
//   ModbusAscii       a frame whose LRC checks out as its RTU equivalent (address, PDU and a
//                     computed CRC) to the Modbus RTU dissector; any other line as plain bytes
//   LonWorks          a network frame of the interface as the LonTalk frame it stands for,
//                     carried in CN/IP over UDP port 1628; interface-local frames as bytes
//   AndoverTerminal   the bytes as text lines
//   BacnetPtp, Lighting, Raw   plain bytes, named in the protocol column
// Records are gathered in memory and written out once a second (of frame time), when 64 KiB
// are waiting, on flush() and on close().
class TPcapTrace {
public:
    TPcapTrace() = default;
    ~TPcapTrace();
    TPcapTrace(const TPcapTrace&) = delete;
    TPcapTrace& operator=(const TPcapTrace&) = delete;

    // Creates the file (replacing one of the same name) and writes its header. False, with the
    // reason in `error`, when it cannot be written.
    bool open(const QString& path, TTraceEncoding encoding, qint64 maxBytes, QString* error);
    // Appends one frame. `ends` gives a datagram's addresses (BacnetIp); without them the
    // trace uses loopback addresses. `as` writes this frame in another encoding than the
    // trace's own (Raw: bytes of the line that are not the protocol's frames).
    void write(TFrameDirection direction, qint64 wallUs, QByteArrayView bytes,
               const TDatagramEnds* ends = nullptr, std::optional<TTraceEncoding> as = {});
    // Writes out the records waiting in memory.
    void flush();
    // Flushes and closes the file.
    void close();

    bool isOpen() const { return file_.isOpen(); }
    QString path() const { return path_; }
    TTraceEncoding encoding() const { return encoding_; }
    qint64 bytesWritten() const { return bytes_; }
    qint64 framesWritten() const { return frames_; }
    qint64 framesDropped() const { return dropped_; }
    // A write to the file failed; the trace keeps nothing more.
    QString writeError() const { return writeError_; }

private:
    QFile file_;
    QString path_;
    TTraceEncoding encoding_ = TTraceEncoding::Raw;
    qint64 maxBytes_ = 0;
    qint64 bytes_ = 0;
    qint64 frames_ = 0;
    qint64 dropped_ = 0;
    QString writeError_;
    QByteArray pending_;
    qint64 lastFlushUs_ = 0;
};

} // namespace vnt
