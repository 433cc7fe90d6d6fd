// What a network session and the call scheduler need of the neighbour and
// host-list files: one HOST record of host.dat read or written under the
// data lock, the host ID of a host-list record, names and IDs looked up in
// velklink.dat, the neighbour's spool path and the network log.
#pragma once

#include "network/host_record.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kavo {

// Path of a file in the network directory (the network area's directory).
std::string peer_data_path(std::string_view name);

// Number of records in host.dat (0 when it cannot be read).
int peer_host_count();

// Reads record serial (1-based) into h; HOST.serial is set from the
// position. 0 read, 1 no such record or a read failure.
int peer_host_read(int serial, HOST& h);

// Writes h at its serial under the data lock (host.dat, mode 0600). 0
// written, 1 refused (serial outside 1 .. count + 1, at most 60) or failed.
int peer_host_write(const HOST& h);

// Stores what a network session changes in a neighbour's record (times,
// busy, protocol, peer level, call request, host-list mark) into the record
// on disk under the data lock, keeping every other field as it is there
// (the sysop may have edited the record meanwhile). 0 written.
int peer_host_save_session(const HOST& h);

// Host ID of the host-list record at index; 0 when it is free or unreadable.
int64_t peer_vlink_id(int index);
// The same with the record's name.
int64_t peer_vlink_name(int index, std::string& name);

// The host ID named by text: a host name (any case) or "0" and the ID in
// decimal. 0 when no host-list record matches.
int64_t peer_host_id(std::string_view text);

// The first live HOST record whose host-list record has the ID. 0 found.
int peer_find_host(int64_t id, HOST& h);

// The neighbour's mail spool "snd%03d.dat" in the network directory.
std::string peer_spool_path(const HOST& h);

// Appends text and a newline to the network log "vlogYYMM.txt" in
// velk_logdir (nothing when that is empty).
void peer_log(std::string_view text);
// peer_log, and with raw line logging on also "\n>>%s\n" to the raw log.
void peer_log_echo(std::string_view text);

} // namespace kavo
