// The Andover window as the operator's terminal on the panel: the terminal widget and its keys,
// command-line recall, copy and paste, the toolbar and the Functions menu, the macro bar, the
// capture file (the operator's and the script steps'), the daily terminal log, the printer log,
// the terminal reset and the baud-rate search.
//
// Everything the operator starts here may wait (typing is paced, logons wait for the panel), so
// a host can release the window meanwhile: every loop checks isReleased() after each step and
// stops, and nothing is kept across a wait that the release frees (the window object itself
// lives until no wait is on the stack).
#include "AndoverLatin1.h"
#include "AndoverStrings.h"
#include "AndoverTerminalPart.h"
#include "Clock.h"
#include "ComPort.h"
#include "ComportSettingsForm.h"
#include "Dialogs.h"
#include "Logging.h"
#include "MacroSteps.h"
#include "ModelessMessage.h"
#include "StatusLights.h"
#include "SystemMain.h"
#include "TerminalKeyMap.h"
#include "TerminalWidget.h"
#include "WindowPrint.h"

#include <QAction>
#include <QButtonGroup>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace vnt {

using andover::TCaptureMode;

namespace {

// The modeless box shown while an operator tool works ("Logging On..."), closed at the end of
// the scope.
class TWaitBox {
public:
    TWaitBox(const QString& title, const QString& text)
        : box_(TModelessMessage::Show(title, text, QString())) {}
    ~TWaitBox() {
        if (box_) {
            box_->close();
        }
    }
    TWaitBox(const TWaitBox&) = delete;
    TWaitBox& operator=(const TWaitBox&) = delete;
    void setText(const QString& text) {
        if (box_) {
            box_->setText(text);
        }
    }

private:
    QPointer<TModelessMessage> box_;
};

constexpr std::array<int, 9> kBaudRates{300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

} // namespace

// --- Building ---------------------------------------------------------------------------------

void TAndoverForm::buildTerminal() {
    term_ = std::make_unique<TTerminalPart>();
    auto& t = *term_;

    auto makeAction = [this](const char* name, const QString& caption, const QString& hint,
                             const QKeySequence& shortcut = {}, bool checkable = false) {
        auto* a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(hint);
        a->setStatusTip(hint);
        a->setShortcut(shortcut);
        // Each site window has its own actions with the same keys: only the window that has
        // the focus takes them.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        a->setCheckable(checkable);
        addAction(a);
        return a;
    };
    t.copy = makeAction("CopyAct", QStringLiteral("Copy to Clipboard"),
                        QStringLiteral("Copy to Clipboard"), QKeySequence(Qt::CTRL | Qt::Key_C));
    t.paste =
        makeAction("PasteAct", QStringLiteral("Paste from Clipboard"),
                   QStringLiteral("Paste from Clipboard"), QKeySequence(Qt::CTRL | Qt::Key_V));
    t.transmitFile =
        makeAction("TransmitFileAct", QStringLiteral("Transmit File"),
                   QStringLiteral("Transmit a File"), QKeySequence(Qt::ALT | Qt::Key_T));
    t.captureFile =
        makeAction("CaptureAct", QStringLiteral("Capture File"),
                   QStringLiteral("Capture Data to File"), QKeySequence(Qt::ALT | Qt::Key_R), true);
    t.comportSettings =
        makeAction("ComportSettingsAct", QStringLiteral("Comport Settings"),
                   QStringLiteral("Change Comport Settings"), QKeySequence(Qt::ALT | Qt::Key_S));
    t.printer =
        makeAction("PrinterAct", QStringLiteral("Enable Printer"), QStringLiteral("Enable Printer"),
                   QKeySequence(Qt::ALT | Qt::Key_P), true);
    t.printScreen = makeAction("PrintScreenAct", QStringLiteral("Print Terminal Screen"),
                               QStringLiteral("Print the Current Terminal Screen"),
                               QKeySequence(Qt::ALT | Qt::Key_E));
    t.colorCodes = makeAction("ColorCodesAct", QStringLiteral("Enable Color Codes"),
                              QStringLiteral("Enable Color Codes"), {}, true);
    t.variableWatch =
        makeAction("VariableWatchAct", QStringLiteral("Variable Watch"),
                   QStringLiteral("Variable Watch"), QKeySequence(Qt::ALT | Qt::Key_V));
    t.backupMemory = makeAction("BackupMemoryAct", QStringLiteral("Backup Memory"),
                                QStringLiteral("Backup Sites Memory to Disk"),
                                QKeySequence(Qt::ALT | Qt::Key_B));
    t.historyPages =
        makeAction("HistoryPagesAct", QStringLiteral("History Pages"),
                   QStringLiteral("View History Pages"), QKeySequence(Qt::ALT | Qt::Key_I));
    t.findBaudRate = makeAction("FindBaudRateAct", QStringLiteral("Find Panel Baud Rate"),
                                QStringLiteral("Find Panel Baud Rate"));
    auto* setPanelTime = makeAction("SetPanelTimeAct", QStringLiteral("Set Panel Time"),
                                    QStringLiteral("Set Panel Time"));
    // History Pages, Enable Color Codes and Backup Memory have no toolbar button. Their actions
    // stay visible all the same: Qt gives the key of a hidden action nothing to do. They are
    // reached from the Functions menu and the Utilities submenu, History Pages and Backup
    // Memory also by their keys (Alt+I, Alt+B).

    connect(t.copy, &QAction::triggered, this, [this] { CopyToClipboard(); });
    connect(t.paste, &QAction::triggered, this, [this] { PasteFromClipboard(); });
    connect(t.captureFile, &QAction::triggered, this, [this] { ToggleCapture(); });
    connect(t.printer, &QAction::triggered, this, [this] { TogglePrinter(); });
    connect(t.comportSettings, &QAction::triggered, this, &TAndoverForm::ComportSettingsClicked);
    connect(t.printScreen, &QAction::triggered, this, &TAndoverForm::PrintTerminalScreenClicked);
    connect(t.colorCodes, &QAction::toggled, this, [this](bool on) {
        screen_.SetColorCodes(on);
        term_->terminal->update();
    });
    connect(t.findBaudRate, &QAction::triggered, this, [this] { FindPanelBaudRate(true); });
    connect(t.transmitFile, &QAction::triggered, this, [this] { TransmitFile(); });
    connect(setPanelTime, &QAction::triggered, this, [this] { SetPanelTimeFromTerminal(); });
    connect(t.variableWatch, &QAction::triggered, this, [this] { OpenVariableWatch(); });
    connect(t.historyPages, &QAction::triggered, this, [this] { ShowHistoryPages(); });
    connect(t.backupMemory, &QAction::triggered, this, [this] { OpenBackupViewer(); });

    // Menu "F&unctions".
    t.menuBar = new QMenuBar(this);
    t.menuBar->setObjectName(QStringLiteral("TerminalMenu"));
    t.functions = t.menuBar->addMenu(QStringLiteral("F&unctions"));
    t.functions->addAction(t.variableWatch);
    t.functions->addAction(t.historyPages);
    t.functions->addSeparator();
    t.functions->addAction(t.transmitFile);
    t.functions->addAction(t.captureFile);
    t.functions->addSeparator();
    t.functions->addAction(t.printScreen);
    t.functions->addSeparator();
    t.functions->addAction(t.comportSettings);
    t.utilities = t.functions->addMenu(QStringLiteral("Utilities"));
    t.utilities->addAction(setPanelTime);
    t.utilities->addAction(t.findBaudRate);
    t.utilities->addAction(t.backupMemory);
    t.utilities->addAction(t.colorCodes);
    layout()->setMenuBar(t.menuBar);

    // Toolbar: short captions on the buttons, so that the bar fits the window at its default
    // size; the menus and the hints keep the full texts.
    t.copy->setIconText(QStringLiteral("Copy"));
    t.paste->setIconText(QStringLiteral("Paste"));
    t.printScreen->setIconText(QStringLiteral("Print"));
    t.variableWatch->setIconText(QStringLiteral("Watch"));
    t.transmitFile->setIconText(QStringLiteral("Transmit"));
    t.captureFile->setIconText(QStringLiteral("Capture"));
    t.printer->setIconText(QStringLiteral("Printer"));
    t.comportSettings->setIconText(QStringLiteral("Comport"));
    t.toolBar = new QToolBar(this);
    t.toolBar->setObjectName(QStringLiteral("TerminalToolBar"));
    t.toolBar->setFocusPolicy(Qt::NoFocus);
    t.toolBar->addAction(t.copy);
    t.toolBar->addAction(t.paste);
    t.toolBar->addSeparator();
    t.toolBar->addAction(t.printScreen);
    t.toolBar->addSeparator();
    t.toolBar->addAction(t.variableWatch);
    t.toolBar->addSeparator();
    t.toolBar->addAction(t.transmitFile);
    t.toolBar->addAction(t.captureFile);
    t.toolBar->addSeparator();
    t.toolBar->addAction(t.printer);
    t.toolBar->addSeparator();
    t.toolBar->addAction(t.comportSettings);
    body()->addWidget(t.toolBar);

    // The terminal, centred in its panel.
    t.terminalPanel = new QWidget(this);
    t.terminalPanel->setObjectName(QStringLiteral("TerminalPanel"));
    t.terminalPanel->setAutoFillBackground(true);
    auto* panelLayout = new QGridLayout(t.terminalPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    t.terminal = new andover::TTerminalWidget(screen_, t.terminalPanel);
    t.terminal->setObjectName(QStringLiteral("Terminal1"));
    // The dialect's key map is set by AssignSite.
    t.terminal->KeyFilter = [this](QKeyEvent* event) { return terminalKey(event); };
    connect(t.terminal, &andover::TTerminalWidget::Typed, this,
            [this](const QByteArray& bytes) { typed(bytes); });
    panelLayout->addWidget(t.terminal, 0, 0, Qt::AlignCenter);
    body()->addWidget(t.terminalPanel, 1);
    setFocusProxy(t.terminal);

    // Macro bar: the four set buttons, then two rows of five macro buttons.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("MacroBar"));
    auto* grid = new QGridLayout(bar);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(1);
    auto* sets = new QGridLayout;
    sets->setSpacing(1);
    t.setGroup = new QButtonGroup(this);
    t.setGroup->setExclusive(true);
    const QString setCaptions[4] = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                    QStringLiteral("Site")};
    for (int i = 0; i < 4; ++i) {
        auto* b = new QToolButton(bar);
        b->setObjectName(QStringLiteral("MacroSet%1").arg(i + 1));
        b->setText(setCaptions[i]);
        b->setCheckable(true);
        b->setFocusPolicy(Qt::NoFocus);
        t.setGroup->addButton(b, i + 1);
        t.setButtons[static_cast<size_t>(i)] = b;
        if (i < 3) {
            sets->addWidget(b, 0, i);
        } else {
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            sets->addWidget(b, 1, 0, 1, 3);
        }
    }
    t.setButtons[0]->setChecked(true);
    connect(t.setGroup, &QButtonGroup::idClicked, this, [this](int id) { SelectMacroSet(id); });
    grid->addLayout(sets, 0, 0, 2, 1);
    for (int k = 1; k <= andover::TKeyboardMacroSet::kCount; ++k) {
        auto* b = new QPushButton(bar);
        b->setObjectName(QStringLiteral("Macro%1").arg(k));
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        b->setProperty("tag", k);
        connect(b, &QPushButton::clicked, this, [this, k] {
            PlayMacro(k);
            if (!isReleased()) {
                focusTerminal();
            }
        });
        t.macroButtons[static_cast<size_t>(k - 1)] = b;
        grid->addWidget(b, (k - 1) / 5, 1 + (k - 1) % 5);
    }
    for (int c = 1; c <= 5; ++c) {
        grid->setColumnStretch(c, 1);
    }
    body()->addWidget(bar);

    // The recall hint.
    t.recallHint = std::make_unique<QLabel>(nullptr, Qt::ToolTip | Qt::FramelessWindowHint |
                                                         Qt::WindowStaysOnTopHint);
    t.recallHint->setObjectName(QStringLiteral("RecallHint"));
    t.recallHint->setAttribute(Qt::WA_ShowWithoutActivating);
    t.recallHint->setForegroundRole(QPalette::ToolTipText);
    t.recallHint->setBackgroundRole(QPalette::ToolTipBase);
    t.recallHint->setAutoFillBackground(true);
    t.recallHint->setFont(t.terminal->TerminalFont());

    ApplyTerminalLook();
    RefreshMacroBar();
    ApplyHints(t.settings->Options.Main.ShowHints);
}

// --- Settings, look, hints --------------------------------------------------------------------

void TAndoverForm::SetOperatorSettings(andover::TOperatorSettings* settings) {
    if (term_->printerOn && settings != term_->settings) {
        // The use of the printer belongs to the settings it was taken from.
        term_->settings->PrinterLog.Close();
        term_->printerOn = false;
        term_->printer->setChecked(false);
    }
    term_->settings = settings != nullptr ? settings : &term_->ownSettings;
    ApplyTerminalLook();
    RefreshMacroBar();
    ApplyHints(term_->settings->Options.Main.ShowHints);
    // Settings given after the site was assigned: the daily log starts now.
    if (!Site.Description.isEmpty()) {
        startDailyLog();
    }
}

andover::TOperatorSettings& TAndoverForm::operatorSettings() const {
    return *term_->settings;
}

bool TAndoverForm::colorCodesOption(const andover::TTermProps& props) const {
    return props.ColorCodesInf;
}

andover::TTerminalKeyMap TAndoverForm::terminalKeyMap() const {
    QStringList warnings;
    const andover::TTerminalKeyMap map =
        andover::TTerminalKeyMap::ForInfinityWindow(ExePath(), warnings);
    for (const QString& w : warnings) {
        qCWarning(lcAndover).noquote() << w;
    }
    return map;
}

QMenu* TAndoverForm::utilitiesMenu() const {
    return term_->utilities;
}

QString TAndoverForm::blockReason() const {
    return andover::text::TerminalModeLock;
}

void TAndoverForm::ApplyTerminalLook() {
    const andover::TTermProps& props = operatorSettings().Options.TermProps;
    term_->terminal->SetLook(andover::TTerminalLook::FromTermProps(props));
    QPalette palette = term_->terminalPanel->palette();
    palette.setColor(QPalette::Window, term_->terminal->BorderColor());
    term_->terminalPanel->setPalette(palette);
    const bool colorCodes = colorCodesOption(props);
    term_->colorCodes->setChecked(colorCodes); // sets the screen's handling too
    screen_.SetColorCodes(colorCodes);
    term_->recallHint->setFont(term_->terminal->TerminalFont());
    term_->terminal->updateGeometry();
    term_->terminal->update();
}

void TAndoverForm::ApplyHints(bool show) {
    term_->hints = show;
    // Tool tips of every widget of the window go through eventFilter, which drops them while
    // hints are off.
    for (QWidget* w : findChildren<QWidget*>()) {
        w->removeEventFilter(this);
        w->installEventFilter(this);
    }
}

bool TAndoverForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip && term_ && !term_->hints) {
        return true;
    }
    return TSiteForm::eventFilter(watched, event);
}

