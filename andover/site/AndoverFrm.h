#pragma once

#include "AndoverText.h"
#include "BackupPacket.h"
#include "CaptureRing.h"
#include "SiteForm.h"
#include "TerminalScreen.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QDateTime;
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

class TBackupViewer;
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
    // Waits until the line is quiet enough to type a command (see msUntilQuietLine); false after
    // n ticks of traffic, or when the link goes.
    bool WaitForQuietLine(int n);

    // --- The quiet line before a command ------------------------------------------------------
    // The panel is done with a command when its prompt is the last thing it sent after the last
    // key typed: kPromptQuietMs of silence after that prompt make the line quiet. Anything else
    // (an answer still coming, an alarm, keys typed and not answered yet) needs kSilenceMs
    // without a byte either way, the three ticks of silence the panel has always been given.
    static constexpr int kPromptQuietMs = 10;
    static constexpr int kSilenceMs = 300;
    // Milliseconds until the line is quiet by that rule (0: it is quiet now).
    qint64 msUntilQuietLine() const;
    // The bytes received last end with the prompt and nothing was typed after it.
    bool promptLast() const { return promptLast_; }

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

    // The operator's Variable Watch (Alt+V) and History Pages (Alt+I) through the hooks of the
    // settings; the watch runs with the window blocked for terminal use.
    void OpenVariableWatch();
    void ShowHistoryPages();
    // Runs one host command for an operator tool that holds the window (blocked for terminal
    // use): `params` as a host sends them, the handler run to its end on this call. True when
    // it succeeded; *result (optional) gets its result list. False at once while another
    // command or wait holds the line.
    bool RunToolCommand(int code, const QStringList& params, QVariant* result = nullptr);

    // --- Panel memory backup and restore (AndoverBackup.cpp) -------------------------------
    // The raw capture of a dump or a reload: every received character (only the dump
    // characters of TCaptureRing::HexOnlyChar while CaptureHexOnly) goes into the ring instead of
    // the alarm capture. The ring exists from BACKUPSTART or RESTORESTART to their end.
    bool CaptureActive = false;
    bool CaptureHexOnly = false;
    bool BackupEnded = false;
    QString BackupHomePanel;
    int RestorePromptCount = 0;
    void StartCapture();
    void StopCapture();
    // The ring of the running backup or restore, or nullptr.
    const andover::TCaptureRing* captureRing() const { return ring_.get(); }
    // Unsolicited alarms are captured (the panel's "{" starts one).
    bool alarmTriggerEnabled() const;
    void setAlarmTriggerEnabled(bool on);

    // --- Backup viewer (AndoverBackupViewer.cpp) --------------------------------------------
    // A saved dump is read back one printable line at a time into BackupPacket; whenever a line
    // completes an object the viewer names it (NameBackupPacket), files a copy and calls
    // ResetBackupPacket. Local file work only: nothing of it touches the panel.
    TBackupPacket BackupPacket;
    // Clears the packet. A line the dialect kept back (one that ended the data before it and
    // belongs to the next object) then starts the new packet.
    void ResetBackupPacket();
    // Before the first line of a dump: the packet and the dialect's naming state cleared.
    virtual void BeginBackupDump();
    // One printable line of the dump; true when the packet now holds a complete object. The
    // base keeps every line as data outside any structure.
    virtual bool BackupAddLine(const QString& line);
    // After the last line: true while something is left to file (an object whose end never
    // came, data after the last object); called again after each ResetBackupPacket.
    virtual bool BackupEndOfDump();
    // Names the packet (its Name); the base leaves it unnamed.
    virtual void NameBackupPacket() {}
    // The hidden Backup Memory action: opens this window's viewer (or brings it up).
    TBackupViewer* OpenBackupViewer();

    // --- Operator tools (AndoverTransmit.cpp) ------------------------------------------------
    // Transmit File (Alt+T): the window blocked for terminal use while its dialog is open.
    void TransmitFile();
    // Set Panel Time (Utilities): the window blocked for terminal use while its dialog is open.
    void SetPanelTimeFromTerminal();
    // The dialect's clock setting: true only when the panel took the time.
    virtual bool SetPanelTime(const QDateTime& t);
    // Options of one transmission.
    struct TTransmitOptions {
        bool interCharacterDelay = false;
        bool syncToPrompt = false;
        bool macroCharacters = false;
    };
    // Sends a text file to the panel line by line (see AndoverTransmit.cpp): `progress` gets
    // (bytes sent, total) after each line and answers false to stop before the next character.
    // False with *error set when the file could not be opened; true otherwise (also when
    // stopped).
    bool TransmitFileContents(const QString& path, const TTransmitOptions& options,
                              const std::function<bool(qint64 sent, qint64 total)>& progress,
                              QString* error = nullptr);
    // Seams for the tools' dialogs (unset: the real dialogs). RunTransmitDialog gets the
    // window and the capture folder the file dialog starts in; AskPanelTime answers false when
    // the operator cancelled, else true with the picked time in *t and gets the outcome of
    // each attempt through `result` (the dialog stays open on failure); ShowToolMessage gets
    // the texts the tools show.
    std::function<void(TAndoverForm& window, const QString& folder)> RunTransmitDialog;
    std::function<bool(QDateTime* t)> AskPanelTime;
    std::function<void(const QString& text)> ShowToolMessage;
    // A tool's text: to ShowToolMessage when set, else an error or information box.
    void ShowToolText(const QString& text, bool error) const;

    // --- Utilities (AndoverUtilities.cpp) ---------------------------------------------------
    // Load TrendDump Program (Infinity): the panel name read off the command window, confirmed
    // by the operator, substituted for every "%PanelName%" (any case) of ExePath() +
    // "TrendDump.Msk", whose lines are then typed into a panel reload. True when every line went
    // out. A name that is not one panel word is refused before anything is typed.
    bool LoadTrendDumpProgram();
    // The panel name on the lowest "Command Window - " row (empty when none).
    QString CommandWindowPanelName();
    // Reset Comport: the port closed and opened again at the site's baud rate (lights off
    // meanwhile). False, with the reason shown, when it did not open again.
    bool ResetComport();
    // Clear XOFF: output flow control off, which frees output held by a lost XOFF.
    bool ClearXoff();
    // Seam for the TrendDump input box (unset: the real box): gets the offered panel name in
    // *name, answers false on Cancel.
    std::function<bool(QString* name)> AskTrendDumpPanel;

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
    // Writes bytes to the panel's line in one go (not key by key, no pacing): answers the bytes
    // the port took, which the link's counters and trace see as one write (the password's bytes
    // traced as '*').
    qint64 WriteToLink(const QByteArray& bytes);
    // "COM1 (/dev/ttyUSB0)", "modem COM1 (/dev/ttyUSB0)" or "telnet host:port".
    QString LinkName() const override;
    THayesModem* modem() const { return modem_; }
    QString linkLostReason() const { return linkSupervisor().reason(); }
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
    // A host command waits for the scan's exchange in flight: its answer is taken when it
    // comes and its give-up counts on; the command runs at its end. A lock, a link operation or
    // a lost link stop the scan at once.
    virtual void ScanReset();
    bool ReadyForCommand() override;
    void PollerContinue() override;

    // The dialect's scan as the rules above drive it. Each exchange ends when the panel's
    // prompt for it arrives and the next one is typed as soon as the line is quiet; only
    // give-ups and the fixed pauses count ticks.
    // What every step does first; false when the scan does not run now.
    virtual bool scanPrologue() { return false; }
    // Runs the scan on from where it stands to the next state that waits: an exchange on the
    // line, a quiet line before typing, a pause.
    virtual void advanceScan() {}
    // The tick-counted part of the state the scan stands in (give-ups, pauses).
    virtual void scanTick() {}
    // An exchange of the scan is on the line (typed, its answer not yet taken).
    virtual bool scanExchangeOpen() const { return false; }
    // Leaves the scan at its first state (the dialect drops what its exchange armed).
    virtual void abandonScan();
    // The scan may type now: no command or lock waits for the line and the line is quiet (else
    // a wake-up is set for the moment it will be).
    bool scanMayType();
    // The wake-up scanMayType set is not wanted any more.
    void stopScanQuietTimer();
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
    // What the dialect types before the Variable Watch starts reading points.
    virtual void PrepareVariableWatch() {}
    // --- Backup and restore: the dialect's panel commands (AndoverBackup.cpp) ---------------
    bool BackupRestore(const QString& name) override;
    // BACKUPSTART after the base checks (not online, running, locked, unsafe names): the
    // panel change, the ring (allocateRing), the dump command, StartCapture, LockSite.
    virtual bool BackupStart(const QString& panel, const QString& object) = 0;
    // The keys after a dump that ended (finished) or was abandoned, back to BackupHomePanel.
    virtual void BackupReturnHome(bool finished) = 0;
    virtual bool RestoreStart() = 0;
    virtual bool RestoreStatus() = 0;
    virtual bool RestoreUpdate() = 0;
    // The dialect's part of RESTOREABORT (keys and flow control).
    virtual void RestoreAbortKeys() = 0;
    // Ends a backup or restore on a lapsed lock without an owner to answer.
    void endOnLockLapse();
    // A new ring (the old one freed); false with "Out of Memory" when none can be had.
    bool allocateRing();
    // Frees the ring and everything a backup or restore armed: capture off, the end and
    // prompt triggers removed, alarms captured again. Touches no line.
    void freeCapture();
    // The backup end trigger and its arming.
    int BackupEndTrigger = 0;
    // The backup viewer's line kept back for the next packet (see ResetBackupPacket).
    QString BackupCarry;
    // Waits n delay ticks; false when the window was released or the link went meanwhile.
    bool pauseOnline(int n);
    // BACKUPABORT and RESTOREABORT without the result (the lock lapse uses them too).
    bool backupAbort();
    void restoreAbort();
    // Transmit File's "Sync Each Line to Command Prompt": waits for the panel's answer to the
    // line just sent.
    virtual void syncLineToPrompt() {}
    // AC256: the terminal is reset after the panel clock was set.
    virtual bool resetTerminalAfterSetTime() const { return false; }
    std::unique_ptr<andover::TCaptureRing> ring_;
    bool restoreRunning_ = false;  // the ring belongs to a restore (else to a backup)
    int captureGeneration_ = 0;    // counts the rings made
    int lapseGeneration_ = 0;      // the ring whose lock lapsed (0: none)
    int backupHandlers_ = 0;       // backup and restore handlers on the stack

    // The dialect's Utilities submenu of the Functions menu.
    QMenu* utilitiesMenu() const;
    // Adds an item to the Utilities submenu (an action of the window, found by its name).
    QAction* addUtility(const char* name, const QString& caption, const QString& hint);
    QString blockReason() const override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // --- Site-window hooks -------------------------------------------------------------------
    void PrepareLink() override { ComputeResponseDelay(); }
    bool OpenDirect() override;
    bool OpenModem() override;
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

    // --- Bounds of host text and host commands (AndoverBounds.cpp) ---------------------------
    // The longest command the panel's command line takes (characters before the carriage
    // return): andover::kInfinityCommandLine or andover::kAc256CommandLine.
    virtual int CommandLineLength() const = 0;
    // Ends the command failed, before anything is typed, when one of the lines it would type
    // does not fit the panel's command line.
    bool RefuseOverlong(const QStringList& lines);
    // For the DRIVERCOMMAND family: false, with the reason as the error text, when a command
    // line of `length` characters does not fit.
    bool FitsCommandLine(qsizetype length);
    // Before a link is opened: the site's texts that are typed to the panel (user name, password
    // and the coded strings SP1 to SP5) must each fit the command line; otherwise the open fails
    // (CommandState 3) with the reason and answers false.
    bool SiteTextsFit();
    // Characters a coded text types (port typing rules), each "$" pause counted as one.
    static qsizetype CodedLength(const QString& text);
    // The client whose command is running has gone away (other clients keep the window): the
    // command stops at its next bounded step. Every wait and every key then fails as if the link
    // were down (IsOnline), except inside a TLeavePanelTidy scope, where a command puts the panel
    // back where the next user finds it (out of a reload, logged on again). The connect and
    // disconnect steps always run to their end.
    bool HostGone() const;
    class TLeavePanelTidy {
    public:
        explicit TLeavePanelTidy(TAndoverForm* window) : window_(window) { ++window_->tidying_; }
        ~TLeavePanelTidy() { --window_->tidying_; }
        TLeavePanelTidy(const TLeavePanelTidy&) = delete;
        TLeavePanelTidy& operator=(const TLeavePanelTidy&) = delete;

    private:
        TAndoverForm* window_;
    };
    // The panel is in a reload typed by a command (SETSCHEDULE): when the window goes before
    // the command ended, the link is closed only after the keys that end a reload.
    bool ReloadOpen = false;
    // Keys that end a panel's reload whatever state it is in: carriage return, XON, XON,
    // escape, escape.
    static const QByteArray kLeaveReloadKeys;
    // Ticks the output may take to drain before the link is closed (ClosePort).
    static constexpr int kCloseDrainTicks = 30;
    // Received bytes as they come, before the terminal draws them (the AC256 window counts the
    // rows its answers move the screen).
    virtual void ReceivedBytes(std::string_view /*bytes*/) {}
    // After a batch of received bytes was drawn on the screen (the dialect's scan takes its
    // answer on arrival).
    virtual void AfterReceived() {}
    // A character of a command could not be sent: the operation fails with its reason.
    void NoteTypingFailure();
    // While one is alive, what this window types is a secret (a logon password): the link's
    // trace shows each of its bytes as '*'; the counters count them as they are.
    class TSecretTyping {
    public:
        explicit TSecretTyping(TAndoverForm& form) : form_(form) { ++form_.secretTyping_; }
        ~TSecretTyping() { --form_.secretTyping_; }
        TSecretTyping(const TSecretTyping&) = delete;
        TSecretTyping& operator=(const TSecretTyping&) = delete;

    private:
        TAndoverForm& form_;
    };
    // The link's counters of one exchange with the panel: a command typed that waits for its
    // answer (`again`: the same command typed again after it failed), and how it ended.
    void CountCommand(bool again);
    void CountAnswer();
    void CountTimeout();
    void CountBadAnswer(TBadFrame kind);
    // The same for a host's or the operator's command line that waits for the prompt: typed
    // again when the command before it was this same one and its prompt never came.
    void CountCommandTyped(const QString& text);
    void CountCommandEnd(const QString& text, bool prompt);
    // Waits up to n ticks for the prompt that answers `command`, typed just before: one
    // exchange in the link's counters.
    bool WaitForAnswer(const QString& command, int n);
    // While one is alive with `again`, each command line typed is the same command typed again
    // after its answer was not taken (a "?", no confirmation): counted as a retry.
    class TTypingAgain {
    public:
        TTypingAgain(TAndoverForm& form, bool again) : form_(form), was_(form.typingAgain_) {
            form_.typingAgain_ = again;
        }
        ~TTypingAgain() { form_.typingAgain_ = was_; }
        TTypingAgain(const TTypingAgain&) = delete;
        TTypingAgain& operator=(const TTypingAgain&) = delete;

    private:
        TAndoverForm& form_;
        bool was_;
    };
    bool typingFailed() const { return typingFailed_; }
    void clearTypingFailure() { typingFailed_ = false; }

    int step1_ = 0; // step counters of the running operation (reset by SetPendingOperation)

