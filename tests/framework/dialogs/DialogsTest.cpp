/*
 * Drives the dialog helpers under a real QApplication. The tests act on each modal dialog from
 * inside its own event loop, through whenModal. They check titles, button captions, returned
 * codes, the beep, sizing, list picking and text input. The fixture turns dialogs on and counts
 * beeps through SetDialogBeep. It restores both afterwards, so SetDialogsEnabled(false) in one
 * test does not reach the others. The result codes checked are those paired with each pressed
 * button in TitlesButtonsAndResults: Ok 1, &Yes 6, &No 7, Cancel 2.
 */
#include "Dialogs.h"

#include "ModelessMessage.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace vnt;

namespace {

// One application for the whole run, gone before static destruction begins.
class QtEnvironment : public ::testing::Environment {
public:
    // gtest calls this before the first test and TearDown after the last one, so the QApplication
    // is gone before static objects are destroyed.
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test_dialogs";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

// Registered during static initialisation. gtest takes ownership of the environment.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs `act` on the modal dialog as soon as it is up (event-driven, no waiting on time).
void whenModal(std::function<void(QWidget*)> act) {
    // A zero-length timer fires once the next event-loop pass runs, which inside exec() is the
    // dialog's own loop. If no modal widget is up yet, the call posts itself again, and keeps
    // doing so until one appears. act is copied into the lambda, so it outlives the caller's
    // argument.
    QTimer::singleShot(0, [act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            act(modal);
        } else {
            whenModal(act);
        }
    });
}

// Compares the whole caption, mnemonic ampersand included, so "&Yes" must be given with its '&'.
// Gives nullptr when no button has that caption.
QPushButton* buttonNamed(QWidget* dialog, const QString& caption) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == caption) {
            return b;
        }
    }
    return nullptr;
}

class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetDialogsEnabled(true);
        SetDialogBeep([this] { ++beeps; });
    }
    void TearDown() override {
        SetDialogsEnabled(true);
        SetDialogBeep({});
    }
    int beeps = 0;
};

struct SwitchOffCase {
    const char* name;
    std::function<int()> show;
    int expected;
};

TEST_F(DialogsTest, SwitchOffAnswersWithoutShowing) {
    // Switched off, the message boxes answer 1 and both confirms answer 7, the same code as
    // pressing &No.
    const SwitchOffCase cases[] = {
        {"information", [] { return ShowInformation(QStringLiteral("i")); }, 1},
        {"warning", [] { return ShowWarning(QStringLiteral("w")); }, 1},
        {"error", [] { return ShowError(QStringLiteral("e")); }, 1},
        {"confirm", [] { return AskConfirm(QStringLiteral("c")); }, 7},
        {"confirm_cancel", [] { return AskConfirmCancel(QStringLiteral("c")); }, 7},
    };
    SetDialogsEnabled(false);
    for (const auto& c : cases) {
        // Had anything been shown, exec() would wait here for ever; a shown dialog fails too.
        bool shown = false;
        // Repeats every pass of any event loop that show() might start. A modal widget it finds is
        // closed, so the test records the failure instead of hanging.
        QTimer guard;
        QObject::connect(&guard, &QTimer::timeout, [&] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                shown = true;
                w->close();
            }
        });
        guard.start(0);
        EXPECT_EQ(c.show(), c.expected) << c.name;
        EXPECT_FALSE(shown) << c.name;
    }
    EXPECT_EQ(beeps, 0);
}

struct ShownCase {
    const char* name;
    std::function<int()> show;
    const char* title;
    QStringList buttons;
    const char* press;
    int expected;
};

