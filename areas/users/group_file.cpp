// group.dat and the group caches: the record codec, the start-up load, reads
// of one record and whole-file writes, lookups by name and the member list.
#include "areas/users/group_file.h"

#include "areas/tree/area_record.h"
#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "platform/console.h"
#include "platform/dir_list.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace kavo {

// Keeps the group records of group.dat on disk and their names and flags in memory, with group n
// in record and cache slot n - 1. group_load must come first, since it sets the area whose
// directory locates the file, and it fills the caches and the area's range. group_get reads and
// checks one record from disk, group_put rewrites the file and then refreshes one slot, and the
// name lookups use the caches alone. The member functions change only the record passed to them,
// so the caller stores the result with group_put.
std::array<std::array<char, 10>, group_max> group_names{};
std::array<uint8_t, group_max> group_flags{};
std::array<bool, group_max> group_damaged{};
int group_count = 0;

namespace {

BDATA* the_group_area = nullptr;

template <std::size_t N>
bool terminated(const char (&field)[N])
{
    // The search is bounded by the field size, so a field without an end is noticed instead of
    // being read past.
    return std::memchr(field, '\0', N) != nullptr;
}

std::string path_copy()
{
    return std::string(group_file());
}

// The whole records of the file (missing file: none). 0, ERR_READ_OPEN when
// the file is there but cannot be read, ERR_FILE_SIZE when it is there but
// empty or ends inside a record.
int read_all(const std::string& path, std::vector<uint8_t>& out)
{
    out.clear();
    if (!path_exists(path))
        return 0;
    std::FILE* fp = fopen_retry(path, "rb");
    if (fp == nullptr)
        return ERR_READ_OPEN;
    std::array<uint8_t, group_size> buf{};
    int rc = 0;
    for (int n = 0; n < group_max; ++n) {
        const std::size_t got = std::fread(buf.data(), 1, buf.size(), fp);
        // A short read is the normal end only when it gives 0 bytes after at least one record. Two
        // and a half records leave two in out and return ERR_FILE_SIZE; a file of 0 bytes returns
        // the same with out empty.
        if (got != buf.size()) {
            if (std::ferror(fp) != 0)
                rc = ERR_READ_OPEN;
            else if (got != 0 || n == 0)
                rc = ERR_FILE_SIZE;
            break;
        }
        out.insert(out.end(), buf.begin(), buf.end());
    }
    close_file(fp);
    return rc;
}

void cache_store(int n, const USERGROUP& g)
{
    const auto i = static_cast<std::size_t>(n - 1);
    const bool live = g.deleted == 0;
    // A deleted group gets an empty name, which is how group_find knows to pass over it, and flag
    // 0.
    field_set(group_names[i], live ? field_view(g.name) : std::string_view(""));
    group_flags[i] = live ? static_cast<uint8_t>(g.flag) : 0;
    group_damaged[i] = false;
}

int area_end()
{
    if (the_group_area == nullptr)
        return group_max;
    // The clamp keeps the scan in group_find inside the cache arrays whatever the area's end says;
    // with no area set, the whole cache is scanned.
    return std::clamp<int>(the_group_area->end, 0, group_max);
}

} // namespace

void group_encode(const USERGROUP& g, std::span<uint8_t, group_size> out)
{
    // The record is stored as its bytes in memory, so moving, adding or resizing a field of
    // USERGROUP changes the file format.
    std::memcpy(out.data(), &g, group_size);
}

void group_decode(std::span<const uint8_t, group_size> in, USERGROUP& g)
{
    std::memcpy(&g, in.data(), group_size);
}

