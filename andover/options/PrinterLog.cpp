/*
 * Counts uses of one shared raw printer job and sends its bytes to a replaceable sink, here a file
 * or device. Open opens the sink on the first use and counts every use; Close gives one back and
 * ends the job at zero; ForceClose ends it whatever the count. EndJob is the one place the job
 * ends.
 */
#include "PrinterLog.h"

#include <utility>

namespace vnt::andover {

const QByteArray TPrinterLog::kEject = QByteArrayLiteral("\n\r\f");

TPrinterLog::TPrinterLog(std::unique_ptr<IPrinterSink> sink) : sink_(std::move(sink)) {}

bool TPrinterLog::SetSink(std::unique_ptr<IPrinterSink> sink) {
    if (open_) {
        return false;
    }
    sink_ = std::move(sink);
    return true;
}

bool TPrinterLog::Open() {
    if (!open_) {
        if (!sink_ || !sink_->open()) {
            return false;
        }
        open_ = true;
    }
    // Each successful Open adds a use: two windows give a count of 2, so the first Close leaves
    // the job open.
    ++useCount_;
    return true;
}

bool TPrinterLog::Close() {
    if (!open_) {
        return true;
    }
    if (useCount_ > 0) {
        --useCount_;
    }
    return useCount_ == 0 ? EndJob() : true;
}

bool TPrinterLog::ForceClose() {
    useCount_ = 0;
    return open_ ? EndJob() : true;
}

bool TPrinterLog::WriteChar(char c) {
    if (!open_) {
        return false;
    }
    return sink_->write(QByteArray(1, c));
}

bool TPrinterLog::EndJob() {
    // With EjectPage off nothing is written and the result is true; the sink is closed even when
    // the eject write failed.
    const bool ejected = !ejectPage_ || sink_->write(kEject);
    sink_->close();
    open_ = false;
    return ejected;
}

TFilePrinterSink::TFilePrinterSink(const QString& path) : file_(path) {}

TFilePrinterSink::~TFilePrinterSink() {
    file_.close();
}

bool TFilePrinterSink::open() {
    if (file_.isOpen()) {
        return true;
    }
    return file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}

bool TFilePrinterSink::write(const QByteArray& bytes) {
    if (!file_.isOpen()) {
        return false;
    }
    // A short write counts as a failure.
    return file_.write(bytes) == bytes.size();
}

void TFilePrinterSink::close() {
    file_.close();
}

QString TFilePrinterSink::reason() const {
    if (file_.error() == QFileDevice::NoError) {
        return QString();
    }
    return file_.fileName() + QStringLiteral(": ") + file_.errorString();
}

} // namespace vnt::andover
