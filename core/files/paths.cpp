// Paths built into the line's path buffer, case-insensitive lookup of fixed
// names, and the private temporary directory with the per-line work files.
#include "core/files/paths.h"

#include "core/base/config.h"
#include "core/base/task.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "platform/dir_list.h"
#include "platform/file_share.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <tuple>
#include <vector>

namespace kavo {

// Builds file paths and keeps the current line's path in one fixed buffer. The path makers join
// directory and name in a string of their own, then store_path copies the result into the buffer
// and returns a view of it, so a view lasts only until the same line stores its next path. Text is
// walked by whole characters wherever the trail byte of a double-byte one could pass for a
// backslash or a letter. temp_dir_init must succeed before the work-file functions are of use, as
// they build on temp_private_dir.
std::string temp_dir;
std::string temp_private_dir;

namespace {

constexpr std::size_t path_size = 80;
constexpr std::string_view data_dir = "bbsdata";

// The path buffer of the current line; a thread without a line (start-up
// before the line table, helper threads) gets one of its own.
std::array<char, path_size>& path_buffer()
{
    thread_local std::array<char, path_size> own{};
    return cur_task ? cur_task->path : own;
}

// True when the last byte of s is a single-byte character (not the trail
// byte of a double-byte one).
bool last_is_single(std::string_view s)
{
    // The walk has to start at the front: a last byte of 0x5C may be a backslash or the second
    // half of a character such as 83 5C, and only the bytes before it tell which. An empty string
    // gives false.
    std::size_t i = 0, last = 0;
    while (i < s.size()) {
        last = i;
        i += (sjis_lead(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
    }
    return !s.empty() && last == s.size() - 1;
}

// Puts exactly one '/' between the parts when dir ends in at most one separator: "data", "data/"
// and "data\" with "x" all give "data/x". An empty dir gives the name alone.
std::string join(std::string_view dir, std::string_view name)
{
    std::string out;
    if (dir.empty()) {
        out = name;
        return out;
    }
    out.reserve(dir.size() + 1 + name.size());
    if (dir.back() == '\\' && last_is_single(dir)) {
        out.append(dir.substr(0, dir.size() - 1));
        out += '/';
    } else {
        out.append(dir);
        if (dir.back() != '/')
            out += '/';
    }
    out.append(name);
    return out;
}

// A path of 80 bytes or more does not fit with its NUL, and one with a NUL inside would be cut
// there by C functions. Both leave the buffer empty and return an empty view, never a shortened
// path that names another file.
std::string_view store_path(const std::string& p)
{
    auto& buf = path_buffer();
    if (p.size() >= buf.size() || p.find('\0') != std::string::npos) {
        buf[0] = '\0';
        return {buf.data(), 0};
    }
    std::memcpy(buf.data(), p.data(), p.size());
    buf[p.size()] = '\0';
    return {buf.data(), p.size()};
}

// Folds ASCII letters only, whatever the locale.
unsigned char fold(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Case-insensitive equality that folds only single-byte characters.
bool equal_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto ca = static_cast<unsigned char>(a[i]);
        auto cb = static_cast<unsigned char>(b[i]);
        // Both bytes must be equal as they stand: 83 61 and 83 41 are different characters, though
        // their second bytes are 'a' and 'A'.
        if (sjis_lead(ca) && i + 1 < a.size()) {
            if (ca != cb || a[i + 1] != b[i + 1])
                return false;
            ++i;
            continue;
        }
        if (fold(ca) != fold(cb))
            return false;
    }
    return true;
}

// Wildcard match over byte positions; double-byte characters count as one.
bool wild(std::string_view p, std::string_view n)
{
    // star_p is the place after the last '*' and star_n the place in the name where the text after
    // it is being tried. Going back to the last '*' alone is enough, since an earlier one gains
    // nothing by taking more.
    std::size_t pi = 0, ni = 0, star_p = std::string_view::npos, star_n = 0;
    auto char_len = [](std::string_view s, std::size_t i) -> std::size_t {
        return (sjis_lead(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
    };
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star_p = ++pi;
            star_n = ni;
            continue;
        }
        if (pi < p.size()) {
            std::size_t pl = char_len(p, pi), nl = char_len(n, ni);
            bool same = false;
            if (p[pi] == '?' && pl == 1)
                same = true;
            else if (pl == nl)
                same = equal_nocase(p.substr(pi, pl), n.substr(ni, nl));
            if (same) {
                pi += pl;
                ni += nl;
                continue;
            }
        }
        if (star_p == std::string_view::npos)
            return false;
        // The '*' takes one more character and the rest is tried again. For "k_*.tmp" and
        // "k_a.b.tmp" the first '.' fails at 'b', so the star grows until it holds "a.b".
        star_n += char_len(n, star_n);
        ni = star_n;
        pi = star_p;
    }
    // The name is used up, so what is left of the pattern may only be stars, which match nothing.
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

std::string_view first_env(std::initializer_list<const char*> names)
{
    for (const char* n : names) {
        const char* v = std::getenv(n);
        // A variable that is set but empty counts as not set, and the next name is tried.
        if (v && *v)
            return v;
    }
    return {};
}

} // namespace

std::string_view make_path(std::string_view dir, std::string_view name)
{
    return store_path(join(dir, name));
}

std::optional<std::string> find_file_nocase(std::string_view dir, std::string_view name)
{
    std::string exact = join(dir, name);
    // The exact spelling wins over other spellings and spares the directory listing. Otherwise the
    // first match in listing order is taken, with the name as the directory spells it.
    if (path_exists(exact))
        return exact;
    std::vector<DirEntry> entries;
    if (!list_dir(std::string(dir), entries))
        return std::nullopt;
    for (const auto& e : entries)
        if (equal_nocase(e.name, name))
            return join(dir, e.name);
    return std::nullopt;
}

std::string_view make_path_nocase(std::string_view dir, std::string_view name)
{
    if (auto found = find_file_nocase(dir, name))
        return store_path(*found);
    // With no such file the path keeps the spelling asked for, so it can also serve for a file yet
    // to be made.
    return make_path(dir, name);
}

std::string_view help_path(std::string_view name)
{
    return make_path_nocase(sys_def.helpdir, name);
}

std::string_view msgtext_path(std::string_view name)
{
    return make_path_nocase(sys_def.msgdir, name);
}

std::string_view data_path(std::string_view name)
{
    return make_path_nocase(data_dir, name);
}

std::size_t data_name_max()
{
    // 80 bytes less the NUL, "bbsdata" and its '/': 80 - 1 - 8 = 71.
    return path_size - 1 - (data_dir.size() + 1);
}

std::string_view temp_path(std::string_view name)
{
    return make_path(temp_private_dir, name);
}

bool file_wild_match(std::string_view pattern, std::string_view name)
{
    if (wild(pattern, name))
        return true;
    // "name.*" also matches "name" (no extension at all).
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos)
        return wild(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

namespace {

// The private directory's name under the temporary root.
std::string private_dir_name()
{
    char sub[32];
    std::snprintf(sub, sizeof sub, "kavobbs-%u", current_uid());
    return sub;
}

// The longest work-file name of set_line_temp_paths.
constexpr std::string_view longest_work_file = "k_tmp00.tmp";

} // namespace

std::size_t temp_root_max()
{
    // root '/' private '/' name, and the terminating NUL of the field.
    const std::size_t field = std::tuple_size_v<decltype(TASK::tmpfile)>;
    // For user number 1000 the private name has 12 bytes and the work file 11, so the root may
    // have 80 - 1 - (1 + 12 + 1 + 11) = 54.
    return field - 1 - (1 + private_dir_name().size() + 1 + longest_work_file.size());
}

int temp_dir_init(std::string* why)
{
    // The first that is not empty is used: a temp_dir already set, the configured directory, the
    // environment, then /tmp.
    if (temp_dir.empty())
        temp_dir = sys_def.tempdir;
    if (temp_dir.empty()) {
        std::string_view env = first_env({"kavotmp", "temp", "tmp", "TMPDIR"});
        temp_dir = env.empty() ? std::string("/tmp") : std::string(env);
    }
    if (temp_dir.size() > temp_root_max()) {
        if (why != nullptr)
            *why = str_format("%s is too long for the work files (at most %d bytes)", temp_dir,
                              static_cast<int>(temp_root_max()));
        return 1;
    }
    std::string priv = join(temp_dir, private_dir_name());
    std::string problem;
    if (!make_private_dir(priv, problem)) {
        if (why != nullptr)
            *why = priv + " " + problem;
        return 1;
    }
    // Set only once the directory is ready; while it is empty, temp_cleanup removes nothing and
    // in_private_temp answers false.
    temp_private_dir = priv;
    return 0;
}

int set_line_temp_paths()
{
    // Needs a current line: cur_task is used without a test.
    TASK& t = *cur_task;
    struct Slot {
        const char* fmt;
        std::array<char, 80>* field;
    };
    const Slot slots[] = {
        {"k_tmp%02d.tmp", &t.tmpfile},
        {"k_edt%02d.tmp", &t.edtfile},
        {"k_trn%02d.tmp", &t.trnfile},
        {"k_cmd%02d.tmp", &t.cmdfile},
    };
    int rc = 0;
    for (const auto& s : slots) {
        char name[16];
        std::snprintf(name, sizeof name, s.fmt, t.line_no);
        std::string p = join(temp_private_dir, name);
        if (p.size() >= s.field->size()) {
            (*s.field)[0] = '\0';
            // A path that does not fit leaves its field empty and makes the result 1, but the
            // remaining fields are still filled.
            rc = 1;
            continue;
        }
        field_set(*s.field, p);
    }
    return rc;
}

int temp_cleanup()
{
    if (temp_private_dir.empty())
        return 0;
    std::vector<DirEntry> entries;
    if (!list_dir(temp_private_dir, entries))
        return 0;
    int n = 0;
    for (const auto& e : entries) {
        // Received network mail not yet processed waits for its line's
        // next call.
        if (e.is_dir || !wild("k_*.tmp", e.name) || wild("k_rm*.tmp", e.name))
            continue;
        // Only files really removed are counted, so 0 can also mean that the removals failed.
        if (remove_path(join(temp_private_dir, e.name)))
            ++n;
    }
    return n;
}

bool in_private_temp(std::string_view path)
{
    if (temp_private_dir.empty() || path.size() <= temp_private_dir.size())
        return false;
    // The '/' must follow directly, or "/tmp/kavobbs-10001/x" would pass as lying inside
    // "/tmp/kavobbs-1000". The directory itself is not inside.
    return path.substr(0, temp_private_dir.size()) == temp_private_dir &&
           path[temp_private_dir.size()] == '/';
}

SavedPath::SavedPath() : saved_(field_view(path_buffer())) {}

// Puts the earlier path back over those built in between. The object must end under the same
// cur_task it began with, as that selects the buffer.
SavedPath::~SavedPath()
{
    store_path(saved_);
}

bool unsafe_path(std::string_view path)
{
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        // Steps over both bytes, so a trail byte of 0x5C is not taken for a backslash. Two dots
        // count anywhere, even in "a..b".
        if (sjis_lead(c) && i + 1 < path.size()) {
            ++i;
            continue;
        }
        if (c == '\\' || (c == '.' && i + 1 < path.size() && path[i + 1] == '.'))
            return true;
    }
    return false;
}

} // namespace kavo
