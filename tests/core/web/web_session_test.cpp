// Web sessions on a line table of the test's own: keys and numbers, the
// claim of free web lines, binding a request by number and key (wrong or
// changed ones refused, a busy session waited for), ending a session in
// place, and the watchdog's idle and shutdown ends.
#include "core/web/web_session.h"

#include "core/base/config.h"
#include "core/base/task.h"
#include "core/lines/modem.h"
#include "core/text/fixed_str.h"
#include "core/web/http_server.h"
#include "core/web/web_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kavo {
namespace {

std::vector<int> logouts; // reasons the logout hook saw
int logout_line = -1;

void record_logout(int reason)
{
    logouts.push_back(reason);
    logout_line = cur_task->line_no;
}

class WebSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_tasks_ = tasks;
        saved_n_ = ntasks;
        saved_cur_ = cur_task;
        saved_sys_ = sys_def;
        saved_hooks_ = web_session_hooks;
        tasks.fill(nullptr);
        ntasks = 0;
        // Line 0 a telnet line, lines 1 and 2 web lines.
        add(LINE_NET);
        add(LINE_WWW);
        add(LINE_WWW);
        cur_task = own_[0].get();
        web_session_hooks.logout = record_logout;
        logouts.clear();
        logout_line = -1;
        saved_step_ = web_set_busy_wait(1, 3);
        sys_def.cutoff0 = 300;
    }
    void TearDown() override
    {
        web_set_busy_wait(saved_step_, 100);
        web_session_hooks = saved_hooks_;
        sys_def = saved_sys_;
        sys_state = SYS_NORMAL;
        shutdown_deadline = 0;
        tasks = saved_tasks_;
        ntasks = saved_n_;
        cur_task = saved_cur_;
    }
    void add(int kind)
    {
        auto t = std::make_unique<TASK>();
        t->line_no = ntasks;
        t->kind = kind;
        if (kind == LINE_WWW) {
            t->drv_ops = web_driver_ops();
            t->free = 1; // as start-up leaves every web line
        }
        tasks[static_cast<std::size_t>(ntasks++)] = t.get();
        own_.push_back(std::move(t));
    }
    TASK& line(int i) { return *own_[static_cast<std::size_t>(i)]; }

    // A new session as the login makes it: claimed, then not busy.
    WWWCONN claim()
    {
        WWWCONN c;
        c.peer = "10.0.0.7";
        EXPECT_EQ(web_claim_line(c, false), WEB_CLAIMED);
        cur_task->out_hold = 0;
        cur_task->request_socket = nullptr;
        return c;
    }

    std::vector<std::unique_ptr<TASK>> own_;
    std::array<TASK*, max_lines> saved_tasks_{};
    int saved_n_ = 0;
    TASK* saved_cur_ = nullptr;
    SystemDef saved_sys_;
    WebSessionHooks saved_hooks_;
    int saved_step_ = 100;
};

TEST(WebSessionKeys, KeysUseTheAlphabetAndNumbersArePositive)
{
    std::set<std::string> keys;
    std::set<char> seen;
    for (int i = 0; i < 2000; ++i) {
        std::string k = web_new_key();
        ASSERT_EQ(k.size(), 5u);
        for (char c : k) {
            ASSERT_NE(web_key_alphabet.find(c), std::string_view::npos) << k;
            seen.insert(c);
        }
        keys.insert(k);
        const int n = web_new_number();
        ASSERT_GT(n, 0);
    }
    EXPECT_GT(keys.size(), 1990u); // 64^5 keys: repeats are rare
    EXPECT_EQ(seen.size(), 64u);   // every character turns up
    EXPECT_EQ(web_session_string(1234567, "a+/9Z"), "&session=1234567&r=a+/9Z");
}

