/*
 * Turns a MainPrinter setting into a printer sink and runs the socket and print-queue sinks.
 * PrinterKind sorts the setting by its first characters. MakePrinterSink and PrinterPresent both
 * switch on that kind, and OpenPrinterLog checks that the printer is present, installs a fresh
 * sink only when the log is not yet open, then opens the log. The socket sink keeps one QTcpSocket
 * from open() to close(), queues writes up to a byte limit and drains them on close before a
 * deadline. The queue sink spools bytes into a temporary file and submits it through an external
 * program on close; each sink keeps its latest failure in reason_ and logs each distinct message
 * once.
 */
#include "PrinterSinks.h"

#include "Logging.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QPrinterInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QUrl>
#include <algorithm>

namespace vnt::andover {

namespace {

// Converts the milliseconds left to an int for the wait calls. Negative values become 0 and large
// ones are capped at 2^30, so the cast cannot overflow.
int Remaining(const QDeadlineTimer& deadline) {
    return static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, 1 << 30));
}

} // namespace

const QString kPrinterNotFound =
    QStringLiteral("Cannot find specified printer. Check setting in Options.");

TPrinterKind PrinterKind(const QString& mainPrinter) {
    if (mainPrinter.isEmpty()) {
        return TPrinterKind::None;
    }
    if (mainPrinter.startsWith(QLatin1Char('/'))) {
        return TPrinterKind::Device;
    }
    if (mainPrinter.startsWith(QStringLiteral("socket://"), Qt::CaseInsensitive)) {
        return TPrinterKind::Socket;
    }
    return TPrinterKind::Queue;
}

bool ParseSocketPrinter(const QString& mainPrinter, QString* host, quint16* port) {
    if (PrinterKind(mainPrinter) != TPrinterKind::Socket) {
        return false;
    }
    // StrictMode makes QUrl report a malformed string as invalid instead of repairing it.
    const QUrl url(mainPrinter, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment() || !(url.path().isEmpty() || url.path() == QStringLiteral("/"))) {
        return false;
    }
    const int number = url.port(kDefaultSocketPrinterPort);
    if (number < 1 || number > 65535) {
        return false;
    }
    // Both outputs are optional; PrinterPresent passes null for both just to validate the setting.
    if (host) {
        *host = url.host();
    }
    if (port) {
        *port = static_cast<quint16>(number);
    }
    return true;
}

// --- TSocketPrinterSink -------------------------------------------------------------------------

TSocketPrinterSink::TSocketPrinterSink(const QString& host, quint16 port) : host_(host), port_(port) {}

TSocketPrinterSink::~TSocketPrinterSink() {
    close();
}

QString TSocketPrinterSink::address() const {
    // IPv6 hosts contain colons, so they are bracketed to keep the port apart: ("fe80::1", 9100)
    // gives "[fe80::1]:9100" and ("printer", 9100) gives "printer:9100".
    return host_.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(host_).arg(port_)
                                           : QStringLiteral("%1:%2").arg(host_).arg(port_);
}

void TSocketPrinterSink::fail(const QString& why) {
    // A printer that went away fails every character after it: say so once.
    if (why != reason_) {
        qCWarning(lcAndover).noquote() << why;
    }
    // reason_ is updated even for a repeated message, so reason() always holds the latest failure.
    reason_ = why;
}

bool TSocketPrinterSink::isConnected() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

qint64 TSocketPrinterSink::queuedBytes() const {
    return socket_ ? socket_->bytesToWrite() : 0;
}

bool TSocketPrinterSink::open() {
    // A second open() on a live connection keeps the socket and its queued bytes.
    if (isConnected()) {
        return true;
    }
    // A previous socket that is no longer connected is destroyed here, along with anything it
    // still had queued.
    socket_ = std::make_unique<QTcpSocket>();
    socket_->connectToHost(host_, port_);
    // Blocks until the connection is made, fails, or connectTimeoutMs_ passes.
    if (!socket_->waitForConnected(connectTimeoutMs_)) {
        const QString why = socket_->error() == QAbstractSocket::SocketTimeoutError
                                ? QStringLiteral("no answer within %1 ms").arg(connectTimeoutMs_)
                                : socket_->errorString();
        // The failed socket is discarded so that isConnected() and queuedBytes() report nothing
        // and the next open() starts fresh.
        socket_->abort();
        socket_.reset();
        fail(QStringLiteral("Cannot connect to the printer at %1: %2").arg(address(), why));
        return false;
    }
    // Disables Nagle's algorithm so that small writes, such as single characters, are not held
    // back for batching.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Clearing the last failure lets an identical later failure be logged again.
    reason_.clear();
    return true;
}

