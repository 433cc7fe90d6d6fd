// user.dat and the user tables: the start-up load (with the root account of
// a new file and the hashing of clear passwords), whole-record reads and
// writes under the data lock, the lookups, and the creation and deletion of
// users.
#include "areas/users/user_file.h"

#include "areas/tree/area_record.h"
#include "areas/users/user_serial_log.h"
#include "areas/users/password.h"
#include "core/base/config.h"
#include "core/base/console_output.h"
#include "core/base/options.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/term/message_text.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "platform/console.h"
#include "platform/file_io.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>

namespace kavo {

// The tables run in parallel and are indexed by slot, the position of the record in user.dat. They
// are sized to user_capacity, so entries from user_slots upwards are spare room for users added
// later.
std::vector<int32_t> user_serials;
std::vector<std::array<char, 10>> user_ids;
std::vector<std::array<char, 18>> user_handles;
std::vector<int8_t> user_levels;
// Slots in listing order. user_sort keeps it a permutation of the slot numbers with the live users
// in front.
std::vector<int32_t> user_order;
// Records the file holds, free and damaged ones included; user_count counts only the live ones,
// and user_capacity is the size of the tables.
int user_slots = 0;
int user_capacity = 0;
int user_count = 0;
// The serial the next new user gets; user_new refuses once it reaches user_serial_limit.
int next_serial = 0;

UserLinks user_links;

namespace {

constexpr int16_t voice_refresh_default = 10; // seconds between reloads of the web chat's log

BDATA* the_user_area = nullptr;
std::string user_directory;

int msg_no(std::string_view key)
{
    return message_index(key);
}

// Start-up may run before a line is current: the paths then go into a
// record of their own.
TASK& path_task()
{
    // Static, because cur_task keeps pointing at it after this call returns.
    static TASK fallback;
    if (cur_task == nullptr)
        cur_task = &fallback;
    return *cur_task;
}

// An owned string, so that it can be compared with and kept in held_file.path after the view from
// user_dat_path is gone.
std::string user_path_copy()
{
    path_task();
    return std::string(user_dat_path());
}

// True for a slot that holds a usable user. Free and damaged slots carry a negative level. The
// bound is user_slots, since the table entries above it have no record in the file.
bool slot_live(int slot)
{
    return slot >= 0 && slot < user_slots && user_levels[static_cast<std::size_t>(slot)] >= 0;
}

// ---- Whole records ------------------------------------------------------

// 0; 1 the record is not whole in the file.
int read_at(std::FILE* fp, int slot, USER& out)
{
    // Used by the start-up load on its own stream. Nothing is reported here: the caller closes the
    // file and decides how to stop.
    std::array<uint8_t, user_size> buf{};
    if (std::fseek(fp, static_cast<long>(slot) * static_cast<long>(user_size), SEEK_SET) != 0)
        return 1;
    if (std::fread(buf.data(), 1, buf.size(), fp) != buf.size())
        return 1;
    user_decode(buf, out);
    return 0;
}

// The serial (and ID, when whole) that a record cut off at the end of the
// file, bytes long, still shows.
void read_cut_record(std::FILE* fp, int slot, long bytes, UserFileSerials& held)
{
    // The buffer starts zeroed, so fields beyond the cut decode from zero bytes and not from
    // leftovers.
    std::array<uint8_t, user_size> buf{};
    const auto n = static_cast<std::size_t>(bytes);
    // Fewer than two bytes cannot hold the 16-bit serial. A file that ends on a record boundary
    // gives bytes = 0 and leaves here with held unchanged.
    if (bytes < 2 || n > buf.size() ||
        std::fseek(fp, static_cast<long>(slot) * static_cast<long>(user_size), SEEK_SET) != 0 ||
        std::fread(buf.data(), 1, n, fp) != n)
        return;
    USER u{};
    user_decode(buf, u);
    held.cut_serial = u.serial;
    // The ID counts only when all its bytes lie before the cut and its last byte is the
    // terminator; otherwise just the serial is noted.
    if (n >= offsetof(USER, id) + sizeof u.id && u.id[sizeof u.id - 1] == '\0')
        held.cut_id = std::string(field_view(u.id));
}

// 0; 1 the write failed.
int write_at(std::FILE* fp, int slot, const USER& u)
{
    std::array<uint8_t, user_size> buf{};
    user_encode(u, buf);
    if (std::fseek(fp, static_cast<long>(slot) * static_cast<long>(user_size), SEEK_SET) != 0)
        return 1;
    if (std::fwrite(buf.data(), 1, buf.size(), fp) != buf.size())
        return 1;
    // The flush brings a failed write to light here, while the caller can still act on it, and not
    // at the close.
    return std::fflush(fp) == 0 ? 0 : 1;
}

// ---- The open user file ---------------------------------------------------

// Once a record was read or written, user.dat stays open for the process:
// opened for writing, it keeps the file's sharing lock, so no other process
// writes it meanwhile, and the lines of this one reach it only under the
// data lock. Records are read and written whole by position. A file that
// was removed or renamed over (a reload) is opened again by its name; the
// load itself lets go of it first.
struct HeldUserFile {
    FileHandle fd;
    std::string path;
};
HeldUserFile held_file;

void user_file_release()
{
    held_file.fd.reset();
    held_file.path.clear();
}

// Under the data lock: the descriptor of user.dat at path; -1 after error
// open_error with the path.
int user_file_fd(const std::string& path, int open_error)
{
    // The open descriptor is reused only while the path is the same and that name still leads to
    // the same file. After a rename over user.dat the old descriptor would go on reading and
    // writing the replaced file.
    if (held_file.fd.ok() && held_file.path == path && fd_is_file_at(held_file.fd.get(), path.c_str()))
        return held_file.fd.get();
    user_file_release();
    const int fd = open_retry(path, O_RDWR);
    if (fd < 0) {
        error_report(open_error, path);
        return -1;
    }
    // held_file owns the descriptor from here on; callers use the returned number but must not
    // close it.
    held_file.fd.reset(fd);
    held_file.path = path;
    return fd;
}

std::int64_t slot_offset(int slot)
{
    // Widened before the multiplication, so the offset is computed in 64 bits.
    return static_cast<std::int64_t>(slot) * static_cast<std::int64_t>(user_size);
}

// Under the data lock: the record of a slot. 0; 1 after error 4 (no file,
// or the record is not whole in it).
int read_slot(int slot, USER& out)
{
    const std::string path = user_path_copy();
    const int fd = user_file_fd(path, ERR_READ_OPEN);
    if (fd < 0)
        return 1;
    // Decoded from a buffer of its own, so out is untouched when the read fails.
    std::array<uint8_t, user_size> buf{};
    if (!fd_read_at(fd, buf.data(), buf.size(), slot_offset(slot))) {
        error_report(ERR_READ_OPEN, path);
        return 1;
    }
    user_decode(buf, out);
    return 0;
}

// Under the data lock: a whole record into its slot in one positioned
// write. 0; 1 after error 5 (no file) or 8 (the write failed).
int write_slot(int slot, const USER& u)
{
    const std::string path = user_path_copy();
    const int fd = user_file_fd(path, ERR_WRITE_OPEN);
    if (fd < 0)
        return 1;
    std::array<uint8_t, user_size> buf{};
    user_encode(u, buf);
    if (!fd_write_at(fd, buf.data(), buf.size(), slot_offset(slot))) {
        error_report(ERR_WRITE, path);
        return 1;
    }
    return 0;
}

// Brings ID, handle and level of a slot in line with a record. A level outside 0 to 9 or an empty
// ID marks the slot free, which is how the level -1 set by user_delete takes a user out of the
// lookups. The serial is not touched; callers set user_serials themselves.
void table_store(int slot, const USER& u)
{
    const auto s = static_cast<std::size_t>(slot);
    field_set(user_ids[s], field_view(u.id));
    field_set(user_handles[s], field_view(u.handle));
    const bool live = u.level >= 0 && u.level <= 9 && u.id[0] != '\0';
    user_levels[s] = live ? static_cast<int8_t>(u.level) : user_level_free;
}

// Sets up empty tables, with each slot free and user_order as the identity 0, 1, 2 and so on. The
// tables are not grown afterwards, so capacity must include the room for new users.
void tables_alloc(int capacity)
{
    const auto n = static_cast<std::size_t>(capacity);
    user_serials.assign(n, 0);
    user_ids.assign(n, {});
    user_handles.assign(n, {});
    user_levels.assign(n, user_level_free);
    user_order.assign(n, 0);
    std::iota(user_order.begin(), user_order.end(), 0);
    user_capacity = capacity;
}

// ---- Console questions of the start-up load ----------------------------

int console_secret(std::string_view prompt, std::string& out)
{
    con_puts(prompt);
    out.clear();
    for (;;) {
        const int k = console_read_key(-1);
        if (k == console_eof) {
            con_puts("\n");
            return 1;
        }
        if (k == console_none)
            continue;
        if (k == '\r' || k == '\n') {
            con_puts("\n");
            return 0;
        }
        // Backspace and Delete both take back one character; terminals differ in which of them the
        // key sends.
        if (k == 8 || k == 0x7f) {
            if (!out.empty())
                out.pop_back();
        } else if (k == 3) {
            con_puts("\n");
            // The bound of 64 is well above the longest password allowed, so an overlong entry
            // reaches password_text_ok and is refused there instead of being quietly shortened.
            return 1;
        } else if (k >= 0x20 && k < 0x7f && out.size() < 64) {
            out.push_back(static_cast<char>(k));
        }
    }
}

// 0 means yes. The hook in user_console goes before the plain console question when it is set.
int ask_yn(std::string_view question)
{
    return user_console.ask_yn ? user_console.ask_yn(question) : con_ask_yn(question);
}

// Accepts 1 to password_max bytes of visible ASCII. The comparison with 0x20 is strict, so a blank
// is refused as well as control characters and bytes from 0x7f up.
bool password_text_ok(std::string_view pw)
{
    if (pw.empty() || pw.size() > password_max)
        return false;
    return std::all_of(pw.begin(), pw.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b > 0x20 && b < 0x7f;
    });
}

// The root record of a new file or of a reset slot 0.
int make_root(USER& u, bool fresh)
{
    // The password is asked for first, so an abandoned question returns 1 with u unchanged.
    std::string pw;
    if (root_password(pw) != 0)
        return 1;
    // With fresh false, the reset of slot 0, the record keeps its serial, handle and settings;
    // only ID, level and password are replaced.
    if (fresh) {
        user_clear(&u);
        u.serial = 1;
        // The handle of the first sysop: "QUAVE" in full-width letters.
        field_set(u.handle, "\x82\x70\x82\x74\x82\x60\x82\x75\x82\x64");
    }
    field_set(u.id, "root");
    u.level = 9;
    if (password_set(u, pw) != 0)
        return 1;
    return 0;
}

[[noreturn]] void load_fatal(int code, const std::string& detail)
{
    fatal_error(code, detail);
}

// Records a damaged slot by path and number. The load goes on, and the record itself stays in the
// file as it is.
void note_damage(const std::string& path, int slot, std::string_view what)
{
    repair_notice(str_format("%s (record %d: %s)", path, slot, what));
}

// The guest account of a new file: level 0 and no password, so "guest"
// at the login prompt enters at once; the terminal settings are those a
// first caller most likely has.
USER make_guest()
{
    // Serial 2 follows the 1 that make_root gives, and create_user_file writes the guest second,
    // so it lands in slot 1.
    USER u{};
    user_clear(&u);
    u.serial = 2;
    field_set(u.id, "guest");
    u.level = 0;
    u.width = 80;
    u.lines = 24;
    u.more = 1;
    return u;
}

// The missing file: after the sysop agrees, a file with the root account
// and the guest account.
void create_user_file(const std::string& path)
{
    // Any answer but yes ends the program, as does a root password that was not given. Both come
    // before the file is begun, so nothing is left behind.
    if (ask_yn("\nNo user file. Do you want to make a new one") != 0)
        load_fatal(ERR_READ_OPEN, path);
    USER root{};
    if (make_root(root, true) != 0)
        load_fatal(ERR_READ_OPEN, path);
    // Made aside and put in place whole: a crash never leaves an empty file.
    AtomicFileWriter out(path);
    if (!out.ok())
        load_fatal(ERR_CREATE_OPEN, path);
    error_notice(ERR_NOTICE, "USER.DAT created");
    std::array<uint8_t, user_size> buf{};
    std::array<uint8_t, user_size> guest{};
    user_encode(root, buf);
    user_encode(make_guest(), guest);
    // The commit comes last and is reached only when both writes went through; a failed write
    // leaves the file name without a new file.
    if (!out.write(buf.data(), buf.size()) || !out.write(guest.data(), guest.size()) || !out.commit())
        load_fatal(ERR_WRITE, path);
}

// Thread-local holds of sys_mutex from user_lock_online.
thread_local std::vector<SysLock> online_holds;

// The first line in use that holds this serial, or null. The caller must hold sys_mutex, and the
// pointer is good only as long as that hold lasts.
TASK* online_line(int serial)
{
    // Serial 0 would match a line whose user record is still blank.
    if (serial <= 0)
        return nullptr;
    for (int i = 0; i < ntasks && i < max_lines; ++i) {
        TASK* t = tasks[static_cast<std::size_t>(i)];
        if (t != nullptr && t->in_use && t->user.serial == serial)
            return t;
    }
    return nullptr;
}

// Copies rec into every line in use that holds its user (not into rec
// itself). Under sys_mutex.
void copy_online(const USER& rec)
{
    if (rec.serial <= 0)
        return;
    SysLock sys = lock_sys();
    for (int i = 0; i < ntasks && i < max_lines; ++i) {
        TASK* t = tasks[static_cast<std::size_t>(i)];
        // The address test skips the record that rec itself refers to, when the caller passes a
        // line's own user.
        if (t != nullptr && t->in_use && t->user.serial == rec.serial && &t->user != &rec)
            t->user = rec;
    }
}

// Makes a search key: cut to max_bytes without splitting a two-byte character, then cut to
// columns, then folded, so that spellings differing only in what str_fold levels out compare
// equal.
std::string folded_cut(std::string_view text, std::size_t max_bytes, int columns)
{
    std::string s(text.substr(0, sjis_fit(text, max_bytes)));
    str_cut_width(s, columns);
    return str_fold(s);
}

// Drops blanks and control characters anywhere in the text. Working byte by byte is fine for
// Shift-JIS, whose second bytes start at 0x40; the full-width space is therefore kept.
std::string strip_blanks(std::string_view s)
{
    std::string out;
    for (char c : s)
        if (static_cast<unsigned char>(c) > 0x20)
            out.push_back(c);
    return out;
}

// Compares without regard to ASCII case. The answer is in cmp, negative, 0 or positive; the return
// value is true in each case. "Bob" against "bobby": the first three letters agree, 3 is less than
// 5, so cmp is -1.
bool ascii_ieq_less(std::string_view a, std::string_view b, int& cmp)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        int x = static_cast<unsigned char>(a[i]);
        int y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z')
            y += 'a' - 'A';
        if (x != y) {
            cmp = x - y;
            return true;
        }
    }
    cmp = a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    return true;
}

