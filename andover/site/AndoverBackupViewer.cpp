// The backup viewer: a saved panel memory dump read back into a tree of its objects through the
// site window's dialect, and the window's side of it (the packet being put together).
//
// Reading is local file work and never touches the panel, so the site window stays free for its
// clients. The reading loop handles events every few hundred lines (Stop, the rest of the
// application); the window can be released meanwhile, and the viewer, its child, goes with it.
// Every pump is therefore followed by a check on both before anything of them is touched again.
#include "AndoverFrm.h"
#include "BackupViewer.h"
#include "Clock.h"
#include "Dialogs.h"
#include "SystemMain.h"
#include "TerminalOps.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <utility>

namespace vnt {

// --- The site window's packet ------------------------------------------------------------------

void TAndoverForm::ResetBackupPacket() {
    BackupPacket = TBackupPacket();
    if (!BackupCarry.isEmpty()) {
        // The line that ended the previous packet opens this one; an opening line never
        // completes an object on its own.
        const QString line = std::exchange(BackupCarry, QString());
        BackupAddLine(line);
    }
}

void TAndoverForm::BeginBackupDump() {
    BackupCarry.clear();
    BackupPacket = TBackupPacket();
}

bool TAndoverForm::BackupAddLine(const QString& line) {
    if (BackupPacket.ObjType == TBackupPacket::NoObject) {
        BackupPacket.ObjType = TBackupPacket::OutsideData;
    }
    BackupPacket.AddLine(line);
    return false;
}

bool TAndoverForm::BackupEndOfDump() {
    return !BackupPacket.IsEmpty();
}

TBackupViewer* TAndoverForm::OpenBackupViewer() {
    if (isReleased()) {
        return nullptr;
    }
    auto* viewer = findChild<TBackupViewer*>(QString(), Qt::FindDirectChildrenOnly);
    if (viewer == nullptr) {
        viewer = new TBackupViewer(*this);
    }
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    return viewer;
}

// --- The viewer --------------------------------------------------------------------------------

namespace {

constexpr qint64 kReadChunk = 64 * 1024;
constexpr int kPacketRole = Qt::UserRole; // index into the filed packets; -1: a folder
// The tree name of a packet the dialect left unnamed.
const QString kUnnamed = QStringLiteral("Unknown1");

QStringList NamePath(const QString& name) {
    QStringList path;
    for (const QString& part : name.split(QLatin1Char(':'))) {
        const QString p = part.trimmed();
        if (!p.isEmpty()) {
            path.append(p);
        }
    }
    return path;
}

} // namespace

TBackupViewer::TBackupViewer(TAndoverForm& window)
    : QWidget(&window, Qt::Window), window_(&window) {
    setObjectName(QStringLiteral("BackupViewer"));
    setWindowTitle(QStringLiteral("Backup Memory - ") + window.windowTitle());

    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("BackupTree"));
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName(QStringLiteral("BackupMemo"));
    memo_->setReadOnly(true);
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(tree_);
    splitter->addWidget(memo_);
    splitter->setStretchFactor(1, 2);

    go_ = new QPushButton(QStringLiteral("Go"), this);
    go_->setObjectName(QStringLiteral("GoBtn"));
    stop_ = new QPushButton(QStringLiteral("Stop"), this);
    stop_->setObjectName(QStringLiteral("StopBtn"));
    stop_->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(go_);
    buttons->addWidget(stop_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);
    resize(640, 420);

    connect(go_, &QPushButton::clicked, this, [this] { Go(); });
    connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { showSelected(); });
}

TBackupViewer::~TBackupViewer() = default;

QString TBackupViewer::PrintableLine(const QByteArray& raw) {
    QString line;
    line.reserve(raw.size());
    for (const char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 32 && c != 127) {
            line.append(QLatin1Char(static_cast<char>(c)));
        }
    }
    return line;
}

void TBackupViewer::Go() {
    TAndoverForm* const w = window_.data();
    if (reading_ || w == nullptr || w->isReleased()) {
        return;
    }
    const auto folder = andover::CaptureFolder(w->Site);
    const QString start = folder && QDir(*folder).exists() ? *folder : ExePath();
    const QPointer<TBackupViewer> self(this);
    QString chosen;
    if (ChooseFile) {
        chosen = ChooseFile(start);
    } else {
        const QPointer<QFileDialog> dialog =
            new QFileDialog(this, QStringLiteral("Select Backup File"), start);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilters(
            {QStringLiteral("Capture files (*.cap *.Cap)"), QStringLiteral("All files (*)")});
        const int answer = dialog->exec();
        if (dialog) {
            if (answer == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
                chosen = dialog->selectedFiles().first();
            }
            delete dialog;
        }
    }
    if (!self || chosen.isEmpty()) {
        return;
    }
    ReadDump(chosen);
}

void TBackupViewer::Stop() {
    stopAsked_ = true;
}

