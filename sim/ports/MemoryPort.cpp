#include "MemoryPort.h"

#include "Clock.h"

#include <QPointer>
#include <algorithm>

namespace vnt::sim {

struct TMemoryWire {
    struct Side {
        QPointer<TMemoryPortEnd> end;
        bool rts = false;
        bool dtr = false;
        std::optional<TLineStates> inputs;
        TPortSettings settings;
        QByteArray written;
    };
    Side sides[2];
    int delayMs = 0;
    int chunkSize = 0;
    int gapMs = 0;
    // Deliveries waiting for their time, in (due, order) order, served by one clock timer.
    std::map<std::pair<qint64, quint64>, std::pair<int, QByteArray>> queue;
    quint64 order = 0;
    std::unique_ptr<Timer> timer;
    // Bytes in flight towards each side.
    qint64 inFlight[2] = {0, 0};

    void arm() {
        if (queue.empty()) {
            if (timer) {
                timer->stop();
            }
            return;
        }
        if (!timer) {
            timer = std::make_unique<Timer>([this] { serve(); });
            timer->setSingleShot(true);
        }
        const qint64 wait = queue.begin()->first.first - Clock::instance().monotonicMs();
        timer->start(static_cast<int>(std::max<qint64>(0, wait)));
    }

    void serve() {
        for (;;) {
            if (queue.empty() || queue.begin()->first.first > Clock::instance().monotonicMs()) {
                break;
            }
            const auto first = queue.begin();
            const int to = first->second.first;
            const QByteArray bytes = first->second.second;
            queue.erase(first);
            inFlight[to] -= bytes.size();
            QPointer<TMemoryPortEnd> end = sides[to].end;
            if (end && end->isOpen()) {
                end->deliver(bytes);
            }
        }
        arm();
    }

    void schedule(int to, const QByteArray& data, int afterMs) {
        const qint64 due = Clock::instance().monotonicMs() + afterMs;
        queue.emplace(std::make_pair(due, order++), std::make_pair(to, data));
        inFlight[to] += data.size();
        arm();
    }

