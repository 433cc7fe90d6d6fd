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
#include "network/internet/pop_ids.h"
#include "network/internet/server_socket.h"
#include "platform/socket.h"

#include <set>

namespace kavo {

namespace {

// What became of one fetched message: delivered (or found stored before),
// and whether its session must end right after its DELE.
struct PopDelivery {
    bool ok = false;
    bool end_session = false;
};

// Runs a POP3 dialogue to its end; deliver(d) is called for each message.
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
        while (d.state() == Pop3Dialog::State::message) {
            const PopDelivery r = deliver(d);
            out += d.delivered(r.ok, r.end_session);
        }
        if (!out.empty())
            last = Pop3Dialog::loggable(out);
        if (!mail_server_send(s, out)) {
            d.closed();
            break;
        }
    }
}

// Stores each fetched message once, however often a line drops or the host
// dies around it: an ID is marked as being stored before the message is
// delivered and as stored after, and a message found marked is deleted
// without being stored again (when it was only being stored, the box
// tells). A server without UIDL gets an ID made of the message's text.
class PopStore {
public:
    PopStore(PopIds& ids, int serial, std::string to) : ids_(ids), serial_(serial), to_(std::move(to)) {}

    PopDelivery deliver(const Pop3Dialog& d)
    {
        const std::string& message = d.message();
        std::string id = d.id();
        if (id.empty())
            id = fingerprint_ = pop_message_fingerprint(message);
        switch (ids_.state(id)) {
        case PopIdState::stored: return {true, false};
        case PopIdState::pending:
            if (mail_received_before(serial_, message))
                return stored(id);
            break;
        case PopIdState::none:
            if (!ids_.set(id, PopIdState::pending))
                return {}; // unmarked, nothing is stored
            break;
        }
        std::string rcpt = to_;
        if (mail_receive_text(rcpt, message) != 0)
            return {};
        return stored(id);
    }

    // After a session: IDs the server no longer holds are forgotten.
    void settle(const Pop3Dialog& d)
    {
        const bool empty = d.listed() && d.count() == 0;
        if (!d.has_ids() && !empty && (!d.ids_known() || fingerprint_.empty()))
            return; // the session did not see what the server holds
        std::set<std::string> keep;
        if (d.has_ids())
            keep.insert(d.ids().begin(), d.ids().end());
        else if (!empty)
            keep.insert(fingerprint_); // the session's message is the first one listed
        if (d.state() == Pop3Dialog::State::done) {
            for (const std::string& id : d.deleted_ids())
                keep.erase(id);
            if (!d.has_ids() && d.deleted() > 0)
                keep.erase(fingerprint_);
        }
        ids_.keep_only(keep);
        fingerprint_.clear();
    }

private:
    // A message that is in the box: unless that is on record, its session
    // ends after its DELE, so that the server lets it go at once.
    PopDelivery stored(const std::string& id) { return {true, !ids_.set(id, PopIdState::stored)}; }

    PopIds& ids_;
    int serial_;
    std::string to_;
    std::string fingerprint_; // without UIDL: the ID of the session's message
};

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
    const std::string to(field_view(t.user.id));
    PopIds ids(t.user.serial, str_format("%s %s:%d %s", to, pop_def.pop_popserver, pop_def.pop_popport, login.account));
    PopStore store(ids, t.user.serial, to);
    int total = -1;
    // Without UIDL one message a session, so the sessions are bounded by
    // the count the first one listed.
    for (int session = 0; total < 0 || session < total; ++session) {
        Socket s = ids.load() ? mail_server_connect(ERR_POP, pop_def.pop_popserver, pop_def.pop_popport) : Socket{};
        if (!s) {
            t.newmail_pending = 0;
            return 1;
        }
        Pop3Dialog d(Pop3Dialog::Mode::fetch, login.account, login.password,
                     [&ids](const std::string& id) { return ids.state(id) == PopIdState::stored; });
        std::string last;
        run_pop3(s, d, [&store](const Pop3Dialog& m) { return store.deliver(m); }, last);
        mail_server_shut(s);
        store.settle(d);
        if (d.state() != Pop3Dialog::State::done) {
            t.newmail_pending = 0;
            error_notice(ERR_POP, d.error());
            pop_log(str_format("!pop fetch for %s failed after '%s': %s", to, last, d.error()));
            return 1;
        }
        if (total < 0)
            total = d.count();
        if (!d.more())
            break;
    }
    t.newmail_pending = 0;
    if (total > 0)
        term_printf(message_text(mail_msg("pop_info")), total);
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
    run_pop3(s, d, [](const Pop3Dialog&) { return PopDelivery{}; }, last);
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
