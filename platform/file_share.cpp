// Deny-write sharing opens through open-file-description locks.
#include "platform/file_share.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kavo {

namespace {

bool wants_write(int flags)
{
    int acc = flags & O_ACCMODE;
    return acc == O_WRONLY || acc == O_RDWR;
}

// Locks the whole file through fd's open file description without waiting.
// 0, or the errno of the failure.
int lock_whole(int fd, bool exclusive)
{
    struct flock fl {};
    fl.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    fl.l_pid = 0;
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0)
        return 0;
    return errno;
}

// Opens path; with O_CREAT (without O_EXCL) an existing file is opened
// first without it. Creating takes the directory's lock for writing, and
// the lines' work files and logs sit in one directory, so opening an
// existing file that way made every line queue behind every other.
int open_or_create(const std::string& path, int oflags, mode_t mode)
{
    if ((oflags & O_CREAT) != 0 && (oflags & O_EXCL) == 0) {
        const int fd = ::open(path.c_str(), oflags & ~O_CREAT);
        if (fd >= 0 || errno != ENOENT)
            return fd;
    }
    return ::open(path.c_str(), oflags, mode);
}

} // namespace

ShareOpen share_open(const std::string& path, int flags, unsigned mode, bool nofollow)
{
    ShareOpen r;
    int oflags = (flags & ~O_TRUNC) | O_CLOEXEC;
    if (nofollow)
        oflags |= O_NOFOLLOW;
    int fd = open_or_create(path, oflags, static_cast<mode_t>(mode));
    if (fd < 0) {
        r.error = errno;
        return r;
    }
    bool write = wants_write(flags);
    int err = lock_whole(fd, write);
    if (err != 0) {
        ::close(fd);
        r.error = err;
        r.sharing_violation = (err == EAGAIN || err == EACCES);
        return r;
    }
    if ((flags & O_TRUNC) && write) {
        if (::ftruncate(fd, 0) != 0) {
            r.error = errno;
            ::close(fd);
            return r;
        }
    }
    r.fd = fd;
    return r;
}

int plain_open_read(const std::string& path, bool nofollow)
{
    int oflags = O_RDONLY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0);
    return ::open(path.c_str(), oflags);
}

std::FILE* fd_stream(int fd, const char* mode)
{
    if (fd < 0)
        return nullptr;
    std::FILE* fp = ::fdopen(fd, mode);
    if (!fp)
        ::close(fd);
    return fp;
}

void fd_close(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

int create_temp_file(const std::string& dir, std::string_view prefix, std::string& out_path)
{
    std::string templ = dir;
    if (!templ.empty() && templ.back() != '/')
        templ += '/';
    templ.append(prefix);
    templ += "XXXXXX";
    int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    ::fchmod(fd, 0600);
    out_path = templ;
    return fd;
}

int create_unnamed_file(const std::string& dir)
{
    // Naming it goes through /proc (see link_new_name): without /proc the
    // file could never be named.
    static const bool proc_fds = ::access("/proc/self/fd", X_OK) == 0;
    if (!proc_fds)
        return -1;
    return ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

bool link_new_name(int fd, const std::string& target)
{
    // Through /proc, which needs no privilege (AT_EMPTY_PATH would).
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool fd_sync(int fd)
{
    return ::fsync(fd) == 0;
}

namespace {

bool flush_dir(const std::string& dir)
{
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool good = ::fsync(fd) == 0;
    ::close(fd);
    return good;
}

// The flushes of one directory: callers that come while one runs share the
// next one. A directory's flush holds the directory's lock while it writes,
// so many lines each flushing the same directory (new mailboxes at once)
// made every rename there wait for all of them.
struct DirFlushes {
    uint64_t asked = 0;   // tickets handed out
    uint64_t flushed = 0; // every ticket up to this one is on disk
    bool running = false;
};

std::mutex dir_flush_mutex;
std::condition_variable dir_flush_done;
std::map<std::string, DirFlushes> dir_flushes;

} // namespace

bool dir_sync(const std::string& dir)
{
    std::unique_lock<std::mutex> g(dir_flush_mutex);
    DirFlushes& d = dir_flushes[dir];
    const uint64_t mine = ++d.asked; // what the caller changed is in the directory now
    while (d.flushed < mine) {
        if (d.running) {
            dir_flush_done.wait(g);
            continue;
        }
        // A flush that starts now covers every ticket handed out so far.
        d.running = true;
        const uint64_t covers = d.asked;
        g.unlock();
        const bool good = flush_dir(dir);
        g.lock();
        d.running = false;
        if (good)
            d.flushed = std::max(d.flushed, covers);
        dir_flush_done.notify_all();
        if (!good)
            return false; // the others waiting try again themselves
    }
    return true;
}

bool rename_noreplace_path(const std::string& from, const std::string& to)
{
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool rename_replace_path(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool remove_path(const std::string& path)
{
    // A name that is not there is told without unlink, which would take the
    // directory's lock for writing just to find that out.
    struct stat st {};
    if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return false;
    return ::unlink(path.c_str()) == 0;
}

bool set_file_mode(const std::string& path, unsigned mode)
{
    return ::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) == 0;
}

unsigned plain_file_mode()
{
    // umask(2) can only be read by setting it, which would race with other
    // threads' creates: the kernel shows it in /proc instead.
    static const unsigned mask = [] {
        unsigned m = 022;
        if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[128];
            while (std::fgets(line, sizeof line, f) != nullptr)
                if (std::sscanf(line, "Umask: %o", &m) == 1)
                    break;
            std::fclose(f);
        }
        return m & 0777u;
    }();
    return 0666u & ~mask;
}

} // namespace kavo
