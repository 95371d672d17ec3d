#include "MainForm.h"

#include "Delay.h"
#include "IniFile.h"
#include "Logging.h"
#include "SiteForm.h"
#include "StringTable.h"
#include "SystemMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QStyle>
#include <QTimeZone>
#include <QToolBar>
#include <algorithm>
#include <utility>

namespace vnt {

namespace {

// The frame's MDI area. While it is hidden (a driver serving hosts keeps its frame hidden), it
// keeps every window added to it on a list of windows to place once it is shown, and a window
// freed meanwhile stays on that list: a hidden frame kept a little for every site window it
// ever opened. Whenever a site window has been freed behind the hidden frame, the area empties
// that list; the windows still open on it are placed here when the frame is shown instead.
class SiteArea : public QMdiArea {
public:
    using QMdiArea::QMdiArea;

    void forgetFreedWindows() {
        if (isVisible()) {
            return; // a visible area places each window as it comes and keeps no list
        }
        toPlace_.removeAll(nullptr);
        const QList<QMdiSubWindow*> open = subWindowList();
        for (QMdiSubWindow* sub : open) {
            if (unplaced(sub)) {
                // Counted as placed, so that emptying the list below places nothing now.
                sub->setAttribute(Qt::WA_Moved, true);
                toPlace_.append(sub);
            }
        }
        // The area's own show handler, the area staying hidden: it places the windows on the
        // list that are not placed yet (none here) and empties it.
        QShowEvent shown;
        QMdiArea::showEvent(&shown);
    }

protected:
    void showEvent(QShowEvent* event) override {
        QMdiArea::showEvent(event);
        // Each window taken off the list lands on the first step of a cascade from the top left
        // corner that no other window holds.
        const QList<QPointer<QMdiSubWindow>> waiting = std::exchange(toPlace_, {});
        for (const QPointer<QMdiSubWindow>& sub : waiting) {
            if (sub && !sub->isMinimized() && !sub->isMaximized()) {
                sub->move(freeCascadeStep(sub));
            }
        }
    }

private:
    static bool unplaced(const QMdiSubWindow* sub) {
        return !sub->testAttribute(Qt::WA_Moved) && !sub->isMinimized() && !sub->isMaximized();
    }
    QPoint freeCascadeStep(const QMdiSubWindow* sub) const {
        const int step = std::max(
            sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub), 16);
        QList<QPoint> taken;
        const QList<QMdiSubWindow*> open = subWindowList();
        for (const QMdiSubWindow* other : open) {
            if (other != sub && other->isVisible()) {
                taken.append(other->pos());
            }
        }
        QPoint at(0, 0);
        while (taken.contains(at) && at.y() + step < viewport()->height()) {
            at += QPoint(step, step);
        }
        return at;
    }

    // Windows open when the list was emptied, still to be placed when the frame is shown.
    QList<QPointer<QMdiSubWindow>> toPlace_;
};

// A trace file this driver wrote: <site>-<yyyyMMdd-HHmmss>.pcap, or -<n> before .pcap when
// two started within one second. Captured: the time, and the number (none: 1).
const QRegularExpression& traceNamePattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9._-]*-(\\d{8}-\\d{6})(?:-(\\d+))?\\.pcap$"));
    return pattern;
}

