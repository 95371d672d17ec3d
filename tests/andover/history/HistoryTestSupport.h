#pragma once

// Answers the modal boxes of the dialogs under test from the event loop the boxes run: each box
// met is recorded as "title:text" (carriage returns shown as line breaks) and answered with the
// button captioned by the first answer queued for its title, or closed when none is queued.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace vnt::andover::test {

class BoxAnswerer : public QObject {
public:
    // `ignored`: the dialog under test itself when it runs modally.
    explicit BoxAnswerer(QWidget* ignored = nullptr) : ignored_(ignored) { watch(); }

    void queue(const QString& title, const QString& button) { answers_[title].append(button); }
    void setIgnored(QWidget* w) { ignored_ = w; }

    QStringList seen;

private:
    void watch() {
        QTimer::singleShot(0, this, [this] {
            watch();
            auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (modal == nullptr || modal == ignored_ || modal->property("answered").toBool()) {
                return;
            }
            const auto* label = modal->findChild<QLabel*>(QStringLiteral("MessageLabel"));
            if (label == nullptr) {
                return; // a dialog of the test's own, not a message box
            }
            modal->setProperty("answered", true);
            seen << modal->windowTitle() + QLatin1Char(':') + label->text();
            QStringList& queued = answers_[modal->windowTitle()];
            if (!queued.isEmpty()) {
                const QString caption = queued.takeFirst();
                for (QAbstractButton* b : modal->findChildren<QAbstractButton*>()) {
                    if (b->text() == caption) {
                        b->click();
                        return;
                    }
                }
            }
            modal->done(0);
        });
    }

    QWidget* ignored_;
    QMap<QString, QStringList> answers_;
};

} // namespace vnt::andover::test
