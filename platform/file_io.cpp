// Positioned reads and writes, file size and truncation of a descriptor.
#include "platform/file_io.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kavo {

bool fd_read_at(int fd, void* data, std::size_t n, std::int64_t off)
{
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(off));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        off += r;
    }
    return true;
}

bool fd_write_at(int fd, const void* data, std::size_t n, std::int64_t off)
{
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t r = ::pwrite(fd, p, n, static_cast<off_t>(off));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        off += r;
    }
    return true;
}

std::int64_t fd_file_size(int fd)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool fd_truncate(int fd, std::int64_t length)
{
    for (;;) {
        if (::ftruncate(fd, static_cast<off_t>(length)) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

} // namespace kavo
