// The main window: captions and furniture per driver, the close question, site windows closed by
// the operator, the clock panel, the server slots, the timers of an idle driver and the memory of
// site windows opened and freed behind a hidden frame.
#include "SiteFixture.h"
#include "StringTable.h"

#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <new>

using namespace vnt;
using namespace vnt::test;

// Objects this program has alive (C++ allocations, Qt's among them): counted by the program's own
// allocation functions, except under the address sanitizer, whose allocator provides them.
#if defined(__SANITIZE_ADDRESS__)
#define VNT_COUNT_OBJECTS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VNT_COUNT_OBJECTS 0
#endif
#endif
#ifndef VNT_COUNT_OBJECTS
#define VNT_COUNT_OBJECTS 1
#endif

#if VNT_COUNT_OBJECTS
namespace {
std::atomic<long long> liveObjects{0};
} // namespace

void* operator new(std::size_t size) {
    if (void* p = std::malloc(size != 0 ? size : 1)) {
        ++liveObjects;
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    if (p != nullptr) {
        --liveObjects;
        std::free(p);
    }
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
#endif

namespace {

class BACnetMain : public SiteFixture {
protected:
    BACnetMain() : SiteFixture(DriverKind::BACnet) {}
    QString connections() const {
        return mainForm->findChild<QLabel*>(QStringLiteral("ConnectionsPnl"))->text();
    }
};

class MainWindow : public SiteFixture {};

} // namespace

TEST(Captions, EveryDriver) {
    struct Row {
        DriverKind kind;
        const char* caption;
    };
    const Row rows[] = {{DriverKind::Andover, "Andover Controls Driver V1.70"},
                        {DriverKind::Lighting, "Intelligent Lighting Driver V1.70"},
                        {DriverKind::BACnet, "BACnet Driver V1.70"},
                        {DriverKind::ModBus, "ModBus Serial Driver V1.70"},
                        {DriverKind::LonWorks, "LonWorks Driver V1.70"}};
    for (const Row& r : rows) {
        TMainForm form(DriverProfile::of(r.kind), {});
        EXPECT_EQ(form.windowTitle(), QString::fromLatin1(r.caption));
        EXPECT_FALSE(form.isVisible()); // hidden until a host asks for it
    }
}

TEST_F(BACnetMain, ConnectionsPanelCountsSiteWindows) {
    EXPECT_EQ(connections(), QStringLiteral("0 Connections"));
    TVntDeviceDriver* a = openClient(QStringLiteral("One"));
    EXPECT_EQ(connections(), QStringLiteral("1 Connection"));
    openClient(QStringLiteral("Two"));
    EXPECT_EQ(connections(), QStringLiteral("2 Connections"));
    release(a);
    EXPECT_EQ(connections(), QStringLiteral("1 Connection"));
}

TEST_F(BACnetMain, DebugModeWorksBeforeAnySiteIsOpen) {
    TVntDeviceDriver* c = newClient();
    EXPECT_TRUE(c->SetOptions(QStringList{QStringLiteral("DEBUGMODE=TRUE")}));
    EXPECT_TRUE(mainForm->isVisible());
    EXPECT_TRUE(c->SetOptions(QStringList{QStringLiteral("DEBUGMODE=FALSE")}));
    EXPECT_FALSE(mainForm->isVisible());
}

TEST_F(MainWindow, CloseQuestionWhileObjectsLive) {
    int live = 1;
    int asked = 0;
    bool answer = false;
    mainForm->liveObjectCount = [&] { return live; };
    mainForm->confirmClose = [&] {
        ++asked;
        return answer;
    };
    mainForm->show();
    EXPECT_FALSE(mainForm->close());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(mainForm->isVisible());
    live = 0;
    EXPECT_TRUE(mainForm->close()); // nothing alive: no question
    EXPECT_EQ(asked, 1);
}

TEST_F(MainWindow, CloseQuestionIsAWarningWithNoAsDefault) {
    mainForm->liveObjectCount = [] { return 2; };
    QString title;
    QString text;
    bool noIsDefault = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
        box->button(QMessageBox::No)->click();
    });
    mainForm->show();
    EXPECT_FALSE(mainForm->close());
    EXPECT_EQ(title, QStringLiteral("COM Server Warning"));
    EXPECT_EQ(text, text::ComServerWarning);
    EXPECT_TRUE(text.startsWith(
        QStringLiteral("There are still active COM objects in this application.  One")));
    EXPECT_TRUE(noIsDefault);
}

