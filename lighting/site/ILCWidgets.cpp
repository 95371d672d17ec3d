// The lighting window's widgets: the panel view (panel list, output and input matrices, sweep
// and refresh), the raw-command panel, the terminal pane and the status lights; and the
// operator actions behind them.
#include "ComPort.h"
#include "Dialogs.h"
#include "DriverCommands.h"
#include "ILCFrm.h"
#include "ILCStrings.h"
#include "LedMatrix.h"
#include "StatusLights.h"
#include "StatusLightsWidget.h"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vnt {

namespace {

// Outputs light in one colour only; the input matrix's lamps are recoloured per point by
// ShowPanelLeds, green for on and red for off.
const QColor kOutputLit(Qt::red);
const QColor kInputOn(0, 255, 0);
const QColor kInputOff(Qt::red);

// The terminal pane sends what the operator types to the port; the driver never reads it.
class TTypingFilter : public QObject {
public:
    TTypingFilter(TComPort* port, QObject* parent) : QObject(parent), port_(port) {}

protected:
    // Turns each key press into Latin-1 bytes and writes them only while the port is open; Return
    // and Enter both become one carriage return, and keys with no text send nothing.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return QObject::eventFilter(watched, event);
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        QByteArray bytes = key->text().toLatin1();
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            bytes = QByteArrayLiteral("\r");
        }
        if (!bytes.isEmpty() && port_->isOpen()) {
            port_->write(bytes);
        }
        // Every key press is consumed, even when nothing is sent, so the read-only pane never
        // handles it itself.
        return true;
    }

private:
    TComPort* port_;
};

} // namespace

