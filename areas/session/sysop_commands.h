// The sysop's commands on the host itself: reset and terminate, the shutdown
// countdown, memory and disk space, and the line's shut flag.
#pragma once

namespace kavo {

// Each gives 1 (typeoff) for a caller who is not a sysop, else 0; reset and
// the terminate question of shutdown end the process when confirmed.
int cmd_reset(const char* arg);
int cmd_shutdown(const char* arg);
int cmd_mem();
int cmd_shut();

// Registers reset, shutdown, mem and shut with the interpreter.
void sysop_commands_install();

} // namespace kavo
