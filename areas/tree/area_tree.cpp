// The area tree: tables, link.dat, bounded walks and tree edits.
#include "areas/tree/area_tree.h"

#include "core/base/console_output.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/paths.h"
#include "core/text/formatter.h"

#include <bitset>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace kavo {

// Puts the five area tables behind one node numbering and keeps the tree's shape apart from the
// records, in links, which the walks, the edits and the file code share. link_init reads link.dat,
// has link_parse decode and check it in a scratch table, then copies it to links and stamps each
// record with its node number. Those numbers must be in place before area_children,
// area_has_children or area_parent run, as they index links by them. Edits change links in memory
// through link_move_unsaved; link_move then saves the whole table, while a caller making a series
// of moves saves once at the end.
const std::array<const char*, 5> dir_default_names = {"root", "board", "pool", "system", "game"};

std::array<BDATA, dir_count> dirs{};
std::array<BDATA, board_count> boards{};
std::array<BDATA, pool_count> pools{};
std::array<BDATA, sysarea_count> sysareas{};
std::array<BDATA, game_count> games{};
std::array<LINK, area_node_count> links{};

AreaSetups area_setups{};
AreaHooks area_hooks{};

namespace {

// The "no link" value -1 fails this test too, so the walks use it both as their range check and as
// their end condition.
bool valid_node(int n)
{
    return n >= 0 && n < area_node_count;
}

using Visited = std::bitset<area_node_count>;

// The first child of node in table t, stepping back along prev.
int first_child_in(const std::array<LINK, area_node_count>& t, int node)
{
    if (!valid_node(node))
        return -1;
    int c = t[static_cast<std::size_t>(node)].child;
    if (!valid_node(c))
        return -1;
    // The stored child may be a later sibling: with child 21 and 21.prev 20, the walk goes back to
    // 20 and returns it. The set ends the walk if the prev links form a ring.
    Visited seen;
    seen.set(static_cast<std::size_t>(c));
    for (;;) {
        const int p = t[static_cast<std::size_t>(c)].prev;
        if (!valid_node(p) || seen.test(static_cast<std::size_t>(p)))
            return c;
        seen.set(static_cast<std::size_t>(p));
        c = p;
    }
}

// Finds the head through prev, then follows next, so the order of the result is the sibling order.
// In a ring each node is listed once, and an invalid node gives an empty list.
std::vector<int> children_in(const std::array<LINK, area_node_count>& t, int node)
{
    std::vector<int> out;
    int c = first_child_in(t, node);
    Visited seen;
    while (valid_node(c) && !seen.test(static_cast<std::size_t>(c))) {
        seen.set(static_cast<std::size_t>(c));
        out.push_back(c);
        c = t[static_cast<std::size_t>(c)].next;
    }
    return out;
}

// Does no range check of its own; the index must have passed valid_node or come from a record's
// node number.
LINK& lk(int n)
{
    return links[static_cast<std::size_t>(n)];
}

std::string link_path()
{
    return std::string(data_path(link_file));
}

} // namespace

int link_move_unsaved(int node, int target, bool after, bool into)
{
    // The root has no siblings and no parent, so it can't be moved.
    if (!valid_node(node) || !valid_node(target) || node == DIR_ROOT)
        return 1;
    if (target == node)
        return into ? 1 : 0; // into itself is refused; beside itself is nothing
    // The new parent must lie outside the node's own subtree.
    const int new_parent = into ? target : lk(target).parent;
    // Also refuses a place beside the root, whose parent is -1. Going into the node's own subtree
    // would cut that subtree off from the root and close its parent chain into a ring.
    if (!valid_node(new_parent) || link_in_subtree(new_parent, node))
        return 1;

    // Unlink.
    LINK& me = lk(node);
    const int parent = me.parent;
    if (valid_node(parent) && lk(parent).child == node) {
        // Must run while the node's prev and next are still set, because the search for the head
        // may pass through the node. If the node is the head, its next sibling takes over, or -1
        // when it was the only child.
        int first = first_child_in(links, parent);
        lk(parent).child = static_cast<int16_t>(first == node ? (valid_node(me.next) ? me.next : -1) : first);
    }
    if (valid_node(me.prev) && lk(me.prev).next == node)
        lk(me.prev).next = me.next;
    if (valid_node(me.next) && lk(me.next).prev == node)
        lk(me.next).prev = me.prev;
    me.prev = -1;
    me.next = -1;

    if (into) {
        // Looked up after the unlinking, so a node that was already a child of target is not found
        // as its own neighbour.
        const int first = first_child_in(links, target);
        if (first < 0) {
            me.parent = static_cast<int16_t>(target);
            lk(target).child = static_cast<int16_t>(node);
            return 0;
        }
        // Going in as first child of a directory with children is the same as going before its
        // present head, so the code below does the work.
        target = first;
        after = false;
    }
    LINK& t = lk(target);
    if (after) {
        // Read before t.next is overwritten. If node stood right after target, the unlinking has
        // already put node's old successor here.
        const int tn = t.next;
        me.prev = static_cast<int16_t>(target);
        me.next = static_cast<int16_t>(tn);
        t.next = static_cast<int16_t>(node);
        if (valid_node(tn))
            lk(tn).prev = static_cast<int16_t>(node);
    } else {
        const int tp = t.prev;
        me.prev = static_cast<int16_t>(tp);
        me.next = static_cast<int16_t>(target);
        t.prev = static_cast<int16_t>(node);
        // With no earlier sibling the node is the new head, so the parent's child has to follow.
        // For 20, 21, 22 under 1, moving 22 before 20 sets 20.prev to 22, 22.next to 20 and child
        // of node 1 to 22.
        if (valid_node(tp))
            lk(tp).next = static_cast<int16_t>(node);
        else if (valid_node(t.parent))
            lk(t.parent).child = static_cast<int16_t>(node);
    }
    me.parent = t.parent;
    return 0;
}