    void send(int from, const QByteArray& data) {
        sides[from].written += data;
        const int to = 1 - from;
        if (chunkSize <= 0 || data.size() <= chunkSize) {
            schedule(to, data, delayMs);
            return;
        }
        int at = delayMs;
        for (qsizetype pos = 0; pos < data.size(); pos += chunkSize) {
            schedule(to, data.mid(pos, chunkSize), at);
            at += gapMs;
        }
    }
};

TMemoryPortEnd::TMemoryPortEnd(std::shared_ptr<TMemoryWire> wire, int side)
    : wire_(std::move(wire)), side_(side) {}

TMemoryPortEnd::~TMemoryPortEnd() {
    close();
}

bool TMemoryPortEnd::open(QString* error) {
    auto& s = wire_->sides[side_];
    if (open_) {
        return true;
    }
    if (s.end) {
        *error = ComportUnavailableText();
        return false;
    }
    s.end = this;
    open_ = true;
    return true;
}

void TMemoryPortEnd::close() {
    if (!open_) {
        return;
    }
    open_ = false;
    auto& s = wire_->sides[side_];
    if (s.end == this) {
        s.end = nullptr;
    }
    s.rts = false;
    s.dtr = false;
}

bool TMemoryPortEnd::isOpen() const {
    return open_;
}

QString TMemoryPortEnd::openFailure() const {
    const auto& s = wire_->sides[side_];
    return !open_ && s.end ? QStringLiteral("in use by another port") : QString();
}

QString TMemoryPortEnd::describe() const {
    return QStringLiteral("memory cable end %1").arg(side_);
}

bool TMemoryPortEnd::applySettings(const TPortSettings& settings, QString* /*error*/) {
    wire_->sides[side_].settings = settings;
    return true;
}

TPortSettings TMemoryPortEnd::readBack() const {
    return wire_->sides[side_].settings;
}

qint64 TMemoryPortEnd::write(const char* data, qint64 size) {
    if (!open_ || size <= 0) {
        return 0;
    }
    wire_->send(side_, QByteArray(data, static_cast<qsizetype>(size)));
    return size;
}

qint64 TMemoryPortEnd::pendingOutput() const {
    return 0;
}

TLineStates TMemoryPortEnd::lineStates() const {
    const auto& me = wire_->sides[side_];
    if (me.inputs) {
        return *me.inputs;
    }
    const auto& peer = wire_->sides[1 - side_];
    TLineStates s;
    s.cts = peer.rts;
    s.dsr = peer.dtr;
    s.dcd = peer.dtr;
    return s;
}

bool TMemoryPortEnd::setRts(bool on) {
    wire_->sides[side_].rts = on;
    return true;
}

bool TMemoryPortEnd::setDtr(bool on) {
    wire_->sides[side_].dtr = on;
    return true;
}

void TMemoryPortEnd::flushInput() {}

void TMemoryPortEnd::flushOutput() {}

void TMemoryPortEnd::deliver(const QByteArray& data) {
    emit dataReceived(data);
}

void TMemoryPortEnd::loseLink(const QString& why) {
    emit linkLost(why);
}

TMemoryPortPair::TMemoryPortPair() : wire_(std::make_shared<TMemoryWire>()) {}

TMemoryPortPair::~TMemoryPortPair() {
    wire_->queue.clear();
    wire_->timer.reset();
}

std::unique_ptr<TPortDevice> TMemoryPortPair::end(int side) {
    return std::make_unique<TMemoryPortEnd>(wire_, side == 0 ? 0 : 1);
}

void TMemoryPortPair::setDelayMs(int ms) {
    wire_->delayMs = ms < 0 ? 0 : ms;
}

void TMemoryPortPair::setChunking(int chunkSize, int gapMs) {
    wire_->chunkSize = chunkSize;
    wire_->gapMs = gapMs < 0 ? 0 : gapMs;
}

void TMemoryPortPair::injectAt(int side, int afterMs, const QByteArray& data) {
    wire_->schedule(side == 0 ? 0 : 1, data, afterMs < 0 ? 0 : afterMs);
}

void TMemoryPortPair::setLineInputs(int side, std::optional<TLineStates> lines) {
    wire_->sides[side == 0 ? 0 : 1].inputs = lines;
}

void TMemoryPortPair::cut() {
    for (auto& s : wire_->sides) {
        if (QPointer<TMemoryPortEnd> end = s.end) {
            end->loseLink(QStringLiteral("The line was cut."));
        }
    }
}

QByteArray TMemoryPortPair::written(int side) const {
    return wire_->sides[side == 0 ? 0 : 1].written;
}

void TMemoryPortPair::clearWritten() {
    wire_->sides[0].written.clear();
    wire_->sides[1].written.clear();
}

bool TMemoryPortPair::isOpen(int side) const {
    return wire_->sides[side == 0 ? 0 : 1].end != nullptr;
}

bool TMemoryPortPair::rts(int side) const {
    return wire_->sides[side == 0 ? 0 : 1].rts;
}

bool TMemoryPortPair::dtr(int side) const {
    return wire_->sides[side == 0 ? 0 : 1].dtr;
}

TPortSettings TMemoryPortPair::settings(int side) const {
    return wire_->sides[side == 0 ? 0 : 1].settings;
}

TMemoryComports::TMemoryComports() {
    TComPort::setDeviceFactory([this](const TComPort& port) -> std::unique_ptr<TPortDevice> {
        if (port.deviceLayer() != TDeviceLayer::Serial) {
            return nullptr;
        }
        TMemoryPortPair* pair = find(port.comNumber());
        return pair != nullptr ? pair->end(0) : nullptr;
    });
}

TMemoryComports::~TMemoryComports() {
    TComPort::resetDeviceFactory();
}

TMemoryPortPair& TMemoryComports::add(int comNumber) {
    auto& slot = pairs_[comNumber];
    if (!slot) {
        slot = std::make_unique<TMemoryPortPair>();
    }
    return *slot;
}

TMemoryPortPair* TMemoryComports::find(int comNumber) {
    auto it = pairs_.find(comNumber);
    return it == pairs_.end() ? nullptr : it->second.get();
}

} // namespace vnt::sim