bool TSocketPrinterSink::write(const QByteArray& bytes) {
    if (!isConnected()) {
        // socket_ is non-null but disconnected when the peer dropped the connection, and null when
        // open() was never called or failed.
        fail(socket_ ? QStringLiteral("The printer at %1 is gone: %2").arg(address(), socket_->errorString())
                     : QStringLiteral("The printer at %1 is not connected").arg(address()));
        return false;
    }
    if (bytes.isEmpty()) {
        return true;
    }
    // With the default limit of 1048576 bytes, 1048000 bytes waiting plus a 1000-byte write goes
    // over, so a flush is tried first.
    if (socket_->bytesToWrite() + bytes.size() > queueLimit_) {
        // Hand what waits to the system without waiting, then look again.
        socket_->flush();
        // The flush may have ended the connection, so the state is checked again before the queue
        // is measured.
        if (!isConnected()) {
            fail(QStringLiteral("The printer at %1 is gone: %2").arg(address(), socket_->errorString()));
            return false;
        }
        if (socket_->bytesToWrite() + bytes.size() > queueLimit_) {
            fail(QStringLiteral("The printer at %1 is not taking data: %2 bytes are waiting, %3 more "
                                "would go over the limit of %4")
                     .arg(address())
                     .arg(socket_->bytesToWrite())
                     .arg(bytes.size())
                     .arg(queueLimit_));
            return false;
        }
    }
    // write() returns -1 on error; any count other than the full size is treated as a failure.
    if (socket_->write(bytes) != bytes.size()) {
        fail(QStringLiteral("Cannot send to the printer at %1: %2").arg(address(), socket_->errorString()));
        return false;
    }
    return true;
}

void TSocketPrinterSink::close() {
    if (!socket_) {
        return;
    }
    // One deadline covers both draining and disconnecting. The disconnect still gets at least 100
    // ms after the deadline has run out.
    const QDeadlineTimer deadline(closeTimeoutMs_);
    while (isConnected() && socket_->bytesToWrite() > 0 && !deadline.hasExpired()) {
        // waitForBytesWritten returns once some bytes have gone out, so the loop repeats until the
        // queue is empty. A false return means a timeout or an error and ends the drain.
        if (!socket_->waitForBytesWritten(Remaining(deadline))) {
            break;
        }
    }
    const qint64 unsent = socket_->bytesToWrite();
    if (unsent > 0) {
        fail(QStringLiteral("%1 bytes were not sent to the printer at %2: %3")
                 .arg(unsent)
                 .arg(address(),
                      isConnected() ? QStringLiteral("it took none within %1 ms").arg(closeTimeoutMs_)
                                    : socket_->errorString()));
        // abort() drops the unsent bytes and closes at once, without waiting for a graceful
        // disconnect.
        socket_->abort();
    } else {
        socket_->disconnectFromHost();
        // A disconnect that completed immediately leaves the state Unconnected, so no wait is
        // needed.
        if (socket_->state() != QAbstractSocket::UnconnectedState &&
            !socket_->waitForDisconnected(std::max(Remaining(deadline), 100))) {
            socket_->abort();
        }
    }
    // Resetting leaves socket_ null, so a second close() and the destructor's close() return at
    // once.
    socket_.reset();
}

// --- TCupsPrinterSink ---------------------------------------------------------------------------

const QString TCupsPrinterSink::kDefaultTitle = QStringLiteral("test");

TCupsPrinterSink::TCupsPrinterSink(const QString& queue, const QString& title)
    : queue_(queue), title_(title) {}

TCupsPrinterSink::~TCupsPrinterSink() {
    close();
}

QString TCupsPrinterSink::spoolPath() const {
    return spool_ ? spool_->fileName() : QString();
}

