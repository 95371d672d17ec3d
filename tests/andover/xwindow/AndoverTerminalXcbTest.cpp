// The operator's terminal window on a real X display, connected through the main window to the
// simulated Infinity panel: every tool of the window opens from its key, the keyboard stays with
// the terminal after a connect and after a macro, the toolbar fits the window, the message panel
// gives up the capture colours, and the terminal stays painted behind a dialog.
//
// Keys are sent to the widget that has the keyboard focus, as the X server's key events reach
// it after Qt's shortcut handling.
#include "AndoverFixture.h"
#include "AndoverOperator.h"
#include "AndoverStrings.h"
#include "BackupViewer.h"
#include "Clock.h"
#include "Dialogs.h"
#include "SiteDatabase.h"
#include "SiteRecords.h"
#include "TerminalWidget.h"
#include "WindowChecks.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <cstdlib>
#include <xcb/xcb.h>

using namespace vnt;
using namespace vnt::andover;
using namespace vnt::test;

namespace {

// Waits until the X server has handled every request sent so far, then lets Qt handle the events
// they caused (expose events of uncovered parts above all).
void SyncWithXServer() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t* c = x11->connection();
    for (int i = 0; i < 3; ++i) {
        xcb_flush(c);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        QCoreApplication::processEvents();
    }
}

// Closes every modal dialog that comes up and notes its title.
class ModalCloser : public QObject {
public:
    ModalCloser() {
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (modal != nullptr && modal->isVisible() && !modal->property("closed").toBool()) {
                modal->setProperty("closed", true);
                titles << modal->windowTitle();
                modal->reject();
            }
        });
        timer_.start();
    }
    QStringList titles;

private:
    QTimer timer_;
};

class XcbTerminal : public AndoverFixture {
protected:
    XcbTerminal() {
        SetDialogsEnabled(false);
        TSite site = NewSiteRecord(0);
        site.Description = S("Plant");
        site.Username = S("vnt");
        site.Password = S("vnt");
        EXPECT_TRUE(actions.CreateSite(site).Ok);
        op = std::make_unique<TAndoverOperator>(*mainForm, sites, settings);
        op->ask = [](const QString&) { return false; };
        settings.Options.GlobalSet(1)->SetMacro(1, {S("Dat"), S("P DAT^M")});
    }
    ~XcbTerminal() override {
        // The settings go before the windows: no window may keep them.
        for (TSiteForm* w : mainForm->siteWindows()) {
            if (auto* a = qobject_cast<TAndoverForm*>(w)) {
                a->SetOperatorSettings(nullptr);
            }
        }
        op.reset();
        FlushDeletes();
        SetDialogsEnabled(true);
    }

    // The main window shown and active at its default size, then the operator's connection.
    TAndoverForm* connectPlant() {
        ShowAtDefaultSize(*mainForm);
        mainForm->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(mainForm.get()));
        TAndoverForm* w = op->ConnectOperator(*sites.Find(S("Plant")));
        if (w != nullptr) {
            w->SetOperatorSettings(&settings); // as the driver's window factory does
        }
        settle();
        return w;
    }
    // Lets the window's events and the panel's answers run.
    void settle(int n = 3) {
        for (int i = 0; i < n; ++i) {
            ticks(1);
            QCoreApplication::processEvents();
        }
    }
    // A key as the operator presses it: to whatever has the keyboard.
    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key(key), mods);
    }
    void type(const QString& text) {
        for (const QChar c : text) {
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            QTest::keyClick(focus, c.toLatin1());
        }
    }
    // True once the panel has received the line.
    bool panelGot(const QString& line) {
        return clock.runUntil([&] { return typedLines().contains(line); }, 3000);
    }

    TSiteDatabase sites{SiteKind::Andover};
    TSiteDatabaseActions actions{sites};
    TOperatorSettings settings;
    std::unique_ptr<TAndoverOperator> op;
};

} // namespace

TEST_F(XcbTerminal, AConnectedWindowGivesItsTerminalTheKeyboard) {
    TAndoverForm* w = connectPlant();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), w->terminal());
    panel->clearLogs();
    type(S("P OAT"));
    press(Qt::Key_Return);
    EXPECT_TRUE(panelGot(S("P OAT")));
}

