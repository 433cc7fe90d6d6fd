// The process-wide locks: recursion, release by the guards, and the bounded
// wait that gives the operation up instead of going on unlocked.
#include "core/files/locks.h"

#include "core/base/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kavo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds a mutex on another thread until told to let go.
class Holder {
public:
    explicit Holder(LockMutex& m)
        : thread_([this, &m] {
              std::lock_guard<LockMutex> g(m);
              held_ = true;
              while (!release_)
                  std::this_thread::sleep_for(1ms);
          })
    {
        while (!held_)
            std::this_thread::yield();
    }
    ~Holder()
    {
        release_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> held_{false}, release_{false};
    std::thread thread_;
};

class Locks : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "kavo_locks_XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        old_cwd_ = fs::current_path();
        fs::current_path(dir_); // error reports land in ./errors
        fs::create_directory(dir_ / "errors");
        task_ = std::make_unique<TASK>();
        saved_task_ = cur_task;
        cur_task = task_.get();
        saved_bound_ = set_lock_wait_bound(50ms);
    }
    void TearDown() override
    {
        set_lock_wait_bound(saved_bound_);
        cur_task = saved_task_;
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }
    std::string error_log() const
    {
        std::ifstream in(dir_ / "errors" / "errors.txt", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path dir_, old_cwd_;
    std::unique_ptr<TASK> task_;
    TASK* saved_task_ = nullptr;
    std::chrono::milliseconds saved_bound_{};
};

TEST_F(Locks, RecursiveAndReleasedByGuards)
{
    {
        MemLock a = lock_mem();
        MemLock b = lock_mem(); // the holder may take it again
        EXPECT_TRUE(a.owns_lock());
        EXPECT_TRUE(b.owns_lock());
        b.unlock();
        EXPECT_FALSE(b.owns_lock());
        // Still held once: another thread cannot have it.
        std::atomic<bool> got{true};
        std::thread([&] { got = mem_mutex().try_lock_for(10ms); }).join();
        EXPECT_FALSE(got);
    }
    // Both guards gone: free again.
    std::atomic<bool> got{false};
    std::thread([&] {
        got = mem_mutex().try_lock_for(10ms);
        if (got)
            mem_mutex().unlock();
    }).join();
    EXPECT_TRUE(got);
}

TEST_F(Locks, GuardsMoveAndReleaseOnUnwinding)
{
    std::optional<SysLock> kept;
    {
        SysLock l = lock_sys();
        kept.emplace(std::move(l));
        EXPECT_FALSE(l.owns_lock());
    }
    EXPECT_TRUE(kept->owns_lock());
    kept.reset();
    try {
        InputLock l = lock_input();
        throw SessionDrop{DROP_CARRIER};
    } catch (const SessionDrop&) {
    }
    std::atomic<bool> got{false};
    std::thread([&] {
        got = input_mutex().try_lock_for(10ms) && sys_mutex().try_lock_for(10ms);
        if (got) {
            input_mutex().unlock();
            sys_mutex().unlock();
        }
    }).join();
    EXPECT_TRUE(got);
}

TEST_F(Locks, TimeOutIsReportedAndGivesUp)
{
    struct Case {
        LockMutex& (*mutex)();
        void (*take)();
        const char* detail;
    };
    const Case cases[] = {
        {mem_mutex, [] { (void)lock_mem(); }, "lock_mem"},
        {sys_mutex, [] { (void)lock_sys(); }, "lock_sys"},
        {input_mutex, [] { (void)lock_input(); }, "lock_input"},
    };
    for (const auto& c : cases) {
        Holder h(c.mutex());
        EXPECT_THROW(c.take(), OperationAbandoned) << c.detail;
        std::string log = error_log();
        EXPECT_NE(log.find(c.detail), std::string::npos) << log;
        EXPECT_NE(log.find("Too long sharing time"), std::string::npos) << log;
    }
}

// Work of many lines at once: each runs alone under the data lock, as its
// own line, with its own result; some of it runs for the line on another
// thread (the one that took the lock for the waiting work).
TEST_F(Locks, CombinedWorkRunsAloneAsItsOwnLine)
{
    set_lock_wait_bound(10s);
    constexpr int lines = 8, rounds = 200;
    std::vector<std::unique_ptr<TASK>> own;
    for (int i = 0; i < lines; ++i)
        own.push_back(std::make_unique<TASK>());
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0}, wrong{0}, elsewhere{0};
    std::optional<MemLock> start(lock_mem()); // lets the first work pile up
    std::vector<std::thread> threads;
    for (int i = 0; i < lines; ++i) {
        threads.emplace_back([&, i] {
            cur_task = own[static_cast<std::size_t>(i)].get();
            const auto me = std::this_thread::get_id();
            for (int r = 0; r < rounds; ++r) {
                const int got = mem_combined([&, i, r] {
                    if (inside.exchange(true))
                        ++overlaps;
                    if (!mem_lock_held() || cur_task != own[static_cast<std::size_t>(i)].get())
                        ++wrong;
                    if (std::this_thread::get_id() != me)
                        ++elsewhere;
                    inside = false;
                    return i * 1000 + r;
                });
                if (got != i * 1000 + r)
                    ++wrong;
            }
            EXPECT_EQ(cur_task, own[static_cast<std::size_t>(i)].get());
        });
    }
    std::this_thread::sleep_for(20ms);
    start.reset();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(elsewhere, 0);
    EXPECT_FALSE(mem_lock_held());
}

