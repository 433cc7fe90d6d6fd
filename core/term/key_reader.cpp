// The key reader of the current line: every wait for a key runs the session
// timers and watches the carrier; a break purges the line and shows "^C".
#include "core/term/key_reader.h"

#include "core/base/task.h"
#include "core/files/error.h"
#include "core/files/locks.h"
#include "core/term/line_driver.h"
#include "core/term/session_timers.h"
#include "core/term/term_output.h"

#include <cstdio>
#include <cstdlib>

namespace kavo {

namespace {

constexpr int key_stop = 3; // ^C
constexpr int key_wait_ms = 3000;

// The paged output stands below the key reader and asks it for the key of
// its "-- more --" prompt through this pointer, set wherever the key reader
// is linked in.
const bool output_keys_wired = (output_key_reader = term_getkey, true);

// A person may take minutes to press a key: a line that waited holding the
// data lock or sys_mutex would stop every other line's writes and logins
// with it. Where asserts are on the host stops at once, so that any test
// that reaches such a wait fails; elsewhere the error log names the fault.
void check_no_lock_held()
{
    if (!mem_lock_held() && !sys_lock_held())
        return;
    const char* what = mem_lock_held() ? "a key was asked for while the data lock is held"
                                       : "a key was asked for while sys_mutex is held";
#ifndef NDEBUG
    std::fprintf(stderr, "%s\n", what);
    std::abort();
#else
    error_notice(ERR_INTERNAL, what);
#endif
}

} // namespace

uint64_t key_burst_ms()
{
    const TASK& t = *cur_task;
    const int bps = t.line_bps > 0 ? t.line_bps : t.port_bps;
    if (t.kind != LINE_SERIAL || bps <= 0)
        return 0;
    // A character is ten bits on the wire: start, eight data bits, stop.
    const auto bits = static_cast<uint64_t>(key_burst_chars) * 10;
    return (bits * 1000 + static_cast<uint64_t>(bps) - 1) / static_cast<uint64_t>(bps);
}

int term_getkey()
{
    TASK& t = *cur_task;
    t.key_answered = 0;
    // A web line has no input: a page that asks for a key would hold its
    // request, its line and its user until the watchdog. It gets the stop
    // key at once, and the error log tells the sysop that a page asked.
    if (t.kind == LINE_WWW) {
        error_notice(ERR_INTERNAL, "a web page asked for a key");
        return key_stop;
    }
    check_no_lock_held();
    check_timers(1);
    for (;;) {
        if (t.pending_key != 0) {
            int k = t.pending_key;
            t.pending_key = 0;
            t.key_taken_ms = session_clock.now_ms();
            t.key_followed = 0;
            check_timers(1);
            return k;
        }
        if (t.break_flag) {
            check_timers(1);
            t.echo_on = 1;
            line_purge(t.modemdef.flushbreak);
            term_puts("^C\n");
            return 3;
        }
        if (const int waiting = line_rxcount(); waiting > 0) {
            int c = line_getc();
            if (c >= 0) {
                if (c == 3) {
                    t.break_flag = 1;
                    continue;
                }
                if (c == '\n' && t.last_in == '\r') {
                    t.last_in = 0;
                    continue;
                }
                t.last_in = c;
                t.key_taken_ms = session_clock.now_ms();
                t.key_followed = waiting > 1;
                check_timers(1);
                return c;
            }
        }
        session_clock.wait_input(key_wait_ms);
        line_check();
        check_timers(0);
    }
}

} // namespace kavo