// The rule used when no id_chars_ok hook is set. An empty ID passes, as there is no character to
// object to.
bool id_chars_default(std::string_view id)
{
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.';
    });
}

// Whether a generated ID may be used. The id_is_free hook decides alone when set; otherwise
// neither a user nor a group may bear the name, since both share one set of names.
bool id_free(std::string_view id)
{
    if (user_links.id_is_free)
        return user_links.id_is_free(id) != 0;
    if (user_find_id(id) != 0)
        return false;
    return !(user_links.group_find && user_links.group_find(id) != 0);
}

} // namespace

UserConsole user_console;

// ---- Root password --------------------------------------------------------

int root_password(std::string& out)
{
    // A valid password in the environment is taken without a question, which allows an unattended
    // start. An unusable one is reported and the console is asked instead.
    if (const char* env = std::getenv("KAVOBBS_ROOT_PASSWORD"); env != nullptr) {
        if (password_text_ok(env)) {
            out = env;
            return 0;
        }
        con_puts("\nKAVOBBS_ROOT_PASSWORD must hold 1 to 9 printable characters.\n");
    }
    auto read = user_console.read_secret ? user_console.read_secret : console_secret;
    // An unacceptable password and a failed repetition each use up one of the three tries. An
    // aborted entry ends the questions at once with 1.
    for (int tries = 0; tries < 3; ++tries) {
        std::string a, b;
        if (read("Password for root: ", a) != 0)
            return 1;
        if (!password_text_ok(a)) {
            con_puts("1 to 9 printable characters, please.\n");
            continue;
        }
        if (read("Again: ", b) != 0)
            return 1;
        if (a == b) {
            out = a;
            return 0;
        }
        con_puts("The two passwords differ.\n");
    }
    return 1;
}

