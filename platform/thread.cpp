// Threads with a guaranteed stack size, sleeping and a monotonic tick count.
#include "platform/thread.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <type_traits>

static_assert(sizeof(pthread_t) <= sizeof(unsigned long) && std::is_integral_v<pthread_t>,
              "pthread_t is kept as an integer handle");

namespace kavo {
namespace {

void* trampoline(void* arg)
{
    // Takes over the heap copy that create released, so it is freed however the function ends.
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
    // An exception leaving a thread's start function would end the whole process.
    try {
        (*fn)();
    } catch (...) {
        // The thread ends; the host goes on.
    }
    return nullptr;
}

std::size_t stack_size_for(std::size_t requested)
{
    std::size_t size = requested < thread_min_stack ? thread_min_stack : requested;
    long page = sysconf(_SC_PAGESIZE);
    std::size_t p = page > 0 ? static_cast<std::size_t>(page) : 4096;
    // Rounds up to whole pages: with 4096-byte pages, 100000 becomes 25 pages, 102400 bytes.
    return (size + p - 1) / p * p;
}

// Creates the thread; true on success with *out set.
bool create(std::function<void()> fn, std::size_t stack_bytes, bool detached, pthread_t* out)
{
    if (!fn)
        return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    bool ok = pthread_attr_setstacksize(&attr, stack_size_for(stack_bytes)) == 0 &&
              pthread_attr_setdetachstate(&attr, detached ? PTHREAD_CREATE_DETACHED
                                                          : PTHREAD_CREATE_JOINABLE) == 0;
    if (ok) {
        // The function goes on the heap because create may return before the new thread has read
        // it. Until pthread_create succeeds this pointer owns it, so a failure frees it.
        std::unique_ptr<std::function<void()>> heap;
        try {
            heap = std::make_unique<std::function<void()>>(std::move(fn));
        } catch (...) {
            pthread_attr_destroy(&attr);
            return false;
        }
        pthread_t tid;
        ok = pthread_create(&tid, &attr, trampoline, heap.get()) == 0;
        if (ok) {
            heap.release(); // the new thread owns it now
            *out = tid;
        }
    }
    pthread_attr_destroy(&attr);
    return ok;
}

} // namespace

Thread::Thread(Thread&& other) noexcept : handle_(other.handle_), running_(other.running_)
{
    // handle_ keeps its old value, which means nothing while running_ is false.
    other.running_ = false;
}

Thread& Thread::operator=(Thread&& other) noexcept
{
    if (this != &other) {
        // A thread still held here is let go first; otherwise nobody could join it and its
        // resources would stay taken.
        detach();
        handle_ = other.handle_;
        running_ = other.running_;
        other.running_ = false;
    }
    return *this;
}

// Dropping the handle does not stop or wait for the thread, so whatever its function uses must
// outlive it or be joined first.
Thread::~Thread() { detach(); }

bool Thread::start(std::function<void()> fn, std::size_t stack_bytes)
{
    // True until join or detach, even when the function has already returned.
    if (running_)
        return false;
    pthread_t tid;
    if (!create(std::move(fn), stack_bytes, false, &tid))
        return false;
    handle_ = static_cast<unsigned long>(tid);
    running_ = true;
    return true;
}

void Thread::join()
{
    if (!running_)
        return;
    // Cleared so that the destructor does not detach a thread that was already joined.
    running_ = false;
    pthread_join(static_cast<pthread_t>(handle_), nullptr);
}

void Thread::detach()
{
    if (!running_)
        return;
    running_ = false;
    pthread_detach(static_cast<pthread_t>(handle_));
}

bool thread_start(std::function<void()> fn, std::size_t stack_bytes)
{
    pthread_t tid;
    return create(std::move(fn), stack_bytes, true, &tid);
}

void sleep_ms(int ms)
{
    if (ms <= 0)
        return;
    // 1500 ms becomes 1 s and 500000000 ns.
    timespec req{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    timespec rem{};
    // After a signal only the remaining time is slept, not the whole of it again.
    while (nanosleep(&req, &rem) != 0 && errno == EINTR)
        req = rem;
}

uint64_t tick_ms()
{
    timespec ts{};
    // Setting the system's date does not move this clock, so differences between ticks stay
    // usable.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

} // namespace kavo
