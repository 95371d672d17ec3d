// A host that goes away in the middle of a command: the site is freed within the command's own
// bounded steps, and the panel is left where the next user can reach it (out of a reload).
#include "AndoverFixture.h"
#include "AndoverStrings.h"
#include "StringTable.h"

namespace vnt::test {
namespace {

using InfinityState = sim::TSimInfinityPanel::State;
using Ac256State = sim::TSimAc256Panel::State;

const QStringList kSetSchedule{S("COMMAND=SETSCHEDULE"), S("PANELNAME=PANEL1"),
                               S("SCHEDULENAME=SCHED1"), S("SCHEDULEVALUE1=70")};

// The fixtures with two helpers: a host killed, and how long the site stays taken.
template <class Base> class LeaveFixture : public Base {
public:
    // The host's process is killed: its automation object goes without a CloseSite.
    void kill(TVntDeviceDriver* c) {
        auto& list = this->clients;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->get() == c) {
                list.erase(it);
                return;
            }
        }
    }
    // Ticks until `c` may start a command (it is not told "Waiting for driver..."); -1 when
    // that takes more than maxTicks. The probe is POINTVERIFY, which never touches the panel.
    int ticksUntilFree(TVntDeviceDriver* c, int maxTicks) {
        for (int t = 0; t <= maxTicks; ++t) {
            const QStringList r = this->exec(
                c, {S("COMMAND=POINTVERIFY"), S("POINTNAME=n"), S("POINTADDRESS=AHU1")});
            if (!r.join(S("|")).contains(text::WaitingForDriver)) {
                this->pollToEnd(c);
                return t;
            }
            this->ticks(1);
        }
        return -1;
    }
};
using InfinityLeave = LeaveFixture<AndoverFixture>;
using Ac256Leave = LeaveFixture<Ac256Fixture>;

// --- Infinity: a reload the host leaves open --------------------------------------------------

TEST_F(InfinityLeave, TheLastHostKilledDuringAScheduleWriteLeavesNoReloadOpen) {
    TVntDeviceDriver* c = openClient();
    exec(c, kSetSchedule);
    ASSERT_TRUE(clock.runUntil([&] { return panel->state() == InfinityState::Reload; }, 20000));
    kill(c);
    FlushDeletes();
    EXPECT_EQ(mainForm->siteWindow(S("Plant")), nullptr);
    // The keys that end a reload went out before the link closed.
    EXPECT_TRUE(clock.runUntil([&] { return panel->state() == InfinityState::Command; }, 2000))
        << static_cast<int>(panel->state());
    EXPECT_EQ(panel->counters().reloadAborts, 1);
}

TEST_F(InfinityLeave, AHostKilledDuringAScheduleWriteFreesTheSiteAndEndsTheReload) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    for (const int stepTicks : {0, 40}) { // in Load, then while the reload lines are taken
        SCOPED_TRACE(stepTicks);
        exec(a, kSetSchedule);
        ASSERT_TRUE(clock.runUntil([&] { return panel->state() == InfinityState::Reload; }, 20000));
        ticks(stepTicks);
        kill(a);
        EXPECT_GE(ticksUntilFree(b, 5), 0);
        EXPECT_TRUE(clock.runUntil([&] { return panel->state() == InfinityState::Command; }, 2000))
            << static_cast<int>(panel->state());
        EXPECT_FALSE(window()->Locked);
        // The other host's commands reach the command window.
        const QStringList r = run(b, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{DAT}{}{}")});
        EXPECT_TRUE(r.contains(S("VALUE=12.5"))) << r.join(S(" | "));
        a = openClient();
    }
}

