// Sizes and modification times of files: reading them and setting a file's access
// and modification times (a received file takes its sender's time).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavo {

struct FileStatus {
    int64_t size = 0;
    uint32_t mtime = 0; // seconds since 1970
};

// Size and modification time of path; nullopt when they cannot be read.
std::optional<FileStatus> file_status(const std::string& path);

// Sets the access and modification times of path to t. False on failure.
bool set_file_times(const std::string& path, uint32_t t);

} // namespace kavo
