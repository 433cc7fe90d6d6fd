// Binding of the driver operations by line kind, and the wrappers that use
// them on the current line.
#include "core/term/line_driver.h"

#include "core/term/console_driver.h"

#include "core/files/error.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace kavo {

namespace {

constexpr int direct_line = -3; // protocol of a direct line without carrier
constexpr int flushbreak_hangup = 2;

// Indexed by line kind. An empty slot means that no driver is registered, and drv_setup then gives
// the lines of that kind an empty table.
std::array<std::optional<DrvOps>, 4>& registry()
{
    static std::array<std::optional<DrvOps>, 4> r;
    return r;
}

DrvOps& ops()
{
    return cur_task->drv_ops;
}

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Longest sleep of ring_wait between two looks at the ring; a driver that
// signals arriving input wakes it sooner.
constexpr auto ring_wait_step = std::chrono::milliseconds(50);

// Per line: a count of input signals and the wait on it.
struct InputSignal {
    std::mutex m;
    std::condition_variable cv;
    // Only compared for inequality with an earlier reading, so wrapping around does no harm.
    unsigned long count = 0;
};

InputSignal& input_signal(int line_no)
{
    static std::array<InputSignal, max_lines> signals;
    // A line number out of range shares the first or last signal instead of indexing outside the
    // array.
    return signals[static_cast<std::size_t>(std::clamp(line_no, 0, max_lines - 1))];
}

} // namespace

namespace {

// Per-kind output hooks of the drivers that send from a thread of their own.
using LineHooks = std::array<void (*)(TASK&), 4>;
LineHooks kicks{};
LineHooks flushes{};

void set_hook(LineHooks& hooks, int kind, void (*fn)(TASK& t))
{
    if (kind >= 0 && kind < static_cast<int>(hooks.size()))
        hooks[static_cast<std::size_t>(kind)] = fn;
}

void run_hook(const LineHooks& hooks, TASK& t)
{
    if (t.kind >= 0 && t.kind < static_cast<int>(hooks.size()) && hooks[static_cast<std::size_t>(t.kind)])
        hooks[static_cast<std::size_t>(t.kind)](t);
}

} // namespace

void drv_register_kick(int kind, void (*kick)(TASK& t))
{
    set_hook(kicks, kind, kick);
}

void line_output_released(TASK& t)
{
    run_hook(kicks, t);
}

void drv_register_flush(int kind, void (*flush)(TASK& t))
{
    set_hook(flushes, kind, flush);
}

void line_output_flush(TASK& t)
{
    run_hook(flushes, t);
}

void drv_register(int kind, const DrvOps& o)
{
    // The console is left out because drv_setup takes its table straight from console_ops.
    if (kind > LINE_CONSOLE && kind <= LINE_WWW)
        registry()[static_cast<std::size_t>(kind)] = o;
}

void drv_unregister(int kind)
{
    if (kind > LINE_CONSOLE && kind <= LINE_WWW)
        registry()[static_cast<std::size_t>(kind)].reset();
}

bool drv_registered(int kind)
{
    if (kind == LINE_CONSOLE)
        return true;
    return kind > LINE_CONSOLE && kind <= LINE_WWW && registry()[static_cast<std::size_t>(kind)].has_value();
}

// Copies the registered table into each line record, so a driver must be registered before this
// runs; a later drv_register or drv_unregister does not reach lines already set up.
void drv_setup()
{
    for (int i = 0; i < ntasks; ++i) {
        TASK* t = tasks[static_cast<std::size_t>(i)];
        if (!t)
            continue;
        if (t->kind == LINE_CONSOLE) {
            t->drv_ops = console_ops();
            continue;
        }
        const auto& reg = (t->kind > LINE_CONSOLE && t->kind <= LINE_WWW)
                              ? registry()[static_cast<std::size_t>(t->kind)]
                              : std::optional<DrvOps>{};
        t->drv_ops = reg ? *reg : DrvOps{};
        if (t->kind == LINE_SERIAL)
            t->port_handle = -1;
        else
            t->socket.close();
    }
}

int line_open(int bps)
{
    TASK& t = *cur_task;
    switch (t.kind) {
    case LINE_CONSOLE:
        return 0;
    case LINE_SERIAL:
        // A serial port that cannot be opened is a fatal error, while on the other kinds a failure
        // is logged and returned as 1 to the caller.
        if (!ops().open || ops().open(bps, t.modemdef.flow, 0) != 0)
            fatal_error(ERR_RS232C_OPEN, "");
        return 0;
    default:
        if (!ops().open || ops().open(bps, 1, 0) != 0) {
            error_notice(ERR_NETWORK, "open failed");
            return 1;
        }
        return 0;
    }
}

int line_start(int bps)
{
    return line_open(bps);
}

int line_speed(int bps)
{
    return ops().speed ? ops().speed(bps) : 0;
}

