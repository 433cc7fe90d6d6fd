// The login sequence of a terminal line and the session set-up.
#include "areas/session/login.h"

#include "areas/tree/access.h"
#include "areas/session/access_log.h"
#include "areas/tree/aliases.h"
#include "areas/tree/area_tree.h"
#include "areas/users/login_guard.h"
#include "areas/users/password.h"
#include "areas/tree/session_services.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "areas/users/user_ids.h"
#include "core/base/config.h"
#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/cmdlog.h"
#include "core/files/paths.h"
#include "core/lines/console_status.h"
#include "core/term/line_driver.h"
#include "core/term/message_text.h"
#include "core/term/session_timers.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "platform/console.h"

#include <ctime>
#include <iterator>
#include <string>

namespace kavo {

// Each pointer of this table is tested for null in this file before it is called, so a login also
// runs with services absent. An absent one skips its step, except that without end_web_session
// another web session counts as not ended, and without user_term_setup term_settings puts in fixed
// values.
SessionServices session_services;

namespace {

constexpr int double_login_wait = 10; // seconds
constexpr std::size_t login_answer_size = 512;
constexpr int first_logins_shown_begin = 5;

// Shows a message file of the message directory by its base name.
int show_message_file(std::string_view name, bool create)
{
    std::string base(msgtext_path(name));
    // The -1 keeps an empty path from reaching show_msgfile. login_groupfiles compares the result
    // only with 1, so for it this case just means going on to the next group.
    if (base.empty())
        return -1;
    return show_msgfile(base, create);
}

// A group name that can name a file of the message directory and nothing
// outside it.
bool plain_file_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // The second byte of a Shift-JIS character can be 0x5C, the same value as a backslash, so
        // the two bytes are skipped as a pair: 83 5C passes, a lone 5C is refused. A lead byte at
        // the very end has no partner and takes the plain test below.
        if (sjis_lead(c) && i + 1 < name.size()) {
            ++i;
            continue;
        }
        if (c <= 0x20 || c == '/' || c == '\\')
            return false;
    }
    return true;
}

// The end of a refused login: the message has been printed.
int refuse_login()
{
    TASK& t = *cur_task;
    // On a serial line the output is drained and endwait is slept through before the return, so
    // the refusal text gets out first. The result is 1 so that a check can return this call
    // directly as its own failure.
    if (t.kind == LINE_SERIAL) {
        line_drain();
        session_clock.sleep(t.modemdef.endwait);
    }
    return 1;
}

// Either serial is enough. login_prompt fills user.serial, but login_serial is set only in
// login_setup, so a line that is still between the password and the set-up is found as well.
bool holds_user(const TASK& o, int serial)
{
    return o.login_serial == serial || o.user.serial == serial;
}

// Another line of this user: a terminal line is forced off and waited for,
// a web session is ended in place. True when the way is free.
bool end_other_session(TASK& other, int serial)
{
    if (other.kind == LINE_WWW)
        return session_services.end_web_session != nullptr && session_services.end_web_session(other) == 0;
    // Setting kicked only asks the other line to end. The loop then looks once a second, up to
    // double_login_wait times, and leaves early when the line is free or holds someone else.
    other.kicked = 1;
    for (int i = 0; i < double_login_wait; ++i) {
        if (!other.in_use || !holds_user(other, serial))
            return true;
        session_clock.sleep(1);
    }
    // The loop looks before it sleeps, so what happened during the last second needs this final
    // look.
    return !other.in_use || !holds_user(other, serial);
}

// The second-login check: 0 the login may go on, 1 refused.
int double_login_check()
{
    TASK& t = *cur_task;
    const int serial = t.user.serial;
    for (int i = 0; i < ntasks; ++i) {
        TASK* o = tasks[static_cast<std::size_t>(i)];
        if (o == nullptr || o == &t || !o->in_use || !holds_user(*o, serial))
            continue;
        // A level 0 user is refused at once and the other session is left alone, because the ||
        // stops before end_other_session. For other levels the loop goes on after a success, as
        // the same user may be on further lines.
        if (t.user.level == 0 || !end_other_session(*o, serial)) {
            term_printf(message_text(msg_alreadylogin), field_view(t.user.id));
            return refuse_login();
        }
    }
    return 0;
}

// The gate after a time-limit cut: 0 the login may go on, 1 refused.
int cutoff_gate()
{
    TASK& t = *cur_task;
    const USER& u = t.user;
    // With a logout at 1000 and afteralert 600 the login is refused up to 1599 and allowed from
    // 1600. The value 3 tested below is what logout_cleanup stores when timelimit_warned was set;
    // levels outside 1 to 8 pass regardless.
    const uint32_t allowed = u.logout_time + static_cast<uint32_t>(sys_def.afteralert);
    if (u.cutoff == 3 && allowed > now() && u.level >= 1 && u.level <= 8) {
        std::string when(time_format(allowed, 1));
        term_printf(message_text(msg_cantlogin), when);
        return refuse_login();
    }
    return 0;
}

