// Positioned and whole reads and writes on descriptors, file size and
// truncation, and the self-closing handle.
#include "platform/file_io.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kavo {

// Wraps the system's file calls so that interrupted reads, writes and truncations are retried and
// results come back as plain values. The functions taking an offset for a read or write leave the
// descriptor's position alone, while fd_read_some, fd_seek and fd_seek_by work from it and move
// it. None of the functions taking a descriptor closes it; that is left to FileHandle or the
// caller.
void FileHandle::reset(int fd)
{
    // The old descriptor is closed before the new one is stored, which is why the move assignment
    // checks for self first.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

bool fd_read_at(int fd, void* data, std::size_t n, std::int64_t off)
{
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(off));
        if (r < 0 && errno == EINTR)
            continue;
        // 0 means the file ended before n bytes were read; what was read until then stays in data.
        if (r <= 0)
            return false;
        // Pointer, count and offset move together: with n 100 at offset 512, a read of 60 leaves
        // 40 to read at 572.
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

std::int64_t pread_some(int fd, std::span<char> buf, std::int64_t off)
{
    for (;;) {
        const ssize_t r = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(off));
        if (r < 0 && errno == EINTR)
            continue;
        return r < 0 ? -1 : static_cast<std::int64_t>(r);
    }
}

std::size_t fd_read_some(int fd, char* data, std::size_t count)
{
    std::size_t got = 0;
    while (got < count) {
        const ssize_t r = ::read(fd, data + got, count - got);
        if (r < 0 && errno == EINTR)
            continue;
        // The end and an error both stop the loop, and bytes read before either are still counted.
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

bool fd_seek_by(int fd, std::int64_t delta)
{
    return ::lseek(fd, static_cast<off_t>(delta), SEEK_CUR) >= 0;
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

bool fd_datasync(int fd)
{
    return ::fdatasync(fd) == 0;
}

bool fd_is_file_at(int fd, const char* path)
{
    struct stat open_file{};
    struct stat named{};
    if (::fstat(fd, &open_file) != 0 || ::stat(path, &named) != 0)
        return false;
    // Comparing device and inode rather than names shows when another file has taken over the
    // path.
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

bool fd_seek(int fd, std::int64_t off)
{
    return ::lseek(fd, static_cast<off_t>(off), SEEK_SET) == static_cast<off_t>(off);
}

} // namespace kavo