TEST_F(Locks, ALineThatCombinesIsNotKeptServingWorkThatCameLater)
{
    set_lock_wait_bound(10s);
    std::atomic<bool> a_inside{false}, b_asking{false};
    std::thread::id b_ran_on;
    std::thread a([&] {
        mem_combined([&] {
            a_inside = true;
            while (!b_asking)
                std::this_thread::yield();
            std::this_thread::sleep_for(50ms); // b's work is queued meanwhile
            return 0;
        });
    });
    while (!a_inside)
        std::this_thread::yield();
    std::thread::id b_id;
    std::thread b([&] {
        b_id = std::this_thread::get_id();
        b_asking = true;
        mem_combined([&] {
            b_ran_on = std::this_thread::get_id();
            return 0;
        });
    });
    a.join();
    b.join();
    // The first line ran its own batch only and handed the role on.
    EXPECT_EQ(b_ran_on, b_id);
    EXPECT_FALSE(mem_lock_held());
}

TEST_F(Locks, TheDataLockComesBeforeSysMutex)
{
    {
        MemLock mem = lock_mem();
        SysLock sys = lock_sys();
        MemLock again = lock_mem(); // held already: no new wait
        EXPECT_EQ(mem_combined([] { return 3; }), 3);
    }
#ifdef NDEBUG
    GTEST_SKIP() << "the order is checked where asserts are on";
#else
    // The other order is a fault at once, not a deadlock some day.
    EXPECT_DEATH(
        {
            SysLock sys = lock_sys();
            MemLock mem = lock_mem();
        },
        "lock order");
    EXPECT_DEATH(
        {
            SysLock sys = lock_sys();
            mem_combined([] { return 0; });
        },
        "lock order");
#endif
}

TEST_F(Locks, CombinedWorkFailuresReachTheLineThatAsked)
{
    EXPECT_THROW(mem_combined([]() -> int { throw std::runtime_error("work failed"); }), std::runtime_error);
    {
        Holder h(mem_mutex());
        EXPECT_THROW(mem_combined([] { return 0; }), OperationAbandoned);
    }
    EXPECT_NE(error_log().find("lock_mem"), std::string::npos);
    // A holder of the data lock runs its work at once, on its own thread.
    MemLock held = lock_mem();
    const auto me = std::this_thread::get_id();
    EXPECT_EQ(mem_combined([me] { return std::this_thread::get_id() == me && mem_lock_held() ? 7 : 0; }), 7);
    held.unlock();
    EXPECT_FALSE(mem_lock_held());
}

TEST_F(Locks, LineMutexBoundedByCutoff)
{
    int saved = sys_def.cutoff0;
    sys_def.cutoff0 = 0;
    EXPECT_EQ(line_lock_bound(), 600s);
    sys_def.cutoff0 = 1;
    EXPECT_EQ(line_lock_bound(), 1s);
    TASK other;
    {
        LineLock l = lock_line(other);
        EXPECT_TRUE(l.owns_lock());
    }
    {
        Holder h(other.line_mutex);
        EXPECT_FALSE(try_lock_line(other).owns_lock());
        EXPECT_THROW((void)lock_line(other), OperationAbandoned);
    }
    sys_def.cutoff0 = saved;
}

} // namespace
} // namespace kavo
