// Sign-up: the terminal and web application forms, filing an entry, the
// sysop's review (list, show, register, delete) and the rate limit.
#include "areas/community/signup.h"

#include "areas/tree/access.h"
#include "areas/users/group_file.h"
#include "areas/users/password.h"
#include "areas/tree/system_areas.h"
#include "areas/community/topics.h"
#include "areas/users/user_area.h"
#include "areas/users/user_file.h"
#include "areas/users/user_ids.h"
#include "areas/users/user_settings.h"
#include "areas/web/www_tags.h"
#include "core/base/config.h"
#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/editor/line_editor.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/search_terms.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/ranges.h"
#include "core/text/sjis.h"
#include "core/text/text_util.h"
#include "core/web/form_fields.h"
#include "core/web/http_server.h"
#include "core/web/web_page.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace kavo {

namespace {

constexpr int help_signup = 85;
constexpr int help_su_com = 205;
// Index into the user's sys_marks where the review keeps the highest entry number it has shown;
// su_mark reads it and Review::show_step raises it.
constexpr int mark_slot = 8;
// The terminal and web forms share this lower bound. The upper bound comes from their 10-byte
// password buffers: nine characters and the terminating zero.
constexpr int min_password = 3;
// TASK.web_signup_done: a web form checked and kept, then filed.
constexpr int su_web_checked = 1;
// Zero is the third state: no checked form in hand, which the ?ERROR tag reports. web_post starts
// by setting 0 and sets su_web_checked as its last step; web_confirm demands su_web_checked,
// clears it, and sets su_web_filed once finish succeeds.
constexpr int su_web_filed = 2;

// Set by signup_init and null until then. may_apply, infotags and signup_show_entry test it; the
// filing helpers use it untested, because their callers have passed may_apply first.
BDATA* su_area = nullptr;

int msg(std::string_view key)
{
    return message_index(key);
}

void say(std::string_view key)
{
    put_msg(msg(key));
}

// Holds page_count at 1 for a scope and sets it to 0 on every way out, early returns included. It
// does not restore the earlier value, so two of these must not be nested: the inner one would end
// the outer one's effect.
class PageCount {
public:
    PageCount() { cur_task->page_count = 1; }
    ~PageCount() { cur_task->page_count = 0; }
    PageCount(const PageCount&) = delete;
    PageCount& operator=(const PageCount&) = delete;
};

// ---- the rate limit -------------------------------------------------------------

std::mutex rate_mutex;
// For each peer address, the times of the applications it was allowed. The table lives in memory,
// so a restart empties it; rate_mutex must be held for each access.
std::map<uint32_t, std::vector<std::time_t>> rate_table;

// ---- the held password of a web application, already hashed ----------------

std::mutex held_mutex;
// Carries the hash from the post request to the confirm request, keyed by the task, so both must
// run under the same TASK. Of the stored USER, take_password reads just the password and reserved
// fields. A second post by the same task replaces the first hash.
std::map<const TASK*, USER> held_passwords;

// The hash is made in a local record before the mutex is taken, so the lock covers no more than
// the map assignment.
void hold_password(std::string_view clear)
{
    USER u{};
    password_set(u, clear);
    std::lock_guard<std::mutex> g(held_mutex);
    held_passwords[cur_task] = u;
}

// Works once: the entry is erased when taken, so a second call without a new post returns false.
// The password and reserved bytes travel as a pair, as they do in make_account; the other fields
// of into are left alone.
bool take_password(USER& into)
{
    std::lock_guard<std::mutex> g(held_mutex);
    const auto it = held_passwords.find(cur_task);
    if (it == held_passwords.end())
        return false;
    std::memcpy(into.password, it->second.password, sizeof into.password);
    std::memcpy(into.reserved, it->second.reserved, sizeof into.reserved);
    held_passwords.erase(it);
    return true;
}

// ---- the work file ------------------------------------------------------------

std::string work_path()
{
    return std::string(field_view(cur_task->tmpfile));
}

// The file's bytes; empty when it cannot be read.
std::string read_text(const std::string& path)
{
    std::string data;
    read_whole_file(path, data);
    return data;
}

// Replaces the work file with text. 0; 1 error 5 or 8 reported.
int write_work(std::string_view text)
{
    return write_whole_file(work_path(), text, ERR_WRITE_OPEN);
}

// The site's extra questions: infotag.def, '#' lines are comments.
std::vector<std::string> infotags()
{
    // Each question doubles as the key its answer is stored under, and its position, counted from
    // 1, is the number in the F_ and SIGNUPTAG tags. The file is read again at each call, so an
    // edit takes effect without a restart, and reordering lines renumbers the tags.
    std::vector<std::string> out;
    if (su_area == nullptr)
        return out;
    const std::string text = read_text(std::string(make_path_nocase(field_view(su_area->directory), "infotag.def")));
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A last line without a line end is still used: nl becomes the text's size, and pos then
        // lands one past it, which ends the loop.
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        std::string q = text.substr(pos, nl - pos);
        pos = nl + 1;
        // A carriage return left at the end would become part of the key and of the label.
        if (!q.empty() && q.back() == '\r')
            q.pop_back();
        if (q.empty() || q.front() == '#')
            continue;
        q.resize(sjis_fit(q, 510));
        out.push_back(std::move(q));
    }
    return out;
}

// The key brings its own colon; no separator is added here. signup_value later finds the line by
// this same key, so writer and reader must spell it alike.
void add_line(std::string& text, std::string_view key, std::string_view value)
{
    text += key;
    text += value;
    text += '\n';
}

// ---- the group of applicants --------------------------------------------------

bool signup_group(USERGROUP& g)
{
    // The group is looked up by name each time. Without it no account could be placed, so a
    // missing group stops the form before anything is asked or kept, with a message to the caller
    // and an error report.
    const int n = group_find(sys_def.def_signup);
    if (n <= 0 || group_get(n, &g) != 0) {
        say("user_cantadd");
        error_report(ERR_DEFINITION, "The group defined by def_signup (in system.def) is not defined");
        return false;
    }
    return true;
}

// A header of "-" marks a group without automatic IDs, so the applicant has to type one. Any other
// header is the prefix of generated IDs, as register_existing builds them.
bool chooses_id(const USERGROUP& g)
{
    return field_view(g.header) == "-";
}

// An empty ID fails here, so callers for whom empty means "let the group assign one" must test for
// that first, as make_account and register_new do. The answer can go stale once another user takes
// the ID, which is why both of them ask again at the time the account is made.
bool id_acceptable(std::string_view id)
{
    return !id.empty() && id_is_free(id) && id_chars_ok(id) && id_not_autoform(id) && !id_is_reserved(id);
}

// One application per session: file_entry stores the entry number in the task's signup_entry,
// which makes this false, and withdraw_entry sets it back to 0. The web calls repeat this test at
// the form, the post and the confirmation, since the state can change between requests.
bool may_apply()
{
    return su_area != nullptr && area_can_write(su_area) && cur_task->signup_entry == 0;
}

// ---- filing ---------------------------------------------------------------------

