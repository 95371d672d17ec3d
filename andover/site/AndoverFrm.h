#pragma once

#include "AndoverText.h"
#include "SiteForm.h"
#include "TerminalScreen.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>

class QAction;
class QKeyEvent;
class QLabel;
class QResizeEvent;
class QMenu;

namespace vnt::andover {
struct TOperatorSettings;
class TCommandRecall;
class TTerminalKeyMap;
class TTerminalWidget;
struct TTermProps;
} // namespace vnt::andover

namespace vnt {

class THayesModem;
class TModemDialer;
class TStatusLights;
class TStatusLightsWidget;
class Timer;

// The Andover site window: one panel reached through its VT100 terminal on a serial line, a
// modem or telnet. Andover panels have no machine protocol on this link: every host command is
// typed into the panel's command line as an operator would type it, and the answer is read
// back off the emulated screen (andover::TTerminalScreen) and from text matches on the receive
// stream (the port's data triggers).
//
// This base holds what the two panel dialects share, in its own files: the link
// (AndoverLink.cpp: open, connect and disconnect, modem, logon around the dialect's keys), the
// session (AndoverSession.cpp: typing, the waits on the receive stream, screen reading, the
// receive path with the alarm capture), the point table, alarms, lock and DRIVERCOMMAND family
// (AndoverPoints.cpp), and the operator's terminal on the panel (AndoverTerminal.cpp: keys,
// macros, recall, copy and paste, capture file, daily log, printer log, baud search). A dialect
// (TInfinityForm) supplies the key sequences, the panel commands of each host command and the
// background scan.
//
// Waits pump events: a host can release the window or close the site during any of them. Every
// wait answers false once the window is released or the link is down, so a handler unwinds
// without touching the line again; the window itself stays alive until no wait is on the stack.
class TAndoverForm : public TSiteForm {
    Q_OBJECT
public:
    TAndoverForm(const DriverProfile& profile, TMainForm* mainForm, QWidget* parent = nullptr);
    ~TAndoverForm() override;

    static constexpr int kAlarmPollInterval = 600; // ticks between alarm print runs

    // The link is up and the site is not offline (and the window not released).
    bool IsOnline() const;

    // --- Waiting on the receive stream (delay ticks of 100 ms) ------------------------------
    // Waits up to n ticks for `text`; gives up after a silence (the dialect's silence rule).
    bool WaitForText(const QString& text, int n);
    // As WaitForText, the silence rule from the first tick on (six quiet ticks end it).
    bool WaitForTextQuiet(const QString& text, int n);
    // As WaitForText without the silence rule.
    bool WaitForTextPlain(const QString& text, int n);
    // Waits until a 2-tick period without received data; false after n ticks of traffic.
    bool WaitForSilence(int n);

    // --- Typing ------------------------------------------------------------------------------
    // Coded text (port helper rules: $ pause, ^X control, #HH byte), unpaced or paced.
    bool TypeCoded(const QString& text, int paceMs = -1);
    // Every character sent as it is, paced by paceMs (0: unpaced). False, with nothing more
    // sent, as soon as one character could not go out.
    bool TypePlain(const QString& text, int paceMs = 0);
    bool SendKey(char c);
    // The VT100 PF4 key.
    bool SendPF4();

    // --- Reading the screen ------------------------------------------------------------------
    void SnapshotScreen();
    // ScreenRows as the panel-text library reads them.
    andover::TScreenRows SnapshotRows() const;
    void UppercaseSnapshot();
    // Index (0..24) of the lowest row that contains text (any case), or -1.
    int FindSnapshotRow(const QString& text) const;
    void ReadScreenValue(const QString& name, bool* error, QString* value);
    // Screen row 1..25 as 80 characters.
    QString ScreenRow(int row) const;
    int CursorRow() const { return screen_.CursorRow(); }
    int CursorColumn() const { return screen_.CursorColumn(); }
    // The last n lines of the terminal, oldest first (scrollback included) when n > 24.
    QStringList CopyLastLines(int n) const;
    const andover::TTerminalScreen& screen() const { return screen_; }
    static QString PrintableText(const QString& text);

