// The endless loop of every console and serial line (reset, wait for a
// caller, session, clean-up), the session of one telnet connection, the
// console keyboard thread, the start of the network check on a free telnet
// line and the step into single-user mode after a shutdown.
#pragma once

namespace kavo {

// Thread body of a console or serial line; never returns.
[[noreturn]] void line_thread(int line_no);
[[noreturn]] void line_loop();

// 0 a caller is connected, 1 start the loop again.
int wait_for_call();
int wait_call_loop();

// One telnet session on a claimed telnet line; returns when it ends.
void telnet_task(int line_no);

// Starts the network check on the first free telnet line.
void velk_check_spawn();

// Moves the host into single-user mode once a shutdown has emptied every line.
void shutdown_progress();

// Reads the console's keys into line 0's input ring; returns at the end of
// the console's input.
void console_keythread();

// Ctrl-C on the console: 0x03 into line 0's input ring and its break flag.
void console_interrupt();

} // namespace kavo