// Makes the applicant's account in the def_signup group (signupreg): the
// chosen ID is checked again under the data lock right before it is
// stored. The record names its entry, so start-up can finish an entry that
// a stop left without its account. The new serial, or 0 after a message.
int make_account(std::string_view id, std::string_view handle, const USER& secret, const std::string& text,
                 int32_t entry)
{
    // Held until the function returns, so the check of the ID, the creation of the user and the
    // writing of the filled record form one step.
    MemLock mem = lock_mem();
    if (!id.empty() && !id_acceptable(id)) {
        say("name_illegal");
        return 0;
    }
    const int serial = user_new(sys_def.def_signup.c_str(), id);
    if (serial == 0)
        return 0;
    USER rec{};
    if (user_get(serial, &rec) != 0) {
        // A group without automatic IDs and no ID chosen: nothing usable.
        error_report(ERR_INTERNAL, "no ID set");
        return 0;
    }
    // The applicant typed no ID, so this is where the assigned one is told.
    if (id.empty())
        term_printf(message_text(msg("su_tellid")), field_view(rec.id));
    // A blank entry is passed because signup_parse overwrites rec.id when the entry has an ID;
    // this way the ID that user_new stored stays. The handle is set separately below for the same
    // reason: the blank entry has none.
    INDEX none;
    signup_parse(none, text, rec);
    field_set(rec.handle, handle);
    std::memcpy(rec.password, secret.password, sizeof rec.password);
    std::memcpy(rec.reserved, secret.reserved, sizeof rec.reserved);
    rec.signup_entry = static_cast<uint32_t>(entry);
    if (user_put(&rec) != 0)
        return 0;
    return serial;
}

// The entry names the account u made from it: registered when sign-ups
// join the default group or the account has left the def_signup group,
// else still waiting for the sysop.
void name_account(INDEX& h, const USER& u)
{
    // With kind8 0 the entry's author is the serial of the account made from it; with 1, as finish
    // files it, author is the serial of the caller who applied. Code that follows author to an
    // account must test kind8 first. If the def_signup group cannot be found, waits is false and
    // the entry counts as registered.
    const int g = group_find(sys_def.def_signup);
    const bool waits = sys_def.def_signup != sys_def.def_group && g > 0 && user_in_group(&u, g);
    h.kind8 = 0;
    h.author = u.serial;
    field_set(h.author_id, field_view(u.id));
    h.deleted = waits ? SU_PENDING : SU_REGISTERED;
}

// Writes into entry n (read again under the data lock) the account serial
// made from it. 0; 1 the entry could not be read or written (reported).
int entry_take_account(int32_t n, int serial)
{
    // The entry is read afresh instead of reusing the caller's copy, so a change made to it since
    // filing is kept apart from the fields name_account sets.
    MemLock mem = lock_mem();
    USER u{};
    INDEX h;
    if (user_get(serial, &u) != 0 || idx_read(system_index_area(su_area), n, h) != 0)
        return 1;
    name_account(h, u);
    return idx_write(system_index_area(su_area), h);
}

// An entry whose account could not be made: withdrawn (marked deleted), and
// the caller may apply again.
void withdraw_entry(int32_t n)
{
    MemLock mem = lock_mem();
    INDEX h;
    // The ID and handle are blanked along with the mark, so the withdrawn entry no longer shows
    // them. kind8 stays 1, as no account belongs to it.
    if (idx_read(system_index_area(su_area), n, h) == 0) {
        h.deleted = SU_DELETED;
        field_set(h.author_id, "");
        field_set(h.author_handle, "");
        idx_write(system_index_area(su_area), h);
    }
    // Reset even when the entry could not be read, so the applicant is not locked out by a failed
    // attempt.
    cur_task->signup_entry = 0;
}

// Entry `kept` has its account: the applications of the same ID that no
// account was made from (a stop between filing and the account left them
// waiting) are withdrawn, so the ID's one application is the one kept.
void replace_orphans(int32_t kept, std::string_view id)
{
    if (id.empty())
        return;
    MemLock mem = lock_mem();
    const IndexArea ia = system_index_area(su_area);
    const std::string want = str_fold(id);
    // Only entries that still wait and have no account (kind8 1, SU_PENDING) are touched; those
    // with an account keep their state even if the ID matches. An unreadable entry is skipped and
    // the scan goes on. The lower bound of 1 covers an area whose start is 0.
    for (int32_t n = std::max(su_area->start, 1); n <= su_area->end; ++n) {
        INDEX h;
        if (n == kept || idx_read(ia, n, h) != 0 || h.kind8 != 1 || h.deleted != SU_PENDING ||
            str_fold(field_view(h.author_id)) != want)
            continue;
        h.deleted = SU_DELETED;
        idx_write(ia, h);
    }
}

// Files an entry under the data lock. 0 filed; 1 not (nothing counted).
int file_entry(INDEX& h, std::string_view text)
{
    MemLock mem = lock_mem();
    BDATA& a = *su_area;
    h.number = a.next;
    h.time = static_cast<uint32_t>(std::time(nullptr));
    // The append gets a copy of the area whose next is already advanced, while the real counters
    // wait for success. With next 12, the entry becomes number 12 and the copy says 13; if the
    // append fails, the area still says 12 and the number is used again.
    BDATA view = a;
    view.next = a.next + 1;
    if (idx_append(system_index_area(&view), h, text) != 0)
        return 1;
    // An end of 0 means the area was empty, so this entry is also its first.
    if (a.end == 0)
        a.start = h.number;
    a.end = h.number;
    a.next = h.number + 1;
    // From here on may_apply refuses this session, and own_entry knows which entry to show.
    cur_task->signup_entry = h.number;
    system_save(&a);
    return 0;
}

// The caller becomes the new user (signupreg at a terminal or on the web).
void become_user(int serial, bool terminal)
{
    TASK& t = *cur_task;
    USER rec{};
    if (user_get(serial, &rec) != 0)
        return;
    // The sequencers start firstlimit seconds in the past, not at zero: with a firstlimit of
    // 86400, each is set to this time yesterday.
    const auto since = static_cast<int32_t>(std::time(nullptr) - sys_def.firstlimit);
    for (std::size_t i = 0; i < sizeof rec.sequencers / sizeof rec.sequencers[0]; ++i)
        rec.sequencers[i] = since;
    t.user = rec;
    t.login_serial = serial;
    user_put(&t.user);
    if (terminal) {
        // At a terminal the setup is repeated until it returns 0. On the web there is no one to
        // ask again within the request, so it runs once and its result is not used.
        while (user_term_setup(&t.user) != 0) {
        }
        if (sys_def.askname)
            user_require_data(&t.user);
    } else {
        user_term_setup(&t.user);
    }
}

