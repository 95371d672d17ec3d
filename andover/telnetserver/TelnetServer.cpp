/*
 * Runs a telnet server that serves one client at a time. It listens as the settings say and
 * refuses further clients, disabled or password-less setups and locked-out addresses. It asks for
 * the password and delays answers by TLoginThrottle's waits. It then offers the free local COM
 * ports and the sites on ports, and relays bytes between the client and the chosen target. Input
 * flows from readyRead through PumpClientInput, the telnet codec and HandleClientData, which
 * dispatches on stage_; no more is read while toTarget_ still holds bytes the target has not
 * taken. EndClient is the single teardown and resets all per-client state; new settings given
 * while a client is served wait until it ends. Log lines about clients not logged on are limited
 * per window and summed up afterwards.
 */
#include "TelnetServer.h"

#include "Clock.h"
#include "ComPort.h"
#include "DriverProfile.h"
#include "Logging.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

namespace vnt::andover {

namespace {

// Bytes read from the client at a time, and the most the socket keeps unread: while the target
// cannot take more, the client is held back by the connection's own flow control.
constexpr qint64 kReadChunk = 4096;
// How soon bytes the target could not take are offered again when it gives no sign of room.
constexpr int kRetryMs = 20;
// Addresses a log summary names; more are only mentioned.
constexpr int kSummaryAddresses = 5;

// Times are taken from the monotonic clock, the time base TLoginThrottle's records are kept in.
qint64 nowMs() {
    return Clock::instance().monotonicMs();
}

// Label k-1 is shown next to digit k in the baud menu. HandleBaud uses the same index into
// kBaudRates, so the two tables must stay in the same order.
const char* const kBaudNames[9] = {"300 bps",   "1200 bps",  "2400 bps",  "4800 bps",  "9600 bps",
                                   "19.2k bps", "38.4k bps", "57.6k bps", "115.2k bps"};

// "23", or the service name "telnet"; nullopt for anything else.
std::optional<quint16> portNumber(const QString& text) {
    const QString t = text.trimmed();
    // Example: " TELNET " is trimmed and matched case-insensitively, giving 23. "70000", "-1" and
    // "" give nullopt.
    if (t.compare(QLatin1String("telnet"), Qt::CaseInsensitive) == 0) {
        return quint16{23};
    }
    bool ok = false;
    const uint n = t.toUInt(&ok);
    if (!ok || n > 65535) {
        return std::nullopt;
    }
    return static_cast<quint16>(n);
}

// The client's address as dotted decimal (an IPv4 client of a dual-stack socket too).
QString addressText(const QHostAddress& address) {
    // toIPv4Address also succeeds for an IPv4-mapped IPv6 address, so one IPv4 client gets the
    // same text, and the same throttle key, whichever way it arrived.
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip).toString() : address.toString();
}

} // namespace

namespace telnettext {

// The banner ends with the password prompt, so the client is asked at once.
QByteArray Banner() {
    const QByteArray rule = "=======================================================";
    return "\r\n" + rule + "\n\r" + "Andover Controls Driver" +
           QString::asprintf(" V%.2f", kInterfaceVersion).toLatin1() + "\n\r" + rule + "\n\r" +
           "\n\r\n\r" + PasswordPrompt;
}

QByteArray LocalPortFailed(int comNumber, const QString& reason) {
    return "\r\n" + QString::asprintf("Could Not Open Local Port %d: ", comNumber).toLatin1() +
           reason.toLatin1() + "\r\n";
}

QByteArray ConnectedLocal(int comNumber, int baud) {
    return "\r\n" +
           QString::asprintf("Connected to Local Port %d at %d baud", comNumber, baud).toLatin1() +
           "\r\n\r\n";
}

QByteArray ConnectedSite(const QString& entryText) {
    return "\r\nConnected to: " + entryText.toLatin1() + "\r\n\r\n";
}

} // namespace telnettext

// The port's own openError is preferred to the generic errorString. On failure why is set and
// nullptr comes back, so why must not be null.
std::unique_ptr<TComPort> OpenLocalComPort(int comNumber, int baud, QString* why) {
    auto port = std::make_unique<TComPort>();
    port->setComNumber(comNumber);
    port->setBaudRate(baud);
    if (!port->open()) {
        *why = port->openError().isEmpty() ? port->errorString() : port->openError();
        return nullptr;
    }
    return port;
}

