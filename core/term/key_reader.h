// The key reader every input routine stands on. Any wait for a key runs the
// session timers and watches the carrier, so it may leave the session through
// the drop point.
#pragma once

namespace kavo {

// The next key of the current line (byte value 0-255): a key kept from the
// "-- more --" prompt first; 3 after ^C (the line is purged and "^C" shown);
// LF right after CR is dropped.
int term_getkey();

} // namespace kavo
