// Directories: dir.dat records, the directory slots, finding a child, and
// the move and sort commands of the sysop.
#include "areas/tree/directory_area.h"

#include "areas/tree/access.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/error.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/ascii.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "core/text/text_util.h"

#include <algorithm>
#include <array>
#include <string>

namespace kavo {

// Gives directory records their behaviour: dir_set_slots hangs the functions here on a record as
// its slots. Typed paths go through area_resolve and find_area, which cut them into components and
// have dir_find_child match each one by name, number or beginning of a name. dir_list shows those
// same numbers, so the two must skip and count children alike. Record changes are stored in
// dir.dat under the memory lock, while changes of place go through the link moves and end in
// link.dat; dir_delete does both, the record first.
const AreaLabels dir_labels = {
    "N)ame T)itle D)irectory F)lag L)ist W)rite Q)uit\n",
    nullptr,
    "Name            : ",
    "Title           : ",
    "Directory       : ",
    "Flag            : ",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "read/write Group: ",
    "Readonly group  : ",
    nullptr,
    nullptr,
    nullptr,
};

namespace {

// The longest name one component of an area path may have.
constexpr std::size_t path_component_max = 21;

// The pattern must hold one integer conversion, which takes the area's serial: serial 3 with
// "d%02d_pol" gives "d03_pol" in the area's own directory.
std::string dir_file_base(const BDATA* a, const char* pattern)
{
    const std::string name = str_format(pattern, a->serial);
    return std::string(make_path(field_view(a->directory), name));
}

unsigned char fold_ascii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Sort order: ASCII letters without case, other bytes by value.
bool name_less(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes above 0x7F sort after ASCII whether or not plain char is
        // signed.
        const unsigned char x = fold_ascii(static_cast<unsigned char>(a[i]));
        const unsigned char y = fold_ascii(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y;
    }
    // With one name a prefix of the other the shorter goes first, as "game" before "game2".
    return a.size() < b.size();
}

// a goes after b in the sorted order.
bool sorts_after(const BDATA* a, const BDATA* b)
{
    // Unused records go behind the used ones, and two unused ones count as in order. Equal names
    // give false too, so dir_sort doesn't exchange them again and again.
    const bool a_used = a->empty == 0, b_used = b->empty == 0;
    if (a_used != b_used)
        return !a_used;
    if (!a_used)
        return false;
    return name_less(field_view(b->name), field_view(a->name));
}

// The next word of at most 21 bytes (leading blanks and TABs skipped; the
// word ends at a blank, a TAB or the end).
std::string next_word(std::string_view& s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    std::size_t n = 0;
    while (n < s.size() && s[n] != ' ' && s[n] != '\t')
        ++n;
    // The result is cut at 21 bytes, but the whole word is taken off s: of a 25-byte word the last
    // 4 bytes are dropped instead of turning up as the next word.
    std::string w(s.substr(0, std::min<std::size_t>(n, 21)));
    s.remove_prefix(n);
    return w;
}

bool is_directory_node(const BDATA* a)
{
    return a != nullptr && a->kind == AREA_DIR;
}

// Asks into buf; false when cancelled or empty.
bool ask_text(std::string_view prompt, std::span<char> buf)
{
    if (term_gets(prompt, buf) != 0)
        return false;
    return buf[0] != '\0';
}

} // namespace

// Fills a record with its starting values. Indexes 0-4, the root and the categories, are in use
// from the start with their fixed names; the others are marked empty, which makes them the free
// slots that dir_add searches.
void dir_default(BDATA* a)
{
    a->flag.fill(FLAG_WRITE);
    field_set(a->directory, "dir");
    if (a->index >= 0 && a->index <= DIR_GAME) {
        a->empty = 0;
        field_set(a->name, dir_default_names[static_cast<std::size_t>(a->index)]);
        field_set(a->title, dir_default_names[static_cast<std::size_t>(a->index)]);
    } else {
        a->empty = 1;
    }
}

int dir_save(BDATA* a)
{
    if (a->index < 0 || a->index >= dir_count)
        return 1;
    // dir_delete calls a record's save slot with this lock already held, so lock_mem has to allow
    // nesting.
    MemLock hold = lock_mem();
    const std::string path(data_path(dir_file));
    const int rc = area_file_write(path, dirs, a->index);
    if (rc == 0)
        return 0;
    error_report(rc, path);
    return 1;
}

int dir_policy_file(BDATA* a)
{
    return show_msgfile(dir_file_base(a, "d%02d_pol"), true);
}

BDATA* dir_find_child(BDATA* dir, std::string_view text)
{
    if (dir == nullptr || text.empty())
        return nullptr;
    const std::vector<BDATA*> kids = area_children(dir);
    if (kids.empty())
        return nullptr;
    // Positions count from 1, so a number of zero or less matches no child.
    const long n = str_to_num(text);
    BDATA* prefix = nullptr;
    long count = 0;
    // One pass tries all three matches, so an earlier position beats a later exact name: "2" picks
    // the second child even if the third is called "2". A match by beginning is just remembered,
    // because a later child may still fit by name or number.
    for (BDATA* c : kids) {
        if (c->empty != 0 || !area_can_list(c))
            continue;
        // Counts after the skip, so hidden and unused children take no number, just as in
        // dir_list.
        ++count;
        const std::string_view name = field_view(c->name);
        if (equal_nocase(name, text))
            return c;
        if (count == n)
            return c;
        if (prefix == nullptr && starts_nocase(name, text))
            prefix = c;
    }
    return prefix;
}

BDATA* find_area(BDATA* from, const char* path)
{
    if (from == nullptr)
        return nullptr;
    // With no path it shows where from is and stays there. Callers that must not print go through
    // area_resolve.
    if (path == nullptr || *path == '\0') {
        std::array<char, area_path_size> text{};
        area_path(from, text);
        term_printf("%s\n", field_view(text));
        return from;
    }
    BDATA* cur = from;
    const char* p = path;
    // A leading separator starts at the root, so "/" alone returns the root.
    if (*p == '/' || *p == '\\') {
        cur = area_by_node(DIR_ROOT);
        ++p;
    }
    for (;;) {
        // Compared as unsigned, or high bytes of Shift-JIS text could be negative and pass for
        // blanks.
        while (*p != '\0' && static_cast<unsigned char>(*p) <= 0x20)
            ++p;
        if (*p == '\0')
            return cur;
        const char* start = p;
        // The second byte of a Shift-JIS character can have the value of a backslash, so a pair is
        // stepped over as a whole. The test of p[1] keeps a lone lead byte at the end from
        // carrying p past the terminator. A blank ends a component as well, so "a b" is walked
        // like "a/b".
        while (*p != '\0' && *p != '/' && *p != '\\' && static_cast<unsigned char>(*p) > 0x20)
            p += (sjis_lead(static_cast<unsigned char>(*p)) && p[1] != '\0') ? 2 : 1;
        std::string_view comp(start, static_cast<std::size_t>(p - start));
        if (comp.size() > path_component_max)
            return nullptr;
        if (comp == "..") {
            // ".." at the root gives nullptr, so the whole path fails instead of staying there.
            // From the root, "board/../pool" goes to board, back to the root, then to pool.
            cur = area_parent(cur);
        } else if (comp != ".") {
            // An empty component finds nothing, so a doubled separator as in "a//b" fails. A
            // single one at the end is accepted by the end test at the top of the loop.
            cur = dir_find_child(cur, comp);
        }
        if (cur == nullptr)
            return nullptr;
        if (*p == '\0')
            return cur;
        ++p; // the separator
    }
}

// Turns an empty path into "not found", so the commands that use it neither print the current path
// nor act on the current area by default.
BDATA* area_resolve(BDATA* from, const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return nullptr;
    return find_area(from, path);
}

int dir_welcome(BDATA* a)
{
    return show_msgfile(dir_file_base(a, "d%02d_welc"), true);
}

void dir_policy(BDATA* a)
{
    // A result of 0 from the policy text brings up the main help after it, with the sysop test
    // passed along.
    if (dir_policy_file(a) == 0)
        put_help(msg_main_help, access_is_sysop());
}

namespace {

// The child named by arg for the sysop's show and edit; nullptr after the
// message that explains why not.
BDATA* sysop_child(BDATA* a, const char* arg)
{
    if (!access_is_sysop()) {
        msg_typeoff();
        return nullptr;
    }
    // No argument ends in the same message as a name that fits no child.
    BDATA* c = arg != nullptr ? dir_find_child(a, arg) : nullptr;
    if (c == nullptr)
        put_msg(msg_illegal);
    return c;
}

} // namespace

int dir_info(BDATA* a, const char* arg)
{
    BDATA* c = sysop_child(a, arg);
    if (c == nullptr)
        return 1;
    // Tested after the child is found, so a bad name gets its own message even while no dialog is
    // registered. An empty hook counts as handled and returns 0.
    if (area_hooks.area_show == nullptr) {
        msg_typeoff();
        return 0;
    }
    area_hooks.area_show(c);
    return 0;
}

int dir_modify(BDATA* a, const char* arg, int)
{
    BDATA* c = sysop_child(a, arg);
    if (c == nullptr)
        return 1;
    if (area_hooks.area_modify == nullptr) {
        msg_typeoff();
        return 0;
    }
    area_hooks.area_modify(c);
    return 0;
}

void dir_list(BDATA* a, const char*)
{
    TASK* t = cur_task;
    if (t == nullptr)
        return;
    // Set to 1 for the length of the listing and put back to 0 on each way out below; a new early
    // return has to do the same.
    t->page_count = 1;
    const std::vector<BDATA*> kids = area_children(a);
    if (kids.empty()) {
        t->page_count = 0;
        return;
    }
    int count = 0;
    for (BDATA* c : kids) {
        if (c->empty != 0 || !area_can_list(c))
            continue;
        // The number shown here is what dir_find_child accepts, so both must skip the same
        // children.
        ++count;
        const int f = area_flags(c, 0);
        const char mark = (f & (AF_NEW | AF_NEW_SKIPPED)) != 0 ? '>' : ' ';
        // The first fitting test decides: a skipped area shows as skipped even when it can be
        // written, and write access hides read access.
        const int status = (f & AF_SKIPPED) != 0 ? msg_listnot
                           : (f & AF_WRITE) != 0 ? msg_listrw
                           : (f & AF_READ) != 0  ? msg_listro
                                                 : msg_listdo;
        // A nonzero result from the output ends the listing early, without the closing message.
        if (term_printf(message_text(msg_listtag), mark, count, c->name, c->title, message_text(status)) != 0) {
            t->page_count = 0;
            return;
        }
    }
    put_msg(a->node != DIR_ROOT ? msg_listquit : msg_listoff);
    t->page_count = 0;
}

void dir_search(BDATA*, const char*)
{
    msg_typeoff();
}

int dir_delete(BDATA* a, const char* arg)
{
    if (!access_is_sysop()) {
        msg_typeoff();
        return 0;
    }
    std::array<char, 512> buf{};
    if (arg == nullptr || arg[0] == '\0') {
        if (!ask_text("name:", buf))
            return 0;
        arg = buf.data();
    }
    BDATA* victim = area_resolve(a, arg);
    if (victim == nullptr) {
        put_msg(msg_cd_nosuch);
        return 0;
    }
    // The root, the categories and system areas can't be deleted. Nor can an area with children,
    // which would be left below an unused record; unused children count here too.
    if (victim->node <= DIR_GAME || area_has_children(victim) || victim->kind == AREA_SYSTEM ||
        area_by_node(victim->node) != victim) {
        put_msg(msg_cantdel);
        return 0;
    }
    term_printf("%s %s\n", victim->name, victim->title);
    if (ask_yes(message_text(msg_askdelete)) != 1)
        return 0;
    {
        // The lock covers the mark and its save together and is released before the tree is
        // changed. The question comes earlier, so the lock isn't held while waiting for an answer.
        MemLock hold = lock_mem();
        victim->empty = 1;
        if (victim->save != nullptr)
            victim->save(victim);
    }
    // The kind's number is used directly as the node of its home directory, so the kind values and
    // the DIR_ values must stay in step. Unused records remain in the tree there, which lets their
    // old directory become empty and be deleted in turn.
    const int home = (victim->kind >= AREA_DIR && victim->kind <= AREA_GAME) ? int{victim->kind} : int{DIR_ROOT};
    link_move(victim->node, home, false, true);
    put_msg(msg_delete);
    return 0;
}

int dir_add(BDATA*, const char*)
{
    if (!access_is_sysop())
        return 1;
    if (ask_yes("Adding directory") != 1)
        return 0;
    BDATA* d = nullptr;
    BDATA fresh;
    {
        // Search and copy share one lock, so the copy matches the slot as it was found free. The
        // search starts at 5, behind the root and the four categories.
        MemLock hold = lock_mem();
        for (int i = DIR_GAME + 1; i < dir_count && d == nullptr; ++i)
            if (dirs[static_cast<std::size_t>(i)].empty == 1)
                d = &dirs[static_cast<std::size_t>(i)];
        if (d != nullptr)
            fresh = *d;
    }
    if (d == nullptr) {
        term_puts("Can't create directory any more.\n");
        return 0;
    }
    if (area_hooks.area_modify_new == nullptr) {
        msg_typeoff();
        return 0;
    }
    if (links[d->node].child != -1) {
        links[d->node].child = -1;
        link_save();
    }
    // The dialog works on a blank copy; the record stays free until the
    // dialog stores it.
    area_blank_for_add(fresh);
    area_hooks.area_modify_new(d, fresh);
    return 0;
}

// Other code reaches a directory through these slots: read shows a child's record, write edits it,
// and save is what dir_delete calls after marking a record unused. The labels are shared by the
// directories, not owned by the record.
void dir_set_slots(BDATA& a)
{
    a.welcome = dir_welcome;
    a.policy = dir_policy;
    a.read = dir_info;
    a.write = dir_modify;
    a.list = dir_list;
    a.search = dir_search;
    a.del = dir_delete;
    a.add = dir_add;
    a.save = dir_save;
    a.www = area_www_default;
    a.labels = &dir_labels;
}

void dir_sort(BDATA* cur)
{
    // Holds the unused children too, as they are part of the sibling row.
    std::vector<int> kids = link_children(cur->node);
    if (kids.size() < 2)
        return;
    // Exchange neighbours until none is out of order (at most one pass per
    // child).
    for (std::size_t pass = 0; pass < kids.size(); ++pass) {
        bool swapped = false;
        for (std::size_t i = 0; i + 1 < kids.size(); ++i) {
            if (!sorts_after(area_by_node(kids[i]), area_by_node(kids[i + 1])))
                continue;
            // Moves the links and then the local list, so both keep the same order; a refused move
            // leaves both alone. For C, A, B the first pass gives A, C, B and then A, B, C, and
            // the second finds nothing to exchange and ends the sort.
            if (link_move_unsaved(kids[i], kids[i + 1], true, false) != 0)
                continue;
            std::swap(kids[i], kids[i + 1]);
            swapped = true;
        }
        if (!swapped)
            break;
    }
    // One write for the whole sort, done even if nothing was exchanged.
    link_save();
}

int dir_sort_move(BDATA* cur, const char* arg)
{
    if (!access_is_sysop())
        return 1;
    std::array<char, 512> buf{};
    if (arg == nullptr || arg[0] == '\0') {
        if (!ask_text("name (or 'SORT'):", buf))
            return 0;
        arg = buf.data();
    }
    // A view into arg or buf, which is why buf is declared at function level and outlives it.
    std::string_view rest(arg);
    // The whole argument has to be the word, so "sort x" is still read as moving an area called
    // sort.
    if (equal_nocase(rest, "sort")) {
        if (ask_yes("sort this directory") == 1)
            dir_sort(cur);
        return 0;
    }
    const std::string what = next_word(rest);
    std::string dest = next_word(rest);
    if (dest.empty()) {
        // Room for 21 bytes and the terminator, the same limit next_word sets.
        std::array<char, 22> d{};
        if (!ask_text("to ('^':top, 'DIR/':move it into DIR) :", d))
            return 0;
        dest = field_view(d);
    }
    BDATA* moving = area_resolve(cur, what.c_str());
    if (moving == nullptr) {
        put_msg(msg_cd_nosuch);
        return 0;
    }
    int target = -1;
    bool after = false, into = false;
    // Makes the area the first child of the current directory.
    if (dest == "^") {
        target = cur->node;
        into = true;
    } else if (dest.back() == '/' || dest.back() == '\\') {
        // The ending separator is taken off before the lookup, so "games/" looks up "games". A
        // separator alone is kept, because it stands for the root.
        if (dest.size() > 1)
            dest.pop_back();
        BDATA* d = area_resolve(cur, dest.c_str());
        // Moving into something needs a directory; a board or pool found by that name is answered
        // like a name not found.
        if (!is_directory_node(d)) {
            put_msg(msg_cd_nosuch);
            return 0;
        }
        target = d->node;
        into = true;
    } else {
        BDATA* d = area_resolve(cur, dest.c_str());
        // Nothing can stand beside the root, so it is turned away here. Any other area found
        // becomes the one that the moved area is placed right after.
        if (d == nullptr || d->node == DIR_ROOT) {
            put_msg(msg_cd_nosuch);
            return 0;
        }
        target = d->node;
        after = true;
    }
    // Taken once the questions and lookups are done, so it isn't held while the user types. It
    // covers both the change of links and the write of link.dat.
    SysLock hold = lock_sys();
    if (link_move(moving->node, target, after, into) != 0)
        term_puts("Can't move it there.\n");
    return 0;
}

} // namespace kavo