bool term_settings_ok(const USER& u)
{
    return u.width >= 10 && u.width <= 200 && u.lines >= 10 && u.lines <= 99 && u.more <= 1;
}

// The record must satisfy term_settings_ok before the session goes on: the dialogue is repeated
// until it does, whatever it returns. The paging switch is then copied to the line, so it has to
// be read after the dialogue.
void term_settings(TASK& t)
{
    USER& u = t.user;
    if (session_services.user_term_setup != nullptr) {
        while (!term_settings_ok(u))
            session_services.user_term_setup(&u);
    } else if (!term_settings_ok(u)) {
        // Without the settings dialogue the record gets a plain terminal.
        u.width = 80;
        u.lines = 24;
        u.more = 1;
    }
    t.more_on = u.more;
}

void login_notices(TASK& t)
{
    USER& u = t.user;
    const BDATA& mbox = sysareas[SYS_MBOX];
    // With auto_delete 50 the notice starts at mail_next 71. From auto_delete 61 upward the fixed
    // bound of 81 is reached first.
    if (u.mail_next > mbox.auto_delete + 20 || u.mail_next >= 81)
        put_msg(msg_fullmail);
    if (u.mail_last - u.mail_read > 0 && area_can_read(&mbox))
        term_printf(message_text(msg_havemail), u.mail_last - u.mail_read);
    const BDATA& topic = sysareas[SYS_TOPIC];
    // login_setup has already raised this mark to the topiclimit floor, so topics below that floor
    // are not counted as new.
    if (topic.end - u.sys_marks[5] > 0 && area_can_read(&topic))
        term_printf(message_text(msg_havetopic), topic.end - u.sys_marks[5]);
    if (int age = user_age_today(u); age > 0)
        term_printf(message_text(msg_happybirthday), age);
    if (u.forward[0] != '\0')
        term_printf(message_text(msg_forwarded), field_view(u.forward));
    if (session_services.mail_notice != nullptr)
        session_services.mail_notice();
}

void pop_fetch(TASK& t)
{
    const USER& u = t.user;
    if (!pop_def.pop_mail || session_services.pop_getmail == nullptr || !u.pop_active || u.pop_password[0] == '\0' ||
        !area_can_read(&sysareas[SYS_POP]))
        return;
    put_msg(msg_popget);
    // Declared after the message, so msg_popget is still shown, and in force until the function
    // returns, which covers the fetch.
    OutputOff quiet;
    session_services.pop_getmail();
}

// A failed login: recorded, counted, and the end once login_retry is reached.
bool login_failed(int& failures, std::string_view id)
{
    cmdlog_login_failed(id);
    // With login_retry 3 the third failure prints msg_loginfail and returns true; a value of 1 or
    // less ends the dialogue at the first one. The counter lives in login_prompt, so each call of
    // that dialogue starts from zero.
    if (++failures >= sys_def.login_retry) {
        put_msg(msg_loginfail);
        return true;
    }
    return false;
}

// The address whose failures the guard counts: a telnet caller's peer;
// the console and serial lines have none.
std::string login_address(const TASK& t)
{
    return t.kind == LINE_NET ? std::string(field_view(t.peer_ip)) : std::string();
}

} // namespace

