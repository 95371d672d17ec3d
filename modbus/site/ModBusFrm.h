#pragma once

#include "ModbusAddress.h"
#include "ModbusFraming.h"
#include "SiteForm.h"

#include <QByteArray>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vnt {

class TComPort;
class THayesModem;
class TStatusLights;
enum class TModemStatus;

// The Modbus site window: a Modbus master (ASCII or RTU framing) on a direct line, an RS-485
// line or a modem, serving the host clients of one site. The main window creates it through the
// driver's factory and ticks it every 100 ms; the clients' commands arrive through the
// site-window base.
//
// It owns its port, modem and status lights. Its work falls into parts kept in their own files:
// the link (ModBusLink.cpp: open, connect, disconnect, reopen), the exchange (ModBusExchange.cpp:
// SendRaw, the capture, the waits and the reply checks), the background scan (ModBusScan.cpp,
// one step per process tick), the host commands (ModBusCommands.cpp) and the widgets
// (ModBusWidgets.cpp: command, response and port groups, the raw-command panel). Framing and
// point addresses are pure (vnt_modbus_protocol).
class TModBusForm : public TSiteForm {
    Q_OBJECT
public:
    TModBusForm(const DriverProfile& profile, TMainForm* mainForm, QWidget* parent = nullptr);
    ~TModBusForm() override;

    modbus::TFraming framing() const {
        return Site.UseRTU ? modbus::TFraming::Rtu : modbus::TFraming::Ascii;
    }
    bool IsOnline() const { return Connected && !OfflineMode; }

    // One request/response exchange for a request given as hexadecimal text of address,
    // function and data. Answers the reply's byte count when it passed the checks (exception
    // replies pass), else 0. Text that is not whole hex pairs sends nothing and answers 0.
    int SendRaw(const QString& hexText);
    // Closes and reopens the port (after a silent attempt): 100 ms pause, baud again, lights.
    void ReopenPort();

    // The raw-command panel's send: waits while a scan exchange is in progress, so the two
    // requests never share one capture, and holds the scan while its own exchange runs.
    int SendFromPanel(const QString& hexText);

    // --- Exchange state (read by tests and the displays) -----------------------------------
    const modbus::Bytes& requestBuffer() const { return request_; }
    const QByteArray& captureBuffer() const { return capture_; }
    int ExceptionCode = 0;
    int ReplyAddress = 0;
    int ReplyFunction = 0;
    modbus::Bytes ReplyData;
    qint64 RxCount = 0;
    bool Dialing = false;

    // --- Scan state --------------------------------------------------------------------------
    int ScanState = 0;
    int ScanIndex = -1;
    int ScanWait = 0;
    int ScanCooldown = 0;
    // True between sending a scan request and judging its reply.
    bool scanExchangeInProgress() const;

    TComPort* port() const { return port_; }
    THayesModem* modem() const { return modem_; }
    // Texts of the displays, for tests and the SITESTATUS lines.
    QString labelText(const QString& objectName) const;

protected:
    // Link.
    bool OpenDirect() override;
    bool OpenModem() override;
    bool OpenTapi() override;
    bool IsPortOpen() const override;
    void ClosePortNow() override;
    bool SiteTimeKnown() const override { return siteTimeKnown_; }
    void ConnectDirectStep() override;
    void ConnectModemStep() override;
    void DisconnectStep() override;
    void SetPendingOperation(int code) override;

    // Commands.
    void RunCommand(int code) override;
    bool SendCommand() override;

    // Scan.
    void PollerReset() override;
    void PollerStep() override;

private:
    // Link.
    bool configureAndOpen();
    void onModemStatus(TModemStatus status);

    // Exchange.
    void onData(const QByteArray& data);
    void startCapture();
    void stopCapture();
    // Sends the request for hex text: builds the frame, keeps the request buffer, refreshes
    // the command display. False when nothing could be sent.
    bool sendRequest(const QString& hexText);
    // Waits `ticks` + 1 process-tick lengths, ending early when `done` holds; answers done().
    bool waitTicks(int ticks, const std::function<bool()>& done);
    bool eofFired() const;
    void armEof();
    void disarmEof();
    // The captured bytes as the reply: ASCII text is decoded in place first.
    bool validateCapture();
    bool captureComplete() const;

    // Scan.
    void scanSuccess();
    void scanFailure();
    void clearFlags(bool fresh, bool selected);
    void StorePointValue(qsizetype index, const QString& text);

    // Commands.
    void commandSiteTime();
    void commandSiteStatus();
    void commandPointVerify();
    void commandSendPointsList();
    void commandGetPointsList();
    void commandPointModify();
    void commandPointGetValue();
    void commandGetTrendData();
    bool readOnce(const QString& address);

    // Widgets.
    void buildWidgets();
    void showRequest();
    void showReply(const modbus::TReplyCheck& check);
    void showPort();
    void showLights();

    TComPort* port_ = nullptr;
    THayesModem* modem_ = nullptr;
    TStatusLights* lights_ = nullptr;
    modbus::Bytes request_;
    QByteArray capture_;
    bool capturing_ = false;
    int eofTrigger_ = 0;
    int modemStep_ = 0;
    bool siteTimeKnown_ = false;
    bool panelExchange_ = false;
    // A command's exchange is running (SendRaw or a single read).
    bool exchangeActive_ = false;

    QLabel* cmdAddLbl_ = nullptr;
    QLabel* cmdFuncLbl_ = nullptr;
    QLabel* cmdDataLbl_ = nullptr;
    QLabel* replyAddLbl_ = nullptr;
    QLabel* replyFuncLabelLbl_ = nullptr;
    QLabel* replyFuncLbl_ = nullptr;
    QLabel* replyDataLbl_ = nullptr;
    QLabel* protocolLbl_ = nullptr;
    QLabel* portLbl_ = nullptr;
    QLabel* baudLbl_ = nullptr;
    QLabel* parityLbl_ = nullptr;
    QLabel* stopBitsLbl_ = nullptr;
    QLabel* lightsLbl_ = nullptr;
    QLineEdit* cmdEdt_ = nullptr;
    QPushButton* sendBtn_ = nullptr;
};

} // namespace vnt