TEST_F(XcbTerminal, EveryToolWithoutAButtonOpensFromItsKeyAndIsInTheMenus) {
    TAndoverForm* w = connectPlant();
    ASSERT_NE(w, nullptr);
    ModalCloser closer;
    // Alt+I: the history definitions of the site.
    int triggered = 0;
    QObject::connect(w->terminalAction(S("HistoryPagesAct")), &QAction::triggered,
                     [&] { ++triggered; });
    press(Qt::Key_I, Qt::AltModifier);
    settle();
    EXPECT_EQ(triggered, 1);
    EXPECT_TRUE(clock.runUntil([&] { return !closer.titles.isEmpty(); }, 3000));
    EXPECT_EQ(closer.titles, QStringList{S("History Charts")});
    // Alt+B: the backup viewer.
    settle();
    EXPECT_EQ(QApplication::focusWidget(), w->terminal());
    press(Qt::Key_B, Qt::AltModifier);
    settle();
    auto* viewer = w->findChild<TBackupViewer*>();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isVisible());
    viewer->close();

    // The menu items of the tools without a button.
    auto* functions = w->findChild<QMenuBar*>(S("TerminalMenu"))->actions().value(0)->menu();
    ASSERT_NE(functions, nullptr);
    QMenu* utilities = nullptr;
    QStringList visible;
    for (QAction* a : functions->actions()) {
        if (a->menu() != nullptr) {
            utilities = a->menu();
        }
        if (a->isVisible() && !a->isSeparator()) {
            visible << a->text();
        }
    }
    EXPECT_TRUE(visible.contains(S("History Pages"))) << visible.join(S(", ")).toStdString();
    ASSERT_NE(utilities, nullptr);
    QStringList tools;
    for (QAction* a : utilities->actions()) {
        if (a->isVisible()) {
            tools << a->text();
        }
    }
    EXPECT_TRUE(tools.contains(S("Backup Memory"))) << tools.join(S(", ")).toStdString();
    EXPECT_TRUE(tools.contains(S("Enable Color Codes"))) << tools.join(S(", ")).toStdString();
    EXPECT_EQ(w->terminalAction(S("BackupMemoryAct"))->shortcut(), QKeySequence(S("Alt+B")));
    // Every action of the window with a key is enabled, so its key works.
    for (QAction* a : w->actions()) {
        if (!a->shortcut().isEmpty()) {
            EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
        }
    }
}

TEST_F(XcbTerminal, AfterAMacroFromItsKeyTypingReachesThePanel) {
    TAndoverForm* w = connectPlant();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(QApplication::focusWidget(), w->terminal());
    QMenuBar* menuBar = mainForm->menuBar();
    ASSERT_NE(menuBar, nullptr);
    // The operator's style lets the menu bar take the keyboard on Alt pressed and released
    // alone (as the desktop styles do): the fault below shows only with it.
    QApplication::setStyle(S("Windows"));
    QTest::keyPress(w->terminal(), Qt::Key_Alt, Qt::AltModifier);
    QTest::keyRelease(w->terminal(), Qt::Key_Alt, Qt::NoModifier);
    ASSERT_EQ(QApplication::focusWidget(), menuBar) << "Alt alone does not reach the menu bar";
    press(Qt::Key_Escape);
    w->focusTerminal();
    ASSERT_EQ(QApplication::focusWidget(), w->terminal());
    panel->clearLogs();

    // Alt+1, the keys let go while the macro is still typing, Alt first.
    Timer letGo([&] {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyRelease(focus, Qt::Key_Alt, Qt::AltModifier);
        QTest::keyRelease(focus, Qt::Key_1, Qt::NoModifier);
    });
    letGo.setSingleShot(true);
    letGo.start(25);
    QTest::keyPress(w->terminal(), Qt::Key_Alt, Qt::AltModifier);
    QTest::keyPress(w->terminal(), Qt::Key_1, Qt::AltModifier);
    EXPECT_TRUE(panelGot(S("P DAT")));
    EXPECT_TRUE(clock.runUntil([&] { return !letGo.isActive() && w->LocalActivity == 0; }, 3000));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), w->terminal());
    panel->clearLogs();
    type(S("P OAT"));
    press(Qt::Key_Return);
    EXPECT_TRUE(panelGot(S("P OAT")));
    // No menu of the main window opened meanwhile.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    QApplication::setStyle(S("Fusion"));
}

