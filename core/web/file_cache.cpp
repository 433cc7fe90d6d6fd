// Resolved paths and file contents of the web server, kept in memory.
#include "core/web/file_cache.h"

#include "core/files/paths.h"
#include "platform/file_share.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace kavo {

namespace fs = std::filesystem;

namespace {

// Bounds: past them everything kept is dropped and filled again.
constexpr std::size_t paths_max = 4096;
constexpr std::int64_t bytes_max = 64 * 1024 * 1024;

struct Kept {
    FileStamp stamp;
    std::shared_ptr<const std::string> bytes;
};

// Guards the two maps and contents_size: lookups take it shared, changes take it exclusively.
// Resolving a path and reading a file run without it, so a slow disk read does not hold up other
// lookups.
std::shared_mutex cache_m;
std::unordered_map<std::string, std::string> resolved; // root NUL rel -> path
std::unordered_map<std::string, Kept> contents;         // path -> content
std::int64_t contents_size = 0;

// The first NUL ends the root, so "a" with "bc" and "ab" with "c" get different keys.
std::string key_of(std::string_view root, std::string_view rel)
{
    std::string key(root);
    key.push_back('\0');
    key.append(rel);
    return key;
}

// Reads at most size bytes; out shrinks to what was read when the file is shorter.
bool read_whole(const std::string& path, std::int64_t size, std::string& out)
{
    int fd = plain_open_read(path, true);
    if (fd < 0)
        return false;
    std::FILE* fp = fd_stream(fd, "rb");
    if (!fp)
        return false;
    out.resize(static_cast<std::size_t>(size));
    std::size_t got = std::fread(out.data(), 1, out.size(), fp);
    std::fclose(fp);
    out.resize(got);
    return true;
}

} // namespace

// Walks rel one component at a time, skipping empty ones and ".", and refuses any "..". An empty
// rel gives the root itself; failure gives an empty string.
std::string www_resolve_under(std::string_view root, std::string_view rel)
{
    std::error_code ec;
    fs::path base = fs::canonical(fs::path(std::string(root)), ec);
    if (ec)
        return {};
    fs::path cur = base;
    while (!rel.empty()) {
        auto slash = rel.find('/');
        std::string comp(rel.substr(0, slash));
        rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
        if (comp.empty() || comp == ".")
            continue;
        if (comp == "..")
            return {};
        fs::path next = cur / comp;
        // The exact spelling wins; the directory is searched only when it does not exist.
        if (!fs::exists(next, ec)) {
            auto found = find_file_nocase(cur.string(), comp);
            if (!found)
                return {};
            next = fs::path(*found);
        }
        cur = next;
    }
    // A symbolic link can leave the root without any "..", so the links are resolved before the
    // check below.
    fs::path final_path = fs::canonical(cur, ec);
    if (ec)
        return {};
    // Compares whole components: with base /srv/www, /srv/www2/x fails at "www2", though it passes
    // as a string prefix.
    auto b = base.begin();
    auto f = final_path.begin();
    for (; b != base.end(); ++b, ++f)
        if (f == final_path.end() || *b != *f)
            return {};
    return final_path.string();
}

std::string www_resolve_cached(std::string_view root, std::string_view rel, FileStamp& stamp)
{
    std::string key = key_of(root, rel);
    {
        std::shared_lock lock(cache_m);
        auto it = resolved.find(key);
        if (it != resolved.end()) {
            stamp = file_stamp(it->second);
            // A kept path whose file has gone is resolved again.
            if (stamp.size >= 0)
                return it->second;
        }
    }
    std::string path = www_resolve_under(root, rel);
    if (path.empty())
        return path;
    stamp = file_stamp(path);
    std::unique_lock lock(cache_m);
    if (resolved.size() >= paths_max)
        resolved.clear();
    resolved[key] = path;
    return path;
}

// Kept bytes are served only while their stamp equals the caller's. The shared pointer keeps them
// alive after the cache drops them.
std::shared_ptr<const std::string> www_file_bytes(const std::string& path, const FileStamp& stamp)
{
    if (!stamp.is_regular || stamp.size < 0 || stamp.size > file_cache_file_max)
        return nullptr;
    {
        std::shared_lock lock(cache_m);
        auto it = contents.find(path);
        if (it != contents.end() && it->second.stamp == stamp)
            return it->second.bytes;
    }
    auto bytes = std::make_shared<std::string>();
    if (!read_whole(path, stamp.size, *bytes))
        return nullptr;
    std::unique_lock lock(cache_m);
    if (contents_size + stamp.size > bytes_max) {
        contents.clear();
        contents_size = 0;
    }
    auto& kept = contents[path];
    // Counts only the difference, before kept is overwritten: 500 bytes replacing 300 add 200, and
    // a new entry's null bytes count as 0.
    contents_size += static_cast<std::int64_t>(bytes->size()) - static_cast<std::int64_t>(kept.bytes ? kept.bytes->size() : 0);
    kept = Kept{stamp, bytes};
    return bytes;
}

void www_cache_clear()
{
    std::unique_lock lock(cache_m);
    resolved.clear();
    contents.clear();
    contents_size = 0;
}

} // namespace kavo