void TAndoverForm::resizeEvent(QResizeEvent* event) {
    TSiteForm::resizeEvent(event);
    if (!term_ || !isVisible()) {
        return;
    }
    // The size of the next site window: this one's frame.
    const QWidget* frame = qobject_cast<QMdiSubWindow*>(parentWidget());
    if (frame == nullptr) {
        frame = this;
    }
    andover::TTermProps& props = operatorSettings().Options.TermProps;
    props.Width = frame->width();
    props.Height = frame->height();
}

void TAndoverForm::ResetTerminal() {
    screen_.Reset();
    screen_.ClearScrollback();
    ApplyTerminalLook();
    term_->terminal->Refresh();
}

void TAndoverForm::refreshTerminalView() {
    if (term_ && term_->terminal) {
        term_->terminal->Refresh();
        updateRecallHint();
    }
}

andover::TTerminalWidget* TAndoverForm::terminal() const {
    return term_->terminal;
}

QAction* TAndoverForm::terminalAction(const QString& name) const {
    return findChild<QAction*>(name);
}

// --- Keys and typing ---------------------------------------------------------------------------

bool TAndoverForm::terminalKey(QKeyEvent* event) {
    // The filter runs while Qt is still deciding where the key goes (its ShortcutOverride), so
    // it only decides: whatever may wait - typing at a pace, the panel's answers, a dialog - runs
    // through afterKey, once the key press has been delivered. Run in here, its waits would let
    // the release of Alt through before the key that came with it, and the main window's menu
    // bar would take that as Alt pressed alone and take the keyboard.
    const Qt::KeyboardModifiers mods =
        event->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int key = event->key();
    const bool alt = mods == Qt::AltModifier;
    const bool ctrl = mods == Qt::ControlModifier;
    auto& t = *term_;
    if (mods == Qt::ShiftModifier && key == Qt::Key_Insert) {
        afterKey([this] { term_->paste->trigger(); });
        return true;
    }
    if (alt && key >= Qt::Key_0 && key <= Qt::Key_9) {
        const int index = key == Qt::Key_0 ? 10 : key - Qt::Key_0;
        afterKey([this, index] { PlayMacro(index); });
        return true;
    }
    if (ctrl && key >= Qt::Key_1 && key <= Qt::Key_4) {
        SelectMacroSet(key - Qt::Key_0);
        return true;
    }
    if (alt && key == Qt::Key_End) {
        afterKey([this] {
            sendRecalled(term_->recall.Rest(), 10);
            updateRecallHint();
        });
        return true;
    }
    if (ctrl && key == Qt::Key_Home) {
        ResetTerminal();
        return true;
    }
    if (alt && key == Qt::Key_Up) {
        afterKey([this] { ShowRecallList(); });
        return true;
    }
    if (alt && key == Qt::Key_Right) {
        // One character, unpaced: sent here, so that it keeps its place among the typed keys.
        sendRecalled(t.recall.Next(), 0);
        updateRecallHint();
        return true;
    }
    if (alt && key == Qt::Key_Delete) {
        t.recall.Skip();
        updateRecallHint();
        return true;
    }
    if (alt && key == Qt::Key_N) {
        afterKey([this] { LogonFromTerminal(); });
        return true;
    }
    if (alt && key == Qt::Key_L) {
        afterKey([this] { LogoffFromTerminal(); });
        return true;
    }
    // The window's actions with this key (Ctrl+C, Ctrl+V, Alt+R, Alt+P, Alt+S, Alt+E ...) run
    // here, once: the terminal then keeps the key from the shortcut of the same action.
    const QKeySequence pressed(QKeyCombination(mods, Qt::Key(key)));
    for (QAction* a : actions()) {
        if (a->shortcut() == pressed) {
            afterKey([a] {
                if (a->isEnabled()) {
                    a->trigger();
                }
            });
            return true;
        }
    }
    return false;
}

