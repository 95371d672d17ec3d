#pragma once

#include "Clock.h"
#include "SimLonNetwork.h"

#include <QObject>
#include <QString>
#include <deque>
#include <memory>

class QSocketNotifier;

// The simulated network on the socket the driver's socket backend connects to: a listening
// SOCK_SEQPACKET socket at <folder>/<device name>, one datagram per frame. One driver at a time:
// a new connection replaces the one before, and a driver closing its end leaves the server
// listening for the next. Answers go out `delayMs` after the frame that caused them; a file block
// nobody acknowledges is sent again after `resendMs`; with the flood fault, unsolicited frames
// keep coming while a driver is connected.
namespace vnt::sim {

class TSimLonSocketServer final : public QObject {
    Q_OBJECT
public:
    TSimLonSocketServer(TSimLonNetwork& network, QString socketPath, QObject* parent = nullptr);
    ~TSimLonSocketServer() override;

    // Creates the folder (private to the user) when missing, replaces a stale socket file (one
    // nobody listens on; a live one is refused) and listens.
    bool Listen(QString* error);
    const QString& SocketPath() const { return path_; }

    int DelayMs = 0;
    int ResendMs = 300;
    // Flood frames sent every FloodIntervalMs while a driver is connected.
    int FloodIntervalMs = 5;
    int FloodBurst = 4;

    // What happened.
    int Connections = 0;
    int FramesReceived = 0;
    int FramesSent = 0;
    int FramesDropped = 0; // the driver's queue was full
    bool Connected() const { return conn_ >= 0; }

private:
    struct Outgoing {
        Bytes frame;
        long long due = 0;
    };
    void onAccept();
    void onReadable();
    void dropConnection();
    void collect(long long due);
    void sendDue();
    void schedule();
    // `activity`: the frame belongs to the conversation (flood frames do not).
    void send(const Bytes& frame, bool activity = true);

    TSimLonNetwork& network_;
    QString path_;
    int listen_ = -1;
    int conn_ = -1;
    std::unique_ptr<QSocketNotifier> listenNotifier_;
    std::unique_ptr<QSocketNotifier> connNotifier_;
    std::deque<Outgoing> outbox_;
    Timer sendTimer_;
    Timer floodTimer_;
    Timer resendTimer_;
    long long lastActivity_ = 0;
};

} // namespace vnt::sim