// Everything after the form: account (signupreg), entry, messages. 0 filed.
int finish(std::string_view id, std::string_view handle, const std::string& text, const USER& secret,
           bool terminal)
{
    // The slot is taken when the application is filed, not when the form is opened, so abandoned
    // forms cost nothing. It is not given back if a later step fails.
    if (!signup_rate_take(cur_task->peer_addr, std::time(nullptr))) {
        cmdlog_event(CMD_SIGNUP, "refused (rate limit)", field_view(cur_task->peer_ip));
        say("su_cant");
        return 1;
    }
    INDEX h;
    h.kind8 = 1;
    // Until an account takes the entry over, author holds the serial of the caller who applied;
    // kind8 1 tells the two meanings apart.
    h.author = static_cast<int16_t>(cur_task->user.serial);
    field_set(h.author_id, id);
    field_set(h.author_handle, handle);
    // The entry first, the account last: a stop between them leaves an
    // application the sysop registers as any other; an account names its
    // entry in its own record, from which start-up completes the entry.
    if (file_entry(h, text) != 0)
        return 1;
    if (sys_def.signupreg) {
        const int serial = make_account(id, handle, secret, text, h.number);
        // Without the account the entry would wait under an ID the applicant was refused, and
        // may_apply would block another try; withdrawing it undoes both.
        if (serial == 0) {
            withdraw_entry(h.number);
            return 1;
        }
        entry_take_account(h.number, serial);
        // The ID may have been assigned by user_new, in which case h still has an empty one. The
        // local copy is refreshed because replace_orphans and the command log below use it.
        field_set(h.author_id, user_id_of(serial));
        replace_orphans(h.number, field_view(h.author_id));
        // Comes last, after the entries are settled, because from here the task runs as the new
        // user.
        become_user(serial, terminal);
    }
    say("signup_registed");
    cmdlog_event(CMD_SIGNUP, field_view(h.author_id), field_view(h.author_handle));
    return 0;
}

// ---- the terminal form ----------------------------------------------------------

int not_filed()
{
    // The common way out for a terminal form that is cancelled; its result 1 is what signup_write
    // returns.
    say("signup_notregist");
    return 1;
}

// A password typed twice (signupreg), hashed into secret at once. 0; 1
// cancelled.
int ask_password(USER& secret)
{
    for (;;) {
        // Both buffers are created anew on each round, so nothing from a failed try is compared
        // again.
        std::array<char, 10> first{}, second{};
        say("signup_typenew");
        if (input_password(first) != 0)
            return 1;
        if (std::strlen(first.data()) < min_password) {
            say("pwlong");
            continue;
        }
        say("user_typenew2");
        if (input_password(second) != 0)
            return 1;
        const bool same = std::strcmp(first.data(), second.data()) == 0;
        if (same)
            password_set(secret, first.data());
        // The clear text is overwritten as soon as it has been compared and hashed, whether or not
        // the two matched.
        first.fill('\0');
        second.fill('\0');
        if (same)
            return 0;
        say("incorrect");
    }
}

// These keys are the entry's format: signup_parse reads them back and web_post writes the same
// ones, so a key changed here must change in both. Empty values are written too; signup_parse
// skips them.
std::string personal_lines(const USER& u)
{
    std::string text;
    add_line(text, "country:", field_view(u.country));
    add_line(text, "zip:", field_view(u.zip));
    add_line(text, "state:", field_view(u.state));
    add_line(text, "address1:", field_view(u.address1));
    add_line(text, "address2:", field_view(u.address2));
    add_line(text, "name:", field_view(u.name));
    add_line(text, "tel:", field_view(u.tel));
    add_line(text, "gender:", std::to_string(static_cast<int>(u.gender)));
    add_line(text, "email:", field_view(u.email));
    return text;
}

} // namespace

// Asks in a fixed order: ID if the group needs one, handle, password if accounts are made at once,
// personal data, extra questions, then the final yes. Nothing reaches the area until finish, so a
// cancel at any question leaves no entry behind.
int signup_write(BDATA* area, const char*, int)
{
    if (!may_apply()) {
        say("su_cant");
        return 1;
    }
    USERGROUP g{};
    if (!signup_group(g))
        return 1;
    show_msgfile(make_path(field_view(area->directory), "signup"), false);
    // Stays empty when the group assigns IDs; finish and make_account read empty as "assign one".
    // Eight characters fit, the same as the web form's limit.
    std::array<char, 9> id{};
    if (chooses_id(g)) {
        for (;;) {
            if (term_gets("ID  :", id) != 0 || id[0] == '\0')
                return not_filed();
            if (id_acceptable(field_view(id)))
                break;
            say("name_illegal");
        }
    }
    std::array<char, 18> handle{};
    if (term_gets("Handle:", handle) != 0 || handle[0] == '\0')
        return not_filed();
    // Left zeroed when signupreg is off; finish then makes no account and does not use it.
    USER secret{};
    if (sys_def.signupreg && ask_password(secret) != 0)
        return not_filed();
    USER info{};
    if (input_userinfo(&info) != 0)
        return not_filed();
    std::string text = personal_lines(info);
    // Unlike the ID and handle, an empty answer is accepted here and stored; only a failed input
    // cancels.
    for (const std::string& q : infotags()) {
        std::array<char, 512> answer{};
        if (term_gets(q, answer) != 0)
            return not_filed();
        add_line(text, q, field_view(answer));
    }
    if (write_work(text) != 0)
        return 1;
    if (ask_yes(message_text(msg("sure"))) != 1)
        return not_filed();
    return finish(field_view(id), field_view(handle), text, secret, true);
}

// ---- entries ------------------------------------------------------------------------

std::string signup_value(std::string_view text, std::string_view key)
{
    // Finds the first line that begins with key and returns the rest of it. For
    // "name:A\nzip:123\n" and the key "zip:" the result is "123". A missing key and an empty value
    // both give an empty string, so callers cannot tell them apart.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos)
            nl = text.size();
        const std::string_view line = text.substr(pos, nl - pos);
        if (line.substr(0, key.size()) == key)
            return std::string(line.substr(key.size()));
        pos = nl + 1;
    }
    return {};
}

// Fills rec from an entry without erasing: an empty ID, handle or value leaves what rec already
// holds. make_account and register_new rely on this to keep what user_new put there.
void signup_parse(const INDEX& h, std::string_view text, USER& rec)
{
    if (!field_view(h.author_id).empty())
        field_set(rec.id, field_view(h.author_id));
    if (!field_view(h.author_handle).empty())
        field_set(rec.handle, field_view(h.author_handle));
    // Cuts a value to one byte less than the field, leaving room for the terminating zero;
    // sjis_fit picks the length so the cut suits the text's encoding.
    const auto put = [&](auto& field, std::string_view key) {
        const std::string v = signup_value(text, key);
        if (!v.empty())
            field_set(field, std::string_view(v).substr(0, sjis_fit(v, sizeof field - 1)));
    };
    put(rec.country, "country:");
    put(rec.zip, "zip:");
    put(rec.state, "state:");
    put(rec.address1, "address1:");
    put(rec.address2, "address2:");
    put(rec.name, "name:");
    put(rec.tel, "tel:");
    put(rec.email, "email:");
    const long gender = str_to_num(signup_value(text, "gender:"));
    // A number outside 0 to 2 is ignored and the old gender stays.
    if (gender >= 0 && gender <= 2)
        rec.gender = static_cast<uint8_t>(gender);
}

