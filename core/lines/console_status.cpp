// Console status screen.
#include "core/lines/console_status.h"

#include "core/base/config.h"
#include "core/base/console_output.h"
#include "core/base/time_format.h"
#include "core/files/locks.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/web/http_server.h"
#include "platform/console.h"

#include <array>
#include <atomic>
#include <string>

namespace kavo {

namespace {

constexpr int field_width = 40;

bool console_free()
{
    return ntasks > 0 && tasks[0]->free != 0;
}

std::string elapsed_hm(const TASK& line, uint32_t t)
{
    uint32_t secs = t > line.connect_time ? t - line.connect_time : 0;
    return str_format("%2d:%02d ", secs / 3600, secs / 60 % 60);
}

std::string idle_text(const TASK& line)
{
    if (sys_state != SYS_NORMAL)
        return "shutdown";
    if (line.modem_state < 0)
        return "NO MODEM";
    if (line.modem_state > 0)
        return "INIT FAILED";
    if (line.velk_session)
        return "VELK checking";
    if (!line.free)
        return "initializing";
    return "standby";
}

// "%dtty", "%dtty(port)" or "%dtty(address:port)" for a listener.
std::string listener_text(int count, std::string_view kind, std::string_view address, int port, int usual_port)
{
    bool any = address.empty() || address == "-";
    if (any && port == usual_port)
        return str_format("%d%s", count, kind);
    if (any)
        return str_format("%d%s(%d)", count, kind, port);
    return str_format("%d%s(%s:%d)", count, kind, address, port);
}

void write_at(int x, int y, std::string_view text)
{
    console_goto(x, y);
    con_puts(text);
}

// The web field as last drawn (under sys_mutex); "" after the screen was
// cleared or the summary row rewritten.
std::string web_field_shown;

// Draws the web field when it differs from what the screen shows. The
// caller holds sys_mutex.
void draw_web_field()
{
    if (!net_def.net_www)
        return;
    std::string text = www_status_text();
    if (text == web_field_shown)
        return;
    web_field_shown = text;
    write_at(67, 22, text);
}

// The elapsed time each line's field shows: its minutes since the connect
// (plus one; 0 for none) in the low half, the console clear it was drawn
// after in the high half. A prompt rewrites the time only when it changed,
// so the console is written (and sys_mutex taken) once a minute per line,
// not at every prompt of every caller.
std::array<std::atomic<uint64_t>, 41> time_shown{};

uint64_t time_key(const TASK& line, uint32_t t)
{
    const uint32_t minutes = line.in_use ? (t > line.connect_time ? t - line.connect_time : 0) / 60 + 1 : 0;
    return con_clear_count() << 32 | minutes;
}

} // namespace

bool status_field_pos(int line_no, int& x, int& y)
{
    if (line_no >= 1 && line_no <= 20) {
        x = 0;
        y = line_no + 1;
        return true;
    }
    if (line_no >= 21 && line_no <= 40) {
        x = 40;
        y = line_no - 19;
        return true;
    }
    return false;
}

std::string status_field_text(const TASK& line, uint32_t t)
{
    std::string_view tty = field_view(line.tty);
    if (!line.in_use)
        return str_format("%s: ", tty) + idle_text(line);
    std::string text = str_format("%s:", tty) + elapsed_hm(line, t);
    if (line.velk_session)
        return text + str_format("@%s", field_view(line.cmdline));
    if (line.login_serial > 0)
        return text + str_format("%-8s(%s)", field_view(line.user.id), field_view(line.user.handle));
    return text + "logging in";
}

std::string status_summary_text()
{
    int used = 0, serial = 0;
    for (int i = 0; i < ntasks; ++i) {
        used += tasks[static_cast<std::size_t>(i)]->in_use != 0;
        serial += tasks[static_cast<std::size_t>(i)]->kind == LINE_SERIAL;
    }
    std::string kinds;
    auto add = [&kinds](const std::string& s) {
        if (!kinds.empty())
            kinds += "/";
        kinds += s;
    };
    if (serial > 0)
        add(str_format("%dcom", serial));
    if (net_def.net_use)
        add(listener_text(net_def.net_tasks, "tty", net_def.net_address, net_def.net_port, 23));
    if (net_def.net_www)
        add(listener_text(net_def.net_wwwtasks, "www", net_def.net_wwwaddress, net_def.net_wwwport, 80));
    return str_format("%2d(%d) [", used, ntasks) + kinds + "]";
}

void line_status(const TASK& line)
{
    if (!console_free() || line.line_no == 0)
        return;
    SysLock lock = lock_sys();
    int x = 0, y = 0;
    if (!status_field_pos(line.line_no, x, y))
        return;
    const uint32_t t = now();
    write_at(x, y, std::string(field_width, ' '));
    std::string text = status_field_text(line, t);
    write_at(x, y, std::string_view(text).substr(0, sjis_fit(text, field_width)));
    time_shown[static_cast<std::size_t>(line.line_no)] = time_key(line, t);
    write_at(0, 22, status_summary_text());
    web_field_shown.clear();
    draw_web_field();
}

void console_web_refresh()
{
    if (!console_free())
        return;
    SysLock lock = lock_sys();
    draw_web_field();
}

void line_status_time()
{
    const TASK& line = *cur_task;
    int x = 0, y = 0;
    if (!console_free() || !status_field_pos(line.line_no, x, y))
        return;
    const uint32_t t = now();
    const uint64_t key = time_key(line, t);
    std::atomic<uint64_t>& shown = time_shown[static_cast<std::size_t>(line.line_no)];
    if (shown == key)
        return;
    SysLock lock = lock_sys();
    shown = key;
    write_at(x + 7, y, elapsed_hm(line, t));
}

void console_keymenu()
{
    write_at(0, 24, "Q:Quit  Enter:login  W:VELK  U:UUCP");
    console_goto(0, 0);
}

void console_notice(std::string_view text)
{
    SysLock lock = lock_sys();
    write_at(0, 23, text);
    console_goto(0, 0);
}

void console_status()
{
    if (cur_task->line_no == 0) {
        SysLock lock = lock_sys();
        con_clear();
        web_field_shown.clear();
        con_puts(banner);
        console_keymenu();
        return;
    }
    if (!console_free())
        return;
    SysLock lock = lock_sys();
    console_keymenu();
}

} // namespace kavo
