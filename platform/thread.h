// Threads with a guaranteed stack size, sleeping and a monotonic tick count.
// A thread that cannot be started is reported as a failed start, never as an
// exception, so one connection's failure cannot end the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kavo {

// Smallest stack any thread of the host gets.
constexpr std::size_t thread_min_stack = 256 * 1024;

// A joinable thread. Destroying a Thread that still runs detaches it.
class Thread {
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    ~Thread();

    // Starts fn on a new thread with a stack of at least stack_bytes
    // (never less than thread_min_stack). False when the thread could not be
    // started (or this object already holds one); fn then never runs.
    bool start(std::function<void()> fn, std::size_t stack_bytes = thread_min_stack);
    bool joinable() const { return running_; }
    void join();
    void detach();

private:
    unsigned long handle_ = 0; // pthread_t
    bool running_ = false;
};

// Starts fn on a detached thread; false when it could not be started.
// An exception that leaves fn ends only that thread.
bool thread_start(std::function<void()> fn, std::size_t stack_bytes = thread_min_stack);

// Sleeps ms milliseconds (through interruptions by signals); 0 or less returns at once.
void sleep_ms(int ms);

// Milliseconds of a monotonic clock (never goes back, unrelated to the date).
uint64_t tick_ms();

} // namespace kavo