TTelnetServer::TTelnetServer(ITelnetTargets* targets, QObject* parent)
    : QObject(parent), targets_(targets), server_(new QTcpServer(this)),
      passwordTimer_(std::make_unique<Timer>()), answerTimer_(std::make_unique<Timer>()),
      logWindowTimer_(std::make_unique<Timer>()), retryTimer_(std::make_unique<Timer>()) {
    // All four timers are single-shot: the password window ends the client, the answer timer gives
    // a delayed password answer, the log window writes a summary, and the retry timer offers held
    // bytes to the target again.
    connect(server_, &QTcpServer::newConnection, this, &TTelnetServer::OnNewConnection);
    passwordTimer_->setSingleShot(true);
    passwordTimer_->setCallback([this] {
        if (LogNoise(Noise::Other, clientAddress_)) {
            qCInfo(lcAndover).noquote()
                << "telnet client" << clientAddress_ << "gave no password in time";
        }
        EndClient(false, "password timeout");
    });
    answerTimer_->setSingleShot(true);
    answerTimer_->setCallback([this] {
        AnswerPassword();
        // Once the answer is given the stage is no longer Checking, so input that waited in the
        // socket is read again.
        PumpClientInput();
    });
    logWindowTimer_->setSingleShot(true);
    logWindowTimer_->setCallback([this] { WriteLogSummary(); });
    retryTimer_->setSingleShot(true);
    retryTimer_->setCallback([this] {
        FlushToTarget();
        PumpClientInput();
    });
}

// The password timers stop first so that no callback runs during destruction, and any pending
// password bytes are overwritten. Signals from the local port and the socket are disconnected
// before those objects go, so OnClientGone and the port handlers cannot run while the object is
// half destroyed.
TTelnetServer::~TTelnetServer() {
    passwordTimer_->stop();
    answerTimer_->stop();
    pendingLine_.fill('\0');
    WriteLogSummary();
    retryTimer_->stop();
    if (local_) {
        disconnect(local_, nullptr, this, nullptr);
        delete local_;
    }
    if (target_ == Target::Site) {
        targets_->SetSiteMirror(siteId_, false);
    }
    if (client_) {
        disconnect(client_, nullptr, this, nullptr);
        client_->abort();
    }
}

// While a client is served the settings are only stored: applyPending_ makes EndClient listen
// again later, and the call answers true. Otherwise it answers true when the server is disabled or
// now listening.
bool TTelnetServer::ApplySettings(const TTelnetServerSettings& settings) {
    settings_ = settings;
    if (HasClient()) {
        applyPending_ = true;
        emit StatusChanged();
        return true;
    }
    Listen();
    emit StatusChanged();
    return !settings_.Enabled || server_->isListening();
}

void TTelnetServer::Listen() {
    applyPending_ = false;
    // The old listener is closed before listening again, so the same port can be taken again.
    // listenError_ stays empty when the server is disabled.
    server_->close();
    listenError_.clear();
    if (!settings_.Enabled) {
        return;
    }
    const auto port = portNumber(settings_.TelnetPort);
    QHostAddress address;
    if (!port) {
        listenError_ = QStringLiteral("\"%1\" is not a port number").arg(settings_.TelnetPort);
    } else if (!address.setAddress(settings_.ListenAddress)) {
        listenError_ =
            QStringLiteral("\"%1\" is not an address to listen on").arg(settings_.ListenAddress);
    } else if (!server_->listen(address, *port)) {
        listenError_ = server_->errorString();
    }
    if (!listenError_.isEmpty()) {
        qCWarning(lcAndover).noquote()
            << "telnet server not listening on" << settings_.ListenAddress << "port"
            << settings_.TelnetPort << ":" << listenError_;
    } else {
        qCInfo(lcAndover).noquote() << "telnet server listening on" << settings_.ListenAddress
                                    << "port" << server_->serverPort();
    }
}

bool TTelnetServer::Listening() const {
    return server_->isListening();
}

quint16 TTelnetServer::ServerPort() const {
    return server_->serverPort();
}

bool TTelnetServer::HasClient() const {
    return client_ != nullptr && stage_ != Stage::None;
}