// Builds the panel view, raw-command box, terminal pane and status lights, lays them into the form
// body and connects each control to its operator action.
void TILCForm::buildWidgets() {
    panelView_ = new QWidget(this);
    panelView_->setObjectName(QStringLiteral("BottomPnl"));
    auto* view = new QVBoxLayout(panelView_);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Current Panel"), panelView_));
    panelCmb_ = new QComboBox(panelView_);
    panelCmb_->setObjectName(QStringLiteral("PanelCmb"));
    // As wide as its longest entry ("NN: " and a panel name), and never narrower than a typical
    // one before the list is filled.
    panelCmb_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    panelCmb_->setMinimumContentsLength(24);
    top->addWidget(panelCmb_, 1);
    view->addLayout(top);

    auto* matrices = new QHBoxLayout;
    auto* outputs = new QGroupBox(QStringLiteral("Outputs"), panelView_);
    auto* outputsLayout = new QVBoxLayout(outputs);
    outputMatrix_ = new TLedMatrix(kOutputLit, outputs);
    outputMatrix_->setObjectName(QStringLiteral("OutputMatrix"));
    outputsLayout->addWidget(outputMatrix_);
    auto* inputs = new QGroupBox(QStringLiteral("Inputs"), panelView_);
    auto* inputsLayout = new QVBoxLayout(inputs);
    inputMatrix_ = new TLedMatrix(kInputOn, inputs);
    inputMatrix_->setObjectName(QStringLiteral("InputMatrix"));
    inputsLayout->addWidget(inputMatrix_);
    matrices->addWidget(outputs);
    matrices->addWidget(inputs);
    view->addLayout(matrices);

    auto* buttons = new QHBoxLayout;
    sweepOnBtn_ = new QPushButton(QStringLiteral("Sweep ON"), panelView_);
    sweepOnBtn_->setObjectName(QStringLiteral("SweepOnBtn"));
    sweepOffBtn_ = new QPushButton(QStringLiteral("Sweep OFF"), panelView_);
    sweepOffBtn_->setObjectName(QStringLiteral("SweepOffBtn"));
    refreshBtn_ = new QPushButton(QStringLiteral("Refresh"), panelView_);
    refreshBtn_->setObjectName(QStringLiteral("RefreshBtn"));
    buttons->addWidget(sweepOnBtn_);
    buttons->addWidget(sweepOffBtn_);
    buttons->addWidget(refreshBtn_);
    view->addLayout(buttons);

    cmdPanel_ = new QGroupBox(QStringLiteral("Raw Command"), this);
    cmdPanel_->setObjectName(QStringLiteral("CmdPnl"));
    auto* raw = new QHBoxLayout(cmdPanel_);
    cmdEdt_ = new QLineEdit(cmdPanel_);
    cmdEdt_->setObjectName(QStringLiteral("CmdEdt"));
    sendBtn_ = new QPushButton(QStringLiteral("Send"), cmdPanel_);
    sendBtn_->setObjectName(QStringLiteral("SendBtn"));
    raw->addWidget(cmdEdt_, 1);
    raw->addWidget(new QLabel(lighting::text::RawCommandNote, cmdPanel_));
    raw->addWidget(sendBtn_);

    auto* terminalBox = new QGroupBox(lighting::text::TerminalTitle, this);
    auto* terminalLayout = new QVBoxLayout(terminalBox);
    terminal_ = new QPlainTextEdit(terminalBox);
    terminal_->setObjectName(QStringLiteral("Terminal1"));
    terminal_->setReadOnly(true);
    terminal_->setStyleSheet(QStringLiteral("background: black; color: silver;"));
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    terminal_->setFont(mono);
    // Forty widths of M matches the 40 columns appendTerminal wraps at, so a full row fits without
    // sideways scrolling.
    terminal_->setMinimumWidth(QFontMetrics(mono).horizontalAdvance(QLatin1Char('M')) * 40);
    // port_ must already be set here, as the filter copies the pointer once; parenting it to the
    // pane ties its lifetime to the pane's.
    terminal_->installEventFilter(new TTypingFilter(port_, terminal_));
    terminalLayout->addWidget(terminal_);

    lightsView_ = new TStatusLightsWidget(this);
    lightsView_->setObjectName(QStringLiteral("LightsView"));

    auto* upper = new QHBoxLayout;
    upper->addWidget(panelView_);
    upper->addWidget(terminalBox, 1);
    body()->addLayout(upper);
    body()->addWidget(cmdPanel_);
    body()->addWidget(lightsView_);

    connect(panelCmb_, &QComboBox::activated, this, [this](int i) { operatorSelectPanel(i); });
    connect(refreshBtn_, &QPushButton::clicked, this, [this] { operatorRefresh(); });
    connect(sweepOnBtn_, &QPushButton::clicked, this, [this] {
        // Only an AskConfirm result of 6 reaches operatorSweep as confirmed; any other answer
        // makes it return false without touching the line.
        operatorSweep(true, AskConfirm(lighting::text::SweepOnQuestion) == 6);
    });
    connect(sweepOffBtn_, &QPushButton::clicked, this, [this] {
        operatorSweep(false, AskConfirm(lighting::text::SweepOffQuestion) == 6);
    });
    connect(outputMatrix_, &TLedMatrix::clicked, this, [this](int k) { onMatrixClicked(k); });
    const auto send = [this] { operatorSend(cmdEdt_->text()); };
    connect(sendBtn_, &QPushButton::clicked, this, send);
    connect(cmdEdt_, &QLineEdit::returnPressed, this, send);
    showLights();
    enableViews();
}

void TILCForm::showLights() {
    lightsView_->setLights(lights_->lights());
}

QString TILCForm::terminalText() const {
    return terminalRows_.join(QLatin1Char('\n'));
}

void TILCForm::TickCountdowns() {
    // The pane is painted at most once a tick: the line-free token alone arrives every few tens
    // of milliseconds.
    if (terminalDirty_) {
        terminalDirty_ = false;
        terminal_->setPlainText(terminalText());
    }
}

