// Parsed templates of the web pages, kept in memory.
#include "core/web/template_cache.h"

#include "core/web/file_cache.h"
#include "core/web/http_server.h"
#include "platform/dir_list.h"

#include <array>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace kavo {

namespace {

// Past this many names everything kept is dropped and filled again.
constexpr std::size_t names_max = 1024;
constexpr std::size_t template_size_max = 16 * 1024 * 1024;

// One name: its file, the stamp it was parsed at and the parsed template;
// or none, with the stamp of the directory when it was looked for.
struct Kept {
    std::string path;
    FileStamp stamp;
    std::shared_ptr<const ParsedTemplate> parsed;
};

std::shared_mutex cache_m;
std::unordered_map<std::string, Kept> kept; // dir NUL name -> template

bool still_good(const Kept& k, const std::string& dir)
{
    if (k.parsed)
        return file_stamp(k.path) == k.stamp;
    return file_stamp(dir) == k.stamp;
}

bool read_text(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::array<char, 8192> buf{};
    while (in && text.size() < template_size_max) {
        in.read(buf.data(), buf.size());
        text.append(buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    return true;
}

// Looks the name up afresh. The stamps are taken before the reads, so a
// change made meanwhile is seen on the next look.
Kept look_up(const std::string& dir, const std::string& name)
{
    const FileStamp dir_stamp = file_stamp(dir);
    const std::string path = www_resolve_under(dir, name);
    const FileStamp stamp = path.empty() ? FileStamp{} : file_stamp(path);
    std::string text;
    if (!stamp.is_regular || !read_text(path, text))
        return Kept{{}, dir_stamp, nullptr};
    return Kept{path, stamp, std::make_shared<const ParsedTemplate>(template_parse(text, dir + name))};
}

} // namespace

std::shared_ptr<const ParsedTemplate> www_template(const std::string& dir, const std::string& name)
{
    std::string key = dir;
    key.push_back('\0');
    key += name;
    {
        std::shared_lock lock(cache_m);
        auto it = kept.find(key);
        if (it != kept.end() && still_good(it->second, dir))
            return it->second.parsed;
    }
    Kept fresh = look_up(dir, name);
    auto parsed = fresh.parsed;
    std::unique_lock lock(cache_m);
    if (kept.size() >= names_max)
        kept.clear();
    kept[key] = std::move(fresh);
    return parsed;
}

void www_template_cache_clear()
{
    std::unique_lock lock(cache_m);
    kept.clear();
}

} // namespace kavo