void TCupsPrinterSink::fail(const QString& why) {
    if (why != reason_) {
        qCWarning(lcAndover).noquote() << why;
    }
    reason_ = why;
}

bool TCupsPrinterSink::open() {
    // An open job stays open: repeated open() calls keep appending to the same spool file.
    if (spool_) {
        return true;
    }
    // QTemporaryFile replaces the XXXXXX with a unique suffix, and the file goes in the system
    // temp directory.
    auto file = std::make_unique<QTemporaryFile>(
        QDir(QDir::tempPath()).filePath(QStringLiteral("vnt-printer-log-XXXXXX.prn")));
    // Removed by close() once the queue has the job; kept when it could not be handed over.
    file->setAutoRemove(false);
    // open() creates the file. On failure the unique_ptr frees the object and spool_ stays null,
    // so write() fails until a later open succeeds.
    if (!file->open()) {
        fail(QStringLiteral("Cannot create the spool file for the printer \"%1\": %2")
                 .arg(queue_, file->errorString()));
        return false;
    }
    spool_ = std::move(file);
    reason_.clear();
    return true;
}

bool TCupsPrinterSink::write(const QByteArray& bytes) {
    if (!spool_) {
        fail(QStringLiteral("No job is open for the printer \"%1\"").arg(queue_));
        return false;
    }
    // Bytes only reach the file here; nothing goes to the queue until close().
    if (spool_->write(bytes) != bytes.size()) {
        fail(QStringLiteral("Cannot write the spool file %1: %2").arg(spool_->fileName(), spool_->errorString()));
        return false;
    }
    return true;
}

void TCupsPrinterSink::close() {
    if (!spool_) {
        return;
    }
    // Path, flush result, size and error text are taken before spool_ is destroyed. The file is
    // closed before the submit program reads it.
    const QString path = spool_->fileName();
    const bool flushed = spool_->flush();
    const qint64 size = spool_->size();
    const QString writeError = spool_->errorString();
    spool_->close();
    spool_.reset();
    // When buffered bytes could not reach the disk, the file is left in place and no job is sent.
    if (!flushed) {
        fail(QStringLiteral("Cannot write the spool file %1: %2; the job was not submitted")
                 .arg(path, writeError));
        return;
    }
    // A job that was opened and closed with no writes is deleted without running the submit
    // program.
    if (size == 0) {
        QFile::remove(path);
        return;
    }
    QString why;
    if (!submit(path, &why)) {
        fail(QStringLiteral("%1; the job is kept in %2").arg(why, path));
        return;
    }
    QFile::remove(path);
}

// Runs the submit program synchronously on the calling thread. why is written without a null
// check, so callers must pass one.
bool TCupsPrinterSink::submit(const QString& path, QString* why) const {
    QString program = program_;
    // A bare name such as "lp" is resolved on PATH up front, which gives a clear message when it
    // is absent. A value containing "/" is used as given.
    if (!program.contains(QLatin1Char('/'))) {
        program = QStandardPaths::findExecutable(program_);
        if (program.isEmpty()) {
            *why = QStringLiteral("Cannot print to \"%1\": the program \"%2\" was not found")
                       .arg(queue_, program_);
            return false;
        }
    }
    QProcess lp;
    lp.setProgram(program);
    // With queue "Office" and the default title, the program runs as: lp -d Office -o raw -t test
    // followed by the spool path.
    lp.setArguments({QStringLiteral("-d"), queue_, QStringLiteral("-o"), QStringLiteral("raw"),
                     QStringLiteral("-t"), title_, path});
    // stdin is the null device, so the program cannot block waiting for input.
    lp.setStandardInputFile(QProcess::nullDevice());
    lp.start();
    // The timeout applies to starting and to finishing separately, so a submit can take up to
    // twice submitTimeoutMs_.
    if (!lp.waitForStarted(submitTimeoutMs_)) {
        *why = QStringLiteral("Cannot print to \"%1\": %2").arg(queue_, lp.errorString());
        return false;
    }
    if (!lp.waitForFinished(submitTimeoutMs_)) {
        // A program that hangs is killed and waited on briefly before the timeout is reported.
        lp.kill();
        lp.waitForFinished(1000);
        *why = QStringLiteral("Cannot print to \"%1\": %2 did not finish within %3 ms")
                   .arg(queue_, program_)
                   .arg(submitTimeoutMs_);
        return false;
    }
    if (lp.exitStatus() != QProcess::NormalExit || lp.exitCode() != 0) {
        // stderr is read after exit and appended in parentheses, e.g. "Cannot print to "Office":
        // lp failed with exit code 1 (...)".
        const QString errors = QString::fromLocal8Bit(lp.readAllStandardError()).trimmed();
        *why = QStringLiteral("Cannot print to \"%1\": %2 %3")
                   .arg(queue_, program_,
                        lp.exitStatus() != QProcess::NormalExit
                            ? QStringLiteral("crashed")
                            : QStringLiteral("failed with exit code %1").arg(lp.exitCode()));
        if (!errors.isEmpty()) {
            *why += QStringLiteral(" (") + errors + QLatin1Char(')');
        }
        return false;
    }
    return true;
}

