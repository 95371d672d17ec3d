#include "SimModem.h"

#include "Clock.h"
#include "ComPort.h"

namespace vnt::sim {

namespace {

QString digitsOf(const QByteArray& number) {
    QString d;
    for (char c : number) {
        if ((c >= '0' && c <= '9') || c == '*' || c == '#') {
            d.append(QLatin1Char(c));
        }
    }
    return d;
}

} // namespace

TSimModem::TSimModem(TComPort* port, QObject* parent) : QObject(parent), port_(port) {
    answerTimer_ = std::make_unique<Timer>([this] { dialled(); });
    answerTimer_->setSingleShot(true);
    escapeTimer_ = std::make_unique<Timer>([this] {
        if (state_ == State::Online && pluses_ == 3) {
            pluses_ = 0;
            state_ = State::OnlineCommand;
            reply("OK");
        }
    });
    escapeTimer_->setSingleShot(true);
    dtrTimer_ = std::make_unique<Timer>([this] {
        const bool dtr = port_->isOpen() && port_->dsr();
        if (dtrSeen_ && !dtr && inCall()) {
            endCall(true, true);
        }
        dtrSeen_ = dtr;
    });
    connect(port_, &TComPort::dataAvailable, this, [this](const QByteArray& d) { onData(d); });
}

TSimModem::~TSimModem() = default;

void TSimModem::addNumber(const QString& digits, TSimCallee callee) {
    book_[digitsOf(digits.toLatin1())] = std::move(callee);
}

void TSimModem::watchDtr(bool on) {
    if (on) {
        dtrSeen_ = port_->dsr();
        dtrTimer_->start(50);
    } else {
        dtrTimer_->stop();
    }
}

void TSimModem::reply(const char* text) {
    port_->write(QByteArray("\r\n") + text + "\r\n");
}

void TSimModem::setCarrier(bool on) {
    if (carrier_) {
        carrier_(on);
    }
}

void TSimModem::onData(const QByteArray& data) {
    for (char c : data) {
        switch (state_) {
        case State::Command:
        case State::OnlineCommand:
            commandByte(c);
            break;
        case State::Dialing:
            // Any character aborts a dial.
            answerTimer_->stop();
            state_ = State::Command;
            reply("NO CARRIER");
            break;
        case State::Online:
            onlineByte(c);
            break;
        }
    }
}

void TSimModem::commandByte(char c) {
    if (echo_) {
        port_->putChar(c);
    }
    if (c == '\r') {
        const QByteArray line = line_.trimmed();
        line_.clear();
        if (!line.isEmpty()) {
            runLine(line);
        }
    } else if (c == '\b' || c == 0x7F) {
        line_.chop(1);
    } else if (c != '\n' && line_.size() < 256) {
        line_.append(c);
    }
}

void TSimModem::runLine(const QByteArray& line) {
    commands_ << QString::fromLatin1(line);
    if (line.size() < 2 || line.left(2).toUpper() != "AT") {
        return; // not a command: a modem ignores it
    }
    const QByteArray cmd = line.mid(2).toUpper();
    qsizetype i = 0;
    while (i < cmd.size()) {
        const char c = cmd[i];
        if (c == 'D') {
            QByteArray number = cmd.mid(i + 1);
            if (number.startsWith('T') || number.startsWith('P')) {
                number = number.mid(1);
            }
            if (number.contains(';')) {
                reply("OK"); // dial modifier ';': back to command mode, no call
                return;
            }
            if (inCall()) {
                reply("ERROR");
                return;
            }
            dialled_ = digitsOf(number);
            state_ = State::Dialing;
            answerTimer_->start(answerMs_);
            return;
        }
        if (c == 'H') {
            if (inCall()) {
                endCall(true, false);
            }
            ++i;
        } else if (c == 'O') {
            if (state_ == State::OnlineCommand) {
                state_ = State::Online;
                reply("CONNECT 9600");
                return;
            }
            ++i;
        } else if (c == 'E') {
            echo_ = i + 1 >= cmd.size() || cmd[i + 1] != '0';
            ++i;
        } else if (c == '&' || c == '\\' || c == '%') {
            i += 2;
        } else if (c == 'S') {
            ++i;
            while (i < cmd.size() && ((cmd[i] >= '0' && cmd[i] <= '9') || cmd[i] == '=')) {
                ++i;
            }
            continue;
        } else if (c == '+') {
            break;
        } else if ((c >= 'A' && c <= 'Z') || c == ' ') {
            ++i;
        } else {
            reply("ERROR");
            return;
        }
        while (i < cmd.size() && cmd[i] >= '0' && cmd[i] <= '9') {
            ++i;
        }
    }
    reply("OK");
}

void TSimModem::dialled() {
    if (state_ != State::Dialing) {
        return;
    }
    auto it = book_.find(dialled_);
    if (it == book_.end()) {
        state_ = State::Command;
        reply("NO CARRIER");
        return;
    }
    switch (it->second.kind) {
    case TSimCallee::Kind::Busy:
        state_ = State::Command;
        reply("BUSY");
        return;
    case TSimCallee::Kind::NoCarrier:
        state_ = State::Command;
        reply("NO CARRIER");
        return;
    case TSimCallee::Kind::NeverAnswers:
        return; // rings for ever; only the caller's abort ends it
    case TSimCallee::Kind::Answer:
        break;
    }
    callee_ = &it->second;
    state_ = State::Online;
    pluses_ = 0;
    lastByteMs_ = Clock::instance().monotonicMs();
    setCarrier(true);
    reply("CONNECT 9600");
    if (callee_->onConnect) {
        callee_->onConnect();
    }
}

void TSimModem::onlineByte(char c) {
    const qint64 now = Clock::instance().monotonicMs();
    const qint64 quiet = now - lastByteMs_;
    lastByteMs_ = now;
    if (c == '+' &&
        ((pluses_ == 0 && quiet >= guardMs_) || (pluses_ > 0 && pluses_ < 3 && quiet < guardMs_))) {
        ++pluses_;
        if (pluses_ == 3) {
            escapeTimer_->start(guardMs_);
        }
        return;
    }
    // Not an escape after all: the held pluses are data.
    escapeTimer_->stop();
    QByteArray data(pluses_, '+');
    pluses_ = 0;
    data.append(c);
    if (callee_ != nullptr && callee_->onData) {
        callee_->onData(data);
    }
}

void TSimModem::sendFromRemote(const QByteArray& data) {
    if (state_ == State::Online) {
        port_->write(data);
    }
}

void TSimModem::hangUpFromRemote() {
    if (inCall()) {
        endCall(false, true);
    }
}

void TSimModem::endCall(bool notifyRemote, bool sayNoCarrier) {
    TSimCallee* callee = callee_;
    callee_ = nullptr;
    state_ = State::Command;
    pluses_ = 0;
    escapeTimer_->stop();
    setCarrier(false);
    if (sayNoCarrier) {
        reply("NO CARRIER");
    }
    if (notifyRemote && callee != nullptr && callee->onHangUp) {
        callee->onHangUp();
    }
}

} // namespace vnt::sim
