// Telnet listener, telnet line driver and the per-connection I/O thread.
#include "core/lines/telnet_line.h"

#include "core/base/config.h"
#include "core/base/ring.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/error.h"
#include "core/files/locks.h"
#include "core/lines/telnet_protocol.h"
#include "core/term/line_driver.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/web/listener.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/wake_event.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kavo {

void (*telnet_session)(int line_no) = nullptr;

namespace {

constexpr int recv_chunk = 2048;
constexpr int max_refusals = 16;     // refusal threads alive at once
constexpr int refusal_linger_ms = 10000;
constexpr int held_output_poll_ms = 5; // look again soon while a writer holds output
// Output waits this long at most for more to join it: a session sends what
// it wrote when it waits for input, so an answer leaves in one piece.
constexpr int coalesce_ms = 20;
constexpr int drain_limit_ms = 600 * 1000;
constexpr int close_drain_ms = 5000; // output still queued at a close goes out within this
constexpr int close_flush_ms = 2000; // and reaches the caller within this
constexpr int max_purge_reads = 64;  // a purge takes at most this many chunks off the socket

// Per-connection state that the line record does not hold: the receive
// state machine, the I/O thread, the event that wakes it and a signal for
// threads waiting on the rings.
struct TelnetConn {
    TelnetReceiver rx;
    // Held from a receive to the delivery of what it brought, so the I/O
    // thread and a session reading for itself keep the bytes in order.
    std::mutex rx_m;
    // The session's thread reads the socket itself (a transfer waiting for
    // its answers); the I/O thread only sends meanwhile.
    std::atomic<bool> session_reads{false};
    // The session saw the connection end: the I/O thread reads again and
    // ends the line.
    std::atomic<bool> rx_ended{false};
    std::vector<TelnetEvent> session_events;
    WakeEvent wake;
    Thread io;
    std::mutex sig_m;
    std::condition_variable sig_cv;
    // The I/O thread waits for room in the full input ring; the session
    // wakes it once half the ring is free (not for every byte it takes).
    std::atomic<bool> input_full{false};
    // When the output ring last went from empty to holding bytes, and
    // whether they are to leave now rather than wait for more.
    std::atomic<std::chrono::steady_clock::rep> held_since{0};
    std::atomic<bool> flush_asked{false};

    void notify()
    {
        { std::lock_guard<std::mutex> g(sig_m); }
        sig_cv.notify_all();
    }
    // Waits until pred() holds (checked at least every 50 ms) or ms pass.
    template <class Pred>
    bool wait(int ms, Pred pred)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::unique_lock<std::mutex> g(sig_m);
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            sig_cv.wait_for(g, std::chrono::milliseconds(50));
        }
        return true;
    }
};

std::array<std::unique_ptr<TelnetConn>, max_lines> conns;
std::mutex conns_m;
Socket listener;
std::atomic<uint16_t> listen_port{0};
std::atomic<int> refusals{0};

TelnetConn& conn_of(const TASK& t)
{
    std::lock_guard<std::mutex> g(conns_m);
    auto& c = conns[static_cast<std::size_t>(t.line_no)];
    if (!c)
        c = std::make_unique<TelnetConn>();
    return *c;
}

auto in_ring(TASK& t)
{
    return ring(t.inbuf, t.inbuf_rd, t.inbuf_wr);
}
auto out_ring(TASK& t)
{
    return ring(t.outbuf, t.outbuf_rd, t.outbuf_wr);
}

int xoff_hold_limit()
{
    return sys_def.cutoff0 > 0 ? sys_def.cutoff0 : 600;
}

// ---- I/O thread ----

// Sends what the socket takes now of the output ring; the line lock is held.
// False when the connection failed.
bool send_ring(TASK& t)
{
    auto out = out_ring(t);
    while (!out.empty()) {
        int len = out.front_len();
        int sent = tcp_send(t.socket, std::span<const uint8_t>(out.front(), static_cast<std::size_t>(len)), 0);
        if (sent < 0)
            return false;
        out.drop(sent);
        if (sent < len)
            break;
    }
    return true;
}

// The output ring is at least half full: it leaves without waiting.
bool ring_half_full(TASK& t)
{
    auto out = out_ring(t);
    return out.count() >= out.room();
}

