#pragma once

// Helpers that drive the settings dialogs without ever blocking: questions are answered from the
// event loop the question itself runs.
#include "Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace vnt::andover::test {

inline QAbstractButton* ButtonCaptioned(QWidget* parent, const QString& caption) {
    for (QAbstractButton* b : parent->findChildren<QAbstractButton*>()) {
        if (b->text() == caption) {
            return b;
        }
    }
    return nullptr;
}

// Answers the "Confirmation" questions of the dialog under test with the button captioned
// `press` ("&Yes" or "&No"), counting them and keeping the last text. The dialog under test may
// itself be modal (opened with open()); only a box titled "Confirmation" is answered. Pending
// answers die with the answerer, so none leaks into the next test.
class QuestionAnswerer {
public:
    explicit QuestionAnswerer(QString press) : press_(std::move(press)) { watch(); }

    int asked = 0;
    QString lastText;

private:
    void watch() {
        QTimer::singleShot(0, &context_, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && modal->windowTitle() == QStringLiteral("Confirmation")) {
                QAbstractButton* button = ButtonCaptioned(modal, press_);
                if (button != nullptr) {
                    ++asked;
                    for (const QObject* child : modal->children()) {
                        if (child->objectName() == QStringLiteral("MessageLabel")) {
                            lastText = child->property("text").toString();
                        }
                    }
                    button->click();
                }
            }
            watch();
        });
    }

    QString press_;
    QObject context_;
};

} // namespace vnt::andover::test
