#include "platform/signals.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kavo;

// Runs in a child process, so the test binary's own signal set-up is untouched.
TEST(Signals, CtrlCReachesTheHandlerThreadAndSigpipeIsIgnored)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        signals_ignore_pipe();
        signals_block_int();
        int out = fds[1];
        signals_set_int_handler([out] {
            char c = 'I';
            [[maybe_unused]] ssize_t w = write(out, &c, 1);
        });
        if (!signals_start_int_thread() || !signals_start_int_thread())
            _exit(2);
        kill(getpid(), SIGINT);
        kill(getpid(), SIGPIPE); // ignored: the child lives on
        pause();                 // until the parent ends it
        _exit(3);
    }
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    bool got = poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    EXPECT_TRUE(got);
    EXPECT_EQ(c, 'I');
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}
