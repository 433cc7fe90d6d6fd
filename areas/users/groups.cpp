// The group area: start-up, the slots, the sysop's group dialog, and the
// group services of the user file (automatic IDs, joining and leaving).
#include "areas/users/groups.h"

#include "areas/tree/access.h"
#include "areas/tree/area_tree.h"
#include "areas/users/group_file.h"
#include "areas/tree/session_services.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "areas/users/user_ids.h"
#include "core/base/config.h"
#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/error.h"
#include "core/files/locks.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "core/text/text_util.h"
#include "platform/console.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kavo {

namespace {

// The index is the GroupFlag value, so the order here must follow the enum. flag_name tests the
// range 0 to 2 before indexing and gives "?" for other values, so a new flag needs a change in
// both places.
constexpr std::array<const char*, 3> flag_names = {"open", "hide members", "hidden group"};

// Numbers handed to an add dialog that has not ended yet.
std::array<bool, group_max> group_reserved{};

const char* flag_name(int f)
{
    return f >= 0 && f <= 2 ? flag_names[static_cast<std::size_t>(f)] : "?";
}

// Works from the caches alone, without reading the file. n must lie within 1..group_max, because n
// - 1 is used as an index unchecked. A group that hides its members still counts as visible;
// GROUP_HIDDEN is the flag that takes a sysop.
bool visible_to_caller(int n)
{
    const auto i = static_cast<std::size_t>(n - 1);
    return group_names[i][0] != '\0' && (group_flags[i] != GROUP_HIDDEN || is_sysop());
}

// Shows the members; 1 when the caller stopped the output.
int show_members(const USERGROUP& g)
{
    TASK& t = *cur_task;
    t.page_count = 1;
    const int count = group_member_count(g);
    // The result of the heading starts the loop condition, so a caller who stops the output there
    // sees no members at all.
    int stopped = term_printf("There are %d members.\n", count);
    for (int i = 0; i < count && stopped == 0; ++i)
        stopped = term_printf("%-10s(%s)\n", user_id_of(g.members[i]), user_handle_of(g.members[i]));
    t.page_count = 0;
    return stopped != 0 ? 1 : 0;
}

void show_record(const USERGROUP& g)
{
    term_printf("serial : %d\n", static_cast<int>(g.serial));
    term_printf("Name   : %s\n", field_view(g.name));
    term_printf("Header : %s\n", field_view(g.header));
    term_printf("neXt   : %d\n", static_cast<int>(g.next));
    term_printf("leVel  : %d\n", static_cast<int>(g.level));
    term_printf("Flag   : %s\n", flag_name(g.flag));
    term_printf("Member : %d\n", group_member_count(g));
    term_printf("Comment: %s\n", field_view(g.comment));
}

// A text field with its current value as the default. 0 taken; 1 cancelled.
template <std::size_t N>
int ask_field(std::string_view prompt, char (&field)[N])
{
    // The answer goes into a buffer of the field's own size, so a cancelled prompt leaves the
    // field as it was.
    std::array<char, N> buf{};
    if (term_getline(prompt, buf, field_view(field)) != 0)
        return 1;
    // An empty answer counts as taken but keeps the old value. A field therefore cannot be blanked
    // here, which is why the header has "-" to stand for none.
    if (buf[0] != '\0')
        field_set(field, field_view(buf));
    return 0;
}

// A number typed after a label line; -1 when none was given.
long ask_number(std::string_view shown)
{
    term_puts(shown);
    std::array<char, 32> buf{};
    // The -1 lies outside the ranges the callers accept (0..2 for the flag, 0..32767 for the
    // counter), so a cancelled prompt ends in their "not changed" branch without a test of its
    // own.
    if (term_gets("      :", buf) != 0)
        return -1;
    return str_to_num(buf.data());
}

// A group may not take a name that is already a user ID or that another group holds. A match with
// n itself is allowed, so a group can keep its name or change just the case of its letters, which
// group_find folds away.
bool name_ok(int n, std::string_view name)
{
    if (user_find_id(name) != 0 || id_chars_ok(name) == 0)
        return false;
    const int other = group_find(name);
    return other == 0 || other == n;
}

// Changes the record in memory and nothing else. The users' own group lists follow in
// group_store_edit, once the sysop writes the record, so leaving with q undoes the member changes
// too.
void edit_member(USERGROUP& g, bool add)
{
    const int serial = input_user(nullptr, std::string(message_text(msg_user_request)).c_str());
    if (serial == 0)
        return;
    if (add) {
        // Adding somebody who is already a member also returns 0, so this message means that the
        // list is full.
        if (group_add_member(&g, serial) != 0)
            put_msg(msg_user_cantadd);
    } else if (group_del_member(&g, serial) != 0) {
        put_msg(msg_user_nosuch);
    }
}

// The member serials of a record.
std::vector<int> members_of(const USERGROUP& g)
{
    std::vector<int> out;
    for (int i = 0, n = group_member_count(g); i < n; ++i)
        out.push_back(g.members[i]);
    return out;
}

// One key of the dialog. -1 go on; 0 or 1 the dialog's result.
int dialog_key(int n, char key, const USERGROUP& before, USERGROUP& g)
{
    switch (key) {
    case '?':
        put_msg(msg_group_datahelp);
        break;
    case 'a':
    case 'd':
        edit_member(g, key == 'a');
        break;
    case 'c':
        if (ask_field("Comment:", g.comment) != 0)
            return 1;
        break;
    case 'f': {
        term_printf("Flag  :%s\n", flag_name(g.flag));
        const long f = ask_number("0:open  1:hide members  2:hidden group\n");
        if (f >= 0 && f <= 2)
            g.flag = static_cast<int16_t>(f);
        else
            put_msg(msg_notchange);
        break;
    }
    case 'h':
        if (ask_field("Header ('-' for none):", g.header) != 0)
            return 1;
        break;
    case 'l':
        show_record(g);
        break;
    case 'm':
        show_members(g);
        break;
    case 'n': {
        std::array<char, 10> probe{};
        if (term_getline("Name:", probe, field_view(g.name)) != 0)
            return 1;
        // An empty answer changes nothing here. For a group that has no name yet, group_modify
        // then asks again.
        if (probe[0] != '\0') {
            if (name_ok(n, field_view(probe)))
                field_set(g.name, field_view(probe));
            else
                put_msg(msg_name_illegal);
        }
        break;
    }
    case 'v': {
        const long level = input_number("leVel", g.level, 0, 9);
        // Everybody who signs up joins the sign-up group: level 9 there
        // would make every newcomer a sysop, so it takes a confirmation.
        if (level == 9 && g.level != 9 && str_fold(field_view(g.name)) == str_fold(sys_def.def_signup) &&
            ask_yes(message_text(msg_sure)) != 1) {
            put_msg(msg_notchange);
            break;
        }
        g.level = static_cast<int16_t>(level);
        break;
    }
    case 'x': {
        const long x = ask_number(str_format("neXt  :%d\n", static_cast<int>(g.next)));
        if (x >= 0 && x <= group_next_max)
            g.next = static_cast<int16_t>(x);
        else
            put_msg(msg_notchange);
        break;
    }
    case 'q':
        // The working copy began as a byte copy of before and the struct is packed, so an
        // untouched record compares equal and the dialog ends without a question.
        if (std::memcmp(&before, &g, sizeof g) == 0 || ask_yes(message_text(msg_quitsure)) == 1)
            return 1;
        put_msg(msg_endisw);
        break;
    case 'w':
        // Both results of the store are 0 or higher, so w ends the dialog even when the edits were
        // refused or the write failed.
        return group_store_edit(n, before, g);
    default:
        put_msg(msg_typewrite);
        break;
    }
    return -1;
}

// ---- Services of the user file ------------------------------------------

int link_group_read(int n, NewUserGroup& out)
{
    USERGROUP g{};
    if (group_get(n, &g) != 0)
        return 1;
    out.header = std::string(field_view(g.header));
    out.next = g.next;
    out.level = g.level;
    return 0;
}

int link_group_join(int n, int serial, int32_t next)
{
    // The lock spans the read, the change and the write. Without it, two users made at the same
    // time could each write back a record that lacks the other's membership or counter.
    MemLock mem = lock_mem();
    USERGROUP g{};
    if (group_get(n, &g) != 0 || group_add_member(&g, serial) != 0)
        return 1;
    // The clamp comes before the narrowing: 40000 is stored as 32767 and -1 as 0, where a bare
    // cast could turn a large counter negative.
    g.next = static_cast<int16_t>(std::clamp<int32_t>(next, 0, group_next_max));
    return group_put(&g);
}

int link_group_leave(int n, int serial)
{
    MemLock mem = lock_mem();
    USERGROUP g{};
    // A user who is not in the list gives 1, and the file is not rewritten.
    if (group_get(n, &g) != 0 || group_del_member(&g, serial) != 0)
        return 1;
    return group_put(&g);
}

int link_group_find(std::string_view name)
{
    return group_find(name);
}

// Turns the empty string with which group_name reports no group into a null pointer, the form the
// session service hands out.
const char* login_group_name(int n)
{
    const char* name = group_name(n);
    return name[0] != '\0' ? name : nullptr;
}

// Clears group n from the group fields of every area of a table, saving
// each changed record through its save slot.
template <std::size_t N>
void forget_in_areas(std::array<BDATA, N>& table, int n)
{
    for (BDATA& a : table) {
        bool changed = false;
        for (int16_t* field : {&a.sigop_group, &a.readonly_group, &a.rw_group, &a.createnote_group}) {
            if (*field == n) {
                *field = 0;
                changed = true;
            }
        }
        // The save runs once per record, after all four fields were looked at, however many of
        // them held n. An area without a save slot is cleared in memory only.
        if (changed && a.save != nullptr)
            a.save(&a);
    }
}

} // namespace

