// The area tree: the five area tables (directories, boards, pools, system
// areas, game areas) as nodes 0-219 of one tree whose shape lives in
// link.dat, the tree edits (move, sort), and the registration table of the
// area kinds' set-ups that the start-up load runs.
#pragma once

#include "areas/tree/area_record.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

constexpr int area_node_count = 220;
constexpr int dir_count = 20;     // nodes 0-19
constexpr int board_count = 100;  // nodes 20-119
constexpr int pool_count = 50;    // nodes 120-169
constexpr int sysarea_count = 20; // nodes 170-189
constexpr int game_count = 30;    // nodes 190-219
constexpr int node_first_board = 20;
constexpr int node_first_pool = 120;
constexpr int node_first_sysarea = 170;
constexpr int node_first_game = 190;

// The root and the four category directories.
enum DirNode : int { DIR_ROOT = 0, DIR_BOARD = 1, DIR_POOL = 2, DIR_SYSTEM = 3, DIR_GAME = 4 };
extern const std::array<const char*, 5> dir_default_names; // "root" "board" "pool" "system" "game"

// The area tables, built once at start-up and kept for the whole run.
extern std::array<BDATA, dir_count> dirs;
extern std::array<BDATA, board_count> boards;
extern std::array<BDATA, pool_count> pools;
extern std::array<BDATA, sysarea_count> sysareas;
extern std::array<BDATA, game_count> games;
// The tree, node n at links[n]; written whole to link.dat after a change.
extern std::array<LINK, area_node_count> links;

// The record of a node; nullptr outside 0-219.
BDATA* area_by_node(int node);

// ---- Walking the tree ---------------------------------------------------
// Every walk is bounded: no node is visited twice and no walk takes more
// than 220 steps, so a damaged table can never hold a line in a loop.

// The first child of a node (LINK.child, stepped back along LINK.prev);
// -1 when it has none.
int link_first_child(int node);
// The nodes of the children of a node, in display order (unused ones too).
std::vector<int> link_children(int node);
// The records of the children of an area, in display order (unused too).
std::vector<BDATA*> area_children(const BDATA* dir);
bool area_has_children(const BDATA* a);
// The parent's record; nullptr for the root.
BDATA* area_parent(const BDATA* a);
// True when node lies in the subtree of top (top itself included).
bool link_in_subtree(int node, int top);

// ---- Tree file ----------------------------------------------------------

// The default tree: directories 1-19 under the root, boards under 1, pools
// under 2, system areas under 3, game areas under 4, each in node order.
void link_default(std::array<LINK, area_node_count>& t);

// Checks a tree read from link.dat: every link is -1 or a node 0-219, only
// the root has no parent, every parent chain reaches the root, every sibling
// chain ends, and every node a walk finds below a node names that node as
// its parent. "" when sound, else what is wrong (for the console).
std::string link_check(const std::array<LINK, area_node_count>& t);

// Parses the 1760 bytes of link.dat. 0 sound; 9 wrong length; 10 damaged
// (problem says what).
int link_parse(std::span<const uint8_t> data, std::array<LINK, area_node_count>& t, std::string& problem);

// Loads or creates bbsdata/link.dat into links and numbers every record's
// node. A missing file is created with the default tree (notice 254
// "LINK.DAT created"). Fatal 6 when it cannot be created, 9 for a wrong
// length, 10 for a damaged tree, 7 when it cannot be read.
void link_init();

// Writes the whole table to link.dat (temporary file and rename). 0, or 1
// after error 6 (the table keeps the change in memory).
int link_save();

// Moves node: after or before target, or with into as target's first (or
// only) child. 0 moved (or target is node without into: nothing); 1
// refused: the root, a node out of range, or a place inside the node's own
// subtree (the node itself included).
int link_move(int node, int target, bool after, bool into);
// The same without writing link.dat (for a series of moves).
int link_move_unsaved(int node, int target, bool after, bool into);

// ---- Start-up -----------------------------------------------------------

using AreaSetupFn = void (*)(BDATA* area);

// The set-ups of the area kinds, filled by main() before the tree is
// loaded. system[i] sets up system area i (0-12) and fills the slots it
// supports; boards and pools get their category directory record and load
// their own records. An empty entry leaves the kind's slots printing typeoff.
struct AreaSetups {
    std::array<AreaSetupFn, 13> system{};
    AreaSetupFn boards = nullptr;
    AreaSetupFn pools = nullptr;
};
extern AreaSetups area_setups;

// The sysop's modify dialog, filled by main() once it exists. Empty
// entries: showing, editing and adding an area print typeoff.
// area_modify_new runs the dialog on a new area's blank and stores it into
// the free record slot (area_modify.h).
struct AreaHooks {
    int (*area_show)(BDATA* area) = nullptr;
    int (*area_modify)(BDATA* area) = nullptr;
    int (*area_modify_new)(BDATA* slot, const BDATA& fresh) = nullptr;
};
extern AreaHooks area_hooks;

// The file names of the tree, in the data directory.
constexpr const char* dir_file = "dir.dat";
constexpr const char* link_file = "link.dat";

} // namespace kavo