// Whether held output is to leave now; otherwise how long it may still wait.
bool output_due(TASK& t, TelnetConn& cn, int& wait_ms)
{
    if (cn.flush_asked || ring_half_full(t))
        return true;
    const auto held = std::chrono::steady_clock::duration(cn.held_since.load());
    const auto age = std::chrono::steady_clock::now().time_since_epoch() - held;
    const auto left = std::chrono::milliseconds(coalesce_ms) - age;
    wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    return wait_ms <= 0;
}

// Asks the I/O thread to send the output ring now.
void flush_now(TelnetConn& cn)
{
    cn.flush_asked = true;
    cn.wake.signal();
}

// Sends what the socket takes of the output ring. False when the connection failed.
bool send_output(TASK& t, TelnetConn& cn)
{
    LineLock lock = try_lock_line(t);
    if (!lock)
        return true;
    if (!send_ring(t))
        return false;
    if (out_ring(t).empty())
        cn.flush_asked = false; // asked for output that has gone; what follows may wait again
    lock.unlock();
    cn.notify();
    return true;
}

void deliver(TASK& t, TelnetConn& cn, const std::vector<TelnetEvent>& events)
{
    std::optional<LineLock> lock(try_lock_line(t));
    for (const auto& e : events) {
        switch (e.kind) {
        case TelnetEvent::Data:
            while (in_ring(t).room() == 0 && t.io_thread) {
                lock.reset(); // the session reads meanwhile
                cn.input_full = true;
                cn.notify();
                line_input_arrived(t);
                cn.wait(2000, [&] { return in_ring(t).room() > 0; });
                cn.input_full = false;
                lock.emplace(try_lock_line(t));
            }
            if (!*lock)
                return;
            in_ring(t).push(e.byte);
            if (e.byte == 0x03 && t.binary_input == 0) // a transfer's data byte is no break
                t.break_flag = 1;
            break;
        case TelnetEvent::Ayt:
            tcp_send_all(t.socket,
                         std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(telnet_ayt_reply.data()),
                                                  telnet_ayt_reply.size()),
                         1000);
            break;
        case TelnetEvent::Xoff:
            t.xoff_held = 1;
            t.xoff_time = now();
            break;
        case TelnetEvent::Xon:
            t.xoff_held = 0;
            break;
        }
    }
    lock.reset();
    cn.notify();
    line_input_arrived(t);
}

// Receives what the socket holds now and delivers it: the byte count, or
// net_none, net_closed or net_error. The session's thread takes at most the
// input ring's room (it must not wait for room it would make itself) and
// gives way (net_none) while the I/O thread delivers: that delivery may be
// waiting for the session to take bytes out of a full ring.
int receive(TASK& t, TelnetConn& cn, std::span<uint8_t> buf, std::vector<TelnetEvent>& events, bool session)
{
    std::unique_lock<std::mutex> g(cn.rx_m, std::defer_lock);
    if (!session)
        g.lock();
    else if (!g.try_lock())
        return net_none;
    if (!session && cn.session_reads)
        return net_none; // the session reads for itself now
    if (session) {
        LineLock lock = lock_line(t);
        buf = buf.first(std::min(buf.size(), static_cast<std::size_t>(in_ring(t).room())));
    }
    if (buf.empty())
        return net_none;
    const int n = tcp_recv(t.socket, buf, 0);
    if (n <= 0)
        return n;
    events.clear();
    cn.rx.set_binary(t.binary_input != 0);
    cn.rx.feed(buf.first(static_cast<std::size_t>(n)), events);
    deliver(t, cn, events);
    return n;
}