// ---- Start-up -------------------------------------------------------------

void group_init(BDATA* area)
{
    con_putc('.');
    group_reserved = {};
    // The load comes before any slot or service is set, because they all rely on the caches and
    // the area's range that it fills.
    if (const int rc = group_load(area); rc != 0)
        fatal_error(rc, std::string(group_file()) + (rc == ERR_FILE_SIZE ? " (empty, or cut inside a record)" : ""));
    area->welcome = group_welcome;
    area->policy = group_policy;
    area->read = group_read;
    area->write = group_write;
    area->list = group_list;
    area->search = group_search;
    area->del = group_delete;
    area->add = group_add;
    user_links.group_find = link_group_find;
    user_links.group_read = link_group_read;
    user_links.group_join = link_group_join;
    user_links.group_leave = link_group_leave;
    session_services.group_name = login_group_name;
    session_services.group_find = link_group_find;
}

// ---- The dialog -----------------------------------------------------------

namespace {

// The settings of a group, as opposed to its members and its counter of
// automatic IDs, which other lines move (a user made or deleted).
bool same_settings(const USERGROUP& a, const USERGROUP& b)
{
    // deleted is compared as well, so edits to a group that another line deleted meanwhile are
    // refused instead of bringing its settings back. Texts go through field_view, so they are
    // compared as texts and not as raw bytes.
    return a.deleted == b.deleted && field_view(a.name) == field_view(b.name) &&
           field_view(a.header) == field_view(b.header) && a.level == b.level && a.flag == b.flag &&
           field_view(a.comment) == field_view(b.comment);
}

// Why the edits cannot be stored on the group as it is now (g): its
// settings changed meanwhile, or its counter where the dialog changed it
// too (msg_changedmeanwhile); a new name that another group or a user took meanwhile
// (msg_name_illegal). 0 when they can.
int store_refusal(int n, const USERGROUP& g, const USERGROUP& before, const USERGROUP& after)
{
    // Say the counter was 5 when the dialog began and a new user has since moved it to 6. If the
    // sysop left it alone, the edits go through and 6 stays; if the sysop typed 10, they are
    // refused, since 10 was chosen without knowing of the 6.
    if (!same_settings(g, before) || (after.next != before.next && g.next != before.next))
        return msg_changedmeanwhile;
    // The check made when the name was typed ran without the data lock, so a changed name is
    // checked again now that the lock is held.
    if (field_view(after.name) != field_view(before.name) && !name_ok(n, field_view(after.name)))
        return msg_name_illegal;
    return 0;
}

} // namespace

