#pragma once

#include "ModbusAddress.h"
#include "ModbusCapture.h"
#include "ModbusFraming.h"
#include "SiteForm.h"

#include <QByteArray>
#include <QHash>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vnt {

class TComPort;
class THayesModem;
class TModemDialer;
class TStatusLights;
class TStatusLightsWidget;
class Timer;
enum class TModemStatus;

// The Modbus site window: a Modbus master (ASCII or RTU framing) on a direct line, an RS-485
// line or a modem, serving the host clients of one site. The main window creates it through the
// driver's factory and ticks it every 100 ms; the clients' commands arrive through the
// site-window base.
//
// It owns its port, modem and status lights. Its work falls into parts kept in their own files:
// the link (ModBusLink.cpp: open, connect, disconnect, reopen, a device that vanishes), the
// exchange (ModBusExchange.cpp: SendRaw, the capture with the line's echo taken out, the waits,
// the reply checks, the line's rest times), the background scan (ModBusScan.cpp), the host
// commands (ModBusCommands.cpp) and the widgets (ModBusWidgets.cpp: command, response and port
// groups, the raw-command panel). Framing, the echo rule and point addresses are pure
// (vnt_modbus_protocol).
//
// The line's rest times. A request that got no whole reply may still be answered late: a
// different request goes out only kSettleMs after the wait for it was given up, so that a late
// answer lands while nothing listens and is dropped (the same request again, as SendRaw's next
// attempt, may take it: it answers that request). Everything received before a request goes
// out is discarded. Between the end of one exchange and the next request the line also keeps a
// minimum gap: the Modbus inter-frame silence of 3.5 characters in RTU at the site's baud rate,
// nothing in ASCII, or what [ModBus] MinExchangeGapMs of Options.Ini says
// (MinExchangeGapMs.<site description> for one site). These are waits on the clock, never
// blocking sleeps.
class TModBusForm : public TSiteForm {
    Q_OBJECT
public:
    TModBusForm(const DriverProfile& profile, TMainForm* mainForm, QWidget* parent = nullptr);
    ~TModBusForm() override;

    modbus::TFraming framing() const {
        return Site.UseRTU ? modbus::TFraming::Rtu : modbus::TFraming::Ascii;
    }
    // Connected, not offline, and the port has not gone away under the site.
    bool IsOnline() const { return Connected && !OfflineMode && LinkUsable(); }

    // One request/response exchange for a request given as hexadecimal text of address,
    // function and data. Answers the reply's byte count when it passed the checks (exception
    // replies pass), else 0. Text that is not whole hex pairs sends nothing and answers 0.
    int SendRaw(const QString& hexText);
    // Closes and reopens the port (after a silent attempt): 100 ms pause, baud again, lights.
    // Direct sites only: on a modem site closing the port would drop DTR and end the call.
    void ReopenPort();

    // The raw-command panel's send: waits while a scan exchange is in progress, so the two
    // requests never share one capture, and holds the scan while its own exchange runs.
    int SendFromPanel(const QString& hexText);

    // --- Exchange state (read by tests and the displays) -----------------------------------
    const modbus::Bytes& requestBuffer() const { return request_; }
    // The last reply as kept: RTU bytes (CRC included), or the decoded ASCII bytes (LRC
    // included); the line's echo of the request is never part of it.
    const QByteArray& captureBuffer() const { return capture_; }
    // The last reply as text: ASCII the frame's own hex digits after ':' (LRC included, CR LF
    // removed); RTU the bytes as upper-case hex pairs (CRC included).
    const QString& replyText() const { return replyText_; }
    int ExceptionCode = 0;
    int ReplyAddress = 0;
    int ReplyFunction = 0;
    modbus::Bytes ReplyData;
    qint64 RxCount = 0;
    // What the line does with requests, as learnt so far.
    modbus::TLineEcho lineEcho() const { return lineEcho_; }
    // The minimum gap between exchanges in use (ms), set when the link opens.
    int minExchangeGapMs() const { return minGapMs_; }
    // After a request went unanswered, the line stays reserved this long for a late answer
    // before a different request may go out.
    static constexpr int kSettleMs = 1000;


