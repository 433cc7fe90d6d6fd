// Signal set-up of the host: SIGPIPE is ignored (a closed connection shows as
// a failed send), and Ctrl-C (SIGINT) is taken by one thread that waits for
// it and calls the registered handler as ordinary code, so the handler may
// take locks. Also the process's own sudden end for fault tests.
#pragma once

#include <functional>

namespace kavo {

// Ignores SIGPIPE for the whole process.
void signals_ignore_pipe();

// Blocks SIGINT in the calling thread; threads started afterwards inherit
// the mask. Call on the main thread before any other thread starts.
void signals_block_int();

// Sets the function the Ctrl-C thread calls for each SIGINT (replacing the
// previous one; an empty function makes Ctrl-C do nothing).
void signals_set_int_handler(std::function<void()> handler);

// Ends the process at once with SIGKILL, as kill -9 or a power cut would:
// no destructor, no flush, no exit handler runs (fault tests).
[[noreturn]] void kill_self();

// Starts the thread that waits for SIGINT (once; later calls only report
// whether it runs). False when it could not be started.
bool signals_start_int_thread();

} // namespace kavo