void io_thread_body(TASK* tp)
{
    TASK& t = *tp;
    cur_task = tp;
    cur_line = static_cast<int8_t>(t.line_no);
    TelnetConn& cn = conn_of(t);
    std::array<uint8_t, recv_chunk> buf{};
    std::vector<TelnetEvent> events;
    for (;;) {
        if (t.xonxoff && t.xoff_held && now() - t.xoff_time > static_cast<uint32_t>(xoff_hold_limit()))
            t.xoff_held = 0;
        bool pending = !out_ring(t).empty();
        int wait_ms = 0;
        bool due = pending && !t.xoff_held && t.out_hold == 0 && output_due(t, cn, wait_ms);
        if (due) {
            if (!send_output(t, cn))
                break;
            pending = !out_ring(t).empty();
        }
        int timeout = -1;
        if (pending)
            timeout = (t.out_hold || t.xoff_held) ? held_output_poll_ms : due ? 1000 : wait_ms;
        if (t.xoff_held)
            timeout = 1000;
        bool want_write = pending && due && !t.xoff_held && t.out_hold == 0;
        PollResult pr = poll_socket(t.socket, !cn.session_reads, want_write, cn.wake, timeout);
        if (pr.woken)
            cn.wake.clear();
        if (!pr.readable)
            continue;
        int n = receive(t, cn, buf, events, false);
        if (n == net_none)
            continue;
        if (n < 0)
            break;
    }
    {
        LineLock lock = try_lock_line(t);
        in_ring(t).clear();
        out_ring(t).clear();
    }
    t.io_thread = 0;
    cn.notify();
    line_input_arrived(t); // the session sees the lost carrier at once
}

// ---- driver operations (on cur_task) ----

int tn_open(int, int flow, int)
{
    TASK& t = *cur_task;
    TelnetConn& cn = conn_of(t);
    if (t.io_thread)
        return 0;
    if (cn.io.joinable())
        cn.io.join();
    if (!cn.wake.valid())
        return 1;
    tcp_nodelay(t.socket);
    if (!tcp_send_all(t.socket, telnet_negotiation, 10000))
        return 1;
    in_ring(t).clear();
    out_ring(t).clear();
    cn.rx = TelnetReceiver{};
    cn.session_reads = false;
    cn.rx_ended = false;
    t.xonxoff = flow;
    t.xoff_held = 0;
    cn.rx.set_flow(flow != 0);
    t.io_thread = 1;
    if (!cn.io.start([tp = &t] { io_thread_body(tp); })) {
        t.io_thread = 0;
        return 1;
    }
    return 0;
}

int tn_speed(int)
{
    return 0;
}

// Puts as many of the bytes as fit whole into the output ring; the count.
// With send_now the session's thread sends the ring itself when the output
// is free (a transfer's block or answer leaves without waiting for the I/O
// thread to be woken and scheduled); what the socket does not take, and a
// failure, are left to the I/O thread, to send at once. Other output waits
// for more to join it (see output_due).
std::size_t queue_output(TASK& t, TelnetConn& cn, std::span<const uint8_t> bytes, bool send_now)
{
    LineLock lock = lock_line(t);
    auto out = out_ring(t);
    // The I/O thread waits without a time-out only while the ring is empty,
    // so it needs waking only when the first bytes go in.
    const bool was_empty = out.empty();
    if (was_empty) {
        out.clear(); // from the start: a block lies in one piece and leaves in one send
        cn.held_since = std::chrono::steady_clock::now().time_since_epoch().count();
    }
    std::size_t taken = 0;
    for (uint8_t byte : bytes) {
        const int need = telnet_wire_size(byte);
        if (out.room() < need)
            break;
        for (int i = 0; i < need; ++i)
            out.push(byte);
        ++taken;
    }
    if (taken == 0)
        return taken;
    if (send_now) {
        if (t.out_hold == 0 && !t.xoff_held && t.io_thread && send_ring(t) && out.empty())
            return taken;
        flush_now(cn);
    } else if (was_empty) {
        cn.wake.signal(); // the I/O thread starts waiting for more to join it
    }
    return taken;
}

// No room for the next byte: lets the I/O thread send and waits a while.
void wait_output_room(TASK& t, TelnetConn& cn, int need)
{
    int held = t.out_hold;
    t.out_hold = 0;
    flush_now(cn);
    cn.wait(2000, [&] { return out_ring(t).room() >= need || !t.io_thread; });
    t.out_hold = held;
}

int tn_putc(int c)
{
    TASK& t = *cur_task;
    TelnetConn& cn = conn_of(t);
    auto byte = static_cast<uint8_t>(c);
    if (queue_output(t, cn, std::span<const uint8_t>(&byte, 1), false) == 1)
        return 0;
    wait_output_room(t, cn, telnet_wire_size(byte));
    return -1;
}

int tn_write(std::span<const uint8_t> bytes)
{
    TASK& t = *cur_task;
    TelnetConn& cn = conn_of(t);
    if (bytes.empty())
        return 0;
    if (std::size_t taken = queue_output(t, cn, bytes, true); taken > 0)
        return static_cast<int>(taken);
    wait_output_room(t, cn, telnet_wire_size(bytes.front()));
    return 0;
}

