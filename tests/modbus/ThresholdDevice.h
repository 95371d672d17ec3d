#pragma once

#include "PortDevice.h"

#include <QByteArray>
#include <memory>
#include <vector>

namespace vnt::test {

// One end of an in-memory cable that keeps received bytes back as a terminal with VMIN does:
// they reach the port once the read threshold is in (or, with wakes off, never by themselves),
// and readPending() hands over what is held. Records every threshold the port sets and every
// batch it delivers (one wake-up of the reader each).
class TThresholdDevice final : public TPortDevice {
public:
    struct TRecord {
        std::vector<int> thresholds;
        std::vector<qsizetype> batches;
        bool wakes = true; // false: held bytes only come out through readPending()
    };

    TThresholdDevice(std::unique_ptr<TPortDevice> inner, std::shared_ptr<TRecord> record)
        : inner_(std::move(inner)), record_(std::move(record)) {
        connect(inner_.get(), &TPortDevice::dataReceived, this, [this](const QByteArray& d) {
            held_ += d;
            if (record_->wakes && held_.size() >= std::max(1, threshold_)) {
                deliver();
            }
        });
        connect(inner_.get(), &TPortDevice::linkLost, this, &TPortDevice::linkLost);
        connect(inner_.get(), &TPortDevice::readyForOutput, this, &TPortDevice::readyForOutput);
    }

    bool open(QString* error) override {
        threshold_ = 0;
        return inner_->open(error);
    }
    void close() override { inner_->close(); }
    bool isOpen() const override { return inner_->isOpen(); }
    QString describe() const override { return inner_->describe(); }
    bool applySettings(const TPortSettings& s, QString* error) override {
        threshold_ = 0;
        return inner_->applySettings(s, error);
    }
    TPortSettings readBack() const override { return inner_->readBack(); }
    qint64 write(const char* data, qint64 size) override { return inner_->write(data, size); }
    qint64 pendingOutput() const override { return inner_->pendingOutput(); }
    void flushInput() override {
        held_.clear();
        inner_->flushInput();
    }
    void flushOutput() override { inner_->flushOutput(); }
    void setReadThreshold(int bytes) override {
        threshold_ = bytes;
        record_->thresholds.push_back(bytes);
        if (record_->wakes && !held_.isEmpty() && held_.size() >= std::max(1, threshold_)) {
            deliver();
        }
    }
    int readThreshold() const override { return threshold_; }
    void readPending() override {
        if (!held_.isEmpty()) {
            deliver();
        }
    }

private:
    void deliver() {
        const QByteArray out = held_;
        held_.clear();
        record_->batches.push_back(out.size());
        emit dataReceived(out);
    }

    std::unique_ptr<TPortDevice> inner_;
    std::shared_ptr<TRecord> record_;
    QByteArray held_;
    int threshold_ = 0;
};

} // namespace vnt::test
