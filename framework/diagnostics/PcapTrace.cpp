#include "PcapTrace.h"

#include <QtEndian>

namespace vnt {

namespace {

// The classic pcap file header and record header, little-endian, microsecond stamps.
constexpr quint32 kPcapMagic = 0xa1b2c3d4;
// Records that name their own dissector ("exported PDU").
constexpr quint32 kLinkTypeExportedPdu = 252;
// The most bytes of one record kept in the file; a longer frame keeps its full length in the
// record header and is cut there.
constexpr quint32 kSnapLength = 262144;

constexpr qint64 kFlushIntervalUs = 1000000;
constexpr qsizetype kFlushBytes = 64 * 1024;

// Tags of an exported PDU's header.
constexpr quint16 kTagEnd = 0;
constexpr quint16 kTagProtocolName = 12;
constexpr quint16 kTagIpv4Source = 20;
constexpr quint16 kTagIpv4Destination = 21;
constexpr quint16 kTagColumnProtocol = 33;
constexpr quint16 kTagDirection = 35;
// Values of the direction tag.
constexpr qint32 kDirectionSent = 0;
constexpr qint32 kDirectionReceived = 1;

// The two ends a frame of a link with no addresses of its own is shown between.
constexpr quint32 kDriverAddress = 0x7F000001;
constexpr quint32 kPeerAddress = 0x7F000002;
constexpr quint16 kBacnetPort = 47808;
constexpr quint16 kCnipPort = 1628;

void appendBe16(QByteArray& out, quint16 value) {
    out.append(static_cast<char>(value >> 8));
    out.append(static_cast<char>(value & 0xFF));
}

void appendBe32(QByteArray& out, quint32 value) {
    appendBe16(out, static_cast<quint16>(value >> 16));
    appendBe16(out, static_cast<quint16>(value & 0xFFFF));
}

// One tag: code, length (padded to a multiple of four) and value, zero-padded.
void appendTag(QByteArray& out, quint16 tag, QByteArrayView value) {
    const auto padding = static_cast<quint16>((4 - value.size() % 4) % 4);
    appendBe16(out, tag);
    appendBe16(out, static_cast<quint16>(value.size() + padding));
    out.append(value.data(), value.size());
    out.append(padding, '\0');
}

void appendTag32(QByteArray& out, quint16 tag, quint32 value) {
    QByteArray v;
    appendBe32(v, value);
    appendTag(out, tag, v);
}

quint8 byteAt(QByteArrayView bytes, qsizetype i) {
    return static_cast<quint8>(bytes[i]);
}

// The Modbus RTU CRC (polynomial 0xA001, start 0xFFFF), as its two bytes low first.
quint16 modbusCrc(QByteArrayView bytes) {
    quint16 crc = 0xFFFF;
    for (const char c : bytes) {
        crc ^= static_cast<quint8>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0xA001)
                            : static_cast<quint16>(crc >> 1);
        }
    }
    return crc;
}

void appendModbusCrc(QByteArray& frame) {
    const quint16 crc = modbusCrc(frame);
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
}

