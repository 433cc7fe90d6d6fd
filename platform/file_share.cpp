// Deny-write sharing opens through open-file-description locks.
#include "platform/file_share.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdio.h>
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

} // namespace

ShareOpen share_open(const std::string& path, int flags, unsigned mode, bool nofollow)
{
    ShareOpen r;
    int oflags = (flags & ~O_TRUNC) | O_CLOEXEC;
    if (nofollow)
        oflags |= O_NOFOLLOW;
    int fd = ::open(path.c_str(), oflags, static_cast<mode_t>(mode));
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

bool fd_sync(int fd)
{
    return ::fsync(fd) == 0;
}

bool dir_sync(const std::string& dir)
{
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool good = ::fsync(fd) == 0;
    ::close(fd);
    return good;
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
    return ::unlink(path.c_str()) == 0;
}

bool set_file_mode(const std::string& path, unsigned mode)
{
    return ::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace kavo