bool signup_rate_take(uint32_t addr, std::time_t now)
{
    // Address 0 stands for no usable peer address; counting it would make all such callers share
    // one limit.
    if (addr == 0)
        return true;
    std::lock_guard<std::mutex> g(rate_mutex);
    auto& times = rate_table[addr];
    // Times drop out once they are 3600 seconds old: a slot taken at 10:00:00 is free again at
    // 11:00:00. A refused try is not recorded, so repeated tries do not lengthen the wait.
    std::erase_if(times, [now](std::time_t t) { return now - t >= 3600; });
    if (static_cast<int>(times.size()) >= signup_per_hour)
        return false;
    times.push_back(now);
    return true;
}

void signup_rate_reset()
{
    std::lock_guard<std::mutex> g(rate_mutex);
    rate_table.clear();
}

namespace {

// The highest entry number the review has shown this user. Larger numbers count as new in the list
// and in the welcome text.
int32_t su_mark()
{
    return cur_task->user.sys_marks[mark_slot];
}

const char* state_text(int8_t s)
{
    return s == SU_REGISTERED ? "(Entried)" : s == SU_DELETED ? "(Deleted)" : "";
}

// One line of the list: '>' for an entry above the mark, the number, then '*' registered, '-'
// deleted or a blank for waiting. Entry 12, new and registered, begins ">  12*". A non-zero result
// means the output failed or was stopped, and list_range ends on it.
int signup_list_line(const INDEX& h)
{
    const char st = h.deleted == SU_REGISTERED ? '*' : h.deleted == SU_DELETED ? '-' : ' ';
    return term_puts(str_format("%c%4ld%c%s %-10s%s\n", h.number > su_mark() ? '>' : ' ',
                                static_cast<long>(h.number), st, time_format(h.time, 3),
                                field_view(h.author_id), field_view(h.author_handle))) != 0;
}

void list_range(BDATA* a, int32_t from, int32_t to)
{
    term_newpage(0);
    PageCount paging;
    const int step = from <= to ? 1 : -1;
    // The end test comes after the line is put out, so both ends are included: 9 to 7 lists 9, 8,
    // 7, and equal ends list one entry. An unreadable entry ends the list.
    for (int32_t n = from;; n += step) {
        INDEX h;
        if (idx_read(system_index_area(a), n, h) != 0 || signup_list_line(h) != 0 || n == to)
            break;
    }
}

// Appends text to the file at path (created when missing). False when it
// cannot be opened or a write fails.
bool append_to_file(const char* path, std::string_view text)
{
    std::FILE* fp = fopen_retry(path, "ab");
    if (fp == nullptr)
        return false;
    const bool good = fputs_checked(text, fp) == 0;
    // The close comes first in the test so the file is closed even after a failed write, and its
    // own result counts because buffered data may not be written until then.
    return std::fclose(fp) == 0 && good;
}

// An account made at application that nobody has registered or used yet.
bool still_applicant(const USER& u)
{
    // Membership in def_signup is the sign that the sysop has not moved the account on. An account
    // in use right now is also ruled out, since delete_entry removes the ones that pass.
    const int g = group_find(sys_def.def_signup);
    return g > 0 && user_in_group(&u, g) && !user_is_online(u.serial);
}

// Key d: marks the entry deleted. A registered entry's account stays: it
// is a live user now, removed (if at all) in the user area.
void delete_entry(BDATA* a, INDEX& h)
{
    if (h.deleted == SU_DELETED) {
        say("deleted");
        return;
    }
    if (ask_yes(message_text(msg("askdelete"))) != 1)
        return;
    // Taken after the question, so the data lock is not held while the sysop thinks.
    MemLock mem = lock_mem();
    // The account goes with the entry only while it is a mere application: the entry is still
    // pending, has an account, and still_applicant agrees.
    if (h.deleted == SU_PENDING && h.kind8 == 0) {
        USER u{};
        if (user_get(h.author, &u) == 0 && still_applicant(u))
            user_delete(&u);
    }
    h.deleted = SU_DELETED;
    // Cuts the tie to the account: with kind8 back at 1, author is no longer taken for an
    // account's serial, for instance by modify_applicant.
    h.kind8 = 1;
    field_set(h.author_id, "");
    field_set(h.author_handle, "");
    if (idx_write(system_index_area(a), h) == 0)
        say("delete");
}

} // namespace

