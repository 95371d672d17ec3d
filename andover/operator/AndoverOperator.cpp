/*
 * Connects the operator's part of the program to the main frame. The constructor loads the
 * options, places the frame, builds the frame's actions and Window menu, and installs hooks into
 * the shared settings for the variable watch, the history charts, the printer log and telnet
 * mirroring. It then starts the telnet server and waits for the frame's first show to begin
 * auto-connect. The operator owns up to kSlots device drivers. ConnectOperator opens a site
 * through one driver and polls COMMANDSTATUS behind a wait box. Actions that must not overlap a
 * running request go through deferUnlessFree, which queues them on a timer until busy_ is zero and
 * the frame is out of its tick.
 */
#include "AndoverOperator.h"

#include "AndoverFrm.h"
#include "AndoverStrings.h"
#include "HistoryRead.h"
#include "KeyboardMacrosEditForm.h"
#include "OptionsForm.h"
#include "PrinterSinks.h"
#include "QuickKeyFrm.h"
#include "SiteDatabaseForm.h"
#include "SiteEditForm.h"
#include "SiteRecords.h"
#include "TerminalKeyMap.h"
#include "TerminalWidget.h"
#include "VarWatchFrm.h"
#include "Clock.h"
#include "ComPort.h"
#include "ComportMap.h"
#include "Delay.h"
#include "Dialogs.h"
#include "HayesModem.h"
#include "IniFile.h"
#include "Logging.h"
#include "MainForm.h"
#include "ModelessMessage.h"
#include "SiteDatabase.h"
#include "SystemMain.h"
#include "TelnetServer.h"
#include "TelnetTargets.h"
#include "VntDeviceDriver.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

namespace vnt::andover {

namespace {

// Wait box texts are padded so the box keeps its width while the driver's texts change.
constexpr int kWaitTextWidth = 40;

// leftJustified only pads the text with spaces up to 40 characters. A longer text is shown whole,
// not cut.
QString padded(const QString& text) {
    return text.leftJustified(kWaitTextWidth);
}

// Shows the main window's first appearance to the automatic connection.
class ShowWatcher : public QObject {
public:
    // The watcher is installed as an event filter on the main form. Its callback runs at most
    // once.
    ShowWatcher(QObject* parent, std::function<void()> onShow)
        : QObject(parent), onShow_(std::move(onShow)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && onShow_) {
            // onShow_ is cleared before the call, so a Show event raised during the call, or any
            // later one, finds it empty. The base filter's answer lets the event go on as usual.
            auto call = std::exchange(onShow_, nullptr);
            call();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onShow_;
};

} // namespace

TAndoverOperator::TAndoverOperator(TMainForm& mainForm, TSiteDatabase& sites,
                                   TOperatorSettings& settings)
    : mainForm_(mainForm), sites_(sites),
      siteActions_(std::make_unique<TSiteDatabaseActions>(sites)), settings_(settings) {
    // ask and tellError default to the standard dialogs; ConnectOperator and DisconnectActive call
    // them only through these members.
    ask = [](const QString& text) { return AskConfirm(text) == DialogYes; };
    tellError = [](const QString& text) { ShowError(text); };
    // With no path given, the options file is Options.Ini in the program's folder.
    if (settings_.OptionsPath.isEmpty()) {
        settings_.OptionsPath = ExePath() + QStringLiteral("Options.Ini");
    }
    // The options must be loaded before placeMainWindow and the printer log setup, because both
    // read them.
    settings_.Options.LoadOptions(settings_.OptionsPath);
    settings_.Options.LoadTermProps(settings_.OptionsPath);
    placeMainWindow();
    settings_.PrinterLog.SetEjectPage(settings_.Options.Printer.EjectPage);
    settings_.OpenPrinterLog = [this] { return OpenPrinterLog(); };
    buildActions();
    installToolHooks();
    startTelnetServer();
    // The watcher is parented to the operator, so it is deleted with the operator even if the
    // frame was never shown.
    mainForm_.installEventFilter(new ShowWatcher(this, [this] { startAutoConnect(); }));
}

TAndoverOperator::~TAndoverOperator() {
    // The hooks are cleared first, so nothing that still holds the settings can call into an
    // operator being destroyed.
    settings_.OpenVariableWatch = nullptr;
    settings_.ShowHistoryCharts = nullptr;
    stopTelnetServer();
    autoConnectTimer_.reset();
    deferredTimer_.reset();
    deferred_.clear();
    // The frame's place for the next start; a maximised frame keeps its last normal size.
    TMainOptions& main = settings_.Options.Main;
    // The geometry is saved only for a normal frame. A maximised frame keeps its Maximized flag
    // plus the last normal place already in the options.
    main.Maximized = mainForm_.isMaximized();
    if (!main.Maximized) {
        const QRect r = mainForm_.geometry();
        main.Left = r.x();
        main.Top = r.y();
        main.Width = r.width();
        main.Height = r.height();
    }
    settings_.Options.SaveOptions(settings_.OptionsPath);
    closeWaitBox();
    settings_.PrinterLog.ForceClose();
    settings_.PrinterLog.SetSink(nullptr); // a network sink goes while the event loop exists
    // The operator's connections let go of their windows; a window without other clients is
    // released with them.
    for (int slot = 0; slot < kSlots; ++slot) {
        // freeSlot ignores empty slots, so all of them can be walked.
        freeSlot(slot);
    }
    settings_.OpenPrinterLog = nullptr;
    // The frame actions are parented to the main form, which outlives the operator, so they are
    // deleted here by hand.
    for (QAction* action : std::as_const(frameActions_)) {
        delete action;
    }
    // windowMenu_ and toolBar_ are guarded pointers, so a widget the frame already destroyed gives
    // null here, and deleting null does nothing.
    delete windowMenu_.data();
    delete toolBar_.data();
}

void TAndoverOperator::placeMainWindow() {
    // Until the frame's place was saved once, it keeps the size that fits the site windows.
    const IniFile file(settings_.OptionsPath);
    // Until the options file has a MainOptions Width key, the saved place is ignored and the frame
    // keeps its own size.
    if (file.readString(QStringLiteral("MainOptions"), QStringLiteral("Width")).isEmpty()) {
        return;
    }
    const TMainOptions& main = settings_.Options.Main;
    mainForm_.setGeometry(main.Left, main.Top, main.Width, main.Height);
    if (main.Maximized) {
        mainForm_.setWindowState(mainForm_.windowState() | Qt::WindowMaximized);
    }
}

// --- Frame actions -----------------------------------------------------------------------------

void TAndoverOperator::buildActions() {
    // Each action belongs to the main form, so its shortcut works anywhere in the frame. Each is
    // also recorded in frameActions_ so the destructor can delete it.
    auto add = [this](const QString& caption, const QKeySequence& key, auto slot) {
        auto* action = new QAction(caption, &mainForm_);
        action->setShortcut(key);
        connect(action, &QAction::triggered, this, slot);
        mainForm_.addAction(action);
        frameActions_.append(action);
        return action;
    };
    // Shown nowhere; their keys work in the whole frame.
    add(QStringLiteral("Connect"), QKeySequence(Qt::ALT | Qt::Key_C),
        [this] { ShowSiteDatabase(); });
    add(QStringLiteral("Disconnect"), QKeySequence(Qt::ALT | Qt::Key_D),
        [this] { DisconnectActive(); });
    // If no action named ExitAction exists, the Alt+X shortcut is simply not set.
    if (auto* exit = mainForm_.findChild<QAction*>(QStringLiteral("ExitAction"))) {
        exit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));
    }