// Removes the oldest of this driver's trace files until at most `keep` remain; files of traces
// still running are never removed (and count).
void pruneTraces(const QString& folder, int keep, const QStringList& running) {
    struct Found {
        QString stamp;
        int number;
        QString path;
    };
    QList<Found> found;
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.pcap")}, QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo& file : files) {
        const QRegularExpressionMatch m = traceNamePattern().match(file.fileName());
        if (m.hasMatch()) {
            const QString n = m.captured(2);
            found.append({m.captured(1), n.isEmpty() ? 1 : n.toInt(), file.absoluteFilePath()});
        }
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.stamp != b.stamp) {
            return a.stamp < b.stamp;
        }
        if (a.number != b.number) {
            return a.number < b.number;
        }
        return a.path < b.path;
    });
    qsizetype excess = found.size() - keep;
    for (const Found& f : found) {
        if (excess <= 0) {
            break;
        }
        if (running.contains(f.path)) {
            continue;
        }
        if (QFile::remove(f.path)) {
            qCInfo(lcSite).noquote() << "trace file" << f.path << "removed: more than" << keep
                                    << "trace files";
        }
        --excess;
    }
}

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
        // A site window freed behind a hidden frame: the area forgets the windows it kept for
        // placing (once it has let go of the freed one itself).
        connect(
            sub, &QObject::destroyed, this,
            [this] { static_cast<SiteArea*>(mdi_)->forgetFreedWindows(); },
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

QList<TSiteSnapshot> TMainForm::siteSnapshots(const QString& site, bool withPoints) const {
    QList<TSiteSnapshot> snapshots;
    for (TSiteForm* window : siteWindows()) {
        if (!window->isReleased() && (site.isEmpty() || window->Site.Description == site)) {
            snapshots.append(window->Snapshot(withPoints));
        }
    }
    return snapshots;
}

QString TMainForm::TraceFolder() {
    return ExePath() + QStringLiteral("Traces/");
}

TTraceSettings TMainForm::ReadTraceSettings() {
    const IniFile options(ExePath() + QStringLiteral("Options.Ini"));
    const QString section = QStringLiteral("Diagnostics");
    TTraceSettings settings;
    const int mb = options.readInteger(section, QStringLiteral("TraceMaxMB"), 16);
    settings.maxBytes = static_cast<qint64>(std::clamp(mb, 1, 1024)) * 1024 * 1024;
    settings.files = std::clamp(options.readInteger(section, QStringLiteral("TraceFiles"), 20), 1,
                                10000);
    return settings;
}

QString TMainForm::TraceFileName(const QString& site, qint64 wallMs) {
    constexpr qsizetype kMostNameChars = 64;
    QString name;
    for (const QChar c : site.left(kMostNameChars)) {
        const bool safe = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                          (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-';
        name += safe ? c : QChar(u'_');
    }
    // Never a hidden file, never "." or "..".
    if (name.isEmpty()) {
        name = QStringLiteral("site");
    } else if (name.startsWith(u'.')) {
        name[0] = u'_';
    }
    return name + QLatin1Char('-') +
           QDateTime::fromMSecsSinceEpoch(wallMs, QTimeZone::utc())
               .toString(QStringLiteral("yyyyMMdd-HHmmss")) +
           QStringLiteral(".pcap");
}

bool TMainForm::startTrace(const QString& site, QString* result) {
    TSiteForm* window = siteWindow(site);
    if (window == nullptr || window->isReleased()) {
        *result = QStringLiteral("no site \"%1\" is open").arg(site);
        return false;
    }
    const QString folder = TraceFolder();
    if (!QFileInfo::exists(folder) &&
        !QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                  QFileDevice::ExeGroup)) {
        *result = QStringLiteral("cannot create the trace folder %1").arg(folder);
        return false;
    }
    const TTraceSettings settings = ReadTraceSettings();
    // A trace running on this site ends first; its file stays.
    window->Diagnostics().stopTrace();
    QString name = TraceFileName(site, Clock::instance().wallMs());
    for (int n = 2; QFileInfo::exists(folder + name); ++n) {
        name = TraceFileName(site, Clock::instance().wallMs());
        name.chop(5); // ".pcap"
        name += QStringLiteral("-%1.pcap").arg(n);
    }
    QStringList running;
    for (TSiteForm* other : siteWindows()) {
        if (const TPcapTrace* trace = other->Diagnostics().trace()) {
            running.append(QFileInfo(trace->path()).absoluteFilePath());
        }
    }
    // Room for the new one.
    pruneTraces(folder, settings.files - 1, running);
    const QString path = folder + name;
    QString error;
    if (!window->Diagnostics().startTrace(path, settings.maxBytes, &error)) {
        *result = QStringLiteral("cannot write the trace %1: %2").arg(path, error);
        qCWarning(lcSite).noquote() << "site" << site << "trace not started:" << *result;
        return false;
    }
    qCInfo(lcSite).noquote() << "site" << site << "traced into" << path << "(at most"
                            << settings.maxBytes / (1024 * 1024) << "MB)";
    *result = path;
    return true;
}

bool TMainForm::stopTrace(const QString& site, QString* result) {
    TSiteForm* window = siteWindow(site);
    if (window == nullptr || window->isReleased()) {
        *result = QStringLiteral("no site \"%1\" is open").arg(site);
        return false;
    }
    if (!window->Diagnostics().tracing()) {
        *result = QStringLiteral("no trace runs on site \"%1\"").arg(site);
        return false;
    }
    *result = window->Diagnostics().stopTrace();
    qCInfo(lcSite).noquote() << "site" << site << "trace ended:" << *result;
    return true;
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
