// Reads, writes, sizes and truncation of open files by descriptor, and a
// descriptor that closes itself: what record files with offsets inside
// (index and response files, the editor's work file) need. The open flags of
// the host's file opens (O_RDONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND,
// O_EXCL, O_NOFOLLOW ...) are the system's own and come with this header.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace kavo {

// An open descriptor that is closed when the handle goes out of scope.
class FileHandle {
public:
    explicit FileHandle(int fd = -1) : fd_(fd) {}
    ~FileHandle() { reset(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    FileHandle& operator=(FileHandle&& o) noexcept
    {
        if (this != &o) {
            reset(o.fd_);
            o.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes the descriptor held (if any) and holds fd instead.
    void reset(int fd = -1);

private:
    int fd_;
};

// Reads exactly n bytes at offset off. False on a short read or an error.
bool fd_read_at(int fd, void* data, std::size_t n, std::int64_t off);
// Writes all n bytes at offset off. False on any failure.
bool fd_write_at(int fd, const void* data, std::size_t n, std::int64_t off);

// One read of up to buf.size() bytes at offset off (an interrupt is retried):
// the count read, 0 at the end, -1 on an error.
std::int64_t pread_some(int fd, std::span<char> buf, std::int64_t off);

// Reads up to count bytes from the current position across short reads: the
// count read (0 at the end or on an error).
std::size_t fd_read_some(int fd, char* data, std::size_t count);

// Moves the current position by delta bytes. False on failure.
bool fd_seek_by(int fd, std::int64_t delta);

// The descriptor's file size; -1 on failure.
std::int64_t fd_file_size(int fd);
// Moves the descriptor's position to off. False on failure.
bool fd_seek(int fd, std::int64_t off);
// Cuts (or extends with zeros) the file to length bytes.
bool fd_truncate(int fd, std::int64_t length);

// Flushes the file's data (not its times) to disk. False on failure.
bool fd_datasync(int fd);

// True when path names the very file the descriptor has open (the same
// device and inode): false once the name was removed or renamed over.
bool fd_is_file_at(int fd, const char* path);

} // namespace kavo
