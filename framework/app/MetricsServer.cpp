/*
 * Serves the driver's metrics over HTTP on the loopback interface. TMetricsServer's QTcpServer
 * hands each pending socket to accept(), which wraps it in a Connection parented to the server.
 * The Connection gathers the request head, passes it to answer(), writes the result and closes.
 * The server's active_ count is shared with the connections: each admitted connection adds one and
 * gives it back in finish(), and accept() reads the count to refuse extra connections with 503.
 * StartMetricsServer reads the port from the options file and starts listening.
 */
#include "MetricsServer.h"

#include "Clock.h"
#include "IniFile.h"
#include "Logging.h"
#include "Prometheus.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace vnt {

namespace {

// Builds a whole HTTP/1.1 response. Content-Length is the body's size even when withBody is false,
// so a HEAD answer announces the length of the GET body it leaves out. extraHeaders must end in
// CRLF.
QByteArray response(const char* status, const QByteArray& contentType, const QByteArray& body,
                    bool withBody, const QByteArray& extraHeaders = {}) {
    QByteArray out = QByteArray("HTTP/1.1 ") + status + "\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += extraHeaders;
    out += "Connection: close\r\n\r\n";
    if (withBody) {
        out += body;
    }
    return out;
}

// Error answers carry their own status line as the body, e.g. "404 Not Found\n".
QByteArray plain(const char* status, const QByteArray& extraHeaders = {}) {
    return response(status, "text/plain; charset=utf-8", QByteArray(status) + '\n', true,
                    extraHeaders);
}

// Where the head of a request ends (after its empty line), or -1 while it goes on.
qsizetype headEnd(const QByteArray& bytes) {
    const qsizetype crlf = bytes.indexOf("\r\n\r\n");
    const qsizetype lf = bytes.indexOf("\n\n");
    // A CRLF terminator and a bare LF terminator may both occur, and the one that ends first wins.
    // For "GET / HTTP/1.1\r\n\r\n", crlf is 14 and there is no "\n\n", so the head ends at 18.
    if (crlf >= 0 && (lf < 0 || crlf + 2 <= lf)) {
        return crlf + 4;
    }
    return lf >= 0 ? lf + 2 : -1;
}

} // namespace

// One client connection: reads the request head, answers once, then closes. Its idle timer
// closes it when the client sends nothing for IdleMs or does not take its answer.
class TMetricsServer::Connection : public QObject {
public:
    // A refused connection is never counted in active_ and never reads: it gets 503 at once and
    // then closes like any other.
    Connection(TMetricsServer& server, QTcpSocket* socket, bool refused)
        : QObject(&server), server_(server), socket_(socket) {
        // Because the connection owns the socket, deleteLater() of the connection destroys the
        // socket with it.
        socket_->setParent(this);
        // Lets Qt buffer at most one byte past the head limit, which is enough to tell an
        // oversized head from one exactly at the limit.
        socket_->setReadBufferSize(MaxHeadBytes + 1);
        idle_.setSingleShot(true);
        idle_.setCallback([this] { finish(); });
        connect(socket_, &QTcpSocket::disconnected, this, [this] { finish(); });
        if (refused) {
            answered_ = true;
            send(plain("503 Service Unavailable"));
            return;
        }
        counted_ = true;
        ++server_.active_;
        connect(socket_, &QTcpSocket::readyRead, this, [this] { read(); });
        idle_.start(IdleMs);
        read();
    }

private:
    void read() {
        if (answered_ || finished_) {
            return;
        }
        // Asks only for what keeps the total at MaxHeadBytes + 1, so head_ never grows beyond 8193
        // bytes.
        const QByteArray more = socket_->read(MaxHeadBytes + 1 - head_.size());
        if (more.isEmpty()) {
            return;
        }
        head_ += more;
        idle_.start(IdleMs);
        const qsizetype end = headEnd(head_);
        // With no end yet, or an end past the limit, it waits for more bytes, unless the limit is
        // already exceeded, in which case it answers 431.
        if (end < 0 || end > MaxHeadBytes) {
            if (head_.size() > MaxHeadBytes) {
                answered_ = true;
                send(plain("431 Request Header Fields Too Large"));
            }
            return;
        }
        // Only the head up to its empty line is answered; any bytes after it are ignored.
        answered_ = true;
        send(server_.answer(head_.left(end)));
    }

