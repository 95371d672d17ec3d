#pragma once

#include "PrinterLog.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

class QTcpSocket;
class QTemporaryFile;

namespace vnt::andover {

// The printer of the raw printer log, as the MainPrinter setting names it:
//   "/dev/usb/lp0" (any path starting with "/"): a device node or file, written as bytes come;
//   "socket://host[:port]": a network printer taking raw bytes on a TCP port (9100 by default);
//   anything else: the name of a system print queue, which gets one raw job when the log closes.
enum class TPrinterKind { None, Device, Socket, Queue };

TPrinterKind PrinterKind(const QString& mainPrinter);

// The host and port of a "socket://host[:port]" setting (an IPv6 host in brackets). False for
// anything else: another scheme, no host, a port outside 1..65535, a path, user or query part.
bool ParseSocketPrinter(const QString& mainPrinter, QString* host, quint16* port);

inline constexpr quint16 kDefaultSocketPrinterPort = 9100;

// A network printer that prints the bytes it receives on a TCP port (port 9100 by convention).
// open() connects within the connect timeout; write() queues the bytes on the socket and returns
// at once (the event loop sends them); close() sends what is queued within the close timeout and
// disconnects. A write while the printer is gone or while more than the queue limit is waiting
// fails and says why.
class TSocketPrinterSink final : public IPrinterSink {
public:
    TSocketPrinterSink(const QString& host, quint16 port);
    ~TSocketPrinterSink() override;

    bool open() override;
    bool write(const QByteArray& bytes) override;
    void close() override;
    QString reason() const override { return reason_; }

    QString host() const { return host_; }
    quint16 port() const { return port_; }
    bool isConnected() const;
    // Bytes queued on the socket and not yet handed to the system.
    qint64 queuedBytes() const;

    void setConnectTimeout(int ms) { connectTimeoutMs_ = ms; }
    void setCloseTimeout(int ms) { closeTimeoutMs_ = ms; }
    void setQueueLimit(qint64 bytes) { queueLimit_ = bytes; }

private:
    QString address() const;
    void fail(const QString& why);

    QString host_;
    quint16 port_;
    std::unique_ptr<QTcpSocket> socket_;
    QString reason_;
    int connectTimeoutMs_ = 5000;
    int closeTimeoutMs_ = 5000;
    qint64 queueLimit_ = 1024 * 1024;
};

// A system print queue. The bytes are spooled to a private temporary file; close() hands the file
// to the queue as one raw job by running `lp -d <queue> -o raw -t <title> <file>` (no shell in
// between) and removes the file. When lp is missing, fails or does not finish within the submit
// timeout, the failure is logged, reason() says why and the spool file is kept, its path in the
// reason, so nothing printed is lost. A job with no bytes is not submitted.
class TCupsPrinterSink final : public IPrinterSink {
public:
    // The job name of the printer log's jobs.
    static const QString kDefaultTitle;

    explicit TCupsPrinterSink(const QString& queue, const QString& title = kDefaultTitle);
    ~TCupsPrinterSink() override;

    bool open() override;
    bool write(const QByteArray& bytes) override;
    void close() override;
    QString reason() const override { return reason_; }

    QString queue() const { return queue_; }
    QString title() const { return title_; }
    // The spool file of the open job (empty when no job is open).
    QString spoolPath() const;

    // The program that submits the job: "lp" (looked up on PATH) or a path.
    void setSubmitProgram(const QString& program) { program_ = program; }
    void setSubmitTimeout(int ms) { submitTimeoutMs_ = ms; }

private:
    bool submit(const QString& path, QString* why) const;
    void fail(const QString& why);

    QString queue_;
    QString title_;
    QString program_ = QStringLiteral("lp");
    std::unique_ptr<QTemporaryFile> spool_;
    QString reason_;
    int submitTimeoutMs_ = 30000;
};

// The sink for a MainPrinter setting (see TPrinterKind): a TFilePrinterSink for a path, a
// TSocketPrinterSink for a socket address, a TCupsPrinterSink for a queue name. Null, with `why`
// set, for an empty setting or a malformed socket address.
std::unique_ptr<IPrinterSink> MakePrinterSink(const QString& mainPrinter, QString* why = nullptr);

// The system's print queues, for the printer choice of the options dialog.
QStringList PrinterNames();

// Whether the printer of a MainPrinter setting is there: a path when it exists, a socket address
// when it is well formed, a queue name when it is among `systemPrinters`. An empty setting is not.
bool PrinterPresent(const QString& mainPrinter, const QStringList& systemPrinters);
bool PrinterPresent(const QString& mainPrinter);

// The error shown when the configured printer is not there.
extern const QString kPrinterNotFound;

// Takes one use of the shared printer log for the printer of `mainPrinter`: kPrinterNotFound when
// the printer is not there; otherwise, when the job is not open yet, a new sink for the setting
// replaces the old one and is opened. False, with `why` set and the use count unchanged, when
// the printer is missing or does not open.
bool OpenPrinterLog(TPrinterLog& log, const QString& mainPrinter, QString* why = nullptr);

} // namespace vnt::andover
