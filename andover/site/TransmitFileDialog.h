#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace vnt {

class TAndoverForm;

// The chosen file with ".." in its own name made "." (the folder is kept as chosen).
QString TransmitChosenName(const QString& chosen);

// The "Transmit File" dialog of a site window: the file name with its "..." button, the three
// options, the progress bar and "Idle" / "n of m bytes sent", "&Start" (then "Abort"), "Done"
// and "&Help" (F1). Start sends the file through TAndoverForm::TransmitFileContents and returns
// when it has been sent or stopped.
class TTransmitFileDialog : public QDialog {
    Q_OBJECT
public:
    TTransmitFileDialog(TAndoverForm& window, const QString& folder, QWidget* parent = nullptr);

    // Seam of the open dialog (unset: the real one): gets the folder, answers the file or empty.
    std::function<QString(const QString& folder)> ChooseFile;

    bool sending() const { return sending_; }
    qint64 lastSent() const { return lastSent_; }
    qint64 lastTotal() const { return lastTotal_; }
    void startSending();
    void abortSending() { abort_ = true; }
    void browse();

public slots:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showHelp();
    void showProgress(qint64 sent, qint64 total);

    TAndoverForm* window_;
    QString folder_;
    QLineEdit* fileName_ = nullptr;
    QToolButton* browse_ = nullptr;
    QCheckBox* delay_ = nullptr;
    QCheckBox* sync_ = nullptr;
    QCheckBox* macros_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* done_ = nullptr;
    QPushButton* help_ = nullptr;
    bool sending_ = false;
    bool abort_ = false;
    qint64 lastSent_ = 0;
    qint64 lastTotal_ = 0;
};

} // namespace vnt
