// Next-hop routing of network mail over the graph of velklink.dat, and the
// outgoing mail spool of a neighbour: opened for appending by the mail that
// goes out, taken whole by the session that sends it.
#pragma once

#include "network/velk/host_records.h"

#include <cstdint>
#include <string>

namespace kavo {

// Route modes: mail of the session's user (the neighbour's HOST.level must
// not exceed the login level) or relayed mail (the neighbour must not be
// global_off).
enum VelkRouteMode : int { ROUTE_USER = 0, ROUTE_RELAY = 1 };

// The host ID of the awake neighbour to hand mail for dest to: dest itself
// when it is a usable neighbour, else the first usable neighbour found
// breadth-first (at most 30 hops, lower record index first) whose links
// lead to dest; 0 when dest is unknown or unreachable.
int32_t velk_route(int32_t dest, int mode);

// Routes dest and opens the next hop's spool "snd%03d.dat" for reading and
// writing, positioned at its end; a new or empty spool gets the coded-file
// marker first. next_hop and peer_level (the neighbour's HOST.peer_level)
// are set. The open descriptor (the caller closes it), -1 when there is no
// route or the spool cannot be opened.
int velk_open_spool(int32_t dest, int mode, int32_t& next_hop, int& peer_level);

// Hands a neighbour's spool to the session that sends it: under the data
// lock, once no line is appending, the spool is renamed to "snd%03d.out"
// (new mail then starts a fresh spool). A ".out" left by an earlier session
// that did not finish is handed over as it is. 0 with its path in out; 1
// there is nothing to send.
int velk_spool_take(const HOST& h, std::string& out);
// True while mail waits in a neighbour's spool "snd%03d.dat".
bool velk_spool_waiting(const HOST& h);
// Moves the spool files of a neighbour slot that is deleted or reused out
// of the way ("old%03d_<n>.dat" / ".out"), so no other host ever gets its
// mail; logged.
void velk_spool_set_aside(const HOST& h);
// Removes a spool the neighbour acknowledged.
void velk_spool_sent(const std::string& path);

} // namespace kavo