// ---- Start-up -------------------------------------------------------------

void user_init(BDATA* area)
{
    the_user_area = area;
    const std::string dir = area ? std::string(field_view(area->directory)) : std::string();
    path_task();
    // Sign files are brought to the extension .txt, the one user_delete removes them by.
    rename_ext(dir, "sign*.*", ".txt");
    user_load(dir);
}

BDATA* user_area()
{
    return the_user_area;
}

int user_load(std::string_view dir)
{
    // Must come before the open below: a descriptor still held from earlier use keeps the file's
    // sharing lock.
    user_file_release();
    user_directory = std::string(dir);
    const std::string path = user_path_copy();

    // This mode opens only an existing file and does not empty it, so a failure leaves the old
    // contents alone.
    std::FILE* fp = fopen_retry(path, "r+b");
    const bool had_file = fp != nullptr;
    if (fp == nullptr) {
        // A file that can be read but not written must not be taken for a missing one, or the
        // sysop would be offered a new file in place of the existing users.
        if (std::FILE* probe = fopen_read(path); probe != nullptr) {
            close_file(probe);
            load_fatal(ERR_WRITE_OPEN, path); // there, but not writable
        }
        create_user_file(path);
        fp = fopen_retry(path, "r+b");
        if (fp == nullptr)
            load_fatal(ERR_READ_OPEN, path);
    }
    long length = 0;
    if (std::fseek(fp, 0, SEEK_END) != 0 || (length = std::ftell(fp)) < 0) {
        close_file(fp);
        load_fatal(ERR_READ, path);
    }
    // Rounded down: the bytes of a record cut off at the end are not counted here. They are
    // reported below and looked at by read_cut_record.
    const long records = length / static_cast<long>(user_size);
    // Checked before the tables are allocated, so a file of absurd length cannot demand memory for
    // them; it also keeps the narrowing of records to int harmless.
    if (records > user_serial_limit * 20L) {
        close_file(fp);
        load_fatal(ERR_FILE_SIZE, path);
    }
    if (records == 0) {
        // Not a single user, root included, could log in: the file was cut.
        close_file(fp);
        load_fatal(ERR_FILE_SIZE, str_format("%s (%ld bytes: no whole user record)", path, length));
    }
    // The margin is the number of slots that user_new can append until the next load. A newly made
    // file holds two records, which fit within the margin itself.
    tables_alloc(had_file ? static_cast<int>(records) + user_slot_margin : user_slot_margin);
    con_putc('.');
    if (length % static_cast<long>(user_size) != 0) {
        const std::string detail = str_format("%s (%d bytes after the last whole record ignored)", path,
                                              static_cast<int>(length % static_cast<long>(user_size)));
        con_printf("\n%s\n", detail);
        error_notice(ERR_FILE_SIZE, detail);
    }

    user_slots = static_cast<int>(records);
    user_count = 0;
    UserFileSerials held;
    // Marks the serials already held by a live user, to catch a second record with the same one.
    std::vector<bool> seen(user_serial_limit, false);
    for (int i = 0; i < user_slots; ++i) {
        USER u{};
        if (read_at(fp, i, u) != 0) {
            close_file(fp);
            load_fatal(ERR_READ, path);
        }
        // A record of another version stops the start-up before its fields are interpreted or
        // written back.
        if (u.version != user_version) {
            close_file(fp);
            load_fatal(ERR_VERSION, path);
        }
        bool dirty = false;
        // Only slot 0 can be reset, only with the reset_root option, and only after the sysop says
        // yes.
        if (i == 0 && reset_root &&
            ask_yn("Do you want to change user No.0's ID and password to \"root\"") == 0) {
            if (make_root(u, false) != 0) {
                close_file(fp);
                load_fatal(ERR_READ_OPEN, path);
            }
            dirty = true;
        }
        // A password still in clear text is hashed in the file during the load. The dirty flag
        // makes the changed record go back once, after the possible root reset.
        if (password_is_set(u) && !password_is_hashed(u)) {
            if (password_seal(u) != 0) {
                close_file(fp);
                load_fatal(ERR_INTERNAL, path);
            }
            dirty = true;
        }
        if (dirty && write_at(fp, i, u) != 0) {
            close_file(fp);
            load_fatal(ERR_WRITE, path);
        }
        const auto s = static_cast<std::size_t>(i);
        // Stored for free and damaged slots too; user_slot rejects those by their level.
        user_serials[s] = u.serial;
        table_store(i, u);
        // Collects the serials of deleted and damaged records as well as live ones, so that
        // serial_log_reconcile knows of them when it picks the next serial. For a serial that
        // occurs twice the first record counts. An ID without terminator is noted as empty.
        if (u.serial > 0 && u.serial < user_serial_limit && !held.records.contains(u.serial)) {
            const bool id_whole = u.id[sizeof u.id - 1] == '\0';
            held.records[u.serial] = id_whole ? std::string(field_view(u.id)) : std::string();
        }
        // table_store has marked this slot free because its level is above 9. It is set to damaged
        // instead, or user_new would take the slot and overwrite the record.
        if (u.level > 9) {
            note_damage(path, i, str_format("level %d", u.level));
            user_levels[s] = user_level_damaged;
        } else if (user_levels[s] >= 0) {
            // This range test must come before the look into seen, which has user_serial_limit
            // entries and would be indexed out of bounds by a bad serial.
            if (u.serial <= 0 || u.serial >= user_serial_limit) {
                note_damage(path, i, str_format("serial %d", u.serial));
                user_levels[s] = user_level_damaged;
            } else if (seen[static_cast<std::size_t>(u.serial)]) {
                // The first live record keeps the serial and the later one is shut out, so a
                // serial leads to one user only.
                note_damage(path, i, str_format("serial %d given twice", u.serial));
                user_levels[s] = user_level_damaged;
            } else if (u.id[sizeof u.id - 1] != '\0') {
                note_damage(path, i, "ID not terminated");
                user_levels[s] = user_level_damaged;
            } else {
                seen[static_cast<std::size_t>(u.serial)] = true;
                ++user_count;
            }
        }
    }
    // user_slots is the number of whole records and so also the index at which the cut one starts.
    read_cut_record(fp, user_slots, length % static_cast<long>(user_size), held);
    close_file(fp);
    // Needs the full set of serials found above; the mail hooks are passed along so that serials
    // known to the mail count too.
    next_serial = serial_log_reconcile(user_directory, held,
                                       {user_serial_limit, user_links.mail_highest_serial, user_links.mail_set_aside});
    user_sort();
    return 0;
}

