// The process-wide locks (sys_mutex for cross-line state, mem_mutex the data
// lock for shared files and tables, input_mutex for the console input ring)
// and the bounded wait on a line's own mutex. Locks are held only through the
// RAII guards below; a wait that runs out is reported as error 29 and gives
// the operation up (OperationAbandoned), it never goes on unlocked.
// Short work of many lines may pass the data lock together (mem_combined).
#pragma once

#include "core/base/task.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string_view>

namespace kavo {

using LockMutex = std::recursive_timed_mutex;

// The three process-wide mutexes. Function-local statics: alive before any
// other code runs, never destroyed before the last user.
LockMutex& sys_mutex();
LockMutex& mem_mutex();
LockMutex& input_mutex();

// Holds one recursive timed mutex until destroyed (or unlock()ed). Movable so
// a factory can return it and a caller can keep it in std::optional.
class TimedLock {
public:
    TimedLock() = default;
    TimedLock(TimedLock&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    TimedLock& operator=(TimedLock&& o) noexcept;
    TimedLock(const TimedLock&) = delete;
    TimedLock& operator=(const TimedLock&) = delete;
    ~TimedLock() { unlock(); }

    bool owns_lock() const { return m_ != nullptr; }
    explicit operator bool() const { return owns_lock(); }
    // Releases early; a second call does nothing.
    void unlock();

    // Waits for m at most `bound`. On success the result holds m; on time-out
    // the result holds nothing (no report, no throw).
    static TimedLock try_for(LockMutex& m, std::chrono::milliseconds bound);
    // Waits for m at most `bound`; on time-out reports error 29 with `what`
    // as its detail and throws OperationAbandoned.
    static TimedLock acquire(LockMutex& m, std::chrono::milliseconds bound, std::string_view what);

private:
    explicit TimedLock(LockMutex* m) : m_(m) {}
    LockMutex* m_ = nullptr;
};

class MemLock : public TimedLock {
public:
    MemLock() = default;
    explicit MemLock(TimedLock&& l) : TimedLock(std::move(l)) {}
};
class SysLock : public TimedLock {
public:
    SysLock() = default;
    explicit SysLock(TimedLock&& l) : TimedLock(std::move(l)) {}
};
class InputLock : public TimedLock {
public:
    InputLock() = default;
    explicit InputLock(TimedLock&& l) : TimedLock(std::move(l)) {}
};
class LineLock : public TimedLock {
public:
    LineLock() = default;
    explicit LineLock(TimedLock&& l) : TimedLock(std::move(l)) {}
};

// The data lock: every update of a shared file or table, and every write
// into another line's chat ring. Time-out: error 29 "lock_mem".
[[nodiscard]] MemLock lock_mem();
// Whether the calling thread holds the data lock / sys_mutex.
bool mem_lock_held();
bool sys_lock_held();
// Runs `work` under the data lock and returns its result. Work asked for by
// several lines at once runs in one critical section, on the thread of the
// line that took the lock for them all (with cur_task and cur_line set to
// the line that asked), so they pass the lock once instead of waking one
// another in turn. An exception thrown by work (or the lock's time-out) is
// thrown to the line that asked. A caller that holds the data lock runs it
// at once.
int mem_combined(const std::function<int()>& work);
// Cross-line state (claiming lines, shutdown state, status screen, who list,
// call handshake, chat slots, web counters, fatal exit). Time-out: error 29
// "lock_sys".
[[nodiscard]] SysLock lock_sys();
// The console input ring. Time-out: error 29 "lock_input".
[[nodiscard]] InputLock lock_input();

// A line's own mutex (its driver rings and socket), waited for at most
// cutoff0 seconds of system.def (600 when cutoff0 is 0). lock_line reports
// error 29 "lock_line" and throws OperationAbandoned on time-out;
// try_lock_line returns an empty guard instead (for I/O threads, which have
// no session to give up).
[[nodiscard]] LineLock lock_line(TASK& t);
[[nodiscard]] LineLock try_lock_line(TASK& t);
std::chrono::milliseconds line_lock_bound();

// Wait bound of the three process-wide mutexes: 600,000 ms. Tests may
// shorten it to show the time-out path; returns the previous bound.
inline constexpr std::chrono::milliseconds default_lock_wait{600000};
std::chrono::milliseconds set_lock_wait_bound(std::chrono::milliseconds bound);
std::chrono::milliseconds lock_wait_bound();

} // namespace kavo
