// Web sessions on the web lines: numbers and keys, claiming and binding
// lines, ending sessions, and the idle watchdog.
#include "core/web/web_session.h"

#include "core/base/config.h"
#include "core/base/time_format.h"
#include "core/files/error.h"
#include "core/files/locks.h"
#include "core/term/line_driver.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/web/http_server.h"
#include "core/web/web_line.h"
#include "platform/random.h"
#include "platform/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kavo {

WebSessionHooks web_session_hooks;

namespace {

std::atomic<int> busy_step_ms{100};
std::atomic<int> busy_steps{100};
constexpr int watchdog_period_ms = 10000;
constexpr uint32_t idle_default = 600;
constexpr int claim_step_ms = 10;
constexpr int claim_wait_ms = 2000;

// Told whenever a request lets its session's line go, so a request of the
// same session waiting for the line goes on at once; a busy step that hears
// nothing still ends after busy_step_ms.
struct LineFreed {
    std::mutex m;
    std::condition_variable cv;
    uint64_t count = 0;
};

LineFreed& line_freed()
{
    static LineFreed f;
    return f;
}

uint64_t line_freed_count()
{
    LineFreed& f = line_freed();
    std::lock_guard<std::mutex> g(f.m);
    return f.count;
}

// Waits one busy step (at most left_ms), or less when a line is let go
// after `seen`.
void busy_step(uint64_t seen, uint64_t left_ms)
{
    LineFreed& f = line_freed();
    std::unique_lock<std::mutex> g(f.m);
    const auto step = std::min<uint64_t>(static_cast<uint64_t>(std::max(0, busy_step_ms.load())), left_ms);
    f.cv.wait_for(g, std::chrono::milliseconds(step), [&f, seen] { return f.count != seen; });
}

bool is_web(const TASK* t)
{
    return t != nullptr && t->kind == LINE_WWW;
}

bool key_equal(const TASK& t, std::string_view key)
{
    if (key.size() != static_cast<std::size_t>(web_key_length))
        return false;
    unsigned diff = 0;
    for (int i = 0; i < web_key_length; ++i)
        diff |= static_cast<unsigned>(static_cast<unsigned char>(t.web_key[static_cast<std::size_t>(i)]) ^
                                      static_cast<unsigned char>(key[static_cast<std::size_t>(i)]));
    return diff == 0;
}

// Forgets the session of a line: no number, key, user or socket is left.
// The line is not yet claimable (see make_claimable).
void forget_session(TASK& t)
{
    ActAsLine act(&t);
    task_reset();
    t.cur_area = nullptr;
    t.web_key.fill('\0');
    t.web_area_time = 0;
    t.request_socket = nullptr;
    t.protocol = 0;
}

// The last step of ending a session: only once everything of the old
// session is gone may a new login claim the line; the thread that ended it
// touches the line no more.
void make_claimable(TASK& t)
{
    {
        SysLock lock = lock_sys();
        t.free = 1;
    }
    // Drawn once the line is free: drawn before, it stayed "initializing".
    try {
        if (web_session_hooks.line_status)
            web_session_hooks.line_status(t);
    } catch (...) {
    }
    web_line_let_go();
}

// Closes what the session holds and logs a user out, acting as the line.
void close_out(TASK& t, int reason)
{
    try {
        close_session_files();
    } catch (...) {
    }
    if (t.login_serial > 0) {
        try {
            if (web_session_hooks.hangup)
                web_session_hooks.hangup();
        } catch (...) {
        }
        if (web_session_hooks.logout) {
            try {
                web_session_hooks.logout(reason);
            } catch (...) {
            }
        }
    }
}

// The end of a session whose line this thread has marked busy.
void end_marked(TASK& line, int reason, bool shutdown_step)
{
    {
        ActAsLine act(&line);
        close_out(line, reason);
        {
            SysLock lock = lock_sys();
            forget_session(line);
        }
    }
    make_claimable(line);
    if (shutdown_step && web_session_hooks.shutdown_progress) {
        try {
            web_session_hooks.shutdown_progress();
        } catch (...) {
        }
    }
}

} // namespace

std::string web_new_key()
{
    std::string key;
    for (int i = 0; i < web_key_length; ++i)
        key.push_back(web_key_alphabet[random_below(static_cast<uint32_t>(web_key_alphabet.size()))]);
    return key;
}