// Stores the dialog's edits: under the data lock the record is read again;
// unless another line changed its settings meanwhile, what the dialog
// changed is applied to it, so a member that another line added meanwhile
// stays. Then the users that gained or lost the group get their own list
// changed. 0 written; 1 not.
int group_store_edit(int n, const USERGROUP& before, const USERGROUP& after)
{
    // Held until the function returns, so the group record and the users' lists change together as
    // seen by other lines that take the lock.
    MemLock mem = lock_mem();
    USERGROUP g{};
    if (group_get(n, &g) != 0)
        return 1;
    if (const int refusal = store_refusal(n, g, before, after); refusal != 0) {
        put_msg(refusal);
        put_msg(msg_notchange);
        return 1;
    }
    // Whole fields can be copied over the fresh record because store_refusal has just shown that
    // nobody else changed these settings.
    std::memcpy(g.name, after.name, sizeof g.name);
    std::memcpy(g.header, after.header, sizeof g.header);
    std::memcpy(g.comment, after.comment, sizeof g.comment);
    g.level = after.level;
    g.flag = after.flag;
    if (after.next != before.next)
        g.next = after.next;
    // The dialog's member changes are worked out as differences and replayed on the fresh record.
    // With 3, 5 before, 5, 9 after and 3, 5, 7 in the file now, 9 is gained and 3 is lost, and the
    // record ends up with 5, 7 and 9. A serial that cannot be added, or that is already gone,
    // enters neither list, so that user's record is left alone.
    const std::vector<int> old_list = members_of(before), new_list = members_of(after);
    std::vector<int> gained, lost;
    for (int s : new_list)
        if (std::find(old_list.begin(), old_list.end(), s) == old_list.end() && group_add_member(&g, s) == 0)
            gained.push_back(s);
    for (int s : old_list)
        if (std::find(new_list.begin(), new_list.end(), s) == new_list.end() && group_del_member(&g, s) == 0)
            lost.push_back(s);
    // The group is written before any user record is touched, so a failed write leaves the users'
    // lists as they were.
    if (group_put(&g) != 0)
        return 1;
    for (int s : gained)
        user_update(s, [n](USER& u) { user_group_add(&u, n); });
    for (int s : lost)
        user_update(s, [n](USER& u) { user_group_remove(&u, n); });
    return 0;
}

