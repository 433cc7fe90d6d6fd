// group.dat: the 2048-byte USERGROUP records of the user groups (group n is
// record n at (n - 1) * 2048, in the group area's directory), their one
// codec, the record reads and whole-file writes, and the in-memory caches of
// every group's name and flag that lookups by name use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kavo {

struct BDATA;

constexpr std::size_t group_size = 2048;
constexpr int group_max = 100;          // groups 1..100
constexpr int group_member_max = 1000;  // members of one group
constexpr int16_t group_next_max = 32767;

enum GroupFlag : int16_t {
    GROUP_OPEN = 0,
    GROUP_HIDE_MEMBERS = 1,
    GROUP_HIDDEN = 2,
};

#pragma pack(push, 1)
struct USERGROUP {
    int16_t serial;      // the group number (set from the position when read)
    int16_t deleted;     // 1 no group (deleted, or being created)
    char name[10];
    char header[6];      // prefix of automatic user IDs; "-" none
    int16_t next;        // counter of automatic IDs
    int16_t level;       // level of members made through sign-up
    int16_t members[group_member_max]; // user serials; 0 ends a list that is not full
    int16_t flag;        // GroupFlag
    char comment[22];
};
#pragma pack(pop)

static_assert(sizeof(USERGROUP) == group_size);
static_assert(offsetof(USERGROUP, deleted) == 2);
static_assert(offsetof(USERGROUP, name) == 4);
static_assert(offsetof(USERGROUP, header) == 14);
static_assert(offsetof(USERGROUP, next) == 20);
static_assert(offsetof(USERGROUP, level) == 22);
static_assert(offsetof(USERGROUP, members) == 24);
static_assert(offsetof(USERGROUP, flag) == 2024);
static_assert(offsetof(USERGROUP, comment) == 2026);

// The stored form.
void group_encode(const USERGROUP& g, std::span<uint8_t, group_size> out);
void group_decode(std::span<const uint8_t, group_size> in, USERGROUP& g);
// What is wrong with a record read from the file ("" when it is sound):
// texts without their end, a flag, level or counter out of range, a member
// serial out of range.
std::string group_problem(const USERGROUP& g);

// The caches, one entry per group number - 1.
extern std::array<std::array<char, 10>, group_max> group_names; // "" deleted or none
extern std::array<uint8_t, group_max> group_flags;
extern std::array<bool, group_max> group_damaged; // a damaged record: kept, never reused
extern int group_count;                           // groups in use

// Path of group.dat in the group area's directory (in TASK.path).
std::string_view group_file();

// Start-up load of group.dat for the group area: fills the caches and the
// area's range (end the highest record, next one more). A damaged record is
// reported and left as it is (no group). Returns 0, or the error code when
// the file exists but cannot be read, or ERR_FILE_SIZE when it is empty or
// ends inside a record, which would lose groups silently (the caller ends
// the host).
int group_load(BDATA* area);
// The group area given to group_load.
BDATA* group_area();

// Group n into out (serial set to n). 0; 1 after error 4 (n out of range,
// no file, a short read) or error 10 (a damaged record).
int group_get(int n, USERGROUP* out);
// Writes the record at its number's place (the file rewritten whole through
// a temporary file; missing records before it are written as deleted ones)
// and updates the caches. The counter is kept within 0..32767. 0; 1 after
// error 5 or 8.
int group_put(const USERGROUP* rec);
// Cached name of group n ("" for none).
const char* group_name(int n);
// Number of the group of that name (cut to 19 columns and folded; deleted
// groups never match), 0 none.
int group_find(std::string_view text);

// Member list of a record in memory: 0 added (or already there), 1 full.
int group_add_member(USERGROUP* g, int serial);
// 0 removed (the later members move up), 1 not a member.
int group_del_member(USERGROUP* g, int serial);
// Number of members.
int group_member_count(const USERGROUP& g);
bool group_has_member(const USERGROUP& g, int serial);

// Forgets the caches (tests).
void group_reset();

} // namespace kavo