    // --- Scan state --------------------------------------------------------------------------
    int ScanState = 0;
    int ScanIndex = -1;
    int ScanWait = 0;
    int ScanCooldown = 0;
    // True between sending a scan request and judging its reply.
    bool scanExchangeInProgress() const;
    // A point that failed three reads in a row is read again once every kRetryMs; while its
    // reads fail its last value is stale and GETPOINTSLIST leaves it out.
    static constexpr int kRetryMs = 60000;
    bool IsStale(const QString& key) const;
    // Point-table entries the scan has looked at so far: one for each point it considers when
    // choosing the next one, the whole table (or every stale mark) for each pass over it. A pass
    // belongs to the end of a round or to a new list, never to one exchange.
    std::uint64_t scanEntriesLooked() const { return scanEntriesLooked_; }

    TComPort* port() const { return port_; }
    THayesModem* modem() const { return modem_; }
    // Texts of the displays, for tests and the SITESTATUS lines.
    QString labelText(const QString& objectName) const;

    // The port as the integrator knows it: "COM1 (/dev/ttyUSB0)", with ", RS-485" or ", modem"
    // where the line is one.
    QString LinkName() const override;

protected:
    // Link.
    bool OpenDirect() override;
    bool OpenModem() override;
    bool IsPortOpen() const override;
    void ClosePortNow() override;
    bool SiteTimeKnown() const override { return siteTimeKnown_; }
    void ConnectDirectStep() override;
    void ConnectModemStep() override;
    void DisconnectStep() override;
    void SetPendingOperation(int code) override;
    // While the link is lost the message panel says so whenever no progress text is shown.
    void SetStatusText(const QString& s) override;

    // Commands.
    bool ReadyForCommand() override;
    bool SendCommand() override;

    // Scan.
    void PollerReset() override;
    void PollerStep() override;
    void PollerContinue() override;

private:
    // The host commands the window offers (ModBusCommands.cpp).
    void setUpCommands();
    // Link.
    bool configureAndOpen();
    void onLinkLost(const QString& reason);
    // The port is gone (`what` names the device and says why): SITESTATUS and the panel say
    // so, a direct site reopens it by itself.
    void markLinkLost(const QString& what);
    void LinkLostCleanup() override;
    bool ReopenLink(QString& why) override;
    void readExchangeOptions();
    // The message panel shows text without changing StatusText (the host's progress text).
    void showPanelMessage(const QString& text);
    // Types coded text on the port (a connect or logoff string), paced `ms` apart when above 0;
    // what went out is counted and traced as the line's plain text.
    void typeOnLine(const QString& text, int ms = 0);

    // Exchange.
    void onData(const QByteArray& data);
    // Sends the request for hex text: builds the frame, keeps the request buffer, refreshes the
    // command display, discards what came in before and starts the capture. False when nothing
    // could be built.
    // `retry`: the same request again after its last attempt failed.
    bool sendRequest(const QString& hexText, bool retry = false);
    // Ends the capture: the echo rule settles, the line's echo behaviour is learnt.
    void finishCapture();
    // Records how the exchange ended: an exchange that did not end with a whole reply keeps the
    // line reserved for a late answer (kSettleMs from now). A request that got no answer counts
    // as timed out, unless `abandoned` (the port closed, the link went, the list changed).
    void endExchange(bool wholeReply, bool abandoned = false);
    // What came in during the capture, into the diagnostics: the line's echo and the reply as
    // frames of their own.
    void traceCapture();
    // The reply judged by validateCapture, counted as an answer or a refused frame.
    void countReply(const modbus::TReplyCheck& check);
    // Milliseconds until the line may take the request for `hexText` (late-answer reserve,
    // gap).
    qint64 msUntilLineFree(const QString& hexText) const;
    // Waits (events handled, on the clock) until the line may take that request.
    void waitLineFree(const QString& hexText);
    // Waits `ticks` + 1 process-tick lengths, ending early when `done` holds; answers done().
    bool waitTicks(int ticks, const std::function<bool()>& done);
    // The captured reply judged: ASCII text is decoded first; reply fields and display set.
    bool validateCapture();
    // Whether the reply is whole; takes in first what the port holds back below its read
    // threshold, so every check of the wait sees every byte that came.
    bool captureComplete();
    // The least number of bytes still to come before the reply can be whole (RTU; 0 for ASCII,
    // where every byte is taken as it comes): the port's read threshold during a capture.
    int replyBytesDue() const;

