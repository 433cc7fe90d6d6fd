// Session timers on a scripted line whose clock the waits advance: idle
// warning and cut-off, time limit, shutdown countdown and call texts.
#include "core/term/session_timers.h"

#include "core/term/term_input.h"
#include "core/text/fixed_str.h"
#include "tests/core/timed_line.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace kavo;
using kavo::test::TimedLine;

namespace {

// Reads keys until the session is dropped; the reason, 0 when a key came.
int drop_reason()
{
    // term_getkey reports a dropped session by throwing, so the catch turns the reason into a
    // number the tests can compare.
    try {
        term_getkey();
        return 0;
    } catch (const SessionDrop& d) {
        return d.reason;
    }
}

void set_messages()
{
    messages[176] = "[alert]";
    messages[177] = "[idle]";
    messages[322] = "[single]";
    messages[323] = "[down %d]";
    messages[324] = "[force]";
}

// Puts the line table back after a test that builds its own.
class LineTableScope {
public:
    // Declared before the line and the TASK objects in each test, so it is destroyed after them
    // and removes the pointers to those locals from the table.
    LineTableScope() : saved_(tasks), saved_n_(ntasks) {}
    ~LineTableScope()
    {
        tasks = saved_;
        ntasks = saved_n_;
        // The shutdown state is reset to none instead of being saved, since tests end with a
        // shutdown still running.
        sys_state = SYS_NORMAL;
        shutdown_deadline = 0;
        shutdown_line = 0;
    }
    // The order of the list gives the line numbers, starting at 0; shutdown_line in the tests
    // refers to these. Slots beyond the list are cleared so that no earlier line is counted.
    void set(std::initializer_list<TASK*> lines)
    {
        tasks.fill(nullptr);
        ntasks = 0;
        for (TASK* t : lines) {
            t->line_no = ntasks;
            tasks[static_cast<std::size_t>(ntasks++)] = t;
        }
    }

private:
    std::array<TASK*, max_lines> saved_;
    int saved_n_;
};

} // namespace

TEST(SessionTimers, IdleWarningThenCut)
{
    TimedLine line;
    set_messages();
    // Without this, a wait with no keys left would end in a lost carrier instead of the idle cut.
    line.keep_waiting(true);
    sys_def.cutoff0 = 300;
    sys_def.cutoff1 = 60;
    EXPECT_EQ(drop_reason(), DROP_IDLE);
    EXPECT_EQ(line.output(), "[idle]");
    uint32_t warned = line.task().idle_warned - TimedLine::start_time;
    // Waiting moves the clock in steps, so the tests allow a few seconds after each limit: the
    // warning falls just past 300 and the cut just past 60 more.
    EXPECT_GT(warned, 300u);
    EXPECT_LE(warned, 303u);
    EXPECT_GT(line.elapsed(), warned + 60);
    EXPECT_LE(line.elapsed(), warned + 63);
}

TEST(SessionTimers, KeyErasesTheWarningAndRestartsTheIdleTime)
{
    TimedLine line;
    set_messages();
    line.keep_waiting(true);
    sys_def.cutoff0 = 300;
    sys_def.cutoff1 = 60;
    // 330 seconds lie between the warning at 300 and the cut at 360.
    line.type("k", 330);
    EXPECT_EQ(term_getkey(), 'k');
    // "[idle]" fills six columns, so six erasures take it off the screen.
    EXPECT_EQ(line.take_output(), "[idle]\b \b\b \b\b \b\b \b\b \b\b \b");
    EXPECT_EQ(line.task().idle_warned, 0u);
    EXPECT_EQ(drop_reason(), DROP_IDLE);
    // The idle time starts afresh at the key: 330 plus the full 300 and 60.
    EXPECT_GT(line.elapsed(), 330u + 360u);
}

TEST(SessionTimers, BeforeALoginTheShorterLoginCutoffCounts)
{
    // A login_serial of 0 means nobody has logged in yet, so login_cutoff, 30, decides; with 12 it
    // is cutoff0, 300.
    for (int logged_in : {0, 12}) {
        TimedLine line;
        set_messages();
        line.keep_waiting(true);
        line.task().kind = LINE_NET;
        line.task().login_serial = logged_in;
        sys_def.cutoff0 = 300;
        sys_def.cutoff1 = 60;
        sys_def.login_cutoff = 30;
        EXPECT_EQ(drop_reason(), DROP_IDLE);
        EXPECT_EQ(line.output(), "[idle]");
        uint32_t warned = line.task().idle_warned - TimedLine::start_time;
        EXPECT_GT(warned, logged_in ? 300u : 30u) << logged_in;
        EXPECT_LE(warned, logged_in ? 303u : 33u) << logged_in;
    }
}

