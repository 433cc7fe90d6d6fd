// Available memory and file-system space.
#include "platform/sysinfo.h"

#include <cstdio>
#include <cstring>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>

namespace kavo {

std::int64_t sys_avail_mem()
{
    if (std::FILE* fp = std::fopen("/proc/meminfo", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, fp)) {
            unsigned long long kb = 0;
            // Lines with another label fail on the literal text and give 0, so the loop goes on to
            // the next one.
            if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
                std::fclose(fp);
                return static_cast<std::int64_t>(kb) * 1024;
            }
        }
        std::fclose(fp);
    }
    struct sysinfo si {};
    if (::sysinfo(&si) != 0)
        return -1;
    // freeram counts units of mem_unit bytes. It leaves out reclaimable cache, so it tends to be
    // lower than MemAvailable.
    return static_cast<std::int64_t>(si.freeram) * static_cast<std::int64_t>(si.mem_unit);
}

bool sys_disk_space(const std::string& path, std::uint64_t& total, std::uint64_t& avail)
{
    struct statvfs sv {};
    if (::statvfs(path.empty() ? "." : path.c_str(), &sv) != 0)
        return false;
    // Block counts are in fragments; f_bsize steps in when the fragment size is 0.
    std::uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
    total = static_cast<std::uint64_t>(sv.f_blocks) * unit;
    // f_bavail leaves out the blocks reserved for root, unlike f_bfree.
    avail = static_cast<std::uint64_t>(sv.f_bavail) * unit;
    return true;
}

} // namespace kavo
