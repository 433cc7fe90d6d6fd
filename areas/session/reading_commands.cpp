// The reading walks: read, down and summary go through the boards or pools
// below an area in tree order; open and fastread read mnotes boards chosen
// by name pattern or by the caller's reading list.
#include "areas/session/reading_commands.h"

#include "areas/tree/access.h"
#include "areas/tree/area_tree.h"
#include "areas/session/command_interpreter.h"
#include "areas/session/general_commands.h"
#include "areas/tree/directory_area.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/term/message_text.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/patterns.h"

#include <array>
#include <bitset>
#include <functional>
#include <string>
#include <vector>

namespace kavo {

namespace {

// The count includes the 's' that cmd_open puts in front when read_mode is -1, which leaves eight
// letters for the caller then.
constexpr std::size_t max_option_letters = 9;
constexpr std::size_t max_names = 78;
constexpr std::string_view option_letters = "filsx";

using Visited = std::bitset<area_node_count>;

bool in_use(const BDATA* a)
{
    return a != nullptr && a->empty == 0;
}

bool is_mnotes(const BDATA* a)
{
    return a->kind == AREA_BOARD && a->mnotes == 1;
}

// Boards and pools have separate skip tables of 100 and 50 entries. An index outside its table, or
// an area of another kind, counts as not on the list, so the table is never read out of bounds.
bool on_reading_list(const BDATA* a)
{
    const USER& u = cur_task->user;
    if (a->kind == AREA_BOARD)
        return a->index >= 0 && a->index < 100 && u.board_skip[a->index] == 0;
    if (a->kind == AREA_POOL)
        return a->index >= 0 && a->index < 50 && u.pool_skip[a->index] == 0;
    return false;
}

// An area without a read function gives 0, which lets a walk go on to the next one.
int read_slot(BDATA* a, const char* arg)
{
    return a->read ? a->read(a, arg) : 0;
}

// Walks the children of a in tree order: readable directories with
// children are entered (depth first), and visit is called for every other
// child. A nonzero result of visit ends the whole walk with it. No node is
// entered twice, so a damaged tree cannot loop.
int walk(BDATA* a, Visited& seen, const std::function<int(BDATA*)>& visit)
{
    for (BDATA* c : area_children(a)) {
        if (c == nullptr || seen.test(c->node))
            continue;
        // Marked before it is entered or visited, and never unmarked during the walk, so a node
        // reachable by two ways is handled once only.
        seen.set(c->node);
        if (c->kind == AREA_DIR) {
            // A directory that fails this test is passed over with everything below it, and visit
            // is not told of it.
            if (in_use(c) && area_can_read(c) && area_has_children(c))
                if (int rc = walk(c, seen, visit); rc != 0)
                    return rc;
            continue;
        }
        if (int rc = visit(c); rc != 0)
            return rc;
    }
    return 0;
}

int walk_from(BDATA* a, const std::function<int(BDATA*)>& visit)
{
    Visited seen;
    // The starting node is marked as well, so a link leading back to it is not followed.
    if (a != nullptr)
        seen.set(a->node);
    return walk(a, seen, visit);
}

// The board or pool walk of read and down.
int read_walk(BDATA* a, const char* arg, int kind)
{
    if (a == nullptr)
        return 0;
    if (arg != nullptr) {
        // An area named by the caller is checked for kind, use and access, but not against the
        // reading list: a board left off the list can still be read by name. Each refusal prints
        // its message and returns 0.
        BDATA* target = find_area(a, arg);
        if (target == nullptr || target->kind != kind || !in_use(target)) {
            put_msg(msg_cd_nosuch);
            return 0;
        }
        if (!area_can_read(target)) {
            put_msg(msg_denied);
            return 0;
        }
        return read_slot(target, kind == AREA_BOARD && is_mnotes(target) ? "-s" : nullptr);
    }
    // Without a name, areas that do not qualify are passed over silently, and here the reading
    // list does count. A nonzero result from a read function ends the walk.
    return walk_from(a, [kind](BDATA* c) {
        if (c->kind != kind || !in_use(c) || !area_can_read(c) || !on_reading_list(c))
            return 0;
        return read_slot(c, kind == AREA_BOARD && is_mnotes(c) ? "-s" : nullptr);
    });
}

// The list of the mnotes boards offered after open's help.
void list_mnotes()
{
    Visited seen;
    seen.set(DIR_ROOT);
    // Held in a std::function so that it can call itself. Unlike walk, it goes below any node that
    // has children, whatever its kind, and asks for the right to list instead of the right to
    // read.
    std::function<int(BDATA*)> each = [&](BDATA* dir) {
        for (BDATA* c : area_children(dir)) {
            if (c == nullptr || seen.test(c->node))
                continue;
            seen.set(c->node);
            if (is_mnotes(c) && in_use(c) && area_can_list(c)) {
                // The first match wins: a skipped board shows msg_listnot even when it is
                // writable, and a writable one shows msg_listrw without a look at AF_READ.
                const int f = area_flags(c, 0);
                const int status = (f & AF_SKIPPED) != 0 ? msg_listnot
                                   : (f & AF_WRITE) != 0 ? msg_listrw
                                   : (f & AF_READ) != 0  ? msg_listro
                                                         : msg_listdo;
                // The '-' in front marks a board that is not on the reading list. A nonzero result
                // of the output returns 1 through all levels and so ends the whole list.
                if (term_printf("%c%-*s[%s] %s\n", on_reading_list(c) ? ' ' : '-', 22, field_view(c->name),
                                field_view(c->title), message_text(status)) != 0)
                    return 1;
            }
            if (area_has_children(c))
                if (each(c) != 0)
                    return 1;
        }
        return 0;
    };
    each(area_by_node(DIR_ROOT));
}

// Collects the option letters of open's argument; the names follow them.
// False when a letter is not one of open's.
bool open_options(const char* arg, std::string& letters, std::string& names)
{
    // An unknown letter is still collected, so cmd_open can judge the number of letters before it
    // looks at this result.
    bool known = true;
    const char* p = arg;
    for (;;) {
        // Several option groups may follow each other: "-f -x" gives the letters "fx" and no
        // names, and "-s abc, def " gives "s" and "abc, def". The first word without a '-' ends
        // the options.
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p != '-')
            break;
        ++p;
        while (*p != '\0' && *p != ' ' && *p != '\t') {
            if (option_letters.find(*p) == std::string_view::npos)
                known = false;
            letters.push_back(*p++);
        }
    }
    names = p;
    while (!names.empty() && (names.back() == ' ' || names.back() == '\t'))
        names.pop_back();
    return known;
}

std::vector<std::string> split_names(std::string_view names)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    // The <= makes an empty text give one empty name and "a," give "a" and an empty one. Blanks
    // after a comma are dropped, those before it are kept: "a ,b" gives "a " and "b".
    while (i <= names.size()) {
        std::size_t comma = names.find(',', i);
        if (comma == std::string_view::npos)
            comma = names.size();
        out.emplace_back(names.substr(i, comma - i));
        i = comma + 1;
        while (i < names.size() && (names[i] == ' ' || names[i] == '\t'))
            ++i;
    }
    return out;
}

