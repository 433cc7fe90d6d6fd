// Positioned reads and writes on an open descriptor, its size, cutting it
// short, and flushing it to disk: what record files with offsets inside
// (response files) need.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavo {

// Reads exactly n bytes at offset off. False on a short read or an error.
bool fd_read_at(int fd, void* data, std::size_t n, std::int64_t off);
// Writes all n bytes at offset off. False on any failure.
bool fd_write_at(int fd, const void* data, std::size_t n, std::int64_t off);
// The descriptor's file size; -1 on failure.
std::int64_t fd_file_size(int fd);
// Cuts (or extends with zeros) the file to length bytes.
bool fd_truncate(int fd, std::int64_t length);

} // namespace kavo
