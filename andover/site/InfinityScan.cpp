// The Infinity window's background scan: the quick lists page by page, then one "P" command
// for each point no quick list refreshed, a pause, and a new cycle; every 600 ticks with an
// alarm-polling client attached, the alarm print program between reads.
//
// The scan runs one state a process tick while no command is pending and the site is not
// locked; any command or lock sends it back to its first state.
#include "AndoverLatin1.h"
#include "AndoverStrings.h"
#include "ComDriverCommon.h"
#include "ComPort.h"
#include "Delay.h"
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

void TInfinityForm::ScanReset() {
    if (ScanState != 0) {
        Disarm(&PromptTrigger);
        Busy = PendingOperation != 0;
    }
    ScanState = 0;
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

void TInfinityForm::ScanStep() {
    if (!IsOnline()) {
        return;
    }
    if (PointTableRebuilt) {
        PointTableRebuilt = false;
        RebuildQuickLists();
        ScanCooldown = Busy ? 30 : 0;
        QuickListIndex = static_cast<int>(QuickListNames.size());
        QuickListPage = 0;
        ClearFreshFlags();
        ScanState = 901;
    }
    switch (ScanState) {
    case 0:
        Disarm(&PromptTrigger);
        if (AlarmPollingCount > 0 && AlarmPollTicks >= kAlarmPollInterval) {
            ScanState = 1000;
        } else if (!PointTable.isEmpty()) {
            if (!QuickListNames.isEmpty() && QuickListIndex > 0) {
                QuickListRetries = 0;
                ScanState = 1;
            } else {
                ScanState = 100;
            }
        }
        return;
    case 1: {
        Busy = true;
        const QString command = QStringLiteral("QL_") + QuickListNames.value(QuickListIndex - 1) +
                                QLatin1Char(' ') + QString::number(QuickListPage + 1);
        Arm(&PromptTrigger, PromptText);
        ScanWait = 0;
        ScanCooldown = 0;
        RxCount = 0;
        if (!TypePlain(command + QLatin1Char('\r'))) {
            failQuickListAttempt();
            return;
        }
        ScanState = 2;
        return;
    }
    case 2:
        if (Fired(PromptTrigger)) {
            Disarm(&PromptTrigger);
            WaitTicks(2, [this] { return !IsOnline(); });
            if (!IsOnline() || PendingOperation != 0) {
                return; // the next tick resets the scan
            }
            if (parseQuickListScreen()) {
                ScanCooldown = 10;
                ScanState = 151;
                QuickListRetries = 0;
                ZeroPrint();
                Busy = false;
            } else {
                failQuickListAttempt();
            }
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
            failQuickListAttempt();
            if (ScanState == 151) {
                ZeroPrint();
            }
        }
        return;
    case 100: {
        ScanIndex = -1;
        for (qsizetype i = 0; i < PointTable.size(); ++i) {
            const TPointData& p = PointTable[i].second;
            if (!p.Fresh && p.FailCount < 3) {
                ScanIndex = i;
                break;
            }
        }
        if (ScanIndex < 0) {
            ScanState = 900;
            return;
        }
        WaitTicks(3, [this] { return !IsOnline(); });
        ScanState = 101;
        return;
    }
    case 101: {
        if (ScanIndex < 0 || ScanIndex >= PointTable.size()) {
            ScanState = 0;
            return;
        }
        const QString name = PointTable[ScanIndex].first;
        if (name.contains(QLatin1Char(' ')) || !andover::IsSafePanelText(Latin1(name)) ||
            name.toLatin1() != name.toUtf8() || 2 + name.size() > CommandLineLength()) {
            // Never typed: a name with a blank or a control key would be another command, and
            // one longer than the command line would not be taken whole.
            PointTable[ScanIndex].second.FailCount = 3;
            PointTable[ScanIndex].second.MarkFailed();
            ScanState = 150;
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
            return;
        }
        ScanState = 102;
        return;
    }
    case 102:
        if (RxCount > 0) {
            scanReceived_ = true;
        }
        if (Fired(PromptTrigger)) {
            Disarm(&PromptTrigger);
            ScanWait = 0;
            ScanState = 103;
            [[fallthrough]];
        } else {
            ++ScanWait;
            if (ScanWait > 8 * ResponseDelay || (ScanWait > 3 * ResponseDelay && !scanReceived_)) {
                Disarm(&PromptTrigger);
                if (ScanIndex >= 0 && ScanIndex < PointTable.size()) {
                    PointTable[ScanIndex].second.FailCount += 1;
                    PointTable[ScanIndex].second.MarkFailed();
                }
                ScanState = 150;
                Busy = false;
            }
            return;
        }
    case 103: {
        if (ScanIndex < 0 || ScanIndex >= PointTable.size()) {
            ScanState = 0;
            Busy = false;
            return;
        }
        if (atPrompt()) {
            ScanWait = 0;
            if (andover::EchoAt(Latin1(ScreenRow(19)), Latin1(ScanCommand))) {
                if (const auto value = andover::ParseScanValueRow(Latin1(ScreenRow(20)))) {
                    StorePointValue(
                        PointTable[ScanIndex].first,
                        QString::fromLatin1(value->data(), static_cast<qsizetype>(value->size())));
                    scanStored_ = true;
                }
            }
        } else {
            ++ScanWait;
        }
        if (ScanWait > 8 * ResponseDelay || !scanReceived_) {
            ScanWait = 0;
        }
        if (ScanWait != 0) {
            return; // the cursor is not back yet: look again next tick
        }
        if (!scanStored_) {
            // Neither a value nor a cursor on the prompt: a failed read, so a silent point
            // cannot hold the scan.
            PointTable[ScanIndex].second.FailCount += 1;
            PointTable[ScanIndex].second.MarkFailed();
        }
        ZeroPrint();
        ScanState = 150;
        Busy = false;
        return;
    }
    case 150:
        ScanCooldown = 0;
        ScanState = 151;
        return;
    case 151:
        if (ScanCooldown <= 0) {
            ScanState = 0;
        } else {
            --ScanCooldown;
        }
        return;
    case 900:
        ScanCooldown = 10;
        ScanState = 901;
        return;
    case 901:
        if (ScanCooldown <= 0) {
            ScanState = 0;
            QuickListIndex = static_cast<int>(QuickListNames.size());
            QuickListPage = 0;
            ClearFreshFlags();
        } else {
            --ScanCooldown;
        }
        return;
    case 1000:
        AlarmPollTicks = 0;
        Busy = true;
        Arm(&PromptTrigger, PromptText);
        RxCount = 0;
        ScanWait = 0;
        scanReceived_ = false;
        if (!TypePlain(QStringLiteral("VntAlarmPrint\r"))) {
            ScanState = 1002;
            return;
        }
        ScanState = 1001;
        return;
    case 1001:
        if (RxCount > 0) {
            scanReceived_ = true;
            RxCount = 0;
        }
        if (!Fired(PromptTrigger)) {
            ++ScanWait;
            if (ScanWait <= 8 * ResponseDelay && (ScanWait <= 3 * ResponseDelay || scanReceived_)) {
                return;
            }
        }
        Disarm(&PromptTrigger);
        ScanState = 1002;
        [[fallthrough]];
    case 1002:
        AlarmPollTicks = 0;
        ZeroPrint();
        ScanCooldown = 10;
        ScanState = 151;
        Busy = false;
        return;
    default:
        ScanState = 0;
        return;
    }
}

} // namespace vnt
