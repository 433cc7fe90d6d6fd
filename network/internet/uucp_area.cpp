// The UUCP area: uucp.dat records, the sysop's host list commands, the
// monthly UUCP log and the gateway's host checks.
#include "network/internet/uucp_area.h"

#include "areas/tree/area_tree.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/term/message_text.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "platform/file_io.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace kavo {

// Keeps the host list in a file of fixed 256-byte records and decides from it whether a host may
// use the gateway. The list, add, del and permission paths reread the file under the system lock
// instead of holding a copy. uucp_init fills the area's slots and counts first; add and del then
// keep them in step, with end counting undeleted records and next counting all records. Records
// are marked rather than removed, so positions stay fixed and a later add can revive one. Host
// names and IDs are translated through the hooks held here.
UucpNetNames uucp_net_names;

namespace {

constexpr int help_uucp = 308;

BDATA& uucp_area()
{
    return sysareas[SYS_UUCP];
}

int msg(std::string_view key)
{
    return message_index(key);
}

void say(std::string_view key)
{
    put_msg(msg(key));
}

// Every record of uucp.dat in file order; false when it cannot be read.
// A short last record is not a record.
bool read_hosts(std::vector<UUCPHOST>& out)
{
    out.clear();
    const int fd = open_read(uucp_path(uucp_host_file));
    if (fd < 0)
        return false;
    std::array<uint8_t, uucphost_size> buf{};
    for (int64_t off = 0;; off += static_cast<int64_t>(uucphost_size)) {
        if (!fd_read_at(fd, buf.data(), buf.size(), off))
            break;
        UUCPHOST h;
        uucphost_decode(buf, h);
        out.push_back(h);
    }
    close_fd(fd);
    return true;
}

// Writes record i (i == next appends). 0 written; ERR_WRITE_OPEN or
// ERR_WRITE on failure.
int write_host(std::size_t i, const UUCPHOST& h)
{
    const std::string path = uucp_path(uucp_host_file);
    const int fd = open_retry(path, O_RDWR | O_CREAT);
    if (fd < 0)
        return ERR_WRITE_OPEN;
    std::array<uint8_t, uucphost_size> buf{};
    uucphost_encode(h, buf);
    // The index alone sets the place: record 3 starts at byte 768. Passing the current record
    // count as i therefore extends the file by one record.
    const bool good = fd_write_at(fd, buf.data(), buf.size(), static_cast<int64_t>(i * uucphost_size));
    close_fd(fd);
    return good ? 0 : ERR_WRITE;
}

// The host ID of a command's argument; 0 (after the message) when the
// caller may not, gave none, or names a host the network does not know.
int32_t host_argument(const char* arg)
{
    // The right is tested before the argument, so a caller who is not a sysop learns nothing about
    // which hosts exist. Callers treat 0 as already reported and return without a message of their
    // own.
    if (!is_sysop()) {
        say("denied");
        return 0;
    }
    if (arg == nullptr || *arg == '\0') {
        say("illegal");
        return 0;
    }
    const int32_t id = uucp_net_names.host_id ? uucp_net_names.host_id(arg) : 0;
    if (id == 0)
        say("velk_nosuch");
    return id;
}

void report(int rc)
{
    error_report(rc, uucp_path(uucp_host_file));
}

} // namespace

void uucphost_encode(const UUCPHOST& h, std::span<uint8_t, uucphost_size> out)
{
    // A plain copy works because the struct is packed and asserted to be 256 bytes. Numbers go to
    // disk in the machine's own byte order.
    std::memcpy(out.data(), &h, uucphost_size);
}

void uucphost_decode(std::span<const uint8_t, uucphost_size> in, UUCPHOST& h)
{
    std::memcpy(&h, in.data(), uucphost_size);
}

std::string uucp_path(std::string_view name)
{
    std::string path(field_view(uucp_area().directory));
    path.push_back('/');
    path.append(name);
    return path;
}

void uucp_log_text(std::string_view text)
{
    // Both numbers are padded to two digits: year 5 and month 3 give "ulog0503.txt". A new month
    // starts a new file by itself.
    const std::string path = uucp_path(str_format("ulog%02d%02d.txt", this_year2(), this_month()));
    std::FILE* fp = fopen_retry(path, "ab");
    if (fp == nullptr) {
        error_notice(ERR_WRITE_OPEN, path);
        return;
    }
    std::string line(text);
    if (line.empty() || line.back() != '\n')
        line.push_back('\n');
    const bool good = std::fwrite(line.data(), 1, line.size(), fp) == line.size();
    // Buffered data may reach the disk as late as fclose, so its result counts as well as that of
    // fwrite. fclose stands first in the test so that the file is closed even after a short write.
    if (std::fclose(fp) != 0 || !good)
        error_notice(ERR_WRITE, path);
}

bool uucp_host_allowed(int32_t host)
{
    std::vector<UUCPHOST> hosts;
    SysLock lock = lock_sys();
    // 0 is the ID that stands for an unknown host, so it is refused before any record is compared.
    if (host == 0 || !read_hosts(hosts))
        return false;
    for (const UUCPHOST& h : hosts)
        if (h.host == host && h.deleted == 0 && h.active == 1)
            return true;
    return false;
}