namespace {

// Key e without an account: a new user in the group, filled from the
// entry, with a generated password shown to the sysop.
int register_new(BDATA* a, INDEX& h, const std::string& group)
{
    // The applicant's typed password plays no part here, since the entry's text does not contain
    // it; that is why a new one is generated.
    std::string text;
    if (idx_read_text(system_index_area(a), h, text) != 0)
        return 1;
    std::string id(field_view(h.author_id));
    {
        MemLock mem = lock_mem();
        if (!id.empty() && !id_acceptable(id)) {
            say("name_illegal");
            return 1;
        }
    }
    const int serial = user_new(group.c_str(), id);
    USER rec{};
    if (serial == 0 || user_get(serial, &rec) != 0)
        return 1;
    // signup_parse takes the ID from the entry, so it gets a copy holding the ID user_new really
    // stored, which may be an assigned one. h itself stays unchanged until the registration has
    // succeeded.
    INDEX copy = h;
    field_set(copy.author_id, field_view(rec.id));
    signup_parse(copy, text, rec);
    // Lets complete_entries finish the entry at the next start if a stop comes before
    // register_entry writes it.
    rec.signup_entry = static_cast<uint32_t>(h.number);
    std::array<char, 10> pw{};
    make_password(pw);
    password_set(rec, pw.data());
    term_printf("ID:%s\n", field_view(rec.id));
    // The one time the clear password is shown; rec holds just its hash, and the buffer is wiped
    // right after.
    term_printf("Password:%s\n", pw.data());
    pw.fill('\0');
    // The filled record goes through the modify menu, where the sysop can correct it. A non-zero
    // result counts as giving up: the new account is deleted again and the entry stays as it was.
    if (user_modify(&rec) != 0) {
        user_delete(&rec);
        return 1;
    }
    h.author = rec.serial;
    field_set(h.author_id, field_view(rec.id));
    return 0;
}

// Key e with an account made at application: it moves from the def_signup
// group into the chosen one (with that group's level); its ID stays.
int register_existing(INDEX& h, const std::string& group)
{
    const int from = group_find(sys_def.def_signup);
    const int to = group_find(group);
    // Choosing the applicants' own group would move nothing, so the entry stays waiting.
    if (to == from)
        return 1;
    USERGROUP g{};
    if (to <= 0 || group_get(to, &g) != 0) {
        say("group_nosuch");
        return 1;
    }
    MemLock mem = lock_mem();
    USER rec{};
    if (user_get(h.author, &rec) != 0) {
        say("deleted");
        return 1;
    }
    // A group with automatic IDs gives the next free one, taken over at
    // the user's next login; a group without keeps the user's ID.
    std::string pending;
    if (field_view(g.header) != "-") {
        // Up to 10000 tries, one for each possible four-digit number. Header "AB" with next 42
        // gives "AB0042"; adding 10000 before the second remainder turns a negative next into a
        // valid number, so -1 becomes 9999.
        for (int tries = 0; tries < 10000 && pending.empty(); ++tries) {
            const std::string id = str_format("%s%04d", field_view(g.header), (g.next % 10000 + 10000) % 10000);
            // The counter moves on for rejected IDs as well, and restarts at 0 after INT16_MAX
            // instead of overflowing. The new value is stored by the group_put below.
            g.next = static_cast<int16_t>(g.next < INT16_MAX ? g.next + 1 : 0);
            // The size test is strict so the terminating zero fits in rec.id.
            if (id.size() < sizeof rec.id && id_is_free(id) && id_chars_ok(id) && !id_is_reserved(id))
                pending = id;
        }
        if (pending.empty()) {
            say("name_illegal");
            return 1;
        }
    }
    // The user joins the new group before leaving the old one: a stop in between leaves him listed
    // in both, not in neither.
    if (group_add_member(&g, rec.serial) != 0 || group_put(&g) != 0)
        return 1;
    if (!pending.empty()) {
        // The account keeps its present ID for now, but the entry already shows the one it will
        // have.
        field_set(rec.pending_id, pending);
        field_set(h.author_id, pending);
    }
    user_group_add(&rec, to);
    // The level can rise but not fall: level 3 moving into a group of level 2 stays 3.
    rec.level = std::max<int16_t>(rec.level, g.level);
    USERGROUP old{};
    if (from > 0 && group_get(from, &old) == 0) {
        group_del_member(&old, rec.serial);
        group_put(&old);
        user_group_remove(&rec, from);
    }
    return user_put(&rec);
}

void register_entry(BDATA* a, INDEX& h)
{
    if (h.deleted == SU_DELETED) {
        say("deleted");
        return;
    }
    std::array<char, 10> group{};
    // The default group is offered; an empty answer or failed input leaves the entry untouched.
    if (input_default(str_format("entry group:(%s)", sys_def.def_group), group) != 0 || group[0] == '\0')
        return;
    const std::string name(field_view(group));
    // kind8 decides the path: non-zero means no account exists yet and one is created, 0 means
    // author names an account to be moved. Both paths leave the account's ID in h, and the entry
    // is written once, below.
    const int r = h.kind8 != 0 ? register_new(a, h, name) : register_existing(h, name);
    if (r != 0)
        return;
    h.deleted = SU_REGISTERED;
    h.kind8 = 0;
    // Taken from the account and not from the application, because the handle may have been
    // changed in the modify menu.
    field_set(h.author_handle, user_handle_of(h.author));
    if (idx_write(system_index_area(a), h) == 0)
        say("signup_registed");
}

// Key c: the applicant's record in the modify menu, when there is one.
void modify_applicant(const INDEX& h)
{
    // With kind8 non-zero, author is the caller who applied, so opening that record would edit the
    // wrong user.
    if (h.kind8 != 0 || h.deleted == SU_DELETED)
        return;
    USER u{};
    if (user_get(h.author, &u) != 0) {
        say("deleted");
        return;
    }
    user_modify(&u);
}

// The sysop's review: one entry at a time, moving by keys, with a
// title/author search that the moves follow.
class Review {
public:
    // n_ is where the moves lead and shown_ is the entry on the screen. Keys just change n_, or
    // set shown_ to 0 to force a new display; show_step then settles the difference before the
    // next prompt.
    explicit Review(BDATA* a) : a_(a), ia_(system_index_area(a)) {}
    int run(const char* arg);

private:
    bool show_step();
    bool key(char k, const char* word, const char* arg);
    bool searching() const { return author_ != 0 || title_[0] != '\0'; }
    void clear_search()
    {
        title_.fill('\0');
        author_ = 0;
    }
    // The bounds are read from the area each time, so entries filed during the review are within
    // reach.
    IndexWalk walk() const
    {
        IndexWalk w;
        w.first = area_first(a_);
        w.last = a_->end;
        w.sigop = true;
        return w;
    }
    // For the keys that act on an entry: it must be the one on the screen, and it is read again so
    // they work on its present state, not on the state when it was shown.
    bool read_current(INDEX& h) const { return n_ == shown_ && idx_read(ia_, n_, h) == 0; }

    BDATA* a_;
    IndexArea ia_;
    int32_t n_ = 0;
    // Zero means nothing is shown, which makes show_step display n_ even if it has not moved.
    int32_t shown_ = 0;
    std::array<char, 64> title_{};
    int author_ = 0;
    // 1 forward or -1 back, the way idx_search looks on from n_.
    int dir_ = 1;
};

// Shows the entry the moves lead to when it is not the one shown. False
// when no entry is left to show: the review ends.
bool Review::show_step()
{
    if (n_ == shown_)
        return true;
    // A step back from the first entry is raised to the first again, so it is shown once more and
    // the review goes on.
    n_ = std::max(n_, area_first(a_));
    INDEX h;
    if (idx_search(ia_, walk(), n_, h, author_, field_view(title_), dir_) != 0) {
        if (!searching())
            return false;
        clear_search(); // nothing more matches: back to the entry shown
        if (idx_read(ia_, shown_ > 0 ? shown_ : n_, h) != 0)
            return false;
    }
    // A backward step holds for one move; later searches run forward again.
    dir_ = 1;
    n_ = h.number;
    shown_ = n_;
    {
        PageCount paging;
        signup_show(a_, h, nullptr);
    }
    // The mark only rises, so going back to old entries does not make later ones count as new.
    if (n_ > su_mark())
        cur_task->user.sys_marks[mark_slot] = n_;
    return true;
}

// One key of the review. False leaves it.
bool Review::key(char k, const char* word, const char* arg)
{
    INDEX h;
    switch (k) {
    // An empty input line arrives as '\0' and so acts as "next". Stepping past the last entry is
    // allowed here; run sees n_ beyond the end and leaves the review.
    case '\0': case ' ': case '+': case 'n': case 0x1F:
        ++n_;
        break;
    case 0x08: case 0x7F: case '-': case 'b': case 0x1E:
        --n_;
        dir_ = -1;
        break;
    case '*':
        n_ = a_->end;
        break;
    case '=':
        n_ = area_first(a_);
        break;
    case '.':
        shown_ = 0;
        break;
    case 'q':
        return false;
    case '?': case 'h':
        put_help(help_su_com, true);
        break;
    case 'c':
        if (read_current(h))
            modify_applicant(h);
        break;
    case 'd':
        if (read_current(h))
            delete_entry(a_, h);
        break;
    case 'e':
        if (read_current(h))
            register_entry(a_, h);
        break;
    case 'f':
        clear_search();
        if (input_title_author(title_, author_) != 0)
            clear_search();
        break;
    case 'l': {
        // The defaults before the argument is parsed: from the entry shown to the last one.
        int32_t from = n_, to = a_->end;
        if (area_parse_range(arg ? arg : "", from, to, a_, n_) == 0)
            list_range(a_, from, to);
        break;
    }
    case 's': {
        std::array<char, 80> name{};
        if (read_current(h) && get_filename(name, arg, 1, 0) == 0)
            signup_show(a_, h, name.data());
        break;
    }
    default:
        // A number jumps to that entry, cut to the last one: with 40 entries, 99 leads to 40.
        // Clearing shown_ displays it even if it is the current one. Zero is ignored, and a number
        // below the first entry is raised by show_step.
        if (k >= '0' && k <= '9') {
            const long n = str_to_num(word);
            if (n >= 1) {
                n_ = static_cast<int32_t>(std::min<long>(n, a_->end));
                shown_ = 0;
            }
        } else if (cur_task->user.help_mode != 0) {
            put_help(help_su_com, true);
        } else {
            say("typequit");
        }
        break;
    }
    return true;
}

int Review::run(const char* arg)
{
    if (a_->end == 0)
        return 0;
    // Without an argument the review begins at the first new entry. When nothing is new the clamp
    // leads back to the last one: mark 12 and end 12 give 13, cut to 12.
    const long from = arg && *arg ? str_to_num(arg) : su_mark() + 1;
    n_ = static_cast<int32_t>(std::clamp<long>(from, area_first(a_), a_->end));
    for (;;) {
        if (n_ > a_->end || !show_step())
            return 0;
        msg_variant(msg("suprompt"), n_ == a_->end, false);
        // msg_variant leaves the prompt in the task's shared work buffer; it is copied out before
        // other calls can reuse that buffer.
        const std::string prompt(field_view(cur_task->workbuf));
        std::array<char, 81> answer{};
        if (term_gets(prompt, answer) != 0)
            return 0;
        std::string line(field_view(answer));
        for (char& c : line)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        std::array<char, 81> kept{};
        field_set(kept, line);
        std::array<char, 81> word{};
        const char* rest = get_command(kept.data(), word);
        // When get_command splits off no word, the whole line serves as the word, without an
        // argument; key then looks at its first character.
        if (word[0] == '\0') {
            field_set(word, field_view(kept));
            rest = nullptr;
        }
        if (!key(word[0], word.data(), rest))
            return 0;
    }
}

} // namespace

