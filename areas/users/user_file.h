// The user file user.dat (one 2048-byte USER record per slot, in the user
// area's directory) and the in-memory tables of every slot's serial, ID,
// handle and level with their sorted order. Lookups by serial, ID and handle
// use only the tables; full records are read and written one at a time,
// whole, under the data lock. Also the creation and deletion of users, the
// group list inside a record, and the session's sysop and guest tests.
#pragma once

#include "core/base/user_record.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

struct BDATA;

constexpr int user_serial_limit = 10000; // serials are 1..9999
constexpr int user_slot_margin = 200;    // free table slots past the file's records
constexpr int user_max_groups = 50;

// Table level of a live slot is 0..9; a free or deleted slot has -1; a slot
// whose record is damaged (a level above 9, a serial out of range or given
// twice) has user_level_damaged: it is not live and never reused, so its
// bytes stay for the sysop to look at.
constexpr int8_t user_level_free = -1;
constexpr int8_t user_level_damaged = -2;

// The tables, one entry per slot, sized to user_capacity when loaded.
extern std::vector<int32_t> user_serials;
extern std::vector<std::array<char, 10>> user_ids;
extern std::vector<std::array<char, 18>> user_handles;
extern std::vector<int8_t> user_levels;
// Slot numbers: live slots by ID (ASCII case ignored), then the others by
// level, highest first. The first user_count entries are the live users.
extern std::vector<int32_t> user_order;
extern int user_slots;    // records in user.dat
extern int user_capacity; // table size
extern int user_count;    // live users
extern int next_serial;   // the serial the next new user gets

// What creation and deletion need from the group, ID, profile and mailbox
// modules; each module fills its entries at start-up. With an entry unset
// the step it stands for is skipped (no group can be found, IDs are checked
// only against live users, nothing is cleared or removed).
struct NewUserGroup {
    std::string header; // prefix of automatic IDs; "-" none
    int32_t next = 0;   // counter of automatic IDs
    int level = 1;      // level of new members
};
struct UserLinks {
    int (*group_find)(std::string_view name) = nullptr;        // group number, 0 none
    int (*group_read)(int group, NewUserGroup& out) = nullptr; // 0, or 1 unreadable
    // Adds serial to the group's members and stores the group with its
    // automatic-ID counter set to next. 0 done; 1 the member list is full
    // (nothing stored).
    int (*group_join)(int group, int serial, int32_t next) = nullptr;
    // Removes serial from the group's members and stores the group.
    int (*group_leave)(int group, int serial) = nullptr;
    int (*id_is_free)(std::string_view id) = nullptr;
    int (*id_chars_ok)(std::string_view id) = nullptr;
    void (*id_reserve)(std::string_view id) = nullptr;
    void (*prof_clear)(int serial) = nullptr;
    void (*mail_remove)(int serial) = nullptr;
    // The highest serial a mail file carries (0 none), and setting the mail
    // files of a serial aside (a user whose record is lost).
    int (*mail_highest_serial)() = nullptr;
    bool (*mail_set_aside)(int serial) = nullptr;
};
extern UserLinks user_links;

// The console questions of the start-up load (replaceable in tests):
// yes/no (0 yes, 1 no, as con_ask_yn) and a password read without echo
// (0 with the text, 1 none could be had).
struct UserConsole {
    int (*ask_yn)(std::string_view question) = nullptr;
    int (*read_secret)(std::string_view prompt, std::string& out) = nullptr;
};
extern UserConsole user_console;

// The initial root password: the environment variable KAVOBBS_ROOT_PASSWORD
// when it holds 1 to 9 printable ASCII characters, else asked twice on the
// console. 0 with the password; 1 none could be had.
int root_password(std::string& out);

// Start-up: remembers the user area, renames the "sign*.*" files of its
// directory to ".txt" and loads user.dat (user_load). A load that cannot
// go on ends the host (fatal_error). The user area's command slots belong
// to the user area's own module.
void user_init(BDATA* area);
// The load of user.dat in dir: creates the file with the root account when
// it is missing (after the sysop agrees), hashes clear passwords, checks
// every record, builds the tables and reconciles serials.txt with the
// serials the records (and a record cut off at the end) carry. Fatal errors: 4 the sysop refused or
// no root password, 6 create, 7 read, 8 write, 16 a wrong record version.
int user_load(std::string_view dir);
// The user area given to user_init (nullptr before).
BDATA* user_area();

// Path of user.dat, in TASK.path.
std::string_view user_dat_path();

// A blank record with the defaults of a new user.
void user_clear(USER* u);