// A frame the Modbus RTU dissector takes: a unit address other than broadcast (the dissector
// refuses address 0), at least an exception reply's five bytes, and a CRC that checks out.
bool isRtuFrame(QByteArrayView bytes) {
    if (bytes.size() < 5 || byteAt(bytes, 0) == 0) {
        return false;
    }
    const quint16 crc = modbusCrc(bytes.first(bytes.size() - 2));
    return byteAt(bytes, bytes.size() - 2) == (crc & 0xFF) &&
           byteAt(bytes, bytes.size() - 1) == (crc >> 8);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The RTU frame a Modbus ASCII frame (':' hex digits LRC, then CR LF) stands for, when it is
// well formed and its LRC checks out; nothing otherwise.
std::optional<QByteArray> asciiAsRtu(QByteArrayView text) {
    while (!text.isEmpty() && (text.back() == '\r' || text.back() == '\n')) {
        text.chop(1);
    }
    if (text.size() < 7 || text.front() != ':' || (text.size() - 1) % 2 != 0) {
        return std::nullopt;
    }
    QByteArray binary;
    for (qsizetype i = 1; i + 1 < text.size(); i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        binary.append(static_cast<char>(high * 16 + low));
    }
    quint8 sum = 0;
    for (const char c : binary) {
        sum = static_cast<quint8>(sum + static_cast<quint8>(c));
    }
    if (sum != 0) {
        return std::nullopt;
    }
    binary.chop(1);
    appendModbusCrc(binary);
    if (!isRtuFrame(binary)) {
        return std::nullopt;
    }
    return binary;
}

// An IPv4 packet holding one UDP datagram (UDP checksum 0: not computed).
QByteArray ipv4Udp(const TDatagramEnds& ends, QByteArrayView payload) {
    const auto udpLength = static_cast<quint16>(8 + payload.size());
    QByteArray packet;
    packet.reserve(20 + udpLength);
    appendBe16(packet, 0x4500); // version 4, 5 words of header, no service type
    appendBe16(packet, static_cast<quint16>(20 + udpLength));
    appendBe32(packet, 0);      // identification, flags, fragment offset
    appendBe16(packet, 0x4011); // time to live 64, UDP
    appendBe16(packet, 0);      // header checksum, filled in below
    appendBe32(packet, ends.sourceAddress);
    appendBe32(packet, ends.destinationAddress);
    quint32 sum = 0;
    for (int i = 0; i < 20; i += 2) {
        sum += (static_cast<quint32>(static_cast<quint8>(packet[i])) << 8) |
               static_cast<quint8>(packet[i + 1]);
    }
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    const auto checksum = static_cast<quint16>(~sum);
    packet[10] = static_cast<char>(checksum >> 8);
    packet[11] = static_cast<char>(checksum & 0xFF);
    appendBe16(packet, ends.sourcePort);
    appendBe16(packet, ends.destinationPort);
    appendBe16(packet, udpLength);
    appendBe16(packet, 0);
    packet.append(payload.data(), payload.size());
    return packet;
}

TDatagramEnds linkEnds(TFrameDirection direction, quint16 port) {
    TDatagramEnds ends;
    ends.sourcePort = ends.destinationPort = port;
    ends.sourceAddress = direction == TFrameDirection::Out ? kDriverAddress : kPeerAddress;
    ends.destinationAddress = direction == TFrameDirection::Out ? kPeerAddress : kDriverAddress;
    return ends;
}

// The LonTalk frame a network frame of the interface stands for (the interface's command and
// queue byte, length, two header bytes, APDU length, eleven address bytes, then code and data),
// as the LON dissector reads it: PPDU, NPDU header, addresses, then the transport, session or
// application PDU. The interface's frames carry neither the domain's ID (only its table entry)
// nor the interface's own subnet and node, so the domain shows as domain-wide and the
// interface's address as subnet 0 node 0. Interface-local frames and completion events have no
// LonTalk frame of their own: nothing.
std::optional<QByteArray> lonTalkFrame(QByteArrayView f, TFrameDirection direction) {
    constexpr qsizetype kHeader = 17;
    if (f.size() < kHeader || (byteAt(f, 0) >> 4) != 1 || byteAt(f, 1) + 2 != f.size() ||
        byteAt(f, 4) + 14 != byteAt(f, 1) || ((byteAt(f, 3) >> 4) & 0x03) != 0) {
        return std::nullopt;
    }
    const quint8 service = (byteAt(f, 2) >> 5) & 0x03;
    const quint8 auth = (byteAt(f, 2) & 0x10) ? 0x80 : 0x00;
    const quint8 tag = byteAt(f, 2) & 0x0F;
    const bool response = (byteAt(f, 3) & 0x01) != 0;

    quint8 format = 0;
    QByteArray address;
    if (direction == TFrameDirection::In) {
        format = 2; // subnet/node: from the sender to the interface
        address.append(static_cast<char>(byteAt(f, 6)));
        address.append(static_cast<char>(0x80 | (byteAt(f, 7) & 0x7F)));
        address.append(2, '\0');
    } else {
        const quint8 node = byteAt(f, 6) & 0x7F;
        const quint8 subnet = byteAt(f, 9);
        address.append(2, '\0'); // the interface's own subnet and node
        switch (byteAt(f, 5)) {
        case 1: // subnet/node
            format = 2;
            address[1] = static_cast<char>(0x80);
            address.append(static_cast<char>(subnet));
            address.append(static_cast<char>(node));
            break;
        case 2: // Neuron ID
            format = 3;
            address.append(static_cast<char>(subnet));
            address.append(f.sliced(10, 6).data(), 6);
            break;
        case 3: // broadcast
            format = 0;
            address.append(static_cast<char>(subnet));
            break;
        case 0x80: // group
            format = 1;
            address.append(static_cast<char>(subnet));
            break;
        default:
            return std::nullopt;
        }
    }

    QByteArray out;
    out.append(
        static_cast<char>(((byteAt(f, 3) & 0x80) ? 0x80 : 0) | ((byteAt(f, 3) & 0x04) ? 0x40 : 0)));
    quint8 pduFormat = 3; // an APDU alone (unacknowledged)
    int pduHeader = -1;
    if (response) {
        pduFormat = 1;
        pduHeader = auth | (2 << 4) | tag;
    } else if (service == 3) {
        pduFormat = 1;
        pduHeader = auth | tag;
    } else if (service == 0 || service == 1) {
        pduFormat = 0;
        pduHeader = auth | (service << 4) | tag;
    }
    out.append(static_cast<char>((pduFormat << 4) | (format << 2)));
    out.append(address);
    if (pduHeader >= 0) {
        out.append(static_cast<char>(pduHeader));
    }
    out.append(f.sliced(16).data(), f.size() - 16);
    return out;
}

// A CN/IP data packet around one LonTalk frame.
QByteArray cnipPacket(QByteArrayView frame, quint32 sequence) {
    QByteArray packet;
    appendBe16(packet, static_cast<quint16>(20 + frame.size()));
    packet.append(char{1}); // version
    packet.append(char{1}); // data packet
    packet.append(char{0}); // no extended header
    packet.append(char{0}); // protocol flags: LonTalk
    appendBe16(packet, 0);  // vendor code
    appendBe32(packet, 0);  // session
    appendBe32(packet, sequence);
    appendBe32(packet, 0); // time stamp
    packet.append(frame.data(), frame.size());
    return packet;
}

// The protocol column and text-or-bytes dissector of frames written as plain bytes.
struct TPlainKind {
    const char* dissector;
    const char* column;
};

TPlainKind plainKind(TTraceEncoding encoding) {
    switch (encoding) {
    case TTraceEncoding::ModbusRtu:
        return {"data", "Modbus RTU"};
    case TTraceEncoding::ModbusAscii:
        return {"data", "Modbus ASCII"};
    case TTraceEncoding::BacnetIp:
        return {"data", "BACnet/IP"};
    case TTraceEncoding::BacnetPtp:
        return {"data", "BACnet PTP"};
    case TTraceEncoding::Lighting:
        return {"data", "Lighting"};
    case TTraceEncoding::AndoverTerminal:
        return {"data-text-lines", "Terminal"};
    case TTraceEncoding::LonWorks:
        return {"data", "LonWorks"};
    case TTraceEncoding::Raw:
        break;
    }
    return {"data", "Line"};
}

// A name tag of a fixed width (zero-padded), so that every record of a link with no
// addresses of its own has the same header before its frame, whatever dissector it names.
void appendNameTag(QByteArray& out, quint16 tag, const char* name) {
    constexpr qsizetype kWidth = 16;
    QByteArray value(name);
    Q_ASSERT(value.size() < kWidth);
    value.resize(kWidth, '\0');
    appendTag(out, tag, value);
}

// An exported PDU: its tags, then the bytes the named dissector takes. `withEnds` shows the
// frame between the driver's and the peer's address (frames with an IP header carry their own)
// and names the Protocol column (a dissector that takes the frame names its own).
QByteArray exportedPdu(const char* dissector, const char* column, bool withEnds,
                       TFrameDirection direction, QByteArrayView payload) {
    QByteArray out;
    out.reserve(64 + payload.size());
    appendNameTag(out, kTagProtocolName, dissector);
    if (withEnds) {
        appendNameTag(out, kTagColumnProtocol, column);
        const TDatagramEnds ends = linkEnds(direction, 0);
        appendTag32(out, kTagIpv4Source, ends.sourceAddress);
        appendTag32(out, kTagIpv4Destination, ends.destinationAddress);
    }
    appendTag32(out, kTagDirection,
                static_cast<quint32>(direction == TFrameDirection::Out ? kDirectionSent
                                                                       : kDirectionReceived));
    appendBe16(out, kTagEnd);
    appendBe16(out, 0);
    out.append(payload.data(), payload.size());
    return out;
}

QByteArray record(TTraceEncoding encoding, TFrameDirection direction, QByteArrayView bytes,
                  const TDatagramEnds* ends, quint32 sequence) {
    switch (encoding) {
    case TTraceEncoding::BacnetIp: {
        const TDatagramEnds defaults = linkEnds(direction, kBacnetPort);
        return exportedPdu("ip", nullptr, false, direction,
                           ipv4Udp(ends ? *ends : defaults, bytes));
    }
    case TTraceEncoding::ModbusRtu:
        if (isRtuFrame(bytes)) {
            return exportedPdu("mbrtu", "Modbus RTU", true, direction, bytes);
        }
        break;
    case TTraceEncoding::ModbusAscii:
        if (const auto rtu = asciiAsRtu(bytes)) {
            return exportedPdu("mbrtu", "Modbus ASCII", true, direction, *rtu);
        }
        break;
    case TTraceEncoding::LonWorks:
        if (const auto frame = lonTalkFrame(bytes, direction)) {
            return exportedPdu(
                "ip", nullptr, false, direction,
                ipv4Udp(linkEnds(direction, kCnipPort), cnipPacket(*frame, sequence)));
        }
        break;
    default:
        break;
    }
    const TPlainKind kind = plainKind(encoding);
    return exportedPdu(kind.dissector, kind.column, true, direction, bytes);
}

QByteArray fileHeader(quint32 linkType) {
    QByteArray header(24, '\0');
    auto* p = reinterpret_cast<uchar*>(header.data());
    qToLittleEndian<quint32>(kPcapMagic, p);
    qToLittleEndian<quint16>(2, p + 4);
    qToLittleEndian<quint16>(4, p + 6);
    qToLittleEndian<quint32>(kSnapLength, p + 16);
    qToLittleEndian<quint32>(linkType, p + 20);
    return header;
}

} // namespace