int signup_welcome(BDATA* area)
{
    // A result of 1 from sys_welcome is passed on and ends the welcome. Otherwise the sysop is
    // told the range of entries and the first new one: with mark 12 and end 15 that is 13.
    const int shown = sys_welcome(area);
    if (shown == 1 || !is_sysop())
        return shown == 1 ? 1 : 0;
    if (area->end == 0) {
        say("su_infono");
        return 0;
    }
    term_printf(message_text(msg("su_info")), static_cast<long>(area_first(area)), static_cast<long>(area->end));
    if (su_mark() < area->end)
        term_printf(message_text(msg("su_new")), static_cast<long>(std::max(su_mark() + 1, area_first(area))));
    return 0;
}

void signup_policy(BDATA* area)
{
    // The general help text steps in when sys_policy did not handle the request.
    if (sys_policy(area) != 1)
        put_help(help_signup, is_sysop() != 0);
}

void signup_list(BDATA* area, const char* arg)
{
    if (!is_sysop()) {
        msg_typeoff();
        return;
    }
    if (area->end == 0) {
        say("su_infono");
        return;
    }
    // Without an argument the list runs from the newest entry down to the oldest, since list_range
    // counts down when from is larger.
    int32_t from = area->end, to = area_first(area);
    if (area_parse_range(arg ? arg : "", from, to, area, su_mark()) != 0)
        return;
    list_range(area, from, to);
}

namespace {

// The entry filed in this session, or the word that there is none.
void own_entry(BDATA* area)
{
    // The number comes from the task and not from the user's record, so a caller can see what was
    // filed in this session and no other entry.
    INDEX h;
    if (cur_task->signup_entry == 0 || idx_read(system_index_area(area), cur_task->signup_entry, h) != 0) {
        say("su_no");
        return;
    }
    signup_show(area, h, nullptr);
}

} // namespace

int signup_read(BDATA* area, const char* arg)
{
    if (is_sysop())
        return Review(area).run(arg);
    own_entry(area);
    return 0;
}

int signup_show(BDATA* area, const INDEX& h, const char* file)
{
    std::string text;
    if (idx_read_text(system_index_area(area), h, text) != 0)
        return 1;
    // The text ends at its first zero byte, so nothing after it reaches the screen or the file.
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    const std::string header = str_format(message_text(msg("su_header")), field_view(area->title),
                                          static_cast<long>(h.number), static_cast<long>(area->end),
                                          time_format(h.time, 1), state_text(h.deleted), field_view(h.author_id),
                                          field_view(h.author_handle));
    // Without a file name the entry goes to the terminal; with one, header and text are appended
    // to that file and the combined size is reported.
    if (file == nullptr || file[0] == '\0')
        return term_puts(header) != 0 || term_puts(text) != 0 ? 1 : 0;
    if (!append_to_file(file, header + text)) {
        say("diskfull");
        return 1;
    }
    term_printf(message_text(msg("saved")), static_cast<long>(header.size() + text.size()));
    return 0;
}

void signup_show_entry(uint32_t entry)
{
    INDEX h;
    // The range test stands before the cast, because a larger unsigned value would not fit the
    // signed entry number.
    if (su_area == nullptr || entry > INT32_MAX || idx_read(system_index_area(su_area), static_cast<int32_t>(entry), h) != 0) {
        say("nosignupdata");
        return;
    }
    signup_show(su_area, h, nullptr);
}

// ---- the web view -------------------------------------------------------------------