    // --- Operator terminal (AndoverTerminal.cpp) --------------------------------------------
    // The main window's settings shared by every site window (nullptr: defaults of our own,
    // without a printer). Applies the look, the hints and the macro bar at once.
    void SetOperatorSettings(andover::TOperatorSettings* settings);
    andover::TOperatorSettings& operatorSettings() const;
    // Font, colours, colour codes and layout of the terminal from the settings' TermProps.
    void ApplyTerminalLook();
    // The ten macro buttons from the selected set (after the sets were edited).
    void RefreshMacroBar();
    // Tool hints on or off (ShowHints).
    void ApplyHints(bool show);
    // Macro set 1..3 (global) or 4 (the site's own); others are ignored.
    void SelectMacroSet(int set);
    int MacroSetIndex() const;
    // Types macro 1..10 of the selected set; returns when it has been typed, or at once when
    // the window is released or the link goes meanwhile.
    void PlayMacro(int index);
    // Ctrl+Home: the screen cleared (scrollback too) and the terminal laid out again.
    void ResetTerminal();
    void CopyToClipboard();
    void PasteFromClipboard();
    // The Capture File action: closes an open capture file, else asks for one and opens it.
    void ToggleCapture();
    // The Enable Printer action: takes or gives back this window's use of the printer log.
    void TogglePrinter();
    // Find Panel Baud Rate (Utilities). `ask`: the question first (the menu item); the main
    // window calls it without after a failed logon. The rate that worked, or 0.
    int FindPanelBaudRate(bool ask = true);
    // Alt+N and Alt+L.
    bool LogonFromTerminal();
    void LogoffFromTerminal();
    // Opens the recall history list near the cursor (Alt+Up).
    void ShowRecallList();
    const andover::TCommandRecall& recall() const;
    bool printerOn() const;
    bool dailyLogOn() const;
    QString dailyLogPath() const;
    andover::TTerminalWidget* terminal() const;
    QAction* terminalAction(const QString& name) const; // by object name, e.g. "CaptureAct"

    // Answers of the capture file question ("&Overwrite", "Cancel", "&Append").
    enum TCaptureAnswer { CaptureOverwrite = 1, CaptureCancel = 2, CaptureAppend = 3 };
    // Seams for the operator's dialogs (unset: the real dialogs). The save dialog gets the
    // capture folder and answers the chosen file (empty: cancelled); the question gets its
    // text; the recall list gets the history (oldest first) and the row to select, and answers
    // the picked row or -1.
    std::function<QString(const QString& folder)> ChooseCaptureFile;
    std::function<int(const QString& text)> AskCaptureExists;
    std::function<int(const QStringList& lines, int current)> PickRecallLine;

public slots:
    // The lead's dialogs: the temporary port settings and the printed screen.
    void ComportSettingsClicked();
    void PrintTerminalScreenClicked();

public:
    // --- Point table -------------------------------------------------------------------------
    virtual void StorePointValue(const QString& name, const QString& value);
    void HoldPoint(const QString& name);
    void ClearFreshFlags();
    void ClearSelectedFlags();

    // --- Alarms ------------------------------------------------------------------------------
    void QueueAlarm(const QString& captured);
    qsizetype queuedAlarms() const { return static_cast<qsizetype>(alarmQueue_.Size()); }
    quint64 droppedAlarms() const { return alarmQueue_.Dropped(); }

    // --- State (names as the dialects use them) -----------------------------------------------
    int ResponseDelay = 15;
    QString PromptText;
    QString LogonScreenText;
    bool LoggedOn = false;
    qint64 PanelTimeOffsetMs = 0;
    bool PanelTimeKnown = false;
    qint64 RxCount = 0;
    std::array<QString, 25> ScreenRows;
    int AlarmPollTicks = 0;
    QString LogonUserOverride;
    QString LogonPasswordOverride;
    bool TelnetMirror = false;
    int ScanState = 0;
    int ScanCooldown = 0;
    int ScanWait = 0;
    qsizetype ScanIndex = -1;
    QString ScanCommand;
    // Data triggers of the dialects on the receive stream (0: none).
    int PromptTrigger = 0;
    int AuxTrigger = 0;

    // The baud-rate table with the dialect's adjustment from Options.Ini.
    int ComputeResponseDelay();
    static int BaseResponseDelay(int baud);

    class TComPort* port() const {
        return port_;
    }
    THayesModem* modem() const { return modem_; }
    QString linkLostReason() const { return linkLost_; }
    QString captureFilePath() const;
    bool captureOpen() const;