TPcapTrace::~TPcapTrace() {
    close();
}

bool TPcapTrace::open(const QString& path, TTraceEncoding encoding, qint64 maxBytes,
                      QString* error) {
    close();
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        if (error) {
            *error = QStringLiteral("%1: %2").arg(path, file_.errorString());
        }
        return false;
    }
    path_ = path;
    encoding_ = encoding;
    maxBytes_ = maxBytes;
    bytes_ = frames_ = dropped_ = 0;
    writeError_.clear();
    pending_.clear();
    lastFlushUs_ = 0;
    const QByteArray header = fileHeader(kLinkTypeExportedPdu);
    if (file_.write(header) != header.size()) {
        if (error) {
            *error = QStringLiteral("%1: %2").arg(path, file_.errorString());
        }
        file_.close();
        return false;
    }
    bytes_ = header.size();
    return true;
}

void TPcapTrace::write(TFrameDirection direction, qint64 wallUs, QByteArrayView bytes,
                       const TDatagramEnds* ends, std::optional<TTraceEncoding> as) {
    if (!file_.isOpen() || !writeError_.isEmpty() || bytes.isEmpty()) {
        return;
    }
    const QByteArray body =
        record(as.value_or(encoding_), direction, bytes, ends, static_cast<quint32>(frames_));
    const auto kept = static_cast<quint32>(qMin<qsizetype>(body.size(), kSnapLength));
    const qint64 size = 16 + kept;
    if (dropped_ > 0 || bytes_ + size > maxBytes_) {
        ++dropped_;
        return;
    }
    const qint64 stamp = qMax<qint64>(wallUs, 0);
    const qsizetype at = pending_.size();
    pending_.resize(at + 16);
    auto* p = reinterpret_cast<uchar*>(pending_.data() + at);
    qToLittleEndian<quint32>(static_cast<quint32>(stamp / 1000000), p);
    qToLittleEndian<quint32>(static_cast<quint32>(stamp % 1000000), p + 4);
    qToLittleEndian<quint32>(kept, p + 8);
    qToLittleEndian<quint32>(static_cast<quint32>(body.size()), p + 12);
    pending_.append(body.constData(), kept);
    bytes_ += size;
    ++frames_;
    if (pending_.size() >= kFlushBytes || stamp - lastFlushUs_ >= kFlushIntervalUs) {
        lastFlushUs_ = stamp;
        flush();
    }
}

void TPcapTrace::flush() {
    if (!file_.isOpen() || pending_.isEmpty()) {
        return;
    }
    if (writeError_.isEmpty() && file_.write(pending_) != pending_.size()) {
        writeError_ = file_.errorString();
    }
    pending_.clear();
}

void TPcapTrace::close() {
    if (file_.isOpen()) {
        flush();
        file_.close();
    }
}

} // namespace vnt