// Empty text means the record is usable. The texts must be terminated even in a deleted record,
// but its flag, level and members are not looked at.
std::string group_problem(const USERGROUP& g)
{
    if (g.deleted != 0 && g.deleted != 1)
        return str_format("deleted mark %d", g.deleted);
    if (!terminated(g.name) || !terminated(g.header) || !terminated(g.comment))
        return "a text without its end";
    if (g.deleted != 0)
        return {};
    if (g.flag < GROUP_OPEN || g.flag > GROUP_HIDDEN)
        return str_format("flag %d", g.flag);
    if (g.level < 0 || g.level > 9)
        return str_format("level %d", g.level);
    for (int i = 0; i < group_member_max; ++i)
        if (g.members[i] < 0)
            return str_format("member %d", g.members[i]);
    return {};
}

std::string_view group_file()
{
    const std::string dir = the_group_area ? std::string(field_view(the_group_area->directory)) : std::string();
    return make_path(dir, "group.dat");
}

BDATA* group_area()
{
    return the_group_area;
}

void group_reset()
{
    group_names = {};
    group_flags = {};
    group_damaged = {};
    group_count = 0;
    the_group_area = nullptr;
}

int group_load(BDATA* area)
{
    group_reset();
    // Set after group_reset, which clears it, and before path_copy, which takes the directory from
    // it.
    the_group_area = area;
    const std::string path = path_copy();
    std::vector<uint8_t> data;
    if (const int rc = read_all(path, data); rc != 0)
        return rc;
    const int n = static_cast<int>(data.size() / group_size);
    for (int i = 1; i <= n; ++i) {
        USERGROUP g{};
        group_decode(std::span<const uint8_t, group_size>(data.data() + (i - 1) * group_size, group_size), g);
        if (const std::string problem = group_problem(g); !problem.empty()) {
            const std::string detail = str_format("%s (group %d: %s)", path, i, problem);
            con_printf("\n%s\n", detail);
            error_notice(ERR_FILE_DATA, detail);
            // One bad record does not stop the load: its cached name stays empty, so group_find
            // cannot return it, and a later group_put of that number clears the mark.
            group_damaged[static_cast<std::size_t>(i - 1)] = true;
            continue;
        }
        cache_store(i, g);
        if (g.deleted == 0)
            ++group_count;
    }
    if (area != nullptr) {
        // The range counts records, deleted and damaged ones included: five records give end 5 and
        // next 6, even if group_count is 3.
        area->first_stored = 1;
        area->start = 1;
        area->end = n;
        area->next = n + 1;
    }
    return 0;
}

int group_get(int n, USERGROUP* out)
{
    if (out == nullptr)
        return 1;
    const std::string path = path_copy();
    // Checked before the seek, because n = 0 would ask for a negative offset; group 3 is read from
    // 2 * group_size.
    if (n < 1 || n > group_max) {
        error_report(ERR_READ_OPEN, path);
        return 1;
    }
    std::FILE* fp = fopen_retry(path, "rb");
    if (fp == nullptr) {
        error_report(ERR_READ_OPEN, path);
        return 1;
    }
    std::array<uint8_t, group_size> buf{};
    const bool whole = std::fseek(fp, static_cast<long>(n - 1) * static_cast<long>(group_size), SEEK_SET) == 0 &&
                       std::fread(buf.data(), 1, buf.size(), fp) == buf.size();
    close_file(fp);
    if (!whole) {
        error_report(ERR_READ_OPEN, path);
        return 1;
    }
    USERGROUP g{};
    group_decode(buf, g);
    if (const std::string problem = group_problem(g); !problem.empty()) {
        error_report(ERR_FILE_DATA, str_format("%s (group %d: %s)", path, n, problem));
        return 1;
    }
    // The serial comes from the position, not from the stored field. The caller's record is filled
    // only here, so a failed call leaves it unchanged.
    g.serial = static_cast<int16_t>(n);
    *out = g;
    return 0;
}

