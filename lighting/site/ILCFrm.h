#pragma once

#include "IlcAddress.h"
#include "IlcProtocol.h"
#include "SiteForm.h"

#include <QByteArray>
#include <QDateTime>
#include <array>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace vnt {

class TComPort;
class THayesModem;
class TModemDialer;
class TStatusLights;
class TStatusLightsWidget;
class TLedMatrix;
enum class TModemStatus;

// One lighting panel as the window knows it (index = panel number - 1).
struct TPanelRecord {
    bool Present = false;
    QString PanelName;
    qint32 InputCount = 0;
    qint32 OutputCount = 0;
    std::array<bool, lighting::kMaxPoints> OutputOn{};
    std::array<bool, lighting::kMaxPoints> InputOn{};
    std::array<bool, lighting::kMaxPoints> InputOff{};
    bool PollInputs = false;
    bool PollOutputs = false;
    qint32 PollFailures = 0;
};

// The lighting site window: up to 64 lighting panels on one serial line (direct, RS-485 or
// modem), serving the host clients of one site. The main window creates it through the
// driver's factory and ticks it every 100 ms.
//
// Its work falls into parts kept in their own files: the link (ILCLink.cpp: open, connect and
// disconnect, the modem, reopening the port), the exchange (ILCExchange.cpp: the receive path
// and capture, the line handshake, PanelExchange, the panel helpers and detection), the
// background poll and the trend store (ILCScan.cpp), the host commands with backup and restore
// (ILCCommands.cpp) and the widgets (ILCWidgets.cpp: the panel view with its LED matrices, the
// raw-command panel, the terminal pane). Frames, checksums and addresses are pure
// (vnt_lighting_protocol).
//
// Who uses the line. A blocking exchange (a command, a trend sample, an operator action) waits
// with events handled; while it runs no other exchange starts: handlers arriving meanwhile
// return and run on a later tick, the poll holds, operator actions are refused. The poll never
// waits inside a step (a pass begins at a tick and each of its steps follows its arrival); a
// handler that starts while a poll pass holds the line first ends that pass (trigger removed,
// capture stopped, line released).
class TILCForm : public TSiteForm {
    Q_OBJECT
public:
    TILCForm(const DriverProfile& profile, TMainForm* mainForm, QWidget* parent = nullptr);
    ~TILCForm() override;

    static constexpr int kCaptureLimit = 64 * 1024;
    static constexpr int kTrendSlots = 96;
    static constexpr int kTrendPanels = 8;

    // Sets the trend store up from the site's trend list first (kept when the list is the one
    // already in use), then opens as every site window does.
    bool OpenForClient(TVntDeviceDriver* client) override;

    bool IsOnline() const { return Connected && !Site.OfflineMode && LinkUsable(); }

    // One request/answer transaction with the line handshake around it: -1 rejected by the
    // panel or the line not obtained; 0 no answer (or one that overflowed the capture); above 0
    // the terminator arrived and the value is the number of bytes captured.
    int PanelExchange(const QString& body, const QByteArray& terminator, bool addChecksum);
    QByteArray CapturedText() const { return capture_; }
    static QString CleanReply(const QByteArray& captured);

    bool TakeLine();
    void ReleaseLine();
    // Closes and reopens the port after a silent line (direct sites only: on a modem site it
    // would end the call).
    void ReopenPort();

    // Panel helpers (i = panel number - 1).
    bool ReadPanelOutputs(int i);
    bool ReadPanelInputs(int i);
    bool SwitchOutput(int i, int k, bool on);
    QString ReadPanelName(int i);
    void DetectPanels();
    void ForgetPanels();

    const TPanelRecord& panel(int i) const { return PanelTable[static_cast<size_t>(i)]; }
    bool PanelsKnown = false;
    // Local time minus panel time in milliseconds, set by SITETIME.
    qint64 PanelTimeOffsetMs = 0;
    qint64 RxCount = 0;

    // Poll state.
    int ScanState = 0;
    int ScanIndex = -1;
    int ScanWait = 0;
    int ScanCooldown = 0;
    // Steps the poll has taken (each call of ScanStep), to show it does not spin.
    qint64 ScanSteps = 0;

    // Trend store.
    int TrendSlot = -1;
    QDateTime NextTrendTime;
    std::array<int, kTrendPanels> TrendPanels{};
    const QDateTime& trendTime(int slot) const { return TrendTimes[static_cast<size_t>(slot)]; }
    void SetupTrends(const QString& list);