TEST_F(WebSession, ClaimTakesFreeWebLinesInOrderUntilNoneIsLeft)
{
    WWWCONN a;
    a.peer = "192.168.1.5";
    ASSERT_EQ(web_claim_line(a, false), WEB_CLAIMED);
    TASK& t = line(1);
    EXPECT_EQ(cur_task, &t);
    EXPECT_EQ(cur_line, 1);
    EXPECT_EQ(t.in_use, 1);
    EXPECT_EQ(t.free, 0);
    EXPECT_EQ(t.out_hold, 1);
    EXPECT_EQ(t.protocol, 101);
    EXPECT_EQ(t.request_socket, &a.socket);
    EXPECT_EQ(field_view(t.peer_ip), "192.168.1.5");
    EXPECT_EQ(a.in_session, 1);
    EXPECT_EQ(a.session, t.web_session);
    EXPECT_EQ(a.session_string, web_session_string(t.web_session, field_view(t.web_key)));
    EXPECT_EQ(t.cur_area, nullptr);

    WWWCONN b;
    ASSERT_EQ(web_claim_line(b, false), WEB_CLAIMED);
    EXPECT_EQ(cur_task, &line(2));
    EXPECT_NE(b.session, a.session);

    WWWCONN c;
    EXPECT_EQ(web_claim_line(c, false), WEB_NO_LINE); // the telnet line is never taken
    EXPECT_EQ(line(0).in_use, 0);

    cur_task = &line(2);
    web_release_line();
    EXPECT_EQ(line(2).in_use, 0);
    EXPECT_EQ(line(2).free, 1);
    EXPECT_EQ(line(2).out_hold, 0);
    EXPECT_EQ(line(2).web_session, 0);
    EXPECT_EQ(web_claim_line(c, false), WEB_CLAIMED);
}

TEST_F(WebSession, GuestsNeverHoldEveryLineAndAMemberEndsTheIdlestGuest)
{
    add(LINE_WWW);
    add(LINE_WWW); // four web lines: three for guests, one of them per address
    EXPECT_EQ(web_guest_limit(), 3);
    EXPECT_EQ(web_guest_address_limit(), 1);
    struct Try {
        const char* peer;
        bool guest;
        int result;
        int line; // the line claimed
    };
    const Try tries[] = {
        {"10.0.0.1", true, WEB_CLAIMED, 1},      {"10.0.0.1", true, WEB_ADDRESS_FULL, 0},
        {"10.0.0.2", true, WEB_CLAIMED, 2},      {"10.0.0.3", true, WEB_CLAIMED, 3},
        {"10.0.0.4", true, WEB_GUESTS_FULL, 0},  {"10.0.0.1", false, WEB_CLAIMED, 4},
    };
    std::vector<WWWCONN> conns(std::size(tries));
    for (std::size_t i = 0; i < std::size(tries); ++i) {
        SCOPED_TRACE(i);
        conns[i].peer = tries[i].peer;
        cur_task = &line(0);
        ASSERT_EQ(web_claim_line(conns[i], tries[i].guest), tries[i].result);
        if (tries[i].result == WEB_CLAIMED) {
            EXPECT_EQ(cur_task, &line(tries[i].line));
            EXPECT_EQ(cur_task->web_guest, tries[i].guest ? 1 : 0);
            cur_task->out_hold = 0;
            cur_task->last_input = 100 + static_cast<uint32_t>(i);
        }
    }
    // Every line in use: a member ends the guest session idle longest that
    // has no request running.
    cur_task = &line(0);
    line(1).out_hold = 1;
    line(3).last_input = 50;
    WWWCONN member;
    member.peer = "10.0.0.9";
    ASSERT_EQ(web_claim_line(member, false), WEB_CLAIMED);
    EXPECT_EQ(cur_task, &line(3));
    EXPECT_EQ(cur_task->web_guest, 0);
    WWWCONN old;
    EXPECT_EQ(web_bind_session(old, conns[3].session, conns[3].session_key), WEB_NO_SESSION);
    // With every guest busy, or none left, there is no line for a member.
    line(2).out_hold = 1;
    cur_task = &line(0);
    WWWCONN late;
    EXPECT_EQ(web_claim_line(late, false), WEB_NO_LINE);
    EXPECT_EQ(line(1).in_use, 1);
    EXPECT_EQ(line(2).in_use, 1);
}

