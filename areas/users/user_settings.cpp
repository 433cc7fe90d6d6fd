// User settings at the terminal: the modify menu and its questions.
#include "areas/users/user_settings.h"

#include "areas/users/group_file.h"
#include "areas/users/password.h"
#include "areas/users/user_edit_store.h"
#include "areas/users/user_file.h"
#include "areas/users/user_ids.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/error.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "core/text/text_util.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kavo {

// Edits one user record in a terminal dialogue. The menu loop at the end picks a key, a dispatcher
// runs the matching question, and the answer changes the caller's record in memory. The 'w' key
// then hands that record to the store together with the form it started from, while a new handle
// and the failure count at the password limit are written at once. The question helpers return
// non-zero or -1 when cancelled, and callers rely on that to leave fields as they were. The
// running session is reached through cur_task, which must be set before a dialogue starts.
UserSettingsHooks user_settings_hooks;

namespace {

// Counted in bytes by strlen: "abc" is accepted, "ab" is asked again.
constexpr int password_min = 3;

// Failed old-password checks of one session (the line is dropped at
// login_retry of them); a new session on the line starts again from 0.
struct PasswordFailures {
    // Both values identify a session: the same TASK can serve a later connection, and only
    // connect_time then differs.
    const TASK* task = nullptr;
    uint32_t since = 0;
    int count = 0;
};
thread_local PasswordFailures old_password_failures;

// Returns a reference so that callers can count up and clear through it. A change of session is
// noticed here, on access, so nothing has to reset the count at login or logout.
int& session_failures()
{
    PasswordFailures& f = old_password_failures;
    const TASK* t = cur_task;
    if (f.task != t || f.since != t->connect_time)
        f = PasswordFailures{t, t->connect_time, 0};
    return f.count;
}

// Up to the first control byte.
std::string_view until_control(std::string_view s)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and Shift-JIS
    // text would be cut at its first such byte.
    const auto at = std::find_if(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    return s.substr(0, static_cast<std::size_t>(at - s.begin()));
}

// Asks a text field with its current value as the default; the answer is
// cut at its first control byte. 0 taken (possibly empty); 1 cancelled.
template <std::size_t N>
int ask_text(std::string_view prompt, char (&field)[N], std::size_t max_bytes = N)
{
    std::array<char, N> buf{};
    // One byte more than max_bytes leaves room for the terminator, and the cap keeps the span
    // inside buf: for a 10-byte field the default gives 10 bytes, a max_bytes of 4 gives 5.
    std::span<char> into(buf.data(), std::min(max_bytes + 1, N));
    if (term_getline(prompt, into, field_view(field)) != 0)
        return 1;
    field_set(field, until_control(field_view(buf)));
    return 0;
}

// A yes/no question into a flag byte.
void ask_flag(int question, uint8_t& flag)
{
    // Any result but 1 stores 0, so this question cannot be used to leave a flag unchanged.
    flag = ask_yes(message_text(question)) == 1 ? 1 : 0;
}

// A number question whose default is written in the message. -1 cancelled
// or out of range.
long ask_ranged(int question, long lo, long hi)
{
    std::array<char, 16> buf{};
    if (input_default(message_text(question), buf) != 0)
        return -1;
    const long v = str_to_num(buf.data());
    // -1 can stand for failure only while lo is not negative; callers test for a value below 0.
    return v >= lo && v <= hi ? v : -1;
}

// Compares serials, not addresses, so a copy of the session user's record counts as their own too.
bool own_record(const USER& rec)
{
    return cur_task != nullptr && rec.serial == cur_task->login_serial;
}

// Counts a wrong old password in the record and in the session. With login_retry at 3, the first
// two failures only count and the third stores the count and drops the line.
void note_password_failure(USER& rec)
{
    // Stops at 255, because one more would wrap the byte to 0 and hide the failures.
    if (rec.pwfail_count < 255)
        ++rec.pwfail_count;
    TASK& t = *cur_task;
    // rec may be a separate copy of the session's own record. Both copies are then counted, and
    // the address test keeps a single record from being counted twice.
    if (&rec != &t.user && t.user.serial == rec.serial && t.user.pwfail_count < 255)
        ++t.user.pwfail_count;
    // A login_retry of 0 or less acts as 1: the first failure drops the line.
    if (++session_failures() >= std::max(sys_def.login_retry, 1)) {
        session_failures() = 0;
        if (rec.serial > 0) {
            const int count = rec.pwfail_count;
            // Only the counter is written; other edits waiting in rec stay out of the user file.
            user_update(rec.serial, [count](USER& u) { u.pwfail_count = static_cast<uint8_t>(count); });
        }
        drop_session(DROP_CARRIER);
    }
}

// ---- The personal data ----------------------------------------------------

// The gender question: 0 set; 1 no usable answer; 2 cancelled.
int ask_gender(USER& rec)
{
    std::array<char, 8> buf{};
    const char* current = rec.gender == 1 ? "M" : (rec.gender == 2 ? "F" : "");
    if (term_getline(message_text(msg_getsex), buf, current) != 0)
        return 2;
    // Only the first letter counts, in either case, so "Male" is taken as 'm'. The inner cast is
    // needed because tolower is undefined for negative values other than EOF.
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(buf[0])));
    if (c != 'm' && c != 'f')
        return 1;
    rec.gender = c == 'm' ? 1 : 2;
    return 0;
}

