#pragma once

#include "Clock.h"
#include "Diagnostics.h"
#include "DriverProfile.h"
#include "LinkSupervisor.h"
#include "Logging.h"
#include "PointTable.h"
#include "Snapshot.h"
#include "SiteWindowContract.h"
#include "TypeSite.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

class QCheckBox;
class QLoggingCategory;
class QLabel;
class QVBoxLayout;

namespace vnt {

class TComPort;
class TDiagnosticsPanel;
class TMainForm;
class TVntDeviceDriver;

// The site window: owns the link to one physical site and runs commands for the clients
// attached to it. This base holds the shared state and the machinery every driver's window
// shares: the client list, the command protocol (owner, state, result, timeouts), the lock and
// the Block check box, the points list merge, the DRIVERCOMMAND dispatch and the process tick.
// A driver's window derives from it and fills the hooks (opening its link, the connect and
// disconnect steps, the command handlers, the background poller).
//
// Used as it is, the base window opens at once, keeps the points lists, answers LOCKCLIENT and
// UNLOCKCLIENT and ends every other command failed with "Command not supported".
//
// Everything runs on the main thread; handlers may wait with Delay, during which automation
// calls can enter. The state below and the order of tests in the automation object are what
// keeps a second command from starting meanwhile.
class TSiteForm : public QWidget, public ISiteWindow {
    Q_OBJECT

public:
    TSiteForm(const DriverProfile& profile, TMainForm* mainForm, QWidget* parent = nullptr);
    ~TSiteForm() override;

    // --- Contract towards the automation object --------------------------------------------
    bool ReceivePointsList(TVntDeviceDriver* client, const QVariant& params) override;
    bool StartCommand(TVntDeviceDriver* client, int code, const QVariant& params) override;
    void ClearCommand(TVntDeviceDriver* client) override;
    int GetCommandState(TVntDeviceDriver* client) override;
    bool OpenForClient(TVntDeviceDriver* client) override;
    bool CloseForClient(TVntDeviceDriver* client) override;
    void AttachClient(TVntDeviceDriver* client, const QString& description) override;
    void DetachClient(TVntDeviceDriver* client) override;

    Holder commandOwner() const override { return CommandOwner; }
    bool locked() const override { return Locked; }
    Holder lockOwner() const override { return LockOwner; }
    QString lockReason() const override { return LockReason; }
    QString statusText() const override { return StatusText; }
    QString errorText() const override { return ErrorText; }
    QString errorTextFor(Holder client) const override;
    QVariant resultData() const override { return ResultData; }
    bool busy() const override { return Busy; }
    bool blockChecked() const override { return blockChecked_; }
    void changeRemoteClientCount(int delta) override;
    void changeAlarmPollingCount(int delta) override;

    // --- Shared operations ----------------------------------------------------------------
    virtual void ResetCommand();
    virtual void SetCommandState(int n);
    virtual void SetStatusText(const QString& s);
    virtual void SetErrorText(const QString& s);
    virtual void SetPendingOperation(int code);
    virtual void ClosePort();
    virtual void ReleaseWindow();
    // The window's last work before it is freed, on the whole object with nothing of it on the
    // stack: clients still attached are told it is gone, then the port is closed (which waits).
    virtual void Shutdown();
    // Released: out of the registry, freed as soon as no wait is on the stack.
    bool isReleased() const { return released_; }
    virtual void AssignSite(const TSite& site);
    virtual void UpdateCaption();
    virtual void UpdateClientsLabel();
    bool LockSite(const QString& reason);
    bool UnlockClient();
    void ClearPointTable();
    // The first two brace-delimited fields of a point string: {first}{second}...
    static QPair<QString, QString> SplitPointEntry(const QString& text);

    // Called every 100 ms by the main window's process timer.
    void ProcessTick();

