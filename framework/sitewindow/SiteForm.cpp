#include "SiteForm.h"

#include "Clock.h"
#include "ComDriverCommon.h"
#include "ComMain.h"
#include "ComPort.h"
#include "Delay.h"
#include "DiagnosticsPanel.h"
#include "LinkSupervisor.h"
#include "DriverCommands.h"
#include "Logging.h"
#include "MainForm.h"
#include "ReleaseQueue.h"
#include "StringTable.h"
#include "VntDeviceDriver.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QVBoxLayout>
#include <utility>

namespace vnt {

namespace {

const QString kClockPanelHint = QStringLiteral(
    "Displays the Current Time of Day of this Local Computer or the Andover Panel if Connected");
const QString kClientsLabelHint = QStringLiteral("The Number of Clients Connected to this Site");
const QString kBlockHint = QStringLiteral("Temporarily Block Clients Access to Site");

} // namespace

TSiteForm::TSiteForm(const DriverProfile& profile, TMainForm* mainForm, QWidget* parent)
    : QWidget(parent), Site(profile.siteKind()), profile_(profile), mainForm_(mainForm) {
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    messagePanel_ = new QLabel(this);
    messagePanel_->setObjectName(QStringLiteral("MessagePnl"));
    // A long reason (a device path and the system's error) wraps instead of widening the window.
    messagePanel_->setWordWrap(true);
    messagePanel_->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('M')) * 20);
    messagePanel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    clockPanel_ = new QLabel(this);
    clockPanel_->setObjectName(QStringLiteral("ClockPnl"));
    clockPanel_->setToolTip(kClockPanelHint);
    // Wide enough for the longest time the panel shows, so the bar never jumps or cuts it.
    clockPanel_->setMinimumWidth(
        fontMetrics().horizontalAdvance(QStringLiteral("Local Time: 00:00:00 am")) +
        fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    clientsLabel_ = new QLabel(this);
    clientsLabel_->setObjectName(QStringLiteral("ClientsLbl"));
    clientsLabel_->setToolTip(kClientsLabelHint);
    clientsLabel_->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("Clients: 999")));
    blockBox_ = new QCheckBox(QStringLiteral("Block"), this);
    blockBox_->setObjectName(QStringLiteral("BlockChk"));
    blockBox_->setToolTip(kBlockHint);
    bar->addWidget(messagePanel_, 1);
    bar->addWidget(clockPanel_);
    bar->addWidget(clientsLabel_);
    bar->addWidget(blockBox_);
    body_ = new QVBoxLayout;
    layout->addLayout(body_, 1);
    diagnosticsPanel_ = new TDiagnosticsPanel(*this, this);
    // A window made larger shows more of the point table, not only more of the driver's fields.
    layout->addWidget(diagnosticsPanel_, 1);
    layout->addLayout(bar);
    connect(blockBox_, &QCheckBox::toggled, this, [this](bool checked) {
        if (checked != blockChecked_) {
            SetBlock(checked);
        }
    });
    UpdateClientsLabel();
    refreshClockPanel();
    link_ = std::make_unique<TLinkSupervisor>(TLinkSupervisor::Hooks{
        [this] {
            const TMainForm* mainForm = mainForm_.data();
            return !released_ && handlerDepth_ == 0 &&
                   !(mainForm != nullptr && mainForm->inTick());
        },
        [this](QString& why) {
            // A handler of the window: commands arriving meanwhile wait for their turn.
            ++handlerDepth_;
            struct Leave {
                int& depth;
                ~Leave() { --depth; }
            } leave{handlerDepth_};
            const TLogScope scope = LogScope();
            qCInfo(lcSite).noquote() << "Site" << Site.Description << "- reopening the link";
            try {
                return ReopenLink(why);
            } catch (const std::exception& e) {
                why = QString::fromLocal8Bit(e.what());
            } catch (...) {
                why = QStringLiteral("the reopen failed");
            }
            return false;
        },
        [this] {
            const TLogScope scope = LogScope();
            linkRestored();
        }});
}

TSiteForm::~TSiteForm() {
    // Out of the registry first: closing the port waits, and an OpenSite arriving meanwhile
    // must get a new window, not this one.
    if (mainForm_) {
        mainForm_->RemoveSiteWindow(this);
    }
    if (!shutDown_) {
        // Freed without going through the release queue (the main window closing).
        Shutdown();
    }
}

void TSiteForm::Shutdown() {
    const TLogScope scope = LogScope();
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    if (stepTimer_) {
        stepTimer_->stop();
    }
    link_->clear();
    queued_.clear();
    ClearPointTable();
    // Clients still attached (the operator closed an idle window) must not call in while the
    // port closes, nor keep a reference afterwards.
    const auto clients = ClientList;
    ClientList.clear();
    for (const auto& entry : clients) {
        entry.second->SiteWindowGone(this);
    }
    ClosePort();
    diagnostics_.stopTrace(); // a closed site's trace ends with it
}

// --- Contract ----------------------------------------------------------------------------------

void TSiteForm::AttachClient(TVntDeviceDriver* client, const QString& description) {
    for (const auto& entry : ClientList) {
        if (entry.second == client) {
            return;
        }
    }
    ClientList.append({description, client});
    UpdateClientsLabel();
}

