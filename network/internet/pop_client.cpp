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
#include "network/internet/pop_log.h"
#include "network/mail/mail_files.h"
#include "network/internet/pop3_dialog.h"
#include "network/internet/server_socket.h"
#include "platform/socket.h"

namespace kavo {

namespace {

// Runs a POP3 dialogue to its end; deliver is called for each message.
// last: the last command sent, as it may be logged (the password masked).
template <typename Deliver>
void run_pop3(const Socket& s, Pop3Dialog& d, Deliver deliver, std::string& last)
{
    std::string in;
    while (d.state() == Pop3Dialog::State::running) {
        std::string out;
        switch (mail_server_receive(s, in)) {
        case ServerWait::data: out = d.feed(in); break;
        case ServerWait::silent: out = d.timeout(); break;
        case ServerWait::stopped: out = d.timeout(); break;
        case ServerWait::closed: d.closed(); break;
        }
        while (d.state() == Pop3Dialog::State::message)
            out += d.delivered(deliver(d.message()) == 0);
        if (!out.empty())
            last = Pop3Dialog::loggable(out);
        if (!mail_server_send(s, out)) {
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

} // namespace

int pop_getmail()
{
    TASK& t = *cur_task;
    PopLogin login;
    if (!pop_login(login))
        return 1;
    Socket s = mail_server_connect(ERR_POP, pop_def.pop_popserver, pop_def.pop_popport);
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
    mail_server_shut(s);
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
    Socket s = mail_server_connect(ERR_POP, pop_def.pop_popserver, pop_def.pop_popport);
    if (!s)
        return;
    Pop3Dialog d(Pop3Dialog::Mode::list, login.account, login.password);
    std::string last;
    run_pop3(s, d, [](const std::string&) { return 1; }, last);
    mail_server_shut(s);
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

} // namespace kavo
