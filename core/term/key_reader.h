// The key reader every input routine stands on. Any wait for a key runs the
// session timers and watches the carrier, so it may leave the session through
// the drop point.
#pragma once

#include <cstdint>

namespace kavo {

// What a terminal sends at once (a key and the line end typed with it)
// reaches a serial line one character after the other: a byte that arrives
// within this many character times of a key came with it. Other lines get
// such a burst whole, so there only a byte already waiting behind the key
// came with it. (An answer to the prompt shown after the key takes longer
// than this to come back: the prompt alone is longer on the wire.)
constexpr int key_burst_chars = 3;

// The next key of the current line (byte value 0-255): a key kept from the
// "-- more --" prompt first; 3 after ^C (the line is purged and "^C" shown);
// LF right after CR is dropped. Notes in the line record when the key was
// taken and whether more input was already waiting behind it.
int term_getkey();

// The milliseconds within which a byte still came with the last key on the
// current line: key_burst_chars at its speed on a serial line, else 0.
uint64_t key_burst_ms();

} // namespace kavo
