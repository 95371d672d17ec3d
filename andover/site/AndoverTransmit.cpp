// The operator's Transmit File (a text file typed into the panel line by line) and Set Panel
// Time, both with the window blocked for terminal use.
#include "AC256Frm.h"
#include "AndoverFrm.h"
#include "AndoverStrings.h"
#include "AndoverTerminalPart.h"
#include "Clock.h"
#include "ComMain.h"
#include "ComPort.h"
#include "Delay.h"
#include "Dialogs.h"
#include "DriverCommands.h"
#include "InfinityFrm.h"
#include "ModelessMessage.h"
#include "SystemMain.h"
#include "TerminalOps.h"
#include "TransmitFileDialog.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace vnt {

namespace {

// Longest line the sender collects before it sends it without a line end.
constexpr int kMaxLine = 160;
// The file is read in blocks of this many bytes. A line can run across two blocks because line,
// lineBytes and afterCr keep their values between reads.
constexpr int kReadBlock = 128;

} // namespace

bool TAndoverForm::SetPanelTime(const QDateTime& /*t*/) {
    return false;
}

// --- Transmit File ---------------------------------------------------------------------------

QString TransmitChosenName(const QString& chosen) {
    // ".." in the file's own name becomes "."; the folder is left as chosen.
    const QFileInfo info(chosen);
    // A single replace pass is not enough for runs of three or more dots. For example "a...cap"
    // becomes "a..cap" after one pass and "a.cap" after the second, so the loop repeats until no
    // ".." is left.
    QString name = info.fileName();
    while (name.contains(QStringLiteral(".."))) {
        name.replace(QStringLiteral(".."), QStringLiteral("."));
    }
    // The folder is cut from the chosen text by the length of its file name, so separators and
    // spelling stay exactly as given. A path ending in a separator has an empty file name and is
    // kept whole.
    const QString folder = chosen.left(chosen.size() - info.fileName().size());
    return folder + name;
}