int group_put(const USERGROUP* rec)
{
    if (rec == nullptr || rec->serial < 1 || rec->serial > group_max)
        return 1;
    // Held from the read to the cache update, so two calls cannot both start from the same old
    // file and lose one of the changes.
    MemLock mem = lock_mem();
    const std::string path = path_copy();
    std::vector<uint8_t> data;
    // A torn tail gives way; the whole records stay.
    if (read_all(path, data) == ERR_READ_OPEN) {
        error_report(ERR_WRITE_OPEN, path);
        return 1;
    }
    const int n = rec->serial;
    // Fills the gap up to the wanted number with deleted records: with two in the file and serial
    // 5, blanks 3, 4 and 5 are added and the last is overwritten below.
    for (int have = static_cast<int>(data.size() / group_size); have < n; ++have) {
        USERGROUP blank{};
        blank.serial = static_cast<int16_t>(have + 1);
        blank.deleted = 1;
        std::array<uint8_t, group_size> buf{};
        group_encode(blank, buf);
        data.insert(data.end(), buf.begin(), buf.end());
    }
    USERGROUP g = *rec;
    // The clamp works on the copy, so the caller's record keeps its own next even when a different
    // value is stored.
    g.next = static_cast<int16_t>(std::clamp<int>(g.next, 0, group_next_max));
    group_encode(g, std::span<uint8_t, group_size>(data.data() + (n - 1) * group_size, group_size));
    AtomicFileWriter out(path);
    if (!out.ok()) {
        error_report(ERR_WRITE_OPEN, path);
        return 1;
    }
    if (!out.write(data.data(), data.size()) || !out.commit()) {
        error_report(ERR_WRITE, path);
        return 1;
    }
    // Done only after the commit, so a failed write leaves the cache as it was, in step with the
    // old file.
    cache_store(n, g);
    return 0;
}

const char* group_name(int n)
{
    if (n < 1 || n > group_max)
        return "";
    // Points into the cache, so the text changes under the caller when group_put or a reload
    // updates this slot.
    return group_names[static_cast<std::size_t>(n - 1)].data();
}

int group_find(std::string_view text)
{
    std::string key(text.substr(0, sjis_width_fit(text, 19)));
    key = str_fold(key);
    // A cached name has 10 bytes with its end mark, so a key of 10 or more is refused before the
    // scan.
    if (key.empty() || key.size() >= 10)
        return 0;
    for (int n = 1; n <= area_end(); ++n) {
        const std::string_view name = field_view(group_names[static_cast<std::size_t>(n - 1)]);
        // Both sides are folded before comparing, and the lowest number wins when two groups share
        // a name.
        if (!name.empty() && str_fold(name) == key)
            return n;
    }
    return 0;
}

int group_member_count(const USERGROUP& g)
{
    // The first 0 ends the list, so {5, 9, 0, 7} counts as two members and the 7 is not seen; the
    // functions below keep the list without gaps.
    int n = 0;
    while (n < group_member_max && g.members[n] != 0)
        ++n;
    return n;
}

bool group_has_member(const USERGROUP& g, int serial)
{
    for (int i = 0, n = group_member_count(g); i < n; ++i)
        if (g.members[i] == serial)
            return true;
    return false;
}

int group_add_member(USERGROUP* g, int serial)
{
    // Serial 0 is refused because it would read as the end of the list.
    if (g == nullptr || serial <= 0)
        return 1;
    // Adding someone who is already a member succeeds without a second entry, even when the list
    // is full.
    if (group_has_member(*g, serial))
        return 0;
    const int n = group_member_count(*g);
    if (n >= group_member_max)
        return 1;
    g->members[n] = static_cast<int16_t>(serial);
    return 0;
}

int group_del_member(USERGROUP* g, int serial)
{
    if (g == nullptr)
        return 1;
    const int n = group_member_count(*g);
    int at = 0;
    while (at < n && g->members[at] != serial)
        ++at;
    if (at == n)
        return 1;
    // Closes the gap and keeps the order: removing 9 from {5, 9, 12} moves 12 to the second place
    // and clears the third, giving {5, 12, 0}.
    for (; at + 1 < n; ++at)
        g->members[at] = g->members[at + 1];
    g->members[n - 1] = 0;
    return 0;
}

} // namespace kavo