    // Arms a trigger on the port and forgets any earlier one in *handle. 0 when closed.
    int Arm(int* handle, const QString& text, bool caseSensitive = true);
    void Disarm(int* handle);
    bool Fired(int handle) const;

protected:
    // --- The dialect -------------------------------------------------------------------------
    virtual bool EscapeToTop() = 0;
    virtual void Logoff() = 0;
    virtual bool Logon() = 0;
    virtual bool TypeAndWaitPrompt(const QString& text) = 0;
    // Host commands 4, 5, 6, 12, 13, 14, 16, 17, 18 for one tick.
    virtual void DoSiteTime() = 0;
    virtual void DoSiteStatus() = 0;
    // POINTVERIFY checks the address alone in both dialects.
    virtual void DoPointVerify();
    virtual void DoPointModify() = 0;
    virtual void DoPointGetDisabled() = 0;
    virtual void DoPointGetValue() = 0;
    virtual void DoGetSchedule() = 0;
    virtual void DoSetSchedule() = 0;
    virtual void DoGetTrendData() = 0;
    // One step of the background scan; reset when a command or the lock holds the panel.
    virtual void ScanStep() = 0;
    virtual void ScanReset();
    // TERMWINDOWDUMP: the base gives the 25 rows without trailing spaces.
    virtual bool DumpWindow();
    // The silence rule of WaitForText: after `from` ticks, `quietLimit` quiet ticks in a row
    // end the wait.
    virtual int silenceFrom() const { return 49; }
    virtual int silenceQuietLimit() const { return 5; }
    // Options.Ini key of the dialect's delay adjustment (MainOptions).
    virtual QString delayAdjustKey() const = 0;
    // The dialect's colour-code option and keyboard map.
    virtual bool colorCodesOption(const andover::TTermProps& props) const;
    virtual andover::TTerminalKeyMap terminalKeyMap() const;
    // The dialect's Utilities submenu of the Functions menu.
    QMenu* utilitiesMenu() const;
    QString blockReason() const override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // --- Site-window hooks -------------------------------------------------------------------
    void PrepareLink() override { ComputeResponseDelay(); }
    bool OpenDirect() override;
    bool OpenModem() override;
    bool OpenTapi() override;
    void LinkOpened() override;
    bool IsPortOpen() const override;
    void ClosePortNow() override;
    void ClosePort() override;
    void ReleaseWindow() override;
    bool SiteTimeKnown() const override { return PanelTimeKnown; }
    qint64 SiteClockOffsetMs() const override { return PanelTimeOffsetMs; }
    void TickCountdowns() override;
    void ConnectDirectStep() override;
    void ConnectModemStep() override;
    void DisconnectStep() override;
    void SetPendingOperation(int code) override;
    void AssignSite(const TSite& site) override;
    void UpdateCaption() override;
    void RunCommand(int code) override;
    bool DriverSubCommand(const QString& name) override;
    bool SendCommand() override;
    // The response delay for a line speed (the baud-rate search tries speeds the site
    // record does not hold).
    int ComputeResponseDelayFor(int baud);
    void PollerReset() override;
    void PollerStep() override;

    // A panel object name a host sent: printable, one word, no "=".
    static bool IsPanelName(const QString& name);
    // Ends a command whose host data may not reach the panel.
    bool RefuseUnsafe(const QStringList& texts);
    // A character of a command could not be sent: the operation fails with its reason.
    void NoteTypingFailure();
    bool typingFailed() const { return typingFailed_; }
    void clearTypingFailure() { typingFailed_ = false; }

    int step1_ = 0; // step counters of the running operation (reset by SetPendingOperation)

private:
    // Link.
    bool openLink();
    void finishConnect();
    void onLinkLost(const QString& reason);

    // Session.
    bool waitFor(const QString& text, int n, int silenceFrom, int quietLimit);
    // One typed character; waits while the output is held, fails (output dropped) when it
    // stays held.
    bool putTyped(char c);
    static constexpr int kTypingRoomTicks = 540;
    void onData(const QByteArray& data);
    void onTrigger(int handle);
    void sendAnswerBack(const std::string& bytes);

    // Driver commands.
    bool DumpScreen();
    bool RunDriverScript();
    bool openCapture(const QString& name, bool overwrite);
    void closeCapture();
    void DoGetAlarms();

    // Widgets.
    void buildWidgets();
    void refreshTerminalView();
    void showLights();

    // Operator terminal (AndoverTerminal.cpp).
    struct TTerminalPart;
    void buildTerminal();
    bool terminalKey(QKeyEvent* event);
    void typed(const QByteArray& bytes);
    void operatorReceived(const QByteArray& batch);
    void startDailyLog();
    void stopOperatorFiles();
    void showCaptureStatus();
    void updateRecallHint();
    bool sendRecalled(const QByteArray& bytes, int paceMs);
    std::unique_ptr<TTerminalPart> term_;

    TComPort* port_ = nullptr;
    THayesModem* modem_ = nullptr;
    TStatusLights* lights_ = nullptr;
    andover::TTerminalScreen screen_;
    andover::TAlarmCapture alarmCapture_;
    andover::TAlarmQueue alarmQueue_;
    QString linkLost_;
    TModemDialer* dialer_ = nullptr;
    int waitTrigger_ = 0;
    int alarmTrigger_ = 0;
    bool typingFailed_ = false;
    QLabel* linkLbl_ = nullptr;
    TStatusLightsWidget* lightsView_ = nullptr;
};

} // namespace vnt