// Takes the module back to its state before user_init, the open user.dat included. user_links and
// user_console keep their hooks.
void user_tables_reset()
{
    user_serials.clear();
    user_ids.clear();
    user_handles.clear();
    user_levels.clear();
    user_order.clear();
    user_slots = user_capacity = user_count = next_serial = 0;
    the_user_area = nullptr;
    user_directory.clear();
    user_file_release();
}

std::string_view user_dat_path()
{
    path_task();
    return make_path(user_directory, "user.dat");
}

// Defaults for a new user. Serial and ID stay empty, and the caller must fill both: without an ID
// table_store treats the slot as free, and without a serial user_slot does not find it.
void user_clear(USER* u)
{
    if (u == nullptr)
        return;
    *u = USER{};
    u->level = 1;
    u->mail_first = 1;
    u->mail_next = 1;
    u->ish_mode = static_cast<uint8_t>(sys_def.def_ishmode);
    u->erase_page = static_cast<uint8_t>(sys_def.def_clear);
    u->help_mode = static_cast<uint8_t>(sys_def.def_help);
    u->registered = now();
    u->voice_echo = 1;
    u->voice_refresh = voice_refresh_default; // a web chat shows the others' lines without a post
    u->version = user_version;
}

// ---- Table lookups ------------------------------------------------------

