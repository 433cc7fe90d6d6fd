// The directory kind: dir.dat records with their defaults, the directory
// slots (welcome, policy, show and edit a child, listing, delete, add),
// finding a child by name, and the sysop's move and sort commands.
#pragma once

#include "areas/tree/area_record.h"
#include "areas/tree/area_tree.h"

#include <string_view>

namespace kavo {

void dir_default(BDATA* a);
// Writes a directory record into dir.dat (whole-file rewrite). 0 written;
// 1 after error 5 (cannot open) or error 8 (cannot write; the old file stays).
int dir_save(BDATA* a);
// Shows "d%02d_pol" from the record's directory, created empty when
// missing: 0 shown, 1 stopped, -1 missing and not created.
int dir_policy_file(BDATA* a);
// A listable child in use by name, ordinal or name prefix; nullptr none.
BDATA* dir_find_child(BDATA* dir, std::string_view text);
// Resolves a path from an area: nullptr or empty text prints the area's
// path and gives the area; a leading '/' or '\' starts at the root; "." and
// ".." and child names (by name, number or prefix). nullptr when a
// component does not resolve.
BDATA* find_area(BDATA* from, const char* path);

// Resolves a non-empty path from an area (find_area); nullptr for none.
BDATA* area_resolve(BDATA* from, const char* path);

// The directory kind's slots.
int dir_welcome(BDATA* a);
void dir_policy(BDATA* a);
int dir_info(BDATA* a, const char* arg);
int dir_modify(BDATA* a, const char* arg, int from_cmd);
void dir_list(BDATA* a, const char* arg);
void dir_search(BDATA* a, const char* arg);
int dir_delete(BDATA* a, const char* arg);
int dir_add(BDATA* a, const char* arg);
void dir_set_slots(BDATA& a);
extern const AreaLabels dir_labels;

// The sysop command move: 1 for a caller who is not a sysop, else 0.
int dir_sort_move(BDATA* cur, const char* arg);
// Sorts the children of an area by name (unused ones last) and writes
// link.dat.
void dir_sort(BDATA* cur);

} // namespace kavo
