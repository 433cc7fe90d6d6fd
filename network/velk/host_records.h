// The network's host tables: the neighbours of host.dat (HOST), every host
// of the network in velklink.dat (VLINK), the in-memory tables that index
// them, their loading at start-up, lookups by name and ID, the mail address
// of a remote user and the names of the network's files. Every file of the
// network lies in the network area's directory.
//
// Both files are changed only under the data lock (lock_mem) and rewritten
// whole through a temporary file and a rename, so a reader sees the old or
// the new file and the tables always match them. The link password of a
// neighbour stays in its field as the file format keeps it (it is sent to
// the neighbour); host.dat is owner-only and the password is never logged.
#pragma once

#include "network/velk/host_record.h"
#include "network/velk/vlink_record.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

constexpr int host_max = 60;   // HOST records
constexpr int vlink_max = 200; // VLINK records
constexpr int velk_max_hops = 30;
constexpr const char* host_file = "host.dat";
constexpr const char* vlink_file = "velklink.dat";

// host_flags bits (the low four bits are HOST.level).
enum HostFlag : uint8_t {
    HOSTF_LEVEL = 0x0F,
    HOSTF_ASLEEP = 0x10,
    HOSTF_BUSY = 0x20,
    HOSTF_GLOBAL_OFF = 0x40,
    HOSTF_CALL = 0x80,
};

// The names of the transfer protocols 0-5 of HOST.upload_protocol.
extern const std::array<const char*, 6> velk_protocol_names;

// ---- Start-up ----------------------------------------------------------

// Loads host.dat and velklink.dat into the tables (once, before any line
// runs): fatal errors for a record of another version (16), a velklink.dat
// that cannot be opened or created (6), a record 0 of another host ID than
// velk_id (15), and a host.dat that cannot be read or holds more than 60
// records (9). Drops VLINK records older than 60 days that no neighbour
// uses, rebuilds record 0 when it is stale, sorts the names and renames the
// network directory's "vlog.*" files to ".txt".
void velk_load();

// Empties the tables (the state before velk_load; for tests).
void velk_tables_clear();

// ---- Records -------------------------------------------------------------

// Reads HOST record serial (1-based) into h; h.serial is set from the
// position. 0 read; 1 serial out of range, the file cannot be opened
// (error 4) or the record is missing.
int host_read(int serial, HOST& h);

// Writes h at h.serial and updates the tables; serial host_count + 1
// appends and counts the new record. 0 written; 1 refused (error 20
// "illegal host->serial %d" for a serial below 1, above 60 or past the end)
// or failed (error 5 or 8 with the path; the file stays as it was).
int host_write(HOST& h);

// Reads VLINK record index into v; v.index is set from the position and its
// texts are terminated. 0 read; 1 out of range or unreadable (error 4 when
// the file cannot be opened).
int vlink_read(int index, VLINK& v);

// Writes v at v.index (which may be vlink_count, appending a slot) and
// caches its name and ID; vlink_count and vlink_known follow the file.
// v.changed is left to the caller. 0 written; 1 an index out of range or
// a record 0 that does not carry this host's ID (error 20), or a failed
// write (error 6 or 8; the file stays as it was).
int vlink_write(VLINK& v);

// ---- Tables ------------------------------------------------------------

int velk_host_count();  // records in host.dat (deleted ones included)
int velk_vlink_count(); // slots in velklink.dat (free ones included)
int velk_vlink_known(); // named VLINK records, record 0 included
// VLINK index of HOST serial (1-based), -1 when deleted or out of range.
int velk_host_vlink(int serial);
// host_flags of HOST serial, 0 out of range.
uint8_t velk_host_flags(int serial);
// HOST serial (1-based) of the live neighbour whose VLINK record is index,
// 0 none.
int velk_host_of_vlink(int index);
// The record indexes in list order: record 0 first, the others by name
// (free slots first among them).
std::vector<int> velk_order();
// Rebuilds the list order.
void velk_sort();

// ---- Lookups -----------------------------------------------------------

// The HOST record of the live neighbour with this host ID into h. 0 read;
// nonzero when the ID is 0, no live neighbour has it or the read failed.
int velk_find_host(int32_t host_id, HOST& h);
// Index of the named record with this host ID, -1 none (0 never matches).
int vlink_index(int32_t host_id);
// A host name (folded: case and full-width letters ignored) or "0"
// followed by a decimal host ID: the index of the first named record that
// matches, -1 none. Free slots never match; a text that folds to 18 bytes
// or more matches nothing.
int vlink_find(std::string_view text);
// Index of the named record whose name equals name folded, -1 none (never
// read as an ID).
int vlink_find_name(std::string_view name);
// The slot a new VLINK record goes into: the first free one from index 1,
// else vlink_count; -1 when all 200 are in use.
int velk_free_vlink_slot();
// The host ID of what vlink_find finds, 0 none.
int32_t velk_host_id(std::string_view text);
// The cached name of record index, copied into TASK.host_buf ("" out of
// range).
const char* vlink_name(int index);
// Stores a name in the cache (the record itself is not written).
void vlink_set_name(int index, std::string_view name);
// The name of the record with this host ID in TASK.host_buf; nullptr when
// no record has it.
const char* velk_host_name(int32_t host_id);
// The mail address of user on host host_id in TASK.mail_addr: the user
// alone for host 0 or this host, "user@name" for a known host, else
// "user@0<ID>" for a sysop session and "user@???" for others.
const char* velk_address(std::string_view user, int32_t host_id);

// A host name as the network accepts it: 1-17 letters, digits, '-' or
// '.', not starting with '0' (a text starting with '0' names a host ID).
bool velk_host_name_ok(std::string_view name);
// What is wrong with a VLINK record received from a neighbour, checked
// before it is stored ("" nothing): a host ID below 1 or this host's own,
// a name that is not a host name, another host's name under a different
// ID (a takeover), or a negative link. The texts are bounded by the decode.
std::string vlink_check_remote(const VLINK& v);

// Fills v with this host's record 0: velk.def's ID, name and comment, this
// program's version, and the IDs of the neighbours that are live, awake
// and not global_off (read through scratch), stamped now.
void velk_make_own_vlink(HOST& scratch, VLINK& v);
// Rebuilds record 0 and writes it. 0 written, 1 failed.
int velk_write_own();

// ---- Paths -------------------------------------------------------------

// A file of the network directory (the line's path buffer).
std::string_view velk_data_path(std::string_view name);
// The outgoing mail spool of a neighbour, "snd%03d.dat" with its serial.
std::string_view velk_spool_path(const HOST& h);
// A file of the private temporary directory; an empty name means
// "k_velk.tmp".
std::string_view velk_tmp_path(std::string_view name = {});

} // namespace kavo
