// Parking a thread on a futex word.
#include "platform/parker.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>


namespace kavo {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word is 32 bits");

void futex(std::atomic<uint32_t>& word, int op, uint32_t value)
{
    // EINTR and EAGAIN (the word changed before the wait) both send the
    // caller back to look at the word again.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, nullptr, nullptr, 0);
}

} // namespace

void Parker::park()
{
    uint32_t s = state_.load(std::memory_order_acquire);
    for (;;) {
        if (s == woken) {
            if (state_.compare_exchange_weak(s, idle, std::memory_order_acquire))
                return;
            continue;
        }
        if (s == idle && !state_.compare_exchange_weak(s, parked, std::memory_order_acquire))
            continue;
        futex(state_, FUTEX_WAIT_PRIVATE, parked);
        s = state_.load(std::memory_order_acquire);
    }
}

void Parker::unpark()
{
    if (state_.exchange(woken, std::memory_order_release) == parked)
        futex(state_, FUTEX_WAKE_PRIVATE, 1);
}

} // namespace kavo
