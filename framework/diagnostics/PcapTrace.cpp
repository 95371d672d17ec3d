#include "PcapTrace.h"

#include <QtEndian>

namespace vnt {

namespace {

// The classic pcap file header and record header, little-endian, microsecond stamps.
constexpr quint32 kPcapMagic = 0xa1b2c3d4;
constexpr quint32 kLinkTypeUser0 = 147;

QByteArray fileHeader(quint32 linkType) {
    QByteArray header(24, '\0');
    auto* p = reinterpret_cast<uchar*>(header.data());
    qToLittleEndian<quint32>(kPcapMagic, p);
    qToLittleEndian<quint16>(2, p + 4);
    qToLittleEndian<quint16>(4, p + 6);
    qToLittleEndian<quint32>(65535, p + 16);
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
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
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
    const QByteArray header = fileHeader(kLinkTypeUser0);
    file_.write(header);
    bytes_ = header.size();
    return true;
}

void TPcapTrace::write(TFrameDirection direction, qint64 wallUs, QByteArrayView bytes,
                       const TDatagramEnds* ends, std::optional<TTraceEncoding> as) {
    Q_UNUSED(direction);
    Q_UNUSED(ends);
    Q_UNUSED(as);
    if (!file_.isOpen() || !writeError_.isEmpty()) {
        return;
    }
    const qint64 size = 16 + bytes.size();
    if (dropped_ > 0 || bytes_ + size > maxBytes_) {
        ++dropped_;
        return;
    }
    QByteArray record(16, '\0');
    auto* p = reinterpret_cast<uchar*>(record.data());
    qToLittleEndian<quint32>(static_cast<quint32>(wallUs / 1000000), p);
    qToLittleEndian<quint32>(static_cast<quint32>(wallUs % 1000000), p + 4);
    qToLittleEndian<quint32>(static_cast<quint32>(bytes.size()), p + 8);
    qToLittleEndian<quint32>(static_cast<quint32>(bytes.size()), p + 12);
    record.append(bytes.data(), bytes.size());
    if (file_.write(record) != record.size()) {
        writeError_ = file_.errorString();
        return;
    }
    bytes_ += size;
    ++frames_;
}

void TPcapTrace::close() {
    if (file_.isOpen()) {
        file_.close();
    }
}

} // namespace vnt
