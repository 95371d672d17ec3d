#pragma once

#include "AndoverFrm.h"

#include <QMap>
#include <QVector>
#include <map>
#include <string>

namespace vnt {

// The site window of Infinity and Continuum panels. Their command line runs in a bordered
// command window: after a command the panel echoes it on row 19 (from column 3 or 4), prints
// its one-line answer on row 20 and puts the cursor back on row 21, column 4, with an escape
// sequence whose tail "[21;4H" is the prompt marker. Rows carry a border character in their
// first and last column.
//
// Besides the panel's own control programs the site engineer loads four small programs this
// window relies on: the quick lists ("QL_" + list name, a page of up to 60 values a screen),
// "SchDump" (a schedule's 169 numbers), "TrendDump" (a trend log's last 90 samples) and
// "VntAlarmPrint" (prints the pending alarms as the panel prints them unsolicited).
class TInfinityForm : public TAndoverForm {
    Q_OBJECT
public:
    TInfinityForm(const DriverProfile& profile, TMainForm* mainForm, QWidget* parent = nullptr);
    ~TInfinityForm() override;

    struct TQuickListItem {
        QString point;
        int item = 0; // counts across pages: item n of page p is (p - 1) x 60 + n
    };
    // Quick lists by upper-cased name, in the order their names first came.
    QStringList QuickListNames;
    QMap<QString, QVector<TQuickListItem>> QuickLists;
    int QuickListIndex = 0; // 1-based list the scan reads next; counts down to 0
    int QuickListPage = 0;  // 0-based page of that list
    int QuickListRetries = 0;
    andover::TTrendPairs TrendBuffer{};

    // The panel's answer to "Print " + name (border and trailing spaces removed), or empty.
    QString PrintValue(const QString& name);
    // Clears the panel's print line so no earlier answer can be read as the next one.
    void ZeroPrint();
    bool SetPanelTime(const QDateTime& t) override;
    void RebuildQuickLists();

    // Reading a saved dump back (the backup viewer). "EnetCntrlrs", "Dictionary :",
    // "ImportExport :", "BeginController :" and "Object :" open objects of types 1..5,
    // "EndEnetCntrlrs", "EndDictionary", "EndImportExport", "EndController" and "EndObject"
    // close them. A controller's own lines (its begin and end lines and anything between its
    // objects) make one packet filed when the controller ends; its objects are packets of their
    // own. Lines outside any structure gather into one packet until the next object opens.
    void BeginBackupDump() override;
    bool BackupAddLine(const QString& line) override;
    bool BackupEndOfDump() override;
    // "ENetCntrlrs", "Dictionary:" + name ("Dictionary:Unknown"), "ImportExport", the
    // controller's name, controller + ":" + object type + ":" + object name; data outside any
    // structure: the last name + "Data", "Unknown1" before any name.
    void NameBackupPacket() override;
    // Naming state: the last name given and the controller the dump is in (empty outside).
    QString DumpObjectName;
    QString DumpControllerName;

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
    void ScanStep() override;
    void AfterReceived() override;
    bool DumpWindow() override;
    QString delayAdjustKey() const override { return QStringLiteral("InfinityDelayAdjust"); }
    int CommandLineLength() const override { return andover::kInfinityCommandLine; }
    void PrepareVariableWatch() override;

private:
    // The cursor stands on the command line (row 21, column 3 or 4).
    bool atPrompt() const;
    // Row 19 holds the echo of `command`.
    bool echoed(const QString& command) const;
    bool logonAttempt();
    // A panel left in a reload (its host went in the middle of one) takes no key but a lone
    // escape: one is sent, and true when the panel answered it with its command window's prompt.
    bool leaveReload();
    // A modify step: typed, then confirmed by row 20 after a prompt that came for it.
    bool confirmStep(const QString& command);
    // POINT parameter of the point commands: the point name (second brace field).
    QString pointName() const;
    bool parseQuickListScreen();
    void endQuickListPage(bool parsed, bool more);
    void failQuickListAttempt();
    // The page asked for was not read: its points keep the time of the try.
    void noteQuickListTry();
    void endSetSchedule(bool success);

    // SETSCHEDULE between its steps.
    bool scheduleLock_ = false; // the lock was taken by this operation
    int scheduleTicks_ = 0;
    bool scheduleOn_ = false;
    QString schedulePanel_;
    QString scheduleName_;
    std::map<int, std::string> scheduleValues_;
    QString scheduleError_;
    // The backup viewer: the open controller's own lines (inDumpController_ while one is open).
    QStringList dumpControllerLines_;
    bool inDumpController_ = false;
    // The open controller's lines become the packet (the controller then closed).
    void takeDumpController(int status);
    // The single-point read of the scan.
    bool scanStored_ = false;
    bool scanReceived_ = false;

    // The scan (InfinityScan.cpp), driven by the rules of TAndoverForm.
    bool scanPrologue() override;
    void advanceScan() override;
    void scanTick() override;
    bool scanExchangeOpen() const override;
    // The print line cleared after a read, a quick-list page or the alarm print, then
    // `next` with `cooldown` ticks of pause.
    void startZeroPrint(int next, int cooldown);
    void endZeroPrint();
    void endSingleRead();
    void abandonScan() override;
    int zeroNext_ = 0;
    int zeroCooldown_ = 0;
    int scanQuiet_ = 0;
    // Every point before this index is read or given up in this cycle.
    qsizetype scanFrom_ = 0;
};

} // namespace vnt