// Returns false only when the path is empty or the file cannot be opened, filling error if one is
// given. A transfer stopped by going offline, by a failed key or by progress returning false still
// returns true. progress gets file bytes sent so far and the file size, and stops the transfer by
// returning false.
bool TAndoverForm::TransmitFileContents(const QString& path, const TTransmitOptions& options,
                                        const std::function<bool(qint64, qint64)>& progress,
                                        QString* error) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        if (error != nullptr) {
            *error = andover::text::CaptureCannotOpen.arg(path);
        }
        return false;
    }
    const qint64 total = file.size();
    qint64 sent = 0;
    bool stopped = false;
    // The port's current inbound software-flow setting is kept and passed back unchanged in both
    // calls; only the second argument differs between the start and the end of sending. Both calls
    // are skipped while the port is closed.
    const bool flowIn = port_->isOpen() && port_->softwareFlowIn();
    if (port_->isOpen()) {
        port_->setSoftwareFlow(flowIn, true);
    }
    // stopped latches once set. Because this runs before every character, progress is called per
    // character too, so an abort from the dialog takes effect in the middle of a line.
    auto keepGoing = [&] {
        if (!stopped && (!IsOnline() || (progress && !progress(sent, total)))) {
            stopped = true;
        }
        return !stopped;
    };

    // One line: typed as the options say, the abort asked before every character.
    auto sendLine = [&](const QByteArray& line, qint64 fileBytes) {
        // Macro characters: "$" a pause, "^X" a control character, "#HH" a byte, read as the
        // port helpers read them; otherwise every character as it is.
        const int pace = options.interCharacterDelay ? 30 : (options.macroCharacters ? 10 : 2);
        // Each '$' is a pause between segments. For example "A$B" gives "A" and "B" with a 5-tick
        // wait before "B". A trailing '$' leaves an empty last segment, so its pause still
        // happens.
        const QList<QByteArray> segments =
            options.macroCharacters ? line.split('$') : QList<QByteArray>{line};
        for (qsizetype k = 0; k < segments.size() && !stopped; ++k) {
            if (k > 0) {
                // The condition passed is going offline, the same test keepGoing makes.
                WaitTicks(5, [this] { return !IsOnline(); });
            }
            // Segments are read as Latin-1 so each file byte becomes one character before the "^X"
            // and "#HH" codes are decoded.
            const QByteArray bytes = options.macroCharacters
                                         ? DecodeCodedText(QString::fromLatin1(segments.at(k)))
                                         : segments.at(k);
            for (const char c : bytes) {
                // A failed SendKey stops the whole transfer, not just the line.
                if (!keepGoing() || !SendKey(c)) {
                    stopped = true;
                    break;
                }
                // The pause is 30 ms with the inter-character delay, otherwise 10 ms with macro
                // characters, otherwise 2 ms. Events are processed after each character so the
                // dialog's Abort, Done and Escape can set abort_ during sending.
                Clock::instance().sleepMs(pace);
                Clock::instance().processPendingEvents();
            }
        }
        // A stopped line is neither counted in sent nor synced to the prompt.
        if (stopped) {
            return;
        }
        // Lines cut at kMaxLine carry no carriage return and are sent without waiting for a
        // prompt. A line ended by a bare LF does wait, because a CR was added to it.
        if (options.syncToPrompt && line.contains('\r')) {
            syncLineToPrompt();
        }
        // sent counts file bytes, not bytes typed, so it reaches total even when macro decoding or
        // an added CR changes what goes to the port. For example "AB\n" types "AB\r" and counts 3.
        sent += fileBytes;
        if (progress && !progress(sent, total)) {
            stopped = true;
        }
    };

    QByteArray line;
    qint64 lineBytes = 0; // file bytes the line stands for (its line end included)
    // Records whether the previous byte was a CR, including across block reads, so a CR LF pair
    // split between two blocks is still one line end.
    bool afterCr = false;
    char block[kReadBlock];
    while (!stopped) {
        const qint64 n = file.read(block, kReadBlock);
        if (n <= 0) {
            break;
        }
        for (qint64 i = 0; i < n && !stopped; ++i) {
            const char c = block[i];
            if (c == '\n') {
                // The line ending in CR was already sent when the CR was read. The LF only adds
                // its byte to sent. For example "AB\r\n" counts 3 for the line, then 1 more here.
                if (afterCr) {
                    // CR LF is one line end: the LF belongs to the line just sent.
                    sent += 1;
                    afterCr = false;
                    if (progress && !progress(sent, total)) {
                        stopped = true;
                    }
                    continue;
                }
                // A line feed alone ends a line as a carriage return does.
                line += '\r';
                // lineBytes + 1 counts the LF, which is never part of line itself.
                sendLine(line, lineBytes + 1);
                line.clear();
                lineBytes = 0;
                continue;
            }
            // Any byte other than LF clears afterCr, so "\rX\n" is a CR line end followed by a
            // separate LF line end.
            afterCr = c == '\r';
            line += c;
            ++lineBytes;
            // A line is flushed once it holds 161 bytes without a line end. For example 200 bytes
            // with no line end go out as 161 bytes, then the remaining 39 bytes become the start
            // of the next line.
            if (c == '\r' || line.size() > kMaxLine) {
                sendLine(line, lineBytes);
                line.clear();
                lineBytes = 0;
            }
        }
    }
    // Text after the last line end is sent at end of file without an added CR.
    if (!stopped && !line.isEmpty()) {
        sendLine(line, lineBytes);
    }
    file.close();
    // Skipped if the port closed during sending.
    if (port_->isOpen()) {
        port_->setSoftwareFlow(flowIn, false);
    }
    return true;
}

void TInfinityForm::syncLineToPrompt() {
    // Waits up to 180 for this fixed text from the panel; the result is not checked, so a timeout
    // simply lets the next line go.
    WaitForTextPlain(QStringLiteral("[21;4H"), 180);
}