// Slot of a live user's serial, -1 none.
int user_slot(int serial);
// Table entries of a slot, copied into TASK.id_buf / TASK.handle_buf
// (valid until the next call of the same kind); "" for a slot out of range.
const char* user_id_at(int slot);
const char* user_handle_at(int slot);
void user_set_id_at(int slot, std::string_view id);
// "%-10s(%s)\n" with the ID and handle of a table slot. 0; 1 stopped.
int user_print_name(int slot);
void user_set_handle_at(int slot, std::string_view handle);
// The same by serial; a serial in no live slot gives "".
const char* user_id_of(int serial);
const char* user_handle_of(int serial);

// Serial of the live user with this ID (compared folded), 0 none.
int user_find_id(std::string_view text);
// Serial of the live user with this handle: one exact (folded) match, else
// one substring match; 0 none or more than one.
int user_find_handle(std::string_view text);
// Next live user, in sorted order from cursor, whose handle (folded, blanks
// and control bytes removed) contains text; the cursor moves past it. With
// cursor 0, text (NUL-terminated in its buffer) is folded and stripped in
// place first. 0 when there is no more.
int user_search_handle(std::span<char> text, int& cursor);
// What an ID or handle typed by a caller names, found without printing:
// the user of that ID, else of that handle (named: exactly that one);
// otherwise every user the handle search finds, in sorted order.
struct UserLookup {
    bool named = false;
    std::vector<int> serials;
};
UserLookup user_lookup(std::string_view text);
// user_lookup, printing what it found: the named user, or each candidate
// with "? " before it. 0 resolved (serial set) or ambiguous (serial 0); 1
// none or stopped.
int user_resolve(const char* text, int* serial);
// user_resolve, asking with prompt while the answer is ambiguous. Serial or 0.
int input_user(const char* text, const char* prompt);

// A user's record: the session's own copy for the session's user, else the
// record in user.dat. 0; 1 for a serial in no live slot or a read failure
// (error 4 reported).
int user_get(int serial, USER* out);
// The record in user.dat, read under the data lock (never the session's own
// copy, and never in the middle of a change made under that lock). 0; 1 as
// user_get.
int user_get_stored(int serial, USER* out);
// Stores a record: into the live copy of every line holding the user, then
// into user.dat at its slot, and the tables. A clear password is hashed
// first. 0; 1 no live slot, or the file failed (error 5 or 8 reported).
int user_put(USER* rec);
// The freshest copy of a user's record, read under the data lock: the
// calling line's own copy, else the live copy of a line that has the user
// logged in, else the record in user.dat. 0; 1 as user_get.
int user_get_fresh(int serial, USER* out);
// Read-modify-write of one user's record under the data lock, so that two
// lines changing the same user lose nothing: the freshest copy (a line's
// live copy, else the file) is given to change and then stored by user_put.
// 0; 1 no such user or a failure.
int user_update(int serial, const std::function<void(USER&)>& change);

// Lock order: the data lock before sys_mutex. So user_put and
// user_update must not be called between user_lock_online and
// user_unlock_online (store the record after the unlock).
//
// Another line's live record: 0 when a line in use holds the user, with
// that line's copy in out and sys_mutex held until user_unlock_online;
// 1 otherwise (nothing held).
int user_lock_online(int serial, USER* out);
// Copies rec into the live copy of the line holding rec->serial (0) or
// finds none (1); releases the sys_mutex of the matching user_lock_online.
int user_unlock_online(USER* rec);
// Releases every sys_mutex hold this thread still has from
// user_lock_online (after a drop passed between the two calls).
void user_online_release();
// Another line in use has the user logged in.
bool user_is_online(int serial);

// Rebuilds user_order.
void user_sort();
// The order of two slots: <0, 0, >0.
int user_sort_cmp(int a, int b);

// Creates a user in the named group (def_group of system.def when group is
// null or empty). A group without automatic IDs (header "-") gives the
// new user the ID id (checked like every new ID; without one the record
// has no ID and is not live). The new serial, or 0 after a message.
int user_new(const char* group, std::string_view id = {});
// Deletes a user: mailbox and signature file removed, record marked
// deleted, group memberships dropped, the ID reserved.
void user_delete(USER* rec);

// The group list of a record (up to 50 numbers, 0 ends it).
void user_group_add(USER* u, int g);
void user_group_remove(USER* u, int g);
int user_in_group(const USER* u, int g);

// The session's caller is the sysop (login level or record level 9) / a
// guest (login level 0).
int is_sysop();
int is_guest();

// Forgets the tables and the user area (tests and a reload).
void user_tables_reset();

} // namespace kavo
