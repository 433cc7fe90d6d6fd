// The process-wide locks and the bounded wait on a line's mutex.
#include "core/files/locks.h"

#include "core/base/config.h"
#include "core/files/error.h"

#include <atomic>

namespace kavo {

namespace {
std::atomic<long long> wait_bound_ms{default_lock_wait.count()};
} // namespace

LockMutex& sys_mutex()
{
    static LockMutex m;
    return m;
}

LockMutex& mem_mutex()
{
    static LockMutex m;
    return m;
}

LockMutex& input_mutex()
{
    static LockMutex m;
    return m;
}

TimedLock& TimedLock::operator=(TimedLock&& o) noexcept
{
    if (this != &o) {
        unlock();
        m_ = o.m_;
        o.m_ = nullptr;
    }
    return *this;
}

void TimedLock::unlock()
{
    if (m_) {
        m_->unlock();
        m_ = nullptr;
    }
}

TimedLock TimedLock::try_for(LockMutex& m, std::chrono::milliseconds bound)
{
    if (m.try_lock_for(bound))
        return TimedLock(&m);
    return TimedLock();
}

TimedLock TimedLock::acquire(LockMutex& m, std::chrono::milliseconds bound, std::string_view what)
{
    TimedLock l = try_for(m, bound);
    if (!l) {
        error_report(ERR_SHARING_TIME, what);
        throw OperationAbandoned(std::string(what));
    }
    return l;
}

std::chrono::milliseconds set_lock_wait_bound(std::chrono::milliseconds bound)
{
    return std::chrono::milliseconds(wait_bound_ms.exchange(bound.count()));
}

std::chrono::milliseconds lock_wait_bound()
{
    return std::chrono::milliseconds(wait_bound_ms.load());
}

MemLock lock_mem()
{
    return MemLock(TimedLock::acquire(mem_mutex(), lock_wait_bound(), "lock_mem"));
}

SysLock lock_sys()
{
    return SysLock(TimedLock::acquire(sys_mutex(), lock_wait_bound(), "lock_sys"));
}

InputLock lock_input()
{
    return InputLock(TimedLock::acquire(input_mutex(), lock_wait_bound(), "lock_input"));
}

std::chrono::milliseconds line_lock_bound()
{
    int secs = sys_def.cutoff0 > 0 ? sys_def.cutoff0 : 600;
    return std::chrono::milliseconds(static_cast<long long>(secs) * 1000);
}

LineLock lock_line(TASK& t)
{
    return LineLock(TimedLock::acquire(t.line_mutex, line_lock_bound(), "lock_line"));
}

LineLock try_lock_line(TASK& t)
{
    return LineLock(TimedLock::try_for(t.line_mutex, line_lock_bound()));
}

} // namespace kavo
