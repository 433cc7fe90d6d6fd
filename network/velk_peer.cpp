// The neighbour's record and spool as a network session leaves them.
#include "network/velk_peer.h"

#include "core/files/locks.h"
#include "core/text/formatter.h"
#include "network/host_records.h"
#include "network/vlink_record.h"

namespace kavo {

// Only seven session fields are laid over a fresh copy of the disk record, so an edit made
// elsewhere during the session survives.
int host_save_session(const HOST& h)
{
    // Held until return, so no other holder of the lock can write between the read and the
    // write-back.
    MemLock lock = lock_mem();
    HOST disk{};
    if (host_read(h.serial, disk) != 0)
        return 1;
    disk.last_access = h.last_access;
    disk.last_try = h.last_try;
    disk.busy = h.busy;
    disk.protocol = h.protocol;
    disk.peer_level = h.peer_level;
    disk.call_request = h.call_request;
    disk.vlink_seq = h.vlink_seq;
    return host_write(disk);
}

int32_t neighbour_ident(const HOST& h, std::string& name)
{
    // Cleared first, so a failed lookup never leaves an older name behind.
    name.clear();
    VLINK v{};
    if (h.vlink_index < 0 || vlink_read(h.vlink_index, v) != 0 || v.name[0] == '\0')
        return 0;
    name = v.name;
    return v.host_id;
}

std::string handed_spool_path(const HOST& h)
{
    // Serial 7 gives "snd007.out".
    return std::string(velk_data_path(str_format("snd%03d.out", static_cast<int>(h.serial))));
}

} // namespace kavo
