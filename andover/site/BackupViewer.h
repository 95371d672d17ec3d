#pragma once

#include "BackupPacket.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QCloseEvent;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vnt {

class TAndoverForm;

// The viewer of a saved panel memory dump (the site window's hidden "Backup Memory" action): a
// tree of the dump's objects filed under their ":"-separated names, a memo with the lines of
// the selected object, and the buttons Go (choose a dump file and read it) and Stop.
//
// The file is read line by line through the site window's dialect (BackupAddLine,
// NameBackupPacket), which knows the panel's dump structure. It is local file work: the window
// is not blocked and nothing reaches the panel. Events are handled every kPumpLines lines so
// Stop works; the window (and with it this viewer) can be released while the file is read, and
// reading then ends without touching either again.
class TBackupViewer : public QWidget {
    Q_OBJECT
public:
    explicit TBackupViewer(TAndoverForm& window);
    ~TBackupViewer() override;

    static constexpr int kPumpLines = 200;

    // Seam of the open dialog (unset: the real one): gets the folder, answers the file or empty.
    std::function<QString(const QString& folder)> ChooseFile;

    // Go: asks for a dump file and reads it.
    void Go();
    // Stop: reading ends before the next line.
    void Stop();
    // Reads a dump file into a fresh tree. False when the file could not be opened (the message
    // shown), when reading was stopped, or when the window went meanwhile.
    bool ReadDump(const QString& path);

    bool reading() const { return reading_; }
    // Printable lines read from the last file.
    qint64 linesRead() const { return linesRead_; }
    // The packets filed from the last file, in the order they were filed.
    const std::vector<TBackupPacket>& packets() const { return packets_; }
    // The packet filed at a node of the tree, or nullptr (a folder).
    const TBackupPacket* packetAt(const QTreeWidgetItem* item) const;
    // The node at a ":"-separated path (the first one where names repeat), or nullptr.
    QTreeWidgetItem* itemAt(const QString& path) const;
    QTreeWidget* tree() const { return tree_; }
    QPlainTextEdit* memo() const { return memo_; }

    // A dump line as it is given to the dialect: Latin-1, control characters left out.
    static QString PrintableLine(const QByteArray& raw);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void clearView();
    // Names the window's finished packet, files a copy and clears it.
    void fileCurrent(TAndoverForm& w);
    void file(TBackupPacket packet);
    void showSelected();
    void setReading(bool on);
    void showMessage(const QString& text) const;

    QPointer<TAndoverForm> window_;
    QTreeWidget* tree_ = nullptr;
    QPlainTextEdit* memo_ = nullptr;
    QPushButton* go_ = nullptr;
    QPushButton* stop_ = nullptr;
    std::vector<TBackupPacket> packets_;
    QDateTime dumpDate_;
    qint64 linesRead_ = 0;
    bool reading_ = false;
    bool stopAsked_ = false;
};

} // namespace vnt
