/*
 * Checks the thread wrapper: the stack size a thread really gets, one thread per object until it
 * is joined, detached threads, and the clock and sleep helpers. Threads hand their results back
 * through captured variables or a promise.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <stdexcept>

using namespace kavo;

namespace {
// Reports the stack of the calling thread, so it has to run inside the thread under test. If the
// query fails it returns 0, which fails the size checks.
std::size_t own_stack_size()
{
    pthread_attr_t attr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}
} // namespace

TEST(Thread, StacksAreAtLeastAsAskedAndNeverSmall)
{
    for (std::size_t asked : {std::size_t{32 * 1024}, std::size_t{1024 * 1024}}) {
        std::size_t seen = 0;
        Thread t;
        ASSERT_TRUE(t.start([&] { seen = own_stack_size(); }, asked));
        EXPECT_TRUE(t.joinable());
        EXPECT_FALSE(t.start([] {})); // one thread per object
        // seen is a plain variable, so it may be read only after the join.
        t.join();
        EXPECT_FALSE(t.joinable());
        EXPECT_GE(seen, asked);
        EXPECT_GE(seen, thread_min_stack);
    }
}

TEST(Thread, DetachedThreadRunsAndExceptionsStayInside)
{
    std::promise<int> done;
    auto f = done.get_future();
    ASSERT_TRUE(thread_start([&] { done.set_value(42); }));
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(f.get(), 42);

    Thread t;
    // An exception that leaves a thread's function would normally end the whole process, so the
    // wrapper has to catch it.
    ASSERT_TRUE(t.start([] { throw std::runtime_error("a session failed"); }));
    t.join(); // the process is still here
    EXPECT_FALSE(thread_start(nullptr));
}

TEST(Thread, SleepAndMonotonicTicks)
{
    uint64_t before = tick_ms();
    sleep_ms(20);
    sleep_ms(0);
    // A negative time must return at once instead of turning into a huge unsigned wait.
    sleep_ms(-5);
    EXPECT_GE(tick_ms(), before + 20);
}
