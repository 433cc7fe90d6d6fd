// The user area (system area 0): its set-up and command slots (welcome,
// policy, show a user's data, the modify dialog, list, search, delete, add)
// and the data sheet of a user.
#pragma once

#include "areas/tree/area_record.h"
#include "core/base/user_record.h"

namespace kavo {

// Start-up of the user area: loads user.dat (user_init) and sets the slots.
void user_area_init(BDATA* area);

// Registers the set-ups of the user and group areas and the user services
// (ID rules, settings dialogues, per-user files) with the login, the
// command interpreter and the user file.
void users_install();

// The password dialogue on rec, which is stored when a new one was given:
// 0 stored; 1 cancelled or not stored.
int user_change_password(USER* rec);
// The data sheet of rec. 0; 1 the caller stopped the output.
int user_show_info(USER* rec);

int user_welcome(BDATA* area);
void user_policy(BDATA* area);
int user_read(BDATA* area, const char* arg);
int user_write(BDATA* area, const char* arg, int from_cmd);
void user_list(BDATA* area, const char* arg);
void user_search(BDATA* area, const char* arg);
int user_del(BDATA* area, const char* arg);
int user_add(BDATA* area, const char* arg);
// Every live user with an active POP account. 0.
int user_list_pop();

} // namespace kavo
