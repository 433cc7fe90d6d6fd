// Directory listing and the host's private directories.
#include "platform/dir_list.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavo {

// Asks the file system about names and turns the answers into listings, yes-or-no results and
// stamps, with no state kept between calls. The existence tests, file_stamp and same_file use
// stat, which follows links, so a dangling link counts as absent. list_dir and make_private_dir
// look at the name itself, the one to report links and the other to refuse them. Both directory
// makers try mkdir first and accept what is already there only after EEXIST.
bool list_dir(const std::string& dir, std::vector<DirEntry>& out)
{
    out.clear();
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return false;
    DIR* d = ::fdopendir(dfd);
    // fdopendir takes over dfd only when it succeeds; after a failure dfd must be closed by hand,
    // otherwise closedir does it.
    if (!d) {
        ::close(dfd);
        return false;
    }
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        DirEntry ent;
        ent.name = name;
        struct stat st {};
        // The name is looked up relative to dfd, so it is found in the opened directory even if
        // that is renamed meanwhile. An entry that can't be examined is still listed, with its
        // name and default values.
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            ent.is_symlink = S_ISLNK(st.st_mode);
            if (ent.is_symlink) {
                struct stat target {};
                // A link is listed with its target's size, time and kind. When the target can't be
                // reached, st keeps the link's own data, so is_dir and is_regular both stay false.
                if (::fstatat(dfd, e->d_name, &target, 0) == 0)
                    st = target;
            }
            ent.size = static_cast<std::int64_t>(st.st_size);
            ent.mtime = static_cast<std::uint32_t>(st.st_mtime);
            ent.is_dir = S_ISDIR(st.st_mode);
            ent.is_regular = S_ISREG(st.st_mode);
            ent.readonly = (st.st_mode & S_IWUSR) == 0;
        }
        out.push_back(std::move(ent));
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return true;
}

bool path_exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FileStamp file_stamp(const std::string& path)
{
    struct stat st {};
    FileStamp s;
    if (::stat(path.c_str(), &st) != 0)
        return s;
    s.size = st.st_size;
    // 2 s and 5 ns give 2000000005, so changes within one second can still be told apart.
    s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.is_regular = S_ISREG(st.st_mode);
    s.is_directory = S_ISDIR(st.st_mode);
    return s;
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    // Inode numbers are unique only within one device, so both numbers must match.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool make_private_dir(const std::string& dir, std::string& problem)
{
    if (::mkdir(dir.c_str(), 0700) == 0)
        return true;
    std::array<char, 256> buf{};
    if (errno != EEXIST) {
        problem = std::string("can't be made: ") + strerror_r(errno, buf.data(), buf.size());
        return false;
    }
    struct stat st {};
    // lstat, not stat: a link to a directory would otherwise pass as the directory itself.
    if (::lstat(dir.c_str(), &st) != 0) {
        problem = std::string("can't be examined: ") + strerror_r(errno, buf.data(), buf.size());
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        problem = "is a symbolic link; it must be a directory of its own (remove the link)";
    } else if (!S_ISDIR(st.st_mode)) {
        problem = "is not a directory (remove it)";
    } else if (st.st_uid != ::geteuid()) {
        problem = "belongs to user " + std::to_string(st.st_uid) + ", not to user " + std::to_string(::geteuid()) +
                  " who runs the host (remove it)";
    } else if ((st.st_mode & 077) != 0) {
        // Mode 0750 has 050 left after the mask and is refused; 0700 leaves 0 and passes.
        std::snprintf(buf.data(), buf.size(), "has mode %04o; others must have no access to it (chmod 700)",
                      static_cast<unsigned>(st.st_mode & 07777));
        problem = buf.data();
    } else {
        return true;
    }
    return false;
}

bool make_dir(const std::string& dir, unsigned mode)
{
    if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) == 0)
        return true;
    // An existing directory keeps its mode whatever was asked for, and a link to a directory is
    // accepted too.
    return errno == EEXIST && is_directory(dir);
}

unsigned current_uid()
{
    return static_cast<unsigned>(::geteuid());
}

} // namespace kavo