void TAndoverForm::afterKey(std::function<void()> work) {
    QPointer<TAndoverForm> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, work = std::move(work)] {
            if (!self || self->isReleased()) {
                return;
            }
            work();
            if (self && !self->isReleased()) {
                self->focusTerminal();
            }
        },
        Qt::QueuedConnection);
}

void TAndoverForm::focusTerminal() {
    // Only in the window the operator works in: a dialog or another site window keeps the
    // keyboard it has.
    const QWidget* top = window();
    if (top == nullptr || !top->isActiveWindow()) {
        return;
    }
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) {
        if (sub->mdiArea() != nullptr && sub->mdiArea()->activeSubWindow() != sub) {
            return;
        }
    }
    term_->terminal->setFocus(Qt::OtherFocusReason);
}

void TAndoverForm::typed(const QByteArray& bytes) {
    // One character typed is tracked for the recall; the sequences of special keys (cursor,
    // function keys) are not characters of the line.
    if (bytes.size() == 1) {
        term_->recall.Track(static_cast<unsigned char>(bytes.at(0)));
        updateRecallHint();
    }
    if (!IsOnline()) {
        return;
    }
    for (const char c : bytes) {
        if (!putTyped(c)) {
            break;
        }
    }
}

bool TAndoverForm::sendRecalled(const QByteArray& bytes, int paceMs) {
    if (bytes.isEmpty()) {
        return true;
    }
    return TypePlain(QString::fromLatin1(bytes), paceMs);
}

