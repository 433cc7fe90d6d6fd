// Start-up of the host: command line, line table, definition files, area
// tree, locks, threads; then the main thread becomes the console line.
#pragma once

namespace kavo {

// Runs the whole start-up and the console line; never returns. The drivers
// of the line kinds and the session hooks must be registered before.
[[noreturn]] void host_main(int argc, char** argv);

} // namespace kavo