int group_modify(int n)
{
    USERGROUP before{};
    if (group_get(n, &before) != 0)
        return 1;
    USERGROUP g = before;
    // While the name or the header is empty, the loop asks for it instead of showing the prompt. A
    // record fresh from group_add thus goes through n and then h, and w cannot be typed before
    // both are filled; cancelling either question ends the dialog with 1.
    for (;;) {
        char key = 0;
        if (g.name[0] == '\0') {
            key = 'n';
        } else if (g.header[0] == '\0') {
            key = 'h';
        } else {
            std::array<char, 512> line{};
            if (term_gets(str_format("[modify(%s)]", field_view(g.name)), line) != 0)
                continue;
            // Only the first character of the line counts. The cast to unsigned char is needed
            // because tolower is undefined for negative values, which a double-byte character can
            // give. An empty line yields key 0 and lands in the default branch.
            key = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
        }
        if (const int r = dialog_key(n, key, before, g); r >= 0)
            return r;
    }
}

// ---- Slots ----------------------------------------------------------------

int group_welcome(BDATA* area)
{
    const int shown = sys_welcome(area);
    if (shown == 1)
        return shown;
    int count = 0;
    // area->next is one past the highest record. The cap at group_max + 1 keeps n within the cache
    // arrays that visible_to_caller indexes.
    for (int n = 1; n < std::min<int>(area->next, group_max + 1); ++n)
        if (visible_to_caller(n))
            ++count;
    if (count == 0)
        put_msg(msg_group_infono);
    else
        term_printf(message_text(msg_group_info), count);
    return shown;
}