// Asks the gender until one is set. 0; 1 cancelled.
int require_gender(USER& rec)
{
    // Only an unusable answer (1) asks again; a cancel (2) comes back as 1, so the loop can be
    // left without a gender.
    for (;;) {
        const int r = ask_gender(rec);
        if (r != 1)
            return r == 0 ? 0 : 1;
    }
}

// An unknown or empty code gives the first entry of countries, which serves as the home country.
// The result is nullptr only when the table is empty.
const COUNTRY* country_or_home(std::string_view code)
{
    if (const COUNTRY* c = country_find(code))
        return c;
    return countries.empty() ? nullptr : &countries.front();
}

// "Korea, Republic of" gives "Korea"; a name without a comma is returned whole, since substr
// accepts npos as a length.
std::string name_to_comma(const COUNTRY& c)
{
    return c.name.substr(0, c.name.find(','));
}

// The country question. The chosen country; nullptr cancelled.
const COUNTRY* ask_country(const USER& rec)
{
    // A configured country replaces the question. If its code is unknown, the error is reported
    // and the home country is used, so the user is still not asked.
    if (!sys_def.getcountry.empty()) {
        if (const COUNTRY* c = country_find(sys_def.getcountry))
            return c;
        error_report(ERR_INTERNAL, "input_userinfo");
        return country_or_home("");
    }
    for (;;) {
        std::array<char, 512> buf{};
        if (term_getline(message_text(msg_getcountry), buf, field_view(rec.country)) != 0)
            return nullptr;
        const std::string answer = str_fold(field_view(buf));
        if (answer.empty())
            continue;
        // An exact code is tried first and taken without confirmation; only after that is the
        // answer looked for inside the names.
        if (const COUNTRY* c = country_find(answer)) {
            term_printf("%s: %s\n", c->code, c->name);
            return c;
        }
        std::vector<const COUNTRY*> found;
        cur_task->page_count = 1;
        for (const COUNTRY& c : countries) {
            if (str_fold(c.name).find(answer) == std::string::npos)
                continue;
            found.push_back(&c);
            term_printf("%s: %s\n", c.code, c.name);
        }
        cur_task->page_count = 0;
        // A single name match is taken after a yes. Several matches are only listed and the
        // question comes again, so the user can type one of the codes shown.
        if (found.size() == 1 && ask_yes(message_text(msg_sure)) == 1)
            return found.front();
        if (found.empty())
            put_msg(msg_nocountry);
    }
}

