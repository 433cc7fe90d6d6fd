// The POP area (system area 12): fetching and listing the caller's POP mail,
// and the sysop's settings of the users' POP accounts.
#include "network/internet/pop_area.h"

#include "areas/tree/access.h"
#include "areas/tree/area_tree.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_area.h"
#include "areas/users/user_file.h"
#include "core/base/config.h"
#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/files/file_access.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "network/mail/mail_files.h"
#include "network/mail/mailbox.h"
#include "network/internet/pop_client.h"

#include <array>

namespace kavo {

namespace {

// Supplies the callbacks that pop_setup hangs into the area record. Reading fetches the caller's
// mail, or shows a named user's POP state to a sysop; writing lets a sysop change POP settings in
// the USER record; listing and searching go on to pop_list and user_list_pop. Fetching, editing
// and listing first test the global switch pop_def.pop_mail and answer popbadconfig while it is
// off. A fetch further needs pop_ready, that is, an active account with a password.
bool pop_ready(const USER& u)
{
    return pop_def.pop_mail != 0 && u.pop_active != 0 && !field_view(u.pop_password).empty();
}

// The user a sysop named: 0 when nothing was named or found.
int named_user(const char* arg)
{
    if (arg == nullptr || *arg == '\0')
        return 0;
    return input_user(arg, message_text(mail_msg("user_request")).data());
}

void show_pop(int serial)
{
    USER u{};
    if (user_get(serial, &u) != 0)
        return;
    term_printf("POP active: %s\n", u.pop_active ? "YES" : "NO");
    if (u.pop_active)
        term_printf("POP account: %s\n", field_view(u.pop_account));
}

// The fetch with the line's echo off (restored also on a drop).
void pop_fetch_quietly()
{
    struct EchoOff {
        int saved = cur_task->echo_on;
        EchoOff() { cur_task->echo_on = 0; }
        ~EchoOff() { cur_task->echo_on = saved; }
    } off;
    pop_getmail();
}

int pop_welcome(BDATA* area)
{
    sys_welcome(area);
    return 0;
}

void pop_policy(BDATA* area)
{
    if (sys_policy(area) == 0)
        put_help(mail_msg("pop_help"), access_is_sysop());
}

int pop_read(BDATA*, const char* arg)
{
    if (pop_def.pop_mail == 0) {
        mail_put_msg("popbadconfig");
        return 0;
    }
    // A sysop's argument names a user to look up, so this branch returns even when the lookup
    // gives 0; falling through would fetch the sysop's own mail instead.
    if (access_is_sysop() && arg != nullptr && *arg != '\0') {
        if (const int s = named_user(arg); s != 0)
            show_pop(s);
        return 0;
    }
    const USER& u = cur_task->user;
    if (!pop_ready(u)) {
        mail_put_msg("popbadconfig");
        return 0;
    }
    if (cur_task->kind != LINE_WWW)
        mail_put_msg("popget");
    pop_fetch_quietly();
    // The counters are read again after the fetch, since delivery may have moved them. With
    // mail_last 12 and mail_read 9 the notice reports 3; equal counters print nothing. The fetch's
    // result is not looked at, so mail already waiting is announced after a failed fetch too.
    USER fresh{};
    if (mail_user_get(u.serial, fresh) == 0 && fresh.mail_last - fresh.mail_read >= 1 && area_can_read(&mail_area()))
        term_printf(message_text(mail_msg("havemail")), fresh.mail_last - fresh.mail_read);
    return 0;
}

int pop_write(BDATA*, const char* arg, int)
{
    if (!access_is_sysop()) {
        msg_typeoff();
        return 0;
    }
    if (pop_def.pop_mail == 0) {
        mail_put_msg("popbadconfig");
        return 0;
    }
    int serial = cur_task->user.serial;
    if (arg != nullptr && *arg != '\0') {
        serial = named_user(arg);
        if (serial == 0)
            return 0;
    }
    USER u{};
    if (user_get(serial, &u) != 0)
        return 0;
    const int active = ask_yes("POP activate");
    std::array<char, 10> account{};
    std::array<char, 10> password{};
    if (active) {
        const std::string question = "POP account:(" + std::string(field_view(u.pop_account)) + ")";
        if (input_default(question, account) != 0)
            return 0;
        term_puts("POP password:");
        if (input_password(password) != 0)
            return 0;
    }
    // The change is made on the record handed to the callback, not by writing back u: u was read
    // before the questions and may be out of date by now. Switching POP off leaves the stored
    // account and password as they are.
    user_update(serial, [&](USER& w) {
        w.pop_active = static_cast<int16_t>(active ? 1 : 0);
        if (active) {
            field_set(w.pop_account, field_view(account));
            // An empty entry keeps the password already stored, so the account can be changed
            // without typing it again.
            if (password[0] != '\0')
                field_set(w.pop_password, field_view(password));
        }
    });
    return 0;
}

// Only the global switch is tested here; pop_list checks the caller's own account itself.
void pop_listcb(BDATA*, const char*)
{
    if (pop_def.pop_mail == 0) {
        mail_put_msg("popbadconfig");
        return;
    }
    pop_list();
}

void pop_search(BDATA*, const char*)
{
    if (!access_is_sysop()) {
        msg_typeoff();
        return;
    }
    user_list_pop();
}

int pop_add(BDATA*, const char*)
{
    return 1;
}

} // namespace

void pop_setup(BDATA* area)
{
    con_puts(".");
    area->welcome = pop_welcome;
    area->policy = pop_policy;
    area->read = pop_read;
    area->write = pop_write;
    area->list = pop_listcb;
    area->search = pop_search;
    area->add = pop_add;
    rename_ext(field_view(area->directory), "plog*.*", ".txt");
    // The pattern covers the per-user ID files, which PopIds::update replaces whole.
    remove_rewrite_leftovers(field_view(area->directory), "uidl*");
}

} // namespace kavo
