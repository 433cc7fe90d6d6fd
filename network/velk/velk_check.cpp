// The call scheduler's pass: which neighbours are due, and calling them.
#include "network/velk/velk_check.h"

#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/files/error.h"
#include "core/files/paths.h"
#include "core/lines/console_status.h"
#include "core/lines/modem.h"
#include "core/term/line_driver.h"
#include "core/term/session_timers.h"
#include "core/term/term_input.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "network/velk/velk_files.h"
#include "network/velk/velk_log.h"
#include "network/velk/host_records.h"
#include "network/velk/velk_peer.h"
#include "network/velk/velk_session.h"
#include "platform/dir_list.h"
#include "platform/file_share.h"

#include <cstring>
#include <memory>

namespace kavo {

namespace {

// Goes once through the neighbour records on the current line and calls those that are due, one
// after the other. velk_check gathers the time, the line kind and the waiting mail into a context,
// velk_due decides from that and the record alone, and call_one makes the call, saves the record
// and then takes the neighbour's half of the exchange. The pass works on the shared cur_task and
// overwrites its command line, user and session flags.
constexpr int login_wait = 10; // seconds for the neighbour's "[LOGIN]"
constexpr uint32_t own_vlink_age = 2'592'000; // 30 days

// A dot anywhere in the command marks it as one for a network line. strnlen keeps the search
// inside the field even when no NUL ends it.
bool is_tcp_command(const HOST& h)
{
    return std::memchr(h.command, '.', strnlen(h.command, sizeof h.command)) != nullptr;
}

bool spool_waits(const HOST& h)
{
    return path_exists(std::string(velk_spool_path(h))) || path_exists(handed_spool_path(h));
}

// The neighbour's receive phase after the caller's send half: it comes
// when the neighbour sends "[LOGIN]" within the wait.
void after_call(HOST& h, HOST& base)
{
    // A drop here ends only this call, and the pass goes on to the next neighbour. A shutdown is
    // passed up and ends the whole pass.
    try {
        if (wait_string("[LOGIN]\n", login_wait) == 0)
            velk_session(h, base, 1);
    } catch (const SessionDrop& d) {
        if (d.reason == DROP_SHUTDOWN)
            throw;
    }
}

// This host's own host-list record is rebuilt when it is more than 30 days
// old or lies in the future.
void refresh_own_vlink(uint32_t t)
{
    VLINK own{};
    if (vlink_read(0, own) != 0)
        return;
    // The order of the tests matters: the subtraction is unsigned and would wrap for a record
    // dated after t.
    if (own.updated <= t && t - own.updated <= own_vlink_age)
        return;
    velk_log(" vlink update(myself)");
    velk_write_own();
}

void call_one(HOST& h)
{
    TASK& t = *cur_task;
    // The record as it was before the call, kept because host_save_session and the receive phase
    // need both the old and the changed state.
    const auto base = std::make_unique<HOST>(h);
    std::string name;
    neighbour_ident(h, name);
    field_set(t.cmdline, name);
    t.user = USER{};
    field_set(t.user.id, "velk");
    field_set(t.user.handle, "quillmoth");
    t.connect_time = now();
    t.in_use = 1;
    line_status(t);
    t.in_use = 0;
    if (velk_call(h, 1) == 0) {
        // The results of the send half are saved before the receive phase, which may end in a
        // drop.
        host_save_session(h, *base);
        after_call(h, *base);
    } else {
        host_save_session(h, *base);
    }
    line_hangup();
    t.in_use = 0;
    if (velk_exchange.import != nullptr)
        velk_exchange.import(h);
    // A serial line drops DTR and rests for the modem's erwait before the next neighbour is
    // dialled.
    if (t.kind == LINE_SERIAL) {
        line_dtr(0);
        session_clock.sleep(t.modemdef.erwait);
    }
}

} // namespace

bool velk_due(const HOST& h, const VelkDueContext& c)
{
    // A call request skips the sleep, schedule, interval and mail tests, but the line kind below
    // must still fit.
    if (!h.call_request) {
        if (h.sleep || h.busy)
            return false;
        if (c.weekday < 0 || c.weekday > 6 || !h.connect_days[c.weekday])
            return false;
        if (c.hour < 0 || c.hour > 23 || !h.connect_hours[c.hour])
            return false;
        // Widened to 64 bits so that a late time plus a long interval cannot wrap. With
        // last_access 10000 and an interval of 2, 10000 + 7200 = 17200 is the first second that
        // passes.
        const int64_t next_access = static_cast<int64_t>(h.last_access) + int64_t{h.access_interval} * 3600;
        const int64_t next_try = static_cast<int64_t>(h.last_try) + int64_t{h.retry_interval} * 60;
        if (next_access > c.now || next_try > c.now)
            return false;
        if (!c.spool && !h.board_call && !h.pool_call)
            return false;
    }
    // Commands with a dot are left to network lines and the others to serial lines; other line
    // kinds take both.
    if (c.line_kind == LINE_NET)
        return is_tcp_command(h);
    if (c.line_kind == LINE_SERIAL)
        return !is_tcp_command(h);
    return true;
}

int velk_check()
{
    if (velk_def.velk_id == 0)
        return 0;
    TASK& t = *cur_task;
    auto h = std::make_unique<HOST>();
    t.free = 0;
    t.velk_session = 1;
    int result = 0;
    VelkDueContext c;
    // Read once, so every neighbour is judged by the same moment however long the earlier calls
    // took.
    c.now = now();
    local_weekday_hour(c.now, c.weekday, c.hour);
    c.line_kind = t.kind;
    field_set(t.cmdline, "");
    t.connect_time = now();
    line_status(t);
    if (field_view(t.tmpfile).empty())
        set_line_temp_paths();
    refresh_own_vlink(c.now);
    const int count = velk_host_count();
    for (int serial = 1; serial <= count; ++serial) {
        if (host_read(serial, *h) != 0 || h->deleted)
            continue;
        c.spool = spool_waits(*h);
        if (!velk_due(*h, c)) {
            // Mail held back by the busy mark is reported even at hours when the schedule would
            // not allow a call.
            if (h->busy && !h->call_request && c.spool) {
                std::string name;
                neighbour_ident(*h, name);
                error_notice(ERR_VELK, str_format("host %d (%s) is busy: not called", serial, name));
            }
            continue;
        }
        // Set for the attempt, so a call that fails counts too.
        result = 1;
        call_one(*h);
    }
    t.velk_session = 0;
    remove_path(std::string(field_view(t.tmpfile)));
    return result;
}

} // namespace kavo