int web_new_number()
{
    for (;;) {
        int n = static_cast<int>(random_u32() & 0x7FFFFFFFu);
        if (n == 0)
            continue;
        bool taken = false;
        for (int i = 0; i < ntasks && !taken; ++i) {
            const TASK* t = tasks[static_cast<std::size_t>(i)];
            taken = is_web(t) && t->in_use && t->web_session == n;
        }
        if (!taken)
            return n;
    }
}

std::string web_session_string(long number, std::string_view key)
{
    return str_format("&session=%ld&r=", number) + std::string(key);
}

namespace {

// A web line whose session is ending: no longer in use, not yet free.
bool ending(const TASK* t)
{
    return is_web(t) && !t->free && !t->in_use;
}

// What a claim finds on the web lines (under sys_mutex): the first free
// one, whether one is being given back, the guest sessions in all and from
// one address, and the guest session idle longest that is not busy.
struct LineSurvey {
    int free_line = -1;
    bool giving_back = false;
    int guests = 0;
    int guests_here = 0;
    TASK* idlest_guest = nullptr;
};

LineSurvey survey_lines(std::string_view peer)
{
    LineSurvey s;
    for (int i = 0; i < ntasks; ++i) {
        TASK* t = tasks[static_cast<std::size_t>(i)];
        if (!is_web(t))
            continue;
        if (s.free_line < 0 && t->free && !t->in_use)
            s.free_line = i;
        s.giving_back = s.giving_back || ending(t);
        if (!t->in_use || !t->web_guest)
            continue;
        ++s.guests;
        if (field_view(t->peer_ip) == peer)
            ++s.guests_here;
        if (!t->out_hold && (s.idlest_guest == nullptr || t->last_input < s.idlest_guest->last_input))
            s.idlest_guest = t;
    }
    return s;
}

int web_line_count()
{
    int n = 0;
    for (int i = 0; i < ntasks; ++i)
        n += is_web(tasks[static_cast<std::size_t>(i)]) ? 1 : 0;
    return n;
}

// Under sys_mutex: line i becomes this thread's current line, claimed for
// a new session of conn.
void take_line(int i, WWWCONN& conn, bool guest)
{
    TASK* t = tasks[static_cast<std::size_t>(i)];
    set_current_line(i);
    task_reset();
    t->in_use = 1;
    t->web_guest = guest ? 1 : 0;
    field_set(t->peer_ip, conn.peer);
    t->web_session = web_new_number();
    std::string key = web_new_key();
    field_set(t->web_key, key);
    t->out_hold = 1;
    t->free = 0;
    t->cur_area = nullptr;
    conn.in_session = 1;
    conn.session = t->web_session;
    conn.session_key = key;
    conn.session_string = web_session_string(t->web_session, key);
}

} // namespace

int web_guest_limit()
{
    const int lines = web_line_count();
    return lines < 2 ? 1 : lines - std::max(1, lines / 4);
}

int web_guest_address_limit()
{
    return std::max(1, web_line_count() / 4);
}

int web_claim_line(WWWCONN& conn, bool guest)
{
    TASK* claimed = nullptr;
    int waited = 0;
    int ended = 0;
    while (claimed == nullptr) {
        SysLock lock = lock_sys();
        const LineSurvey s = survey_lines(conn.peer);
        if (guest && s.guests >= web_guest_limit())
            return WEB_GUESTS_FULL;
        if (guest && s.guests_here >= web_guest_address_limit())
            return WEB_ADDRESS_FULL;
        if (s.free_line >= 0) {
            take_line(s.free_line, conn, guest);
            claimed = tasks[static_cast<std::size_t>(s.free_line)];
        } else if (s.giving_back && waited < claim_wait_ms) {
            // A login right after a logout waits for that line to be given back.
            lock.unlock();
            sleep_ms(claim_step_ms);
            waited += claim_step_ms;
        } else if (!guest && s.idlest_guest != nullptr && ended < ntasks) {
            // A member's login always finds a line while guests hold them.
            TASK& victim = *s.idlest_guest;
            victim.out_hold = 1;
            lock.unlock();
            end_marked(victim, DROP_CARRIER, false);
            ++ended;
        } else {
            return WEB_NO_LINE;
        }
    }
    TASK& t = *claimed;
    line_open(0);
    t.protocol = web_protocol;
    t.request_socket = &conn.socket;
    t.connect_time = now();
    t.last_input = t.connect_time;
    t.web_area_time = t.connect_time;
    t.peer_addr = conn.peer_addr;
    return WEB_CLAIMED;
}