    // In the File menu and on the toolbar.
    QAction* macros = add(QStringLiteral("Keyboard Macros"), QKeySequence(Qt::ALT | Qt::Key_M),
                          [this] { EditMacros(); });
    QAction* options = add(QStringLiteral("Program Options"), QKeySequence(Qt::ALT | Qt::Key_O),
                           [this] { EditOptions(); });
    QAction* keys = add(QStringLiteral("Keystroke Reference"), QKeySequence(Qt::ALT | Qt::Key_Q),
                        [this] { ShowKeystrokeReference(); });
    macros->setObjectName(QStringLiteral("KeyboardMacrosAction"));
    options->setObjectName(QStringLiteral("ProgramOptionsAction"));
    keys->setObjectName(QStringLiteral("KeystrokeReferenceAction"));
    // The first QMenu child of the menu bar gets the two actions and a separator before its first
    // item. An empty menu gets a null position, which appends them.
    if (QMenu* file = mainForm_.menuBar()->findChild<QMenu*>()) {
        const QList<QAction*> items = file->actions();
        QAction* before = items.isEmpty() ? nullptr : items.first();
        file->insertAction(before, macros);
        file->insertAction(before, options);
        file->insertSeparator(before);
    }
    toolBar_ = mainForm_.addToolBar(QStringLiteral("Operator"));
    toolBar_->setObjectName(QStringLiteral("OperatorToolBar"));
    toolBar_->addAction(macros);
    toolBar_->addAction(options);
    toolBar_->addAction(keys);

    QMenu* window = mainForm_.menuBar()->addMenu(QStringLiteral("&Window"));
    windowMenu_ = window;
    QMdiArea* area = mainForm_.mdiArea();
    // The viewport is split evenly and the last window takes the remainder. With a height of 700
    // and 3 windows, h is 233, so the windows sit at 0, 233 and 466, and the last one is 700 - 466
    // = 234 high.
    auto tile = [area](bool horizontally) {
        const QList<QMdiSubWindow*> subs = area->subWindowList();
        if (subs.isEmpty()) {
            return;
        }
        const QRect r = area->viewport()->rect();
        const int n = static_cast<int>(subs.size());
        for (int i = 0; i < n; ++i) {
            QMdiSubWindow* sub = subs[i];
            // Maximised or minimised windows are first shown normal, so that the geometry set next
            // takes effect.
            if (sub->isMaximized() || sub->isMinimized()) {
                sub->showNormal();
            }
            if (horizontally) {
                const int h = r.height() / n;
                sub->setGeometry(0, i * h, r.width(), i == n - 1 ? r.height() - i * h : h);
            } else {
                const int w = r.width() / n;
                sub->setGeometry(i * w, 0, i == n - 1 ? r.width() - i * w : w, r.height());
            }
        }
    };
    window->addAction(QStringLiteral("Tile &Horizontally"), this, [tile] { tile(true); });
    window->addAction(QStringLiteral("Tile &Vertically"), this, [tile] { tile(false); });
    window->addAction(QStringLiteral("&Cascade"), area, &QMdiArea::cascadeSubWindows);
}