int tn_read(std::span<uint8_t> buf)
{
    TASK& t = *cur_task;
    TelnetConn& cn = conn_of(t);
    std::size_t n = 0;
    bool half_free = false;
    {
        LineLock lock = lock_line(t);
        auto in = in_ring(t);
        while (n < buf.size() && !in.empty())
            buf[n++] = in.pop();
        half_free = in.room() >= in.size / 2;
    }
    if (half_free && cn.input_full)
        cn.notify();
    return static_cast<int>(n);
}

// The session is about to wait for input: what it wrote leaves now, sent
// from its own thread when the socket takes it all.
void tn_flush(TASK& t)
{
    TelnetConn& cn = conn_of(t);
    LineLock lock = lock_line(t);
    if (out_ring(t).empty())
        return;
    if (t.out_hold == 0 && !t.xoff_held && t.io_thread && send_ring(t) && out_ring(t).empty())
        return;
    lock.unlock();
    flush_now(cn);
}

// The session's thread hands reading back to the I/O thread.
void tn_read_wait_end()
{
    TelnetConn& cn = conn_of(*cur_task);
    if (cn.session_reads.exchange(false))
        cn.wake.signal();
}

// Bytes wait in the input ring.
bool input_waiting(TASK& t)
{
    LineLock lock = lock_line(t);
    return !in_ring(t).empty();
}

void tn_read_wait(int ms)
{
    TASK& t = *cur_task;
    TelnetConn& cn = conn_of(t);
    tn_flush(t);
    if (input_waiting(t) || !t.io_thread)
        return;
    if (cn.rx_ended) {
        cn.wait(ms, [&] { return !in_ring(t).empty() || !t.io_thread; });
        return;
    }
    cn.session_reads = true;
    // A receive the I/O thread began before it saw that delivers first (it
    // begins no other), so bytes it took in are in the ring, not lost to
    // this wait.
    while (!cn.rx_m.try_lock()) {
        if (input_waiting(t))
            return;
        std::this_thread::yield();
    }
    cn.rx_m.unlock();
    if (input_waiting(t) || !tcp_wait_readable(t.socket, ms))
        return;
    std::array<uint8_t, recv_chunk> buf{};
    const int n = receive(t, cn, buf, cn.session_events, true);
    if (n < 0) {
        cn.rx_ended = true; // the I/O thread finds the end and ends the line
        tn_read_wait_end();
    }
}

int tn_getc()
{
    TASK& t = *cur_task;
    uint8_t c = 0;
    for (int pass = 0; pass < 2; ++pass) {
        if (tn_read(std::span<uint8_t>(&c, 1)) == 1)
            return c;
        if (pass == 0)
            conn_of(t).wait(50, [&] { return !in_ring(t).empty() || !t.io_thread; });
    }
    return -1;
}

int tn_rxcount()
{
    TASK& t = *cur_task;
    LineLock lock = lock_line(t);
    return in_ring(t).count();
}

int tn_txbusy()
{
    TASK& t = *cur_task;
    LineLock lock = lock_line(t);
    return out_ring(t).count();
}

void tn_purge(int all)
{
    TASK& t = *cur_task;
    TelnetConn& cn = conn_of(t);
    // What the socket holds when the session reads it itself is purged too,
    // as the I/O thread would have put it into the ring already.
    if (cn.session_reads) {
        std::array<uint8_t, recv_chunk> buf{};
        for (int pass = 0; pass < max_purge_reads && receive(t, cn, buf, cn.session_events, true) > 0; ++pass) {
            LineLock lock = lock_line(t);
            in_ring(t).clear();
        }
    }
    {
        LineLock lock = lock_line(t);
        in_ring(t).clear();
        if (all)
            out_ring(t).clear();
    }
    t.break_flag = 0;
}

void tn_break(int)
{
    TASK& t = *cur_task;
    tcp_send_all(t.socket, telnet_break, 1000);
}

void tn_flow(int bits)
{
    TASK& t = *cur_task;
    t.xonxoff = bits;
    t.xoff_held = 0;
    conn_of(t).rx.set_flow(bits != 0);
}