void TSiteForm::DetachClient(TVntDeviceDriver* client) {
    for (qsizetype i = 0; i < ClientList.size(); ++i) {
        if (ClientList[i].second == client) {
            ClientList.removeAt(i);
            break;
        }
    }
    for (qsizetype i = 0; i < queued_.size(); ++i) {
        if (queued_[i].client == client) {
            queued_.removeAt(i--);
        }
    }
    if (errorOwner_ == client) {
        errorOwner_ = departed();
    }
    // What a client that is gone held is freed at once. A handler of its command that is still
    // running finishes under a placeholder owner (a later client allocated at the same address
    // must not inherit it), which is cleared as soon as the handler ends.
    if (CommandOwner == client) {
        if (PendingOperation != OpNone) {
            CommandOwner = departed();
        } else {
            clearCommandOf(client);
        }
    }
    if (LockOwner == client) {
        LockOwner = nullptr;
        UnlockClient();
    }
    // What a block keeps for later must not hand a departed client's result or lock back.
    if (blockSaved_.commandOwner == client) {
        blockSaved_.commandOwner = nullptr;
        blockSaved_.commandState = StateIdle;
        blockSaved_.resultData = QVariant();
        blockSaved_.resultTimeout = 0;
    }
    if (blockSaved_.errorOwner == client) {
        blockSaved_.errorOwner = departed();
    }
    if (blockSaved_.lockOwner == client) {
        blockSaved_.locked = false;
        blockSaved_.lockReason.clear();
        blockSaved_.lockOwner = nullptr;
        blockSaved_.lockTimeout = 0;
    }
    UpdateClientsLabel();
    if (ClientList.isEmpty()) {
        ReleaseWindow();
    } else {
        startQueuedIfDue();
    }
}

bool TSiteForm::mustWaitTurn(TVntDeviceDriver* client) const {
    if (CommandOwner == nullptr) {
        return !queued_.isEmpty(); // others queued earlier go first
    }
    // Another client's command runs or waits for collection; or this client's own operation is
    // still running (its open or close follows once it has ended).
    return CommandOwner != client || PendingOperation != OpNone || hasQueuedOperation(client);
}

bool TSiteForm::hasQueuedOperation(Holder client) const {
    for (const auto& q : queued_) {
        if (q.client == client) {
            return true;
        }
    }
    return false;
}

bool TSiteForm::lockedByAnother(Holder client) const {
    return Locked && LockOwner != nullptr && LockOwner != client && LockOwner != self();
}

bool TSiteForm::OpenForClient(TVntDeviceDriver* client) {
    const TLogScope scope = LogScope();
    if (CommandOwner == self()) {
        return false;
    }
    if (lockedByAnother(client) && IsPortOpen()) {
        // Another client holds the lock on a site that is up: this client is attached and told
        // LOCKED when it polls. Taking the command would block the lock holder with a result
        // nobody collects.
        return true;
    }
    if (mustWaitTurn(client)) {
        // Taking the command over would lose the owner's result and hand it a failure it never
        // had; this open waits its turn, and its client is told "Waiting for driver..." meanwhile.
        queued_.append({client, true});
        return true;
    }
    startOpen(client);
    return true;
}

void TSiteForm::startOpen(TVntDeviceDriver* client) {
    qCInfo(lcSite).noquote() << "Site" << Site.Description << "opened for a client"
                             << (Site.OfflineMode ? "(offline)" : "");
    ResultData = QString();
    CommandOwner = client;
    OfflineMode = Site.OfflineMode;
    if (!OfflineMode && link_->isReopening()) {
        // The window reopens the link by itself; a second open would race it, and an answer
        // that the site is up would be untrue.
        ResetCommand();
        SetCommandState(StateFailed);
        SetErrorText(LinkLostText() + QLatin1Char(' ') + LinkActionText());
        ResultTimeout = kResultTimeoutTicks;
        return;
    }
    if (OfflineMode) {
        link_->clear();
        ResetCommand();
        endAtOnce();
        UpdateCaption();
        Connected = true;
    } else if (IsPortOpen()) {
        endAtOnce();
    } else {
        ResetCommand();
        SetCommandState(StateRunning);
        SetStatusText(text::Connecting);
        link_->clear();
        PrepareLink();
        bool opened = false;
        if (Site.DirectConnect) {
            opened = OpenDirect();
        } else if (Site.Comport != 0) {
            opened = OpenModem();
        } else {
            opened = OpenTapi();
        }
        if (opened) {
            try {
                LinkOpened();
            } catch (...) {
            }
        } else if (PendingOperation == OpNone) {
            // The opener failed at once: its answer is dropped like any other uncollected result.
            ResultTimeout = kResultTimeoutTicks;
        }
        UpdateCaption();
    }
}

bool TSiteForm::CloseForClient(TVntDeviceDriver* client) {
    const TLogScope scope = LogScope();
    if (CommandOwner == self() || LockOwner == self()) {
        return false;
    }
    if (ClientList.size() == 1 && LocalActivity > 0) {
        return false;
    }
    if (lockedByAnother(client) && ClientList.size() >= 2) {
        return true; // the link stays up for the lock holder; nothing to run
    }
    if (mustWaitTurn(client)) {
        queued_.append({client, false});
        return true;
    }
    startClose(client);
    return true;
}