    // Sends the answer and closes once it is written; the idle timer bounds the wait.
    void send(const QByteArray& bytes) {
        socket_->write(bytes);
        idle_.start(IdleMs);
        socket_->disconnectFromHost();
    }

    // Runs once, whichever of the idle timer and the disconnected signal comes first. It gives
    // back the active_ slot only for a counted connection.
    void finish() {
        if (finished_) {
            return;
        }
        finished_ = true;
        idle_.stop();
        if (counted_) {
            --server_.active_;
        }
        socket_->abort();
        deleteLater();
    }

    TMetricsServer& server_;
    QTcpSocket* socket_;
    Timer idle_;
    QByteArray head_;
    bool counted_ = false;
    bool answered_ = false;
    bool finished_ = false;
};

TMetricsServer::TMetricsServer(IDiagnosticsSource& source, QObject* parent)
    : QObject(parent), source_(source) {
    connect(&server_, &QTcpServer::newConnection, this, &TMetricsServer::accept);
}

TMetricsServer::~TMetricsServer() = default;

bool TMetricsServer::listen(quint16 port, QString* error) {
    if (!server_.listen(QHostAddress::LocalHost, port)) {
        if (error != nullptr) {
            *error = server_.errorString();
        }
        return false;
    }
    return true;
}

int TMetricsServer::connections() const {
    return active_;
}

void TMetricsServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // The count rises inside the constructor, so a burst of pending sockets sees it grow: with
        // 7 active, the next socket is admitted and any after it get 503.
        new Connection(*this, socket, active_ >= MaxConnections);
    }
}

QByteArray TMetricsServer::answer(const QByteArray& head) const {
    const qsizetype lineEnd = head.indexOf('\n');
    // The request line must be exactly three space-separated words. In "GET /metrics?x=1 HTTP/1.1"
    // the query is dropped, so that request gets 200.
    const QList<QByteArray> parts = head.left(lineEnd).trimmed().split(' ');
    if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.")) {
        return plain("400 Bad Request");
    }
    const QByteArray& method = parts[0];
    QByteArray path = parts[1];
    if (const qsizetype query = path.indexOf('?'); query >= 0) {
        path.truncate(query);
    }
    // The path is checked before the method, so POST /other gives 404 and POST /metrics gives 405.
    if (path != "/metrics") {
        return plain("404 Not Found");
    }
    if (method != "GET" && method != "HEAD") {
        return plain("405 Method Not Allowed", "Allow: GET, HEAD\r\n");
    }
    return response("200 OK", "text/plain; version=0.0.4; charset=utf-8",
                    PrometheusText(source_.siteSnapshots(QString(), true)), method == "GET");
}

// An empty or missing value reads as off without an error, and so does "0". Values that are not
// unsigned numbers up to 65535, such as "-1" or "70000", set error and give 0.
quint16 MetricsPortFromOptions(const QString& optionsFile, QString* error) {
    const IniFile options(optionsFile);
    const QString value =
        options.readString(QStringLiteral("Diagnostics"), QStringLiteral("MetricsPort")).trimmed();
    if (value.isEmpty()) {
        return 0;
    }
    bool ok = false;
    const uint port = value.toUInt(&ok);
    if (!ok || port > 65535) {
        if (error != nullptr) {
            *error = QStringLiteral("[Diagnostics] MetricsPort=%1 is not a port number").arg(value);
        }
        return 0;
    }
    return static_cast<quint16>(port);
}

std::unique_ptr<TMetricsServer> StartMetricsServer(IDiagnosticsSource& source,
                                                   const QString& optionsFile) {
    QString error;
    const quint16 port = MetricsPortFromOptions(optionsFile, &error);
    // The error is checked before the port, since a bad setting and an off setting both give 0.
    if (!error.isEmpty()) {
        qCWarning(lcApp).noquote() << "metrics not served:" << error;
        return nullptr;
    }
    if (port == 0) {
        return nullptr;
    }
    auto server = std::make_unique<TMetricsServer>(source);
    if (!server->listen(port, &error)) {
        qCWarning(lcApp).noquote() << "metrics not served: 127.0.0.1 port" << port << "-" << error;
        return nullptr;
    }
    qCInfo(lcApp).noquote()
        << QStringLiteral("metrics served on http://127.0.0.1:%1/metrics").arg(port);
    return server;
}

} // namespace vnt