int user_slot(int serial)
{
    // Free slots carry serial 0, so 0 must not be searched for.
    if (serial <= 0)
        return -1;
    for (int i = 0; i < user_slots && i < user_capacity; ++i)
        if (user_serials[static_cast<std::size_t>(i)] == serial)
            return slot_live(i) ? i : -1;
    return -1;
}

int user_print_name(int slot)
{
    return term_printf("%-10s(%s)\n", std::string(user_id_at(slot)), std::string(user_handle_at(slot)));
}

// The text lies in a buffer of the current line and is overwritten by the next call, so copy it to
// keep it. ID and handle have separate buffers, so one of each can be used in the same statement.
// A slot out of range gives an empty string, not null.
const char* user_id_at(int slot)
{
    TASK& t = path_task();
    field_set(t.id_buf, slot >= 0 && slot < user_capacity ? field_view(user_ids[static_cast<std::size_t>(slot)])
                                                            : std::string_view(""));
    return t.id_buf.data();
}

const char* user_handle_at(int slot)
{
    TASK& t = path_task();
    field_set(t.handle_buf, slot >= 0 && slot < user_capacity
                                ? field_view(user_handles[static_cast<std::size_t>(slot)])
                                : std::string_view(""));
    return t.handle_buf.data();
}

// Changes the table only; the record in user.dat stays as it is until user_put.
void user_set_id_at(int slot, std::string_view id)
{
    if (slot >= 0 && slot < user_capacity)
        field_set(user_ids[static_cast<std::size_t>(slot)], id);
}

void user_set_handle_at(int slot, std::string_view handle)
{
    if (slot >= 0 && slot < user_capacity)
        field_set(user_handles[static_cast<std::size_t>(slot)], handle);
}

// An unknown or deleted serial gives slot -1 and so an empty string.
const char* user_id_of(int serial)
{
    return user_id_at(user_slot(serial));
}

const char* user_handle_of(int serial)
{
    return user_handle_at(user_slot(serial));
}

int user_find_id(std::string_view text)
{
    // Cut at 19 bytes although an ID has at most 9: a longer text stays too long and is refused
    // below. Cut at 9, a 12-letter text could match a user whose ID is its beginning.
    const std::string key = folded_cut(text, 19, 19);
    if (key.empty() || key.size() >= 10)
        return 0;
    for (int i = 0; i < user_slots && i < user_capacity; ++i) {
        if (!slot_live(i))
            continue;
        if (str_fold(field_view(user_ids[static_cast<std::size_t>(i)])) == key)
            return user_serials[static_cast<std::size_t>(i)];
    }
    return 0;
}

int user_find_handle(std::string_view text)
{
    const std::string key = folded_cut(text, 35, 35);
    if (key.empty() || key.size() >= 18)
        return 0;
    // First pass: the whole handle must match. The loop stops at the second hit, since a name
    // borne by two users settles nothing.
    int found = 0, hits = 0;
    for (int i = 0; i < user_slots && i < user_capacity && hits < 2; ++i) {
        if (slot_live(i) && str_fold(field_view(user_handles[static_cast<std::size_t>(i)])) == key) {
            found = user_serials[static_cast<std::size_t>(i)];
            ++hits;
        }
    }
    if (hits == 1)
        return found;
    // Second pass: the text may occur anywhere in the handle, but in one live user's only. A
    // second hit returns 0, so the caller never gets an arbitrary choice among several.
    found = hits = 0;
    for (int i = 0; i < user_slots && i < user_capacity; ++i) {
        if (!slot_live(i))
            continue;
        const std::string h = str_fold(field_view(user_handles[static_cast<std::size_t>(i)]));
        if (sjis_strstr(h, key) != std::string_view::npos) {
            if (++hits > 1)
                return 0;
            found = user_serials[static_cast<std::size_t>(i)];
        }
    }
    return found;
}

