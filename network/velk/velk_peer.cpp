// The neighbour's record and spool as a network session leaves them.
#include "network/velk/velk_peer.h"

#include "core/files/locks.h"
#include "core/text/formatter.h"
#include "network/velk/host_records.h"
#include "network/velk/vlink_record.h"

namespace kavo {

namespace {

// A field the session owns: its value when the session changed it since
// base, else what the file holds.
template <typename T>
T take(T disk, T base, T mine)
{
    return mine != base ? mine : disk;
}

// A time or mark: the session's value only when it changed it and it is
// later than what the file holds; these never go back.
template <typename T>
T later(T disk, T base, T mine)
{
    return mine != base && mine > disk ? mine : disk;
}

} // namespace

int host_save_session(const HOST& h, HOST& base)
{
    MemLock lock = lock_mem();
    HOST disk{};
    if (host_read(h.serial, disk) != 0)
        return 1;
    disk.last_access = later(disk.last_access, base.last_access, h.last_access);
    disk.last_try = later(disk.last_try, base.last_try, h.last_try);
    disk.vlink_seq = later(disk.vlink_seq, base.vlink_seq, h.vlink_seq);
    disk.busy = take(disk.busy, base.busy, h.busy);
    disk.protocol = take(disk.protocol, base.protocol, h.protocol);
    disk.peer_level = take(disk.peer_level, base.peer_level, h.peer_level);
    disk.call_request = take(disk.call_request, base.call_request, h.call_request);
    if (host_write(disk) != 0)
        return 1;
    base = h;
    return 0;
}

int32_t neighbour_ident(const HOST& h, std::string& name)
{
    name.clear();
    VLINK v{};
    if (h.vlink_index < 0 || vlink_read(h.vlink_index, v) != 0 || v.name[0] == '\0')
        return 0;
    name = v.name;
    return v.host_id;
}

std::string handed_spool_path(const HOST& h)
{
    return std::string(velk_data_path(str_format("snd%03d.out", static_cast<int>(h.serial))));
}

} // namespace kavo