void TTelnetServer::OnNewConnection() {
    // All pending connections are taken in one go. Refusals are checked in order (busy, disabled,
    // no password, locked out), and a refused socket is aborted without any text.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        const QString address = addressText(socket->peerAddress());
        const char* refused = HasClient()                          ? "another client is served"
                              : !settings_.Enabled                 ? "the server is disabled"
                              : settings_.TelnetPassword.isEmpty() ? "no password is set"
                              : throttle_.LockedForMs(address, nowMs()) > 0
                                  ? "locked out after wrong passwords"
                                  : nullptr;
        if (refused != nullptr) {
            if (LogNoise(Noise::Refused, address)) {
                qCInfo(lcAndover).noquote()
                    << "telnet connection from" << address << "refused:" << refused;
            }
            socket->abort();
            socket->deleteLater();
            continue;
        }
        client_ = socket;
        // The read buffer is limited so that, while input is not read, the socket stops taking
        // data and TCP flow control holds the client back.
        socket->setReadBufferSize(kReadChunk);
        connect(socket, &QTcpSocket::readyRead, this, &TTelnetServer::OnClientReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &TTelnetServer::OnClientGone);
        clientAddress_ = address;
        // Every per-connection field is reset here, because EndClient may have left codec state or
        // line flags behind.
        codec_.reset();
        stage_ = Stage::Password;
        tries_ = 0;
        line_.clear();
        lineTooLong_ = false;
        afterCr_ = false;
        heldInput_.clear();
        if (LogNoise(Noise::Connection, address)) {
            qCInfo(lcAndover).noquote() << "telnet client" << address << "connected";
        }
        SendRaw(telnettext::Banner());
        // The whole window for the password, from the connection on.
        passwordTimer_->start(kPasswordTimeoutMs);
        emit StatusChanged();
    }
}

void TTelnetServer::OnClientReadyRead() {
    PumpClientInput();
}

void TTelnetServer::OnClientGone() {
    EndClient(false, "the client closed the connection");
}

void TTelnetServer::PumpClientInput() {
    // Re-entry guard: a signal or callback raised while one chunk is handled must not start a
    // second read loop that would take later bytes out of order.
    if (pumping_) {
        return;
    }
    pumping_ = true;
    for (;;) {
        QTcpSocket* socket = client_.data();
        // Reading stops while a password answer is pending (Checking), while toTarget_ still holds
        // bytes the target has not taken, or when nothing is waiting.
        if (socket == nullptr || stage_ == Stage::None || stage_ == Stage::Checking ||
            !toTarget_.isEmpty() || socket->bytesAvailable() <= 0) {
            break;
        }
        const QByteArray raw = socket->read(kReadChunk);
        emit ClientDataReceived(raw.size());
        std::string data;
        std::string reply;
        codec_.decode(std::string_view(raw.constData(), static_cast<size_t>(raw.size())), data,
                      reply);
        if (!reply.empty()) {
            SendRaw(QByteArray(reply.data(), static_cast<qsizetype>(reply.size())));
        }
        if (!data.empty()) {
            HandleClientData(QByteArray(data.data(), static_cast<qsizetype>(data.size())));
        }
        // Each chunk may have queued echo or replies; when the output backlog ends the client, the
        // loop stops.
        if (!OutputWithinLimit()) {
            break;
        }
    }
    pumping_ = false;
}

void TTelnetServer::HandleClientData(const QByteArray& data) {
    switch (stage_) {
    case Stage::Password:
        HandlePasswordBytes(data);
        break;
    case Stage::Menu:
        HandleMenu(data);
        break;
    case Stage::Baud:
        HandleBaud(data);
        break;
    case Stage::Connected:
        // Bytes the target does not take stay in toTarget_, and that stops further reads in
        // PumpClientInput.
        toTarget_ += data;
        FlushToTarget();
        break;
    case Stage::Checking:
        heldInput_ += data;
        break;
    case Stage::None:
    case Stage::NoConnections:
    case Stage::Closing:
        break;
    }
}