TEST_F(DialogsTest, TitlesButtonsAndResults) {
    const ShownCase cases[] = {
        {"information",
         [] { return ShowInformation(QStringLiteral("text")); },
         "Information",
         {QStringLiteral("Ok")},
         "Ok",
         1},
        {"warning",
         [] { return ShowWarning(QStringLiteral("text")); },
         "Warning!",
         {QStringLiteral("Ok")},
         "Ok",
         1},
        {"error",
         [] { return ShowError(QStringLiteral("text")); },
         "ERROR!",
         {QStringLiteral("Ok")},
         "Ok",
         1},
        {"confirm_yes",
         [] { return AskConfirm(QStringLiteral("text")); },
         "Confirmation",
         {QStringLiteral("&Yes"), QStringLiteral("&No")},
         "&Yes",
         6},
        {"confirm_no",
         [] { return AskConfirm(QStringLiteral("text")); },
         "Confirmation",
         {QStringLiteral("&Yes"), QStringLiteral("&No")},
         "&No",
         7},
        {"confirm_cancel_yes",
         [] { return AskConfirmCancel(QStringLiteral("text")); },
         "Confirmation",
         {QStringLiteral("&Yes"), QStringLiteral("&No"), QStringLiteral("Cancel")},
         "&Yes",
         6},
        {"confirm_cancel_no",
         [] { return AskConfirmCancel(QStringLiteral("text")); },
         "Confirmation",
         {QStringLiteral("&Yes"), QStringLiteral("&No"), QStringLiteral("Cancel")},
         "&No",
         7},
        {"confirm_cancel_cancel",
         [] { return AskConfirmCancel(QStringLiteral("text")); },
         "Confirmation",
         {QStringLiteral("&Yes"), QStringLiteral("&No"), QStringLiteral("Cancel")},
         "Cancel",
         2},
    };
    for (const auto& c : cases) {
        QString title;
        QStringList captions;
        bool pressed = false;
        // Captions are gathered in findChildren order, which must match the expected order. If the
        // wanted button is missing, the dialog is closed so exec() returns and pressed stays
        // false.
        whenModal([&](QWidget* dialog) {
            title = dialog->windowTitle();
            for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
                captions << b->text();
            }
            if (QPushButton* b = buttonNamed(dialog, QString::fromLatin1(c.press))) {
                pressed = true;
                b->click();
            } else {
                dialog->close();
            }
        });
        EXPECT_EQ(c.show(), c.expected) << c.name;
        EXPECT_TRUE(pressed) << c.name;
        EXPECT_EQ(title.toStdString(), std::string(c.title)) << c.name;
        EXPECT_EQ(captions, c.buttons) << c.name;
    }
}

TEST_F(DialogsTest, ErrorBeepsBeforeTheBoxAppears) {
    int beepsWhenShown = -1;
    // The count is read while the box is already on screen, so 1 here shows the beep came first.
    whenModal([&](QWidget* dialog) {
        beepsWhenShown = beeps;
        buttonNamed(dialog, QStringLiteral("Ok"))->click();
    });
    EXPECT_EQ(ShowError(QStringLiteral("bad")), 1);
    EXPECT_EQ(beepsWhenShown, 1);
}