    // Backup and restore state.
    bool BackupActive = false;
    int BackupPanel = 0;
    int BackupFrom = 0;
    int BackupTo = 0;
    int BackupCurrent = 0;
    bool RestoreActive = false;
    int RestorePanel = 0;

    TComPort* port() const { return port_; }
    THayesModem* modem() const { return modem_; }

    // --- Operator panel view (also driven by tests) ------------------------------------------
    // Each answers false without touching the line when the panels are in use (a command
    // pending, the site busy or locked, an exchange or a poll pass running).
    bool operatorSelectPanel(int i);
    bool operatorRefresh();
    bool operatorToggleOutput(int k);
    // confirmed: the operator answered Yes to the question (the dialog is asked by the button).
    bool operatorSweep(bool on, bool confirmed);
    bool operatorSend(const QString& body);
    int selectedPanel() const;
    QStringList panelListEntries() const;
    TLedMatrix* outputMatrix() const { return outputMatrix_; }
    TLedMatrix* inputMatrix() const { return inputMatrix_; }
    QString terminalText() const;

    // The port as the integrator knows it: "COM1 (/dev/ttyUSB0)", with ", RS-485" or ", modem"
    // where the line is one.
    QString LinkName() const override;

protected:
    bool OpenDirect() override;
    bool OpenModem() override;
    bool IsPortOpen() const override;
    void ClosePortNow() override;
    bool SiteTimeKnown() const override { return PanelsKnown; }
    qint64 SiteClockOffsetMs() const override { return PanelTimeOffsetMs; }
    void ConnectDirectStep() override;
    void ConnectModemStep() override;
    void DisconnectStep() override;
    void SetPendingOperation(int code) override;
    void TickCountdowns() override;
    void AssignSite(const TSite& site) override;
    void UpdateCaption() override;

    bool ReadyForCommand() override;
    bool DriverSubCommand(const QString& name) override;
    bool SendCommand() override;
    bool BackupRestore(const QString& name) override;

    void PollerReset() override;
    void PollerStep() override;
    void PollerContinue() override;

private:
    // The host commands the window offers (ILCCommands.cpp).
    void setUpCommands();
    // Link.
    bool configureAndOpen();
    void finishConnect();
    void onLinkLost(const QString& reason);
    // The points of panel i (0-based) that a failed inputs or outputs poll leaves unknown.
    void markPanelPointsFailed(int i, bool inputs);
    void LinkLostCleanup() override;
    bool ReopenLink(QString& why) override;

    // Exchange.
    void onData(const QByteArray& data);
    // What arrived, cut into the line's frames for the diagnostics: a frame ends with its line
    // end, or with the ':' of a bracketed frame (the line-free token, a request).
    void traceArrival(const QByteArray& bytes);
    // Hands what arrived of an unfinished frame to the diagnostics as it stands.
    void flushArrival();
    // Types coded text on the port (a connect or logoff string), paced `ms` apart when above 0;
    // what went out is counted and traced as the line's plain text.
    void typeOnLine(const QString& text, int ms = 0);
    // The points of panel i (0-based) whose inputs or outputs poll went unanswered: tried, not
    // yet given up.
    void notePanelPointsTried(int i, bool inputs);
    // The counters of a poll answer given up: a cut answer is a refused frame.
    void countPollTimeout();
    void StartCapture();
    void StopCapture();
    bool send(const QByteArray& bytes);
    // Someone holds the line with a blocking exchange now.
    bool exchangeRunning() const { return exchangeDepth_ > 0; }
    // A handler may start: no blocking exchange runs; a poll pass in progress is ended first.
    bool claimForHandler();

    // Poll and trends.
    // One step of the poll; fromTick: a process tick (what counts ticks counts it).
    void ScanStep(bool fromTick);
    // Steps on until the poll reaches a state that waits: for an arrival, a tick-counted pause
    // or give-up, or a free line.
    void advanceScan(bool fromTick);
    void endPollPass();
    void scanWait();
    void rebuildPollFlags();
    void StorePointValue(qsizetype index, const QString& text);
    void storePanelPoints(int i, bool inputs);
    bool trendDue() const;
    void TakeTrendSample();
    QByteArray trendRecords(int j, lighting::TPointType type, int point) const;
    void checkBackupLock();

