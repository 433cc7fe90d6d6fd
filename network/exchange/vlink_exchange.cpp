// The host-list exchange: the sender's file of changed records and the
// receiver's merge of a received file into velklink.dat.
#include "network/exchange/vlink_exchange.h"

#include "core/base/config.h"
#include "core/base/time_format.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/text/formatter.h"
#include "network/velk/host_records.h"
#include "network/velk/velk_codec.h"
#include "network/velk/velk_files.h"
#include "network/velk/velk_log.h"
#include "network/velk/velk_peer.h"
#include "network/velk/vlink_record.h"
#include "platform/file_io.h"
#include "platform/file_share.h"

#include <algorithm>
#include <limits>
#include <string>

namespace kavo {

namespace {

constexpr int64_t stale_age = 5'184'000; // 60 days
// The largest mark the line carries: a mark above it would fail every later
// exchange with this neighbour.
constexpr uint32_t mark_max = std::numeric_limits<int32_t>::max();

// Updates the record of a host this list already has when the received one
// is newer.
void update_record(VLINK& v, int index, uint32_t t)
{
    VLINK stored{};
    if (vlink_read(index, stored) != 0)
        return;
    const uint32_t stored_updated = stored.updated > t ? 0 : stored.updated;
    if (v.updated <= stored_updated) {
        velk_logf(" ignore old vlink data (%s)", field_view(v.name));
        return;
    }
    velk_logf(" vlink update (%s)", field_view(v.name));
    v.index = static_cast<int16_t>(index);
    v.changed = t;
    vlink_write(v);
}

void add_record(VLINK& v, uint32_t t)
{
    velk_logf(" vlink add (%s)", field_view(v.name));
    const int slot = velk_free_vlink_slot();
    if (slot < 0) {
        velk_log("  -- too much vlink data");
        return;
    }
    v.index = static_cast<int16_t>(slot);
    v.changed = t;
    vlink_write(v);
}

// One received record (texts terminated by the decode).
void import_record(HOST& h, VLINK& v)
{
    const uint32_t t = now();
    if (static_cast<int64_t>(t) - static_cast<int64_t>(v.updated) > stale_age)
        return;
    const bool own = v.host_id == velk_def.velk_id;
    if (!own) {
        if (const std::string why = vlink_check_remote(v); !why.empty()) {
            velk_log(str_format(" !vlink data refused (0%ld) ", static_cast<long>(v.host_id)) + why);
            return;
        }
    }
    if (const uint32_t changed = v.changed; changed > h.vlink_seq)
        h.vlink_seq = std::min(changed, mark_max);
    if (own)
        return;
    if (const int index = vlink_index(v.host_id); index > 0)
        update_record(v, index, t);
    else
        add_record(v, t);
}

// Stores the neighbour's raised host-list mark in host.dat.
void store_mark(const HOST& h)
{
    MemLock hold = lock_mem();
    HOST disk{};
    if (host_read(h.serial, disk) != 0 || disk.vlink_seq >= h.vlink_seq)
        return;
    disk.vlink_seq = h.vlink_seq;
    host_write(disk);
}

} // namespace

int velk_send_vlink(HOST& h, std::string_view path, uint32_t mark)
{
    std::string peer_name;
    const int32_t peer = neighbour_ident(h, peer_name);
    FileHandle fd(open_retry(path, O_WRONLY | O_APPEND));
    if (!fd.ok()) {
        error_notice(ERR_WRITE, path);
        return -1;
    }
    int sent = 0;
    const int count = velk_vlink_count();
    for (int i = 0; i < count; ++i) {
        VLINK v{};
        if (vlink_read(i, v) != 0 || v.name[0] == '\0' || v.host_id == 0 || v.host_id == peer ||
            static_cast<int32_t>(v.changed) <= static_cast<int32_t>(mark))
            continue;
        v.index = static_cast<int16_t>(vlink_index_sent);
        if (velkwrite_rec(fd.get(), v) != 0) {
            error_notice(ERR_WRITE, path);
            return -1;
        }
        ++sent;
    }
    return sent > 0 ? 1 : 0;
}

void velk_import_vlink(HOST& h, std::string_view path)
{
    const std::string file(path);
    FileHandle fd(open_read(file));
    if (!fd.ok()) {
        velk_sort();
        return;
    }
    char first = 0;
    const bool coded = fd_read_some(fd.get(), &first, 1) == 1 && static_cast<uint8_t>(first) == velk_marker;
    if (!coded)
        fd_seek(fd.get(), 0);
    const int mode = static_cast<uint8_t>(first);
    {
        // the list does not change under another line between lookup and write
        MemLock hold = lock_mem();
        for (int n = 0;; ++n) {
            uint8_t raw[vlink_size];
            const int rc = velkread(fd.get(), raw, mode);
            if (rc > 0)
                break;
            if (rc < 0) {
                velk_logf(" !data error '%s'", path);
                break;
            }
            if (n == vlink_max) { // more than any host's list holds
                velk_log("  -- too much vlink data");
                break;
            }
            VLINK v{};
            vlink_decode(raw, v);
            import_record(h, v);
        }
    }
    fd.reset();
    remove_path(file);
    store_mark(h);
    velk_sort();
}

void vlink_exchange_install() { velk_exchange.vlink_fill = velk_send_vlink; }

} // namespace kavo