// Walks the layout asking what it names, into work. 0; 1 cancelled.
int ask_layout(const COUNTRY& c, USER& work)
{
    const std::string& layout = c.layout;
    // Stopping one byte before the end keeps layout[++i] in range and skips a lone '%' at the end.
    // In "%n%%%z" the name is asked, "%%" is passed over as a pair, and then the zip is asked.
    for (std::size_t i = 0; i + 1 < layout.size(); ++i) {
        if (layout[i] != '%')
            continue;
        int r = 0;
        switch (layout[++i]) {
        case 'a':
            r = ask_text(message_text(msg_getaddress1), work.address1);
            if (r == 0)
                r = ask_text(message_text(msg_getaddress2), work.address2);
            break;
        case 'k':
        case 's':
            // Both letters stand for the state field. With getstate off, r stays 0 and the walk
            // goes on without a question.
            if (sys_def.getstate)
                r = ask_text(message_text(msg_getstate), work.state);
            break;
        case 'n':
            r = ask_text(message_text(msg_getname), work.name);
            break;
        case 'z':
            r = ask_text(message_text(msg_getzip), work.zip);
            break;
        case '%':
            break;
        default:
            // A letter the layout does not define is reported but does not stop the other
            // questions.
            error_report(ERR_DEFINITION, "country.def");
            break;
        }
        if (r != 0)
            return 1;
    }
    return 0;
}

// ---- The ID change ----------------------------------------------------------

// Key i. -1 go on; 1 leave the menu (a record without an ID stays without).
int change_id(USER& rec)
{
    if (field_view(rec.id) == "root") {
        term_puts("can't change root ID\n");
        return -1;
    }
    std::array<char, 10> buf{};
    const bool had_id = rec.id[0] != '\0';
    if (term_getline("ID :", buf, field_view(rec.id)) != 0 || buf[0] == '\0' ||
        field_view(buf) == field_view(rec.id)) {
        // user_modify picks this key by itself while the ID is empty, so returning -1 here would
        // ask again without end.
        if (!had_id)
            return 1;
        put_msg(msg_notchange);
        return -1;
    }
    const std::string id(field_view(buf));
    if (id_chars_ok(id) == 0) {
        put_msg(msg_name_illegal);
        return -1;
    }
    const int holder = user_find_id(id);
    // A live user's ID is not free, so a record that only changes the letter case of its own ID
    // would be refused by id_is_free. Serial 0 is excluded, so a record without a serial never
    // counts as the holder.
    const bool own_case_change = holder == rec.serial && rec.serial != 0;
    if (!own_case_change && (id_is_free(id) == 0 || id_is_reserved(id) != 0)) {
        // The two refusals differ: a built-in or reserved name is called illegal, anything else is
        // reported as already in use.
        put_msg(id_is_builtin(id) || id_is_reserved(id) ? msg_name_illegal : msg_name_exist);
        return -1;
    }
    if (had_id && !own_case_change)
        id_reserve(field_view(rec.id)); // the old ID is not given out again
    // For another user's record a yes puts the new ID in pending_id and leaves the current ID in
    // force. A record without an ID, or the sysop's own, is changed directly.
    if (had_id && !own_record(rec) && ask_yes(message_text(msg_askannounce)) == 1)
        field_set(rec.pending_id, id);
    else
        field_set(rec.id, id);
    return -1;
}

void change_protocol(USER& rec)
{
    if (user_settings_hooks.down_menu != nullptr)
        user_settings_hooks.down_menu();
    std::array<char, 16> buf{};
    if (term_getline(">", buf, field_view(rec.protocol)) != 0) {
        put_msg(msg_notchange);
    } else {
        // The protocol name is kept folded and at most 10 columns wide.
        std::string p = str_fold(until_control(field_view(buf)));
        str_cut_width(p, 10);
        field_set(rec.protocol, p);
    }
    // Listed and asked even when the protocol question was cancelled. The numbers 0 to 3 are the
    // indexes ish_mode_name accepts.
    for (int i = 0; i < 4; ++i)
        term_printf("%d: %s\n", i, ish_mode_name(i));
    rec.ish_mode = static_cast<uint8_t>(input_number("ish Format", rec.ish_mode, 0, 3));
}