    // Commands.
    void commandSiteTime();
    void commandSiteStatus();
    void commandPointVerify();
    void commandPointModify();
    void commandPointGetValue();
    void commandGetSchedule();
    void commandSetSchedule();
    void commandGetTrendData();
    bool backupStart();
    bool backupUpdate();
    bool backupAbort();
    bool restoreStart();
    bool restoreUpdate();
    bool restoreAbort();
    void endBackup();
    void endRestore();

    // Widgets.
    void buildWidgets();
    void FillPanelList();
    void ShowPanelCaptions(int i);
    void ShowPanelLeds(int i);
    bool operatorMayUseLine(QString* why) const;
    // Runs an operator action: refused (false, reason in the message panel) when the panels are
    // in use; otherwise the views are disabled while it runs and the poll and host commands
    // wait for it.
    bool operatorAction(const std::function<void()>& action);
    void enableViews();
    void showLights();
    // The terminal pane: 10 rows of 40 columns without scrollback, as a plain TTY shows what
    // arrives (carriage return to column 1, line feed to a new row, long lines wrapped).
    void appendTerminal(const QByteArray& bytes);
    void onMatrixClicked(int k);

    TComPort* port_ = nullptr;
    THayesModem* modem_ = nullptr;
    TStatusLights* lights_ = nullptr;
    std::array<TPanelRecord, lighting::kMaxPanels> PanelTable{};

    QByteArray capture_;
    // Bytes of a frame still arriving, for the diagnostics.
    QByteArray arrival_;
    // The next panel request is one sent again after no answer or a refused one.
    bool retryNext_ = false;
    bool CaptureActive = false;
    bool captureOverflow_ = false;
    int ackTrigger_ = 0;
    int nakTrigger_ = 0;
    int exchangeDepth_ = 0;
    bool operatorActive_ = false;
    bool pollHoldsLine_ = false;
    // The poll's line request still waiting for its grant (monotonic ms of the request, 0:
    // none), and until when a grant the poll gave up on may still come: no other handshake
    // starts before then, so that grant is never counted for another request.
    qint64 pollRequestMs_ = 0;
    qint64 owedGrantUntilMs_ = 0;
    // The poll gives up on its line request: its grant is owed until kGrantLimitMs after it.
    void owePollGrant();
    // Waits out a grant owed by a poll that gave up (at most until its limit), swallowing it.
    void settleOwedGrant();
    // The latest a grant may come after its line request: as long as the driver goes on asking.
    static constexpr qint64 kGrantLimitMs = 1000;
    TModemDialer* dialer_ = nullptr;
    // The client whose BACKUPSTART or RESTORESTART holds the site lock.
    Holder backupOwner_ = nullptr;
    Holder restoreOwner_ = nullptr;
    QString trendList_;
    bool trendsSetUp_ = false;

    std::array<QDateTime, kTrendSlots> TrendTimes{};
    // Per trend panel and slot: 48 input states (bit 0 on, bit 1 off), 48 output states, and
    // whether both reads of that sample succeeded.
    struct TTrendPanelStore {
        std::array<std::array<quint8, lighting::kMaxPoints>, kTrendSlots> inputs{};
        std::array<std::array<quint8, lighting::kMaxPoints>, kTrendSlots> outputs{};
        std::array<bool, kTrendSlots> valid{};
    };
    std::unique_ptr<std::array<TTrendPanelStore, kTrendPanels>> trends_;

    QComboBox* panelCmb_ = nullptr;
    TLedMatrix* outputMatrix_ = nullptr;
    TLedMatrix* inputMatrix_ = nullptr;
    QPushButton* sweepOnBtn_ = nullptr;
    QPushButton* sweepOffBtn_ = nullptr;
    QPushButton* refreshBtn_ = nullptr;
    QWidget* panelView_ = nullptr;
    QWidget* cmdPanel_ = nullptr;
    QLineEdit* cmdEdt_ = nullptr;
    QPushButton* sendBtn_ = nullptr;
    QPlainTextEdit* terminal_ = nullptr;
    TStatusLightsWidget* lightsView_ = nullptr;
    QStringList terminalRows_{QString()};
    int terminalColumn_ = 0;
    bool terminalDirty_ = false;
};

} // namespace vnt
