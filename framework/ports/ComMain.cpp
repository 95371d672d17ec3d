/*
 * Coded text is turned into a list of steps, each a pause or one byte, by a single decoder.
 * DecodeCodedText keeps only the bytes, while type feeds them to the port one at a time through
 * SendChar. SendChar waits a bounded time for buffer room and otherwise reports the byte as lost.
 * The waiting functions re-check the port through a QPointer after every Delay, because events run
 * during the wait and can close or delete the port. HangUp is built from SendChar and
 * TypeTextPaced, and the trigger helpers only forward to an open port.
 */
#include "ComMain.h"

#include "Clock.h"
#include "ComPort.h"
#include "Delay.h"
#include "Logging.h"

#include <QPointer>
#include <vector>

namespace vnt {

namespace {

// Tries of SendChar after the first, Delay(2) apart.
constexpr int kSendRetries = 270;

// One decoded unit of coded text: either a pause, where byte is unused, or a single byte to send.
struct Step {
    bool pause;
    char byte;
};

// The digit value in either case, or -1, so the '#' branch can test both digits before it consumes
// them.
int hexValue(char c) {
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

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Reads the text once, and a two- or three-character code skips its extra characters by advancing
// i. For example, "^m#0D$" gives byte 13, byte 13 (0*16+13) and then a pause, while a trailing "^"
// or "#4" fails the length test and is sent as itself.
std::vector<Step> decode(const QString& text) {
    // Characters beyond Latin-1 have no byte on the line; they go as '?'.
    const QByteArray bytes = text.toLatin1();
    std::vector<Step> steps;
    steps.reserve(static_cast<std::size_t>(bytes.size()));
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c == '$') {
            steps.push_back({true, 0});
        } else if (c == '^' && i + 1 < n && isLetter(bytes[i + 1])) {
            const char letter = bytes[i + 1];
            // Lowercase is folded by subtracting 32, so "^m" and "^M" both give 'M' - 64 = 13.
            const char upper = letter >= 'a' ? static_cast<char>(letter - 32) : letter;
            steps.push_back({false, static_cast<char>(upper - 64)});
            ++i;
        } else if (c == '#' && i + 2 < n && hexValue(bytes[i + 1]) >= 0 &&
                   hexValue(bytes[i + 2]) >= 0) {
            steps.push_back(
                {false, static_cast<char>(hexValue(bytes[i + 1]) * 16 + hexValue(bytes[i + 2]))});
            i += 2;
        } else {
            steps.push_back({false, c});
        }
    }
    return steps;
}

// Coded text, optionally paced. Stops at the first character that could not be sent: the
// rest of a command that lost a character would be a different command. Typed text may be a
// logon string with a password: the log learns how many bytes went out, never which.
bool type(TComPort* port, const QString& text, int paceMs) {
    if (port == nullptr) {
        return false;
    }
    // Delay and the paced event pass can delete the port, so every step checks the guard before
    // using it.
    QPointer<TComPort> guard(port);
    // While this scope lives, the port's write skips its per-byte hex log, and only the count
    // logged by done shows what went out.
    TQuietPortLog quiet(port);
    const QString name = port->linkName();
    qsizetype sent = 0;
    auto done = [&](bool ok) {
        if (ok) {
            qCDebug(lcPort).noquote() << name << "typed" << sent << "bytes";
        } else {
            qCWarning(lcPort).noquote()
                << name << "typing stopped after" << sent << "bytes: a character was lost";
        }
        return ok;
    };
    for (const Step& step : decode(text)) {
        if (!guard) {
            return done(false);
        }
        if (step.pause) {
            Delay(5);
        } else if (!SendChar(guard.data(), step.byte)) {
            return done(false);
        } else {
            ++sent;
        }
        // -1 marks unpaced typing; TypeTextPaced turns a negative pace into 0, so a paced call
        // with 0 still runs one event pass per step.
        if (paceMs >= 0) {
            Clock::instance().sleepMs(paceMs);
            Clock::instance().processPendingEvents();
        }
    }
    return done(guard != nullptr);
}

} // namespace

QByteArray DecodeCodedText(const QString& text) {
    QByteArray out;
    for (const Step& step : decode(text)) {
        if (!step.pause) {
            out.append(step.byte);
        }
    }
    return out;
}

bool SendChar(TComPort* port, char c) {
    QPointer<TComPort> guard(port);
    if (!guard || !guard->isOpen()) {
        return false;
    }
    if (guard->outputHasRoom()) {
        return guard->putChar(c);
    }
    // The first check that finds room writes the byte at once; 270 checks at Delay(2) bound how
    // long a full buffer is waited on.
    for (int attempt = 0; attempt < kSendRetries; ++attempt) {
        Delay(2);
        if (!guard || !guard->isOpen()) {
            return false;
        }
        if (guard->outputHasRoom()) {
            return guard->putChar(c);
        }
    }
    if (guard->flowState() != TFlowState::On) {
        // Output held by a lost XOFF or a dead CTS line would stay held for good.
        guard->setSoftwareFlow(false, false);
        guard->setHardwareFlow(false);
    }
    return false;
}

bool TypeText(TComPort* port, const QString& text) {
    return type(port, text, -1);
}

bool TypeTextPaced(TComPort* port, const QString& text, int ms) {
    return type(port, text, ms < 0 ? 0 : ms);
}

bool HangUp(TComPort* port) {
    QPointer<TComPort> guard(port);
    if (!guard || !guard->isOpen()) {
        return false;
    }
    // The pauses around the three '+' characters are the guard times of the Hayes escape sequence;
    // the results of these sends are not checked.
    Delay(5);
    SendChar(guard.data(), '+');
    Delay(3);
    SendChar(guard.data(), '+');
    Delay(3);
    SendChar(guard.data(), '+');
    Delay(10);
    TypeTextPaced(guard.data(), QStringLiteral("ATH"), 10);
    SendChar(guard.data(), '\r');
    // Each round drops DTR, raises it again, then reads carrier detect. The function answers true
    // as soon as DCD is off, and false when carrier is still on after four rounds or the port went
    // away.
    for (int round = 0; round < 4; ++round) {
        if (!guard || !guard->isOpen()) {
            return false;
        }
        guard->setDtr(false);
        Delay(10);
        if (!guard || !guard->isOpen()) {
            return false;
        }
        guard->setDtr(true);
        Delay(10);
        if (!guard || !guard->isOpen()) {
            return false;
        }
        if (!guard->dcd()) {
            return true;
        }
    }
    return false;
}

int ArmTrigger(TComPort* port, const QString& text) {
    if (port == nullptr || !port->isOpen()) {
        return 0;
    }
    // The true argument makes the match case-sensitive; characters beyond Latin-1 become '?'
    // through toLatin1.
    return port->addDataTrigger(text.toLatin1(), true);
}

int RemoveTrigger(TComPort* port, int handle) {
    if (port != nullptr && port->isOpen() && handle != 0) {
        port->removeDataTrigger(handle);
    }
    return 0;
}

} // namespace vnt