void web_release_line()
{
    TASK& t = *cur_task;
    {
        SysLock lock = lock_sys();
        forget_session(t);
    }
    make_claimable(t);
}

int web_bind_session(WWWCONN& conn, long number, std::string_view key)
{
    // The wait is bounded in time: every line let go ends a step early (it
    // may be this session's), so a count of steps would run out within
    // moments on a busy host.
    const uint64_t give_up = tick_ms() + static_cast<uint64_t>(std::max(0, busy_steps.load())) *
                                            static_cast<uint64_t>(std::max(0, busy_step_ms.load()));
    for (;;) {
        const uint64_t freed = line_freed_count();
        SysLock lock = lock_sys();
        int found = -1;
        for (int i = 0; i < ntasks && found < 0; ++i) {
            const TASK* t = tasks[static_cast<std::size_t>(i)];
            if (is_web(t) && t->in_use && t->web_session != 0 && t->web_session == number && key_equal(*t, key))
                found = i;
        }
        if (found < 0)
            return WEB_NO_SESSION;
        TASK& t = *tasks[static_cast<std::size_t>(found)];
        if (!t.out_hold) {
            set_current_line(found);
            t.out_hold = 1;
            conn.in_session = 1;
            conn.session_string = web_session_string(number, key);
            lock.unlock();
            t.request_socket = &conn.socket;
            t.last_input = now();
            t.outbuf_wr = t.outbuf_rd = 0;
            return WEB_BOUND;
        }
        lock.unlock();
        const uint64_t now_ms = tick_ms();
        if (now_ms >= give_up)
            return WEB_BUSY;
        busy_step(freed, give_up - now_ms);
    }
}

void web_unbind(long number)
{
    TASK& t = *cur_task;
    {
        SysLock lock = lock_sys();
        if (!t.in_use || t.web_session != number)
            return;
    }
    web_answer_end();
    t.request_socket = nullptr;
    {
        SysLock lock = lock_sys();
        t.out_hold = 0;
    }
    web_line_let_go();
}

void web_line_let_go()
{
    LineFreed& f = line_freed();
    {
        std::lock_guard<std::mutex> g(f.m);
        ++f.count;
    }
    f.cv.notify_all();
}

int web_end_session(TASK& line, int reason)
{
    {
        SysLock lock = lock_sys();
        if (!line.in_use || line.web_session == 0 || line.out_hold)
            return 1;
        line.out_hold = 1;
    }
    end_marked(line, reason, false);
    return 0;
}

void web_end_current(int reason)
{
    TASK& t = *cur_task;
    close_out(t, reason);
    {
        SysLock lock = lock_sys();
        forget_session(t);
    }
    make_claimable(t);
}

uint32_t web_idle_limit()
{
    const uint32_t cutoff = sys_def.cutoff0 > 0 ? static_cast<uint32_t>(sys_def.cutoff0) : idle_default;
    // A closed browser tab says nothing: net_wwwidle frees its line sooner
    // than the idle cut-off of the terminal lines would.
    if (net_def.net_wwwidle > 0)
        return std::min(cutoff, static_cast<uint32_t>(net_def.net_wwwidle));
    return cutoff;
}

void web_watchdog_pass(uint32_t t)
{
    for (int i = 0; i < ntasks; ++i) {
        TASK* line = tasks[static_cast<std::size_t>(i)];
        if (!is_web(line))
            continue;
        int reason = 0;
        {
            SysLock lock = lock_sys();
            if (!line->in_use || line->out_hold || line->web_session == 0)
                continue;
            if (t > line->last_input && t - line->last_input > web_idle_limit())
                reason = DROP_IDLE;
            else if (sys_state != SYS_NORMAL && shutdown_deadline != 0 && t >= shutdown_deadline)
                reason = DROP_SHUTDOWN;
            else
                continue;
            line->out_hold = 1;
        }
        end_marked(*line, reason, reason == DROP_SHUTDOWN);
    }
}

void web_watchdog()
{
    if (ntasks > 0)
        set_current_line(0); // reports of the watchdog go to the console's record
    for (;;) {
        sleep_ms(watchdog_period_ms);
        try {
            web_watchdog_pass(now());
        } catch (const OperationAbandoned&) {
        } catch (const SessionDrop&) {
        }
    }
}

int web_set_busy_wait(int step_ms, int count)
{
    busy_steps = count;
    return busy_step_ms.exchange(step_ms);
}

} // namespace kavo
