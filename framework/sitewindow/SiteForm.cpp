#include "SiteForm.h"

#include "Clock.h"
#include "ComDriverCommon.h"
#include "Delay.h"
#include "DriverCommands.h"
#include "MainForm.h"
#include "StringTable.h"
#include "VntDeviceDriver.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QVBoxLayout>

namespace vnt {

TSiteForm::TSiteForm(const DriverProfile& profile, TMainForm* mainForm, QWidget* parent)
    : QWidget(parent), Site(profile.siteKind()), profile_(profile), mainForm_(mainForm) {
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    messagePanel_ = new QLabel(this);
    messagePanel_->setObjectName(QStringLiteral("MessagePnl"));
    clockPanel_ = new QLabel(this);
    clockPanel_->setObjectName(QStringLiteral("ClockPnl"));
    clientsLabel_ = new QLabel(this);
    clientsLabel_->setObjectName(QStringLiteral("ClientsLbl"));
    blockBox_ = new QCheckBox(QStringLiteral("Block"), this);
    blockBox_->setObjectName(QStringLiteral("BlockChk"));
    bar->addWidget(messagePanel_, 1);
    bar->addWidget(clockPanel_);
    bar->addWidget(clientsLabel_);
    bar->addWidget(blockBox_);
    body_ = new QVBoxLayout;
    layout->addLayout(body_, 1);
    layout->addLayout(bar);
    connect(blockBox_, &QCheckBox::toggled, this, [this](bool checked) {
        if (checked != blockChecked_) {
            SetBlock(checked);
        }
    });
    UpdateClientsLabel();
    refreshClockPanel();
}

TSiteForm::~TSiteForm() {
    // Out of the registry first: closing the port waits, and an OpenSite arriving meanwhile
    // must get a new window, not this one.
    if (mainForm_) {
        mainForm_->RemoveSiteWindow(this);
    }
    ClearPointTable();
    ClosePort();
    // Clients still attached (the operator closed an idle window) must not keep a reference.
    for (const auto& entry : ClientList) {
        entry.second->SiteWindowGone(this);
    }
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
    // The command or lock of a client that is gone stays in force until its timeout, held by a
    // placeholder: a later client allocated at the same address must not inherit it.
    if (CommandOwner == client) {
        CommandOwner = departed();
    }
    if (LockOwner == client) {
        LockOwner = departed();
    }
    UpdateClientsLabel();
    if (ClientList.isEmpty()) {
        ReleaseWindow();
    }
}

bool TSiteForm::OpenForClient(TVntDeviceDriver* client) {
    ResultData = QString();
    if (CommandOwner == self()) {
        return false;
    }
    CommandOwner = client;
    OfflineMode = Site.OfflineMode;
    if (OfflineMode) {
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
        }
        UpdateCaption();
    }
    return true;
}

bool TSiteForm::CloseForClient(TVntDeviceDriver* client) {
    ResultData = QString();
    if (CommandOwner == self() || LockOwner == self()) {
        return false;
    }
    if (ClientList.size() == 1 && LocalActivity > 0) {
        return false;
    }
    CommandOwner = client;
    if (ClientList.size() < 2) {
        ResetCommand();
        if (OfflineMode) {
            endAtOnce();
            Connected = false;
            UpdateCaption();
        } else {
            SetCommandState(StateRunning);
            SetStatusText(text::Disconnecting);
            SetPendingOperation(OpDisconnect);
        }
    } else {
        endAtOnce(); // the link stays up for the other clients
    }
    return true;
}

int TSiteForm::GetCommandState(TVntDeviceDriver* client) {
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
    }
}

bool TSiteForm::StartCommand(TVntDeviceDriver* client, int code, const QVariant& params) {
    const QString status = FirstStatusText(code);
    if (status.isEmpty()) {
        return false; // not a host command code
    }
    SetStatusText(status);
    ResultData = QString();
    CommandParams = params;
    CommandOwner = client;
    SetPendingOperation(code);
    SetCommandState(StateRunning);
    SetErrorText({});
    return true;
}

