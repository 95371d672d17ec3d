#pragma once

#include "LoginThrottle.h"
#include "TelnetCodec.h"
#include "TelnetSettings.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace vnt {
class TComPort;
class Timer;
} // namespace vnt

namespace vnt::andover {

// A site window as the telnet server sees it: a stable id (never reused while the program
// runs), its caption and its serial port.
struct TTelnetSite {
    quint64 Id = 0;
    QString Caption;
    int ComNumber = 0;
    int Baud = 0;
};

// What the server can reach, supplied by the main window so that the server knows nothing of
// site windows. Sites are named by id and looked up again at every use: a window released
// meanwhile is simply not found.
class ITelnetTargets {
public:
    virtual ~ITelnetTargets() = default;
    ITelnetTargets() = default;
    ITelnetTargets(const ITelnetTargets&) = delete;
    ITelnetTargets& operator=(const ITelnetTargets&) = delete;

    // True when serial port n is free for the local pass-through.
    virtual bool ComportFree(int comNumber) = 0;
    // The Andover site window linked on serial port n, if any.
    virtual std::optional<TTelnetSite> SiteOnComport(int comNumber) = 0;
    // The site window of that id, nullopt once it has gone.
    virtual std::optional<TTelnetSite> FindSite(quint64 id) = 0;
    // Sends bytes down the site's panel link as if typed at its terminal. Answers the bytes
    // taken (the rest is offered again once the window reports room with SiteOutputReady), or
    // -1 when the window has gone.
    virtual qint64 WriteToSite(quint64 id, const QByteArray& bytes) = 0;
    // Switches the window's copying of received panel data to the server (MirrorToClient).
    virtual void SetSiteMirror(quint64 id, bool on) = 0;
    // Opens serial port n at that baud rate for the local pass-through; nullptr with *why set
    // when it cannot be opened. OpenLocalComPort does it for real devices.
    virtual std::unique_ptr<TComPort> OpenLocalPort(int comNumber, int baud, QString* why) = 0;
};

// Opens COM n at baud through the port layer; nullptr with the port's reason when it fails.
std::unique_ptr<TComPort> OpenLocalComPort(int comNumber, int baud, QString* why);

// The fixed texts of the telnet dialogue, byte for byte.
namespace telnettext {
QByteArray Banner(); // the lines up to and including "Telnet Password: "
inline constexpr const char* PasswordPrompt = "Telnet Password: ";
inline constexpr const char* AccessGranted = "\r\n\r\n*** Access Granted ***\n\r\r\n";
inline constexpr const char* AccessDenied = "\r\n\r\n*** Access Denied ***\r\n";
inline constexpr const char* SelectConnection = "\r\nSelect Connection:\r\n\r\n";
inline constexpr const char* NoConnections = "\r\nNo Connections Available\r\n\r\n";
inline constexpr const char* SelectBaud = "\r\nSelect Baud Rate:\r\n\r\n";
inline constexpr const char* HostDisconnected = "\r\n\r\n*** Host Disconnected ***\r\n\r\n";
inline constexpr const char* NoLongerAvailable = "\r\nConnection No Longer Available\r\n";
// "\r\nCould Not Open Local Port %d: <reason>\r\n"
QByteArray LocalPortFailed(int comNumber, const QString& reason);
QByteArray ConnectedLocal(int comNumber, int baud);
QByteArray ConnectedSite(const QString& entryText);
} // namespace telnettext

// The driver's telnet server: one remote operator at a time gives the password, picks a site
// window that is linked on a serial port (and then shares its live panel link with the driver
// and the local operator) or a free local serial port and a baud rate (and then talks straight
// through it). The main window owns it, applies the [TelnetServer] settings, supplies the
// targets, hands it the panel data of the site window it mirrors and tells it when a site
// window goes; it shows the state through the status accessors.
//
// Security: the password line must equal the password exactly; a connection gets three tries
// and 60 seconds from connecting to give the right one, whatever it types, then it is closed.
// Wrong passwords are counted per client address and for the whole server (TLoginThrottle):
// past a few, the answer to the next line waits on a timer (the event loop runs on meanwhile,
// and the connection reads nothing more until then), and an address that keeps guessing is
// locked out for a while and its connections refused. Lines about clients that have not logged
// on are written one by one up to kLogLinesPerWindow a minute; past that they are only counted
// and summed up in one line at the end of the minute. A connection may hold at most
// kMaxOutputBeforeLogon bytes waiting to be sent before it has logged on (kMaxOutput after),
// and is closed past that; what it sends is read kReadChunk bytes at a time and only as fast as
// it is used. Neither the password nor what a client types at the prompt is logged. Every byte
// passes in both directions: what the target cannot take yet waits, and the server reads no
// more from the client until it has gone.
class TTelnetServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxPasswordTries = 3;
    static constexpr int kPasswordTimeoutMs = 60000;
    // Longest password line kept; a longer one is a wrong password.
    static constexpr int kMaxPasswordLine = 256;
    // Bytes waiting to be sent to a client before it closes: far more than the dialogue ever
    // sends, and than the panel data a client that reads lets pile up.
    static constexpr qint64 kMaxOutputBeforeLogon = 64 * 1024;
    static constexpr qint64 kMaxOutput = 1024 * 1024;
    // Log lines about clients that have not logged on, written one by one in a window.
    static constexpr int kLogLinesPerWindow = 10;
    static constexpr int kLogWindowMs = 60000;
    // Baud rates of the baud menu, keys "1".."9".
    static constexpr int kBaudRates[9] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

