#pragma once

#include "PortDevice.h"
#include "TelnetCodec.h"

#include <QPointer>

class QTcpSocket;

namespace vnt {

// A telnet link: a TCP connection to a terminal server (client side), or a client accepted by
// the driver's own telnet server (server side). Option negotiation is answered and removed from
// the received bytes; 0xFF is doubled on sending. There are no modem lines: all read as off.
class TTelnetDevice final : public TPortDevice {
    Q_OBJECT
public:
    // Client side; open() connects and waits on the clock, at most timeoutMs.
    TTelnetDevice(QString host, quint16 port, int timeoutMs, QObject* parent = nullptr);
    // Server side: takes over a connected socket.
    explicit TTelnetDevice(QTcpSocket* accepted, QObject* parent = nullptr);
    ~TTelnetDevice() override;

    // "23" or a service name ("telnet") to a port number; 0 when it is neither.
    static quint16 PortNumber(const QString& text);

    bool open(QString* error) override;
    void close() override;
    bool isOpen() const override;
    QString openFailure() const override { return failure_; }
    QString describe() const override;
    bool applySettings(const TPortSettings& settings, QString* error) override;
    TPortSettings readBack() const override { return settings_; }
    qint64 write(const char* data, qint64 size) override;
    qint64 pendingOutput() const override;
    void flushOutput() override {}

private:
    void wire();
    void onReadyRead();
    // Lets go of the socket: nothing of this device touches it again. It is deleted from the
    // event loop, never at once: it may be in the middle of emitting (its disconnected()
    // signal is what ends a link), and it must not go with this device either, which may be
    // deleted within that emission.
    void dropSocket();

    QString host_;
    quint16 port_ = 0;
    int timeoutMs_ = 10000;
    QPointer<QTcpSocket> socket_;
    TTelnetCodec codec_;
    TPortSettings settings_;
    QString failure_;
    QString peer_;
    bool lost_ = false;
};

} // namespace vnt