// --- Running when free -------------------------------------------------------------------------

bool TAndoverOperator::IsFree() const {
    // busy_ counts the operator requests in progress, each raised for its own scope by
    // QScopedValueRollback. inTick reports that the frame is inside its own tick.
    return busy_ == 0 && !mainForm_.inTick();
}

// Returns false when the operator is free, and the caller must then run the action itself. Returns
// true when the action was queued. The queue does not merge duplicates, so asking twice runs the
// action twice.
bool TAndoverOperator::deferUnlessFree(std::function<void()> action) {
    if (IsFree()) {
        return false;
    }
    deferred_.append(std::move(action));
    if (!deferredTimer_) {
        // The timer is created on first use and restarted only when it is idle, so several queued
        // actions share one timer.
        deferredTimer_ = std::make_unique<Timer>([this] { runDeferred(); });
    }
    if (!deferredTimer_->isActive()) {
        deferredTimer_->start(100);
    }
    return true;
}

void TAndoverOperator::runDeferred() {
    // Runs the actions in the order they were queued and stops as soon as one of them leaves the
    // operator busy. The rest wait for the next tick.
    while (IsFree() && !deferred_.isEmpty()) {
        // The action leaves the queue before it runs, so if it queues itself again that is a new
        // entry at the end.
        const std::function<void()> action = deferred_.takeFirst();
        action();
    }
    // The timer keeps ticking while actions remain in the queue.
    if (deferred_.isEmpty() && deferredTimer_) {
        deferredTimer_->stop();
    }
}

// --- Connections -------------------------------------------------------------------------------

TVntDeviceDriver* TAndoverOperator::Connection(int slot) const {
    // Any slot out of range, including the -1 that SlotOf returns for no match, gives nullptr.
    return slot >= 0 && slot < kSlots ? slots_[static_cast<size_t>(slot)].get() : nullptr;
}

int TAndoverOperator::SlotOf(const TSiteForm* window) const {
    if (window == nullptr) {
        return -1;
    }
    for (int slot = 0; slot < kSlots; ++slot) {
        const TVntDeviceDriver* d = Connection(slot);
        // A window has at most one operator slot in practice, because the first slot whose driver
        // reports this window wins.
        if (d != nullptr && d->SiteWindow() == static_cast<const ISiteWindow*>(window)) {
            return slot;
        }
    }
    return -1;
}

int TAndoverOperator::ConnectionCount() const {
    int n = 0;
    for (const auto& d : slots_) {
        n += d != nullptr ? 1 : 0;
    }
    return n;
}

TAndoverForm* TAndoverOperator::windowOf(const TVntDeviceDriver* driver) const {
    if (driver == nullptr) {
        return nullptr;
    }
    auto* window = dynamic_cast<TAndoverForm*>(driver->SiteWindow());
    // A released window counts as no window, so callers never act on a window whose last client
    // has left.
    return window != nullptr && !window->isReleased() ? window : nullptr;
}

void TAndoverOperator::freeSlot(int slot) {
    if (slot < 0 || slot >= kSlots) {
        return;
    }
    // Out of the table before the object goes: freeing it detaches it from its window, which
    // may run the window's last work.
    std::unique_ptr<TVntDeviceDriver> driver = std::move(slots_[static_cast<size_t>(slot)]);
    // The frame's slot flag is cleared before the driver is destroyed, and the driver has already
    // left the table.
    mainForm_.setServerSlot(slot, false);
    driver.reset();
}

void TAndoverOperator::showWaitBox(const QString& caption, const QString& text, bool cancel) {
    // Only one wait box exists at a time; a new one first closes the old one. The Cancel button
    // appears only when cancel is true.
    closeWaitBox();
    waitBox_ = TModelessMessage::Show(caption, padded(text),
                                      cancel ? QStringLiteral("Cancel") : QString());
}

void TAndoverOperator::closeWaitBox() {
    if (waitBox_) {
        waitBox_->close();
    }
    // The pointer is cleared even when the box has already closed itself.
    waitBox_.clear();
}

// Polls COMMANDSTATUS for this slot through three callbacks: the first fetches the status, the
// second writes each status text into the wait box, and the third processes pending events and
// waits one tick between polls.
TCommandStatusPoll::Outcome TAndoverOperator::pollSlot(int slot, TVntDeviceDriver* driver) {
    return PollCommandStatus(
        [this, slot, driver]() -> QVariant {
            // Every poll checks the slot again, because the events processed between polls can
            // free the slot.
            if (Connection(slot) != driver) {
                // The connection was taken away during a wait: the command ends here.
                return QStringList{QStringLiteral("COMMANDSTATUS=FALSE")};
            }
            return driver->ExecuteCommand(CommandStatusParams());
        },
        [this](const QString& status) {
            if (waitBox_) {
                waitBox_->setText(padded(status));
            }
        },
        [] {
            Clock::instance().processPendingEvents();
            Delay(1);
        });
}