TEST(SessionTimers, IdleCheckOffWithCutoffZero)
{
    TimedLine line;
    set_messages();
    sys_def.cutoff0 = 0;
    // 5000 seconds would be far past any warning if 0 were taken as a limit.
    line.type("k", 5000);
    line.keep_waiting(true);
    EXPECT_EQ(term_getkey(), 'k');
    EXPECT_EQ(line.output(), "");
}

TEST(SessionTimers, TimeLimitWarnsThenCuts)
{
    TimedLine line;
    set_messages();
    line.keep_waiting(true);
    // The limit is looked up by login level: 600 seconds to the warning for level 2, then alert1,
    // 120 more, to the cut at 720.
    sys_def.alert[2] = 600;
    sys_def.alert1 = 120;
    line.task().login_level = 2;
    line.type("a", 590);
    EXPECT_EQ(term_getkey(), 'a'); // activity does not reset the limit
    EXPECT_EQ(line.output(), "");
    EXPECT_EQ(drop_reason(), DROP_TIMELIMIT);
    EXPECT_EQ(line.output(), "[alert]");
    EXPECT_GT(line.elapsed(), 720u);
    EXPECT_LE(line.elapsed(), 730u);
}

TEST(SessionTimers, SysopHasNoTimeLimit)
{
    // Level 9 exempts the caller whether it stands in login_level or in the user record. The key
    // comes after 4000 seconds, well past the limit of 60 and the 10 after it.
    for (int how = 0; how < 2; ++how) {
        TimedLine line;
        set_messages();
        line.keep_waiting(true);
        sys_def.alert.fill(60);
        sys_def.alert1 = 10;
        if (how == 0)
            line.task().login_level = 9;
        else
            line.task().user.level = 9;
        line.type("z", 4000);
        EXPECT_EQ(term_getkey(), 'z');
        EXPECT_EQ(line.output(), "");
    }
}

TEST(SessionTimers, ShutdownCountdownCutsOtherCallers)
{
    LineTableScope table;
    TimedLine line;
    set_messages();
    line.keep_waiting(true);
    TASK sysop;
    // The other TASK gets number 0 and so is the shutdown line; the line under test is an ordinary
    // caller.
    table.set({&sysop, &line.task()});
    line.task().login_serial = 5;
    sys_state = SYS_SHUTTING_DOWN;
    shutdown_line = 0;
    shutdown_deadline = line.now() + 600;
    EXPECT_EQ(drop_reason(), DROP_SHUTDOWN);
    // The 600 seconds begin at ten minutes. Warnings follow at three minutes and one minute, and
    // the last text comes with the cut.
    EXPECT_EQ(line.output(), "[down 10][down 3][down 1][force]");
    EXPECT_GT(line.elapsed(), 600u);
    EXPECT_LE(line.elapsed(), 605u);
    EXPECT_EQ(sys_state, SYS_SHUTTING_DOWN);
}

TEST(SessionTimers, LateLoginSeesTheMinutesLeft)
{
    LineTableScope table;
    TimedLine line;
    set_messages();
    TASK sysop;
    table.set({&sysop, &line.task()});
    line.task().login_serial = 5;
    sys_state = SYS_SHUTTING_DOWN;
    // 150 seconds are two and a half minutes, announced as 2.
    shutdown_deadline = line.now() + 150;
    check_timers(0);
    EXPECT_EQ(line.take_output(), "[down 2]");
    line.advance(100); // 50 s left: the 1-minute warning
    check_timers(0);
    EXPECT_EQ(line.take_output(), "[down 1]");
    // 30 seconds are left, but the one-minute warning has been given and is not repeated.
    line.advance(20);
    check_timers(0);
    EXPECT_EQ(line.take_output(), "");
}

TEST(SessionTimers, AFirstWarningInTheLastMinuteSaysOneMinute)
{
    LineTableScope table;
    TimedLine line;
    set_messages();
    TASK sysop;
    table.set({&sysop, &line.task()});
    line.task().login_serial = 5;
    sys_state = SYS_SHUTTING_DOWN;
    shutdown_deadline = line.now() + 59; // "shutdown 1", a second later
    check_timers(0);
    EXPECT_EQ(line.take_output(), "[down 1]");
    EXPECT_EQ(shutdown_minutes_left(line.now() + 59, line.now()), 1);
    // Minutes are rounded down, 179 seconds to 2, except that a remainder under one minute counts
    // as 1. Only a deadline that has come gives 0.
    EXPECT_EQ(shutdown_minutes_left(line.now() + 179, line.now()), 2);
    EXPECT_EQ(shutdown_minutes_left(line.now(), line.now()), 0);
}

