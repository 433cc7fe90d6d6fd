// The core's own wiring, run by main() before start-up: the line drivers of
// every line kind, the telnet session entry, and the calls of the lower core
// folders up into the lines (web sessions, the console status refresh).
#pragma once

namespace kavo {

void install_core();

} // namespace kavo