// Returns the connected window or nullptr. A refusal before the driver exists, such as busy, no
// slot, a window closing or the line taken, emits nothing. Every later outcome emits
// connectFinished once.
TAndoverForm* TAndoverOperator::ConnectOperator(const TSite& record) {
    if (!IsFree()) {
        qCWarning(lcAndover).noquote() << "connect to" << record.Description
                                       << "refused: another operator request is running";
        return nullptr;
    }
    // busy_ stays raised for the whole connect, so deferred actions wait until it ends.
    const QScopedValueRollback<int> busy(busy_, busy_ + 1);
    // The list's record may be reloaded during the waits below: work on a copy.
    TSite site(record.kind());
    site.AssignFrom(record);
    // The slot must be free both in the frame and in this table.
    const int slot = mainForm_.FirstFreeServerIndex();
    if (slot < 0 || slot >= kSlots || Connection(slot) != nullptr) {
        qCWarning(lcAndover).noquote() << "no free server slot for" << site.Description;
        return nullptr;
    }
    // completeFromSiteFile may add the port or the telnet flag from the site file before the line
    // check below uses them.
    completeFromSiteFile(site);
    // The port must be free - unless the site's window has it already (a host opened the site):
    // the connection joins that window and its line.
    TSiteForm* existing = mainForm_.siteWindow(site.Description);
    if (existing != nullptr && existing->isReleased()) {
        // Its last client left; the window still holds the line until it has gone.
        tellError(text::SiteWindowClosing.arg(site.Description));
        return nullptr;
    }
    if (existing == nullptr) {
        const QString why = lineRefusal(site);
        if (!why.isEmpty()) {
            tellError(why);
            return nullptr;
        }
    }
    qCInfo(lcAndover).noquote() << "operator connects to" << site.Description << "in slot" << slot;
    slots_[static_cast<size_t>(slot)] =
        std::make_unique<TVntDeviceDriver>(mainForm_.profile(), mainForm_);
    mainForm_.setServerSlot(slot, true);
    TVntDeviceDriver* driver = Connection(slot);

    // Only a modem dial gets a Cancel button, and that button cancels the window's modem. The
    // handler first checks that the slot still holds this driver.
    const bool modem = !site.DirectConnect && !site.Telnet;
    showWaitBox(text::ConnectingToPrefix + site.Description, text::InitializingDriver, modem);
    if (modem && waitBox_) {
        connect(waitBox_, &TModelessMessage::buttonPressed, this, [this, slot, driver] {
            if (Connection(slot) != driver) {
                return;
            }
            if (TAndoverForm* window = windowOf(driver)) {
                window->modem()->cancel();
            }
        });
    }
    // If OpenSite fails, or the slot is lost meanwhile, outcome stays Failed and no polling takes
    // place.
    const bool opened = driver->OpenSite(OperatorOpenSiteParams(site, slot));
    TCommandStatusPoll::Outcome outcome{TCommandStatusPoll::Step::Failed, {}};
    if (opened && Connection(slot) == driver) {
        outcome = pollSlot(slot, driver);
    }
    closeWaitBox();

    if (Connection(slot) != driver) {
        emit connectFinished(slot, false);
        return nullptr; // taken away meanwhile (the program is ending)
    }
    if (outcome.step != TCommandStatusPoll::Step::Succeeded) {
        // A connection that did not come up gives its slot back at once.
        QString why = outcome.Text;
        if (why.isEmpty()) {
            why = text::OperatorConnectFailed.arg(site.Description);
        }
        qCWarning(lcAndover).noquote() << "operator connection to" << site.Description
                                       << "failed:" << why;
        freeSlot(slot);
        tellError(why);
        emit connectFinished(slot, false);
        return nullptr;
    }

    // From here on the window of this connection, not whichever window is active.
    TAndoverForm* window = windowOf(driver);
    // A window that did not log on over a serial line offers a search for other baud rates. A
    // window that did log on with AutoLogon reads the site time.
    if (window != nullptr && !window->LoggedOn && !site.Telnet) {
        if (ask && ask(text::TryOtherBaudRates)) {
            window->FindPanelBaudRate(false);
        }
    } else if (window != nullptr && window->LoggedOn && site.AutoLogon) {
        readSiteTime(slot, driver);
    }
    // The slot is checked again, because the baud search and the time read both wait and may lose
    // it.
    const bool connected = Connection(slot) == driver;
    if (TAndoverForm* connectedWindow = connected ? windowOf(driver) : nullptr) {
        // The operator types into the terminal next: it gets the keyboard (the wait boxes had
        // it meanwhile).
        if (auto* sub = qobject_cast<QMdiSubWindow*>(connectedWindow->parentWidget())) {
            mainForm_.mdiArea()->setActiveSubWindow(sub);
        }
        connectedWindow->terminal()->setFocus(Qt::OtherFocusReason);
    }
    emit connectFinished(slot, connected);
    // windowOf is asked once more, because the window may have been released while its terminal
    // was being focused.
    return connected ? windowOf(driver) : nullptr;
}

QString TAndoverOperator::lineRefusal(const TSite& site) const {
    // Returns an empty text when the site may open. The checks run in order: no local port needed
    // or the port free, then no port set, then a window holding the port, and finally a generic
    // busy message.
    if (!NeedsLocalComport(site) || TComPort::ComportAvailable(site.Comport)) {
        return {};
    }
    if (site.Comport < 1) {
        return text::SiteHasNoComport.arg(site.Description);
    }
    for (TSiteForm* other : mainForm_.siteWindows()) {
        // Only unreleased serial windows are named as holders. If none holds the port, the message
        // gives just the port number.
        if (!other->isReleased() && !other->Site.Telnet && other->Site.Comport == site.Comport) {
            return text::ComportHeldBySite.arg(site.Comport).arg(other->Site.Description);
        }
    }
    return text::ComportBusyFormat.arg(site.Comport);
}