void change_url(USER& rec)
{
    const std::string prompt =
        str_format("Url redirection: http://%s/~%s  =>\nhttp://", net_def.net_wwwdomain, field_view(rec.id));
    std::array<char, 128> buf{};
    if (term_getline(prompt, buf, field_view(rec.url)) != 0) {
        put_msg(msg_notchange);
        return;
    }
    // An empty answer removes the redirection, unlike a cancel, which keeps it. It has to be
    // handled before user_url_ok, which accepts an empty string.
    if (buf[0] == '\0') {
        field_set(rec.url, "");
        put_msg(msg_urlredirectcancel);
        return;
    }
    if (!user_url_ok(field_view(buf))) {
        put_msg(msg_illegal);
        return;
    }
    field_set(rec.url, field_view(buf));
}

void reset_password(USER& rec)
{
    if (ask_yes(message_text(msg_user_clearpw)) != 1) {
        put_msg(msg_notchange);
        return;
    }
    // A record is never left without a password (it would log in on the
    // ID alone): a level-0 record may go without one, any other gets a
    // generated one, shown once.
    if (rec.level == 0 && ask_yes(message_text(msg_user_makepw)) != 1) {
        password_clear(rec);
        return;
    }
    // make_password needs at least 9 bytes, 8 characters and the NUL. The password is shown only
    // once password_set has taken it, and the buffer is cleared afterwards.
    std::array<char, 10> pw{};
    make_password(pw);
    if (password_set(rec, field_view(pw)) == 0)
        term_printf("Password:%s\n", field_view(pw));
    pw.fill('\0');
}

// Expects the lower-case key user_modify passes. An empty line gives key 0, which is not in the
// list.
bool guest_refused(char key)
{
    // The guest account is shared: its password, forward, URL, status and
    // prompt are not a single guest's to change.
    return is_guest() && std::string_view("pfuso").find(key) != std::string_view::npos;
}

