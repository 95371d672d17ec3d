#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace vnt {

// A modeless message window: a caption, a text and at most one button. The drivers show it while
// a long exchange runs ("Logging On...", "Please Wait...") and close it when done; it also
// closes when its button is pressed, after telling whoever waits through buttonPressed (a
// "Cancel" button on a dial-up wait). Created with WA_DeleteOnClose by Show.
class TModelessMessage : public QDialog {
    Q_OBJECT
public:
    TModelessMessage(const QString& caption, const QString& text, const QString& button,
                     QWidget* parent = nullptr);

    // Shows a new window centred on the dialog owner and answers it; it deletes itself when it
    // closes. An empty button caption gives a window without a button.
    static TModelessMessage* Show(const QString& caption, const QString& text,
                                  const QString& button = QStringLiteral("Ok"));

    void setText(const QString& text);
    QString text() const;
    QPushButton* button() const { return button_; }

signals:
    void buttonPressed();

private:
    QLabel* label_ = nullptr;
    QPushButton* button_ = nullptr;
};

} // namespace vnt