// Keeps a 40-by-10 screen model: a carriage return only moves to column 0, so later bytes
// overwrite the row, while a line feed or a 41st character starts a new row, dropping the oldest
// once more than 10 are held. For example, A, B, CR, C leaves the row reading CB.
void TILCForm::appendTerminal(const QByteArray& bytes) {
    constexpr int kColumns = 40;
    constexpr int kRows = 10;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r') {
            terminalColumn_ = 0;
            continue;
        }
        if (c == '\n' || terminalColumn_ >= kColumns) {
            terminalRows_.append(QString());
            terminalColumn_ = 0;
            if (terminalRows_.size() > kRows) {
                terminalRows_.removeFirst();
            }
            if (c == '\n') {
                continue;
            }
        }
        // Other control bytes and anything above 0x7E are dropped, but only after the wrap test,
        // so a dropped byte arriving at column 40 still opens a new row.
        if (c < 0x20 || c >= 0x7F) {
            continue;
        }
        QString& row = terminalRows_.last();
        // A write past the row's end pads with spaces up to the column and appends; a write inside
        // it, as after a carriage return, replaces the character in place.
        if (row.size() <= terminalColumn_) {
            row.resize(terminalColumn_, QLatin1Char(' '));
            row.append(QLatin1Char(static_cast<char>(c)));
        } else {
            row[terminalColumn_] = QLatin1Char(static_cast<char>(c));
        }
        ++terminalColumn_;
    }
    terminalDirty_ = true;
}

QStringList TILCForm::panelListEntries() const {
    QStringList entries;
    for (int i = 0; i < panelCmb_->count(); ++i) {
        entries.append(panelCmb_->itemText(i));
    }
    return entries;
}

int TILCForm::selectedPanel() const {
    // currentIndex is -1 while the list is empty; this falls back to panel 0.
    return std::max(0, panelCmb_->currentIndex());
}

void TILCForm::enableViews() {
    // Views stay disabled while an operator action runs, which keeps a second click from starting
    // another exchange inside the first.
    const bool on = IsOnline() && !OfflineMode && !operatorActive_;
    panelView_->setEnabled(on);
    cmdPanel_->setEnabled(on);
}

// Lists panels 1 to LastPanelAdd when that lies between 1 and kMaxPanels, otherwise all
// kMaxPanels; with LastPanelAdd 12 the entries run from "01: " to "12: ", each followed by the
// panel name or Not Detected.
void TILCForm::FillPanelList() {
    panelCmb_->clear();
    const int n = Site.LastPanelAdd > 0 && Site.LastPanelAdd <= lighting::kMaxPanels
                      ? Site.LastPanelAdd
                      : lighting::kMaxPanels;
    for (int i = 0; i < n; ++i) {
        const TPanelRecord& p = PanelTable[static_cast<size_t>(i)];
        panelCmb_->addItem(QStringLiteral("%1: %2").arg(i + 1, 2, 10, QLatin1Char('0')).arg(
            p.Present ? p.PanelName : lighting::text::NotDetected));
    }
    panelCmb_->setCurrentIndex(0);
    ShowPanelCaptions(0);
    // Panel 1's points are read only when it was detected and the link is online; otherwise only
    // its captions are shown.
    if (PanelTable[0].Present && IsOnline()) {
        ReadPanelOutputs(0);
        ReadPanelInputs(0);
        ShowPanelLeds(0);
    }
}

// Clears both matrices, then captions each point below the panel's output or input count with its
// two-digit number from 01, leaving the rest blank.
void TILCForm::ShowPanelCaptions(int i) {
    const TPanelRecord& p = PanelTable[static_cast<size_t>(i)];
    outputMatrix_->clearAll();
    inputMatrix_->clearAll();
    for (int k = 0; k < TLedMatrix::kCount; ++k) {
        const QString caption = QStringLiteral("%1").arg(k + 1, 2, 10, QLatin1Char('0'));
        outputMatrix_->setCaption(k, k < p.OutputCount ? caption : QString());
        inputMatrix_->setCaption(k, k < p.InputCount ? caption : QString());
    }
}

// Lights outputs from OutputOn; an input lamp is green and lit for InputOn, red and lit when only
// InputOff is set, and green but dark otherwise, so InputOn wins when both are set.
void TILCForm::ShowPanelLeds(int i) {
    const TPanelRecord& p = PanelTable[static_cast<size_t>(i)];
    for (int k = 0; k < TLedMatrix::kCount; ++k) {
        const auto at = static_cast<size_t>(k);
        outputMatrix_->setLit(k, k < p.OutputCount && p.OutputOn[at]);
        if (k < p.OutputCount && p.InputOn[at]) {
            inputMatrix_->setColour(k, kInputOn);
            inputMatrix_->setLit(k, true);
        } else if (k < p.OutputCount && p.InputOff[at]) {
            inputMatrix_->setColour(k, kInputOff);
            inputMatrix_->setLit(k, true);
        } else {
            inputMatrix_->setColour(k, kInputOn);
            inputMatrix_->setLit(k, false);
        }
    }
}