TEST_F(XcbTerminal, TheToolbarFitsTheWindowAtItsDefaultSize) {
    TAndoverForm* w = connectPlant();
    ASSERT_NE(w, nullptr);
    auto* bar = w->findChild<QToolBar*>(S("TerminalToolBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_LE(bar->sizeHint().width(), bar->width());
    for (QToolButton* b : bar->findChildren<QToolButton*>(S("qt_toolbar_ext_button"))) {
        EXPECT_FALSE(b->isVisible()) << "the toolbar hides buttons behind its extension";
    }
    for (QAction* a : bar->actions()) {
        if (a->isSeparator() || !a->isVisible()) {
            continue;
        }
        QWidget* button = bar->widgetForAction(a);
        ASSERT_NE(button, nullptr) << a->text().toStdString();
        EXPECT_TRUE(button->isVisible()) << a->text().toStdString();
        EXPECT_TRUE(bar->rect().contains(RectIn(button, bar))) << a->text().toStdString();
        EXPECT_TRUE(w->rect().contains(RectIn(button, w))) << a->text().toStdString();
    }
}

TEST_F(XcbTerminal, TheMessagePanelGivesUpTheCaptureColours) {
    TAndoverForm* w = connectPlant();
    ASSERT_NE(w, nullptr);
    auto* panelLbl = w->findChild<QLabel*>(S("MessagePnl"));
    ASSERT_NE(panelLbl, nullptr);
    QDir().mkpath(home.filePath(S("Sites/[Plant]/Captures")));
    const QString file = home.filePath(S("Sites/[Plant]/Captures/one.cap"));
    w->ChooseCaptureFile = [&](const QString&) { return file; };
    const struct {
        const char* name;
        std::function<void()> after;
    } cases[] = {
        {"capture ended by the operator", [&] { press(Qt::Key_R, Qt::AltModifier); }},
        {"another text in the panel", [&] { w->SetStatusText(S("Logging Off...")); }},
        {"the panel emptied", [&] { w->SetStatusText(QString()); }},
    };
    for (const auto& c : cases) {
        QFile::remove(file);
        if (w->captureOpen()) {
            w->ToggleCapture();
        }
        press(Qt::Key_R, Qt::AltModifier);
        settle();
        ASSERT_TRUE(w->captureOpen()) << c.name;
        EXPECT_TRUE(panelLbl->styleSheet().contains(S("blue"))) << c.name;
        c.after();
        settle();
        EXPECT_TRUE(panelLbl->styleSheet().isEmpty()) << c.name;
        // Painted in the panel's own colours: nothing of the capture blue is left.
        const QImage image = panelLbl->grab().toImage();
        int blue = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                blue += image.pixelColor(x, y) == QColor(Qt::blue) ? 1 : 0;
            }
        }
        EXPECT_EQ(blue, 0) << c.name;
    }
    if (w->captureOpen()) {
        w->ToggleCapture();
    }
}

TEST_F(XcbTerminal, TheTerminalStaysPaintedBehindADialog) {
    TAndoverForm* w = connectPlant();
    ASSERT_NE(w, nullptr);
    andover::TTerminalWidget* term = w->terminal();
    // The capture file dialog and the Variable Watch, opened by their keys over the terminal.
    const struct {
        const char* name;
        int key;
    } cases[] = {{"Capture File", Qt::Key_R}, {"Variable Watch", Qt::Key_V}};
    for (const auto& c : cases) {
        // Xvfb has no window manager to give the main window back its activation after a
        // dialog: the test does.
        mainForm->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainForm.get())) << c.name;
        term->Refresh();
        settle();
        const QImage expected = term->grab().toImage();
        QImage onScreen;
        QRect dialogRect;
        QTimer look;
        look.setInterval(0);
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible() || !onScreen.isNull()) {
                return;
            }
            SyncWithXServer();
            // Over the lower right quarter of the terminal, moved there from where it opened:
            // the terminal repaints what the dialog uncovered.
            const QPoint origin = term->mapToGlobal(QPoint(0, 0));
            dialog->move(origin + QPoint(term->width() / 2, term->height() / 2));
            SyncWithXServer();
            dialogRect = dialog->frameGeometry().translated(-origin).adjusted(-4, -30, 4, 4);
            onScreen = term->screen()
                           ->grabWindow(0, origin.x(), origin.y(), term->width(), term->height())
                           .toImage()
                           .convertToFormat(expected.format());
            dialog->reject();
        });
        look.start();
        press(c.key, Qt::AltModifier);
        EXPECT_TRUE(clock.runUntil([&] { return !onScreen.isNull(); }, 3000)) << c.name;
        look.stop();
        settle();
        ASSERT_FALSE(onScreen.isNull()) << c.name;
        ASSERT_EQ(onScreen.size(), expected.size()) << c.name;
        // Outside the dialog the screen shows what the terminal paints (the cursor is drawn as
        // an outline while the dialog has the keyboard).
        const QRect cursor = term->cellRect(w->CursorRow(), w->CursorColumn());
        int compared = 0;
        int wrong = 0;
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x) {
                if (dialogRect.contains(x, y) || cursor.contains(x, y)) {
                    continue;
                }
                ++compared;
                wrong += onScreen.pixel(x, y) != expected.pixel(x, y) ? 1 : 0;
            }
        }
        EXPECT_GT(compared, 0) << c.name;
        EXPECT_EQ(wrong, 0) << c.name << ": of " << compared << " pixels";
        if (wrong != 0 && qEnvironmentVariableIsSet("VNT_XCB_DUMP")) {
            expected.save(S("/tmp/xcb-expected.png"));
            onScreen.save(S("/tmp/xcb-onscreen.png"));
        }
    }
}