void TSiteForm::startClose(TVntDeviceDriver* client) {
    qCInfo(lcSite).noquote() << "Site" << Site.Description << "closed by a client;"
                             << ClientList.size() << "attached";
    ResultData = QString();
    CommandOwner = client;
    if (ClientList.size() < 2) {
        ResetCommand();
        link_->clear(); // the site is closing: nothing to reopen
        if (OfflineMode) {
            endAtOnce();
            Connected = false;
            UpdateCaption();
        } else {
            SetCommandState(StateRunning);
            SetStatusText(text::Disconnecting);
            SetPendingOperation(OpDisconnect);
            ScheduleStep();
        }
    } else {
        endAtOnce(); // the link stays up for the other clients
    }
}

void TSiteForm::startQueuedIfDue() {
    if (startingQueued_ || released_ || CommandOwner == self()) {
        return;
    }
    // A client that left while its handler ran: its command is freed as soon as it ended.
    if (CommandOwner == departed() && PendingOperation == OpNone) {
        clearCommandOf(departed());
        return; // clearing starts the next one
    }
    if (queued_.isEmpty()) {
        return;
    }
    qsizetype next = -1;
    if (CommandOwner == nullptr) {
        next = 0;
    } else if (PendingOperation == OpNone) {
        // The owner's own command has ended: its queued open or close follows, and its polls
        // answer that operation rather than the command it replaced.
        for (qsizetype i = 0; i < queued_.size(); ++i) {
            if (queued_[i].client == CommandOwner) {
                next = i;
                break;
            }
        }
    }
    if (next < 0) {
        return;
    }
    const QueuedOperation op = queued_.takeAt(next);
    startingQueued_ = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{startingQueued_};
    if (op.open) {
        startOpen(op.client);
    } else if (ClientList.size() == 1 && LocalActivity > 0) {
        // The operator took the site meanwhile: this close cannot run, as if it had been refused.
        CommandOwner = op.client;
        ResetCommand();
        SetCommandState(StateFailed);
        ResultTimeout = kResultTimeoutTicks;
    } else {
        startClose(op.client);
    }
}

int TSiteForm::GetCommandState(TVntDeviceDriver* client) {
    if (CommandOwner == client && hasQueuedOperation(client)) {
        return StateRunning; // its open or close follows the command that just ended
    }
    if (CommandOwner == client || CommandOwner == nullptr || LockOwner == client) {
        return CommandState;
    }
    return Locked ? StateLockedOut : StateBusyForOther;
}

void TSiteForm::ClearCommand(TVntDeviceDriver* client) {
    clearCommandOf(client);
}

void TSiteForm::clearCommandOf(Holder holder) {
    if (holder != nullptr && holder == CommandOwner) {
        CommandOwner = nullptr;
        ResultTimeout = 0;
        SetCommandState(StateIdle);
        startQueuedIfDue();
    }
}

QString TSiteForm::errorTextFor(Holder client) const {
    return errorOwner_ == client ? ErrorText : QString();
}

bool TSiteForm::StartCommand(TVntDeviceDriver* client, int code, const QVariant& params) {
    const TLogScope scope = LogScope();
    const QString status = FirstStatusText(code);
    if (status.isEmpty()) {
        return false; // not a host command code
    }
    SetStatusText(status);
    ResultData = QString();
    CommandParams = params;
    CommandOwner = client;
    qCDebug(lcSite).noquote() << "Site" << Site.Description << "command" << code << "started";
    SetPendingOperation(code);
    SetCommandState(StateRunning);
    SetErrorText({});
    ScheduleStep();
    return true;
}

namespace {

// n of an entry key "POINTn" written the way a host writes it (decimal, no sign, no leading
// zero), or -1. Only keys below `bound` matter: the list is read up to its first gap, so a key
// past the number of entries can never be reached.
qsizetype PointKeyIndex(QStringView key, qsizetype bound) {
    static constexpr QStringView prefix = u"POINT";
    if (!key.startsWith(prefix) || key.size() == prefix.size() ||
        key.size() > prefix.size() + 10) {
        return -1;
    }
    const QStringView digits = key.mid(prefix.size());
    if (digits.size() > 1 && digits.front() == u'0') {
        return -1;
    }
    qsizetype n = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9') {
            return -1;
        }
        n = n * 10 + (c.unicode() - u'0');
        if (n >= bound) {
            return -1;
        }
    }
    return n;
}