const andover::TCommandRecall& TAndoverForm::recall() const {
    return term_->recall;
}

void TAndoverForm::updateRecallHint() {
    QLabel* hint = term_->recallHint.get();
    const andover::TCommandRecall& r = term_->recall;
    if (!r.HintVisible() || r.HintText().isEmpty() || !term_->terminal->isVisible()) {
        hint->hide();
        return;
    }
    hint->setText(r.HintText());
    hint->adjustSize();
    // Just above the cursor cell, following it.
    const QRect cell = term_->terminal->cursorRect();
    const QPoint at = term_->terminal->mapToGlobal(cell.topLeft());
    hint->move(at.x(), at.y() - hint->height());
    hint->show();
    hint->raise();
}

void TAndoverForm::ShowRecallList() {
    auto& r = term_->recall;
    r.HideHint();
    updateRecallHint();
    const QStringList lines = r.History();
    if (lines.isEmpty()) {
        return;
    }
    const int current = int(lines.size()) - 1; // the newest line
    int picked = -1;
    if (PickRecallLine) {
        picked = PickRecallLine(lines, current);
    } else {
        QDialog dialog(this);
        dialog.setWindowTitle(andover::text::RecallHistoryTitle);
        auto* list = new QListWidget(&dialog);
        list->addItems(lines);
        list->setCurrentRow(current);
        auto* layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(2, 2, 2, 2);
        layout->addWidget(list);
        connect(list, &QListWidget::itemActivated, &dialog, &QDialog::accept);
        dialog.adjustSize();
        // Near the cursor: below it on the upper half of the screen, above it lower down, and
        // always on the screen.
        const QRect cell = term_->terminal->cursorRect();
        QPoint at = term_->terminal->mapToGlobal(cell.bottomLeft());
        if (CursorRow() > 12) {
            at = term_->terminal->mapToGlobal(cell.topLeft()) - QPoint(0, dialog.height());
        }
        if (const QScreen* screen = term_->terminal->screen()) {
            const QRect area = screen->availableGeometry();
            at.setX(std::clamp(at.x(), area.left(),
                               std::max(area.left(), area.right() - dialog.width())));
            at.setY(std::clamp(at.y(), area.top(),
                               std::max(area.top(), area.bottom() - dialog.height())));
        }
        dialog.move(at);
        if (dialog.exec() == QDialog::Accepted) {
            picked = list->currentRow();
        }
    }
    if (isReleased()) {
        return;
    }
    r.Pick(picked);
    updateRecallHint();
}