void TAndoverOperator::completeFromSiteFile(TSite& site) {
    // The site file is consulted only when the record has neither telnet nor a COM port. Its data
    // is used only when it has one of them.
    if (site.Telnet || site.Comport >= 1) {
        return;
    }
    const std::optional<QString> folder = FindSiteFolder(site.Description);
    if (!folder) {
        return;
    }
    TSite stored(SiteKind::Andover);
    if (!stored.DataLoad(*folder + QStringLiteral("SiteData.Dat")) ||
        (!stored.Telnet && stored.Comport < 1)) {
        return;
    }
    qCInfo(lcAndover).noquote() << "the site list's record of" << site.Description
                                << "is taken from its site file";
    // Both the working copy and the site list's record take the stored data, so the next connect
    // finds it in the list.
    site.AssignFrom(stored);
    if (TSite* listed = sites_.Find(site.Description)) {
        listed->AssignFrom(stored);
    }
}

void TAndoverOperator::readSiteTime(int slot, TVntDeviceDriver* driver) {
    // The connection's own SITETIME: it waits its turn like any client, and the window keeps the
    // panel's clock offset from it.
    showWaitBox(text::ReadingSiteTime, text::PleaseWait, false);
    const QVariant started = driver->ExecuteCommand(QStringList{QStringLiteral("COMMAND=SITETIME")});
    TCommandStatusPoll first;
    // The answer to the SITETIME submission is checked first, and polling follows only when the
    // command has not finished. The outcome is not used.
    if (!first.Next(started).Finished() && Connection(slot) == driver) {
        pollSlot(slot, driver);
    }
    closeWaitBox();
}

void TAndoverOperator::RequestConnect(const TSite& record) {
    // The record is copied into a shared pointer that the queued lambdas own, so the caller's
    // record may go away once this returns.
    auto site = std::make_shared<TSite>(record.kind());
    site->AssignFrom(record);
    // The connect starts from the event loop, after the current event. If the operator is busy at
    // that point, it queues itself again with the same copy.
    QTimer::singleShot(0, this, [this, site] {
        if (deferUnlessFree([this, site] { RequestConnect(*site); })) {
            return;
        }
        for (TSiteForm* window : mainForm_.siteWindows()) {
            // A window whose description matches, ignoring case, is brought forward instead of a
            // second window being opened.
            if (window->Site.Description.compare(site->Description, Qt::CaseInsensitive) == 0 &&
                !window->isReleased()) {
                if (auto* sub = qobject_cast<QMdiSubWindow*>(window->parentWidget())) {
                    mainForm_.mdiArea()->setActiveSubWindow(sub);
                }
                window->raise();
                // A window only a host holds: the operator joins it with a connection of his
                // own (the history pages run through it), sharing the host's line.
                if (SlotOf(window) < 0) {
                    TSite joined(window->Site.kind());
                    joined.AssignFrom(*site);
                    // The joined record takes the window's own spelling of the description, so the
                    // new connection looks the window up by the same name.
                    joined.Description = window->Site.Description;
                    ConnectOperator(joined);
                }
                return;
            }
        }
        ConnectOperator(*site);
    });
}

void TAndoverOperator::DisconnectActive() {
    // Always works on the active site window. A window with no operator slot is left alone.
    if (deferUnlessFree([this] { DisconnectActive(); })) {
        return;
    }
    const QScopedValueRollback<int> busy(busy_, busy_ + 1);
    // This is a guarded pointer, because the close and the polling below may destroy the window.
    QPointer<TSiteForm> window = mainForm_.activeSiteWindow();
    if (!window) {
        return;
    }
    const int slot = SlotOf(window);
    if (slot < 0) {
        return; // no operator connection on this window: its clients decide
    }
    TVntDeviceDriver* driver = Connection(slot);
    // With remote clients present, a Yes frees only the operator's slot and the window stays.
    // Either answer ends here without closing the site.
    if (window->RemoteClientCount > 0) {
        if (ask && ask(text::RemoteClientsStillConnected)) {
            freeSlot(slot); // the window stays for the remote clients
        }
        return;
    }
    const QString description = window->Site.Description;
    showWaitBox(text::DisconnectingFromPrefix + description, text::PleaseWait, false);
    // The status is polled only when CloseSite accepted the request.
    if (driver->CloseSite(QVariant())) {
        pollSlot(slot, driver);
    }
    closeWaitBox();
    // The link is closed unless a local client of another program still works on the site.
    if (window && window->ClientList.size() <= 1) {
        window->ClosePort();
    }
    // The slot is freed only if it still holds this driver; a wait may already have freed it.
    if (Connection(slot) == driver) {
        freeSlot(slot);
    }
}

// --- Automatic connection -------------------------------------------------------------------

void TAndoverOperator::startAutoConnect() {
    // Auto-connect runs at most once, and only when the option is set. The menu and toolbars stay
    // disabled during the countdown.
    if (autoConnectStarted_ || !settings_.Options.Main.AutoConnect) {
        return;
    }
    autoConnectStarted_ = true;
    mainForm_.menuBar()->setEnabled(false);
    for (QToolBar* bar : mainForm_.findChildren<QToolBar*>()) {
        bar->setEnabled(false);
    }
    autoConnectCount_ = 0;
    autoConnectTimer_ = std::make_unique<Timer>([this] { autoConnectTick(); });
    autoConnectTimer_->start(100);
}

