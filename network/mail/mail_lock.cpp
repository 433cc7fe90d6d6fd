// The box locks: a fixed set of mutexes shared out among the mailboxes.
#include "network/mail/mail_lock.h"

#include <array>

namespace kavo {

namespace {

// Boxes share a lock only when their serials are this far apart; a shared
// lock makes two deliveries wait for each other, never go wrong.
constexpr std::size_t box_lock_count = 256;

LockMutex& box_mutex(int serial)
{
    static std::array<LockMutex, box_lock_count> locks;
    return locks[static_cast<std::size_t>(static_cast<unsigned>(serial)) % box_lock_count];
}

} // namespace

BoxLock lock_box(int serial)
{
    return BoxLock(TimedLock::acquire(box_mutex(serial), lock_wait_bound(), "lock_box"));
}

} // namespace kavo
