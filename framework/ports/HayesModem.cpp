/*
 * Dials out through a Hayes modem on a TComPort, in the states Idle, Init, Dial and Online. dial()
 * checks the number and the init string, sends the init line and waits for OK; onTrigger then
 * sends ATDT or ATDP and waits for a result word. Result words are caught with the port's data
 * triggers, and timers bound each wait. While a call is up, a DCD poll and a NO CARRIER trigger
 * end it. Every status change goes out through connectionStatus, and because a handler may cancel
 * or hang up from inside that signal, the state is checked again after each report.
 */
#include "HayesModem.h"

#include "Clock.h"
#include "ComMain.h"
#include "ComPort.h"
#include "Logging.h"

namespace vnt {

namespace {

// Interval of the DCD poll while a call is online.
constexpr int kLineCheckMs = 200;
constexpr int kMaxNumberLength = 64;
constexpr int kMaxInitLength = 120;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// ASCII-only uppercase; bytes outside a..z pass through unchanged.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Walks the commands after "AT". Basic commands are a letter and digits, extended ones a
// prefix (& \ % *) a letter and digits, S-registers "Sn=v" or "Sn?", and an AT+ command takes
// the rest of the line. The dial (D) and answer (A) commands are refused: an init string that
// dials would reach a number no one has checked.
bool commandsAreSafe(const QByteArray& s) {
    // Starts after "AT", which the caller has already checked. For example, "ATE0 S0=0" walks E
    // with digit 0, a space, then S0 and "=0", and passes; "ATDT123" stops at D and is refused.
    qsizetype i = 2;
    const qsizetype n = s.size();
    auto digits = [&] {
        while (i < n && isDigit(s[i])) {
            ++i;
        }
    };
    while (i < n) {
        const char c = upper(s[i]);
        if (c == ' ') {
            ++i;
        } else if (c == '&' || c == '\\' || c == '%' || c == '*') {
            ++i;
            // A prefix must be followed by a letter, so "AT&F" passes while "AT&" and "AT&1" are
            // refused.
            if (i >= n || upper(s[i]) < 'A' || upper(s[i]) > 'Z') {
                return false;
            }
            ++i;
            digits();
        } else if (c == '+') {
            // The rest of an AT+ command has already passed the printable, no-';', no-"AT" and
            // no-"+++" checks in IsSafeInitString.
            return true;
        } else if (c == 'S') {
            ++i;
            digits();
            // Accepts "S7?", "S7=60" and a bare "S7".
            if (i < n && s[i] == '?') {
                ++i;
            } else if (i < n && s[i] == '=') {
                ++i;
                digits();
            }
        } else if (c == 'D' || c == 'A') {
            return false;
        } else if (c >= 'A' && c <= 'Z') {
            ++i;
            digits();
        } else {
            // Any other character, such as ',' or '!', refuses the whole string.
            return false;
        }
    }
    return true;
}

} // namespace

THayesModem::THayesModem(TComPort* port, QObject* parent) : QObject(parent), port_(port) {
    timeout_ = std::make_unique<Timer>([this] { onTimeout(); });
    timeout_->setSingleShot(true);
    lineCheck_ = std::make_unique<Timer>([this] { onLineCheck(); });
    if (port_ != nullptr) {
        // Every trigger the port fires reaches onTrigger, which ignores handles that are not in
        // results_.
        connect(port_, &TComPort::dataTriggerFired, this, [this](int h) { onTrigger(h); });
        // On close: a dial in progress fails with PortClosed, a live call reports Dropped, and an
        // idle modem does nothing.
        connect(port_, &TComPort::closed, this, [this] {
            results_.clear();
            if (isDialing()) {
                fail(TModemFailure::PortClosed,
                     QStringLiteral("The port was closed while dialling."));
            } else if (state_ == State::Online) {
                state_ = State::Idle;
                lineCheck_->stop();
                error_ = QStringLiteral("The port was closed.");
                qCInfo(lcModem).noquote() << portName() << "line dropped:" << error_;
                report(TModemStatus::Dropped);
            }
        });
    }
}

THayesModem::~THayesModem() {
    // Takes its own triggers off the port so none stays armed after the modem is gone.
    removeResults();
}

QString THayesModem::portName() const {
    return port_ != nullptr ? port_->linkName() : QStringLiteral("no port");
}

bool THayesModem::IsSafePhoneNumber(const QString& number) {
    // Empty or longer than 64 characters is refused before the characters are looked at.
    if (number.isEmpty() || number.size() > kMaxNumberLength) {
        return false;
    }
    // Digits and dial modifiers only, with at least one digit: "(0) 555-1234" passes, while "--"
    // and "W," are refused.
    static const QString allowed = QStringLiteral("0123456789*#+,WwPpTt!@ -().");
    bool digit = false;
    for (QChar c : number) {
        if (!allowed.contains(c)) {
            return false;
        }
        digit = digit || c.isDigit();
    }
    return digit;
}

bool THayesModem::IsSafeInitString(const QString& init) {
    QByteArray s = DecodeCodedText(init);
    // A trailing CR is dropped because sendCommand adds its own.
    if (s.endsWith('\r')) {
        s.chop(1);
    }
    // Must begin with AT in either case and be 2 to 120 bytes long once the CR is gone.
    if (s.size() < 2 || s.size() > kMaxInitLength || upper(s[0]) != 'A' || upper(s[1]) != 'T') {
        return false;
    }
    for (char c : s) {
        if (c < 0x20 || c > 0x7E || c == ';') {
            return false;
        }
    }
    // A second "AT" after the first (for example "ATZ ATDT5") or an escape "+++" anywhere is
    // refused.
    if (s.toUpper().indexOf("AT", 2) >= 0 || s.contains("+++")) {
        return false;
    }
    return commandsAreSafe(s);
}

void THayesModem::report(TModemStatus status) {
    // Slots connected to connectionStatus may call cancel() or hangUp() during the emit, which is
    // why callers look at state_ again afterwards.
    status_ = status;
    emit connectionStatus(status);
}

void THayesModem::fail(TModemFailure failure, const QString& why) {
    error_ = why;
    failure_ = failure;
    quiet_.reset();
    // Refusals made before anything is sent are logged as warnings; failures of the exchange
    // itself are logged at info level.
    switch (failure) {
    case TModemFailure::PortNotOpen:
    case TModemFailure::RefusedNumber:
    case TModemFailure::RefusedInit:
        qCWarning(lcModem).noquote() << portName() << "dial refused:" << why;
        break;
    default:
        qCInfo(lcModem).noquote() << portName() << "dial failed:" << why;
        break;
    }
    removeResults();
    timeout_->stop();
    lineCheck_->stop();
    state_ = State::Idle;
    report(TModemStatus::Failed);
}

void THayesModem::removeResults() {
    if (port_ != nullptr) {
        for (const auto& r : results_) {
            port_->removeDataTrigger(r.handle);
        }
    }
    results_.clear();
}

void THayesModem::sendCommand(const QByteArray& line) {
    const QByteArray bytes = line + '\r';
    // Callers have already checked that port_ is set; the CR ends the command line for the modem.
    port_->write(bytes);
    emit wrote(bytes);
}

void THayesModem::armResults() {
    // Old triggers go first, and a trigger matches only bytes received after arming, so a result
    // word left over from an earlier command cannot count. A handle of 0 (port closed) is not
    // kept.
    removeResults();
    // Verbal result codes end with a carriage return; matching the CR keeps the echo of our
    // own command from counting. CONNECT may carry a speed before its CR.
    static const char* const words[] = {"OK\r",           "ERROR\r",      "CONNECT",
                                        "BUSY\r",         "NO CARRIER\r", "NO DIALTONE\r",
                                        "NO DIAL TONE\r", "NO ANSWER\r"};
    for (const char* w : words) {
        const int h = port_->addDataTrigger(QByteArray(w), true);
        if (h != 0) {
            results_.push_back(Result{h, QByteArray(w)});
        }
    }
}

bool THayesModem::dial() {
    // Clears the previous outcome, so lastError and lastFailure describe only this attempt.
    error_.clear();
    failure_ = TModemFailure::None;
    result_.clear();
    removeResults();
    timeout_->stop();
    lineCheck_->stop();
    quiet_.reset();
    if (port_ == nullptr || !port_->isOpen()) {
        fail(TModemFailure::PortNotOpen, QStringLiteral("The port is not open."));
        return false;
    }
    if (!IsSafePhoneNumber(number_)) {
        fail(TModemFailure::RefusedNumber, UnsafePhoneNumberText());
        return false;
    }
    if (!init_.isEmpty() && !IsSafeInitString(init_)) {
        fail(TModemFailure::RefusedInit, UnsafeModemInitText());
        return false;
    }
    // Without an init string a plain "AT" is sent, only to get an OK back.
    QByteArray line("AT");
    if (!init_.isEmpty()) {
        line = DecodeCodedText(init_);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    // The init string is the operator's and may one day hold something private (a modem
    // password register): its length is logged, never its text, nor its echo.
    qCInfo(lcModem).noquote() << portName() << "initialising, init string of" << line.size()
                              << "characters";
    state_ = State::Init;
    report(TModemStatus::Initializing);
    if (state_ != State::Init) {
        return false; // the handler cancelled
    }
    armResults();
    // From here until OK, a failure or a hang-up, the init line and its echo reach the log only as
    // byte counts.
    quiet_ = std::make_unique<TQuietPortLog>(port_);
    sendCommand(line);
    timeout_->start(initTimeoutMs_);
    return true;
}

void THayesModem::cancel() {
    if (!isDialing()) {
        return;
    }
    if (port_ != nullptr && port_->isOpen()) {
        // Any character stops a modem that is dialling.
        port_->putChar('\r');
        emit wrote(QByteArrayLiteral("\r"));
    }
    fail(TModemFailure::Cancelled, QStringLiteral("Dialling cancelled."));
}

void THayesModem::onTrigger(int handle) {
    QByteArray word;
    // Finds the word behind the handle; a handle that belongs to another user of the port leaves
    // word empty and is ignored.
    for (const auto& r : results_) {
        if (r.handle == handle) {
            word = r.text;
        }
    }
    if (word.isEmpty()) {
        return;
    }
    // "OK\r" becomes "OK" for messages.
    result_ = QString::fromLatin1(word).trimmed();
    switch (state_) {
    case State::Init:
        // Any word other than OK in answer to the init line counts as the modem refusing it.
        if (word == "OK\r") {
            timeout_->stop();
            quiet_.reset();
            state_ = State::Dial;
            qCInfo(lcModem).noquote()
                << portName() << "dialling" << number_ << (tone_ ? "(tone)" : "(pulse)");
            report(TModemStatus::Dialing);
            if (state_ != State::Dial) {
                return; // the handler cancelled
            }
            armResults();
            // The number passed IsSafePhoneNumber, so all of it is ASCII; with tone dialling
            // "555-1234" goes out as "ATDT555-1234" plus the CR.
            sendCommand((tone_ ? QByteArray("ATDT") : QByteArray("ATDP")) + number_.toLatin1());
            timeout_->start(dialTimeoutMs_);
        } else {
            fail(TModemFailure::InitRejected,
                 QStringLiteral("The modem refused the init string (%1).").arg(result_));
        }
        break;
    case State::Dial:
        // CONNECT is armed without a CR, so "CONNECT 9600" matches as soon as the word arrives;
        // result_ holds only "CONNECT".
        if (word == "CONNECT") {
            timeout_->stop();
            removeResults();
            // Only a hang-up message ends the call from here on.
            const int h = port_->addDataTrigger(QByteArray("NO CARRIER\r"), true);
            if (h != 0) {
                results_.push_back(Result{h, QByteArray("NO CARRIER\r")});
            }
            state_ = State::Online;
            // The DCD seen at connect time seeds sawCarrier_; a low DCD counts as a lost carrier
            // only after it has been seen high, so a modem that never raises DCD does not drop the
            // call.
            sawCarrier_ = port_->dcd();
            lineCheck_->start(kLineCheckMs);
            qCInfo(lcModem).noquote() << portName() << "connected:" << result_;
            report(TModemStatus::Connected);
        } else if (word == "OK\r") {
            // An OK to a dial is a modem that went back to command mode: no call.
            fail(TModemFailure::CallFailed,
                 QStringLiteral("The modem answered OK instead of connecting."));
        } else {
            fail(TModemFailure::CallFailed, QStringLiteral("The modem answered %1.").arg(result_));
        }
        break;
    case State::Online:
        if (word == "NO CARRIER\r") {
            removeResults();
            lineCheck_->stop();
            state_ = State::Idle;
            error_ = QStringLiteral("The line was dropped.");
            qCInfo(lcModem).noquote() << portName() << "line dropped: NO CARRIER";
            report(TModemStatus::Dropped);
        }
        break;
    case State::Idle:
        break;
    }
}

void THayesModem::onTimeout() {
    // A timeout in Init means no OK arrived; in Dial a CR stops the dialling first. Online and
    // Idle ignore the timer.
    if (state_ == State::Init) {
        fail(TModemFailure::NoResponse, QStringLiteral("Modem not responding."));
    } else if (state_ == State::Dial) {
        if (port_ != nullptr && port_->isOpen()) {
            port_->putChar('\r');
            emit wrote(QByteArrayLiteral("\r"));
        }
        fail(TModemFailure::NoAnswer, QStringLiteral("No answer from the remote modem."));
    }
}

void THayesModem::onLineCheck() {
    // The poll stops itself once the call is no longer online.
    if (state_ != State::Online || port_ == nullptr) {
        lineCheck_->stop();
        return;
    }
    const bool dcd = port_->dcd();
    if (sawCarrier_ && !dcd) {
        removeResults();
        lineCheck_->stop();
        state_ = State::Idle;
        error_ = QStringLiteral("The carrier was lost.");
        qCInfo(lcModem).noquote() << portName() << "line dropped: carrier lost";
        report(TModemStatus::Dropped);
        return;
    }
    sawCarrier_ = sawCarrier_ || dcd;
}

bool THayesModem::hangUp() {
    removeResults();
    timeout_->stop();
    lineCheck_->stop();
    quiet_.reset();
    state_ = State::Idle;
    // The status is set to Idle directly, so no connectionStatus signal goes out for a hang-up.
    status_ = TModemStatus::Idle;
    qCInfo(lcModem).noquote() << portName() << "hanging up";
    const bool open = port_ != nullptr && port_->isOpen();
    const bool ok = HangUp(port_);
    // wrote is emitted only if the port was open before HangUp ran.
    if (open) {
        // The escape and the hang-up command HangUp typed (all of it unless the port went).
        emit wrote(QByteArrayLiteral("+++ATH\r"));
    }
    if (!ok) {
        qCWarning(lcModem).noquote() << portName() << "hang-up failed";
    }
    return ok;
}

QString ModemFailureText(const THayesModem& modem, const QString& fallback) {
    // Only refusals and an init rejection carry text meant for the operator; any other failure, or
    // an empty error, gives the fallback.
    switch (modem.lastFailure()) {
    case TModemFailure::RefusedInit:
    case TModemFailure::RefusedNumber:
    case TModemFailure::InitRejected:
        if (!modem.lastError().isEmpty()) {
            return modem.lastError();
        }
        break;
    default:
        break;
    }
    return fallback;
}

} // namespace vnt