void TAndoverOperator::autoConnectTick() {
    // The connect is tried on the first tick after kAutoConnectTicks ticks have passed.
    if (++autoConnectCount_ <= kAutoConnectTicks) {
        return;
    }
    autoConnectTimer_->stop();
    mainForm_.menuBar()->setEnabled(true);
    for (QToolBar* bar : mainForm_.findChildren<QToolBar*>()) {
        bar->setEnabled(true);
    }
    // The ctrlHeldNow hook, when set, replaces the keyboard query. Holding Ctrl, or any site
    // window already open, cancels the connect, but the menus are enabled again either way.
    const bool ctrlHeld = ctrlHeldNow ? ctrlHeldNow()
                                      : (QGuiApplication::queryKeyboardModifiers() &
                                         Qt::ControlModifier) != 0;
    if (ctrlHeld || !mainForm_.siteWindows().isEmpty()) {
        return;
    }
    // If the configured site is not in the list, nothing happens.
    if (const TSite* site = sites_.Find(settings_.Options.Main.AutoConnectSite)) {
        RequestConnect(*site);
    }
}

// --- Settings ----------------------------------------------------------------------------------

void TAndoverOperator::ApplyTerminalLook() {
    // Only Andover windows take the terminal look; other site windows are skipped. The same holds
    // for the macro bars and hints below.
    for (TSiteForm* w : mainForm_.siteWindows()) {
        if (auto* window = qobject_cast<TAndoverForm*>(w)) {
            window->ApplyTerminalLook();
        }
    }
}

void TAndoverOperator::RefreshMacroBars() {
    for (TSiteForm* w : mainForm_.siteWindows()) {
        if (auto* window = qobject_cast<TAndoverForm*>(w)) {
            window->RefreshMacroBar();
        }
    }
}

void TAndoverOperator::ApplyHints() {
    for (TSiteForm* w : mainForm_.siteWindows()) {
        if (auto* window = qobject_cast<TAndoverForm*>(w)) {
            window->ApplyHints(settings_.Options.Main.ShowHints);
        }
    }
}

bool TAndoverOperator::OpenPrinterLog() {
    // The eject setting is applied before opening, so the log starts with the current option. A
    // failure is both logged and shown, and the function returns false.
    settings_.PrinterLog.SetEjectPage(settings_.Options.Printer.EjectPage);
    QString why;
    if (!andover::OpenPrinterLog(settings_.PrinterLog, settings_.Options.Printer.MainPrinter,
                                 &why)) {
        qCWarning(lcAndover).noquote() << "printer log:" << why;
        ShowError(why);
        return false;
    }
    return true;
}

// --- Telnet server ---------------------------------------------------------------------------

namespace {

// The status panel's colours: white on green with a client, black on the button face without.
void paintPanel(QLabel* label, bool active) {
    // A null label is ignored, so panels already deleted can be passed.
    if (label == nullptr) {
        return;
    }
    QPalette palette = label->palette();
    const QPalette standard = QApplication::palette(label);
    palette.setColor(QPalette::Window,
                     active ? QColor(0, 128, 0) : standard.color(QPalette::Button));
    palette.setColor(QPalette::WindowText, active ? QColor(Qt::white) : QColor(Qt::black));
    label->setPalette(palette);
}

QLabel* makePanel(QWidget* parent, const char* name, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    // The fill lets the Window palette colour set by paintPanel paint the background.
    label->setAutoFillBackground(true);
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    label->setContentsMargins(4, 0, 4, 0);
    return label;
}

} // namespace

void TAndoverOperator::installToolHooks() {
    // The watch runs inside the window's own action, which has blocked the window for it.
    settings_.OpenVariableWatch = [](TAndoverForm& window) { OpenVariableWatch(window); };
    // The history is read through the operator's own connection to the site, polled like a
    // host: it waits for the first free moment, as the operator's other functions do.
    settings_.ShowHistoryCharts = [this](TAndoverForm& window) {
        // The guarded target skips a window deleted or released while the call was queued.
        // Connection(SlotOf(target)) gives nullptr when the window has no operator slot, and
        // ShowHistoryCharts takes that as "no connection".
        auto show = [this, target = QPointer<TAndoverForm>(&window)] {
            if (target && !target->isReleased()) {
                ShowHistoryCharts(*target, Connection(SlotOf(target)));
            }
        };
        // deferUnlessFree returns false when the operator is free, and the charts then open at
        // once.
        if (!deferUnlessFree(show)) {
            show();
        }
    };
}