TEST_F(InfinityLeave, LogonBringsBackAPanelLeftInAReload) {
    TVntDeviceDriver* c = openClient();
    // The panel is put into a reload by hand (as a host killed on a link that then dropped
    // would leave it), and the site closed: the logoff keys do not reach a reload.
    panel->feed("Load -o -m\r");
    ASSERT_TRUE(clock.runUntil([&] { return panel->state() == InfinityState::Reload; }, 5000));
    run(c, {S("COMMAND=POINTVERIFY"), S("POINTNAME=n"), S("POINTADDRESS=AHU1")});
    EXPECT_TRUE(c->CloseSite(QStringList{}));
    pollToEnd(c);
    clients.clear();
    FlushDeletes();
    ASSERT_EQ(panel->state(), InfinityState::Reload);

    const int logons = panel->counters().logons;
    TVntDeviceDriver* next = openClient();
    EXPECT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE")) << lastOpen.join(S(" | "));
    EXPECT_FALSE(lastOpen.join(S("|")).contains(andover::text::CouldNotLogOn))
        << lastOpen.join(S(" | "));
    EXPECT_TRUE(window()->LoggedOn);
    EXPECT_EQ(panel->counters().logons, logons + 1);
    EXPECT_EQ(panel->counters().reloadAborts, 1);
    const QStringList r = run(next, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{DAT}{}{}")});
    EXPECT_TRUE(r.contains(S("VALUE=12.5"))) << r.join(S(" | "));
}

// --- AC256: the same for its record reload ---------------------------------------------------

TEST_F(Ac256Leave, AHostKilledDuringAScheduleWriteEndsTheReloadAndLogsOnAgain) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    exec(a, {S("COMMAND=SETSCHEDULE"), S("DRUMNUMBER=1"), S("PROGRAMLINE0=:1000AB0102")});
    ASSERT_TRUE(clock.runUntil([&] { return panel->state() == Ac256State::Reload; }, 20000));
    const int logons = panel->counters().logons;
    kill(a);
    EXPECT_GE(ticksUntilFree(b, 100), 0);
    EXPECT_EQ(panel->state(), Ac256State::Ready);
    EXPECT_EQ(panel->counters().reloadAborts, 1);
    EXPECT_EQ(panel->counters().logons, logons + 1);
    EXPECT_TRUE(panel->reloadedRecords.isEmpty());
    EXPECT_FALSE(window()->Locked);
    const QStringList r = run(b, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{OAT}{}{}")});
    EXPECT_EQ(r.value(0), S("COMMANDSTATUS=TRUE")) << r.join(S(" | "));
}

// --- Any command: the site is freed at the command's next bounded step ------------------------

// Kills host `a` `afterMs` into its command, from inside the command's own typing or waits (a
// timer on the virtual clock), and measures how long the command then goes on.
template <class Fixture> struct MidCommandKill {
    MidCommandKill(Fixture& f, TVntDeviceDriver* a, int afterMs) : f_(f) {
        killer_.setCallback([this, a] {
            killedAt_ = Clock::instance().monotonicMs();
            typedAtKill_ = f_.panel->byteLog().size();
            f_.kill(a);
        });
        killer_.setSingleShot(true);
        killer_.start(afterMs);
        watch_.setCallback([this] {
            if (killedAt_ >= 0 && endedAt_ < 0 && f_.window() != nullptr &&
                f_.window()->PendingOperation == 0) {
                endedAt_ = Clock::instance().monotonicMs();
            }
        });
        watch_.start(10);
    }
    // Milliseconds the command went on after its host left; -1 when the host was not killed
    // in the middle of it or it had not ended by now.
    qint64 goneOnMs() const { return killedAt_ < 0 || endedAt_ < 0 ? -1 : endedAt_ - killedAt_; }
    qsizetype typedAfterKill() const { return f_.panel->byteLog().size() - typedAtKill_; }
    bool killedDuringCommand() const { return killedAt_ >= 0; }

    Fixture& f_;
    Timer killer_;
    Timer watch_;
    qint64 killedAt_ = -1;
    qint64 endedAt_ = -1;
    qsizetype typedAtKill_ = 0;
};

struct LeaveRow {
    const char* name;
    QStringList command;
    bool silentPanel; // the panel answers nothing: the command would wait out its bounds
    int killAfterMs;
};

void PrintTo(const LeaveRow& row, std::ostream* os) {
    *os << row.name;
}

class InfinityHostLeaves : public InfinityLeave, public ::testing::WithParamInterface<LeaveRow> {
public:
    using InfinityLeave::clients;
    using InfinityLeave::kill;
    using InfinityLeave::panel;
    using InfinityLeave::window;
};

TEST_P(InfinityHostLeaves, TheSiteIsFreeAtTheNextStep) {
    const LeaveRow& row = GetParam();
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    panel->silent = row.silentPanel;
    panel->clearLogs();
    MidCommandKill<InfinityHostLeaves> k(*this, a, row.killAfterMs);
    exec(a, row.command);
    ticks(300);
    ASSERT_TRUE(k.killedDuringCommand());
    // At most the tick that was running, and nothing more of the command typed.
    EXPECT_GE(k.goneOnMs(), 0);
    EXPECT_LE(k.goneOnMs(), 200);
    EXPECT_LE(k.typedAfterKill(), 1);
    EXPECT_EQ(ticksUntilFree(b, 5), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, InfinityHostLeaves,
    ::testing::Values(
        // 76 characters typed at 10 ms: the host leaves in the middle of the typing.
        LeaveRow{"raw_command_typed",
                 {S("COMMAND=GETDATA"), S("DRIVERCOMMAND=SENDCOMMAND"),
                  S("COMMANDSTRING=") + QString(76, QLatin1Char('X'))},
                 false,
                 300},
        LeaveRow{"wait_for_string",
                 {S("COMMAND=GETDATA"), S("DRIVERCOMMAND=DRIVERCOMMAND"),
                  S("CMDTEXT=WAITFORSTRING"), S("PARM1=never,100000")},
                 false,
                 2000},
        LeaveRow{"point_value_on_a_silent_panel",
                 {S("COMMAND=POINTGETVALUE"), S("POINT={x}{DAT}{}{}")},
                 true,
                 2000},
        LeaveRow{"schedule_dump_on_a_silent_panel",
                 {S("COMMAND=GETSCHEDULE"), S("PANELNAME=PANEL1"), S("SCHEDULENAME=SCHED1")},
                 true,
                 2000}),
    [](const ::testing::TestParamInfo<LeaveRow>& info) { return std::string(info.param.name); });

class Ac256HostLeaves : public Ac256Leave {
public:
    using Ac256Leave::clients;
    using Ac256Leave::kill;
    using Ac256Leave::panel;
    using Ac256Leave::window;
};

TEST_F(Ac256HostLeaves, AHostLeavingARetriedReadFreesTheSiteAtTheNextStep) {
    TVntDeviceDriver* a = openClient();
    TVntDeviceDriver* b = openClient();
    panel->silent = true; // three attempts, each waiting out the prompt
    MidCommandKill<Ac256HostLeaves> k(*this, a, 1500);
    exec(a, {S("COMMAND=POINTGETVALUE"), S("POINT={x}{OAT}{}{}")});
    ticks(300);
    ASSERT_TRUE(k.killedDuringCommand());
    EXPECT_GE(k.goneOnMs(), 0);
    EXPECT_LE(k.goneOnMs(), 200);
    EXPECT_EQ(ticksUntilFree(b, 5), 0);
}

} // namespace
} // namespace vnt::test