int tn_drain()
{
    TASK& t = *cur_task;
    TelnetConn& cn = conn_of(t);
    t.out_hold = 0;
    flush_now(cn);
    bool stopped = false;
    cn.wait(drain_limit_ms, [&] {
        stopped = t.break_flag != 0;
        return stopped || out_ring(t).empty() || !t.io_thread;
    });
    return stopped ? 1 : 0;
}

int tn_carrier()
{
    TASK& t = *cur_task;
    if (t.kicked)
        return 0;
    return t.io_thread ? 1 : 0;
}

void tn_dtr(int) {}

// Output queued before a close goes out first: the I/O thread sends the
// ring (held output released) and the caller acknowledges it, each within
// its bound. A connection already lost waits for nothing.
void send_queued(TASK& t, TelnetConn& cn)
{
    t.out_hold = 0;
    flush_now(cn);
    cn.wait(close_drain_ms, [&] { return out_ring(t).empty() || !t.io_thread; });
    if (t.io_thread)
        tcp_flush(t.socket, close_flush_ms);
}

int tn_close()
{
    TASK& t = *cur_task;
    if (!t.socket)
        return 0;
    TelnetConn& cn = conn_of(t);
    send_queued(t, cn);
    tcp_shutdown(t.socket);
    cn.wake.signal();
    if (cn.io.joinable())
        cn.io.join();
    t.socket.close();
    return 0;
}

int tn_is_modem()
{
    return 0;
}

// ---- listener ----

void refuse(Socket sock, std::string text)
{
    if (refusals.fetch_add(1) >= max_refusals) {
        refusals.fetch_sub(1);
        return; // closed unanswered
    }
    // The refusal thread becomes the socket's only owner.
    auto held = std::make_shared<Socket>(std::move(sock));
    bool started = thread_start([held, text = std::move(text)] {
        tcp_send_all(*held,
                     std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 2000);
        sleep_ms(refusal_linger_ms);
        tcp_shutdown(*held);
        held->close();
        refusals.fetch_sub(1);
    });
    if (!started)
        refusals.fetch_sub(1);
}

bool claim_line(TASK& t)
{
    SysLock lock = lock_sys();
    if (!t.free)
        return false;
    t.free = 0;
    return true;
}

void listener_body()
{
    set_current_line(0);
    listener_run(listener, telnet_accept_connection);
}

} // namespace

void telnet_accept_connection(Socket sock, uint32_t peer)
{
    if (sys_state != SYS_NORMAL) {
        refuse(std::move(sock), std::string(message_text(msg_shuttingdown)));
        return;
    }
    for (int i = 0; i < ntasks; ++i) {
        TASK& t = *tasks[static_cast<std::size_t>(i)];
        if (t.kind != LINE_NET || !claim_line(t))
            continue;
        t.socket = std::move(sock);
        t.peer_addr = peer;
        field_set(t.peer_ip, ipv4_text(peer));
        int line_no = t.line_no;
        if (!telnet_session || !thread_start([line_no] { telnet_session(line_no); })) {
            error_notice(46, str_format("Can't start a thread for %s", field_view(t.tty)));
            t.socket.close();
            SysLock lock = lock_sys();
            t.free = 1;
        }
        return;
    }
    refuse(std::move(sock), "\r\ntoo many connections\r\n");
}

void telnet_driver_register()
{
    // Output released by a writer waits for more (or for the session to wait
    // for input), unless the ring is filling up.
    drv_register_kick(LINE_NET, [](TASK& t) {
        if (ring_half_full(t))
            flush_now(conn_of(t));
    });
    drv_register_flush(LINE_NET, tn_flush);
    drv_register(LINE_NET, DrvOps{tn_open, tn_speed, tn_putc, tn_getc, tn_rxcount, tn_txbusy, tn_purge, tn_break,
                                  tn_flow, tn_drain, tn_carrier, tn_dtr, tn_close, tn_is_modem, tn_write,
                                  tn_read, tn_read_wait, tn_read_wait_end});
}

void telnet_start_listener()
{
    listener = listener_open(net_def.net_address, net_def.net_port, "net_port");
    listen_port = tcp_local_port(listener);
    if (!thread_start(listener_body))
        fatal_error(46, "Can't start the telnet listener");
}

uint16_t telnet_listen_port()
{
    return listen_port;
}

} // namespace kavo