// ---- Commands as the interpreter calls them ---------------------------------

// Sets the line's read mode for one command and puts it back.
class ReadMode {
public:
    explicit ReadMode(int mode) : saved_(cur_task->read_mode) { cur_task->read_mode = mode; }
    // Done in the destructor so that the old mode also returns when an exception leaves the
    // command. Copying is ruled out, as a copy would put the mode back a second time.
    ~ReadMode() { cur_task->read_mode = saved_; }
    ReadMode(const ReadMode&) = delete;
    ReadMode& operator=(const ReadMode&) = delete;

private:
    int saved_;
};

int c_fastread(const CommandCall& c)
{
    // In cmd_open the mode -1 adds the letter 's'; this is all that sets fastread apart from open.
    ReadMode mode(-1);
    return cmd_open(c.arg);
}

int c_read(const CommandCall& c)
{
    ReadMode mode(1);
    // The result of the walk is dropped here and in c_down and c_summary, so a stopped walk still
    // returns 0 to the interpreter, whereas c_open and c_fastread pass on what cmd_open returns.
    cmd_read(c.area, c.arg);
    return 0;
}

int c_down(const CommandCall& c)
{
    ReadMode mode(1);
    cmd_down(c.area, c.arg);
    return 0;
}

int c_summary(const CommandCall& c)
{
    // The same pool walk as down; only the read mode differs.
    ReadMode mode(-1);
    cmd_down(c.area, c.arg);
    return 0;
}

int c_open(const CommandCall& c)
{
    ReadMode mode(1);
    return cmd_open(c.arg);
}

} // namespace

int cmd_read(BDATA* a, const char* arg)
{
    return read_walk(a, arg, AREA_BOARD);
}

int cmd_down(BDATA* a, const char* arg)
{
    return read_walk(a, arg, AREA_POOL);
}

int cmd_open(const char* arg)
{
    TASK& t = *cur_task;
    std::string letters;
    if (t.read_mode == -1)
        letters.push_back('s');
    std::string names;
    // Called without an argument, the command behaves as with "-f" and reads the caller's list.
    const bool known = open_options(arg != nullptr ? arg : "-f", letters, names);
    if (letters.size() > max_option_letters)
        return 1;
    if (!known) {
        cmd_help("open");
        if (ask_yes(message_text(msg_asklistmnotes)) == 1) {
            t.page_count = 1;
            if (put_msg(msg_listmnotes) == 0)
                list_mnotes();
        }
        return 0;
    }
    const bool by_list = letters.find('f') != std::string::npos;
    // Exactly one of 'f' and names must be given: "-f abc" and a bare "-s" are both refused.
    if (by_list != names.empty() || names.size() > max_names) {
        put_msg(msg_illegal);
        return 0;
    }
    const std::string option = "-" + letters;
    // With 'f' a single empty entry makes the loop below run once; the pattern built from it is
    // not used then.
    std::vector<std::string> patterns = by_list ? std::vector<std::string>{std::string()} : split_names(names);
    for (const std::string& name : patterns) {
        // The anchors make the pattern cover the whole board name, not just a part of it. Each
        // name starts a new walk from the root, so a board that fits two of the names is read
        // twice.
        const std::string pattern = "^" + name + "$";
        bool matched = false;
        const int rc = walk_from(area_by_node(DIR_ROOT), [&](BDATA* c) {
            if (!is_mnotes(c) || !in_use(c) || !area_can_read(c))
                return 0;
            if (by_list) {
                if (!on_reading_list(c))
                    return 0;
            } else {
                std::size_t pos = 0, len = 0;
                if (!wild_search(field_view(c->name), pattern, pos, len))
                    return 0;
            }
            // Set before the read, so a board counts as found whatever its read function returns.
            matched = true;
            return read_slot(c, option.c_str());
        });
        if (rc != 0)
            return 0;
        // A name without a match ends the command: for "a,zz,b" with no board zz, a is read, the
        // message appears and b is not reached.
        if (!matched) {
            put_msg(msg_cd_nosuch);
            return 0;
        }
    }
    return 0;
}

void reading_commands_install()
{
    command_register(CC_FASTREAD, c_fastread);
    command_register(CC_READ, c_read);
    command_register(CC_DOWN, c_down);
    command_register(CC_SUMMARY, c_summary);
    command_register(CC_OPEN, c_open);
}

} // namespace kavo