// A line ends at CR (a CR LF or CR NUL pair counts once, also when split between two reads) or
// at a bare LF, which clients that are no real telnet clients send for Enter. Whatever follows
// the password line in the same read is dropped, like everything typed before the menu shows.
//
// A line whose answer must wait (Stage::Checking) keeps what follows it for when the answer
// has been given.
void TTelnetServer::HandlePasswordBytes(const QByteArray& data) {
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data[i];
        // Stage is checked for each byte because PasswordLine may change it mid-chunk. Entering
        // Checking keeps the rest for later; reaching the menu or an ended client drops it; after
        // a wrong answer given at once the stage is still Password and the rest starts the next
        // line.
        if (stage_ == Stage::Checking) {
            heldInput_ += data.mid(i);
            return;
        }
        if (stage_ != Stage::Password) {
            return;
        }
        if (afterCr_) {
            afterCr_ = false;
            // The LF or NUL after a CR is skipped even when it arrives in the next read. Example:
            // "abc\r" then "\nxyz" gives one line "abc" and starts "xyz".
            if (c == '\n' || c == '\0') {
                continue;
            }
        }
        if (c == '\r' || c == '\n') {
            // A bare LF does not set afterCr_, so "\n\n" gives two lines, the second one empty.
            afterCr_ = c == '\r';
            PasswordLine();
        } else if (line_.size() < kMaxPasswordLine) {
            line_ += c;
        } else {
            // Bytes past kMaxPasswordLine are dropped, but the flag makes the whole line count as
            // wrong.
            lineTooLong_ = true;
        }
    }
}

void TTelnetServer::PasswordLine() {
    // The line moves to pendingLine_ so that line_ can collect the next line while the answer
    // waits.
    pendingLine_ = std::exchange(line_, QByteArray());
    pendingTooLong_ = std::exchange(lineTooLong_, false);
    // The wait comes from failures already counted, and applies to right and wrong passwords
    // alike. It is at most kMaxDelayMs, so the int cast holds.
    const qint64 wait = throttle_.WaitMs(clientAddress_, nowMs());
    if (wait > 0) {
        // Answered when the wait is over, right or wrong, so that an answer given sooner tells
        // nothing; the connection reads nothing meanwhile.
        stage_ = Stage::Checking;
        answerTimer_->start(static_cast<int>(wait));
        return;
    }
    AnswerPassword();
}

void TTelnetServer::AnswerPassword() {
    // If the client ended or the stage moved on before the timer fired, nothing is answered.
    if (!client_ || (stage_ != Stage::Password && stage_ != Stage::Checking)) {
        return;
    }
    // The stage returns to Password first, so that held input replayed below is parsed as new
    // password lines.
    stage_ = Stage::Password;
    QByteArray line = std::exchange(pendingLine_, QByteArray());
    const bool tooLong = std::exchange(pendingTooLong_, false);
    const bool right = !tooLong && TelnetPasswordMatches(settings_.TelnetPassword, line);
    if (right) {
        passwordTimer_->stop();
        loggedOn_ = true;
        throttle_.Succeeded(clientAddress_);
        // The stored hash is upgraded while the plain line still exists; it is overwritten right
        // after.
        UpgradeStoredPassword(line);
        line.fill('\0');
        heldInput_.clear();
        qCInfo(lcAndover).noquote() << "telnet client" << clientAddress_ << "logged on";
        SendRaw(telnettext::AccessGranted);
        ShowMenu();
        return;
    }
    line.fill('\0');
    ++tries_;
    // This failure is counted after the answer, so it lengthens the wait for the next line, not
    // this one.
    const bool lockedOut = throttle_.Failed(clientAddress_, nowMs());
    if (LogNoise(Noise::WrongPassword, clientAddress_)) {
        qCInfo(lcAndover).noquote()
            << "telnet client" << clientAddress_ << "gave a wrong password"
            << QStringLiteral("(try %1 of %2)").arg(tries_).arg(kMaxPasswordTries);
    }
    if (lockedOut) {
        qCWarning(lcAndover).noquote()
            << "telnet client" << clientAddress_ << "locked out for"
            << TLoginThrottle::kLockoutMs / 60000 << "minutes after"
            << throttle_.Failures(clientAddress_, nowMs()) << "wrong passwords";
    }
    // The connection ends after kMaxPasswordTries wrong lines on it, or at once when this failure
    // started a lockout.
    if (tries_ >= kMaxPasswordTries || lockedOut) {
        heldInput_.clear();
        SendRaw(telnettext::AccessDenied);
        EndClient(false, lockedOut ? "locked out" : "too many wrong passwords");
        return;
    }
    SendRaw(QByteArray("\r\n") + telnettext::PasswordPrompt);
    if (!heldInput_.isEmpty()) {
        // Replaying held input may hold a further line and call PasswordLine again. This recursion
        // ends at kMaxPasswordTries.
        HandlePasswordBytes(std::exchange(heldInput_, QByteArray()));
    }
}

