// Parking a thread: a wake-up given before the wait is kept, and none is
// lost when two threads wake each other in turn as fast as they can.
#include "platform/parker.h"

#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace kavo {
namespace {

// What the threads share outlives the test: a thread may still be inside
// unpark() when the test has seen its wake-up.
struct Shared {
    Parker ping;
    Parker pong;
    std::atomic<int> served{0};
    std::atomic<bool> done{false};
};

TEST(Parker, AWakeUpBeforeTheWaitIsKeptOnce)
{
    auto s = std::make_shared<Shared>();
    s->ping.unpark();
    s->ping.unpark(); // one wake-up, however often it is given
    s->ping.park();   // returns at once
    ASSERT_TRUE(thread_start([s] {
        sleep_ms(50);
        s->done = true;
        s->ping.unpark();
    }));
    s->ping.park(); // waits for the thread
    EXPECT_TRUE(s->done);
}

TEST(Parker, TwoThreadsWakingEachOtherLoseNoWakeUp)
{
    constexpr int rounds = 100000;
    auto s = std::make_shared<Shared>();
    ASSERT_TRUE(thread_start([s] {
        for (int i = 0; i < rounds; ++i) {
            s->ping.park();
            ++s->served;
            s->pong.unpark();
        }
    }));
    ASSERT_TRUE(thread_start([s] {
        for (int i = 0; i < rounds; ++i) {
            s->ping.unpark();
            s->pong.park();
        }
        s->done = true;
    }));
    // A lost wake-up leaves both threads parked for good.
    for (int waited = 0; !s->done && waited < 60000; waited += 10)
        sleep_ms(10);
    ASSERT_TRUE(s->done) << "stuck after " << s->served << " rounds";
    EXPECT_EQ(s->served, rounds);
}

} // namespace
} // namespace kavo