// One key of the menu. -1 go on; 0 stored; 1 left without storing. before
// is the record as the menu got it, base the freshest stored form of it
// then (the store applies what changed from it).
int menu_key(char key, const USER& before, const USER& base, USER& rec)
{
    const bool sysop = is_sysop() != 0;
    if (guest_refused(key)) {
        put_msg(msg_denied);
        return -1;
    }
    switch (key) {
    case '?':
        put_help(msg_user_datahelp, sysop);
        return -1;
    case 'a':
        if (input_userinfo(&rec) != 0)
            put_msg(msg_notchange);
        return -1;
    case 'b':
        input_birthday(&rec);
        return -1;
    case 'd':
        change_protocol(rec);
        return -1;
    case 'e':
        input_onoff("Erase by page", rec.erase_page);
        return -1;
    case 'h':
        // The menu forces this key while a record above level 0 has no handle, so a cancel then
        // has to leave the menu. With a handle present, a failure only returns to the prompt.
        if (user_set_handle(&rec) != 0 && rec.handle[0] == '\0')
            return 1;
        return -1;
    case 'k':
        if (ask_yes(message_text(msg_user_total)) == 1)
            rec.total_time = 0;
        else
            put_msg(msg_user_nottotal);
        return -1;
    case 'l':
        if (user_settings_hooks.show_info != nullptr)
            user_settings_hooks.show_info(&rec);
        return -1;
    case 'm':
        // For the session's own record the new value takes effect at once, without waiting for
        // 'w'.
        if (input_onoff("More", rec.more) == 0 && own_record(rec))
            cur_task->more_on = rec.more;
        return -1;
    case 'o':
        put_msg(msg_user_prompt);
        if (ask_text("prOmpt:", rec.prompt) != 0)
            put_msg(msg_notchange);
        return -1;
    case 'p':
        user_set_password(&rec);
        return -1;
    case 'q':
        // Compares the whole record with the form it had on entry, so any edit brings the question
        // and an untouched record leaves without one.
        if (std::memcmp(&before, &rec, sizeof rec) == 0 || ask_yes(message_text(msg_quitsure)) == 1)
            return 1;
        put_msg(msg_endisw);
        return -1;
    case 't':
        user_term_setup(&rec);
        return -1;
    case 'u':
        change_url(rec);
        return -1;
    case 'w':
        // base, not before, goes to the store, so that only the differences from the stored form
        // are applied. On other results the menu goes on and the edits remain in rec.
        switch (user_store_edit(base, rec)) {
        case 0:
            user_sort();
            return 0;
        case 2:
            return 1; // changed meanwhile: the sysop starts again
        default:
            return -1;
        }
    default:
        break;
    }
    // From here on the keys depend on rights or configuration. An 'f', 'y' or sysop key that is
    // not allowed falls through to the help or hint at the end, just like an unknown key.
    if (key == 'f' && (sys_def.userforward || sysop)) {
        if (ask_text("Mail forward :", rec.forward) != 0)
            put_msg(msg_notchange);
        return -1;
    }
    if (key == 's') {
        if (!sys_def.userhide && !sysop) {
            put_msg(msg_denied);
            return -1;
        }
        // The record keeps the opposite of what is asked: hidden 1 is offered as shown 0, and
        // turning it on stores hidden 0.
        uint8_t shown = rec.hidden ? 0 : 1;
        if (input_onoff("Show status", shown) == 0)
            rec.hidden = shown ? 0 : 1;
        return -1;
    }
    // This is the level of the record being edited, not that of the person at the terminal.
    if (key == 'y' && rec.level == 9) {
        if (ask_text("save file :", rec.save_file) != 0)
            put_msg(msg_notchange);
        return -1;
    }
    if (sysop) {
        switch (key) {
        case 'i':
            return change_id(rec);
        case 'r':
            if (rec.signup_entry != 0 && user_settings_hooks.signup_show != nullptr)
                user_settings_hooks.signup_show(rec.signup_entry);
            else
                put_msg(msg_nosignupdata);
            return -1;
        case 'v':
            if (own_record(rec))
                term_puts("can't change self level\n");
            else
                rec.level = static_cast<int16_t>(input_number("leVel", rec.level, 0, 9));
            return -1;
        case 'z':
            reset_password(rec);
            return -1;
        default:
            break;
        }
    }
    // The help mode of the session's user decides, even when someone else's record is being
    // edited.
    if (cur_task->user.help_mode)
        put_help(msg_user_datahelp, sysop);
    else
        put_msg(msg_typewrite);
    return -1;
}

} // namespace

// ---- Checks -----------------------------------------------------------------

const char* ish_mode_name(int mode)
{
    static constexpr std::array<const char*, 4> names = {"JIS-7 ISH", "JIS-8 ISH", "S-JIS ISH", "minimum ISH"};
    // A damaged record may hold any byte here: mode 7 gives the name of mode 0 instead of reading
    // past the table.
    return names[static_cast<std::size_t>(mode >= 0 && mode < 4 ? mode : 0)];
}

bool birthday_ok(int year, int month, int day)
{
    if (year < 1900 || year > 2100 || month < 1 || month > 12 || day < 1)
        return false;
    // February has 29 here so that the leap rule below decides alone. 29 February 1900 passes this
    // table but fails below, as 1900 divides by 100 and not by 400; in 2000 the same day passes.
    static constexpr std::array<int, 12> days = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day > days[static_cast<std::size_t>(month - 1)])
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month != 2 || day <= 28 || leap;
}

bool user_url_ok(std::string_view url)
{
    return std::all_of(url.begin(), url.end(), [](char c) {
        return is_url_chars(std::string_view(&c, 1), 1) != 0 ||
               std::string_view("%&+;@!,").find(c) != std::string_view::npos;
    });
}