    // --- The link once it is open for the site -----------------------------------------------
    // The link has gone under an open site: every command that needs it fails at once with
    // "Link lost: <reason>", no point is served as current, and a link that CanReopenLink is
    // reopened by itself (ReopenLink) with a growing pause until it is back; then the poller
    // starts again. `reason` names the link and why. A loss already known keeps its reason.
    void ReportLinkLost(const QString& reason);
    bool LinkLost() const;
    // "Link lost: <reason>", empty while the link is up.
    QString LinkLostText() const;
    // What the driver does about a lost link (for the site status), empty while the link is up.
    QString LinkActionText() const;
    // The link may be used: it is up, or the window is reopening it right now (the reopen's own
    // logon and detection use it).
    bool LinkUsable() const;
    const TLinkSupervisor& linkSupervisor() const { return *link_; }

    // --- Diagnostics ------------------------------------------------------------------------
    // The link's counters, state and trace. The driver counts its exchanges and passes every
    // frame through it; the window keeps the state and counts reconnects.
    TSiteDiagnostics& Diagnostics() { return diagnostics_; }
    const TSiteDiagnostics& Diagnostics() const { return diagnostics_; }
    // The link's name for diagnostics ("COM1 (/dev/ttyUSB0)", "telnet 10.0.0.5:23", "UDP
    // 47808"). The base names the site's serial port or telnet address.
    virtual QString LinkName() const;
    // The site as diagnostics show it now, with its points when `withPoints`.
    TSiteSnapshot Snapshot(bool withPoints);
    // Brings the diagnostics' link state up to what the window sees now.
    void ObserveLinkState();
    // A log scope of this site and its link: records logged while it lives carry both. The
    // window opens one around its tick, its steps and the calls of its clients; a driver opens
    // one in the handlers its link calls directly (data arrived, the port closed).
    TLogScope LogScope() const;
    // The window's diagnostics panel below the driver's own fields.
    TDiagnosticsPanel* diagnosticsPanel() const { return diagnosticsPanel_; }

    // Runs the pending operation as soon as the event loop is free, instead of at the next
    // process tick (a command was just accepted, an exchange just ended). With no operation
    // pending and the site not locked, the poller's PollerContinue hook runs instead. At most one
    // run is queued. A run that would enter while a process tick or one of this window's
    // handlers is on the stack is left to the next tick.
    void ScheduleStep();

    // The operator's Block check box: locks every host client out. Ticking it is refused (the
    // box stays clear, the reason in the message panel) while a client's command is running.
    void SetBlock(bool checked);
    // Operator work in the foreground (a tool of the window, the box ticked by hand) takes the
    // site from the clients: every client is answered LOCKED with blockReason(), cannot open or
    // close, and no lock lapses meanwhile. Blocks nest; the last unblock puts back exactly what
    // was in force before the first (a client's lock, its finished result waiting to be
    // collected), less what belonged to clients that left meanwhile. False, with nothing
    // changed, while a client's command is running: its handler owns the line.
    bool BlockForTerminal();
    void UnblockForTerminal();
    int blockDepth() const { return blockDepth_; }

    // --- Shared state (names as every driver uses them) ------------------------------------
    QList<QPair<QString, TVntDeviceDriver*>> ClientList;
    Holder CommandOwner = nullptr;
    int CommandState = 0;
    QString StatusText;
    QString ErrorText;
    QVariant CommandParams;
    QVariant ResultData;
    int PendingOperation = 0;
    int ResultTimeout = 0;
    bool Locked = false;
    QString LockReason;
    Holder LockOwner = nullptr;
    int LockTimeout = 0;
    bool Busy = false;
    bool Connected = false;
    bool OfflineMode = false;
    int RemoteClientCount = 0;
    int AlarmPollingCount = 0;
    int LocalActivity = 0;
    TPointTable PointTable;
    bool PointTableRebuilt = false;
    TSite Site;

    const DriverProfile& profile() const { return profile_; }
    // Ticks since the window was created (for the clock panel and driver countdowns).
    long tickCount() const { return ticks_; }
    QString clockPanelText() const;
    QString clientsLabelText() const;
    QString messagePanelText() const;
    // A command owned by the window itself (Block check box).
    Holder self() const { return this; }
    // Holds the command or lock of a client that went away before it ended.
    Holder departed() const { return &departedToken_; }

