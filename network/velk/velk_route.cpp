// Routing over velklink.dat and the neighbours' outgoing spools.
#include "network/velk/velk_route.h"

#include "core/base/task.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/text/formatter.h"
#include "network/velk/velk_codec.h"
#include "network/velk/velk_log.h"
#include "platform/dir_list.h"
#include "platform/file_io.h"
#include "platform/file_share.h"

#include <algorithm>
#include <vector>

namespace kavo {

namespace {

// Finds the neighbour through which mail for a host should go, and manages the spool files that
// hold mail per neighbour. Routing first marks the neighbours usable for the mode, then searches
// the link records backwards from the destination until it meets one of them. Writers append to a
// .dat spool; a session renames it to .out, sends it and removes it, so new mail collects in a
// fresh .dat. Opening and renaming share the data lock.
struct Neighbours {
    std::vector<char> candidate; // per VLINK index: a usable next hop
    int32_t direct = 0;          // dest itself is a usable neighbour
};

Neighbours usable_neighbours(int32_t dest, int mode)
{
    Neighbours n;
    n.candidate.assign(vlink_max, 0);
    const int count = velk_host_count();
    for (int s = 1; s <= count; ++s) {
        const int idx = velk_host_vlink(s);
        const uint8_t f = velk_host_flags(s);
        if (idx < 0 || (f & HOSTF_ASLEEP) != 0)
            continue;
        // User mail compares the level bits with the login level; relayed mail ignores the level
        // and looks only at the global-off flag.
        const bool usable = mode == ROUTE_USER ? (f & HOSTF_LEVEL) <= cur_task->login_level
                                               : (f & HOSTF_GLOBAL_OFF) == 0;
        if (!usable)
            continue;
        VLINK v;
        if (vlink_read(idx, v) != 0 || v.host_id == 0)
            continue;
        if (v.host_id == dest)
            n.direct = dest;
        else
            n.candidate[static_cast<std::size_t>(idx)] = 1;
    }
    return n;
}

bool lists(const VLINK& v, int32_t id)
{
    for (int i = 0; i < vlink_max_links; ++i) {
        const int32_t link = vlink_link(v, i);
        // The first zero ends the list, so an ID stored behind a zero is not found.
        if (link == 0)
            return false;
        if (link == id)
            return true;
    }
    return false;
}

std::vector<VLINK> read_all_links()
{
    std::vector<VLINK> all;
    const int count = velk_vlink_count();
    for (int i = 0; i < count; ++i) {
        VLINK v;
        // Stopping here, not skipping, keeps each position equal to its record index, on which the
        // candidate and target lookups depend.
        if (vlink_read(i, v) != 0)
            break;
        all.push_back(v);
    }
    return all;
}

} // namespace

int32_t velk_route(int32_t dest, int mode)
{
    if (dest == 0)
        return 0;
    const Neighbours n = usable_neighbours(dest, mode);
    if (n.direct != 0)
        return n.direct;
    const int target = vlink_index(dest);
    if (target < 0)
        return 0;
    const std::vector<VLINK> all = read_all_links();
    if (static_cast<std::size_t>(target) >= all.size())
        return 0;
    std::vector<int> dist(all.size(), 0);
    // Distances start at 1 because 0 means not reached. If B lists the target and neighbour A
    // lists B, the target has 1, B gets 2 in round 1, and round 2 returns A.
    dist[static_cast<std::size_t>(target)] = 1;
    for (int d = 1; d <= velk_max_hops; ++d) {
        for (std::size_t k = 0; k < all.size(); ++k) {
            if (dist[k] != d)
                continue;
            for (std::size_t m = 0; m < all.size(); ++m) {
                const bool cand = n.candidate[m] != 0;
                if ((dist[m] != 0 && !cand) || all[m].host_id == 0 || !lists(all[m], all[k].host_id))
                    continue;
                if (cand)
                    return all[m].host_id;
                dist[m] = d + 1;
            }
        }
    }
    return 0;
}

int velk_open_spool(int32_t dest, int mode, int32_t& next_hop, int& peer_level)
{
    next_hop = velk_route(dest, mode);
    HOST h;
    if (next_hop == 0 || velk_find_host(next_hop, h) != 0)
        return -1;
    peer_level = h.peer_level;
    auto lock = lock_mem(); // a spool is never taken while it is being opened
    const std::string path(velk_spool_path(h));
    const int fd = open_retry(path, O_RDWR | O_CREAT);
    if (fd < 0)
        return -1;
    const int64_t size = fd_file_size(fd);
    // An empty spool gets the marker and is positioned at 1; one of 500 bytes is positioned at
    // 500. A negative size fails both branches.
    const bool ok = size > 0 ? fd_seek(fd, size) : size == 0 && fd_write_at(fd, &velk_marker, 1, 0) && fd_seek(fd, 1);
    if (!ok) {
        close_fd(fd);
        return -1;
    }
    return fd;
}

int velk_spool_take(const HOST& h, std::string& out)
{
    const std::string spool(velk_spool_path(h));
    out = std::string(velk_data_path(str_format("snd%03d.out", int{h.serial})));
    // With both files present the .dat stays for a later call, since the .out still holds older
    // mail not yet removed as sent.
    if (path_exists(std::string(out)))
        return 0;
    auto lock = lock_mem();
    if (!path_exists(std::string(spool)))
        return 1;
    FileHandle held(open_retry(spool, O_RDWR)); // waits for a line still appending
    if (!held.ok() || !rename_noreplace(spool, out))
        return 1;
    return 0;
}

void velk_spool_sent(const std::string& path) { remove_path(path); }

bool velk_spool_waiting(const HOST& h) { return path_exists(std::string(velk_spool_path(h))); }

void velk_spool_set_aside(const HOST& h)
{
    for (const char* kind : {"dat", "out"}) {
        const std::string from(velk_data_path(str_format("snd%03d.%s", int{h.serial}, kind)));
        if (!path_exists(std::string(from)))
            continue;
        for (int n = 0; n < 1000; ++n) {
            const std::string to(velk_data_path(str_format("old%03d_%d.%s", int{h.serial}, n, kind)));
            // A taken name makes the rename fail and the next number is tried: with old003_0.dat
            // present, slot 3 gets old003_1.dat.
            if (rename_noreplace(from, to)) {
                velk_logf(" spool set aside (%s)", to);
                break;
            }
        }
    }
}

} // namespace kavo