std::string handle_cut(std::string_view text)
{
    std::string h(until_control(text));
    // Two limits apply in turn, 17 bytes and then 17 columns. With the terminator this fills the
    // 18-byte buffer user_set_handle reads into.
    h.resize(sjis_fit(h, 17));
    str_cut_width(h, 17);
    return h;
}

bool handle_too_long(std::string_view text)
{
    // Both sides stop at the first control byte, so text after one does not make a handle too
    // long.
    return handle_cut(text).size() < until_control(text).size();
}

// ---- Dialogues --------------------------------------------------------------

int user_set_password(USER* rec)
{
    if (rec == nullptr)
        return 1;
    if (is_guest()) {
        put_msg(msg_denied);
        return 1;
    }
    std::array<char, password_max + 1> typed{};
    if (password_is_set(*rec)) {
        put_msg(msg_user_typeold);
        const bool ok = input_password(typed) == 0 && password_check(*rec, field_view(typed)) == 1;
        // Cleared before the result is looked at, because the failure path below may drop the
        // session.
        typed.fill('\0');
        if (!ok) {
            put_msg(msg_incorrect);
            note_password_failure(*rec);
            return 1;
        }
        session_failures() = 0;
    }
    std::array<char, password_max + 1> fresh{};
    bool have = false;
    // Only a password that is too short uses up a try; a cancel or an empty answer leaves at once.
    for (int tries = 0; tries < 3 && !have; ++tries) {
        put_msg(msg_user_typenew);
        if (input_password(fresh) != 0 || fresh[0] == '\0') {
            put_msg(msg_notchange);
            return 1;
        }
        if (std::strlen(fresh.data()) >= password_min)
            have = true;
        else
            put_msg(msg_pwlong);
    }
    int result = 1;
    if (!have) {
        put_msg(msg_notchange);
    } else {
        put_msg(msg_user_typenew2);
        // typed is used again for the repetition. result stays 1 unless both entries match and
        // password_set succeeds.
        const bool same = input_password(typed) == 0 && std::strcmp(typed.data(), fresh.data()) == 0;
        if (same && password_set(*rec, field_view(fresh)) == 0) {
            put_msg(msg_user_pwend);
            result = 0;
        } else {
            put_msg(msg_notchange);
        }
    }
    typed.fill('\0');
    fresh.fill('\0');
    return result;
}

int user_set_handle(USER* rec)
{
    if (rec == nullptr)
        return 1;
    std::array<char, 18> buf{};
    // The cut form is tested, not the raw answer: one that begins with a control byte is empty
    // after the cut and counts as no change.
    if (term_getline("Handle:", buf, field_view(rec->handle)) != 0 || handle_cut(field_view(buf)).empty()) {
        put_msg(msg_notchange);
        return 1;
    }
    const std::string handle = handle_cut(field_view(buf));
    field_set(rec->handle, handle);
    // A guest's handle belongs to the session; the shared record keeps its own.
    if (rec->level == 0 || (is_guest() && own_record(*rec)))
        return 0;
    // Only the handle is stored: the rest of rec may be a dialog's copy with
    // edits that are not to be stored yet, or older than what other lines
    // wrote meanwhile.
    return user_update(rec->serial, [&handle](USER& u) { field_set(u.handle, handle); });
}

// Changes rec only and stores nothing, unlike user_set_handle. An empty answer still returns 0, so
// a caller that needs a handle has to check for one.
int input_handle(USER* rec)
{
    if (rec == nullptr || ask_text(message_text(msg_gethandle), rec->handle) != 0)
        return 1;
    field_set(rec->handle, handle_cut(field_view(rec->handle)));
    return 0;
}

int user_reinput_handle(USER* rec)
{
    if (rec == nullptr)
        return 1;
    // Clearing makes the loop run at least once and keeps the old handle from being offered as the
    // default. After a cancel the handle in rec stays empty.
    field_set(rec->handle, "");
    while (rec->handle[0] == '\0')
        if (input_handle(rec) != 0)
            return 1;
    if (rec->level != 0)
        user_set_handle_at(user_slot(rec->serial), field_view(rec->handle));
    return 0;
}

