// host.dat, velklink.dat and the tables that index them.
#include "network/velk/host_records.h"

#include "areas/tree/area_tree.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/base/console_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "network/velk/velk_log.h"
#include "platform/dir_list.h"
#include "platform/file_io.h"

#include <algorithm>
#include <charconv>

namespace kavo {

// Keeps the neighbour and link records in host.dat and velklink.dat, with in-memory tables that
// answer most lookups without touching a file. velk_load fills the tables at start-up, hosts
// before links, because tidying links and rebuilding record 0 depend on the hosts. After that,
// host_read and vlink_read fetch a record from disk, while host_write and vlink_write replace the
// whole file and then update the tables, under lock_mem. Hosts are numbered from 1 by serial and
// links from 0 by index, with link 0 being this host. The sorted order is renewed only by
// velk_sort.
const std::array<const char*, 6> velk_protocol_names{"JIS-7 ISH", "JIS-8 ISH", "S-JIS ISH",
                                                      "minimum ISH", "Y-modem", "Y-modem-G"};

namespace {

constexpr uint32_t own_record_age = 2'592'000;  // 30 days
constexpr uint32_t stale_record_age = 5'184'000; // 60 days
// The longest name that still leaves room for the terminating zero.
constexpr std::size_t find_max_bytes = vlink_name_size - 1;

// The host arrays are indexed by serial - 1, the vlink arrays by record index. host_vlink joins
// the two and is -1 for a deleted host. vlink_count covers emptied records too, while vlink_known
// counts the named ones.
struct Tables {
    std::array<std::array<char, vlink_name_size>, vlink_max> vlink_names{};
    std::array<int32_t, vlink_max> vlink_ids{};
    std::array<int32_t, vlink_max> vlink_order{};
    std::array<int32_t, host_max> host_vlink{};
    std::array<uint8_t, host_max> host_flags{};
    int host_count = 0;
    int vlink_count = 0;
    int vlink_known = 0;
};

Tables& tables()
{
    static Tables t;
    return t;
}

uint8_t flags_of(const HOST& h)
{
    // Packs level and state into one byte so that velk_host_flags needs no file read. Level bits
    // outside HOSTF_LEVEL are dropped.
    uint8_t f = static_cast<uint8_t>(h.level & HOSTF_LEVEL);
    if (h.sleep != 0)
        f |= HOSTF_ASLEEP;
    if (h.busy != 0)
        f |= HOSTF_BUSY;
    if (h.global_off != 0)
        f |= HOSTF_GLOBAL_OFF;
    if (h.call_request != 0)
        f |= HOSTF_CALL;
    return f;
}

void cache_host(const HOST& h)
{
    Tables& t = tables();
    // Serial 1 goes to slot 0. Callers must have checked the serial against 1 to host_max.
    const auto i = static_cast<std::size_t>(h.serial - 1);
    // A deleted host loses its link here, so searches by link or host ID pass over it.
    t.host_vlink[i] = h.deleted != 0 ? -1 : h.vlink_index;
    t.host_flags[i] = flags_of(h);
}

// Caches a VLINK record's name and ID and keeps vlink_known right.
void cache_vlink(int index, const VLINK& v)
{
    Tables& t = tables();
    const auto i = static_cast<std::size_t>(index);
    // Read before the name is overwritten: the count moves only when a slot goes from empty to
    // named or back, not on a rename.
    const bool was_named = t.vlink_names[i][0] != 0;
    field_set(t.vlink_names[i].data(), vlink_name_size, field_view(v.name));
    t.vlink_ids[i] = v.host_id;
    const bool named = t.vlink_names[i][0] != 0;
    if (named && !was_named)
        ++t.vlink_known;
    else if (!named && was_named)
        --t.vlink_known;
}

// The network area's directory.
std::string_view net_dir() { return field_view(sysareas[SYS_VELK].directory); }

// The whole of a record file, or false (with *missing set when it does not
// exist).
bool read_records(std::string_view path, std::string& bytes, bool* missing)
{
    *missing = !path_exists(std::string(path));
    // A missing file counts as success with no bytes, so a first write can create it. False is
    // left for a file that exists but cannot be read.
    if (*missing) {
        bytes.clear();
        return true;
    }
    return read_whole_file(path, bytes);
}

// Places rec at offset off of bytes (which ends at a record boundary at or
// before off) and rewrites the whole file. 0, or the error code.
int rewrite_record(std::string_view path, std::string& bytes, std::size_t off, const uint8_t* rec, std::size_t n)
{
    // Grows the file image only when the record lies past its end. Host serial 3 starts at 2 *
    // 5120 = 10240, so an image of two records grows to 15360 bytes, while rewriting serial 1
    // leaves the size alone.
    if (bytes.size() < off + n)
        bytes.resize(off + n);
    std::copy_n(rec, n, bytes.begin() + static_cast<std::ptrdiff_t>(off));
    return replace_whole_file(path, bytes) ? 0 : ERR_WRITE;
}

// The position-checked read of one fixed-size record. 0, 1 missing, -1 the
// file cannot be opened.
int read_at(std::string_view path, std::size_t size, int n, uint8_t* out)
{
    FileHandle fd(open_read(path));
    if (!fd.ok())
        return -1;
    // n counts from 0. The product is taken in 64 bits, and a record past or cut by the end of the
    // file gives 1.
    return fd_read_at(fd.get(), out, size, static_cast<int64_t>(size) * n) ? 0 : 1;
}

// Host IDs of the neighbours that are listed as links of this host.
void own_links(HOST& scratch, VLINK& v)
{
    // n moves on only when a link is stored, so skipped neighbours leave no gaps; readers stop at
    // the first 0. Neighbours beyond vlink_max_links are left out.
    int n = 0;
    const int count = velk_host_count();
    for (int s = 1; s <= count && n < vlink_max_links; ++s) {
        // Deleted, sleeping and global-off neighbours are not listed, so a change to one of these
        // marks calls for velk_write_own.
        if (host_read(s, scratch) != 0 || scratch.deleted != 0 || scratch.sleep != 0 || scratch.global_off != 0)
            continue;
        const int idx = velk_host_vlink(s);
        if (idx < 0)
            continue;
        const int32_t id = tables().vlink_ids[static_cast<std::size_t>(idx)];
        // ID 0 marks an emptied or unset link record and would end the list early if it were
        // stored.
        if (id != 0)
            vlink_set_link(v, n++, id);
    }
}

// ---- Loading -----------------------------------------------------------

void load_hosts()
{
    Tables& t = tables();
    const std::string path(velk_data_path(host_file));
    std::string bytes;
    bool missing = false;
    if (!read_records(path, bytes, &missing))
        fatal_error(ERR_READ, path);
    if (missing) {
        area_clear_range(&sysareas[SYS_VELK]);
        t.host_count = 0;
        return;
    }
    // Only whole records count: 12000 bytes hold two of 5120, and the other 1760 are a cut record.
    // It stays in the file until the next host_write trims the image to host_count records.
    const std::size_t whole = bytes.size() / host_size;
    if (whole > static_cast<std::size_t>(host_max))
        fatal_error(ERR_FILE_SIZE, path);
    if (bytes.size() % host_size != 0)
        repair_notice(str_format("%s: a cut record at its end is left out", path));
    t.host_count = static_cast<int>(whole);
    for (int s = 1; s <= t.host_count; ++s) {
        HOST h;
        host_decode(std::span<const uint8_t, host_size>(
                        reinterpret_cast<const uint8_t*>(bytes.data()) + (s - 1) * host_size, host_size),
                    h);
        // The position in the file decides the serial, whatever number is stored in the record.
        h.serial = static_cast<int16_t>(s);
        if (h.version != host_version)
            fatal_error(ERR_VERSION, path);
        // Later lookups use host_vlink to index the link tables without an upper bound check, so a
        // bad index must stop here. Deleted records are exempt because they are cached as -1.
        if (h.deleted == 0 && (h.vlink_index < 0 || h.vlink_index >= vlink_max))
            fatal_error(ERR_FILE_DATA, str_format("%s record %d", path, s));
        cache_host(h);
    }
}

void check_master()
{
    // A missing master user gives a notice, and loading goes on.
    if (user_find_id(velk_def.velk_master) == 0)
        error_notice(ERR_NO_VELK_MASTER, velk_def.velk_master);
}

// The own record needs a rebuild: missing, or not what velk.def says, or
// older than 30 days. A record 0 of another host ID stops the host.
bool own_record_stale(const std::string& bytes, std::string_view path)
{
    if (bytes.size() < vlink_size)
        return true;
    VLINK v;
    vlink_decode(std::span<const uint8_t, vlink_size>(reinterpret_cast<const uint8_t*>(bytes.data()), vlink_size), v);
    // Checked before the other fields: a changed name or comment leads to a rebuild, but another
    // ID ends the start-up.
    if (v.host_id != velk_def.velk_id)
        fatal_error(ERR_VELK_ID, path);
    return field_view(v.name) != velk_def.velk_name || field_view(v.comment) != velk_def.velk_comment ||
           field_view(v.program_version) != version || now() - v.updated > own_record_age;
}

// Deleted hosts are cached as -1, so they do not keep a link record in use.
bool host_uses_vlink(int index)
{
    const Tables& t = tables();
    for (int s = 0; s < t.host_count; ++s)
        if (t.host_vlink[static_cast<std::size_t>(s)] == index)
            return true;
    return false;
}

// Step over records 1..: future times set to now, stale unused records
// emptied. True when a record changed.
bool tidy_record(int i, VLINK& v)
{
    if (v.name[0] == 0)
        return false;
    const uint32_t t_now = now();
    bool changed = false;
    // Moves a future time back to now, so the age taken below cannot fall under zero.
    if (v.updated > t_now) {
        v.updated = t_now;
        changed = true;
    }
    // Needs the host table already loaded. With no hosts at all, each link record would look
    // unused, so nothing is dropped in that case.
    if (t_now - v.updated > stale_record_age && tables().host_count > 0 && !host_uses_vlink(i)) {
        velk_logf(" vlink delete (%s)", field_view(v.name));
        // The record is emptied in place and not removed, because HOST records refer to links by
        // index. Its ID of 0 lets velk_free_vlink_slot hand it out again.
        std::memset(v.name, 0, sizeof v.name);
        v.host_id = 0;
        changed = true;
    }
    return changed;
}

void load_links()
{
    Tables& t = tables();
    const std::string path(velk_data_path(vlink_file));
    std::string bytes;
    bool missing = false;
    if (!read_records(path, bytes, &missing))
        fatal_error(ERR_CREATE_OPEN, path);
    // Judged from the file's bytes before they are trimmed or tidied. A missing file has none and
    // so needs a rebuild.
    const bool rebuild = own_record_stale(bytes, path);
    const std::size_t whole = std::min<std::size_t>(bytes.size() / vlink_size, vlink_max);
    if (bytes.size() / vlink_size > static_cast<std::size_t>(vlink_max) || bytes.size() % vlink_size != 0)
        repair_notice(str_format("%s: records past 200 or a cut record are left out", path));
    // Drops a cut record and those past the table size from the image. This does not set dirty, so
    // the file itself keeps them until something else causes a write.
    bytes.resize(whole * vlink_size);
    t.vlink_count = static_cast<int>(whole);
    // Starts at 1 for this host's own record, which the loop below skips.
    t.vlink_known = 1;
    bool dirty = missing || rebuild;
    for (int i = 1; i < t.vlink_count; ++i) {
        auto* rec = reinterpret_cast<uint8_t*>(bytes.data()) + i * vlink_size;
        VLINK v;
        vlink_decode(std::span<const uint8_t, vlink_size>(rec, vlink_size), v);
        v.index = static_cast<int16_t>(i);
        // A tidied record goes back into the image, so one write at the end covers all the
        // changes.
        if (tidy_record(i, v)) {
            vlink_encode(v, std::span<uint8_t, vlink_size>(rec, vlink_size));
            dirty = true;
        }
        const auto at = static_cast<std::size_t>(i);
        field_set(t.vlink_names[at].data(), vlink_name_size, field_view(v.name));
        t.vlink_ids[at] = v.host_id;
        if (v.name[0] != 0)
            ++t.vlink_known;
    }
    // Must follow the loop: own_links takes the neighbours' IDs from the table the loop has just
    // filled.
    if (rebuild) {
        // An empty file gets its first record here, so that record 0 exists before it is encoded.
        if (t.vlink_count == 0) {
            t.vlink_count = 1;
            bytes.resize(vlink_size);
        }
        HOST scratch;
        VLINK own;
        velk_make_own_vlink(scratch, own);
        vlink_encode(own, std::span<uint8_t, vlink_size>(reinterpret_cast<uint8_t*>(bytes.data()), vlink_size));
    }
    if (dirty && !replace_whole_file(path, bytes))
        fatal_error(ERR_CREATE_OPEN, path);
    // Entry 0 comes from the configuration, which own_record_stale or the rebuild has brought into
    // line with the file.
    t.vlink_names[0] = {};
    field_set(t.vlink_names[0].data(), vlink_name_size, velk_def.velk_name);
    t.vlink_ids[0] = velk_def.velk_id;
}

} // namespace

// ---- Start-up ----------------------------------------------------------

void velk_tables_clear()
{
    // Empties the tables only; the files stay as they are.
    auto lock = lock_mem();
    tables() = Tables{};
}

void velk_load()
{
    con_putc('.');
    auto lock = lock_mem();
    tables() = Tables{};
    load_hosts();
    // With ID 0 the hosts stay loaded but the link tables remain empty, so vlink_count is 0 and
    // lookups by name or ID find nothing.
    if (velk_def.velk_id == 0)
        return; // the network is off
    check_master();
    load_links();
    // Sorting needs the names, so it comes after load_links.
    velk_sort();
    rename_ext(net_dir(), "vlog.*", ".txt");
}

// ---- Records -------------------------------------------------------------

int host_read(int serial, HOST& h)
{
    // Tested against host_max, not host_count; a serial beyond the end of the file is caught by
    // read_at and gives 1 without a notice.
    if (serial < 1 || serial > host_max)
        return 1;
    uint8_t buf[host_size];
    const std::string_view path = velk_data_path(host_file);
    const int rc = read_at(path, host_size, serial - 1, buf);
    if (rc < 0) {
        error_notice(ERR_READ_OPEN, path);
        return 1;
    }
    if (rc != 0)
        return 1;
    host_decode(buf, h);
    // As in loading, the position wins over the stored serial.
    h.serial = static_cast<int16_t>(serial);
    return 0;
}

int host_write(HOST& h)
{
    // Covers the read, the change and the replacement of the file. Without it, two writers could
    // each start from the old image and one would undo the other's record.
    auto lock = lock_mem();
    Tables& t = tables();
    // A new host may only take the next serial. A gap would be filled with zero bytes, whose
    // version 0 load_hosts refuses at the next start.
    if (h.serial < 1 || h.serial > host_max || h.serial > t.host_count + 1 ||
        (h.deleted == 0 && (h.vlink_index < 0 || h.vlink_index >= vlink_max))) {
        error_notice(ERR_INTERNAL, str_format("illegal host->serial %d", int{h.serial}));
        return 1;
    }
    const std::string path(velk_data_path(host_file));
    std::string bytes;
    bool missing = false;
    if (!read_records(path, bytes, &missing)) {
        error_notice(ERR_WRITE_OPEN, path);
        return 1;
    }
    // Brings the image to the size the table expects, cutting off a partial record at the end.
    // With two hosts and serial 3, the image is 10240 bytes and rewrite_record appends the third.
    bytes.resize(static_cast<std::size_t>(t.host_count) * host_size);
    uint8_t rec[host_size];
    host_encode(h, rec);
    if (const int rc = rewrite_record(path, bytes, (h.serial - 1) * host_size, rec, host_size); rc != 0) {
        error_notice(rc, path);
        return 1;
    }
    // The tables change only after the file has been replaced, so a failed write leaves them
    // matching the old contents.
    t.host_count = std::max<int>(t.host_count, h.serial);
    cache_host(h);
    return 0;
}

int vlink_read(int index, VLINK& v)
{
    // Index 0 is allowed and reads this host's own record.
    if (index < 0 || index >= vlink_max)
        return 1;
    uint8_t buf[vlink_size];
    const std::string_view path = velk_data_path(vlink_file);
    const int rc = read_at(path, vlink_size, index, buf);
    if (rc < 0) {
        error_notice(ERR_READ_OPEN, path);
        return 1;
    }
    if (rc != 0)
        return 1;
    vlink_decode(buf, v);
    v.index = static_cast<int16_t>(index);
    return 0;
}

int vlink_write(VLINK& v)
{
    auto lock = lock_mem();
    Tables& t = tables();
    // An index equal to vlink_count appends a record; a higher one would leave a gap. Record 0
    // must carry this host's ID, since another one there would stop the next start-up.
    if (v.index < 0 || v.index >= vlink_max || v.index > t.vlink_count ||
        (v.index == 0 && v.host_id != velk_def.velk_id)) {
        error_notice(ERR_INTERNAL, str_format("illegal vlink->index %d", int{v.index}));
        return 1;
    }
    const std::string path(velk_data_path(vlink_file));
    std::string bytes;
    bool missing = false;
    if (!read_records(path, bytes, &missing)) {
        error_notice(ERR_CREATE_OPEN, path);
        return 1;
    }
    bytes.resize(static_cast<std::size_t>(t.vlink_count) * vlink_size);
    // Ends the text fields before they are stored, in the caller's copy as well. A field filled to
    // its last byte loses that byte.
    v.name[vlink_name_size - 1] = 0;
    v.comment[vlink_comment_size - 1] = 0;
    v.program_version[vlink_version_size - 1] = 0;
    uint8_t rec[vlink_size];
    vlink_encode(v, rec);
    if (const int rc = rewrite_record(path, bytes, static_cast<std::size_t>(v.index) * vlink_size, rec, vlink_size);
        rc != 0) {
        error_notice(rc, path);
        return 1;
    }
    t.vlink_count = std::max<int>(t.vlink_count, v.index + 1);
    // Name and ID can be found at once, but the order is not renewed; call velk_sort after a new
    // or changed name.
    cache_vlink(v.index, v);
    return 0;
}

// ---- Tables ------------------------------------------------------------

int velk_host_count()
{
    // Deleted records are included, so a loop from 1 to this count must check for them.
    auto lock = lock_mem();
    return tables().host_count;
}

int velk_vlink_count()
{
    auto lock = lock_mem();
    return tables().vlink_count;
}

int velk_vlink_known()
{
    auto lock = lock_mem();
    return tables().vlink_known;
}

int velk_host_vlink(int serial)
{
    auto lock = lock_mem();
    const Tables& t = tables();
    // -1 stands both for a serial out of range and for a deleted host.
    if (serial < 1 || serial > t.host_count)
        return -1;
    return t.host_vlink[static_cast<std::size_t>(serial - 1)];
}

uint8_t velk_host_flags(int serial)
{
    auto lock = lock_mem();
    const Tables& t = tables();
    // 0 is also the value of an idle host of level 0, so it does not prove that the serial is
    // unknown.
    if (serial < 1 || serial > t.host_count)
        return 0;
    return t.host_flags[static_cast<std::size_t>(serial - 1)];
}

int velk_host_of_vlink(int index)
{
    auto lock = lock_mem();
    const Tables& t = tables();
    // Deleted hosts are stored as -1, so a search for -1 would return one of them if it were let
    // through.
    if (index < 0)
        return 0;
    for (int s = 0; s < t.host_count; ++s)
        if (t.host_vlink[static_cast<std::size_t>(s)] == index)
            return s + 1;
    return 0;
}

std::vector<int> velk_order()
{
    auto lock = lock_mem();
    const Tables& t = tables();
    // Returns a copy, so the caller can walk the order without holding the lock.
    return {t.vlink_order.begin(), t.vlink_order.begin() + t.vlink_count};
}

void velk_sort()
{
    auto lock = lock_mem();
    Tables& t = tables();
    // Fills the slots past vlink_count too. A record appended later therefore shows up last in
    // velk_order until the next sort.
    for (int i = 0; i < vlink_max; ++i)
        t.vlink_order[static_cast<std::size_t>(i)] = i;
    if (t.vlink_count < 2)
        return;
    // The names are folded once here instead of in each comparison.
    std::vector<std::string> folded(static_cast<std::size_t>(t.vlink_count));
    for (int i = 1; i < t.vlink_count; ++i)
        folded[static_cast<std::size_t>(i)] = str_fold(field_view(t.vlink_names[static_cast<std::size_t>(i)]));
    // Starts at 1 to keep this host first. With "Beta", an emptied record and "alpha" at 1, 2 and
    // 3, the order becomes 0, 2, 3, 1: empty names sort before the others, and equal names keep
    // their index order.
    std::stable_sort(t.vlink_order.begin() + 1, t.vlink_order.begin() + t.vlink_count, [&](int a, int b) {
        return folded[static_cast<std::size_t>(a)] < folded[static_cast<std::size_t>(b)];
    });
}

// ---- Lookups -----------------------------------------------------------

int velk_find_host(int32_t host_id, HOST& h)
{
    // Emptied link records have ID 0 in the table, so 0 must not be searched for.
    if (host_id == 0)
        return 1;
    int serial = 0;
    {
        // The lock covers the table search alone and is released before the file is read.
        auto lock = lock_mem();
        const Tables& t = tables();
        for (int s = 0; s < t.host_count && serial == 0; ++s) {
            const int idx = t.host_vlink[static_cast<std::size_t>(s)];
            if (idx >= 0 && t.vlink_ids[static_cast<std::size_t>(idx)] == host_id)
                serial = s + 1;
        }
    }
    if (serial == 0)
        return 1;
    return host_read(serial, h);
}

int vlink_index(int32_t host_id)
{
    if (host_id == 0)
        return -1;
    auto lock = lock_mem();
    const Tables& t = tables();
    // A record must have a name as well as the ID to be found. The search starts at 0, so this
    // host's own ID is found too.
    for (int i = 0; i < t.vlink_count; ++i)
        if (t.vlink_ids[static_cast<std::size_t>(i)] == host_id && t.vlink_names[static_cast<std::size_t>(i)][0] != 0)
            return i;
    return -1;
}

int vlink_find(std::string_view text)
{
    std::string cut(text);
    // Text wider than 35 columns is cut, not refused; what remains must still fit a name field.
    str_cut_width(cut, 35);
    const std::string folded = str_fold(cut);
    if (folded.empty() || folded.size() > find_max_bytes)
        return -1;
    // A leading 0 means an ID: "0123" looks up 123, and "0" finds nothing. "012a" fails without
    // being tried as a name, since velk_host_name_ok allows no name to begin with 0.
    if (folded[0] == '0') {
        int32_t id = 0;
        const auto [end, ec] = std::from_chars(folded.data(), folded.data() + folded.size(), id);
        if (ec != std::errc() || end != folded.data() + folded.size())
            return -1;
        return vlink_index(id);
    }
    return vlink_find_name(folded);
}

int vlink_find_name(std::string_view name)
{
    const std::string folded = str_fold(name);
    if (folded.empty())
        return -1;
    auto lock = lock_mem();
    const Tables& t = tables();
    for (int i = 0; i < t.vlink_count; ++i) {
        const auto& n = t.vlink_names[static_cast<std::size_t>(i)];
        // Both a name and an ID are needed, so a slot that only vlink_set_name has filled is not
        // found.
        if (n[0] != 0 && t.vlink_ids[static_cast<std::size_t>(i)] != 0 && str_fold(field_view(n)) == folded)
            return i;
    }
    return -1;
}

int velk_free_vlink_slot()
{
    auto lock = lock_mem();
    const Tables& t = tables();
    // Reuses the lowest emptied record first. Slot 0 belongs to this host and is not offered.
    // Nothing is reserved: the slot stays free until a record with an ID is written to it.
    for (int i = 1; i < t.vlink_count; ++i)
        if (t.vlink_ids[static_cast<std::size_t>(i)] == 0)
            return i;
    // With no emptied record the next index is given, or -1 once the table is full.
    return t.vlink_count < vlink_max ? std::max(t.vlink_count, 1) : -1;
}

int32_t velk_host_id(std::string_view text)
{
    // Accepts a name or an ID with a leading 0, as vlink_find does; 0 means that no such host is
    // known.
    const int i = vlink_find(text);
    if (i < 0)
        return 0;
    auto lock = lock_mem();
    return tables().vlink_ids[static_cast<std::size_t>(i)];
}

const char* vlink_name(int index)
{
    // The name is copied into a buffer of the running task, so it stays valid after the lock is
    // released but is overwritten by that task's next call. An index out of range gives an empty
    // string.
    auto& buf = cur_task->host_buf;
    buf[0] = 0;
    auto lock = lock_mem();
    if (index >= 0 && index < tables().vlink_count)
        field_set(buf.data(), buf.size(), field_view(tables().vlink_names[static_cast<std::size_t>(index)]));
    return buf.data();
}

void vlink_set_name(int index, std::string_view name)
{
    if (index < 0 || index >= vlink_max)
        return;
    auto lock = lock_mem();
    // Changes the table only, not the file, and keeps the known ID. It goes through cache_vlink so
    // that vlink_known stays right.
    VLINK v{};
    field_set(v.name, vlink_name_size, name);
    v.host_id = tables().vlink_ids[static_cast<std::size_t>(index)];
    cache_vlink(index, v);
}

const char* velk_host_name(int32_t host_id)
{
    // An unknown ID gives a null pointer, unlike vlink_name with its empty string. A found name
    // lies in the same task buffer.
    const int i = vlink_index(host_id);
    if (i < 0)
        return nullptr;
    return vlink_name(i);
}

const char* velk_address(std::string_view user, int32_t host_id)
{
    auto& buf = cur_task->mail_addr;
    if (host_id == 0 || host_id == velk_def.velk_id) {
        field_set(buf.data(), buf.size(), user);
    } else if (const char* name = velk_host_name(host_id)) {
        str_printf(buf, "%s@%s", user, name);
    } else if (is_sysop()) {
        str_printf(buf, "%s@0%ld", user, host_id);
    } else {
        str_printf(buf, "%s@???", user);
    }
    return buf.data();
}

bool velk_host_name_ok(std::string_view name)
{
    // The size must leave room for the terminating zero, and a leading 0 is kept for IDs.
    if (name.empty() || name.size() >= vlink_name_size || name[0] == '0')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

std::string vlink_check_remote(const VLINK& v)
{
    const int32_t id = v.host_id;
    // The result is a reason for refusal, or an empty string when the record is acceptable.
    if (id < 1)
        return "illegal host ID";
    if (id == velk_def.velk_id)
        return "this host's own ID";
    const std::string_view name = field_view(v.name);
    if (!velk_host_name_ok(name))
        return "illegal host name";
    const int other = vlink_find_name(name);
    // This host's own name is refused outright. A name found elsewhere is accepted when it carries
    // the same ID, which is a newer record of a host already known.
    if (other == 0 || (other > 0 && velk_host_id(name) != id))
        return "another host's name";
    for (int i = 0; i < vlink_max_links; ++i)
        if (vlink_link(v, i) < 0)
            return "illegal link";
    return {};
}

void velk_make_own_vlink(HOST& scratch, VLINK& v)
{
    // Clearing the record sets index to 0, the own record's place, and leaves the unused link
    // slots at 0, which ends the list.
    std::memset(&v, 0, sizeof v);
    v.host_id = velk_def.velk_id;
    field_set(v.name, vlink_name_size, velk_def.velk_name);
    field_set(v.comment, vlink_comment_size, velk_def.velk_comment);
    field_set(v.program_version, vlink_version_size, version);
    // Reads host.dat record by record through scratch, so the host and ID tables must be filled
    // first.
    own_links(scratch, v);
    v.updated = v.changed = now();
}

int velk_write_own()
{
    HOST scratch;
    VLINK v;
    // Taken before the record is built, so the tables cannot change between collecting the links
    // and writing them.
    auto lock = lock_mem();
    velk_make_own_vlink(scratch, v);
    return vlink_write(v);
}

// ---- Paths -------------------------------------------------------------

std::string_view velk_data_path(std::string_view name) { return make_path(net_dir(), name); }

// Each host's spool file is named by its serial: serial 7 gives snd007.dat in the network
// directory.
std::string_view velk_spool_path(const HOST& h) { return velk_data_path(str_format("snd%03d.dat", int{h.serial})); }

// An empty name selects the shared default file.
std::string_view velk_tmp_path(std::string_view name) { return temp_path(name.empty() ? "k_velk.tmp" : name); }

} // namespace kavo
