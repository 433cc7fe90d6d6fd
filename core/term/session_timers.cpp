// Session timers: idle warning and cut-off, time limit, shutdown countdown
// and call texts, checked every time the key reader wakes.
#include "core/term/session_timers.h"

#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/cmdlog.h"
#include "core/files/locks.h"
#include "core/term/line_driver.h"
#include "core/term/message_text.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "platform/thread.h"

#include <algorithm>
#include <string>

namespace kavo {

namespace {

uint32_t real_now() { return now(); }
void real_wait_input(int ms) { wait_input(ms); }
void real_sleep(int seconds) { sleep_sec(seconds); }
uint64_t real_now_ms() { return tick_ms(); }

// Signed difference a - b of two second counts.
int64_t diff(uint32_t a, uint32_t b)
{
    return static_cast<int64_t>(a) - static_cast<int64_t>(b);
}

// The session's elapsed connect time on the console status screen,
// rewritten whenever its minute changes while the session runs.
void elapsed_time_refresh(const TASK& t, uint32_t tnow)
{
    struct Shown {
        const TASK* line = nullptr;
        uint32_t connect_time = 0;
        int64_t minute = -1;
    };
    thread_local Shown shown;
    if (line_status_refresh == nullptr)
        return;
    const int64_t minute = diff(tnow, t.connect_time) / 60;
    if (shown.line == &t && shown.connect_time == t.connect_time && shown.minute == minute)
        return;
    shown = {&t, t.connect_time, minute};
    line_status_refresh();
}

bool names_from_lines(int serial, std::string& id, std::string& handle)
{
    for (int i = 0; i < ntasks; ++i) {
        const TASK* t = tasks[static_cast<std::size_t>(i)];
        if (t != nullptr && t->in_use && t->login_serial == serial) {
            id = std::string(field_view(t->user.id));
            handle = std::string(field_view(t->user.handle));
            return true;
        }
    }
    return false;
}

// Seconds of silence before the idle warning: a stranger who has not
// logged in on a caller's line gets the site's shorter login_cutoff.
int idle_limit(const TASK& t)
{
    if (t.login_serial == 0 && t.kind != LINE_CONSOLE && sys_def.login_cutoff > 0)
        return sys_def.login_cutoff;
    return sys_def.cutoff0;
}

void idle_check(TASK& t, uint32_t tnow)
{
    const int limit = idle_limit(t);
    if (limit == 0 || diff(tnow, t.last_input) <= limit)
        return;
    if (t.idle_warned == 0) {
        t.idle_warned = tnow;
        put_msg(msg_cutoff);
    } else if (diff(tnow, t.idle_warned) > sys_def.cutoff1) {
        drop_session(DROP_IDLE);
    }
}

bool other_lines_free(const TASK& self)
{
    for (int i = 0; i < ntasks; ++i) {
        const TASK* t = tasks[static_cast<std::size_t>(i)];
        if (t != nullptr && t != &self && !t->free)
            return false;
    }
    return true;
}

void shutdown_check(TASK& t, uint32_t tnow)
{
    uint32_t deadline = shutdown_deadline.load();
    // Every session is cut at the deadline, a caller still at the login
    // prompt too: one left there would keep the host from single-user mode.
    if (sys_state.load() != SYS_SHUTTING_DOWN || deadline == 0)
        return;
    bool own_line = t.line_no == shutdown_line.load();

    // A warning given in the deadline's own second is still no cut: the cut
    // comes once the deadline has passed.
    if (diff(tnow, deadline) > 0 && diff(deadline, t.shutdown_notice) >= 0) {
        t.shutdown_notice = tnow;
        if (!own_line) {
            put_msg(msg_forceshutdown);
            line_drain();
            session_clock.sleep(1);
            drop_session(DROP_SHUTDOWN);
        }
    }

    int64_t left = diff(deadline, tnow);
    int64_t since_notice = diff(deadline, t.shutdown_notice);
    int minutes = -1;
    if (t.shutdown_notice == 0)
        minutes = shutdown_minutes_left(deadline, tnow);
    else if (since_notice > 60 && left < 60)
        minutes = 1;
    else if (since_notice > 180 && left < 180)
        minutes = 3;
    if (minutes >= 0) {
        t.shutdown_notice = tnow;
        term_printf(message_text(msg_warnshutdown), minutes);
    }

    if (own_line && other_lines_free(t)) {
        put_msg(msg_singleuser);
        shutdown_deadline = 0;
        sys_state = SYS_SINGLE_USER;
    }
}

void time_limit_check(TASK& t, uint32_t tnow)
{
    if (session_is_sysop())
        return;
    if (t.timelimit_warned != 0 && diff(tnow, t.timelimit_warned) > sys_def.alert1)
        drop_session(DROP_TIMELIMIT);
    int level = t.login_level;
    if (level < 0 || level >= static_cast<int>(sys_def.alert.size()))
        return;
    int limit = sys_def.alert[static_cast<std::size_t>(level)];
    // A line with no session start has no limit to measure.
    if (limit != 0 && t.timelimit_warned == 0 && t.connect_time != 0
        && diff(tnow, t.connect_time) > limit) {
        t.timelimit_warned = tnow;
        put_msg(msg_alert);
    }
}

void call_text_check(TASK& t)
{
    std::string text;
    std::string id = "?";
    std::string handle = "?";
    int partner = 0;
    if (t.call_waiting == 0)
        return; // called at every key: the lock only when a call waits
    {
        SysLock lock = lock_sys();
        if (t.read_mode == -1 || t.call_text[0] == '\0')
            return;
        text = std::string(field_view(t.call_text));
        partner = t.call_partner;
        t.call_text[0] = '\0';
        t.call_waiting = 0;
        // Other lines' user copies are read under the same lock.
        if (partner != 0 && user_names_by_serial == nullptr)
            names_from_lines(partner, id, handle);
    }
    term_puts(text);
    if (partner != 0 && user_names_by_serial != nullptr) {
        std::string i, h;
        if (user_names_by_serial(partner, i, h)) {
            id = std::move(i);
            handle = std::move(h);
        }
    }
    cmdlog_event(CMD_CALLED_BY, id, handle);
}

} // namespace

int shutdown_minutes_left(uint32_t deadline, uint32_t tnow)
{
    const int64_t left = diff(deadline, tnow);
    return left > 0 ? static_cast<int>(std::max<int64_t>(left / 60, 1)) : 0;
}

SessionClock session_clock{real_now, real_wait_input, real_sleep, real_now_ms};

void (*line_status_refresh)() = nullptr;

bool (*user_names_by_serial)(int serial, std::string& id, std::string& handle) = nullptr;

bool session_is_sysop()
{
    const TASK& t = *cur_task;
    return t.login_level == 9 || t.user.level == 9;
}

void check_timers(int activity)
{
    TASK& t = *cur_task;
    uint32_t tnow = session_clock.now();

    if (activity) {
        t.last_input = tnow;
        if (t.idle_warned != 0) {
            // Cleared first: the erasing output may itself read a key.
            t.idle_warned = 0;
            for (char c : message_text(msg_cutoff))
                if (static_cast<unsigned char>(c) >= 0x20)
                    term_putc('\b');
        }
    }
    idle_check(t, tnow);
    shutdown_check(t, tnow);
    time_limit_check(t, tnow);
    call_text_check(t);
    elapsed_time_refresh(t, tnow);
}

} // namespace kavo