    explicit TTelnetServer(ITelnetTargets* targets, QObject* parent = nullptr);
    ~TTelnetServer() override;
    TTelnetServer(const TTelnetServer&) = delete;
    TTelnetServer& operator=(const TTelnetServer&) = delete;

    // Takes new settings (start-up, after the options change). While a client is connected the
    // listening socket is left as it is and the settings are applied when the client goes.
    // False when the server should listen and could not (ListenError() says why).
    bool ApplySettings(const TTelnetServerSettings& settings);
    const TTelnetServerSettings& Settings() const { return settings_; }
    bool Listening() const;
    // The port listened on (the one chosen by the system for "0").
    quint16 ServerPort() const;
    QString ListenError() const { return listenError_; }

    // A site window is being released: a client attached to it is disconnected.
    void TargetGone(quint64 siteId);
    // Received panel data of a site window whose mirror is on; goes to the client when that
    // window is the target, whatever the size.
    void MirrorToClient(quint64 siteId, const QByteArray& bytes);
    // The site window's port has room again (bytes held back are offered again at once).
    void SiteOutputReady(quint64 siteId);

    // ---- State for the status panel ------------------------------------------------------
    // True when a connection is open (at the password prompt or after).
    bool HasClient() const;
    // A client passed the password and is choosing or using a connection.
    bool ClientActive() const { return clientActive_; }
    // The client's address, "<None>" without an active client.
    QString ClientAddress() const;
    // The COM number and baud rate of the target's port, 0 and 0 without a target.
    int TargetComNumber() const;
    int TargetBaud() const;
    bool HasTarget() const { return target_ != Target::None; }
    // The panel's texts: "Telnet Server Active" / "Telnet Server Inactive", "Client: " +
    // address, "COM%d : %d" / "Port Closed"; shown only when StatusVisible().
    QString StatusText() const;
    QString ClientText() const;
    QString PortText() const;
    bool StatusVisible() const { return settings_.Enabled; }

    // The wrong passwords counted so far (status and tests).
    const TLoginThrottle& Throttle() const { return throttle_; }

signals:
    // Anything the status panel shows has changed.
    void StatusChanged();
    // Bytes from and to the client (the status lights).
    void ClientDataReceived(qint64 bytes);
    void ClientDataSent(qint64 bytes);

private:
    // Checking: a password line waits for its answer (TLoginThrottle).
    enum class Stage { None, Password, Checking, Menu, NoConnections, Baud, Connected, Closing };
    // What the log sums up when it leaves lines out.
    enum class Noise { Connection, WrongPassword, Refused, Other };
    enum class Target { None, Local, Site };
    struct Connection {
        bool local = false;
        int comNumber = 0;
        quint64 siteId = 0;
        QString text;
    };

    void Listen();
    void OnNewConnection();
    void OnClientReadyRead();
    void OnClientGone();
    void PumpClientInput();
    void HandleClientData(const QByteArray& data);
    void HandlePasswordBytes(const QByteArray& data);
    void PasswordLine();
    void AnswerPassword();
    void UpgradeStoredPassword(const QByteArray& line);
    // False (and the client closed) when it holds more output than it may.
    bool OutputWithinLimit();
    // Whether a line about a client that has not logged on may be written now; counted for the
    // summary when not.
    bool LogNoise(Noise kind, const QString& address);
    void WriteLogSummary();
    void ShowMenu();
    void HandleMenu(const QByteArray& data);
    void HandleBaud(const QByteArray& data);
    void Pick(const Connection& entry);
    void ConnectLocal(int baud);
    void FlushToTarget();
    void OnLocalData(const QByteArray& data);
    void SendRaw(const QByteArray& bytes);
    void SendData(const QByteArray& bytes);
    // Ends the client's session: the text (when sendText and the client is still there),
    // the target released, the connection closed.
    void EndClient(bool sendText, const char* why);
    void ReleaseLocalPort();

    ITelnetTargets* targets_;
    TTelnetServerSettings settings_;
    bool applyPending_ = false;
    QTcpServer* server_ = nullptr;
    QString listenError_;

    QPointer<QTcpSocket> client_;
    QString clientAddress_;
    TTelnetCodec codec_{TTelnetCodec::Options::RefuseAll};
    Stage stage_ = Stage::None;
    bool clientActive_ = false;
    // The client gave the right password (until it goes).
    bool loggedOn_ = false;
    // EndClient drops the connection with whatever waits to be sent.
    bool abortOnEnd_ = false;
    bool disconnecting_ = false;
    bool pumping_ = false;
    // Password prompt.
    QByteArray line_;
    bool lineTooLong_ = false;
    bool afterCr_ = false;
    int tries_ = 0;
    std::unique_ptr<Timer> passwordTimer_;
    // A password line waiting for its answer, and what the client sent after it.
    QByteArray pendingLine_;
    bool pendingTooLong_ = false;
    QByteArray heldInput_;
    std::unique_ptr<Timer> answerTimer_;
    TLoginThrottle throttle_;
    // The log's window: lines written in it, and what was left out.
    std::unique_ptr<Timer> logWindowTimer_;
    int logLines_ = 0;
    int leftOut_[4] = {0, 0, 0, 0};
    QStringList leftOutAddresses_;
    bool leftOutMoreAddresses_ = false;
    // Menus.
    QList<Connection> connections_;
    int chosenCom_ = 0;
    // Target.
    Target target_ = Target::None;
    quint64 siteId_ = 0;
    TTelnetSite site_;
    QPointer<TComPort> local_;
    int localBaud_ = 0;
    // Client bytes the target has not taken yet.
    QByteArray toTarget_;
    std::unique_ptr<Timer> retryTimer_;
};

} // namespace vnt::andover
