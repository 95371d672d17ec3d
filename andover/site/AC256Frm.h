#pragma once

#include "Ac256Text.h"
#include "AndoverFrm.h"

#include <QDateTime>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vnt {

// The site window of AC256 and AC8 panels: a line-oriented command line whose prompt is "R>",
// terse commands ("P", "En", "Dis", "Mod", "P T", "P H"), error replies that hold "?" or a
// bracketed name, and a reload format of hexadecimal records that writes schedules. Output
// scrolls line by line, so a long answer reaches back into the terminal's scrollback. One "P"
// command reads up to ten points; values are the screen lines "NAME = value" printed after the
// command's echo. Alarms arrive only unsolicited (no alarm print program).
class TAC256Form : public TAndoverForm {
    Q_OBJECT
public:
    TAC256Form(const DriverProfile& profile, TMainForm* mainForm, QWidget* parent = nullptr);
    ~TAC256Form() override;

    static constexpr int kScanBatch = 10;

    // History page read last (1..32) and its parse.
    int HistoryPage = 0;
    int HistoryColumn = 0;
    andover::ac256::THistoryPage History;
    bool HistoryRead = false;
    // The reload records built for the last SETSCHEDULE.
    std::vector<std::string> ReloadLines;

    // Sets the panel clock; true only when the panel took the time and came back to its prompt.
    bool SetPanelTime(const QDateTime& t) override;
    bool ReadHistoryPage(int page);
    void StorePointValue(const QString& name, const QString& value) override;

protected:
    bool EscapeToTop() override;
    void Logoff() override;
    bool Logon() override;
    bool TypeAndWaitPrompt(const QString& text) override;
    void DoSiteTime() override;
    void DoSiteStatus() override;
    void DoPointModify() override;
    void DoPointGetDisabled() override;
    void DoPointGetValue() override;
    void DoGetSchedule() override;
    void DoSetSchedule() override;
    void DoGetTrendData() override;
    bool BackupStart(const QString& panel, const QString& object) override;
    void BackupReturnHome(bool finished) override;
    bool RestoreStart() override;
    bool RestoreStatus() override;
    bool RestoreUpdate() override;
    void RestoreAbortKeys() override;
    void syncLineToPrompt() override;
    bool resetTerminalAfterSetTime() const override { return true; }
    void ScanStep() override;
    void AfterReceived() override;
    int CommandLineLength() const override { return andover::kAc256CommandLine; }
    void ReceivedBytes(std::string_view bytes) override { rowCounter_.Feed(bytes); }
    int silenceFrom() const override { return 9; }
    int silenceQuietLimit() const override { return 3; }
    QString delayAdjustKey() const override { return QStringLiteral("AC256DelayAdjust"); }
    bool colorCodesOption(const andover::TTermProps& props) const override;
    andover::TTerminalKeyMap terminalKeyMap() const override;

private:
    // A command with the panel's "?" watched, up to three attempts. `counted` runs after an
    // attempt that got the prompt and no "?"; it answers whether the command is done. An
    // attempt that got the prompt with "?" sends an escape when escapeOnQuestion; an attempt
    // whose `counted` answered false sends one when escapeOnRetry.
    bool confirmed(const QString& command, bool escapeOnQuestion, bool escapeOnRetry,
                   const std::function<bool()>& counted);
    // Index (0..24) of the lowest screen row holding the echo of `command`, or -1.
    int echoRow(const QString& command) const;
    // What the terminal shows of the panel's output since `mark` (a RowMark() taken just before
    // a command was typed): the screen rows from the one the command was typed on down to the
    // cursor, oldest first. However its echo came out (wrapped over two rows, cut by an alarm),
    // nothing printed before the command is among them.
    std::vector<std::string> RowsSince(std::uint64_t mark);
    std::uint64_t RowMark() const { return rowCounter_.Rows(); }
    // The value line of `name` among the rows printed since `mark` (andover::ac256::ValueByName):
    // error when the panel named it in brackets; empty when no such line.
    void readValueSince(std::uint64_t mark, const QString& name, bool* error, QString* value);
    bool pause(int ticks);
    void endSetSchedule(bool success, const QString& error = {});
    void relogon();

    // SETSCHEDULE between its steps.
    bool scheduleLock_ = false;
    int scheduleTicks_ = 0;
    bool allRecordsSent_ = false;
    QString scheduleError_;
    bool scanReceived_ = false;
    QString scanUnanswered_; // the last batch whose prompt never came

    // The scan (AC256Scan.cpp), driven by the rules of TAndoverForm. Its exchange is a batch
    // of points; only the give-up of a silent panel and the pauses count ticks.
    bool scanPrologue() override;
    void advanceScan() override;
    void scanTick() override;
    bool scanExchangeOpen() const override { return ScanState == 3; }
    void abandonScan() override;
    // advanceScan frames on the stack: a step scheduled while a batch is being typed leaves
    // the scan to the frame that types it.
    int scanDepth_ = 0;
    // Screen rows the panel's output has moved on; the count when the last command was typed
    // (TypeAndWaitPrompt) and when the scan typed its batch.
    andover::ac256::TRowCounter rowCounter_;
    std::uint64_t commandMark_ = 0;
    std::uint64_t scanMark_ = 0;
};

} // namespace vnt
