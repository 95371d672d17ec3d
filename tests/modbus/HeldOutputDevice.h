#pragma once

#include "MemoryPort.h"
#include "PortDevice.h"

#include <QByteArray>
#include <algorithm>
#include <memory>

namespace vnt::test {

// The output side of a serial line that stalls: while held, what the port writes is taken into
// the device's queue (as a kernel queue takes it while CTS is low or an adapter hangs) but
// nothing reaches the wire; up to `capacity` bytes are taken, so a longer write also fills the
// port's own buffer. When the hold ends the queue goes out. A flush drops the queue, as
// tcflush(TCOFLUSH) does. The queue belongs to the line, so it outlives a reopened port.
struct THeldLine {
    bool held = false;
    qint64 capacity = 1 << 20;
    QByteArray queue;
    class THeldOutputDevice* device = nullptr;
    qint64 flushes = 0;

    void release();
};

// One end of an in-memory cable behind a held line (see THeldLine).
class THeldOutputDevice final : public TPortDevice {
public:
    THeldOutputDevice(std::unique_ptr<TPortDevice> inner, std::shared_ptr<THeldLine> line)
        : inner_(std::move(inner)), line_(std::move(line)) {
        connect(inner_.get(), &TPortDevice::dataReceived, this, &TPortDevice::dataReceived);
        connect(inner_.get(), &TPortDevice::linkLost, this, &TPortDevice::linkLost);
        connect(inner_.get(), &TPortDevice::readyForOutput, this, &TPortDevice::readyForOutput);
        line_->device = this;
    }
    ~THeldOutputDevice() override {
        if (line_->device == this) {
            line_->device = nullptr;
        }
    }

    bool open(QString* error) override { return inner_->open(error); }
    void close() override { inner_->close(); }
    bool isOpen() const override { return inner_->isOpen(); }
    QString describe() const override { return inner_->describe(); }
    bool applySettings(const TPortSettings& s, QString* error) override {
        return inner_->applySettings(s, error);
    }
    TPortSettings readBack() const override { return inner_->readBack(); }
    qint64 write(const char* data, qint64 size) override {
        if (!line_->held && line_->queue.isEmpty()) {
            return inner_->write(data, size);
        }
        const qint64 take = std::clamp<qint64>(line_->capacity - line_->queue.size(), 0, size);
        line_->queue.append(data, static_cast<qsizetype>(take));
        return take;
    }
    qint64 pendingOutput() const override { return line_->queue.size(); }
    bool hasModemLines() const override { return inner_->hasModemLines(); }
    TLineStates lineStates() const override { return inner_->lineStates(); }
    bool setRts(bool on) override { return inner_->setRts(on); }
    bool setDtr(bool on) override { return inner_->setDtr(on); }
    void flushInput() override { inner_->flushInput(); }
    void flushOutput() override {
        line_->queue.clear();
        ++line_->flushes;
        inner_->flushOutput();
    }

    // The hold ended: the queue goes out, then the port may write again.
    void drain() {
        if (!line_->queue.isEmpty() && inner_->isOpen()) {
            const QByteArray bytes = line_->queue;
            line_->queue.clear();
            inner_->write(bytes.constData(), bytes.size());
        }
        emit readyForOutput();
    }

private:
    std::unique_ptr<TPortDevice> inner_;
    std::shared_ptr<THeldLine> line_;
};

inline void THeldLine::release() {
    held = false;
    if (device != nullptr) {
        device->drain();
    }
}

} // namespace vnt::test
