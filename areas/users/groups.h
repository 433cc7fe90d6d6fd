// The group area (system area 6): its set-up and command slots, the sysop's
// group dialog (add, modify, delete, members), and the group services the
// user file and the login use (membership kept in step on both sides).
#pragma once

#include "areas/tree/area_record.h"
#include "areas/users/group_file.h"

namespace kavo {

// Start-up of the group area: loads group.dat (an unreadable file ends the
// host), sets the slots and registers the group services of the user file
// and the login.
void group_init(BDATA* area);

// The sysop's dialog on group n. 0 written; 1 left without writing.
int group_modify(int n);

// Stores what a dialog changed on group n (before: the record as the dialog
// read it; after: as the sysop left it). Under the data lock the record is
// read again and only the edited fields and the member changes are applied,
// so members another line added meanwhile stay; then the records of the
// users that gained or lost the group are changed. 0 written; 1 not.
int group_store_edit(int n, const USERGROUP& before, const USERGROUP& after);

// The slots.
int group_welcome(BDATA* area);
void group_policy(BDATA* area);
int group_read(BDATA* area, const char* arg);
int group_write(BDATA* area, const char* arg, int from_cmd);
void group_list(BDATA* area, const char* arg);
void group_search(BDATA* area, const char* arg);
int group_delete(BDATA* area, const char* arg);
int group_add(BDATA* area, const char* arg);

// Removes group n from every area record (its group fields) and from every
// user record, so that a later group of the same number inherits nothing.
void group_forget(int n);

} // namespace kavo