namespace {

// What one page tag needs. mode is the first letter of the tag's argument, and work is loaded in
// mode w alone, where it refills the form.
struct SuView {
    WWWCONN* conn = nullptr;
    BDATA* area = nullptr;
    char mode = 0;
    std::string work;
};

// The markup is written raw, while value goes through html_puts because it holds what the
// applicant typed.
void text_input(std::string_view name, int size, int max, std::string_view value)
{
    term_rawputs(str_format("<INPUT TYPE=\"TEXT\" NAME=\"%s\" SIZE=\"%d\" MAXLENGTH=\"%d\" VALUE=\"", name, size, max));
    html_puts(value);
    term_rawputs("\">");
}

// The links shared by the modes. WWW_UNKNOWN is no error: it makes signup_www pass the tag on to
// www_bbs_command.
int common(const SuView& v, std::string_view tag)
{
    if (www_tag_is(tag, "A_INDEX")) {
        www_link(v.conn, v.area, "read,i,1");
        return 0;
    }
    if (www_tag_is(tag, "A_WRITE")) {
        www_link(v.conn, v.area, "write,w");
        return 0;
    }
    if (www_tag_is(tag, "FORM_FIND")) {
        www_form(v.conn, v.area, "read,g,1");
        return 0;
    }
    return WWW_UNKNOWN;
}

// Fields are filled from the work file, so a form rejected by web_post comes back with the values
// it kept. Password fields always come back empty, as the work file never holds a password. Each
// MAXLENGTH is one less than the buffer web_post reads the field into.
int form_tag(const SuView& v, std::string_view tag)
{
    // Only the visible size follows the caller's width, not the permitted length: at width 30 an
    // address box shows 30 characters and still takes 39.
    const int w = std::clamp<int>(cur_task->user.width, 10, 200);
    const std::string& t = v.work;
    if (www_tag_is(tag, "MESSAGE")) {
        if (!may_apply())
            www_put_msg("su_cant");
        else
            show_msgfile(make_path(field_view(v.area->directory), "signup"), false);
    } else if (www_tag_is(tag, "FORM_WRITE")) {
        www_form(v.conn, v.area, "post,p");
    } else if (www_tag_is(tag, "F_ID")) {
        text_input("id", 8, 8, signup_value(t, "ID:"));
    } else if (www_tag_is(tag, "F_HANDLE")) {
        text_input("handle", 17, 17, signup_value(t, "handle:"));
    } else if (www_tag_is(tag, "F_PASSWORD1") || www_tag_is(tag, "F_PASSWORD2")) {
        term_rawputs(str_format("<INPUT TYPE=\"PASSWORD\" NAME=\"%s\" SIZE=\"9\" MAXLENGTH=\"9\">",
                                www_tag_is(tag, "F_PASSWORD1") ? "password1" : "password2"));
    } else if (www_tag_is(tag, "F_REALNAME")) {
        text_input("realname", 25, 25, signup_value(t, "name:"));
    } else if (www_tag_is(tag, "F_COUNTRY")) {
        text_input("country", 3, 3, signup_value(t, "country:"));
    } else if (www_tag_is(tag, "F_ZIP")) {
        text_input("zip", 19, 19, signup_value(t, "zip:"));
    } else if (www_tag_is(tag, "F_STATE")) {
        text_input("state", std::min(w, 19), 19, signup_value(t, "state:"));
    } else if (www_tag_is(tag, "F_ADDRESS1")) {
        text_input("address1", std::min(w, 39), 39, signup_value(t, "address1:"));
    } else if (www_tag_is(tag, "F_ADDRESS2")) {
        text_input("address2", std::min(w, 39), 39, signup_value(t, "address2:"));
    } else if (www_tag_is(tag, "F_TEL")) {
        text_input("tel", std::min(w, 13), 13, signup_value(t, "tel:"));
    } else if (www_tag_is(tag, "F_GENDER")) {
        term_rawputs("<SELECT NAME=\"gender\"><OPTION VALUE=\"0\"></OPTION><OPTION VALUE=\"1\">");
        html_puts(www_msg("male"));
        term_rawputs("</OPTION><OPTION VALUE=\"2\">");
        html_puts(www_msg("female"));
        term_rawputs("</OPTION></SELECT>");
    } else if (www_tag_is(tag, "F_EMAIL")) {
        text_input("email", std::min(w, 49), 49, signup_value(t, "email:"));
    } else if (www_tag_is(tag, "#SIGNUPTAGS")) {
        // The count of extra questions is the tag's result.
        return static_cast<int>(infotags().size());
    } else if (tag.size() > 9 && www_tag_is(tag.substr(0, 9), "SIGNUPTAG")) {
        const auto qs = infotags();
        // SIGNUPTAG3 puts out the third question as a label, without its closing colon. A number
        // outside the list puts out nothing.
        const long n = str_to_num(tag.substr(9));
        if (n >= 1 && n <= static_cast<long>(qs.size())) {
            std::string q = qs[static_cast<std::size_t>(n - 1)];
            if (!q.empty() && q.back() == ':')
                q.pop_back();
            html_puts(q);
        }
    } else if (tag.size() > 2 && www_tag_is(tag.substr(0, 2), "F_") && tag[2] >= '0' && tag[2] <= '9') {
        const auto qs = infotags();
        const long n = str_to_num(tag.substr(2));
        std::string value;
        if (n >= 1 && n <= static_cast<long>(qs.size()))
            value = signup_value(t, qs[static_cast<std::size_t>(n - 1)]);
        // The name F_ and the question's number is what web_post asks for when it collects the
        // answers.
        text_input(str_format("F_%ld", n), std::min(w, 511), 511, value);
    } else {
        return common(v, tag);
    }
    return 0;
}

// A text field of the web form: its name, its key in the entry, the message
// that labels it in the summary, and its buffer's size.
struct PlainField {
    const char* name;
    const char* key;
    const char* label;
    int size;
};

// A question's message as a label of the summary: without its line end.
std::string label(std::string_view key)
{
    std::string text(www_msg(key));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// One posted field into value (size: the field's buffer). False when the
// body lacks it.
bool field(const SuView& v, std::string_view name, int size, std::string& value)
{
    // size counts the terminating zero. A missing field differs from an empty one: it sets
    // web_error and makes web_post return 1, while an empty field passes here and is judged by the
    // caller.
    std::vector<char> buf(static_cast<std::size_t>(size), '\0');
    if (v.conn == nullptr || www_getparam(v.conn->bodyfile, name, buf.data(), size) != 0) {
        field_set(cur_task->web_error, str_format("no field %s", name));
        return false;
    }
    value = buf.data();
    return true;
}

// Mode p: the posted form checked and kept in the work file. 0; 1 a field
// is missing or out of range.
int web_post(const SuView& v)
{
    TASK& t = *cur_task;
    // Cleared before any check, so each early return below leaves the state at 0 and an older
    // checked form cannot be confirmed.
    t.web_signup_done = 0;
    if (!may_apply()) {
        www_put_msg("su_cant");
        return 0;
    }
    USERGROUP g{};
    if (!signup_group(g))
        return 0;
    // The work file is emptied before the new form is looked at, so values from an earlier post do
    // not survive into this one.
    if (write_work({}) != 0)
        return 0;
    HtmlEscapedOutput esc;
    std::string text, value, id;
    // A rejected value sets this flag and the checks continue, so one page can name several
    // problems and the work file still receives what was typed.
    bool bad = false;
    if (chooses_id(g)) {
        if (!field(v, "id", 9, id))
            return 1;
        if (!id_acceptable(id)) {
            say("name_illegal");
            bad = true;
        }
        add_line(text, "ID:", id);
    }
    std::string typed; // room for more than fits, so a cut is seen and told
    if (!field(v, "handle", 256, typed))
        return 1;
    // A handle that is too long is cut and the applicant told, but that does not reject the form;
    // an empty one does.
    const std::string handle = handle_cut(typed);
    if (handle.empty()) {
        www_put_msg("nohandle");
        bad = true;
    } else if (handle_too_long(typed)) {
        term_printf(message_text(msg_handlecut), handle);
    }
    add_line(text, "handle:", handle);
    std::string shown; // the summary: what was typed under the form's own labels
    if (!id.empty())
        add_line(shown, "ID:", id);
    add_line(shown, label("gethandle"), handle);
    if (sys_def.signupreg) {
        std::string p1, p2;
        if (!field(v, "password1", 10, p1) || !field(v, "password2", 10, p2))
            return 1;
        if (p1 != p2) {
            say("incorrect");
            return 0;
        }
        if (p1.size() < min_password) {
            say("pwlong");
            bad = true;
        } else {
            // The password goes into memory as a hash and into neither text nor shown, so it
            // reaches neither the work file nor the summary.
            hold_password(p1);
        }
        std::fill(p1.begin(), p1.end(), '\0');
        std::fill(p2.begin(), p2.end(), '\0');
    }
    // Each size is the form's MAXLENGTH plus one for the terminating zero, for example 25 and 26
    // for the real name.
    const std::array<PlainField, 7> plain = {{
        {"realname", "name:", "getname", 26}, {"country", "country:", "getcountry", 4},
        {"zip", "zip:", "getzip", 20}, {"state", "state:", "getstate", 20},
        {"address1", "address1:", "getaddress1", 40}, {"address2", "address2:", "getaddress2", 40},
        {"tel", "tel:", "gettel", 14},
    }};
    for (const PlainField& f : plain) {
        if (!field(v, f.name, f.size, value))
            return 1;
        add_line(text, f.key, value);
        add_line(shown, label(f.label), value);
    }
    if (!field(v, "gender", 4, value))
        return 1;
    const long gender = str_to_num(value);
    // The form offers 0 to 2, so another number is treated as a bad request. Zero is the blank
    // option and is rejected with a message, so the applicant can choose again.
    if (gender < 0 || gender > 2)
        return 1;
    if (gender == 0) {
        www_put_msg("nogender");
        bad = true;
    }
    add_line(text, "gender:", std::to_string(gender));
    add_line(shown, label("getsex"), gender == 1 ? www_msg("male") : gender == 2 ? www_msg("female") : "");
    if (!field(v, "email", 50, value))
        return 1;
    add_line(text, "email:", value);
    add_line(shown, label("getemail"), value);
    const auto qs = infotags();
    for (std::size_t i = 0; i < qs.size(); ++i) {
        if (!field(v, str_format("F_%d", static_cast<int>(i + 1)), 512, value))
            return 1;
        add_line(text, qs[i], value);
        add_line(shown, qs[i], value);
    }
    // The text is written even when something was rejected, to refill the form; the checked state
    // is reached only with a good form and a successful write.
    if (write_work(text) != 0 || bad)
        return 0;
    term_puts(shown);
    t.web_signup_done = su_web_checked;
    return 0;
}

// Mode c: the kept application is filed.
int web_confirm()
{
    TASK& t = *cur_task;
    if (!may_apply()) {
        www_put_msg("su_cant");
        return 0;
    }
    // Confirming needs a form that web_post has accepted. The data then comes from the work file,
    // so what is filed is what was checked, not anything sent with this request.
    if (t.web_signup_done != su_web_checked)
        return 1;
    const std::string text = read_text(work_path());
    const std::string id = signup_value(text, "ID:");
    const std::string handle = signup_value(text, "handle:");
    USER secret{};
    // Taking the hash also removes it, so a confirmation that fails after this point needs the
    // form to be posted again.
    if (sys_def.signupreg && !take_password(secret))
        return 1;
    HtmlEscapedOutput esc;
    // Cleared before filing, so a repeated confirmation stops at the test above, and a failure in
    // finish leaves the state that ?ERROR reports.
    t.web_signup_done = 0;
    if (finish(id, handle, text, secret, false) == 0)
        t.web_signup_done = su_web_filed;
    return 0;
}

// Chooses by mode: r and i show the caller's own entry, w is the form, p checks a post, c files
// it. In p and c the work is done when the MESSAGE tag is met, and ?DONE and ?ERROR report the
// state at that moment, so a page must place MESSAGE before them.
int dispatch(const SuView& v, std::string_view tag)
{
    switch (v.mode) {
    case 'r':
    case 'i':
        if (www_tag_is(tag, "MESSAGE")) {
            // The caller's own entry, the sysop's too: the review that the
            // sysop gets at a terminal asks for keys, which a page cannot.
            HtmlEscapedOutput esc;
            own_entry(v.area);
            return 0;
        }
        return common(v, tag);
    case 'w':
        return form_tag(v, tag);
    case 'p':
    case 'c':
        if (www_tag_is(tag, "?DONE"))
            return v.mode == 'c' && cur_task->web_signup_done == su_web_filed ? 1 : 0;
        if (www_tag_is(tag, "?ERROR"))
            return cur_task->web_signup_done == 0 ? 1 : 0;
        if (www_tag_is(tag, "FORM_WRITE")) {
            www_form(v.conn, v.area, "post,c");
            return 0;
        }
        if (www_tag_is(tag, "A_RETURN")) {
            if (v.mode == 'c')
                return www_bbs_command(v.conn, v.area, "A_PARENT", nullptr);
            www_link(v.conn, v.area, "write,w");
            return 0;
        }
        if (www_tag_is(tag, "MESSAGE"))
            return v.mode == 'p' ? web_post(v) : web_confirm();
        return common(v, tag);
    default:
        return 1;
    }
}

} // namespace

int signup_www(WWWCONN* conn, BDATA* area, const char* tag, const char* arg)
{
    std::string_view a;
    // When www_slot_open returns false, r already holds the result for this tag. Otherwise a holds
    // the argument whose first letter becomes the mode.
    if (int r = 0; !www_slot_open(conn, area, tag, arg, a, r))
        return r;
    if (a.empty())
        return 1;
    SuView v;
    v.conn = conn;
    v.area = area;
    v.mode = a.front();
    if (v.mode == 'w')
        v.work = read_text(work_path());
    const int r = dispatch(v, tag);
    return r != WWW_UNKNOWN ? r : www_bbs_command(conn, area, tag, arg);
}

namespace {

// Start-up: an account made at application (or registered by the sysop)
// whose entry a stop left without it; the entry is completed from the
// account, which names it.
void complete_entries(BDATA* area)
{
    for (int i = 0; i < user_count; ++i) {
        // user_order gives the position in user_serials, which in turn gives the serial.
        const int serial = user_serials[static_cast<std::size_t>(user_order[static_cast<std::size_t>(i)])];
        USER u{};
        INDEX h;
        if (user_get(serial, &u) != 0 || u.signup_entry == 0 || u.signup_entry > static_cast<uint32_t>(INT32_MAX))
            continue;
        const auto n = static_cast<int32_t>(u.signup_entry);
        if (idx_read(system_index_area(area), n, h) != 0)
            continue;
        // An entry with kind8 0 already names its account, and a deleted one stays deleted, so
        // running this at each start changes nothing that is complete.
        if (h.kind8 == 0 || h.deleted == SU_DELETED)
            continue;
        name_account(h, u);
        if (idx_write(system_index_area(area), h) == 0)
            repair_notice(str_format("%s: sign-up entry %ld completed with the account %s made from it",
                                     std::string(idx_path(system_index_area(area), n)), static_cast<long>(n),
                                     field_view(u.id)));
    }
}

} // namespace

void signup_init(BDATA* area)
{
    con_puts(".");
    su_area = area;
    area->welcome = signup_welcome;
    area->policy = signup_policy;
    area->read = signup_read;
    area->write = signup_write;
    area->list = signup_list;
    // Search, delete and add are given to general handlers; sign-up entries are searched and
    // deleted inside the sysop's review instead.
    area->search = area_typeoff_search;
    area->del = area_typeoff_del;
    area->add = area_refuse_add;
    area->save = system_save;
    area->www = signup_www;
    const std::string dir(field_view(area->directory));
    // Brings the question file to the name infotag.def, which infotags looks for.
    rename_ext(dir, "infotag.*", ".def");
    int low = -1, high = -1;
    file_number_range(make_path(dir, str_format("s%02d_????.idx", static_cast<int>(area->serial))), low, high);
    area_fix_range(area, low, high);
    complete_entries(area);
}

} // namespace kavo
