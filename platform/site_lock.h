// The lock that keeps one host per site: a file in the site's directory,
// held with flock(2) for as long as the process runs and holding its process
// id, so a second start can name the host that has the site.
#pragma once

#include <string>

namespace kavo {

struct SiteLockResult {
    bool held = false;  // this process has the site now
    long holder = 0;    // the running host's process id (0 when unknown)
    int error = 0;      // errno when the lock file could not be had at all
};

// Takes the lock on path for the rest of the process's life (the descriptor
// stays open, close-on-exec, and the kernel frees the lock when the process
// ends). Held elsewhere: held false with the holder's process id as written in
// the file. The file is never removed: a new start just takes it again.
SiteLockResult take_site_lock(const std::string& path);

} // namespace kavo
