// Starting other programs: in place of the host (the reset command), through
// the shell (the sysop's shell escape) and directly. Started programs get the
// default signal set-up (no blocked Ctrl-C, SIGPIPE not ignored) and inherit
// no descriptor but the standard three, since every descriptor the host
// opens is close-on-exec.
#pragma once

#include "platform/socket.h"

#include <span>
#include <string>
#include <string_view>

namespace kavo {

// Runs the program named by words[0] (looked up in PATH) with words as its
// arguments in place of this process. Returns only when that failed: -1 with
// errno set, and the process's signal set-up as it was.
int exec_replace(std::span<const std::string> words);

// Runs command through /bin/sh -c and waits for it. Result: its exit status
// (0-255), 128 + the signal number when a signal ended it, -1 when it could
// not be started. The caller puts the console in its normal mode first.
int run_shell(std::string_view command);

// Runs argv[0] (looked up in PATH) with argv as its arguments, without a
// shell, and waits for it. Results as run_shell.
int run_program(std::span<const std::string> argv);

// A program started with its standard input and output on one end of a
// socket pair (a byte stream to talk to it like a line).
struct ChildOnSocket {
    int pid = -1;
    Socket socket; // our end, close-on-exec
};

// Starts argv (looked up in PATH) in directory cwd, standard error to
// /dev/null. pid -1 when it could not be started.
ChildOnSocket spawn_on_socket(std::span<const std::string> argv, const std::string& cwd);

// Waits for a program started by spawn_on_socket. Results as run_shell.
int wait_program(int pid);

} // namespace kavo