// --- Choosing the printer -----------------------------------------------------------------------

std::unique_ptr<IPrinterSink> MakePrinterSink(const QString& mainPrinter, QString* why) {
    switch (PrinterKind(mainPrinter)) {
    // None leaves the switch and falls through to "No printer is set"; every other case returns.
    case TPrinterKind::None:
        break;
    case TPrinterKind::Device:
        return std::make_unique<TFilePrinterSink>(mainPrinter);
    case TPrinterKind::Socket: {
        QString host;
        quint16 port = 0;
        if (!ParseSocketPrinter(mainPrinter, &host, &port)) {
            if (why) {
                *why = QStringLiteral("\"%1\" is not a printer address of the form socket://host:port")
                           .arg(mainPrinter);
            }
            return nullptr;
        }
        return std::make_unique<TSocketPrinterSink>(host, port);
    }
    case TPrinterKind::Queue:
        // A queue sink gets the default job title.
        return std::make_unique<TCupsPrinterSink>(mainPrinter);
    }
    if (why) {
        *why = QStringLiteral("No printer is set");
    }
    return nullptr;
}

QStringList PrinterNames() {
    return QPrinterInfo::availablePrinterNames();
}

bool PrinterPresent(const QString& mainPrinter, const QStringList& systemPrinters) {
    switch (PrinterKind(mainPrinter)) {
    case TPrinterKind::None:
        return false;
    case TPrinterKind::Device:
        return QFileInfo::exists(mainPrinter);
    // This is only a format check with no connection attempt, so an unreachable socket printer
    // counts as present until open() fails.
    case TPrinterKind::Socket:
        return ParseSocketPrinter(mainPrinter, nullptr, nullptr);
    case TPrinterKind::Queue:
        return systemPrinters.contains(mainPrinter);
    }
    return false;
}

bool PrinterPresent(const QString& mainPrinter) {
    // Only a queue name needs the system's list.
    return PrinterKind(mainPrinter) == TPrinterKind::Queue ? PrinterPresent(mainPrinter, PrinterNames())
                                                           : PrinterPresent(mainPrinter, {});
}

bool OpenPrinterLog(TPrinterLog& log, const QString& mainPrinter, QString* why) {
    // The presence check runs on every call, even while the log is already open.
    if (!PrinterPresent(mainPrinter)) {
        if (why) {
            *why = kPrinterNotFound;
        }
        return false;
    }
    // An open log keeps its current sink. Otherwise a sink for the current setting is built and
    // installed before Open().
    if (!log.IsOpen()) {
        auto sink = MakePrinterSink(mainPrinter, why);
        if (!sink) {
            return false;
        }
        log.SetSink(std::move(sink));
    }
    if (!log.Open()) {
        if (why) {
            // The sink's own reason names the concrete failure, such as a connect error or a spool
            // file problem. The generic text is used only when there is no sink or it gives no
            // reason.
            const QString reason = log.Sink() ? log.Sink()->reason() : QString();
            *why = reason.isEmpty() ? QStringLiteral("The printer \"%1\" did not open").arg(mainPrinter)
                                    : reason;
        }
        return false;
    }
    return true;
}

} // namespace vnt::andover