// A password still kept in an older form is stored as a yescrypt hash once a client has shown
// it, provided the options file still holds what the client was checked against.
void TTelnetServer::UpgradeStoredPassword(const QByteArray& line) {
    const QString stored = settings_.TelnetPassword;
    // Only a stored password that TelnetPasswordNeedsRehash flags is upgraded, and only when there
    // is an options file to write. The old value is passed along so the file is changed only if it
    // still holds the value the client was checked against.
    if (!TelnetPasswordNeedsRehash(stored) || settings_.OptionsPath.isEmpty()) {
        return;
    }
    const QString upgraded = HashTelnetPasswordBytes(line);
    if (upgraded.isEmpty()) {
        return;
    }
    if (ReplaceStoredTelnetPassword(settings_.OptionsPath, stored, upgraded)) {
        // The in-memory setting changes only when the file was written, so both stay in step.
        settings_.TelnetPassword = upgraded;
        qCInfo(lcAndover).noquote()
            << "the telnet password in" << settings_.OptionsPath << "was stored as a yescrypt hash";
    } else {
        qCWarning(lcAndover).noquote() << "the telnet password in" << settings_.OptionsPath
                                       << "could not be stored as a yescrypt hash";
    }
}

// Answers false only when it ended the client because too much output was waiting. A client that
// has not logged on gets the smaller limit, kMaxOutputBeforeLogon.
bool TTelnetServer::OutputWithinLimit() {
    if (!client_ || stage_ == Stage::None || stage_ == Stage::Closing) {
        return true;
    }
    const qint64 limit = loggedOn_ ? kMaxOutput : kMaxOutputBeforeLogon;
    const qint64 waiting = client_->bytesToWrite();
    if (waiting <= limit) {
        return true;
    }
    // Logged-on clients are always logged; other clients go through the rate limit.
    if (loggedOn_ || LogNoise(Noise::Other, clientAddress_)) {
        qCWarning(lcAndover).noquote()
            << "telnet client" << clientAddress_ << "reads too slowly:" << waiting
            << "bytes are waiting to be sent, more than" << limit << "- the connection is closed";
    }
    // What waits is dropped with the connection: a client that does not read would never take it.
    abortOnEnd_ = true;
    EndClient(false, "too much output waiting");
    return false;
}

// The window starts with the first line asked about. The first kLogLinesPerWindow lines pass;
// later ones are counted by kind, and up to kSummaryAddresses distinct addresses are remembered,
// with any further ones only flagged.
bool TTelnetServer::LogNoise(Noise kind, const QString& address) {
    if (!logWindowTimer_->isActive()) {
        logWindowTimer_->start(kLogWindowMs);
    }
    if (logLines_ < kLogLinesPerWindow) {
        ++logLines_;
        return true;
    }
    ++leftOut_[static_cast<int>(kind)];
    if (!leftOutAddresses_.contains(address)) {
        if (leftOutAddresses_.size() < kSummaryAddresses) {
            leftOutAddresses_.append(address);
        } else {
            leftOutMoreAddresses_ = true;
        }
    }
    return false;
}

void TTelnetServer::WriteLogSummary() {
    logWindowTimer_->stop();
    logLines_ = 0;
    // leftOut_ has one slot for each Noise kind, four in all, indexed by the enum's value.
    const int total = leftOut_[0] + leftOut_[1] + leftOut_[2] + leftOut_[3];
    if (total > 0) {
        QString from = leftOutAddresses_.join(QStringLiteral(", "));
        if (leftOutMoreAddresses_) {
            from += QStringLiteral(" and more");
        }
        qCInfo(lcAndover).noquote()
            << QStringLiteral("telnet: %1 lines about clients not logged on were left out in the "
                              "last %2 s: %3 connections, %4 wrong passwords, %5 connections "
                              "refused, %6 other; from %7")
                   .arg(total)
                   .arg(kLogWindowMs / 1000)
                   .arg(leftOut_[static_cast<int>(Noise::Connection)])
                   .arg(leftOut_[static_cast<int>(Noise::WrongPassword)])
                   .arg(leftOut_[static_cast<int>(Noise::Refused)])
                   .arg(leftOut_[static_cast<int>(Noise::Other)])
                   .arg(from);
    }
    // Counts, the address list and the flag are cleared even when nothing was left out, so each
    // window starts empty.
    std::fill(std::begin(leftOut_), std::end(leftOut_), 0);
    leftOutAddresses_.clear();
    leftOutMoreAddresses_ = false;
}