BDATA* area_by_node(int node)
{
    if (node < 0 || node >= area_node_count)
        return nullptr;
    // The tests run upwards, so each needs just the upper bound of its range, and the table index
    // is the node minus the first node of the range: node 125 is pools[5].
    if (node < node_first_board)
        return &dirs[static_cast<std::size_t>(node)];
    if (node < node_first_pool)
        return &boards[static_cast<std::size_t>(node - node_first_board)];
    if (node < node_first_sysarea)
        return &pools[static_cast<std::size_t>(node - node_first_pool)];
    if (node < node_first_game)
        return &sysareas[static_cast<std::size_t>(node - node_first_sysarea)];
    return &games[static_cast<std::size_t>(node - node_first_game)];
}

int link_first_child(int node)
{
    return first_child_in(links, node);
}

std::vector<int> link_children(int node)
{
    return children_in(links, node);
}

std::vector<BDATA*> area_children(const BDATA* dir)
{
    std::vector<BDATA*> out;
    if (dir == nullptr)
        return out;
    // children_in yields valid nodes, so no entry of the result is null.
    for (int n : children_in(links, dir->node))
        out.push_back(area_by_node(n));
    return out;
}

bool area_has_children(const BDATA* a)
{
    return a != nullptr && link_first_child(a->node) >= 0;
}

// A null area and the root both give nullptr, and so does a parent link of -1, through
// area_by_node.
BDATA* area_parent(const BDATA* a)
{
    if (a == nullptr || a->node == DIR_ROOT)
        return nullptr;
    return area_by_node(lk(a->node).parent);
}

// Climbs the parent links from node, testing for top before testing for the root, so that top may
// be the root itself. A ring uses up the steps with n still valid and gives true; a chain that
// breaks off at an invalid link gives false.
bool link_in_subtree(int node, int top)
{
    int n = node;
    for (int steps = 0; valid_node(n) && steps <= area_node_count; ++steps) {
        if (n == top)
            return true;
        if (n == DIR_ROOT)
            return false;
        n = lk(n).parent;
    }
    // A chain that does not reach the root is taken as inside, so nothing
    // is ever moved along it.
    return valid_node(n);
}

void link_default(std::array<LINK, area_node_count>& t)
{
    t.fill(LINK{});
    // Links first to last as one sibling row under parent. It resets child in each node of the
    // row, so a parent's own row has to be laid before the rows below it.
    auto chain = [&](int parent, int first, int last) {
        t[static_cast<std::size_t>(parent)].child = static_cast<int16_t>(first);
        for (int n = first; n <= last; ++n) {
            LINK& l = t[static_cast<std::size_t>(n)];
            l.parent = static_cast<int16_t>(parent);
            l.child = -1;
            l.prev = static_cast<int16_t>(n == first ? -1 : n - 1);
            l.next = static_cast<int16_t>(n == last ? -1 : n + 1);
        }
    };
    // Must come before the four calls below: it sets child to -1 in nodes 1-19, which would wipe
    // the heads they store in nodes 1-4.
    chain(DIR_ROOT, 1, dir_count - 1);
    chain(DIR_BOARD, node_first_board, node_first_pool - 1);
    chain(DIR_POOL, node_first_pool, node_first_sysarea - 1);
    chain(DIR_SYSTEM, node_first_sysarea, node_first_game - 1);
    chain(DIR_GAME, node_first_game, area_node_count - 1);
}