// Returns one match per call, in user_order, and 0 at the end. Start with cursor 0 and pass the
// same buffer and cursor again: the first call folds the text and strips it of blanks in place,
// and later calls use that prepared key.
int user_search_handle(std::span<char> text, int& cursor)
{
    if (text.empty())
        return 0;
    if (cursor <= 0) {
        cursor = 0;
        text[text.size() - 1] = '\0';
        str_fold_buffer(text);
        const std::string stripped = strip_blanks(text.data());
        // The stripped text is never longer than what it was made from, so it fits with its
        // terminator.
        std::memcpy(text.data(), stripped.c_str(), stripped.size() + 1);
    }
    const std::string_view key = field_view(text.data(), text.size());
    // user_sort puts the live users first, so the first user_count entries of the order cover
    // them.
    for (; cursor < user_count && cursor < user_capacity; ++cursor) {
        const int slot = user_order[static_cast<std::size_t>(cursor)];
        if (!slot_live(slot))
            continue;
        const std::string h = strip_blanks(str_fold(field_view(user_handles[static_cast<std::size_t>(slot)])));
        if (sjis_strstr(h, key) != std::string_view::npos) {
            // Moved on before returning, or the next call would find the same user again.
            ++cursor;
            return user_serials[static_cast<std::size_t>(slot)];
        }
    }
    return 0;
}

// An ID goes before a handle. Only when neither names a single user are candidates collected, and
// named stays false even if just one turns up.
UserLookup user_lookup(std::string_view text)
{
    UserLookup found;
    int s = user_find_id(text);
    if (s == 0)
        s = user_find_handle(text);
    if (s != 0) {
        found.named = true;
        found.serials.push_back(s);
        return found;
    }
    std::array<char, 512> key{};
    sjis_strncpy(key, text);
    int cursor = 0;
    while (const int c = user_search_handle(key, cursor))
        found.serials.push_back(c);
    return found;
}

// Returns 1 when nothing matches, text is null or the output of the list was stopped. Returns 0
// with a serial for a named user or a single candidate, and 0 with serial 0 when several were
// listed and the caller must ask again.
int user_resolve(const char* text, int* serial)
{
    int dummy = 0;
    int& out = serial ? *serial : dummy;
    out = 0;
    if (text == nullptr)
        return 1;
    const UserLookup found = user_lookup(text);
    if (found.named) {
        out = found.serials.front();
        term_printf("%-10s(%s)\n", user_id_of(out), user_handle_of(out));
        return 0;
    }
    for (const int c : found.serials)
        if (term_printf("? %-10s(%s)\n", user_id_of(c), user_handle_of(c)) != 0)
            return 1;
    if (found.serials.empty())
        return 1;
    if (found.serials.size() == 1)
        out = found.serials.front();
    return 0;
}

int input_user(const char* text, const char* prompt)
{
    int serial = 0;
    const int r = user_resolve(text, &serial);
    if (text != nullptr && r == 1) {
        put_msg(msg_no("user_nosuch"));
        return 0;
    }
    // Entered with no text given or after an ambiguous one. Each ambiguous answer lists its
    // candidates and asks once more; an empty answer or one without a match gives up with 0.
    while (serial == 0) {
        std::array<char, 512> answer{};
        if (term_gets(prompt ? prompt : "", answer) != 0 || answer[0] == '\0')
            return 0;
        if (user_resolve(answer.data(), &serial) == 1) {
            put_msg(msg_no("user_nosuch"));
            return 0;
        }
    }
    return serial;
}

// ---- Records ----------------------------------------------------------------

int user_get(int serial, USER* out)
{
    if (out == nullptr)
        return 1;
    const int slot = user_slot(serial);
    if (slot < 0)
        return 1;
    TASK& t = path_task();
    // The calling line's own record is preferred to the file, because it can hold changes of this
    // session that are not stored yet.
    if (t.user.serial == serial) {
        if (out != &t.user)
            *out = t.user;
        return 0;
    }
    return user_get_stored(serial, out);
}

int user_get_stored(int serial, USER* out)
{
    // Always reads the file, even for a user who is on line. out is written only after the read
    // succeeded.
    const int slot = user_slot(serial);
    if (out == nullptr || slot < 0)
        return 1;
    MemLock mem = lock_mem();
    USER u{};
    if (read_slot(slot, u) != 0)
        return 1;
    u.serial = static_cast<int16_t>(serial);
    *out = u;
    return 0;
}

int user_put(USER* rec)
{
    if (rec == nullptr)
        return 1;
    MemLock mem = lock_mem();
    // Comes before the copies and the write, so a clear password in rec is hashed before it
    // reaches another line or the file.
    if (password_seal(*rec) != 0) {
        error_notice(ERR_INTERNAL, "password hash");
        return 1;
    }
    copy_online(*rec);
    const int slot = user_slot(rec->serial);
    if (slot < 0)
        return 1;
    if (write_slot(slot, *rec) != 0)
        return 1;
    // Only after the record is in the file, so a failed write leaves ID, handle and level in the
    // tables as they were.
    table_store(slot, *rec);
    TASK& t = path_task();
    // copy_online reaches only lines marked in use; this also covers the calling line when it is
    // not, as at the start or end of a session.
    if (t.user.serial == rec->serial && &t.user != rec)
        t.user = *rec;
    // Kept apart from user.level: is_sysop and is_guest go by login_level, so a changed level
    // takes effect for the running session.
    if (t.login_serial == rec->serial)
        t.login_level = rec->level;
    return 0;
}

// The newest copy there is: the calling line's own, else that of another line with this user, else
// the stored record. The data lock is taken before sys_mutex, the same order as in user_put.
int user_get_fresh(int serial, USER* out)
{
    if (out == nullptr)
        return 1;
    MemLock mem = lock_mem();
    USER u{};
    bool have = false;
    {
        SysLock sys = lock_sys();
        // The calling line's own copy first (also while its session ends):
        // with the user on two lines, it holds this session's marks.
        TASK* own = cur_task != nullptr && cur_task->user.serial == serial ? cur_task : nullptr;
        if (TASK* t = own != nullptr ? own : online_line(serial)) {
            u = t->user;
            have = true;
        }
    }
    if (!have && user_get(serial, &u) != 0)
        return 1;
    u.serial = static_cast<int16_t>(serial);
    *out = u;
    return 0;
}

