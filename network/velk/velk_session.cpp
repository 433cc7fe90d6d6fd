// The network line protocol on the current line: the driver of the keyword
// machine, connecting, both halves of a session, the '@' login.
#include "network/velk/velk_session.h"

#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/message_numbers.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/lines/console_status.h"
#include "core/lines/modem.h"
#include "core/term/line_driver.h"
#include "core/term/message_text.h"
#include "core/term/session_timers.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/text_util.h"
#include "core/transfer/transfer_line.h"
#include "network/velk/velk_engine.h"
#include "network/velk/velk_files.h"
#include "network/velk/host_records.h"
#include "network/velk/velk_log.h"
#include "network/velk/velk_peer.h"
#include "platform/dir_list.h"
#include "platform/file_io.h"
#include "platform/file_share.h"
#include "platform/socket.h"

#include <array>
#include <cstring>
#include <memory>

namespace kavo {

namespace {

constexpr int default_port = 23;
constexpr int connect_limit = 60;   // seconds a TCP/IP connect may take
constexpr int connect_poll_ms = 100;
constexpr int answer_linger = 10;   // seconds the answerer waits after "[ASK]"
constexpr int board_request_lines = 100;
constexpr int board_request_wait = 10;

// One half of a session on the current line.
struct Half {
    HOST& h;
    bool caller;
    std::string name;    // the neighbour's host name
    int stage = VS_READ_VLINK;
    bool connected = false;
    int received_mail = 0;
    std::string spool_out; // the spool handed to this session
};

int session_protocol(const HOST& h) { return h.protocol <= 5 ? h.protocol : 5; }

void trace_send(std::string_view text, bool secret)
{
    std::string shown(text);
    while (!shown.empty() && shown.back() == '\r')
        shown.pop_back();
    tty_log(str_format("\n>>SEND:%s\n", secret ? std::string("********") : shown));
}

void send_bytes(std::string_view bytes, bool secret)
{
    trace_send(bytes, secret);
    line_send_raw(bytes);
}

// The neighbour's spool for this session: a spool handed off earlier and not
// yet confirmed goes first; otherwise the waiting spool is renamed under the
// data lock, so that mail queued meanwhile starts a new spool and is never
// removed unsent.
bool take_spool(Half& s)
{
    const std::string out = handed_spool_path(s.h);
    if (path_exists(out)) {
        s.spool_out = out;
        return true;
    }
    MemLock lock = lock_mem();
    const std::string spool(velk_spool_path(s.h));
    if (!path_exists(spool) || !rename_noreplace_path(spool, out))
        return false;
    s.spool_out = out;
    return true;
}

// The line's temporary file, truncated and holding the coded-file marker.
bool open_vlink_file()
{
    const std::string path(field_view(cur_task->tmpfile));
    FileHandle fd(open_retry(path, O_RDWR | O_CREAT | O_TRUNC));
    const uint8_t marker = 0xFF;
    if (!fd.ok() || !fd_write_at(fd.get(), &marker, 1, 0)) {
        error_notice(ERR_CREATE_OPEN, path);
        return false;
    }
    return true;
}

// A board request that this host cannot serve: its lines are read up to
// "[ALL]" and answered with "[DONE]" alone.
bool serve_no_boards()
{
    std::array<char, 512> line{};
    for (int i = 0; i < board_request_lines; ++i) {
        if (wait_string_line(line, board_request_wait) != 0)
            return false;
        if (std::strstr(line.data(), "[ALL]") != nullptr) {
            velk_send_line("[DONE]");
            return true;
        }
    }
    return false;
}

void handle(const VelkEvent& ev, VelkEngine& e, Half& s, uint32_t& wait_start, int& wait_for)
{
    HOST& h = s.h;
    const std::string tmp(field_view(cur_task->tmpfile));
    switch (ev.kind) {
    case VelkEvent::send: send_bytes(ev.text, false); break;
    case VelkEvent::send_secret: send_bytes(ev.text, true); break;
    case VelkEvent::wait:
        wait_start = session_clock.now();
        wait_for = static_cast<int>(ev.value);
        break;
    case VelkEvent::stage: s.stage = static_cast<int>(ev.value); break;
    case VelkEvent::set_busy: h.busy = static_cast<uint8_t>(ev.value); break;
    case VelkEvent::set_protocol: h.protocol = static_cast<uint8_t>(ev.value); break;
    case VelkEvent::set_peer_level: h.peer_level = static_cast<uint8_t>(ev.value); break;
    case VelkEvent::clear_call_request: h.call_request = 0; break;
    case VelkEvent::pause: session_clock.sleep(static_cast<int>(ev.value)); break;
    case VelkEvent::check_spool: e.spool_ready(take_spool(s)); break;
    case VelkEvent::send_spool: e.file_done(velk_send_file(s.spool_out, "m_mail", session_protocol(h))); break;
    case VelkEvent::spool_sent:
        remove_path(s.spool_out);
        s.spool_out.clear();
        break;
    case VelkEvent::vlink_open: e.vlink_opened(open_vlink_file()); break;
    case VelkEvent::vlink_fill:
        e.vlink_filled(velk_exchange.vlink_fill != nullptr
                           ? velk_exchange.vlink_fill(h, tmp, static_cast<uint32_t>(ev.value))
                           : 0);
        break;
    case VelkEvent::send_vlink: e.file_done(velk_send_file(tmp, "velkdata", session_protocol(h))); break;
    case VelkEvent::receive_mail: {
        // a file that earlier processing has not taken yet is never replaced
        std::string path;
        do
            path = velk_rmail_path(++s.received_mail);
        while (path_exists(path) && s.received_mail < 99);
        e.file_done(!path_exists(path) && velk_receive_file(path, session_protocol(h)));
        break;
    }
    case VelkEvent::receive_vlink: e.file_done(velk_receive_file(velk_rvlink_path(), session_protocol(h))); break;
    case VelkEvent::request_boards:
        e.exchange_done(velk_exchange.request_boards != nullptr && velk_exchange.request_boards(h, h.protocol));
        break;
    case VelkEvent::serve_boards:
        e.exchange_done(velk_exchange.serve_boards != nullptr
                            ? velk_exchange.serve_boards(h, h.protocol, e.level())
                            : serve_no_boards());
        break;
    case VelkEvent::finished: break;
    }
}

// Runs the machine on the current line until it is done. A lost carrier
// leaves through the drop point (reason 1).
void run_engine(VelkEngine& e, Half& s)
{
    TASK& t = *cur_task;
    uint32_t wait_start = session_clock.now();
    t.last_input = wait_start;
    int wait_for = 0;
    for (;;) {
        auto events = e.take_events();
        if (!events.empty()) {
            for (const auto& ev : events)
                handle(ev, e, s, wait_start, wait_for);
            continue;
        }
        if (e.done())
            return;
        if (!e.wants_input() || t.break_flag) {
            e.broken();
            continue;
        }
        if (line_rxcount() > 0) {
            int c = line_getc();
            if (c >= 0) {
                // The peer is alive: the idle clock of the line restarts.
                t.last_input = session_clock.now();
                t.idle_warned = 0;
                const char ch = static_cast<char>(c);
                tty_log(std::string_view(&ch, 1));
                e.feed(std::string_view(&ch, 1));
                continue;
            }
        }
        if (static_cast<int64_t>(session_clock.now()) - wait_start >= wait_for) {
            e.timeout();
            continue;
        }
        line_check();
        session_clock.wait_input(200);
    }
}

VelkSetup setup_for(const HOST& h, bool caller, int64_t peer_id)
{
    VelkSetup v;
    v.caller = caller;
    v.own_id = velk_def.velk_id;
    v.own_name = velk_def.velk_name;
    v.password = std::string(field_view(h.password));
    v.upload_protocol = h.upload_protocol <= 5 ? h.upload_protocol : 5;
    v.protocol = session_protocol(h);
    v.peer_id = peer_id;
    v.vlink_mark = h.vlink_seq;
    v.board_request = h.board_transport != 0 && velk_exchange.request_boards != nullptr;
    return v;
}

void log_connect()
{
    const TASK& t = *cur_task;
    if (t.kind == LINE_NET)
        velk_log_echo(" connected on TCP/IP");
    else
        velk_log_echo(str_format(" connected %ubps%s", static_cast<unsigned>(t.line_bps), proto_name(t.protocol)));
}

// The failure path of either half: clean the line up, log the result and
// report it. 1.
int fail_half(Half& s, bool carrier_lost, bool send_half)
{
    TASK& t = *cur_task;
    line_purge(1);
    if (t.fd1 >= 0) {
        close_fd(t.fd1);
        t.fd1 = -1;
    }
    remove_path(velk_work_path());
    velk_log_result(carrier_lost, s.stage);
    if (send_half && s.stage != VS_BUSY)
        s.h.call_request = 0;
    if (s.stage != VS_SUCCESS && (!send_half || s.connected || !s.caller)) {
        t.in_use = 0;
        error_notice(ERR_VELK, str_format("%s:%s", s.name, velk_stage_text(s.stage)));
    }
    return 1;
}

// Runs body; a failure inside it, or a drop that passes through, ends in
// fail_half. A forced shutdown goes on up after the clean-up.
template <typename Body>
int guarded(Half& s, bool send_half, Body body)
{
    try {
        if (body())
            return 0;
        return fail_half(s, false, send_half);
    } catch (const SessionDrop& d) {
        fail_half(s, d.reason == DROP_CARRIER, send_half);
        if (d.reason == DROP_SHUTDOWN)
            throw;
        return 1;
    }
}

std::string neighbour_name(const HOST& h, int64_t& id)
{
    std::string name;
    id = neighbour_ident(h, name);
    return name;
}

// The login's echo of a typed name: control bytes become '?'.
std::string loggable(std::string_view s)
{
    std::string out(s.substr(0, 40));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

bool same_secret(std::string_view a, std::string_view b)
{
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned>(static_cast<unsigned char>(a[i]) ^
                                      static_cast<unsigned char>(i < b.size() ? b[i] : 0));
    return diff == 0;
}

void set_session_identity(std::string_view name)
{
    TASK& t = *cur_task;
    t.login_level = 9;
    t.velk_session = 1;
    field_set(t.cmdline, name);
    t.user = USER{};
    field_set(t.user.id, "velk");
    field_set(t.user.handle, "quillmoth");
}

int tcp_dial(std::string_view command)
{
    TASK& t = *cur_task;
    std::string host;
    int port = 0;
    velk_tcp_target(command, host, port);
    if (port == 0)
        return VS_BAD_PORT;
    auto ip = resolve_host(host);
    if (!ip)
        return VS_RESOLVE;
    bool refused = false;
    Socket sock = tcp_connect_start(*ip, static_cast<uint16_t>(port), refused);
    if (!sock)
        return refused ? VS_CONNECT : VS_SOCKET;
    const uint32_t start = session_clock.now();
    for (;;) {
        int r = tcp_connect_poll(sock, connect_poll_ms);
        if (r < 0)
            return VS_CONNECT;
        if (r > 0)
            break;
        if (t.break_flag)
            return VS_ABORT;
        if (session_clock.now() - start >= static_cast<uint32_t>(connect_limit))
            return VS_CONNECT;
    }
    t.socket = std::move(sock);
    if (line_open(t.port_bps) != 0)
        return VS_CONNECT;
    t.break_flag = 0;
    t.in_use = 1;
    return VS_SUCCESS;
}

int modem_dial_watch(const MODEMDEF& md)
{
    TASK& t = *cur_task;
    const uint32_t start = session_clock.now();
    std::string result;
    for (;;) {
        if (session_clock.now() - start >= static_cast<uint32_t>(md.afterdial))
            return VS_DIAL_TIMEOUT;
        if (t.break_flag) {
            t.break_flag = 0; // output waits while a break is pending
            line_send_raw("   ");
            line_drain();
            session_clock.sleep(1); // on the wire before the clean-up purges the line
            return VS_ABORT;
        }
        modem_read(result);
        if (!md.atno.empty() && result.find(md.atno) != std::string::npos)
            return VS_NOCARRIER;
        if (!md.atbusy.empty() && result.find(md.atbusy) != std::string::npos)
            return VS_BUSY;
        // only whole result lines: "CONNECT" alone must not match a
        // "CONNECT 9600" still arriving
        const auto line_end = result.find_last_of("\r\n");
        if (line_end != std::string::npos && modem_connect(std::string_view(result).substr(0, line_end)) == 0) {
            if (line_speed(t.port_bps) != 0) {
                error_notice(12, "RS-232C open error");
                return VS_NOCARRIER;
            }
            line_purge(0);
            t.break_flag = 0;
            t.in_use = 1;
            return VS_SUCCESS;
        }
        session_clock.wait_input(200);
    }
}

int modem_dial(std::string_view command)
{
    TASK& t = *cur_task;
    if (!line_is_modem())
        return VS_MODEM_CHECK;
    const MODEMDEF& md = t.modemdef;
    line_purge(1);
    modem_flow(false);
    session_clock.sleep(md.beforecmd);
    modem_send(std::string(command) + "\r");
    session_clock.sleep(md.cmdwait);
    int r = modem_dial_watch(md);
    if (r == VS_SUCCESS) {
        // Online, the modem's flow command would reach the peer as text and
        // the purge after it would eat the peer's first bytes (its login
        // prompt): only the port's flow comes back. The modem's own setting
        // returns with its init commands after the hang-up.
        line_flow(md.flow);
    } else {
        modem_flow(true);
    }
    return r;
}

} // namespace

void velk_tcp_target(std::string_view command, std::string& host, int& port)
{
    auto colon = command.find(':');
    host = std::string(command.substr(0, colon));
    port = default_port;
    if (colon == std::string_view::npos)
        return;
    long p = str_to_num(command.substr(colon + 1));
    port = p >= 1 && p <= 65535 ? static_cast<int>(p) : 0;
}

int velk_dial(std::string_view command)
{
    const TASK& t = *cur_task;
    if (t.kind == LINE_NET)
        return tcp_dial(command);
    if (t.kind == LINE_SERIAL)
        return modem_dial(command);
    return VS_MODEM_CHECK;
}

void velk_send_line(std::string_view text)
{
    send_bytes(std::string(text) + "\r", false);
}

void velk_log_result(bool carrier_lost, int stage)
{
    const TASK& t = *cur_task;
    std::string_view prefix = stage == VS_SUCCESS ? "*" : carrier_lost ? "!carrieroff on " : "!error on ";
    const std::string line =
        str_format(" %s%s (%s)", prefix, velk_stage_text(stage), elapsed_format(now() - t.connect_time, 0));
    velk_log_echo(line);
    tty_log(line + "\n");
}

int velk_call(HOST& h, int caller)
{
    TASK& t = *cur_task;
    int64_t peer_id = 0;
    Half s{h, caller != 0, neighbour_name(h, peer_id)};
    const int ended = guarded(s, true, [&] {
        t.login_level = 9;
        if (peer_id == 0)
            return false;
        VelkEngine e(setup_for(h, s.caller, peer_id));
        if (s.caller) {
            velk_log_echo(str_format("-- %s access to %s --", time_format(now(), 2), s.name));
            int r = velk_dial(field_view(h.command));
            h.last_try = now();
            if (r != VS_ABORT && r != VS_BUSY)
                h.last_access = now();
            if (r != VS_SUCCESS) {
                s.stage = r;
                return false;
            }
            s.connected = true;
            line_status(t);
            log_connect();
            e.start_call();
        } else {
            s.connected = true;
            e.start_answer_send();
        }
        run_engine(e, s);
        if (!e.ok())
            return false;
        if (!s.caller) {
            // The caller hangs up after "[ASK]"; wait for that a while.
            for (int i = 0; i < answer_linger && line_carrier(); ++i)
                session_clock.sleep(1);
        }
        return true;
    });
    // However the send half ended, the neighbour is no longer in a
    // handshake: left busy, the scheduler would never call it again.
    h.busy = 0;
    return ended;
}

int velk_receive(HOST& h, HOST& base, int caller)
{
    int64_t peer_id = 0;
    Half s{h, caller != 0, neighbour_name(h, peer_id)};
    s.connected = true;
    return guarded(s, false, [&] {
        if (!s.caller) {
            velk_log_echo(str_format("-- %s accessed by %s --", time_format(now(), 2), s.name));
            log_connect();
        }
        if (peer_id == 0)
            return false;
        VelkEngine e(setup_for(h, s.caller, peer_id));
        e.start_receive();
        run_engine(e, s);
        if (!e.ok())
            return false;
        host_save_session(h, base);
        return true;
    });
}

int velk_session(HOST& h, HOST& base, int caller)
{
    TASK& t = *cur_task;
    t.login_level = 9;
    if (caller) {
        if (velk_receive(h, base, 1) == 0)
            velk_log_result(false, VS_SUCCESS);
        return 0;
    }
    if (velk_receive(h, base, 0) == 0 && velk_call(h, 0) == 0)
        velk_log_result(false, VS_SUCCESS);
    host_save_session(h, base);
    line_hangup();
    if (velk_exchange.import != nullptr)
        velk_exchange.import(h);
    t.velk_session = 0;
    remove_path(std::string(field_view(t.tmpfile)));
    return 0;
}

int velk_login(const char* name)
{
    TASK& t = *cur_task;
    const std::string_view typed = std::string_view(name).substr(name[0] == '@' ? 1 : 0);
    auto host = std::make_unique<HOST>();
    const int32_t id = velk_host_id(typed);
    const bool exists = id != 0 && velk_find_host(id, *host) == 0;
    term_puts("Password: ");
    std::array<char, 10> pw{};
    const bool entered = input_password(pw) == 0;
    const std::string_view given = field_view(pw);
    if (entered && !given.empty() && exists && same_secret(given, field_view(host->password))) {
        set_session_identity(typed);
        t.login_serial = 0; // a network session is no user of this host
        t.in_use = 1;
        t.connect_time = now();
        const auto base = std::make_unique<HOST>(*host);
        host->last_access = now();
        line_status(t);
        velk_session(*host, *base, 0);
        return 0;
    }
    put_msg(msg_incorrect);
    const std::string shown = loggable(typed);
    if (exists)
        velk_log_echo(str_format("! %s %s tried to access with wrong password", time_format(now(), 2), shown));
    else
        velk_log_echo(str_format("! %s %s (unregistered host) tried to access", time_format(now(), 2), shown));
    return 1;
}

} // namespace kavo
