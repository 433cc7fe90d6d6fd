// Line loops and waiting for callers.
#include "core/lines/line_loop.h"

#include "core/base/config.h"
#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/files/locks.h"
#include "core/lines/console_status.h"
#include "core/lines/modem.h"
#include "core/lines/session_hooks.h"
#include "core/term/console_driver.h"
#include "core/term/line_driver.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "platform/console.h"
#include "platform/thread.h"

#include <atomic>
#include <cctype>
#include <exception>
#include <string>
#include <utility>

namespace kavo {

SessionHooks session_hooks;

namespace {

constexpr int bell = 7;

// The telnet line of the network pass that velk_check_spawn started while it
// runs (-1 none): the console's W breaks its call as on line 1.
std::atomic<int> spawned_pass_line{-1};

TASK& line0()
{
    return *tasks[0];
}

bool network_check_possible()
{
    return session_hooks.call_scheduler != nullptr;
}

// The login, the command interpreter and the logout of one session.
void run_session()
{
    if (!session_hooks.login || session_hooks.login() != 0) {
        line_hangup();
        return;
    }
    if (session_hooks.command_loop)
        session_hooks.command_loop();
    if (session_hooks.logout)
        session_hooks.logout(0);
}

// Clean-up after a drop: the session's files, the hang-up and, when a user
// was logged in, the logout with the reason.
void after_drop(int reason, bool hang_up_always)
{
    close_session_files();
    bool logged_in = cur_task->login_serial > 0;
    if (hang_up_always || logged_in)
        line_hangup();
    if (logged_in && session_hooks.logout)
        session_hooks.logout(reason);
}

// Every lower-level failure that escapes a session (a lock that could not be
// had, a failed allocation) ends that session like a lost line.
int reason_of(const std::exception& e)
{
    error_notice(254, str_format("%s: session ended: %s", field_view(cur_task->tty), e.what()));
    return DROP_CARRIER;
}

bool all_lines_free()
{
    for (int i = 0; i < ntasks; ++i)
        if (!tasks[static_cast<std::size_t>(i)]->free)
            return false;
    return true;
}

void redraw_all_status()
{
    for (int i = 1; i < ntasks; ++i)
        line_status(*tasks[static_cast<std::size_t>(i)]);
}

int read_console_key(int ms)
{
    ring_wait(ms);
    return line_getc();
}

// Exit requests on the console while lines are busy; the third one asks
// all the same. Only the console's thread counts them, and the count lives
// across the restarts of its idle loop.
int exit_requests = 0;

// The EXIT prompt went unanswered: the status screen drawn next says so, so
// that an Enter meant for the prompt is not taken for a login unawares.
bool exit_prompt_lapsed = false;

// ESC, q or Ctrl-C on the idle console. Returns true when the EXIT prompt
// was asked (and not answered yes), false when only the bell answered: the
// keys typed meanwhile then stay for the loop (a third request typed at
// once asks).
bool exit_request()
{
    SysLock lock = lock_sys();
    for (int i = 1; i < ntasks; ++i) {
        TASK& t = *tasks[static_cast<std::size_t>(i)];
        if (!t.free && !line0().break_flag && ++exit_requests < 3) {
            con_putc(bell);
            return false;
        }
    }
    exit_requests = 0;
    con_clear();
    con_puts("\nEXIT? (exit: Y or CR)");
    line0().break_flag = 0;
    int key = read_console_key(5000);
    if (key == 'Y' || key == 'y' || key == '\r')
        fatal_error(255, "");
    exit_prompt_lapsed = key < 0;
    con_clear();
    return true;
}

void console_w_key()
{
    int check = check_line;
    if (check < 0)
        check = spawned_pass_line;
    if (check >= 0) {
        tasks[static_cast<std::size_t>(check)]->break_flag = 1;
    } else if (ntasks > 1 && tasks[1]->free && network_check_possible()) {
        check_line = 1;
    } else {
        con_putc(bell);
    }
}

// The U key: the sysop's poll, run on the console itself (which has no
// modem) when UUCP mail is on and every line is free (1, the loop starts
// again); otherwise the bell (-1).
int console_u_key()
{
    bool ready = sys_state == SYS_NORMAL && uucp_def.uucp_mail != 0 && uucp_def.uucp_site.empty() &&
                 session_hooks.uucp_poll != nullptr;
    if (ready) {
        SysLock lock = lock_sys();
        ready = all_lines_free();
    }
    if (!ready) {
        con_putc(bell);
        return -1;
    }
    check_line = 1;
    session_hooks.uucp_poll();
    check_line = -1;
    return 1;
}

// Returns 0 for a local login, 1 to restart the loop, -1 to keep waiting.
int console_key(int key)
{
    TASK& t = *cur_task;
    key = std::tolower(key);
    if (key == 0x1B || key == 'q' || key == 0x03)
        return exit_request() ? 1 : -1;
    if (key == '\r') {
        t.line_bps = 0;
        t.port_bps = 9600;
        t.data_bps = 9600;
        t.protocol = 0;
        t.in_use = 1;
        t.connect_time = now();
        t.last_input = t.connect_time; // the idle time counts from the call
        return 0;
    }
    if (key == 'w')
        console_w_key();
    if (key == 'u')
        return console_u_key();
    return -1;
}

// A modem answer on a serial line. 0 connected, 1 restart, -1 keep waiting.
struct RingState {
    std::string result;
    uint32_t ring_time = 0;
    int rings = 0;
    bool answered = false;
};

int modem_answer(RingState& rs)
{
    TASK& t = *cur_task;
    const MODEMDEF& md = t.modemdef;
    modem_read(rs.result);
    if (modem_connect(rs.result) == 0) {
        t.in_use = 1;
        if (!t.connect_time)
            t.connect_time = now();
        t.last_input = now(); // the idle time counts from the connect
        if (line_speed(t.port_bps) != 0) {
            error_report(12, "");
            return 1;
        }
        sleep_sec(t.protocol == 0 ? md.cwait : md.cmnpwait);
        line_purge(0);
        return 0;
    }
    if (!md.ring.empty() && rs.result.find(md.ring) != std::string::npos) {
        tty_log("\n>>RING recognized\n");
        if (rs.answered)
            return -1;
        ++rs.rings;
        rs.result.clear();
        bool answer;
        if (md.interval == 0) {
            answer = rs.rings >= md.ringcnt;
        } else if (rs.ring_time == 0 || now() - rs.ring_time < static_cast<uint32_t>(md.interval)) {
            rs.ring_time = now();
            answer = false;
        } else {
            answer = rs.rings >= md.ringcnt - 1 && rs.rings <= md.ringcnt + 1;
        }
        if (answer) {
            sleep_sec(md.ringwait);
            modem_send(md.ata);
            rs.ring_time = now();
            t.connect_time = now();
            t.last_input = t.connect_time; // the idle time counts from the call
            rs.answered = true;
        }
        return -1;
    }
    if (!md.atno.empty() && rs.result.find(md.atno) != std::string::npos) {
        tty_log("\n>>ATNO recognized\n");
        return 1;
    }
    return -1;
}

// The scheduled network check and UUCP poll of the idle loop. 1 when the
// loop must start again, 0 otherwise.
int scheduled_work(const RingState& rs, uint32_t& last_uucp)
{
    TASK& t = *cur_task;
    bool quiet = sys_state == SYS_NORMAL && t.modem_state == 0 && rs.ring_time == 0;
    uint32_t interval = static_cast<uint32_t>(velk_def.velk_interval) * 60;
    bool interval_passed = velk_def.velk_interval != 0 && now() - velk_last_check > interval;
    auto finish_check = [] {
        velk_check_spawn();
        velk_last_check = now();
        check_line = -1;
        return 1;
    };
    if (network_check_possible()) {
        if (check_line == t.line_no) {
            if (t.kind != LINE_CONSOLE && quiet) {
                session_hooks.call_scheduler();
                return finish_check();
            }
            con_putc(bell);
            check_line = -1;
            return 0;
        }
        if (t.line_no == 1 && quiet && interval_passed) {
            check_line = 1;
            session_hooks.call_scheduler();
            return finish_check();
        }
        bool has_serial = ntasks > 1 && tasks[1]->kind == LINE_SERIAL;
        if (!has_serial && t.kind == LINE_CONSOLE && (check_line == 1 || interval_passed))
            return finish_check();
    }
    if (t.line_no == 1 && quiet && now() - last_uucp > 60 && session_hooks.uucp_poll_due &&
        session_hooks.uucp_poll && session_hooks.uucp_poll_due()) {
        last_uucp = now();
        bool free_all;
        {
            SysLock lock = lock_sys();
            free_all = all_lines_free();
        }
        if (free_all) {
            check_line = 1;
            session_hooks.uucp_poll();
            check_line = -1;
            return 1;
        }
    }
    return 0;
}

} // namespace

[[noreturn]] void line_thread(int line_no)
{
    set_current_line(line_no);
    line_loop();
}

[[noreturn]] void line_loop()
{
    TASK& t = *cur_task;
    line_dtr(0);
    sleep_sec(t.modemdef.erwait);
    if (t.kind == LINE_SERIAL)
        tty_log(str_format("\n--- KAVO-BBS RS-232C LOG %s(%s) %s ---\n", field_view(t.tty), field_view(t.device),
                           time_format(now(), 2)));
    int pending_reason = 0;
    for (;;) {
        bool cleaning = false;
        try {
            t.in_use = 0;
            if (pending_reason) {
                int reason = pending_reason;
                pending_reason = 0;
                cleaning = true; // a drop while cleaning up is not cleaned up again
                line_purge(1);
                after_drop(reason, true);
                cleaning = false;
                continue;
            }
            line_close();
            line_open(t.modemdef.cmdbps);
            line_dtr(1);
            sleep_sec(t.modemdef.erwait);
            modem_init();
            console_status();
            if (wait_for_call() == 0)
                run_session();
            sleep_sec(1);
        } catch (const SessionDrop& d) {
            pending_reason = cleaning ? 0 : d.reason;
        } catch (const std::exception& e) {
            pending_reason = cleaning ? 0 : reason_of(e);
        }
    }
}

int wait_for_call()
{
    TASK& t = *cur_task;
    t.free = 1;
    shutdown_progress();
    while (sys_state == SYS_SHUTTING_DOWN)
        sleep_sec(5);
    int rc = wait_call_loop();
    t.free = 0;
    return rc;
}

int wait_call_loop()
{
    TASK& t = *cur_task;
    task_reset();
    line_purge(1);
    if (t.kind == LINE_CONSOLE) {
        redraw_all_status();
        if (std::exchange(exit_prompt_lapsed, false))
            console_notice("EXIT? was not answered within 5 seconds: the host goes on");
        console_cursor(false);
    } else {
        line_status(t);
    }
    RingState rs;
    if (t.modem_state > 0)
        rs.ring_time = now();
    uint32_t last_uucp = now();
    for (;;) {
        if (scheduled_work(rs, last_uucp))
            return 1;
        if (t.kind == LINE_CONSOLE) {
            // A Ctrl-C is its 0x03 in the ring; the break flag that comes
            // with it only lets the exit prompt ask at once.
            int key = line_getc();
            if (key >= 0) {
                int rc = console_key(key);
                if (rc >= 0) {
                    console_cursor(true);
                    return rc;
                }
            }
            console_web_refresh();
        } else if (sys_state == SYS_NORMAL && line_rxcount() > 0) {
            int rc = modem_answer(rs);
            if (rc >= 0)
                return rc;
            continue;
        }
        if (rs.ring_time && t.modemdef.afterring && now() - rs.ring_time > static_cast<uint32_t>(t.modemdef.afterring)) {
            tty_log("\n>>TIMEOUT\n");
            return 1;
        }
        ring_wait(1000);
    }
}

void telnet_task(int line_no)
{
    set_current_line(line_no);
    TASK& t = *cur_task;
    task_reset();
    t.protocol = 100;
    t.in_use = 1;
    if (line_open(0) == 0) {
        t.connect_time = now();
        t.last_input = t.connect_time; // the idle time counts from the call
        try {
            run_session();
        } catch (const SessionDrop& d) {
            try {
                after_drop(d.reason, false);
            } catch (...) {
                // A drop while cleaning up ends the clean-up.
            }
        } catch (const std::exception& e) {
            try {
                after_drop(reason_of(e), false);
            } catch (...) {
            }
        }
    }
    // A second for the last output before the close; a connection that is
    // already gone (the caller left, or the session hung up) waits for
    // nothing, so its line is free at once.
    if (line_carrier())
        sleep_ms(1000);
    line_close();
    task_reset();
    {
        SysLock lock = lock_sys();
        t.free = 1;
    }
    shutdown_progress();
    line_status(t);
}

void velk_check_spawn()
{
    if (!network_check_possible())
        return;
    for (int i = 0; i < ntasks; ++i) {
        TASK& t = *tasks[static_cast<std::size_t>(i)];
        if (t.kind != LINE_NET)
            continue;
        {
            SysLock lock = lock_sys();
            if (!t.free)
                continue;
            t.free = 0;
        }
        int line_no = t.line_no;
        spawned_pass_line = line_no;
        bool started = thread_start([line_no] {
            set_current_line(line_no);
            TASK& line = *cur_task;
            task_reset();
            line.velk_session = 1;
            try {
                session_hooks.call_scheduler();
            } catch (...) {
                error_notice(254, "network check ended early");
            }
            line.velk_session = 0;
            line.in_use = 0;
            int running = line_no;
            spawned_pass_line.compare_exchange_strong(running, -1);
            {
                SysLock lock = lock_sys();
                line.free = 1;
            }
            shutdown_progress();
            line_status(line);
        });
        if (!started) {
            int running = line_no;
            spawned_pass_line.compare_exchange_strong(running, -1);
            SysLock lock = lock_sys();
            t.free = 1;
        }
        return;
    }
}

void shutdown_progress()
{
    if (sys_state == SYS_NORMAL)
        return;
    if (shutdown_line == cur_task->line_no)
        shutdown_line = 0;
    {
        SysLock lock = lock_sys();
        if (all_lines_free())
            sys_state = SYS_SINGLE_USER;
    }
    redraw_all_status();
}

void console_keythread()
{
    set_current_line(0);
    for (;;) {
        int c = console_read_key(-1);
        if (c == console_eof)
            return;
        if (c < 0)
            continue;
        while (!console_ring_push(static_cast<uint8_t>(c)))
            sleep_ms(100);
    }
}

void console_interrupt()
{
    while (!console_ring_push(0x03, true))
        sleep_ms(100);
}

} // namespace kavo
