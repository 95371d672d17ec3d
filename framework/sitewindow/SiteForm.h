#pragma once

#include "Clock.h"
#include "DriverProfile.h"
#include "PointTable.h"
#include "SiteWindowContract.h"
#include "TypeSite.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace vnt {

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
    // Site clock: known while connected in drivers that read it.
    virtual bool SiteTimeKnown() const { return false; }
    virtual qint64 SiteClockOffsetMs() const { return 0; }
    // Driver countdowns run every tick before the command machinery.
    virtual void TickCountdowns() {}
    // Pending-operation handlers.
    virtual void ConnectModemStep();
    virtual void DisconnectStep();
    virtual void ConnectDirectStep();
    // Runs host command `code` (4..18) for one tick. The base runs the DRIVERCOMMAND dispatch
    // for GETDATA and ends everything else with "Command not supported".
    virtual void RunCommand(int code);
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
    // GETPOINTSLIST as a command: POINTn={key}{VALUE=v} for every point of the table that has a
    // value and no hold, in table order, n counting the points returned; `leaveOut` drops more
    // (a driver's stale points). Done.
    void RunGetPointsList(const std::function<bool(const QString& key)>& leaveOut = {});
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
    std::unique_ptr<Timer> stepTimer_;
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
