// Which neighbours a scheduler pass calls.
#include "network/velk/velk_check.h"

#include "core/base/task.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kavo {
namespace {

// Fixed clock value, so no result depends on when the test runs; ctx() hands the same value over
// as now.
constexpr uint32_t t0 = 1'700'000'000;

// Builds a neighbour that is due by the narrowest margin: with a 1 hour access interval and a 10
// minute retry interval, the last access is exactly 3600 s old and the last try exactly 600 s.
// Both limits are therefore inclusive, and a case that moves either time by one second flips the
// answer.
HOST due_host(const char* command)
{
    HOST h{};
    std::strncpy(h.command, command, sizeof h.command - 1);
    std::memset(h.connect_hours, 1, sizeof h.connect_hours);
    std::memset(h.connect_days, 1, sizeof h.connect_days);
    h.access_interval = 1; // hours
    h.retry_interval = 10; // minutes
    h.last_access = t0 - 3600;
    h.last_try = t0 - 600;
    return h;
}

// Weekday 3 and hour 14 are the indexes that the "day off" and "hour off" cases clear; change them
// together.
VelkDueContext ctx(bool spool = true, int kind = LINE_NET)
{
    VelkDueContext c;
    c.now = t0;
    c.weekday = 3;
    c.hour = 14;
    c.spool = spool;
    c.line_kind = kind;
    return c;
}

TEST(VelkDue, ScheduleTests)
{
    struct Case {
        const char* name;
        void (*change)(HOST&);
        bool spool;
        bool due;
    };
    const Case cases[] = {
        {"due with mail waiting", [](HOST&) {}, true, true},
        {"nothing to send", [](HOST&) {}, false, false},
        {"board call alone is a reason", [](HOST& h) { h.board_call = 1; }, false, true},
        {"pool call alone is a reason", [](HOST& h) { h.pool_call = 1; }, false, true},
        {"asleep", [](HOST& h) { h.sleep = 1; }, true, false},
        {"busy", [](HOST& h) { h.busy = 1; }, true, false},
        {"day off", [](HOST& h) { h.connect_days[3] = 0; }, true, false},
        {"hour off", [](HOST& h) { h.connect_hours[14] = 0; }, true, false},
        {"called a second too recently", [](HOST& h) { h.last_access = t0 - 3599; }, true, false},
        {"tried a second too recently", [](HOST& h) { h.last_try = t0 - 599; }, true, false},
        {"intervals 0: due at every pass",
         [](HOST& h) {
             // With both intervals 0 an age of 0 s is already enough, so a call made at this very
             // second does not hold back the next.
             h.access_interval = 0;
             h.retry_interval = 0;
             h.last_access = h.last_try = t0;
         },
         true, true},
        {"call request overrides schedule, sleep and busy",
         [](HOST& h) {
             h.call_request = 1;
             h.sleep = h.busy = 1;
             h.connect_days[3] = 0;
             h.connect_hours[14] = 0;
             h.last_try = t0;
         },
         false, true},
    };
    for (const auto& c : cases) {
        // A fresh host for each case keeps one case's change out of the next.
        HOST h = due_host("127.0.0.1:2323");
        c.change(h);
        EXPECT_EQ(velk_due(h, ctx(c.spool)), c.due) << c.name;
    }
}

TEST(VelkDue, LineKindPicksTheNeighbours)
{
    HOST tcp = due_host("beta.example:2323");
    HOST dial = due_host("ATDT0123456");
    tcp.call_request = dial.call_request = 1; // even a requested call keeps to its kind of line
    EXPECT_TRUE(velk_due(tcp, ctx(true, LINE_NET)));
    EXPECT_FALSE(velk_due(tcp, ctx(true, LINE_SERIAL)));
    EXPECT_TRUE(velk_due(dial, ctx(true, LINE_SERIAL)));
    EXPECT_FALSE(velk_due(dial, ctx(true, LINE_NET)));
    // A console line takes the network neighbour as well, so the kind is not a plain equality
    // test.
    EXPECT_TRUE(velk_due(tcp, ctx(true, LINE_CONSOLE)));
}

} // namespace
} // namespace kavo
