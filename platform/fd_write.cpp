// Writing bytes to an open descriptor, whole.
#include "platform/fd_write.h"

#include <cerrno>
#include <unistd.h>

namespace kavo {

// Repeats write(2), dropping the bytes already taken from the front of the view, until it is
// empty; empty input succeeds without a write.
bool fd_write_all(int fd, std::string_view bytes)
{
    if (fd < 0)
        return false;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace kavo
