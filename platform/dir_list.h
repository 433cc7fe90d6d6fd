// Directory listing (name, size, modification time and kind of every entry,
// sorted by name), existence tests and the host's private directories.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

struct DirEntry {
    std::string name;
    std::int64_t size = 0;
    std::uint32_t mtime = 0; // seconds since 1970
    bool is_dir = false;
    bool is_regular = false;
    bool is_symlink = false;
    bool readonly = false;   // no owner write permission
};

// Entries of dir other than "." and "..", sorted by name (byte order).
// False when the directory cannot be read (out is then empty).
bool list_dir(const std::string& dir, std::vector<DirEntry>& out);

bool path_exists(const std::string& path);
bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);
// True when both paths name one existing file (links and other names included).
bool same_file(const std::string& a, const std::string& b);

// What tells whether a file changed: its size and modification time.
struct FileStamp {
    std::int64_t size = -1;
    std::int64_t mtime_ns = 0;
    bool is_regular = false;
    bool is_directory = false;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of path (links followed); size -1 when there is no such file.
FileStamp file_stamp(const std::string& path);

// Creates dir with mode 0700, or accepts an existing one only when it is a
// real directory (not a link) owned by this user with no access for group
// or others. False otherwise, with what is wrong in problem.
bool make_private_dir(const std::string& dir, std::string& problem);

// mkdir(2) with mode; true when it was made or already is a directory.
bool make_dir(const std::string& dir, unsigned mode);

// Numeric id of the user the host runs as.
unsigned current_uid();

} // namespace kavo