TEST_F(WebSession, OnlyTheExactNumberAndKeyBindTheSession)
{
    WWWCONN s = claim();
    const std::string key = s.session_key;
    const long n = s.session;
    TASK& t = line(1);
    t.last_input = 5;

    std::vector<std::pair<long, std::string>> wrong = {
        {n + 1, key}, {n - 1, key}, {n * 10 % 0x7FFFFFFF, key}, {n, ""}, {n, key.substr(0, 4)}, {n, key + "A"},
    };
    for (int i = 0; i < 5; ++i) {
        std::string k = key;
        k[static_cast<std::size_t>(i)] = k[static_cast<std::size_t>(i)] == 'A' ? 'B' : 'A';
        wrong.emplace_back(n, k);
    }
    for (const auto& [num, k] : wrong) {
        WWWCONN c;
        EXPECT_EQ(web_bind_session(c, num, k), WEB_NO_SESSION) << num << " " << k;
        EXPECT_EQ(c.in_session, 0);
        EXPECT_EQ(t.out_hold, 0);
    }

    cur_task = &line(0);
    WWWCONN c;
    ASSERT_EQ(web_bind_session(c, n, key), WEB_BOUND);
    EXPECT_EQ(cur_task, &t);
    EXPECT_EQ(t.out_hold, 1);
    EXPECT_EQ(t.request_socket, &c.socket);
    EXPECT_GT(t.last_input, 5u);
    EXPECT_EQ(c.in_session, 1);
    EXPECT_EQ(c.session_string, s.session_string);

    // A second request of the same session waits, then is refused.
    WWWCONN d;
    EXPECT_EQ(web_bind_session(d, n, key), WEB_BUSY);

    web_unbind(n);
    EXPECT_EQ(t.out_hold, 0);
    EXPECT_EQ(t.request_socket, nullptr);
    EXPECT_EQ(web_bind_session(d, n, key), WEB_BOUND);
}

TEST_F(WebSession, AWaitingRequestGoesOnWhenTheLineIsLetGo)
{
    WWWCONN s = claim();
    TASK& t = line(1);
    const long n = t.web_session;
    const std::string key(field_view(t.web_key));
    cur_task = &line(0);
    WWWCONN c;
    ASSERT_EQ(web_bind_session(c, n, key), WEB_BOUND);

    // One busy step of a minute: only the let-go ends it early.
    web_set_busy_wait(60000, 1);
    TASK* const waiter_line = &line(0);
    WWWCONN d;
    auto waiter = std::async(std::launch::async, [&] {
        cur_task = waiter_line;
        return web_bind_session(d, n, key);
    });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    web_unbind(n);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), WEB_BOUND);
    EXPECT_EQ(d.in_session, 1);
}

TEST_F(WebSession, OtherLinesLetGoDoNotUseUpTheWaitOfABusySession)
{
    // A host serving many sessions lets lines go all the time; a request
    // whose session is busy keeps waiting through them for its own.
    WWWCONN s = claim();
    TASK& t = line(1);
    const long n = t.web_session;
    const std::string key(field_view(t.web_key));
    cur_task = &line(0);
    WWWCONN c;
    ASSERT_EQ(web_bind_session(c, n, key), WEB_BOUND);

    web_set_busy_wait(60000, 2); // two minutes in all
    TASK* const waiter_line = &line(0);
    WWWCONN d;
    auto waiter = std::async(std::launch::async, [&] {
        cur_task = waiter_line;
        return web_bind_session(d, n, key);
    });
    for (int i = 0; i < 6; ++i) { // other sessions' requests end
        web_line_let_go();
        EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    }
    web_unbind(n);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), WEB_BOUND);
}

TEST_F(WebSession, EndingASessionLogsItsUserOutAndForgetsTheKey)
{
    WWWCONN s = claim();
    TASK& t = line(1);
    t.login_serial = 12;
    t.user.serial = 12;

    t.out_hold = 1;
    EXPECT_EQ(web_end_session(t, DROP_CARRIER), 1); // busy: left alone
    EXPECT_TRUE(logouts.empty());
    t.out_hold = 0;

    cur_task = &line(0);
    EXPECT_EQ(web_end_session(t, DROP_CARRIER), 0);
    EXPECT_EQ(logouts, std::vector<int>{DROP_CARRIER});
    EXPECT_EQ(logout_line, 1);      // the clean-up ran acting as that line
    EXPECT_EQ(cur_task, &line(0));  // and this thread is itself again
    EXPECT_EQ(t.in_use, 0);
    EXPECT_EQ(t.free, 1);
    EXPECT_EQ(t.web_session, 0);
    EXPECT_EQ(t.login_serial, 0);
    EXPECT_EQ(field_view(t.web_key), "");
    EXPECT_EQ(web_end_session(t, DROP_CARRIER), 1); // nothing left to end

    WWWCONN c;
    EXPECT_EQ(web_bind_session(c, s.session, s.session_key), WEB_NO_SESSION);
}

