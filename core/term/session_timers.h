// The session's clocks while it waits for its caller: the idle warning and
// cut-off, the session time limit, the shutdown countdown and the call texts
// that other lines leave. A cut leaves the session through the drop point
// (reasons 2 idle, 3 time limit, 253 forced shutdown).
#pragma once

#include <cstdint>
#include <string>

namespace kavo {

// The clock and the pauses used by the timers and the key reader. Start-up
// leaves the defaults (the real clock, the line's input wait, whole-second
// sleeps); tests put in a clock they can advance.
struct SessionClock {
    uint32_t (*now)();           // seconds
    void (*wait_input)(int ms);  // waits until input is there or ms passed
    void (*sleep)(int seconds);
    uint64_t (*now_ms)();        // milliseconds of a steady clock
};
extern SessionClock session_clock;

// Rewrites the elapsed connect time of the current line on the console
// status screen: before each prompt and, from the session timers, whenever
// its minute changes. main's wiring points it at the status screen; unset,
// nothing is drawn.
extern void (*line_status_refresh)();

// Looks up the ID and handle of a user by serial for the command log of a
// call text; false when the serial is unknown. install_areas points it at
// the user table. Unset, the lines where a user is logged in are searched.
extern bool (*user_names_by_serial)(int serial, std::string& id, std::string& handle);

// Keeps the session's clocks, and rewrites the elapsed connect time on the
// console status screen (line_status_refresh) whenever its minute changes.
// activity is 1 when a key came (or input begins) and 0 for a quiet wait.
// May leave the session through the drop point.
void check_timers(int activity);

// The whole minutes left until a shutdown deadline, but never 0 while any
// time is left: a countdown with 59 seconds to go still has a minute. 0 once
// the deadline is reached.
int shutdown_minutes_left(uint32_t deadline, uint32_t tnow);

// True for a session with sysop rights (the login level or the record's
// level is 9).
bool session_is_sysop();

} // namespace kavo
