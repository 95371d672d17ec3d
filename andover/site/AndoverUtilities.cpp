// The Utilities tools of the Functions menu beyond Set Panel Time and the baud-rate search:
// loading the TrendDump program (Infinity), resetting the port and clearing a lost XOFF (AC256).
// All run with the window blocked for terminal use.
#include "AndoverFrm.h"
#include "AndoverStrings.h"
#include "AndoverTerminalPart.h"
#include "ComPort.h"
#include "Delay.h"
#include "Dialogs.h"
#include "Logging.h"
#include "ModelessMessage.h"
#include "StatusLights.h"
#include "SystemMain.h"

#include <QAction>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScopedValueRollback>

namespace vnt {

namespace {

// Provides the Utilities tools that drive the panel over the site's port while the window is
// blocked for terminal use. Each tool first checks that the terminal part exists, that the window
// is not released and that no other tool runs. It then calls blockForTool, sets term_->toolRunning
// through a scoped rollback, and calls UnblockForTerminal before it reports to the operator.
// Loading the TrendDump program reads a text file beside the executable, puts the panel name into
// it and types it line by line into a panel reload. The other two tools reset the port or turn
// output flow control off.
constexpr int kPanelNameMax = 64;

// Asks the operator for a panel name, prefilled with *name. Returns false on cancel and leaves
// *name unchanged.
bool AskPanel(QWidget* parent, QString* name) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(andover::text::LoadTrendDumpTitle);
    dialog.setLabelText(andover::text::LoadTrendDumpPrompt);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(*name);
    // The cap is set only when the dialog's own line edit is found. Without it, the caller's
    // left(kPanelNameMax) still bounds the name.
    if (auto* edit = dialog.findChild<QLineEdit*>()) {
        edit->setMaxLength(kPanelNameMax);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    *name = dialog.textValue();
    return true;
}

// Closes the modeless box when it goes out of scope.
class TBox {
public:
    // Shows the modeless message with an empty third text. The QPointer becomes null if the box is
    // destroyed elsewhere while the tool runs.
    TBox(const QString& title, const QString& text)
        : box_(TModelessMessage::Show(title, text, QString())) {}
    ~TBox() {
        // The null check covers a box that was already closed and deleted, so only a live box is
        // closed.
        if (box_) {
            box_->close();
        }
    }
    TBox(const TBox&) = delete;
    TBox& operator=(const TBox&) = delete;

private:
    QPointer<TModelessMessage> box_;
};

} // namespace

// Creates an action owned by the form and adds it to the form itself, so its shortcut works only
// while focus is in this window or its children. It is also listed in the Utilities menu. The
// caller connects triggered.
QAction* TAndoverForm::addUtility(const char* name, const QString& caption, const QString& hint) {
    auto* a = new QAction(caption, this);
    a->setObjectName(QString::fromLatin1(name));
    a->setToolTip(hint);
    a->setStatusTip(hint);
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(a);
    utilitiesMenu()->addAction(a);
    return a;
}

// --- Load TrendDump Program -------------------------------------------------------------------

QString TAndoverForm::CommandWindowPanelName() {
    // Takes a fresh snapshot so ScreenRows holds the current screen. From the row with the marker
    // it skips past the next '-' and takes the first space-delimited word: "Command Window - Site
    // - PANEL1 ready" gives "PANEL1". Returns empty when no row holds the marker or no dash
    // follows it.
    SnapshotScreen();
    const QString marker = QStringLiteral("Command Window - ");
    int row = -1;
    // There is no break, so a later matching row replaces an earlier one and the lowest such row
    // on screen is used.
    for (int r = 0; r < static_cast<int>(ScreenRows.size()); ++r) {
        if (ScreenRows[static_cast<size_t>(r)].contains(marker)) {
            row = r;
        }
    }
    if (row < 0) {
        return {};
    }
    const QString& text = ScreenRows[static_cast<size_t>(row)];
    QString rest = text.mid(text.indexOf(marker) + marker.size());
    const qsizetype dash = rest.indexOf(QLatin1Char('-'));
    if (dash < 0) {
        return {};
    }
    rest = rest.mid(dash + 1).trimmed();
    const qsizetype space = rest.indexOf(QLatin1Char(' '));
    if (space >= 0) {
        rest = rest.left(space);
    }
    return rest.trimmed();
}

// Returns true only when every line of TrendDump.Msk was typed into a reload the panel started. A
// result message appears only after a name was accepted and while the window still exists.
bool TAndoverForm::LoadTrendDumpProgram() {
    if (term_ == nullptr || isReleased() || term_->toolRunning) {
        return false;
    }
    if (!blockForTool()) {
        return false;
    }
    // The rollback keeps toolRunning true until the function returns, after UnblockForTerminal and
    // the message as well.
    const QScopedValueRollback<bool> running(term_->toolRunning, true);
    bool sent = false;
    bool asked = false;
    QString failure;
    // The lambda lets each failure return early and still reach UnblockForTerminal below. asked,
    // failure and sent carry its outcome out.
    [&] {
        QString name = CommandWindowPanelName().left(kPanelNameMax);
        // AskTrendDumpPanel, when set, replaces the dialog. The prefill is the panel named on the
        // command window screen, cut to kPanelNameMax.
        const bool ok = AskTrendDumpPanel ? AskTrendDumpPanel(&name) : AskPanel(this, &name);
        // A cancel, or a window released while the dialog was open, leaves asked false, so no
        // message is shown at all.
        if (!ok || isReleased()) {
            return;
        }
        asked = true;
        name = name.left(kPanelNameMax).trimmed();
        // The name goes into the program's lines typed on the panel's command line.
        if (!IsPanelName(name)) {
            failure = andover::text::TrendDumpBadPanel.arg(name);
            return;
        }
        // ExePath is joined without a separator, so it must end in one for the file to be found.
        const QString path = ExePath() + QStringLiteral("TrendDump.Msk");
        QFile file(path);
        // An unreadable file is only logged. With failure empty and sent false, the operator gets
        // the TrendDumpNotSent text.
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcAndover).noquote() << Site.Description << "- TrendDump program" << path
                                           << "could not be read:" << file.errorString();
            return;
        }
        QStringList lines;
        while (!file.atEnd()) {
            QByteArray raw = file.readLine();
            // Strips every trailing CR and LF, so files with either line ending give the same
            // lines.
            while (raw.endsWith('\n') || raw.endsWith('\r')) {
                raw.chop(1);
            }
            QString line = QString::fromLatin1(raw);
            // Every %PanelName%, in any letter case, becomes the checked name: with name PANEL1,
            // "x %panelname%" becomes "x PANEL1".
            line.replace(QStringLiteral("%PanelName%"), name, Qt::CaseInsensitive);
            lines.append(line);
        }
        // An error during readLine ends the loop like end of file. Checking here keeps a partial
        // program from being sent.
        if (file.error() != QFileDevice::NoError) {
            qCWarning(lcAndover).noquote() << Site.Description << "- TrendDump program" << path
                                           << "could not be read:" << file.errorString();
            return;
        }
        if (lines.isEmpty()) {
            // A reload without its lines would leave the panel waiting in the reload.
            qCWarning(lcAndover).noquote()
                << Site.Description << "- TrendDump program" << path << "is empty";
            return;
        }
        // The box shows while sending and closes when the lambda returns, on any path.
        TBox box(windowTitle(), andover::text::SendingTrendDump);
        // IsOnline is asked again after EscapeToTop, because escaping waits and the link can drop
        // meanwhile.
        if (!IsOnline() || !EscapeToTop() || !IsOnline()) {
            return;
        }
        if (!SendKey('\r') || !TypePlain(QStringLiteral("Load -o -m\r"))) {
            return;
        }
        // The panel shows "[<ESC" once the reload has started. This gets eight response delays,
        // and the link must still be up afterwards.
        if (!WaitForText(QStringLiteral("[<ESC"), 8 * ResponseDelay) || !IsOnline()) {
            qCWarning(lcAndover).noquote()
                << Site.Description << "- TrendDump program: the panel did not start a reload";
            return;
        }
        if (!pauseOnline(10) || !SendKey('\r')) {
            return;
        }
        for (const QString& line : lines) {
            // The first line that fails to go, or a pause that fails, stops the send with sent
            // still false.
            if (!TypePlain(line + QStringLiteral("\r\n")) || !pauseOnline(5)) {
                qCWarning(lcAndover).noquote()
                    << Site.Description << "- TrendDump program: sending stopped";
                return;
            }
        }
        sent = true;
        qCInfo(lcAndover).noquote() << Site.Description << "- TrendDump program sent for panel"
                                    << name << "(" << lines.size() << "lines)";
    }();
    UnblockForTerminal();
    if (isReleased() || !asked) {
        return false;
    }
    // A bad panel name has its own message. Otherwise sent picks the success or failure text, and
    // the second argument is true on failure.
    if (!failure.isEmpty()) {
        ShowToolText(failure, true);
    } else {
        ShowToolText(sent ? andover::text::TrendDumpSent : andover::text::TrendDumpNotSent, !sent);
    }
    return sent;
}