    static constexpr int kResultTimeoutTicks = 150;
    static constexpr int kLockTimeoutTicks = 300;

protected:
    // --- Driver hooks ----------------------------------------------------------------------
    // Prepares the port settings before the link is opened.
    virtual void PrepareLink() {}
    // Link openers; on success they set the pending operation that finishes the connection
    // (1 modem, 3 direct). The base opens at once through the direct step.
    virtual bool OpenDirect();
    virtual bool OpenModem();
    virtual bool OpenTapi();
    // After an opener succeeded: arm the '{' trigger, the character notification and the
    // status lights. Failures here are ignored.
    virtual void LinkOpened() {}
    // Whether the link's port is open now.
    virtual bool IsPortOpen() const { return Connected && !OfflineMode; }
    // Closes the port itself (ClosePort wraps it).
    virtual void ClosePortNow() {}
    // Types coded text on the window's port (at `ms` per character, or at once) and passes
    // what went out to the link's counters and trace as line text.
    void TypeOnLine(TComPort* port, const QString& text, int ms = 0);
    // The link name of a window on a serial, RS-485 or modem port: the port's own name with
    // ", RS-485" or ", modem" as the site says.
    QString SerialLinkName(const TComPort* port) const;
    // The one way a window opens its serial, RS-485 or telnet port (set up by the caller): on
    // failure the log (warning, `category`) and the message panel say which device and why.
    bool OpenSitePort(TComPort* port, const QLoggingCategory& category);
    // An opener failed at once: the host gets `hostText` (the one text of its contract), the
    // message panel keeps the reason an opener showed, and the port is closed.
    void FailOpen(const QString& hostText);
    // Whether a lost link is reopened by the window itself: direct links of a site that is up.
    // A modem's call is gone with its line; the next OpenSite dials again.
    virtual bool CanReopenLink() const;
    // Reopens a lost link and brings the site back to where commands and the poller can use it
    // (logon, detection, interface reset). Runs as a handler of the window: nothing else of it
    // runs meanwhile. False with the reason while the link is still not there. The base has no
    // link to reopen.
    virtual bool ReopenLink(QString& why);
    // The work to drop when the link goes (a capture, an exchange in flight); runs before the
    // loss is recorded.
    virtual void LinkLostCleanup() {}
    // Host command `code` needs the link: while it is lost the command fails at once with its
    // reason. The site status, the points lists and DRIVERCOMMAND (whose sub-commands decide)
    // do not.
    virtual bool CommandNeedsLink(int code) const;
    // Site clock: known while connected in drivers that read it.
    virtual bool SiteTimeKnown() const { return false; }
    virtual qint64 SiteClockOffsetMs() const { return 0; }
    // Driver countdowns run every tick before the command machinery.
    virtual void TickCountdowns() {}
    // Pending-operation handlers.
    virtual void ConnectModemStep();
    virtual void DisconnectStep();
    virtual void ConnectDirectStep();
    // Runs host command `code` (4..18) for one tick: nothing while ReadyForCommand says not
    // now; else the window's handler of the code from its command table; without one, GETDATA
    // runs the DRIVERCOMMAND dispatch, SENDPOINTSLIST and GETPOINTSLIST the shared ones, and
    // anything else ends with "Command not supported".
    virtual void RunCommand(int code);
    // The window's command table: one handler per host command it offers, set once by the
    // driver's window when it is built.
    using TCommandHandler = std::function<void()>;
    void SetCommandTable(std::map<int, TCommandHandler> handlers) { commands_ = std::move(handlers); }
    // Whether a command may run now; false leaves it to a later tick (the line is held by an
    // exchange or an operator action that must end first).
    virtual bool ReadyForCommand() { return true; }
    // GETDATA: the DRIVERCOMMAND dispatch through DriverSubCommand.
    void RunDriverCommand();
    // DRIVERCOMMAND sub-commands; each answers true or false. Unknown names fail without text.
    virtual bool DriverSubCommand(const QString& name);
    virtual bool SendCommand();
    virtual bool BackupRestore(const QString& name);
    // The background poller: reset to its first state, or one step.
    virtual void PollerReset() {}
    virtual void PollerStep() {}
    // Continues the poller outside the tick after ScheduleStep (an exchange ended and the next
    // one may start at once). Tick-counted states (pauses) must not advance here.
    virtual void PollerContinue() {}

