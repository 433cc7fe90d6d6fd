// Retrying sharing opens, plain reads, atomic whole-file rewrites, renames by
// extension, numbered-file ranges, and the disk and memory queries.
#include "core/files/file_access.h"

#include "core/base/task.h"
#include "core/files/paths.h"
#include "platform/dir_list.h"
#include "platform/file_io.h"
#include "platform/file_share.h"
#include "platform/sysinfo.h"

#include "core/files/error.h"

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace kavo {

namespace {

constexpr unsigned create_mode = 0600; // owner read and write

std::atomic<int> retry_attempts{20};
std::atomic<long long> retry_pause_ms{1000};

// Open flags of a stream mode, or -1 for a mode that is not one.
int mode_flags(std::string_view mode, std::string& clean)
{
    if (mode.empty())
        return -1;
    bool plus = false, binary = false;
    for (char c : mode.substr(1)) {
        if (c == '+')
            plus = true;
        else if (c == 'b')
            binary = true;
        else if (c != 't')
            return -1;
    }
    int flags = 0;
    switch (mode[0]) {
    case 'r':
        flags = plus ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return -1;
    }
    clean.assign(1, mode[0]);
    if (plus)
        clean += '+';
    if (binary)
        clean += 'b';
    return flags;
}

int open_shared(std::string_view path, int flags)
{
    if (path.empty())
        return -1;
    std::string p(path);
    bool nofollow = in_private_temp(path);
    int attempts = retry_attempts.load();
    for (int i = 0; i < attempts; ++i) {
        ShareOpen r = share_open(p, flags, create_mode, nofollow);
        if (r.fd >= 0)
            return r.fd;
        if (!r.sharing_violation)
            return -1;
        if (i + 1 < attempts)
            std::this_thread::sleep_for(std::chrono::milliseconds(retry_pause_ms.load()));
    }
    error_notice(ERR_SHARING_TIME, path);
    return -1;
}

} // namespace

std::string dir_of(std::string_view path)
{
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

int open_retry(std::string_view path, int flags)
{
    return open_shared(path, flags);
}

std::FILE* fopen_retry(std::string_view path, std::string_view mode)
{
    std::string clean;
    int flags = mode_flags(mode, clean);
    if (flags < 0)
        return nullptr;
    int fd = open_shared(path, flags);
    if (fd < 0)
        return nullptr;
    return fd_stream(fd, clean.c_str());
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

void close_fd(int fd)
{
    if (fd >= 1)
        fd_close(fd);
}

void close_file(std::FILE* fp)
{
    if (fp)
        std::fclose(fp);
}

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
    if (!out.ok() || !out.write(bytes) || !out.commit()) {
        out.discard();
        return false;
    }
    return true;
}

int write_whole_file(std::string_view path, std::string_view text, int open_error)
{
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

std::string read_all(std::FILE* fp)
{
    std::string text;
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), fp)) > 0)
        text.append(buf.data(), n);
    return text;
}

OpenRetryPolicy set_open_retry_policy(OpenRetryPolicy p)
{
    OpenRetryPolicy old = open_retry_policy();
    retry_attempts = p.attempts < 1 ? 1 : p.attempts;
    retry_pause_ms = p.pause.count();
    return old;
}

OpenRetryPolicy open_retry_policy()
{
    return {retry_attempts.load(), std::chrono::milliseconds(retry_pause_ms.load())};
}

// ---- AtomicFileWriter ----

AtomicFileWriter::AtomicFileWriter(std::string_view target, Keep keep) : target_(target), keep_(keep)
{
    std::string base(target.substr(target.rfind('/') == std::string_view::npos ? 0 : target.rfind('/') + 1));
    int fd = create_temp_file(dir_of(target), "." + base + ".", temp_);
    if (fd < 0)
        return;
    fp_ = fd_stream(fd, "wb");
    if (!fp_) {
        remove_path(temp_);
        temp_.clear();
    }
}

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

bool AtomicFileWriter::write(const void* data, std::size_t n)
{
    if (!ok())
        return false;
    if (n != 0 && std::fwrite(data, 1, n, fp_) != n)
        failed_ = true;
    return !failed_;
}

bool AtomicFileWriter::write(std::string_view bytes)
{
    return write(bytes.data(), bytes.size());
}

bool AtomicFileWriter::commit()
{
    return finish(true);
}

bool AtomicFileWriter::commit_new()
{
    return finish(false);
}

bool AtomicFileWriter::finish(bool replace)
{
    if (!ok())
        return false;
    const bool flush = keep_ == Keep::stored;
    bool good = std::fflush(fp_) == 0 && !std::ferror(fp_) && (!flush || fd_sync(fileno(fp_)));
    good = (std::fclose(fp_) == 0) && good;
    fp_ = nullptr;
    if (good) {
        good = replace ? rename_replace_path(temp_, target_) : rename_noreplace_path(temp_, target_);
        good = good && (!flush || dir_sync(dir_of(target_)));
    }
    if (!good) {
        failed_ = true;
        remove_path(temp_);
    }
    temp_.clear();
    return good;
}

void AtomicFileWriter::discard()
{
    if (fp_) {
        std::fclose(fp_);
        fp_ = nullptr;
    }
    if (!temp_.empty()) {
        remove_path(temp_);
        temp_.clear();
    }
}

// ---- names and numbers ----

NewFile make_named_file(std::string_view target, std::string_view bytes, FileHandle& made, bool flush)
{
    const std::string dir = dir_of(target);
    FileHandle fd(create_unnamed_file(dir));
    if (!fd.ok())
        return NewFile::unsupported;
    if (!fd_write_at(fd.get(), bytes.data(), bytes.size(), 0) || (flush && !fd_sync(fd.get())))
        return NewFile::failed;
    const std::string name(target);
    if (!link_new_name(fd.get(), name))
        return path_exists(name) ? NewFile::taken : NewFile::failed;
    made = std::move(fd);
    return !flush || dir_sync(dir) ? NewFile::made : NewFile::failed;
}

bool create_new_file(std::string_view target, std::string_view bytes)
{
    FileHandle made;
    const NewFile r = make_named_file(target, bytes, made);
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
    const std::size_t cut = slash == std::string::npos ? 0 : slash + 1;
    const std::string base = from.substr(0, cut) + "lost-" + from.substr(cut);
    for (int n = 1; n < 100; ++n) {
        const std::string to = n == 1 ? base : base + "." + std::to_string(n);
        if (rename_noreplace_path(from, to))
            return to;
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
        std::string stem = e.name.substr(0, e.name.find('.'));
        std::string renamed = stem + std::string(new_ext);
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
