// Per-user files: the skip and ignore lists and the signature path.
#include "areas/users/user_files.h"

#include "areas/tree/area_tree.h"
#include "areas/tree/session_services.h"
#include "areas/tree/system_areas.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/paths.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/le_record.h"
#include "platform/dir_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kavo {

namespace {

// Keeps the session user's skip list and ignore list on disk as small binary files, and names
// those files and the signature. Loading empties the list in TASK, reads the file up to the size
// the list can hold and decodes it; saving encodes the entries before the first zero one and
// replaces the file, or removes it when none are left. The load and save functions work on
// cur_task and leave the disk alone for guests. user_files_install must run before
// session_services can reach them.
constexpr std::size_t note_entry = 8;
constexpr std::size_t ignore_entry = 4;

std::string user_dir_file(const char* pattern)
{
    // pattern must take exactly one int. Serial 42 with "nte%05d.dat" gives nte00042.dat.
    const std::string name = str_format(pattern, static_cast<int>(cur_task->user.serial));
    return std::string(make_path(field_view(sysareas[SYS_USER].directory), name));
}

// Guests share one serial: their lists would be every guest's.
bool has_own_files()
{
    // A zero in either level marks a guest. The serial test keeps a session without a user from
    // sharing a file numbered 0.
    const TASK& t = *cur_task;
    return t.login_level != 0 && t.user.level != 0 && t.user.serial > 0;
}

void put_i32(std::vector<uint8_t>& out, int32_t v)
{
    // The offset is computed after the resize, so it points at the four new bytes: a size of 8
    // grows to 12 and the value goes to offset 8.
    out.resize(out.size() + 4);
    put_le(out, out.size() - 4, v);
}

int32_t get_i32(std::span<const uint8_t> in, std::size_t at)
{
    return get_le<int32_t>(in, at);
}

// The whole file; nullopt-like false when missing or unreadable, and
// error 9 when it is longer than limit.
bool read_small(const std::string& path, std::size_t limit, std::vector<uint8_t>& out)
{
    out.clear();
    std::FILE* fp = fopen_read(path);
    if (fp == nullptr)
        return false;
    std::array<uint8_t, 1024> buf{};
    std::size_t got = 0;
    // The limit is tested after each read, so an oversized file stops early instead of filling
    // memory. With a limit of 400, a 3000-byte file has its first 1024 bytes appended, the second
    // block is read and dropped, and the size test below then rejects the file.
    while ((got = std::fread(buf.data(), 1, buf.size(), fp)) > 0 && out.size() <= limit)
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got));
    close_file(fp);
    if (out.size() > limit) {
        error_report(ERR_FILE_SIZE, path);
        out.clear();
        return false;
    }
    return true;
}

// Writes the bytes as the whole file, or removes it when there are none.
void write_small(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // An empty list is stored as no file at all, which the loaders take as an empty list.
    if (bytes.empty()) {
        std::remove(path.c_str());
        return;
    }
    AtomicFileWriter out(path);
    // The tests run left to right, so commit is reached only after the file opened and every byte
    // was written.
    if (!out.ok() || !out.write(bytes.data(), bytes.size()) || !out.commit())
        error_report(ERR_WRITE, path);
}

} // namespace

std::string note_marks_path()
{
    return user_dir_file("nte%05d.dat");
}

std::string ignore_path()
{
    return user_dir_file("ign%05d.dat");
}

std::string sign_path()
{
    return user_dir_file("sign%04d.txt");
}

std::vector<uint8_t> note_marks_encode(std::span<const NoteRef> list)
{
    std::vector<uint8_t> out;
    for (const NoteRef& r : list) {
        // A zero board ends the list, so entries behind a gap are not stored: boards 5, 0, 7 give
        // 8 bytes.
        if (r.board == 0)
            break;
        put_i32(out, r.board);
        put_i32(out, r.note);
    }
    return out;
}

bool note_marks_decode(std::span<const uint8_t> bytes, std::span<NoteRef> list)
{
    // Cleared before the size check, so a refused file leaves an empty list. 24 bytes fill three
    // entries and leave the rest zero; 20 bytes are refused because 4 are left over.
    std::fill(list.begin(), list.end(), NoteRef{});
    if (bytes.size() % note_entry != 0 || bytes.size() / note_entry > list.size())
        return false;
    for (std::size_t i = 0; i < bytes.size() / note_entry; ++i)
        list[i] = NoteRef{get_i32(bytes, i * note_entry), get_i32(bytes, i * note_entry + 4)};
    return true;
}

std::vector<uint8_t> ignore_encode(std::span<const int32_t> list)
{
    std::vector<uint8_t> out;
    for (int32_t s : list) {
        if (s == 0)
            break;
        put_i32(out, s);
    }
    return out;
}

bool ignore_decode(std::span<const uint8_t> bytes, std::span<int32_t> list)
{
    // Cleared first, as in note_marks_decode: 12 bytes fill three serials, 10 bytes are refused.
    std::fill(list.begin(), list.end(), 0);
    if (bytes.size() % ignore_entry != 0 || bytes.size() / ignore_entry > list.size())
        return false;
    for (std::size_t i = 0; i < bytes.size() / ignore_entry; ++i)
        list[i] = get_i32(bytes, i * ignore_entry);
    return true;
}

void note_marks_load()
{
    TASK& t = *cur_task;
    // The clear comes before the guest test, so a guest or a failed read ends with an empty list,
    // not with entries already in TASK.
    t.seen_notes.fill(NoteRef{});
    if (!has_own_files())
        return;
    const std::string path = note_marks_path();
    std::vector<uint8_t> bytes;
    // read_small has already reported a file that is too long. What the decoder can still refuse
    // here is a size that is not a multiple of the entry size.
    if (read_small(path, t.seen_notes.size() * note_entry, bytes) && !note_marks_decode(bytes, t.seen_notes))
        error_report(ERR_FILE_SIZE, path);
}

void note_marks_save()
{
    if (has_own_files())
        write_small(note_marks_path(), note_marks_encode(cur_task->seen_notes));
}

void ignore_load()
{
    TASK& t = *cur_task;
    t.ignore_list.fill(0);
    if (!has_own_files())
        return;
    const std::string path = ignore_path();
    std::vector<uint8_t> bytes;
    if (read_small(path, t.ignore_list.size() * ignore_entry, bytes) && !ignore_decode(bytes, t.ignore_list))
        error_report(ERR_FILE_SIZE, path);
}

void ignore_save()
{
    if (has_own_files())
        write_small(ignore_path(), ignore_encode(cur_task->ignore_list));
}

void user_files_install()
{
    session_services.note_marks_load = note_marks_load;
    session_services.note_marks_save = note_marks_save;
    session_services.ignore_load = ignore_load;
    session_services.ignore_save = ignore_save;
}

} // namespace kavo