// The POINT0, POINT1, ... values of a SENDPOINTSLIST parameter list in one pass over the list,
// up to the first one missing or empty; the first occurrence of a key wins. Throws
// ParamListError when an element does not convert to text.
TPointStrings PointEntries(const QVariant& params) {
    QStringList texts;
    switch (params.metaType().id()) {
    case QMetaType::UnknownType:
        break;
    case QMetaType::QStringList:
        texts = params.toStringList();
        break;
    case QMetaType::QVariantList: {
        const QVariantList elements = params.toList();
        texts.reserve(elements.size());
        for (const QVariant& element : elements) {
            texts.append(ElementText(element));
        }
        break;
    }
    default:
        texts.append(ElementText(params));
        break;
    }
    std::vector<QStringView> found(static_cast<size_t>(texts.size()));
    std::vector<bool> taken(found.size(), false);
    for (const QString& entry : std::as_const(texts)) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq < 0) {
            continue;
        }
        const qsizetype n = PointKeyIndex(QStringView(entry).left(eq), texts.size());
        if (n >= 0 && !taken[static_cast<size_t>(n)]) {
            taken[static_cast<size_t>(n)] = true;
            found[static_cast<size_t>(n)] = QStringView(entry).mid(eq + 1);
        }
    }
    size_t count = 0;
    qsizetype chars = 0;
    while (count < found.size() && taken[count] && !found[count].isEmpty()) {
        chars += found[count].size();
        ++count;
    }
    TPointStrings list;
    list.reserve(static_cast<qsizetype>(count), chars);
    for (size_t n = 0; n < count; ++n) {
        list.append(found[n]);
    }
    list.squeeze(); // kept as long as the client: no spare room
    return list;
}

// The key of a point string: its second brace field, or empty. The braces are single bytes in
// UTF-8, never part of another character, so the fields are found in the bytes themselves.
QString PointKeyOf(QUtf8StringView text) {
    const QByteArrayView bytes(text.data(), text.size());
    const qsizetype open1 = bytes.indexOf('{');
    const qsizetype close1 = open1 < 0 ? -1 : bytes.indexOf('}', open1 + 1);
    const qsizetype open2 = close1 < 0 ? -1 : bytes.indexOf('{', close1 + 1);
    const qsizetype close2 = open2 < 0 ? -1 : bytes.indexOf('}', open2 + 1);
    return close2 < 0 ? QString() : text.mid(open2 + 1, close2 - open2 - 1).toString();
}

} // namespace

bool TSiteForm::ReceivePointsList(TVntDeviceDriver* client, const QVariant& params) {
    const TLogScope scope = LogScope();
    TPointStrings& list = client->PointsList();
    list.clear();
    try {
        list = PointEntries(params);
    } catch (...) {
        return false;
    }

    qsizetype total = 0;
    for (const auto& entry : ClientList) {
        total += entry.second->PointsList().size();
    }
    TPointTable rebuilt;
    rebuilt.reserve(total);
    for (const auto& entry : ClientList) {
        const TPointStrings& strings = entry.second->PointsList();
        for (qsizetype n = 0; n < strings.size(); ++n) {
            const QString key = PointKeyOf(strings.view(n));
            if (key.isEmpty()) {
                continue;
            }
            TPointData point;
            // A point keeps its last value across rebuilds, but not its failures: a new list
            // makes the poller try every point again rather than serve a value it gave up on.
            if (const TPointData* old = PointTable.find(key)) {
                point.Value = old->Value;
                point.HasValue = old->HasValue;
                point.Fresh = old->Fresh;
                point.Quality = old->Quality;
            }
            rebuilt.add(key, std::move(point)); // a key already taken keeps its first entry
        }
    }
    ClearPointTable();
    PointTable = std::move(rebuilt);
    PointTableRebuilt = true;
    return true;
}

void TSiteForm::changeRemoteClientCount(int delta) {
    RemoteClientCount += delta;
    UpdateClientsLabel();
}

void TSiteForm::changeAlarmPollingCount(int delta) {
    AlarmPollingCount += delta;
}

// --- Shared operations -------------------------------------------------------------------------

void TSiteForm::ResetCommand() {
    CommandState = StateIdle;
    StatusText.clear();
    ErrorText.clear();
    messagePanel_->clear();
}

void TSiteForm::SetCommandState(int n) {
    CommandState = n;
}

void TSiteForm::SetStatusText(const QString& s) {
    StatusText = s;
    ShowMessageText(s);
}

void TSiteForm::ShowMessageText(const QString& text) {
    messagePanel_->setText(text);
}

void TSiteForm::SetErrorText(const QString& s) {
    ErrorText = s;
    errorOwner_ = CommandOwner;
}

void TSiteForm::SetPendingOperation(int code) {
    PendingOperation = code;
    if (code != OpNone) {
        Busy = true;
    } else {
        Busy = blockDepth_ > 0;
        ResultTimeout = kResultTimeoutTicks;
        if (Locked) {
            LockTimeout = kLockTimeoutTicks;
        }
        // A departed owner's command or an open or close queued behind this operation goes on
        // as soon as the handler has returned.
        if (CommandOwner == departed() || !queued_.isEmpty()) {
            ScheduleStep();
        }
    }
}

void TSiteForm::endAtOnce() {
    SetCommandState(StateDone);
    SetStatusText({});
    // An answer nobody collects is dropped like any other command's result.
    ResultTimeout = kResultTimeoutTicks;
}

void TSiteForm::ClosePort() {
    if (Connected && !OfflineMode) {
        ClosePortNow();
        Delay(5);
    }
}

