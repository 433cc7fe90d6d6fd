// Random numbers from getrandom(2).
#include "platform/random.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kavo {

void random_bytes(std::span<uint8_t> buf)
{
    std::size_t done = 0;
    while (done < buf.size()) {
        // getrandom may fill only part of the request, or be interrupted, so the loop continues
        // from done.
        ssize_t n = getrandom(buf.data() + done, buf.size() - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            static const char msg[] = "kavobbs: the random source failed\n";
            [[maybe_unused]] ssize_t w = write(2, msg, sizeof msg - 1);
            std::abort();
        }
    }
}

uint32_t random_u32()
{
    uint8_t b[4];
    random_bytes(b);
    // The first byte is the lowest, whatever the machine's byte order.
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

uint32_t random_below(uint32_t n)
{
    if (n == 0)
        return 0;
    // Values below `limit` fall evenly on 0 .. n-1; the few above are drawn again.
    uint32_t limit = UINT32_MAX - (UINT32_MAX % n + 1) % n;
    for (;;) {
        uint32_t r = random_u32();
        // For n = 10, limit is 4294967289: the 4294967290 values up to it split evenly by ten and
        // the top six are redrawn. For n = 8 the outer remainder makes the cut 0, so nothing is
        // redrawn.
        if (r <= limit)
            return r % n;
    }
}

} // namespace kavo