TEST_F(WebSession, UnbindLeavesALineAloneWhoseSessionEnded)
{
    WWWCONN s = claim();
    TASK& t = line(1);
    WWWCONN c;
    ASSERT_EQ(web_bind_session(c, s.session, s.session_key), WEB_BOUND);
    web_end_current(0); // the logout verb
    EXPECT_EQ(t.request_socket, nullptr);
    EXPECT_EQ(t.free, 1);

    // Another login takes the line before the old request has finished.
    cur_task = &line(0);
    WWWCONN other;
    ASSERT_EQ(web_claim_line(other, false), WEB_CLAIMED);
    ASSERT_EQ(cur_task, &t);
    web_unbind(s.session);
    EXPECT_EQ(t.out_hold, 1); // still the new session's
    EXPECT_EQ(t.request_socket, &other.socket);
}

TEST_F(WebSession, ALineIsClaimableOnlyOnceItsOldSessionIsGone)
{
    WWWCONN s = claim();
    TASK& t = line(1);
    t.login_serial = 12;
    t.user.serial = 12;
    WWWCONN c;
    ASSERT_EQ(web_bind_session(c, s.session, s.session_key), WEB_BOUND);
    line_hangup(); // the logout's hang-up: no longer in use, not yet ended

    ActAsLine elsewhere(&line(0));
    WWWCONN early;
    ASSERT_EQ(web_claim_line(early, false), WEB_CLAIMED);
    EXPECT_EQ(cur_task, &line(2)); // the ending session's line is not taken
    cur_task = &t;
    web_end_current(0);
    EXPECT_EQ(t.free, 1);
    EXPECT_EQ(t.login_serial, 0);
    WWWCONN late;
    ASSERT_EQ(web_claim_line(late, false), WEB_CLAIMED); // now it is
    EXPECT_EQ(cur_task, &t);
    EXPECT_EQ(t.web_session, late.session);
}

TEST_F(WebSession, WatchdogEndsIdleSessionsAndThosePastAShutdown)
{
    sys_def.cutoff0 = 60;
    claim();
    claim();
    TASK& a = line(1);
    TASK& b = line(2);
    a.login_serial = a.user.serial = 3;
    b.login_serial = b.user.serial = 4;
    const uint32_t t0 = 1'700'000'000;
    a.last_input = t0 - 60;
    b.last_input = t0 - 61;
    cur_task = &line(0);
    web_watchdog_pass(t0);
    EXPECT_EQ(a.in_use, 1);   // exactly the limit: kept
    EXPECT_EQ(b.in_use, 0);   // past it: ended
    EXPECT_EQ(logouts, std::vector<int>{DROP_IDLE});

    a.out_hold = 1; // a request runs: never ended under it
    web_watchdog_pass(t0 + 1000);
    EXPECT_EQ(a.in_use, 1);
    a.out_hold = 0;

    a.last_input = t0;
    sys_state = SYS_SHUTTING_DOWN;
    shutdown_deadline = t0 + 30;
    web_watchdog_pass(t0 + 29);
    EXPECT_EQ(a.in_use, 1);
    web_watchdog_pass(t0 + 30);
    EXPECT_EQ(a.in_use, 0);
    EXPECT_EQ(logouts, (std::vector<int>{DROP_IDLE, DROP_SHUTDOWN}));
    EXPECT_EQ(cur_task, &line(0));
}

TEST_F(WebSession, IdleLimitFallsBackTo600Seconds)
{
    sys_def.cutoff0 = 0;
    EXPECT_EQ(web_idle_limit(), 600u);
    sys_def.cutoff0 = 45;
    EXPECT_EQ(web_idle_limit(), 45u);
}

TEST_F(WebSession, WebIdleSettingFreesLinesSoonerNeverLater)
{
    const NetDef saved = net_def;
    struct Case {
        int cutoff0, wwwidle;
        uint32_t limit;
    };
    for (const Case& c : {Case{0, 180, 180u}, Case{600, 180, 180u}, Case{60, 180, 60u}, Case{300, 0, 300u},
                          Case{0, 0, 600u}}) {
        sys_def.cutoff0 = c.cutoff0;
        net_def.net_wwwidle = c.wwwidle;
        EXPECT_EQ(web_idle_limit(), c.limit) << c.cutoff0 << " " << c.wwwidle;
    }
    net_def = saved;
}

} // namespace
} // namespace kavo
