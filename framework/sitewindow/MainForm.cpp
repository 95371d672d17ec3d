#include "MainForm.h"

#include "Delay.h"
#include "SiteForm.h"
#include "StringTable.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QToolBar>

namespace vnt {

TMainForm::TMainForm(const DriverProfile& profile, SiteWindowFactory factory)
    : profile_(profile), factory_(std::move(factory)) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(profile_.caption());
    mdi_ = new QMdiArea(this);
    setCentralWidget(mdi_);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    if (profile_.kind == DriverKind::BACnet) {
        // The BACnet frame: a status bar with a message and a connections panel, and hiding.
        messagePanel_ = new QLabel(this);
        messagePanel_->setObjectName(QStringLiteral("MessagePnl"));
        connectionsPanel_ = new QLabel(this);
        connectionsPanel_->setObjectName(QStringLiteral("ConnectionsPnl"));
        statusBar()->addWidget(messagePanel_, 1);
        statusBar()->addPermanentWidget(connectionsPanel_);
        QToolBar* tools = addToolBar(QStringLiteral("Tools"));
        tools->addAction(QStringLiteral("Hide Driver"), this, [this] { hide(); });
        file->addAction(QStringLiteral("Hide"), this, [this] { hide(); });
        file->addAction(QStringLiteral("Exit"), this, [this] { close(); });
        updateConnectionsPanel();
    } else {
        QAction* exit = file->addAction(QStringLiteral("E&xit"));
        if (profile_.kind != DriverKind::Lighting && profile_.kind != DriverKind::ModBus) {
            connect(exit, &QAction::triggered, this, [this] { close(); });
        }
    }

    // The process timer runs while there are site windows to tick; the delay timer while a
    // wait needs it. An idle driver has nothing waking it up.
    ProcessTimer.setCallback([this] { processTimerTick(); });
    DelayTicker::setIntervalMs(profile_.delayTickMs);
}

TMainForm::~TMainForm() {
    ProcessTimer.stop();
    // Site windows go first, while the registry they remove themselves from still exists;
    // released windows waiting for deletion too.
    const auto subWindows = mdi_->subWindowList();
    for (QMdiSubWindow* sub : subWindows) {
        delete sub;
    }
}

ISiteWindow* TMainForm::FindOrCreateSiteWindow(const TSite& site) {
    TSiteForm* window = siteWindow(site.Description);
    if (window == nullptr) {
        const bool supported = profile_.kind == DriverKind::BACnet ||
                               (profile_.kind == DriverKind::Andover
                                    ? site.PanelTypeIndex >= 0 && site.PanelTypeIndex <= 3
                                    : site.PanelTypeIndex == 0);
        window = supported && factory_ ? factory_(site, *this) : nullptr;
        if (window == nullptr) {
            return nullptr;
        }
        // Registered before messages are processed, so that an OpenSite for the same site that
        // arrives meanwhile finds this window instead of creating a second one.
        window->AssignSite(site);
        SiteRegistry.append({site.Description, window});
        QMdiSubWindow* sub = mdi_->addSubWindow(window);
        sub->setAttribute(Qt::WA_DeleteOnClose, false);
        sub->show();
        updateConnectionsPanel();
        if (!ProcessTimer.isActive() && !inTick_) {
            ProcessTimer.start(100);
        }
        Clock::instance().processPendingEvents();
    }
    if (site.IsRemoteClient) {
        window->changeRemoteClientCount(1);
    }
    if (profile_.kind == DriverKind::Andover && site.AlarmPolling) {
        window->changeAlarmPollingCount(1);
    }
    return window;
}

void TMainForm::RemoveSiteWindow(TSiteForm* window) {
    for (qsizetype i = 0; i < SiteRegistry.size(); ++i) {
        if (SiteRegistry[i].second == window || SiteRegistry[i].second.isNull()) {
            SiteRegistry.removeAt(i);
            --i;
        }
    }
    updateConnectionsPanel();
    if (SiteRegistry.isEmpty()) {
        ProcessTimer.stop();
    }
}

QList<TSiteForm*> TMainForm::siteWindows() const {
    QList<TSiteForm*> windows;
    for (const auto& entry : SiteRegistry) {
        if (entry.second) {
            windows.append(entry.second.data());
        }
    }
    return windows;
}

TSiteForm* TMainForm::siteWindow(const QString& description) const {
    for (const auto& entry : SiteRegistry) {
        if (entry.first == description && entry.second) {
            return entry.second.data();
        }
    }
    return nullptr;
}

int TMainForm::FirstFreeServerIndex() const {
    for (size_t i = 0; i < serverSlots_.size(); ++i) {
        if (!serverSlots_[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TMainForm::setServerSlot(int index, bool taken) {
    if (index >= 0 && index < static_cast<int>(serverSlots_.size())) {
        serverSlots_[static_cast<size_t>(index)] = taken;
    }
}

bool TMainForm::isMainWindowVisible() const {
    return isVisible();
}

void TMainForm::setMainWindowVisible(bool visible) {
    if (!visible) {
        hide();
    } else if (profile_.kind == DriverKind::Lighting || profile_.kind == DriverKind::ModBus ||
               profile_.kind == DriverKind::LonWorks) {
        showNormal();
        raise();
        activateWindow();
    } else {
        show();
    }
    if (profile_.kind == DriverKind::BACnet) {
        Clock::instance().processPendingEvents();
    }
}

void TMainForm::addToSiteDatabase(const TSite& site) {
    if (siteDatabaseAdd) {
        siteDatabaseAdd(site);
    }
}

void TMainForm::processTimerTick() {
    if (inTick_) {
        return; // a tick never re-enters itself
    }
    ProcessTimer.stop();
    inTick_ = true;
    // A window released during one tick is deleted later; look each one up again.
    const QList<QPointer<TSiteForm>> windows = [this] {
        QList<QPointer<TSiteForm>> list;
        for (const auto& entry : SiteRegistry) {
            list.append(entry.second);
        }
        return list;
    }();
    for (const auto& w : windows) {
        if (!w) {
            continue;
        }
        try {
            w->ProcessTick();
        } catch (const std::exception& e) {
            if (messagePanel_ != nullptr) {
                messagePanel_->setText(QString::fromLocal8Bit(e.what()));
            }
        } catch (...) {
        }
    }
    inTick_ = false;
    if (!SiteRegistry.isEmpty()) {
        ProcessTimer.start(100);
    }
}

QString TMainForm::connectionsPanelText() const {
    const auto n = siteWindows().size();
    return QString::number(n) +
           (n == 1 ? QStringLiteral(" Connection") : QStringLiteral(" Connections"));
}

void TMainForm::updateConnectionsPanel() {
    if (connectionsPanel_ != nullptr) {
        connectionsPanel_->setText(connectionsPanelText());
    }
}

void TMainForm::showMessage(const QString& text) {
    if (messagePanel_ != nullptr) {
        messagePanel_->setText(text);
    }
    auto* box =
        new QMessageBox(QMessageBox::Information, windowTitle(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool TMainForm::askCloseQuestion() {
    if (confirmClose) {
        return confirmClose();
    }
    return QMessageBox::warning(this, text::ComServerWarningTitle, text::ComServerWarning,
                                QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (liveObjectCount && liveObjectCount() > 0 && !askCloseQuestion()) {
        event->ignore();
        return;
    }
    event->accept();
    QApplication::quit();
}

} // namespace vnt
