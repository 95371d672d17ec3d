#pragma once

#include "ModelessMessage.h"
#include "OperatorConnection.h"
#include "OperatorSettings.h"
#include "TelnetSettings.h"

#include <QLabel>
#include <QObject>
#include <QMenu>
#include <QPointer>
#include <QToolBar>
#include <QString>
#include <array>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QToolBar;

namespace vnt {
class TAndoverForm;
class TMainForm;
class TSite;
class TSiteDatabase;
class TSiteForm;
class TVntDeviceDriver;
class Timer;
} // namespace vnt

namespace vnt::andover {

class TAndoverTelnetTargets;
class TTelnetServer;

namespace text {
inline const QString OperatorConnectFailed = QStringLiteral("Could not connect to %1.");
inline const QString TryOtherBaudRates =
    QStringLiteral("Could not log on to panel. Do you want to try different baud rates?");
// ReadingSiteTime is in AndoverStrings.h (shared with the site window's tools).
inline const QString RemoteClientsStillConnected =
    QStringLiteral("One or more remote clients are still connected.\rDo you wish to break this "
                   "connection when the remote client disconnects?");
inline const QString MacroSaveFailed = QStringLiteral("Could not save the keyboard macros of %1.");
inline const QString SiteWindowClosing =
    QStringLiteral("%1 is being closed.\rConnect again once its window has gone.");
inline const QString SiteHasNoComport =
    QStringLiteral("%1 has no COM port.\rChoose its port with Edit in the Site Database.");
inline const QString ComportHeldBySite = QStringLiteral("COM%1 is in use by the site %2.");
} // namespace text

// The operator's part of the Andover driver's main window: the site list and its windows, the
// operator's own connections to sites, the options and keyboard macros, the shared printer
// log and the telnet server (its [TelnetServer] settings, its status panel in the main window's
// status bar, and the site windows it reaches through the TOperatorSettings hooks). It lives as
// long as the main window's event loop.
//
// An operator connection is an automation object of the driver created in-process and kept in
// the site's server slot; it opens the site exactly as a host does (LOCALCLIENT=TRUE), so the
// site window it gets is shared with every host client of the same site. Every wait here pumps
// events: the objects and windows are looked up again after each one, never kept across it.
class TAndoverOperator : public QObject {
    Q_OBJECT
public:
    static constexpr int kSlots = 32;
    // Ticks of 100 ms after the main window was first shown before the automatic connection.
    static constexpr int kAutoConnectTicks = 20;

    TAndoverOperator(TMainForm& mainForm, TSiteDatabase& sites, TOperatorSettings& settings);
    ~TAndoverOperator() override;

    // --- Connections ---------------------------------------------------------------------------
    // Opens an operator connection to the site (a copy of the record is taken first) and waits
    // until the driver has finished connecting, showing its progress. A connection that did not
    // come up is reported and its slot freed. Answers the connection's site window, or nullptr.
    TAndoverForm* ConnectOperator(const TSite& site);
    // The site list's Connect: brings an open window of that site to the front, else connects -
    // posted, so the list window has closed first.
    void RequestConnect(const TSite& site);
    // Disconnect (Alt+D) on the active site window.
    void DisconnectActive();
    // The automation object in a slot, or nullptr.
    TVntDeviceDriver* Connection(int slot) const;
    // The slot whose connection is attached to `window`, or -1.
    int SlotOf(const TSiteForm* window) const;
    int ConnectionCount() const;

    // --- The operator's windows ----------------------------------------------------------------
    // The site list (Alt+C): connect, new, edit, delete.
    void ShowSiteDatabase();
    // The keyboard macro editor (Alt+M); the active Andover window's own set is offered and the
    // window is blocked for the editor's time.
    void EditMacros();
    // The options dialog (Alt+O).
    void EditOptions();
    // Alt+Q.
    void ShowKeystrokeReference();
    // Saves a site window's own macro set into its site file and the site list: the stored
    // record is read, its macros replaced and saved, so nothing else of it changes.
    bool SaveSiteMacros(TAndoverForm& window, const TKeyboardMacroSet& set);

    // --- Settings ------------------------------------------------------------------------------
    // Terminal look and macro bars of every Andover site window from the settings.
    void ApplyTerminalLook();
    void RefreshMacroBars();
    void ApplyHints();
    // One use of the printer log for a window (TOperatorSettings::OpenPrinterLog).
    bool OpenPrinterLog();