void TSiteForm::ReleaseWindow() {
    if (released_) {
        return;
    }
    released_ = true;
    qCInfo(lcSite).noquote() << "Site window" << Site.Description << "released";
    // Released windows take no new clients, even before they are freed.
    if (mainForm_) {
        mainForm_->RemoveSiteWindow(this);
    }
    if (stepTimer_) {
        stepTimer_->stop();
    }
    // A release often arrives inside a wait of this very window (a host call handled while a
    // handler, the raw-command panel or a port close waits): it is freed only once no wait is
    // on the stack, after Shutdown has closed the port on the whole object.
    QObject* doomed = this;
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) {
        doomed = sub;
    }
    ReleaseQueue::deleteWhenIdle(doomed, [window = QPointer<TSiteForm>(this)] {
        if (TSiteForm* w = window.data()) {
            w->Shutdown();
        }
    });
}

void TSiteForm::AssignSite(const TSite& site) {
    Site.AssignFrom(site);
    UpdateCaption();
}

void TSiteForm::UpdateCaption() {
    QString caption = Site.Description;
    if (OfflineMode && profile_.kind != DriverKind::LonWorks) {
        caption += text::OfflineSuffix;
    }
    setWindowTitle(caption);
}

void TSiteForm::UpdateClientsLabel() {
    clientsLabel_->setText(clientsLabelText());
}

bool TSiteForm::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest && mainForm_) {
        mainForm_->fitSubWindow(qobject_cast<QMdiSubWindow*>(parentWidget()));
    }
    return handled;
}

QString TSiteForm::clientsLabelText() const {
    // Every client attached to the window: local and remote hosts, and the operator's own
    // connection. RemoteClientCount still decides what the operator may break (Disconnect).
    return QStringLiteral("Clients: %1").arg(ClientList.size());
}

QString TSiteForm::messagePanelText() const {
    return messagePanel_->text();
}

bool TSiteForm::LockSite(const QString& reason) {
    if (Locked) {
        return false;
    }
    LockReason = reason;
    Locked = true;
    LockTimeout = kLockTimeoutTicks;
    LockOwner = CommandOwner;
    return true;
}

bool TSiteForm::UnlockClient() {
    if (CommandOwner == self()) {
        return false;
    }
    Locked = false;
    LockReason.clear();
    LockTimeout = 0;
    LockOwner = nullptr;
    return true;
}

void TSiteForm::ClearPointTable() {
    PointTable.clear();
}

QPair<QString, QString> TSiteForm::SplitPointEntry(const QString& text) {
    auto field = [&text](qsizetype from, qsizetype& after) -> QString {
        const qsizetype open = text.indexOf(QLatin1Char('{'), from);
        if (open < 0) {
            after = text.size();
            return {};
        }
        const qsizetype close = text.indexOf(QLatin1Char('}'), open + 1);
        if (close < 0) {
            after = text.size();
            return {};
        }
        after = close + 1;
        return text.mid(open + 1, close - open - 1);
    };
    qsizetype after = 0;
    QString first = field(0, after);
    QString second = field(after, after);
    return {first, second};
}

void TSiteForm::SetBlock(bool checked) {
    if (checked && !manualBlock_) {
        if (BlockForTerminal()) {
            manualBlock_ = true;
        } else {
            ShowMessageText(text::BlockRefusedBusy);
        }
    } else if (!checked && manualBlock_) {
        manualBlock_ = false;
        UnblockForTerminal();
    }
    showBlockBox();
}

bool TSiteForm::BlockForTerminal() {
    if (blockDepth_ == 0) {
        if (PendingOperation != OpNone) {
            return false; // a client's handler owns the line
        }
        blockSaved_ = BlockSaved{CommandOwner, CommandState, StatusText, ErrorText, errorOwner_,
                                 CommandParams, ResultData, ResultTimeout, Locked, LockReason,
                                 LockOwner, LockTimeout};
        blockChecked_ = true;
        Busy = true;
        Locked = true;
        LockReason = blockReason();
        LockOwner = self();
        LockTimeout = 0;
        CommandOwner = self();
        ResultTimeout = 0;
    }
    ++blockDepth_;
    showBlockBox();
    return true;
}

void TSiteForm::UnblockForTerminal() {
    if (blockDepth_ == 0) {
        return;
    }
    if (--blockDepth_ > 0) {
        showBlockBox();
        return;
    }
    const BlockSaved saved = std::exchange(blockSaved_, BlockSaved{});
    blockChecked_ = false;
    manualBlock_ = false;
    // The clients' state as it was, the operator's own results and texts dropped. A lock or a
    // result waiting for collection gets its full time again: its client was told LOCKED
    // meanwhile.
    CommandOwner = saved.commandOwner;
    CommandState = saved.commandState;
    StatusText = saved.statusText;
    ErrorText = saved.errorText;
    errorOwner_ = saved.errorOwner;
    CommandParams = saved.commandParams;
    ResultData = saved.resultData;
    ResultTimeout = saved.resultTimeout > 0 ? kResultTimeoutTicks : 0;
    Locked = saved.locked;
    LockReason = saved.lockReason;
    LockOwner = saved.lockOwner;
    LockTimeout = saved.lockTimeout > 0 ? kLockTimeoutTicks : 0;
    Busy = PendingOperation != OpNone;
    ShowMessageText(StatusText);
    showBlockBox();
    startQueuedIfDue();
}

QString TSiteForm::blockReason() const {
    return text::DebugModeLock;
}