// Offline is reported first; after that the line counts as in use during a pending operation, a
// busy or locked driver, a running exchange, another operator action, or a ScanState from 2 to
// 900.
bool TILCForm::operatorMayUseLine(QString* why) const {
    if (!IsOnline()) {
        *why = lighting::text::Offline;
        return false;
    }
    if (PendingOperation != OpNone || Busy || Locked || exchangeRunning() || operatorActive_ ||
        (ScanState >= 2 && ScanState <= 900)) {
        *why = lighting::text::OperatorRefused;
        return false;
    }
    return true;
}

// Returns true whenever the action ran, whatever the action achieved; callers track their own
// success through captured flags.
bool TILCForm::operatorAction(const std::function<void()>& action) {
    QString why;
    if (!operatorMayUseLine(&why)) {
        ShowMessageText(why);
        return false;
    }
    operatorActive_ = true;
    // Hosts are told to wait while the operator uses the line.
    Busy = true;
    enableViews();
    action();
    operatorActive_ = false;
    // Busy is recomputed rather than cleared, so it stays set if a host operation became pending
    // or blockChecked holds.
    Busy = PendingOperation != OpNone || blockChecked();
    enableViews();
    return true;
}

// Out-of-range indexes are ignored; a valid one is selected and read through operatorRefresh, so
// it is refused in the same cases.
bool TILCForm::operatorSelectPanel(int i) {
    if (i < 0 || i >= panelCmb_->count()) {
        return false;
    }
    panelCmb_->setCurrentIndex(i);
    return operatorRefresh();
}

bool TILCForm::operatorRefresh() {
    const int i = selectedPanel();
    return operatorAction([this, i] {
        ShowPanelCaptions(i);
        ReadPanelOutputs(i);
        ReadPanelInputs(i);
        ShowPanelLeds(i);
    });
}

void TILCForm::onMatrixClicked(int k) {
    operatorToggleOutput(k);
}

bool TILCForm::operatorToggleOutput(int k) {
    if (k < 0 || k >= lighting::kMaxPoints) {
        return false;
    }
    const int i = selectedPanel();
    bool switched = false;
    const bool ran = operatorAction([&] {
        // The new state inverts the cached OutputOn from the last read; outputs are re-read and
        // redrawn only when SwitchOutput reports success.
        const bool on = !PanelTable[static_cast<size_t>(i)].OutputOn[static_cast<size_t>(k)];
        switched = SwitchOutput(i, k, on);
        if (switched) {
            ReadPanelOutputs(i);
            ShowPanelLeds(i);
        }
    });
    return ran && switched;
}

bool TILCForm::operatorSweep(bool on, bool confirmed) {
    if (!confirmed) {
        return false;
    }
    const int i = selectedPanel();
    bool done = false;
    const bool ran = operatorAction([&] {
        // BodySweep takes the 1-based panel number, one above the list index.
        const QString body = QString::fromStdString(lighting::BodySweep(i + 1, on));
        for (int attempt = 0; attempt < 3 && !done; ++attempt) {
            // Up to three tries; a try counts only when the exchange returns more than zero and
            // the captured reply is exactly three bytes starting with '*', the length of the
            // expected "*\r\n".
            done = PanelExchange(body, QByteArrayLiteral("*\r\n"), true) > 0 &&
                   capture_.size() == 3 && capture_.startsWith('*');
        }
        if (done) {
            ReadPanelOutputs(i);
            ShowPanelLeds(i);
        }
    });
    return ran && done;
}

// Empty text is refused before the line is checked; otherwise the body is tried up to three times
// until an exchange returns more than zero, and the reply's content is not examined.
bool TILCForm::operatorSend(const QString& body) {
    if (body.isEmpty()) {
        return false;
    }
    bool answered = false;
    const bool ran = operatorAction([&] {
        for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
            answered = PanelExchange(body, QByteArrayLiteral("*\r\n"), true) > 0;
        }
    });
    return ran && answered;
}

} // namespace vnt