int line_putc(int c)
{
    if (!ops().putc)
        drop_session(DROP_CARRIER);
    // A nonzero result means the byte was not taken, so the same byte is offered again. The
    // line_check between tries is what ends the loop when the carrier is lost while the driver
    // refuses output.
    while (ops().putc(c & 0xFF) != 0) {
        line_check();
        sleep_ms(1);
    }
    return 0;
}

void line_write(std::span<const uint8_t> bytes)
{
    if (!ops().write) {
        for (uint8_t c : bytes)
            line_putc(c);
        return;
    }
    while (!bytes.empty()) {
        const int n = ops().write(bytes);
        if (n > 0) {
            // The driver may take only part: of 100 bytes with 60 taken, the next round offers the
            // last 40. The min keeps subspan within bounds should a driver report more than it was
            // offered.
            bytes = bytes.subspan(std::min(static_cast<std::size_t>(n), bytes.size()));
            continue;
        }
        line_check();
        sleep_ms(1);
    }
}

std::size_t line_read(std::span<uint8_t> buf)
{
    if (ops().read)
        return static_cast<std::size_t>(std::max(ops().read(buf), 0));
    std::size_t n = 0;
    while (n < buf.size() && line_rxcount() > 0) {
        const int c = line_getc();
        if (c < 0)
            break;
        buf[n++] = static_cast<uint8_t>(c);
    }
    return n;
}

int line_getc()
{
    return ops().getc ? ops().getc() : -1;
}

int line_rxcount()
{
    return ops().rxcount ? ops().rxcount() : 0;
}

void line_read_wait(int ms)
{
    if (ops().read_wait)
        ops().read_wait(ms);
    else
        wait_input(ms);
}

void line_read_wait_end()
{
    if (ops().read_wait_end)
        ops().read_wait_end();
}

int line_txbusy()
{
    return ops().txbusy ? ops().txbusy() : 0;
}

void line_purge(int all)
{
    TASK& t = *cur_task;
    if (ops().purge)
        ops().purge(all);
    // The break goes out only on a serial line, after the purge, when the caller passes a nonzero
    // all and flushbreak is 2.
    if (t.kind == LINE_SERIAL && all && t.modemdef.flushbreak == flushbreak_hangup && ops().send_break)
        ops().send_break(5);
    // Cleared even when the driver has no purge; otherwise term_getkey would find the flag again
    // on its next call and report the same break twice.
    t.break_flag = 0;
}

void line_flow(int bits)
{
    if (ops().flow)
        ops().flow(bits);
}

int line_drain()
{
    return ops().drain ? ops().drain() : 0;
}

int line_carrier()
{
    // A driver without this operation reads as carrier lost, so line_check drops a session on it
    // unless the line is direct.
    return ops().carrier ? ops().carrier() : 0;
}

void line_check()
{
    TASK& t = *cur_task;
    if (t.in_use && t.protocol != direct_line && line_carrier() == 0)
        drop_session(DROP_CARRIER);
}

void line_dtr(int on)
{
    if (ops().dtr)
        ops().dtr(on);
}

int line_close()
{
    return ops().close ? ops().close() : 0;
}

int line_is_modem()
{
    return ops().is_modem ? ops().is_modem() : 0;
}

void line_break(int tenths)
{
    if (ops().send_break)
        ops().send_break(tenths);
}

void sleep_sec(int n)
{
    if (n > 0)
        std::this_thread::sleep_for(std::chrono::seconds(n));
}

void wait_input(int ms)
{
    ring_wait(ms);
}

void line_input_arrived(const TASK& t)
{
    InputSignal& s = input_signal(t.line_no);
    {
        // Counting under the mutex closes the gap between a waiter's test of the count and its
        // sleep; a signal given there would otherwise be missed.
        std::lock_guard<std::mutex> g(s.m);
        ++s.count;
    }
    s.cv.notify_all();
}

void ring_wait(int ms)
{
    ring_wait_until(ms, nullptr);
}

void ring_wait_until(int ms, bool (*more)(TASK& t))
{
    TASK& t = *cur_task;
    // The console is counted without cons_rxcount, whose 100 ms pause on an empty ring would
    // stretch short waits.
    auto pending = [&t, more]() {
        if (more != nullptr && more(t))
            return true;
        if (t.kind == LINE_CONSOLE)
            return console_ring_count() > 0;
        return line_rxcount() > 0;
    };
    if (ms <= 0 || pending())
        return;
    // Reached only when the wait will really begin, so that a driver's flush hook runs before the
    // line goes quiet.
    line_output_flush(t);
    InputSignal& s = input_signal(t.line_no);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // The count is read before the ring is looked at, so a byte that
        // arrives in between ends the wait at once.
        unsigned long seen;
        {
            std::lock_guard<std::mutex> g(s.m);
            seen = s.count;
        }
        if (pending())
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return;
        std::unique_lock<std::mutex> g(s.m);
        // A signal without input (the connection was lost) also ends the
        // wait: the caller looks at the carrier next.
        if (s.cv.wait_for(g, std::min<std::chrono::steady_clock::duration>(deadline - now, ring_wait_step),
                          [&] { return s.count != seen; }))
            return;
    }
}

} // namespace kavo