// Read, change and write under one hold of the data lock, so no other line's update falls in
// between. The calls inside take the lock again, which relies on it allowing nested holds. Keep
// change short and do not let it wait for input.
int user_update(int serial, const std::function<void(USER&)>& change)
{
    MemLock mem = lock_mem();
    USER u{};
    if (user_get_fresh(serial, &u) != 0)
        return 1;
    change(u);
    return user_put(&u);
}

// On success sys_mutex stays locked by this thread after the return, until user_unlock_online or
// user_online_release is called on the same thread. On failure nothing stays locked.
int user_lock_online(int serial, USER* out)
{
    SysLock sys = lock_sys();
    TASK* t = online_line(serial);
    if (t == nullptr || out == nullptr)
        return 1;
    if (out != &t->user)
        *out = t->user;
    // Moving the lock into the thread's list keeps it from being released at the end of this
    // function.
    online_holds.push_back(std::move(sys));
    return 0;
}

// Writes rec back to the line and drops one hold. The hold goes even when rec is null or the user
// has left, so each successful lock needs exactly one unlock. The result is 0 only if a line took
// the record.
int user_unlock_online(USER* rec)
{
    int result = 1;
    {
        SysLock sys = lock_sys();
        if (rec != nullptr) {
            if (TASK* t = online_line(rec->serial)) {
                if (&t->user != rec)
                    t->user = *rec;
                result = 0;
            }
        }
    }
    if (!online_holds.empty())
        online_holds.pop_back();
    return result;
}

// Drops whatever holds this thread still has, for a session that ends between lock and unlock.
void user_online_release()
{
    online_holds.clear();
}

// Whether the user is on another line: the calling line does not count.
bool user_is_online(int serial)
{
    if (serial <= 0)
        return false;
    SysLock sys = lock_sys();
    for (int i = 0; i < ntasks && i < max_lines; ++i) {
        const TASK* t = tasks[static_cast<std::size_t>(i)];
        if (t != nullptr && t->in_use && t != cur_task && t->user.serial == serial)
            return true;
    }
    return false;
}

// ---- Order ------------------------------------------------------------------

int user_sort_cmp(int a, int b)
{
    // Both arguments index the tables unchecked and must be valid slots.
    const auto sa = static_cast<std::size_t>(a);
    const auto sb = static_cast<std::size_t>(b);
    if (slot_live(a) && slot_live(b)) {
        int cmp = 0;
        ascii_ieq_less(field_view(user_ids[sa]), field_view(user_ids[sb]), cmp);
        return cmp;
    }
    // With at least one slot not live, the higher level goes first. For a of level 3 and b of
    // level -1 the result is -1 - 3 = -4, so the live slot a comes first.
    return user_levels[sb] - user_levels[sa];
}

void user_sort()
{
    const auto n = static_cast<std::size_t>(std::min(user_slots, user_capacity));
    std::vector<int32_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Stable, so slots that compare equal keep their order in the file.
    std::stable_sort(order.begin(), order.end(), [](int32_t a, int32_t b) { return user_sort_cmp(a, b) < 0; });
    std::copy(order.begin(), order.end(), user_order.begin());
    // Entries beyond the used slots point at themselves, which keeps the whole table a
    // permutation.
    for (std::size_t i = n; i < user_order.size(); ++i)
        user_order[i] = static_cast<int32_t>(i);
}

// ---- Creation and deletion --------------------------------------------------

