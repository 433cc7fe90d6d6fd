/*
 * Checks how other programs are started: in place of the calling process, through a shell, or
 * directly with a wait for the exit status. The in-place form is tried in a forked child, since
 * success never returns. The last test changes the test process's own signal set-up, looks at what
 * a child inherits, and puts it back.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace kavo;

TEST(Process, ExecReplaceRunsTheProgramInPlace)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<std::string> words = {"sh", "-c", "exit 7"};
        exec_replace(words);
        // _exit skips the exit handlers and buffered output copied from the parent, and 99 cannot
        // be confused with the expected 7.
        _exit(99); // only when the exec failed
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);

    std::vector<std::string> missing = {"/nonexistent/reset-program"};
    // This runs in the test process itself, which is possible because the exec must fail and
    // return.
    EXPECT_EQ(exec_replace(missing), -1);
    EXPECT_EQ(exec_replace({}), -1);
}

TEST(Process, ShellAndProgramExitStatus)
{
    EXPECT_EQ(run_shell("exit 3"), 3);
    EXPECT_EQ(run_shell("true && test -d /"), 0);
    // Death by a signal is reported as 128 plus its number, here 128 + 15 = 143.
    EXPECT_EQ(run_shell("kill -TERM $$"), 128 + SIGTERM);
    EXPECT_EQ(run_shell("/nonexistent/command"), 127);
    std::vector<std::string> ok = {"true"}, bad = {"false"}, missing = {"/nonexistent/program"};
    EXPECT_EQ(run_program(ok), 0);
    EXPECT_EQ(run_program(bad), 1);
    // Without a shell there is no 127: a program that cannot be started gives -1.
    EXPECT_EQ(run_program(missing), -1);
}

TEST(Process, ChildrenStartWithDefaultSignals)
{
    // The host blocks Ctrl-C and ignores SIGPIPE; what it starts must not.
    sigset_t intset, old;
    sigemptyset(&intset);
    sigaddset(&intset, SIGINT);
    pthread_sigmask(SIG_BLOCK, &intset, &old);
    struct sigaction ign {}, prev {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &prev);

    // Bit 1 of the blocked mask is SIGINT, bit 12 of the ignored mask SIGPIPE.
    EXPECT_EQ(run_shell("blk=$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status); "
                        "ign=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status); "
                        "test $((0x$blk & 2)) -eq 0 && test $((0x$ign & 4096)) -eq 0"),
              0);

    sigaction(SIGPIPE, &prev, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}
