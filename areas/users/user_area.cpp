// The user area's slots and the user data sheet.
#include "areas/users/user_area.h"

#include "areas/tree/area_tree.h"
#include "areas/users/group_file.h"
#include "areas/users/groups.h"
#include "areas/users/password.h"
#include "areas/tree/session_services.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "areas/users/user_files.h"
#include "areas/users/user_finder.h"
#include "areas/users/user_ids.h"
#include "areas/users/user_settings.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/locks.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/ranges.h"
#include "core/text/sjis.h"

#include <algorithm>
#include <string>

namespace kavo {

namespace {

// A copy of a field of the packed record (never a reference into it).
uint32_t u32(uint32_t v)
{
    return v;
}

const char* on_off(int v)
{
    return v ? "on" : "off";
}

std::string gender_text(int g)
{
    if (g == 1)
        return std::string(message_text(msg_male));
    if (g == 2)
        return std::string(message_text(msg_female));
    return "unknown";
}

// Paging on for one listing, off again afterwards.
class Listing {
public:
    // The count is set to 1 and later to 0, not restored, so an inner Listing would end the paging
    // of an outer one. Copying is deleted because a copy's destructor would do the same.
    Listing() { cur_task->page_count = 1; }
    ~Listing() { cur_task->page_count = 0; }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
};

std::string user_prompt()
{
    return std::string(message_text(msg_user_request));
}

// A sysop's own login and session records are never deleted, nor a user
// who is logged in.
bool deletable(int serial)
{
    const TASK& t = *cur_task;
    // Serial 0 stands for no user. The login's serial and the current user's serial are both
    // tested because they can differ within one session.
    return serial != 0 && serial != t.login_serial && serial != t.user.serial && !user_is_online(serial);
}

// Undoes a user_add whose dialog was left: the group's counter goes back
// only when no other creation moved it meanwhile, and the unused ID is not
// reserved.
void undo_add(USER& rec, int group, int16_t old_next, int16_t new_next)
{
    // The lock is held from reading the counter to writing it back, so no other creation can slip
    // in between the comparison and group_put.
    MemLock mem = lock_mem();
    USERGROUP g{};
    // With old_next 5 and new_next 6, a counter still at 6 goes back to 5. If another creation has
    // moved it to 7 it stays, since going back would hand out a number already used.
    if (group > 0 && group_get(group, &g) == 0 && g.next == new_next) {
        g.next = old_next;
        group_put(&g);
    }
    field_set(rec.id, "");
    user_delete(&rec);
}

// The passwd command: the change is stored at once.
} // namespace

int user_change_password(USER* rec)
{
    if (user_set_password(rec) != 0)
        return 1;
    // user_put takes a pointer it may write through, so it gets a copy and the caller's record
    // stays as the dialogue left it.
    USER copy = *rec;
    return user_put(&copy);
}

void users_install()
{
    area_setups.system[SYS_USER] = user_area_init;
    area_setups.system[SYS_GROUP] = group_init;
    user_links.id_is_free = id_is_free;
    user_links.id_chars_ok = id_chars_ok;
    user_links.id_reserve = id_reserve;
    session_services.user_reinput_handle = user_reinput_handle;
    session_services.user_term_setup = user_term_setup;
    session_services.user_require_data = user_require_data;
    user_settings_hooks.show_info = user_show_info;
    user_finder_hooks.user_read = user_read;
    user_files_install();
}

void user_area_init(BDATA* area)
{
    // The slots are set after user_init, so the ones below stand whatever user_init put into the
    // area.
    user_init(area);
    area->welcome = user_welcome;
    area->policy = user_policy;
    area->read = user_read;
    area->write = user_write;
    area->list = user_list;
    area->search = user_search;
    area->del = user_del;
    area->add = user_add;
    area->save = system_save;
}

int user_show_info(USER* rec)
{
    if (rec == nullptr)
        return 0;
    TASK& t = *cur_task;
    // The old value is kept and put back at the end, so a caller that had already set shut does
    // not lose it.
    const int saved_shut = t.shut;
    t.shut = 1;
    term_newpage(1);
    int stopped = 0;
    {
        // The inner block ends the paging before shut is put back.
        Listing paging;
        const std::string total(duration_format(rec->total_time));
        const std::string last(time_format(rec->last_login, 2));
        const std::string address = user_address_text(*rec);
        // The arguments must keep the order of the placeholders in the message text. Numbers go in
        // as copies, through a cast or u32, because a reference must not be bound to a member of
        // the packed record.
        stopped = term_printf(
            message_text(msg_user_list), field_view(rec->id), field_view(rec->handle),
            static_cast<int>(rec->width), static_cast<int>(rec->lines), on_off(rec->tab), on_off(rec->more),
            on_off(rec->erase_page), ish_mode_name(rec->ish_mode), on_off(!rec->hidden),
            field_view(rec->protocol), field_view(rec->prompt), field_view(rec->forward), field_view(rec->url),
            static_cast<int>(rec->birth_year), static_cast<int>(rec->birth_month),
            static_cast<int>(rec->birth_day), total, last, u32(rec->login_count), u32(rec->write_count),
            u32(rec->mail_count),
            u32(rec->upload_count), u32(rec->download_count), u32(rec->spare_count), u32(rec->topic_count),
            u32(rec->velk_bytes),
            field_view(rec->tel), gender_text(rec->gender), address, field_view(rec->email));
        // The sysop's part follows only when the first part was not stopped; its own result then
        // decides what is returned.
        if (stopped == 0 && is_sysop()) {
            const std::string made(time_format(rec->registered, 2));
            stopped = term_printf(message_text(msg_user_list_), static_cast<int>(rec->level), made,
                                  static_cast<int>(rec->serial), user_slot(rec->serial),
                                  field_view(rec->pending_id), field_view(rec->save_file));
        }
    }
    t.shut = saved_shut;
    return stopped != 0 ? 1 : 0;
}

int user_welcome(BDATA* area)
{
    const int shown = sys_welcome(area);
    // A result of 1 from sys_welcome ends the welcome here, without the line on the number of
    // users.
    if (shown == 1)
        return shown;
    if (user_count > 0)
        term_printf(message_text(msg_user_info), user_count);
    else
        put_msg(msg_user_infono);
    return shown;
}

void user_policy(BDATA* area)
{
    if (sys_policy(area) != 1)
        put_help(msg_user_help, is_sysop() != 0);
}

int user_read(BDATA*, const char* arg)
{
    TASK& t = *cur_task;
    if (arg == nullptr || arg[0] == '\0') {
        // One's own sheet comes from the session's record, not from the user file, and needs no
        // sysop rights.
        user_show_info(&t.user);
        return 0;
    }
    if (!is_sysop()) {
        put_msg(msg_illegal);
        return 0;
    }
    const int serial = input_user(arg, user_prompt().c_str());
    USER u{};
    // 1 tells that no user was chosen or the record could not be read; a refusal for lack of
    // rights gives 0.
    if (serial == 0 || user_get(serial, &u) != 0)
        return 1;
    user_show_info(&u);
    return 0;
}

int user_write(BDATA*, const char* arg, int)
{
    TASK& t = *cur_task;
    if (is_guest()) {
        // The guest record is shared by every guest.
        put_msg(msg_denied);
        return 0;
    }
    // An argument from anyone but a sysop is ignored and leads to their own record. It is read
    // anew with user_get instead of editing the session's copy.
    if (!is_sysop() || arg == nullptr || arg[0] == '\0') {
        USER own{};
        if (user_get(t.user.serial, &own) == 0)
            user_modify(&own);
        return 0;
    }
    // Group names are tried before users, so an argument that fits both opens the group's members
    // one after another.
    if (const int g = group_find(arg); g >= 1) {
        USERGROUP group{};
        if (group_get(g, &group) != 0)
            return 0;
        for (int i = 0; i < group_member_count(group); ++i) {
            USER u{};
            // A member whose record cannot be read is passed over, while a non-zero result of
            // user_modify ends the whole round.
            if (user_get(group.members[i], &u) == 0 && user_modify(&u) != 0)
                break;
        }
        return 0;
    }
    const int serial = input_user(arg, user_prompt().c_str());
    USER u{};
    if (serial != 0 && user_get(serial, &u) == 0)
        user_modify(&u);
    return 0;
}

void user_list(BDATA*, const char* arg)
{
    if (user_count == 0) {
        put_msg(msg_user_infono);
        return;
    }
    int32_t from = 1, to = user_count;
    if (parse_range(arg != nullptr ? arg : "", from, to, 1, user_count, -1) != 0)
        return;
    term_newpage(1);
    Listing paging;
    // The range may run backwards: from 3 to 1 gives step -1 and the positions 3, 2, 1. The end is
    // therefore tested with p == to after the entry is printed, which also keeps the last position
    // in the list.
    const int step = from <= to ? 1 : -1;
    for (int32_t p = from;; p += step) {
        // Positions count from 1 and user_order from 0. The check stands before the index is used,
        // so a position outside the table is skipped.
        if (p >= 1 && p <= user_count) {
            const int slot = user_order[static_cast<std::size_t>(p - 1)];
            // user_order turns a position into a slot, and a negative level marks a slot that is
            // not listed.
            if (user_levels[static_cast<std::size_t>(slot)] >= 0 && user_print_name(slot) != 0)
                break;
        }
        if (p == to)
            break;
    }
}

void user_search(BDATA*, const char* arg)
{
    if (user_count == 0) {
        put_msg(msg_user_infono);
        return;
    }
    if (is_sysop() && arg != nullptr && arg[0] != '\0') {
        user_findex();
        return;
    }
    std::array<char, 20> id{};
    std::array<char, 36> name{};
    if (term_gets("ID   :", id) != 0 || term_gets("name :", name) != 0)
        return;
    // The keys are folded here and the stored texts in the loop; both sides need the same folding
    // to compare equal.
    const std::string id_key = str_fold(field_view(id));
    const std::string name_key = str_fold(field_view(name));
    // An empty key matches everyone, so two empty answers would list all users; the search is left
    // instead.
    if (id_key.empty() && name_key.empty())
        return;
    TASK& t = *cur_task;
    int found = 0;
    {
        Listing paging;
        for (int p = 0; p < user_count && t.break_flag == 0; ++p) {
            const int slot = user_order[static_cast<std::size_t>(p)];
            if (user_levels[static_cast<std::size_t>(slot)] < 0)
                continue;
            // When both keys are given, both must be found. The search has to know Shift-JIS,
            // because the second byte of a character can equal an ASCII letter and a plain byte
            // search could match inside a character.
            if (!id_key.empty() && sjis_strstr(str_fold(user_id_at(slot)), id_key) == std::string_view::npos)
                continue;
            if (!name_key.empty() &&
                sjis_strstr(str_fold(user_handle_at(slot)), name_key) == std::string_view::npos)
                continue;
            // Counted before printing, so the total includes the entry at which the caller
            // stopped, but none after it.
            ++found;
            if (user_print_name(slot) != 0)
                break;
        }
    }
    term_printf("%d users found.\n", found);
}

int user_del(BDATA*, const char* arg)
{
    if (!is_sysop()) {
        msg_typeoff();
        return 0;
    }
    const int serial = input_user(arg, user_prompt().c_str());
    // This also catches an input that named no user, as deletable refuses serial 0.
    if (!deletable(serial)) {
        put_msg(msg_cantdel);
        return 0;
    }
    USER u{};
    if (user_get(serial, &u) != 0)
        return 0;
    if (ask_yes(message_text(msg_askdelete)) == 1) {
        user_delete(&u);
        put_msg(msg_delete);
    }
    return 0;
}

int user_add(BDATA*, const char* arg)
{
    if (!is_sysop())
        return 1;
    const std::string group_text = arg != nullptr && arg[0] != '\0' ? std::string(arg) : sys_def.def_group;
    const int g = group_find(group_text);
    // The group is read before user_new so that undo_add knows the counter's earlier value.
    // Without a group it stays zeroed, and undo_add leaves the groups alone.
    USERGROUP before{};
    if (g > 0 && group_get(g, &before) != 0)
        return 0;
    // A group without automatic IDs gives no ID: the record would have none
    // and no one could log in with it.
    if (g > 0 && field_view(before.header) == "-") {
        put_msg(msg_user_cantadd);
        return 0;
    }
    const int serial = user_new(arg);
    USER rec{};
    if (serial == 0 || user_get(serial, &rec) != 0)
        return 0;
    USERGROUP made{};
    // Read again after user_new to learn where the counter stands now; undo_add compares against
    // this value. If the group cannot be read, the earlier value is used.
    const int16_t made_next = g > 0 && group_get(g, &made) == 0 ? made.next : before.next;
    std::array<char, 10> pw{};
    make_password(pw);
    // This changes only rec in memory; the user file still has the record as user_new made it.
    password_set(rec, field_view(pw));
    if (rec.id[0] != '\0')
        term_printf("ID:%s\n", field_view(rec.id));
    term_printf("Password:%s\n", field_view(pw));
    pw.fill('\0');
    // A non-zero result means the dialog was left, and the record that user_new already created
    // must go again.
    if (user_modify(&rec) != 0)
        undo_add(rec, g, before.next, made_next);
    return 0;
}

int user_list_pop()
{
    Listing paging;
    for (int p = 0; p < user_count; ++p) {
        const int slot = user_order[static_cast<std::size_t>(p)];
        USER u{};
        // pop_active is taken from the full record, so each slot's serial is looked up and read; a
        // record that cannot be read is skipped.
        if (user_get(user_serials[static_cast<std::size_t>(slot)], &u) != 0 || !u.pop_active)
            continue;
        if (user_print_name(slot) != 0)
            break;
    }
    return 0;
}

} // namespace kavo