TEST_F(MainWindow, OperatorClosingASiteWindow) {
    TVntDeviceDriver* c = openClient();
    ScriptedSiteForm* w = window();
    // Connected: refused with a message.
    EXPECT_FALSE(w->close());
    EXPECT_EQ(window(), w);
    // A local operator action in progress: refused.
    w->LocalActivity = 1;
    w->Connected = false;
    EXPECT_FALSE(w->close());
    // Idle and not connected, but a client is still attached: the window is its client's, and
    // freeing it under the client would leave the client without its site.
    w->LocalActivity = 0;
    EXPECT_FALSE(w->close());
    flushDeletes();
    EXPECT_EQ(window(), w);
    EXPECT_EQ(c->SiteWindow(), w);
    // The last client leaving takes the window with it.
    release(c);
    EXPECT_EQ(window(), nullptr);
}

TEST_F(MainWindow, ClockPanelShowsLocalTimeEveryTenTicks) {
    openClient();
    ticks(10);
    EXPECT_EQ(window()->clockPanelText(), QStringLiteral("Local Time: 08:00:01 am"));
    ticks(12 * 36000); // twelve hours later
    EXPECT_EQ(window()->clockPanelText(), QStringLiteral("Local Time: 08:00:01 pm"));
}

TEST_F(MainWindow, ServerSlots) {
    EXPECT_EQ(mainForm->FirstFreeServerIndex(), 0);
    for (int i = 0; i < 32; ++i) {
        mainForm->setServerSlot(i, true);
    }
    EXPECT_EQ(mainForm->FirstFreeServerIndex(), -1);
    mainForm->setServerSlot(5, false);
    EXPECT_EQ(mainForm->FirstFreeServerIndex(), 5);
}

TEST_F(MainWindow, IdleDriverRunsNoTimers) {
    EXPECT_EQ(clock.activeTimers(), 0);
    TVntDeviceDriver* c = openClient();
    EXPECT_EQ(clock.activeTimers(), 1); // the process timer, for the one site window
    release(c);
    ticks(1);
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(MainWindow, ATickThatThrowsDoesNotStopTheTimer) {
    class Throwing : public TSiteForm {
    public:
        using TSiteForm::TSiteForm;

    protected:
        void TickCountdowns() override { throw std::runtime_error("countdown failed"); }
    };
    TMainForm form(profile,
                   [](const TSite&, TMainForm& m) { return new Throwing(m.profile(), &m); });
    TVntDeviceDriver client(profile, form);
    client.SetOptions(QStringList{QStringLiteral("VERSIONCHECK=1.7")});
    ASSERT_TRUE(client.OpenSite(QStringList{QStringLiteral("DESCRIPTION=Thrower")}));
    TSiteForm* w = form.siteWindow(QStringLiteral("Thrower"));
    ASSERT_NE(w, nullptr);
    const long before = w->tickCount();
    ticks(5);
    EXPECT_EQ(w->tickCount(), before + 5);
}

// A driver serving hosts keeps its frame hidden; every site window it opens and frees there must
// leave nothing behind (the hidden area once kept each one for placing, with the freed window's
// guard block: about 50 bytes a window). Counted as the objects this program has alive, which the
// address sanitizer's own allocator keeps from being counted here.
TEST_F(MainWindow, SiteWindowsOpenedAndFreedBehindAHiddenFrameLeaveNothingAlive) {
#if !VNT_COUNT_OBJECTS
    GTEST_SKIP() << "objects are counted only without the address sanitizer";
#else
    ASSERT_FALSE(mainForm->isVisible());
    const auto session = [&] {
        release(openClient());
        QCoreApplication::sendPostedEvents();
    };
    // The first windows fill caches of their own (style, fonts, the area's tables).
    for (int i = 0; i < 50; ++i) {
        session();
    }
    constexpr int kSessions = 400;
    const long long before = liveObjects.load();
    for (int i = 0; i < kSessions; ++i) {
        session();
    }
    EXPECT_LT(liveObjects.load() - before, kSessions / 10);
    EXPECT_EQ(window(), nullptr);
    EXPECT_TRUE(mainForm->mdiArea()->subWindowList().isEmpty());
#endif
}
