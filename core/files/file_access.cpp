// The retrying opens that report a file held too long, plain reads,
// whole-file reads and writes, renames by extension, numbered-file ranges,
// and the disk and memory queries.
#include "core/files/file_access.h"

#include "core/base/task.h"
#include "core/files/error.h"
#include "core/files/paths.h"
#include "platform/dir_list.h"
#include "platform/file_io.h"
#include "platform/file_share.h"
#include "platform/sysinfo.h"

#include <vector>

namespace kavo {

namespace {

// Both retrying opens below hand this to the waiting open as its callback. It records a notice and
// not an error_report, so the session's other files stay open and the caller still gets its -1 or
// nullptr.
void report_held(std::string_view path)
{
    error_notice(ERR_SHARING_TIME, path);
}

} // namespace

int open_retry(std::string_view path, int flags)
{
    return open_waiting(path, flags, report_held);
}

std::FILE* fopen_retry(std::string_view path, std::string_view mode)
{
    return fopen_waiting(path, mode, report_held);
}

int open_read(std::string_view path)
{
    if (path.empty())
        return -1;
    return plain_open_read(std::string(path), in_private_temp(path));
}

std::FILE* fopen_read(std::string_view path)
{
    int fd = open_read(path);
    if (fd < 0)
        return nullptr;
    return fd_stream(fd, "r");
}

// An empty file is a success with out empty. A negative size or a failed read gives false, and out
// is cleared so that no half-filled buffer is left behind.
bool read_whole_file(std::string_view path, std::string& out)
{
    out.clear();
    const int fd = open_read(path);
    if (fd < 0)
        return false;
    const int64_t size = fd_file_size(fd);
    bool good = size >= 0;
    if (good && size > 0) {
        out.resize(static_cast<std::size_t>(size));
        good = fd_read_at(fd, out.data(), out.size(), 0);
    }
    close_fd(fd);
    if (!good)
        out.clear();
    return good;
}

bool replace_whole_file(std::string_view path, std::string_view bytes)
{
    AtomicFileWriter out(path);
    // The three steps stop at the first failure. The new bytes take the name at commit, so giving
    // up before that leaves the old file as it was.
    if (!out.ok() || !out.write(bytes) || !out.commit()) {
        out.discard();
        return false;
    }
    return true;
}

int write_whole_file(std::string_view path, std::string_view text, int open_error)
{
    // Mode "wb" truncates the file once it is held, so a write that fails later leaves neither the
    // old content nor the whole new one.
    std::FILE* fp = fopen_retry(path, "wb");
    if (fp == nullptr) {
        error_report(open_error, path);
        return 1;
    }
    const bool ok = text.empty() || std::fwrite(text.data(), 1, text.size(), fp) == text.size();
    close_file(fp);
    if (!ok) {
        error_report(ERR_WRITE, path);
        return 1;
    }
    return 0;
}

// ---- names and numbers ----

NewFile make_named_file(std::string_view target, std::string_view bytes, FileHandle& made, bool flush)
{
    const std::string dir = dir_of(target);
    FileHandle fd(create_unnamed_file(dir));
    if (!fd.ok())
        return NewFile::unsupported;
    // The content is complete, and with flush on disk, before the file gets its name below. A
    // failure here leaves nothing in the directory.
    if (!fd_write_at(fd.get(), bytes.data(), bytes.size(), 0) || (flush && !fd_sync(fd.get())))
        return NewFile::failed;
    const std::string name(target);
    // The link is what fails when the name exists. Looking for the name afterwards tells a name
    // already taken from another failure.
    if (!link_new_name(fd.get(), name))
        return path_exists(name) ? NewFile::taken : NewFile::failed;
    // The descriptor is handed over before the directory is flushed, so a caller that gets failed
    // from that flush still holds the file, which by then has its name.
    made = std::move(fd);
    return !flush || dir_sync(dir) ? NewFile::made : NewFile::failed;
}

bool create_new_file(std::string_view target, std::string_view bytes)
{
    FileHandle made;
    const NewFile r = make_named_file(target, bytes, made);
    // The temporary file is the way out for unsupported alone. A taken name or a failed write is
    // final and gives false.
    if (r != NewFile::unsupported)
        return r == NewFile::made;
    AtomicFileWriter out(target);
    return out.write(bytes) && out.commit_new();
}

bool rename_noreplace(std::string_view from, std::string_view to)
{
    return rename_noreplace_path(std::string(from), std::string(to));
}

std::string set_aside(std::string_view path)
{
    const std::string from(path);
    const std::size_t slash = from.rfind('/');
    // The index where the bare name starts: "logs/a.dat" has its slash at 4, so cut is 5 and base
    // becomes "logs/lost-a.dat". Without a slash cut is 0.
    const std::size_t cut = slash == std::string::npos ? 0 : slash + 1;
    const std::string base = from.substr(0, cut) + "lost-" + from.substr(cut);
    // At most 99 names are tried: base itself, then base with ".2" to ".99".
    for (int n = 1; n < 100; ++n) {
        const std::string to = n == 1 ? base : base + "." + std::to_string(n);
        if (rename_noreplace_path(from, to))
            return to;
        // The rename failed although the new name is free, so the cause lies elsewhere and further
        // numbers would not help.
        if (!path_exists(to))
            return {};
    }
    return {};
}

int rename_ext(std::string_view dir, std::string_view pattern, std::string_view new_ext)
{
    SavedPath keep;
    std::vector<DirEntry> entries;
    std::string d = dir.empty() ? std::string(".") : std::string(dir);
    if (!list_dir(d, entries))
        return 1;
    int matched = 0, failed = 0;
    for (const auto& e : entries) {
        if (e.is_dir || !file_wild_match(pattern, e.name))
            continue;
        ++matched;
        // The cut is at the first dot: "a.b.c" with new_ext ".x" becomes "a.x". Without a dot find
        // gives npos and the whole name is the stem.
        std::string stem = e.name.substr(0, e.name.find('.'));
        std::string renamed = stem + std::string(new_ext);
        // A file that has the wanted name already counts as matched and not as failed; renaming it
        // onto itself would be refused as an existing target.
        if (renamed == e.name)
            continue;
        std::string from = d + "/" + e.name;
        std::string to = d + "/" + renamed;
        if (!rename_noreplace_path(from, to))
            ++failed;
    }
    return (matched == 0 || failed != 0) ? 1 : 0;
}

int remove_rewrite_leftovers(std::string_view dir, std::string_view name_pattern)
{
    std::vector<DirEntry> entries;
    const std::string d = dir.empty() ? std::string(".") : std::string(dir);
    if (!list_dir(d, entries))
        return 0;
    std::string pattern(1, '.');
    pattern.append(name_pattern);
    pattern.append(".??????");
    int removed = 0;
    for (const auto& e : entries)
        if (e.is_regular && file_wild_match(pattern, e.name) && remove_path(d + "/" + e.name))
            ++removed;
    return removed;
}

int file_number(std::string_view name)
{
    if (name.size() < 8)
        return -1;
    int n = 0;
    // The digits are at indexes 4 to 7, hence the minimum length of 8. One character that is no
    // digit makes the name unnumbered.
    for (std::size_t i = 4; i < 8; ++i) {
        char c = name[i];
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

int file_number_range(std::string_view pattern, int& lowest, int& highest)
{
    // Start values outside the range of four digits, 0 to 9999, so the first numbered file
    // replaces both.
    lowest = 10000;
    highest = -1;
    std::string dir = dir_of(pattern);
    auto slash = pattern.rfind('/');
    std::string_view name_pat = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
    std::vector<DirEntry> entries;
    int count = 0;
    if (list_dir(dir, entries)) {
        for (const auto& e : entries) {
            if (e.is_dir || !file_wild_match(name_pat, e.name))
                continue;
            int n = file_number(e.name);
            if (n < 0)
                continue;
            ++count;
            if (n < lowest)
                lowest = n;
            if (n > highest)
                highest = n;
        }
    }
    // Covers a directory that cannot be listed as well as one without numbered files; the start
    // values must not reach the caller.
    if (count == 0)
        lowest = highest = -1;
    return count;
}

// ---- host queries ----

std::int64_t avail_mem()
{
    std::int64_t m = sys_avail_mem();
    return m < 0 ? 0 : m;
}

// total_kb and free_kb are left as they were when the result is 1. Bytes are rounded down to whole
// kilobytes.
int disk_space_kb(std::string_view root, std::int64_t& total_kb, std::int64_t& free_kb)
{
    std::uint64_t total = 0, avail = 0;
    if (!sys_disk_space(std::string(root), total, avail))
        return 1;
    total_kb = static_cast<std::int64_t>(total / 1024);
    free_kb = static_cast<std::int64_t>(avail / 1024);
    return 0;
}

} // namespace kavo
