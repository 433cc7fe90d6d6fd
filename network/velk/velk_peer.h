// The neighbour's record as a network session leaves it: what the session
// changed is stored into the record on disk, under the data lock, over
// whatever else the record holds there by then.
#pragma once

#include "network/velk/host_record.h"

#include <string>

namespace kavo {

// Stores into the record of h.serial on disk the session's fields of h
// (times, busy, protocol, peer level, call request, host-list mark) that
// differ from base, the record as the session read it or last stored it.
// Every other field, and every field the session left alone, stays as the
// file holds it (the sysop or another line's session may have changed it
// meanwhile); the times and the mark never go back. On success base
// becomes h. 0 written.
int host_save_session(const HOST& h, HOST& base);

// The host ID and name of the neighbour's host-list record; ID 0 when it
// has none.
int32_t neighbour_ident(const HOST& h, std::string& name);

// The spool handed to a running session: "snd%03d.out" in the network
// directory. A spool is renamed to it before it is sent and removed only
// once the neighbour has it, so mail queued meanwhile is never lost.
std::string handed_spool_path(const HOST& h);

} // namespace kavo