void TAndoverOperator::startTelnetServer() {
    // A file that does not load gives the default settings.
    if (!LoadTelnetSettings(settings_.OptionsPath, &telnetSettings_)) {
        telnetSettings_ = TTelnetServerSettings{};
    }
    // A password still written in clear (by hand, or by an older program) is hashed at once.
    if (!telnetSettings_.TelnetPassword.isEmpty() &&
        !IsHashedTelnetPassword(telnetSettings_.TelnetPassword)) {
        if (SaveTelnetSettings(settings_.OptionsPath, telnetSettings_)) {
            // The settings are loaded again after the save, so the values held in memory match
            // what the file now stores.
            LoadTelnetSettings(settings_.OptionsPath, &telnetSettings_);
            qCInfo(lcAndover) << "the telnet password in Options.Ini was stored as its hash";
        } else {
            qCWarning(lcAndover).noquote() << "the telnet password in" << settings_.OptionsPath
                                           << "is in clear and the file could not be rewritten";
        }
    }
    telnetTargets_ = std::make_unique<TAndoverTelnetTargets>(mainForm_);
    telnet_ = std::make_unique<TTelnetServer>(telnetTargets_.get());
    // These callbacks check telnet_, because the targets and the windows may call them while the
    // server is being torn down.
    telnetTargets_->outputReady = [this](quint64 id) {
        if (telnet_) {
            telnet_->SiteOutputReady(id);
        }
    };
    settings_.MirrorToTelnet = [this](TAndoverForm& window, const QByteArray& batch) {
        const quint64 id = TAndoverTelnetTargets::KnownIdOf(window);
        // An id of 0 means the window is unknown to the telnet targets, so nothing is mirrored.
        if (telnet_ && id != 0) {
            telnet_->MirrorToClient(id, batch);
        }
    };
    settings_.WindowReleased = [this](TAndoverForm& window) {
        const quint64 id = TAndoverTelnetTargets::KnownIdOf(window);
        if (telnet_ && id != 0) {
            telnet_->TargetGone(id);
        }
    };

    QStatusBar* bar = mainForm_.statusBar();
    telnetStatusPnl_ = makePanel(bar, "TelnetStatusPnl", QStringLiteral("Telnet Server Inactive"));
    telnetClientPnl_ = makePanel(bar, "TelnetClientPnl", QStringLiteral("Client: "));
    telnetPortPnl_ = makePanel(bar, "TelnetPortPnl", QStringLiteral("Port Closed"));
    // Only the status panel is coloured; the client and port panels keep the status bar's
    // background.
    telnetClientPnl_->setAutoFillBackground(false);
    telnetPortPnl_->setAutoFillBackground(false);
    bar->addPermanentWidget(telnetStatusPnl_);
    bar->addPermanentWidget(telnetClientPnl_);
    bar->addPermanentWidget(telnetPortPnl_);
    connect(telnet_.get(), &TTelnetServer::StatusChanged, this,
            &TAndoverOperator::refreshTelnetStatus);
    ApplyTelnetSettings();
}

void TAndoverOperator::stopTelnetServer() {
    // The hooks are cleared and the signals disconnected first, so no window or signal reaches a
    // half-destroyed server.
    settings_.MirrorToTelnet = nullptr;
    settings_.WindowReleased = nullptr;
    if (telnet_) {
        disconnect(telnet_.get(), nullptr, this, nullptr);
    }
    // The server was built with a raw pointer to the targets, so it goes first and the targets
    // second.
    telnet_.reset();
    telnetTargets_.reset();
    delete telnetStatusPnl_.data();
    delete telnetClientPnl_.data();
    delete telnetPortPnl_.data();
}

void TAndoverOperator::ApplyTelnetSettings() {
    if (!telnet_) {
        return;
    }
    // While a client is connected the server keeps its port and takes the settings when the
    // client has gone.
    telnet_->ApplySettings(telnetSettings_);
    refreshTelnetStatus();
}

bool TAndoverOperator::SetTelnetSettings(const TTelnetServerSettings& settings) {
    bool saved = true;
    // The settings are saved only when they differ from the current ones, but they are applied
    // every time. The return value reports only the save.
    if (!(settings == telnetSettings_)) {
        telnetSettings_ = settings;
        saved = SaveTelnetSettings(settings_.OptionsPath, telnetSettings_);
        if (!saved) {
            qCWarning(lcAndover).noquote()
                << "the telnet server settings could not be saved to" << settings_.OptionsPath;
        }
    }
    ApplyTelnetSettings();
    return saved;
}

void TAndoverOperator::refreshTelnetStatus() {
    // The panels are guarded pointers, and after stopTelnetServer, or if the status bar deleted
    // them, the refresh does nothing.
    if (!telnet_ || !telnetStatusPnl_ || !telnetClientPnl_ || !telnetPortPnl_) {
        return;
    }
    const bool active = telnet_->ClientActive();
    telnetStatusPnl_->setText(telnet_->StatusText());
    telnetClientPnl_->setText(telnet_->ClientText());
    telnetPortPnl_->setText(telnet_->PortText());
    paintPanel(telnetStatusPnl_, active);
    const bool shown = telnet_->StatusVisible();
    // Why the server does not listen, for the operator who wonders.
    const QString why = shown && !telnet_->Listening() ? telnet_->ListenError() : QString();
    telnetStatusPnl_->setToolTip(why);
    telnetStatusPnl_->setVisible(shown);
    telnetClientPnl_->setVisible(shown);
    telnetPortPnl_->setVisible(shown);
}

// --- The operator's windows -----------------------------------------------------------------

namespace {

// A COM port the site editor offers: one that exists, in use or not.
bool ComportExists(int number) {
    // Counts a port that is free now, or one whose device node exists even though it is busy.
    if (TComPort::ComportAvailable(number)) {
        return true;
    }
    const QString device = ComportDevice(number);
    return !device.isEmpty() && QFileInfo::exists(device);
}

} // namespace

