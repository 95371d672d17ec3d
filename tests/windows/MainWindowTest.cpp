// The main window of every driver as the operator uses it: File > Exit with its question while
// clients are attached, the caption with a maximised site window, the clients label of a site
// window counting every attached client; the titles of the main window and of the driver's own
// dialogs, whole and naming their window once (run on X as well as offscreen).
#include "DriverMain.h"
#include "Dialogs.h"
#include "ModelessMessage.h"
#include "SiteFixture.h"
#include "WindowChecks.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

using namespace vnt;
using namespace vnt::test;

namespace {

const DriverKind kKinds[] = {DriverKind::Andover, DriverKind::Lighting, DriverKind::BACnet,
                             DriverKind::ModBus, DriverKind::LonWorks};

std::string KindName(const ::testing::TestParamInfo<DriverKind>& row) {
    switch (row.param) {
    case DriverKind::Andover:
        return "Andover";
    case DriverKind::Lighting:
        return "Lighting";
    case DriverKind::BACnet:
        return "BACnet";
    case DriverKind::ModBus:
        return "ModBus";
    case DriverKind::LonWorks:
        return "LonWorks";
    }
    return "Other";
}

class EveryMainWindow : public SiteFixture, public ::testing::WithParamInterface<DriverKind> {
protected:
    EveryMainWindow() : SiteFixture(GetParam()) {
        mainForm->liveObjectCount = [this] { return static_cast<int>(clients.size()); };
        mainForm->confirmClose = [this] {
            ++asked;
            return answer;
        };
    }
    // The File menu's exit item, found as the operator finds it.
    QAction* exitItem() const {
        for (QAction* menu : mainForm->menuBar()->actions()) {
            if (menu->text().remove(QLatin1Char('&')) != QStringLiteral("File")) {
                continue;
            }
            for (QAction* item : menu->menu()->actions()) {
                if (item->text().remove(QLatin1Char('&')) == QStringLiteral("Exit")) {
                    return item;
                }
            }
        }
        return nullptr;
    }
    QString clientsText(const QString& site = QStringLiteral("North")) {
        return window(site)->findChild<QLabel*>(QStringLiteral("ClientsLbl"))->text();
    }
    QMdiSubWindow* frameOf(TSiteForm* w) { return qobject_cast<QMdiSubWindow*>(w->parentWidget()); }

    int asked = 0;
    bool answer = false;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Drivers, EveryMainWindow, ::testing::ValuesIn(kKinds), KindName);

TEST_P(EveryMainWindow, ExitAsksWhileClientsAreAttachedAndClosesOtherwise) {
    QAction* exit = exitItem();
    ASSERT_NE(exit, nullptr);
    TVntDeviceDriver* c = openClient();
    ShowAtDefaultSize(*mainForm);
    // Clients attached: asked; "No" keeps the driver running.
    exit->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(mainForm->isVisible());
    EXPECT_NE(window(), nullptr);
    // "Yes" closes.
    answer = true;
    exit->trigger();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(mainForm->isVisible());
    // Nothing attached: closed without a question.
    release(c);
    mainForm->show();
    exit->trigger();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(mainForm->isVisible());
}

TEST_P(EveryMainWindow, CaptionNamesTheMaximisedSiteWindowOnce) {
    const QString base = profile.caption();
    openClient(QStringLiteral("North"));
    openClient(QStringLiteral("South"));
    ShowAtDefaultSize(*mainForm);
    EXPECT_EQ(mainForm->windowTitle(), base);

    QMdiSubWindow* north = frameOf(window(QStringLiteral("North")));
    QMdiSubWindow* south = frameOf(window(QStringLiteral("South")));
    auto* area = mainForm->findChild<QMdiArea*>();
    area->setActiveSubWindow(north);
    north->showMaximized();
    QCoreApplication::processEvents();
    EXPECT_EQ(mainForm->windowTitle(), base + QStringLiteral(" - [North]"));
    // The other window, maximised in turn: still one name, the new one.
    area->setActiveSubWindow(south);
    south->showMaximized();
    QCoreApplication::processEvents();
    EXPECT_EQ(mainForm->windowTitle(), base + QStringLiteral(" - [South]"));
    // A site window renamed while maximised.
    window(QStringLiteral("South"))->setWindowTitle(QStringLiteral("South (Offline)"));
    QCoreApplication::processEvents();
    EXPECT_EQ(mainForm->windowTitle(), base + QStringLiteral(" - [South (Offline)]"));
    // A site window named like the frame is not named twice.
    window(QStringLiteral("South"))->setWindowTitle(base);
    QCoreApplication::processEvents();
    EXPECT_EQ(mainForm->windowTitle(), base);
    south->showNormal();
    north->showNormal();
    QCoreApplication::processEvents();
    EXPECT_EQ(mainForm->windowTitle(), base);
}

TEST_P(EveryMainWindow, ClientsLabelCountsEveryAttachedClient) {
    TVntDeviceDriver* remote = openClient();
    EXPECT_EQ(clientsText(), QStringLiteral("Clients: 1"));
    TVntDeviceDriver* local =
        openClient(QStringLiteral("North"), {QStringLiteral("LOCALCLIENT=TRUE")});
    EXPECT_EQ(clientsText(), QStringLiteral("Clients: 2"));
    // The same client opening again is still one client.
    EXPECT_TRUE(remote->OpenSite(QStringList{QStringLiteral("DESCRIPTION=North")}));
    pollToEnd(remote);
    EXPECT_EQ(clientsText(), QStringLiteral("Clients: 2"));
    // A client that vanishes (its object released by the server) is no longer counted.
    release(local);
    EXPECT_EQ(clientsText(), QStringLiteral("Clients: 1"));
    // Another site's clients are its own.
    openClient(QStringLiteral("South"));
    EXPECT_EQ(clientsText(QStringLiteral("South")), QStringLiteral("Clients: 1"));
    EXPECT_EQ(clientsText(), QStringLiteral("Clients: 1"));
}

TEST_P(EveryMainWindow, BaseWindowIsReadableAtTheDefaultSize) {
    openClient();
    ShowAtDefaultSize(*mainForm);
    EXPECT_EQ(mainForm->size(), mainForm->defaultSize());
    ExpectReadable(window());
}

// On an operator's desktop every title names what its window is about, once: the main window
// the driver (and a maximised site window's name), a site window its site, each dialog its own
// subject. The application's names are set as the driver sets them at start; on X the window
// manager then gets each title as the window has it, and each window is wide enough for it.
TEST_P(EveryMainWindow, TitlesNameTheirWindowOnce) {
    SetApplicationNames(profile);
    const QString base = profile.caption();
    openClient(QStringLiteral("North"));
    ShowAtDefaultSize(*mainForm);
    ExpectTitle(mainForm.get(), base, {profile.displayName});

    QMdiSubWindow* north = frameOf(window(QStringLiteral("North")));
    EXPECT_EQ(north->windowTitle(), QStringLiteral("North"));
    EXPECT_GE(north->width(), TitleWidth(*north, north->windowTitle()));
    north->showMaximized();
    QCoreApplication::processEvents();
    ExpectTitle(mainForm.get(), base + QStringLiteral(" - [North]"),
                {profile.displayName, QStringLiteral("North")});
    north->showNormal();
    QCoreApplication::processEvents();
}

namespace {

// Runs `open` (which shows a modal dialog and waits for it) and checks the dialog it shows with
// `check` before closing it.
void WithModalDialog(const std::function<void()>& open, const std::function<void(QWidget*)>& check) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr) {
            return;
        }
        seen = true;
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
        check(dialog);
        if (auto* d = qobject_cast<QDialog*>(dialog)) {
            d->done(0);
        }
    });
    open();
    EXPECT_TRUE(seen);
}

} // namespace

