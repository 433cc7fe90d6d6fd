// The sysop's host editor of the network area: a neighbour's required
// fields, schedule, link password, protocol and levels, the transmit editor
// for the host-list mark and board transport, and the settings view.
#pragma once

#include "network/velk/host_records.h"

namespace kavo {

// The host editor on copies of a neighbour's records. A new record is first
// walked through its ID, name, command and password. 'w' stores the fields
// the sysop changed over the record as it is then (a network session may
// have stored times and marks meanwhile) and releases busy. 0 saved; 1 left
// without saving.
int velk_edit_host(VLINK& v, HOST& h);
// The transmit editor (host-list mark and board transport). 1 something
// changed.
int velk_edit_transmit(VLINK& v, HOST& h);
// The neighbour's settings; the link password is never shown.
void velk_show_host(const VLINK& v, const HOST& h);

// One part of a host's record: 0 the header (ID, name, time, version), 1
// the comment and the host's neighbours. Nonzero when the caller stopped
// the output.
int vlink_show(const VLINK& v, int part);

} // namespace kavo