void TTelnetServer::ShowMenu() {
    connections_.clear();
    chosenCom_ = 0;
    // The list is rebuilt on every showing from COM0 to COM7. A free port is offered as a local
    // port, a busy one only if a site uses it, and any other port is skipped; so there are at most
    // eight entries, keyed '1' to '8'.
    for (int n = 0; n <= 7; ++n) {
        if (targets_->ComportFree(n)) {
            connections_.append({true, n, 0, QStringLiteral("Local Port %1").arg(n)});
        } else if (const auto site = targets_->SiteOnComport(n)) {
            connections_.append({false, n, site->Id, site->Caption});
        }
    }
    target_ = Target::None;
    if (connections_.isEmpty()) {
        SendRaw(telnettext::NoConnections);
        clientActive_ = false;
        // With nothing to offer, the client stays connected but all its input is ignored, and
        // clientActive_ false makes the status read inactive.
        stage_ = Stage::NoConnections;
    } else {
        QByteArray menu = telnettext::SelectConnection;
        for (int i = 0; i < connections_.size(); ++i) {
            menu += static_cast<char>('1' + i);
            menu += ": " + connections_[i].text.toLatin1() + "\r\n";
        }
        SendRaw(menu);
        clientActive_ = true;
        stage_ = Stage::Menu;
    }
    emit StatusChanged();
}

void TTelnetServer::HandleMenu(const QByteArray& data) {
    for (const char c : data) {
        // The first valid digit in the chunk picks an entry and the rest of the chunk is dropped;
        // other bytes are ignored.
        if (c >= '1' && c <= '9' && c - '1' < connections_.size()) {
            Pick(connections_[c - '1']);
            return;
        }
    }
}

void TTelnetServer::Pick(const Connection& entry) {
    if (entry.local) {
        chosenCom_ = entry.comNumber;
        stage_ = Stage::Baud;
        QByteArray menu = telnettext::SelectBaud;
        for (int k = 1; k <= 9; ++k) {
            menu += static_cast<char>('0' + k);
            menu += QByteArray(": ") + kBaudNames[k - 1] + "\r\n";
        }
        SendRaw(menu);
        return;
    }
    // The site is looked up again by id, because it may have gone since the menu was built.
    const auto site = targets_->FindSite(entry.siteId);
    if (!site) {
        qCInfo(lcAndover).noquote()
            << "telnet client" << clientAddress_ << "picked" << entry.text << "which has gone";
        SendRaw(telnettext::NoLongerAvailable);
        ShowMenu();
        return;
    }
    // The copy in site_ gives the status its port and baud if the site can no longer be found
    // later.
    site_ = *site;
    siteId_ = site->Id;
    target_ = Target::Site;
    stage_ = Stage::Connected;
    // With the mirror on, the site's output reaches this client through MirrorToClient.
    targets_->SetSiteMirror(siteId_, true);
    qCInfo(lcAndover).noquote() << "telnet client" << clientAddress_ << "connected to"
                                << entry.text;
    SendRaw(telnettext::ConnectedSite(entry.text));
    emit StatusChanged();
}

void TTelnetServer::HandleBaud(const QByteArray& data) {
    for (const char c : data) {
        if (c >= '1' && c <= '9') {
            ConnectLocal(kBaudRates[c - '1']);
            return;
        }
    }
}