int input_gender(USER* rec)
{
    return rec != nullptr && ask_gender(*rec) == 0 ? 0 : 1;
}

int input_birthday(USER* rec)
{
    if (rec == nullptr)
        return 1;
    // Year, month and day are collected here and copied to rec only when the whole date is valid:
    // 2001, 2, 30 is refused and the old birthday stays.
    std::array<long, 3> v{};
    const std::array<int, 3> prompts = {msg_user_birthyear, msg_user_birthmonth, msg_user_birthday};
    for (std::size_t i = 0; i < 3; ++i) {
        std::array<char, 20> buf{};
        if (term_gets(message_text(prompts[i]), buf) != 0 || buf[0] == '\0')
            return 1;
        v[i] = str_to_num(buf.data());
    }
    if (!birthday_ok(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]))) {
        put_msg(msg_notchange);
        return 1;
    }
    rec->birth_year = static_cast<int16_t>(v[0]);
    rec->birth_month = static_cast<uint8_t>(v[1]);
    rec->birth_day = static_cast<uint8_t>(v[2]);
    return 0;
}

// A name counts as proof that the data was given: a record with one returns 0 even if tel or
// gender is missing. Otherwise an empty answer asks again and only a cancel ends the questions.
int user_require_data(USER* rec)
{
    if (rec == nullptr || rec->name[0] != '\0')
        return 0;
    put_msg(msg_getdata);
    while (rec->name[0] == '\0')
        if (ask_text(message_text(msg_getname), rec->name) != 0)
            return 1;
    while (rec->tel[0] == '\0')
        if (ask_text(message_text(msg_gettel), rec->tel) != 0)
            return 1;
    return rec->gender == 0 ? require_gender(*rec) : 0;
}

int user_term_setup(USER* rec)
{
    if (rec == nullptr)
        return 1;
    TASK& t = *cur_task;
    // A web line is asked nothing. One value out of range resets all three, so a width of 0 also
    // sets lines to 24 and more to 1.
    if (t.kind == LINE_WWW) {
        if (rec->width < 10 || rec->width > 200 || rec->lines < 10 || rec->lines > 99 || rec->more > 1) {
            rec->width = 80;
            rec->lines = 24;
            rec->more = 1;
        }
        return 0;
    }
    // Both numbers are asked before rec is touched, so a cancel at either leaves the record as it
    // was. The flag questions after them write straight into rec.
    const long width = ask_ranged(msg_width, 10, 200);
    if (width < 0)
        return 1;
    const long lines = ask_ranged(msg_lines, 10, 99);
    if (lines < 0)
        return 1;
    ask_flag(msg_more, rec->more);
    ask_flag(msg_tab, rec->tab);
    rec->width = static_cast<int16_t>(width);
    rec->lines = static_cast<uint8_t>(lines);
    // Two rows that fill the width exactly, 80 '#' each for width 80, let the user see what the
    // terminal does with a line feed after the last column before lastlf is asked.
    const std::string row(static_cast<std::size_t>(width), '#');
    term_puts(row + "\n" + row);
    ask_flag(msg_lastlf, rec->lastlf);
    // One column short of the width, 79 for 80, so a single column is left at the edge when
    // lastkanji is asked. The minimum width of 10 keeps the count positive.
    term_puts(std::string(static_cast<std::size_t>(width - 1), '#'));
    ask_flag(msg_lastkanji, rec->lastkanji);
    ask_flag(msg_kanjibs, rec->kanjibs);
    ask_flag(msg_unerasemore, rec->unerasemore);
    if (own_record(*rec))
        t.more_on = rec->more;
    return 0;
}

