// Parking one thread until another wakes it, on a futex word alone: a
// wake-up costs the waker one system call when the thread sleeps (none when
// it does not), and the woken thread takes no lock on its way out.
#pragma once

#include <atomic>
#include <cstdint>

namespace kavo {

class Parker {
public:
    // Waits until unpark() is called; returns at once when it was called
    // since the last park(). Only the owning thread parks.
    void park();
    // Wakes the parked thread, or lets its next park() return at once.
    void unpark();

private:
    static constexpr uint32_t idle = 0;
    static constexpr uint32_t woken = 1;
    static constexpr uint32_t parked = 2;
    std::atomic<uint32_t> state_{idle};
};

} // namespace kavo