private:
    std::unique_ptr<Timer> scanQuietTimer_;
    // The host commands the window offers (AndoverPoints.cpp).
    void setUpCommands();
    // Link.
    bool openLink();
    void finishConnect();
    void onLinkLost(const QString& reason);
    // Bytes that crossed the link each way, into the link's counters and trace. What the modem
    // says while a call is set up or ended is line text, not the panel's.
    void traceOut(QByteArrayView bytes);
    void traceIn(QByteArrayView bytes);
    bool modemTalking() const;
    void LinkLostCleanup() override;
    bool ReopenLink(QString& why) override;

    // Session.
    bool waitFor(const QString& text, int n, int silenceFrom, int quietLimit);
    // One typed character; waits while the output is held, fails (output dropped) when it
    // stays held. A `secret` one is traced as '*'.
    bool putTyped(char c, bool secret = false);
    // Which bytes of a text to type spell the logon password (a macro, a site's coded string or
    // a recalled line may type it): those are typed as secrets.
    std::vector<bool> passwordBytes(const QByteArray& bytes) const;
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
    // Runs an operator's key work from the event loop, after the key press was delivered; the
    // terminal then has the keyboard again.
    void afterKey(std::function<void()> work);
public:
    // Gives the terminal the keyboard when this is the window the operator works in (the active
    // site window of the active main window).
    void focusTerminal();