void group_policy(BDATA* area)
{
    if (sys_policy(area) != 1)
        put_help(msg_group_help, is_sysop() != 0);
}

int group_read(BDATA*, const char* arg)
{
    TASK& t = *cur_task;
    // With a name this shows that group's members; without one it lists the caller's own groups.
    if (arg != nullptr && arg[0] != '\0') {
        const int n = group_find(arg);
        if (n == 0) {
            put_msg(msg_group_nosuch);
            return 1;
        }
        USERGROUP g{};
        if (group_get(n, &g) != 0)
            return 1;
        // Either flag, hidden members or hidden group, keeps the list from everyone but a sysop.
        if (!is_sysop() && g.flag != GROUP_OPEN) {
            put_msg(msg_denied);
            return 0;
        }
        show_members(g);
        return 0;
    }
    t.page_count = 1;
    for (int i = 0; i < user_max_groups && t.user.groups[i] != 0; ++i)
        if (term_printf("%s\n", group_name(t.user.groups[i])) != 0)
            break;
    t.page_count = 0;
    return 0;
}

int group_write(BDATA*, const char* arg, int)
{
    if (!is_sysop()) {
        put_msg(msg_denied);
        return 1;
    }
    if (arg == nullptr || arg[0] == '\0') {
        msg_typeoff();
        return 0;
    }
    const int n = group_find(arg);
    if (n == 0) {
        put_msg(msg_group_nosuch);
        return 1;
    }
    group_modify(n);
    return 0;
}

void group_list(BDATA* area, const char*)
{
    const int last = std::clamp<int>(area->end, 0, group_max);
    if (last == 0) {
        put_msg(msg_group_infono);
        return;
    }
    TASK& t = *cur_task;
    t.page_count = 1;
    // The range includes deleted and damaged records; their empty cached names make
    // visible_to_caller skip them before the file is read.
    for (int n = std::max<int>(area->start, 1); n <= last; ++n) {
        if (!visible_to_caller(n))
            continue;
        USERGROUP g{};
        if (group_get(n, &g) != 0)
            continue;
        const char mark = g.flag == GROUP_OPEN ? ' ' : (g.flag == GROUP_HIDE_MEMBERS ? '*' : '-');
        if (term_printf("%c%-10s%s\n", mark, field_view(g.name), field_view(g.comment)) != 0)
            break;
    }
    t.page_count = 0;
}

void group_search(BDATA* area, const char*)
{
    // The argument is ignored: a search lists the caller's own groups, through group_read without
    // a name.
    group_read(area, nullptr);
}

int group_delete(BDATA*, const char* arg)
{
    if (!is_sysop()) {
        msg_typeoff();
        return 0;
    }
    if (arg == nullptr || arg[0] == '\0') {
        put_msg(msg_illegal);
        return 0;
    }
    const int n = group_find(arg);
    if (n == 0) {
        put_msg(msg_group_nosuch);
        return 0;
    }
    USERGROUP g{};
    if (group_get(n, &g) != 0)
        return 0;
    term_printf("%s %d members\n", field_view(g.name), group_member_count(g));
    if (ask_yes(message_text(msg_askdelete)) != 1)
        return 0;
    // The lock is taken after the question, so other lines do not wait for the sysop's answer. The
    // record is then read again, because members may have come or gone in the meantime.
    MemLock mem = lock_mem();
    if (group_get(n, &g) != 0)
        return 0;
    // The name and members are wiped, while the header, counter, level and comment stay in the
    // record. They do not reach a later group of this number, since group_add writes a blank
    // record over it first.
    g.deleted = 1;
    std::memset(g.name, 0, sizeof g.name);
    std::memset(g.members, 0, sizeof g.members);
    if (group_put(&g) != 0)
        return 0;
    --group_count;
    // group_forget takes the data lock while this function still holds it, so lock_mem has to
    // allow nested use by the same line.
    group_forget(n);
    put_msg(msg_delete);
    return 0;
}