void TSiteForm::showBlockBox() {
    const QSignalBlocker blocker(blockBox_);
    blockBox_->setChecked(blockDepth_ > 0);
    // While a tool of the window holds the site, the box cannot let it go under the tool.
    blockBox_->setEnabled(blockDepth_ == 0 || (manualBlock_ && blockDepth_ == 1));
}

// --- Process tick ------------------------------------------------------------------------------

QString TSiteForm::clockPanelText() const {
    const QDateTime now = Clock::instance().localTime();
    if (SiteTimeKnown()) {
        return text::SiteTimePrefix +
               now.addMSecs(-SiteClockOffsetMs()).toString(QStringLiteral("hh:mm:ss ap"));
    }
    return text::LocalTimePrefix + now.toString(QStringLiteral("hh:mm:ss ap"));
}

void TSiteForm::refreshClockPanel() {
    clockPanel_->setText(clockPanelText());
}

void TSiteForm::ProcessTick() {
    const TLogScope scope = LogScope();
    if (released_) {
        return;
    }
    ++ticks_;
    if (ticks_ % 10 == 0) {
        refreshClockPanel();
        diagnostics_.flushTrace();
    }
    diagnosticsPanel_->Tick();
    TickCountdowns();
    if (ResultTimeout > 0 && CommandOwner != self()) {
        if (--ResultTimeout == 0) {
            clearCommandOf(CommandOwner);
        }
    }
    if (LockTimeout > 0 && LockOwner != self()) {
        if (--LockTimeout == 0) {
            LockOwner = nullptr;
            UnlockClient();
        }
    }
    if (handlerDepth_ > 0) {
        return; // one of this window's handlers waits down the stack
    }
    startQueuedIfDue();
    runPendingOperation();
    if (PendingOperation != OpNone || Locked || LinkLost()) {
        PollerReset();
    } else {
        PollerStep();
    }
    ObserveLinkState();
}

void TSiteForm::ScheduleStep() {
    if (!stepTimer_) {
        stepTimer_ = std::make_unique<Timer>([this] { runScheduledStep(); });
        stepTimer_->setSingleShot(true);
    }
    if (!stepTimer_->isActive()) {
        stepTimer_->start(0);
    }
}

void TSiteForm::runScheduledStep() {
    const TLogScope scope = LogScope();
    const TMainForm* mainForm = mainForm_.data();
    if (released_ || handlerDepth_ > 0 || (mainForm != nullptr && mainForm->inTick())) {
        return; // the next process tick takes it
    }
    startQueuedIfDue();
    if (PendingOperation != OpNone) {
        runPendingOperation();
    } else if (!Locked && !LinkLost()) {
        PollerContinue();
    }
}