// --- Reset Comport and Clear XOFF ------------------------------------------------------------

bool TAndoverForm::ResetComport() {
    // Closes and reopens the port, then sets the site's baud rate again. A port that is not open
    // is refused with a message before the window is blocked.
    if (term_ == nullptr || isReleased() || term_->toolRunning) {
        return false;
    }
    if (!port_->isOpen()) {
        ShowToolText(andover::text::PortNotOpen, true);
        return false;
    }
    if (!blockForTool()) {
        return false;
    }
    bool reopened = false;
    QString why;
    {
        const QScopedValueRollback<bool> running(term_->toolRunning, true);
        // The status lights stop before the port closes and restart only after a successful
        // reopen.
        lights_->stop();
        showLights();
        port_->close();
        // Waits one tick between close and open, ending early if the window is released.
        WaitTicks(1, [this] { return isReleased(); });
        if (!isReleased()) {
            // Opening can take time, so release is checked again after it.
            reopened = port_->open();
            if (isReleased()) {
                // Released while a telnet link connected: the window closes its link itself.
                if (port_->isOpen()) {
                    port_->close();
                }
                reopened = false;
            } else if (reopened) {
                // A site without a baud rate falls back to 9600. The response delay is recomputed
                // for the rate actually set, so BaudRate 0 gives the delay for 9600.
                const int baud = Site.BaudRate > 0 ? Site.BaudRate : 9600;
                port_->setBaudRate(baud);
                ComputeResponseDelayFor(baud);
                lights_->start();
                showLights();
                qCInfo(lcAndover).noquote()
                    << Site.Description << "- port reset, open at" << baud << "baud";
            } else {
                // Uses the port's own open error text, and errorString only when that is empty.
                why = port_->openError().isEmpty() ? port_->errorString() : port_->openError();
            }
        }
    }
    UnblockForTerminal();
    if (isReleased()) {
        return false;
    }
    if (!reopened) {
        // The link is gone: the site's state says so, and the operator sees why.
        onLinkLost(why);
        ShowToolText(andover::text::ResetComportFailed.arg(why), true);
    }
    return reopened;
}

// Passes the current incoming flow setting back unchanged and false for the other, which the log
// records as output flow control off. The port is neither closed nor reopened.
bool TAndoverForm::ClearXoff() {
    if (term_ == nullptr || isReleased() || term_->toolRunning) {
        return false;
    }
    if (!blockForTool()) {
        return false;
    }
    port_->setSoftwareFlow(port_->softwareFlowIn(), false);
    qCInfo(lcAndover).noquote() << Site.Description << "- output flow control off (Clear XOFF)";
    UnblockForTerminal();
    return true;
}

} // namespace vnt