int uucp_welcome(BDATA* a)
{
    const int shown = sys_welcome(a);
    if (shown == 1 || !is_sysop())
        return shown == 1 ? 1 : 0;
    if (a->end != 0)
        term_printf(message_text(msg("uucp_info")), static_cast<long>(a->end));
    else
        say("uucp_infono");
    return 0;
}

void uucp_policy(BDATA* a)
{
    if (sys_policy(a) != 1)
        put_help(help_uucp, is_sysop() != 0);
}

void uucp_list_hosts(BDATA*, const char*)
{
    std::vector<UUCPHOST> hosts;
    bool good;
    {
        // The inner block releases the lock before any output, so a slow terminal does not keep
        // other tasks from the file.
        SysLock lock = lock_sys();
        good = read_hosts(hosts);
    }
    if (!good) {
        error_report(ERR_READ_OPEN, uucp_path(uucp_host_file));
        return;
    }
    if (put_msg(msg("uucp_list")) != 0)
        return;
    cur_task->page_count = 1;
    for (const UUCPHOST& h : hosts) {
        if (h.deleted != 0)
            continue;
        const std::string name = uucp_net_names.host_name ? uucp_net_names.host_name(h.host) : std::string();
        // A minus sign marks a host that is switched off. An ID without a known name is shown as a
        // number, such as "#17". A nonzero result ends the listing, but control still reaches the
        // reset of page_count below.
        if (term_printf("%c%s\n", h.active ? ' ' : '-', name.empty() ? str_format("#%ld", static_cast<long>(h.host)) : name) != 0)
            break;
    }
    cur_task->page_count = 0;
}

// Removes a host in two stages: the first call switches an active record off, the next marks it
// deleted. With end at 5, the first call leaves 5 and the second makes it 4. A third call finds no
// undeleted record and reports an unknown host.
int uucp_del(BDATA* a, const char* arg)
{
    const int32_t id = host_argument(arg);
    if (id == 0)
        return 1;
    SysLock lock = lock_sys();
    std::vector<UUCPHOST> hosts;
    if (!read_hosts(hosts)) {
        report(ERR_WRITE_OPEN);
        return 1;
    }
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        UUCPHOST& h = hosts[i];
        if (h.host != id || h.deleted != 0)
            continue;
        const bool was_active = h.active != 0;
        if (was_active)
            h.active = 0;
        else
            h.deleted = 1;
        if (const int rc = write_host(i, h); rc != 0) {
            report(rc);
            return 1;
        }
        // The count changes after the write has succeeded, so a failed write leaves it matching
        // the file. The test on end keeps it from going below zero.
        if (!was_active && a->end > 0)
            --a->end;
        return 0;
    }
    say("velk_nosuch");
    return 1;
}

int uucp_add(BDATA* a, const char* arg)
{
    const int32_t id = host_argument(arg);
    if (id == 0)
        return 1;
    SysLock lock = lock_sys();
    std::vector<UUCPHOST> hosts;
    if (!read_hosts(hosts)) {
        report(ERR_WRITE_OPEN);
        return 1;
    }
    std::size_t i = 0;
    // Unlike del, this search also accepts deleted records, so adding a host again reuses its old
    // slot and does not create a second record for it.
    while (i < hosts.size() && hosts[i].host != id)
        ++i;
    UUCPHOST h;
    h.host = id;
    const bool appended = i == hosts.size();
    const bool revived = !appended && hosts[i].deleted != 0;
    h.active = 1;
    h.deleted = 0;
    // An existing record keeps its reserved bytes; a new one has zeros there.
    if (!appended)
        std::memcpy(h.reserved, hosts[i].reserved, sizeof h.reserved);
    if (const int rc = write_host(i, h); rc != 0) {
        report(rc);
        return 1;
    }
    // A host that was merely switched off is still counted in end, so switching it on again must
    // not count it twice.
    if (appended || revived)
        ++a->end;
    // With three records the new one takes index 3 and next becomes 4. Reusing a slot leaves the
    // number of records unchanged.
    if (appended)
        a->next = static_cast<int32_t>(hosts.size() + 1);
    return 0;
}

void uucp_init(BDATA* a)
{
    con_putc('.');
    a->welcome = uucp_welcome;
    a->policy = uucp_policy;
    a->read = area_typeoff_read;
    a->write = area_typeoff_write;
    a->search = area_typeoff_search;
    a->list = uucp_list_hosts;
    a->del = uucp_del;
    a->add = uucp_add;
    a->end = 0;

    const std::string path = uucp_path(uucp_host_file);
    // Opening with O_CREAT makes an empty file when there is none, so the later reads find a file
    // to open.
    const int fd = open_retry(path, O_RDWR | O_CREAT);
    if (fd < 0)
        fatal_error(ERR_CREATE_OPEN, path);
    const int64_t size = fd_file_size(fd);
    close_fd(fd);
    // Whole division leaves out a partial record at the end, as read_hosts does: 600 bytes count
    // as 2 records. A size that cannot be read counts as 0.
    a->next = static_cast<int32_t>(size < 0 ? 0 : size / static_cast<int64_t>(uucphost_size));
    std::vector<UUCPHOST> hosts;
    read_hosts(hosts);
    for (const UUCPHOST& h : hosts)
        if (h.deleted == 0)
            ++a->end;
    rename_ext(field_view(a->directory), "ulog*.*", ".txt");
}

} // namespace kavo