// Three triggers are armed. The line counts as answered once a CR has been seen together with
// either ">" or "=".
void TAC256Form::syncLineToPrompt() {
    int prompt = 0;
    int equals = 0;
    int cr = 0;
    Arm(&prompt, QStringLiteral(">"), false);
    Arm(&equals, QStringLiteral("="), false);
    Arm(&cr, QStringLiteral("\r"), false);
    // At most 45 one-tick waits. The check before each wait ends the loop at once if the triggers
    // have already fired or the window is offline.
    for (int i = 0; i < 45; ++i) {
        if (!IsOnline() || (Fired(cr) && (Fired(prompt) || Fired(equals)))) {
            break;
        }
        WaitTicks(1,
                  [&] { return !IsOnline() || (Fired(cr) && (Fired(prompt) || Fired(equals))); });
    }
    // Disarming follows on every path out of the loop, so no trigger stays armed for later
    // terminal text.
    Disarm(&prompt);
    Disarm(&equals);
    Disarm(&cr);
}

TTransmitFileDialog::TTransmitFileDialog(TAndoverForm& window, const QString& folder,
                                         QWidget* parent)
    : QDialog(parent), window_(&window), folder_(folder) {
    setWindowTitle(andover::text::TransmitTitle);
    setObjectName(QStringLiteral("TransmitFileDlg"));
    auto* layout = new QVBoxLayout(this);
    auto* nameRow = new QHBoxLayout;
    fileName_ = new QLineEdit(this);
    fileName_->setObjectName(QStringLiteral("FileNameEdit"));
    browse_ = new QToolButton(this);
    browse_->setObjectName(QStringLiteral("BrowseBtn"));
    browse_->setText(QStringLiteral("..."));
    nameRow->addWidget(fileName_, 1);
    nameRow->addWidget(browse_);
    layout->addLayout(nameRow);
    delay_ = new QCheckBox(QStringLiteral("Use Inter-Character Delay"), this);
    delay_->setObjectName(QStringLiteral("DelayChk"));
    sync_ = new QCheckBox(QStringLiteral("Sync Each Line to Command Prompt"), this);
    sync_->setObjectName(QStringLiteral("SyncChk"));
    macros_ = new QCheckBox(QStringLiteral("Interpret Macro Characters (^, $ and #)"), this);
    macros_->setObjectName(QStringLiteral("MacroChk"));
    layout->addWidget(delay_);
    layout->addWidget(sync_);
    layout->addWidget(macros_);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("ProgressBar"));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    layout->addWidget(bar_);
    status_ = new QLabel(QStringLiteral("Idle"), this);
    status_->setObjectName(QStringLiteral("StatusLbl"));
    layout->addWidget(status_);
    auto* buttons = new QHBoxLayout;
    start_ = new QPushButton(QStringLiteral("&Start"), this);
    start_->setObjectName(QStringLiteral("StartBtn"));
    done_ = new QPushButton(QStringLiteral("Done"), this);
    done_->setObjectName(QStringLiteral("DoneBtn"));
    help_ = new QPushButton(QStringLiteral("&Help"), this);
    help_->setObjectName(QStringLiteral("HelpBtn"));
    buttons->addWidget(start_);
    buttons->addWidget(done_);
    buttons->addWidget(help_);
    layout->addLayout(buttons);
    // Start stays disabled until the file name has non-blank text.
    start_->setEnabled(false);

    connect(fileName_, &QLineEdit::textChanged, this,
            [this](const QString& t) { start_->setEnabled(sending_ || !t.trimmed().isEmpty()); });
    connect(browse_, &QToolButton::clicked, this, [this] { browse(); });
    // One button serves both roles. During sending it only sets abort_, which the progress
    // callback in startSending reports back to TransmitFileContents.
    connect(start_, &QPushButton::clicked, this, [this] {
        if (sending_) {
            abort_ = true;
        } else {
            startSending();
        }
    });
    // While sending, Done only asks for an abort; the dialog is accepted only when nothing is
    // being sent.
    connect(done_, &QPushButton::clicked, this, [this] {
        abort_ = true;
        if (!sending_) {
            accept();
        }
    });
    connect(help_, &QPushButton::clicked, this, [this] { showHelp(); });
}

void TTransmitFileDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        showHelp();
        return;
    }
    // Escape while sending aborts instead of closing. Otherwise it falls through to the default
    // handling, which calls reject.
    if (event->key() == Qt::Key_Escape && sending_) {
        abort_ = true;
        return;
    }
    QDialog::keyPressEvent(event);
}

void TTransmitFileDialog::reject() {
    // Closing while sending stops the sending first; the dialog closes when it has stopped.
    abort_ = true;
    if (!sending_) {
        QDialog::reject();
    }
}

void TTransmitFileDialog::showHelp() {
    window_->ShowToolText(
        QStringLiteral("Sends a text file to the panel line by line, as if it were typed."), false);
}

void TTransmitFileDialog::browse() {
    QString chosen;
    // The ChooseFile hook, when set, replaces the file dialog entirely.
    if (ChooseFile) {
        chosen = ChooseFile(folder_);
    } else {
        QFileDialog dialog(this, QStringLiteral("Select File to Transmit"), folder_);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters(
            {QStringLiteral("Capture files (*.cap *.Cap)"), QStringLiteral("All files (*)")});
        dialog.setDefaultSuffix(QStringLiteral("Cap"));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            chosen = dialog.selectedFiles().first();
        }
    }
    if (!chosen.isEmpty()) {
        // An empty choice, such as a cancelled dialog, leaves the name field as it was.
        fileName_->setText(TransmitChosenName(chosen));
    }
}

void TTransmitFileDialog::startSending() {
    const QString path = fileName_->text().trimmed();
    if (path.isEmpty() || sending_) {
        return;
    }
    sending_ = true;
    abort_ = false;
    start_->setText(QStringLiteral("Abort"));
    fileName_->setEnabled(false);
    browse_->setEnabled(false);
    TAndoverForm::TTransmitOptions options;
    options.interCharacterDelay = delay_->isChecked();
    options.syncToPrompt = sync_->isChecked();
    options.macroCharacters = macros_->isChecked();
    // Events run during sending, so the dialog may be destroyed mid-transfer. The guarded pointer
    // makes the callback return false, stopping the send, and the code after the call return
    // without touching members.
    QPointer<TTransmitFileDialog> self(this);
    QString error;
    const bool opened = window_->TransmitFileContents(
        path, options,
        [self](qint64 sent, qint64 total) {
            TTransmitFileDialog* dialog = self.data();
            if (dialog == nullptr) {
                return false;
            }
            dialog->showProgress(sent, total);
            return !dialog->abort_;
        },
        &error);
    if (!self) {
        return;
    }
    sending_ = false;
    start_->setText(QStringLiteral("&Start"));
    start_->setEnabled(!fileName_->text().trimmed().isEmpty());
    fileName_->setEnabled(true);
    browse_->setEnabled(true);
    status_->setText(QStringLiteral("Idle"));
    // Only a failure to open is reported. A stop by abort, going offline or a failed key resets
    // the dialog silently.
    if (!opened) {
        window_->ShowToolText(error, true);
    }
}

void TAndoverForm::ShowToolText(const QString& text, bool error) const {
    // When the ShowToolMessage hook is set, it takes all text and the error flag is not used.
    if (ShowToolMessage) {
        ShowToolMessage(text);
    } else if (error) {
        ShowError(text);
    } else {
        ShowInformation(text);
    }
}

void TTransmitFileDialog::showProgress(qint64 sent, qint64 total) {
    lastSent_ = sent;
    lastTotal_ = total;
    // The percentage is worked out in 64 bits before the cast. For example 50 of 200 bytes gives
    // 25. An empty file shows 100.
    bar_->setValue(total > 0 ? static_cast<int>(sent * 100 / total) : 100);
    status_->setText(QStringLiteral("%1 of %2 bytes sent").arg(sent).arg(total));
}

