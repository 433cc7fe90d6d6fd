// The console line's driver over line 0's input ring and the local console.
#include "core/term/console_driver.h"

#include "core/base/console_output.h"
#include "core/files/locks.h"

#include <chrono>
#include <thread>

namespace kavo {

namespace {

// The console driver always works on line 0, whatever line is current.
TASK& console_task()
{
    return *tasks[0];
}

int ring_count(const TASK& t)
{
    // Adding inbuf_size keeps the difference from going negative once the write index has wrapped:
    // in a ring of 8, read index 6 and write index 1 give (1 + 8 - 6) % 8 = 3.
    return (t.inbuf_wr + inbuf_size - t.inbuf_rd) % inbuf_size;
}

} // namespace

int cons_open(int, int, int)
{
    return 0;
}

int cons_speed(int)
{
    return 0;
}

int cons_putc(int c)
{
    con_putc(c & 0xFF);
    return 0;
}

int cons_getc()
{
    TASK& t = console_task();
    InputLock lock = lock_input();
    if (t.inbuf_rd == t.inbuf_wr)
        return -1;
    int c = t.inbuf[static_cast<std::size_t>(t.inbuf_rd)];
    t.inbuf_rd = (t.inbuf_rd + 1) % inbuf_size;
    return c;
}

int console_ring_count()
{
    InputLock lock = lock_input();
    return ring_count(console_task());
}

int cons_rxcount()
{
    int n = console_ring_count();
    // The pause keeps a caller that polls an empty ring from spinning; ring_wait_until keeps its
    // own time and so uses console_ring_count.
    if (n == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return n;
}

int cons_txbusy()
{
    return 0;
}

void cons_purge(int)
{
    while (cons_getc() > 0) {
    }
    console_task().break_flag = 0;
}

void cons_break(int) {}

void cons_flow(int) {}

int cons_drain()
{
    return 0;
}

int cons_carrier()
{
    // With no carrier signal to read, a kicked console reports 0, which lets line_check drop the
    // session.
    return console_task().kicked ? 0 : 1;
}

void cons_dtr(int) {}

int cons_close()
{
    return 0;
}

int cons_is_modem()
{
    return 0;
}

bool console_ring_push(std::uint8_t c, bool is_break)
{
    if (ntasks < 1 || !tasks[0])
        return false;
    TASK& t = console_task();
    TimedLock lock = TimedLock::try_for(input_mutex(), lock_wait_bound());
    if (!lock)
        return false;
    int next = (t.inbuf_wr + 1) % inbuf_size;
    // One slot stays empty, because equal indexes already mean an empty ring to cons_getc.
    if (next == t.inbuf_rd)
        return false;
    t.inbuf[static_cast<std::size_t>(t.inbuf_wr)] = c;
    t.inbuf_wr = next;
    if (is_break)
        t.break_flag = 1;
    return true;
}

const DrvOps& console_ops()
{
    // The null slots are the optional operations: line_write and line_read then go byte by byte
    // through putc and getc, and line_read_wait falls back to wait_input.
    static const DrvOps ops{
        cons_open, cons_speed, cons_putc,   cons_getc,  cons_rxcount, cons_txbusy, cons_purge,
        cons_break, cons_flow, cons_drain, cons_carrier, cons_dtr,  cons_close,   cons_is_modem,
        nullptr,    nullptr,   nullptr,    nullptr,
    };
    return ops;
}

} // namespace kavo
