// File times through stat(2) and utimensat(2).
#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace kavo {

std::optional<FileStatus> file_status(const std::string& path)
{
    struct stat st{};
    // stat follows a symbolic link, so the size and time are those of the file it points to.
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileStatus{static_cast<int64_t>(st.st_size), static_cast<uint32_t>(st.st_mtime)};
}

bool set_file_times(const std::string& path, uint32_t t)
{
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(t);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    // The access time goes first, the modification time second; with flags 0 a symbolic link is
    // followed here too.
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

} // namespace kavo