// --- Copy and paste ---------------------------------------------------------------------------

void TAndoverForm::CopyToClipboard() {
    const QString text = term_->terminal->SelectedText();
    if (!text.isEmpty()) {
        QGuiApplication::clipboard()->setText(text);
    }
}

void TAndoverForm::PasteFromClipboard() {
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) {
        return;
    }
    TypePlain(QString::fromLatin1(andover::PasteBytes(text)), 10);
}

// --- Macro bar --------------------------------------------------------------------------------

void TAndoverForm::SelectMacroSet(int set) {
    if (set < 1 || set > 4) {
        return;
    }
    term_->macroSet = set;
    term_->setButtons[static_cast<size_t>(set - 1)]->setChecked(true);
    RefreshMacroBar();
}

int TAndoverForm::MacroSetIndex() const {
    return term_->macroSet;
}

void TAndoverForm::RefreshMacroBar() {
    if (!term_) {
        return;
    }
    const andover::TKeyboardMacroSet* set = nullptr;
    if (term_->macroSet == 4) {
        andover::KBMacrosRead(Site, term_->siteMacros);
        set = &term_->siteMacros;
    } else {
        set = operatorSettings().Options.GlobalSet(term_->macroSet);
    }
    if (set == nullptr) {
        return;
    }
    const QList<andover::TMacroButtonText> texts = andover::MacroButtonTexts(*set);
    for (int i = 0; i < andover::TKeyboardMacroSet::kCount; ++i) {
        QPushButton* b = term_->macroButtons[static_cast<size_t>(i)];
        b->setText(texts.value(i).Caption);
        b->setToolTip(texts.value(i).Hint);
    }
}

void TAndoverForm::PlayMacro(int index) {
    // One macro at a time: a second one would type into the middle of the first.
    if (!andover::TKeyboardMacroSet::ValidIndex(index) || LocalActivity > 0 || isReleased()) {
        return;
    }
    QString macroData;
    if (term_->macroSet == 4) {
        andover::KBMacrosRead(Site, term_->siteMacros);
        macroData = term_->siteMacros.Data(index);
    } else if (const auto* set = operatorSettings().Options.GlobalSet(term_->macroSet)) {
        macroData = set->Data(index);
    }
    // Worked out before the first wait: the sets and the key map may change while it plays.
    const QList<andover::TMacroStep> steps = andover::ParseMacroData(macroData);
    if (steps.isEmpty()) {
        return;
    }
    const andover::TTerminalKeyMap keys = term_->terminal->KeyMap();
    ++LocalActivity;
    for (const andover::TMacroStep& step : steps) {
        const bool ok =
            step.kind == andover::TMacroStep::Kind::Text
                ? TypeCoded(step.text, 10)
                : TypePlain(QString::fromLatin1(keys.MacroKey(step.key, step.ctrl, step.shift)),
                            10);
        if (!ok || isReleased()) {
            break;
        }
    }
    --LocalActivity;
}

