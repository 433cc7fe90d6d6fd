// The network system area: callers list the hosts of the network and look
// at any host's record; the sysop adds, edits and deletes the direct
// neighbours, sets their schedules, link passwords and board transport,
// and forces calls.
#pragma once

#include "areas/tree/area_record.h"
#include "network/velk/host_records.h"

namespace kavo {

// The area's set-up at start-up: loads the host tables (velk_load) and
// fills the welcome, policy, read, write, list, search, del and add slots.
void velk_init(BDATA* area);

int velk_welcome(BDATA* area);
void velk_policy(BDATA* area);
// A host's record; 1 when no host matches, typeoff without a text.
int velk_read(BDATA* area, const char* arg);
// The host editor on a direct neighbour (sysop). 0 edited, 1 refused.
int velk_write(BDATA* area, const char* arg, int from_cmd);
void velk_list_hosts(BDATA* area, const char* arg);
// Disconnects a neighbour or forgets a host (sysop).
int velk_delete(BDATA* area, const char* arg);
// A new neighbour, or a call request for an existing one (sysop); 1 for
// others (the interpreter prints typeoff).
int velk_add(BDATA* area, const char* arg);

} // namespace kavo
