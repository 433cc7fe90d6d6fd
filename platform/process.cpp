// exec in place of the host, the shell escape and plain program runs.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

// Handed to each spawn call, so a child starts with the host's current environment.
extern char** environ;

namespace kavo {
namespace {

// The result points into the strings of words, so these must stay alive and unchanged while it is
// used. The closing nullptr ends the list for exec.
std::vector<char*> make_argv(std::span<const std::string> words)
{
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const std::string& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    return argv;
}

int exit_status(int status)
{
    // An exit code of 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Spawns argv with the default signal set-up and waits for it.
int spawn_and_wait(const char* path, char* const* argv, bool search)
{
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0)
        return -1;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    // A blocked-signal mask and ignored signals survive exec, so the child would otherwise inherit
    // the host's. Both settings take effect only through the flags set below.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = search ? posix_spawnp(&pid, path, nullptr, &attr, argv, environ)
                    : posix_spawn(&pid, path, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // posix_spawn returns its error code, so it is copied to errno, where callers look for it.
        errno = rc;
        return -1;
    }
    return wait_program(pid);
}

} // namespace

int exec_replace(std::span<const std::string> words)
{
    if (words.empty() || words[0].empty()) {
        errno = ENOENT;
        return -1;
    }
    std::vector<char*> argv = make_argv(words);

    // The new program starts with the default signal set-up.
    sigset_t none, old_mask;
    sigemptyset(&none);
    struct sigaction dfl {}, old_pipe {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // exec resets caught signals to their default but leaves ignored ones ignored, so SIGPIPE has
    // to be reset by hand. The old action and mask are kept in case exec fails.
    sigaction(SIGPIPE, &dfl, &old_pipe);
    pthread_sigmask(SIG_SETMASK, &none, &old_mask);

    execvp(argv[0], argv.data());

    // Reached only when execvp failed; its errno is saved because the restoring calls may
    // overwrite it.
    int err = errno;
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    errno = err;
    return -1;
}

int run_shell(std::string_view command)
{
    // A string_view need not end in a NUL and argv wants writable characters, hence the copy.
    std::string cmd(command);
    char sh[] = "sh";
    char dash_c[] = "-c";
    char* argv[] = {sh, dash_c, cmd.data(), nullptr};
    return spawn_and_wait("/bin/sh", argv, false);
}

int run_program(std::span<const std::string> argv)
{
    if (argv.empty() || argv[0].empty()) {
        errno = ENOENT;
        return -1;
    }
    std::vector<char*> args = make_argv(argv);
    return spawn_and_wait(args[0], args.data(), true);
}

int wait_program(int pid)
{
    int status = 0;
    // A signal handled by the host can interrupt the wait while the child still runs, so EINTR
    // waits again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return exit_status(status);
}

ChildOnSocket spawn_on_socket(std::span<const std::string> argv, const std::string& cwd)
{
    ChildOnSocket child;
    if (argv.empty())
        return child;
    int sv[2];
    // Both ends are close-on-exec, but the copies made by dup2 are not: the child keeps the socket
    // only as descriptors 0 and 1.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return child;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // The directory changes in the child alone, before exec, so a relative program path containing
    // a slash is looked up from cwd.
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args = make_argv(argv);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    // The host must drop its copy of the child's end, or it would never read end of file after the
    // child exits.
    close(sv[1]);
    if (rc != 0) {
        close(sv[0]);
        return child;
    }
    child.pid = pid;
    child.socket = Socket(sv[0]);
    return child;
}

} // namespace kavo
