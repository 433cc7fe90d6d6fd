// Host queries: available physical memory and the size and free space of a
// file system.
#pragma once

#include <cstdint>
#include <string>

namespace kavo {

// Available physical memory in bytes (MemAvailable of the kernel, else the
// free RAM); -1 when the system cannot tell.
std::int64_t sys_avail_mem();

// Total bytes and bytes available to this user on the file system holding
// path. False when the system cannot tell.
bool sys_disk_space(const std::string& path, std::uint64_t& total, std::uint64_t& avail);

} // namespace kavo