int input_userinfo(USER* rec)
{
    if (rec == nullptr)
        return 1;
    const COUNTRY* c = ask_country(*rec);
    if (c == nullptr)
        return 1;
    // All answers go into a copy, so a cancel at any question leaves rec unchanged. Only the
    // fields asked for are copied back; a field added to the layout must be added to that list
    // too.
    USER work = *rec;
    if (ask_layout(*c, work) != 0)
        return 1;
    if (ask_text(message_text(msg_gettel), work.tel) != 0)
        return 1;
    if (require_gender(work) != 0)
        return 1;
    if (ask_text(message_text(msg_getemail), work.email) != 0)
        return 1;
    field_set(rec->country, c->code);
    std::memcpy(rec->name, work.name, sizeof rec->name);
    std::memcpy(rec->zip, work.zip, sizeof rec->zip);
    std::memcpy(rec->state, work.state, sizeof rec->state);
    std::memcpy(rec->address1, work.address1, sizeof rec->address1);
    std::memcpy(rec->address2, work.address2, sizeof rec->address2);
    std::memcpy(rec->tel, work.tel, sizeof rec->tel);
    std::memcpy(rec->email, work.email, sizeof rec->email);
    rec->gender = work.gender;
    return 0;
}

std::string user_address_text(const USER& rec)
{
    std::string code(field_view(rec.country));
    // The record's own country comes first, then the configured one, then the first of the table.
    if (code.empty())
        code = !sys_def.getcountry.empty() ? sys_def.getcountry
                                           : (countries.empty() ? std::string() : countries.front().code);
    const COUNTRY* c = country_or_home(code);
    if (c == nullptr)
        return {};
    std::string out;
    const std::string& layout = c->layout;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        // Text outside the '%' pairs is copied as it stands, and so is a lone '%' at the end: "Zip
        // %z%" gives "Zip ", the zip and "%".
        if (layout[i] != '%' || i + 1 == layout.size()) {
            out.push_back(layout[i]);
            continue;
        }
        switch (layout[++i]) {
        case 'a':
            out += std::string(field_view(rec.address1)) + "\n" + std::string(field_view(rec.address2));
            break;
        case 'k':
        case 's':
            out += field_view(rec.state);
            break;
        case 'n':
            out += field_view(rec.name);
            break;
        case 'z':
            out += field_view(rec.zip);
            break;
        case '%':
            out.push_back('%');
            break;
        default:
            error_report(ERR_DEFINITION, "country.def");
            break;
        }
    }
    // The home country is the first entry, compared by address. Its addresses end with a line feed
    // instead of a country name.
    if (c == &countries.front())
        out.push_back('\n');
    else
        out += name_to_comma(*c);
    return out;
}

int user_modify(USER* rec)
{
    if (rec == nullptr)
        return 1;
    // Two starting forms are kept: before tells whether this dialogue changed anything, base tells
    // the store what to compare with. base starts as a copy of before, so it is never unset.
    const USER before = *rec;
    // The menu holds no lock while the sysop types: its store goes onto
    // the record as it is then, with what changed from this one.
    USER base = before;
    user_get_fresh(rec->serial, &base);
    const bool sysop = is_sysop() != 0;
    for (;;) {
        char key = 0;
        // Missing essentials are asked before any prompt, the ID first and then the handle, which
        // a level-0 record may lack.
        if (rec->id[0] == '\0') {
            key = 'i';
        } else if (rec->level != 0 && rec->handle[0] == '\0') {
            key = 'h';
        } else {
            std::array<char, 512> line{};
            const std::string prompt = sysop ? str_format("[modify(%s)]", field_view(rec->id)) : "[modify]";
            if (term_gets(prompt, line) != 0)
                return 1;
            // Only the first character counts, in either case, so "Write" acts as 'w'.
            key = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
        }
        // Besides refusing the key, this ends the dialogue at once for a record without an ID when
        // no sysop is there to give one.
        if (key == 'i' && !sysop)
            return 1;
        // Leaving with 1 does not undo the edits: rec still holds them, and the caller must not
        // take it for the stored record.
        if (const int r = menu_key(key, before, base, *rec); r >= 0)
            return r;
    }
}

} // namespace kavo