void TTelnetServer::ConnectLocal(int baud) {
    QString why;
    std::unique_ptr<TComPort> port = targets_->OpenLocalPort(chosenCom_, baud, &why);
    // A failed open returns to the menu rather than ending the client, and a reason is always
    // shown.
    if (!port || !port->isOpen()) {
        if (why.isEmpty()) {
            why = QStringLiteral("the port could not be opened");
        }
        qCWarning(lcAndover).noquote() << "telnet client" << clientAddress_
                                       << "could not open local port" << chosenCom_ << ":" << why;
        SendRaw(telnettext::LocalPortFailed(chosenCom_, why));
        ShowMenu();
        return;
    }
    // Bytes left in the port from before are discarded, so the client sees only what arrives from
    // now on.
    port->flushInput();
    port->flushOutput();
    local_ = port.release();
    local_->setParent(this);
    localBaud_ = baud;
    connect(local_, &TComPort::dataAvailable, this, &TTelnetServer::OnLocalData);
    const auto resume = [this] {
        FlushToTarget();
        PumpClientInput();
    };
    // Queued, so that the resume runs after the port's signal returns and not inside its own
    // write.
    connect(local_, &TComPort::dataSent, this, resume, Qt::QueuedConnection);
    connect(local_, &TComPort::outputDrained, this, resume, Qt::QueuedConnection);
    // A lost port ends the client with the host-disconnected text.
    connect(local_, &TComPort::linkLost, this,
            [this] { EndClient(true, "the local port was lost"); });
    target_ = Target::Local;
    stage_ = Stage::Connected;
    qCInfo(lcAndover).noquote() << "telnet client" << clientAddress_ << "connected to local port"
                                << chosenCom_ << "at" << baud << "baud";
    SendRaw(telnettext::ConnectedLocal(chosenCom_, baud));
    emit StatusChanged();
}

void TTelnetServer::FlushToTarget() {
    if (stage_ != Stage::Connected || toTarget_.isEmpty()) {
        retryTimer_->stop();
        return;
    }
    qint64 taken = -1;
    if (target_ == Target::Local) {
        // A missing or closed port counts as a failure, the same as a negative count from a site
        // write.
        taken = local_ && local_->isOpen() ? local_->write(toTarget_) : -1;
    } else if (target_ == Target::Site) {
        taken = targets_->WriteToSite(siteId_, toTarget_);
    }
    if (taken < 0) {
        EndClient(true, "the target has gone");
        return;
    }
    // Example: with 100 bytes held and 60 taken, 40 stay, and the retry timer offers them again
    // after kRetryMs unless a port or site signal resumes sooner.
    toTarget_.remove(0, static_cast<qsizetype>(std::min<qint64>(taken, toTarget_.size())));
    if (toTarget_.isEmpty()) {
        retryTimer_->stop();
    } else if (!retryTimer_->isActive()) {
        retryTimer_->start(kRetryMs);
    }
}

void TTelnetServer::OnLocalData(const QByteArray& data) {
    if (stage_ == Stage::Connected && target_ == Target::Local) {
        // Output to the client goes through the telnet encoder, then the backlog check may end a
        // client that does not read.
        SendData(data);
        OutputWithinLimit();
    }
}

void TTelnetServer::MirrorToClient(quint64 siteId, const QByteArray& bytes) {
    if (stage_ == Stage::Connected && target_ == Target::Site && siteId == siteId_) {
        SendData(bytes);
        OutputWithinLimit();
    }
}

// The site has room again: held bytes are offered, and reading resumes once they are taken.
void TTelnetServer::SiteOutputReady(quint64 siteId) {
    if (target_ == Target::Site && siteId == siteId_) {
        FlushToTarget();
        PumpClientInput();
    }
}

void TTelnetServer::TargetGone(quint64 siteId) {
    if (target_ == Target::Site && siteId == siteId_) {
        EndClient(true, "the site window was released");
    }
}

