// Access rules on areas, the status bits of listings and area paths.
#include "areas/tree/access.h"

#include "areas/tree/area_tree.h"
#include "areas/tree/system_area_ids.h"
#include "core/base/task.h"
#include "core/text/fixed_str.h"

#include <cstring>

namespace kavo {

namespace {

// The flag of a level; a level outside 0-9 grants nothing.
int flag_of(const BDATA* a, int level)
{
    // Checked before the index, because flag has ten entries and a negative level would turn into
    // a huge std::size_t.
    if (level < 0 || level > 9)
        return FLAG_HIDDEN;
    return a->flag[static_cast<std::size_t>(level)];
}

// The higher of the two levels' flags.
int best_flag(const BDATA* a, const AccessSubject& s)
{
    // With flag 1 for the login level and flag 3 for the user level the result is 3: a low level
    // takes nothing away from the other.
    const int f1 = flag_of(a, s.login_level);
    const int f2 = flag_of(a, s.user_level);
    return f1 > f2 ? f1 : f2;
}

const USER* session_user()
{
    return cur_task != nullptr ? &cur_task->user : nullptr;
}

} // namespace

// groups points into the task's own record, so the subject must not outlive it. Without a line
// both levels stay 0, which still earns whatever flag[0] grants.
AccessSubject access_subject()
{
    AccessSubject s;
    if (cur_task != nullptr) {
        s.login_level = cur_task->login_level;
        s.user_level = cur_task->user.level;
        s.groups = cur_task->user.groups;
    }
    return s;
}

// Group 0 is refused first, because an area uses 0 for "no group" and the list uses it as its end.
// With the list 3, 7, 0, 5, group 7 is found and group 5 is not.
bool access_in_group(const AccessSubject& s, int g)
{
    if (g == 0 || s.groups == nullptr)
        return false;
    for (std::size_t i = 0; i < sizeof(USER::groups); ++i) {
        if (s.groups[i] == 0)
            return false;
        if (s.groups[i] == g)
            return true;
    }
    return false;
}

bool access_is_sysop(const AccessSubject& s)
{
    return s.login_level == 9 || s.user_level == 9;
}

bool access_is_sysop()
{
    return access_is_sysop(access_subject());
}

// The flags are ordered, so a higher one includes the lower rights, and a group can add a right
// but not remove one. Level 9 has no shortcut here: a sysop is judged by flag[9].
int area_can_list(const BDATA* a, const AccessSubject& s)
{
    if (best_flag(a, s) >= FLAG_LIST)
        return 1;
    return (access_in_group(s, a->readonly_group) || access_in_group(s, a->rw_group) ||
            access_in_group(s, a->sigop_group) || access_in_group(s, a->createnote_group))
               ? 1
               : 0;
}

int area_can_read(const BDATA* a, const AccessSubject& s)
{
    if (best_flag(a, s) >= FLAG_READ)
        return 1;
    return (access_in_group(s, a->readonly_group) || access_in_group(s, a->rw_group) ||
            access_in_group(s, a->sigop_group) || access_in_group(s, a->createnote_group))
               ? 1
               : 0;
}

// The read-only group is left out: with both flags at FLAG_READ, its members can list and read but
// not write.
int area_can_write(const BDATA* a, const AccessSubject& s)
{
    if (best_flag(a, s) >= FLAG_WRITE)
        return 1;
    return (access_in_group(s, a->rw_group) || access_in_group(s, a->sigop_group) ||
            access_in_group(s, a->createnote_group))
               ? 1
               : 0;
}

// Membership of rw_group does not count here, although it is enough for writing.
int area_can_note(const BDATA* a, const AccessSubject& s)
{
    if (best_flag(a, s) >= FLAG_NOTE)
        return 1;
    return (access_in_group(s, a->createnote_group) || access_in_group(s, a->sigop_group)) ? 1 : 0;
}

int area_is_sigop(const BDATA* a, const AccessSubject& s)
{
    return (access_is_sysop(s) || access_in_group(s, a->sigop_group)) ? 1 : 0;
}

int area_can_list(const BDATA* a) { return area_can_list(a, access_subject()); }
int area_can_read(const BDATA* a) { return area_can_read(a, access_subject()); }
int area_can_write(const BDATA* a) { return area_can_write(a, access_subject()); }
int area_can_note(const BDATA* a) { return area_can_note(a, access_subject()); }
int area_is_sigop(const BDATA* a) { return area_is_sigop(a, access_subject()); }

int32_t area_first(const BDATA* a)
{
    return access_is_sysop() ? a->first_stored : a->start;
}

// next is one past the last stored number. With first_stored 1, start 5, end 90 and next 101, a
// sysop gets 1 to 100 and other callers 5 to 90.
int32_t area_last(const BDATA* a)
{
    return access_is_sysop() ? a->next - 1 : a->end;
}

namespace {

// A reading mark below a time (marks are kept as 32-bit words).
bool mark_below(int32_t mark, uint32_t when)
{
    return static_cast<uint32_t>(mark) < when;
}

int own_bits(const BDATA* a, int bits, int depth);

// Folds the children's bits together by recursion through own_bits, so AF_NEW or AF_WRITE on a
// directory can come from an area far below it. Empty slots and areas the caller may not list add
// nothing, so their news does not show.
int dir_bits(const BDATA* a, int bits, int depth)
{
    // A path down a sound tree has no more nodes than the tree itself, so this ends a recursion
    // caught in a loop of child links.
    if (depth >= area_node_count)
        return bits;
    const std::vector<BDATA*> kids = area_children(a);
    if (kids.empty())
        return bits;
    for (BDATA* c : kids) {
        if (c->empty != 0 || !area_can_list(c))
            continue;
        bits = own_bits(c, bits, depth + 1);
    }
    // The skipped bits are dropped at directory level: one child with 8 and 16 beside another with
    // 4 leaves 4 of these.
    return bits & ~(AF_NEW_SKIPPED | AF_SKIPPED);
}

int own_bits(const BDATA* a, int bits, int depth)
{
    const USER* u = session_user();
    switch (a->kind) {
    case AREA_DIR:
        bits = dir_bits(a, bits, depth);
        break;
    case AREA_BOARD:
        if (u != nullptr && a->index >= 0 && a->index < board_count) {
            const bool off = u->board_skip[a->index] != 0;
            if (off)
                bits |= AF_SKIPPED;
            // Boards compare times, so a mark equal to last_write counts as read.
            if (area_can_read(a) && mark_below(u->sequencers[a->index], a->last_write))
                bits |= off ? AF_NEW_SKIPPED : AF_NEW;
        }
        break;
    case AREA_POOL:
        if (u != nullptr && a->index >= 0 && a->index < pool_count) {
            const bool off = u->pool_skip[a->index] != 0;
            if (off)
                bits |= AF_SKIPPED;
            // Pools compare article numbers: mark 40 with last number 41 is new. For a sysop,
            // area_last also counts deleted articles at the end.
            if (area_can_read(a) && u->pool_marks[a->index] < area_last(a))
                bits |= off ? AF_NEW_SKIPPED : AF_NEW;
        }
        break;
    case AREA_SYSTEM:
        if (u == nullptr)
            break;
        switch (a->index) {
        case SYS_MBOX: {
            // The mailbox range comes from the user's record, not from the area.
            const int32_t last = access_is_sysop() ? u->mail_next - 1 : u->mail_last;
            if (u->mail_read < last)
                bits |= AF_NEW;
            break;
        }
        case SYS_TOPIC:
            if (u->sys_marks[SYS_TOPIC] < area_last(&sysareas[SYS_TOPIC]))
                bits |= AF_NEW;
            break;
        case SYS_ERRORS:
            if (mark_below(u->sys_marks[SYS_ERRORS], a->last_write))
                bits |= AF_NEW;
            break;
        case SYS_SIGNUP:
            // A sysop is told of entries above the mark, another caller of a nonzero signup_entry.
            // Using cur_task is possible because a non-null u was taken from it.
            if (access_is_sysop()) {
                if (u->sys_marks[SYS_SIGNUP] < area_last(a))
                    bits |= AF_NEW;
            } else if (area_can_read(a) && cur_task->signup_entry != 0) {
                bits |= AF_NEW;
            }
            break;
        default:
            break;
        }
        break;
    case AREA_GAME:
        if (u != nullptr && a->index >= 0 && a->index < game_count &&
            mark_below(u->game_marks[a->index], a->last_write))
            bits |= AF_NEW;
        break;
    default:
        break;
    }
    if (area_can_read(a))
        bits |= AF_READ;
    if (area_can_write(a))
        bits |= AF_WRITE;
    return bits;
}

void put_text(std::span<char> out, std::string_view s)
{
    if (out.empty())
        return;
    field_set(out.data(), out.size(), s);
}

} // namespace

int area_flags(const BDATA* a, int bits)
{
    return own_bits(a, bits, 0);
}

int area_path(const BDATA* a, std::span<char> out)
{
    const std::size_t limit = out.size() < area_path_size ? out.size() : area_path_size;
    // The chain from the area up to the root, at most one pass over the tree.
    std::vector<const BDATA*> chain;
    const BDATA* p = a;
    while (p != nullptr && p->node != DIR_ROOT) {
        if (chain.size() >= static_cast<std::size_t>(area_node_count)) {
            p = nullptr;
            break;
        }
        chain.push_back(p);
        p = area_parent(p);
    }
    if (p == nullptr || area_by_node(p->node) != p) { // broken above the area
        put_text(out, "???");
        return 1;
    }
    std::string path = "/";
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const std::string_view name = field_view((*it)->name);
        // The 2 covers a separator and the NUL. A path that is too long is replaced as a whole,
        // never cut, so it cannot be mistaken for another area's path.
        if (path.size() + name.size() + 2 >= limit) {
            put_text(out, "???");
            return 1;
        }
        if (path.back() != '/')
            path += '/';
        path += name;
    }
    put_text(out, path);
    return 0;
}

std::string area_path_string(const BDATA* a)
{
    std::array<char, area_path_size> buf{};
    area_path(a, buf);
    return std::string(field_view(buf));
}

} // namespace kavo