void group_forget(int n)
{
    if (n <= 0)
        return;
    MemLock mem = lock_mem();
    forget_in_areas(dirs, n);
    forget_in_areas(boards, n);
    forget_in_areas(pools, n);
    forget_in_areas(sysareas, n);
    const int slots = std::min(user_slots, user_capacity);
    for (int slot = 0; slot < slots; ++slot) {
        const int serial = user_serials[static_cast<std::size_t>(slot)];
        // Skips empty slots, and slots whose serial is now found in a different one, so a user is
        // handled at the slot that user_slot gives.
        if (serial <= 0 || user_slot(serial) != slot)
            continue;
        USER u{};
        // Membership is tested on a copy first, so users outside the group cost a read but no
        // write.
        if (user_get(serial, &u) == 0 && user_in_group(&u, n))
            user_update(serial, [n](USER& rec) { user_group_remove(&rec, n); });
    }
}

int group_add(BDATA* area, const char*)
{
    if (!is_sysop())
        return 1;
    int n = 0;
    {
        // Only the choice of the number is under the lock: the dialog runs
        // without it, so other lines are not held up while the sysop types.
        MemLock mem = lock_mem();
        // The lowest free number below next is reused; otherwise next itself is taken. With next
        // at 6 and group 2 deleted, n is 2 and the range stays; with no gap, n is 6 and the range
        // grows to end 6, next 7. With next at 101 and no gap, n is 101 and the add is refused.
        const int next = std::max<int>(area->next, 1);
        n = next;
        for (int i = 1; i < next && i <= group_max; ++i) {
            const auto k = static_cast<std::size_t>(i - 1);
            // An empty name alone does not make a number free: a damaged record must not be
            // overwritten, and a number in another sysop's unfinished add dialog has no name yet
            // either.
            if (group_names[k][0] == '\0' && !group_damaged[k] && !group_reserved[k]) {
                n = i;
                break;
            }
        }
        if (n > group_max) {
            put_msg(msg_group_cantadd);
            return 0;
        }
        // Written before the dialog because group_modify reads the record from the file. deleted =
        // 1 keeps it from being a group until the dialog has succeeded, and the blank fields clear
        // whatever an earlier group left there.
        USERGROUP blank{};
        blank.serial = static_cast<int16_t>(n);
        blank.deleted = 1;
        blank.level = 1;
        if (group_put(&blank) != 0)
            return 0;
        // The range grows before the dialog and is not taken back if the sysop cancels; the number
        // is then found as a gap by the next add.
        if (n >= next) {
            area->end = n;
            area->next = n + 1;
            system_save(area);
        }
        group_reserved[static_cast<std::size_t>(n - 1)] = true;
    }
    const int r = group_modify(n);
    MemLock mem = lock_mem();
    // The reservation ends whatever the dialog's result. After a cancelled one the record is still
    // marked deleted, so the number can be handed out again.
    group_reserved[static_cast<std::size_t>(n - 1)] = false;
    USERGROUP g{};
    if (r != 0 || group_get(n, &g) != 0)
        return 0;
    // The dialog stored its settings with deleted still 1. Clearing it in this second write is
    // what makes the record a group, and group_put brings the caches in line.
    g.deleted = 0;
    if (group_put(&g) == 0)
        ++group_count;
    return 0;
}

} // namespace kavo