void TTelnetServer::SendData(const QByteArray& bytes) {
    const std::string encoded = TTelnetCodec::encode(
        std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    SendRaw(QByteArray(encoded.data(), static_cast<qsizetype>(encoded.size())));
}

void TTelnetServer::SendRaw(const QByteArray& bytes) {
    // With no connected client, or nothing to send, the bytes are dropped without any error.
    if (!client_ || client_->state() != QAbstractSocket::ConnectedState || bytes.isEmpty()) {
        return;
    }
    const qint64 n = client_->write(bytes);
    if (n > 0) {
        emit ClientDataSent(n);
    }
}

void TTelnetServer::ReleaseLocalPort() {
    if (!local_) {
        return;
    }
    TComPort* port = local_;
    // local_ is cleared and the port's signals are disconnected first, so a signal the port still
    // raises cannot reach this object; deleteLater lets a running signal handler of the port
    // finish.
    local_ = nullptr;
    disconnect(port, nullptr, this, nullptr);
    port->flushOutput();
    port->close();
    // This may run inside one of the port's own signals.
    port->deleteLater();
}

void TTelnetServer::EndClient(bool sendText, const char* why) {
    // The guard stops re-entry from signals raised during teardown, such as the socket's
    // disconnected.
    if (disconnecting_ || !client_) {
        return;
    }
    disconnecting_ = true;
    // Closing makes OutputWithinLimit answer true and HandleClientData ignore input while the
    // teardown runs.
    stage_ = Stage::Closing;
    if (sendText) {
        SendRaw(telnettext::HostDisconnected);
    }
    passwordTimer_->stop();
    answerTimer_->stop();
    retryTimer_->stop();
    toTarget_.clear();
    // Password bytes are overwritten before being cleared, so no plain password stays in the
    // buffers.
    line_.fill('\0');
    line_.clear();
    pendingLine_.fill('\0');
    pendingLine_.clear();
    pendingTooLong_ = false;
    heldInput_.clear();
    ReleaseLocalPort();
    if (target_ == Target::Site) {
        targets_->SetSiteMirror(siteId_, false);
    }
    target_ = Target::None;
    siteId_ = 0;
    site_ = {};
    localBaud_ = 0;
    chosenCom_ = 0;
    connections_.clear();
    clientActive_ = false;
    QTcpSocket* socket = client_;
    client_ = nullptr;
    // The exchange also resets loggedOn_: a client that had logged on is always logged, others go
    // through the rate limit.
    if (std::exchange(loggedOn_, false) || LogNoise(Noise::Other, clientAddress_)) {
        qCInfo(lcAndover).noquote() << "telnet client" << clientAddress_ << "disconnected:" << why;
    }
    clientAddress_.clear();
    stage_ = Stage::None;
    disconnect(socket, nullptr, this, nullptr);
    // Never deleted at once: this may run inside the socket's own disconnected() signal. What
    // was written is sent before the connection closes, unless it is dropped.
    if (std::exchange(abortOnEnd_, false)) {
        socket->abort();
        socket->deleteLater();
    } else if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
    } else {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
    }
    disconnecting_ = false;
    emit StatusChanged();
    // Settings stored while the client was served are applied now, once no client is left.
    if (applyPending_) {
        Listen();
        emit StatusChanged();
    }
}

QString TTelnetServer::ClientAddress() const {
    // Gives "<None>" unless a logged-on client has the menu or a connection.
    return clientActive_ ? clientAddress_ : QStringLiteral("<None>");
}

int TTelnetServer::TargetComNumber() const {
    switch (target_) {
    case Target::Local:
        return chosenCom_;
    case Target::Site:
        // The live site is preferred; the copy taken at Pick is used once the site can no longer
        // be found.
        if (const auto site = targets_->FindSite(siteId_)) {
            return site->ComNumber;
        }
        return site_.ComNumber;
    case Target::None:
        break;
    }
    return 0;
}

int TTelnetServer::TargetBaud() const {
    switch (target_) {
    case Target::Local:
        // The open port's own rate is preferred; localBaud_ is used when the port is no longer
        // there.
        if (const TComPort* port = local_.data()) {
            return port->baudRate();
        }
        return localBaud_;
    case Target::Site:
        if (const auto site = targets_->FindSite(siteId_)) {
            return site->Baud;
        }
        return site_.Baud;
    case Target::None:
        break;
    }
    return 0;
}

QString TTelnetServer::StatusText() const {
    return clientActive_ ? QStringLiteral("Telnet Server Active")
                         : QStringLiteral("Telnet Server Inactive");
}

QString TTelnetServer::ClientText() const {
    return QStringLiteral("Client: ") + ClientAddress();
}

QString TTelnetServer::PortText() const {
    // Example: a client on local port 3 at 9600 gives "COM3 : 9600".
    return clientActive_ ? QString::asprintf("COM%d : %d", TargetComNumber(), TargetBaud())
                         : QStringLiteral("Port Closed");
}

} // namespace vnt::andover
