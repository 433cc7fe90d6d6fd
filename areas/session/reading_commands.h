// The reading walks of a session: read (every board below an area), down
// and summary (every pool below an area), and open / fastread (mnotes
// boards by name pattern or by the caller's reading list).
#pragma once

#include "areas/tree/area_record.h"

namespace kavo {

// Reads the boards below area a depth first (arg: one named board instead).
// Nonzero when the caller stopped the walk.
int cmd_read(BDATA* a, const char* arg);
// The same for pools (down and summary).
int cmd_down(BDATA* a, const char* arg);
// Reads mnotes boards by name pattern or, with -f (the default), those on
// the caller's reading list. 1 for more than 9 option letters, else 0.
int cmd_open(const char* arg);

// Registers read, down, summary, fastread and open with the interpreter.
void reading_commands_install();

} // namespace kavo
