// The system areas (records 0-12 of system.dat: users, profiles, mailboxes,
// access log, information, topics, groups, errors, sign-up, network, UUCP,
// chat rooms, POP) with their defaults, the slots they all share, the
// system and game category directories, and the game areas.
#pragma once

#include "areas/tree/area_record.h"
#include "areas/tree/system_area_ids.h"

#include <array>

namespace kavo {

extern const std::array<const char*, named_sysareas> system_default_names;

constexpr const char* system_file = "system.dat";

// The start-up load of system.dat and the set-ups of the 13 areas; gets the
// system category directory (directory 3).
void system_init(BDATA* category);
// The save slot of every system area. 1 after error 5 (cannot open) or a
// failed write; 0 when written.
int system_save(BDATA* a);
// Defaults of a named record (cleared first by the caller).
void system_default(BDATA* a);
// Welcome and policy files "s%02d_welc" and "s%02d_pol" of a system area,
// created empty when missing: show_msgfile's result.
int sys_welcome(BDATA* a);
int sys_policy(BDATA* a);
// The system category's policy and add slots.
void system_cat_policy(BDATA* a);
int system_cat_add(BDATA* a, const char* arg);
extern const AreaLabels system_labels;

// The game category (directory 4) and its 30 game areas, which stay unused.
void game_init(BDATA* category);
int game_add(BDATA* a, const char* arg);

// Applies the rights that follow the configuration (network, UUCP, POP).
void system_config_rights();

} // namespace kavo