    // Scan.
    bool scanPrologue();
    void advanceScan();
    void scanWaitTick();
    void judgeScanReply();
    void continueScanAfterReply();
    void wakeScanIn(qint64 ms);
    void scanSuccess();
    void scanFailure();
    void clearFresh();
    void StorePointValue(qsizetype index, const QString& text);

    // Commands.
    void commandSiteTime();
    void commandSiteStatus();
    void commandPointVerify();
    void commandPointModify();
    void commandPointGetValue();
    void commandGetTrendData();
    bool readOnce(const QString& address);

    // Widgets.
    void buildWidgets();
    void showRequest();
    void showReply(const modbus::TReplyCheck& check);
    bool deferExchangeDisplay() const;
    // Shows what of the scan's last exchange is not shown yet.
    void refreshExchangeDisplay() const;
    void applyRequestDisplay() const;
    void applyReplyDisplay(const modbus::TReplyCheck& check) const;
    void showReplyCaption(bool error) const;
    void showPort();
    void showLights();

    TComPort* port_ = nullptr;
    THayesModem* modem_ = nullptr;
    TStatusLights* lights_ = nullptr;
    modbus::Bytes request_;
    std::string wire_;
    modbus::TReplyCapture reply_;
    // What was received during the capture and is not in the trace yet; the echo is traced on
    // its arrival.
    std::string rxRaw_;
    bool echoTraced_ = false;
    // The request on the line has not been counted as answered or timed out yet; its reply was
    // judged (validateCapture) and taken as an answer.
    bool requestOut_ = false;
    bool replyJudged_ = false;
    bool answered_ = false;
    QByteArray capture_;
    QString replyText_;
    bool capturing_ = false;
    // captureComplete() is taking in held-back bytes: the caller judges the reply.
    bool draining_ = false;
    modbus::TLineEcho lineEcho_ = modbus::TLineEcho::Unknown;
    qint64 settleUntilMs_ = 0;
    std::string settleWire_; // the request whose late answer the line waits out
    qint64 lastLineMs_ = 0; // last byte sent or received, or the end of the last exchange
    int minGapMs_ = 0;
    TModemDialer* dialer_ = nullptr;
    bool siteTimeKnown_ = false;
    bool panelExchange_ = false;
    // A command's exchange is running (SendRaw or a single read).
    bool exchangeActive_ = false;
    // Wakes the scan when the line's rest time before its next request is over.
    std::unique_ptr<Timer> scanTimer_;
    std::size_t scanSeen_ = 0; // bytes received when the scan last looked
    std::uint64_t scanEntriesLooked_ = 0;
    struct TPointScan {
        qint64 retryAtMs = 0;
        bool stale = false;
    };
    QHash<QString, TPointScan> pointScan_;

    // The scan's last exchange, still to be shown (at the next process tick or when a display
    // is read).
    mutable bool requestDisplayDue_ = false;
    mutable std::optional<modbus::TReplyCheck> replyDisplayDue_;
    mutable bool errorCaptionShown_ = false;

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
    TStatusLightsWidget* lightsView_ = nullptr;
    QLineEdit* cmdEdt_ = nullptr;
    QPushButton* sendBtn_ = nullptr;
};

} // namespace vnt
