// The host-list exchange between neighbours: the records of velklink.dat
// that changed after the neighbour's mark are pushed to it in a coded file,
// and a received file is merged into this host's list after the call. The
// lines of the exchange ("[VLINK]", the mark, "[SEND]", "[DONE]") are the
// session engine's; this module makes and takes the files.
#pragma once

#include "network/velk/host_record.h"

#include <cstdint>
#include <string_view>

namespace kavo {

// The sender's records: appends to the coded file at path (which holds the
// marker) every named record, in index order, that is not the neighbour's
// own and whose changed time is later than mark, each with its index field
// 0xFFFF. -1 a write failed (error 8 with the path), 0 nothing appended,
// 1 some appended.
int velk_send_vlink(HOST& h, std::string_view path, uint32_t mark);

// Merges the host-list file at path received from neighbour h: records
// older than 60 days, records that fail the checks of a peer's record and
// this host's own record are skipped; a known host is updated when the
// received record is newer, an unknown one added while slots are free.
// h.vlink_seq rises to the newest changed time taken. A damaged record
// ends the import and keeps what came before it. The file is removed, the
// neighbour's mark stored in host.dat and the list re-sorted. A missing
// file only re-sorts.
void velk_import_vlink(HOST& h, std::string_view path);

// Fills the session's host-list entry of the exchange table.
void vlink_exchange_install();

} // namespace kavo