// For a Tuesday, 5 March, 14 hours, with log_no 123456 the names are "03__", "__05", "wday2",
// "TUE", "0305", "hour14" and "log23456". The log number is cut to its last five digits.
std::array<std::string, 7> login_date_names(uint32_t when, uint32_t log_no)
{
    static constexpr std::array<const char*, 7> day_names{"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    std::time_t tt = static_cast<std::time_t>(when);
    std::tm tm{};
    localtime_r(&tt, &tm);
    // Keeps the index inside day_names whatever tm_wday holds.
    const int wday = tm.tm_wday >= 0 && tm.tm_wday < 7 ? tm.tm_wday : 0;
    return {
        str_format("%02d__", tm.tm_mon + 1),
        str_format("__%02d", tm.tm_mday),
        str_format("wday%d", wday),
        std::string(day_names[static_cast<std::size_t>(wday)]),
        str_format("%02d%02d", tm.tm_mon + 1, tm.tm_mday),
        str_format("hour%02d", tm.tm_hour),
        str_format("log%05d", static_cast<int>(log_no % 100000)),
    };
}

int login_datefiles(uint32_t log_no)
{
    // The results are dropped, so a file that the caller stops does not keep the later ones from
    // being shown.
    for (const std::string& name : login_date_names(now(), log_no))
        show_message_file(name, false);
    if (session_services.note_marks_load != nullptr)
        session_services.note_marks_load();
    if (session_services.ignore_load != nullptr)
        session_services.ignore_load();
    return 1;
}

int login_groupfiles(const USER& u)
{
    if (session_services.group_name == nullptr)
        return 0;
    // The group list ends at its first 0, so an entry behind a gap is not looked at. A group
    // without a usable file name is passed over, and only a result of 1 ends the loop.
    for (int i = 0; i < user_max_groups && u.groups[i] != 0; ++i) {
        const char* name = session_services.group_name(u.groups[i]);
        if (name == nullptr || !plain_file_name(name))
            continue;
        if (show_message_file(name, false) == 1)
            return 1;
    }
    return 0;
}

int login_prompt()
{
    TASK& t = *cur_task;
    int failures = 0;
    std::array<char, login_answer_size> answer{};
    std::array<char, password_max + 1> password{};
    const std::string address = login_address(t);
    for (;;) {
        // The guard is asked in every round before the prompt, so a refusal that begins during
        // this dialogue takes effect at the next round. A result of 0 means that no refusal is in
        // force.
        if (const uint32_t until = login_guard_refused_until(address, now()); until != 0) {
            put_msg(msg_loginfail);
            term_printf(message_text(msg_loginagain), time_format(until, 2));
            return 1;
        }
        if (term_gets("login: ", answer) != 0)
            return 1;
        // The marks are removed before anything reads the answer, so the id that is compared,
        // looked up and logged further down is the stripped and folded one.
        strip_privileged_marks(answer.data());
        str_fold(answer);
        std::string id(field_view(answer));

        // An empty info_id lets an empty login name open the menu.
        if (sjis_iequal(id, sys_def.info_id) && session_services.info_menu != nullptr &&
            area_can_read(&sysareas[SYS_INFO])) {
            session_services.info_menu();
            return 1;
        }
        // An id starting with '@' never reaches the user file. If velk_login takes it, the result
        // is still 1, because no user session has begun on this line; a failure or an absent
        // service counts as a failed login.
        if (!id.empty() && id[0] == '@') {
            if (session_services.velk_login != nullptr && session_services.velk_login(id.c_str()) == 0)
                return 1;
            if (login_failed(failures, id))
                return 1;
            continue;
        }
        // Stands after the info_id test, because an empty name may open the menu there. Otherwise
        // it brings the prompt back without counting as a failure.
        if (id.empty())
            continue;

        const int serial = user_find_id(id);
        USER u{};
        // An unknown id is not reported here. The password is asked for all the same and
        // login_check gets a null record, so the dialogue runs alike for known and unknown names.
        const bool known = serial != 0 && user_get(serial, &u) == 0;
        // A level 0 record with no password set is let in without the password question.
        if (known && u.level == 0 && !password_is_set(u)) {
            t.user = u;
            return 0;
        }
        term_puts("Password: ");
        if (input_password(password) != 0 || password[0] == '\0')
            continue;
        const bool accepted = login_check(address, id, serial, known ? &u : nullptr, field_view(password)) == 1;
        // The typed password is wiped as soon as the check is done, before the result is acted on,
        // so neither outcome carries it further.
        password.fill('\0');
        if (accepted) {
            t.user = u;
            return 0;
        }
        put_msg(msg_incorrect);
        if (login_failed(failures, id))
            return 1;
    }
}

int login_take_record()
{
    TASK& t = *cur_task;
    const int serial = t.user.serial;
    // The copy the prompt read may be older than what a logout on another
    // line wrote meanwhile: no change made now may start from it.
    t.user = USER{};
    if (session_services.mail_settle != nullptr)
        session_services.mail_settle(serial);
    // Read into a separate record and copied only on success: if the user is gone, the session
    // keeps the blank record set above.
    USER fresh{};
    if (user_get_stored(serial, &fresh) != 0)
        return 1;
    t.user = fresh;
    return 0;
}

void login_setup()
{
    TASK& t = *cur_task;
    USER& u = t.user;
    user_reserved_clear(u);

    // With the last topic at 500 and topiclimit 100, a mark of 350 is raised to 400, while one of
    // 450 stays.
    const int32_t topic_floor = area_last(&sysareas[SYS_TOPIC]) - sys_def.topiclimit;
    if (u.sys_marks[5] < topic_floor)
        u.sys_marks[5] = topic_floor;

    const int32_t tnow = static_cast<int32_t>(now());
    if (u.level >= 1) {
        // Board marks are times. With now at 1000000 and a limit of 600000, a mark of 100000
        // becomes 400000 and one lying in the future becomes 1000000. login_count is raised only
        // further down, so it is still 0 here at a first login and selects firstlimit.
        const int32_t floor = tnow - (u.login_count != 0 ? sys_def.boardlimit : sys_def.firstlimit);
        // USER is packed: its fields are reached by index, never by reference.
        for (std::size_t i = 0; i < static_cast<std::size_t>(board_count); ++i) {
            if (u.sequencers[i] < floor)
                u.sequencers[i] = floor;
            if (u.sequencers[i] > tnow)
                u.sequencers[i] = tnow;
        }
        for (int i = 0; i < pool_count; ++i) {
            const int32_t last = area_last(&pools[static_cast<std::size_t>(i)]);
            // Pool marks are compared with the pool's last number, not with a time, and get only
            // this upper bound.
            if (u.pool_marks[i] > last)
                u.pool_marks[i] = last;
        }
    } else {
        // For level 0 the stored marks are overwritten at every login, so nothing carries over
        // from one guest session to the next.
        for (std::size_t i = 0; i < static_cast<std::size_t>(board_count); ++i)
            u.sequencers[i] = tnow - sys_def.guestlimit;
        for (std::size_t i = 0; i < static_cast<std::size_t>(pool_count); ++i)
            u.pool_marks[i] = 0;
        u.pwfail_count = 0;
    }

    // From here the session counts as begun for the clean-up: logout_cleanup returns at once while
    // login_serial is 0 or less.
    t.login_serial = u.serial;
    t.login_level = u.level;
    line_status(t);
    // Must run while pwfail_count still holds the failures since the last login; login_user clears
    // it after showing it.
    log_login(u.pwfail_count);

    ++u.login_count;
    t.mail_dirty = 0;
    if (u.level != 9)
        field_set(u.save_file, "");
    if (u.voice_handle[0] == '\0')
        field_set(u.voice_handle, field_view(u.handle));
    cmdlog_login(u);
}

int login_user()
{
    TASK& t = *cur_task;
    if (t.kind == LINE_CONSOLE) {
        con_clear();
        console_cursor(true);
    } else {
        line_status(t);
    }
    term_printf("%s\n", banner);
    show_message_file("LOGIN", true);

    if (login_prompt() != 0)
        return 1;
    if (double_login_check() != 0)
        return 1;
    if (login_take_record() != 0)
        return refuse_login();
    // Judges the record just taken from the file, so a cut-off stored by the session that
    // double_login_check has only now ended counts too.
    if (cutoff_gate() != 0)
        return 1;
    USER& u = t.user;
    // The handle is asked for before login_setup, which copies it into an empty voice_handle.
    if (u.level == 0 && sys_def.askguest && session_services.user_reinput_handle != nullptr) {
        if (t.kind == LINE_CONSOLE)
            con_clear();
        if (session_services.user_reinput_handle(&u) != 0)
            return 1;
    }

    login_setup();
    term_settings(t);
    if (sys_def.askname && u.level >= 1 && session_services.user_require_data != nullptr)
        while (session_services.user_require_data(&u) != 0) {
        }

    t.page_count = 1;
    if (t.login_level != 0) {
        // Still the time of the previous session, since logout_cleanup is what stores last_login.
        std::string last(time_format(u.last_login, 1));
        term_printf(message_text(msg_lastlogin), last);
    }
    term_printf(message_text(msg_logintotal), static_cast<uint32_t>(t.log.log_no));
    if (u.level >= 1)
        term_printf(message_text(msg_logincount), static_cast<uint32_t>(u.login_count));
    if (u.pwfail_count != 0)
        term_printf(message_text(msg_pwfail), static_cast<int>(u.pwfail_count));
    u.pwfail_count = 0;

    show_message_file("WELCOME", true);
    login_datefiles(t.log.log_no);
    login_groupfiles(u);
    // login_setup has already counted this login, so the text appears at logins 1 to 5, and not
    // for level 0.
    if (u.login_count <= first_logins_shown_begin && t.login_level != 0)
        show_message_file("BEGIN", true);

    // The fetch comes before the notices, so login_notices reads the mail marks as they stand
    // after it.
    pop_fetch(t);
    login_notices(t);

    if (u.pending_id[0] != '\0' && id_pending_ok(u)) {
        std::string id(field_view(u.pending_id));
        term_printf(message_text(msg_idchange), id);
        // Only these two fields: a change another line makes meanwhile stays.
        user_update(u.serial, [&id](USER& r) {
            field_set(r.id, id);
            field_set(r.pending_id, "");
        });
    }
    t.page_count = 0;
    return 0;
}

} // namespace kavo