bool TAndoverForm::blockForTool() {
    if (ring_) {
        // A host's backup or restore owns the panel's command line until it ends.
        ShowMessageText(andover::text::ToolRefusedBackup);
        return false;
    }
    if (!BlockForTerminal()) {
        ShowMessageText(andover::text::ToolRefusedBusy);
        return false;
    }
    return true;
}

// --- Logon and logoff from the keyboard -------------------------------------------------------

bool TAndoverForm::LogonFromTerminal() {
    if (!IsOnline() || term_->toolRunning) {
        return false;
    }
    if (!blockForTool()) {
        return false;
    }
    bool ok = false;
    {
        const QScopedValueRollback<bool> running(term_->toolRunning, true);
        TWaitBox box(windowTitle(), andover::text::LoggingOn);
        ok = Logon();
    }
    UnblockForTerminal();
    return ok;
}

void TAndoverForm::OpenVariableWatch() {
    const auto& open = operatorSettings().OpenVariableWatch;
    if (!open || term_->toolRunning) {
        return;
    }
    if (!blockForTool()) {
        return;
    }
    {
        const QScopedValueRollback<bool> running(term_->toolRunning, true);
        if (IsOnline()) {
            PrepareVariableWatch();
        }
        if (!isReleased()) {
            open(*this);
        }
    }
    UnblockForTerminal();
}

void TAndoverForm::ShowHistoryPages() {
    const auto& show = operatorSettings().ShowHistoryCharts;
    if (!show || term_->toolRunning) {
        return;
    }
    const QScopedValueRollback<bool> running(term_->toolRunning, true);
    show(*this);
}

void TAndoverForm::LogoffFromTerminal() {
    if (!IsOnline() || term_->toolRunning) {
        return;
    }
    if (!blockForTool()) {
        return;
    }
    {
        const QScopedValueRollback<bool> running(term_->toolRunning, true);
        TWaitBox box(windowTitle(), andover::text::LoggingOff);
        Logoff();
        LoggedOn = false;
    }
    UnblockForTerminal();
}

// --- Capture file -----------------------------------------------------------------------------

QString TAndoverForm::captureFilePath() const {
    return term_->capture.IsOpen() ? term_->capturePath : QString();
}

bool TAndoverForm::captureOpen() const {
    return term_->capture.IsOpen();
}

void TAndoverForm::showCaptureStatus() {
    const andover::TCaptureWriter& c = term_->capture;
    term_->captureFile->setChecked(c.IsOpen());
    if (c.IsOpen()) {
        showColouredMessage(c.StatusText(), QStringLiteral("color: white; background-color: blue;"));
    } else if (c.StatusText() == andover::text::CaptureWriteError) {
        showColouredMessage(c.StatusText(), QStringLiteral("color: white; background-color: red;"));
    } else {
        showColouredMessage({}, {});
    }
}

void TAndoverForm::showColouredMessage(const QString& text, const QString& style) {
    ShowMessageText(text);
    term_->colouredMessage = style.isEmpty() ? QString() : text;
    if (auto* panel = findChild<QLabel*>(QStringLiteral("MessagePnl"))) {
        panel->setStyleSheet(style);
    }
}

void TAndoverForm::syncMessageColour() {
    // The capture colours belong to the capture's text: once another text (or none) replaced it
    // in the panel, the panel is painted as usual again.
    auto* panel = findChild<QLabel*>(QStringLiteral("MessagePnl"));
    if (panel == nullptr || panel->styleSheet().isEmpty()) {
        return;
    }
    if (term_->colouredMessage.isEmpty() || panel->text() != term_->colouredMessage) {
        term_->colouredMessage.clear();
        panel->setStyleSheet({});
    }
}

void TAndoverForm::closeCapture() {
    if (term_->capture.IsOpen()) {
        if (!term_->capture.Close()) {
            qCWarning(lcAndover).noquote()
                << Site.Description << "- capture file" << term_->capturePath
                << "could not be written at its close";
        }
        showCaptureStatus();
    }
}

