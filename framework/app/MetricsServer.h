#pragma once

#include "Snapshot.h"

#include <QObject>
#include <QString>
#include <QTcpServer>
#include <memory>

namespace vnt {

// The driver's metrics for a monitoring system: GET /metrics on 127.0.0.1 answers the open
// sites' counters, link states and point qualities in the Prometheus text format. Off unless
// [Diagnostics] MetricsPort= of Options.Ini names a port.
//
// It serves scrapers, not the world: loopback only, one request per connection (answered with
// "Connection: close"), a request head of at most 8 KiB, at most 8 connections at once, and a
// connection that stays idle for 5 s (or does not take its answer) is closed. Idle time runs on
// the project clock.
class TMetricsServer : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype MaxHeadBytes = 8 * 1024;
    static constexpr int MaxConnections = 8;
    static constexpr int IdleMs = 5000;

    explicit TMetricsServer(IDiagnosticsSource& source, QObject* parent = nullptr);
    ~TMetricsServer() override;

    // Listens on 127.0.0.1:`port` (0: a free port, for tests). False with the reason.
    bool listen(quint16 port, QString* error);
    quint16 serverPort() const { return server_.serverPort(); }
    bool isListening() const { return server_.isListening(); }
    // Connections open now.
    int connections() const;

    // The answer to one request head (everything up to its empty line), as sent: the status
    // line, the headers and, for a GET, the body.
    QByteArray answer(const QByteArray& head) const;

private:
    class Connection;
    void accept();

    IDiagnosticsSource& source_;
    QTcpServer server_;
    int active_ = 0;
};

// The metrics port of the [Diagnostics] section of the program folder's Options.Ini: 0 when off
// or not a port (a wrong value is reported in `error`).
quint16 MetricsPortFromOptions(const QString& optionsFile, QString* error);

// Starts the endpoint Options.Ini asks for. nullptr when it is off, or when the setting is wrong
// or the port cannot be had: a warning in the log says why, and the driver runs on without it.
std::unique_ptr<TMetricsServer> StartMetricsServer(IDiagnosticsSource& source,
                                                   const QString& optionsFile);

} // namespace vnt
