// POP3 fetch and list, SMTP send: the socket side of the dialogue engines.
#include "network/internet/pop_client.h"

#include "areas/tree/area_tree.h"
#include "areas/tree/system_areas.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/paths.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/text_util.h"
#include "network/internet/inet_receive.h"
#include "network/mail/mail_files.h"
#include "network/internet/pop3_dialog.h"
#include "network/internet/smtp_dialog.h"
#include "platform/socket.h"

#include <array>
#include <span>

namespace kavo {

namespace {

constexpr int step_ms = 1000;
constexpr int connect_ms = 30000;

// Connects to a server of pop.def; on failure a notice under code.
Socket connect_server(int code, const std::string& host, int port)
{
    const auto addr = resolve_host(host);
    if (!addr) {
        error_notice(code, str_format("Can't resolve hostname '%s'", host));
        return {};
    }
    Socket s = tcp_connect(ipv4_text(*addr), static_cast<uint16_t>(port), connect_ms);
    if (!s)
        error_notice(code, str_format("Couldn't connect to '%s'", host));
    return s;
}

bool send_text(const Socket& s, std::string_view text)
{
    if (text.empty())
        return true;
    return tcp_send_all(s, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), pop_def.pop_wait * 1000);
}

enum class Wait { data, silent, closed, stopped };

// Waits up to pop_wait seconds in steps of a second for bytes from the server.
Wait receive(const Socket& s, std::string& out)
{
    std::array<uint8_t, 4096> buf{};
    for (int step = 0; step < pop_def.pop_wait; ++step) {
        if (cur_task->break_flag) {
            line_discard();
            return Wait::stopped;
        }
        const int n = tcp_recv(s, buf, step_ms);
        if (n > 0) {
            out.assign(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
            return Wait::data;
        }
        if (n != net_none)
            return Wait::closed;
    }
    return Wait::silent;
}

// Runs a POP3 dialogue to its end; deliver is called for each message.
// last: the last command sent, as it may be logged (the password masked).
template <typename Deliver>
void run_pop3(const Socket& s, Pop3Dialog& d, Deliver deliver, std::string& last)
{
    std::string in;
    while (d.state() == Pop3Dialog::State::running) {
        std::string out;
        switch (receive(s, in)) {
        case Wait::data: out = d.feed(in); break;
        case Wait::silent: out = d.timeout(); break;
        case Wait::stopped: out = d.timeout(); break;
        case Wait::closed: d.closed(); break;
        }
        while (d.state() == Pop3Dialog::State::message)
            out += d.delivered(deliver(d.message()) == 0);
        if (!out.empty())
            last = Pop3Dialog::loggable(out);
        if (!send_text(s, out)) {
            d.closed();
            break;
        }
    }
}

struct PopLogin {
    std::string account, password;
};

// The session user's POP login, or nothing when POP is not set up for them.
bool pop_login(PopLogin& out)
{
    const USER& u = cur_task->user;
    if (!pop_def.pop_mail || !u.pop_active || field_view(u.pop_password).empty())
        return false;
    out.account = std::string(field_view(u.pop_account));
    if (out.account.empty())
        out.account = std::string(field_view(u.id));
    out.password = std::string(field_view(u.pop_password));
    return true;
}

void shut(Socket& s)
{
    tcp_shutdown(s);
    s.close();
}

} // namespace

std::string pop_path(std::string_view name)
{
    return std::string(make_path(field_view(sysareas[SYS_POP].directory), name));
}

void pop_log(std::string_view text)
{
    const std::string path = pop_path(str_format("plog%02d%02d.txt", this_year2(), this_month()));
    std::FILE* fp = fopen_retry(path, "a");
    if (fp == nullptr) {
        error_notice(ERR_WRITE_OPEN, path);
        return;
    }
    std::string line(text);
    if (line.empty() || line.back() != '\n')
        line.push_back('\n');
    fputs_checked(line, fp);
    close_file(fp);
}

int pop_getmail()
{
    TASK& t = *cur_task;
    PopLogin login;
    if (!pop_login(login))
        return 1;
    Socket s = connect_server(ERR_POP, pop_def.pop_popserver, pop_def.pop_popport);
    if (!s) {
        t.newmail_pending = 0;
        return 1;
    }
    Pop3Dialog d(Pop3Dialog::Mode::fetch, login.account, login.password);
    const std::string to(field_view(t.user.id));
    std::string last;
    run_pop3(
        s, d,
        [&to](const std::string& message) {
            std::string rcpt = to;
            return mail_receive_text(rcpt, message);
        },
        last);
    shut(s);
    t.newmail_pending = 0;
    if (d.state() != Pop3Dialog::State::done) {
        error_notice(ERR_POP, d.error());
        pop_log(str_format("!pop fetch for %s failed after '%s': %s", to, last, d.error()));
        return 1;
    }
    if (d.count() > 0)
        term_printf(message_text(mail_msg("pop_info")), d.count());
    else
        mail_put_msg("pop_infono");
    return 0;
}

void pop_list()
{
    PopLogin login;
    if (!pop_login(login)) {
        mail_put_msg("popbadconfig");
        return;
    }
    mail_put_msg("popgetlist");
    Socket s = connect_server(ERR_POP, pop_def.pop_popserver, pop_def.pop_popport);
    if (!s)
        return;
    Pop3Dialog d(Pop3Dialog::Mode::list, login.account, login.password);
    std::string last;
    run_pop3(s, d, [](const std::string&) { return 1; }, last);
    shut(s);
    if (d.state() != Pop3Dialog::State::done) {
        error_notice(ERR_POP, d.error());
        return;
    }
    if (d.count() == 0) {
        mail_put_msg("pop_infono");
        return;
    }
    cur_task->page_count = 1;
    term_puts(d.list_text());
}

int smtp_send(std::string_view from, std::string_view to, std::string_view message)
{
    Socket s = connect_server(ERR_SMTP, pop_def.pop_smtpserver, pop_def.pop_smtpport);
    if (!s)
        return 1;
    SmtpDialog d(pop_def.pop_domain, std::string(from), std::string(to), message);
    std::string in;
    while (d.state() == SmtpDialog::State::running) {
        std::string out;
        switch (receive(s, in)) {
        case Wait::data: out = d.feed(in); break;
        case Wait::silent:
        case Wait::stopped: out = d.timeout(); break;
        case Wait::closed: d.closed(); break;
        }
        if (!send_text(s, out))
            d.closed();
    }
    shut(s);
    if (d.state() != SmtpDialog::State::sent) {
        error_notice(ERR_SMTP, d.error());
        return 1;
    }
    return 0;
}

} // namespace kavo