void TAndoverForm::ToggleCapture() {
    auto& t = *term_;
    if (t.capture.IsOpen()) {
        closeCapture();
        return;
    }
    const auto folder = andover::CaptureFolder(Site);
    if (folder) {
        QDir().mkpath(*folder);
    }
    const QString start = folder.value_or(ExePath());
    QString chosen;
    if (ChooseCaptureFile) {
        chosen = ChooseCaptureFile(start);
    } else {
        QFileDialog dialog(this, andover::text::SaveCaptureTitle, start);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // Overwrite or append is asked below.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setNameFilters(
            {QStringLiteral("Capture files (*.cap *.Cap)"), QStringLiteral("All files (*)")});
        dialog.setDefaultSuffix(andover::text::CaptureExtension.mid(1));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            chosen = dialog.selectedFiles().constFirst();
        }
    }
    if (isReleased() || chosen.isEmpty() || t.capture.IsOpen()) {
        showCaptureStatus();
        return;
    }
    const QString path = andover::CleanCaptureFileName(chosen);
    TCaptureMode mode = TCaptureMode::Create;
    if (QFileInfo::exists(path)) {
        const QString question = andover::text::CaptureExistsQuestion.arg(path);
        const int answer = AskCaptureExists
                               ? AskCaptureExists(question)
                               : MessageBox(andover::text::CaptureQuestionTitle, question,
                                            {QStringLiteral("&Overwrite"), QStringLiteral("Cancel"),
                                             QStringLiteral("&Append")},
                                            {CaptureOverwrite, CaptureCancel, CaptureAppend});
        if (isReleased() || answer == CaptureCancel || t.capture.IsOpen()) {
            showCaptureStatus();
            return;
        }
        mode = answer == CaptureAppend ? TCaptureMode::Append : TCaptureMode::Overwrite;
    }
    if (!t.capture.Open(path, mode)) {
        showCaptureStatus();
        ShowError(t.capture.ErrorText());
        return;
    }
    t.capturePath = path;
    qCInfo(lcAndover).noquote() << Site.Description << "- capturing to" << path;
    showCaptureStatus();
}

bool TAndoverForm::openCapture(const QString& name, bool overwrite) {
    // A second step while a file is open ends that capture.
    if (term_->capture.IsOpen()) {
        closeCapture();
        return false;
    }
    // A host's name: a plain file name in the site's own Captures folder, in characters a
    // file system and a shell read as nothing more than a name.
    const auto folder = andover::CaptureFolder(Site);
    const QString path = folder ? andover::ScriptCaptureFilePath(name, *folder) : QString();
    if (path.isEmpty() || !andover::IsSafePanelText(andover::Latin1(name)) ||
        name.toLatin1() != name.toUtf8()) {
        SetErrorText(andover::text::CaptureNameInvalid);
        return false;
    }
    if (!QDir().mkpath(*folder)) {
        SetErrorText(andover::text::CouldNotOpenCapture);
        return false;
    }
    if (!term_->capture.Open(path, andover::ScriptCaptureMode(path, overwrite))) {
        qCWarning(lcAndover).noquote() << Site.Description << "-" << term_->capture.ErrorText();
        SetErrorText(andover::text::CouldNotOpenCapture);
        showCaptureStatus();
        return false;
    }
    term_->capturePath = path;
    qCInfo(lcAndover).noquote() << Site.Description << "- capturing to" << path;
    showCaptureStatus();
    return true;
}

// --- Daily log, printer, received bytes -------------------------------------------------------

void TAndoverForm::startDailyLog() {
    auto& t = *term_;
    if (!operatorSettings().Options.Main.LogComport || t.dailyLog.IsOpen() || t.capture.IsOpen()) {
        return;
    }
    const auto folder = andover::CaptureFolder(Site);
    if (!folder || !QDir().mkpath(*folder)) {
        qCWarning(lcAndover).noquote() << Site.Description << "- no folder for the daily log";
        return;
    }
    const QString path = andover::DailyLogFilePath(*folder, Clock::instance().localTime().date());
    const TCaptureMode mode = QFileInfo::exists(path) ? TCaptureMode::Append : TCaptureMode::Create;
    if (!t.dailyLog.Open(path, mode)) {
        qCWarning(lcAndover).noquote() << Site.Description << "-" << t.dailyLog.ErrorText();
        return;
    }
    t.dailyLogPath = path;
}

bool TAndoverForm::dailyLogOn() const {
    return term_->dailyLog.IsOpen();
}

QString TAndoverForm::dailyLogPath() const {
    return term_->dailyLog.IsOpen() ? term_->dailyLogPath : QString();
}

void TAndoverForm::TogglePrinter() {
    auto& t = *term_;
    andover::TOperatorSettings& settings = operatorSettings();
    if (t.printerOn) {
        t.printerOn = false;
        settings.PrinterLog.Close();
    } else if (settings.OpenPrinterLog) {
        const bool opened = settings.OpenPrinterLog();
        // The error box of a missing printer waits: the window may have gone meanwhile.
        if (opened && isReleased()) {
            settings.PrinterLog.Close();
        } else {
            t.printerOn = opened;
        }
    }
    t.printer->setChecked(t.printerOn);
}

bool TAndoverForm::printerOn() const {
    return term_->printerOn;
}

void TAndoverForm::stopOperatorFiles() {
    if (!term_) {
        return;
    }
    closeCapture();
    term_->dailyLog.Close();
    if (term_->printerOn) {
        term_->printerOn = false;
        operatorSettings().PrinterLog.Close();
        term_->printer->setChecked(false);
    }
    term_->recallHint->hide();
}

