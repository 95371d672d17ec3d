// The Infinity window's background scan: the quick lists page by page, then one "P" command
// for each point no quick list refreshed, a pause, and a new cycle; every 600 ticks with an
// alarm-polling client attached, the alarm print program between reads.
//
// An exchange ends as soon as the panel's prompt for it has arrived, and the next command is
// typed as soon as the line is quiet (the prompt and a few milliseconds of silence after it):
// the scan moves at the panel's pace, not the tick's. What counts ticks are the give-ups of a
// silent panel and the fixed pauses (after a skipped quick-list page, after the alarm print, and
// between cycles). A host command waits at most for the exchange in flight: it runs at the next
// exchange boundary, and then the scan starts again from its first state, as it does after a
// lock.
#include "AndoverLatin1.h"
#include "AndoverStrings.h"
#include "Clock.h"
#include "ComDriverCommon.h"
#include "ComPort.h"
#include "DriverCommands.h"
#include "InfinityFrm.h"
#include "Logging.h"
#include "VntDeviceDriver.h"

#include <QSet>

namespace vnt {

using andover::FromLatin1;
using andover::Latin1;

namespace {

// Quick-list items counted across pages: "TRUE"/"ON" 1, "FALSE"/"OFF" 0, "-ON" -1, a number.
int ItemNumber(const QString& text) {
    return andover::IntegerFromText(Latin1(text.trimmed()));
}

} // namespace

void TInfinityForm::RebuildQuickLists() {
    QuickListNames.clear();
    QuickLists.clear();
    QSet<QString> seen;
    for (const auto& client : ClientList) {
        for (const QString& entry : client.second->PointsList()) {
            const QStringList fields = BraceFields(entry);
            const QString point = fields.value(1);
            const QString list = fields.value(2).toUpper();
            // The first entry of a point decides, as in the point table.
            if (point.isEmpty() || seen.contains(point)) {
                continue;
            }
            seen.insert(point);
            // A list name goes into a panel command line: printable, one word only, and
            // "QL_" + list + " " + page fits the line.
            if (list.isEmpty() || list.contains(QLatin1Char(' ')) ||
                !andover::IsSafePanelText(Latin1(list)) || list.toLatin1() != list.toUtf8() ||
                5 + list.size() > CommandLineLength()) {
                continue;
            }
            if (!QuickLists.contains(list)) {
                QuickListNames.append(list);
            }
            QuickLists[list].append({point, ItemNumber(fields.value(3))});
        }
    }
}

bool TInfinityForm::parseQuickListScreen() {
    if (PointTableRebuilt || QuickListIndex < 1 || QuickListIndex > QuickListNames.size()) {
        return false;
    }
    const QString list = QuickListNames.at(QuickListIndex - 1);
    SnapshotScreen();
    const andover::TScreenRows rows = SnapshotRows();
    const auto page = andover::ParseQuickListScreen(rows, Latin1(list));
    if (!page || page->page != QuickListPage + 1) {
        return false;
    }
    const QVector<TQuickListItem>& items = QuickLists.value(list);
    for (const auto& [nn, value] : page->items) {
        const int item = (page->page - 1) * 60 + nn;
        for (const TQuickListItem& it : items) {
            if (it.item == item) {
                StorePointValue(it.point, QString::fromLatin1(
                                              value.data(), static_cast<qsizetype>(value.size())));
            }
        }
    }
    if (page->more()) {
        ++QuickListPage;
    } else {
        --QuickListIndex;
        QuickListPage = 0;
    }
    return true;
}

void TInfinityForm::noteQuickListTry() {
    if (QuickListIndex < 1 || QuickListIndex > QuickListNames.size()) {
        return;
    }
    const int first = QuickListPage * 60 + 1;
    for (const TQuickListItem& it : QuickLists.value(QuickListNames.at(QuickListIndex - 1))) {
        if (it.item >= first && it.item < first + 60) {
            if (TPointData* point = PointTable.find(it.point)) {
                point->NoteTry();
            }
        }
    }
}

void TInfinityForm::failQuickListAttempt() {
    Disarm(&PromptTrigger);
    if (++QuickListRetries < 3) {
        ScanState = 1;
        return;
    }
    qCDebug(lcAndover).noquote() << Site.Description << "- quick list page skipped this cycle";
    --QuickListIndex;
    QuickListPage = 0;
    QuickListRetries = 0;
    ScanCooldown = 10;
    ScanState = 151;
    Busy = false;
}

bool TInfinityForm::scanExchangeOpen() const {
    return ScanState == 2 || ScanState == 102 || ScanState == 103 || ScanState == 111 ||
           ScanState == 1001;
}

void TInfinityForm::abandonScan() {
    if (ScanState != 0) {
        Disarm(&PromptTrigger);
        Busy = PendingOperation != 0;
    }
    stopScanQuietTimer();
    ScanState = 0;
    scanFrom_ = 0;
}

void TInfinityForm::AfterReceived() {
    // The answer of the exchange in flight is taken as soon as its prompt is on the screen.
    if (scanExchangeOpen() && (Fired(PromptTrigger) || ScanState == 103)) {
        ScheduleStep();
    }
}

void TInfinityForm::startZeroPrint(int next, int cooldown) {
    zeroNext_ = next;
    zeroCooldown_ = cooldown;
    ScanState = 110;
}

void TInfinityForm::endZeroPrint() {
    Disarm(&PromptTrigger);
    ScanCooldown = zeroCooldown_;
    ScanState = zeroNext_;
    Busy = false;
}

void TInfinityForm::endSingleRead() {
    if (!scanStored_ && ScanIndex >= 0 && ScanIndex < PointTable.size()) {
        // Neither a value nor a cursor on the prompt: a failed read, so a silent point cannot
        // hold the scan.
        PointTable[ScanIndex].second.FailCount += 1;
        PointTable[ScanIndex].second.MarkFailed();
    }
    ScanWait = 0;
    startZeroPrint(150, 0);
}

bool TInfinityForm::scanPrologue() {
    if (!IsOnline()) {
        return false;
    }
    if (PointTableRebuilt) {
        PointTableRebuilt = false;
        if (scanExchangeOpen()) {
            Disarm(&PromptTrigger); // its answer belongs to the old list
        }
        RebuildQuickLists();
        ScanCooldown = Busy ? 30 : 0;
        QuickListIndex = static_cast<int>(QuickListNames.size());
        QuickListPage = 0;
        ClearFreshFlags();
        scanFrom_ = 0;
        ScanState = 901;
    }
    return true;
}

void TInfinityForm::ScanStep() {
    if (!scanPrologue()) {
        return;
    }
    scanTick();
    advanceScan();
}

void TInfinityForm::scanTick() {
    switch (ScanState) {
    case 2:
        if (Fired(PromptTrigger)) {
            return;
        }
        ++ScanWait;
        if (RxCount == 0) {
            ++ScanCooldown;
        } else {
            ScanCooldown = 0;
            RxCount = 0;
        }
        if (ScanWait > 8 * ResponseDelay || ScanCooldown > 4 * ResponseDelay) {
            CountTimeout();
            noteQuickListTry();
            failQuickListAttempt();
            if (ScanState == 151) {
                startZeroPrint(151, ScanCooldown);
            }
        }
        return;
    case 102:
        if (RxCount > 0) {
            scanReceived_ = true;
        }
        if (Fired(PromptTrigger)) {
            return;
        }
        ++ScanWait;
        if (ScanWait > 8 * ResponseDelay || (ScanWait > 3 * ResponseDelay && !scanReceived_)) {
            Disarm(&PromptTrigger);
            CountTimeout();
            if (ScanIndex >= 0 && ScanIndex < PointTable.size()) {
                PointTable[ScanIndex].second.FailCount += 1;
                PointTable[ScanIndex].second.MarkFailed();
            }
            ScanState = 150;
            Busy = false;
        }
        return;
    case 103:
        // The prompt came but the cursor is not back on the command line yet.
        if (!atPrompt() && ++ScanWait > 8 * ResponseDelay) {
            // The prompt came, the rest of the answer never did.
            CountBadAnswer(TBadFrame::Length);
            endSingleRead();
        }
        return;
    case 111:
        // The print line's prompt, with the silence rule of a wait for text.
        if (Fired(PromptTrigger)) {
            return;
        }
        ++ScanWait;
        if (RxCount > 0) {
            RxCount = 0;
            scanQuiet_ = 0;
        } else if (ScanWait > silenceFrom()) {
            ++scanQuiet_;
        }
        if (ScanWait > 8 * ResponseDelay || scanQuiet_ > silenceQuietLimit()) {
            CountTimeout();
            endZeroPrint();
        }
        return;
    case 151:
    case 901:
        if (ScanCooldown > 0) {
            --ScanCooldown;
        }
        return;
    case 1001:
        if (RxCount > 0) {
            scanReceived_ = true;
            RxCount = 0;
        }
        if (Fired(PromptTrigger)) {
            return;
        }
        ++ScanWait;
        if (ScanWait > 8 * ResponseDelay || (ScanWait > 3 * ResponseDelay && !scanReceived_)) {
            Disarm(&PromptTrigger);
            CountTimeout();
            ScanState = 1002;
        }
        return;
    default:
        return;
    }
}

void TInfinityForm::advanceScan() {
    for (;;) {
        if (!IsOnline()) {
            return;
        }
        switch (ScanState) {
        case 0:
            Disarm(&PromptTrigger);
            if (AlarmPollingCount > 0 && AlarmPollTicks >= kAlarmPollInterval) {
                ScanState = 1000;
            } else if (PointTable.isEmpty()) {
                return;
            } else if (!QuickListNames.isEmpty() && QuickListIndex > 0) {
                QuickListRetries = 0;
                ScanState = 1;
            } else {
                ScanState = 100;
            }
            break;
        case 1: {
            if (!scanMayType()) {
                return;
            }
            Busy = true;
            const QString command = QStringLiteral("QL_") +
                                    QuickListNames.value(QuickListIndex - 1) + QLatin1Char(' ') +
                                    QString::number(QuickListPage + 1);
            Arm(&PromptTrigger, PromptText);
            ScanWait = 0;
            ScanCooldown = 0;
            RxCount = 0;
            if (!TypePlain(command + QLatin1Char('\r'))) {
                failQuickListAttempt();
                if (ScanState == 1) {
                    return; // tried again on the next tick
                }
                break;
            }
            CountCommand(QuickListRetries > 0);
            ScanState = 2;
            return;
        }
        case 2: {
            if (!Fired(PromptTrigger)) {
                return;
            }
            Disarm(&PromptTrigger);
            CountAnswer();
            // The prompt ends the page's drawing: the screen holds all of it.
            const bool rebuilt = PointTableRebuilt;
            if (parseQuickListScreen()) {
                QuickListRetries = 0;
                Busy = false;
                startZeroPrint(0, 0);
            } else {
                if (!rebuilt) {
                    // Not the page asked for, or not a page at all.
                    CountBadAnswer(TBadFrame::Mismatch);
                    noteQuickListTry();
                }
                failQuickListAttempt();
                if (ScanState == 151) {
                    startZeroPrint(151, ScanCooldown);
                } else {
                    return; // tried again on the next tick
                }
            }
            break;
        }
        case 100: {
            ScanIndex = -1;
            for (qsizetype i = scanFrom_; i < PointTable.size(); ++i) {
                const TPointData& p = PointTable[i].second;
                if (!p.Fresh && p.FailCount < 3) {
                    ScanIndex = i;
                    break;
                }
            }
            if (ScanIndex < 0) {
                ScanState = 900;
                break;
            }
            scanFrom_ = ScanIndex;
            ScanState = 101;
            break;
        }
        case 101: {
            if (ScanIndex < 0 || ScanIndex >= PointTable.size()) {
                ScanState = 0;
                break;
            }
            const QString name = PointTable[ScanIndex].first;
            if (name.contains(QLatin1Char(' ')) || !andover::IsSafePanelText(Latin1(name)) ||
                name.toLatin1() != name.toUtf8() || 2 + name.size() > CommandLineLength()) {
                // Never typed: a name with a blank or a control key would be another command,
                // and one longer than the command line would not be taken whole.
                PointTable[ScanIndex].second.FailCount = 3;
                PointTable[ScanIndex].second.MarkFailed();
                ScanState = 150;
                break;
            }
            if (!scanMayType()) {
                return;
            }
            Busy = true;
            ScanCommand = QStringLiteral("P ") + name;
            Arm(&PromptTrigger, PromptText);
            RxCount = 0;
            ScanWait = 0;
            scanStored_ = false;
            scanReceived_ = false;
            if (!TypePlain(ScanCommand + QLatin1Char('\r'))) {
                Disarm(&PromptTrigger);
                PointTable[ScanIndex].second.FailCount += 1;
                PointTable[ScanIndex].second.MarkFailed();
                ScanState = 150;
                Busy = false;
                break;
            }
            // A point whose last read failed is asked for again.
            CountCommand(PointTable[ScanIndex].second.FailCount > 0);
            ScanState = 102;
            return;
        }
        case 102:
            if (RxCount > 0) {
                scanReceived_ = true;
            }
            if (!Fired(PromptTrigger)) {
                return;
            }
            Disarm(&PromptTrigger);
            CountAnswer();
            scanReceived_ = true;
            ScanWait = 0;
            ScanState = 103;
            break;
        case 103:
            if (ScanIndex < 0 || ScanIndex >= PointTable.size()) {
                ScanState = 0;
                Busy = false;
                break;
            }
            if (!atPrompt()) {
                return; // the cursor is not back yet: looked at again as bytes come, or given up
            }
            if (andover::EchoAt(Latin1(ScreenRow(19)), Latin1(ScanCommand))) {
                if (const auto value = andover::ParseScanValueRow(Latin1(ScreenRow(20)))) {
                    StorePointValue(
                        PointTable[ScanIndex].first,
                        QString::fromLatin1(value->data(), static_cast<qsizetype>(value->size())));
                    scanStored_ = true;
                }
            }
            if (!scanStored_) {
                // Another command's echo, or no value line for this point.
                CountBadAnswer(TBadFrame::Mismatch);
            }
            endSingleRead();
            break;
        case 110:
            // The print line cleared, so no earlier answer can be read as the next one.
            if (!scanMayType()) {
                return;
            }
            Busy = true;
            Arm(&PromptTrigger, PromptText);
            RxCount = 0;
            ScanWait = 0;
            scanQuiet_ = 0;
            if (!TypePlain(QStringLiteral("P 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\r"))) {
                endZeroPrint();
                break;
            }
            CountCommand(false);
            ScanState = 111;
            return;
        case 111:
            if (!Fired(PromptTrigger)) {
                return;
            }
            CountAnswer();
            endZeroPrint();
            break;
        case 150:
            ScanCooldown = 0;
            ScanState = 151;
            break;
        case 151:
            if (ScanCooldown > 0) {
                return;
            }
            ScanState = 0;
            break;
        case 900:
            ScanCooldown = 10;
            ScanState = 901;
            return;
        case 901:
            if (ScanCooldown > 0) {
                return;
            }
            ScanState = 0;
            QuickListIndex = static_cast<int>(QuickListNames.size());
            QuickListPage = 0;
            ClearFreshFlags();
            scanFrom_ = 0;
            break;
        case 1000:
            if (!scanMayType()) {
                return;
            }
            AlarmPollTicks = 0;
            Busy = true;
            Arm(&PromptTrigger, PromptText);
            RxCount = 0;
            ScanWait = 0;
            scanReceived_ = false;
            if (!TypePlain(QStringLiteral("VntAlarmPrint\r"))) {
                Disarm(&PromptTrigger);
                ScanState = 1002;
                break;
            }
            CountCommand(false);
            ScanState = 1001;
            return;
        case 1001:
            if (!Fired(PromptTrigger)) {
                return;
            }
            Disarm(&PromptTrigger);
            CountAnswer();
            ScanState = 1002;
            break;
        case 1002:
            AlarmPollTicks = 0;
            startZeroPrint(151, 10);
            break;
        default:
            ScanState = 0;
            break;
        }
    }
}

} // namespace vnt
