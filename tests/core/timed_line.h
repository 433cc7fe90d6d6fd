// A scripted line with a clock, for input and timer tests: a line record of
// its own whose driver operations hand out typed keys (each from a given time
// on) and capture every byte the host sends. The session clock is a counter
// that the waits advance, so time-outs of minutes run at once. When the
// script is used up and nothing else can happen, the caller hangs up (drop
// reason 1), so no test can wait forever. Settings and message texts changed
// by a test are put back when the line goes.
#pragma once

#include "core/base/config.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/term/session_timers.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kavo::test {

class TimedLine {
public:
    static constexpr uint32_t start_time = 1'000'000'000;

    TimedLine()
        : task_(std::make_unique<TASK>()), saved_task_(cur_task), saved_clock_(session_clock),
          saved_sys_(sys_def), saved_messages_(messages)
    {
        active() = this;
        sys_def = SystemDef{}; // every setting off unless the test sets it
        TASK& t = *task_;
        t.drv_ops = DrvOps{};
        t.drv_ops.putc = [](int c) { active()->out_.push_back(static_cast<char>(c)); return 0; };
        t.drv_ops.getc = [] { return active()->take(); };
        t.drv_ops.rxcount = [] { return active()->ready(); };
        t.drv_ops.purge = [](int) { active()->purge(); };
        t.drv_ops.drain = [] { return 0; };
        t.drv_ops.carrier = [] { return active()->carrier_ ? 1 : 0; };
        t.in_use = 1;
        t.connect_time = start_time;
        t.last_input = start_time;
        cur_task = &t;
        session_clock.now = [] { return active()->now_; };
        session_clock.wait_input = [](int ms) { active()->idle(ms); };
        session_clock.sleep = [](int s) { active()->now_ += static_cast<uint32_t>(s); };
        session_clock.now_ms = [] { return uint64_t{active()->now_} * 1000 + active()->ms_; };
    }
    ~TimedLine()
    {
        cur_task = saved_task_;
        session_clock = saved_clock_;
        sys_def = saved_sys_;
        messages = saved_messages_;
        active() = nullptr;
    }
    TimedLine(const TimedLine&) = delete;
    TimedLine& operator=(const TimedLine&) = delete;

    TASK& task() { return *task_; }

    // Keys available at once, or from `at` seconds after the start.
    void type(std::string_view keys, uint32_t at = 0)
    {
        for (char c : keys)
            keys_.push_back({start_time + at, static_cast<unsigned char>(c)});
    }
    // Everything sent so far; take_output also clears it.
    const std::string& output() const { return out_; }
    std::string take_output() { return std::exchange(out_, {}); }

    uint32_t now() const { return now_; }
    uint32_t elapsed() const { return now_ - start_time; }
    void advance(uint32_t seconds) { now_ += seconds; }
    // Moves the clock on by less than a second (the millisecond clock only).
    void advance_ms(uint32_t ms) { ms_ += ms; }
    int purges() const { return purges_; }
    // With keep_waiting the caller stays on when the script is used up and
    // the waits let the clock run (for the timers); a far bound still hangs up.
    void keep_waiting(bool on) { keep_waiting_ = on; }

private:
    struct Key {
        uint32_t at;
        int byte;
    };

    static TimedLine*& active()
    {
        static TimedLine* line = nullptr;
        return line;
    }
    int ready() const
    {
        int n = 0;
        for (const Key& k : keys_) {
            if (k.at > now_)
                break;
            ++n;
        }
        return n;
    }
    int take()
    {
        if (ready() == 0)
            return -1;
        int c = keys_.front().byte;
        keys_.pop_front();
        return c;
    }
    // Drops the input that has arrived; keys typed for later stay.
    void purge()
    {
        ++purges_;
        for (int n = ready(); n > 0; --n)
            keys_.pop_front();
    }
    void idle(int ms)
    {
        if (ready() > 0)
            return;
        now_ += static_cast<uint32_t>((ms + 999) / 1000);
        if ((keys_.empty() && !keep_waiting_) || now_ - start_time > 100'000)
            carrier_ = false;
    }

    std::unique_ptr<TASK> task_;
    TASK* saved_task_;
    SessionClock saved_clock_;
    SystemDef saved_sys_;
    MessageTable saved_messages_;
    std::deque<Key> keys_;
    std::string out_;
    uint32_t now_ = start_time;
    uint64_t ms_ = 0;
    int purges_ = 0;
    bool carrier_ = true;
    bool keep_waiting_ = false;
};

} // namespace kavo::test
