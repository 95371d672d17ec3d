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
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QToolBar>
#include <algorithm>

namespace vnt {

namespace {

// The frame's MDI area. While it is hidden (a driver serving hosts keeps its frame hidden), it
// keeps every window added to it on a list of windows to place once it is shown, and a window
// freed meanwhile stays on that list: a hidden frame kept a little for every site window it
// ever opened. Its show handler places the live ones and empties the list.
class SiteArea : public QMdiArea {
public:
    using QMdiArea::QMdiArea;
    // With no window left there is nothing to place: empties that list as the show handler
    // does, without showing anything.
    void forgetPlacements() {
        QShowEvent shown;
        QMdiArea::showEvent(&shown);
    }
};

} // namespace

TMainForm::TMainForm(const DriverProfile& profile, SiteWindowFactory factory)
    : profile_(profile), factory_(std::move(factory)) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(profile_.caption());
    mdi_ = new SiteArea(this);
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
        // Closes the main window like its close button: with the question while clients are
        // attached.
        QAction* exit = file->addAction(QStringLiteral("E&xit"));
        exit->setObjectName(QStringLiteral("ExitAction"));
        connect(exit, &QAction::triggered, this, [this] { close(); });
    }
    // The site windows are fitted again whenever the area changes size (first shown, resized).
    mdi_->viewport()->installEventFilter(this);
    // The frame's caption names the maximised site window once: "Driver - [Site]".
    connect(mdi_, &QMdiArea::subWindowActivated, this, [this] { updateCaption(); });
    resize(defaultSize());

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
        connect(window, &QWidget::windowTitleChanged, this, [this] { updateCaption(); });
        connect(sub, &QMdiSubWindow::windowStateChanged, this, [this] { updateCaption(); });
        // Once the last site window is freed behind a hidden frame, the area forgets the windows
        // it kept for placing (after the area itself has let go of the freed one).
        connect(
            sub, &QObject::destroyed, this,
            [this] {
                if (!mdi_->isVisible() && mdi_->subWindowList().isEmpty()) {
                    static_cast<SiteArea*>(mdi_)->forgetPlacements();
                }
            },
            Qt::QueuedConnection);
        sub->show();
        fitSubWindow(sub);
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

TSiteForm* TMainForm::activeSiteWindow() const {
    QMdiSubWindow* sub = mdi_->activeSubWindow();
    if (sub == nullptr) {
        // A hidden frame has no active child; the newest window is the one the operator opened.
        const QList<QMdiSubWindow*> subs = mdi_->subWindowList(QMdiArea::ActivationHistoryOrder);
        sub = subs.isEmpty() ? nullptr : subs.last();
    }
    auto* window = sub != nullptr ? qobject_cast<TSiteForm*>(sub->widget()) : nullptr;
    return window != nullptr && !window->isReleased() ? window : nullptr;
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

QSize TMainForm::defaultSize() const {
    // Room for a site window of any driver beside the menu and status bars; never beyond the
    // screen.
    QSize size(960, 720);
    if (const QScreen* s = screen()) {
        size = size.boundedTo(s->availableGeometry().size());
    }
    return size;
}

void TMainForm::fitSubWindow(QMdiSubWindow* sub) {
    if (sub == nullptr || sub->isMaximized() || sub->isMinimized()) {
        return;
    }
    // At least as large as its contents want, within the area once the area is on view (it
    // has no size of its own before); moved back in when it would stick out.
    QSize want = sub->size().expandedTo(sub->sizeHint());
    if (!mdi_->isVisible()) {
        if (want != sub->size()) {
            sub->resize(want);
        }
        return;
    }
    const QSize room = mdi_->viewport()->size();
    want = want.boundedTo(room);
    if (want != sub->size()) {
        sub->resize(want);
    }
    QPoint at = sub->pos();
    at.setX(std::max(0, std::min(at.x(), room.width() - sub->width())));
    at.setY(std::max(0, std::min(at.y(), room.height() - sub->height())));
    if (at != sub->pos()) {
        sub->move(at);
    }
}

QString TMainForm::captionFor(const QMdiSubWindow* active) const {
    const QString base = profile_.caption();
    if (active == nullptr || !active->isMaximized() || active->widget() == nullptr) {
        return base;
    }
    const QString child = active->widget()->windowTitle();
    if (child.isEmpty() || child == base) {
        return base;
    }
    return base + QStringLiteral(" - [") + child + QLatin1Char(']');
}

void TMainForm::updateCaption() {
    if (mdi_ == nullptr) {
        return; // the caption set during construction
    }
    QMdiSubWindow* active = mdi_->activeSubWindow();
    if (active == nullptr) {
        active = mdi_->currentSubWindow();
    }
    const QString caption = captionFor(active);
    if (windowTitle() != caption) {
        settingCaption_ = true;
        setWindowTitle(caption);
        settingCaption_ = false;
    }
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == mdi_->viewport()) {
        for (QMdiSubWindow* sub : mdi_->subWindowList()) {
            fitSubWindow(sub);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The multiple-document area writes its own "Frame - [Child]" caption when a child is
    // maximised, built on whatever the caption was then; ours is rebuilt from the driver's name.
    if (event->type() == QEvent::WindowTitleChange && !settingCaption_) {
        updateCaption();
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
