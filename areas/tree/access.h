// Access rights on an area for the caller of the current line, decided by
// one set of rules: the area's flag for the session's login level or for the
// level of the user's record (the higher grants), and membership of the
// area's read-only, read/write, create-note and sigop groups. Also the
// status bits that listings show, the article range a caller sees, and the
// textual path of an area.
#pragma once

#include "areas/tree/area_record.h"
#include "core/base/user_record.h"

#include <span>
#include <string>

namespace kavo {

// Status bits of area_flags.
enum AreaStatus : int {
    AF_READ = 1,
    AF_WRITE = 2,
    AF_NEW = 4,
    AF_NEW_SKIPPED = 8,
    AF_SKIPPED = 16,
};

// What a caller may do, from the two levels and the group list. Pure: the
// functions below fill it from the current line's session.
struct AccessSubject {
    int login_level = 0; // TASK.login_level
    int user_level = 0;  // USER.level
    const uint8_t* groups = nullptr; // USER.groups, 50 entries, a 0 ends the list
};

// The caller of the current line (zero levels and no groups without a line).
AccessSubject access_subject();

// True when g is not 0 and appears in the list before its first 0.
bool access_in_group(const AccessSubject& s, int g);
// True when either level is 9.
bool access_is_sysop(const AccessSubject& s);
// The caller of the current line is a sysop.
bool access_is_sysop();

int area_can_list(const BDATA* a, const AccessSubject& s);
int area_can_read(const BDATA* a, const AccessSubject& s);
int area_can_write(const BDATA* a, const AccessSubject& s);
int area_can_note(const BDATA* a, const AccessSubject& s);
int area_is_sigop(const BDATA* a, const AccessSubject& s);

// The same for the caller of the current line.
int area_can_list(const BDATA* a);
int area_can_read(const BDATA* a);
int area_can_write(const BDATA* a);
int area_can_note(const BDATA* a);
int area_is_sigop(const BDATA* a);

// The first and last article number the caller may see (a sysop also sees
// the deleted ones at both ends).
int32_t area_first(const BDATA* a);
int32_t area_last(const BDATA* a);

// The bits collected so far with the area's own bits added.
int area_flags(const BDATA* a, int bits);

// The path of an area ("/" for the root, "/board/general" ...) into out, at
// most 64 bytes and a NUL. 0, or 1 with "???" when it does not fit or the
// tree above the area is broken.
constexpr std::size_t area_path_size = 65;
int area_path(const BDATA* a, std::span<char> out);
std::string area_path_string(const BDATA* a);

} // namespace kavo