void TSiteForm::runPendingOperation() {
    const int op = PendingOperation;
    // A handler of this window waiting somewhere down the stack (it was started outside the
    // process tick) is not entered a second time; it goes on when its wait returns.
    if (op == OpNone || handlerDepth_ > 0) {
        return;
    }
    ++handlerDepth_;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{handlerDepth_};
    try {
        switch (op) {
        case OpConnectModem:
            ConnectModemStep();
            break;
        case OpDisconnect:
            DisconnectStep();
            break;
        case OpConnectDirect:
            ConnectDirectStep();
            break;
        default:
            if (LinkLost() && op == CmdSiteStatus && !OfflineMode) {
                // The site, that its link is lost, and what the window does about it.
                ResultData = QStringList{Site.Description, LinkLostText(), LinkActionText()};
                FinishCommand(true);
                break;
            }
            if (LinkLost() && CommandNeedsLink(op)) {
                FinishCommand(false, LinkLostText());
                break;
            }
            RunCommand(op);
            break;
        }
    } catch (const std::exception& e) {
        FinishCommand(false, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        FinishCommand(false);
    }
}

// --- Base hooks --------------------------------------------------------------------------------

// The base window has no link of its own: it serves offline sites only, and a site that needs a
// link fails rather than being reported up.
bool TSiteForm::OpenDirect() {
    SetCommandState(StateFailed);
    SetStatusText({});
    SetErrorText(text::CommandNotSupported);
    return false;
}

bool TSiteForm::OpenModem() {
    return OpenDirect();
}

bool TSiteForm::OpenTapi() {
    // Telephony sites are dialled through a modem here: the drivers with serial links refuse
    // them with their text.
    if (profile_.kind == DriverKind::Lighting || profile_.kind == DriverKind::ModBus ||
        profile_.kind == DriverKind::Andover) {
        FailOpen(text::TapiNotSupported);
        return false;
    }
    return OpenDirect();
}

void TSiteForm::ConnectDirectStep() {
    Connected = true;
    FinishCommand(true);
}

void TSiteForm::ConnectModemStep() {
    ConnectDirectStep();
}

void TSiteForm::DisconnectStep() {
    ClosePort();
    Connected = false;
    FinishCommand(true);
    UpdateCaption();
}

void TSiteForm::FinishCommand(bool success, const QString& error) {
    qCDebug(lcSite).noquote() << "Site" << Site.Description << "operation" << PendingOperation
                              << (success ? "done" : "failed:") << (success ? QString() : error);
    if (success) {
        SetCommandState(StateDone);
    } else {
        SetCommandState(StateFailed);
        // A command that failed because its link went under it says so, not what the device
        // did not answer.
        SetErrorText(LinkLost() && !link_->attemptRunning() ? LinkLostText() : error);
    }
    SetStatusText({});
    SetPendingOperation(OpNone);
}

void TSiteForm::FailNotSupported() {
    FinishCommand(false, text::CommandNotSupported);
}

void TSiteForm::RunSendPointsList() {
    TVntDeviceDriver* owner = nullptr;
    for (const auto& entry : ClientList) {
        if (entry.second == CommandOwner) {
            owner = entry.second;
        }
    }
    // The list belongs to the client that sent it; an owner that is gone has no list to keep.
    const bool ok = owner != nullptr && ReceivePointsList(owner, CommandParams);
    ResultData = QString();
    FinishCommand(ok);
}

void TSiteForm::RunNoAlarms() {
    ResultData = QStringList{};
    FinishCommand(true);
}

void TSiteForm::RunGetPointsList() {
    QStringList result;
    int n = 0;
    for (const auto& [key, point] : PointTable) {
        if (!point.IsCurrent() || !point.HoldUntil.isNull()) {
            continue;
        }
        result.append(QStringLiteral("POINT%1={%2}{VALUE=%3}").arg(n).arg(key, point.Value));
        ++n;
    }
    ResultData = result;
    FinishCommand(true);
}

void TSiteForm::RunCommand(int code) {
    if (!ReadyForCommand()) {
        return;
    }
    if (const auto it = commands_.find(code); it != commands_.end()) {
        it->second();
        return;
    }
    switch (code) {
    case CmdGetData:
        RunDriverCommand();
        return;
    case CmdSendPointsList:
        RunSendPointsList();
        return;
    case CmdGetPointsList:
        RunGetPointsList();
        return;
    default:
        FailNotSupported();
        return;
    }
}

void TSiteForm::RunDriverCommand() {
    ResultData = QStringList{QString(), QString(), QString(), QString()};
    const QString name = StringOr(CommandParams, QStringLiteral("DRIVERCOMMAND")).toUpper();
    const bool ok = DriverSubCommand(name);
    SetCommandState(ok ? StateDone : StateFailed);
    SetStatusText({});
    SetPendingOperation(OpNone);
}

bool TSiteForm::DriverSubCommand(const QString& name) {
    if (name == QStringLiteral("LOCKCLIENT")) {
        if (Locked) {
            return false;
        }
        return LockSite(StringOr(CommandParams, QStringLiteral("LOCKCOMMENT")));
    }
    if (name == QStringLiteral("UNLOCKCLIENT")) {
        return UnlockClient();
    }
    if (LinkLost() && (name == QStringLiteral("SENDCOMMAND") ||
                       name == QStringLiteral("BACKUPSTART") ||
                       name == QStringLiteral("RESTORESTART"))) {
        SetErrorText(LinkLostText());
        return false;
    }
    if (name == QStringLiteral("SENDCOMMAND")) {
        return SendCommand();
    }
    static const QStringList backupRestore{
        QStringLiteral("BACKUPSTART"),   QStringLiteral("BACKUPUPDATE"),
        QStringLiteral("BACKUPABORT"),   QStringLiteral("RESTORESTART"),
        QStringLiteral("RESTORESTATUS"), QStringLiteral("RESTOREUPDATE"),
        QStringLiteral("RESTOREABORT")};
    if (backupRestore.contains(name)) {
        return BackupRestore(name);
    }
    if (name == QStringLiteral("TERMSCREENDUMP")) {
        SetErrorText(text::CommandNotSupported);
        return false;
    }
    return false; // unknown sub-command: failed, without an error text
}

bool TSiteForm::SendCommand() {
    if (Locked) {
        SetErrorText(text::DriverInUse);
        return false;
    }
    SetErrorText(text::CommandNotSupported);
    return false;
}

bool TSiteForm::BackupRestore(const QString& /*name*/) {
    SetErrorText(text::CommandNotSupported);
    return false;
}

// --- The link once it is open ------------------------------------------------------------------

void TSiteForm::ReportLinkLost(const QString& reason) {
    const TLogScope scope = LogScope();
    if (link_->isLost()) {
        return;
    }
    LinkLostCleanup();
    link_->lost(reason, CanReopenLink());
    ObserveLinkState();
    qCWarning(lcSite).noquote() << "Site" << Site.Description << "-" << link_->lostText() << "-"
                                << link_->actionText();
    for (auto& entry : PointTable) {
        if (entry.second.HasValue) {
            entry.second.Quality = TPointQuality::LinkLost;
        }
    }
    ShowMessageText(link_->lostText());
}

bool TSiteForm::LinkLost() const {
    return link_->isLost();
}

bool TSiteForm::LinkUsable() const {
    return !link_->isLost() || link_->attemptRunning();
}

QString TSiteForm::LinkLostText() const {
    return link_->lostText();
}

QString TSiteForm::LinkActionText() const {
    return link_->actionText();
}

bool TSiteForm::OpenSitePort(TComPort* port, const QLoggingCategory& category) {
    if (port->open()) {
        return true;
    }
    QString reason = port->openError();
    if (reason.isEmpty()) {
        reason = port->deviceLayer() == TDeviceLayer::Serial
                     ? QStringLiteral("COM%1: %2").arg(port->comNumber()).arg(port->errorString())
                     : port->errorString();
    }
    qCWarning(category).noquote() << Site.Description << "- could not open the link:" << reason;
    ShowMessageText(QStringLiteral("Could not open ") + reason);
    return false;
}

void TSiteForm::FailOpen(const QString& hostText) {
    const QString panel = messagePanelText();
    SetCommandState(StateFailed);
    SetStatusText({});
    SetErrorText(hostText);
    ClosePort();
    ShowMessageText(panel);
}

bool TSiteForm::CanReopenLink() const {
    // Not while the site is being closed: the far end hanging up after the logoff is the end.
    return Connected && !OfflineMode && Site.DirectConnect && !released_ &&
           PendingOperation != OpDisconnect;
}

bool TSiteForm::ReopenLink(QString& why) {
    why = text::CommandNotSupported;
    return false;
}

bool TSiteForm::CommandNeedsLink(int code) const {
    return code != CmdSiteStatus && code != CmdGetData && code != CmdSendPointsList &&
           code != CmdGetPointsList;
}

void TSiteForm::linkRestored() {
    if (released_) {
        return; // the last client left during the reopen: the window only waits to be freed
    }
    qCInfo(lcSite).noquote() << "Site" << Site.Description << "- the link is back";
    diagnostics_.countReconnect();
    ObserveLinkState();
    // Reads that failed while the link was going are no verdict on the points: every point is
    // read again from its first try.
    for (auto& entry : PointTable) {
        entry.second.FailCount = 0;
    }
    ShowMessageText(StatusText);
    PollerReset();
    ScheduleStep();
}

// --- Diagnostics -------------------------------------------------------------------------------

void TSiteForm::TypeOnLine(TComPort* port, const QString& text, int ms) {
    if (ms > 0) {
        TypeTextPaced(port, text, ms);
    } else {
        TypeText(port, text);
    }
    if (port->isOpen()) {
        diagnostics_.lineText(TFrameDirection::Out, DecodeCodedText(text));
    }
}

QString TSiteForm::SerialLinkName(const TComPort* port) const {
    QString name = port->linkName();
    if (Site.Use485) {
        name += QStringLiteral(", RS-485");
    }
    if (!Site.DirectConnect) {
        name += QStringLiteral(", modem");
    }
    return name;
}

QString TSiteForm::LinkName() const {
    if (Site.Telnet) {
        return QStringLiteral("telnet %1:%2").arg(Site.TelnetAdd, Site.TelnetPort);
    }
    return QStringLiteral("COM%1").arg(Site.Comport);
}

void TSiteForm::ObserveLinkState() {
    logLinkName_ = LinkName();
    if (link_->isLost()) {
        diagnostics_.observeLinkState(
            link_->isReopening() ? TLinkState::Reopening : TLinkState::Lost, link_->reason(),
            link_->lostSince().toMSecsSinceEpoch());
    } else if (Connected && !OfflineMode && PendingOperation != OpConnectModem &&
               PendingOperation != OpConnectDirect) {
        diagnostics_.observeLinkState(TLinkState::Up, {});
    } else {
        diagnostics_.observeLinkState(TLinkState::Closed, {});
    }
}

TLogScope TSiteForm::LogScope() const {
    // The link's name as the last tick saw it: a scope opens in every handler, and the name
    // changes only when the link is opened.
    return TLogScope(Site.Description, logLinkName_.isNull() ? LinkName() : logLinkName_);
}

TSiteSnapshot TSiteForm::Snapshot(bool withPoints) {
    ObserveLinkState();
    TSiteSnapshot s;
    s.Driver = profile_.executable;
    s.Site = Site.Description;
    s.Port = LinkName();
    s.Clients = static_cast<int>(ClientList.size());
    s.State = diagnostics_.linkState();
    s.Reason = diagnostics_.linkReason();
    s.SinceMs = diagnostics_.linkSinceMs();
    s.Counters = diagnostics_.counters();
    if (const TPcapTrace* trace = diagnostics_.trace()) {
        s.TraceFile = trace->path();
    }
    s.TakenMs = Clock::instance().wallMs();
    if (withPoints) {
        s.Points.reserve(PointTable.size());
        for (const auto& [key, point] : PointTable) {
            s.Points.append({key, point.HasValue ? point.Value : QString(),
                             PointQualityName(point.Quality), point.LastGoodMs, point.LastTryMs});
        }
    }
    return s;
}

// --- Operator closing the window ---------------------------------------------------------------

void TSiteForm::closeEvent(QCloseEvent* event) {
    if (LocalActivity >= 1) {
        event->ignore();
        return;
    }
    // A window with clients attached belongs to them (a host may be between two commands on a
    // site that is not connected); the operator disconnects instead.
    if (Connected || !ClientList.isEmpty()) {
        event->ignore();
        if (mainForm_) {
            mainForm_->showMessage(text::CannotCloseConnected);
        }
        return;
    }
    event->accept();
    ReleaseWindow();
}

} // namespace vnt