void TAndoverOperator::ShowSiteDatabase() {
    if (deferUnlessFree([this] { ShowSiteDatabase(); })) {
        return;
    }
    TSiteEditSetup setup;
    for (const QString& init : settings_.Options.Modem.ModemInit) {
        setup.ModemInits.append(init);
    }
    setup.PortExists = ComportExists;
    TSiteDatabaseForm form(sites_, *siteActions_, setup, &mainForm_);
    // A connect asked from the list goes through RequestConnect, which copies the record and posts
    // the connect to the event loop.
    connect(&form, &TSiteDatabaseForm::connectRequested, this,
            [this](const TSite& site) { RequestConnect(site); });
    form.exec();
}

bool TAndoverOperator::SaveSiteMacros(TAndoverForm& window, const TKeyboardMacroSet& set) {
    // The macros go into three places: the window's record, the site list's record and the site's
    // SiteData.Dat. False means the folder is missing, the file failed to load or the save failed.
    KBMacrosWrite(set, window.Site);
    const QString description = window.Site.Description;
    if (TSite* listed = sites_.Find(description)) {
        KBMacrosWrite(set, *listed);
    }
    const std::optional<QString> folder = FindSiteFolder(description);
    if (!folder) {
        qCWarning(lcAndover).noquote() << "no site folder for" << description;
        return false;
    }
    const QString file = *folder + QStringLiteral("SiteData.Dat");
    TSite stored(SiteKind::Andover);
    if (!stored.DataLoad(file)) {
        return false;
    }
    KBMacrosWrite(set, stored);
    return stored.DataSave(file);
}

void TAndoverOperator::EditMacros() {
    if (deferUnlessFree([this] { EditMacros(); })) {
        return;
    }
    QPointer<TAndoverForm> window = qobject_cast<TAndoverForm*>(mainForm_.activeSiteWindow());
    // A window that will not give up its terminal refuses the editor. Without an active window
    // only the global sets are edited.
    if (window && !window->BlockForTerminal()) {
        ShowInformation(text::ToolRefusedBusy);
        return;
    }
    TKeyboardMacroSet siteSet;
    if (window) {
        KBMacrosRead(window->Site, siteSet);
    }
    TAndoverOptions& options = settings_.Options;
    bool accepted = false;
    // Any exception from the editor counts as Cancel, so the options are reloaded below.
    try {
        TKeyboardMacrosEditForm form(options.GlobalSet(1), options.GlobalSet(2),
                                     options.GlobalSet(3), window ? &siteSet : nullptr,
                                     &mainForm_);
        accepted = form.exec() == QDialog::Accepted;
    } catch (...) {
        accepted = false; // an editor that failed answers as Cancel
    }
    if (accepted) {
        options.SaveOptions(settings_.OptionsPath);
        // The window may have gone while the editor was open: then its set has nowhere to go.
        if (window && !SaveSiteMacros(*window, siteSet)) {
            ShowError(text::MacroSaveFailed.arg(window->Site.Description));
        }
        RefreshMacroBars();
    } else {
        // On Cancel the macros are read back from the options file, so the sets in memory match
        // the file again.
        options.LoadMacros(settings_.OptionsPath);
    }
    // The window is unblocked only if it still exists; the guarded pointer is null once it has
    // gone.
    if (window) {
        window->UnblockForTerminal();
    }
}

void TAndoverOperator::EditOptions() {
    if (deferUnlessFree([this] { EditOptions(); })) {
        return;
    }
    TAndoverOptions& options = settings_.Options;
    // A device node or AppSocket address set in the file stays a choice beside the queues.
    QStringList printers = PrinterNames();
    const QString configured = options.Printer.MainPrinter;
    if (!configured.isEmpty() && !printers.contains(configured) &&
        PrinterKind(configured) != TPrinterKind::Queue) {
        printers.prepend(configured);
    }
    TOptionsForm form(options, printers, [this](const TTermProps&) { ApplyTerminalLook(); },
                      &mainForm_);
    // The telnet tab edits a copy, which takes effect only on OK. The connection to the form keeps
    // the client indicator current and ends when the form is destroyed.
    TTelnetServerSettings telnet = telnetSettings_;
    form.addTelnetTab(telnet, telnet_ && telnet_->HasClient());
    if (telnet_) {
        connect(telnet_.get(), &TTelnetServer::StatusChanged, &form,
                [this, &form] { form.setTelnetClientConnected(telnet_ && telnet_->HasClient()); });
    }
    // Without OK, nothing is saved or applied.
    if (form.exec() != QDialog::Accepted) {
        return;
    }
    options.SaveTermProps(settings_.OptionsPath);
    options.SaveOptions(settings_.OptionsPath);
    SetTelnetSettings(telnet);
    settings_.PrinterLog.SetEjectPage(options.Printer.EjectPage);
    ApplyTerminalLook();
    ApplyHints();
}

void TAndoverOperator::ShowKeystrokeReference() {
    QStringList warnings;
    // The reference uses the key map of Infinity windows, read from the program's folder.
    TQuickKeyFrm reference(TTerminalKeyMap::ForInfinityWindow(ExePath(), warnings), &mainForm_);
    reference.exec();
}

} // namespace vnt::andover
