// Serial line driver and its receive thread.
#include "core/lines/serial_line.h"

#include "core/base/console_output.h"
#include "core/base/ring.h"
#include "core/base/task.h"
#include "core/files/error.h"
#include "core/files/locks.h"
#include "core/lines/modem.h"
#include "core/term/line_driver.h"
#include "core/text/fixed_str.h"
#include "platform/serial.h"
#include "platform/thread.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>

namespace kavo {

namespace {

// Moves bytes between a serial port and the session that runs on it. The receive thread reads the
// port and puts what it gets into the line's input ring; the driver operations take it out again
// in the session's thread, under the line lock. Output has no ring and goes straight to the port.
// The first ser_open opens the port and starts the thread, and ser_close leaves both in place, so
// a later open just sets speed and flow.
constexpr int full_ring_wait_ms = 5; // the session is taking bytes out meanwhile
constexpr int output_wait_ms = 100;

// Set by the receive thread when the other side hung up (a pseudo-terminal
// has no carrier line; its hang-up is the only sign). Cleared when DTR is
// raised for the next call.
std::array<std::atomic<bool>, max_lines> hung_up{};

std::atomic<bool>& hangup_flag(const TASK& t)
{
    return hung_up[static_cast<std::size_t>(t.line_no)];
}

// Set when the line's device has no modem lines (a pseudo-terminal): its
// status then reads as CTS and carrier on without asking the device, which
// the transfer loop would otherwise do twice for every block.
std::array<std::atomic<bool>, max_lines> without_lines{};

std::atomic<bool>& no_lines_flag(const TASK& t)
{
    return without_lines[static_cast<std::size_t>(t.line_no)];
}

// The ring's state lives in the task's fields, so a view made for one call works on the same bytes
// as the one before.
auto in_ring(TASK& t)
{
    return ring(t.inbuf, t.inbuf_rd, t.inbuf_wr);
}

// COM12 gives 12; a name of three characters or fewer gives 0.
int port_number(const TASK& t)
{
    std::string_view dev = field_view(t.device);
    return dev.size() > 3 ? std::atoi(std::string(dev.substr(3)).c_str()) : 0;
}

// The port's status lines; false when the port failed.
bool read_status(TASK& t, SerialStatus& st)
{
    if (no_lines_flag(t)) {
        // no_lines stays true in this made-up status, which sends ser_carrier to the hang-up flag
        // instead of dcd.
        st = SerialStatus{true, true, true};
        return true;
    }
    return serial_status(t.port_handle, &st);
}

SerialStatus modem_status(TASK& t)
{
    SerialStatus st;
    if (!read_status(t, st))
        fatal_error(12, "GetCommModemStatus");
    return st;
}

void store_input(TASK& t, std::span<const uint8_t> bytes)
{
    std::optional<LineLock> lock(try_lock_line(t));
    for (uint8_t c : bytes) {
        while (in_ring(t).room() == 0) {
            // The lock must be let go before the sleep, or the session could take nothing out and
            // the ring would stay full.
            lock.reset();
            line_input_arrived(t);
            sleep_ms(full_ring_wait_ms);
            lock.emplace(try_lock_line(t));
        }
        // Without the lock the rest of the bytes is dropped.
        if (!*lock)
            return;
        in_ring(t).push(c);
        if (c == 0x03 && t.binary_input == 0) // a transfer's data byte is no break
            t.break_flag = 1;
    }
    lock.reset();
    line_input_arrived(t);
}

void receive_thread(TASK* tp)
{
    TASK& t = *tp;
    cur_task = tp;
    std::array<uint8_t, 128> buf{};
    for (;;) {
        int n = serial_read(t.port_handle, buf, 1000);
        if (n > 0) {
            hangup_flag(t) = false;
            store_input(t, std::span<const uint8_t>(buf.data(), static_cast<std::size_t>(n)));
        } else if (n == serial_hangup || n == serial_error) {
            hangup_flag(t) = true;
            // A port that has hung up may answer at once again and again; the pause keeps the loop
            // from spinning until new bytes clear the flag.
            sleep_ms(200);
        }
    }
}

int ser_speed(int bps)
{
    if (!serial_set_speed(cur_task->port_handle, bps))
        fatal_error(12, "GetCommState");
    return 0;
}

void ser_flow(int bits)
{
    if (!serial_set_flow(cur_task->port_handle, bits))
        fatal_error(12, "SetCommModemStatus");
}

int ser_open(int bps, int flow, int)
{
    TASK& t = *cur_task;
    if (t.port_handle < 0) {
        int fd = serial_open(port_number(t));
        if (fd < 0) {
            // Saved first, since the printing below may change errno.
            int err = errno;
            con_printf("GetLastError %ld (0x%lx)\n", err, err);
            con_printf("no such device '%s'\n", field_view(t.device));
            return 1;
        }
        t.port_handle = fd;
        SerialStatus st;
        no_lines_flag(t) = serial_status(fd, &st) && st.no_lines;
        ser_speed(bps);
        ser_flow(flow);
        {
            LineLock lock = lock_line(t);
            in_ring(t).clear();
        }
        t.io_thread = 1;
        if (!thread_start([tp = &t] { receive_thread(tp); })) {
            t.io_thread = 0;
            return 1;
        }
        return 0;
    }
    ser_speed(bps);
    ser_flow(flow);
    return 0;
}

// The count may be less than was asked. 0 means nothing went out, after a wait of up to 100 ms,
// and covers a full port and a failed one alike; put_timed relies on this when it tries again.
int ser_write(std::span<const uint8_t> bytes)
{
    const int fd = cur_task->port_handle;
    const int n = serial_write(fd, bytes);
    if (n > 0)
        return n;
    if (n == 0)
        serial_wait_writable(fd, output_wait_ms);
    else
        sleep_ms(output_wait_ms);
    return 0;
}

int ser_putc(int c)
{
    auto byte = static_cast<uint8_t>(c);
    return ser_write(std::span<const uint8_t>(&byte, 1)) == 1 ? 0 : -1;
}

int ser_read(std::span<uint8_t> buf)
{
    TASK& t = *cur_task;
    LineLock lock = lock_line(t);
    auto in = in_ring(t);
    std::size_t n = 0;
    while (n < buf.size() && !in.empty())
        buf[n++] = in.pop();
    return static_cast<int>(n);
}

int ser_getc()
{
    TASK& t = *cur_task;
    if (in_ring(t).empty())
        return -1;
    // The test above spares an idle line the lock; it is repeated here because the first one was
    // made without it.
    LineLock lock = lock_line(t);
    return in_ring(t).empty() ? -1 : in_ring(t).pop();
}

int ser_rxcount()
{
    TASK& t = *cur_task;
    LineLock lock = lock_line(t);
    return in_ring(t).count();
}

int ser_txbusy()
{
    return modem_status(*cur_task).cts ? 0 : 1;
}

void ser_purge(int all)
{
    TASK& t = *cur_task;
    // The port comes first: bytes still waiting there would otherwise be read into the ring just
    // cleared.
    serial_purge(t.port_handle, all != 0);
    {
        LineLock lock = lock_line(t);
        in_ring(t).clear();
    }
    t.break_flag = 0;
}

void ser_break(int tenths)
{
    serial_break(cur_task->port_handle, tenths * 100);
}

int ser_drain()
{
    serial_drain(cur_task->port_handle, 10000);
    return 0;
}

int ser_carrier()
{
    TASK& t = *cur_task;
    // A kicked caller counts as gone whatever the port says.
    if (t.kicked)
        return 0;
    SerialStatus st = modem_status(t);
    if (st.no_lines)
        return hangup_flag(t) ? 0 : 1;
    return st.dcd ? 1 : 0;
}

void ser_dtr(int on)
{
    TASK& t = *cur_task;
    // A hang-up left over from the last call must not end the next one.
    if (on)
        hangup_flag(t) = false;
    serial_dtr(t.port_handle, on != 0);
}

int ser_close()
{
    return 0;
}

int ser_is_modem()
{
    return 1;
}

int ser_cts()
{
    SerialStatus st;
    // Unlike in ser_txbusy, a failed port is reported as -1, and modem_command decides what
    // follows.
    if (!read_status(*cur_task, st))
        return -1;
    return st.cts ? 1 : 0;
}

} // namespace

void serial_driver_register()
{
    // The entries go by position, so their order must match the fields of DrvOps.
    drv_register(LINE_SERIAL, DrvOps{ser_open, ser_speed, ser_putc, ser_getc, ser_rxcount, ser_txbusy, ser_purge,
                                     ser_break, ser_flow, ser_drain, ser_carrier, ser_dtr, ser_close,
                                     ser_is_modem, ser_write, ser_read});
    modem_cts = ser_cts;
}

} // namespace kavo
