// Neighbour records, host-list lookups, spool paths and the network log as
// the network session and the call scheduler use them.
#include "network/velk_peer.h"

#include "areas/area_tree.h"
#include "areas/system_areas.h"
#include "core/base/config.h"
#include "core/base/time_format.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/text/ascii.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "core/text/text_util.h"
#include "platform/file_io.h"

#include <array>

namespace kavo {

namespace {

constexpr int host_limit = 60;
constexpr int vlink_limit = 200;
constexpr std::size_t vlink_size = 256;
constexpr std::size_t vlink_id_at = 2;
constexpr std::size_t vlink_name_at = 14;
constexpr std::size_t vlink_name_size = 18;

struct VlinkHead {
    int64_t id = 0;
    std::string name;
};

// The ID and the name of host-list record index; false when unreadable.
bool vlink_head(int fd, int index, VlinkHead& out)
{
    std::array<char, vlink_size> rec{};
    if (!fd_read_at(fd, rec.data(), rec.size(), static_cast<int64_t>(index) * vlink_size))
        return false;
    int32_t id = 0;
    std::memcpy(&id, rec.data() + vlink_id_at, sizeof id);
    out.id = id;
    out.name = std::string(field_view(rec.data() + vlink_name_at, vlink_name_size));
    return true;
}

int vlink_count(int fd)
{
    int64_t size = fd_file_size(fd);
    int64_t n = size < 0 ? 0 : size / static_cast<int64_t>(vlink_size);
    return n > vlink_limit ? vlink_limit : static_cast<int>(n);
}

} // namespace

std::string peer_data_path(std::string_view name)
{
    return std::string(make_path(field_view(sysareas[SYS_VELK].directory), name));
}

int peer_host_count()
{
    FileHandle fd(open_read(peer_data_path("host.dat")));
    if (!fd.ok())
        return 0;
    int64_t n = fd_file_size(fd.get()) / static_cast<int64_t>(host_size);
    return n > host_limit ? host_limit : static_cast<int>(n);
}

int peer_host_read(int serial, HOST& h)
{
    if (serial < 1 || serial > host_limit)
        return 1;
    const std::string path = peer_data_path("host.dat");
    FileHandle fd(open_read(path));
    if (!fd.ok()) {
        error_notice(ERR_READ_OPEN, path);
        return 1;
    }
    if (!fd_read_at(fd.get(), &h, sizeof h, static_cast<int64_t>(serial - 1) * static_cast<int64_t>(host_size)))
        return 1;
    h.serial = static_cast<int16_t>(serial);
    h.password[sizeof h.password - 1] = '\0';
    h.command[sizeof h.command - 1] = '\0';
    return 0;
}

int peer_host_write(const HOST& h)
{
    MemLock lock = lock_mem();
    const int count = peer_host_count();
    if (h.serial < 1 || h.serial > count + 1 || h.serial > host_limit) {
        error_notice(ERR_INTERNAL, str_format("illegal host->serial %d", static_cast<int>(h.serial)));
        return 1;
    }
    const std::string path = peer_data_path("host.dat");
    FileHandle fd(open_retry(path, O_RDWR | O_CREAT));
    if (!fd.ok()) {
        error_notice(ERR_WRITE_OPEN, path);
        return 1;
    }
    if (!fd_write_at(fd.get(), &h, sizeof h, static_cast<int64_t>(h.serial - 1) * static_cast<int64_t>(host_size))) {
        error_notice(ERR_WRITE, path);
        return 1;
    }
    return 0;
}

int64_t peer_vlink_name(int index, std::string& name)
{
    name.clear();
    if (index < 0 || index >= vlink_limit)
        return 0;
    FileHandle fd(open_read(peer_data_path("velklink.dat")));
    VlinkHead head;
    if (!fd.ok() || !vlink_head(fd.get(), index, head) || head.name.empty())
        return 0;
    name = head.name;
    return head.id;
}

int64_t peer_vlink_id(int index)
{
    std::string name;
    return peer_vlink_name(index, name);
}

int peer_host_save_session(const HOST& h)
{
    MemLock lock = lock_mem();
    HOST disk{};
    if (peer_host_read(h.serial, disk) != 0)
        return 1;
    disk.last_access = h.last_access;
    disk.last_try = h.last_try;
    disk.busy = h.busy;
    disk.protocol = h.protocol;
    disk.peer_level = h.peer_level;
    disk.call_request = h.call_request;
    disk.vlink_seq = h.vlink_seq;
    return peer_host_write(disk);
}

int64_t peer_host_id(std::string_view text)
{
    if (text.empty() || text.size() >= vlink_name_size)
        return 0;
    const std::string folded = str_fold(text);
    int64_t wanted = 0;
    const bool by_id = folded[0] == '0';
    if (by_id) {
        wanted = str_to_num(std::string_view(folded).substr(1));
        if (wanted <= 0)
            return 0;
    }
    FileHandle fd(open_read(peer_data_path("velklink.dat")));
    if (!fd.ok())
        return 0;
    const int n = vlink_count(fd.get());
    for (int i = 0; i < n; ++i) {
        VlinkHead head;
        if (!vlink_head(fd.get(), i, head))
            break;
        if (head.id == 0 || head.name.empty())
            continue; // a free slot matches nothing
        if (by_id ? head.id == wanted : str_fold(head.name) == folded)
            return head.id;
    }
    return 0;
}

int peer_find_host(int64_t id, HOST& h)
{
    if (id == 0)
        return 1;
    const int count = peer_host_count();
    for (int serial = 1; serial <= count; ++serial) {
        if (peer_host_read(serial, h) != 0)
            return 1;
        if (!h.deleted && peer_vlink_id(h.vlink_index) == id)
            return 0;
    }
    return 1;
}

std::string peer_spool_path(const HOST& h)
{
    return peer_data_path(str_format("snd%03d.dat", static_cast<int>(h.serial)));
}

void peer_log(std::string_view text)
{
    if (velk_def.velk_logdir.empty())
        return;
    const std::string path(
        make_path(velk_def.velk_logdir, str_format("vlog%02d%02d.txt", this_year2(), this_month())));
    std::FILE* fp = fopen_retry(path, "a");
    if (fp == nullptr) {
        error_notice(ERR_WRITE_OPEN, path);
        return;
    }
    fputs_checked(std::string(text) + "\n", fp);
    close_file(fp);
}

void peer_log_echo(std::string_view text)
{
    peer_log(text);
    tty_log(str_format("\n>>%s\n", text));
}

} // namespace kavo
