/*
 * Checks the per-line session records: how they are created and named, what a reset wipes, and how
 * the current record is chosen. The tests share one network line, made on first use by
 * line_for_test, so what one test leaves in that record is seen by the next. Tests that need a
 * current line select it themselves, either for the thread with set_current_line or for a scope
 * with ActAsLine.
 */
#include "core/base/task.h"
#include "platform/socket.h"

#include "core/base/config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace kavo;

namespace {
// A telnet line behind the console: line 0 is always the console, as in the
// host (the console driver works on it whatever test of the run comes next).
TASK* line_for_test()
{
    static TASK* t = [] {
        if (ntasks == 0)
            task_create(LINE_CONSOLE, 0);
        return task_create(LINE_NET, 7);
    }();
    return t;
}
} // namespace

TEST(Task, NamesFollowKindAndIndex)
{
    TASK* t = line_for_test();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string_view(t->tty.data()), "ttyN07");
    EXPECT_EQ(tasks[static_cast<std::size_t>(t->line_no)], t);
}

TEST(Task, ResetClearsSessionAndKeepsConnection)
{
    TASK* t = line_for_test();
    set_current_line(t->line_no);
    t->free = 1;
    t->modem_state = 1;
    t->socket = tcp_listen("127.0.0.1", 0);
    ASSERT_TRUE(t->socket.valid());
    // The descriptor is kept so that the check after the reset proves the same socket survived,
    // not merely that some socket is open.
    const int fd = t->socket.fd();
    t->in_use = 1;
    t->login_serial = 12;
    t->user.serial = 12;
    std::strcpy(t->user.id, "someone");
    t->fd2 = 9;
    t->knock[19] = 2;
    t->echo_on = 0;
    t->kicked = 1;
    task_reset();
    EXPECT_EQ(t->free, 1);
    EXPECT_EQ(t->modem_state, 1);
    EXPECT_EQ(t->socket.fd(), fd);
    // Closed by hand because the reset leaves it open and the shared record outlives this test.
    t->socket.close();
    EXPECT_EQ(t->in_use, 0);
    EXPECT_EQ(t->login_serial, 0);
    EXPECT_EQ(t->user.serial, 0);
    EXPECT_EQ(t->user.id[0], '\0');
    EXPECT_EQ(t->fd2, -1);
    EXPECT_EQ(t->knock[19], 0);
    EXPECT_EQ(t->echo_on, 1);
    EXPECT_EQ(t->kicked, 0);
}

TEST(Task, CurrentLineIsPerThread)
{
    TASK* t = line_for_test();
    set_current_line(t->line_no);
    // Starts non-null, so a null afterwards can only have been written by the thread.
    TASK* seen = t;
    std::thread other([&] { seen = cur_task; });
    other.join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(cur_task, t);
}

TEST(Task, ActingForAnotherLineRestoresTheRecord)
{
    TASK* t = line_for_test();
    set_current_line(t->line_no);
    TASK other_rec;
    {
        ActAsLine act(&other_rec);
        EXPECT_EQ(cur_task, &other_rec);
        // Only the record is swapped; the line number still belongs to the outer line.
        EXPECT_EQ(cur_line, t->line_no);
    }
    EXPECT_EQ(cur_task, t);
}

TEST(Task, DropCarriesItsReason)
{
    try {
        drop_session(DROP_IDLE);
        FAIL();
    } catch (const SessionDrop& d) {
        EXPECT_EQ(d.reason, 2);
    }
}

TEST(Task, FileCommandLevel)
{
    ActAsLine act(line_for_test());
    int saved = sys_def.filelevel;
    sys_def.filelevel = 3;
    line_for_test()->user.level = 2;
    EXPECT_FALSE(can_use_files());
    line_for_test()->user.level = 3;
    EXPECT_TRUE(can_use_files());
    sys_def.filelevel = saved;
}
