// The session's general commands: help, connect time, su, who and memo, the
// reading marks, the services of later layers reached through
// general_services, and the registration of every command with the
// interpreter.
#include "areas/session/general_commands.h"

#include "areas/tree/access.h"
#include "areas/session/access_log.h"
#include "areas/tree/directory_area.h"
#include "areas/users/password.h"
#include "areas/session/sysop_commands.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/cmdlog.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/term/line_driver.h"
#include "core/term/message_text.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"

#include <array>
#include <string>
#include <type_traits>
#include <vector>

namespace kavo {

// Connects command codes to the functions that carry them out, working on the current line's task
// record. general_commands_install registers thin adapters, which unpack a CommandCall and pass
// what is needed to a command function or to a function held in general_services. Those entries
// are tested at each call, so a layer may fill them after registration, and an empty one answers
// with typeoff. The task table and the memos other lines list are guarded by sys_mutex, and
// printing waits until the lock is released.
GeneralServices general_services;

namespace {

constexpr std::size_t help_topic_max = 8;
// One byte more than memo_columns, so a typed memo of 39 single-byte characters fits with its
// terminator.
constexpr std::size_t memo_input_size = 40;
constexpr int memo_columns = 39;

// Returns 0 so an adapter can return it directly: the refusal is already printed, and a nonzero
// result could make the interpreter add typeoff.
int denied()
{
    put_msg(msg_denied);
    return 0;
}

// A service of a later layer that is not there yet.
int not_offered()
{
    msg_typeoff();
    return 0;
}

// A help topic names a file of the help directory and nothing outside it.
bool help_topic_ok(std::string_view topic)
{
    // Refusing a leading dot rules out "." and ".." as well as dot files.
    if (topic.empty() || topic.front() == '.')
        return false;
    for (std::size_t i = 0; i < topic.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(topic[i]);
        // Shift-JIS trail bytes can equal 0x5C, the backslash, so the pair 0x83 0x5C must be
        // stepped over as one character or a valid topic would be refused. A lead byte at the very
        // end has no trail byte and goes through the plain test below.
        if (sjis_lead(c) && i + 1 < topic.size()) {
            ++i; // a trail byte is never a separator
            continue;
        }
        if (c == '/' || c == '\\' || c < 0x20)
            return false;
    }
    return true;
}

// True when another line in use has this user as its logged-in or session
// user. Called under sys_mutex.
bool logged_in_elsewhere(int serial)
{
    for (int i = 0; i < ntasks; ++i) {
        const TASK* o = tasks[static_cast<std::size_t>(i)];
        // The caller's own line is skipped, so su back to one's own login user is not refused as
        // busy.
        if (o == nullptr || o == cur_task || !o->in_use)
            continue;
        // Both serials count because su replaces user but leaves login_serial alone. A line logged
        // in as 12 and working as 30 blocks both 12 and 30.
        if (o->login_serial == serial || o->user.serial == serial)
            return true;
    }
    return false;
}

} // namespace

// Builds the list row of one line in out and returns false when the caller may not see it or
// nobody is logged in there. It takes no lock itself, so cmd_who holds sys_mutex around it when
// reading other lines.
bool who_line_text(const TASK& t, std::string& out)
{
    if (!t.in_use || t.login_serial == 0)
        return false;
    char mark = ' ';
    if (t.user.hidden) {
        // A hidden user's row is left out for ordinary callers, while a sysop gets it marked with
        // '?'.
        if (!access_is_sysop())
            return false;
        mark = '?';
    }
    std::string_view handle = field_view(t.user.handle);
    // The number after the handle is the rest of an 18-byte column, passed together with an empty
    // string: a 5-byte handle gives 13. The argument order must match the msg_wholist template.
    out = str_format(message_text(msg_wholist), field_view(t.tty), mark, field_view(t.user.id), handle,
                     18 - static_cast<int>(handle.size()), "", field_view(t.memo));
    return true;
}

namespace {

int put_who_text(std::string_view text)
{
    // Handles and memos are users' text, so a web line gets them escaped, or their characters
    // could act as markup in the page. This branch returns 0, so a listing there is not cut short
    // by the caller; elsewhere a nonzero result from term_puts stops it.
    if (cur_task->kind == LINE_WWW) {
        html_escape_puts(text);
        return 0;
    }
    return term_puts(text);
}

// Output hold and paging of a listing, put back when it ends.
class ListingHold {
public:
    // Scope guard: hold_ is constructed before paging starts, and the destructor clears page_count
    // before hold_ is released. Because this happens on scope exit, cmd_who can return early from
    // its listing.
    explicit ListingHold(TASK& t) : t_(t), hold_(t) { t_.page_count = 1; }
    ~ListingHold() { t_.page_count = 0; }
    // A copy would run the destructor twice and end paging while the listing still runs.
    ListingHold(const ListingHold&) = delete;
    ListingHold& operator=(const ListingHold&) = delete;

private:
    TASK& t_;
    OutputHold hold_;
};

// ---- Commands as the interpreter calls them ---------------------------------

int c_help(const CommandCall& c) { return cmd_help(c.arg); }
int c_contime(const CommandCall&) { return cmd_contime(); }
int c_su(const CommandCall& c) { return cmd_su(c.arg); }
int c_who(const CommandCall&) { return cmd_who(); }
int c_memo(const CommandCall& c) { return cmd_memo(c.arg); }
int c_seqset(const CommandCall&) { return cmd_seqset(); }
int c_signature(const CommandCall&) { return cmd_signature(); }
int c_edit(const CommandCall& c) { return cmd_edit(c.arg); }
int c_files(const CommandCall& c) { return cmd_files(c.arg); }
// The privileged flag is passed on because cmd_type then shows the named file directly, without
// get_filename.
int c_type(const CommandCall& c) { return cmd_type(c.arg, c.privileged); }
int c_call(const CommandCall& c) { return cmd_call(c.arg); }
int c_answer(const CommandCall& c) { return cmd_answer(c.arg); }

int c_binmail(const CommandCall& c)
{
    return general_services.mail_binmail ? general_services.mail_binmail(c.arg) : not_offered();
}

int c_postmail(const CommandCall& c)
{
    return general_services.mail_send ? general_services.mail_send(c.arg) : not_offered();
}

int c_readmail(const CommandCall&)
{
    return general_services.mail_readmail ? general_services.mail_readmail() : not_offered();
}

// With an argument the mail is sent, without one the mailbox is read; each path makes its own test
// for a missing service.
int c_mailit(const CommandCall& c)
{
    return c.arg != nullptr ? c_postmail(c) : c_readmail(c);
}

int c_check(const CommandCall& c)
{
    return general_services.mail_check ? general_services.mail_check(c.arg) : not_offered();
}

int c_profileit(const CommandCall& c)
{
    return general_services.prof_command ? general_services.prof_command(c.arg) : not_offered();
}

int c_topic(const CommandCall& c)
{
    return general_services.topic_command ? general_services.topic_command(c.arg) : not_offered();
}

int c_log(const CommandCall& c)
{
    return log_command(c.arg);
}

int c_move(const CommandCall& c)
{
    return dir_sort_move(c.area, c.arg);
}

int c_handle(const CommandCall&)
{
    // Permission is tested before the service, so a caller without write access to the user area
    // is refused even when no service is set.
    if (!area_can_write(&sysareas[SYS_USER]))
        return denied();
    if (!general_services.user_set_handle)
        return not_offered();
    general_services.user_set_handle(&cur_task->user);
    return 0;
}

int c_passwd(const CommandCall&)
{
    // A guest is refused here whatever the rights on the user area say.
    if (is_guest() || !area_can_write(&sysareas[SYS_USER]))
        return denied();
    if (!general_services.user_set_password)
        return not_offered();
    general_services.user_set_password(&cur_task->user);
    return 0;
}

int c_voice(const CommandCall&)
{
    BDATA* voice = &sysareas[SYS_VOICE];
    if (!area_can_read(voice))
        return denied();
    if (!voice->read)
        return not_offered();
    voice->read(voice, nullptr);
    return 0;
}

} // namespace

// ---- Help and connect time --------------------------------------------------

int cmd_help(const char* arg)
{
    TASK& t = *cur_task;
    t.page_count = 1;
    if (arg == nullptr || *arg == '\0') {
        show_msgfile(help_path("help"), true);
        return 0;
    }
    // The topic is cut to at most 8 bytes before it is checked, so the name tested is exactly the
    // one that is opened. A rejected topic and a file that cannot be shown give the same message.
    std::string_view text(arg);
    std::string topic(text.substr(0, sjis_fit(text, help_topic_max)));
    if (!help_topic_ok(topic) || show_msgfile(help_path(topic), false) < 0)
        put_msg(msg_nohelp);
    return 0;
}

int cmd_contime()
{
    TASK& t = *cur_task;
    const uint32_t tnow = now();
    if (access_is_sysop()) {
        std::string running(duration_format(tnow - start_time));
        term_printf(message_text(msg_execute), running);
    }
    // The stored total is extended by the running session only for display: 3600 seconds stored
    // and 120 connected show as 3720 and 120. The user record is not changed.
    const uint32_t session = tnow - t.connect_time;
    std::string total(duration_format(t.user.total_time + session));
    std::string this_session(duration_format(session));
    term_printf(message_text(msg_contime), total, this_session);
    return 0;
}

// ---- su -------------------------------------------------------------------

int cmd_su(const char* arg)
{
    TASK& t = *cur_task;
    if (t.login_level == 0)
        return 0;
    USER other{};
    if (arg != nullptr) {
        const std::string prompt(message_text(msg_user_request));
        const int serial = input_user(arg, prompt.c_str());
        if (serial == 0)
            return 0;
        // The lock covers only the scan of the task table and is dropped before anything is
        // printed or asked, so a slow caller does not hold up other lines.
        bool busy = false;
        {
            SysLock lock = lock_sys();
            busy = logged_in_elsewhere(serial);
        }
        if (busy) {
            term_printf(message_text(msg_alreadylogin), std::string(user_id_of(serial)));
            return 0;
        }
        if (user_get(serial, &other) != 0)
            return 0;
        // A sysop switches without the confirmation and the password.
        if (!is_sysop()) {
            if (!ask_yes(message_text(msg_susure)))
                return 0;
            term_puts("Password:");
            std::array<char, password_max + 1> typed{};
            if (input_password(typed) != 0)
                return 0;
            const bool ok = password_check(other, field_view(typed)) == 1;
            typed.fill('\0');
            if (!ok) {
                // The failure is charged to the user who tried, not to the one asked for. The
                // count stops at 255, and the record is saved before the line is dropped so the
                // new count is kept.
                if (t.user.pwfail_count < 255)
                    ++t.user.pwfail_count;
                user_put(&t.user);
                drop_session(DROP_CARRIER);
            }
        }
    }
    // The current record is saved before it is overwritten below; otherwise changes made to it in
    // this session would be lost.
    user_put(&t.user);
    if (arg != nullptr) {
        t.user = other;
        cmdlog_event(CMD_MODIFY_USER, field_view(t.user.id));
    } else if (t.user.serial != t.login_serial) {
        // The login user's record is read into a separate variable, so a failed read leaves the
        // line with the user it has. When no su is in effect, the command just saves the record.
        USER own{};
        if (user_get(t.login_serial, &own) == 0) {
            t.user = own;
            cmdlog_event(CMD_RETURN_USER, {});
        }
    }
    return 0;
}

// ---- who and memo ---------------------------------------------------------

int who_line(const TASK& t)
{
    std::string text;
    if (!who_line_text(t, text))
        return 0;
    field_set(cur_task->workbuf, text);
    return put_who_text(text) != 0 ? 1 : 0;
}

int cmd_who()
{
    TASK& t = *cur_task;
    int count = 0;
    std::vector<std::string> rows;
    {
        // The other lines' records are read under sys_mutex; the list is
        // printed after the lock is released, so a caller pausing at
        // "-- more --" holds up no other line.
        SysLock lock = lock_sys();
        for (int i = 0; i < ntasks; ++i) {
            const TASK* o = tasks[static_cast<std::size_t>(i)];
            if (o == nullptr)
                continue;
            // Counted apart from the rows, so hidden lines are included: with five logged in and
            // one hidden, an ordinary caller sees the count 5 and four rows.
            if (o->in_use && o->login_serial != 0)
                ++count;
            std::string text;
            if (who_line_text(*o, text))
                rows.push_back(std::move(text));
        }
    }
    ListingHold hold(t);
    if (put_who_text(str_format(message_text(msg_who), count)) != 0)
        return 0;
    for (const std::string& row : rows)
        if (put_who_text(row) != 0)
            break;
    return 0;
}

int cmd_memo(const char* arg)
{
    TASK& t = *cur_task;
    std::string text;
    // An argument is taken as the memo without a prompt and can be longer than the input buffer,
    // so the width cut below applies to both sources.
    if (arg == nullptr) {
        std::array<char, memo_input_size> buf{};
        if (term_gets("memo:", buf) != 0)
            return 0;
        text = field_view(buf);
    } else {
        text = arg;
    }
    // Shown to every caller who lists the lines.
    text = sjis_drop_controls(text);
    str_cut_width(text, memo_columns);
    {
        // Other lines read this memo under the same lock in cmd_who, and without it they could
        // copy a half-written text.
        SysLock lock = lock_sys();
        field_set(t.memo, text);
    }
    who_line(t);
    return 0;
}

// ---- Reading marks ------------------------------------------------------------

int cmd_seqset()
{
    TASK& t = *cur_task;
    // Starts from the newest mark: 100, 250 and 180 give 250. The cast in the loop also makes a
    // temporary copy, which std::max needs because it takes its arguments by reference.
    uint32_t mark = 0;
    // Indexed, never through a reference: the record is packed and its
    // marks are not aligned.
    for (std::size_t i = 0; i < std::extent_v<decltype(USER::sequencers)>; ++i)
        mark = std::max(mark, static_cast<uint32_t>(t.user.sequencers[i]));
    // A nonzero result ends the command with the marks as they were; otherwise every mark gets the
    // same value.
    if (set_sequencer(mark) != 0)
        return 0;
    for (std::size_t i = 0; i < std::extent_v<decltype(USER::sequencers)>; ++i)
        t.user.sequencers[i] = static_cast<int32_t>(mark);
    std::string when(time_format(mark, 2));
    term_printf(message_text(msg_seq_set), when);
    return 0;
}

// ---- answer ---------------------------------------------------------------

int cmd_answer(const char* arg)
{
    TASK& t = *cur_task;
    // No pending call is reported before a missing voice service, and a failed answer gives the
    // same message as having no call.
    if (t.call_partner == 0) {
        put_msg(msg_notcalled);
        return 0;
    }
    if (!general_services.voice_answer)
        return not_offered();
    if (general_services.voice_answer(arg) != 0)
        put_msg(msg_notcalled);
    return 0;
}

// ---- Registration -------------------------------------------------------------

void general_commands_install()
{
    command_register(CC_HELP, c_help);
    command_register(CC_BINMAIL, c_binmail);
    command_register(CC_POSTMAIL, c_postmail);
    command_register(CC_READMAIL, c_readmail);
    command_register(CC_PROFILEIT, c_profileit);
    command_register(CC_MAILIT, c_mailit);
    command_register(CC_HANDLE, c_handle);
    command_register(CC_PASSWD, c_passwd);
    command_register(CC_CONTIME, c_contime);
    command_register(CC_CHECK, c_check);
    command_register(CC_LOG, c_log);
    command_register(CC_SU, c_su);
    command_register(CC_EDIT, c_edit);
    command_register(CC_FILES, c_files);
    command_register(CC_TOPIC, c_topic);
    command_register(CC_MOVE, c_move);
    command_register(CC_TYPE, c_type);
    command_register(CC_WHO, c_who);
    command_register(CC_MEMO, c_memo);
    command_register(CC_SEQSET, c_seqset);
    command_register(CC_SIGNATURE, c_signature);
    command_register(CC_CALL, c_call);
    command_register(CC_ANSWER, c_answer);
    command_register(CC_VOICE, c_voice);
    sysop_commands_install();
}

} // namespace kavo