private:
    // Blocks the window for one of the operator's tools; refused, with the reason shown, while
    // a host's backup or restore holds the panel's command line or a client's command runs.
    bool blockForTool();
    void typed(const QByteArray& bytes);
    void operatorReceived(const QByteArray& batch);
    void startDailyLog();
    void stopOperatorFiles();
    void showCaptureStatus();
    // A message in the given colours (a style sheet; empty: the panel's own colours).
    void showColouredMessage(const QString& text, const QString& style);
    void syncMessageColour();
    void updateRecallHint();
    bool sendRecalled(const QByteArray& bytes, int paceMs);
    std::unique_ptr<TTerminalPart> term_;

    TComPort* port_ = nullptr;
    THayesModem* modem_ = nullptr;
    TStatusLights* lights_ = nullptr;
    andover::TTerminalScreen screen_;
    andover::TAlarmCapture alarmCapture_;
    andover::TAlarmQueue alarmQueue_;
    TModemDialer* dialer_ = nullptr;
    int waitTrigger_ = 0;
    int alarmTrigger_ = 0;
    // The quiet-line rule: when a byte last crossed the line either way (-1: none yet), and
    // whether the received stream ends with the prompt (its tail kept in promptTail_).
    qint64 lastLineMs_ = -1;
    bool promptLast_ = false;
    std::string promptTail_;
    bool typingFailed_ = false;
    int secretTyping_ = 0;     // TSecretTyping scopes alive
    QString unanswered_;       // the last command line whose prompt never came
    bool typingAgain_ = false; // see TTypingAgain
    bool hangingUp_ = false;   // the modem is being told to hang up
    int tidying_ = 0;          // TLeavePanelTidy scopes alive
    int commandDepth_ = 0;     // RunCommand frames on the stack
    QLabel* linkLbl_ = nullptr;
    TStatusLightsWidget* lightsView_ = nullptr;
};

} // namespace vnt
