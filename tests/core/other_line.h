// Another line at work while the line under test waits for its caller: at
// the first wait for input after it is made, its work runs once on a thread
// of its own (as that line's session would), and only when the data lock
// is free then. A dialog that held the lock across the wait shows up as
// lock_was_free() false, with the work not done.
#pragma once

#include "core/base/task.h"
#include "core/files/locks.h"
#include "core/term/session_timers.h"

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace kavo::test {

class OtherLine {
public:
    explicit OtherLine(std::function<void()> work) : work_(std::move(work)), saved_(session_clock)
    {
        active() = this;
        session_clock.wait_input = [](int ms) {
            OtherLine& o = *active();
            if (!o.done_) {
                o.done_ = true;
                o.run();
            }
            o.saved_.wait_input(ms);
        };
    }
    ~OtherLine()
    {
        session_clock = saved_;
        active() = nullptr;
    }
    OtherLine(const OtherLine&) = delete;
    OtherLine& operator=(const OtherLine&) = delete;

    bool ran() const { return done_; }
    bool lock_was_free() const { return lock_was_free_; }

private:
    static OtherLine*& active()
    {
        static OtherLine* line = nullptr;
        return line;
    }
    void run()
    {
        TASK* const task = cur_task;
        std::thread other([this, task] {
            cur_task = task; // the line under test stands still meanwhile
            TimedLock hold = TimedLock::try_for(mem_mutex(), std::chrono::milliseconds(0));
            lock_was_free_ = hold.owns_lock();
            if (lock_was_free_)
                work_();
        });
        other.join();
    }

    std::function<void()> work_;
    SessionClock saved_;
    bool done_ = false;
    bool lock_was_free_ = false;
};

} // namespace kavo::test