    // Ends the running handler: results, state 2 or 3 with error text, status empty, pending 0.
    void FinishCommand(bool success, const QString& error = {});
    void FailNotSupported();
    // SENDPOINTSLIST as a command: the command owner's points list is replaced by the POINTn
    // entries of CommandParams and the point table rebuilt; done, or failed when the owner has
    // left meanwhile.
    void RunSendPointsList();
    // GETPOINTSLIST as a command: POINTn={key}{VALUE=v} for every point of the table whose
    // value is current (TPointData::IsCurrent) and that has no hold, in table order, n counting
    // the points returned. Done.
    void RunGetPointsList();
    // GETALARMS of a window that keeps no alarms: an empty list. Done.
    void RunNoAlarms();
    // Shows a text in the message panel without changing StatusText (a reason for the operator).
    void ShowMessageText(const QString& text);
    // Where a driver window puts its own widgets.
    QVBoxLayout* body() const { return body_; }

    // The lock reason clients are told while the window is blocked.
    virtual QString blockReason() const;

    void closeEvent(QCloseEvent* event) override;
    // Texts that grew (a longer status, a filled list) widen the window instead of being cut.
    bool event(QEvent* event) override;

private:
    // An OpenSite or CloseSite that has to wait until the site window is free for its client.
    struct QueuedOperation {
        TVntDeviceDriver* client;
        bool open;
    };
    bool mustWaitTurn(TVntDeviceDriver* client) const;
    // The site is locked by a client other than `client` (not by the Block check box).
    bool lockedByAnother(Holder client) const;
    bool hasQueuedOperation(Holder client) const;
    void startOpen(TVntDeviceDriver* client);
    void startClose(TVntDeviceDriver* client);
    // Starts the next queued open or close when its turn has come.
    void startQueuedIfDue();
    void clearCommandOf(Holder holder);
    void endAtOnce();
    void runPendingOperation();
    void refreshClockPanel();
    void runScheduledStep();

    const DriverProfile& profile_;
    QPointer<TMainForm> mainForm_;
    long ticks_ = 0;
    char departedToken_ = 0;
    bool blockChecked_ = false;
    QLabel* messagePanel_ = nullptr;
    QLabel* clockPanel_ = nullptr;
    QLabel* clientsLabel_ = nullptr;
    QCheckBox* blockBox_ = nullptr;
    QVBoxLayout* body_ = nullptr;
    TDiagnosticsPanel* diagnosticsPanel_ = nullptr;
    std::unique_ptr<Timer> stepTimer_;
    std::unique_ptr<TLinkSupervisor> link_;
    TSiteDiagnostics diagnostics_;
    QString logLinkName_; // LinkName() at the last ObserveLinkState, for log scopes
    std::map<int, TCommandHandler> commands_;
    void linkRestored();
    int handlerDepth_ = 0; // pending-operation handlers of this window on the stack
    QList<QueuedOperation> queued_;
    bool startingQueued_ = false;
    Holder errorOwner_ = nullptr; // whose operation set ErrorText
    bool released_ = false;
    bool shutDown_ = false;

    // What the first block took over, put back by the last unblock.
    struct BlockSaved {
        Holder commandOwner = nullptr;
        int commandState = 0;
        QString statusText;
        QString errorText;
        Holder errorOwner = nullptr;
        QVariant commandParams;
        QVariant resultData;
        int resultTimeout = 0;
        bool locked = false;
        QString lockReason;
        Holder lockOwner = nullptr;
        int lockTimeout = 0;
    };
    BlockSaved blockSaved_;
    int blockDepth_ = 0;
    bool manualBlock_ = false; // one level of blockDepth_ is the box ticked by hand
    void showBlockBox();
};

} // namespace vnt
