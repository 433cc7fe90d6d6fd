// User ID rules, reserved.txt and generated passwords.
#include "areas/users/user_ids.h"

#include "areas/tree/area_tree.h"
#include "areas/users/group_file.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "core/base/user_record.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/text/ascii.h"
#include "core/text/fixed_str.h"
#include "core/text/sjis.h"
#include "core/text/text_util.h"
#include "platform/random.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace kavo {

namespace {

// Judges whether an ID may be given to a user, and generates passwords. id_is_free asks the user
// tables, the groups and this built-in list first and reads through user.dat for pending IDs last,
// as that is the slow step. Reserved names and the form of automatic IDs are separate tests that
// id_is_free does not include. id_reserve appends to the same reserved.txt that id_is_reserved
// searches.
constexpr std::array<std::string_view, 22> builtin_ids = {
    "postmaster", "root",   "velk", "daemon",  "MAILDER-DAEMON", "news", "usenet", "bin",
    "sys",        "adm",    "lp",   "smtp",    "uucp",           "nuucp", "listen", "nobody",
    "noaccess",   "i",      "info", "administrator", "admin",    "kavo",
};

std::string reserved_path()
{
    return std::string(make_path(field_view(sysareas[SYS_SIGNUP].directory), "reserved.txt"));
}

// A live record of user.dat holds this ID as its pending ID.
bool pending_taken(std::string_view key)
{
    // key must already be folded. Pending IDs are not in the in-memory tables, so the records
    // themselves are read; without a file nothing is pending.
    std::FILE* fp = fopen_read(user_dat_path());
    if (fp == nullptr)
        return false;
    bool found = false;
    std::array<uint8_t, user_size> buf{};
    // Only whole records count: a cut-off record at the end stops the loop.
    while (!found && std::fread(buf.data(), 1, buf.size(), fp) == buf.size()) {
        USER u{};
        user_decode(buf, u);
        // The level range passes over free, deleted and damaged records, so a pending ID left in
        // one of them does not block anybody.
        if (u.level >= 0 && u.level <= 9 && u.pending_id[0] != '\0' &&
            str_fold(field_view(u.pending_id)) == key)
            found = true;
    }
    close_file(fp);
    return found;
}

} // namespace

int id_chars_ok(std::string_view id)
{
    // An empty ID passes, since all_of is true for an empty range; id_pending_ok therefore tests
    // for that itself. The explicit ranges refuse Shift-JIS bytes whatever the locale.
    return std::all_of(id.begin(), id.end(),
                       [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  c == '-' || c == '.';
                       })
               ? 1
               : 0;
}

int id_is_builtin(std::string_view id)
{
    return std::any_of(builtin_ids.begin(), builtin_ids.end(), [&](std::string_view b) { return equal_nocase(b, id); })
               ? 1
               : 0;
}

int id_is_free(std::string_view id)
{
    if (user_find_id(id) != 0 || group_find(id) != 0 || id_is_builtin(str_fold(id)) != 0)
        return 0;
    const std::string key = str_fold(id);
    // Stops here because an empty key has no pending ID to match.
    if (key.empty())
        return 1;
    // user_dat_path builds its result in TASK.path, which a caller may still be using.
    SavedPath keep;
    return pending_taken(key) ? 0 : 1;
}

int id_not_autoform(std::string_view id)
{
    const BDATA* area = group_area();
    // The clamp keeps n - 1 inside the group tables whatever the area record says; without a group
    // area the loop does not run.
    const int last = area ? std::clamp<int>(area->end, 0, group_max) : 0;
    for (int n = 1; n <= last; ++n) {
        if (group_names[static_cast<std::size_t>(n - 1)][0] == '\0')
            continue;
        USERGROUP g{};
        if (group_get(n, &g) != 0)
            continue;
        const std::string_view header = field_view(g.header);
        // A header of "-" means the group gives no automatic IDs, and an empty one would match
        // every ID.
        if (header.empty() || header == "-" || id.size() < header.size())
            continue;
        if (!equal_nocase(id.substr(0, header.size()), header))
            continue;
        const std::string_view rest = id.substr(header.size());
        // With the header "ab", both "ab0012" and plain "ab" have the automatic form, as all_of
        // accepts an empty rest; "abx1" does not.
        if (std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return 0;
    }
    return 1;
}

int id_is_reserved(std::string_view id)
{
    const std::string key = str_fold(id);
    if (key.empty())
        return 0;
    SavedPath keep;
    std::FILE* fp = fopen_read(reserved_path());
    if (fp == nullptr)
        return 0;
    std::array<char, 256> line{};
    bool found = false;
    while (!found && std::fgets(line.data(), static_cast<int>(line.size()), fp) != nullptr) {
        std::string text(line.data());
        // fgets keeps the line end, which would make every comparison fail. Blank lines and lines
        // starting with # are passed over.
        chop_crlf(text);
        if (!text.empty() && text[0] != '#' && str_fold(text) == key)
            found = true;
    }
    close_file(fp);
    return found ? 1 : 0;
}

int id_pending_ok(const USER& rec)
{
    const std::string_view id = field_view(rec.pending_id);
    if (id.empty() || id_chars_ok(id) == 0 || group_find(id) != 0)
        return 0;
    const int holder = user_find_id(id);
    // The user may already hold the ID: asking for one's own current ID again is accepted.
    return holder == 0 || holder == rec.serial ? 1 : 0;
}

void id_reserve(std::string_view id)
{
    if (id.empty())
        return;
    SavedPath keep;
    // Held until the function returns, so lines appended by two sessions cannot mix. Duplicates
    // are not looked for; id_is_reserved stops at the first match anyway.
    MemLock mem = lock_mem();
    std::FILE* fp = fopen_retry(reserved_path(), "ab");
    if (fp == nullptr)
        return;
    fputs_checked(std::string(id) + "\n", fp);
    close_file(fp);
}

void make_password(std::span<char> pw)
{
    // The password needs one byte more than its length for the NUL; a span without that room is
    // left untouched.
    if (pw.size() <= static_cast<std::size_t>(generated_password_length))
        return;
    for (int i = 0; i < generated_password_length; ++i)
        pw[static_cast<std::size_t>(i)] =
            password_alphabet[random_below(static_cast<uint32_t>(password_alphabet.size()))];
    pw[generated_password_length] = '\0';
}

} // namespace kavo