TEST(SessionTimers, ZeroMinuteShutdownWarnedInTheDeadlineSecondStillCuts)
{
    LineTableScope table;
    TimedLine line;
    set_messages();
    TASK sysop;
    table.set({&sysop, &line.task()});
    line.task().login_serial = 5;
    sys_state = SYS_SHUTTING_DOWN;
    shutdown_deadline = line.now(); // "shutdown 0"
    check_timers(0);
    EXPECT_EQ(line.take_output(), "[down 0]");
    // The warning and the cut never share a call here: the first check only warns, and the caller
    // is dropped a second later.
    line.advance(1);
    int reason = 0;
    try {
        check_timers(0);
    } catch (const SessionDrop& d) {
        reason = d.reason;
    }
    EXPECT_EQ(reason, DROP_SHUTDOWN);
    EXPECT_EQ(line.take_output(), "[force]");
}

TEST(SessionTimers, ShutdownLineTurnsSingleUserWhenOthersAreFree)
{
    LineTableScope table;
    TimedLine line;
    set_messages();
    TASK other;
    // Now the line under test is number 0, the one that called the shutdown.
    table.set({&line.task(), &other});
    line.task().login_serial = 1;
    line.task().login_level = 9;
    sys_state = SYS_SHUTTING_DOWN;
    shutdown_line = 0;
    shutdown_deadline = line.now() + 600;
    check_timers(0);
    EXPECT_EQ(line.take_output(), "[down 10]");
    EXPECT_EQ(sys_state, SYS_SHUTTING_DOWN);

    // 590 seconds remain after the advance, so it is the free line and not the deadline that ends
    // the countdown and clears it.
    other.free = 1;
    line.advance(10);
    check_timers(0);
    EXPECT_EQ(line.take_output(), "[single]");
    EXPECT_EQ(sys_state, SYS_SINGLE_USER);
    EXPECT_EQ(shutdown_deadline, 0u);
}

TEST(SessionTimers, ShutdownLineIsNotCutAtTheDeadline)
{
    LineTableScope table;
    TimedLine line;
    set_messages();
    TASK other;
    table.set({&line.task(), &other});
    line.task().login_serial = 1;
    sys_state = SYS_SHUTTING_DOWN;
    shutdown_line = 0;
    shutdown_deadline = line.now() + 60;
    check_timers(0);
    // The deadline has passed and the other line is not marked free, so neither the cut nor the
    // single-user switch happens.
    line.advance(61);
    check_timers(0); // no drop
    EXPECT_EQ(line.take_output(), "[down 1]");
}

TEST(SessionTimers, CallTextWaitsForTheEndOfFastReading)
{
    TimedLine line;
    set_messages();
    // Static, because the hook below captures nothing and has no other way to pass the number out.
    static int asked_serial = 0;
    auto saved_hook = user_names_by_serial;
    user_names_by_serial = [](int serial, std::string& id, std::string& handle) {
        asked_serial = serial;
        id = "caller";
        handle = "Caller";
        return true;
    };
    TASK& t = line.task();
    field_set(t.call_text, "Call from caller: 100%s\n");
    t.call_waiting = 1; // as a calling line sets it with the text
    t.call_partner = 42;
    // While read_mode is -1 the text is held back and kept; the same text appears once the mode
    // returns to 0.
    t.read_mode = -1;
    check_timers(0);
    EXPECT_EQ(line.output(), "");
    t.read_mode = 0;
    check_timers(0);
    EXPECT_EQ(line.take_output(), "Call from caller: 100%s\r\n"); // shown as it is
    EXPECT_EQ(t.call_text[0], '\0');
    EXPECT_EQ(t.call_waiting, 0);
    EXPECT_EQ(asked_serial, 42);
    // The text was cleared when it was shown, so a further check prints nothing.
    check_timers(0);
    EXPECT_EQ(line.output(), "");
    user_names_by_serial = saved_hook;
}

TEST(SessionTimers, ElapsedTimeIsRefreshedOncePerMinuteWhileWaiting)
{
    static int refreshes;
    // Reset apart from the declaration, since a static is initialised once and the test may run
    // again in the same process.
    refreshes = 0;
    auto* saved = line_status_refresh;
    line_status_refresh = [] { ++refreshes; };
    {
        TimedLine line;
        line.task().connect_time = TimedLine::start_time - 7; // a session of its own
        // The session is 7 seconds old at the start and 157 at the key, which touches minutes 0, 1
        // and 2.
        line.type("k", 150);
        EXPECT_EQ(term_getkey(), 'k');
        EXPECT_EQ(refreshes, 3); // 0:00, 0:01 and 0:02
        check_timers(0);
        EXPECT_EQ(refreshes, 3); // the same minute is not drawn again
    }
    line_status_refresh = saved;
}