    // --- Telnet server -------------------------------------------------------------------------
    // The [TelnetServer] settings in use (read at start-up, changed by the options dialog).
    const TTelnetServerSettings& telnetSettings() const { return telnetSettings_; }
    // Takes new settings: saved to Options.Ini when they differ from the ones in use, then
    // applied (the server takes them once no client is connected). False when they could not be
    // saved; they are applied all the same.
    bool SetTelnetSettings(const TTelnetServerSettings& settings);
    // Hands the settings in use to the server again and refreshes the status panel.
    void ApplyTelnetSettings();
    TTelnetServer* telnetServer() const { return telnet_.get(); }
    TAndoverTelnetTargets* telnetTargets() const { return telnetTargets_.get(); }
    // The status panel's parts (TelnetStatusPnl, TelnetClientPnl, TelnetPortPnl).
    QLabel* telnetStatusPanel() const { return telnetStatusPnl_; }
    QLabel* telnetClientPanel() const { return telnetClientPnl_; }
    QLabel* telnetPortPanel() const { return telnetPortPnl_; }

    // Questions the operator is asked (Yes answers true); replaceable for tests.
    std::function<bool(const QString& text)> ask;
    // The errors the operator's connections report (an error box unless replaced).
    std::function<void(const QString& text)> tellError;
    // Whether Ctrl is held when the automatic connection is due; the keyboard's state when unset.
    std::function<bool()> ctrlHeldNow;
    // The wait box shown while a connection opens or closes; tests look at its texts.
    TModelessMessage* waitBox() const { return waitBox_.data(); }

signals:
    // A connection ended its waits (connected or not); for tests and the screenshots.
    void connectFinished(int slot, bool connected);

public:
    // Whether the operator's functions may run now: no operator wait of ours is in progress and
    // the process timer's pass (with a site window's handler waiting inside it) is not on the
    // stack. A function asked for meanwhile runs as soon as that is over: run nested, it would
    // wait for a handler that cannot go on until it returns.
    bool IsFree() const;
    int deferredCount() const { return static_cast<int>(deferred_.size()); }

private:
    // Runs `action` now when free, else queues it for the first free moment.
    bool deferUnlessFree(std::function<void()> action);
    void runDeferred();
    void buildActions();
    // The Variable Watch and History Pages of the site windows.
    void installToolHooks();
    void startTelnetServer();
    void stopTelnetServer();
    void refreshTelnetStatus();
    void placeMainWindow();
    void startAutoConnect();
    void autoConnectTick();
    // Polls COMMANDSTATUS of the slot's connection until its command ended; the wait box shows
    // the driver's texts. Gives up when the connection goes away meanwhile.
    TCommandStatusPoll::Outcome pollSlot(int slot, TVntDeviceDriver* driver);
    void showWaitBox(const QString& caption, const QString& text, bool cancel);
    void closeWaitBox();
    void freeSlot(int slot);
    // Runs SITETIME through the slot's connection once, so the window learns the panel's clock.
    void readSiteTime(int slot, TVntDeviceDriver* driver);
    TAndoverForm* windowOf(const TVntDeviceDriver* driver) const;
    // Why a connection to the site cannot open its own line (empty: it can).
    QString lineRefusal(const TSite& site) const;
    // A site a host created is listed with its description only; the site file has what the
    // host opened it with. Fills a record that names no COM port from it (and the listed one).
    void completeFromSiteFile(TSite& site);

    TMainForm& mainForm_;
    TSiteDatabase& sites_;
    std::unique_ptr<class TSiteDatabaseActions> siteActions_;
    TOperatorSettings& settings_;
    std::array<std::unique_ptr<TVntDeviceDriver>, kSlots> slots_;
    QPointer<TModelessMessage> waitBox_;
    std::unique_ptr<vnt::Timer> autoConnectTimer_;
    int autoConnectCount_ = 0;
    int busy_ = 0; // operator waits of ours on the stack
    QList<std::function<void()>> deferred_;
    std::unique_ptr<vnt::Timer> deferredTimer_;
    bool autoConnectStarted_ = false;
    QList<QAction*> frameActions_;
    QPointer<QMenu> windowMenu_;
    QPointer<QToolBar> toolBar_;
    // Telnet server: the targets outlive the server, which lets go of them when it goes.
    TTelnetServerSettings telnetSettings_;
    std::unique_ptr<TAndoverTelnetTargets> telnetTargets_;
    std::unique_ptr<TTelnetServer> telnet_;
    QPointer<QLabel> telnetStatusPnl_;
    QPointer<QLabel> telnetClientPnl_;
    QPointer<QLabel> telnetPortPnl_;
};

} // namespace vnt::andover