bool TBackupViewer::ReadDump(const QString& path) {
    // The window outlives every pump it is checked after (a released window is freed only
    // once no pump is on the stack), so `w` stays valid while it is used.
    TAndoverForm* const w = window_.data();
    if (reading_ || w == nullptr || w->isReleased()) {
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        showMessage(andover::text::CaptureCannotOpen.arg(path));
        return false;
    }
    clearView();
    dumpDate_ = QFileInfo(f).lastModified();
    w->BeginBackupDump();
    setReading(true);

    // Only locals are used once a pump may have freed this viewer.
    const QPointer<TBackupViewer> self(this);
    enum class End { Finished, Stopped, Gone };
    End end = End::Finished;
    int sincePump = 0;
    QByteArray raw;
    // The line in `raw` to the dialect; false once reading has to end.
    const auto take = [&]() -> bool {
        const QString line = PrintableLine(raw);
        raw.clear();
        if (line.trimmed().isEmpty()) {
            return true;
        }
        if (stopAsked_) {
            end = End::Stopped;
            return false;
        }
        ++linesRead_;
        if (w->BackupAddLine(line)) {
            fileCurrent(*w);
        }
        if (++sincePump >= kPumpLines) {
            sincePump = 0;
            Clock::instance().processPendingEvents();
            if (self.isNull()) {
                end = End::Gone;
                return false;
            }
            const TAndoverForm* const now = window_.data();
            if (now == nullptr || now->isReleased()) {
                end = End::Gone;
                return false;
            }
        }
        return true;
    };
    bool going = true;
    while (going) {
        const QByteArray chunk = f.read(kReadChunk);
        if (chunk.isEmpty()) {
            break;
        }
        for (const char c : chunk) {
            if (c == '\r' || c == '\n') {
                if (!raw.isEmpty() && !take()) {
                    going = false;
                    break;
                }
            } else {
                raw.append(c);
            }
        }
    }
    if (going && !raw.isEmpty()) {
        going = take();
    }
    if (end == End::Gone) {
        // The window was released (the viewer goes with it) or the viewer itself was freed.
        if (self) {
            setReading(false);
        }
        return false;
    }
    const bool readError = f.error() != QFileDevice::NoError;
    if (end == End::Finished) {
        // What the dump left open or unfinished is filed as well.
        while (w->BackupEndOfDump()) {
            fileCurrent(*w);
        }
    }
    setReading(false);
    if (readError) {
        showMessage(f.errorString());
        return false;
    }
    return end == End::Finished;
}

void TBackupViewer::fileCurrent(TAndoverForm& w) {
    w.NameBackupPacket();
    TBackupPacket packet = w.BackupPacket;
    w.ResetBackupPacket();
    file(std::move(packet));
}

void TBackupViewer::clearView() {
    tree_->clear();
    memo_->clear();
    packets_.clear();
    linesRead_ = 0;
}

void TBackupViewer::file(TBackupPacket packet) {
    packet.Date = dumpDate_;
    QStringList path = NamePath(packet.Name);
    if (path.isEmpty()) {
        path = QStringList{kUnnamed};
    }
    const int index = static_cast<int>(packets_.size());
    packets_.push_back(std::move(packet));

    // Folders down to the last name, each the first node of its name.
    QTreeWidgetItem* parent = nullptr;
    for (qsizetype i = 0; i + 1 < path.size(); ++i) {
        QTreeWidgetItem* found = nullptr;
        const int n = parent ? parent->childCount() : tree_->topLevelItemCount();
        for (int k = 0; k < n && found == nullptr; ++k) {
            QTreeWidgetItem* child = parent ? parent->child(k) : tree_->topLevelItem(k);
            if (child->text(0) == path.at(i)) {
                found = child;
            }
        }
        if (found == nullptr) {
            found = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
            found->setText(0, path.at(i));
            found->setData(0, kPacketRole, -1);
        }
        parent = found;
    }
    // The object on a folder of its name (its objects may have been filed before it), else on
    // a node of its own: an object of a name filed already is kept beside the first.
    QTreeWidgetItem* leaf = nullptr;
    const int n = parent ? parent->childCount() : tree_->topLevelItemCount();
    for (int k = 0; k < n && leaf == nullptr; ++k) {
        QTreeWidgetItem* child = parent ? parent->child(k) : tree_->topLevelItem(k);
        if (child->text(0) == path.last() && child->data(0, kPacketRole).toInt() < 0) {
            leaf = child;
        }
    }
    if (leaf == nullptr) {
        leaf = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
        leaf->setText(0, path.last());
    }
    leaf->setData(0, kPacketRole, index);
}

const TBackupPacket* TBackupViewer::packetAt(const QTreeWidgetItem* item) const {
    if (item == nullptr) {
        return nullptr;
    }
    const int index = item->data(0, kPacketRole).toInt();
    if (index < 0 || index >= static_cast<int>(packets_.size())) {
        return nullptr;
    }
    return &packets_[static_cast<size_t>(index)];
}

QTreeWidgetItem* TBackupViewer::itemAt(const QString& path) const {
    QTreeWidgetItem* node = nullptr;
    for (const QString& name : NamePath(path)) {
        QTreeWidgetItem* found = nullptr;
        const int n = node ? node->childCount() : tree_->topLevelItemCount();
        for (int k = 0; k < n && found == nullptr; ++k) {
            QTreeWidgetItem* child = node ? node->child(k) : tree_->topLevelItem(k);
            if (child->text(0) == name) {
                found = child;
            }
        }
        if (found == nullptr) {
            return nullptr;
        }
        node = found;
    }
    return node;
}

void TBackupViewer::showSelected() {
    const TBackupPacket* packet = packetAt(tree_->currentItem());
    memo_->setPlainText(packet ? packet->Data.join(QLatin1Char('\n')) : QString());
}

void TBackupViewer::setReading(bool on) {
    reading_ = on;
    stopAsked_ = false;
    go_->setEnabled(!on);
    stop_->setEnabled(on);
}

void TBackupViewer::showMessage(const QString& text) const {
    const TAndoverForm* const w = window_.data();
    if (w != nullptr && w->ShowToolMessage) {
        w->ShowToolMessage(text);
    } else {
        ShowError(text);
    }
}

void TBackupViewer::closeEvent(QCloseEvent* event) {
    // Closing stops reading; the viewer is hidden and shows the same tree when opened again.
    stopAsked_ = true;
    QWidget::closeEvent(event);
}

} // namespace vnt