TEST_F(DialogsTest, EscapeAnswersTheCancelButtonOrTheLastButton) {
    // Escape on the Yes/No/Cancel box gives Cancel's 2. On the Yes/No box it gives the last
    // button's result, 7.
    whenModal([](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    EXPECT_EQ(AskConfirmCancel(QStringLiteral("q")), 2);
    whenModal([](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    EXPECT_EQ(AskConfirm(QStringLiteral("q")), 7);
    whenModal([](QWidget* dialog) { dialog->close(); });
    // Closing the window gives 12. That is the last button's result and also the one captioned
    // CANCEL, so either rule gives the same code.
    EXPECT_EQ(MessageBox(QStringLiteral("t"), QStringLiteral("x"),
                         {QStringLiteral("Go"), QStringLiteral("CANCEL")}, {11, 12}),
              12);
}

TEST_F(DialogsTest, MessageBoxSizesItselfToItsText) {
    // '\r' breaks the text into three lines. The second line is the widest and sets the label's
    // width.
    const QString text = QStringLiteral("short\ra much longer second line of text\rthird");
    QRect labelRect;
    QSize client;
    QSize buttonSize;
    // QFontMetrics has no default constructor. The application font is replaced by the label's own
    // metrics once the dialog is up.
    QFontMetrics fm(QApplication::font());
    whenModal([&](QWidget* dialog) {
        auto* label = dialog->findChild<QLabel*>(QStringLiteral("MessageLabel"));
        labelRect = label->geometry();
        fm = label->fontMetrics();
        client = dialog->size();
        QPushButton* ok = buttonNamed(dialog, QStringLiteral("Ok"));
        buttonSize = ok->size();
        ok->click();
    });
    ShowInformation(text);
    // Expected layout: a 16-pixel margin, a label as wide as its widest line and three line
    // spacings high, and a dialog 32 pixels wider than the wider of the label and a button. Its
    // height is the label's plus the button's plus 48.
    EXPECT_EQ(labelRect.topLeft(), QPoint(16, 16));
    EXPECT_EQ(labelRect.width(),
              fm.horizontalAdvance(QStringLiteral("a much longer second line of text")));
    EXPECT_EQ(labelRect.height(), 3 * fm.lineSpacing());
    EXPECT_EQ(client.width(), qMax(labelRect.width() + 32, buttonSize.width() + 32));
    EXPECT_EQ(client.height(), labelRect.height() + buttonSize.height() + 48);
}

TEST_F(DialogsTest, NarrowTextTakesTheWidthOfItsButtons) {
    int width = 0;
    int buttons = 0;
    whenModal([&](QWidget* dialog) {
        width = dialog->width();
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            buttons += b->width() + 32;
        }
        buttonNamed(dialog, QStringLiteral("Cancel"))->click();
    });
    AskConfirmCancel(QStringLiteral("?"));
    // With text as narrow as "?", the dialog's width is the sum of each button's width plus 32.
    EXPECT_EQ(width, buttons);
}

TEST_F(DialogsTest, PickFromList) {
    const QStringList items{QStringLiteral("North"), QStringLiteral("South"),
                            QStringLiteral("East")};
    int initial = -2;
    whenModal([&](QWidget* dialog) {
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("PickList"));
        initial = list->currentRow();
        // Row 2 is chosen before accept(), so PickFromList must answer the row selected at that
        // time, not the initial one.
        list->setCurrentRow(2);
        qobject_cast<QDialog*>(dialog)->accept();
    });
    EXPECT_EQ(PickFromList(items, QStringLiteral("Sites"), 1), 2);
    EXPECT_EQ(initial, 1);

    whenModal([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
    EXPECT_EQ(PickFromList(items, QStringLiteral("Sites"), 0), -1);

    whenModal([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->accept(); });
    // Accepting with an out-of-range initial row is expected to give -1, the same as a rejected
    // dialog.
    EXPECT_EQ(PickFromList(items, QStringLiteral("Sites"), 7), -1);
}

TEST_F(DialogsTest, InputText) {
    QString text = QStringLiteral("old");
    QString seen;
    whenModal([&](QWidget* dialog) {
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("InputEdit"));
        seen = edit->text();
        edit->setText(QStringLiteral("a new name that is long"));
        qobject_cast<QDialog*>(dialog)->accept();
    });
    // The field starts with the passed text. The limit of 10 cuts the entry to its first ten
    // characters, "a new name". Accepting returns 1 and writes the text back.
    EXPECT_EQ(InputText(QStringLiteral("Rename"), QStringLiteral("Name:"), text, 10), 1);
    EXPECT_EQ(seen, QStringLiteral("old"));
    EXPECT_EQ(text, QStringLiteral("a new name"));

    whenModal([](QWidget* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("InputEdit"))->setText(QStringLiteral("x"));
        qobject_cast<QDialog*>(dialog)->reject();
    });
    // Rejecting returns 2 and leaves the passed string as it was.
    EXPECT_EQ(InputText(QStringLiteral("Rename"), QStringLiteral("Name:"), text), 2);
    EXPECT_EQ(text, QStringLiteral("a new name"));

    QString phone;
    whenModal([](QWidget* dialog) {
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("InputEdit"));
        QTest::keyClicks(edit, QStringLiteral("12ab34"));
        qobject_cast<QDialog*>(dialog)->accept();
    });
    // The test expects the mask to refuse the typed letters and keep only the digits.
    EXPECT_EQ(InputText(QStringLiteral("Phone"), QStringLiteral("Number:"), phone, 0,
                        QStringLiteral("!9999;1;_")),
              1);
    EXPECT_EQ(phone, QStringLiteral("1234"));
}

TEST_F(DialogsTest, ModelessMessageClosesOnItsButton) {
    TModelessMessage* shown = TModelessMessage::Show(
        QStringLiteral("North"), QStringLiteral("Logging On..."), QStringLiteral("Cancel"));
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_FALSE(shown->isModal());
    // QPointer clears itself when the box is deleted, so the test can see the deletion without
    // touching a dead pointer.
    QPointer<TModelessMessage> box = shown;
    EXPECT_EQ(box->windowTitle(), QStringLiteral("North"));
    EXPECT_EQ(box->text(), QStringLiteral("Logging On..."));
    box->setText(QStringLiteral("Please Wait..."));
    EXPECT_EQ(box->text(), QStringLiteral("Please Wait..."));
    // Pressing the button must emit buttonPressed exactly once and close the box.
    QSignalSpy pressed(box.data(), &TModelessMessage::buttonPressed);
    box->button()->click();
    EXPECT_EQ(pressed.count(), 1);
    // Deleted on close, once the event loop runs the deferred delete.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(box.isNull());

    TModelessMessage* noButton =
        TModelessMessage::Show(QStringLiteral("Wait"), QStringLiteral("x"), QString());
    EXPECT_EQ(noButton->button(), nullptr);
    noButton->close();
    // The box without a button is closed and its deferred delete run here, so it does not outlive
    // the test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