bool TSiteForm::ReceivePointsList(TVntDeviceDriver* client, const QVariant& params) {
    QStringList& list = client->PointsList();
    list.clear();
    try {
        const ParamIndex index(params);
        for (int i = 0;; ++i) {
            QString value;
            if (!index.find(QStringLiteral("POINT%1").arg(i), value) || value.isEmpty()) {
                break;
            }
            list.append(value);
        }
    } catch (...) {
        return false;
    }

    TPointTable rebuilt;
    for (const auto& entry : ClientList) {
        for (const QString& pointString : entry.second->PointsList()) {
            if (pointString.isEmpty()) {
                continue;
            }
            const QString key = SplitPointEntry(pointString).second;
            if (key.isEmpty() || rebuilt.indexOf(key) >= 0) {
                continue;
            }
            TPointData point;
            if (const TPointData* old = PointTable.find(key)) {
                point.Value = old->Value;
                point.HasValue = old->HasValue;
                point.Fresh = old->Fresh;
                point.FailCount = old->FailCount;
            }
            rebuilt.add(key, point);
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
    messagePanel_->setText(s);
}

void TSiteForm::SetErrorText(const QString& s) {
    ErrorText = s;
}

void TSiteForm::SetPendingOperation(int code) {
    PendingOperation = code;
    if (code != OpNone) {
        Busy = true;
    } else {
        Busy = blockChecked_;
        ResultTimeout = kResultTimeoutTicks;
        if (Locked) {
            LockTimeout = kLockTimeoutTicks;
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
    // Released windows take no new clients, even before they are deleted.
    if (mainForm_) {
        mainForm_->RemoveSiteWindow(this);
    }
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) {
        sub->deleteLater();
    } else {
        deleteLater();
    }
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

QString TSiteForm::clientsLabelText() const {
    return QStringLiteral("Clients: %1").arg(RemoteClientCount);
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
    blockChecked_ = checked;
    if (blockBox_->isChecked() != checked) {
        const QSignalBlocker blocker(blockBox_);
        blockBox_->setChecked(checked);
    }
    if (checked) {
        Busy = true;
        Locked = true;
        LockReason = text::DebugModeLock;
        CommandOwner = self();
    } else {
        Busy = PendingOperation != OpNone;
        Locked = false;
        LockReason.clear();
        CommandOwner = nullptr;
        ResultTimeout = 0;
    }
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
    ++ticks_;
    if (ticks_ % 10 == 0) {
        refreshClockPanel();
    }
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
    runPendingOperation();
    if (PendingOperation != OpNone || Locked) {
        PollerReset();
    } else {
        PollerStep();
    }
}

void TSiteForm::runPendingOperation() {
    const int op = PendingOperation;
    if (op == OpNone) {
        return;
    }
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

bool TSiteForm::OpenDirect() {
    SetPendingOperation(OpConnectDirect);
    return true;
}

bool TSiteForm::OpenModem() {
    SetPendingOperation(OpConnectModem);
    return true;
}

bool TSiteForm::OpenTapi() {
    if (profile_.kind == DriverKind::Lighting || profile_.kind == DriverKind::ModBus) {
        SetCommandState(StateFailed);
        SetErrorText(text::TapiNotSupported);
        ClosePort();
        return false;
    }
    SetPendingOperation(OpConnectDirect);
    return true;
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
    if (success) {
        SetCommandState(StateDone);
    } else {
        SetCommandState(StateFailed);
        SetErrorText(error);
    }
    SetStatusText({});
    SetPendingOperation(OpNone);
}

void TSiteForm::FailNotSupported() {
    FinishCommand(false, text::CommandNotSupported);
}

void TSiteForm::RunCommand(int code) {
    if (code != CmdGetData) {
        FailNotSupported();
        return;
    }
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

// --- Operator closing the window ---------------------------------------------------------------

void TSiteForm::closeEvent(QCloseEvent* event) {
    if (LocalActivity >= 1) {
        event->ignore();
        return;
    }
    if (Connected) {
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
