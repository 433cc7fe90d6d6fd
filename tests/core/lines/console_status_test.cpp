/*
 * Checks the texts and positions of the console's line status display. The first tests call the
 * formatting functions directly on a local TASK or on changed global settings and compare strings.
 * The last one sends console output into a pipe and compares the exact bytes, to show when the
 * elapsed time is written again. Global state is changed throughout, so each such test puts it
 * back before it ends.
 */
#include "core/base/config.h"
#include "core/base/console_output.h"
#include "core/base/time_format.h"
#include "core/lines/console_status.h"
#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace kavo;

// The flags set earlier mostly stay set, so each step also shows which state wins: a modem failure
// over the VELK check, and shutdown over both.
TEST(ConsoleStatus, FieldTextFollowsLineState)
{
    TASK line;
    std::strcpy(line.tty.data(), "ttyN03");
    line.modem_state = 0;
    line.free = 1;
    EXPECT_EQ(status_field_text(line, 0), "ttyN03: standby");
    line.free = 0;
    EXPECT_EQ(status_field_text(line, 0), "ttyN03: initializing");
    line.velk_session = 1;
    EXPECT_EQ(status_field_text(line, 0), "ttyN03: VELK checking");
    line.modem_state = 1;
    EXPECT_EQ(status_field_text(line, 0), "ttyN03: INIT FAILED");
    line.modem_state = -1;
    EXPECT_EQ(status_field_text(line, 0), "ttyN03: NO MODEM");
    sys_state = SYS_SHUTTING_DOWN;
    EXPECT_EQ(status_field_text(line, 0), "ttyN03: shutdown");
    sys_state = SYS_NORMAL;

    line.in_use = 1;
    line.connect_time = 1000;
    std::strcpy(line.cmdline.data(), "neighbour");
    // 3600 + 300 seconds give 1:05. As velk_session is still 1, the name comes from cmdline.
    EXPECT_EQ(status_field_text(line, 1000 + 3600 + 5 * 60), "ttyN03: 1:05 @neighbour");
    line.velk_session = 0;
    EXPECT_EQ(status_field_text(line, 1000 + 59), "ttyN03: 0:00 logging in");
    line.login_serial = 4;
    std::strcpy(line.user.id, "taro");
    std::strcpy(line.user.handle, "TARO");
    // A two-digit hour takes the place of the space after the colon, and the id is padded to eight
    // columns, so the fields stay aligned.
    EXPECT_EQ(status_field_text(line, 1000 + 11 * 3600), "ttyN03:11:00 taro    (TARO)");
}

TEST(ConsoleStatus, FieldPositions)
{
    int x = -1, y = -1;
    EXPECT_FALSE(status_field_pos(0, x, y));
    ASSERT_TRUE(status_field_pos(1, x, y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 2);
    ASSERT_TRUE(status_field_pos(20, x, y));
    EXPECT_EQ(y, 21);
    ASSERT_TRUE(status_field_pos(21, x, y));
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 2);
    ASSERT_TRUE(status_field_pos(40, x, y));
    EXPECT_EQ(y, 21);
    EXPECT_FALSE(status_field_pos(41, x, y));
}

TEST(ConsoleStatus, SummaryShowsListenersOnlyAsConfigured)
{
    NetDef saved = net_def;
    net_def.net_use = 1;
    net_def.net_tasks = 8;
    net_def.net_www = 1;
    net_def.net_wwwtasks = 4;

    struct Case {
        std::string address;
        int port;
        std::string waddress;
        int wport;
        std::string want;
    };
    // With address "-", ports 23 and 80 are left out and others are shown alone; a set address is
    // shown with its port even when that is the usual one.
    const Case cases[] = {
        {"-", 23, "-", 80, "[8tty/4www]"},
        {"-", 2323, "-", 8080, "[8tty(2323)/4www(8080)]"},
        {"127.0.0.1", 23, "127.0.0.1", 80, "[8tty(127.0.0.1:23)/4www(127.0.0.1:80)]"},
    };
    for (const auto& c : cases) {
        net_def.net_address = c.address;
        net_def.net_port = c.port;
        net_def.net_wwwaddress = c.waddress;
        net_def.net_wwwport = c.wport;
        std::string s = status_summary_text();
        EXPECT_NE(s.find(c.want), std::string::npos) << s;
    }
    net_def.net_www = 0;
    net_def.net_address = "-";
    net_def.net_port = 23;
    std::string s = status_summary_text();
    EXPECT_EQ(s.substr(s.find('[')), "[8tty]");
    net_def = saved;
}

namespace {

// Everything written to the console since the last call.
std::string drain(int fd)
{
    std::string out;
    char buf[512];
    ssize_t n;
    // Ends when the empty pipe makes read return -1. This needs the non-blocking flag: the write
    // end stays open, so a blocking read would hang.
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

} // namespace

TEST(ConsoleStatus, ElapsedTimeIsWrittenOnlyWhenItChangedOnTheScreen)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    console_set_fds(0, fds[1]);
    console_set_utf8(false);
    const auto saved_tasks = tasks;
    const int saved_n = ntasks;
    TASK console, line;
    console.free = 1; // nobody at the console: the status screen shows
    line.line_no = 3;
    line.in_use = 1;
    line.connect_time = now() - 5;
    tasks[0] = &console;
    tasks[1] = &line;
    ntasks = 2;
    cur_task = &line;

    line_status_time();
    EXPECT_EQ(drain(fds[0]), "\x1b[5;8H 0:00 ");
    line_status_time(); // the same minute: the console is left alone
    EXPECT_EQ(drain(fds[0]), "");
    con_clear();
    drain(fds[0]);
    line_status_time(); // the screen was cleared: written again
    EXPECT_EQ(drain(fds[0]), "\x1b[5;8H 0:00 ");
    line.connect_time -= 60;
    line_status_time();
    EXPECT_EQ(drain(fds[0]), "\x1b[5;8H 0:01 ");

    // The task table points at local objects, so it must be restored before they go out of scope.
    cur_task = nullptr;
    tasks = saved_tasks;
    ntasks = saved_n;
    console_set_fds(0, 1);
    close(fds[0]);
    close(fds[1]);
}