// The driver's own dialogs: the message boxes, the questions, the wait box with a short text
// ("S… 0" was all a narrow one showed of "Reading Site Time"), the list pick and the text input.
TEST(DriverDialogs, TitlesWholeAndOnceTextsWhole) {
    SetApplicationNames(DriverProfile::of(DriverKind::ModBus));
    const QString text = QStringLiteral("Could not open COM7 (/dev/ttyS6): no such device");
    const struct {
        const char* title;
        std::function<void()> open;
    } boxes[] = {
        {"Information", [&] { ShowInformation(text); }},
        {"Warning!", [&] { ShowWarning(text); }},
        {"ERROR!", [&] {
             SetDialogBeep([] {});
             ShowError(QStringLiteral("0"));
             SetDialogBeep({});
         }},
        {"Confirmation", [&] { AskConfirm(QStringLiteral("Stop?")); }},
        {"Confirmation", [&] { AskConfirmCancel(QStringLiteral("Save the changes to the site?")); }},
        {"Reading Site Time Of The Whole Plant", [&] {
             MessageBox(QStringLiteral("Reading Site Time Of The Whole Plant"), QStringLiteral("0"),
                        {QStringLiteral("Ok")}, {DialogOk});
         }},
        {"Choose The Panel To Read",
         [&] { PickFromList({QStringLiteral("1"), QStringLiteral("2")},
                            QStringLiteral("Choose The Panel To Read"), 0); }},
        {"Modify Supply Air Temperature Setpoint", [&] {
             QString value = QStringLiteral("21");
             InputText(QStringLiteral("Modify Supply Air Temperature Setpoint"),
                       QStringLiteral("Value:"), value);
         }},
    };
    for (const auto& box : boxes) {
        const QString title = QString::fromLatin1(box.title);
        SCOPED_TRACE(title.toStdString());
        WithModalDialog(box.open, [&](QWidget* dialog) {
            ExpectDialogReadable(dialog, title, {title});
        });
    }
    // The wait box: modeless, its text a counter.
    QPointer<TModelessMessage> wait =
        TModelessMessage::Show(QStringLiteral("Reading Site Time"), QStringLiteral("0"), QString());
    ASSERT_NE(wait, nullptr);
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
    ExpectDialogReadable(wait, QStringLiteral("Reading Site Time"),
                         {QStringLiteral("Reading Site Time")});
    wait->close();
    QCoreApplication::processEvents();
}

// Any dialog of a driver, made by whichever part, is as wide as its title when shown, also a
// dialog of a fixed size, and again when its title grows while it is on view.
TEST(DriverDialogs, EveryDialogWidensToItsTitle) {
    const QString title = QStringLiteral("Modify SupplyAirTemperatureSetpoint_AH1");
    QDialog plain;
    plain.setWindowTitle(title);
    (new QVBoxLayout(&plain))->addWidget(new QLabel(QStringLiteral("0"), &plain));
    QDialog fixed;
    fixed.setWindowTitle(title);
    fixed.setFixedSize(120, 60);
    for (QDialog* dialog : {&plain, &fixed}) {
        dialog->show();
        QCoreApplication::processEvents();
        ExpectTitle(dialog, title, {QStringLiteral("SupplyAirTemperatureSetpoint_AH1")});
    }
    const QString longer = title + QStringLiteral(" On The Roof Of The North Wing");
    plain.setWindowTitle(longer);
    QCoreApplication::processEvents();
    ExpectTitle(&plain, longer);
}