std::string link_check(const std::array<LINK, area_node_count>& t)
{
    auto in_range = [](int v) { return v == -1 || valid_node(v); };
    for (int n = 0; n < area_node_count; ++n) {
        const LINK& l = t[static_cast<std::size_t>(n)];
        // Comes first because the later passes use these values as indexes; after it, -1 is the
        // one value left that is not a node.
        if (!in_range(l.parent) || !in_range(l.child) || !in_range(l.prev) || !in_range(l.next))
            return str_format("node %d: a link is out of range", n);
        if (l.child == n || l.prev == n || l.next == n || l.parent == n)
            return str_format("node %d: links to itself", n);
    }
    if (t[0].parent != -1)
        return "the root has a parent";
    for (int n = 1; n < area_node_count; ++n) {
        if (t[static_cast<std::size_t>(n)].parent == -1)
            return str_format("node %d has no parent", n);
        // The parent chain reaches the root.
        int p = n;
        int steps = 0;
        while (p != DIR_ROOT && steps <= area_node_count) {
            p = t[static_cast<std::size_t>(p)].parent;
            ++steps;
        }
        if (p != DIR_ROOT)
            return str_format("node %d: its parents go round in a circle", n);
        // Its sibling chains end.
        for (bool forward : {true, false}) {
            int s = n;
            // A new set for each direction, since both walks start at n and a shared one would
            // report a ring at once.
            Visited seen;
            while (valid_node(s)) {
                if (seen.test(static_cast<std::size_t>(s)))
                    return str_format("node %d: its siblings go round in a circle", n);
                seen.set(static_cast<std::size_t>(s));
                s = forward ? t[static_cast<std::size_t>(s)].next : t[static_cast<std::size_t>(s)].prev;
            }
        }
    }
    for (int n = 0; n < area_node_count; ++n)
        for (int c : children_in(t, n))
            if (t[static_cast<std::size_t>(c)].parent != n)
                return str_format("node %d: child %d names another parent", n, c);
    return "";
}

int link_parse(std::span<const uint8_t> data, std::array<LINK, area_node_count>& t, std::string& problem)
{
    // Tested before anything is decoded, so t is untouched on a wrong length.
    if (data.size() != area_node_count * link_size) {
        problem = str_format("%d bytes instead of %d", static_cast<int>(data.size()),
                             static_cast<int>(area_node_count * link_size));
        return ERR_FILE_SIZE;
    }
    for (std::size_t n = 0; n < static_cast<std::size_t>(area_node_count); ++n)
        t[n] = link_decode(std::span<const uint8_t, link_size>(data.data() + n * link_size, link_size));
    // t is already filled when the check runs and keeps the damaged tree on failure, so callers
    // should pass a scratch table, as link_init does.
    problem = link_check(t);
    return problem.empty() ? 0 : ERR_FILE_DATA;
}

void link_init()
{
    con_puts("setting link data");
    const std::string path = link_path();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        link_default(links);
        // The new file is not taken on trust: control goes on below and reads it back like any
        // other.
        if (link_save() != 0)
            fatal_error(ERR_CREATE_OPEN, path);
        error_notice(ERR_NOTICE, "LINK.DAT created");
    }
    std::FILE* fp = fopen_retry(path, "rb");
    if (fp == nullptr)
        fatal_error(ERR_READ_OPEN, path);
    std::vector<uint8_t> data;
    {
        std::array<uint8_t, 512> buf{};
        std::size_t got = 0;
        // Stops once more than the expected 1760 bytes are held, so a huge file is not read whole.
        // A longer file ends with at most four blocks, 2048 bytes, which link_parse refuses by its
        // length.
        while ((got = std::fread(buf.data(), 1, buf.size(), fp)) > 0 &&
               data.size() <= area_node_count * link_size)
            data.insert(data.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got));
        // Has to be asked before close_file, after which the stream can't be used.
        const bool failed = std::ferror(fp) != 0;
        close_file(fp);
        if (failed)
            fatal_error(ERR_READ, path);
    }
    std::array<LINK, area_node_count> t{};
    std::string problem;
    const int rc = link_parse(data, t, problem);
    if (rc != 0) {
        con_printf("\n%s: %s\n", path, problem);
        fatal_error(rc, path);
    }
    // Reached with a checked tree, because the code relies on fatal_error not returning.
    links = t;
    // The highest number, 219, fits the uint8_t. From here on a record leads to its links entry.
    for (int n = 0; n < area_node_count; ++n)
        area_by_node(n)->node = static_cast<uint8_t>(n);
    con_puts("\n");
}

int link_save()
{
    std::array<uint8_t, area_node_count * link_size> data{};
    for (std::size_t n = 0; n < static_cast<std::size_t>(area_node_count); ++n)
        link_encode(links[n], std::span<uint8_t, link_size>(data.data() + n * link_size, link_size));
    const std::string path = link_path();
    AtomicFileWriter out(path);
    // The conditions run in order, so commit is not reached when opening or writing failed. All
    // three failures are reported with the same error code.
    if (out.ok() && out.write(data.data(), data.size()) && out.commit())
        return 0;
    error_report(ERR_CREATE_OPEN, path);
    return 1;
}

int link_move(int node, int target, bool after, bool into)
{
    // Handled here to spare a pointless write of link.dat. It also makes the root beside itself a
    // success, which link_move_unsaved would refuse.
    if (node == target && valid_node(node) && !into)
        return 0;
    if (link_move_unsaved(node, target, after, into) != 0)
        return 1;
    // A failed write does not undo the move: link_save has reported it, links keeps the new shape,
    // and the result stays 0.
    link_save();
    return 0;
}

} // namespace kavo