int user_new(const char* group, std::string_view chosen_id)
{
    // The data lock is held to the end, so that slot and serial picked here cannot go to another
    // line. Returns the new serial, or 0 when no user was made.
    MemLock mem = lock_mem();
    const int cantadd = msg_no("user_cantadd");
    if (user_count >= user_capacity || next_serial >= user_serial_limit) {
        put_msg(cantadd);
        return 0;
    }
    // The first free slot is reused, otherwise the record is appended. Damaged slots have a level
    // of their own and are passed over, which leaves their records in place.
    int slot = user_slots;
    for (int i = 0; i < user_slots; ++i) {
        if (user_levels[static_cast<std::size_t>(i)] == user_level_free) {
            slot = i;
            break;
        }
    }
    if (slot >= user_capacity) {
        put_msg(cantadd);
        return 0;
    }
    USER rec{};
    user_clear(&rec);
    int g = 0;
    // A group named by the caller must exist; without one the default group of the definitions is
    // used.
    if (group != nullptr && group[0] != '\0') {
        g = user_links.group_find ? user_links.group_find(group) : 0;
        if (g == 0) {
            put_msg(msg_no("group_nosuch"));
            return 0;
        }
    } else {
        g = user_links.group_find ? user_links.group_find(sys_def.def_group) : 0;
        if (g == 0) {
            put_msg(cantadd);
            return 0;
        }
    }
    NewUserGroup info;
    if (user_links.group_read == nullptr || user_links.group_read(g, info) != 0)
        return 0;
    // A header of "-" means the user chooses the ID, cut here to fit the field with its
    // terminator. For other headers the ID is made from the header and the group's counter.
    if (info.header == "-") {
        // Copied first: an empty view may hold no pointer at all.
        field_set(rec.id, std::string(chosen_id.substr(0, sizeof rec.id - 1)));
    } else {
        bool found = false;
        for (int tries = 0; tries < user_serial_limit && !found; ++tries) {
            // Brings the counter into 0 up to the limit even when it is negative. With a limit of
            // 1000, -5 would give -5 % 1000 = -5, then 995, then 995.
            const int n = static_cast<int>(((info.next % user_serial_limit) + user_serial_limit) % user_serial_limit);
            info.next = static_cast<int16_t>(info.next + 1); // the group keeps it in 16 bits
            // Header "ab" and number 7 give "ab0007". A header too long to leave room for the
            // digits fails the size test on each try, and the user is refused.
            const std::string id = str_format("%s%04d", info.header, n);
            if (id.size() < sizeof rec.id && id_free(id)) {
                field_set(rec.id, id);
                found = true;
            }
        }
        if (!found) {
            put_msg(cantadd);
            return 0;
        }
    }
    const std::string_view id = field_view(rec.id);
    const bool chars_ok = user_links.id_chars_ok ? user_links.id_chars_ok(id) != 0 : id_chars_default(id);
    if (!chars_ok) {
        put_msg(msg_no("name_illegal"));
        return 0;
    }
    // Needed for a chosen ID, which has not been through id_free.
    if (!id.empty() &&
        (user_find_id(id) != 0 || (user_links.group_find && user_links.group_find(id) != 0))) {
        put_msg(msg_no("name_exist"));
        return 0;
    }
    // Noted before anything carries it: a serial is never given twice.
    if (!serial_log_note(user_directory, next_serial, id)) {
        put_msg(cantadd);
        return 0;
    }
    // Hands the advanced counter to the group along with the new member, so the next ID starts
    // after the numbers tried here.
    if (user_links.group_join == nullptr || user_links.group_join(g, next_serial, info.next) != 0) {
        put_msg(cantadd);
        return 0;
    }
    const int serial = next_serial;
    next_serial = serial_log_free_from(serial + 1);
    const auto s = static_cast<std::size_t>(slot);
    // Serial, level and user_slots must be in place before user_put below, which looks for the
    // slot by user_slot and would otherwise find no live user to write.
    user_serials[s] = serial;
    rec.serial = static_cast<int16_t>(serial);
    rec.groups[0] = static_cast<uint8_t>(g);
    rec.level = static_cast<int16_t>(std::clamp(info.level, 0, 9));
    user_levels[s] = static_cast<int8_t>(rec.level);
    // Only an appended record lengthens the file; a reused slot is already counted.
    if (slot == user_slots)
        ++user_slots;
    ++user_count;
    // The serial log hears of the finished user only once the record is stored.
    if (user_put(&rec) == 0)
        serial_log_made(user_directory, serial, id);
    if (user_links.prof_clear)
        user_links.prof_clear(serial);
    if (BDATA* area = the_user_area) {
        area->end = area->next;
        ++area->next;
        if (area->save)
            area->save(area);
    }
    user_sort();
    return serial;
}

void user_delete(USER* rec)
{
    if (rec == nullptr)
        return;
    MemLock mem = lock_mem();
    const int serial = rec->serial;
    if (user_links.mail_remove)
        user_links.mail_remove(serial);
    {
        SavedPath keep;
        const std::string sign(make_path(user_directory, str_format("sign%04d.txt", serial)));
        std::remove(sign.c_str());
    }
    rec->level = -1;
    // Looked up before user_put: with level -1 that call marks the slot free, and user_slot would
    // then return -1. user_put itself still finds the slot, since the table keeps the old level
    // until the record is written.
    const int slot = user_slot(serial);
    user_put(rec);
    // Clearing the serial keeps a later search from stopping at this slot, and the free level lets
    // user_new use it again.
    if (slot >= 0) {
        user_serials[static_cast<std::size_t>(slot)] = 0;
        user_levels[static_cast<std::size_t>(slot)] = user_level_free;
        --user_count;
    }
    // rec keeps its group list through the deletion, so the groups can still be told here.
    for (int i = 0; i < user_max_groups && rec->groups[i] != 0; ++i)
        if (user_links.group_leave)
            user_links.group_leave(rec->groups[i], serial);
    user_sort();
    if (user_links.id_reserve)
        user_links.id_reserve(field_view(rec->id));
}

// ---- Group list -------------------------------------------------------------

void user_group_add(USER* u, int g)
{
    // A group number is stored in one byte, and 0 marks the end of the list, so only 1 to 255 can
    // be added. With all places taken the list stays as it is.
    if (u == nullptr || g <= 0 || g > 255 || user_in_group(u, g))
        return;
    for (auto& slot : u->groups) {
        if (slot == 0) {
            slot = static_cast<uint8_t>(g);
            return;
        }
    }
}

void user_group_remove(USER* u, int g)
{
    if (u == nullptr || g == 0)
        return;
    int i = 0;
    while (i < user_max_groups && u->groups[i] != 0 && u->groups[i] != g)
        ++i;
    if (i == user_max_groups || u->groups[i] == 0)
        return;
    // Later entries move down, because the readers of the list stop at the first 0 and a gap would
    // hide what follows. Removing 5 from 3, 5, 7, 0 gives 3, 7, 0, 0.
    for (; i + 1 < user_max_groups; ++i)
        u->groups[i] = u->groups[i + 1];
    u->groups[user_max_groups - 1] = 0;
}

// Looks only as far as the first 0, which ends the list.
int user_in_group(const USER* u, int g)
{
    if (u == nullptr || g == 0)
        return 0;
    for (int i = 0; i < user_max_groups && u->groups[i] != 0; ++i)
        if (u->groups[i] == g)
            return 1;
    return 0;
}

int is_sysop()
{
    const TASK* t = cur_task;
    // Either the level of the login or that of the current user record is enough. Without a
    // current line the answer is 0.
    return t != nullptr && (t->login_level == 9 || t->user.level == 9) ? 1 : 0;
}

int is_guest()
{
    const TASK* t = cur_task;
    // Goes by the level of the login alone, whatever user record the line holds now.
    return t != nullptr && t->login_level == 0 ? 1 : 0;
}

} // namespace kavo
