// The site lock: flock(2) on a file that names the holder's process id.
#include "platform/site_lock.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>

namespace kavo {

namespace {

long read_holder(int fd)
{
    std::array<char, 32> buf{};
    const ssize_t n = ::pread(fd, buf.data(), buf.size() - 1, 0);
    if (n <= 0)
        return 0;
    long pid = 0;
    std::from_chars(buf.data(), buf.data() + n, pid);
    return pid;
}

bool write_own_pid(int fd)
{
    const std::string text = std::to_string(static_cast<long>(::getpid())) + "\n";
    if (::ftruncate(fd, 0) != 0)
        return false;
    return ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

} // namespace

SiteLockResult take_site_lock(const std::string& path)
{
    SiteLockResult r;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        r.error = errno;
        return r;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        r.error = errno == EWOULDBLOCK ? 0 : errno;
        r.holder = read_holder(fd);
        ::close(fd);
        return r;
    }
    if (!write_own_pid(fd)) {
        r.error = errno;
        ::close(fd);
        return r;
    }
    // Kept open on purpose: the lock lives as long as the process.
    r.held = true;
    return r;
}

} // namespace kavo
