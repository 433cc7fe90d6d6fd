// The process-wide locks and the bounded wait on a line's mutex.
#include "core/files/locks.h"

#include "core/base/config.h"
#include "core/files/error.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

namespace kavo {

namespace {
std::atomic<long long> wait_bound_ms{default_lock_wait.count()};
thread_local int mem_depth = 0; // data-lock holds of this thread
thread_local int sys_depth = 0; // sys_mutex holds of this thread

// The data lock is taken before sys_mutex, never while this thread holds
// sys_mutex without it: the other order deadlocks against a line that holds
// the data lock and waits for sys_mutex. Checked where asserts are on.
void check_mem_order()
{
#ifndef NDEBUG
    if (sys_depth > 0 && mem_depth == 0) {
        std::fputs("lock order: the data lock asked for while sys_mutex is held\n", stderr);
        std::abort();
    }
#endif
}

// One piece of work waiting for the data lock in mem_combined.
struct CombinedWork {
    const std::function<int()>* work;
    TASK* task;
    int8_t line;
    int result = 0;
    std::exception_ptr error;
    bool done = false;
    bool promoted = false; // the combining role was handed to this line
    std::condition_variable finished; // told when done or promoted is set
};

struct Combiner {
    std::mutex m;
    std::vector<CombinedWork*> waiting;
    bool running = false; // a thread is taking the data lock for the waiting work
};

Combiner& combiner()
{
    static Combiner c;
    return c;
}

void run_one(CombinedWork& w)
{
    cur_task = w.task;
    cur_line = w.line;
    try {
        w.result = (*w.work)();
    } catch (...) {
        w.error = std::current_exception();
    }
}

// Takes the data lock and runs the waiting work (the caller's own first),
// telling each line as soon as its piece ran. Then the role goes to the
// line that has waited longest, if any: a line runs one batch, so it is
// never kept serving others while work keeps coming.
void combine()
{
    Combiner& c = combiner();
    TASK* const own_task = cur_task;
    const int8_t own_line = cur_line;
    MemLock hold;
    std::exception_ptr lock_failed;
    try {
        hold = lock_mem();
    } catch (...) {
        lock_failed = std::current_exception();
    }
    std::vector<CombinedWork*> batch;
    {
        std::lock_guard<std::mutex> g(c.m);
        batch.swap(c.waiting);
    }
    for (CombinedWork* w : batch) {
        if (lock_failed)
            w->error = lock_failed;
        else
            run_one(*w);
        // Told while c.m is held: the asking thread cannot see done and
        // return (ending w) before its notice is out.
        std::lock_guard<std::mutex> g(c.m);
        w->done = true;
        w->finished.notify_one();
    }
    cur_task = own_task;
    cur_line = own_line;
    hold.unlock();
    std::lock_guard<std::mutex> g(c.m);
    if (c.waiting.empty()) {
        c.running = false;
        return;
    }
    c.waiting.front()->promoted = true;
    c.waiting.front()->finished.notify_one();
}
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
        if (m_ == &mem_mutex())
            --mem_depth;
        if (m_ == &sys_mutex())
            --sys_depth;
        m_->unlock();
        m_ = nullptr;
    }
}

TimedLock TimedLock::try_for(LockMutex& m, std::chrono::milliseconds bound)
{
    if (&m == &mem_mutex())
        check_mem_order();
    if (m.try_lock_for(bound)) {
        if (&m == &mem_mutex())
            ++mem_depth;
        if (&m == &sys_mutex())
            ++sys_depth;
        return TimedLock(&m);
    }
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

bool mem_lock_held()
{
    return mem_depth > 0;
}

bool sys_lock_held()
{
    return sys_depth > 0;
}

int mem_combined(const std::function<int()>& work)
{
    if (mem_lock_held()) {
        MemLock hold = lock_mem();
        return work();
    }
    check_mem_order(); // the work may need sys_mutex on the thread that runs it
    Combiner& c = combiner();
    CombinedWork me{&work, cur_task, cur_line};
    {
        std::unique_lock<std::mutex> g(c.m);
        c.waiting.push_back(&me);
        if (c.running)
            me.finished.wait(g, [&me] { return me.done || me.promoted; });
        else
            c.running = true;
        if (!me.done) {
            g.unlock();
            combine();
        }
    }
    if (me.error)
        std::rethrow_exception(me.error);
    return me.result;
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