void TAndoverForm::operatorReceived(const QByteArray& batch) {
    auto& t = *term_;
    if (t.capture.IsOpen() && !t.capture.Add(batch)) {
        qCWarning(lcAndover).noquote()
            << Site.Description << "- capture file" << t.capturePath << "could not be written";
        showCaptureStatus();
    }
    if (t.dailyLog.IsOpen() && !t.dailyLog.Add(batch)) {
        // Any error ends the daily log.
        qCWarning(lcAndover).noquote()
            << Site.Description << "- daily log" << t.dailyLogPath << "could not be written";
        t.dailyLog.Close();
    }
    if (t.printerOn) {
        andover::TPrinterLog& log = operatorSettings().PrinterLog;
        for (const char c : batch) {
            log.WriteChar(c);
        }
    }
    if (t.terminal == nullptr) {
        return;
    }
    t.terminal->Refresh();
    if (t.recall.RecallActive()) {
        updateRecallHint();
    }
}

// --- Baud-rate search -------------------------------------------------------------------------

int TAndoverForm::FindPanelBaudRate(bool ask) {
    if (ask && AskConfirm(andover::text::FindBaudQuestion) != DialogYes) {
        return 0;
    }
    if (isReleased() || term_->toolRunning) {
        return 0;
    }
    if (!IsOnline()) {
        ShowInformation(andover::text::BaudNotFound);
        return 0;
    }
    // Taken before the first key goes out: a host's command must not meet these keys.
    if (!blockForTool()) {
        return 0;
    }
    const QScopedValueRollback<bool> running(term_->toolRunning, true);
    SendKey('\r');
    SendKey('\r');
    SendKey('\x1B');
    SendKey('\x1B');
    TypeCoded(QStringLiteral("&G\r"));
    TypeCoded(QStringLiteral("&G\r"));
    const int previous = port_->baudRate();
    int found = 0;
    {
        TWaitBox box(andover::text::FindingBaudRate, andover::text::PleaseWait);
        for (const int rate : kBaudRates) {
            if (!IsOnline()) {
                break;
            }
            box.setText(andover::text::AttemptingBaud.arg(rate));
            port_->setBaudRate(rate);
            ComputeResponseDelayFor(rate);
            if (Logon()) {
                found = rate;
                break;
            }
        }
    }
    if (isReleased()) {
        UnblockForTerminal();
        return 0;
    }
    if (found == 0) {
        port_->setBaudRate(previous);
        ComputeResponseDelayFor(previous);
    }
    qCInfo(lcAndover).noquote() << Site.Description << "- baud rate search:"
                                << (found != 0 ? QString::number(found) : QStringLiteral("none"));
    UnblockForTerminal();
    ShowInformation(found != 0 ? andover::text::BaudFound.arg(found) : andover::text::BaudNotFound);
    return found;
}

// --- The main window's dialogs ----------------------------------------------------------------

void TAndoverForm::ComportSettingsClicked() {
    // The temporary port settings dialog, run while the window is blocked for terminal use. The
    // site record keeps its settings: the next connection uses them again.
    if (!blockForTool()) {
        return;
    }
    QPointer<TAndoverForm> self(this);
    const int oldPort = port_->comNumber();
    const int oldBaud = port_->baudRate();
    andover::TComportSettingsForm form(oldPort, oldBaud, {}, this);
    const bool accepted = form.exec() == QDialog::Accepted;
    if (!self) {
        return;
    }
    if (accepted && form.changed()) {
        port_->setBaudRate(form.chosenBaud());
        ComputeResponseDelayFor(form.chosenBaud());
        const int newPort = form.chosenPort();
        if (newPort != oldPort && !Site.Telnet) {
            // Another line: the port is opened again on it, or back on the old one when the new
            // one will not open, with the reason shown.
            const bool wasOpen = port_->isOpen();
            lights_->stop();
            if (wasOpen) {
                port_->close();
            }
            port_->setComNumber(newPort);
            if (wasOpen && !port_->open()) {
                const QString why = port_->errorString();
                port_->setComNumber(oldPort);
                port_->open();
                ShowMessageText(why);
            }
            if (port_->isOpen()) {
                lights_->start();
            }
            showLights();
        }
    }
    UnblockForTerminal();
}

void TAndoverForm::PrintTerminalScreenClicked() {
    // The window picture printed with the date and time in the caption. A site window is printed
    // with its frame (the sub-window), so the stamped caption is on the page.
    QWidget* target = this;
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) {
        target = sub;
    }
    QPointer<QWidget> guard(target);
    const QString printer = operatorSettings().Options.Printer.MainPrinter;
    andover::TCaptionStamp stamp(this);
    QString why;
    bool printed = false;
    if (andover::HasPrinters()) {
        printed = andover::PrintWindowWithDialog(target, printer, this, &why);
    } else {
        // No print queue on this computer: the picture goes to a PDF file.
        const QString path = QFileDialog::getSaveFileName(
            this, andover::text::PrintToPdfTitle, QDir::homePath(),
            andover::text::PrintToPdfFilter, nullptr, QFileDialog::DontUseNativeDialog);
        if (path.isEmpty() || !guard) {
            return;
        }
        printed = andover::PrintWindow(target, printer, path, &why);
    }
    if (!printed && !why.isEmpty()) {
        qCWarning(lcAndover).noquote() << Site.Description << "- print:" << why;
        ShowError(why);
    }
}

} // namespace vnt