void TAndoverForm::TransmitFile() {
    // Nothing happens without the terminal part, after release, or while another operator tool is
    // running.
    if (term_ == nullptr || isReleased() || term_->toolRunning) {
        return;
    }
    if (!blockForTool()) {
        return;
    }
    // toolRunning is restored when the function returns, which is after UnblockForTerminal.
    const QScopedValueRollback<bool> running(term_->toolRunning, true);
    {
        // The capture folder is created if the site has one; otherwise the dialog starts in the
        // program's own folder.
        const auto folder = andover::CaptureFolder(Site);
        if (folder) {
            QDir().mkpath(*folder);
        }
        const QString start = folder.value_or(ExePath());
        if (RunTransmitDialog) {
            RunTransmitDialog(*this, start);
        } else {
            TTransmitFileDialog dialog(*this, start, this);
            dialog.exec();
        }
    }
    UnblockForTerminal();
}

// --- Set Panel Time --------------------------------------------------------------------------

namespace {

// "Date" (long format) and "Time" (up-down), both preset to now; OK and Cancel.
bool AskTime(QWidget* parent, QDateTime* t) {
    QDialog dialog(parent);
    dialog.setWindowTitle(andover::text::SetPanelTimeTitle);
    auto* form = new QFormLayout(&dialog);
    // The widgets are children of the dialog, so they are freed with it when the function returns.
    auto* date = new QDateEdit(t->date(), &dialog);
    date->setObjectName(QStringLiteral("DateEdit"));
    date->setDisplayFormat(QStringLiteral("dddd, MMMM d, yyyy"));
    date->setCalendarPopup(true);
    auto* time = new QTimeEdit(t->time(), &dialog);
    time->setObjectName(QStringLiteral("TimeEdit"));
    time->setDisplayFormat(QStringLiteral("hh:mm:ss"));
    form->addRow(QStringLiteral("Date"), date);
    form->addRow(QStringLiteral("Time"), time);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // On Cancel, *t is left unchanged.
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    *t = QDateTime(date->date(), time->time());
    return true;
}

} // namespace

void TAndoverForm::SetPanelTimeFromTerminal() {
    if (term_ == nullptr || isReleased() || term_->toolRunning) {
        return;
    }
    if (!blockForTool()) {
        return;
    }
    const QScopedValueRollback<bool> running(term_->toolRunning, true);
    QDateTime picked = Clock::instance().localTime();
    // The milliseconds are dropped so the time field starts on a whole second. For example
    // 10:15:30.742 becomes 10:15:30.
    picked.setTime(QTime(picked.time().hour(), picked.time().minute(), picked.time().second()));
    for (;;) {
        // picked keeps the last entered value, so after a failed try the dialog reopens with that
        // time rather than the current one. The AskPanelTime hook, when set, replaces the dialog.
        const bool ok = AskPanelTime ? AskPanelTime(&picked) : AskTime(this, &picked);
        if (!ok || isReleased()) {
            break;
        }
        bool set = false;
        {
            const QPointer<TModelessMessage> box = TModelessMessage::Show(
                andover::text::SetPanelTimeTitle, andover::text::PleaseWait, QString());
            // When offline, SetPanelTime is not called and the try counts as failed.
            set = IsOnline() && SetPanelTime(picked);
            if (box) {
                box->close();
            }
        }
        // A window released during the attempt leaves at once, with no message.
        if (isReleased()) {
            break;
        }
        if (set) {
            if (resetTerminalAfterSetTime()) {
                ResetTerminal();
            }
            {
                const QPointer<TModelessMessage> box = TModelessMessage::Show(
                    andover::text::SetPanelTimeTitle, andover::text::ReadingSiteTime, QString());
                // Runs under the reading-site-time message box, and only after a successful set.
                RunToolCommand(CmdSiteTime, {});
                if (box) {
                    box->close();
                }
            }
            if (!isReleased()) {
                ShowToolText(andover::text::PanelTimeChanged, false);
            }
            break;
        }
        // The dialog stays open for another try.
        ShowToolText(andover::text::PanelTimeNotChanged, true);
    }
    // Reached on every way out of the loop, so each successful blockForTool is paired with this
    // unblock.
    UnblockForTerminal();
}

} // namespace vnt
